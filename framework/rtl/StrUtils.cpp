/*
 * Converts numbers, amounts and booleans to and from text, and supplies string and path helpers
 * for UTF-16. The Try parsers return false and leave the output alone on bad input; the StrTo
 * functions built on them throw EConvertError, and the Def variants return the fallback.
 * Floating-point output passes through a string of decimal digits with an exponent:
 * FloatToDecimalDigits produces it, RoundDecimalDigits shortens it once, and FloatToStrF lays it
 * out. Case folding covers ASCII letters only.
 */
#include "framework/rtl/StrUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace fw {

namespace {

UnicodeString Quoted(std::u16string_view s) { return u"'" + UnicodeString(s) + u"'"; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Parses an integer into magnitude and sign. Hexadecimal values may use all `bits` bits
// (they wrap into the signed type); decimal ones must fit the signed range.
bool ParseInteger(std::u16string_view s, int bits, Int64& out) {
  // Leading blanks are skipped here, but a trailing blank fails in the digit loop, unlike in
  // TryStrToFloat, which trims both ends.
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    neg = s[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == u'$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // A sign or a hexadecimal prefix with nothing after it is no number.
  if (i >= s.size()) return false;
  // A shift by 64 would be undefined, hence the separate case.
  const UInt64 typeMax = bits == 64 ? ~UInt64{0} : (UInt64{1} << bits) - 1;
  UInt64 mag = 0;
  for (; i < s.size(); ++i) {
    int d = hex ? HexValue(s[i]) : (s[i] >= u'0' && s[i] <= u'9' ? s[i] - u'0' : -1);
    if (d < 0) return false;
    const UInt64 base = hex ? 16 : 10;
    // Tests mag * base + d against typeMax before computing it, so the multiplication cannot wrap.
    // For 32 bits, $FFFFFFFF passes and one more digit fails.
    if (mag > (typeMax - static_cast<UInt64>(d)) / base) return false;
    mag = mag * base + static_cast<UInt64>(d);
  }
  const UInt64 signedMax = typeMax >> 1;  // 2^(bits-1) - 1
  // The negative range reaches one further: with 32 bits, -2147483648 is accepted and 2147483648
  // is not.
  if (!hex && mag > signedMax + (neg ? 1 : 0)) return false;
  UInt64 v = neg ? (0 - mag) : mag;
  if (bits < 64) {
    // Sign-extend the low bits.
    v &= typeMax;
    // For 32 bits, $FFFFFFFF exceeds 7FFFFFFF, so the upper half is filled with ones and the
    // result is -1.
    if (v > signedMax) v |= ~typeMax;
  }
  out = static_cast<Int64>(v);
  return true;
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

UnicodeString IntToStrSigned(Int64 value) { return U(std::to_string(value)); }
UnicodeString IntToStrUnsigned(UInt64 value) { return U(std::to_string(value)); }

// digits is a minimum width: shorter results get leading zeros and longer ones are not cut. The
// value prints at its full 64 bits, so a negative narrower integer must be cast to its own
// unsigned type first.
UnicodeString IntToHexBits(UInt64 value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  UnicodeString r = U(buf);
  if (digits > 0 && static_cast<int>(r.size()) < digits) r.insert(0, static_cast<size_t>(digits) - r.size(), u'0');
  return r;
}

bool TryStrToInt(std::u16string_view s, int& value) {
  Int64 v;
  if (!ParseInteger(s, 32, v)) return false;
  value = static_cast<int>(v);
  return true;
}

bool TryStrToInt64(std::u16string_view s, Int64& value) { return ParseInteger(s, 64, value); }

int StrToInt(std::u16string_view s) {
  int v;
  if (!TryStrToInt(s, v)) throw EConvertError(Quoted(s) + u" is not a valid integer value");
  return v;
}

Int64 StrToInt64(std::u16string_view s) {
  Int64 v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Quoted(s) + u" is not a valid integer value");
  return v;
}

int StrToIntDef(std::u16string_view s, int defaultValue) {
  int v;
  return TryStrToInt(s, v) ? v : defaultValue;
}

Int64 StrToInt64Def(std::u16string_view s, Int64 defaultValue) {
  Int64 v;
  return TryStrToInt64(s, v) ? v : defaultValue;
}

// Splits a magnitude into significant digits and an exponent, with the decimal point in front of
// the first digit: 12.5 gives "125" and 2, meaning 0.125 x 10^2. The sign is dropped and is the
// caller's to keep. Zero, infinities and NaN all return the default result, so callers must tell
// them apart beforehand. With shortest it yields the fewest digits that read back as the same
// double, otherwise 18 significant digits.
TDecimalDigits FloatToDecimalDigits(double magnitude, bool shortest) {
  TDecimalDigits d;
  if (magnitude == 0 || !std::isfinite(magnitude)) return d;
  char buf[64];
  const auto r = shortest ? std::to_chars(buf, buf + sizeof buf, std::fabs(magnitude), std::chars_format::scientific)
                          : std::to_chars(buf, buf + sizeof buf, std::fabs(magnitude), std::chars_format::scientific, 17);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') d.Digits += c;
  int exp10 = 0;
  // from_chars rejects a leading plus sign, so "e+" is skipped whole, while a minus is left in
  // place for it to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
  // Scientific notation has its point after the first digit, this form before it, hence one more.
  d.Exponent = exp10 + 1;
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

// Keeps the first `keep` digits and rounds half up on the magnitude, which is away from zero for
// the signed value. The result has no trailing zeros, as the layout code expects.
void RoundDecimalDigits(TDecimalDigits& d, long long keep) {
  if (d.Digits.empty() || keep >= static_cast<long long>(d.Digits.size())) return;
  // The cut lies at least one place before the first digit, so the value is below a tenth of the
  // last kept unit and becomes zero: 0.04 with no decimals has keep -1.
  if (keep < 0) {
    d = {};
    return;
  }
  // The first dropped digit decides alone, since 5 or more there already means at least half a
  // unit. With keep 0 it is the leading digit, so 0.6 rounds to 1 and 0.4 to nothing.
  const bool up = d.Digits[static_cast<size_t>(keep)] >= '5';
  d.Digits.resize(static_cast<size_t>(keep));
  if (up) {
    // Carries through trailing nines: 9996 cut to three digits turns 999 into 000, gets a 1 in
    // front and one more on the exponent, and is then stripped to "1".
    size_t i = d.Digits.size();
    while (i > 0 && d.Digits[i - 1] == '9') d.Digits[--i] = '0';
    if (i > 0) {
      ++d.Digits[i - 1];
    } else {
      d.Digits.insert(d.Digits.begin(), '1');  // 9.99 -> 10.0, or nothing kept -> 1
      ++d.Exponent;
    }
  }
  while (!d.Digits.empty() && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits.empty()) d.Exponent = 0;
}

namespace {

// The decimal digits of a value: value = 0.d1d2d3... x 10^exponent.
struct DecimalDigits {
  bool negative = false;
  std::string digits;  // significant digits without trailing zeros; empty for zero
  int exponent = 0;
};

// The value rounded half away from zero to at most `precision` significant digits and
// at most `decimals` digits after the decimal point. The rounding works on the value's
// first 18 significant digits, as the platform's conversion does.
DecimalDigits ToDecimal(double value, int precision, int decimals) {
  TDecimalDigits t = FloatToDecimalDigits(std::fabs(value), false);
  // The stricter limit wins. For 1234.567 with two decimals the exponent is 4, so 6 digits stay
  // and give 123457, provided the precision allows that many. Applying both limits in one step
  // avoids rounding twice.
  RoundDecimalDigits(t, std::min<long long>(precision, static_cast<long long>(t.Exponent) + decimals));
  DecimalDigits d;
  d.digits = std::move(t.Digits);
  d.exponent = t.Exponent;
  // The sign is taken after rounding, so -0.001 with two decimals prints as 0.00 without a minus.
  d.negative = !d.digits.empty() && std::signbit(value);
  return d;
}

UnicodeString Exponent(int exp10, int minDigits, bool plusSign) {
  UnicodeString r = u"E";
  if (exp10 < 0) r += u'-';
  else if (plusSign) r += u'+';
  UnicodeString n = U(std::to_string(exp10 < 0 ? -exp10 : exp10));
  if (static_cast<int>(n.size()) < minDigits) n.insert(0, static_cast<size_t>(minDigits) - n.size(), u'0');
  return r + n;
}

// Integer digits (at least "0") and `decimals` digits after the separator.
UnicodeString FixedDigits(const DecimalDigits& d, int decimals, char16_t decimal, char16_t thousand) {
  // Positions outside the stored digits read as zero. This supplies both the stripped trailing
  // zeros and the zeros after the point: 0.05 is "5" with exponent -1, so its decimals are
  // positions -1 and 0, giving "05".
  const auto digitAt = [&](long long pos) {  // pos 0 is the first digit after "0."
    return pos >= 0 && pos < static_cast<long long>(d.digits.size()) ? static_cast<char16_t>(d.digits[static_cast<size_t>(pos)])
                                                                       : u'0';
  };
  UnicodeString r;
  const int intDigits = d.exponent > 0 ? d.exponent : 0;
  for (int k = 0; k < intDigits; ++k) {
    // A separator goes in wherever a multiple of three integer digits remains: seven digits get
    // one before k = 1 and k = 4, as in 1,234,567. The k > 0 test keeps it from leading a number
    // such as 123.
    if (thousand != 0 && k > 0 && (intDigits - k) % 3 == 0) r += thousand;
    r += digitAt(k);
  }
  if (r.empty()) r = u"0";
  if (decimals > 0) {
    r += decimal;
    // The j-th decimal is digit exponent + j of 0.d1d2... x 10^exponent.
    for (int j = 0; j < decimals; ++j) r += digitAt(static_cast<long long>(d.exponent) + j);
  }
  return r;
}

// The amount arrives without a sign, because the negative pattern decides where the minus or the
// parentheses go. For "1.50" and "$", pattern 1 gives -$1.50 and pattern 8 gives -1.50 $. Values
// outside the listed cases take the default, which is also pattern 0.
UnicodeString Currency(const UnicodeString& amount, bool negative, const TFormatSettings& fs) {
  const UnicodeString& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
      case 1: return amount + c;
      case 2: return c + u" " + amount;
      case 3: return amount + u" " + c;
      default: return c + amount;
    }
  }
  switch (fs.NegCurrFormat) {
    case 1: return u"-" + c + amount;
    case 2: return c + u"-" + amount;
    case 3: return c + amount + u"-";
    case 4: return u"(" + amount + c + u")";
    case 5: return u"-" + amount + c;
    case 6: return amount + u"-" + c;
    case 7: return amount + c + u"-";
    case 8: return u"-" + amount + u" " + c;
    case 9: return u"-" + c + u" " + amount;
    case 10: return amount + u" " + c + u"-";
    case 11: return c + u" " + amount + u"-";
    case 12: return c + u" -" + amount;
    case 13: return amount + u"- " + c;
    case 14: return u"(" + c + u" " + amount + u")";
    case 15: return u"(" + amount + u" " + c + u")";
    default: return u"(" + c + amount + u")";
  }
}

}  // namespace

UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // The upper limit matches the 18 digits FloatToDecimalDigits delivers, and the lower one
  // guarantees the exponent format a leading digit.
  precision = std::clamp(precision, 1, 18);
  const char16_t decimal = fs.DecimalSeparator;
  switch (format) {
    case TFloatFormat::ffGeneral: {
      // The decimals limit is set far beyond any exponent of a double, so only the precision
      // restricts the digits.
      const DecimalDigits d = ToDecimal(value, precision, 1 << 20);
      if (d.digits.empty()) return u"0";
      UnicodeString r = d.negative ? u"-" : u"";
      // Scientific notation starts when the integer part has more digits than the precision, or
      // below 0.0001. 0.0001 has exponent -3 and stays as it is; 0.00001 has -4 and becomes 1E-5.
      if (d.exponent > precision || d.exponent < -3) {
        r += static_cast<char16_t>(d.digits[0]);
        if (d.digits.size() > 1) r += decimal + U(std::string_view(d.digits).substr(1));
        return r + Exponent(d.exponent - 1, std::clamp(digits, 0, 4), false);
      }
      if (d.exponent <= 0) {
        r += u"0";
        r += decimal;
        r.append(static_cast<size_t>(-d.exponent), u'0');
        return r + U(d.digits);
      }
      const size_t intDigits = static_cast<size_t>(d.exponent);
      // Trailing zeros were stripped from the digits, so a whole number gets them back: 1200 is
      // "12" with exponent 4 and needs two.
      if (d.digits.size() <= intDigits) return r + U(d.digits) + UnicodeString(intDigits - d.digits.size(), u'0');
      return r + U(std::string_view(d.digits).substr(0, intDigits)) + decimal +
             U(std::string_view(d.digits).substr(intDigits));
    }
    case TFloatFormat::ffExponent: {
      const DecimalDigits d = ToDecimal(value, precision, 1 << 20);
      std::string all = d.digits;
      // Restores the stripped zeros up to the precision and gives zero its digits too, so all[0]
      // exists. 1500 with precision 4 and two exponent digits prints as 1.500E+03.
      all.resize(static_cast<size_t>(precision), '0');
      UnicodeString r = d.negative ? u"-" : u"";
      r += static_cast<char16_t>(all[0]);
      if (precision > 1) r += decimal + U(std::string_view(all).substr(1));
      return r + Exponent(d.digits.empty() ? 0 : d.exponent - 1, std::clamp(digits, 0, 4), true);
    }
    default: {
      const int decimals = std::clamp(digits, 0, 18);
      const DecimalDigits d = ToDecimal(value, precision, decimals);
      // More integer digits than the precision holds: scientific, as the general format.
      if (d.exponent > precision) return FloatToStrF(value, TFloatFormat::ffGeneral, precision, 0, fs);
      const char16_t thousand = format == TFloatFormat::ffFixed ? char16_t{0} : fs.ThousandSeparator;
      const UnicodeString amount = FixedDigits(d, decimals, decimal, thousand);
      if (format == TFloatFormat::ffCurrency) return Currency(amount, d.negative, fs);
      return d.negative ? u"-" + amount : amount;
    }
  }
}

UnicodeString FloatToStr(double value, const TFormatSettings& fs) {
  // Fifteen digits hide binary representation noise: the sum 0.1 + 0.2 shows as 0.3. The text
  // therefore need not read back as the identical double.
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

UnicodeString CurrToStr(double value, const TFormatSettings& fs) {
  // The limit is the largest signed 64-bit count of ten-thousandths. Beyond it, and for infinities
  // and NaN, the general format takes over.
  if (!std::isfinite(value) || std::fabs(value) > 922337203685477.5807) return FloatToStr(value, fs);
  // The whole part and the fraction apart: the whole part is exact in a double, and the
  // ten-thousandths of the fraction are rounded once; the scaled amount would not fit
  // the 53 bits of a double near the top of the range.
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  double whole = std::trunc(magnitude);
  double fraction = std::round((magnitude - whole) * 10000.0);
  // Rounding can fill the fraction completely: 1.99996 gives 10000 ten-thousandths, which must
  // carry into the whole part and print 2.
  if (fraction >= 10000.0) {
    whole += 1;
    fraction = 0;
  }
  const auto units = static_cast<unsigned long long>(whole);
  auto decimals = static_cast<unsigned>(fraction);
  std::string text = std::to_string(units);
  if (decimals != 0) {
    // width counts the places still to print, so zeros lost by to_string can be restored. For 1.05
    // the 500 ten-thousandths shrink to 5 with width 2, and one zero is put in front.
    int width = 4;
    while (decimals % 10 == 0) {
      decimals /= 10;
      --width;
    }
    std::string digits = std::to_string(decimals);
    text += '.';
    text.append(static_cast<std::size_t>(width) - digits.size(), '0');
    text += digits;
  }
  // The minus depends on the rounded amount, so -0.00001 prints as 0.
  UnicodeString out = (negative && (units != 0 || decimals != 0)) ? u"-" : u"";
  for (const char c : text) out += c == '.' ? fs.DecimalSeparator : static_cast<char16_t>(c);
  return out;
}

// Copies the number into plain ASCII with '.' as its point, so that from_chars can read it
// whatever separator the settings use. The thousands separator is not accepted. Blanks may
// surround the number but not split it.
bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs) {
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  while (n > i && IsBlank(s[n - 1])) --n;
  std::string ascii;
  bool neg = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) {
    neg = s[i] == u'-';
    ++i;
  }
  // Decimal exponent of the first significant digit, for telling underflow from overflow.
  long leadExp = 0;
  bool seenNonZero = false, seenPoint = false;
  int digitCount = 0;
  for (; i < n; ++i) {
    char16_t c = s[i];
    if (c >= u'0' && c <= u'9') {
      ++digitCount;
      // Each further integer digit raises the leading position, so 123.4 ends at 2, for 10^2.
      if (seenNonZero) {
        if (!seenPoint) ++leadExp;
      } else if (seenPoint) {
        --leadExp;  // 0.05: the first significant digit is at 10^-2
      }
      if (c != u'0') seenNonZero = true;
      ascii += static_cast<char>(c);
    } else if (c == fs.DecimalSeparator && !seenPoint) {
      seenPoint = true;
      ascii += '.';
    } else {
      break;
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, a lone point or sign does
  // not.
  if (digitCount == 0) return false;
  long exponent = 0;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    std::string ex = "e";
    bool expNeg = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
      expNeg = s[i] == u'-';
      if (expNeg) ex += '-';
      ++i;
    }
    size_t start = i;
    for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i) {
      ex += static_cast<char>(s[i]);
      // Stops growing once it reaches 100000, so a long row of exponent digits cannot overflow it.
      // from_chars still sees the complete text; this copy only serves the range decision below.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
    }
    if (i == start) return false;
    if (expNeg) exponent = -exponent;
    ascii += ex;
  }
  if (i != n) return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v, std::chars_format::general);
  // from_chars reports both directions with the same code and leaves v unset by the text, so the
  // estimated magnitude decides: 1E-400 gives -400 and becomes zero, 1E400 is refused.
  if (ec == std::errc::result_out_of_range) {
    if (!seenNonZero || leadExp + exponent < 0) v = 0;  // too small: underflows to zero
    else return false;
  } else if (ec != std::errc() || ptr != ascii.data() + ascii.size()) {
    return false;
  }
  value = neg ? -v : v;
  return true;
}

