#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/tests/CrvTestDoubles.h"
#include "dbengine/core/tests/CrvTestSupport.h"

using namespace crv;
using crv::testing::ExpectCrvError;
using crv::testing::TVectorRecordManager;

namespace {

// The numbering a table data object gives: a record's bit is its 32-bit id part; key
// paths count in base 10 (nine entries per page).
struct TFakeTable {
  Int64 RecordIDToBitNo(const TCrvRecordID& id) { return id.PageNo; }
  // The second id part is set to 0, as in Rec, so an id rebuilt from a bit compares equal to the
  // one that was marked.
  TCrvRecordID BitNoToRecordID(Int64 bit) { return TCrvRecordID{static_cast<Int32>(bit), 0}; }
  Int64 GetBitNoOfKeyPath(Int32, const TCrvKeyPath& path) { return path.GetApproximatePosition(9); }
  void SetKeyPathOfBitNo(Int32, TCrvKeyPath& path, Int64 bit) { path.SetApproximatePosition(bit, 9); }
  // The store supplies the ChangeCounter that a bitmap's Stamp is compared with; inserting a
  // record here is what makes a bitmap outdated.
  std::unique_ptr<TVectorRecordManager> RecordManager = std::make_unique<TVectorRecordManager>(1);
};

TCrvRecordID Rec(Int32 n) { return TCrvRecordID{n, 0}; }

// The 9 must match the one TFakeTable uses in both directions, otherwise a path built for position
// 14 would not land on bit 14.
TCrvKeyPath PathAt(Int64 position) {
  TCrvKeyPath p;
  p.SetApproximatePosition(position, 9);
  return p;
}

}  // namespace

// Null is passed as a literal and as a typed pointer because overload resolution treats the two
// differently; both must raise the same error.
TEST(CrvRecordBitmap, NeedsItsTableAndStartsEmpty) {
  ExpectCrvError([] { TCrvRecordBitmap b(nullptr); }, 10425, u"Nil pointer occured - Native error: 10425");
  ExpectCrvError([] { TCrvRecordBitmap b(static_cast<TFakeTable*>(nullptr)); }, 10425,
                 u"Nil pointer occured - Native error: 10425");
  TFakeTable table;
  TCrvRecordBitmap b(&table);
  EXPECT_EQ(b.GetMarkedCount(), 0);
  EXPECT_EQ(b.Bits.BitCount(), 0);
  EXPECT_EQ(b.Stamp, -1);
  EXPECT_FALSE(b.Complete);
  b.Reset();  // an empty bitmap resets too
  EXPECT_EQ(b.GetMarkedCount(), 0);
}

// Marking bit 1000 grows the bitmap to 1001 bits, 0 to 1000. Record 1001 is then the first one
// past the end, which answers -1 instead of a number.
TEST(CrvRecordBitmap, IncludingGrowsAndNumbersTheMarkedRecords) {
  TFakeTable table;
  TCrvRecordBitmap b(&table);
  b.IncludeRecord(Rec(1000));
  EXPECT_EQ(b.Bits.BitCount(), 1001);
  EXPECT_EQ(b.GetRecNoOfRecordID(Rec(1000)), 1);
  EXPECT_EQ(b.GetRecNoOfRecordID(Rec(1001)), -1);

  TCrvRecordBitmap c(&table);
  c.SetSize(8);
  c.IncludeRecord(Rec(2));
  c.IncludeRecord(Rec(5));
  // An unmarked record inside the bits gets the count of marked records up to it, not -1: with 2
  // and 5 marked, record 4 gives 1.
  EXPECT_EQ(c.GetRecNoOfRecordID(Rec(4)), 1);
  EXPECT_EQ(c.GetRecNoOfRecordID(Rec(5)), 2);
  TCrvRecordID id;
  c.GetRecordIDOfRecNo(id, 2);
  EXPECT_EQ(id, Rec(5));
  // Only two records are marked, so number 3 has no record and raises an error.
  EXPECT_EQ(crv::testing::Raised([&] { c.GetRecordIDOfRecNo(id, 3); }).NativeError, 10428);
  c.ExcludeRecord(Rec(2));
  EXPECT_EQ(c.GetMarkedCount(), 1);
}

