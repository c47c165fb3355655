#include "utility/WexkitAnsiStrings.h"

namespace wexkit {

namespace {
fw::Word charTypes[256];
TAnsiCaseMap caseMap;
}  // namespace

const fw::Word* AnsiCharTypes() { return charTypes; }
const TAnsiCaseMap& AnsiCaseMap() { return caseMap; }

void InitializeWexkitAnsiStrings() {
  detail::BuildCharTables<fw::AnsiChar>(charTypes, caseMap, QueryAnsiCharType, QueryAnsiCharLower, QueryAnsiCharUpper);
}

}  // namespace wexkit
