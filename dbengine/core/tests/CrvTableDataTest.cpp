// The shared steps of table data and database data, the index manager's bookkeeping and
// the cursor's own operations, through the doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "dbengine/core/tests/CrvTableFixture.h"

using namespace crv;
using namespace crv::testing;

namespace {

class CrvTableData : public TTableFixture {};

TEST_F(CrvTableData, DeleteAndRenameAreRefusedWhileCursorsAreOpen) {
  CreateTable({{"A", adtInteger}});
  ExpectCrvError([&] { Table().DeleteTable(Cursor, false); }, 20017,
                          u"Cannot delete table 'Orders'. Table is open by another dataset - Native error: 20017");
  Table().DeleteTable(Cursor, true);
  ExpectCrvError([&] { Table().RenameTable(u"New", Cursor); }, 10150,
                          u"Cannot rename table 'Orders'. Table is open by another dataset - Native error: 10150");
  TTestTableData& table = Table();
  Cursor->CloseTable();
  // With the cursor closed the same rename goes through, and no cursor has to be passed.
  table.RenameTable(u"New", nullptr);
  EXPECT_EQ(table.TableName, u"New");
}

// A field name is held in the table's fields, in the columns of the indexes and in the cursor's
// own list. The table's rename has to change the first two together, or an index column would name
// a field that is gone.
TEST_F(CrvTableData, RenamingFieldsFollowsIntoIndexColumns) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}}, {{"IA", {"A"}}, {"IAB", {"B", "A"}}});
  Table().IndexManager->IndexDefs->GetItem(1)->GetColumn(1)->FieldName = u"a";  // any letter case
  // Refused because b matches the existing field B: names clash without regard to letter case.
  EXPECT_EQ(Raised([&] { Table().RenameField(u"A", u"b"); }).NativeError, 30344);
  EXPECT_EQ(Raised([&] { Table().RenameField(u"X", u"Y"); }).Message, u"Field 'X' not found - Native error: 30343");
  Table().RenameField(u"A", u"Z");
  EXPECT_EQ(Table().IndexManager->IndexDefs->GetItem(0)->GetColumn(0)->FieldName, u"Z");
  EXPECT_EQ(Table().IndexManager->IndexDefs->GetItem(1)->GetColumn(1)->FieldName, u"Z");
  EXPECT_EQ(Table().FieldManager->FieldDefs->GetItem(0)->Name, "Z");
  // The cursor's copy changes on its own only through the base operation.
  EXPECT_EQ(Raised([&] { Cursor->TCrvCursor::RenameField(u"A", u"B"); }).NativeError, 30346);
  // The cursor still knows the field as A, since the table's rename to Z did not reach its list.
  // The qualified call goes to the base version, past any override. Once A has become Q there,
  // asking for A again gives 30345.
  Cursor->TCrvCursor::RenameField(u"A", u"Q");
  EXPECT_EQ(Cursor->FieldDefs->GetItem(0)->Name, "Q");
  EXPECT_EQ(Raised([&] { Cursor->TCrvCursor::RenameField(u"A", u"R"); }).NativeError, 30345);
}

// The cursors' field list is made once per state of the table's list: laid out, with every
// field's table number its position, and made again after any change of the table's list
// (the holders of the old one keep it as it was).
TEST_F(CrvTableData, CursorsShareOneFieldListWhileTheTableListStaysAsItIs) {
  CreateTable({{"A", adtInteger}, {"B", adtString, 10}, {"C", adtInteger}});
  const std::shared_ptr<TCrvFieldDefs> first = Table().CursorFieldDefs();
  ASSERT_EQ(first->GetCount(), 3);
  EXPECT_EQ(Table().CursorFieldDefs(), first);
  for (Int32 i = 0; i < 3; ++i) EXPECT_EQ(first->GetItem(i)->TableFieldNo, i);
  EXPECT_EQ(first->GetItem(0)->MemoryOffset, 1);  // after the null bitmap
  EXPECT_EQ(first->GetItem(1)->MemoryOffset, 1 + first->GetItem(0)->MemoryDataSize);
  EXPECT_EQ(first->GetItem(2)->Name, "C");
  struct TCase {
    const char* What;
    std::function<void()> Change;
    const char* Second;  // the second field's name after the change
  };
  // The cases run in this order and build on each other. Renaming back restores the names of the
  // first list but still counts as a change, and so does laying out again with no field altered.
  const std::vector<TCase> cases = {
      {"rename", [&] { Table().RenameField(u"B", u"BB"); }, "BB"},
      {"rename back", [&] { Table().RenameField(u"BB", u"B"); }, "B"},
      {"layout", [&] { Table().FieldManager->CalculateMemoryOffsets(); }, "B"},
      {"field removed", [&] { Table().FieldManager->FieldDefs->Delete(1); }, "C"},
  };
  std::shared_ptr<TCrvFieldDefs> before = first;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const AnsiString oldSecond = before->GetItem(1)->Name;
    c.Change();
    const std::shared_ptr<TCrvFieldDefs> after = Table().CursorFieldDefs();
    // The pointers are compared. The variable before keeps the old list alive, so a new one cannot
    // take over its address and pass for the same list.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetItem(1)->Name, c.Second);
    EXPECT_EQ(before->GetItem(1)->Name, oldSecond);
    EXPECT_EQ(Table().CursorFieldDefs(), after);
    before = after;
  }
  EXPECT_EQ(first->GetCount(), 3);
  EXPECT_EQ(first->GetItem(1)->Name, "B");
}

