// Subqueries whose only reference to the row under test sits deep inside them, on the three
// stores: in a scalar subquery of their own select list (at any depth), or in the HAVING of
// a query two levels down. Such a subquery answers for each row of the enclosing query, in
// SELECT, UPDATE and DELETE alike; it is neither run once for all rows nor refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_correlation {
namespace {

class CrvSQLCorrelation : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"correlation.crv"; }
  fw::UnicodeString StorePassword() const override { return u"correlation secret"; }

  // T (ID, A, B, M): rows 1-4; W (ID): 1 and 2; V (ID, A, B), grouped by A in the HAVING
  // cases: A = 1 has MAX(B) 8, A = 2 has 6.
  void MakeTables() {
    Exec("CREATE TABLE t (ID INTEGER, A INTEGER, B INTEGER, M INTEGER)");
    Exec("INSERT INTO t VALUES (1, 0, 7, 0), (2, 1, 5, 0), (3, 2, 5, 0), (4, 1, 6, 0)");
    Exec("CREATE TABLE w (ID INTEGER)");
    Exec("INSERT INTO w VALUES (1), (2)");
    Exec("CREATE TABLE v (ID INTEGER, A INTEGER, B INTEGER)");
    Exec("INSERT INTO v VALUES (1, 1, 5), (2, 1, 8), (3, 2, 6)");
  }
  void DropTables() {
    for (const char* table : {"t", "w", "v"}) Exec(std::string("DROP TABLE ") + table);
  }
};

// Replaces every "@" of text by name.
std::string Naming(std::string text, const std::string& name) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
    text.replace(at, 1, name);
  return text;
}

struct TCase {
  const char* Condition;  // names the row of T under test as "@"
  TCrvSQLRows Expected;   // the ids of T's rows for which it holds
  bool Edits = false;     // also as the condition of an UPDATE and a DELETE
};

// For row @ the innermost count is the number of T's rows with @'s B: 1, 2, 2, 1 for rows
// 1-4, equal to A in rows 3 and 4 only. Run once for the first row, that answer (1) would
// pick rows 2 and 4 for every row.
const TCase kSelectListCases[] = {
    {"@.A IN (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w q)", {"3", "4"}, true},
    {"@.A = ANY (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w q)", {"3", "4"}},
    {"@.A = (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w q WHERE q.ID = 1)", {"3", "4"}, true},
    {"@.A NOT IN (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w q)", {"1", "2"}},
    {"EXISTS (SELECT * FROM w q WHERE q.ID = (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w p "
     "WHERE p.ID = 1))",
     {"1", "2", "3", "4"}},
    {"@.A IN (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) + q.ID - q.ID FROM w q)", {"3", "4"}},
    // Two and three levels down, past queries that refer to nothing outside.
    {"@.A IN (SELECT (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w p WHERE p.ID = q.ID) FROM w q)",
     {"3", "4"},
     true},
    {"@.A IN (SELECT (SELECT (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w o WHERE o.ID = p.ID) "
     "FROM w p WHERE p.ID = q.ID) FROM w q)",
     {"3", "4"}},
    // In the select list of one part of a set operation.
    {"@.A IN (SELECT q.ID + 10 FROM w q UNION SELECT (SELECT COUNT(*) FROM t r WHERE r.B = @.B) FROM w q)",
     {"3", "4"}},
    // In a HAVING and in the select list of a grouped query.
    {"@.A IN (SELECT COUNT(*) FROM w q HAVING COUNT(*) = (SELECT COUNT(*) FROM t r WHERE r.B = @.B))", {"3"}},
    {"@.A IN (SELECT MAX(q.ID) * (SELECT COUNT(*) FROM t r WHERE r.B = @.B) / 2 FROM w q)", {"3", "4"}},
};

