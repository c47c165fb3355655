/*
 * Implements the table component on top of an engine cursor: creating, renaming and dropping
 * tables, indexes, key ranges, the master link and provider support. Operations on a closed table
 * hold the database open and work through a short-lived exclusive cursor, while opening the
 * component goes through CreateEngineCursor and keeps its cursor. Definitions exist in framework,
 * advanced and engine form and are converted from one to the next in both directions. Range bounds
 * are edited in one pair of key buffers and take effect when SetCursorRange copies them to the
 * applied pair; the master link fills the same buffers.
 */
#include "dbengine/sql/CrvTable.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvKeptBlocks.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvBlobStream.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/db/DBError.h"
#include "framework/os/Os.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StringLists.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

using fw::TDataSetState;

const char16_t kInTransaction[] = u"Cannot perform '%s' operation on a database in transaction";

// Key information behind a key buffer's KeyBufferSize bytes.
Byte& KeyModified(Byte* key, Int32 keyBufferSize) { return key[keyBufferSize]; }
// The information follows the key without padding: one byte for modified, one for exclusive, then
// four for the field count. With a KeyBufferSize of 100 these are byte 100, byte 101 and bytes 102
// to 105, so kCrvKeyInfoSize must cover at least six bytes.
Byte& KeyExclusiveByte(Byte* key, Int32 keyBufferSize) { return key[keyBufferSize + 1]; }
// Copied with memcpy because the count may lie at an address that is not aligned for an Int32.
Int32 ReadKeyFieldCount(const Byte* key, Int32 keyBufferSize) {
  Int32 v;
  std::memcpy(&v, key + keyBufferSize + 2, 4);
  return v;
}
void WriteKeyFieldCount(Byte* key, Int32 keyBufferSize, Int32 value) { std::memcpy(key + keyBufferSize + 2, &value, 4); }

// Puts a Boolean back at the end of a scope.
class TRestoreBool {
 public:
  // The old value is saved in the initialiser list, before the body overwrites the target. The
  // target must outlive this object.
  TRestoreBool(bool& target, bool value) : target_(target), saved_(target) { target = value; }
  ~TRestoreBool() { target_ = saved_; }
  TRestoreBool(const TRestoreBool&) = delete;
  TRestoreBool& operator=(const TRestoreBool&) = delete;

 private:
  bool& target_;
  bool saved_;
};

}  // namespace

// ---- Export options ------------------------------------------------------------------------

void TCrvExportToSqlOptions::Assign(const fw::TPersistent* source) {
  if (const auto* other = dynamic_cast<const TCrvExportToSqlOptions*>(source)) {
    Structure = other->Structure;
    AddDropTable = other->AddDropTable;
    BlobSettings = other->BlobSettings;
    Data = other->Data;
    FieldNamesInInserts = other->FieldNamesInInserts;
    return;
  }
  // Null or an object of another class ends here, and the base class decides what to do with it.
  fw::TPersistent::Assign(source);
}

// ---- Construction --------------------------------------------------------------------------

// A SELECT run makes and drops a component for each table it reads and for its result.
CRV_KEPT_BLOCKS_ALLOCATION(TCrvTable, 4)

TCrvTable::TCrvTable(fw::TComponent* owner)
    : TCrvDataSet(owner), masterLink_(std::make_unique<fw::TMasterDataLink>(this)) {
  keepCreateIfMissing_ = true;
  // The callbacks capture this, which holds because the table owns the link. A move of the master
  // record sets a new range, and losing the master cancels the range.
  masterLink_->OnMasterChange = [this] { MasterChanged(); };
  masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TCrvTable::~TCrvTable() {
  // Close while the table's own parts still stand.
  try {
    // A failing close is swallowed, since an exception leaving a destructor would end the process.
    // The link is detached in a try block of its own, so that it still happens after a failed
    // close.
    SetActive(false);
  } catch (...) {
  }
  try {
    masterLink_->SetDataSource(nullptr);
  } catch (...) {
  }
}

// ---- Properties ----------------------------------------------------------------------------

void TCrvTable::SetTableName(const UnicodeString& value) {
  // While a form is loading, the name is just stored: there is no check for an open table and no
  // change event.
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    tableName_ = value;
    return;
  }
  if (value == tableName_) return;
  // Setting the name the table already has returned above, so it is accepted even on an open
  // table; a different name is refused. The event sent afterwards reaches DataEvent, which marks
  // the index definitions as outdated because they describe the former table.
  CheckInactive();
  tableName_ = value;
  DataEvent(fw::TDataEvent::dePropertyChange);
}

void TCrvTable::SetIndexName(const UnicodeString& value) { SetIndex(value, false); }

// Index name and index field names share indexName_, and a flag tells which kind it holds, so
// setting one replaces the other. An empty field list is passed as an empty index name, which
// means no index.
void TCrvTable::SetIndexFieldNames(const UnicodeString& value) { SetIndex(value, !value.empty()); }

const UnicodeString& TCrvTable::GetMasterFields() const { return masterLink_->FieldNames(); }

void TCrvTable::SetMasterFields(const UnicodeString& value) { masterLink_->SetFieldNames(value); }

fw::TDataSource* TCrvTable::GetMasterSource() const { return masterLink_->DataSource(); }

void TCrvTable::SetMasterSource(fw::TDataSource* value) {
  // A source that leads back to this table would make it its own master, and each move would
  // trigger the next. Null is allowed and detaches the table.
  if (value && IsLinkedTo(value)) fw::DatabaseError(u"Circular datalinks are not allowed", this);
  masterLink_->SetDataSource(value);
}

void TCrvTable::CheckReadChange(const UnicodeString& property) const {
  TCrvDataSet::CheckReadChange(property);
  // A form read over an open table is stricter than the setters: IndexName and IndexFieldNames can
  // be changed on an open table in code, but a read that changes them is refused.
  if (fw::MatchText(property, {u"TableName", u"IndexName", u"IndexFieldNames", u"MasterFields", u"MasterSource"}))
    CheckInactive();
}

void TCrvTable::SetTemporaryTable(bool value) {
  CheckInactive();
  temporaryTable_ = value;
  // Turning the flag on also moves the table to the TEMP store. Turning it off leaves the database
  // name as it is.
  if (value) SetDatabaseName(u"TEMP");
}

// False covers more than a missing table: it is also the answer when no database name is set or
// when the database cannot be opened or asked. Callers therefore get no exception, but cannot tell
// these cases apart.
bool TCrvTable::GetExists() {
  if (GetDatabaseName().empty()) return false;
  try {
    TCrvDatabaseHold hold(*this, dbfTableOperation);
    return Database() && Database()->TableExists(tableName_);
  } catch (...) {
    return false;
  }
}

