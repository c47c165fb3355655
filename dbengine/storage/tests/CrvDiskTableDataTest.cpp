// Tables of a database file end to end through the local session and cursor: create,
// insert, update and delete records with BLOBs, commit and roll back, close the file and
// read everything back after reopening it, plain and encrypted.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/tests/CrvFaultFile.h"
#include "framework/os/Os.h"
#include "framework/os/tests/TempDir.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing::disk_table_data {
namespace {

struct TRow {
  std::string Name;
  std::string Data;  // empty: NULL
  friend bool operator==(const TRow&, const TRow&) = default;
  friend void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name << " (" << row.Data.size() << " bytes)"; }
};

class CrvDiskTable : public ::testing::TestWithParam<bool> {
 protected:
  fw::os::testing::TempDir dir;
  UnicodeString path = dir / u"analysis.crv";

  void SetUp() override {
    CrvInitEngineDatabases();
    auto creator = Session();
    creator->MaxConnections = 4;
    creator->CreateDatabase();
  }
  void TearDown() override {
    for (auto& c : cursors_) c->CloseTable();
    for (Byte* b : buffers_) MemoryManager.FreeAndNil(b);
    cursors_.clear();
    for (auto& s : sessions_) s->SetConnected(false);
    sessions_.clear();
    CrvFreeEngineDatabases();
  }

  bool Encrypted() const { return GetParam(); }

  std::unique_ptr<TCrvLocalSession> Session() {
    auto s = std::make_unique<TCrvLocalSession>();
    s->DatabaseName = u"Analysis";
    s->DatabaseFileName = path;
    s->Password.Password = Encrypted() ? "pass word" : "";
    s->Password.CipherID = Encrypted() ? 1 : 0;
    s->PageSize = 8192;
    s->PagesPerExtent = 8;
    return s;
  }
  TCrvLocalSession& Connect(const char16_t* multiUserName = nullptr) {
    sessions_.push_back(Session());
    TCrvLocalSession& s = *sessions_.back();
    if (multiUserName) {
      s.MultiUser = true;
      s.SessionName = multiUserName;
      // Waits for file locks that cannot succeed end at once.
      auto* data = dynamic_cast<TCrvDiskDatabaseData*>(s.FindOrCreateDatabaseData());
      data->LockRetryCount = 2;
      data->LockRetryPause = 1;
    }
    s.SetConnected(true);
    return s;
  }
  // The session's table locks of one kind (0 open, 2 edit, 3 transaction, 4 write, 5 record).
  static int LocksOfKind(TCrvLocalCursor& c, Byte kind) {
    auto& data = dynamic_cast<TCrvDiskDatabaseData&>(*c.TableData()->DatabaseData);
    const TCrvTableLockList& list = data.TableLockManager()->Locks(c.SessionID());
    int n = 0;
    for (Int32 i = 0; i < list.Count(); ++i)
      if (list.Items(i).Kind == kind) n += list.Items(i).RefCount;
    return n;
  }

  void CreateTable(TCrvLocalSession& session, const char16_t* name = u"Changes") {
    TCrvFieldDefs fields;
    auto add = [&](const char* name, TCrvAdvancedFieldType type, Int32 size) {
      TCrvFieldDef* d = fields.Add();
      d->Name = name;
      d->SetDataType(type, size);
    };
    add("ID", adtInteger, 0);
    add("NAME", adtString, 40);
    add("DATA", adtBlob, 0);
    TCrvIndexDefs indexes;
    AddPrimaryKey(indexes, u"ID");
    TCrvConstraintDefs constraints;
    auto* key = constraints.AddPrimaryKey();
    key->Name = "C_PK";
    key->TargetName = "PK";
    key->Columns.push_back({"ID", 0});
    TCrvLocalCursor creator(&session);
    creator.TableName = name;
    creator.CreateTable(&fields, &indexes, &constraints);
  }

  TCrvLocalCursor& Open(TCrvLocalSession& session, const char16_t* name = u"Changes") {
    cursors_.push_back(std::make_unique<TCrvLocalCursor>(&session));
    TCrvLocalCursor& c = *cursors_.back();
    c.TableName = name;
    c.OpenTable(nullptr, nullptr, nullptr);
    buffers_.push_back(c.AllocRecordBuffer());
    c.CurrentRecord = buffers_.back();
    return c;
  }

  // Plain: the named integer columns and NAME (text), without BLOBs, keyed by ID.
  static void CreatePlainTable(TCrvLocalSession& session, std::initializer_list<const char*> names) {
    TCrvFieldDefs fields;
    for (const char* name : names) {
      TCrvFieldDef* d = fields.Add();
      d->Name = name;
      d->SetDataType(std::string(name) == "NAME" ? adtString : adtInteger, std::string(name) == "NAME" ? 20 : 0);
    }
    TCrvIndexDefs indexes;
    AddPrimaryKey(indexes, u"ID");
    TCrvConstraintDefs none;
    TCrvLocalCursor creator(&session);
    creator.TableName = u"Plain";
    creator.CreateTable(&fields, &indexes, &none);
  }
  static void InsertPlain(TCrvLocalCursor& c, long long id, const std::string& name) {
    c.InitRecordBuffer(c.CurrentRecord, true);
    SetInt(c, 0, id);
    SetText(c, 1, name);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
  }

  static void SetInt(TCrvLocalCursor& c, Int32 field, long long v) {
    TCrvVariant value;
    value.SetAsLargeInt(v);
    c.SetFieldValue(value, field, nullptr, true);
  }
  static void SetText(TCrvLocalCursor& c, Int32 field, const std::string& v) {
    TCrvVariant value;
    value.SetAsAnsiString(v);
    c.SetFieldValue(value, field, nullptr, true);
  }
  static void WriteBlob(TCrvLocalCursor& c, const std::string& text) {
    fw::TStream* s = c.OpenBlob(2, 0, true, false, nullptr);
    if (!text.empty()) s->Write(text.data(), static_cast<Int64>(text.size()));
    c.CloseBlob(2);
  }
  static std::string ReadBlob(TCrvLocalCursor& c) {
    TCrvVariant isNull;
    c.GetFieldValue(isNull, 2, true);
    if (GetBufferBit(2, c.CurrentRecord)) return {};
    fw::TStream* s = c.OpenBlob(2, 1, false, false, nullptr);
    std::string out(static_cast<std::size_t>(s->GetSize()), '\0');
    if (!out.empty()) s->Read(out.data(), static_cast<Int64>(out.size()));
    c.CloseBlob(2);
    return out;
  }
  static void Insert(TCrvLocalCursor& c, long long id, const TRow& row) {
    c.InitRecordBuffer(c.CurrentRecord, true);
    SetInt(c, 0, id);
    SetText(c, 1, row.Name);
    WriteBlob(c, row.Data);
    c.PostRecord(true);
    ASSERT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
  }
  static bool Seek(TCrvLocalCursor& c, long long id) {
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) {
      TCrvVariant v;
      c.GetFieldValue(v, 0, true);
      if (v.GetAsLargeInt() == id) return true;
    }
    return false;
  }
  // Every record in storage order, by id.
  static std::map<long long, TRow> ReadAll(TCrvLocalCursor& c) {
    std::map<long long, TRow> rows;
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) {
      TCrvVariant id, name;
      c.GetFieldValue(id, 0, true);
      c.GetFieldValue(name, 1, true);
      rows[id.GetAsLargeInt()] = TRow{name.GetAsAnsiString(), ReadBlob(c)};
      c.FreeBlobs(false);
    }
    return rows;
  }
  std::string FileBytes() const {
    const std::vector<Byte> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }

  std::vector<std::unique_ptr<TCrvLocalSession>> sessions_;
  std::vector<std::unique_ptr<TCrvLocalCursor>> cursors_;
  std::vector<Byte*> buffers_;
};

