// Table copy, import and restructure keep the data; a restructure that fails leaves the
// table with its data under its own name.
#include <gtest/gtest.h>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvTableCopy.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/tests/MemDataSet.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

using fw::UnicodeString;
using fw::Variant;

using Row = std::pair<int, UnicodeString>;

// Fixture whose tests each start with an open database holding one table, Items, with 25 rows and
// an index on NAME. Tests reach it through components of their own.
struct CrvTableCopy : TCrvOpenDatabaseLayer {

  // The base set-up runs first because the table needs its database. The filling component is
  // local and goes when this returns, so no cursor of it stays on Items during a test.
  void SetUp() override {
    TCrvOpenDatabaseLayer::SetUp();
    auto items = Table(u"Items");
    items->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    items->AdvFieldDefs().Add(u"NAME", adtWideString, 20);
    items->AdvIndexDefs().Add(u"ByName", u"NAME");
    items->CreateTable();
    items->Open();
    for (int i = 1; i <= 25; ++i) items->AppendRecord({i, u"item " + fw::IntToStr(i)});
  }
  std::unique_ptr<TCrvTable> Table(const UnicodeString& name, TCrvDatabase* db = nullptr) { return NewTable(name, db); }

  // Walks an open data set from first to last in its current order, which leaves the cursor at the
  // end, not on the record it had. The name argument lets a test read a renamed column.
  static std::vector<Row> Rows(fw::TDataSet& ds, const char16_t* name = u"NAME") {
    std::vector<Row> rows;
    for (ds.First(); !ds.Eof(); ds.Next())
      rows.emplace_back(ds.FieldByName(u"ID")->AsInteger(), ds.FieldByName(name)->AsString());
    return rows;
  }
  // Reads through a fresh component, so the result is what the table holds under that name, not
  // the state of the component being tested.
  std::vector<Row> Rows(const UnicodeString& table, const char16_t* name = u"NAME") {
    auto t = Table(table);
    t->Open();
    return Rows(*t, name);
  }
  // Must stay in step with the loop in SetUp: (1, "item 1") to (25, "item 25"). Comparing vectors
  // checks the order and the number of rows as well as the values.
  static std::vector<Row> Expected() {
    std::vector<Row> rows;
    for (int i = 1; i <= 25; ++i) rows.emplace_back(i, u"item " + fw::IntToStr(i));
    return rows;
  }
  // Sorted so that a comparison does not depend on the order in which the database lists its
  // tables.
  std::vector<UnicodeString> TableNames() {
    fw::TStringList names;
    Db->GetTableNames(names);
    std::vector<UnicodeString> out;
    for (int i = 0; i < names.Count(); ++i) out.push_back(names.Get(i));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(CrvTableCopy, CopyTableCopiesRecordsAndIndexesAndLeavesTheSourceOnItsRecord) {
  auto items = Table(u"Items");
  items->Open();
  // Six steps from ID 1 reach ID 7, which must still be current after the copy has read all 25
  // rows.
  items->MoveBy(6);
  UnicodeString log;
  bool cont = true;
  std::vector<fw::Int32> positions;
  items->OnCopyProgress = [&](fw::TObject*, fw::Int32 p, bool&) { positions.push_back(p); };
  EXPECT_TRUE(items->CopyTable(u"Copy", log, cont));
  EXPECT_TRUE(log.empty()) << fw::ToUtf8(log);
  EXPECT_TRUE(items->Active());
  EXPECT_EQ(items->FieldByName(u"ID")->AsInteger(), 7);
  EXPECT_FALSE(positions.empty());

  auto copy = Table(u"Copy");
  copy->Open();
  EXPECT_EQ(Rows(*copy), Expected());
  // Reads the index definitions from the new table, so the lookup finds an index that was really
  // created there.
  copy->UpdateIndexDefs();
  EXPECT_NE(copy->IndexDefs()->FindByName(u"ByName"), nullptr);

  // A closed source stays closed. Without start and end events the wait window shows the
  // copy (it did for the first one too).
  items->Close();
  copy->Close();
  items->OnCopyProgress = nullptr;
  EXPECT_TRUE(items->CopyTable(u"Copy2", log, cont));
  // One message for each of the two CopyTable calls; the handler set for the first one reported
  // progress but did not replace the window.
  EXPECT_EQ(Ui.WaitMessages, (std::vector<UnicodeString>{u"Copy Table...", u"Copy Table..."}));
  EXPECT_EQ(Ui.WaitWindowsEnded, 2);
  EXPECT_EQ(items->WaitWindow, nullptr);
  EXPECT_FALSE(items->Active());
  EXPECT_EQ(Rows(u"Copy2"), Expected());
}

TEST_F(CrvTableCopy, AnExistingDestinationIsKeptUnlessOverwriteIsAsked) {
  auto other = Table(u"Other");
  other->AdvFieldDefs().Add(u"ID", adtInteger);
  other->AdvFieldDefs().Add(u"NAME", adtWideString, 20);
  other->CreateTable();
  other->Open();
  other->AppendRecord({99, u"keep me"});
  other->Close();

  auto items = Table(u"Items");
  UnicodeString log;
  bool cont = true;
  // With the sixth argument true, the refusal is a false result and a line in the log; the call
  // further down leaves it out and the same refusal is raised as an exception. Row 99 has to
  // survive both.
  EXPECT_FALSE(items->CopyTable(u"Other", log, cont, u"", u"", true));
  EXPECT_NE(log.find(u"Table '"), UnicodeString::npos);
  EXPECT_NE(log.find(u".Other' already exists"), UnicodeString::npos) << fw::ToUtf8(log);
  EXPECT_EQ(Rows(u"Other"), (std::vector<Row>{{99, u"keep me"}}));
  EXPECT_THROW(items->CopyTable(u"Other", log, cont), ECrvException);
  EXPECT_EQ(Rows(u"Other"), (std::vector<Row>{{99, u"keep me"}}));

  // The log still holds the text of the first refusal.
  log.clear();
  // The last argument asks for overwriting: row 99 is gone afterwards and only the 25 source rows
  // remain.
  EXPECT_TRUE(items->CopyTable(u"Other", log, cont, u"", u"", false, true));
  EXPECT_EQ(Rows(u"Other"), Expected());
}

TEST_F(CrvTableCopy, ATableIsNeverCopiedOntoItself) {
  auto items = Table(u"Items");
  UnicodeString log;
  bool cont = true;
  // The names match without regard to case, and the refusal holds even with overwriting asked for,
  // since replacing the destination here would destroy the source.
  EXPECT_FALSE(items->CopyTable(u"ITEMS", log, cont, u"", u"", true, true));
  EXPECT_EQ(log, u"Cannot copy table 'Items' onto itself\r\n");
  ExpectCrvError([&] { items->CopyTable(u"Items", log, cont, u"", u"", false, true); }, 30464,
                 u"Cannot copy table 'Items' onto itself - Native error: 30464");
  EXPECT_EQ(Rows(u"Items"), Expected());
}

TEST_F(CrvTableCopy, CopyTableIntoAnotherDatabaseFile) {
  auto other = std::make_unique<TCrvDatabase>(nullptr);
  other->SetDatabaseName(u"other_db");
  other->SetDatabaseFileName(Dir / u"other.crv");
  other->Password = u"secret";
  other->CreateDatabase();
  auto items = Table(u"Items");
  UnicodeString log;
  bool cont = true;
  // The destination is given by file and password while the component for that file is not yet
  // open. The equal table name is no copy onto itself, because the file differs.
  EXPECT_TRUE(items->CopyTable(u"Items", log, cont, Dir / u"other.crv", u"secret"));
  EXPECT_TRUE(log.empty()) << fw::ToUtf8(log);
  other->Open();
  auto copy = Table(u"Items", other.get());
  copy->Open();
  EXPECT_EQ(Rows(*copy), Expected());
}

TEST_F(CrvTableCopy, CopyTableIntoMemoryAndIntoAFileThatCannotBeOpened) {
  auto items = Table(u"Items");
  UnicodeString log;
  bool cont = true;
  EXPECT_TRUE(items->CopyTable(u"MemItems", log, cont, u"MEMORY"));
  TCrvTable memory(nullptr);
  memory.SetInMemory(true);
  memory.SetTableName(u"MemItems");
  // Deletes the in-memory table however the test ends, since such a table outlives the component
  // that made it. Being declared after the table component, it is destroyed before it. The catch
  // is needed because an exception leaving a destructor ends the program.
  struct Drop {
    TCrvTable& table;
    ~Drop() {
      try {
        table.DeleteTable();
      } catch (...) {
      }
    }
  } drop{memory};
  memory.Open();
  EXPECT_EQ(Rows(memory), Expected());
  memory.Close();
  ExpectCrvError([&] { items->CopyTable(u"MemItems", log, cont, u"MEMORY"); }, 10515,
                 u"Table 'MEMORY.MemItems' already exists - Native error: 10515");

  // The folder does not exist, so no database file can be opened there.
  const UnicodeString missing = Dir / u"no such folder" + u"/x.crv";
  EXPECT_FALSE(items->CopyTable(u"Items", log, cont, missing, u"pw", true));
  // Only the start of the text is compared, as the rest comes from the error that opening raised.
  EXPECT_EQ(log.find(u"Cannot open database '" + missing + u"' to copy table 'Items': "), 0u) << fw::ToUtf8(log);
  EXPECT_ANY_THROW(items->CopyTable(u"Items", log, cont, missing, u"pw"));
  EXPECT_FALSE(items->Active());
}

TEST_F(CrvTableCopy, ImportFromAForeignDataSetTakesFieldsIndexesAndData) {
  fw::testing::TMemDataSet source(nullptr, {{u"ID", fw::ftInteger}, {u"NAME", fw::ftWideString, 20}});
  source.Open();
  for (int i = 1; i <= 25; ++i) source.AppendRecord({i, u"item " + fw::IntToStr(i)});
  fw::TIndexDefs indexes(nullptr);
  // An unnamed primary index is accepted and gets the name idxPrimaryKey, checked at the end.
  indexes.Add(u"", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  // An index without fields cannot be built; it is skipped with a log line while the rest is
  // imported.
  indexes.Add(u"Odd", u"", {});
  auto imported = Table(u"Imported");
  UnicodeString log;
  // False here means that something was logged, not that the import was abandoned: the rows and
  // the primary index are there afterwards.
  EXPECT_FALSE(imported->ImportTable(&source, log, &indexes)) << "the log is not empty";
  EXPECT_EQ(log, u"Cannot import index 'Odd'. Index type is not supported, index skipped\r\n");
  imported->Open();
  EXPECT_EQ(Rows(*imported), Expected());
  imported->UpdateIndexDefs();
  EXPECT_NE(imported->IndexDefs()->FindByName(u"idxPrimaryKey"), nullptr);
}

TEST_F(CrvTableCopy, RestructureKeepsTheDataOfKeptAndRenamedFields) {
  auto items = Table(u"Items");
  // Opening reads the definitions that the restructure starts from, and they remain after closing.
  items->Open();
  items->Close();
  // The existing definition is renamed in place, so the old NAME values arrive under TITLE. EXTRA
  // is a new definition without a source column and comes out NULL.
  items->RestructureFieldDefs().Find(u"NAME")->Name = u"TITLE";
  items->RestructureFieldDefs().Add(u"EXTRA", adtInteger);
  // ByName was defined on NAME, which the new layout lacks, and an index on a missing field makes
  // a restructure fail.
  items->RestructureIndexDefs().Clear();
  UnicodeString log;
  EXPECT_TRUE(items->RestructureTable(log)) << fw::ToUtf8(log);
  EXPECT_EQ(items->GetTableName(), u"Items");
  items->Open();
  EXPECT_EQ(Rows(*items, u"TITLE"), Expected());
  EXPECT_TRUE(items->FieldByName(u"EXTRA")->IsNull());
  items->Close();
  // Also shows that no working table is left behind.
  EXPECT_EQ(TableNames(), std::vector<UnicodeString>{u"Items"});
}

TEST_F(CrvTableCopy, TheRestructureDefinitionsAreTheOnesOpeningRead) {
  auto names = [](const TCrvAdvFieldDefs& defs) {
    std::vector<UnicodeString> out;
    for (Int32 i = 0; i < defs.Count(); ++i) out.push_back(defs.Items(i)->Name);
    return out;
  };
  auto items = Table(u"Items");
  items->Open();
  const std::vector<UnicodeString> fields = names(items->AdvFieldDefs());
  ASSERT_FALSE(fields.empty());
  // Asked for while open, after the definitions changed, and after closing.
  items->AdvFieldDefs().Add(u"LATER", adtInteger);
  // LATER was added to the other definition list only, so it must not show up here.
  EXPECT_EQ(names(items->RestructureFieldDefs()), fields);
  items->Close();
  EXPECT_EQ(names(items->RestructureFieldDefs()), fields);
  // Closing empties this list, while the restructure list keeps its fields.
  EXPECT_EQ(items->AdvFieldDefs().Count(), 0);
  // Asked for only after closing; then changed, and read again by the next opening.
  items->Open();
  items->Close();
  EXPECT_EQ(names(items->RestructureFieldDefs()), fields);
  items->RestructureFieldDefs().Add(u"EXTRA", adtInteger);
  items->Open();
  // The next opening reads the definitions afresh, so the unused EXTRA is dropped.
  EXPECT_EQ(names(items->RestructureFieldDefs()), fields);
  EXPECT_EQ(names(items->AdvFieldDefs()), fields);
  items->Close();
}

TEST_F(CrvTableCopy, ARestructureThatCannotCreateTheTableLeavesItUnchanged) {
  auto items = Table(u"Items");
  items->Open();
  items->Close();
  items->RestructureIndexDefs().Add(u"Broken", u"NO_SUCH_FIELD");
  UnicodeString log;
  // A failure to create the new table is returned as false with a logged reason, unlike a failure
  // while copying rows, which is raised.
  EXPECT_FALSE(items->RestructureTable(log));
  EXPECT_EQ(log.find(u"Error restructuring table. Cannot create table due to error: "), 0u) << fw::ToUtf8(log);
  EXPECT_EQ(items->GetTableName(), u"Items");
  EXPECT_EQ(Rows(u"Items"), Expected());
  EXPECT_EQ(TableNames(), std::vector<UnicodeString>{u"Items"});
}

TEST_F(CrvTableCopy, ARestructureThatFailsWhileCopyingLeavesTheDataUnderItsOwnName) {
  auto items = Table(u"Items");
  items->Open();
  items->Close();
  // A new required field without a default: no old record can be posted into it.
  items->RestructureFieldDefs().Add(u"MUST", adtInteger, 0, true);
  UnicodeString log;
  // The new table can be created here; the failure comes with the first row posted, so the table
  // must be removed again and the old one kept.
  EXPECT_ANY_THROW(items->RestructureTable(log));
  EXPECT_EQ(items->GetTableName(), u"Items");
  EXPECT_FALSE(items->Active());
  EXPECT_EQ(Rows(u"Items"), Expected());
  EXPECT_EQ(TableNames(), std::vector<UnicodeString>{u"Items"}) << "the half-filled new table is gone";
}

}  // namespace
}  // namespace crv::testing
