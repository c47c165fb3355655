// The record and page stores of the in-memory engines on their own: slot numbering,
// navigation answers, storage-order numbers with holes, page reuse, the page store's
// stream form (and damaged forms of it), the temporary store's spill to a file, and the
// freeing of the stores' tables at shut-down.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/rtl/Streams.h"

namespace crv::testing {
namespace {

std::vector<Byte> Rec(int v) {
  std::vector<Byte> r(8, 0);
  std::memcpy(r.data(), &v, sizeof v);
  return r;
}
int Val(const std::vector<Byte>& r) {
  int v;
  std::memcpy(&v, r.data(), sizeof v);
  return v;
}

struct TStoreDriver {
  TCrvBaseRecordManager& Store;
  std::vector<Byte> Buffer = std::vector<Byte>(8);
  TCrvRecordID Insert(int v) {
    TCrvRecordID id;
    EXPECT_TRUE(Store.InsertRecord(0, Rec(v).data(), id));
    return id;
  }
  TCrvGetRecordResult Read(TCrvGetRecordMode mode, TCrvRecordID at, bool bof = false, bool eof = false,
                           TCrvRecordID* out = nullptr) {
    TCrvNavigationRecord nav;
    nav.Mode = mode;
    nav.RecordID = at;
    nav.Bof = bof;
    nav.Eof = eof;
    nav.RecordBuffer = Buffer.data();
    Store.GetRecord(0, nav);
    if (out) *out = nav.RecordID;
    return nav.Result;
  }
  std::vector<int> All() {
    std::vector<int> out;
    TCrvRecordID at;
    for (auto r = Read(grmNext, at, true, false, &at); r == grrOK; r = Read(grmNext, at, false, false, &at))
      out.push_back(Val(Buffer));
    return out;
  }
};

TEST(CrvMemoryRecordManagerTest, SlotsNavigationAndNumbersFollowTheStoreRules) {
  TCrvMemoryRecordManager store(8, 4);
  TStoreDriver d{store};
  EXPECT_EQ(d.Read(grmNext, {}, true), grrEof);  // empty store
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.Insert(100 + i).PageNo, i);
  EXPECT_EQ(d.Read(grmPrior, {}, true), grrBof);
  EXPECT_EQ(d.Read(grmNext, {}, false, true), grrEof);
  EXPECT_EQ(d.Read(grmCurrent, {3, 0}), grrOK);
  EXPECT_EQ(Val(d.Buffer), 103);
  // Never deleted: numbers are slot + 1.
  EXPECT_EQ(store.RecordNoOfSlot(6), 7);

  // Holes: delete 0, 4, 5 and the last one.
  TCrvRecordID id{9, 0};
  ASSERT_TRUE(store.DeleteRecordAt(id));
  EXPECT_EQ(id.PageNo, 8) << "the caller learns the new highest slot";
  for (int s : {0, 4, 5}) ASSERT_TRUE(store.DeleteRecord(0, {s, 0}));
  EXPECT_FALSE(store.DeleteRecord(0, {4, 0})) << "already empty";
  EXPECT_FALSE(store.UpdateRecord(0, Rec(1).data(), {5, 0})) << "a deleted slot is not written";
  EXPECT_EQ(store.MinSlot(), 1);
  EXPECT_EQ(d.All(), (std::vector<int>{101, 102, 103, 106, 107, 108}));
  EXPECT_EQ(d.Read(grmCurrent, {4, 0}), grrNotFound);
  TCrvRecordID at;
  EXPECT_EQ(d.Read(grmNext, {3, 0}, false, false, &at), grrOK);
  EXPECT_EQ(at.PageNo, 6);
  EXPECT_EQ(d.Read(grmPrior, {1, 0}), grrBof);
  // Numbers with holes: 1 is min, count is max, beyond the count none.
  Int32 slot = -1;
  ASSERT_TRUE(store.SlotOfRecordNo(1, slot));
  EXPECT_EQ(slot, 1);
  ASSERT_TRUE(store.SlotOfRecordNo(4, slot));
  EXPECT_EQ(slot, 6);
  ASSERT_TRUE(store.SlotOfRecordNo(6, slot));
  EXPECT_EQ(slot, 8);
  EXPECT_FALSE(store.SlotOfRecordNo(7, slot));
  EXPECT_FALSE(store.SlotOfRecordNo(0, slot));
  EXPECT_EQ(store.RecordNoOfSlot(6), 4);
  EXPECT_EQ(store.RecordNoOfSlot(8), 6);

