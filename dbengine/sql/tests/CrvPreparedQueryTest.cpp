// A query the user prepared stays prepared, holding its database component, across Close
// and Open: every run takes the parameters' new values, and closing leaves no result table
// or read table behind. A change of the text, Unprepare, CloseAndUnprepare and closing the
// database unprepare it and let the database go; a query prepared only by running is
// unprepared again when it closes. The rows a statement affected stay readable as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

using Rows = std::vector<std::string>;

class CrvPreparedQuery : public TCrvComponentLayer {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
    database_ = NewDatabase();
    database_->CreateDatabase();
    database_->Open();
    MakeItemsTable(kName);
  }
  void TearDown() override {
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  static constexpr const char16_t* kName = u"iw_changes_db";

  std::unique_ptr<TCrvQuery> NewQuery(const UnicodeString& text) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(kName);
    q->SetSQLText(text);
    return q;
  }

  // Opens q with the first parameter set to id; the rows as NAME values; leaves it open.
  static Rows OpenWith(TCrvQuery& q, Int32 id) {
    q.Params()->Items(0)->SetAsInteger(id);
    q.Open();
    Rows rows;
    for (; !q.Eof(); q.Next()) rows.push_back(fw::ToUtf8(q.Fields()->Fields(0)->AsString()));
    return rows;
  }

  // The name of the table that holds q's result (q open).
  static UnicodeString ResultTableName(TCrvQuery& q) {
    EXPECT_NE(q.Processor(), nullptr);
    if (!q.Processor() || !q.Processor()->LastCommand()) return {};
    auto* table = dynamic_cast<TCrvTable*>(q.Processor()->LastCommand()->GetResultDataSet());
    return table ? table->GetTableName() : UnicodeString();
  }

  static bool TemporaryTableExists(const UnicodeString& name) {
    TCrvTable probe(nullptr);
    probe.SetTemporaryTable(true);
    probe.SetTableName(name);
    return probe.GetExists();
  }

  // The temporary store and how many tables it holds, withdrawn ones included.
  static TCrvTemporaryDatabaseData* TemporaryStore() {
    fw::TList& list = *DatabaseDataList().LockList();
    TCrvTemporaryDatabaseData* found = nullptr;
    for (int i = 0; i < list.Count() && !found; ++i)
      found = dynamic_cast<TCrvTemporaryDatabaseData*>(static_cast<TCrvDatabaseData*>(list.Get(i)));
    DatabaseDataList().UnlockList();
    return found;
  }
  static std::size_t TemporaryTableCount() {
    TCrvTemporaryDatabaseData* store = TemporaryStore();
    if (!store) return 0;
    TCrvDatabaseLock lock(*store);
    return store->TableDataList.size();
  }

  std::unique_ptr<TCrvDatabase> database_;
};

TEST_F(CrvPreparedQuery, StaysPreparedAcrossCloseAndOpenWithNewParameterValues) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  ASSERT_TRUE(q->GetPrepared());
  TCrvSQLProcessor* processor = q->Processor();
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(q->Database(), database_.get());
  const struct {
    Int32 id;
    Rows rows;
  } runs[] = {{2, {"n2"}}, {5, {"n5"}}, {9, {}}, {1, {"n1"}}};
  for (const auto& run : runs) {
    EXPECT_EQ(OpenWith(*q, run.id), run.rows) << run.id;
    q->Close();
    EXPECT_TRUE(q->GetPrepared());
    EXPECT_EQ(q->Processor(), processor);
    EXPECT_EQ(q->Database(), database_.get());
  }
  // A second Prepare of a prepared query changes nothing.
  q->Prepare();
  EXPECT_EQ(q->Processor(), processor);
  q->Unprepare();
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Processor(), nullptr);
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CrvPreparedQuery, EveryParameterTypeGivesTheEngineItsValueType) {
  // Each run hands the engine every parameter as the type its column type maps to (none for
  // a type without an engine column, nor for a number beyond the types); rerun after a
  // type of another mapping, so that no run keeps the type of the one before.
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  std::vector<Int32> types;
  for (Int32 t = 1; t <= fw::ftStream + 3; ++t) types.push_back(t);
  types.push_back(255);
  types.push_back(fw::ftInteger);
  for (const Int32 t : types) {
    SCOPED_TRACE(t);
    const auto type = static_cast<fw::TFieldType>(t);
    TCrvBaseFieldType expected = bdtUnknown;
    try {
      expected = AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(type));
    } catch (const ECrvException&) {
    }
    fw::TParam* param = q->Params()->Items(0);
    param->Clear();
    param->DataType = type;
    try {
      q->Open();  // a parameter without a value may be refused: its type went to the engine first
    } catch (const std::exception&) {
    }
    q->Close();
    ASSERT_NE(q->Processor(), nullptr);
    ASSERT_EQ(q->Processor()->Params().GetCount(), 1);
    EXPECT_EQ(q->Processor()->Params().GetItem(0)->DataType(), expected);
  }
  EXPECT_EQ(OpenWith(*q, 3), (Rows{"n3"}));
}

