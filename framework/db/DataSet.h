// TDataSet: records seen through a window of record buffers, navigated, edited and
// posted through a small set of virtual slots that a concrete data set implements.
//
// The contract with a concrete data set (the record-buffer contract):
// - It allocates and frees record buffers (AllocRecordBuffer / FreeRecordBuffer); a
//   buffer holds one record as GetRecordSize bytes plus what the data set keeps beside it
//   (its bookmark, the bookmark flag, the calculated fields at CalcFieldsSize bytes).
// - It keeps a cursor: GetRecord(buffer, gmNext / gmPrior) moves the cursor one record on
//   or back and reads that record into the buffer (grEOF / grBOF at the ends, the cursor
//   then sits past the end / before the start); gmCurrent reads the record under the
//   cursor (an error result when there is none). InternalFirst / InternalLast put the
//   cursor before the first / after the last record. InternalSetToRecord(buffer) puts it
//   on the buffer's record, InternalGotoBookmark on a bookmark's.
// - Insert calls InternalInsert with the cursor on the record the new one goes before
//   (none for an empty data set); the buffer of an appended record has the bookmark flag
//   bfEOF, that of an inserted one bfInserted. InternalAddRecord gets the cursor likewise.
// - After InternalPost and InternalAddRecord the cursor is on the posted record; after
//   InternalDelete it is where the deleted record was (gmCurrent fails, gmNext gives the
//   record that followed).
// - Field values: GetFieldData / SetFieldData read and write the buffer that the state
//   selects (ActiveBuffer while browsing and editing, CalcBuffer in dsCalcFields, and
//   what the data set chooses for its own temporary states), in the fields' native
//   formats; BLOB fields go through CreateBlobStream.
// - Bookmarks are BookmarkSize bytes that GetBookmarkData copies out of a buffer.
//
// This class keeps the window: BufferCount buffers (as many as the data links want, at
// least one), the first RecordCount of them filled with consecutive records, one of them
// active; a spare buffer beside them receives each record fetched. All navigation and
// editing runs through the window; data links (through data sources) hear of every change.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/db/DBError.h"
#include "framework/db/FieldDefs.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/db/Variant.h"
#include "framework/rtl/Components.h"

namespace fw {

class TDataSource;
class TDataLink;

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };

enum class TResyncModeFlag { rmExact, rmCenter };
using TResyncMode = TSet<TResyncModeFlag>;

enum class TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = TSet<TLocateOption>;

enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TSet<TFilterOption>;

enum class TDataAction { daFail, daAbort, daRetry };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// A record buffer: memory the concrete data set allocates and understands.
using TRecordBuffer = Byte*;
// A bookmark: BookmarkSize bytes (empty: no bookmark).
using TBookmark = TBytes;

// An update that a provider could not apply.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(UnicodeString message, UnicodeString context, Int32 errorCode, Int32 previousError)
      : EDatabaseError(std::move(message)), Context(std::move(context)), ErrorCode(errorCode),
        PreviousError(previousError) {}
  UnicodeString Context;
  Int32 ErrorCode;
  Int32 PreviousError;
};

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;

// The data-set layer's contact with the user interface: the application's exception
// handler, message boxes, the wait window and message processing during long work. The
// default does nothing visible (exceptions handed to it are dropped); a program with
// windows installs its own.
class IDataSetUI {
 public:
  virtual ~IDataSetUI();
  virtual void HandleException(TObject* sender, const std::exception& error) = 0;
  // Returns the button pressed (the default: defaultResult).
  virtual Int32 MessageBox(const UnicodeString& text, const UnicodeString& caption, Int32 flags,
                           Int32 defaultResult) = 0;
  virtual void ShowWait(const UnicodeString& text) = 0;
  virtual void HideWait() = 0;
  virtual void ProcessMessages() = 0;
};
IDataSetUI& DataSetUI();
// Installs a handler (nullptr: the silent default); returns the previous one.
IDataSetUI* SetDataSetUI(IDataSetUI* ui);

