#include "dbengine/storage/CrvDiskTableData.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldAccess.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvStreamFields.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskTablePagesCache.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/os/Os.h"
#include "framework/rtl/Threads.h"

namespace crv {

namespace {

constexpr Int32 kBlobDataHeaderSize = 12;  // block count, logical size

// Runs the cleanup on every exit of a scope.
template <typename F>
struct TFinally {
  F f;
  ~TFinally() { f(); }
};
template <typename F>
TFinally(F) -> TFinally<F>;

// How a BLOB field's values are stored, as a stream on the field would take it; a field
// without a block size cannot hold one.
TCrvBlobDescriptor BlobDescriptorOf(const TCrvFieldDef& field) {
  if (field.BlobBlockSize == 0) throw ECrvException(20149, u"Stream block size = 0 is not allowed");
  TCrvBlobDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionMode = field.BlobCompressionMode;
  return descriptor;
}

}  // namespace

TCrvDiskTableData::TCrvDiskTableData(TCrvDiskDatabaseData& databaseData)
    : TCrvTableData(&databaseData), diskData_(databaseData) {
  PageManager = databaseData.GetDiskPageManager();
  RegisterBTreeRecordIndex();
}

TCrvDiskTableData::~TCrvDiskTableData() {
  FreeManagers();
  FreeInternalFiles();
}

void TCrvDiskTableData::FreeManagers() {
  kept_ = false;
  indexesOfGoneSession_ = false;
  stateChecked_ = false;
  headerImageSession_ = -1;
  blobManager_.reset();
  RecordManager.reset();
  ConstraintManager.reset();
  // The indexes live in the temporary pages: they go first.
  IndexManager.reset();
  temporaryPages_.reset();
  FieldManager.reset();
}

TCrvDiskPageManager& TCrvDiskTableData::DiskPages() const {
  TCrvDiskPageManager* pages = diskData_.GetDiskPageManager();
  if (!pages) throw ECrvException(30399, u"Error - database file is not opened.");
  return *pages;
}

bool TCrvDiskTableData::MultiUser() const {
  const TCrvDiskPageManager* pages = diskData_.GetDiskPageManager();
  return pages && pages->MultiUser;
}

TCrvDiskTablePagesCacheManager* TCrvDiskTableData::PagesCache() const {
  TCrvDiskPageManager* pages = diskData_.GetDiskPageManager();
  return pages ? dynamic_cast<TCrvDiskTablePagesCacheManager*>(pages->GetTablePagesVersions()) : nullptr;
}

// ---- Managers ----------------------------------------------------------------------------------

void TCrvDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  if (!FieldManager || FieldManager->FieldDefs->GetCount() == 0)
    throw ECrvException(20142, u"Error creating table - no fields were specified");
  auto records = std::make_unique<TCrvDiskRecordManager>(PageManager, TableID, FieldManager.get());
  records->SetRecordLayout(FieldManager->FieldDefs->GetMemoryRecordSize(), FieldManager->FieldDefs->GetDiskRecordSize(),
                           FieldManager->FieldDefs->GetCount());
  RecordManager = std::move(records);
}

void TCrvDiskTableData::CreateFieldManager(TCrvFieldDefs& fieldDefs) {
  FieldManager = std::make_unique<TCrvBaseFieldManager>(this);
  TCrvTableData::CreateFieldManager(fieldDefs);
}

void TCrvDiskTableData::CreateIndexManager(TCrvIndexDefs& indexDefs) {
  IndexManager.reset();
  temporaryPages_ = std::make_unique<TCrvTemporaryPageManager>(InMemory);
  IndexManager = std::make_unique<TCrvBaseIndexManager>(this, temporaryPages_.get());
  TCrvTableData::CreateIndexManager(indexDefs);
}

void TCrvDiskTableData::CreateConstraintManager(TCrvConstraintDefs& constraintDefs) {
  CheckConstraintKinds(constraintDefs, 30040);
  ConstraintManager = std::make_unique<TCrvBaseConstraintManager>(this);
  TCrvTableData::CreateConstraintManager(constraintDefs);
}

void TCrvDiskTableData::CreateBlobManager() {
  blobManager_.reset();
  blobManager_ = std::make_unique<TCrvDiskBlobManager>(PageManager, &Records(), FieldManager.get());
}

void TCrvDiskTableData::ApplyChanges(Int32 sessionID, bool inTransaction) {
  TCrvTableData::ApplyChanges(sessionID, inTransaction);
  if (temporaryPages_) temporaryPages_->CommitSessionPages(sessionID);
}

void TCrvDiskTableData::ApplyTemporaryIndexChanges(Int32 sessionID, bool /*inTransaction*/) {
  if (temporaryPages_) temporaryPages_->CommitSessionPages(sessionID);
}

void TCrvDiskTableData::CancelTemporaryIndexChanges(Int32 sessionID, bool /*inTransaction*/) {
  if (temporaryPages_) temporaryPages_->RollbackSessionPages(sessionID);
}

void TCrvDiskTableData::CancelChanges(Int32 sessionID, bool inTransaction) {
  TCrvTableData::CancelChanges(sessionID, inTransaction);
  if (temporaryPages_) temporaryPages_->RollbackSessionPages(sessionID);
  // Records the rollback brought back or took away are not in the temporary indexes:
  // force them stale so that the next use rebuilds them.
  if (IndexManager)
    for (Int32 i = 0; i < IndexManager->IndexDefs->GetCount(); ++i) {
      TCrvIndexDef* def = IndexManager->IndexDefs->GetItem(i);
      if (def->Temporary && def->TemporarySessionID == sessionID) def->ChangeStamp = -1;
    }
}

namespace {

// "UNFM": the tag of the unfinished mark after a table's definitions.
constexpr Int32 kUnfinishedMark = 0x4D464E55;

AnsiString UnfinishedMarkName(const UnicodeString& tableName) {
  AnsiString name = fw::os::WideToAnsi(tableName);
  if (name.size() > 255) name.resize(255);
  return name;
}

}  // namespace

// ---- Internal files ----------------------------------------------------------------------------

void TCrvDiskTableData::CreateInternalFiles() {
  locksFile_ = std::make_unique<TCrvTableLocksFile>(&DiskPages());
  locksFile_->CreateFile(std::max<Int32>(diskData_.MaxConnections, 1));
  metadataFile_ = std::make_unique<TCrvInternalDBTransactedAccessFile>(PageManager, kCrvPageTypeTableMetaData);
  metadataFile_->CreateFile(kCrvSystemSessionID);
  mostUpdatedFile_ = std::make_unique<TCrvInternalDBTransactedAccessFile>(PageManager, kCrvPageTypeTableMostUpdated);
  mostUpdatedFile_->CreateFile(kCrvSystemSessionID);
}

void TCrvDiskTableData::DropInternalFiles() {
  if (locksFile_ && locksFile_->IsOpen()) locksFile_->DeleteFile();
  if (metadataFile_ && metadataFile_->IsOpen()) metadataFile_->DeleteFile(kCrvSystemSessionID);
  if (mostUpdatedFile_ && mostUpdatedFile_->IsOpen()) mostUpdatedFile_->DeleteFile(kCrvSystemSessionID);
}