// The record size a cursor's layout takes is the table list's as it stands: kept while the
// list stays as it is, taken afresh after any change of it.
TEST_F(CrvTableData, RecordSizeFollowsEveryChangeOfTheFieldList) {
  CreateTable({{"A", adtInteger}, {"B", adtString, 10}, {"C", adtInteger}});
  TCrvFieldDefs& fields = *Table().FieldManager->FieldDefs;
  TCrvFieldDefs wide;
  // This copy is made while the table still has three fields. When the fourth case assigns it,
  // field C comes back after its removal in the second case, along with the longer B.
  wide.Assign(fields);
  wide.GetItem(1)->SetDataType(adtString, 200);
  wide.CalculateMemoryOffsets();
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"as created", [] {}},
      {"field removed", [&] { fields.Delete(2); }},
      {"a field made longer and laid out again", [&] {
         fields.GetItem(1)->SetDataType(adtString, 50);
         fields.CalculateMemoryOffsets();
       }},
      {"the list copied from another", [&] { fields.Assign(wide); }},
      {"a field made shorter and laid out again", [&] {
         fields.GetItem(1)->SetDataType(adtString, 2);
         fields.CalculateMemoryOffsets();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    const Int32 expected = fields.GetMemoryRecordSize();
    // Asked twice: the second answer is the kept one.
    EXPECT_EQ(Table().GetRecordBufferSize(), expected);
    EXPECT_EQ(Table().GetRecordBufferSize(), expected);
    TCrvCursor& cursor = *Cursor;
    // A value no layout gives, so the check below fails if InitCursorRecordLayout leaves the
    // offset alone.
    cursor.FieldDataOffset = -1;
    Table().InitCursorRecordLayout(cursor);
    EXPECT_EQ(cursor.RecordDataSize, expected);
    EXPECT_EQ(cursor.FieldDataOffset, fields.GetItem(0)->MemoryOffset);
  }
}

// The cursor learns where the fields' data begins: behind a null bitmap of one bit per
// field, whole bytes.
TEST_F(CrvTableData, CursorLayoutTellsWhereFieldDataBegins) {
  // Nine fields are the smallest number whose null bits need a second byte. The data therefore
  // begins at 2, and nine integers of 4 bytes make the record 2 + 36 = 38 bytes.
  CreateTable({{"F0", adtInteger}, {"F1", adtInteger}, {"F2", adtInteger}, {"F3", adtInteger}, {"F4", adtInteger},
               {"F5", adtInteger}, {"F6", adtInteger}, {"F7", adtInteger}, {"F8", adtInteger}});
  TCrvCursor& cursor = *Cursor;
  Table().InitCursorRecordLayout(cursor);
  EXPECT_EQ(cursor.FieldDataOffset, 2);
  EXPECT_EQ(cursor.RecordDataSize, 2 + 9 * 4);
}

// The constraints the same way: one list while the table's stays as it is, a new one after
// the table's list changed, in place (resolved, named) or as a list.
TEST_F(CrvTableData, CursorsShareOneConstraintListWhileTheTableListStaysAsItIs) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}}, {},
              [](TCrvConstraintDefs& c) { c.AddNotNull()->TargetName = "B"; });
  const std::shared_ptr<TCrvConstraintDefs> first = Table().CursorConstraintDefs();
  ASSERT_EQ(first->GetCount(), 1);
  EXPECT_EQ(Table().CursorConstraintDefs(), first);
  TCrvConstraintDefs& own = *Table().ConstraintManager->ConstraintDefs;
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  // The order of the cases matters: the list starts with the constraint on B, the third case adds
  // one for A at index 1, and the fourth deletes that index again.
  const std::vector<TCase> cases = {
      {"resolved", [&] { Table().ConstraintManager->ResolveConstraints(); }},
      {"named", [&] { Table().ConstraintManager->GenerateConstraintNames(); }},
      {"added", [&] { own.AddNotNull()->TargetName = "A"; }},
      {"removed", [&] { own.Delete(1); }},
  };
  std::shared_ptr<TCrvConstraintDefs> before = first;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    const std::shared_ptr<TCrvConstraintDefs> after = Table().CursorConstraintDefs();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetCount(), own.GetCount());
    EXPECT_EQ(Table().CursorConstraintDefs(), after);
    before = after;
  }
}

