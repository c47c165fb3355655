// Names in subqueries bind where standard scoping says, on the three stores: a qualified
// name to the nearest enclosing query that has a table of that name or alias (a table read
// under an alias answers to the alias only), an unqualified one to the nearest query with
// the column, one, two and three levels out, through EXISTS, IN and scalar subqueries, in
// SELECT, UPDATE and DELETE, with and without indexes that may take an outer value as key.
// And a comparison of UPPER or LOWER of a column compares with case wherever it stands in
// the condition, whatever index the column has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"
#include "framework/os/tests/RoundBudget.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_scope {
namespace {

class CrvSQLScope : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"scope.crv"; }
  fw::UnicodeString StorePassword() const override { return u"scope secret"; }

  // T is the table the statements run on, W another one; only T has B, only W has C.
  // Indexes on the columns the subqueries search, in the order given (null: none).
  void MakeT(const char* order) {
    Make("t (ID INTEGER, A INTEGER, B INTEGER, M INTEGER)",
         "(1, 1, 10, 0), (2, 2, 20, 0), (3, NULL, 30, 0), (4, 4, NULL, 0)", {"ID", "A"}, order);
  }
  void MakeW(const char* order) {
    Make("w (ID INTEGER, A INTEGER, C INTEGER)", "(1, 2, 20), (2, 5, 40), (3, NULL, 10)", {"A", "C"}, order);
  }
  // The table U (ID, V) of the given texts, ids from 1, with an index on V of the given
  // kind ("NOCASE", "CASE", or none when empty).
  void MakeTexts(const std::vector<std::string>& values, const char* index) {
    std::string rows;
    for (std::size_t i = 0; i < values.size(); ++i)
      rows += std::string(i ? ", " : "") + "(" + std::to_string(i + 1) + ", '" + values[i] + "')";
    Make("u (ID INTEGER, V VARCHAR(10))", rows, {"V"}, index[0] ? (std::string(" ") + index).c_str() : nullptr);
  }
  void Make(const std::string& table, const std::string& rows, std::initializer_list<const char*> indexed,
            const char* order) {
    const std::string name = table.substr(0, table.find(' '));
    Exec("CREATE TABLE " + table);
    Exec("INSERT INTO " + name + " VALUES " + rows);
    for (const char* column : indexed)
      if (order) Exec("CREATE INDEX " + name + "_" + column + " ON " + name + " (" + column + order + ")");
  }
};

// Replaces every "@" of text by name.
std::string Naming(std::string text, const std::string& name) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
    text.replace(at, 1, name);
  return text;
}

// Each condition names the row of T under test as "@": T's own name, or the alias X of a
// SELECT. The ids of T's rows for which it holds.
struct TScopeCase {
  const char* Sql;  // a condition, or a whole statement
  TCrvSQLRows Expected;
};

const TScopeCase kScopeCases[] = {
    // Two levels out, past a query that reads T under an alias.
    {"EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = 2))", {"2"}},
    {"NOT EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = 2))",
     {"1", "3", "4"}},
    // Past a query over another table, whose column the innermost one takes as well.
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = q.A))", {"2"}},
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.A = @.A AND r.ID = q.ID))", {"1", "2"}},
    // Three levels out.
    {"EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM w p WHERE EXISTS "
     "(SELECT * FROM t r WHERE r.ID = @.ID AND r.A = p.A)))",
     {"2"}},
    // IN and a scalar subquery two levels down.
    {"@.ID IN (SELECT q.ID FROM t q WHERE q.ID IN (SELECT r.ID FROM t r WHERE r.A = @.A AND r.ID = q.ID))",
     {"1", "2", "4"}},
    {"(SELECT COUNT(*) FROM w q WHERE q.A > (SELECT MAX(r.A) FROM t r WHERE r.ID < @.ID)) > 0", {"2", "3", "4"}},
    // Unqualified: T's B two levels out; W's C one level out, past the innermost T.
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM w r WHERE r.ID = q.ID AND r.C = B))", {"1", "2"}},
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.B = C))", {"1", "2"}},
    // One level out, past nothing.
    {"EXISTS (SELECT * FROM t q WHERE q.A > @.A)", {"1", "2"}},
};