void TCrvDiskTableData::OpenInternalFiles(Int32 metadataPage, Int32 mostUpdatedPage, Int32 locksPage) {
  locksFile_ = std::make_unique<TCrvTableLocksFile>(&DiskPages());
  locksFile_->OpenFile(locksPage);
  metadataFile_ = std::make_unique<TCrvInternalDBTransactedAccessFile>(PageManager, kCrvPageTypeTableMetaData);
  metadataFile_->Open(metadataPage);
  mostUpdatedFile_ = std::make_unique<TCrvInternalDBTransactedAccessFile>(PageManager, kCrvPageTypeTableMostUpdated);
  mostUpdatedFile_->Open(mostUpdatedPage);
}

void TCrvDiskTableData::FreeInternalFiles() {
  locksFile_.reset();
  metadataFile_.reset();
  mostUpdatedFile_.reset();
}

void TCrvDiskTableData::SaveMetadata(Int32 sessionID) {
  TCrvMemoryStream stream;
  FieldManager->SaveToStream(stream);
  IndexManager->SaveToStream(stream);
  ConstraintManager->SaveToStream(stream);
  Records().SaveToStream(stream);
  blobManager_->SaveToStream(stream);
  if (MarkedUnfinished()) {
    WriteI32(kUnfinishedMark, stream, 20190);
    WriteI32(unfinishedSession_, stream, 20190);
    WriteU8(static_cast<Byte>(unfinishedName_.size()), stream, 20190);
    StreamWriteBuffer(unfinishedName_.data(), static_cast<Int64>(unfinishedName_.size()), stream, 20190);
  }
  metadataWritten_ = true;
  metadataFile_->WriteFile(sessionID, stream.Memory(), 0, 0, static_cast<Int32>(stream.GetSize()));
}

void TCrvDiskTableData::LoadMetadata(Int32 sessionID) {
  loadedMetadata_.clear();
  metadataWritten_ = false;
  std::vector<Byte> content = metadataFile_->ReadContent(sessionID, true);
  TCrvMemoryStream stream;
  if (!content.empty()) StreamWriteBuffer(content.data(), static_cast<Int64>(content.size()), stream, 20190);
  stream.Seek(0, fw::TSeekOrigin::soBeginning);
  FieldManager->LoadFromStream(stream);
  IndexManager->LoadFromStream(stream);
  ConstraintManager->LoadFromStream(stream);
  CreateRecordManager();
  Records().LoadFromStream(stream);
  CreateBlobManager();
  blobManager_->LoadFromStream(stream);
  // The unfinished mark, when one follows (files of before end here; their readers stop
  // here too). Anything that is not a whole mark is no mark.
  unfinishedName_.clear();
  unfinishedSession_ = -1;
  if (BytesLeft(stream) >= 9 && ReadI32(stream, 20190) == kUnfinishedMark) {
    const Int32 session = ReadI32(stream, 20190);
    const Byte length = ReadU8(stream, 20190);
    if (length > 0 && BytesLeft(stream) >= length) {
      unfinishedName_.resize(length);
      StreamReadBuffer(unfinishedName_.data(), length, stream, 20190);
      unfinishedSession_ = session;
    }
  }
  loadedMetadata_ = std::move(content);
}

bool TCrvDiskTableData::MarkedUnfinished() const {
  return !unfinishedName_.empty() && unfinishedName_ == UnfinishedMarkName(TableName);
}

void TCrvDiskTableData::ResetTableHeader(Int32 sessionID) { mostUpdatedFile_->ResetFirstPage(sessionID); }

void TCrvDiskTableData::WriteTableHeader(Int32 sessionID) {
  const Int32 size = (FieldManager->FieldDefs->GetCount() * 8 + 8) * 4;
  if (FieldManager->AutoincValuesSize() + 8 > size) throw ECrvException(20164, u"Invalid table header data");
  // Written at every post: the header of a table of up to a few dozen fields is made on
  // the stack.
  Byte local[2048];
  std::vector<Byte> heap;
  Byte* buffer = local;
  if (size > static_cast<Int32>(sizeof local)) {
    heap.resize(static_cast<std::size_t>(size));
    buffer = heap.data();
  } else {
    std::memset(local, 0, static_cast<std::size_t>(size));
  }
  Int32 position = 0;
  FieldManager->SaveAutoincValues(buffer, size, position);
  Records().SaveState(buffer, size, position);
  headerImageSession_ = -1;
  mostUpdatedFile_->WriteFile(sessionID, buffer, 0, 0, position);
  ChangeCounterSeen = RecordManager->ChangeCounter;
  NoteHeaderImage(sessionID);
}

void TCrvDiskTableData::NoteHeaderImage(Int32 sessionID) {
  headerImageAutoinc_ = FieldManager->AutoincValues;
  headerImageChangeCounter_ = RecordManager->ChangeCounter;
  headerImageRecordCount_ = RecordManager->RecordCount;
  headerImageSession_ = sessionID;
}

void TCrvDiskTableData::ReadTableHeader(Int32 sessionID) {
  if (!mostUpdatedFile_ || !mostUpdatedFile_->IsOpen()) throw ECrvException(20176, u"Pointer is nil");
  TCrvDiskTablePagesCacheManager* cache = PagesCache();
  const bool cached = cache && cache->IsVersionCached(sessionID, TableID);
  // Whatever the read ends in, memory holds no longer what the header was last known as.
  headerImageSession_ = -1;
  const std::vector<Byte> content = mostUpdatedFile_->ReadContent(sessionID, !cached);
  const Int32 size = static_cast<Int32>(content.size());
  Int32 position = 0;
  FieldManager->LoadAutoincValues(content.data(), size, position);
  const Int32 held = RecordManager->ChangeCounter;
  Records().LoadState(content.data(), size, position);
  // Counters only grow while nothing is undone: an older one means this process counted
  // changes that are gone (a failed post, another process emptied the table), and the
  // values between come again over other rows.
  if (RecordManager->ChangeCounter < held) ForgetKeptPositions();
  ChangeCounterSeen = RecordManager->ChangeCounter;
  if (cache) cache->SetTableVersion(sessionID, TableID, RecordManager->ChangeCounter);
  NoteHeaderImage(sessionID);
}

void TCrvDiskTableData::RepairPageIndex(Int32 sessionID) {
  if (Records().DiskRecordSize() >= PageManager->PageDataSize)
    throw ECrvException(10512, u"Cannot repair page index for large table. Table name: \"%s\"", {TableName});
  Records().RebuildPageIndex(sessionID);
}

void TCrvDiskTableData::LoadTableHeaderRepairing(TCrvCursor& cursor) {
  const Int32 session = cursor.SessionID();
  try {
    ReadTableHeader(session);
    Records().CheckRecordCount(session);
    return;
  } catch (const ECrvException&) {
  }
  RepairPageIndex(session);
  SaveMetadata(session);
  ResetTableHeader(session);
  WriteTableHeader(session);
  ApplyChanges(session, false);
}

// ---- Locks -------------------------------------------------------------------------------------