double StrToFloat(std::u16string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError(Quoted(s) + u" is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::u16string_view s, double defaultValue, const TFormatSettings& fs) {
  double v;
  return TryStrToFloat(s, v, fs) ? v : defaultValue;
}

UnicodeString BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? u"True" : u"False";
  return value ? u"-1" : u"0";
}

// Accepts the two words in any ASCII case, otherwise an integer in any form TryStrToInt64 reads,
// where everything but zero is true. This covers both outputs of BoolToStr. Blanks around the
// words are not skipped.
bool TryStrToBool(std::u16string_view s, bool& value) {
  if (SameText(s, u"True")) {
    value = true;
    return true;
  }
  if (SameText(s, u"False")) {
    value = false;
    return true;
  }
  Int64 n;
  if (TryStrToInt64(s, n)) {
    value = n != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::u16string_view s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError(Quoted(s) + u" is not a valid boolean value");
  return v;
}

// Strips every character up to U+0020, so control characters, tabs and line breaks go as well, but
// a no-break space stays.
UnicodeString Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return UnicodeString(s.substr(b, e - b));
}

UnicodeString TrimLeft(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] <= u' ') ++b;
  return UnicodeString(s.substr(b));
}

UnicodeString TrimRight(std::u16string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] <= u' ') --e;
  return UnicodeString(s.substr(0, e));
}