TEST_F(CrvPreparedQuery, AQueryPreparedByRunningIsUnpreparedWhenItCloses) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  EXPECT_EQ(OpenWith(*q, 3), Rows{"n3"});
  EXPECT_TRUE(q->GetPrepared());
  q->Close();
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Processor(), nullptr);
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CrvPreparedQuery, ChangingTheTextOrUnpreparingLetsTheDatabaseGo) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 4), Rows{"n4"});
  // Preparing an open query is refused; the query stays as it was.
  ExpectCrvError([&] { q->SetPrepared(true); }, 30141,
                 u"Cannot perform this operation on an open dataset - Native error: 30141");
  q->Close();
  q->SetSQLText(u"SELECT NAME FROM items WHERE ID > :id");
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Database(), nullptr);
  // The new text is run afresh.
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 3), (Rows{"n4", "n5"}));
  q->CloseAndUnprepare();
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Database(), nullptr);
  q->Prepare();
  q->SetPrepared(false);
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CrvPreparedQuery, AClosedPreparedQueryHoldsNoTables) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 2), Rows{"n2"});
  const UnicodeString result = ResultTableName(*q);
  ASSERT_EQ(result.substr(0, 16), u"TEMPORARY_TABLE_");
  EXPECT_TRUE(TemporaryTableExists(result));
  q->Close();
  EXPECT_TRUE(q->GetPrepared());
  EXPECT_FALSE(TemporaryTableExists(result));
  // The table it read can be dropped while it is prepared, and the next run says so.
  auto drop = NewQuery(u"DROP TABLE items");
  drop->ExecSQL();
  q->Params()->Items(0)->SetAsInteger(1);
  EXPECT_THROW(q->Open(), ECrvException);
  EXPECT_FALSE(q->Active());
  EXPECT_TRUE(q->GetPrepared());
}

// A prepared query run again fills the result table of its last run, which it kept aside
// emptied: while closed, no table of that name is there and the store lists none; open,
// the rows are those of the new parameter values. Unpreparing frees the kept table. A
// DISTINCT or set operation result keeps its unique index, emptied with the rows: a
// value of an earlier run comes out again in a later one.
TEST_F(CrvPreparedQuery, ARunAgainFillsTheKeptResultTableAndClosedItIsOutOfSight) {
  struct TRun {
    Int32 id;
    Rows rows;
  };
  const struct {
    const char16_t* text;
    std::vector<TRun> runs;
    // Tables kept while closed: the statement's, and one of each query inside it.
    Int32 kept = 1;
    // A column name made up at parsing: the text is parsed again at its second run and
    // kept as parsed then, so the columns, and the table, are the same from there on.
    bool madeUp = false;
  } cases[] = {
      {u"SELECT NAME FROM items WHERE ID = :id", {{2, {"n2"}}, {9, {}}, {5, {"n5"}}, {1, {"n1"}}, {4, {"n4"}}}},
      {u"SELECT DISTINCT NAME FROM items WHERE ID >= :id",
       {{3, {"n3", "n4", "n5"}}, {9, {}}, {4, {"n4", "n5"}}, {2, {"n2", "n3", "n4", "n5"}}}},
      {u"SELECT NAME FROM items WHERE ID >= :id INTERSECT SELECT NAME FROM items WHERE ID <= 4",
       {{3, {"n3", "n4"}}, {5, {}}, {2, {"n2", "n3", "n4"}}, {4, {"n4"}}}},
      // A computed column without an alias: its made-up name is the statement's, the
      // same in every run.
      {u"SELECT NAME || '?' FROM items WHERE ID >= :id", {{4, {"n4?", "n5?"}}, {9, {}}, {5, {"n5?"}}, {1, {"n1?", "n2?", "n3?", "n4?", "n5?"}}},
       1,
       true},
      {u"SELECT (SELECT COUNT(*) FROM items i WHERE i.ID <= o.ID) FROM items o WHERE o.ID >= :id",
       {{4, {"4", "5"}}, {5, {"5"}}, {3, {"3", "4", "5"}}, {9, {}}},
       2,
       true},
  };
  const std::size_t before = TemporaryTableCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.text));
    auto q = NewQuery(c.text);
    q->Prepare();
    const std::size_t from = c.madeUp ? 1 : 0;
    UnicodeString table, column;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      const TRun& run = c.runs[i];
      EXPECT_EQ(OpenWith(*q, run.id), run.rows) << run.id;
      const UnicodeString result = ResultTableName(*q);
      ASSERT_EQ(result.substr(0, 16), u"TEMPORARY_TABLE_");
      if (i == from) {
        table = result;
        column = q->Fields()->Fields(0)->FieldName();
      }
      if (i > from) {
        EXPECT_EQ(result, table) << run.id;
        EXPECT_EQ(q->Fields()->Fields(0)->FieldName(), column) << run.id;
      }
      EXPECT_TRUE(TemporaryTableExists(result));
      EXPECT_EQ(q->RecordCount(), static_cast<Int32>(run.rows.size()));
      q->Close();
      EXPECT_FALSE(TemporaryTableExists(result)) << run.id;
      EXPECT_EQ(TemporaryStore()->WithdrawnCount, c.kept);
    }
    q->Unprepare();
    EXPECT_EQ(TemporaryStore()->WithdrawnCount, 0);
    EXPECT_EQ(TemporaryTableCount(), before);
  }
}

