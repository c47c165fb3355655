// A statement that fails part-way changes nothing, on every store and inside a transaction
// as outside one: the rows it changed before the failing one are put back, with their
// index entries and their BLOB values, and the rows it inserted are gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"

#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_failed_statement {
namespace {

class CrvSQLFailedStatement : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"failed.crv"; }
  fw::UnicodeString StorePassword() const override { return u""; }

  void SetUp() override {
    TCrvSQLStoreTest::SetUp();
    // A failed UPDATE of a database file's table is tried again; here it fails the same way.
    TCrvSQLUpdate::RetryPauseMs = 0;
    Exec("CREATE TABLE t (ID INTEGER, S SMALLINT, N VARCHAR(10), M MEMO)");
    Exec("INSERT INTO t VALUES (1, -3, 'a', 'memo one'), (2, -32768, 'b', 'memo two'), (3, 5, 'c', NULL)");
    Exec("CREATE INDEX t_id ON t (ID)");
    Exec("CREATE INDEX t_s ON t (S)");
  }

  void TearDown() override {
    TCrvSQLUpdate::RetryPauseMs = 100;
    TCrvSQLStoreTest::TearDown();
  }

  // The native error code of the statement's failure (-1 for an error without one), 0 when
  // it ran.
  int Failure(const std::string& sql) {
    try {
      Exec(sql);
    } catch (const ECrvException& e) {
      return e.NativeError;
    } catch (const fw::Exception&) {
      return -1;
    }
    return 0;
  }

  // Everything the table shows: its rows, and what the searches over each index find.
  TCrvSQLRows Contents() {
    TCrvSQLRows all = Query("SELECT ID, S, N, CAST(M AS VARCHAR(20)) FROM t");
    for (const char* search : {"SELECT ID FROM t WHERE S = -3", "SELECT ID FROM t WHERE S = -6",
                               "SELECT ID FROM t WHERE S < 0", "SELECT ID FROM t WHERE ID >= 11",
                               "SELECT ID FROM t WHERE ID = 1"}) {
      std::string found = std::string(search) + ":";
      for (const std::string& row : Query(search)) found += " " + row;
      all.push_back(found);
    }
    return all;
  }
};

TEST_P(CrvSQLFailedStatement, AStatementThatFailsPartWayChangesNothing) {
  const struct {
    const char* Sql;
    int Code;
  } cases[] = {
      // Row 1 takes the new value; row 2 (-32768) has no negation in SMALLINT.
      {"UPDATE t SET S = -S", 30125},
      // Row 1 takes every value, its memo too; row 2's product is no SMALLINT.
      {"UPDATE t SET N = 'x', M = 'changed', S = S * 2", 30051},
      {"UPDATE t SET S = ID * 20000", 30051},
      // Rows 1 goes in; row 2's value does not fit its column.
      {"INSERT INTO t SELECT ID + 10, ID * 20000, N, M FROM t", 30051},
      {"INSERT INTO t VALUES (11, 1, 'v', 'new memo'), (12, 70000, 'w', NULL)", 30051},
      {"INSERT INTO t (ID, S) VALUES (11, 1), (12, 2), (13, 1 / 0)", 30128},
  };
  const TCrvSQLRows before = Contents();
  ASSERT_EQ(before.size(), 8u);
  for (const bool transaction : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + (transaction ? " (in a transaction)" : ""));
      if (transaction) Exec("START TRANSACTION");
      // The TEMP store's records take no edits: its UPDATEs fail at the first row; and its
      // queries make tables, which a transaction refuses.
      const bool edits = std::string(c.Sql).rfind("UPDATE", 0) == 0;
      const bool query = std::string(c.Sql).find("SELECT") != std::string::npos;
      const int code = Failure(c.Sql);
      if (TakesEdits() || !(edits || (query && transaction))) {
        EXPECT_EQ(code, c.Code);
      }
      EXPECT_NE(code, 0);
      if (transaction) {
        // The transaction goes on: what follows the failure is committed with it (not on
        // the TEMP store, whose rows are never deleted again).
        if (TakesEdits()) {
          EXPECT_EQ(Failure("UPDATE t SET N = 'later' WHERE ID = 3"), 0);
        }
        Exec("COMMIT");
        if (TakesEdits()) {
          EXPECT_EQ(Query("SELECT ID, S, N, CAST(M AS VARCHAR(20)) FROM t WHERE ID = 3"), TCrvSQLRows{"3|5|later|null"});
          Exec("UPDATE t SET N = 'c' WHERE ID = 3");
        }
      }
      EXPECT_EQ(Contents(), before);
    }
  }
}

