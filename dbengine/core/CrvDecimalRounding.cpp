/*
 * Rounds by scaling the value with a power of ten, nudging it by the allowance for its
 * representation error, rounding to a whole number and scaling back. The mode decides the
 * direction of the nudge, and the directed modes shift by a further half, so nearest-even rounding
 * serves them too. The name table follows the order of the mode values, so a mode can index it.
 */
#include "dbengine/core/CrvDecimalRounding.h"

#include <cmath>

namespace crv {

const TDecimalRoundingModeName DecimalRoundingModeNames[10] = {
    {u"None", u"No rounding."},
    {u"HalfEven", u"Round to nearest or to even whole number (a.k.a Bankers) "},
    {u"HalfPos", u"Round to nearest or toward positive"},
    {u"HalfNeg", u"Round to nearest or toward negative"},
    {u"HalfDown", u"Round to nearest or toward zero"},
    {u"HalfUp", u"Round to nearest or away from zero"},
    {u"RndNeg", u"Round toward negative. (a.k.a. Floor) "},
    {u"RndPos", u"Round toward positive. (a.k.a. Ceil ) "},
    {u"RndDown", u"Round toward zero. (a.k.a. Trunc) "},
    {u"RndUp", u"Round away from zero."},
};

namespace {

// x rounded to the nearest whole number, ties to even (the default rounding mode).
long double RoundHalfEven(long double x) { return std::nearbyint(x); }

bool IsOdd(long double k) { return std::fmod(k, 2.0L) != 0; }

}  // namespace

long double DecimalRound(long double value, fw::Int32 digits, double maxRelativeError, TDecimalRoundingMode mode) {
  if (std::isnan(value) || std::isinf(value) || mode == drNone) return value;
  // 10^|digits| by repeated multiplication; once it overflows it stays infinite.
  const long long count = digits < 0 ? -static_cast<long long>(digits) : digits;
  long double m = 1;
  for (long long i = 0; i < count && !std::isinf(m); ++i) m *= 10;
  const long double error = std::fabs(value * maxRelativeError);
  // With very many digits m is infinite, so s is infinite, or NaN for a zero value; the negated
  // comparison below catches both and returns value as it came.
  const long double s = digits >= 0 ? value * m : value / m;
  const long double e = digits >= 0 ? error * m : error / m;
  // At this magnitude every extended value is a whole number already: nothing to round.
  if (!(std::fabs(s) < 9.2e18L)) return value;
  long double k;
  switch (mode) {
    case drHalfEven:
      // 2.5 gives 2 from s - e, which is even and stays; 3.5 gives 3, which is odd, so s + e is
      // rounded instead and gives 4.
      k = RoundHalfEven(s - e);
      if (IsOdd(k)) k = RoundHalfEven(s + e);
      break;
    case drHalfPos: k = RoundHalfEven(s + e); break;
    case drHalfNeg: k = RoundHalfEven(s - e); break;
    case drHalfDown: k = RoundHalfEven(std::fabs(s) - e); break;
    case drHalfUp: k = RoundHalfEven(std::fabs(s) + e); break;
    // Floor made from a nearest rounding: 2.3 becomes 1.8 and gives 2. For 3.0 the allowance lifts
    // 2.5 just over the tie, which would otherwise go to the even 2.
    case drRndNeg: k = RoundHalfEven(s + e - 0.5L); break;
    case drRndPos: k = RoundHalfEven(s - e + 0.5L); break;
    case drRndDown: k = RoundHalfEven(std::fabs(s) + e - 0.5L); break;
    case drRndUp: k = RoundHalfEven(std::fabs(s) - e + 0.5L); break;
    default: k = RoundHalfEven(s); break;
  }
  // A zero k is not multiplied, because zero times an infinite m would be NaN.
  long double result = digits >= 0 ? k / m : (k == 0 ? 0.0L : k * m);
  // These modes rounded the magnitude, so the sign is put back here.
  if ((mode == drHalfDown || mode == drHalfUp || mode == drRndDown || mode == drRndUp) && value < 0) result = -result;
  return result;
}

double DecimalRoundDouble(double value, fw::Int32 digits, TDecimalRoundingMode mode) {
  return static_cast<double>(DecimalRound(value, digits, DoubleMaxRelativeError, mode));
}

}  // namespace crv
