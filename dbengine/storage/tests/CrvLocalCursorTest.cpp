// MEMORY and TEMP tables end to end through the local session and cursor: create, open,
// post, navigate in storage and index order, edit, delete, ranges, BLOBs, transactions,
// and the session's and cursor's refusals. B-tree indexes pass their own integrity check
// after the changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvBTree.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing {
namespace {

struct TField {
  const char* Name;
  TCrvAdvancedFieldType Type;
  Int32 Size = 0;
};

// One table of a process-wide store with a cursor on it and a record buffer.
class CrvLocalCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBTreeRecordIndex(); }
  // The process-wide stores go with the suite, so that nothing outlives the tests.
  static void TearDownTestSuite() { CrvFreeEngineDatabases(); }
  void TearDown() override {
    for (auto& c : cursors_) c->CloseTable();
    for (auto& c : cursors_) {
      if (!c->Session->GetConnected()) continue;
      TCrvLocalCursor dropper(c->Session);
      dropper.TableName = c->TableName;
      try {
        dropper.DeleteTable();
      } catch (const ECrvException&) {
      }
    }
    for (Byte* b : buffers_) MemoryManager.FreeAndNil(b);
    cursors_.clear();
  }

  TCrvLocalSession& Connect(const char16_t* store = u"MEMORY") {
    sessions_.push_back(std::make_unique<TCrvLocalSession>());
    sessions_.back()->DatabaseName = store;
    sessions_.back()->SetConnected(true);
    return *sessions_.back();
  }

  UnicodeString UniqueName() { return u"T" + fw::os::AnsiToWide(std::to_string(fw::os::GetCurrentProcessId())) + u"_" + fw::os::AnsiToWide(std::to_string(++counter_)); }

  // Creates the table (ID integer, NAME string 20, NUM integer by default) with a primary
  // key on ID and an index on NAME, and opens a cursor.
  TCrvLocalCursor& Create(TCrvLocalSession& session, const std::vector<TField>& fields = {},
                          bool withIndexes = true) {
    const std::vector<TField> f =
        fields.empty() ? std::vector<TField>{{"ID", adtInteger}, {"NAME", adtString, 20}, {"NUM", adtInteger}} : fields;
    TCrvFieldDefs fieldDefs;
    for (const TField& x : f) {
      TCrvFieldDef* d = fieldDefs.Add();
      d->Name = x.Name;
      d->SetDataType(x.Type, x.Size);
    }
    TCrvIndexDefs indexDefs;
    TCrvConstraintDefs constraints;
    if (withIndexes) {
      TCrvIndexDef* pk = indexDefs.Add();
      pk->Name = "PK";
      pk->Unique = pk->Primary = true;
      pk->SetColumnCount(1);
      pk->GetColumn(0)->FieldName = fw::os::AnsiToWide(f[0].Name);
      auto* key = constraints.AddPrimaryKey();
      key->Name = "C_PK";
      key->TargetName = "PK";
      key->Columns.push_back({f[0].Name, 0});
      if (f.size() > 1 && f[1].Type != adtBlob) {
        TCrvIndexDef* byName = indexDefs.Add();
        byName->Name = "BYNAME";
        byName->SetColumnCount(1);
        byName->GetColumn(0)->FieldName = fw::os::AnsiToWide(f[1].Name);
        byName->GetColumn(0)->CaseInsensitive = true;
        byName->GetColumn(0)->MaxIndexedSize = 20;
      }
    }
    const UnicodeString name = UniqueName();
    {
      TCrvLocalCursor creator(&session);
      creator.TableName = name;
      creator.CreateTable(&fieldDefs, &indexDefs, &constraints);
    }
    return Open(session, name);
  }

  TCrvLocalCursor& Open(TCrvLocalSession& session, const UnicodeString& name) {
    cursors_.push_back(std::make_unique<TCrvLocalCursor>(&session));
    TCrvLocalCursor& c = *cursors_.back();
    c.TableName = name;
    c.OpenTable(nullptr, nullptr, nullptr);
    buffers_.push_back(c.AllocRecordBuffer());
    c.CurrentRecord = buffers_.back();
    return c;
  }

  void Set(TCrvLocalCursor& c, Int32 field, long long v) {
    TCrvVariant value;
    value.SetAsLargeInt(v);
    c.SetFieldValue(value, field, nullptr, true);
  }
  void Set(TCrvLocalCursor& c, Int32 field, const std::string& v) {
    TCrvVariant value;
    value.SetAsAnsiString(v);
    c.SetFieldValue(value, field, nullptr, true);
  }
  long long Int(TCrvLocalCursor& c, Int32 field) {
    TCrvVariant value;
    c.GetFieldValue(value, field, true);
    return value.IsNull() ? -999 : value.GetAsLargeInt();
  }
  std::string Text(TCrvLocalCursor& c, Int32 field) {
    TCrvVariant value;
    c.GetFieldValue(value, field, true);
    return value.IsNull() ? "<null>" : value.GetAsAnsiString();
  }
  Int32 Insert(TCrvLocalCursor& c, long long id, const std::string& name, long long num = 0) {
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, id);
    Set(c, 1, name);
    Set(c, 2, num);
    c.PostRecord(true);
    return c.LastResult;
  }
  std::vector<long long> Walk(TCrvLocalCursor& c, TCrvGetRecordMode mode = grmNext) {
    std::vector<long long> out;
    if (mode == grmNext)
      c.SetToBegin();
    else
      c.SetToEnd();
    while (c.GetRecord(mode) == grrOK) out.push_back(Int(c, 0));
    return out;
  }
  // Positions the cursor on the record with that ID (storage order).
  bool Seek(TCrvLocalCursor& c, long long id) {
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK)
      if (Int(c, 0) == id) return true;
    return false;
  }
  void CheckIndexes(TCrvLocalCursor& c) {
    TCrvBaseIndexManager& im = *c.TableData()->IndexManager;
    for (Int32 i = 0; i < im.IndexDefs->GetCount(); ++i) {
      auto* index = dynamic_cast<TCrvBTreeRecordIndex*>(im.GetIndex(im.IndexDefs->GetItem(i)->ObjectID));
      ASSERT_NE(index, nullptr);
      index->CheckIntegrity(c.SessionID());
    }
  }

  // Entries of an index, counted along its leaves.
  Int64 KeyCount(TCrvLocalCursor& c, const char16_t* indexName) {
    TCrvBaseIndexManager& im = *c.TableData()->IndexManager;
    auto* index = dynamic_cast<TCrvBTreeRecordIndex*>(im.GetIndex(im.IndexDefs->FindByName(indexName)->ObjectID));
    TCrvBTree tree(im.GetIndexPageManager(*index), index->KeyRef.get());
    tree.RootPage = index->IndexDef->RootPage;
    TCrvKeyPath path;
    Int64 n = 0;
    for (bool more = tree.GoFirst(c.SessionID(), path); more; more = tree.GoNext(c.SessionID(), path)) ++n;
    return n;
  }

  std::vector<std::unique_ptr<TCrvLocalSession>> sessions_;
  std::vector<std::unique_ptr<TCrvLocalCursor>> cursors_;
  std::vector<Byte*> buffers_;
  int counter_ = 0;
};