TEST_P(CrvSQLCorrelation, AnOuterNameInASelectListSubqueryMakesTheQueryRunForEveryRow) {
  MakeTables();
  for (const TCase& c : kSelectListCases) {
    SCOPED_TRACE(c.Condition);
    EXPECT_EQ(Result("SELECT x.ID FROM t x WHERE " + Naming(c.Condition, "x")), c.Expected) << "alias";
    if (!c.Edits) continue;
    EXPECT_EQ(Result("SELECT ID FROM t WHERE " + Naming(c.Condition, "t")), c.Expected) << "own name";
    if (!TakesEdits()) continue;
    EXPECT_NO_THROW(Exec("UPDATE t SET M = 1 WHERE " + Naming(c.Condition, "t")));
    EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 1"), c.Expected) << "updated";
    // As a value the subquery runs while the statement holds the rows it changed before.
    EXPECT_NO_THROW(Exec("UPDATE t SET M = CASE WHEN " + Naming(c.Condition, "t") + " THEN 2 ELSE 0 END"));
    EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 2"), c.Expected) << "set";
    EXPECT_NO_THROW(Exec("DELETE FROM t WHERE " + Naming(c.Condition, "t")));
    TCrvSQLRows kept;
    for (const char* id : {"1", "2", "3", "4"})
      if (std::find(c.Expected.begin(), c.Expected.end(), id) == c.Expected.end()) kept.push_back(id);
    EXPECT_EQ(Result("SELECT ID FROM t"), kept) << "deleted";
    DropTables();
    MakeTables();
  }
  // The same subquery as a column.
  EXPECT_EQ(Result("SELECT x.ID, (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = x.B) FROM w q WHERE q.ID = 1) "
                   "FROM t x"),
            TCrvSQLRows({"1|1", "2|2", "3|2", "4|1"}));
  EXPECT_EQ(Result("SELECT x.ID, (SELECT MAX((SELECT COUNT(*) FROM t r WHERE r.B = x.B) + q.ID) FROM w q) FROM t x"),
            TCrvSQLRows({"1|3", "2|4", "3|4", "4|3"}));
  if (TakesEdits()) {
    EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT (SELECT COUNT(*) FROM t r WHERE r.B = t.B) FROM w q "
                         "WHERE q.ID = 2)"));
    EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|1", "2|2", "3|2", "4|1"}));
  }
  DropTables();
}

// A HAVING that reads the row of a query two levels out, in a select-list subquery and in the
// value of an UPDATE's SET: groups of V with MAX(B) above @.B (7, 5, 5, 6 for rows 1-4).
TEST_P(CrvSQLCorrelation, AHavingReadsTheRowTwoLevelsOut) {
  MakeTables();
  const std::string count =
      "(SELECT COUNT(*) FROM v q WHERE q.A IN (SELECT r.A FROM v r GROUP BY r.A HAVING MAX(r.B) > @.B))";
  const TCrvSQLRows counts = {"1|2", "2|3", "3|3", "4|2"};
  EXPECT_EQ(Result("SELECT x.ID, " + Naming(count, "x") + " FROM t x"), counts);
  EXPECT_EQ(Result("SELECT ID, " + Naming(count, "t") + " FROM t"), counts);
  EXPECT_EQ(Result("SELECT x.ID FROM t x WHERE " + Naming(count, "x") + " = 3"), TCrvSQLRows({"2", "3"}));
  // Without groups HAVING filters the rows; and one level down.
  EXPECT_EQ(Result("SELECT x.ID, (SELECT COUNT(*) FROM v q WHERE q.ID IN (SELECT r.ID FROM v r HAVING r.B > x.B)) "
                   "FROM t x"),
            TCrvSQLRows({"1|1", "2|2", "3|2", "4|1"}));
  EXPECT_EQ(Result("SELECT x.ID, (SELECT COUNT(*) FROM v q WHERE q.A = 1 GROUP BY q.A HAVING MAX(q.B) > x.B + 1) "
                   "FROM t x"),
            TCrvSQLRows({"1|null", "2|2", "3|2", "4|2"}));
  // The groups of V read @ in their HAVING, so V is ordered for them; in an UPDATE of the
  // file store that order is made while the UPDATE holds its pages.
  if (TakesEdits()) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_NO_THROW(Exec("UPDATE t SET M = " + Naming(count, "t")));
      EXPECT_EQ(Result("SELECT ID, M FROM t"), counts);
      EXPECT_NO_THROW(Exec("UPDATE t SET M = 0 WHERE " + Naming(count, "t") + " = 3"));
      EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|2", "2|0", "3|0", "4|2"}));
    }
  }
  DropTables();
}

