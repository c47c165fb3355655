/*
 * Checks the rounding of doubles to a number of decimal digits under each rounding mode. One table
 * covers the modes with ordinary values, a second test covers values that must pass through
 * untouched, and the last checks the table of mode names.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dbengine/core/CrvDecimalRounding.h"

using namespace crv;

TEST(CrvDecimalRounding, Modes) {
  struct Case { double value; int digits; TDecimalRoundingMode mode; double expected; };
  // Ties are judged on the decimal value: 2.675 is stored slightly below the tie and still rounds
  // to 2.68. HalfPos and HalfNeg send a tie towards one end of the number line, while HalfUp and
  // HalfDown go by distance from zero. So -2.5 gives -2, -3, -3 and -2 in that order. Negative
  // digits round left of the point, and 400 digits leave the value alone.
  const Case cases[] = {
      {2.675, 2, drHalfEven, 2.68},   {2.665, 2, drHalfEven, 2.66},  {0.125, 2, drHalfEven, 0.12},
      {0.135, 2, drHalfEven, 0.14},   {-2.675, 2, drHalfEven, -2.68}, {2.5, 0, drHalfEven, 2},
      {3.5, 0, drHalfEven, 4},        {2.4999, 0, drHalfEven, 2},
      {2.5, 0, drHalfPos, 3},         {-2.5, 0, drHalfPos, -2},      {2.5, 0, drHalfNeg, 2},
      {-2.5, 0, drHalfNeg, -3},       {-2.5, 0, drHalfUp, -3},       {-2.5, 0, drHalfDown, -2},
      {2.5, 0, drHalfUp, 3},          {2.5, 0, drHalfDown, 2},       {2.675, 2, drHalfUp, 2.68},
      {-1.1, 0, drRndNeg, -2},        {-1.9, 0, drRndPos, -1},       {-1.9, 0, drRndDown, -1},
      {1.1, 0, drRndUp, 2},           {-1.1, 0, drRndUp, -2},        {1.9, 0, drRndDown, 1},
      {0.3, 1, drRndNeg, 0.3},        {0.3, 1, drRndPos, 0.3},       {0.7, 1, drRndUp, 0.7},
      {1.0, 0, drRndUp, 1},           {2.0, 0, drRndNeg, 2},
      {1250, -2, drHalfEven, 1200},   {1250, -2, drHalfUp, 1300},    {1350, -2, drHalfEven, 1400},
      {1234, -5, drHalfUp, 0},        {2.675, 0, drNone, 2.675},     {123.456, 400, drHalfEven, 123.456},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(DecimalRoundDouble(c.value, c.digits, c.mode), c.expected)
        << c.value << " digits " << c.digits << " mode " << int(c.mode);
}

TEST(CrvDecimalRounding, SpecialValuesComeBackUnchanged) {
  for (int mode = 0; mode <= 9; ++mode) {
    // NaN is unequal even to itself, so it needs isnan and not a comparison.
    EXPECT_TRUE(std::isnan(DecimalRoundDouble(NAN, 2, static_cast<TDecimalRoundingMode>(mode))));
    EXPECT_EQ(DecimalRoundDouble(INFINITY, 2, static_cast<TDecimalRoundingMode>(mode)), INFINITY);
  }
  EXPECT_EQ(DecimalRoundDouble(2.675, 2, drNone), 2.675);
  EXPECT_EQ(DecimalRoundDouble(1e300, 2, drHalfEven), 1e300);  // beyond 64-bit scale: already whole
  EXPECT_EQ(DecimalRoundDouble(0.0, 5000, drHalfEven), 0.0);
}

TEST(CrvDecimalRounding, ModeNames) {
  // The table is indexed by the mode's number. Wrapping the entry in a string compares characters
  // and not pointers, and the blank at the end of a description is part of it.
  EXPECT_EQ(std::u16string(DecimalRoundingModeNames[1].Name), u"HalfEven");
  EXPECT_EQ(std::u16string(DecimalRoundingModeNames[1].Description),
            u"Round to nearest or to even whole number (a.k.a Bankers) ");
  EXPECT_EQ(std::u16string(DecimalRoundingModeNames[7].Description), u"Round toward positive. (a.k.a. Ceil ) ");
  EXPECT_EQ(std::u16string(DecimalRoundingModeNames[9].Name), u"RndUp");
}
