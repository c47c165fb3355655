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

}  // namespace

bool IsUnicodeLetter(char32_t codePoint) {
  const auto after = std::upper_bound(std::begin(kLetters), std::end(kLetters), codePoint,
                                      [](char32_t c, const TRange& r) { return c < r.First; });
  return after != std::begin(kLetters) && codePoint <= std::prev(after)->Last;
}

}  // namespace fw
