// The database file and its page manager. A database file is a fixed prefix (main header,
// encryption block, lock block, next object id) followed by equal-sized pages. The disk
// page manager creates and opens the file, checks the signature and the password, reads
// and writes pages with encryption and a CRC, hands out page numbers through the free-space
// manager, runs the commit protocol (commit state 1, the pages, commit state 2) and offers
// the single-byte locks through which processes sharing the file coordinate.
//
// All integers in the file are little-endian. B is the position of the main header in the
// file (0 for an ordinary database file):
//   B        76 bytes   main header
//   B + 76   280 bytes  encryption block
//   B + 356  20 bytes   lock block (byte 3: tables lock, byte 4: database lock)
//   B + 376  4 bytes    next object id (its first byte: the lock of GetNextObjectID)
//   B + 380 + N * page size: page N
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dbengine/core/CrvCipher.h"
#include "dbengine/storage/CrvCommitJournal.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvFreeSpace.h"
#include "dbengine/storage/CrvPageCache.h"

namespace crv {

// ---- Page types ---------------------------------------------------------------------

inline constexpr Word kCrvPageTypeUnknown = 0;
inline constexpr Word kCrvPageTypeEmpty = 1;
// kCrvPageTypeEAM = 2 and kCrvPageTypePFS = 3 (CrvFreeSpace.h)
inline constexpr Word kCrvPageTypeFileSystemDirectory = 4;
inline constexpr Word kCrvPageTypeActiveSessionList = 5;
inline constexpr Word kCrvPageTypeTableList = 6;
inline constexpr Word kCrvPageTypeTableLocks = 7;
inline constexpr Word kCrvPageTypeTableMetaData = 8;
inline constexpr Word kCrvPageTypeTableMostUpdated = 9;
inline constexpr Word kCrvPageTypeTableRecord = 10;
inline constexpr Word kCrvPageTypeTableBlob = 11;
// kCrvPageTypeIndex = 12 (CrvPageCache.h)
inline constexpr Word kCrvPageTypeTableIndex = kCrvPageTypeIndex;
inline constexpr Word kCrvPageTypeLast = 12;

// Page header fields beyond those of CrvPageCache.h.
inline constexpr Int32 kCrvPageHeaderCRCOffset = 14;
inline constexpr Int32 kCrvPageHeaderCipherOffset = 20;
inline constexpr Int32 kCrvPageHeaderTableOffset = 22;

// A page's stored change counter: valid values 0 .. kCrvMaxPageCounter (the next after it
// is 0); kCrvFreedPageCounter on disk marks a freed page, in memory a failed read.
inline constexpr Int32 kCrvMaxPageCounter = 0x7FFFFFFC;
inline constexpr Int32 kCrvFreedPageCounter = 0x7FFFFFFF;

// ---- File prefix --------------------------------------------------------------------

inline constexpr Int32 kCrvEncryptionBlockSize = 280;
inline constexpr Int32 kCrvCheckBlockSize = 256;
inline constexpr Int32 kCrvLockBlockSize = 20;
inline constexpr Int32 kCrvTablesLockOffset = 3;    // in the lock block
inline constexpr Int32 kCrvDatabaseLockOffset = 4;  // in the lock block
inline constexpr double kCrvFormatVersion = 6.08;
// Files of a format version below this must be converted before use.
inline constexpr double kCrvOldFormatVersion = 2.99;
inline constexpr Byte kCrvCommitConsistent = 2;
inline constexpr Byte kCrvCommitWriting = 1;
// Where the change counter and the commit state lie in the main header.
inline constexpr Int32 kCrvChangeCounterOffset = 38;
inline constexpr Int32 kCrvCommitStateOffset = 42;
inline constexpr Byte kCrvEncryptedFlag = 0xFF;
// The smallest page size a database file may have (the page header and some data).
inline constexpr Int32 kCrvMinPageSize = 64;

// Locks with retry: 4500 attempts 20 ms apart (about 90 seconds).
inline constexpr Int32 kCrvLockRetryCount = 4500;
inline constexpr Cardinal kCrvLockRetryPause = 20;

// The main header (76 bytes at B).
struct TCrvDatabaseHeader {
  std::array<Byte, 16> Signature{};
  Word HeaderSize = kCrvMainHeaderSize;
  double Version = kCrvFormatVersion;
  Word PageSize = 0;
  Word PagesPerExtent = 0;
  Int32 PageCount = 0;
  Int32 LastUsedPage = -1;  // highest page in use that is not a free-space page
  Int32 ChangeCounter = 0;  // + 1 at every commit
  Byte CommitState = kCrvCommitConsistent;
  Byte EncryptionFlag = 0;
  // A number drawn anew at the start of each commit, kept in its journal's start record and
  // written to the file with the commit's mark (it stays once the commit finished): a
  // journal is played back only onto a file whose mark carries its number. Copies of a
  // file, and files that reached the same change counter, draw numbers of their own. Zero
  // in files written before commits drew one (a field the layout left reserved).
  std::uint64_t CommitStamp = 0;
  std::array<Byte, 24> Reserved{};

