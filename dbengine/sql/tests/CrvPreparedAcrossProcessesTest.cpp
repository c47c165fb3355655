// A prepared query over a shared database file whose tables another process changes while
// the query is closed: where the query's names bind and what types its subqueries give come
// from the tables as the file holds them at the open, however often the query ran before
// and whatever it kept of those runs. The other process is a real one: the test program
// runs itself again with only the child test below, which runs the statements it is given
// on the file and ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/rtl/SysUtils.h"

// After the engine's headers: it brings the platform's process functions.
#include "framework/os/tests/RunTestChild.h"

namespace crv::testing {
namespace {

// "file;statement;statement...": the statements the child runs, in order, on the file.
constexpr char kStatementsVariable[] = "ALTROVO_SQL_OTHER_PROCESS";
constexpr int kChildDone = 10;
constexpr int kChildFailedStatement = 20;  // + the statement's number
constexpr int kChildFailedOpen = 40;

std::string ChildValue(const char* variable) {
#ifdef _WIN32
  const std::wstring name(variable, variable + std::char_traits<char>::length(variable));
  const wchar_t* raw = _wgetenv(name.c_str());
  return raw ? fw::ToUtf8(fw::UnicodeString(reinterpret_cast<const char16_t*>(raw))) : std::string();
#else
  const char* raw = std::getenv(variable);
  return raw ? std::string(raw) : std::string();
#endif
}

std::vector<std::string> SplitAtSemicolons(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    const std::size_t cut = value.find(';', at);
    fields.push_back(value.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
    if (cut == std::string::npos) return fields;
    at = cut + 1;
  }
}

class CrvPreparedAcrossProcesses : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }
  void TearDown() override {
    prepared_.reset();
    if (a_) a_->Close();
    if (b_) b_->Close();
    a_.reset();
    b_.reset();
    TCrvComponentLayer::TearDown();
  }

  // The file opened by this process in two sessions, as another process opens it too.
  void OpenFile() {
    std::tie(a_, b_) = OpenSharedFile();
    path_ = a_->GetDatabaseFileName();
  }

  std::unique_ptr<TCrvQuery> NewQuery(const fw::UnicodeString& text, TCrvDatabase& db,
                                      const fw::UnicodeString& sessionName) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetSessionName(sessionName);
    q->SetDatabaseName(db.GetDatabaseName());
    q->SetSQLText(text);
    return q;
  }
  void Alpha(const char16_t* text) { NewQuery(text, *a_, u"Alpha")->ExecSQL(); }
  void Beta(const char16_t* text) { NewQuery(text, *b_, u"Beta")->ExecSQL(); }
  void Prepare(const char16_t* text) {
    prepared_ = NewQuery(text, *a_, u"Alpha");
    prepared_->Prepare();
  }
  // One open of the prepared query, then one of a query made afresh with its text.
  std::pair<std::string, std::string> PreparedThenFresh() {
    const std::string prepared = QueryRunText(*prepared_);
    auto fresh = NewQuery(prepared_->SQL()->GetText(), *a_, u"Alpha");
    return {prepared, QueryRunText(*fresh)};
  }

  // The statements run in another process on the file (this test's own when none is
  // named), each of them successfully.
  void OtherProcess(const std::vector<std::string>& statements, const fw::UnicodeString& file = {}) {
    std::string value = fw::ToUtf8(file.empty() ? path_ : file);
    for (const std::string& statement : statements) value += ";" + statement;
    const int code = fw::testing::RunTestChild("CrvPreparedAcrossProcessesChild.RunsStatements",
                                               kStatementsVariable, value, fw::testing::kChildWaitMs);
    ASSERT_EQ(code, kChildDone) << "the other process's statements: " << value;
  }

  std::unique_ptr<TCrvDatabase> a_, b_;
  std::unique_ptr<TCrvQuery> prepared_;
  fw::UnicodeString path_;
};

