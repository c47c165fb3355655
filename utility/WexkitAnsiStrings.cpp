/*
 * Holds the shared 8-bit class and case tables, which the accessors expose directly and which read
 * as zeros until InitializeWexkitAnsiStrings has run.
 */
#include "utility/WexkitAnsiStrings.h"

namespace wexkit {

namespace {
fw::Word ansiCharTypes[256];
TAnsiCaseMap ansiCaseMap;
}  // namespace

const fw::Word* AnsiCharTypes() { return ansiCharTypes; }
const TAnsiCaseMap& AnsiCaseMap() { return ansiCaseMap; }

void InitializeWexkitAnsiStrings() {
  detail::BuildCharTables<fw::AnsiChar>(ansiCharTypes, ansiCaseMap, QueryAnsiCharType, QueryAnsiCharLower, QueryAnsiCharUpper);
}

}  // namespace wexkit
