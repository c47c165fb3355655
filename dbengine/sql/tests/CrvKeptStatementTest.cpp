// A prepared SELECT run again plans a copy of the statement it parsed before instead of
// parsing the text again, while what the parse depended on stays: the parameters' types
// (numbers, dates, truth values), the query's settings and the installed statement
// classes. Every run must give what a query made afresh gives with the same values: the
// same rows, or the same error with the same code and text, whatever happened in between
// (rows written, committed or rolled back by another session, indexes added or dropped,
// the table altered, emptied, dropped or made again).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/sql/tests/CrvSQLTestTexts.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::kept_statement {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// A parameter value of one run.
struct TValue {
  enum TKind { kInt, kText, kFloat, kDate, kNull } Kind = kInt;
  Int32 Int = 0;
  const char16_t* Text = u"";
  double Float = 0;
};
TValue I(Int32 v) { return {TValue::kInt, v}; }
TValue S(const char16_t* v) { return {TValue::kText, 0, v}; }
TValue F(double v) { return {TValue::kFloat, 0, u"", v}; }
TValue D(Int32 day) { return {TValue::kDate, day}; }
TValue N() { return {TValue::kNull}; }

using TValues = std::vector<TValue>;

void SetParams(TCrvQuery& q, const TValues& values) {
  ASSERT_EQ(q.Params()->Count(), static_cast<Int32>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    fw::TParam* p = q.Params()->Items(static_cast<Int32>(i));
    const TValue& v = values[i];
    switch (v.Kind) {
      case TValue::kInt: p->SetAsInteger(v.Int); break;
      case TValue::kText: p->SetAsString(v.Text); break;
      case TValue::kFloat: p->SetAsFloat(v.Float); break;
      case TValue::kDate: p->SetAsDateTime(fw::EncodeDate(2024, 1, static_cast<fw::Word>(v.Int))); break;
      case TValue::kNull:
        p->Clear();
        p->DataType = fw::ftInteger;
        p->Bound = true;
        break;
    }
  }
}

// One run: the rows as "v1|v2" (NULL as "null") after the column names, or the error.
std::string Outcome(TCrvQuery& q, const TValues& values) {
  SetParams(q, values);
  return QueryRunText(q);
}

// Counts the statements the processor parses as SELECT while installed.
class TSelectParseCounter {
 public:
  TSelectParseCounter() {
    previous_ = RegisterSQLCommand(sskSelect, [this](TCrvLexer& lexer, TCrvDataSet* query) {
      ++Count;
      return TCrvSQLCommand::MakeCommand<TCrvSQLUnion>(lexer, query);
    });
  }
  ~TSelectParseCounter() { RegisterSQLCommand(sskSelect, previous_); }
  TSelectParseCounter(const TSelectParseCounter&) = delete;
  TSelectParseCounter& operator=(const TSelectParseCounter&) = delete;
  Int32 Count = 0;

 private:
  TCrvSQLCommandFactory previous_;
};

class CrvKeptStatementBase : public TCrvComponentLayer {
 protected:
  void MakeTable(const UnicodeString& databaseName, const UnicodeString& sessionName = UnicodeString()) {
    TCrvTable t(nullptr);
    if (!sessionName.empty()) t.SetSessionName(sessionName);
    t.SetDatabaseName(databaseName);
    t.SetTableName(table_);
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    t.AdvFieldDefs().Add(u"GRP", adtInteger);
    t.AdvFieldDefs().Add(u"NAME", adtString, 12);
    t.AdvFieldDefs().Add(u"AMOUNT", adtInteger);
    t.AdvFieldDefs().Add(u"DT", adtDate);
    t.AdvIndexDefs().Add(u"KT_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    // ID 1..8; GRP = ID / 3; NAME null for ID 4; AMOUNT null for ID 6; DT the ID-th of January.
    for (Int32 id = 1; id <= 8; ++id) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      t.Fields()->Fields(1)->SetAsInteger(id / 3);
      if (id != 4) t.Fields()->Fields(2)->SetAsString(u"n" + fw::IntToStr(id));
      if (id != 6) t.Fields()->Fields(3)->SetAsInteger(id * 10);
      t.Fields()->Fields(4)->SetAsDateTime(fw::EncodeDate(2024, 1, static_cast<fw::Word>(id)));
      t.Post();
    }
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text, const UnicodeString& databaseName,
                                      const UnicodeString& sessionName = UnicodeString()) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    if (!sessionName.empty()) q->SetSessionName(sessionName);
    q->SetDatabaseName(databaseName);
    q->SetSQLText(text);
    return q;
  }

  void Exec(const UnicodeString& text, const UnicodeString& databaseName,
            const UnicodeString& sessionName = UnicodeString()) {
    NewQuery(text, databaseName, sessionName)->ExecSQL();
  }

  // What the prepared query gives equals what a query made afresh gives.
  void ExpectSameAsFresh(TCrvQuery& prepared, const TValues& values, const std::string& where) {
    auto fresh = NewQuery(prepared.SQL()->GetText(), prepared.GetDatabaseName(), prepared.GetSessionName());
    const std::string expected = Outcome(*fresh, values);
    EXPECT_EQ(Outcome(prepared, values), expected) << where;
  }

  const UnicodeString table_ = u"kept_t";
};