TEST_F(CrvLocalCursorTest, MemoryTableTakesRecordsAndWalksThemInStorageAndIndexOrder) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  std::mt19937 random(3);
  std::map<std::string, long long> byName;  // names are unique here
  std::vector<long long> ids;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "n" + std::to_string(random() % 1000000);
    if (byName.count(name)) continue;
    ASSERT_EQ(Insert(c, i, name, i * 2), 0);
    EXPECT_EQ(ReadRecordID(c.CurrentRecord + c.RecordDataSize).PageNo, static_cast<Int32>(ids.size()));
    byName[name] = i;
    ids.push_back(i);
  }
  EXPECT_EQ(c.GetRecordCount(), static_cast<Int64>(ids.size()));
  EXPECT_EQ(Walk(c), ids);
  std::vector<long long> reversed(ids.rbegin(), ids.rend());
  EXPECT_EQ(Walk(c, grmPrior), reversed);

  c.SetIndexName(u"BYNAME");
  std::vector<long long> nameOrder;
  for (auto& [n, id] : byName) nameOrder.push_back(id);
  EXPECT_EQ(Walk(c), nameOrder);
  CheckIndexes(c);

  // Record numbers follow the active order.
  c.SetRecNo(10);
  ASSERT_EQ(c.GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(c, 0), nameOrder[9]);
  EXPECT_EQ(c.GetRecNo(), 10);
}

// The cursors of a table hold one field list, which is also their visible fields while no
// projection is set; a projection, a renamed field or a changed table gives the cursor
// concerned a list of its own and leaves what the others show as it was.
TEST_F(CrvLocalCursorTest, CursorsOfATableShareItsFieldsAndChangeThemOnlyForThemselves) {
  TCrvLocalSession& s = Connect();
  TCrvLocalCursor& a = Create(s);
  TCrvLocalCursor& b = Open(s, a.TableName);
  const auto names = [](const TCrvFieldDefs& defs) {
    std::string out;
    for (Int32 i = 0; i < defs.GetCount(); ++i)
      out += defs.GetItem(i)->Name + ":" + std::to_string(defs.GetItem(i)->TableFieldNo) + " ";
    return out;
  };
  EXPECT_EQ(a.FieldDefs, b.FieldDefs);
  EXPECT_EQ(a.VisibleFieldDefs, a.FieldDefs);
  EXPECT_EQ(names(*a.VisibleFieldDefs), "ID:0 NAME:1 NUM:2 ");
  EXPECT_EQ(a.RecordDataSize, b.RecordDataSize);
  ASSERT_EQ(Insert(a, 1, "one", 10), 0);
  ASSERT_TRUE(Seek(b, 1));
  EXPECT_EQ(Text(b, 1), "one");

  fw::TStringList fields, aliases;
  fields.Add(u"NUM");
  fields.Add(u"ID");
  aliases.Add(u"");
  aliases.Add(u"KEY");
  b.SetProjection(fields, aliases);
  EXPECT_EQ(names(*b.VisibleFieldDefs), "NUM:2 KEY:0 ");
  EXPECT_EQ(names(*a.VisibleFieldDefs), "ID:0 NAME:1 NUM:2 ");
  EXPECT_EQ(names(*b.FieldDefs), "ID:0 NAME:1 NUM:2 ");
  TCrvVariant value;
  ASSERT_TRUE(Seek(a, 1));
  a.GetFieldValue(value, 2, false);
  EXPECT_EQ(value.GetAsLargeInt(), 10);
  b.CurrentRecord = a.CurrentRecord;
  b.GetFieldValue(value, 0, false);
  EXPECT_EQ(value.GetAsLargeInt(), 10);

  // A field renamed through one cursor: its lists and every later cursor's follow, the
  // cursors open before keep what they read.
  a.RenameField(u"NAME", u"TITLE");
  EXPECT_EQ(names(*a.FieldDefs), "ID:0 TITLE:1 NUM:2 ");
  EXPECT_EQ(names(*a.VisibleFieldDefs), "ID:0 TITLE:1 NUM:2 ");
  EXPECT_EQ(names(*b.FieldDefs), "ID:0 NAME:1 NUM:2 ");
  TCrvLocalCursor& c = Open(s, a.TableName);
  EXPECT_EQ(names(*c.VisibleFieldDefs), "ID:0 TITLE:1 NUM:2 ");
  EXPECT_EQ(c.FieldDefs, a.FieldDefs);
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(Text(c, 1), "one");
}

TEST_F(CrvLocalCursorTest, SelectingAnotherIndexDropsTheOrderByFieldsState) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  // NUM repeats, so the order by fields shows each NUM once; NAME order shows every record.
  const std::vector<std::pair<std::string, long long>> rows = {{"d", 7}, {"a", 3}, {"c", 7}, {"e", 1}, {"b", 3}};
  for (std::size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(Insert(c, static_cast<long long>(i), rows[i].first, rows[i].second), 0);
  auto fields = std::make_unique<fw::TStringList>();
  auto orders = std::make_unique<fw::TStringList>();
  auto cases = std::make_unique<fw::TStringList>();
  fields->Add(u"NUM");
  orders->Add(u"0");
  cases->Add(u"0");
  c.SetIndexByFields(*fields, *orders, *cases);
  EXPECT_EQ(Walk(c), (std::vector<long long>{3, 1, 0}));

  struct Case {
    const char16_t* index;
    std::vector<long long> ids;
  };
  for (const Case& k : {Case{u"BYNAME", {1, 4, 2, 0, 3}}, Case{u"PK", {0, 1, 2, 3, 4}}, Case{u"", {0, 1, 2, 3, 4}}}) {
    c.SetIndexByFields(*fields, *orders, *cases);
    ASSERT_EQ(Walk(c).size(), 3u);
    c.SetIndexName(k.index);
    EXPECT_EQ(Walk(c), k.ids) << fw::os::WideToAnsi(k.index);
    EXPECT_EQ(c.GetRecordCount(), 5);
  }
}

