// Off Windows the OS layer knows one locale, the user's, and its 8-bit code page: every
// locale id is taken as that one.
#include "framework/os/Os.h"
#include "utility/WexkitUnicode.h"

namespace wexkit {

Cardinal LocaleCodePage(Cardinal /*locale*/) { return fw::os::GetAnsiCodePage(); }

int LocaleCompareNT(std::u16string_view a, std::u16string_view b, Cardinal /*locale*/) {
  return fw::os::CompareText(a, b, true);
}

}  // namespace wexkit