// ---- Runs with new values, on a file and on MEMORY --------------------------------------

class CrvKeptStatement : public CrvKeptStatementBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CrvKeptStatementBase::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    name_ = OpenStore(GetParam(), database_);
    MakeTable(name_);
  }
  void TearDown() override {
    if (GetParam()) {
      TCrvTable t(nullptr);
      t.SetDatabaseName(name_);
      t.SetTableName(table_);
      if (t.GetExists()) t.DeleteTable();
    }
    if (database_) database_->Close();
    database_.reset();
    CrvKeptStatementBase::TearDown();
  }

  std::unique_ptr<TCrvQuery> Prepared(const UnicodeString& text) {
    auto q = NewQuery(text, name_);
    q->Prepare();
    return q;
  }

  std::unique_ptr<TCrvDatabase> database_;
  UnicodeString name_;
};

struct TRunsCase {
  const char16_t* Text;
  std::vector<TValues> Runs;
  // How many of the runs parsed the text: the first two always do (the second keeps the
  // statement), later ones only when the kept statement cannot serve.
  Int32 Parses;
};

TEST_P(CrvKeptStatement, EveryRunGivesWhatAFreshQueryGives) {
  const std::vector<TRunsCase> cases = {
      {u"SELECT ID, GRP, NAME, AMOUNT, DT FROM kept_t WHERE ID = :a",
       {{I(1)}, {I(4)}, {I(6)}, {I(99)}, {I(8)}, {I(-1)}, {I(2)}},
       2},
      // A parameter's type changes: a text or a NULL is parsed and not kept, so the
      // integer after it is parsed too; the first float is parsed and kept for the next.
      {u"SELECT ID, NAME FROM kept_t WHERE ID = :a",
       {{I(1)}, {I(2)}, {I(3)}, {S(u"4")}, {I(5)}, {N()}, {I(6)}, {F(7)}, {F(8)}, {F(3)}},
       7},
      {u"SELECT NAME, AMOUNT FROM kept_t WHERE ID > :a AND AMOUNT < :b ORDER BY NAME DESC",
       {{I(1), I(60)}, {I(3), I(100)}, {I(0), I(0)}, {I(5), I(80)}, {I(-5), I(1000)}},
       2},
      {u"SELECT ID, AMOUNT * 2 + :a AS X, :b AS Y FROM kept_t WHERE GRP = :c ORDER BY ID",
       {{I(1), I(7), I(1)}, {I(2), I(8), I(2)}, {I(3), I(9), I(0)}, {I(4), I(10), I(2)}},
       2},
      {u"SELECT ID FROM kept_t WHERE ID IN (:a, :b, 7) OR AMOUNT BETWEEN :c AND :d ORDER BY ID",
       {{I(1), I(2), I(30), I(40)}, {I(3), I(8), I(0), I(0)}, {I(9), I(9), I(50), I(80)}, {I(5), I(5), I(1), I(2)}},
       2},
      // Values of another type than the run before in the same places (the statement is
      // parsed again for them): each run shows its own values, none converted to the type
      // the place held before.
      {u"SELECT ID, :a AS V, :b * 2 AS W FROM kept_t WHERE ID = :c",
       {{I(1), I(2), I(1)}, {F(1.5), F(2.25), I(2)}, {I(3), F(0.5), I(3)}, {F(-7.75), I(4), I(1)},
        {F(2.5), I(6), I(2)}},
       4},
      {u"SELECT ID FROM kept_t WHERE DT > :d AND DT <= :e ORDER BY ID DESC",
       {{D(2), D(5)}, {D(1), D(8)}, {D(7), D(3)}, {D(4), D(6)}},
       2},
      {u"SELECT ID FROM kept_t WHERE AMOUNT > :f ORDER BY ID",
       {{F(25.5)}, {F(70)}, {F(-1)}, {F(79.99)}},
       2},
      // Parameters the parser reads otherwise than as values: parsed at every run.
      {u"SELECT TOP :n ID FROM kept_t ORDER BY ID", {{I(1)}, {I(3)}, {I(2)}, {I(8)}}, 4},
      {u"SELECT ID FROM kept_t WHERE NAME LIKE :p ORDER BY ID", {{S(u"n%")}, {S(u"%3")}, {S(u"n1%")}, {S(u"_2")}}, 4},
      {u"SELECT ID FROM kept_t WHERE NAME = :p", {{S(u"n2")}, {S(u"")}, {S(u"n3")}, {S(u"n5")}}, 4},
      // Text functions are copied as the rest: UPPER and LOWER in the select list and in the
      // condition (where UPPER of a column may make its comparison ignore case), TRIM, and a
      // concatenation, whose operands the plan wraps in casts.
      {u"SELECT ID, UPPER(NAME) AS U, LOWER(NAME) AS L FROM kept_t WHERE ID >= :a ORDER BY ID",
       {{I(1)}, {I(5)}, {I(9)}, {I(3)}},
       2},
      {u"SELECT ID FROM kept_t WHERE UPPER(NAME) = 'N3' OR LOWER(NAME) = 'n5' AND ID > :a OR LOWER(NAME) = 'N7' "
       u"ORDER BY ID",
       {{I(0)}, {I(5)}, {I(4)}, {I(1)}},
       2},
      {u"SELECT ID, NAME || '-' || TRIM(NAME) AS C, LENGTH(NAME) AS N FROM kept_t WHERE GRP = :a ORDER BY ID",
       {{I(1)}, {I(0)}, {I(2)}, {I(1)}},
       2},
      // Aggregates are copied as well.
      {u"SELECT COUNT(*), SUM(AMOUNT) AS S FROM kept_t WHERE GRP = :a", {{I(0)}, {I(1)}, {I(2)}, {I(9)}}, 2},
      // Subqueries are kept too: each run's copy of a subquery takes that run's values of
      // the parameters inside it, correlated or not, nested, and in a set operation.
      {u"SELECT ID FROM kept_t WHERE ID IN (SELECT ID FROM kept_t WHERE GRP = :a) ORDER BY ID",
       {{I(0)}, {I(1)}, {I(2)}},
       2},
      {u"SELECT ID, (SELECT COUNT(*) FROM kept_t s WHERE s.GRP = k.GRP AND s.ID <> :a) AS N FROM kept_t k "
       u"WHERE ID > :b AND EXISTS (SELECT * FROM kept_t e WHERE e.ID = k.ID + :c AND "
       u"EXISTS (SELECT * FROM kept_t f WHERE f.GRP = e.GRP AND f.ID < :d)) ORDER BY ID",
       {{I(1), I(0), I(1), I(9)}, {I(4), I(2), I(0), I(3)}, {I(2), I(5), I(2), I(6)}, {I(1), I(0), I(1), I(9)}},
       2},
      {u"SELECT ID FROM kept_t k WHERE GRP = :a AND EXISTS (SELECT * FROM kept_t s WHERE s.ID = k.ID + :b) "
       u"UNION SELECT ID FROM kept_t WHERE ID IN (SELECT GRP FROM kept_t WHERE ID > :c) "
       u"INTERSECT SELECT ID FROM kept_t k WHERE NOT EXISTS (SELECT * FROM kept_t s WHERE s.ID = k.ID * :d) "
       u"ORDER BY 1 DESC",
       {{I(1), I(1), I(0), I(2)}, {I(2), I(0), I(4), I(3)}, {I(0), I(2), I(8), I(1)}, {I(1), I(1), I(0), I(2)}},
       2},
      {u"SELECT ID FROM kept_t WHERE GRP = :a EXCEPT SELECT ID FROM kept_t WHERE ID > :b", {{I(1), I(4)}, {I(2), I(0)}, {I(0), I(9)}}, 2},
      // Joins: parsed at every run.
      {u"SELECT a.ID, b.ID FROM kept_t a JOIN kept_t b ON a.ID = b.GRP WHERE a.ID = :a",
       {{I(1)}, {I(2)}, {I(0)}},
       3},
      // Planning rewrites select-list items (a column named twice becomes a computed item):
      // each run starts from the items as parsed.
      {u"SELECT ID, NAME, ID, NAME AS N2, k.AMOUNT FROM kept_t k WHERE k.ID <= :a AND ID > :b",
       {{I(3), I(1)}, {I(8), I(5)}, {I(0), I(0)}, {I(4), I(2)}},
       2},
      {u"SELECT DISTINCT GRP, GRP AS G FROM kept_t WHERE ID < :a ORDER BY 1 DESC",
       {{I(9)}, {I(4)}, {I(1)}, {I(7)}},
       2},
      // HAVING without groups filters as WHERE does; a statement without conditions.
      {u"SELECT ID, AMOUNT FROM kept_t WHERE GRP >= :a HAVING AMOUNT > :b OR AMOUNT IS NULL ORDER BY ID",
       {{I(0), I(30)}, {I(2), I(0)}, {I(1), I(100)}, {I(3), I(-1)}},
       2},
      {u"SELECT NAME FROM kept_t ORDER BY ID DESC", {{}, {}, {}}, 2},
      // Runs dividing by zero between runs that do not.
      {u"SELECT ID, AMOUNT / :a AS Q FROM kept_t WHERE ID = :b",
       {{I(2), I(3)}, {I(0), I(3)}, {I(5), I(8)}, {I(0), I(6)}, {I(1), I(1)}, {I(4), I(2)}},
       2},
      // No parameters at all: kept as well.
      {u"SELECT * FROM kept_t WHERE GRP = 1 ORDER BY ID DESC", {{}, {}, {}, {}}, 2},
      // A lone comparison's nodes serve the next run again: the key on either side, a
      // column without an index, a range, a date, a text made 8-bit for its column.
      {u"SELECT ID, NAME FROM kept_t WHERE :a = ID", {{I(3)}, {I(9)}, {I(5)}, {I(5)}, {I(1)}, {I(0)}}, 2},
      {u"SELECT ID FROM kept_t WHERE AMOUNT = :a", {{I(30)}, {I(60)}, {I(80)}, {I(10)}, {I(30)}}, 2},
      {u"SELECT ID FROM kept_t WHERE ID < :a ORDER BY ID", {{I(3)}, {I(1)}, {I(9)}, {I(4)}}, 2},
      {u"SELECT ID, DT FROM kept_t WHERE DT = :d", {{D(3)}, {D(9)}, {D(8)}, {D(3)}}, 2},
      {u"SELECT ID FROM kept_t WHERE NAME = 'n3'", {{}, {}, {}, {}}, 2},
  };
  for (const TRunsCase& c : cases) {
    TSelectParseCounter counter;
    auto q = Prepared(c.Text);
    for (std::size_t run = 0; run < c.Runs.size(); ++run)
      ExpectSameAsFresh(*q, c.Runs[run], Utf8(c.Text) + " run " + std::to_string(run));
    // Each fresh query parsed once.
    EXPECT_EQ(counter.Count - static_cast<Int32>(c.Runs.size()), c.Parses) << Utf8(c.Text);
  }
}