void TCrvTable::DataEvent(fw::TDataEvent event, fw::NativeInt info) {
  if (event == fw::TDataEvent::dePropertyChange) IndexDefs()->Invalidate();
  TCrvDataSet::DataEvent(event, info);
}

// Definitions changed by hand are to be kept in the form: the stored conditions of FieldDefs and
// IndexDefs in the property table ask for StoreDefs.
void TCrvTable::DefChanged(fw::TObject* /*sender*/) { StoreDefs = true; }

// ---- Helpers -------------------------------------------------------------------------------

void TCrvTable::CheckTableName() const {
  // Blank as Trim sees it, without making the trimmed copy at every open.
  if (std::all_of(tableName_.begin(), tableName_.end(), [](char16_t c) { return c <= u' '; }))
    fw::DatabaseError(u"Missing TableName property", this);
}

void TCrvTable::CheckNotInTransaction(TCrvCursor& cursor, const char16_t* operation, Int32 code) {
  // A temporary table (a statement's result, a sort's) belongs to the one who made it and
  // to no transaction: a query inside a transaction of the temporary store makes and drops
  // its own there.
  if (cursor.InTransaction() && !cursor.Temporary)
    throw ECrvException(code, kInTransaction, {UnicodeString(operation)});
}

// An in-memory table always works without temporary files. After that the database component
// decides, except when it was made on demand: nobody could set its options, so the data set's own
// flag counts instead.
bool TCrvTable::DisableTempFilesForCursor() const {
  if (GetInMemory()) return true;
  if (!Database()) return false;
  if (Database()->Temporary) return TemporaryFilesFlag;
  return Database()->DisableTempFiles;
}

// Makes a writable, exclusive cursor but does not open it. The caller needs a TCrvDatabaseHold
// first, otherwise there may be no database and 10510 is raised. The hold must also be declared
// before the cursor, so that the cursor is destroyed while the engine session is still held.
std::unique_ptr<TCrvLocalCursor> TCrvTable::NewOperationCursor() {
  if (!Database()) throw ECrvException(10510, u"Nil pointer occured");
  auto cursor = std::make_unique<TCrvLocalCursor>(Database()->GetEngineSession());
  cursor->TableName = tableName_;
  cursor->InMemory = GetInMemory();
  cursor->Temporary = temporaryTable_;
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  cursor->DisableTempFiles = DisableTempFilesForCursor();
  cursor->MarksUnfinished = MarksUnfinished;
  return cursor;
}

// Makes and opens a cursor with the component's own access settings, unlike NewOperationCursor,
// which is exclusive and writable. The opening, the definition reads of a closed table and
// RepairTable use it.
std::unique_ptr<TCrvLocalCursor> TCrvTable::OpenTableCursor() {
  CheckTableName();
  if (!Database()) throw ECrvException(10511, u"Nil pointer occured");
  auto cursor = std::make_unique<TCrvLocalCursor>(Database()->GetEngineSession());
  cursor->TableName = tableName_;
  cursor->Exclusive = Exclusive;
  cursor->ReadOnly = GetReadOnly() || Database()->GetReadOnly();
  cursor->InMemory = GetInMemory();
  cursor->Temporary = temporaryTable_;
  cursor->DisableTempFiles = DisableTempFilesForCursor();
  // RepairTable sets this flag for the length of its call; the repair then happens as part of
  // opening.
  cursor->RepairOnOpen = RepairFlag;
  cursor->CreateIfMissing = CrvDesignMode();
  AddMissingFieldDefs();
  if (cursor->CreateIfMissing && (temporaryTable_ || GetInMemory())) {
    // Only a cursor that may create its table needs the component's definitions.
    TCrvFieldDefs fields;
    TCrvIndexDefs indexes;
    TCrvConstraintDefs constraints;
    BuildEngineDefinitions(fields, indexes, constraints);
    cursor->OpenTable(&fields, &indexes, &constraints);
  } else {
    cursor->OpenTable(nullptr, nullptr, nullptr);
  }
  // The component takes over the cursor's state, so a writable table in a read-only database
  // reports itself as read-only too.
  if (cursor->ReadOnly) SetReadOnly(true);
  return cursor;
}

void TCrvTable::AddMissingFieldDefs() {
  fw::TFields* fields = Fields();
  if (!fields) return;
  for (fw::TField* field : *fields) {
    // Calculated and lookup fields have no column in the table, so they get no definition. A
    // definition that already exists under the field's name is left untouched, even if its type or
    // size differs.
    if (field->FieldKind() != fw::TFieldKind::fkData) continue;
    if (FieldDefs()->FindByName(field->FieldName())) continue;
    FieldDefs()->Add(field->FieldName(), field->DataType(), field->Size(), field->Required);
  }
}

void TCrvTable::BuildEngineDefinitions(TCrvFieldDefs& fields, TCrvIndexDefs& indexes,
                                       TCrvConstraintDefs& constraints) {
  // Framework index definitions replace the advanced ones when there are any; otherwise the
  // advanced ones stay. For fields the framework list wins as well, and it is filled from the
  // advanced list just when it is empty.
  if (IndexDefs()->Count() > 0) FrameworkToAdvIndexDefs(*IndexDefs(), AdvIndexDefs());
  if (FieldDefs()->Count() == 0) {
    AdvToFrameworkFieldDefs(AdvFieldDefs(), *FieldDefs());
  } else {
    FrameworkToAdvFieldDefs(*FieldDefs(), AdvFieldDefs());
  }
  // Indexes are converted before fields because the field conversion takes the engine's index list
  // as an argument.
  AdvToEngineIndexDefs(AdvIndexDefs(), indexes, *FieldDefs());
  AdvToEngineFieldDefs(AdvFieldDefs(), indexes, fields, constraints, temporaryTable_);
}

// ---- Table operations ----------------------------------------------------------------------

void TCrvTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TCrvDatabaseHold hold(*this, dbfTableOperation);
  std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
  AddMissingFieldDefs();
  // Field definitions: the advanced ones when given, else those of the framework.
  if (AdvFieldDefs().Count() == 0) {
    // GUID fields get the engine's fixed size whatever the definition says, before the sizes are
    // carried over to the advanced definitions.
    for (Int32 i = 0; i < FieldDefs()->Count(); ++i)
      if (FieldDefs()->Items(i)->DataType() == fw::ftGuid) FieldDefs()->Items(i)->SetSize(kCrvGuidSize);
    FrameworkToAdvFieldDefs(*FieldDefs(), AdvFieldDefs());
    CheckAdvFieldDefs(AdvFieldDefs(), tableName_);
  } else {
    // Advanced definitions win here and the framework list is rebuilt from them, the reverse of
    // the branch above. Either way both lists describe the same columns afterwards.
    NormalizeAdvFieldDefs(AdvFieldDefs());
    CheckAdvFieldDefs(AdvFieldDefs(), tableName_);
    AdvToFrameworkFieldDefs(AdvFieldDefs(), *FieldDefs());
  }
  if (AdvIndexDefs().Count() == 0)
    FrameworkToAdvIndexDefs(*IndexDefs(), AdvIndexDefs());
  else
    AdvToFrameworkIndexDefs(AdvIndexDefs(), *IndexDefs());
  // Indexed sizes: a column keeps its size when its field is of a sized type (or unknown
  // here); every other column takes 20.
  {
    // A trial conversion that serves to correct the sizes. Its results are written back by
    // position, so item i of this list must belong to item i of the advanced index definitions.
    TCrvIndexDefs sized;
    AdvToEngineIndexDefs(AdvIndexDefs(), sized, *FieldDefs());
    for (Int32 i = 0; i < sized.GetCount(); ++i) {
      TCrvIndexDef& def = *sized.GetItem(i);
      for (Int32 c = 0; c < def.GetColumnCount(); ++c) {
        TCrvIndexColumn& column = *def.GetColumn(c);
        const TCrvAdvFieldDef* field = AdvFieldDefs().Find(column.FieldName);
        if (!field) continue;
        // A size of 50 on a column of a sized type stays 50. The same 50 on an integer column, or
        // a size of 0 on a string column, becomes the default.
        const bool keeps = column.MaxIndexedSize > 0 &&
                           IsSizedAdvancedFieldType(static_cast<TCrvAdvancedFieldType>(field->DataType));
        if (!keeps) column.MaxIndexedSize = kCrvDefaultMaxIndexedSize;
      }
      EngineToAdvIndexDef(def, *AdvIndexDefs().Items(i));
    }
  }
  TCrvIndexDefs indexes;
  TCrvFieldDefs fields;
  TCrvConstraintDefs constraints;
  // Converted a second time, now from the corrected advanced definitions; the trial list above is
  // gone by then.
  AdvToEngineIndexDefs(AdvIndexDefs(), indexes, *FieldDefs());
  AdvToEngineFieldDefs(AdvFieldDefs(), indexes, fields, constraints, temporaryTable_);
  CheckNotInTransaction(*cursor, u"CreateTable", 20182);
  cursor->CreateTable(&fields, &indexes, &constraints);
  // The next Update then reads the definitions of the table just created instead of trusting the
  // ones used to create it.
  IndexDefs()->Invalidate();
}

void TCrvTable::DeleteTable() {
  CheckTableName();
  // Closes the table itself, where CreateTable and RenameTable refuse an open one. The component's
  // own cursor would otherwise stand in the way of the exclusive one made below.
  Close();
  TCrvDatabaseHold hold(*this, dbfTableOperation);
  std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
  CheckNotInTransaction(*cursor, u"DeleteTable", 20183);
  cursor->DeleteTable();
}

void TCrvTable::EmptyTable() {
  CheckInactive();
  TCrvDatabaseHold hold(*this, dbfTableOperation);
  std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
  cursor->EmptyTable();
}

void TCrvTable::RenameTable(const UnicodeString& newName) {
  CheckInactive();
  CheckTableName();
  {
    TCrvDatabaseHold hold(*this, dbfTableOperation);
    std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
    CheckNotInTransaction(*cursor, u"RenameTable", 20181);
    cursor->RenameTable(newName);
  }
  // Reached after the engine has renamed the table, so a refused or failed rename leaves the
  // component on the old name. The inner scope has released the cursor and the hold by then.
  tableName_ = newName;
}

void TCrvTable::ReplaceTable(const UnicodeString& successor) {
  CheckInactive();
  CheckTableName();
  // Asked before the hold: the question takes one of its own.
  const bool exists = GetExists();
  TCrvDatabaseHold hold(*this, dbfTableOperation);
  std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
  CheckNotInTransaction(*cursor, u"RenameTable", 20181);
  // True means the engine has put the successor in this table's place itself, and nothing is left
  // to do.
  if (cursor->ReplaceTable(successor)) return;
  // No table of this name in a database file: the successor only takes the name.
  if (exists) cursor->DeleteTable();
  // The roles are turned round: a new cursor stands for the successor and is renamed to this
  // table's name. For a table A with successor B, A is dropped if it existed, then B becomes A.
  cursor = NewOperationCursor();
  cursor->TableName = successor;
  cursor->RenameTable(tableName_);
}

bool TCrvTable::DeleteAbandonedTable() {
  CheckInactive();
  CheckTableName();
  TCrvDatabaseHold hold(*this, dbfTableOperation);
  std::unique_ptr<TCrvLocalCursor> cursor = NewOperationCursor();
  CheckNotInTransaction(*cursor, u"DeleteTable", 20183);
  return cursor->DeleteAbandonedTable();
}

void TCrvTable::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  RenameFields({{oldName, newName}});
}

void TCrvTable::RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names) {
  CheckInactive();
  // Renaming needs the table open exclusively, whatever the component is set to. This object is
  // declared before closeAgain, so the table is closed first and the old Exclusive value returns
  // after that. If Open fails, just the value is restored.
  TRestoreBool exclusive(Exclusive, true);
  Open();
  struct TCloseAgain {
    TCrvTable& table;
    ~TCloseAgain() {
      try {
        table.Close();
      } catch (...) {
      }
    }
  } closeAgain{*this};
  CheckNotInTransaction(*EngineCursor(), u"RenameField", 20179);
  // A local cursor takes the whole list in one call; any other cursor renames the fields one after
  // the other in the given order.
  if (auto* local = dynamic_cast<TCrvLocalCursor*>(EngineCursor()))
    local->RenameFields(names);
  else
    for (const auto& [oldName, newName] : names) EngineCursor()->RenameField(oldName, newName);
  FieldDefs()->Invalidate();
}

namespace {

// The table alone while an index is added or dropped (another session's open transaction
// writes the table's index pages at its commit); 20228 when another user has it open.
class TTableAlone {
 public:
  // When the lock is refused the constructor throws and the destructor does not run, so an unlock
  // always matches a lock that was obtained.
  TTableAlone(TCrvCursor& cursor, const UnicodeString& tableName) : cursor_(cursor) {
    if (!cursor_.LockTable(6, 50, true, false, 100))
      throw ECrvException(20228, u"Cannot access table '%s' in exclusive mode. Table is open by another user",
                          {tableName});
  }
  ~TTableAlone() {
    try {
      cursor_.UnlockTable(6, true);
    } catch (...) {
    }
  }
  TTableAlone(const TTableAlone&) = delete;
  TTableAlone& operator=(const TTableAlone&) = delete;