// The first flag starts the search at an end of the bitmap and disregards the given record; the
// second chooses forward or backward. Without the first flag the search begins strictly beyond the
// given record, so from 17 backward it finds 3.
TEST(CrvRecordBitmap, FindNextStepsOverUnmarkedRecordsAndStopsAtTheEnds) {
  TFakeTable table;
  TCrvRecordBitmap b(&table);
  b.SetSize(40);
  for (Int32 n : {3, 17, 30}) b.IncludeRecord(Rec(n));
  // No marked record has the id -7, so a search that failed to write its output would show.
  TCrvRecordID id = Rec(-7);
  ASSERT_TRUE(b.FindNextRecord(true, true, id, Rec(0)));
  EXPECT_EQ(id, Rec(3));
  // The same variable is both output and starting point, so the search must have read the start
  // before it writes the result.
  ASSERT_TRUE(b.FindNextRecord(false, true, id, id));
  EXPECT_EQ(id, Rec(17));
  ASSERT_TRUE(b.FindNextRecord(true, false, id, Rec(0)));
  EXPECT_EQ(id, Rec(30));
  ASSERT_TRUE(b.FindNextRecord(false, false, id, Rec(17)));
  EXPECT_EQ(id, Rec(3));
  EXPECT_FALSE(b.FindNextRecord(false, true, id, Rec(30)));  // the last marked record
  EXPECT_EQ(id, Rec(3));                                      // output untouched
  EXPECT_FALSE(b.FindNextRecord(false, false, id, Rec(3)));
}

// Numbers follow the position, not the order of marking: 21 is marked first, yet it is number 2
// because 14 lies below it.
TEST(CrvRecordBitmap, KeyPathNumbering) {
  TFakeTable table;
  TCrvRecordBitmap b(&table);
  // This flag has to be set for the last part of the test: it is what makes a later IncludeRecord
  // empty the bitmap instead of setting a bit.
  b.ByKeyPath = true;
  b.IncludeByKeyPath(1, PathAt(21));
  b.IncludeByKeyPath(1, PathAt(14));
  EXPECT_TRUE(b.IsIncludedByKeyPath(1, PathAt(14)));
  EXPECT_FALSE(b.IsIncludedByKeyPath(1, PathAt(15)));
  EXPECT_FALSE(b.IsIncludedByKeyPath(1, PathAt(99)));  // beyond the bits
  EXPECT_EQ(b.GetRecNoOfKeyPath(1, PathAt(21)), 2);
  TCrvKeyPath p;
  b.GetKeyPathOfRecNo(1, p, 1);
  EXPECT_EQ(p.GetApproximatePosition(9), 14);
  ASSERT_TRUE(b.FindNextKeyPath(false, true, 1, p, PathAt(14)));
  EXPECT_EQ(p.GetApproximatePosition(9), 21);
  b.ExcludeByKeyPath(1, PathAt(21));
  EXPECT_EQ(b.GetMarkedCount(), 1);

  // A record change on a bitmap in key order empties it; it is rebuilt on its next use.
  b.Complete = true;
  b.IncludeRecord(Rec(4));
  EXPECT_FALSE(b.Complete);
  EXPECT_EQ(b.Bits.BitCount(), 0);
  EXPECT_TRUE(b.ByKeyPath);
}

