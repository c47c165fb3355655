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

}  // namespace wexkit