  void Read(const Byte* bytes);       // kCrvMainHeaderSize bytes
  void Write(Byte* bytes) const;      // kCrvMainHeaderSize bytes
  fw::AnsiString SignatureText() const;
};

// The encryption block (280 bytes).
struct TCrvEncryptionBlock {
  Word BlockSize = kCrvEncryptionBlockSize;
  Byte CipherID = 0;
  Byte Reserved1 = 0;
  std::array<Byte, kCrvCheckBlockSize> CheckBlock{};  // enciphered random bytes
  Cardinal CheckCRC = 0;                               // engine CRC of the plain check block
  std::array<Byte, 16> Reserved2{};

  void Read(const Byte* bytes);
  void Write(Byte* bytes) const;
};

// The lock block (20 bytes): its size, then bytes that serve only as lock targets.
struct TCrvLockBlock {
  Word BlockSize = kCrvLockBlockSize;
  std::array<Byte, 18> Reserved{};

  void Read(const Byte* bytes);
  void Write(Byte* bytes) const;
};

// ---- Unit routines ------------------------------------------------------------------

// Up to n calls of operation, sleeping pause ms after every failed one; true at the first
// success.
bool RetryOperation(Int32 n, Cardinal pause, const std::function<bool()>& operation);
// "Unknown Page", "Empty Page", "EAM Page" ...; 30382 "Unknown Page Type: (%d)" above 12.
UnicodeString GetPageTypeName(Word pageType);
// Raises "Wrong page type. Found '%s', but expecting: '%s'" with the caller's code when the
// types differ.
void CheckPageType(Word found, Word expected, Int32 nativeCode);
// Enciphers / deciphers count bytes in place with a fresh cipher of the id keyed with the
// password. False for an unknown id (buffer untouched) or any failure inside.
bool EncryptByCipherID(Byte cipherID, void* buffer, Int32 count, const TCrvPassword& password);
bool DecryptByCipherID(Byte cipherID, void* buffer, Int32 count, const TCrvPassword& password);
// The engine CRC (no final inversion, from 0) of count bytes.
Cardinal EngineCRC(const void* buffer, Int32 count);

// What the disk page manager asks of the table pages cache in multi-user mode: whether the
// session is reading a table under a lock that has a version recorded, and that version.
class TCrvTablePagesVersions {
 public:
  virtual ~TCrvTablePagesVersions() = default;
  virtual bool GetCurrentTableVersion(Int32 sessionID, Int32& version) = 0;
};

// ---- The disk page manager ----------------------------------------------------------

// While one lives, the disk page managers made on its thread keep at most `pages` pages
// in their shared cache (fewer where free memory already bounds it lower). A reader that
// passes over a file's tables once gains nothing from holding every page it read, and on
// a process's first pass each page held is fresh memory of its own; a bound lets the
// pages it drops lend their buffers to the next ones. Scopes nest: the inner bound holds
// until it ends. A manager keeps the bound it was made with.
class TCrvCacheBoundScope {
 public:
  explicit TCrvCacheBoundScope(Int32 pages);
  ~TCrvCacheBoundScope();
  TCrvCacheBoundScope(const TCrvCacheBoundScope&) = delete;
  TCrvCacheBoundScope& operator=(const TCrvCacheBoundScope&) = delete;

