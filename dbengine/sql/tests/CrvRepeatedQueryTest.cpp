// A prepared query over one table run again and again with new parameter values, on a
// database file and on MEMORY: every run gives its own rows and column names, whatever the
// select list holds (plain columns, aliases the conditions use, computed columns, TOP,
// DISTINCT, memo columns) and whatever the conditions and the order name; a table
// component reads the index definitions another component added while it was open; the
// next run of a query sees the rows another session committed in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLCursorCommand.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::repeated_query {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

using Rows = std::vector<std::string>;

class CrvRepeatedQuery : public TCrvComponentLayer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    name_ = OpenStore(InMemory(), database_);
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(table_);
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    t.AdvFieldDefs().Add(u"GRP", adtInteger);
    t.AdvFieldDefs().Add(u"NAME", adtString, 12);
    t.AdvFieldDefs().Add(u"AMOUNT", adtInteger);
    t.AdvFieldDefs().Add(u"NOTE", adtMemo);
    t.AdvIndexDefs().Add(u"T_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"T_GRP", u"GRP", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    // ID 1..8; GRP = ID / 3; NAME null for ID 4; AMOUNT null for ID 6; NOTE only for 2.
    for (Int32 id = 1; id <= 8; ++id) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      t.Fields()->Fields(1)->SetAsInteger(id / 3);
      if (id != 4) t.Fields()->Fields(2)->SetAsString(u"n" + fw::IntToStr(id));
      if (id != 6) t.Fields()->Fields(3)->SetAsInteger(id * 10);
      if (id == 2) t.Fields()->Fields(4)->SetAsString(u"a longer note");
      t.Post();
    }
  }
  void TearDown() override {
    if (InMemory()) {
      TCrvTable t(nullptr);
      t.SetDatabaseName(name_);
      t.SetTableName(table_);
      t.DeleteTable();
    }
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  static bool InMemory() { return GetParam(); }

  std::unique_ptr<TCrvQuery> Prepared(const UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(name_);
    q->SetSQLText(text);
    q->Prepare();
    return q;
  }

  // One run with the parameters given in order: the rows as "v1|v2", NULL as "null".
  static Rows Run(TCrvQuery& q, const std::vector<Int32>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) q.Params()->Items(static_cast<Int32>(i))->SetAsInteger(values[i]);
    q.Open();
    Rows rows;
    for (; !q.Eof(); q.Next()) {
      std::string row;
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        fw::TField* f = q.Fields()->Fields(i);
        if (i) row += '|';
        row += f->IsNull() ? "null" : Utf8(f->AsString());
      }
      rows.push_back(row);
    }
    q.Close();
    return rows;
  }

  static std::string Columns(TCrvQuery& q) {
    q.Open();
    std::string names;
    for (Int32 i = 0; i < q.FieldCount(); ++i) names += (i ? "|" : "") + Utf8(q.Fields()->Fields(i)->FieldName());
    q.Close();
    return names;
  }

  std::unique_ptr<TCrvDatabase> database_;
  UnicodeString name_;
  const UnicodeString table_ = u"repeated_t";
};

struct TRun {
  std::vector<Int32> Values;
  Rows Expected;
};

struct TStatementCase {
  const char16_t* Text;
  const char* Columns;
  std::vector<TRun> Runs;
};

