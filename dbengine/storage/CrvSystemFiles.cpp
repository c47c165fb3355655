/*
 * Reads and writes the internal files that describe a database: the system directory, the
 * connection slots and the table list. Creating a slot file or table list yields a start page,
 * which the directory records by kind and FindEntry gives back for a later Open. The directory and
 * the table list are edited as vectors in memory and written back whole by SaveDirectory and
 * SaveList. The slot file works through byte locks instead: its content is never read for a
 * decision, and the file lock is taken around slot operations so that processes do not claim slots
 * at the same moment.
 */
#include "dbengine/storage/CrvSystemFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvWideStrings.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv {

using namespace byteorder;

namespace {

UnicodeString UpperName(const AnsiString& name) { return UpperCaseWide(fw::os::AnsiToWide(name)); }

AnsiString StoredName(const UnicodeString& name) {
  AnsiString stored = fw::os::WideToAnsi(name);
  // The length is stored in a single byte, so a name of 300 bytes is cut to its first 255.
  if (stored.size() > 255) stored.resize(255);
  return stored;
}

}  // namespace

// ---- System directory -----------------------------------------------------------------------

TCrvSystemDirectory::TCrvSystemDirectory(TCrvPageManager* pageManager)
    : pageManager_(pageManager),
      file_(std::make_unique<TCrvInternalDBTransactedAccessFile>(pageManager, kCrvPageTypeFileSystemDirectory)) {}

void TCrvSystemDirectory::CreateDirectory() {
  file_->CreateFile(kCrvSystemSessionID);
  if (file_->GetStartPageNo() != kCrvSystemDirectoryPageNo)
    throw ECrvException(30392, u"Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {file_->GetStartPageNo(), kCrvSystemDirectoryPageNo});
}

// Replaces the entries in memory with those of the file. With 12 bytes of content, entries are
// read at offsets 0 and 5; the 2 bytes left at offset 10 are ignored.
void TCrvSystemDirectory::LoadDirectory() {
  file_->Open(kCrvSystemDirectoryPageNo);
  const std::vector<Byte> content = file_->ReadContent(kCrvSystemSessionID, true);
  entries_.clear();
  // Whole entries only: a damaged size never reads beyond what was found.
  for (std::size_t at = 0; at + kCrvSystemDirectoryEntrySize <= content.size(); at += kCrvSystemDirectoryEntrySize)
    entries_.push_back({content[at], GetI32(content.data() + at + 1)});
}

// Packs the entries without padding, which is why each field is placed by hand: entry 1 has its
// kind at offset 5 and its start page at offsets 6 to 9.
void TCrvSystemDirectory::SaveDirectory() {
  std::vector<Byte> content(entries_.size() * kCrvSystemDirectoryEntrySize);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Byte* at = content.data() + i * kCrvSystemDirectoryEntrySize;
    at[0] = entries_[i].Kind;
    PutI32(at + 1, entries_[i].StartPage);
  }
  file_->WriteFile(kCrvSystemSessionID, content.data(), 0, kCompressionNone, static_cast<Int32>(content.size()));
}

void TCrvSystemDirectory::AddEntry(Byte kind, Int32 startPage) { entries_.push_back({kind, startPage}); }

// The first match wins, so a second entry added for the same kind is never returned.
Int32 TCrvSystemDirectory::FindEntry(Byte kind) const {
  for (const TCrvSystemDirectoryEntry& entry : entries_)
    if (entry.Kind == kind) return entry.StartPage;
  return -1;
}

// ---- Active-session slots -------------------------------------------------------------------

TCrvActiveSessionsFile::TCrvActiveSessionsFile(TCrvDiskPageManager* pageManager) : pageManager_(pageManager) {}

TCrvActiveSessionsFile::~TCrvActiveSessionsFile() = default;

// Works on a temporary file object, so this object does not become open: Open has to be called
// with the returned page before slots can be used.
Int32 TCrvActiveSessionsFile::CreateFile(Int32 slotCount) {
  TCrvInternalDBDirectAccessFile file(pageManager_, kCrvPageTypeActiveSessionList);
  file.CreateFile(slotCount);
  return file.GetStartPageNo();
}

void TCrvActiveSessionsFile::Open(Int32 startPage) {
  // The new file object replaces the current one only after it has opened, so a throwing Open
  // leaves the earlier file and slot count in place.
  auto file = std::make_unique<TCrvInternalDBDirectAccessFile>(pageManager_, kCrvPageTypeActiveSessionList);
  file->Open(startPage);
  // A slot must lie within both sizes: with 100 bytes stored but 80 loaded, only slots 0 to 79 are
  // used.
  slotCount_ = std::min(file->GetSize(), file->GetLoadedSize());
  if (slotCount_ < 0) slotCount_ = 0;
  file_ = std::move(file);
}

