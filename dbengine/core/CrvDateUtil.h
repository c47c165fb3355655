// Calendar arithmetic on the framework's date-time value (days since 1899-12-30, the time
// of day as the fraction; before that day the fraction counts forward from the start of
// the day, as -1.25 is 1899-12-29 06:00). Used by the engine's type and date-format units.
#pragma once

#include <string_view>

#include "framework/rtl/SysUtils.h"

namespace crv::dateutil {

using fw::TDateTime;

// Days between 0001-01-01 and 1899-12-30 counted so that 0001-01-01 is day 1.
inline constexpr int kDateDelta = 693594;
inline constexpr int kMSecsPerDay = 86400000;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Years 1 to 9999; EConvertError "Invalid argument to date encode" otherwise.
TDateTime EncodeDate(int year, int month, int day);
// Hours 0-23, minutes and seconds 0-59, milliseconds 0-999; EConvertError "Invalid
// argument to time encode" otherwise.
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// A date and a time of day combined into one value (the time counts forward also for
// dates before 1899-12-30).
TDateTime CombineDateTime(TDateTime date, TDateTime time);

struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  int DayNumber = 0;  // calendar day, 0001-01-01 being 1
};
// Splits a value into its calendar date and time of day, the time rounded to the nearest
// millisecond; a time that rounds up to 24:00 moves to 00:00 of the next day. EConvertError
// "Invalid date-time value" outside the years 1 to 9999.
TDateTimeParts DecodeDateTime(TDateTime value);

// Decimal integer text (leading blanks, optional sign, digits); EConvertError
// "'%s' is not a valid integer value" otherwise.
int StrToInt(std::u16string_view text);

// English month and day names (index 1-12, and 1 Sunday to 7 Saturday).
extern const char16_t* const LongMonthNames[13];
extern const char16_t* const ShortMonthNames[13];
extern const char16_t* const LongDayNames[8];
extern const char16_t* const ShortDayNames[8];

}  // namespace crv::dateutil
