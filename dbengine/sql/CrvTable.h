// The table component: one table of a database, opened by name through an engine cursor
// and seen through the data-set interface, with the table-level operations: create,
// delete, empty and rename the table, rename a field, add and delete indexes, select an
// index, restrict the records to a key range or to the record of a master data set.
//
// Table operations hold the database component while they run (reasons: 3 table
// operations, 4 reading field definitions, 5 reading or changing index definitions, 11
// repair) and work through an operation cursor: a cursor of the component's engine
// session made for the one operation and freed after it.
//
// Copying, importing and restructuring tables are in CrvTableCopy.cpp.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/db/DataSource.h"

namespace crv {

class TCrvLocalCursor;
class TCrvTable;

// Settings of an SQL export, kept with the table; nothing in this program reads them.
class TCrvExportToSqlOptions : public fw::TPersistent {
 public:
  bool Structure = true;
  bool AddDropTable = true;
  bool BlobSettings = false;
  bool Data = false;
  bool FieldNamesInInserts = false;
  // From another object of this class; anything else as TPersistent refuses it.
  void Assign(const fw::TPersistent* source) override;
};

class TCrvTable : public TCrvDataSet {
 public:
  explicit TCrvTable(fw::TComponent* owner);
  ~TCrvTable() override;
  // Every run of a SELECT makes and drops a component for each table it reads. A block of
  // this size is beyond the heap's small sizes, and taking one from the heap first merges
  // every small block freed since (thousands of instructions each run): the blocks of a
  // few dropped components are kept for the next ones instead.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  // ---- Properties ----
  const UnicodeString& GetTableName() const { return tableName_; }
  // While loading only stored; otherwise a change requires a closed table and announces a
  // property change.
  void SetTableName(const UnicodeString& value);
  // The current index by name, or by its fields ("a;b"); the two share one value.
  UnicodeString GetIndexName() const { return indexFieldsGiven_ ? UnicodeString() : indexName_; }
  void SetIndexName(const UnicodeString& value);
  UnicodeString GetIndexFieldNames() const { return indexFieldsGiven_ ? indexName_ : UnicodeString(); }
  void SetIndexFieldNames(const UnicodeString& value);
  // The table is opened exclusively.
  bool Exclusive = false;
  // Set for a component only the engine's own statements use, all of whose readers of the
  // index definitions bring them up to date first (IndexDefs()->Update()): opening it
  // over no chosen index leaves them for the first such reader instead of converting
  // them on every open. The open cursor keeps the table from being restructured, so a
  // later reading finds the same definitions.
  bool IndexDefsOnDemand = false;
  // Set when the definitions change.
  bool StoreDefs = false;
  // Whether the database holds a table named TableName (any error: false).
  bool GetExists();
  const UnicodeString& GetMasterFields() const;
  void SetMasterFields(const UnicodeString& value);
  fw::TDataSource* GetMasterSource() const;
  // "Circular datalinks are not allowed" for a source linked to this table.
  void SetMasterSource(fw::TDataSource* value);
  // A read over an open table refuses to change its table name (stored while it is read,
  // which the open cursor does not follow), its index and its master link (whose setters
  // post a pending edit and move to another record).
  void CheckReadChange(const UnicodeString& property) const override;
  fw::TDataSource* GetDataSource() const override { return GetMasterSource(); }
  TCrvExportToSqlOptions& ExportToSqlOptions() { return exportToSqlOptions_; }
  // Requires a closed table; true also sets DatabaseName to "TEMP" directly.
  void SetTemporaryTable(bool value);
  bool GetTemporaryTable() const { return temporaryTable_; }
  // Set only while RepairTable runs.
  bool RepairFlag = false;
  // For a table of a Temporary database component: the cursor's DisableTempFiles.
  bool TemporaryFilesFlag = false;