// A DELETE that fails leaves every row, and each once: on the TEMP store, whose records
// cannot be removed, the first row's delete fails (the row must not be put back beside
// itself); elsewhere the condition fails at the third row.
TEST_P(CrvSQLFailedStatement, AFailedDeleteLeavesEveryRowOnce) {
  const TCrvSQLRows before = Contents();
  for (const bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    if (transaction) Exec("START TRANSACTION");
    if (TakesEdits()) {
      EXPECT_EQ(Failure("DELETE FROM t WHERE 1 / (ID - 3) < 5"), 30128);
    } else {
      try {
        Exec("DELETE FROM t WHERE ID >= 2");
        ADD_FAILURE() << "the DELETE ran";
      } catch (const fw::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot delete record in temporary mode"), std::string::npos) << e.what();
      }
    }
    if (transaction) Exec("COMMIT");
    EXPECT_EQ(Contents(), before);
  }
}

// SELECT ... INTO makes its table anew (or anew over one of that name), which a store does
// not do inside its own transaction, as it makes no table for CREATE TABLE there: the
// statement is refused with the table making's own refusal before any of it runs (a row
// that would fail it never gets to), whichever way its rows are written; the rollback then
// finds neither a new table nor a changed one. Outside the transaction the same statements
// make their tables.
TEST_P(CrvSQLFailedStatement, ASelectIntoInsideItsStoresTransactionIsRefusedBeforeItRuns) {
  Exec("CREATE TABLE kept (ID INTEGER)");
  Exec("INSERT INTO kept VALUES (7)");
  const char* const statements[] = {
      "SELECT ID, N INTO made FROM t",
      "SELECT ID / (ID - 2) INTO made FROM t",
      "SELECT ID INTO made FROM t WHERE ID > 1 ORDER BY ID DESC",
      "SELECT S, COUNT(*) INTO made FROM t GROUP BY S",
      "SELECT * INTO made FROM (SELECT ID FROM t UNION SELECT ID FROM kept) u",
      "SELECT ID INTO kept FROM t",
      "SELECT ID INTO t FROM kept",
  };
  const TCrvSQLRows before = Contents();
  const std::string refusal = "Cannot perform 'CreateTable' operation on a database in transaction";
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    Exec("START TRANSACTION");
    Exec("INSERT INTO kept VALUES (8)");
    try {
      Exec(sql);
      ADD_FAILURE() << "the statement ran";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, 20182);
      EXPECT_EQ(fw::ToUtf8(e.Message()).rfind(refusal, 0), 0u) << fw::ToUtf8(e.Message());
    }
    // CREATE TABLE is refused there alike.
    try {
      Exec("CREATE TABLE made2 (ID INTEGER)");
      ADD_FAILURE() << "CREATE TABLE ran";
    } catch (const fw::Exception& e) {
      EXPECT_NE(fw::ToUtf8(e.Message()).find(refusal), std::string::npos) << fw::ToUtf8(e.Message());
    }
    // The transaction goes on and ends as asked.
    Exec("ROLLBACK");
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(Query("SELECT ID FROM kept"), TCrvSQLRows{"7"});
    EXPECT_NE(Failure("SELECT * FROM made"), 0);
    EXPECT_NE(Failure("SELECT * FROM made2"), 0);
  }
  Exec("SELECT ID, N INTO made FROM t");
  EXPECT_EQ(Query("SELECT ID, N FROM made"), TCrvSQLRows({"1|a", "2|b", "3|c"}));
  Exec("SELECT * INTO made FROM (SELECT ID FROM t UNION SELECT ID FROM kept) u");
  EXPECT_EQ(Query("SELECT * FROM made"), TCrvSQLRows({"1", "2", "3", "7"}));
  Exec("DROP TABLE made");
  Exec("DROP TABLE kept");
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLFailedStatement,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_failed_statement
