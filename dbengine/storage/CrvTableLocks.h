// Table and record locks between the sessions of one or several processes sharing a
// database file.
//
// Lock kinds: 0 open, 1 read, 2 edit, 3 transaction edit, 4 write, 5 record, 6 exclusive.
// A kind held by another session blocks a request by the compatibility table
// (TableLockCompatible); a kind A covers a kind B when every kind that A lets through B
// lets through too, so that a session holding A needs no byte of its own for B.
//
// Between processes a lock is a byte-range lock on a byte of the table's locks file, a
// direct-access internal file of page type 7 with N = the number of session slots:
//   k * N + s (k = 0..5)   lock byte of kind k for session slot s (5: the record lock)
//   6 * N + 6 * s          the record id (i32 page, u16 slot) that session s has locked,
//                          valid while its record-lock byte is locked
// 12 * N bytes in all. The exclusive lock has no byte: it is the locks file's whole-file
// lock (the first byte of its start page), which is otherwise held only while bytes are
// tested and set, as the mutex of the protocol. The locks file's first page identifies the
// table in the lock lists.
//
// Inside the process every session keeps its locks with reference counts, so repeated
// requests touch no byte. In single-user mode (and for a file opened exclusively) the
// manager takes no lock and every operation succeeds at once.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "framework/rtl/SyncObjs.h"

namespace crv {

enum : Byte {
  kCrvLockOpen = 0,
  kCrvLockRead = 1,
  kCrvLockEdit = 2,
  kCrvLockTransactionEdit = 3,
  kCrvLockWrite = 4,
  kCrvLockRecord = 5,
  kCrvLockExclusive = 6,
};
inline constexpr Byte kCrvLockKindCount = 7;

// Whether a lock of kind held by another session lets a request of kind requested
// through (false for kinds above 6).
bool TableLockCompatible(Byte held, Byte requested);
// Whether holding kind a makes a request for kind b unnecessary.
bool TableLockCovers(Byte a, Byte b);

// The byte layout of one table's locks file. Byte operations on a closed file raise
// "Nil pointer occured" with a code of their own.
class TCrvTableLocksFile : public fw::TObject {
 public:
  explicit TCrvTableLocksFile(TCrvDiskPageManager* pageManager);
  ~TCrvTableLocksFile() override;

  // A locks file for sessionCount slots, created in the system session (it reaches the
  // file at that session's commit); returns its start page and leaves the object open.
  Int32 CreateFile(Int32 sessionCount);
  // Opens the file; the slot count is its size div 12.
  void OpenFile(Int32 firstPage);
  void CloseFile();
  // Schedules the file's pages for freeing in the system session and closes it.
  void DeleteFile();
  // The first page of the file (10483 while closed).
  Int32 GetTableID() const;

  // 20200 "Cannot set table lock. Try to repair database or to increase number of allowed
  // connections" for a session outside the slots; false for kind 6, which has no byte.
  bool LockTableByte(Int32 session, Byte kind);
  bool UnlockTableByte(Int32 session, Byte kind);
  // Whether a session other than this one holds kind (false for kind 6).
  bool IsLockedByOther(Int32 session, Byte kind);
  // Whether no other session holds a kind that blocks the request; with flag set a
  // transaction edit (3) ignores edits (2).
  bool CanLock(Int32 session, Byte kind, Byte flag);
  // Locks the session's record-lock byte and stores the record id beside it.
  bool LockRecordByte(Int32 session, const TCrvRecordID& recordID);
  bool UnlockRecordByte(Int32 session);
  // Whether another session has its record-lock byte locked with this record id stored.
  bool IsRecordLockedByOther(Int32 session, const TCrvRecordID& recordID);
  bool LockWholeFile();
  bool UnlockWholeFile();

  bool IsOpen() const { return file_ != nullptr; }
  Int32 GetSessionCount() const { return sessionCount_; }

 private:
  TCrvInternalDBDirectAccessFile& File(Int32 nilCode) const;
  void CheckSession(Int32 session) const;

  TCrvDiskPageManager* pageManager_;
  std::unique_ptr<TCrvInternalDBDirectAccessFile> file_;
  Int32 sessionCount_ = 0;
};

// One lock a session holds on a table.
struct TCrvTableLockEntry {
  Byte Kind = 0;
  Int32 Table = -1;  // first page of the table's locks file
  Int32 RefCount = 0;
  bool InFile = false;  // this entry set a byte (or the whole-file lock) itself
  Byte RequestFlag = 0;
  // Record locks (kind 5): the record, so that a record lock that was covered by a
  // stronger lock can take its own byte with the record id beside it when that one goes.
  TCrvRecordID RecordID;
};

// The locks one session holds, with reference counts.
class TCrvTableLockList : public fw::TObject {
 public:
  TCrvTableLockList() = default;
  // 20201 "Some table locks still exist" when entries remain (the owner calls it before it
  // frees the list; a destructor cannot raise).
  void CheckEmpty() const;
  TCrvTableLockList(const TCrvTableLockList&) = delete;
  TCrvTableLockList& operator=(const TCrvTableLockList&) = delete;

