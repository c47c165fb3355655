// The process-wide in-memory store "MEMORY": its database data, the table data of its
// tables, the record store (records in one growing block addressed by slot) and the page
// store (pages kept in memory and used in place, also the in-memory part of the TEMP
// store). Nothing is written to disk; the contents end with the process.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvPageCache.h"

namespace crv {

// Pages in memory, one zero-filled buffer per page number that lives until the store is
// destroyed; pages point straight at their buffer, so changes happen in place. Because
// of that a rollback cannot restore old page images: it keeps the session's pages (an
// allocated page may be referenced by a page changed in place) and the owners rebuild
// what depends on them.
class TCrvMemoryPageManager : public TCrvPageManager {
 public:
  TCrvMemoryPageManager();
  ~TCrvMemoryPageManager() override;

  void LoadFromStream(fw::TStream& stream) override;
  void SaveToStream(fw::TStream& stream) override;
  void AllocatePage(TCrvPage* page) override;
  void FreePage(Int32 pageNo) override;
  bool ReadPage(TCrvPage* page) override;
  void WritePage(TCrvPage* page) override;
  // The session's pages are kept as they are (see above).
  void RollbackSessionPages(Int32 sessionID) override;

  bool IsAllocated(Int32 pageNo) const;
  Int32 Capacity() const { return capacity_; }
  Int32 HighestPageNo() const { return highest_; }

  static constexpr Int32 kGrowthStep = 50;
  static constexpr Int32 kCachedPages = 64;

 private:
  void FreeBuffers();

  TCrvBitsArray bitmap_;
  Int32 capacity_ = 0;
  Int32 growthStep_ = kGrowthStep;
  Int32 highest_ = -1;
  std::vector<Byte*> buffers_;
};

// Records of one table in one block of capacity x record size bytes; slot s holds record
// id {s, 0}. A bitmap marks deleted slots (1 = empty); deleted slots below the highest one
// are never reused.
class TCrvMemoryRecordManager : public TCrvBaseRecordManager {
 public:
  TCrvMemoryRecordManager(Int32 recordSize, Int32 growthStep);
  ~TCrvMemoryRecordManager() override;
  TCrvMemoryRecordManager(const TCrvMemoryRecordManager&) = delete;
  TCrvMemoryRecordManager& operator=(const TCrvMemoryRecordManager&) = delete;

  void EmptyTable(TCrvCursor* cursor) override;
  bool InsertRecord(Int32 sessionID, const Byte* recordBuffer, TCrvRecordID& recordID) override;
  bool UpdateRecord(Int32 sessionID, const Byte* recordBuffer, const TCrvRecordID& recordID) override;
  // On success recordID becomes the new highest slot (the caller's position hint).
  bool DeleteRecordAt(TCrvRecordID& recordID);
  // Puts a deleted record back into its own slot; false when the slot holds a record.
  bool RestoreRecord(Int32 slot, const Byte* recordBuffer);
  // New records take no slot below this one (0: as the store numbers them): a slot a
  // transaction's rollback may write (a record it puts back, changes back or takes away)
  // never holds another session's new record.
  void KeepSlotsBelow(Int32 slot) { slotFloor_ = std::max(slotFloor_, slot); }
  void ReleaseKeptSlots() { slotFloor_ = 0; }
  bool DeleteRecord(Int32 sessionID, const TCrvRecordID& recordID) override;
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav) override;
  int CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) override;
  Int64 GetRecordPosition(Int32 sessionID, const TCrvRecordID& recordID) override;

  // 1-based storage-order number of the slot; -1 beyond the capacity.
  Int64 RecordNoOfSlot(Int32 slot) const;
  // The slot of the 1-based storage-order number; false when there is none.
  bool SlotOfRecordNo(Int64 recNo, Int32& slot) const;
  // Direct access to an occupied slot's bytes (null when the slot holds no record).
  const Byte* RecordAt(Int32 slot) const;

  Int32 Capacity() const { return capacity_; }
  Int32 MinSlot() const { return min_; }
  Int32 MaxSlot() const { return max_; }
  bool NeverDeleted() const { return neverDeleted_; }

 private:
  bool SlotEmpty(Int32 slot) const { return (bitmap_[slot >> 3] >> (slot & 7)) & 1; }
  void SetSlotEmpty(Int32 slot, bool empty);
  // Marks the slots from..to-1 empty (slots a record skips over when it goes in beyond the
  // next one).
  void SetSlotsEmpty(Int32 from, Int32 to);
  bool Grow();

  Byte* records_ = nullptr;
  Byte* bitmap_ = nullptr;
  Int32 capacity_ = 0;
  Int32 growthStep_;
  Int32 min_ = 0;
  Int32 max_ = 0;
  bool neverDeleted_ = true;
  Int32 slotFloor_ = 0;
  Byte zeroBits_[256];
};

