// A prepared SELECT of plain fields of one table plans its next runs with the field links its
// select list gave the plan before, as long as the statement, the query's settings and the
// table's columns are as they were. Every run must give what a query made afresh gives:
// the same columns (names, types and sizes), the same rows, or the same error, whatever
// happened to the table between the runs, by this session or another one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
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

namespace crv::testing::kept_plan_links {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

constexpr Int32 kNull = -1;

// One run with the query's parameters all set to id (kNull: NULL): the columns with their
// types and sizes, then the rows (NULL as "null"), or the error with its code.
std::string Outcome(TCrvQuery& q, Int32 id) {
  for (Int32 i = 0; i < q.Params()->Count(); ++i) {
    fw::TParam* p = q.Params()->Items(i);
    if (id == kNull) {
      p->Clear();
    } else {
      p->SetAsInteger(id);
    }
  }
  std::string out;
  try {
    q.Open();
    for (Int32 i = 0; i < q.FieldCount(); ++i) {
      const fw::TField* f = q.Fields()->Fields(i);
      std::string name = Utf8(f->FieldName());
      if (name.rfind("Expr{", 0) == 0) name = "Expr{}";
      out += (i ? "|" : "") + name + ":" + std::to_string(static_cast<int>(f->DataType())) + ":" +
             std::to_string(f->Size());
    }
    for (; !q.Eof(); q.Next()) {
      out += "\n";
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        fw::TField* f = q.Fields()->Fields(i);
        out += (i ? "|" : "") + (f->IsNull() ? std::string("null") : Utf8(f->AsString()));
      }
    }
    q.Close();
  } catch (const ECrvException& e) {
    q.Close();
    return "error " + std::to_string(e.NativeError) + ": " + Utf8(e.Message());
  } catch (const fw::Exception& e) {
    q.Close();
    return "error: " + Utf8(e.Message());
  }
  return out;
}

// The columns of plan_t: a name and a type as CREATE TABLE takes them.
using TColumns = std::vector<std::pair<const char16_t*, const char16_t*>>;

class CrvKeptPlanLinksBase : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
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

  // plan_t with these columns and rows 1..6; ID is the key, the other columns get values
  // made from the row number (NULL in row 4).
  void MakeTable(const TColumns& columns, const UnicodeString& sessionName = UnicodeString()) {
    UnicodeString create = u"CREATE TABLE plan_t (";
    for (std::size_t i = 0; i < columns.size(); ++i)
      create += UnicodeString(i ? u", " : u"") + columns[i].first + u" " + columns[i].second;
    Exec(create + u")", sessionName);
    Exec(u"CREATE UNIQUE INDEX PLAN_PK ON plan_t (ID)", sessionName);
    for (Int32 id = 1; id <= 6; ++id) {
      UnicodeString names, values;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const UnicodeString name = columns[i].first;
        const bool text = fw::UpperCase(UnicodeString(columns[i].second)).find(u"CHAR") != UnicodeString::npos;
        UnicodeString value = fw::IntToStr(name == u"ID" ? id : id * 10 + static_cast<Int32>(i));
        if (name != u"ID" && id == 4) value = u"NULL";
        else if (text) value = u"'" + name.substr(0, 1) + value + u"'";
        names += UnicodeString(i ? u", " : u"") + name;
        values += UnicodeString(i ? u", " : u"") + value;
      }
      Exec(u"INSERT INTO plan_t (" + names + u") VALUES (" + values + u")", sessionName);
    }
  }

  void DropTable(const UnicodeString& sessionName = UnicodeString()) { Exec(u"DROP TABLE plan_t", sessionName); }

  // What the prepared query gives equals what a query made afresh gives.
  void ExpectSameAsFresh(TCrvQuery& prepared, Int32 id, const std::string& where) {
    auto fresh = NewQuery(prepared.SQL()->GetText(), prepared.GetSessionName());
    const std::string expected = Outcome(*fresh, id);
    EXPECT_EQ(Outcome(prepared, id), expected) << where;
  }

  UnicodeString name_;
};

const TColumns kFirstColumns = {{u"ID", u"INTEGER"}, {u"NAME", u"VARCHAR(12)"}, {u"AMOUNT", u"INTEGER"},
                                {u"CODE", u"VARCHAR(8)"}};

