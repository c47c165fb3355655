#include "framework/vcl/Win.h"

#include <string>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneLastChance.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane::lastos {

namespace {
LPTOP_LEVEL_EXCEPTION_FILTER gPrevious = nullptr;
bool gInstalled = false;

// A stack overflow leaves the faulting thread next to no stack: the report is made by a
// thread of its own, with a stack of its own, while the faulting thread waits. What it needs
// is kept here, not on the exhausted stack; the system's thread start is taken directly
// (not through the program's hooked import, whose bookkeeping would need the stack).
using TCreateThread = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
TCreateThread gCreateThread = nullptr;
constexpr SIZE_T kReportStack = 1u << 20;
// A restart's tries to start the new process, and the first pause between two (doubled
// after each try: at most 1.5 s in all).
constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryMs = 100;
// Stack the system keeps for a thread's handlers after an overflow.
constexpr ULONG kStackGuarantee = 64u << 10;

struct TOverflowReport {
  TErrvaneSavedRecord Record;
  TErrvaneSavedContext Context;
  DWORD ThreadId = 0;
  std::uintptr_t StackTop = 0;
};
TOverflowReport gOverflow;
CRITICAL_SECTION gOverflowLock;

DWORD WINAPI ReportOverflow(LPVOID) {
  // The faulting thread's stack is copied from here, as the raise capture would have done.
  TakeThreadStackSnapshot(gOverflow.ThreadId, gOverflow.Context.Sp, gOverflow.StackTop, gOverflow.Record.Address);
  LastChanceReport(gOverflow.Record, gOverflow.Context, gOverflow.ThreadId, gOverflow.StackTop);
  return 0;
}

}  // namespace

bool ReportStackOverflow(EXCEPTION_POINTERS* pointers) {
  if (!gCreateThread || !ReporterFlags().Enabled || !ReporterFlags().Active || !pointers ||
      !pointers->ExceptionRecord || !pointers->ContextRecord)
    return false;
  // One overflow at a time; a second thread that overflows waits here until the process
  // ends. Nothing but the hand-over runs on this stack.
  EnterCriticalSection(&gOverflowLock);
  const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
  gOverflow.Record = TErrvaneSavedRecord{};
  gOverflow.Record.Code = r.ExceptionCode;
  gOverflow.Record.Flags = r.ExceptionFlags;
  gOverflow.Record.Address = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
  gOverflow.Context.ContextFlags = kContextFull;
#ifdef _WIN64
  gOverflow.Context.Ip = pointers->ContextRecord->Rip;
  gOverflow.Context.Sp = pointers->ContextRecord->Rsp;
  gOverflow.Context.Fp = pointers->ContextRecord->Rbp;
#else
  gOverflow.Context.Ip = pointers->ContextRecord->Eip;
  gOverflow.Context.Sp = pointers->ContextRecord->Esp;
  gOverflow.Context.Fp = pointers->ContextRecord->Ebp;
#endif
  logos::SaveContextRegisters(gOverflow.Context, pointers->ContextRecord);
  gOverflow.ThreadId = GetCurrentThreadId();
  gOverflow.StackTop = CurrentStackTop();
  HANDLE h = gCreateThread(nullptr, kReportStack, &ReportOverflow, nullptr, 0, nullptr);
  if (h) WaitForSingleObject(h, INFINITE);
  // The guard page is used up: the thread cannot go on, and the process ends with the
  // exception's code, as after any exception the reporter met last.
  TerminateProcess(GetCurrentProcess(), r.ExceptionCode);
  return true;
}

namespace {

LONG WINAPI LastChanceFilter(EXCEPTION_POINTERS* pointers) {
  // An overflow is handed to a thread with a stack of its own before anything else runs
  // here.
  if (pointers && pointers->ExceptionRecord && pointers->ExceptionRecord->ExceptionCode == kStackOverflowCode &&
      ReportStackOverflow(pointers))
    return EXCEPTION_EXECUTE_HANDLER;
  TErrvaneSavedRecord record;
  TErrvaneSavedContext context;
  if (pointers && pointers->ExceptionRecord) {
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    record.Code = r.ExceptionCode;
    record.Flags = r.ExceptionFlags;
    record.Address = reinterpret_cast<std::uintptr_t>(r.ExceptionAddress);
    record.NumberParameters =
        r.NumberParameters < kMaxExceptionParameters ? r.NumberParameters : kMaxExceptionParameters;
    for (DWORD i = 0; i < record.NumberParameters; ++i) record.Parameters[i] = r.ExceptionInformation[i];
  }
  if (pointers && pointers->ContextRecord) {
    context.ContextFlags = kContextFull;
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
  }
  if (!pointers || !LastChanceReport(record, context)) {
    // Not ours: the filter installed before (when there is one) decides; without one the
    // system's default handling goes on.
    return gPrevious ? gPrevious(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  TerminateProcess(GetCurrentProcess(), record.Code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void SetFilter() {
  if (gInstalled) return;
  static bool once = [] {
    InitializeCriticalSection(&gOverflowLock);
    return true;
  }();
  (void)once;
  gCreateThread = reinterpret_cast<TCreateThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateThread")));
  ReserveHandlerStack();
  gPrevious = SetUnhandledExceptionFilter(&LastChanceFilter);
  gInstalled = true;
}

void ReserveHandlerStack() {
  ULONG size = kStackGuarantee;
  SetThreadStackGuarantee(&size);
}

void RestoreFilter() {
  if (!gInstalled) return;
  SetUnhandledExceptionFilter(gPrevious);
  gInstalled = false;
}

bool StartAgain(const char* folder) {
  STARTUPINFOW si;
  GetStartupInfoW(&si);
  PROCESS_INFORMATION pi{};
  std::wstring commandLine = GetCommandLineW();
  std::wstring dir;
  if (folder && *folder) {
    int n = MultiByteToWideChar(CP_ACP, 0, folder, -1, nullptr, 0);
    if (n > 1) {
      dir.resize(static_cast<std::size_t>(n - 1));
      MultiByteToWideChar(CP_ACP, 0, folder, -1, dir.data(), n);
    }
  }
  // A new process group of normal priority; no handles inherited. The user asked for the
  // program back, and this process ends right after: a start that fails for a passing
  // reason (the system short of a resource for a moment) is tried again a few times first.
  bool started = false;
  for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
    if (attempt > 0) Sleep(kStartRetryMs << (attempt - 1));
    std::wstring line = commandLine;  // CreateProcessW may write into the command line
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0x220, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si, &pi) != FALSE;
  }
  if (!started) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void TerminateNow(std::uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

}  // namespace errvane::lastos