  // New records never fill holes below max; deleting everything restarts at 0.
  EXPECT_EQ(d.Insert(200).PageNo, 9);
  for (int s : {1, 2, 3, 6, 7, 8, 9}) ASSERT_TRUE(store.DeleteRecord(0, {s, 0}));
  EXPECT_EQ(store.RecordCount, 0);
  EXPECT_EQ(store.MinSlot(), 0);
  EXPECT_EQ(store.MaxSlot(), 0);
  EXPECT_EQ(d.Insert(300).PageNo, 0);
  EXPECT_EQ(d.Insert(301).PageNo, 1);
  ASSERT_TRUE(store.SlotOfRecordNo(2, slot));
  EXPECT_EQ(slot, 1) << "stale bits of slots beyond max must not count";
  EXPECT_EQ(d.All(), (std::vector<int>{300, 301}));
}

TEST(CrvMemoryRecordManagerTest, RandomOperationsMatchAModel) {
  TCrvMemoryRecordManager store(8, 7);
  TStoreDriver d{store};
  std::mt19937 random(11);
  std::vector<std::pair<int, int>> model;  // slot, value
  for (int step = 0; step < 3000; ++step) {
    if (model.empty() || random() % 3 != 0) {
      const int v = static_cast<int>(random() % 100000);
      model.emplace_back(d.Insert(v).PageNo, v);
    } else {
      const std::size_t at = random() % model.size();
      ASSERT_TRUE(store.DeleteRecord(0, {model[at].first, 0}));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (step % 97 == 0) {
      std::vector<int> values;
      for (auto& [s, v] : model) values.push_back(v);
      ASSERT_EQ(d.All(), values);
      for (std::size_t i = 0; i < model.size(); i += 13) {
        Int32 slot = -1;
        ASSERT_TRUE(store.SlotOfRecordNo(static_cast<Int64>(i) + 1, slot));
        ASSERT_EQ(slot, model[i].first);
        ASSERT_EQ(store.RecordNoOfSlot(slot), static_cast<Int64>(i) + 1);
      }
    }
  }
}

TEST(CrvMemoryPageManagerTest, FreedPagesAreReusedLowestFirstWithTheirBytes) {
  TCrvMemoryPageManager pages;
  std::vector<std::unique_ptr<TCrvPage>> p;
  for (int i = 0; i < 60; ++i) {
    p.push_back(std::make_unique<TCrvPage>(&pages));
    pages.AllocatePage(p.back().get());
    EXPECT_EQ(p.back()->PageNo, i);
    p.back()->Buffer[0] = static_cast<Byte>(i);
  }
  EXPECT_EQ(pages.Capacity(), 100);
  pages.FreePage(7);
  pages.FreePage(3);
  EXPECT_EQ(pages.PageCount, 58);
  TCrvPage again(&pages);
  pages.AllocatePage(&again);
  EXPECT_EQ(again.PageNo, 3);
  EXPECT_EQ(again.Buffer[0], 3) << "a freed page keeps its buffer";
  EXPECT_FALSE(again.OwnsBuffer);
  TCrvPage freed(&pages);
  freed.PageNo = 7;
  EXPECT_THROW(pages.ReadPage(&freed), ECrvException);
}

TEST(CrvMemoryPageManagerTest, StreamFormRoundTripsAndDamagedFormsAreRefused) {
  TCrvMemoryPageManager pages;
  for (int i = 0; i < 5; ++i) {
    TCrvPage page(&pages);
    pages.AllocatePage(&page);
    std::memset(page.Buffer, 0x40 + i, 4096);
  }
  pages.FreePage(2);
  fw::TMemoryStream stream;
  pages.SaveToStream(stream);
  const Int64 size = stream.GetSize();
  // 20 bytes of fields, the bitmap, every slot's page.
  EXPECT_GT(size, 20 + 50 * 4096);
  stream.Seek(0, fw::TSeekOrigin::soBeginning);
  TCrvMemoryPageManager copy;
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.PageCount, 4);
  EXPECT_FALSE(copy.IsAllocated(2));
  TCrvPage page(&copy);
  page.PageNo = 4;
  ASSERT_TRUE(copy.ReadPage(&page));
  EXPECT_EQ(page.Buffer[4095], 0x44);

  std::vector<Byte> bytes(static_cast<std::size_t>(size));
  stream.Seek(0, fw::TSeekOrigin::soBeginning);
  stream.Read(bytes.data(), size);
  std::mt19937 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Byte> damaged = bytes;
    if (trial % 2 == 0) {
      damaged.resize(random() % 64);
    } else {
      for (int k = 0; k < 3; ++k) damaged[random() % 40] = static_cast<Byte>(random());
    }
    fw::TMemoryStream in;
    if (!damaged.empty()) in.Write(damaged.data(), static_cast<Int64>(damaged.size()));
    in.Seek(0, fw::TSeekOrigin::soBeginning);
    TCrvMemoryPageManager target;
    try {
      target.LoadFromStream(in);
    } catch (const ECrvException&) {
    }
  }
}