// A concrete data set closes itself in its destructor (its slots are gone by the time this
// class's destructor runs).
class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- opening and closing ----
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }
  // EDatabaseError "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // EDatabaseError "Cannot perform this operation on an open dataset".
  void CheckInactive() const;
  void Loaded() override;
  void EndLoading() override;
  // While open, the filter's setters post a pending edit and move to the first record: a
  // read over the data set refuses to change them. Closed, it refuses to be opened while it
  // is the master of an open detail.
  void CheckReadChange(const UnicodeString& property) const override;

  // ---- fields and definitions ----
  TFields* Fields() const { return fields_.get(); }
  TFieldDefs* FieldDefs() const { return fieldDefs_.get(); }
  TIndexDefs* IndexDefs() const { return indexDefs_.get(); }
  Int32 FieldCount() const { return fields_->Count(); }
  TField* FindField(std::u16string_view name) const { return fields_->FindField(name); }
  TField* FieldByName(std::u16string_view name) const { return fields_->FieldByName(name); }
  TField* FieldByNumber(Int32 fieldNo) const { return fields_->FieldByNumber(fieldNo); }
  // The fields of a ";" list (EDatabaseError for an unknown name).
  std::vector<TField*> GetFieldList(std::u16string_view fieldNames) const;
  std::vector<UnicodeString> GetFieldNames() const { return fields_->GetFieldNames(); }
  // True while the data set made its fields itself from the field definitions.
  bool DefaultFields() const { return defaultFields_; }
  // Reads the field definitions: through the open cursor, or by opening the cursor for
  // information only (OpenCursor(true)) and closing it again.
  virtual void InitFieldDefs();
  // The index definitions from the data set (nothing here).
  virtual void UpdateIndexDefs() {}
  // A definition list changed (TFieldDefs and TIndexDefs call it; not while the data set
  // reads them itself: opening, InitFieldDefs, FieldDefs.Update, IndexDefs.Update).
  virtual void DefChanged(TObject* sender) { (void)sender; }
  // Bytes of the calculated and lookup fields in each record buffer (one has-value byte
  // plus the value per field), fixed when the fields are bound.
  Int32 CalcFieldsSize() const { return calcFieldsSize_; }
  Int32 BookmarkSize() const { return bookmarkSize_; }

  // ---- navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to distance records (back for negative); returns how far it moved.
  Int32 MoveBy(Int32 distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return activeRecord_ >= recordCount_; }
  // The data set's record count and 1-based position (-1 where it cannot tell).
  Int32 RecordCount() { return GetRecordCount(); }
  Int32 RecNo() { return GetRecNo(); }
  void SetRecNoValue(Int32 value) { SetRecNo(value); }
  // Reads the records again around the active one.
  void Refresh();
  void Resync(TResyncMode mode);
  // Leaves edit or insert (posting when modified, else cancelling) and the key state.
  void CheckBrowseMode();
  // Puts the cursor on the active record.
  void UpdateCursorPos();
  // The cursor's position is no longer known (the next use repositions it).
  void CursorPosChanged() { currentRecord_ = -1; }

  // ---- editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Appends or inserts a record with these values, field by field in order, in one step.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // The values of the fields in order: an empty variant leaves its field alone, a null one
  // clears it; a shorter list leaves the rest alone.
  void SetFields(const std::vector<Variant>& values);
  void ClearFields();
  // Collects the values of data-aware controls (deUpdateRecord) before a post.
  void UpdateRecord();
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  bool CanModify() { return GetCanModify(); }

  // ---- bookmarks ----
  // The active record's bookmark (empty when there is none: empty data set, inserted record).
  TBookmark GetBookmark();
  // Goes to the record; EDatabaseError "Record not found" when it is gone.
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkAvailable();
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // <0, 0, >0 for the records' order.
  virtual Int32 CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);

  // ---- searching ----
  virtual bool Locate(const UnicodeString& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options);
  bool Locate(const UnicodeString& keyFields, const Variant& keyValue, TLocateOptions options = {}) {
    return Locate(keyFields, std::vector<Variant>{keyValue}, options);
  }
  // The result field's value of the record found; Null for none (nothing here).
  virtual Variant Lookup(const UnicodeString& keyFields, const std::vector<Variant>& keyValues,
                         const UnicodeString& resultFields);
  virtual bool FindRecord(bool restart, bool goForward);
  bool FindFirst() { return found_ = FindRecord(true, true); }
  bool FindLast() { return found_ = FindRecord(true, false); }
  bool FindNext() { return found_ = FindRecord(false, true); }
  bool FindPrior() { return found_ = FindRecord(false, false); }
  // Whether the last Find... found a record.
  bool Found() const { return found_; }

  // ---- filters (their effect is the concrete data set's) ----
  const UnicodeString& Filter() const { return filterText_; }
  bool Filtered() const { return filtered_; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetFilterText(const UnicodeString& value);
  virtual void SetFiltered(bool value);
  virtual void SetFilterOptions(TFilterOptions value);
  virtual void SetOnFilterRecord(const TFilterRecordEvent& value);

  // ---- controls and data sources ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  // Whether following data sources from source leads back to this data set.
  bool IsLinkedTo(TDataSource* source) const;
  // The master's data source for a detail data set (nullptr here).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  Int32 BufferCount() const { return bufferCount_; }
  // The active buffer (nullptr before any buffers exist).
  TRecordBuffer ActiveBuffer() const {
    return buffers_.empty() ? nullptr : buffers_[static_cast<size_t>(activeRecord_)];
  }
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  Int32 ActiveRecord() const { return activeRecord_; }
  // Records held in the window.
  Int32 WindowRecordCount() const { return recordCount_; }
  TRecordBuffer Buffer(Int32 index) const;

  // ---- calculated fields ----
  bool AutoCalcFields = true;
  // Fills the calculated and lookup fields of buffer in the state dsCalcFields.
  void GetCalcFields(TRecordBuffer buffer);

  // ---- temporary states ----
  // Enters a state without telling anyone and returns the state to restore.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);

  // ---- the record-buffer contract: data access ----
  // A field's value in the current state's buffer, native format; nullptr buffer asks
  // only whether there is a value. False for null (nothing here).
  virtual bool GetFieldData(TField* field, void* buffer);
  // The value in the other format when nativeFormat is false (DataConvert).
  virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  // nullptr stores null.
  virtual void SetFieldData(TField* field, const void* buffer);
  virtual void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Converts between native and other format (dates and times; others are copied).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  // A stream over a BLOB field of the current state's record (nullptr here).
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // The whole content of a BLOB field of the current state's record into buffer (emptied
  // first); false when it holds nothing. Here it is read through CreateBlobStream, in
  // pieces, so that a stream that reports a wrong size does not make us allocate it; a
  // data set that can hand out the content without a stream overrides it.
  virtual bool GetBlobFieldData(TField* field, TBytes& buffer);
  // The whole new content of a BLOB field of the current state's record (empty: none).
  // Here it is written through CreateBlobStream; a data set that can take the content
  // without a stream overrides it. "Field '%s' cannot be modified" without a stream.
  virtual void SetBlobFieldData(TField* field, std::span<const Byte> buffer);
  // A BLOB stream of the field is done (its stream calls this as it goes).
  virtual void CloseBlob(TField* field) { (void)field; }
  virtual bool GetCurrentRecord(TRecordBuffer buffer);
  virtual bool GetIsIndexField(TField* field);

  // ---- the provider interface ----
  virtual void PSEndTransaction(bool commit);
  virtual void PSExecute();
  // Runs a statement; returns the rows it affected. resultSet, when given, may receive a
  // new data set with the statement's result (the caller owns it).
  virtual Int32 PSExecuteStatement(const UnicodeString& sql, TParams* params, TDataSet** resultSet = nullptr);
  virtual void PSGetAttributes(std::vector<std::pair<UnicodeString, Variant>>& list);
  // The order a provider should use; nullptr for none (the caller owns the copy).
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // Not owned by the caller; nullptr for none.
  virtual TIndexDefs* PSGetIndexDefs(TIndexOptions options = {});
  // The fields with pfInKey, as "a;b".
  virtual UnicodeString PSGetKeyFields();
  virtual TParams* PSGetParams();
  virtual UnicodeString PSGetQuoteChar();
  virtual UnicodeString PSGetTableName();
  virtual std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& error, const EUpdateError* previous);
  virtual bool PSInTransaction();
  virtual bool PSIsSQLBased();
  virtual bool PSIsSQLSupported();
  virtual void PSReset();
  virtual void PSSetCommandText(const UnicodeString& commandText);
  virtual void PSSetParams(TParams* params);
  virtual void PSStartTransaction();
  virtual bool PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta);

  // ---- events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // Tells data links (and the data set itself) of a change; info: the field for
  // deFieldChange, the distance for deDataSetScroll.
  virtual void DataEvent(TDataEvent event, NativeInt info = 0);

 protected:
  // ---- the record-buffer contract: buffers and cursor ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
  virtual Int32 GetRecordSize() { return 0; }
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) { (void)buffer; }
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalPost();  // checks required fields
  virtual void InternalDelete() = 0;
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const Byte* bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  // An exception during a data event or filter callback: the application's handler.
  virtual void InternalHandleException(const std::exception& error);
  virtual void GetBookmarkData(TRecordBuffer buffer, Byte* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const Byte* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual Int32 GetRecordCount() { return -1; }
  virtual Int32 GetRecNo() { return -1; }
  virtual void SetRecNo(Int32 value) { (void)value; }
  virtual bool GetCanModify() { return true; }
  virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
  // Lookup fields, then OnCalcFields.
  virtual void CalculateFields(TRecordBuffer buffer);
  // InternalInitRecord, ClearCalcFields, bookmark flag bfInserted.
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void DoOnNewRecord();

  // ---- opening and closing, for concrete data sets ----
  // infoQuery: only the field definitions are wanted (InternalInitFieldDefs); otherwise
  // InternalOpen.
  virtual void OpenCursor(bool infoQuery);
  // Frees the buffers, InternalClose.
  virtual void CloseCursor();
  // Creates a field for every field definition (the data set owns them).
  virtual void CreateFields();
  virtual void DestroyFields();
  // Default fields kept between a close and the next open, where they save making them
  // again. TakeOutDefaultFields, at close in place of DestroyFields: moves the fields out of
  // the list and out of this data set's ownership into kept (as destroying them would take
  // them out, with the same notices), and false, with nothing done, when a field is not one
  // this data set made and nothing else links to (TField::IsUnlinked). PutBackDefaultFields,
  // at open in place of CreateFields: makes the kept fields (in the order kept) the fields
  // CreateFields would make of the definitions, owned, in the list and set as new ones
  // (TFieldDef::ReuseField); false, with nothing done, when they are not of the types
  // CreateFields would make or no longer unlinked. Who keeps them frees those not put back.
  // stayOwned / owned: a data set no caller sees keeps its fields owned and as they are
  // (false too when one no longer holds its definition's name and number). Fields put back
  // are bound as BindFields(true) binds them.
  bool TakeOutDefaultFields(std::vector<TField*>& kept, bool stayOwned = false);
  bool PutBackDefaultFields(std::vector<TField*>& kept, bool owned = false);
  // Gives data fields their column numbers and calculated fields their offsets (binding),
  // or leaves them unbound; fixes CalcFieldsSize.
  virtual void BindFields(bool binding);
  void SetBookmarkSize(Int32 value) { bookmarkSize_ = value; }
  void SetDefaultFields(bool value) { defaultFields_ = value; }
  // Changes the state and tells the links (deUpdateState).
  void SetState(TDataSetState value);
  void CheckRequiredFields();
  void DoBeforeScroll() { if (BeforeScroll) BeforeScroll(this); }
  void DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
  // Runs an operation, asking the error event what to do when it fails.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
  void SetCalcBuffer(TRecordBuffer buffer) { calcBuffer_ = buffer; }
  // The buffer the fields read in the current state: the active buffer (nullptr when the
  // data set is empty) while browsing and editing, CalcBuffer in dsCalcFields; nullptr in
  // other states (concrete data sets add their own).
  virtual TRecordBuffer GetActiveRecordBuffer();
  // Data links changed how many buffers they want.
  void UpdateBufferCount();
  // A buffer of the window's size that belongs to no window position (for temporary
  // records: lookups, validity checks).
  TRecordBuffer TempBuffer() const { return buffers_.empty() ? nullptr : buffers_[bufferCount_]; }

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;

  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  void SetBufListSize(Int32 count);
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void SetCurrentRecord(Int32 index);
  bool FetchNext();
  bool FetchPrior();
  Int32 FillNext();
  Int32 FillPrior();
  void DoInternalOpen();
  void InsertRecordWithValues(const std::vector<Variant>& values, bool append);
  void BeginInsertAppend();
  void RemoveInsertedBuffer();
  void EndInsertAppend();
  // Every field set sends an event: with controls enabled and no source, nothing hears it.
  void NotifyLinks(TDataEvent event, NativeInt info) {
    if (disableCount_ == 0 && dataSources_.empty()) return;
    NotifyLinksOrNoteDisabled(event, info);
  }
  void NotifyLinksOrNoteDisabled(TDataEvent event, NativeInt info);
  void CalcLookupValue(TField* field);

  TDataSetState state_ = TDataSetState::dsInactive;
  std::unique_ptr<TFields> fields_;
  std::unique_ptr<TFieldDefs> fieldDefs_;
  std::unique_ptr<TIndexDefs> indexDefs_;
  std::vector<TDataSource*> dataSources_;
  // bufferCount_ window buffers, then the spare one.
  std::vector<TRecordBuffer> buffers_;
  Int32 bufferCount_ = 0;
  Int32 recordCount_ = 0;
  Int32 activeRecord_ = 0;
  Int32 currentRecord_ = -1;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool streamedActive_ = false;
  bool internalOpenDone_ = false;
  bool insertDroppedLast_ = false;
  // While the data set reads its own definitions, their changes are no user's changes
  // (DefChanged is not called).
  Int32 readingDefs_ = 0;
  Int32 calcFieldsSize_ = 0;
  Int32 bookmarkSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  Int32 disableCount_ = 0;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  bool disabledChange_ = false;
  UnicodeString filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
};

}  // namespace fw
