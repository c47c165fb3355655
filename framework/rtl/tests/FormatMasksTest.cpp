#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/rtl/FormatMasks.h"
#include "framework/rtl/StrUtils.h"

using namespace fw;

namespace {

struct FloatCase {
  const char16_t* pattern;
  double value;
  const char16_t* expected;
};

void ExpectFloats(const std::vector<FloatCase>& cases, const TFormatSettings& fs) {
  for (const auto& c : cases)
    EXPECT_EQ(ToUtf8(FormatFloat(c.pattern, c.value, fs)), ToUtf8(c.expected))
        << "pattern \"" << ToUtf8(c.pattern) << "\" value " << c.value;
}

TFormatSettings GermanNumbers() {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  return fs;
}

}  // namespace

TEST(FormatFloat, Patterns) {
  const double inf = std::numeric_limits<double>::infinity();
  ExpectFloats(
      {
          // Half away from zero, on the digits the double is written with.
          {u"0.00", 2.345, u"2.35"},
          {u"0.00", 1.005, u"1.01"},
          {u"0.00", -2.345, u"-2.35"},
          {u"0", 2.5, u"3"},
          {u"0", -2.5, u"-3"},
          {u"0", 0.49, u"0"},
          {u"0.00", 9.995, u"10.00"},
          // "#" drops the leading and trailing zeros that "0" keeps.
          {u"#.##", 1.5, u"1.5"},
          {u"#.##", 1, u"1"},
          {u"#.##", 0.5, u".5"},
          {u"#", 0, u""},
          {u"0.0#", 1, u"1.0"},
          {u"0.0#", 1.255, u"1.26"},
          {u"000", 7, u"007"},
          {u"#0#", 5, u"05"},
          {u".00", 0.5, u".50"},
          // Integer digits beyond the places all stand at the first one.
          {u"00", 12345, u"12345"},
          {u".00", 12.5, u"12.50"},
          // A later "." is ignored.
          {u"0.0.0", 1.25, u"1.25"},
          // Thousands, literal text, where the sign goes.
          {u"#,##0", 1234567, u"1,234,567"},
          {u"#,##0.00", 1234567.891, u"1,234,567.89"},
          {u"0,0", 1234, u"1,234"},
          {u"0#,#", 1234567, u"1,234,567"},
          {u"#,##0", 999, u"999"},
          {u"#,##0", 0, u"0"},
          {u"#,##0", -1234, u"-1,234"},
          {u"0.00,", 1234.5, u"1234.50"},  // after the point it does nothing
          {u"'$'#,##0.00", 1234.5, u"$1,234.50"},
          {u"\"Total: \"0", 7, u"Total: 7"},
          {u"0' items; more'", 3, u"3 items; more"},  // a quoted ";" splits nothing
          {u"0 kg", 5, u"5 kg"},
          {u"0 E", 5, u"5 E"},  // "E" without a sign is text
          {u"00-00", 1234, u"12-34"},
          {u"'$'0.00", -5, u"-$5.00"},  // the sign leads
          {u"'none'", 5, u"none"},
          {u"'unterminated", 5, u"unterminated"},
          // Sections for positive, negative and zero values.
          {u"0.00;(0.00)", -5, u"(5.00)"},
          {u"0.00;(0.00)", 5, u"5.00"},
          {u"0.00;(0.00)", 0, u"0.00"},
          {u"0.00;(0.00);'zero'", 0, u"zero"},
          {u"0.00;(0.00);'zero'", 7, u"7.00"},
          {u"0;neg 0", -3, u"neg 3"},
          // A value that rounds to zero is zero: no sign, the zero section if any.
          {u"0.00;(0.00)", -0.001, u"0.00"},
          {u"0.00", -0.001, u"0.00"},
          {u"0.00;(0.00);'zero'", -0.001, u"zero"},
          {u"0;-0;zero", 0.2, u"zero"},
          {u"0.00", -0.0, u"0.00"},
          // Empty sections fall back to the first one.
          {u"0.00;;'zero'", -5, u"-5.00"},
          {u"0.00;;'zero'", 0, u"zero"},
          {u"0;;", 0, u"0"},
          {u"0;(0);z;4th", 0, u"z"},
          // Scientific notation.
          {u"0.00E+00", 1234, u"1.23E+03"},
          {u"0.00E+00", 0.000123, u"1.23E-04"},
          {u"0.00E-00", 1234, u"1.23E03"},
          {u"0.00E-00", 0.000123, u"1.23E-04"},
          {u"0.00e+0", 1234, u"1.23e+3"},
          {u"00.0E+0", 1234, u"12.3E+2"},
          {u"0.00E+00", 9.999, u"1.00E+01"},
          {u"0.00E+00", 0, u"0.00E+00"},
          {u"0.00E+00", -1234, u"-1.23E+03"},
          {u"#.##E+0", 1500, u"1.5E+3"},
          {u"0.0E+000", 1e-300, u"1.0E-300"},
          {u"0E+0", 1e300, u"1E+300"},
          {u"0.00E+00 'm'", 1234, u"1.23E+03 m"},
          // The general form, extremes, no numbers.
          {u"", 1.5, u"1.5"},
          {u"", -1e20, u"-1E20"},
          {u";0", 2.5, u"2.5"},
          {u"0.00", 123456789012345678.0, u"123456789012345680.00"},
          {u"#,##0", 1e20, u"1E20"},  // more integer digits than a fixed section writes
          {u"0.00", 1e-300, u"0.00"},
          {u"0.00", -1e-300, u"0.00"},
          {u"0.###", 0.0005, u"0.001"},
          {u"0.00", std::nan(""), u"NAN"},
          {u"0.00", inf, u"INF"},
          {u"0.00;(0.00)", -inf, u"-INF"},
      },
      TFormatSettings::Invariant());
}