// An index that refuses some keys only when they are added (no table constraint turns the
// record away first), as a page store that fails mid-insert would: here BYNUM, negative NUMs.
class TRefusingIndex : public TCrvBTreeRecordIndex {
 public:
  using TCrvBTreeRecordIndex::TCrvBTreeRecordIndex;
  void InsertKey(TCrvCursor* cursor) override {
    TCrvVariant num;
    cursor->GetFieldValue(num, 2, true);
    if (IndexDef && IndexDef->Name == "BYNUM" && !num.IsNull() && num.GetAsLargeInt() < 0) throw ECrvException(20064, u"Invalid page number");
    TCrvBTreeRecordIndex::InsertKey(cursor);
  }
  void UpdateKey(TCrvCursor* cursor, bool firstPhase) override {
    TCrvVariant num;
    cursor->GetFieldValue(num, 2, true);
    if (!firstPhase && IndexDef && IndexDef->Name == "BYNUM" && !num.IsNull() && num.GetAsLargeInt() < 0)
      throw ECrvException(20064, u"Invalid page number");
    TCrvBTreeRecordIndex::UpdateKey(cursor, firstPhase);
  }
};

TEST_F(CrvLocalCursorTest, AnInsertRefusedByALaterIndexTakesBackTheEarlierKeys) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  // The table registered the B-tree index when it was made; the index added now is ours.
  RegisterIndexClass([](TCrvBaseIndexManager* m) { return std::make_unique<TRefusingIndex>(m); });
  struct Restore {
    ~Restore() { RegisterBTreeRecordIndex(); }
  } restore;
  TCrvIndexDef byNum;
  byNum.Name = "BYNUM";
  byNum.SetColumnCount(1);
  byNum.GetColumn(0)->FieldName = u"NUM";
  c.AddIndex(byNum);
  ASSERT_EQ(c.IndexDefs->GetCount(), 3);  // PK and BYNAME take their keys first

  ASSERT_EQ(Insert(c, 1, "b", 5), 0);
  ASSERT_EQ(Insert(c, 2, "a", 6), 0);
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_THROW(Insert(c, 3, "c", -5), ECrvException);

  EXPECT_EQ(c.GetRecordCount(), 2);
  CheckIndexes(c);
  for (const char16_t* index : {u"PK", u"BYNAME", u"BYNUM"}) EXPECT_EQ(KeyCount(c, index), 2) << fw::os::WideToAnsi(index);
  c.SetIndexName(u"PK");
  EXPECT_EQ(Walk(c), (std::vector<long long>{1, 2}));
  c.SetIndexName(u"BYNAME");
  EXPECT_EQ(Walk(c), (std::vector<long long>{2, 1}));

  // The refused key's value is free in the other indexes: a record with it goes in.
  ASSERT_EQ(Insert(c, 3, "c", 7), 0);
  CheckIndexes(c);
  for (const char16_t* index : {u"PK", u"BYNAME", u"BYNUM"}) EXPECT_EQ(KeyCount(c, index), 3) << fw::os::WideToAnsi(index);
  c.SetIndexName(u"BYNUM");
  EXPECT_EQ(Walk(c), (std::vector<long long>{1, 2, 3}));
}

TEST_F(CrvLocalCursorTest, AnEditRefusedByALaterIndexLeavesRecordAndIndexesAsBefore) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  RegisterIndexClass([](TCrvBaseIndexManager* m) { return std::make_unique<TRefusingIndex>(m); });
  struct Restore {
    ~Restore() { RegisterBTreeRecordIndex(); }
  } restore;
  TCrvIndexDef byNum;
  byNum.Name = "BYNUM";
  byNum.SetColumnCount(1);
  byNum.GetColumn(0)->FieldName = u"NUM";
  c.AddIndex(byNum);
  ASSERT_EQ(c.IndexDefs->GetCount(), 3);  // PK and BYNAME take the new keys first

  ASSERT_EQ(Insert(c, 1, "b", 5), 0);
  ASSERT_EQ(Insert(c, 2, "a", 6), 0);
  std::vector<Byte> old(static_cast<std::size_t>(c.RecordBufferSize));
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(Seek(c, 1));
    c.BeginEdit();
    ASSERT_EQ(c.LastResult, 0);
    std::memcpy(old.data(), c.CurrentRecord, old.size());
    c.EditOldBuffer = old.data();
    Set(c, 0, 9);
    Set(c, 1, "0");  // would sort first by name
    Set(c, 2, -5);
    EXPECT_ANY_THROW(c.PostRecord(false));
    c.CancelEdit(false);
    c.EditOldBuffer = nullptr;
  }

  EXPECT_EQ(c.GetRecordCount(), 2);
  CheckIndexes(c);
  for (const char16_t* index : {u"PK", u"BYNAME", u"BYNUM"}) EXPECT_EQ(KeyCount(c, index), 2) << fw::os::WideToAnsi(index);
  c.SetIndexName(u"PK");
  EXPECT_EQ(Walk(c), (std::vector<long long>{1, 2}));
  c.SetIndexName(u"BYNAME");
  EXPECT_EQ(Walk(c), (std::vector<long long>{2, 1}));
  c.SetIndexName(u"BYNUM");
  EXPECT_EQ(Walk(c), (std::vector<long long>{1, 2}));
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(Text(c, 1), "b");
  EXPECT_EQ(Int(c, 2), 5);
}

TEST_F(CrvLocalCursorTest, EditsAndDeletesKeepRecordsAndIndexesInStep) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(Insert(c, i, "name" + std::to_string(1000 + i)), 0);

  // Rename every tenth record to sort first, delete every seventh.
  std::vector<Byte> old(static_cast<std::size_t>(c.RecordBufferSize));
  for (int i = 0; i < 400; i += 10) {
    ASSERT_TRUE(Seek(c, i));
    c.BeginEdit();
    ASSERT_EQ(c.LastResult, 0);
    std::memcpy(old.data(), c.CurrentRecord, old.size());
    c.EditOldBuffer = old.data();
    Set(c, 1, "A" + std::to_string(1000 + i));
    c.PostRecord(false);
    ASSERT_EQ(c.LastResult, 0);
    c.EditOldBuffer = nullptr;
  }
  std::vector<long long> kept;
  for (int i = 0; i < 400; ++i) {
    if (i % 7 == 0) {
      ASSERT_TRUE(Seek(c, i));
      c.DeleteRecord();
      ASSERT_EQ(c.LastResult, 0);
    } else {
      kept.push_back(i);
    }
  }
  EXPECT_EQ(Walk(c), kept);
  CheckIndexes(c);
  c.SetIndexName(u"BYNAME");
  std::vector<long long> expected;
  for (long long id : kept)
    if (id % 10 == 0) expected.push_back(id);
  for (long long id : kept)
    if (id % 10 != 0) expected.push_back(id);
  EXPECT_EQ(Walk(c), expected);

  // A duplicate primary key is refused with the check's result code; nothing is stored.
  const Int64 before = c.GetRecordCount();
  EXPECT_EQ(Insert(c, 1, "dup"), crvPostCheckFailed);
  EXPECT_FALSE(c.LastErrorMessage.empty());
  EXPECT_EQ(c.GetRecordCount(), before);

  // A record changed behind the editor's back is refused (-4) with the caller's values kept.
  ASSERT_TRUE(Seek(c, 5));
  std::memcpy(old.data(), c.CurrentRecord, old.size());
  TCrvLocalCursor& other = Open(session, c.TableName);
  ASSERT_TRUE(Seek(other, 5));
  std::vector<Byte> otherOld(static_cast<std::size_t>(other.RecordBufferSize));
  std::memcpy(otherOld.data(), other.CurrentRecord, otherOld.size());
  other.EditOldBuffer = otherOld.data();
  other.BeginEdit();
  Set(other, 2, 777);
  other.PostRecord(false);
  ASSERT_EQ(other.LastResult, 0);
  c.EditOldBuffer = old.data();
  Set(c, 2, 555);
  c.PostRecord(false);
  EXPECT_EQ(c.LastResult, crvRecordChanged);
  EXPECT_EQ(Int(c, 2), 555);
  c.EditOldBuffer = nullptr;
  // Deleting a record that another cursor removed leaves -7.
  ASSERT_TRUE(Seek(c, 6));
  ASSERT_TRUE(Seek(other, 6));
  other.DeleteRecord();
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, crvRecordDeletedOnDelete);
}

