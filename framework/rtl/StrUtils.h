// Text routines of the run-time library: numbers to and from text (always with explicit
// format settings where a separator matters), trimming, ASCII case, comparison, quoting,
// replacing, and file-name parts of Windows-style paths.
#pragma once

#include <concepts>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

// ---- Integers ------------------------------------------------------------------------

UnicodeString IntToStrSigned(Int64 value);
UnicodeString IntToStrUnsigned(UInt64 value);

template <std::integral T>
UnicodeString IntToStr(T value) {
  if constexpr (std::is_signed_v<T>) return IntToStrSigned(static_cast<Int64>(value));
  else return IntToStrUnsigned(static_cast<UInt64>(value));
}

// Upper-case hexadecimal with at least `digits` digits. Values of 32-bit (or smaller)
// types are taken as unsigned 32-bit, wider ones as unsigned 64-bit, so -1 gives
// "FFFFFFFF" for an int and "FFFFFFFFFFFFFFFF" for an Int64.
UnicodeString IntToHexBits(UInt64 value, int digits);

template <std::integral T>
UnicodeString IntToHex(T value, int digits) {
  if constexpr (sizeof(T) <= 4) return IntToHexBits(static_cast<std::uint32_t>(value), digits);
  else return IntToHexBits(static_cast<UInt64>(value), digits);
}

// Decimal text with optional leading blanks and sign, or hexadecimal with "$" or "0x"
// after the sign. StrToInt / StrToInt64 raise EConvertError "'<s>' is not a valid integer
// value" for anything else and for values out of the type's range.
bool TryStrToInt(std::u16string_view s, int& value);
bool TryStrToInt64(std::u16string_view s, Int64& value);
int StrToInt(std::u16string_view s);
Int64 StrToInt64(std::u16string_view s);
int StrToIntDef(std::u16string_view s, int defaultValue);
Int64 StrToInt64Def(std::u16string_view s, Int64 defaultValue);

// ---- Floating point ------------------------------------------------------------------

// A magnitude as decimal digits: 0.d1d2d3... x 10^Exponent, the digits without trailing
// zeros; none for zero.
struct TDecimalDigits {
  std::string Digits;
  int Exponent = 0;
};
// The digits of |magnitude|: with `shortest` those of the shortest text that reads back as
// the same double (2.345, where the double lies a little below), otherwise its first 18
// significant digits. Zero, NaN and infinities give none.
TDecimalDigits FloatToDecimalDigits(double magnitude, bool shortest);
// Keeps the first `keep` digits, rounding half away from zero (9.995 kept to 3 gives
// 10.0); keeping fewer than none leaves zero.
void RoundDecimalDigits(TDecimalDigits& d, long long keep);

// The platform's number formats. The value is first rounded, half away from zero, to
// `precision` significant digits (1..18) and, in the fixed forms, to `digits` decimals:
//   ffGeneral   the shortest text: fixed notation while the decimal exponent lies between
//               -4 (0.0001) and precision - 1, otherwise scientific without trailing zeros
//               ("1.5E-7", "1E15": a minus sign only, at least `digits` exponent digits,
//               0..4);
//   ffExponent  precision digits as d.ddd, "E", the exponent's sign and at least `digits`
//               digits ("1.50E+003");
//   ffFixed     the integer digits and `digits` decimals (0..18); a value with more
//               integer digits than the precision is written in the general format;
//   ffNumber    ffFixed with fs.ThousandSeparator between groups of three digits;
//   ffCurrency  ffNumber with fs.CurrencyString placed as fs.CurrencyFormat (positive
//               values) or fs.NegCurrFormat (negative ones) say.
// A value that rounds to zero has no sign. NaN and infinities give "NAN", "INF", "-INF".
enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
UnicodeString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                          const TFormatSettings& fs = TFormatSettings::Invariant());

// The general format with 15 significant digits: fixed notation for magnitudes from
// 0.0001 up to below 1E15, otherwise scientific ("1E15", "1.5E-7").
UnicodeString FloatToStr(double value, const TFormatSettings& fs = TFormatSettings::Invariant());

// A currency amount, a whole number of ten-thousandths (up to 922337203685477.5807), in
// the general form: every integer digit, then fs.DecimalSeparator and the decimals without
// trailing zeros; never scientific and never cut to fifteen significant digits. The value
// is rounded half away from zero to four decimals first (an amount that rounds to zero has
// no sign); NaN, infinities and values beyond the currency range are written as FloatToStr.
UnicodeString CurrToStr(double value, const TFormatSettings& fs = TFormatSettings::Invariant());

