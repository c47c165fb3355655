// The shared state of one open database file inside the process: every engine session of
// the process that connects to the file (in multi-user mode: with the same session name)
// shares this one object. It owns the file's disk page manager, system directory, session
// slots, table list and table lock manager while the file is open (from the first
// session's connection to the last session's disconnection), and a table data object per
// open table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvSystemFiles.h"
#include "dbengine/storage/CrvTableLocks.h"

namespace crv {

class TCrvDiskDatabaseData;
class TCrvLocalSession;

// Makes the table data of a disk table (the disk table data unit registers it).
using TCrvDiskTableDataFactory = std::function<TCrvTableData*(TCrvDiskDatabaseData& data, TCrvCursor& cursor)>;
void SetDiskTableDataFactory(TCrvDiskTableDataFactory factory);

class TCrvDiskDatabaseData : public TCrvDatabaseData {
 public:
  TCrvDiskDatabaseData();
  // Closes the file, then the base frees the table data objects.
  ~TCrvDiskDatabaseData() override;

  TCrvDiskDatabaseData* AsDiskDatabase() override { return this; }

  // Opens the file with the first session. Multi-user sessions get a session slot as their
  // id (20094 when none is free); single-user sessions get 0, and the first of the process
  // locks every slot, or makes the database read-only when another process is connected.
  // 20235 "Cannot open database in multi-user and signle-user mode at the same time" for a
  // session of the other mode. A file opened by this call is closed again when the
  // connection fails.
  void ConnectSession(TCrvBaseSession* session) override;
  // Rolls back the session's changes when it is inside a transaction, gives its slot back
  // (the last single-user session: all slots), and closes the file with the last session.
  // The session leaves the list even when releasing its slot raises (the error passes on
  // afterwards, except in design mode).
  void DisconnectSession(TCrvBaseSession* session) override;
  bool FreeIfUnused() override;
  // The table list's names in stored order (nothing while closed).
  void GetTableNames(fw::TStrings& list) override;
  // Creates the file with its system directory, session slots and empty table list; the
  // object stays closed.
  void CreateDatabase() override;
  // 20239 "Disk table data is not available" until the disk table data unit is there.
  TCrvTableData* CreateTableData(TCrvCursor& cursor) override;
  Int32 GetNextObjectID() override;
  // Multi-user: write locks on the modified tables first (20233 "Cannot commit changes.
  // Locks of modified tables failed"); the commit locks go afterwards on every path.
  void ApplyChanges(Int32 sessionID, bool flush) override;
  void CancelChanges(Int32 sessionID) override;
  void FlushBuffers() override;

  void OpenDatabase(TCrvBaseSession& session, bool exclusive, bool& needsRepair);
  // Frees the table data objects, the system files and the lock manager, then closes the
  // file.
  void CloseDatabase();
  bool IsOpen() const { return diskPageManager_ != nullptr; }
  TCrvPassword* GetPassword() { return &Password; }
  bool IsEncrypted() const;

  // Table list changes are saved at once in the system session; the caller commits it.
  void AddTableToList(Int32 tableID, const UnicodeString& name, Int32 locksFilePage, Int32 mostUpdatedFilePage,
                      Int32 metadataFilePage);
  // 20129 / 20130 / 20131 "Pointer is nil" while closed. Multi-user, the list is read
  // again from the file first: another process may have changed it.
  void FindTableInList(const UnicodeString& name, Int32& tableID, Int32& metadataFilePage, Int32& mostUpdatedFilePage,
                       Int32& locksFilePage);
  void RemoveTableFromList(const UnicodeString& name);
  void RenameTableInList(const UnicodeString& oldName, const UnicodeString& newName);
  // The list as the file holds it, after the system session's changes were rolled back.
  void ReloadTableList();
  // The tables lock byte of the file, which serialises structural table changes between
  // processes: 20210 "Database tables are locked" when it is never had, 20211 "Cannot
  // unlock database tables".
  void LockTables();
  void UnlockTables();
  void TruncateFile();
  bool GetRepairMode() const;
  void SetRepairMode(bool value);

