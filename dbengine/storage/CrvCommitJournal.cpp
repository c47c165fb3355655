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

void PutRecord(std::vector<Byte>& out, Cardinal kind, Int64 position, const Byte* bytes, Int32 count) {
  const std::size_t at = out.size();
  out.resize(at + kRecordHead + static_cast<std::size_t>(count) + kRecordTail);
  Byte* p = out.data() + at;
  PutU32(p, kind);
  PutI64(p + 4, position);
  PutI32(p + 12, count);
  if (count > 0) std::memcpy(p + kRecordHead, bytes, static_cast<std::size_t>(count));
  PutU32(p + kRecordHead + count, CalcCRC32(0, p, kRecordHead + count));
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

bool TCrvCommitJournal::Begin(const UnicodeString& name, Int64 fileSize, const Byte* header, Int32 headerSize) {
  End();
  const os::FileHandle h =
      os::FileCreate(name, os::kGenericRead | os::kGenericWrite, os::kShareRead, os::Disposition::CreateAlways);
  if (h == os::kInvalidFile) return false;
  std::vector<Byte> record;
  PutRecord(record, kStartKind, fileSize, header, headerSize);
  if (os::FileWriteAt(h, 0, record.data(), static_cast<std::int64_t>(record.size())) !=
      static_cast<std::int64_t>(record.size())) {
    os::FileClose(h);
    os::DeleteFile(name);
    return false;
  }
  name_ = name;
  handle_ = h;
  size_ = static_cast<Int64>(record.size());
  return true;
}

void TCrvCommitJournal::Append(const std::vector<TImage>& images) {
  if (!Active() || images.empty()) return;
  std::vector<Byte> records;
  for (const TImage& image : images)
    PutRecord(records, kImageKind, image.Position, image.Bytes.data(), static_cast<Int32>(image.Bytes.size()));
  if (os::FileWriteAt(handle_, size_, records.data(), static_cast<std::int64_t>(records.size())) !=
      static_cast<std::int64_t>(records.size()))
    throw ECrvException(10469, u"Cannot write the commit journal '%s'", {name_});
  size_ += static_cast<Int64>(records.size());
}

void TCrvCommitJournal::End() {
  if (!Active()) return;
  os::FileClose(handle_);
  handle_ = os::kInvalidFile;
  os::DeleteFile(name_);
  size_ = 0;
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