// The base rename gives the cursor a list of its own: the shared one, and the visible
// fields that are the same list, keep their names.
TEST_F(CrvTableData, TheBaseRenameLeavesASharedListAsItWas) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}});
  const std::shared_ptr<TCrvFieldDefs> shared = Table().CursorFieldDefs();
  // Both pointers now name the very list the table hands out, so a rename that wrote into it would
  // show up in the table's shared list too.
  Cursor->FieldDefs = shared;
  Cursor->VisibleFieldDefs = shared;
  Cursor->TCrvCursor::RenameField(u"B", u"Q");
  EXPECT_EQ(Cursor->FieldDefs->GetItem(1)->Name, "Q");
  EXPECT_EQ(Cursor->FieldDefs->GetItem(1)->TableFieldNo, 1);
  EXPECT_EQ(Cursor->FieldDefs->GetItem(1)->MemoryOffset, shared->GetItem(1)->MemoryOffset);
  EXPECT_EQ(shared->GetItem(1)->Name, "B");
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(1)->Name, "B");
  // A rename in the cursor is no change of the table's list, so the shared one is still handed
  // out.
  EXPECT_EQ(Table().CursorFieldDefs(), shared);
}

TEST_F(CrvTableData, SchemaDefinitionsGetFreshObjectIDs) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}}, {{"IA", {"A"}}});
  std::vector<Int32> ids;
  for (Int32 i = 0; i < 2; ++i) ids.push_back(Table().FieldManager->FieldDefs->GetItem(i)->ObjectID);
  ids.push_back(IndexID(u"IA"));
  for (Int32 id : ids) EXPECT_GT(id, 0);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_EQ(Raised([&] { Table().IndexManager->GetIndex(9999); }).Message, u"Index not found - Native error: 20018");
}

TEST_F(CrvTableData, TableWithoutFieldsHasNoRecordSize) {
  CreateTable({{"A", adtInteger}});
  TCrvFieldDefs none;
  Table().FieldManager->FieldDefs->Assign(none);
  EXPECT_EQ(Raised([&] { Table().GetRecordBufferSize(); }).NativeError, 10131);
  // CrvDesignTime is a global, so it has to be set back for the tests that follow. The check in
  // between is an EXPECT, which lets the test go on to the reset even when it fails.
  CrvDesignTime = true;
  EXPECT_EQ(Table().GetRecordBufferSize(), 0);
  CrvDesignTime = false;
}

