/*
 * Joins a table's field, index, constraint and record managers and moves cursors over its rows.
 * Schema calls hand definitions to the managers and report structure changes, except for statement
 * results and temporary indexes; cursors get shared copies of the definitions, remade when a stamp
 * moves. GetRecord fetches the current row's key when a step needs it, then GetNextVisibleRecord
 * takes the row from a finished bitmap, a search, the index or the record manager. Searches borrow
 * the cursor's Bof, Eof and CurrentRecordID and put them back on failure. The record manager's
 * change counter tells whether bitmaps and storage-order notes still hold.
 */
#include "dbengine/core/CrvTableData.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvPageManager.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvScopedBuffer.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "framework/os/Os.h"

namespace crv {

// While true, GetRecordBufferSize accepts a table without fields instead of raising 10131.
bool CrvDesignTime = false;

namespace {

UnicodeString Wide(const AnsiString& s) { return fw::os::AnsiToWide(s); }
AnsiString Narrow(const UnicodeString& s) {
  AnsiString a = fw::os::WideToAnsi(s);
  // The limit applies to the converted string, so it is checked after the conversion; a longer
  // name is cut without an error.
  if (a.size() > 255) a.resize(255);
  return a;
}

// A position saved from a cursor, put back when the scope ends (unless kept).
class TSavedPosition {
 public:
  // The position is three plain values: held here, not in a block from the memory
  // manager, since searches (a join's seek per row) save one every time.
  explicit TSavedPosition(TCrvCursor& cursor)
      : cursor_(cursor), bof_(cursor.Bof), eof_(cursor.Eof), recordID_(cursor.CurrentRecordID) {}
  // Puts back the three position values only. The bytes in the cursor's CurrentRecord buffer are
  // not saved, so a search that overwrote them leaves them changed.
  ~TSavedPosition() {
    if (!restore_) return;
    cursor_.Bof = bof_;
    cursor_.Eof = eof_;
    cursor_.CurrentRecordID = recordID_;
  }
  void Keep() { restore_ = false; }
  TSavedPosition(const TSavedPosition&) = delete;
  TSavedPosition& operator=(const TSavedPosition&) = delete;

