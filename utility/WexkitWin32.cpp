/*
 * Builds an exception from the thread's last system error. The code is read once and its message
 * looked up from that same value, so the stored code, the stored text and the composed message
 * agree.
 */
#include "utility/WexkitWin32.h"

#include "framework/os/Os.h"

namespace wexkit {

namespace {

struct LastError {
  fw::Cardinal code;
  fw::UnicodeString text;
};

LastError TakeLastError() {
  const fw::Cardinal code = fw::os::GetLastOsError();
  return {code, fw::os::SysErrorMessage(code)};
}

fw::UnicodeString Win32Message(const LastError& e, const fw::UnicodeString& text) {
  return fw::Format(u"Win32 error: %s (%u)%s%s", {e.text, e.code, u"\r\n", text});
}

}  // namespace

EWexkitWin32Error::EWexkitWin32Error(const fw::UnicodeString& text) : EWexkitError(u"") {
  LastError e = TakeLastError();
  SetMessage(Win32Message(e, text));
  win32ErrorCode_ = e.code;
  win32ErrorText_ = std::move(e.text);
}

// Delegates to the plain-text constructor, which captures the error.
EWexkitWin32Error::EWexkitWin32Error(std::u16string_view fmt, const fw::TVarRecs& args)
    : EWexkitWin32Error(fw::Format(fmt, args)) {}

}  // namespace wexkit
