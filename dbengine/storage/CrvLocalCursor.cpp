#include "dbengine/storage/CrvLocalCursor.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvKeptBlocks.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvScopedBuffer.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Threads.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv {

// ---- BLOB stream -------------------------------------------------------------------------------

TCrvLocalBLOBStream::TCrvLocalBLOBStream(std::unique_ptr<fw::TStream> underlying, bool newBlob,
                                         const TCrvBlobDescriptor& descriptor, Int32 fieldNo, Int32 mode)
    : Mode(mode), FieldNo(fieldNo), underlying_(std::move(underlying)) {
  compressed_ = std::make_unique<TCrvCompressedBLOBStream>(underlying_.get(), false, newBlob, descriptor);
}

TCrvLocalBLOBStream::~TCrvLocalBLOBStream() {
  compressed_.reset();
  underlying_.reset();
}

Int64 TCrvLocalBLOBStream::Write(const void* buffer, Int64 count) {
  if (Mode == 1) throw ECrvException(10115, u"Cannot write to read only stream");
  const Int64 n = compressed_->Write(buffer, count);
  if (n > 0) Modified = true;
  return n;
}

Int64 TCrvLocalBLOBStream::Read(void* buffer, Int64 count) { return compressed_->Read(buffer, count); }

Int64 TCrvLocalBLOBStream::Seek(Int64 offset, fw::TSeekOrigin origin) { return compressed_->Seek(offset, origin); }

Int64 TCrvLocalBLOBStream::GetSize() { return compressed_->GetSize(); }

void TCrvLocalBLOBStream::SetSize(Int64 newSize) {
  if (Mode == 1) throw ECrvException(10116, u"Cannot write to read only stream");
  compressed_->SetSize(newSize);
  Modified = true;
}

// ---- Cursor ------------------------------------------------------------------------------------

namespace {

// Runs the cursor's current record through a scratch buffer for the scope.
class TSwapRecord {
 public:
  TSwapRecord(TCrvCursor& c, Byte* buffer) : c_(c), saved_(c.CurrentRecord), id_(c.CurrentRecordID), bof_(c.Bof), eof_(c.Eof) {
    c_.CurrentRecord = buffer;
  }
  ~TSwapRecord() {
    c_.CurrentRecord = saved_;
    if (restorePosition) {
      c_.CurrentRecordID = id_;
      c_.Bof = bof_;
      c_.Eof = eof_;
    }
  }
  TSwapRecord(const TSwapRecord&) = delete;
  TSwapRecord& operator=(const TSwapRecord&) = delete;
  bool restorePosition = true;

 private:
  TCrvCursor& c_;
  Byte* saved_;
  TCrvRecordID id_;
  bool bof_, eof_;
};

}  // namespace

CRV_KEPT_BLOCKS_ALLOCATION(TCrvLocalCursor, 8)

TCrvLocalCursor::TCrvLocalCursor(TCrvBaseSession* session) { Session = session; }

TCrvLocalCursor::~TCrvLocalCursor() {
  // The lists go back to the table and the cursor leaves it under one hold of the lock
  // (the database's, which outlives the table's object that closing may free).
  std::optional<TCrvDatabaseLock> lock;
  if (tableData_) lock.emplace(*tableData_->DatabaseData);
  try {
    if (diskTable_) {
      if (IndexDefs) diskTable_->KeepSpareIndexDefs(std::move(IndexDefs));
      if (RecordBitmap) diskTable_->KeepSpareBitmap(std::move(RecordBitmap));
    }
  } catch (...) {
  }
  try {
    CloseTable();
  } catch (...) {
  }
}

TCrvDatabaseData& TCrvLocalCursor::Database() {
  if (!databaseData_) {
    TCrvLocalSession* local = Session ? Session->AsLocalSession() : nullptr;
    if (!local) throw ECrvException(10259, u"Nil pointer occured");
    if (!local->DatabaseData()) local->SetConnected(true);
    databaseData_ = local->DatabaseData();
    if (!databaseData_) throw ECrvException(10259, u"Nil pointer occured");
  }
  return *databaseData_;
}

TCrvTableData& TCrvLocalCursor::Table(Int32 errorCode) const {
  if (!tableData_) throw ECrvException(errorCode, u"Nil pointer occured");
  return *tableData_;
}

TCrvTableData* TCrvLocalCursor::FindOrLoadTableData(TCrvDatabaseData& db) {
  if (TCrvTableData* table = db.FindTableData(*this)) return table;
  // A table of a database file gets its table data object when first used.
  if (db.AsDiskDatabase() && db.TableExists(TableName)) return db.GetTableData(*this);
  return nullptr;
}

// A disk table's object goes with its last cursor; the table stays in the file.
static void FreeIfUnusedDiskTable(TCrvTableData* table) {
  if (TCrvDiskTableData* disk = table->AsDiskTable()) disk->FreeIfUnused();
}

bool TCrvLocalCursor::IsTemporaryTable() const { return temporaryTable_; }

void TCrvLocalCursor::CreateTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs,
                                  TCrvConstraintDefs* constraintDefs) {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  CloseTable();
  struct CloseAgain {
    TCrvLocalCursor* c;
    ~CloseAgain() {
      try {
        c->CloseTable();
      } catch (...) {
      }
    }
  } closeAgain{this};
  if (TCrvTableData* existing = FindOrLoadTableData(db)) existing->DeleteTable(this, false);
  FieldDefs = std::make_shared<TCrvFieldDefs>();
  if (fieldDefs) FieldDefs->Assign(*fieldDefs);
  IndexDefs = std::make_unique<TCrvIndexDefs>();
  if (indexDefs) IndexDefs->Assign(*indexDefs);
  ConstraintDefs = std::make_unique<TCrvConstraintDefs>();
  if (constraintDefs) ConstraintDefs->Assign(*constraintDefs);
  TCrvTableData* table = db.GetTableData(*this);
  try {
    table->CreateTable(*this);
  } catch (...) {
    // A table that failed to come into being must not stay listed half made.
    if (db.FindTableData(*this) == table && table->Cursors.empty()) {
      // A disk table's creation undoes itself in the file; only the object is left.
      if (table->AsDiskTable())
        FreeIfUnusedDiskTable(table);
      else
        table->DeleteTable(this, true);
    }
    throw;
  }
}

