// The block pool's platform parts on Windows.
#include "crashreport/intercept/ErrvaneBlockPool.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "framework/vcl/Win.h"

namespace errvane {

// Reserves address space with VirtualAlloc and commits pieces of it on request, uses a kernel
// event as the signal, and starts threads through CreateUnlistedThread with a small record that
// the new thread frees.
void* PoolReserveRange(std::size_t size) noexcept { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }

// MEM_RELEASE demands a size of 0 and the base address of the reservation; committed pieces go
// with it.
void PoolReleaseRange(void* base, std::size_t) noexcept { VirtualFree(base, 0, MEM_RELEASE); }

bool PoolCommitRange(void* at, std::size_t size) noexcept {
  return VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Auto-reset and initially unset: one wait consumes a raise, and a raise with nobody waiting stays
// set.
void* PoolNewSignal() noexcept { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
void PoolFreeSignal(void* signal) noexcept { CloseHandle(signal); }
void PoolRaiseSignal(void* signal) noexcept { SetEvent(signal); }
void PoolWaitSignal(void* signal) noexcept { WaitForSingleObject(signal, INFINITE); }

namespace {
struct TThreadStart {
  void (*Run)(void*);
  void* Arg;
};
DWORD WINAPI ThreadMain(void* start) {
  const TThreadStart s = *static_cast<TThreadStart*>(start);
  HeapFree(GetProcessHeap(), 0, start);
  s.Run(s.Arg);
  return 0;
}
}  // namespace

bool PoolStartThread(void (*run)(void*), void* arg) noexcept {
  // Taken from the process heap, apart from the pool and the C heap.
  auto* start = static_cast<TThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(TThreadStart)));
  if (!start) return false;
  *start = {run, arg};
  // The flag makes the 64 KB the stack's reserved size, not its initial commit.
  HANDLE thread = CreateUnlistedThread(64 * 1024, ThreadMain, start, STACK_SIZE_PARAM_IS_A_RESERVATION);
  if (!thread) {
    HeapFree(GetProcessHeap(), 0, start);
    return false;
  }
  // Closing the handle leaves the thread running.
  CloseHandle(thread);
  return true;
}

}  // namespace errvane