// A temporary index belongs to the session that made it, and carries a stamp that is compared with
// the record manager's change counter. Equal numbers mean that the index is up to date; a rollback
// rebuilds the ones that lag behind.
TEST_F(CrvTableData, TemporaryIndexesPerSessionAndTheirRefresh) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}});
  Insert({2, 1});
  Insert({1, 2});
  auto fields = Strings({u"A"});
  auto sorts = Strings({u"DESC"});
  auto cases = Strings({u""});
  UnicodeString first, second;
  bool created = false;
  // The created flag tells whether an index had to be built: true the first time, false on the
  // second call, which finds the same fields, order and case setting and returns the same name.
  Cursor->FindOrCreateIndexForFields(fields, sorts, first, created, cases);
  EXPECT_TRUE(created);
  EXPECT_EQ(first.rfind(u"TEMPORARY_INDEX_{", 0), 0u);
  Cursor->FindOrCreateIndexForFields(fields, sorts, second, created, cases);
  EXPECT_FALSE(created);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(Cursor->IndexExistsForFields(fields, sorts, cases));

  TTestSession other;
  other.SessionID = 1;
  TTestCursor& otherCursor = OpenCursor(other);
  // Same table and same columns, but the index of session 0 is not offered to session 1, which
  // gets one of its own with another name.
  EXPECT_FALSE(otherCursor.IndexExistsForFields(fields, sorts, cases));
  UnicodeString third;
  otherCursor.FindOrCreateIndexForFields(fields, sorts, third, created, cases);
  EXPECT_TRUE(created);
  EXPECT_NE(third, first);

  Cursor->SetIndexName(first);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2, 1}));
  // The temporary index follows changes made through its own session; a change it missed
  // (made behind its back) makes it out of date, and the session's rollback rebuilds it.
  TCrvIndexDef& mine = *Table().IndexManager->IndexDefs->FindByName(first);
  Insert({3, 3});
  EXPECT_EQ(mine.ChangeStamp, Table().RecordManager->ChangeCounter);
  TCrvRecordID id;
  std::vector<Byte> record(static_cast<std::size_t>(Table().RecordManager->RecordSize), 0);
  Table().RecordManager->InsertRecord(0, record.data(), id);
  EXPECT_NE(mine.ChangeStamp, Table().RecordManager->ChangeCounter);
  // The counter is static and runs on from test to test, so only the difference is checked.
  const int rebuilds = TSortedVectorIndex::Rebuilds;
  Database.CancelChanges(0);
  EXPECT_EQ(Database.Pages.Rollbacks, (std::vector<Int32>{0}));
  // Every out-of-date temporary index of a table the session has a cursor on.
  EXPECT_EQ(TSortedVectorIndex::Rebuilds, rebuilds + 2);
  // The rollback of session 0 brings the index of session 1 up to date as well: what counts is
  // that session 0 has a cursor on the table, not who made the index.
  EXPECT_EQ(Table().IndexManager->IndexDefs->FindByName(first)->ChangeStamp, Table().RecordManager->ChangeCounter);
  EXPECT_EQ(Table().IndexManager->IndexDefs->FindByName(third)->ChangeStamp, Table().RecordManager->ChangeCounter);
  const int after = TSortedVectorIndex::Rebuilds;
  Database.CancelChanges(0);
  EXPECT_EQ(TSortedVectorIndex::Rebuilds, after);  // up to date: left alone
  // The last cursor was opened on the local session other, which ends with the test body while the
  // fixture's Cursors live on, so the cursor has to go first.
  Cursors.pop_back();
}

TEST_F(CrvTableData, RollbackRefreshesOnlyTablesTheSessionHasOpen) {
  CreateTable({{"A", adtInteger}});
  TableName = u"Other";
  CreateTable({{"A", adtInteger}});
  TTestTableData& other = Table();
  TTestSession second;
  second.SessionID = 1;
  TTestCursor& secondCursor = OpenCursor(second);
  Cursor->CloseTable();  // session 0 keeps a cursor on Orders only
  auto fields = Strings({u"A"});
  auto sorts = Strings({u""});
  auto cases = Strings({u""});
  UnicodeString name;
  bool created = false;
  secondCursor.FindOrCreateIndexForFields(fields, sorts, name, created, cases);
  TCrvRecordID id;
  std::vector<Byte> record(static_cast<std::size_t>(other.RecordManager->RecordSize), 0);
  other.RecordManager->InsertRecord(1, record.data(), id);  // behind the index's back
  const int rebuilds = TSortedVectorIndex::Rebuilds;
  // Session 0 has no cursor on Other any more, so its rollback leaves the stale index there alone:
  // no rebuild, and the stamp still differs.
  Database.CancelChanges(0);
  EXPECT_EQ(TSortedVectorIndex::Rebuilds, rebuilds);
  EXPECT_NE(other.IndexManager->IndexDefs->FindByName(name)->ChangeStamp, other.RecordManager->ChangeCounter);
  // Session 1 has Other open, so its rollback brings exactly one index up to date.
  Database.CancelChanges(1);
  EXPECT_EQ(TSortedVectorIndex::Rebuilds, rebuilds + 1);
  EXPECT_EQ(other.IndexManager->IndexDefs->FindByName(name)->ChangeStamp, other.RecordManager->ChangeCounter);
  Cursors.pop_back();
}