// A cursor stepping along an index keeps the record ids of its leaf between steps: rows
// another cursor inserts, deletes or moves within that leaf meanwhile are seen at the next
// step, in both directions.
TEST_F(CrvLocalCursorTest, StepsAlongAnIndexSeeChangesMadeInTheLeafBetweenThem) {
  for (const TCrvGetRecordMode mode : {grmNext, grmPrior}) {
    SCOPED_TRACE(mode == grmNext ? "forward" : "backward");
    TCrvLocalSession& session = Connect();
    TCrvLocalCursor& c = Create(session);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(Insert(c, i, "name" + std::to_string(1000 + i)), 0);
    c.SetIndexName(u"BYNAME");
    const bool forward = mode == grmNext;
    if (forward)
      c.SetToBegin();
    else
      c.SetToEnd();
    std::vector<long long> seen;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(c.GetRecord(mode), grrOK);
      seen.push_back(Int(c, 0));
    }
    // Ahead of the cursor: one row inserted next to it, one deleted, one moved behind it.
    const long long last = seen.back();
    const long long near = forward ? last + 1 : last - 1, gone = forward ? last + 3 : last - 3,
                    moved = forward ? last + 5 : last - 5;
    TCrvLocalCursor& other = Open(session, c.TableName);
    // "name<k>a" sorts right after "name<k>": next to the cursor's row on the side it goes.
    ASSERT_EQ(Insert(other, 500, "name" + std::to_string(1000 + (forward ? last : last - 1)) + "a"), 0);
    ASSERT_TRUE(Seek(other, gone));
    other.DeleteRecord();
    ASSERT_EQ(other.LastResult, 0);
    ASSERT_TRUE(Seek(other, moved));
    std::vector<Byte> old(static_cast<std::size_t>(other.RecordBufferSize));
    std::memcpy(old.data(), other.CurrentRecord, old.size());
    other.EditOldBuffer = old.data();
    other.BeginEdit();
    Set(other, 1, forward ? std::string("a") : std::string("z"));
    other.PostRecord(false);
    ASSERT_EQ(other.LastResult, 0);
    other.EditOldBuffer = nullptr;

    std::vector<long long> rest;
    while (c.GetRecord(mode) == grrOK) rest.push_back(Int(c, 0));
    std::vector<long long> expected{500};
    for (long long id = near; forward ? id < 200 : id >= 0; id += forward ? 1 : -1)
      if (id != gone && id != moved) expected.push_back(id);
    EXPECT_EQ(rest, expected);
    CheckIndexes(c);
  }
}

TEST_F(CrvLocalCursorTest, RangesLimitTheIndexWalkAndTheCount) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Insert(c, i, "k" + std::to_string(100 + i)), 0);
  c.SetIndexName(u"BYNAME");
  Byte* low = c.AllocKeyBuffer();
  Byte* high = c.AllocKeyBuffer();
  c.InitKeyBuffer(low);
  c.InitKeyBuffer(high);
  TCrvVariant v;
  v.SetAsAnsiString("K150");  // case-insensitive column
  c.SetFieldValue(v, 1, low, true);
  v.SetAsAnsiString("k159");
  c.SetFieldValue(v, 1, high, true);
  c.SetRange(low, high, false, true, 1, 1);
  std::vector<long long> expected;
  for (int i = 50; i < 59; ++i) expected.push_back(i);
  EXPECT_EQ(Walk(c), expected);
  EXPECT_EQ(c.GetRecordCount(), 9);
  // A record posted inside the range shows up; one outside does not.
  ASSERT_EQ(Insert(c, 1000, "k1505"), 0);
  ASSERT_EQ(Insert(c, 1001, "k9"), 0);
  EXPECT_EQ(c.GetRecordCount(), 10);
  c.CancelRange();
  EXPECT_EQ(c.GetRecordCount(), 302);
  MemoryManager.FreeAndNil(low);
  MemoryManager.FreeAndNil(high);
}

TEST_F(CrvLocalCursorTest, StepsInARangeFollowItsLimitsAsTheyAreAtEachStep) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Insert(c, i, "k" + std::to_string(100 + i)), 0);
  c.SetIndexName(u"BYNAME");
  Byte* low = c.AllocKeyBuffer();
  Byte* high = c.AllocKeyBuffer();
  c.InitKeyBuffer(low);
  c.InitKeyBuffer(high);
  TCrvVariant v;
  v.SetAsAnsiString("k150");
  c.SetFieldValue(v, 1, low, true);
  v.SetAsAnsiString("k153");
  c.SetFieldValue(v, 1, high, true);
  c.SetRange(low, high, false, false, 1, 1);
  c.SetToBegin();
  std::vector<long long> seen;
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  seen.push_back(Int(c, 0));
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  seen.push_back(Int(c, 0));
  // The end of the range moves between two steps (its key buffer is the cursor's): the
  // steps after it go as far as the new end, not the one the earlier steps sought.
  v.SetAsAnsiString("k156");
  c.SetFieldValue(v, 1, high, true);
  while (c.GetRecord(grmNext) == grrOK) seen.push_back(Int(c, 0));
  EXPECT_EQ(seen, (std::vector<long long>{50, 51, 52, 53, 54, 55, 56}));
  // Back and forth over the same entries: each direction keeps its own limit.
  EXPECT_EQ(Walk(c, grmPrior), (std::vector<long long>{56, 55, 54, 53, 52, 51, 50}));
  c.SetToBegin();
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  ASSERT_EQ(c.GetRecord(grmNext), grrOK);
  ASSERT_EQ(c.GetRecord(grmPrior), grrOK);
  EXPECT_EQ(Int(c, 0), 50);
  EXPECT_EQ(c.GetRecord(grmPrior), grrBof);
  c.CancelRange();
  MemoryManager.FreeAndNil(low);
  MemoryManager.FreeAndNil(high);
}

