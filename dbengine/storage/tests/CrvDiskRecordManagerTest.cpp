// The disk record store against a model of the table (a map from record id to the record's
// bytes): placement, reads, changes, deletes, storage-order walks and record numbers over
// many pages, and damaged record pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"
#include "framework/rtl/Streams.h"

namespace crv::testing {
namespace {

constexpr Int32 kTable = 77;
constexpr Int32 kSize = 20;  // record bytes; 512-byte pages hold 23 of them

using Record = std::vector<Byte>;
struct ByStorageOrder {
  bool operator()(const TCrvRecordID& a, const TCrvRecordID& b) const {
    return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.SlotNo < b.SlotNo;
  }
};

Record MakeRecord(Int32 key) {
  Record r(kSize);
  for (Int32 i = 0; i < kSize; ++i) r[static_cast<std::size_t>(i)] = static_cast<Byte>(key * 7 + i);
  return r;
}

// One read of a record manager by a session, the navigation as the read left it.
TCrvNavigationRecord ReadRecord(TCrvDiskRecordManager& records, Int32 session, TCrvGetRecordMode mode,
                                TCrvRecordID id, Byte* buffer, TCrvScanHold* hold = nullptr) {
  TCrvNavigationRecord nav;
  nav.Mode = mode;
  nav.RecordID = id;
  nav.RecordBuffer = buffer;
  nav.Hold = hold;
  records.GetRecord(session, nav);
  return nav;
}

class CrvDiskRecordManagerTest : public ::testing::Test {
 protected:
  CrvDiskRecordManagerTest() {
    Records.SetRecordLayout(kSize, kSize, 1);
    Records.CreatePageIndex();
    Store.CommitSessionPages(-2);
  }

  TCrvRecordID Insert(Int32 key) {
    TCrvRecordID id;
    const Record r = MakeRecord(key);
    EXPECT_TRUE(Records.InsertRecord(0, r.data(), id));
    Model[id] = r;
    return id;
  }
  void Delete(const TCrvRecordID& id) {
    EXPECT_TRUE(Records.DeleteRecord(0, id));
    Model.erase(id);
  }

  // Every record in storage order, walking next from the start (or prior from the end),
  // with a bound so that a damaged table cannot make the walk endless.
  std::vector<std::pair<TCrvRecordID, Record>> Walk(bool forward) {
    std::vector<std::pair<TCrvRecordID, Record>> out;
    Record buffer(kSize);
    TCrvNavigationRecord nav;
    nav.Mode = forward ? grmNext : grmPrior;
    nav.Bof = forward;
    nav.Eof = !forward;
    nav.RecordBuffer = buffer.data();
    for (int guard = 0; guard < 100000; ++guard) {
      Records.GetRecord(0, nav);
      if (nav.Result != grrOK) break;
      out.emplace_back(nav.RecordID, buffer);
    }
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }
  std::vector<std::pair<TCrvRecordID, Record>> Expected() const { return {Model.begin(), Model.end()}; }

  TCrvNavigationRecord Nav(TCrvGetRecordMode mode, TCrvRecordID id, Byte* buffer = nullptr) {
    return ReadRecord(Records, 0, mode, id, buffer);
  }

  // A record page of another table, committed.
  Int32 ForeignPage() {
    TCrvPage* page = Store.AddNewPage(0, kCrvPageTypeTableRecord);
    const Int32 pageNo = page->PageNo;
    page->Header()[kCrvPageHeaderTableOffset] = kTable + 1;
    page->Data()[0] = 0xFF;
    Store.ReleasePage(page);
    Store.CommitSessionPages(0);
    return pageNo;
  }

