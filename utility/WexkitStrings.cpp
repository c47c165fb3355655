/*
 * Holds the two static tables, which InitializeWexkitStrings has filled through the per-OS query
 * functions; before that they read as zeros.
 */
#include "utility/WexkitStrings.h"

namespace wexkit {

namespace {
fw::Word wideCharTypes[65536];
TWideCaseMap wideCaseMap;
}  // namespace

const fw::Word* WideCharTypes() { return wideCharTypes; }
const TWideCaseMap& WideCaseMap() { return wideCaseMap; }

void InitializeWexkitStrings() {
  detail::BuildCharTables<fw::WideChar>(wideCharTypes, wideCaseMap, QueryWideCharType, QueryWideCharLower, QueryWideCharUpper);
}

}  // namespace wexkit