bool TCrvDiskTableData::LockTable(Int32 sessionID, Byte kind, Byte flag, Int32 delay, Int32 tries) {
  if (!MultiUser()) return true;
  TCrvDatabaseTableLockManager* locks = diskData_.TableLockManager();
  if (!locks || !locksFile_) throw ECrvException(20221, u"Pointer is nil");
  if (!locks->LockTable(sessionID, kind, flag, false, delay, tries, *locksFile_)) return false;
  if (kind == 1) {
    // A writer of the table that died inside its commit left its lock and half its pages:
    // those never reach a reader.
    try {
      if (TCrvDiskPageManager* pages = diskData_.GetDiskPageManager()) pages->SettleCutCommit();
    } catch (...) {
      locks->UnlockTable(sessionID, kind, false, true, *locksFile_);
      throw;
    }
  }
  if (kind == 1 || kind == 4)
    if (TCrvDiskTablePagesCacheManager* cache = PagesCache()) cache->LockTaken(sessionID, TableID, kind);
  return true;
}

bool TCrvDiskTableData::UnlockTable(Int32 sessionID, Byte kind, bool ignoreMissing) {
  if (!MultiUser()) return true;
  TCrvDatabaseTableLockManager* locks = diskData_.TableLockManager();
  if (!locks || !locksFile_) throw ECrvException(20222, u"Pointer is nil");
  if (!locks->UnlockTable(sessionID, kind, false, ignoreMissing, *locksFile_)) return false;
  if (kind == 1 || kind == 4)
    if (TCrvDiskTablePagesCacheManager* cache = PagesCache()) cache->LockReleased(sessionID, TableID, kind);
  return true;
}

bool TCrvDiskTableData::LockRecord(Int32 sessionID, const TCrvRecordID& recordID, Int32 delay, Int32 tries) {
  if (!MultiUser()) return true;
  return diskData_.TableLockManager()->LockRecord(sessionID, *locksFile_, delay, tries, recordID);
}

bool TCrvDiskTableData::UnlockRecord(Int32 sessionID, const TCrvRecordID& recordID) {
  if (!MultiUser()) return true;
  return diskData_.TableLockManager()->UnlockRecord(sessionID, *locksFile_, recordID);
}

bool TCrvDiskTableData::CheckRecordLock(Int32 sessionID, const TCrvRecordID& recordID) {
  if (!MultiUser()) return true;
  return diskData_.TableLockManager()->IsRecordLockedByOther(sessionID, *locksFile_, recordID);
}

bool TCrvDiskTableData::HoldsTableLock(const TCrvCursor* cursor) const {
  return std::find(lockHolders_.begin(), lockHolders_.end(), cursor) != lockHolders_.end();
}

template <typename F>
void TCrvDiskTableData::HeaderUnderReadLock(Int32 sessionID, Int32 delay, Int32 tries, F&& read) {
  if (!MultiUser()) {
    read();
    return;
  }
  // A session that holds the table's write lock for long (not only for a commit) keeps the
  // open waiting no longer than the tries: the header is then read beside it, under the
  // database lock, which every commit holds while it writes pages: no commit tears the
  // read (only enciphered pages carry a check sum that would tell a torn one). Should
  // the database lock not be had either, a read that a commit tore and that the check
  // finds is read again a moment later, as often as a commit could take.
  constexpr Int32 kTornReads = 100;
  TCrvDiskPageManager* pages = diskData_.GetDiskPageManager();
  for (Int32 attempt = 0;; ++attempt) {
    const bool locked = LockTable(sessionID, 1, 1, delay, tries);
    const bool databaseLocked = !locked && pages && pages->LockDatabase();
    {
      TFinally unlock{[&] {
        if (locked) UnlockTable(sessionID, 1, false);
        if (databaseLocked) pages->UnlockDatabase();
      }};
      if (databaseLocked) pages->ReadHeaderSettled();
      try {
        read();
        return;
      } catch (const ECrvException& e) {
        if (locked || databaseLocked || attempt >= kTornReads || (e.NativeError != 30446 && e.NativeError != 20299))
          throw;
      }
    }
    fw::TThread::Sleep(static_cast<Cardinal>(std::max<Int32>(delay, 20)));
  }
}

// ---- Opening and closing -----------------------------------------------------------------------

