// Values of the enclosing query's row inside a subquery, on the three stores:
//   - a column of the row under test used directly in the subquery's select list, alone or
//     in an expression with the subquery's own columns, in IN, NOT IN, EXISTS, a scalar
//     comparison, a quantified one and a select-list subquery (also inside an aggregate),
//     in SELECT, UPDATE and DELETE;
//   - an expression of the row under test (its columns, constants and parameters, no column
//     of the subquery) as the key of an index the subquery seeks: each row seeks by its own
//     value, a NULL key finds no row, and a value the key column cannot hold unchanged (a
//     fraction against whole numbers, text longer than the column) is never cut to one it
//     can.
// The answers are SQLite's for the same statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_outer_value {
namespace {

class CrvSQLOuterValue : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"outer-value.crv"; }
  fw::UnicodeString StorePassword() const override { return u"outer value secret"; }

  // T (ID, A, B, M): rows 1-4, one with A NULL; W (ID, A): 1, 2.
  void MakeTables() {
    Exec("CREATE TABLE t (ID INTEGER, A INTEGER, B INTEGER, M INTEGER)");
    Exec("INSERT INTO t VALUES (1, 0, 7, 0), (2, 1, 5, 0), (3, 2, 5, 0), (4, 1, 6, 0), (5, NULL, 5, 0)");
    Exec("CREATE TABLE w (ID INTEGER, A INTEGER)");
    Exec("INSERT INTO w VALUES (1, 5), (2, 4)");
  }
  void DropTables() {
    for (const char* table : {"t", "w"}) Exec(std::string("DROP TABLE ") + table);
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

const TCase kSelectListCases[] = {
    {"@.B IN (SELECT q.A + @.A FROM w q)", {"2", "4"}, true},
    // Row 5's B against only NULLs: no NULL row matches, so NOT IN holds, as over a list of NULLs.
    {"@.B NOT IN (SELECT q.A + @.A FROM w q)", {"1", "3", "5"}, true},
    {"@.B = ANY (SELECT q.A + @.A FROM w q)", {"2", "4"}},
    {"@.B > ALL (SELECT q.A + @.A FROM w q)", {"1"}},
    {"@.B = (SELECT q.A + @.A FROM w q WHERE q.ID = 1)", {"4"}, true},
    {"EXISTS (SELECT @.A FROM w q WHERE q.A = @.B - 1)", {"2", "3", "4", "5"}, true},
    {"NOT EXISTS (SELECT q.ID + @.A FROM w q WHERE q.A = @.B - 1)", {"1"}},
    // The row's column alone.
    {"@.B - 5 IN (SELECT @.A FROM w q)", {"4"}, true},
    {"@.B IN (SELECT @.A FROM w q)", {}},
    {"@.B - 5 = (SELECT @.A FROM w q WHERE q.ID = 2)", {"4"}},
    // In an aggregate, under DISTINCT, in one part of a set operation, one level further in.
    {"@.B = (SELECT MAX(q.A + @.A) FROM w q)", {"4"}, true},
    {"@.B IN (SELECT DISTINCT q.A + @.A FROM w q)", {"2", "4"}},
    {"@.B IN (SELECT q.A + @.A FROM w q GROUP BY q.A)", {"2", "4"}},
    {"@.B IN (SELECT MAX(q.A) + @.A FROM w q GROUP BY q.ID)", {"2", "4"}},
    {"@.B IN (SELECT TOP 1 q.A + @.A FROM w q ORDER BY q.A DESC)", {"4"}},
    {"@.B IN (SELECT q.A + @.A FROM w q UNION SELECT 100 FROM w q)", {"2", "4"}},
    {"@.B IN (SELECT (SELECT p.A + @.A FROM w p WHERE p.ID = q.ID) FROM w q)", {"2", "4"}, true},
    {"@.B IN (SELECT q.A + @.A FROM w q WHERE q.ID IN (SELECT p.ID FROM w p WHERE p.A + @.A > 0))", {"2", "4"}},
    // The row's column alone and unqualified, under its own name, which the subquery's
    // table does not have: the name the subquery's result column takes from it is not a
    // column the name could mean.
    {"@.A + 5 IN (SELECT B FROM w q)", {"4"}, true},
    {"@.A + 5 NOT IN (SELECT B FROM w q)", {"1", "2", "3"}, true},
    {"EXISTS (SELECT B FROM w q WHERE q.A = @.B - 1)", {"2", "3", "4", "5"}, true},
    {"@.A + 5 = ANY (SELECT B FROM w q)", {"4"}},
    {"@.A + 6 > ALL (SELECT B FROM w q)", {"2", "3", "4"}},
    {"@.A + 5 = (SELECT B FROM w q WHERE q.ID = 1)", {"4"}, true},
    {"@.A + 5 IN (SELECT d.B FROM (SELECT B FROM w q) d)", {"4"}},
    {"@.A + 5 IN (SELECT (SELECT B FROM w p WHERE p.ID = q.ID) FROM w q)", {"4"}, true},
    {"@.A + 5 IN (SELECT DISTINCT B FROM w q)", {"4"}},
    {"@.A + 5 IN (SELECT B FROM w q GROUP BY q.ID)", {"4"}},
    {"@.A + 5 IN (SELECT B FROM w q UNION SELECT 100 FROM w q)", {"4"}},
    // A name the subquery's table has is the table's.
    {"@.B IN (SELECT A FROM w q)", {"2", "3", "5"}},
};

TEST_P(CrvSQLOuterValue, AnOuterColumnInASubquerysSelectListIsTheRowsValue) {
  MakeTables();
  for (const TCase& c : kSelectListCases) {
    SCOPED_TRACE(c.Condition);
    EXPECT_EQ(Result("SELECT x.ID FROM t x WHERE " + Naming(c.Condition, "x")), c.Expected) << "alias";
    // Twice through one component: the second run plans the statement anew.
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(Query("SELECT x.ID FROM t x WHERE " + Naming(c.Condition, "x"), true), c.Expected) << round;
    if (!c.Edits) continue;
    EXPECT_EQ(Result("SELECT ID FROM t WHERE " + Naming(c.Condition, "t")), c.Expected) << "own name";
    if (!TakesEdits()) continue;
    EXPECT_NO_THROW(Exec("UPDATE t SET M = 1 WHERE " + Naming(c.Condition, "t")));
    EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 1"), c.Expected) << "updated";
    EXPECT_NO_THROW(Exec("UPDATE t SET M = CASE WHEN " + Naming(c.Condition, "t") + " THEN 2 ELSE 0 END"));
    EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 2"), c.Expected) << "set";
    EXPECT_NO_THROW(Exec("DELETE FROM t WHERE " + Naming(c.Condition, "t")));
    TCrvSQLRows kept;
    for (const char* id : {"1", "2", "3", "4", "5"})
      if (std::find(c.Expected.begin(), c.Expected.end(), id) == c.Expected.end()) kept.push_back(id);
    EXPECT_EQ(Result("SELECT ID FROM t"), kept) << "deleted";
    DropTables();
    MakeTables();
  }
  DropTables();
}

TEST_P(CrvSQLOuterValue, AnOuterColumnInASelectListSubqueryOfTheSelectListIsTheRowsValue) {
  MakeTables();
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT x.ID, (SELECT MAX(q.A + x.A) FROM w q) FROM t x", {"1|5", "2|6", "3|7", "4|6", "5|null"}},
      {"SELECT x.ID, (SELECT x.A FROM w q WHERE q.ID = 1) FROM t x", {"1|0", "2|1", "3|2", "4|1", "5|null"}},
      {"SELECT x.ID, (SELECT q.A * 10 + x.A FROM w q WHERE q.ID = 2) FROM t x",
       {"1|40", "2|41", "3|42", "4|41", "5|null"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM w q WHERE q.A + x.A > 5) FROM t x", {"1|0", "2|1", "3|2", "4|1", "5|0"}},
      {"SELECT ID, (SELECT MIN(q.A - t.B) FROM w q) FROM t", {"1|-3", "2|-1", "3|-1", "4|-2", "5|-1"}},
      // The row's column alone and unqualified, at every depth.
      {"SELECT x.ID, (SELECT B FROM w q WHERE q.ID = 1) FROM t x", {"1|7", "2|5", "3|5", "4|6", "5|5"}},
      {"SELECT ID, (SELECT B FROM w q WHERE q.ID = 1) FROM t", {"1|7", "2|5", "3|5", "4|6", "5|5"}},
      {"SELECT x.ID, (SELECT (SELECT B FROM w p WHERE p.ID = q.ID) FROM w q WHERE q.ID = 1) FROM t x",
       {"1|7", "2|5", "3|5", "4|6", "5|5"}},
      {"SELECT d.ID, d.C FROM (SELECT x.ID, (SELECT B FROM w q WHERE q.ID = 1) AS C FROM t x) d",
       {"1|7", "2|5", "3|5", "4|6", "5|5"}},
      {"SELECT x.ID, (SELECT A FROM w q WHERE q.ID = 1) FROM t x", {"1|5", "2|5", "3|5", "4|5", "5|5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(c.Sql), c.Expected);
    EXPECT_EQ(Query(c.Sql, true), c.Expected) << "kept component";
  }
  if (TakesEdits()) {
    EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT MAX(q.A + t.A) FROM w q)"));
    EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|5", "2|6", "3|7", "4|6", "5|null"}));
    EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT B FROM w q WHERE q.ID = 1)"));
    EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|7", "2|5", "3|5", "4|6", "5|5"}));
  }
  DropTables();
}

// ---- Keys made of the row under test -----------------------------------------------------

// BIG (ID, K, N) with indexes on K and on N (text): 60 rows, K = ID % 20 (NULL for every
// seventh row), N the text of K; X (ID, A, S, F): the rows whose values make the keys.
class CrvSQLOuterKey : public CrvSQLOuterValue {
 protected:
  void MakeKeyTables() {
    Exec("CREATE TABLE big (ID INTEGER, K INTEGER, N VARCHAR(3))");
    std::string values;
    for (int id = 1; id <= 60; ++id) {
      const bool null = id % 7 == 0;
      const std::string k = null ? "NULL" : std::to_string(id % 20);
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + k + ", " +
                (null ? std::string("NULL") : "'n" + k + "'") + ")";
    }
    Exec("INSERT INTO big VALUES " + values);
    Exec("CREATE INDEX big_k ON big (K)");
    Exec("CREATE INDEX big_n ON big (N)");
    Exec("CREATE TABLE x (ID INTEGER, A INTEGER, S VARCHAR(20), F FLOAT)");
    Exec("INSERT INTO x VALUES (1, 3, '1', 1.5), (2, NULL, '12', 2), (3, 19, NULL, 0.5), (4, 0, '12x', 3), "
         "(5, 10, '0', 19)");
  }
};

TEST_P(CrvSQLOuterKey, AKeyMadeOfTheRowUnderTestSeeksByEachRowsOwnValue) {
  MakeKeyTables();
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K = x.A + 0) FROM x", {"1|3", "2|0", "3|3", "4|3", "5|3"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE x.A * 2 - 1 = y.K) FROM x", {"1|3", "2|0", "3|0", "4|0", "5|3"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K = x.ID + x.A) FROM x", {"1|3", "2|0", "3|0", "4|3", "5|2"}},
      {"SELECT x.ID, (SELECT MAX(y.ID) FROM big y WHERE y.K = ABS(x.A - 20)) FROM x",
       {"1|57", "2|null", "3|41", "4|null", "5|50"}},
      // A range from the row's value; NULL keys are no part of any range.
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K > x.A + 0) FROM x", {"1|42", "2|0", "3|0", "4|49", "5|24"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K < x.A - 17) FROM x", {"1|0", "2|0", "3|5", "4|0", "5|0"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K BETWEEN x.A - 1 AND x.A + 1) FROM x",
       {"1|8", "2|0", "3|6", "4|5", "5|8"}},
      // A fraction finds no whole number; a whole FLOAT finds its number.
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K = x.F * 1) FROM x", {"1|0", "2|2", "3|0", "4|3", "5|3"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K <= x.F + 0) FROM x", {"1|5", "2|7", "3|3", "4|10", "5|52"}},
      // Text keys: text longer than the column holds finds nothing, not its cut prefix.
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.N = 'n' || x.S) FROM x", {"1|2", "2|3", "3|0", "4|0", "5|3"}},
      {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.N = TRIM('n' || x.S)) FROM x",
       {"1|2", "2|3", "3|0", "4|0", "5|3"}},
      // In EXISTS and IN of the WHERE.
      {"SELECT x.ID FROM x WHERE EXISTS (SELECT * FROM big y WHERE y.K = x.A + 1)", {"1", "4", "5"}},
      {"SELECT x.ID FROM x WHERE x.ID IN (SELECT y.ID FROM big y WHERE y.K = x.A + 1 - x.A)", {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(c.Sql), c.Expected);
    EXPECT_EQ(Query(c.Sql, true), c.Expected) << "kept component";
  }
  for (const char* table : {"big", "x"}) Exec(std::string("DROP TABLE ") + table);
}

