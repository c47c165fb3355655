// A prepared SELECT whose run fails (two columns shown under one name over a base table or
// over a join, a value that cannot be converted while the rows are copied) fails the same
// way on every run and leaves nothing behind: no cursor of its tables stays open or
// locked, so the statement can be changed and run and its tables dropped afterwards. A
// cursor left over is a leak the sanitizer run reports as well.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

class CrvFailedSelectCleanup : public TCrvSQLStoreLayer {
 protected:
  // emp: bob's code holds a letter and his department is not in dept.
  void CreateTables() {
    Exec(u"CREATE TABLE emp (ID INTEGER, NAME VARCHAR(10), CODE VARCHAR(10), DEPT INTEGER, PRIMARY KEY (ID))");
    Exec(u"INSERT INTO emp (ID, NAME, CODE, DEPT) VALUES (1, 'ann', '11', 10)");
    Exec(u"INSERT INTO emp (ID, NAME, CODE, DEPT) VALUES (2, 'bob', 'x2', 30)");
    Exec(u"INSERT INTO emp (ID, NAME, CODE, DEPT) VALUES (3, 'cy', '33', 20)");
    Exec(u"CREATE TABLE dept (DNO INTEGER, NAME VARCHAR(10), PRIMARY KEY (DNO))");
    Exec(u"INSERT INTO dept (DNO, NAME) VALUES (10, 'sales')");
    Exec(u"INSERT INTO dept (DNO, NAME) VALUES (20, 'labs')");
  }

  // "done", or the error of a statement run without rows.
  std::string ExecText(const UnicodeString& text) {
    try {
      Exec(text);
    } catch (const ECrvException& e) {
      return "error " + std::to_string(e.NativeError) + ": " + fw::ToUtf8(e.Message());
    } catch (const fw::Exception& e) {
      return "error: " + fw::ToUtf8(e.Message());
    }
    return "done";
  }
};

TEST_P(CrvFailedSelectCleanup, AFailedRunLeavesItsTablesFreeForTheNextStatementAndADrop) {
  struct TCase {
    const char16_t* Failing;
    const char* Error;
    // The statement with its fault fixed, and what it gives with the parameter 1.
    const char16_t* Fixed;
    const char* FixedRows;
  };
  const std::vector<TCase> cases = {
      // An alias taking the name of a column listed after it: the table refuses to show
      // the two under one name when it reopens over the list.
      {u"SELECT ID AS NAME, NAME FROM emp WHERE ID = :a", "error: Duplicate field name 'NAME'",
       u"SELECT ID AS K, NAME FROM emp WHERE ID = :a", "K|NAME\n1|ann"},
      {u"SELECT DEPT AS name, CODE, NAME FROM emp WHERE ID >= :a", "error: Duplicate field name 'NAME'",
       u"SELECT DEPT AS D, CODE, NAME FROM emp WHERE ID >= :a", "D|CODE|NAME\n10|11|ann\n30|x2|bob\n20|33|cy"},
      {u"SELECT ID AS NAME, NAME FROM emp WHERE ID >= :a ORDER BY ID DESC", "error: Duplicate field name 'NAME'",
       u"SELECT ID AS K, NAME FROM emp WHERE ID >= :a ORDER BY ID DESC", "K|NAME\n3|cy\n2|bob\n1|ann"},
      {u"SELECT DISTINCT DEPT AS NAME, NAME FROM emp WHERE ID = :a", "error: Duplicate field name 'NAME'",
       u"SELECT DISTINCT DEPT AS K, NAME FROM emp WHERE ID = :a", "K|NAME\n10|ann"},
      // Errors while the rows are copied, at bob's row.
      {u"SELECT ID, CAST(CODE AS INTEGER) AS C FROM emp WHERE ID >= :a",
       "error 30051: Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051",
       u"SELECT ID, CAST(CODE AS INTEGER) AS C FROM emp WHERE ID = :a", "ID|C\n1|11"},
      {u"SELECT ID, 100 / (ID - 2) AS Q FROM emp WHERE ID >= :a",
       "error 30128: Division error: Division by zero - Native error: 30128",
       u"SELECT ID, 100 / (ID + 2) AS Q FROM emp WHERE ID >= :a", "ID|Q\n1|33\n2|25\n3|20"},
      {u"SELECT e.ID, CAST(e.CODE AS INTEGER) AS C, d.NAME FROM emp e LEFT JOIN dept d ON e.DEPT = d.DNO "
       u"WHERE e.ID >= :a",
       "error 30051: Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051",
       u"SELECT e.ID, CAST(e.CODE AS INTEGER) AS C, d.NAME FROM emp e JOIN dept d ON e.DEPT = d.DNO "
       u"WHERE e.ID >= :a",
       "ID|C|NAME\n1|11|sales\n3|33|labs"},
      // Over a join the repeated name is told apart instead: the run goes through.
      {u"SELECT e.ID AS NAME, e.NAME, d.NAME FROM emp e JOIN dept d ON e.DEPT = d.DNO WHERE e.ID = :a",
       "NAME|NAME_1|NAME_2\n1|ann|sales",
       u"SELECT e.ID AS K, e.NAME, d.NAME FROM emp e JOIN dept d ON e.DEPT = d.DNO WHERE e.ID = :a",
       "K|NAME|NAME_1\n1|ann|sales"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Failing));
    CreateTables();
    auto prepared = NewQuery(c.Failing);
    prepared->Prepare();
    for (Int32 run = 0; run < 4; ++run) {
      EXPECT_EQ(Run(*prepared, 1), c.Error) << "run " << run;
      EXPECT_FALSE(prepared->Active()) << "run " << run;
    }
    // A query made afresh fails as the prepared one did.
    auto fresh = NewQuery(c.Failing);
    EXPECT_EQ(Run(*fresh, 1), c.Error);
    // The same component with the statement fixed.
    prepared->SetSQLText(c.Fixed);
    prepared->Prepare();
    EXPECT_EQ(Run(*prepared, 1), c.FixedRows);
    EXPECT_EQ(Run(*prepared, 1), c.FixedRows);
    prepared.reset();
    fresh.reset();
    // Nothing of the failed runs holds the tables open.
    EXPECT_EQ(ExecText(u"DROP TABLE emp"), "done");
    EXPECT_EQ(ExecText(u"DROP TABLE dept"), "done");
    EXPECT_EQ(ExecText(u"SELECT * FROM emp").rfind("error", 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, CrvFailedSelectCleanup, ::testing::Bool(), StoreParamName);

}  // namespace
}  // namespace crv::testing
