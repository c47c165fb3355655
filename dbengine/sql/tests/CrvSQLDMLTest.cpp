// INSERT, UPDATE and DELETE through the query component, on the MEMORY store and on a
// table of an encrypted database file: the rows they leave with their exact contents,
// the rows they report, constraint errors, parameters, auto-increment values, BLOB and memo
// values, transactions, failures part-way, and the statements' parse errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/sql/tests/CrvSQLTestTexts.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "framework/db/Fields.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/os/tests/ThreadCpuClock.h"

namespace crv::testing::sql_dml {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// Any error of a statement: the engine's native code (or the engine result code of a
// refused post), and its text.
struct TError {
  Int32 Code = 0;
  std::string Message;
  bool operator==(const TError&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TError& e) { return os << e.Code << " " << e.Message; }

// How long a writer waits for another session's transaction that holds an in-memory table,
// for one test (0: it is refused at once).
struct THoldWaitLimit {
  explicit THoldWaitLimit(Int32 ms) { TCrvInPlaceTableData::HoldWaitLimitMs = ms; }
  ~THoldWaitLimit() { TCrvInPlaceTableData::HoldWaitLimitMs = -1; }
  THoldWaitLimit(const THoldWaitLimit&) = delete;
  THoldWaitLimit& operator=(const THoldWaitLimit&) = delete;
};

template <class F>
TError ErrorOf(F&& f) {
  try {
    f();
  } catch (const ECrvException& e) {
    return {e.NativeError, Utf8(e.Message())};
  } catch (const ECrvEngineError& e) {
    return {e.ErrorCode, Utf8(e.Message())};
  } catch (const fw::Exception& e) {
    return {-1, Utf8(e.Message())};
  }
  ADD_FAILURE() << "no error";
  return {};
}

class CrvSQLDML : public TCrvComponentLayer, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    TCrvSQLUpdate::RetryPauseMs = 0;
    if (InFile()) {
      database_ = NewDatabase();
      database_->CreateDatabase();
      database_->Open();
    }
    CreatePeople(true);
  }
  // The table with or without its NOT NULL and CHECK constraints.
  void CreatePeople(bool checks) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName());
    t.SetTableName(u"people");
    t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
    t.AdvFieldDefs().Add(u"NAME", adtWideString, 20, checks);
    TCrvAdvFieldDef* age = t.AdvFieldDefs().Add(u"AGE", adtInteger);
    if (checks) {
      age->MinValue.SetAsInteger(0);
      age->MaxValue.SetAsInteger(150);
    }
    t.AdvFieldDefs().Add(u"NOTE", adtMemo);
    t.AdvFieldDefs().Add(u"PIC", adtBlob);
    t.AdvFieldDefs().Add(u"CODE", adtString, 8);
    t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"BYCODE", u"CODE");
    t.AdvIndexDefs().Add(u"BYAGE", u"AGE");
    t.CreateTable();
  }
  void TearDown() override {
    queries_.clear();
    if (database_) database_->Close();
    database_.reset();
    TCrvSQLUpdate::RetryPauseMs = 100;
    TCrvComponentLayer::TearDown();
  }

  bool InFile() const { return GetParam(); }
  UnicodeString DatabaseName() const { return InFile() ? u"iw_changes_db" : u"MEMORY"; }

  TCrvQuery& NewQuery(const UnicodeString& text) {
    queries_.push_back(std::make_unique<TCrvQuery>(nullptr));
    TCrvQuery& q = *queries_.back();
    q.SetDatabaseName(DatabaseName());
    q.SetSQLText(text);
    return q;
  }

  // Runs text through a new query; the rows it reports.
  Int32 Run(const UnicodeString& text) {
    TCrvQuery& q = NewQuery(text);
    q.ExecSQL();
    return q.RowsAffected();
  }

  // Every row as "ID|NAME|AGE|NOTE|PIC|CODE", NULL as "-", in storage order or in the order
  // of the index named.
  std::vector<std::string> Rows(const UnicodeString& index = {}) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName());
    t.SetTableName(u"people");
    if (!index.empty()) t.SetIndexName(index);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (Int32 i = 0; i < t.FieldCount(); ++i) {
        fw::TField* f = t.Fields()->Fields(i);
        if (i) row += "|";
        if (f->IsNull()) {
          row += "-";
        } else if (f->DataType() == fw::ftBlob) {
          const fw::TBytes b = f->AsBytes();
          row += std::string(b.begin(), b.end());
        } else {
          row += Utf8(f->AsWideString());
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // The IDs a query gives, sorted.
  std::vector<std::string> Ids(const UnicodeString& text) {
    TCrvQuery& q = NewQuery(text);
    q.Open();
    std::vector<std::string> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(Utf8(q.Fields()->Fields(0)->AsWideString()));
    q.Close();
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The rows (sorted by ID) read through each index in its order hold the same rows, and a
  // search of each row's ID, CODE and AGE finds the rows that have it.
  void ExpectIndexesAgree(const std::vector<std::string>& rows) {
    for (const UnicodeString index : {u"PK", u"BYCODE", u"BYAGE"}) {
      std::vector<std::string> read = Rows(index);
      std::sort(read.begin(), read.end());
      std::vector<std::string> sorted = rows;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(read, sorted) << Utf8(index);
    }
    auto column = [](const std::string& row, int n) {
      std::size_t from = 0;
      for (int i = 0; i < n; ++i) from = row.find('|', from) + 1;
      return row.substr(from, row.find('|', from) - from);
    };
    for (const std::string& row : rows) {
      const std::string id = column(row, 0);
      EXPECT_EQ(Ids(u"SELECT ID FROM people WHERE ID = " + fw::FromUtf8(id)), std::vector<std::string>{id});
      for (int n : {2, 5}) {
        const std::string value = column(row, n);
        std::vector<std::string> same;
        for (const std::string& other : rows)
          if (column(other, n) == value) same.push_back(column(other, 0));
        std::sort(same.begin(), same.end());
        const UnicodeString condition = value == "-" ? UnicodeString(u" IS NULL")
                                                     : u" = '" + fw::FromUtf8(value) + u"'";
        EXPECT_EQ(Ids(u"SELECT ID FROM people WHERE " + UnicodeString(n == 2 ? u"AGE" : u"CODE") + condition), same)
            << row;
      }
    }
  }

  void Seed() {
    ASSERT_EQ(Run(u"INSERT INTO people (NAME, AGE, CODE) VALUES ('ann', 30, 'A'), ('bob', 40, 'B'), "
                  u"('cy', 50, 'C')"),
              3);
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::vector<std::unique_ptr<TCrvQuery>> queries_;
};

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLDML, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

TEST_P(CrvSQLDML, InsertValuesFillsRowsByPositionOrByColumnNames) {
  EXPECT_EQ(Run(u"INSERT INTO people (NAME, AGE) VALUES ('ann', 30), ('bob', NULL)"), 2);
  // Without column names the values go to the fields in order; an auto-increment field
  // given a value keeps it.
  EXPECT_EQ(Run(u"INSERT INTO people VALUES (10, 'cy', 7, 'a memo', 'raw', 'C7')"), 1);
  // A NULL is stored as NULL; an empty string is NULL too.
  EXPECT_EQ(Run(u"insert into [people] ([CODE], \"NAME\", NOTE) values ('D', 'dee', '')"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|30|-|-|-", "2|bob|-|-|-|-", "10|cy|7|a memo|raw|C7",
                                              "11|dee|-|-|-|D"}));
}

TEST_P(CrvSQLDML, InsertTakesParametersOfEveryKind) {
  TCrvQuery& q = NewQuery(u"INSERT INTO people (NAME, AGE, NOTE, PIC, CODE) VALUES (:name, :age, :note, :pic, :code)");
  ASSERT_EQ(q.Params()->Count(), 5);
  q.Params()->ParamByName(u"name")->SetAsWideString(u"Z\u00fcrich \u20ac");
  q.Params()->ParamByName(u"age")->SetAsInteger(42);
  q.Params()->ParamByName(u"note")->SetAsMemo(u"line 1\r\nline 2");
  const std::string bytes("\x01\x00\xff\x7f", 4);
  q.Params()->ParamByName(u"pic")->SetAsBlob(fw::TBytes(bytes.begin(), bytes.end()));
  q.Params()->ParamByName(u"code")->SetAsString(u"Q1");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  // A second run with other values.
  q.Params()->ParamByName(u"name")->SetAsWideString(u"second");
  q.Params()->ParamByName(u"age")->Clear();
  q.Params()->ParamByName(u"pic")->Clear();
  q.Params()->ParamByName(u"code")->SetAsString(u"Q2");
  q.ExecSQL();
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "1|Z\u00fcrich \u20ac|42|line 1\r\nline 2|" + bytes + "|Q1");
  EXPECT_EQ(rows[1], "2|second|-|line 1\r\nline 2|-|Q2");
}

TEST_P(CrvSQLDML, UpdateChangesTheRowsOfItsConditionFromTheirOldValues) {
  Seed();
  EXPECT_EQ(Run(u"UPDATE people SET AGE = AGE + 1, NAME = NAME || '!' WHERE AGE >= 40"), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|30|-|-|A", "2|bob!|41|-|-|B", "3|cy!|51|-|-|C"}));
  // Every value is computed from the row before the update: the two fields swap.
  EXPECT_EQ(Run(u"UPDATE people p SET CODE = NAME, NAME = CODE WHERE ID = 1"), 1);
  // The qualifier that names the table is dropped; an indexed field moves rows within
  // its index, and each row is still changed once.
  EXPECT_EQ(Run(u"UPDATE people SET people.AGE = AGE + 90"), 3);
  EXPECT_EQ(Run(u"UPDATE people SET NOTE = 'n', PIC = 'p' WHERE NAME LIKE 'c%'"), 1);
  EXPECT_EQ(Run(u"UPDATE people SET AGE = 0 WHERE ID = 99"), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|A|120|-|-|ann", "2|bob!|131|-|-|B", "3|cy!|141|n|p|C"}));
}

TEST_P(CrvSQLDML, DeleteRemovesTheRowsOfItsConditionOrAll) {
  Seed();
  EXPECT_EQ(Run(u"DELETE FROM people WHERE AGE < 45 AND NAME <> 'ann'"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|30|-|-|A", "3|cy|50|-|-|C"}));
  EXPECT_EQ(Run(u"DELETE FROM people WHERE CODE IS NULL"), 0);
  EXPECT_EQ(Run(u"DELETE FROM people x"), 2);
  EXPECT_TRUE(Rows().empty());
  // Auto-increment values go on after deleted rows.
  EXPECT_EQ(Run(u"INSERT INTO people (NAME) VALUES ('new')"), 1);
  EXPECT_EQ(Rows(), std::vector<std::string>{"4|new|-|-|-|-"});
}

// A subquery may name the changed table's row by the table's own name as well as by its
// alias.
TEST_P(CrvSQLDML, CorrelatedSubqueriesNameTheChangedRowByTableOrAlias) {
  Seed();
  EXPECT_EQ(Run(u"UPDATE people SET CODE = 'Y' WHERE EXISTS (SELECT * FROM people q WHERE q.AGE < people.AGE)"), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|30|-|-|A", "2|bob|40|-|-|Y", "3|cy|50|-|-|Y"}));
  EXPECT_EQ(Run(u"DELETE FROM people WHERE EXISTS (SELECT * FROM people q WHERE q.AGE > people.AGE)"), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"3|cy|50|-|-|Y"}));
  Seed();
  EXPECT_EQ(Run(u"DELETE FROM people p WHERE NOT EXISTS (SELECT * FROM people q WHERE q.AGE > p.AGE)"), 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"4|ann|30|-|-|A", "5|bob|40|-|-|B"}));
}

TEST_P(CrvSQLDML, ConstraintViolationsKeepTheirTextsAndLeaveNoHalfRow) {
  Seed();
  const std::vector<std::string> before = Rows();
  // The data set's own check of a required field comes first.
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people (AGE) VALUES (1)"); }),
            (TError{-1, "Field 'NAME' must have a value"}));
  const TError tooOld = ErrorOf([&] { Run(u"INSERT INTO people (NAME, AGE) VALUES ('old', 151)"); });
  EXPECT_NE(tooOld.Message.find("cannot be greater than '150'"), std::string::npos) << tooOld;
  const TError duplicate = ErrorOf([&] { Run(u"INSERT INTO people (ID, NAME) VALUES (2, 'dup')"); });
  EXPECT_NE(duplicate.Message.find("Duplicate found"), std::string::npos) << duplicate;
  EXPECT_EQ(Rows(), before);

  // The second row of a statement fails: the statement changes nothing, its first row goes
  // too.
  const TError second = ErrorOf([&] { Run(u"INSERT INTO people (ID, NAME) VALUES (7, 'dee'), (1, 'eve')"); });
  EXPECT_EQ(second, (TError{-8, "Corvasta Engine Error # -8 Primary Key constraint 'C_PK$ID' violated. Duplicate "
                                 "found. - Native error: 30319"}));
  const std::vector<std::string>& expected = before;
  EXPECT_EQ(Rows(), expected);

  // An update that fails at its first row changes nothing, in either store.
  const TError update = ErrorOf([&] { Run(u"UPDATE people SET AGE = AGE * 6"); });
  EXPECT_NE(update.Message.find("cannot be greater than '150'"), std::string::npos) << update;
  EXPECT_EQ(Rows(), expected);
}

TEST_P(CrvSQLDML, AFailedUpdateOfAFileTableChangesNoRowAtAll) {
  if (!InFile()) GTEST_SKIP() << "every post of the in-memory store is final";
  Seed();
  const std::vector<std::string> before = Rows();
  // ann (30) passes, bob (40) is refused: neither changes.
  TCrvQuery& q = NewQuery(u"UPDATE people SET AGE = AGE * 4");
  const TError error = ErrorOf([&] { q.ExecSQL(); });
  EXPECT_NE(error.Message.find("cannot be greater than '150'"), std::string::npos) << error;
  EXPECT_EQ(q.RowsAffected(), 0);
  EXPECT_EQ(Rows(), before);
  // The table goes on working after the discarded attempt.
  EXPECT_EQ(Run(u"UPDATE people SET AGE = AGE * 2"), 3);
  EXPECT_EQ(Run(u"INSERT INTO people (NAME) VALUES ('dan')"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|60|-|-|A", "2|bob|80|-|-|B", "3|cy|100|-|-|C", "4|dan|-|-|-|-"}));
  // ... also after the database file is closed and opened again.
  database_->Close();
  database_->Open();
  EXPECT_EQ(Rows().size(), 4u);
}

TEST_P(CrvSQLDML, RollbackUndoesEveryStatementOfTheTransaction) {
  Seed();
  EXPECT_EQ(Run(u"UPDATE people SET NOTE = 'memo of bob', PIC = 'pic of bob' WHERE ID = 2"), 1);
  const std::vector<std::string> before = Rows();
  EXPECT_EQ(Run(u"START TRANSACTION; INSERT INTO people (NAME, CODE, PIC) VALUES ('tmp', 'T', 'new pic'); UPDATE "
                u"people SET AGE = 1, CODE = 'Z', NOTE = 'memo of ann' WHERE ID = 1; UPDATE people SET PIC = 'other "
                u"pic', CODE = 'Y', NOTE = NULL WHERE ID = 2; DELETE FROM people WHERE ID = 3"),
            4);
  const std::vector<std::string> inside{"1|ann|1|memo of ann|-|Z", "2|bob|40|-|other pic|Y", "4|tmp|-|-|new pic|T"};
  EXPECT_EQ(Rows(), inside);
  ExpectIndexesAgree(inside);
  EXPECT_EQ(Run(u"ROLLBACK"), 0);
  EXPECT_EQ(Rows(), before);
  ExpectIndexesAgree(before);
  // Every row deleted, and new ones in their place.
  EXPECT_EQ(Run(u"START TRANSACTION; DELETE FROM people; INSERT INTO people (NAME, CODE) VALUES ('new', 'A'), "
                u"('newer', 'B'); ROLLBACK"),
            5);
  EXPECT_EQ(Rows(), before);
  ExpectIndexesAgree(before);
  // The table emptied at once.
  EXPECT_EQ(Run(u"START TRANSACTION; TRUNCATE TABLE people; INSERT INTO people (NAME, CODE) VALUES ('new', 'C')"), 1);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|new|-|-|-|C"}));
  EXPECT_EQ(Run(u"ROLLBACK"), 0);
  EXPECT_EQ(Rows(), before);
  ExpectIndexesAgree(before);
  // The auto-increment counter is back where the transaction found it.
  EXPECT_EQ(Run(u"INSERT INTO people (NAME, CODE) VALUES ('dee', 'D')"), 1);
  EXPECT_EQ(Rows().back(), "4|dee|-|-|-|D");
  // A commit keeps what the transaction did.
  EXPECT_EQ(Run(u"START TRANSACTION; DELETE FROM people WHERE ID = 3; UPDATE people SET PIC = 'kept' WHERE ID = 2; "
                u"COMMIT"),
            2);
  const std::vector<std::string> committed{"1|ann|30|-|-|A", "2|bob|40|memo of bob|kept|B", "4|dee|-|-|-|D"};
  EXPECT_EQ(Rows(), committed);
  ExpectIndexesAgree(committed);
}

// A statement that fails inside a transaction takes back its own rows only: the rows of
// the statements before it stay until the transaction ends.
TEST_P(CrvSQLDML, AFailedStatementInsideATransactionTakesBackOnlyItself) {
  Seed();
  const std::vector<std::string> before = Rows();
  EXPECT_EQ(Run(u"START TRANSACTION; INSERT INTO people (NAME, AGE, CODE, PIC) VALUES ('dan', 20, 'D', 'pic')"), 1);
  const std::vector<std::string> inserted{"1|ann|30|-|-|A", "2|bob|40|-|-|B", "3|cy|50|-|-|C", "4|dan|20|-|pic|D"};
  // ann (120) and dan (80) pass, bob (160) is refused: the statement changes none of them.
  const TError update = ErrorOf([&] { Run(u"UPDATE people SET AGE = AGE * 4, PIC = 'x'"); });
  EXPECT_NE(update.Message.find("cannot be greater than '150'"), std::string::npos) << update;
  EXPECT_EQ(Rows(), inserted);
  const TError insert = ErrorOf([&] { Run(u"INSERT INTO people (ID, NAME) VALUES (7, 'eve'), (1, 'dup')"); });
  EXPECT_NE(insert.Message.find("Duplicate found"), std::string::npos) << insert;
  EXPECT_EQ(Rows(), inserted);
  ExpectIndexesAgree(inserted);
  EXPECT_EQ(Run(u"DELETE FROM people WHERE ID = 2"), 1);
  EXPECT_EQ(Run(u"ROLLBACK"), 0);
  EXPECT_EQ(Rows(), before);
  ExpectIndexesAgree(before);
}

// The data set's own posts inside a transaction of its database component, rolled back.
TEST_P(CrvSQLDML, RollbackOfTheDatabaseComponentTakesBackTheDataSetsPosts) {
  Seed();
  const std::vector<std::string> before = Rows();
  TCrvTable t(nullptr);
  t.SetDatabaseName(DatabaseName());
  t.SetTableName(u"people");
  t.Open();
  TCrvDatabase* db = t.Database();
  ASSERT_NE(db, nullptr);
  db->StartTransaction();
  t.Append();
  t.FieldByName(u"NAME")->SetAsString(u"eve");
  t.FieldByName(u"CODE")->SetAsString(u"E");
  t.FieldByName(u"NOTE")->SetAsString(u"memo of eve");
  t.Post();
  ASSERT_TRUE(t.Locate(u"ID", fw::Variant(2)));
  t.Edit();
  t.FieldByName(u"CODE")->SetAsString(u"Q");
  t.FieldByName(u"PIC")->SetAsString(u"pic of bob");
  t.Post();
  ASSERT_TRUE(t.Locate(u"ID", fw::Variant(3)));
  t.Delete();
  const std::vector<std::string> inside{"1|ann|30|-|-|A", "2|bob|40|-|pic of bob|Q", "4|eve|-|memo of eve|-|E"};
  EXPECT_EQ(Rows(), inside);
  db->Rollback();
  t.Refresh();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  EXPECT_EQ(Rows(), before);
  ExpectIndexesAgree(before);
}

// The in-memory stores keep no session's changes apart from another's (every session of
// MEMORY works as session 0 on pages changed in place). Another session of the MEMORY store reads what an open transaction changed, but cannot
// change those rows itself until the transaction ends (as a file's transaction lock keeps
// other sessions' writes out): its insert, update and delete are refused with "Table is
// locked" and change nothing, so that the rollback takes back exactly the transaction's
// changes, records and indexes alike; after the end its changes go through.
TEST_P(CrvSQLDML, AnotherSessionOfTheMemoryStoreSeesATransactionButCannotChangeItsTableUntilItEnds) {
  if (InFile()) GTEST_SKIP() << "a file's sessions see each other's commits only (CrvReopenedTable)";
  Seed();
  const std::vector<std::string> before = Rows();
  TCrvSession beta(nullptr);
  beta.SetSessionName(u"Beta");
  auto betaIds = [&] {
    TCrvQuery q(nullptr);
    q.SetSessionName(u"Beta");
    q.SetDatabaseName(u"MEMORY");
    q.SetSQLText(u"SELECT ID FROM people WHERE ID > 0");
    q.Open();
    std::vector<std::string> ids;
    for (q.First(); !q.Eof(); q.Next()) ids.push_back(Utf8(q.Fields()->Fields(0)->AsWideString()));
    q.Close();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto betaRun = [](const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetSessionName(u"Beta");
    q.SetDatabaseName(u"MEMORY");
    q.SetSQLText(text);
    q.ExecSQL();
    return q.RowsAffected();
  };
  // A post is refused as a file's post is when the lock never comes (-13), a statement that
  // changes chosen rows as it is there (20223); neither waits here.
  const TError locked{-13, "Corvasta Engine Error # -13 Table is locked"};
  const TError statementLocked{20223, "Table is locked - Native error: 20223"};
  THoldWaitLimit refusedAtOnce(0);
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    const std::vector<std::string> start = Rows();
    EXPECT_EQ(Run(u"START TRANSACTION; INSERT INTO people (NAME, CODE, PIC) VALUES ('tmp', 'T', 'pic'); DELETE FROM "
                  u"people WHERE CODE = 'A'; UPDATE people SET CODE = 'Z', PIC = 'changed' WHERE CODE = 'B'"),
              3);
    const std::vector<std::string> inside = Rows();
    EXPECT_EQ(betaIds().size(), inside.size());
    // The transaction's own row, a row it changed, one it did not touch, rows it deleted or
    // changed away (none in its view: a file's statement finds them in the committed rows
    // and is refused all the same), and a new one.
    for (const UnicodeString statement :
         {u"DELETE FROM people WHERE NAME = 'tmp'", u"UPDATE people SET CODE = 'Q' WHERE NAME = 'bob'",
          u"DELETE FROM people WHERE NAME = 'cy'", u"UPDATE people SET AGE = 1", u"DELETE FROM people WHERE CODE = 'A'",
          u"UPDATE people SET AGE = 2 WHERE CODE = 'B'", u"DELETE FROM people WHERE ID < 0"}) {
      SCOPED_TRACE(Utf8(statement));
      EXPECT_EQ(ErrorOf([&] { betaRun(statement); }), statementLocked);
      EXPECT_EQ(Rows(), inside);
    }
    EXPECT_EQ(ErrorOf([&] { betaRun(u"INSERT INTO people (NAME, CODE) VALUES ('beta', 'B')"); }), locked);
    EXPECT_EQ(Rows(), inside);
    EXPECT_EQ(Run(commit ? u"COMMIT" : u"ROLLBACK"), 0);
    EXPECT_EQ(Rows(), commit ? inside : start);
    ExpectIndexesAgree(Rows());
    // The table is free again.
    EXPECT_EQ(betaRun(u"INSERT INTO people (NAME, CODE) VALUES ('beta', 'B')"), 1);
    EXPECT_EQ(betaRun(u"DELETE FROM people WHERE NAME = 'beta'"), 1);
  }
  EXPECT_EQ(betaIds().size(), Rows().size());
  // The committed round deleted 'ann' and added 'tmp'.
  EXPECT_EQ(Rows().size(), before.size());
}

TEST_P(CrvSQLDML, InsertTakesTheRowsOfAQuery) {
  CreatePeople(false);
  Seed();
  // The query's rows are read before any is added: a query over the target doubles it.
  EXPECT_EQ(Run(u"INSERT INTO people (NAME, AGE) SELECT NAME || '2', AGE + 1 FROM people WHERE AGE > 35"), 2);
  EXPECT_EQ(Run(u"INSERT INTO people (CODE, NAME) (SELECT CODE, NAME FROM people WHERE ID = 1)"), 1);
  EXPECT_EQ(Run(u"INSERT INTO people (NAME) SELECT NAME FROM people WHERE ID = 99"), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|30|-|-|A", "2|bob|40|-|-|B", "3|cy|50|-|-|C", "4|bob2|41|-|-|-",
                                              "5|cy2|51|-|-|-", "6|ann|-|-|-|A"}));
  // The query's columns must match the names, and fit the table.
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people (NAME) SELECT NAME, AGE FROM people"); }),
            (TError{30500, "Number of field names does not equal the number of field values: 1 <> 2. Found at line "
                           "1, column 27 - Native error: 30500"}));
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people SELECT ID + 10, NAME, AGE, NOTE, PIC, CODE, ID FROM people"); }),
            (TError{30496, "Number of field names does not equal the number of field values: 6 <> 7. Found at line "
                           "1, column 20 - Native error: 30496"}));
  EXPECT_EQ(Rows().size(), 6u);
}

