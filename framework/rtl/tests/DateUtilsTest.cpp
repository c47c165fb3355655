/*
 * Checks the date routines against hand-known values: encoding and decoding, rounding, arithmetic,
 * formatting and reading. A date is one double whose whole part counts days from 1899-12-30 and
 * whose fraction is the time of day, and the tests lean on what follows from that, above all for
 * values below zero. The helpers turn such a value into comparable and printable fields and supply
 * settings that differ from the defaults. Tests with fixed input give the same result on every
 * run, while the last one reads the clock and brackets its readings.
 */
#include <gtest/gtest.h>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

using namespace fw;

namespace {

// The seven decoded fields as one value, so that a single EXPECT_EQ compares a whole date and
// time. The member order is the one the brace lists in the cases rely on: year, month, day, hour,
// minute, second, millisecond.
struct Parts {
  Word y, m, d, h, n, s, z;
  bool operator==(const Parts&) const = default;
};

Parts Decode(TDateTime dt) {
  Parts p{};
  DecodeDateTime(dt, p.y, p.m, p.d, p.h, p.n, p.s, p.z);
  return p;
}

// GoogleTest picks this up by argument-dependent lookup, so it has to stay in the namespace of
// Parts; without it a failed comparison prints raw bytes. Fields are not padded: 9 milliseconds
// print as ".9", not ".009".
std::ostream& operator<<(std::ostream& os, const Parts& p) {
  return os << p.y << "-" << p.m << "-" << p.d << " " << p.h << ":" << p.n << ":" << p.s << "." << p.z;
}

// German-style settings: a different separator and order for every piece.
TFormatSettings German() {
  TFormatSettings fs;
  fs.DecimalSeparator = u',';
  fs.DateSeparator = u'.';
  fs.TimeSeparator = u':';
  fs.ShortDateFormat = u"dd/mm/yyyy";
  fs.LongTimeFormat = u"hh:nn:ss";
  fs.ShortTimeFormat = u"hh:nn";
  // The day names start at Sunday and the month names at January, both from index 0, so Monday is
  // 1 and January 0. The other names keep their defaults, which limits German long names to dates
  // such as Monday, 8 January.
  fs.LongDayNames[1] = u"Montag";
  fs.LongMonthNames[0] = u"Januar";
  return fs;
}

}  // namespace

TEST(Dates, EncodeKnownDays) {
  // dow runs from 1 for Sunday to 7 for Saturday. Day 0 is a Saturday, and the days before it must
  // wrap as well: -1 is a Friday, 6, not 0 or a negative number.
  struct Case { Word y, m, d; double value; Word dow; };
  const Case cases[] = {
      {1899, 12, 30, 0, 7},       {1899, 12, 31, 1, 1},     {1900, 1, 1, 2, 2},
      {1900, 3, 1, 61, 5},        // 1900 is no leap year
      {2000, 2, 29, 36585, 3},    // 2000 is one
      {2000, 3, 1, 36586, 4},     {2024, 1, 1, 45292, 2},   {1, 1, 1, -693593, 2},
      {9999, 12, 31, 2958465, 6}, {1899, 12, 29, -1, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    Word y, m, d;
    // Decodes the table's number rather than the encoder's result, so an error in one direction
    // cannot cancel out an error in the other.
    DecodeDate(c.value, y, m, d);
    EXPECT_EQ((Parts{y, m, d, 0, 0, 0, 0}), (Parts{c.y, c.m, c.d, 0, 0, 0, 0}));
    EXPECT_EQ(DayOfWeek(c.value), c.dow) << c.value;
  }
}

TEST(Dates, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  // The century rule shows here too: 2100 divides by 4 and by 100 but not by 400, so its February
  // has 28 days.
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  EXPECT_EQ(DaysInAMonth(2100, 2), 28);
  EXPECT_EQ(DaysInAMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(EncodeDate(2000, 2, 10)), 29);
}

TEST(Dates, InvalidArgumentsRaise) {
  struct Case { Word y, m, d; };
  for (const Case& c : {Case{2023, 2, 29}, Case{1900, 2, 29}, Case{0, 1, 1}, Case{10000, 1, 1}, Case{2020, 13, 1},
                        Case{2020, 0, 1}, Case{2020, 4, 31}, Case{2020, 1, 0}}) {
    // A marker value: a failed TryEncodeDate must leave its output as it was, so 123 has to
    // survive the call.
    TDateTime dt = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, dt));
    EXPECT_EQ(dt, 123);
    try {
      EncodeDate(c.y, c.m, c.d);
      // Reached when nothing was thrown. ADD_FAILURE records the miss and lets the loop go on to
      // the next case.
      ADD_FAILURE() << c.y << "-" << c.m << "-" << c.d;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Invalid argument to date encode");
    }
  }
  try {
    EncodeTime(24, 0, 0, 0);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Invalid argument to time encode");
  }
  TDateTime t;
  // The first value past each range is refused and does not carry: 60 minutes do not become an
  // hour. 23:59:59.999 is the last time accepted.
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, t));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, t));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, t));
}

