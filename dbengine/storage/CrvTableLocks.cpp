/*
 * Grants and gives back table and record locks for the sessions of a shared database, combining a
 * per-session list of reference-counted entries with byte locks in each table's locks file. A
 * request goes to the list first, and only a kind that is neither held nor covered there reaches
 * the file, where conflicts are tested and the byte set under the whole-file lock. A release runs
 * the other way: the entry goes, weaker locks it stood in for get their own bytes, then its byte
 * is freed, and the entry returns if that fails. The lists are used under the manager's Section,
 * which some methods enter again on the same thread, so it must be recursive.
 */
#include "dbengine/storage/CrvTableLocks.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <random>

#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "framework/os/Os.h"
#include "framework/rtl/Threads.h"

namespace crv {

namespace {

// held \ requested
constexpr bool kCompatible[kCrvLockKindCount][kCrvLockKindCount] = {
    {1, 1, 1, 1, 1, 1, 0},  // open
    {1, 1, 1, 1, 0, 1, 0},  // read
    {1, 1, 1, 0, 1, 1, 0},  // edit
    {1, 1, 0, 0, 0, 1, 0},  // transaction edit
    {1, 0, 1, 0, 0, 1, 0},  // write
    {1, 1, 1, 1, 1, 1, 0},  // record
    {0, 0, 0, 0, 0, 0, 0},  // exclusive
};


[[noreturn]] void RaiseNil(Int32 code) { throw ECrvException(code, u"Nil pointer occured"); }

// The whole-file lock of a locks file for one test-and-set, released on every way out.
class TWholeFileHold {
 public:
  // Tries the lock once without waiting. A failed try leaves held_ false, so the destructor will
  // not unlock what another session holds.
  explicit TWholeFileHold(TCrvTableLocksFile& file) : file_(file), held_(file.LockWholeFile()) {}
  // Takes over a whole-file lock the caller got (held), for release on the way out.
  TWholeFileHold(TCrvTableLocksFile& file, bool held) : file_(file), held_(held) {}
  ~TWholeFileHold() {
    if (held_) file_.UnlockWholeFile();
  }
  // Two copies would both unlock the file, the second perhaps after someone else had taken it.
  TWholeFileHold(const TWholeFileHold&) = delete;
  TWholeFileHold& operator=(const TWholeFileHold&) = delete;
  bool Held() const { return held_; }
  // The lock stays (an exclusive table lock keeps it).
  void Keep() { held_ = false; }

 private:
  TCrvTableLocksFile& file_;
  bool held_;
};

// Enters the section for the lifetime of a scope, so that an early return or an ECrvException
// still leaves it.
class TSectionHold {
 public:
  explicit TSectionHold(fw::TCriticalSection& section) : section_(section) { section_.Enter(); }
  ~TSectionHold() { section_.Leave(); }
  TSectionHold(const TSectionHold&) = delete;
  TSectionHold& operator=(const TSectionHold&) = delete;