TEST_F(CrvLocalCursorTest, BlobValuesAreStoredReplacedAndFreedOnlyAfterASuccessfulUpdate) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}, {"DATA", adtBlob}});
  auto& table = *static_cast<TCrvMemoryTableData*>(c.TableData());
  auto writeBlob = [&](const std::string& text) {
    fw::TStream* s = c.OpenBlob(1, 0, true, false, nullptr);
    if (!text.empty()) s->Write(text.data(), static_cast<Int64>(text.size()));
    c.CloseBlob(1);
  };
  auto readBlob = [&]() {
    fw::TStream* s = c.OpenBlob(1, 1, false, false, nullptr);
    std::string out(static_cast<std::size_t>(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), static_cast<Int64>(out.size()));
    c.CloseBlob(1);
    return out;
  };
  const std::string big(300000, 'x');  // several blocks
  c.InitRecordBuffer(c.CurrentRecord, true);
  Set(c, 0, 1);
  writeBlob(big);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  c.InitRecordBuffer(c.CurrentRecord, true);
  Set(c, 0, 2);
  writeBlob("");  // an empty value stays null
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_TRUE(GetBufferBit(1, c.CurrentRecord));
  EXPECT_EQ(table.LiveBlobCount(), 1);

  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(readBlob(), big);
  // The field holds a small handle into the table's block list, never an address that a
  // 64-bit build would have to squeeze into it.
  const Byte* field = c.CurrentRecord + c.FieldDefs->GetItem(1)->MemoryOffset;
  EXPECT_EQ(table.BlobHandle(c.CurrentRecord, 1), 1);
  EXPECT_TRUE(std::all_of(field + 4, field + c.FieldDefs->GetItem(1)->MemoryDataSize, [](Byte b) { return b == 0; }));
  // A second writable stream on the field is refused; readers may share.
  c.OpenBlob(1, 2, false, true, nullptr);
  EXPECT_THROW(c.OpenBlob(1, 0, false, true, nullptr), ECrvException);
  c.OpenBlob(1, 1, false, true, nullptr);
  c.FreeBlobs(false);

  // Cancelled edit: the stored value survives and the new block is gone.
  c.BeginEdit();
  writeBlob("replacement");
  EXPECT_EQ(table.LiveBlobCount(), 2);
  c.CancelEdit(false);
  EXPECT_EQ(table.LiveBlobCount(), 1);
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(readBlob(), big);

  // Refused update: the stored value survives too.
  std::vector<Byte> old(static_cast<std::size_t>(c.RecordBufferSize));
  std::memcpy(old.data(), c.CurrentRecord, old.size());
  // The stored record no longer matches what the editor saw.
  old[static_cast<std::size_t>(c.FieldDefs->GetItem(0)->MemoryOffset)] ^= 1;
  c.EditOldBuffer = old.data();
  writeBlob("lost");
  c.PostRecord(false);
  EXPECT_NE(c.LastResult, 0);
  c.CancelEdit(false);
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(readBlob(), big);

  // Successful update: the old block goes, the new value is read back.
  std::memcpy(old.data(), c.CurrentRecord, old.size());
  writeBlob("replacement");
  c.PostRecord(false);
  ASSERT_EQ(c.LastResult, 0);
  c.EditOldBuffer = nullptr;
  EXPECT_EQ(table.LiveBlobCount(), 1);
  ASSERT_TRUE(Seek(c, 1));
  EXPECT_EQ(readBlob(), "replacement");
  // Deleting the record frees its block.
  c.DeleteRecord();
  EXPECT_EQ(table.LiveBlobCount(), 0);
}

TEST_F(CrvLocalCursorTest, RollbackTakesBackInsertsThatSplitIndexPages) {
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Create(session);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Insert(c, i, "a" + std::to_string(i), 10000 + i), 0);
  // A temporary index of this session over NUM.
  auto fields = std::make_unique<fw::TStringList>();
  auto orders = std::make_unique<fw::TStringList>();
  auto cases = std::make_unique<fw::TStringList>();
  fields->Add(u"NUM");
  orders->Add(u"0");
  cases->Add(u"0");
  c.SetIndexByFields(*fields, *orders, *cases);
  session.StartTransaction();
  // Enough inserts to split index pages many times: new pages referenced by old ones.
  for (int i = 50; i < 3000; ++i) ASSERT_EQ(Insert(c, i, "b" + std::to_string(i), 3000 - i), 0);
  session.Rollback();
  // The records are gone again, and every index holds exactly the records left.
  EXPECT_EQ(c.GetRecordCount(), 50);
  CheckIndexes(c);
  std::vector<long long> byNum(50);
  for (int i = 0; i < 50; ++i) byNum[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(Walk(c), byNum);
  c.SetIndexName(u"PK");
  EXPECT_EQ(Walk(c), byNum);
  EXPECT_EQ(KeyCount(c, u"PK"), 50);
  EXPECT_EQ(KeyCount(c, u"BYNAME"), 50);
  EXPECT_THROW(session.Rollback(), ECrvException);
  EXPECT_THROW(session.Commit(false), ECrvException);
}