UnicodeString UpperCase(std::u16string_view s) {
  UnicodeString r(s);
  for (auto& c : r) c = AsciiUpper(c);
  return r;
}

UnicodeString LowerCase(std::u16string_view s) {
  UnicodeString r(s);
  for (auto& c : r) c = AsciiLower(c);
  return r;
}

char16_t UpCase(char16_t c) { return AsciiUpper(c); }

// Orders by UTF-16 code unit, not by language rules. Only the sign of the result carries meaning,
// since it may be the difference of two units. A string that is a prefix of the other sorts first.
int CompareStr(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Folding to upper case affects the order too: '_' sorts after every letter here, whereas folding
// to lower case would put it before them.
int CompareText(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

UnicodeString QuotedStr(std::u16string_view s, char16_t quote) {
  UnicodeString r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char16_t c : s) {
    r += c;
    // A quote inside the text is doubled, which ExtractQuotedStr undoes: it's becomes 'it''s'.
    if (c == quote) r += c;
  }
  r += quote;
  return r;
}

// Reads a quoted string at pos and moves pos behind its closing quote: 'a''b',c from 0 yields a'b
// and leaves pos at 6. Without an opening quote pos does not move, which distinguishes that case
// from an empty quoted string. If the closing quote is absent, the rest of the text is taken.
UnicodeString ExtractQuotedStr(std::u16string_view text, size_t& pos, char16_t quote) {
  UnicodeString r;
  if (pos >= text.size() || text[pos] != quote) return r;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == quote) {
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        r += quote;
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    r += text[pos++];
  }
  return r;
}

