#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

struct CrvDiskDatabase : ::testing::Test {
  fw::os::testing::TempDir dir;
  UnicodeString path = dir / u"results.crv";

  void SetUp() override {
    CrvInitEngineDatabases();
    auto creator = Session(false);
    creator->MaxConnections = 3;
    creator->CreateDatabase();
    EXPECT_EQ(creator->FindDatabaseData(), nullptr);  // the creating object is gone again
  }
  void TearDown() override { CrvFreeEngineDatabases(); }

  std::unique_ptr<TCrvLocalSession> Session(bool multiUser, const char16_t* name = u"", const char* password = "secret") {
    auto s = std::make_unique<TCrvLocalSession>();
    s->DatabaseName = u"Results";
    s->DatabaseFileName = path;
    s->Password.Password = password;
    s->Password.CipherID = 1;
    s->PageSize = 1024;
    s->PagesPerExtent = 8;
    s->MultiUser = multiUser;
    s->SessionName = name;
    return s;
  }
  // Connects with waits for file locks that end at once.
  static TCrvDiskDatabaseData& Connect(TCrvLocalSession& s) {
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(s.FindOrCreateDatabaseData());
    data->LockRetryCount = 2;
    data->LockRetryPause = 1;
    s.SetConnected(true);
    return *data;
  }
  // Connects with a database file that fails on demand (file: the one the connect opened).
  static TCrvDiskDatabaseData& ConnectOnFaultFile(TCrvLocalSession& s, TFaultFile*& file) {
    file = nullptr;
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(s.FindOrCreateDatabaseData());
    data->DatabaseFileFactory = [&file] {
      auto made = std::make_unique<TFaultFile>();
      file = made.get();
      return made;
    };
    return Connect(s);
  }
};

TEST_F(CrvDiskDatabase, SingleUserSessionsShareOneObjectAndOnePassword) {
  auto first = Session(false);
  TCrvDiskDatabaseData& data = Connect(*first);
  EXPECT_EQ(first->SessionID, 0);
  EXPECT_FALSE(first->ReadOnly);
  EXPECT_FALSE(first->NeedsRepair);
  EXPECT_EQ(first->MaxConnections, 3);
  EXPECT_TRUE(data.IsEncrypted());
  EXPECT_TRUE(data.OwnsSessionSlots);

  auto second = Session(false);
  second->PageSize = 4096;  // a new file's setting; the open file's wins
  ASSERT_EQ(&Connect(*second), &data);
  EXPECT_EQ(second->SessionID, 0);
  EXPECT_EQ(second->PageSize, 1024);

  auto wrong = Session(false, u"", "Secret");
  ExpectCrvError([&] { wrong->SetConnected(true); }, 20298, u"Database password is invalid. - Native error: 20298");
  wrong->SetConnected(false);

  auto creator = Session(false);
  EXPECT_EQ(Raised([&] { creator->CreateDatabase(); }).NativeError, 20092);

  first->SetConnected(false);
  EXPECT_TRUE(data.IsOpen());
  second->SetConnected(false);
  EXPECT_EQ(second->FindDatabaseData(), nullptr);  // freed with its last session
}

TEST_F(CrvDiskDatabase, MultiUserSessionNamesActAsProcessesOverTheSlots) {
  auto a = Session(true, u"Alpha"), b = Session(true, u"Beta"), a2 = Session(true, u"ALPHA");
  TCrvDiskDatabaseData& alpha = Connect(*a);
  TCrvDiskDatabaseData& beta = Connect(*b);
  EXPECT_NE(&alpha, &beta);
  EXPECT_EQ(&Connect(*a2), &alpha);
  EXPECT_EQ(a->SessionID, 0);
  EXPECT_EQ(b->SessionID, 1);
  EXPECT_EQ(a2->SessionID, 2);

  auto gamma = Session(true, u"Gamma");
  EXPECT_EQ(Raised([&] { gamma->SetConnected(true); }).NativeError, 20094);
  EXPECT_EQ(gamma->FindDatabaseData(), nullptr);  // the object made for it did not stay

  // A single-user opener finds others connected: read-only.
  auto single = Session(false);
  Connect(*single);
  EXPECT_TRUE(single->ReadOnly);
  single->SetConnected(false);

  b->SetConnected(false);
  Connect(*gamma);
  EXPECT_EQ(gamma->SessionID, 1);
}