TEST_P(CrvSQLDML, ConditionsAndValuesMayHoldSubqueries) {
  CreatePeople(false);
  Seed();
  EXPECT_EQ(Run(u"UPDATE people SET AGE = (SELECT MAX(AGE) FROM people) WHERE ID IN (SELECT ID FROM people WHERE "
                u"NAME < 'c')"),
            2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|ann|50|-|-|A", "2|bob|50|-|-|B", "3|cy|50|-|-|C"}));
  // The row form takes the columns of one row in order.
  EXPECT_EQ(Run(u"UPDATE people SET (NAME, CODE) = (SELECT NAME || '+', 'X' FROM people WHERE ID = 3) WHERE ID = 1"),
            1);
  // A correlated subquery sees the row being changed.
  EXPECT_EQ(Run(u"UPDATE people p SET AGE = (SELECT COUNT(*) FROM people q WHERE q.ID <= p.ID)"), 3);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1|cy+|1|-|-|X", "2|bob|2|-|-|B", "3|cy|3|-|-|C"}));
  EXPECT_EQ(Run(u"DELETE FROM people WHERE ID IN (SELECT ID FROM people WHERE AGE < 3)"), 2);
  EXPECT_EQ(Rows(), std::vector<std::string>{"3|cy|3|-|-|C"});
}

TEST_P(CrvSQLDML, ValuesBeyondTheTableAndUnknownColumnsAreRefusedBeforeARowBegins) {
  Seed();
  const std::vector<std::string> before = Rows();
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people VALUES (9, 'x', 1, 'n', 'p', 'c', 'extra')"); }),
            (TError{30496, "Number of field names does not equal the number of field values: 6 <> 7. Found at line "
                           "1, column 54 - Native error: 30496"}));
  // A later row of a column list is filled by position; every row's targets are found
  // before the first row goes in.
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people (NAME) VALUES ('y'), (9, 'z', 1, 2, 3, 4, 5)"); }),
            (TError{30496, "Number of field names does not equal the number of field values: 6 <> 7. Found at line "
                           "1, column 62 - Native error: 30496"}));
  EXPECT_EQ(ErrorOf([&] { Run(u"INSERT INTO people (NAME, NOPE) VALUES ('y', 1)"); }),
            (TError{-1, "Field 'NOPE' not found"}));
  EXPECT_EQ(ErrorOf([&] { Run(u"UPDATE people SET NOPE = 1"); }), (TError{-1, "Field 'NOPE' not found"}));
  const std::vector<std::string>& expected = before;
  EXPECT_EQ(Rows(), expected);
  // Text that is no number for a number field.
  const TError conversion = ErrorOf([&] { Run(u"INSERT INTO people (NAME, AGE) VALUES ('z', 'many')"); });
  EXPECT_NE(conversion.Code, 0);
  EXPECT_EQ(Rows(), expected);
}