// Each statement of a text gets a result table with its own columns; a later statement
// with the columns of an earlier one may fill the earlier one's table. The rows are the
// last statement's either way, and nothing is left after closing and unpreparing.
TEST_F(CrvPreparedQuery, StatementsOfOneTextGetTablesOfTheirOwnColumns) {
  const std::size_t before = TemporaryTableCount();
  const struct {
    const char16_t* text;
    Rows rows;
  } cases[] = {
      {u"SELECT NAME FROM items WHERE ID = 1; SELECT NAME FROM items WHERE ID = :id", {"n3"}},
      {u"SELECT ID FROM items WHERE ID = 1; SELECT NAME FROM items WHERE ID = :id", {"n3"}},
      {u"SELECT NAME FROM items WHERE ID = :id; SELECT ID, NAME FROM items WHERE ID = 2", {"2"}},
      {u"SELECT NAME FROM items WHERE ID = 5; SELECT ID FROM items WHERE ID > :id", {"4", "5"}},
      // The table of a DISTINCT, with its unique index, serves no statement without one,
      // and one without serves no DISTINCT.
      {u"SELECT DISTINCT ID - (ID / 2) * 2 AS M FROM items WHERE ID = 1; "
       u"SELECT ID - (ID / 2) * 2 AS M FROM items WHERE ID >= :id",
       {"1", "0", "1"}},
      {u"SELECT ID - (ID / 2) * 2 AS M FROM items WHERE ID >= :id; SELECT DISTINCT ID - (ID / 2) * 2 AS M FROM items",
       {"1", "0"}},
  };
  for (const auto& c : cases) {
    auto q = NewQuery(c.text);
    q->Prepare();
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(OpenWith(*q, 3), c.rows) << fw::ToUtf8(c.text) << " run " << run;
      q->Close();
    }
    q->Unprepare();
    EXPECT_EQ(TemporaryTableCount(), before) << fw::ToUtf8(c.text);
  }
}

// What a reader of the result sets on it (a filter) stays with that run: the next run
// shows every row again, and a filtered run's table is not kept.
TEST_F(CrvPreparedQuery, AFilterOfOneRunDoesNotCarryIntoTheNext) {
  const std::size_t before = TemporaryTableCount();
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID >= :id");
  q->Prepare();
  const struct {
    bool filtered;
    Rows rows;
  } runs[] = {{false, {"n2", "n3", "n4", "n5"}},
              {true, {"n2", "n4", "n5"}},
              {false, {"n2", "n3", "n4", "n5"}},
              {true, {"n2", "n4", "n5"}}};
  for (const auto& run : runs) {
    q->SetFilterText(u"NAME <> 'n3'");
    q->SetFiltered(run.filtered);
    EXPECT_EQ(OpenWith(*q, 2), run.rows) << run.filtered;
    q->Close();
  }
  q->Unprepare();
  EXPECT_EQ(TemporaryTableCount(), before);
}