class TCrvMemoryDatabaseData;

// Table data of the engines whose pages change in place in memory (MEMORY and the temporary
// store): the managers, the index and cursor bookkeeping and the bitmap numbering by slot are
// the same for both; records and BLOBs are each engine's own.
class TCrvInPlaceTableData : public TCrvTableData {
 public:
  using TCrvTableData::TCrvTableData;

  void CreateFieldManager(TCrvFieldDefs& fieldDefs) override;
  void CreateIndexManager(TCrvIndexDefs& indexDefs) override;
  void CreateConstraintManager(TCrvConstraintDefs& constraintDefs) override;
  // A table of a database file commits the session's pages outside a transaction; here
  // pages change in place, and a cancel forces the session's temporary indexes stale.
  void CancelChanges(Int32 sessionID, bool inTransaction) override;
  // Frees the table data (unless force is off and cursors remain: the base refuses).
  void DeleteTable(TCrvCursor* cursor, bool force) override;
  void RenameTable(const UnicodeString& newName, TCrvCursor* cursor) override;
  void AddCursor(TCrvCursor* cursor) override;
  void AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor) override;
  void DeleteIndex(Int32 indexID, TCrvCursor* cursor) override;
  Int64 RecordIDToBitNo(const TCrvRecordID& recordID) override;
  TCrvRecordID BitNoToRecordID(Int64 bitNo) override;
  void BeforeInsert(TCrvCursor& cursor) override;

  // ---- Transactions ----
  // Records and index pages change in place here, so a transaction cannot be ended by
  // keeping or dropping pages: each session keeps a log of what its transaction changed in
  // the table (the rows it inserted, the rows it changed or deleted as they were before,
  // the auto-increment counters before its first insert). A commit forgets the log; a
  // rollback takes the changes back, the last first, each in the records and the indexes
  // together. Rows another session changed meanwhile (the stores keep no session's changes
  // apart from the others') keep that session's change where taking this one back cannot
  // go with it. A statement's own result table is never logged: nothing names it after its
  // statement.
  void EndTransaction(TCrvBaseSession& session, bool commit);
  bool HasTransactionLog(const TCrvBaseSession& session) const;
  bool HasTransactionLogs() const { return !transactionLogs_.empty(); }
  // Whether a session other than session keeps the log of its open transaction here.
  bool OtherSessionInTransaction(const TCrvBaseSession* session) const;
  // A session's open transaction holds the table as a database file's transaction lock
  // does: its log lives in this object and its rollback puts rows back into these records
  // and indexes. What another session's cursor would do that needs the table alone
  // (open it exclusively, drop, rename or empty it, add an index; a restructure renames
  // first) is refused with the file's error for an exclusive access it cannot have,
  // before anything changes.
  void RefuseWhileOtherSessionInTransaction(const TCrvCursor& cursor) const;
  // What another session's cursor would write waits for such a transaction to end, as a
  // write to a database file waits for the table lock a transaction holds there: up to tries
  // pauses of delay ms (by the tick count), the database lock left during each one so that
  // the holder can end. True once no other session's transaction holds the table; the
  // caller holds the database lock.
  bool AwaitOtherTransactions(const TCrvBaseSession* session, Int32 delay, Int32 tries);
  // The longest such a wait lasts in ms, whatever its tries say (negative: as they say).
  static inline Int32 HoldWaitLimitMs = -1;
  // The waits going on now (a test waits to see a writer waiting).
  Int32 HoldWaiters() const { return holdWaiters_.load(); }

 protected:
  struct TUndoStep {
    enum class TKind : Byte { Inserted, Updated, Deleted };
    TKind Kind;
    TCrvRecordID RecordID;
    std::vector<Byte> Image;  // the record before the change (none for an insert)
  };
  struct TTransactionLog {
    std::vector<TUndoStep> Steps;
    // BLOB blocks the transaction's updates and deletes took off their records: they stay
    // until the commit, for a rollback puts those records back.
    std::vector<Int32> HeldBlobs;
    std::vector<Int64> AutoincBefore;
    // Another session took auto-increment values meanwhile: the counters stay as they are.
    bool AutoincShared = false;
  };
  // The log of the cursor's session when the change it is about to make belongs to a
  // transaction (made at the transaction's first change of the table); null otherwise.
  TTransactionLog* LogOf(TCrvCursor& cursor);
  // Takes one change back through scratch (the session's cursor on nothing, which gives the
  // index manager its record buffers); false when the table no longer holds what the
  // change left (the step is then passed over).
  virtual bool UndoStep(const TUndoStep& step, TTransactionLog& log, TCrvCursor& scratch) = 0;
  // Frees the BLOB blocks a committed transaction held back.
  virtual void ReleaseHeldBlobs(const std::vector<Int32>& handles) { (void)handles; }
  // Every session's log is gone (the record store may number slots as it likes again).
  virtual void TransactionLogsEnded() {}
  // The engine's own page store (temporary indexes live in it).
  virtual TCrvPageManager* InPlacePages() const = 0;

 private:
  std::vector<std::pair<const TCrvBaseSession*, TTransactionLog>> transactionLogs_;
  std::atomic<Int32> holdWaiters_{0};
};

