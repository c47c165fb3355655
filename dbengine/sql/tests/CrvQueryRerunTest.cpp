// A prepared query run again and again reuses what its last run left: the engine's
// parameter objects, the kept statement and the kept result table (the top operator makes
// its own table only when the kept one cannot serve). None of it may carry a run's state
// into the next one: every run gives what a query made afresh gives (rows, column names,
// or the same error), and the result table belongs to the query's session.
#include <gtest/gtest.h>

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
#include "framework/rtl/StrUtils.h"

namespace crv::testing::query_rerun {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// One run: the column names, then the rows as "v1|v2" (NULL as "null"), or the error.
std::string Outcome(TCrvQuery& q) { return QueryRunText(q); }

class CrvQueryRerun : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    alpha_ = std::make_unique<TCrvSession>(nullptr);
    alpha_->SetSessionName(u"Alpha");
    NewDatabase()->CreateDatabase();
    database_ = NewDatabase();
    database_->SetSessionName(u"Alpha");
    database_->Open();
    name_ = database_->GetDatabaseName();
    MakeItemsTable(name_, u"Alpha");
  }
  void TearDown() override {
    database_->Close();
    database_.reset();
    alpha_.reset();
    TCrvComponentLayer::TearDown();
  }

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetSessionName(u"Alpha");
    q->SetDatabaseName(name_);
    q->SetSQLText(text);
    return q;
  }

  // The same text with the same parameters, run by a query made afresh.
  std::string FreshOutcome(TCrvQuery& prepared) {
    auto fresh = NewQuery(prepared.SQL()->GetText());
    for (Int32 i = 0; i < prepared.Params()->Count(); ++i) fresh->Params()->Items(i)->Assign(prepared.Params()->Items(i));
    return Outcome(*fresh);
  }

  std::unique_ptr<TCrvSession> alpha_;
  std::unique_ptr<TCrvDatabase> database_;
  UnicodeString name_;
};

TEST_F(CrvQueryRerun, NoParameterValueOfAnEarlierRunCarriesOver) {
  auto q = NewQuery(u"SELECT ID, NAME FROM items WHERE ID = :a OR NAME = :b");
  q->Prepare();
  fw::TParam* a = q->Params()->Items(0);
  fw::TParam* b = q->Params()->Items(1);
  struct TRun {
    const char* What;
    std::function<void()> Bind;
    std::string Expected;
  };
  const std::vector<TRun> runs = {
      {"both set", [&] { a->SetAsInteger(1), b->SetAsString(u"n3"); }, "ID|NAME\n1|n1\n3|n3"},
      {"b null", [&] { a->SetAsInteger(2), b->Clear(); }, "ID|NAME\n2|n2"},
      {"b set again", [&] { b->SetAsString(u"n5"); }, "ID|NAME\n2|n2\n5|n5"},
      {"b of no type", [&] { a->SetAsInteger(4), b->Clear(), b->DataType = fw::ftUnknown; }, "ID|NAME\n4|n4"},
      {"a as text", [&] { a->SetAsString(u"3"), b->SetAsString(u"n1"); }, "ID|NAME\n1|n1\n3|n3"},
      {"a as a number again", [&] { a->SetAsInteger(5), b->SetAsString(u"none"); }, "ID|NAME\n5|n5"},
      {"a text that is no number", [&] { a->SetAsString(u"x"); }, ""},
      {"a null", [&] { a->Clear(), b->SetAsString(u"n2"); }, "ID|NAME\n2|n2"},
      {"a back", [&] { a->SetAsInteger(1), b->Clear(); }, "ID|NAME\n1|n1"},
  };
  for (const TRun& run : runs) {
    run.Bind();
    const std::string expected = FreshOutcome(*q);
    if (!run.Expected.empty()) {
      EXPECT_EQ(expected, run.Expected) << run.What;
    }
    EXPECT_EQ(Outcome(*q), expected) << run.What;
    EXPECT_TRUE(q->GetPrepared()) << run.What;
  }
}

TEST_F(CrvQueryRerun, ANewTextWithOtherParametersAndColumnsIsRunAsWritten) {
  auto q = NewQuery(u"SELECT ID, NAME FROM items WHERE ID = :a OR NAME = :b");
  const struct {
    const char16_t* Text;  // nullptr: the text stays
    std::vector<Int32> Ids;
    std::string Expected;
  } runs[] = {
      {nullptr, {1, 0}, "ID|NAME\n1|n1"},
      {nullptr, {2, 0}, "ID|NAME\n2|n2"},
      {u"SELECT NAME FROM items WHERE ID = :x", {3}, "NAME\nn3"},
      {nullptr, {4}, "NAME\nn4"},
      {u"SELECT NAME AS N, ID FROM items WHERE ID >= :lo AND ID <= :hi", {2, 3}, "N|ID\nn2|2\nn3|3"},
      {nullptr, {5, 9}, "N|ID\nn5|5"},
      {u"SELECT ID FROM items WHERE ID = 2", {}, "ID\n2"},
      {u"SELECT ID, NAME FROM items WHERE ID = :a OR NAME = :b", {5, 0}, "ID|NAME\n5|n5"},
  };
  for (const auto& run : runs) {
    if (run.Text) q->SetSQLText(run.Text);
    ASSERT_EQ(q->Params()->Count(), static_cast<int>(run.Ids.size())) << run.Expected;
    for (std::size_t i = 0; i < run.Ids.size(); ++i) {
      if (q->Params()->Items(static_cast<int>(i))->Name == u"b")
        q->Params()->Items(static_cast<int>(i))->SetAsString(u"none");
      else
        q->Params()->Items(static_cast<int>(i))->SetAsInteger(run.Ids[i]);
    }
    EXPECT_EQ(Outcome(*q), run.Expected);
    EXPECT_EQ(Outcome(*q), run.Expected) << "run again";
  }
}

// The result table is made only when the kept one cannot serve (the first run, another
// select list, DISTINCT, ORDER BY): however it came, it is the query's session's.
TEST_F(CrvQueryRerun, TheResultTableIsTheQuerysSessionsWhetherKeptOrMade) {
  auto q = NewQuery(u"SELECT ID, NAME FROM items WHERE ID = :a");
  const struct {
    const char16_t* Text;  // nullptr: the text stays
    Int32 Id;
    std::string Expected;
  } runs[] = {
      {nullptr, 1, "n1"},
      {nullptr, 2, "n2"},
      {nullptr, 3, "n3"},
      {u"SELECT DISTINCT NAME, ID FROM items WHERE ID <= :a", 2, "n1"},
      {nullptr, 1, "n1"},
      {u"SELECT NAME, ID FROM items WHERE ID >= :a ORDER BY ID DESC", 4, "n5"},
      {nullptr, 5, "n5"},
      {u"SELECT NAME, ID FROM items WHERE ID = :a", 4, "n4"},
      {nullptr, 2, "n2"},
  };
  for (const auto& run : runs) {
    if (run.Text) q->SetSQLText(run.Text);
    q->Params()->Items(0)->SetAsInteger(run.Id);
    q->Open();
    ASSERT_NE(q->Processor(), nullptr);
    ASSERT_NE(q->Processor()->LastCommand(), nullptr);
    TCrvDataSet* result = q->Processor()->LastCommand()->GetResultDataSet();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Utf8(result->GetSessionName()), "Alpha") << run.Expected;
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(Utf8(q->FieldByName(u"NAME")->AsString()), run.Expected);
    q->Close();
  }
}

}  // namespace
}  // namespace crv::testing::query_rerun
