// How a SELECT's operators resolve the select list against their links and copy the rows:
// names found case-insensitively (ASCII letters only), "*" and "qualifier.*" expanding to
// every column of a table, repeated columns, aliases that repeat or swap other columns'
// names, computed columns, and the columns of an outer join's missing side. A prepared
// query runs each statement again and again: every run must give what the first gave
// (nothing of one run's set-up may serve the next with other parameters).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvRelationalAlgebraInternal.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

// ---- Name comparison ---------------------------------------------------------------------

TEST(CrvSelectListNames, LinkNamesCompareAsTheFrameworksCaseInsensitiveComparison) {
  struct TCase {
    const char16_t* A;
    const char16_t* B;
    bool Same;
  };
  const std::vector<TCase> cases = {
      {u"", u"", true},
      {u"ID", u"ID", true},
      {u"id", u"ID", true},
      {u"Amount", u"aMOUNT", true},
      {u"ID", u"IDS", false},
      {u"IDS", u"ID", false},
      {u"", u"A", false},
      {u"ID", u"IE", false},
      // Characters beside the letters are no letters: nothing folds onto them.
      {u"@", u"`", false},
      {u"[", u"{", false},
      {u"A@", u"a`", false},
      {u"Z", u"z", true},
      {u"A", u"a", true},
      {u"A_1", u"a_1", true},
      // Letters beyond ASCII are compared as they are.
      {u"\u00E4", u"\u00C4", false},
      {u"\u00E4X", u"\u00E4x", true},
      {u"\u0436", u"\u0416", false},
  };
  for (const TCase& c : cases) {
    const std::string where = fw::ToUtf8(c.A) + " / " + fw::ToUtf8(c.B);
    EXPECT_EQ(SameLinkName(c.A, c.B), c.Same) << where;
    EXPECT_EQ(SameLinkName(c.B, c.A), c.Same) << where;
    EXPECT_EQ(SameLinkName(c.A, c.B), fw::SameText(c.A, c.B)) << where;
    EXPECT_EQ(SameChars(c.A, c.B), UnicodeString(c.A) == UnicodeString(c.B)) << where;
  }
}

// ---- The null sides of a resolved column ---------------------------------------------------

// The operators' resolved sources, seen from a test.
struct TSourceProbe : TCrvAO {
  using TCrvAO::TLinkSource;
};

TEST(CrvSelectListNullSides, AColumnIsReachableOnlyWhileNoSideOnItsWayIsNull) {
  // Up to three sides more than are held in place, each one set in turn.
  constexpr std::size_t kMost = TSourceProbe::TLinkSource::kInPlaceSides + 3;
  TCrvTable table(nullptr);
  for (std::size_t count = 0; count <= kMost; ++count) {
    const auto sides = std::make_unique<bool[]>(count + 1);  // all false; the source keeps addresses
    TSourceProbe::TLinkSource source;
    EXPECT_FALSE(source.Reachable()) << "no source, " << count;
    source.Source = &table;
    for (std::size_t i = 0; i < count; ++i) source.AddNullSide(&sides[i]);
    EXPECT_TRUE(source.Reachable()) << count << " sides, none null";
    for (std::size_t set = 0; set < count; ++set) {
      sides[set] = true;
      EXPECT_FALSE(source.Reachable()) << count << " sides, side " << set << " null";
      // A copy looks at the same sides.
      const TSourceProbe::TLinkSource copy = source;
      EXPECT_FALSE(copy.Reachable()) << count << " sides, side " << set << " null, copied";
      sides[set] = false;
    }
    EXPECT_TRUE(source.Reachable()) << count << " sides, all back";
  }
}

// ---- Statements run again and again --------------------------------------------------------

class CrvSelectListSetup : public TCrvSQLStoreLayer {
 protected:
  void SetUp() override {
    TCrvSQLStoreLayer::SetUp();
    // emp: ID 1..4, NAME, SALARY, DEPT (null for 4); dept: 10 and 20 of the three depts.
    Exec(u"CREATE TABLE emp (ID INTEGER, NAME VARCHAR(10), SALARY INTEGER, DEPT INTEGER, PRIMARY KEY (ID))");
    Exec(u"INSERT INTO emp (ID, NAME, SALARY, DEPT) VALUES (1, 'ann', 100, 10)");
    Exec(u"INSERT INTO emp (ID, NAME, SALARY, DEPT) VALUES (2, 'bob', 200, 20)");
    Exec(u"INSERT INTO emp (ID, NAME, SALARY, DEPT) VALUES (3, 'cy', 300, 30)");
    Exec(u"INSERT INTO emp (ID, NAME, SALARY) VALUES (4, 'di', 400)");
    Exec(u"CREATE TABLE dept (DNO INTEGER, DNAME VARCHAR(10), PRIMARY KEY (DNO))");
    Exec(u"INSERT INTO dept (DNO, DNAME) VALUES (10, 'sales')");
    Exec(u"INSERT INTO dept (DNO, DNAME) VALUES (20, 'labs')");
  }
};

