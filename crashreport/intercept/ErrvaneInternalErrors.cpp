/*
 * Handles failures of the reporter itself, in two ways. InternalError dumps the exception being
 * handled to a log file and offers to mail it, but only under a debugger or inside the development
 * environment. ReportError keeps a code and message for later reading, writes a debug line and,
 * for some delivery errors, shows a message. Both reach the raise address, mail and progress
 * window through a table of function pointers, which has to be installed first for full output; a
 * null entry just leaves its part out. Neither lets an exception out.
 */
#include "crashreport/intercept/ErrvaneInternalErrors.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneMail.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneSystemFacts.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"

namespace errvane {

namespace {

// The code and the message belong together, so both are read and written under gLastLock.
TErrvaneErrorCode gLastCode = TErrvaneErrorCode::eeNone;
// Allocated by the first ReportError and kept from then on; null means nothing was reported yet,
// which readers see as an empty string.
std::string* gLastMessage = nullptr;
std::mutex gLastLock;
// One flag for the whole process: it tells that some thread is in InternalError, not which one.
std::atomic<bool> gRunning{false};
// Read without a lock, so it has to be set before other threads can report an error.
TInternalErrorServices gServices;

constexpr const char* kVersion = "6.1.04";

struct TErrorFacts {
  std::string Message;
  std::string Class;
  bool Silent = false;  // an abort or a socket error: never an internal error
};

// Sorts the exception by rethrowing it. The silent types are caught ahead of fw::Exception, so one
// that derives from it still counts as silent. Any other type keeps the general message, and a
// null pointer returns that message with an empty class.
TErrorFacts Facts(std::exception_ptr error) {
  TErrorFacts f;
  f.Message = "General internal error.";
  if (!error) return f;
  try {
    std::rethrow_exception(error);
  } catch (const fw::EAbort&) {
    f.Silent = true;
  } catch (const EErrvaneSocketError&) {
    f.Silent = true;
  } catch (const fw::Exception& e) {
    f.Message = fw::ToUtf8(e.Message());
  } catch (...) {
  }
  if (!f.Silent) {
    TErrvaneExceptionInfo info = DescribeException(error);
    if (info.Valid) f.Class = info.ClassName();
  }
  return f;
}

std::string HexAddress(std::uintptr_t v) { return AddressToHex(reinterpret_cast<const void*>(v)); }

// The 32 bytes at the address as text, a byte of 15 giving "$0F ". It is all or nothing: a zero
// address or a failed read gives an empty string.
std::string DumpBytes(std::uintptr_t address) {
  std::uint8_t bytes[32];
  if (!address || !SafeRead(reinterpret_cast<const void*>(address), bytes, sizeof bytes)) return {};
  std::string s;
  char buf[8];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "$%02X ", b);
    s += buf;
  }
  return s;
}

}  // namespace

const char* ErrorCodeName(TErrvaneErrorCode code) {
  static const char* const kNames[] = {"eeNone", "eeShowError", "eeLogError", "eeEmailMAPIError",
                                       "eeEmailShellError", "eeEmailSMTPError", "eeWebHTTPError",
                                       "eeWebHTTPSError", "eeWebFTPError", "eeWebTrakerError"};
  // The table is indexed by the code's value and has to keep the order of the enum. As an unsigned
  // number a negative code becomes a large one, so the single comparison below rejects it too.
  auto i = static_cast<unsigned>(code);
  return i < 10 ? kNames[i] : "";
}

TErrvaneErrorCode LastErrorCode() {
  std::lock_guard<std::mutex> lock(gLastLock);
  return gLastCode;
}

std::string LastErrorMessage() {
  std::lock_guard<std::mutex> lock(gLastLock);
  return gLastMessage ? *gLastMessage : std::string();
}

bool InternalErrorRunning() { return gRunning.load(); }

void SetInternalErrorServices(const TInternalErrorServices& services) { gServices = services; }