// The index on K is sought for each row of X whose key is a number (4 of 5): the subquery
// reads the rows of that key, not every row of BIG for every row of X.
TEST_P(CrvSQLOuterKey, AKeyMadeOfTheRowUnderTestIsSoughtInTheIndex) {
  MakeKeyTables();
  for (const char* sql : {"SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.K = x.A + 0) FROM x",
                          "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE x.A * 2 - x.A >= y.K) FROM x",
                          "SELECT x.ID FROM x WHERE EXISTS (SELECT * FROM big y WHERE y.K = ABS(x.A - 20))"}) {
    SCOPED_TRACE(sql);
    TCrvExprNodeComparison::ScanConditionsMade = 0;
    Result(sql);
    EXPECT_GE(TCrvExprNodeComparison::ScanConditionsMade, 4);
  }
  for (const char* table : {"big", "x"}) Exec(std::string("DROP TABLE ") + table);
}

// Text keys of the row under test: TY (ID, S VARCHAR(4)) with S indexed as written and,
// in TZ, ignoring case; TX (ID, S VARCHAR(4), L VARCHAR(8)) makes the keys, an outer column
// as wide as the key column and a wider one among them. Each keyed form gives the rows of
// the same test written so that no index can take it, and seeks the index for each outer
// row whose key the column can hold, whatever the width of the column the key came from; a
// longer text (in L) matches no row, not the row of its cut prefix.
TEST_P(CrvSQLOuterKey, ATextKeyOfTheRowUnderTestSeeksByItsOwnText) {
  for (const char* table : {"ty", "tz"}) {
    Exec(std::string("CREATE TABLE ") + table + " (ID INTEGER, S VARCHAR(4))");
    Exec(std::string("INSERT INTO ") + table +
         " VALUES (1, 'ab'), (2, 'AB'), (3, 'abcd'), (4, ''), (5, NULL), (6, 'abc'), (7, 'ab'), (8, 'Abcd')");
  }
  Exec("CREATE INDEX ty_s ON ty (S)");
  Exec("CREATE INDEX tz_s ON tz (S NOCASE)");
  Exec("CREATE TABLE tx (ID INTEGER, S VARCHAR(4), L VARCHAR(8))");
  Exec("INSERT INTO tx VALUES (1, 'ab', 'abcde'), (2, 'abcd', 'abcd'), (3, NULL, NULL), (4, '', ''), "
       "(5, 'AB', 'ABCDEFGH'), (6, 'abc', 'abc '), (7, 'x', 'abcdx')");
  const struct {
    const char* Keyed;  // the subquery's condition, which an index may take
    const char* Scan;   // the same test, which none can
  } cases[] = {
      {"y.S = x.S", "y.S || '' = x.S"},
      {"x.S = y.S", "x.S = y.S || ''"},
      {"y.S = UPPER(x.S)", "y.S || '' = UPPER(x.S)"},
      {"y.S = LOWER(x.S)", "y.S || '' = LOWER(x.S)"},
      {"y.S = x.S || ''", "y.S || '' = x.S || ''"},
      {"y.S >= x.S", "y.S || '' >= x.S"},
      {"y.S = TRIM(x.L)", "y.S || '' = TRIM(x.L)"},
      {"y.S = x.L", "y.S || '' = x.L"},
      {"x.L = y.S", "x.L = y.S || ''"},
      {"y.S = x.L || ''", "y.S || '' = x.L || ''"},
      {"y.S < x.L", "y.S || '' < x.L"},
      {"y.S > x.L", "y.S || '' > x.L"},
  };
  for (const char* table : {"ty", "tz"}) {
    for (const auto& c : cases) {
      const bool nocase = std::string(table) == "tz";
      // The case-blind index serves a test of the upper-cased column.
      const std::string keyed = nocase ? "UPPER(y.S) = UPPER(" + std::string(c.Keyed).substr(6) + ")" : c.Keyed;
      const std::string scan = nocase ? "UPPER(y.S || '') = UPPER(" + std::string(c.Keyed).substr(6) + ")" : c.Scan;
      if (nocase && std::string(c.Keyed).rfind("y.S = ", 0) != 0) continue;
      const std::string head = std::string("SELECT x.ID, (SELECT COUNT(*) FROM ") + table + " y WHERE ";
      SCOPED_TRACE(head + keyed);
      const TCrvSQLRows expected = Result(head + scan + ") FROM tx x");
      TCrvExprNodeComparison::ScanConditionsMade = 0;
      EXPECT_EQ(Result(head + keyed + ") FROM tx x"), expected);
      EXPECT_GE(TCrvExprNodeComparison::ScanConditionsMade, 2) << "sought";
      EXPECT_EQ(Query(head + keyed + ") FROM tx x", true), expected) << "kept component";
      // The row's own id read by the key, as a select-list column and in EXISTS.
      EXPECT_EQ(Result(std::string("SELECT x.ID FROM tx x WHERE EXISTS (SELECT * FROM ") + table + " y WHERE " +
                       keyed + ")"),
                Result(std::string("SELECT x.ID FROM tx x WHERE EXISTS (SELECT * FROM ") + table + " y WHERE " +
                       scan + ")"));
    }
  }
  // The rows themselves, where they are plain to see (an empty text is stored as NULL, and
  // the empty key finds no row, as the rows' test finds none).
  EXPECT_EQ(Result("SELECT x.ID, (SELECT COUNT(*) FROM ty y WHERE y.S = x.S) FROM tx x"),
            TCrvSQLRows({"1|2", "2|1", "3|0", "4|0", "5|1", "6|1", "7|0"}));
  EXPECT_EQ(Result("SELECT x.ID, (SELECT COUNT(*) FROM ty y WHERE y.S = x.L) FROM tx x"),
            TCrvSQLRows({"1|0", "2|1", "3|0", "4|0", "5|0", "6|0", "7|0"}));
  EXPECT_EQ(Result("SELECT x.ID, (SELECT COUNT(*) FROM tz y WHERE UPPER(y.S) = UPPER(x.S)) FROM tx x"),
            TCrvSQLRows({"1|3", "2|2", "3|0", "4|0", "5|3", "6|1", "7|0"}));
  for (const char* table : {"ty", "tz", "tx"}) Exec(std::string("DROP TABLE ") + table);
}