// The separators come from the settings, whatever the pattern writes.
TEST(FormatFloat, SettingsSeparators) {
  ExpectFloats(
      {
          {u"0.00", 3.5, u"3,50"},
          {u"0.00", 0, u"0,00"},
          {u"#,##0.00", 1234567.891, u"1.234.567,89"},
          {u"0.00E+00", 1234, u"1,23E+03"},
          {u"", 1.5, u"1,5"},
      },
      GermanNumbers());
  // A caption read with the same settings, 0 when it is no number, as a footer does.
  const TFormatSettings de = GermanNumbers();
  EXPECT_EQ(FormatFloat(u"0.00", StrToFloatDef(u"3,5", 0, de), de), u"3,50");
  EXPECT_EQ(FormatFloat(u"0.00", StrToFloatDef(u"n/a", 0, de), de), u"0,00");
}

TEST(FormatMaskText, Masks) {
  struct Case {
    const char16_t* mask;
    const char16_t* text;
    const char16_t* expected;
  };
  const Case cases[] = {
      // Literals put in between the text's characters.
      {u"000\\.000\\.000\\-00;0;_", u"12345678901", u"123.456.789-01"},
      {u"(000) 000-0000;0;_", u"5551234567", u"(555) 123-4567"},
      {u"(000) 000-0000;0;_", u"555123", u"(555) 123-____"},
      {u"(000) 000-0000;0; ", u"555123", u"(555) 123-    "},
      {u"00-00;0;*", u"1", u"1*-**"},
      {u"00-00;0;_", u"", u"__-__"},
      {u"00;0;", u"1", u"1_"},
      {u"999;0;_", u"1234", u"123"},
      // "!": laid in from the right.
      {u"!(000) 000-0000;0;_", u"1234567", u"(___) 123-4567"},
      {u"!999;0;_", u"1234", u"234"},
      // Literals in the text, one character for every position.
      {u"(000) 000-0000;1;_", u"(555) 123-4567", u"(555) 123-4567"},
      {u"00/00/0000;1;_", u"12-31-2024", u"12/31/2024"},
      {u"00/00", u"12/31", u"12/31"},
      {u"!00/00;1;_", u"1/31", u"_1/31"},
      // What each placeholder takes.
      {u"0;0;*", u"a", u"*"},
      {u"9;0;*", u"a", u"*"},
      {u"###;0;_", u"+-5", u"+-5"},
      {u"000;0;_", u"+-5", u"__5"},
      {u"000;0;_", u"1 3", u"1_3"},
      {u"LLL;0;_", u"a1b", u"a_b"},
      {u"lll;0;_", u"\u00e9-x", u"\u00e9_x"},
      {u"AAA;0;_", u"a1-", u"a1_"},
      {u"aaaa;0;_", u"ab", u"ab__"},
      // A letter is any Unicode letter, with case or without; marks, digits and signs of
      // other scripts are none.
      {u"LLLLLL;0;_", u"Stra\u00dfe", u"Stra\u00dfe"},
      {u"LLLL;0;_", u"\u4e2d\u6587\u3042\u30a2", u"\u4e2d\u6587\u3042\u30a2"},    // CJK, kana
      {u"LLLL;0;_", u"\u05e9\u05dc\u05d5\u05dd", u"\u05e9\u05dc\u05d5\u05dd"},  // Hebrew
      {u"LLL;0;_", u"\u0645\u0631\u062d", u"\u0645\u0631\u062d"},                 // Arabic
      {u"LL;0;_", u"\u0e01\u0e02", u"\u0e01\u0e02"},                                // Thai
      {u"LLLL;0;_", u"\u00aa\u00ba\u02b0\u01c5", u"\u00aa\u00ba\u02b0\u01c5"},  // ª º ʰ ǅ
      {u"LLLLL;0;_", u"\u0301\u0663\u00bd\u00d7\u0e31", u"_____"},  // mark, digit, ½, ×, Thai vowel sign
      {u"AA;0;_", u"\u00df\u0663", u"\u00df_"},
      {u"CCC;0;_", u"a1-", u"a1-"},
      {u"cc;0;_", u"$", u"$_"},
      // Case.
      {u">LL<ll;0;_", u"abCD", u"ABcd"},
      {u">L<>L;0;_", u"ab", u"Ab"},
      {u">ccc;0;_", u"a1\u00e9", u"A1\u00c9"},
      {u"<AA;0;_", u"Q7", u"q7"},
      // "\" makes a literal of a mask character, of "\" and of ";".
      {u"\\L0;0;_", u"5", u"L5"},
      {u"\\\\0;0;_", u"5", u"\\5"},
      {u"0\\;0;0;_", u"12", u"1;2"},
      {u"x-y", u"123", u"x-y"},  // no placeholders
      // A character beyond the Basic Multilingual Plane is one character, for the text, the
      // mask's literals and the blank alike.
      {u"LL;0;_", u"\U00020000x", u"\U00020000x"},                      // CJK extension B
      {u"LLL;0;_", u"\U0001D400\U00010400\U0001F600", u"\U0001D400\U00010400_"},  // 𝐀 𐐀 😀
      {u"CC-C;0;_", u"\U0001F600a\U0001F601", u"\U0001F600a-\U0001F601"},
      {u"00;0;_", u"\U0001F6001", u"_1"},
      {u"!LL;0;_", u"\U00020000", u"_\U00020000"},
      {u"!999;0;_", u"\U0001F6001234", u"234"},
      {u"C\U0001F600C;1;_", u"a\U0001F601b", u"a\U0001F600b"},  // the text's own character for the literal
      {u"\\\U0001F600L;0;_", u"x", u"\U0001F600x"},
      {u"LL;0;\U0001F600", u"a", u"a\U0001F600"},
      {u">LL;0;_", u"\U00020000b", u"\U00020000B"},
      // The case masks convert such letters as one character: Deseret, Osage, Adlam, Old
      // Hungarian, Vithkuqi, Warang Citi, Medefaidrin.
      {u">L;0;_", u"\U00010428", u"\U00010400"},
      {u"<L;0;_", u"\U00010400", u"\U00010428"},
      {u">LLLL;0;_", u"\U000104D8\U0001E922\U00010CC0\U00010597", u"\U000104B0\U0001E900\U00010C80\U00010570"},
      {u"<LL;0;_", u"\U000118A0\U00016E40", u"\U000118C0\U00016E60"},
      {u">c<c;0;_", u"\U00010428\U00010400", u"\U00010400\U00010428"},
      {u">L<>L;0;_", u"\U00010428\U00010429", u"\U00010400\U00010429"},
      {u">L-L;1;_", u"\U00010428x\U00010429", u"\U00010400-\U00010401"},
      {u"!>LL;0;_", u"\U00010429", u"_\U00010401"},
      {u">LaL;0;_", u"\U00010428\U00010429\U0001E922", u"\U00010400\U00010401\U0001E900"},
      {u"<LL;0;*", u"\U00010400", u"\U00010428*"},
      {u">0L;0;_", u"\U000104281", u"__"},  // the letter is no digit: both places blank
      // Characters without case stay as they are, beside a converted one.
      {u">LCL;0;_", u"\U0001D41A\U0001F600\U00010428", u"\U0001D41A\U0001F600\U00010400"},
      {u"<C;0;_", u"\xd801", u"\xd801"},  // a lone surrogate
      {u"LL;0;_", u"\xd800" u"a", u"_a"},  // a lone surrogate is no letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToUtf8(FormatMaskText(c.mask, c.text)), ToUtf8(c.expected))
        << "mask \"" << ToUtf8(c.mask) << "\" text \"" << ToUtf8(c.text) << "\"";
}