// A value of some kilobytes that does not compress away.
std::string Payload(int seed, std::size_t size) {
  std::string s(size, '\0');
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  for (char& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

TEST_P(CrvDiskTable, RecordsAndBlobsSurviveCommitRollbackAndReopening) {
  std::map<long long, TRow> expected;
  {
    TCrvLocalSession& session = Connect();
    CreateTable(session);
    TCrvLocalCursor& c = Open(session);
    for (long long id = 1; id <= 120; ++id) {
      // Small values share BLOB pages, large ones span several pages, some are NULL.
      const std::size_t size = id % 10 == 0 ? 30000 : id % 3 == 0 ? 0 : 100 + static_cast<std::size_t>(id);
      TRow row{"marker-name-" + std::to_string(id), size ? Payload(static_cast<int>(id), size) : std::string()};
      Insert(c, id, row);
      expected[id] = row;
    }
    // Updates: a new BLOB value, a value removed, a small value grown large.
    for (long long id : {5LL, 9LL, 20LL, 31LL}) {
      ASSERT_TRUE(Seek(c, id));
      c.BeginEdit();
      ASSERT_EQ(c.LastResult, 0);
      // The values the editor started from, as the data set keeps them.
      std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
      c.EditOldBuffer = old.data();
      const std::size_t size = id == 9 ? 0 : id == 31 ? 20000 : 500;
      TRow row{"edited-" + std::to_string(id), size ? Payload(1000 + static_cast<int>(id), size) : std::string()};
      SetText(c, 1, row.Name);
      WriteBlob(c, row.Data);
      c.PostRecord(false);
      c.EditOldBuffer = nullptr;
      ASSERT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
      expected[id] = row;
    }
    for (long long id : {1LL, 50LL, 120LL}) {
      ASSERT_TRUE(Seek(c, id));
      c.DeleteRecord();
      expected.erase(id);
    }
    EXPECT_EQ(c.GetRecordCount(), static_cast<Int64>(expected.size()));

    // A transaction rolled back leaves nothing behind, one committed keeps its changes.
    session.StartTransaction();
    Insert(c, 500, TRow{"rolled-back", Payload(500, 25000)});
    ASSERT_TRUE(Seek(c, 2));
    c.DeleteRecord();
    session.Rollback();
    EXPECT_EQ(ReadAll(c), expected);
    session.StartTransaction();
    Insert(c, 600, TRow{"committed", Payload(600, 12000)});
    expected[600] = TRow{"committed", Payload(600, 12000)};
    session.Commit(false);
    EXPECT_EQ(ReadAll(c), expected);
    c.CloseTable();
    session.SetConnected(false);
  }
  const std::string bytes = FileBytes();
  // The record pages hold the names in the clear only in a plain file.
  EXPECT_EQ(bytes.find("marker-name-77") != std::string::npos, !Encrypted());

  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Open(session);
  EXPECT_EQ(c.GetRecordCount(), static_cast<Int64>(expected.size()));
  EXPECT_EQ(ReadAll(c), expected);
  // The primary key index came back too: walking it gives the ids in order.
  c.SetIndexName(u"PK");
  std::vector<long long> ids;
  c.SetToBegin();
  while (c.GetRecord(grmNext) == grrOK) {
    TCrvVariant v;
    c.GetFieldValue(v, 0, true);
    ids.push_back(v.GetAsLargeInt());
  }
  std::vector<long long> want;
  for (auto& [id, row] : expected) want.push_back(id);
  EXPECT_EQ(ids, want);
  // The key is still unique after reopening.
  c.InitRecordBuffer(c.CurrentRecord, true);
  SetInt(c, 0, 600);
  SetText(c, 1, "duplicate");
  c.PostRecord(true);
  EXPECT_NE(c.LastResult, 0);
}

// A value read through a stream leaves the table's BLOB cache when its stream closes, so a
// walk over the table keeps no copies behind; a value being edited stays until the post.
TEST_P(CrvDiskTable, ReadValuesLeaveTheBlobCacheWithTheirStreams) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  TCrvLocalCursor& c = Open(session);
  for (long long id = 1; id <= 30; ++id) Insert(c, id, TRow{"n", Payload(static_cast<int>(id), static_cast<std::size_t>(50 + id))});
  auto* table = dynamic_cast<TCrvDiskTableData*>(c.TableData());
  ASSERT_NE(table, nullptr);
  TCrvDiskBlobManager& blobs = *table->BlobManager();
  EXPECT_EQ(blobs.CacheEntryCount(), 0);
  long long id = 0;
  c.SetToBegin();
  while (c.GetRecord(grmNext) == grrOK) {
    ++id;
    EXPECT_EQ(ReadBlob(c), Payload(static_cast<int>(id), static_cast<std::size_t>(50 + id)));
    EXPECT_EQ(blobs.CacheEntryCount(), 0) << id;
    // Two readers of one value: the first to close leaves the other its bytes.
    fw::TStream* first = c.OpenBlob(2, 1, false, false, nullptr);
    fw::TStream* second = c.OpenBlob(2, 1, false, false, nullptr);
    c.CloseBlob(2);
    EXPECT_EQ(blobs.CacheEntryCount(), 0);
    (void)first;
    (void)second;
  }
  EXPECT_EQ(id, 30);
  // An edit's new value stays cached while another stream of the field is read and closed.
  ASSERT_TRUE(Seek(c, 7));
  c.BeginEdit();
  ASSERT_EQ(c.LastResult, 0);
  std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
  c.EditOldBuffer = old.data();
  WriteBlob(c, "edited value");
  EXPECT_EQ(blobs.CacheEntryCount(), 1);
  fw::TStream* reader = c.OpenBlob(2, 1, false, true, nullptr);
  std::string seen(static_cast<std::size_t>(reader->GetSize()), '\0');
  reader->Read(seen.data(), static_cast<Int64>(seen.size()));
  c.CloseBlob(2);
  EXPECT_EQ(seen, "edited value");
  EXPECT_EQ(blobs.CacheEntryCount(), 1);
  c.PostRecord(false);
  c.EditOldBuffer = nullptr;
  ASSERT_EQ(c.LastResult, 0) << fw::os::WideToAnsi(c.LastErrorMessage);
  EXPECT_EQ(blobs.CacheEntryCount(), 0);
  ASSERT_TRUE(Seek(c, 7));
  EXPECT_EQ(ReadBlob(c), "edited value");
}

TEST_P(CrvDiskTable, TablesAreListedRenamedEmptiedAndDeletedInTheFile) {
  {
    TCrvLocalSession& session = Connect();
    CreateTable(session);
    TCrvLocalCursor& c = Open(session);
    Insert(c, 1, TRow{"one", Payload(1, 20000)});
    Insert(c, 2, TRow{"two", "small"});
    c.CloseTable();
    TCrvLocalCursor renamer(&session);
    renamer.TableName = u"Changes";
    renamer.RenameTable(u"Renamed");
    session.SetConnected(false);
  }
  TCrvLocalSession& session = Connect();
  EXPECT_FALSE(session.TableExists(u"Changes"));
  ASSERT_TRUE(session.TableExists(u"Renamed"));
  {
    TCrvLocalCursor& c = Open(session, u"Renamed");
    EXPECT_EQ(ReadAll(c).size(), 2u);
    c.CloseTable();
  }
  TCrvLocalCursor other(&session);
  other.TableName = u"Renamed";
  other.EmptyTable();
  {
    TCrvLocalCursor& c = Open(session, u"Renamed");
    EXPECT_EQ(c.GetRecordCount(), 0);
    Insert(c, 3, TRow{"three", Payload(3, 9000)});
    c.CloseTable();
  }
  other.DeleteTable();
  EXPECT_FALSE(session.TableExists(u"Renamed"));
  session.SetConnected(false);
  TCrvLocalSession& again = Connect();
  EXPECT_FALSE(again.TableExists(u"Renamed"));
  TCrvLocalCursor missing(&again);
  missing.TableName = u"Renamed";
  EXPECT_THROW(missing.OpenTable(nullptr, nullptr, nullptr), ECrvException);
  // A new table of the same name starts empty.
  CreateTable(again);
  EXPECT_EQ(Open(again).GetRecordCount(), 0);
}

TEST_P(CrvDiskTable, CreatingWithoutFieldsFailsAndLeavesNoTable) {
  TCrvLocalSession& session = Connect();
  TCrvFieldDefs none;
  TCrvLocalCursor creator(&session);
  creator.TableName = u"Empty";
  EXPECT_EQ(Raised([&] { creator.CreateTable(&none, nullptr, nullptr); }).NativeError, 20128);
  EXPECT_FALSE(session.TableExists(u"Empty"));
}

TEST_P(CrvDiskTable, MultiUserEditsGiveBackTheirLocksOnEveryExitOutsideATransaction) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  ASSERT_NE(alpha.DatabaseData(), beta.DatabaseData());
  CreateTable(alpha);
  TCrvLocalCursor& a = Open(alpha);
  TCrvLocalCursor& b = Open(beta);
  EXPECT_EQ(LocksOfKind(a, 0), 1);

  Insert(a, 1, TRow{"one", Payload(1, 15000)});
  EXPECT_EQ(LocksOfKind(a, 4), 0);
  // A post that its key check rejects gives back its write lock as well.
  a.InitRecordBuffer(a.CurrentRecord, true);
  SetInt(a, 0, 1);
  a.PostRecord(true);
  EXPECT_EQ(a.LastResult, -8);
  EXPECT_EQ(LocksOfKind(a, 4), 0);
  // So the other session posts at once.
  Insert(b, 2, TRow{"two", "small"});
  EXPECT_EQ(LocksOfKind(b, 4), 0);

  // An edit holds its record and edit locks until the post that ends it; a rejected post
  // keeps them for the next try.
  ASSERT_TRUE(Seek(b, 2));
  b.BeginEdit();
  ASSERT_EQ(b.LastResult, 0);
  std::vector<Byte> old(b.CurrentRecord, b.CurrentRecord + b.RecordBufferSize);
  b.EditOldBuffer = old.data();
  EXPECT_EQ(LocksOfKind(b, 2), 1);
  EXPECT_EQ(LocksOfKind(b, 5), 1);
  ASSERT_TRUE(Seek(a, 2));
  EXPECT_TRUE(a.CheckRecordLock());  // locked by the other session
  SetInt(b, 0, 1);
  b.PostRecord(false);
  EXPECT_EQ(b.LastResult, -8);
  EXPECT_EQ(LocksOfKind(b, 2), 1);
  EXPECT_EQ(LocksOfKind(b, 4), 0);
  SetInt(b, 0, 3);
  SetText(b, 1, "three");
  b.PostRecord(false);
  EXPECT_EQ(b.LastResult, 0);
  b.EditOldBuffer = nullptr;
  EXPECT_EQ(LocksOfKind(b, 2) + LocksOfKind(b, 4) + LocksOfKind(b, 5), 0);
  EXPECT_FALSE(a.CheckRecordLock());

  // The other session sees the change; a delete gives back its locks too.
  EXPECT_EQ(ReadAll(a), (std::map<long long, TRow>{{1, TRow{"one", Payload(1, 15000)}}, {3, TRow{"three", "small"}}}));
  ASSERT_TRUE(Seek(a, 1));
  a.DeleteRecord();
  EXPECT_EQ(a.LastResult, 0);
  EXPECT_EQ(LocksOfKind(a, 4) + LocksOfKind(a, 5), 0);
  EXPECT_EQ(ReadAll(a).size(), 1u);
  EXPECT_EQ(b.GetRecordCount(), 1);
  EXPECT_EQ(ReadAll(b).size(), 1u);

  // Inside a transaction the transaction's lock stays until the commit.
  alpha.StartTransaction();
  Insert(a, 7, TRow{"seven", "x"});
  EXPECT_EQ(LocksOfKind(a, 3), 1);
  alpha.Commit(false);
  EXPECT_EQ(LocksOfKind(a, 3), 0);
  EXPECT_EQ(ReadAll(b).size(), 2u);
}

