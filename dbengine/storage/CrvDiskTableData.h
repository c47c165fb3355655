// The shared state of one table of a database file inside the process: every cursor of
// every session of the process that opens the table shares it. It creates, opens, empties,
// renames and deletes the table in the file, keeps the table's definitions (metadata file)
// and header (most-updated file: auto-increment values, change counter, record count) in
// two transacted internal files, and owns the table's managers while a cursor has the table
// open. In multi-user mode every read runs under a shared table lock after the header was
// read again from the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dbengine/core/CrvTableData.h"
#include "dbengine/storage/CrvDiskBlobManager.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "dbengine/storage/CrvInternalFiles.h"
#include "dbengine/storage/CrvTableLocks.h"

namespace crv {

class TCrvDiskDatabaseData;
class TCrvDiskPageManager;
class TCrvDiskTablePagesCacheManager;

class TCrvDiskTableData : public TCrvTableData {
 public:
  explicit TCrvDiskTableData(TCrvDiskDatabaseData& databaseData);
  ~TCrvDiskTableData() override;

  TCrvDiskTableData* AsDiskTable() override { return this; }

  void CreateRecordManager() override;
  void CreateFieldManager(TCrvFieldDefs& fieldDefs) override;
  void CreateIndexManager(TCrvIndexDefs& indexDefs) override;
  void CreateConstraintManager(TCrvConstraintDefs& constraintDefs) override;
  // Also commits / discards the session's temporary-index pages.
  void ApplyChanges(Int32 sessionID, bool inTransaction) override;
  void CancelChanges(Int32 sessionID, bool inTransaction) override;
  // Temporary indexes live in pages of their own, apart from the file's.
  void ApplyTemporaryIndexChanges(Int32 sessionID, bool inTransaction) override;
  void CancelTemporaryIndexChanges(Int32 sessionID, bool inTransaction) override;
  // 20128 "Error creating table - no fields were specified" without fields. The table's
  // files and list entry are committed in the system session; on failure nothing stays.
  void CreateTable(TCrvCursor& cursor) override;
  // The table leaves the list and its pages are freed; the list entry goes even when
  // freeing the pages fails half way. Without a cursor (which opens the table to drop
  // its pages) nothing changes and 20132 is raised.
  void DeleteTable(TCrvCursor* cursor, bool force) override;
  // DeleteTable whose one commit also gives the table's name to the table named successor
  // (20304 when that one is not there): a reader sees the old table whole or its successor
  // whole, never neither, whenever the process stops.
  void ReplaceByTable(TCrvCursor* cursor, const UnicodeString& successor);
  // DeleteTable of a table that its creator marked unfinished (TCrvCursor::MarksUnfinished)
  // under the name it still has, made by a session that is surely gone; false, with
  // nothing done, for any other table (one another process has open is refused as by
  // DeleteTable).
  bool DropAbandonedTable(TCrvCursor* cursor);
  // An object no cursor uses whose table changed its name in the file: frees itself, kept
  // state and all.
  void Forget();
  void EmptyTable(TCrvCursor* cursor) override;
  void RenameTable(const UnicodeString& newName, TCrvCursor* cursor) override;
  // Opens the table for the cursor: 20242 for an exclusive open while this process has the
  // table open shared, 20208 / 20209 when the table lock is not had.
  void AddCursor(TCrvCursor* cursor) override;
  void RemoveCursor(TCrvCursor* cursor) override;
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName) override;
  // The renames stored in one commit of the system session; a failed store takes them back.
  void RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names) override;
  void AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor) override;
  void DeleteIndex(Int32 indexID, TCrvCursor* cursor) override;
  Int64 GetRecordBitmapSize(Int32 sessionID) override;
  Int64 RecordIDToBitNo(const TCrvRecordID& recordID) override;
  TCrvRecordID BitNoToRecordID(Int64 bitNo) override;
  void ReleaseRecordBuffer(Byte* recordBuffer) override;
  TCrvGetRecordResult GetRecord(TCrvCursor& cursor, TCrvGetRecordMode mode) override;
  // GetRecord for a caller that already holds the table's lock (a local cursor reading).
  TCrvGetRecordResult GetRecordLocked(TCrvCursor& cursor, TCrvGetRecordMode mode);
  bool Locate(TCrvCursor& cursor, TCrvExpression* expression) override;
  bool GotoKey(TCrvCursor& cursor, Byte searchKind) override;
  void SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) override;
  void FreeBlobField(Byte* recordBuffer, Int32 fieldNo) override;
  fw::TStream* OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) override;
  // Read straight from the BLOB store, the stored bytes decoded without a stream. Not in a
  // multi-user database: there a record being browsed may have been changed by another
  // session since it was read, and a stream reads it again first.
  TCrvBlobValueRead ReadBlobValue(Int32 sessionID, const Byte* recordBuffer, Int32 fieldNo,
                                  std::vector<Byte>& value) override;
  // data: 4 bytes block count, 8 bytes logical size, then the stored bytes (the layout the
  // memory tables use, so values copy between the stores).
  // As the system session sees the value; the overload below as a given session does.
  void ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) override;
  void ReadBlobData(Int32 sessionID, const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size);
  void WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) override;
  void FreeBlobData(void*& data) override;
  // Encoded straight into the field's modified entry of the BLOB cache, where a closed
  // stream's value goes, without the stream and its underlying temporary stream.
  bool WriteBlobValue(TCrvCursor& cursor, Int32 fieldNo, const Byte* value, Int64 size) override;
  bool InsertRecord(TCrvCursor& cursor) override;
  void DeleteRecord(TCrvCursor& cursor) override;
  bool UpdateRecord(TCrvCursor& cursor) override;
  void SetRecNo(TCrvCursor& cursor, Int64 recNo) override;
  Int64 GetRecNo(TCrvCursor& cursor) override;
  void SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) override;
  Int64 GetPhysicalRecNo(TCrvCursor& cursor) override;
  Int64 GetPhysicalRecordCount(TCrvCursor& cursor) override;
  Int64 GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) override;
  void RefreshSessionIndexes(Int32 sessionID) override;

  void CreateInternalFiles();
  void DropInternalFiles();
  void OpenInternalFiles(Int32 metadataPage, Int32 mostUpdatedPage, Int32 locksPage);
  void FreeInternalFiles();
  void LoadMetadata(Int32 sessionID);
  void SaveMetadata(Int32 sessionID);
  void ResetTableHeader(Int32 sessionID);
  void WriteTableHeader(Int32 sessionID);
  void ReadTableHeader(Int32 sessionID);
  // A multi-user insert gives its new auto-increment values out from the counters it has
  // just read under its write lock; the counters after that, kept here until InsertRecord
  // reads the header again, are the ones it writes back (see InsertRecord).
  void KeepAppliedAutoincValues(std::vector<Int64> values) { appliedAutoinc_ = std::move(values); }
  void ForgetAppliedAutoincValues() { appliedAutoinc_.reset(); }
  void RepairPageIndex(Int32 sessionID);
  void LoadTableHeaderRepairing(TCrvCursor& cursor);
  void CreateBlobManager();
  bool LockTable(Int32 sessionID, Byte kind, Byte flag, Int32 delay, Int32 tries);
  bool UnlockTable(Int32 sessionID, Byte kind, bool ignoreMissing);
  bool LockRecord(Int32 sessionID, const TCrvRecordID& recordID, Int32 delay, Int32 tries);
  bool UnlockRecord(Int32 sessionID, const TCrvRecordID& recordID);
  bool CheckRecordLock(Int32 sessionID, const TCrvRecordID& recordID);
  void FreeRecordBlobsForced(Byte* recordBuffer);
  // Frees the object when no cursor has the table open and it keeps no state for the
  // next open (CanKeepState); true when it did.
  bool FreeIfUnused();
  // The session disconnected: its temporary indexes leave a kept state, and a table still
  // open keeps no state after its last cursor.
  void ForgetSessionIndexes(Int32 sessionID);

  TCrvDiskDatabaseData& DiskData() const { return diskData_; }
  TCrvDiskPageManager& DiskPages() const;
  TCrvDiskRecordManager& Records() const { return static_cast<TCrvDiskRecordManager&>(*RecordManager); }
  TCrvDiskBlobManager* BlobManager() const { return blobManager_.get(); }
  TCrvTableLocksFile* LocksFile() const { return locksFile_.get(); }
  bool HoldsTableLock(const TCrvCursor* cursor) const;
  // The index definitions' list of a cursor that went, for the next cursor to copy the
  // table's definitions into (one is kept).
  void KeepSpareIndexDefs(std::unique_ptr<TCrvIndexDefs> defs);
  // A copy of the table's index definitions for a cursor being opened: the kept list
  // brought up to date, or a new one. A list copied here before, changed by nobody since
  // (its stamp) from a table list whose stamp stayed too, has the same definitions with
  // the same names and columns; only the values the engine writes into the table's
  // definitions in place (roots, change stamps, ...) are copied into it again.
  std::unique_ptr<TCrvIndexDefs> CopyIndexDefs();
  // Likewise the record bitmap of a cursor that went (numbered over this table), handed
  // out again as a new one starts: no bits, not complete, by record id, never stamped.
  void KeepSpareBitmap(std::unique_ptr<TCrvRecordBitmap> bitmap);
  std::unique_ptr<TCrvRecordBitmap> TakeSpareBitmap();

  Int32 TableID = 0;
  bool Exclusive = false;
  Int32 ChangeCounterSeen = -1;
  bool StructuralOperation = false;

 private:
  bool DropTable(TCrvCursor* cursor, bool force, const UnicodeString& successor, bool onlyAbandoned);
  bool MarkedUnfinished() const;
  bool MultiUser() const;
  TCrvDiskTablePagesCacheManager* PagesCache() const;
  std::optional<std::vector<Int64>> appliedAutoinc_;
  // The shared read lock, the header read again and the table pages cache around a read
  // (multi-user); false when the lock was not had.
  template <typename F>
  bool ReadUnderLock(TCrvCursor& cursor, bool refreshIndexes, F&& read);
  // Runs read under the shared read lock (multi-user), tried as LockTable tries it: a
  // commit of another process rewrites the header page in place, and a read beside that
  // write would be torn. Without the lock, a torn read is read again.
  template <typename F>
  void HeaderUnderReadLock(Int32 sessionID, Int32 delay, Int32 tries, F&& read);
  void RefreshTemporaryIndexes(TCrvCursor& cursor);
  void FreeManagers();
  // Whether the managers and internal files may outlive the last cursor, for the next
  // open to take them back (ReuseKeptState).
  bool CanKeepState() const;
  // The kept state serves the cursor's open when the table is still the one in the
  // database's table list at the same pages and its stored definitions are byte for byte
  // those the managers were built from; the header is read again as an open reads it.
  bool ReuseKeptState(TCrvCursor& cursor);
  // Whether the kept state is, without a look at the file, what ReuseKeptState's reads
  // would confirm for the session: only while this process alone writes the file, nothing
  // was committed or rolled back in it and the table list has not changed since the state
  // was last checked against the file, and the header's values in memory are those the
  // header was last read or written with for the session.
  bool KeptStateCurrent(Int32 sessionID) const;
  // The state was checked against the file for the session just now.
  void NoteStateChecked(Int32 sessionID);
  // The header's values as they were last read from or written to the file.
  void NoteHeaderImage(Int32 sessionID);

  TCrvDiskDatabaseData& diskData_;
  std::unique_ptr<TCrvTableLocksFile> locksFile_;
  std::unique_ptr<TCrvInternalDBTransactedAccessFile> metadataFile_;
  std::unique_ptr<TCrvInternalDBTransactedAccessFile> mostUpdatedFile_;
  std::unique_ptr<TCrvDiskBlobManager> blobManager_;
  std::unique_ptr<TCrvPageManager> temporaryPages_;
  std::vector<const TCrvCursor*> lockHolders_;  // cursors that hold their table lock
  // State kept after the last cursor closed: the stored definitions the managers were
  // built from and where the table's internal files start.
  bool kept_ = false;
  // A session that made temporary indexes here disconnected while the table was open.
  bool indexesOfGoneSession_ = false;
  std::unique_ptr<TCrvIndexDefs> spareIndexDefs_;
  // What CopyIndexDefs last made: the table list it copied and that list's stamp then, and
  // the stamp of the copy as it was handed out.
  const TCrvIndexDefs* copiedFrom_ = nullptr;
  std::uint64_t copiedFromStamp_ = 0;
  std::uint64_t copyStamp_ = 0;
  std::unique_ptr<TCrvRecordBitmap> spareBitmap_;
  // The unfinished mark that follows the definitions in the metadata: the name the table
  // was made under (in the system code page; empty: no mark) and the session that made it.
  // It holds only while the table has that name, and is written again only then.
  AnsiString unfinishedName_;
  Int32 unfinishedSession_ = -1;
  bool metadataWritten_ = false;  // definitions saved or the table emptied since they were loaded
  std::vector<Byte> loadedMetadata_;
  Int32 metadataPage_ = -1;
  Int32 mostUpdatedPage_ = -1;
  Int32 locksPage_ = -1;
  // When the state was last checked against the file (KeptStateCurrent): for which
  // session, and the page manager's epoch and the table list's generation then.
  bool stateChecked_ = false;
  Int32 checkedSession_ = -1;
  std::uint64_t checkedEpoch_ = 0;
  std::uint64_t checkedListGeneration_ = 0;
  // The header as last read or written, by or for which session (-1: not known).
  Int32 headerImageSession_ = -1;
  std::vector<Int64> headerImageAutoinc_;
  Int32 headerImageChangeCounter_ = 0;
  Int64 headerImageRecordCount_ = 0;
};

// Registers the disk table data with the disk database data.
void CrvRegisterDiskTableData();

}  // namespace crv
