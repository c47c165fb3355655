// The abstract engine cursor: one open table for one session. It holds the cursor's copies
// of the table's definitions, the record-buffer layout, the current position, index,
// filter, key range and record bitmap, and declares the operations the storage engines'
// in-process cursor implements. The base implements field access, projection, positions
// and the state questions the table data's navigation asks.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvRecordManager.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStrings;
class TStream;
}  // namespace fw

namespace crv {

using fw::UnicodeString;

class TCrvBaseSession;
class TCrvFieldDef;
class TCrvFieldDefs;
class TCrvIndexDefs;
class TCrvIndexDef;
class TCrvConstraintDefs;
class TCrvExpression;
class TCrvRecordBitmap;
class TCrvIndexPositionCache;
class TCrvLocalCursor;
class TCrvVariant;

// Bytes behind the record data in a record buffer: the record id and one state byte of the
// storage engines. A key buffer carries only the record id.
inline constexpr Int32 kCrvRecordBufferTrailerSize = kCrvRecordIDSize + 1;

// The data-set component's record filter: asked about one record buffer of the component's
// own engine cursor, it answers whether the record is visible.
using TCrvFilterCallback = std::function<bool(Byte* recordBuffer)>;

// What SavePosition keeps: Bof (1 byte), Eof (1 byte), the current record id (6 bytes).
inline constexpr Int32 kCrvSavedPositionSize = 8;

class TCrvCursor : public fw::TObject {
 public:
  TCrvCursor();
  // Frees what the cursor still owns (definitions, filter, bitmap, position cache).
  ~TCrvCursor() override;
  TCrvCursor(const TCrvCursor&) = delete;
  TCrvCursor& operator=(const TCrvCursor&) = delete;

  // The cursor as one over the engine's own tables, else null: the table component asks
  // it on every open, where a cast walking the class hierarchy costs more.
  virtual TCrvLocalCursor* AsLocalCursor() { return nullptr; }

  // ---- Operations of the storage engines' cursor (their order is the slot order) ----

