#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"

namespace errvane::flowos {

// Other threads cannot be suspended here: their stacks are not shown.
void CaptureThreads(std::vector<TThreadCapture>& threads) {
  for (TThreadCapture& t : threads) t.Ok = false;
}
bool SuspendThreadHandle(void*) { return false; }
void ResumeThreadHandle(void*) {}
void RaiseCurrentThreadPriority() {}
bool PumpWaitingMessages() { return true; }
void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
// No thread is ended from outside here: the processing thread finishes on its own.
void TerminateThreadById(std::uint32_t, std::uint32_t) {}
void SetEnvironment(const char* name, const AnsiString& value) { setenv(name, value.c_str(), 1); }

bool WriteStandardOutput(const AnsiString& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void DebugText(const AnsiString&) {}

AnsiString ModuleFileName(std::uintptr_t module) {
  Dl_info info{};
  if (!module || !dladdr(reinterpret_cast<const void*>(module), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

void RestoreMainWindow() {}
AnsiString FocusedControlClass() { return {}; }
AnsiString FocusedControlText() { return {}; }

}  // namespace errvane::flowos