void TCrvLocalCursor::DeleteTable() {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  CloseTable();
  TCrvTableData* table = FindOrLoadTableData(db);
  if (!table) throw ECrvException(20132, u"Table '%s' not found", {TableName});
  // Refused before the session forgets anything of the table.
  if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table)) inPlace->RefuseWhileOtherSessionInTransaction(*this);
  if (table->FieldManager && table->FieldManager->FieldDefs && Session)
    for (Int32 i = 0; i < table->FieldManager->FieldDefs->GetCount(); ++i)
      Session->DeleteNamedObject(table->FieldManager->FieldDefs->GetItem(i)->ObjectID);
  table->DeleteTable(this, false);
  CloseTable();
}

void TCrvLocalCursor::EmptyTable() {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  // An open cursor empties its own table and stays open.
  if (tableData_) {
    tableData_->EmptyTable(this);
    ResetRecordBitmap();
    SetToBegin();
    return;
  }
  TCrvTableData* table = FindOrLoadTableData(db);
  if (!table) throw ECrvException(20133, u"Table '%s' not found", {TableName});
  table->EmptyTable(this);
  FreeIfUnusedDiskTable(table);
}

void TCrvLocalCursor::RenameTable(const UnicodeString& newName) {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  CloseTable();
  TCrvTableData* table = FindOrLoadTableData(db);
  if (!table) throw ECrvException(20134, u"Table '%s' not found", {TableName});
  if (newName == TableName) throw ECrvException(30452, u"Cannot rename table '%s' into itself", {TableName});
  if (fw::os::UpperCase(newName) != fw::os::UpperCase(TableName) && db.TableExists(newName))
    throw ECrvException(30451, u"Table %s already exists", {newName});
  table->RenameTable(newName, this);
  if (table->AsDiskTable())
    FreeIfUnusedDiskTable(table);  // loaded again under the new name when next opened
  else
    table->TableName = newName;
  TableName = newName;
}

bool TCrvLocalCursor::ReplaceTable(const UnicodeString& successor) {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  CloseTable();
  TCrvTableData* table = FindOrLoadTableData(db);
  if (!db.AsDiskDatabase()) {
    // In memory, under the database's lock: the successor takes the name first (or refuses
    // it, and nothing changed); the old table goes after, or the successor gives the name
    // back. Whatever refuses, one whole table has the name.
    TCrvTableData* next = db.FindTableDataNamed(successor);
    if (!next) throw ECrvException(20304, u"Table '%s' not found", {successor});
    if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(next)) inPlace->RefuseWhileOtherSessionInTransaction(*this);
    if (table && !table->Cursors.empty())
      throw ECrvException(20017, u"Cannot delete table '%s'. Table is open by another dataset", {TableName});
    next->RenameTable(TableName, this);
    if (!table) return true;
    try {
      if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table)) inPlace->RefuseWhileOtherSessionInTransaction(*this);
      if (table->FieldManager && table->FieldManager->FieldDefs && Session)
        for (Int32 i = 0; i < table->FieldManager->FieldDefs->GetCount(); ++i)
          Session->DeleteNamedObject(table->FieldManager->FieldDefs->GetItem(i)->ObjectID);
      table->DeleteTable(this, false);
    } catch (...) {
      next->TableName = successor;
      throw;
    }
    return true;
  }
  TCrvDiskTableData* disk = table ? table->AsDiskTable() : nullptr;
  if (!disk) return false;
  if (Session && table->FieldManager && table->FieldManager->FieldDefs)
    for (Int32 i = 0; i < table->FieldManager->FieldDefs->GetCount(); ++i)
      Session->DeleteNamedObject(table->FieldManager->FieldDefs->GetItem(i)->ObjectID);
  disk->ReplaceByTable(this, successor);
  CloseTable();
  // The successor's object still goes by the name it had: loaded again under its new one.
  if (TCrvTableData* moved = db.FindTableDataNamed(successor))
    if (TCrvDiskTableData* movedDisk = moved->AsDiskTable()) movedDisk->Forget();
  return true;
}

bool TCrvLocalCursor::DeleteAbandonedTable() {
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  CloseTable();
  TCrvTableData* table = FindOrLoadTableData(db);
  TCrvDiskTableData* disk = table ? table->AsDiskTable() : nullptr;
  if (!disk) return false;
  if (disk->DropAbandonedTable(this)) return true;
  FreeIfUnusedDiskTable(table);
  return false;
}

void TCrvLocalCursor::InitFieldDefs() {
  TCrvTableData& table = Table(10262);
  if (DefinitionsFresh && FieldDefs && VisibleFieldDefs && ConstraintDefs) return;
  TCrvTableLock lock(table);
  InitFieldDefsLocked(table);
}

void TCrvLocalCursor::InitFieldDefsLocked(TCrvTableData& table) {
  if (DefinitionsFresh && FieldDefs && VisibleFieldDefs && ConstraintDefs) return;
  // The table's list as its cursors hold it, shared: without a projection it is the
  // visible fields as well.
  // A cursor opened again over an unchanged table holds these lists already.
  const std::shared_ptr<TCrvFieldDefs>& fields = table.CursorFieldDefsLocked();
  if (FieldDefs != fields) FieldDefs = fields;
  if (!ProjectionSet && VisibleFieldDefs != FieldDefs) VisibleFieldDefs = FieldDefs;
  ConstraintDefs = table.CursorConstraintDefsLocked();
  table.InitCursorRecordLayout(*this);
  KeyBufferSize = RecordDataSize + kCrvRecordIDSize;
  RecordBufferSize = RecordDataSize + kCrvRecordBufferTrailerSize;
}

void TCrvLocalCursor::OpenTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs,
                                TCrvConstraintDefs* constraintDefs) {
  if (IsOpen) return;
  TCrvDatabaseData& db = Database();
  TCrvDatabaseLock lock(db);
  TCrvTableData* table = FindOrLoadTableData(db);
  if (!table) {
    // Tables of a database file are loaded by their table data (disk engine); the
    // in-memory stores create a missing table only when asked to.
    if (!CreateIfMissing) throw ECrvException(10028, u"Table not found, table name = %s", {TableName});
    CreateTable(fieldDefs, indexDefs, constraintDefs);
    table = db.FindTableData(*this);
    if (!table) throw ECrvException(10028, u"Table not found, table name = %s", {TableName});
  }
  OpenOverTableData(table);
}