// The statements: plain field lists of one table in the shapes the reuse serves, and a few
// near them that it does not.
const std::vector<const char16_t*>& Texts() {
  static const std::vector<const char16_t*> texts = {
      u"SELECT ID, NAME, AMOUNT, CODE FROM plan_t WHERE ID = :a",
      u"SELECT CODE, ID FROM plan_t WHERE ID = :a",
      u"SELECT plan_t.NAME, ID FROM plan_t WHERE plan_t.ID = :a",
      u"SELECT q.ID, q.AMOUNT FROM plan_t q WHERE q.ID <= :a",
      u"SELECT NAME FROM plan_t WHERE AMOUNT >= :a AND ID <> :b",
      u"SELECT ID, NAME FROM plan_t WHERE ID = :a OR NAME IS NULL",
      u"SELECT ID, NAME FROM plan_t",
      u"SELECT ID, ID, NAME FROM plan_t WHERE ID = :a",
      u"SELECT ID AS K, NAME FROM plan_t WHERE ID = :a",
      u"SELECT ID, AMOUNT + 1 FROM plan_t WHERE ID = :a",
      u"SELECT DISTINCT NAME FROM plan_t WHERE ID >= :a",
      u"SELECT TOP 2 ID, NAME FROM plan_t WHERE ID >= :a",
      u"SELECT ID, NAME FROM plan_t WHERE ID >= :a ORDER BY NAME DESC",
  };
  return texts;
}

// ---- One session, on a file and on MEMORY ----------------------------------------------

class CrvKeptPlanLinks : public CrvKeptPlanLinksBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CrvKeptPlanLinksBase::SetUp();
    name_ = OpenStore(GetParam(), database_);
    MakeTable(kFirstColumns);
  }
  void TearDown() override {
    try {
      DropTable();
    } catch (const fw::Exception&) {
    }
    if (database_) database_->Close();
    database_.reset();
    CrvKeptPlanLinksBase::TearDown();
  }

  std::unique_ptr<TCrvDatabase> database_;
};

TEST_P(CrvKeptPlanLinks, EveryRunAfterAChangeOfTheTableGivesWhatAFreshQueryGives) {
  std::vector<std::unique_ptr<TCrvQuery>> queries;
  for (const char16_t* text : Texts()) {
    queries.push_back(NewQuery(text));
    queries.back()->Prepare();
  }
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  auto remake = [&](TColumns columns) {
    return [this, columns] {
      DropTable();
      MakeTable(columns);
    };
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"row changed", [&] { Exec(u"UPDATE plan_t SET NAME = 'x', AMOUNT = 1 WHERE ID = 2"); }},
      {"index added", [&] { Exec(u"CREATE INDEX PLAN_NAME ON plan_t (NAME)"); }},
      {"column added at the end", [&] { Exec(u"ALTER TABLE plan_t ADD (EXTRA INTEGER)"); }},
      {"the same columns in another order",
       remake({{u"CODE", u"VARCHAR(8)"}, {u"AMOUNT", u"INTEGER"}, {u"ID", u"INTEGER"}, {u"NAME", u"VARCHAR(12)"}})},
      {"NAME an integer", remake({{u"ID", u"INTEGER"}, {u"NAME", u"INTEGER"}, {u"AMOUNT", u"INTEGER"},
                                  {u"CODE", u"VARCHAR(8)"}})},
      {"NAME longer and CODE shorter", remake({{u"ID", u"INTEGER"}, {u"NAME", u"VARCHAR(30)"},
                                               {u"AMOUNT", u"INTEGER"}, {u"CODE", u"VARCHAR(2)"}})},
      {"names in other case", remake({{u"id", u"INTEGER"}, {u"name", u"VARCHAR(12)"}, {u"Amount", u"INTEGER"},
                                      {u"code", u"VARCHAR(8)"}})},
      {"a selected column dropped", [&] { Exec(u"ALTER TABLE plan_t DROP (CODE)"); }},
      {"the column added back", [&] { Exec(u"ALTER TABLE plan_t ADD (CODE VARCHAR(8))"); }},
      {"the searched column dropped", [&] { Exec(u"ALTER TABLE plan_t DROP (AMOUNT)"); }},
      {"table dropped", [&] { DropTable(); }},
      {"table made as at first", [&] { MakeTable(kFirstColumns); }},
  };
  // After each change every query runs at least once, the first run after the change being
  // the one that meets links planned for the table as it was; further runs with other
  // values (a NULL, a row without values, the first value again) while the step's time
  // lasts.
  const Int32 ids[] = {2, 5, kNull, 4, 2};
  for (const TStep& step : steps) {
    step.Change();
    for (fw::os::testing::TRoundBudget runs(std::chrono::milliseconds(150), 1, 5); runs.Next();) {
      const Int32 id = ids[runs.Round()];
      for (std::size_t i = 0; i < queries.size(); ++i)
        ExpectSameAsFresh(*queries[i], id,
                          std::string(step.What) + ": " + Utf8(Texts()[i]) + " id " + std::to_string(id));
    }
  }
}