void TCrvDiskTableData::AddCursor(TCrvCursor* cursor) {
  TCrvTableLock lock(*this);
  // The file's tables lock keeps other processes' structural changes (drop, rename, ...)
  // out of the open. A process that alone writes the file has none to fear (the others
  // only read), and the database's lock orders its own threads.
  const bool lockTables = !StructuralOperation && !diskData_.SoleWriter();
  if (lockTables) diskData_.LockTables();
  TFinally unlockTables{[&] {
    if (lockTables) diskData_.UnlockTables();
  }};
  if (!Cursors.empty() && cursor->Exclusive && !Exclusive)
    throw ECrvException(20242, u"Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                        {TableName});
  const bool first = Cursors.empty();
  bool reused = false;
  if (first && kept_) {
    kept_ = false;
    try {
      reused = ReuseKeptState(*cursor);
    } catch (...) {
      reused = false;
    }
    if (reused) {
      Exclusive = cursor->Exclusive;
    } else {
      FreeManagers();
      FreeInternalFiles();
    }
  }
  if (first && !reused) {
    try {
      InMemory = cursor->InMemory;
      TableName = cursor->TableName;
      Int32 metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
      diskData_.FindTableInList(TableName, TableID, metadataPage, mostUpdatedPage, locksPage);
      metadataPage_ = metadataPage;
      mostUpdatedPage_ = mostUpdatedPage;
      locksPage_ = locksPage;
      OpenInternalFiles(metadataPage, mostUpdatedPage, locksPage);
      FieldManager = std::make_unique<TCrvBaseFieldManager>(this);
      IndexManager.reset();
      temporaryPages_ = std::make_unique<TCrvTemporaryPageManager>(InMemory);
      IndexManager = std::make_unique<TCrvBaseIndexManager>(this, temporaryPages_.get());
      ConstraintManager = std::make_unique<TCrvBaseConstraintManager>(this);
      LoadMetadata(cursor->SessionID());
      // Loaded again as the last load found it (the state not kept between the opens), the
      // table's structure is what it was (see TCrvMetaObjectDefs::TableStructureStamp).
      CountAsStructure(*FieldManager->FieldDefs, false);
      CountAsStructure(*ConstraintManager->ConstraintDefs, false);
      if (diskData_.NoteLoadedStructure(TableID, loadedMetadata_)) StructureChanged();
      Exclusive = cursor->Exclusive;
    } catch (...) {
      FreeManagers();
      FreeInternalFiles();
      throw;
    }
  }
  // A state read for nothing goes with the cursor that failed to open.
  auto leave = [&] {
    RemoveCursor(cursor);
    if (first && !reused) {
      FreeManagers();
      FreeInternalFiles();
    }
  };
  Cursors.push_back(cursor);
  if (!LockTable(cursor->SessionID(), cursor->Exclusive ? 6 : 0, 1, 100, 50)) {
    leave();
    if (cursor->Exclusive)
      throw ECrvException(20208, u"Cannot access table '%s' in exclusive mode. Table is open by another user",
                          {TableName});
    throw ECrvException(20209, u"Cannot open table '%s'. Table is locked", {TableName});
  }
  lockHolders_.push_back(cursor);
  if (!first || reused) return;
  // The header once the open's lock is held: a table held exclusively elsewhere was
  // refused above, and a commit of another process is waited for.
  try {
    HeaderUnderReadLock(cursor->SessionID(), 40, 25, [&] {
      if (RepairOnOpen) {
        LoadTableHeaderRepairing(*cursor);
      } else {
        ReadTableHeader(cursor->SessionID());
        NoteStateChecked(cursor->SessionID());
      }
    });
  } catch (...) {
    leave();
    throw;
  }
}

void TCrvDiskTableData::RemoveCursor(TCrvCursor* cursor) {
  TCrvTableLock lock(*this);
  const auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
  if (it == Cursors.end()) return;
  const auto holder = std::find(lockHolders_.begin(), lockHolders_.end(), cursor);
  // The cursor leaves the list even when giving back its lock fails.
  TFinally leave{[&] {
    Cursors.erase(std::find(Cursors.begin(), Cursors.end(), cursor));
    if (Cursors.empty()) {
      kept_ = CanKeepState();
      if (!kept_) {
        FreeManagers();
        FreeInternalFiles();
      }
      lockHolders_.clear();
    }
  }};
  if (holder != lockHolders_.end()) {
    lockHolders_.erase(holder);
    // A session that disconnected has given back its locks already.
    if (locksFile_) UnlockTable(cursor->SessionID(), cursor->Exclusive ? 6 : 0, true);
  }
}

bool TCrvDiskTableData::CanKeepState() const {
  // Structural operations, repairs and saved definitions change what the managers hold
  // beyond what the stored definitions show; BLOB caches belong to the sessions that used
  // them. Any of them: the next open builds everything again.
  if (StructuralOperation || RepairOnOpen || metadataWritten_ || loadedMetadata_.empty()) return false;
  if (!FieldManager || !IndexManager || !ConstraintManager || !RecordManager || !blobManager_) return false;
  if (!locksFile_ || !metadataFile_ || !mostUpdatedFile_ || !metadataFile_->IsOpen() || !mostUpdatedFile_->IsOpen())
    return false;
  if (FieldManager->HasBlobFields()) return false;
  // A session's temporary indexes stay with the state while the session lives, as they
  // stay with a table of the in-memory stores: its next statement over the table finds
  // its index instead of building it again. A session that went while the table was open
  // leaves indexes that would serve nobody.
  return !indexesOfGoneSession_;
}

void TCrvDiskTableData::ForgetSessionIndexes(Int32 sessionID) {
  TCrvTableLock lock(*this);
  if (!IndexManager) return;
  const TCrvIndexDefs& indexes = *IndexManager->IndexDefs;
  bool holds = false;
  for (Int32 i = 0; i < indexes.GetCount() && !holds; ++i)
    holds = indexes.GetItem(i)->Temporary && indexes.GetItem(i)->TemporarySessionID == sessionID;
  if (!holds) return;
  if (!Cursors.empty()) {
    indexesOfGoneSession_ = true;
    return;
  }
  if (!kept_) return;
  // The other sessions' indexes stay; should the drop fail, the state goes whole.
  try {
    for (Int32 i = indexes.GetCount() - 1; i >= 0; --i) {
      const TCrvIndexDef& index = *indexes.GetItem(i);
      if (index.Temporary && index.TemporarySessionID == sessionID) IndexManager->DropIndex(sessionID, index.ObjectID);
    }
    ApplyTemporaryIndexChanges(sessionID, false);
  } catch (...) {
    FreeManagers();
    FreeInternalFiles();
  }
}

bool TCrvDiskTableData::ReuseKeptState(TCrvCursor& cursor) {
  if (cursor.InMemory != InMemory || cursor.TableName != TableName || RepairOnOpen || !RecordManager ||
      !metadataFile_ || !metadataFile_->IsOpen())
    return false;
  const Int32 session = cursor.SessionID();
  if (KeptStateCurrent(session)) {
    ChangeCounterSeen = RecordManager->ChangeCounter;
    return true;
  }
  Int32 tableID = -1, metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
  diskData_.FindTableInList(TableName, tableID, metadataPage, mostUpdatedPage, locksPage);
  if (tableID != TableID || metadataPage != metadataPage_ || mostUpdatedPage != mostUpdatedPage_ ||
      locksPage != locksPage_)
    return false;
  if (metadataFile_->ReadContent(session, true) != loadedMetadata_) return false;
  // One attempt: a table locked now is opened the long way, which waits where it should.
  if (!MultiUser()) {
    ReadTableHeader(session);
  } else {
    if (!LockTable(session, 1, 1, 0, 1)) return false;
    TFinally unlock{[&] { UnlockTable(session, 1, false); }};
    ReadTableHeader(session);
  }
  NoteStateChecked(session);
  return true;
}


void TCrvDiskTableData::NoteStateChecked(Int32 sessionID) {
  stateChecked_ = true;
  checkedSession_ = sessionID;
  checkedEpoch_ = PageManager->ShapeEpoch();
  checkedListGeneration_ = diskData_.TableListGeneration();
}

bool TCrvDiskTableData::KeptStateCurrent(Int32 sessionID) const {
  // Another process, a commit or a rollback (of this table's pages or any other's: a
  // rollback of pages this table wrote but never committed brings its header back in the
  // file, not in memory), or a changed table list: the file is asked.
  if (!stateChecked_ || checkedSession_ != sessionID || !diskData_.SoleWriter() ||
      PageManager->ShapeEpoch() != checkedEpoch_ || diskData_.TableListGeneration() != checkedListGeneration_)
    return false;
  // The stored definitions change only through this object, which then keeps no state
  // (CanKeepState). The header is written by this object alone: it holds what was last
  // read or written for the session unless memory has moved on since (a change that
  // failed half-way), and then it is read again.
  return headerImageSession_ == sessionID && RecordManager->ChangeCounter == headerImageChangeCounter_ &&
         RecordManager->RecordCount == headerImageRecordCount_ &&
         FieldManager->AutoincValues == headerImageAutoinc_;
}

void TCrvDiskTableData::KeepSpareIndexDefs(std::unique_ptr<TCrvIndexDefs> defs) { spareIndexDefs_ = std::move(defs); }

namespace {

// Copies into copy the values of source that the engine writes into a table's index
// definitions without renewing the list's stamp, when the two lists hold definitions of
// the same shape; false (nothing copied) otherwise. The copy's stamp is renewed when a
// value differed.
bool CopyValuesWrittenInPlace(TCrvIndexDefs& copy, const TCrvIndexDefs& source) {
  const Int32 count = source.GetCount();
  if (copy.GetCount() != count) return false;
  for (Int32 i = 0; i < count; ++i)
    if (copy.GetItem(i)->GetColumnCount() != source.GetItem(i)->GetColumnCount()) return false;
  bool changed = false;
  const auto take = [&changed](auto& to, const auto& from) {
    if (to == from) return;
    to = from;
    changed = true;
  };
  for (Int32 i = 0; i < count; ++i) {
    TCrvIndexDef& to = *copy.GetItem(i);
    const TCrvIndexDef& from = *source.GetItem(i);
    take(to.ObjectID, from.ObjectID);
    take(to.IndexKind, from.IndexKind);
    take(to.Unique, from.Unique);
    take(to.Primary, from.Primary);
    take(to.RootPage, from.RootPage);
    take(to.Temporary, from.Temporary);
    take(to.TemporarySessionID, from.TemporarySessionID);
    take(to.ChangeStamp, from.ChangeStamp);
    for (Int32 c = 0; c < from.GetColumnCount(); ++c) {
      TCrvIndexColumn& toColumn = *to.GetColumn(c);
      const TCrvIndexColumn& fromColumn = *from.GetColumn(c);
      take(toColumn.Descending, fromColumn.Descending);
      take(toColumn.CaseInsensitive, fromColumn.CaseInsensitive);
      take(toColumn.MaxIndexedSize, fromColumn.MaxIndexedSize);
    }
  }
  if (changed) copy.Changed();
  return true;
}

}  // namespace

std::unique_ptr<TCrvIndexDefs> TCrvDiskTableData::CopyIndexDefs() {
  std::unique_ptr<TCrvIndexDefs> copy = std::move(spareIndexDefs_);
  const TCrvIndexDefs& source = *IndexManager->IndexDefs;
  // Names and columns change only through the list's own operations or with its stamp
  // renewed (a renamed field), and a table list made anew has a stamp never seen before.
  const bool current = copy && copiedFrom_ == &source && copiedFromStamp_ == source.Stamp() &&
                       copyStamp_ == copy->Stamp() && CopyValuesWrittenInPlace(*copy, source);
  if (!current) {
    copiedFrom_ = nullptr;
    if (!copy) copy = std::make_unique<TCrvIndexDefs>();
    copy->AssignReusing(source);
  }
  copiedFrom_ = &source;
  copiedFromStamp_ = source.Stamp();
  copyStamp_ = copy->Stamp();
  return copy;
}

void TCrvDiskTableData::KeepSpareBitmap(std::unique_ptr<TCrvRecordBitmap> bitmap) {
  // The bits go at once: a bitmap of a large table is not held for a cursor to come.
  if (bitmap) bitmap->Reset();
  spareBitmap_ = std::move(bitmap);
}

std::unique_ptr<TCrvRecordBitmap> TCrvDiskTableData::TakeSpareBitmap() {
  std::unique_ptr<TCrvRecordBitmap> bitmap = std::move(spareBitmap_);
  if (bitmap) {
    bitmap->Reset();
    bitmap->ByKeyPath = false;
    bitmap->Stamp = -1;
  }
  return bitmap;
}

void TCrvDiskTableData::Forget() {
  if (!Cursors.empty()) return;
  kept_ = false;
  FreeIfUnused();
}

bool TCrvDiskTableData::FreeIfUnused() {
  // Kept state stays listed for the next open; the database frees it when it closes.
  if (!Cursors.empty() || kept_) return false;
  delete this;
  return true;
}

// ---- Structure ---------------------------------------------------------------------------------

void TCrvDiskTableData::CreateTable(TCrvCursor& cursor) {
  if (!cursor.FieldDefs || cursor.FieldDefs->GetCount() == 0)
    throw ECrvException(20128, u"Error creating table - no fields were specified");
  TCrvTableLock lock(*this);
  TableName = cursor.TableName;
  InMemory = cursor.InMemory;
  TableID = diskData_.GetNextObjectID();
  unfinishedName_ = cursor.MarksUnfinished ? UnfinishedMarkName(TableName) : AnsiString();
  unfinishedSession_ = cursor.MarksUnfinished ? cursor.SessionID() : -1;
  diskData_.LockTables();
  TFinally unlockTables{[&] { diskData_.UnlockTables(); }};
  try {
    CreateInternalFiles();
    TFinally freeFiles{[&] { FreeInternalFiles(); }};
    CreateFieldManager(*cursor.FieldDefs);
    TCrvIndexDefs noIndexes;
    CreateIndexManager(cursor.IndexDefs ? *cursor.IndexDefs : noIndexes);
    TCrvConstraintDefs noConstraints;
    CreateConstraintManager(cursor.ConstraintDefs ? *cursor.ConstraintDefs : noConstraints);
    CreateRecordManager();
    CreateBlobManager();
    WriteTableHeader(kCrvSystemSessionID);
    Records().CreatePageIndex();
    if (FieldManager->HasBlobFields()) blobManager_->CreatePageIndex();
    IndexManager->CreateIndexes(nullptr);
    SaveMetadata(kCrvSystemSessionID);
    diskData_.AddTableToList(TableID, TableName, locksFile_->GetTableID(), mostUpdatedFile_->GetStartPageNo(),
                             metadataFile_->GetStartPageNo());
    PageManager->CommitSessionPages(kCrvSystemSessionID);
  } catch (...) {
    PageManager->RollbackSessionPages(kCrvSystemSessionID);
    FreeManagers();
    throw;
  }
  // The cursor opens the table afterwards and loads it from the file.
  FreeManagers();
}

void TCrvDiskTableData::DeleteTable(TCrvCursor* cursor, bool force) {
  DropTable(cursor, force, UnicodeString(), false);
}

void TCrvDiskTableData::ReplaceByTable(TCrvCursor* cursor, const UnicodeString& successor) {
  DropTable(cursor, false, successor.empty() ? UnicodeString(u" ") : successor, false);
}

bool TCrvDiskTableData::DropAbandonedTable(TCrvCursor* cursor) { return DropTable(cursor, false, UnicodeString(), true); }

bool TCrvDiskTableData::DropTable(TCrvCursor* cursor, bool force, const UnicodeString& successor, bool onlyAbandoned) {
  TCrvTableData::DeleteTable(cursor, force);
  // The table is opened exclusively through the cursor to drop its pages: without one
  // nothing could be dropped, and the table would stay in the file while the caller took
  // it for deleted.
  if (!cursor) throw ECrvException(20132, u"Cannot delete table '%s' without a cursor", {TableName});
  // The database's lock, not this object's: the object frees itself at the end.
  TCrvDatabaseLock lock(diskData_);
  std::exception_ptr failure;
  {
    diskData_.LockTables();
    const bool wasExclusive = cursor->Exclusive;
    StructuralOperation = true;
    cursor->Exclusive = true;
    TFinally restore{[&] {
      StructuralOperation = false;
      cursor->Exclusive = wasExclusive;
      diskData_.UnlockTables();
    }};
    // The successor must still be there once no other process can drop it: the table is
    // dropped only in the commit that gives its name to the successor.
    if (!successor.empty() && !diskData_.TableExists(successor))
      throw ECrvException(20304, u"Table '%s' not found", {successor});
    AddCursor(cursor);
    // Asked with the table open alone and the tables lock held: its maker, when alive,
    // keeps its slot, and nobody else opens or renames the table meanwhile.
    if (onlyAbandoned && !(MarkedUnfinished() && !diskData_.SessionMayBeAlive(unfinishedSession_))) {
      RemoveCursor(cursor);
      return false;
    }
    try {
      DeleteAllIndexes(nullptr);
      blobManager_->DropBlobs(kCrvSystemSessionID);
      Records().EmptyAndDropIndex(kCrvSystemSessionID);
      const auto holder = std::find(lockHolders_.begin(), lockHolders_.end(), cursor);
      if (holder != lockHolders_.end()) {
        lockHolders_.erase(holder);
        UnlockTable(cursor->SessionID(), 6, false);
      }
      DropInternalFiles();
      FreeInternalFiles();
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      RemoveCursor(cursor);
    } catch (...) {
    }
    // A drop cut short still takes the table out of the list (what is left of its pages
    // is reached from nowhere); a replacement stands only whole. The change is one commit:
    // when the list or the commit fails (a full disk), nothing of it stays, neither in the
    // file (a commit given up is set back) nor in the list this process holds, and the
    // error goes to the caller.
    try {
      if (failure && !successor.empty()) std::rethrow_exception(failure);
      diskData_.RemoveTableFromList(TableName);
      if (!successor.empty()) diskData_.RenameTableInList(successor, TableName);
      PageManager->CommitSessionPages(kCrvSystemSessionID);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      try {
        PageManager->RollbackSessionPages(kCrvSystemSessionID);
        diskData_.ReloadTableList();
      } catch (...) {
        // The error that stopped the drop is the one the caller hears of.
      }
    }
  }
  // The object's state of the table is gone either way: it goes too, and a table the file
  // still holds is read again at its next use.
  if (Cursors.empty()) delete this;
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TCrvDiskTableData::EmptyTable(TCrvCursor* cursor) {
  if (!cursor) return;
  TCrvTableLock lock(*this);
  const bool open = HoldsTableLock(cursor);
  const bool wasExclusive = cursor->Exclusive;
  if (!open) {
    cursor->Exclusive = true;
    AddCursor(cursor);
  }
  TFinally close{[&] {
    if (!open) {
      cursor->Exclusive = wasExclusive;
      RemoveCursor(cursor);
    }
  }};
  const Int32 session = cursor->SessionID();
  // Emptying drops pages under the managers' feet: they are built again at the next open.
  metadataWritten_ = true;
  TCrvTableData::EmptyTable(cursor);
  blobManager_->FreeAllBlobs(session);
  Records().EmptyTable(session);
  // The counter starts again from 0.
  ForgetKeptPositions();
  WriteTableHeader(session);
  ApplyChanges(session, cursor->InTransaction());
}

void TCrvDiskTableData::RenameTable(const UnicodeString& newName, TCrvCursor* cursor) {
  if (!cursor) throw ECrvException(20134, u"Pointer is nil");
  TCrvTableLock lock(*this);
  diskData_.LockTables();
  const bool wasExclusive = cursor->Exclusive;
  cursor->Exclusive = true;
  StructuralOperation = true;
  TFinally restore{[&] {
    StructuralOperation = false;
    cursor->Exclusive = wasExclusive;
    diskData_.UnlockTables();
  }};
  AddCursor(cursor);
  RemoveCursor(cursor);
  try {
    diskData_.RenameTableInList(TableName, newName);
    PageManager->CommitSessionPages(kCrvSystemSessionID);
    StructureChanged();
  } catch (...) {
    PageManager->RollbackSessionPages(kCrvSystemSessionID);
    throw;
  }
}

void TCrvDiskTableData::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  RenameFields({{oldName, newName}});
}

void TCrvDiskTableData::RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names) {
  TCrvTableLock lock(*this);
  TCrvTableData::RenameFields(names);
  try {
    SaveMetadata(kCrvSystemSessionID);
    PageManager->CommitSessionPages(kCrvSystemSessionID);
  } catch (...) {
    PageManager->RollbackSessionPages(kCrvSystemSessionID);
    std::vector<std::pair<UnicodeString, UnicodeString>> back;
    for (auto it = names.rbegin(); it != names.rend(); ++it) back.emplace_back(it->second, it->first);
    TCrvTableData::RenameFields(back);
    throw;
  }
}