TEST(CrvRecordBitmap, OutdatedWhenTheStoreChanged) {
  TFakeTable table;
  TCrvRecordBitmap b(&table);
  // The stamp is copied by hand here. The insert below raises the store's counter, so the two
  // differ and the bitmap counts as outdated.
  b.Stamp = table.RecordManager->ChangeCounter;
  EXPECT_FALSE(b.IsOutdated());
  const Byte data[1] = {1};
  TCrvRecordID id;
  table.RecordManager->InsertRecord(0, data, id);
  EXPECT_TRUE(b.IsOutdated());
  b.SetSize(3);
  // IncludeAll marks as many records as the bitmap has bits, so the size must be set first: 3 bits
  // give 3 marked.
  b.IncludeAll();
  EXPECT_EQ(b.GetMarkedCount(), 3);
  b.Reset();
  EXPECT_EQ(b.GetMarkedCount(), 0);
  // A negative id would give a negative bit number and is refused.
  EXPECT_EQ(crv::testing::Raised([&] { b.IncludeRecord(Rec(-1)); }).NativeError, 10395);
}

// A range of a large table marks a few records far apart, in the order an index gives
// them: with or without room for the whole table, through resets and exclusions, every
// answer is a plain model's, the first and last record numbers included.
TEST(CrvRecordBitmap, RecordsFarApartAgreeWithAModel) {
  // The fixed seed makes every run draw the same records, so a failure can be repeated.
  std::mt19937 rng(4242);
  for (Int32 tableSize : {1, 64, 4097, 300000, 3000000}) {
    for (bool room : {false, true}) {
      SCOPED_TRACE(std::to_string(tableSize) + (room ? " room" : ""));
      TFakeTable table;
      TCrvRecordBitmap b(&table);
      // The rounds share one bitmap, so the second and third also show that Reset left nothing
      // behind. Round 1 ends by clearing the first record and round 2 by clearing the last.
      for (int round = 0; round < 3; ++round) {
        b.Reset();
        if (room) b.Reserve(tableSize);
        std::map<Int32, bool> model;  // the bits ever reached; the rest read 0
        Int32 highest = -1;
        // Applies each change to the bitmap and the model together; changing only one of them
        // would make the comparisons below meaningless.
        auto mark = [&](Int32 n, bool include) {
          if (include)
            b.IncludeRecord(Rec(n));
          else
            b.ExcludeRecord(Rec(n));
          model[n] = include;
          highest = std::max(highest, n);
        };
        mark(0, true);
        mark(tableSize - 1, true);
        for (int i = 0; i < 300; ++i) {
          const Int32 at = static_cast<Int32>(rng() % static_cast<unsigned>(tableSize));
          // The bound is drawn again at each step: k = 0 always runs, k = 3 passes one draw in
          // four and k = 4 never does. A run thus covers one to four neighbouring records, each
          // included with a chance of four in five.
          for (Int32 k = 0; k < 1 + static_cast<Int32>(rng() % 4); ++k)
            if (at + k < tableSize) mark(at + k, rng() % 5 != 0);
        }
        if (round == 1) mark(0, false);
        if (round == 2) mark(tableSize - 1, false);
        // The last record was marked early, so this equals tableSize. Clearing the last bit in
        // round 2 must not shrink the bitmap.
        ASSERT_EQ(b.Bits.BitCount(), highest + 1);
        // The map iterates in ascending order, so this list is sorted: element i is record number
        // i + 1, and the binary searches below depend on it.
        std::vector<Int32> marked;
        for (const auto& [n, in] : model)
          if (in) marked.push_back(n);
        ASSERT_EQ(b.GetMarkedCount(), static_cast<Int64>(marked.size()));
        for (std::size_t i = 0; i < marked.size(); ++i) {
          TCrvRecordID id;
          b.GetRecordIDOfRecNo(id, static_cast<Int64>(i) + 1);
          ASSERT_EQ(id, Rec(marked[i]));
          ASSERT_EQ(b.GetRecNoOfRecordID(Rec(marked[i])), static_cast<Int64>(i) + 1);
        }
        EXPECT_EQ(b.GetRecNoOfRecordID(Rec(highest + 1)), -1);
        // Forward from the start through every marked record, then back from the end.
        TCrvRecordID id = Rec(-5);
        std::vector<Int32> seen;
        for (bool more = b.FindNextRecord(true, true, id, Rec(0)); more; more = b.FindNextRecord(false, true, id, id))
          seen.push_back(id.PageNo);
        // With a table of one record, rounds 1 and 2 clear the only bit; the list is then empty
        // and both walks must end at their first call.
        ASSERT_EQ(seen, marked);
        seen.clear();
        for (bool more = b.FindNextRecord(true, false, id, Rec(0)); more; more = b.FindNextRecord(false, false, id, id))
          seen.push_back(id.PageNo);
        std::reverse(seen.begin(), seen.end());
        ASSERT_EQ(seen, marked);
        // From unmarked records between the marked ones.
        for (int i = 0; i < 50 && !marked.empty(); ++i) {
          // The start is drawn from all bits, so it may also be a marked record, which the search
          // must then step over.
          const Int32 from = static_cast<Int32>(rng() % static_cast<unsigned>(highest + 1));
          // upper_bound gives the first marked record strictly after the start. With 3, 17 and 30
          // marked, starting at 17 gives 30.
          const auto after = std::upper_bound(marked.begin(), marked.end(), from);
          const bool found = b.FindNextRecord(false, true, id, Rec(from));
          ASSERT_EQ(found, after != marked.end()) << from;
          if (found) { EXPECT_EQ(id, Rec(*after)) << from; }
          // lower_bound gives the first marked record at or after the start, so the one before it
          // is strictly smaller: from 17 that is 3.
          const auto before = std::lower_bound(marked.begin(), marked.end(), from);
          const bool back = b.FindNextRecord(false, false, id, Rec(from));
          ASSERT_EQ(back, before != marked.begin()) << from;
          if (back) { EXPECT_EQ(id, Rec(*std::prev(before))) << from; }
        }
      }
    }
  }
}