TEST_P(CrvKeptPlanLinks, RunsWithNewValuesGiveTheirOwnRows) {
  auto q = NewQuery(u"SELECT ID, NAME, AMOUNT FROM plan_t WHERE ID = :a");
  q->Prepare();
  const std::string columns = "ID:3:0|NAME:1:12|AMOUNT:3:0";
  const std::vector<std::pair<Int32, std::string>> cases = {
      {1, columns + "\n1|N11|12"}, {6, columns + "\n6|N61|62"}, {4, columns + "\n4|null|null"},
      {9, columns},                {kNull, columns},            {2, columns + "\n2|N21|22"},
      {2, columns + "\n2|N21|22"}, {0, columns},                {3, columns + "\n3|N31|32"},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(Outcome(*q, id), expected) << id;
}

// The result table kept from the run before is read again from its first row: the count,
// the first and last rows and a walk back agree with the rows the run found.
TEST_P(CrvKeptPlanLinks, ARerunsResultIsReadFromItsFirstRow) {
  auto q = NewQuery(u"SELECT ID, NAME FROM plan_t WHERE ID <= :a");
  q->Prepare();
  for (Int32 rows : {3, 0, 1, 6, 2, 2, 0, 5}) {
    q->Params()->Items(0)->SetAsInteger(rows);
    q->Open();
    EXPECT_EQ(q->RecordCount(), rows) << rows;
    EXPECT_EQ(q->Eof(), rows == 0) << rows;
    if (rows > 0) {
      EXPECT_EQ(q->Fields()->Fields(0)->AsInteger(), 1) << rows;
      std::string walk;
      for (; !q->Eof(); q->Next()) walk += std::to_string(q->Fields()->Fields(0)->AsInteger());
      q->Last();
      EXPECT_EQ(q->Fields()->Fields(0)->AsInteger(), rows) << rows;
      for (q->Last(); !q->Bof(); q->Prior()) walk += std::to_string(q->Fields()->Fields(0)->AsInteger());
      std::string expected;
      for (Int32 id = 1; id <= rows; ++id) expected += std::to_string(id);
      for (Int32 id = rows; id >= 1; --id) expected += std::to_string(id);
      EXPECT_EQ(walk, expected) << rows;
      q->First();
      EXPECT_EQ(q->Fields()->Fields(1)->AsString(), u"N11") << rows;
    }
    q->Close();
  }
}

// Whatever the reader did with a run's rows (read them all, stopped halfway, filtered
// them, stepped back), the next run gives what a fresh query gives.
TEST_P(CrvKeptPlanLinks, WhatTheReaderDidWithTheLastRowsDoesNotShowInTheNextRun) {
  auto q = NewQuery(u"SELECT ID, NAME, CODE FROM plan_t WHERE ID <= :a");
  q->Prepare();
  struct TUse {
    const char* What;
    std::function<void(TCrvQuery&)> Read;
  };
  const std::vector<TUse> uses = {
      {"nothing", [](TCrvQuery&) {}},
      {"read to the end", [](TCrvQuery& r) {
         while (!r.Eof()) r.Next();
       }},
      {"stopped halfway", [](TCrvQuery& r) { r.Next(); }},
      {"went to the last row and back", [](TCrvQuery& r) {
         r.Last();
         r.Prior();
       }},
      {"filtered", [](TCrvQuery& r) {
         r.SetFilterText(u"ID > 1");
         r.SetFiltered(true);
         r.First();
       }},
      {"filter dropped", [](TCrvQuery& r) {
         r.SetFiltered(false);
         r.SetFilterText(UnicodeString());
       }},
  };
  // A fresh query filtered as the prepared one is now.
  auto expectSameAsFresh = [&](Int32 id, const std::string& where) {
    auto fresh = NewQuery(q->SQL()->GetText());
    fresh->SetFilterText(q->Filter());
    fresh->SetFiltered(q->Filtered());
    const std::string expected = Outcome(*fresh, id);
    EXPECT_EQ(Outcome(*q, id), expected) << where;
  };
  for (const TUse& use : uses)
    for (Int32 rows : {3, 1, 0, 5}) {
      q->Params()->Items(0)->SetAsInteger(rows);
      q->Open();
      use.Read(*q);
      q->Close();
      expectSameAsFresh(4, std::string(use.What) + " " + std::to_string(rows));
      expectSameAsFresh(rows, std::string(use.What) + " again " + std::to_string(rows));
    }
}

// A run that fails (the table gone, a column gone) leaves nothing the next good run would
// take: the runs after it give what a fresh query gives.
TEST_P(CrvKeptPlanLinks, AFailedRunIsFollowedByGoodOnes) {
  auto q = NewQuery(u"SELECT ID, CODE FROM plan_t WHERE ID = :a");
  q->Prepare();
  const std::string good = "ID:3:0|CODE:1:8\n3|C33";
  EXPECT_EQ(Outcome(*q, 3), good);
  DropTable();
  EXPECT_EQ(Outcome(*q, 3).rfind("error 10303: Error on opening table \"plan_t\"", 0), 0u);
  ExpectSameAsFresh(*q, 3, "dropped");
  MakeTable({{u"ID", u"INTEGER"}, {u"NAME", u"VARCHAR(12)"}});
  EXPECT_EQ(Outcome(*q, 3).rfind("error 10305: Cannot find field CODE", 0), 0u) << Outcome(*q, 3);
  ExpectSameAsFresh(*q, 3, "without CODE");
  Exec(u"ALTER TABLE plan_t ADD (CODE INTEGER)");
  Exec(u"UPDATE plan_t SET CODE = ID * 7");
  EXPECT_EQ(Outcome(*q, 3), "ID:3:0|CODE:3:0\n3|21");
  ExpectSameAsFresh(*q, 5, "CODE an integer");
  DropTable();
  MakeTable(kFirstColumns);
  EXPECT_EQ(Outcome(*q, 3), good);
  EXPECT_EQ(Outcome(*q, 5), "ID:3:0|CODE:1:8\n5|C53");
}

// The same query component run with another text, database or session plans anew.
TEST_P(CrvKeptPlanLinks, AnotherTextOrSettingPlansAnew) {
  auto q = NewQuery(u"SELECT ID, NAME FROM plan_t WHERE ID = :a");
  q->Prepare();
  EXPECT_EQ(Outcome(*q, 2), "ID:3:0|NAME:1:12\n2|N21");
  EXPECT_EQ(Outcome(*q, 3), "ID:3:0|NAME:1:12\n3|N31");
  q->SQL()->SetText(u"SELECT NAME, ID FROM plan_t WHERE ID = :a");
  q->Prepare();
  EXPECT_EQ(Outcome(*q, 2), "NAME:1:12|ID:3:0\nN21|2");
  EXPECT_EQ(Outcome(*q, 3), "NAME:1:12|ID:3:0\nN31|3");
  q->SQL()->SetText(u"SELECT plan_t.ID, NAME FROM plan_t WHERE ID = :a");
  q->Prepare();
  EXPECT_EQ(Outcome(*q, 3), "ID:3:0|NAME:1:12\n3|N31");
  EXPECT_EQ(Outcome(*q, 5), "ID:3:0|NAME:1:12\n5|N51");
  q->SQL()->SetText(u"SELECT other.ID, NAME FROM plan_t WHERE ID = :a");
  q->Prepare();
  for (Int32 id : {3, 5}) ExpectSameAsFresh(*q, id, "another qualifier");
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvKeptPlanLinks, ::testing::Values(false, true), StoreParamName);

// ---- Two sessions of one multi-user database file --------------------------------------

class CrvKeptPlanLinksSessions : public TCrvTwoSessions<CrvKeptPlanLinksBase> {
 protected:
  void SetUp() override {
    TCrvTwoSessions::SetUp();
    name_ = a_->GetDatabaseName();
    MakeTable(kFirstColumns, u"Alpha");
  }
};

TEST_F(CrvKeptPlanLinksSessions, TheOtherSessionsChangesOfTheColumnsShow) {
  auto q = NewQuery(u"SELECT ID, NAME, CODE FROM plan_t WHERE ID = :a", u"Alpha");
  q->Prepare();
  struct TStep {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TStep> steps = {
      {"nothing", [] {}},
      {"update committed",
       [&] {
         for (const char16_t* text : {u"START TRANSACTION", u"UPDATE plan_t SET NAME = 'b' WHERE ID = 2", u"COMMIT"})
           Exec(text, u"Beta");
       }},
      {"remade with NAME an integer",
       [&] {
         DropTable(u"Beta");
         MakeTable({{u"ID", u"INTEGER"}, {u"NAME", u"INTEGER"}, {u"CODE", u"VARCHAR(8)"}}, u"Beta");
       }},
      {"remade in another order",
       [&] {
         DropTable(u"Beta");
         MakeTable({{u"CODE", u"VARCHAR(8)"}, {u"NAME", u"VARCHAR(12)"}, {u"ID", u"INTEGER"}}, u"Beta");
       }},
      {"a selected column dropped", [&] { Exec(u"ALTER TABLE plan_t DROP (NAME)", u"Beta"); }},
      {"the column added back longer", [&] { Exec(u"ALTER TABLE plan_t ADD (NAME VARCHAR(20))", u"Beta"); }},
      {"dropped", [&] { DropTable(u"Beta"); }},
      {"made as at first", [&] { MakeTable(kFirstColumns, u"Beta"); }},
  };
  for (const TStep& step : steps) {
    EXPECT_NO_THROW(step.Change()) << step.What;
    for (Int32 id : {2, 5, 2}) ExpectSameAsFresh(*q, id, std::string(step.What) + " id " + std::to_string(id));
  }
}

}  // namespace
}  // namespace crv::testing::kept_plan_links
