// The query component: its text and parameters, preparing and unpreparing, the rows its
// statements report before and after it is unprepared, the errors of texts without
// statements, a master source that leads back to the query, and the statements that data
// sets run for their provider interface.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/DataSource.h"
#include "framework/db/Fields.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing::query {
namespace {

// Names and values are compared as UTF-8 std::string, so the expected side of a check can be a
// plain literal.
std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// Gives each test a newly created, open database holding an empty table "items". The query and
// table components of the tests are not handed database_; they reach it by the name iw_changes_db,
// so it has to stay open while they work.
class CrvQueryTest : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    // Covers INSERT, UPDATE and DELETE, which is enough for most tests here. SELECT needs
    // RegisterSelectStatement, called by the one test that opens queries with a result.
    RegisterDMLCommands();
    database_ = NewDatabase();
    database_->CreateDatabase();
    database_->Open();
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"items");
    // The engine fills ID, so the inserts below leave it out although it is required.
    t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
    t.AdvFieldDefs().Add(u"NAME", adtWideString, 20);
    // Not required: a row inserted without QTY holds null there, which Names() shows as nothing
    // after the equals sign.
    t.AdvFieldDefs().Add(u"QTY", adtInteger);
    t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
  }
  void TearDown() override {
    // Reverse order of SetUp: the database is closed and destroyed while the base layer is still
    // up.
    database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(u"iw_changes_db");
    q->SetSQLText(text);
    return q;
  }

  // Reads the table through a separate table component, so the result shows what is stored and not
  // what the query under test holds. A row with NAME b and QTY 20 becomes "b=20".
  std::vector<std::string> Names() {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"items");
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next())
      out.push_back(Utf8(t.FieldByName(u"NAME")->AsWideString()) + "=" +
                    Utf8(t.FieldByName(u"QTY")->AsWideString()));
    return out;
  }

  std::unique_ptr<TCrvDatabase> database_;
};