namespace {
// Not owned: whoever sets it has to reset it before the object goes away, as the dump asks for the
// class name through this pointer.
std::atomic<const void*> gInternalErrorObject{nullptr};
}

const void* InternalErrorObject() { return gInternalErrorObject.load(); }
void SetInternalErrorObject(const void* object) { gInternalErrorObject.store(object); }

namespace {

// Takes either separator, so "C:\app\prog.exe" and "/app/prog.exe" both give "prog.exe".
std::string BareFileName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uintptr_t ModuleHandleOf(const TErrvaneStackEntry& e) { return e.Module ? e.Module->Handle : 0; }
std::string ModuleNameOf(const TErrvaneStackEntry& e) { return e.Module ? BareFileName(e.Module->FileName) : ""; }

// Where the calling thread's exception was raised: a language raise records the return
// address of its call, 5 bytes after the call itself. The exception being handled names only
// its own raise: the thread's last raise may be another's.
std::uintptr_t RaiseAddressOfThread() {
  TErrvaneThreadState* state = ThreadState();
  if (!state) return 0;
  if (const std::exception_ptr error = std::current_exception(); error && !IsLastRaiseOf(*state, error)) return 0;
  std::uintptr_t address = state->LastRaiseAddress;
  // A recorded 0x401005 becomes 0x401000, the call itself. Values below 5 stay as they are, since
  // the subtraction would wrap around. Other exceptions keep the recorded address unchanged.
  if (state->LastLanguageException && address >= 5) address -= 5;
  return address;
}

// An entry without a module still gives a full line, with a handle of 0 and an empty module name.
std::string LocationOf(std::uintptr_t address) {
  TErrvaneStackEntry e;
  GetAddressLocation(address, CurrentThreadId(), e, 1, true);
  return "$" + HexAddress(address) + " - [" + HexAddress(ModuleHandleOf(e)) + "] " + ModuleNameOf(e) + " - " +
         e.UnitText + " - " + e.ClassText + " - " + e.ProcText + " - " + std::to_string(e.Line) + "[" +
         std::to_string(e.LineInProc) + "]";
}

// The current thread's stack from where the exception was raised (inside the development
// environment from here) to its top, one line per entry.
std::string CallStackOfThread() {
  TErrvaneThreadState* state = ThreadState();
  std::uintptr_t top = CurrentStackTop();
  std::uintptr_t from = IsInsideIDE() || !state ? 0 : state->SavedStackPointer;
  // With no saved pointer, or one at or above the stack top, there is nothing to walk from there,
  // so the walk starts at the current position.
  if (!from || from >= top) from = CurrentStackPosition();
  if (!top || from >= top) return {};
  // The range ends one slot below the top, so that the last slot read still lies inside the stack.
  auto list = BuildCallStack(0, from, top - kStackSlotSize, CurrentThreadId(), 1, false, -1, -1, 31);
  std::string text;
  char index[8];
  for (std::size_t i = 0; list && i < list->Count(); ++i) {
    const TErrvaneStackEntry& e = *list->GetItem(i);
    // The mask keeps the index to two digits, which fit the buffer: entry 255 shows as FF and
    // entry 256 as 00 again.
    std::snprintf(index, sizeof index, "%02X", static_cast<unsigned>(i & 0xFF));
    text += std::string(index) + " $" + HexAddress(e.CodeAddress) + " - [" + HexAddress(ModuleHandleOf(e)) + "] " +
            ModuleNameOf(e) + " ";
    // Without a line number the entry ends after the module name.
    if (e.Line != 0)
      text += "- " + e.UnitText + " - " + e.ClassText + " - " + e.ProcText + " - " + std::to_string(e.Line) + "[" +
              std::to_string(e.LineInProc) + "]";
    text += "\r\n";
  }
  return text;
}

std::string OperatingSystemOfComputer() { return GetWindowsVersionText(); }

bool MailBugFile(const std::string& fileName) {
  return SendMailViaMAPI(kErrvaneSupportAddress, kInternalBugMailText, kInternalBugMailText, fileName);
}

// A send-progress window was shown for the delivery attempt (its handle stays recorded
// after the window closes, until the next attempt opens one).
bool SendProgressWindowOpen() { return SendWindowShown(); }

std::string ClassOfReportedException() { return ClassNameOf(InternalErrorObject()); }

}  // namespace