  // Entry index, -1 when absent.
  Int32 Find(Byte kind, Int32 table) const;
  Int32 FindWithFlag(Byte kind, Int32 table, Byte flag) const;
  bool Has(Byte kind, Int32 table) const { return Find(kind, table) >= 0; }
  bool HasWithFlag(Byte kind, Int32 table, Byte flag) const { return FindWithFlag(kind, table, flag) >= 0; }
  // One reference more on an existing entry, else a new entry with count 1 and the flags.
  void AddRef(Byte kind, Int32 table, Byte requestFlag, bool inFile);
  // One reference less; the entry goes when its count reaches 0 or force is set, and then
  // wasInFile tells whether it held the file lock itself. 20202 "Cannot remove table lock.
  // Lock not found" when absent.
  void RemoveRef(Byte kind, Int32 table, bool force, bool& wasInFile);
  // Whether another entry of the table has a kind that covers kind.
  bool IsCoveredByOther(Byte kind, Int32 table) const;
  void MarkInFile(Int32 index) { entries_[static_cast<std::size_t>(index)].InFile = true; }
  void SetRecordID(Int32 index, const TCrvRecordID& recordID) {
    entries_[static_cast<std::size_t>(index)].RecordID = recordID;
  }
  // Whether the entry needs a byte of its own once releasedKind goes: releasedKind covered
  // it and it has no byte.
  bool NeedsOwnByte(Int32 index, Byte releasedKind) const;
  // Forgets every entry without touching the file (the file handle's locks go with it).
  void Clear() { entries_.clear(); }

  Int32 Count() const { return static_cast<Int32>(entries_.size()); }
  const TCrvTableLockEntry& Items(Int32 i) const { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<TCrvTableLockEntry> entries_;
};

// The table locks of every session of one open database file.
class TCrvDatabaseTableLockManager : public fw::TObject {
 public:
  TCrvDatabaseTableLockManager(Int32 sessionCount, TCrvDiskPageManager* pageManager);
  // 20201 "Some table locks still exist" when a session still holds locks; the owner calls
  // it before it frees the manager.
  void CheckNoLocks() const;

  // Takes the lock, waiting delay ms (half fixed, half random) between up to tries
  // attempts, the critical section left during each pause unless the caller held it
  // (haveSection). True when held. A second edit lock (2) of a session on a table is
  // refused.
  bool LockTable(Int32 session, Byte kind, Byte flag, bool haveSection, Int32 delay, Int32 tries,
                 TCrvTableLocksFile& locksFile);
  // Releases one reference; the last one gives back the byte (or the whole-file lock),
  // after locks that this one covered got bytes of their own. False when that did not
  // succeed: the lock is then still held (so is every covered lock that got its byte).
  bool UnlockTable(Int32 session, Byte kind, bool force, bool ignoreMissing, TCrvTableLocksFile& locksFile);
  // False when the session already holds a record lock on the table or the record stays
  // locked by another session for delay * tries ms (by the tick count).
  bool LockRecord(Int32 session, TCrvTableLocksFile& locksFile, Int32 delay, Int32 tries,
                  const TCrvRecordID& recordID);
  bool UnlockRecord(Int32 session, TCrvTableLocksFile& locksFile, const TCrvRecordID& recordID);
  bool IsRecordLockedByOther(Int32 session, TCrvTableLocksFile& locksFile, const TCrvRecordID& recordID);
  // Before a multi-user commit: write locks on every table the session changed in its
  // transaction; on failure the write locks taken are released again and the result is
  // false (20234 "Some table locks still exist" when one survives).
  bool LockModifiedTables(Int32 session);
  // After a commit and at a rollback: edit locks for tables with record locks, then the
  // transaction edit and write locks go.
  bool ReleaseCommitLocks(Int32 session);

  // Gives back every lock the session still holds, byte by byte in each table's locks
  // file, and empties its list: a session that goes leaves nothing for the next user of
  // its slot, nor for other processes. False when a byte could not be given back (the
  // list is emptied all the same).
  bool ReleaseSessionLocks(Int32 session);
  // The session's locks (20200 outside the slots).
  const TCrvTableLockList& Locks(Int32 session) const;
  Int32 GetSessionCount() const { return sessionCount_; }
  // Whether locks are taken at all (multi-user and not exclusive).
  bool Active() const;

  fw::TCriticalSection Section;
  // The waits of LockModifiedTables and ReleaseCommitLocks: 900 tries, about 100 ms apart
  // (tests shorten them).
  Int32 CommitLockDelay = 100;
  Int32 CommitLockTries = 900;

 private:
  TCrvTableLockList& List(Int32 session);
  bool RetakeCoveredLocks(Int32 session, Byte releasedKind, TCrvTableLocksFile& locksFile);
  // Takes the locks file's whole-file lock for a release (true when held).
  bool WaitForWholeFile(TCrvTableLocksFile& locksFile);
  // Leaves the section (unless the caller holds it) for a pause of about delay ms.
  void Pause(Int32 delay, bool haveSection);

  std::vector<std::unique_ptr<TCrvTableLockList>> lists_;
  Int32 sessionCount_;
  TCrvDiskPageManager* pageManager_;
};

}  // namespace crv