// One MEMORY table. BLOB values live in blocks of engine memory; the record holds a 32-bit
// handle into the table's block list (never an address, which a 64-bit build could not
// keep in the field's bytes). A block is a 12-byte header (block count, logical size)
// followed by the stored bytes.
class TCrvMemoryTableData : public TCrvInPlaceTableData {
 public:
  TCrvMemoryTableData(TCrvDatabaseData* databaseData, Int32 growthStep);
  ~TCrvMemoryTableData() override;

  void CreateRecordManager() override;
  void CreateTable(TCrvCursor& cursor) override;
  void EmptyTable(TCrvCursor* cursor) override;
  Int64 GetRecordBitmapSize(Int32 sessionID) override;
  void SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) override;
  void FreeBlobField(Byte* recordBuffer, Int32 fieldNo) override;
  fw::TStream* OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) override;
  // data receives a new engine-memory block with the stored bytes (null for a null field,
  // size 0); FreeBlobData frees it.
  void ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) override;
  // Stores a new block for the field (size 0: the field becomes null). The field's old
  // block is NOT freed here: it belongs to the stored record until an update succeeds
  // (UpdateRecord frees it then) or to nobody once the edit is cancelled.
  void WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) override;
  void FreeBlobData(void*& data) override;
  bool InsertRecord(TCrvCursor& cursor) override;
  void DeleteRecord(TCrvCursor& cursor) override;
  bool UpdateRecord(TCrvCursor& cursor) override;
  void SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) override;
  Int64 GetPhysicalRecNo(TCrvCursor& cursor) override;
  Int64 GetPhysicalRecordCount(TCrvCursor& cursor) override;
  Int64 GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) override;

  // BLOB blocks: handle 0 is "none"; handles are reused after their block is freed.
  Int32 StoreBlobBlock(void* block);
  void* BlobBlock(Int32 handle) const;
  void ReleaseBlobBlock(Int32 handle);
  // The handle in a field's bytes; 0 when the field is null.
  Int32 BlobHandle(const Byte* recordBuffer, Int32 fieldNo) const;
  void SetBlobHandle(Byte* recordBuffer, Int32 fieldNo, Int32 handle) const;
  // Frees the blocks of blob fields of recordBuffer whose handle differs from the one in
  // keepBuffer (the blocks an edit made and then dropped, or a record replaced).
  void FreeChangedBlobs(Byte* recordBuffer, const Byte* keepBuffer);
  Int32 LiveBlobCount() const { return static_cast<Int32>(blobs_.size() - freeHandles_.size()) - 1; }

  TCrvMemoryRecordManager& Records() const { return static_cast<TCrvMemoryRecordManager&>(*RecordManager); }
  std::unique_ptr<TCrvMemoryPageManager> Pages;


 protected:
  TCrvPageManager* InPlacePages() const override { return Pages.get(); }
  bool UndoStep(const TUndoStep& step, TTransactionLog& log, TCrvCursor& scratch) override;
  void ReleaseHeldBlobs(const std::vector<Int32>& handles) override;
  void TransactionLogsEnded() override;

 private:
  void FreeAllBlobs();
  // The BLOB blocks of record that keep (null: none) does not hold leave the record: freed,
  // or held by the transaction's log until its end.
  void DropBlobs(TTransactionLog* log, Byte* record, const Byte* keep);
  // Frees the blocks of record that the log holds (a record a rollback cannot put back).
  void FreeHeldBlobsOf(TTransactionLog& log, const Byte* record);

  Int32 growthStep_;
  std::vector<void*> blobs_{nullptr};
  std::vector<Int32> freeHandles_;
};

