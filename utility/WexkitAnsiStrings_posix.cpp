// Off Windows each 8-bit character is taken to UTF-16 through the OS layer's code page
// and classified and case-mapped there; a case form that has no 8-bit character of its
// own leaves the character as it is.
#include "utility/WexkitAnsiStrings.h"

#include "framework/os/Os.h"
#include "utility/WexkitStrings.h"

namespace wexkit {

namespace {

bool ToWide(fw::AnsiChar c, fw::WideChar& w) {
  const fw::UnicodeString s = fw::os::AnsiToWide(fw::AnsiString(1, c));
  if (s.size() != 1) return false;
  w = s[0];
  return true;
}

fw::AnsiChar Back(fw::AnsiChar c, fw::WideChar mapped) {
  const fw::AnsiString s = fw::os::WideToAnsi(fw::UnicodeString(1, mapped));
  if (s.size() != 1) return c;
  fw::WideChar check;
  return ToWide(s[0], check) && check == mapped ? s[0] : c;
}

}  // namespace

fw::Word QueryAnsiCharType(fw::AnsiChar c) {
  fw::WideChar w;
  return ToWide(c, w) ? QueryWideCharType(w) : 0;
}

fw::AnsiChar QueryAnsiCharLower(fw::AnsiChar c) {
  fw::WideChar w;
  return ToWide(c, w) ? Back(c, QueryWideCharLower(w)) : c;
}

fw::AnsiChar QueryAnsiCharUpper(fw::AnsiChar c) {
  fw::WideChar w;
  return ToWide(c, w) ? Back(c, QueryWideCharUpper(w)) : c;
}

}  // namespace wexkit
