/*
 * Answers the class and case queries for one character at a time through the Win32 ANSI calls.
 */
#include "utility/WexkitAnsiStrings.h"

#include "framework/vcl/Win.h"

namespace wexkit {

fw::Word QueryAnsiCharType(fw::AnsiChar c) {
  WORD type = 0;
  // A failed lookup gives 0, meaning no class bits.
  if (!GetStringTypeExA(LOCALE_USER_DEFAULT, CT_CTYPE1, &c, 1, &type)) return 0;
  return type;
}

fw::AnsiChar QueryAnsiCharLower(fw::AnsiChar c) {
  CharLowerBuffA(&c, 1);
  return c;
}

fw::AnsiChar QueryAnsiCharUpper(fw::AnsiChar c) {
  CharUpperBuffA(&c, 1);
  return c;
}

}  // namespace wexkit