 private:
  TCrvCursor& cursor_;
};

}  // namespace

// Works on the component's own cursor when the table is open and on a private exclusive one when
// it is closed. An open table stays open and has to leave an edit first, through CheckBrowseMode.
void TCrvTable::AddIndex(const UnicodeString& name, const UnicodeString& fields, fw::TIndexOptions options,
                         const UnicodeString& descFields, const UnicodeString& caseInsFields) {
  FieldDefs()->Update();
  TCrvDatabaseHold hold(*this, dbfIndexDefs);
  std::unique_ptr<TCrvLocalCursor> own;
  TCrvCursor* cursor = EngineCursor();
  if (cursor && Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  } else {
    own = NewOperationCursor();
    cursor = own.get();
  }
  if (name.empty()) throw ECrvException(20046, u"Invalid index name '%s'", {UnicodeString()});
  if (fields.empty()) throw ECrvException(20047, u"Cannot find index field '%s'", {UnicodeString()});
  CheckNotInTransaction(*cursor, u"AddIndex", 20175);
  // The private cursor is opened after the names and the transaction state have been checked, so a
  // refused call does not touch the table.
  if (own) own->OpenTable(nullptr, nullptr, nullptr);
  // The field definitions must be loaded before the index definition is built, because that step
  // looks the named fields up in them.
  cursor->InitFieldDefs();
  TCrvIndexDef def;
  BuildEngineIndexDef(def, name, fields, options, false, descFields, caseInsFields, UnicodeString(),
                      *cursor->FieldDefs);
  // Declared after the private cursor, so the lock is released before the cursor it belongs to is
  // freed.
  const TTableAlone alone(*cursor, tableName_);
  cursor->AddIndex(def);
  IndexDefs()->Invalidate();
}

// Follows the same pattern as AddIndex: own cursor or private one, transaction check, open, lock,
// change, and finally outdated index definitions. The lock object again comes after the cursor.
void TCrvTable::DeleteIndex(const UnicodeString& name) {
  TCrvDatabaseHold hold(*this, dbfIndexDefs);
  std::unique_ptr<TCrvLocalCursor> own;
  TCrvCursor* cursor = EngineCursor();
  if (cursor && Active()) {
    CheckBrowseMode();
  } else {
    own = NewOperationCursor();
    cursor = own.get();
  }
  CheckNotInTransaction(*cursor, u"DeleteIndex", 20177);
  if (own) own->OpenTable(nullptr, nullptr, nullptr);
  cursor->InitFieldDefs();
  // As adding one: the drop would free pages another session's commit writes again.
  const TTableAlone alone(*cursor, tableName_);
  cursor->DeleteIndex(name);
  IndexDefs()->Invalidate();
}

void TCrvTable::RepairTable() {
  TCrvDatabaseHold hold(*this, dbfRepair);
  // OpenTableCursor passes the flag to the cursor, and opening does the repair. The cursor has no
  // further use and is dropped at once; the flag returns to its former value even when the open
  // fails.
  TRestoreBool repair(RepairFlag, true);
  std::unique_ptr<TCrvLocalCursor> cursor = OpenTableCursor();
  cursor.reset();
}

Int64 TCrvTable::GetLastAutoincValue(Int32 fieldIndex) {
  if (!EngineCursor()) throw ECrvException(10288, u"Nil pointer occured");
  return EngineCursor()->GetLastAutoincValue(fieldIndex);
}

Int64 TCrvTable::GetLastAutoincValueByName(const UnicodeString& fieldName) {
  fw::TField* field = FieldByName(fieldName);
  if (!EngineCursor()) throw ECrvException(10288, u"Nil pointer occured");
  // Field numbers start at 1 and the visible definitions at 0, so FieldNo 3 is item 2. That item's
  // TableFieldNo names the column in the table, which can differ when not every column is visible.
  // A FieldNo of 0 gives -1 and is reported as not found.
  const Int32 visible = field->FieldNo() - 1;
  const Int32 count = EngineCursor()->VisibleFieldDefs ? EngineCursor()->VisibleFieldDefs->GetCount() : 0;
  if (visible < 0 || visible >= count) fw::DatabaseErrorFmt(u"Field '%s' not found", {fieldName}, this);
  return EngineCursor()->GetLastAutoincValue(EngineCursor()->VisibleFieldDefs->GetItem(visible)->TableFieldNo);
}

void TCrvTable::FindOrCreateIndexForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                           UnicodeString& indexName, bool& created, fw::TStrings& caseOptions) {
  if (!EngineCursor()) throw ECrvException(10311, u"Nil pointer occured");
  EngineCursor()->FindOrCreateIndexForFields(fieldNames, sortOrders, indexName, created, caseOptions);
}

bool TCrvTable::IndexExistsForFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) {
  if (!EngineCursor()) throw ECrvException(10514, u"Nil pointer occured");
  return EngineCursor()->IndexExistsForFields(fieldNames, sortOrders, caseOptions);
}

void TCrvTable::SetIndexByFields(fw::TStrings& fieldNames, fw::TStrings& sortOrders, fw::TStrings& caseOptions) {
  if (!EngineCursor()) throw ECrvException(10319, u"Nil pointer occured");
  EngineCursor()->SetIndexByFields(fieldNames, sortOrders, caseOptions);
  // The engine decides which index serves the fields, and its name becomes the table's index. It
  // is kept as a plain index name, hence the cleared flag.
  indexName_ = EngineCursor()->IndexName;
  indexFieldsGiven_ = false;
  // Besides the name, the request itself is remembered with fields, sort orders and case options,
  // so that RestoreFieldsOrder can repeat it on a new cursor if the index is no longer there.
  auto order = std::make_unique<TFieldsOrder>();
  auto copy = [](const fw::TStrings& from, std::vector<UnicodeString>& to) {
    for (int i = 0; i < from.Count(); ++i) to.push_back(from[i]);
  };
  copy(fieldNames, order->Fields);
  copy(sortOrders, order->SortOrders);
  copy(caseOptions, order->CaseOptions);
  order->IndexName = indexName_;
  fieldsOrder_ = std::move(order);
  BuildIndexFieldList();
}