UnicodeString StringReplace(std::u16string_view s, std::u16string_view oldPattern, std::u16string_view newPattern,
                            TReplaceFlags flags) {
  // An empty pattern would match at every position without advancing i.
  if (oldPattern.empty()) return UnicodeString(s);
  const bool ignoreCase = flags.Contains(TReplaceFlag::rfIgnoreCase);
  const bool all = flags.Contains(TReplaceFlag::rfReplaceAll);
  auto matchAt = [&](size_t i) {
    if (i + oldPattern.size() > s.size()) return false;
    for (size_t k = 0; k < oldPattern.size(); ++k) {
      char16_t a = s[i + k], b = oldPattern[k];
      if (ignoreCase ? AsciiUpper(a) != AsciiUpper(b) : a != b) return false;
    }
    return true;
  };
  UnicodeString r;
  r.reserve(s.size());
  size_t i = 0;
  bool done = false;
  while (i < s.size()) {
    if (!done && matchAt(i)) {
      // Scanning resumes behind the match in the source, so inserted text is never searched again.
      // Replacing all "a" with "aa" therefore ends, and matches do not overlap: "aaa" with "aa" to
      // "b" gives "ba".
      r += newPattern;
      i += oldPattern.size();
      if (!all) done = true;
    } else {
      r += s[i++];
    }
  }
  return r;
}

