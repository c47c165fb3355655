/*
 * Checks the order in which the item searches visit a list and what they accept as a match.
 * Watched notes each index that a search reads through Get, so a test can compare the whole
 * visiting sequence and not just the result. The prefix test needs only the returned index and
 * uses a plain string list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/StringLists.h"
#include "utility/WexvisItemsSearchs.h"

using wexvis::TWexvisItemsSearchs;

namespace {

// Strings that record which indexes a search looked at.
using fw::UnicodeString;

class Watched : public fw::TStringList {
 public:
  UnicodeString Get(int index) const override {
    visited.push_back(index);
    return fw::TStringList::Get(index);
  }
  // Mutable because Get is const. Get only appends, so a test clears the record before each search
  // it measures.
  mutable std::vector<int> visited;
};

}  // namespace

TEST(ItemsSearchs, ScanOrderWrapsAroundFromAfterTheStart) {
  Watched list;
  for (const char16_t* s : {u"a", u"b", u"c", u"d", u"e"}) list.Add(s);
  struct Case {
    int start;
    // With five items a start of 2 gives 3, 4, 0, 1, 2, while -1, the last index 4 and the
    // out-of-range 7 each give a plain pass from 0.
    std::vector<int> order;
  } cases[] = {{2, {3, 4, 0, 1, 2}}, {-1, {0, 1, 2, 3, 4}}, {7, {0, 1, 2, 3, 4}}, {4, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    list.visited.clear();
    EXPECT_EQ(TWexvisItemsSearchs::FindExact(list, u"none", c.start, false), -1);
    EXPECT_EQ(list.visited, c.order) << c.start;
  }
  list.visited.clear();
  EXPECT_EQ(TWexvisItemsSearchs::FindExact(list, u"B", 3, false), 1);
  EXPECT_EQ(list.visited, (std::vector<int>{4, 0, 1}));
  EXPECT_EQ(TWexvisItemsSearchs::FindExact(list, u"B", 3, true), -1);
  EXPECT_EQ(TWexvisItemsSearchs::FindExact(list, u"c", 2, true), 2);  // the start itself comes last

  Watched empty;
  EXPECT_EQ(TWexvisItemsSearchs::FindExact(empty, u"a", -1, false), -1);
  EXPECT_TRUE(empty.visited.empty());
}

TEST(ItemsSearchs, PrefixMatchesTheBeginningOnly) {
  fw::TStringList list;
  for (const char16_t* s : {u"Program Files", u"Windows", u"PROGRAMDATA", u"Users"}) list.Add(s);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"prog", -1, false), 0);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"prog", 0, false), 2);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"prog", -1, true), -1);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"PROG", -1, true), 2);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"files", -1, false), -1);  // not at the start
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"", -1, false), -1);
  EXPECT_EQ(TWexvisItemsSearchs::FindByPrefix(list, u"Windows and more", -1, false), -1);
}
