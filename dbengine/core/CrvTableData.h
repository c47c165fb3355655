// The shared state of one open table inside one database: its field, index, constraint
// and record managers, the page manager of its storage and the cursors that have it open.
// Abstract: the memory, temporary and disk table data of the storage engines derive from
// it, create the managers and store records, BLOB data and pages their own way; the base
// gives the shared steps, record navigation for restricted and unrestricted cursors, and
// the one record search engine (SearchRecord) with its scan planning.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvRecordManager.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
class TStream;
}  // namespace fw

namespace crv {

using fw::UnicodeString;

class TCrvBaseConstraintManager;
class TCrvBaseFieldManager;
class TCrvBaseIndexManager;
class TCrvBaseSession;
class TCrvConstraintDefs;
class TCrvCursor;
class TCrvDatabaseData;
class TCrvDiskTableData;
class TCrvExpression;
class TCrvFieldDefs;
class TCrvIndex;
class TCrvIndexDef;
class TCrvIndexDefs;
class TCrvIndexPositionCache;
class TCrvKeyPath;
class TCrvMetaObjectDefs;
class TCrvPageManager;
class TCrvRecordBitmap;
class TCrvScanSearchCondition;
class TCrvScanSearchConditionArray;
class TCrvTemporaryTableData;

// The component layer's design-time flag: a table without fields may report the size of
// its empty layout. Never set while the program runs.
extern bool CrvDesignTime;

// What one search asks for (SearchRecord).
struct TCrvSearchParams {
  TCrvCursor* Cursor = nullptr;
  TCrvExpression* Expression = nullptr;            // Locate
  TCrvScanSearchCondition* KeyCondition = nullptr;  // key search
  bool FromStart = false;  // start at the first (forward) or last record, not the current one
  bool Forward = true;
  TCrvRecordID RecordID;  // out: the record found
  TCrvRecordBitmap* Bitmap = nullptr;
  bool Build = false;  // mark every matching record instead of stopping at the first
};

class TCrvTableData : public fw::TObject {
 public:
  explicit TCrvTableData(TCrvDatabaseData* databaseData);
  // Frees the managers and leaves the database data's list of table data objects.
  ~TCrvTableData() override;
  TCrvTableData(const TCrvTableData&) = delete;
  TCrvTableData& operator=(const TCrvTableData&) = delete;

  // The table as a database file's table or a temporary one, else null: a cursor asks
  // this on every open and close, where a cast walking the class hierarchy costs more.
  virtual TCrvDiskTableData* AsDiskTable() { return nullptr; }
  virtual TCrvTemporaryTableData* AsTemporaryTable() { return nullptr; }
  const TCrvTemporaryTableData* AsTemporaryTable() const { return const_cast<TCrvTableData*>(this)->AsTemporaryTable(); }

  // Made for a statement's own result (a temporary table no statement names): its
  // definitions are none that names of a statement bind to (see
  // TCrvMetaObjectDefs::TableStructureStamp).
  bool StatementResult = false;
  // Counts list (the field or the constraint manager's own) as a table's structure unless
  // the table is a statement's result: its changes take a new table structure stamp. The
  // index list is not counted so: the temporary indexes a statement makes for its runs
  // change nothing its names bind to. Its other changes call StructureChanged, as do a
  // table's drop and rename.
  void CountAsStructure(TCrvMetaObjectDefs& list, bool asChange = true);
  void StructureChanged();

  // ---- Operations (their order is the slot order) ----