TEST_P(CrvDiskTable, DeletingMovesTheCursorToTheNextRecordElseThePriorElseTheBeginning) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  TCrvLocalCursor& c = Open(session);
  for (long long id : {10, 20, 30}) Insert(c, id, TRow{"r" + std::to_string(id), ""});
  c.SetIndexName(u"PK");
  auto current = [&]() -> long long {
    if (c.GetRecord(grmCurrent) != grrOK) return -1;
    TCrvVariant v;
    c.GetFieldValue(v, 0, true);
    return v.GetAsLargeInt();
  };
  ASSERT_TRUE(Seek(c, 20));
  c.DeleteRecord();
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_EQ(current(), 30);
  c.DeleteRecord();  // the last in the cursor's order: the one before it follows
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_EQ(current(), 10);
  c.DeleteRecord();  // the only one: the cursor stands at the beginning
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_TRUE(c.Bof);
  EXPECT_EQ(c.GetRecord(grmNext), grrEof);
  EXPECT_EQ(c.GetRecordCount(), 0);
}

// Damaged definitions or header of a table (seeded mutations of what was stored) give the
// engine's error on open or read, never an overrun; the table works again once repaired.
TEST_P(CrvDiskTable, DamagedTableDefinitionsAndHeaderGiveAnError) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  {
    TCrvLocalCursor& c = Open(session);
    Insert(c, 1, TRow{"one", Payload(1, 9000)});
    Insert(c, 2, TRow{"two", "small"});
    c.CloseTable();
  }
  auto& data = dynamic_cast<TCrvDiskDatabaseData&>(*session.DatabaseData());
  Int32 id = 0, metadataPage = 0, headerPage = 0, locksPage = 0;
  data.FindTableInList(u"Changes", id, metadataPage, headerPage, locksPage);
  TCrvInternalDBTransactedAccessFile metadata(data.GetDiskPageManager(), kCrvPageTypeTableMetaData);
  metadata.Open(metadataPage);
  TCrvInternalDBTransactedAccessFile header(data.GetDiskPageManager(), kCrvPageTypeTableMostUpdated);
  header.Open(headerPage);
  const std::vector<Byte> goodMetadata = metadata.ReadContent(kCrvSystemSessionID, true);
  const std::vector<Byte> goodHeader = header.ReadContent(kCrvSystemSessionID, true);
  auto store = [&](TCrvInternalDBTransactedAccessFile& file, const std::vector<Byte>& bytes) {
    file.WriteFile(kCrvSystemSessionID, bytes.data(), 0, 0, static_cast<Int32>(bytes.size()));
    data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
  };
  auto openAndRead = [&]() -> size_t {
    TCrvLocalCursor c(&session);
    c.TableName = u"Changes";
    c.OpenTable(nullptr, nullptr, nullptr);
    Byte* buffer = c.AllocRecordBuffer();
    c.CurrentRecord = buffer;
    size_t n = 0;
    try {
      c.SetToBegin();
      while (c.GetRecord(grmNext) == grrOK) ++n;
    } catch (...) {
      c.CloseTable();
      MemoryManager.FreeAndNil(buffer);
      throw;
    }
    c.CloseTable();
    MemoryManager.FreeAndNil(buffer);
    return n;
  };
  std::mt19937 random(11);
  int errors = 0;
  for (int round = 0; round < 80; ++round) {
    const bool inHeader = round % 2 == 1;
    std::vector<Byte> bytes = inHeader ? goodHeader : goodMetadata;
    if (round % 4 < 2) {
      bytes.resize(random() % (bytes.size() + 1));
    } else {
      for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k)
        bytes[random() % bytes.size()] = static_cast<Byte>(random());
    }
    store(inHeader ? header : metadata, bytes);
    try {
      openAndRead();
    } catch (const ECrvException&) {
      ++errors;
    }
    store(inHeader ? header : metadata, inHeader ? goodHeader : goodMetadata);
  }
  EXPECT_GT(errors, 0);
  EXPECT_EQ(openAndRead(), 2u);
}

