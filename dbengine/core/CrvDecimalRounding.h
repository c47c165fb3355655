// Rounding of binary floating-point values to decimal digits, treating values that are
// decimal ties in their written form (2.675, 0.125) as ties although their binary form lies
// a little above or below: the value is widened by an allowance for its own representation
// error before it is rounded, in the direction the rounding mode asks for.
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

enum TDecimalRoundingMode : fw::Byte {
  drNone = 0,
  drHalfEven = 1,  // to nearest, ties to even (bankers')
  drHalfPos = 2,   // to nearest, ties toward positive
  drHalfNeg = 3,   // to nearest, ties toward negative
  drHalfDown = 4,  // to nearest, ties toward zero
  drHalfUp = 5,    // to nearest, ties away from zero
  drRndNeg = 6,    // floor
  drRndPos = 7,    // ceiling
  drRndDown = 8,   // toward zero
  drRndUp = 9,     // away from zero
};

struct TDecimalRoundingModeName {
  const char16_t* Name;
  const char16_t* Description;
};
extern const TDecimalRoundingModeName DecimalRoundingModeNames[10];

// The largest relative representation error of a double.
inline constexpr double DoubleMaxRelativeError = 5.481726184209375e-16;

// value rounded to digits decimal places (negative digits round to tens, hundreds ...),
// computed in extended precision. NaN, infinities and mode drNone come back unchanged.
long double DecimalRound(long double value, fw::Int32 digits, double maxRelativeError, TDecimalRoundingMode mode);
double DecimalRoundDouble(double value, fw::Int32 digits, TDecimalRoundingMode mode);

}  // namespace crv