void TCrvLocalCursor::OpenOverTableData(TCrvTableData* tableData) {
  TCrvDatabaseData* db = tableData->DatabaseData;
  TCrvDatabaseLock lock(*db);
  databaseData_ = db;
  tableData->RepairOnOpen = RepairOnOpen;
  tableData->AddCursor(this);
  tableData_ = tableData;
  diskTable_ = tableData->AsDiskTable();
  // A disk table is never a temporary one (the two kinds share no class but the base).
  temporaryTable_ = !diskTable_ && tableData->AsTemporaryTable() != nullptr;
  Bof = true;
  Eof = false;
  // A disk table hands out the list a closed cursor left, brought up to date.
  if (diskTable_) {
    IndexDefs = diskTable_->CopyIndexDefs();
  } else {
    IndexDefs = std::make_unique<TCrvIndexDefs>();
    IndexDefs->AssignReusing(*tableData->IndexManager->IndexDefs);
  }
  BlobStreams.clear();
  // The database lock held here is the table's lock.
  InitFieldDefsLocked(*tableData);
  RecordBitmap = diskTable_ ? diskTable_->TakeSpareBitmap() : nullptr;
  if (!RecordBitmap) RecordBitmap = std::make_unique<TCrvRecordBitmap>(tableData);
  IsOpen = true;
}

void TCrvLocalCursor::CloseTable() {
  if (tableData_) {
    TCrvDatabaseLock lock(*tableData_->DatabaseData);
    TCrvTableData* table = tableData_;
    FreeBlobs(false);
    table->RemoveCursor(this);
    tableData_ = nullptr;
    diskTable_ = nullptr;
    temporaryTable_ = false;
    // A table made for its cursors goes with the last one, unless an open transaction has
    // changed it: its rollback puts the rows back there.
    auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table);
    const bool changedInTransaction = inPlace && inPlace->HasTransactionLogs();
    if (CreateIfMissing && (InMemory || Temporary) && table->Cursors.empty() && !changedInTransaction)
      table->DeleteTable(this, true);
    else
      FreeIfUnusedDiskTable(table);
  }
  RecordBitmap.reset();
  FilterExpression.reset();
  if (!ProjectionSet) VisibleFieldDefs.reset();
  BlobStreams.clear();
  IsOpen = false;
}

void TCrvLocalCursor::EnterDatabaseLock() { Table(10260).Lock(); }

void TCrvLocalCursor::LeaveDatabaseLock() { Table(10261).Unlock(); }

bool TCrvLocalCursor::LockTable(Int32 lockKind, Int32 tries, bool option1, bool /*option2*/, Int32 delayMs) {
  if (!tableData_) throw ECrvException(20221, u"Pointer is nil");
  // Table locks between sessions belong to database files; the in-memory stores have none
  // but the hold of another session's open transaction, which acts as the transaction edit
  // lock a transaction holds on a file's table: reading goes on beside it; an exclusive
  // access is refused at once (as before a restructure), and the locks that write (edit,
  // transaction edit, write) wait for it to end as they wait there.
  TCrvDiskTableData* disk = tableData_->AsDiskTable();
  if (!disk) {
    auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(tableData_);
    if (!inPlace) return true;
    TCrvTableLock lock(*inPlace);
    if (lockKind == 6) return !inPlace->OtherSessionInTransaction(Session);
    if (lockKind < 2 || lockKind > 4) return true;
    return inPlace->AwaitOtherTransactions(Session, delayMs, tries);
  }
  TCrvTableLock lock(*disk);
  return disk->LockTable(SessionID(), static_cast<Byte>(lockKind), option1 ? 1 : 0, delayMs, tries);
}

bool TCrvLocalCursor::UnlockTable(Int32 lockKind, bool option) {
  if (!tableData_) throw ECrvException(20222, u"Pointer is nil");
  TCrvDiskTableData* disk = tableData_->AsDiskTable();
  if (!disk) return true;
  TCrvTableLock lock(*disk);
  return disk->UnlockTable(SessionID(), static_cast<Byte>(lockKind), option);
}

bool TCrvLocalCursor::HeldByOtherTransaction() const {
  auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(tableData_);
  return inPlace && inPlace->OtherSessionInTransaction(Session);
}

bool TCrvLocalCursor::AwaitOtherTransactions(Int32 delay, Int32 tries) {
  auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(tableData_);
  if (!inPlace) return true;
  TCrvTableLock lock(*inPlace);
  return inPlace->AwaitOtherTransactions(Session, delay, tries);
}

TCrvDiskTableData* TCrvLocalCursor::MultiUserDiskTable() const {
  TCrvDiskTableData* disk = diskTable_;
  return disk && disk->PageManager && disk->PageManager->MultiUser ? disk : nullptr;
}

void TCrvLocalCursor::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  RenameFields({{oldName, newName}});
}

void TCrvLocalCursor::RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names) {
  TCrvTableData& table = Table(10263);
  TCrvTableLock lock(table);
  table.RenameFields(names);
  InitFieldDefs();
  RefreshDefinitions();
}

void TCrvLocalCursor::RefreshDefinitions() {
  TCrvTableData& table = Table(10264);
  IndexDefs = std::make_unique<TCrvIndexDefs>();
  IndexDefs->Assign(*table.IndexManager->IndexDefs);
  ConstraintDefs = table.CursorConstraintDefs();
  SetIndexName(IndexName);
}

TCrvIndexDefs* TCrvLocalCursor::GetIndexDefs() {
  if (tableData_ && !(DefinitionsFresh && IndexDefs && ConstraintDefs)) RefreshDefinitions();
  return IndexDefs.get();
}

void TCrvLocalCursor::AddIndex(TCrvIndexDef& indexDef) {
  TCrvTableData& table = Table(10265);
  RefreshDefinitions();
  if (IndexDefs->FindByName(fw::os::AnsiToWide(indexDef.Name)))
    throw ECrvException(20022, u"Cannot create index '%s'. Index already exists", {fw::os::AnsiToWide(indexDef.Name)});
  table.AddIndex(indexDef, *this);
  RefreshDefinitions();
}

void TCrvLocalCursor::DeleteIndex(const UnicodeString& name) {
  TCrvTableData& table = Table(10266);
  RefreshDefinitions();
  TCrvIndexDef* def = IndexDefs->FindByName(name);
  if (!def) throw ECrvException(20021, u"Cannot delete index '%s'. Index not found", {name});
  table.DeleteIndex(def->ObjectID, this);
  RefreshDefinitions();
}