TEST_P(CrvSQLScope, ANameBindsToTheNearestQueryThatAnswersToIt) {
  constexpr int kCases = static_cast<int>(std::size(kScopeCases));
  std::size_t nextEdit = std::random_device()() % std::size(kScopeCases);
  SCOPED_TRACE("edits from case " + std::to_string(nextEdit));
  // Descending indexes: their NULL keys come last, where an outer value taken as a key
  // from the wrong query would find rows the comparison never matches.
  for (const char* order : {static_cast<const char*>(nullptr), " DESC"}) {
    SCOPED_TRACE(order ? std::string("indexes") + order : std::string("no indexes"));
    MakeT(order);
    MakeW(order);
    for (const TScopeCase& c : kScopeCases) {
      SCOPED_TRACE(c.Sql);
      EXPECT_EQ(Result("SELECT ID FROM t WHERE " + Naming(c.Sql, "t")), c.Expected) << "own name";
      EXPECT_EQ(Result("SELECT x.ID FROM t x WHERE " + Naming(c.Sql, "x")), c.Expected) << "alias";
    }
    // The same conditions in UPDATE and DELETE, each remaking T: at least two of them,
    // the rest while the time lasts, going on where the other indexes stopped and from a
    // case that changes from run to run, so that runs on a slow machine still cover every
    // case over time.
    for (fw::os::testing::TRoundBudget edits(std::chrono::milliseconds(600), 2, TakesEdits() ? kCases : 0);
         edits.Next();) {
      const TScopeCase& c = kScopeCases[nextEdit++ % std::size(kScopeCases)];
      SCOPED_TRACE(c.Sql);
      EXPECT_NO_THROW(Exec("UPDATE t SET M = 1 WHERE " + Naming(c.Sql, "t")));
      EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 1"), c.Expected) << "updated";
      Exec("UPDATE t SET M = 0");
      EXPECT_NO_THROW(Exec("DELETE FROM t WHERE " + Naming(c.Sql, "t")));
      TCrvSQLRows kept;
      for (const char* id : {"1", "2", "3", "4"})
        if (std::find(c.Expected.begin(), c.Expected.end(), id) == c.Expected.end()) kept.push_back(id);
      EXPECT_EQ(Result("SELECT ID FROM t"), kept) << "deleted";
      Exec("DROP TABLE t");
      MakeT(order);
    }
    // Joins in the outer and the middle query; the select list.
    const TScopeCase selects[] = {
        {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID WHERE EXISTS (SELECT * FROM w q WHERE EXISTS "
         "(SELECT * FROM t r WHERE r.ID = x.ID AND r.A = q.A))",
         {"2"}},
        {"SELECT ID FROM t WHERE EXISTS (SELECT * FROM w q JOIN w p ON q.ID = p.ID WHERE EXISTS "
         "(SELECT * FROM t r WHERE r.ID = t.ID AND r.A = p.A))",
         {"2"}},
        {"SELECT ID, (SELECT COUNT(*) FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = t.ID AND r.A = q.A)) "
         "FROM t",
         {"1|0", "2|1", "3|0", "4|0"}},
    };
    for (const TScopeCase& c : selects) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
    if (TakesEdits()) {
      // A value of SET from a subquery two levels down that names the row being changed.
      EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT COUNT(*) FROM w q WHERE EXISTS (SELECT * FROM t r WHERE "
                           "r.ID = t.ID AND r.A = q.A))"));
      EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|0", "2|1", "3|0", "4|0"}));
    }
    Exec("DROP TABLE t");
    Exec("DROP TABLE w");
  }
}

