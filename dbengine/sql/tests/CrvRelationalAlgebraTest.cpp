// The relational-algebra operators, built directly over small MEMORY tables: projection
// and name resolution with their errors, DISTINCT, ORDER BY, row ranges, the five join
// kinds against a nested-loop result, the set operations with and without ALL, grouping
// with aggregates and HAVING, and TOP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvRelationalAlgebraInternal.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"

namespace crv::testing::relational_algebra {
namespace {

using Cell = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Cell>;
using Rows = std::vector<std::string>;

// Size stays 0 for the whole-number and blob columns in these tests. String columns give their
// length, such as NAME with 20, and the value is passed straight to AdvFieldDefs().Add.
struct TColumn {
  const char16_t* Name;
  TCrvAdvancedFieldType Type;
  Int32 Size = 0;
};

// Text goes in through the 8-bit code page conversion, so cell values and table names given to it
// are kept to plain 7-bit letters and digits. Such text comes out the same on every platform,
// which the comparisons of result rows rely on.
UnicodeString U(const std::string& s) { return fw::os::AnsiToWide(s); }

// NULL is tested first and comes out as the word NULL, the same spelling Num and Expected use, so
// results compare as plain strings. A string cell holding the word NULL would look the same, so
// test data must not contain one. Blobs are taken by their byte count and get a prefix, so a blob
// x reads blob:x and cannot pass for a string column.
std::string Text(const TCrvVariant& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsBlob())
    return "blob:" + std::string(static_cast<const char*>(v.Data()), static_cast<std::size_t>(v.DataSize()));
  return fw::ToUtf8(v.GetAsWideString());
}

// Key, GROUP BY and CORRESPONDING lists: (qualifier, name) pairs.
struct TKeys : TCrvFields {
  // An empty qualifier leaves the name open to match a column of either input, which is how the
  // ambiguity cases below provoke FieldExists = 2. The order of the pairs matters for joins, as
  // left and right key lists are paired by position.
  TKeys(std::initializer_list<std::pair<const char16_t*, const char16_t*>> names) {
    for (const auto& [qualifier, name] : names) {
      TCrvSelectListItem item;
      item.TableQualifier = qualifier;
      item.FieldName = name;
      Add(item);
    }
  }
};

// The tests share one pattern: MakeTable fills the tables, Table, Field, Expr and Condition supply
// the pieces of an operator tree, Open runs it, and Read turns the result into strings to compare.
// Operators take over their input operators, so a test builds new ones for each tree, while key
// lists stay with the test and may serve several operators in turn.
class CrvRelationalAlgebraTest : public TCrvComponentLayer {
 protected:
  void TearDown() override {
    components_.clear();
    TCrvComponentLayer::TearDown();
  }

  // A table of that name with the columns and rows, in MEMORY or the named database.
  void MakeTable(const UnicodeString& name, const std::vector<TColumn>& columns, const std::vector<Row>& rows,
                 const UnicodeString& database = u"MEMORY") {
    // Values are assigned as text whatever the column's type, and the field converts them. A
    // nullopt cell is not assigned at all between Append and Post, so an ordinary column stays
    // NULL and an auto-increment column receives its number from the engine. A row may be shorter
    // than the column list but not longer, because cells are matched to fields by index.
    TCrvTable t(nullptr);
    t.SetDatabaseName(database);
    t.SetTableName(name);
    for (const TColumn& c : columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    t.CreateTable();
    t.Open();
    for (const Row& row : rows) {
      t.Append();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i]) t.Fields()->Fields(static_cast<int>(i))->SetAsString(U(*row[i]));
      t.Post();
    }
    // The filling component is closed before it goes out of scope; readers open the table again
    // through a component of their own, made by Table().
    t.Close();
  }

  // A table operator over a new component for that MEMORY table.
  std::unique_ptr<TCrvAO> Table(const UnicodeString& name, const UnicodeString& alias = UnicodeString()) {
    // A fresh component is made for each call and handed over to the operator, so two operators
    // can read the same table with their own cursor positions. No database object is passed here;
    // operators over a database file are built separately in the last test.
    auto component = std::make_unique<TCrvTable>(nullptr);
    component->SetDatabaseName(u"MEMORY");
    component->SetTableName(name);
    return std::make_unique<TCrvAOTable>(name, alias, nullptr, std::move(component));
  }

  // IsExpression is left at its default, so the item is looked up by name. The empty default alias
  // makes the output column carry the name written in FieldName, in the spelling given there.
  static TCrvSelectListItem Field(const char16_t* name, const char16_t* alias = u"", const char16_t* qualifier = u"") {
    TCrvSelectListItem item;
    item.FieldName = name;
    item.Alias = alias;
    item.TableQualifier = qualifier;
    return item;
  }

  // A computed item; the list owns the expression until an operator takes it.
  TCrvSelectListItem Expr(const char16_t* text, const char16_t* alias = u"") {
    // The item holds a raw pointer while expressions_ holds the owner. Growth of that vector moves
    // the owners but not the expressions, so earlier items keep valid pointers. After an operator
    // has been given the items, Release must run; otherwise the fixture would free expressions the
    // operator owns as well.
    auto e = std::make_unique<TCrvExpression>();
    EXPECT_TRUE(e->ParseText(text)) << fw::ToUtf8(text);
    TCrvSelectListItem item;
    item.IsExpression = true;
    item.Expression = e.get();
    item.Alias = alias;
    expressions_.push_back(std::move(e));
    return item;
  }

  // After an operator took an item's expression, the list no longer frees it.
  void Release(std::vector<TCrvSelectListItem>& items) {
    // An operator that takes an expression rewrites the item into a plain field reference, so an
    // expression no item points to any more counts as taken and is let go without being freed.
    // This needs the very list the operator changed, and expressions_ must hold nothing from
    // another list: an expression of a second list would look taken and leak. Those still
    // referenced are freed by clear(), so the items must not be used for their expressions
    // afterwards.
    for (auto& e : expressions_) {
      bool taken = true;
      for (const TCrvSelectListItem& item : items)
        if (item.Expression == e.get()) taken = false;
      if (taken) (void)e.release();
    }
    expressions_.clear();
  }

  // Ownership goes to the caller and on to the operator by unique_ptr, so conditions do not pass
  // through expressions_ and need no Release.
  static std::unique_ptr<TCrvExpression> Condition(const char16_t* text) {
    auto e = std::make_unique<TCrvExpression>();
    e->ParseFilter(nullptr, text, false, false);
    return e;
  }