// Optional blanks, sign, digits with at most one fs.DecimalSeparator, optional exponent
// ("E" or "e", optional sign, digits), optional blanks. StrToFloat raises EConvertError
// "'<s>' is not a valid floating point value" for anything else, also for values beyond
// the range of a double.
bool TryStrToFloat(std::u16string_view s, double& value, const TFormatSettings& fs = TFormatSettings::Invariant());
double StrToFloat(std::u16string_view s, const TFormatSettings& fs = TFormatSettings::Invariant());
double StrToFloatDef(std::u16string_view s, double defaultValue,
                     const TFormatSettings& fs = TFormatSettings::Invariant());

// ---- Booleans ------------------------------------------------------------------------

// Word form "True"/"False", or the numeric form "-1"/"0".
UnicodeString BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" (any case) or an integer (0 is false); EConvertError
// "'<s>' is not a valid boolean value" otherwise.
bool TryStrToBool(std::u16string_view s, bool& value);
bool StrToBool(std::u16string_view s);

// ---- Text ----------------------------------------------------------------------------

// Removes leading and/or trailing characters up to and including the blank (control
// characters too).
UnicodeString Trim(std::u16string_view s);
UnicodeString TrimLeft(std::u16string_view s);
UnicodeString TrimRight(std::u16string_view s);

// ASCII letters only; everything else is left as it is.
UnicodeString UpperCase(std::u16string_view s);
UnicodeString LowerCase(std::u16string_view s);
char16_t UpCase(char16_t c);

// Ordinal comparison by UTF-16 code unit: <0, 0, >0. CompareText and SameText fold ASCII
// letters first.
int CompareStr(std::u16string_view a, std::u16string_view b);
int CompareText(std::u16string_view a, std::u16string_view b);
bool SameText(std::u16string_view a, std::u16string_view b);
// Whether text is one of values, compared as SameText compares.
inline bool MatchText(std::u16string_view text, std::initializer_list<std::u16string_view> values) {
  for (std::u16string_view v : values)
    if (SameText(text, v)) return true;
  return false;
}
// a == b, compared as bytes: one compare instead of the standard library's loop over the
// code units, for names checked again at every open.
inline bool SameChars(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// s in quotes, quotes inside doubled: QuotedStr("it's") is "'it''s'".
UnicodeString QuotedStr(std::u16string_view s, char16_t quote = u'\'');
// Reads a quoted text starting at text[pos] (which must be the quote): doubled quotes
// become one, the text ends at the closing quote (or at the end). pos moves past it.
// Returns the text without quotes; empty when text[pos] is not the quote.
UnicodeString ExtractQuotedStr(std::u16string_view text, size_t& pos, char16_t quote);

enum class TReplaceFlag { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = TSet<TReplaceFlag>;
// Replaces the first (or with rfReplaceAll every) occurrence of oldPattern; rfIgnoreCase
// compares ASCII letters without regard to case. An empty pattern changes nothing.
UnicodeString StringReplace(std::u16string_view s, std::u16string_view oldPattern, std::u16string_view newPattern,
                            TReplaceFlags flags = {});

// ---- File names ----------------------------------------------------------------------
// The program's paths are Windows paths ("C:\dir\file.ext"). Both "\" and "/" count as
// path delimiters (and ":" ends a drive), on every OS, so the same routines serve Windows
// paths and the native paths of a Linux test run.

bool IsPathDelimiter(char16_t c);
// Adds a delimiter when the path does not end in one: "\" for Windows-style paths (with a
// backslash or a drive), "/" for paths that only use "/", else the native delimiter.
// (fw::os::IncludeTrailingPathDelimiter is the native one of the OS layer.)
UnicodeString IncludeTrailingPathDelimiter(std::u16string_view path);
UnicodeString ExcludeTrailingPathDelimiter(std::u16string_view path);
// "C:\dir\" of "C:\dir\file.ext"
UnicodeString ExtractFilePath(std::u16string_view fileName);
// "C:\dir" of "C:\dir\file.ext"
UnicodeString ExtractFileDir(std::u16string_view fileName);
// "file.ext"
UnicodeString ExtractFileName(std::u16string_view fileName);
// ".ext" (with the dot; empty when the name has none)
UnicodeString ExtractFileExt(std::u16string_view fileName);
// Replaces the extension (or appends one); extension includes its dot.
UnicodeString ChangeFileExt(std::u16string_view fileName, std::u16string_view extension);

}  // namespace fw