TEST_F(CrvTableData, IndexesFollowRecordChanges) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}}, {{"IA", {"A"}}});
  Insert({3, 0});
  Insert({1, 0});
  Insert({2, 0});
  Cursor->SetIndexName(u"IA");
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{1, 2, 3}));
  // Update: the record with 1 becomes 5.
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  // The index entry is filed under the old key 1, so an update needs the record as it was before
  // Set changes it. This copy serves as that old state.
  std::vector<Byte> old(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
  Cursor->EditOldBuffer = old.data();
  Set(*Cursor, 0, V(5));
  Cursor->PostRecord(false);
  // The buffer is a local of this test, so the cursor must not keep pointing to it.
  Cursor->EditOldBuffer = nullptr;
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{2, 3, 5}));
  // Delete the first in key order; deleting it again changes nothing.
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  const TCrvRecordID gone = Cursor->CurrentRecordID;
  Cursor->DeleteRecord();
  // The deleted ID is put back into the cursor to ask the index manager for the same deletion once
  // more; the entry is gone, and 3 and 5 stay.
  Cursor->CurrentRecordID = gone;
  Table().IndexManager->DeleteRecord(*Cursor);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{3, 5}));
  EXPECT_EQ(Table().IndexManager->IndexDefs->GetItem(0)->ChangeStamp, 5);  // 3 inserts, 1 update, 1 delete
  // Emptying the table empties the indexes.
  Table().EmptyTable(Cursor);
  Table().RecordManager->EmptyTable(Cursor);
  EXPECT_EQ(Walk(*Cursor), (std::vector<long long>{}));
  EXPECT_EQ(Table().IndexManager->OpenIndexes.size(), 0u);
}

TEST_F(CrvTableData, IndexBookkeeping) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}}, {{"IA", {"A"}}});
  Insert({2, 0});
  TCrvBaseIndexManager& m = *Table().IndexManager;
  // A failed build leaves no definition behind.
  TCrvIndexDef broken;
  broken.Name = "IB";
  broken.SetColumnCount(1);
  broken.GetColumn(0)->FieldName = u"B";
  // A static switch of the index double that makes a build fail. It has to be turned off again, as
  // the same definition is built successfully further down and later tests share the switch.
  TSortedVectorIndex::FailCreate = true;
  EXPECT_EQ(Raised([&] { Cursor->AddIndex(broken); }).NativeError, 20119);
  TSortedVectorIndex::FailCreate = false;
  EXPECT_EQ(m.IndexDefs->GetCount(), 1);
  EXPECT_EQ(m.IndexDefs->FindByName(u"IB"), nullptr);
  // The built index has its root and entries; a dropped one is gone.
  Cursor->AddIndex(broken);
  const Int32 id = IndexID(u"IB");
  EXPECT_EQ(m.IndexDefs->FindByObjectID(id)->RootPage, 1);
  TCrvIndex* index = m.GetIndex(id);
  EXPECT_EQ(m.GetIndex(id), index);  // opened once
  EXPECT_EQ(m.GetIndexPageManager(*index), &Database.Pages);
  // Record numbers count from 1, and the one record was there before IB was added, so the build
  // must have entered it.
  EXPECT_EQ(index->GetRecNoOfRecord(0, Cursor->CurrentRecordID, nullptr), 1);
  // The manager drops the open index along with its definition, so the pointer index is not used
  // after this line.
  Table().DeleteIndex(id, Cursor);
  EXPECT_EQ(m.FindOpenIndex(id), nullptr);
  EXPECT_EQ(Raised([&] { m.GetIndex(id); }).NativeError, 20018);
  // Temporary indexes live in the temporary pages.
  auto fields = Strings({u"B"});
  auto sorts = Strings({u""});
  auto cases = Strings({u""});
  UnicodeString name;
  bool created = false;
  Cursor->FindOrCreateIndexForFields(fields, sorts, name, created, cases);
  // GetIndexPageManager gave Pages for IB above; the temporary index gets TemporaryPages, which
  // keeps it apart from the pages of the lasting indexes.
  EXPECT_EQ(m.GetIndexPageManager(*m.GetIndex(IndexID(name.c_str()))), &Database.TemporaryPages);
  // Deleting every index leaves none.
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(m.IndexDefs->GetCount(), 0);
  EXPECT_TRUE(m.OpenIndexes.empty());
}

TEST_F(CrvTableData, ChangesAreCommittedOnlyOutsideTransactions) {
  CreateTable({{"A", adtInteger}});
  // Forgets the commits recorded up to here, so that the list holds only those of the steps below.
  Database.Pages.Commits.clear();
  Insert({1});
  EXPECT_EQ(Database.Pages.Commits, (std::vector<Int32>{0}));
  Session.StartTransaction();
  Insert({2});
  // Within the transaction the insert commits nothing and this cancelling rolls nothing back: the
  // list of commits stays at one entry and Rollbacks stays empty.
  Table().CancelChanges(0, true);
  EXPECT_EQ(Database.Pages.Commits.size(), 1u);
  EXPECT_TRUE(Database.Pages.Rollbacks.empty());
  Session.Commit(false);
  Database.ApplyChanges(0, false);
  EXPECT_EQ(Database.Pages.Commits.size(), 2u);
}

