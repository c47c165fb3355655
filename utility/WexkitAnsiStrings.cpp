#include "utility/WexkitAnsiStrings.h"

namespace wexkit {

namespace {
fw::Word charTypes[256];
TAnsiCaseMap caseMap;
}  // namespace

const fw::Word* AnsiCharTypes() { return charTypes; }
const TAnsiCaseMap& AnsiCaseMap() { return caseMap; }

void InitializeWexkitAnsiStrings() {
  for (int i = 0; i < 256; ++i) charTypes[i] = QueryAnsiCharType(static_cast<fw::AnsiChar>(i));
  if (caseMap.Built) return;
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<fw::AnsiChar>(i);
    caseMap.Lower[i] = QueryAnsiCharLower(c);
    caseMap.Upper[i] = QueryAnsiCharUpper(c);
    if (charTypes[i] & C1Upper)
      caseMap.Reflect[i] = caseMap.Lower[i];
    else if (charTypes[i] & C1Lower)
      caseMap.Reflect[i] = caseMap.Upper[i];
    else
      caseMap.Reflect[i] = c;
  }
  caseMap.Built = true;
}

}  // namespace wexkit