TEST_P(CrvKeptStatement, ChangesOfTheTableBetweenRunsShowAsInAFreshQuery) {
  auto q = Prepared(u"SELECT ID, NAME FROM kept_t WHERE ID >= :a ORDER BY ID");
  auto star = Prepared(u"SELECT * FROM kept_t WHERE ID = :a");
  // Correlated subqueries, whose runs keep their tables, commands and result tables from
  // one run of the statement to the next.
  auto nested = Prepared(
      u"SELECT ID, (SELECT COUNT(*) FROM kept_t s WHERE s.ID < k.ID AND EXISTS "
      u"(SELECT * FROM kept_t e WHERE e.ID = s.ID + :a)) AS N, (SELECT MAX(NAME) FROM kept_t m WHERE m.ID <= k.ID) "
      u"AS M FROM kept_t k WHERE EXISTS (SELECT * FROM kept_t d WHERE d.ID = k.ID + 1) ORDER BY ID");
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"rows inserted", [&] { Exec(u"INSERT INTO kept_t (ID, NAME) VALUES (20, 'x20')", name_); }},
      {"rows updated", [&] { Exec(u"UPDATE kept_t SET NAME = 'y' WHERE ID >= 7", name_); }},
      {"rows deleted", [&] { Exec(u"DELETE FROM kept_t WHERE ID = 8", name_); }},
      {"index added", [&] { Exec(u"CREATE INDEX KT_NAME ON kept_t (NAME)", name_); }},
      {"index dropped", [&] { Exec(u"DROP INDEX kept_t.KT_NAME", name_); }},
      {"column added", [&] { Exec(u"ALTER TABLE kept_t ADD (EXTRA INTEGER)", name_); }},
      {"column dropped", [&] { Exec(u"ALTER TABLE kept_t DROP (NAME)", name_); }},
      {"column back", [&] { Exec(u"ALTER TABLE kept_t ADD (NAME VARCHAR(5))", name_); }},
      {"table emptied", [&] { Exec(u"DELETE FROM kept_t", name_); }},
      {"rows again", [&] { Exec(u"INSERT INTO kept_t (ID, NAME) VALUES (3, 'z3')", name_); }},
      {"table dropped", [&] { Exec(u"DROP TABLE kept_t", name_); }},
      {"table made again", [&] { MakeTable(name_); }},
  };
  for (const TStep& step : steps) {
    step.Change();
    for (Int32 round = 0; round < 3; ++round) {
      ExpectSameAsFresh(*q, {I(round * 3)}, std::string(step.What) + " round " + std::to_string(round));
      ExpectSameAsFresh(*star, {I(round + 2)}, std::string(step.What) + " star round " + std::to_string(round));
      ExpectSameAsFresh(*nested, {I(round)}, std::string(step.What) + " nested round " + std::to_string(round));
    }
  }
}