// Random inserts, updates and deletes of a MEMORY table with BLOB values, inside a
// transaction; the rollback leaves every record, key and BLOB as they were before it, the
// commit as the transaction left them. Another session's cursor reads the records in
// between (the store keeps no session's changes apart) and its own posts outside the
// transaction stay.
TEST_F(CrvLocalCursorTest, RollbackOfAMemoryTableRestoresRecordsKeysAndBlobs) {
  TCrvLocalSession& session = Connect();
  TCrvLocalSession& other = Connect();
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}, {"NAME", adtString, 20}, {"NUM", adtInteger},
                                        {"DATA", adtBlob}});
  TCrvLocalCursor& o = Open(other, c.TableName);
  auto& table = static_cast<TCrvMemoryTableData&>(*c.TableData());
  struct TRow {
    std::string Name;
    long long Num;
    std::string Data;
    bool operator==(const TRow&) const = default;
  };
  using TModel = std::map<long long, TRow>;
  auto writeBlob = [&](const std::string& text) {
    fw::TStream* s = c.OpenBlob(3, 0, true, false, nullptr);
    if (!text.empty()) s->Write(text.data(), static_cast<Int64>(text.size()));
    c.CloseBlob(3);
  };
  auto readBlob = [&](TCrvLocalCursor& cursor) {
    fw::TStream* s = cursor.OpenBlob(3, 1, false, false, nullptr);
    std::string out(static_cast<std::size_t>(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), static_cast<Int64>(out.size()));
    cursor.CloseBlob(3);
    return out;
  };
  auto insert = [&](long long id, const TRow& row) {
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, id);
    Set(c, 1, row.Name);
    Set(c, 2, row.Num);
    writeBlob(row.Data);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, 0);
  };
  auto update = [&](long long id, const TRow& row, bool blob) {
    ASSERT_TRUE(Seek(c, id));
    std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
    c.EditOldBuffer = old.data();
    c.BeginEdit();
    ASSERT_EQ(c.LastResult, 0);
    Set(c, 1, row.Name);
    Set(c, 2, row.Num);
    if (blob) writeBlob(row.Data);
    c.PostRecord(false);
    c.EditOldBuffer = nullptr;
    ASSERT_EQ(c.LastResult, 0);
  };
  auto remove = [&](long long id) {
    ASSERT_TRUE(Seek(c, id));
    c.DeleteRecord();
    ASSERT_EQ(c.LastResult, 0);
  };
  // What the table holds, read in storage order, through both indexes and by a search in
  // each for each record's key: all of them must tell the same.
  auto expectTable = [&](const TModel& model, const char* when) {
    SCOPED_TRACE(when);
    c.SetIndexName(u"");
    TModel read;
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) read[Int(c, 0)] = TRow{Text(c, 1), Int(c, 2), readBlob(c)};
    auto describe = [](const TModel& rows) {
      std::string out;
      for (const auto& [id, row] : rows)
        out += std::to_string(id) + ":" + row.Name + ":" + std::to_string(row.Num) + ":" +
               std::to_string(row.Data.size()) + (row.Data.empty() ? "" : row.Data.substr(0, 1)) + " ";
      return out;
    };
    EXPECT_EQ(describe(read), describe(model));
    EXPECT_EQ(c.GetRecordCount(), static_cast<Int64>(model.size()));
    std::vector<long long> ids;
    for (const auto& [id, row] : model) ids.push_back(id);
    c.SetIndexName(u"PK");
    EXPECT_EQ(Walk(c), ids);
    std::vector<std::pair<std::string, long long>> names;
    for (const auto& [id, row] : model) names.emplace_back(row.Name, id);
    std::sort(names.begin(), names.end());
    c.SetIndexName(u"BYNAME");
    std::vector<std::string> nameOrder;
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) nameOrder.push_back(Text(c, 1));
    std::vector<std::string> wanted;
    for (const auto& [name, id] : names) wanted.push_back(name);
    EXPECT_EQ(nameOrder, wanted);
    c.SetIndexName(u"");
    EXPECT_EQ(KeyCount(c, u"PK"), static_cast<Int64>(model.size()));
    EXPECT_EQ(KeyCount(c, u"BYNAME"), static_cast<Int64>(model.size()));
    CheckIndexes(c);
    // Every key found by a search of its index (a range of that one key), on the records
    // that hold it.
    Byte* low = o.AllocKeyBuffer();
    Byte* high = o.AllocKeyBuffer();
    fw::TFinally freeKeys([&] {
      MemoryManager.FreeAndNil(low);
      MemoryManager.FreeAndNil(high);
    });
    auto seek = [&](const char16_t* index, Int32 field, const TCrvVariant& key) {
      o.SetIndexName(index);
      o.InitKeyBuffer(low);
      o.InitKeyBuffer(high);
      TCrvVariant value;
      value.Assign(key, true);
      o.SetFieldValue(value, field, low, true);
      value.Assign(key, true);
      o.SetFieldValue(value, field, high, true);
      o.SetRange(low, high, false, false, 1, 1);
      std::vector<long long> found = Walk(o);
      o.CancelRange();
      o.SetIndexName(u"");
      std::sort(found.begin(), found.end());
      return found;
    };
    for (const auto& [id, row] : model) {
      TCrvVariant key;
      key.SetAsLargeInt(id);
      EXPECT_EQ(seek(u"PK", 0, key), std::vector<long long>{id});
      TCrvVariant name;
      name.SetAsAnsiString(row.Name);
      std::vector<long long> same;
      for (const auto& [otherId, otherRow] : model)
        if (otherRow.Name == row.Name) same.push_back(otherId);
      EXPECT_EQ(seek(u"BYNAME", 1, name), same) << row.Name;
    }
    Int64 blobs = 0;
    for (const auto& [id, row] : model) blobs += row.Data.empty() ? 0 : 1;
    EXPECT_EQ(table.LiveBlobCount(), blobs);
  };

  std::mt19937 random(11);
  TModel model;
  long long nextId = 1;
  auto randomRow = [&]() {
    const std::string name = "n" + std::to_string(random() % 100000);
    const std::size_t size = random() % 4 == 0 ? 0 : random() % 3000;
    return TRow{name, static_cast<long long>(random() % 1000), std::string(size, static_cast<char>('a' + random() % 26))};
  };
  for (int i = 0; i < 40; ++i) {
    const TRow row = randomRow();
    insert(nextId, row);
    model[nextId++] = row;
  }
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 6); rounds.Next();) {
    SCOPED_TRACE("round " + std::to_string(rounds.Round()));
    const bool commit = rounds.Round() % 3 == 2;
    TModel changed = model;
    session.StartTransaction();
    const int steps = 1 + static_cast<int>(random() % 60);
    for (int step = 0; step < steps; ++step) {
      const unsigned kind = changed.empty() ? 0 : random() % 4;
      auto any = [&]() {
        auto it = changed.begin();
        std::advance(it, static_cast<long>(random() % changed.size()));
        return it->first;
      };
      if (kind == 0) {
        const TRow row = randomRow();
        ASSERT_NO_FATAL_FAILURE(insert(nextId, row));
        changed[nextId++] = row;
      } else if (kind == 3) {
        const long long id = any();
        ASSERT_NO_FATAL_FAILURE(remove(id));
        changed.erase(id);
      } else {
        const long long id = any();
        TRow row = randomRow();
        const bool blob = kind == 1;
        // A stream opened for writing and left unwritten changes nothing.
        if (!blob)
          row.Data = changed[id].Data;
        else if (row.Data.empty())
          row.Data = "new";
        ASSERT_NO_FATAL_FAILURE(update(id, row, blob));
        changed[id] = row;
      }
    }
    // The other session reads what the transaction did so far.
    o.SetToBegin();
    Int64 seen = 0;
    while (o.GetRecord(grmNext) == grrOK) ++seen;
    EXPECT_EQ(seen, static_cast<Int64>(changed.size()));
    if (commit) {
      session.Commit(false);
      model = changed;
      ASSERT_NO_FATAL_FAILURE(expectTable(model, "after the commit"));
    } else {
      session.Rollback();
      ASSERT_NO_FATAL_FAILURE(expectTable(model, "after the rollback"));
    }
    // A record of the other session outside any transaction, which stays.
    const TRow row = randomRow();
    o.InitRecordBuffer(o.CurrentRecord, true);
    Set(o, 0, nextId);
    Set(o, 1, row.Name);
    Set(o, 2, row.Num);
    o.PostRecord(true);
    ASSERT_EQ(o.LastResult, 0);
    model[nextId++] = TRow{row.Name, row.Num, ""};
  }
  ASSERT_NO_FATAL_FAILURE(expectTable(model, "at the end"));
}

