/*
 * Spot-checks the character class and case tables for the ANSI and the wide character set. Each
 * test runs the initializer first and asserts that the map is built before it reads entries.
 */
#include <gtest/gtest.h>

#include "utility/WexkitAnsiStrings.h"
#include "utility/WexkitStrings.h"

using namespace wexkit;

TEST(AnsiCharTables, ClassesAndCaseForms) {
  InitializeWexkitAnsiStrings();
  const fw::Word* types = AnsiCharTypes();
  const TAnsiCaseMap& map = AnsiCaseMap();
  ASSERT_TRUE(map.Built);
  EXPECT_TRUE(types['A'] & C1Upper);
  EXPECT_TRUE(types['A'] & C1Alpha);
  EXPECT_TRUE(types['z'] & C1Lower);
  EXPECT_TRUE(types['7'] & C1Digit);
  EXPECT_TRUE(types[' '] & C1Space);
  EXPECT_TRUE(types['\t'] & C1Cntrl);
  EXPECT_TRUE(types[','] & C1Punct);
  EXPECT_EQ(map.Lower['A'], 'a');
  EXPECT_EQ(map.Upper['a'], 'A');
  EXPECT_EQ(map.Lower['a'], 'a');
  // Reflect swaps case both ways; a character without another case gives itself.
  EXPECT_EQ(map.Reflect['A'], 'a');
  EXPECT_EQ(map.Reflect['q'], 'Q');
  EXPECT_EQ(map.Reflect['5'], '5');
  EXPECT_EQ(map.Reflect[','], ',');
}

TEST(WideCharTables, ClassesAndCaseForms) {
  InitializeWexkitStrings();
  const fw::Word* types = WideCharTypes();
  const TWideCaseMap& map = WideCaseMap();
  ASSERT_TRUE(map.Built);
  EXPECT_TRUE(types[u'A'] & C1Upper);
  // Beyond ASCII: 0x00E9 is a small Latin e with acute, 0x03A9 the Greek capital omega.
  EXPECT_TRUE(types[0x00E9] & C1Lower);
  EXPECT_TRUE(types[0x03A9] & C1Upper);
  EXPECT_EQ(map.Lower[0x00C9], 0x00E9);
  EXPECT_EQ(map.Upper[0x00E9], 0x00C9);
  EXPECT_EQ(map.Lower[0x03A9], 0x03C9);
  EXPECT_EQ(map.Reflect[0x03C9], 0x03A9);
  EXPECT_EQ(map.Reflect[0x0416], 0x0436);
  EXPECT_EQ(map.Reflect[u'1'], u'1');
  // An ideograph has no case, so it maps to itself.
  EXPECT_EQ(map.Reflect[0x4E2D], 0x4E2D);
  // Building again keeps the tables.
  InitializeWexkitStrings();
  EXPECT_EQ(WideCaseMap().Upper[u'q'], u'Q');
}