// A subquery in the select list gives a column whose type and size its query decides: the
// runs of a kept statement must give what a fresh query gives when a parameter of that
// query takes another type or a longer text, and when the table's column it reads is made
// again shorter or longer.
TEST_P(CrvKeptStatement, ASubquerysColumnFollowsItsParameterAndTheTable) {
  auto parameter = Prepared(u"SELECT ID, (SELECT :p FROM kept_t s WHERE s.ID = k.ID) AS P FROM kept_t k WHERE ID <= 2");
  for (const TValue& value : {S(u"ab"), S(u"abcdefghijklmnop"), I(7), F(2.5), N(), S(u"xyz")})
    ExpectSameAsFresh(*parameter, {value}, "parameter");
  auto column = Prepared(u"SELECT ID, (SELECT MAX(m.NAME) FROM kept_t m WHERE m.ID <= k.ID + :a) AS M FROM kept_t k "
                         u"WHERE ID <= 2");
  ExpectSameAsFresh(*column, {I(0)}, "as made");
  const struct {
    const char16_t* Type;
    const char16_t* Value;
  } columns[] = {{u"VARCHAR(2)", u"'ab'"}, {u"VARCHAR(20)", u"'abcdefghijklmnopq'"}, {u"INTEGER", u"42"}};
  for (const auto& c : columns) {
    Exec(u"ALTER TABLE kept_t DROP (NAME)", name_);
    Exec(UnicodeString(u"ALTER TABLE kept_t ADD (NAME ") + c.Type + u")", name_);
    Exec(UnicodeString(u"UPDATE kept_t SET NAME = ") + c.Value, name_);
    for (Int32 round = 0; round < 2; ++round) ExpectSameAsFresh(*column, {I(round)}, fw::ToUtf8(c.Type));
  }
}