TEST_F(CrvDiskDatabase, ModesDoNotMixInOneProcess) {
  auto single = Session(false);
  Connect(*single);
  auto multi = Session(true);  // no session name: the single-user object serves it
  ExpectCrvError([&] { multi->SetConnected(true); }, 20235,
                 u"Cannot open database in multi-user and signle-user mode at the same time - Native error: 20235");
  EXPECT_FALSE(multi->GetConnected());
  auto other = Session(true, u"Other");  // another "process" cannot get a slot either
  EXPECT_EQ(Raised([&] { other->SetConnected(true); }).NativeError, 20094);
}

TEST_F(CrvDiskDatabase, SessionLeavingInsideATransactionIsRolledBackWhicheverItIs) {
  auto a = Session(true, u"Alpha"), b = Session(true, u"Alpha");
  TCrvDiskDatabaseData& data = Connect(*a);
  Connect(*b);
  TCrvDiskPageManager& pages = *data.GetDiskPageManager();
  b->StartTransaction();
  pages.ReleasePage(pages.AddNewPage(b->SessionID, kCrvPageTypeTableMetaData));
  ASSERT_EQ(pages.ChangedPageCount(1), 1);
  b->SetConnected(false);  // not the last session
  EXPECT_FALSE(b->InTransaction);
  EXPECT_EQ(pages.ChangedPageCount(1), 0);

  auto c = Session(true, u"Alpha");
  Connect(*c);
  EXPECT_EQ(c->SessionID, 1);  // the slot is free again, with nothing pending in it
  c->SetConnected(false);

  a->StartTransaction();
  pages.ReleasePage(pages.AddNewPage(a->SessionID, kCrvPageTypeTableMetaData));
  a->SetConnected(false);  // the last session: rolled back, then the file closes
  EXPECT_FALSE(a->InTransaction);
  EXPECT_EQ(a->FindDatabaseData(), nullptr);
}

TEST_F(CrvDiskDatabase, TableListAndTablesLock) {
  auto s = Session(true, u"One");
  TCrvDiskDatabaseData& data = Connect(*s);
  data.AddTableToList(7, u"Changes", 10, 11, 12);
  data.RenameTableInList(u"changes", u"Registry changes");
  data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
  Int32 id = 0, metadata = 0, mostUpdated = 0, locks = 0;
  data.FindTableInList(u"REGISTRY CHANGES", id, metadata, mostUpdated, locks);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(metadata, 12);
  EXPECT_EQ(locks, 10);

  auto t = Session(true, u"Two");
  TCrvDiskDatabaseData& other = Connect(*t);
  fw::TStringList names;
  t->GetTableNames(names);
  ASSERT_EQ(names.GetCount(), 1);
  EXPECT_EQ(names.Get(0), u"Registry changes");

  data.LockTables();
  ExpectCrvError([&] { other.LockTables(); }, 20210, u"Database tables are locked - Native error: 20210");
  data.UnlockTables();
  ExpectCrvError([&] { data.UnlockTables(); }, 20211, u"Cannot unlock database tables - Native error: 20211");
  other.LockTables();
  other.UnlockTables();

  data.RemoveTableFromList(u"Registry changes");
  data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
  t->GetTableNames(names);
  EXPECT_EQ(names.GetCount(), 0);

  s->SetConnected(false);
  TCrvDiskDatabaseData closed;
  ExpectCrvError([&] { closed.FindTableInList(u"x", id, metadata, mostUpdated, locks); }, 20129,
                 u"Pointer is nil - Native error: 20129");
}

