// Constant tables of the engine: the display names of the database file's page types and
// the reserved words of the SQL dialect.
#pragma once

#include <string_view>

#include "framework/rtl/Types.h"

namespace crv {

// Names of the page types 0 to 12, indexed by the type code in a page header.
inline constexpr int PageTypeCount = 13;
extern const char16_t* const PageTypeNames[PageTypeCount];

// The reserved words, upper case; a word's index is its reserved-word number. The count
// also serves the SQL layer as the number of "no reserved word".
inline constexpr int SQLReservedWordCount = 292;
extern const char16_t* const SQLReservedWords[SQLReservedWordCount];

// The number of the reserved word equal to text after upper-casing it, -1 when none is.
int FindReservedWord(std::u16string_view text);

}  // namespace crv