void TCrvLocalCursor::DeleteAllIndexes() {
  TCrvTableData& table = Table(10267);
  table.DeleteAllIndexes(this);
  RefreshDefinitions();
}

namespace {
// Aliases of visible fields become the names of their table fields.
void ResolveAliases(TCrvCursor& cursor, fw::TStrings& names) {
  for (int i = 0; i < names.Count(); ++i) {
    const UnicodeString name = names.Get(i);
    if (cursor.FieldDefs->FindByName(name) || !cursor.VisibleFieldDefs) continue;
    if (TCrvFieldDef* visible = cursor.VisibleFieldDefs->FindByName(name))
      if (visible->TableFieldNo >= 0 && visible->TableFieldNo < cursor.FieldDefs->GetCount())
        names.Put(i, fw::os::AnsiToWide(cursor.FieldDefs->GetItem(visible->TableFieldNo)->Name));
  }
}
}  // namespace

void TCrvLocalCursor::FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                                 UnicodeString& indexName, bool& created, fw::TStrings& caseOptions) {
  TCrvTableData& table = Table(10268);
  ResolveAliases(*this, fieldNames);
  table.FindOrCreateIndexForFields(*this, fieldNames, sortOrders, caseOptions, indexName, created);
  RefreshDefinitions();
}

bool TCrvLocalCursor::IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                           fw::TStrings& caseOptions) {
  TCrvTableData& table = Table(10269);
  ResolveAliases(*this, fieldNames);
  return table.IndexExistsForFields(*this, fieldNames, sortOrders, caseOptions);
}

void TCrvLocalCursor::CopyFieldValue(Int32 fieldNo, bool byTableNumber, TCrvCursor& target, Int32 targetFieldNo) {
  const Int32 sourceCount = byTableNumber ? FieldDefs->GetCount() : VisibleFieldDefs->GetCount();
  if (fieldNo < 0 || fieldNo >= sourceCount)
    throw ECrvException(10501, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, sourceCount});
  const Int32 targetCount = target.VisibleFieldDefs->GetCount();
  if (targetFieldNo < 0 || targetFieldNo >= targetCount)
    throw ECrvException(10502, u"Invalid field number - FieldNo = %d, FieldCount = %d", {targetFieldNo, targetCount});
  const Int32 sourceTableNo = byTableNumber ? fieldNo : VisibleFieldDefs->GetItem(fieldNo)->TableFieldNo;
  const Int32 targetTableNo = target.VisibleFieldDefs->GetItem(targetFieldNo)->TableFieldNo;
  const TCrvFieldDef& from = *FieldDefs->GetItem(sourceTableNo);
  const TCrvFieldDef& to = *target.FieldDefs->GetItem(targetTableNo);
  Byte* targetRecord = target.CurrentRecord;
  if (GetBufferBit(sourceTableNo, CurrentRecord)) {
    SetBufferBit(true, targetTableNo, targetRecord);
    return;
  }
  if (IsBlobBaseFieldType(from.BaseFieldType) && IsBlobBaseFieldType(to.BaseFieldType)) {
    auto* targetCursor = dynamic_cast<TCrvLocalCursor*>(&target);
    if (!targetCursor || !targetCursor->TableData()) throw ECrvException(10503, u"Nil pointer occured");
    void* data = nullptr;
    Int64 size = 0;
    // A disk table reads the value as this cursor's session sees it (its own uncommitted
    // changes included).
    if (auto* disk = Table(10504).AsDiskTable())
      disk->ReadBlobData(SessionID(), CurrentRecord, sourceTableNo, data, size);
    else
      Table(10504).ReadBlobData(CurrentRecord, sourceTableNo, data, size);
    struct Free {
      TCrvTableData& t;
      void*& d;
      ~Free() {
        try {
          t.FreeBlobData(d);
        } catch (...) {
        }
      }
    } free{*tableData_, data};
    targetCursor->TableData()->WriteBlobData(targetRecord, targetTableNo, data, size);
    return;
  }
  if (from.BaseFieldType == to.BaseFieldType && from.MemoryDataSize == to.MemoryDataSize) {
    std::memcpy(targetRecord + to.MemoryOffset, CurrentRecord + from.MemoryOffset,
                static_cast<std::size_t>(from.MemoryDataSize));
    SetBufferBit(false, targetTableNo, targetRecord);
    return;
  }
  TCrvVariant value;
  GetFieldValue(value, sourceTableNo, true);
  target.SetFieldValue(value, targetTableNo, targetRecord, true);
}

void TCrvLocalCursor::InitRecordBuffer(Byte* recordBuffer, bool applyDefaults) {
  // Every field NULL (the bitmap before the fields' data all ones), the data zero.
  std::memset(recordBuffer, 0xFF, static_cast<std::size_t>(FieldDataOffset));
  std::memset(recordBuffer + FieldDataOffset, 0, static_cast<std::size_t>(RecordDataSize - FieldDataOffset));
  if (applyDefaults && !Temporary && tableData_) tableData_->FieldManager->SetDefaultValues(Session, recordBuffer);
}

void TCrvLocalCursor::FreeRecordBuffer(Byte*& recordBuffer) {
  ReleaseRecordBuffer(recordBuffer);
  TCrvCursor::FreeRecordBuffer(recordBuffer);
}

void TCrvLocalCursor::ReleaseRecordBuffer(Byte* recordBuffer) {
  if (recordBuffer && tableData_) tableData_->ReleaseRecordBuffer(recordBuffer);
}

Int64 TCrvLocalCursor::GetRecordCount() {
  TCrvTableData& table = Table(10270);
  TCrvTableLock lock(table);
  return table.GetRecordCount(*this);
}

TCrvGetRecordResult TCrvLocalCursor::GetRecord(TCrvGetRecordMode mode) {
  TCrvTableData& table = Table(10271);
  TCrvTableLock lock(table);
  // A disk table's read would take the lock held here once more: every step of a scan
  // asks, so it reads under this one.
  const TCrvGetRecordResult result = diskTable_ ? diskTable_->GetRecordLocked(*this, mode) : table.GetRecord(*this, mode);
  // The buffer carries its record's id, as bookmarks and edits read it from there.
  if (result == grrOK && CurrentRecord) WriteRecordID(CurrentRecordID, CurrentRecord + RecordDataSize);
  return result;
}

