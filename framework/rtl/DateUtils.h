// Date-time values (TDateTime: days since 1899-12-30, the fraction the time of day; for
// days before 1899-12-30 the value is negative and the fraction still counts forward from
// that day's midnight, so -1.25 is 1899-12-29 06:00): encoding, decoding, arithmetic,
// text. Decoding rounds to the nearest millisecond first, and a rounding up to midnight
// carries into the date, so date and time parts always agree.
#pragma once

#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

inline constexpr Int64 MSecsPerDay = 86400000;
inline constexpr int MinsPerDay = 24 * 60;

bool IsLeapYear(Word year);
// Days of a month (28..31); 0 for a month outside 1..12.
Word DaysInAMonth(Word year, Word month);
// Days of the month that dateTime lies in.
Word DaysInMonth(TDateTime dateTime);

// Year 1..9999, month 1..12, day 1..days of that month. EncodeDate raises EConvertError
// "Invalid argument to date encode" for anything else.
bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date);
TDateTime EncodeDate(Word year, Word month, Word day);
// Hour 0..23, minute and second 0..59, millisecond 0..999. EncodeTime raises
// EConvertError "Invalid argument to time encode" for anything else.
bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time);
TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec);
bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec, TDateTime& value);
TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec);

// Dates before 0001-01-01 decode to 0/0/0.
void DecodeDate(TDateTime dateTime, Word& year, Word& month, Word& day);
void DecodeTime(TDateTime dateTime, Word& hour, Word& min, Word& sec, Word& msec);
void DecodeDateTime(TDateTime dateTime, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec);
// 1 = Sunday .. 7 = Saturday.
Word DayOfWeek(TDateTime dateTime);
// The date part (midnight) and the time part (on 1899-12-30), after rounding to the
// millisecond.
TDateTime DateOf(TDateTime dateTime);
TDateTime TimeOf(TDateTime dateTime);

// The value as milliseconds on a continuous time line (0 = 1899-12-30 00:00), rounded to
// the millisecond, and back. The arithmetic below works on it, so that it is also right
// for negative date-time values.
Int64 DateTimeToMilliseconds(TDateTime dateTime);
TDateTime MillisecondsToDateTime(Int64 milliseconds);

TDateTime IncDay(TDateTime dateTime, Int64 days = 1);
TDateTime IncHour(TDateTime dateTime, Int64 hours = 1);
TDateTime IncMinute(TDateTime dateTime, Int64 minutes = 1);
TDateTime IncSecond(TDateTime dateTime, Int64 seconds = 1);
TDateTime IncMilliSecond(TDateTime dateTime, Int64 milliseconds = 1);
// Whole milliseconds between the two values, never negative.
Int64 MilliSecondsBetween(TDateTime now, TDateTime then);

// The local date and time, read from the OS clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Formats with the platform's pattern letters:
//   d dd ddd dddd ddddd (ShortDateFormat) dddddd (LongDateFormat); m mm mmm mmmm (month,
//   or minutes right after an h); yy yyyy; h hh (12-hour clock when an am/pm follows);
//   n nn; s ss; z zzz; t (ShortTimeFormat) tt (LongTimeFormat); c (ShortDateFormat, and
//   LongTimeFormat when the time is not midnight); am/pm a/p ampm; "/" DateSeparator;
//   ":" TimeSeparator; text in single or double quotes as it is. An empty format is "c".
UnicodeString FormatDateTime(std::u16string_view format, TDateTime dateTime,
                             const TFormatSettings& fs = TFormatSettings::Invariant());
// "c", "ddddd" and "tt".
UnicodeString DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs = TFormatSettings::Invariant());
UnicodeString DateToStr(TDateTime dateTime, const TFormatSettings& fs = TFormatSettings::Invariant());
UnicodeString TimeToStr(TDateTime dateTime, const TFormatSettings& fs = TFormatSettings::Invariant());

// Reads dates as numbers separated by DateSeparator in the order of ShortDateFormat
// (a missing year is the current one; a two-digit year lies within 50 years before or
// after the current year), times as hours[:minutes[:seconds[<decimal>milliseconds]]] with
// optional AM/PM before or after. EConvertError "'<s>' is not a valid date" / "... time" /
// "... date and time" otherwise.
bool TryStrToDate(std::u16string_view s, TDateTime& value, const TFormatSettings& fs = TFormatSettings::Invariant());
bool TryStrToTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs = TFormatSettings::Invariant());
bool TryStrToDateTime(std::u16string_view s, TDateTime& value,
                      const TFormatSettings& fs = TFormatSettings::Invariant());
TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs = TFormatSettings::Invariant());
TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs = TFormatSettings::Invariant());
TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs = TFormatSettings::Invariant());

}  // namespace fw