  virtual void CreateRecordManager() = 0;
  // New object ids for the definitions, copies into the field manager, layout and
  // counters recalculated. The subclass creates the manager first.
  virtual void CreateFieldManager(TCrvFieldDefs& fieldDefs);
  virtual void CreateIndexManager(TCrvIndexDefs& indexDefs);
  // 30058 "Not implemented yet" for a constraint of type 1 or above 4, before anything is
  // copied; the table name goes into every definition; resolved and named.
  // "Not implemented yet" with code for a constraint other than PRIMARY KEY, UNIQUE, NOT
  // NULL or CHECK, before anything changes.
  static void CheckConstraintKinds(const TCrvConstraintDefs& constraintDefs, Int32 code);
  virtual void CreateConstraintManager(TCrvConstraintDefs& constraintDefs);
  // Tells the cursor where field data begins and sets its RecordDataSize.
  virtual void InitCursorRecordLayout(TCrvCursor& cursor);
  // Outside a transaction the session's changed pages are committed / discarded.
  virtual void ApplyChanges(Int32 sessionID, bool inTransaction);
  virtual void CancelChanges(Int32 sessionID, bool inTransaction);
  // The same for what a temporary index made or dropped changed. A statement may order a
  // table for a subquery while it holds changed pages of its own, which stay its own: a
  // store that keeps temporary indexes apart commits / discards their pages alone.
  virtual void ApplyTemporaryIndexChanges(Int32 sessionID, bool inTransaction) {
    ApplyChanges(sessionID, inTransaction);
  }
  virtual void CancelTemporaryIndexChanges(Int32 sessionID, bool inTransaction) {
    CancelChanges(sessionID, inTransaction);
  }
  virtual void CreateTable(TCrvCursor& cursor) = 0;
  // 20017 "Cannot delete table '%s'. Table is open by another dataset" while cursors are
  // registered and force is not set.
  virtual void DeleteTable(TCrvCursor* cursor, bool force);
  // Resets the counters and empties every index; the subclass empties the records.
  virtual void EmptyTable(TCrvCursor* cursor);
  // 10150 "Cannot rename table '%s'. Table is open by another dataset" while any cursor is
  // registered.
  virtual void RenameTable(const UnicodeString& newName, TCrvCursor* cursor);
  virtual void AddCursor(TCrvCursor* cursor);
  virtual void RemoveCursor(TCrvCursor* cursor);
  // 30343 "Field '%s' not found", 30344 "Cannot rename field '%s'. Field '%s' already
  // exists"; index columns follow the new name.
  virtual void RenameField(const UnicodeString& oldName, const UnicodeString& newName);
  // RenameField for each pair (old name, new name) in turn, all or none: a refused one
  // takes back the renames before it. Implementations store the result in one change.
  virtual void RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names);
  virtual void AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor);
  virtual void DeleteIndex(Int32 indexID, TCrvCursor* cursor);
  virtual Int64 GetRecordBitmapSize(Int32 sessionID) = 0;
  virtual Int64 RecordIDToBitNo(const TCrvRecordID& recordID) = 0;
  virtual TCrvRecordID BitNoToRecordID(Int64 bitNo) = 0;
  virtual void ReleaseRecordBuffer(Byte* recordBuffer);
  // Reads the cursor's current, next or prior visible record.
  virtual TCrvGetRecordResult GetRecord(TCrvCursor& cursor, TCrvGetRecordMode mode);
  // 10272 "Nil pointer occured" without expression.
  virtual bool Locate(TCrvCursor& cursor, TCrvExpression* expression);
  virtual bool GotoKey(TCrvCursor& cursor, Byte searchKind);
  virtual void SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) = 0;
  virtual void FreeBlobField(Byte* recordBuffer, Int32 fieldNo);
  virtual void FreeRecordBlobs(Byte* recordBuffer);
  virtual fw::TStream* OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) = 0;
  // The whole value of a BLOB field (table field number) of a record buffer read earlier,
  // as the session sees it, when the table can give it without a stream and without
  // reading the record again (see TCrvCursor::ReadBlobValue). bvrNotHere here.
  virtual TCrvBlobValueRead ReadBlobValue(Int32 sessionID, const Byte* recordBuffer, Int32 fieldNo,
                                          std::vector<Byte>& value) {
    (void)sessionID;
    (void)recordBuffer;
    (void)fieldNo;
    value.clear();
    return bvrNotHere;
  }
  virtual void ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) = 0;
  virtual void WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) = 0;
  virtual void FreeBlobData(void*& data) = 0;
  // A whole new value of a BLOB field (table field number) of the cursor's current record,
  // when the table can take it without a stream: it is then held as if written through a
  // stream opened on the field for writing and closed (a value of size 0 makes the field
  // null), with that stream's checks and errors. False when not taken so: the caller
  // writes it through a stream instead.
  virtual bool WriteBlobValue(TCrvCursor& cursor, Int32 fieldNo, const Byte* value, Int64 size) {
    (void)cursor;
    (void)fieldNo;
    (void)value;
    (void)size;
    return false;
  }
  // A record of the cursor is about to take its auto-increment values and go in.
  virtual void BeforeInsert(TCrvCursor& cursor) { (void)cursor; }
  virtual bool InsertRecord(TCrvCursor& cursor) = 0;
  virtual void DeleteRecord(TCrvCursor& cursor) = 0;
  virtual bool UpdateRecord(TCrvCursor& cursor) = 0;
  virtual void SetRecNo(TCrvCursor& cursor, Int64 recNo);
  virtual Int64 GetRecNo(TCrvCursor& cursor);
  virtual void SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) = 0;
  virtual Int64 GetPhysicalRecNo(TCrvCursor& cursor) = 0;
  virtual Int64 GetPhysicalRecordCount(TCrvCursor& cursor) = 0;
  virtual Int64 GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo);
  // Rebuilds out-of-date temporary indexes through every cursor of the session.
  virtual void RefreshSessionIndexes(Int32 sessionID);

  // ---- Shared steps ----

  // The database's lock (inline: taken by nearly every engine call on the table).
  void Lock() { DatabaseData->Lock(); }
  void Unlock() { DatabaseData->Unlock(); }
  // A new object id for every definition of the list, in order.
  void AssignObjectIDs(TCrvMetaObjectDefs& definitions);
  // The memory record size; 10131 "Error creating table - no fields were specified"
  // without fields (except at design time).
  Int32 GetRecordBufferSize();
  void DeleteAllIndexes(TCrvCursor* cursor);
  void EmptyAllIndexes(Int32 sessionID);
  void FindOrCreateIndexForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                  fw::TStrings& caseOptions, UnicodeString& indexName, bool& created);
  bool IndexExistsForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                            fw::TStrings& caseOptions);
  // For the constraint check: another record has the key of the index.
  bool HasDuplicateKey(Int32 sessionID, Int32 indexID, const TCrvRecordID& recordID, bool insert,
                       const Byte* oldRecordBuffer, const Byte* recordBuffer);

  // ---- Navigation ----

  Int64 GetRecordCount(TCrvCursor& cursor);
  bool IsRecordAccepted(TCrvCursor& cursor);
  // Keeps a cursor's complete record bitmap in step with a record it just changed: a
  // deleted record, or one its filter or range no longer accepts, leaves it.
  void KeepBitmap(TCrvCursor& cursor, bool deleted);
  bool IsInRange(TCrvCursor& cursor);
  // 10015 / 10380 / 10016 "Nil pointer occured" without record manager, index manager or
  // record buffer.
  void ReadRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp, TCrvIndexPositionCache* cache);
  TCrvGetRecordResult GetNextVisibleRecord(TCrvCursor& cursor, TCrvGetRecordMode mode, bool build = false);
  // Whether next and prior in the index are next and prior in storage order just now (see
  // TCrvIndex::FollowsStorageOrder); false for -1 and for an index that is not open.
  bool IndexReadsInStorageOrder(Int32 indexID);
  // What the cursors and indexes keep between reads is trusted while the record store's
  // change counter equals the value it was kept at. Where the counter goes back (a
  // rollback, the table emptied, a header read with an older value) the same value comes
  // again over other rows: then everything kept so is dropped here, for every cursor of
  // the table whatever its session, and sought again on its next use.
  void ForgetKeptPositions();
  void EnsureRecordBitmap(TCrvCursor& cursor);
  void BuildRecordBitmap(TCrvCursor& cursor);
  void ResetRecordBitmap(TCrvRecordBitmap& bitmap, Int32 indexID);
  Int64 GetBitNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath);
  void SetKeyPathOfBitNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 bitNo);
  bool FindRecordKeyPath(Int32 sessionID, Int32 indexID, TCrvKeyPath& keyPath, const TCrvRecordID& recordID);
  void GetRecordIDAtKeyPath(Int32 sessionID, Int32 indexID, TCrvRecordID& recordID, const TCrvKeyPath& keyPath);

  // ---- Search ----

  // True when a matching record was found (never when building); its id goes to
  // params.RecordID.
  bool SearchRecord(TCrvSearchParams& params);
  // Whether the search is a key search in the cursor's current index and nothing more (no
  // expression, filter, SQL condition, range, navigation key or bitmap): its plan is known
  // without merging or choosing conditions.
  bool IsLoneKeySearch(const TCrvSearchParams& params) const;
  // Whether the search goes on from the record the cursor's last search found through an
  // equality on a unique index of one column, and a condition of the search still holds
  // such an equality (not NULL) for that record as it reads now: no other record can then
  // match, and there is nothing further to find.
  bool IsOnlyMatchLeft(const TCrvSearchParams& params);
  // Notes in the cursor's position cache that the record found came through such an
  // equality (main of conditions), or forgets what it noted (found false).
  void NoteUniqueMatch(TCrvCursor& cursor, const TCrvScanSearchConditionArray& conditions, Int32 main,
                       const TCrvRecordID& recordID, bool found);
  void BuildScanConditions(TCrvCursor& cursor, TCrvScanSearchConditionArray& conditions, bool forward,
                           TCrvExpression* expression, TCrvScanSearchCondition* keyCondition);
  // False when the conditions cannot all hold (the array is then unchanged).
  bool NormalizeConditions(TCrvScanSearchConditionArray& conditions);
  bool CanMergeConditions(const TCrvScanSearchCondition& a, const TCrvScanSearchCondition& b);
  // Merges b into a; false when no record can satisfy both. merged tells whether a changed
  // or absorbed b.
  bool MergeConditions(TCrvScanSearchCondition& a, const TCrvScanSearchCondition& b, bool& merged);
  void ChooseScanConditions(TCrvScanSearchConditionArray& conditions, bool forward, TCrvCursor& cursor,
                            bool fromStart, Int32& main, Int32& partner);
  bool ChooseIndexDirectly(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32& main);
  bool IsUniqueKeyIndex(Int32 indexID);
  void ChooseIndexByCost(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, bool fromStart, Int32& main,
                         Int32& partner);
  double EstimateIndexScanCost(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                               Int32 partner);
  double EstimateFullScanCost(TCrvCursor& cursor, bool fromStart);
  bool NeedsRecordCheck(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main, Int32 partner);
  bool RecordMatchesConditions(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                               Int32 partner, const TCrvRecordID& recordID, Byte* recordBuffer);
  // Reads the record into recordBuffer: false when it is gone.
  bool ReadRecordInto(Int32 sessionID, const TCrvRecordID& recordID, Byte* recordBuffer);
  // Reads the record an index scan reached into recordBuffer: false when it is gone or
  // fails the conditions.
  bool ScannedRecordMatches(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main, Int32 partner,
                            const TCrvRecordID& recordID, Byte* recordBuffer);
  bool RunScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main, Int32 partner);
  bool FindNextInBitmap(TCrvCursor& cursor, TCrvRecordBitmap& bitmap, bool fromStart, bool forward,
                        TCrvRecordID& recordID);
  // Whether a search in the bitmap's order (not building it) is answered by the bitmap
  // alone: it is complete, numbered for the cursor's order and made since the table last
  // changed. SearchRecord answers such a search from the bitmap (FindNextInBitmap).
  bool BitmapAnswers(const TCrvCursor& cursor, const TCrvRecordBitmap* bitmap) const;

  fw::TCriticalSection Section;
  TCrvPageManager* PageManager = nullptr;  // not owned
  TCrvDatabaseData* DatabaseData;
  UnicodeString TableName;
  std::unique_ptr<TCrvBaseFieldManager> FieldManager;
  std::unique_ptr<TCrvBaseConstraintManager> ConstraintManager;
  std::unique_ptr<TCrvBaseIndexManager> IndexManager;
  std::unique_ptr<TCrvBaseRecordManager> RecordManager;
  std::vector<TCrvCursor*> Cursors;  // not owned
  // Copied from the cursor that opens the table: the disk table loads through its repair
  // path.
  bool RepairOnOpen = false;
  // A table of the process-wide MEMORY store.
  bool InMemory = false;

  // TableName in upper case, made again only when the name changed since the last call
  // (the database looks tables up by it).
  const UnicodeString& UpperCaseTableName();

  // The table's field definitions as a cursor holds them: a copy with the record layout
  // assigned and every field's TableFieldNo its position, so that it serves as the
  // cursor's table fields and, without a projection, its visible fields. Made once and
  // shared by every cursor that opens the table while the table's list stays as it is (its
  // stamp); a changed list gives the next open a new copy, and the cursors holding the old
  // one keep it. Nobody changes a shared copy: a cursor that needs other definitions
  // replaces its list.
  std::shared_ptr<TCrvFieldDefs> CursorFieldDefs();
  // The same for the table's constraints (a new empty list for a table without a
  // constraint manager).
  std::shared_ptr<TCrvConstraintDefs> CursorConstraintDefs();
  // Both for a caller that already holds the table's lock (a cursor opening).
  // The list itself, not a copy of the pointer: a cursor that holds it already keeps it
  // without touching its count.
  const std::shared_ptr<TCrvFieldDefs>& CursorFieldDefsLocked();
  std::shared_ptr<TCrvConstraintDefs> CursorConstraintDefsLocked();

 private:
  std::shared_ptr<TCrvFieldDefs> cursorFieldDefs_;
  std::uint64_t cursorFieldDefsStamp_ = 0;
  std::shared_ptr<TCrvConstraintDefs> cursorConstraintDefs_;
  std::uint64_t cursorConstraintDefsStamp_ = 0;

  UnicodeString upperCaseOf_;
  UnicodeString upperCaseName_;
  bool upperCaseMade_ = false;

  bool FullScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Byte* recordBuffer);
  bool InOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main, Int32 partner,
                        Byte* recordBuffer);
  bool StorageOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main,
                             Int32 partner, Byte* recordBuffer);
  bool OtherOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main,
                           Int32 partner, Byte* recordBuffer);
  bool ConditionHolds(TCrvScanSearchCondition& condition, const Byte* recordBuffer);
  bool FilterCallbackAccepts(TCrvCursor& cursor, const TCrvRecordID& recordID, const Byte* recordBuffer);
  Int32 ChangeCounter() const;
};

// Holds the table's database lock for a scope.
class TCrvTableLock {
 public:
  explicit TCrvTableLock(TCrvTableData& table) : table_(table) { table_.Lock(); }
  ~TCrvTableLock() { table_.Unlock(); }
  TCrvTableLock(const TCrvTableLock&) = delete;
  TCrvTableLock& operator=(const TCrvTableLock&) = delete;

 private:
  TCrvTableData& table_;
};

}  // namespace crv
