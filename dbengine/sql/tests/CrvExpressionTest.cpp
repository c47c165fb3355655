/*
 * Checks the expression class from parsing to evaluation, index planning and the handing of
 * conditions to relational operators. Most tests parse a condition against a TFieldCursor, change
 * the fields of its one record and evaluate the same tree again. The planning tests extract scan
 * conditions for an index, extend them, and take the covered nodes out of the tree or put them
 * back, so their steps depend on the order of the conditions extracted. The operator test parses
 * without a cursor, lets TLinksAO answer for the fields and compares the remaining trees as text
 * written by Shape.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/tests/CrvExprTestCursor.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using crv::testing::ExpectCrvError;
using crv::testing::TFieldCursor;

namespace {

// One parsed tree is evaluated on several states of the record, then conditions giving NULL, a
// missing tree and refused texts are tried.
TEST(CrvExpression, FiltersEvaluateOnTheCursorsRecord) {
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}};
  TCrvExpression filter;
  // With both options on, 'Sm*' is a prefix compared without case, so "smith" and "Smart" match
  // and "jones" does not. The field names are found whatever their case: Name is the cursor's
  // NAME.
  filter.ParseFilter(&cursor, u"Name = 'Sm*' AND Num > 1", true, true);
  cursor.SetInt(0, 5);
  cursor.SetStr(1, "smith");
  EXPECT_TRUE(filter.GetBooleanValue()) << "prefix, case ignored";
  cursor.SetStr(1, "jones");
  EXPECT_FALSE(filter.GetBooleanValue());
  cursor.SetStr(1, "Smart");
  // "Smart" fits the prefix, so the NULL in NUM is all that can make the condition False here.
  cursor.SetNull(0);
  EXPECT_FALSE(filter.GetBooleanValue()) << "NULL > 1 with a number never matches";

  // A NULL result of the whole condition reads as False, or stays NULL when asked.
  TCrvExpression unknown;
  // NUM is still NULL from above: IN gives NULL, and NOT keeps it NULL instead of turning it into
  // True. GetValue(true) shows that NULL, while GetBooleanValue reads it as False.
  unknown.ParseFilter(&cursor, u"NOT (Num IN (1, 2))", false, false);
  EXPECT_TRUE(unknown.GetValue(true)->IsNull());
  EXPECT_FALSE(unknown.GetBooleanValue());
  TCrvExpression nullValue;
  // NULL + 1 is NULL, which IS UNKNOWN turns into a real True.
  nullValue.ParseFilter(&cursor, u"Num + 1 IS UNKNOWN", false, false);
  EXPECT_TRUE(nullValue.GetBooleanValue());

  // No tree counts as an empty condition, yet evaluating it raises an error rather than giving
  // True, so a caller has to ask IsEmptyCondition first.
  TCrvExpression empty;
  EXPECT_TRUE(empty.IsEmptyCondition());
  ExpectCrvError([&] { empty.GetBooleanValue(); }, 30110, u"Value is Null - Native error: 30110");
  ExpectCrvError([&] { empty.ParseFilter(&cursor, u"   ", false, false); }, 30119,
                 u"Blank SQL command - Native error: 30119");
  ExpectCrvError([&] { empty.ParseFilter(&cursor, u", Num", false, false); }, 30066,
                 u"Boolean expression expected, but ',' found at line 1, column 1 - Native error: 30066");
  // Given a cursor, ParseFilter looks the fields up itself, so an unknown name fails at parsing
  // and not at the first evaluation. The tests that pass a null cursor parse names that are looked
  // up later.
  ExpectCrvError([&] { empty.ParseFilter(&cursor, u"Nope = 1", false, false); }, 30115,
                 u"Field 'Nope' not found - Native error: 30115");
}

// The order of the extracted conditions follows the order of the operands in the flattened tree,
// so the positions checked below depend on both.
TEST(CrvExpression, AndTreesAreFlatAndFeedIndexConditions) {
  TFieldCursor cursor{{"A", adtInteger}, {"B", adtInteger}};
  TCrvExpression e;
  e.ParseFilter(&cursor, u"(A = 1 AND B = 2) AND A < 9", false, false);
  // The bracketed AND is dissolved into the outer one: three operands side by side, not an AND of
  // two with another inside.
  ASSERT_EQ(e.Root->ChildCount(), 3);

  TCrvIndexDefs indexes;
  // The index starts with A, so only the comparisons on A open a scan condition; B = 2 offers none
  // of its own and can only lengthen one that is an equality on A.
  TCrvIndexDef* ab = indexes.Add();
  ab->ObjectID = 7;
  ab->SetColumnCount(2);
  ab->GetColumn(0)->FieldName = u"A";
  ab->GetColumn(1)->FieldName = u"B";
  TCrvScanSearchConditionArray conditions;
  e.ExtractScanConditions(indexes, conditions, -1);
  // Flattening moved the inner AND's operands behind A < 9, whose range ends above the
  // NULL keys on the other side (a comparison with a number never matches NULL).
  ASSERT_EQ(conditions.Count(), 3);
  EXPECT_EQ(conditions.Items(0)->ScanKind, skLess);
  EXPECT_EQ(conditions.Items(1)->ScanKind, skGreater);
  // Both ends of the range name the same node, A < 9. The scan has to use both before that
  // comparison may leave the tree.
  ASSERT_EQ(conditions.Items(1)->CoveredNodes.size(), 1u);
  EXPECT_EQ(conditions.Items(1)->CoveredNodes[0], conditions.Items(0)->CoveredNodes[0]);
  TCrvScanSearchCondition& equal = *conditions.Items(2);
  EXPECT_EQ(equal.ScanKind, skEqual);
  // The equality on A grows by the next index column through B = 2, so the key goes from one field
  // to two. The second call finds no column left and returns False.
  EXPECT_TRUE(e.ExtendScanCondition(equal, *ab));
  EXPECT_EQ(equal.KeyFieldCount, 2);
  EXPECT_FALSE(e.ExtendScanCondition(equal, *ab)) << "every column covered";
  EXPECT_FALSE(e.ExtendScanCondition(*conditions.Items(0), *ab)) << "a range is not extended";

  TCrvExpression other;
  other.ParseFilter(&cursor, u"B = 3 AND A = 4", false, false);
  // The operands move over into the flat AND, 3 + 2 = 5, and the other expression is left without
  // a tree.
  e.AddExpression(other);
  EXPECT_EQ(e.Root->ChildCount(), 5);
  EXPECT_EQ(other.Root, nullptr);
}

// BETWEEN over an indexed column offers the range of its bounds, as the >= AND <= form
// does (ends swapped on a descending column); it leaves the tree only for a scan between
// both ends, one end alone just narrows the rows. Bounds that could not become keys
// unchanged, NOT BETWEEN and operands that are not a column and two constants leave the
// rows to the scan.
TEST(CrvExpression, BetweenOffersTheRangeOfItsBounds) {
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}, {"F", adtFloat}};
  auto index = [](TCrvIndexDefs& list, const char16_t* field, bool descending, bool caseInsensitive) {
    TCrvIndexDef* d = list.Add();
    // The count after adding serves as the ID, so the three indexes get 1, 2 and 3.
    d->ObjectID = list.GetCount();
    d->SetColumnCount(1);
    d->GetColumn(0)->FieldName = field;
    d->GetColumn(0)->Descending = descending;
    d->GetColumn(0)->CaseInsensitive = caseInsensitive;
  };
  // Kinds is compared position by position, so it lists the ends in the order the extraction gives
  // them: the lower bound's first for a BETWEEN.
  struct TCase {
    const char16_t* Where;
    bool Descending;
    bool CaseInsensitive;
    std::vector<TCrvScanKind> Kinds;  // empty: no index condition
  };
  // Bounds that cannot become keys unchanged: twelve letters for a field of 10, 2.5 for an
  // integer, 10000000000 beyond 32 bits, and 9007199254740993, which is 2^53 + 1 and has no exact
  // double. BETWEEN 7 AND 3 still offers its range, though no value lies in it.
  const std::vector<TCase> cases = {
      {u"NUM BETWEEN 3 AND 7", false, false, {skGreaterOrEqual, skLessOrEqual}},
      {u"NUM BETWEEN 3 AND 7", true, false, {skLessOrEqual, skGreaterOrEqual}},
      {u"NUM BETWEEN 7 AND 3", false, false, {skGreaterOrEqual, skLessOrEqual}},
      {u"F BETWEEN 1 AND 2.5", false, false, {skGreaterOrEqual, skLessOrEqual}},
      {u"NAME BETWEEN 'a' AND 'k'", false, true, {skGreaterOrEqual, skLessOrEqual}},
      // BETWEEN compares text without regard to case: a case-sensitive index orders otherwise.
      {u"NAME BETWEEN 'a' AND 'k'", false, false, {}},
      {u"NAME BETWEEN 'a' AND 'kkkkkkkkkkkk'", false, true, {}},
      {u"NUM BETWEEN 2.5 AND 7", false, false, {}},
      {u"NUM BETWEEN 0 AND 10000000000", false, false, {}},
      {u"F BETWEEN 0 AND 9007199254740993", false, false, {}},
      {u"NUM BETWEEN NULL AND 7", false, false, {}},
      {u"NUM NOT BETWEEN 3 AND 7", false, false, {}},
      {u"NUM + 1 BETWEEN 3 AND 7", false, false, {}},
      {u"NUM BETWEEN NUM AND 7", false, false, {}},
      // An upper bound that never matches NULL is a range as well: its other end is the first
      // key above the NULL keys (the last key before them on a descending column). A constant
      // on the left asks what the mirrored comparison asks.
      {u"NUM < 7", false, false, {skLess, skGreater}},
      {u"7 > NUM", false, false, {skLess, skGreater}},
      {u"7 >= NUM", false, false, {skLessOrEqual, skGreater}},
      {u"NUM <= 7", true, false, {skGreaterOrEqual, skLess}},
      {u"7 < NUM", false, false, {skGreater}},
      {u"7 <= NUM", true, false, {skLessOrEqual}},
      // A text constant orders NULL below every value, which the bound alone takes in.
      {u"NAME < 'k'", false, false, {skLess}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Where) + (c.Descending ? " descending" : "") + (c.CaseInsensitive ? " no case" : ""));
    TCrvExpression e;
    e.ParseFilter(&cursor, c.Where, false, false);
    TCrvIndexDefs indexes;
    // Every field has its index in each case, with the same options, so the outcome depends on the
    // condition and not on a missing index.
    index(indexes, u"NUM", c.Descending, c.CaseInsensitive);
    index(indexes, u"NAME", c.Descending, c.CaseInsensitive);
    index(indexes, u"F", c.Descending, c.CaseInsensitive);
    TCrvScanSearchConditionArray conditions;
    e.ExtractScanConditions(indexes, conditions, -1);
    // Has to stop the test on a mismatch, because the loop below indexes Kinds by the position of
    // the condition.
    ASSERT_EQ(conditions.Count(), static_cast<Int32>(c.Kinds.size()));
    for (Int32 i = 0; i < conditions.Count(); ++i) {
      const TCrvScanSearchCondition& condition = *conditions.Items(i);
      EXPECT_EQ(condition.ScanKind, c.Kinds[static_cast<std::size_t>(i)]);
      EXPECT_EQ(condition.KeyFieldCount, 1);
      ASSERT_EQ(condition.CoveredNodes.size(), 1u);
      // The condition is a single comparison, so the node covered is the root itself and taking it
      // out leaves no tree.
      EXPECT_EQ(condition.CoveredNodes[0], e.Root.get());
      EXPECT_FALSE(e.ExtendScanCondition(*conditions.Items(i), *indexes.GetItem(0)));
    }
    // The removal checks need two ends; cases offering none or one, such as 7 < NUM, end here.
    if (conditions.Count() != 2) continue;
    // The set holds positions in the condition array, and the last argument adds one more position
    // or, as -1, none. Position 0 alone and position 1 alone must leave the BETWEEN in place; both
    // together remove it.
    std::bitset<256> first;
    first.set(0);
    e.RemoveScanConditionNodes(conditions, first, -1);
    EXPECT_NE(e.Root, nullptr) << "one end alone";
    e.RemoveScanConditionNodes(conditions, {}, 1);
    EXPECT_NE(e.Root, nullptr) << "the other end alone";
    e.RemoveScanConditionNodes(conditions, first, 1);
    EXPECT_EQ(e.Root, nullptr) << "between both ends";
  }
}

// ParseText must use up the whole text and reports failure by its result, while ParseFilter raises
// errors and stops at the end of the condition.
TEST(CrvExpression, TextsAndSingleComparisons) {
  TCrvExpression e;
  EXPECT_TRUE(e.ParseText(u"1 + 2"));
  EXPECT_FALSE(TCrvExpression().ParseText(u"1 2"));
  EXPECT_FALSE(TCrvExpression().ParseText(u"'abc"));
  EXPECT_FALSE(TCrvExpression().ParseText(u""));
  EXPECT_FALSE(TCrvExpression().ParseText(u"1 + 2 x")) << "a token left after the value";
  EXPECT_FALSE(TCrvExpression().ParseText(u"1; 2")) << "two statements";
  EXPECT_FALSE(TCrvExpression().ParseText(u"SQRT(")) << "a parse error gives false";

  TFieldCursor cursor{{"NAME", adtString, 10}};
  TCrvVariant value(bdtString);
  value.SetAsAnsiString("abc");
  TCrvExpression search;
  // Builds NAME = 'abc' from its parts without any SQL text. The comparison regards case, so the
  // record "ABC" does not match.
  search.PrepareFieldComparison(&cursor, u"NAME", value, eoEqual);
  EXPECT_TRUE(search.IsFieldReference() == false);
  cursor.SetStr(0, "abc");
  EXPECT_TRUE(search.GetBooleanValue());
  cursor.SetStr(0, "ABC");
  EXPECT_FALSE(search.GetBooleanValue());

  // A filter ends with its condition: what follows is not read.
  TCrvExpression trailing;
  trailing.ParseFilter(&cursor, u"Name = 'abc' xyz", false, false);
  cursor.SetStr(0, "abc");
  EXPECT_TRUE(trailing.GetBooleanValue());
  // A logical field is a condition by itself. The new cursor's field is NULL, which reads as False
  // until the value is set.
  TFieldCursor flags{{"ACTIVE", adtLogical}};
  TCrvExpression active;
  active.ParseFilter(&flags, u"Active", false, false);
  EXPECT_FALSE(active.GetBooleanValue()) << "NULL";
  TCrvVariant yes;
  yes.SetAsBoolean(true);
  flags.SetFieldValue(yes, 0, nullptr, true);
  EXPECT_TRUE(active.GetBooleanValue());

  TCrvExpression field;
  // The qualifier does not hinder the lookup in the cursor, and GetFieldName returns both parts as
  // written: "t" and "Name", not the cursor's NAME.
  field.ParseFilter(&cursor, u"t.Name", false, false);
  UnicodeString table, name;
  field.GetFieldName(table, name);
  EXPECT_EQ(table, u"t");
  EXPECT_EQ(name, u"Name");
  // The root of this expression is a comparison, which has no field name to give, so the call
  // raises an error instead of leaving the strings empty.
  ExpectCrvError([&] { search.GetFieldName(table, name); }, 30198, u"Node is not a field - Native error: 30198");
}

// The expression answers for its tree, and for no tree at all.
TEST(CrvExpression, TheTreesOperationsAreAskedOfTheExpression) {
  TCrvExpression none;
  EXPECT_EQ(none.GetDataType(), adtUnknown);
  EXPECT_EQ(none.GetDataSize(), 0);
  EXPECT_EQ(none.GetPrecision(), 0);
  EXPECT_FALSE(none.IsAggregated());
  EXPECT_FALSE(none.IsCountAll());
  EXPECT_TRUE(none.UsesOnlyFields(u"A")) << "no field but the listed ones";
  EXPECT_EQ(none.GetRowValue(0), nullptr);
  // These calls have nothing to compare afterwards; the test holds when they return without an
  // error although there is no tree.
  none.ResetAggregate();
  none.AccumulateAggregate();
  none.SetAggregateCount(3);
  none.EvaluateRow();
  none.ResolveAliases(nullptr, 0);

  TFieldCursor cursor{{"A", adtInteger}, {"NAME", adtString, 10}};
  TCrvExpression count;
  ASSERT_TRUE(count.ParseText(u"COUNT(*)"));
  EXPECT_TRUE(count.IsAggregated());
  EXPECT_TRUE(count.IsCountAll());
  EXPECT_EQ(count.GetDataType(), adtInteger);
  // Sets the count directly, with no record accumulated, and GetValue then returns it as the
  // result.
  count.SetAggregateCount(7);
  EXPECT_EQ(count.GetValue(true)->GetAsInteger(), 7);
  TCrvExpression sum;
  sum.ParseFilter(&cursor, u"SUM(A) > 4", false, false);
  EXPECT_TRUE(sum.IsAggregated());
  EXPECT_FALSE(sum.IsCountAll());
  EXPECT_TRUE(sum.UsesOnlyFields(u"NAME")) << "an aggregate may read fields that are not grouped";
  // The reset comes before the first record so that the sum starts from nothing; each pass then
  // adds the record as it stands: 2 + 3 = 5, which is above 4.
  sum.ResetAggregate();
  for (Int32 v : {2, 3}) {
    cursor.SetInt(0, v);
    sum.AccumulateAggregate();
  }
  EXPECT_TRUE(sum.GetBooleanValue());
  TCrvExpression name;
  name.ParseFilter(&cursor, u"Name || 'x'", false, false);
  EXPECT_EQ(name.GetDataType(), adtString);
  // The size of a concatenation is the sum of its operands: 10 for NAME and 1 for 'x'.
  EXPECT_EQ(name.GetDataSize(), 11);
  EXPECT_FALSE(name.UsesOnlyFields(u"A"));
}

// A value or a subquery asked for where the statement has ended.
TEST(CrvExpression, ValuesAndSubqueriesNeedATokenToStartAt) {
  // The only token is read away, so the lexer stands behind the end of the statement when the
  // three parse methods are called.
  TCrvLexer lexer(u"a", false, nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TToken token;
  lexer.GetNextToken(token);
  ASSERT_FALSE(lexer.AtToken());
  // The three methods share the message but each has its own error number. With no token to take a
  // position from, line and column are given as 0.
  ExpectCrvError([&] { TCrvExpression().ParseValue(lexer); }, 30136,
                 u"Unexpected end of SQL command found at line 0, column 0 - Native error: 30136");
  ExpectCrvError([&] { TCrvExpression().ParseSubqueryExpression(lexer); }, 30497,
                 u"Unexpected end of SQL command found at line 0, column 0 - Native error: 30497");
  ExpectCrvError([&] { TCrvExpression().ParseCondition(lexer); }, 30118,
                 u"Unexpected end of SQL command found at line 0, column 0 - Native error: 30118");
}

// The same expression is prepared again and again; each call replaces the comparisons of the one
// before.
TEST(CrvExpression, LocateComparesEveryNamedFieldWithItsKey) {
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}, {"D", adtDate}};
  cursor.SetInt(0, 5);
  cursor.SetStr(1, "Smith");
  TCrvVariant day;
  day.SetAsDate(45000.0);
  cursor.SetFieldValue(day, 2, nullptr, true);

  // Keys belong to the field names by position: 5 to NUM and "sm" to NAME.
  std::vector<TCrvVariant> keys(2);
  keys[0].SetAsInteger(5);
  keys[1].SetAsAnsiString("sm");
  TCrvExpression locate;
  // Blanks around the names and their case do not matter. The first flag allows a partial key and
  // the second ignores case, so "sm" finds "Smith" here but not in the next call, where only the
  // second is on.
  locate.PrepareLocate(&cursor, u" num ;name", true, true, keys);
  EXPECT_TRUE(locate.GetBooleanValue()) << "partial key, case ignored";
  locate.PrepareLocate(&cursor, u"NUM;NAME", false, true, keys);
  EXPECT_FALSE(locate.GetBooleanValue()) << "a whole key must match";
  keys[1].SetAsAnsiString("SMITH");
  locate.PrepareLocate(&cursor, u"NUM;NAME", false, true, keys);
  EXPECT_TRUE(locate.GetBooleanValue());
  // NAME still matches, but one field that fails is enough: the key 5 does not match a NULL.
  cursor.SetNull(0);
  EXPECT_FALSE(locate.GetBooleanValue());

  // A number searched in a date field is a date-time number.
  std::vector<TCrvVariant> date(1);
  // The record holds day 45000, so the integer 45000 matches and 45001 does not.
  date[0].SetAsInteger(45000);
  locate.PrepareLocate(&cursor, u"D", false, false, date);
  EXPECT_TRUE(locate.GetBooleanValue());
  date[0].SetAsInteger(45001);
  locate.PrepareLocate(&cursor, u"D", false, false, date);
  EXPECT_FALSE(locate.GetBooleanValue());

  // One key for two fields is refused. The next call passes two keys, so the count is right and
  // the unknown name is what fails.
  ExpectCrvError([&] { locate.PrepareLocate(&cursor, u"NUM;NAME", false, false, date); }, 30112,
                 u"Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");
  ExpectCrvError([&] { locate.PrepareLocate(&cursor, u"NUM;NOPE", false, false, keys); }, 30115,
                 u"Field 'NOPE' not found - Native error: 30115");
}

// Follows nodes out of the tree and back, using the evaluation on one record to show which
// comparisons are still in it.
TEST(CrvExpression, ScanConditionNodesLeaveTheTreeAndComeBack) {
  // ReattachCoveredNodes reaches the expression through the installed services, so they must be in
  // place before it is called.
  InstallExpressionServices();
  TFieldCursor cursor{{"A", adtInteger}, {"B", adtInteger}};
  TCrvExpression e;
  e.ParseFilter(&cursor, u"A < 9 AND A = 1 AND B = 2", false, false);
  TCrvIndexDefs indexes;
  TCrvIndexDef* ab = indexes.Add();
  ab->ObjectID = 7;
  ab->SetColumnCount(2);
  ab->GetColumn(0)->FieldName = u"A";
  ab->GetColumn(1)->FieldName = u"B";
  TCrvScanSearchConditionArray conditions;
  e.ExtractScanConditions(indexes, conditions, -1);
  // A < 9 and the end of its range above the NULL keys, then A = 1.
  ASSERT_EQ(conditions.Count(), 3);
  // After this, condition 2 covers both A = 1 and B = 2, so selecting it below removes two nodes
  // at once.
  ASSERT_TRUE(e.ExtendScanCondition(*conditions.Items(2), *ab));

  // The equality run A = 1, B = 2 leaves A < 9 to be evaluated per record.
  cursor.SetInt(0, 1);
  // B = 7 fails only B = 2. The result is False as long as that node is in the tree and turns True
  // once the scan has taken it over.
  cursor.SetInt(1, 7);
  EXPECT_FALSE(e.GetBooleanValue());
  std::bitset<256> selected;
  selected.set(2);
  e.RemoveScanConditionNodes(conditions, selected, -1);
  // The AND stays as the root even with a single operand left.
  ASSERT_EQ(e.Root->ChildCount(), 1);
  EXPECT_TRUE(e.GetBooleanValue()) << "only A < 9 is left";
  // The upper bound alone would also give the NULL keys, which A < 9 never matches.
  e.RemoveScanConditionNodes(conditions, {}, 0);
  // Only one of the two ends of A < 9 was selected, so the comparison stays. With position 1
  // selected as well, the tree becomes empty.
  EXPECT_FALSE(e.IsEmptyCondition());
  std::bitset<256> lower;
  lower.set(1);
  e.RemoveScanConditionNodes(conditions, lower, 0);
  EXPECT_TRUE(e.IsEmptyCondition());

  // The scan condition array puts them back through the services.
  conditions.ReattachCoveredNodes(0, 1);
  // Position 2 gives back its two nodes and the call before it gave back A < 9, so the AND has
  // three operands again and no node is left in DetachedNodes. B is still 7, hence False until it
  // is set to 2.
  conditions.ReattachCoveredNodes(2, -1);
  EXPECT_TRUE(e.DetachedNodes.empty());
  ASSERT_EQ(e.Root->ChildCount(), 3);
  EXPECT_FALSE(e.GetBooleanValue());
  cursor.SetInt(1, 2);
  EXPECT_TRUE(e.GetBooleanValue());
}

// An operator with named links (table.field) that keeps the conditions handed to it.
class TLinksAO : public TCrvAO {
 public:
  // A link's number is its position in the list, and accepts decides whether the operator takes
  // conditions itself.
  TLinksAO(std::vector<std::pair<UnicodeString, UnicodeString>> links, bool accepts)
      : links_(std::move(links)), accepts_(accepts) {}
  // Returns how many links fit and appends their numbers if a list is given. Names must be equal
  // to the letter, and an empty table name fits any table: with the links a.x, a.z and b.y, the
  // field "y" without a table gives 1 and number 2.
  Int32 FindFields(const UnicodeString& fieldName, const UnicodeString& tableName, bool, std::vector<Int32>* numbers,
                   bool, bool) override {
    Int32 n = 0;
    for (Int32 i = 0; i < static_cast<Int32>(links_.size()); ++i) {
      const auto& [table, field] = links_[static_cast<std::size_t>(i)];
      if (field != fieldName || (!tableName.empty() && table != tableName)) continue;
      ++n;
      if (numbers) numbers->push_back(i);
    }
    return n;
  }
  UnicodeString LinkName(Int32 linkNo) override { return links_.at(static_cast<std::size_t>(linkNo)).second; }
  TCrvAdvancedFieldType LinkType(Int32) override { return adtInteger; }
  Int32 LinkSize(Int32) override { return 0; }
  void GetFieldValue(Int32, TCrvVariant& value) override { value.SetAsInteger(1); }
  // Having inputs is what makes this operator an inner join, so a test turns it into one by
  // filling inputs_ after construction.
  bool IsInnerJoin() const override { return !inputs_.empty(); }
  // Returns null past the last input, so asking for one too many is harmless.
  TCrvAO* JoinInput(Int32 i) override { return i < static_cast<Int32>(inputs_.size()) ? inputs_[static_cast<std::size_t>(i)] : nullptr; }
  bool AcceptsConditions() const override { return accepts_; }
  void AddCondition(std::unique_ptr<TCrvExpression> condition) override { Conditions.push_back(std::move(condition)); }

  // Owns the expressions handed over, so their trees live as long as the operator and can be
  // checked after the push.
  std::vector<std::unique_ptr<TCrvExpression>> Conditions;
  // Not owned: the operators pointed to must outlive this one.
  std::vector<TCrvAO*> inputs_;

 private:
  std::vector<std::pair<UnicodeString, UnicodeString>> links_;
  bool accepts_;
};

// Writes a tree as operator(operands), so a.x = 1 becomes "=(a.x, 1)". Fields and constants are
// handled first because they print their content; a field without a table would start with the
// dot.
std::string Shape(TCrvExprNode* n) {
  if (!n) return "nil";
  if (auto* f = dynamic_cast<TCrvExprNodeField*>(n)) return fw::ToUtf8(f->TableName + u"." + f->FieldName);
  if (auto* c = dynamic_cast<TCrvExprNodeConst*>(n)) return fw::ToUtf8(c->Value.GetAsWideString());
  std::string out = fw::ToUtf8(OperatorName(n->Operator)) + "(";
  for (Int32 i = 0; i < n->ChildCount(); ++i) out += (i ? ", " : "") + Shape(n->Child(i));
  return out + ")";
}

// The operators a and b are used throughout and keep what they were given, so the number of
// conditions in each tells which push delivered them.
TEST(CrvExpression, ConditionsMoveIntoOperatorsAndJoinsGiveUpTheirEqualities) {
  TLinksAO a({{u"a", u"x"}, {u"a", u"z"}}, true);
  TLinksAO b({{u"b", u"y"}}, true);
  TCrvExpression where;
  where.ParseFilter(nullptr, u"a.x = 1 AND b.y = 2 AND a.z > a.x", false, false);
  where.PushConditionsToAO(&a, nullptr, false, false, nullptr);
  // The two operands that need only the links of a arrive together as one AND, not as two
  // conditions.
  ASSERT_EQ(a.Conditions.size(), 1u);
  EXPECT_EQ(Shape(a.Conditions[0]->Root.get()), "AND(=(a.x, 1), >(a.z, a.x))");
  EXPECT_EQ(Shape(where.Root.get()), "AND(=(b.y, 2))");
  // An inner join hands the rest on to its inputs; the last operand empties the tree.
  TLinksAO join({{u"a", u"x"}, {u"a", u"z"}, {u"b", u"y"}}, false);
  // The join takes no conditions itself, as its second argument says, but passes them to a and b.
  // Only b knows b.y, and the single operand reaches it without an AND around it.
  join.inputs_ = {&a, &b};
  where.PushConditionsToAO(&join, nullptr, false, true, nullptr);
  ASSERT_EQ(b.Conditions.size(), 1u);
  EXPECT_EQ(Shape(b.Conditions[0]->Root.get()), "=(b.y, 2)");
  EXPECT_TRUE(where.IsEmptyCondition());
  // An operator that takes no conditions gets none, and nothing is lost.
  TLinksAO closed({{u"a", u"x"}}, false);
  // The field is known to this operator, so its refusal of conditions is the one reason for the
  // tree to stay whole.
  TCrvExpression kept;
  kept.ParseFilter(nullptr, u"a.x = 1", false, false);
  kept.PushConditionsToAO(&closed, nullptr, false, false, nullptr);
  EXPECT_EQ(Shape(kept.Root.get()), "=(a.x, 1)");

  TCrvExpression on;
  // Only an equality of two plain fields, one from each input, makes a pair. a.z = 3 has a
  // constant and UPPER(a.x) is a function, so both stay in the tree.
  on.ParseFilter(nullptr, u"a.x = b.y AND a.z = 3 AND b.y = a.z AND UPPER(a.x) = b.y", false, false);
  std::vector<TCrvJoinField> fieldsA, fieldsB;
  EXPECT_EQ(on.ExtractJoinFieldPairs(&a, &b, fieldsA, fieldsB), 2);
  ASSERT_EQ(fieldsA.size(), 2u);
  // The lists follow the sides of each comparison, not the operators: fieldsB gets the left field
  // and fieldsA the right one. From a.x = b.y come a.x and b.y, from b.y = a.z come b.y and a.z,
  // and equal positions in the lists form a pair.
  EXPECT_EQ(fieldsB[0].TableName + u"." + fieldsB[0].FieldName, u"a.x");
  EXPECT_EQ(fieldsA[0].TableName + u"." + fieldsA[0].FieldName, u"b.y");
  EXPECT_EQ(fieldsB[1].FieldName, u"y");
  EXPECT_EQ(fieldsA[1].FieldName, u"z");
  EXPECT_EQ(Shape(on.Root.get()), "AND(=(a.z, 3), =(UPPER(a.x), b.y))");
  TCrvExpression single;
  single.ParseFilter(nullptr, u"b.y = a.x", false, false);
  // The result counts the pairs of this call alone, though the lists were filled before. The pair
  // was the whole condition, so no tree remains.
  EXPECT_EQ(single.ExtractJoinFieldPairs(&a, &b, fieldsA, fieldsB), 1);
  EXPECT_EQ(single.Root, nullptr);
}

}  // namespace