 private:
  fw::TCriticalSection& section_;
};

// Gives a value from 0 to n - 1, and 0 when n is zero or negative, which also keeps the modulo
// from dividing by zero. Each thread has its own generator, so callers need no lock around it.
Int32 RandomBelow(Int32 n) {
  if (n <= 0) return 0;
  thread_local std::minstd_rand random{std::random_device{}()};
  return static_cast<Int32>(random() % static_cast<std::uint32_t>(n));
}

// The shortest wait of a release for the whole-file lock, whatever the database's lock
// waits were set to.
constexpr std::uint64_t kReleaseWaitMs = 10000;

}  // namespace

// The range tests come before the lookup, since kinds outside the table would index past it. For
// example, a held edit (2) lets another edit through but stops a transaction edit (3).
bool TableLockCompatible(Byte held, Byte requested) {
  return held < kCrvLockKindCount && requested < kCrvLockKindCount && kCompatible[held][requested];
}

// Compares two rows of the table: a covers b if b's row has a 1 wherever a's row has one.
// Transaction edit lets 0, 1 and 5 through, and read lets all of those through too, so 3 covers 1.
// Read does not cover edit, because read lets 3 through and edit does not. The exclusive row is
// all zeros, so it covers every kind.
bool TableLockCovers(Byte a, Byte b) {
  if (a >= kCrvLockKindCount || b >= kCrvLockKindCount) return false;
  for (Byte j = 0; j < kCrvLockKindCount; ++j)
    if (kCompatible[a][j] && !kCompatible[b][j]) return false;
  return true;
}

// ---- Locks file -----------------------------------------------------------------------------

TCrvTableLocksFile::TCrvTableLocksFile(TCrvDiskPageManager* pageManager) : pageManager_(pageManager) {}

TCrvTableLocksFile::~TCrvTableLocksFile() = default;

// Twelve bytes per session: six lock bytes, one for each kind that has a byte, and six for a
// record id. With 4 sessions the file has 48 bytes, lock bytes at 0 to 23 and record ids at 24 to
// 47. The members change only after the file was created, so an exception leaves the object as it
// was.
Int32 TCrvTableLocksFile::CreateFile(Int32 sessionCount) {
  auto file = std::make_unique<TCrvInternalDBDirectAccessFile>(pageManager_, kCrvPageTypeTableLocks);
  file->CreateFile(12 * sessionCount);
  sessionCount_ = sessionCount;
  file_ = std::move(file);
  return file_->GetStartPageNo();
}

void TCrvTableLocksFile::OpenFile(Int32 firstPage) {
  auto file = std::make_unique<TCrvInternalDBDirectAccessFile>(pageManager_, kCrvPageTypeTableLocks);
  file->Open(firstPage);
  sessionCount_ = file->GetSize() / 12;
  file_ = std::move(file);
}

void TCrvTableLocksFile::CloseFile() {
  file_.reset();
  sessionCount_ = 0;
}

void TCrvTableLocksFile::DeleteFile() {
  if (!file_) return;
  file_->DeleteFile();
  CloseFile();
}

// Each caller passes its own code, so the error number tells which operation met a closed file.
TCrvInternalDBDirectAccessFile& TCrvTableLocksFile::File(Int32 nilCode) const {
  if (!file_) RaiseNil(nilCode);
  return *file_;
}

Int32 TCrvTableLocksFile::GetTableID() const { return File(10483).GetStartPageNo(); }

// Keeps the offset arithmetic inside a kind's own run of bytes: session N of kind 0 would
// otherwise land on session 0 of kind 1.
void TCrvTableLocksFile::CheckSession(Int32 session) const {
  if (session < 0 || session >= sessionCount_)
    throw ECrvException(20200,
                        u"Cannot set table lock. Try to repair database or to increase number of allowed connections");
}

bool TCrvTableLocksFile::LockTableByte(Int32 session, Byte kind) {
  TCrvInternalDBDirectAccessFile& file = File(10489);
  CheckSession(session);
  if (kind >= kCrvLockExclusive) return false;
  return file.LockByte(kind * sessionCount_ + session);
}

bool TCrvTableLocksFile::UnlockTableByte(Int32 session, Byte kind) {
  TCrvInternalDBDirectAccessFile& file = File(10494);
  CheckSession(session);
  if (kind >= kCrvLockExclusive) return false;
  return file.UnlockByte(kind * sessionCount_ + session);
}

// Tests the bytes of one kind on both sides of the session's own. With 4 slots, session 1 and kind
// 2, the run starts at 8: the first region is byte 8 alone, the second is bytes 10 and 11. For the
// first or last slot one of the regions has length 0.
bool TCrvTableLocksFile::IsLockedByOther(Int32 session, Byte kind) {
  TCrvInternalDBDirectAccessFile& file = File(10490);
  CheckSession(session);
  if (kind >= kCrvLockExclusive) return false;
  // The session's own byte is left out: locked through this handle it would answer too.
  const Int32 base = kind * sessionCount_;
  return file.IsRegionLocked(base, session) ||
         file.IsRegionLocked(base + session + 1, sessionCount_ - session - 1);
}

// Walks the held kinds that would block the request and fails on the first one another session
// has. A write request looks at read, transaction edit and write. Exclusive has no byte and so
// never shows up here; the caller must hold the whole-file lock, which both rules out a foreign
// exclusive lock and keeps the answer true until the byte is set.
bool TCrvTableLocksFile::CanLock(Int32 session, Byte kind, Byte flag) {
  for (Byte i = 0; i < kCrvLockKindCount; ++i) {
    if (TableLockCompatible(i, kind)) continue;
    if (flag != 0 && kind == kCrvLockTransactionEdit && i == kCrvLockEdit) continue;
    if (IsLockedByOther(session, i)) return false;
  }
  return true;
}

// The id is written only once the byte is locked, so a session never overwrites its slot without
// owning it. LockRecord calls this under the whole-file lock, so another session testing in the
// same way does not see the byte locked with an old id beside it. With 4 slots, session 2 locks
// byte 22 and writes at offset 36.
bool TCrvTableLocksFile::LockRecordByte(Int32 session, const TCrvRecordID& recordID) {
  TCrvInternalDBDirectAccessFile& file = File(10491);
  CheckSession(session);
  if (!file.LockByte(kCrvLockRecord * sessionCount_ + session)) return false;
  Byte stored[kCrvRecordIDSize];
  WriteRecordID(recordID, stored);
  file.DirectWriteBuffer(stored, kCrvRecordIDSize, 6 * sessionCount_ + 6 * session);
  return true;
}

bool TCrvTableLocksFile::UnlockRecordByte(Int32 session) {
  TCrvInternalDBDirectAccessFile& file = File(10492);
  CheckSession(session);
  return file.UnlockByte(kCrvLockRecord * sessionCount_ + session);
}

bool TCrvTableLocksFile::IsRecordLockedByOther(Int32 session, const TCrvRecordID& recordID) {
  TCrvInternalDBDirectAccessFile& file = File(10493);
  // One test over the whole run settles the common case of no foreign record lock, without a look
  // at each slot.
  if (!IsLockedByOther(session, kCrvLockRecord)) return false;
  for (Int32 s = 0; s < sessionCount_; ++s) {
    // An id counts only while its byte is locked, as unlocking leaves the old id in the file.
    if (s == session || !file.IsByteLocked(kCrvLockRecord * sessionCount_ + s)) continue;
    Byte stored[kCrvRecordIDSize];
    if (file.DirectReadBuffer(stored, kCrvRecordIDSize, 6 * sessionCount_ + 6 * s) == kCrvRecordIDSize &&
        ReadRecordID(stored) == recordID)
      return true;
  }
  return false;
}

bool TCrvTableLocksFile::LockWholeFile() { return File(10489).LockFile(); }

bool TCrvTableLocksFile::UnlockWholeFile() { return File(10494).UnlockFile(); }

// ---- Lock list ------------------------------------------------------------------------------

void TCrvTableLockList::CheckEmpty() const {
  if (!entries_.empty()) throw ECrvException(20201, u"Some table locks still exist");
}

Int32 TCrvTableLockList::Find(Byte kind, Int32 table) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Kind == kind && entries_[i].Table == table) return static_cast<Int32>(i);
  return -1;
}

