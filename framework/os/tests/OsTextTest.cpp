// Error texts, clocks, code pages, comparison and case mapping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "framework/os/Os.h"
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

TEST(OsClocks, UtcLocalAndTicks) {
  const SystemTime utc = GetUtcTime();
  EXPECT_GE(utc.Year, 2024);
  EXPECT_TRUE(utc.Month >= 1 && utc.Month <= 12);
  EXPECT_LE(utc.DayOfWeek, 6);
  EXPECT_LT(utc.Milliseconds, 1000);
  const SystemTime local = GetLocalTime();
  int minutesApart = (local.Hour * 60 + local.Minute) - (utc.Hour * 60 + utc.Minute);
  minutesApart = ((minutesApart + 720) % 1440 + 1440) % 1440 - 720;  // across midnight
  EXPECT_NEAR(minutesApart, -GetTimeZoneBias(), 1);

  const std::uint64_t now = 133000000000000000ULL + 1234567;  // some day in 2022, with sub-second ticks
  const std::uint64_t l = FileTimeToLocalFileTime(now);
  EXPECT_EQ(LocalFileTimeToFileTime(l), now);
  EXPECT_EQ((l - now) % 10000000ULL, 0u);  // whole seconds apart

  const std::uint64_t t0 = GetTickCount64();
  const std::uint64_t t1 = GetTickCount64();
  EXPECT_LE(t0, t1);
  EXPECT_LE(static_cast<std::uint32_t>(GetTickCount() - static_cast<std::uint32_t>(t1)), 1000u);
}

#ifndef _WIN32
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
}

TEST(OsLocale, CaseMapping) {
  EXPECT_EQ(UpperCase(u"abc \u00E9\u00FF xyz 1"), u"ABC \u00C9\u0178 XYZ 1");
  EXPECT_EQ(LowerCase(u"ABC \u00C9 XYZ 1"), u"abc \u00E9 xyz 1");
  EXPECT_EQ(UpperCase(u"\u03B1\u0436"), u"\u0391\u0416");
  EXPECT_EQ(UpperCase(u"\U0001F600"), u"\U0001F600");
}

#ifdef _WIN32
// Collation of the user's locale: letters before case, accents after the base letter.
TEST(OsLocale, UserLocaleCollation) {
  EXPECT_LT(CompareText(u"a", u"B", false), 0);
  EXPECT_LT(CompareText(u"\u00E9", u"f", false), 0);
  EXPECT_LT(CompareText(u"e", u"\u00E9", false), 0);
  EXPECT_EQ(CompareText(u"Stra\u00DFe", u"STRASSE", true), 0);
}
#endif
