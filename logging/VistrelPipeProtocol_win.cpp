/*
 * Reaches the viewer's pipe through Win32 file calls. OpenPipe keeps the handle twice, in pipe_
 * for closing and in a stream for reading and writing. The stream does not close it, so ClosePipe
 * has to, once the stream is gone.
 */
#include "framework/vcl/Win.h"

#include "framework/os/Os.h"
#include "logging/VistrelPipeProtocol.h"

namespace vistrel {

namespace {
// A stream over the pipe handle, which it does not own.
class TPipeStream : public fw::TStream {
 public:
  explicit TPipeStream(HANDLE h) : h_(h) {}
  fw::Int64 Read(void* buffer, fw::Int64 count) override {
    DWORD done = 0;
    // A failed read looks like end of data; StartSession turns the zero into an exception.
    if (!::ReadFile(h_, buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
    return done;
  }
  fw::Int64 Write(const void* buffer, fw::Int64 count) override {
    DWORD done = 0;
    if (!::WriteFile(h_, buffer, static_cast<DWORD>(count), &done, nullptr))
      throw EVistrelError(fw::os::SysErrorMessage(::GetLastError()));
    return done;
  }
  fw::Int64 Seek(fw::Int64, fw::TSeekOrigin) override { return 0; }

 private:
  HANDLE h_;
};
}  // namespace

bool TVistrelPipeProtocol::OpenPipe(bool raise) {
  const std::u16string path = u"\\\\.\\pipe\\" + pipeName_;
  // OPEN_EXISTING makes the call fail unless the other end has already created the pipe.
  HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (raise) throw EVistrelError(fw::os::SysErrorMessage(::GetLastError()));
    return false;
  }
  pipe_ = reinterpret_cast<std::intptr_t>(h);
  stream_ = std::make_unique<TPipeStream>(h);
  return true;
}

void TVistrelPipeProtocol::ClosePipe() {
  if (pipe_ != -1) {
    ::CloseHandle(reinterpret_cast<HANDLE>(pipe_));
    // With -1 marking no open pipe, a second call does nothing.
    pipe_ = -1;
  }
}

}  // namespace vistrel