void TCrvDiskTableData::AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  TCrvTableData::AddIndex(indexDef, cursor);
  SaveMetadata(cursor.SessionID());
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

void TCrvDiskTableData::DeleteIndex(Int32 indexID, TCrvCursor* cursor) {
  TCrvTableLock lock(*this);
  bool temporary = false;
  if (IndexManager)
    for (Int32 i = 0; i < IndexManager->IndexDefs->GetCount(); ++i)
      if (IndexManager->IndexDefs->GetItem(i)->ObjectID == indexID)
        temporary = IndexManager->IndexDefs->GetItem(i)->Temporary;
  TCrvTableData::DeleteIndex(indexID, cursor);
  if (!cursor) return;
  if (temporary) {
    ApplyTemporaryIndexChanges(cursor->SessionID(), cursor->InTransaction());
    return;
  }
  SaveMetadata(cursor->SessionID());
  ApplyChanges(cursor->SessionID(), cursor->InTransaction());
}

// ---- Record numbering --------------------------------------------------------------------------

Int64 TCrvDiskTableData::GetRecordBitmapSize(Int32 sessionID) {
  TCrvTableLock lock(*this);
  Int32 last = -1;
  if (!Records().PageIndex().LastPage(sessionID, last) || last < 0) return 1;
  return (static_cast<Int64>(last) + 1) * Records().RecordsPerPage();
}

