// The shared state of one open database in the process: one object per database file,
// plus the process-wide stores "MEMORY" and "TEMP". It holds the connected sessions, the
// table data objects of the tables opened so far, the page manager of its storage and the
// database lock that serialises all table work on the database. Abstract: the disk,
// memory and temporary database data of the storage engines derive from it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "framework/rtl/Lists.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
}

namespace crv {

using fw::Int32;
using fw::UnicodeString;

class TCrvBaseSession;
class TCrvCursor;
class TCrvDiskDatabaseData;
class TCrvPageManager;
class TCrvTableData;
class TCrvTemporaryDatabaseData;

class TCrvDatabaseData : public fw::TObject {
 public:
  TCrvDatabaseData();
  // Frees the table data objects (each leaves the list as it goes), then leaves the
  // process-wide list.
  ~TCrvDatabaseData() override;
  TCrvDatabaseData(const TCrvDatabaseData&) = delete;
  TCrvDatabaseData& operator=(const TCrvDatabaseData&) = delete;

  // The database as a database file or the temporary tables' store, else null (cheaper
  // than a cast on the paths every open takes).
  virtual TCrvDiskDatabaseData* AsDiskDatabase() { return nullptr; }
  virtual TCrvTemporaryDatabaseData* AsTemporaryDatabase() { return nullptr; }

  // Appends the session and gives it session id 0 (the disk database gives each session
  // its own id).
  virtual void ConnectSession(TCrvBaseSession* session);
  virtual void DisconnectSession(TCrvBaseSession* session);
  // Frees the object when no session is connected; true when it did (the object is then
  // gone and must not be touched).
  virtual bool FreeIfUnused();
  // Adds the name of every table data object.
  virtual void GetTableNames(fw::TStrings& list);
  virtual void CreateDatabase();
  // Creates the table data of the database's kind for the cursor's table name and appends
  // it to TableDataList.
  virtual TCrvTableData* CreateTableData(TCrvCursor& cursor) = 0;
  // The table data of the cursor's table (names compared without regard to case); null.
  virtual TCrvTableData* FindTableData(TCrvCursor& cursor);
  virtual TCrvTableData* GetTableData(TCrvCursor& cursor);
  virtual Int32 GetNextObjectID() = 0;
  // Commits the session's changed pages (the flush flag is the disk database's).
  virtual void ApplyChanges(Int32 sessionID, bool flush);
  // Discards the session's changed pages, then lets every table rebuild its out-of-date
  // temporary indexes through the session's cursors.
  virtual void CancelChanges(Int32 sessionID);
  // The end of a session's transaction: its changes kept (flushed when asked) or taken
  // back. Sessions that share an id (the in-memory stores give every session id 0) are told
  // apart by the session object; the base goes by the id alone.
  virtual void CommitSession(TCrvBaseSession& session, bool flush);
  virtual void RollbackSession(TCrvBaseSession& session);
  virtual void FlushBuffers();

  // The database lock, recursive: every engine call on a table takes it, many from inside
  // another that holds it already. A thread that holds it only counts once more, without a
  // call into the system's mutex; the outermost take and release go through the section.
  void Lock() {
    const void* self = CurrentThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    Section.Enter();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  // The lock when it is free or this thread's already; false, without waiting, when another
  // thread holds it.
  bool TryLock() {
    const void* self = CurrentThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    if (!Section.TryEnter()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  void Unlock() {
    if (--depth_ > 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    Section.Leave();
  }
  // Leaves every level of the lock this thread holds (for a pause in which other threads
  // must get it) and gives the count, which EnterLevels takes again.
  Int32 LeaveAllLevels() {
    const Int32 levels = depth_;
    depth_ = 1;
    Unlock();
    return levels;
  }
  void EnterLevels(Int32 levels) {
    Lock();
    depth_ = levels;
  }
  // Whether GetTableNames lists the name (without regard to case).
  bool TableExists(const UnicodeString& name);
  // A table data object leaves the list when it is freed.
  void RemoveTableData(TCrvTableData* tableData);
  // The table data named name (without regard to case) that skip, when given, does not pass
  // over; null. The caller holds the database lock.
  TCrvTableData* FindTableDataNamed(const UnicodeString& name, bool (*skip)(const TCrvTableData&) = nullptr) const;

  fw::TCriticalSection Section;
  std::vector<TCrvBaseSession*> Sessions;  // not owned
  // Owned; a table data object removes itself from the list when it is freed.
  std::vector<TCrvTableData*> TableDataList;
  UnicodeString DatabaseFileName;
  TCrvPageManager* PageManager = nullptr;  // the subclass's
  bool ReadOnly = false;
  bool MultiUser = false;

 private:
  // Any address that differs from one live thread to the next names the thread.
  static const void* CurrentThreadTag() {
    static thread_local const char tag = 0;
    return &tag;
  }
  // Only the holder writes its own tag here (and clears it before it lets go), so a thread
  // that reads its own tag holds the lock; depth_ is the holder's alone.
  std::atomic<const void*> owner_{nullptr};
  Int32 depth_ = 0;
};

// Every database data object of the process (the component layer adds MEMORY and TEMP at
// start-up; the local session adds database files). A database data object leaves it when
// it is freed.
fw::TThreadList& DatabaseDataList();

// Holds a database data object's lock for a scope.
class TCrvDatabaseLock {
 public:
  explicit TCrvDatabaseLock(TCrvDatabaseData& data) : data_(data) { data_.Lock(); }
  ~TCrvDatabaseLock() { data_.Unlock(); }
  TCrvDatabaseLock(const TCrvDatabaseLock&) = delete;
  TCrvDatabaseLock& operator=(const TCrvDatabaseLock&) = delete;

 private:
  TCrvDatabaseData& data_;
};

}  // namespace crv
