// A table opened again after its last cursor closed (every run of a prepared query opens
// and frees its table's engine cursor) shows what the table holds now, whatever changed
// while it was closed: rows written, refused, rolled back or committed, by this session or
// by another one of the same file, the table emptied, dropped or made again. The rows of
// each run are compared with fixed expectations, never with a second query that would read
// through the same table state; what the table's header holds (the row count and the next
// auto-increment value) is checked through the rows an insert after the changes gives.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

constexpr const char16_t* kPointSelect = u"SELECT ID, K, V FROM reopen_t WHERE K = :k";
constexpr const char16_t* kSummary = u"SELECT COUNT(*) AS N, MAX(ID) AS HI FROM reopen_t";

// One change between runs and what the runs give afterwards.
struct TStep {
  const char* What;
  std::function<void()> Change;
  // The point select for each key, then the summary; each as QueryRunText gives it.
  std::vector<std::pair<Int32, const char*>> Rows;
  const char* Summary;
};

class CrvReopenedTableBase : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }

  // ID auto-increment, K the primary key; rows K = 1..3 with V "v<K>" (IDs 1..3).
  void MakeTable(const UnicodeString& databaseName, const UnicodeString& sessionName, const UnicodeString& name,
                 Int32 rows) {
    TCrvTable t(nullptr);
    t.SetSessionName(sessionName);
    t.SetDatabaseName(databaseName);
    t.SetTableName(name);
    t.AdvFieldDefs().Add(u"ID", adtAutoInc);
    t.AdvFieldDefs().Add(u"K", adtInteger);
    t.AdvFieldDefs().Add(u"V", adtString, 10);
    t.AdvIndexDefs().Add(name + u"_PK", u"K", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    for (Int32 k = 1; k <= rows; ++k) {
      t.Append();
      t.Fields()->Fields(1)->SetAsInteger(k);
      t.Fields()->Fields(2)->SetAsString(u"v" + fw::IntToStr(k));
      t.Post();
    }
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text, const UnicodeString& databaseName,
                                      const UnicodeString& sessionName) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetSessionName(sessionName);
    q->SetDatabaseName(databaseName);
    q->SetSQLText(text);
    return q;
  }

  // The text's error, or "" when it ran.
  std::string Exec(const UnicodeString& text, const UnicodeString& databaseName, const UnicodeString& sessionName) {
    auto q = NewQuery(text, databaseName, sessionName);
    try {
      q->ExecSQL();
    } catch (const ECrvException& e) {
      return "error " + std::to_string(e.NativeError);
    } catch (const fw::Exception& e) {
      return "error: " + fw::ToUtf8(e.Message());
    }
    return "";
  }

  // Runs the prepared point select and a summary made afresh after each step.
  void RunSteps(TCrvQuery& prepared, const UnicodeString& databaseName, const UnicodeString& sessionName,
                const std::vector<TStep>& steps) {
    prepared.Prepare();
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.What);
      step.Change();
      // Twice: the second run opens over what the first left behind.
      for (Int32 round = 0; round < 2; ++round)
        for (const auto& [key, expected] : step.Rows) {
          prepared.Params()->Items(0)->SetAsInteger(key);
          EXPECT_EQ(QueryRunText(prepared), expected) << "key " << key << " round " << round;
        }
      auto summary = NewQuery(kSummary, databaseName, sessionName);
      EXPECT_EQ(QueryRunText(*summary), step.Summary);
    }
  }
};

// ---- One session, on a file and on MEMORY ---------------------------------------------------

class CrvReopenedTable : public CrvReopenedTableBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CrvReopenedTableBase::SetUp();
    name_ = OpenStore(GetParam(), database_);
    MakeTable(name_, UnicodeString(), u"reopen_t", 3);
    MakeTable(name_, UnicodeString(), u"other_t", 1);
  }
  void TearDown() override {
    if (GetParam())
      for (const char16_t* name : {u"reopen_t", u"other_t"}) {
        TCrvTable t(nullptr);
        t.SetDatabaseName(name_);
        t.SetTableName(name);
        if (t.GetExists()) t.DeleteTable();
      }
    if (database_) database_->Close();
    database_.reset();
    CrvReopenedTableBase::TearDown();
  }

  std::string Exec(const UnicodeString& text) { return CrvReopenedTableBase::Exec(text, name_, UnicodeString()); }

  std::unique_ptr<TCrvDatabase> database_;
  UnicodeString name_;
};