// The second field of every record, in the cursor's order.
std::vector<std::string> NamesInStoredOrder(TCrvLocalCursor& c) {
  std::vector<std::string> names;
  c.SetToBegin();
  while (c.GetRecord(grmNext) == grrOK) {
    TCrvVariant v;
    c.GetFieldValue(v, 1, true);
    names.push_back(v.GetAsAnsiString());
  }
  return names;
}

TEST_P(CrvDiskTable, IndexAndFieldChangesSurviveReopening) {
  const std::vector<std::pair<long long, std::string>> rows = {
      {1, "delta"}, {2, "alpha"}, {3, "charlie"}, {4, "bravo"}};
  {
    TCrvLocalSession& session = Connect();
    CreateTable(session);
    TCrvLocalCursor& c = Open(session);
    for (const auto& [id, name] : rows) Insert(c, id, TRow{name, ""});
    c.RenameField(u"NAME", u"TITLE");
    TCrvIndexDef byTitle;
    byTitle.Name = "BYTITLE";
    byTitle.SetColumnCount(1);
    byTitle.GetColumn(0)->FieldName = u"TITLE";
    c.AddIndex(byTitle);
    EXPECT_EQ(Raised([&] { c.AddIndex(byTitle); }).NativeError, 20022);
    c.CloseTable();
    session.SetConnected(false);
  }
  {
    TCrvLocalSession& session = Connect();
    TCrvLocalCursor& c = Open(session);
    EXPECT_GE(c.FieldDefs->IndexOfName(u"TITLE"), 0);
    EXPECT_LT(c.FieldDefs->IndexOfName(u"NAME"), 0);
    ASSERT_NE(c.GetIndexDefs()->FindByName(u"BYTITLE"), nullptr);
    c.SetIndexName(u"BYTITLE");
    EXPECT_EQ(NamesInStoredOrder(c), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
    c.SetIndexName(u"");
    c.DeleteIndex(u"BYTITLE");
    EXPECT_EQ(Raised([&] { c.DeleteIndex(u"BYTITLE"); }).NativeError, 20021);
    c.CloseTable();
    session.SetConnected(false);
  }
  TCrvLocalSession& session = Connect();
  TCrvLocalCursor& c = Open(session);
  EXPECT_EQ(c.GetIndexDefs()->FindByName(u"BYTITLE"), nullptr);
  ASSERT_NE(c.GetIndexDefs()->FindByName(u"PK"), nullptr);
  EXPECT_GE(c.FieldDefs->IndexOfName(u"TITLE"), 0);
  c.SetIndexName(u"PK");
  EXPECT_EQ(NamesInStoredOrder(c), (std::vector<std::string>{"delta", "alpha", "charlie", "bravo"}));
}

TEST_P(CrvDiskTable, ExclusiveCursorsOfOneProcessAndOfAnother) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  CreateTable(alpha);
  {
    // A table open in this process cannot be taken exclusively by another cursor of it.
    TCrvLocalCursor& shared = Open(alpha);
    TCrvLocalCursor exclusive(&alpha);
    exclusive.TableName = u"Changes";
    exclusive.Exclusive = true;
    EXPECT_EQ(Raised([&] { exclusive.OpenTable(nullptr, nullptr, nullptr); }).NativeError, 20242);
    shared.CloseTable();
  }
  TCrvLocalCursor exclusive(&alpha);
  exclusive.TableName = u"Changes";
  exclusive.Exclusive = true;
  exclusive.OpenTable(nullptr, nullptr, nullptr);
  // Another process (session name) cannot open it while it is held exclusively ...
  TCrvLocalCursor other(&beta);
  other.TableName = u"Changes";
  EXPECT_EQ(Raised([&] { other.OpenTable(nullptr, nullptr, nullptr); }).NativeError, 20209);
  exclusive.CloseTable();
  // ... and can once it is given back.
  other.OpenTable(nullptr, nullptr, nullptr);
  other.CloseTable();
}

// A commit cut short leaves the file marked; a table whose header disagrees with its
// record pages is rebuilt from them when the cursor asks for repair.
TEST_P(CrvDiskTable, RepairNeededOnOpenAndHeaderRebuiltFromTheRecords) {
  {
    TCrvLocalSession& session = Connect();
    EXPECT_FALSE(session.NeedsRepair);
    CreateTable(session);
    TCrvLocalCursor& c = Open(session);
    for (long long id = 1; id <= 3; ++id) Insert(c, id, TRow{"row" + std::to_string(id), Payload(int(id), 300)});
    c.CloseTable();
    auto& data = dynamic_cast<TCrvDiskDatabaseData&>(*session.DatabaseData());
    Int32 tableID = 0, metadataPage = 0, headerPage = 0, locksPage = 0;
    data.FindTableInList(u"Changes", tableID, metadataPage, headerPage, locksPage);
    TCrvInternalDBTransactedAccessFile header(data.GetDiskPageManager(), kCrvPageTypeTableMostUpdated);
    header.Open(headerPage);
    std::vector<Byte> bytes = header.ReadContent(kCrvSystemSessionID, true);
    ASSERT_GE(bytes.size(), 4u);
    // The record count is the header's last field.
    bytes[bytes.size() - 4] = 99;
    header.WriteFile(kCrvSystemSessionID, bytes.data(), 0, 0, static_cast<Int32>(bytes.size()));
    data.GetDiskPageManager()->CommitSessionPages(kCrvSystemSessionID);
    session.SetConnected(false);
  }
  // The commit state byte of the main header: 1 while a commit writes.
  {
    std::vector<Byte> file = ReadFileBytes(path);
    ASSERT_EQ(file[42], 2);
    file[42] = 1;
    WriteFileBytes(path, file);
  }
  TCrvLocalSession& session = Connect();
  EXPECT_TRUE(session.NeedsRepair);
  {
    TCrvLocalCursor& c = Open(session);
    EXPECT_EQ(c.TableData()->GetPhysicalRecordCount(c), 99);
    c.CloseTable();
  }
  cursors_.push_back(std::make_unique<TCrvLocalCursor>(&session));
  TCrvLocalCursor& c = *cursors_.back();
  c.TableName = u"Changes";
  c.RepairOnOpen = true;
  c.OpenTable(nullptr, nullptr, nullptr);
  buffers_.push_back(c.AllocRecordBuffer());
  c.CurrentRecord = buffers_.back();
  EXPECT_EQ(c.TableData()->GetPhysicalRecordCount(c), 3);
  EXPECT_EQ(ReadAll(c).size(), 3u);
  EXPECT_EQ(ReadAll(c)[2], (TRow{"row2", Payload(2, 300)}));
}

