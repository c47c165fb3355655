#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneUtils.h"

#include <atomic>

namespace errvane::logos {

void* ReserveAddressSpace(std::size_t size) { return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS); }
void ReleaseAddressSpace(void* base) { VirtualFree(base, 0, MEM_RELEASE); }

namespace {
// The record of a thread is freed by the platform when the thread ends (fiber-local
// storage calls back for every thread that had a value).
void WINAPI FreeThreadState(void* p) { HeapFree(GetProcessHeap(), 0, p); }

std::atomic<bool> gSlotReleased{false};

DWORD StateSlot() {
  static const DWORD slot = FlsAlloc(&FreeThreadState);
  return slot;
}
}  // namespace

void ReleaseThreadStateSlot() {
  if (gSlotReleased.exchange(true)) return;
  // Frees every thread's record now; the platform forgets the call-back, which would
  // otherwise be called at each later thread end after this library's code is gone.
  DWORD slot = StateSlot();
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
}

TErrvaneThreadState* ThreadStateSlot(bool create) {
  if (gSlotReleased.load()) return nullptr;
  DWORD slot = StateSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  auto* s = static_cast<TErrvaneThreadState*>(FlsGetValue(slot));
  if (s || !create) return s;
  void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(TErrvaneThreadState));
  if (!p) return nullptr;
  s = new (p) TErrvaneThreadState;
  if (!FlsSetValue(slot, s)) {
    HeapFree(GetProcessHeap(), 0, p);
    return nullptr;
  }
  return s;
}

void* DuplicateCurrentThread() {
  HANDLE h = nullptr;
  // Suspend and resume, get the context, query information.
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h,
                       THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, 0))
    return nullptr;
  return h;
}

void CloseThreadHandle(void* handle) { CloseHandle(handle); }

AnsiString CurrentFolder() {
  char buf[MAX_PATH + 1] = {};
  DWORD n = GetCurrentDirectoryA(MAX_PATH, buf);
  return n > 0 && n <= MAX_PATH ? AnsiString(buf, n) : AnsiString();
}

bool IsLibrary(std::uintptr_t module) {
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(module + static_cast<std::uintptr_t>(dos->e_lfanew));
  return (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
}

std::uintptr_t ProcessMainInstance() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

}  // namespace errvane::logos

// The C run-time's record of the reason of the library entry-point call under way (all ones
// outside such a call, and always in a program).
extern "C" unsigned int __native_dllmain_reason;

// The compiler's table of the module's static constructors, laid out by the linker: a first
// word of -1 (or the number of entries), the entries, then a zero word.
extern "C" void (*__CTOR_LIST__[])();

namespace errvane::logos {

void ModuleEntryState(bool& attaching, bool& detaching) {
  const unsigned reason = __native_dllmain_reason;
  attaching = reason == DLL_PROCESS_ATTACH;
  detaching = reason == DLL_PROCESS_DETACH;
}

void UnitTable(const void* const*& entries, std::size_t& count) {
  entries = nullptr;
  count = 0;
  const auto* list = reinterpret_cast<const void* const*>(&__CTOR_LIST__[0]);
  std::uintptr_t first = 0;
  if (!SafeRead(list, &first, sizeof first)) return;
  entries = list + 1;
  if (first != ~std::uintptr_t(0)) {
    count = first;
    return;
  }
  // Counted up to the zero word; a table without one within reach is too long to be known.
  for (std::size_t i = 0; i <= kMaxUnitTableCount; ++i) {
    const void* entry = nullptr;
    if (!SafeRead(entries + i, &entry, sizeof entry)) return;
    if (!entry) return;
    ++count;
  }
}

void SaveContextRegisters(TErrvaneSavedContext& saved, const void* contextRecord) {
  if (!contextRecord) return;
  const CONTEXT& c = *static_cast<const CONTEXT*>(contextRecord);
#ifdef _WIN64
  const std::uintptr_t regs[8] = {c.Rax, c.Rdi, c.Rbx, c.Rsi, c.Rcx, c.Rsp, c.Rdx, c.Rip};
#else
  const std::uintptr_t regs[8] = {c.Eax, c.Edi, c.Ebx, c.Esi, c.Ecx, c.Esp, c.Edx, c.Eip};
#endif
  for (int i = 0; i < 8; ++i) saved.Registers[i] = regs[i];
  saved.HasRegisters = true;
}

}  // namespace errvane::logos