Int64 TCrvDiskTableData::RecordIDToBitNo(const TCrvRecordID& recordID) { return Records().RecordIDToBitNo(recordID); }

TCrvRecordID TCrvDiskTableData::BitNoToRecordID(Int64 bitNo) { return Records().BitNoToRecordID(bitNo); }

// ---- Reads -------------------------------------------------------------------------------------

void TCrvDiskTableData::RefreshTemporaryIndexes(TCrvCursor& cursor) {
  bool rebuilt = false;
  IndexManager->RefreshTemporaryIndexes(cursor, rebuilt);
  if (rebuilt && temporaryPages_) temporaryPages_->CommitSessionPages(cursor.SessionID());
}

template <typename F>
bool TCrvDiskTableData::ReadUnderLock(TCrvCursor& cursor, bool refreshIndexes, F&& read) {
  if (!MultiUser()) {
    read();
    return true;
  }
  const Int32 session = cursor.SessionID();
  if (!LockTable(session, 1, 1, 40, 2250)) return false;
  TFinally unlock{[&] { UnlockTable(session, 1, false); }};
  ReadTableHeader(session);
  TCrvDiskTablePagesCacheManager* cache = PagesCache();
  if (cache) cache->BeginTableRead(session, TableID);
  TFinally endRead{[&] {
    if (cache) cache->EndTableRead(session, TableID);
  }};
  if (refreshIndexes) RefreshTemporaryIndexes(cursor);
  read();
  return true;
}

TCrvGetRecordResult TCrvDiskTableData::GetRecord(TCrvCursor& cursor, TCrvGetRecordMode mode) {
  TCrvTableLock lock(*this);
  return GetRecordLocked(cursor, mode);
}

TCrvGetRecordResult TCrvDiskTableData::GetRecordLocked(TCrvCursor& cursor, TCrvGetRecordMode mode) {
  TCrvGetRecordResult result = grrOK;
  if (!ReadUnderLock(cursor, true, [&] { result = TCrvTableData::GetRecord(cursor, mode); }))
    return static_cast<TCrvGetRecordResult>(3);
  return result;
}

bool TCrvDiskTableData::Locate(TCrvCursor& cursor, TCrvExpression* expression) {
  TCrvTableLock lock(*this);
  bool found = false;
  if (!ReadUnderLock(cursor, true, [&] { found = TCrvTableData::Locate(cursor, expression); }))
    throw ECrvException(20214, u"Table is locked");
  return found;
}

bool TCrvDiskTableData::GotoKey(TCrvCursor& cursor, Byte searchKind) {
  TCrvTableLock lock(*this);
  bool found = false;
  if (!ReadUnderLock(cursor, true, [&] { found = TCrvTableData::GotoKey(cursor, searchKind); }))
    throw ECrvException(20215, u"Table is locked");
  return found;
}

void TCrvDiskTableData::SetRecNo(TCrvCursor& cursor, Int64 recNo) {
  TCrvTableLock lock(*this);
  if (!ReadUnderLock(cursor, true, [&] { TCrvTableData::SetRecNo(cursor, recNo); }))
    throw ECrvException(20216, u"Table is locked");
}

