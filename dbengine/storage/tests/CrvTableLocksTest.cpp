#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvTableLocks.h"
#include "dbengine/storage/tests/CrvTestDiskFile.h"

namespace crv::testing::table_locks {
namespace {

// The compatibility table of the lock kinds, as the file format's documentation gives it
// (held by another session, row; requested, column).
constexpr int kTable[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

TEST(CrvTableLockKinds, CompatibilityAndCover) {
  for (Byte h = 0; h < 7; ++h)
    for (Byte r = 0; r < 7; ++r) EXPECT_EQ(TableLockCompatible(h, r), kTable[h][r] == 1) << int(h) << "/" << int(r);
  EXPECT_FALSE(TableLockCompatible(7, 0));
  // The exclusive lock covers every kind and is covered by none but itself.
  for (Byte k = 0; k < 7; ++k) {
    EXPECT_TRUE(TableLockCovers(kCrvLockExclusive, k));
    EXPECT_EQ(TableLockCovers(k, kCrvLockExclusive), k == kCrvLockExclusive);
  }
  struct Case {
    Byte a, b;
    bool covers;
  };
  const Case cases[] = {
      {kCrvLockRead, kCrvLockOpen, true},          {kCrvLockOpen, kCrvLockRead, false},
      {kCrvLockWrite, kCrvLockRead, true},         {kCrvLockTransactionEdit, kCrvLockEdit, true},
      {kCrvLockEdit, kCrvLockTransactionEdit, false}, {kCrvLockRecord, kCrvLockOpen, true},
      {kCrvLockOpen, kCrvLockRecord, true},        {kCrvLockWrite, kCrvLockTransactionEdit, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TableLockCovers(c.a, c.b), c.covers) << int(c.a) << " covers " << int(c.b);
}

TEST(CrvTableLockList, CountsReferencesAndKnowsWhatIsCovered) {
  TCrvTableLockList list;
  list.AddRef(kCrvLockOpen, 7, 0, true);
  list.AddRef(kCrvLockOpen, 7, 1, false);  // a second reference keeps the first flags
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).RefCount, 2);
  EXPECT_TRUE(list.HasWithFlag(kCrvLockOpen, 7, 0));
  EXPECT_FALSE(list.Has(kCrvLockOpen, 8));
  EXPECT_FALSE(list.IsCoveredByOther(kCrvLockOpen, 7));  // its own entry does not count

  list.AddRef(kCrvLockWrite, 7, 0, true);
  EXPECT_TRUE(list.IsCoveredByOther(kCrvLockRead, 7));
  EXPECT_FALSE(list.IsCoveredByOther(kCrvLockRead, 8));
  list.AddRef(kCrvLockRead, 7, 1, false);
  EXPECT_TRUE(list.NeedsOwnByte(list.Find(kCrvLockRead, 7), kCrvLockWrite));
  EXPECT_FALSE(list.NeedsOwnByte(list.Find(kCrvLockOpen, 7), kCrvLockWrite));  // has its byte

  bool inFile = true;
  list.RemoveRef(kCrvLockOpen, 7, false, inFile);
  EXPECT_FALSE(inFile);  // one reference is left
  list.RemoveRef(kCrvLockOpen, 7, false, inFile);
  EXPECT_TRUE(inFile);
  list.AddRef(kCrvLockWrite, 7, 0, true);
  list.RemoveRef(kCrvLockWrite, 7, true, inFile);  // forced: both references go
  EXPECT_FALSE(list.Has(kCrvLockWrite, 7));
  ExpectCrvError([&] { list.RemoveRef(kCrvLockWrite, 7, false, inFile); }, 20202,
                 u"Cannot remove table lock. Lock not found - Native error: 20202");
  ExpectCrvError([&] { list.CheckEmpty(); }, 20201, u"Some table locks still exist - Native error: 20201");
  list.RemoveRef(kCrvLockRead, 7, false, inFile);
  list.CheckEmpty();
}

// Two processes on one file (each its own page manager, handle and lock manager), 4 slots:
// process A runs session 0, process B session 1.
struct CrvTableLocks : ::testing::Test {
  static constexpr Int32 kSlots = 4;
  TTestDiskFile disk{kSlots};
  TFailingLockFile* layerA = nullptr;
  std::unique_ptr<TCrvDiskPageManager> a = disk.Open(true, &layerA);
  std::unique_ptr<TCrvDiskPageManager> b = disk.Open();
  TCrvDatabaseTableLockManager locksA{kSlots, a.get()}, locksB{kSlots, b.get()};
  Int32 table1 = -1, table2 = -1;
  std::unique_ptr<TCrvTableLocksFile> fileA1, fileB1, fileA2, fileB2;

