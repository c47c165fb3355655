#include "dbengine/sql/CrvDataSetSearch.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/db/DataSet.h"
#include "framework/rtl/StringLists.h"

// ---- Record copy ------------------------------------------------------------------------

namespace crv {

namespace {

// Puts a data set back on a remembered record however the copy ends.
class TBookmarkGuard {
 public:
  explicit TBookmarkGuard(fw::TDataSet& dataSet) : dataSet_(dataSet), bookmark_(dataSet.GetBookmark()) {}
  ~TBookmarkGuard() {
    if (bookmark_.empty() || !dataSet_.Active()) return;
    try {
      if (dataSet_.BookmarkValid(bookmark_)) dataSet_.GotoBookmark(bookmark_);
    } catch (const std::exception&) {
      // The copy's own outcome matters more than where the source stands afterwards.
    }
  }
  TBookmarkGuard(const TBookmarkGuard&) = delete;
  TBookmarkGuard& operator=(const TBookmarkGuard&) = delete;

 private:
  fw::TDataSet& dataSet_;
  fw::TBookmark bookmark_;
};

UnicodeString ErrorText(const std::exception& e) { return fw::ExceptionMessage(e); }

// Leaves the destination's insert state before an error passes on.
void CancelQuietly(fw::TDataSet& dataSet) {
  try {
    dataSet.Cancel();
  } catch (const std::exception&) {
  }
}

}  // namespace

bool CopyDataSetRecords(const UnicodeString& tableName, fw::TDataSet& source, fw::TDataSet& destination,
                        Int32 progressTo, Int32 progressFrom, const TCrvCopyProgressEvent& onProgress,
                        const TCrvCopyFieldMatcher& matchField, bool ignoreErrors, bool& cont, UnicodeString& log) {
  bool result = true;
  source.CheckBrowseMode();
  Int64 counter = 1;
  const Int64 range = static_cast<Int64>(progressTo) - progressFrom;
  // A source that cannot count its records (a negative count) is copied all the same;
  // with no total to measure against, its progress stays at the lower bound.
  const Int64 recordCount = source.RecordCount();
  const bool countKnown = recordCount > 0;
  Int64 step = 1;
  if (range != 0) step = countKnown ? recordCount / (range < 0 ? -range : range) + 1 : 30;
  const Int64 interval = std::min<Int64>(step, 30);

  source.Refresh();
  TBookmarkGuard restore(source);
  source.First();
  fw::TFieldDefs& defs = *source.FieldDefs();
  while (!source.Eof()) {
    destination.Insert();
    const bool sameCount = source.FieldCount() == defs.Count();
    for (Int32 i = 0; i < defs.Count(); ++i) {
      fw::TFieldDef& def = *defs.Items(i);
      fw::TField* from = sameCount ? source.Fields()->Fields(i) : source.FindField(def.Name());
      if (!from) {
        const ECrvException error(10499, u"Cannot copy field '%s' of table \"%s\": fields of its type are not "
                                         u"supported in this build",
                                  {def.Name(), tableName});
        log += error.Message() + u"\r\n";
        result = false;
        if (!ignoreErrors) {
          CancelQuietly(destination);
          throw error;
        }
        continue;
      }
      fw::TField* to = matchField ? matchField(from) : destination.FindField(from->FieldName());
      if (!to) continue;
      try {
        to->Assign(from);
      } catch (const std::exception& e) {
        log += fw::Format(u"Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to "
                          u"error: %s\r\n",
                          {tableName, counter, from->FieldName(), ErrorText(e)});
        result = false;
        try {
          to->Clear();
        } catch (const std::exception&) {
        }
        if (!ignoreErrors) {
          CancelQuietly(destination);
          throw;
        }
      }
    }
    try {
      destination.Post();
    } catch (const std::exception& e) {
      log += fw::Format(u"Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                        {tableName, counter, ErrorText(e)});
      log += u"\r\n";
      result = false;
      CancelQuietly(destination);
      if (!ignoreErrors || IsFileWriteFailure(e)) throw;
    }
    ++counter;
    source.Next();
    if ((counter - 2) % interval == 0) {
      Int64 position = progressFrom;
      if (countKnown) {
        position += std::llround(static_cast<double>(counter - 1) * static_cast<double>(range) /
                                 static_cast<double>(recordCount));
        // A source that grew while it was copied must not push the bar past its end.
        position = range >= 0 ? std::min<Int64>(position, progressTo) : std::max<Int64>(position, progressTo);
      }
      if (onProgress) {
        onProgress(&source, static_cast<Int32>(position), cont);
        if (!cont) {
          log += u"Terminated by User.\r\n";
          result = false;
          break;
        }
      }
    }
  }
  return result;
}

}  // namespace crv

// ---- Filters, searching and the provider interface of the engine's data set ----------------

namespace crv {

namespace {

[[noreturn]] void NilPointerOccured(Int32 code) { throw ECrvException(code, u"Nil pointer occured"); }

// Restores a temporary state (and the buffer it used) however the scope ends.
class TTempStateScope {
 public:
  TTempStateScope(TCrvDataSet& dataSet, fw::TDataSetState state, std::function<void()> undo = nullptr)
      : dataSet_(dataSet), saved_(dataSet.SetTempState(state)), undo_(std::move(undo)) {}
  ~TTempStateScope() {
    dataSet_.RestoreState(saved_);
    if (undo_) undo_();
  }
  TTempStateScope(const TTempStateScope&) = delete;
  TTempStateScope& operator=(const TTempStateScope&) = delete;