  // The output rows of an opened operator: its visible links (or, without a select list,
  // every link that is not hidden) joined by "|".
  static Rows Read(TCrvAO& op) {
    // VisibleFields holds link numbers in select-list order, so NAME, AGE and a computed item over
    // ID, NAME, AGE read links 1, 2 and 3. With no select list the Hidden flags decide instead,
    // which is why tests without one clear those flags before Open.
    std::vector<Int32> links;
    if (op.VisibleFields.Count() > 0) {
      for (Int32 i = 0; i < op.VisibleFields.Count(); ++i) links.push_back(op.VisibleFields[i]);
    } else {
      for (Int32 i = 0; i < op.LinkCount; ++i)
        if (!op.Links[static_cast<std::size_t>(i)].Hidden) links.push_back(i);
    }
    Rows rows;
    TCrvVariant v;
    // First() starts the walk over, so the same opened operator can be read twice; one of the join
    // tests compares both readings.
    for (op.First(); !op.Eof(); op.Next()) {
      std::string row;
      for (std::size_t k = 0; k < links.size(); ++k) {
        op.GetFieldValue(v, links[k], false);
        row += (k ? "|" : "") + Text(v);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The order is by bytes, not by locale or number: digits come before capitals, capitals before
  // small letters, and the separator after all letters. Hence "10" sorts before "9", and "bob|bob"
  // before "b|NULL" because o is smaller than the bar. Expected lists written by hand must follow
  // this order.
  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The names of the result table's fields as the consumer sees them.
  static std::vector<std::string> OutputNames(TCrvAO& op) {
    // The names come from the result table, not from the links, so the operator has to be opened
    // first.
    std::vector<std::string> names;
    for (int i = 0; i < op.ResultTable->Fields()->Count(); ++i)
      names.push_back(fw::ToUtf8(op.ResultTable->Fields()->Fields(i)->FieldName()));
    return names;
  }

  std::vector<std::unique_ptr<TCrvExpression>> expressions_;
  std::vector<std::unique_ptr<TCrvTable>> components_;
};

// The names hold two pairs that differ only in case, bob/Bob and Al/al, to tell case-sensitive
// from case-insensitive orders. AGE has one NULL and the value 30 twice, so sorting on it shows
// where NULL goes and leaves a tie. ID is unique and can break ties.
const std::vector<TColumn> kPeople = {{u"ID", adtInteger}, {u"NAME", adtString, 20}, {u"AGE", adtInteger}};
const std::vector<Row> kPeopleRows = {
    {"1", "bob", "30"}, {"2", "Al", "25"}, {"3", "cy", std::nullopt}, {"4", "Bob", "30"}, {"5", "al", "41"}};

// ---- Projection and names -------------------------------------------------------------

TEST_F(CrvRelationalAlgebraTest, AComputingOperatorProjectsRenamesAndComputes) {
  MakeTable(u"P", kPeople, kPeopleRows);
  auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
  std::vector<TCrvSelectListItem> items = {Field(u"NAME"), Field(u"AGE", u"YEARS"), Expr(u"ID * 10", u"X")};
  // A count beyond the list reads only the list.
  op->SetSelectList(items, 7, false);
  Release(items);
  // The computed item now names the operator's new link.
  EXPECT_FALSE(items[2].IsExpression);
  EXPECT_EQ(items[2].FieldName, u"X");
  op->Open(true, nullptr, nullptr);
  EXPECT_EQ(OutputNames(*op), (std::vector<std::string>{"NAME", "YEARS", "X"}));
  EXPECT_EQ(Read(*op), (Rows{"bob|30|10", "Al|25|20", "cy|NULL|30", "Bob|30|40", "al|41|50"}));
  // Output positions count from 0 here, while the error text counts from 1: position 1 is YEARS,
  // and position 3, one past the three outputs, is reported as field number 4.
  EXPECT_EQ(op->GetOrderByFieldName(1), u"YEARS");
  // The operator has four links: ID, NAME and AGE from the table as 0 to 2, and the computed X as
  // 3. Output position 2 is X and so maps to link 3. Positions outside 0 to 2 give -1 instead of
  // an exception.
  EXPECT_EQ(op->VisibleToLinkNumber(2), 3);
  EXPECT_EQ(op->VisibleToLinkNumber(3), -1);
  EXPECT_EQ(op->VisibleToLinkNumber(-1), -1);
  ExpectCrvError([&] { op->GetOrderByFieldName(3); }, 20243,
                 u"Invalid field number in ORDER BY clause: 4 - Native error: 20243");
  TCrvVariant v;
  // LinkCount is 4 and the last valid link number is 3, so this is the first number past the end.
  // The check on the other side, with -1, goes through GetFieldType, which reports the same kind
  // of error under a different code.
  ExpectCrvError([&] { op->GetFieldValue(v, op->LinkCount, false); }, 10307,
                 u"Invalid field number - FieldNo = 4, FieldCount = 4 - Native error: 10307");
  ExpectCrvError([&] { op->GetFieldType(-1); }, 10376,
                 u"Invalid field number - FieldNo = -1, FieldCount = 4 - Native error: 10376");
}

TEST_F(CrvRelationalAlgebraTest, WithoutASelectListEveryLinkIsOutputAndAutoIncrementsBecomePlainIntegers) {
  // The two auto-increment cells are left out in both rows, so the engine numbers them 1 and 2.
  // The result table must hold these as ordinary values: were its columns still auto-increment,
  // copied rows might be renumbered.
  MakeTable(u"A", {{u"ID", adtAutoInc}, {u"SMALL", adtAutoIncSmallInt}, {u"V", adtInteger}},
            {{std::nullopt, std::nullopt, "7"}, {std::nullopt, std::nullopt, "8"}});
  auto plain = std::make_unique<TCrvAOTableExpr>(Table(u"A"));
  // Without a select list the visible set is decided by the Hidden flags, so they are cleared
  // before Open builds the result table.
  for (TCrvFieldLink& link : plain->Links) link.Hidden = false;
  plain->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*plain), (Rows{"1|1|7", "2|2|8"}));
  EXPECT_EQ(plain->ResultTable->AdvFieldDefs()[0]->DataType, adtInteger);
  EXPECT_EQ(plain->ResultTable->AdvFieldDefs()[1]->DataType, adtSmallInt);
  // With a select list AUTOINC becomes INTEGER and the other kinds keep their type.
  auto selected = std::make_unique<TCrvAOTableExpr>(Table(u"A"));
  std::vector<TCrvSelectListItem> items = {Field(u"ID"), Field(u"SMALL")};
  // The second argument is the index of the last item, not their number: 1 covers both items.
  // Calls with one item pass 0 for the same reason.
  selected->SetSelectList(items, 1, false);
  selected->Open(true, nullptr, nullptr);
  EXPECT_EQ(selected->ResultTable->AdvFieldDefs()[0]->DataType, adtInteger);
  EXPECT_EQ(selected->ResultTable->AdvFieldDefs()[1]->DataType, adtAutoIncSmallInt);
}

TEST_F(CrvRelationalAlgebraTest, FoundFieldsFollowWhatTheCallersListHeldAndQualifiersFitInAnyCase) {
  MakeTable(u"P", kPeople, kPeopleRows);
  struct TCase {
    const char16_t* name;
    const char16_t* qualifier;
    std::vector<Int32> expected;  // after the 1 the list held before
  };
  const TCase cases[] = {
      {u"*", u"", {1, 0, 1, 2}},  // the earlier 1 does not hide the link numbered 1
      {u"name", u"", {1, 1}},     {u"NAME", u"x", {1, 1}}, {u"Age", u"p", {1}},
      {u"ID", u"Q", {1}},         {u"NOPE", u"", {1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.name) + "/" + fw::ToUtf8(c.qualifier));
    auto table = Table(u"P", u"X");
    std::vector<Int32> numbers{1};
    // Matches are appended to the caller's list and the return value counts just those. For the
    // star the list goes from {1} to {1, 0, 1, 2} and the count is 3, hence the minus 1 in the
    // comparison below. The table is read under the alias X, so the qualifiers p and Q match
    // nothing and leave the list at {1}.
    const Int32 count = table->FindFields(c.name, c.qualifier, false, &numbers, false, false);
    EXPECT_EQ(numbers, c.expected);
    EXPECT_EQ(count, static_cast<Int32>(c.expected.size()) - 1);
    // Without a list only the count comes back.
    EXPECT_EQ(table->FindFields(c.name, c.qualifier, false, nullptr, false, false), count);
  }
  // A select list's qualifiers fit the table's alias in any case of letters; a table read
  // under an alias does not answer to its own name.
  for (const char16_t* qualifier : {u"p", u"P"}) {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P", u"X"));
    std::vector<TCrvSelectListItem> items = {Field(u"AGE", u"", qualifier)};
    ExpectCrvError([&] { op->SetSelectList(items, 0, false); }, 10305, u"Cannot find field AGE - Native error: 10305");
  }
  for (const char16_t* qualifier : {u"x", u"X", u""}) {
    SCOPED_TRACE(fw::ToUtf8(qualifier));
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P", u"X"));
    std::vector<TCrvSelectListItem> items = {Field(u"AGE", u"", qualifier), Field(u"name", u"", qualifier)};
    op->SetSelectList(items, 1, false);
    op->Open(true, nullptr, nullptr);
    // The second output is called "name" as written in the select list, although the table's
    // column is NAME: lookup ignores case, but the output keeps the spelling of the request.
    EXPECT_EQ(OutputNames(*op), (std::vector<std::string>{"AGE", "name"}));
    EXPECT_EQ(Read(*op), (Rows{"30|bob", "25|Al", "NULL|cy", "30|Bob", "41|al"}));
  }
}

TEST_F(CrvRelationalAlgebraTest, UnknownAmbiguousAndMisqualifiedNamesAreRefused) {
  MakeTable(u"P", kPeople, kPeopleRows);
  // Q shares the name ID with P and adds W. In a join of the two, P's columns are links 0 to 2 and
  // Q's are 3 and 4; the numbers in the error texts below refer to these.
  MakeTable(u"Q", {{u"ID", adtInteger}, {u"W", adtInteger}}, {{"1", "5"}});
  {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
    std::vector<TCrvSelectListItem> items = {Field(u"NAME"), Field(u"NOPE")};
    ExpectCrvError([&] { op->SetSelectList(items, 1, false); }, 10305, u"Cannot find field NOPE - Native error: 10305");
  }
  {
    auto table = Table(u"P", u"X");
    std::vector<TCrvSelectListItem> items = {Field(u"NAME", u"", u"other")};
    // A table operator checks the qualifier itself and names table, alias and the offending
    // qualifier in capitals. The computing operator above a table reports the same mistake as a
    // field not found, with 10305, so the two codes are not interchangeable.
    ExpectCrvError([&] { table->SetSelectList(items, 0, false); }, 30327,
                   u"Invalid table name in reference. Table name = P, table alias = X, tname = OTHER - Native error: "
                   u"30327");
  }
  {
    // An unqualified key that both inputs hold matches twice.
    TKeys left({{u"", u"ID"}});
    TKeys right({{u"Q", u"ID"}});
    ExpectCrvError([&] { TCrvAOJoin join(Table(u"P"), Table(u"Q"), jkInner, false, &left, &right, nullptr); }, 10331,
                   u"Invalid field for join operation. Table name = '', FieldName = 'ID', i = 0, FieldExists = 2 - "
                   u"Native error: 10331");
    // The code tells which list is at fault: 10331 is raised for a left key and 10332 for a right
    // one. FieldExists is the number of matches, 0 here against 2 for the ambiguous name, and i is
    // the key's position in its list.
    TKeys unknown({{u"Q", u"NOPE"}});
    TKeys good({{u"P", u"ID"}});
    ExpectCrvError([&] { TCrvAOJoin join(Table(u"P"), Table(u"Q"), jkInner, false, &good, &unknown, nullptr); }, 10332,
                   u"Invalid field for join operation. Table name = 'Q', FieldName = 'NOPE', i = 0, FieldExists = 0 - "
                   u"Native error: 10332");
    // Both keys exist, but P.ID is link 0 and P.AGE is link 2, both on the left input, so the pair
    // cannot relate the two sides.
    TKeys same({{u"P", u"AGE"}});
    ExpectCrvError([&] { TCrvAOJoin join(Table(u"P"), Table(u"Q"), jkInner, false, &good, &same, nullptr); }, 10334,
                   u"Both join fields are from the same table. Field1 = 'ID', Field2 = 'AGE', No1 = 0, No2 = 2. - "
                   u"Native error: 10334");
    // Keys are paired by position, so two left keys against one right key leave AGE without a
    // partner. The key list good could be used again after a refused join, since the constructor
    // only borrows the lists.
    TKeys two({{u"P", u"ID"}, {u"P", u"AGE"}});
    ExpectCrvError([&] { TCrvAOJoin join(Table(u"P"), Table(u"Q"), jkLeftOuter, false, &two, &right, nullptr); }, 10330,
                   u"Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10330");
  }
  {
    // A select-list name that matches two links keeps the first one.
    auto join = std::make_unique<TCrvAOJoin>(Table(u"P"), Table(u"Q"), jkCross, false, nullptr, nullptr, nullptr);
    std::vector<TCrvSelectListItem> items = {Field(u"ID")};
    join->SetSelectList(items, 0, false);
    ASSERT_EQ(join->VisibleFields.Count(), 1);
    EXPECT_EQ(join->VisibleFields[0], 0);
    TCrvVariant v;
    // Link 4 is W of Q. It lies within the join's five links, so the range check passes, and it is
    // refused because the select list did not ask for it.
    ExpectCrvError([&] { join->GetFieldValue(v, 4, false); }, 10310,
                   u"Cannot access hidden field: table name = , field name = W, display name = , FieldNo = 4 - Native "
                   u"error: 10310");
  }
}

// A name fits a table column when the 8-bit code page gives it back unchanged: plain
// 7-bit names always do, others as the code page decides.
TEST(CrvRelationalAlgebraNames, AColumnNameFitsWhenTheCodePageGivesItBack) {
  // The name with a zero character needs its length given, as the plain constructor would stop at
  // the zero and test just "A". The list mixes 7-bit names, the empty name, accented letters,
  // letters of other scripts and a surrogate pair.
  const std::vector<UnicodeString> names = {u"ID",       u"",          u"Expr_12",      u"a b~{}[]",     u"\u007f",
                                            UnicodeString(u"A\u0000B", 3), u"Stra\u00dfe", u"\u00e9t\u00e9", u"\u20ac",        u"\u65e5\u672c",
                                            u"x\u0416y", u"\U0001F600", u"\u0080",       u"\u00ff"};
  for (const UnicodeString& name : names) {
    SCOPED_TRACE(fw::os::WideToAnsi(name, 65001));
    // The expected answer is worked out by a round trip through the code page at run time, because
    // names such as the euro sign fit under one code page and not under another. The fixed checks
    // that follow cover names which must fit everywhere.
    EXPECT_EQ(FitsTableColumnName(name), fw::os::AnsiToWide(fw::os::WideToAnsi(name)) == name);
  }
  for (const UnicodeString& name : {UnicodeString(u"ID"), UnicodeString(u"CUST_NAME"), UnicodeString(u"Expr_1")})
    EXPECT_TRUE(FitsTableColumnName(name));
}

TEST_F(CrvRelationalAlgebraTest, RepeatedOutputNamesGetNumberedSuffixes) {
  for (const char16_t* name : {u"T1", u"T2", u"T3"}) MakeTable(name, {{u"X", adtInteger}}, {{"1"}});
  // The inner join already has to rename its second X to X_1. The outer join then meets a third X
  // while both X and X_1 are taken, and the name expected for it is X_12, not X_2. Result columns
  // need distinct names because they become fields of one table.
  auto inner = std::make_unique<TCrvAOJoin>(Table(u"T1"), Table(u"T2"), jkCross, false, nullptr, nullptr, nullptr);
  TCrvAOJoin join(std::move(inner), Table(u"T3"), jkCross, false, nullptr, nullptr, nullptr);
  ASSERT_EQ(join.LinkCount, 3);
  EXPECT_EQ(join.Links[0].Name, u"X");
  EXPECT_EQ(join.Links[1].Name, u"X_1");
  EXPECT_EQ(join.Links[2].Name, u"X_12");
}

// ---- DISTINCT, ORDER BY, row ranges -----------------------------------------------------

TEST_F(CrvRelationalAlgebraTest, DistinctKeepsOneRowPerValueWithNullsEqual) {
  MakeTable(u"D", {{u"A", adtInteger}, {u"B", adtString, 10}},
            {{"1", "x"},
             {"1", "x"},
             {std::nullopt, "y"},
             {"2", std::nullopt},
             {std::nullopt, "y"},
             {"2", std::nullopt},
             {"1", "x"},
             {"1", "z"}});
  auto op = std::make_unique<TCrvAOTableExpr>(Table(u"D"));
  std::vector<TCrvSelectListItem> items = {Field(u"A"), Field(u"B")};
  op->SetSelectList(items, 1, true);
  EXPECT_TRUE(op->Distinct);
  op->Open(true, nullptr, nullptr);
  // The eight input rows are 1|x three times, NULL|y and 2|NULL twice each and 1|z once, which
  // leaves four. DISTINCT promises no order, so the rows are sorted before comparing.
  EXPECT_EQ(Sorted(Read(*op)), (Rows{"1|x", "1|z", "2|NULL", "NULL|y"}));
}

TEST_F(CrvRelationalAlgebraTest, OrderByFollowsDirectionAndCaseOptions) {
  MakeTable(u"P", kPeople, kPeopleRows);
  struct TCase {
    const char16_t* Fields;
    const char16_t* Descending;
    const char16_t* CaseInsensitive;
    Rows Expected;
  };
  // A case-sensitive order of strings is the platform's: ordinal here, the locale's there.
  Rows caseSensitive = {"bob", "Al", "cy", "Bob", "al"};
  // The expected order is computed with the framework's own case-sensitive comparison, so the test
  // holds under both kinds of collation. Reversing it for the descending case is exact because the
  // five names are all different when case counts.
  std::sort(caseSensitive.begin(), caseSensitive.end(),
            [](const std::string& a, const std::string& b) { return fw::os::CompareText(U(a), U(b), false) < 0; });
  const Rows descending(caseSensitive.rbegin(), caseSensitive.rend());
  // The three lists name sort fields, the descending ones among them, and those compared without
  // case. In the third case al and Al tie on NAME, so ID descending puts 5 before 2 and al comes
  // first; likewise Bob with 4 before bob with 1. In the fourth, AGE descending gives 41, then 30
  // twice split by ID, then 25, with the NULL of cy last.
  const TCase cases[] = {
      {u"NAME", u"", u"", caseSensitive},
      {u"NAME", u"NAME", u"", descending},
      {u"NAME;ID", u"ID", u"NAME", {"al", "Al", "Bob", "bob", "cy"}},
      {u"AGE;ID", u"AGE;ID", u"", {"al", "Bob", "bob", "Al", "cy"}},
  };
  for (const TCase& c : cases) {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
    std::vector<TCrvSelectListItem> items = {Field(u"NAME"), Field(u"ID"), Field(u"AGE")};
    op->SetSelectList(items, 2, false);
    op->SetOrderBy(c.Fields, c.Descending, c.CaseInsensitive);
    op->Open(true, nullptr, nullptr);
    Rows names;
    for (const std::string& row : Read(*op)) names.push_back(row.substr(0, row.find('|')));
    EXPECT_EQ(names, c.Expected) << fw::ToUtf8(c.Fields);
  }
}

TEST_F(CrvRelationalAlgebraTest, OrderByAnAliasWithDistinctAndATableOrderTakenOver) {
  MakeTable(u"P", kPeople, kPeopleRows);
  {
    // ORDER BY an alias of the select list, with DISTINCT.
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
    std::vector<TCrvSelectListItem> items = {Field(u"AGE", u"YEARS")};
    op->SetSelectList(items, 0, true);
    // The sort names the alias, not the table's column AGE. The two rows of 30 collapse to one,
    // and NULL counts as the lowest value, so it comes last when descending.
    op->SetOrderBy(u"YEARS", u"YEARS", u"");
    op->Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(*op), (Rows{"41", "30", "25", "NULL"}));
  }
  {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
    std::vector<TCrvSelectListItem> items = {Field(u"NAME"), Field(u"AGE", u"YEARS")};
    op->SetSelectList(items, 1, false);
    op->SetOrderBy(u"YEARS", u"", u"");
    op->Open(true, nullptr, nullptr);
    // Just the YEARS part is compared: bob and Bob share the age 30, and the sort says nothing
    // about which of them comes first.
    Rows years;
    for (const std::string& row : Read(*op)) years.push_back(row.substr(row.find('|') + 1));
    EXPECT_EQ(years, (Rows{"NULL", "25", "30", "30", "41"}));
  }
  {
    // The table's ORDER BY, which no index of the table serves, moves to the computing
    // operator above; its sort field reaches the result table without being output.
    auto table = Table(u"P");
    std::vector<TCrvSelectListItem> items = {Field(u"NAME")};
    table->SetSelectList(items, 0, false);
    // IDs run 5 to 1 when descending, which gives the names al, Bob, cy, Al, bob. ID is in neither
    // select list, so the order must be carried up with a field that the output names do not show.
    table->SetOrderBy(u"ID", u"ID", u"");
    auto op = std::make_unique<TCrvAOTableExpr>(std::move(table));
    std::vector<TCrvSelectListItem> output = {Field(u"NAME")};
    op->SetSelectList(output, 0, false);
    op->Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(*op), (Rows{"al", "Bob", "cy", "Al", "bob"}));
    EXPECT_EQ(OutputNames(*op), std::vector<std::string>{"NAME"});
  }
}