// Returned by value, so a caller can replace single entries before passing the table to
// SetInternalErrorServices.
TInternalErrorServices ReporterInternalErrorServices() {
  TInternalErrorServices s;
  s.ExceptionAddress = &RaiseAddressOfThread;
  s.LocationText = &LocationOf;
  s.CallStackText = &CallStackOfThread;
  s.OperatingSystemName = &OperatingSystemOfComputer;
  s.SendBugFile = &MailBugFile;
  s.SendProgressOpen = &SendProgressWindowOpen;
  s.LastExceptionClass = &ClassOfReportedException;
  return s;
}

void InstallInternalErrorServices() { SetInternalErrorServices(ReporterInternalErrorServices()); }

std::string FormatRFC822Date(double local, int utcOffsetMinutes) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  fw::Word y, m, d, h, n, s, ms;
  fw::DecodeDateTime(local, y, m, d, h, n, s, ms);
  int dow = fw::DayOfWeek(local) - 1;  // 1 = Sunday
  // The sign is printed apart, so hours and minutes come from a positive number: -210 gives 210,
  // then 3 and 30, and prints as "-0330".
  int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char buf[64];
  // Month 1 maps to index 0 and month 12 to 11; the remainders keep both indexes inside their
  // tables.
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[dow % 7], d, kMonths[(m + 11) % 12],
                y, h, n, s, utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
  return buf;
}

std::string InternalErrorLine(const std::string& section, std::uintptr_t address, std::exception_ptr error) {
  TErrorFacts f = Facts(error);
  return "[ERROR] - Section: " + section + " - Address: " + HexAddress(address) + " - Message: \"" + f.Message + "\"";
}

std::string InternalErrorDump(const std::string& section, std::uintptr_t address, std::exception_ptr error) {
  TErrorFacts f = Facts(error);
  // Runs one service for one field of the dump: a null pointer or an exception gives an empty
  // field, and the rest of the dump is still built.
  auto call = [](auto fn, auto... args) -> std::string {
    if (!fn) return {};
    try {
      return fn(args...);
    } catch (...) {
      return {};
    }
  };
  // The bias counts the other way from the offset in the date: -60 becomes 60 and prints as
  // "+0100".
  std::string date = FormatRFC822Date(fw::Now(), -fw::os::GetTimeZoneBias());
  std::string location = call(gServices.LocationText, address);
  if (location.empty()) location = "$" + HexAddress(address);
  std::string stack = call(gServices.CallStackText);
  // Every call-stack line after the first is indented by 12 blanks.
  for (std::size_t p = 0; (p = stack.find("\r\n", p)) != std::string::npos;) {
    p += 2;
    // A line break at the very end gets no blanks, as no line follows it.
    if (p < stack.size()) stack.insert(p, 12, ' ');
  }
  return "Version   : " + std::string(kVersion) + "\r\nDate      : " + date +
         "\r\nOS        : " + call(gServices.OperatingSystemName) + "\r\nRAD       : GCC " + __VERSION__ +
         "\r\nDump      : " + DumpBytes(address) + "\r\nSection   : " + section +
         "\r\nLastExcept: " + call(gServices.LastExceptionClass) + "\r\nAddress   : " + location +
         "\r\nException : " + f.Class + "\r\nMessage   : " + f.Message + "\r\nCall Stack: " + stack;
}

