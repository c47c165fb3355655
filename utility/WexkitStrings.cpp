#include "utility/WexkitStrings.h"

namespace wexkit {

namespace {
fw::Word charTypes[65536];
TWideCaseMap caseMap;
}  // namespace

const fw::Word* WideCharTypes() { return charTypes; }
const TWideCaseMap& WideCaseMap() { return caseMap; }

void InitializeWexkitStrings() {
  for (int i = 0; i < 65536; ++i) charTypes[i] = QueryWideCharType(static_cast<fw::WideChar>(i));
  if (caseMap.Built) return;
  for (int i = 0; i < 65536; ++i) {
    const auto c = static_cast<fw::WideChar>(i);
    caseMap.Lower[i] = QueryWideCharLower(c);
    caseMap.Upper[i] = QueryWideCharUpper(c);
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