// Physical record numbers count the stored records in storage order from 1, over several
// record pages and around deleted records.
TEST_P(CrvDiskTable, PhysicalRecordNumbersFollowStorageOrder) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  TCrvLocalCursor& c = Open(session);
  for (long long id = 1; id <= 400; ++id) Insert(c, id, TRow{"r" + std::to_string(id), ""});
  for (long long id = 5; id <= 400; id += 7) {
    ASSERT_TRUE(Seek(c, id));
    c.DeleteRecord();
    ASSERT_EQ(c.LastResult, 0);
  }
  std::vector<TCrvRecordID> order;
  c.SetToBegin();
  while (c.GetRecord(grmNext) == grrOK) order.push_back(c.CurrentRecordID);
  ASSERT_GT(order.back().PageNo, order.front().PageNo);  // more than one record page
  TCrvTableData& table = *c.TableData();
  ASSERT_EQ(table.GetPhysicalRecordCount(c), static_cast<Int64>(order.size()));
  for (std::size_t k = 0; k < order.size(); k += 13) {
    table.SetPhysicalRecNo(c, static_cast<Int64>(k + 1));
    EXPECT_EQ(c.CurrentRecordID.PageNo, order[k].PageNo);
    EXPECT_EQ(c.CurrentRecordID.SlotNo, order[k].SlotNo);
    EXPECT_EQ(table.GetPhysicalRecNo(c), static_cast<Int64>(k + 1));
  }
  EXPECT_EQ(Raised([&] { table.SetPhysicalRecNo(c, static_cast<Int64>(order.size()) + 1); }).NativeError, 20113);
}

// Deleting needs a cursor to open the table and drop its pages: without one nothing is
// dropped, so nothing may be reported deleted either.
TEST_P(CrvDiskTable, DeletingATableWithoutACursorChangesNothing) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  {
    TCrvLocalCursor& c = Open(session);
    Insert(c, 1, TRow{"kept", Payload(1, 12000)});
    c.CloseTable();
  }
  TCrvLocalCursor finder(&session);
  finder.TableName = u"Changes";
  TCrvTableData* table = finder.FindOrLoadTableData(finder.Database());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Raised([&] { table->DeleteTable(nullptr, true); }).NativeError, 20132);
  EXPECT_TRUE(session.TableExists(u"Changes"));
  TCrvLocalCursor& c = Open(session);
  EXPECT_EQ(ReadAll(c), (std::map<long long, TRow>{{1, TRow{"kept", Payload(1, 12000)}}}));
}

// A session that goes gives back the table locks it still holds: another process can
// write at once, and the next session of its slot starts with an empty list.
TEST_P(CrvDiskTable, DisconnectingGivesBackTheSessionsTableLocks) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  CreateTable(alpha);
  std::unique_ptr<TCrvLocalSession> holder = Session();
  holder->MultiUser = true;
  holder->SessionName = u"Alpha";
  holder->SetConnected(true);
  const Int32 slot = holder->SessionID;
  {
    TCrvLocalCursor c(holder.get());
    c.TableName = u"Changes";
    c.OpenTable(nullptr, nullptr, nullptr);
    ASSERT_TRUE(c.LockTable(1, 1, true, false, 1));  // a read lock taken by hand and kept
    ASSERT_TRUE(c.LockTable(4, 1, true, false, 1));  // and a write lock
    c.CloseTable();
  }
  auto& data = dynamic_cast<TCrvDiskDatabaseData&>(*alpha.DatabaseData());
  ASSERT_GT(data.TableLockManager()->Locks(slot).Count(), 0);
  holder->SetConnected(false);
  EXPECT_EQ(data.TableLockManager()->Locks(slot).Count(), 0);
  // Another process writes without waiting.
  TCrvLocalSession& beta = Connect(u"Beta");
  TCrvLocalCursor& b = Open(beta);
  b.InitRecordBuffer(b.CurrentRecord, true);
  SetInt(b, 0, 1);
  SetText(b, 1, "after");
  b.PostRecord(true);
  EXPECT_EQ(b.LastResult, 0);
}

// A record read before another process changed it: its BLOB is opened as stored now, and
// not at all once the record is gone.
TEST_P(CrvDiskTable, BrowsedRecordIsReadAgainBeforeItsBlobOpens) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  CreateTable(alpha);
  TCrvLocalCursor& a = Open(alpha);
  TCrvLocalCursor& b = Open(beta);
  Insert(a, 1, TRow{"one", Payload(1, 500)});
  Insert(a, 2, TRow{"two", Payload(2, 500)});
  ASSERT_TRUE(Seek(a, 1));
  a.FreeBlobs(false);
  ASSERT_TRUE(Seek(b, 1));
  b.BeginEdit();
  ASSERT_EQ(b.LastResult, 0);
  std::vector<Byte> old(b.CurrentRecord, b.CurrentRecord + b.RecordBufferSize);
  b.EditOldBuffer = old.data();
  WriteBlob(b, Payload(100, 3000));
  b.PostRecord(false);
  b.EditOldBuffer = nullptr;
  ASSERT_EQ(b.LastResult, 0);

  EXPECT_EQ(ReadBlob(a), Payload(100, 3000));
  a.FreeBlobs(false);
  ASSERT_TRUE(Seek(b, 1));
  b.DeleteRecord();
  ASSERT_EQ(b.LastResult, 0);
  EXPECT_EQ(a.OpenBlob(2, 1, false, false, nullptr), nullptr);
}

// Inside a transaction a BLOB value copied to another record is the session's own,
// uncommitted one.
TEST_P(CrvDiskTable, CopiedBlobIsTheValueTheSessionSees) {
  TCrvLocalSession& session = Connect();
  CreateTable(session);
  TCrvLocalCursor& source = Open(session);
  TCrvLocalCursor& target = Open(session);
  session.StartTransaction();
  Insert(source, 1, TRow{"source", Payload(7, 700)});
  ASSERT_TRUE(Seek(source, 1));
  target.InitRecordBuffer(target.CurrentRecord, true);
  SetInt(target, 0, 2);
  SetText(target, 1, "copy");
  source.CopyFieldValue(2, true, target, 2);
  target.PostRecord(true);
  ASSERT_EQ(target.LastResult, 0);
  session.Commit(false);
  EXPECT_EQ(ReadAll(source)[2], (TRow{"copy", Payload(7, 700)}));
}

// A post that waits for another session's write lock lets the other threads of its
// process work on the database meanwhile.
TEST_P(CrvDiskTable, PostWaitingForATableLockLeavesTheTableLock) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  CreateTable(alpha);
  CreateTable(alpha, u"Other");
  TCrvLocalCursor& a = Open(alpha);
  TCrvLocalCursor& other = Open(alpha, u"Other");
  TCrvLocalCursor& b = Open(beta);
  ASSERT_TRUE(b.LockTable(4, 1, true, false, 1));
  std::promise<void> started;
  std::thread poster([&] {
    started.set_value();
    a.InitRecordBuffer(a.CurrentRecord, true);
    SetInt(a, 0, 1);
    SetText(a, 1, "waited");
    a.PostRecord(true);
  });
  started.get_future().wait();
  // The database's lock is to be had while the post waits (held, this would block until
  // the post gave up).
  other.SetToBegin();
  const TCrvGetRecordResult r = other.GetRecord(grmNext);
  // The release meets the post's tries on the table's locks file, and waits them out.
  EXPECT_TRUE(b.UnlockTable(4, true));
  poster.join();
  EXPECT_EQ(r, grrEof);
  EXPECT_EQ(a.LastResult, 0);
  EXPECT_EQ(ReadAll(b).size(), 1u);
}