TEST_F(CrvRelationalAlgebraTest, SelectIntoImmediateWritesTheTargetTable) {
  MakeTable(u"P", kPeople, kPeopleRows);
  // The flag is passed on as Open's first argument, and the target is written just when it is
  // true. The true round has to come first: it deletes TARGET at its end, and the false round then
  // proves that no table of that name was made.
  for (bool top : {true, false}) {
    {
      auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
      std::vector<TCrvSelectListItem> items = {Field(u"ID"), Field(u"NAME")};
      op->SetSelectList(items, 1, false);
      op->SetIntoTable(true, true, u"TARGET", UnicodeString());
      op->Open(top, nullptr, nullptr);
      // With the flag false the operator still has a result table, but under another name than
      // TARGET. The inner block ends right after this, so the operator and its hold on the table
      // are gone before TARGET is probed and deleted.
      EXPECT_EQ(op->ResultTable->GetTableName() == u"TARGET", top);
    }
    TCrvTable target(nullptr);
    target.SetDatabaseName(u"MEMORY");
    target.SetTableName(u"TARGET");
    ASSERT_EQ(target.GetExists(), top);
    if (!top) continue;
    target.Open();
    EXPECT_EQ(target.RecordCount(), 5);
    target.Close();
    target.DeleteTable();
  }
}

