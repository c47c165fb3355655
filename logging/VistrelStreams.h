// The file stream the file protocols write through and the write buffer in front of it.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/os/Os.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/Streams.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

// Opens a file with the given access and creation mode, sharing it for reading only.
// EVistrelError with the system's message when that fails; closes the handle when destroyed.
class TVistrelFileStream : public fw::THandleStream {
 public:
  TVistrelFileStream(const UnicodeString& path, fw::Cardinal access, fw::os::Disposition disposition);
  ~TVistrelFileStream() override;
  // Writes every byte or raises EVistrelError with the system's message. A write that stops
  // part-way (a full disk) is continued, so that the system says why it cannot go on.
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
  fw::Int64 Read(void* buffer, fw::Int64 count) override;
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override;
  void SetSize(fw::Int64 newSize) override;
  // The position, as kept along with every operation (no question to the system).
  fw::Int64 KnownPosition() const { return position_; }
  // True once a write has failed: the file may end in part of a packet.
  bool WriteFailed() const { return writeFailed_; }
  // After the file was cut back to the end of its last whole packet.
  void ClearWriteFailed() { writeFailed_ = false; }

 protected:
  // One write at the position: the bytes written (fewer when the disk is full), or -1 with
  // the system's error set. A test puts a small disk of its own behind it.
  virtual fw::Int64 WriteSome(const void* buffer, fw::Int64 count);

 private:
  fw::Int64 position_ = 0;
  bool writeFailed_ = false;
};

// Collects small writes and hands them to the target as one write.
class TVistrelBufferedStream : public fw::TStream {
 public:
  TVistrelBufferedStream(fw::TStream& target, std::size_t capacity);
  ~TVistrelBufferedStream() override;
  TVistrelBufferedStream(const TVistrelBufferedStream&) = delete;
  TVistrelBufferedStream& operator=(const TVistrelBufferedStream&) = delete;

  fw::Int64 Read(void* buffer, fw::Int64 count) override;
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override;
  void Flush();
  std::size_t Capacity() const { return buffer_.size(); }
  std::size_t Pending() const { return fill_; }

 private:
  fw::TStream& target_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
};

}  // namespace vistrel
