/*
 * Reads the default character from the system ANSI code page's information.
 */
#include "utility/WexkitBase.h"

#include "framework/vcl/Win.h"

namespace wexkit {

bool QueryAnsiDefaultChar(fw::AnsiChar& c) {
  CPINFO info{};
  if (!GetCPInfo(CP_ACP, &info)) return false;
  // Takes only the first byte of DefaultChar.
  c = static_cast<fw::AnsiChar>(info.DefaultChar[0]);
  return true;
}

}  // namespace wexkit
