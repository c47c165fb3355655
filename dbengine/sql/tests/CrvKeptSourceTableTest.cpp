// A prepared SELECT keeps the closed table components of its FROM tables for its next run.
// Every run must give what a query made afresh gives (the same column names and rows, or
// the same error with the same code and text), whatever happened to the table between the
// runs; and while the query is closed the kept component must hold nothing another
// component or session would notice: the table can be opened exclusively, emptied,
// altered and dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvKeptSourceTables.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::kept_source_table {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// One run with the query's only parameter set to id: the column names, then the rows as
// "v1|v2" (NULL as "null"), or the error with its code.
std::string Outcome(TCrvQuery& q, Int32 id) {
  if (q.Params()->Count() > 0) q.Params()->Items(0)->SetAsInteger(id);
  return QueryRunText(q);
}

std::size_t KeptCount(TCrvQuery& q) {
  const TCrvSQLProcessor* processor = q.Processor();
  const TCrvKeptSourceTables* kept = processor ? processor->KeptSourceTables() : nullptr;
  return kept ? kept->Count() : 0;
}

class CrvKeptSourceTableBase : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }

  // src_t with ID 1..6, NAME "n<ID>" (null for 4), AMOUNT ID * 10; with otherColumns the
  // table has other columns of other types: ID, CODE (a string), NAME (an integer).
  void MakeTable(bool otherColumns = false, const UnicodeString& sessionName = UnicodeString()) {
    TCrvTable t(nullptr);
    if (!sessionName.empty()) t.SetSessionName(sessionName);
    t.SetDatabaseName(name_);
    t.SetTableName(u"src_t");
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    if (otherColumns) {
      t.AdvFieldDefs().Add(u"CODE", adtString, 6);
      t.AdvFieldDefs().Add(u"NAME", adtInteger);
    } else {
      t.AdvFieldDefs().Add(u"NAME", adtString, 12);
      t.AdvFieldDefs().Add(u"AMOUNT", adtInteger);
    }
    t.AdvIndexDefs().Add(u"SRC_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    for (Int32 id = 1; id <= 6; ++id) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(id);
      if (otherColumns) {
        t.Fields()->Fields(1)->SetAsString(u"c" + fw::IntToStr(id));
        t.Fields()->Fields(2)->SetAsInteger(id + 100);
      } else {
        if (id != 4) t.Fields()->Fields(1)->SetAsString(u"n" + fw::IntToStr(id));
        t.Fields()->Fields(2)->SetAsInteger(id * 10);
      }
      t.Post();
    }
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text, const UnicodeString& sessionName = UnicodeString()) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    if (!sessionName.empty()) q->SetSessionName(sessionName);
    q->SetDatabaseName(name_);
    q->SetSQLText(text);
    return q;
  }

  void Exec(const UnicodeString& text, const UnicodeString& sessionName = UnicodeString()) {
    NewQuery(text, sessionName)->ExecSQL();
  }

  std::unique_ptr<TCrvTable> Component(const UnicodeString& sessionName = UnicodeString()) {
    auto t = std::make_unique<TCrvTable>(nullptr);
    if (!sessionName.empty()) t->SetSessionName(sessionName);
    t->SetDatabaseName(name_);
    t->SetTableName(u"src_t");
    return t;
  }

  // What the prepared query gives equals what a query made afresh gives.
  void ExpectSameAsFresh(TCrvQuery& prepared, Int32 id, const std::string& where) {
    auto fresh = NewQuery(prepared.SQL()->GetText(), prepared.GetSessionName());
    const std::string expected = Outcome(*fresh, id);
    EXPECT_EQ(Outcome(prepared, id), expected) << where;
  }

  UnicodeString name_;
};

// ---- One session, on a file and on MEMORY ----------------------------------------------

class CrvKeptSourceTable : public CrvKeptSourceTableBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CrvKeptSourceTableBase::SetUp();
    name_ = OpenStore(GetParam(), database_);
    MakeTable();
  }
  void TearDown() override {
    if (GetParam()) {
      auto t = Component();
      if (t->GetExists()) t->DeleteTable();
    }
    if (database_) database_->Close();
    database_.reset();
    CrvKeptSourceTableBase::TearDown();
  }

  std::unique_ptr<TCrvQuery> Prepared(const UnicodeString& text) {
    auto q = NewQuery(text);
    q->Prepare();
    return q;
  }

  std::unique_ptr<TCrvDatabase> database_;
};

