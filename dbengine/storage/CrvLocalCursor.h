// The engine cursor of the process: one open table for one local session, over the table
// data its session's database data holds (MEMORY and TEMP tables today; tables of a
// database file come with the disk engine and hook in where marked). It keeps what
// belongs to one reader: its definitions, position, filter, range, record bitmap, the
// BLOB streams open on the current record and the result codes of edits. The local BLOB
// stream reads and writes one BLOB field of the current record.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvCompressedStream.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvStreams.h"

namespace crv {

class TCrvDatabaseData;
class TCrvTableData;
class TCrvDiskTableData;
class TCrvLocalCursor;

// Result codes of BeginEdit, CancelEdit, PostRecord and DeleteRecord (LastResult).
enum : Int32 {
  crvInsertRefused = -1,
  crvUpdateRefused = -2,
  crvDeleteRefused = -3,
  crvRecordChanged = -4,
  crvRecordChangedOnDelete = -5,
  crvRecordDeleted = -6,
  crvRecordDeletedOnDelete = -7,
  crvPostCheckFailed = -8,
  crvTemporaryEdit = -9,
  crvTemporaryDelete = -10,
  crvRecordLockFailed = -12,
  crvTableLockFailed = -13,
};

// One BLOB field of the current record: a compressed BLOB stream over a temporary stream
// (both owned). Mode 0 writes a new value, 1 reads, 2 reads and writes the stored value.
class TCrvLocalBLOBStream : public TCrvStream {
 public:
  TCrvLocalBLOBStream(std::unique_ptr<fw::TStream> underlying, bool newBlob, const TCrvBlobDescriptor& descriptor,
                      Int32 fieldNo, Int32 mode);
  ~TCrvLocalBLOBStream() override;

  // 10115 "Cannot write to read only stream" in mode 1.
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, fw::TSeekOrigin origin) override;
  Int64 GetSize() override;
  // 10116 "Cannot write to read only stream" in mode 1.
  void SetSize(Int64 newSize) override;

  bool Writable() const { return Mode != 1; }
  TCrvCompressedBLOBStream& Compressed() { return *compressed_; }

  bool Modified = false;
  Int32 Mode;
  Int32 FieldNo;  // table field number
  TCrvCursor* Cursor = nullptr;

 private:
  std::unique_ptr<fw::TStream> underlying_;
  std::unique_ptr<TCrvCompressedBLOBStream> compressed_;
};

class TCrvLocalCursor : public TCrvCursor {
 public:
  explicit TCrvLocalCursor(TCrvBaseSession* session = nullptr);
  ~TCrvLocalCursor() override;
  // A statement makes a cursor for each of its tables at every run and drops it after: the
  // memory of a few dropped ones is kept for the next instead of going back to the heap.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  TCrvLocalCursor* AsLocalCursor() override { return this; }