TEST_F(CrvTableData, DatabaseFindsTablesWithoutRegardToCase) {
  CreateTable({{"A", adtInteger}});
  TTestCursor probe(Database, Session, u"ORDERS");
  EXPECT_EQ(Database.FindTableData(probe), &Table());
  EXPECT_EQ(Database.GetTableData(probe), &Table());
  // A table that takes another name is found by it, and no longer by the old one.
  Table().TableName = u"Renamed";
  EXPECT_EQ(Database.FindTableData(probe), nullptr);
  TTestCursor renamed(Database, Session, u"rENAMED");
  EXPECT_EQ(Database.FindTableData(renamed), &Table());
  // No separate call tells the database about a new name, so the lookup has to follow TableName as
  // it stands at the time. Here the old name returns and probe is found again.
  Table().TableName = u"Orders";
  EXPECT_EQ(Database.FindTableData(probe), &Table());
  // Spelled as the table's, other names of the same length, shorter and longer ones.
  for (const auto& [name, found] : std::vector<std::pair<const char16_t*, bool>>{
           {u"Orders", true}, {u"oRDERs", true}, {u"Orderz", false}, {u"ORDERX", false}, {u"Order", false},
           {u"Orders_", false}, {u"", false}}) {
    TTestCursor other(Database, Session, name);
    EXPECT_EQ(Database.FindTableData(other), found ? &Table() : nullptr) << fw::ToUtf8(name);
  }
  EXPECT_TRUE(Database.TableExists(u"orders"));
  EXPECT_FALSE(Database.TableExists(u"Customers"));
  fw::TStringList names;
  Database.GetTableNames(names);
  EXPECT_EQ(names.Count(), 1);
  TTestSession s;
  Database.ConnectSession(&s);
  EXPECT_EQ(s.SessionID, 0);
  // The fixture's own Session is not in this list, so the connected one is the only entry and gets
  // ID 0.
  EXPECT_EQ(Database.Sessions.size(), 1u);
  Database.DisconnectSession(&s);
  EXPECT_TRUE(Database.Sessions.empty());
}

TEST_F(CrvTableData, DatabaseWithoutSessionsFreesItself) {
  // Allocated with new because FreeIfUnused frees the object itself. While a session is connected
  // it returns false and the object stays.
  auto* database = new TTestDatabaseData();
  DatabaseDataList().Add(database);
  TTestSession s;
  database->ConnectSession(&s);
  EXPECT_FALSE(database->FreeIfUnused());
  database->DisconnectSession(&s);
  EXPECT_TRUE(database->FreeIfUnused());
  // The object is gone by now, so only its address is compared, to see that the list dropped it.
  // LockList has to be paired with UnlockList.
  fw::TList* list = DatabaseDataList().LockList();
  EXPECT_EQ(list->IndexOf(database), -1);
  DatabaseDataList().UnlockList();
}

// ---- The cursor's shared operations ----