TEST_P(CrvKeptSourceTable, EveryRunAfterAChangeOfTheTableGivesWhatAFreshQueryGives) {
  const std::vector<const char16_t*> texts = {
      u"SELECT ID, NAME, AMOUNT FROM src_t WHERE ID = :a",
      u"SELECT * FROM src_t WHERE ID = :a",
      u"SELECT NAME, ID FROM src_t WHERE ID >= :a ORDER BY ID DESC",
      u"SELECT ID AS K, NAME AS N FROM src_t WHERE ID <= :a",
      u"SELECT a.ID, b.NAME FROM src_t a JOIN src_t b ON a.ID = b.ID WHERE a.ID = :a",
  };
  std::vector<std::unique_ptr<TCrvQuery>> queries;
  for (const char16_t* text : texts) queries.push_back(Prepared(text));
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"row inserted", [&] { Exec(u"INSERT INTO src_t (ID, NAME, AMOUNT) VALUES (7, 'n7', 70)"); }},
      {"row updated", [&] { Exec(u"UPDATE src_t SET NAME = 'u', AMOUNT = 1 WHERE ID = 2"); }},
      {"row deleted", [&] { Exec(u"DELETE FROM src_t WHERE ID = 3"); }},
      {"index added", [&] { Exec(u"CREATE INDEX SRC_NAME ON src_t (NAME)"); }},
      {"index dropped", [&] { Exec(u"DROP INDEX src_t.SRC_NAME"); }},
      {"column added", [&] { Exec(u"ALTER TABLE src_t ADD (EXTRA INTEGER)"); }},
      {"column dropped", [&] { Exec(u"ALTER TABLE src_t DROP (AMOUNT)"); }},
      {"column added back", [&] { Exec(u"ALTER TABLE src_t ADD (AMOUNT VARCHAR(4))"); }},
      {"table emptied", [&] { Component()->EmptyTable(); }},
      {"row after emptying", [&] { Exec(u"INSERT INTO src_t (ID, NAME) VALUES (2, 'e2')"); }},
      {"table dropped", [&] { Exec(u"DROP TABLE src_t"); }},
      {"table made again with other columns", [&] { MakeTable(true); }},
      {"table dropped and made as before", [&] {
         Exec(u"DROP TABLE src_t");
         MakeTable();
       }},
  };
  // After each change every query runs once (the run that meets the kept table as it was),
  // again with another value and the first one while the step's time lasts.
  const Int32 ids[] = {2, 5, 2};
  for (const TStep& step : steps) {
    step.Change();
    for (fw::os::testing::TRoundBudget runs(std::chrono::milliseconds(100), 1, 3); runs.Next();) {
      const Int32 id = ids[runs.Round()];
      for (std::size_t i = 0; i < queries.size(); ++i)
        ExpectSameAsFresh(*queries[i], id, std::string(step.What) + ": " + Utf8(texts[i]) + " id " + std::to_string(id));
    }
  }
}

TEST_P(CrvKeptSourceTable, ThePointSelectRunsOnItsKeptComponent) {
  auto q = Prepared(u"SELECT ID, NAME, AMOUNT FROM src_t WHERE ID = :a");
  EXPECT_EQ(Outcome(*q, 1), "ID|NAME|AMOUNT\n1|n1|10");
  EXPECT_EQ(KeptCount(*q), 1u);
  // Each run takes the component and gives it back: one stays kept, not one per run.
  for (Int32 id : {4, 6, 9, 2}) {
    ExpectSameAsFresh(*q, id, "id " + std::to_string(id));
    EXPECT_EQ(KeptCount(*q), 1u) << id;
  }
  // A dropped table fails the run as for a fresh query and keeps nothing.
  Exec(u"DROP TABLE src_t");
  const std::string dropped = Outcome(*q, 1);
  EXPECT_EQ(dropped.rfind("error 10303: Error on opening table \"src_t\"", 0), 0u) << dropped;
  ExpectSameAsFresh(*q, 1, "dropped");
  EXPECT_EQ(KeptCount(*q), 0u);
  MakeTable(true);
  // Made again without a column the statement names: the run fails as a fresh one does.
  EXPECT_EQ(Outcome(*q, 3).rfind("error", 0), 0u);
  ExpectSameAsFresh(*q, 3, "made again");
  q->SQL()->SetText(u"SELECT ID, CODE, NAME FROM src_t WHERE ID = :a");
  q->Prepare();
  EXPECT_EQ(Outcome(*q, 3), "ID|CODE|NAME\n3|c3|103");
  EXPECT_EQ(Outcome(*q, 5), "ID|CODE|NAME\n5|c5|105");
  EXPECT_EQ(KeptCount(*q), 1u);
  q->Unprepare();
  EXPECT_EQ(q->Processor(), nullptr);
}

