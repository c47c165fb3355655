// Character-class and case tables of the 256 8-bit characters under the user's locale.
#pragma once

#include "framework/rtl/Types.h"

namespace wexkit {

// Character-class bits (the platform's CT_CTYPE1 classes).
enum : fw::Word {
  C1Upper = 0x0001,
  C1Lower = 0x0002,
  C1Digit = 0x0004,
  C1Space = 0x0008,
  C1Punct = 0x0010,
  C1Cntrl = 0x0020,
  C1Blank = 0x0040,
  C1XDigit = 0x0080,
  C1Alpha = 0x0100,
  C1Defined = 0x0200,
};

struct TAnsiCaseMap {
  fw::AnsiChar Lower[256];
  fw::AnsiChar Upper[256];
  // The lower-case form of an upper-case character, the upper-case form of a lower-case
  // one, the character itself otherwise.
  fw::AnsiChar Reflect[256];
  bool Built;
};

const fw::Word* AnsiCharTypes();  // 256 entries
const TAnsiCaseMap& AnsiCaseMap();

// Unit start-up: builds the tables (the case table only once).
void InitializeWexkitAnsiStrings();

// Per OS: the class and the case forms of one character under the user's default locale.
fw::Word QueryAnsiCharType(fw::AnsiChar c);
fw::AnsiChar QueryAnsiCharLower(fw::AnsiChar c);
fw::AnsiChar QueryAnsiCharUpper(fw::AnsiChar c);

namespace detail {

// Fills the class table of every character of a character set, and its case map once,
// from the per-OS queries. Shared by the 8-bit and the UTF-16 tables.
template <typename Char, int Count, typename CaseMap, typename TypeOf, typename LowerOf, typename UpperOf>
void BuildCharTables(fw::Word (&types)[Count], CaseMap& map, TypeOf typeOf, LowerOf lowerOf, UpperOf upperOf) {
  for (int i = 0; i < Count; ++i) types[i] = typeOf(static_cast<Char>(i));
  if (map.Built) return;
  for (int i = 0; i < Count; ++i) {
    const auto c = static_cast<Char>(i);
    map.Lower[i] = lowerOf(c);
    map.Upper[i] = upperOf(c);
    if (types[i] & C1Upper)
      map.Reflect[i] = map.Lower[i];
    else if (types[i] & C1Lower)
      map.Reflect[i] = map.Upper[i];
    else
      map.Reflect[i] = c;
  }
  map.Built = true;
}

}  // namespace detail

}  // namespace wexkit
