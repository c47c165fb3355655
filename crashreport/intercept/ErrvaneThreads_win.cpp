#include "framework/vcl/Win.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneModules.h"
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
  lastos::ReserveHandlerStack();
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(start)(parameter);
}

using TBeginThreadEx = std::uintptr_t(__cdecl*)(void*, unsigned, TRuntimeThreadStart, void*, unsigned, unsigned*);

TBeginThreadEx RealBeginThreadEx() {
  static TBeginThreadEx f = reinterpret_cast<TBeginThreadEx>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"msvcrt.dll"), "_beginthreadex")));
  return f;
}

// First code of a thread made through the run-time library's thread start.
unsigned __stdcall RuntimeThreadWrapper(void*) {
  TErrvaneThreadsList* list = ThreadRegistry();
  void* start = nullptr;
  void* parameter = nullptr;
  if (list) {
    list->UpdateThread(GetCurrentThreadId(), [&](TErrvaneThreadRecord* r) {
      if (!r) return;
      r->StackTop = CurrentStackTop();
      start = r->StartRoutine;
      parameter = r->Parameter;
    });
  }
  if (!start) return static_cast<unsigned>(-1);
  lastos::ReserveHandlerStack();
  return reinterpret_cast<TRuntimeThreadStart>(start)(parameter);
}

// The main module's thread notice, when this module hands its threads over.
template <typename F>
F MainExport(const char* name) {
  return reinterpret_cast<F>(MainModuleExport(name));
}

// A new thread, made suspended, gets its record before its first instruction; it is
// resumed (through the hook, so that its starter's stack is kept) unless the caller asked
// for a suspended thread.
void RegisterNewThread(TErrvaneThreadsList* list, TErrvaneThreadRecord* r, HANDLE h, DWORD id, unsigned long flags) {
  r->ThreadId = id;
  r->Handle = h;
  NoteNewThread(id);
  list->Add(r);
  using TNotice = void (*)(const TErrvaneThreadRecord*);
  if (auto notice = MainExport<TNotice>("Errvane_CallCreateThread")) notice(r);
  if (!(flags & CREATE_SUSPENDED)) ResumeThreadHook(h);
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
  if (!list || !ReporterFlags().Active.load())
    return RealCreateThread()(security_, stackSize, start_, parameter, flags, threadId);
  // Records of ended threads leave first, as for any new thread: the registry must not keep
  // a thread that ended while a new one is made (its processing thread reads every record).
  list->PurgeEndedThreads();
  if (MakingOwnThread()) {
    // The reporter's own threads are never registered.
    DWORD ownId = 0;
    HANDLE h = RealCreateThread()(security_, stackSize, start_, parameter, flags, &ownId);
    if (h) NoteNewThread(ownId);
    if (threadId) *threadId = ownId;
    return h;
  }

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
  RegisterNewThread(list, r, h, *id, flags);
  return h;
}

std::uintptr_t __cdecl BeginThreadHook(void* security, unsigned stackSize, TRuntimeThreadStart start, void* parameter,
                                       unsigned flags, unsigned* threadId) {
  TErrvaneThreadsList* list = ThreadRegistry();
  TBeginThreadEx real = RealBeginThreadEx();
  if (!real) return 0;
  if (!list || !ReporterFlags().Active.load()) return real(security, stackSize, start, parameter, flags, threadId);
  list->PurgeEndedThreads();
  if (MakingOwnThread()) {
    unsigned ownId = 0;
    std::uintptr_t h = real(security, stackSize, start, parameter, flags, &ownId);
    if (h) NoteNewThread(ownId);
    if (threadId) *threadId = ownId;
    return h;
  }
  unsigned localId = 0;
  unsigned* id = threadId ? threadId : &localId;
  TErrvaneThreadRecord* r = list->NewRecord(false);
  r->StartRoutine = reinterpret_cast<void*>(start);
  r->Parameter = parameter;
  // The caller's flags stay; suspended is added so that the record is in place first.
  std::uintptr_t h = real(security, stackSize, RuntimeThreadWrapper, parameter, flags | CREATE_SUSPENDED, id);
  if (!h) {
    int error = errno;
    delete r;
    errno = error;
    return 0;
  }
  RegisterNewThread(list, r, reinterpret_cast<HANDLE>(h), *id, flags);
  return h;
}

unsigned long __stdcall ResumeThreadHook(void* handle) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (list && ReporterFlags().Active.load() && !IsThreadProcessing()) {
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
    TErrvaneThreadRecord snapshot;
    list->UpdateHandle(handle, [&](TErrvaneThreadRecord* r) {
      if (!r) return;
      found = true;
      r->StarterThreadId = GetCurrentThreadId();
      old = r->IsCopy ? nullptr : r->StarterStack;
      r->StarterStack = copy;
      r->StarterStackSize = size;
      r->IsCopy = false;
      snapshot = *r;
    });
    delete[] (found ? old : copy);
    using TNotice = void (*)(void*, const TErrvaneThreadRecord*);
    if (found)
      if (auto notice = MainExport<TNotice>("Errvane_CallResumeThread")) notice(handle, &snapshot);
  }
  return RealResumeThread()(handle);
}

void __stdcall ExitThreadHook(unsigned long code) {
  TErrvaneThreadsList* list = ThreadRegistry();
  if (list && ReporterFlags().Active.load()) {
    list->RemoveCurrentThread();
    using TNotice = void (*)();
    if (!ModuleUnitsFinalizing())
      if (auto notice = MainExport<TNotice>("Errvane_CallExitThread")) notice();
  }
  RealExitThread()(code);
  __builtin_unreachable();
}

bool InstallThreadHooks(void* module) {
  bool any = false;
  // A module imports only some of them; what it does not import stays as it is.
  auto hook = [&](const char* dll, void* real, const char* name, void* replacement) {
    try {
      if (real && HookImport(module, dll, real, false, true, std::string(dll) + "." + name, replacement)) any = true;
    } catch (...) {
    }
  };
  hook("kernel32.dll", reinterpret_cast<void*>(RealCreateThread()), "CreateThread",
       reinterpret_cast<void*>(&CreateThreadHook));
  hook("kernel32.dll", reinterpret_cast<void*>(RealResumeThread()), "ResumeThread",
       reinterpret_cast<void*>(&ResumeThreadHook));
  hook("kernel32.dll", reinterpret_cast<void*>(RealExitThread()), "ExitThread",
       reinterpret_cast<void*>(&ExitThreadHook));
  hook("msvcrt.dll", reinterpret_cast<void*>(RealBeginThreadEx()), "_beginthreadex",
       reinterpret_cast<void*>(&BeginThreadHook));
  return any;
}

void* CreateUnlistedThread(std::size_t stackSize, TThreadStartRoutine start, void* parameter, unsigned long flags) {
  TCreateThread create = RealCreateThread();
  return create ? create(nullptr, stackSize, start, parameter, flags, nullptr) : nullptr;
}

}  // namespace errvane
