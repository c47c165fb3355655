// The engine's data set: the framework's record-buffer contract over one engine cursor.
//
// Record buffers are the cursor's record buffers, followed by what the data set keeps
// beside a record:
//
//   offset                 size            content
//   0                      RecordDataSize  null bitmap and field data of the visible fields
//   RecordDataSize         6               record id (the bookmark): int32, uint16
//   RecordDataSize + 6     1               bookmark flag: 0 current, 1 BOF, 2 EOF, 3 inserted
//   RecordDataSize + 7     CalcFieldsSize  calculated and lookup fields: per field at its
//                                          offset a has-value byte, then the value
//
// Bookmarks are 7 bytes of which the record id is stored and compared. Navigation and
// edits are cursor operations; the result codes of the cursor's edits become
// ECrvEngineError. The data set holds its database component (found or opened on demand
// through its session) while any of 16 reasons holds it (SetDatabaseFlag): bit 0 while
// the cursor is open, 10 during provider work, 3, 4, 5 and 11 for the table component's
// operations.
//
// Filters, searching, the provider interface, the SQL layer's projection and condition
// and the record copier are in CrvDataSetSearch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/db/DataSet.h"

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

class TCrvAdvFieldDefs;
class TCrvAdvIndexDefs;
class TCrvConstraintDefs;
class TCrvExpression;
class TCrvFieldDefs;
class TCrvIndexDefs;
class TCrvVariant;
class TCrvDataSet;

using TCrvDataSetNotifyEvent = std::function<void(fw::TDataSet* dataSet)>;
using TCrvUpdateRecordEvent =
    std::function<void(fw::TDataSet* dataSet, fw::TUpdateKind updateKind, fw::TUpdateAction& updateAction)>;

// Bytes behind the record data: record id (6) and bookmark flag (1).
inline constexpr Int32 kCrvDataSetBookmarkSize = 7;
// Behind a key buffer's KeyBufferSize bytes: modified byte, exclusive byte, key field
// count (int32).
inline constexpr Int32 kCrvKeyInfoSize = 6;

// The six key buffers of a data set.
enum TCrvKeyIndex : Int32 {
  kiLookup = 0,
  kiRangeStart = 1,
  kiRangeEnd = 2,
  kiCurRangeStart = 3,
  kiCurRangeEnd = 4,
  kiSave = 5,
};
inline constexpr Int32 kCrvKeyBufferCount = 6;

// Reasons a data set holds its database component (bits of SetDatabaseFlag).
enum : Int32 {
  dbfCursor = 0,
  dbfTableOperation = 3,
  dbfFieldDefs = 4,
  dbfIndexDefs = 5,
  dbfProvider = 10,
  dbfRepair = 11,
};

// Holds the database component for one reason for a scope (SetDatabaseFlag on, then off).
class TCrvDatabaseHold {
 public:
  TCrvDatabaseHold(TCrvDataSet& dataSet, Int32 bit);
  ~TCrvDatabaseHold();
  TCrvDatabaseHold(const TCrvDatabaseHold&) = delete;
  TCrvDatabaseHold& operator=(const TCrvDatabaseHold&) = delete;

 private:
  TCrvDataSet& dataSet_;
  Int32 bit_;
};

// 20251: a change of a table of another store inside a database's transaction, whose
// rollback could not take it back.
[[noreturn]] void ThrowChangeOutsideTransaction(const UnicodeString& tableName);

class TCrvDataSet : public fw::TDataSet, public TCrvDataSetClient {
 public:
  explicit TCrvDataSet(fw::TComponent* owner);
  // Frees the old-values buffer, closes, frees the definition lists.
  ~TCrvDataSet() override;

