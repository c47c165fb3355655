#include <gtest/gtest.h>

#include "framework/rtl/CharClasses.h"

using namespace fw;

namespace {

TEST(CharClasses, CaseMappingsOfEveryPlane) {
  const struct {
    char32_t code, upper, lower;
  } cases[] = {
      {U'a', U'A', U'a'},
      {U'Z', U'Z', U'z'},
      {U'1', U'1', U'1'},
      {0x00DF, 0x00DF, 0x00DF},  // sharp s: no single upper-case letter
      {0x00FF, 0x0178, 0x00FF},
      {0x01C5, 0x01C4, 0x01C6},  // title case
      {0x0130, 0x0130, 0x0069},
      {0x10400, 0x10400, 0x10428},  // Deseret
      {0x10428, 0x10400, 0x10428},
      {0x1E943, 0x1E921, 0x1E943},  // Adlam, the last small letter
      {0x1D41A, 0x1D41A, 0x1D41A},  // a mathematical letter has no case
      {0x20000, 0x20000, 0x20000},
      {0xD801, 0xD801, 0xD801},  // a surrogate
      {0x110000, 0x110000, 0x110000},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(UnicodeUpperCase(c.code)), static_cast<unsigned>(c.upper)) << std::hex << static_cast<unsigned>(c.code);
    EXPECT_EQ(static_cast<unsigned>(UnicodeLowerCase(c.code)), static_cast<unsigned>(c.lower)) << std::hex << static_cast<unsigned>(c.code);
  }
}

}  // namespace