Int32 TCrvTableLockList::FindWithFlag(Byte kind, Int32 table, Byte flag) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Kind == kind && entries_[i].Table == table && entries_[i].RequestFlag == flag)
      return static_cast<Int32>(i);
  return -1;
}

// On an existing entry only the count changes: the flag and inFile of the first request stay,
// because they describe how the lock was really obtained. A new entry may move the vector's
// storage, so references got from Items must not be used after this call.
void TCrvTableLockList::AddRef(Byte kind, Int32 table, Byte requestFlag, bool inFile) {
  const Int32 i = Find(kind, table);
  if (i >= 0) {
    ++entries_[static_cast<std::size_t>(i)].RefCount;
    return;
  }
  TCrvTableLockEntry entry;
  entry.Kind = kind;
  entry.Table = table;
  entry.RefCount = 1;
  entry.InFile = inFile;
  entry.RequestFlag = requestFlag;
  entries_.push_back(entry);
}

void TCrvTableLockList::RemoveRef(Byte kind, Int32 table, bool force, bool& wasInFile) {
  wasInFile = false;
  const Int32 i = Find(kind, table);
  if (i < 0) throw ECrvException(20202, u"Cannot remove table lock. Lock not found");
  TCrvTableLockEntry& entry = entries_[static_cast<std::size_t>(i)];
  // The count drops before force is looked at, and force removes the entry whatever count is left.
  // InFile is read before the erase, which ends the life of the reference.
  if (--entry.RefCount <= 0 || force) {
    wasInFile = entry.InFile;
    entries_.erase(entries_.begin() + i);
  }
}