TEST_F(CrvTableData, CursorFieldValuesAndBuffers) {
  CreateTable({{"Name", adtChar, 10}, {"Small", adtSmallInt}, {"Text", adtString, 5}, {"Wide", adtWideString, 3},
               {"N", adtInteger}});
  Byte* record = Cursor->CurrentRecord;
  Cursor->InitRecordBuffer(record, false);
  TCrvVariant value(bdtUnknown);
  value.SetAsAnsiString("abc");
  // A null buffer means the cursor's current record, which is why the checks below can read
  // through record. The value of 3 characters comes back with a data size of 11: the field's 10
  // characters and a terminator.
  Cursor->SetFieldValue(value, 0, nullptr, true);
  Cursor->GetFieldValue(value, 0, true);
  EXPECT_EQ(value.DataType(), bdtChar);
  EXPECT_EQ(value.DataSize(), 11);
  EXPECT_EQ(value.GetAsAnsiString(), "abc");

  TCrvVariant seven(bdtInteger);
  seven.SetAsInteger(7);
  Cursor->SetFieldValue(seven, 1, nullptr, true);
  EXPECT_EQ(seven.DataType(), bdtSmallInt);  // the caller's value took the field's type
  std::int16_t small;
  std::memcpy(&small, record + Cursor->FieldDefs->GetItem(1)->MemoryOffset, 2);
  EXPECT_EQ(small, 7);

  TCrvVariant null(bdtInteger);
  null.SetNull();
  const std::vector<Byte> before(record, record + Cursor->RecordBufferSize);
  Cursor->SetFieldValue(null, 1, nullptr, true);
  EXPECT_TRUE(GetBufferBit(1, record));
  // The loop starts at 1 because byte 0 holds the null bits of the five fields. Setting null
  // changes the bitmap alone and leaves the old 7 in the data bytes.
  for (Int32 i = 1; i < Cursor->RecordBufferSize; ++i) EXPECT_EQ(record[i], before[i]) << i;
  Cursor->GetFieldValue(value, 1, false);
  EXPECT_TRUE(value.IsNull());

  TCrvVariant tooLong(bdtUnknown);
  tooLong.SetAsAnsiString("abcdef");
  // Six characters do not fit the five of Text. The snapshot shows that a refused value leaves the
  // record as it was, the null bits included.
  const std::vector<Byte> kept(record, record + Cursor->RecordBufferSize);
  EXPECT_EQ(Raised([&] { Cursor->SetFieldValue(tooLong, 2, nullptr, true); }).NativeError, 20056);
  EXPECT_EQ(std::vector<Byte>(record, record + Cursor->RecordBufferSize), kept);

  struct Bad {
    std::function<void()> call;
    Int32 code;
  };
  // Five fields are numbered 0 to 4, so 5 is the first number past the end. Each of the six calls
  // has its own code, and the last flag of the value calls chooses between two of them.
  const Bad bad[] = {{[&] { Cursor->GetFieldValue(value, 5, true); }, 20191},
                     {[&] { Cursor->GetFieldValue(value, 5, false); }, 10317},
                     {[&] { Cursor->SetFieldValue(value, 5, nullptr, true); }, 20192},
                     {[&] { Cursor->SetFieldValue(value, 5, nullptr, false); }, 20193},
                     {[&] { Cursor->GetFieldData(5, nullptr, record); }, 10005},
                     {[&] { Cursor->SetFieldData(5, nullptr, record); }, 10006}};
  for (const Bad& b : bad) {
    const auto raised = Raised(b.call);
    EXPECT_EQ(raised.NativeError, b.code);
    EXPECT_EQ(raised.Message.substr(0, 39), u"Invalid field number - FieldNo = 5, Fie") << b.code;
  }
}

TEST_F(CrvTableData, ClearUnusedRecordBytesLeavesEqualValuesEqual) {
  CreateTable({{"Text", adtString, 5}, {"Wide", adtWideString, 3}, {"N", adtInteger}});
  const Int32 size = Cursor->RecordBufferSize;
  std::vector<Byte> a(static_cast<std::size_t>(size), 0x55), b(static_cast<std::size_t>(size), 0x66);
  for (auto* buffer : {&a, &b}) {
    Cursor->InitRecordBuffer(buffer->data(), false);
    // The null bits that InitRecordBuffer left in byte 0 are kept and the rest is filled again
    // with 0x55 or 0x66, so that bytes left uncleared differ between the buffers.
    std::memset(buffer->data() + 1, buffer == &a ? 0x55 : 0x66, static_cast<std::size_t>(size - 1));
    TCrvVariant v(bdtUnknown);
    v.SetAsAnsiString("ab");
    Cursor->SetFieldValue(v, 0, buffer->data(), true);
    v.Clear(bdtUnknown);
    v.SetAsWideString(u"x");
    Cursor->SetFieldValue(v, 1, buffer->data(), true);
    Cursor->ClearUnusedRecordBytes(buffer->data());
  }
  const TCrvFieldDef& text = *Cursor->FieldDefs->GetItem(0);
  const TCrvFieldDef& wide = *Cursor->FieldDefs->GetItem(1);
  // 6 bytes are five characters and a terminator; the wide field has (3 + 1) * 2 = 8. The compared
  // range runs past the short values ab and x, so their tails must have been cleared.
  EXPECT_EQ(std::memcmp(a.data() + text.MemoryOffset, b.data() + text.MemoryOffset, 6), 0);
  EXPECT_EQ(std::memcmp(a.data() + wide.MemoryOffset, b.data() + wide.MemoryOffset, 8), 0);
  EXPECT_EQ(a[static_cast<std::size_t>(text.MemoryOffset + 2)], 0);
  // The null INTEGER keeps its bytes.
  const TCrvFieldDef& n = *Cursor->FieldDefs->GetItem(2);
  EXPECT_EQ(a[static_cast<std::size_t>(n.MemoryOffset)], 0x55);
}