// A subquery that orders or groups a table of the same file for each row of an UPDATE or a
// DELETE: the order is made while the statement holds its changed pages, which stay the
// statement's own until it ends.
struct TOrderedCase {
  const char* Condition;  // names the row of T under test as "@"
  TCrvSQLRows Expected;   // the ids of T's rows for which it holds
};

// V's rows with B above @.B: (2, 1, 8) for rows 1 and 4 (B 7 and 6), also (3, 2, 6) for rows
// 2 and 3 (B 5). The first case orders T itself, whose rows the statement changes meanwhile.
const TOrderedCase kOrderedCases[] = {
    {"@.A = (SELECT TOP 1 v.A FROM v WHERE v.B > @.B ORDER BY v.B)", {"3", "4"}},
    {"@.A IN (SELECT TOP 1 r.A FROM t r WHERE r.B > @.B ORDER BY r.B)", {"2"}},
    {"@.A IN (SELECT v.A FROM v WHERE v.B > @.B GROUP BY v.A HAVING MAX(v.B) > 7)", {"2", "4"}},
    {"@.ID IN (SELECT COUNT(*) FROM v WHERE v.B > @.B GROUP BY v.A)", {"1"}},
    {"EXISTS (SELECT v.B FROM v WHERE v.B > @.B AND v.A = @.A ORDER BY v.B DESC)", {"2", "3", "4"}},
    // Groups whose aggregates read @ are made in the order of the groups.
    {"@.A IN (SELECT v.A FROM v GROUP BY v.A HAVING MAX(v.B) > @.B)", {"2", "3", "4"}},
    {"@.A IN (SELECT v.A FROM v GROUP BY v.A HAVING SUM(v.B - @.B) > 2)", {"2"}},
    // The same groups made for each row of W that a scan of W reads.
    {"@.A IN (SELECT q.ID FROM w q WHERE q.ID IN (SELECT v.A FROM v GROUP BY v.A HAVING MAX(v.B) > @.B))",
     {"2", "3", "4"}},
    {"@.A IN (SELECT q.ID FROM w q WHERE q.ID = (SELECT TOP 1 v.A FROM v WHERE v.B > @.B ORDER BY v.B))", {"3", "4"}},
};

TEST_P(CrvSQLCorrelation, AStatementThatChangesRowsMayOrderATableOfItsFileForEachRow) {
  if (!TakesEdits()) GTEST_SKIP() << "the store takes no edits";
  // Each statement on new tables: the order a query made first would be there already.
  // The value of a SET runs while the statement holds the rows it changed before.
  struct TForm {
    const char* Statement;
    const char* Check;
  };
  const TForm forms[] = {
      {"UPDATE t SET M = M + 1 WHERE %", "SELECT ID FROM t WHERE M = 1"},
      {"UPDATE t SET M = CASE WHEN % THEN 2 ELSE 0 END", "SELECT ID FROM t WHERE M = 2"},
      {"DELETE FROM t WHERE NOT (%)", "SELECT ID FROM t"},
  };
  for (const TOrderedCase& c : kOrderedCases) {
    SCOPED_TRACE(c.Condition);
    for (const TForm& form : forms) {
      SCOPED_TRACE(form.Statement);
      MakeTables();
      std::string statement = form.Statement;
      statement.replace(statement.find('%'), 1, Naming(c.Condition, "t"));
      EXPECT_NO_THROW(Exec(statement));
      EXPECT_EQ(Result(form.Check), c.Expected);
      DropTables();
    }
    MakeTables();
    EXPECT_EQ(Result("SELECT ID FROM t WHERE " + Naming(c.Condition, "t")), c.Expected) << "select";
    DropTables();
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLCorrelation,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_correlation
