#include "dbengine/storage/CrvCommitJournal.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"

namespace crv {

using namespace byteorder;
namespace os = fw::os;

namespace {

constexpr Int32 kRecordHead = 16;  // kind, position, length
constexpr Int32 kRecordTail = 4;   // CRC
constexpr Cardinal kStartKind = 0x4A524353;  // "SCRJ"
constexpr Cardinal kImageKind = 0x4A524349;  // "ICRJ"
// A range is at most a run of pages; anything larger is no record of ours.
constexpr Int64 kMaxRecordBytes = Int64{1} << 30;
// The largest gathering buffer kept from one commit to the next; one that a large commit
// grew beyond it goes back.
constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;

void CloseRecord(Byte* record, Cardinal salt) {
  const Int32 count = GetI32(record + 12);
  PutU32(record + kRecordHead + count, CalcCRC32(salt, record, kRecordHead + count));
}

constexpr Int32 kSaltSize = 4;

// Bytes far beyond any journal's end where each process that keeps the journal open holds
// a one-byte lock of its own (see MarkHolder).
constexpr std::uint64_t kHolderMarks = std::uint64_t{1} << 62;
constexpr std::uint64_t kHolderPlaces = std::uint64_t{1} << 20;

}  // namespace

// The record is closed by CloseRecord once its bytes are in.
Byte* TCrvCommitJournal::OpenRecord(TBuffer& out, std::uint32_t kind, Int64 position, Int32 count) {
  const std::size_t at = out.size();
  out.resize(at + kRecordHead + static_cast<std::size_t>(count) + kRecordTail);
  Byte* p = out.data() + at;
  PutU32(p, kind);
  PutI64(p + 4, position);
  PutI32(p + 12, count);
  return p + kRecordHead;
}

TCrvCommitJournal::~TCrvCommitJournal() {
  try {
    Close(false);
  } catch (...) {
  }
}

UnicodeString TCrvCommitJournal::NameFor(const UnicodeString& databaseFileName) {
  return databaseFileName + u"-journal";
}

bool TCrvCommitJournal::Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize,
                              const Byte* identity, Int32 identitySize, bool alone) {
  End(false);
  if (handle_ != os::kInvalidFile && (name_ != name || alone_ != alone)) Close(false);
  if (handle_ == os::kInvalidFile) {
    // Others that keep the journal of the same database open share it, one commit at a
    // time (the database lock); none may delete it while it is open.
    const Cardinal access = os::kGenericRead | os::kGenericWrite;
    os::FileHandle h = os::kInvalidFile;
    // Each open, mark and removal by name is a call into the system that costs a round
    // trip to another process under an emulator: a database opened, written and closed
    // again and again (a saved analysis is written by several connections in turn) pays
    // it at each close. Alone, the journal needs none but its open.
    if (alone)
      h = os::FileCreate(name, access | os::kDeleteAccess, os::kShareRead | os::kShareWrite,
                         os::Disposition::OpenAlways);
    alone_ = h != os::kInvalidFile;
    if (!alone_) h = os::FileCreate(name, access, os::kShareRead | os::kShareWrite, os::Disposition::OpenAlways);
    if (h == os::kInvalidFile) return false;
    handle_ = h;
    name_ = name;
    if (!alone_) {
      id_ = os::FileIdOf(h);
      // Where a file open elsewhere can still lose its name, the mark of a holder keeps
      // others from removing it between this process's commits (Discard empties it
      // instead): nothing is asked of the system at each commit. Without a mark (every
      // place taken) the name is checked before each commit instead.
      marked_ = MarkHolder(h);
    }
  } else if (!marked_ && !alone_ && !os::FileIsAt(id_, name)) {
    // Removed by another process since the last commit: a journal written to a file
    // without a name would protect nothing.
    Close(false);
    return Begin(name, fileSize, header, headerSize, identity, identitySize, alone);
  }
  buffer_.clear();
  pending_.clear();
  // The number of this commit: time, place and a count, mixed.
  ++draws_;
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
  Byte mix[20];
  PutI64(mix, static_cast<Int64>(now));
  PutI64(mix + 8, static_cast<Int64>(where));
  PutU32(mix + 16, draws_ ^ salt_);
  salt_ = CalcCRC32(salt_ + 0x9E3779B9u, mix, sizeof mix);
  // The start record holds the header, the identity, then the commit's number.
  Byte* bytes = OpenRecord(buffer_, kStartKind, fileSize, headerSize + identitySize + kSaltSize);
  if (headerSize > 0) std::memcpy(bytes, header, static_cast<std::size_t>(headerSize));
  if (identitySize > 0) std::memcpy(bytes + headerSize, identity, static_cast<std::size_t>(identitySize));
  PutU32(bytes + headerSize + identitySize, salt_);
  CloseRecord(buffer_.data(), 0);
  startPending_ = true;
  size_ = 0;
  active_ = true;
  return true;
}

