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
  // Writes that fail raise EVistrelError with the system's message.
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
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