TEST_P(CrvRepeatedQuery, EveryRunGivesTheRowsOfItsOwnParameters) {
  const std::vector<TStatementCase> cases = {
      {u"SELECT ID, NAME, AMOUNT FROM repeated_t WHERE ID = :a",
       "ID|NAME|AMOUNT",
       {{{3}, {"3|n3|30"}}, {{4}, {"4|null|40"}}, {{99}, {}}, {{6}, {"6|n6|null"}}, {{3}, {"3|n3|30"}}}},
      // A column that only the condition and the order name.
      {u"SELECT AMOUNT FROM repeated_t WHERE GRP >= :a AND GRP <= :b ORDER BY ID DESC",
       "AMOUNT",
       {{{1, 1}, {"50", "40", "30"}}, {{2, 9}, {"80", "70", "null"}}, {{5, 9}, {}}}},
      // An alias that the condition uses names the column.
      {u"SELECT ID AS K, NAME FROM repeated_t WHERE K = :a", "K|NAME", {{{2}, {"2|n2"}}, {{7}, {"7|n7"}}}},
      // Aliases that swap two column names: the condition's name is the alias.
      {u"SELECT NAME AS ID, ID AS NAME FROM repeated_t WHERE NAME = :a",
       "ID|NAME",
       {{{5}, {"n5|5"}}, {{1}, {"n1|1"}}}},
      // Computed columns, and a column twice.
      {u"SELECT ID, AMOUNT * 2 AS DOUBLED, NAME || '!' AS SHOUT FROM repeated_t WHERE ID = :a",
       "ID|DOUBLED|SHOUT",
       {{{2}, {"2|40|n2!"}}, {{6}, {"6|null|n6!"}}, {{3}, {"3|60|n3!"}}}},
      {u"SELECT ID, ID FROM repeated_t WHERE ID < :a", "ID|ID_1", {{{3}, {"1|1", "2|2"}}, {{1}, {}}}},
      {u"SELECT TOP 2 ID FROM repeated_t WHERE GRP >= :a ORDER BY ID", "ID", {{{1}, {"3", "4"}}, {{2}, {"6", "7"}}}},
      {u"SELECT DISTINCT GRP FROM repeated_t WHERE ID >= :a", "GRP", {{{5}, {"1", "2"}}, {{8}, {"2"}}}},
      {u"SELECT ID, NOTE FROM repeated_t WHERE ID <= :a", "ID|NOTE",
       {{{2}, {"1|null", "2|a longer note"}}, {{1}, {"1|null"}}}},
  };
  for (const TStatementCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    auto q = Prepared(c.Text);
    for (const TRun& run : c.Runs) {
      EXPECT_EQ(Run(*q, run.Values), run.Expected);
      EXPECT_EQ(q->Active(), false);
    }
    EXPECT_EQ(Columns(*q), c.Columns);
  }
}

// A row written between two runs of the same prepared query is in the second run's rows.
TEST_P(CrvRepeatedQuery, ARunSeesTheRowsWrittenSinceTheLastOne) {
  auto q = Prepared(u"SELECT ID, NAME FROM repeated_t WHERE GRP = :a");
  EXPECT_EQ(Run(*q, {3}), Rows{});
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(table_);
    t.Open();
    t.Append();
    t.Fields()->Fields(0)->SetAsInteger(9);
    t.Fields()->Fields(1)->SetAsInteger(3);
    t.Fields()->Fields(2)->SetAsString(u"nine");
    t.Post();
  }
  EXPECT_EQ(Run(*q, {3}), Rows{"9|nine"});
}

// Runs of many rows and of one or none in turn fill the same result table emptied each time:
// every run gives exactly the rows a query made afresh gives, none left from a larger run
// before it.
TEST_P(CrvRepeatedQuery, RunsOfManyAndOfFewRowsInTurnGiveOnlyTheirOwn) {
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(table_);
    t.Open();
    for (Int32 id = 9; id <= 40; ++id) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      t.Fields()->Fields(1)->SetAsInteger(id / 3);
      t.Fields()->Fields(3)->SetAsInteger(id * 10);
      t.Post();
    }
  }
  const UnicodeString text = u"SELECT ID, AMOUNT FROM repeated_t WHERE ID >= :a";
  auto q = Prepared(text);
  for (const Int32 from : {1, 40, 99, 12, 33, 39, 1, 40, 2, 99, 31}) {
    auto fresh = std::make_unique<TCrvQuery>(nullptr);
    fresh->SetDatabaseName(name_);
    fresh->SetSQLText(text);
    const Rows expected = Run(*fresh, {from});
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(std::max(0, 40 - std::max(from, 1) + 1))) << from;
    EXPECT_EQ(Run(*q, {from}), expected) << from;
  }
}