void TCrvTable::RestoreFieldsOrder(TCrvCursor& cursor) {
  // The remembered order counts as long as the index it produced is still the chosen one. Once
  // another index or a field list has been set, it is dropped for good.
  if (!fieldsOrder_ || indexFieldsGiven_ || indexName_ != fieldsOrder_->IndexName) {
    fieldsOrder_.reset();
    return;
  }
  const TCrvIndexDefs* defs = cursor.GetIndexDefs();
  if (defs && defs->FindByName(indexName_)) {
    // Selected first: selecting another index clears the count, and the open selects this
    // one again after us, which keeps it.
    cursor.SetIndexName(indexName_);
    cursor.IndexFieldCount = static_cast<Int32>(fieldsOrder_->Fields.size());
    return;
  }
  // The index does not exist on this cursor, so the engine is asked again with the same fields.
  // The new name goes to both places: if they differed, the next opening would take it for another
  // index and drop the order.
  fw::TStringList fields, orders, cases;
  for (const UnicodeString& f : fieldsOrder_->Fields) fields.Add(f);
  for (const UnicodeString& o : fieldsOrder_->SortOrders) orders.Add(o);
  for (const UnicodeString& c : fieldsOrder_->CaseOptions) cases.Add(c);
  cursor.SetIndexByFields(fields, orders, cases);
  indexName_ = fieldsOrder_->IndexName = cursor.IndexName;
}

void TCrvTable::TakeIndexFrom(TCrvTable& source) {
  if (!EngineCursor() || !source.EngineCursor()) throw ECrvException(10319, u"Nil pointer occured");
  SetIndexName(source.EngineCursor()->IndexName);
  // Set after the index, because selecting one clears the count.
  EngineCursor()->IndexFieldCount = source.EngineCursor()->IndexFieldCount;
  EngineCursor()->ResetRecordBitmap();
}

// ---- Opening -------------------------------------------------------------------------------

TCrvCursor* TCrvTable::CreateEngineCursor() {
  CheckTableName();
  // Forces the definitions to be read again, from the cursor this opening is about to use.
  IndexDefs()->Invalidate();
  TCrvCursor* cursor = borrowedCursor_;
  const bool owned = cursor == nullptr;
  TCrvLocalCursor* local = nullptr;
  // A lent cursor is used as it is and stays the property of its lender; one made here is released
  // from its unique_ptr and passes to the data set through SetCursor.
  if (owned) {
    local = OpenTableCursor().release();
    cursor = local;
  } else {
    local = cursor ? cursor->AsLocalCursor() : nullptr;
  }
  // Has to come before the index definitions are updated: UpdateIndexDefs uses the component's
  // cursor when there is one and would otherwise open a second one.
  SetCursor(cursor, owned);
  // A new cursor copied the table's definitions just now; a lent one (a projection
  // reopening over it) has stayed open since it did.
  if (local) local->DefinitionsFresh = true;
  if (!IndexDefsOnDemand || !indexName_.empty()) {
    // The open that follows reads the field definitions from this cursor; reading them
    // here for the index definitions, which do not use them, would do it twice.
    indexDefsOnly_ = true;
    fw::TFinally restore{[this] { indexDefsOnly_ = false; }};
    IndexDefs()->Update();
  }
  // Runs before the name is resolved, since it may replace indexName_ with the name of a newly
  // made index.
  if (fieldsOrder_) RestoreFieldsOrder(*cursor);
  const UnicodeString name = ResolveIndexName(indexName_, indexFieldsGiven_);
  if (!name.empty()) cursor->SetIndexName(name);
  return cursor;
}

void TCrvTable::FreeEngineCursor() { TCrvDataSet::FreeEngineCursor(); }

void TCrvTable::OpenCursor(bool infoQuery) {
  // The mark holds for the length of one opening. It is cleared on every way out, exceptions
  // included, and the cursor is looked up at that moment because it does not exist yet when this
  // line runs.
  fw::TFinally stale{[this] {
    TCrvCursor* cursor = EngineCursor();
    if (TCrvLocalCursor* local = cursor ? cursor->AsLocalCursor() : nullptr) local->DefinitionsFresh = false;
  }};
  TCrvDataSet::OpenCursor(infoQuery);
}

void TCrvTable::InternalOpen() { TCrvDataSet::InternalOpen(); }

void TCrvTable::InitFieldDefs() {
  // An open table reads the definitions from its own cursor. A closed one opens a cursor for this
  // call and frees it on return.
  if (EngineCursor()) {
    InternalInitFieldDefs();
    return;
  }
  TCrvDatabaseHold hold(*this, dbfFieldDefs);
  CheckTableName();
  std::unique_ptr<TCrvLocalCursor> cursor = OpenTableCursor();
  cursor->InitFieldDefs();
  SetEngineFieldDefs(cursor->VisibleFieldDefs);
  EngineToFrameworkFieldDefs(*cursor->VisibleFieldDefs, *cursor->ConstraintDefs, *FieldDefs());
  EngineToAdvFieldDefs(*cursor->VisibleFieldDefs, *cursor->FieldDefs, *cursor->ConstraintDefs, AdvFieldDefs(),
                       FieldDefs());
  // Restructuring starts from the table as it is: the caller edits this copy, while the advanced
  // definitions keep the present state.
  RestructureFieldDefs().Assign(AdvFieldDefs());
}

void TCrvTable::UpdateIndexDefs() {
  TCrvDatabaseHold hold(*this, dbfIndexDefs);
  // Skipped during CreateEngineCursor, which sets the flag because the opening reads the fields
  // itself.
  if (!indexDefsOnly_) FieldDefs()->Update();
  std::unique_ptr<TCrvLocalCursor> own;
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) {
    own = OpenTableCursor();
    cursor = own.get();
  }
  TCrvIndexDefs* defs = cursor->GetIndexDefs();
  if (!defs) return;
  // The definitions pass from engine to advanced to framework form, and the restructure list
  // starts as a copy of the advanced one.
  EngineIndexDefs().Assign(*defs);
  EngineToAdvIndexDefs(*defs, AdvIndexDefs());
  AdvToFrameworkIndexDefs(AdvIndexDefs(), *IndexDefs());
  RestructureIndexDefs().Assign(AdvIndexDefs());
  // Marks the list as current, so that the next Update does not read the table again until
  // something invalidates it.
  IndexDefs()->SetUpdated(true);
}

// ---- Index selection -----------------------------------------------------------------------

UnicodeString TCrvTable::ResolveIndexName(const UnicodeString& name, bool fieldsIndex) {
  // No index means natural order, and the definitions need not be read for it. A field list such
  // as City;Name is turned into the name of an index over these fields; a plain name is returned
  // unchanged.
  if (name.empty()) return {};
  IndexDefs()->Update();
  if (!fieldsIndex) return name;
  return IndexDefs()->FindIndexForFields(name)->Name;
}