TEST_F(CrvTableData, ProjectionNamesAndErrors) {
  CreateTable({{"A", adtInteger}, {"B", adtInteger}, {"C", adtInteger}});
  auto names = Strings({u"A", u"B"});
  auto same = Strings({u"X", u"X"});
  // The second list gives the visible names. They have to differ from each other, so the second X
  // becomes X_1, while its TableFieldNo still leads to B.
  Cursor->SetProjection(names, same);
  EXPECT_TRUE(Cursor->ProjectionSet);
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(0)->Name, "X");
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(1)->Name, "X_1");
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(1)->TableFieldNo, 1);
  auto reversed = Strings({u"c", u"b"});
  auto partly = Strings({u"X", u""});
  // A new projection replaces the one before. Fields are found in any letter case, and an empty
  // new name falls back to the table's spelling, B and not b.
  Cursor->SetProjection(reversed, partly);
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(0)->Name, "X");
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(1)->Name, "B");
  EXPECT_EQ(Cursor->VisibleFieldDefs->GetItem(0)->TableFieldNo, 2);
  // Visible numbers reach the table fields behind them.
  Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
  const Int32 seven = 7;
  Cursor->SetFieldData(0, &seven, Cursor->CurrentRecord);  // visible 0 is table field C
  // Visible 0 is table field 2, so its null bit is bit 2. A cleared bit means that the field has a
  // value.
  EXPECT_FALSE(GetBufferBit(2, Cursor->CurrentRecord));
  EXPECT_EQ(Int(2), 7);
  Int32 read = 0;
  EXPECT_TRUE(Cursor->GetFieldData(0, &read, Cursor->CurrentRecord));
  EXPECT_EQ(read, 7);
  EXPECT_FALSE(Cursor->GetFieldData(1, &read, Cursor->CurrentRecord));  // B is null
  TCrvVariant value(bdtUnknown);
  Cursor->GetFieldValue(value, 0, false);
  EXPECT_EQ(value.GetAsInteger(), 7);
  Cursor->SetFieldData(0, nullptr, Cursor->CurrentRecord);
  EXPECT_TRUE(GetBufferBit(2, Cursor->CurrentRecord));

  auto one = Strings({u"A"});
  auto none = Strings({});
  auto unknown = Strings({u"Z"});
  auto empty = Strings({u""});
  EXPECT_EQ(Raised([&] { Cursor->SetProjection(one, none); }).Message,
            u"Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10321");
  EXPECT_EQ(Raised([&] { Cursor->SetProjection(none, none); }).NativeError, 10322);
  EXPECT_EQ(Raised([&] { Cursor->SetProjection(unknown, empty); }).Message,
            u"Cannot find field Z - Native error: 10323");
}

TEST_F(CrvTableData, CursorPositionsAndIndexName) {
  CreateTable({{"A", adtInteger}}, {{"IA", {"A"}}});
  Cursor->SetIndexName(u"nothing");
  // An unknown name is no error: it is kept in IndexName and the ID becomes -1.
  EXPECT_EQ(Cursor->CurrentIndexID, -1);
  EXPECT_EQ(Cursor->IndexName, u"nothing");
  Cursor->SetIndexName(u"ia");
  EXPECT_EQ(Cursor->CurrentIndexID, IndexID(u"IA"));
  Insert({1});
  Insert({2});
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetRecord(grmNext), grrOK);
  const TCrvRecordID id = Cursor->CurrentRecordID;
  void* saved = Cursor->SavePosition();
  EXPECT_EQ(MemoryManager.GetMemSize(saved), 8);
  // Moves away first, from the record with 1 to the one with 2, so that restoring has something to
  // undo.
  Cursor->SetToEnd();
  ASSERT_EQ(Cursor->GetRecord(grmPrior), grrOK);
  Cursor->RestorePosition(saved);
  Cursor->FreeSavedPosition(saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_FALSE(Cursor->Bof);
  EXPECT_FALSE(Cursor->Eof);
  EXPECT_EQ(Cursor->CurrentRecordID, id);

  Byte* key = Cursor->AllocKeyBuffer();
  EXPECT_EQ(MemoryManager.GetMemSize(key), Cursor->RecordDataSize + 6);
  Cursor->InitKeyBuffer(key);
  EXPECT_TRUE(GetBufferBit(0, key));
  MemoryManager.FreeAndNil(key);
  Byte* record = Cursor->AllocRecordBuffer();
  EXPECT_EQ(MemoryManager.GetMemSize(record), Cursor->RecordDataSize + 7);
  Cursor->TCrvCursor::FreeRecordBuffer(record);
  EXPECT_EQ(record, nullptr);
  EXPECT_FALSE(Cursor->NeedsRecordBitmap());
  // Setting a filter is what makes the record bitmap needed; without one the answer was false.
  Cursor->FilterCallback = [](Byte*) { return true; };
  EXPECT_TRUE(Cursor->NeedsRecordBitmap());
}

}  // namespace
