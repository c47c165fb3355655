// Error texts, clocks, code pages, comparison and case mapping.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "framework/vcl/Win.h"
#endif

#include <cstdlib>
#include <ctime>
#include <string>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

using namespace fw;
using namespace fw::os;

TEST(OsErrors, LastErrorAndMessages) {
  SetLastOsError(kErrorLockViolation);
  EXPECT_EQ(GetLastOsError(), kErrorLockViolation);
  SetLastOsError(0);
  EXPECT_EQ(GetLastOsError(), 0u);
  for (Cardinal code : {kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorSharingViolation,
                        kErrorLockViolation, kErrorDiskFull, kErrorNotLocked, kErrorAlreadyExists}) {
    const UnicodeString text = SysErrorMessage(code);
    SCOPED_TRACE(code);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), u'\n');
    EXPECT_NE(text.back(), u' ');
  }
#ifndef _WIN32
  EXPECT_EQ(SysErrorMessage(2), u"The system cannot find the file specified.");
  EXPECT_EQ(SysErrorMessage(3), u"The system cannot find the path specified.");
  EXPECT_EQ(SysErrorMessage(32), u"The process cannot access the file because it is being used by another process.");
#endif
  // Numbers with the customer bit have no system text anywhere.
  EXPECT_EQ(SysErrorMessage(0x20001234), u"System error 536875572");
}

// A file time and its local time: whole seconds apart (ahead of UTC east of it, behind
// west of it), and back again exactly.
namespace {
void ExpectLocalFileTimeRoundTrips() {
  const std::uint64_t now = 133000000000000000ULL + 1234567;  // some day in 2022, with sub-second ticks
  const std::uint64_t l = FileTimeToLocalFileTime(now);
  EXPECT_EQ(LocalFileTimeToFileTime(l), now);
  const std::int64_t apart = static_cast<std::int64_t>(l - now);  // negative west of UTC
  EXPECT_EQ(apart % 10000000LL, 0);
  EXPECT_LE(apart < 0 ? -apart : apart, 14LL * 36000000000LL);  // no zone is more than 14 hours off
}
}  // namespace

TEST(OsClocks, UtcLocalAndTicks) {
  const SystemTime utc = GetUtcTime();
  EXPECT_GE(utc.Year, 2024);
  EXPECT_TRUE(utc.Month >= 1 && utc.Month <= 12);
  EXPECT_LE(utc.DayOfWeek, 6);
  EXPECT_LT(utc.Milliseconds, 1000);
  // A second reading of the clock: a minute may have begun since the first (hence the one
  // minute of slack), and the bias is today's (a change of the clocks between the two
  // readings, once a year for a moment, would show here).
  const SystemTime local = GetLocalTime();
  int minutesApart = (local.Hour * 60 + local.Minute) - (utc.Hour * 60 + utc.Minute);
  minutesApart = ((minutesApart + 720) % 1440 + 1440) % 1440 - 720;  // across midnight
  EXPECT_NEAR(minutesApart, -GetTimeZoneBias(), 1);

  ExpectLocalFileTimeRoundTrips();

  const std::uint64_t t0 = os::GetTickCount64();
  const std::uint64_t t1 = os::GetTickCount64();
  EXPECT_LE(t0, t1);
  EXPECT_LE(static_cast<std::uint32_t>(os::GetTickCount() - static_cast<std::uint32_t>(t1)), 1000u);
}

#ifndef _WIN32
// The same in zones east and west of UTC, on whole and half hours: whatever the zone the
// tests run in, a sign lost between the two times shows.
TEST(OsClocks, LocalFileTimeEastAndWestOfUtc) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Zone { const char* tz; long long offsetSeconds; };  // offset on that day (summer)
  const Zone zones[] = {{"UTC0", 0},
                        {"EST5EDT,M3.2.0,M11.1.0", -4 * 3600},
                        {"NST3:30NDT,M3.2.0,M11.1.0", -(2 * 3600 + 1800)},
                        {"HST10", -10 * 3600},
                        {"CET-1CEST,M3.5.0,M10.5.0/3", 2 * 3600},
                        {"IST-5:30", 5 * 3600 + 1800}};
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    setenv("TZ", zone.tz, 1);
    tzset();
    ExpectLocalFileTimeRoundTrips();
    const std::uint64_t june = 133000000000000000ULL + 1234567;  // 2022-06-18 04:26:40 UTC
    EXPECT_EQ(static_cast<std::int64_t>(FileTimeToLocalFileTime(june) - june), zone.offsetSeconds * 10000000LL);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// The rules of the date itself, not of today: summer and winter time in one zone.