// Reset skips the work on a bitmap that holds nothing: from every state it leaves no bits,
// no data, no room asked for and an incomplete bitmap, and bits marked afterwards are the
// only ones.
TEST(CrvRecordBitmap, ResetFromEveryStateLeavesNothing) {
  struct TCase {
    const char* Name;
    void (*Fill)(TCrvRecordBitmap&);
  };
  const TCase cases[] = {
      {"new", [](TCrvRecordBitmap&) {}},
      {"complete only", [](TCrvRecordBitmap& b) { b.Complete = true; }},
      {"room only", [](TCrvRecordBitmap& b) { b.Reserve(100000); }},
      {"sized only", [](TCrvRecordBitmap& b) { b.SetSize(70); }},
      {"few bits", [](TCrvRecordBitmap& b) { b.IncludeRecord(Rec(5)); }},
      {"many bits", [](TCrvRecordBitmap& b) {
         // Marks 0, 3, 6 up to 198, which is 67 records in 199 bits.
         for (Int32 n = 0; n < 200; n += 3) b.IncludeRecord(Rec(n));
       }},
      {"all set", [](TCrvRecordBitmap& b) {
         b.SetSize(130);
         b.IncludeAll();
       }},
      {"shrunk to none", [](TCrvRecordBitmap& b) {
         for (Int32 n = 0; n < 20; ++n) b.IncludeRecord(Rec(n));
         b.SetSize(0);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeTable table;
    TCrvRecordBitmap b(&table);
    c.Fill(b);
    // Set for every case, so that Reset has to clear the flag even where there are no bits to
    // remove.
    b.Complete = true;
    b.Reset();
    EXPECT_FALSE(b.Complete);
    EXPECT_TRUE(b.Bits.IsEmpty());
    EXPECT_EQ(b.Bits.BitCount(), 0);
    EXPECT_EQ(b.GetMarkedCount(), 0);
    b.Reset();  // again, from empty
    EXPECT_TRUE(b.Bits.IsEmpty());
    b.IncludeRecord(Rec(9));
    EXPECT_EQ(b.Bits.BitCount(), 10);
    EXPECT_EQ(b.GetMarkedCount(), 1);
    EXPECT_EQ(b.GetRecNoOfRecordID(Rec(9)), 1);
    // Bit 5 was set by several of the cases above; it would read 1 here if Reset had left old data
    // under the regrown bits.
    EXPECT_FALSE(b.Bits.GetBit(5));
  }
}