  // The bound of the innermost live scope of this thread; -1 without one.
  static Int32 Current();

 private:
  Int32 outer_;
};

class TCrvDiskPageManager : public TCrvPageManager {
 public:
  // The file object may be given (a test's file layer); a plain one is made otherwise.
  explicit TCrvDiskPageManager(std::unique_ptr<TCrvDatabaseFile> file = nullptr);
  // Closes the file; then the base frees the pages.
  ~TCrvDiskPageManager() override;

  // ---- The page manager's operations ----

  // The header's page count, read under one attempt of the database lock (20236).
  Int32 GetPageCount() override;
  // Single-user: true. Multi-user: the page was validated under the session's current
  // table version.
  bool IsCachedPageCurrent(Int32 sessionID, TCrvPage* page) override;
  void RememberPageVersion(Int32 sessionID, TCrvPage* page) override;
  // A page number from the free-space manager and an initialised buffer.
  void AllocatePage(TCrvPage* page) override;
  // Marks the page freed on disk, then returns it to the free space.
  void FreePage(Int32 pageNo) override;
  // Reads and deciphers the page and checks its CRC (30446 on a mismatch); false when the
  // read failed or came short, or the page could not be deciphered.
  bool ReadPage(TCrvPage* page) override;
  // Advances the change counter, enciphers a copy with the CRC of the plain data (the
  // cached page stays plain) and writes it (10469). 30447 when enciphering fails: a page of
  // an encrypted file is never written plain or half-enciphered.
  void WritePage(TCrvPage* page) override;
  // The pages of an encrypted file are enciphered together (one key set-up, several
  // chains side by side). Pages of consecutive numbers go to the file in one write each
  // run, in page order; a failed run counts as failing at its first page. Should the
  // cipher fail, the pages go one by one, so that the same page fails as alone; a page not
  // written keeps the header it had.
  void WritePages(TCrvPage* const* pages, Int32 n, Int32& written) override;
  Int32 WriteBatchSize() const override { return kWriteBatchSize; }
  // Both refuse a free-space page (30434) first.
  void ScheduleFreePage(Int32 sessionID, Int32 pageNo) override;
  TCrvPage* GetPage(Int32 sessionID, Int32 pageNo, bool checkCurrent, Word expectedType) override;
  // The commit protocol: with nothing pending, nothing; 20152 while a page of the session
  // is in use (before the file is touched); under the database lock (20213): commit state
  // 1, the base commit, change counter + 1 and commit state 2. The lock is released on
  // every path; a commit cut short by a process's death leaves state 1 and its journal,
  // which the next open plays back.
  //
  // A commit that fails after it wrote to the file is taken back at once, still under the
  // lock: its journal is played back, and the session keeps its changes whole (for a
  // rollback or another attempt), the cached pages, the free-space pages and the header as
  // the file has them again. Should that fail too, the journal stays whole: the next
  // commit, page read or allocation of this process, or the next open, plays it back.
  void CommitSessionPages(Int32 sessionID) override;
  bool UndoesFailedCommits() const override { return true; }
  void SealCommit() override;

  // ---- The file ----

  // 10461 while open; 10478 "Invalid page size = %d" below kCrvMinPageSize, 10479 "Invalid
  // pages per extent = %d" for 0 (or spans too large for page numbers); 10480 "Unknown
  // CipherID = %d" for a password with a cipher id outside 0-7.
  void CreateDatabase(const UnicodeString& fileName, const TCrvPassword& password, Word pagesPerExtent,
                      Word pageSize);
  // 10462 while open; 20230 "Database is locked"; 10470 for a wrong signature; 30445
  // "Cannot open database - incorrect password"; 20237 "Invalid database format" for a
  // prefix that does not add up (or is cut short). needsRepair: a commit was cut (state
  // 1), the format is old, or the file lacks pages its header counts.
  void OpenDatabase(const UnicodeString& fileName, const TCrvPassword& password, bool& multiUser, bool exclusive,
                    bool& needsRepair, bool& readOnly);
  void CloseDatabase();
  bool IsOpen() const { return file_->IsOpen || openInDesignMode_; }

