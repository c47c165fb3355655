// The leak tracker's platform parts on POSIX systems.
#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "crashreport/intercept/ErrvaneLeaks.h"

namespace errvane {

void LeakMessageBox(const char* text) { std::fprintf(stderr, "Error: %s\n", text); }

std::uintptr_t CurrentStackTop() {
  // Asked once per thread; plain thread-local storage, which allocates nothing here.
  static thread_local std::uintptr_t top = 0;
  if (!top) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) top = reinterpret_cast<std::uintptr_t>(base) + size;
      pthread_attr_destroy(&attr);
    }
  }
  return top;
}

std::uintptr_t LeakMainModule() { return 0; }

std::uint8_t ReadLeakOptionsOfModule(void*, bool* useMainModule) {
  if (useMainModule) *useMainModule = false;
  return 0;
}

}  // namespace errvane