TEST_F(CrvPreparedAcrossProcesses, ANameBindsWhereTheTablesAtTheOpenHaveIt) {
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (3, 2, 5)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (4, 1, 6)");
  // b is w's own column while w has one, else t's.
  Prepare(u"SELECT x.id, (SELECT COUNT(*) FROM w r WHERE r.c = b) AS n FROM t x");
  const std::string missing = QueryRunText(*prepared_);
  EXPECT_EQ(missing.rfind("error", 0), 0u) << missing;
  Beta(u"CREATE TABLE w (a INTEGER, b INTEGER, c INTEGER, id INTEGER)");
  Beta(u"INSERT INTO w (a, b, c, id) VALUES (1, 5, 5, 1)");
  Beta(u"INSERT INTO w (a, b, c, id) VALUES (2, 6, 7, 2)");
  const auto own = PreparedThenFresh();
  EXPECT_EQ(own.first, "id|n\n1|1\n2|1\n3|1\n4|1");
  EXPECT_EQ(own.first, own.second);
  OtherProcess({"DROP TABLE w", "CREATE TABLE w (id INTEGER, c FLOAT, a INTEGER)",
                "INSERT INTO w (id, c, a) VALUES (1, 5.5, 1)", "INSERT INTO w (id, c, a) VALUES (2, 7, 2)",
                "INSERT INTO w (id, c, a) VALUES (3, 6, 1)"});
  const auto outer = PreparedThenFresh();
  EXPECT_EQ(outer.first, "id|n\n1|1\n2|0\n3|0\n4|1");
  EXPECT_EQ(outer.first, outer.second);
  // And back: the other process gives w a column b again.
  OtherProcess({"ALTER TABLE w ADD (b INTEGER)", "UPDATE w SET b = c"});
  const auto again = PreparedThenFresh();
  EXPECT_EQ(again.first, "id|n\n1|2\n2|2\n3|2\n4|2");
  EXPECT_EQ(again.first, again.second);
}

TEST_F(CrvPreparedAcrossProcesses, TablesMadeAndRenamedByAnotherProcessAreSeenAtTheNextOpen) {
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  Prepare(u"SELECT x.id, (SELECT COUNT(*) FROM v r WHERE r.c = b) AS n FROM t x");
  const std::string missing = QueryRunText(*prepared_);
  EXPECT_EQ(missing.rfind("error", 0), 0u) << missing;
  struct TStep {
    const char* What;
    std::vector<std::string> Statements;
    const char* Rows;
  };
  const std::vector<TStep> steps = {
      {"made", {"CREATE TABLE v (id INTEGER, c INTEGER)", "INSERT INTO v (id, c) VALUES (1, 5)"}, "id|n\n1|0\n2|1"},
      {"renamed, another made with b",
       {"RENAME TABLE v TO v_old", "CREATE TABLE v (c INTEGER, b INTEGER)", "INSERT INTO v (c, b) VALUES (3, 3)",
        "INSERT INTO v (c, b) VALUES (4, 3)"},
       "id|n\n1|1\n2|1"},
      {"dropped, the old one named back", {"DROP TABLE v", "RENAME TABLE v_old TO v"}, "id|n\n1|0\n2|1"},
      {"an index made", {"CREATE INDEX v_c ON v (c)", "INSERT INTO v (id, c) VALUES (2, 7)"}, "id|n\n1|1\n2|1"},
      {"dropped", {"DROP TABLE v"}, nullptr},
  };
  for (const TStep& step : steps) {
    OtherProcess(step.Statements);
    const std::string rows = QueryRunText(*prepared_);
    if (step.Rows)
      EXPECT_EQ(rows, step.Rows) << step.What;
    else
      EXPECT_EQ(rows.rfind("error", 0), 0u) << step.What << ": " << rows;
    auto fresh = NewQuery(prepared_->SQL()->GetText(), *a_, u"Alpha");
    EXPECT_EQ(QueryRunText(*fresh), rows) << step.What;
  }
}