  // ---- Header and prefix ----

  void ReadHeader();
  // Design mode with check: 20196 when another program changed the file meanwhile.
  void WriteHeader(bool check);
  const TCrvDatabaseHeader& GetHeader() const { return header_; }
  TCrvDatabaseHeader& Header() { return header_; }
  const TCrvEncryptionBlock& GetEncryptionBlock() const { return encryptionBlock_; }
  const TCrvLockBlock& GetLockBlock() const { return lockBlock_; }
  bool IsEncrypted() const { return header_.EncryptionFlag != 0; }
  const TCrvPassword& GetPassword() const { return password_; }
  // The cipher of the file's pages (the encryption block's).
  Byte CipherID() const { return encryptionBlock_.CipherID; }
  bool Exclusive() const { return exclusive_ != 0; }
  bool ReadOnlyAccess() const { return file_->AccessMode == kCrvAccessRead; }

  Int64 BaseOffset() const { return baseOffset_; }
  Int64 EncryptionBlockPosition() const { return encryptionBlockPosition_; }
  Int64 LockBlockPosition() const { return lockBlockPosition_; }
  Int64 NextObjectIDPosition() const { return nextObjectIDPosition_; }
  Int64 FirstPagePosition() const { return firstPagePosition_; }

  // ---- Pages on disk ----

  // 10471 "Invalid PageNo = %d" for -1 (and any negative number).
  Int64 GetPagePosition(Int32 pageNo) const;
  // Part of a page straight from or to the file: 10476 / 10477 beyond the page.
  void ReadPagePart(void* buffer, Int32 pageNo, Int32 count, Int32 offset);
  void WritePagePart(const void* buffer, Int32 pageNo, Int32 count, Int32 offset);
  // Multi-user: the stored counter (kCrvFreedPageCounter on any error); single-user: 0.
  Int32 ReadPageCounter(Int32 pageNo);
  void WritePageCounter(Int32 pageNo, Int32 value);
  // The counter after value (0 after kCrvMaxPageCounter).
  static Int32 NextPageCounter(Int32 value);

  // ---- Locks between processes ----

  bool LockTables();
  bool UnlockTables();
  // One attempt; nests within the process. A file opened exclusively for writing takes no
  // lock on the file (no other handle can open it).
  bool TryLockDatabase();
  bool UnlockDatabase();
  // TryLockDatabase with retry (LockRetryCount x LockRetryPause); false when never got.
  bool LockDatabase();
  // For a reader about to read pages that no writer of theirs can change meanwhile (it
  // holds a table's read lock): when the header marks a commit as under way, waits for the
  // database lock (a live writer finishes its commit; a dead one's lock went with it) and
  // under it plays back the journal of a commit cut short, so that no reader ever sees
  // the pages of a commit that never finished. 20213 when the lock is never had, 10484
  // when the commit cannot be undone here (a read-only connection, or no journal of it).
  void SettleCutCommit();
  // The same with the database lock held: reads the header (which plays the journal back);
  // 10484 when a commit cut short is left.
  void ReadHeaderSettled();
  // 10484 when the header read shows a commit cut short.
  void ThrowIfCutShort();
  // The change counter the file's header holds now, read beside the header kept here
  // (which stays as it is); false when it could not be read.
  bool ReadStoredChangeCounter(Int32& counter);
  // Whether every commit that took the file's change counter from "from" to "to" was one
  // of this process's, made through this object: false whenever another may have come
  // between them, or that is not known.
  bool OnlyOwnCommitsBetween(Int32 from, Int32 to) const;
  bool LockNextObjectID();
  bool UnlockNextObjectID();
  bool LockPageByte(Int32 pageNo, Int32 offset);
  bool UnlockPageByte(Int32 pageNo, Int32 offset);
  bool IsPageByteLocked(Int32 pageNo, Int32 offset);
  bool IsPageRegionLocked(Int32 pageNo, Int32 offset, Int32 count);
  Int32 DatabaseLockCount() const { return databaseLockCount_; }