void TCrvActiveSessionsFile::Close() {
  file_.reset();
  slotCount_ = 0;
}

Int32 TCrvActiveSessionsFile::GetStartPageNo() const { return file_ ? file_->GetStartPageNo() : -1; }

// False means that the retries set in the page manager ran out; a closed file throws instead.
// After true, the caller has to release the file lock on every path, exceptions included.
bool TCrvActiveSessionsFile::WaitForFileLock() {
  if (!file_) throw ECrvException(20156, u"Cannot perform this operation (%s) on closed internal file", {u"LockFile"});
  return RetryOperation(pageManager_->LockRetryCount, pageManager_->LockRetryPause, [this] { return file_->LockFile(); });
}

Int32 TCrvActiveSessionsFile::ConnectSlot() {
  if (!pageManager_->MultiUser) return 0;
  // Without the file lock another process may be claiming the same slot: nothing is
  // claimed then, so nothing can be left behind.
  if (!WaitForFileLock()) throw ECrvException(20091, u"Cannot lock sessions file");
  Int32 slot = -1;
  try {
    // Tries the slots from the lowest up, and the lock that succeeds is itself the claim. With
    // slots 0 and 1 held elsewhere, locking 2 succeeds and 2 is returned; a slot given up earlier
    // is therefore taken again first.
    for (Int32 n = 0; n < slotCount_; ++n)
      if (file_->LockByte(n)) {
        slot = n;
        break;
      }
  } catch (...) {
    file_->UnlockFile();
    throw;
  }
  // The file lock is released before the result is looked at, so that a full slot list does not
  // leave other processes waiting for it.
  const bool unlocked = file_->UnlockFile();
  if (!unlocked) {
    // The session is not connected: the slot it claimed goes back.
    if (slot >= 0) file_->UnlockByte(slot);
    throw ECrvException(20093, u"Cannot unlock sessions file");
  }
  if (slot < 0)
    throw ECrvException(
        20094, u"Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
  return slot;
}

void TCrvActiveSessionsFile::DisconnectSlot(Int32 slot) {
  // In single-user mode ConnectSlot claimed no byte, so there is none to give back; the slots
  // locked by TryLockAllSlots go through UnlockAllSlots.
  if (!pageManager_->MultiUser) return;
  // The slot byte is this handle's own: it can go even when the file lock is not had.
  const bool haveFileLock = WaitForFileLock();
  bool released = false;
  try {
    released = file_->UnlockByte(slot);
  } catch (...) {
    if (haveFileLock) file_->UnlockFile();
    throw;
  }
  // Both releases are tried before either failure is reported. When both fail, the slot error is
  // the one thrown. A file lock that was never obtained does not count as a failure.
  const bool unlocked = !haveFileLock || file_->UnlockFile();
  if (!released) throw ECrvException(20095, u"Cannot disconnect session");
  if (!unlocked) throw ECrvException(20096, u"Cannot unlock sessions file");
}

bool TCrvActiveSessionsFile::TryLockAllSlots() {
  if (!WaitForFileLock()) throw ECrvException(20091, u"Cannot lock sessions file");
  bool all = false;
  try {
    // The region is tested first, so that in the usual case of a connected session no slot byte is
    // taken at all, not even for a moment.
    if (slotCount_ > 0 && !file_->IsRegionLocked(0, slotCount_)) {
      Int32 n = 0;
      while (n < slotCount_ && file_->LockByte(n)) ++n;
      // True only if the loop got through every slot. If the lock on slot 3 fails, n is 3 and
      // slots 2, 1 and 0 are unlocked again in that order.
      all = n == slotCount_;
      // A byte taken meanwhile by a process that does not wait for the file lock: give back
      // what was taken rather than hold half the slots.
      if (!all)
        while (n > 0) file_->UnlockByte(--n);
    } else if (slotCount_ == 0) {
      // A file without slots has nobody to shut out, so it counts as fully locked.
      all = true;
    }
  } catch (...) {
    file_->UnlockFile();
    throw;
  }
  if (!file_->UnlockFile()) {
    // The caller gets an exception and not true, so it will not know that it holds the slots; they
    // are given back first.
    if (all)
      for (Int32 n = 0; n < slotCount_; ++n) file_->UnlockByte(n);
    throw ECrvException(20240, u"Cannot unlock sessions file");
  }
  return all;
}

void TCrvActiveSessionsFile::UnlockAllSlots() {
  // Goes on without the file lock when it cannot be had, since keeping the slots locked would shut
  // other sessions out. The results of the single unlocks are not checked.
  const bool haveFileLock = WaitForFileLock();
  try {
    for (Int32 n = 0; n < slotCount_; ++n) file_->UnlockByte(n);
  } catch (...) {
    if (haveFileLock) file_->UnlockFile();
    throw;
  }
  if (haveFileLock && !file_->UnlockFile()) throw ECrvException(20241, u"Cannot unlock sessions file");
}

bool TCrvActiveSessionsFile::IsSlotHeld(Int32 slot) {
  if (slot < 0 || slot >= slotCount_) return false;
  // Without the file lock the byte cannot be tested reliably, so the cautious answer is that the
  // slot is in use. An out-of-range slot has already been answered with false, which after Close
  // covers every slot because the count is zero.
  if (!WaitForFileLock()) return true;
  bool held = true;
  try {
    held = file_->IsByteLocked(slot);
  } catch (...) {
    file_->UnlockFile();
    throw;
  }
  file_->UnlockFile();
  return held;
}

// ---- Table list -----------------------------------------------------------------------------

void EncodeTableListEntry(const TCrvTableListEntry& entry, Byte* out) {
  // Clearing the whole record first leaves zeros behind a short name. For "ITEMS", byte 0 is 5,
  // bytes 1 to 5 hold the letters, bytes 6 to 255 stay zero and the table id starts at 256.
  std::memset(out, 0, kCrvTableListEntrySize);
  const std::size_t length = std::min<std::size_t>(entry.Name.size(), 255);
  out[0] = static_cast<Byte>(length);
  std::memcpy(out + 1, entry.Name.data(), length);
  PutI32(out + 256, entry.TableID);
  PutI32(out + 260, entry.MetadataPage);
  PutI32(out + 264, entry.MostUpdatedPage);
  PutI32(out + 268, entry.LocksPage);
}

TCrvTableListEntry DecodeTableListEntry(const Byte* in) {
  TCrvTableListEntry entry;
  // The length is one byte, so even its largest value, 255, ends the name right before the table
  // id at offset 256.
  entry.Name.assign(reinterpret_cast<const char*>(in + 1), in[0]);
  entry.TableID = GetI32(in + 256);
  entry.MetadataPage = GetI32(in + 260);
  entry.MostUpdatedPage = GetI32(in + 264);
  entry.LocksPage = GetI32(in + 268);
  return entry;
}

namespace {
// Shared by every list of the process, so that a list made where a closed one was never
// repeats a generation the other gave out.
std::atomic<std::uint64_t> gTableListGenerations{0};
}  // namespace

// Drawing a generation here gives even an empty, unopened list a value of its own; since the
// counter is raised before use, the first one handed out is 1.
TCrvTableListFile::TCrvTableListFile(TCrvPageManager* pageManager) : pageManager_(pageManager) { EntriesChanged(); }

// Every change of entries_ has to be followed by this call. Otherwise IndexOf could search old
// names, LoadList could skip a needed reload, and holders of the old generation would trust
// outdated pages.
void TCrvTableListFile::EntriesChanged() {
  upperNamesMade_ = false;
  loadedValid_ = false;
  // Relaxed ordering is enough, because only the uniqueness of the number matters and no other
  // data is published through it.
  generation_ = gTableListGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
}

Int32 TCrvTableListFile::CreateFile() {
  TCrvInternalDBTransactedAccessFile file(pageManager_, kCrvPageTypeTableList);
  file.CreateFile(kCrvSystemSessionID);
  return file.GetStartPageNo();
}

void TCrvTableListFile::Open(Int32 startPage) {
  if (file_) throw ECrvException(30393, u"Table list file already opened.");
  file_ = std::make_unique<TCrvInternalDBTransactedAccessFile>(pageManager_, kCrvPageTypeTableList);
  file_->Open(startPage);
}

// Entries not yet written by SaveList are lost here.
void TCrvTableListFile::Close() {
  file_.reset();
  entries_.clear();
  EntriesChanged();
}

TCrvInternalDBTransactedAccessFile& TCrvTableListFile::File(const char16_t* operation) {
  if (!file_)
    throw ECrvException(30389, u"Cannot perform this operation (%s) on closed internal file", {UnicodeString(operation)});
  return *file_;
}

// Replaces the entries with the content of the file, so additions, deletions and renames not
// passed to SaveList before are discarded. When the bytes equal those of the last load, the
// generation and the cached names stay valid too.
void TCrvTableListFile::LoadList() {
  std::vector<Byte> content = File(u"ReadFile").ReadContent(kCrvSystemSessionID, true);
  // A multi-user open reads the list again each time: the entries stay as they are while
  // the file holds what they were last read from.
  if (loadedValid_ && content == loadedContent_) return;
  std::vector<TCrvTableListEntry> entries;
  entries.reserve(content.size() / kCrvTableListEntrySize);
  for (std::size_t at = 0; at + kCrvTableListEntrySize <= content.size(); at += kCrvTableListEntrySize)
    entries.push_back(DecodeTableListEntry(content.data() + at));
  entries_ = std::move(entries);
  // Must come before the two lines below it, because it clears loadedValid_.
  EntriesChanged();
  loadedContent_ = std::move(content);
  loadedValid_ = true;
}

void TCrvTableListFile::SaveList() {
  std::vector<Byte> content(entries_.size() * kCrvTableListEntrySize);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    EncodeTableListEntry(entries_[i], content.data() + i * kCrvTableListEntrySize);
  File(u"WriteFile").WriteFile(kCrvSystemSessionID, content.data(), 0, kCompressionNone,
                               static_cast<Int32>(content.size()));
}

Int32 TCrvTableListFile::IndexOf(const UnicodeString& name) const {
  // The wanted name takes the same path as a stored one, through the code page and the 255-byte
  // cut. Without that, a table created with a longer name could not be found by that name.
  const UnicodeString wanted = UpperCaseWide(fw::os::AnsiToWide(StoredName(name)));
  // Add, delete, rename and load only drop the cache; the next look-up rebuilds it in the order of
  // entries_, so a position in one vector is valid in the other.
  if (!upperNamesMade_ || upperNames_.size() != entries_.size()) {
    upperNames_.clear();
    upperNames_.reserve(entries_.size());
    for (const TCrvTableListEntry& entry : entries_) upperNames_.push_back(UpperName(entry.Name));
    upperNamesMade_ = true;
  }
  for (std::size_t i = 0; i < upperNames_.size(); ++i)
    if (upperNames_[i] == wanted) return static_cast<Int32>(i);
  return -1;
}

// The page arguments come in a different order from those of FindTable, and all are Int32, so the
// compiler does not notice a swap. Names that differ only in case, or only beyond the stored 255
// bytes, count as duplicates.
void TCrvTableListFile::AddTable(Int32 tableID, const UnicodeString& name, Int32 locksPage, Int32 mostUpdatedPage,
                                 Int32 metadataPage) {
  if (IndexOf(name) >= 0) throw ECrvException(30395, u"Cannot create table. Table '%s' already exists", {name});
  TCrvTableListEntry entry;
  entry.Name = StoredName(name);
  entry.TableID = tableID;
  entry.MetadataPage = metadataPage;
  entry.MostUpdatedPage = mostUpdatedPage;
  entry.LocksPage = locksPage;
  entries_.push_back(std::move(entry));
  EntriesChanged();
}

// The output arguments are left untouched when the table is missing, as the exception comes before
// the first assignment.
void TCrvTableListFile::FindTable(const UnicodeString& name, Int32& tableID, Int32& metadataPage,
                                  Int32& mostUpdatedPage, Int32& locksPage) const {
  const Int32 i = IndexOf(name);
  if (i < 0) throw ECrvException(30396, u"Table '%s' not exists.", {name});
  const TCrvTableListEntry& entry = entries_[static_cast<std::size_t>(i)];
  tableID = entry.TableID;
  metadataPage = entry.MetadataPage;
  mostUpdatedPage = entry.MostUpdatedPage;
  locksPage = entry.LocksPage;
}

void TCrvTableListFile::DeleteTable(const UnicodeString& name) {
  const Int32 i = IndexOf(name);
  if (i < 0) throw ECrvException(30405, u"Table '%s' not exists.", {name});
  entries_.erase(entries_.begin() + i);
  EntriesChanged();
}

void TCrvTableListFile::RenameTable(const UnicodeString& name, const UnicodeString& newName) {
  const Int32 i = IndexOf(name);
  if (i < 0) throw ECrvException(30397, u"Table '%s' not exists.", {name});
  // Two entries of one name would hide the second table for good.
  const Int32 other = IndexOf(newName);
  // Finding the entry itself is allowed, so that a rename from "items" to "Items" can change only
  // the case.
  if (other >= 0 && other != i)
    throw ECrvException(30398, u"Cannot rename table. Table '%s' already exists", {newName});
  entries_[static_cast<std::size_t>(i)].Name = StoredName(newName);
  EntriesChanged();
}

bool TCrvTableListFile::TableExists(const UnicodeString& name) const { return IndexOf(name) >= 0; }

// Because of the reload, the names are those of the file, and unsaved changes in memory are
// replaced as in LoadList.
void TCrvTableListFile::GetTableNames(fw::TStrings& list) {
  LoadList();
  list.Clear();
  for (const TCrvTableListEntry& entry : entries_) list.Add(fw::os::AnsiToWide(entry.Name));
}

}  // namespace crv