// A table's own name that no enclosing query answers to names no table read under an alias
// either: the statement is refused rather than run over another table's rows.
TEST_P(CrvSQLScope, AnOwnNameThatOnlyAliasedTablesBearIsRefused) {
  MakeT(nullptr);
  MakeW(nullptr);
  for (const char* sql : {
           "SELECT ID FROM w WHERE EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = t.ID))",
           "SELECT ID FROM w WHERE EXISTS (SELECT * FROM t q WHERE q.ID = t.ID)",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(Query(sql), fw::Exception);
  }
}

// A subquery of the select list whose innermost query reads the outer row's columns that the
// select list does not show, two levels out: the values of the row under test.
TEST_P(CrvSQLScope, ASelectListSubqueryReadsUnshownColumnsTwoLevelsOut) {
  constexpr int kCases = static_cast<int>(std::size(kScopeCases));
  const std::size_t firstEdit = std::random_device()() % kCases;
  SCOPED_TRACE("edits from case " + std::to_string(firstEdit));
  for (const char* order : {static_cast<const char*>(nullptr), " DESC"}) {
    SCOPED_TRACE(order ? std::string("indexes") + order : std::string("no indexes"));
    MakeT(order);
    MakeW(order);
    const TScopeCase cases[] = {
        {"SELECT x.ID, (SELECT COUNT(*) FROM w q WHERE q.A = x.A AND EXISTS (SELECT * FROM w r WHERE r.C = x.B)) "
         "FROM t x",
         {"1|0", "2|1", "3|0", "4|0"}},
        {"SELECT x.ID, (SELECT MAX(q.ID) FROM w q WHERE q.ID <= x.A AND EXISTS "
         "(SELECT * FROM w r WHERE r.C > x.B AND r.ID = q.ID)) FROM t x",
         {"1|1", "2|2", "3|null", "4|null"}},
        {"SELECT ID, (SELECT MAX(q.ID) FROM w q WHERE q.ID <= t.A AND EXISTS "
         "(SELECT * FROM w r WHERE r.C > t.B AND r.ID = q.ID)) FROM t",
         {"1|1", "2|2", "3|null", "4|null"}},
        {"SELECT x.ID, (SELECT COUNT(*) FROM w q WHERE q.A = x.B AND EXISTS (SELECT * FROM w r WHERE r.A = x.A)) "
         "FROM t x",
         {"1|0", "2|0", "3|0", "4|0"}},
        {"SELECT x.ID, (SELECT COUNT(*) FROM w q WHERE EXISTS (SELECT * FROM w r WHERE r.A = x.A AND r.ID = q.ID)) "
         "FROM t x",
         {"1|0", "2|1", "3|0", "4|0"}},
    };
    for (const TScopeCase& c : cases) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
    Exec("DROP TABLE t");
    Exec("DROP TABLE w");
  }
}

// An unqualified name that two tables of one FROM list both have names neither: the
// statement is refused, whichever way the tables are listed. A table read under an alias
// answers to its alias only, in the query that reads it and in every query inside it.
TEST_P(CrvSQLScope, AmbiguousAndHiddenNamesAreRefused) {
  MakeT(nullptr);
  MakeW(nullptr);
  struct TRefused {
    const char* Sql;
    const char* Message;  // a part of the error's text
  };
  const TRefused refused[] = {
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND A = 5", "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM w y, t x WHERE x.ID = y.ID AND A = 5", "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID WHERE A = 2", "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID AND A = 2", "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM t x LEFT JOIN w y ON x.ID = y.ID AND A = 2", "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM w q, t r WHERE q.ID = r.ID AND A = x.A)",
       "Ambiguous field reference to 'A'"},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM w q WHERE q.ID = t.ID AND q.A = 2)", "not found"},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM w q WHERE EXISTS "
       "(SELECT * FROM w r WHERE r.ID = t.ID AND r.A = q.A))",
       "not found"},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM t q WHERE EXISTS "
       "(SELECT * FROM w r WHERE r.ID = t.ID))",
       "not found"},
      {"SELECT ID FROM t x WHERE t.A = 2", "not found"},
  };
  for (const TRefused& c : refused) {
    SCOPED_TRACE(c.Sql);
    const TCrvSQLRows got = Result(c.Sql);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("error: ", 0), 0u) << got[0];
    if (std::string(c.Message) == "not found")  // no query answers to the name: not found, or not applicable
      EXPECT_TRUE(got[0].find("not found") != std::string::npos || got[0].find("not applicable") != std::string::npos)
          << got[0];
    else
      EXPECT_NE(got[0].find(c.Message), std::string::npos) << got[0];
  }
  // The same names where one table answers to them.
  const TScopeCase kept[] = {
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND B = 20", {"2"}},
      {"SELECT x.ID FROM w y, t x WHERE x.ID = y.ID AND C = 20", {"1"}},
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND y.A = 5", {"2"}},
      {"SELECT ID FROM t WHERE EXISTS (SELECT * FROM w q WHERE q.ID = t.ID AND q.A = 2)", {"1"}},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM w q WHERE q.ID = x.ID AND A = 2)", {"1"}},
      {"SELECT ID FROM t JOIN w USING (ID) WHERE ID = 2", {"2"}},
  };
  for (const TScopeCase& c : kept) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
}

