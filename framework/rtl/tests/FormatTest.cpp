/*
 * Runs Format over tables of cases and compares the text it returns, or the exception it raises,
 * with literal expectations. A new case is usually one more row, and the format string is streamed
 * into the failure message to tell the rows apart. Where separators or the currency matter, a
 * local TFormatSettings is passed as the last argument; the other calls rely on the defaults, a
 * point, a comma and two decimals. The last test turns to the UTF-8 and UTF-16 conversions that
 * the comparisons here depend on.
 */
#include <gtest/gtest.h>

#include "framework/rtl/SysUtils.h"

using namespace fw;

TEST(Format, Directives) {
  struct Case { const char16_t* fmt; TVarRecs args; const char16_t* expected; };
  // Precision depends on the directive: for integers it is a minimum number of digits that leaves
  // out the sign, so -7 under %.5d gives -00007, while for %s it cuts, so "abc" under %.2s gives
  // "ab". An index such as "1:" selects the argument, and "*" takes the width from the argument
  // before the value, so {4, 7} puts 7 into four columns.
  const Case cases[] = {
      {u"%d", {42}, u"42"},
      {u"%5d|", {42}, u"   42|"},
      {u"%-5d|", {42}, u"42   |"},
      {u"%.5d", {2011}, u"02011"},
      {u"%.5d", {-7}, u"-00007"},
      {u"%5d", {2011}, u" 2011"},
      {u"%u", {4000000000u}, u"4000000000"},
      {u"%x", {255}, u"FF"},
      {u"%.4X", {10}, u"000A"},
      {u"%s and %s", {u"a", u"b"}, u"a and b"},
      {u"%.2s", {u"abc"}, u"ab"},
      {u"%1:s %0:s", {u"x", u"y"}, u"y x"},
      {u"%f", {1.5}, u"1.50"},
      {u"%.3f", {2.0}, u"2.000"},
      {u"%e", {1234.5}, u"1.23450000000000E+003"},
      {u"%.3e", {-0.00125}, u"-1.25E-003"},
      {u"%g", {0.5}, u"0.5"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%*d", {4, 7}, u"   7"},
      {u"100%%", {}, u"100%"},
      {u"%d%%", {5}, u"5%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(Format(c.fmt, c.args)), ToUtf8(c.expected)) << ToUtf8(c.fmt);
  }
}

// The floating-point directives, rounded half away from zero as the platform rounds.
TEST(Format, FloatDirectives) {
  struct Case { const char16_t* fmt; double value; const char16_t* expected; };
  // For %e the precision counts the digit before the point too, so 9.999 under %.2e rounds to
  // 1.0E+001. A value that rounds to zero loses its sign, as -0.001 does under %.2f. 1.005 gives
  // 1.00 because the nearest double lies slightly below the tie.
  const Case cases[] = {
      // %g is the general format of FloatToStr, with the directive's precision.
      {u"%g", 1e20, u"1E20"},
      {u"%g", 0.00005, u"5E-5"},
      {u"%g", 0.0001, u"0.0001"},
      {u"%g", 1.0 / 3.0, u"0.333333333333333"},
      {u"%.6g", 999999.5, u"1E6"},
      {u"%.3g", 1234.5, u"1.23E3"},
      {u"%.3g", 123.0, u"123"},
      {u"%g", -2.5e-7, u"-2.5E-7"},
      {u"%e", 0.0, u"0.00000000000000E+000"},
      {u"%.2e", 9.999, u"1.0E+001"},
      {u"%.2f", 0.125, u"0.13"},
      {u"%.0f", 2.5, u"3"},
      {u"%.0f", -0.5, u"-1"},
      {u"%.2f", 1.005, u"1.00"},
      {u"%.2f", -0.001, u"0.00"},
      {u"%f", 123456789012345680.0, u"123456789012345680.00"},
      {u"%f", 1e20, u"1E20"},  // beyond the 18 digits of the fixed forms
      {u"%.1f", 0.04, u"0.0"},
      {u"%.3f", 0.0005, u"0.001"},
      {u"%n", -1234567.5, u"-1,234,567.50"},
      {u"%.0n", 999.5, u"1,000"},
      {u"%n", 12.0, u"12.00"},
      {u"%8.1f|", 3.14159, u"     3.1|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(Format(c.fmt, {c.value})), ToUtf8(c.expected)) << ToUtf8(c.fmt) << " " << c.value;
  }
}

// %m places the currency symbol as the settings say, with their default decimals.
TEST(Format, MoneyDirective) {
  TFormatSettings fs;
  fs.CurrencyString = u"\u20AC";
  fs.CurrencyDecimals = 2;
  struct Case { Byte format, negFormat; double value; const char16_t* expected; };
  // The sign of the value decides which of the two formats a row really tests. The last row is the
  // exception: -0.001 rounds to zero, so the positive format 0 applies although the value is
  // negative.
  const Case cases[] = {
      {0, 0, 1234.5, u"\u20AC1,234.50"},  {1, 0, 1234.5, u"1,234.50\u20AC"},
      {2, 0, 1.0, u"\u20AC 1.00"},        {3, 0, 1.0, u"1.00 \u20AC"},
      {3, 0, -1.0, u"(\u20AC1.00)"},      {0, 1, -1.0, u"-\u20AC1.00"},
      {0, 2, -1.0, u"\u20AC-1.00"},       {0, 3, -1.0, u"\u20AC1.00-"},
      {0, 4, -1.0, u"(1.00\u20AC)"},      {0, 5, -1.0, u"-1.00\u20AC"},
      {0, 6, -1.0, u"1.00-\u20AC"},       {0, 7, -1.0, u"1.00\u20AC-"},
      {0, 8, -1.0, u"-1.00 \u20AC"},      {0, 9, -1.0, u"-\u20AC 1.00"},
      {0, 10, -1.0, u"1.00 \u20AC-"},     {0, 11, -1.0, u"\u20AC 1.00-"},
      {0, 12, -1.0, u"\u20AC -1.00"},     {0, 13, -1.0, u"1.00- \u20AC"},
      {0, 14, -1.0, u"(\u20AC 1.00)"},    {0, 15, -1.0, u"(1.00 \u20AC)"},
      {0, 8, -0.001, u"\u20AC0.00"},
  };
  for (const auto& c : cases) {
    fs.CurrencyFormat = c.format;
    fs.NegCurrFormat = c.negFormat;
    EXPECT_EQ(ToUtf8(Format(u"%m", {c.value}, fs)), ToUtf8(c.expected)) << int(c.format) << "/" << int(c.negFormat);
  }
  fs.CurrencyDecimals = 0;
  fs.CurrencyFormat = 3;
  // Without a precision the zero decimals of the settings apply and 1234.5 rounds up to 1,235; the
  // explicit ".1" in the next call overrides them.
  EXPECT_EQ(Format(u"%m", {1234.5}, fs), u"1,235 \u20AC");
  EXPECT_EQ(Format(u"%.1m", {1234.5}, fs), u"1,234.5 \u20AC");
  EXPECT_EQ(Format(u"%m", {2.0}), u"\u00A42.00");
}

TEST(Format, DecimalSeparatorIsExplicit) {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.ThousandSeparator = u'.';
  EXPECT_EQ(Format(u"%.1f", {2.5}, fs), u"2,5");
  EXPECT_EQ(Format(u"%n", {1234.5}, fs), u"1.234,50");
  // The default stays untouched by the call above.
  EXPECT_EQ(Format(u"%.1f", {2.5}), u"2.5");
}

TEST(Format, MismatchRaisesConvertError) {
  struct Case { const char16_t* fmt; TVarRecs args; };
  // Arguments are not converted between kinds: an integer for %f fails just as a double for %d
  // does. The other rows run out of arguments, name an unknown directive or end right after the
  // percent sign.
  const Case cases[] = {
      {u"%d", {1.5}},
      {u"%f", {1}},
      {u"%s", {1}},
      {u"%d", {u"x"}},
      {u"%s", {}},
      {u"%s %s", {u"only one"}},
      {u"%q", {1}},
      {u"abc%", {}},
      {u"%p", {1}},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Format(c.fmt, c.args), EConvertError) << ToUtf8(c.fmt);
  }
  try {
    Format(u"Unknown DataType: '%s'", {});
    FAIL();
  } catch (const EConvertError& e) {
    // The message quotes the whole format string unescaped, which is why it ends in two quotes.
    EXPECT_EQ(e.Message(), u"No argument for format 'Unknown DataType: '%s''");
  }
}

TEST(Utf, RoundTripAndInvalidInput) {
  // U+1F600 needs a surrogate pair in UTF-16 and four bytes in UTF-8, so the round trip fails if
  // the halves are converted singly.
  const std::u16string s = u"a\u00e4\u20ac\U0001F600z";
  EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
  EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");
  // The literal is split because "b" is a hexadecimal digit and would otherwise be taken into the
  // escape.
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  Exception e(u"\u00fcber");
  EXPECT_STREQ(e.what(), "\xC3\xBC" "ber");
}