  TTestPageStore Store{512, kCrvPageHeaderSize};
  TCrvDiskRecordManager Records{&Store, kTable, nullptr};
  std::map<TCrvRecordID, Record, ByStorageOrder> Model;
};

// A fresh table of three full pages and a part, committed, for a case of its own, with
// its parts open to the case's changes; and the store another session reads it through.
struct TTwoSessionTable : CrvDiskRecordManagerTest {
  using CrvDiskRecordManagerTest::Delete;
  using CrvDiskRecordManagerTest::Insert;
  using CrvDiskRecordManagerTest::Model;
  using CrvDiskRecordManagerTest::Nav;
  using CrvDiskRecordManagerTest::Records;
  using CrvDiskRecordManagerTest::Store;
  TTwoSessionTable() {
    for (Int32 i = 0; i < 23 * 3 + 4; ++i) Insert(i);
    Store.CommitSessionPages(0);
    // The other session's store of the same table: the same index, its own counters.
    Other.SetRecordLayout(kSize, kSize, 1);
    fw::TMemoryStream stream;
    Records.SaveToStream(stream);
    stream.SetPosition(0);
    Other.LoadFromStream(stream);
    Other.RecordCount = Records.RecordCount;
  }
  void TestBody() override {}
  TCrvDiskRecordManager Other{&Store, kTable, nullptr};
};

TEST_F(CrvDiskRecordManagerTest, RecordsPerPageFollowsSlotBytesAndBitmapBit) {
  // 472 data bytes: (472 - 1) / (20 + 1/8) = 23.4
  EXPECT_EQ(Records.RecordsPerPage(), 23);
  EXPECT_EQ(CrvRecordsPerPage(8152, 100), 81);  // 11 bitmap bytes + 8100
  EXPECT_EQ(CrvRecordsPerPage(472, 470), 1);
  TCrvDiskRecordManager tooLarge(&Store, kTable, nullptr);
  EXPECT_EQ(Raised([&] { tooLarge.SetRecordLayout(471, 471, 1); }).NativeError, 20174);
  EXPECT_EQ(Raised([&] { tooLarge.SetRecordLayout(0, 0, 0); }).NativeError, 20174);
  // Before a layout every operation refuses instead of using an empty buffer.
  TCrvRecordID id;
  EXPECT_FALSE(tooLarge.InsertRecord(0, MakeRecord(1).data(), id));
}

TEST_F(CrvDiskRecordManagerTest, EmptyTableAnswersEndOfDataInEveryMode) {
  for (auto mode : {grmCurrent, grmNext, grmPrior})
    for (int flags = 0; flags < 3; ++flags) {
      TCrvNavigationRecord nav;
      nav.Mode = mode;
      nav.Bof = flags == 1;
      nav.Eof = flags == 2;
      Records.GetRecord(0, nav);
      EXPECT_EQ(nav.Result, grrEof);
    }
}

TEST_F(CrvDiskRecordManagerTest, RandomChangesOverManyPagesMatchTheModel) {
  std::mt19937 random(9001);
  Int32 key = 0;
  for (int step = 0; step < 1500; ++step) {
    const unsigned action = random() % 10;
    if (action < 6 || Model.empty()) {
      Insert(++key);
    } else {
      auto it = Model.begin();
      std::advance(it, static_cast<long>(random() % Model.size()));
      const TCrvRecordID id = it->first;
      if (action < 8) {
        Delete(id);
        EXPECT_FALSE(Records.DeleteRecord(0, id));
      } else {
        const Record r = MakeRecord(++key);
        ASSERT_TRUE(Records.UpdateRecord(0, r.data(), id));
        Model[id] = r;
      }
    }
    if (step % 7 == 0) Store.CommitSessionPages(0);
    if (step % 250 == 0) {
      ASSERT_EQ(Walk(true), Expected()) << "step " << step;
      ASSERT_EQ(Walk(false), Expected()) << "step " << step;
    }
  }
  Store.CommitSessionPages(0);
  EXPECT_EQ(Records.RecordCount, static_cast<Int64>(Model.size()));
  EXPECT_NO_THROW(Records.CheckRecordCount(0));
  ASSERT_EQ(Walk(true), Expected());
  EXPECT_GT(Model.rbegin()->first.PageNo - Model.begin()->first.PageNo, 10);

  // Storage-order numbers and bit numbers for every record.
  Int64 n = 0;
  for (const auto& [id, record] : Model) {
    ++n;
    EXPECT_EQ(Records.GetPhysicalRecNo(0, id), n);
    TCrvRecordID at;
    Records.SetPhysicalRecNo(0, at, n);
    EXPECT_EQ(at, id);
    const Int64 bit = Records.RecordIDToBitNo(id);
    EXPECT_EQ(bit, static_cast<Int64>(id.PageNo) * 23 + id.SlotNo);
    EXPECT_EQ(Records.BitNoToRecordID(bit), id);
  }
  TCrvRecordID past;
  EXPECT_EQ(Raised([&] { Records.SetPhysicalRecNo(0, past, n + 1); }).NativeError, 20113);

  // Current reads: present, deleted and never used slots.
  Record buffer(kSize);
  const TCrvRecordID some = Model.begin()->first;
  TCrvNavigationRecord nav = Nav(grmCurrent, some, buffer.data());
  EXPECT_EQ(nav.Result, grrOK);
  EXPECT_EQ(buffer, Model[some]);
  Delete(some);
  EXPECT_EQ(Nav(grmCurrent, some).Result, grrNotFound);
  EXPECT_EQ(Nav(grmCurrent, {some.PageNo, 60000}).Result, grrNotFound);
  EXPECT_EQ(Nav(grmCurrent, {-5, 0}).Result, grrNotFound);
  EXPECT_EQ(Nav(grmCurrent, {900000, 0}).Result, grrNotFound);
  // Next and prior from a deleted record still find its neighbours.
  nav = Nav(grmNext, some);
  EXPECT_EQ(nav.RecordID, Model.begin()->first);
}

TEST_F(CrvDiskRecordManagerTest, FreedSlotsAreReusedAndEmptiedPagesLeaveAtCommit) {
  std::vector<TCrvRecordID> ids;
  for (Int32 i = 0; i < 23 * 3; ++i) ids.push_back(Insert(i));
  Store.CommitSessionPages(0);
  const Int32 first = ids[0].PageNo, second = ids[23].PageNo;
  ASSERT_NE(first, second);
  // A freed slot on a full page is where the next record goes.
  Delete(ids[5]);
  EXPECT_EQ(Insert(100), ids[5]);
  for (Int32 i = 23; i < 46; ++i) Delete(ids[static_cast<std::size_t>(i)]);
  Store.CommitSessionPages(0);
  EXPECT_TRUE(std::find(Store.Freed.begin(), Store.Freed.end(), second) != Store.Freed.end());
  TCrvKeyPath path;
  EXPECT_FALSE(Records.PageIndex().FindPage(0, second, path));
  EXPECT_EQ(Walk(true), Expected());
  EXPECT_NO_THROW(Records.CheckRecordCount(0));
  // Numbers count used slots only: after slot 0 of the first page goes, number 1 is slot 1.
  Delete(ids[0]);
  TCrvRecordID at;
  Records.SetPhysicalRecNo(0, at, 1);
  EXPECT_EQ(at, (TCrvRecordID{first, 1}));
  EXPECT_EQ(Records.GetPhysicalRecNo(0, {first, 1}), 1);
  // Emptying frees every page of the table.
  Store.CommitSessionPages(0);
  Records.EmptyTable(0);
  Store.CommitSessionPages(0);
  EXPECT_EQ(Records.RecordCount, 0);
  EXPECT_EQ(Records.ChangeCounter, 0);
  EXPECT_EQ(Nav(grmNext, {first, 1}).Result, grrEof);
  Model.clear();
  EXPECT_TRUE(Walk(true).empty());
  EXPECT_EQ(Store.Allocated.size(), 1u);  // the index root alone
}

// The navigation of a walk forward from the start that keeps its page in hold.
TCrvNavigationRecord KeepingWalk(Record& buffer, TCrvScanHold& hold) {
  TCrvNavigationRecord nav;
  nav.Mode = grmNext;
  nav.Bof = true;
  nav.RecordBuffer = buffer.data();
  nav.Hold = &hold;
  return nav;
}

// A walk forward that keeps the record page between its reads; between gets the walk's
// step and the id just read, and may change the table.
std::vector<std::pair<TCrvRecordID, Record>> WalkKeeping(TCrvDiskRecordManager& records,
                                                         const std::function<void(int, TCrvRecordID)>& between) {
  std::vector<std::pair<TCrvRecordID, Record>> out;
  Record buffer(kSize);
  TCrvScanHold hold;
  TCrvNavigationRecord nav = KeepingWalk(buffer, hold);
  for (int step = 0; step < 100000; ++step) {
    records.GetRecord(0, nav);
    if (nav.Result != grrOK) break;
    out.emplace_back(nav.RecordID, buffer);
    if (between) between(step, nav.RecordID);
  }
  return out;
}

TEST_F(CrvDiskRecordManagerTest, AWalkKeepingItsPageReadsWhatAPlainWalkReads) {
  std::vector<TCrvRecordID> ids;
  for (Int32 i = 0; i < 23 * 4 + 5; ++i) ids.push_back(Insert(i));
  for (std::size_t i = 3; i < ids.size(); i += 4)
    if (i < 23 || i >= 46) Delete(ids[i]);
  for (Int32 i = 23; i < 46; ++i) Delete(ids[static_cast<std::size_t>(i)]);  // an emptied page between
  Store.CommitSessionPages(0);
  EXPECT_EQ(WalkKeeping(Records, nullptr), Expected());
  // The kept page goes with the hold: nothing stays in use, so the session commits.
  EXPECT_NO_THROW(Store.CommitSessionPages(0));
  // While a hold keeps a page the session cannot commit: the page really is held.
  {
    Record buffer(kSize);
    TCrvScanHold hold;
    TCrvNavigationRecord nav = KeepingWalk(buffer, hold);
    Records.GetRecord(0, nav);
    ASSERT_EQ(nav.Result, grrOK);
    EXPECT_EQ(Raised([&] { Store.CommitSessionPages(0); }).NativeError, 20152);
  }
  EXPECT_NO_THROW(Store.CommitSessionPages(0));
}

TEST_F(CrvDiskRecordManagerTest, AWalkKeepingItsPageSeesChangesMadeBetweenItsReads) {
  std::vector<TCrvRecordID> ids;
  for (Int32 i = 0; i < 23 * 3; ++i) ids.push_back(Insert(i));
  Store.CommitSessionPages(0);
  // Between the reads: the record after the one just read changes, the one after that goes,
  // and a new record takes a slot freed earlier on the page.
  std::map<TCrvRecordID, Record, ByStorageOrder> seen;
  const auto out = WalkKeeping(Records, [&](int step, TCrvRecordID at) {
    if (step % 5 != 0) return;
    const auto next = Model.upper_bound(at);
    if (next == Model.end()) return;
    const TCrvRecordID changed = next->first;
    const Record fresh = MakeRecord(1000 + step);
    ASSERT_TRUE(Records.UpdateRecord(0, fresh.data(), changed));
    Model[changed] = fresh;
    const auto after = Model.upper_bound(changed);
    if (after != Model.end()) Delete(after->first);
    if (step % 10 == 0) Insert(2000 + step);
  });
  // Every record read is the model's record as it was when read: an update after the read
  // position is seen, a deleted record never comes, and the reads go forward only.
  for (std::size_t i = 1; i < out.size(); ++i) ASSERT_TRUE(ByStorageOrder{}(out[i - 1].first, out[i].first));
  for (const auto& [id, bytes] : out) {
    const auto it = Model.find(id);
    ASSERT_NE(it, Model.end()) << id.PageNo << "/" << id.SlotNo;
    EXPECT_EQ(bytes, it->second) << id.PageNo << "/" << id.SlotNo;
  }
  EXPECT_EQ(Walk(true), Expected());
  EXPECT_NO_THROW(Store.CommitSessionPages(0));
}

TEST_F(CrvDiskRecordManagerTest, ReadsByIdKeepingTheirPageReadWhatPlainReadsRead) {
  std::vector<TCrvRecordID> ids;
  for (Int32 i = 0; i < 23 * 3; ++i) ids.push_back(Insert(i));
  const TCrvRecordID gone = ids[5];
  Delete(gone);
  Store.CommitSessionPages(0);
  const Int32 foreign = ForeignPage();
  const TCrvRecordID first = ids[0], second = ids[1], otherPage = ids[30], lastPage = ids[50];
  ASSERT_NE(first.PageNo, otherPage.PageNo);
  ASSERT_NE(otherPage.PageNo, lastPage.PageNo);
  // Sequences of reads by id through one hold, as an index hands them out: on the kept page,
  // to another page and back, a freed slot and slots beyond the page's on the kept page,
  // another table's page, and ids that are no page at all.
  const std::vector<std::vector<TCrvRecordID>> cases = {
      {first, second, ids[2], ids[3]},
      {first, otherPage, second, lastPage, otherPage, ids[31]},
      {first, gone, second, gone},
      {first, {first.PageNo, 23}, {first.PageNo, 1000}, {first.PageNo, 65535}, second},
      {first, {foreign, 0}, second, {foreign, 0}},
      {otherPage, {-3, 0}, otherPage, {1 << 30, 0}, ids[32]},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    TCrvScanHold hold;
    Record buffer(kSize);
    for (const TCrvRecordID& id : cases[c]) {
      TCrvNavigationRecord kept;
      kept.Mode = grmCurrent;
      kept.RecordID = id;
      kept.RecordBuffer = buffer.data();
      kept.Hold = &hold;
      std::fill(buffer.begin(), buffer.end(), Byte(0xEE));
      Records.GetRecord(0, kept);
      const auto it = Model.find(id);
      if (it == Model.end()) {
        EXPECT_EQ(kept.Result, grrNotFound) << c << ": " << id.PageNo << "/" << id.SlotNo;
        continue;
      }
      ASSERT_EQ(kept.Result, grrOK) << c << ": " << id.PageNo << "/" << id.SlotNo;
      EXPECT_EQ(kept.RecordID, id);
      EXPECT_EQ(buffer, it->second) << c << ": " << id.PageNo << "/" << id.SlotNo;
    }
    // One page at most stays held, and it goes with the hold.
    EXPECT_EQ(Raised([&] { Store.CommitSessionPages(0); }).NativeError, 20152) << c;
  }
  EXPECT_NO_THROW(Store.CommitSessionPages(0));
}

TEST_F(CrvDiskRecordManagerTest, AReadByIdKeepingItsPageSeesChangesMadeSinceTheReadBefore) {
  std::vector<TCrvRecordID> ids;
  for (Int32 i = 0; i < 23 * 2; ++i) ids.push_back(Insert(i));
  Store.CommitSessionPages(0);
  TCrvScanHold hold;
  Record buffer(kSize);
  auto read = [&](const TCrvRecordID& id) {
    return ReadRecord(Records, 0, grmCurrent, id, buffer.data(), &hold).Result;
  };
  ASSERT_EQ(read(ids[0]), grrOK);
  // The kept page's rows change under the hold: an update, a delete and an insert into the
  // freed slot are each seen by the next read.
  const Record fresh = MakeRecord(500);
  ASSERT_TRUE(Records.UpdateRecord(0, fresh.data(), ids[1]));
  ASSERT_EQ(read(ids[1]), grrOK);
  EXPECT_EQ(buffer, fresh);
  Delete(ids[2]);
  EXPECT_EQ(read(ids[2]), grrNotFound);
  const TCrvRecordID again = Insert(600);
  ASSERT_EQ(again, ids[2]);
  ASSERT_EQ(read(again), grrOK);
  EXPECT_EQ(buffer, MakeRecord(600));
}

// A walk without a hold reads on from the page the read before used while nothing has
// touched it. Between two reads of the same page the page changes in each way a kept page
// could miss: the session's own change (committed or not), a change another session
// commits through a store of its own (whose counter this store never sees), a record that
// goes and one that comes in its slot, a record that leaves the page for another, and pages
// sent out of the cache. Every read must give the record after the one before as the table
// is at that moment, with its bytes as they are then.
TEST_F(CrvDiskRecordManagerTest, APlainWalkSeesWhatChangesBetweenTwoReadsOfThePageItReadsOn) {
  using TTable = TTwoSessionTable;
  struct TCase {
    const char* Name;
    // Changes the table after the read of `at`; `next` is the record after it (on the same page).
    std::function<void(TTable&, TCrvDiskRecordManager& other, TCrvRecordID at, TCrvRecordID next)>
        Change;
  };
  auto otherUpdates = [](TTable& t, TCrvDiskRecordManager& other, TCrvRecordID next, Int32 key) {
    const Record fresh = MakeRecord(key);
    ASSERT_TRUE(other.UpdateRecord(1, fresh.data(), next));
    t.Store.CommitSessionPages(1);
    t.Model[next] = fresh;
  };
  const std::vector<TCase> cases = {
      {"own update, not committed",
       [](TTable& t, TCrvDiskRecordManager&, TCrvRecordID, TCrvRecordID next) {
         const Record fresh = MakeRecord(700);
         ASSERT_TRUE(t.Records.UpdateRecord(0, fresh.data(), next));
         t.Model[next] = fresh;
       }},
      {"own delete, committed",
       [](TTable& t, TCrvDiskRecordManager&, TCrvRecordID, TCrvRecordID next) {
         t.Delete(next);
         t.Store.CommitSessionPages(0);
       }},
      {"another session's update, committed",
       [&](TTable& t, TCrvDiskRecordManager& other, TCrvRecordID, TCrvRecordID next) {
         otherUpdates(t, other, next, 701);
       }},
      {"another session's delete, committed",
       [](TTable& t, TCrvDiskRecordManager& other, TCrvRecordID, TCrvRecordID next) {
         ASSERT_TRUE(other.DeleteRecord(1, next));
         t.Store.CommitSessionPages(1);
         t.Model.erase(next);
       }},
      {"another session's delete after the next record and insert, committed",
       [](TTable& t, TCrvDiskRecordManager& other, TCrvRecordID, TCrvRecordID next) {
         const auto after = t.Model.upper_bound(next);
         ASSERT_NE(after, t.Model.end());
         const TCrvRecordID freed = after->first;
         ASSERT_TRUE(other.DeleteRecord(1, freed));
         t.Model.erase(freed);
         TCrvRecordID id;
         const Record fresh = MakeRecord(702);
         ASSERT_TRUE(other.InsertRecord(1, fresh.data(), id));
         t.Store.CommitSessionPages(1);
         t.Model[id] = fresh;
       }},
      {"the next record moves to the last page",
       [](TTable& t, TCrvDiskRecordManager&, TCrvRecordID, TCrvRecordID next) {
         // New records go to the last page with room.
         const Record moved = t.Model.at(next);
         t.Delete(next);
         TCrvRecordID id;
         ASSERT_TRUE(t.Records.InsertRecord(0, moved.data(), id));
         ASSERT_NE(id.PageNo, next.PageNo);
         t.Model[id] = moved;
         t.Store.CommitSessionPages(0);
       }},
      {"pages sent out of the cache, then a committed change by another session",
       [&](TTable& t, TCrvDiskRecordManager& other, TCrvRecordID, TCrvRecordID next) {
         // Reads of every other page by another session push the walk's page out of a
         // small cache; its object may serve another page meanwhile.
         t.Store.MaxCachedPages = 2;
         Record buffer(kSize);
         for (const auto& [id, bytes] : t.Model) {
           if (id.PageNo == next.PageNo) continue;
           ASSERT_EQ(ReadRecord(other, 1, grmCurrent, id, buffer.data()).Result, grrOK);
         }
         otherUpdates(t, other, next, 703);
       }},
      {"another session only reads the page", [](TTable&, TCrvDiskRecordManager& other,
                                                 TCrvRecordID at, TCrvRecordID) {
         Record buffer(kSize);
         ASSERT_EQ(ReadRecord(other, 1, grmNext, at, buffer.data()).Result, grrOK);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTable t;
    TCrvDiskRecordManager& other = t.Other;

    // Plain reads one after another, as a cursor steps: the change comes after the second
    // read of the first and the middle page.
    Record buffer(kSize);
    TCrvNavigationRecord nav;
    nav.Mode = grmNext;
    nav.Bof = true;
    nav.RecordBuffer = buffer.data();
    std::vector<TCrvRecordID> changedAfter;
    std::optional<TCrvRecordID> previous;
    for (int step = 0; step < 1000; ++step) {
      std::fill(buffer.begin(), buffer.end(), Byte(0xEE));
      t.Records.GetRecord(0, nav);
      const auto expected = previous ? t.Model.upper_bound(*previous) : t.Model.begin();
      if (expected == t.Model.end()) {
        EXPECT_EQ(nav.Result, grrEof) << step;
        break;
      }
      ASSERT_EQ(nav.Result, grrOK) << step;
      ASSERT_EQ(nav.RecordID, expected->first) << step;
      ASSERT_EQ(buffer, expected->second) << step;
      previous = nav.RecordID;
      const auto next = t.Model.upper_bound(nav.RecordID);
      if ((step == 1 || step == 24 + 1) && next != t.Model.end() && next->first.PageNo == nav.RecordID.PageNo) {
        c.Change(t, other, nav.RecordID, next->first);
        changedAfter.push_back(nav.RecordID);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    EXPECT_EQ(changedAfter.size(), 2u);
    // A read by id of each record, one after another, gives the table as it is now.
    for (const auto& [id, bytes] : t.Model) {
      std::fill(buffer.begin(), buffer.end(), Byte(0xEE));
      const TCrvNavigationRecord read = t.Nav(grmCurrent, id, buffer.data());
      ASSERT_EQ(read.Result, grrOK);
      EXPECT_EQ(buffer, bytes);
    }
    EXPECT_NO_THROW(t.Store.CommitSessionPages(0));
  }
}

// Every walk from the start asks for the table's first page, which is found once and then
// taken as found while the page list's root stays as it was: a walk after a change to that
// list starts where the table starts now, for the session that made the change and for the
// others once it is committed; a change not committed moves no other session's start.
TEST_F(CrvDiskRecordManagerTest, AWalkFromTheStartBeginsAtTheFirstPageAsItIsNow) {
  using TTable = TTwoSessionTable;
  // The ids a walk of session from the start reads.
  auto walk = [](TCrvDiskRecordManager& records, Int32 session) {
    std::vector<TCrvRecordID> ids;
    Record buffer(kSize);
    TCrvNavigationRecord nav;
    nav.Mode = grmNext;
    nav.Bof = true;
    nav.RecordBuffer = buffer.data();
    for (int guard = 0; guard < 1000; ++guard) {
      records.GetRecord(session, nav);
      if (nav.Result != grrOK) break;
      ids.push_back(nav.RecordID);
    }
    return ids;
  };
  auto ids = [](const TTable& t) {
    std::vector<TCrvRecordID> out;
    for (const auto& [id, bytes] : t.Model) out.push_back(id);
    return out;
  };
  auto firstPageIds = [](const TTable& t) {
    std::vector<TCrvRecordID> out;
    for (const auto& [id, bytes] : t.Model)
      if (id.PageNo == t.Model.begin()->first.PageNo) out.push_back(id);
    return out;
  };
  // Session 1 deletes every record of the first page and commits.
  auto otherEmptiesFirstPage = [&](TTable& t, TCrvDiskRecordManager& other) {
    for (const TCrvRecordID& id : firstPageIds(t)) {
      ASSERT_TRUE(other.DeleteRecord(1, id));
      t.Model.erase(id);
    }
    t.Store.CommitSessionPages(1);
    t.Records.RecordCount = other.RecordCount;
  };
  // Inserts until a record lands on a page no later than first (a page freed before is
  // taken again); whether one did.
  auto insertUpTo = [](TTable& t, Int32 first) {
    bool onFirst = false;
    for (Int32 key = 900; key < 900 + 2 * 23 && !onFirst; ++key) onFirst = t.Insert(key).PageNo <= first;
    return onFirst;
  };
  // What session 1 reads after a change, when the change says (its uncommitted part is
  // session 0's alone).
  std::optional<std::vector<TCrvRecordID>> otherSees;
  struct TCase {
    const char* Name;
    // Changes the table; the walks of session 0 (the model's) and 1 follow.
    std::function<void(TTable&, TCrvDiskRecordManager& other)> Change;
    // Whether session 1 still starts at the old first page (a change of session 0 that is
    // not committed).
    bool OtherSeesOld;
  };
  const std::vector<TCase> cases = {
      {"own delete of the first page, not committed",
       [&](TTable& t, TCrvDiskRecordManager&) {
         for (const TCrvRecordID& id : firstPageIds(t)) t.Delete(id);
       },
       true},
      {"own delete of the first page, committed",
       [&](TTable& t, TCrvDiskRecordManager&) {
         for (const TCrvRecordID& id : firstPageIds(t)) t.Delete(id);
         t.Store.CommitSessionPages(0);
       },
       false},
      {"another session's delete of the first page, committed",
       [&](TTable& t, TCrvDiskRecordManager& other) {
         otherEmptiesFirstPage(t, other);
       },
       false},
      {"the first page emptied and filled again, committed",
       [&](TTable& t, TCrvDiskRecordManager&) {
         const Int32 first = t.Model.begin()->first.PageNo;
         for (const TCrvRecordID& id : firstPageIds(t)) t.Delete(id);
         t.Store.CommitSessionPages(0);
         // New records fill the last page, then take a page again, the freed one first.
         insertUpTo(t, first);
         t.Store.CommitSessionPages(0);
       },
       false},
      {"a page before the first taken by an insert, not committed",
       [&](TTable& t, TCrvDiskRecordManager& other) {
         const Int32 first = t.Model.begin()->first.PageNo;
         for (const TCrvRecordID& id : firstPageIds(t)) t.Delete(id);
         t.Store.CommitSessionPages(0);
         other.RecordCount = t.Records.RecordCount;
         // Both sessions start at the second page now, and find it so again.
         for (int round = 0; round < 2; ++round) {
           EXPECT_EQ(walk(t.Records, 0), ids(t));
           EXPECT_EQ(walk(other, 1), ids(t));
         }
         otherSees = ids(t);
         ASSERT_TRUE(insertUpTo(t, first));
       },
       false},
      {"pages sent out of the cache, then another session's delete of the first page, committed",
       [&](TTable& t, TCrvDiskRecordManager& other) {
         t.Store.MaxCachedPages = 2;
         Record buffer(kSize);
         for (const auto& [id, bytes] : t.Model)
           ASSERT_EQ(ReadRecord(other, 1, grmCurrent, id, buffer.data()).Result, grrOK);
         otherEmptiesFirstPage(t, other);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTable t;
    TCrvDiskRecordManager& other = t.Other;
    const std::vector<TCrvRecordID> before = ids(t);
    // Walked twice each, so that the second walk starts where the first found the start.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(walk(t.Records, 0), before);
      EXPECT_EQ(walk(other, 1), before);
    }
    c.Change(t, other);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_NE(ids(t), before);
    const std::vector<TCrvRecordID> seen = otherSees ? *otherSees : c.OtherSeesOld ? before : ids(t);
    otherSees.reset();
    other.RecordCount = static_cast<Int64>(seen.size());
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(walk(t.Records, 0), ids(t)) << round;
      EXPECT_EQ(walk(other, 1), seen) << round;
    }
    EXPECT_NO_THROW(t.Store.CommitSessionPages(0));
  }
}

// The change counter lives as long as the file: at its largest value the next change takes
// it round to 0, never past the end of its type nor to the -1 that stands for "no stamp".
TEST_F(CrvDiskRecordManagerTest, TheChangeCounterGoesRoundToZero) {
  Records.ChangeCounter = INT32_MAX;
  const TCrvRecordID id = Insert(1);
  EXPECT_EQ(Records.ChangeCounter, 0);
  Records.ChangeCounter = INT32_MAX - 1;
  Delete(id);
  EXPECT_EQ(Records.ChangeCounter, INT32_MAX);
  Insert(2);
  EXPECT_EQ(Records.ChangeCounter, 0);
  Records.ChangeCounter = -7;  // as a damaged header may give it
  Insert(3);
  EXPECT_EQ(Records.ChangeCounter, 0);
}

TEST_F(CrvDiskRecordManagerTest, PositionOnAPageTheTableDoesNotOwn) {
  for (Int32 i = 0; i < 30; ++i) Insert(i);
  Store.CommitSessionPages(0);
  const Int32 foreign = ForeignPage();
  Record buffer(kSize);
  EXPECT_EQ(Nav(grmNext, {foreign, 0}).Result, grrEof);
  TCrvNavigationRecord prior = Nav(grmPrior, {foreign, 0}, buffer.data());
  EXPECT_EQ(prior.Result, grrOK);
  EXPECT_EQ(prior.RecordID, Model.rbegin()->first);
  EXPECT_EQ(buffer, Model.rbegin()->second);
  EXPECT_EQ(Nav(grmCurrent, {foreign, 0}).Result, grrNotFound);
  // Another table's record is neither changed nor deleted through this table.
  EXPECT_FALSE(Records.UpdateRecord(0, MakeRecord(5).data(), {foreign, 0}));
  EXPECT_FALSE(Records.DeleteRecord(0, {foreign, 0}));
  EXPECT_FALSE(Records.DeleteRecord(0, {-3, 0}));
  EXPECT_EQ(Records.RecordCount, 30);
  EXPECT_EQ(Store.ChangedPageCount(0), 0);
  // With the repair flag any page passes.
  bool repair = true;
  Records.OwnershipRelaxed = [&] { return repair; };
  EXPECT_EQ(Nav(grmCurrent, {foreign, 0}).Result, grrOK);
  // Prior from the table's first record is the beginning.
  EXPECT_EQ(Nav(grmPrior, Model.begin()->first).Result, grrBof);
}

TEST_F(CrvDiskRecordManagerTest, RebuildCountsOnlyTheTablesPagesInUse) {
  for (Int32 i = 0; i < 60; ++i) Insert(i);
  Store.CommitSessionPages(0);
  const Int32 foreign = ForeignPage();
  TCrvDiskRecordManager rebuilt(&Store, kTable, nullptr);
  rebuilt.SetRecordLayout(kSize, kSize, 1);
  rebuilt.CreatePageIndex();
  Store.CommitSessionPages(-2);
  Store.PageCount = foreign + 1;
  const Int32 skipped = Model.rbegin()->first.PageNo;
  rebuilt.IsPageInUse = [&](Int32 pageNo) { return pageNo != skipped; };
  rebuilt.RebuildPageIndex(0);
  Store.CommitSessionPages(0);
  Int64 expected = 0;
  for (const auto& entry : Model)
    if (entry.first.PageNo != skipped) ++expected;
  EXPECT_EQ(rebuilt.RecordCount, expected);
  EXPECT_NO_THROW(rebuilt.CheckRecordCount(0));
}

TEST_F(CrvDiskRecordManagerTest, StateAndIndexRootRoundTrip) {
  for (Int32 i = 0; i < 5; ++i) Insert(i);
  Byte header[16] = {};
  Int32 position = 4;
  Records.SaveState(header, 16, position);
  EXPECT_EQ(position, 12);
  EXPECT_EQ(header[8], 5);  // record count after the change counter
  TCrvDiskRecordManager loaded(&Store, kTable, nullptr);
  position = 4;
  loaded.LoadState(header, 16, position);
  EXPECT_EQ(loaded.RecordCount, 5);
  EXPECT_EQ(loaded.ChangeCounter, 5);
  // Sign-extended count; a state that does not fit the header is refused.
  header[8] = header[9] = header[10] = header[11] = 0xFF;
  position = 4;
  loaded.LoadState(header, 16, position);
  EXPECT_EQ(loaded.RecordCount, -1);
  position = 9;
  EXPECT_EQ(Raised([&] { loaded.LoadState(header, 16, position); }).NativeError, 20151);
  position = -1;
  EXPECT_EQ(Raised([&] { loaded.SaveState(header, 16, position); }).NativeError, 20151);

  fw::TMemoryStream stream;
  Records.SaveToStream(stream);
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.PageIndex().GetRootPage(), Records.PageIndex().GetRootPage());
  EXPECT_EQ(Raised([&] { loaded.LoadFromStream(stream); }).NativeError, 20190);
}

TEST_F(CrvDiskRecordManagerTest, FieldManagerConvertsBetweenLayouts) {
  TCrvBaseFieldManager fields(nullptr);
  for (auto type : {adtInteger, adtBlob}) {
    TCrvFieldDef* d = fields.FieldDefs->Add();
    d->Name = type == adtInteger ? "A" : "B";
    d->SetDataType(type, 0);
  }
  fields.CalculateMemoryOffsets();
  const Int32 memorySize = fields.FieldDefs->GetMemoryRecordSize();
  const Int32 diskSize = fields.FieldDefs->GetDiskRecordSize();
  ASSERT_EQ(memorySize - diskSize, 4);  // the BLOB field's cache handle is not stored
  TCrvDiskRecordManager records(&Store, kTable + 2, &fields);
  records.SetRecordLayout(memorySize, diskSize, 2);
  records.CreatePageIndex();
  Store.CommitSessionPages(-2);
  Record memory(static_cast<std::size_t>(memorySize), 0x5A), back(static_cast<std::size_t>(memorySize), 0xA5);
  TCrvRecordID id;
  ASSERT_TRUE(records.InsertRecord(0, memory.data(), id));
  ASSERT_EQ(ReadRecord(records, 0, grmCurrent, id, back.data()).Result, grrOK);
  std::fill(memory.end() - 4, memory.end(), Byte{0});
  EXPECT_EQ(back, memory);
  Store.CommitSessionPages(0);
}

// One store reads one stored record under field lists that change between the reads (the
// same list reordered in place, a new list, fields added): each read gives what the field
// manager's conversion of the stored bytes gives under the list as it is then, never what an
// earlier list gave.
TEST_F(CrvDiskRecordManagerTest, ReadsFollowTheFieldListAsItChanges) {
  struct Step {
    const char* name;
    std::function<void(TCrvBaseFieldManager&)> change;
  };
  auto define = [](TCrvFieldDefs& defs, std::initializer_list<std::pair<TCrvAdvancedFieldType, Int32>> types) {
    defs.Clear();
    char name = 'A';
    for (const auto& [type, size] : types) {
      TCrvFieldDef* d = defs.Add();
      const char oneLetter[2] = {name++, 0};
      d->Name = oneLetter;
      d->SetDataType(type, size);
    }
    defs.CalculateMemoryOffsets();
  };
  TCrvBaseFieldManager fields(nullptr);
  // Every layout below stores the same number of bytes (bitmap 1, 6 + 4 + 8 + 4).
  define(*fields.FieldDefs, {{adtBlob, 0}, {adtInteger, 0}, {adtLargeInt, 0}, {adtBlob, 0}});
  const std::vector<Step> steps = {
      {"as made", [](TCrvBaseFieldManager&) {}},
      {"a BLOB moved to the end in place",
       [](TCrvBaseFieldManager& f) {
         f.FieldDefs->Move(0, 3);
         f.FieldDefs->CalculateMemoryOffsets();
       }},
      {"a new list, BLOBs first",
       [&](TCrvBaseFieldManager& f) {
         f.FieldDefs = std::make_unique<TCrvFieldDefs>();
         define(*f.FieldDefs, {{adtBlob, 0}, {adtBlob, 0}, {adtLargeInt, 0}, {adtInteger, 0}});
       }},
      {"the same list made again, a number first",
       [&](TCrvBaseFieldManager& f) {
         define(*f.FieldDefs, {{adtLargeInt, 0}, {adtBlob, 0}, {adtInteger, 0}, {adtBlob, 0}});
       }},
      {"texts between the BLOBs",
       [&](TCrvBaseFieldManager& f) {
         define(*f.FieldDefs, {{adtBlob, 0}, {adtString, 3}, {adtBlob, 0}, {adtString, 6}, {adtByte, 0}});
       }},
  };
  const Int32 diskSize = fields.FieldDefs->GetDiskRecordSize();
  const Int32 memorySize = 40;  // room for every layout's memory record
  TCrvDiskRecordManager records(&Store, kTable + 3, &fields);
  records.SetRecordLayout(memorySize, diskSize, 4);
  records.CreatePageIndex();
  Store.CommitSessionPages(-2);
  Record memory(static_cast<std::size_t>(memorySize));
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<Byte>(0x30 + i);
  TCrvRecordID id;
  ASSERT_TRUE(records.InsertRecord(0, memory.data(), id));
  Record stored(static_cast<std::size_t>(diskSize));
  fields.MemoryRecordToDiskRecord(memory.data(), stored.data());
  std::set<Record> seen;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(fields);
    ASSERT_EQ(fields.FieldDefs->GetDiskRecordSize(), diskSize);
    Record expected(static_cast<std::size_t>(memorySize), 0xEE);
    fields.DiskRecordToMemoryRecord(stored.data(), expected.data(), memorySize);
    for (int pass = 0; pass < 2; ++pass) {  // read again under the same list
      Record back(static_cast<std::size_t>(memorySize), 0xA5);
      ASSERT_EQ(ReadRecord(records, 0, grmCurrent, id, back.data()).Result, grrOK);
      EXPECT_EQ(back, expected);
    }
    seen.insert(expected);
  }
  EXPECT_EQ(seen.size(), steps.size());  // every list reads the record otherwise
  Store.CommitSessionPages(0);
}

// Damaged record pages: bitmaps, types and owners changed at random in the cached pages.
// Walks end, counts stay within the slots, and failures are the engine's errors.
TEST_F(CrvDiskRecordManagerTest, DamagedPagesNeverOverrunOrHang) {
  for (Int32 i = 0; i < 200; ++i) Insert(i);
  Store.CommitSessionPages(0);
  std::vector<Int32> pages;
  for (const auto& entry : Model)
    if (pages.empty() || pages.back() != entry.first.PageNo) pages.push_back(entry.first.PageNo);
  std::vector<Record> saved;
  for (Int32 p : pages) saved.push_back(Store.Stored.at(p));
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    for (std::size_t k = 0; k < pages.size(); ++k) {
      TCrvPage* page = Store.GetPage(0, pages[k], false, kCrvPageTypeAny);
      Byte* buffer = page->Buffer;
      std::copy(saved[k].begin(), saved[k].end(), buffer);
      for (int m = 0; m < 4; ++m) {
        const unsigned where = random() % 3;
        const std::size_t at = where == 0   ? kCrvPageHeaderSize + random() % 3  // the bitmap
                               : where == 1 ? random() % kCrvPageHeaderSize      // the header
                                            : random() % Store.PageSize;
        buffer[at] = static_cast<Byte>(random());
      }
      Store.ReleasePage(page);
    }
    try {
      const auto walked = Walk(true);
      EXPECT_LE(walked.size(), pages.size() * 23);
      Record buffer(kSize);
      for (const auto& [id, record] : Model) Nav(grmCurrent, id, buffer.data());
      TCrvRecordID id;
      Records.InsertRecord(0, MakeRecord(1).data(), id);
    } catch (const ECrvException&) {
    }
    Store.RollbackSessionPages(0);
  }
}

}  // namespace
}  // namespace crv::testing