void TCrvLocalCursor::SetRecNo(Int64 recNo) {
  TCrvTableData& table = Table(10272);
  TCrvTableLock lock(table);
  table.SetRecNo(*this, recNo);
}

Int64 TCrvLocalCursor::GetRecNo() {
  TCrvTableData& table = Table(10273);
  TCrvTableLock lock(table);
  return table.GetRecNo(*this);
}

int TCrvLocalCursor::CompareBookmarks(const Byte* bookmark1, const Byte* bookmark2) {
  const TCrvRecordID a = ReadRecordID(bookmark1), b = ReadRecordID(bookmark2);
  if (IsIndexActive() && tableData_) {
    TCrvTableData& table = *tableData_;
    TCrvTableLock lock(table);
    TCrvScopedBuffer first(RecordBufferSize), second(RecordBufferSize);
    int keys = 0;
    {
      TSwapRecord swap(*this, first.Get());
      CurrentRecordID = a;
      Bof = Eof = false;
      if (table.GetRecord(*this, grmCurrent) != grrOK) return -1;
      CurrentRecord = second.Get();
      CurrentRecordID = b;
      Bof = Eof = false;
      if (table.GetRecord(*this, grmCurrent) != grrOK) return 1;
      TCrvIndex* index = table.IndexManager->GetIndex(CurrentIndexID);
      keys = index->CompareKeys(first.Get(), second.Get(), index->IndexDef->GetColumnCount());
    }
    if (keys != 0) return keys < 0 ? -1 : 1;
  }
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
  return 0;
}

void TCrvLocalCursor::SetToBegin() {
  Bof = true;
  Eof = false;
}

void TCrvLocalCursor::SetToEnd() {
  Bof = false;
  Eof = true;
}

void TCrvLocalCursor::ExpectInserts(Int64 count) {
  if (!tableData_ || !tableData_->RecordManager) return;
  TCrvTableLock lock(*tableData_);
  tableData_->RecordManager->ExpectInserts(count);
}

void TCrvLocalCursor::PrepareInsert() {}

bool TCrvLocalCursor::LockTableWaiting(TCrvDiskTableData& shared, Byte kind, Int32 delay, Int32 tries) {
  // One try at a time: between them the caller's in-process table lock is left, so that
  // the other threads of the process work on while this one waits for another session.
  TCrvTableData& table = *tableData_;
  for (Int32 attempt = 0;; ++attempt) {
    if (shared.LockTable(SessionID(), kind, 1, delay, 1)) return true;
    if (attempt + 1 >= tries) return false;
    table.Unlock();
    struct TReenter {
      TCrvTableData& table;
      ~TReenter() { table.Lock(); }
    } reenter{table};
    fw::TThread::Sleep(static_cast<fw::Cardinal>(delay > 0 ? delay : 0));
  }
}

void TCrvLocalCursor::BeginEdit() {
  LastResult = 0;
  TCrvTableData& table = Table(10274);
  TCrvTableLock lock(table);
  if (IsTemporaryTable()) {
    LastResult = crvTemporaryEdit;
    return;
  }
  if (!AwaitOtherTransactions(100, 900)) {
    LastResult = crvTableLockFailed;
    return;
  }
  CurrentRecordID = ReadRecordID(CurrentRecord + RecordDataSize);
  // In a multi-user database the edit holds the table's edit lock and the record's lock
  // until PostRecord or CancelEdit.
  TCrvDiskTableData* shared = MultiUserDiskTable();
  const Byte editKind = InTransaction() ? 3 : 2;
  if (shared) {
    if (!shared->LockTable(SessionID(), editKind, 1, 100, 900)) {
      LastResult = crvTableLockFailed;
      return;
    }
    if (!shared->LockRecord(SessionID(), CurrentRecordID, 100, 15)) {
      shared->UnlockTable(SessionID(), editKind, true);
      LastResult = crvRecordLockFailed;
      return;
    }
  }
  struct TReleaseOnFailure {
    TCrvLocalCursor& c;
    TCrvDiskTableData* shared;
    Byte kind;
    ~TReleaseOnFailure() {
      if (!shared || c.LastResult == 0) return;
      try {
        shared->UnlockRecord(c.SessionID(), c.CurrentRecordID);
        shared->UnlockTable(c.SessionID(), kind, true);
      } catch (...) {
      }
    }
  } releaseOnFailure{*this, shared, editKind};
  TCrvScopedBuffer copy(RecordBufferSize);
  std::memcpy(copy.Get(), CurrentRecord, static_cast<std::size_t>(RecordBufferSize));
  TCrvGetRecordResult r;
  {
    TSwapRecord swap(*this, CurrentRecord);
    Bof = Eof = false;
    r = table.GetRecord(*this, grmCurrent);
  }
  if (r != grrOK)
    LastResult = crvRecordDeleted;
  else if (!table.FieldManager->RecordBuffersEqual(copy.Get(), CurrentRecord))
    LastResult = crvRecordChanged;
  std::memcpy(CurrentRecord, copy.Get(), static_cast<std::size_t>(RecordBufferSize));
}

void TCrvLocalCursor::CancelEdit(bool wasInserting) {
  LastResult = 0;
  TCrvTableData& table = Table(10275);
  TCrvTableLock lock(table);
  FreeBlobs(true);
  // BLOB values written into the buffer since the edit began belong to nobody now: the
  // stored record keeps its own.
  if (auto* memory = dynamic_cast<TCrvMemoryTableData*>(&table)) {
    if (wasInserting)
      memory->FreeChangedBlobs(CurrentRecord, nullptr);
    else if (EditOldBuffer)
      memory->FreeChangedBlobs(CurrentRecord, EditOldBuffer);
    else if (const Byte* stored = memory->Records().RecordAt(CurrentRecordID.PageNo))
      memory->FreeChangedBlobs(CurrentRecord, stored);
  } else if (auto* disk = table.AsDiskTable()) {
    disk->FreeRecordBlobsForced(CurrentRecord);
    if (TCrvDiskTableData* shared = MultiUserDiskTable(); shared && !wasInserting) {
      shared->UnlockRecord(SessionID(), CurrentRecordID);
      if (!InTransaction()) shared->UnlockTable(SessionID(), 2, true);
    }
  }
}