  // Null while closed.
  TCrvDiskPageManager* GetDiskPageManager() const { return diskPageManager_.get(); }
  TCrvSystemDirectory* SystemDirectory() const { return systemDirectory_.get(); }
  TCrvActiveSessionsFile* ActiveSessionsFile() const { return activeSessionsFile_.get(); }
  TCrvTableListFile* TableListFile() const { return tableListFile_.get(); }
  TCrvDatabaseTableLockManager* TableLockManager() const { return tableLockManager_.get(); }
  // The table list's generation (see TCrvTableListFile::Generation); 0 while closed.
  std::uint64_t TableListGeneration() const { return tableListFile_ ? tableListFile_->Generation() : 0; }
  // Whether this process alone can change the file: open single-user and writable with
  // every session slot held here (no other process connects but to read), and not in
  // design mode, where the file is let go between uses. What the process last read or
  // wrote of the file then stays what the file holds until the process changes it.
  bool SoleWriter() const;
  // Whether a connection of another process, or of another handle of this one, may still be
  // the session of the id (a multi-user session's slot): false only when it surely is not,
  // its slot being free or held by a session of this object (a killed process gives its
  // slot up). A single-user connection holding every slot answers false for any id.
  bool SessionMayBeAlive(Int32 sessionID);
  // Notes the stored definitions a load of the table found; true when they are not those
  // the last load of it found, or the table was not loaded before. A table's object goes
  // when its last cursor closes; this stays for the next one.
  bool NoteLoadedStructure(Int32 tableID, const std::vector<Byte>& definitions);
  // Another process may have made, dropped, renamed or altered tables of the file since
  // this process last looked; what was learnt from the tables' definitions (see
  // TCrvMetaObjectDefs::TableStructureStamp) must not outlive that. A statement asks this
  // before it runs: when the file's change counter moved by anyone's commit but this
  // process's own, the table list and the stored definitions of every table loaded here
  // are compared with what the file holds now, and a difference takes a new stamp, as a
  // change made here takes one. Nothing while this process alone writes the file.
  void NoteStructureChangesOfOthers();
  // The same for the other database files this process has open for a session of the name
  // (in multi-user mode one object per file and session name): a statement names tables
  // of another file ('file'.table), and what it learnt of them is checked as that of its
  // own file is. except: the statement's own file, asked already. The process-wide list
  // of open databases stays locked meanwhile (none is freed while it is asked): a file
  // whose database lock another thread holds, or whose tables lock another holder keeps,
  // is not waited for (every connect and close of the process would wait as long); what
  // was learnt is dropped instead, as after a change.
  static void NoteStructureChangesOfOtherFiles(const UnicodeString& sessionName, const TCrvDiskDatabaseData* except);

  TCrvPassword Password;
  Int32 MaxConnections = 0;
  Int32 PageSize = 8192;
  Int32 PagesPerExtent = 8;
  bool OwnsSessionSlots = false;
  UnicodeString MultiUserSessionName;
  // Tests shorten the waits of the file locks (kept for every open).
  Int32 LockRetryCount = kCrvLockRetryCount;
  Cardinal LockRetryPause = kCrvLockRetryPause;
  // Makes the file object beneath the engine for each open or creation (none: the
  // platform's file); tests put a file layer of their own there.
  std::function<std::unique_ptr<TCrvDatabaseFile>()> DatabaseFileFactory;

 private:
  // NoteStructureChangesOfOthers; without wait, false at once (nothing noted) when the
  // database lock or the file's tables lock is held by another.
  bool CheckStructureChangesOfOthers(bool wait);

  std::unique_ptr<TCrvDiskPageManager> diskPageManager_;
  std::unique_ptr<TCrvSystemDirectory> systemDirectory_;
  std::unique_ptr<TCrvActiveSessionsFile> activeSessionsFile_;
  std::unique_ptr<TCrvTableListFile> tableListFile_;
  std::unique_ptr<TCrvDatabaseTableLockManager> tableLockManager_;
  std::mutex structuresMutex_;
  std::map<Int32, std::vector<Byte>> structuresLoaded_;
  // Where NoteStructureChangesOfOthers last found the file: its change counter and the
  // table list's generation then.
  bool structuresChecked_ = false;
  Int32 structuresCheckedCounter_ = 0;
  std::uint64_t structuresCheckedList_ = 0;
};

// The database data of a local session's database file, with the session's file name,
// read-only request, connection limit, password, page size, pages per extent and
// multi-user session name.
TCrvDatabaseData* NewDiskDatabaseData(TCrvLocalSession& session);
// Registers NewDiskDatabaseData with the local session (SetDiskDatabaseFactory).
void CrvRegisterDiskEngine();

}  // namespace crv
