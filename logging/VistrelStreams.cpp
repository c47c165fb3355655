/*
 * Writes files through a system handle, turning failures into EVistrelError, and gathers small
 * writes in front of any target stream. Buffered bytes reach the target when the buffer lacks
 * room, before a large write or a seek, on Flush and on destruction. Reads bypass the buffer
 * without flushing it, so a caller must flush before reading back what it wrote.
 */
#include "logging/VistrelStreams.h"

#include <cstring>

namespace vistrel {

namespace {
[[noreturn]] void RaiseOsError(fw::Cardinal code) { throw EVistrelError(fw::os::SysErrorMessage(code)); }
[[noreturn]] void RaiseLastOsError() { RaiseOsError(fw::os::GetLastOsError()); }
}  // namespace

TVistrelFileStream::TVistrelFileStream(const UnicodeString& path, fw::Cardinal access,
                                       fw::os::Disposition disposition)
    : fw::THandleStream(fw::os::FileCreate(path, access, fw::os::kShareRead, disposition, fw::os::kAttrNormal)) {
  // Throwing here skips this class's destructor, so FileClose is not called on the invalid handle.
  if (handle_ == fw::os::kInvalidFile) RaiseLastOsError();
}

TVistrelFileStream::~TVistrelFileStream() { fw::os::FileClose(handle_); }

fw::Int64 TVistrelFileStream::WriteSome(const void* buffer, fw::Int64 count) {
  return fw::os::FileWrite(handle_, buffer, count);
}

fw::Int64 TVistrelFileStream::Write(const void* buffer, fw::Int64 count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  fw::Int64 done = 0;
  // If 60 of 100 bytes are written, the next round asks for the other 40. A result of 0 then
  // raises the disk-full error, a negative one the system's last error.
  while (done < count) {
    const fw::Int64 n = WriteSome(p + done, count - done);
    if (n <= 0) {
      writeFailed_ = true;
      // A write that makes no progress without a reason has run out of space.
      const fw::Cardinal code = n < 0 ? fw::os::GetLastOsError() : fw::os::kErrorSuccess;
      RaiseOsError(code != fw::os::kErrorSuccess ? code : fw::os::kErrorDiskFull);
    }
    done += n;
    position_ += n;
  }
  return count;
}

fw::Int64 TVistrelFileStream::Read(void* buffer, fw::Int64 count) {
  const fw::Int64 n = fw::THandleStream::Read(buffer, count);
  if (n > 0) position_ += n;
  return n;
}

fw::Int64 TVistrelFileStream::Seek(fw::Int64 offset, fw::TSeekOrigin origin) {
  const fw::Int64 at = fw::THandleStream::Seek(offset, origin);
  // A failed seek leaves the known position as it was.
  if (at >= 0) position_ = at;
  return at;
}

void TVistrelFileStream::SetSize(fw::Int64 newSize) {
  if (!fw::os::FileSetSize(handle_, newSize)) RaiseLastOsError();
  // Seeking to the new end also updates position_: after cutting 500 bytes to 300, writing goes on
  // at 300.
  if (Seek(newSize, fw::TSeekOrigin::soBeginning) != newSize) RaiseLastOsError();
}

// ---- Buffered stream -----------------------------------------------------------------

TVistrelBufferedStream::TVistrelBufferedStream(fw::TStream& target, std::size_t capacity)
    : target_(target), buffer_(capacity) {}

TVistrelBufferedStream::~TVistrelBufferedStream() {
  try {
    Flush();
  } catch (...) {
    // Closing paths flush explicitly first and see the error there.
  }
}

fw::Int64 TVistrelBufferedStream::Read(void* buffer, fw::Int64 count) { return target_.Read(buffer, count); }

fw::Int64 TVistrelBufferedStream::Write(const void* buffer, fw::Int64 count) {
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  // With a capacity of 8192, a write of 8191 bytes is buffered and one of 8192 goes straight to
  // the target.
  if (n < buffer_.size()) {
    if (buffer_.size() - fill_ < n) Flush();
    std::memcpy(buffer_.data() + fill_, buffer, n);
    fill_ += n;
  } else {
    // Earlier bytes must go out first to keep the order.
    Flush();
    target_.WriteBuffer(buffer, count);
  }
  return count;
}

fw::Int64 TVistrelBufferedStream::Seek(fw::Int64 offset, fw::TSeekOrigin origin) {
  // Pending bytes belong at the old position, so they are written before it moves.
  Flush();
  return target_.Seek(offset, origin);
}

void TVistrelBufferedStream::Flush() {
  if (fill_ == 0) return;
  const std::size_t n = fill_;
  // Emptied before the write: if that raises, a later flush or the destructor does not send the
  // same bytes again.
  fill_ = 0;
  target_.WriteBuffer(buffer_.data(), static_cast<fw::Int64>(n));
}

}  // namespace vistrel
