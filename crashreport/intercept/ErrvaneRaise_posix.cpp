#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include "crashreport/intercept/ErrvaneRaise.h"

namespace errvane::raiseos {

// Processor faults are not intercepted here.
void InstallVectoredHandler() {}
void RemoveVectoredHandler() {}
std::uint32_t GetLastErrorCode() { return static_cast<std::uint32_t>(errno); }
void SetLastErrorCode(std::uint32_t code) { errno = static_cast<int>(code); }

// No import tables to redirect here.
bool HookRaiseImports(std::uintptr_t) { return false; }
void SetUnwindRoutine(void*) {}

void EndThreadOrProcess(bool process, std::uint32_t code) {
  if (process) _exit(static_cast<int>(code));
  pthread_exit(nullptr);
}

}  // namespace errvane::raiseos
