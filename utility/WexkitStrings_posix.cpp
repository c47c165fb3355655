// Off Windows there is no locale character-type service: the case forms come from the
// OS layer's case mapping, and the classes are derived from them and from the fixed
// classes of the Latin and general-punctuation ranges.
#include "utility/WexkitStrings.h"

#include "framework/os/Os.h"

namespace wexkit {

namespace {

bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool IsPunct(char32_t c) {
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
  if (c >= 0xA1 && c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;
  return c == 0xD7 || c == 0xF7 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
         (c >= 0x3001 && c <= 0x3003);
}

}  // namespace

fw::WideChar QueryWideCharLower(fw::WideChar c) {
  const fw::UnicodeString s = fw::os::LowerCase(std::u16string_view(&c, 1));
  return s.size() == 1 ? s[0] : c;
}

fw::WideChar QueryWideCharUpper(fw::WideChar c) {
  const fw::UnicodeString s = fw::os::UpperCase(std::u16string_view(&c, 1));
  return s.size() == 1 ? s[0] : c;
}

fw::Word QueryWideCharType(fw::WideChar c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c >= 0xFFFE) return 0;
  fw::Word type = C1Defined;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) type |= C1Cntrl;
  if (IsSpace(c)) type |= C1Space;
  if (c == 0x09 || c == 0x20) type |= C1Blank;
  if (IsPunct(c)) type |= C1Punct;
  if (c >= u'0' && c <= u'9') type |= C1Digit | C1XDigit;
  if ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) type |= C1XDigit;
  if (QueryWideCharLower(c) != c) type |= C1Upper | C1Alpha;
  if (QueryWideCharUpper(c) != c || c == 0xDF) type |= C1Lower | C1Alpha;
  if (c == 0xAA || c == 0xBA) type |= C1Lower | C1Alpha;
  return type;
}

}  // namespace wexkit