  // 30399 while closed, 30401 when its lock is not obtained: the stored id + 1, written
  // back (read-only: not written, plus a random 0 .. 9999).
  Int32 GetNextObjectID();

  // ---- Size of the file ----

  // Cuts the pages past the last used one off the file, and any bytes past the last page
  // the header counts where this process writes the file alone.
  void TruncateUnusedPages();
  // File size + n pages; header page count + n (the header is not written).
  void ExtendFile(Int32 n);
  // 1 <= n <= page count: page count - n, file size - n pages, header written.
  void TruncatePages(Int32 n);
  // A growth by ExtendFile whose header was never written is taken back: the header's page
  // count (in memory) and the file's size as at pageCount pages.
  void CutGrowth(Int32 pageCount);

  // True for a file with the read-only attribute (multiUser := false) or one that cannot
  // be opened or written in place.
  static bool IsFileReadOnly(const UnicodeString& fileName, bool& multiUser);

  TCrvDatabaseFile& GetDatabaseFile() { return *file_; }
  // Asks the system to put what was written to the file on the disk; in design mode, where
  // the handle is closed between uses, through one opened for the flush.
  void FlushFile();
  // The journal the next commits use (a test's journal layer); none while one is under way.
  void UseJournal(std::unique_ptr<TCrvCommitJournal> journal) {
    if (!journal_ || !journal_->Active()) journal_ = std::move(journal);
  }
  // Null while closed.
  TCrvDatabaseFreeSpaceManager* GetFreeSpaceManager() { return freeSpace_.get(); }
  // The table pages cache consulted in multi-user mode (installed by the disk database
  // data; none: no page counts as current).
  void SetTablePagesVersions(std::unique_ptr<TCrvTablePagesVersions> versions);
  TCrvTablePagesVersions* GetTablePagesVersions() { return tablePagesVersions_.get(); }

  // How long locks with retry keep trying (tests shorten them).
  Int32 LockRetryCount = kCrvLockRetryCount;
  Cardinal LockRetryPause = kCrvLockRetryPause;

 protected:
  // Enciphers the data areas of n pages (count bytes each, at plain) into their copies
  // (at data) with the file's cipher and password; the plain bytes stay as they are. False
  // when that failed (the copies may then be partly written and are not written out).
  virtual bool EncipherPages(const Byte* const* plain, Byte* const* data, Int32 n, Int32 count);

 private:
  // Brackets file access with AcquireHandle / ReleaseHandle in design mode.
  class THandleScope;
  friend class THandleScope;

  void ReadEncryptionBlock();
  void WriteEncryptionBlock();
  void WriteLockBlock();
  Word ReadLockBlockSize();
  void WriteInitialNextObjectID();
  void CheckFileOpened(Int32 nativeCode) const;
  bool IsFreeSpacePage(Int32 pageNo) const;
  // Re-reads a cached page when its stored counter differs (multi-user).
  void RefreshPage(TCrvPage* page);
  bool SessionHasPagesInUse(Int32 sessionID) const;
  bool SessionHasWork(Int32 sessionID) const;

