#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneRaise.h"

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