TEST_F(CrvRelationalAlgebraTest, OrderListsAndIndexSpecsConvertBothWays) {
  fw::TStringList f, d, c;
  // One entry per field goes to three parallel lists: the name, its direction and its case rule.
  // Names are trimmed and put in capitals, and the descending and no-case lists match in any case
  // of letters, so "B" fits " b". Converting back therefore gives "A;B;C", not the original
  // spelling and spacing.
  IndexSpecToOrderLists(u" a ; b;c", u"B", u"a;C", f, d, c);
  EXPECT_EQ(f.GetCount(), 3);
  EXPECT_EQ(f[0], u"A");
  EXPECT_EQ(d[0], u"ASC");
  EXPECT_EQ(d[1], u"DESC");
  EXPECT_EQ(c[0], u"NO_CASE");
  EXPECT_EQ(c[1], u"CASE");
  UnicodeString fields, desc, caseIns;
  OrderListsToIndexSpec(fields, desc, caseIns, f, d, c);
  EXPECT_EQ(fields, u"A;B;C");
  EXPECT_EQ(desc, u"B");
  EXPECT_EQ(caseIns, u"A;C");
}

TEST(CrvFieldNameLists, NamesAreReadOneByOneFromTheirPosition) {
  struct TCase {
    const char16_t* List;
    Int32 Position;
    const char16_t* Name;
    Int32 Next;
  };
  // Positions count from 1, and the new position lies just past the separator. In "a; B ;c",
  // reading at 3 trims to B and moves to 7, where c is read and 8, the length plus one, marks the
  // end. A start beyond the end, 9 in "a;b", gives an empty name and comes back to 4; a start of 0
  // reads as 1. An empty name before a separator is returned and still moves on.
  const TCase cases[] = {
      {u"a; B ;c", 1, u"a", 3},  {u"a; B ;c", 3, u"B", 7},   {u"a; B ;c", 7, u"c", 8},
      {u"abc", 1, u"abc", 4},    {u"x;", 1, u"x", 3},        {u";y", 1, u"", 2},
      {u"", 1, u"", 1},          {u"a;b", 9, u"", 4},        {u" \tq ; r", 0, u"q", 6},
  };
  for (const TCase& c : cases) {
    Int32 position = c.Position;
    // The name starts out filled so that the cases with an empty result show that it is
    // overwritten, not left as it was.
    UnicodeString name = u"old";
    ExtractFieldName(c.List, position, name);
    EXPECT_EQ(name, c.Name) << fw::ToUtf8(c.List) << " at " << c.Position;
    EXPECT_EQ(position, c.Next) << fw::ToUtf8(c.List) << " at " << c.Position;
  }
  // The empty entry between the two semicolons is dropped here, unlike with ExtractFieldName,
  // which returns it. Just the 7-bit letters go to capitals: the x becomes X while the accented
  // letter before it stays small.
  const std::vector<UnicodeString> names = SplitUpperFieldNames(u"a; B ;c;;\u00e4x");
  EXPECT_EQ(names, (std::vector<UnicodeString>{u"A", u"B", u"C", u"\u00e4X"}));
}

TEST_F(CrvRelationalAlgebraTest, RowRangesSkipAndLimitInputRows) {
  MakeTable(u"N", {{u"V", adtInteger}}, {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"6"}, {"7"}});
  struct TCase {
    Int32 First, Max;
    const char16_t* Where;
    Rows Expected;
  };
  // The start row counts from 1, and 0 or -1 also begin at the first row. A maximum of -1 means no
  // limit and 0 means no rows at all, so the two must not be mixed up. A maximum past the end, 10
  // from row 6 of 7, simply gives the rows that are left.
  const TCase cases[] = {
      {3, 2, nullptr, {"3", "4"}},
      {0, -1, nullptr, {"1", "2", "3", "4", "5", "6", "7"}},
      {1, 5, nullptr, {"1", "2", "3", "4", "5"}},
      {-1, 0, nullptr, {}},
      {6, 10, nullptr, {"6", "7"}},
      // Rows skipped for the start row are counted before the condition is tested.
      {3, -1, u"V <> 3", {"4", "5", "6", "7"}},
  };
  for (const TCase& c : cases) {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"N"));
    std::vector<TCrvSelectListItem> items = {Field(u"V")};
    op->SetSelectList(items, 0, false);
    if (c.Where) op->AddCondition(Condition(c.Where));
    op->SetRowRange(c.First, c.Max);
    op->Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(*op), c.Expected) << c.First << "," << c.Max;
  }
}

// ---- Joins ------------------------------------------------------------------------------

struct TJoinInput {
  // The value, unlike the key, is different in each row of a side: left rows get 100 and up, right
  // rows 200 and up. A result row thus shows exactly which pair it came from, even with repeated
  // keys. A nullopt key stands for NULL.
  std::vector<std::pair<std::optional<int>, int>> Left, Right;  // key, value
};

TJoinInput RandomInput(unsigned seed) {
  std::mt19937 rng(seed);
  TJoinInput in;
  // Sizes run from 0 to 6 and keys from 0 to 3, with about one key in five NULL, so empty sides,
  // repeated keys and rows without a partner turn up often in forty seeds. The seed fixes the
  // whole input, so the seed in a failure message is enough to repeat it; adding or moving a draw
  // changes the input of every seed.
  const int leftCount = static_cast<int>(rng() % 7);
  const int rightCount = static_cast<int>(rng() % 7);
  auto key = [&]() -> std::optional<int> {
    if (rng() % 5 == 0) return std::nullopt;
    return static_cast<int>(rng() % 4);
  };
  for (int i = 0; i < leftCount; ++i) in.Left.push_back({key(), 100 + i});
  for (int i = 0; i < rightCount; ++i) in.Right.push_back({key(), 200 + i});
  return in;
}

std::string Num(const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; }

// The join by nested loops over the raw rows: key equality (never for NULL) and the extra
// condition on the values.
Rows BruteForce(const TJoinInput& in, Byte kind, bool withCondition) {
  Rows out;
  auto matches = [&](const auto& l, const auto& r) {
    if (kind == jkCross) return true;
    // With values 100 + i and 200 + j the extra condition comes down to i < j + 3. Left 102 with
    // right 200 gives 202 < 203 and matches; left 103 gives 203 < 203 and does not. It is part of
    // the match and not a filter on the result, so a left row whose pairs all fail it still
    // appears with NULLs in a left or full outer join.
    return l.first && r.first && *l.first == *r.first && (!withCondition || l.second + 100 < r.second + 3);
  };
  // Whether a right row went unmatched is known just after all left rows have been tried, so use
  // is recorded per row here and the leftovers are added at the end.
  std::vector<bool> rightUsed(in.Right.size(), false);
  for (const auto& l : in.Left) {
    bool any = false;
    for (std::size_t j = 0; j < in.Right.size(); ++j) {
      const auto& r = in.Right[j];
      if (!matches(l, r)) continue;
      any = true;
      rightUsed[j] = true;
      out.push_back(Num(l.first) + "|" + std::to_string(l.second) + "|" + Num(r.first) + "|" +
                    std::to_string(r.second));
    }
    if (!any && (kind == jkLeftOuter || kind == jkFullOuter))
      out.push_back(Num(l.first) + "|" + std::to_string(l.second) + "|NULL|NULL");
  }
  if (kind == jkRightOuter || kind == jkFullOuter)
    for (std::size_t j = 0; j < in.Right.size(); ++j)
      if (!rightUsed[j])
        out.push_back("NULL|NULL|" + Num(in.Right[j].first) + "|" + std::to_string(in.Right[j].second));
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CrvRelationalAlgebraTest, EveryJoinKindGivesTheNestedLoopResult) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const TJoinInput in = RandomInput(seed);
    std::vector<Row> left, right;
    for (const auto& [k, v] : in.Left) left.push_back({k ? Cell(std::to_string(*k)) : std::nullopt, std::to_string(v)});
    for (const auto& [k, v] : in.Right)
      right.push_back({k ? Cell(std::to_string(*k)) : std::nullopt, std::to_string(v)});
    const UnicodeString l = U("L" + std::to_string(seed)), r = U("R" + std::to_string(seed));
    MakeTable(l, {{u"K", adtInteger}, {u"LV", adtInteger}}, left);
    MakeTable(r, {{u"K", adtInteger}, {u"RV", adtInteger}}, right);
    for (Byte kind : {jkCross, jkInner, jkLeftOuter, jkRightOuter, jkFullOuter}) {
      for (bool withCondition : {false, true}) {
        // The reference join ignores the extra condition for a cross join, so that combination has
        // no expected result and is left out.
        if (kind == jkCross && withCondition) continue;
        TKeys lk({{l.c_str(), u"K"}}), rk({{r.c_str(), u"K"}});
        // LV and RV each occur in one input, so the condition needs no qualifiers. The key column
        // K occurs in both, which is why the key lists name their table.
        std::unique_ptr<TCrvExpression> on = withCondition ? Condition(u"LV + 100 < RV + 3") : nullptr;
        auto join = std::make_unique<TCrvAOJoin>(Table(l), Table(r), kind, false, kind == jkCross ? nullptr : &lk,
                                                 kind == jkCross ? nullptr : &rk, std::move(on));
        // No select list is set, so clearing the Hidden flags is what makes all four columns of
        // the join readable and compared.
        for (TCrvFieldLink& link : join->Links) link.Hidden = false;
        for (TCrvAO* child : {join->LeftChild.get(), join->RightChild.get()})
          for (TCrvFieldLink& link : child->Links) link.Hidden = false;
        join->Open(true, nullptr, nullptr);
        // The output columns are K, LV, K_1, RV whichever input went outside.
        Rows rows = Read(*join);
        Rows normal;
        for (const std::string& row : rows) normal.push_back(row);
        EXPECT_EQ(Sorted(normal), BruteForce(in, kind, withCondition))
            << "seed " << seed << " kind " << int(kind) << " condition " << withCondition;
      }
    }
  }
}