TEST_P(CrvSQLDML, AnotherTableOfTheMemoryStoreIsNamedByMemory) {
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"scratch");
    t.AdvFieldDefs().Add(u"N", adtInteger);
    t.CreateTable();
  }
  EXPECT_EQ(Run(u"INSERT INTO MEMORY scratch VALUES (1), (2), (3)"), 3);
  EXPECT_EQ(Run(u"UPDATE MEMORY scratch SET N = N * 10 WHERE N > 1"), 2);
  EXPECT_EQ(Run(u"DELETE FROM MEMORY scratch WHERE N = 20"), 1);
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"scratch");
  t.Open();
  std::vector<Int32> values;
  for (t.First(); !t.Eof(); t.Next()) values.push_back(t.FieldByName(u"N")->AsInteger());
  EXPECT_EQ(values, (std::vector<Int32>{1, 30}));
}

// ---- The temporary store ----

class CrvSQLDMLTemporary : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }
  void Exec(const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(u"TEMP");
    q.SetSQLText(text);
    q.ExecSQL();
  }
  std::string Text(const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(u"TEMP");
    q.SetSQLText(text);
    return QueryRunText(q);
  }
};

// Records of the temporary store only go in: a rollback takes the transaction's inserts
// out of the records and the indexes again; emptying a table, which a rollback could not
// take back, is refused inside a transaction.
TEST_F(CrvSQLDMLTemporary, RollbackTakesTheTransactionsRowsOutAgain) {
  Exec(u"CREATE TABLE tt (ID AUTOINC, K INTEGER, NOTE MEMO, INDEX byk (K))");
  Exec(u"INSERT INTO tt (K, NOTE) VALUES (10, 'ten'), (20, 'twenty')");
  const std::string before = "ID|K|NOTE\n1|10|ten\n2|20|twenty";
  ASSERT_EQ(Text(u"SELECT ID, K, NOTE FROM tt ORDER BY ID"), before);
  Exec(u"START TRANSACTION; INSERT INTO tt (K, NOTE) VALUES (30, 'thirty'), (15, 'fifteen')");
  // A query inside the transaction makes its result in a temporary table of the store.
  EXPECT_EQ(Text(u"SELECT ID, K FROM tt WHERE K = 15"), "ID|K\n4|15");
  EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K > 12 ORDER BY ID"), "ID\n2\n3\n4");
  EXPECT_EQ(Text(u"CREATE TABLE other (A INTEGER)").rfind("error 30248", 0), 0u);
  EXPECT_EQ(Text(u"TRUNCATE TABLE tt"), "error 30491: Error truncating table: 'Cannot empty temporary table 'tt' inside "
                                       "a transaction: its rollback could not put the rows back - Native error: "
                                       "20252' - Native error: 30491");
  Exec(u"ROLLBACK");
  EXPECT_EQ(Text(u"SELECT ID, K, NOTE FROM tt ORDER BY ID"), before);
  EXPECT_EQ(Text(u"SELECT ID, K FROM tt WHERE K = 15"), "ID|K");
  EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K > 12 ORDER BY ID"), "ID\n2");
  // The counter and the keys go on from the rows that stayed.
  Exec(u"INSERT INTO tt (K, NOTE) VALUES (5, 'five')");
  EXPECT_EQ(Text(u"SELECT ID, K, NOTE FROM tt ORDER BY K"), "ID|K|NOTE\n3|5|five\n1|10|ten\n2|20|twenty");
  EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K < 12 ORDER BY ID"), "ID\n1\n3");
  Exec(u"START TRANSACTION; INSERT INTO tt (K) VALUES (40); COMMIT");
  EXPECT_EQ(Text(u"SELECT COUNT(*) FROM tt WHERE K = 40"), "Expr{}\n1");
  Exec(u"DROP TABLE tt");
}