 private:
  TCrvDataSet& dataSet_;
  fw::TDataSetState saved_;
  std::function<void()> undo_;
};

}  // namespace

// The statement runner of the provider interface: the component layer's start-up installs it.
TCrvProviderStatementRunner& ProviderStatementRunner() {
  static TCrvProviderStatementRunner runner;
  return runner;
}

void TCrvDataSet::SetFiltered(bool value) {
  if (!Active()) {
    fw::TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10267);
  if (Filtered() != value) {
    if (value) {
      ApplyFilter();
    } else {
      ClearFilter();
    }
    fw::TDataSet::SetFiltered(value);
  }
  if (value) {
    First();
  } else {
    Refresh();
  }
}

void TCrvDataSet::SetFilterOptions(fw::TFilterOptions value) { SetFilterTextAndOptions(Filter(), value); }

void TCrvDataSet::SetFilterText(const UnicodeString& value) { SetFilterTextAndOptions(value, FilterOptions()); }

void TCrvDataSet::SetFilterTextAndOptions(const UnicodeString& text, fw::TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    if (!EngineCursor()) NilPointerOccured(10266);
  }
  const UnicodeString oldText = Filter();
  const fw::TFilterOptions oldOptions = FilterOptions();
  fw::TDataSet::SetFilterText(text);
  fw::TDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) {
    try {
      ApplyFilter();
    } catch (...) {
      // A text that does not parse leaves the filter that was in force, under its own text.
      fw::TDataSet::SetFilterText(oldText);
      fw::TDataSet::SetFilterOptions(oldOptions);
      throw;
    }
    First();
  }
}

void TCrvDataSet::SetOnFilterRecord(const fw::TFilterRecordEvent& value) {
  if (!Active()) {
    fw::TDataSet::SetOnFilterRecord(value);
    return;
  }
  if (!EngineCursor()) NilPointerOccured(10275);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  fw::TDataSet::SetOnFilterRecord(value);
  const bool has = static_cast<bool>(OnFilterRecord());
  if (had != has) {
    if (Filtered()) {
      ApplyFilter();
    } else {
      ClearFilter();
    }
    if (Filtered()) First();
  } else if (has && Filtered()) {
    // Another handler may answer otherwise: the records it accepted are asked again.
    EngineCursor()->ResetRecordBitmap();
    First();
  }
}

void TCrvDataSet::ApplyFilter() {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10269);
  InstallExpressionServices();
  if (!Filter().empty()) {
    // The cursor parses the text for itself with the data set's options and replaces its
    // filter only once the new text parsed and bound.
    cursor->SetFilter(Filter(), FilterOptions().Contains(fw::TFilterOption::foCaseInsensitive),
                      !FilterOptions().Contains(fw::TFilterOption::foNoPartialCompare));
  } else {
    cursor->ClearFilter();
  }
  if (OnFilterRecord()) {
    cursor->FilterCallback = [this](Byte* buffer) { return FilterRecordCallback(buffer); };
    cursor->FilterCallbackCursor = cursor;
  } else {
    cursor->FilterCallback = nullptr;
    cursor->FilterCallbackCursor = nullptr;
  }
  cursor->ResetRecordBitmap();
}