// Inputs where the inner side has long runs of keys no outer row asks for (so that the
// inner side is advanced by index seeks rather than row by row), with nulls, duplicate
// groups, a filter on the inner table and keys beyond the last outer key.
TJoinInput SparseInput(unsigned seed) {
  std::mt19937 rng(seed);
  TJoinInput in;
  // The left side has 0 to 11 rows and the right 20 to 139, with keys drawn from 10 to 209
  // possible values starting at -5. A wide range leaves most right keys without a left partner; a
  // narrow one gives large groups of equal keys.
  const int leftCount = static_cast<int>(rng() % 12);
  const int rightCount = 20 + static_cast<int>(rng() % 120);
  const int range = 10 + static_cast<int>(rng() % 200);
  for (int i = 0; i < leftCount; ++i) {
    std::optional<int> key;
    // The draw is turned into a signed number before 5 is taken off, so keys below zero come out
    // as -5 to -1 and not as huge unsigned values.
    if (rng() % 6 != 0) key = static_cast<int>(rng() % static_cast<unsigned>(range)) - 5;
    in.Left.push_back({key, 100 + i});
  }
  for (int i = 0; i < rightCount; ++i) {
    std::optional<int> key;
    if (rng() % 9 != 0) key = static_cast<int>(rng() % static_cast<unsigned>(range)) - 5;
    in.Right.push_back({key, 200 + i});
  }
  return in;
}

TEST_F(CrvRelationalAlgebraTest, JoinsSkippingLongInnerRunsGiveTheNestedLoopResultInOrder) {
  // Thirty seeded inputs, at least four in a run (filtered and not), the rest while the
  // time lasts, from a seed that changes from run to run so that slow runs still cover all.
  constexpr unsigned kSeeds = 30;
  const unsigned firstSeed = std::random_device()() % kSeeds;
  for (fw::os::testing::TRoundBudget inputs(std::chrono::seconds(2), 4, kSeeds); inputs.Next();) {
    // The modulo wraps the run of seeds round within 1 to 30: from a first seed of 28, successive
    // rounds 0, 1 and 2 use 29, 30 and 1. Neighbouring seeds alternate between odd and even across
    // the wrap too, so four rounds cover filtered and unfiltered inputs twice each.
    const unsigned seed = 1 + (firstSeed + static_cast<unsigned>(inputs.Round())) % kSeeds;
    TJoinInput in = SparseInput(seed);
    std::vector<Row> left, right;
    for (const auto& [k, v] : in.Left) left.push_back({k ? Cell(std::to_string(*k)) : std::nullopt, std::to_string(v)});
    for (const auto& [k, v] : in.Right)
      right.push_back({k ? Cell(std::to_string(*k)) : std::nullopt, std::to_string(v)});
    const UnicodeString l = U("SL" + std::to_string(seed)), r = U("SR" + std::to_string(seed));
    MakeTable(l, {{u"K", adtInteger}, {u"LV", adtInteger}}, left);
    MakeTable(r, {{u"K", adtInteger}, {u"RV", adtInteger}}, right);
    // The filter on the inner table drops a block of rows and two single ones.
    const bool filtered = seed % 2 == 0;
    // The table keeps all its rows; the reference input loses the rows that the filter on the
    // table will hide. Dropped rows must also be absent from right and full outer joins, where
    // they would otherwise show up as unmatched.
    TJoinInput expected = in;
    if (filtered)
      expected.Right.erase(std::remove_if(expected.Right.begin(), expected.Right.end(),
                                          [](const auto& row) {
                                            // These bounds are the exact opposite of the condition
                                            // text given to the table below, and the two must be
                                            // changed together. With 20 right rows the values end
                                            // at 219, so just 203 is dropped; longer inputs also
                                            // lose the block from 230 to 250 and perhaps 277.
                                            return (row.second >= 230 && row.second <= 250) || row.second == 203 ||
                                                   row.second == 277;
                                          }),
                           expected.Right.end());
    for (Byte kind : {jkInner, jkLeftOuter, jkRightOuter, jkFullOuter}) {
      for (bool withCondition : {false, true}) {
        TKeys lk({{l.c_str(), u"K"}}), rk({{r.c_str(), u"K"}});
        std::unique_ptr<TCrvExpression> on = withCondition ? Condition(u"LV + 100 < RV + 3") : nullptr;
        auto rightTable = Table(r);
        // The condition sits on the table operator, below the join, so rows are removed before
        // matching. Placed on the join it would act on joined rows and give different outer join
        // results.
        if (filtered) static_cast<TCrvAOTable&>(*rightTable).Condition = Condition(u"(RV < 230 OR RV > 250) AND RV <> 203 AND RV <> 277");
        auto join = std::make_unique<TCrvAOJoin>(Table(l), std::move(rightTable), kind, false, &lk, &rk, std::move(on));
        for (TCrvFieldLink& link : join->Links) link.Hidden = false;
        for (TCrvAO* child : {join->LeftChild.get(), join->RightChild.get()})
          for (TCrvFieldLink& link : child->Links) link.Hidden = false;
        join->Open(true, nullptr, nullptr);
        const Rows rows = Read(*join);
        EXPECT_EQ(Sorted(rows), BruteForce(expected, kind, withCondition))
            << "seed " << seed << " kind " << int(kind) << " condition " << withCondition;
        // The outer side's key order leads the output (nulls first), as a row-by-row scan
        // of the inner side gives it.
        if (kind == jkInner || kind == jkLeftOuter) {
          // The first column is the left key, compared as a number because as text 10 would sort
          // before 9. NULL becomes -1000, below the lowest key of -5, so nulls must lead. Right
          // and full outer joins are not checked this way, since their unmatched right rows have
          // NULL in that column wherever they stand.
          std::vector<long> keys;
          for (const std::string& row : rows) {
            const std::string key = row.substr(0, row.find('|'));
            keys.push_back(key == "NULL" ? -1000 : std::stol(key));
          }
          EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "seed " << seed << " kind " << int(kind);
        }
        // Reading again from the start gives the same rows.
        EXPECT_EQ(Read(*join), rows) << "seed " << seed << " kind " << int(kind);
      }
    }
  }
}

// Keys of every whole-number width on both sides, of one type (compared as numbers read
// from the record) and of two types (compared as values), with values beyond 32 bits,
// negative ones, nulls and duplicates.
TEST_F(CrvRelationalAlgebraTest, JoinsOnWholeNumberKeysOfEveryWidthGiveTheNestedLoopResult) {
  struct TTypes {
    TCrvAdvancedFieldType Left, Right;
    long long Scale;
  };
  // Scale stretches the small keys, -5 to 203, over the type's range. For INTEGER, 203 times
  // 10000000 is 2030000000, still below the 32-bit limit of 2147483647. For LARGEINT, key 2
  // becomes 8000000022 and key -5 becomes -20000000055, so a comparison cut to 32 bits would go
  // wrong. Pairs of different types stay at scale 1, where the values fit both.
  const TTypes types[] = {{adtSmallInt, adtSmallInt, 1},
                          {adtInteger, adtInteger, 10000000},
                          {adtLargeInt, adtLargeInt, 4000000011LL},
                          {adtInteger, adtLargeInt, 1},
                          {adtLargeInt, adtInteger, 1},
                          {adtSmallInt, adtInteger, 1}};
  int tableNo = 0;
  for (const TTypes& t : types) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      // The running table number is mixed into the seed so that the type pairs do not all see the
      // same rows: seed 1 gives input 7 for the first pair and 19 for the second.
      TJoinInput in = SparseInput(seed * 7 + static_cast<unsigned>(tableNo));
      // Every other input filters the left table as well: both sides are then read through
      // record bitmaps in their key order.
      const bool leftFiltered = seed % 2 == 1;
      // The same function writes the table cells and the expected rows, so both show the scaled
      // key in the same form.
      auto text = [&](const std::optional<int>& k) -> std::string {
        return k ? std::to_string(static_cast<long long>(*k) * t.Scale) : "NULL";
      };
      std::vector<Row> left, right;
      for (const auto& [k, v] : in.Left) left.push_back({k ? Cell(text(k)) : std::nullopt, std::to_string(v)});
      for (const auto& [k, v] : in.Right) right.push_back({k ? Cell(text(k)) : std::nullopt, std::to_string(v)});
      ++tableNo;
      const UnicodeString l = U("WL" + std::to_string(tableNo)), r = U("WR" + std::to_string(tableNo));
      MakeTable(l, {{u"K", t.Left}, {u"LV", adtInteger}}, left);
      MakeTable(r, {{u"K", t.Right}, {u"RV", adtInteger}}, right);
      // The rows leave the reference input after the table has been filled from it. The table
      // still holds 101 and 104, and the condition set on the left table operator below has to
      // hide them.
      if (leftFiltered)
        in.Left.erase(std::remove_if(in.Left.begin(), in.Left.end(),
                                     [](const auto& row) { return row.second == 101 || row.second == 104; }),
                      in.Left.end());
      for (Byte kind : {jkInner, jkLeftOuter, jkRightOuter, jkFullOuter}) {
        Rows expected;
        std::vector<bool> rightUsed(in.Right.size(), false);
        for (const auto& lr : in.Left) {
          bool any = false;
          for (std::size_t j = 0; j < in.Right.size(); ++j) {
            const auto& rr = in.Right[j];
            // Unscaled keys are compared; the scale is never zero, so two scaled keys are equal
            // exactly when these are. The join is worked out here rather than by BruteForce
            // because that would print the unscaled keys.
            if (!lr.first || !rr.first || *lr.first != *rr.first) continue;
            any = rightUsed[j] = true;
            expected.push_back(text(lr.first) + "|" + std::to_string(lr.second) + "|" + text(rr.first) + "|" +
                               std::to_string(rr.second));
          }
          if (!any && (kind == jkLeftOuter || kind == jkFullOuter))
            expected.push_back(text(lr.first) + "|" + std::to_string(lr.second) + "|NULL|NULL");
        }
        if (kind == jkRightOuter || kind == jkFullOuter)
          for (std::size_t j = 0; j < in.Right.size(); ++j)
            if (!rightUsed[j])
              expected.push_back("NULL|NULL|" + text(in.Right[j].first) + "|" + std::to_string(in.Right[j].second));
        TKeys lk({{l.c_str(), u"K"}}), rk({{r.c_str(), u"K"}});
        auto leftTable = Table(l);
        if (leftFiltered) static_cast<TCrvAOTable&>(*leftTable).Condition = Condition(u"LV <> 101 AND LV <> 104");
        auto rightTable = Table(r);
        // Right values start at 200, so this condition drops no row. It is there to make the right
        // table a filtered one, which changes how it is read but not what is expected.
        static_cast<TCrvAOTable&>(*rightTable).Condition = Condition(u"RV > 0");
        auto join = std::make_unique<TCrvAOJoin>(std::move(leftTable), std::move(rightTable), kind, false, &lk, &rk,
                                                 nullptr);
        for (TCrvFieldLink& link : join->Links) link.Hidden = false;
        for (TCrvAO* child : {join->LeftChild.get(), join->RightChild.get()})
          for (TCrvFieldLink& link : child->Links) link.Hidden = false;
        join->Open(true, nullptr, nullptr);
        EXPECT_EQ(Sorted(Read(*join)), Sorted(expected))
            << "types " << int(t.Left) << "/" << int(t.Right) << " seed " << seed << " kind " << int(kind);
      }
    }
  }
}

