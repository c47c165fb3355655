/*
 * Walks a charset table once, checking the spelling and order of its records and collecting the
 * names in a map, then looks up well-known names in that map to check their code pages.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "utility/WexkitCharsets.h"

using namespace wexkit;

// A table of its own: the unit's table is released by the library's shut-down, which
// another test runs.
TEST(WexkitCharsets, TableNamesEachSetOnceWithItsCodePage) {
  TWexkitCharsetTable table;
  ASSERT_EQ(table.Count(), 288);
  std::map<fw::UnicodeString, int> codePages;
  std::set<int> distinct;
  for (int i = 0; i < table.Count(); ++i) {
    const TWexkitCharsetRecord& r = table.Items(i);
    ASSERT_FALSE(r.Name.empty()) << i;
    // Names are printable ASCII without capitals, the spelling used by the lookups below.
    for (char16_t ch : r.Name) EXPECT_FALSE(ch < 0x20 || ch > 0x7E || (ch >= u'A' && ch <= u'Z')) << i;
    // emplace refuses a name that is already present, which exposes a duplicate.
    EXPECT_TRUE(codePages.emplace(r.Name, r.CodePage).second) << "listed twice: record " << i;
    if (i > 0) {
      // Neighbours may be equal, because names share code pages (iso-8859-1 and latin1 both have
      // 28591), but the numbers must not fall.
      EXPECT_LE(table.Items(i - 1).CodePage, r.CodePage) << i;
    }
    distinct.insert(r.CodePage);
  }
  EXPECT_EQ(distinct.size(), 138u);
  const std::pair<const char16_t*, int> known[] = {
      {u"iso-8859-6", 28596},   {u"windows-1256", 1256},  {u"asmo-708", 708},    {u"iso-8859-1", 28591},
      {u"latin1", 28591},       {u"us-ascii", 20127},     {u"utf-8", 65001},     {u"utf-16", 1200},
      {u"unicodefffe", 1201},   {u"shift_jis", 932},      {u"euc-jp", 51932},    {u"gb2312", 936},
      {u"big5", 950},           {u"ks_c_5601-1987", 949}, {u"koi8-r", 20866},    {u"koi8-u", 21866},
      {u"iso-2022-jp", 50220},  {u"csiso2022jp", 50221},  {u"ibm037", 37},       {u"gb18030", 54936},
      {u"iso-8859-8-i", 38598}, {u"x-mac-ce", 10029},     {u"windows-874", 874}, {u"ibm00858", 858},
  };
  for (const auto& [name, codePage] : known) {
    const auto it = codePages.find(name);
    ASSERT_NE(it, codePages.end());
    EXPECT_EQ(it->second, codePage);
  }
}