void TCrvTable::SetIndex(const UnicodeString& name, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (name == indexName_ && fieldsIndex == indexFieldsGiven_) return;
  if (Active()) {
    // The cursor switches before the new choice is stored, so an unknown index leaves indexName_
    // as it was.
    const UnicodeString resolved = ResolveIndexName(name, fieldsIndex);
    SwitchToIndex(resolved);
    // The link's range consists of key values of the index in use, so it has to be built again for
    // the new one. The record buffers follow at the end with Resync.
    ApplyMasterLink();
  }
  indexName_ = name;
  indexFieldsGiven_ = fieldsIndex;
  if (Active()) Resync({});
}

fw::TField* TCrvTable::IndexField(Int32 index) {
  const std::vector<Int32>& numbers = IndexFieldNumbers();
  if (index < 0 || index >= static_cast<Int32>(numbers.size())) fw::DatabaseError(u"Field index out of range", this);
  const Int32 fieldNo = numbers[static_cast<std::size_t>(index)];
  fw::TField* field = FieldByNumber(fieldNo);
  if (!field) {
    UnicodeString name;
    // The name serves the message alone and stays empty when the number lies outside the
    // definitions.
    if (fieldNo >= 1 && fieldNo <= FieldDefs()->Count()) name = FieldDefs()->Items(fieldNo - 1)->Name();
    fw::DatabaseErrorFmt(u"Cannot access index field '%s'", {name}, this);
  }
  return field;
}

// ---- Keys and ranges -----------------------------------------------------------------------

void TCrvTable::BeginKeyEdit(TCrvKeyIndex index, bool clear) {
  CheckBrowseMode();
  TCrvCursor* cursor = EngineCursor();
  if (!cursor || !KeyBuffer(index)) throw ECrvException(10286, u"Nil pointer occured");
  Byte* key = KeyBuffer(index);
  const std::size_t size = static_cast<std::size_t>(cursor->KeyBufferSize + kCrvKeyInfoSize);
  // Keeps the whole buffer with the information behind it, so that Cancel can put back the flags
  // and the field count together with the values.
  savedKey_.assign(key, key + size);
  // Set starts with an empty bound, Edit continues with the present one. Clearing also zeroes the
  // information: not modified, inclusive, and a field count of 0, which stands for all index
  // fields.
  if (clear) {
    std::memset(key, 0, size);
    cursor->InitKeyBuffer(key);
  }
  editedKey_ = index;
  currentKeyBuffer_ = key;
  SetState(TDataSetState::dsSetKey);
  // The flag stored with the key carries over, so editing an existing bound and posting it
  // unchanged does not turn it into one that was never set.
  SetModified(KeyModified(key, cursor->KeyBufferSize) != 0);
  DataEvent(fw::TDataEvent::deDataSetChange);
}

void TCrvTable::SetRangeStart() { BeginKeyEdit(kiRangeStart, true); }

void TCrvTable::SetRangeEnd() { BeginKeyEdit(kiRangeEnd, true); }

void TCrvTable::EditRangeStart() { BeginKeyEdit(kiRangeStart, false); }

void TCrvTable::EditRangeEnd() { BeginKeyEdit(kiRangeEnd, false); }

bool TCrvTable::GetKeyExclusive() const {
  // Outside a key edit the getters answer with a neutral value, while the setters raise an error.
  if (State() != TDataSetState::dsSetKey || !currentKeyBuffer_ || !EngineCursor()) return false;
  return KeyExclusiveByte(currentKeyBuffer_, EngineCursor()->KeyBufferSize) != 0;
}

void TCrvTable::SetKeyExclusive(bool value) {
  if (State() != TDataSetState::dsSetKey || !currentKeyBuffer_ || !EngineCursor())
    fw::DatabaseError(u"Dataset not in edit or insert mode", this);
  KeyExclusiveByte(currentKeyBuffer_, EngineCursor()->KeyBufferSize) = value ? 1 : 0;
}

Int32 TCrvTable::GetKeyFieldCount() const {
  if (State() != TDataSetState::dsSetKey || !currentKeyBuffer_ || !EngineCursor()) return 0;
  return ReadKeyFieldCount(currentKeyBuffer_, EngineCursor()->KeyBufferSize);
}

void TCrvTable::SetKeyFieldCount(Int32 value) {
  if (State() != TDataSetState::dsSetKey || !currentKeyBuffer_ || !EngineCursor())
    fw::DatabaseError(u"Dataset not in edit or insert mode", this);
  // With an index of three fields, 5 becomes 3 and -1 becomes 0. A count of 0 is later read as all
  // fields.
  WriteKeyFieldCount(currentKeyBuffer_, EngineCursor()->KeyBufferSize, std::clamp(value, 0, IndexFieldCount()));
}

void TCrvTable::Post() {
  if (State() != TDataSetState::dsSetKey) {
    TCrvDataSet::Post();
    return;
  }
  // Flag and buffer are taken beforehand, because the base Post ends the key edit.
  const bool modified = Modified();
  Byte* key = currentKeyBuffer_;
  TCrvDataSet::Post();
  // SetCursorRange looks at this byte to decide whether the bound exists. A key posted without any
  // value stays unmodified and leaves its side of the range open.
  if (key && EngineCursor()) KeyModified(key, EngineCursor()->KeyBufferSize) = modified ? 1 : 0;
  currentKeyBuffer_ = nullptr;
}

void TCrvTable::Cancel() {
  if (State() != TDataSetState::dsSetKey) {
    TCrvDataSet::Cancel();
    return;
  }
  // Undoes the edit by copying back what BeginKeyEdit saved. The size is that of the saved copy,
  // so it matches the buffer as long as the cursor is the same.
  if (currentKeyBuffer_ && savedKey_.size() > 0) std::memcpy(currentKeyBuffer_, savedKey_.data(), savedKey_.size());
  TCrvDataSet::Cancel();
  currentKeyBuffer_ = nullptr;
}