TEST_F(CrvRelationalAlgebraTest, JoinsWithNullKeysAndDuplicateGroupsInOrder) {
  MakeTable(u"L", {{u"K", adtInteger}, {u"LV", adtString, 5}},
            {{"2", "l2a"}, {std::nullopt, "lnull"}, {"1", "l1"}, {"2", "l2b"}, {"5", "l5"}});
  MakeTable(u"R", {{u"K", adtInteger}, {u"RV", adtString, 5}},
            {{"2", "r2a"}, {"3", "r3"}, {std::nullopt, "rnull"}, {"2", "r2b"}, {"1", "r1"}, {"0", "r0"}});
  // The lambda builds a new join for each kind, as an operator is opened once and its inputs are
  // handed over. Its rows are returned unsorted, so the order of the output is part of most checks
  // below.
  auto run = [&](Byte kind) {
    TKeys lk({{u"L", u"K"}}), rk({{u"R", u"K"}});
    auto join = std::make_unique<TCrvAOJoin>(Table(u"L"), Table(u"R"), kind, false, &lk, &rk, nullptr);
    std::vector<TCrvSelectListItem> items = {Field(u"LV"), Field(u"RV")};
    join->SetSelectList(items, 1, false);
    join->Open(true, nullptr, nullptr);
    return Read(*join);
  };
  // Rows follow the outer input's key order; a repeated outer key re-reads the same group.
  EXPECT_EQ(run(jkLeftOuter), (Rows{"lnull|NULL", "l1|r1", "l2a|r2a", "l2a|r2b", "l2b|r2a", "l2b|r2b", "l5|NULL"}));
  EXPECT_EQ(run(jkRightOuter),
            (Rows{"NULL|rnull", "NULL|r0", "l1|r1", "l2a|r2a", "l2b|r2a", "l2a|r2b", "l2b|r2b", "NULL|r3"}));
  // The inner join is compared sorted, so the check holds whichever input the join puts outside.
  EXPECT_EQ(Sorted(run(jkInner)), Sorted(Rows{"l1|r1", "l2a|r2a", "l2a|r2b", "l2b|r2a", "l2b|r2b"}));
  // Both-null keys come out once each, the left row first.
  EXPECT_EQ(run(jkFullOuter), (Rows{"lnull|NULL", "NULL|rnull", "NULL|r0", "l1|r1", "l2a|r2a", "l2a|r2b", "l2b|r2a",
                                    "l2b|r2b", "NULL|r3", "l5|NULL"}));
}

TEST_F(CrvRelationalAlgebraTest, ACrossJoinPairsEveryRowAndAnEmptySideGivesNone) {
  MakeTable(u"A", {{u"X", adtInteger}}, {{"1"}, {"2"}, {"3"}});
  MakeTable(u"B", {{u"Y", adtInteger}}, {{"7"}, {"8"}});
  MakeTable(u"E", {{u"Z", adtInteger}}, {});
  // An inner join with key lists that are empty, not null, is treated as a cross join and must set
  // IsCrossJoin.
  TCrvFields none;
  auto join = std::make_unique<TCrvAOJoin>(Table(u"A"), Table(u"B"), jkInner, false, &none, &none, nullptr);
  EXPECT_TRUE(join->IsCrossJoin);
  std::vector<TCrvSelectListItem> items = {Field(u"X"), Field(u"Y")};
  join->SetSelectList(items, 1, false);
  join->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*join), (Rows{"1|7", "1|8", "2|7", "2|8", "3|7", "3|8"}));
  // An empty right side yields no rows at all: a cross join has no unmatched rows to fill with
  // NULLs, unlike the outer kinds.
  auto empty = std::make_unique<TCrvAOJoin>(Table(u"A"), Table(u"E"), jkCross, false, nullptr, nullptr, nullptr);
  std::vector<TCrvSelectListItem> all = {Field(u"X"), Field(u"Z")};
  empty->SetSelectList(all, 1, false);
  empty->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*empty), Rows{});
}

// ---- Set operations ---------------------------------------------------------------------

// A materialised SELECT V FROM name, as a set operation's input.
std::unique_ptr<TCrvAO> SelectV(std::unique_ptr<TCrvAO> table) {
  auto op = std::make_unique<TCrvAOTableExpr>(std::move(table));
  std::vector<TCrvSelectListItem> items(1);
  items[0].FieldName = u"V";
  op->SetSelectList(items, 0, false);
  return op;
}

// Multiset results: UNION ALL adds counts; INTERSECT ALL keeps every left row that has a
// match on the right, EXCEPT ALL every left row that has none; without ALL every value
// present comes out once.
Rows Expected(const std::vector<Cell>& left, const std::vector<Cell>& right, Byte op, bool all) {
  std::map<std::string, int> l, r;
  // NULLs are counted under one key like any other value, so here they are equal to each other.
  // That is the rule for set operations, and the opposite of the join keys above.
  for (const Cell& c : left) ++l[c ? *c : "NULL"];
  for (const Cell& c : right) ++r[c ? *c : "NULL"];
  std::map<std::string, int> out;
  std::set<std::string> keys;
  for (auto& [k, n] : l) keys.insert(k);
  for (auto& [k, n] : r) keys.insert(k);
  for (const std::string& k : keys) {
    const int a = l.count(k) ? l[k] : 0, b = r.count(k) ? r[k] : 0;
    // For ALL, the count on the right just decides whether left rows stay, not how many. With 5
    // three times on the left and twice on the right, INTERSECT ALL keeps all three and EXCEPT ALL
    // keeps none; taking the smaller count or the difference would give 2 and 1.
    int n = op == soUnion ? a + b : op == soIntersect ? (b > 0 ? a : 0) : (b == 0 ? a : 0);
    if (!all) n = op == soExcept ? (a > 0 && b == 0) : n > 0;
    if (n > 0) out[k] = n;
  }
  Rows rows;
  for (auto& [k, n] : out)
    for (int i = 0; i < n; ++i) rows.push_back(k);
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_F(CrvRelationalAlgebraTest, SetOperationsWithAndWithoutAllOverDuplicatesAndNulls) {
  struct TData {
    std::vector<Cell> Left, Right;
  };
  // The first pair mixes uneven counts with nulls on both sides: UNION ALL gives all 14 rows,
  // INTERSECT ALL gives 2 twice, 5 three times and one NULL, and EXCEPT ALL gives 1 and 3. The
  // others let one side be empty or run out before the other.
  const TData data[] = {
      {{"1", "2", "2", "3", std::nullopt, "5", "5", "5"}, {"2", "5", "5", "6", std::nullopt, std::nullopt}},
      {{"1", "2", "3"}, {"1"}},  // the right side ends before the left: 2 and 3 remain
      {{"4", "4"}, {}},
      {{}, {"1", "1"}},
      {{"9"}, {"1", "2", "3"}},
  };
  int n = 0;
  for (const TData& d : data) {
    ++n;
    const UnicodeString l = U("SL" + std::to_string(n)), r = U("SR" + std::to_string(n));
    std::vector<Row> lr, rr;
    for (const Cell& c : d.Left) lr.push_back({c});
    for (const Cell& c : d.Right) rr.push_back({c});
    MakeTable(l, {{u"V", adtInteger}}, lr);
    MakeTable(r, {{u"V", adtInteger}}, rr);
    for (Byte operation : {soUnion, soIntersect, soExcept}) {
      for (bool all : {false, true}) {
        // The false says that columns are matched by position, the next flag asks for duplicates
        // to be removed and so is the opposite of ALL, and the final null means that no list of
        // columns is given.
        TCrvAOUnion op(SelectV(Table(l)), SelectV(Table(r)), operation, nullptr, nullptr, false, !all, nullptr);
        op.Open(true, nullptr, nullptr);
        const Rows rows = Read(op);
        EXPECT_EQ(Sorted(rows), Expected(d.Left, d.Right, operation, all))
            << "data " << n << " operation " << int(operation) << " all " << all;
        if (operation == soUnion && all) {
          // All left rows first, then all right rows.
          Rows concatenated;
          for (const Cell& c : d.Left) concatenated.push_back(c ? *c : "NULL");
          for (const Cell& c : d.Right) concatenated.push_back(c ? *c : "NULL");
          EXPECT_EQ(rows, concatenated);
        }
      }
    }
  }
}

// String keys compare as the index orders them, so the merges stay in step whatever the
// platform's collation.
TEST_F(CrvRelationalAlgebraTest, StringKeysWithMixedCaseMergeCorrectly) {
  MakeTable(u"A", {{u"V", adtString, 5}}, {{"al"}, {"Al"}, {"bob"}, {"Bob"}, {"b"}});
  MakeTable(u"B", {{u"V", adtString, 5}}, {{"Al"}, {"bob"}, {"cy"}, {"B"}});
  auto set = [&](Byte operation) {
    TCrvAOUnion op(SelectV(Table(u"A")), SelectV(Table(u"B")), operation, nullptr, nullptr, false, true, nullptr);
    op.Open(true, nullptr, nullptr);
    return Sorted(Read(op));
  };
  // Case counts in these comparisons: al and Al are different values, and so are b and B. The
  // merge reads both sides in sorted order, and if its comparison disagreed with that order it
  // would step past partners and lose matches such as bob.
  EXPECT_EQ(set(soIntersect), (Rows{"Al", "bob"}));
  EXPECT_EQ(set(soExcept), (Rows{"Bob", "al", "b"}));
  EXPECT_EQ(set(soUnion), (Rows{"Al", "B", "Bob", "al", "b", "bob", "cy"}));
  TKeys lk({{u"A", u"V"}}), rk({{u"B", u"V"}});
  auto join = std::make_unique<TCrvAOJoin>(Table(u"A"), Table(u"B"), jkFullOuter, false, &lk, &rk, nullptr);
  for (TCrvFieldLink& link : join->Links) link.Hidden = false;
  join->Open(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(*join)), (Rows{"Al|Al", "Bob|NULL", "NULL|B", "NULL|cy", "al|NULL", "bob|bob", "b|NULL"}));
}