  // ---- Properties ----
  // "6.08 "; writing stores a value nobody reads.
  UnicodeString GetCurrentVersion() const { return kCrvCurrentVersionText; }
  void SetCurrentVersion(const UnicodeString& value) { currentVersion_ = value; }
  const UnicodeString& GetDatabaseName() const { return databaseName_; }
  // While loading only stored. Otherwise requires a closed data set; "Cannot perform this
  // operation on an open database" while a database component is held; stores, sets
  // InMemory to whether the name is "MEMORY" (any case) and announces a property change.
  void SetDatabaseName(const UnicodeString& value);
  UnicodeString GetSessionName() const override { return sessionName_; }
  // Requires a closed data set; announces a property change.
  void SetSessionName(const UnicodeString& value) override;
  bool GetInMemory() const { return inMemory_; }
  // Requires a closed data set; true also sets DatabaseName to "MEMORY".
  void SetInMemory(bool value);
  // A read over an open data set refuses to change what names its database and session
  // (the setters only store while it is read, which an open cursor does not follow), and a
  // closed one that holds its database component refuses another database.
  void CheckReadChange(const UnicodeString& property) const override;
  // Opened by a read (its Loaded), the data set keeps what its open found: a read that then
  // fails closes it and leaves its database and session as they were (a database the open
  // connected or made, a session it started, go back; KeepConnection would keep them).
  void Loaded() override;
  void EndLoading() override;
  void ReadCommitted() override;
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  TCrvUpdateRecordEvent OnUpdateRecord;

  // ---- TCrvDataSetClient ----
  bool IsQueryDataSet() const override { return false; }
  void CloseDataSet() override { CloseAndUnprepare(); }

  // ---- New virtual operations ----
  virtual void CloseAndUnprepare() { Close(); }
  // Bits 0-15. The first reason takes the database component (its session opens it, making
  // a temporary one when needed); the last one gives it back. 20002 "Invalid session name
  // '%s'" for an unknown SessionName.
  virtual void SetDatabaseFlag(Int32 bit, bool on);
  // The cursor of the data set's open step (none here).
  virtual TCrvCursor* CreateEngineCursor() { return nullptr; }
  // Frees the cursor unless it is borrowed; clears both references.
  virtual void FreeEngineCursor();
  virtual void ApplyMasterLink() {}

  bool GetDatabaseFlag(Int32 bit) const { return (databaseFlags_ & (1u << bit)) != 0; }
  // Whether a reason other than bit (0-15) holds the database component.
  bool HeldForOtherThan(Int32 bit) const { return (databaseFlags_ & 0xFFFFu & ~(1u << bit)) != 0; }
  // The database component held while any reason holds it (else null).
  TCrvDatabase* Database() const { return database_; }
  // The engine cursor (null while closed).
  TCrvCursor* EngineCursor() const { return cursor_; }
  // A cursor lent by the SQL layer, which the data set uses and does not free.
  TCrvCursor* BorrowedCursor() const { return borrowedCursor_; }
  void SetBorrowedCursor(TCrvCursor* cursor) { borrowedCursor_ = cursor; }
  // The engine session of the held database component (null when none is held).
  TCrvBaseSession* EngineSession() const;

  // ---- Framework operations ----
  void SetActive(bool value) override;
  bool GetFieldData(fw::TField* field, void* buffer) override;
  void SetFieldData(fw::TField* field, const void* buffer) override;
  void DataConvert(fw::TField* field, const void* source, void* dest, bool toNative) override;
  // Writing into a ReadOnly data set: 10107. The data set refreshes once when the record
  // under the buffer no longer exists.
  std::unique_ptr<fw::TStream> CreateBlobStream(fw::TField* field, fw::TBlobStreamMode mode) override;
  // A field of a record being browsed through a local cursor over a table that no other
  // session can change meanwhile is read straight from the table's BLOB store; anything
  // else through CreateBlobStream.
  bool GetBlobFieldData(fw::TField* field, fw::TBytes& buffer) override;
  // A field of a record being inserted or edited is handed to the engine cursor whole when
  // it takes it so (see TCrvCursor::WriteBlobValue), with what closing a stream written
  // with it would do; anything else through CreateBlobStream.
  void SetBlobFieldData(fw::TField* field, std::span<const Byte> buffer) override;
  bool GetCurrentRecord(fw::TRecordBuffer buffer) override;
  bool GetIsIndexField(fw::TField* field) override;
  bool BookmarkValid(const fw::TBookmark& bookmark) override;
  // 10063 without a cursor; empty bookmarks sort after the others.
  Int32 CompareBookmarks(const fw::TBookmark& bookmark1, const fw::TBookmark& bookmark2) override;

