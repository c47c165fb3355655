#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dbengine/core/CrvConst.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

using namespace crv;

TEST(CrvWideStrings, CaseConversion) {
  EXPECT_EQ(UpperCaseWide(u""), u"");
  EXPECT_EQ(LowerCaseWide(u""), u"");
  EXPECT_EQ(UpperCaseWide(u"aBc x\u00e4\u00f6\u00fc\u00e9"), u"ABC X\u00c4\u00d6\u00dc\u00c9");
  EXPECT_EQ(LowerCaseWide(u"AbC X\u00c4\u00d6\u00dc\u00c9"), u"abc x\u00e4\u00f6\u00fc\u00e9");
  // A string with an embedded zero is converted over its whole length.
  const UnicodeString withZero(u"a\0b", 3);
  EXPECT_EQ(UpperCaseWide(withZero), UnicodeString(u"A\0B", 3));
}

// Texts with nothing to map come back as they are, without the platform's case table; any
// other text still goes through it whole. The first and last letter of each case and the
// characters beside them show where a kind ends; in some texts a letter beyond ASCII is the
// only one to map.
TEST(CrvWideStrings, CaseConversionOfTextsWithAndWithoutLettersToMap) {
  const std::vector<UnicodeString> texts = {
      u"ID",        u"ORDERS_2024", u"@[`{\x7f",  u"Aa",       u"IDa",   u"IDz",       u"aID",
      u"IDZ",       u"zID",         u"A",          u"Z",        u"a",     u"z",         u"ID\u00e4",
      u"\u00c4ID", u"ID\u00c4",   u"ID\u0130",  u"id\u0131", u"K 1.5", UnicodeString(u"I\0D", 3),
  };
  for (const UnicodeString& text : texts) {
    EXPECT_EQ(UpperCaseWide(text), fw::os::UpperCase(text)) << fw::ToUtf8(text);
    EXPECT_EQ(LowerCaseWide(text), fw::os::LowerCase(text)) << fw::ToUtf8(text);
  }
}

TEST(CrvWideStrings, CompareStringResults) {
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"abc", -1), CSTR_EQUAL);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"abd", -1), CSTR_LESS_THAN);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"abd", 3, u"abc", 3), CSTR_GREATER_THAN);
  // Explicit lengths take only that many characters.
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"abX", 2, u"abY", 2), CSTR_EQUAL);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"ABC", -1, u"abc", -1) == CSTR_EQUAL, false);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, u"ABC\u00c4", -1, u"abc\u00e4",
                              -1),
            CSTR_EQUAL);
}

#ifdef _WIN32
TEST(CrvWideStrings, CompareStringUsesTheLocaleCollation) {
  // By code point "B" (0x42) sorts before "a" (0x61); the locale puts a before B.
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"a", 1, u"B", 1), CSTR_LESS_THAN);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"\u00e4", 1, u"b", 1), CSTR_LESS_THAN);
  // The flags reach the platform: under the string sort a hyphen is a character that
  // sorts before the letters; the word sort (no flag) passes over it.
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"a-c", 3, u"ab", 2), CSTR_LESS_THAN);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT, u"co-op", 5, u"coop", 4), CSTR_LESS_THAN);
  EXPECT_EQ(WideCompareString(LOCALE_USER_DEFAULT, 0, u"a-c", 3, u"ab", 2), CSTR_GREATER_THAN);
}
#endif

TEST(CrvConst, PageTypeNames) {
  const char16_t* expected[PageTypeCount] = {
      u"Unknown Page",          u"Empty Page",       u"EAM Page",        u"PFS Page",
      u"FileSystemDirectory Page", u"ActiveSessionList Page", u"TableList Page", u"TableLocks Page",
      u"TableMetaData Page",    u"TableMostUpdated Page", u"TableRecord Page", u"TableBlob Page",
      u"TableIndex Page"};
  for (int i = 0; i < PageTypeCount; ++i) EXPECT_EQ(UnicodeString(PageTypeNames[i]), expected[i]) << i;
}

TEST(CrvConst, ReservedWordNumbers) {
  struct Case { const char16_t* word; int number; };
  const Case cases[] = {
      {u"ABSOLUTE", 0},   {u"select", 179},     {u"Select", 179},       {u"SELECT", 179},
      {u"CHAR", 26},      {u"CHARACTER", 27},   {u"CHAR_LENGTH", 28},  {u"CHARACTER_LENGTH", 29},
      {u"END-EXEC", 74},  {u"top", 202},        {u"ZONE", 229},         {u"PASSWORD", 230},
      {u"rndup", 291},    {u"MEMORY", 128},     {u"MINUS", 130},        {u"HALFEVEN", 283},
      {u"selects", -1},   {u"", -1},            {u"SELEC", -1},         {u"ZONES", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindReservedWord(c.word), c.number) << fw::ToUtf8(c.word);

  std::set<std::u16string> unique;
  for (const auto* word : SQLReservedWords) {
    const std::u16string w(word);
    EXPECT_EQ(UpperCaseWide(w), w);
    unique.insert(w);
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(SQLReservedWordCount));
}