bool TCrvTableLockList::IsCoveredByOther(Byte kind, Int32 table) const {
  for (const TCrvTableLockEntry& entry : entries_)
    if (entry.Table == table && entry.Kind != kind && TableLockCovers(entry.Kind, kind)) return true;
  return false;
}

// Looks only at the released kind, so an entry gets its byte even if another held kind still
// covers it. When a write lock goes, a read entry without a byte answers true, and a read entry
// that already has one answers false.
bool TCrvTableLockList::NeedsOwnByte(Int32 index, Byte releasedKind) const {
  const TCrvTableLockEntry& entry = entries_[static_cast<std::size_t>(index)];
  return !entry.InFile && TableLockCovers(releasedKind, entry.Kind);
}

// ---- Lock manager ---------------------------------------------------------------------------

TCrvDatabaseTableLockManager::TCrvDatabaseTableLockManager(Int32 sessionCount, TCrvDiskPageManager* pageManager)
    : sessionCount_(sessionCount < 0 ? 0 : sessionCount), pageManager_(pageManager) {
  // The lists are created once and none is added or removed later, so a reference from List stays
  // good while Section is left during a pause. A negative session count becomes 0, and every
  // session number is then refused.
  for (Int32 i = 0; i < sessionCount_; ++i) lists_.push_back(std::make_unique<TCrvTableLockList>());
}

void TCrvDatabaseTableLockManager::CheckNoLocks() const {
  for (const auto& list : lists_) list->CheckEmpty();
}

// The public lock and release methods ask this first, which is also what lets the release code use
// pageManager_ without testing it for null.
bool TCrvDatabaseTableLockManager::Active() const { return pageManager_ != nullptr && pageManager_->MultiUser; }

TCrvTableLockList& TCrvDatabaseTableLockManager::List(Int32 session) {
  if (session < 0 || session >= sessionCount_)
    throw ECrvException(20200,
                        u"Cannot set table lock. Try to repair database or to increase number of allowed connections");
  return *lists_[static_cast<std::size_t>(session)];
}

const TCrvTableLockList& TCrvDatabaseTableLockManager::Locks(Int32 session) const {
  return const_cast<TCrvDatabaseTableLockManager*>(this)->List(session);
}

// A delay of 100 gives 50 to 99 ms, so that sessions waiting for the same table drift apart. A
// delay of 0 or 1 gives 0 and no sleep, though the section is still left and entered again.
void TCrvDatabaseTableLockManager::Pause(Int32 delay, bool haveSection) {
  const Int32 ms = delay / 2 + RandomBelow(delay / 2);
  if (!haveSection) Section.Leave();
  if (ms > 0) fw::TThread::Sleep(static_cast<fw::Cardinal>(ms));
  if (!haveSection) Section.Enter();
}