// A table component open while another component adds an index: the index is in its
// definitions once they are read again, and a new open shows it at once.
TEST_P(CrvRepeatedQuery, AnOpenTableReadsTheIndexesAddedMeanwhile) {
  TCrvTable first(nullptr);
  first.SetDatabaseName(name_);
  first.SetTableName(table_);
  first.Open();
  first.IndexDefs()->Update();
  EXPECT_EQ(first.IndexDefs()->Count(), 2);
  {
    TCrvTable second(nullptr);
    second.SetDatabaseName(name_);
    second.SetTableName(table_);
    second.Open();
    second.AddIndex(u"T_AMOUNT", u"AMOUNT", {});
  }
  first.IndexDefs()->Invalidate();
  first.IndexDefs()->Update();
  EXPECT_EQ(first.IndexDefs()->Count(), 3);
  EXPECT_NE(first.IndexDefs()->Find(u"T_AMOUNT"), nullptr);
  first.Close();
  TCrvTable third(nullptr);
  third.SetDatabaseName(name_);
  third.SetTableName(table_);
  third.Open();
  EXPECT_EQ(third.IndexDefs()->Count(), 3);
  auto q = Prepared(u"SELECT ID FROM repeated_t WHERE AMOUNT >= :a ORDER BY AMOUNT DESC");
  EXPECT_EQ(Run(*q, {65}), (Rows{"8", "7"}));
}

// A projection that names every field in its order, under no alias or under its own name,
// shows the same fields from the first row; an alias differing only in case renames.
TEST_P(CrvRepeatedQuery, AProjectionUnderTheFieldsOwnNamesKeepsThem) {
  TCrvTable t(nullptr);
  t.SetDatabaseName(name_);
  t.SetTableName(table_);
  t.Open();
  t.Last();
  auto project = [&](std::vector<UnicodeString> as) {
    fw::TStringList fields, aliases;
    for (const char16_t* name : {u"ID", u"GRP", u"NAME", u"AMOUNT", u"NOTE"}) fields.Add(name);
    for (const UnicodeString& alias : as) aliases.Add(alias);
    t.ApplyProjection(fields, aliases);
  };
  auto names = [&] {
    std::string out;
    for (Int32 i = 0; i < t.FieldCount(); ++i) out += (i ? "|" : "") + Utf8(t.Fields()->Fields(i)->FieldName());
    return out;
  };
  project({u"ID", u"GRP", u"NAME", u"AMOUNT", u"NOTE"});
  EXPECT_EQ(names(), "ID|GRP|NAME|AMOUNT|NOTE");
  EXPECT_TRUE(t.Bof());
  EXPECT_EQ(t.Fields()->Fields(0)->AsInteger(), 1);
  t.Next();
  project({u"", u"GRP", u"", u"AMOUNT", u""});
  EXPECT_EQ(t.Fields()->Fields(0)->AsInteger(), 1);
  EXPECT_EQ(t.RecordCount(), 8);
  project({u"id", u"GRP", u"", u"", u""});
  EXPECT_EQ(names(), "id|GRP|NAME|AMOUNT|NOTE");
  EXPECT_EQ(t.FieldByName(u"id")->AsInteger(), 1);
}

