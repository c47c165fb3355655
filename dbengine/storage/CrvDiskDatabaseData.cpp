#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvDiskTableData.h"

#include <algorithm>
#include <exception>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/storage/CrvDatabaseFile.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/rtl/Finally.h"

namespace crv {

namespace {

TCrvDiskTableDataFactory& TableDataFactory() {
  static TCrvDiskTableDataFactory factory;
  return factory;
}

}  // namespace

void SetDiskTableDataFactory(TCrvDiskTableDataFactory factory) { TableDataFactory() = std::move(factory); }

TCrvDiskDatabaseData::TCrvDiskDatabaseData() = default;

TCrvDiskDatabaseData::~TCrvDiskDatabaseData() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

bool TCrvDiskDatabaseData::IsEncrypted() const { return diskPageManager_ && diskPageManager_->IsEncrypted(); }

void TCrvDiskDatabaseData::OpenDatabase(TCrvBaseSession& session, bool exclusive, bool& needsRepair) {
  TCrvDatabaseLock lock(*this);
  try {
    diskPageManager_ = std::make_unique<TCrvDiskPageManager>(DatabaseFileFactory ? DatabaseFileFactory() : nullptr);
    diskPageManager_->LockRetryCount = LockRetryCount;
    diskPageManager_->LockRetryPause = LockRetryPause;
    PageManager = diskPageManager_.get();
    MultiUser = session.MultiUser;
    diskPageManager_->OpenDatabase(DatabaseFileName, Password, MultiUser, exclusive, needsRepair, ReadOnly);
    diskPageManager_->MultiUser = MultiUser;
    Password = diskPageManager_->GetPassword();
    PageSize = diskPageManager_->PageSize;
    PagesPerExtent = diskPageManager_->GetHeader().PagesPerExtent;

    systemDirectory_ = std::make_unique<TCrvSystemDirectory>(diskPageManager_.get());
    systemDirectory_->LoadDirectory();
    activeSessionsFile_ = std::make_unique<TCrvActiveSessionsFile>(diskPageManager_.get());
    activeSessionsFile_->Open(systemDirectory_->FindEntry(kCrvDirectoryActiveSessions));
    MaxConnections = activeSessionsFile_->GetSlotCount();
    tableListFile_ = std::make_unique<TCrvTableListFile>(diskPageManager_.get());
    tableListFile_->Open(systemDirectory_->FindEntry(kCrvDirectoryTableList));
    tableListFile_->LoadList();
    tableLockManager_ = std::make_unique<TCrvDatabaseTableLockManager>(MaxConnections, diskPageManager_.get());
    // Nothing is learnt yet from this open: the tables are as the file has them now.
    structuresChecked_ = true;
    structuresCheckedCounter_ = diskPageManager_->GetHeader().ChangeCounter;
    structuresCheckedList_ = tableListFile_->Generation();
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TCrvDiskDatabaseData::CloseDatabase() {
  TCrvDatabaseLock lock(*this);
  // Table data objects hold pages and locks files of this page manager: they go first.
  while (!TableDataList.empty()) {
    TCrvTableData* first = TableDataList.front();
    delete first;
    if (!TableDataList.empty() && TableDataList.front() == first) TableDataList.erase(TableDataList.begin());
  }
  systemDirectory_.reset();
  tableListFile_.reset();
  activeSessionsFile_.reset();
  tableLockManager_.reset();
  OwnsSessionSlots = false;
  if (diskPageManager_) {
    std::unique_ptr<TCrvDiskPageManager> manager = std::move(diskPageManager_);
    PageManager = nullptr;
    manager->CloseDatabase();
  }
}

void TCrvDiskDatabaseData::CreateDatabase() {
  TCrvDatabaseLock lock(*this);
  // Whatever happens the object stays closed; a file written only in part stays behind.
  struct TCloseAfter {
    TCrvDiskDatabaseData* data;
    ~TCloseAfter() {
      try {
        data->CloseDatabase();
      } catch (...) {
      }
    }
  } closeAfter{this};
  diskPageManager_ = std::make_unique<TCrvDiskPageManager>(DatabaseFileFactory ? DatabaseFileFactory() : nullptr);
  diskPageManager_->LockRetryCount = LockRetryCount;
  diskPageManager_->LockRetryPause = LockRetryPause;
  PageManager = diskPageManager_.get();
  diskPageManager_->CreateDatabase(DatabaseFileName, Password, static_cast<Word>(PagesPerExtent),
                                   static_cast<Word>(PageSize));
  systemDirectory_ = std::make_unique<TCrvSystemDirectory>(diskPageManager_.get());
  activeSessionsFile_ = std::make_unique<TCrvActiveSessionsFile>(diskPageManager_.get());
  tableListFile_ = std::make_unique<TCrvTableListFile>(diskPageManager_.get());
  systemDirectory_->CreateDirectory();
  systemDirectory_->AddEntry(kCrvDirectoryActiveSessions, activeSessionsFile_->CreateFile(MaxConnections));
  systemDirectory_->AddEntry(kCrvDirectoryTableList, tableListFile_->CreateFile());
  systemDirectory_->SaveDirectory();
  try {
    diskPageManager_->CommitSessionPages(kCrvSystemSessionID);
  } catch (...) {
    diskPageManager_->RollbackSessionPages(kCrvSystemSessionID);
    throw;
  }
}

void TCrvDiskDatabaseData::ConnectSession(TCrvBaseSession* session) {
  TCrvDatabaseLock lock(*this);
  const bool opening = !IsOpen();
  try {
    if (opening) {
      bool needsRepair = false;
      OpenDatabase(*session, session->Exclusive, needsRepair);
      if (auto* local = dynamic_cast<TCrvLocalSession*>(session)) local->NeedsRepair = needsRepair;
      session->MultiUser = MultiUser;
    }
    if (session->MultiUser != MultiUser)
      throw ECrvException(20235, u"Cannot open database in multi-user and signle-user mode at the same time");
    if (MultiUser) {
      session->SessionID = activeSessionsFile_->ConnectSlot();
    } else {
      session->SessionID = 0;
      if (!OwnsSessionSlots) {
        OwnsSessionSlots = activeSessionsFile_->TryLockAllSlots();
        if (!OwnsSessionSlots) ReadOnly = true;
        // With every slot held no other process can connect to write.
        if (OwnsSessionSlots && !ReadOnly) diskPageManager_->GetFreeSpaceManager()->SetSoleWriter(true);
      }
    }
  } catch (...) {
    // A file opened for this session alone does not stay open without it.
    if (opening && Sessions.empty()) CloseDatabase();
    throw;
  }
  Sessions.push_back(session);
}

void TCrvDiskDatabaseData::DisconnectSession(TCrvBaseSession* session) {
  TCrvDatabaseLock lock(*this);
  const auto it = std::find(Sessions.begin(), Sessions.end(), session);
  if (it == Sessions.end()) return;
  std::exception_ptr failure;
  // Changes a session leaves pending would otherwise belong to the next session that gets
  // its slot (or stay in the page manager for good): any session that goes inside a
  // transaction is rolled back, not only the last one.
  if (session->InTransaction && IsOpen()) {
    try {
      CancelChanges(session->SessionID);
    } catch (...) {
      failure = std::current_exception();
    }
    session->InTransaction = false;
  }
  if (IsOpen()) {
    try {
      if (MultiUser) {
        // Locks the session still holds (tables left open, locks taken by hand) go with it.
        if (tableLockManager_) tableLockManager_->ReleaseSessionLocks(session->SessionID);
        activeSessionsFile_->DisconnectSlot(session->SessionID);
      } else if (OwnsSessionSlots && Sessions.size() == 1) {
        OwnsSessionSlots = false;
        if (!diskPageManager_->Exclusive()) diskPageManager_->GetFreeSpaceManager()->SetSoleWriter(false);
        activeSessionsFile_->UnlockAllSlots();
      }
    } catch (...) {
      if (!GetCrvDesignMode() && !failure) failure = std::current_exception();
    }
  }
  // Its temporary indexes go with it (they may have outlived the tables' cursors).
  const std::vector<TCrvTableData*> tables = TableDataList;
  for (TCrvTableData* table : tables) {
    if (std::find(TableDataList.begin(), TableDataList.end(), table) == TableDataList.end()) continue;
    if (auto* disk = dynamic_cast<TCrvDiskTableData*>(table)) {
      try {
        disk->ForgetSessionIndexes(session->SessionID);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  // The session leaves the list whatever failed: it is about to be freed.
  Sessions.erase(std::find(Sessions.begin(), Sessions.end(), session));
  if (Sessions.empty()) {
    try {
      CloseDatabase();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TCrvDiskDatabaseData::FreeIfUnused() {
  {
    TCrvDatabaseLock lock(*this);
    if (!Sessions.empty()) return false;
  }
  delete this;
  return true;
}

void TCrvDiskDatabaseData::GetTableNames(fw::TStrings& list) {
  TCrvDatabaseLock lock(*this);
  if (tableListFile_) tableListFile_->GetTableNames(list);
}

TCrvTableData* TCrvDiskDatabaseData::CreateTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  if (!TableDataFactory()) throw ECrvException(20239, u"Disk table data is not available");
  TCrvTableData* table = TableDataFactory()(*this, cursor);
  TableDataList.push_back(table);
  return table;
}

Int32 TCrvDiskDatabaseData::GetNextObjectID() {
  TCrvDatabaseLock lock(*this);
  if (!diskPageManager_) throw ECrvException(30399, u"Error - database file is not opened.");
  return diskPageManager_->GetNextObjectID();
}

void TCrvDiskDatabaseData::ApplyChanges(Int32 sessionID, bool flush) {
  TCrvDatabaseLock lock(*this);
  if (MultiUser && tableLockManager_) {
    if (!tableLockManager_->LockModifiedTables(sessionID))
      throw ECrvException(20233, u"Cannot commit changes. Locks of modified tables failed");
    try {
      TCrvDatabaseData::ApplyChanges(sessionID, flush);
      if (flush) FlushBuffers();
    } catch (...) {
      tableLockManager_->ReleaseCommitLocks(sessionID);
      throw;
    }
    tableLockManager_->ReleaseCommitLocks(sessionID);
    return;
  }
  TCrvDatabaseData::ApplyChanges(sessionID, flush);
  if (flush) FlushBuffers();
}

void TCrvDiskDatabaseData::CancelChanges(Int32 sessionID) {
  TCrvDatabaseLock lock(*this);
  if (MultiUser && tableLockManager_) tableLockManager_->ReleaseCommitLocks(sessionID);
  TCrvDatabaseData::CancelChanges(sessionID);
}

void TCrvDiskDatabaseData::FlushBuffers() {
  if (diskPageManager_ && diskPageManager_->IsOpen()) diskPageManager_->FlushFile();
}

void TCrvDiskDatabaseData::AddTableToList(Int32 tableID, const UnicodeString& name, Int32 locksFilePage,
                                          Int32 mostUpdatedFilePage, Int32 metadataFilePage) {
  TCrvDatabaseLock lock(*this);
  if (!tableListFile_) throw ECrvException(30394, u"Pointer is nil");
  tableListFile_->AddTable(tableID, name, locksFilePage, mostUpdatedFilePage, metadataFilePage);
  tableListFile_->SaveList();
}

void TCrvDiskDatabaseData::FindTableInList(const UnicodeString& name, Int32& tableID, Int32& metadataFilePage,
                                           Int32& mostUpdatedFilePage, Int32& locksFilePage) {
  TCrvDatabaseLock lock(*this);
  if (!tableListFile_) throw ECrvException(20129, u"Pointer is nil");
  // Another process may have dropped, made or renamed tables since the list was read: a
  // table it made again under the same name lives at other pages.
  if (MultiUser) tableListFile_->LoadList();
  tableListFile_->FindTable(name, tableID, metadataFilePage, mostUpdatedFilePage, locksFilePage);
}

void TCrvDiskDatabaseData::RemoveTableFromList(const UnicodeString& name) {
  TCrvDatabaseLock lock(*this);
  if (!tableListFile_) throw ECrvException(20130, u"Pointer is nil");
  tableListFile_->DeleteTable(name);
  tableListFile_->SaveList();
}

bool TCrvDiskDatabaseData::NoteLoadedStructure(Int32 tableID, const std::vector<Byte>& definitions) {
  std::lock_guard<std::mutex> lock(structuresMutex_);
  std::vector<Byte>& last = structuresLoaded_[tableID];
  if (!last.empty() && last == definitions) return false;
  last = definitions;
  return true;
}

void TCrvDiskDatabaseData::NoteStructureChangesOfOthers() { CheckStructureChangesOfOthers(true); }

bool TCrvDiskDatabaseData::CheckStructureChangesOfOthers(bool wait) {
  // Without waits the database lock is held throughout: the tables lock is only tried
  // under it, which waits for nobody.
  if (!wait && !TryLock()) return false;
  fw::TFinally held([this, wait] {
    if (!wait) Unlock();
  });
  Int32 counter = 0;
  bool counterRead = false;
  {
    TCrvDatabaseLock lock(*this);
    if (!diskPageManager_ || !tableListFile_ || SoleWriter()) return true;
    counterRead = diskPageManager_->ReadStoredChangeCounter(counter);
    if (counterRead && structuresChecked_ &&
        diskPageManager_->OnlyOwnCommitsBetween(structuresCheckedCounter_, counter)) {
      // This process's own changes took their new stamps as they were made.
      if (counter != structuresCheckedCounter_) {
        structuresCheckedCounter_ = counter;
        structuresCheckedList_ = tableListFile_->Generation();
      }
      return true;
    }
  }
  bool changed = false;
  bool checked = false;
  try {
    // Structural changes of other processes take the file's tables lock: none is half
    // written while this one is held. Taken as a table's open takes it, before the
    // database's own lock.
    if (wait)
      LockTables();
    else if (!diskPageManager_->LockTables())
      return false;
    fw::TFinally unlock([this] { UnlockTables(); });
    TCrvDatabaseLock lock(*this);
    if (!diskPageManager_ || !tableListFile_) return true;
    tableListFile_->LoadList();
    changed = !structuresChecked_ || tableListFile_->Generation() != structuresCheckedList_;
    std::map<Int32, std::vector<Byte>> loaded;
    {
      std::lock_guard<std::mutex> structures(structuresMutex_);
      loaded = structuresLoaded_;
    }
    const std::vector<TCrvTableListEntry>& entries = tableListFile_->Entries();
    for (auto& [tableID, definitions] : loaded) {
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [id = tableID](const TCrvTableListEntry& e) { return e.TableID == id; });
      if (entry == entries.end()) {
        // Dropped: a table made again under its name has an id of its own.
        changed = true;
        definitions.clear();
        continue;
      }
      TCrvInternalDBTransactedAccessFile metadata(diskPageManager_.get(), kCrvPageTypeTableMetaData);
      metadata.Open(entry->MetadataPage);
      std::vector<Byte> now = metadata.ReadContent(kCrvSystemSessionID, true);
      if (now != definitions) {
        changed = true;
        definitions = std::move(now);
      }
    }
    {
      std::lock_guard<std::mutex> structures(structuresMutex_);
      for (auto& [tableID, definitions] : loaded) {
        if (definitions.empty())
          structuresLoaded_.erase(tableID);
        else
          structuresLoaded_[tableID] = std::move(definitions);
      }
    }
    checked = counterRead;
    structuresCheckedList_ = tableListFile_->Generation();
  } catch (...) {
    // What the file holds could not be told: nothing learnt before may stand.
    changed = true;
  }
  if (changed) TCrvMetaObjectDefs::TableStructureChanged();
  TCrvDatabaseLock lock(*this);
  structuresChecked_ = checked;
  structuresCheckedCounter_ = counter;
  return true;
}

void TCrvDiskDatabaseData::NoteStructureChangesOfOtherFiles(const UnicodeString& sessionName,
                                                            const TCrvDiskDatabaseData* except) {
  fw::TList& list = *DatabaseDataList().LockList();
  fw::TFinally unlock([] { DatabaseDataList().UnlockList(); });
  const UnicodeString session = fw::os::UpperCase(sessionName);
  bool untold = false;
  for (Int32 i = 0; i < list.Count(); ++i) {
    TCrvDiskDatabaseData* disk = static_cast<TCrvDatabaseData*>(list.Get(i))->AsDiskDatabase();
    // A file this process writes alone has nothing to ask (NoteStructureChangesOfOthers).
    if (!disk || disk == except || !disk->MultiUser || fw::os::UpperCase(disk->MultiUserSessionName) != session)
      continue;
    // Under the list's lock no wait: another thread that holds the file's database lock
    // may itself wait for the tables lock of another process, or for the list.
    if (!disk->CheckStructureChangesOfOthers(false)) untold = true;
  }
  // What could not be told now must not stand.
  if (untold) TCrvMetaObjectDefs::TableStructureChanged();
}

void TCrvDiskDatabaseData::RenameTableInList(const UnicodeString& oldName, const UnicodeString& newName) {
  TCrvDatabaseLock lock(*this);
  if (!tableListFile_) throw ECrvException(20131, u"Pointer is nil");
  tableListFile_->RenameTable(oldName, newName);
  tableListFile_->SaveList();
}

void TCrvDiskDatabaseData::ReloadTableList() {
  TCrvDatabaseLock lock(*this);
  if (tableListFile_) tableListFile_->LoadList();
}

void TCrvDiskDatabaseData::LockTables() {
  TCrvDatabaseLock lock(*this);
  if (!diskPageManager_ ||
      !RetryOperation(diskPageManager_->LockRetryCount, diskPageManager_->LockRetryPause,
                      [this] { return diskPageManager_->LockTables(); }))
    throw ECrvException(20210, u"Database tables are locked");
}

void TCrvDiskDatabaseData::UnlockTables() {
  TCrvDatabaseLock lock(*this);
  if (!diskPageManager_ || !diskPageManager_->UnlockTables())
    throw ECrvException(20211, u"Cannot unlock database tables");
}

bool TCrvDiskDatabaseData::SoleWriter() const {
  return diskPageManager_ && !MultiUser && !diskPageManager_->MultiUser && OwnsSessionSlots && !ReadOnly &&
         !diskPageManager_->ReadOnlyAccess() && !GetCrvDesignMode();
}

bool TCrvDiskDatabaseData::SessionMayBeAlive(Int32 sessionID) {
  TCrvDatabaseLock lock(*this);
  if (!IsOpen() || !activeSessionsFile_) return true;
  // A single-user connection that holds every slot has the file to itself but for readers.
  if (!MultiUser) return !OwnsSessionSlots || ReadOnly;
  // A slot a session of this object holds is this process's: whatever had it before is gone.
  for (const TCrvBaseSession* session : Sessions)
    if (session->SessionID == sessionID) return false;
  return activeSessionsFile_->IsSlotHeld(sessionID);
}

void TCrvDiskDatabaseData::TruncateFile() {
  if (diskPageManager_) diskPageManager_->TruncateUnusedPages();
}

bool TCrvDiskDatabaseData::GetRepairMode() const {
  return diskPageManager_ && diskPageManager_->GetFreeSpaceManager() &&
         diskPageManager_->GetFreeSpaceManager()->RepairMode;
}

void TCrvDiskDatabaseData::SetRepairMode(bool value) {
  if (diskPageManager_ && diskPageManager_->GetFreeSpaceManager())
    diskPageManager_->GetFreeSpaceManager()->RepairMode = value;
}

// ---- The local session's disk engine ----------------------------------------------------------

TCrvDatabaseData* NewDiskDatabaseData(TCrvLocalSession& session) {
  auto data = std::make_unique<TCrvDiskDatabaseData>();
  data->DatabaseFileName = session.DatabaseFileName;
  data->ReadOnly = session.ReadOnly;
  data->MaxConnections = session.MaxConnections;
  data->Password = session.Password;
  data->PageSize = session.PageSize;
  data->PagesPerExtent = session.PagesPerExtent;
  data->MultiUser = session.MultiUser;
  data->MultiUserSessionName = session.MultiUser ? session.SessionName : UnicodeString();
  return data.release();
}

void CrvRegisterDiskEngine() {
  SetDiskDatabaseFactory(&NewDiskDatabaseData);
  CrvRegisterDiskTableData();
}

}  // namespace crv