TEST_F(CrvRelationalAlgebraTest, SetOperationsMatchFieldsByPositionOrByName) {
  MakeTable(u"A", {{u"X", adtInteger}, {u"Y", adtString, 5}}, {{"1", "a"}, {"2", "b"}});
  MakeTable(u"B", {{u"Y", adtString, 8}, {u"X", adtInteger}}, {{"b", "2"}, {"c", "3"}});
  auto input = [&](const char16_t* name) {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(name));
    for (TCrvFieldLink& link : op->Links) link.Hidden = false;
    return op;
  };
  // The columns stand in opposite order in A and B, so matching by position would set an integer
  // against a string. With matching by name and no list, all shared names take part and the output
  // follows the left input: 2|b. The differing string sizes, 5 and 8, do not prevent a match.
  TCrvAOUnion corresponding(input(u"A"), input(u"B"), soIntersect, nullptr, nullptr, true, true, nullptr);
  corresponding.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(corresponding), (Rows{"2|b"}));
  TKeys byX({{u"", u"X"}});
  // The list narrows the operation to X, so Y is neither compared nor output. The key 2 occurs in
  // both inputs and comes out once.
  TCrvAOUnion listed(input(u"A"), input(u"B"), soUnion, nullptr, nullptr, true, true, &byX);
  listed.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(listed), (Rows{"1", "2", "3"}));
  // A list that is given but empty is an error, while a null list means all shared names. A list
  // whose names match nothing ends in the same message text under a different code, so the code is
  // what tells the two apart.
  TCrvFields empty;
  ExpectCrvError([&] { TCrvAOUnion u(input(u"A"), input(u"B"), soUnion, nullptr, nullptr, true, true, &empty); }, 10337,
                 u"Empty field list, item count = 0 - Native error: 10337");
  TKeys missing({{u"", u"NOPE"}});
  ExpectCrvError([&] { TCrvAOUnion u(input(u"A"), input(u"B"), soUnion, nullptr, nullptr, true, true, &missing); },
                 10339, u"Empty field list, item count = 0 - Native error: 10339");
}

// ---- Grouping and TOP -------------------------------------------------------------------

const std::vector<TColumn> kSales = {{u"G", adtString, 5}, {u"N", adtInteger}, {u"M", adtInteger}};
// N is NULL in the single row of group c, which tells COUNT(*) from COUNT(N) and gives aggregates
// a group without any value. M serves the filter before grouping.
const std::vector<Row> kSalesRows = {{"b", "1", "1"},          {"a", "2", "1"}, {"b", "3", "2"},
                                     {"c", std::nullopt, "3"}, {"a", "4", "4"}, {"b", "5", "5"}};

TEST_F(CrvRelationalAlgebraTest, GroupingComputesAggregatesPerGroupAndHaving) {
  MakeTable(u"S", kSales, kSalesRows);
  TKeys groupBy({{u"", u"G"}});
  std::vector<TCrvSelectListItem> items = {Field(u"G"), Expr(u"COUNT(*)", u"C"), Expr(u"SUM(N)", u"S"),
                                           Expr(u"MAX(N) - MIN(N)", u"SPREAD"), Expr(u"COUNT(N)", u"CN")};
  // The constructor already needs the select list and its last index, because aggregates have to
  // be found before grouping is set up. SetSelectList then gets the same list, and Release may run
  // just after both have seen it.
  auto op = std::make_unique<TCrvAOGroupBy>(Table(u"S"), &groupBy, items, 4);
  op->SetSelectList(items, 4, false);
  Release(items);
  op->Open(true, nullptr, nullptr);
  // Group b holds N of 1, 3 and 5: count 3, sum 9, spread 5 - 1 = 4. Group c has one row and no
  // value, so COUNT(*) is 1 and COUNT(N) is 0, while SUM and the MAX and MIN difference are NULL.
  EXPECT_EQ(Read(*op), (Rows{"a|2|6|2|2", "b|3|9|4|3", "c|1|NULL|NULL|0"}));

  std::vector<TCrvSelectListItem> having = {Field(u"G"), Expr(u"SUM(N)", u"S")};
  auto filtered = std::make_unique<TCrvAOGroupBy>(Table(u"S"), &groupBy, having, 1);
  filtered->SetSelectList(having, 1, false);
  Release(having);
  // A condition added to the grouping operator is tested on finished groups, as HAVING. The sums
  // are 6, 9 and NULL; 6 is not above 6 and a NULL comparison is not true, so b alone remains.
  filtered->AddCondition(Condition(u"SUM(N) > 6"));
  filtered->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*filtered), (Rows{"b|9"}));

  // Over a table whose WHERE condition its cursor applies.
  std::vector<TCrvSelectListItem> where = {Field(u"G"), Expr(u"COUNT(*)", u"C"), Expr(u"SUM(N)", u"S")};
  auto table = Table(u"S");
  // A condition on the table is tested before grouping. It removes the rows (b, 1) and (a, 2),
  // whose M is 1, so a is left with 4 and b with 3 + 5 = 8 from two rows.
  table->AddCondition(Condition(u"M > 1"));
  auto onFiltered = std::make_unique<TCrvAOGroupBy>(std::move(table), &groupBy, where, 2);
  onFiltered->SetSelectList(where, 2, false);
  Release(where);
  onFiltered->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*onFiltered), (Rows{"a|1|4", "b|2|8", "c|1|NULL"}));
}

TEST_F(CrvRelationalAlgebraTest, GroupingOverAnAliasAndTheGroupingErrors) {
  MakeTable(u"S", kSales, kSalesRows);
  {
    TKeys groupBy({{u"", u"K"}});
    std::vector<TCrvSelectListItem> items = {Field(u"G", u"K"), Expr(u"COUNT(*)", u"C")};
    auto op = std::make_unique<TCrvAOGroupBy>(Table(u"S"), &groupBy, items, 1);
    op->SetSelectList(items, 1, false);
    Release(items);
    op->Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(*op), (Rows{"a|2", "b|3", "c|1"}));
  }
  {
    // C is the alias of an aggregate and so has no value until the groups exist. It counts as no
    // match, FieldExists = 0, although K, the alias of a plain column, was accepted above.
    TKeys groupBy({{u"", u"C"}});
    std::vector<TCrvSelectListItem> items = {Field(u"G"), Expr(u"COUNT(*)", u"C")};
    ExpectCrvError([&] { TCrvAOGroupBy op(Table(u"S"), &groupBy, items, 1); }, 20245,
                   u"Invalid field for 'GROUP BY.' Table name = '', FieldName = 'C', i = 0, FieldExists = 0 - Native "
                   u"error: 20245");
    expressions_.clear();  // no operator took them
  }
  TKeys groupBy({{u"", u"G"}});
  {
    std::vector<TCrvSelectListItem> items = {Field(u"G"), Field(u"N")};
    // The constructor accepts the list; the error comes from SetSelectList, which checks each
    // output against the grouping columns. N is neither grouped nor aggregated, so a group has no
    // single value for it.
    TCrvAOGroupBy op(Table(u"S"), &groupBy, items, 1);
    ExpectCrvError([&] { op.SetSelectList(items, 1, false); }, 10342,
                   u"Field is not included in GROUP BY list. Table name = '', Field name = 'N', FieldNo = 1, Found "
                   u"field name = 'N' - Native error: 10342");
  }
  {
    // M + 1 contains no aggregate and uses a column that is not grouped, so it is refused like a
    // plain ungrouped field, but under its own code. The Release that follows copes with either
    // outcome, as it looks at whether the item still refers to the expression.
    std::vector<TCrvSelectListItem> items = {Field(u"G"), Expr(u"M + 1", u"E")};
    TCrvAOGroupBy op(Table(u"S"), &groupBy, items, 1);
    ExpectCrvError([&] { op.SetSelectList(items, 1, false); }, 20269,
                   u"Expression (Name=\"E\", DisplayName=\"E\") cannot be used with GROUP BY. Possibly expression is "
                   u"not aggregate, but it uses fields not included into group fields - Native error: 20269");
    Release(items);
  }
  {
    std::vector<TCrvSelectListItem> items = {Field(u"G"), Field(u"Z")};
    TCrvAOGroupBy op(Table(u"S"), &groupBy, items, 1);
    ExpectCrvError([&] { op.SetSelectList(items, 1, false); }, 10305, u"Cannot find field Z - Native error: 10305");
  }
}