TEST_F(CrvQueryTest, RowsAffectedIsKeptWhenTheQueryIsUnprepared) {
  auto q = NewQuery(u"INSERT INTO items (NAME, QTY) VALUES ('a', 1), ('b', 2), ('c', 3)");
  // Before the first run the count is -1, which keeps "not run yet" apart from a run that touched
  // 0 rows.
  EXPECT_EQ(q->RowsAffected(), -1);
  EXPECT_FALSE(q->GetPrepared());
  q->ExecSQL();
  // ExecSQL gives the database component back, which unprepares the query.
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->RowsAffected(), 3);
  q->SetSQLText(u"UPDATE items SET QTY = QTY * 10 WHERE QTY > 1; DELETE FROM items WHERE NAME = 'a'");
  q->ExecSQL();
  // The count is the sum over both statements: the UPDATE changes b and c (2 to 20, 3 to 30), the
  // DELETE removes a, so 2 + 1 = 3.
  EXPECT_EQ(q->RowsAffected(), 3);
  q->Unprepare();
  EXPECT_EQ(q->RowsAffected(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b=20", "c=30"}));
}

TEST_F(CrvQueryTest, OpeningAStatementWithoutResultRunsItAndFailsToOpen) {
  auto q = NewQuery(u"INSERT INTO items (NAME) VALUES ('run')");
  // The INSERT is carried out before the missing result is noticed, so the error does not mean
  // that nothing happened: the row is in the table afterwards.
  ExpectCrvError([&] { q->Open(); }, 20001, u"Error creating table handle - Native error: 20001");
  EXPECT_FALSE(q->Active());
  EXPECT_EQ(Names(), std::vector<std::string>{"run="});
}

TEST_F(CrvQueryTest, ParametersComeFromTheTextAndKeepTheirValuesByName) {
  auto q = NewQuery(u"INSERT INTO items (NAME, QTY) VALUES (:name, :qty)");
  // The list is filled as soon as the text is set; no Prepare is needed before values are
  // assigned.
  ASSERT_EQ(q->Params()->Count(), 2);
  EXPECT_EQ(Utf8(q->Params()->Items(0)->Name), "name");
  q->Params()->ParamByName(u"name")->SetAsWideString(u"first");
  q->Params()->ParamByName(u"qty")->SetAsInteger(5);
  q->ExecSQL();
  // New text: a parameter of the same name keeps its value; a colon quoted on its own is text.
  q->SetSQLText(u"INSERT INTO items (NAME, QTY) VALUES (\":\" || :name, :other)");
  // Two and not three, because the quoted colon starts no parameter. It is joined to the kept
  // value "first", which makes the stored name ":first".
  ASSERT_EQ(q->Params()->Count(), 2);
  EXPECT_EQ(Utf8(q->Params()->Items(0)->Name), "name");
  EXPECT_EQ(Utf8(q->Params()->Items(0)->AsString()), "first");
  EXPECT_EQ(Utf8(q->Params()->Items(1)->Name), "other");
  q->Params()->ParamByName(u"other")->SetAsInteger(6);
  q->ExecSQL();
  // Without ParamCheck the list stays as it is.
  q->ParamCheck = false;
  q->SetSQLText(u"INSERT INTO items (NAME) VALUES ('x')");
  // The new text has no parameters, yet "name" and "other" are still listed. This text is not run,
  // so the table keeps its two rows.
  EXPECT_EQ(q->Params()->Count(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first=5", ":first=6"}));

  // Values assigned from another list go to the parameters of the same names only.
  auto r = NewQuery(u"UPDATE items SET QTY = :qty WHERE NAME = :name");
  // The order differs from the statement's, where qty comes before name, and "unknown" has no
  // counterpart there. Matching by position would put "first" into qty.
  fw::TParams values;
  values.AddParam(u"name")->SetAsWideString(u"first");
  values.AddParam(u"unknown")->SetAsInteger(1);
  values.AddParam(u"qty")->SetAsInteger(99);
  r->SetParams(&values);
  EXPECT_EQ(r->Params()->Count(), 2);
  r->ExecSQL();
  // Only the row named exactly "first" matches; ":first" keeps its 6.
  EXPECT_EQ(r->RowsAffected(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first=99", ":first=6"}));
}

TEST_F(CrvQueryTest, TextsWithoutStatementsAreRefused) {
  TCrvQuery q(nullptr);
  q.SetDatabaseName(u"iw_changes_db");
  // With no text at all the failure is 20034, a different error from the one for a text that
  // merely holds no statement.
  ExpectCrvError([&] { q.ExecSQL(); }, 20034, u"No SQL statement available - Native error: 20034");
  // Preparing reads nothing of the text; running it finds no statement.
  q.SetSQLText(u"  ; ");
  q.Prepare();
  EXPECT_TRUE(q.GetPrepared());
  ExpectCrvError([&] { q.ExecSQL(); }, 30145, u"Blank SQL command - Native error: 30145");
}

TEST_F(CrvQueryTest, AssigningTheSameTextKeepsThePreparedState) {
  auto q = NewQuery(u"DELETE FROM items");
  q->Prepare();
  ASSERT_TRUE(q->GetPrepared());
  // The processor exists only while the query is prepared; a changed text takes it away again, so
  // a pointer to it must not be kept across SetSQLText.
  ASSERT_NE(q->Processor(), nullptr);
  q->SetSQLText(u"DELETE FROM items");
  EXPECT_TRUE(q->GetPrepared());
  q->SetSQLText(u"DELETE FROM items WHERE ID = 1");
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Processor(), nullptr);
}

TEST_F(CrvQueryTest, AMasterSourceMayNotLeadBackToTheQuery) {
  auto q = NewQuery(u"DELETE FROM items");
  // The component's name becomes the prefix of the expected message.
  q->SetName(u"Query1");
  fw::TDataSource source(nullptr);
  // The shortest possible circle: the source reads from the very query that is about to take it as
  // its master.
  source.SetDataSet(q.get());
  EXPECT_EQ(DatabaseErrorOf([&] { q->SetDataSource(&source); }), u"Query1: Circular datalinks are not allowed");
  // The refused source must not stay attached after the error.
  EXPECT_EQ(q->GetDataSource(), nullptr);
}

TEST_F(CrvQueryTest, ProviderStatementsOfADataSetRunThroughAQuery) {
  { auto q = NewQuery(u"INSERT INTO items (NAME, QTY) VALUES ('a', 1), ('b', 2)"); q->ExecSQL(); }
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"items");
  fw::TParams params;
  params.AddParam(u"q")->SetAsInteger(2);
  // The table is never opened; it only lends its database to the statement. The result is the
  // number of rows affected: of QTY 1 and 2, only the 2 is deleted.
  EXPECT_EQ(t.PSExecuteStatement(u"DELETE FROM items WHERE QTY = :q", &params), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"a=1"});
}

// A table whose columns have NOT NULL and CHECK constraints, with one row.
void CreateChecked(TCrvQuery& run) {
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"checked");
  t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
  t.AdvFieldDefs().Add(u"NAME", adtWideString, 20, true);
  TCrvAdvFieldDef* age = t.AdvFieldDefs().Add(u"AGE", adtInteger);
  age->MinValue.SetAsInteger(0);
  age->MaxValue.SetAsInteger(150);
  t.AdvFieldDefs().Add(u"CODE", adtString, 8);
  t.CreateTable();
  // ID is left to the engine and becomes 1, the value the tests below expect; 30 lies within the
  // bounds 0..150.
  run.SetSQLText(u"INSERT INTO checked (NAME, AGE, CODE) VALUES ('ann', 30, 'A')");
  run.ExecSQL();
}

// The advanced definitions of a data set: per column its name, "!" when required, then its
// bounds.
std::vector<std::string> Columns(const TCrvDataSet& dataSet) {
  std::vector<std::string> columns;
  const TCrvAdvFieldDefs& defs = dataSet.AdvFieldDefs();
  for (Int32 i = 0; i < defs.Count(); ++i) {
    const TCrvAdvFieldDef& d = *defs.Items(i);
    std::string column = Utf8(d.Name) + (d.Required ? "!" : "");
    // One bound is enough for the pair to be written. AGE gives "AGE 0..150", the required NAME
    // gives "NAME!", and CODE stays bare.
    if (!d.MinValue.IsNull() || !d.MaxValue.IsNull())
      column += " " + Utf8(d.MinValue.GetAsWideString()) + ".." + Utf8(d.MaxValue.GetAsWideString());
    columns.push_back(column);
  }
  return columns;
}

TEST_F(CrvQueryTest, QueriesOverSomeColumnsOfATableWithConstraintsOpen) {
  // Needed for Open below; the fixture registers only the data-changing statements.
  RegisterSelectStatement();
  CreateChecked(*NewQuery(u""));
  struct TCase {
    const char16_t* Text;
    std::vector<std::string> Row;
  };
  // The cases leave out or move the constrained columns. AGE, third in the table, comes first in
  // some results, and CODE alone drops both the required columns and the bounded one, so
  // constraints must follow their column and not its position.
  const TCase cases[] = {
      {u"SELECT CODE FROM checked", {"A"}},
      {u"SELECT AGE FROM checked", {"30"}},
      {u"SELECT CODE, NAME FROM checked", {"A", "ann"}},
      {u"SELECT AGE, CODE, NAME, ID FROM checked", {"30", "A", "ann", "1"}},
      {u"SELECT CODE AS C, AGE AS A FROM checked WHERE ID IN (SELECT ID FROM checked WHERE NAME = 'ann')",
       {"A", "30"}},
      {u"SELECT NAME FROM checked WHERE AGE = (SELECT MAX(AGE) FROM checked WHERE CODE = 'A')", {"ann"}},
      {u"SELECT * FROM checked", {"1", "ann", "30", "A"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Text));
    auto q = NewQuery(c.Text);
    ASSERT_NO_THROW(q->Open());
    ASSERT_FALSE(q->Eof());
    std::vector<std::string> row;
    // Collects all fields of the first row, so a surplus or missing column fails the comparison as
    // well as a wrong value.
    for (Int32 i = 0; i < q->FieldCount(); ++i) row.push_back(Utf8(q->Fields()->Fields(i)->AsWideString()));
    EXPECT_EQ(row, c.Row);
  }
}

TEST_F(CrvQueryTest, AProjectedCursorKeepsTheConstraintsOfTheColumnsItShows) {
  CreateChecked(*NewQuery(u""));
  // Fields and Aliases run in parallel, one alias per field.
  struct TCase {
    std::vector<const char16_t*> Fields, Aliases;
    std::vector<std::string> Columns;
    std::string Last;  // the value of the last column shown
  };
  // An empty alias keeps the column's own name. A repeated one is made unique: AGE shown twice as
  // A gives A and A_1, both with the bounds 0..150.
  const TCase cases[] = {
      {{u"CODE"}, {u""}, {"CODE"}, "A"},
      {{u"AGE"}, {u""}, {"AGE 0..150"}, "30"},
      {{u"CODE", u"NAME"}, {u"", u""}, {"CODE", "NAME!"}, "ann"},
      {{u"AGE", u"CODE", u"NAME", u"ID"}, {u"", u"", u"", u""}, {"AGE 0..150", "CODE", "NAME!", "ID!"}, "1"},
      {{u"CODE", u"AGE", u"AGE"}, {u"C", u"A", u"A"}, {"C", "A 0..150", "A_1 0..150"}, "30"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Columns.front());
    // A new table component per case, because the projection changes the definitions and fields of
    // the one it is applied to.
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"checked");
    t.Open();
    // The starting point: all four columns in table order with their constraints, before the
    // projection narrows them.
    EXPECT_EQ(Columns(t), (std::vector<std::string>{"ID!", "NAME!", "AGE 0..150", "CODE"}));
    fw::TStringList fields, aliases;
    for (const char16_t* f : c.Fields) fields.Add(f);
    for (const char16_t* a : c.Aliases) aliases.Add(a);
    ASSERT_NO_THROW(t.ApplyProjection(fields, aliases));
    EXPECT_EQ(Columns(t), c.Columns);
    ASSERT_EQ(t.FieldCount(), static_cast<Int32>(c.Fields.size()));
    // Reading the last column shows that fields are bound to the right data after reordering: with
    // AGE, CODE, NAME, ID it is the ID, 1.
    EXPECT_EQ(Utf8(t.Fields()->Fields(t.FieldCount() - 1)->AsWideString()), c.Last);
  }
}

}  // namespace
}  // namespace crv::testing::query