// ---- A table held by another session's transaction ----

// On the in-memory stores a transaction's rollback puts its rows back into the table's own
// records and indexes: while it is open, another session may read and change rows, but not
// take the table from under it (replace, drop, rename or empty it, change its columns or add
// an index), as a database file refuses another session's exclusive access while a
// transaction holds the table. The refused statement changes nothing; the rollback then
// takes back exactly what the transaction did.
class CrvSQLDMLHeldTable : public TCrvComponentLayer, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    beta_ = std::make_unique<TCrvSession>(nullptr);
    beta_->SetSessionName(u"Beta");
  }
  void TearDown() override {
    beta_.reset();
    TCrvComponentLayer::TearDown();
  }
  bool Memory() const { return UnicodeString(GetParam()) == u"MEMORY"; }
  // The text of a run in the session (the default one when empty).
  std::string Text(const UnicodeString& text, const UnicodeString& session = {}) {
    TCrvQuery q(nullptr);
    if (!session.empty()) q.SetSessionName(session);
    q.SetDatabaseName(GetParam());
    q.SetSQLText(text);
    return QueryRunText(q);
  }
  std::string Exec(const UnicodeString& text, const UnicodeString& session = {}) {
    TCrvQuery q(nullptr);
    if (!session.empty()) q.SetSessionName(session);
    q.SetDatabaseName(GetParam());
    q.SetSQLText(text);
    try {
      q.ExecSQL();
      return "ok";
    } catch (const fw::Exception& e) {
      return Utf8(e.Message());
    }
  }
  // Every row, and the rows the index on K finds.
  std::string Contents(const UnicodeString& session = {}) {
    return Text(u"SELECT ID, K, NOTE FROM t ORDER BY ID", session) + "\n" +
           Text(u"SELECT ID FROM t WHERE K >= 20 ORDER BY ID", session) + "\n" +
           Text(u"SELECT ID FROM t WHERE K = 10", session);
  }
  std::unique_ptr<TCrvSession> beta_;
};

TEST_P(CrvSQLDMLHeldTable, AnotherSessionsTransactionKeepsTheTableFromBeingReplacedDroppedOrEmptied) {
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER, NOTE MEMO, INDEX byk (K))"), "ok");
  ASSERT_EQ(Exec(u"INSERT INTO t VALUES (1, 10, 'ten'), (2, 20, 'twenty')"), "ok");
  const std::string before = Contents();
  ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO t VALUES (3, 30, 'thirty')"), "ok");
  if (Memory()) {
    ASSERT_EQ(Exec(u"UPDATE t SET K = 11, NOTE = 'eleven' WHERE ID = 1; DELETE FROM t WHERE ID = 2"), "ok");
  }
  const std::string inside = Contents();
  ASSERT_NE(inside, before);
  const std::string refused = "Cannot access table 't' in exclusive mode. Table is open by another user - Native error: ";
  const struct {
    const char16_t* Sql;
    const char* Code;
  } statements[] = {
      {u"ALTER TABLE t ADD (Z INTEGER)", "20208"},
      {u"ALTER TABLE t MODIFY (K LARGEINT)", "20208"},
      {u"ALTER TABLE t DROP COLUMN NOTE", "20208"},
      {u"ALTER TABLE t RENAME K TO KK", "20208"},
      {u"ALTER TABLE t RENAME TO u", "20208"},
      {u"RENAME TABLE t TO u", "20208"},
      {u"DROP TABLE t", "20208"},
      {u"TRUNCATE TABLE t", "20208"},
      {u"CREATE INDEX byid ON t (ID)", "20228"},
  };
  for (const auto& statement : statements) {
    SCOPED_TRACE(Utf8(statement.Sql));
    const std::string error = Exec(statement.Sql, u"Beta");
    EXPECT_NE(error.find(refused + statement.Code), std::string::npos) << error;
    EXPECT_EQ(Contents(), inside);
    EXPECT_EQ(Contents(u"Beta"), inside);
  }
  // The table component's own operations, and an exclusive open.
  {
    TCrvTable t(nullptr);
    t.SetSessionName(u"Beta");
    t.SetDatabaseName(GetParam());
    t.SetTableName(u"t");
    EXPECT_NE(ErrorOf([&] { t.EmptyTable(); }).Message.find(refused + "20208"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { t.DeleteTable(); }).Message.find(refused + "20208"), std::string::npos);
    // Made anew under its name: the table there goes first.
    t.AdvFieldDefs().Add(u"A", adtInteger);
    EXPECT_NE(ErrorOf([&] { t.CreateTable(); }).Message.find(refused + "20208"), std::string::npos);
    t.AdvFieldDefs().Clear();
    t.Exclusive = true;
    EXPECT_NE(ErrorOf([&] { t.Open(); }).Message.find(refused + "20208"), std::string::npos);
    t.Exclusive = false;
    t.Open();
    EXPECT_NE(ErrorOf([&] { t.AddIndex(u"byid", u"ID", {}); }).Message.find(refused + "20228"), std::string::npos);
    t.Close();
  }
  EXPECT_EQ(Contents(), inside);
  // Reading, a query's own sort order and new rows go on as before.
  EXPECT_EQ(Text(u"SELECT ID FROM t ORDER BY K DESC", u"Beta"), Memory() ? "ID\n3\n1" : "ID\n3\n2\n1");
  EXPECT_EQ(Exec(u"ROLLBACK"), "ok");
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(Contents(u"Beta"), before);
  // Without the transaction the same statements go through.
  EXPECT_EQ(Exec(u"ALTER TABLE t ADD (Z INTEGER)", u"Beta"), "ok");
  EXPECT_EQ(Exec(u"CREATE INDEX byid ON t (ID)", u"Beta"), "ok");
  EXPECT_EQ(Exec(u"TRUNCATE TABLE t", u"Beta"), "ok");
  EXPECT_EQ(Exec(u"DROP TABLE t", u"Beta"), "ok");
}

// The transaction's own session may not change the table's structure either (it refuses
// that inside every transaction): the rollback takes back its rows whatever it tried.
TEST_P(CrvSQLDMLHeldTable, ATransactionsOwnStructuralChangeIsRefusedAndTheRollbackTakesBackItsRows) {
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER, NOTE MEMO, INDEX byk (K))"), "ok");
  ASSERT_EQ(Exec(u"INSERT INTO t VALUES (1, 10, 'ten'), (2, 20, 'twenty')"), "ok");
  const std::string before = Contents();
  ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO t VALUES (3, 30, 'thirty')"), "ok");
  const std::string inside = Contents();
  for (const char16_t* sql : {u"ALTER TABLE t ADD (Z INTEGER)", u"ALTER TABLE t RENAME TO u", u"DROP TABLE t",
                              u"CREATE INDEX byid ON t (ID)", u"ALTER TABLE t RENAME K TO KK"}) {
    SCOPED_TRACE(Utf8(sql));
    EXPECT_NE(Exec(sql).find("operation on a database in transaction"), std::string::npos);
    EXPECT_EQ(Contents(), inside);
  }
  EXPECT_EQ(Exec(u"ROLLBACK"), "ok");
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(Exec(u"DROP TABLE t"), "ok");
}