// A table whose last cursor closed keeps what it built for the next open of this process
// only while the file shows the same table with the same definitions: another process's
// rows, new index and new table of the same name are all seen by the next open.
TEST_P(CrvDiskTable, ReopeningAfterTheLastCursorClosedSeesWhatAnotherProcessChanged) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  auto create = &CreatePlainTable;
  auto insert = &InsertPlain;
  create(alpha, {"ID", "NAME"});
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    insert(a, 1, "delta");
    insert(a, 2, "alpha");
    a.CloseTable();
  }
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    EXPECT_EQ(a.GetRecordCount(), 2);
    a.CloseTable();
  }
  {
    TCrvLocalCursor& b = Open(beta, u"Plain");
    insert(b, 3, "charlie");
    TCrvIndexDef byName;
    byName.Name = "BYNAME";
    byName.SetColumnCount(1);
    byName.GetColumn(0)->FieldName = u"NAME";
    b.AddIndex(byName);
    b.CloseTable();
  }
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    EXPECT_EQ(a.GetRecordCount(), 3);
    ASSERT_NE(a.GetIndexDefs()->FindByName(u"BYNAME"), nullptr);
    a.SetIndexName(u"BYNAME");
    EXPECT_EQ(NamesInStoredOrder(a), (std::vector<std::string>{"alpha", "charlie", "delta"}));
    a.SetIndexName(u"");
    a.CloseTable();
  }
  {
    // Rows alone: the definitions stay, the rows of the other process show.
    TCrvLocalCursor& b = Open(beta, u"Plain");
    insert(b, 4, "bravo");
    b.CloseTable();
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    a.SetIndexName(u"BYNAME");
    EXPECT_EQ(NamesInStoredOrder(a), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
    a.CloseTable();
  }
  {
    TCrvLocalCursor dropper(&beta);
    dropper.TableName = u"Plain";
    dropper.DeleteTable();
  }
  create(beta, {"ID", "NAME", "QTY"});
  {
    TCrvLocalCursor& b = Open(beta, u"Plain");
    insert(b, 9, "echo");
    b.CloseTable();
  }
  TCrvLocalCursor& a = Open(alpha, u"Plain");
  EXPECT_GE(a.FieldDefs->IndexOfName(u"QTY"), 0);
  EXPECT_EQ(a.GetIndexDefs()->FindByName(u"BYNAME"), nullptr);
  EXPECT_EQ(NamesInStoredOrder(a), (std::vector<std::string>{"echo"}));
  a.CloseTable();
}