bool TCrvDatabaseTableLockManager::LockTable(Int32 session, Byte kind, Byte flag, bool haveSection, Int32 delay,
                                             Int32 tries, TCrvTableLocksFile& locksFile) {
  if (!Active()) return true;
  if (!haveSection) Section.Enter();
  struct TLeave {
    fw::TCriticalSection* section;
    ~TLeave() {
      if (section) section->Leave();
    }
  } leave{haveSection ? nullptr : &Section};

  TCrvTableLockList& list = List(session);
  const Int32 table = locksFile.GetTableID();
  // A kind already held needs no file access, only one more reference. Edit is the exception: a
  // second request is refused instead of counted.
  if (list.Has(kind, table)) {
    if (kind == kCrvLockEdit) return false;
    list.AddRef(kind, table, flag, false);
    return true;
  }
  // A stronger lock of this session already keeps out whatever this kind would, so the entry is
  // noted without a byte. It gets one in RetakeCoveredLocks when the stronger lock goes. It is
  // stored with flag 1, not the caller's flag.
  if (list.IsCoveredByOther(kind, table)) {
    list.AddRef(kind, table, 1, false);
    return true;
  }
  for (Int32 attempt = 0; attempt < tries; ++attempt) {
    {
      // The hold ends with this inner block, before the pause, so that other sessions can test and
      // release while this one sleeps.
      TWholeFileHold whole(locksFile);
      if (whole.Held() && locksFile.CanLock(session, kind, flag)) {
        if (kind == kCrvLockExclusive) {
          // For an exclusive lock the whole-file lock is itself the result, so the destructor must
          // not give it back.
          whole.Keep();
        } else if (!locksFile.LockTableByte(session, kind)) {
          // CanLock does not look at the session's own byte, and the whole-file lock keeps others
          // from setting bytes meanwhile, so a refusal here is raised as an error and not retried.
          throw ECrvException(20203, u"Cannot set table lock");
        }
        list.AddRef(kind, table, flag, true);
        return true;
      }
    }
    if (attempt + 1 < tries) Pause(delay, haveSection);
  }
  return false;
}

// Another session holds a locks file's whole-file lock only for one test-and-set or
// release at a time: none keeps it while this session holds a lock of the table, as that
// would be an exclusive lock, which no other lock lives beside. So a release waits for it
// through the waits the database was given and, should those end sooner, at least
// kReleaseWaitMs: a release given up leaves its lock behind, and that keeps every other
// session off the table until this one disconnects. The pauses are random, so that the
// tries never keep meeting the holds of another session that tries at a fixed rate.
bool TCrvDatabaseTableLockManager::WaitForWholeFile(TCrvTableLocksFile& locksFile) {
  // Negative or zero settings are lifted to usable values. With 10 tries of 50 ms the product is
  // only 500 ms, so the budget becomes kReleaseWaitMs; with 900 tries of 100 ms it is 90000 ms.
  const Int32 count = std::max<Int32>(pageManager_->LockRetryCount, 0);
  const Cardinal pause = std::max<Cardinal>(pageManager_->LockRetryPause, 1);
  const std::uint64_t budget = std::max<std::uint64_t>(static_cast<std::uint64_t>(count) * pause, kReleaseWaitMs);
  const std::uint64_t start = fw::os::GetTickCount64();
  while (!locksFile.LockWholeFile()) {
    if (fw::os::GetTickCount64() - start >= budget) return false;
    // Sleeps from 1 ms up to the configured pause. The cap keeps the cast to Int32 from turning a
    // huge pause negative.
    fw::TThread::Sleep(static_cast<Cardinal>(1 + RandomBelow(static_cast<Int32>(std::min<Cardinal>(pause, INT32_MAX)))));
  }
  return true;
}