  // ---- BLOBs (the data-set BLOB stream calls these) ----
  // The cursor's stream on the field of the active record (null when the record no longer
  // exists). Writable modes only in edit and insert: 10111.
  fw::TStream* OpenBlob(fw::TField* field, fw::TBlobStreamMode mode);
  void CloseBlob(fw::TField* field);
  // After a stream that only read the field: the store's cached copy of the value is let go
  // (a database file caches it under a handle it writes into the record buffer, which
  // would otherwise stay there and make the buffer differ from the stored record).
  void ReleaseReadBlob(fw::TField* field);

  // ---- Operations for the SQL layer and the components ----
  // A field of the active record; fieldNo counts table fields when byTableNumber, else
  // visible fields. BLOB values are read and written whole through a BLOB stream.
  // A text value written into a memo is stored in the memo's own encoding (a wide memo's
  // UTF-16); other values into a BLOB as their bytes or 8-bit text.
  void GetEngineFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber);
  void SetEngineFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber);
  // A visible field's value as an expression reads it: a memo or wide memo is its text
  // (MemoText), every other field its value.
  void GetEngineFieldText(TCrvVariant& value, Int32 fieldNo);
  // 10500, 10503, 10504 for a missing cursor or target.
  void CopyFieldValueTo(Int32 fieldNo, bool byTableNumber, TCrvDataSet* target, Int32 targetFieldNo);
  void SwitchToIndex(const UnicodeString& indexName);
  // 10325 "Cannot find index %s" for an unknown cursor index.
  void BuildIndexFieldList();
  // True when a range was set (and is now cancelled).
  bool ResetRange();
  bool HasIndexFieldNames() const;
  // Opening owes the six key buffers, made for the cursor when one is first asked for:
  // most data sets never set a key or a range.
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  // The numbers (1-based) of the current index's fields, and the sum of their sizes.
  const std::vector<Int32>& IndexFieldNumbers() const { return indexFields_; }
  Int32 IndexFieldsSize() const { return indexFieldsSize_; }
  Byte* KeyBuffer(TCrvKeyIndex index) const {
    if (keyBuffersOwed_) MakeKeyBuffers();
    return keyBuffers_[index];
  }
  // The key buffer if the buffers were made (null otherwise: no key or range is set in
  // buffers not made yet).
  const Byte* KeyBufferIfMade(TCrvKeyIndex index) const { return keyBuffers_[index]; }

  // ---- Definitions ----
  // The advanced definitions: the first lists are what a caller fills before creating a
  // table and what opening reads from it; the second ones start as copies of the first and
  // hold a table's new structure for a restructure.
  TCrvAdvFieldDefs& AdvFieldDefs() const {
    TakeRestructureFieldDefs();
    return *advFieldDefs_;
  }
  // The advanced definitions for reading only: the restructure copy they owe stays owed.
  const TCrvAdvFieldDefs& ReadAdvFieldDefs() const { return *advFieldDefs_; }
  TCrvAdvFieldDefs& RestructureFieldDefs() const {
    TakeRestructureFieldDefs();
    return *restructureFieldDefs_;
  }
  TCrvAdvIndexDefs& AdvIndexDefs() const { return *advIndexDefs_; }
  TCrvAdvIndexDefs& RestructureIndexDefs() const { return *restructureIndexDefs_; }
  // The visible fields the last open read: the engine cursor's list itself, shared and
  // never changed in place (a cursor replaces its list instead).
  const TCrvFieldDefs& EngineFieldDefs() const { return *engineFieldDefs_; }
  void SetEngineFieldDefs(std::shared_ptr<TCrvFieldDefs> defs);
  TCrvIndexDefs& EngineIndexDefs() const { return *engineIndexDefs_; }
  TCrvConstraintDefs& EngineConstraintDefs() const { return *engineConstraintDefs_; }

  // ---- Filters, searching, provider interface, record copy (CrvDataSetSearch.cpp) ----
  void SetFiltered(bool value) override;
  void SetFilterOptions(fw::TFilterOptions value) override;
  void SetFilterText(const UnicodeString& value) override;
  void SetOnFilterRecord(const fw::TFilterRecordEvent& value) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool Locate(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
              fw::TLocateOptions options) override;
  using fw::TDataSet::Locate;
  fw::Variant Lookup(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                     const UnicodeString& resultFields) override;
  Int32 PSExecuteStatement(const UnicodeString& sql, fw::TParams* params, fw::TDataSet** resultSet = nullptr) override;
  UnicodeString PSGetQuoteChar() override;
  void PSEndTransaction(bool commit) override;
  bool PSInTransaction() override;
  bool PSIsSQLBased() override;
  bool PSIsSQLSupported() override;
  void PSReset() override;
  void PSStartTransaction() override;
  bool PSUpdateRecord(fw::TUpdateKind updateKind, fw::TDataSet* delta) override;

  void SetFilterTextAndOptions(const UnicodeString& text, fw::TFilterOptions options);
  void ApplyFilter();
  void ClearFilter();
  bool HasFilterHandler() const;
  bool FilterRecordCallback(Byte* buffer);
  bool LocateRecord(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                    fw::TLocateOptions options);
  void SetSQLCondition(TCrvExpression* expression, bool option1, bool option2);
  void ApplyProjection(fw::TStrings& fields, fw::TStrings& aliases);
  // While set, the data set reads no rows and shows none: it can be opened over a table
  // that another session is writing without waiting for that table's read lock. An SQL
  // statement opens its tables so, takes their locks with its own waits and then reads
  // them (clear the flag, then First).
  bool RowsDeferred = false;
  // Set for a component that the engine's own statements close and open again over the
  // same table (see TCrvKeptSourceTables), none of whose users changes its definitions:
  // closing keeps the field definitions its open converted from the cursor's, and the next
  // open keeps them instead of converting again when the new cursor's definitions are the
  // very lists they came from, unchanged.
  bool KeepDefinitionsOnClose = false;
  // Copies every record of source into destination (see CrvDataSetSearch.cpp).
  static bool CopyRecords(fw::TComponent* owner, fw::TDataSet* source, fw::TDataSet* destination, Int32 progressTo,
                          Int32 progressFrom, const TCrvProgressEvent& onProgress, bool matchByDefinitions,
                          bool ignoreErrors, bool& cont, UnicodeString& log);

 protected:
  // ---- Framework slots ----
  fw::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(fw::TRecordBuffer& buffer) override;
  fw::TGetResult GetRecord(fw::TRecordBuffer buffer, fw::TGetMode getMode, bool doCheck) override;
  Int32 GetRecordSize() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(fw::TRecordBuffer buffer) override;
  void InternalAddRecord(fw::TRecordBuffer buffer, bool append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const Byte* bookmark) override;
  void InternalSetToRecord(fw::TRecordBuffer buffer) override;
  void InternalHandleException(const std::exception& error) override;
  void GetBookmarkData(fw::TRecordBuffer buffer, Byte* data) override;
  void SetBookmarkData(fw::TRecordBuffer buffer, const Byte* data) override;
  fw::TBookmarkFlag GetBookmarkFlag(fw::TRecordBuffer buffer) override;
  void SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag value) override;
  Int32 GetRecordCount() override;
  Int32 GetRecNo() override;
  void SetRecNo(Int32 value) override;
  bool GetCanModify() override;
  void ClearCalcFields(fw::TRecordBuffer buffer) override;
  void InitRecord(fw::TRecordBuffer buffer) override;
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  fw::TRecordBuffer GetActiveRecordBuffer() override;

  // Dates, times and date-times between the engine's stored form and the framework's
  // native form (toEngine: framework to engine).
  void ConvertDateTimeValue(fw::TField* field, const void* source, void* dest, bool toEngine);
  // The record id of a buffer.
  TCrvRecordID BufferRecordID(const Byte* buffer) const;
  Int32 RecordDataSize() const;
  // The key buffer that set-key field writes go to (null outside dsSetKey).
  Byte* currentKeyBuffer_ = nullptr;

  // The cursor a caller hands the open step (CreateEngineCursor takes it when set).
  TCrvCursor* borrowedCursor_ = nullptr;
  // The record under test of a filter or Locate (state dsFilter).
  Byte* filterBuffer_ = nullptr;
  // A copy of the record taken when editing began.
  Byte* oldValuesBuffer_ = nullptr;
  // Keeps InternalInitFieldDefs from touching the cursor's CreateIfMissing.
  bool keepCreateIfMissing_ = false;
  // Guards the single refresh of CreateBlobStream.
  bool refreshingForBlob_ = false;

  // Makes cursor the data set's engine cursor (owned: freed by FreeEngineCursor).
  void SetCursor(TCrvCursor* cursor, bool owned);

 private:
  // Whether a read of the field can only give no bytes without asking the engine: a null
  // BLOB field of a record being browsed through a local cursor whose table no other
  // session can change meanwhile (in a multi-user database the engine reads the record
  // again before it opens a BLOB).
  bool IsSettledNullBlob(fw::TField* field);
  // Whether an empty whole value written into the field (visible number) of the record
  // being inserted would leave it as it is: null, on a cursor that takes whole values.
  bool IsNullBlobOfNewRecord(Int32 fieldNo, const Byte* record);
  void FreeOldValuesBuffer();
  void JoinConfiguredSession();
  [[noreturn]] void NilPointer(Int32 code) const;
  void CheckEngineResultOfCursor();
  // A write through the data set's cursor (an edit, post or delete of a live query result)
  // to a table of another store than the data set's database, while that database is
  // within a transaction: the transaction's rollback could not take it back. Refused
  // (20251) before anything changes.
  void RefuseWriteOutsideTransaction() const;
  Byte* CalcFieldArea(Byte* buffer) const;

  // How a number column is read from a record buffer, worked out once for the field and
  // the cursor's field lists as they are (their stamps) instead of at every read: the
  // engine's null bit and bytes of the table field the column shows, copied as they lie.
  // Kind none: the general way (a BLOB, a conversion, a layout of another kind).
  // Text: 8-bit text kept in the field's own form, its stored bytes then zeros up to Fill.
  enum class TFieldReadKind : Byte { None, Copy4, Copy8, CopyN, ByteAsWord, Text };
  struct TFieldRead {
    const fw::TField* Field = nullptr;
    fw::TFieldType Type = fw::TFieldType::ftUnknown;
    TFieldReadKind Kind = TFieldReadKind::None;
    Int32 NullBit = 0;
    Int32 Offset = 0;
    Int32 Size = 0;
    Int32 Fill = 0;
  };
  // The read of the field numbered fieldNo (0-based, within the visible fields), made
  // when the lists or the field are not those it was made for.
  const TFieldRead& FieldReadOf(fw::TField* field, Int32 fieldNo);
  static bool CopyFieldRead(const TFieldRead& read, const Byte* record, Byte* out);
  // GetFieldData past the reads worked out before.
  bool ReadFieldData(fw::TField* field, void* buffer, Byte* record);
  std::vector<TFieldRead> fieldReads_;
  std::uint64_t fieldReadsStamps_[2] = {};  // the visible and the table field list's

  TCrvCursor* cursor_ = nullptr;
  bool cursorOwned_ = false;
  // The owned cursor once it took a whole BLOB value (null until then).
  TCrvCursor* wholeBlobCursor_ = nullptr;
  std::uint32_t databaseFlags_ = 0;
  TCrvDatabase* database_ = nullptr;
  // What an open by a read found before it: the session (and whether it was active) and the
  // database (and whether it was connected; none: one is made on demand). Until the read
  // stands or failed.
  struct TReadOpen {
    TCrvSession* Session = nullptr;
    bool SessionActive = false;
    TCrvDatabase* Database = nullptr;
    bool Connected = false;
  };
  std::unique_ptr<TReadOpen> readOpen_;
  // Closes or frees the database and stops the session that an open by a read connected,
  // made or started, where nothing else uses them now.
  void PutBackReadOpen(const TReadOpen& found);
  UnicodeString databaseName_;
  UnicodeString sessionName_;
  UnicodeString currentVersion_;
  bool inMemory_ = false;
  bool readOnly_ = false;
  std::vector<Int32> indexFields_;
  Int32 indexFieldsSize_ = 0;
  void MakeKeyBuffers() const;
  mutable Byte* keyBuffers_[kCrvKeyBufferCount] = {};
  mutable bool keyBuffersOwed_ = false;

  std::shared_ptr<TCrvFieldDefs> engineFieldDefs_;
  // The cursor's visible fields, table fields and constraints the field definitions were
  // converted from, and the stamps the three lists had then. Held, so that no later list
  // can take their place.
  std::shared_ptr<TCrvFieldDefs> convertedVisible_;
  std::shared_ptr<TCrvFieldDefs> convertedTableFields_;
  std::shared_ptr<TCrvConstraintDefs> convertedConstraints_;
  std::uint64_t convertedStamps_[3] = {};
  bool definitionsConverted_ = false;
  // The current open took the definitions converted by an earlier one.
  bool definitionsReused_ = false;
  // The default fields the last close took out of the field list, for the next open
  // (fw::TDataSet::TakeOutDefaultFields): out of this data set's ownership, or, for a data
  // set that keeps its definitions, still owned and as they were.
  std::vector<fw::TField*> keptFields_;
  bool keptFieldsOwned_ = false;
  // Record buffers freed while a cursor was open, all of spareRecordBufferSize_ bytes, for
  // the next ones asked for (zeroed then, as new ones are).
  static constexpr std::size_t kSpareRecordBuffers = 4;
  std::vector<Byte*> spareRecordBuffers_;
  Int64 spareRecordBufferSize_ = 0;
  void FreeSpareRecordBuffers() noexcept;
  // Whether the definitions converted before are those the cursor's lists give now.
  bool ConvertedDefinitionsServe() const;
  // A data set that does not keep its definitions parks them at close in the restructure
  // list (where they go anyway) while they are as the open made them; the next open over the
  // same lists takes them back when neither they nor the framework list (whose change count
  // the last open noted) changed meanwhile.
  mutable bool definitionsParked_ = false;
  std::uint64_t fieldDefsCount_ = 0;
  bool fieldDefsCountValid_ = false;
  bool ParkedDefinitionsServe() const;
  void TakeParkedDefinitions();
  void ForgetConvertedDefinitions();
  void FreeKeptFields() noexcept;
  std::unique_ptr<TCrvIndexDefs> engineIndexDefs_;
  std::unique_ptr<TCrvConstraintDefs> engineConstraintDefs_;
  // Makes the restructure copy of the definitions opening read when it is still owed.
  void TakeRestructureFieldDefs() const {
    // Lists a caller may change no longer hold the definitions parked at close.
    definitionsParked_ = false;
    if (restructureCopyOwed_) CopyRestructureFieldDefs();
  }
  void CopyRestructureFieldDefs() const;

  std::unique_ptr<TCrvAdvFieldDefs> advFieldDefs_;
  // Opening owes the restructure list a copy of the definitions it read: it is made when
  // either list is first asked for (most data sets never are) or, as the definitions
  // themselves, handed over at closing.
  mutable bool restructureCopyOwed_ = false;
  std::unique_ptr<TCrvAdvFieldDefs> restructureFieldDefs_;
  std::unique_ptr<TCrvAdvIndexDefs> advIndexDefs_;
  std::unique_ptr<TCrvAdvIndexDefs> restructureIndexDefs_;
};

// Whether fields of the type hold text kept as a BLOB: memo, formatted memo, wide memo.
bool IsMemoAdvancedFieldType(TCrvAdvancedFieldType type);
// A memo's stored bytes as the text value of an expression: 8-bit text, or for a wide memo
// UTF-16 (little-endian units; an odd last byte is ignored).
void MemoText(TCrvVariant& value, TCrvAdvancedFieldType type, const Byte* bytes, std::size_t size);

}  // namespace crv