// The kept table goes with the database: closing it while a prepared query holds one
// leaves no table behind.
TEST_F(CrvPreparedQuery, TheKeptResultTableGoesWhenTheDatabaseCloses) {
  const std::size_t before = TemporaryTableCount();
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 2), Rows{"n2"});
  q->Close();
  EXPECT_EQ(TemporaryStore()->WithdrawnCount, 1);
  database_->Close();
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(TemporaryStore()->WithdrawnCount, 0);
  EXPECT_EQ(TemporaryTableCount(), before);
}

TEST_F(CrvPreparedQuery, ExecSQLOfAPreparedSelectLeavesNoResultTable) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  q->Params()->Items(0)->SetAsInteger(2);
  q->ExecSQL();
  EXPECT_TRUE(q->GetPrepared());
  ASSERT_NE(q->Processor(), nullptr);
  EXPECT_EQ(q->Processor()->LastCommand(), nullptr);
  EXPECT_EQ(OpenWith(*q, 3), Rows{"n3"});
}

TEST_F(CrvPreparedQuery, RowsAffectedOfAPreparedQuery) {
  auto update = NewQuery(u"UPDATE items SET NAME = 'x' WHERE ID <= :id");
  update->Prepare();
  EXPECT_EQ(update->RowsAffected(), 0);
  update->Params()->Items(0)->SetAsInteger(2);
  update->ExecSQL();
  EXPECT_TRUE(update->GetPrepared());
  EXPECT_EQ(update->RowsAffected(), 2);
  update->Params()->Items(0)->SetAsInteger(3);
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), 3);
  update->Unprepare();
  EXPECT_EQ(update->RowsAffected(), 3);

  auto select = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  select->Prepare();
  EXPECT_EQ(OpenWith(*select, 5), Rows{"n5"});
  select->Close();
  select->Unprepare();
  EXPECT_EQ(select->RowsAffected(), -1);
}

TEST_F(CrvPreparedQuery, TheDatabaseClosesAndIsDeletedWithAPreparedQueryOnIt) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 1), Rows{"n1"});
  q->Close();
  auto open = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  open->Prepare();
  EXPECT_EQ(OpenWith(*open, 2), Rows{"n2"});
  database_->Close();
  EXPECT_FALSE(database_->GetConnected());
  for (TCrvQuery* query : {q.get(), open.get()}) {
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->GetPrepared());
    EXPECT_EQ(query->Database(), nullptr);
  }
  const auto file = database_->GetDatabaseFileName();
  database_->DeleteDatabaseFile();
  EXPECT_FALSE(fw::os::FileExists(file));
}

TEST_F(CrvPreparedQuery, TheDatabaseComponentMayGoFirst) {
  auto q = NewQuery(u"SELECT NAME FROM items WHERE ID = :id");
  q->Prepare();
  EXPECT_EQ(OpenWith(*q, 1), Rows{"n1"});
  q->Close();
  database_.reset();
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CrvPreparedQuery, PreparingOnADatabaseThatCannotOpenLeavesTheQueryUnprepared) {
  auto q = std::make_unique<TCrvQuery>(nullptr);
  q->SetDatabaseName(u"no_such_alias_anywhere");
  q->SetSQLText(u"SELECT NAME FROM items");
  EXPECT_THROW(q->Prepare(), fw::Exception);
  EXPECT_FALSE(q->GetPrepared());
  EXPECT_EQ(q->Processor(), nullptr);
  EXPECT_EQ(q->Database(), nullptr);
}

TEST_F(CrvPreparedQuery, AQueryOnMemoryTablesStaysPreparedToo) {
  TCrvTable t(nullptr);
  t.SetInMemory(true);
  t.SetTableName(u"mem_items");
  t.AdvFieldDefs().Add(u"ID", adtInteger);
  t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  t.CreateTable();
  t.Open();
  for (Int32 id = 1; id <= 3; ++id) {
    t.Append();
    t.Fields()->Fields(0)->SetAsInteger(id * 10);
    t.Post();
  }
  t.Close();
  {
    TCrvQuery q(nullptr);
    q.SetInMemory(true);
    q.SetSQLText(u"SELECT ID FROM mem_items WHERE ID >= :id");
    q.Prepare();
    EXPECT_EQ(OpenWith(q, 20), (Rows{"20", "30"}));
    q.Close();
    EXPECT_TRUE(q.GetPrepared());
    EXPECT_EQ(OpenWith(q, 30), Rows{"30"});
    q.Close();
  }
  t.DeleteTable();
}

}  // namespace
}  // namespace crv::testing