TEST_F(CrvRelationalAlgebraTest, CountWithoutGroupByGivesOneRowAlsoForAnEmptyTable) {
  MakeTable(u"S", kSales, kSalesRows);
  MakeTable(u"E", kSales, {});
  // The items come in by value, and the operator rewrites this copy; Release therefore has to be
  // given the copy too. Each call also empties expressions_, so the next call starts with its own
  // expressions alone.
  auto count = [&](const char16_t* table, bool grouped, std::vector<TCrvSelectListItem> items) {
    TKeys groupBy({{u"", u"G"}});
    const Int32 high = static_cast<Int32>(items.size()) - 1;
    auto op = std::make_unique<TCrvAOGroupBy>(Table(table), grouped ? &groupBy : nullptr, items, high);
    op->SetSelectList(items, high, false);
    Release(items);
    op->Open(true, nullptr, nullptr);
    return Read(*op);
  };
  EXPECT_EQ(count(u"S", false, {Expr(u"COUNT(*)", u"A"), Expr(u"COUNT(*)", u"B")}), (Rows{"6|6"}));
  // Without GROUP BY the whole input is one group, even if empty, so one row comes out with a
  // count of 0 and, in the next check, a NULL sum. With GROUP BY an empty table has no groups and
  // gives no row, as the last check shows.
  EXPECT_EQ(count(u"E", false, {Expr(u"COUNT(*)", u"A")}), (Rows{"0"}));
  EXPECT_EQ(count(u"E", false, {Expr(u"SUM(N)", u"A"), Expr(u"COUNT(N)", u"B")}), (Rows{"NULL|0"}));
  EXPECT_EQ(count(u"S", false, {Expr(u"SUM(N)", u"A"), Expr(u"COUNT(*)", u"B")}), (Rows{"15|6"}));
  EXPECT_EQ(count(u"E", true, {Field(u"G"), Expr(u"COUNT(*)", u"A")}), Rows{});
}

TEST_F(CrvRelationalAlgebraTest, CountingOverAJoinWhoseColumnsAreAllHidden) {
  MakeTable(u"A", {{u"X", adtInteger}}, {{"1"}, {"2"}, {"3"}});
  MakeTable(u"B", {{u"Y", adtInteger}}, {{"7"}, {"8"}});
  auto join = std::make_unique<TCrvAOJoin>(Table(u"A"), Table(u"B"), jkCross, false, nullptr, nullptr, nullptr);
  // The select list holds just COUNT(*), so no column of the join is asked for, yet the condition
  // still has to read X. It leaves 1 and 3 from A, each paired with both rows of B, which makes 4.
  join->AddCondition(Condition(u"X <> 2"));
  std::vector<TCrvSelectListItem> items = {Expr(u"COUNT(*)", u"N")};
  TCrvAOGroupBy op(std::move(join), nullptr, items, 0);
  op.SetSelectList(items, 0, false);
  Release(items);
  op.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(op), (Rows{"4"}));
}

TEST_F(CrvRelationalAlgebraTest, TopTakesTheFirstRowsInOrderAndAStartRow) {
  MakeTable(u"N", {{u"V", adtInteger}}, {{"4"}, {"9"}, {"1"}, {"7"}, {"3"}, {"8"}});
  auto top = [&](Int32 first, Int32 max, bool ordered) {
    auto source = std::make_unique<TCrvAOTableExpr>(Table(u"N"));
    std::vector<TCrvSelectListItem> items = {Field(u"V")};
    source->SetSelectList(items, 0, false);
    auto op = std::make_unique<TCrvAOSQLTopRowCount>(std::move(source));
    // The range counts from 1 and applies to the sorted rows, although it is set before the order.
    // Descending, the rows are 9, 8, 7, 4, 3, 1, so a start of 2 with 2 rows gives 8 and 7;
    // unsorted, a start of 3 gives 1 and 7. A start of -1 begins at the first row, and a maximum
    // of 0 gives none.
    op->SetRowRange(first, max);
    if (ordered) op->SetOrderBy(u"V", u"V", u"");
    op->Open(true, nullptr, nullptr);
    return Read(*op);
  };
  EXPECT_EQ(top(-1, 3, true), (Rows{"9", "8", "7"}));
  EXPECT_EQ(top(2, 2, true), (Rows{"8", "7"}));
  EXPECT_EQ(top(-1, 2, false), (Rows{"4", "9"}));
  EXPECT_EQ(top(3, 2, false), (Rows{"1", "7"}));
  EXPECT_EQ(top(-1, 0, false), Rows{});
}

TEST_F(CrvRelationalAlgebraTest, FreeingATreeLeavesNoTemporaryTables) {
  MakeTable(u"P", kPeople, kPeopleRows);
  UnicodeString name;
  {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(u"P"));
    std::vector<TCrvSelectListItem> items = {Field(u"NAME")};
    op->SetSelectList(items, 0, false);
    op->Open(true, nullptr, nullptr);
    // The name is copied out while the operator still exists, since the block's end destroys the
    // operator together with its result table. The probe below then looks for a temporary table of
    // that name.
    name = op->ResultTable->GetTableName();
    EXPECT_EQ(name.substr(0, 16), u"TEMPORARY_TABLE_");
    EXPECT_EQ(name.size(), 54u);
  }
  TCrvTable probe(nullptr);
  probe.SetTemporaryTable(true);
  probe.SetTableName(name);
  EXPECT_FALSE(probe.GetExists());
}

TEST_F(CrvRelationalAlgebraTest, ASetOperationThatComparesDropsBlobFields) {
  MakeTable(u"A", {{u"V", adtInteger}, {u"B", adtBlob}}, {{"1", "x"}, {"2", "y"}});
  MakeTable(u"B", {{u"V", adtInteger}, {u"B", adtBlob}}, {{"2", "y"}});
  auto input = [&](const char16_t* name) {
    auto op = std::make_unique<TCrvAOTableExpr>(Table(name));
    for (TCrvFieldLink& link : op->Links) link.Hidden = false;
    return op;
  };
  // UNION ALL compares no rows and keeps both columns. The second operation removes duplicates and
  // so must compare; its blob column is gone already after construction, and LinkCount falls from
  // 2 to 1. Code that addresses links by number must not assume the inputs' column count.
  TCrvAOUnion all(input(u"A"), input(u"B"), soUnion, nullptr, nullptr, false, false, nullptr);
  EXPECT_EQ(all.LinkCount, 2);
  all.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(all), (Rows{"1|blob:x", "2|blob:y", "2|blob:y"}));
  TCrvAOUnion distinct(input(u"A"), input(u"B"), soUnion, nullptr, nullptr, false, true, nullptr);
  EXPECT_EQ(distinct.LinkCount, 1);
  distinct.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(distinct), (Rows{"1", "2"}));
}

// Tables of a database file: the cursor command's walks open and lock them, a WHERE
// condition filters the table operator through its cursor, and a grouped join reads the
// filtered rows.
TEST_F(CrvRelationalAlgebraTest, AGroupedJoinOverTablesOfADatabaseFile) {
  // The database is declared before the operators, which hold a plain pointer to it, and so is
  // destroyed after them.
  std::unique_ptr<TCrvDatabase> db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  auto create = [&](const char16_t* name, const std::vector<TColumn>& columns, const std::vector<Row>& rows) {
    MakeTable(name, columns, rows, db->GetDatabaseName());
  };
  create(u"ORDERS", {{u"CUST", adtInteger}, {u"AMOUNT", adtInteger}},
         {{"1", "10"}, {"2", "5"}, {"1", "7"}, {"3", "1"}, {"2", "8"}, {"1", "2"}});
  create(u"CUSTOMERS", {{u"CUST", adtInteger}, {u"NAME", adtString, 10}}, {{"1", "ann"}, {"2", "ben"}, {"4", "dan"}});
  auto table = [&](const char16_t* name, const char16_t* alias) {
    auto component = std::make_unique<TCrvTable>(nullptr);
    component->SetDatabaseName(db->GetDatabaseName());
    component->SetTableName(name);
    return std::make_unique<TCrvAOTable>(name, alias, db.get(), std::move(component));
  };
  // A database that keeps everything in memory makes every result table above it do so.
  db->DisableTempFiles = true;
  auto orders = table(u"ORDERS", u"O");
  EXPECT_TRUE(orders->MemoryOnly);
  // The condition drops the orders (3, 1) and (1, 2). Customer 1 keeps 10 + 7 = 17 and customer 2
  // keeps 5 + 8 = 13, two orders each. Customer 4 has no orders, so the inner join leaves dan out.
  orders->AddCondition(Condition(u"AMOUNT > 2"));
  TKeys left({{u"O", u"CUST"}}), right({{u"C", u"CUST"}});
  auto join = std::make_unique<TCrvAOJoin>(std::move(orders), table(u"CUSTOMERS", u"C"), jkInner, false, &left, &right,
                                           nullptr);
  TKeys groupBy({{u"", u"NAME"}});
  std::vector<TCrvSelectListItem> items = {Field(u"NAME"), Expr(u"SUM(AMOUNT)", u"TOTAL"), Expr(u"COUNT(*)", u"N")};
  TCrvAOGroupBy op(std::move(join), &groupBy, items, 2);
  op.SetSelectList(items, 2, false);
  Release(items);
  // Tables are opened, then locked, before Open reads them. The two steps down from op lead
  // through the join to the ORDERS operator, whose TablesLocked shows that the lock and the unlock
  // reach the leaves of the tree.
  ASSERT_TRUE(op.OpenTables());
  ASSERT_TRUE(op.LockTables());
  EXPECT_TRUE(op.LeftChild->LeftChild->TablesLocked);
  EXPECT_TRUE(op.UnlockTables());
  EXPECT_FALSE(op.LeftChild->LeftChild->TablesLocked);
  ASSERT_TRUE(op.LockTables());
  op.Open(true, nullptr, nullptr);
  EXPECT_TRUE(op.UnlockTables());
  // Once opened, the operator has its rows in a result table and has let go of its inputs, so
  // LeftChild must not be followed after Open. Reading still works after the unlock because it no
  // longer touches the database tables.
  EXPECT_EQ(op.LeftChild, nullptr);
  EXPECT_EQ(Read(op), (Rows{"ann|17|2", "ben|13|2"}));
  EXPECT_TRUE(op.MemoryOnly);
  EXPECT_TRUE(op.ResultTable->TemporaryFilesFlag);
}

}  // namespace
}  // namespace crv::testing::relational_algebra