TEST_F(CrvDiskDatabase, CommitNeedsWriteLocksOnEditedTables) {
  auto s = Session(true, u"One"), t = Session(true, u"Two");
  TCrvDiskDatabaseData& data = Connect(*s);
  TCrvDiskDatabaseData& other = Connect(*t);
  TCrvTableLocksFile creator(data.GetDiskPageManager());
  const Int32 table = creator.CreateFile(data.MaxConnections);
  data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
  TCrvTableLocksFile mine(data.GetDiskPageManager()), theirs(other.GetDiskPageManager());
  mine.OpenFile(table);
  theirs.OpenFile(table);
  data.TableLockManager()->CommitLockDelay = 1;
  data.TableLockManager()->CommitLockTries = 2;

  s->StartTransaction();
  ASSERT_TRUE(data.TableLockManager()->LockTable(s->SessionID, kCrvLockTransactionEdit, 0, false, 1, 1, mine));
  ASSERT_TRUE(other.TableLockManager()->LockTable(t->SessionID, kCrvLockRead, 0, false, 1, 1, theirs));
  ExpectCrvError([&] { s->Commit(false); }, 20233,
                 u"Cannot commit changes. Locks of modified tables failed - Native error: 20233");
  ASSERT_TRUE(other.TableLockManager()->UnlockTable(t->SessionID, kCrvLockRead, false, false, theirs));
  s->Commit(true);
  EXPECT_EQ(data.TableLockManager()->Locks(s->SessionID).Count(), 0);
}

// A commit that fails once it holds the write locks of its tables (here: its pages cannot
// be written) gives them back with its other commit locks: another process's session can
// then change the same table and commit, and the failed session can still roll back.
TEST_F(CrvDiskDatabase, CommitThatFailsAfterLockingReleasesTheTables) {
  auto s = Session(true, u"One"), t = Session(true, u"Two");
  TFaultFile* file = nullptr;
  TCrvDiskDatabaseData& data = ConnectOnFaultFile(*s, file);
  ASSERT_NE(file, nullptr);
  TCrvDiskDatabaseData& other = Connect(*t);
  TCrvTableLocksFile creator(data.GetDiskPageManager());
  const Int32 table = creator.CreateFile(data.MaxConnections);
  data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
  TCrvTableLocksFile mine(data.GetDiskPageManager()), theirs(other.GetDiskPageManager());
  mine.OpenFile(table);
  theirs.OpenFile(table);
  for (TCrvDiskDatabaseData* d : {&data, &other}) {
    d->TableLockManager()->CommitLockDelay = 1;
    d->TableLockManager()->CommitLockTries = 2;
  }
  TCrvDiskPageManager& pages = *data.GetDiskPageManager();
  TCrvDiskPageManager& theirPages = *other.GetDiskPageManager();

  s->StartTransaction();
  ASSERT_TRUE(data.TableLockManager()->LockTable(s->SessionID, kCrvLockTransactionEdit, 0, false, 1, 1, mine));
  pages.ReleasePage(pages.AddNewPage(s->SessionID, kCrvPageTypeTableMetaData));
  file->CutMode = TFaultFile::Mode::Fail;
  file->AllowedWrites = file->Writes;
  const Int32 locksBefore = file->Locks;
  EXPECT_NE(Raised([&] { s->Commit(true); }).NativeError, 0);
  EXPECT_GT(file->Locks, locksBefore);  // it got as far as locking
  EXPECT_GE(file->Refused, 1);
  EXPECT_TRUE(s->InTransaction);
  EXPECT_EQ(data.TableLockManager()->Locks(s->SessionID).Count(), 0);
  file->CutMode = TFaultFile::Mode::None;

  t->StartTransaction();
  ASSERT_TRUE(other.TableLockManager()->LockTable(t->SessionID, kCrvLockTransactionEdit, 0, false, 1, 1, theirs));
  theirPages.ReleasePage(theirPages.AddNewPage(t->SessionID, kCrvPageTypeTableMetaData));
  t->Commit(true);
  EXPECT_FALSE(t->InTransaction);
  EXPECT_EQ(other.TableLockManager()->Locks(t->SessionID).Count(), 0);

  s->Rollback();
  EXPECT_EQ(pages.ChangedPageCount(s->SessionID), 0);
}