  // ---- The commit journal ----
  // Starts the journal of a commit (the file's size, main header and encryption block as
  // they are on disk); pages new to the session held nothing that must come back. 10481
  // when no journal can be made: the commit is refused before it writes anything.
  void BeginCommitJournal(const TSessionPages* session);
  // The commit finished, or (finished false) was given up: its journal is then wiped.
  // False when that was not possible.
  bool EndCommitJournal(bool finished = false);
  // Before a commit writes pages in place: their bytes as they are on disk go to the
  // journal first (each page once a commit), and the file is marked as being written
  // when it is not yet (MarkCommitWriting).
  void JournalPages(const Int32* pageNos, Int32 n);
  void SaveJournalImages(const Int32* pageNos, Int32 n);
  // Before the first write of a commit to the file: the journal's start record (and the
  // images gathered) reach the journal, then the header marks the commit as under way. A
  // commit cut before has left the file as it was.
  void MarkCommitWriting();
  // The file's size: kept from this process's own writes while it writes the file alone,
  // else asked of the system.
  Int64 FileSize();
  bool WritesAlone() const;
  // Pages as this process last wrote them whole, while it writes the file alone: the
  // journal of the next commit takes their old bytes from here instead of reading them
  // back. Those of the last finished commit are kept (up to a bound); a page written any
  // other way, a size cut, a failed write or another process that may write drops them.
  // A page written again takes the place its earlier bytes had (a free-space page is
  // written at every page a commit takes): the bytes kept are those of distinct pages, and
  // each write copies one page, never a buffer grown anew.
  struct TWrittenImages {
    std::vector<Byte> Bytes;
    std::vector<std::pair<Int32, std::size_t>> At;  // page, where its bytes start
    std::vector<std::size_t> Free;                  // places of pages forgotten since
    const Byte* Find(Int32 pageNo) const;
    void Forget(Int32 pageNo);
    void Clear() {
      Bytes.clear();
      At.clear();
      Free.clear();
    }
  };
  void RememberWritten(Int32 pageNo, const Byte* bytes);
  void ForgetWritten(Int32 pageNo);
  bool CopyWritten(Byte* into, Int32 firstPage, Int32 count);

 public:
  // Another process may write the file from now on, or this one alone again.
  void ForgetWrittenImages();
  // The pages kept from the last finished commit for the next one's journal, and the bytes
  // their buffer holds.
  std::pair<Int32, std::size_t> KeptWrittenPages() const {
    return {static_cast<Int32>(keptImages_.At.size()), keptImages_.Bytes.size()};
  }

 private:
  // Under the database lock, with the main header read and showing a commit cut short:
  // plays back the journal that commit left, when there is one and it is that commit's
  // (see JournalFitsFile), and reads the header again. True when it did; a journal that
  // does not fit is removed and the file left marked as cut short.
  bool RecoverCutCommit();
  bool JournalFitsFile(const TCrvCommitJournal::TContent& content);
  // Every range of the journal lies among the pages of the file as it was.
  static bool JournalRangesFit(const TCrvCommitJournal::TContent& content, Int64 pagesStart);
  // Puts the journal's ranges, the file's size and header back as they were before the
  // commit it holds (header_ too).
  void WriteBackJournal(const TCrvCommitJournal::TContent& content);
  // A commit stamp: random, never zero, never the one before.
  std::uint64_t NewCommitStamp(std::uint64_t previous);
  [[noreturn]] static void ThrowJournalStays(const UnicodeString& name);
  // A commit failed: the file goes back to its state before (before: the header then).
  void GiveUpCommit(const TCrvDatabaseHeader& before);
  // Writes back what the journal of the commit of the stamp holds; false when the journal
  // is not whole or of another commit.
  bool PlayBackOwnJournal(std::uint64_t stamp);
  // Under the database lock: plays back the journal of a commit given up that could not
  // be played back then (10484 while it still cannot).
  void SettleGivenUpCommit();
  // Settles a commit given up; false when it cannot yet but its journal stands in.
  bool SettleOrKeepGivenUpCommit();
  // The file's header still marks that commit as being written.
  bool FileHoldsGivenUpCommit();
  // The header as the file holds it (ReadHeader without a commit given up in the way).
  void ReadFileHeader();
  // Reads the file; while a commit given up is still in it (its journal could not go back,
  // a full disk), the bytes it held before that commit. Every page read passes here, so the
  // usual case stays a plain read.
  bool ReadFileAsCommitted(void* buffer, Int64 position, Int32 count, Int32* done) {
    if (!undoPending_) return file_->ReadBuffer(buffer, position, count, done);
    return ReadFileBeforeGivenUpCommit(buffer, position, count, done);
  }
  bool ReadFileBeforeGivenUpCommit(void* buffer, Int64 position, Int32 count, Int32* done);
  void ForgetCommitCaches();
  // A commit given up left its journal to be played back.
  bool undoPending_ = false;
  // That journal, when it could be read: what reads see until it is back in the file.
  std::unique_ptr<TCrvCommitJournal::TContent> undoContent_;
  // The commit's last header is written.
  bool commitSealed_ = false;