void TCrvDataSet::ClearFilter() {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10270);
  cursor->ClearFilter();
  // An unfiltered data set's handler answers every record with yes: asking it would only
  // keep the cursor on its record bitmap.
  cursor->FilterCallback = nullptr;
  cursor->FilterCallbackCursor = nullptr;
  cursor->ResetRecordBitmap();
}

bool TCrvDataSet::HasFilterHandler() const { return Filtered() && static_cast<bool>(OnFilterRecord()); }

bool TCrvDataSet::FilterRecordCallback(Byte* buffer) {
  if (!HasFilterHandler()) return true;
  Byte* const savedBuffer = filterBuffer_;
  filterBuffer_ = buffer;
  TTempStateScope scope(*this, fw::TDataSetState::dsFilter, [this, savedBuffer] { filterBuffer_ = savedBuffer; });
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
  return accept;
}

bool TCrvDataSet::LocateRecord(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                               fw::TLocateOptions options) {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) throw ECrvException(10271, u"Cannot perform LOCATE on a closed dataset");
  InstallExpressionServices();
  CheckBrowseMode();
  CursorPosChanged();
  fw::TStringList fields;
  for (const UnicodeString& name : fw::SplitFieldNames(keyFields)) fields.Add(name);
  std::vector<TCrvVariant> values(keyValues.size());
  std::vector<TCrvVariant*> valuePointers;
  for (std::size_t i = 0; i < keyValues.size(); ++i) {
    values[i].SetAsVariant(keyValues[i]);
    valuePointers.push_back(&values[i]);
  }
  Byte* const buffer = TempBuffer();
  Byte* const savedFilterBuffer = filterBuffer_;
  Byte* const savedCurrent = cursor->CurrentRecord;
  filterBuffer_ = buffer;
  cursor->CurrentRecord = buffer;
  TTempStateScope scope(*this, fw::TDataSetState::dsFilter, [this, cursor, savedFilterBuffer, savedCurrent] {
    filterBuffer_ = savedFilterBuffer;
    cursor->CurrentRecord = savedCurrent;
  });
  const bool found = cursor->Locate(fields, valuePointers, options.Contains(fw::TLocateOption::loPartialKey),
                                    options.Contains(fw::TLocateOption::loCaseInsensitive));
  // The record found is read into the buffer, where Lookup reads its fields.
  if (found && buffer && cursor->GetRecord(grmCurrent) != grrOK) return false;
  return found;
}

bool TCrvDataSet::Locate(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                         fw::TLocateOptions options) {
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(fw::TResyncMode{fw::TResyncModeFlag::rmExact, fw::TResyncModeFlag::rmCenter});
    DoAfterScroll();
  }
  return found;
}

fw::Variant TCrvDataSet::Lookup(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                                const UnicodeString& resultFields) {
  fw::Variant result = fw::Variant::Null();
  if (!LocateRecord(keyFields, keyValues, {})) return result;
  Byte* const buffer = TempBuffer();
  const fw::TRecordBuffer savedCalcBuffer = CalcBuffer();
  SetCalcBuffer(buffer);
  TTempStateScope scope(*this, fw::TDataSetState::dsCalcFields, [this, savedCalcBuffer] { SetCalcBuffer(savedCalcBuffer); });
  CalculateFields(buffer);
  // One result field gives its value; several give an array of their values in order.
  const std::vector<fw::TField*> fields = GetFieldList(resultFields);
  if (fields.size() == 1) return fields.front()->GetAsVariant();
  if (fields.empty()) return result;
  std::vector<fw::Variant> values;
  values.reserve(fields.size());
  for (const fw::TField* field : fields) values.push_back(field->GetAsVariant());
  return fw::Variant::ArrayOf(std::move(values));
}