TEST_F(CrvPreparedAcrossProcesses, RowsWrittenAnywhereLeaveWhatTheQueryLearntOfTheTables) {
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  Alpha(u"CREATE TABLE w (id INTEGER, c INTEGER, a INTEGER)");
  Alpha(u"INSERT INTO w (id, c, a) VALUES (1, 7, 1)");
  // The other session has read the table before (a table's first load anywhere in the
  // process counts as a change of the tables).
  Beta(u"UPDATE w SET c = 7 WHERE id = 1");
  Prepare(u"SELECT x.id, (SELECT COUNT(*) FROM w r WHERE r.c = b) AS n FROM t x");
  EXPECT_EQ(QueryRunText(*prepared_), "id|n\n1|1\n2|0");
  struct TStep {
    const char* What;
    std::function<void()> Change;
    bool Learns;  // the open finds out again where the names bind
    const char* Rows;
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}, false, "id|n\n1|1\n2|0"},
      {"this session writes rows", [&] { Alpha(u"INSERT INTO w (id, c, a) VALUES (2, 5, 1)"); }, false,
       "id|n\n1|1\n2|1"},
      {"another session writes rows", [&] { Beta(u"UPDATE w SET c = 7 WHERE id = 2"); }, false, "id|n\n1|2\n2|0"},
      {"another process writes rows", [&] { OtherProcess({"INSERT INTO w (id, c, a) VALUES (3, 5, 2)",
                                                          "DELETE FROM w WHERE id = 1"}); },
       false, "id|n\n1|1\n2|1"},
      {"another process adds a column", [&] { OtherProcess({"ALTER TABLE w ADD (d INTEGER)"}); }, true,
       "id|n\n1|1\n2|1"},
      {"another process adds b", [&] { OtherProcess({"ALTER TABLE w ADD (b INTEGER)", "UPDATE w SET b = 5"}); },
       true, "id|n\n1|1\n2|1"},
      {"this session writes rows again", [&] { Alpha(u"UPDATE w SET b = c"); }, false, "id|n\n1|2\n2|2"},
  };
  for (const TStep& step : steps) {
    step.Change();
    const Int64 before = TCrvExprNodeSubquery::ProbePlans;
    const std::string rows = QueryRunText(*prepared_);
    const Int64 probes = TCrvExprNodeSubquery::ProbePlans - before;
    EXPECT_EQ(rows, step.Rows) << step.What;
    EXPECT_EQ(probes > 0, step.Learns) << step.What << ": " << probes << " probe plans";
    auto fresh = NewQuery(prepared_->SQL()->GetText(), *a_, u"Alpha");
    EXPECT_EQ(QueryRunText(*fresh), rows) << step.What;
  }
}

struct TTypeCase {
  const char* First;      // w.c's type when the query is prepared
  const char* Here;       // then changed in this process
  const char* Other;      // then in the other process, which adds the row (5, 2, Value)
  const char* Value;
  const char* Rows;       // what the open shows after that
};

TEST_F(CrvPreparedAcrossProcesses, ASubqueryGivesTheTypeTheTablesAtTheOpenGiveIt) {
  const TTypeCase cases[] = {
      {"INTEGER", "LARGEINT", "VARCHAR(12)", "'zz'", "1\n3\nzz"},
      {"FLOAT", "SMALLINT", "FLOAT", "2.75", "1\n2.75\n3"},
      {"FLOAT", "LARGEINT", "FLOAT", "2.75", "1\n2.75\n3"},
      {"SMALLINT", "FLOAT", "INTEGER", "100000", "1\n3\n100000"},
  };
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (3, 2, 5)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (4, 1, 6)");
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " -> " + c.Here + " -> " + c.Other);
    const std::string first = c.First;
    Alpha(fw::FromUtf8("CREATE TABLE w (id INTEGER, a INTEGER, c " + first + ")").c_str());
    Alpha(u"INSERT INTO w (id, a, c) VALUES (1, 0, 1)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (2, 1, 3)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (3, 2, 2)");
    Prepare(u"SELECT DISTINCT (SELECT MAX(r.c) FROM w r WHERE r.a = x.a) AS m FROM t x ORDER BY 1");
    EXPECT_EQ(QueryRunText(*prepared_), "m\n1\n2\n3");
    Alpha(fw::FromUtf8("ALTER TABLE w MODIFY (c " + std::string(c.Here) + ")").c_str());
    const auto here = PreparedThenFresh();
    EXPECT_EQ(here.first, "m\n1\n2\n3");
    EXPECT_EQ(here.first, here.second);
    OtherProcess({"ALTER TABLE w MODIFY (c " + std::string(c.Other) + ")",
                  "INSERT INTO w (id, a, c) VALUES (5, 2, " + std::string(c.Value) + ")"});
    const auto other = PreparedThenFresh();
    EXPECT_EQ(other.first, "m\n" + std::string(c.Rows));
    EXPECT_EQ(other.first, other.second);
    prepared_.reset();
    Alpha(u"DROP TABLE w");
  }
}

