// The three internal files that describe a database file as a whole.
//
// System directory: a transacted file of page type 4 that always starts at page 2; its
// content is an array of 5-byte entries (u8 kind: 1 table list, 2 active-session file;
// i32 start page of that file).
//
// Active-session file: a direct-access file of page type 5 with one byte per allowed
// connection. Only the byte-range locks of the bytes count: a locked byte n is a connected
// multi-user session whose session id is n. A single-user process locks them all, so that
// no multi-user session gets in, and a single-user opener that finds any of them locked
// knows that somebody else is connected.
//
// Table list: a transacted file of page type 6; its content is an array of 272-byte
// entries in creation order:
//   0 256 bytes  table name: length byte, then up to 255 characters (8-bit, the system
//                code page); the bytes past the name are written as zeros
//   256 i32 table object id, 260 i32 metadata file start page, 264 i32 most-updated file
//   start page, 268 i32 locks file start page
//
// The directory and the table list are read and written in the system session -2; they
// reach the file when that session commits.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
}

namespace crv {

using fw::AnsiString;
using fw::UnicodeString;

inline constexpr Int32 kCrvSystemDirectoryPageNo = 2;
inline constexpr Int32 kCrvSystemSessionID = -2;

// Kinds of system directory entries.
enum : Byte {
  kCrvDirectoryTableList = 1,
  kCrvDirectoryActiveSessions = 2,
};

struct TCrvSystemDirectoryEntry {
  Byte Kind = 0;
  Int32 StartPage = -1;
};
inline constexpr Int32 kCrvSystemDirectoryEntrySize = 5;

class TCrvSystemDirectory : public fw::TObject {
 public:
  explicit TCrvSystemDirectory(TCrvPageManager* pageManager);

  // Creates the directory's file; 30392 "Error Creating SystemDirectory.
  // SystemDirectoryPageNo=%d. Real PageNo=%d." when it did not get page 2.
  void CreateDirectory();
  // Opens the file at page 2 and reads its entries (whole entries only).
  void LoadDirectory();
  void SaveDirectory();
  void AddEntry(Byte kind, Int32 startPage);
  // The start page of the first entry of the kind; -1 when there is none.
  Int32 FindEntry(Byte kind) const;

  const std::vector<TCrvSystemDirectoryEntry>& Entries() const { return entries_; }

 private:
  TCrvPageManager* pageManager_;
  std::unique_ptr<TCrvInternalDBTransactedAccessFile> file_;
  std::vector<TCrvSystemDirectoryEntry> entries_;
};

// The connection slots of a database file. The whole-file lock of the file (the first byte
// of its start page) is the mutex of slot claims between processes.
class TCrvActiveSessionsFile : public fw::TObject {
 public:
  explicit TCrvActiveSessionsFile(TCrvDiskPageManager* pageManager);
  ~TCrvActiveSessionsFile() override;

  // A file of slotCount bytes created in the system session; returns its start page.
  Int32 CreateFile(Int32 slotCount);
  // The slot count is the smaller of the stored and the loaded size.
  void Open(Int32 startPage);
  void Close();

  // A multi-user session's slot: the first slot byte that can be locked; it stays locked
  // while the session is connected. Single-user databases answer 0. 20094 "Cannot
  // connect session. Maximum connections quantity exceeded or database is open in
  // single-user mode" when every slot is taken; 20091 "Cannot lock sessions file" when the
  // file lock was never obtained (nothing is claimed then); 20093 "Cannot unlock sessions
  // file" when the file lock could not be released (the claimed slot is released again).
  Int32 ConnectSlot();
  // 20095 "Cannot disconnect session" when the slot byte could not be unlocked, 20096
  // "Cannot unlock sessions file".
  void DisconnectSlot(Int32 slot);
  // A single-user process's first connection: locks every slot when none is locked and
  // answers true; false when another session holds one. 20240 "Cannot unlock sessions
  // file"; 20091 when the file lock was never obtained.
  bool TryLockAllSlots();
  // Unlocks every slot (the process's last single-user session leaves). 20241 "Cannot
  // unlock sessions file".
  void UnlockAllSlots();
  // Whether another connection holds the slot: asked under the file lock, so that the
  // moment the byte is tried no connecting session takes it for held. True when the file
  // lock is never had. Never for a slot of this connection (the try would take it over).
  bool IsSlotHeld(Int32 slot);