// Transactions and refused inserts on a file: what is rolled back or refused leaves
// neither rows nor counters behind.
TEST_P(CrvReopenedTable, EveryOpenShowsWhatTheTableHoldsNow) {
  if (GetParam()) GTEST_SKIP() << "MEMORY tables are not transactional";
  auto q = NewQuery(kPointSelect, name_, UnicodeString());
  std::string error;
  const std::vector<TStep> steps = {
      {"nothing yet", [] {}, {{2, "ID|K|V\n2|2|v2"}, {5, "ID|K|V"}}, "N|HI\n3|3"},
      {"a row inserted", [&] { EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (5, 'v5')"), ""); },
       {{5, "ID|K|V\n4|5|v5"}, {2, "ID|K|V\n2|2|v2"}},
       "N|HI\n4|4"},
      // The refused insert took no row; the counters in the table's header are the file's.
      {"an insert refused, then one taken",
       [&] {
         error = Exec(u"INSERT INTO reopen_t (K, V) VALUES (5, 'again')");
         EXPECT_NE(error, "");
         EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (6, 'v6')"), "");
       },
       {{5, "ID|K|V\n4|5|v5"}, {6, "ID|K|V\n5|6|v6"}},
       "N|HI\n5|5"},
      {"a transaction's insert seen inside it",
       [&] {
         EXPECT_EQ(Exec(u"START TRANSACTION"), "");
         EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (7, 'v7')"), "");
       },
       {{7, "ID|K|V\n6|7|v7"}},
       "N|HI\n6|6"},
      {"and gone after its rollback", [&] { EXPECT_EQ(Exec(u"ROLLBACK"), ""); }, {{7, "ID|K|V"}, {6, "ID|K|V\n5|6|v6"}}, "N|HI\n5|5"},
      {"an update and a delete rolled back",
       [&] {
         EXPECT_EQ(Exec(u"START TRANSACTION"), "");
         EXPECT_EQ(Exec(u"UPDATE reopen_t SET V = 'changed' WHERE K = 1"), "");
         EXPECT_EQ(Exec(u"DELETE FROM reopen_t WHERE K = 2"), "");
         EXPECT_EQ(Exec(u"ROLLBACK"), "");
       },
       {{1, "ID|K|V\n1|1|v1"}, {2, "ID|K|V\n2|2|v2"}},
       "N|HI\n5|5"},
      // The other table's rows go back with this one's.
      {"two tables' inserts rolled back",
       [&] {
         EXPECT_EQ(Exec(u"START TRANSACTION"), "");
         EXPECT_EQ(Exec(u"INSERT INTO other_t (K, V) VALUES (2, 'o2')"), "");
         EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (8, 'v8')"), "");
         EXPECT_EQ(Exec(u"INSERT INTO other_t (K, V) VALUES (3, 'o3')"), "");
         EXPECT_EQ(Exec(u"ROLLBACK"), "");
       },
       {{8, "ID|K|V"}, {1, "ID|K|V\n1|1|v1"}},
       "N|HI\n5|5"},
      {"a transaction's insert committed",
       [&] {
         EXPECT_EQ(Exec(u"START TRANSACTION"), "");
         EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (9, 'v9')"), "");
         EXPECT_EQ(Exec(u"COMMIT"), "");
       },
       {{9, "ID|K|V\n6|9|v9"}},
       "N|HI\n6|6"},
      {"the table emptied",
       [&] {
         TCrvTable t(nullptr);
         t.SetDatabaseName(name_);
         t.SetTableName(u"reopen_t");
         t.EmptyTable();
       },
       {{9, "ID|K|V"}, {1, "ID|K|V"}},
       "N|HI\n0|null"},
      {"a row after emptying", [&] { EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (1, 'w1')"), ""); },
       {{1, "ID|K|V\n1|1|w1"}},
       "N|HI\n1|1"},
      {"the table dropped and made again with other rows",
       [&] {
         EXPECT_EQ(Exec(u"DROP TABLE reopen_t"), "");
         MakeTable(name_, UnicodeString(), u"reopen_t", 2);
         EXPECT_EQ(Exec(u"UPDATE reopen_t SET V = 'new' WHERE K = 2"), "");
       },
       {{1, "ID|K|V\n1|1|v1"}, {2, "ID|K|V\n2|2|new"}, {9, "ID|K|V"}},
       "N|HI\n2|2"},
  };
  RunSteps(*q, name_, UnicodeString(), steps);
}

// Writes outside transactions, on both stores.
TEST_P(CrvReopenedTable, WritesOutsideTransactions) {
  auto q = NewQuery(kPointSelect, name_, UnicodeString());
  const std::vector<TStep> steps = {
      {"nothing yet", [] {}, {{2, "ID|K|V\n2|2|v2"}}, "N|HI\n3|3"},
      {"a row inserted", [&] { EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (5, 'v5')"), ""); },
       {{5, "ID|K|V\n4|5|v5"}},
       "N|HI\n4|4"},
      {"a row updated", [&] { EXPECT_EQ(Exec(u"UPDATE reopen_t SET V = 'u' WHERE K = 2"), ""); },
       {{2, "ID|K|V\n2|2|u"}},
       "N|HI\n4|4"},
      {"a row deleted", [&] { EXPECT_EQ(Exec(u"DELETE FROM reopen_t WHERE K = 5"), ""); }, {{5, "ID|K|V"}},
       "N|HI\n3|3"},
      {"another table written", [&] { EXPECT_EQ(Exec(u"INSERT INTO other_t (K, V) VALUES (2, 'o2')"), ""); },
       {{2, "ID|K|V\n2|2|u"}},
       "N|HI\n3|3"},
      {"the table emptied", [&] { EXPECT_EQ(Exec(u"DELETE FROM reopen_t"), ""); }, {{2, "ID|K|V"}}, "N|HI\n0|null"},
      {"a row after emptying", [&] { EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (6, 'v6')"), ""); },
       {{6, "ID|K|V\n5|6|v6"}},
       "N|HI\n1|5"},
      {"the table dropped and made again",
       [&] {
         EXPECT_EQ(Exec(u"DROP TABLE reopen_t"), "");
         MakeTable(name_, UnicodeString(), u"reopen_t", 2);
       },
       {{2, "ID|K|V\n2|2|v2"}, {6, "ID|K|V"}},
       "N|HI\n2|2"},
  };
  RunSteps(*q, name_, UnicodeString(), steps);
}

// A table component opened after one whose rows were restricted (its cursor marked the
// rows it showed and numbered them) shows every row, numbered from the first.
TEST_P(CrvReopenedTable, AnOpenAfterARestrictedOneShowsEveryRow) {
  struct TRestriction {
    const char* What;
    std::function<void(TCrvTable&)> Apply;
    Int32 Shown;
  };
  const std::vector<TRestriction> restrictions = {
      {"filter", [](TCrvTable& t) { t.SetFilterText(u"K > 1"); t.SetFiltered(true); }, 2},
      {"range", [](TCrvTable& t) { t.SetIndexName(u"reopen_t_PK"); t.SetRange({fw::Variant(Int32(2))}, {fw::Variant(Int32(2))}); }, 1},
      {"filter over an index", [](TCrvTable& t) { t.SetIndexName(u"reopen_t_PK"); t.SetFilterText(u"K <> 2"); t.SetFiltered(true); }, 2},
  };
  auto open = [&](const UnicodeString& indexName) {
    auto t = std::make_unique<TCrvTable>(nullptr);
    t->SetDatabaseName(name_);
    t->SetTableName(u"reopen_t");
    if (!indexName.empty()) t->SetIndexName(indexName);
    return t;
  };
  // The keys in the component's order with each row's number.
  auto walk = [](TCrvTable& t) {
    std::string out;
    for (t.First(); !t.Eof(); t.Next())
      out += std::to_string(t.FieldByName(u"K")->AsInteger()) + "@" + std::to_string(t.RecNo()) + " ";
    return out;
  };
  for (const TRestriction& r : restrictions) {
    SCOPED_TRACE(r.What);
    {
      auto restricted = open(UnicodeString());
      restricted->Open();
      r.Apply(*restricted);
      restricted->Last();
      EXPECT_EQ(restricted->RecNo(), r.Shown);
      EXPECT_EQ(restricted->RecordCount(), r.Shown);
    }
    for (const UnicodeString& index : {UnicodeString(), UnicodeString(u"reopen_t_PK")}) {
      auto plain = open(index);
      plain->Open();
      // The engine cursor's bitmap as a new one starts: nothing marked, nothing trusted.
      const TCrvRecordBitmap* bitmap = plain->EngineCursor()->RecordBitmap.get();
      ASSERT_NE(bitmap, nullptr);
      EXPECT_FALSE(bitmap->Complete);
      EXPECT_FALSE(bitmap->ByKeyPath);
      EXPECT_EQ(bitmap->Stamp, -1);
      EXPECT_EQ(bitmap->Bits.BitCount(), 0);
      EXPECT_EQ(plain->RecordCount(), 3);
      EXPECT_EQ(walk(*plain), "1@1 2@2 3@3 ");
      plain->Last();
      EXPECT_EQ(plain->RecNo(), 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvReopenedTable, ::testing::Values(false, true), StoreParamName);

// ---- Two sessions of one file ---------------------------------------------------------------

class CrvReopenedTableSessions : public TCrvTwoSessions<CrvReopenedTableBase> {
 protected:
  void SetUp() override {
    TCrvTwoSessions::SetUp();
    MakeTable(a_->GetDatabaseName(), u"Alpha", u"reopen_t", 3);
  }

  std::string Beta(const UnicodeString& text) { return Exec(text, b_->GetDatabaseName(), u"Beta"); }

};

TEST_F(CrvReopenedTableSessions, EveryOpenShowsWhatTheOtherSessionCommitted) {
  auto q = NewQuery(kPointSelect, a_->GetDatabaseName(), u"Alpha");
  const std::vector<TStep> steps = {
      {"nothing yet", [] {}, {{2, "ID|K|V\n2|2|v2"}}, "N|HI\n3|3"},
      {"an insert", [&] { EXPECT_EQ(Beta(u"INSERT INTO reopen_t (K, V) VALUES (5, 'b5')"), ""); },
       {{5, "ID|K|V\n4|5|b5"}, {2, "ID|K|V\n2|2|v2"}},
       "N|HI\n4|4"},
      {"an update", [&] { EXPECT_EQ(Beta(u"UPDATE reopen_t SET V = 'b2' WHERE K = 2"), ""); },
       {{2, "ID|K|V\n2|2|b2"}},
       "N|HI\n4|4"},
      {"an insert uncommitted",
       [&] {
         b_->StartTransaction();
         EXPECT_EQ(Beta(u"INSERT INTO reopen_t (K, V) VALUES (6, 'b6')"), "");
       },
       {{6, "ID|K|V"}, {5, "ID|K|V\n4|5|b5"}},
       "N|HI\n4|4"},
      {"and committed", [&] { b_->Commit(false); }, {{6, "ID|K|V\n5|6|b6"}}, "N|HI\n5|5"},
      {"a delete rolled back",
       [&] {
         b_->StartTransaction();
         EXPECT_EQ(Beta(u"DELETE FROM reopen_t WHERE K = 1"), "");
         b_->Rollback();
       },
       {{1, "ID|K|V\n1|1|v1"}},
       "N|HI\n5|5"},
      {"a delete", [&] { EXPECT_EQ(Beta(u"DELETE FROM reopen_t WHERE K = 1"), ""); }, {{1, "ID|K|V"}},
       "N|HI\n4|5"},
      {"the table emptied", [&] { EXPECT_EQ(Beta(u"DELETE FROM reopen_t"), ""); }, {{2, "ID|K|V"}, {6, "ID|K|V"}},
       "N|HI\n0|null"},
      {"the table dropped and made again",
       [&] {
         EXPECT_EQ(Beta(u"DROP TABLE reopen_t"), "");
         MakeTable(b_->GetDatabaseName(), u"Beta", u"reopen_t", 2);
       },
       {{2, "ID|K|V\n2|2|v2"}, {3, "ID|K|V"}},
       "N|HI\n2|2"},
  };
  RunSteps(*q, a_->GetDatabaseName(), u"Alpha", steps);
  // This session's insert continues from the other's counters.
  EXPECT_EQ(Exec(u"INSERT INTO reopen_t (K, V) VALUES (4, 'a4')", a_->GetDatabaseName(), u"Alpha"), "");
  q->Params()->Items(0)->SetAsInteger(4);
  EXPECT_EQ(QueryRunText(*q), "ID|K|V\n3|4|a4");
}

}  // namespace
}  // namespace crv::testing