// Runs after the released entry has left the list but while its byte is still locked, so the table
// is protected by the old lock until the weaker ones stand on their own. A covered record lock
// also gets its id written, from the copy in its entry.
bool TCrvDatabaseTableLockManager::RetakeCoveredLocks(Int32 session, Byte releasedKind, TCrvTableLocksFile& locksFile) {
  TCrvTableLockList& list = List(session);
  const Int32 table = locksFile.GetTableID();
  // The session's exclusive lock is the whole-file lock: held already.
  const bool viaWholeFile = releasedKind != kCrvLockExclusive && !list.Has(kCrvLockExclusive, table);
  if (viaWholeFile && !WaitForWholeFile(locksFile)) return false;
  struct TUnlock {
    TCrvTableLocksFile* file;
    ~TUnlock() {
      if (file) file->UnlockWholeFile();
    }
  } unlock{viaWholeFile ? &locksFile : nullptr};

  // Every covered lock must get its byte: one that cannot keeps the stronger lock in place
  // (the caller reports it), whatever the others did.
  bool all = true;
  for (Int32 i = 0; i < list.Count(); ++i) {
    const TCrvTableLockEntry& entry = list.Items(i);
    if (entry.Table != table || !list.NeedsOwnByte(i, releasedKind)) continue;
    const bool taken = entry.Kind == kCrvLockRecord ? locksFile.LockRecordByte(session, entry.RecordID)
                                                    : locksFile.LockTableByte(session, entry.Kind);
    if (taken)
      list.MarkInFile(i);
    else
      all = false;
  }
  return all;
}

bool TCrvDatabaseTableLockManager::UnlockTable(Int32 session, Byte kind, bool force, bool ignoreMissing,
                                               TCrvTableLocksFile& locksFile) {
  if (!Active()) return true;
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  const Int32 table = locksFile.GetTableID();
  const Int32 index = list.Find(kind, table);
  if (index < 0 && ignoreMissing) return true;
  // Flag and record id are copied now because RemoveRef may erase the entry, and a failed release
  // has to rebuild it from them.
  const Byte flag = index >= 0 ? list.Items(index).RequestFlag : 0;
  const TCrvRecordID recordID = index >= 0 ? list.Items(index).RecordID : TCrvRecordID{};
  bool wasInFile = false;
  list.RemoveRef(kind, table, force, wasInFile);
  // Nothing to do in the file while references remain, or when the lock was only covered and never
  // had a byte.
  if (list.Has(kind, table) || !wasInFile) return true;

  bool released = false;
  if (RetakeCoveredLocks(session, kind, locksFile)) {
    if (kind == kCrvLockExclusive) {
      released = RetryOperation(pageManager_->LockRetryCount, pageManager_->LockRetryPause,
                                [&] { return locksFile.UnlockWholeFile(); });
    } else {
      // If the session has the table exclusively, the whole-file lock is already its own. The hold
      // is then built as not held, so its destructor does not end the exclusive lock.
      const bool ownWholeFile = list.Has(kCrvLockExclusive, table);
      TWholeFileHold whole(locksFile, !ownWholeFile && WaitForWholeFile(locksFile));
      if (ownWholeFile || whole.Held()) {
        if (!locksFile.UnlockTableByte(session, kind)) throw ECrvException(20204, u"Cannot unlock table");
        released = true;
      }
    }
  }
  if (!released) {
    // The file lock is still in place, so the entry comes back marked as in the file, and a later
    // release can try again.
    list.AddRef(kind, table, flag, true);
    list.SetRecordID(list.Find(kind, table), recordID);
    return false;
  }
  return true;
}

