// SELECT statements through the SQL processor over small tables of the in-memory store:
// projections, conditions, joins, grouping, ordering, TOP, set operations, subqueries and
// SELECT INTO with their exact rows, the parse and plan errors with their exact texts and
// positions, the planner's use of indexes, and damaged statements that must be refused
// cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvSQLProcessor.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::sql_select {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

using Rows = std::vector<std::string>;

class CrvSQLSelect : public TCrvComponentLayer {
 public:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    query_ = std::make_unique<TCrvDataSet>(nullptr);
    query_->SetDatabaseName(u"MEMORY");
    hold_ = std::make_unique<TCrvDatabaseHold>(*query_, 2);

    Create(u"emp", {{u"ID", adtInteger, 0}, {u"NAME", adtString, 20}, {u"DEPT", adtInteger, 0},
                    {u"SALARY", adtInteger, 0}},
           {{u"EMP_PK", u"ID", true}, {u"EMP_DEPT", u"DEPT", false}});
    Insert(u"emp", {u"1", u"Ann", u"10", u"100"});
    Insert(u"emp", {u"2", u"Bob", u"20", u"200"});
    Insert(u"emp", {u"3", u"Cid", u"10", u"150"});
    Insert(u"emp", {u"4", u"Dan", u"", u"120"});
    Insert(u"emp", {u"5", u"", u"30", u""});
    Create(u"dept", {{u"ID", adtInteger, 0}, {u"TITLE", adtString, 20}}, {{u"DEPT_PK", u"ID", true}});
    Insert(u"dept", {u"10", u"Sales"});
    Insert(u"dept", {u"20", u"Dev"});
    Insert(u"dept", {u"40", u"Ops"});
    Create(u"bonus", {{u"ID", adtInteger, 0}, {u"AMOUNT", adtInteger, 0}}, {});
    Insert(u"bonus", {u"1", u"5"});
    Insert(u"bonus", {u"3", u"7"});
  }

  // The plan of the one SELECT in text, built for a live result or not.
  std::unique_ptr<TCrvAO> Plan(const char16_t* text, bool live = true) {
    TCrvLexer lexer(text, false, nullptr);
    EXPECT_TRUE(lexer.NextCommand());
    TCrvSQLUnion command(lexer, query_.get());
    command.Parse();
    return command.BuildPlan(query_.get(), live, false, nullptr, nullptr);
  }

  void TearDown() override {
    processor_.reset();
    hold_.reset();
    query_.reset();
    TCrvComponentLayer::TearDown();
  }

  struct TField {
    const char16_t* Name;
    Byte Type;
    Int32 Size;
  };
  struct TIndex {
    const char16_t* Name;
    const char16_t* Fields;
    bool Primary;
  };

  static void Create(const char16_t* name, std::vector<TField> fields, std::vector<TIndex> indexes) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(name);
    for (const TField& f : fields) t.AdvFieldDefs().Add(f.Name, f.Type, f.Size);
    for (const TIndex& i : indexes)
      t.AdvIndexDefs().Add(i.Name, i.Fields,
                           i.Primary ? fw::TIndexOptions{fw::TIndexOption::ixPrimary} : fw::TIndexOptions{});
    t.CreateTable();
  }

  // Values as text; an empty text leaves the field NULL.
  static void Insert(const char16_t* name, std::vector<UnicodeString> values) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(name);
    t.Open();
    t.Append();
    for (std::size_t i = 0; i < values.size(); ++i)
      if (!values[i].empty()) t.Fields()->Fields(static_cast<Int32>(i))->SetAsWideString(values[i]);
    t.Post();
  }

  // Runs text; the result's rows as "v1|v2|...", NULL as "null".
  Rows Run(const UnicodeString& text) {
    processor_ = std::make_unique<TCrvSQLProcessor>(query_.get());
    processor_->SetSQLText(text);
    processor_->ExecuteStatements();
    return Read();
  }

  Rows Read() {
    Rows rows;
    TCrvSQLCommand* command = processor_->LastCommand();
    TCrvDataSet* result = command ? command->GetResultDataSet() : nullptr;
    if (!result) return rows;
    for (result->First(); !result->Eof(); result->Next()) {
      std::string row;
      for (Int32 i = 0; i < result->FieldCount(); ++i) {
        TCrvVariant v;
        result->GetEngineFieldValue(v, i, false);
        if (i) row += '|';
        row += v.IsNull() ? "null" : Utf8(v.GetAsWideString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The column names of the last result.
  std::string Columns() {
    std::string names;
    TCrvDataSet* result = processor_->LastCommand()->GetResultDataSet();
    for (Int32 i = 0; i < result->FieldCount(); ++i) {
      if (i) names += '|';
      names += Utf8(result->Fields()->Fields(i)->FieldName());
    }
    return names;
  }

  static Rows SortedRows(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<TCrvDataSet> query_;
  std::unique_ptr<TCrvDatabaseHold> hold_;
  std::unique_ptr<TCrvSQLProcessor> processor_;
};

struct TCase {
  const char16_t* Text;
  Rows Expected;
  bool Ordered = true;  // false: compared as sets
};

void RunCases(CrvSQLSelect& fixture, Rows (CrvSQLSelect::*run)(const UnicodeString&), const std::vector<TCase>& cases);

TEST_F(CrvSQLSelect, ProjectionsConditionsAndOrdering) {
  const std::vector<TCase> cases = {
      {u"SELECT ID, NAME FROM emp ORDER BY ID", {"1|Ann", "2|Bob", "3|Cid", "4|Dan", "5|null"}},
      {u"SELECT * FROM emp WHERE ID = 2", {"2|Bob|20|200"}},
      {u"select e.NAME from emp e where e.ID between 2 and 3 order by e.NAME desc", {"Cid", "Bob"}},
      // An empty string is NULL.
      {u"SELECT ID FROM emp WHERE NAME IS NULL", {"5"}},
      {u"SELECT ID FROM emp WHERE DEPT IS NULL OR SALARY IS NULL ORDER BY ID", {"4", "5"}},
      // A comparison with NULL is never true.
      {u"SELECT ID FROM emp WHERE DEPT <> 10 ORDER BY ID", {"2", "5"}},
      {u"SELECT ID, SALARY * 2 AS DOUBLED FROM emp WHERE SALARY > 120 ORDER BY ID", {"2|400", "3|300"}},
      {u"SELECT NAME || '!' FROM emp WHERE ID < 3 ORDER BY 1", {"Ann!", "Bob!"}},
      {u"SELECT DISTINCT DEPT FROM emp ORDER BY DEPT", {"null", "10", "20", "30"}},
      {u"SELECT NAME, SALARY FROM emp WHERE SALARY IS NOT NULL ORDER BY 2 DESC",
       {"Bob|200", "Cid|150", "Dan|120", "Ann|100"}},
      {u"SELECT DEPT, NAME FROM emp WHERE DEPT IS NOT NULL ORDER BY DEPT DESC, NAME",
       {"30|null", "20|Bob", "10|Ann", "10|Cid"}},
      {u"SELECT NAME AS N FROM emp WHERE ID < 4 ORDER BY N DESC", {"Cid", "Bob", "Ann"}},
      {u"SELECT * FROM emp ORDER BY 4 DESC, 1", {"2|Bob|20|200", "3|Cid|10|150", "4|Dan|null|120", "1|Ann|10|100",
                                                 "5|null|30|null"}},
      {u"SELECT TOP 2 ID FROM emp ORDER BY ID DESC", {"5", "4"}},
      {u"SELECT TOP 2, 3 ID FROM emp ORDER BY ID", {"3", "4"}},
      {u"SELECT TOP 0 ID FROM emp", {}},
      {u"SELECT DISTINCT TOP 2 DEPT FROM emp ORDER BY DEPT DESC", {"30", "20"}},
      // HAVING without groups filters the rows.
      {u"SELECT ID FROM emp HAVING ID > 3 ORDER BY ID", {"4", "5"}},
      {u"SELECT TOP 3 * FROM emp ORDER BY SALARY DESC", {"2|Bob|20|200", "3|Cid|10|150", "4|Dan|null|120"}},
      // WHERE and HAVING may name a plain column by its alias, qualified or not; the last
      // item of that alias wins, and a computed item's alias is not a column.
      {u"SELECT NAME AS WHO FROM emp WHERE WHO = 'Bob'", {"Bob"}},
      {u"SELECT e.NAME AS WHO FROM emp e WHERE e.WHO = 'Cid'", {"Cid"}},
      {u"SELECT ID, SALARY AS DEPT FROM emp WHERE DEPT = 200", {"2|200"}},
      {u"SELECT DEPT AS D, COUNT(*) FROM emp GROUP BY DEPT HAVING D = 20", {"20|1"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

TEST_F(CrvSQLSelect, RepeatedFieldsGetNumberedNames) {
  EXPECT_EQ(Run(u"SELECT ID, ID, ID FROM emp WHERE ID = 1"), Rows{"1|1|1"});
  EXPECT_EQ(Columns(), "ID|ID_1|ID_2");
  EXPECT_EQ(Run(u"SELECT NAME, NAME AS AGAIN FROM emp WHERE ID = 2"), Rows{"Bob|Bob"});
  EXPECT_EQ(Columns(), "NAME|AGAIN");
  EXPECT_EQ(Run(u"SELECT ID, NAME AS ID_1, ID FROM emp WHERE ID = 3"), Rows{"3|Cid|3"});
  EXPECT_EQ(Columns(), "ID|ID_1|ID_2");
}

// Aliases name the output columns as written, also when one takes another column's name;
// ORDER BY and an enclosing query then mean the output column of that name, WHERE and
// HAVING the column the alias stands for.
TEST_F(CrvSQLSelect, AliasesMayTradeColumnNames) {
  const char* swapped = "SALARY|ID";
  const std::vector<std::pair<TCase, const char*>> cases = {
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp", {"1|100", "2|200", "3|150", "4|120", "5|null"}}, swapped},
      {{u"SELECT TOP 2 ID AS SALARY, SALARY AS ID FROM emp", {"1|100", "2|200"}}, swapped},
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp ORDER BY 2 DESC", {"2|200", "3|150", "4|120", "1|100", "5|null"}},
       swapped},
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp ORDER BY ID", {"5|null", "1|100", "4|120", "3|150", "2|200"}},
       swapped},
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp ORDER BY SALARY DESC",
        {"5|null", "4|120", "3|150", "2|200", "1|100"}},
       swapped},
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp WHERE SALARY > 3", {"4|120", "5|null"}}, swapped},
      {{u"SELECT ID AS SALARY, SALARY AS ID FROM emp WHERE ID < 150", {"1|100", "4|120"}, false}, swapped},
      {{u"SELECT x.ID, x.SALARY FROM (SELECT ID AS SALARY, SALARY AS ID FROM emp) x WHERE x.SALARY = 2", {"200|2"}},
       "ID|SALARY"},
      {{u"SELECT DEPT AS N, COUNT(*) AS DEPT FROM emp WHERE DEPT IS NOT NULL GROUP BY DEPT ORDER BY DEPT DESC, N",
        {"10|2", "20|1", "30|1"}},
       "N|DEPT"},
      {{u"SELECT ID AS X, NAME AS X FROM emp WHERE ID = 2", {"2|Bob"}}, "X|X_1"},
      // The operators above the select list name their links after the names it shows.
      {{u"SELECT TOP 1 ID AS X, NAME AS x FROM emp WHERE ID = 2", {"2|Bob"}}, "X|x_1"},
      {{u"SELECT y.X, y.X_1 FROM (SELECT ID AS X, NAME AS X FROM emp) y WHERE y.X = 3", {"3|Cid"}}, "X|X_1"},
  };
  for (const auto& [c, columns] : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    Rows rows;
    try {
      rows = Run(c.Text);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(c.Ordered ? rows : SortedRows(rows), c.Ordered ? c.Expected : SortedRows(c.Expected));
    EXPECT_EQ(Columns(), columns);
  }
}

// ORDER BY finds an output column by a name in any script, also where the result tables
// cannot hold that name (their columns are named in the 8-bit code page).
TEST_F(CrvSQLSelect, OrderByNamesInAnyScript) {
  const std::vector<TCase> cases = {
      {u"SELECT NAME AS Имя FROM emp WHERE ID < 4 ORDER BY Имя DESC", {"Cid", "Bob", "Ann"}},
      {u"SELECT ID * 2 AS Двойной, ID * 3 AS Тройной FROM emp WHERE ID < 4 ORDER BY Тройной DESC",
       {"6|9", "4|6", "2|3"}},
      {u"SELECT x.[Имя] FROM (SELECT NAME AS Имя, ID FROM emp) x WHERE x.ID < 4 ORDER BY x.Имя DESC",
       {"Cid", "Bob", "Ann"}},
      {u"SELECT DEPT AS Отдел, COUNT(*) AS Число FROM emp GROUP BY DEPT ORDER BY Число DESC, Отдел",
       {"10|2", "null|1", "20|1", "30|1"}},
      {u"SELECT ID AS Ид FROM bonus UNION SELECT ID FROM dept ORDER BY Ид DESC", {"40", "20", "10", "3", "1"}},
      {u"SELECT DISTINCT DEPT AS Отдел FROM emp ORDER BY Отдел DESC", {"30", "20", "10", "null"}},
      {u"SELECT TOP 2 NAME AS 名前 FROM emp ORDER BY 名前 DESC", {"Dan", "Cid"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

TEST_F(CrvSQLSelect, Joins) {
  const std::vector<TCase> cases = {
      {u"SELECT e.NAME, d.TITLE FROM emp e JOIN dept d ON e.DEPT = d.ID ORDER BY e.NAME",
       {"Ann|Sales", "Bob|Dev", "Cid|Sales"}},
      {u"SELECT e.NAME, d.TITLE FROM emp e INNER JOIN dept d ON d.ID = e.DEPT AND e.SALARY > 120",
       {"Bob|Dev", "Cid|Sales"}, false},
      {u"SELECT e.ID, d.TITLE FROM emp e LEFT OUTER JOIN dept d ON e.DEPT = d.ID ORDER BY e.ID",
       {"1|Sales", "2|Dev", "3|Sales", "4|null", "5|null"}},
      {u"SELECT e.ID, d.TITLE FROM emp e RIGHT JOIN dept d ON e.DEPT = d.ID",
       {"1|Sales", "3|Sales", "2|Dev", "null|Ops"}, false},
      {u"SELECT e.ID, d.ID FROM emp e FULL JOIN dept d ON e.DEPT = d.ID",
       {"1|10", "3|10", "2|20", "4|null", "5|null", "null|40"}, false},
      {u"SELECT e.ID, d.TITLE FROM emp e, dept d WHERE e.DEPT = d.ID AND e.SALARY > 100 ORDER BY e.ID",
       {"2|Dev", "3|Sales"}},
      {u"SELECT COUNT(*) FROM emp, dept", {"15"}},
      {u"SELECT COUNT(*) FROM emp CROSS JOIN dept", {"15"}},
      {u"SELECT NAME, AMOUNT FROM emp JOIN bonus USING (ID) ORDER BY NAME", {"Ann|5", "Cid|7"}},
      {u"SELECT e.NAME, b.AMOUNT, d.TITLE FROM emp e JOIN bonus b ON e.ID = b.ID JOIN dept d ON e.DEPT = d.ID",
       {"Ann|5|Sales", "Cid|7|Sales"}, false},
      {u"SELECT x.NAME FROM (SELECT NAME, SALARY FROM emp WHERE SALARY >= 150) x ORDER BY x.NAME", {"Bob", "Cid"}},
      {u"SELECT x.N FROM (SELECT COUNT(*) AS N FROM emp) AS x", {"5"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

// Grouping over a larger table with NULL keys and values, against sums worked out here:
// the same rows whether the table is grouped in one pass, by runs of its ordered rows (a
// float MIN or an AVG needs those) or by runs after too many groups for one pass.
TEST_F(CrvSQLSelect, GroupingMatchesAModelWhicheverWayTheRowsAreGrouped) {
  Create(u"g", {{u"ID", adtInteger, 0}, {u"CAT", adtInteger, 0}, {u"SUB", adtSmallInt, 0}, {u"DUE", adtDate, 0},
                {u"AMOUNT", adtLargeInt, 0}, {u"RATE", adtFloat, 0}},
         {{u"G_PK", u"ID", true}});
  struct TRow {
    int Id;
    std::optional<int> Cat, Sub;
    std::optional<long long> Amount;
  };
  std::mt19937 random(4242);
  std::vector<TRow> rows;
  for (int id = 1; id <= 600; ++id) {
    TRow r{id, {}, {}, {}};
    if (random() % 10 != 0) r.Cat = static_cast<int>(random() % 23) - 11;
    if (random() % 12 != 0) r.Sub = static_cast<int>(random() % 3);
    if (random() % 7 != 0) r.Amount = static_cast<long long>(random() % 2000001) - 1000000;
    rows.push_back(r);
    auto text = [](const auto& v) { return v ? fw::IntToStr(static_cast<Int64>(*v)) : UnicodeString(); };
    Insert(u"g", {fw::IntToStr(id), text(r.Cat), text(r.Sub), u"", text(r.Amount), fw::IntToStr(id % 5)});
  }
  {
    // Nine days, one of them NULL.
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"g");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      const Int64 id = t.Fields()->Fields(0)->GetAsLargeInt();
      if (id % 9 == 0) continue;
      t.Edit();
      t.Fields()->Fields(3)->SetAsDateTime(45000.0 + static_cast<double>(id % 9));
      t.Post();
    }
  }
  // CAT, [SUB,] COUNT(*), COUNT(AMOUNT), SUM(AMOUNT), MIN(AMOUNT), MAX(AMOUNT) per group,
  // groups in ascending order with NULL first.
  auto model = [&](bool bySub, int fromId, long long minCount) {
    using TKey = std::pair<std::optional<int>, std::optional<int>>;
    struct TAgg {
      long long Count = 0, Values = 0, Sum = 0, Min = 0, Max = 0;
    };
    std::map<TKey, TAgg> groups;
    for (const TRow& r : rows) {
      if (r.Id <= fromId) continue;
      TAgg& a = groups[{r.Cat, bySub ? r.Sub : std::optional<int>()}];
      ++a.Count;
      if (!r.Amount) continue;
      a.Min = a.Values == 0 ? *r.Amount : std::min(a.Min, *r.Amount);
      a.Max = a.Values == 0 ? *r.Amount : std::max(a.Max, *r.Amount);
      a.Sum += *r.Amount;
      ++a.Values;
    }
    Rows out;
    auto text = [](const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); };
    for (const auto& [key, a] : groups) {
      if (a.Count <= minCount) continue;
      std::string row = text(key.first) + "|";
      if (bySub) row += text(key.second) + "|";
      row += std::to_string(a.Count) + "|" + std::to_string(a.Values) + "|";
      row += a.Values ? std::to_string(a.Sum) + "|" + std::to_string(a.Min) + "|" + std::to_string(a.Max)
                      : std::string("null|null|null");
      out.push_back(row);
    }
    return out;
  };
  const UnicodeString aggregates = u"COUNT(*), COUNT(AMOUNT), SUM(AMOUNT), MIN(AMOUNT), MAX(AMOUNT)";
  const Rows byCat = model(false, 0, 0), bySub = model(true, 0, 0), filtered = model(false, 250, 0),
             having = model(false, 0, 25);
  ASSERT_GT(byCat.size(), 20u);
  for (const std::size_t cap : {std::size_t{1} << 16, std::size_t{5}}) {
    TCrvAOGroupBy::MaxOnePassGroups = cap;
    SCOPED_TRACE(cap);
    EXPECT_EQ(Run(u"SELECT CAT, " + aggregates + u" FROM g GROUP BY CAT"), byCat);
    EXPECT_EQ(Run(u"SELECT CAT, SUB, " + aggregates + u" FROM g GROUP BY CAT, SUB"), bySub);
    EXPECT_EQ(Run(u"SELECT CAT, " + aggregates + u" FROM g WHERE ID > 250 GROUP BY CAT"), filtered);
    EXPECT_EQ(Run(u"SELECT CAT, " + aggregates + u" FROM g GROUP BY CAT HAVING COUNT(*) > 25"), having);
    // An aggregate that needs the ordered rows: the others come out the same beside it.
    Rows withRate = Run(u"SELECT CAT, " + aggregates + u", MIN(RATE) FROM g GROUP BY CAT");
    for (std::string& row : withRate) row.erase(row.rfind('|'));
    EXPECT_EQ(withRate, byCat);
    // Grouped values in expressions and the group's date.
    const Rows shifted = Run(u"SELECT CAT + 1, SUM(AMOUNT) + COUNT(*) FROM g WHERE CAT IS NOT NULL GROUP BY CAT");
    ASSERT_EQ(shifted.size(), byCat.size() - 1);
    EXPECT_EQ(Run(u"SELECT DUE, COUNT(*) FROM g GROUP BY DUE").size(), 9u);
    EXPECT_EQ(Run(u"SELECT CAT, COUNT(*) FROM g GROUP BY CAT ORDER BY 2 DESC, 1").size(), byCat.size());
  }
  TCrvAOGroupBy::MaxOnePassGroups = std::size_t{1} << 16;
}

// ORDER BY over number columns with many equal values and NULLs: rows with equal keys
// come out in the table's order, whatever order the result's rows were written in.
TEST_F(CrvSQLSelect, OrderByKeepsTheTableOrderOfEqualKeys) {
  Create(u"o", {{u"ID", adtInteger, 0}, {u"A", adtInteger, 0}, {u"B", adtSmallInt, 0}, {u"N", adtString, 8}}, {});
  struct TRow {
    int Id;
    std::optional<int> A, B;
  };
  std::mt19937 random(99);
  std::vector<TRow> rows;
  for (int i = 0; i < 300; ++i) {
    // IDs out of order, so that the table's order is not the order of any column.
    TRow r{static_cast<int>((i * 37) % 300), {}, {}};
    if (random() % 8 != 0) r.A = static_cast<int>(random() % 6) - 2;
    if (random() % 5 != 0) r.B = static_cast<int>(random() % 3);
    rows.push_back(r);
    auto text = [](const std::optional<int>& v) { return v ? fw::IntToStr(*v) : UnicodeString(); };
    Insert(u"o", {fw::IntToStr(r.Id), text(r.A), text(r.B), u"n" + fw::IntToStr(r.Id % 7)});
  }
  // -1, 0, 1 with NULL first; reversed for a descending column.
  auto compare = [](const std::optional<int>& x, const std::optional<int>& y, bool descending) {
    int c = 0;
    if (x.has_value() != y.has_value())
      c = x ? 1 : -1;
    else if (x && *x != *y)
      c = *x < *y ? -1 : 1;
    return descending ? -c : c;
  };
  auto model = [&](bool aDesc, bool byB, bool bDesc) {
    std::vector<TRow> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const TRow& x, const TRow& y) {
      const int c = compare(x.A, y.A, aDesc);
      if (c != 0) return c < 0;
      return byB && compare(x.B, y.B, bDesc) < 0;
    });
    Rows out;
    for (const TRow& r : sorted) out.push_back(std::to_string(r.Id));
    return out;
  };
  EXPECT_EQ(Run(u"SELECT ID FROM o ORDER BY A"), model(false, false, false));
  EXPECT_EQ(Run(u"SELECT ID, A FROM o ORDER BY A DESC").size(), rows.size());
  Rows ids;
  for (const std::string& row : Run(u"SELECT ID, A FROM o ORDER BY A DESC")) ids.push_back(row.substr(0, row.find('|')));
  EXPECT_EQ(ids, model(true, false, false));
  EXPECT_EQ(Run(u"SELECT ID FROM o ORDER BY A, B DESC"), model(false, true, true));
  EXPECT_EQ(Run(u"SELECT ID FROM o ORDER BY A DESC, B"), model(true, true, false));
  // An output name that is not the column's own, and a text column beside.
  EXPECT_EQ(Run(u"SELECT ID, A AS X FROM o ORDER BY X, B DESC").size(), rows.size());
  ids.clear();
  for (const std::string& row : Run(u"SELECT ID, A AS X FROM o ORDER BY X, B DESC"))
    ids.push_back(row.substr(0, row.find('|')));
  EXPECT_EQ(ids, model(false, true, true));
  ids.clear();
  for (const std::string& row : Run(u"SELECT ID, N FROM o ORDER BY A, B DESC")) ids.push_back(row.substr(0, row.find('|')));
  EXPECT_EQ(ids, model(false, true, true));
}

// Ordered results whose columns are copied from the tables' records as bytes hold every
// value and NULL of every type as the table has it, beside computed columns and columns
// of a join's null side.
TEST_F(CrvSQLSelect, OrderedResultsCopyEveryColumnTypeAsTheTableHoldsIt) {
  Create(u"ty", {{u"ID", adtInteger, 0}, {u"S", adtString, 10}, {u"W", adtWideString, 6}, {u"SI", adtSmallInt, 0},
                 {u"LI", adtLargeInt, 0}, {u"F", adtFloat, 0}, {u"C", adtCurrency, 0}, {u"D", adtDate, 0},
                 {u"T", adtTime, 0}, {u"DT", adtDateTime, 0}, {u"L", adtLogical, 0}, {u"B", adtByte, 0},
                 {u"CA", adtCardinal, 0}, {u"AI", adtAutoInc, 0}},
         {});
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"ty");
    t.Open();
    std::mt19937 random(7);
    for (int i = 0; i < 150; ++i) {
      const int v = static_cast<int>(random() % 1000) - 500;
      t.Append();
      fw::TFields& f = *t.Fields();
      f.Fields(0)->SetAsInteger((i * 41) % 150);
      // Every other column NULL in about a quarter of the rows.
      auto set = [&](Int32 n, auto&& write) {
        if (random() % 4 != 0) write(*f.Fields(n));
      };
      set(1, [&](fw::TField& x) { x.SetAsString(u"s" + fw::IntToStr(v)); });
      set(2, [&](fw::TField& x) { x.SetAsWideString(u"w" + fw::IntToStr(v % 77)); });
      set(3, [&](fw::TField& x) { x.SetAsInteger(v); });
      set(4, [&](fw::TField& x) { x.SetAsLargeInt(Int64{v} * 1000000007LL); });
      set(5, [&](fw::TField& x) { x.SetAsFloat(v + 0.25); });
      set(6, [&](fw::TField& x) { x.SetAsCurrency(v + 0.5); });
      set(7, [&](fw::TField& x) { x.SetAsDateTime(43000.0 + v); });
      set(8, [&](fw::TField& x) { x.SetAsDateTime((i % 96) / 96.0); });
      set(9, [&](fw::TField& x) { x.SetAsDateTime(44000.0 + v + (i % 24) / 24.0); });
      set(10, [&](fw::TField& x) { x.SetAsBoolean(i % 2 != 0); });
      set(11, [&](fw::TField& x) { x.SetAsInteger(i % 256); });
      set(12, [&](fw::TField& x) { x.SetAsLargeInt(3000000000LL + i); });
      t.Post();
    }
  }
  // The table's own rows, read through the table, by ID.
  std::map<int, std::string> byId;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"ty");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (Int32 i = 0; i < t.FieldCount(); ++i) {
        TCrvVariant v;
        t.GetEngineFieldValue(v, i, false);
        if (i) row += '|';
        row += v.IsNull() ? "null" : Utf8(v.GetAsWideString());
      }
      byId[std::atoi(row.c_str())] = row;
    }
  }
  ASSERT_EQ(byId.size(), 150u);
  Rows descending;
  for (auto it = byId.rbegin(); it != byId.rend(); ++it) descending.push_back(it->second);
  EXPECT_EQ(Run(u"SELECT * FROM ty ORDER BY ID DESC"), descending);
  EXPECT_EQ(Run(u"SELECT ID, S, W, SI, LI, F, C, D, T, DT, L, B, CA, AI FROM ty WHERE ID >= 0 ORDER BY ID DESC"),
            descending);
  // A computed column between copied ones, and the same column twice.
  Rows computed;
  for (const std::string& row : descending) {
    const int id = std::atoi(row.c_str());
    const std::string s = row.substr(row.find('|') + 1, row.find('|', row.find('|') + 1) - row.find('|') - 1);
    computed.push_back(std::to_string(id) + "|" + std::to_string(id + 1) + "|" + s + "|" + s);
  }
  EXPECT_EQ(Run(u"SELECT ID, ID + 1, S, S FROM ty ORDER BY ID DESC"), computed);
  // A join whose other side has no row for most IDs: those columns are NULL.
  Create(u"tz", {{u"K", adtInteger, 0}, {u"V", adtString, 8}}, {});
  Insert(u"tz", {u"3", u"three"});
  Insert(u"tz", {u"140", u"h140"});
  Rows joined;
  for (auto it = byId.rbegin(); it != byId.rend(); ++it) {
    const std::string v = it->first == 3 ? "three" : it->first == 140 ? "h140" : "null";
    joined.push_back(std::to_string(it->first) + "|" + v + "|" + (v == "null" ? "null" : std::to_string(it->first)));
  }
  EXPECT_EQ(Run(u"SELECT t.ID, z.V, z.K FROM ty t LEFT OUTER JOIN tz z ON z.K = t.ID ORDER BY t.ID DESC"), joined);
}

// An ordered result of more rows than go into the result table in one batch: every row
// comes out once, in order, with its own values.
TEST_F(CrvSQLSelect, OrderedResultsOfManyRowsComeOutWhole) {
  Create(u"big", {{u"ID", adtInteger, 0}, {u"V", adtInteger, 0}}, {});
  constexpr int kRows = 9000;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"big");
    t.Open();
    for (int i = 0; i < kRows; ++i) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(i);
      t.Fields()->Fields(1)->SetAsInteger((i * 7919) % kRows);
      t.Post();
    }
  }
  std::vector<int> idOf(kRows);
  for (int i = 0; i < kRows; ++i) idOf[static_cast<std::size_t>((i * 7919) % kRows)] = i;
  Rows expected;
  for (int v = kRows; v-- > 0;) expected.push_back(std::to_string(idOf[static_cast<std::size_t>(v)]) + "|" + std::to_string(v));
  EXPECT_EQ(Run(u"SELECT ID, V FROM big ORDER BY V DESC"), expected);
}