TEST_F(CrvLocalCursorTest, TemporaryTablesAppendOnlyAndKeepBlobs) {
  TCrvLocalSession& session = Connect(u"TEMP");
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}, {"NAME", adtString, 20}, {"DATA", adtBlob}});
  EXPECT_NE(dynamic_cast<TCrvTemporaryTableData*>(c.TableData()), nullptr);
  for (int i = 0; i < 200; ++i) {
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, 199 - i);
    Set(c, 1, "t" + std::to_string(1000 - i));
    fw::TStream* s = c.OpenBlob(2, 0, true, false, nullptr);
    const std::string text = "blob" + std::to_string(i);
    s->Write(text.data(), static_cast<Int64>(text.size()));
    c.CloseBlob(2);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, 0);
  }
  c.SetIndexName(u"PK");
  std::vector<long long> ascending(200);
  for (int i = 0; i < 200; ++i) ascending[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(Walk(c), ascending);
  CheckIndexes(c);
  ASSERT_TRUE(Seek(c, 150));
  fw::TStream* s = c.OpenBlob(2, 1, false, false, nullptr);
  std::string text(static_cast<std::size_t>(s->GetSize()), '\0');
  s->Read(text.data(), static_cast<Int64>(text.size()));
  c.CloseBlob(2);
  EXPECT_EQ(text, "blob49");
  c.BeginEdit();
  EXPECT_EQ(c.LastResult, crvTemporaryEdit);
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, crvTemporaryDelete);
  EXPECT_EQ(c.GetRecordCount(), 200);
  c.TableData()->SetPhysicalRecNo(c, 0);  // below 1: the first record
  ASSERT_EQ(c.GetRecord(grmCurrent), grrOK);
  EXPECT_EQ(Int(c, 0), 199);
}

// A temporary record's id is its insertion number in 48 bits, so that a result may hold
// more than 2^31 rows: the numbers survive every conversion and order as numbers.
TEST_F(CrvLocalCursorTest, TemporaryRecordIdsCarryFortyEightBitNumbers) {
  TCrvLocalSession& session = Connect(u"TEMP");
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}, {"NAME", adtString, 20}}, false);
  TCrvTableData& table = *c.TableData();
  for (const Int64 n : {Int64{0}, Int64{INT32_MAX}, Int64{1} << 31, (Int64{1} << 32) + 5, (Int64{1} << 48) - 1}) {
    const TCrvRecordID id = table.BitNoToRecordID(n);
    EXPECT_EQ(table.RecordIDToBitNo(id), n);
    table.SetPhysicalRecNo(c, n + 1);
    EXPECT_EQ(table.GetPhysicalRecNo(c), n + 1);
  }
  TCrvBaseRecordManager& records = *table.RecordManager;
  const TCrvRecordID above = table.BitNoToRecordID((Int64{1} << 32) + 1);
  const TCrvRecordID below = table.BitNoToRecordID(INT32_MAX);
  EXPECT_EQ(records.CompareRecordIDs(above, below), 1);
  EXPECT_EQ(records.CompareRecordIDs(below, above), -1);
  EXPECT_EQ(records.CompareRecordIDs(above, above), 0);
  EXPECT_EQ(records.GetRecordPosition(0, above), -1);
}

// A BLOB value handed over as a stored block (a table copy) is NULL when its logical size
// is 0, whatever bytes its compressed stream kept; any other value is appended.
TEST_F(CrvLocalCursorTest, TemporaryBlobBlockOfLogicalSizeZeroIsNull) {
  TCrvLocalSession& session = Connect(u"TEMP");
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}, {"DATA", adtBlob}}, false);
  TCrvTableData& table = *c.TableData();
  std::vector<Byte> record(static_cast<std::size_t>(c.RecordBufferSize), 0);
  auto block = [](Int32 count, Int64 logical, const std::string& stored) {
    std::vector<Byte> b(12 + stored.size());
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<Byte>(count >> (8 * i));
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(4 + i)] = static_cast<Byte>(logical >> (8 * i));
    std::memcpy(b.data() + 12, stored.data(), stored.size());
    return b;
  };
  struct Case { Int32 count; Int64 logical; std::string stored; bool null; };
  const Case cases[] = {
      {1, 0, std::string(16, 'z'), true},  // an empty value whose stream kept a block
      {0, 0, "", true},
      {1, 5, "hello", false},
  };
  for (const Case& k : cases) {
    SetBufferBit(false, 1, record.data());
    const std::vector<Byte> b = block(k.count, k.logical, k.stored);
    table.WriteBlobData(record.data(), 1, b.data(), static_cast<Int64>(b.size()));
    EXPECT_EQ(GetBufferBit(1, record.data()), k.null) << k.logical << " " << k.stored.size();
    if (k.null) continue;
    void* data = nullptr;
    Int64 size = 0;
    table.ReadBlobData(record.data(), 1, data, size);
    ASSERT_EQ(size, static_cast<Int64>(b.size()));
    EXPECT_EQ(std::memcmp(data, b.data(), b.size()), 0);
    table.FreeBlobData(data);
  }
}

// The kind questions the stores' objects answer without a cast: each answers for its own
// class only, as a cast would.
TEST_F(CrvLocalCursorTest, TablesStoresSessionsAndCursorsTellTheirKind) {
  struct Case {
    const char16_t* store;
    bool temporary;
  };
  for (const Case& k : {Case{u"MEMORY", false}, Case{u"TEMP", true}}) {
    SCOPED_TRACE(fw::os::WideToAnsi(k.store));
    TCrvLocalSession& session = Connect(k.store);
    TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}}, false);
    TCrvTableData* table = c.TableData();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->AsDiskTable(), dynamic_cast<TCrvDiskTableData*>(table));
    EXPECT_EQ(table->AsDiskTable(), nullptr);
    EXPECT_EQ(table->AsTemporaryTable(), dynamic_cast<TCrvTemporaryTableData*>(table));
    EXPECT_EQ(table->AsTemporaryTable() != nullptr, k.temporary);
    EXPECT_EQ(static_cast<const TCrvTableData*>(table)->AsTemporaryTable(), table->AsTemporaryTable());
    TCrvDatabaseData* store = table->DatabaseData;
    EXPECT_EQ(store->AsDiskDatabase(), nullptr);
    EXPECT_EQ(store->AsTemporaryDatabase(), dynamic_cast<TCrvTemporaryDatabaseData*>(store));
    EXPECT_EQ(store->AsTemporaryDatabase() != nullptr, k.temporary);
    EXPECT_EQ(static_cast<TCrvBaseSession&>(session).AsLocalSession(), &session);
    EXPECT_EQ(static_cast<TCrvCursor&>(c).AsLocalCursor(), &c);
    EXPECT_EQ(c.MultiUserDiskTable(), nullptr);
    // Records are read through the kind the cursor took at its open.
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, 5);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, 0);
    c.SetToBegin();
    ASSERT_EQ(c.GetRecord(grmNext), grrOK);
    EXPECT_EQ(Int(c, 0), 5);
    EXPECT_EQ(c.GetRecord(grmNext), grrEof);
  }
}