  void CreateTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs, TCrvConstraintDefs* constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const UnicodeString& newName) override;
  // Drops the table of a database file and gives its name to the table named successor,
  // in one commit (see TCrvDiskTableData::ReplaceByTable); in the in-memory stores the same
  // under the database's lock, the old table whole until the successor has its name (a
  // refusal leaves both as they were). False, with nothing done, when there is no such
  // table in a database file: the caller renames the successor itself.
  bool ReplaceTable(const UnicodeString& successor);
  // Drops the table of a database file when it is an unfinished one whose maker is gone
  // (see TCrvDiskTableData::DropAbandonedTable); false, with nothing done, otherwise.
  bool DeleteAbandonedTable();
  void InitFieldDefs() override;
  void OpenTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs, TCrvConstraintDefs* constraintDefs) override;
  void CloseTable() override;
  void EnterDatabaseLock() override;
  void LeaveDatabaseLock() override;
  bool LockTable(Int32 lockKind, Int32 tries, bool option1, bool option2, Int32 delayMs) override;
  bool UnlockTable(Int32 lockKind, bool option) override;
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName) override;
  // The table's RenameFields: every pair or none, stored as one change.
  void RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names);
  TCrvIndexDefs* GetIndexDefs() override;
  void AddIndex(TCrvIndexDef& indexDef) override;
  void DeleteIndex(const UnicodeString& name) override;
  void DeleteAllIndexes() override;
  void FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, UnicodeString& indexName,
                                  bool& created, fw::TStrings& caseOptions) override;
  bool IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) override;
  void CopyFieldValue(Int32 fieldNo, bool byTableNumber, TCrvCursor& target, Int32 targetFieldNo) override;
  void InitRecordBuffer(Byte* recordBuffer, bool applyDefaults) override;
  void FreeRecordBuffer(Byte*& recordBuffer) override;
  void ReleaseRecordBuffer(Byte* recordBuffer) override;
  Int64 GetRecordCount() override;
  TCrvGetRecordResult GetRecord(TCrvGetRecordMode mode) override;
  void SetRecNo(Int64 recNo) override;
  Int64 GetRecNo() override;
  int CompareBookmarks(const Byte* bookmark1, const Byte* bookmark2) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void PrepareInsert() override;
  void ExpectInserts(Int64 count) override;
  void BeginEdit() override;
  void CancelEdit(bool wasInserting) override;
  void PostRecord(bool inserting) override;
  void PostNewRecords(std::size_t count, const std::function<Byte*(std::size_t)>& row) override;
  void DeleteRecord() override;
  bool CheckRecordLock() override;
  void SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) override;
  void SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  // Locate and LocateFieldValue build a condition of the SQL layer's expressions and let
  // the table data's search find the first visible record it holds for, over an index
  // where one serves. Locate compares each key field for equality (NULL equals NULL).
  bool Locate(fw::TStrings& keyFields, const std::vector<TCrvVariant*>& keyValues, bool partialKey,
              bool caseInsensitive) override;
  bool GotoKey(Int32 mode) override;
  // Operators as the expressions number them: 1 =, 2 <>, 3 >, 4 <, 5 >=, 6 <=. A NULL
  // field orders before every value (it is "<" and "<=" any value, "<>" all of them).
  bool LocateFieldValue(const UnicodeString& fieldName, Int32 comparisonOperator, TCrvVariant& value) override;
  // fieldNo counts visible fields; the dataset tells whether it is inserting or editing
  // (neither: browsing). In a multi-user database the first stream of a browsed record
  // reads the record again; null when it is gone or the table's read lock is not had.
  fw::TStream* OpenBlob(Int32 fieldNo, Int32 mode, bool inserting, bool editing, TCrvCursor* cursor) override;
  void CloseBlob(Int32 fieldNo) override;
  TCrvBlobValueRead ReadBlobValue(Int32 fieldNo, const Byte* recordBuffer, std::vector<Byte>& value) override;
  void FreeBlobs(bool onlyWritten) override;
  Int64 GetLastAutoincValue(Int32 fieldNo) override;
  void BeginChanges() override;
  void ApplyChanges() override;
  void CancelChanges() override;
  bool CancelUndoesChanges() const override;
  bool AppendOnly() const override { return IsTemporaryTable(); }
  bool CheckConstraints(bool isInsert) override;
  // Taken by a table that can (a disk table), but not in a multi-user database, where a
  // stream's open first takes the table's lock and reads its header again.
  bool WriteBlobValue(Int32 fieldNo, const Byte* value, Int64 size) override;

  // Opens the cursor over a table data object that already exists (intermediate results).
  void OpenOverTableData(TCrvTableData* tableData);

  // Set by a component for the span of one open over this cursor when the cursor's copies
  // of the table's definitions were made moments before (the cursor was just opened, or
  // stays open while the component reopens over it): InitFieldDefs and GetIndexDefs then
  // keep those copies instead of making them again. The component clears it when its open
  // ends.
  bool DefinitionsFresh = false;

  TCrvTableData* TableData() const { return tableData_; }
  // The session's database data (looked up on first use).
  TCrvDatabaseData& Database();
  // The table's object, created for a table of the database file not yet in use.
  TCrvTableData* FindOrLoadTableData(TCrvDatabaseData& db);
  // The cursor's disk table when its database is opened multi-user, else null.
  TCrvDiskTableData* MultiUserDiskTable() const;
  // Another session's open transaction has changed this MEMORY or TEMP table: as a file's
  // transaction lock keeps other sessions' writes out, its rows are that transaction's
  // until it ends (its rollback puts back exactly what it took, which another session's
  // change in between could make impossible).
  bool HeldByOtherTransaction() const override;
  bool AwaitOtherTransactions(Int32 delay, Int32 tries) override;

 private:
  // The table lock of a multi-user disk table, tried up to tries times delay ms apart with
  // the in-process table lock left during each pause.
  bool LockTableWaiting(TCrvDiskTableData& shared, Byte kind, Int32 delay, Int32 tries);
  void RefreshDefinitions();
  // InitFieldDefs for a caller that holds the table's lock.
  void InitFieldDefsLocked(TCrvTableData& table);
  TCrvTableData& Table(Int32 errorCode) const;
  bool IsTemporaryTable() const;
  // Moves to the first visible record the condition holds for.
  bool LocateByExpression(TCrvExpressionPtr expression);

  TCrvTableData* tableData_ = nullptr;
  // What kind of table tableData_ is, told once as the table opens: every post and every
  // BLOB value asks.
  TCrvDiskTableData* diskTable_ = nullptr;
  bool temporaryTable_ = false;
  TCrvDatabaseData* databaseData_ = nullptr;
};

}  // namespace crv