// Searches through a unique key, a prefix of a compound key, the whole compound key and
// ranges, run again with other values: each run gives exactly its rows, in storage order,
// and a row written or removed between runs shows in the next one. The row with ID 10 has
// a NULL key: the word NULL never matches it, IS NULL does.
TEST_P(CrvRepeatedQuery, KeySearchesRunAgainGiveTheRowsOfEachRun) {
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(u"keyed_t");
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    t.AdvFieldDefs().Add(u"A", adtInteger);
    t.AdvFieldDefs().Add(u"B", adtInteger);
    t.AdvIndexDefs().Add(u"K_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"K_AB", u"A;B", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    // Stored in the order 9, 8, ..., 1, then 10 with A null: A = ID mod 3, B = ID / 3.
    for (Int32 id = 9; id >= 1; --id) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      t.Fields()->Fields(1)->SetAsInteger(id % 3);
      t.Fields()->Fields(2)->SetAsInteger(id / 3);
      t.Post();
    }
    t.Append();
    t.Fields()->Fields(0)->SetAsInteger(10);
    t.Fields()->Fields(2)->SetAsInteger(0);
    t.Post();
  }
  auto change = [&](const std::function<void(TCrvTable&)>& what) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(name_);
    t.SetTableName(u"keyed_t");
    t.Open();
    what(t);
  };
  auto insert = [&](Int32 id, Int32 a, Int32 b) {
    return [=](TCrvTable& t) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      t.Fields()->Fields(1)->SetAsInteger(a);
      t.Fields()->Fields(2)->SetAsInteger(b);
      t.Post();
    };
  };
  auto remove = [&](Int32 id) {
    return [=](TCrvTable& t) {
      for (t.First(); !t.Eof(); t.Next())
        if (t.Fields()->Fields(0)->AsInteger() == id) {
          t.Delete();
          return;
        }
      FAIL() << "no row " << id;
    };
  };
  struct TKeyRun {
    std::vector<Int32> Values;
    Rows Expected;
    std::function<void(TCrvTable&)> Then = nullptr;  // a change before the next run
  };
  struct TKeyCase {
    const char16_t* Text;
    std::vector<TKeyRun> Runs;
  };
  const std::vector<TKeyCase> cases = {
      {u"SELECT ID, A FROM keyed_t WHERE ID = :a",
       {{{5}, {"5|2"}},
        {{10}, {"10|null"}, remove(5)},
        {{5}, {}, insert(5, 7, 7)},
        {{5}, {"5|7"}},
        {{11}, {}}}},
      {u"SELECT ID FROM keyed_t WHERE A = :a",
       {{{1}, {"7", "4", "1"}, insert(11, 1, 0)},
        {{1}, {"7", "4", "1", "11"}, remove(4)},
        {{1}, {"7", "1", "11"}},
        {{0}, {"9", "6", "3"}},
        {{5}, {}}}},
      {u"SELECT ID FROM keyed_t WHERE A = NULL OR ID = :a", {{{2}, {"2"}}}},
      {u"SELECT ID FROM keyed_t WHERE A IS NULL AND B = :a", {{{0}, {"10"}}, {{1}, {}}}},
      {u"SELECT ID FROM keyed_t WHERE A = :a AND B = :b",
       {{{1, 2}, {"7"}}, {{2, 0}, {"2"}}, {{2, 5}, {}}}},
      {u"SELECT ID FROM keyed_t WHERE A = :a AND B >= :b", {{{0, 2}, {"9", "6"}}, {{0, 4}, {}}}},
      {u"SELECT ID FROM keyed_t WHERE ID > :a AND ID <= :b",
       {{{7, 9}, {"9", "8"}}, {{9, 7}, {}}, {{0, 2}, {"2", "1"}}}},
      {u"SELECT ID FROM keyed_t WHERE B = :a AND A = :b", {{{1, 0}, {"3"}}, {{0, 2}, {"2"}}}},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    auto q = Prepared(c.Text);
    for (std::size_t r = 0; r < c.Runs.size(); ++r) {
      const TKeyRun& run = c.Runs[r];
      SCOPED_TRACE(r);
      for (std::size_t i = 0; i < run.Values.size(); ++i)
        q->Params()->Items(static_cast<Int32>(i))->SetAsInteger(run.Values[i]);
      q->Open();
      Rows rows;
      for (; !q->Eof(); q->Next()) {
        std::string row;
        for (Int32 i = 0; i < q->FieldCount(); ++i) {
          fw::TField* f = q->Fields()->Fields(i);
          row += (i ? "|" : "") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
        }
        rows.push_back(row);
      }
      q->Close();
      EXPECT_EQ(rows, run.Expected);
      if (run.Then) change(run.Then);
    }
  }
  TCrvTable t(nullptr);
  t.SetDatabaseName(name_);
  t.SetTableName(u"keyed_t");
  t.DeleteTable();
}