// A session's temporary index outlives the table's last cursor while the session lives: a
// later open of the session finds it, and reads through it the rows as they are then,
// whoever changed them in between. It goes with its session, also when the session leaves
// while the table is open.
TEST_P(CrvDiskTable, ASessionsTemporaryIndexServesItsLaterOpensWhileTheSessionLives) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& sibling = Connect(u"Alpha");  // another session of the same process
  TCrvLocalSession& beta = Connect(u"Beta");      // another process
  CreatePlainTable(alpha, {"ID", "NAME"});
  // Whether the session's open of the table had to build the index by NAME; the cursor reads
  // through it.
  auto orderByName = [](TCrvLocalCursor& c) {
    fw::TStringList names, orders, options;
    names.Add(u"NAME");
    orders.Add(u"ASC");
    options.Add(u"");
    UnicodeString made;
    bool created = false;
    c.FindOrCreateIndexForFields(names, orders, made, created, options);
    c.SetIndexName(made);
    return created;
  };
  auto temporaries = [](TCrvLocalCursor& c) {
    const TCrvIndexDefs& defs = *c.TableData()->IndexManager->IndexDefs;
    int n = 0;
    for (Int32 i = 0; i < defs.GetCount(); ++i) n += defs.GetItem(i)->Temporary ? 1 : 0;
    return n;
  };
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    InsertPlain(a, 1, "delta");
    InsertPlain(a, 2, "alpha");
    EXPECT_TRUE(orderByName(a));
    EXPECT_EQ(NamesInStoredOrder(a), (std::vector<std::string>{"alpha", "delta"}));
    a.CloseTable();
  }
  struct Case {
    const char* What;
    std::function<void()> Change;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {"nothing", [] {}, {"alpha", "delta"}},
      {"the session inserted",
       [&] {
         TCrvLocalCursor& c = Open(alpha, u"Plain");
         InsertPlain(c, 3, "charlie");
         c.CloseTable();
       },
       {"alpha", "charlie", "delta"}},
      {"another session of the process deleted",
       [&] {
         TCrvLocalCursor& c = Open(sibling, u"Plain");
         ASSERT_TRUE(Seek(c, 1));
         c.DeleteRecord();
         ASSERT_EQ(c.LastResult, 0);
         c.CloseTable();
       },
       {"alpha", "charlie"}},
      {"another process inserted",
       [&] {
         TCrvLocalCursor& c = Open(beta, u"Plain");
         InsertPlain(c, 4, "bravo");
         c.CloseTable();
       },
       {"alpha", "bravo", "charlie"}},
      {"the session's transaction rolled back",
       [&] {
         TCrvLocalCursor& c = Open(alpha, u"Plain");
         alpha.StartTransaction();
         InsertPlain(c, 5, "aaron");
         EXPECT_FALSE(orderByName(c));
         EXPECT_EQ(NamesInStoredOrder(c), (std::vector<std::string>{"aaron", "alpha", "bravo", "charlie"}));
         alpha.Rollback();
         c.CloseTable();
       },
       {"alpha", "bravo", "charlie"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    test.Change();
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    EXPECT_FALSE(orderByName(a));
    EXPECT_EQ(NamesInStoredOrder(a), test.Names);
    EXPECT_EQ(temporaries(a), 1);
    a.CloseTable();
  }
  // Another session's index is its own, and goes when that session disconnects.
  {
    TCrvLocalCursor& s = Open(sibling, u"Plain");
    EXPECT_TRUE(orderByName(s));
    EXPECT_EQ(temporaries(s), 2);
    s.CloseTable();
  }
  sibling.SetConnected(false);
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    EXPECT_EQ(temporaries(a), 1);
    EXPECT_FALSE(orderByName(a));
    a.CloseTable();
  }
  // A session that leaves while the table is open: nothing is kept after its last cursor.
  TCrvLocalSession& third = Connect(u"Alpha");
  {
    TCrvLocalCursor& a = Open(alpha, u"Plain");
    TCrvLocalCursor& t = Open(third, u"Plain");
    EXPECT_TRUE(orderByName(t));
    t.CloseTable();
    third.SetConnected(false);
    EXPECT_EQ(temporaries(a), 2);
    a.CloseTable();
  }
  TCrvLocalCursor& a = Open(alpha, u"Plain");
  EXPECT_EQ(temporaries(a), 0);
  EXPECT_TRUE(orderByName(a));
  EXPECT_EQ(NamesInStoredOrder(a), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  a.CloseTable();
}

// A cursor opened after another one of the table went holds the table's index definitions
// as they are then, whatever happened between the two: the list the first cursor left is
// handed to the second, and what changed in the table's list (or in that list) must reach
// it. A third cursor stays open throughout, so that the table keeps its lists.
TEST_P(CrvDiskTable, ACursorOpenedAfterAnotherWentHoldsTheTablesIndexDefinitions) {
  struct Case {
    const char* What;
    // Made through the cursor that stays open, or the one that goes (before it goes).
    std::function<void(TCrvLocalCursor& stays, TCrvLocalCursor& goes)> Change;
  } cases[] = {
      {"nothing", [](TCrvLocalCursor&, TCrvLocalCursor&) {}},
      {"records inserted",
       [](TCrvLocalCursor& stays, TCrvLocalCursor&) {
         for (long long id = 100; id < 400; ++id) Insert(stays, id, TRow{"n" + std::to_string(id % 37), ""});
       }},
      {"a record deleted",
       [](TCrvLocalCursor& stays, TCrvLocalCursor&) {
         ASSERT_TRUE(Seek(stays, 2));
         stays.DeleteRecord();
         ASSERT_EQ(stays.LastResult, 0);
       }},
      {"an indexed field renamed",
       [](TCrvLocalCursor& stays, TCrvLocalCursor&) { stays.RenameField(u"NAME", u"TITLE"); }},
      {"an index added",
       [](TCrvLocalCursor& stays, TCrvLocalCursor&) {
         TCrvIndexDef byId;
         byId.Name = "BYIDDESC";
         byId.SetColumnCount(1);
         byId.GetColumn(0)->FieldName = u"ID";
         byId.GetColumn(0)->Descending = true;
         stays.AddIndex(byId);
       }},
      {"an index deleted", [](TCrvLocalCursor& stays, TCrvLocalCursor&) { stays.DeleteIndex(u"BYNAME"); }},
      {"a temporary index made",
       [](TCrvLocalCursor& stays, TCrvLocalCursor&) {
         fw::TStringList names, orders, options;
         names.Add(u"NAME");
         orders.Add(u"DESC");
         options.Add(u"");
         UnicodeString made;
         bool created = false;
         stays.FindOrCreateIndexForFields(names, orders, made, created, options);
         ASSERT_TRUE(created);
       }},
      // The list the cursor leaves is not the copy it was given.
      {"the leaving cursor's list reordered",
       [](TCrvLocalCursor&, TCrvLocalCursor& goes) { goes.IndexDefs->Move(0, 1); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.What);
    const UnicodeString name = u"Copies" + fw::os::AnsiToWide(std::to_string(&test - cases));
    TCrvLocalSession& session = Connect();
    CreateTable(session, name.c_str());
    TCrvLocalCursor& stays = Open(session, name.c_str());
    for (long long id = 1; id <= 5; ++id) Insert(stays, id, TRow{"r" + std::to_string(6 - id), ""});
    TCrvIndexDef byName;
    byName.Name = "BYNAME";
    byName.SetColumnCount(1);
    byName.GetColumn(0)->FieldName = u"NAME";
    stays.AddIndex(byName);
    const TCrvIndexDefs& table = *stays.TableData()->IndexManager->IndexDefs;
    // Twice: the second cursor is given the list the first one left.
    for (int round = 0; round < 2; ++round) {
      auto goes = std::make_unique<TCrvLocalCursor>(&session);
      goes->TableName = name;
      goes->OpenTable(nullptr, nullptr, nullptr);
      ASSERT_EQ(DescribeIndexes(*goes->IndexDefs), DescribeIndexes(table));
      if (round == 1) test.Change(stays, *goes);
      goes.reset();
    }
    TCrvLocalCursor next(&session);
    next.TableName = name;
    next.OpenTable(nullptr, nullptr, nullptr);
    EXPECT_EQ(DescribeIndexes(*next.IndexDefs), DescribeIndexes(table));
    next.CloseTable();
  }
}

// A session over a fault file of the test's own, for each open of the file.
struct TFaultySession {
  TCrvLocalSession* Session = nullptr;
  TFaultFile* File = nullptr;
};

// A commit with flush writes its pages and then flushes the file: nothing of the commit
// is written after its flush, so that what was committed is on the disk once the commit
// returns. Without flush nothing is flushed. Single-user and multi-user commits take
// different paths.
TEST_P(CrvDiskTable, CommitWithFlushFlushesAfterItsWrites) {
  {
    TCrvLocalSession& creator = Connect();
    CreateTable(creator);
    creator.SetConnected(false);
  }
  long long id = 0;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    sessions_.push_back(Session());
    TCrvLocalSession& session = *sessions_.back();
    TFaultFile* file = nullptr;
    session.MultiUser = multiUser;
    session.SessionName = u"Writer";
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session.FindOrCreateDatabaseData());
    data->LockRetryCount = 2;
    data->LockRetryPause = 1;
    data->DatabaseFileFactory = [&file] {
      auto made = std::make_unique<TFaultFile>();
      file = made.get();
      return made;
    };
    session.SetConnected(true);
    ASSERT_NE(file, nullptr);
    TCrvLocalCursor& c = Open(session);
    for (const bool flush : {true, false, true}) {
      SCOPED_TRACE(flush ? "flush" : "no flush");
      session.StartTransaction();
      ++id;
      Insert(c, id, TRow{"row" + std::to_string(id), Payload(static_cast<int>(id), 3000)});
      file->Log.clear();
      session.Commit(flush);
      EXPECT_NE(file->Log.find('W'), std::string::npos) << file->Log;
      if (flush) {
        ASSERT_FALSE(file->Log.empty());
        EXPECT_EQ(file->Log.back(), 'F') << file->Log;
      } else {
        EXPECT_EQ(file->Log.find('F'), std::string::npos) << file->Log;
      }
    }
    c.CloseTable();
    session.SetConnected(false);
  }
  TCrvLocalSession& reader = Connect();
  EXPECT_EQ(ReadAll(Open(reader)).size(), 6u);
}

