#include "framework/rtl/CharClasses.h"

#include <algorithm>
#include <iterator>

namespace fw {
namespace {

struct TRange {
  char32_t First;
  char32_t Last;
};

// The letters of every plane as ranges, ascending, made at build time from
// the Unicode Character Database (cmake/UnicodeLetters.cmake).
constexpr TRange kLetters[] = {
#include "UnicodeLetters.inc"
};

struct TCaseMapping {
  char32_t Code;
  char32_t Upper;
  char32_t Lower;
};

// Every code point with a simple case mapping, ascending, made at build time from the
// Unicode Character Database (cmake/UnicodeCases.cmake).
constexpr TCaseMapping kCases[] = {
#include "UnicodeCases.inc"
};

const TCaseMapping* FindCase(char32_t codePoint) {
  const auto at = std::lower_bound(std::begin(kCases), std::end(kCases), codePoint,
                                   [](const TCaseMapping& m, char32_t c) { return m.Code < c; });
  return at != std::end(kCases) && at->Code == codePoint ? at : nullptr;
}

}  // namespace

bool IsUnicodeLetter(char32_t codePoint) {
  const auto after = std::upper_bound(std::begin(kLetters), std::end(kLetters), codePoint,
                                      [](char32_t c, const TRange& r) { return c < r.First; });
  return after != std::begin(kLetters) && codePoint <= std::prev(after)->Last;
}

char32_t UnicodeUpperCase(char32_t codePoint) {
  const TCaseMapping* m = FindCase(codePoint);
  return m ? m->Upper : codePoint;
}

char32_t UnicodeLowerCase(char32_t codePoint) {
  const TCaseMapping* m = FindCase(codePoint);
  return m ? m->Lower : codePoint;
}

}  // namespace fw