TEST(OsClocks, LocalFileTimeFollowsTheRulesOfThatDate) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const std::uint64_t hour = 36000000000ULL;
  const std::uint64_t winter = 132552000000000000ULL;  // 2021-01-15 in FILETIME
  const std::uint64_t summer = 132709248000000000ULL;  // 2021-07-17
  EXPECT_EQ(FileTimeToLocalFileTime(winter), winter + hour);
  EXPECT_EQ(FileTimeToLocalFileTime(summer), summer + 2 * hour);
  EXPECT_EQ(LocalFileTimeToFileTime(winter + hour), winter);
  EXPECT_EQ(LocalFileTimeToFileTime(summer + 2 * hour), summer);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}
#endif

TEST(OsCodePages, Windows1252RoundTripOfAllBytes) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const UnicodeString wide = AnsiToWide(all, 1252);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(WideToAnsi(wide, 1252), all);
  struct Case { unsigned char byte; char16_t ch; };
  const Case cases[] = {{0x41, u'A'}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D},
                        {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019}, {0x9D, 0x009D}, {0x9F, 0x0178},
                        {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (const Case& c : cases) EXPECT_EQ(wide[c.byte], c.ch) << static_cast<int>(c.byte);
  EXPECT_EQ(WideToAnsi(u"\u4E2D \U0001F600", 1252), "? ??");
  EXPECT_EQ(AnsiToWide("", 1252), u"");
}

TEST(OsCodePages, Utf8AndTheSystemCodePage) {
  const UnicodeString text = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
  EXPECT_EQ(AnsiToWide(WideToAnsi(text, 65001), 65001), text);
  EXPECT_EQ(WideToAnsi(u"\u00E9", 65001), "\xC3\xA9");
  EXPECT_NE(GetAnsiCodePage(), 0u);
  EXPECT_EQ(AnsiToWide("plain ASCII"), u"plain ASCII");
  EXPECT_EQ(WideToAnsi(u"plain ASCII"), "plain ASCII");
  EXPECT_NE(GetUserDefaultLocale(), 0u);
}

TEST(OsLocale, CompareBasics) {
  EXPECT_EQ(CompareText(u"abc", u"abc", false), 0);
  EXPECT_LT(CompareText(u"abc", u"abd", false), 0);
  EXPECT_GT(CompareText(u"abd", u"abc", false), 0);
  EXPECT_LT(CompareText(u"ab", u"abc", false), 0);
  EXPECT_LT(CompareText(u"", u"a", false), 0);
  EXPECT_NE(CompareText(u"ABC", u"abc", false), 0);
  EXPECT_EQ(CompareText(u"ABC", u"abc", true), 0);
  EXPECT_EQ(CompareText(u"\u00C9T\u00C9", u"\u00E9t\u00E9", true), 0);
  EXPECT_LT(CompareText(u"ABC", u"abd", true), 0);
  // Texts that first differ inside a surrogate pair compare by their characters: U+1F600
  // sorts after a lone high surrogate followed by U+E000, though its second unit is lower.
  const char16_t lone[] = {u'x', 0xD83D, 0xE000, 0};
  EXPECT_GT(CompareText(u"x\U0001F600", lone, false), 0);
  EXPECT_LT(CompareText(lone, u"x\U0001F600", true), 0);
  EXPECT_LT(CompareText(u"x\U0001F600", u"x\U0001F601", false), 0);
}

TEST(OsLocale, CompareWithPlatformArguments) {
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, u"abc", u"abc"), 2);
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, u"abc", u"abd"), 1);
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, u"abd", u"abc"), 3);
  EXPECT_NE(CompareStringLocale(0x0400, 0x1000, u"ABC", u"abc"), 2);
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000 | 0x0001, u"ABC\u00C4", u"abc\u00E4"), 2);
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, std::u16string_view(), u""), 2);
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, std::u16string_view(), u"a"), 1);
}

TEST(OsLocale, CaseMapping) {
  EXPECT_EQ(os::UpperCase(u"abc \u00E9\u00FF xyz 1"), u"ABC \u00C9\u0178 XYZ 1");
  EXPECT_EQ(os::LowerCase(u"ABC \u00C9 XYZ 1"), u"abc \u00E9 xyz 1");
  EXPECT_EQ(os::UpperCase(u"\u03B1\u0436"), u"\u0391\u0416");
  EXPECT_EQ(os::UpperCase(u"\U0001F600"), u"\U0001F600");
}