bool TCrvDatabaseTableLockManager::LockRecord(Int32 session, TCrvTableLocksFile& locksFile, Int32 delay, Int32 tries,
                                              const TCrvRecordID& recordID) {
  if (!Active()) return true;
  const std::uint64_t start = fw::os::GetTickCount64();
  // Negative values count as 0 before the unsigned product, which would otherwise become enormous.
  // A delay of 100 with 900 tries gives 90000 ms; a delay of 0 gives a limit of 0, so the loop
  // ends after one attempt.
  const std::uint64_t limit = static_cast<std::uint64_t>(delay > 0 ? delay : 0) * static_cast<std::uint64_t>(tries > 0 ? tries : 0);
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  const Int32 table = locksFile.GetTableID();
  if (list.Has(kCrvLockRecord, table)) return false;
  // An exclusive lock keeps all others off the table, and a transaction edit with flag 0 was
  // granted only with no foreign edit lock present. The record is then just noted with its id, to
  // get a byte when that lock goes. A transaction edit with flag 1 may stand beside foreign edits,
  // so the record must go through the file.
  if (list.Has(kCrvLockExclusive, table) || list.HasWithFlag(kCrvLockTransactionEdit, table, 0)) {
    list.AddRef(kCrvLockRecord, table, 1, false);
    list.SetRecordID(list.Find(kCrvLockRecord, table), recordID);
    return true;
  }
  for (Int32 attempt = 0; attempt < tries; ++attempt) {
    {
      TWholeFileHold whole(locksFile);
      if (whole.Held() && !locksFile.IsRecordLockedByOther(session, recordID)) {
        if (!locksFile.LockRecordByte(session, recordID)) throw ECrvException(20205, u"Cannot lock record");
        list.AddRef(kCrvLockRecord, table, 1, true);
        list.SetRecordID(list.Find(kCrvLockRecord, table), recordID);
        return true;
      }
    }
    // Section is left for the sleep so that other threads can work, perhaps to release this very
    // record. The hold on the locks file has already ended.
    Section.Leave();
    if (delay > 0) fw::TThread::Sleep(static_cast<fw::Cardinal>(delay));
    Section.Enter();
    if (fw::os::GetTickCount64() - start >= limit) break;
  }
  return false;
}

bool TCrvDatabaseTableLockManager::UnlockRecord(Int32 session, TCrvTableLocksFile& locksFile,
                                                const TCrvRecordID& recordID) {
  if (!Active()) return true;
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  const Int32 table = locksFile.GetTableID();
  if (!list.Has(kCrvLockRecord, table)) return false;
  bool wasInFile = false;
  list.RemoveRef(kCrvLockRecord, table, false, wasInFile);
  // A record lock that was only noted under a stronger lock has no byte to free.
  if (!wasInFile) return true;
  const bool ownWholeFile = list.Has(kCrvLockExclusive, table);
  TWholeFileHold whole(locksFile, !ownWholeFile && WaitForWholeFile(locksFile));
  const bool released = ownWholeFile || whole.Held();
  if (released && !locksFile.UnlockRecordByte(session)) throw ECrvException(20206, u"Cannot unlock record");
  if (!released) {
    // The byte is still locked, so the entry returns with its id and the list keeps matching the
    // file.
    list.AddRef(kCrvLockRecord, table, 1, true);
    list.SetRecordID(list.Find(kCrvLockRecord, table), recordID);
  }
  return released;
}

bool TCrvDatabaseTableLockManager::ReleaseSessionLocks(Int32 session) {
  if (!Active()) return true;
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  // Empties the list on every way out. Being declared after guard, it is destroyed first, so the
  // clearing still happens inside the section.
  struct TClear {
    TCrvTableLockList& list;
    ~TClear() { list.Clear(); }
  } clear{list};
  std::vector<Int32> tables;
  // Collects each table once, and only from entries that hold something in the file; covered
  // entries simply vanish with the list.
  for (Int32 i = 0; i < list.Count(); ++i)
    if (list.Items(i).InFile && std::find(tables.begin(), tables.end(), list.Items(i).Table) == tables.end())
      tables.push_back(list.Items(i).Table);
  bool all = true;
  for (Int32 table : tables) {
    try {
      TCrvTableLocksFile locksFile(pageManager_);
      locksFile.OpenFile(table);
      bool exclusive = false;
      // The session's exclusive lock is the whole-file lock: held already.
      const bool ownWholeFile = list.Has(kCrvLockExclusive, table);
      for (Int32 i = 0; i < list.Count(); ++i) {
        const TCrvTableLockEntry& entry = list.Items(i);
        if (entry.Table != table || !entry.InFile) continue;
        if (entry.Kind == kCrvLockExclusive) {
          exclusive = true;
          continue;
        }
        TWholeFileHold whole(locksFile, !ownWholeFile && WaitForWholeFile(locksFile));
        const bool released = (ownWholeFile || whole.Held()) &&
                              (entry.Kind == kCrvLockRecord ? locksFile.UnlockRecordByte(session)
                                                            : locksFile.UnlockTableByte(session, entry.Kind));
        all = all && released;
      }
      // The exclusive lock is the whole-file lock itself: it goes last.
      if (exclusive) all = locksFile.UnlockWholeFile() && all;
    } catch (const ECrvException&) {
      // A failure on one table is only noted, so that the remaining tables still get their locks
      // released.
      all = false;
    }
  }
  return all;
}

