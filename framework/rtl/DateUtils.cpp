/*
 * Converts between TDateTime, calendar fields, millisecond counts and text. A TDateTime is a
 * double whose whole part counts days from 1899-12-30 and whose fraction is the time of day by its
 * size alone, so before day 0 the time is subtracted: -1.25 is 06:00 on 1899-12-29. Decoding goes
 * through Split, which rounds to the millisecond once, so that date, time and weekday of one value
 * agree. Arithmetic runs over a plain count of milliseconds, where that sign rule does not get in
 * the way. DateTimeFormatter writes text from a pattern; Scanner reads it back by the same
 * settings.
 */
#include "framework/rtl/DateUtils.h"

#include <algorithm>
#include <cmath>

#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

constexpr Word kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr Int64 kDateDelta = 693594;

// The calendar day number and the millisecond of that day, rounded to the millisecond.
struct DayAndMs {
  Int64 day;
  Int64 ms;
};

DayAndMs Split(TDateTime dt) {
  // NaN and values far beyond the calendar would make the integer conversions undefined;
  // they decode as the nearest representable day instead.
  if (!std::isfinite(dt)) dt = 0;
  dt = std::clamp(dt, -1e9, 1e9);
  double whole;
  // modf gives both parts the sign of dt, and fabs turns the fraction into a time of day: -1.25
  // becomes day -1 and 21600000 ms, which is 06:00.
  const double frac = std::modf(dt, &whole);
  DayAndMs r{static_cast<Int64>(whole), std::llround(std::fabs(frac) * static_cast<double>(MSecsPerDay))};
  if (r.ms >= MSecsPerDay) {
    // Within half a millisecond of the next midnight: that midnight, of the next day.
    r.ms -= MSecsPerDay;
    // Counting up is right before day 0 too: a value just short of -2 is the very end of day -1,
    // and the midnight after it is day 0.
    ++r.day;
  }
  return r;
}