// Another session's write waits for the transaction that holds the table as it waits for a
// file's table lock, and goes through once the transaction ends: a new row, a table
// component's post, and statements whose rows are chosen only then (a row the rollback put
// back is found, and so is one the commit changed), also from a transaction of its own. The
// writer runs in a thread of its own; the holder ends only once the writer is seen waiting.
TEST_P(CrvSQLDMLHeldTable, AnotherSessionsWriteWaitsForTheTransactionAndGoesThroughOnceItEnds) {
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER, NOTE MEMO, INDEX byk (K))"), "ok");
  TCrvTable watch(nullptr);
  watch.SetDatabaseName(GetParam());
  watch.SetTableName(u"t");
  watch.Open();
  auto* local = dynamic_cast<TCrvLocalCursor*>(watch.EngineCursor());
  ASSERT_NE(local, nullptr);
  auto* held = dynamic_cast<TCrvInPlaceTableData*>(local->TableData());
  ASSERT_NE(held, nullptr);
  auto post = [this] {
    TCrvTable t(nullptr);
    t.SetSessionName(u"Beta");
    t.SetDatabaseName(GetParam());
    t.SetTableName(u"t");
    try {
      t.Open();
      t.Append();
      t.FieldByName(u"ID")->SetAsInteger(5);
      t.FieldByName(u"K")->SetAsInteger(50);
      t.Post();
      t.Close();
    } catch (const fw::Exception& e) {
      return Utf8(e.Message());
    }
    return std::string("ok");
  };
  const struct {
    const char16_t* Holder;
    std::function<std::string()> Writer;
    const char16_t* End;
    const char* After;
    bool MemoryOnly;
  } cases[] = {
      {u"INSERT INTO t VALUES (3, 30, 'c')", [&] { return Exec(u"INSERT INTO t VALUES (4, 40, 'd')", u"Beta"); },
       u"COMMIT", "ID|K\n1|10\n2|20\n3|30\n4|40", false},
      {u"INSERT INTO t VALUES (3, 30, 'c')", [&] { return Exec(u"INSERT INTO t VALUES (4, 40, 'd')", u"Beta"); },
       u"ROLLBACK", "ID|K\n1|10\n2|20\n4|40", false},
      {u"INSERT INTO t VALUES (3, 30, 'c')", post, u"ROLLBACK", "ID|K\n1|10\n2|20\n5|50", false},
      {u"DELETE FROM t WHERE ID = 1", [&] { return Exec(u"DELETE FROM t WHERE K = 10", u"Beta"); }, u"ROLLBACK",
       "ID|K\n2|20", true},
      {u"UPDATE t SET K = 11 WHERE ID = 1", [&] { return Exec(u"UPDATE t SET K = K + 100 WHERE K = 11", u"Beta"); },
       u"COMMIT", "ID|K\n1|111\n2|20", true},
      {u"DELETE FROM t WHERE ID = 1",
       [&] { return Exec(u"START TRANSACTION; DELETE FROM t WHERE K = 10; COMMIT", u"Beta"); }, u"ROLLBACK",
       "ID|K\n2|20", true},
  };
  for (const auto& c : cases) {
    if (c.MemoryOnly && !Memory()) continue;
    SCOPED_TRACE(Utf8(c.Holder) + " / " + Utf8(c.End) + " / " + c.After);
    ASSERT_EQ(Exec(u"TRUNCATE TABLE t"), "ok");
    ASSERT_EQ(Exec(u"INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')"), "ok");
    ASSERT_EQ(Exec(std::u16string(u"START TRANSACTION; ") + c.Holder), "ok");
    std::atomic<bool> done{false};
    std::string result;
    std::thread writer([&] {
      result = c.Writer();
      done = true;
    });
    while (held->HoldWaiters() == 0 && !done) std::this_thread::yield();
    EXPECT_FALSE(done) << "the writer did not wait: " << result;
    EXPECT_EQ(Exec(c.End), "ok");
    writer.join();
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(Text(u"SELECT ID, K FROM t ORDER BY ID"), c.After);
    EXPECT_EQ(Text(u"SELECT ID, K FROM t WHERE K >= 10 ORDER BY K"), Text(u"SELECT ID, K FROM t ORDER BY K"));
  }
  watch.Close();
  EXPECT_EQ(Exec(u"DROP TABLE t"), "ok");
}

// A holder that does not end: the writer gives up after the wait with the lock error a
// file's writer gets (a post -13, a statement 20223) and changes nothing.
TEST_P(CrvSQLDMLHeldTable, AnotherSessionsWriteGivesUpWithTheLockErrorWhenTheTransactionDoesNotEnd) {
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER, NOTE MEMO, INDEX byk (K))"), "ok");
  ASSERT_EQ(Exec(u"INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b')"), "ok");
  const std::string before = Contents();
  ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO t VALUES (3, 30, 'c')"), "ok");
  const std::string inside = Contents();
  THoldWaitLimit shortWait(30);
  std::vector<std::pair<const char16_t*, std::string>> writes{
      {u"INSERT INTO t VALUES (4, 40, 'd')", "Corvasta Engine Error # -13 Table is locked"}};
  if (Memory()) {
    writes.emplace_back(u"UPDATE t SET K = 0 WHERE ID = 1", "Table is locked - Native error: 20223");
    writes.emplace_back(u"DELETE FROM t WHERE ID = 3", "Table is locked - Native error: 20223");
    writes.emplace_back(u"START TRANSACTION; DELETE FROM t WHERE ID = 2", "Table is locked - Native error: 20223");
  }
  for (const auto& [sql, error] : writes) {
    SCOPED_TRACE(Utf8(sql));
    EXPECT_EQ(Exec(sql, u"Beta"), error);
    EXPECT_EQ(Contents(), inside);
  }
  if (Memory()) {
    EXPECT_EQ(Exec(u"ROLLBACK", u"Beta"), "ok");
  }
  EXPECT_EQ(Exec(u"ROLLBACK"), "ok");
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(Exec(u"DROP TABLE t"), "ok");
}

// Two sessions that each hold a table the other writes to end with the lock error after
// the wait, not on the database lock for ever; and a holder whose session is freed while a
// writer waits lets the writer through with the holder's rows taken back.
TEST_P(CrvSQLDMLHeldTable, CrossedHoldsEndWithTheLockErrorAndAFreedHolderLetsTheWriterThrough) {
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER, NOTE MEMO, INDEX byk (K))"), "ok");
  ASSERT_EQ(Exec(u"CREATE TABLE u (ID INTEGER)"), "ok");
  ASSERT_EQ(Exec(u"INSERT INTO t VALUES (1, 10, 'a')"), "ok");
  {
    THoldWaitLimit shortWait(300);
    ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO t VALUES (2, 20, 'b')"), "ok");
    ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO u VALUES (7)", u"Beta"), "ok");
    std::string betaResult;
    std::thread beta([&] { betaResult = Exec(u"INSERT INTO t VALUES (3, 30, 'c')", u"Beta"); });
    const std::string ownResult = Exec(u"INSERT INTO u VALUES (8)");
    beta.join();
    EXPECT_EQ(ownResult, "Corvasta Engine Error # -13 Table is locked");
    EXPECT_EQ(betaResult, "Corvasta Engine Error # -13 Table is locked");
    EXPECT_EQ(Exec(u"ROLLBACK", u"Beta"), "ok");
    EXPECT_EQ(Exec(u"ROLLBACK"), "ok");
  }
  EXPECT_EQ(Text(u"SELECT ID FROM t ORDER BY ID"), "ID\n1");
  EXPECT_EQ(Text(u"SELECT ID FROM u"), "ID");

  ASSERT_EQ(Exec(u"START TRANSACTION; INSERT INTO t VALUES (4, 40, 'd')", u"Beta"), "ok");
  TCrvTable watch(nullptr);
  watch.SetDatabaseName(GetParam());
  watch.SetTableName(u"t");
  watch.Open();
  auto* held = dynamic_cast<TCrvInPlaceTableData*>(dynamic_cast<TCrvLocalCursor*>(watch.EngineCursor())->TableData());
  ASSERT_NE(held, nullptr);
  std::atomic<bool> done{false};
  std::string result;
  std::thread writer([&] {
    result = Exec(u"INSERT INTO t VALUES (5, 50, 'e')");
    done = true;
  });
  while (held->HoldWaiters() == 0 && !done) std::this_thread::yield();
  EXPECT_FALSE(done) << "the writer did not wait: " << result;
  beta_.reset();
  writer.join();
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(Text(u"SELECT ID, K FROM t ORDER BY ID"), "ID|K\n1|10\n5|50");
  EXPECT_EQ(Text(u"SELECT ID FROM t WHERE K >= 40"), "ID\n5");
  watch.Close();
  EXPECT_EQ(Exec(u"DROP TABLE t"), "ok");
  EXPECT_EQ(Exec(u"DROP TABLE u"), "ok");
}

// A transaction's undo log grows by doubling: a transaction that inserts, changes and
// deletes four times the rows takes about four times as long. Room made for exactly one
// more step at every row copied the whole log each time, sixteen times as long. The best of
// several rounds of each size counts, the two sizes taking turns, each measured in the
// processor time of the thread that runs it, which other processes' bursts do not add to.
// That clock may step in ticks (10 ms under Windows), so each size runs as many times as
// make the smaller take ten ticks at least.
TEST_P(CrvSQLDMLHeldTable, ATransactionOfFourTimesTheRowsTakesAboutFourTimesAsLong) {
  constexpr int kRows = 1500;
  ASSERT_EQ(Exec(u"CREATE TABLE src (ID INTEGER, K INTEGER)"), "ok");
  ASSERT_EQ(Exec(u"CREATE TABLE t (ID INTEGER, K INTEGER)"), "ok");
  for (int first = 1; first <= 4 * kRows; first += 500) {
    UnicodeString values;
    for (int id = first; id < first + 500; ++id)
      values += (id > first ? u", (" : u"(") + fw::IntToStr(id) + u", " + fw::IntToStr(id % 97) + u")";
    ASSERT_EQ(Exec(u"INSERT INTO src VALUES " + values), "ok");
  }
  // The TEMP store's rows take no edits: its transaction inserts them only. The processor
  // time of `times` such transactions.
  auto transactions = [&](int rows, int times) {
    const double start = fw::os::testing::ThreadCpuSeconds();
    for (int i = 0; i < times; ++i) {
      EXPECT_EQ(Exec(u"START TRANSACTION"), "ok");
      EXPECT_EQ(Exec(u"INSERT INTO t SELECT ID, K FROM src WHERE ID <= " + fw::IntToStr(rows)), "ok");
      if (Memory()) {
        EXPECT_EQ(Exec(u"UPDATE t SET K = K + 1"), "ok");
        EXPECT_EQ(Exec(u"DELETE FROM t"), "ok");
      }
      EXPECT_EQ(Exec(u"ROLLBACK"), "ok");
    }
    return fw::os::testing::ThreadCpuSeconds() - start;
  };
  int times = 1;
  while (times < 64 && transactions(kRows, times) < 0.1) times *= 2;
  double small = 1e9, large = 1e9;
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(4), 3, 12); rounds.Next();) {
    small = std::min(small, transactions(kRows, times));
    large = std::min(large, transactions(4 * kRows, times));
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(Text(u"SELECT COUNT(*) FROM t"), "Expr{}\n0");
  EXPECT_LT(large / small, 8.0) << times << " times n rows " << small * 1000 << " ms, 4n rows " << large * 1000
                                << " ms";
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLDMLHeldTable, ::testing::Values(u"MEMORY", u"TEMP"),
                         [](const ::testing::TestParamInfo<const char16_t*>& info) {
                           return UnicodeString(info.param) == u"MEMORY" ? "Memory" : "Temp";
                         });

