/*
 * Asks the Win32 API for the class and case forms of one code unit at a time.
 */
#include "utility/WexkitStrings.h"

#include "framework/vcl/Win.h"

namespace wexkit {

fw::Word QueryWideCharType(fw::WideChar c) {
  WORD type = 0;
  const wchar_t w = static_cast<wchar_t>(c);
  // A failed query answers 0, a unit of no class.
  if (!GetStringTypeExW(LOCALE_USER_DEFAULT, CT_CTYPE1, &w, 1, &type)) return 0;
  return type;
}

fw::WideChar QueryWideCharLower(fw::WideChar c) {
  wchar_t w = static_cast<wchar_t>(c);
  // Converts the one-character buffer in place.
  CharLowerBuffW(&w, 1);
  return static_cast<fw::WideChar>(w);
}

fw::WideChar QueryWideCharUpper(fw::WideChar c) {
  wchar_t w = static_cast<wchar_t>(c);
  CharUpperBuffW(&w, 1);
  return static_cast<fw::WideChar>(w);
}

}  // namespace wexkit
