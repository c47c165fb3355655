// The kind of host the reporter serves (console, GUI, the web kinds), which selects how a
// report is put out, and the framework hooks: the framework's message loop (caller kind 1)
// and its thread class (caller kind 0) hand every exception they catch to the reporter
// through the framework's reporter hook, which this unit installs.
#pragma once

#include <cstdint>
#include <string>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

bool RunsAsConsole();
bool IsCGIApplication();
bool IsWinCGIApplication();
bool IsISAPIModule();
bool IsIntraWebApplication();
bool IsWebApplication();
bool IsGUIApplication();

inline constexpr std::uint64_t kMaxWinCGIFileSize = 102400;
// A WinCGI request: the parameter file is usable (no "*" or "?", exists, opens for shared
// reading, at most 100 KB), its section "CGI" has a non-empty "Request Method", and the
// output file (the third command-line parameter, else "Output File" of section "System")
// exists; it is returned in outputFile.
bool IsWinCGIParameterFile(const AnsiString& parameterFile, const AnsiString& thirdParameter, AnsiString& outputFile);
// The output file of the last WinCGI test.
AnsiString WinCGIOutputFile();

// What the framework's message loop and thread class call from their catch blocks: the
// exception goes to the exception flow unless a routine runs in the faulting thread. True
// when the caller should go on with its own handling.
bool FrameworkExceptionHook(int callerKind);
// The current exception (or this thread's last raise) to ExceptionManager with the raise
// address recorded for this thread, when that raise is the current exception's; else with
// `callerAddress` (0: the caller's own), the stack traced from the call.
bool ManageCaughtException(std::uint8_t callerKind, std::uintptr_t callerAddress = 0);

// The text of the last web page the program wrote (a CGI program's standard output).
AnsiString LastPageText();
void SetLastPageText(const AnsiString& text);

void InstallFrameworkHooks();
void UninstallFrameworkHooks();
// CreateThread, ResumeThread and ExitThread, and the C run-time's _beginthreadex, imported
// by the program go through the thread registry's hooks.
void InstallThreadImportHooks();

namespace hostos {
bool IsConsoleSubsystem();
bool ExportsHttpExtensionProc();
AnsiString CommandLineParameter(int index);
// The process's own environment (as it is now, not the run-time's copy made at start).
bool HasEnvironmentVariable(const char* name);
// Writes to standard output through the program's imported WriteFile become the last page
// of a CGI program.
void InstallWriteFileHook();
// An ISAPI extension's HttpExtensionProc is detoured: each request's control block becomes
// the one the error page is written to, and its WriteClient writes become the last page.
void InstallISAPIHook();
}  // namespace hostos

}  // namespace errvane