// The records of the temporary store only go in, and only the newest can come out again:
// another session's row added after the transaction's would keep the transaction's rows
// from its rollback. So another session adds no row to a table an open transaction
// changed ("Table is locked", nothing added) until the transaction ends, and the rollback
// takes out every row of the transaction.
TEST_F(CrvSQLDMLTemporary, AnotherSessionAddsNoRowToATableAnOpenTransactionChanged) {
  Exec(u"CREATE TABLE tt (ID INTEGER, K INTEGER, INDEX byk (K))");
  Exec(u"INSERT INTO tt VALUES (1, 10)");
  TCrvSession beta(nullptr);
  beta.SetSessionName(u"Beta");
  auto betaRun = [](const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetSessionName(u"Beta");
    q.SetDatabaseName(u"TEMP");
    q.SetSQLText(text);
    try {
      q.ExecSQL();
    } catch (const fw::Exception& e) {
      return Utf8(e.Message());
    }
    return std::string("ok");
  };
  for (const char16_t* end : {u"ROLLBACK", u"COMMIT"}) {
    SCOPED_TRACE(Utf8(end));
    const std::string before = Text(u"SELECT ID, K FROM tt ORDER BY ID");
    Exec(u"START TRANSACTION; INSERT INTO tt VALUES (2, 20), (3, 30)");
    const std::string inside = Text(u"SELECT ID, K FROM tt ORDER BY ID");
    {
      THoldWaitLimit refusedAtOnce(0);
      EXPECT_EQ(betaRun(u"INSERT INTO tt VALUES (4, 40)"), "Corvasta Engine Error # -13 Table is locked");
    }
    EXPECT_EQ(Text(u"SELECT ID, K FROM tt ORDER BY ID"), inside);
    Exec(end);
    EXPECT_EQ(Text(u"SELECT ID, K FROM tt ORDER BY ID"), std::u16string(end) == u"COMMIT" ? inside : before);
    EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K = 20"), std::u16string(end) == u"COMMIT" ? "ID\n2" : "ID");
    EXPECT_EQ(betaRun(u"INSERT INTO tt VALUES (9, 90)"), "ok");
    EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K = 90"), std::u16string(end) == u"COMMIT" ? "ID\n9\n9" : "ID\n9");
  }
  Exec(u"DROP TABLE tt");
}

// A rollback that cannot take every change back says so (20253), and the transaction is
// over all the same: it keeps no log, so a row added after the failed rollback is no
// change of a transaction. It is not taken back by the next ROLLBACK (there is none to end)
// and does not keep another session's rows out. Here the row the rollback cannot take out
// lies under a newer one of the session's own temporary table component, which belongs to
// no transaction.
TEST_F(CrvSQLDMLTemporary, AFailedRollbackEndsTheTransaction) {
  Exec(u"CREATE TABLE tt (ID INTEGER, K INTEGER, INDEX byk (K))");
  Exec(u"INSERT INTO tt VALUES (1, 10)");
  TCrvSession beta(nullptr);
  beta.SetSessionName(u"Beta");
  // The statement's native error, 0 when it went through.
  auto run = [](const UnicodeString& text, const UnicodeString& session) -> Int32 {
    TCrvQuery q(nullptr);
    q.SetSessionName(session);
    q.SetDatabaseName(u"TEMP");
    q.SetSQLText(text);
    try {
      q.ExecSQL();
    } catch (const ECrvException& e) {
      return e.NativeError;
    } catch (const ECrvEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  };
  Exec(u"START TRANSACTION; INSERT INTO tt VALUES (2, 20)");
  {
    TCrvTable own(nullptr);
    own.SetTemporaryTable(true);
    own.SetTableName(u"tt");
    own.Open();
    own.Append();
    own.FieldByName(u"ID")->SetAsInteger(3);
    own.FieldByName(u"K")->SetAsInteger(30);
    own.Post();
  }
  EXPECT_EQ(run(u"ROLLBACK", {}), 20253);
  const std::string kept = "ID|K\n1|10\n2|20\n3|30";
  EXPECT_EQ(Text(u"SELECT ID, K FROM tt ORDER BY ID"), kept);
  EXPECT_EQ(run(u"INSERT INTO tt VALUES (4, 40)", {}), 0);
  EXPECT_EQ(run(u"INSERT INTO tt VALUES (5, 50)", u"Beta"), 0);
  EXPECT_EQ(run(u"ROLLBACK", {}), 20229);
  EXPECT_EQ(Text(u"SELECT ID, K FROM tt ORDER BY ID"), kept + "\n4|40\n5|50");
  EXPECT_EQ(Text(u"SELECT ID FROM tt WHERE K >= 40 ORDER BY ID"), "ID\n4\n5");
  Exec(u"DROP TABLE tt");
}

// ---- Another session's index change on a shared file ----

class CrvSQLDMLSharedFile : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    RegisterSelectStatement();
    TCrvSQLUpdate::RetryPauseMs = 0;
  }
  void TearDown() override {
    TCrvSQLUpdate::RetryPauseMs = 100;
    TCrvComponentLayer::TearDown();
  }
  static std::string Exec(TCrvDatabase& db, const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetSessionName(db.GetSessionName());
    q.SetDatabaseName(db.GetDatabaseName());
    q.SetSQLText(text);
    try {
      q.ExecSQL();
    } catch (const ECrvException& e) {
      return std::to_string(e.NativeError);
    } catch (const fw::Exception& e) {
      return Utf8(e.Message());
    }
    return "ok";
  }
  static std::string Text(TCrvDatabase& db, const UnicodeString& text) {
    TCrvQuery q(nullptr);
    q.SetSessionName(db.GetSessionName());
    q.SetDatabaseName(db.GetDatabaseName());
    q.SetSQLText(text);
    return QueryRunText(q);
  }
  // Another database file of the test's folder, other.crv, with the table ot holding one
  // row (A = 1); its name.
  UnicodeString MakeOtherFile() {
    const UnicodeString otherFile = Dir / u"other.crv";
    TCrvDatabase other(nullptr);
    other.SetDatabaseName(u"other_db");
    other.SetDatabaseFileName(otherFile);
    other.CreateDatabase();
    other.Open();
    EXPECT_EQ(Exec(other, u"CREATE TABLE ot (A INTEGER)"), "ok");
    EXPECT_EQ(Exec(other, u"INSERT INTO ot VALUES (1)"), "ok");
    other.Close();
    return otherFile;
  }
};

// A file's transaction covers the file's tables only: a table of another store (MEMORY,
// TEMP or another file) changed by one of its statements would keep the change at the
// rollback, which reports success. Every statement that would change such a table (its
// rows, indexes or definition, or make, drop or rename it) is refused (20251) and nothing
// changes; outside the transaction the same statements go through.
TEST_F(CrvSQLDMLSharedFile, AStatementInsideAFilesTransactionChangesNoTableOfAnotherStore) {
  const UnicodeString otherFile = MakeOtherFile();
  if (HasFailure()) return;
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  auto store = [](const char16_t* name) {
    return [name](const UnicodeString& text) {
      TCrvQuery q(nullptr);
      q.SetDatabaseName(name);
      q.SetSQLText(text);
      return QueryRunText(q);
    };
  };
  auto memory = store(u"MEMORY");
  auto temp = store(u"TEMP");
  ASSERT_EQ(Exec(*db, u"CREATE TABLE s (A INTEGER)"), "ok");
  memory(u"CREATE TABLE mt (A INTEGER)");
  memory(u"INSERT INTO mt VALUES (1)");
  temp(u"CREATE TABLE tt (A INTEGER)");
  temp(u"INSERT INTO tt VALUES (1)");
  // What the statements below could change, each table's columns and rows and whether the
  // tables they could make exist.
  auto state = [&] {
    std::string out;
    for (const char16_t* table : {u"mt", u"m2", u"m3"}) out += memory(u"SELECT * FROM " + UnicodeString(table)) + "\n";
    for (const char16_t* table : {u"tt", u"t2"}) out += temp(u"SELECT * FROM " + UnicodeString(table)) + "\n";
    for (const char16_t* table : {u"ot", u"o2"})
      out += Text(*db, u"SELECT * FROM \"" + otherFile + u"\"." + UnicodeString(table)) + "\n";
    return out;
  };
  const std::string before = state();
  const UnicodeString other = u"\"" + otherFile + u"\".";
  const std::vector<UnicodeString> changes = {
      u"INSERT INTO MEMORY mt VALUES (2)",
      u"INSERT INTO MEMORY mt SELECT A FROM s",
      u"UPDATE MEMORY mt SET A = 3",
      u"DELETE FROM MEMORY mt",
      u"TRUNCATE TABLE MEMORY mt",
      u"CREATE INDEX bya ON MEMORY mt (A)",
      u"CREATE TABLE MEMORY m2 (A INTEGER)",
      u"DROP TABLE MEMORY mt",
      u"ALTER TABLE MEMORY mt ADD (B INTEGER)",
      u"ALTER TABLE MEMORY mt MODIFY (A VARCHAR(5))",
      u"ALTER TABLE MEMORY mt RENAME A TO B",
      u"ALTER TABLE MEMORY mt RENAME TO m3",
      u"RENAME TABLE MEMORY mt TO m3",
      u"SELECT A INTO MEMORY m2 FROM s",
      u"SELECT * INTO MEMORY m2 FROM (SELECT A FROM s UNION SELECT A FROM s) u",
      u"SELECT A INTO TEMP.t2 FROM s",
      u"INSERT INTO " + other + u"ot VALUES (2)",
      u"UPDATE " + other + u"ot SET A = 3",
      u"CREATE TABLE " + other + u"o2 (A INTEGER)",
      u"DROP TABLE " + other + u"ot",
      u"ALTER TABLE " + other + u"ot ADD (B INTEGER)",
  };
  db->StartTransaction();
  ASSERT_EQ(Exec(*db, u"INSERT INTO s VALUES (1)"), "ok");
  for (const UnicodeString& sql : changes) {
    SCOPED_TRACE(Utf8(sql));
    EXPECT_EQ(Exec(*db, sql), "20251");
    EXPECT_EQ(state(), before);
  }
  // A statement that changes nothing of another store has nothing to refuse.
  EXPECT_EQ(Exec(*db, u"CREATE TABLE IF NOT EXISTS MEMORY mt (A INTEGER)"), "ok");
  EXPECT_EQ(Exec(*db, u"DROP TABLE IF EXISTS MEMORY m2"), "ok");
  EXPECT_EQ(Text(*db, u"SELECT A FROM MEMORY mt"), "A\n1");
  db->Rollback();
  EXPECT_EQ(Text(*db, u"SELECT COUNT(*) FROM s"), "Expr{}\n0");
  EXPECT_EQ(state(), before);
  // Outside the transaction each goes through.
  EXPECT_EQ(Exec(*db, u"INSERT INTO MEMORY mt VALUES (2)"), "ok");
  EXPECT_EQ(memory(u"SELECT A FROM mt ORDER BY A"), "A\n1\n2");
  EXPECT_EQ(Exec(*db, u"SELECT A INTO MEMORY m2 FROM MEMORY mt"), "ok");
  EXPECT_EQ(Exec(*db, u"ALTER TABLE MEMORY m2 RENAME TO m3"), "ok");
  EXPECT_EQ(memory(u"SELECT A FROM m3 ORDER BY A"), "A\n1\n2");
  EXPECT_EQ(Exec(*db, u"DROP TABLE MEMORY m3"), "ok");
  EXPECT_EQ(Exec(*db, u"CREATE TABLE " + other + u"o2 (A INTEGER)"), "ok");
  EXPECT_EQ(Exec(*db, u"DROP TABLE " + other + u"o2"), "ok");
  memory(u"DROP TABLE mt");
  temp(u"DROP TABLE tt");
  db->Close();
}

