/*
 * Converts between calendar fields and a date-time value by way of a whole day number counted from
 * the year 1. Encoding checks the fields, builds that number and subtracts kDateDelta. Decoding
 * turns the fraction into milliseconds, adds kDateDelta back and takes the year apart in steps of
 * 400, 100, 4 and 1 years. The functions share only constant tables, and the encoders, the decoder
 * and the integer parser raise EConvertError on bad input.
 */
#include "dbengine/core/CrvDateUtil.h"

#include <cmath>
#include <cstdint>

namespace crv::dateutil {

namespace {

// Row 1 serves leap years; column 0 is filler so that months index from 1.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Day number of a valid date, 0001-01-01 being 1.
int DayNumber(int year, int month, int day) {
  // Leap days are counted over the full years before this one. 1900-03-01 gives 1899 * 365 + 474 -
  // 18 + 4 + 59 + 1 = 693655, which EncodeDate turns into 61.
  const int y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month] + day;
}

void DayNumberToDate(int dayNumber, int& year, int& month, int& day) {
  // Proleptic Gregorian calendar: 400-year cycles of 146097 days.
  int n = dayNumber - 1;  // days since 0001-01-01
  int y = 1;
  int cycles = n / 146097;
  n %= 146097;
  if (n < 0) {
    n += 146097;
    --cycles;
  }
  y += cycles * 400;
  int centuries = n / 36524;
  // The last century of a cycle is one day longer than 36524, so the last day of year 400 (n =
  // 146096) divides to 4 and would land in year 401 without the cap. The cap on years does the
  // same for the last day of a leap year.
  if (centuries == 4) centuries = 3;
  n -= centuries * 36524;
  y += centuries * 100;
  const int quads = n / 1461;
  n -= quads * 1461;
  y += quads * 4;
  int years = n / 365;
  if (years == 4) years = 3;
  n -= years * 365;
  y += years;
  const int leap = IsLeapYear(y) ? 1 : 0;
  int m = 12;
  while (kDaysBeforeMonth[leap][m] > n) --m;
  year = y;
  month = m;
  day = n - kDaysBeforeMonth[leap][m] + 1;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

TDateTime EncodeDate(int year, int month, int day) {
  // The month is tested first because DaysInMonth uses it as an index unchecked.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw fw::EConvertError(u"Invalid argument to date encode");
  return DayNumber(year, month, day) - kDateDelta;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    throw fw::EConvertError(u"Invalid argument to time encode");
  return (((hour * 60 + minute) * 60 + second) * 1000 + msec) / static_cast<double>(kMSecsPerDay);
}

// On a negative date the time is subtracted: -1 and 0.25 give -1.25, which decodes to 06:00.
TDateTime CombineDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts parts;
  // Beyond the calendar's range (years 1 to 9999) by far: refuse rather than overflow.
  if (!(std::fabs(value) < 1e9)) throw fw::EConvertError(u"Invalid date-time value");
  // Truncating toward zero keeps -1.25 on day -1, and the absolute fraction 0.25 becomes 21600000
  // ms. Values between -1 and 0 fall on day 0, so -0.25 decodes like 0.25.
  const double whole = std::trunc(value);
  double msecs = std::nearbyint(std::fabs(value - whole) * kMSecsPerDay);
  int dayNumber = static_cast<int>(whole) + kDateDelta;
  if (msecs >= kMSecsPerDay) {
    msecs = 0;
    ++dayNumber;
  }
  // Tested after the carry, so a time that rounds past the end of 9999-12-31 is refused too.
  if (dayNumber < 1 || dayNumber > DayNumber(9999, 12, 31)) throw fw::EConvertError(u"Invalid date-time value");
  parts.DayNumber = dayNumber;
  DayNumberToDate(dayNumber, parts.Year, parts.Month, parts.Day);
  auto ms = static_cast<std::int32_t>(msecs);
  parts.MSec = ms % 1000;
  ms /= 1000;
  parts.Second = ms % 60;
  ms /= 60;
  parts.Minute = ms % 60;
  parts.Hour = ms / 60;
  return parts;
}

int StrToInt(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  std::int64_t value = 0;
  bool any = false;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + (text[i++] - u'0');
    any = true;
    // Stops before value can overflow. 2147483648 itself passes because it is valid after a minus
    // sign; anything larger fails the range test below.
    if (value > 2147483648LL) break;
  }
  if (negative) value = -value;
  if (!any || i != text.size() || value > INT32_MAX || value < INT32_MIN)
    throw fw::EConvertError(fw::Format(u"'%s' is not a valid integer value", {text}));
  return static_cast<int>(value);
}

const char16_t* const LongMonthNames[13] = {u"",     u"January", u"February",  u"March",   u"April",
                                            u"May",  u"June",    u"July",      u"August",  u"September",
                                            u"October", u"November", u"December"};
const char16_t* const ShortMonthNames[13] = {u"",    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const LongDayNames[8] = {u"",         u"Sunday",   u"Monday", u"Tuesday",
                                         u"Wednesday", u"Thursday", u"Friday", u"Saturday"};
const char16_t* const ShortDayNames[8] = {u"", u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};

}  // namespace crv::dateutil