// A TEMP table of the cursor's own, without BLOB streams, has no other session's locks,
// no checks and no BLOBs to write: its new records go in under one hold of the table
// lock per batch, given back between batches for other threads, instead of one for every
// record. Others post one by one.
void TCrvLocalCursor::PostNewRecords(std::size_t count, const std::function<Byte*(std::size_t)>& row) {
  if (!tableData_ || !(IsTemporaryTable() || Temporary) || MultiUserDiskTable() || !BlobStreams.empty()) {
    TCrvCursor::PostNewRecords(count, row);
    return;
  }
  constexpr std::size_t kPostsPerLock = 4096;
  TCrvTableData& table = Table(10276);
  Byte* const kept = CurrentRecord;
  fw::TFinally restore([&] { CurrentRecord = kept; });
  LastResult = 0;
  for (std::size_t from = 0; from < count; from += kPostsPerLock) {
    TCrvTableLock lock(table);
    const std::size_t to = std::min(count, from + kPostsPerLock);
    for (std::size_t n = from; n < to; ++n) {
      CurrentRecord = row(n);
      try {
        table.BeforeInsert(*this);
        table.FieldManager->ApplyAutoincValues(Session, CurrentRecord);
      } catch (const fw::Exception& e) {
        LastResult = crvPostCheckFailed;
        LastErrorMessage = e.Message();
        return;
      }
      if (!table.InsertRecord(*this)) {
        LastResult = crvInsertRefused;
        return;
      }
      WriteRecordID(CurrentRecordID, CurrentRecord + RecordDataSize);
      CurrentRecord[RecordDataSize + kCrvRecordIDSize] = 3;
    }
  }
}

void TCrvLocalCursor::PostRecord(bool inserting) {
  LastResult = 0;
  TCrvTableData& table = Table(10276);
  TCrvTableLock lock(table);
  TCrvDiskTableData* shared = MultiUserDiskTable();
  const bool inTransaction = InTransaction();
  const Byte writeKind = inTransaction ? 3 : 4;
  if ((shared && !LockTableWaiting(*shared, writeKind, 40, 2250)) || !AwaitOtherTransactions(40, 2250)) {
    LastResult = crvTableLockFailed;
    return;
  }
  // Whatever way the post ends -- written, refused, rejected by a check or by an
  // exception -- the write lock of a post outside a transaction goes with it, so that no
  // other session waits on a post that is over. A finished update also gives back the
  // edit's record and table locks; a rejected one keeps them for the next try.
  struct TReleaseLocks {
    TCrvLocalCursor& c;
    TCrvDiskTableData* shared;
    bool inserting, inTransaction;
    Byte writeKind;
    ~TReleaseLocks() {
      if (!shared) return;
      try {
        if (!inserting && c.LastResult != crvPostCheckFailed) {
          shared->UnlockRecord(c.SessionID(), c.CurrentRecordID);
          if (!inTransaction) shared->UnlockTable(c.SessionID(), 2, true);
        }
        if (!inTransaction) shared->UnlockTable(c.SessionID(), writeKind, true);
      } catch (...) {
      }
    }
  } releaseLocks{*this, shared, inserting, inTransaction, writeKind};
  // Whatever way the post ends, no applied counters stay behind for another insert.
  fw::TFinally forgetApplied([&] {
    if (shared && inserting) shared->ForgetAppliedAutoincValues();
  });
  try {
    if (inserting) {
      // In a shared file another session or process may have given out values since this
      // one read the table's counters: read them again under the write lock first.
      if (shared) shared->ReadTableHeader(SessionID());
      table.BeforeInsert(*this);
      table.FieldManager->ApplyAutoincValues(Session, CurrentRecord);
      if (shared) shared->KeepAppliedAutoincValues(table.FieldManager->AutoincValues);
    }
    if (!IsTemporaryTable() && !Temporary)
      table.ConstraintManager->CheckRecord(SessionID(), CurrentRecord, true, true,
                                           inserting ? TCrvRecordID{} : ReadRecordID(CurrentRecord + RecordDataSize),
                                           inserting, inserting ? nullptr : EditOldBuffer);
  } catch (const fw::Exception& e) {
    LastResult = crvPostCheckFailed;
    LastErrorMessage = e.Message();
    return;
  }
  FreeBlobs(true);
  if (inserting) {
    if (!table.InsertRecord(*this)) {
      LastResult = crvInsertRefused;
      return;
    }
    WriteRecordID(CurrentRecordID, CurrentRecord + RecordDataSize);
    CurrentRecord[RecordDataSize + kCrvRecordIDSize] = 3;
    return;
  }
  CurrentRecordID = ReadRecordID(CurrentRecord + RecordDataSize);
  TCrvScopedBuffer values(RecordBufferSize);
  std::memcpy(values.Get(), CurrentRecord, static_cast<std::size_t>(RecordBufferSize));
  TCrvGetRecordResult r;
  {
    TSwapRecord swap(*this, CurrentRecord);
    Bof = Eof = false;
    r = table.GetRecord(*this, grmCurrent);
  }
  if (r != grrOK)
    LastResult = crvRecordDeleted;
  else if (EditOldBuffer && !table.FieldManager->RecordBuffersEqual(EditOldBuffer, CurrentRecord))
    LastResult = crvRecordChanged;
  std::memcpy(CurrentRecord, values.Get(), static_cast<std::size_t>(RecordBufferSize));
  if (LastResult != 0) return;
  if (!table.UpdateRecord(*this)) LastResult = crvUpdateRefused;
}

