#include "framework/vcl/Win.h"

#include <cstring>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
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