Int64 TCrvDiskTableData::GetRecNo(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  Int64 recNo = 0;
  if (!ReadUnderLock(cursor, true, [&] { recNo = TCrvTableData::GetRecNo(cursor); }))
    throw ECrvException(20217, u"Table is locked");
  return recNo;
}

void TCrvDiskTableData::SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) {
  TCrvTableLock lock(*this);
  if (!ReadUnderLock(cursor, false, [&] {
        Records().SetPhysicalRecNo(cursor.SessionID(), cursor.CurrentRecordID, recNo);
        cursor.Bof = false;
        cursor.Eof = false;
      }))
    throw ECrvException(20219, u"Table is locked");
}

Int64 TCrvDiskTableData::GetPhysicalRecNo(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  Int64 recNo = 0;
  if (!ReadUnderLock(cursor, false,
                     [&] { recNo = Records().GetPhysicalRecNo(cursor.SessionID(), cursor.CurrentRecordID); }))
    throw ECrvException(20220, u"Table is locked");
  return recNo;
}

Int64 TCrvDiskTableData::GetPhysicalRecordCount(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  if (MultiUser()) {
    const Int32 session = cursor.SessionID();
    if (!LockTable(session, 1, 1, 40, 2250)) throw ECrvException(20218, u"Table is locked");
    TFinally unlock{[&] { UnlockTable(session, 1, false); }};
    ReadTableHeader(session);
  }
  return RecordManager->RecordCount;
}

Int64 TCrvDiskTableData::GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) {
  return FieldManager->GetLastAutoincValue(session, fieldNo);
}

void TCrvDiskTableData::RefreshSessionIndexes(Int32 sessionID) {
  TCrvTableLock lock(*this);
  // State kept without a cursor is not refreshed after a rollback but dropped: the next
  // open builds it again from the file. An object without a cursor that keeps nothing
  // (its last cursor went while it held the table's files no longer) has nothing to read
  // the header into either.
  if (Cursors.empty()) {
    FreeManagers();
    FreeInternalFiles();
    return;
  }
  ReadTableHeader(sessionID);
  // The header read back may even hold the counter the transaction had reached (another
  // process committed as many changes meanwhile): what was kept during the transaction
  // goes whatever the counter read.
  ForgetKeptPositions();
  if (temporaryPages_) temporaryPages_->RollbackSessionPages(sessionID);
  TCrvTableData::RefreshSessionIndexes(sessionID);
  if (temporaryPages_) temporaryPages_->CommitSessionPages(sessionID);
}

// ---- BLOBs -------------------------------------------------------------------------------------

void TCrvDiskTableData::ReleaseRecordBuffer(Byte* recordBuffer) {
  TCrvTableLock lock(*this);
  FreeRecordBlobs(recordBuffer);
}

void TCrvDiskTableData::FreeBlobField(Byte* recordBuffer, Int32 fieldNo) {
  TCrvTableLock lock(*this);
  if (blobManager_) blobManager_->FreeCacheEntry(recordBuffer, fieldNo, false);
}

void TCrvDiskTableData::FreeRecordBlobsForced(Byte* recordBuffer) {
  TCrvTableLock lock(*this);
  if (!blobManager_ || !FieldManager->HasBlobFields()) return;
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  for (Int32 i = 0; i < fields.GetCount(); ++i)
    if (IsBlobBaseFieldType(fields.GetItem(i)->BaseFieldType)) blobManager_->FreeCacheEntry(recordBuffer, i, true);
}

void TCrvDiskTableData::SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) {
  auto* blob = dynamic_cast<TCrvLocalBLOBStream*>(&stream);
  if (!blob) return;
  TCrvTableLock lock(*this);
  blobManager_->SaveStreamToCache(cursor.CurrentRecord, fieldNo, blob->Compressed(), blob->Modified);
  blob->Modified = false;
}

fw::TStream* TCrvDiskTableData::OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) {
  TCrvTableLock lock(*this);
  TCrvBlobDescriptor descriptor = BlobDescriptorOf(*FieldManager->FieldDefs->GetItem(fieldNo));
  auto temp = std::make_unique<TCrvTemporaryStream>(InMemory);
  Byte* record = cursor.CurrentRecord;
  const bool fresh = mode == 0 || !record || GetBufferBit(fieldNo, record);
  if (!fresh) {
    try {
      blobManager_->ReadBlobToStream(cursor.SessionID(), record, *temp, descriptor, fieldNo);
      temp->Seek(0, fw::TSeekOrigin::soBeginning);
      if (descriptor.UncompressedSize < 0) throw ECrvException(20248, u"Invalid blob field size");
    } catch (...) {
      blobManager_->FreeCacheEntry(record, fieldNo, true);
      throw;
    }
  }
  return new TCrvLocalBLOBStream(std::move(temp), fresh, descriptor, fieldNo, mode);
}

TCrvBlobValueRead TCrvDiskTableData::ReadBlobValue(Int32 sessionID, const Byte* recordBuffer, Int32 fieldNo,
                                                   std::vector<Byte>& value) {
  value.clear();
  if (!blobManager_ || (PageManager && PageManager->MultiUser)) return bvrNotHere;
  // Null is told by the caller's own record buffer (as for a data set's settled null BLOB,
  // nothing of the table is asked): many memo fields of a row are empty.
  if (GetBufferBit(fieldNo, recordBuffer)) return bvrNull;
  TCrvTableLock lock(*this);
  const TCrvBlobDescriptor descriptor = BlobDescriptorOf(*FieldManager->FieldDefs->GetItem(fieldNo));
  // The stored bytes are decoded where they lie, while the reader has them.
  struct TDecoder : TCrvStoredBlobReader {
    TCrvBlobDescriptor Descriptor;
    std::vector<Byte>* Value = nullptr;
    void Read(const Byte* stored, const TCrvBlobInfo& info) override {
      Descriptor.BlockCount = info.BlockCount;
      Descriptor.UncompressedSize = info.LogicalSize;
      if (Descriptor.UncompressedSize < 0) throw ECrvException(20248, u"Invalid blob field size");
      ReadWholeBlobValue(stored, info.StoredSize, Descriptor, *Value);
    }
  } decoder;
  decoder.Descriptor = descriptor;
  decoder.Value = &value;
  blobManager_->ReadStoredBlob(sessionID, recordBuffer, fieldNo, decoder);
  return bvrValue;
}

void TCrvDiskTableData::ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) {
  ReadBlobData(kCrvSystemSessionID, recordBuffer, fieldNo, data, size);
}

void TCrvDiskTableData::ReadBlobData(Int32 sessionID, const Byte* recordBuffer, Int32 fieldNo, void*& data,
                                     Int64& size) {
  data = nullptr;
  size = 0;
  if (GetBufferBit(fieldNo, recordBuffer)) return;
  TCrvTableLock lock(*this);
  const Byte* stored = nullptr;
  TCrvBlobInfo info;
  blobManager_->ReadBlobData(sessionID, const_cast<Byte*>(recordBuffer), stored, info, fieldNo);
  size = kBlobDataHeaderSize + info.StoredSize;
  auto* block = static_cast<Byte*>(MemoryManager.GetMem(size));
  std::uint32_t count = static_cast<std::uint32_t>(info.BlockCount);
  for (int i = 0; i < 4; ++i) block[i] = static_cast<Byte>(count >> (8 * i));
  const auto logical = static_cast<std::uint64_t>(info.LogicalSize);
  for (int i = 0; i < 8; ++i) block[4 + i] = static_cast<Byte>(logical >> (8 * i));
  if (info.StoredSize > 0) std::memcpy(block + kBlobDataHeaderSize, stored, static_cast<std::size_t>(info.StoredSize));
  data = block;
}