void TCrvLocalCursor::DeleteRecord() {
  LastResult = 0;
  TCrvTableData& table = Table(10277);
  TCrvTableLock lock(table);
  TCrvDiskTableData* shared = MultiUserDiskTable();
  const bool inTransaction = InTransaction();
  const Byte writeKind = inTransaction ? 3 : 4;
  CurrentRecordID = ReadRecordID(CurrentRecord + RecordDataSize);
  if (!AwaitOtherTransactions(100, 900)) {
    LastResult = crvTableLockFailed;
    return;
  }
  if (shared) {
    if (!LockTableWaiting(*shared, writeKind, 100, 900)) {
      LastResult = crvTableLockFailed;
      return;
    }
    if (!shared->LockRecord(SessionID(), CurrentRecordID, 100, 15)) {
      if (!inTransaction) shared->UnlockTable(SessionID(), writeKind, true);
      LastResult = crvRecordLockFailed;
      return;
    }
  }
  struct TReleaseLocks {
    TCrvLocalCursor& c;
    TCrvDiskTableData* shared;
    TCrvRecordID recordID;
    bool inTransaction;
    Byte writeKind;
    ~TReleaseLocks() {
      if (!shared) return;
      try {
        shared->UnlockRecord(c.SessionID(), recordID);
        if (!inTransaction) shared->UnlockTable(c.SessionID(), writeKind, true);
      } catch (...) {
      }
    }
  } releaseLocks{*this, shared, CurrentRecordID, inTransaction, writeKind};
  if (IsTemporaryTable()) {
    LastResult = crvTemporaryDelete;
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(RecordDataSize + kCrvRecordBufferTrailerSize);
  TCrvScopedBuffer copy(RecordBufferSize);
  std::memcpy(copy.Get(), CurrentRecord, bytes);
  TCrvGetRecordResult r;
  {
    TSwapRecord swap(*this, CurrentRecord);
    Bof = Eof = false;
    r = table.GetRecord(*this, grmCurrent);
  }
  // The re-read fills only the record data: the trailer is compared as the caller had it.
  std::memcpy(CurrentRecord + RecordDataSize, copy.Get() + RecordDataSize, kCrvRecordBufferTrailerSize);
  if (r != grrOK)
    LastResult = crvRecordDeletedOnDelete;
  else if (std::memcmp(copy.Get(), CurrentRecord, bytes) != 0)
    LastResult = crvRecordChangedOnDelete;
  std::memcpy(CurrentRecord, copy.Get(), bytes);
  if (LastResult != 0) return;
  const Int64 before = table.RecordManager->RecordCount;
  table.DeleteRecord(*this);
  if (table.RecordManager->RecordCount == before) LastResult = crvDeleteRefused;
}

bool TCrvLocalCursor::CheckRecordLock() {
  TCrvTableData& table = Table(10278);
  TCrvTableLock lock(table);
  CurrentRecordID = ReadRecordID(CurrentRecord + RecordDataSize);
  if (auto* disk = table.AsDiskTable()) return disk->CheckRecordLock(SessionID(), CurrentRecordID);
  return false;  // no record locks between sessions on the in-memory stores
}

void TCrvLocalCursor::SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) {
  TCrvTableData& table = Table(10279);
  TCrvTableLock lock(table);
  UnicodeString name;
  bool created = false;
  FindOrCreateIndexForFields(fieldNames, sortOrders, name, created, caseOptions);
  SetIndexName(name);
  IndexFieldCount = fieldNames.Count();
  ResetRecordBitmap();
}

void TCrvLocalCursor::SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare) {
  auto& services = ExpressionServices();
  if (!services.CreateFilter) throw ECrvException(30058, u"Not implemented yet");
  TCrvExpression* expression = services.CreateFilter(text, caseInsensitive, partialCompare);
  if (!expression) throw ECrvException(10280, u"Invalid filter expression: %s", {text});
  // Bound before it replaces the old filter: a filter naming an unknown field is refused
  // and leaves the cursor as it was.
  TCrvExpressionPtr candidate(expression);
  if (services.AssignCursor) services.AssignCursor(expression, this, false, false);
  FilterExpression = std::move(candidate);
  ResetRecordBitmap();
}

void TCrvLocalCursor::ClearFilter() {
  FilterExpression.reset();
  ResetRecordBitmap();
}

bool TCrvLocalCursor::LocateByExpression(TCrvExpressionPtr expression) {
  TCrvTableData& table = Table(10281);
  // The table data's search plans the scan over the indexes the condition can use and
  // reads the record found into the current buffer; a failed search leaves the position
  // and the buffer as they were.
  return table.Locate(*this, expression.get());
}

bool TCrvLocalCursor::Locate(fw::TStrings& keyFields, const std::vector<TCrvVariant*>& keyValues, bool partialKey,
                             bool caseInsensitive) {
  auto& services = ExpressionServices();
  if (!services.CreateLocate) throw ECrvException(30058, u"Not implemented yet");
  UnicodeString names;
  for (int i = 0; i < keyFields.Count(); ++i) names += (i > 0 ? u";" : u"") + keyFields.Get(i);
  Table(10281);
  return LocateByExpression(TCrvExpressionPtr(services.CreateLocate(this, names, partialKey, caseInsensitive, keyValues)));
}

bool TCrvLocalCursor::GotoKey(Int32 mode) {
  TCrvTableData& table = Table(10284);
  TCrvTableLock lock(table);
  return table.GotoKey(*this, static_cast<Byte>(mode));
}

bool TCrvLocalCursor::LocateFieldValue(const UnicodeString& fieldName, Int32 comparisonOperator, TCrvVariant& value) {
  auto& services = ExpressionServices();
  if (!services.CreateFieldComparison) throw ECrvException(30058, u"Not implemented yet");
  Table(10285);
  return LocateByExpression(TCrvExpressionPtr(
      services.CreateFieldComparison(this, fieldName, value, static_cast<Byte>(comparisonOperator))));
}