  bool IsOpen() const { return file_ != nullptr; }
  Int32 GetSlotCount() const { return slotCount_; }
  Int32 GetStartPageNo() const;

 private:
  // Waits for the file lock (4500 tries, 20 ms apart).
  bool WaitForFileLock();

  TCrvDiskPageManager* pageManager_;
  std::unique_ptr<TCrvInternalDBDirectAccessFile> file_;
  Int32 slotCount_ = 0;
};

// One table of the table list.
struct TCrvTableListEntry {
  AnsiString Name;  // at most 255 characters
  Int32 TableID = 0;
  Int32 MetadataPage = -1;
  Int32 MostUpdatedPage = -1;
  Int32 LocksPage = -1;
};
inline constexpr Int32 kCrvTableListEntrySize = 272;
void EncodeTableListEntry(const TCrvTableListEntry& entry, Byte* out);
TCrvTableListEntry DecodeTableListEntry(const Byte* in);

// Names compare after both are upper-cased as UTF-16 (a stored name is read in the system
// code page); the first match counts. The entries change only in memory until SaveList.
class TCrvTableListFile : public fw::TObject {
 public:
  explicit TCrvTableListFile(TCrvPageManager* pageManager);

  // A new file in the system session; returns its start page (the object stays closed).
  Int32 CreateFile();
  // 30393 "Table list file already opened." when open.
  void Open(Int32 startPage);
  void Close();
  void LoadList();
  void SaveList();
  // 30395 "Cannot create table. Table '%s' already exists" for a name already present.
  void AddTable(Int32 tableID, const UnicodeString& name, Int32 locksPage, Int32 mostUpdatedPage, Int32 metadataPage);
  // 30396 "Table '%s' not exists." for a missing name.
  void FindTable(const UnicodeString& name, Int32& tableID, Int32& metadataPage, Int32& mostUpdatedPage,
                 Int32& locksPage) const;
  // 30405 for a missing name; the order of the others is kept.
  void DeleteTable(const UnicodeString& name);
  // 30397 for a missing name; the entry keeps its place. 30398 "Cannot rename table. Table
  // '%s' already exists" when another entry has the new name.
  void RenameTable(const UnicodeString& name, const UnicodeString& newName);
  bool TableExists(const UnicodeString& name) const;
  // LoadList, then every name in stored order.
  void GetTableNames(fw::TStrings& list);

  bool IsOpen() const { return file_ != nullptr; }
  Int32 GetStartPageNo() const { return file_ ? file_->GetStartPageNo() : -1; }
  const std::vector<TCrvTableListEntry>& Entries() const { return entries_; }
  // Changes whenever the entries may have changed (loaded, added, removed, renamed,
  // closed), and never comes back to an earlier value in the process: a table that found
  // itself in the list at one value is still there, at the same pages, while it stays.
  std::uint64_t Generation() const { return generation_; }

 private:
  Int32 IndexOf(const UnicodeString& name) const;
  TCrvInternalDBTransactedAccessFile& File(const char16_t* operation);

  // Forgets the upper-cased names after a change of the entries.
  void EntriesChanged();

  TCrvPageManager* pageManager_;
  std::unique_ptr<TCrvInternalDBTransactedAccessFile> file_;
  std::vector<TCrvTableListEntry> entries_;
  // The entries' names as IndexOf compares them, in the entries' order: every open of a
  // table looks its name up, and converting and upper-casing the names before it on each
  // look-up costs more the more tables the database has. Made on the first look-up after
  // the entries changed (the database's lock serialises the look-ups).
  mutable std::vector<UnicodeString> upperNames_;
  mutable bool upperNamesMade_ = false;
  std::uint64_t generation_ = 0;
  // The content the entries were last loaded from, while they have not changed since.
  std::vector<Byte> loadedContent_;
  bool loadedValid_ = false;
};

}  // namespace crv