void TCrvDiskTableData::WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) {
  TCrvTableLock lock(*this);
  TCrvBlobInfo info;
  if (size <= 0 || !data) {
    blobManager_->WriteBlobData(recordBuffer, nullptr, info, fieldNo);
    return;
  }
  if (size < kBlobDataHeaderSize) throw ECrvException(20161, u"Pointer is nil");
  const auto* p = static_cast<const Byte*>(data);
  std::uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = count << 8 | p[i];
  std::uint64_t logical = 0;
  for (int i = 7; i >= 0; --i) logical = logical << 8 | p[4 + i];
  info.BlockCount = static_cast<Int32>(count);
  info.LogicalSize = static_cast<Int64>(logical);
  info.StoredSize = size - kBlobDataHeaderSize;
  blobManager_->WriteBlobData(recordBuffer, p + kBlobDataHeaderSize, info, fieldNo);
}

void TCrvDiskTableData::FreeBlobData(void*& data) {
  if (data) MemoryManager.FreeAndNillMem(data);
}

bool TCrvDiskTableData::WriteBlobValue(TCrvCursor& cursor, Int32 fieldNo, const Byte* value, Int64 size) {
  Byte* record = cursor.CurrentRecord;
  if (!record || !blobManager_) return false;
  if (size < 0 || (size > 0 && !value)) throw ECrvException(20161, u"Pointer is nil");
  TCrvTableLock lock(*this);
  // The checks of a stream opened on the field for a new value.
  const TCrvBlobDescriptor descriptor = BlobDescriptorOf(*FieldManager->FieldDefs->GetItem(fieldNo));
  TCrvEncodedBlobValue encoded;
  encoded.Encode(value, size, descriptor);
  blobManager_->SaveValueToCache(record, fieldNo, encoded);
  return true;
}

// ---- Record changes ----------------------------------------------------------------------------

bool TCrvDiskTableData::InsertRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(20135, u"Nil pointer occured");
  if (!cursor.CurrentRecord) throw ECrvException(20136, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  const Int32 session = cursor.SessionID();
  if (MultiUser()) {
    // Another session may have changed the table since this one last read its header:
    // the count and change counter written below must continue from the file's. The
    // auto-increment counters are the exception: the post gave this record its values
    // from counters read under its write lock, and reading them again now would write the
    // old counters back, so that every later record took the same values.
    ReadTableHeader(session);
    if (appliedAutoinc_) {
      FieldManager->AutoincValues = std::move(*appliedAutoinc_);
      appliedAutoinc_.reset();
    }
    RefreshTemporaryIndexes(cursor);
  }
  blobManager_->StoreRecordBlobs(session, cursor.CurrentRecord);
  TCrvRecordID id;
  if (!RecordManager->InsertRecord(session, cursor.CurrentRecord, id)) return false;
  cursor.CurrentRecordID = id;
  KeepBitmap(cursor, false);
  IndexManager->InsertRecord(cursor);
  cursor.Bof = false;
  cursor.Eof = false;
  WriteTableHeader(session);
  if (!cursor.ChangesPending) ApplyChanges(session, cursor.InTransaction());
  return true;
}

bool TCrvDiskTableData::UpdateRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(20138, u"Nil pointer occured");
  if (!cursor.CurrentRecord) throw ECrvException(20139, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  const Int32 session = cursor.SessionID();
  if (MultiUser()) {
    ReadTableHeader(session);
    RefreshTemporaryIndexes(cursor);
  }
  IndexManager->UpdateRecord(cursor, true);
  blobManager_->StoreRecordBlobs(session, cursor.CurrentRecord);
  if (!RecordManager->UpdateRecord(session, cursor.CurrentRecord, cursor.CurrentRecordID)) return false;
  IndexManager->UpdateRecord(cursor, false);
  KeepBitmap(cursor, false);
  WriteTableHeader(session);
  if (!cursor.ChangesPending) ApplyChanges(session, cursor.InTransaction());
  return true;
}

void TCrvDiskTableData::DeleteRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(20137, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  const Int32 session = cursor.SessionID();
  if (MultiUser()) {
    ReadTableHeader(session);
    RefreshTemporaryIndexes(cursor);
  }
  const std::size_t bufferSize =
      static_cast<std::size_t>(std::max(cursor.RecordBufferSize, RecordManager->RecordSize));
  std::vector<Byte> stored(bufferSize);
  const TCrvRecordID deleted = cursor.CurrentRecordID;
  if (!ReadRecordInto(session, deleted, stored.data())) return;
  // Where the cursor goes afterwards: the next record in its order, else the prior one.
  Byte* saved = cursor.CurrentRecord;
  std::vector<Byte> scratch(stored);
  cursor.CurrentRecord = scratch.data();
  TCrvRecordID neighbour = deleted;
  bool none = false;
  {
    TFinally restore{[&] { cursor.CurrentRecord = saved; }};
    cursor.Bof = false;
    cursor.Eof = false;
    if (TCrvTableData::GetRecord(cursor, grmNext) == grrOK) {
      neighbour = cursor.CurrentRecordID;
    } else {
      cursor.Bof = false;
      cursor.Eof = false;
      cursor.CurrentRecordID = deleted;
      scratch = stored;
      if (TCrvTableData::GetRecord(cursor, grmPrior) == grrOK)
        neighbour = cursor.CurrentRecordID;
      else
        none = true;
    }
    cursor.CurrentRecordID = deleted;
    cursor.Bof = false;
    cursor.Eof = false;
    // The index manager reads the keys from the cursor's record: give it the stored one.
    scratch = stored;
    FreeRecordBlobs(saved);
    blobManager_->FreeRecordStoredBlobs(session, scratch.data());
    IndexManager->DeleteRecord(cursor);
  }
  const Int32 counterBefore = RecordManager->ChangeCounter;
  if (!RecordManager->DeleteRecord(session, deleted)) return;
  WriteTableHeader(session);
  if (!cursor.ChangesPending) ApplyChanges(session, cursor.InTransaction());
  if (TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get(); bitmap && bitmap->Complete) {
    bitmap->ExcludeRecord(deleted);
    // Without the deleted record the bitmap still marks exactly the cursor's records: it
    // stays valid for the new change counter (a bitmap by index fields is rebuilt).
    if (bitmap->Stamp == counterBefore && !cursor.HasIndexFieldNames()) bitmap->Stamp = RecordManager->ChangeCounter;
  }
  if (none) {
    cursor.Bof = true;
    cursor.Eof = false;
  } else {
    cursor.CurrentRecordID = neighbour;
    cursor.Bof = false;
    cursor.Eof = false;
  }
}

void CrvRegisterDiskTableData() {
  SetDiskTableDataFactory([](TCrvDiskDatabaseData& data, TCrvCursor& cursor) -> TCrvTableData* {
    auto* table = new TCrvDiskTableData(data);
    table->TableName = cursor.TableName;
    return table;
  });
}

}  // namespace crv
