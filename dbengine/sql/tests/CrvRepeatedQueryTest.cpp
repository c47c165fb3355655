// A prepared query over one table run again and again with new parameter values, on a
// database file and on MEMORY: every run gives its own rows and column names, whatever the
// select list holds (plain columns, aliases the conditions use, computed columns, TOP,
// DISTINCT, memo columns) and whatever the conditions and the order name; a table
// component reads the index definitions another component added while it was open; the
// next run of a query sees the rows another session committed in between.
#include <gtest/gtest.h>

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

namespace crv::testing {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

using Rows = std::vector<std::string>;

class CrvRepeatedQuery : public TCrvComponentLayer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    if (InMemory()) {
      name_ = u"MEMORY";
    } else {
      database_ = NewDatabase();
      database_->CreateDatabase();
      database_->Open();
      name_ = database_->GetDatabaseName();
    }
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

INSTANTIATE_TEST_SUITE_P(Stores, CrvRepeatedQuery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Memory" : "File"; });

// Two multi-user sessions of one database file: what one commits, the other's prepared
// query finds on its next run.
class CrvRepeatedQuerySessions : public TCrvComponentLayer {};

TEST_F(CrvRepeatedQuerySessions, APreparedQuerySeesAnotherSessionsCommitOnItsNextRun) {
  TCrvSession alpha(nullptr), beta(nullptr);
  alpha.SetSessionName(u"Alpha");
  beta.SetSessionName(u"Beta");
  NewDatabase()->CreateDatabase();
  auto a = NewDatabase();
  a->SetSessionName(u"Alpha");
  auto b = NewDatabase();
  b->SetSessionName(u"Beta");
  a->MultiUser = b->MultiUser = true;
  a->Open();
  b->Open();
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
}  // namespace crv::testing
