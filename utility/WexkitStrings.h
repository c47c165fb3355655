// Character-class and case tables of all 65,536 UTF-16 code units under the user's locale.
#pragma once

#include "utility/WexkitAnsiStrings.h"

namespace wexkit {

struct TWideCaseMap {
  fw::WideChar Lower[65536];
  fw::WideChar Upper[65536];
  fw::WideChar Reflect[65536];
  bool Built;
};

const fw::Word* WideCharTypes();  // 65,536 entries
const TWideCaseMap& WideCaseMap();

// Unit start-up: builds the tables (the case table only once).
void InitializeWexkitStrings();

// Per OS: the class and the case forms of one code unit under the user's default locale.
fw::Word QueryWideCharType(fw::WideChar c);
fw::WideChar QueryWideCharLower(fw::WideChar c);
fw::WideChar QueryWideCharUpper(fw::WideChar c);

}  // namespace wexkit