// In design mode the file's handle is closed between uses: a commit's flush still reaches
// the file (a failing flush is reported with its own error) and a commit whose pages are in
// the file is never reported as failed because the handle was closed.
TEST_F(CrvDiskDatabase, ACommitInDesignModeFlushesTheFileThroughItsOwnHandle) {
  for (const bool failFlush : {false, true}) {
    SCOPED_TRACE(failFlush ? "the flush fails" : "the flush goes through");
    SetCrvDesignMode(true);
    fw::TFinally designOff([] { SetCrvDesignMode(false); });
    auto s = Session(false);
    TFaultFile* file = nullptr;
    TCrvDiskPageManager& pages = *ConnectOnFaultFile(*s, file).GetDiskPageManager();
    ASSERT_NE(file, nullptr);
    s->StartTransaction();
    const Int32 before = pages.GetHeader().ChangeCounter;
    pages.ReleasePage(pages.AddNewPage(s->SessionID, kCrvPageTypeTableMetaData));
    file->FailFlushes = failFlush;
    if (failFlush)
      EXPECT_EQ(Raised([&] { s->Commit(true); }).NativeError, 30379);
    else
      EXPECT_NO_THROW(s->Commit(true));
    file->FailFlushes = false;
    EXPECT_FALSE(file->IsOpen);
    EXPECT_EQ(pages.GetHeader().ChangeCounter, before + 1);
    if (s->InTransaction) s->Rollback();
    s->SetConnected(false);
  }
}

// A statement asks the other files this process has open for its session whether another
// process changed their tables, with the process's list of open databases locked. A file
// whose tables lock another holder keeps (a table made in another process), or whose
// database lock another thread of this process holds (that may itself wait for a lock of
// the file), is not waited for there: every connect and close of the process would wait
// as long. The question ends at once, and what was kept is dropped as after a change.
TEST_F(CrvDiskDatabase, OtherFilesAreAskedWithoutWaitingForTheirLocks) {
  for (const bool tablesLock : {true, false}) {
    SCOPED_TRACE(tablesLock ? "the tables lock held by another holder" : "the database lock held by another thread");
    auto mine = Session(true, u"Alpha");
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(mine->FindOrCreateDatabaseData());
    ASSERT_NE(data, nullptr);
    // The file's own waits for its locks are as long as in use.
    data->LockRetryCount = kCrvLockRetryCount;
    mine->SetConnected(true);
    // Another holder commits, and now keeps the tables lock (or another thread of this
    // process holds the database lock).
    auto other = Session(true, u"Beta");
    TCrvDiskDatabaseData& beta = Connect(*other);
    beta.AddTableToList(7 + (tablesLock ? 0 : 1), tablesLock ? u"Changes" : u"More", 10, 11, 12);
    beta.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
    std::atomic<bool> release{false}, holding{false};
    std::thread holder;
    if (tablesLock) {
      beta.LockTables();
    } else {
      holder = std::thread([&] {
        data->Lock();
        holding = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        data->Unlock();
      });
      while (!holding) std::this_thread::yield();
    }
    const std::uint64_t stamp = TCrvMetaObjectDefs::TableStructureStamp();
    std::atomic<bool> asked{false};
    std::thread asker([&] {
      TCrvDiskDatabaseData::NoteStructureChangesOfOtherFiles(u"ALPHA", nullptr);
      asked = true;
    });
    // Bounded far beyond the question's own time: only a question that waits for the lock
    // stays longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!asked && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool answeredWhileHeld = asked;
    if (tablesLock)
      beta.UnlockTables();
    else
      release = true;
    asker.join();
    if (holder.joinable()) holder.join();
    EXPECT_TRUE(answeredWhileHeld);
    EXPECT_NE(TCrvMetaObjectDefs::TableStructureStamp(), stamp);
    // Asked again with the locks free, the file's change is learnt and the answer kept.
    TCrvDiskDatabaseData::NoteStructureChangesOfOtherFiles(u"alpha", nullptr);
    const std::uint64_t learnt = TCrvMetaObjectDefs::TableStructureStamp();
    TCrvDiskDatabaseData::NoteStructureChangesOfOtherFiles(u"alpha", nullptr);
    EXPECT_EQ(TCrvMetaObjectDefs::TableStructureStamp(), learnt);
    other->SetConnected(false);
    mine->SetConnected(false);
  }
}

}  // namespace
}  // namespace crv::testing