// The result table of a run serves the next run when its columns stay the same, and so do
// the places worked out for copying each column's bytes from the table's record while the
// table's fields stay as they were. Here the selected columns keep their names and types
// while the fields around them change (a field before them dropped or made wider, the
// table made again in another order): every value must come from where it now lies.
TEST_P(CrvKeptStatement, ColumnsThatMoveInTheTableAreReadFromWhereTheyNowLie) {
  const std::vector<const char16_t*> texts = {
      u"SELECT AMOUNT, DT FROM kept_t WHERE ID = :a",
      u"SELECT DT, ID, AMOUNT FROM kept_t WHERE ID = :a",
      u"SELECT NAME AS N, AMOUNT, ID FROM kept_t WHERE ID >= :a",
  };
  // The table made again with its fields in the order given (NAME as wide as nameSize),
  // the values other than MakeTable's.
  auto remake = [&](const std::vector<const char16_t*>& order, Int32 nameSize) {
    Exec(u"DROP TABLE kept_t", name_);
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(table_);
    for (const char16_t* field : order) {
      const std::u16string_view f(field);
      if (f == u"NAME")
        t.AdvFieldDefs().Add(field, adtString, nameSize);
      else
        t.AdvFieldDefs().Add(field, f == u"DT" ? adtDate : adtInteger);
    }
    t.AdvIndexDefs().Add(u"KT_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    for (Int32 id = 1; id <= 8; ++id) {
      t.Append();
      t.FieldByName(u"ID")->SetAsInteger(id);
      t.FieldByName(u"GRP")->SetAsInteger(id % 3);
      if (id != 4) t.FieldByName(u"NAME")->SetAsString(u"m" + fw::IntToStr(id * 11));
      if (id != 6) t.FieldByName(u"AMOUNT")->SetAsInteger(id * 7);
      t.FieldByName(u"DT")->SetAsDateTime(fw::EncodeDate(2024, 2, static_cast<fw::Word>(id + 10)));
      t.Post();
    }
  };
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"field before dropped", [&] { Exec(u"ALTER TABLE kept_t DROP (GRP)", name_); }},
      {"field added after", [&] { Exec(u"ALTER TABLE kept_t ADD (GRP INTEGER)", name_); }},
      {"field before made wider", [&] { remake({u"ID", u"GRP", u"NAME", u"AMOUNT", u"DT"}, 30); }},
      {"field before made narrower", [&] { remake({u"ID", u"GRP", u"NAME", u"AMOUNT", u"DT"}, 12); }},
      {"table made again in another order", [&] { remake({u"DT", u"NAME", u"AMOUNT", u"GRP", u"ID"}, 12); }},
      {"table made as at first",
       [&] {
         Exec(u"DROP TABLE kept_t", name_);
         MakeTable(name_);
       }},
  };
  std::vector<std::unique_ptr<TCrvQuery>> queries;
  for (const char16_t* text : texts) queries.push_back(Prepared(text));
  for (const TStep& step : steps) {
    step.Change();
    for (std::size_t q = 0; q < queries.size(); ++q)
      for (Int32 id : {2, 6, 4, 9, 1})
        ExpectSameAsFresh(*queries[q], {I(id)},
                          std::string(step.What) + ": " + Utf8(texts[q]) + " id " + std::to_string(id));
  }
}