#ifdef _WIN32
// Collation of the user's locale: letters before case, accents after the base letter.
TEST(OsLocale, UserLocaleCollation) {
  EXPECT_LT(CompareText(u"a", u"B", false), 0);
  EXPECT_LT(CompareText(u"\u00E9", u"f", false), 0);
  EXPECT_LT(CompareText(u"e", u"\u00E9", false), 0);
  EXPECT_EQ(CompareText(u"Stra\u00DFe", u"STRASSE", true), 0);
  // The string sort (0x1000) weighs a hyphen as a character before the letters.
  EXPECT_EQ(CompareStringLocale(0x0400, 0x1000, u"a-c", u"ab"), 1);
  EXPECT_EQ(CompareStringLocale(0x0400, 0, u"a-c", u"ab"), 3);
}
#endif

#ifdef _WIN32
// The user's settings make FormatDateTime and FloatToStrF write what the system's own
// date, time, number and currency formatting writes, whatever the machine's locale is.
TEST(OsLocale, FormatSettingsOfTheUser) {
  const TFormatSettings fs = TFormatSettings::Create();
  auto system = [](auto&& call) {
    wchar_t buffer[256];
    const int n = call(buffer, 256);
    return n > 1 ? UnicodeString(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n - 1)) : UnicodeString();
  };
  struct When { Word y, mo, d, h, mi, s; };
  for (const When w : {When{2024, 1, 5, 0, 7, 9}, When{1999, 12, 31, 23, 59, 58}, When{2011, 7, 17, 12, 0, 0}}) {
    SYSTEMTIME st = {};
    st.wYear = w.y;
    st.wMonth = w.mo;
    st.wDay = w.d;
    st.wHour = w.h;
    st.wMinute = w.mi;
    st.wSecond = w.s;
    st.wDayOfWeek = static_cast<WORD>(DayOfWeek(EncodeDate(w.y, w.mo, w.d)) - 1);
    const TDateTime value = EncodeDateTime(w.y, w.mo, w.d, w.h, w.mi, w.s, 0);
    SCOPED_TRACE(ToUtf8(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", value)));
    EXPECT_EQ(FormatDateTime(u"ddddd", value, fs), system([&](wchar_t* b, int n) {
                return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, b, n);
              }));
    EXPECT_EQ(FormatDateTime(u"dddddd", value, fs), system([&](wchar_t* b, int n) {
                return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, &st, nullptr, b, n);
              }));
    EXPECT_EQ(FormatDateTime(u"tt", value, fs), system([&](wchar_t* b, int n) {
                return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, b, n);
              }));
  }
  // Amounts below a thousand: the system groups digits in ways the settings do not hold.
  EXPECT_EQ(FloatToStrF(-42.5, TFloatFormat::ffCurrency, 18, fs.CurrencyDecimals, fs),
            system([](wchar_t* b, int n) { return GetCurrencyFormatW(LOCALE_USER_DEFAULT, 0, L"-42.5", nullptr, b, n); }));
  EXPECT_EQ(FloatToStrF(42.0, TFloatFormat::ffCurrency, 18, fs.CurrencyDecimals, fs),
            system([](wchar_t* b, int n) { return GetCurrencyFormatW(LOCALE_USER_DEFAULT, 0, L"42", nullptr, b, n); }));
  EXPECT_EQ(FloatToStrF(0.25, TFloatFormat::ffFixed, 18, 2, fs),
            system([](wchar_t* b, int n) { return GetNumberFormatW(LOCALE_USER_DEFAULT, 0, L"0.25", nullptr, b, n); }));
}
#else
// Linux keeps the invariant settings: the documented fallback.
TEST(OsLocale, FormatSettingsOfTheUser) {
  const TFormatSettings fs = TFormatSettings::Create();
  const TFormatSettings inv = TFormatSettings::Invariant();
  EXPECT_EQ(fs.DecimalSeparator, inv.DecimalSeparator);
  EXPECT_EQ(fs.ShortDateFormat, inv.ShortDateFormat);
  EXPECT_EQ(fs.LongTimeFormat, inv.LongTimeFormat);
  EXPECT_EQ(fs.CurrencyString, inv.CurrencyString);
}
#endif