// A name that a subquery's own tables do not have is the enclosing query's: when two tables
// of that query's FROM list have it, the subquery is refused as that query would be, at any
// depth and wherever the subquery stands, rather than reading one of the two tables (or
// none, which left the condition unplanned).
TEST_P(CrvSQLScope, AnOuterNameThatTwoEnclosingTablesHaveIsAmbiguous) {
  MakeT(nullptr);
  MakeW(nullptr);
  Exec("CREATE TABLE v (K INTEGER)");
  Exec("INSERT INTO v VALUES (20), (40)");
  const char* const refused[] = {
      "SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND EXISTS (SELECT * FROM v WHERE v.K = A * 10)",
      "SELECT x.ID FROM w y, t x WHERE x.ID = y.ID AND EXISTS (SELECT * FROM v WHERE v.K = A * 10)",
      "SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID WHERE x.ID IN (SELECT K / 20 FROM v WHERE K = A * 10)",
      "SELECT x.ID, (SELECT COUNT(*) FROM v WHERE K = A * 10) FROM t x, w y WHERE x.ID = y.ID",
      "SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND EXISTS "
      "(SELECT * FROM v WHERE EXISTS (SELECT * FROM v p WHERE p.K = A * 10))",
      "SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID AND EXISTS (SELECT * FROM v WHERE v.K = A * 10)",
      "SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM w q JOIN t r ON q.ID = r.ID AND EXISTS "
      "(SELECT * FROM v WHERE v.K = A * 10))",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    const TCrvSQLRows got = Result(sql);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "error: Ambiguous field reference to 'A' - Native error: 10404");
  }
  // One table has the name: the nearest query that has it, or the one column that a join
  // on shared columns makes of it.
  const TScopeCase kept[] = {
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND EXISTS (SELECT * FROM v WHERE v.K = B)", {"2"}},
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND EXISTS (SELECT * FROM w q WHERE q.ID = x.ID AND A = 2)",
       {"1"}},
      {"SELECT x.ID FROM t x, w y WHERE x.ID = y.ID AND EXISTS "
       "(SELECT * FROM t q WHERE q.ID = x.ID AND EXISTS (SELECT * FROM v WHERE v.K = A * 10))",
       {"2"}},
      {"SELECT ID FROM t JOIN w USING (ID) WHERE EXISTS (SELECT * FROM v WHERE v.K = ID * 20)", {"1", "2"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM v WHERE K = C) FROM t x, w y WHERE x.ID = y.ID",
       {"1|1", "2|1", "3|0"}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID AND EXISTS (SELECT * FROM v WHERE v.K = C)", {"1", "2"}},
  };
  for (const TScopeCase& c : kept) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
}

