#include "dbengine/storage/CrvCommitJournal.h"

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

// Room for a record of count bytes at the end of out; the bytes are filled by the caller
// and the record closed by CloseRecord.
Byte* OpenRecord(std::vector<Byte>& out, Cardinal kind, Int64 position, Int32 count) {
  const std::size_t at = out.size();
  out.resize(at + kRecordHead + static_cast<std::size_t>(count) + kRecordTail);
  Byte* p = out.data() + at;
  PutU32(p, kind);
  PutI64(p + 4, position);
  PutI32(p + 12, count);
  return p + kRecordHead;
}

void CloseRecord(Byte* record) {
  const Int32 count = GetI32(record + 12);
  PutU32(record + kRecordHead + count, CalcCRC32(0, record, kRecordHead + count));
}

}  // namespace

TCrvCommitJournal::~TCrvCommitJournal() {
  try {
    End();
  } catch (...) {
  }
}

UnicodeString TCrvCommitJournal::NameFor(const UnicodeString& databaseFileName) {
  return databaseFileName + u"-journal";
}

bool TCrvCommitJournal::Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize,
                              const Byte* identity, Int32 identitySize) {
  End();
  const os::FileHandle h =
      os::FileCreate(name, os::kGenericRead | os::kGenericWrite, os::kShareRead, os::Disposition::CreateAlways);
  if (h == os::kInvalidFile) return false;
  buffer_.clear();
  pending_.clear();
  // The start record holds the header, then the identity.
  Byte* bytes = OpenRecord(buffer_, kStartKind, fileSize, headerSize + identitySize);
  if (headerSize > 0) std::memcpy(bytes, header, static_cast<std::size_t>(headerSize));
  if (identitySize > 0) std::memcpy(bytes + headerSize, identity, static_cast<std::size_t>(identitySize));
  CloseRecord(buffer_.data());
  const auto size = static_cast<std::int64_t>(buffer_.size());
  const bool written = os::FileWriteAt(h, 0, buffer_.data(), size) == size;
  buffer_.clear();
  if (!written) {
    os::FileClose(h);
    os::DeleteFile(name);
    return false;
  }
  name_ = name;
  handle_ = h;
  size_ = size;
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
  pending_.clear();
  buffer_.clear();
}

void TCrvCommitJournal::WriteImages() {
  if (pending_.empty()) return;
  struct TClear {
    TCrvCommitJournal& j;
    ~TClear() {
      j.pending_.clear();
      j.buffer_.clear();
      if (j.buffer_.capacity() > kKeptBuffer) std::vector<Byte>().swap(j.buffer_);
    }
  } clear{*this};
  if (!Active()) return;
  for (const std::size_t at : pending_) CloseRecord(buffer_.data() + at);
  const auto size = static_cast<std::int64_t>(buffer_.size());
  if (os::FileWriteAt(handle_, size_, buffer_.data(), size) != size)
    throw ECrvException(10469, u"Cannot write the commit journal '%s'", {name_});
  size_ += size;
}

bool TCrvCommitJournal::End() {
  pending_.clear();
  buffer_.clear();
  if (!Active()) return true;
  os::FileClose(handle_);
  handle_ = os::kInvalidFile;
  size_ = 0;
  return Discard(name_);
}

bool TCrvCommitJournal::Discard(const UnicodeString& name) {
  if (os::DeleteFile(name) || !os::FileExists(name)) return true;
  const os::FileHandle h = os::FileCreate(name, os::kGenericWrite, os::kShareRead | os::kShareWrite | os::kShareDelete,
                                          os::Disposition::OpenExisting);
  if (h == os::kInvalidFile) return false;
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
  while (bytes.size() - at >= static_cast<std::size_t>(kRecordHead + kRecordTail)) {
    const Byte* p = bytes.data() + at;
    const Cardinal kind = GetU32(p);
    const Int64 position = GetI64(p + 4);
    const Int32 count = GetI32(p + 12);
    if (count < 0 || count > kMaxRecordBytes || position < 0) break;
    if (bytes.size() - at - kRecordHead - kRecordTail < static_cast<std::size_t>(count)) break;
    if (GetU32(p + kRecordHead + count) != CalcCRC32(0, p, kRecordHead + count)) break;
    if (!started) {
      if (kind != kStartKind) break;
      content.FileSize = position;
      content.Header.assign(p + kRecordHead, p + kRecordHead + count);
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