// While the prepared query is closed its kept component holds no cursor and no lock: the
// table can be opened exclusively, emptied, altered and dropped by anybody.
TEST_P(CrvKeptSourceTable, TheTableIsFreeWhileThePreparedQueryIsClosed) {
  auto q = Prepared(u"SELECT ID, NAME FROM src_t WHERE ID = :a");
  struct TStep {
    const char* What;
    std::function<void()> Use;
    const char* After;  // the next run's outcome
  };
  const std::vector<TStep> steps = {
      {"opened exclusively",
       [&] {
         auto t = Component();
         t->Exclusive = true;
         t->Open();
         EXPECT_EQ(t->RecordCount(), 6);
         t->Close();
       },
       "ID|NAME\n2|n2"},
      {"emptied", [&] { Component()->EmptyTable(); }, "ID|NAME"},
      {"altered", [&] { Exec(u"ALTER TABLE src_t ADD (MORE INTEGER)"); }, "ID|NAME"},
      {"dropped", [&] { Component()->DeleteTable(); }, nullptr},
      {"made again", [&] { MakeTable(); }, "ID|NAME\n2|n2"},
  };
  EXPECT_EQ(Outcome(*q, 2), "ID|NAME\n2|n2");
  // The last run gave its component back (a failed one has none to give).
  std::size_t kept = 1;
  for (const TStep& step : steps) {
    EXPECT_EQ(KeptCount(*q), kept) << step.What;
    EXPECT_NO_THROW(step.Use()) << step.What;
    if (step.After)
      EXPECT_EQ(Outcome(*q, 2), step.After) << step.What;
    else
      ExpectSameAsFresh(*q, 2, step.What);
    kept = step.After ? 1 : 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvKeptSourceTable, ::testing::Values(false, true), StoreParamName);

// ---- Two sessions of one multi-user database file --------------------------------------

class CrvKeptSourceTableSessions : public TCrvTwoSessions<CrvKeptSourceTableBase> {
 protected:
  void SetUp() override {
    TCrvTwoSessions::SetUp();
    name_ = a_->GetDatabaseName();
    MakeTable(false, u"Alpha");
  }
};

TEST_F(CrvKeptSourceTableSessions, TheOtherSessionsChangesShowAndItUsesTheTableFreely) {
  auto q = NewQuery(u"SELECT ID, NAME, AMOUNT FROM src_t WHERE ID = :a", u"Alpha");
  q->Prepare();
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  auto beta = [&](std::vector<const char16_t*> texts) {
    return [this, texts] {
      for (const char16_t* text : texts) Exec(text, u"Beta");
    };
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"insert committed", beta({u"START TRANSACTION", u"INSERT INTO src_t (ID, NAME) VALUES (9, 'b9')", u"COMMIT"})},
      {"update rolled back", beta({u"START TRANSACTION", u"UPDATE src_t SET NAME = 'no' WHERE ID = 9", u"ROLLBACK"})},
      {"update committed", beta({u"START TRANSACTION", u"UPDATE src_t SET AMOUNT = 1 WHERE ID <= 9", u"COMMIT"})},
      {"delete committed", beta({u"START TRANSACTION", u"DELETE FROM src_t WHERE ID = 2", u"COMMIT"})},
      {"opened exclusively",
       [&] {
         auto t = Component(u"Beta");
         t->Exclusive = true;
         t->Open();
         t->Close();
       }},
      {"emptied", [&] { Component(u"Beta")->EmptyTable(); }},
      {"altered", beta({u"ALTER TABLE src_t ADD (MORE INTEGER)", u"INSERT INTO src_t (ID, MORE) VALUES (2, 7)"})},
      {"dropped", beta({u"DROP TABLE src_t"})},
      {"made again with other columns", [&] { MakeTable(true, u"Beta"); }},
  };
  for (const TStep& step : steps) {
    EXPECT_NO_THROW(step.Change()) << step.What;
    for (Int32 id : {9, 2, 9}) ExpectSameAsFresh(*q, id, std::string(step.What) + " id " + std::to_string(id));
  }
}

}  // namespace
}  // namespace crv::testing::kept_source_table