// The file closed here (by every component of this process) while another process changes
// a table, then opened again, shared or by this process alone: what the prepared query kept
// of its runs before the close was learnt from the tables as they were then, and the open's
// first look at the file is no proof that nobody changed them meanwhile.
TEST_F(CrvPreparedAcrossProcesses, WhatWasKeptBeforeTheFileClosedIsCheckedAfterItOpensAgain) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "opened again shared" : "opened again by this process alone");
    prepared_.reset();
    a_.reset();
    b_.reset();
    OpenFile();
    Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
    Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
    Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
    Alpha(u"CREATE TABLE w (id INTEGER, a INTEGER, c INTEGER)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (1, 0, 1)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (2, 1, 3)");
    Prepare(u"SELECT DISTINCT (SELECT MAX(r.c) FROM w r WHERE r.a = x.a) AS m FROM t x ORDER BY 1");
    EXPECT_EQ(QueryRunText(*prepared_), "m\n1\n3");
    a_->Close();
    b_->Close();
    OtherProcess({"ALTER TABLE w MODIFY (c FLOAT)", "INSERT INTO w (id, a, c) VALUES (3, 1, 3.75)"});
    a_->MultiUser = shared;
    a_->Open();
    if (shared) b_->Open();
    const auto reopened = PreparedThenFresh();
    EXPECT_EQ(reopened.first, "m\n1\n3.75");
    EXPECT_EQ(reopened.first, reopened.second);
    prepared_.reset();
    a_->Close();
    b_->Close();
  }
}

// The table another process alters is read only by a subquery inside a subquery, or by the
// second part of a union.
TEST_F(CrvPreparedAcrossProcesses, ATableReadDeepInsideTheStatementIsCheckedToo) {
  // The union's column takes its first part's type: the altered column's values come out
  // as integers there.
  const std::pair<const char16_t*, const char*> shapes[] = {
      {u"SELECT DISTINCT (SELECT MAX((SELECT MAX(r.c) FROM w r WHERE r.a = y.a)) FROM t y WHERE y.id = x.id) AS m "
       u"FROM t x ORDER BY 1",
       "m\n1\n3.75"},
      {u"SELECT m FROM (SELECT DISTINCT (SELECT MAX(r.c) FROM w r WHERE r.a = x.a) AS m FROM t x) ORDER BY 1",
       "m\n1\n3.75"},
      {u"SELECT 0 AS m FROM t WHERE id = 99 UNION SELECT (SELECT MAX(r.c) FROM w r WHERE r.a = x.a) FROM t x "
       u"ORDER BY 1",
       "m\n1\n3"},
  };
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  for (const auto& [shape, rows] : shapes) {
    SCOPED_TRACE(fw::ToUtf8(fw::UnicodeString(shape)));
    Alpha(u"CREATE TABLE w (id INTEGER, a INTEGER, c INTEGER)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (1, 0, 1)");
    Alpha(u"INSERT INTO w (id, a, c) VALUES (2, 1, 3)");
    Prepare(shape);
    EXPECT_EQ(QueryRunText(*prepared_), "m\n1\n3");
    Alpha(u"ALTER TABLE w MODIFY (c LARGEINT)");
    EXPECT_EQ(QueryRunText(*prepared_), "m\n1\n3");
    OtherProcess({"ALTER TABLE w MODIFY (c FLOAT)", "INSERT INTO w (id, a, c) VALUES (3, 1, 3.75)"});
    const auto other = PreparedThenFresh();
    EXPECT_EQ(other.first, rows);
    EXPECT_EQ(other.first, other.second);
    prepared_.reset();
    Alpha(u"DROP TABLE w");
  }
}

