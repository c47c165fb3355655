// Unicode normalization with the tables the program carries as resources of type
// "UNICODEDATA", and the locale helpers of the Unicode string list.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace wexkit {

using fw::AnsiString;
using fw::Byte;
using fw::Cardinal;
using fw::UnicodeString;

// Normalization forms, as the string list stores them in its NormalForm byte.
enum TNormalizationForm : Byte { nfNone = 0, nfC = 1, nfD = 2, nfKC = 3, nfKD = 4 };

// The text in the given form; nfNone (or an unknown form) returns it unchanged.
UnicodeString NormalizeUnicode(std::u16string_view text, Byte form);
// Every character replaced by its full decomposition (canonical, or canonical and
// compatibility), then the combining marks put in canonical order.
UnicodeString DecomposeUnicode(std::u16string_view text, bool compatibility);
// Hangul syllables composed from their jamo, then every longest sequence that the
// composition table holds replaced by its composite.
UnicodeString ComposeUnicode(std::u16string_view text, bool compatibility);

// The full decomposition of a code point; empty when it has none (of the kind asked for).
std::vector<char32_t> LookupDecomposition(char32_t codePoint, bool compatibility);
// The canonical combining class, 0 for code points the table does not list.
Byte LookupCombiningClass(char32_t codePoint);

struct TComposeResult {
  int Consumed;         // code points taken from the window's front
  char32_t Composite;  // the code point to emit for them
};
// The composition at the front of a window of at least one code point.
TComposeResult ComposeAtWindow(std::span<const char32_t> window, bool compatibility);
// The longest sequence of the composition table: the window ComposeUnicode uses.
int CompositionWindowSize();

// The 8-bit code page of a locale (its default ANSI code page), or the system's.
Cardinal LocaleCodePage(Cardinal locale);
UnicodeString CodePageToUtf16(const AnsiString& text, Cardinal codePage);
// Characters the code page cannot hold become its default character.
AnsiString Utf16ToCodePage(std::u16string_view text, Cardinal codePage);
// Locale comparison ignoring case: <0, 0, >0. The 9x variant compares the texts as
// converted to the locale's code page.
int LocaleCompareNT(std::u16string_view a, std::u16string_view b, Cardinal locale);
int LocaleCompare9x(std::u16string_view a, std::u16string_view b, Cardinal locale);
// The comparison the platform uses (chosen by InitUnicodeTables).
int LocaleCompare(std::u16string_view a, std::u16string_view b, Cardinal locale);

// Unit start-up and shut-down: start-up chooses the comparison; shut-down frees the
// tables (they are read again from the resources when next needed).
void InitUnicodeTables();
void DoneUnicodeTables();

}  // namespace wexkit