// A join's smaller input goes outside, which decides the order of the pairs of equal
// keys; a filtered table counts the rows that pass its filter, also where its table is
// larger than the other input.
TEST_F(CrvSQLSelect, TheSmallerJoinInputGoesOutsideAlsoWhenFiltered) {
  Create(u"jl", {{u"K", adtInteger, 0}, {u"N", adtString, 4}, {u"F", adtInteger, 0}}, {});
  Create(u"jr", {{u"K", adtInteger, 0}, {u"N", adtString, 4}}, {});
  const char16_t* left[] = {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h", u"i", u"j"};
  for (int i = 0; i < 10; ++i) Insert(u"jl", {u"1", left[i], i < 2 ? u"1" : i < 5 ? u"2" : u"3"});
  for (const char16_t* n : {u"x", u"y", u"z"}) Insert(u"jr", {u"1", n});
  // Two rows pass the filter, fewer than the three of the other side: they go outside.
  EXPECT_EQ(Run(u"SELECT l.N, r.N FROM jl l JOIN jr r ON l.K = r.K WHERE l.F = 1"),
            (Rows{"a|x", "a|y", "a|z", "b|x", "b|y", "b|z"}));
  // Five rows pass: the other side, smaller, goes outside.
  EXPECT_EQ(Run(u"SELECT l.N, r.N FROM jl l JOIN jr r ON l.K = r.K WHERE l.F <= 2"),
            (Rows{"a|x", "b|x", "c|x", "d|x", "e|x", "a|y", "b|y", "c|y", "d|y", "e|y", "a|z", "b|z", "c|z", "d|z",
                  "e|z"}));
  // The same with the filtered table on the right.
  EXPECT_EQ(Run(u"SELECT l.N, r.N FROM jr r JOIN jl l ON l.K = r.K WHERE l.F = 1"),
            (Rows{"a|x", "a|y", "a|z", "b|x", "b|y", "b|z"}));
}

TEST_F(CrvSQLSelect, GroupingAndAggregates) {
  const std::vector<TCase> cases = {
      {u"SELECT DEPT, COUNT(*) AS N, SUM(SALARY) AS S FROM emp GROUP BY DEPT ORDER BY DEPT",
       {"null|1|120", "10|2|250", "20|1|200", "30|1|null"}},
      {u"SELECT DEPT, COUNT(*) FROM emp GROUP BY DEPT HAVING COUNT(*) > 1", {"10|2"}},
      {u"SELECT COUNT(*), MIN(SALARY), MAX(SALARY), COUNT(SALARY) FROM emp", {"5|100|200|4"}},
      {u"SELECT AVG(SALARY) FROM emp WHERE DEPT = 10", {"125"}},
      {u"SELECT COUNT(*) FROM emp WHERE ID > 100", {"0"}},
      {u"SELECT DEPT FROM emp WHERE ID > 100 GROUP BY DEPT", {}},
      {u"SELECT d.TITLE, COUNT(*) FROM emp e JOIN dept d ON e.DEPT = d.ID GROUP BY d.TITLE ORDER BY 1",
       {"Dev|1", "Sales|2"}},
      {u"SELECT DISTINCT DEPT, COUNT(*) FROM emp WHERE DEPT IS NOT NULL GROUP BY DEPT ORDER BY 1",
       {"10|2", "20|1", "30|1"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

TEST_F(CrvSQLSelect, SetOperations) {
  const std::vector<TCase> cases = {
      {u"SELECT DEPT FROM emp UNION SELECT ID FROM dept ORDER BY 1", {"null", "10", "20", "30", "40"}},
      {u"SELECT DEPT FROM emp WHERE DEPT = 10 UNION ALL SELECT ID FROM dept WHERE ID = 10", {"10", "10", "10"}},
      {u"SELECT DEPT FROM emp INTERSECT SELECT ID FROM dept", {"10", "20"}, false},
      {u"SELECT ID FROM dept EXCEPT SELECT DEPT FROM emp", {"40"}},
      {u"SELECT ID FROM dept MINUS SELECT DEPT FROM emp WHERE DEPT > 10", {"10", "40"}, false},
      // With ALL every left row that has a match (has none) comes out, repeats included.
      {u"SELECT DEPT FROM emp INTERSECT ALL SELECT ID FROM dept", {"10", "10", "20"}, false},
      {u"SELECT DEPT FROM emp WHERE ID <> 4 EXCEPT ALL SELECT ID FROM dept WHERE ID > 10", {"10", "10", "30"}, false},
      // INTERSECT binds tighter than UNION.
      {u"SELECT ID FROM bonus UNION SELECT ID FROM dept INTERSECT SELECT DEPT FROM emp ORDER BY 1",
       {"1", "3", "10", "20"}},
      {u"(SELECT ID FROM bonus UNION SELECT ID FROM dept) INTERSECT SELECT DEPT FROM emp ORDER BY 1", {"10", "20"}},
      // The ORDER BY after the last SELECT orders the whole result when that SELECT sits below
      // an INTERSECT node, however deep.
      {u"SELECT ID FROM bonus UNION ALL SELECT ID FROM dept INTERSECT SELECT DEPT FROM emp ORDER BY 1 DESC",
       {"20", "10", "3", "1"}},
      {u"SELECT ID FROM dept EXCEPT SELECT ID FROM bonus INTERSECT SELECT ID FROM emp ORDER BY 1 DESC",
       {"40", "20", "10"}},
      {u"SELECT ID FROM bonus UNION ALL SELECT ID FROM emp WHERE ID = 2 INTERSECT SELECT ID FROM emp "
       u"INTERSECT SELECT ID FROM emp WHERE ID < 5 ORDER BY ID DESC",
       {"3", "2", "1"}},
      // ORDER BY after the last SELECT orders the whole result, by number or by name.
      {u"SELECT ID, TITLE FROM dept UNION SELECT ID, NAME FROM emp WHERE ID < 3 ORDER BY 2 DESC",
       {"10|Sales", "40|Ops", "20|Dev", "2|Bob", "1|Ann"}},
      {u"SELECT ID FROM bonus UNION SELECT ID FROM dept ORDER BY ID DESC", {"40", "20", "10", "3", "1"}},
      {u"SELECT ID FROM bonus UNION CORRESPONDING BY (ID) SELECT ID, TITLE FROM dept ORDER BY 1",
       {"1", "3", "10", "20", "40"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

// BETWEEN over an indexed column (the key, the department) gives what the same test over
// every row gives: bounds in either order, NULL bounds and NULL values, bounds that the
// index cannot take as keys, its negation.
TEST_F(CrvSQLSelect, BetweenOverAnIndexGivesTheScansRows) {
  const std::vector<TCase> cases = {
      {u"SELECT ID FROM emp WHERE ID BETWEEN 2 AND 4 ORDER BY ID", {"2", "3", "4"}},
      {u"SELECT ID FROM emp WHERE ID BETWEEN 4 AND 2", {}},
      {u"SELECT ID FROM emp WHERE DEPT BETWEEN 10 AND 20 ORDER BY ID", {"1", "2", "3"}},
      {u"SELECT ID FROM emp WHERE DEPT BETWEEN 11 AND 30 ORDER BY ID", {"2", "5"}},
      {u"SELECT ID FROM emp WHERE DEPT BETWEEN NULL AND 30", {}},
      {u"SELECT ID FROM emp WHERE NOT (DEPT BETWEEN 10 AND 20) ORDER BY ID", {"5"}},
      {u"SELECT ID FROM emp WHERE DEPT NOT BETWEEN 10 AND 20 ORDER BY ID", {"5"}},
      {u"SELECT ID FROM emp WHERE ID BETWEEN 1.5 AND 3 ORDER BY ID", {"2", "3"}},
      {u"SELECT ID FROM emp WHERE ID BETWEEN 2 AND 4 AND DEPT BETWEEN 10 AND 10", {"3"}},
      {u"SELECT ID FROM emp WHERE ID BETWEEN -5 AND 10000000000 ORDER BY ID", {"1", "2", "3", "4", "5"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

TEST_F(CrvSQLSelect, Subqueries) {
  const std::vector<TCase> cases = {
      {u"SELECT NAME FROM emp WHERE DEPT IN (SELECT ID FROM dept WHERE TITLE = 'Sales') ORDER BY NAME",
       {"Ann", "Cid"}},
      // A NULL value equals no row and is not known to differ from any: Dan's NULL
      // department is neither IN nor NOT IN the subquery's rows, not even a NULL one.
      {u"SELECT ID FROM emp WHERE DEPT NOT IN (SELECT ID FROM dept) ORDER BY ID", {"5"}},
      {u"SELECT ID FROM emp WHERE DEPT IN (SELECT DEPT FROM emp WHERE ID = 4)", {}},
      {u"SELECT ID FROM emp WHERE DEPT IN (SELECT DEPT FROM emp WHERE ID = 2)", {"2"}},
      {u"SELECT NAME FROM emp WHERE SALARY = (SELECT MAX(SALARY) FROM emp)", {"Bob"}},
      {u"SELECT ID, (SELECT TITLE FROM dept WHERE ID = 20) FROM emp WHERE ID = 1", {"1|Dev"}},
      {u"SELECT NAME FROM emp WHERE SALARY > ALL (SELECT SALARY FROM emp WHERE DEPT = 10)", {"Bob"}},
      {u"SELECT NAME FROM emp WHERE SALARY < ANY (SELECT SALARY FROM emp WHERE DEPT = 10) ORDER BY NAME",
       {"Ann", "Dan"}},
      {u"SELECT NAME FROM emp WHERE SALARY >= SOME (SELECT SALARY FROM emp WHERE DEPT = 20)", {"Bob"}},
      {u"SELECT NAME FROM emp WHERE SALARY <> ALL (SELECT SALARY FROM emp WHERE DEPT = 10) ORDER BY NAME",
       {"Bob", "Dan"}},
      {u"SELECT NAME FROM emp WHERE SALARY = ALL (SELECT SALARY FROM emp WHERE ID = 3)", {"Cid"}},
      // Over an empty query ALL is false as well as ANY.
      {u"SELECT ID FROM emp WHERE 5 > ALL (SELECT ID FROM dept WHERE ID > 100)", {}},
      {u"SELECT ID FROM emp WHERE EXISTS (SELECT ID FROM dept WHERE ID > 100)", {}},
      {u"SELECT COUNT(*) FROM emp WHERE EXISTS (SELECT ID FROM dept WHERE ID = 40)", {"5"}},
      // Correlated.
      {u"SELECT d.TITLE FROM dept d WHERE EXISTS (SELECT * FROM emp e WHERE e.DEPT = d.ID) ORDER BY d.TITLE",
       {"Dev", "Sales"}},
      {u"SELECT d.TITLE FROM dept d WHERE NOT EXISTS (SELECT * FROM emp e WHERE e.DEPT = d.ID)", {"Ops"}},
      {u"SELECT e.NAME FROM emp e WHERE e.SALARY > (SELECT AVG(x.SALARY) FROM emp x WHERE x.DEPT = e.DEPT)",
       {"Cid"}},
      {u"SELECT e.NAME, (SELECT d.TITLE FROM dept d WHERE d.ID = e.DEPT) FROM emp e WHERE e.ID < 4 ORDER BY 1",
       {"Ann|Sales", "Bob|Dev", "Cid|Sales"}},
      // The table's own name, where the subquery reads the table under an alias, is the
      // enclosing query's row; a subquery that reads it under its own name has its own row.
      // (A query that reads it only under an alias does not answer to its name at all.)
      {u"SELECT NAME FROM emp WHERE EXISTS (SELECT * FROM emp q WHERE q.SALARY > emp.SALARY) ORDER BY NAME",
       {"Ann", "Cid", "Dan"}},
      {u"SELECT e.NAME FROM emp e WHERE e.ID = 1 AND NOT EXISTS (SELECT * FROM emp WHERE emp.ID = 2)", {}},
      // A scalar query as a primary value gives NULL for no row.
      {u"SELECT ID, (SELECT ID FROM dept WHERE ID = 99) FROM emp WHERE ID = 1", {"1|null"}},
  };
  RunCases(*this, &CrvSQLSelect::Run, cases);
}

TEST_F(CrvSQLSelect, SelectIntoCopiesTheRowsWithoutIndexes) {
  EXPECT_EQ(Run(u"SELECT ID, NAME INTO copy FROM emp WHERE ID < 3"), (Rows{"1|Ann", "2|Bob"}));
  EXPECT_EQ(Run(u"SELECT * FROM copy ORDER BY ID"), (Rows{"1|Ann", "2|Bob"}));
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"copy");
    t.Open();
    EXPECT_EQ(t.AdvIndexDefs().Count(), 0);
  }
  // The whole table, and a computed list written straight into the target.
  Run(u"SELECT * INTO MEMORY whole FROM dept");
  EXPECT_EQ(Run(u"SELECT * FROM whole ORDER BY ID"), (Rows{"10|Sales", "20|Dev", "40|Ops"}));
  Run(u"SELECT ID * 10 AS TEN, TITLE INTO MEMORY IMMEDIATE tens FROM dept WHERE ID < 40");
  EXPECT_EQ(Run(u"SELECT TEN, TITLE FROM tens ORDER BY TEN"), (Rows{"100|Sales", "200|Dev"}));
  Run(u"SELECT * INTO both FROM (SELECT ID FROM bonus UNION SELECT ID FROM dept) u");
  EXPECT_EQ(Run(u"SELECT * FROM both ORDER BY 1"), (Rows{"1", "3", "10", "20", "40"}));

  // A target of another database goes there, whether the rows are copied or written.
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  Run(u"SELECT ID, TITLE INTO iw_changes_db.copied FROM dept WHERE ID > 10");
  Run(u"SELECT ID + 1 AS NXT INTO iw_changes_db.[next ids] FROM dept");
  for (const auto& [name, expected] : {std::pair<const char16_t*, Rows>{u"copied", {"20|Dev", "40|Ops"}},
                                       std::pair<const char16_t*, Rows>{u"next ids", {"11", "21", "41"}}}) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(name);
    t.Open();
    Rows rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (Int32 i = 0; i < t.FieldCount(); ++i) row += (i ? "|" : "") + Utf8(t.Fields()->Fields(i)->AsWideString());
      rows.push_back(row);
    }
    EXPECT_EQ(SortedRows(rows), expected) << Utf8(name);
  }
  db->Close();
}

// Index use: a condition that the index serves is taken out of the row test, so that a
// ROWNUM test before it counts only the rows the index range delivers.
TEST_F(CrvSQLSelect, IndexedConditionsReadOnlyTheirRange) {
  Create(u"big", {{u"ID", adtInteger, 0}, {u"V", adtInteger, 0}}, {{u"BIG_PK", u"ID", true}});
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"big");
    t.Open();
    for (int i = 1; i <= 2000; ++i) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(i);
      t.Fields()->Fields(1)->SetAsInteger(i % 7);
      t.Post();
    }
  }
  // Without the index the first two rows read would pass ROWNUM and fail the range.
  EXPECT_EQ(Run(u"SELECT ID FROM big WHERE ROWNUM <= 2 AND ID >= 1500"), (Rows{"1500", "1501"}));
  EXPECT_EQ(Run(u"SELECT ID FROM big WHERE ROWNUM <= 2 AND ID = 1700"), (Rows{"1700"}));
  // The same over a field without index reads from the start.
  EXPECT_EQ(Run(u"SELECT ID FROM big WHERE ROWNUM <= 2 AND V = 6 AND ID > 10"), (Rows{}));
}

// Ranges and joins over indexes of many leaves with long runs of equal keys: ranges with
// two bounds and with one, in either direction, and a join whose filtered outer table is
// read in its key order while the inner one is sought and stepped, all as a model gives.
TEST_F(CrvSQLSelect, RangesAndJoinsOverLargeIndexesMatchAModel) {
  Create(u"many", {{u"ID", adtInteger, 0}, {u"K", adtInteger, 0}, {u"V", adtInteger, 0}},
         {{u"MANY_PK", u"ID", true}, {u"MANY_K", u"K", false}});
  Create(u"keys", {{u"ID", adtInteger, 0}, {u"W", adtInteger, 0}}, {{u"KEYS_PK", u"ID", true}});
  struct TRow {
    int Id, K, V;
  };
  std::vector<TRow> many;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"many");
    t.Open();
    for (int i = 1; i <= 3000; ++i) {
      const TRow r{i, (i * 37) % 500, i % 5};
      many.push_back(r);
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(r.Id);
      t.Fields()->Fields(1)->SetAsInteger(r.K);
      t.Fields()->Fields(2)->SetAsInteger(r.V);
      t.Post();
    }
    TCrvTable k(nullptr);
    k.SetDatabaseName(u"MEMORY");
    k.SetTableName(u"keys");
    k.Open();
    for (int i = 0; i < 600; i += 3) {
      k.Append();
      k.Fields()->Fields(0)->SetAsInteger(i);
      k.Fields()->Fields(1)->SetAsInteger(i % 4);
      k.Post();
    }
  }
  auto model = [&](auto keep) {
    Rows rows;
    for (const TRow& r : many)
      if (keep(r)) rows.push_back(std::to_string(r.Id));
    return SortedRows(rows);
  };
  EXPECT_EQ(SortedRows(Run(u"SELECT ID FROM many WHERE K >= 120 AND K <= 260")),
            model([](const TRow& r) { return r.K >= 120 && r.K <= 260; }));
  EXPECT_EQ(SortedRows(Run(u"SELECT ID FROM many WHERE K >= 430")), model([](const TRow& r) { return r.K >= 430; }));
  EXPECT_EQ(SortedRows(Run(u"SELECT ID FROM many WHERE K > 17 AND V = 3")),
            model([](const TRow& r) { return r.K > 17 && r.V == 3; }));
  EXPECT_EQ(SortedRows(Run(u"SELECT ID FROM many WHERE K < 45")), model([](const TRow& r) { return r.K < 45; }));
  EXPECT_EQ(SortedRows(Run(u"SELECT ID FROM many WHERE 77 >= K")), model([](const TRow& r) { return r.K <= 77; }));
  Rows joined;
  for (const TRow& r : many)
    if (r.K % 3 == 0 && (r.K % 4) == 1) joined.push_back(std::to_string(r.K) + "|" + std::to_string(r.Id));
  EXPECT_EQ(SortedRows(Run(u"SELECT k.ID, m.ID FROM keys k JOIN many m ON m.K = k.ID WHERE k.W = 1")),
            SortedRows(joined));
  // The outer rows in the order of their key, the inner ones sought for each.
  const Rows ordered = Run(u"SELECT k.ID, m.ID FROM keys k JOIN many m ON m.K = k.ID WHERE k.W = 1");
  std::vector<int> outerKeys;
  for (const std::string& row : ordered) outerKeys.push_back(std::stoi(row.substr(0, row.find('|'))));
  EXPECT_TRUE(std::is_sorted(outerKeys.begin(), outerKeys.end()));
}

TEST_F(CrvSQLSelect, AJoinOrdersItsInputsByTheirIndexes) {
  std::unique_ptr<TCrvAO> root = Plan(u"SELECT e.NAME, d.TITLE FROM emp e JOIN dept d ON e.DEPT = d.ID");
  auto* join = dynamic_cast<TCrvAOJoin*>(root.get());
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->JoinKind, jkInner);
  ASSERT_EQ(join->LeftKeys.Count(), 1);
  EXPECT_TRUE(join->HasKeys);
  // Each input is read in its key order through the index the table has for its own join
  // column: emp through EMP_DEPT, dept through DEPT_PK, whichever side each one went to.
  std::map<std::string, std::string> indexOf;
  for (TCrvAO* side : {join->LeftChild.get(), join->RightChild.get()}) {
    ASSERT_TRUE(side && side->IsTableOperator);
    side->Open(false, nullptr, nullptr);
    indexOf[Utf8(fw::UpperCase(side->TableName))] = Utf8(side->ResultTable->GetIndexName());
  }
  EXPECT_EQ(indexOf, (std::map<std::string, std::string>{{"DEPT", "DEPT_PK"}, {"EMP", "EMP_DEPT"}}));
  // The WHERE of an inner join of a FROM list becomes its key.
  std::unique_ptr<TCrvAO> root2 = Plan(u"SELECT e.NAME FROM emp e, dept d WHERE d.ID = e.DEPT AND e.ID > 1");
  auto* join2 = dynamic_cast<TCrvAOJoin*>(root2.get());
  ASSERT_NE(join2, nullptr);
  EXPECT_EQ(join2->JoinKind, jkInner);
  EXPECT_EQ(join2->LeftKeys.Count(), 1);
  ASSERT_TRUE(join2->LeftChild->Condition);  // e.ID > 1 went to the emp table
}

// A table of the query's own database is read under that database's settings: one that
// keeps everything in memory makes the table operator (and so the result tables above it)
// keep to memory, in both settings.
TEST_F(CrvSQLSelect, ATableOfTheQuerysDatabaseFollowsItsTemporaryFilesSetting) {
  ASSERT_NE(query_->Database(), nullptr);
  TCrvDatabase& database = *query_->Database();
  const bool saved = database.DisableTempFiles;
  struct TRestore {
    TCrvDatabase& Database;
    bool Saved;
    ~TRestore() { Database.DisableTempFiles = Saved; }
  } restore{database, saved};
  for (const bool disabled : {true, false, true}) {
    SCOPED_TRACE(disabled);
    database.DisableTempFiles = disabled;
    std::unique_ptr<TCrvAO> root = Plan(u"SELECT e.NAME FROM emp e JOIN dept d ON e.DEPT = d.ID WHERE e.ID = 3");
    auto* join = dynamic_cast<TCrvAOJoin*>(root.get());
    ASSERT_NE(join, nullptr);
    for (TCrvAO* side : {join->LeftChild.get(), join->RightChild.get()}) {
      ASSERT_TRUE(side && side->IsTableOperator);
      EXPECT_EQ(side->MemoryOnly, disabled);
    }
    EXPECT_EQ(join->MemoryOnly, disabled);
  }
}

TEST_F(CrvSQLSelect, PlanShapes) {
  // A whole table is copied for a result that is not live; a live one is the table.
  std::unique_ptr<TCrvAO> root = Plan(u"SELECT * FROM emp", false);
  ASSERT_TRUE(dynamic_cast<TCrvAOTableExpr*>(root.get()));
  EXPECT_TRUE(root->LeftChild && root->LeftChild->IsTableOperator);
  root = Plan(u"SELECT * FROM emp", true);
  EXPECT_TRUE(root->IsTableOperator);
  // TOP takes the place of the copy.
  root = Plan(u"SELECT TOP 2 * FROM emp", false);
  ASSERT_TRUE(dynamic_cast<TCrvAOSQLTopRowCount*>(root.get()));
  EXPECT_TRUE(root->LeftChild && root->LeftChild->IsTableOperator);
  // Computed columns of a table are computed above it; aggregates by a grouping operator.
  root = Plan(u"SELECT ID + 1 FROM emp", true);
  ASSERT_TRUE(dynamic_cast<TCrvAOTableExpr*>(root.get()));
  root = Plan(u"SELECT DEPT, COUNT(*) FROM emp GROUP BY DEPT", true);
  ASSERT_TRUE(dynamic_cast<TCrvAOGroupBy*>(root.get()));
  // The WHERE goes to the table, where the engine cursor can use an index for it.
  root = Plan(u"SELECT ID FROM emp WHERE ID = 3", true);
  ASSERT_TRUE(root->IsTableOperator);
  EXPECT_TRUE(root->Condition);
}

TEST_F(CrvSQLSelect, ParseErrorsNameTheTokenAndItsPosition) {
  const struct {
    const char16_t* text;
    int code;
    const char16_t* message;
  } cases[] = {
      {u"SELECT FROM emp", 30164, u"Field list expected, but 'FROM' found at line 1, column 8 - Native error: 30164"},
      {u"SELECT ID, FROM emp", 30163, u"Field name expected, but 'FROM' found at line 1, column 12 - Native error: 30163"},
      {u"SELECT ID AS FROM emp", 30162,
       u"Field pseudonym expected, but 'FROM' found at line 1, column 14 - Native error: 30162"},
      {u"SELECT TOP x ID FROM emp", 30158, u"Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
      {u"SELECT TOP 1, 'y' ID FROM emp", 30159,
       u"Integer expected, but 'y' found at line 1, column 15 - Native error: 30159"},
      {u"SELECT TOP 99999999999 ID FROM emp", 30158,
       u"Integer expected, but '99999999999' found at line 1, column 12 - Native error: 30158"},
      {u"SELECT ID\n  WHERE ID = 1", 30184,
       u"Token 'FROM' expected, but 'WHERE' found at line 2, column 3 - Native error: 30184"},
      {u"SELECT ID FROM", 30161, u"Unexpected end of SQL command found at line 1, column 11 - Native error: 30161"},
      {u"SELECT ID FROM ,", 30180, u"Table name expected, but ',' found at line 1, column 16 - Native error: 30180"},
      {u"SELECT ID FROM emp, 5", 30181, u"Table name expected, but '5' found at line 1, column 21 - Native error: 30181"},
      {u"SELECT ID INTO 5 FROM emp", 30165, u"Table name expected, but '5' found at line 1, column 16 - Native error: 30165"},
      {u"SELECT ID INTO db., FROM emp", 30166,
       u"Table name expected, but ',' found at line 1, column 19 - Native error: 30166"},
      {u"SELECT ID FROM emp e LEFT dept", 30171,
       u"Unexpected token 'dept' found at line 1, column 27 - Native error: 30171"},
      {u"SELECT ID FROM emp e LEFT OUTER dept", 30174,
       u"Unexpected token 'dept' found at line 1, column 33 - Native error: 30174"},
      {u"SELECT ID FROM emp e LEFT WHERE", 30175,
       u"Token 'JOIN' expected, but 'WHERE' found at line 1, column 27 - Native error: 30175"},
      {u"SELECT ID FROM emp JOIN ,", 30176, u"Table name expected, but ',' found at line 1, column 25 - Native error: 30176"},
      {u"SELECT ID FROM emp JOIN dept USING ID", 30167,
       u"Token '(' expected, but 'ID' found at line 1, column 36 - Native error: 30167"},
      {u"SELECT ID FROM emp PASSWORD x", 30178,
       u"Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 29 - Native error: "
       u"30178"},
      {u"SELECT ID FROM ( )", 30179, u"Field name expected, but ')' found at line 1, column 18 - Native error: 30179"},
      {u"SELECT ID FROM emp GROUP ID", 30185,
       u"Token 'BY' expected, but 'ID' found at line 1, column 26 - Native error: 30185"},
      {u"SELECT ID FROM emp ORDER ID", 30188,
       u"Token 'BY' expected, but 'ID' found at line 1, column 26 - Native error: 30188"},
      {u"SELECT ID FROM emp ORDER BY ,", 30187,
       u"Field name expected, but ',' found at line 1, column 29 - Native error: 30187"},
      {u"SELECT ID FROM emp ORDER BY ID, ,", 30189,
       u"Unexpected token ',' found at line 1, column 33 - Native error: 30189"},
      {u"SELECT ID FROM emp ORDER BY e.,", 30186,
       u"Unexpected token ',' found at line 1, column 31 - Native error: 30186"},
      {u"SELECT ID FROM emp ORDER BY", 30161,
       u"Unexpected end of SQL command found at line 1, column 26 - Native error: 30161"},
      {u"SELECT ID FROM emp UNION 5", 30194,
       u"Token 'SELECT' expected, but '5' found at line 1, column 26 - Native error: 30194"},
      {u"SELECT ID FROM emp UNION CORRESPONDING BY ID SELECT ID FROM dept", 30193,
       u"Token '(' expected, but 'ID' found at line 1, column 43 - Native error: 30193"},
      {u"SELECT ID INTO x FROM emp UNION SELECT ID FROM dept", 20272,
       u"UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union select ...) "
       u"instead - Native error: 20272"},
      {u"SELECT ID FROM emp x y", 20260,
       u"End of SQL command expected, but 'y' found at line 1, column 22 - Native error: 20260"},
      {u"GRANT", 30153, u"SQL token expected, but 'GRANT' found at line 1, column 1 - Native error: 30153"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    ExpectCrvError([&] { Run(c.text); }, c.code, c.message);
  }
}

TEST_F(CrvSQLSelect, PlanAndRunErrors) {
  const struct {
    const char16_t* text;
    int code;
    const char16_t* message;
  } cases[] = {
      {u"SELECT ID FROM emp ORDER BY NOPE", 30195, u"Column 'NOPE' from ORDER BY clause not found - Native error: 30195"},
      {u"SELECT ID FROM emp ORDER BY 3", 20243, u"Invalid field number in ORDER BY clause: 3 - Native error: 20243"},
      {u"SELECT ID FROM emp ORDER BY 0", 20243, u"Invalid field number in ORDER BY clause: 0 - Native error: 20243"},
      {u"SELECT * FROM dept ORDER BY 3", 20243, u"Invalid field number in ORDER BY clause: 3 - Native error: 20243"},
      {u"SELECT ID FROM bonus UNION SELECT ID FROM dept ORDER BY 2", 20243,
       u"Invalid field number in ORDER BY clause: 2 - Native error: 20243"},
      {u"SELECT ID FROM emp WHERE NOPE = 1", 30144, u"Search condition is not applicable - Native error: 30144"},
      {u"SELECT ID FROM emp WHERE SALARY = (SELECT ID, TITLE FROM dept WHERE ID = 10)", 20246,
       u"Subquery must have only one result field, but subquery's FieldCount=2 - Native error: 20246"},
      {u"SELECT ID FROM emp WHERE SALARY = (SELECT ID FROM dept WHERE ID = 99)", 20249,
       u"Subquery must have one row, but it contains 0 rows - Native error: 20249"},
      {u"SELECT ID FROM emp WHERE SALARY = (SELECT ID FROM dept)", 20247,
       u"Subquery must have only one row - Native error: 20247"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    ExpectCrvError([&] { Run(c.text); }, c.code, c.message);
  }
}

TEST_F(CrvSQLSelect, AnIndependentSubqueryRunsOnceAndCachesItsLastInValue) {
  TCrvLexer lexer(u"(SELECT ID FROM dept)", false, nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  lexer.GetNextToken(t);  // past "("
  TCrvExprNodeSubquery node(true, lexer, query_.get(), false);
  EXPECT_FALSE(node.IsCorrelated());
  TCrvVariant v;
  v.SetAsInteger(20);
  EXPECT_TRUE(node.ContainsValue(v));
  EXPECT_TRUE(node.ContainsValue(v));
  EXPECT_EQ(node.LocateCount, 1);
  v.SetAsInteger(30);
  EXPECT_FALSE(node.ContainsValue(v));
  EXPECT_EQ(node.LocateCount, 2);
  EXPECT_TRUE(node.Exists());
  EXPECT_EQ(node.RunCount, 1);
  // A row of values; beyond its columns there is none.
  node.EvaluateRow();
  ASSERT_NE(node.GetRowValue(0), nullptr);
  EXPECT_EQ(node.GetRowValue(0)->GetAsInteger(), 10);
  EXPECT_EQ(node.GetRowValue(1), nullptr);
  EXPECT_EQ(node.GetRowValue(-1), nullptr);
  EXPECT_EQ(node.GetDataType(), adtInteger);
}

TEST_F(CrvSQLSelect, MoreFromItemsAndParameters) {
  Create(u"user", {{u"ID", adtInteger, 0}}, {});
  Insert(u"user", {u"3"});
  const std::vector<TCase> cases = {
      // A table named like a reserved word.
      {u"SELECT * FROM user", {"3"}},
      {u"SELECT e.NAME FROM emp e, user WHERE e.ID = user.ID", {"Cid"}},
      {u"SELECT NAME, AMOUNT FROM emp NATURAL JOIN bonus ORDER BY NAME", {"Ann|5", "Cid|7"}},
      {u"SELECT e.ID FROM (emp e) WHERE e.ID = 4", {"4"}},
      {u"SELECT b.AMOUNT FROM emp e JOIN (bonus b JOIN user u ON b.ID = u.ID) ON e.ID = b.ID", {"7"}},
      {u"SELECT NAME FROM MEMORY emp WHERE ID = 2", {"Bob"}},
      // Correlated IN.
      {u"SELECT d.TITLE FROM dept d WHERE d.ID IN (SELECT e.DEPT FROM emp e WHERE e.SALARY > 120 AND e.DEPT = d.ID) "
       u"ORDER BY 1",
       {"Dev", "Sales"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    try {
      EXPECT_EQ(SortedRows(Run(c.Text)), SortedRows(c.Expected));
    } catch (const fw::Exception& e) {
      ADD_FAILURE() << Utf8(e.Message());
    }
  }

  // TOP from parameters.
  processor_ = std::make_unique<TCrvSQLProcessor>(query_.get());
  TCrvSQLParam* n = processor_->Params().AddParam();
  n->Name = u"n";
  n->SetAsInteger(2);
  TCrvSQLParam* first = processor_->Params().AddParam();
  first->Name = u"first";
  first->SetAsInteger(2);
  processor_->SetSQLText(u"SELECT TOP :n, :first ID FROM emp ORDER BY ID");
  processor_->ExecuteStatements();
  EXPECT_EQ(Read(), (Rows{"2", "3"}));
}

TEST_F(CrvSQLSelect, JoinChainsNestToTheRightWithoutOnAndToTheLeftWithIt) {
  auto parse = [this](const char16_t* text) {
    auto lexer = std::make_unique<TCrvLexer>(text, false, nullptr);
    EXPECT_TRUE(lexer->NextCommand());
    auto select = std::make_unique<TCrvSQLSelect>(*lexer, query_.get());
    select->Parse();
    return std::make_pair(std::move(lexer), std::move(select));
  };
  {
    auto [lexer, select] = parse(u"SELECT * FROM a JOIN b JOIN c");
    ASSERT_EQ(select->FromList.size(), 1u);
    const TCrvSQLTableReference& r = *select->FromList[0];
    ASSERT_EQ(r.Kind, TCrvSQLTableReference::rkJoin);
    EXPECT_EQ(Utf8(r.Left->TableName), "a");
    ASSERT_EQ(r.Right->Kind, TCrvSQLTableReference::rkJoin);
    EXPECT_EQ(Utf8(r.Right->Left->TableName), "b");
    EXPECT_EQ(Utf8(r.Right->Right->TableName), "c");
  }
  {
    auto [lexer, select] = parse(u"SELECT * FROM a x LEFT JOIN b ON x.i = b.i FULL OUTER JOIN c USING (i, j)");
    const TCrvSQLTableReference& r = *select->FromList[0];
    ASSERT_EQ(r.Kind, TCrvSQLTableReference::rkJoin);
    EXPECT_EQ(r.JoinKind, 4);
    ASSERT_TRUE(r.UsingList);
    EXPECT_EQ(r.UsingList->size(), 2u);
    EXPECT_EQ(Utf8(r.Right->TableName), "c");
    ASSERT_EQ(r.Left->Kind, TCrvSQLTableReference::rkJoin);
    EXPECT_EQ(r.Left->JoinKind, 2);
    EXPECT_TRUE(r.Left->OnCondition);
    EXPECT_EQ(Utf8(r.Left->Left->Alias), "x");
  }
  {
    auto [lexer, select] = parse(u"SELECT * FROM 'other.crv'.t AS q PASSWORD 'pw', MEMORY m, (SELECT 1 FROM z) d");
    ASSERT_EQ(select->FromList.size(), 3u);
    EXPECT_EQ(Utf8(select->FromList[0]->DatabaseName), "other.crv");
    EXPECT_EQ(Utf8(select->FromList[0]->Alias), "q");
    EXPECT_EQ(Utf8(select->FromList[0]->Password), "pw");
    EXPECT_TRUE(select->FromList[1]->InMemory);
    EXPECT_EQ(select->FromList[2]->Kind, TCrvSQLTableReference::rkDerived);
    EXPECT_EQ(Utf8(select->FromList[2]->Alias), "d");
  }
}

TEST_F(CrvSQLSelect, LiveResultsAreTheTableItself) {
  processor_ = std::make_unique<TCrvSQLProcessor>(query_.get());
  processor_->RequestLive = true;
  processor_->SetSQLText(u"SELECT * FROM dept WHERE ID > 10");
  TCrvCursor* cursor = processor_->ExecuteStatements();
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(processor_->ResultIsReadOnly);
  EXPECT_FALSE(cursor->ReadOnly);
  EXPECT_EQ(Read(), (Rows{"20|Dev", "40|Ops"}));
  auto* table = dynamic_cast<TCrvTable*>(processor_->LastCommand()->GetResultDataSet());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Utf8(table->GetTableName()), "dept");

  processor_->RequestLive = false;
  processor_->SetSQLText(u"SELECT * FROM dept WHERE ID > 10");
  cursor = processor_->ExecuteStatements();
  ASSERT_NE(cursor, nullptr);
  EXPECT_TRUE(processor_->ResultIsReadOnly);
  EXPECT_TRUE(cursor->ReadOnly);
  table = dynamic_cast<TCrvTable*>(processor_->LastCommand()->GetResultDataSet());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Utf8(table->GetTableName()).rfind("TEMPORARY_TABLE_", 0), 0u);
  EXPECT_EQ(Read(), (Rows{"20|Dev", "40|Ops"}));
}

TEST_F(CrvSQLSelect, ConditionsThatCannotBePlaced) {
  const struct {
    const char16_t* text;
    int code;
  } cases[] = {
      {u"SELECT e.ID FROM emp e JOIN dept d ON e.NOPE = 1", 20270},
      {u"SELECT DEPT, COUNT(*) FROM emp GROUP BY DEPT HAVING NOPE > 1", 20244},
      {u"SELECT NAME, COUNT(*) FROM emp GROUP BY DEPT", 10342},
      {u"SELECT SALARY + 1, COUNT(*) FROM emp GROUP BY DEPT", 20269},
      {u"SELECT COUNT(*) AS C FROM emp GROUP BY C", 20245},
      {u"SELECT e.ID FROM emp e JOIN dept d ON e.DEPT = d.NOPE", 20270},
      {u"SELECT ID FROM emp JOIN dept USING (NAME)", 10332},
      {u"SELECT ID FROM nothere", 10303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    try {
      Run(c.text);
      ADD_FAILURE() << "no error";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, c.code) << Utf8(e.Message());
    }
  }
}

// Two multi-user sessions of one database file: "Alpha" made the table "shared" with the
// given ids, and "Beta" holds it open as a writer. The statements' table-lock waits are cut
// to a few attempts while it lives.
class TSharedTable {
 public:
  TSharedTable(TCrvComponentLayer& layer, std::initializer_list<Int32> ids) {
    std::tie(a_, b_) = layer.OpenSharedFile();
    {
      TCrvTable t(nullptr);
      t.SetSessionName(u"Alpha");
      t.SetDatabaseName(u"iw_changes_db");
      t.SetTableName(u"shared");
      t.AdvFieldDefs().Add(u"ID", adtInteger);
      t.CreateTable();
      t.Open();
      for (Int32 id : ids) {
        t.Append();
        t.Fields()->Fields(0)->SetAsInteger(id);
        t.Post();
      }
    }
    TCrvSQLCursorCommand::LockAttempts = 3;
    TCrvSQLCursorCommand::LockRetryDelayMs = 1;
    Writer.SetSessionName(u"Beta");
    Writer.SetDatabaseName(u"iw_changes_db");
    Writer.SetTableName(u"shared");
    Writer.Open();
  }
  ~TSharedTable() {
    Writer.Close();
    a_->Close();
    b_->Close();
    TCrvSQLCursorCommand::LockAttempts = attempts_;
    TCrvSQLCursorCommand::LockRetryDelayMs = delay_;
  }

 private:
  std::unique_ptr<TCrvDatabase> a_, b_;
  Int32 attempts_ = TCrvSQLCursorCommand::LockAttempts, delay_ = TCrvSQLCursorCommand::LockRetryDelayMs;

 public:
  TCrvTable Writer{nullptr};
};

// Two sessions of one database file: a statement's locks wait for another session's write
// lock, give up after their attempts, and are taken once that lock is gone.
TEST_F(CrvSQLSelect, TableLocksWaitForAnotherSessionsWriteLock) {
  TSharedTable shared(*this, {7});
  TCrvDataSet query(nullptr);
  query.SetSessionName(u"Alpha");
  query.SetDatabaseName(u"iw_changes_db");
  // The statement's plan, with its table open, meets the other session's write lock.
  struct TProbe : TCrvSQLUnion {
    using TCrvSQLUnion::TCrvSQLUnion;
    void Adopt(std::unique_ptr<TCrvAO> plan) { plan_ = std::move(plan); }
  };
  TCrvTable& writer = shared.Writer;
  {
    TCrvDatabaseHold hold(query, 2);
    TCrvLexer lexer(u"SELECT ID FROM shared", false, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    TProbe command(lexer, &query);
    command.Parse();
    command.Adopt(command.BuildPlan(&query, false, false, nullptr, nullptr));
    ASSERT_TRUE(writer.EngineCursor()->LockTable(4, 2, true, false, 20));
    EXPECT_FALSE(command.LockTables());
    ASSERT_TRUE(writer.EngineCursor()->UnlockTable(4, true));
    EXPECT_TRUE(command.LockTables());
    // Held now: the other session cannot write.
    EXPECT_FALSE(writer.EngineCursor()->LockTable(4, 2, true, false, 1));
    command.UnlockTables();
    EXPECT_TRUE(writer.EngineCursor()->LockTable(4, 2, true, false, 1));
    EXPECT_TRUE(writer.EngineCursor()->UnlockTable(4, true));
  }
}

// A statement over a table that another session is writing opens it without reading, so
// that the wait it goes through is its own table-lock wait (here cut to a few attempts)
// and its failure "Table is locked"; once the writer is done, the same statement reads.
TEST_F(CrvSQLSelect, AStatementWaitsForAWriterOnlyThroughItsOwnTableLocks) {
  TSharedTable shared(*this, {7, 8});
  TCrvTable& writer = shared.Writer;
  TCrvDataSet query(nullptr);
  query.SetSessionName(u"Alpha");
  query.SetDatabaseName(u"iw_changes_db");
  auto run = [&](const char16_t* text) {
    TCrvDatabaseHold hold(query, 2);
    TCrvSQLProcessor processor(&query);
    processor.SetSQLText(text);
    processor.ExecuteStatements();
    Rows rows;
    TCrvDataSet* result = processor.LastCommand()->GetResultDataSet();
    for (result->First(); !result->Eof(); result->Next()) {
      TCrvVariant v;
      result->GetEngineFieldValue(v, 0, false);
      rows.push_back(Utf8(v.GetAsWideString()));
    }
    return rows;
  };
  for (const char16_t* text : {u"SELECT ID FROM shared", u"SELECT * FROM shared WHERE ID > 7",
                               u"SELECT s.ID FROM shared s JOIN shared t ON s.ID = t.ID"}) {
    SCOPED_TRACE(Utf8(text));
    ASSERT_TRUE(writer.EngineCursor()->LockTable(4, 2, true, false, 20));
    try {
      run(text);
      ADD_FAILURE() << "no error";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, 20225) << Utf8(e.Message());
      EXPECT_EQ(Utf8(e.Message()), "Table is locked - Native error: 20225");
    }
    ASSERT_TRUE(writer.EngineCursor()->UnlockTable(4, true));
  }
  EXPECT_EQ(run(u"SELECT ID FROM shared ORDER BY ID DESC"), (Rows{"8", "7"}));
  EXPECT_EQ(run(u"SELECT s.ID FROM shared s JOIN shared t ON s.ID = t.ID WHERE s.ID > 7"), (Rows{"8"}));
}

// Nested queries: each level is parsed and planned a bounded number of times, not once
// more for every level above it.
TEST_F(CrvSQLSelect, DeeplyNestedSubqueries) {
  UnicodeString inner = u"SELECT DEPT FROM emp WHERE SALARY >= 150";
  for (int i = 0; i < 8; ++i) inner = u"SELECT DEPT FROM emp WHERE DEPT IN (" + inner + u")";
  EXPECT_EQ(Run(u"SELECT TITLE FROM dept WHERE ID IN (" + inner + u") ORDER BY 1"), (Rows{"Dev", "Sales"}));
}

TEST(CrvSQLSelectUnits, ComparisonTables) {
  const Byte mirror[] = {0, 1, 2, 4, 3, 6, 5, 0};
  const Byte negate[] = {0, 2, 1, 6, 5, 4, 3, 0};
  for (Byte op = 0; op < 8; ++op) {
    EXPECT_EQ(MirrorComparison(op), mirror[op]) << int(op);
    EXPECT_EQ(NegateComparison(op), negate[op]) << int(op);
  }
  EXPECT_EQ(MirrorComparison(255), 0);
}

// Damaged SELECT texts are parsed (and when they parse, run) over the tables: the engine's
// own errors are the only way to refuse them.
TEST_F(CrvSQLSelect, DamagedStatementsGiveEngineErrorsOnly) {
  std::vector<std::string> seeds;
  {
    const std::string folder = CRV_EXPR_CORPUS;
    for (int i = 1; i <= 9; ++i) {
      std::string name = folder + "/select0" + std::to_string(i) + ".txt";
#ifdef _WIN32
      if (!name.empty() && name[0] == '/') name = "Z:" + name;
#endif
      FILE* f = std::fopen(name.c_str(), "rb");
      if (!f) continue;
      std::string text;
      char buffer[512];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
      seeds.push_back(text);
    }
  }
  ASSERT_EQ(seeds.size(), 9u);
  const std::string pieces = "()[]',.;:=<>+-*/ \n0123456789SELECT FROM WHERE JOIN ON UNION ALL ORDER BY GROUP ";
  std::mt19937 rng(20261213);
  for (int round = 0; round < 400; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + rng() % 6);
          break;
        case 1: text.insert(at, 1, pieces[rng() % pieces.size()]); break;
        case 2: {
          const std::string& other = seeds[rng() % seeds.size()];
          text.insert(at, other.substr(rng() % other.size(), 1 + rng() % 16));
          break;
        }
        default:
          if (at < text.size()) text[at] = pieces[rng() % pieces.size()];
          break;
      }
    }
    SCOPED_TRACE(text);
    try {
      Run(fw::FromUtf8(text));
    } catch (const fw::Exception&) {
    }
  }
}

void RunCases(CrvSQLSelect& fixture, Rows (CrvSQLSelect::*run)(const UnicodeString&), const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    try {
      Rows rows = (fixture.*run)(c.Text);
      if (c.Ordered)
        EXPECT_EQ(rows, c.Expected);
      else
        EXPECT_EQ(CrvSQLSelect::SortedRows(rows), CrvSQLSelect::SortedRows(c.Expected));
    } catch (const fw::Exception& e) {
      ADD_FAILURE() << Utf8(e.Message());
    }
  }
}

UnicodeString Num16(int v) { return fw::os::AnsiToWide(std::to_string(v)); }

// Joins whose inner table has long runs of keys no outer row asks for: the rows are the
// nested-loop result, the outer table's key order leads, a filter on the inner table and
// the ON condition still apply.
TEST_F(CrvSQLSelect, JoinsPassingOverLongRunsOfTheInnerTable) {
  Create(u"big", {{u"ID", adtInteger, 0}, {u"K", adtInteger, 0}, {u"V", adtInteger, 0}},
         {{u"BIG_PK", u"ID", true}, {u"BIG_K", u"K", false}});
  Create(u"few", {{u"ID", adtInteger, 0}, {u"R", adtInteger, 0}}, {{u"FEW_PK", u"ID", true}});
  std::vector<std::pair<int, int>> big;  // (ID, K); K null for every 17th row
  for (int i = 1; i <= 400; ++i) {
    const int k = (i * 37) % 80;
    const bool null = i % 17 == 0;
    big.push_back({i, null ? -1 : k});
    Insert(u"big", {Num16(i), null ? UnicodeString() : Num16(k), Num16(i % 7)});
  }
  std::vector<int> few;
  for (int id = 0; id < 90; ++id) {
    Insert(u"few", {Num16(id), Num16(id % 13 == 3 || id == 79 ? 1 : 0)});
    if (id % 13 == 3 || id == 79) few.push_back(id);
  }
  auto expected = [&](bool left, int minV) {
    Rows rows;
    for (int id : few) {
      bool any = false;
      for (const auto& [bid, k] : big)
        if (k == id && bid % 7 > minV) {
          rows.push_back(std::to_string(id) + "|" + std::to_string(bid));
          any = true;
        }
      if (!any && left) rows.push_back(std::to_string(id) + "|null");
    }
    return rows;
  };
  auto keysInOrder = [](const Rows& rows) {
    std::vector<int> keys;
    for (const std::string& row : rows) keys.push_back(std::stoi(row.substr(0, row.find('|'))));
    return std::is_sorted(keys.begin(), keys.end());
  };
  const Rows inner = Run(u"SELECT f.ID, b.ID FROM few f JOIN big b ON b.K = f.ID WHERE f.R = 1");
  EXPECT_EQ(SortedRows(inner), SortedRows(expected(false, -1)));
  EXPECT_TRUE(keysInOrder(inner));
  const Rows outer = Run(u"SELECT f.ID, b.ID FROM few f LEFT JOIN big b ON b.K = f.ID AND b.V > 2 WHERE f.R = 1");
  EXPECT_EQ(SortedRows(outer), SortedRows(expected(true, 2)));
  EXPECT_TRUE(keysInOrder(outer));
  const Rows filtered = Run(u"SELECT f.ID, b.ID FROM few f JOIN big b ON b.K = f.ID WHERE f.R = 1 AND b.V > 4");
  EXPECT_EQ(SortedRows(filtered), SortedRows(expected(false, 4)));
  const Rows right = Run(u"SELECT f.ID, b.ID FROM big b RIGHT JOIN few f ON b.K = f.ID WHERE f.R = 1");
  EXPECT_EQ(SortedRows(right), SortedRows(expected(true, -1)));
}

// Columns of every kind go into a join's result as the tables hold them: whole numbers of
// three sizes, floats, logicals, dates and both kinds of text (one filled to its size),
// NULL in each, beside a memo column of the table; from either input, from an outer join's missing side, through a
// derived table that reorders its columns and through a union. The model is each table
// read on its own.
TEST_F(CrvSQLSelect, JoinResultsHoldEveryKindOfColumnAsItsTableDoes) {
  Create(u"kinds",
         {{u"ID", adtInteger, 0}, {u"S", adtSmallInt, 0}, {u"L", adtLargeInt, 0}, {u"F", adtFloat, 0},
          {u"B", adtLogical, 0}, {u"D", adtDate, 0}, {u"W", adtWideString, 12}, {u"C", adtString, 6},
          {u"M", adtMemo, 0}},
         {{u"KINDS_PK", u"ID", true}});
  Create(u"tags", {{u"ID", adtInteger, 0}, {u"KIND", adtInteger, 0}, {u"T", adtString, 10}},
         {{u"TAGS_PK", u"ID", true}, {u"TAGS_KIND", u"KIND", false}});
  struct TKind {
    int Id;
    std::optional<int> S;
    std::optional<long long> L;
    std::optional<double> F;
    std::optional<bool> B;
    std::optional<double> D;
    const char16_t* W;  // null: NULL
    const char16_t* C;
    const char16_t* M;
  };
  const std::vector<TKind> kinds = {
      {1, -7, 5000000000LL, 2.5, true, 45001.0, u"\u00C4rger \u4E2D", u"ab", u"memo one"},
      {2, {}, -1, {}, false, {}, nullptr, nullptr, nullptr},
      {3, 32767, {}, -0.125, {}, 45002.0, u"x", u"abcdef", u"three"},
      {4, {}, {}, {}, {}, {}, nullptr, nullptr, nullptr},
      {5, 0, 0, 0.0, false, 2.0, u"zz", u"q", nullptr},
  };
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"kinds");
    t.Open();
    for (const TKind& k : kinds) {
      t.Append();
      fw::TFields& f = *t.Fields();
      f.Fields(0)->SetAsInteger(k.Id);
      if (k.S) f.Fields(1)->SetAsInteger(*k.S);
      if (k.L) f.Fields(2)->SetAsLargeInt(*k.L);
      if (k.F) f.Fields(3)->SetAsFloat(*k.F);
      if (k.B) f.Fields(4)->SetAsBoolean(*k.B);
      if (k.D) f.Fields(5)->SetAsDateTime(*k.D);
      if (k.W) f.Fields(6)->SetAsWideString(k.W);
      if (k.C) f.Fields(7)->SetAsWideString(k.C);
      if (k.M) f.Fields(8)->SetAsWideString(k.M);
      t.Post();
    }
  }
  // (ID, KIND, T): two tags of one kind, a kind that does not exist, a NULL kind, kind 5
  // without tags.
  Insert(u"tags", {u"1", u"1", u"one"});
  Insert(u"tags", {u"2", u"1", u"uno"});
  Insert(u"tags", {u"3", u"3", u"three"});
  Insert(u"tags", {u"4", u"9", u"none"});
  Insert(u"tags", {u"5", u"", u"nul"});
  Insert(u"tags", {u"6", u"4", u"four"});
  Insert(u"tags", {u"7", u"2", u"two"});

  auto split = [](const std::string& row) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = row.find('|', from);
      parts.push_back(row.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) return parts;
      from = at + 1;
    }
  };
  // Every column of each table by ID, read without a join.
  std::map<std::string, std::vector<std::string>> kindRows, tagRows;
  for (const std::string& row : Run(u"SELECT ID, S, L, F, B, D, W, C FROM kinds")) kindRows[split(row)[0]] = split(row);
  for (const std::string& row : Run(u"SELECT ID, KIND, T FROM tags")) tagRows[split(row)[0]] = split(row);
  ASSERT_EQ(kindRows.size(), kinds.size());
  ASSERT_EQ(tagRows.size(), 7u);
  EXPECT_EQ(kindRows["4"][1], "null");
  EXPECT_EQ(kindRows["3"][7], "abcdef");

  // Tag columns, then kind columns (by number in kinds' list); a tag without a kind gets
  // NULLs on a left join.
  auto byTag = [&](const std::vector<int>& tagColumns, const std::vector<int>& kindColumns, bool left) {
    Rows rows;
    for (const auto& [id, tag] : tagRows) {
      const auto kind = kindRows.find(tag[1]);
      if (kind == kindRows.end() && !left) continue;
      std::string row;
      for (int c : tagColumns) row += (row.empty() ? "" : "|") + tag[static_cast<std::size_t>(c)];
      for (int c : kindColumns)
        row += (row.empty() ? "" : "|") + (kind == kindRows.end() ? std::string("null") : kind->second[static_cast<std::size_t>(c)]);
      rows.push_back(row);
    }
    return SortedRows(rows);
  };
  const std::vector<int> allKind = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(SortedRows(Run(u"SELECT t.T, k.S, k.L, k.F, k.B, k.D, k.W, k.C FROM tags t JOIN kinds k ON k.ID = t.KIND")),
            byTag({2}, allKind, false));
  EXPECT_EQ(
      SortedRows(Run(u"SELECT t.T, k.S, k.L, k.F, k.B, k.D, k.W, k.C FROM tags t LEFT JOIN kinds k ON k.ID = t.KIND")),
      byTag({2}, allKind, true));
  EXPECT_EQ(SortedRows(Run(u"SELECT k.C, t.ID, k.S, t.T FROM kinds k JOIN tags t ON t.KIND = k.ID")),
            [&] {
              Rows rows;
              for (const std::string& row : byTag({0, 2}, {7, 1}, false)) {
                const auto p = split(row);
                rows.push_back(p[2] + "|" + p[0] + "|" + p[3] + "|" + p[1]);
              }
              return SortedRows(rows);
            }());
  // Kinds outside: kind 5 has no tag.
  {
    Rows expected;
    for (const auto& [id, kind] : kindRows) {
      bool any = false;
      for (const auto& [tagId, tag] : tagRows)
        if (tag[1] == id) {
          expected.push_back(kind[6] + "|" + kind[1] + "|" + tag[2]);
          any = true;
        }
      if (!any) expected.push_back(kind[6] + "|" + kind[1] + "|null");
    }
    EXPECT_EQ(SortedRows(Run(u"SELECT k.W, k.S, t.T FROM tags t RIGHT JOIN kinds k ON k.ID = t.KIND")),
              SortedRows(expected));
  }
  // A derived table that shows its columns in another order than its table.
  {
    Rows expected;
    for (const std::string& row : byTag({2}, {0, 7, 3}, false))
      if (split(row)[1] != "1") {
        const auto p = split(row);
        expected.push_back(p[2] + "|" + p[3] + "|" + p[0]);
      }
    EXPECT_EQ(SortedRows(Run(u"SELECT x.C, x.F, t.T FROM (SELECT C, F, ID FROM kinds WHERE ID > 1) x "
                             u"JOIN tags t ON t.KIND = x.ID")),
              SortedRows(expected));
  }
  // A union: every kind a tag names, existing or not.
  {
    Rows expected;
    for (const auto& [id, tag] : tagRows)
      if (tag[1] != "null") expected.push_back(tag[1] + "|" + tag[2]);
    EXPECT_EQ(SortedRows(Run(u"SELECT u.V, t.T FROM (SELECT ID AS V FROM kinds UNION SELECT KIND FROM tags) u "
                             u"JOIN tags t ON t.KIND = u.V")),
              SortedRows(expected));
  }
}

}  // namespace
}  // namespace crv::testing::sql_select