TEST(Dates, DecodeRoundsToTheMillisecondAndCarriesIntoTheDate) {
  const TDateTime day = EncodeDate(2023, 12, 31);
  // One millisecond as a fraction of a day. The cases use parts of it to land on either side of
  // the rounding limit.
  const double ms = 1.0 / MSecsPerDay;
  // Below zero the whole part names the day and the fraction is added forward. So -1.25 is day -1,
  // 1899-12-29, at 0.25 of a day, 06:00, and -0.5 is noon of day 0, just as 0.5 is. In -1 - (1 -
  // ms / 4) the fraction rounds up to a full day, which moves day -1 on to day 0.
  struct Case { TDateTime value; Parts expected; };
  const Case cases[] = {
      // A quarter of a millisecond before midnight is midnight of the next day (of the next year here).
      {day + 1 - ms / 4, {2024, 1, 1, 0, 0, 0, 0}},
      // Just beyond half a millisecond before midnight stays on the day.
      {day + 1 - ms * 0.6, {2023, 12, 31, 23, 59, 59, 999}},
      {day + EncodeTime(12, 34, 56, 789), {2023, 12, 31, 12, 34, 56, 789}},
      {day + EncodeTime(10, 0, 0, 0) - ms / 3, {2023, 12, 31, 10, 0, 0, 0}},
      // Negative values: the fraction counts forward from the day's midnight.
      {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {-1 - (1 - ms / 4), {1899, 12, 30, 0, 0, 0, 0}},
      {-0.5, {1899, 12, 30, 12, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.value), c.expected) << c.value;
  // These functions must round as the decoder does. Cutting off the fraction would give 31
  // December with a time just short of 24:00, and the date and time shown for one value would
  // disagree.
  EXPECT_EQ(DayOfWeek(day + 1 - ms / 4), DayOfWeek(EncodeDate(2024, 1, 1)));
  EXPECT_EQ(DateOf(day + 1 - ms / 4), day + 1);
  EXPECT_EQ(TimeOf(day + 1 - ms / 4), 0);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  EXPECT_EQ(Decode(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999)), (Parts{2024, 2, 29, 23, 59, 59, 999}));
}

TEST(Dates, ArithmeticOnTheTimeLine) {
  // Half an hour before the leap day, so that one hour crosses into 29 February and two days reach
  // 1 March.
  const TDateTime t = EncodeDateTime(2024, 2, 28, 23, 30, 0, 0);
  EXPECT_EQ(Decode(IncHour(t)), (Parts{2024, 2, 29, 0, 30, 0, 0}));
  EXPECT_EQ(Decode(IncDay(t, 2)), (Parts{2024, 3, 1, 23, 30, 0, 0}));
  EXPECT_EQ(Decode(IncMinute(t, -31)), (Parts{2024, 2, 28, 22, 59, 0, 0}));
  EXPECT_EQ(Decode(IncSecond(t, 1800)), (Parts{2024, 2, 29, 0, 0, 0, 0}));
  EXPECT_EQ(Decode(IncMilliSecond(t, -1)), (Parts{2024, 2, 28, 23, 29, 59, 999}));
  // Across 1899-12-30, where the values change sign.
  const TDateTime before = EncodeDateTime(1899, 12, 29, 18, 0, 0, 0);
  // Adding to the raw double goes wrong here. 18:00 on 1899-12-29 is -1.75; plus 0.5 that is
  // -1.25, which reads as 06:00 of the same day. The right answer, 06:00 on the 30th, is 0.25.
  EXPECT_EQ(Decode(IncHour(before, 12)), (Parts{1899, 12, 30, 6, 0, 0, 0}));
  // Plain addition would give -1.75 + 2 = 0.25, 06:00 on the 30th, instead of 1.75. The next line
  // crosses the other way: 1.25 - 2 = -0.75 would read as 18:00 on the 30th.
  EXPECT_EQ(Decode(IncDay(before, 2)), (Parts{1899, 12, 31, 18, 0, 0, 0}));
  EXPECT_EQ(Decode(IncDay(EncodeDateTime(1899, 12, 31, 6, 0, 0, 0), -2)), (Parts{1899, 12, 29, 6, 0, 0, 0}));
  // The raw values -1.75 and 0.25 lie 2 apart, yet the time between them is half a day. The
  // distance has to be taken on the time line, not between the doubles.
  EXPECT_EQ(MilliSecondsBetween(before, IncHour(before, 12)), 12 * 3600000);
  EXPECT_EQ(MilliSecondsBetween(t, IncMilliSecond(t, 1234)), 1234);
  // The distance carries no sign, so swapping the arguments changes nothing.
  EXPECT_EQ(MilliSecondsBetween(IncMilliSecond(t, 1234), t), 1234);
}

TEST(Dates, FormatDateTimePatterns) {
  // Every field below the year has one digit, so a pattern with padding and one without give
  // different text. The second value supplies an afternoon and two-digit fields.
  const TDateTime t = EncodeDateTime(2024, 1, 8, 7, 5, 3, 9);    // a Monday morning
  const TDateTime pm = EncodeDateTime(2024, 11, 23, 19, 45, 30, 120);
  const TFormatSettings inv;
  struct Case { const char16_t* format; TDateTime value; const char16_t* text; };
  // An am/pm mark anywhere in the pattern switches the hour to twelve-hour form, even an hour
  // written before it, and 0 and 12 both show as 12. "am/pm" follows the pattern's case, while
  // "ampm" takes its text from the settings. "c" drops the time at midnight, and an empty pattern
  // acts as "c".
  const Case cases[] = {
      {u"d dd ddd dddd", t, u"8 08 Mon Monday"},
      {u"m mm mmm mmmm", t, u"1 01 Jan January"},
      {u"yy yyyy", t, u"24 2024"},
      {u"h hh n nn s ss z zzz", t, u"7 07 5 05 3 03 9 009"},
      {u"hh:mm", t, u"07:05"},                // m right after h is the minute
      {u"hh 'h' mm", t, u"07 h 05"},
      {u"mm/dd/yyyy", t, u"01/08/2024"},
      {u"h:nn am/pm", pm, u"7:45 pm"},
      {u"h:nn AM/PM", t, u"7:05 AM"},
      {u"hh a/p", pm, u"07 p"},
      {u"h ampm", pm, u"7 PM"},
      {u"hh", pm, u"19"},
      {u"h:nn am/pm", EncodeTime(0, 30, 0, 0), u"12:30 am"},
      {u"h:nn am/pm", EncodeTime(12, 0, 0, 0), u"12:00 pm"},
      {u"\"day\" d 'of' mmmm", t, u"day 8 of January"},
      {u"c", t, u"2024/01/08 07:05:03"},
      {u"c", EncodeDate(2024, 1, 8), u"2024/01/08"},
      {u"", t, u"2024/01/08 07:05:03"},
      {u"ddddd", t, u"2024/01/08"},
      {u"t", t, u"07:05"},
      {u"tt", t, u"07:05:03"},
      {u"yyyy-mm-dd\"T\"hh:nn:ss.zzz", pm, u"2024-11-23T19:45:30.120"},
      {u"x", t, u"x"},
      // Longer than the text kept on the stack: the whole text all the same.
      {u"dddd dddd dddd dddd dddd dddd dddd dddd dddd dddd dddd dddd yyyy", t,
       u"Monday Monday Monday Monday Monday Monday Monday Monday Monday Monday Monday Monday 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value, inv), c.text) << ToUtf8(c.format);
  const TFormatSettings de = German();
  // "c" builds on ShortDateFormat, where "/" stands for the date separator of the settings, hence
  // the points in the output.
  EXPECT_EQ(FormatDateTime(u"c", t, de), u"08.01.2024 07:05:03");
  EXPECT_EQ(FormatDateTime(u"dddd, d. mmmm yyyy", t, de), u"Montag, 8. Januar 2024");
  EXPECT_EQ(DateTimeToStr(pm, de), u"23.11.2024 19:45:30");
  EXPECT_EQ(DateToStr(pm, de), u"23.11.2024");
  EXPECT_EQ(TimeToStr(pm, de), u"19:45:30");
  // A value at midnight is written without a time, so this text alone does not tell a plain date
  // from midnight.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 11, 23), de), u"23.11.2024");
  // Rounded before formatting: never 23:59:59.1000 or the old date.
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", EncodeDate(2024, 1, 1) - 0.25 / MSecsPerDay, inv),
            u"2024-01-01 00:00:00.000");
}

TEST(Dates, ReadingDatesAndTimes) {
  const TFormatSettings de = German();
  const TFormatSettings inv;
  EXPECT_EQ(StrToDate(u"23.11.2024", de), EncodeDate(2024, 11, 23));
  EXPECT_EQ(StrToDate(u"2024/11/23", inv), EncodeDate(2024, 11, 23));
  EXPECT_EQ(StrToTime(u"19:45:30", de), EncodeTime(19, 45, 30, 0));
  // The twelve-hour marks are read in either case, and 12 am is hour 0.
  EXPECT_EQ(StrToTime(u"7:45 PM", inv), EncodeTime(19, 45, 0, 0));
  EXPECT_EQ(StrToTime(u"12:10 am", inv), EncodeTime(0, 10, 0, 0));
  // Milliseconds follow the decimal separator of the settings, here a comma.
  EXPECT_EQ(StrToTime(u"1:02:03,004", de), EncodeTime(1, 2, 3, 4));
  EXPECT_EQ(StrToDateTime(u"23.11.2024 19:45:30", de), EncodeDateTime(2024, 11, 23, 19, 45, 30, 0));
  EXPECT_EQ(StrToDateTime(u"23.11.2024", de), EncodeDate(2024, 11, 23));
  // A time without a date lands on day 0, so the result equals the bare time fraction.
  EXPECT_EQ(StrToDateTime(u"19:45", de), EncodeTime(19, 45, 0, 0));
  // A date before 1899 is a negative value; its noon must come through text and back with the
  // fraction still counted forward.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(EncodeDateTime(1850, 6, 1, 12, 0, 0, 0), de), de),
            EncodeDateTime(1850, 6, 1, 12, 0, 0, 0));
  struct Bad { const char16_t* text; const char16_t* message; };
  // An impossible day, a separator and order that do not match the settings, and empty text. The
  // message quotes the input as it was given.
  const Bad bad[] = {
      {u"31.02.2024", u"'31.02.2024' is not a valid date"},
      {u"2024-11-23", u"'2024-11-23' is not a valid date"},
      {u"", u"'' is not a valid date"},
  };
  for (const auto& b : bad) {
    try {
      StrToDate(b.text, de);
      ADD_FAILURE() << ToUtf8(b.text);
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), b.message);
    }
  }
  TDateTime v;
  // Refused for three reasons: an hour past 23, an hour past 12 beside a PM mark, and text left
  // over after a complete time.
  EXPECT_FALSE(TryStrToTime(u"24:00", v, de));
  EXPECT_FALSE(TryStrToTime(u"13:00 PM", v, de));
  EXPECT_FALSE(TryStrToDateTime(u"23.11.2024 19:45 x", v, de));
  EXPECT_THROW(StrToDateTime(u"x", de), EConvertError);
}