fw::TStream* TCrvLocalCursor::OpenBlob(Int32 fieldNo, Int32 mode, bool inserting, bool editing,
                                       TCrvCursor* /*cursor*/) {
  TCrvTableData& table = Table(10286);
  const Int32 count = VisibleFieldDefs ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ECrvException(10110, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  const Int32 tableNo = VisibleFieldDefs->GetItem(fieldNo)->TableFieldNo;
  if (mode != 1)
    for (const auto& s : BlobStreams) {
      auto* blob = static_cast<TCrvLocalBLOBStream*>(s.get());
      if (blob->FieldNo == tableNo && blob->Writable())
        throw ECrvException(10115, u"BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {fieldNo, VisibleFieldDefs->GetItem(fieldNo)->Name});
    }
  TCrvTableLock lock(table);
  // In a multi-user database the value is read under the table's read lock, after the
  // table's header was read again; without the lock there is no stream.
  TCrvDiskTableData* shared = MultiUserDiskTable();
  if (shared) {
    if (!shared->LockTable(SessionID(), 1, 1, 40, 2250)) return nullptr;
  }
  struct TUnlock {
    TCrvDiskTableData* shared;
    Int32 session;
    ~TUnlock() {
      if (!shared) return;
      try {
        shared->UnlockTable(session, 1, true);
      } catch (...) {
      }
    }
  } unlock{shared, SessionID()};
  if (shared) {
    shared->ReadTableHeader(SessionID());
    // A record being browsed may have been changed by another session since it was read:
    // the first stream of the record reads it again (a record gone meanwhile has none).
    if (!inserting && !editing && BlobStreams.empty() && CurrentRecord) {
      CurrentRecordID = ReadRecordID(CurrentRecord + RecordDataSize);
      TCrvGetRecordResult r;
      {
        TSwapRecord swap(*this, CurrentRecord);
        Bof = Eof = false;
        r = table.GetRecord(*this, grmCurrent);
      }
      if (r != grrOK) return nullptr;
    }
  }
  std::unique_ptr<fw::TStream> stream(table.OpenBlobStream(*this, tableNo, mode));
  if (auto* blob = dynamic_cast<TCrvLocalBLOBStream*>(stream.get())) blob->Cursor = this;
  BlobStreams.push_back(std::move(stream));
  return BlobStreams.back().get();
}

TCrvBlobValueRead TCrvLocalCursor::ReadBlobValue(Int32 fieldNo, const Byte* recordBuffer, std::vector<Byte>& value) {
  value.clear();
  const Int32 count = VisibleFieldDefs ? VisibleFieldDefs->GetCount() : 0;
  if (!tableData_ || !recordBuffer || fieldNo < 0 || fieldNo >= count) return bvrNotHere;
  return tableData_->ReadBlobValue(SessionID(), recordBuffer, VisibleFieldDefs->GetItem(fieldNo)->TableFieldNo, value);
}

void TCrvLocalCursor::CloseBlob(Int32 fieldNo) {
  TCrvTableData& table = Table(10118);
  const Int32 count = VisibleFieldDefs ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ECrvException(10118, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  const Int32 tableNo = VisibleFieldDefs->GetItem(fieldNo)->TableFieldNo;
  TCrvTableLock lock(table);
  for (std::size_t i = 0; i < BlobStreams.size();) {
    auto* blob = static_cast<TCrvLocalBLOBStream*>(BlobStreams[i].get());
    if (blob->FieldNo != tableNo) {
      ++i;
      continue;
    }
    std::unique_ptr<fw::TStream> owned = std::move(BlobStreams[i]);
    BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
    if (blob->Writable()) table.SaveBlobField(*this, tableNo, *blob);
    // A value only read goes from the disk table's BLOB cache with its stream: a cursor
    // walking a table would otherwise keep a copy of every value it read until the table
    // closes. A changed value stays (the cache keeps modified entries whatever is asked).
    if (!blob->Modified && CurrentRecord)
      if (auto* disk = table.AsDiskTable()) disk->FreeBlobField(CurrentRecord, tableNo);
  }
}

void TCrvLocalCursor::FreeBlobs(bool onlyWritten) {
  if (!tableData_) {
    BlobStreams.clear();
    return;
  }
  for (std::size_t i = 0; i < BlobStreams.size();) {
    auto* blob = static_cast<TCrvLocalBLOBStream*>(BlobStreams[i].get());
    if (onlyWritten && !blob->Writable()) {
      ++i;
      continue;
    }
    // A writable stream hands its value to the record buffer as it closes.
    std::unique_ptr<fw::TStream> owned = std::move(BlobStreams[i]);
    BlobStreams.erase(BlobStreams.begin() + static_cast<std::ptrdiff_t>(i));
    if (blob->Writable() && CurrentRecord) tableData_->SaveBlobField(*this, blob->FieldNo, *blob);
  }
}

bool TCrvLocalCursor::WriteBlobValue(Int32 fieldNo, const Byte* value, Int64 size) {
  TCrvTableData& table = Table(10286);
  const Int32 count = VisibleFieldDefs ? VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ECrvException(10110, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  const TCrvFieldDef& def = *VisibleFieldDefs->GetItem(fieldNo);
  const Int32 tableNo = def.TableFieldNo;
  // A stream left open for writing on the field would hand its value over as it closes,
  // over this one: the same refusal as a second open.
  for (const auto& s : BlobStreams) {
    auto* blob = static_cast<TCrvLocalBLOBStream*>(s.get());
    if (blob->FieldNo == tableNo && blob->Writable())
      throw ECrvException(10115, u"BLOB field already opened. FieldNo = %d, FieldName = %s", {fieldNo, def.Name});
  }
  if (!CurrentRecord || MultiUserDiskTable()) return false;
  // A table that takes whole values holds its own lock while it does.
  return table.WriteBlobValue(*this, tableNo, value, size);
}

Int64 TCrvLocalCursor::GetLastAutoincValue(Int32 fieldNo) { return Table(10287).GetLastAutoincValue(Session, fieldNo); }

void TCrvLocalCursor::BeginChanges() {
  if (!InTransaction()) ChangesPending = true;
}

void TCrvLocalCursor::ApplyChanges() {
  // Pages of the in-memory stores are committed by each table operation; a disk table
  // deferred the pages of the changes since BeginChanges and commits them here, as one.
  const bool pending = ChangesPending && !InTransaction();
  ChangesPending = false;
  if (!pending) return;
  if (TCrvDiskTableData* disk = tableData_->AsDiskTable()) {
    TCrvTableLock lock(*disk);
    disk->ApplyChanges(SessionID(), false);
  }
}

void TCrvLocalCursor::CancelChanges() {
  // The deferred pages of a disk table are discarded: the table is as it was before
  // BeginChanges.
  const bool pending = ChangesPending && !InTransaction();
  ChangesPending = false;
  if (!pending) return;
  if (TCrvDiskTableData* disk = tableData_->AsDiskTable()) {
    TCrvTableLock lock(*disk);
    disk->CancelChanges(SessionID(), false);
  }
}

bool TCrvLocalCursor::CancelUndoesChanges() const { return tableData_ && tableData_->AsDiskTable(); }

bool TCrvLocalCursor::CheckConstraints(bool isInsert) {
  TCrvTableData& table = Table(10288);
  return table.ConstraintManager->CheckRecord(SessionID(), CurrentRecord, true, false, CurrentRecordID, isInsert,
                                              EditOldBuffer);
}

}  // namespace crv