// The inverse of Split: the time is added from day 0 on and subtracted before it, so day -1 with
// 06:00 gives -1.25.
TDateTime Join(Int64 day, Int64 ms) {
  const double t = static_cast<double>(ms) / static_cast<double>(MSecsPerDay);
  return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

// Peels off 400-year, 100-year, 4-year and single-year blocks from a day number counted from
// 0001-01-01. Days before that date give zero for all three fields, which callers have to expect.
void DecodeDay(Int64 day, Word& year, Word& month, Word& dayOfMonth) {
  Int64 t = day + kDateDelta;
  if (t <= 0) {
    year = month = dayOfMonth = 0;
    return;
  }
  --t;
  constexpr Int64 d1 = 365, d4 = d1 * 4 + 1, d100 = d4 * 25 - 1, d400 = d100 * 4 + 1;
  Int64 y = 1 + (t / d400) * 400;
  t %= d400;
  Int64 i = t / d100, d = t % d100;
  // The last day of a 400-year block would open a fifth century. For 2000-12-31 the rest is
  // 146096, so i = 4 and d = 0; stepping back gives i = 3 and d = 36524.
  if (i == 4) {
    --i;
    d += d100;
  }
  y += i * 100;
  y += (d / d4) * 4;
  d %= d4;
  i = d / d1;
  d %= d1;
  // The same correction for the last day of a leap year: 2000-12-31 arrives with d = 1460, which
  // gives i = 4 and d = 0, and becomes i = 3 and d = 365, the 366th day.
  if (i == 4) {
    --i;
    d += d1;
  }
  y += i;
  const Word* table = kMonthDays[IsLeapYear(static_cast<Word>(y)) ? 1 : 0];
  // d is now the zero-based day of the year. Whole months are taken off it until the rest fits;
  // the bound of 11 keeps m inside the table.
  int m = 0;
  while (m < 11 && d >= table[m]) d -= table[m++];
  year = static_cast<Word>(y);
  month = static_cast<Word>(m + 1);
  dayOfMonth = static_cast<Word>(d + 1);
}

UnicodeString Quoted(std::u16string_view s) { return u"'" + UnicodeString(s) + u"'"; }

Word CurrentYear() {
  Word y, m, d;
  DecodeDate(Now(), y, m, d);
  return y;
}

// ---- FormatDateTime ------------------------------------------------------------------

class DateTimeFormatter {
 public:
  // Decodes everything up front. A value within half a millisecond of midnight shows the next day
  // and its weekday together, since DayOfWeek rounds through Split as well.
  DateTimeFormatter(TDateTime dt, const TFormatSettings& fs) : fs_(fs) {
    const DayAndMs p = Split(dt);
    DecodeDay(p.day, year_, month_, day_);
    dow_ = DayOfWeek(dt);
    hour_ = static_cast<Word>(p.ms / 3600000);
    min_ = static_cast<Word>(p.ms / 60000 % 60);
    sec_ = static_cast<Word>(p.ms / 1000 % 60);
    msec_ = static_cast<Word>(p.ms % 1000);
  }

  UnicodeString Run(std::u16string_view format) {
    Append(format.empty() ? std::u16string_view(u"c") : format, 0);
    return out_.Take();
  }

 private:
  // The text being built: on the stack while it is short, so that a formatted date costs
  // one allocation of its exact size (a folder scan formats one for every file).
  class Output {
   public:
    Output& operator+=(char16_t c) { return *this += std::u16string_view(&c, 1); }
    Output& operator+=(std::u16string_view s) {
      // An empty long_ means the text still fits the stack buffer. The first piece that would pass
      // 64 characters moves the text over, and later pieces go to long_ even if they are short.
      if (long_.empty() && length_ + s.size() <= kShort) {
        std::copy(s.begin(), s.end(), short_ + length_);
        length_ += s.size();
      } else {
        if (long_.empty()) long_.assign(short_, length_);
        long_ += s;
      }
      return *this;
    }
    void append(size_t count, char16_t c) {
      for (size_t i = 0; i < count; ++i) *this += c;
    }
    UnicodeString Take() { return long_.empty() ? UnicodeString(short_, length_) : std::move(long_); }

   private:
    static constexpr size_t kShort = 64;
    char16_t short_[kShort];
    size_t length_ = 0;
    UnicodeString long_;
  };

  // Collects the digits from the lowest up and writes them in reverse. The digits argument is a
  // minimum: 7 with 2 gives 07, while 2024 with 2 would stay 2024, so callers cut the year down
  // themselves.
  void Number(unsigned v, int digits) {
    char16_t text[10];
    int n = 0;
    do {
      text[n++] = static_cast<char16_t>(u'0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 10);
    for (int i = n; i < digits; ++i) out_ += u'0';
    while (n > 0) out_ += text[--n];
  }

  static bool StartsWithI(std::u16string_view s, size_t i, std::u16string_view what) {
    // The subtraction is unsigned, so i must not lie beyond the end of s.
    return s.size() - i >= what.size() && SameText(s.substr(i, what.size()), what);
  }

  // Whether an hour at position i is shown on the 12-hour clock: an am/pm marker follows
  // before the next hour.
  static bool Uses12HourClock(std::u16string_view f, size_t i) {
    bool inQuotes = false;
    for (; i < f.size(); ++i) {
      char16_t c = f[i];
      if (c == u'\'' || c == u'"') {
        inQuotes = !inQuotes;
      } else if (!inQuotes && (c == u'a' || c == u'A')) {
        // The first a outside quotes decides, whether or not it starts a marker.
        return StartsWithI(f, i, u"am/pm") || StartsWithI(f, i, u"a/p") || StartsWithI(f, i, u"ampm");
      } else if (!inQuotes && (c == u'h' || c == u'H')) {
        return false;
      }
    }
    return false;
  }

  // Handles one pattern letter with its repeats per round. The nested calls for the formats from
  // the settings pass level + 1, so a ShortDateFormat that contains c or ddddd cannot recurse
  // without end: the inner call writes nothing.
  void Append(std::u16string_view f, int level) {
    if (level >= 2) return;  // patterns inside ShortDateFormat and the like, one level deep
    char16_t lastToken = 0;
    size_t i = 0;
    while (i < f.size()) {
      const char16_t starter = f[i++];
      char16_t token = UpCase(starter);
      if (token >= u'A' && token <= u'Z') {
        // An m that follows an hour means minutes: in hh:mm the colon is no letter and leaves
        // lastToken at H. In dd.mm the last letter is D, so the m stays a month.
        if (token == u'M' && lastToken == u'H') token = u'N';
        lastToken = token;
      }
      // Consumes the repeats of the letter and moves i past them. Only the same case counts, so Mm
      // is read as two tokens.
      auto count = [&]() {
        int n = 1;
        while (i < f.size() && f[i] == starter) {
          ++n;
          ++i;
        }
        return n;
      };
      switch (token) {
        case u'Y': {
          int n = count();
          if (n <= 2) Number(year_ % 100, 2);
          else Number(year_, 4);
          break;
        }
        case u'M': {
          int n = count();
          // A date before year 1 decodes to month 0, which has no entry in the name tables; the
          // longer forms then write nothing.
          if (n <= 2) Number(month_, n);
          else if (month_ >= 1) out_ += n == 3 ? fs_.ShortMonthNames[month_ - 1] : fs_.LongMonthNames[month_ - 1];
          break;
        }
        case u'D': {
          int n = count();
          if (n <= 2) Number(day_, n);
          else if (n == 3) out_ += fs_.ShortDayNames[dow_ - 1];
          else if (n == 4) out_ += fs_.LongDayNames[dow_ - 1];
          else if (n == 5) Append(fs_.ShortDateFormat, level + 1);
          else Append(fs_.LongDateFormat, level + 1);
          break;
        }
        case u'H': {
          // count has to run before Uses12HourClock, which searches from i and would otherwise
          // stop at the next h of the same run.
          int n = std::min(count(), 2);
          unsigned h = hour_;
          if (Uses12HourClock(f, i)) {
            // On the 12-hour clock hour 0 shows as 12, hour 12 stays and 13 becomes 1.
            if (h == 0) h = 12;
            else if (h > 12) h -= 12;
          }
          Number(h, n);
          break;
        }
        case u'N':
          Number(min_, std::min(count(), 2));
          break;
        case u'S':
          Number(sec_, std::min(count(), 2));
          break;
        case u'Z':
          Number(msec_, count() <= 1 ? 1 : 3);
          break;
        case u'T':
          Append(count() == 1 ? fs_.ShortTimeFormat : fs_.LongTimeFormat, level + 1);
          break;
        case u'C':
          count();
          Append(fs_.ShortDateFormat, level + 1);
          // At exactly midnight the time is left out, so a pure date prints without 00:00:00.
          if (hour_ != 0 || min_ != 0 || sec_ != 0 || msec_ != 0) {
            out_ += u' ';
            Append(fs_.LongTimeFormat, level + 1);
          }
          break;
        case u'A': {
          const size_t at = i - 1;
          if (StartsWithI(f, at, u"am/pm")) {
            // The text is cut from the pattern itself and so keeps its case: AM/PM at 15:00 writes
            // PM from offset 3, am/pm writes pm. The ampm form below takes its words from the
            // settings instead.
            out_ += f.substr(hour_ >= 12 ? at + 3 : at, 2);
            i = at + 5;
          } else if (StartsWithI(f, at, u"a/p")) {
            out_ += f.substr(hour_ >= 12 ? at + 2 : at, 1);
            i = at + 3;
          } else if (StartsWithI(f, at, u"ampm")) {
            out_ += hour_ < 12 ? fs_.TimeAMString : fs_.TimePMString;
            i = at + 4;
          } else {
            out_ += starter;
          }
          break;
        }
        case u'/':
          if (fs_.DateSeparator != 0) out_ += fs_.DateSeparator;
          break;
        case u':':
          if (fs_.TimeSeparator != 0) out_ += fs_.TimeSeparator;
          break;
        case u'\'':
        case u'"': {
          size_t end = f.find(starter, i);
          // Text without a closing quote runs to the end of the pattern.
          if (end == std::u16string_view::npos) end = f.size();
          out_ += f.substr(i, end - i);
          i = end < f.size() ? end + 1 : end;
          break;
        }
        default:
          out_ += starter;
      }
    }
  }

  const TFormatSettings& fs_;
  Output out_;
  Word year_, month_, day_, dow_, hour_, min_, sec_, msec_;
};

// ---- Reading dates and times ---------------------------------------------------------

class Scanner {
 public:
  Scanner(std::u16string_view s, const TFormatSettings& fs) : s_(s), fs_(fs) {}

  bool AtEnd() {
    Blanks();
    return pos_ >= s_.size();
  }

  bool Date(TDateTime& value) {
    enum Order { MDY, DMY, YMD } order = MDY;
    // The first year, month or day letter in ShortDateFormat fixes the order of the numbers;
    // without one it is month, day, year.
    for (char16_t c : fs_.ShortDateFormat) {
      char16_t u = UpCase(c);
      if (u == u'Y' || u == u'E') { order = YMD; break; }
      if (u == u'M') { order = MDY; break; }
      if (u == u'D') { order = DMY; break; }
    }
    unsigned n1, n2, n3 = 0;
    int len1, len2, len3 = 0;
    if (!Number(n1, len1) || !Char(fs_.DateSeparator) || !Number(n2, len2)) return false;
    bool three = false;
    if (Char(fs_.DateSeparator)) {
      if (!Number(n3, len3)) return false;
      three = true;
    }
    unsigned y, m, d;
    int yLen;
    if (!three) {
      // With two numbers the year is the current one, and a year-first order is read as month,
      // then day. Setting yLen to 4 keeps the century rule below away from it.
      y = CurrentYear();
      yLen = 4;
      if (order == DMY) { d = n1; m = n2; }
      else { m = n1; d = n2; }
    } else if (order == MDY) {
      m = n1; d = n2; y = n3; yLen = len3;
    } else if (order == DMY) {
      d = n1; m = n2; y = n3; yLen = len3;
    } else {
      y = n1; yLen = len1; m = n2; d = n3;
    }
    // The number of digits typed decides, not the value, so 0080 stays the year 80.
    if (yLen <= 2) {
      // A two-digit year lies within 50 years of the current one.
      const int current = CurrentYear();
      int year = current / 100 * 100 + static_cast<int>(y);
      // With 2025 as the current year, 80 first becomes 2080, which is more than 50 years ahead,
      // and ends as 1980; 30 stays 2030.
      if (year < current - 50) year += 100;
      else if (year > current + 50) year -= 100;
      y = static_cast<unsigned>(year);
    }
    // Checked before the casts to Word, which would wrap a large number into a valid one: 65537
    // would become 1. Zeros and days past the end of the month are left to TryEncodeDate.
    if (y > 9999 || m > 12 || d > 31) return false;
    return TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), value);
  }

  // Only the hour is required, so 8 alone reads as 08:00. An am/pm marker may stand before or
  // after the digits.
  bool Time(TDateTime& value) {
    int baseHour = AmPm();
    unsigned h, n = 0, s = 0, z = 0;
    int len;
    if (!Number(h, len)) return false;
    if (Char(fs_.TimeSeparator)) {
      if (!Number(n, len)) return false;
      if (Char(fs_.TimeSeparator)) {
        if (!Number(s, len)) return false;
        // The digits after the decimal separator are a number of milliseconds, so a single 5 there
        // means 5 ms.
        if (Char(fs_.DecimalSeparator) && !Number(z, len)) return false;
      }
    }
    if (baseHour < 0) baseHour = AmPm();
    if (baseHour >= 0) {
      // With a marker the hour must be 1 to 12, and 12 counts as 0 before the offset is added: 12
      // AM gives 0, 12 PM gives 12 and 3 PM gives 15.
      if (h == 0 || h > 12) return false;
      if (h == 12) h = 0;
      h += static_cast<unsigned>(baseHour);
    }
    if (h > 23 || n > 59 || s > 59 || z > 999) return false;
    return TryEncodeTime(static_cast<Word>(h), static_cast<Word>(n), static_cast<Word>(s), static_cast<Word>(z), value);
  }

 private:
  void Blanks() {
    while (pos_ < s_.size() && s_[pos_] == u' ') ++pos_;
  }

  bool Number(unsigned& v, int& len) {
    Blanks();
    size_t start = pos_;
    v = 0;
    // Nine digits at most keep v from overflowing; a tenth stays unread.
    while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9' && pos_ - start < 9) {
      v = v * 10 + (s_[pos_] - u'0');
      ++pos_;
    }
    len = static_cast<int>(pos_ - start);
    return len > 0;
  }

  bool Char(char16_t c) {
    Blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Keyword(std::u16string_view w) {
    Blanks();
    // An empty marker in the settings must not match, or it would be found at every position and
    // turn each time into AM or PM.
    if (w.empty() || s_.size() - pos_ < w.size() || !SameText(s_.substr(pos_, w.size()), w)) return false;
    pos_ += w.size();
    return true;
  }

  // 0 for AM, 12 for PM, -1 for neither.
  int AmPm() {
    if (Keyword(fs_.TimeAMString) || Keyword(u"AM")) return 0;
    if (Keyword(fs_.TimePMString) || Keyword(u"PM")) return 12;
    return -1;
  }

  std::u16string_view s_;
  const TFormatSettings& fs_;
  size_t pos_ = 0;
};

}  // namespace