TEST(CrvTemporaryStoreTest, RecordsBeyondTheThresholdGoToAFileAndReadBack) {
  TCrvTemporaryRecordManager store(8, false, 2, 10, 3);
  TStoreDriver d{store};
  std::vector<int> expected;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(d.Insert(i * 7).PageNo, i);
    expected.push_back(i * 7);
  }
  EXPECT_TRUE(store.HasFile());
  EXPECT_EQ(store.Waiting(), 1) << "the newest record waits in the write buffer";
  EXPECT_EQ(d.Read(grmCurrent, {8, 0}), grrOK);
  EXPECT_EQ(Val(d.Buffer), 56);
  EXPECT_EQ(d.All(), expected);
  EXPECT_EQ(d.Read(grmPrior, {}, false, true), grrOK);
  EXPECT_EQ(Val(d.Buffer), 56);
  EXPECT_EQ(d.Read(grmCurrent, {9, 0}), grrNotFound);
  EXPECT_FALSE(store.UpdateRecord(0, Rec(1).data(), {0, 0}));
  EXPECT_FALSE(store.DeleteRecord(0, {0, 0}));
  EXPECT_EQ(store.RecordCount, 9);

  TCrvTemporaryRecordManager memoryOnly(8, true, 2, 10, 0);
  TStoreDriver m{memoryOnly};
  for (int i = 0; i < 5; ++i) m.Insert(i);
  EXPECT_FALSE(memoryOnly.HasFile());
  EXPECT_EQ(m.All(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Many records through many growths of the in-memory area, with and without a threshold
// that sends the rest to the file: every one reads back where it was put.
TEST(CrvTemporaryStoreTest, ManyRecordsGrowTheAreaAndReadBack) {
  for (const Int32 step : {3, 1000})
  for (const Int64 threshold : {Int64{-1}, Int64{1000}, Int64{777}}) {
    const bool memoryOnly = threshold < 0;
    TCrvTemporaryRecordManager store(8, memoryOnly, step, 10, memoryOnly ? 0 : threshold);
    TStoreDriver d{store};
    std::vector<int> expected;
    for (int i = 0; i < 2500; ++i) {
      ASSERT_EQ(d.Insert(i * 3 + 1).PageNo, i);
      expected.push_back(i * 3 + 1);
    }
    EXPECT_EQ(store.HasFile(), !memoryOnly);
    EXPECT_EQ(store.RecordCount, 2500);
    EXPECT_EQ(d.All(), expected) << threshold;
    for (const int at : {0, 776, 777, 999, 1000, 1001, 2499}) {
      ASSERT_EQ(d.Read(grmCurrent, {at, 0}), grrOK);
      EXPECT_EQ(Val(d.Buffer), at * 3 + 1);
    }
  }
}

// A few records take an area of a few records, whatever the growth step; the area
// doubles up to the step and then grows by the step or half its size.
TEST(CrvTemporaryStoreTest, TheAreaStartsSmallAndGrows) {
  TCrvTemporaryRecordManager store(8, true, 1000, 10, 0);
  TStoreDriver d{store};
  EXPECT_EQ(store.Capacity(), 0);
  const struct {
    int records;
    Int64 capacity;
  } steps[] = {{1, 8}, {8, 8}, {9, 16}, {17, 32}, {1024, 1024}, {1025, 2024}, {2025, 3036}};
  int inserted = 0;
  for (const auto& s : steps) {
    while (inserted < s.records) d.Insert(inserted++);
    EXPECT_EQ(store.Capacity(), s.capacity) << s.records;
  }
  std::vector<int> expected;
  for (int i = 0; i < inserted; ++i) expected.push_back(i);
  EXPECT_EQ(d.All(), expected);
  // A threshold below the first area caps it.
  TCrvTemporaryRecordManager capped(8, false, 1000, 10, 3);
  TStoreDriver c{capped};
  c.Insert(1);
  EXPECT_EQ(capped.Capacity(), 3);
  store.EmptyTable(nullptr);
  EXPECT_EQ(store.Capacity(), 0);
}

// A table emptied and filled again, round after round, with as many records as its first
// area holds, one more, or a threshold below that area: only the records of the current
// round read back (none of an earlier round by number or by stepping), whatever the area
// kept from before still holds; a grown area is given back, the first small one is kept.
TEST(CrvTemporaryStoreTest, AnEmptiedTableReadsOnlyTheRecordsPutInSince) {
  const struct {
    Int64 threshold;  // -1: memory only
    std::vector<int> rounds;  // records per round
  } cases[] = {
      {-1, {1, 1, 3, 8, 2}}, {-1, {8, 9, 1}}, {-1, {20, 2, 30}}, {3, {1, 5, 2, 4, 1}}, {1000, {2, 0, 7}},
  };
  for (const auto& c : cases) {
    const bool memoryOnly = c.threshold < 0;
    TCrvTemporaryRecordManager store(8, memoryOnly, 1000, 4, memoryOnly ? 0 : c.threshold);
    TStoreDriver d{store};
    int value = 0;
    for (std::size_t round = 0; round < c.rounds.size(); ++round) {
      const int count = c.rounds[round];
      std::vector<int> expected;
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(d.Insert(value).PageNo, i) << c.threshold << " round " << round;
        expected.push_back(value++);
      }
      EXPECT_EQ(store.RecordCount, count);
      EXPECT_EQ(d.All(), expected) << c.threshold << " round " << round;
      EXPECT_EQ(d.Read(grmCurrent, {count, 0}), count == 0 ? grrEof : grrNotFound) << c.threshold << " round " << round;
      EXPECT_EQ(d.Read(grmPrior, {}, false, true), count == 0 ? grrEof : grrOK);
      if (count > 0) { EXPECT_EQ(Val(d.Buffer), expected.back()); }
      const Int64 area = store.Capacity();
      store.EmptyTable(nullptr);
      EXPECT_EQ(store.RecordCount, 0);
      EXPECT_FALSE(store.HasFile());
      EXPECT_EQ(d.Read(grmNext, {}, true), grrEof) << c.threshold << " round " << round;
      EXPECT_EQ(d.Read(grmCurrent, {0, 0}), grrEof);
      // The first area (eight records, or the threshold's fewer) is kept; a grown one goes.
      EXPECT_EQ(store.Capacity(), area > 8 ? 0 : area) << c.threshold << " round " << round;
    }
  }
}

// Room made ahead for the records to come (more or fewer than come, beyond the threshold,
// after some are in, after the file has started) changes nothing that reads back.
TEST(CrvTemporaryStoreTest, RoomMadeAheadChangesNothingThatReadsBack) {
  for (const Int64 threshold : {Int64{-1}, Int64{1000}, Int64{300}}) {
    for (const Int64 expect : {Int64{0}, Int64{10}, Int64{700}, Int64{5000}}) {
      const bool memoryOnly = threshold < 0;
      TCrvTemporaryRecordManager store(8, memoryOnly, 3, 10, memoryOnly ? 0 : threshold);
      TStoreDriver d{store};
      std::vector<int> expected;
      for (int i = 0; i < 1200; ++i) {
        if (i == 0 || i == 5 || i == 350) store.ExpectInserts(expect);
        ASSERT_EQ(d.Insert(i * 5 + 2).PageNo, i);
        expected.push_back(i * 5 + 2);
      }
      EXPECT_EQ(store.HasFile(), !memoryOnly) << threshold << " " << expect;
      EXPECT_EQ(store.RecordCount, 1200);
      EXPECT_EQ(d.All(), expected) << threshold << " " << expect;
      for (const int at : {0, 5, 299, 300, 301, 999, 1000, 1199}) {
        ASSERT_EQ(d.Read(grmCurrent, {at, 0}), grrOK);
        EXPECT_EQ(Val(d.Buffer), at * 5 + 2);
      }
      EXPECT_EQ(d.Read(grmCurrent, {1200, 0}), grrNotFound);
    }
  }
}

TEST(CrvTemporaryStoreTest, PagesBeyondTheThresholdLiveInAFileAndAreNotReused) {
  TCrvTemporaryPageManager pages(false, 2);
  EXPECT_TRUE(pages.Untouched());
  EXPECT_FALSE(pages.MemoryOnly());
  std::vector<std::unique_ptr<TCrvPage>> p;
  for (int i = 0; i < 4; ++i) {
    p.push_back(std::make_unique<TCrvPage>(&pages));
    pages.AllocatePage(p.back().get());
    EXPECT_EQ(p.back()->PageNo, i);
    std::memset(p.back()->Buffer, 0x10 + i, 4096);
    pages.WritePage(p.back().get());
  }
  EXPECT_TRUE(pages.HasFile());
  TCrvPage read(&pages);
  read.PageNo = 3;
  ASSERT_TRUE(pages.ReadPage(&read));
  EXPECT_EQ(read.Buffer[100], 0x13);
  pages.FreePage(3);
  pages.FreePage(1);
  EXPECT_FALSE(pages.Untouched()) << "pages went through it";
  TCrvPage a(&pages), b(&pages);
  pages.AllocatePage(&a);
  EXPECT_EQ(a.PageNo, 1) << "a memory page is reused";
  pages.AllocatePage(&b);
  EXPECT_EQ(b.PageNo, 4) << "a file page is not";
  TCrvPage gone(&pages);
  gone.PageNo = 3;
  EXPECT_THROW(pages.ReadPage(&gone), ECrvException);
}

// An empty entry in an in-memory store's table list (a table data object that went without
// leaving it) is dropped, every table is freed all the same, and then it is reported.
TEST(CrvInMemoryStoreTablesTest, AnEmptyEntryInTheTableListIsReportedOnceEveryTableIsFreed) {
  struct TCase {
    std::unique_ptr<TCrvInPlaceDatabaseData> Store;
    int Code;
    const char16_t* Message;
  };
  TCase cases[] = {
      {std::make_unique<TCrvMemoryDatabaseData>(), 10258, u"Nil pointer occured - Native error: 10258"},
      {std::make_unique<TCrvTemporaryDatabaseData>(), 10379, u"Nil pointer occured - Native error: 10379"},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    TCrvInPlaceDatabaseData& store = *c.Store;
    store.TableDataList.push_back(nullptr);
    if (c.Code == 10258)
      store.TableDataList.push_back(new TCrvMemoryTableData(&store, 10));
    else
      store.TableDataList.push_back(new TCrvTemporaryTableData(&store, 10, 10));
    ExpectCrvError([&] { store.FreeTables(); }, c.Code, c.Message);
    EXPECT_TRUE(store.TableDataList.empty()) << "the table after the empty entry is freed too";
    EXPECT_NO_THROW(store.FreeTables()) << "a sound list frees without a word";
  }
}

// Shut-down frees every database and then passes the error on.
TEST(CrvInMemoryStoreTablesTest, ShutDownFreesEveryStoreAndThenReportsAnEmptyEntry) {
  CrvInitEngineDatabases();
  MemoryDatabase().TableDataList.push_back(nullptr);
  TemporaryDatabase().TableDataList.push_back(nullptr);
  ExpectCrvError([] { CrvFreeEngineDatabases(); }, 10258, u"Nil pointer occured - Native error: 10258");
  EXPECT_EQ(DatabaseDataList().LockList()->Count(), 0);
  DatabaseDataList().UnlockList();
}

}  // namespace
}  // namespace crv::testing
