#include "crashreport/intercept/ErrvaneInternalErrors.h"

#include <atomic>
#include <cstdio>
#include <typeinfo>
#include <fstream>
#include <mutex>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"

namespace errvane {

namespace {

TErrvaneErrorCode gLastCode = TErrvaneErrorCode::eeNone;
std::string* gLastMessage = nullptr;
std::mutex gLastLock;
std::atomic<bool> gRunning{false};
TInternalErrorServices gServices;

constexpr const char* kVersion = "6.1.04";

struct TErrorFacts {
  std::string Message;
  std::string Class;
  bool Silent = false;  // an abort or a socket error: never an internal error
};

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
    f.Class = typeid(e).name();
  } catch (...) {
  }
  return f;
}

std::string HexAddress(std::uintptr_t v) { return AddressToHex(reinterpret_cast<const void*>(v)); }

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

std::string FormatRFC822Date(double local, int utcOffsetMinutes) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  fw::Word y, m, d, h, n, s, ms;
  fw::DecodeDateTime(local, y, m, d, h, n, s, ms);
  int dow = fw::DayOfWeek(local) - 1;  // 1 = Sunday
  int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char buf[64];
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
  auto call = [](auto fn, auto... args) -> std::string {
    if (!fn) return {};
    try {
      return fn(args...);
    } catch (...) {
      return {};
    }
  };
  std::string date = FormatRFC822Date(fw::Now(), -fw::os::GetTimeZoneBias());
  std::string location = call(gServices.LocationText, address);
  if (location.empty()) location = "$" + HexAddress(address);
  std::string stack = call(gServices.CallStackText);
  // Every call-stack line after the first is indented by 12 blanks.
  for (std::size_t p = 0; (p = stack.find("\r\n", p)) != std::string::npos;) {
    p += 2;
    if (p < stack.size()) stack.insert(p, 12, ' ');
  }
  return "Version   : " + std::string(kVersion) + "\r\nDate      : " + date +
         "\r\nOS        : " + call(gServices.OperatingSystemName) + "\r\nRAD       : GCC " + __VERSION__ +
         "\r\nDump      : " + DumpBytes(address) + "\r\nSection   : " + section +
         "\r\nLastExcept: " + call(gServices.LastExceptionClass) + "\r\nAddress   : " + location +
         "\r\nException : " + f.Class + "\r\nMessage   : " + f.Message + "\r\nCall Stack: " + stack;
}

void InternalError(const std::string& section) noexcept {
  gRunning.store(true);
  struct Clear {
    ~Clear() { gRunning.store(false); }
  } clear;
  try {
    std::exception_ptr error = std::current_exception();
    if (Facts(error).Silent) return;
    if (!IsDebuggerAttached()) return;  // no output without a debugger
    std::uintptr_t address = gServices.ExceptionAddress ? gServices.ExceptionAddress() : 0;
    DebugOutput(InternalErrorLine(section, address, error));
    std::string text = InternalErrorDump(section, address, error);
    std::string name = GetExeFileName();
    std::size_t dot = name.find_last_of('.');
    std::size_t slash = name.find_last_of("\\/");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    name += ".log";
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    out.close();
    if (!out) return;
    std::string message = Facts(error).Message;
    if (AskInternalBugMessage("Error: '" + message +
                              "'\r\n\r\nThis is an internal Errvane bug.\r\nDo you want to send the bug information "
                              "to Errvane author?")) {
      bool sent = gServices.SendBugFile && gServices.SendBugFile(name);
      if (!sent)
        ShowInternalMessage("Information",
                            "The bug information could not be sent. Please send the file \"" + name +
                                "\" to the Errvane support address by hand.",
                            true);
    }
  } catch (...) {
    // The internal error routine itself never fails.
  }
}

void ReportError(TErrvaneErrorCode code, const std::string& message) noexcept {
  try {
    {
      std::lock_guard<std::mutex> lock(gLastLock);
      gLastCode = code;
      if (!gLastMessage) gLastMessage = new std::string;
      *gLastMessage = message;
    }
    std::uintptr_t address = gServices.ExceptionAddress ? gServices.ExceptionAddress() : 0;
    DebugOutput(std::string("[WARNING] - Code: ") + ErrorCodeName(code) + " - Address: " + HexAddress(address) +
                " - Message: \"" + message + "\"");
    bool delivery = code == TErrvaneErrorCode::eeEmailSMTPError || code == TErrvaneErrorCode::eeWebHTTPError ||
                    code == TErrvaneErrorCode::eeWebHTTPSError || code == TErrvaneErrorCode::eeWebFTPError ||
                    code == TErrvaneErrorCode::eeWebTrakerError;
    if (delivery && gServices.SendProgressOpen && gServices.SendProgressOpen())
      ShowInternalMessage("Error.", message, false);
  } catch (...) {
  }
}

void ResetReportedError() {
  std::lock_guard<std::mutex> lock(gLastLock);
  gLastCode = TErrvaneErrorCode::eeNone;
  if (gLastMessage) gLastMessage->clear();
}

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
