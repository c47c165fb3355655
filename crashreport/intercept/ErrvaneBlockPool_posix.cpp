// The block pool's platform parts on POSIX systems.
#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "crashreport/intercept/ErrvaneBlockPool.h"

namespace errvane {

// Backs the pool with private anonymous mappings: a range is first mapped without access, mprotect
// then opens pieces of it, and munmap gives it back. The wake-up signal is a flag under a mutex
// with a condition variable. A new thread runs detached and gets its function and argument through
// a small malloc'd record.
void* PoolReserveRange(std::size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PoolReleaseRange(void* base, std::size_t size) noexcept { munmap(base, size); }

bool PoolCommitRange(void* at, std::size_t size) noexcept { return mprotect(at, size, PROT_READ | PROT_WRITE) == 0; }

namespace {
struct TSignal {
  pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t Cond = PTHREAD_COND_INITIALIZER;
  bool Raised = false;
};
struct TThreadStart {
  void (*Run)(void*);
  void* Arg;
};
void* ThreadMain(void* start) {
  // The record is this thread's to free once it runs; it is copied first because Run may go on for
  // long.
  const TThreadStart s = *static_cast<TThreadStart*>(start);
  std::free(start);
  s.Run(s.Arg);
  return nullptr;
}
}  // namespace

void* PoolNewSignal() noexcept {
  // malloc with placement new stays clear of the global operators, which the pool itself may
  // serve.
  void* memory = std::malloc(sizeof(TSignal));
  return memory ? new (memory) TSignal : nullptr;
}

void PoolFreeSignal(void* signal) noexcept {
  auto* s = static_cast<TSignal*>(signal);
  pthread_cond_destroy(&s->Cond);
  pthread_mutex_destroy(&s->Mutex);
  std::free(s);
}

void PoolRaiseSignal(void* signal) noexcept {
  auto* s = static_cast<TSignal*>(signal);
  pthread_mutex_lock(&s->Mutex);
  // The flag keeps a raise that comes before the wait; two raises before one wait count as one.
  s->Raised = true;
  pthread_cond_signal(&s->Cond);
  pthread_mutex_unlock(&s->Mutex);
}

void PoolWaitSignal(void* signal) noexcept {
  auto* s = static_cast<TSignal*>(signal);
  pthread_mutex_lock(&s->Mutex);
  while (!s->Raised) pthread_cond_wait(&s->Cond, &s->Mutex);
  s->Raised = false;
  pthread_mutex_unlock(&s->Mutex);
}

bool PoolStartThread(void (*run)(void*), void* arg) noexcept {
  auto* start = static_cast<TThreadStart*>(std::malloc(sizeof(TThreadStart)));
  if (!start) return false;
  *start = {run, arg};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, ThreadMain, start) != 0) {
    std::free(start);
    return false;
  }
  pthread_detach(thread);
  return true;
}

}  // namespace errvane
