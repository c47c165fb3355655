// The operating-system error exception of the utility library.
#pragma once

#include "utility/WexkitBase.h"

namespace wexkit {

// Takes the calling thread's last OS error when it is constructed. The message is
// "Win32 error: <system message> (<code>)" followed by CR LF and the given text.
class EWexkitWin32Error : public EWexkitError {
 public:
  explicit EWexkitWin32Error(const fw::UnicodeString& text);
  EWexkitWin32Error(std::u16string_view fmt, const fw::TVarRecs& args);

  fw::Cardinal Win32ErrorCode() const { return win32ErrorCode_; }
  const fw::UnicodeString& Win32ErrorText() const { return win32ErrorText_; }

 private:
  fw::Cardinal win32ErrorCode_;
  fw::UnicodeString win32ErrorText_;
};

}  // namespace wexkit
