#include "framework/vcl/Win.h"

#include <atomic>
#include <cstring>
#include <string>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneRaiseAnalysis.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane::raiseos {

namespace {
void* gVectored = nullptr;

// Sees every operating-system exception of the process first, before any frame: the
// context, record and stack are recorded while they are intact. It never handles one.
LONG CALLBACK VectoredHandler(EXCEPTION_POINTERS* pointers) {
  if (!ReporterFlags().Active.load(std::memory_order_relaxed) || !pointers || !pointers->ExceptionRecord ||
      !pointers->ContextRecord)
    return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
  // An overflowing thread has no stack to record anything with: the overflow is reported
  // from a thread of its own, and the process ends.
  if (r.ExceptionCode == kStackOverflowCode) {
    lastos::ReportStackOverflow(pointers);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // Only errors (severity 3): not the run-time's C++ throws, debugger notices or
  // continuable warnings.
  if ((r.ExceptionCode & 0xC0000000u) != 0xC0000000u) return EXCEPTION_CONTINUE_SEARCH;
  TErrvaneSavedRecord record;
  record.Code = r.ExceptionCode;
  record.Flags = r.ExceptionFlags;
  record.Address = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
  record.NumberParameters = r.NumberParameters < kMaxExceptionParameters ? r.NumberParameters : kMaxExceptionParameters;
  for (DWORD i = 0; i < record.NumberParameters; ++i) record.Parameters[i] = r.ExceptionInformation[i];
  TErrvaneSavedContext context;
#ifdef _WIN64
  context.Ip = pointers->ContextRecord->Rip;
  context.Sp = pointers->ContextRecord->Rsp;
  context.Fp = pointers->ContextRecord->Rbp;
#else
  context.Ip = pointers->ContextRecord->Eip;
  context.Sp = pointers->ContextRecord->Esp;
  context.Fp = pointers->ContextRecord->Ebp;
#endif
  logos::SaveContextRegisters(context, pointers->ContextRecord);
  RecordSystemRaise(record, context);
  return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

void InstallVectoredHandler() {
  if (!gVectored) gVectored = AddVectoredExceptionHandler(1, &VectoredHandler);
}

void RemoveVectoredHandler() {
  if (gVectored) RemoveVectoredExceptionHandler(gVectored);
  gVectored = nullptr;
}

namespace {

using TRaiseException = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
using TRtlUnwind = void(WINAPI*)(PVOID, PVOID, PEXCEPTION_RECORD, PVOID);

template <typename T>
T SystemRoutine(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

// The replaced routines, resolved on first use.
std::atomic<TRaiseException> gRealRaise{nullptr};
std::atomic<TRtlUnwind> gRealUnwind{nullptr};
std::atomic<TRtlUnwind> gUnwindOverride{nullptr};

TRaiseException RealRaise() {
  TRaiseException p = gRealRaise.load();
  if (!p) gRealRaise = p = SystemRoutine<TRaiseException>("RaiseException");
  return p;
}

TRtlUnwind RealUnwind() {
  if (TRtlUnwind forced = gUnwindOverride.load()) return forced;
  TRtlUnwind p = gRealUnwind.load();
  if (!p) gRealUnwind = p = SystemRoutine<TRtlUnwind>("RtlUnwind");
  return p;
}

}  // namespace

// Everything the replacement of RaiseException does, with what its entry learnt of the
// caller: where the call returns to, the caller's stack position and its ECX.
extern "C" void __cdecl ErrvaneRaiseExceptionCall(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments,
                                                  std::uintptr_t returnAddress, std::uintptr_t frame,
                                                  std::uintptr_t ecx) {
  // A C++ throw of the run-time itself goes straight on: the throw wrapper recorded it.
  bool recorded = false;
  if (!IsRuntimeThrowCode(code)) {
    const auto* args = reinterpret_cast<const std::uintptr_t*>(arguments);
    if (IsUnheardDebuggerNotice(code, flags, count, args, IsDebuggerPresent() != FALSE)) return;
    if (ReporterFlags().Active.load(std::memory_order_relaxed)) {
      RecordGeneralRaise(code, flags, count, args, returnAddress, frame, ecx);
      recorded = true;
    }
  }
  RealRaise()(code, flags, count, arguments);
  // Continued: the call is over.
  if (recorded) EndRaiseCall();
}

#if defined(__i386__)
// The entry keeps the caller's ECX, which the compiler's own entry code would not: it hands
// it, and the address of the return address, to the call above, and returns as the
// system's routine does (four arguments taken off the stack).
extern "C" void ErrvaneRaiseExceptionEntry();
extern "C" __attribute__((used)) void __cdecl ErrvaneRaiseExceptionBody(std::uintptr_t ecx,
                                                                       const std::uintptr_t* entry) {
  ErrvaneRaiseExceptionCall(static_cast<DWORD>(entry[1]), static_cast<DWORD>(entry[2]), static_cast<DWORD>(entry[3]),
                            reinterpret_cast<const ULONG_PTR*>(entry[4]), entry[0],
                            reinterpret_cast<std::uintptr_t>(entry + 1), ecx);
}
asm(".text\n"
    ".globl _ErrvaneRaiseExceptionEntry\n"
    "_ErrvaneRaiseExceptionEntry:\n"
    "  movl %esp, %eax\n"
    "  pushl %eax\n"
    "  pushl %ecx\n"
    "  call _ErrvaneRaiseExceptionBody\n"
    "  addl $8, %esp\n"
    "  ret $16\n");

namespace {
void* RaiseExceptionReplacement() { return reinterpret_cast<void*>(&ErrvaneRaiseExceptionEntry); }
#else
namespace {
// RCX holds the call's first argument here: no caller register is kept.
__attribute__((noinline)) void WINAPI RaiseExceptionHook(DWORD code, DWORD flags, DWORD count,
                                                         const ULONG_PTR* arguments) {
  ErrvaneRaiseExceptionCall(code, flags, count, arguments,
                            reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
                            reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa()), 0);
}
void* RaiseExceptionReplacement() { return reinterpret_cast<void*>(&RaiseExceptionHook); }
#endif

void WINAPI RtlUnwindHook(PVOID targetFrame, PVOID targetIp, PEXCEPTION_RECORD record, PVOID returnValue) {
  if (record) {
    DWORD error = GetLastError();
    TErrvaneSavedRecord saved;
    saved.Code = record->ExceptionCode;
    saved.Flags = record->ExceptionFlags;
    saved.Address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
    UnwindStarting(saved);
    SetLastError(error);
  }
  RealUnwind()(targetFrame, targetIp, record, returnValue);
}

}  // namespace

bool HookRaiseImports(std::uintptr_t module) {
  bool any = false;
  auto hook = [&](void* real, const char* name, void* replacement) {
    try {
      if (real && HookImport(reinterpret_cast<void*>(module), "kernel32.dll", real, false, true,
                             std::string("kernel32.dll.") + name, replacement))
        any = true;
    } catch (...) {
    }
  };
  hook(reinterpret_cast<void*>(RealRaise()), "RaiseException", RaiseExceptionReplacement());
  hook(reinterpret_cast<void*>(SystemRoutine<TRtlUnwind>("RtlUnwind")), "RtlUnwind",
       reinterpret_cast<void*>(&RtlUnwindHook));
  return any;
}

void SetUnwindRoutine(void* routine) { gUnwindOverride = reinterpret_cast<TRtlUnwind>(routine); }

std::uint32_t GetLastErrorCode() { return GetLastError(); }
void SetLastErrorCode(std::uint32_t code) { SetLastError(code); }

void EndThreadOrProcess(bool process, std::uint32_t code) {
  if (process) TerminateProcess(GetCurrentProcess(), code);
  ExitThread(code);
}

}  // namespace errvane::raiseos

#ifdef _WIN64
// The C++ run-time's handler of every frame compiled with exceptions.
extern "C" EXCEPTION_DISPOSITION __gxx_personality_seh0(PEXCEPTION_RECORD, void*, PCONTEXT, PDISPATCHER_CONTEXT);

namespace errvane::raiseos {

// The frames as the system's unwinder walks them; a frame whose handler is the C++
// run-time's gets its exception table (the handler's data). Frames of other handlers are
// walked over.
std::vector<TRaiseFrame> WalkFrames(std::size_t limit) {
  std::vector<TRaiseFrame> frames;
  frames.reserve(64);
  CONTEXT context;
  RtlCaptureContext(&context);
  UNWIND_HISTORY_TABLE history;
  std::memset(&history, 0, sizeof history);
  const auto personality = reinterpret_cast<std::uintptr_t>(&__gxx_personality_seh0);
  while (frames.size() < limit && context.Rip) {
    TRaiseFrame f;
    f.Ip = context.Rip;
    f.Frame = context.Rsp;
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &base, &history);
    DWORD64 previousSp = context.Rsp;
    if (!function) {
      // A leaf: its return address is at the stack pointer.
      DWORD64 ret = 0;
      if (!SafeRead(reinterpret_cast<const void*>(context.Rsp), &ret, sizeof ret)) break;
      frames.push_back(f);
      context.Rip = ret;
      context.Rsp += 8;
      continue;
    }
    f.RegionStart = static_cast<std::uintptr_t>(base + function->BeginAddress);
    void* data = nullptr;
    DWORD64 establisher = 0;
    PEXCEPTION_ROUTINE handler =
        RtlVirtualUnwind(UNW_FLAG_EHANDLER, base, context.Rip, function, &context, &data, &establisher, nullptr);
    if (handler && reinterpret_cast<std::uintptr_t>(handler) == personality)
      f.Lsda = static_cast<const std::uint8_t*>(data);
    frames.push_back(f);
    // A walk that does not move up the stack has lost its way.
    if (context.Rsp <= previousSp) break;
  }
  return frames;
}

}  // namespace errvane::raiseos
#endif
