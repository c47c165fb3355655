/*
 * Checks how a date format is split into tokens and how those tokens drive formatting, parsing,
 * and the length and type of the result. A TDateFormater is built from one format string and can
 * then be used for several values. Dates are doubles that count days, with the time of day as the
 * fraction, so the expected values are day numbers plus a fraction. The tests go from formatting
 * to the token list, then to length and type, and end with parsing and its errors.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dbengine/core/CrvDateFormat.h"

using namespace crv;
using fw::EConvertError;
using fw::ToUtf8;

namespace {

constexpr double kMay28 = 41787.0;  // 2014-05-28, a Wednesday

// Gives the time as a fraction of a day: 13:05:09 is 47109 seconds, and 47109 / 86400 is about
// 0.5452.
double Time(int h, int n, int s) { return ((h * 60 + n) * 60 + s) / 86400.0; }

}  // namespace

// Tokens are matched in either case and the longest one wins, so MMM is MM followed by M and gives
// "05" and "5". Quoted text is copied without its quotes, an unclosed quote runs to the end, and
// an empty pair gives nothing. DDD is the short day name, DY the day of the year and DW the
// weekday counted from Monday.
TEST(CrvDateFormat, FormatsByToken) {
  const double value = kMay28 + Time(13, 5, 9);
  struct Case { const char16_t* format; const char16_t* text; };
  const Case cases[] = {
      {u"YYYY-MM-DD", u"2014-05-28"},
      {u"YYYY-MM-DD HH24:NN:SS", u"2014-05-28 13:05:09"},
      {u"yy/m/d", u"14/5/28"},
      {u"YEAR Q", u"2014 2"},
      {u"MONTH MON RM", u"May May V"},
      {u"DDD DAY", u"Wed Wednesday"},
      {u"DY DW", u"148 3"},
      {u"HH12 HH H12 H H24", u"01 01 1 1 13"},
      {u"N S AMPM", u"5 9 PM"},
      {u"'Day' DD", u"Day 28"},
      {u"Day DD", u"Wednesday 28"},
      {u"\"it's\" D", u"it's 28"},
      {u"'abc", u"abc"},
      {u"MMM", u"055"},
      {u"ampm", u"PM"},
      {u"x''y", u"xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(TDateFormater(c.format).FormatDateTime(value), c.text) << ToUtf8(c.format);

  TDateFormater hm(u"HH12:NN AMPM");
  // The twelve-hour clock runs from 00 to 11 here: half past noon is 00:30 PM, not 12:30 PM.
  EXPECT_EQ(hm.FormatDateTime(kMay28 + Time(12, 30, 0)), u"00:30 PM");
  EXPECT_EQ(hm.FormatDateTime(kMay28 + Time(0, 5, 0)), u"00:05 AM");
  EXPECT_EQ(TDateFormater(u"Q").FormatDateTime(41709.0), u"1");  // 2014-03-11
  EXPECT_EQ(TDateFormater(u"RM").FormatDateTime(41891.0), u"IX");  // 2014-09-09
  EXPECT_EQ(TDateFormater(u"DW DDD").FormatDateTime(41790.0), u"6 Sat");  // 2014-05-31
  EXPECT_EQ(TDateFormater(u"DW DAY").FormatDateTime(41791.0), u"7 Sunday");
  // Half a millisecond before midnight is the next day's midnight.
  EXPECT_EQ(TDateFormater(u"YYYY-MM-DD HH24:NN:SS").FormatDateTime(kMay28 + 1 - 0.4 / 86400000),
            u"2014-05-29 00:00:00");
}

TEST(CrvDateFormat, Tokenizing) {
  // MMM gives two tokens, and the blanks on both sides of the quoted word are literals of their
  // own, which makes six.
  const auto tokens = TDateFormater(u"MMM 'Day' DD").Tokens();
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].Kind, dftMM);
  EXPECT_EQ(tokens[1].Kind, dftM);
  EXPECT_EQ(tokens[2].Kind, dftLiteral);
  EXPECT_EQ(tokens[2].Text, u" ");
  EXPECT_EQ(tokens[3].Kind, dftLiteral);
  EXPECT_EQ(tokens[3].Text, u"Day");
  EXPECT_EQ(tokens[5].Kind, dftDD);

  const auto mixed = TDateFormater(u"hh24:nN").Tokens();
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].Kind, dftHH24);
  // The token keeps its text as it was written, although it was recognised without regard to case.
  EXPECT_EQ(mixed[0].Text, u"hh24");
  EXPECT_EQ(mixed[2].Kind, dftNN);
}

TEST(CrvDateFormat, LengthAndType) {
  struct Case { const char16_t* format; int length; TCrvAdvancedFieldType type; };
  // Date tokens alone give a date and time tokens alone a time; both together, or neither, give a
  // date with time. RM counts as 4 characters for "VIII", so "RM Q" is 4 + 1 + 1 = 6.
  const Case cases[] = {
      {u"YYYY-MM-DD", 10, adtDate},    {u"HH24:NN:SS", 8, adtTime},      {u"YYYY-MM-DD HH:NN", 16, adtDateTime},
      {u"MONTH DAY", 22, adtDate},     {u"AMPM", 2, adtTime},            {u"'text'", 4, adtDateTime},
      {u"", 0, adtDateTime},           {u"RM Q", 6, adtDate},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    EXPECT_EQ(f.GetResultLength(), c.length) << ToUtf8(c.format);
    EXPECT_EQ(f.GetResultDataType(), c.type) << ToUtf8(c.format);
  }
}

// The result length is the longest text a format gives: every token alone, over every
// day of a leap year (the last is day 366) at an hour with two digits.
TEST(CrvDateFormat, NoTokenOutrunsItsResultLength) {
  constexpr double kJan1st2020 = 43831.0;
  const char16_t* formats[] = {u"YYYY", u"YY",  u"YEAR", u"Q",   u"MONTH", u"MON", u"MM", u"M",  u"RM",
                               u"DDD",  u"DD",  u"DAY",  u"DY",  u"DW",    u"D",   u"HH12", u"HH24", u"HH",
                               u"H12",  u"H24", u"H",    u"NN",  u"N",     u"SS",  u"S",   u"AMPM"};
  for (const char16_t* format : formats) {
    const TDateFormater f(format);
    // A format split into two tokens would compare a sum of lengths and could hide one token that
    // is too long.
    ASSERT_EQ(f.Tokens().size(), 1u) << ToUtf8(format);
    std::size_t longest = 0;
    for (int day = 0; day < 366; day++) {
      longest = std::max(longest, f.FormatDateTime(kJan1st2020 + day + Time(23, 59, 59)).size());
    }
    EXPECT_LE(static_cast<int>(longest), f.GetResultLength()) << ToUtf8(format);
  }
  const TDateFormater dy(u"DY");
  EXPECT_EQ(dy.FormatDateTime(kJan1st2020 + 365), u"366");  // 2020-12-31
  EXPECT_EQ(dy.GetResultLength(), 3);
}

TEST(CrvDateFormat, Parses) {
  struct Case { const char16_t* format; const char16_t* text; double value; };
  // Two-digit years up to 29 fall in 2000 and those from 30 in 1900. A quarter without a month
  // means its first month, so quarter 2 is April. Month and day without a year are dropped and
  // leave the time alone. Before day zero the time counts away from zero: six o'clock on day -1 is
  // -1.25.
  const Case cases[] = {
      {u"YYYY-MM-DD", u"2014-05-28", kMay28},
      {u"DD.MM.YY", u"01.02.29", 47150.0},  // 2029-02-01
      {u"DD.MM.YY", u"01.02.30", 10990.0},  // 1930-02-01
      {u"HH12:NN AMPM", u"11:15 PM", Time(23, 15, 0)},
      {u"HH12:NN AMPM", u"11:15 am", Time(11, 15, 0)},
      {u"hh:nn ampm", u"3:05 pm", Time(15, 5, 0)},
      {u"H24:N", u"7:5", Time(7, 5, 0)},
      {u"MM/DD HH24:NN:SS", u"05/28 10:11:12", Time(10, 11, 12)},
      {u"YYYY Q DD", u"2014 2 01", 41730.0},  // 2014-04-01
      {u"YYYY-MM-DD HH24:NN:SS", u"2014-05-28 13:05:09", kMay28 + Time(13, 5, 9)},
      {u"D.M.YYYY", u"5.6.2014", 41795.0},
      {u"D.M.YYYY", u"15.11.2014", 41958.0},
      {u"MONTH YYYY-MM-DD", u"xxxxx 2014-05-28", kMay28},  // a skipped token moves by its own text
      {u"'on' YYYY-MM-DD", u"at 2014-05-28", kMay28},     // literals are not compared
      {u"YYYY-MM-DD HH24", u"1899-12-29 06", -1.25},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(TDateFormater(c.format).ParseDateTime(c.text), c.value, 1e-9) << ToUtf8(c.format);
}

TEST(CrvDateFormat, ParseErrors) {
  // HH24 wants two digits, so "7:05" is refused, while plain HH reads "3:05" above. The other
  // cases are a month out of range, a text that ends before the day, and an hour of 24.
  EXPECT_THROW(TDateFormater(u"HH24:NN").ParseDateTime(u"7:05"), EConvertError);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ParseDateTime(u"2014-13-28"), EConvertError);
  EXPECT_THROW(TDateFormater(u"YYYY-MM-DD").ParseDateTime(u"2014-05"), EConvertError);
  EXPECT_THROW(TDateFormater(u"HH24").ParseDateTime(u"24"), EConvertError);
  try {
    // The hour itself is valid, so parsing reaches the AM/PM word, and the message quotes what
    // stood there.
    TDateFormater(u"HH AMPM").ParseDateTime(u"10 XM");
    ADD_FAILURE();
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, 30129);
    EXPECT_EQ(e.Message(), u"AM/PM word expected, but 'XM' found - Native error: 30129");
  }
}