TEST_P(CrvKeptStatement, ARunAfterATextChangeOrUnprepareParsesTheNewText) {
  TSelectParseCounter counter;
  auto q = Prepared(u"SELECT NAME FROM kept_t WHERE ID = :a");
  for (Int32 id = 1; id <= 4; ++id) ExpectSameAsFresh(*q, {I(id)}, "first text");
  q->SetSQLText(u"SELECT AMOUNT FROM kept_t WHERE ID = :a");
  q->Prepare();
  for (Int32 id = 1; id <= 4; ++id) ExpectSameAsFresh(*q, {I(id)}, "second text");
  q->Unprepare();
  q->Prepare();
  for (Int32 id = 1; id <= 4; ++id) ExpectSameAsFresh(*q, {I(id)}, "prepared again");
  // 12 fresh queries; the prepared one parsed twice for each preparation.
  EXPECT_EQ(counter.Count, 12 + 6);
}

TEST_P(CrvKeptStatement, AStatementClassInstalledMeanwhileParsesTheNextRun) {
  auto q = Prepared(u"SELECT NAME FROM kept_t WHERE ID = :a");
  for (Int32 id = 1; id <= 3; ++id) ExpectSameAsFresh(*q, {I(id)}, "before");
  TSelectParseCounter counter;
  SetParams(*q, {I(5)});
  q->Open();
  EXPECT_EQ(Utf8(q->Fields()->Fields(0)->AsString()), "n5");
  q->Close();
  EXPECT_EQ(counter.Count, 1);
}

// Damaged texts: a prepared query run again gives what a fresh query gives, rows or error.
TEST_P(CrvKeptStatement, DamagedTextsRunAgainGiveWhatAFreshQueryGives) {
  const std::u16string seeds[] = {
      u"SELECT ID, NAME AS N, AMOUNT * :a + 1 FROM kept_t WHERE ID > :b AND (GRP = :c OR NAME IS NULL) ORDER BY 1",
      u"SELECT DISTINCT GRP FROM kept_t WHERE ID BETWEEN :a AND :b OR ID IN (:c, 2) ORDER BY GRP DESC",
      u"SELECT * FROM kept_t k WHERE k.ID = :a AND NOT (k.AMOUNT < :b) AND DT > :c",
  };
  const char16_t alphabet[] = u" ,.()[]'\":?*+-=<>AaIDNTS01";
  std::mt19937 rng(20261213);
  for (int round = 0; round < 60; ++round) {
    std::u16string text = seeds[rng() % std::size(seeds)];
    MutateText(text, alphabet, rng);
    SCOPED_TRACE(Utf8(text));
    std::unique_ptr<TCrvQuery> q;
    try {
      q = Prepared(text);
    } catch (const fw::Exception&) {
      continue;
    }
    for (Int32 run = 0; run < 4; ++run) {
      TValues values;
      for (Int32 i = 0; i < q->Params()->Count(); ++i) values.push_back(I(static_cast<Int32>(rng() % 9)));
      ExpectSameAsFresh(*q, values, "run " + std::to_string(run));
    }
  }
}

