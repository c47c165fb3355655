#include "framework/vcl/Win.h"

#include <cstring>

#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool IsThreadRunning(void* handle) {
  DWORD flags = 0;
  if (!handle || !GetHandleInformation(handle, &flags)) return false;
  DWORD code = 0;
  return GetExitCodeThread(handle, &code) && code == STILL_ACTIVE;
}

void* CurrentThreadHandle() {
  HANDLE h = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return h;
}

namespace {

// One TLS slot of the platform for the reporter's per-thread flag.
DWORD ProcessingSlot() {
  static DWORD slot = TlsAlloc();
  return slot;
}

template <typename T>
T Kernel32(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
using TResumeThread = DWORD(WINAPI*)(HANDLE);
using TExitThread = void(WINAPI*)(DWORD);

TCreateThread RealCreateThread() {
  static TCreateThread f = Kernel32<TCreateThread>("CreateThread");
  return f;
}
TResumeThread RealResumeThread() {
  static TResumeThread f = Kernel32<TResumeThread>("ResumeThread");
  return f;
}
TExitThread RealExitThread() {
  static TExitThread f = Kernel32<TExitThread>("ExitThread");
  return f;
}

// First code of every thread made through the hook: records where its stack ends, then
// runs the thread's own start routine.
DWORD WINAPI PlainThreadWrapper(LPVOID) {
  TErrvaneThreadsList* list = ThreadRegistry();
  void* start = nullptr;
  void* parameter = nullptr;
  if (list) {
    list->UpdateThread(GetCurrentThreadId(), [&](TErrvaneThreadRecord* r) {
      if (!r) return;
      r->StackTop = CurrentStackTop();
      start = r->PlainStart;
      parameter = r->Parameter;
    });
  }
  if (!start) return static_cast<DWORD>(-1);
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(start)(parameter);
}

}  // namespace

bool IsThreadProcessing() { return TlsGetValue(ProcessingSlot()) != nullptr; }
void SetThreadProcessing(bool processing) {
  TlsSetValue(ProcessingSlot(), processing ? reinterpret_cast<void*>(1) : nullptr);
}

void* __stdcall CreateThreadHook(void* security, std::size_t stackSize, TThreadStartRoutine start, void* parameter,
                                 unsigned long flags, unsigned long* threadId) {
  TErrvaneThreadsList* list = ThreadRegistry();
  auto security_ = static_cast<LPSECURITY_ATTRIBUTES>(security);
  auto start_ = reinterpret_cast<LPTHREAD_START_ROUTINE>(start);
  if (!list) return RealCreateThread()(security_, stackSize, start_, parameter, flags, threadId);

  list->PurgeEndedThreads();
  DWORD localId = 0;
  DWORD* id = threadId ? reinterpret_cast<DWORD*>(threadId) : &localId;
  TErrvaneThreadRecord* r = list->NewRecord(false);
  r->Parameter = parameter;
  r->PlainStart = reinterpret_cast<void*>(start);
  // The caller's flags stay (a stack reservation, say); suspended is added so that the
  // record is in place before the thread's first instruction.
  HANDLE h = RealCreateThread()(security_, stackSize, PlainThreadWrapper, parameter, flags | CREATE_SUSPENDED, id);
  if (!h) {
    DWORD error = GetLastError();
    delete r;
    SetLastError(error);
    return nullptr;
  }
  r->ThreadId = *id;
  r->Handle = h;
  list->Add(r);
  if (!(flags & CREATE_SUSPENDED)) ResumeThreadHook(h);
  return h;
}

unsigned long __stdcall ResumeThreadHook(void* handle) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (list && !IsThreadProcessing()) {
    // The starter's stack from here up to its top, when readable.
    std::uint8_t* copy = nullptr;
    std::size_t size = 0;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t top = CurrentStackTop();
    if (top > here && top - here <= (16u << 20)) {
      size = top - here;
      copy = new std::uint8_t[size];
      if (!SafeRead(reinterpret_cast<const void*>(here), copy, size)) {
        delete[] copy;
        copy = nullptr;
        size = 0;
      }
    }
    std::uint8_t* old = nullptr;
    bool found = false;
    list->UpdateHandle(handle, [&](TErrvaneThreadRecord* r) {
      if (!r) return;
      found = true;
      r->StarterThreadId = GetCurrentThreadId();
      old = r->IsCopy ? nullptr : r->StarterStack;
      r->StarterStack = copy;
      r->StarterStackSize = size;
      r->IsCopy = false;
    });
    delete[] (found ? old : copy);
  }
  return RealResumeThread()(handle);
}

void __stdcall ExitThreadHook(unsigned long code) {
  if (TErrvaneThreadsList* list = ThreadRegistry()) list->RemoveCurrentThread();
  RealExitThread()(code);
  __builtin_unreachable();
}

}  // namespace errvane