// A live result of a query of the file's database writes to the table under it: one over
// a MEMORY table or another file's table, edited, appended to or deleted from inside the
// file's transaction, would keep the change at the rollback as a statement's would. Each is
// refused (20251) and nothing changes; one over the file's own table is the transaction's.
TEST_F(CrvSQLDMLSharedFile, ALiveResultInsideAFilesTransactionChangesNoTableOfAnotherStore) {
  const UnicodeString otherFile = MakeOtherFile();
  if (HasFailure()) return;
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  ASSERT_EQ(Exec(*db, u"CREATE TABLE s (A INTEGER)"), "ok");
  ASSERT_EQ(Exec(*db, u"INSERT INTO s VALUES (1)"), "ok");
  ASSERT_EQ(Exec(*db, u"CREATE TABLE MEMORY mt (A INTEGER)"), "ok");
  ASSERT_EQ(Exec(*db, u"INSERT INTO MEMORY mt VALUES (1)"), "ok");
  const std::vector<UnicodeString> sources = {u"MEMORY mt", u"\"" + otherFile + u"\".ot", u"s"};
  auto rows = [&] {
    std::string out;
    for (const UnicodeString& source : sources) out += Text(*db, u"SELECT A FROM " + source + u" ORDER BY A") + "\n";
    return out;
  };
  const std::string before = rows();
  // The error of one write through a live result of source (its code, or "ok").
  enum class Write { Edit, Append, Delete };
  auto write = [&](const UnicodeString& source, Write how) {
    TCrvQuery q(nullptr);
    q.SetSessionName(db->GetSessionName());
    q.SetDatabaseName(db->GetDatabaseName());
    q.SetRequestLive(true);
    q.SetSQLText(u"SELECT * FROM " + source);
    q.Open();
    std::string result = "ok";
    try {
      if (how == Write::Delete) {
        q.Delete();
      } else {
        if (how == Write::Edit)
          q.Edit();
        else
          q.Append();
        q.Fields()->Fields(0)->SetAsInteger(7);
        q.Post();
      }
    } catch (const ECrvException& e) {
      result = std::to_string(e.NativeError);
      q.Cancel();
    }
    q.Close();
    return result;
  };
  db->StartTransaction();
  for (std::size_t i = 0; i < sources.size(); ++i)
    for (Write how : {Write::Edit, Write::Append, Write::Delete}) {
      SCOPED_TRACE(Utf8(sources[i]) + " " + std::to_string(static_cast<int>(how)));
      EXPECT_EQ(write(sources[i], how), i + 1 < sources.size() ? "20251" : "ok");
      if (i + 1 < sources.size()) {
        EXPECT_EQ(rows(), before);
      }
    }
  db->Rollback();
  EXPECT_EQ(rows(), before);
  // Outside the transaction the writes go through.
  EXPECT_EQ(write(sources[0], Write::Append), "ok");
  EXPECT_EQ(Text(*db, u"SELECT A FROM MEMORY mt ORDER BY A"), "A\n1\n7");
  ASSERT_EQ(Exec(*db, u"DROP TABLE MEMORY mt"), "ok");
  db->Close();
}

// A table's index is part of what a transaction that changed the table writes at its
// commit: another session dropping it meanwhile would free pages the transaction then
// writes again. The drop is refused as adding an index is (20228) and changes nothing;
// the commit leaves a sound file whose every index finds every row.
TEST_F(CrvSQLDMLSharedFile, AnotherSessionCannotDropAnIndexOfATableATransactionChanged) {
  auto [a, b] = OpenSharedFile();
  ASSERT_EQ(Exec(*a, u"CREATE TABLE t (ID INTEGER, K INTEGER, V VARCHAR(20))"), "ok");
  ASSERT_EQ(Exec(*a, u"CREATE INDEX byk ON t (K)"), "ok");
  ASSERT_EQ(Exec(*a, u"CREATE INDEX byv ON t (V)"), "ok");
  std::u16string values;
  for (int i = 1; i <= 400; ++i)
    values += (i > 1 ? u", (" : u"(") + fw::IntToStr(i) + u", " + fw::IntToStr(i % 37) + u", 'v" + fw::IntToStr(i) +
              u"')";
  ASSERT_EQ(Exec(*a, u"INSERT INTO t VALUES " + values), "ok");
  ASSERT_EQ(Exec(*a, u"START TRANSACTION"), "ok");
  std::u16string more;
  for (int i = 401; i <= 1200; ++i)
    more += (i > 401 ? u", (" : u"(") + fw::IntToStr(i) + u", " + fw::IntToStr(i % 37) + u", 'w" + fw::IntToStr(i) +
            u"')";
  ASSERT_EQ(Exec(*a, u"INSERT INTO t VALUES " + more), "ok");
  const std::string refused = Exec(*b, u"DROP INDEX t.byv");
  EXPECT_NE(refused.find("20228"), std::string::npos) << refused;
  ASSERT_EQ(Exec(*a, u"COMMIT"), "ok");
  const std::string count = "Expr{}\n1200";
  EXPECT_EQ(Text(*b, u"SELECT COUNT(*) FROM t WHERE V >= 'v'"), count);
  EXPECT_EQ(Text(*b, u"SELECT COUNT(*) FROM t WHERE K >= 0"), count);
  EXPECT_EQ(Text(*b, u"SELECT COUNT(*) FROM t WHERE V = 'w777'"), "Expr{}\n1");
  // Once the transaction is over the drop goes through.
  EXPECT_EQ(Exec(*b, u"DROP INDEX t.byv"), "ok");
  a->Close();
  b->Close();
  auto db = NewDatabase();
  EXPECT_EQ(Utf8(db->RepairDatabase()), "");
  db->Open();
  EXPECT_EQ(Text(*db, u"SELECT COUNT(*) FROM t WHERE K >= 0"), count);
  EXPECT_EQ(Text(*db, u"SELECT COUNT(*) FROM t WHERE V = 'w777'"), "Expr{}\n1");
  db->Close();
}

// ---- Parse errors ----