// The blocks of dropped table components serve the next ones: components alive at the
// same time never share one, and each reads its own table.
TEST_P(CrvKeptStatement, TableComponentsMadeAndDroppedAgainStayApart) {
  std::vector<std::unique_ptr<TCrvTable>> tables;
  auto make = [&](Int32 count) {
    for (Int32 i = 0; i < count; ++i) {
      auto t = std::make_unique<TCrvTable>(nullptr);
      t->SetDatabaseName(name_);
      t->SetTableName(table_);
      t->Open();
      tables.push_back(std::move(t));
    }
  };
  auto expectApart = [&](const char* where) {
    std::set<const TCrvTable*> seen;
    for (const auto& t : tables) {
      EXPECT_TRUE(seen.insert(t.get()).second) << where;
      EXPECT_EQ(t->RecordCount(), 8) << where;
      EXPECT_EQ(Utf8(t->GetTableName()), "kept_t") << where;
    }
  };
  make(7);
  expectApart("first");
  tables.erase(tables.begin() + 1, tables.begin() + 6);
  make(9);
  expectApart("after dropping five");
  tables.clear();
  make(3);
  expectApart("after dropping all");
  tables.clear();
}

// Two prepared queries of the same text, open at the same time: each run of one gives its
// own rows while the other stays open on its own, run after run.
TEST_P(CrvKeptStatement, TwoQueriesOfTheSameTextOpenAtOnceKeepTheirOwnRows) {
  const UnicodeString text = u"SELECT ID, NAME, AMOUNT FROM kept_t WHERE ID >= :a AND ID < :b ORDER BY ID";
  auto rowsOf = [](TCrvQuery& q) {
    std::string out;
    for (q.First(); !q.Eof(); q.Next()) {
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        fw::TField* f = q.Fields()->Fields(i);
        out += (i ? "|" : "") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
      }
      out += "\n";
    }
    return out;
  };
  auto expected = [&](Int32 from, Int32 to) {
    auto fresh = NewQuery(text, name_);
    SetParams(*fresh, {I(from), I(to)});
    fresh->Open();
    const std::string rows = rowsOf(*fresh);
    fresh->Close();
    return rows;
  };
  auto a = Prepared(text);
  auto b = Prepared(text);
  const struct {
    Int32 AFrom, ATo;
    std::vector<std::pair<Int32, Int32>> BRuns;  // run while a is open
  } steps[] = {
      {1, 3, {{2, 5}, {7, 9}}},
      {4, 7, {{4, 7}, {1, 2}, {9, 20}}},
      {6, 6, {{1, 9}}},
      {2, 9, {{5, 6}, {3, 4}, {0, 100}}},
      {8, 20, {}},
      {1, 2, {{8, 9}, {8, 9}}},
  };
  for (std::size_t step = 0; step < std::size(steps); ++step) {
    const auto& st = steps[step];
    SetParams(*a, {I(st.AFrom), I(st.ATo)});
    a->Open();
    const std::string aRows = expected(st.AFrom, st.ATo);
    for (const auto& [from, to] : st.BRuns) {
      SetParams(*b, {I(from), I(to)});
      b->Open();
      EXPECT_EQ(rowsOf(*b), expected(from, to)) << "step " << step << " b " << from << ".." << to;
      EXPECT_EQ(rowsOf(*a), aRows) << "step " << step << " a while b is open";
      b->Close();
    }
    EXPECT_EQ(rowsOf(*a), aRows) << "step " << step;
    a->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvKeptStatement, ::testing::Values(false, true), StoreParamName);

// ---- Another session of the same file --------------------------------------------------

class CrvKeptStatementSessions : public TCrvTwoSessions<CrvKeptStatementBase> {
 protected:
  void SetUp() override {
    TCrvTwoSessions::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    MakeTable(a_->GetDatabaseName(), u"Alpha");
  }