bool TCrvDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  bool found = false;
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10268);
  UpdateCursorPos();
  CursorPosChanged();
  fw::TGetResult got = fw::TGetResult::grError;
  {
    // The filter conditions of an unfiltered data set serve this one search.
    const bool filterForSearch = !Filtered();
    if (filterForSearch) ApplyFilter();
    fw::TRecordBuffer buffer = AllocRecordBuffer();
    struct TRelease {
      TCrvDataSet& dataSet;
      fw::TRecordBuffer& buffer;
      bool clearFilter;
      ~TRelease() {
        dataSet.FreeRecordBuffer(buffer);
        if (clearFilter) {
          try {
            dataSet.ClearFilter();
          } catch (...) {
          }
        }
      }
    } release{*this, buffer, filterForSearch};
    if (goForward) {
      if (restart) InternalFirst();
      got = GetRecord(buffer, fw::TGetMode::gmNext, false);
    } else {
      if (restart) InternalLast();
      got = GetRecord(buffer, fw::TGetMode::gmPrior, false);
    }
  }
  if (got == fw::TGetResult::grOK) {
    Resync(fw::TResyncMode{fw::TResyncModeFlag::rmExact, fw::TResyncModeFlag::rmCenter});
    found = true;
  }
  if (found) DoAfterScroll();
  return found;
}

Int32 TCrvDataSet::PSExecuteStatement(const UnicodeString& sql, fw::TParams* params, fw::TDataSet** /*resultSet*/) {
  const bool heldBefore = GetDatabaseFlag(dbfProvider);
  SetDatabaseFlag(dbfProvider, true);
  struct TRelease {
    TCrvDataSet& dataSet;
    bool keep;
    ~TRelease() {
      if (keep) return;
      try {
        dataSet.SetDatabaseFlag(dbfProvider, false);
      } catch (...) {
      }
    }
  } release{*this, heldBefore};
  const TCrvProviderStatementRunner& runner = ProviderStatementRunner();
  if (!runner) throw ECrvException(10530, u"SQL statements cannot be executed: the query component is not available");
  return runner(*this, sql, params);
}

UnicodeString TCrvDataSet::PSGetQuoteChar() { return u"`"; }

void TCrvDataSet::PSEndTransaction(bool commit) {
  struct TRelease {
    TCrvDataSet& dataSet;
    ~TRelease() {
      try {
        dataSet.SetDatabaseFlag(dbfProvider, false);
      } catch (...) {
      }
    }
  } release{*this};
  TCrvDatabase* database = Database();
  if (!database) return;
  if (commit) {
    database->Commit(true);
  } else {
    database->Rollback();
  }
}

bool TCrvDataSet::PSInTransaction() {
  TCrvCursor* cursor = EngineCursor();
  return cursor && cursor->Session && cursor->InTransaction();
}

bool TCrvDataSet::PSIsSQLBased() { return true; }

bool TCrvDataSet::PSIsSQLSupported() { return true; }

void TCrvDataSet::PSReset() {
  fw::TDataSet::PSReset();
  if (Active()) {
    Close();
    Open();
  }
}

void TCrvDataSet::PSStartTransaction() {
  SetDatabaseFlag(dbfProvider, true);
  try {
    Database()->StartTransaction();
  } catch (...) {
    SetDatabaseFlag(dbfProvider, false);
    throw;
  }
}

bool TCrvDataSet::PSUpdateRecord(fw::TUpdateKind updateKind, fw::TDataSet* delta) {
  if (!OnUpdateRecord) return false;
  fw::TUpdateAction action = fw::TUpdateAction::uaFail;
  OnUpdateRecord(delta, updateKind, action);
  return action == fw::TUpdateAction::uaApplied;
}

// ---- Operations of the SQL layer ------------------------------------------------------------

void TCrvDataSet::SetSQLCondition(TCrvExpression* expression, bool option1, bool option2) {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10300);
  InstallExpressionServices();
  cursor->SetSQLCondition(expression, option1, option2);
}

