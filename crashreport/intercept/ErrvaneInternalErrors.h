// The reporter's own error handling: the internal error routine every guarded stage
// reports to (output only with a debugger attached or inside the development
// environment), the warning routine of delivery and display errors, and the detection of
// the process's main window.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "framework/rtl/SysUtils.h"

namespace errvane {

enum class TErrvaneErrorCode : std::uint8_t {
  eeNone, eeShowError, eeLogError, eeEmailMAPIError, eeEmailShellError, eeEmailSMTPError,
  eeWebHTTPError, eeWebHTTPSError, eeWebFTPError, eeWebTrakerError
};
const char* ErrorCodeName(TErrvaneErrorCode code);

// Socket failures are never internal errors (the socket client raises these).
class EErrvaneWinSockError : public fw::Exception { public: using fw::Exception::Exception; };
class EErrvaneSocketError : public EErrvaneWinSockError { public: using EErrvaneWinSockError::EErrvaneWinSockError; };

TErrvaneErrorCode LastErrorCode();
std::string LastErrorMessage();
bool InternalErrorRunning();
// The exception object of the report being made (the flow sets it as it begins a report;
// a background delivery sets the copy it works on): the internal-error dump names its class
// as the last exception. Null when there is none.
const void* InternalErrorObject();
void SetInternalErrorObject(const void* object);

// What the internal error routine asks of the other units; each may stay unset.
struct TInternalErrorServices {
  // The address where the current exception was raised (raise capture), 0 when unknown.
  std::uintptr_t (*ExceptionAddress)() = nullptr;
  // The location text of an address (module registry) and the call stack of the current
  // thread (call-stack tracing), one line per entry.
  std::string (*LocationText)(std::uintptr_t address) = nullptr;
  std::string (*CallStackText)() = nullptr;
  std::string (*OperatingSystemName)() = nullptr;
  // Mails the ".log" file to the library's support address; false when that failed.
  bool (*SendBugFile)(const std::string& fileName) = nullptr;
  // Whether the send-progress window is open (delivery warnings then show a message box).
  bool (*SendProgressOpen)() = nullptr;
  // The class name of the exception object of the report being made
  // (InternalErrorObject).
  std::string (*LastExceptionClass)() = nullptr;
};
void SetInternalErrorServices(const TInternalErrorServices& services);
// The reporter's own services: the raise capture's address, the module registry's
// locations, the call-stack trace of the current thread, the system's name, the MAPI
// sender and the send-progress window. Installed at the reporter's start-up.
TInternalErrorServices ReporterInternalErrorServices();
void InstallInternalErrorServices();

// The library author's support address: the internal-error dump is mailed there.
inline constexpr const char* kErrvaneSupportAddress = "support@errvane.altrovo.org";
// The subject and body of that mail.
inline constexpr const char* kInternalBugMailText = "Errvane 6.1.04 critical bug.";

// Reports a failed stage with the exception being handled (call from a catch block).
// Never throws.
void InternalError(const std::string& section) noexcept;
// The text the internal error routine writes to the debugger output for `error`
// ("[ERROR] - Section: ... - Address: ... - Message: \"...\"").
std::string InternalErrorLine(const std::string& section, std::uintptr_t address, std::exception_ptr error);
// The dump file's text.
std::string InternalErrorDump(const std::string& section, std::uintptr_t address, std::exception_ptr error);

void ReportError(TErrvaneErrorCode code, const std::string& message) noexcept;
void ResetReportedError();
// For fw::Exception "[section] message", else "General 'section' error.".
void ReportExceptionError(TErrvaneErrorCode code, const std::string& section, std::exception_ptr error) noexcept;

bool IsDebuggerAttached();
// The first visible, unowned top-level window of the process (Windows); null elsewhere.
void* FindProcessMainWindow(std::uint32_t processId);
// "Sat, 12 Dec 2026 09:06:00 +0100": English names, local UTC offset.
std::string FormatRFC822Date(double localDateTime, int utcOffsetMinutes);

// Platform parts.
void DebugOutput(const std::string& text);
bool AskInternalBugMessage(const std::string& text);       // Yes/No box; false elsewhere
void ShowInternalMessage(const std::string& caption, const std::string& text, bool warning);

}  // namespace errvane