// Reads the OS clock. Each reading of the local wall clock can fall on the other side of
// midnight, New Year or a change of the clocks from the one before it, so the checks
// allow for either side instead of assuming two readings agree.
TEST(DatesClock, NowIsTodayAndConsistent) {
  const TDateTime a = Now();
  const TDateTime d = Date();
  const TDateTime b = Now();
  // An hour apart at most, for the night the clocks go back.
  EXPECT_LE(MilliSecondsBetween(a, b), 3600000 + 5000);
  // Date() is read between the two Now() calls, so if midnight passes once, the date still matches
  // one of them.
  EXPECT_TRUE(d == DateOf(a) || d == DateOf(b));
  EXPECT_GT(a, EncodeDate(2020, 1, 1));
  EXPECT_LT(Time(), 1.0);
  // A day and month without a year read as the current year: the year before or after.
  auto year = [] {
    Word y, m, dd;
    DecodeDate(Date(), y, m, dd);
    return y;
  };
  // The year is read on both sides of the parse. If New Year falls in between, the parsed date
  // matches one of the two readings.
  const Word before = year();
  const TDateTime firstOfFebruary = StrToDate(u"1.2", German());
  const Word after = year();
  EXPECT_TRUE(firstOfFebruary == EncodeDate(before, 2, 1) || firstOfFebruary == EncodeDate(after, 2, 1))
      << firstOfFebruary;
  Word ty, tm, td;
  // A two-digit year gets its century from the current year. With 2024 as the current year, 30 may
  // become 2030, 6 years off, but not 1930, 94 years off.
  DecodeDate(StrToDate(u"01.02.30", German()), ty, tm, td);
  EXPECT_EQ(ty % 100, 30);
  EXPECT_LE(std::abs(static_cast<int>(ty) - static_cast<int>(before)), 51);
}