 private:
  TCrvCursor& cursor_;
  const bool bof_;
  const bool eof_;
  // Copies, not references: the cursor's own values change during the search that this object
  // guards.
  const TCrvRecordID recordID_;
  bool restore_ = true;
};

}  // namespace

// ---- Life ------------------------------------------------------------------------------------

TCrvTableData::TCrvTableData(TCrvDatabaseData* databaseData) : DatabaseData(databaseData) {}

// The managers go first and the cursor list after them, while DatabaseData is still set; only then
// does the database drop its entry for this table. The cursors themselves are not freed, since the
// list holds plain pointers.
TCrvTableData::~TCrvTableData() {
  FieldManager.reset();
  IndexManager.reset();
  ConstraintManager.reset();
  RecordManager.reset();
  Cursors.clear();
  if (DatabaseData) DatabaseData->RemoveTableData(this);
}

// Caches the upper-case name beside the exact name it was made from, so a changed TableName is
// noticed at the next call without anyone resetting the cache. The returned reference is to the
// cached member, whose text changes when the name is next remade.
const UnicodeString& TCrvTableData::UpperCaseTableName() {
  // The name it was made of compared as bytes: a temporary table's long name costs a
  // character-by-character compare more than the rest of the look-up.
  const bool current = upperCaseMade_ && upperCaseOf_.size() == TableName.size() &&
                       std::memcmp(upperCaseOf_.data(), TableName.data(), TableName.size() * sizeof(char16_t)) == 0;
  if (!current) {
    upperCaseName_ = fw::os::UpperCase(TableName);
    upperCaseOf_ = TableName;
    upperCaseMade_ = true;
  }
  return upperCaseName_;
}

// Without a record manager the counter reads 0, so callers can stamp or compare without a check of
// their own.
Int32 TCrvTableData::ChangeCounter() const { return RecordManager ? RecordManager->ChangeCounter : 0; }

// The IDs are written into the caller's own definitions. The Create methods therefore call this
// before they hand the list to a manager.
void TCrvTableData::AssignObjectIDs(TCrvMetaObjectDefs& definitions) {
  for (Int32 i = 0; i < definitions.GetCount(); ++i) definitions.GetItem(i)->ObjectID = DatabaseData->GetNextObjectID();
}

Int32 TCrvTableData::GetRecordBufferSize() {
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  if (fields.GetCount() == 0 && !CrvDesignTime)
    throw ECrvException(10131, u"Error creating table - no fields were specified");
  return FieldManager->MemoryRecordSize();
}

// ---- Schema ------------------------------------------------------------------------------------

void TCrvTableData::CountAsStructure(TCrvMetaObjectDefs& list, bool asChange) {
  // Statement results are left out here and in StructureChanged: making or altering one does not
  // count as a change of table structure.
  if (!StatementResult) list.CountAsTableStructure(asChange);
}

void TCrvTableData::StructureChanged() {
  if (!StatementResult) TCrvMetaObjectDefs::TableStructureChanged();
}

void TCrvTableData::CreateFieldManager(TCrvFieldDefs& fieldDefs) {
  AssignObjectIDs(fieldDefs);
  CountAsStructure(*FieldManager->FieldDefs);
  FieldManager->FieldDefs->Assign(fieldDefs);
  // The offsets and autoinc values belong to the fields just assigned, so both steps have to
  // follow Assign.
  FieldManager->CalculateMemoryOffsets();
  FieldManager->ResetAutoincValues();
}

void TCrvTableData::CreateIndexManager(TCrvIndexDefs& indexDefs) {
  AssignObjectIDs(indexDefs);
  IndexManager->AssignIndexDefs(indexDefs);
  StructureChanged();
}

// Kinds 0, 2, 3 and 4 pass; 1 and anything from 5 up raise the caller's code. The whole list is
// looked through without changing it.
void TCrvTableData::CheckConstraintKinds(const TCrvConstraintDefs& constraintDefs, Int32 code) {
  for (Int32 i = 0; i < constraintDefs.GetCount(); ++i) {
    const Byte type = constraintDefs.GetItem(i)->ConstraintType;
    if (type == 1 || type > 4) throw ECrvException(code, u"Not implemented yet");
  }
}

void TCrvTableData::CreateConstraintManager(TCrvConstraintDefs& constraintDefs) {
  // Checked before IDs are given out or the old constraints replaced, so a refused list leaves the
  // table's constraints as they were.
  CheckConstraintKinds(constraintDefs, 30058);
  AssignObjectIDs(constraintDefs);
  // Each constraint whose target has a table name is pointed at this table, whatever name it came
  // with. This is done on the caller's list, before Assign takes it over.
  const AnsiString tableName = Narrow(TableName);
  for (Int32 i = 0; i < constraintDefs.GetCount(); ++i)
    if (AnsiString* name = ConstraintTarget(*constraintDefs.GetItem(i)).TableName) *name = tableName;
  CountAsStructure(*ConstraintManager->ConstraintDefs);
  ConstraintManager->ConstraintDefs->Assign(constraintDefs);
  ConstraintManager->ResolveConstraints();
  ConstraintManager->GenerateConstraintNames();
}

// Returns the shared pointer by value: the caller's copy is made while the lock is held and stays
// valid after another thread has the member remade.
std::shared_ptr<TCrvFieldDefs> TCrvTableData::CursorFieldDefs() {
  TCrvTableLock lock(*this);
  return CursorFieldDefsLocked();
}

// For callers that already hold the table lock, since it returns a reference to the member. The
// copy is remade when the stamp of the table's fields has moved. A cursor that holds the earlier
// copy keeps it alive through its own shared pointer, so the list is replaced and never altered in
// place.
const std::shared_ptr<TCrvFieldDefs>& TCrvTableData::CursorFieldDefsLocked() {
  const TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  if (!cursorFieldDefs_ || cursorFieldDefsStamp_ != fields.Stamp()) {
    auto copy = std::make_shared<TCrvFieldDefs>();
    copy->Assign(fields);
    copy->CalculateMemoryOffsets();
    // Numbers each field by its place in the table, so a cursor's field can be traced back to the
    // table's; the first field gets 0.
    for (Int32 i = 0; i < copy->GetCount(); ++i) copy->GetItem(i)->TableFieldNo = i;
    cursorFieldDefs_ = std::move(copy);
    cursorFieldDefsStamp_ = fields.Stamp();
  }
  return cursorFieldDefs_;
}

std::shared_ptr<TCrvConstraintDefs> TCrvTableData::CursorConstraintDefs() {
  TCrvTableLock lock(*this);
  return CursorConstraintDefsLocked();
}

std::shared_ptr<TCrvConstraintDefs> TCrvTableData::CursorConstraintDefsLocked() {
  // A table without a constraint manager gives a new empty list at each call, so callers need no
  // null check; this list is not cached.
  if (!ConstraintManager) return std::make_shared<TCrvConstraintDefs>();
  const TCrvConstraintDefs& constraints = *ConstraintManager->ConstraintDefs;
  if (!cursorConstraintDefs_ || cursorConstraintDefsStamp_ != constraints.Stamp()) {
    auto copy = std::make_shared<TCrvConstraintDefs>();
    copy->Assign(constraints);
    cursorConstraintDefs_ = std::move(copy);
    cursorConstraintDefsStamp_ = constraints.Stamp();
  }
  return cursorConstraintDefs_;
}

// The data begins at the first field's offset, which need not be 0. With no fields the offset is
// 0, but GetRecordBufferSize then raises 10131 except at design time.
void TCrvTableData::InitCursorRecordLayout(TCrvCursor& cursor) {
  const TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  cursor.FieldDataOffset = fields.GetCount() > 0 ? fields.GetItem(0)->MemoryOffset : 0;
  cursor.RecordDataSize = GetRecordBufferSize();
}

// Inside a transaction this and CancelChanges do nothing: the session's pages are neither
// committed nor rolled back by a single change.
void TCrvTableData::ApplyChanges(Int32 sessionID, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->CommitSessionPages(sessionID);
}

void TCrvTableData::CancelChanges(Int32 sessionID, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->RollbackSessionPages(sessionID);
}

// Only checks for open cursors and reports the structure change; no rows or pages are removed
// here. With force the table goes ahead even while cursors are open.
void TCrvTableData::DeleteTable(TCrvCursor* /*cursor*/, bool force) {
  if (!force && !Cursors.empty())
    throw ECrvException(20017, u"Cannot delete table '%s'. Table is open by another dataset", {TableName});
  // A table of the same name made next may have other columns.
  StructureChanged();
}

void TCrvTableData::EmptyTable(TCrvCursor* cursor) {
  if (FieldManager) FieldManager->ResetAutoincValues();
  // Without a cursor there is no session to name, so -2 is passed, as in DeleteIndex.
  EmptyAllIndexes(cursor ? cursor->SessionID() : -2);
}

// There is no force here, and a cursor passed in gets no exemption: one registered cursor is
// enough to refuse the rename. The cached upper-case name needs no reset, since it is compared
// with TableName at each use.
void TCrvTableData::RenameTable(const UnicodeString& newName, TCrvCursor* /*cursor*/) {
  if (!Cursors.empty())
    throw ECrvException(10150, u"Cannot rename table '%s'. Table is open by another dataset", {TableName});
  TableName = newName;
  StructureChanged();
}

void TCrvTableData::AddCursor(TCrvCursor* cursor) { Cursors.push_back(cursor); }

// A cursor that is not in the list is ignored, so removing one twice does no harm.
void TCrvTableData::RemoveCursor(TCrvCursor* cursor) {
  const auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
  if (it != Cursors.end()) Cursors.erase(it);
}

void TCrvTableData::RenameField(const UnicodeString& oldName, const UnicodeString& newName) {
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  TCrvFieldDef* field = fields.FindByName(oldName);
  if (!field) throw ECrvException(30343, u"Field '%s' not found", {oldName});
  // The new name is looked up before anything changes. Giving a field its present name is refused
  // too, because the look-up finds the field itself.
  if (fields.FindByName(newName))
    throw ECrvException(30344, u"Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  field->Name = Narrow(newName);
  // The name was written straight into the definition, so the list has to be told, or copies made
  // from it earlier would still look current.
  fields.Changed();
  if (IndexManager) IndexManager->RenameField(oldName, newName);
}

// Renames all the fields or none. The pairs are applied in order, so one may use a name that an
// earlier pair set free.
void TCrvTableData::RenameFields(const std::vector<std::pair<UnicodeString, UnicodeString>>& names) {
  std::size_t done = 0;
  try {
    for (; done < names.size(); ++done) TCrvTableData::RenameField(names[done].first, names[done].second);
  } catch (...) {
    // The names before the refused one were free a moment ago: they take their old ones back.
    while (done > 0) {
      // Undone from the last to the first. After B to C and then A to B, the undo must turn B into
      // A before C into B; the other way round B would still be taken and the undo refused. The
      // qualified call runs this class's own RenameField, not an override.
      --done;
      TCrvTableData::RenameField(names[done].second, names[done].first);
    }
    throw;
  }
}

void TCrvTableData::AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor) {
  // Building the index may move the cursor over the rows; the caller gets its position back, also
  // when the index is refused with an exception.
  TSavedPosition saved(cursor);
  IndexManager->AddIndex(&cursor, indexDef);
  if (!indexDef.Temporary) StructureChanged();
  // A constraint is added only for a permanent index on a cursor that is not temporary, and only
  // after AddIndex succeeded, so a failed index leaves no constraint behind.
  if (!indexDef.Temporary && !cursor.Temporary && ConstraintManager)
    ConstraintManager->AddConstraintForIndex(indexDef);
}

void TCrvTableData::DeleteIndex(Int32 indexID, TCrvCursor* cursor) {
  Int32 sessionID = -2;
  if (cursor) {
    sessionID = cursor->SessionID();
    const Int32 at = IndexManager->IndexDefs->IndexOfObjectID(indexID);
    const bool temporary = at >= 0 && IndexManager->IndexDefs->GetItem(at)->Temporary;
    // The constraint goes before its index. Without a cursor this step is skipped and the
    // constraint definitions stay as they are.
    if (!temporary && !cursor->Temporary && ConstraintManager) ConstraintManager->DeleteConstraintForIndex(indexID);
  }
  // The kind is read before the drop, since the definition cannot be looked up afterwards. An ID
  // that is not found counts as permanent.
  const Int32 at = IndexManager->IndexDefs->IndexOfObjectID(indexID);
  const bool temporary = at >= 0 && IndexManager->IndexDefs->GetItem(at)->Temporary;
  IndexManager->DropIndex(sessionID, indexID);
  if (!temporary) StructureChanged();
}

void TCrvTableData::ReleaseRecordBuffer(Byte* /*recordBuffer*/) {}

// Does nothing here, so FreeRecordBlobs has no effect on a table that keeps this version.
void TCrvTableData::FreeBlobField(Byte* /*recordBuffer*/, Int32 /*fieldNo*/) {}

void TCrvTableData::FreeRecordBlobs(Byte* recordBuffer) {
  // Most calls for tables without BLOB fields end here, before the walk over the field list.
  if (!FieldManager->HasBlobFields()) return;
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  for (Int32 i = 0; i < fields.GetCount(); ++i)
    if (IsBlobBaseFieldType(fields.GetItem(i)->BaseFieldType)) FreeBlobField(recordBuffer, i);
}

Int64 TCrvTableData::GetLastAutoincValue(TCrvBaseSession* /*session*/, Int32 /*fieldNo*/) { return 0; }

void TCrvTableData::RefreshSessionIndexes(Int32 sessionID) {
  if (!IndexManager) return;
  // Works on a copy of the list, so the loop stays valid if a refresh adds or removes a cursor.
  const std::vector<TCrvCursor*> cursors = Cursors;
  for (TCrvCursor* cursor : cursors) {
    if (cursor->SessionID() != sessionID) continue;
    bool rebuilt = false;
    IndexManager->RefreshTemporaryIndexes(*cursor, rebuilt);
  }
}

// Deletes the first index until none is left, because the list shrinks with each drop and a
// running position would skip entries. A DeleteIndex that raises ends the loop with the remaining
// indexes in place.
void TCrvTableData::DeleteAllIndexes(TCrvCursor* cursor) {
  if (!IndexManager) return;
  while (IndexManager->IndexDefs->GetCount() > 0) DeleteIndex(IndexManager->IndexDefs->GetItem(0)->ObjectID, cursor);
}

void TCrvTableData::EmptyAllIndexes(Int32 sessionID) {
  if (IndexManager) IndexManager->EmptyAllIndexes(sessionID);
}

void TCrvTableData::FindOrCreateIndexForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                               fw::TStrings& caseOptions, UnicodeString& indexName, bool& created) {
  TCrvTableLock lock(*this);
  // Declared after the lock and therefore destroyed before it: the position is put back while the
  // table is still locked, on success as well as on failure.
  TSavedPosition saved(cursor);
  try {
    const Int32 id = IndexManager->FindOrCreateIndexForFields(cursor, fieldNames, created, sortOrders, caseOptions);
    const Int32 at = IndexManager->IndexDefs->IndexOfObjectID(id);
    if (at < 0) throw ECrvException(10324, u"Cannot find index by ID = %d", {id});
    indexName = Wide(IndexManager->IndexDefs->GetItem(at)->Name);
    // Only a temporary index is ever made here.
    ApplyTemporaryIndexChanges(cursor.SessionID(), cursor.InTransaction());
  } catch (...) {
    // A failure after the index was made, such as the missing ID above, also ends here, so the
    // half-finished temporary index changes are cancelled before the error goes on.
    CancelTemporaryIndexChanges(cursor.SessionID(), cursor.InTransaction());
    throw;
  }
}