bool IsLeapYear(Word year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

Word DaysInAMonth(Word year, Word month) {
  // A month outside 1 to 12 gives 0, which is also what DaysInMonth returns for a date before year
  // 1, as that decodes to month 0.
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

Word DaysInMonth(TDateTime dateTime) {
  Word y, m, d;
  DecodeDate(dateTime, y, m, d);
  return DaysInAMonth(y, m);
}

bool TryEncodeDate(Word year, Word month, Word day, TDateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
  const Word* table = kMonthDays[IsLeapYear(year) ? 1 : 0];
  Int64 dayOfYear = day;
  for (int i = 0; i < month - 1; ++i) dayOfYear += table[i];
  const Int64 y = year - 1;
  // Days of the full years before, with their leap days, plus the day of the year. For 1899-12-30,
  // y is 1898: 692770 + 474 - 18 + 4 + 364 = 693594, and less kDateDelta that is day 0.
  date = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDateDelta);
  return true;
}

TDateTime EncodeDate(Word year, Word month, Word day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError(u"Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(Word hour, Word min, Word sec, Word msec, TDateTime& time) {
  if (hour > 23 || min > 59 || sec > 59 || msec > 999) return false;
  // Summing whole milliseconds and dividing once rounds only once; 18:00 is 64800000 ms and gives
  // 0.75.
  time = static_cast<double>(hour * 3600000LL + min * 60000LL + sec * 1000LL + msec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(Word hour, Word min, Word sec, Word msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, min, sec, msec, r)) throw EConvertError(u"Invalid argument to time encode");
  return r;
}

bool TryEncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec, TDateTime& value) {
  TDateTime d, t;
  if (!TryEncodeDate(year, month, day, d) || !TryEncodeTime(hour, min, sec, msec, t)) return false;
  // Written only after both parts are valid, so a failure leaves value as it was. Before day 0 the
  // time is subtracted: 1899-12-29 06:00 is -1.25.
  value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(Word year, Word month, Word day, Word hour, Word min, Word sec, Word msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, min, sec, msec);
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime dateTime, Word& year, Word& month, Word& day) {
  DecodeDay(Split(dateTime).day, year, month, day);
}

void DecodeTime(TDateTime dateTime, Word& hour, Word& min, Word& sec, Word& msec) {
  const Int64 ms = Split(dateTime).ms;
  hour = static_cast<Word>(ms / 3600000);
  min = static_cast<Word>(ms / 60000 % 60);
  sec = static_cast<Word>(ms / 1000 % 60);
  msec = static_cast<Word>(ms % 1000);
}

void DecodeDateTime(TDateTime dateTime, Word& year, Word& month, Word& day, Word& hour, Word& min, Word& sec,
                    Word& msec) {
  DecodeDate(dateTime, year, month, day);
  DecodeTime(dateTime, hour, min, sec, msec);
}

Word DayOfWeek(TDateTime dateTime) {
  // Day 0 (1899-12-30) was a Saturday.
  const Int64 day = Split(dateTime).day;
  // Gives 1 for Sunday to 7 for Saturday: day 0 yields 6 + 1 = 7. The second modulo lifts the
  // negative remainders of earlier days, so day -8 yields 6, a Friday like day -1.
  return static_cast<Word>(((day + 6) % 7 + 7) % 7 + 1);
}

TDateTime DateOf(TDateTime dateTime) { return static_cast<double>(Split(dateTime).day); }

TDateTime TimeOf(TDateTime dateTime) { return Join(0, Split(dateTime).ms); }

// A count that rises steadily through day 0, unlike the double itself: -1.25 becomes -86400000 +
// 21600000 = -64800000.
Int64 DateTimeToMilliseconds(TDateTime dateTime) {
  const DayAndMs p = Split(dateTime);
  return p.day * MSecsPerDay + p.ms;
}

TDateTime MillisecondsToDateTime(Int64 milliseconds) {
  Int64 day = milliseconds / MSecsPerDay;
  Int64 ms = milliseconds % MSecsPerDay;
  // Division rounds toward zero, so a negative rest borrows a day: -64800000 gives day 0 and a
  // negative rest, then day -1 and 21600000 ms, which Join turns into -1.25.
  if (ms < 0) {
    ms += MSecsPerDay;
    --day;
  }
  return Join(day, ms);
}

TDateTime IncDay(TDateTime dateTime, Int64 days) { return IncMilliSecond(dateTime, days * MSecsPerDay); }
TDateTime IncHour(TDateTime dateTime, Int64 hours) { return IncMilliSecond(dateTime, hours * 3600000); }
TDateTime IncMinute(TDateTime dateTime, Int64 minutes) { return IncMilliSecond(dateTime, minutes * 60000); }
TDateTime IncSecond(TDateTime dateTime, Int64 seconds) { return IncMilliSecond(dateTime, seconds * 1000); }

TDateTime IncMilliSecond(TDateTime dateTime, Int64 milliseconds) {
  return MillisecondsToDateTime(DateTimeToMilliseconds(dateTime) + milliseconds);
}

Int64 MilliSecondsBetween(TDateTime now, TDateTime then) {
  const Int64 d = DateTimeToMilliseconds(now) - DateTimeToMilliseconds(then);
  return d < 0 ? -d : d;
}

TDateTime Now() {
  const os::SystemTime st = os::GetLocalTime();
  return EncodeDateTime(st.Year, st.Month, st.Day, st.Hour, st.Minute, st.Second, st.Milliseconds);
}

// Date and Time each read the clock anew, so a pair of calls around midnight can give parts of
// different days; code that needs both should split one Now.
TDateTime Date() { return DateOf(Now()); }

TDateTime Time() { return TimeOf(Now()); }

UnicodeString FormatDateTime(std::u16string_view format, TDateTime dateTime, const TFormatSettings& fs) {
  return DateTimeFormatter(dateTime, fs).Run(format);
}

UnicodeString DateTimeToStr(TDateTime dateTime, const TFormatSettings& fs) {
  return FormatDateTime(u"c", dateTime, fs);
}

UnicodeString DateToStr(TDateTime dateTime, const TFormatSettings& fs) {
  return FormatDateTime(u"ddddd", dateTime, fs);
}

UnicodeString TimeToStr(TDateTime dateTime, const TFormatSettings& fs) {
  return FormatDateTime(u"tt", dateTime, fs);
}

bool TryStrToDate(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime d;
  // AtEnd refuses text left over after the date, and value is written only on success.
  if (!sc.Date(d) || !sc.AtEnd()) return false;
  value = d;
  return true;
}

bool TryStrToTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime t;
  if (!sc.Time(t) || !sc.AtEnd()) return false;
  value = t;
  return true;
}

bool TryStrToDateTime(std::u16string_view s, TDateTime& value, const TFormatSettings& fs) {
  Scanner sc(s, fs);
  TDateTime d, t = 0;
  // The time is optional, and t stays 0 without one. If the text does not read as a date with or
  // without a time, the whole of it is tried again as a time alone, which gives a value on day 0.
  if (sc.Date(d) && (sc.AtEnd() || (sc.Time(t) && sc.AtEnd()))) {
    value = d >= 0 ? d + t : d - t;
    return true;
  }
  return TryStrToTime(s, value, fs);
}

TDateTime StrToDate(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToDate(s, v, fs)) throw EConvertError(Quoted(s) + u" is not a valid date");
  return v;
}

TDateTime StrToTime(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime v;
  if (!TryStrToTime(s, v, fs)) throw EConvertError(Quoted(s) + u" is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::u16string_view s, const TFormatSettings& fs) {
  TDateTime v;
  // The exception quotes the input as given, so the message shows the text that could not be read.
  if (!TryStrToDateTime(s, v, fs)) throw EConvertError(Quoted(s) + u" is not a valid date and time");
  return v;
}

}  // namespace fw
