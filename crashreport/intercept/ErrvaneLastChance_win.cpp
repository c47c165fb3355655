#include "framework/vcl/Win.h"

#include <string>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneLastChance.h"

namespace errvane::lastos {

namespace {
LPTOP_LEVEL_EXCEPTION_FILTER gPrevious = nullptr;
bool gInstalled = false;

LONG WINAPI LastChanceFilter(EXCEPTION_POINTERS* pointers) {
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
  gPrevious = SetUnhandledExceptionFilter(&LastChanceFilter);
  gInstalled = true;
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
  // A new process group of normal priority; no handles inherited.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0x220, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

void TerminateNow(std::uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

}  // namespace errvane::lastos