// The table another process changes lives in another database file, which the statement
// names ('file'.table): what the statement kept of its runs was learnt from that file's
// tables, and is checked against what that file holds at the open as for the query's own
// file. The other file is kept open here by a component of its own in the query's session
// (the statement's runs read it through the same object, which stays between them), or
// opened only by the statement's runs.
TEST_F(CrvPreparedAcrossProcesses, ATableOfAnotherFileNamedInTheStatementIsCheckedToo) {
  struct TShape {
    const char* What;
    const char* Sql;  // %s: the other file's table reference
    const char* First;
    std::vector<std::string> Change;  // run by the other process on the other file
    const char* Then;
  };
  const TShape shapes[] = {
      {"a subquery's type", "SELECT DISTINCT (SELECT MAX(r.c) FROM %s WHERE r.a = x.a) AS m FROM t x ORDER BY 1",
       "m\n3\n5",
       {"ALTER TABLE w MODIFY (c FLOAT)", "INSERT INTO w (id, a, c) VALUES (3, 1, 3.75)"},
       "m\n3.75\n5"},
      {"where a name binds", "SELECT x.id, (SELECT COUNT(*) FROM %s WHERE r.c = b) AS n FROM t x", "id|n\n1|1\n2|1",
       {"DROP TABLE w", "CREATE TABLE w (id INTEGER, c FLOAT, a INTEGER)",
        "INSERT INTO w (id, c, a) VALUES (1, 5.5, 1)", "INSERT INTO w (id, c, a) VALUES (2, 7, 2)"},
       "id|n\n1|1\n2|0"},
  };
  OpenFile();
  Alpha(u"CREATE TABLE t (id INTEGER, a INTEGER, b INTEGER)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (1, 0, 7)");
  Alpha(u"INSERT INTO t (id, a, b) VALUES (2, 1, 5)");
  const fw::UnicodeString otherPath = Dir / u"other.crv";
  NewDatabase(u"other.crv")->CreateDatabase();
  for (const bool heldHere : {true, false}) {
    for (const TShape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.What) + (heldHere ? ", the other file held open here" : ", opened by the runs"));
      auto other = NewDatabase(u"other.crv");
      other->SetDatabaseName(u"other_db");
      other->SetSessionName(u"Alpha");
      other->MultiUser = true;
      other->Open();
      auto inOther = [&](const char16_t* text) { NewQuery(text, *other, u"Alpha")->ExecSQL(); };
      inOther(u"CREATE TABLE w (id INTEGER, a INTEGER, c INTEGER, b INTEGER)");
      inOther(u"INSERT INTO w (id, a, c, b) VALUES (1, 0, 5, 5)");
      inOther(u"INSERT INTO w (id, a, c, b) VALUES (2, 1, 3, 7)");
      if (!heldHere) other->Close();
      const std::string reference = "'" + fw::ToUtf8(otherPath) + "'.w r PASSWORD 'pw'";
      std::string sql = shape.Sql;
      sql.replace(sql.find("%s"), 2, reference);
      Prepare(fw::FromUtf8(sql).c_str());
      EXPECT_EQ(QueryRunText(*prepared_), shape.First);
      EXPECT_EQ(QueryRunText(*prepared_), shape.First);
      OtherProcess(shape.Change, otherPath);
      const auto changed = PreparedThenFresh();
      EXPECT_EQ(changed.first, shape.Then);
      EXPECT_EQ(changed.first, changed.second);
      prepared_.reset();
      if (!other->GetConnected()) other->Open();
      inOther(u"DROP TABLE w");
      other->Close();
    }
  }
}

// The other process: opens the file multi-user, runs the statements of its value, closes
// the file. kChildDone when every statement ran.
class CrvPreparedAcrossProcessesChild : public TCrvComponentLayer {};

TEST_F(CrvPreparedAcrossProcessesChild, RunsStatements) {
  const std::string value = ChildValue(kStatementsVariable);
  if (value.empty()) GTEST_SKIP() << "runs as the other process of CrvPreparedAcrossProcesses";
  const std::vector<std::string> fields = SplitAtSemicolons(value);
  RegisterSelectStatement();
  RegisterDMLCommands();
  RegisterDDLCommands();
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->SetDatabaseName(u"other_process_db");
  db->SetDatabaseFileName(fw::FromUtf8(fields[0]));
  db->Password = u"pw";
  db->CipherID = 1;
  db->PageSize = 8192;
  db->MultiUser = true;
  try {
    db->Open();
  } catch (const fw::Exception& e) {
    std::fprintf(stderr, "open: %s\n", fw::ToUtf8(e.Message()).c_str());
    std::_Exit(kChildFailedOpen);
  }
  for (std::size_t i = 1; i < fields.size(); ++i) {
    try {
      TCrvQuery q(nullptr);
      q.SetDatabaseName(db->GetDatabaseName());
      q.SetSQLText(fw::FromUtf8(fields[i]));
      q.ExecSQL();
    } catch (const fw::Exception& e) {
      std::fprintf(stderr, "%s: %s\n", fields[i].c_str(), fw::ToUtf8(e.Message()).c_str());
      std::_Exit(kChildFailedStatement + static_cast<int>(i));
    }
  }
  db->Close();
  std::_Exit(kChildDone);
}

}  // namespace
}  // namespace crv::testing
