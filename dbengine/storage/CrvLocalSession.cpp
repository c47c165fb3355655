/*
 * Finds, creates, shares and frees the database data objects of the process, and attaches sessions
 * to them. The objects sit in one process-wide list, and each lookup or addition here runs under
 * that list's lock. A session looks for an object that matches its name and mode, has one created
 * when none does, and then forwards transactions, table queries and flushes to it. The MEMORY and
 * TEMP stores stay in the list across disconnects, while other objects are offered for freeing
 * when a session leaves.
 */
#include "dbengine/storage/CrvLocalSession.h"

#include <exception>
#include <mutex>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/os/Os.h"
#include "framework/rtl/Lists.h"

namespace crv {

namespace {

// A function-local static is built on first use, so a factory can be registered even while other
// static objects are still being initialised.
TCrvDiskDatabaseFactory& DiskFactory() {
  static TCrvDiskDatabaseFactory factory;
  return factory;
}

// Holds the process-wide list's lock for a scope.
class TListLock {
 public:
  // The lock must be re-entrant for one thread: CrvInitEngineDatabases, for one, holds this guard
  // while FindStore takes another.
  TListLock() : list_(*DatabaseDataList().LockList()) {}
  ~TListLock() { DatabaseDataList().UnlockList(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;
  fw::TList& list() const { return list_; }

 private:
  fw::TList& list_;
};

// Name and type must both match, so a database file that happens to be called TEMP is passed over.
TCrvDatabaseData* FindStore(const UnicodeString& name) {
  TListLock lock;
  for (int i = 0; i < lock.list().Count(); ++i) {
    auto* data = static_cast<TCrvDatabaseData*>(lock.list().Get(i));
    if (fw::os::UpperCase(data->DatabaseFileName) == name &&
        (dynamic_cast<TCrvMemoryDatabaseData*>(data) || dynamic_cast<TCrvTemporaryDatabaseData*>(data)))
      return data;
  }
  return nullptr;
}

// The comparison is case-sensitive: "MEMORY" selects the store, while "memory" is handled as the
// name of a database file.
bool IsStoreName(const UnicodeString& name) { return name == u"MEMORY" || name == u"TEMP"; }

}  // namespace

void SetDiskDatabaseFactory(TCrvDiskDatabaseFactory factory) { DiskFactory() = std::move(factory); }

// One lock spans the checks and the additions, so two threads cannot both add a store. Repeated
// calls add nothing, and a disk factory set earlier is kept.
void CrvInitEngineDatabases() {
  TListLock lock;
  if (!DiskFactory()) CrvRegisterDiskEngine();
  if (!FindStore(u"MEMORY")) DatabaseDataList().Add(new TCrvMemoryDatabaseData());
  if (!FindStore(u"TEMP")) DatabaseDataList().Add(new TCrvTemporaryDatabaseData());
}

void CrvFreeEngineDatabases() {
  // Every database is freed; the first error of the in-memory stores' tables passes on
  // after that.
  std::exception_ptr failed;
  // The first entry is fetched afresh each round because the list shrinks as objects are freed;
  // the loop ends once it is empty.
  for (;;) {
    TCrvDatabaseData* data = nullptr;
    {
      TListLock lock;
      if (lock.list().Count() == 0) break;
      data = static_cast<TCrvDatabaseData*>(lock.list().Get(0));
    }
    if (auto* inPlace = dynamic_cast<TCrvInPlaceDatabaseData*>(data)) {
      try {
        // Called here, where its error can be caught; by default an exception leaving a destructor
        // ends the process.
        inPlace->FreeTables();
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    // Each object leaves the list as it is freed.
    delete data;
  }
  if (failed) std::rethrow_exception(failed);
}

TCrvDatabaseData& MemoryDatabase() {
  CrvInitEngineDatabases();
  return *FindStore(u"MEMORY");
}

TCrvDatabaseData& TemporaryDatabase() {
  CrvInitEngineDatabases();
  return *FindStore(u"TEMP");
}

// ---- Session -------------------------------------------------------------------------------------

TCrvLocalSession::TCrvLocalSession() = default;

TCrvLocalSession::~TCrvLocalSession() {
  // An exception must not leave the destructor, so a failing disconnect is swallowed.
  try {
    SetConnected(false);
  } catch (...) {
  }
}

// The pointer alone is no proof of a connection: GetTableNames and TableExists set it without
// connecting.
bool TCrvLocalSession::GetConnected() { return connected_ && databaseData_ != nullptr; }

bool TCrvLocalSession::MatchesDatabaseData(TCrvDatabaseData& data) const {
  if (IsStoreName(DatabaseName)) {
    if (fw::os::UpperCase(data.DatabaseFileName) != DatabaseName) return false;
    return DatabaseName == u"MEMORY" ? dynamic_cast<TCrvMemoryDatabaseData*>(&data) != nullptr
                                     : dynamic_cast<TCrvTemporaryDatabaseData*>(&data) != nullptr;
  }
  // Keeps a session on a database file from being handed a store, whatever the file is called.
  if (dynamic_cast<TCrvMemoryDatabaseData*>(&data) || dynamic_cast<TCrvTemporaryDatabaseData*>(&data)) return false;
  if (fw::os::UpperCase(data.DatabaseFileName) != fw::os::UpperCase(DatabaseFileName)) return false;
  // A database file: one object per multi-user session name (single-user sessions have
  // none), so that sessions of different names share the file only through its locks.
  if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(&data))
    return fw::os::UpperCase(disk->MultiUserSessionName) == fw::os::UpperCase(MultiUser ? SessionName : UnicodeString());
  return data.MultiUser == MultiUser;
}

TCrvDatabaseData* TCrvLocalSession::FindDatabaseData() const {
  TListLock lock;
  for (int i = 0; i < lock.list().Count(); ++i) {
    auto* data = static_cast<TCrvDatabaseData*>(lock.list().Get(i));
    if (MatchesDatabaseData(*data)) return data;
  }
  return nullptr;
}

TCrvDatabaseData* TCrvLocalSession::CreateDatabaseData() {
  TListLock lock;
  if (IsStoreName(DatabaseName)) {
    CrvInitEngineDatabases();
    return FindDatabaseData();
  }
  if (!DiskFactory()) throw ECrvException(20300, u"Database file engine is not available");
  TCrvDatabaseData* data = DiskFactory()(*this);
  DatabaseDataList().Add(data);
  return data;
}

// The lock is held from the search to the creation, so two sessions connecting at once to the same
// database end up with one object.
TCrvDatabaseData* TCrvLocalSession::FindOrCreateDatabaseData() {
  TListLock lock;
  if (TCrvDatabaseData* found = FindDatabaseData()) return found;
  return CreateDatabaseData();
}

void TCrvLocalSession::SetConnected(bool value) {
  if (value == GetConnected()) return;
  TListLock lock;
  if (value) {
    TCrvDatabaseData* data = FindOrCreateDatabaseData();
    try {
      data->ConnectSession(this);
    } catch (...) {
      // A database file object made for this connection does not stay in the list unused.
      if (dynamic_cast<TCrvDiskDatabaseData*>(data)) data->FreeIfUnused();
      throw;
    }
    databaseData_ = data;
    connected_ = true;
    ReadOnly = data->ReadOnly;
    if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(data)) {
      // Every session of the process must give the password that opened the file.
      if (disk->IsEncrypted() && !disk->Password.Password.empty() && Password.Password != disk->Password.Password)
        throw ECrvException(20298, u"Database password is invalid.");
      Password = disk->Password;
      PageSize = disk->PageSize;
      PagesPerExtent = disk->PagesPerExtent;
      MaxConnections = disk->MaxConnections;
    }
  } else {
    TCrvDatabaseData* data = databaseData_;
    // Cleared before DisconnectSession, so the session counts as disconnected even when that call
    // throws.
    databaseData_ = nullptr;
    connected_ = false;
    const bool store = dynamic_cast<TCrvMemoryDatabaseData*>(data) || dynamic_cast<TCrvTemporaryDatabaseData*>(data);
    try {
      data->DisconnectSession(this);
    } catch (...) {
      if (!store) data->FreeIfUnused();
      throw;
    }
    // The stores are left alone, so their object is still there for the next session that
    // connects.
    if (!store) data->FreeIfUnused();
  }
}

bool TCrvLocalSession::GetRepairMode() {
  // The cast gives null for a null pointer as well as for a store, so both report false.
  auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(databaseData_);
  return disk && disk->GetRepairMode();
}

void TCrvLocalSession::SetRepairMode(bool value) {
  if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(databaseData_)) disk->SetRepairMode(value);
}

void TCrvLocalSession::TruncateDatabaseFile() {
  if (auto* disk = dynamic_cast<TCrvDiskDatabaseData*>(databaseData_)) disk->TruncateFile();
}

void TCrvLocalSession::CreateDatabase() {
  TListLock lock;
  if (FindDatabaseData() || IsStoreName(DatabaseName))
    throw ECrvException(20092, u"Cannot create database. Database is already open");
  TCrvDatabaseData* data = CreateDatabaseData();
  // Frees the object on success and on failure alike. Declared after the lock, it is destroyed
  // first, so the deletion still happens under the list's lock. A later connection makes its own
  // object.
  struct Free {
    TCrvDatabaseData* d;
    ~Free() { delete d; }
  } free{data};
  data->CreateDatabase();
}

void TCrvLocalSession::GetTableNames(fw::TStrings& list) {
  // Table names can be asked for before connecting: the object is found or created here, and
  // GetConnected still returns false.
  if (!databaseData_) databaseData_ = FindOrCreateDatabaseData();
  databaseData_->GetTableNames(list);
}

bool TCrvLocalSession::TableExists(const UnicodeString& name) {
  if (!databaseData_) databaseData_ = FindOrCreateDatabaseData();
  return databaseData_->TableExists(name);
}

// Sets only the flag; the database data is first told at commit or rollback. A second start
// changes nothing, and a single Commit or Rollback ends the transaction.
void TCrvLocalSession::StartTransaction() { InTransaction = true; }

void TCrvLocalSession::Commit(bool flush) {
  if (!InTransaction) throw ECrvException(20229, u"Database is not within a transaction. Cannot perform operation");
  if (databaseData_) databaseData_->CommitSession(*this, flush);
  // Reached only when CommitSession did not throw; after a failure the session is still in its
  // transaction and Rollback remains possible.
  InTransaction = false;
}

void TCrvLocalSession::Rollback() {
  if (!InTransaction) throw ECrvException(20229, u"Database is not within a transaction. Cannot perform operation");
  if (databaseData_) databaseData_->RollbackSession(*this);
  // As in Commit, a throwing RollbackSession leaves the flag set.
  InTransaction = false;
}

void TCrvLocalSession::FlushBuffers() {
  if (databaseData_) databaseData_->FlushBuffers();
}

}  // namespace crv
