#include <gtest/gtest.h>

#include "framework/rtl/SysUtils.h"

using namespace fw;

TEST(Format, Directives) {
  struct Case { const char16_t* fmt; TVarRecs args; const char16_t* expected; };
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
      {u"%g", {1e20}, u"1E+20"},
      {u"%n", {1234567.891}, u"1,234,567.89"},
      {u"%*d", {4, 7}, u"   7"},
      {u"100%%", {}, u"100%"},
      {u"%d%%", {5}, u"5%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(Format(c.fmt, c.args)), ToUtf8(c.expected)) << ToUtf8(c.fmt);
  }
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
    EXPECT_EQ(e.Message(), u"No argument for format 'Unknown DataType: '%s''");
  }
}

TEST(Utf, RoundTripAndInvalidInput) {
  const std::u16string s = u"a\u00e4\u20ac\U0001F600z";
  EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
  EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");
  EXPECT_EQ(FromUtf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  Exception e(u"\u00fcber");
  EXPECT_STREQ(e.what(), "\xC3\xBC" "ber");
}