// A write that stores only part of its bytes without an error (a full disk) fails the
// commit: the engine does not take it for success. The transaction stays open, a later
// commit writes everything again, and the file reads back whole.
TEST_P(CrvDiskTable, PartialWriteFailsTheCommit) {
  std::map<long long, TRow> expected;
  {
    sessions_.push_back(Session());
    TCrvLocalSession& session = *sessions_.back();
    TFaultFile* file = nullptr;
    auto* data = dynamic_cast<TCrvDiskDatabaseData*>(session.FindOrCreateDatabaseData());
    data->DatabaseFileFactory = [&file] {
      auto made = std::make_unique<TFaultFile>();
      file = made.get();
      return made;
    };
    session.SetConnected(true);
    ASSERT_NE(file, nullptr);
    CreateTable(session);
    TCrvLocalCursor& c = Open(session);
    for (long long id = 1; id <= 3; ++id) {
      expected[id] = TRow{"before" + std::to_string(id), Payload(static_cast<int>(id), 9000)};
      Insert(c, id, expected[id]);
    }
    session.StartTransaction();
    for (long long id = 4; id <= 6; ++id) {
      expected[id] = TRow{"during" + std::to_string(id), Payload(static_cast<int>(id), 9000)};
      Insert(c, id, expected[id]);
    }
    file->CutMode = TFaultFile::Mode::Partial;
    file->AllowedWrites = file->Writes;
    const Raise failed = Raised([&] { session.Commit(true); });
    EXPECT_NE(failed.NativeError, 0);
    EXPECT_NE(failed.Message.find(u"ErrorCode:" + fw::IntToStr(static_cast<int>(fw::os::kErrorDiskFull))), UnicodeString::npos)
        << fw::ToUtf8(failed.Message);
    EXPECT_GE(file->Refused, 1);
    EXPECT_TRUE(session.InTransaction);
    file->CutMode = TFaultFile::Mode::None;
    session.Commit(true);
    EXPECT_EQ(ReadAll(c), expected);
    c.CloseTable();
    session.SetConnected(false);
  }
  TCrvLocalSession& reader = Connect();
  EXPECT_FALSE(reader.NeedsRepair);
  EXPECT_EQ(ReadAll(Open(reader)), expected);
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, CrvDiskTable, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

// ---- What cursors keep between reads after a rollback ------------------------------------
//
// A cursor keeps where its last read stopped (its place in the index, the bitmap of its
// range) together with the table's change counter of then, and trusts it while the counter
// is the same. A rollback brings the counter back to its value before the transaction, so
// that as many changes after it make the counter, and the record count, what they were
// inside the transaction while the rows differ: what a cursor kept in the transaction must
// not be trusted then.

// What one cursor is asked: Prepare puts it somewhere (inside the transaction; key
// buffers the cursor goes on using go to `keep`), Answer reads on from there (after the
// rollback and the changes that follow it).
struct TKeptProbe {
  const char* What;
  std::function<void(TCrvLocalCursor&, std::vector<Byte*>& keep)> Prepare;
  std::function<std::string(TCrvLocalCursor&)> Answer;
};

// Changes of the writer cursor: the same number inside the transaction and after it, so
// that the change counter (and the record count) after them is the one of the transaction.
struct TKeptChanges {
  const char* What;
  std::vector<std::pair<char, long long>> InTransaction;  // 'i' insert the id, 'd' delete it
  std::vector<std::pair<char, long long>> After;
};

long long IdOf(TCrvLocalCursor& c) {
  TCrvVariant v;
  c.GetFieldValue(v, 0, true);
  return v.GetAsLargeInt();
}

std::vector<TKeptProbe> KeptProbes() {
  auto onFifty = [](TCrvLocalCursor& c, std::vector<Byte*>&) {
    c.SetIndexName(u"PK");
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK)
      if (IdOf(c) == 50) return;
    FAIL() << "no record 50";
  };
  auto steps = [](TCrvLocalCursor& c, TCrvGetRecordMode mode) {
    std::string out;
    for (int i = 0; i < 3; ++i) {
      const TCrvGetRecordResult r = c.GetRecord(mode);
      out += r == grrOK ? std::to_string(IdOf(c)) + " " : "end ";
      if (r != grrOK) break;
    }
    return out;
  };
  auto range = [](TCrvLocalCursor& c, std::vector<Byte*>& keep) {
    c.SetIndexName(u"PK");
    Byte* low = keep.emplace_back(c.AllocKeyBuffer());
    Byte* high = keep.emplace_back(c.AllocKeyBuffer());
    c.InitKeyBuffer(low);
    c.InitKeyBuffer(high);
    TCrvVariant v;
    v.SetAsLargeInt(0);
    c.SetFieldValue(v, 0, low, true);
    v.SetAsLargeInt(100);
    c.SetFieldValue(v, 0, high, true);
    c.SetRange(low, high, false, false, 1, 1);
  };
  return {
      {"next after a positioned read", onFifty, [=](TCrvLocalCursor& c) { return steps(c, grmNext); }},
      {"prior after a positioned read", onFifty, [=](TCrvLocalCursor& c) { return steps(c, grmPrior); }},
      {"count and walk of a range",
       [=](TCrvLocalCursor& c, std::vector<Byte*>& keep) {
         range(c, keep);
         (void)c.GetRecordCount();
         c.SetToBegin();
         (void)c.GetRecord(grmNext);
       },
       [](TCrvLocalCursor& c) {
         std::string out = std::to_string(c.GetRecordCount()) + ":";
         c.SetToBegin();
         while (c.GetRecord(grmNext) == grrOK) out += " " + std::to_string(IdOf(c));
         return out;
       }},
      {"next after a read in storage order",
       [](TCrvLocalCursor& c, std::vector<Byte*>&) {
         c.SetToBegin();
         while (c.GetRecord(grmNext) == grrOK)
           if (IdOf(c) == 50) return;
         FAIL() << "no record 50";
       },
       [=](TCrvLocalCursor& c) { return steps(c, grmNext); }},
  };
}

std::vector<TKeptChanges> KeptChanges() {
  return {
      {"inserts, then inserts in front", {{'i', 201}, {'i', 202}, {'i', 203}}, {{'i', 1}, {'i', 2}, {'i', 3}}},
      {"deletes at the end, then deletes in front", {{'d', 200}, {'d', 190}}, {{'d', 0}, {'d', 10}}},
      {"a delete and an insert, then an insert and a delete", {{'d', 200}, {'i', 205}}, {{'i', 5}, {'d', 190}}},
  };
}


class CrvDiskTableKept : public CrvDiskTable {
 protected:
  static void Apply(TCrvLocalCursor& w, const std::vector<std::pair<char, long long>>& ops) {
    for (const auto& [op, id] : ops) {
      if (op == 'i') {
        Insert(w, id, TRow{"r" + std::to_string(id), ""});
        continue;
      }
      w.SetIndexName(u"");
      ASSERT_TRUE(Seek(w, id)) << id;
      w.DeleteRecord();
      ASSERT_EQ(w.LastResult, 0) << id;
    }
  }

  // One table per change and probe: ids 0, 10 .. 200 committed; inside a transaction of
  // the reader's session its writer makes the first changes and the probe prepares a
  // cursor; rollback; the after changes by `after` (the reader's session or another one);
  // then the cursor kept from the transaction answers as one prepared afresh does.
  void CheckKeptAfterRollback(TCrvLocalSession& reader, TCrvLocalSession& after, const std::string& where) {
    for (const TKeptChanges& change : KeptChanges()) {
      for (const TKeptProbe& probe : KeptProbes()) {
        SCOPED_TRACE(where + ", " + change.What + ", " + probe.What);
        const UnicodeString name = u"Kept" + fw::os::AnsiToWide(std::to_string(++tables_));
        CreateTable(reader, name.c_str());
        TCrvLocalCursor& writer = Open(reader, name.c_str());
        for (long long id = 0; id <= 200; id += 10) Insert(writer, id, TRow{"r" + std::to_string(id), ""});
        TCrvLocalCursor& kept = Open(reader, name.c_str());
        reader.StartTransaction();
        Apply(writer, change.InTransaction);
        probe.Prepare(kept, buffers_);
        reader.Rollback();
        Apply(&after == &reader ? writer : Open(after, name.c_str()), change.After);
        TCrvLocalCursor& fresh = Open(reader, name.c_str());
        probe.Prepare(fresh, buffers_);
        const std::string expected = probe.Answer(fresh);
        EXPECT_EQ(probe.Answer(kept), expected);
      }
    }
  }

  int tables_ = 0;
};

TEST_P(CrvDiskTableKept, ACursorKeptFromARolledBackTransactionReadsWhatAFreshOneReads) {
  TCrvLocalSession& session = Connect();
  CheckKeptAfterRollback(session, session, "one session");
}

TEST_P(CrvDiskTableKept, ACursorKeptFromARolledBackTransactionSeesWhatAnotherSessionCommittedAfter) {
  TCrvLocalSession& alpha = Connect(u"Alpha");
  TCrvLocalSession& beta = Connect(u"Beta");
  CheckKeptAfterRollback(alpha, alpha, "multi-user, the same session after");
  CheckKeptAfterRollback(alpha, beta, "multi-user, another session after");
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, CrvDiskTableKept, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Encrypted" : "Plain"; });

}  // namespace
}  // namespace crv::testing::disk_table_data