TEST_P(CrvSelectListSetup, EveryRunOfAPreparedStatementNamesAndFillsItsColumnsAsTheFirst) {
  struct TCase {
    const char16_t* Sql;
    Int32 A;  // the parameter of the first run; the next runs take the others
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {u"SELECT * FROM emp WHERE ID = :a", 2, "ID|NAME|SALARY|DEPT\n2|bob|200|20"},
      {u"SELECT emp.* FROM emp WHERE ID = :a", 2, "ID|NAME|SALARY|DEPT\n2|bob|200|20"},
      // Once the whole table is listed, nothing after it adds a column.
      {u"SELECT e.*, e.ID FROM emp e WHERE ID = :a", 4, "ID|NAME|SALARY|DEPT\n4|di|400|null"},
      {u"SELECT x.* FROM emp e WHERE ID = :a", 1,
       "error 30327: Invalid table name in reference. Table name = EMP, table alias = E, tname = X - Native error: "
       "30327"},
      {u"SELECT name, Id, salary FROM emp WHERE id = :a", 3, "name|Id|salary\ncy|3|300"},
      {u"SELECT ID, ID, NAME FROM emp WHERE ID = :a", 1, "ID|ID_1|NAME\n1|1|ann"},
      // The table shows the aliases: a condition on a name the aliases swapped reads the
      // column now shown under it.
      {u"SELECT ID AS SALARY, SALARY AS ID FROM emp WHERE DEPT = :a * 10", 2, "SALARY|ID\n2|200"},
      {u"SELECT ID AS SALARY, SALARY AS ID FROM emp WHERE ID = :a * 100", 3, "SALARY|ID\n3|300"},
      {u"SELECT ID, SALARY * 2 AS TWICE, NAME FROM emp WHERE ID = :a", 2, "ID|TWICE|NAME\n2|400|bob"},
      {u"SELECT SALARY + ID, ID FROM emp WHERE ID = :a", 3, "Expr{}|ID\n303|3"},
      {u"SELECT NOPE FROM emp WHERE ID = :a", 1, "error 10305: Cannot find field NOPE - Native error: 10305"},
      {u"SELECT DISTINCT DEPT FROM emp WHERE ID <= :a", 4, "DEPT\n10\n20\n30\nnull"},
      {u"SELECT DISTINCT Dept AS D, dept FROM emp WHERE ID <= :a", 4, "D|dept_1\n10|10\n20|20\n30|30\nnull|null"},
      {u"SELECT DEPT AS D, COUNT(*) AS N, MAX(salary) FROM emp WHERE ID <= :a GROUP BY DEPT", 4,
       "D|N|Expr{}\nnull|1|400\n10|1|100\n20|1|200\n30|1|300"},
      {u"SELECT e.ID, d.DNAME FROM emp e LEFT JOIN dept d ON e.DEPT = d.DNO WHERE e.ID = :a", 1,
       "ID|DNAME\n1|sales"},
      {u"SELECT * FROM emp e LEFT JOIN dept d ON e.DEPT = d.DNO WHERE e.ID = :a", 4,
       "ID|NAME|SALARY|DEPT|DNO|DNAME\n4|di|400|null|null|null"},
      {u"SELECT d.*, e.NAME FROM dept d RIGHT JOIN emp e ON e.DEPT = d.DNO WHERE e.ID = :a", 3,
       "DNO|DNAME|NAME\nnull|null|cy"},
  };
  for (const TCase& c : cases) {
    const std::string sql = fw::ToUtf8(c.Sql);
    auto prepared = NewQuery(c.Sql);
    prepared->Prepare();
    EXPECT_EQ(Run(*prepared, c.A), c.Expected) << sql;
    // Runs over rows with and without a join partner, back to the first one, each as a
    // query made afresh gives it.
    for (Int32 a : {1, 4, 3, 2, c.A, c.A}) {
      auto fresh = NewQuery(c.Sql);
      const std::string expected = Run(*fresh, a);
      EXPECT_EQ(Run(*prepared, a), expected) << sql << " with " << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, CrvSelectListSetup, ::testing::Bool(), StoreParamName);

}  // namespace
}  // namespace crv::testing