bool TCrvDatabaseTableLockManager::IsRecordLockedByOther(Int32 session, TCrvTableLocksFile& locksFile,
                                                         const TCrvRecordID& recordID) {
  if (!Active()) return false;
  TSectionHold guard(Section);
  return locksFile.IsRecordLockedByOther(session, recordID);
}

bool TCrvDatabaseTableLockManager::LockModifiedTables(Int32 session) {
  if (!Active()) return true;
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  if (list.Count() == 0) return true;
  // The tables are copied out first because LockTable adds entries to the list while it would be
  // walked.
  std::vector<Int32> edited;
  for (Int32 i = 0; i < list.Count(); ++i)
    if (list.Items(i).Kind == kCrvLockTransactionEdit) edited.push_back(list.Items(i).Table);

  // Only the write locks taken here are given back on failure: a write lock the session
  // held before stays as it was.
  std::vector<Int32> taken;
  bool ok = true;
  for (const Int32 table : edited) {
    // Only an exclusive lock covers write. A transaction edit does not, since it lets readers in,
    // and these must be gone before the commit goes on.
    if (list.IsCoveredByOther(kCrvLockWrite, table)) continue;
    TCrvTableLocksFile file(pageManager_);
    file.OpenFile(table);
    // haveSection is true because guard already holds Section, so LockTable neither enters nor
    // leaves it, even during its pauses. A write lock held before just gains a reference, which
    // the rollback below takes off again.
    if (!LockTable(session, kCrvLockWrite, 1, true, CommitLockDelay, CommitLockTries, file)) {
      ok = false;
      break;
    }
    taken.push_back(table);
  }
  if (ok) return true;
  for (const Int32 table : taken) {
    TCrvTableLocksFile file(pageManager_);
    file.OpenFile(table);
    if (!UnlockTable(session, kCrvLockWrite, false, false, file))
      throw ECrvException(20234, u"Some table locks still exist");
  }
  return false;
}

bool TCrvDatabaseTableLockManager::ReleaseCommitLocks(Int32 session) {
  if (!Active()) return true;
  TSectionHold guard(Section);
  TCrvTableLockList& list = List(session);
  if (list.Count() == 0) return true;
  std::vector<Int32> recordTables;
  for (Int32 i = 0; i < list.Count(); ++i)
    if (list.Items(i).Kind == kCrvLockRecord) recordTables.push_back(list.Items(i).Table);
  for (const Int32 table : recordTables) {
    // Edit locks come before any release. With a transaction edit still held, the edit request is
    // covered and succeeds at once without a byte; releasing the transaction edit below then gives
    // the edit, and a record lock noted under it, bytes of their own.
    if (list.Has(kCrvLockEdit, table)) continue;
    TCrvTableLocksFile file(pageManager_);
    file.OpenFile(table);
    if (!LockTable(session, kCrvLockEdit, 1, true, CommitLockDelay, CommitLockTries, file)) return false;
  }
  // UnlockTable erases entries, so kinds and tables are copied before the loop.
  std::vector<std::pair<Byte, Int32>> release;
  for (Int32 i = 0; i < list.Count(); ++i)
    if (list.Items(i).Kind == kCrvLockTransactionEdit || list.Items(i).Kind == kCrvLockWrite)
      release.emplace_back(list.Items(i).Kind, list.Items(i).Table);
  for (const auto& [kind, table] : release) {
    TCrvTableLocksFile file(pageManager_);
    file.OpenFile(table);
    // force drops the entry whatever its count, since the end of the transaction ends all
    // references to these two kinds together.
    UnlockTable(session, kind, true, false, file);
  }
  return true;
}

}  // namespace crv