// A temporary table its maker keeps aside is out of the store's sight until it comes
// back: look-ups and name lists pass over it, another table may take its name meanwhile
// (and it cannot come back while that one is there), and it is freed through its object
// once its cursor has closed.
TEST_F(CrvLocalCursorTest, AWithdrawnTemporaryTableIsOutOfSightUntilRestored) {
  TCrvLocalSession& session = Connect(u"TEMP");
  TCrvLocalCursor& c = Create(session, {{"ID", adtInteger}}, false);
  auto* data = dynamic_cast<TCrvTemporaryTableData*>(c.TableData());
  ASSERT_NE(data, nullptr);
  auto* store = dynamic_cast<TCrvTemporaryDatabaseData*>(data->DatabaseData);
  ASSERT_NE(store, nullptr);
  c.InitRecordBuffer(c.CurrentRecord, true);
  Set(c, 0, 7);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  const UnicodeString name = c.TableName;
  const std::size_t tables = store->TableDataList.size();
  auto listed = [&] {
    fw::TStringList names;
    store->GetTableNames(names);
    return names.IndexOf(name) >= 0;
  };
  auto found = [&](const UnicodeString& asked) {
    TCrvLocalCursor probe(&session);
    probe.TableName = asked;
    return store->FindTableData(probe);
  };
  const UnicodeString lower = fw::os::LowerCase(name);
  EXPECT_TRUE(listed());
  EXPECT_EQ(found(name), data);
  EXPECT_EQ(found(lower), data);

  data->Withdraw();
  EXPECT_TRUE(data->Withdrawn());
  EXPECT_EQ(store->WithdrawnCount, 1);
  EXPECT_FALSE(listed());
  EXPECT_EQ(found(name), nullptr);
  EXPECT_EQ(found(lower), nullptr);
  EXPECT_EQ(c.GetRecordCount(), 1);  // its cursor goes on reading it

  // Another table takes the name; the withdrawn one cannot come back beside it.
  TCrvFieldDefs defs;
  TCrvFieldDef* def = defs.Add();
  def->Name = "OTHER";
  def->SetDataType(adtInteger, 0);
  {
    TCrvLocalCursor creator(&session);
    creator.TableName = lower;
    creator.CreateTable(&defs, nullptr, nullptr);
  }
  TCrvTableData* other = found(name);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, data);
  EXPECT_FALSE(data->Restore());
  EXPECT_TRUE(data->Withdrawn());
  {
    TCrvLocalCursor remover(&session);
    remover.TableName = name;
    remover.DeleteTable();
  }
  EXPECT_TRUE(data->Restore());
  EXPECT_FALSE(data->Withdrawn());
  EXPECT_EQ(store->WithdrawnCount, 0);
  EXPECT_TRUE(listed());
  EXPECT_EQ(found(lower), data);

  // Freed by its object only when withdrawn and no cursor has it open.
  EXPECT_FALSE(TCrvTemporaryTableData::DeleteWithdrawn(data));
  data->Withdraw();
  EXPECT_FALSE(TCrvTemporaryTableData::DeleteWithdrawn(data));
  c.CloseTable();
  EXPECT_TRUE(TCrvTemporaryTableData::DeleteWithdrawn(data));
  EXPECT_EQ(store->WithdrawnCount, 0);
  EXPECT_EQ(store->TableDataList.size(), tables - 1);
  EXPECT_FALSE(listed());
}

TEST_F(CrvLocalCursorTest, SessionsShareTheStoresAndRefuseWhatCannotBeDone) {
  TCrvLocalSession& first = Connect();
  TCrvLocalCursor& c = Create(first);
  ASSERT_EQ(Insert(c, 1, "one"), 0);
  const UnicodeString name = c.TableName;
  c.CloseTable();
  first.SetConnected(false);
  // The store and its table outlive the session.
  TCrvLocalSession& second = Connect();
  EXPECT_TRUE(second.TableExists(name));
  TCrvLocalCursor& again = Open(second, name);
  EXPECT_EQ(Walk(again), std::vector<long long>{1});
  EXPECT_EQ(&MemoryDatabase(), second.DatabaseData());

  TCrvLocalSession creator;
  creator.DatabaseName = u"MEMORY";
  EXPECT_THROW(creator.CreateDatabase(), ECrvException);
  TCrvLocalSession lower;
  lower.DatabaseName = u"memory";  // a database file, not the store
  lower.DatabaseFileName = u"nowhere.db";
  EXPECT_THROW(lower.SetConnected(true), ECrvException);
  EXPECT_FALSE(lower.GetConnected());

  // Renaming: to itself refused, to another table refused, to a case variant allowed.
  TCrvLocalCursor& other = Create(second);
  const UnicodeString otherName = other.TableName;
  other.CloseTable();
  TCrvLocalCursor renamer(&second);
  renamer.TableName = name;
  EXPECT_THROW(renamer.RenameTable(name), ECrvException);
  EXPECT_THROW(renamer.RenameTable(otherName), ECrvException);
  again.CloseTable();
  renamer.RenameTable(fw::os::LowerCase(name));
  EXPECT_TRUE(second.TableExists(name));

  // A table made for the cursor with CreateIfMissing goes when the cursor closes.
  TCrvLocalCursor scratch(&second);
  scratch.TableName = u"SCRATCH_" + name;
  scratch.CreateIfMissing = true;
  scratch.InMemory = true;
  TCrvFieldDefs fields;
  TCrvFieldDef* f = fields.Add();
  f->Name = "X";
  f->SetDataType(adtInteger, 0);
  TCrvIndexDefs indexes;
  TCrvConstraintDefs constraints;
  scratch.OpenTable(&fields, &indexes, &constraints);
  EXPECT_TRUE(second.TableExists(scratch.TableName));
  scratch.CloseTable();
  EXPECT_FALSE(second.TableExists(scratch.TableName));
  TCrvLocalCursor missing(&second);
  missing.TableName = u"NO_SUCH_TABLE";
  EXPECT_THROW(missing.OpenTable(nullptr, nullptr, nullptr), ECrvException);

  // Bookmarks without an index order by record id.
  Byte a[6], b[6];
  WriteRecordID({1, 5}, a);
  WriteRecordID({2, 0}, b);
  EXPECT_EQ(missing.CompareBookmarks(a, b), -1);
  WriteRecordID({1, 6}, b);
  EXPECT_EQ(missing.CompareBookmarks(a, b), -1);
  EXPECT_EQ(missing.CompareBookmarks(b, a), 1);
}

}  // namespace
}  // namespace crv::testing