  std::unique_ptr<TCrvQuery> AlphaPrepared(const UnicodeString& text) {
    auto q = NewQuery(text, a_->GetDatabaseName(), u"Alpha");
    q->Prepare();
    return q;
  }
  void Beta(const UnicodeString& text) { Exec(text, b_->GetDatabaseName(), u"Beta"); }
};

TEST_F(CrvKeptStatementSessions, ARunSeesWhatTheOtherSessionCommittedAndNotWhatItRolledBack) {
  auto q = AlphaPrepared(u"SELECT ID, NAME, AMOUNT FROM kept_t WHERE ID = :a");
  struct TStep {
    const char* What;
    std::vector<const char16_t*> Statements;
  };
  const std::vector<TStep> steps = {
      {"nothing", {}},
      {"insert committed", {u"START TRANSACTION", u"INSERT INTO kept_t (ID, NAME) VALUES (9, 'b9')", u"COMMIT"}},
      {"update rolled back", {u"START TRANSACTION", u"UPDATE kept_t SET NAME = 'no' WHERE ID = 9", u"ROLLBACK"}},
      {"update committed", {u"START TRANSACTION", u"UPDATE kept_t SET AMOUNT = 1 WHERE ID <= 9", u"COMMIT"}},
      {"delete rolled back", {u"START TRANSACTION", u"DELETE FROM kept_t WHERE ID = 9", u"ROLLBACK"}},
      {"delete committed", {u"START TRANSACTION", u"DELETE FROM kept_t WHERE ID = 9", u"COMMIT"}},
      {"insert outside a transaction", {u"INSERT INTO kept_t (ID, NAME) VALUES (10, 'b10')"}},
  };
  for (const TStep& step : steps) {
    for (const char16_t* text : step.Statements) Beta(text);
    for (Int32 id : {9, 10, 2, 9})
      ExpectSameAsFresh(*q, {I(id)}, std::string(step.What) + " id " + std::to_string(id));
  }
}

TEST_F(CrvKeptStatementSessions, TheOtherSessionAltersAndDropsTheTableWhileThePreparedQueryIsClosed) {
  // A plain statement, and one whose correlated subqueries keep their tables and commands
  // from one run to the next: closed, neither holds the table.
  const std::vector<std::unique_ptr<TCrvQuery>> queries = [&] {
    std::vector<std::unique_ptr<TCrvQuery>> made;
    made.push_back(AlphaPrepared(u"SELECT * FROM kept_t WHERE ID = :a"));
    made.push_back(AlphaPrepared(
        u"SELECT ID, (SELECT COUNT(*) FROM kept_t s WHERE s.GRP = k.GRP AND EXISTS "
        u"(SELECT * FROM kept_t e WHERE e.ID = s.ID + 1)) AS N FROM kept_t k WHERE ID >= :a AND EXISTS "
        u"(SELECT * FROM kept_t d WHERE d.ID = k.ID - 1) ORDER BY ID"));
    return made;
  }();
  for (const std::unique_ptr<TCrvQuery>& q : queries) {
    const std::string text = Utf8(q->SQL()->GetText()).substr(0, 40);
    Beta(u"DROP TABLE kept_t");
    MakeTable(b_->GetDatabaseName(), u"Beta");
    for (Int32 id = 1; id <= 4; ++id) ExpectSameAsFresh(*q, {I(id)}, text + " before");
    EXPECT_NO_THROW(Beta(u"ALTER TABLE kept_t ADD (MORE INTEGER)")) << text;
    for (Int32 id = 1; id <= 3; ++id) ExpectSameAsFresh(*q, {I(id)}, text + " altered");
    EXPECT_NO_THROW(Beta(u"DELETE FROM kept_t WHERE ID = 2")) << text;
    for (Int32 id = 1; id <= 3; ++id) ExpectSameAsFresh(*q, {I(id)}, text + " emptied in part");
    EXPECT_NO_THROW(Beta(u"DROP TABLE kept_t")) << text;
    const std::string dropped = Outcome(*q, {I(1)});
    EXPECT_EQ(dropped.rfind("error", 0), 0u) << text << ": " << dropped;
    for (Int32 id = 1; id <= 3; ++id) ExpectSameAsFresh(*q, {I(id)}, text + " dropped");
    MakeTable(b_->GetDatabaseName(), u"Beta");
    for (Int32 id = 1; id <= 3; ++id) ExpectSameAsFresh(*q, {I(id)}, text + " made again");
  }
}

}  // namespace
}  // namespace crv::testing::kept_statement
