#include "crashreport/intercept/ErrvaneHostHooks.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "framework/os/Os.h"
#include "framework/rtl/IniFiles.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHook.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane {

namespace {
std::mutex gWinCGILock;
AnsiString gWinCGIOutputFile;

bool FileUsable(const AnsiString& name, std::uint64_t* size) {
  fw::os::FileHandle h = fw::os::FileCreate(fw::os::AnsiToWide(name), fw::os::kGenericRead,
                                            fw::os::kShareRead | fw::os::kShareWrite, fw::os::Disposition::OpenExisting);
  if (h == fw::os::kInvalidFile) return false;
  std::int64_t s = fw::os::FileGetSize(h);
  fw::os::FileClose(h);
  if (s < 0) return false;
  if (size) *size = static_cast<std::uint64_t>(s);
  return true;
}
}  // namespace

bool RunsAsConsole() { return hostos::IsConsoleSubsystem(); }

bool IsCGIApplication() {
  return RunsAsConsole() && hostos::HasEnvironmentVariable("REQUEST_METHOD");
}

bool IsWinCGIParameterFile(const AnsiString& parameterFile, const AnsiString& thirdParameter, AnsiString& outputFile) {
  outputFile.clear();
  if (parameterFile.empty() || parameterFile.find_first_of("*?") != AnsiString::npos) return false;
  std::uint64_t size = 0;
  if (!FileUsable(parameterFile, &size) || size > kMaxWinCGIFileSize) return false;
  fw::TIniFile ini(fw::os::AnsiToWide(parameterFile));
  AnsiString output = thirdParameter;
  try {
    if (ini.ReadString(u"CGI", u"Request Method", u"").empty()) return false;
    if (output.empty()) output = fw::os::WideToAnsi(ini.ReadString(u"System", u"Output File", u""));
  } catch (const fw::EIniFileException&) {
    return false;  // taken away or locked since it was looked at: no parameter file to go by
  }
  if (output.empty() || !fw::os::FileExists(fw::os::AnsiToWide(output))) return false;
  outputFile = output;
  return true;
}

AnsiString WinCGIOutputFile() {
  std::lock_guard<std::mutex> lock(gWinCGILock);
  return gWinCGIOutputFile;
}

bool IsWinCGIApplication() {
  if (RunsAsConsole()) return false;
  AnsiString output;
  bool yes = IsWinCGIParameterFile(hostos::CommandLineParameter(1), hostos::CommandLineParameter(3), output);
  std::lock_guard<std::mutex> lock(gWinCGILock);
  gWinCGIOutputFile = output;
  return yes;
}

bool IsISAPIModule() { return hostos::ExportsHttpExtensionProc(); }
// The program carries no web framework whose server controller could be hooked.
bool IsIntraWebApplication() { return false; }
bool IsWebApplication() {
  return IsISAPIModule() || IsCGIApplication() || IsWinCGIApplication() || IsIntraWebApplication();
}
bool IsGUIApplication() { return !IsWebApplication() && !RunsAsConsole(); }

__attribute__((noinline)) bool ManageCaughtException(std::uint8_t callerKind, std::uintptr_t callerAddress) {
  if (!ReporterFlags().Active) return true;
  TReporterScope scope;
  if (IsThreadExcluded(CurrentThreadId())) return true;
  TErrvaneThreadState* state = ThreadState();
  if (!state) return true;
  std::exception_ptr error = std::current_exception();
  if (!error && !state->LastRaiseAddress) return true;
  std::uintptr_t address = state->LastRaiseAddress;
  std::optional<TRaiseSetAside> aside;
  if (error && !IsLastRaiseOf(*state, error)) {
    // The thread's last raise is another exception's (one the program caught and was done
    // with, or one it keeps to show later): this one is reported where it was handed over,
    // and that raise stays the thread's for when its own exception is shown.
    aside.emplace(*state);
    address = callerAddress ? callerAddress : reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  }
  // Without a raise stack pointer the report traces from here.
  if (state->SavedStackPointer == 0)
    state->SavedStackPointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return ExceptionManager(&error, address, callerKind, ThisModule());
}

__attribute__((noinline)) bool FrameworkExceptionHook(int callerKind) {
  // A routine the report runs in this thread (an event handler) that fails is the
  // framework's to handle.
  if (RunningInFaultingThread()) return true;
  // The framework's routine that hands the exception over is the place of one that was not
  // this thread's last raise.
  return ManageCaughtException(static_cast<std::uint8_t>(callerKind),
                               reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

namespace {
std::mutex gPageLock;
AnsiString gLastPage;
}  // namespace

AnsiString LastPageText() {
  std::lock_guard<std::mutex> lock(gPageLock);
  return gLastPage;
}

void SetLastPageText(const AnsiString& text) {
  std::lock_guard<std::mutex> lock(gPageLock);
  gLastPage = text;
}

void InstallFrameworkHooks() {
  fw::SetExceptionReporterHook(&FrameworkExceptionHook);
  hostos::InstallWriteFileHook();
  hostos::InstallISAPIHook();
}

void UninstallFrameworkHooks() {
  if (fw::ExceptionReporterHook() == &FrameworkExceptionHook) fw::SetExceptionReporterHook(nullptr);
}

void InstallThreadImportHooks() {
#ifdef _WIN32
  // The program's imports of CreateThread, ResumeThread and ExitThread, and of the C
  // run-time's _beginthreadex, through which the C++ library's threads start: every thread
  // the program makes gets its record.
  InstallThreadHooks(reinterpret_cast<void*>(ThisModule()));
#endif
}

}  // namespace errvane