Byte* TCrvCommitJournal::AddImage(Int64 position, Int32 count) {
  pending_.push_back(buffer_.size());
  return OpenRecord(buffer_, kImageKind, position, count);
}

void TCrvCommitJournal::ShortenLastImage(Int32 count) {
  if (pending_.empty()) return;
  Byte* record = buffer_.data() + pending_.back();
  if (count < 0 || count >= GetI32(record + 12)) return;
  PutI32(record + 12, count);
  buffer_.resize(pending_.back() + kRecordHead + static_cast<std::size_t>(count) + kRecordTail);
}

void TCrvCommitJournal::DropImages() {
  if (pending_.empty()) return;
  // The start record, when still waiting, stays.
  buffer_.resize(pending_.front());
  pending_.clear();
}

void TCrvCommitJournal::WriteImages() {
  if (pending_.empty() && !startPending_) return;
  struct TClear {
    TCrvCommitJournal& j;
    ~TClear() {
      j.pending_.clear();
      j.buffer_.clear();
      if (j.buffer_.capacity() > kKeptBuffer) TBuffer().swap(j.buffer_);
    }
  } clear{*this};
  if (!Active()) return;
  for (const std::size_t at : pending_) CloseRecord(buffer_.data() + at, salt_);
  const auto size = static_cast<std::int64_t>(buffer_.size());
  // A write that fails may still have put part of the start record in the file: it is
  // wiped like a written one when the commit is given up.
  startPending_ = false;
  const std::int64_t done = OsWriteAt(handle_, size_, buffer_.data(), size);
  if (done != size) {
    // The system's cause goes with the error, as with the database file's own writes: a
    // full disk is often met first here, and a program tells its user that plainly. A
    // write that stops short is a full disk too.
    const Cardinal code = done >= 0 ? Cardinal{os::kErrorDiskFull} : os::GetLastOsError();
    throw ECrvException(10469, u"Cannot write the commit journal '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {name_, static_cast<long long>(code), os::SysErrorMessage(code)});
  }
  size_ += size;
}

bool TCrvCommitJournal::End(bool finished) {
  pending_.clear();
  buffer_.clear();
  if (!active_) return true;
  active_ = false;
  size_ = 0;
  // A start record that never reached the file left the one there as it was: of a
  // commit that finished, or wiped.
  const bool started = !startPending_;
  startPending_ = false;
  if (finished || !started) return true;
  const Byte none[kRecordHead] = {};
  if (OsWriteAt(handle_, 0, none, kRecordHead) == kRecordHead) return true;
  return Close(true);
}

bool TCrvCommitJournal::Close(bool remove) {
  pending_.clear();
  buffer_.clear();
  active_ = false;
  startPending_ = false;
  size_ = 0;
  if (handle_ == os::kInvalidFile) return true;
  // Alone, the file is removed by its close (when no commit is under way: a process that
  // ends meanwhile leaves a database that needs it no more).
  const bool removedByClose = remove && alone_ && os::FileDeleteOnClose(handle_, name_);
  remove = remove && !removedByClose && (alone_ || os::FileIsAt(id_, name_));
  // Closing the handle takes the holder's mark with it.
  os::FileClose(handle_);
  handle_ = os::kInvalidFile;
  id_ = os::FileId{};
  marked_ = false;
  alone_ = false;
  return !remove || Discard(name_);
}

bool TCrvCommitJournal::MarkHolder(os::FileHandle h) {
  // A place drawn from the process and the time, and the next ones should another holder
  // have it already.
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t slot = (static_cast<std::uint64_t>(os::GetCurrentProcessId()) * 0x9E3779B97F4A7C15ull) ^ now;
  for (int attempt = 0; attempt < 16; ++attempt, slot = slot * 6364136223846793005ull + 1442695040888963407ull)
    if (os::LockFileRange(h, kHolderMarks + slot % kHolderPlaces, 1)) return true;
  return false;
}

bool TCrvCommitJournal::Held(os::FileHandle h) {
  if (os::LockFileRange(h, kHolderMarks, kHolderPlaces)) {
    os::UnlockFileRange(h, kHolderMarks, kHolderPlaces);
    return false;
  }
  return os::GetLastOsError() == os::kErrorLockViolation;
}

bool TCrvCommitJournal::Discard(const UnicodeString& name) {
  const os::FileHandle h = os::FileCreate(name, os::kGenericRead | os::kGenericWrite,
                                          os::kShareRead | os::kShareWrite | os::kShareDelete,
                                          os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) {
    // Not to be opened (gone, or a folder's rights): removing it is all that is left.
    return os::DeleteFile(name) || !os::FileExists(name);
  }
  // A journal another process keeps open for its next commit keeps its name: that
  // process writes there. Emptied, it is no journal to anyone (its holder starts each
  // commit from the file's start).
  if (!Held(h)) {
    os::FileClose(h);
    if (os::DeleteFile(name) || !os::FileExists(name)) return true;
    const os::FileHandle again = os::FileCreate(name, os::kGenericWrite,
                                                os::kShareRead | os::kShareWrite | os::kShareDelete,
                                                os::Disposition::OpenExisting);
    if (again == os::kInvalidFile) return false;
    const bool emptied = os::FileSetSize(again, 0);
    os::FileClose(again);
    return emptied;
  }
  const bool emptied = os::FileSetSize(h, 0);
  os::FileClose(h);
  return emptied;
}

bool TCrvCommitJournal::Read(const UnicodeString& name, TContent& content) {
  content = TContent{};
  const os::FileHandle h = os::FileCreate(name, os::kGenericRead, os::kShareRead | os::kShareWrite | os::kShareDelete,
                                          os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return false;
  const Int64 size = os::FileGetSize(h);
  std::vector<Byte> bytes;
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    if (os::FileReadAt(h, 0, bytes.data(), size) != size) bytes.clear();
  }
  os::FileClose(h);
  // Every record is checked whole before anything of it is used.
  std::size_t at = 0;
  bool started = false;
  Cardinal salt = 0;
  while (bytes.size() - at >= static_cast<std::size_t>(kRecordHead + kRecordTail)) {
    const Byte* p = bytes.data() + at;
    const Cardinal kind = GetU32(p);
    const Int64 position = GetI64(p + 4);
    const Int32 count = GetI32(p + 12);
    if (count < 0 || count > kMaxRecordBytes || position < 0) break;
    if (bytes.size() - at - kRecordHead - kRecordTail < static_cast<std::size_t>(count)) break;
    if (GetU32(p + kRecordHead + count) != CalcCRC32(salt, p, kRecordHead + count)) break;
    if (!started) {
      if (kind != kStartKind || count < kSaltSize) break;
      content.FileSize = position;
      content.Header.assign(p + kRecordHead, p + kRecordHead + count - kSaltSize);
      salt = GetU32(p + kRecordHead + count - kSaltSize);
      started = true;
    } else {
      if (kind != kImageKind) break;
      content.Images.push_back(TImage{position, std::vector<Byte>(p + kRecordHead, p + kRecordHead + count)});
    }
    at += static_cast<std::size_t>(kRecordHead + count + kRecordTail);
  }
  return started;
}

}  // namespace crv