bool TCrvTableData::IndexExistsForFields(TCrvCursor& cursor, fw::TStrings& fieldNames, fw::TStrings& sortOrders,
                                         fw::TStrings& caseOptions) {
  TCrvTableLock lock(*this);
  return IndexManager->IndexExistsForFields(fieldNames, sortOrders, caseOptions, *cursor.FieldDefs,
                                            cursor.SessionID());
}

bool TCrvTableData::HasDuplicateKey(Int32 sessionID, Int32 indexID, const TCrvRecordID& /*recordID*/, bool insert,
                                    const Byte* oldRecordBuffer, const Byte* recordBuffer) {
  // An empty table cannot hold a duplicate, so the index is not even fetched.
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  TCrvIndex* index = IndexManager->GetIndex(indexID);
  // The index answers whether the key is unique, hence the negation. An update without the old
  // record is checked like an insert, since there is no old key to compare with.
  if (insert || !oldRecordBuffer) return !index->CheckUniqueKey(sessionID, recordBuffer);
  return !index->CheckUniqueKeyOnUpdate(sessionID, oldRecordBuffer, recordBuffer);
}

// ---- Navigation ---------------------------------------------------------------------------------

void TCrvTableData::ReadRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                               TCrvIndexPositionCache* cache) {
  // The three checks share one message; the code alone tells which part was missing: 10015 the
  // records, 10380 the indexes, 10016 the caller's buffer.
  if (!RecordManager) throw ECrvException(10015, u"Nil pointer occured");
  if (!IndexManager) throw ECrvException(10380, u"Nil pointer occured");
  if (!nav.RecordBuffer) throw ECrvException(10016, u"Nil pointer occured");
  // Rereading the current record goes by its ID straight to the record manager, even with an index
  // active; only a move needs the index order.
  if (nav.IndexID != -1 && nav.Mode != grmCurrent)
    IndexManager->GetRecord(sessionID, nav, changeStamp, cache);
  else
    RecordManager->GetRecord(sessionID, nav);
}