bool IsPathDelimiter(char16_t c) { return c == u'\\' || c == u'/'; }

namespace {

// Index of the last path delimiter or drive colon; npos when none.
size_t LastPathPart(std::u16string_view f) {
  // Testing before decrementing lets the unsigned index reach 0 without wrapping, and an empty
  // name skips the loop.
  for (size_t i = f.size(); i-- > 0;) {
    if (IsPathDelimiter(f[i]) || f[i] == u':') return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

UnicodeString IncludeTrailingPathDelimiter(std::u16string_view path) {
  UnicodeString r(path);
  if (!r.empty() && IsPathDelimiter(r.back())) return r;
  char16_t delim;
  // The path's own style comes before the platform's: a backslash or a drive colon selects '\', so
  // "C:" becomes "C:\" on every system. A path with both kinds also gets '\'.
  if (r.find(u'\\') != UnicodeString::npos || (r.size() >= 2 && r[1] == u':')) delim = u'\\';
  else if (r.find(u'/') != UnicodeString::npos) delim = u'/';
  else {
#ifdef _WIN32
    delim = u'\\';
#else
    delim = u'/';
#endif
  }
  r += delim;
  return r;
}

UnicodeString ExcludeTrailingPathDelimiter(std::u16string_view path) {
  // Removes one delimiter at most, and does not spare a root: "C:\" becomes "C:".
  if (!path.empty() && IsPathDelimiter(path.back())) path.remove_suffix(1);
  return UnicodeString(path);
}

UnicodeString ExtractFilePath(std::u16string_view fileName) {
  size_t i = LastPathPart(fileName);
  // The delimiter or colon stays, so this result followed by ExtractFileName's gives back the full
  // name.
  return i == std::u16string_view::npos ? UnicodeString() : UnicodeString(fileName.substr(0, i + 1));
}

UnicodeString ExtractFileDir(std::u16string_view fileName) {
  size_t i = LastPathPart(fileName);
  if (i == std::u16string_view::npos) return UnicodeString();
  // Keep the delimiter of a root ("C:\", "\").
  if (i > 0 && IsPathDelimiter(fileName[i]) && !IsPathDelimiter(fileName[i - 1]) && fileName[i - 1] != u':') {
    // Ordinary directories lose the delimiter: "C:\dir\a.txt" gives "C:\dir".
    return UnicodeString(fileName.substr(0, i));
  }
  // Reached for roots, for a bare drive such as "C:a.txt", which gives "C:", and for doubled
  // delimiters.
  return UnicodeString(fileName.substr(0, i + 1));
}

UnicodeString ExtractFileName(std::u16string_view fileName) {
  size_t i = LastPathPart(fileName);
  return UnicodeString(i == std::u16string_view::npos ? fileName : fileName.substr(i + 1));
}

UnicodeString ExtractFileExt(std::u16string_view fileName) {
  for (size_t i = fileName.size(); i-- > 0;) {
    char16_t c = fileName[i];
    if (c == u'.') return UnicodeString(fileName.substr(i));
    // Stopping here keeps a dot in a directory name from counting: "a.b\c" has no extension.
    if (IsPathDelimiter(c) || c == u':') break;
  }
  return UnicodeString();
}

// Replaces from the last dot of the name, or appends when there is none. The extension must bring
// its own dot: "a.tar.gz" with ".zip" gives "a.tar.zip", and an empty one removes the old
// extension.
UnicodeString ChangeFileExt(std::u16string_view fileName, std::u16string_view extension) {
  size_t cut = fileName.size();
  for (size_t i = fileName.size(); i-- > 0;) {
    char16_t c = fileName[i];
    if (c == u'.') {
      cut = i;
      break;
    }
    if (IsPathDelimiter(c) || c == u':') break;
  }
  return UnicodeString(fileName.substr(0, cut)) + UnicodeString(extension);
}

}  // namespace fw