  // Creates the cursor's table from the definitions; a table of that name is deleted first.
  virtual void CreateTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs, TCrvConstraintDefs* constraintDefs) = 0;
  // "Table '%s' not found" when it does not exist.
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const UnicodeString& newName) = 0;
  // Loads FieldDefs, VisibleFieldDefs (unless a projection is in force) and ConstraintDefs
  // from the table, assigns the offsets and computes the three buffer sizes.
  virtual void InitFieldDefs() = 0;
  virtual void OpenTable(TCrvFieldDefs* fieldDefs, TCrvIndexDefs* indexDefs, TCrvConstraintDefs* constraintDefs) = 0;
  virtual void CloseTable() = 0;
  virtual void EnterDatabaseLock() = 0;
  virtual void LeaveDatabaseLock() = 0;
  virtual bool LockTable(Int32 lockKind, Int32 tries, bool option1, bool option2, Int32 delayMs) = 0;
  virtual bool UnlockTable(Int32 lockKind, bool option) = 0;
  // The in-memory stores keep one copy of a table's rows for every session: another
  // session's open transaction that changed the table holds it until it ends (a database
  // file's tables have no such hold). Whether one does, and a wait for none to (up to tries
  // pauses of delay ms, the database lock left in each pause; true once none does).
  virtual bool HeldByOtherTransaction() const { return false; }
  virtual bool AwaitOtherTransactions(Int32 delay, Int32 tries) {
    (void)delay;
    (void)tries;
    return true;
  }
  // Renames a field of FieldDefs: 30345 "Field '%s' not found" for an unknown old name,
  // 30346 "Cannot rename field '%s'. Field '%s' already exists" for a taken new name (names
  // compare without regard to case). Implementations rename it in the table as well.
  virtual void RenameField(const UnicodeString& oldName, const UnicodeString& newName);
  // IndexDefs; implementations refresh it from the table first.
  virtual TCrvIndexDefs* GetIndexDefs();
  virtual void AddIndex(TCrvIndexDef& indexDef) = 0;
  virtual void DeleteIndex(const UnicodeString& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  // The name of an index fitting the fields, creating a temporary index of the session
  // when none fits (ORDER BY, DISTINCT, GROUP BY).
  virtual void FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, UnicodeString& indexName,
                                          bool& created, fw::TStrings& caseOptions) = 0;
  virtual bool IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) = 0;
  // Copies one field of the current record into a field of target's record buffer.
  virtual void CopyFieldValue(Int32 fieldNo, bool byTableNumber, TCrvCursor& target, Int32 targetFieldNo) = 0;
  // Null bitmap all ones, field data zero, default values when asked.
  virtual void InitRecordBuffer(Byte* recordBuffer, bool applyDefaults) = 0;
  // Returns the buffer to the engine memory manager and clears the reference;
  // implementations first let the table data release the buffer's BLOB data.
  virtual void FreeRecordBuffer(Byte*& recordBuffer);
  // What FreeRecordBuffer does before it returns the memory: the table data releases what it
  // ties to the buffer (its BLOB data), and the buffer may serve as a new one (zeroed).
  virtual void ReleaseRecordBuffer(Byte* recordBuffer);
  virtual Int64 GetRecordCount() = 0;
  // Reads the record into CurrentRecord; 0 when read (see TCrvGetRecordResult).
  virtual TCrvGetRecordResult GetRecord(TCrvGetRecordMode mode) = 0;
  virtual void SetRecNo(Int64 recNo) = 0;
  virtual Int64 GetRecNo() = 0;
  // Two 6-byte record ids in the current index's key order, then by record id.
  virtual int CompareBookmarks(const Byte* bookmark1, const Byte* bookmark2) = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual void PrepareInsert() = 0;
  // A hint that about count records are posted next (see the record store's ExpectInserts).
  virtual void ExpectInserts(Int64 count) { (void)count; }
  virtual void BeginEdit() = 0;
  virtual void CancelEdit(bool wasInserting) = 0;
  virtual void PostRecord(bool inserting) = 0;
  // Posts count new records, for each n in turn the one row(n) gives (laid out as
  // CurrentRecord is), as PostRecord(true) would one by one; stops at the first one not
  // posted, LastResult and LastErrorMessage telling why. CurrentRecord is kept.
  virtual void PostNewRecords(std::size_t count, const std::function<Byte*(std::size_t)>& row);
  virtual void DeleteRecord() = 0;
  virtual bool CheckRecordLock() = 0;
  virtual void SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) = 0;
  virtual void SetFilter(const UnicodeString& text, bool caseInsensitive, bool partialCompare) = 0;
  virtual void ClearFilter() = 0;
  virtual bool Locate(fw::TStrings& keyFields, const std::vector<TCrvVariant*>& keyValues, bool partialKey,
                      bool caseInsensitive) = 0;
  virtual bool GotoKey(Int32 mode) = 0;
  virtual bool LocateFieldValue(const UnicodeString& fieldName, Int32 comparisonOperator, TCrvVariant& value) = 0;
  // "BLOB field already opened. FieldNo = %d, FieldName = %s" for a second open.
  virtual fw::TStream* OpenBlob(Int32 fieldNo, Int32 mode, bool option1, bool option2, TCrvCursor* cursor) = 0;
  virtual void CloseBlob(Int32 fieldNo) = 0;
  // The whole value of a BLOB field (visible field number) of a record buffer read
  // earlier, when the cursor can give it without a stream: the same bytes and errors as
  // a stream opened on it for reading, and nothing kept in a BLOB cache. bvrNotHere here.
  virtual TCrvBlobValueRead ReadBlobValue(Int32 fieldNo, const Byte* recordBuffer, std::vector<Byte>& value) {
    (void)fieldNo;
    (void)recordBuffer;
    value.clear();
    return bvrNotHere;
  }
  virtual void FreeBlobs(bool onlyWritten) = 0;
  virtual Int64 GetLastAutoincValue(Int32 fieldNo) = 0;
  virtual void BeginChanges() = 0;
  virtual void ApplyChanges() = 0;
  virtual void CancelChanges() = 0;
  // True when CancelChanges, outside a transaction, really takes back every change since
  // BeginChanges (a table that defers its page commits); false where each change is final
  // as it is made (tables whose pages change in place).
  virtual bool CancelUndoesChanges() const { return false; }
  // True for a table whose records are only ever appended, never updated or deleted (the
  // temporary store's).
  virtual bool AppendOnly() const { return false; }
  virtual bool CheckConstraints(bool isInsert) = 0;
  // A whole new value of a BLOB field (visible field number) of the current record, when
  // the cursor can take it without a stream: the record then holds what a stream opened on
  // the field for writing (mode 0), written with the value and closed would have left, with
  // the same checks and errors. False when not taken so: the caller opens a stream instead.
  virtual bool WriteBlobValue(Int32 fieldNo, const Byte* value, Int64 size) {
    (void)fieldNo;
    (void)value;
    (void)size;
    return false;
  }

  // ---- Shared operations ----

  // Stores IndexName; CurrentIndexID becomes the object id of that index in IndexDefs, or
  // -1 when there is none. Selecting another index (by name, without regard to case)
  // clears IndexFieldCount and resets the record bitmap.
  void SetIndexName(const UnicodeString& name);
  // A field of CurrentRecord, by table number (20191 out of range) or by visible number
  // (10317). Null fields make the value null; others take a copy of the field's bytes
  // with the field's base type.
  void GetFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber);
  // Writes value into a field of recordBuffer (CurrentRecord when null): 20192 / 20193 out
  // of range. A null value sets only the null bit; otherwise value is cast to the field's
  // base type (the caller's value keeps the new type) and copied; a value longer than the
  // field raises 20056 "Buffer size exceeded" and leaves the buffer unchanged.
  void SetFieldValue(TCrvVariant& value, Int32 fieldNo, Byte* recordBuffer, bool byTableNumber);
  // Field data of a visible field in the data-set buffer form (10005, 10006 out of range);
  // false for a null field.
  bool GetFieldData(Int32 fieldNo, void* buffer, const Byte* recordBuffer);
  void SetFieldData(Int32 fieldNo, const void* buffer, Byte* recordBuffer);
  // Zeroes the bytes of string fields that hold no characters, so that two buffers with
  // the same values compare equal byte for byte.
  void ClearUnusedRecordBytes(Byte* recordBuffer);
  // RecordBufferSize zeroed bytes.
  Byte* AllocRecordBuffer();
  // KeyBufferSize bytes, not initialised.
  Byte* AllocKeyBuffer();
  // Zeroes the key buffer, then marks every field null (InitRecordBuffer without defaults).
  void InitKeyBuffer(Byte* keyBuffer);
  // A new block with Bof, Eof and CurrentRecordID; RestorePosition puts them back.
  void* SavePosition();
  void RestorePosition(const void* block);
  void FreeSavedPosition(void*& block);
  // Lets the record bitmap be rebuilt on its next use.
  void ResetRecordBitmap();
  // Makes the named fields visible, in that order, under their aliases (an empty alias
  // keeps the field's name; a taken alias gets "_1", "_2" ... appended). 10321 for lists
  // of different lengths, 10322 for no fields, 10323 "Cannot find field %s".
  void SetProjection(fw::TStrings& fieldNames, fw::TStrings& aliases);
  // The key buffers are referenced, not copied.
  void SetRange(Byte* startKey, Byte* endKey, bool startExclusive, bool endExclusive, Int32 startKeyFieldCount,
                Int32 endKeyFieldCount);
  void CancelRange();
  // Stores the SQL layer's condition (not owned) and binds it to this cursor.
  void SetSQLCondition(TCrvExpression* expression, bool option1, bool option2);

  bool IsIndexActive() const { return CurrentIndexID != -1; }
  bool HasIndexFieldNames() const { return IndexFieldCount > 0; }
  bool IsFiltered() const { return FilterExpression != nullptr || FilterCallback != nullptr || SQLCondition != nullptr; }
  bool IsRangeActive() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
  bool NeedsRecordBitmap() const { return IsFiltered() || IsRangeActive() || HasIndexFieldNames(); }

  Int32 SessionID() const;
  bool InTransaction() const;

  // ---- State ----

  UnicodeString TableName;
  TCrvBaseSession* Session = nullptr;  // not owned
  // The table's fields and the fields the cursor shows. Both may be the one list the
  // table data shares among its cursors (see TCrvTableData::CursorFieldDefs), and they are
  // one list while no projection is set: a list is replaced, never changed in place.
  std::shared_ptr<TCrvFieldDefs> FieldDefs;
  std::shared_ptr<TCrvFieldDefs> VisibleFieldDefs;
  std::unique_ptr<TCrvIndexDefs> IndexDefs;
  // May be the list the table data shares among its cursors: replaced, never changed.
  std::shared_ptr<TCrvConstraintDefs> ConstraintDefs;
  UnicodeString IndexName;
  Int32 CurrentIndexID = -1;
  Int32 IndexFieldCount = 0;
  // The caller's record buffer the record operations read and write (not owned).
  Byte* CurrentRecord = nullptr;
  // The record as it was when editing began (not owned).
  Byte* EditOldBuffer = nullptr;
  // Where the fields' data begins in a record buffer (the first field's offset, behind the
  // null bitmap); 0 when the table has no fields. The table data sets it with the layout.
  Int32 FieldDataOffset = 0;
  Int32 RecordDataSize = 0;
  Int32 KeyBufferSize = 0;
  Int32 RecordBufferSize = 0;
  TCrvRecordID CurrentRecordID;
  bool Bof = false;
  bool Eof = false;
  TCrvExpressionPtr FilterExpression;
  TCrvFilterCallback FilterCallback;
  // The engine cursor of the component that installed FilterCallback: it gives the record
  // buffers the callback is asked about.
  TCrvCursor* FilterCallbackCursor = nullptr;
  TCrvExpression* SQLCondition = nullptr;  // not owned
  Byte* RangeStartKey = nullptr;
  Byte* RangeEndKey = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  Int32 RangeStartKeyFieldCount = 0;
  Int32 RangeEndKeyFieldCount = 0;
  // A record buffer holding the current record while one next or prior step of a cursor
  // with index field names runs (not owned by the cursor; the step frees it).
  Byte* NavigationKeyBuffer = nullptr;
  // The key buffer and key field count of a key search (GotoKey).
  Byte* KeyBuffer = nullptr;
  Int32 KeyFieldCount = 0;
  std::unique_ptr<TCrvRecordBitmap> RecordBitmap;
  std::unique_ptr<TCrvIndexPositionCache> PositionCache;
  std::vector<std::unique_ptr<fw::TStream>> BlobStreams;
  Int32 LastResult = 0;
  UnicodeString LastErrorMessage;

  // Flags the creator sets before OpenTable and the storage engines act on.
  bool ProjectionSet = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  // A cursor of a temporary table: no constraint checks, no index constraints, no defaults.
  bool Temporary = false;
  bool CreateIfMissing = false;
  bool IsOpen = false;
  bool ChangesPending = false;
  bool DisableTempFiles = false;
  bool RepairOnOpen = false;
  // A table this cursor creates in a database file is one that a table copy, import or
  // restructure fills before it takes its name: the file marks it with its name and the
  // creating session, so that what a killed process left can be told from a user's table
  // and from one another process is still filling.
  bool MarksUnfinished = false;

 protected:
  // The definition of a field by number, with the bounds check and code of the caller.
  const TCrvFieldDef& TableField(Int32 fieldNo, Int32 errorCode) const;
  const TCrvFieldDef& VisibleField(Int32 fieldNo, Int32 errorCode) const;
};

}  // namespace crv