// A WHERE an index serves seeks whatever else the statement holds: computed columns and
// subqueries in the select list (which put an operator over the table), DISTINCT, ORDER
// BY, TOP, grouping by a computed column, the preserved side of an outer join, and the
// SELECT of an INSERT. U has no index, so that only the WHERE's seek is counted.
TEST_P(CrvSQLOuterValue, AWhereTheIndexServesSeeksWhateverTheSelectListHolds) {
  Exec("CREATE TABLE t (ID INTEGER, A INTEGER, B INTEGER)");
  std::string values;
  for (int id = 1; id <= 40; ++id)
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + std::to_string(id % 5) +
              ", " + (id % 7 == 0 ? std::string("NULL") : std::to_string(id * 3)) + ")";
  Exec("INSERT INTO t VALUES " + values);
  Exec("CREATE UNIQUE INDEX t_id ON t (ID)");
  Exec("CREATE TABLE u (ID INTEGER, N VARCHAR(8))");
  Exec("INSERT INTO u VALUES (0, 'zero'), (1, 'one'), (2, 'two'), (3, 'three')");
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT t.ID, (SELECT u.N FROM u WHERE u.ID = t.A) FROM t WHERE t.ID = 12", {"12|two"}},
      {"SELECT t.ID, (SELECT u.N FROM u WHERE u.ID = t.A) AS N FROM t WHERE t.ID = 12 ORDER BY N", {"12|two"}},
      {"SELECT t.ID, CASE WHEN t.A > 1 THEN (SELECT u.N FROM u WHERE u.ID = t.A) ELSE 'x' END FROM t WHERE t.ID = 13",
       {"13|three"}},
      {"SELECT t.ID, (SELECT COUNT(*) FROM u WHERE u.ID <= t.A) FROM t WHERE t.ID = 14", {"14|4"}},
      {"SELECT ID, B + 1 FROM t WHERE ID = 14", {"14|null"}},
      {"SELECT ID, B + 1 FROM t WHERE ID = 15 AND B > 0", {"15|46"}},
      {"SELECT DISTINCT A, B * 0 FROM t WHERE ID = 15", {"0|0"}},
      {"SELECT ID, B + 1 AS C FROM t WHERE ID = 16 ORDER BY C", {"16|49"}},
      {"SELECT TOP 1 ID, B + 1 FROM t WHERE ID = 17", {"17|52"}},
      {"SELECT A + 1 AS G, COUNT(*) FROM t WHERE ID = 18 GROUP BY G", {"4|1"}},
      {"SELECT ID, A FROM t WHERE ID = 19 AND (SELECT COUNT(*) FROM u WHERE u.ID = t.A) = 0", {"19|4"}},
      {"SELECT ID, A + 0 FROM t WHERE ID = 20 AND A + 1 = 1", {"20|0"}},
      {"SELECT t.ID, u.N FROM t LEFT JOIN u ON u.ID = t.A WHERE t.ID = 21", {"21|one"}},
      {"SELECT t.ID, u.N FROM t LEFT JOIN u ON u.ID = t.A WHERE t.ID = 24 AND u.N IS NULL", {"24|null"}},
      {"SELECT t.ID, u.N FROM u RIGHT JOIN t ON u.ID = t.A WHERE t.ID = 22", {"22|two"}},
      {"SELECT t.ID, u.N FROM t LEFT JOIN u ON u.ID = t.A AND u.ID > 5 WHERE t.ID = 23", {"23|null"}},
      // A derived table that shows its one table's rows as they are takes the WHERE parts
      // that read its columns, named as its own select list names them.
      {"SELECT d.ID, d.A FROM (SELECT ID, A FROM t) d WHERE d.ID = 26", {"26|1"}},
      {"SELECT K, A FROM (SELECT ID AS K, A FROM t) d WHERE K = 27 AND A > 0", {"27|2"}},
      {"SELECT d.ID FROM (SELECT ID, B FROM t WHERE B > 0) d WHERE d.ID = 28", {}},
      {"SELECT d.ID FROM (SELECT q.ID, q.A FROM t q ORDER BY q.A) d WHERE d.ID = 29", {"29"}},
      {"SELECT d.ID, (SELECT u.N FROM u WHERE u.ID = d.A) FROM (SELECT ID, A FROM t) d WHERE d.ID = 31", {"31|one"}},
      {"SELECT d.ID FROM (SELECT ID, A + 1 AS P FROM t) d WHERE d.P = 3 AND d.ID >= 30 AND d.ID < 35", {"32"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCrvExprNodeComparison::ScanConditionsMade = 0;
    EXPECT_EQ(Result(c.Sql), c.Expected);
    EXPECT_GE(TCrvExprNodeComparison::ScanConditionsMade, 1) << "sought";
    EXPECT_EQ(Query(c.Sql, true), c.Expected) << "kept component";
  }
  // Derived tables whose rows a condition moved under them would change: DISTINCT, groups,
  // aggregates, TOP, a join inside, the null side of an outer join, a computed column.
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } kept[] = {
      {"SELECT COUNT(*) FROM (SELECT DISTINCT A FROM t) d WHERE d.A = 1", {"1"}},
      {"SELECT d.A, d.C FROM (SELECT A, COUNT(*) AS C FROM t GROUP BY A) d WHERE d.A = 1", {"1|8"}},
      {"SELECT d.ID FROM (SELECT TOP 3 ID FROM t ORDER BY ID DESC) d WHERE d.ID < 39", {"38"}},
      {"SELECT d.M FROM (SELECT MAX(ID) AS M FROM t) d WHERE d.M = 40", {"40"}},
      {"SELECT d.ID, d.N FROM (SELECT t.ID, u.N FROM t LEFT JOIN u ON u.ID = t.A) d WHERE d.N IS NULL AND d.ID < 6",
       {"4|null"}},
      {"SELECT u.ID, d.ID FROM u LEFT JOIN (SELECT ID FROM t) d ON d.ID = u.ID + 10 WHERE d.ID IS NULL", {}},
      {"SELECT d.ID FROM (SELECT ID, A + 1 AS ID2 FROM t) d WHERE d.ID2 = 1 AND d.ID < 7", {"5"}},
      {"SELECT u.ID FROM u WHERE EXISTS (SELECT * FROM (SELECT ID, A FROM t) d WHERE d.ID = u.ID + 30 AND d.A = 1)",
       {"1"}},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(c.Sql), c.Expected);
    EXPECT_EQ(Query(c.Sql, true), c.Expected) << "kept component";
  }
  if (TakesEdits()) {
    Exec("CREATE TABLE v (ID INTEGER, C INTEGER)");
    TCrvExprNodeComparison::ScanConditionsMade = 0;
    Exec("INSERT INTO v SELECT ID, B + 1 FROM t WHERE ID = 25");
    EXPECT_GE(TCrvExprNodeComparison::ScanConditionsMade, 1) << "sought";
    EXPECT_EQ(Result("SELECT ID, C FROM v"), TCrvSQLRows({"25|76"}));
    Exec("DROP TABLE v");
  }
  for (const char* table : {"t", "u"}) Exec(std::string("DROP TABLE ") + table);
}

