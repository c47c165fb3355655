/*
 * Supplies the registry's platform calls from the Linux thread id and one pthread key, whose value
 * is non-null while the thread is processing.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane {

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// A purge skips records without a handle, so this constant cannot remove the main thread's.
bool IsThreadRunning(void*) { return false; }
void* CurrentThreadHandle() { return nullptr; }

namespace {
pthread_key_t ProcessingKey() {
  static pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, nullptr);
    return k;
  }();
  return key;
}
}  // namespace

bool IsThreadProcessing() { return pthread_getspecific(ProcessingKey()) != nullptr; }
void SetThreadProcessing(bool processing) {
  pthread_setspecific(ProcessingKey(), processing ? reinterpret_cast<void*>(1) : nullptr);
}

}  // namespace errvane
