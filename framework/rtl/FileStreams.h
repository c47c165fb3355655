// Streams over OS file handles: THandleStream wraps a handle someone else owns,
// TFileStream opens a file by name and owns its handle.
#pragma once

#include "framework/os/Os.h"
#include "framework/rtl/Streams.h"

namespace fw {

// Open modes of TFileStream: one access mode, or'ed with one share mode; fmCreate
// creates (or empties) the file, opened for reading and writing.
inline constexpr Word fmCreate = 0xFF00;
inline constexpr Word fmOpenRead = 0x0000;
inline constexpr Word fmOpenWrite = 0x0001;
inline constexpr Word fmOpenReadWrite = 0x0002;
inline constexpr Word fmShareCompat = 0x0000;
inline constexpr Word fmShareExclusive = 0x0010;
inline constexpr Word fmShareDenyWrite = 0x0020;
inline constexpr Word fmShareDenyRead = 0x0030;
inline constexpr Word fmShareDenyNone = 0x0040;

// A stream over an open handle at the handle's own position. Read and Write return 0
// when the system call fails; SetSize raises EOSError.
class THandleStream : public TStream {
 public:
  explicit THandleStream(os::FileHandle handle) : handle_(handle) {}
  THandleStream(const THandleStream&) = delete;
  THandleStream& operator=(const THandleStream&) = delete;

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override;
  // Sets the end of the file there and moves the position to it.
  void SetSize(Int64 newSize) override;
  os::FileHandle Handle() const { return handle_; }

 protected:
  os::FileHandle handle_;
};

// A file opened by name. Failing to create raises EFCreateError "Cannot create file
// \"<name>\". <system message>", failing to open EFOpenError "Cannot open file ...".
class TFileStream : public THandleStream {
 public:
  TFileStream(const UnicodeString& fileName, Word mode);
  ~TFileStream() override;
  const UnicodeString& FileName() const { return fileName_; }

 private:
  UnicodeString fileName_;
};

// Raises EOSError for the calling thread's last OS error: "System Error.  Code: <n>.\r\n<text>".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(Cardinal code);

}  // namespace fw
