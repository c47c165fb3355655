// The user's date and time formats, read from the user's default locale.
#include "app/Unit_IWGlobal.h"
#include "app/WinSystem.h"
#include "framework/vcl/Win.h"

namespace altrovo {

namespace {

// Returns the fallback both when the call fails (0, also for a text over 128 units) and when the
// locale's text is empty (1, the terminator alone), so with a non-empty fallback the result has a
// first character.
UnicodeString LocaleText(LCTYPE type, const char16_t* fallback) {
  wchar_t buffer[128];
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
  if (n <= 1) return fallback;
  // The count includes the terminating NUL: "AM" gives 3, and 2 units are kept.
  return UnicodeString(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(n - 1));
}

}  // namespace

fw::TFormatSettings LocaleFormatSettings() {
  fw::TFormatSettings fs;
  const UnicodeString dateSeparator = LocaleText(LOCALE_SDATE, u"/");
  const UnicodeString timeSeparator = LocaleText(LOCALE_STIME, u":");
  // Only the first unit of a longer separator is kept: ". " becomes '.'.
  fs.DateSeparator = dateSeparator[0];
  fs.TimeSeparator = timeSeparator[0];
  fs.ShortDateFormat = TranslateLocaleDateFormat(LocaleText(LOCALE_SSHORTDATE, u"yyyy/mm/dd"));
  fs.LongDateFormat = TranslateLocaleDateFormat(LocaleText(LOCALE_SLONGDATE, u"dddd, d mmmm yyyy"));
  fs.LongTimeFormat = TranslateLocaleTimeFormat(LocaleText(LOCALE_STIMEFORMAT, u"hh:nn:ss"));
  fs.ShortTimeFormat = TranslateLocaleTimeFormat(LocaleText(LOCALE_SSHORTTIME, u"hh:nn"));
  fs.TimeAMString = LocaleText(LOCALE_S1159, u"AM");
  fs.TimePMString = LocaleText(LOCALE_S2359, u"PM");
  // A month the locale gives no text for keeps the name fs already holds, passed in as its own
  // fallback.
  for (int i = 0; i < 12; ++i) {
    fs.ShortMonthNames[i] = LocaleText(LOCALE_SABBREVMONTHNAME1 + i, fs.ShortMonthNames[i].c_str());
    fs.LongMonthNames[i] = LocaleText(LOCALE_SMONTHNAME1 + i, fs.LongMonthNames[i].c_str());
  }
  // The locale counts days from Monday, the formats from Sunday.
  for (int i = 0; i < 7; ++i) {
    // Sunday, i = 0, gives 6, the locale's seventh day; Monday, i = 1, gives 0.
    const int locale = (i + 6) % 7;
    fs.ShortDayNames[i] = LocaleText(LOCALE_SABBREVDAYNAME1 + locale, fs.ShortDayNames[i].c_str());
    fs.LongDayNames[i] = LocaleText(LOCALE_SDAYNAME1 + locale, fs.LongDayNames[i].c_str());
  }
  return fs;
}

}  // namespace altrovo