  void SetUp() override {
    TCrvTableLocksFile creator(a.get());
    table1 = creator.CreateFile(kSlots);
    creator.CloseFile();
    table2 = creator.CreateFile(kSlots);
    a->CommitSessionPages(-2);
    fileA1 = Opened(*a, table1);
    fileB1 = Opened(*b, table1);
    fileA2 = Opened(*a, table2);
    fileB2 = Opened(*b, table2);
    for (auto* m : {&locksA, &locksB}) {
      m->CommitLockDelay = 2;
      m->CommitLockTries = 2;
    }
  }
  static std::unique_ptr<TCrvTableLocksFile> Opened(TCrvDiskPageManager& m, Int32 table) {
    auto f = std::make_unique<TCrvTableLocksFile>(&m);
    f->OpenFile(table);
    return f;
  }
  bool LockA(Byte kind, Byte flag = 0, TCrvTableLocksFile* f = nullptr) {
    return locksA.LockTable(0, kind, flag, false, 2, 2, f ? *f : *fileA1);
  }
  bool LockB(Byte kind, Byte flag = 0, TCrvTableLocksFile* f = nullptr) {
    return locksB.LockTable(1, kind, flag, false, 2, 2, f ? *f : *fileB1);
  }
  bool UnlockA(Byte kind, TCrvTableLocksFile* f = nullptr) {
    return locksA.UnlockTable(0, kind, false, false, f ? *f : *fileA1);
  }
  bool UnlockB(Byte kind, TCrvTableLocksFile* f = nullptr) {
    return locksB.UnlockTable(1, kind, false, false, f ? *f : *fileB1);
  }
  void TearDown() override {
    locksA.CheckNoLocks();
    locksB.CheckNoLocks();
  }
};

TEST_F(CrvTableLocks, KindsHeldInOneProcessBlockTheOtherByTheTable) {
  EXPECT_EQ(fileB1->GetSessionCount(), kSlots);
  for (Byte held = 0; held < 7; ++held)
    for (Byte requested = 0; requested < 7; ++requested) {
      SCOPED_TRACE(::testing::Message() << int(held) << " held, " << int(requested) << " requested");
      ASSERT_TRUE(LockA(held));
      const bool got = LockB(requested);
      EXPECT_EQ(got, kTable[held][requested] == 1);
      if (got) {
        EXPECT_TRUE(UnlockB(requested));
      }
      EXPECT_TRUE(UnlockA(held));
    }
  // A transaction edit asked with the flag set passes another session's edit.
  ASSERT_TRUE(LockA(kCrvLockEdit));
  EXPECT_FALSE(LockB(kCrvLockTransactionEdit, 0));
  EXPECT_TRUE(LockB(kCrvLockTransactionEdit, 1));
  EXPECT_TRUE(UnlockB(kCrvLockTransactionEdit));
  EXPECT_TRUE(UnlockA(kCrvLockEdit));
}

TEST_F(CrvTableLocks, RepeatedRequestsCountWithoutBytes) {
  ASSERT_TRUE(LockA(kCrvLockOpen));
  ASSERT_TRUE(LockA(kCrvLockOpen));
  EXPECT_EQ(locksA.Locks(0).Items(0).RefCount, 2);
  EXPECT_TRUE(UnlockA(kCrvLockOpen));
  EXPECT_FALSE(LockB(kCrvLockExclusive));  // the byte is still held
  EXPECT_TRUE(UnlockA(kCrvLockOpen));
  EXPECT_TRUE(LockB(kCrvLockExclusive));
  EXPECT_TRUE(UnlockB(kCrvLockExclusive));

  ASSERT_TRUE(LockA(kCrvLockEdit));
  EXPECT_FALSE(LockA(kCrvLockEdit));  // a second edit lock of one session is refused
  EXPECT_TRUE(UnlockA(kCrvLockEdit));
  EXPECT_TRUE(locksA.UnlockTable(0, kCrvLockEdit, false, true, *fileA1));  // missing, ignored
  EXPECT_EQ(Raised([&] { UnlockA(kCrvLockEdit); }).NativeError, 20202);

  TCrvDatabaseTableLockManager ten(10, a.get());
  ExpectCrvError([&] { ten.LockTable(10, kCrvLockRead, 0, false, 1, 1, *fileA1); }, 20200,
                 u"Cannot set table lock. Try to repair database or to increase number of allowed connections - Native "
                 u"error: 20200");
}

TEST_F(CrvTableLocks, ExclusiveCoversAndHandsItsRoleOverWhenReleased) {
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  EXPECT_FALSE(LockB(kCrvLockOpen));
  ASSERT_TRUE(LockA(kCrvLockRead));   // covered: no byte
  ASSERT_TRUE(LockA(kCrvLockWrite));  // covered: no byte
  EXPECT_FALSE(locksA.Locks(0).Items(1).InFile);
  EXPECT_TRUE(UnlockA(kCrvLockExclusive));
  // Read and write got bytes of their own before the exclusive lock went.
  EXPECT_TRUE(locksA.Locks(0).Items(0).InFile);
  EXPECT_TRUE(LockB(kCrvLockOpen));
  EXPECT_FALSE(LockB(kCrvLockRead));   // blocked by the write lock
  EXPECT_FALSE(LockB(kCrvLockWrite));  // blocked by both
  EXPECT_TRUE(UnlockA(kCrvLockWrite));
  EXPECT_TRUE(LockB(kCrvLockRead));
  EXPECT_FALSE(LockB(kCrvLockWrite));  // still the read lock
  EXPECT_TRUE(UnlockA(kCrvLockRead));
  EXPECT_TRUE(LockB(kCrvLockWrite));
  for (Byte k : {kCrvLockOpen, kCrvLockRead, kCrvLockWrite}) EXPECT_TRUE(UnlockB(k));
}

TEST_F(CrvTableLocks, CoveredLockWhoseByteCannotBeRetakenKeepsTheStrongerLock) {
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  ASSERT_TRUE(LockA(kCrvLockRead));
  // The read byte of session 0 cannot be locked now.
  const Int32 dataOffset = 10 + kCrvLockRead * kSlots + 0;
  layerA->FailLock.insert(a->GetPagePosition(table1) + 40 + dataOffset);
  EXPECT_FALSE(UnlockA(kCrvLockExclusive));
  EXPECT_TRUE(locksA.Locks(0).Has(kCrvLockExclusive, table1));
  EXPECT_FALSE(LockB(kCrvLockOpen));  // the table is still held exclusively
  layerA->FailLock.clear();
  EXPECT_TRUE(UnlockA(kCrvLockExclusive));
  EXPECT_TRUE(LockB(kCrvLockOpen));
  EXPECT_FALSE(LockB(kCrvLockWrite));  // the read lock has its byte now
  EXPECT_TRUE(UnlockB(kCrvLockOpen));
  EXPECT_TRUE(UnlockA(kCrvLockRead));
}

TEST_F(CrvTableLocks, RecordLocks) {
  const TCrvRecordID r1{5, 1}, r2{5, 2};
  ASSERT_TRUE(locksA.LockRecord(0, *fileA1, 1, 2, r1));
  EXPECT_FALSE(locksA.LockRecord(0, *fileA1, 1, 2, r2));  // one record lock per table
  EXPECT_TRUE(locksB.IsRecordLockedByOther(1, *fileB1, r1));
  EXPECT_FALSE(locksB.IsRecordLockedByOther(1, *fileB1, r2));
  EXPECT_FALSE(locksA.IsRecordLockedByOther(0, *fileA1, r1));  // its own
  EXPECT_FALSE(locksB.LockRecord(1, *fileB1, 1, 3, r1));
  ASSERT_TRUE(locksB.LockRecord(1, *fileB1, 1, 3, r2));
  EXPECT_TRUE(locksA.UnlockRecord(0, *fileA1, r1));
  EXPECT_FALSE(locksA.UnlockRecord(0, *fileA1, r1));
  EXPECT_TRUE(locksB.UnlockRecord(1, *fileB1, r2));
  EXPECT_TRUE(locksB.LockRecord(1, *fileB1, 1, 3, r1));
  EXPECT_TRUE(locksB.UnlockRecord(1, *fileB1, r1));
}

TEST_F(CrvTableLocks, RecordLockCoveredByExclusiveGetsItsRecordWhenThatGoes) {
  const TCrvRecordID r{9, 3};
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  ASSERT_TRUE(locksA.LockRecord(0, *fileA1, 1, 2, r));
  EXPECT_TRUE(UnlockA(kCrvLockExclusive));
  EXPECT_TRUE(locksB.IsRecordLockedByOther(1, *fileB1, r));
  EXPECT_FALSE(locksB.LockRecord(1, *fileB1, 1, 2, r));
  EXPECT_TRUE(locksA.UnlockRecord(0, *fileA1, r));
}

TEST_F(CrvTableLocks, CommitTakesWriteLocksOnEveryEditedTableOrNone) {
  ASSERT_TRUE(LockA(kCrvLockTransactionEdit, 0, fileA1.get()));
  ASSERT_TRUE(LockA(kCrvLockTransactionEdit, 0, fileA2.get()));
  ASSERT_TRUE(LockB(kCrvLockRead, 0, fileB2.get()));  // another process reads table 2
  EXPECT_FALSE(locksA.LockModifiedTables(0));
  EXPECT_FALSE(locksA.Locks(0).Has(kCrvLockWrite, table1));
  EXPECT_TRUE(LockB(kCrvLockRead, 0, fileB1.get()));  // table 1 got no write lock
  EXPECT_TRUE(UnlockB(kCrvLockRead, fileB1.get()));
  EXPECT_TRUE(UnlockB(kCrvLockRead, fileB2.get()));

  EXPECT_TRUE(locksA.LockModifiedTables(0));
  EXPECT_TRUE(locksA.Locks(0).Has(kCrvLockWrite, table1));
  EXPECT_FALSE(LockB(kCrvLockRead, 0, fileB2.get()));
  EXPECT_TRUE(locksA.ReleaseCommitLocks(0));
  EXPECT_EQ(locksA.Locks(0).Count(), 0);
  EXPECT_TRUE(LockB(kCrvLockWrite, 0, fileB2.get()));
  EXPECT_TRUE(UnlockB(kCrvLockWrite, fileB2.get()));
}

// Another process holds the locks file for a moment (a test-and-set of its own): a
// release waits that out instead of giving up and leaving its lock behind, which would
// keep the other process off the table until this session goes.
TEST_F(CrvTableLocks, ReleaseWaitsForAnotherProcessesHoldOfTheLocksFile) {
  const TCrvRecordID r{5, 1};
  struct Case {
    const char* name;
    std::function<bool()> take, release, othersGet;
  };
  const Case cases[] = {
      {"write lock over a covered read lock",
       [&] { return LockA(kCrvLockRead) && LockA(kCrvLockWrite); }, [&] { return UnlockA(kCrvLockWrite); },
       [&] { return LockB(kCrvLockOpen) && UnlockB(kCrvLockOpen) && !LockB(kCrvLockWrite) && UnlockA(kCrvLockRead); }},
      {"record lock", [&] { return locksA.LockRecord(0, *fileA1, 1, 2, r); },
       [&] { return locksA.UnlockRecord(0, *fileA1, r); },
       [&] { return locksB.LockRecord(1, *fileB1, 1, 2, r) && locksB.UnlockRecord(1, *fileB1, r); }},
      {"session's locks", [&] { return LockA(kCrvLockWrite); }, [&] { return locksA.ReleaseSessionLocks(0); },
       [&] { return LockB(kCrvLockRead) && UnlockB(kCrvLockRead); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.take());
    ASSERT_TRUE(fileB1->LockWholeFile());
    std::atomic<bool> returned{false};
    std::thread other([&] {
      // Held until the release gave up, or long enough to show that it would have.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fileB1->UnlockWholeFile();
    });
    const bool released = c.release();
    returned = true;
    other.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(c.othersGet());
  }
}

// The session's exclusive lock is the whole-file lock itself: it keeps no lock the session
// took before it from being released.
TEST_F(CrvTableLocks, LocksTakenBeforeAnExclusiveLockAreReleasedUnderIt) {
  const TCrvRecordID r{5, 1};
  ASSERT_TRUE(LockA(kCrvLockWrite));
  ASSERT_TRUE(locksA.LockRecord(0, *fileA1, 1, 2, r));
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  EXPECT_TRUE(UnlockA(kCrvLockWrite));
  EXPECT_TRUE(locksA.UnlockRecord(0, *fileA1, r));
  EXPECT_FALSE(LockB(kCrvLockOpen));
  EXPECT_TRUE(UnlockA(kCrvLockExclusive));
  EXPECT_TRUE(LockB(kCrvLockWrite));
  EXPECT_TRUE(locksB.LockRecord(1, *fileB1, 1, 2, r));
  EXPECT_TRUE(locksB.UnlockRecord(1, *fileB1, r));
  EXPECT_TRUE(UnlockB(kCrvLockWrite));

  // A session that goes gives back every byte under its exclusive lock as well.
  ASSERT_TRUE(LockA(kCrvLockWrite));
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  EXPECT_TRUE(locksA.ReleaseSessionLocks(0));
  EXPECT_TRUE(LockB(kCrvLockWrite));
  EXPECT_TRUE(UnlockB(kCrvLockWrite));
}

TEST_F(CrvTableLocks, SingleUserTakesNoLock) {
  auto single = disk.Open(false);
  TCrvDatabaseTableLockManager locks(kSlots, single.get());
  auto file = Opened(*single, table1);
  ASSERT_TRUE(LockA(kCrvLockExclusive));
  EXPECT_TRUE(locks.LockTable(0, kCrvLockWrite, 0, false, 1, 1, *file));
  EXPECT_EQ(locks.Locks(0).Count(), 0);
  EXPECT_TRUE(locks.UnlockTable(0, kCrvLockWrite, false, false, *file));
  EXPECT_TRUE(UnlockA(kCrvLockExclusive));
}

TEST_F(CrvTableLocks, ClosedLocksFileIsANilPointer) {
  TCrvTableLocksFile closed(a.get());
  ExpectCrvError([&] { closed.GetTableID(); }, 10483, u"Nil pointer occured - Native error: 10483");
  EXPECT_EQ(Raised([&] { closed.LockTableByte(0, 1); }).NativeError, 10489);
  EXPECT_EQ(Raised([&] { closed.IsRecordLockedByOther(0, {}); }).NativeError, 10493);
}

}  // namespace
}  // namespace crv::testing::table_locks