// An unqualified name that two tables of a FROM list have is refused wherever the statement
// names it (the select list, an aggregate's argument, ORDER BY, GROUP BY, HAVING, a
// subquery's select list, a value of SET), also beside a join on shared columns, whose
// shared columns alone answer to their name once; an aliased table's own name is refused
// naming the table and its alias. A self-join whose one side keeps the table's name reads
// each side by the name it answers to. The answers are those of SQLite for each statement,
// but for ORDER BY A over one output column A: the output column's name comes first here.
TEST_P(CrvSQLScope, EveryUseOfAnAmbiguousOrHiddenNameIsRefused) {
  MakeT(nullptr);
  MakeW(nullptr);
  Exec("CREATE TABLE s (ID INTEGER, A INTEGER)");
  Exec("INSERT INTO s VALUES (1, 1), (2, 1), (3, 3)");
  Exec("CREATE TABLE k (K INTEGER)");
  Exec("INSERT INTO k VALUES (20), (40)");
  const char* const ambiguous = "error: Ambiguous field reference to 'A' - Native error: 10404";
  const char* const ambiguousId = "error: Ambiguous field reference to 'ID' - Native error: 10404";
  const char* const ambiguousRight = "error: Ambiguous field reference to 'A' - Native error: 10405";
  const char* const ambiguousRightId = "error: Ambiguous field reference to 'ID' - Native error: 10405";
  const TScopeCase cases[] = {
      {"SELECT A FROM t x JOIN w y ON x.ID = y.ID", {ambiguous}},
      {"SELECT A FROM w y JOIN t x ON x.ID = y.ID", {ambiguous}},
      {"SELECT A FROM t, w WHERE t.ID = w.ID", {ambiguous}},
      {"SELECT x.ID, A + 1 FROM t x, w y WHERE x.ID = y.ID", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID ORDER BY A", {ambiguous}},
      {"SELECT * FROM t x JOIN w y ON x.ID = y.ID ORDER BY A", {ambiguous}},
      {"SELECT x.A, y.A FROM t x JOIN w y ON x.ID = y.ID ORDER BY A", {ambiguous}},
      {"SELECT COUNT(*) FROM t x JOIN w y ON x.ID = y.ID GROUP BY A", {ambiguous}},
      {"SELECT x.A AS A, COUNT(*) FROM t x JOIN w y ON x.ID = y.ID GROUP BY A", {ambiguous}},
      {"SELECT MAX(A) FROM t x JOIN w y ON x.ID = y.ID", {ambiguous}},
      {"SELECT COUNT(A) FROM t x, w y WHERE x.ID = y.ID", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID GROUP BY x.ID HAVING MAX(A) > 1", {ambiguous}},
      {"SELECT ID, (SELECT MAX(A) FROM t q, w r WHERE q.ID = r.ID) FROM s", {ambiguous}},
      {"SELECT ID FROM s WHERE ID IN (SELECT A FROM t q JOIN w r ON q.ID = r.ID)", {ambiguous}},
      {"SELECT ID FROM s WHERE EXISTS (SELECT A FROM t q JOIN w r ON q.ID = r.ID)", {ambiguous}},
      // Beside joins on shared columns.
      {"SELECT A FROM t JOIN w USING (ID)", {ambiguous}},
      {"SELECT ID FROM t JOIN w USING (ID) WHERE A = 2", {ambiguous}},
      {"SELECT ID FROM t JOIN w USING (ID) ORDER BY A", {ambiguous}},
      {"SELECT MAX(A) FROM t JOIN w USING (ID)", {ambiguous}},
      {"SELECT COUNT(*) FROM t JOIN s USING (ID) GROUP BY A", {ambiguous}},
      {"SELECT A FROM t NATURAL JOIN s JOIN w z ON z.ID = s.ID", {ambiguous}},
      {"SELECT ID FROM t NATURAL JOIN s JOIN w z ON z.ID = s.ID", {ambiguousId}},
      // The right field of an equality that may pair the join's two sides is told apart.
      {"SELECT s.ID FROM t NATURAL JOIN s JOIN w z ON z.ID = ID", {ambiguousRightId}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = A", {ambiguousRight}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID AND x.B = A", {ambiguousRight}},
      {"SELECT x.ID FROM t x LEFT JOIN w y ON x.ID = y.ID AND x.B = A", {ambiguousRight}},
      {"SELECT x.ID FROM t x JOIN w y ON A = y.ID", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON A = A", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = A + 0", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID OR x.B = A", {ambiguous}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID < A", {ambiguous}},
      {"SELECT ID FROM t JOIN w USING (ID) WHERE EXISTS (SELECT * FROM k q WHERE q.K = A * 10)", {ambiguous}},
      {"SELECT ID, (SELECT COUNT(*) FROM k WHERE K = A * 10) FROM t JOIN w USING (ID)", {ambiguous}},
      // An aliased table's own name.
      {"SELECT x.ID, t.B FROM t x",
       {"error: Field 't.B' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT x.ID FROM t x ORDER BY t.B",
       {"error: Field 't.B' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT COUNT(*) FROM t x GROUP BY t.B",
       {"error: Field 't.B' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT MAX(t.A) FROM t x",
       {"error: Field 't.A' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT ID FROM t x WHERE t.A = 2",
       {"error: Field 't.A' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT x.ID FROM t x JOIN w y ON t.ID = y.ID",
       {"error: Field 't.ID' not found: table 't' is known here by its alias 'x' - Native error: 10407"}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID WHERE w.C > 0",
       {"error: Field 'w.C' not found: table 'w' is known here by its alias 'y' - Native error: 10407"}},
      // The names one table answers to.
      {"SELECT ID FROM t JOIN w USING (ID)", {"1", "2", "3"}},
      {"SELECT ID, B, C FROM t JOIN w USING (ID)", {"1|10|20", "2|20|40", "3|30|10"}},
      {"SELECT COUNT(*), ID FROM t JOIN w USING (ID) GROUP BY ID", {"1|1", "1|2", "1|3"}},
      {"SELECT ID, A, B FROM t NATURAL JOIN s", {"1|1|10"}},
      {"SELECT B, C FROM t NATURAL JOIN s JOIN w z ON z.ID = s.ID", {"10|20"}},
      {"SELECT ID, (SELECT MAX(A) FROM w q WHERE q.ID <= ID) FROM t JOIN s USING (ID)", {"1|5", "2|5", "3|5"}},
      {"SELECT x.ID FROM t x JOIN w y ON x.ID = y.ID WHERE EXISTS (SELECT * FROM k q WHERE q.K = C)", {"1", "2"}},
      {"SELECT x.A FROM t x JOIN w y ON x.ID = y.ID ORDER BY A", {"1", "2", "null"}},
      {"SELECT x.A AS K FROM t x JOIN w y ON x.ID = y.ID ORDER BY K", {"1", "2", "null"}},
      {"SELECT B, C FROM t x JOIN w y ON x.ID = y.ID", {"10|20", "20|40", "30|10"}},
      {"SELECT MAX(B), MIN(C) FROM t x JOIN w y ON x.ID = y.ID", {"30|10"}},
      {"SELECT s.ID, y.ID FROM s JOIN s y ON s.ID = y.A", {"1|1", "1|2", "3|3"}},
      {"SELECT y.ID, s.A FROM s y JOIN s ON s.ID = y.A", {"1|1", "2|1", "3|3"}},
      {"SELECT s.ID FROM s JOIN s y ON s.ID = y.A WHERE y.ID = 2 ORDER BY s.ID", {"1"}},
      {"SELECT s.ID, COUNT(*) FROM s JOIN s y ON s.ID = y.A GROUP BY s.ID", {"1|2", "3|1"}},
  };
  for (const TScopeCase& c : cases) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
  if (!TakesEdits()) return;
  // A value of SET from a subquery over two tables with the name; nothing changes.
  const TCrvSQLRows before = Result("SELECT ID, M FROM t");
  try {
    Exec("UPDATE t SET M = (SELECT MAX(A) FROM t q, w r WHERE q.ID = r.ID)");
    ADD_FAILURE() << "no error";
  } catch (const fw::Exception& e) {
    EXPECT_EQ("error: " + fw::ToUtf8(e.Message()), ambiguous);
  }
  EXPECT_EQ(Result("SELECT ID, M FROM t"), before);
  EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT MAX(C) FROM t q, w r WHERE q.ID = r.ID)"));
  EXPECT_EQ(Result("SELECT DISTINCT M FROM t"), TCrvSQLRows({"40"}));
}

// ---- Case of UPPER and LOWER comparisons --------------------------------------------------

// A text of ASCII characters upper- or lower-cased.
std::string Mapped(std::string s, bool upper) {
  for (char& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
// The operator whose test is the negation of the given one's (for values that are not NULL).
const int kNegated[] = {1, 0, 5, 4, 3, 2};

// UPPER(V) or LOWER(V) compared with a constant of its own case (so that an index on V may
// serve it); the model compares the mapped texts with case, as the engine compares texts.
struct TCaseTest {
  bool Upper;
  int Op;
  std::string Constant;

  std::string Sql() const { return std::string(Upper ? "UPPER(V) " : "LOWER(V) ") + kOps[Op] + " '" + Constant + "'"; }
  TCaseTest Negated() const { return {Upper, kNegated[Op], Constant}; }
  bool Holds(const std::string& v) const {
    TCrvVariant text, constant;
    text.SetAsAnsiString(Mapped(v, Upper));
    constant.SetAsAnsiString(Constant);
    const Byte c = text.Compare(constant, false, false, false);
    switch (Op) {
      case 0: return c == crEqual;
      case 1: return c != crEqual;
      case 2: return c == crLess;
      case 3: return c != crGreater;
      case 4: return c == crGreater;
      default: return c != crLess;
    }
  }
};

// The ids of the texts for which holds says yes, sorted as the query's rows are.
template <class F>
TCrvSQLRows Ids(const std::vector<std::string>& values, F holds) {
  TCrvSQLRows ids;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (holds(static_cast<int>(i + 1), values[i])) ids.push_back(std::to_string(i + 1));
  std::sort(ids.begin(), ids.end());
  return ids;
}

const char* const kTextIndexes[] = {"", "NOCASE", "CASE"};

// UPPER(V) and LOWER(V) are texts compared with case, as any other text: the same test as a
// condition of its own, under OR and under NOT gives the same rows, with no index on V, a
// case-insensitive one or one with case. With 'a_', 'ab', '`a' and 'b' ('a_' < 'ab' and
// '`a' < 'ab' ignoring case, where byte by byte 'A_' > 'AB' and '`A' > 'AB').
TEST_P(CrvSQLScope, AnUpperOrLowerComparisonKeepsItsCaseWhereverItStands) {
  const std::vector<std::string> values = {"a_", "ab", "`a", "b"};
  const TCaseTest tests[] = {{true, 3, "AB"}, {true, 2, "B"}, {true, 0, "AB"}, {false, 5, "ab"}, {false, 0, "ab"}};
  for (const char* index : kTextIndexes) {
    SCOPED_TRACE(index[0] ? index : "no index");
    MakeTexts(values, index);
    for (const TCaseTest& t : tests) {
      const TCrvSQLRows expected = Ids(values, [&](int, const std::string& v) { return t.Holds(v); });
      for (const std::string& condition :
           {t.Sql(), t.Sql() + " OR ID = 99", "NOT (" + t.Negated().Sql() + ")", "ID > 0 AND " + t.Sql()}) {
        SCOPED_TRACE(condition);
        EXPECT_EQ(Result("SELECT ID FROM u WHERE " + condition), expected);
      }
    }
    Exec("DROP TABLE u");
  }
}

// The same over random texts of letters of either case and the characters that sort
// between the upper and the lower case letters, under AND, OR and NOT.
TEST_P(CrvSQLScope, RandomUpperAndLowerComparisonsGiveTheModelsRows) {
  std::mt19937 rng(20261214 + static_cast<unsigned>(GetParam()));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string alphabet = "aAbB_`[z";
  auto text = [&] {
    std::string s;
    for (int n = 1 + pick(3); n > 0; --n) s += alphabet[static_cast<std::size_t>(pick(8))];
    return s;
  };
  auto test = [&] {
    const bool upper = pick(2) == 0;
    const int op = pick(6);
    return TCaseTest{upper, op, Mapped(text(), upper)};
  };
  for (const char* index : kTextIndexes) {
    SCOPED_TRACE(index[0] ? index : "no index");
    std::vector<std::string> values;
    for (int id = 1; id <= 40; ++id) values.push_back(text());
    MakeTexts(values, index);
    for (int statement = 0; statement < 40; ++statement) {
      const TCaseTest a = test(), b = test();
      const int shape = pick(4), id = 1 + pick(40);
      static const char* const kShapes[] = {"@", "@ OR ID = #", "NOT (@)", "(@ AND ID > 0) OR NOT (%)"};
      std::string sql = Naming(kShapes[shape], a.Sql());
      if (const auto at = sql.find('#'); at != std::string::npos) sql.replace(at, 1, std::to_string(id));
      if (const auto at = sql.find('%'); at != std::string::npos) sql.replace(at, 1, b.Sql());
      const TCrvSQLRows expected = Ids(values, [&](int i, const std::string& v) {
        switch (shape) {
          case 0: return a.Holds(v);
          case 1: return a.Holds(v) || i == id;
          case 2: return !a.Holds(v);
          default: return a.Holds(v) || !b.Holds(v);
        }
      });
      SCOPED_TRACE(sql);
      EXPECT_EQ(Result("SELECT ID FROM u WHERE " + sql), expected);
    }
    Exec("DROP TABLE u");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLScope,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_scope