// Tests the row in cursor.CurrentRecord, so that buffer must be filled first. Either end may be
// missing, which leaves that side open.
bool TCrvTableData::IsInRange(TCrvCursor& cursor) {
  if (!cursor.IsRangeActive()) return true;
  TCrvIndex* index = IndexManager->GetIndex(cursor.CurrentIndexID);
  if (cursor.RangeStartKey) {
    const Int32 c = index->CompareKeys(cursor.CurrentRecord, cursor.RangeStartKey, cursor.RangeStartKeyFieldCount);
    // With a start key of 10, a record keyed 10 compares as 0: it is inside the range normally and
    // outside when the start is exclusive. The end below mirrors this. Only the given number of
    // key fields is compared, so a partial key covers all records that share it.
    if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndKey) {
    const Int32 c = index->CompareKeys(cursor.CurrentRecord, cursor.RangeEndKey, cursor.RangeEndKeyFieldCount);
    if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

// Keeps a finished bitmap right after one row changed, without a rebuild. CurrentRecord and
// CurrentRecordID must both be those of the changed row. An unfinished bitmap is left alone, as
// EnsureRecordBitmap builds it when needed.
void TCrvTableData::KeepBitmap(TCrvCursor& cursor, bool deleted) {
  TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get();
  if (!bitmap || !bitmap->Complete) return;
  if (deleted || !IsRecordAccepted(cursor))
    bitmap->ExcludeRecord(cursor.CurrentRecordID);
  else
    bitmap->IncludeRecord(cursor.CurrentRecordID);
}

// A row must pass the range, the filter expression, the SQL condition and the callback, in that
// order; the first refusal ends the test. Missing conditions accept every row.
bool TCrvTableData::IsRecordAccepted(TCrvCursor& cursor) {
  if (!IsInRange(cursor)) return false;
  const TCrvExpressionServices& services = ExpressionServices();
  for (TCrvExpression* expression : {cursor.FilterExpression.get(), cursor.SQLCondition}) {
    if (!expression) continue;
    // Expressions take field values from the buffer assigned to them, so this must come before
    // each evaluation.
    services.AssignRecordBuffer(expression, cursor.CurrentRecord);
    if (!services.GetBooleanValue(expression)) return false;
  }
  if (cursor.FilterCallback && !cursor.FilterCallback(cursor.CurrentRecord)) return false;
  return true;
}

bool TCrvTableData::IndexReadsInStorageOrder(Int32 indexID) {
  if (indexID == -1 || !IndexManager || !RecordManager) return false;
  const TCrvIndex* index = IndexManager->FindOpenIndex(indexID);
  // The note counts only while the table's change counter is the one it was made at; after a
  // change it lapses by itself and reads go through the index again.
  return index && index->FollowsStorageOrder && index->StorageOrderChangeCounter == RecordManager->ChangeCounter;
}

void TCrvTableData::ForgetKeptPositions() {
  for (TCrvCursor* cursor : Cursors) {
    if (cursor->PositionCache) cursor->PositionCache->Forget();
    // -1 is never a counter the table takes again: the bitmap is outdated and built anew.
    if (cursor->RecordBitmap) cursor->RecordBitmap->Stamp = -1;
  }
  // Comparing counters is not enough here: if the counter came back to the noted value, an old
  // note would pass in IndexReadsInStorageOrder. Clearing the flag rules that out.
  if (IndexManager)
    for (const auto& index : IndexManager->OpenIndexes) index->FollowsStorageOrder = false;
}

// A move under a filter or range first finds the next ID from the bitmap or a search and then
// reads that row; everything else is one plain read, by index or in storage order.
TCrvGetRecordResult TCrvTableData::GetNextVisibleRecord(TCrvCursor& cursor, TCrvGetRecordMode mode, bool /*build*/) {
  if (mode != grmCurrent && cursor.NeedsRecordBitmap()) {
    TCrvRecordID next = cursor.CurrentRecordID;
    const bool fromStart = cursor.Bof || cursor.Eof;
    TCrvRecordBitmap* const bitmap = cursor.RecordBitmap.get();
    // Every step of a cursor over a finished bitmap: the next record comes from the bitmap
    // (as the search would give it) without setting up a search for each row.
    if (BitmapAnswers(cursor, bitmap)) {
      if (!FindNextInBitmap(cursor, *bitmap, fromStart, mode == grmNext, next))
        return mode == grmNext ? grrEof : grrBof;
    } else {
      TCrvSearchParams params;
      params.Cursor = &cursor;
      params.Forward = mode == grmNext;
      params.FromStart = fromStart;
      params.RecordID = cursor.CurrentRecordID;
      params.Bitmap = bitmap;
      if (!SearchRecord(params)) return mode == grmNext ? grrEof : grrBof;
      next = params.RecordID;
    }
    TCrvNavigationRecord nav;
    nav.Mode = grmCurrent;
    nav.RecordID = next;
    nav.RecordBuffer = cursor.CurrentRecord;
    RecordManager->GetRecord(cursor.SessionID(), nav);
    // The cursor moves only when the row was really read; otherwise its position stays and the
    // result tells why.
    if (nav.Result == grrOK) {
      cursor.CurrentRecordID = nav.RecordID;
      cursor.Bof = false;
      cursor.Eof = false;
    }
    return nav.Result;
  }
  TCrvNavigationRecord nav;
  nav.Mode = mode;
  nav.IndexID = cursor.CurrentIndexID;
  nav.RecordID = cursor.CurrentRecordID;
  nav.RecordBuffer = cursor.CurrentRecord;
  nav.Bof = cursor.Bof;
  nav.Eof = cursor.Eof;
  if (mode != grmCurrent && IndexReadsInStorageOrder(nav.IndexID)) {
    // The same record as through the index, without a walk of it; the ends as it marks them.
    nav.IndexID = -1;
    RecordManager->GetRecord(cursor.SessionID(), nav);
    if (nav.Result == grrEof) nav.Eof = true;
    if (nav.Result == grrBof) nav.Bof = true;
  } else {
    ReadRecord(cursor.SessionID(), nav, ChangeCounter(), cursor.PositionCache.get());
  }
  // Moves of a restricted cursor were handled above, so this meets only a reread of the current
  // row. A row that no longer passes the filter gives grrNotFound and leaves the position alone,
  // though CurrentRecord already holds the new bytes.
  if (nav.Result == grrOK && cursor.NeedsRecordBitmap() && !IsRecordAccepted(cursor)) return grrNotFound;
  cursor.CurrentRecordID = nav.RecordID;
  cursor.Bof = nav.Bof;
  cursor.Eof = nav.Eof;
  return nav.Result;
}

TCrvGetRecordResult TCrvTableData::GetRecord(TCrvCursor& cursor, TCrvGetRecordMode mode) {
  if (!RecordManager) throw ECrvException(10015, u"Nil pointer occured");
  // An empty table answers grrEof in every mode, also for a step backwards.
  if (RecordManager->RecordCount == 0) return grrEof;
  Byte* navigationKey = nullptr;
  struct FreeKey {
    TCrvCursor& cursor;
    // A reference to the local pointer, because the buffer is allocated after this object is made.
    // On leaving, the cursor's pointer is cleared first, so it never points at freed memory.
    Byte*& key;
    ~FreeKey() {
      cursor.NavigationKeyBuffer = nullptr;
      if (key) {
        // An exception leaving a destructor would end the program, so an error found while freeing
        // is dropped.
        try {
          MemoryManager.FreeAndNil(key);
        } catch (...) {
        }
      }
    }
  } freeKey{cursor, navigationKey};
  // The current record's key is for reads through an index or a search from it; a read in an
  // index whose order is the storage order needs none.
  // A step answered by a finished bitmap needs no key either.
  const bool throughBitmap = cursor.NeedsRecordBitmap();
  if (cursor.IndexFieldCount > 0 && mode != grmCurrent && !cursor.Bof && !cursor.Eof &&
      (throughBitmap ? !BitmapAnswers(cursor, cursor.RecordBitmap.get())
                     : !IndexReadsInStorageOrder(cursor.CurrentIndexID))) {
    // Large enough for both the cursor's layout and the stored record: with 120 and 96 bytes it
    // takes 120. The key is read into its own block so that CurrentRecord is not overwritten.
    navigationKey = static_cast<Byte*>(MemoryManager.AllocMem(std::max(cursor.RecordBufferSize, RecordManager->RecordSize)));
    TCrvNavigationRecord nav;
    nav.Mode = grmCurrent;
    nav.RecordID = cursor.CurrentRecordID;
    nav.RecordBuffer = navigationKey;
    RecordManager->GetRecord(cursor.SessionID(), nav);
    // The row the step would start from can no longer be read, so there is no key to go on from.
    if (nav.Result != grrOK) return grrNotFound;
    cursor.NavigationKeyBuffer = navigationKey;
  }
  return GetNextVisibleRecord(cursor, mode);
}

// Searches from the start whatever the current position, so it finds the first match and not the
// next one. With no match, or on an exception, the cursor stays where it was.
bool TCrvTableData::Locate(TCrvCursor& cursor, TCrvExpression* expression) {
  if (!expression) throw ECrvException(10272, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  TSavedPosition saved(cursor);
  TCrvSearchParams params;
  params.Cursor = &cursor;
  params.Expression = expression;
  params.FromStart = true;
  params.Forward = true;
  if (!SearchRecord(params)) return false;
  saved.Keep();
  cursor.Bof = false;
  cursor.Eof = false;
  cursor.CurrentRecordID = params.RecordID;
  TCrvNavigationRecord nav;
  nav.Mode = grmCurrent;
  nav.RecordID = params.RecordID;
  nav.RecordBuffer = cursor.CurrentRecord;
  // The search yields only the ID; the row is read into CurrentRecord here so that the caller sees
  // the found record.
  ReadRecord(cursor.SessionID(), nav, ChangeCounter(), cursor.PositionCache.get());
  return true;
}

// Looks for the first record that satisfies the key held by the cursor, in its current index. It
// sets only the position: unlike Locate, it makes no read of the found row afterwards.
bool TCrvTableData::GotoKey(TCrvCursor& cursor, Byte searchKind) {
  TCrvTableLock lock(*this);
  TSavedPosition saved(cursor);
  TCrvScanSearchCondition key(true);
  key.ScanKind = static_cast<TCrvScanKind>(searchKind);
  key.KeyFieldCount = cursor.KeyFieldCount;
  key.KeyBufferSize = cursor.KeyBufferSize;
  // The condition borrows the cursor's key buffer, which must stay unchanged until the search
  // returns.
  key.KeyBuffer = cursor.KeyBuffer;
  key.IndexID = cursor.CurrentIndexID;
  TCrvSearchParams params;
  params.Cursor = &cursor;
  params.KeyCondition = &key;
  params.FromStart = true;
  params.Forward = true;
  if (!SearchRecord(params)) return false;
  saved.Keep();
  cursor.Bof = false;
  cursor.Eof = false;
  cursor.CurrentRecordID = params.RecordID;
  return true;
}

// For a restricted cursor this counts the marked rows and may first have to search the whole table
// to build the bitmap. SetRecNo and GetRecNo call it with the lock already held, so the table lock
// must allow nested use by one thread.
Int64 TCrvTableData::GetRecordCount(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  if (cursor.NeedsRecordBitmap() && cursor.RecordBitmap) {
    EnsureRecordBitmap(cursor);
    return cursor.RecordBitmap->GetMarkedCount();
  }
  return GetPhysicalRecordCount(cursor);
}

void TCrvTableData::SetRecNo(TCrvCursor& cursor, Int64 recNo) {
  TCrvTableLock lock(*this);
  const Int64 count = GetRecordCount(cursor);
  if (count == 0) return;
  // A number past the end goes to the last record: 12 in a set of 10 becomes 10. An empty set
  // returned above, with the position untouched.
  if (recNo > count) recNo = count;
  cursor.Bof = false;
  cursor.Eof = false;
  // GetRecordCount has already brought the bitmap up to date, so its marks can be used directly.
  const bool restricted = cursor.NeedsRecordBitmap() && cursor.RecordBitmap;
  if (cursor.IsIndexActive()) {
    if (restricted) {
      TCrvKeyPath keyPath;
      // A bitmap over an index marks places in the index, not records, so the number gives a key
      // path first and the index then turns it into a record ID.
      cursor.RecordBitmap->GetKeyPathOfRecNo(cursor.CurrentIndexID, keyPath, recNo);
      GetRecordIDAtKeyPath(cursor.SessionID(), cursor.CurrentIndexID, cursor.CurrentRecordID, keyPath);
    } else {
      IndexManager->GetIndex(cursor.CurrentIndexID)->GetRecordIDByRecNo(cursor.SessionID(), cursor.CurrentRecordID, recNo);
    }
  } else if (restricted) {
    cursor.RecordBitmap->GetRecordIDOfRecNo(cursor.CurrentRecordID, recNo);
  } else {
    SetPhysicalRecNo(cursor, recNo);
  }
}

// The counterpart of SetRecNo. It gives -1 before the first and after the last record, for an
// empty set, and when an index is active and the row cannot be read or found in it.
Int64 TCrvTableData::GetRecNo(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  if (cursor.Bof || cursor.Eof) return -1;
  if (GetRecordCount(cursor) == 0) return -1;
  EnsureRecordBitmap(cursor);
  const bool restricted = cursor.NeedsRecordBitmap() && cursor.RecordBitmap;
  if (cursor.IsIndexActive()) {
    // The index finds a record by its key, so the row is read again into a private buffer;
    // CurrentRecord may hold edits and is neither used nor changed.
    TCrvScopedBuffer buffer(std::max(RecordManager->RecordSize, cursor.RecordBufferSize));
    TCrvNavigationRecord nav;
    nav.Mode = grmCurrent;
    nav.RecordID = cursor.CurrentRecordID;
    nav.RecordBuffer = buffer.Get();
    RecordManager->GetRecord(cursor.SessionID(), nav);
    if (nav.Result != grrOK) return -1;
    TCrvIndex* index = IndexManager->GetIndex(cursor.CurrentIndexID);
    if (restricted) {
      TCrvKeyPath keyPath;
      if (!index->FindRecordKeyPath(cursor.SessionID(), cursor.CurrentRecordID, &keyPath, buffer.Get())) return -1;
      return cursor.RecordBitmap->GetRecNoOfKeyPath(cursor.CurrentIndexID, keyPath);
    }
    return index->GetRecNoOfRecord(cursor.SessionID(), cursor.CurrentRecordID, buffer.Get());
  }
  if (restricted) return cursor.RecordBitmap->GetRecNoOfRecordID(cursor.CurrentRecordID);
  return GetPhysicalRecNo(cursor);
}

void TCrvTableData::ResetRecordBitmap(TCrvRecordBitmap& bitmap, Int32 indexID) {
  bitmap.Reset();
  bitmap.Stamp = ChangeCounter();
  // With an index the bits stand for key paths, without one for record IDs. A bitmap made for one
  // order cannot be read in the other.
  bitmap.ByKeyPath = indexID != -1;
}

// A finished bitmap is rebuilt only when outdated; an unfinished one is built only if the cursor
// is restricted at all.
void TCrvTableData::EnsureRecordBitmap(TCrvCursor& cursor) {
  TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get();
  if (!bitmap) return;
  if (bitmap->Complete) {
    if (bitmap->IsOutdated()) BuildRecordBitmap(cursor);
  } else if (cursor.NeedsRecordBitmap()) {
    BuildRecordBitmap(cursor);
  }
}

void TCrvTableData::BuildRecordBitmap(TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get();
  if (!bitmap) return;
  bitmap->Reset();
  if (!RecordManager || RecordManager->RecordCount == 0) {
    // An empty table: every visible record (none) is marked.
    ResetRecordBitmap(*bitmap, cursor.CurrentIndexID);
    bitmap->Complete = true;
    return;
  }
  Byte* const record = cursor.CurrentRecord;
  struct Restore {
    TCrvCursor& cursor;
    Byte* record;
    ~Restore() { cursor.CurrentRecord = record; }
  } restore{cursor, record};
  // Destroyed before the buffer guard and the lock, so position and buffer are both back in place
  // before another thread can enter.
  TSavedPosition saved(cursor);
  // The build runs without the caller's buffer, so the row it was showing is not overwritten by
  // the rows passed over.
  cursor.CurrentRecord = nullptr;
  cursor.Bof = true;
  cursor.Eof = false;
  TCrvSearchParams params;
  params.Cursor = &cursor;
  params.FromStart = true;
  params.Forward = true;
  params.Bitmap = bitmap;
  params.Build = true;
  // The result is not looked at: finding no visible row is a valid outcome of a build.
  SearchRecord(params);
}

// This and SetKeyPathOfBitNo must use the same entries per page of the same index, or a bit number
// would not lead back to its place. The number is an approximate position, not a record count.
Int64 TCrvTableData::GetBitNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) {
  Int32 perPage = 0, remainder = 0;
  IndexManager->GetIndex(indexID)->GetEntriesPerPage(perPage, remainder);
  return keyPath.GetApproximatePosition(perPage);
}

void TCrvTableData::SetKeyPathOfBitNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 bitNo) {
  Int32 perPage = 0, remainder = 0;
  IndexManager->GetIndex(indexID)->GetEntriesPerPage(perPage, remainder);
  keyPath.SetApproximatePosition(bitNo, perPage);
}

bool TCrvTableData::FindRecordKeyPath(Int32 sessionID, Int32 indexID, TCrvKeyPath& keyPath,
                                      const TCrvRecordID& recordID) {
  TCrvScopedBuffer buffer(RecordManager->RecordSize + kCrvRecordBufferTrailerSize);
  TCrvNavigationRecord nav;
  nav.Mode = grmCurrent;
  nav.RecordID = recordID;
  nav.RecordBuffer = buffer.Get();
  RecordManager->GetRecord(sessionID, nav);
  // Without the row there is no key to search the index with, so a record that cannot be read has
  // no key path.
  if (nav.Result != grrOK) return false;
  return IndexManager->GetIndex(indexID)->FindRecordKeyPath(sessionID, recordID, &keyPath, buffer.Get());
}

void TCrvTableData::GetRecordIDAtKeyPath(Int32 sessionID, Int32 indexID, TCrvRecordID& recordID,
                                         const TCrvKeyPath& keyPath) {
  IndexManager->GetIndex(indexID)->GetRecordIDAtKeyPath(sessionID, &keyPath, recordID);
}

}  // namespace crv