bool TCrvTable::SetCursorRange() {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) throw ECrvException(10299, u"Nil pointer occured");
  Byte* start = KeyBuffer(kiRangeStart);
  Byte* end = KeyBuffer(kiRangeEnd);
  Byte* applyStart = KeyBuffer(kiCurRangeStart);
  Byte* applyEnd = KeyBuffer(kiCurRangeEnd);
  if (!start || !end || !applyStart || !applyEnd) throw ECrvException(10299, u"Nil pointer occured");
  const Int32 keySize = cursor->KeyBufferSize;
  const std::size_t size = static_cast<std::size_t>(keySize + kCrvKeyInfoSize);
  // The buffers are compared byte by byte below, so bytes that carry no value must not differ by
  // chance.
  for (Byte* key : {start, end, applyStart, applyEnd}) cursor->ClearUnusedRecordBytes(key);
  // False tells the caller that the range in force is already the wanted one, and the table then
  // keeps its position.
  if (std::memcmp(start, applyStart, size) == 0 && std::memcmp(end, applyEnd, size) == 0) return false;
  std::memcpy(applyStart, start, size);
  std::memcpy(applyEnd, end, size);
  // For an index of three fields, a stored count of 0 gives 3 and a count of 1 gives 1.
  auto count = [&](const Byte* key) {
    const Int32 n = ReadKeyFieldCount(key, keySize);
    return n > 0 ? n : IndexFieldCount();
  };
  // A bound that was never set leaves that side of the range open.
  Byte* lower = KeyModified(applyStart, keySize) ? applyStart : nullptr;
  Byte* upper = KeyModified(applyEnd, keySize) ? applyEnd : nullptr;
  // With neither bound set there is no range left, but the applied buffers did change, so the
  // caller still has to reposition.
  if (!lower && !upper) {
    cursor->CancelRange();
    return true;
  }
  cursor->SetRange(lower, upper, KeyExclusiveByte(applyStart, keySize) != 0, KeyExclusiveByte(applyEnd, keySize) != 0,
                   count(applyStart), count(applyEnd));
  return true;
}

void TCrvTable::PositionAfterRange(bool resync) {
  TCrvCursor* cursor = EngineCursor();
  // The lock is wanted but not required: if it is refused, positioning goes on without it and the
  // destructor leaves the unlock out.
  const bool locked = cursor->LockTable(1, 900, true, false, 100);
  struct TUnlock {
    TCrvCursor* cursor;
    bool locked;
    ~TUnlock() {
      if (!locked) return;
      try {
        cursor->UnlockTable(1, true);
      } catch (...) {
      }
    }
  } unlock{cursor, locked};
  if (resync)
    Resync({});
  else
    First();
}

void TCrvTable::ApplyRange() {
  CheckBrowseMode();
  if (!EngineCursor()) throw ECrvException(10296, u"Nil pointer occured");
  if (SetCursorRange()) PositionAfterRange(false);
}

void TCrvTable::CancelRange() {
  CheckBrowseMode();
  if (!EngineCursor()) throw ECrvException(10296, u"Nil pointer occured");
  // Moves the cursor to the record on display before the range goes, so that the Resync afterwards
  // finds the same record in the full table. ApplyRange goes to the first record instead.
  UpdateCursorPos();
  if (ResetRange()) PositionAfterRange(true);
}

void TCrvTable::AssignIndexFields(const std::vector<fw::Variant>& values) {
  const Int32 n = std::min(static_cast<Int32>(values.size()), IndexFieldCount());
  for (Int32 i = 0; i < n; ++i) IndexField(i)->SetAsVariant(values[static_cast<std::size_t>(i)]);
  // Two values for an index of three fields set the count to 2, so the third field does not limit
  // the range. Five values fill the three fields, and the rest are ignored.
  if (n < IndexFieldCount()) SetKeyFieldCount(n);
}

// There is no Post in between: SetRangeEnd and ApplyRange both begin with CheckBrowseMode, which
// has to end the pending key edit.
void TCrvTable::SetRange(const std::vector<fw::Variant>& startValues, const std::vector<fw::Variant>& endValues) {
  SetRangeStart();
  AssignIndexFields(startValues);
  SetRangeEnd();
  AssignIndexFields(endValues);
  ApplyRange();
}

// ---- Master link ---------------------------------------------------------------------------

void TCrvTable::SetLinkRanges(const std::vector<fw::TField*>& masterFields) {
  TCrvCursor* cursor = EngineCursor();
  Byte* start = KeyBuffer(kiRangeStart);
  Byte* end = KeyBuffer(kiRangeEnd);
  if (!cursor || !start || !end) throw ECrvException(10299, u"Nil pointer occured");
  const Int32 keySize = cursor->KeyBufferSize;
  const std::size_t size = static_cast<std::size_t>(keySize + kCrvKeyInfoSize);
  const bool modified = Modified();
  std::memset(start, 0, size);
  cursor->InitKeyBuffer(start);
  // Set directly, as no Post follows here that would do it; without it SetCursorRange would take
  // the bound for one never set.
  KeyModified(start, keySize) = 1;
  {
    Byte* savedKey = currentKeyBuffer_;
    currentKeyBuffer_ = start;
    // In this state field assignments go to the key buffer made current above, not to the record
    // on display. The state changes without the events of a real key edit.
    const TDataSetState saved = SetTempState(TDataSetState::dsSetKey);
    struct TRestore {
      TCrvTable& table;
      TDataSetState state;
      Byte* key;
      bool modified;
      // Runs even when an assignment fails, so the table does not stay in the key state. The
      // modified flag is restored as well, because filling the key is not a change to the record.
      ~TRestore() {
        table.RestoreState(state);
        table.currentKeyBuffer_ = key;
        table.SetModified(modified);
      }
    } restore{*this, saved, savedKey, modified};
    const Int32 n = std::min(static_cast<Int32>(masterFields.size()), IndexFieldCount());
    for (Int32 i = 0; i < n; ++i) IndexField(i)->Assign(masterFields[static_cast<std::size_t>(i)]);
    WriteKeyFieldCount(start, keySize, static_cast<Int32>(masterFields.size()));
  }
  // Both bounds are the same key, so the range holds the records whose leading index fields equal
  // the master's values.
  std::memcpy(end, start, size);
}

void TCrvTable::ApplyMasterLink() {
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    SetLinkRanges(masterLink_->Fields());
    // The result is ignored because the caller, SetIndex, resynchronises in any case.
    SetCursorRange();
  }
}

void TCrvTable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  SetLinkRanges(masterLink_->Fields());
  // Repositions just when the bounds have changed, so a change in the master that leaves the
  // linked values alone does not move the detail table.
  ApplyRange();
}

void TCrvTable::MasterDisabled() {
  if (!Active()) return;
  CancelRange();
}

// ---- New records ---------------------------------------------------------------------------