TEST(CrvSQLDMLParse, StatementsReportTheTokenAndItsPosition) {
  RegisterDMLCommands();
  const struct {
    const char16_t* text;
    Int32 code;
    const char* message;
  } cases[] = {
      {u"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
      {u"INSERT people", 30206, "Token 'INTO' expected, but 'people' found at line 1, column 8"},
      {u"INSERT INTO ,", 30207, "Table name expected, but ',' found at line 1, column 13"},
      {u"INSERT INTO MEMORY , x", 30208, "Table name expected, but ',' found at line 1, column 20"},
      {u"INSERT INTO t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {u"INSERT INTO 'f.crv'. , x", 30493, "Table name expected, but ',' found at line 1, column 22"},
      {u"INSERT INTO t PASSWORD pw", 30210,
       "Quoted password expected (for PASSWORD \"passwordData\"), but 'pw' found at line 1, column 24"},
      {u"INSERT INTO t PASSWORD 'pw'", 30211, "Unexpected end of SQL command found at line 1, column 24"},
      {u"INSERT INTO t (a, 5) VALUES (1, 2)", 2156, "Field name expected, but '5' found at line 1, column 19"},
      {u"INSERT INTO t (a b) VALUES (1)", 30212, "')' or ',' symbol expected, but 'b' found at line 1, column 18"},
      {u"INSERT INTO t (a)", 30213, "Unexpected end of SQL command found at line 1, column 17"},
      {u"INSERT INTO t (a) junk", 30213, "Unexpected end of SQL command found at line 1, column 19"},
      {u"INSERT INTO t VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {u"INSERT INTO t VALUES (1), 2", 30214, "'(' symbol expected, but '2' found at line 1, column 27"},
      {u"INSERT INTO t VALUES (1, )", 30357, "Error parsing parameter ')' at line 1, column 26"},
      {u"INSERT INTO t VALUES ()", 30357, "Error parsing parameter ')' at line 1, column 23"},
      {u"INSERT INTO t VALUES (1 2)", 30215, "')' or ',' symbol expected, but '2' found at line 1, column 25"},
      {u"INSERT INTO t VALUES (1) (2)", 30234, "End of SQL command expected, but '(' found at line 1, column 26"},
      {u"INSERT INTO t (a, b) VALUES\n (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 2, column 2"},
      {u"INSERT INTO t (SELECT a FROM u) x", 30234, "End of SQL command expected, but 'x' found at line 1, column 33"},
      {u"INSERT INTO t (a) SELECT a FROM u ORDER BY a junk", 30234,
       "End of SQL command expected, but 'junk' found at line 1, column 46"},
      {u"UPDATE", 30161, "Unexpected end of SQL command found at line 1, column 1"},
      {u"UPDATE ,", 30217, "Table name expected, but ',' found at line 1, column 8"},
      {u"UPDATE t a = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
      {u"UPDATE t SET", 30223, "Unexpected end of SQL command found at line 1, column 10"},
      {u"UPDATE t SET x.a = 1", 30221, "Token '=' expected, but '.' found at line 1, column 15"},
      {u"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b' found at line 1, column 20"},
      {u"UPDATE t SET a = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
      {u"UPDATE t SET a = )", 30060, "Unexpected symbol ')' found at line 1, column 18"},
      {u"UPDATE t SET a = WHERE", 30218, "Error parsing parameter 'WHERE' at line 1, column 18"},
      {u"UPDATE t SET (a, b = 1) = 2", 30494, "Token ')' expected, but '=' found at line 1, column 20"},
      {u"UPDATE t SET (a, b) (SELECT 1, 2)", 30495, "Token '=' expected, but '(' found at line 1, column 21"},
      {u"UPDATE t SET (a) = 5", 30218, "Error parsing parameter '5' at line 1, column 20"},
      {u"UPDATE t SET a = 1 WHERE a = 1 junk", 30219,
       "End of SQL command expected, but 'junk' found at line 1, column 32"},
      {u"DELETE", 30224, "Unexpected end of SQL command found at line 1, column 1"},
      {u"DELETE t", 30225, "Token 'FROM' expected, but 't' found at line 1, column 8"},
      {u"DELETE FROM", 30161, "Unexpected end of SQL command found at line 1, column 8"},
      {u"DELETE FROM t WHERE", 30118, nullptr},
      {u"DELETE FROM t ORDER BY a", 30219, "End of SQL command expected, but 'ORDER' found at line 1, column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    TCrvSQLProcessor processor(nullptr);
    processor.SetSQLText(c.text);
    const TError e = ErrorOf([&] { processor.ExecuteStatements(); });
    EXPECT_EQ(e.Code, c.code) << e;
    if (c.message) {
      char code[16];
      std::snprintf(code, sizeof code, "%5d", static_cast<int>(c.code));
      EXPECT_EQ(e.Message, std::string(c.message) + " - Native error: " + code) << e;
    }
  }
}

TEST(CrvSQLDMLParse, PartsOfTheStatementsAreReadAsWritten) {
  TCrvSQLParams params;
  params.AddParam()->Name = u"tab";
  params.GetItem(0)->SetAsWideString(u"from param");
  auto parse = [&](const char16_t* text) {
    auto lexer = std::make_unique<TCrvLexer>(text, false, &params);
    EXPECT_TRUE(lexer->NextCommand());
    const TCrvSQLStatementKind kind = ClassifySQLStatement(*lexer);
    std::unique_ptr<TCrvSQLCommand> command;
    if (kind == sskInsert) command = TCrvSQLCommand::MakeCommand<TCrvSQLInsert>(*lexer, nullptr);
    if (kind == sskUpdate) command = TCrvSQLCommand::MakeCommand<TCrvSQLUpdate>(*lexer, nullptr);
    if (kind == sskDelete) command = TCrvSQLCommand::MakeCommand<TCrvSQLDelete>(*lexer, nullptr);
    return std::make_pair(std::move(lexer), std::move(command));
  };
  {
    auto [lexer, command] = parse(u"INSERT INTO MEMORY 'x.crv'.[t 1] PASSWORD 'p' (a, [b c], \"d\") VALUES (1, 2, 3), (4)");
    auto& insert = static_cast<TCrvSQLInsert&>(*command);
    EXPECT_TRUE(insert.InMemory);
    EXPECT_EQ(Utf8(insert.DatabaseFileName), "x.crv");
    EXPECT_EQ(Utf8(insert.TableName), "t 1");
    EXPECT_EQ(Utf8(insert.Password), "p");
    EXPECT_EQ(insert.Columns, (std::vector<UnicodeString>{u"a", u"b c", u"d"}));
    ASSERT_EQ(insert.Rows.size(), 2u);
    EXPECT_EQ(insert.Rows[0].Values.size(), 3u);
    EXPECT_EQ(insert.Rows[1].Values.size(), 1u);
  }
  {
    auto [lexer, command] = parse(u"INSERT INTO :tab VALUES (1)");
    EXPECT_EQ(Utf8(static_cast<TCrvSQLInsert&>(*command).TableName), "from param");
  }
  {
    auto [lexer, command] = parse(u"UPDATE t x PASSWORD 'p' SET T.a = 1, b = a + 2 WHERE a > 0");
    auto& update = static_cast<TCrvSQLUpdate&>(*command);
    EXPECT_EQ(Utf8(update.Table.TableName), "t");
    EXPECT_EQ(Utf8(update.Table.Alias), "x");
    EXPECT_EQ(Utf8(update.Table.Password), "p");
    EXPECT_EQ(update.Columns, (std::vector<UnicodeString>{u"a", u"b"}));
    EXPECT_EQ(update.Values.size(), 2u);
    EXPECT_TRUE(update.Condition && update.Condition->Root);
  }
  {
    auto [lexer, command] = parse(u"DELETE FROM MEMORY t AS y WHERE a = 1");
    auto& del = static_cast<TCrvSQLDelete&>(*command);
    EXPECT_TRUE(del.Table.InMemory);
    EXPECT_EQ(Utf8(del.Table.Alias), "y");
    EXPECT_TRUE(del.Condition && del.Condition->Root);
  }
}

// Every text of the shared fuzz corpus and its mutations, read by the three statements'
// parsers at every statement of the text: engine errors only.
TEST(CrvSQLDMLParse, CorpusTextsAndTheirMutationsAreParsedOrRefused) {
  const std::vector<std::string> corpus = LoadFuzzCorpus();
  ASSERT_GE(corpus.size(), 3u) << "corpus not found at " << CRV_EXPR_CORPUS;
  TCrvSQLParams params;
  params.AddParam()->Name = u"p";
  params.GetItem(0)->SetAsInteger(1);
  auto parseAll = [&](const std::string& input) {
    UnicodeString text;
    for (char c : input) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    std::unique_ptr<TCrvLexer> lexer;
    try {
      lexer = std::make_unique<TCrvLexer>(text, false, &params);
    } catch (const fw::Exception&) {
      return;
    }
    while (lexer->NextCommand()) {
      for (int kind = 0; kind < 3; ++kind) {
        lexer->SetTokenIndex(0);
        try {
          if (kind == 0) TCrvSQLCommand::MakeCommand<TCrvSQLInsert>(*lexer, nullptr);
          if (kind == 1) TCrvSQLCommand::MakeCommand<TCrvSQLUpdate>(*lexer, nullptr);
          if (kind == 2) TCrvSQLCommand::MakeCommand<TCrvSQLDelete>(*lexer, nullptr);
        } catch (const fw::Exception&) {
        }
      }
    }
  };
  for (const std::string& input : corpus) parseAll(input);
  const std::string pieces = "()[]',.;:=<>+-*/|%_!\" \n0123456789INSERTUPDATEDELETEVALUESSETWHEREINTOFROM";
  std::mt19937 rng(20261214);
  for (int round = 0; round < 1500; ++round) {
    std::string text = corpus[rng() % corpus.size()];
    for (int edits = 1 + static_cast<int>(rng() % 5); edits > 0; --edits) {
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + rng() % 4);
          break;
        case 1: text.insert(at, 1, pieces[rng() % pieces.size()]); break;
        case 2:
          if (at < text.size()) text[at] = static_cast<char>(rng());
          break;
        default: {
          const std::string& other = corpus[rng() % corpus.size()];
          text.insert(at, other.substr(rng() % other.size(), 1 + rng() % 12));
          break;
        }
      }
    }
    SCOPED_TRACE(text);
    parseAll(text);
  }
}

// Damaged statements give errors, never a crash or a read outside the text, also when
// they run against a real table.
class CrvSQLDMLFuzz : public TCrvComponentLayer {};

TEST_F(CrvSQLDMLFuzz, DamagedStatementsGiveErrorsOnly) {
  RegisterDMLCommands();
  TCrvSQLUpdate::RetryPauseMs = 0;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"MEMORY");
    t.SetTableName(u"t");
    t.AdvFieldDefs().Add(u"a", adtInteger);
    t.AdvFieldDefs().Add(u"b", adtWideString, 10);
    t.AdvFieldDefs().Add(u"m", adtMemo);
    t.CreateTable();
  }
  const std::u16string seeds[] = {
      u"INSERT INTO t (a, b, m) VALUES (1, 'x', 'memo'), (:p, ?, NULL)",
      u"INSERT INTO MEMORY t VALUES (2, 'y' || 'z', 'q')",
      u"UPDATE t SET t.a = a + 1, b = 'w' WHERE a > 0 AND b LIKE 'x%'",
      u"UPDATE MEMORY t SET (a, b) = (SELECT 1, 2) WHERE a IS NULL",
      u"DELETE FROM MEMORY t x WHERE a BETWEEN 1 AND 3 OR b IN ('x', 'y')",
      u"INSERT INTO t (a) (SELECT a FROM t); DELETE FROM t",
  };
  const char16_t alphabet[] = u" ;,.()[]'\":?-=*<>|\nAaSTZ019";
  std::mt19937 rng(20261213);
  for (int round = 0; round < 600; ++round) {
    std::u16string text = seeds[rng() % std::size(seeds)];
    MutateText(text, alphabet, rng);
    SCOPED_TRACE(Utf8(text));
    TCrvQuery q(nullptr);
    q.SetDatabaseName(u"MEMORY");
    q.SetSQLText(text);
    for (Int32 i = 0; i < q.Params()->Count(); ++i) q.Params()->Items(i)->SetAsInteger(i);
    try {
      q.ExecSQL();
    } catch (const fw::Exception&) {
    }
  }
  TCrvSQLUpdate::RetryPauseMs = 100;
}

}  // namespace
}  // namespace crv::testing::sql_dml
