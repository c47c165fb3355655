// Classes of characters that do not depend on the system or its locale.
#pragma once

namespace fw {

// Whether the code point is a letter: of the general categories Lu, Ll, Lt, Lm and Lo of
// the Unicode Character Database (a cased letter, a modifier letter, or a letter without
// case: CJK ideographs, Hebrew, Arabic, Thai, "ª" ...), in every plane.
bool IsUnicodeLetter(char32_t codePoint);

}  // namespace fw
