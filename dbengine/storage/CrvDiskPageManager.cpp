#include "dbengine/storage/CrvDiskPageManager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Threads.h"

namespace crv {

using namespace byteorder;

namespace os = fw::os;

namespace {

[[noreturn]] void InvalidFormat() { throw ECrvException(20237, u"Invalid database format"); }

// The most bytes of pages kept from one commit for the next.
constexpr std::size_t kKeptImagesBytes = std::size_t{1} << 20;

// Buffers of kept pages that a closed database left, for the next one opened in the
// process: a program opens and closes its database for each part of a save, and a buffer
// made anew each time is fresh memory the system hands out page by page. Never freed, so
// that a database closed while the process ends still finds it.
struct TSpareImageBuffers {
  std::mutex Lock;
  std::vector<std::vector<Byte>> Buffers;
};
constexpr std::size_t kSpareImageBuffers = 4;

TSpareImageBuffers& SpareImageBuffers() {
  static auto* spares = new TSpareImageBuffers;
  return *spares;
}

std::vector<Byte> TakeSpareImageBuffer() {
  TSpareImageBuffers& spares = SpareImageBuffers();
  {
    std::lock_guard<std::mutex> lock(spares.Lock);
    if (!spares.Buffers.empty()) {
      std::vector<Byte> bytes = std::move(spares.Buffers.back());
      spares.Buffers.pop_back();
      return bytes;
    }
  }
  std::vector<Byte> bytes;
  bytes.reserve(kKeptImagesBytes);
  return bytes;
}

void GiveBackImageBuffer(std::vector<Byte>& bytes) {
  if (bytes.capacity() < kKeptImagesBytes) return;
  bytes.clear();
  TSpareImageBuffers& spares = SpareImageBuffers();
  {
    std::lock_guard<std::mutex> lock(spares.Lock);
    if (spares.Buffers.size() < kSpareImageBuffers) spares.Buffers.push_back(std::move(bytes));
  }
  bytes = std::vector<Byte>();
}

}  // namespace

// ---- File prefix records ---------------------------------------------------------------------

void TCrvDatabaseHeader::Read(const Byte* b) {
  std::memcpy(Signature.data(), b, 16);
  HeaderSize = GetU16(b + 16);
  Version = GetF64(b + 18);
  PageSize = GetU16(b + 26);
  PagesPerExtent = GetU16(b + 28);
  PageCount = GetI32(b + 30);
  LastUsedPage = GetI32(b + 34);
  ChangeCounter = GetI32(b + 38);
  CommitState = b[42];
  EncryptionFlag = b[43];
  CommitStamp = GetFixedLE<std::uint64_t>(b + 44);
  std::memcpy(Reserved.data(), b + 52, Reserved.size());
}

void TCrvDatabaseHeader::Write(Byte* b) const {
  std::memcpy(b, Signature.data(), 16);
  PutU16(b + 16, HeaderSize);
  PutF64(b + 18, Version);
  PutU16(b + 26, PageSize);
  PutU16(b + 28, PagesPerExtent);
  PutI32(b + 30, PageCount);
  PutI32(b + 34, LastUsedPage);
  PutI32(b + 38, ChangeCounter);
  b[42] = CommitState;
  b[43] = EncryptionFlag;
  PutFixedLE<std::uint64_t>(b + 44, CommitStamp);
  std::memcpy(b + 52, Reserved.data(), Reserved.size());
}

fw::AnsiString TCrvDatabaseHeader::SignatureText() const {
  fw::AnsiString text;
  for (Byte c : Signature) {
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

void TCrvEncryptionBlock::Read(const Byte* b) {
  BlockSize = GetU16(b);
  CipherID = b[2];
  Reserved1 = b[3];
  std::memcpy(CheckBlock.data(), b + 4, kCrvCheckBlockSize);
  CheckCRC = GetU32(b + 260);
  std::memcpy(Reserved2.data(), b + 264, 16);
}

void TCrvEncryptionBlock::Write(Byte* b) const {
  PutU16(b, BlockSize);
  b[2] = CipherID;
  b[3] = Reserved1;
  std::memcpy(b + 4, CheckBlock.data(), kCrvCheckBlockSize);
  PutU32(b + 260, CheckCRC);
  std::memcpy(b + 264, Reserved2.data(), 16);
}

void TCrvLockBlock::Read(const Byte* b) {
  BlockSize = GetU16(b);
  std::memcpy(Reserved.data(), b + 2, 18);
}

void TCrvLockBlock::Write(Byte* b) const {
  PutU16(b, BlockSize);
  std::memcpy(b + 2, Reserved.data(), 18);
}

// ---- Unit routines ---------------------------------------------------------------------------

bool RetryOperation(Int32 n, Cardinal pause, const std::function<bool()>& operation) {
  for (Int32 i = 0; i < n; ++i) {
    if (operation()) return true;
    fw::TThread::Sleep(pause);
  }
  return false;
}

UnicodeString GetPageTypeName(Word pageType) {
  static const char16_t* const kNames[] = {
      u"Unknown Page",          u"Empty Page",         u"EAM Page",           u"PFS Page",
      u"FileSystemDirectory Page", u"ActiveSessionList Page", u"TableList Page", u"TableLocks Page",
      u"TableMetaData Page",    u"TableMostUpdated Page", u"TableRecord Page", u"TableBlob Page",
      u"TableIndex Page"};
  if (pageType > kCrvPageTypeLast) throw ECrvException(30382, u"Unknown Page Type: (%d)", {static_cast<int>(pageType)});
  return kNames[pageType];
}

namespace {

// A name for messages that never raises itself (a damaged page may carry any type).
UnicodeString PageTypeNameForMessage(Word pageType) {
  if (pageType > kCrvPageTypeLast) return u"Unknown Page Type: (" + fw::Format(u"%d", {static_cast<int>(pageType)}) + u")";
  return GetPageTypeName(pageType);
}

}  // namespace

void CheckPageType(Word found, Word expected, Int32 nativeCode) {
  if (found == expected) return;
  throw ECrvException(nativeCode, u"Wrong page type. Found '%s', but expecting: '%s'",
                      {PageTypeNameForMessage(found), PageTypeNameForMessage(expected)});
}

bool EncryptByCipherID(Byte cipherID, void* buffer, Int32 count, const TCrvPassword& password) {
  return EncryptDatabaseBuffer(cipherID, buffer, count, password.Password);
}

bool DecryptByCipherID(Byte cipherID, void* buffer, Int32 count, const TCrvPassword& password) {
  return DecryptDatabaseBuffer(cipherID, buffer, count, password.Password);
}

Cardinal EngineCRC(const void* buffer, Int32 count) { return CalcCRC32(0, buffer, count); }

// ---- Handle scope ----------------------------------------------------------------------------

class TCrvDiskPageManager::THandleScope {
 public:
  explicit THandleScope(TCrvDiskPageManager& manager)
      : file_(*manager.file_), active_(manager.openInDesignMode_) {
    if (active_) file_.AcquireHandle();
  }
  ~THandleScope() {
    if (!active_) return;
    try {
      file_.ReleaseHandle();
    } catch (...) {
    }
  }
  THandleScope(const THandleScope&) = delete;
  THandleScope& operator=(const THandleScope&) = delete;

 private:
  TCrvDatabaseFile& file_;
  bool active_;
};

namespace {

// Releases the database lock on every path out of a block that took it.
class TDatabaseLockGuard {
 public:
  explicit TDatabaseLockGuard(TCrvDiskPageManager& manager) : manager_(manager) {}
  ~TDatabaseLockGuard() {
    try {
      manager_.UnlockDatabase();
    } catch (...) {
    }
  }
  TDatabaseLockGuard(const TDatabaseLockGuard&) = delete;
  TDatabaseLockGuard& operator=(const TDatabaseLockGuard&) = delete;

 private:
  TCrvDiskPageManager& manager_;
};

std::uint64_t Seed() {
  std::random_device device;
  std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
}

std::uint32_t NextRandom(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

// The EAM span must fit the page numbers: 4 * data size * pages per extent.
bool SpansFit(Int32 pageSize, Int32 pagesPerExtent) {
  const Int64 data = pageSize - kCrvPageHeaderSize;
  return data > 0 && pagesPerExtent > 0 && 4 * data * pagesPerExtent <= std::numeric_limits<Int32>::max();
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------

namespace {
thread_local Int32 gCacheBound = -1;
}  // namespace

TCrvCacheBoundScope::TCrvCacheBoundScope(Int32 pages) : outer_(gCacheBound) { gCacheBound = std::max<Int32>(pages, 0); }
TCrvCacheBoundScope::~TCrvCacheBoundScope() { gCacheBound = outer_; }
Int32 TCrvCacheBoundScope::Current() { return gCacheBound; }

TCrvDiskPageManager::TCrvDiskPageManager(std::unique_ptr<TCrvDatabaseFile> file)
    : file_(file ? std::move(file) : std::make_unique<TCrvDatabaseFile>()), random_(Seed()) {
  std::memcpy(header_.Signature.data(), kCrvDatabaseSignature, kCrvDatabaseSignatureSize);
  SetPageSizes(PageSize, kCrvPageHeaderSize);
  // Every page this store reads comes into a buffer of its own: those of freed pages serve.
  KeepSpareBuffers = true;
  if (const Int32 bound = TCrvCacheBoundScope::Current(); bound >= 0) MaxCachedPages = std::min(MaxCachedPages, bound);
}

TCrvDiskPageManager::~TCrvDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TCrvDiskPageManager::CheckFileOpened(Int32 nativeCode) const {
  if (!IsOpen()) throw ECrvException(nativeCode, u"Error - database file is not opened.");
}

bool TCrvDiskPageManager::IsFreeSpacePage(Int32 pageNo) const {
  return freeSpace_ && freeSpace_->IsSystemPage(pageNo);
}

void TCrvDiskPageManager::SetTablePagesVersions(std::unique_ptr<TCrvTablePagesVersions> versions) {
  tablePagesVersions_ = std::move(versions);
}

// ---- Header and blocks -----------------------------------------------------------------------

void TCrvDiskPageManager::ReadHeader() {
  // While a commit given up is still in the file, the header worked on stays the one before it.
  if (undoPending_ && !SettleOrKeepGivenUpCommit()) return;
  ReadFileHeader();
}

void TCrvDiskPageManager::ReadFileHeader() {
  CheckFileOpened(10459);
  THandleScope scope(*this);
  Byte bytes[kCrvMainHeaderSize] = {};
  if (file_->ReadBufferChecked(bytes, 10464, baseOffset_, kCrvMainHeaderSize) != kCrvMainHeaderSize) InvalidFormat();
  // This process's own commit, not marked in the file yet, is under way all the same, and
  // its mark carries the number it drew (the file still shows the one before): its journal
  // fits the file only so.
  const std::uint64_t pendingStamp = header_.CommitStamp;
  header_.Read(bytes);
  if (commitMarkPending_) {
    header_.CommitState = kCrvCommitWriting;
    header_.CommitStamp = pendingStamp;
  }
  // Under the database lock no commit is under way: a header that says one is was left by
  // a writer that died in it. Its journal goes back before anything builds on the file.
  if (header_.CommitState == kCrvCommitWriting && databaseLockCount_ > 0 && !(journal_ && journal_->Active()) &&
      !ReadOnlyAccess())
    RecoverCutCommit();
}

void TCrvDiskPageManager::WriteHeader(bool check) {
  CheckFileOpened(10460);
  THandleScope scope(*this);
  if (GetCrvDesignMode() && check) {
    Byte stored[kCrvMainHeaderSize] = {};
    file_->ReadBufferChecked(stored, 20195, baseOffset_, kCrvMainHeaderSize);
    TCrvDatabaseHeader onDisk;
    onDisk.Read(stored);
    if (onDisk.ChangeCounter != header_.ChangeCounter && onDisk.CommitState == kCrvCommitWriting)
      throw ECrvException(20196, u"Cannot write changes. Database file was modified by external application");
  }
  if (commitMarkPending_) {
    // The first write of a commit: what its journal holds goes first, and this header is
    // its mark.
    if (journal_ && journal_->Active()) journal_->WriteImages();
    header_.CommitState = kCrvCommitWriting;
    commitMarkPending_ = false;
  }
  Byte bytes[kCrvMainHeaderSize];
  header_.Write(bytes);
  file_->WriteBuffer(bytes, 10462, baseOffset_, kCrvMainHeaderSize);
}

void TCrvDiskPageManager::MarkCommitWriting() {
  if (commitMarkPending_) WriteHeader(true);
}

void TCrvDiskPageManager::ReadEncryptionBlock() {
  CheckFileOpened(30436);
  THandleScope scope(*this);
  Byte bytes[kCrvEncryptionBlockSize] = {};
  if (file_->ReadBufferChecked(bytes, 30439, encryptionBlockPosition_, kCrvEncryptionBlockSize) !=
      kCrvEncryptionBlockSize)
    InvalidFormat();
  encryptionBlock_.Read(bytes);
}

void TCrvDiskPageManager::WriteEncryptionBlock() {
  CheckFileOpened(30437);
  THandleScope scope(*this);
  Byte bytes[kCrvEncryptionBlockSize];
  encryptionBlock_.Write(bytes);
  file_->WriteBuffer(bytes, 30438, encryptionBlockPosition_, kCrvEncryptionBlockSize);
}

void TCrvDiskPageManager::WriteLockBlock() {
  CheckFileOpened(30443);
  THandleScope scope(*this);
  Byte bytes[kCrvLockBlockSize];
  lockBlock_.Write(bytes);
  file_->WriteBuffer(bytes, 30444, lockBlockPosition_, kCrvLockBlockSize);
}

Word TCrvDiskPageManager::ReadLockBlockSize() {
  CheckFileOpened(30441);
  THandleScope scope(*this);
  Byte bytes[2] = {};
  if (file_->ReadBufferChecked(bytes, 30442, lockBlockPosition_, 2) != 2) InvalidFormat();
  return GetU16(bytes);
}

void TCrvDiskPageManager::WriteInitialNextObjectID() {
  THandleScope scope(*this);
  if (!RetryOperation(LockRetryCount, LockRetryPause, [this] { return LockNextObjectID(); })) return;
  struct Unlock {
    TCrvDiskPageManager& m;
    ~Unlock() {
      try {
        m.UnlockNextObjectID();
      } catch (...) {
      }
    }
  } unlock{*this};
  if (file_->AccessMode == kCrvAccessReadWrite) {
    Byte zero[4] = {};
    file_->WriteBuffer(zero, 30406, nextObjectIDPosition_, 4);
  }
}

// ---- Create, open, close ---------------------------------------------------------------------

void TCrvDiskPageManager::CreateDatabase(const UnicodeString& fileName, const TCrvPassword& password,
                                         Word pagesPerExtent, Word pageSize) {
  if (IsOpen()) throw ECrvException(10461, u"Error - database file %s is in use.", {fileName});
  if (pageSize < kCrvMinPageSize) throw ECrvException(10478, u"Invalid page size = %d", {static_cast<int>(pageSize)});
  if (!SpansFit(pageSize, pagesPerExtent))
    throw ECrvException(10479, u"Invalid pages per extent = %d", {static_cast<int>(pagesPerExtent)});
  const bool encrypted = !password.Password.empty();
  if (encrypted && !FindEncryptionId(password.CipherID))
    throw ECrvException(10480, u"Unknown CipherID = %d", {static_cast<int>(password.CipherID)});

  SetPageSizes(pageSize, kCrvPageHeaderSize);
  password_ = password;
  file_->CreateFile(fileName);
  // Made for writing and shared with no other handle (see OpenDatabase): the database lock
  // needs no call on the file, and the commits of the creation keep their journal alone.
  databaseLockPrivate_ = file_->ShareMode == kCrvShareExclusive && file_->AccessMode == kCrvAccessReadWrite &&
                         !GetCrvDesignMode();
  try {
    header_ = TCrvDatabaseHeader{};
    std::memcpy(header_.Signature.data(), kCrvDatabaseSignature, kCrvDatabaseSignatureSize);
    header_.EncryptionFlag = encrypted ? kCrvEncryptedFlag : 0;
    header_.PageSize = pageSize;
    header_.PagesPerExtent = pagesPerExtent;
    encryptionBlock_ = TCrvEncryptionBlock{};
    lockBlock_ = TCrvLockBlock{};
    if (encrypted) {
      encryptionBlock_.CipherID = password.CipherID;
      for (Byte& b : encryptionBlock_.CheckBlock) b = static_cast<Byte>(NextRandom(random_) % 255);
      encryptionBlock_.CheckCRC = EngineCRC(encryptionBlock_.CheckBlock.data(), kCrvCheckBlockSize);
      if (!EncryptByCipherID(password.CipherID, encryptionBlock_.CheckBlock.data(), kCrvCheckBlockSize, password))
        throw ECrvException(10480, u"Unknown CipherID = %d", {static_cast<int>(password.CipherID)});
    }
    baseOffset_ = 0;
    encryptionBlockPosition_ = kCrvMainHeaderSize;
    lockBlockPosition_ = encryptionBlockPosition_ + kCrvEncryptionBlockSize;
    nextObjectIDPosition_ = lockBlockPosition_ + kCrvLockBlockSize;
    firstPagePosition_ = nextObjectIDPosition_ + 4;
    databaseLockCount_ = 0;
    PageCount = 0;
    WriteHeader(true);
    WriteEncryptionBlock();
    WriteLockBlock();
    WriteInitialNextObjectID();
    freeSpace_ = std::make_unique<TCrvDatabaseFreeSpaceManager>(this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TCrvDiskPageManager::OpenDatabase(const UnicodeString& fileName, const TCrvPassword& password, bool& multiUser,
                                       bool exclusive, bool& needsRepair, bool& readOnly) {
  if (IsOpen()) throw ECrvException(10462, u"Error - database file %s is in use.", {fileName});
  password_ = password;
  if (!readOnly && os::FileExists(fileName)) readOnly = IsFileReadOnly(fileName, multiUser);
  exclusive_ = exclusive ? 1 : 0;
  Byte access = kCrvAccessReadWrite;
  Byte share = kCrvShareReadWrite;
  if (readOnly) {
    access = kCrvAccessRead;
  } else if (exclusive) {
    share = kCrvShareExclusive;
    multiUser = false;
  }
  MultiUser = multiUser;
  file_->OpenFile(fileName, access, share);
  // Design mode closes the handle between uses: another may open the file meanwhile.
  databaseLockPrivate_ = share == kCrvShareExclusive && access == kCrvAccessReadWrite && !GetCrvDesignMode();
  try {
    if (GetCrvDesignMode()) {
      file_->CloseFile();
      openInDesignMode_ = true;
    }
    THandleScope scope(*this);
    // The database lock byte of a file whose base is not known yet: the one of base 0.
    baseOffset_ = 0;
    encryptionBlockPosition_ = kCrvMainHeaderSize;
    lockBlockPosition_ = encryptionBlockPosition_ + kCrvEncryptionBlockSize;
    databaseLockCount_ = 0;
    bool headerComplete = false;
    if (!LockDatabase()) throw ECrvException(20230, u"Database is locked");
    {
      TDatabaseLockGuard unlock(*this);
      Int64 offset = 0;
      baseOffset_ = file_->FindDatabaseOffset(offset) ? offset : 0;
      Byte bytes[kCrvMainHeaderSize] = {};
      headerComplete =
          file_->ReadBufferChecked(bytes, 10464, baseOffset_, kCrvMainHeaderSize) == kCrvMainHeaderSize;
      header_.Read(bytes);
      // No commit runs while the lock is held: a journal found now was left by a writer
      // that died, inside its commit (played back) or before or after its writes (of no
      // use).
      if (headerComplete && access == kCrvAccessReadWrite &&
          std::memcmp(header_.Signature.data(), kCrvDatabaseSignature, kCrvDatabaseSignatureSize) == 0) {
        const UnicodeString journal = TCrvCommitJournal::NameFor(fileName);
        if (header_.CommitState == kCrvCommitWriting)
          RecoverCutCommit();
        else if (os::FileExists(journal))
          TCrvCommitJournal::Discard(journal);  // of a commit that ended; never played back
      }
      needsRepair = header_.CommitState != kCrvCommitConsistent || header_.Version < kCrvOldFormatVersion;
    }
    if (std::memcmp(header_.Signature.data(), kCrvDatabaseSignature, kCrvDatabaseSignatureSize) != 0) {
      throw ECrvException(10470, u"Invalid file format. Found signature: '%s', expected: '%s'",
                          {header_.SignatureText(), kCrvDatabaseSignature});
    }
    // Sizes that cannot describe a file of ours would send the page arithmetic astray.
    if (!headerComplete || header_.HeaderSize < kCrvMainHeaderSize || header_.PageSize < kCrvMinPageSize ||
        !SpansFit(header_.PageSize, header_.PagesPerExtent) || header_.PageCount < 0 || header_.LastUsedPage < -1 ||
        header_.LastUsedPage >= header_.PageCount)
      InvalidFormat();
    SetPageSizes(header_.PageSize, kCrvPageHeaderSize);
    PageCount = header_.PageCount;

    encryptionBlockPosition_ = baseOffset_ + header_.HeaderSize;
    lockBlockPosition_ = encryptionBlockPosition_ + kCrvEncryptionBlockSize;
    ReadEncryptionBlock();
    if (IsEncrypted()) {
      std::array<Byte, kCrvCheckBlockSize> plain = encryptionBlock_.CheckBlock;
      if (!DecryptByCipherID(encryptionBlock_.CipherID, plain.data(), kCrvCheckBlockSize, password_) ||
          EngineCRC(plain.data(), kCrvCheckBlockSize) != encryptionBlock_.CheckCRC)
        throw ECrvException(30445, u"Cannot open database - incorrect password");
    }
    if (encryptionBlockPosition_ + encryptionBlock_.BlockSize != lockBlockPosition_) InvalidFormat();
    const Word lockSize = ReadLockBlockSize();
    if (lockSize < kCrvLockBlockSize) InvalidFormat();
    lockBlock_ = TCrvLockBlock{};
    lockBlock_.BlockSize = lockSize;
    nextObjectIDPosition_ = lockBlockPosition_ + lockSize;
    firstPagePosition_ = nextObjectIDPosition_ + 4;
    // A file that lacks pages its header counts is damaged: growing it by a share of a
    // count it does not hold would be unbounded.
    if (file_->GetSize() < firstPagePosition_ + static_cast<Int64>(header_.PageCount) * PageSize) needsRepair = true;
    freeSpace_ = std::make_unique<TCrvDatabaseFreeSpaceManager>(this);
    // No other process opens a file opened exclusively.
    if (access == kCrvAccessReadWrite && share == kCrvShareExclusive) freeSpace_->SetSoleWriter(true);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TCrvDiskPageManager::CloseDatabase() {
  if (journal_) {
    // The journal kept for commits goes with the database, under its lock: no commit of
    // another process that shares the file is under way. Without the lock it stays (it
    // is never played back onto a later state).
    bool locked = false;
    try {
      locked = IsOpen() && !ReadOnlyAccess() && TryLockDatabase();
      journal_->Close(locked);
    } catch (...) {
    }
    if (locked) {
      try {
        UnlockDatabase();
      } catch (...) {
      }
    }
  }
  if (file_->IsOpen) {
    try {
      file_->CloseFile();
    } catch (...) {
      // Only marked closed: the handle is of no further use.
      file_->Handle = os::kInvalidFile;
      file_->IsOpen = false;
    }
  }
  file_->UseCount = 0;
  // Cached pages belong to the file just closed; another file opened later must not see
  // them.
  DropSharedCache();
  // The pages kept for the next commit's journal go with the file; their buffers serve the
  // next database opened.
  ForgetWrittenImages();
  GiveBackImageBuffer(keptImages_.Bytes);
  GiveBackImageBuffer(newImages_.Bytes);
  // The key goes with the file.
  pageCipher_.reset();
  pageCipherPassword_.clear();
  openInDesignMode_ = false;
  databaseLockCount_ = 0;
  databaseLockPrivate_ = false;
  freeSpace_.reset();
}

bool TCrvDiskPageManager::IsFileReadOnly(const UnicodeString& fileName, bool& multiUser) {
  const Cardinal attributes = os::GetFileAttributes(fileName);
  if (attributes != os::kInvalidAttributes && (attributes & os::kAttrReadOnly)) {
    multiUser = false;
    return true;
  }
  // Others may read and write while we look (deny none), or only write (deny read).
  const Cardinal share = multiUser ? (os::kShareRead | os::kShareWrite) : os::kShareWrite;
  const os::FileHandle h =
      os::FileCreate(fileName, os::kGenericRead | os::kGenericWrite, share, os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return true;
  bool readOnly = false;
  Byte b = 0;
  if (os::FileReadAt(h, 0, &b, 1) == 1) readOnly = os::FileWriteAt(h, 0, &b, 1) != 1;
  os::FileClose(h);
  return readOnly;
}

// ---- Pages on disk ---------------------------------------------------------------------------

Int64 TCrvDiskPageManager::GetPagePosition(Int32 pageNo) const {
  if (pageNo < 0) throw ECrvException(10471, u"Invalid PageNo = %d", {pageNo});
  return firstPagePosition_ + static_cast<Int64>(pageNo) * PageSize;
}

void TCrvDiskPageManager::ReadPagePart(void* buffer, Int32 pageNo, Int32 count, Int32 offset) {
  if (offset < 0 || count < 0 || static_cast<Int64>(offset) + count > PageSize)
    throw ECrvException(10476, u"Error - invalid page offset = %d, page size = %d",
                        {static_cast<Int64>(offset) + count, static_cast<int>(PageSize)});
  CheckFileOpened(10459);
  THandleScope scope(*this);
  const Int64 position = GetPagePosition(pageNo) + offset;
  if (file_->ReadBufferChecked(buffer, 10474, position, count) != count) {
    // Past the end of the file: no page is there to read.
    os::SetLastOsError(os::kErrorHandleEof);
    throw ECrvException(10474,
                        u"Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                        u"ErrorCode:%d. ErrorMessage: %s",
                        {file_->FileName, position, count, position, file_->GetSize(),
                         static_cast<int>(os::kErrorHandleEof), os::SysErrorMessage(os::kErrorHandleEof)});
  }
}

void TCrvDiskPageManager::WritePagePart(const void* buffer, Int32 pageNo, Int32 count, Int32 offset) {
  if (offset < 0 || count < 0 || static_cast<Int64>(offset) + count > PageSize)
    throw ECrvException(10477, u"Error - invalid page offset = %d, page size = %d",
                        {static_cast<Int64>(offset) + count, static_cast<int>(PageSize)});
  CheckFileOpened(10460);
  THandleScope scope(*this);
  JournalPages(&pageNo, 1);
  ForgetWritten(pageNo);
  file_->WriteBuffer(buffer, 10475, GetPagePosition(pageNo) + offset, count);
}

Int32 TCrvDiskPageManager::ReadPageCounter(Int32 pageNo) {
  if (!MultiUser) return 0;
  try {
    THandleScope scope(*this);
    Byte bytes[4];
    Int32 done = 0;
    if (!ReadFileAsCommitted(bytes, GetPagePosition(pageNo) + kCrvPageHeaderCounterOffset, 4, &done) || done != 4)
      return kCrvFreedPageCounter;
    return GetI32(bytes);
  } catch (...) {
    return kCrvFreedPageCounter;
  }
}

void TCrvDiskPageManager::WritePageCounter(Int32 pageNo, Int32 value) {
  THandleScope scope(*this);
  JournalPages(&pageNo, 1);
  Byte bytes[4];
  PutI32(bytes, value);
  ForgetWritten(pageNo);
  file_->WriteBuffer(bytes, 20198, GetPagePosition(pageNo) + kCrvPageHeaderCounterOffset, 4);
}

Int32 TCrvDiskPageManager::NextPageCounter(Int32 value) {
  return value < 0 || value >= kCrvMaxPageCounter ? 0 : value + 1;
}

// ---- Page manager operations -----------------------------------------------------------------

Int32 TCrvDiskPageManager::GetPageCount() {
  CheckFileOpened(10459);
  THandleScope scope(*this);
  if (!TryLockDatabase()) throw ECrvException(20236, u"Database is locked");
  TDatabaseLockGuard unlock(*this);
  ReadHeader();
  PageCount = header_.PageCount;
  return header_.PageCount;
}

bool TCrvDiskPageManager::IsCachedPageCurrent(Int32 sessionID, TCrvPage* page) {
  if (!MultiUser) return true;
  Int32 version = 0;
  if (!page || !tablePagesVersions_ || !tablePagesVersions_->GetCurrentTableVersion(sessionID, version)) return false;
  const std::size_t at = static_cast<std::size_t>(sessionID + 2);
  if (sessionID < -2 || at >= page->SessionVersions.size()) return false;
  const TCrvSessionPageVersion& entry = page->SessionVersions[at];
  return entry.Valid && entry.Version == version;
}

void TCrvDiskPageManager::RememberPageVersion(Int32 sessionID, TCrvPage* page) {
  Int32 version = 0;
  if (!MultiUser || !page || sessionID < -2 || !tablePagesVersions_ ||
      !tablePagesVersions_->GetCurrentTableVersion(sessionID, version))
    return;
  const std::size_t at = static_cast<std::size_t>(sessionID + 2);
  if (page->SessionVersions.size() <= at) page->SessionVersions.resize(at + 1);
  page->SessionVersions[at] = TCrvSessionPageVersion{version, true};
}

void TCrvDiskPageManager::AllocatePage(TCrvPage* page) {
  if (!freeSpace_) throw ECrvException(10459, u"Error - database file is not opened.");
  THandleScope scope(*this);
  SettleGivenUpCommit();
  page->PageNo = freeSpace_->AllocatePage();
  PageCount = header_.PageCount;
  page->AllocateBuffer();
}

void TCrvDiskPageManager::FreePage(Int32 pageNo) {
  if (!freeSpace_) throw ECrvException(10459, u"Error - database file is not opened.");
  THandleScope scope(*this);
  SettleGivenUpCommit();
  // The free-space manager marks the page freed on disk once it knows the number is a page
  // of the file.
  freeSpace_->FreePage(pageNo);
  PageCount = header_.PageCount;
}

bool TCrvDiskPageManager::ReadPage(TCrvPage* page) {
  // A fresh buffer is not zeroed first: the read overwrites all of it, and a failed read
  // clears what it did not fill below.
  const bool fresh = !page->Buffer;
  if (fresh) {
    Byte* buffer = TakeSpareBuffer();
    page->SetBuffer(buffer ? buffer : static_cast<Byte*>(MemoryManager.GetMem(PageSize)), true, PageSize);
  }
  bool read = false;
  Int32 done = 0;
  try {
    THandleScope scope(*this);
    // A page that comes short (a file cut at its end) is no page.
    read = IsOpen() && ReadFileAsCommitted(page->Buffer, GetPagePosition(page->PageNo), PageSize, &done) &&
           done == PageSize;
  } catch (const ECrvException&) {
    read = false;
  }
  if (!read && fresh) {
    // As a zeroed new page would look: whatever the read delivered, the rest zeros, and the
    // initial header when not even the header arrived.
    done = std::clamp<Int32>(done, 0, PageSize);
    if (done < page->HeaderSize()) {
      std::memset(page->Buffer, 0, static_cast<std::size_t>(PageSize));
      page->InitHeader();
    } else {
      std::memset(page->Buffer + done, 0, static_cast<std::size_t>(PageSize - done));
    }
  }
  if (!read) {
    page->SetChangeCounter(kCrvFreedPageCounter);
    return false;
  }
  if (IsEncrypted() && !IsFreeSpacePage(page->PageNo)) {
    Byte* header = page->Buffer;
    if (!DecipherPageData(header[kCrvPageHeaderCipherOffset], page->Data(), page->DataSize())) {
      page->SetChangeCounter(kCrvFreedPageCounter);
      return false;
    }
    if (!SuppressPageChecks &&
        EngineCRC(page->Data(), page->DataSize()) != GetU32(header + kCrvPageHeaderCRCOffset)) {
      throw ECrvException(30446, u"Decrypt page error. Check CRC failed. PageNo: %d", {page->PageNo});
    }
  }
  page->Loaded = true;
  return true;
}

void TCrvDiskPageManager::WritePage(TCrvPage* page) {
  CheckFileOpened(10460);
  JournalPages(&page->PageNo, 1);
  const Int32 previousCounter = page->GetChangeCounter();
  page->SetChangeCounter(NextPageCounter(previousCounter));
  const Byte* out = page->Buffer;
  std::vector<Byte>& enciphered = writeBuffer_;
  if (IsEncrypted() && !IsFreeSpacePage(page->PageNo) && page->Encrypt) {
    Byte* header = page->Buffer;
    header[kCrvPageHeaderCipherOffset] = CipherID();
    PutU32(header + kCrvPageHeaderCRCOffset, EngineCRC(page->Data(), page->DataSize()));
    // The copy is enciphered, so the cached page stays plain whatever happens: the header
    // is copied, the data area enciphered into it.
    enciphered.resize(static_cast<std::size_t>(PageSize));
    std::memcpy(enciphered.data(), page->Buffer, static_cast<std::size_t>(PageHeaderSize));
    Byte* data = enciphered.data() + PageHeaderSize;
    const Byte* plain = page->Data();
    if (!EncipherPages(&plain, &data, 1, PageDataSize)) {
      page->SetChangeCounter(previousCounter);
      throw ECrvException(30447, u"Encrypt page error. PageNo: %d", {page->PageNo});
    }
    out = enciphered.data();
  }
  THandleScope scope(*this);
  ForgetWritten(page->PageNo);
  file_->WriteBuffer(out, 10469, GetPagePosition(page->PageNo), PageSize);
  RememberWritten(page->PageNo, out);
}

void TCrvDiskPageManager::WritePages(TCrvPage* const* pages, Int32 n, Int32& written) {
  if (n <= 1) return TCrvPageManager::WritePages(pages, n, written);
  CheckFileOpened(10460);
  const bool encrypted = IsEncrypted();
  const std::size_t pageSize = PageSize;
  const std::size_t headerSize = PageHeaderSize;
  auto consecutive = [&](Int32 i) {
    return i > 0 && static_cast<Int64>(pages[i]->PageNo) == static_cast<Int64>(pages[i - 1]->PageNo) + 1;
  };
  auto inRun = [&](Int32 i) { return consecutive(i) || (i + 1 < n && consecutive(i + 1)); };
  if (!encrypted) {
    // Nothing to encipher: only pages that share a write need a copy.
    bool anyRun = false;
    for (Int32 i = 1; i < n && !anyRun; ++i) anyRun = consecutive(i);
    if (!anyRun) return TCrvPageManager::WritePages(pages, n, written);
  }
  // Each page's header as it was, for the pages that end up not written.
  std::vector<Byte>& headers = writeHeaders_;
  headers.resize(static_cast<std::size_t>(n) * headerSize);
  auto restoreFrom = [&](Int32 first) {
    for (Int32 i = first; i < n; ++i)
      std::memcpy(pages[i]->Buffer, headers.data() + static_cast<std::size_t>(i) * headerSize, headerSize);
  };
  writeBuffer_.resize(static_cast<std::size_t>(n) * pageSize);
  std::vector<const Byte*>& out = writeOut_;
  out.assign(static_cast<std::size_t>(n), nullptr);
  std::vector<const Byte*>& plain = writePlain_;
  std::vector<Byte*>& data = writeData_;
  plain.clear();
  data.clear();
  for (Int32 i = 0; i < n; ++i) {
    TCrvPage* page = pages[i];
    Byte* header = page->Buffer;
    std::memcpy(headers.data() + static_cast<std::size_t>(i) * headerSize, header, headerSize);
    page->SetChangeCounter(NextPageCounter(page->GetChangeCounter()));
    out[static_cast<std::size_t>(i)] = header;
    const bool encipher = encrypted && !IsFreeSpacePage(page->PageNo) && page->Encrypt;
    if (!encipher && !inRun(i)) continue;
    if (encipher) {
      header[kCrvPageHeaderCipherOffset] = CipherID();
      PutU32(header + kCrvPageHeaderCRCOffset, EngineCRC(page->Data(), page->DataSize()));
    }
    // The copies are enciphered, so the cached pages stay plain whatever happens; pages
    // of one run lie side by side in the copy. A data area is enciphered straight into its
    // copy.
    Byte* copy = writeBuffer_.data() + static_cast<std::size_t>(i) * pageSize;
    std::memcpy(copy, header, encipher ? headerSize : pageSize);
    if (encipher) {
      plain.push_back(page->Data());
      data.push_back(copy + headerSize);
    }
    out[static_cast<std::size_t>(i)] = copy;
  }
  if (!data.empty() && !EncipherPages(plain.data(), data.data(), static_cast<Int32>(data.size()), PageDataSize)) {
    restoreFrom(0);
    return TCrvPageManager::WritePages(pages, n, written);
  }
  THandleScope scope(*this);
  try {
    if (journal_ && journal_->Active()) {
      std::vector<Int32>& numbers = journalNumbers_;
      numbers.resize(static_cast<std::size_t>(n));
      for (Int32 i = 0; i < n; ++i) numbers[static_cast<std::size_t>(i)] = pages[i]->PageNo;
      JournalPages(numbers.data(), n);
    } else {
      MarkCommitWriting();
    }
  } catch (...) {
    restoreFrom(0);
    throw;
  }
  for (Int32 i = 0; i < n;) {
    Int32 end = i + 1;
    while (end < n && consecutive(end) && out[static_cast<std::size_t>(end)] == out[static_cast<std::size_t>(end - 1)] + pageSize)
      ++end;
    try {
      for (Int32 k = i; k < end; ++k) ForgetWritten(pages[k]->PageNo);
      file_->WriteBuffer(out[static_cast<std::size_t>(i)], 10469, GetPagePosition(pages[i]->PageNo),
                         static_cast<Int32>(static_cast<std::size_t>(end - i) * pageSize));
      for (Int32 k = i; k < end; ++k)
        RememberWritten(pages[k]->PageNo, out[static_cast<std::size_t>(i)] + static_cast<std::size_t>(k - i) * pageSize);
    } catch (...) {
      // The run's first page is left as a failed WritePage leaves it; those after it as
      // they were.
      restoreFrom(i + 1);
      throw;
    }
    written += end - i;
    i = end;
  }
}

bool TCrvDiskPageManager::EncipherPages(const Byte* const* plain, Byte* const* data, Int32 n, Int32 count) {
  TCipher* cipher = PageCipher(CipherID());
  if (!cipher) return false;
  try {
    // Every page starts from the initial vector, as with a freshly keyed cipher.
    cipher->ResetFeedback();
    cipher->EncodeBuffersApart(data, n, count, plain);
    return true;
  } catch (...) {
    pageCipher_.reset();
    return false;
  }
}

TCipher* TCrvDiskPageManager::PageCipher(Byte cipherID) {
  if (pageCipher_ && pageCipherID_ == cipherID && pageCipherPassword_ == password_.Password) return pageCipher_.get();
  pageCipher_.reset();
  try {
    pageCipher_ = CreateDatabaseCipher(cipherID, password_.Password);
  } catch (...) {
    pageCipher_.reset();
  }
  if (!pageCipher_) return nullptr;
  pageCipherID_ = cipherID;
  pageCipherPassword_ = password_.Password;
  return pageCipher_.get();
}

bool TCrvDiskPageManager::DecipherPageData(Byte cipherID, Byte* data, Int32 count) {
  TCipher* cipher = PageCipher(cipherID);
  if (!cipher) return false;
  try {
    // Every page starts from the initial vector, as with a freshly keyed cipher.
    cipher->ResetFeedback();
    cipher->DecodeBuffer(data, data, count);
    return true;
  } catch (...) {
    pageCipher_.reset();
    return false;
  }
}

void TCrvDiskPageManager::ScheduleFreePage(Int32 sessionID, Int32 pageNo) {
  if (freeSpace_) freeSpace_->CheckNotSystemPage(pageNo);
  TCrvPageManager::ScheduleFreePage(sessionID, pageNo);
}

void TCrvDiskPageManager::RefreshPage(TCrvPage* page) {
  const Int32 stored = ReadPageCounter(page->PageNo);
  if (stored == kCrvFreedPageCounter || stored == page->GetChangeCounter()) {
    page->SetChangeCounter(stored);
    return;
  }
  // Read beside the cached copy: a failed read must not leave half a page in the cache.
  TCrvPage fresh(this);
  fresh.PageNo = page->PageNo;
  if (!ReadPage(&fresh)) {
    throw ECrvException(20299, u"Error reading database file page. Page No: %d, type %d",
                        {page->PageNo, static_cast<int>(page->GetPageType())});
  }
  std::memcpy(page->Buffer, fresh.Buffer, PageSize);
  page->NewContentSerial();
}

TCrvPage* TCrvDiskPageManager::GetPage(Int32 sessionID, Int32 pageNo, bool checkCurrent, Word expectedType) {
  if (freeSpace_) freeSpace_->CheckNotSystemPage(pageNo);
  if (MultiUser && checkCurrent && sessionID != -1) {
    const TSessionPages* session = FindSession(sessionID);
    TCrvPage* cached = SharedCache().Find(pageNo);
    if (cached && cached->UseCount == 0 && !(session && session->ChangedPages.Find(pageNo)) &&
        !IsCachedPageCurrent(sessionID, cached))
      RefreshPage(cached);
  }
  return TCrvPageManager::GetPage(sessionID, pageNo, checkCurrent, expectedType);
}

bool TCrvDiskPageManager::SessionHasWork(Int32 sessionID) const {
  const TSessionPages* session = FindSession(sessionID);
  return session &&
         (session->ChangedPages.Count() > 0 || session->NewPages.Count() > 0 || session->FreedPages.Count() > 0);
}

bool TCrvDiskPageManager::SessionHasPagesInUse(Int32 sessionID) const {
  const TSessionPages* session = FindSession(sessionID);
  if (!session) return false;
  if (session->ChangedPages.AnyPage([](const TCrvPage* page) { return page->UseCount > 0; })) return true;
  return session->PagesInUse > 0 && SharedCache().AnyPage([&](const TCrvPage* page) {
           return page->Owner == sessionID && page->UseCount > 0;
         });
}

void TCrvDiskPageManager::CommitSessionPages(Int32 sessionID) {
  if (!SessionHasWork(sessionID)) return;
  // Before the file is marked as being written: a refused commit leaves it consistent.
  if (SessionHasPagesInUse(sessionID)) throw ECrvException(20152, u"Some session pages not released");
  CheckFileOpened(10460);
  THandleScope scope(*this);
  if (!LockDatabase()) throw ECrvException(20213, u"Database is locked");
  TDatabaseLockGuard unlock(*this);
  // A file this process writes alone has no header but the one in memory: only this
  // process wrote it (the free-space manager trusts it likewise).
  if (!freeSpace_ || !freeSpace_->SoleWriter() || openInDesignMode_) ReadHeader();
  // A commit given up earlier whose pages could not be set back then is undone first: no
  // commit builds on a file half written (10484 when that is still not possible).
  SettleGivenUpCommit();
  const TCrvDatabaseHeader before = header_;
  // The state this commit starts from gets a name of its own, which its mark writes to the
  // file and its journal keeps: the journal fits this file state and no other.
  header_.CommitStamp = NewCommitStamp(header_.CommitStamp);
  BeginCommitJournal(FindSession(sessionID));
  try {
    // The mark goes to the file with the commit's first write, after the journal's start.
    header_.CommitState = kCrvCommitWriting;
    commitMarkPending_ = true;
    commitSealed_ = false;
    TCrvPageManager::CommitSessionPages(sessionID);
    if (!commitSealed_) SealCommit();
  } catch (...) {
    GiveUpCommit(before);
    throw;
  }
  // The commit is whole: its journal stays for the next commit; what it holds is never
  // played back, its header being older than the file's.
  EndCommitJournal(true);
  // What it wrote is what the next commit's journal keeps.
  std::swap(keptImages_, newImages_);
  newImages_.Clear();
  const Int32 counterBefore = before.ChangeCounter;
  // A commit that found the counter where this process's last one left it follows that one
  // with nobody else's between them.
  const std::uint64_t run = ownCommits_.load(std::memory_order_acquire);
  const bool follows = run != kNoOwnCommits && static_cast<Int32>(run & 0xFFFFFFFFu) == counterBefore;
  const Int32 first = follows ? static_cast<Int32>(run >> 32) : counterBefore;
  ownCommits_.store(OwnCommitsRun(first, header_.ChangeCounter), std::memory_order_release);
}

void TCrvDiskPageManager::SealCommit() {
  // Every page is in the file: the header that advances the counter and marks the file
  // consistent ends the commit. The session lets its pages go only after it.
  MarkCommitWriting();
  // Round to 0 rather than past the largest value: it is only ever compared for equality.
  header_.ChangeCounter = header_.ChangeCounter == INT32_MAX ? 0 : header_.ChangeCounter + 1;
  header_.CommitState = kCrvCommitConsistent;
  WriteHeader(false);
  commitSealed_ = true;
}

void TCrvDiskPageManager::GiveUpCommit(const TCrvDatabaseHeader& before) {
  // Nothing of the database was written while the mark was still pending: the file is as
  // it was, and the journal's start is wiped so that nothing of it is ever played back.
  const bool wrote = !commitMarkPending_ && journal_ && journal_->Active();
  commitMarkPending_ = false;
  ForgetCommitCaches();
  if (!wrote) {
    header_ = before;
    PageCount = header_.PageCount;
    EndCommitJournal();
    return;
  }
  // Pages were written in place: the journal holds the only bytes they had, and it goes
  // back into the file at once (the database lock is still held). The journal is closed,
  // not wiped, first: should setting the file back fail too, it stays whole for the next
  // commit of this process or the next open, which play it back.
  const std::uint64_t stamp = header_.CommitStamp;
  journal_->Close(false);
  EndCommitJournal();
  undoContent_.reset();
  try {
    undoPending_ = !PlayBackOwnJournal(stamp);
  } catch (...) {
    undoPending_ = true;
  }
  // Until the journal is back (SettleGivenUpCommit), this process works on the state it
  // will bring back, and reads see the pages as they were (undoContent_).
  if (undoPending_) header_ = before;
  else undoContent_.reset();
  ForgetCommitCaches();
}

void TCrvDiskPageManager::SettleGivenUpCommit() {
  if (!undoPending_) return;
  if (!LockDatabase()) throw ECrvException(20213, u"Database is locked");
  TDatabaseLockGuard unlock(*this);
  // The header read shows the commit given up while its journal cannot go back: the state
  // worked on stays the one before it.
  const TCrvDatabaseHeader kept = header_;
  try {
    ReadFileHeader();
    ThrowIfCutShort();
  } catch (...) {
    header_ = kept;
    PageCount = header_.PageCount;
    throw;
  }
  undoPending_ = false;
  undoContent_.reset();
  ForgetCommitCaches();
}

bool TCrvDiskPageManager::SettleOrKeepGivenUpCommit() {
  try {
    SettleGivenUpCommit();
    return true;
  } catch (const ECrvException&) {
    // Its journal, read at the time, stands in for the file until it can go back, and
    // only while the file still holds that commit: once another process set it back, a
    // commit of that one's cut short is under those images, which would undo what it
    // finished before.
    if (!undoContent_ || !FileHoldsGivenUpCommit()) {
      undoContent_.reset();
      throw;
    }
    return false;
  }
}

bool TCrvDiskPageManager::FileHoldsGivenUpCommit() {
  TCrvDatabaseHeader started;
  started.Read(undoContent_->Header.data());
  THandleScope scope(*this);
  Byte bytes[kCrvMainHeaderSize] = {};
  Int32 done = 0;
  if (!file_->ReadBuffer(bytes, baseOffset_, kCrvMainHeaderSize, &done) || done != kCrvMainHeaderSize) return false;
  TCrvDatabaseHeader stored;
  stored.Read(bytes);
  return stored.CommitState == kCrvCommitWriting && stored.CommitStamp == started.CommitStamp;
}

bool TCrvDiskPageManager::ReadFileBeforeGivenUpCommit(void* buffer, Int64 position, Int32 count, Int32* done) {
  // Under the database lock: the file holds the commit given up until this process or
  // another one sets it back, which a successful settle tells.
  if (!LockDatabase()) throw ECrvException(20213, u"Database is locked");
  TDatabaseLockGuard unlock(*this);
  SettleOrKeepGivenUpCommit();
  if (!file_->ReadBuffer(buffer, position, count, done)) return false;
  if (!undoPending_) return true;
  // The file as its play back leaves it: cut or grown to the size it had (a commit that
  // grew it added bytes that were no part of it; one that freed its last pages cut them
  // off, their bytes are in the journal), then the before-images over what the commit wrote.
  Byte* out = static_cast<Byte*>(buffer);
  const Int64 end = std::max(position, std::min(position + count, undoContent_->FileSize));
  const Int64 got = std::max<Int64>(*done, 0);
  if (position + got < end) std::memset(out + got, 0, static_cast<std::size_t>(end - position - got));
  *done = static_cast<Int32>(end - position);
  for (const TCrvCommitJournal::TImage& image : undoContent_->Images) {
    const Int64 first = std::max(position, image.Position);
    const Int64 last = std::min(end, image.Position + static_cast<Int64>(image.Bytes.size()));
    if (first < last)
      std::memcpy(out + (first - position), image.Bytes.data() + (first - image.Position),
                  static_cast<std::size_t>(last - first));
  }
  return true;
}

bool TCrvDiskPageManager::PlayBackOwnJournal(std::uint64_t stamp) {
  const UnicodeString name = TCrvCommitJournal::NameFor(file_->FileName);
  TCrvCommitJournal::TContent content;
  if (!TCrvCommitJournal::Read(name, content) ||
      content.Header.size() != static_cast<std::size_t>(kCrvMainHeaderSize + kCrvEncryptionBlockSize))
    return false;
  TCrvDatabaseHeader started;
  started.Read(content.Header.data());
  // The journal of this very commit, whatever its header shows (its mark, or a last header
  // written in part).
  if (started.CommitStamp != stamp || started.HeaderSize < kCrvMainHeaderSize ||
      !JournalRangesFit(content, baseOffset_ + started.HeaderSize + kCrvEncryptionBlockSize))
    return false;
  // Kept should the write back fail: reads see the file as it was until it succeeds.
  undoContent_ = std::make_unique<TCrvCommitJournal::TContent>(std::move(content));
  WriteBackJournal(*undoContent_);
  // The file is whole again: a journal that stays is of a finished state, never played back.
  TCrvCommitJournal::Discard(name);
  return true;
}

void TCrvDiskPageManager::ForgetCommitCaches() {
  // Pages cached, kept for the next journal or held by the free-space manager may be of
  // the commit given up.
  ForgetWrittenImages();
  DropSharedCache();
  if (freeSpace_) freeSpace_->SetSoleWriter(freeSpace_->SoleWriter());
  PageCount = header_.PageCount;
}

bool TCrvDiskPageManager::OnlyOwnCommitsBetween(Int32 from, Int32 to) const {
  if (from == to) return true;
  const std::uint64_t run = ownCommits_.load(std::memory_order_acquire);
  if (run == kNoOwnCommits) return false;
  const Int32 first = static_cast<Int32>(run >> 32);
  const Int32 last = static_cast<Int32>(run & 0xFFFFFFFFu);
  // The run's counters go up by one from its first; one that went round past the largest
  // value is not told apart here.
  return to == last && first <= last && from >= first && from <= last;
}

// ---- The commit journal ----------------------------------------------------------------------

std::uint64_t TCrvDiskPageManager::NewCommitStamp(std::uint64_t previous) {
  for (;;) {
    const std::uint64_t stamp = static_cast<std::uint64_t>(NextRandom(random_)) << 32 | NextRandom(random_);
    // Zero names the files written before commits were stamped.
    if (stamp != 0 && stamp != previous) return stamp;
  }
}

void TCrvDiskPageManager::BeginCommitJournal(const TSessionPages* session) {
  EndCommitJournal();
  if (ReadOnlyAccess()) return;
  // The header as the commit found it: read just now, or this process's own while it
  // writes the file alone; and the encryption block, which tells this file from others.
  Byte start[kCrvMainHeaderSize + kCrvEncryptionBlockSize] = {};
  header_.Write(start);
  encryptionBlock_.Write(start + kCrvMainHeaderSize);
  const Int64 size = FileSize();
  if (!journal_) journal_ = std::make_unique<TCrvCommitJournal>();
  const UnicodeString name = TCrvCommitJournal::NameFor(file_->FileName);
  // A commit without its journal, cut short, would leave the file half written with
  // nothing to bring it back: none is made.
  // A file open through this handle alone: no other process opens it, nor its journal.
  if (!journal_->Begin(name, size, start, kCrvMainHeaderSize, start + kCrvMainHeaderSize, kCrvEncryptionBlockSize,
                       databaseLockPrivate_)) {
    // With the system's cause (a read-only folder, a full disk), as the file's own errors.
    const Cardinal code = os::GetLastOsError();
    throw ECrvException(10481,
                        u"Cannot commit: the commit journal '%s' cannot be created. The database file and its "
                        u"folder must be writable. ErrorCode:%d. ErrorMessage: %s",
                        {name, static_cast<long long>(code), os::SysErrorMessage(code)});
  }
  journalFileSize_ = size;
  if (session)
    for (Int32 i = 0; i < session->NewPages.Count(); ++i) journalSkipped_.insert(session->NewPages[i]);
}

bool TCrvDiskPageManager::EndCommitJournal(bool finished) {
  journalSkipped_.clear();
  journalCovered_.clear();
  journalFileSize_ = 0;
  return !journal_ || journal_->End(finished);
}

void TCrvDiskPageManager::JournalPages(const Int32* pageNos, Int32 n) {
  if (journal_ && journal_->Active()) SaveJournalImages(pageNos, n);
  MarkCommitWriting();
}

void TCrvDiskPageManager::SaveJournalImages(const Int32* pageNos, Int32 n) {
  journalAdded_.clear();
  // Whether the page's bytes must go to the journal now.
  auto wanted = [&](Int32 pageNo) {
    if (pageNo < 0 || journalSkipped_.count(pageNo) || journalCovered_.count(pageNo)) return false;
    // Bytes beyond the file's size at the start go with the size when it is set back.
    if (GetPagePosition(pageNo) >= journalFileSize_) return false;
    return std::find(journalAdded_.begin(), journalAdded_.end(), pageNo) == journalAdded_.end();
  };
  try {
    for (Int32 i = 0; i < n;) {
      const Int32 first = pageNos[i++];
      if (!wanted(first)) continue;
      journalAdded_.push_back(first);
      // A run of pages side by side is read and kept as one range.
      Int32 count = 1;
      constexpr Int64 kLongestRange = Int64{1} << 24;
      while (i < n && pageNos[i] == first + count && static_cast<Int64>(count + 1) * PageSize <= kLongestRange &&
             wanted(pageNos[i])) {
        journalAdded_.push_back(pageNos[i++]);
        ++count;
      }
      const Int64 position = GetPagePosition(first);
      const auto bytes = static_cast<Int32>(std::min<Int64>(static_cast<Int64>(count) * PageSize,
                                                            journalFileSize_ - position));
      Byte* place = journal_->AddImage(position, bytes);
      if (bytes == static_cast<Int64>(count) * PageSize && CopyWritten(place, first, count)) continue;
      Int32 done = 0;
      if (!file_->ReadBuffer(place, position, bytes, &done) || done < 0)
        throw ECrvException(10474, u"Cannot Read from file: '%s' Position = %d, Count = %d",
                            {file_->FileName, position, static_cast<Int64>(bytes)});
      journal_->ShortenLastImage(done);
    }
  } catch (...) {
    journal_->DropImages();
    throw;
  }
  journal_->WriteImages();
  journalCovered_.insert(journalAdded_.begin(), journalAdded_.end());
}

bool TCrvDiskPageManager::JournalFitsFile(const TCrvCommitJournal::TContent& content) {
  // Played back onto another file, or onto a later state of this one, the old pages would
  // overwrite what finished commits wrote since: the journal must be of the commit the
  // header shows cut short, the one that began at the header's change counter.
  if (header_.CommitState != kCrvCommitWriting ||
      content.Header.size() != static_cast<std::size_t>(kCrvMainHeaderSize + kCrvEncryptionBlockSize))
    return false;
  TCrvDatabaseHeader started;
  started.Read(content.Header.data());
  if (started.Signature != header_.Signature || started.HeaderSize != header_.HeaderSize ||
      started.Version != header_.Version || started.PageSize != header_.PageSize ||
      started.PagesPerExtent != header_.PagesPerExtent || started.EncryptionFlag != header_.EncryptionFlag ||
      started.Reserved != header_.Reserved)
    return false;
  // The commit's stamp, drawn at its start and marked in the file with its first write: a
  // journal of any other commit, of this file or of a copy of it at the same counter, has
  // another. A file and a journal that both carry none were written before commits were
  // stamped: such a pair is told by the counter and the encryption block alone, as it
  // always was; a stamped file never takes an unstamped journal, nor the other way round.
  if (started.CommitStamp != header_.CommitStamp) return false;
  // The counter is the one the commit began at, exactly. A commit's last header write
  // advances the counter and marks the file consistent at once; the file then shows the
  // next counter, and a file marked as being written at that counter is of the commit
  // right after, whose journal alone fits it: the journal of the finished one would undo
  // it. (A header write torn by a power cut, the counter advanced but the file not yet
  // marked, looks the same: its pages are all in place, and the file is left for repair.)
  if (header_.ChangeCounter != started.ChangeCounter) return false;
  // The encryption block of the file (its random check block tells one encrypted file
  // from another).
  if (header_.HeaderSize < kCrvMainHeaderSize) return false;
  const Int64 blockPosition = baseOffset_ + header_.HeaderSize;
  Byte block[kCrvEncryptionBlockSize] = {};
  if (file_->ReadBufferChecked(block, 10464, blockPosition, kCrvEncryptionBlockSize) != kCrvEncryptionBlockSize ||
      std::memcmp(block, content.Header.data() + kCrvMainHeaderSize, kCrvEncryptionBlockSize) != 0)
    return false;
  return JournalRangesFit(content, blockPosition + kCrvEncryptionBlockSize);
}

bool TCrvDiskPageManager::JournalRangesFit(const TCrvCommitJournal::TContent& content, Int64 pagesStart) {
  // Every range lies among the pages of the file as it was.
  if (content.FileSize < pagesStart) return false;
  for (const TCrvCommitJournal::TImage& image : content.Images)
    if (image.Position < pagesStart || image.Position > content.FileSize ||
        static_cast<Int64>(image.Bytes.size()) > content.FileSize - image.Position)
      return false;
  return true;
}

bool TCrvDiskPageManager::RecoverCutCommit() {
  const UnicodeString name = TCrvCommitJournal::NameFor(file_->FileName);
  TCrvCommitJournal::TContent content;
  if (!TCrvCommitJournal::Read(name, content) || !JournalFitsFile(content)) {
    // A journal whose start never reached the file is of a commit that wrote nothing; one
    // of another file or of another state of this one is never played back. The file
    // stays marked as cut short, for its repair.
    if (os::FileExists(name) && !TCrvCommitJournal::Discard(name)) ThrowJournalStays(name);
    return false;
  }
  WriteBackJournal(content);
  // The pages are back before the journal goes: a process killed meanwhile plays it again.
  if (!TCrvCommitJournal::Discard(name)) ThrowJournalStays(name);
  return true;
}

void TCrvDiskPageManager::WriteBackJournal(const TCrvCommitJournal::TContent& content) {
  ForgetWrittenImages();
  // Newest first is not needed: each range was saved once, before its first write.
  for (const TCrvCommitJournal::TImage& image : content.Images)
    if (!image.Bytes.empty())
      file_->WriteBuffer(image.Bytes.data(), 10462, image.Position, static_cast<Int32>(image.Bytes.size()));
  if (file_->GetSize() != content.FileSize) file_->SetSize(content.FileSize);
  // The header last: until it is back, the file stays marked as being written, and the
  // journal is played again.
  file_->WriteBuffer(content.Header.data(), 10462, baseOffset_, kCrvMainHeaderSize);
  header_.Read(content.Header.data());
  PageCount = header_.PageCount;
  // Pages this process cached meanwhile are told stale by their counters, which the
  // restored pages carry as they were.
  NoteShapeChange();
}

void TCrvDiskPageManager::ThrowJournalStays(const UnicodeString& name) {
  throw ECrvException(10482, u"Cannot delete the commit journal '%s'", {name});
}

// ---- Locks -----------------------------------------------------------------------------------

bool TCrvDiskPageManager::LockTables() {
  THandleScope scope(*this);
  return file_->LockByte(1, lockBlockPosition_ + kCrvTablesLockOffset);
}

bool TCrvDiskPageManager::UnlockTables() {
  THandleScope scope(*this);
  return file_->UnlockByte(1, lockBlockPosition_ + kCrvTablesLockOffset);
}

bool TCrvDiskPageManager::TryLockDatabase() {
  if (databaseLockCount_ == 0 && !databaseLockPrivate_) {
    THandleScope scope(*this);
    if (!file_->LockByte(1, lockBlockPosition_ + kCrvDatabaseLockOffset)) return false;
  }
  ++databaseLockCount_;
  return true;
}

bool TCrvDiskPageManager::UnlockDatabase() {
  if (databaseLockCount_ <= 0) return false;
  if (--databaseLockCount_ > 0 || databaseLockPrivate_) return true;
  THandleScope scope(*this);
  return file_->UnlockByte(1, lockBlockPosition_ + kCrvDatabaseLockOffset);
}

bool TCrvDiskPageManager::LockDatabase() {
  return RetryOperation(LockRetryCount, LockRetryPause, [this] { return TryLockDatabase(); });
}

void TCrvDiskPageManager::SettleCutCommit() {
  // This process's own commit, or a file no other handle writes: nothing to settle.
  if (!IsOpen() || databaseLockCount_ > 0 || databaseLockPrivate_) return;
  THandleScope scope(*this);
  Byte state = kCrvCommitConsistent;
  Int32 done = 0;
  if (!file_->ReadBuffer(&state, baseOffset_ + kCrvCommitStateOffset, 1, &done) || done != 1 ||
      state != kCrvCommitWriting)
    return;
  if (!LockDatabase()) throw ECrvException(20213, u"Database is locked");
  TDatabaseLockGuard unlock(*this);
  ReadHeaderSettled();
}

void TCrvDiskPageManager::FlushFile() {
  CheckFileOpened(10460);
  THandleScope scope(*this);
  file_->FlushFileBuffers();
}

bool TCrvDiskPageManager::ReadStoredChangeCounter(Int32& counter) {
  if (!IsOpen()) return false;
  THandleScope scope(*this);
  Byte bytes[4] = {};
  Int32 done = 0;
  if (!file_->ReadBuffer(bytes, baseOffset_ + kCrvChangeCounterOffset, 4, &done) || done != 4) return false;
  counter = GetI32(bytes);
  return true;
}

void TCrvDiskPageManager::ReadHeaderSettled() {
  ReadHeader();
  ThrowIfCutShort();
}

void TCrvDiskPageManager::ThrowIfCutShort() {
  if (header_.CommitState == kCrvCommitWriting)
    throw ECrvException(10484,
                        u"Cannot read database file '%s': a commit of a process that ended was cut short and "
                        u"the database needs repair",
                        {file_->FileName});
}

// Like the database lock, needless on a file no other handle shares (databaseLockPrivate_):
// the database data's lock orders this process's sessions, and a table made takes an id for
// each of its fields, indexes and constraints, each a lock call on the file otherwise.
bool TCrvDiskPageManager::LockNextObjectID() {
  if (databaseLockPrivate_) return true;
  THandleScope scope(*this);
  return file_->LockByte(1, nextObjectIDPosition_);
}

bool TCrvDiskPageManager::UnlockNextObjectID() {
  if (databaseLockPrivate_) return true;
  THandleScope scope(*this);
  return file_->UnlockByte(1, nextObjectIDPosition_);
}

bool TCrvDiskPageManager::LockPageByte(Int32 pageNo, Int32 offset) {
  THandleScope scope(*this);
  return file_->LockByte(1, GetPagePosition(pageNo) + offset);
}

bool TCrvDiskPageManager::UnlockPageByte(Int32 pageNo, Int32 offset) {
  THandleScope scope(*this);
  return file_->UnlockByte(1, GetPagePosition(pageNo) + offset);
}

bool TCrvDiskPageManager::IsPageByteLocked(Int32 pageNo, Int32 offset) {
  THandleScope scope(*this);
  return file_->IsByteLocked(GetPagePosition(pageNo) + offset);
}

bool TCrvDiskPageManager::IsPageRegionLocked(Int32 pageNo, Int32 offset, Int32 count) {
  THandleScope scope(*this);
  return file_->IsRegionLocked(count, GetPagePosition(pageNo) + offset);
}

Int32 TCrvDiskPageManager::GetNextObjectID() {
  CheckFileOpened(30399);
  THandleScope scope(*this);
  if (!RetryOperation(LockRetryCount, LockRetryPause, [this] { return LockNextObjectID(); }))
    throw ECrvException(30401, u"Cannot get NextObjectID. File area is Locked.");
  struct Unlock {
    TCrvDiskPageManager& m;
    ~Unlock() {
      try {
        m.UnlockNextObjectID();
      } catch (...) {
      }
    }
  } unlock{*this};
  Byte bytes[4] = {};
  if (file_->ReadBufferChecked(bytes, 30400, nextObjectIDPosition_, 4) != 4) InvalidFormat();
  Int32 result = static_cast<Int32>(GetU32(bytes) + 1u);
  if (file_->AccessMode == kCrvAccessReadWrite) {
    PutI32(bytes, result);
    file_->WriteBuffer(bytes, 30404, nextObjectIDPosition_, 4);
  } else {
    // Read-only sessions cannot store the counter; a random step makes collisions rare.
    result = static_cast<Int32>(static_cast<std::uint32_t>(result) + NextRandom(random_) % 10000);
  }
  return result;
}

// ---- Size of the file ------------------------------------------------------------------------

void TCrvDiskPageManager::TruncateUnusedPages() {
  const Int32 n = header_.PageCount - 1 - header_.LastUsedPage;
  if (n > 0) TruncatePages(n);
  // A cut whose size change failed after its header went out (a full disk, a device error)
  // left bytes past the last page the header counts, which no page uses and no later cut
  // would count: they go now. Only where no other process may be growing the file.
  if (!WritesAlone()) return;
  THandleScope scope(*this);
  const Int64 end = GetPagePosition(header_.PageCount);
  if (FileSize() > end) file_->SetSize(end);
}

bool TCrvDiskPageManager::WritesAlone() const {
  return freeSpace_ && freeSpace_->SoleWriter() && !openInDesignMode_;
}

Int64 TCrvDiskPageManager::FileSize() {
  // A file this process writes alone has the size its own writes left: not asked of the
  // system at each commit.
  return WritesAlone() ? file_->KnownSize() : file_->GetSize();
}

// ---- Pages as last written -------------------------------------------------------------------

const Byte* TCrvDiskPageManager::TWrittenImages::Find(Int32 pageNo) const {
  for (const auto& [page, at] : At)
    if (page == pageNo) return Bytes.data() + at;
  return nullptr;
}

void TCrvDiskPageManager::TWrittenImages::Forget(Int32 pageNo) {
  for (std::size_t i = 0; i < At.size(); ++i)
    if (At[i].first == pageNo) {
      Free.push_back(At[i].second);
      At[i] = At.back();
      At.pop_back();
      return;
    }
}

void TCrvDiskPageManager::RememberWritten(Int32 pageNo, const Byte* bytes) {
  const auto size = static_cast<std::size_t>(PageSize);
  if (!WritesAlone()) return;
  TWrittenImages& images = newImages_;
  std::size_t at = 0;
  if (!images.Free.empty()) {
    // The place of a page forgotten since, most often this page's own.
    at = images.Free.back();
    images.Free.pop_back();
    std::memcpy(images.Bytes.data() + at, bytes, size);
  } else {
    if (images.Bytes.size() + size > kKeptImagesBytes) return;
    if (images.Bytes.capacity() < kKeptImagesBytes) {
      std::vector<Byte> room = TakeSpareImageBuffer();
      room.assign(images.Bytes.begin(), images.Bytes.end());
      images.Bytes.swap(room);
    }
    at = images.Bytes.size();
    images.Bytes.insert(images.Bytes.end(), bytes, bytes + size);
  }
  images.At.emplace_back(pageNo, at);
}

void TCrvDiskPageManager::ForgetWritten(Int32 pageNo) {
  keptImages_.Forget(pageNo);
  newImages_.Forget(pageNo);
}

void TCrvDiskPageManager::ForgetWrittenImages() {
  keptImages_.Clear();
  newImages_.Clear();
}

bool TCrvDiskPageManager::CopyWritten(Byte* into, Int32 firstPage, Int32 count) {
  if (!WritesAlone() || keptImages_.At.empty()) return false;
  const auto size = static_cast<std::size_t>(PageSize);
  for (Int32 k = 0; k < count; ++k)
    if (!keptImages_.Find(firstPage + k)) return false;
  for (Int32 k = 0; k < count; ++k)
    std::memcpy(into + static_cast<std::size_t>(k) * size, keptImages_.Find(firstPage + k), size);
  return true;
}

void TCrvDiskPageManager::ExtendFile(Int32 n) {
  if (n < 1) return;
  THandleScope scope(*this);
  MarkCommitWriting();
  file_->SetSize(FileSize() + static_cast<Int64>(n) * PageSize);
  header_.PageCount += n;
  PageCount = header_.PageCount;
}

void TCrvDiskPageManager::CutGrowth(Int32 pageCount) {
  if (pageCount < 0 || pageCount >= header_.PageCount) return;
  THandleScope scope(*this);
  NoteShapeChange();
  const Int64 cut = static_cast<Int64>(header_.PageCount - pageCount) * PageSize;
  header_.PageCount = pageCount;
  PageCount = pageCount;
  ForgetWrittenImages();
  file_->SetSize(FileSize() - cut);
}

void TCrvDiskPageManager::TruncatePages(Int32 n) {
  if (n < 1 || n > header_.PageCount) return;
  NoteShapeChange();
  THandleScope scope(*this);
  if (journal_ && journal_->Active()) {
    // The pages cut off come back with the file's size should the commit be cut short.
    std::vector<Int32> numbers;
    for (Int32 pageNo = header_.PageCount - n; pageNo < header_.PageCount; ++pageNo) numbers.push_back(pageNo);
    JournalPages(numbers.data(), static_cast<Int32>(numbers.size()));
  }
  MarkCommitWriting();
  ForgetWrittenImages();
  header_.PageCount -= n;
  PageCount = header_.PageCount;
  // The header first: a size change that fails then leaves pages beyond the count (of no
  // harm), never a count beyond the file's pages.
  const Int64 size = FileSize() - static_cast<Int64>(n) * PageSize;
  WriteHeader(true);
  file_->SetSize(size);
}

}  // namespace crv