// To be called from inside a catch block, because it takes the exception from there; elsewhere it
// reports the general message.
void InternalError(const std::string& section) noexcept {
  gRunning.store(true);
  // Lowers the flag on every way out, the early returns included.
  struct Clear {
    ~Clear() { gRunning.store(false); }
  } clear;
  try {
    std::exception_ptr error = std::current_exception();
    if (Facts(error).Silent) return;
    // Without a debugger and outside the development environment there is no output.
    if (!IsInsideIDE() && !IsDebuggerAttached()) return;
    std::uintptr_t address = gServices.ExceptionAddress ? gServices.ExceptionAddress() : 0;
    DebugOutput(InternalErrorLine(section, address, error));
    std::string text = InternalErrorDump(section, address, error);
    std::string name = GetExeFileName();
    std::size_t dot = name.find_last_of('.');
    std::size_t slash = name.find_last_of("\\/");
    // Only a dot after the last separator starts an extension: "C:\my.app\prog" keeps its name and
    // becomes "C:\my.app\prog.log", while "prog.exe" becomes "prog.log".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    name += ".log";
    // Beside the program, or where the program's own folder cannot be written to.
    if (!MakeAccessibleFileName(name, false, false)) return;
    // The file is emptied first, so it holds the latest error only.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    // Closing writes out what is still buffered, so the test after it also catches a late failure
    // such as a full disk, and an incomplete file is not offered for sending.
    out.close();
    if (!out) return;
    std::string message = Facts(error).Message;
    if (AskInternalBugMessage("Error: '" + message +
                              "'\r\n\r\nThis is an internal Errvane bug.\r\nDo you want to send the bug information "
                              "to Errvane author?")) {
      // With no mail service, or when it returns false, the user is told which file to send by
      // hand.
      bool sent = gServices.SendBugFile && gServices.SendBugFile(name);
      if (!sent)
        ShowInternalMessage("Information",
                            "The bug information could not be sent. Please send the file \"" + name +
                                "\" by e-mail to " + kErrvaneSupportAddress + ".",
                            true);
    }
  } catch (...) {
    // The internal error routine itself never fails.
  }
}

void ReportError(TErrvaneErrorCode code, const std::string& message) noexcept {
  try {
    {
      // The lock covers just the pair and is released before the services and the message window,
      // so other threads can read the last error while a message is open.
      std::lock_guard<std::mutex> lock(gLastLock);
      gLastCode = code;
      if (!gLastMessage) gLastMessage = new std::string;
      *gLastMessage = message;
    }
    std::uintptr_t address = gServices.ExceptionAddress ? gServices.ExceptionAddress() : 0;
    DebugOutput(std::string("[WARNING] - Code: ") + ErrorCodeName(code) + " - Address: " + HexAddress(address) +
                " - Message: \"" + message + "\"");
    // Failures of MAPI and shell mail are recorded and traced like the others but show no message
    // here.
    bool delivery = code == TErrvaneErrorCode::eeEmailSMTPError || code == TErrvaneErrorCode::eeWebHTTPError ||
                    code == TErrvaneErrorCode::eeWebHTTPSError || code == TErrvaneErrorCode::eeWebFTPError ||
                    code == TErrvaneErrorCode::eeWebTrakerError;
    if (delivery && gServices.SendProgressOpen && gServices.SendProgressOpen())
      ShowInternalMessage("Error.", message, false);
  } catch (...) {
  }
}

// Brings back the state before the first report; the string itself stays allocated for the next
// one.
void ResetReportedError() {
  std::lock_guard<std::mutex> lock(gLastLock);
  gLastCode = TErrvaneErrorCode::eeNone;
  if (gLastMessage) gLastMessage->clear();
}

// Turns an exception into the message for ReportError. With section "Upload", a framework
// exception saying "timeout" gives "[Upload] timeout"; another type, or no exception, gives
// "General 'Upload' error."
void ReportExceptionError(TErrvaneErrorCode code, const std::string& section, std::exception_ptr error) noexcept {
  if (!error) {
    ReportError(code, "General '" + section + "' error.");
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const fw::Exception& e) {
    ReportError(code, "[" + section + "] " + fw::ToUtf8(e.Message()));
  } catch (...) {
    ReportError(code, "General '" + section + "' error.");
  }
}

}  // namespace errvane