  // ---- Table operations ----
  // Creates the table from AdvFieldDefs / AdvIndexDefs (or FieldDefs / IndexDefs when
  // those are empty); an existing table of that name is replaced.
  void CreateTable();
  void DeleteTable();
  // Requires a closed table; removes every record and keeps the structure.
  void EmptyTable();
  // Requires a closed table; TableName becomes newName.
  void RenameTable(const UnicodeString& newName);
  // Requires a closed table: the table named successor takes this table's name and place;
  // a table of this name goes in the same commit (database files). TableName stays.
  void ReplaceTable(const UnicodeString& successor);
  // Drops the table when it is an unfinished table of a database file whose maker is gone
  // (see TCrvLocalCursor::DeleteAbandonedTable); false, with nothing done, otherwise.
  bool DeleteAbandonedTable();
  // CreateTable marks the table it makes in a database file as unfinished (see
  // TCrvCursor::MarksUnfinished): set by a copy, import or restructure for its new table.
  bool MarksUnfinished = false;
  // Requires a closed table.
  void RenameField(const UnicodeString& oldName, const UnicodeString& newName);
  // RenameField for each pair (old name, new name), all in one change or none.
  void RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names);
  void AddIndex(const UnicodeString& name, const UnicodeString& fields, fw::TIndexOptions options,
                const UnicodeString& descFields = UnicodeString(), const UnicodeString& caseInsFields = UnicodeString());
  void DeleteIndex(const UnicodeString& name);
  // Lets the engine repair the table while opening it once.
  void RepairTable();
  Int64 GetLastAutoincValue(Int32 fieldIndex);
  Int64 GetLastAutoincValueByName(const UnicodeString& fieldName);
  // The engine cursor's operations of those names; "Nil pointer occured" when closed.
  void FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, UnicodeString& indexName,
                                  bool& created, fw::TStrings& caseOptions);
  bool IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions);
  void SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions);
  // Takes the index (and its count of significant fields) of another open table.
  void TakeIndexFrom(TCrvTable& source);

  // ---- Index fields, keys and ranges ----
  Int32 IndexFieldCount() const { return static_cast<Int32>(IndexFieldNumbers().size()); }
  // "Field index out of range" outside 0..IndexFieldCount-1; "Cannot access index field
  // '%s'" for a field without a field object.
  fw::TField* IndexField(Int32 index);
  // Enter the set-key state on the range start / end buffer (cleared); assign the index
  // fields, then Post (or leave by ApplyRange, which posts).
  void SetRangeStart();
  void SetRangeEnd();
  // The same without clearing the buffer.
  void EditRangeStart();
  void EditRangeEnd();
  // Whether the key being edited excludes its own value.
  bool GetKeyExclusive() const;
  void SetKeyExclusive(bool value);
  // The number of index fields the key being edited uses (0: all).
  Int32 GetKeyFieldCount() const;
  void SetKeyFieldCount(Int32 value);
  void ApplyRange();
  void CancelRange();
  // SetRangeStart, the index fields from startValues, SetRangeEnd, the fields from
  // endValues, ApplyRange.
  void SetRange(const std::vector<fw::Variant>& startValues, const std::vector<fw::Variant>& endValues);

  // ---- Framework overrides ----
  void Post() override;
  void Cancel() override;
  void DataEvent(fw::TDataEvent event, fw::NativeInt info = 0) override;
  void DefChanged(fw::TObject* sender) override;
  void InitFieldDefs() override;
  void UpdateIndexDefs() override;
  std::unique_ptr<fw::TIndexDef> PSGetDefaultOrder() override;
  UnicodeString PSGetKeyFields() override;
  UnicodeString PSGetTableName() override;
  fw::TIndexDefs* PSGetIndexDefs(fw::TIndexOptions options = {}) override;
  void PSSetCommandText(const UnicodeString& commandText) override;
  void PSSetParams(fw::TParams* params) override;

  // ---- Dataset operations ----
  TCrvCursor* CreateEngineCursor() override;
  void FreeEngineCursor() override;
  // The engine cursor's definitions are taken as they were copied when it was created
  // for this open; they are read afresh once the open is over.
  void OpenCursor(bool infoQuery) override;
  void ApplyMasterLink() override;

  // ---- Copy, import and restructure (CrvTableCopy.cpp) ----
  bool CopyTable(const UnicodeString& newTableName, UnicodeString& log, bool& cont,
                 const UnicodeString& destFileName = UnicodeString(), const UnicodeString& destPassword = UnicodeString(),
                 bool ignoreErrors = false, bool overwrite = false, bool copyIndexes = true, Int32 percentFrom = 0,
                 Int32 percentTo = 100);
  bool ImportTable(fw::TDataSet* source, UnicodeString& log, fw::TIndexDefs* sourceIndexDefs = nullptr);
  bool RestructureTable(UnicodeString& log);

  TCrvDataSetNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeRestructure, AfterRestructure;
  TCrvProgressEvent OnCopyProgress, OnImportProgress, OnRestructureProgress;
  // Stored only; no operation of this program raises them.
  TCrvDataSetNotifyEvent BeforeExport, AfterExport, BeforeBatchMove, AfterBatchMove;
  TCrvProgressEvent OnExportProgress, OnBatchMoveProgress;
  // The wait window of a running copy, import or restructure.
  std::unique_ptr<TCrvWaitWindow> WaitWindow;

  // The start, progress and end handlers the three operations use: the event when
  // assigned, else the wait window (CrvTableCopy.cpp).
  void DoBeforeCopy();
  void DoCopyProgress(fw::TObject* sender, Int32 percentDone, bool& cont);
  void DoAfterCopy();
  void DoBeforeImport();
  void DoImportProgress(fw::TObject* sender, Int32 percentDone, bool& cont);
  void DoAfterImport();
  void DoBeforeRestructure();
  void DoRestructureProgress(fw::TObject* sender, Int32 percentDone, bool& cont);
  void DoAfterRestructure();

  // ---- For the table operations and the SQL layer ----
  // "Missing TableName property" for an empty or blank TableName.
  void CheckTableName() const;
  // A new cursor of the held database component's session on TableName, opened as the
  // component's settings say (the caller holds the database component).
  std::unique_ptr<TCrvLocalCursor> OpenTableCursor();
  // A cursor for one table operation: the component's session, TableName, InMemory and
  // Temporary from the table, not read-only, exclusive. Not opened.
  std::unique_ptr<TCrvLocalCursor> NewOperationCursor();
  // ECrvException code "Cannot perform '%s' operation on a database in transaction" when
  // the cursor's session is in a transaction, unless the cursor's table is a temporary one.
  static void CheckNotInTransaction(TCrvCursor& cursor, const char16_t* operation, Int32 code);

 protected:
  void DoOnNewRecord() override;
  void InternalOpen() override;

 private:
  bool DisableTempFilesForCursor() const;
  void AddMissingFieldDefs();
  void BuildEngineDefinitions(TCrvFieldDefs& fields, TCrvIndexDefs& indexes, TCrvConstraintDefs& constraints);
  void SetIndex(const UnicodeString& name, bool fieldsIndex);
  UnicodeString ResolveIndexName(const UnicodeString& name, bool fieldsIndex);
  void BeginKeyEdit(TCrvKeyIndex index, bool clear);
  void PostKeyBuffer(bool commit);
  bool SetCursorRange();
  void PositionAfterRange(bool resync);
  void SetLinkRanges(const std::vector<fw::TField*>& masterFields);
  void MasterChanged();
  void MasterDisabled();
  void AssignIndexFields(const std::vector<fw::Variant>& values);

  UnicodeString tableName_;
  UnicodeString indexName_;
  bool indexFieldsGiven_ = false;
  // The order SetIndexByFields chose, while it is the table's index: its index is a
  // temporary one of the cursor's session, which a database file drops with the table's
  // last cursor; an open makes it again from these lists.
  struct TFieldsOrder {
    std::vector<UnicodeString> Fields, SortOrders, CaseOptions;
    UnicodeString IndexName;
  };
  std::unique_ptr<TFieldsOrder> fieldsOrder_;
  void RestoreFieldsOrder(TCrvCursor& cursor);
  bool temporaryTable_ = false;
  std::unique_ptr<fw::TMasterDataLink> masterLink_;
  TCrvExportToSqlOptions exportToSqlOptions_;
  // The key buffer being edited in dsSetKey, and a copy to restore on Cancel.
  TCrvKeyIndex editedKey_ = kiRangeStart;
  std::vector<Byte> savedKey_;
  // Set while the engine cursor being opened updates the index definitions alone.
  bool indexDefsOnly_ = false;
};

}  // namespace crv