namespace {

// True when the cursor's visible fields after a projection are those the open data set was
// built from (same table fields, same names, same order) and nothing else a reopening
// would reset is set up: a plain table shown as opened, with nothing hung on its opening,
// closing or moving, and neither filter nor range (both of which a reopening drops).
bool ProjectionKeepsFields(TCrvDataSet& dataSet, const TCrvFieldDefs& before, const std::vector<Int32>& tableFieldNos,
                           TCrvCursor& cursor) {
  if (!dynamic_cast<TCrvTable*>(&dataSet) || !dataSet.Active() || dataSet.State() != fw::TDataSetState::dsBrowse ||
      dataSet.EngineCursor() != &cursor)
    return false;
  if (dataSet.Filtered() || dataSet.BeforeOpen || dataSet.AfterOpen || dataSet.BeforeClose || dataSet.AfterClose ||
      dataSet.BeforeScroll || dataSet.AfterScroll)
    return false;
  for (TCrvKeyIndex index : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd}) {
    const Byte* key = dataSet.KeyBufferIfMade(index);
    if (key && key[cursor.KeyBufferSize] != 0) return false;
  }
  const TCrvFieldDefs* after = cursor.VisibleFieldDefs.get();
  const TCrvFieldDefs& shown = dataSet.EngineFieldDefs();
  if (!after || after->GetCount() != before.GetCount() || after->GetCount() != shown.GetCount() ||
      static_cast<Int32>(tableFieldNos.size()) != after->GetCount())
    return false;
  for (Int32 i = 0; i < after->GetCount(); ++i) {
    const TCrvFieldDef* now = after->GetItem(i);
    if (now->TableFieldNo != tableFieldNos[static_cast<std::size_t>(i)] || now->Name != before.GetItem(i)->Name ||
        now->Name != shown.GetItem(i)->Name)
      return false;
  }
  return true;
}

// Whether a field shown under alias keeps its name: no alias, or the name itself (plain
// ASCII, so that it reads the same in every code page).
bool AliasKeepsName(const UnicodeString& alias, const AnsiString& name) {
  if (alias.empty()) return true;
  if (alias.size() != name.size()) return false;
  for (std::size_t i = 0; i < alias.size(); ++i)
    if (alias[i] >= 0x80 || alias[i] != static_cast<unsigned char>(name[i])) return false;
  return true;
}

}  // namespace

void TCrvDataSet::ApplyProjection(fw::TStrings& fields, fw::TStrings& aliases) {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) NilPointerOccured(10320);
  // The cursor lives through the close and open below: a cursor of the data set's own is
  // lent to the open step and owned again afterwards.
  const bool owned = cursorOwned_;
  struct TLeave {
    TCrvDataSet& dataSet;
    TCrvCursor* cursor;
    bool owned;
    ~TLeave() {
      cursor->ProjectionSet = false;
      if (auto* local = dynamic_cast<TCrvLocalCursor*>(cursor)) local->DefinitionsFresh = false;
      dataSet.SetBorrowedCursor(nullptr);
      if (dataSet.cursor_ == cursor) {
        dataSet.cursorOwned_ = owned;
      } else if (owned) {
        // No open took the lent cursor back (the data set stays closed after a failure):
        // nobody else holds it, and left alone it would keep its table open.
        delete cursor;
      }
    }
  } leave{*this, cursor, owned};
  // What the data set shows now, shown again when opening over the new list fails.
  const std::shared_ptr<TCrvFieldDefs> shownBefore = cursor->VisibleFieldDefs;
  bool unchanged = false;
  // A list naming every field of the table in its order under its own name, over visible
  // fields that are the table's own: setting it would build the very visible fields there
  // are (a result table gets this list as it is filled).
  bool sameList = !cursor->ProjectionSet && cursor->FieldDefs && cursor->VisibleFieldDefs &&
                  fields.GetCount() > 0 && fields.GetCount() == aliases.GetCount() &&
                  fields.GetCount() == cursor->FieldDefs->GetCount() &&
                  fields.GetCount() == cursor->VisibleFieldDefs->GetCount();
  std::vector<Int32> ownNos;
  for (Int32 i = 0; sameList && i < fields.GetCount(); ++i) {
    const TCrvFieldDef* shown = cursor->VisibleFieldDefs->GetItem(i);
    sameList = AliasKeepsName(aliases[i], shown->Name) && shown->TableFieldNo == i &&
               cursor->FieldDefs->IndexOfName(fields[i]) == i && shown->Name == cursor->FieldDefs->GetItem(i)->Name;
    ownNos.push_back(i);
  }
  if (sameList && ProjectionKeepsFields(*this, *cursor->VisibleFieldDefs, ownNos, *cursor)) {
    // What setting the list does besides.
    cursor->ResetRecordBitmap();
    unchanged = true;
  } else {
    // A list naming an unknown field leaves the fields the data set shows as they were.
    TCrvFieldDefs visible;
    std::vector<Int32> tableFieldNos;
    if (cursor->VisibleFieldDefs) {
      visible.Assign(*cursor->VisibleFieldDefs);
      // Copying a definition does not carry its place in the table's field list.
      for (Int32 i = 0; i < cursor->VisibleFieldDefs->GetCount(); ++i)
        tableFieldNos.push_back(cursor->VisibleFieldDefs->GetItem(i)->TableFieldNo);
    }
    try {
      cursor->SetProjection(fields, aliases);
    } catch (...) {
      if (cursor->VisibleFieldDefs) {
        // A list of the cursor's own: the one it had may be shared.
        cursor->VisibleFieldDefs = std::make_shared<TCrvFieldDefs>();
        cursor->VisibleFieldDefs->Assign(visible);
        for (Int32 i = 0; i < cursor->VisibleFieldDefs->GetCount() && i < static_cast<Int32>(tableFieldNos.size());
             ++i)
          cursor->VisibleFieldDefs->GetItem(i)->TableFieldNo = tableFieldNos[static_cast<std::size_t>(i)];
      }
      cursor->ResetRecordBitmap();
      throw;
    }
    unchanged = ProjectionKeepsFields(*this, visible, tableFieldNos, *cursor);
  }
  if (unchanged) {
    // The list names the fields the data set already shows, in the same order and under
    // the same names: reopening would build the very same fields and record layout, so
    // only what the reopening does beyond that is done here.
    auto& table = static_cast<TCrvTable&>(*this);
    table.IndexDefs()->Invalidate();
    table.IndexDefs()->Update();
    cursor->SetToBegin();
    First();
    if (TCrvDatabase* database = Database()) cursor->Session = database->GetEngineSession();
    return;
  }
  cursor->ProjectionSet = true;
  SetBorrowedCursor(cursor);
  cursor->SetToBegin();
  cursorOwned_ = false;
  try {
    Close();
    SetBorrowedCursor(cursor);
    Open();
  } catch (...) {
    // Back to the fields shown before: the list just set is what the open refused (two
    // fields under one name, say), so opening over it again would fail the same way. The
    // first failure is the one reported; when even this open fails, the data set stays
    // closed and the cursor is freed on the way out.
    try {
      Close();
      cursor->VisibleFieldDefs = shownBefore;
      cursor->ProjectionSet = shownBefore != nullptr;
      cursor->ResetRecordBitmap();
      SetBorrowedCursor(cursor);
      Open();
    } catch (...) {
    }
    throw;
  }
  if (TCrvDatabase* database = Database()) cursor->Session = database->GetEngineSession();
}