// A derived table's column is found by the name its select list gives it, never by a column
// of the table under it that has that name: in WHERE (moved into the block or not), the
// select list, ORDER BY, GROUP BY, HAVING, a join's ON and a subquery of the enclosing
// query. T has its own A, which is 6 - ID, so a name that found it would pick other rows;
// each statement also runs on a copy of T without an index.
TEST_P(CrvSQLOuterValue, ADerivedTablesColumnIsFoundByItsOwnNameNotByTheTablesColumnOfThatName) {
  for (const char* table : {"t", "p"}) {
    Exec(std::string("CREATE TABLE ") + table + " (ID INTEGER, A INTEGER, B INTEGER)");
    Exec(std::string("INSERT INTO ") + table + " VALUES (1, 5, 10), (2, 4, 20), (3, 3, 30), (4, 2, 40), (5, 1, 50)");
  }
  Exec("CREATE UNIQUE INDEX t_id ON t (ID)");
  Exec("CREATE INDEX t_a ON t (A)");
  Exec("CREATE TABLE u (ID INTEGER, N VARCHAR(8))");
  Exec("INSERT INTO u VALUES (1, 'one'), (2, 'two'), (4, 'four')");
  const struct {
    const char* Sql;  // "@" names T or its copy
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT d.ID FROM (SELECT ID, ID AS A FROM @) d WHERE d.A = 2", {"2"}},
      {"SELECT ID FROM (SELECT ID, ID AS A FROM @) d WHERE A = 2", {"2"}},
      {"SELECT d.ID FROM (SELECT ID, ID AS A FROM @) d WHERE d.A = 2 AND d.ID > 0", {"2"}},
      {"SELECT d.ID FROM (SELECT ID, ID AS A FROM @) d WHERE d.A + 0 = 2", {"2"}},
      {"SELECT d.ID FROM (SELECT ID, B AS A FROM @) d WHERE d.A = 40", {"4"}},
      {"SELECT d.ID FROM (SELECT ID, ID + 0 AS A FROM @) d WHERE d.A = 2", {"2"}},
      // Names swapped: each is the other column.
      {"SELECT d.ID, d.A FROM (SELECT ID AS A, A AS ID FROM @) d WHERE d.ID = 1", {"1|5"}},
      {"SELECT d.A FROM (SELECT ID AS A, A AS ID FROM @) d WHERE d.A = 1", {"1"}},
      // Blocks a condition is not moved into.
      {"SELECT d.ID FROM (SELECT DISTINCT ID, ID AS A FROM @) d WHERE d.A = 2", {"2"}},
      {"SELECT d.ID FROM (SELECT TOP 4 ID, ID AS A FROM @ ORDER BY ID) d WHERE d.A = 2", {"2"}},
      {"SELECT d.ID FROM (SELECT ID, ID AS A, COUNT(*) AS C FROM @ GROUP BY ID) d WHERE d.A = 2", {"2"}},
      {"SELECT d.ID FROM (SELECT x.ID, x.ID AS A FROM @ x, u WHERE u.ID = x.ID) d WHERE d.A = 2", {"2"}},
      // Select list, ORDER BY, GROUP BY and HAVING.
      {"SELECT d.A FROM (SELECT ID, ID AS A FROM @) d WHERE d.ID = 4", {"4"}},
      {"SELECT d.A * 10 FROM (SELECT ID, ID AS A FROM @) d WHERE d.ID = 4", {"40"}},
      {"SELECT TOP 2 d.ID FROM (SELECT ID, ID AS A FROM @) d ORDER BY d.A", {"1", "2"}},
      {"SELECT d.A, COUNT(*) FROM (SELECT ID, ID AS A FROM @) d GROUP BY d.A HAVING d.A < 3", {"1|1", "2|1"}},
      {"SELECT d.A, MAX(d.B) FROM (SELECT ID, B, ID AS A FROM @) d GROUP BY d.A HAVING MAX(d.B) > 30",
       {"4|40", "5|50"}},
      // A join's ON, and the derived column named like a column of another table of the FROM.
      {"SELECT u.N FROM u JOIN (SELECT ID, ID AS A FROM @) d ON d.A = u.ID WHERE d.ID = 4", {"four"}},
      {"SELECT u.N, d.ID FROM u LEFT JOIN (SELECT ID, ID AS A FROM @) d ON d.A = u.ID AND d.A > 1",
       {"four|4", "one|null", "two|2"}},
      {"SELECT u.ID, d.N FROM u, (SELECT ID, B AS N FROM @) d WHERE d.N = 20 AND u.ID = d.ID", {"2|20"}},
      {"SELECT u.N FROM u, (SELECT ID, ID AS A FROM @) d WHERE d.A = u.ID AND d.A > 1", {"four", "two"}},
      {"SELECT d.ID FROM (SELECT ID, ID AS A FROM @ UNION SELECT ID, ID FROM @ WHERE ID = 3) d WHERE d.A = 2", {"2"}},
      {"SELECT u.N FROM u WHERE u.ID IN (SELECT d.ID FROM (SELECT ID, ID AS A FROM @) d WHERE d.A = 2)", {"two"}},
      // A subquery of the enclosing query reading the derived column.
      {"SELECT d.ID, (SELECT u.N FROM u WHERE u.ID = d.A) FROM (SELECT ID, ID AS A FROM @) d WHERE d.ID = 1",
       {"1|one"}},
      {"SELECT d.ID FROM (SELECT ID, ID AS A FROM @) d WHERE EXISTS (SELECT * FROM u WHERE u.ID = d.A)",
       {"1", "2", "4"}},
  };
  for (const auto& c : cases) {
    for (const char* table : {"t", "p"}) {
      const std::string sql = Naming(c.Sql, table);
      SCOPED_TRACE(sql);
      EXPECT_EQ(Result(sql), c.Expected);
      EXPECT_EQ(Query(sql, true), c.Expected) << "kept component";
    }
  }
  for (const char* table : {"t", "p", "u"}) Exec(std::string("DROP TABLE ") + table);
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLOuterValue,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);
INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLOuterKey,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_outer_value
