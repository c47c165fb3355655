// The code page and the comparison of a given locale, from the platform's locale data.
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitUnicode.h"

namespace wexkit {

Cardinal LocaleCodePage(Cardinal locale) {
  wchar_t text[16];
  const int n = GetLocaleInfoW(locale, LOCALE_IDEFAULTANSICODEPAGE, text, 16);
  int codePage = 0;
  if (n > 1 && fw::TryStrToInt(std::u16string_view(reinterpret_cast<const char16_t*>(text), n - 1), codePage))
    return static_cast<Cardinal>(codePage);
  return GetACP();
}

int LocaleCompareNT(std::u16string_view a, std::u16string_view b, Cardinal locale) {
  const int r = CompareStringW(locale, NORM_IGNORECASE, reinterpret_cast<const wchar_t*>(a.data()),
                               static_cast<int>(a.size()), reinterpret_cast<const wchar_t*>(b.data()),
                               static_cast<int>(b.size()));
  // A locale the platform does not know: code unit order rather than a false "equal".
  if (r == 0) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return r - CSTR_EQUAL;
}

}  // namespace wexkit