// ---- Record copy of the components --------------------------------------------------------

bool TCrvDataSet::CopyRecords(fw::TComponent* owner, fw::TDataSet* source, fw::TDataSet* destination,
                              Int32 progressTo, Int32 progressFrom, const TCrvProgressEvent& onProgress,
                              bool matchByDefinitions, bool ignoreErrors, bool& cont, UnicodeString& log) {
  UnicodeString tableName = u"unknown";
  if (auto* table = dynamic_cast<TCrvTable*>(owner)) tableName = table->GetTableName();
  TCrvCopyFieldMatcher matcher;
  auto* sourceTable = dynamic_cast<TCrvTable*>(source);
  auto* destinationTable = dynamic_cast<TCrvTable*>(destination);
  if (matchByDefinitions && sourceTable && destinationTable) {
    // A field keeps its object id through a restructure, also when it was renamed: the
    // new structure's definition with the source field's id tells where its value goes.
    matcher = [sourceTable, destinationTable](fw::TField* from) -> fw::TField* {
      const TCrvAdvFieldDef* old = sourceTable->AdvFieldDefs().Find(from->FieldName());
      const TCrvAdvFieldDefs& renewed = sourceTable->RestructureFieldDefs();
      if (old && old->FieldNo >= 0) {
        for (Int32 i = 0; i < renewed.Count(); ++i) {
          if (renewed.Items(i)->FieldNo != old->FieldNo) continue;
          if (i < destinationTable->FieldCount()) return destinationTable->Fields()->Fields(i);
          break;
        }
      }
      return destinationTable->FindField(from->FieldName());
    };
  }
  return CopyDataSetRecords(tableName, *source, *destination, progressTo, progressFrom, onProgress, matcher,
                            ignoreErrors, cont, log);
}

}  // namespace crv
