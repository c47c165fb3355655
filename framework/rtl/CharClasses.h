// Classes of characters that do not depend on the system or its locale.
#pragma once

namespace fw {

// Whether the code point is a letter: of the general categories Lu, Ll, Lt, Lm and Lo of
// the Unicode Character Database (a cased letter, a modifier letter, or a letter without
// case: CJK ideographs, Hebrew, Arabic, Thai, "ª" ...), in every plane.
bool IsUnicodeLetter(char32_t codePoint);

// The simple case mappings of the Unicode Character Database, in every plane: one code
// point for one ("\u00df" stays as it is, U+10428 upper-cases to U+10400). A code point
// without a mapping, a surrogate or one beyond the last plane gives itself.
char32_t UnicodeUpperCase(char32_t codePoint);
char32_t UnicodeLowerCase(char32_t codePoint);

}  // namespace fw
