#include "utility/WexkitStrings.h"

namespace wexkit {

namespace {
fw::Word charTypes[65536];
TWideCaseMap caseMap;
}  // namespace

const fw::Word* WideCharTypes() { return charTypes; }
const TWideCaseMap& WideCaseMap() { return caseMap; }

void InitializeWexkitStrings() {
  detail::BuildCharTables<fw::WideChar>(charTypes, caseMap, QueryWideCharType, QueryWideCharLower, QueryWideCharUpper);
}

}  // namespace wexkit