// The fields a run shows, as "NAME:Type", and its rows as "v1|v2"; leaves q closed.
struct TShownRun {
  std::string Fields;
  Rows Values;
  bool operator==(const TShownRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TShownRun& run) {
  out << run.Fields << " {";
  for (const std::string& row : run.Values) out << ' ' << row;
  return out << " }";
}

TShownRun RunShowing(TCrvQuery& q, const std::vector<Int32>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) q.Params()->Items(static_cast<Int32>(i))->SetAsInteger(values[i]);
  q.Open();
  TShownRun out;
  for (Int32 i = 0; i < q.FieldCount(); ++i) {
    const fw::TField* f = q.Fields()->Fields(i);
    out.Fields += (i ? "|" : "") + Utf8(f->FieldName()) + ":" + Utf8(fw::FieldTypeName(f->DataType()));
  }
  for (; !q.Eof(); q.Next()) {
    std::string row;
    for (Int32 i = 0; i < q.FieldCount(); ++i) {
      fw::TField* f = q.Fields()->Fields(i);
      row += (i ? "|" : "") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
    }
    out.Values.push_back(row);
  }
  q.Close();
  return out;
}

// Statements of one text may fill one kept result table in turn, each showing its columns
// under its own names: every run of every statement shows the names, types and rows of the
// last one, however the runs before showed the table.
TEST_P(CrvRepeatedQuery, StatementsSharingAResultTableShowTheirOwnNames) {
  const struct {
    const char16_t* text;
    TShownRun shown;  // with :a = 3
  } cases[] = {
      {u"SELECT NAME AS A FROM repeated_t WHERE ID = 1; SELECT NAME AS B FROM repeated_t WHERE ID = :a",
       {"B:String", {"n3"}}},
      {u"SELECT NAME AS B FROM repeated_t WHERE ID = :a; SELECT NAME FROM repeated_t WHERE ID = 2",
       {"NAME:String", {"n2"}}},
      {u"SELECT NAME FROM repeated_t WHERE ID = 2; SELECT NAME AS B FROM repeated_t WHERE ID = :a",
       {"B:String", {"n3"}}},
      {u"SELECT ID AS X, AMOUNT AS Y FROM repeated_t WHERE ID = 1; "
       u"SELECT ID AS Y, AMOUNT AS X FROM repeated_t WHERE ID = :a",
       {"Y:Integer|X:Integer", {"3|30"}}},
      {u"SELECT ID, AMOUNT FROM repeated_t WHERE ID = 1; SELECT AMOUNT, ID FROM repeated_t WHERE ID = :a",
       {"AMOUNT:Integer|ID:Integer", {"30|3"}}},
      {u"SELECT ID, NAME FROM repeated_t WHERE ID = 5; SELECT ID, NAME FROM repeated_t WHERE GRP = :a - 2 ORDER BY NAME DESC",
       {"ID:Integer|NAME:String", {"5|n5", "3|n3", "4|null"}}},
      // One column name, another type, size or number of columns: a table of its own.
      {u"SELECT ID AS X FROM repeated_t WHERE ID = 1; SELECT NAME AS X FROM repeated_t WHERE ID = :a",
       {"X:String", {"n3"}}},
      {u"SELECT NAME AS X FROM repeated_t WHERE ID = 1; "
       u"SELECT NAME || '-and-a-long-tail' AS X FROM repeated_t WHERE ID = :a",
       {"X:String", {"n3-and-a-long-tail"}}},
      {u"SELECT ID AS X FROM repeated_t WHERE ID = 1; SELECT ID AS X, AMOUNT AS Y FROM repeated_t WHERE ID = :a",
       {"X:Integer|Y:Integer", {"3|30"}}},
      {u"SELECT ID AS X, AMOUNT AS Y FROM repeated_t WHERE ID = 1; SELECT ID AS X FROM repeated_t WHERE ID = :a",
       {"X:Integer", {"3"}}},
      // The alias names the column in the condition too.
      {u"SELECT ID, NAME FROM repeated_t WHERE ID = :a; SELECT ID, NAME AS ID FROM repeated_t WHERE ID = 'n1'",
       {"ID:Integer|ID_1:String", {"1|n1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    auto q = Prepared(c.text);
    for (int run = 0; run < 3; ++run) EXPECT_EQ(RunShowing(*q, {3}), c.shown) << "run " << run;
  }
}

// A prepared query run again and again shows the right fields and rows while its text,
// its parameters and the table's rows change between the runs; closed, it shows no fields
// of its own, and fields the user made stay and are bound again at every run.
TEST_P(CrvRepeatedQuery, TheFieldsOfARunFollowItsTextAndRows) {
  auto q = Prepared(u"SELECT ID, NAME FROM repeated_t WHERE ID = :a");
  auto write = [&](const char16_t* sql) {
    TCrvQuery w(nullptr);
    w.SetDatabaseName(name_);
    w.SetSQLText(sql);
    w.ExecSQL();
  };
  const struct {
    const char16_t* before;  // a statement run first, or a new text for q (starting "SELECT")
    Int32 a;
    TShownRun shown;
  } runs[] = {
      {nullptr, 3, {"ID:Integer|NAME:String", {"3|n3"}}},
      {nullptr, 99, {"ID:Integer|NAME:String", {}}},
      {u"UPDATE repeated_t SET NAME = 'three' WHERE ID = 3", 3, {"ID:Integer|NAME:String", {"3|three"}}},
      {u"INSERT INTO repeated_t (ID, GRP, NAME) VALUES (99, 0, 'late')", 99, {"ID:Integer|NAME:String", {"99|late"}}},
      {u"DELETE FROM repeated_t WHERE ID = 99", 99, {"ID:Integer|NAME:String", {}}},
      {u"SELECT NAME, ID FROM repeated_t WHERE ID = :a", 2, {"NAME:String|ID:Integer", {"n2|2"}}},
      {u"SELECT NAME AS ID, ID AS NAME FROM repeated_t WHERE NAME = :a", 2, {"ID:String|NAME:Integer", {"n2|2"}}},
      {u"SELECT AMOUNT * 1.5 AS A FROM repeated_t WHERE ID = :a", 2, {"A:Float", {"30"}}},
      {u"SELECT ID, NAME FROM repeated_t WHERE ID = :a", 4, {"ID:Integer|NAME:String", {"4|null"}}},
      {u"UPDATE repeated_t SET NAME = 'four' WHERE ID = 4", 4, {"ID:Integer|NAME:String", {"4|four"}}},
  };
  for (const auto& run : runs) {
    if (run.before && fw::SameText(UnicodeString(run.before).substr(0, 6), u"SELECT")) {
      q->SetSQLText(run.before);
      q->Prepare();
    } else if (run.before) {
      write(run.before);
    }
    SCOPED_TRACE(Utf8(q->SQL()->GetText()));
    EXPECT_EQ(RunShowing(*q, {run.a}), run.shown);
    EXPECT_EQ(q->Fields()->Count(), 0);
    EXPECT_EQ(q->FieldCount(), 0);
    EXPECT_EQ(q->FindField(u"ID"), nullptr);
  }

  // A field of the user's own: it alone is shown, at every run, with the run's value.
  q->SetSQLText(u"SELECT ID, NAME FROM repeated_t WHERE ID = :a");
  q->Prepare();
  auto* name = new fw::TStringField(q.get());
  name->SetFieldName(u"NAME");
  name->SetSize(12);
  name->SetDataSet(q.get());
  for (const auto& [a, expected] : std::vector<std::pair<Int32, TShownRun>>{
           {2, {"NAME:String", {"n2"}}}, {5, {"NAME:String", {"n5"}}}, {99, {"NAME:String", {}}}}) {
    EXPECT_EQ(RunShowing(*q, {a}), expected) << a;
    ASSERT_EQ(q->Fields()->Count(), 1);
    EXPECT_EQ(q->Fields()->Fields(0), name);
  }
}

// A data set's field definitions as "NAME:Type:size:precision:number", with "!" for a
// required one and "*" for an internal calculated one.
std::string FieldDefsOf(fw::TDataSet& ds) {
  std::string out;
  for (Int32 i = 0; i < ds.FieldDefs()->Count(); ++i) {
    const fw::TFieldDef& def = *ds.FieldDefs()->Items(i);
    out += (i ? "|" : "") + Utf8(def.Name()) + ":" + Utf8(fw::FieldTypeName(def.DataType())) + ":" +
           std::to_string(def.Size()) + ":" + std::to_string(def.Precision()) + ":" + std::to_string(def.FieldNo()) +
           (def.Required() ? "!" : "") + (def.InternalCalcField ? "*" : "");
  }
  return out;
}

// A table component and a prepared query opened again and again show at each open the
// definitions a new component shows: those of the columns as they are then, whatever the
// user changed in the kept definitions since the last open.
TEST_P(CrvRepeatedQuery, EachOpenShowsTheColumnsAsTheyAreThen) {
  const UnicodeString select = u"SELECT * FROM repeated_t WHERE ID = :a";
  TCrvTable table(nullptr);
  table.SetDatabaseName(name_);
  table.SetTableName(table_);
  auto query = Prepared(select);
  // One property of one kept definition changed by the user.
  enum TSpoil { sNone, sRequired, sPrecision, sInternalCalc, sSize, sName };
  auto spoil = [](fw::TDataSet& ds, TSpoil how) {
    fw::TFieldDefs& defs = *ds.FieldDefs();
    switch (how) {
      case sRequired: defs.Items(0)->SetRequired(true); break;
      case sPrecision: defs.Items(0)->SetPrecision(4); break;
      case sInternalCalc: defs.Items(1)->InternalCalcField = true; break;
      case sSize: defs.Items(2)->SetSize(3); break;
      case sName: defs.Items(1)->SetName(u"OTHER"); break;
      case sNone: break;
    }
  };
  const struct {
    const char16_t* change;  // a statement, or null: a kept definition spoilt by the user
    TSpoil how;
    const char* nameDef;  // the NAME column's definition in the table component
  } steps[] = {
      {u"", sNone, "NAME:String:12:0:3"},
      {nullptr, sRequired, "NAME:String:12:0:3"},
      {nullptr, sPrecision, "NAME:String:12:0:3"},
      {nullptr, sInternalCalc, "NAME:String:12:0:3"},
      {nullptr, sSize, "NAME:String:12:0:3"},
      {nullptr, sName, "NAME:String:12:0:3"},
      {u"ALTER TABLE repeated_t MODIFY (NAME STRING(30))", sNone, "NAME:String:30:0:3"},
      {u"ALTER TABLE repeated_t MODIFY (GRP INTEGER NOT NULL)", sNone, "NAME:String:30:0:3"},
      {nullptr, sSize, "NAME:String:30:0:3"},
      {u"ALTER TABLE repeated_t RENAME COLUMN NAME TO LABEL", sNone, "LABEL:String:30:0:3"},
      {u"ALTER TABLE repeated_t ADD (EXTRA INTEGER)", sNone, "LABEL:String:30:0:3"},
      {u"", sNone, "LABEL:String:30:0:3"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change ? Utf8(step.change) : "spoilt " + std::to_string(step.how));
    if (!step.change) {
      spoil(table, step.how);
      spoil(*query, step.how);
    } else if (*step.change) {
      TCrvQuery ddl(nullptr);
      ddl.SetDatabaseName(name_);
      ddl.SetSQLText(step.change);
      ddl.ExecSQL();
    }
    TCrvTable freshTable(nullptr);
    freshTable.SetDatabaseName(name_);
    freshTable.SetTableName(table_);
    freshTable.Open();
    table.Open();
    EXPECT_EQ(FieldDefsOf(table), FieldDefsOf(freshTable));
    EXPECT_NE(FieldDefsOf(table).find(step.nameDef), std::string::npos) << FieldDefsOf(table);
    EXPECT_EQ(table.Fields()->Fields(2)->Size(), freshTable.Fields()->Fields(2)->Size());
    EXPECT_EQ(table.Fields()->Fields(1)->Required, freshTable.Fields()->Fields(1)->Required);
    table.Close();
    freshTable.Close();

    auto freshQuery = Prepared(select);
    const TShownRun fresh = RunShowing(*freshQuery, {3});
    EXPECT_EQ(RunShowing(*query, {3}), fresh);
    EXPECT_EQ(FieldDefsOf(*query), FieldDefsOf(*freshQuery));
    ASSERT_EQ(fresh.Values.size(), 1u);
    EXPECT_NE(fresh.Values[0].find("3|1|n3|30"), std::string::npos) << fresh.Values[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvRepeatedQuery, ::testing::Values(false, true), StoreParamName);

// Two multi-user sessions of one database file: what one commits, the other's prepared
// query finds on its next run.
class CrvRepeatedQuerySessions : public TCrvComponentLayer {};

TEST_F(CrvRepeatedQuerySessions, APreparedQuerySeesAnotherSessionsCommitOnItsNextRun) {
  auto [a, b] = OpenSharedFile();
  {
    TCrvTable t(nullptr);
    t.SetSessionName(u"Alpha");
    t.SetDatabaseName(a->GetDatabaseName());
    t.SetTableName(u"shared");
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    t.AdvFieldDefs().Add(u"V", adtInteger);
    t.AdvIndexDefs().Add(u"S_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
  }
  TCrvQuery q(nullptr);
  q.SetSessionName(u"Alpha");
  q.SetDatabaseName(a->GetDatabaseName());
  q.SetSQLText(u"SELECT V FROM shared WHERE ID = :a");
  q.Prepare();
  auto run = [&](Int32 id) {
    q.Params()->Items(0)->SetAsInteger(id);
    q.Open();
    Rows rows;
    for (; !q.Eof(); q.Next()) rows.push_back(Utf8(q.Fields()->Fields(0)->AsString()));
    q.Close();
    return rows;
  };
  EXPECT_EQ(run(5), Rows{});
  TCrvTable writer(nullptr);
  writer.SetSessionName(u"Beta");
  writer.SetDatabaseName(b->GetDatabaseName());
  writer.SetTableName(u"shared");
  writer.Open();
  b->StartTransaction();
  writer.Append();
  writer.Fields()->Fields(0)->SetAsInteger(5);
  writer.Fields()->Fields(1)->SetAsInteger(50);
  writer.Post();
  b->Commit(false);
  EXPECT_EQ(run(5), Rows{"50"});
  writer.Edit();
  writer.Fields()->Fields(1)->SetAsInteger(51);
  writer.Post();
  EXPECT_EQ(run(5), Rows{"51"});
  writer.Close();
  a->Close();
  b->Close();
}

}  // namespace
}  // namespace crv::testing::repeated_query
