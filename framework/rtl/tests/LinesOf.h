#pragma once
// The lines of a string list as a vector, for comparisons in tests.
#include <vector>

#include "framework/rtl/StringLists.h"

namespace fw::testing_support {

inline std::vector<UnicodeString> Lines(const TStrings& s) {
  std::vector<UnicodeString> r;
  for (int i = 0; i < s.Count(); ++i) r.push_back(s[i]);
  return r;
}

}  // namespace fw::testing_support