void TCrvTable::DoOnNewRecord() {
  // A new detail record starts with the master's values in the leading index fields, which keeps
  // it inside the current range. This happens before the base class continues with the new record.
  if (masterLink_->Active() && !masterLink_->Fields().empty()) {
    const std::vector<fw::TField*>& master = masterLink_->Fields();
    const Int32 n = std::min(static_cast<Int32>(master.size()), IndexFieldCount());
    for (Int32 i = 0; i < n; ++i) IndexField(i)->Assign(master[static_cast<std::size_t>(i)]);
  }
  TCrvDataSet::DoOnNewRecord();
  TCrvCursor* cursor = EngineCursor();
  if (!cursor || !cursor->VisibleFieldDefs) return;
  // BLOB and memo columns with a default value get it as 8-bit text. Most tables have
  // none: their column list says so without asking every field.
  const TCrvFieldDefs& visibleDefs = *cursor->VisibleFieldDefs;
  bool anyBlobDefault = false;
  for (Int32 i = 0, n = visibleDefs.GetCount(); i < n && !anyBlobDefault; ++i) {
    const TCrvFieldDef& def = *visibleDefs.GetItem(i);
    // The check is a range over the enumeration, so it relies on the BLOB and memo types standing
    // together from adtBlob to adtFormattedMemo.
    anyBlobDefault = def.AdvancedFieldType >= adtBlob && def.AdvancedFieldType <= adtFormattedMemo &&
                     !def.DefaultValue.IsNull();
  }
  if (!anyBlobDefault) return;
  for (fw::TField* field : *Fields()) {
    if (field->FieldKind() != fw::TFieldKind::fkData || !field->IsBlob()) continue;
    const Int32 visible = field->FieldNo() - 1;
    if (visible < 0 || visible >= cursor->VisibleFieldDefs->GetCount()) continue;
    const TCrvFieldDef& def = *cursor->VisibleFieldDefs->GetItem(visible);
    if (def.AdvancedFieldType < adtBlob || def.AdvancedFieldType > adtFormattedMemo) continue;
    if (def.DefaultValue.IsNull()) continue;
    AnsiString text = def.DefaultValue.GetAsAnsiString();
    if (def.DefaultExpression) {
      // The expression's value; its stored text when it cannot be evaluated.
      try {
        TCrvVariant value;
        // A null result gives empty text. If the evaluation reports failure or throws, text still
        // holds the stored default from above.
        if (def.EvaluateDefaultExpression(value)) text = value.IsNull() ? AnsiString() : value.GetAsAnsiString();
      } catch (const std::exception&) {
      }
    }
    TCrvBLOBStream stream(field, fw::TBlobStreamMode::bmWrite);
    if (!text.empty()) stream.Write(text.data(), static_cast<Int64>(text.size()));
  }
}

// ---- Provider support ----------------------------------------------------------------------

UnicodeString TCrvTable::PSGetTableName() { return tableName_; }

void TCrvTable::PSSetCommandText(const UnicodeString& commandText) {
  // An empty text is ignored and does not clear the table name.
  if (!commandText.empty()) SetTableName(commandText);
}

fw::TIndexDefs* TCrvTable::PSGetIndexDefs(fw::TIndexOptions /*options*/) { return IndexDefs(); }

// Picks the order for a provider: the index in use if all its fields are present as field
// components, then the first primary index, then the first unique one, else null.
std::unique_ptr<fw::TIndexDef> TCrvTable::PSGetDefaultOrder() {
  IndexDefs()->Update();
  auto allFieldsExist = [this](const fw::TIndexDef* def) {
    for (const UnicodeString& name : fw::SplitFieldNames(def->Fields))
      if (!FindField(name)) return false;
    return true;
  };
  auto copy = [](const fw::TIndexDef* def) {
    // The caller gets a copy of its own that belongs to no collection, so the table's definitions
    // are neither changed nor shared.
    auto result = std::make_unique<fw::TIndexDef>(nullptr, def->Name, def->Fields, def->Options);
    result->Assign(def);
    return result;
  };
  const fw::TIndexDef* chosen = nullptr;
  if (!indexName_.empty())
    chosen = indexFieldsGiven_ ? IndexDefs()->GetIndexForFields(indexName_) : IndexDefs()->FindByName(indexName_);
  if (chosen && allFieldsExist(chosen)) return copy(chosen);
  for (Int32 i = 0; i < IndexDefs()->Count(); ++i)
    if (IndexDefs()->Items(i)->Options.Contains(fw::TIndexOption::ixPrimary)) return copy(IndexDefs()->Items(i));
  for (Int32 i = 0; i < IndexDefs()->Count(); ++i)
    if (IndexDefs()->Items(i)->Options.Contains(fw::TIndexOption::ixUnique)) return copy(IndexDefs()->Items(i));
  return nullptr;
}

UnicodeString TCrvTable::PSGetKeyFields() {
  // An answer from the base class comes first. After it follows the first unique or primary index
  // whose fields are all present, and as a last resort every field name, joined as in A;B.
  UnicodeString keys = TCrvDataSet::PSGetKeyFields();
  if (!keys.empty()) return keys;
  // Updating the index definitions opens the table, which would raise an error if it is not there.
  if (GetExists()) {
    IndexDefs()->Update();
    for (Int32 i = 0; i < IndexDefs()->Count(); ++i) {
      const fw::TIndexDef* def = IndexDefs()->Items(i);
      if (!def->Options.Contains(fw::TIndexOption::ixUnique) && !def->Options.Contains(fw::TIndexOption::ixPrimary))
        continue;
      bool all = true;
      for (const UnicodeString& name : fw::SplitFieldNames(def->Fields))
        if (!FindField(name)) all = false;
      if (all) return def->Fields;
    }
  }
  for (const UnicodeString& name : GetFieldNames()) {
    if (!keys.empty()) keys += u";";
    keys += name;
  }
  return keys;
}

void TCrvTable::PSSetParams(fw::TParams* params) {
  if (params && params->Count() > 0) {
    Open();
    auto assign = [&] {
      Int32 indexed = 0;
      for (Int32 i = 0; i < params->Count(); ++i) {
        fw::TParam* param = params->Items(i);
        // A parameter that names a field goes to that field. One without a name, or with an
        // unknown one, takes the next index field, and just these are counted: after a parameter
        // named City, an unnamed one still gets index field 0.
        fw::TField* field = param->Name.empty() ? nullptr : FindField(param->Name);
        if (!field) field = IndexField(indexed++);
        field->SetAsVariant(param->Value());
      }
      // Fewer values than the index has fields bound the leading fields alone (as a master
      // link does); the fields left out would otherwise bound the range as nulls.
      if (params->Count() < IndexFieldCount()) SetKeyFieldCount(params->Count());
    };
    // The same values serve as lower and upper bound, which selects the records equal to them.
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  // The framework's reset alone: the data set's own reopens the table, which would drop
  // the range just set.
  fw::TDataSet::PSReset();
}

}  // namespace crv