  std::unique_ptr<TCrvDatabaseFreeSpaceManager> freeSpace_;
  std::unique_ptr<TCrvDatabaseFile> file_;
  std::unique_ptr<TCrvCommitJournal> journal_;
  // Pages the journal leaves out (new to the commit) or holds already.
  std::unordered_set<Int32> journalSkipped_;
  std::unordered_set<Int32> journalCovered_;
  std::vector<Int32> journalAdded_;
  std::vector<Int32> journalNumbers_;
  Int64 journalFileSize_ = 0;
  // A commit has begun and its mark is not in the file yet.
  bool commitMarkPending_ = false;
  // The change counters of this process's last run of commits with no other process's
  // commit between them: the counter the first of them found (high half) and the one the
  // last left (low half), asked by other threads than the one committing.
  static constexpr std::uint64_t kNoOwnCommits = ~std::uint64_t{0};
  static constexpr std::uint64_t OwnCommitsRun(Int32 first, Int32 last) {
    return std::uint64_t{static_cast<std::uint32_t>(first)} << 32 | static_cast<std::uint32_t>(last);
  }
  std::atomic<std::uint64_t> ownCommits_{kNoOwnCommits};
  // Of the last finished commit (read by the journal), and of the writes since.
  TWrittenImages keptImages_;
  TWrittenImages newImages_;
  TCrvDatabaseHeader header_;
  TCrvEncryptionBlock encryptionBlock_;
  TCrvPassword password_;
  TCrvLockBlock lockBlock_;
  Int32 databaseLockCount_ = 0;
  Byte exclusive_ = 0;
  // The file is open through this handle alone (made, or opened exclusively, for writing):
  // the share mode refuses every other handle (of any process on Windows; the portable
  // layer holds off those of this process), so the database lock is kept by its count
  // alone, without a lock call on the file at every commit, and the next object id's lock
  // is not taken on the file either.
  bool databaseLockPrivate_ = false;
  std::unique_ptr<TCrvTablePagesVersions> tablePagesVersions_;
  // Deciphers a page's data area in place with the cipher the page names, keyed with the
  // file's password; false when that failed.
  bool DecipherPageData(Byte cipherID, Byte* data, Int32 count);
  // The keyed cipher of the last page read or written, and what it was keyed for:
  // deriving the key from the password costs more than enciphering a page, and every page
  // of a file names the same cipher. Nil when there is none (or it could not be made).
  TCipher* PageCipher(Byte cipherID);
  std::unique_ptr<TCipher> pageCipher_;
  Byte pageCipherID_ = 0;
  fw::AnsiString pageCipherPassword_;
  Int64 baseOffset_ = 0;
  Int64 encryptionBlockPosition_ = kCrvMainHeaderSize;
  Int64 lockBlockPosition_ = kCrvMainHeaderSize + kCrvEncryptionBlockSize;
  Int64 nextObjectIDPosition_ = kCrvMainHeaderSize + kCrvEncryptionBlockSize + kCrvLockBlockSize;
  Int64 firstPagePosition_ = kCrvMainHeaderSize + kCrvEncryptionBlockSize + kCrvLockBlockSize + 4;
  bool openInDesignMode_ = false;
  std::uint64_t random_;
  // Pages enciphered together at a commit.
  static constexpr Int32 kWriteBatchSize = 32;
  // The enciphered copies of the pages being written.
  std::vector<Byte> writeBuffer_;
  // The rest of a commit's write bookkeeping, kept between commits like writeBuffer_: every
  // post outside a transaction commits, and each would otherwise allocate these anew.
  std::vector<Byte> writeHeaders_;
  std::vector<const Byte*> writeOut_;
  std::vector<const Byte*> writePlain_;
  std::vector<Byte*> writeData_;
};

}  // namespace crv