// Database data of the in-memory engines (MEMORY and the temporary store).
class TCrvInPlaceDatabaseData : public TCrvDatabaseData {
 public:
  Int32 GetNextObjectID() override;
  // Each table has its own page store: changes are committed or cancelled table by table.
  void ApplyChanges(Int32 sessionID, bool flush) override;
  void CancelChanges(Int32 sessionID) override;
  // Every table's log of the session's transaction ends with it (see
  // TCrvInPlaceTableData::EndTransaction), then the pages as above. A rollback ends the
  // session's transaction also when it fails (a change it could not take back: 20253).
  void CommitSession(TCrvBaseSession& session, bool flush) override;
  void RollbackSession(TCrvBaseSession& session) override;
  // A session that leaves inside a transaction takes its changes back first.
  void DisconnectSession(TCrvBaseSession* session) override;
  // Frees every table, whatever cursors remain (a table leaves the list as it is deleted).
  // An empty entry in the list (a table data object that went without leaving it) is
  // dropped and, once every table is freed, raises "Nil pointer occured" with the store's
  // code: shut-down calls this before the destructor, which cannot raise and passes such
  // an entry over.
  void FreeTables();

 protected:
  // The same for the engines' destructors; true when the list held an empty entry.
  bool DeleteAllTables();
  // The native code of the error FreeTables raises for an empty entry.
  virtual Int32 EmptyTableEntryCode() const = 0;

 private:
  Int32 lastObjectID_ = 0;
};

class TCrvMemoryDatabaseData : public TCrvInPlaceDatabaseData {
 public:
  TCrvMemoryDatabaseData();
  ~TCrvMemoryDatabaseData() override;

  TCrvTableData* CreateTableData(TCrvCursor& cursor) override;

  static constexpr Int32 kGrowthStep = 1000;

 protected:
  Int32 EmptyTableEntryCode() const override { return 10258; }
};

}  // namespace crv
