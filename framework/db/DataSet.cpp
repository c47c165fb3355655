/*
 * Keeps a window of record buffers over a cursor that the concrete data set supplies. buffers_
 * holds bufferCount_ buffers plus one spare; the first recordCount_ are filled, activeRecord_ is
 * the record shown, and currentRecord_ is the one the cursor stands on, or -1 when that is
 * unknown. Opening, scrolling and Resync fill the window through FetchNext and FetchPrior. Editing
 * leads from browse state through Edit, Insert or Append to Post or Cancel, after which the window
 * is read again around the cursor. DataEvent tells the linked data sources, and DisableControls
 * postpones their change events.
 */
#include "framework/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "framework/db/DataSource.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/VectorRoom.h"

namespace fw {

namespace {

// Stands in when no user interface is installed, so callers need no null check. A question is
// answered with its default result, and a reported exception is dropped.
class TSilentDataSetUI final : public IDataSetUI {
 public:
  void HandleException(TObject*, const std::exception&) override {}
  Int32 MessageBox(const UnicodeString&, const UnicodeString&, Int32, Int32 defaultResult) override {
    return defaultResult;
  }
  void ShowWait(const UnicodeString&) override {}
  void HideWait() override {}
  void ProcessMessages() override {}
};

TSilentDataSetUI silentUI;
IDataSetUI* currentUI = &silentUI;

// Writes the lowest byte first whatever the machine's own order, and needs no alignment:
// 0x01020304 becomes 04 03 02 01. GetInt32 reads the same layout back.
void PutInt32(void* dest, Int32 value) {
  auto* d = static_cast<Byte*>(dest);
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) d[i] = static_cast<Byte>(u >> (8 * i));
}

Int32 GetInt32(const void* source) {
  const auto* s = static_cast<const Byte*>(source);
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | s[i];
  return static_cast<Int32>(u);
}

// The bits are copied into an integer with memcpy, as reading a double through an integer pointer
// would be undefined, and are then stored lowest byte first.
void PutDouble(void* dest, double value) {
  std::uint64_t u;
  std::memcpy(&u, &value, sizeof u);
  auto* d = static_cast<Byte*>(dest);
  for (int i = 0; i < 8; ++i) d[i] = static_cast<Byte>(u >> (8 * i));
}

double GetDouble(const void* source) {
  const auto* s = static_cast<const Byte*>(source);
  std::uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | s[i];
  double value;
  std::memcpy(&value, &u, sizeof value);
  return value;
}

// Restores a temporary state (and the calculation buffer) when leaving a scope.
class TTempStateGuard {
 public:
  // Takes the state to go back to, usually straight from SetTempState, so the old state returns
  // even when a calculation throws.
  TTempStateGuard(TDataSet& dataSet, TDataSetState saved) : dataSet_(dataSet), saved_(saved) {}
  ~TTempStateGuard() { dataSet_.RestoreState(saved_); }

 private:
  TDataSet& dataSet_;
  TDataSetState saved_;
};

constexpr Int32 kMaxLinkDepth = 1000;  // guards walks along data sources against cycles

class TCounterGuard {
 public:
  explicit TCounterGuard(Int32& counter) : counter_(counter) { ++counter_; }
  ~TCounterGuard() { --counter_; }

 private:
  Int32& counter_;
};

}  // namespace

IDataSetUI::~IDataSetUI() = default;

IDataSetUI& DataSetUI() { return *currentUI; }

// Null installs the silent interface again, so currentUI is never null. The return value can be
// passed back later to restore what was there before.
IDataSetUI* SetDataSetUI(IDataSetUI* ui) {
  IDataSetUI* previous = currentUI;
  currentUI = ui ? ui : &silentUI;
  return previous;
}

// ---- life ---------------------------------------------------------------------------------

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      fields_(std::make_unique<TFields>(this)),
      fieldDefs_(std::make_unique<TFieldDefs>(this)),
      indexDefs_(std::make_unique<TIndexDefs>(this)) {}

// The links are moved into a local list first, so nothing that runs in UpdateState can change the
// list being walked. Each source's pointer is cleared before the source is told, so it already
// sees itself without a data set.
TDataSet::~TDataSet() {
  Destroying();
  // The concrete data set has closed itself; what is left are the links to others (told
  // without calling back into this half-destroyed object).
  std::vector<TDataSource*> sources;
  sources.swap(dataSources_);
  for (TDataSource* source : sources) {
    source->dataSet_ = nullptr;
    source->UpdateState();
  }
  fields_->Clear();
}

// A data set that is still opening counts as closed here, because its window is not filled yet.
void TDataSet::CheckActive() const {
  if (state_ == TDataSetState::dsInactive || state_ == TDataSetState::dsOpening)
    DatabaseError(u"Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(u"Cannot perform this operation on an open dataset", this);
}

// The base call comes first: as long as csLoading is set, SetActive would only store the value
// again. The flag is cleared before opening, so a failed open is not repeated by a later call.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

// A read that failed: the Active it held back for Loaded goes with it.
void TDataSet::EndLoading() {
  streamedActive_ = false;
  TComponent::EndLoading();
}

// Refuses a streamed change that an open data set could not take back if the read failed later.
// Names are compared without regard to case.
void TDataSet::CheckReadChange(const UnicodeString& property) const {
  TComponent::CheckReadChange(property);
  if (Active() && MatchText(property, {u"Filter", u"Filtered", u"FilterOptions", u"OnFilterRecord"}))
    DatabaseError(u"Cannot perform this operation on an open dataset", this);
  // Opened by the read (in Loaded), a master moves each open detail it feeds into its range,
  // and a failed read closing it again lets the detail go back to its first record.
  if (!Active() && SameText(property, u"Active"))
    for (const TDataSource* source : dataSources_)
      if (const TDataSet* detail = source->Enabled() ? source->OpenDetail() : nullptr)
        DatabaseError(u"Cannot perform this operation on an open dataset", detail);
}

void TDataSet::SetActive(bool value) {
  // Opening now could run before the filter, the fields or the linked components have been read.
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(this);
    state_ = TDataSetState::dsOpening;
    try {
      // The counter covers only the opening itself; it has dropped again by the time the handler
      // below closes the cursor.
      TCounterGuard reading(readingDefs_);
      OpenCursor(false);
      DoInternalOpen();
    } catch (...) {
      // The state falls back directly, without SetState, so the links hear nothing of an opening
      // that never succeeded.
      state_ = TDataSetState::dsInactive;
      try {
        CloseCursor();
        // Fields made for this opening must not pass for the user's own next time.
        if (defaultFields_) DestroyFields();
      } catch (...) {
        // the first failure is the one to report
      }
      throw;
    }
    state_ = TDataSetState::dsInactive;
    SetState(TDataSetState::dsBrowse);
    if (AfterOpen) AfterOpen(this);
    // An empty data set has no record to arrive at, so no scroll event follows the opening.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (BeforeClose) BeforeClose(this);
    // The links learn of the closing while the buffers still exist; CloseCursor frees them
    // afterwards.
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(this);
  }
}

void TDataSet::DoInternalOpen() {
  // Sizes the window for the linked controls. This does nothing when IsCursorOpen says no, which
  // is why the next line checks again.
  UpdateBufferCount();
  if (buffers_.empty()) SetBufListSize(1);  // a cursor that does not say it is open still gets a window
  ClearBuffers();
  InternalFirst();
  FillNext();
  // Opening ends on the first record, so bof_ is set at once; eof_ is set too only when nothing
  // could be read.
  bof_ = true;
  eof_ = recordCount_ == 0;
}

// With infoQuery only the field definitions are fetched and no cursor is opened for records.
void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // Has to be decided before InternalOpen, which may create fields: a list that is empty now means
  // that the fields belong to this opening and go with it if it fails.
  defaultFields_ = fields_->Count() == 0;
  InternalOpen();
  internalOpenDone_ = true;
}

// The buffers go first, while the concrete data set's cursor is still open, and InternalClose runs
// only if a cursor is open.
void TDataSet::CloseCursor() {
  FreeBuffers();
  internalOpenDone_ = false;
  if (IsCursorOpen()) InternalClose();
}

// An open cursor is asked directly and stays open. Otherwise the definitions are fetched by an
// info query that is closed again on either outcome; if closing fails as well, the first error is
// still the one thrown.
void TDataSet::InitFieldDefs() {
  TCounterGuard reading(readingDefs_);
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  CloseCursor();
}

// ---- fields -------------------------------------------------------------------------------

std::vector<TField*> TDataSet::GetFieldList(std::u16string_view fieldNames) const {
  // The list follows the order of the names given, so callers such as CalcLookupValue can match
  // values to fields by position.
  std::vector<TField*> list;
  for (const UnicodeString& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
  return list;
}

// Definitions of unknown type and hidden columns get no field. PutBackDefaultFields skips by the
// same test, and the two must stay alike, or kept fields would be paired with the wrong
// definitions.
void TDataSet::CreateFields() {
  fields_->Reserve(fields_->Count() + fieldDefs_->Count());
  ReserveComponents(ComponentCount() + fieldDefs_->Count());
  for (Int32 i = 0; i < fieldDefs_->Count(); ++i) {
    TFieldDef* def = fieldDefs_->Items(i);
    if (def->DataType() == ftUnknown || def->Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
    def->CreateField(this);
  }
}

// Works on a copy, as the list is emptied before the fields are deleted. A field owned by another
// component only leaves the list and lives on.
void TDataSet::DestroyFields() {
  std::vector<TField*> fields(fields_->begin(), fields_->end());
  fields_->Clear();
  for (TField* field : fields)
    if (field->Owner() == this) delete field;
}

// All or nothing: the loop checks every field before one is moved, so a false result leaves the
// list as it was. With stayOwned the fields leave the list but remain components of this data set;
// without it the caller holds them in kept and has to put them back or delete them.
bool TDataSet::TakeOutDefaultFields(std::vector<TField*>& kept, bool stayOwned) {
  for (TField* field : *fields_)
    if (field->Owner() != this || field->FieldKind() != TFieldKind::fkData || (!stayOwned && !field->IsUnlinked()))
      return false;
  kept.assign(fields_->begin(), fields_->end());
  fields_->Clear();
  if (!stayOwned)
    for (TField* field : kept) RemoveComponent(field);
  return true;
}

// Reuses fields taken out earlier instead of creating new ones. The first pass only compares, so a
// false result changes neither the list nor kept. Type, order and number must match exactly: three
// usable definitions against two kept fields fail at the third definition.
bool TDataSet::PutBackDefaultFields(std::vector<TField*>& kept, bool owned) {
  const Int32 defCount = fieldDefs_->Count();
  if (fields_->Count() != 0) return false;
  std::size_t next = 0;
  for (Int32 i = 0; i < defCount; ++i) {
    const TFieldDef* def = fieldDefs_->Items(i);
    if (def->DataType() == ftUnknown || def->Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
    if (next == kept.size()) return false;
    const TField* field = kept[next++];
    if (field->DataType() != def->DataType() || field->DataSet()) return false;
    if (owned ? field->Owner() != this : field->Owner() || !field->IsUnlinked()) return false;
    // Those going back as they are must still be bound to their definitions as BindFields
    // would bind them: the caller binds them no more.
    if (owned && (field->fieldNo_ != def->FieldNo() || !SameChars(field->FieldName(), def->Name()))) return false;
  }
  // Catches the opposite mismatch: three kept fields for two usable definitions leave next at 2.
  if (next != kept.size()) return false;
  // Data fields only, each holding its definition's name and number: bound, with no
  // calculated values in the record buffers.
  calcFieldsSize_ = 0;
  // Room is made before the first field moves, so the push_back calls below cannot fail halfway
  // and leave a field in neither place.
  fields_->Reserve(static_cast<Int32>(kept.size()));
  if (owned) {
    // Fields nobody else sees: back into the list as they went.
    for (TField* field : kept) {
      field->dataSet_ = this;
      fields_->fields_.push_back(field);
    }
    kept.clear();
    fields_->NamesChanged();
    return true;
  }
  ReserveComponents(ComponentCount() + static_cast<Int32>(kept.size()));
  const bool designing = ComponentState().Contains(TComponentStateFlag::csDesigning);
  next = 0;
  try {
    for (Int32 i = 0; i < defCount; ++i) {
      const TFieldDef* def = fieldDefs_->Items(i);
      if (def->DataType() == ftUnknown || def->Attributes().Contains(TFieldAttribute::faHiddenCol)) continue;
      TField* field = kept[next];
      // Set as a new one before the owner hears of it.
      def->ReuseField(*field);
      // A field kept from a design-time data set would otherwise go on behaving as if it were
      // being designed.
      if (!designing && field->ComponentState().Contains(TComponentStateFlag::csDesigning))
        field->SetDesigning(false);
      InsertComponent(field);
      // The definitions' names are distinct and the list was empty: no name can be there twice.
      field->dataSet_ = this;
      fields_->fields_.push_back(field);
      // Advanced only when the field is in the list, so that after a failure the handler's loop
      // starts with the very field that failed.
      ++next;
    }
  } catch (...) {
    // Fields already put back stay with the data set, so the name lookup has to be refreshed for
    // them before the error goes on.
    fields_->NamesChanged();
    // Those not yet taken back go as the fields of a failed open go.
    for (; next < kept.size(); ++next) delete kept[next];
    kept.clear();
    throw;
  }
  kept.clear();
  fields_->NamesChanged();
  return true;
}

namespace {

// Tells whether a field can read a definition's data although the types differ by name: ftString
// matches ftFixedChar and ftMemo matches ftFmtMemo, while ftSmallint and ftInteger do not match.
bool SameStorage(TFieldType a, TFieldType b) {
  auto group = [](TFieldType t) {
    switch (t) {
      case ftFixedChar: return ftString;
      case ftFixedWideChar: return ftWideString;
      case ftFmtMemo: return ftMemo;
      default: return t;
    }
  };
  return group(a) == group(b);
}

}  // namespace

// Gives stored fields the number of their definition, and calculated and lookup fields a place in
// the calculated part of the record buffer. Without binding it only resets the size of that part,
// which also turns GetCalcFields off.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  if (!binding) return;
  // Fields made from the definitions come in their order: the definition after the last
  // one bound is tried first. A name given is unique among the definitions (they refuse a
  // second one), so the definition found there is the one a search finds.
  Int32 nextDef = 0;
  for (TField* field : *fields_) {
    switch (field->FieldKind()) {
      case TFieldKind::fkCalculated:
      case TFieldKind::fkLookup:
        if (field->FieldKind() == TFieldKind::fkLookup &&
            (!field->LookupDataSet() || field->LookupDataSet() == this || field->KeyFields.empty() ||
             field->LookupKeyFields.empty() || field->LookupResultField.empty()))
          DatabaseErrorFmt(u"Lookup information for field '%s' is incomplete", {field->DisplayName()}, this);
        field->fieldNo_ = 0;
        // Two calculated fields of 8 and 4 bytes get offsets 0 and 9, and calcFieldsSize_ ends at
        // 14.
        field->offset_ = calcFieldsSize_;
        calcFieldsSize_ += field->GetDataSize() + 1;  // the has-value byte, then the value
        break;
      default: {
        const UnicodeString& name = field->FieldName();
        // With definitions A, B, C and fields A, C, the field A leaves nextDef at 1; B does not
        // match C, so IndexOf finds 2 and nextDef becomes 3.
        Int32 index = -1;
        if (!name.empty() && nextDef < fieldDefs_->Count() &&
            (fieldDefs_->Items(nextDef)->Name() == name || SameText(fieldDefs_->Items(nextDef)->Name(), name)))
          index = nextDef;
        else
          index = fieldDefs_->IndexOf(name);
        if (index < 0) DatabaseErrorFmt(u"Field '%s' not found", {field->DisplayName()}, this);
        const TFieldDef* def = fieldDefs_->Items(index);
        nextDef = index + 1;
        // Checked before the number is assigned, because the field would otherwise read the record
        // with the wrong layout.
        if (!SameStorage(def->DataType(), field->DataType()))
          DatabaseErrorFmt(u"Type mismatch for field '%s', expecting: %s actual: %s",
                           {field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(def->DataType())},
                           this);
        field->fieldNo_ = def->FieldNo();
        break;
      }
    }
  }
}

// ---- the window of record buffers ---------------------------------------------------------

TRecordBuffer TDataSet::Buffer(Int32 index) const {
  // The spare buffer at index bufferCount_ is out of bounds for callers on purpose; it never holds
  // a record of the window.
  if (index < 0 || index >= bufferCount_) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return buffers_[static_cast<size_t>(index)];
}

// Keeps the rule that a non-empty buffers_ has bufferCount_ + 1 entries with the spare last. Zero
// or less frees everything, the spare included.
void TDataSet::SetBufListSize(Int32 count) {
  if (count <= 0) {
    // All counters are cleared before the first buffer is freed, so code called from
    // FreeRecordBuffer meets an empty window and not one with dead buffers.
    std::vector<TRecordBuffer> buffers;
    buffers.swap(buffers_);
    bufferCount_ = 0;
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    calcBuffer_ = nullptr;
    for (TRecordBuffer& buffer : buffers) FreeRecordBuffer(buffer);
    // The list's room serves the next open.
    if (buffers_.empty()) {
      buffers.clear();
      buffers_.swap(buffers);
    }
    return;
  }
  if (buffers_.empty()) {
    buffers_.push_back(AllocRecordBuffer());  // the spare
    bufferCount_ = 0;
  }
  if (count > bufferCount_) {
    // With the room reserved, the insert below cannot fail and lose the buffer just allocated.
    ReserveGrowing(buffers_, static_cast<size_t>(count) + 1);
    while (bufferCount_ < count) {
      TRecordBuffer buffer = AllocRecordBuffer();
      // Goes in before the spare, which keeps the last place. The count rises with each buffer, so
      // the window stays consistent if a later allocation throws.
      buffers_.insert(buffers_.begin() + bufferCount_, buffer);
      ++bufferCount_;
    }
    return;
  }
  if (count == bufferCount_) return;
  // Keep the active record inside the smaller window.
  if (activeRecord_ >= count) {
    // Shrinking from 5 to 3 with record 4 active gives a drop of 2: the first two buffers rotate
    // to the end and are freed below, and the active record is now at index 2.
    const Int32 drop = activeRecord_ - count + 1;
    std::rotate(buffers_.begin(), buffers_.begin() + drop, buffers_.begin() + recordCount_);
    recordCount_ -= drop;
    activeRecord_ -= drop;
    // The records changed their indexes, so the remembered cursor position no longer names the
    // right one.
    currentRecord_ = -1;
  }
  recordCount_ = std::min(recordCount_, count);
  if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  // Copied out first, so that the list and the count are already right when the buffers are freed.
  std::vector<TRecordBuffer> freed(buffers_.begin() + count, buffers_.begin() + bufferCount_);
  buffers_.erase(buffers_.begin() + count, buffers_.begin() + bufferCount_);
  bufferCount_ = count;
  for (TRecordBuffer& buffer : freed) FreeRecordBuffer(buffer);
}

void TDataSet::FreeBuffers() { SetBufListSize(0); }

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // One record is the least. Links asking for 1 and 12 buffers give a window of 12, so the largest
  // view decides.
  Int32 wanted = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) wanted = std::max(wanted, link->BufferCount());
  if (wanted == bufferCount_) return;
  const bool grow = wanted > bufferCount_;
  const bool hadBuffers = !buffers_.empty();
  SetBufListSize(wanted);
  if (hadBuffers && state_ != TDataSetState::dsOpening && recordCount_ > 0) {
    // New places are filled only in browse state, since fetching moves the cursor, and an edit
    // needs it to stay on its record. In other states the window is larger but not fuller.
    if (grow && state_ == TDataSetState::dsBrowse) {
      FillNext();
      FillPrior();
    }
    DataEvent(TDataEvent::deDataSetChange);
  }
}

// Forgets the records but keeps the buffers allocated. Both bof_ and eof_ are set, as for an empty
// data set, until the caller has read something.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Moves the cursor to a record of the window, and does nothing if it is known to be there already.
// The index must be that of a filled buffer.
void TDataSet::SetCurrentRecord(Int32 index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  // The flag says how the place is found again. An appended record carries bfEOF and has no
  // position of its own, so the cursor goes to the end of the data instead.
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

// Scrolling and fetching may leave the cursor on another record of the window than the active one.
// Operations that work on the cursor's record call this first.
void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Reads the record after the window's last one. A full window drops its first record;
// the active index keeps pointing at the same record (past the window's start when that
// record was the one dropped; only MoveBy fetches into a full window, and moves on).
bool TDataSet::FetchNext() {
  // The cursor has to stand on the last record of the window, or gmNext would return the follower
  // of some other record.
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  const bool full = recordCount_ == bufferCount_;
  // The target is the first unused buffer, or the spare when the window is full, so a failed read
  // damages no record that is shown.
  TRecordBuffer target = buffers_[static_cast<size_t>(full ? bufferCount_ : recordCount_)];
  if (GetRecord(target, TGetMode::gmNext, true) != TGetResult::grOK) {
    // After a failed read the cursor may stand past the data, so its place counts as unknown and
    // the next move sets it again.
    CursorPosChanged();
    return false;
  }
  if (full) {
    // A window of one record, the usual one of a data set read straight through, only
    // trades its buffer with the spare.
    if (bufferCount_ == 1)
      std::swap(buffers_[0], buffers_[1]);
    else
      std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.begin() + bufferCount_ + 1);
    --activeRecord_;  // -1 when the active record itself left: the caller moves on to the new one
  } else {
    ++recordCount_;
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

// Reads the record before the window's first one; a full window drops its last record.
bool TDataSet::FetchPrior() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool full = recordCount_ == bufferCount_;
  const Int32 free = full ? bufferCount_ : recordCount_;
  // As in FetchNext, the read goes to a buffer outside the filled part, and only a success changes
  // the window.
  TRecordBuffer target = buffers_[static_cast<size_t>(free)];
  if (GetRecord(target, TGetMode::gmPrior, true) != TGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  // Brings the new record to the front. A full window of A, B with P in the spare becomes P, A, B:
  // B's buffer is now the spare.
  std::rotate(buffers_.begin(), buffers_.begin() + free, buffers_.begin() + free + 1);
  if (full) {
    ++activeRecord_;  // past the window when the active record itself left: the caller moves back
  } else {
    // The active record moved down by one place. In an empty window there was none, and the record
    // just read becomes active at index 0.
    if (recordCount_ > 0) ++activeRecord_;
    ++recordCount_;
  }
  currentRecord_ = 0;
  return true;
}

// Reads forward until the window is full or the data ends, and returns how many records came in.
// It never drops a record, because it stops before a fetch into a full window.
Int32 TDataSet::FillNext() {
  Int32 count = 0;
  while (recordCount_ < bufferCount_ && FetchNext()) ++count;
  return count;
}

Int32 TDataSet::FillPrior() {
  Int32 count = 0;
  while (recordCount_ < bufferCount_ && FetchPrior()) ++count;
  return count;
}

// ---- navigation ---------------------------------------------------------------------------

void TDataSet::First() {
  // Ends a pending edit first. That may post and throw, in which case the position is unchanged.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  FillNext();
  bof_ = true;
  eof_ = recordCount_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  // Reads backwards from the end, so the window shows the last records in their normal order.
  FillPrior();
  // The last record of the window becomes active; an empty data set keeps index 0.
  activeRecord_ = std::max(recordCount_ - 1, 0);
  eof_ = true;
  bof_ = recordCount_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
  DoAfterScroll();
}

// Returns the distance really moved, negative towards the start. It is shorter than asked for when
// the data ends: 5 asked for with 3 records left returns 3 and sets eof_.
Int32 TDataSet::MoveBy(Int32 distance) {
  CheckBrowseMode();
  Int32 moved = 0;
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    DoBeforeScroll();
    bof_ = false;
    eof_ = false;
    Int32 shift = 0;  // how far the window's records moved towards its start
    while (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      } else {
        const bool full = recordCount_ == bufferCount_;
        if (!FetchNext()) {
          eof_ = true;
          break;
        }
        if (full) ++shift;
        // Window of 3 with index 2 active: the fetch into the full window lowered the index to 1,
        // this brings it back to 2, and shift has grown by 1. If the window was not full, the
        // index simply moves on to the new record.
        ++activeRecord_;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (activeRecord_ > 0) {
        --activeRecord_;
      } else {
        if (!FetchPrior()) {
          bof_ = true;
          break;
        }
        --shift;  // the window's records moved one place towards its end
        // FetchPrior raised the index from 0 to 1, as the old record moved down; this goes back to
        // 0, where the new record is.
        --activeRecord_;
      }
      ++distance;
      --moved;
    }
    // The shift lets the links move their display by whole records. It stays 0 when only the
    // active index moved inside the window.
    DataEvent(TDataEvent::deDataSetScroll, shift);
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  if (buffers_.empty()) return;
  // The record is read into the spare, so when an exact resync finds nothing and throws, the
  // window still holds its old records.
  TRecordBuffer spare = buffers_[static_cast<size_t>(bufferCount_)];
  if (mode.Contains(TResyncModeFlag::rmExact)) {
    CursorPosChanged();
    if (GetRecord(spare, TGetMode::gmCurrent, true) != TGetResult::grOK) DatabaseError(u"Record not found", this);
  } else if (GetRecord(spare, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(spare, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  // The number of records to show before the current one: (5 - 1) / 2 = 2 when centring in a
  // window of 5, otherwise as many as stood before it until now, so the display does not jump.
  Int32 before = mode.Contains(TResyncModeFlag::rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The record just read sits in the spare; the swap makes it the only record of a fresh window,
  // which then grows in both directions.
  std::swap(buffers_[0], buffers_[static_cast<size_t>(bufferCount_)]);
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
  while (before > 0 && FetchPrior()) --before;
  FillNext();
  // Near the end of the data FillNext cannot fill the window, and more records before make up for
  // it. In a window of 5 with two records before and only one after, it adds a fifth in front.
  FillPrior();
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(this);
  // InternalRefresh and the Resync after it start from the cursor, which must therefore be on the
  // active record.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  if (AfterRefresh) AfterRefresh(this);
}

// Brings the data set back to browse state before it moves or begins something new. A changed
// record is posted, and an unchanged edit or insert is cancelled without a trace. A failing Post
// throws, and the caller's operation does not take place.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      // Has to come before modified_ is tested: linked controls hand over their pending input
      // here, and that may be the only change there is.
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case TDataSetState::dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---- editing ------------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  // Repeats the operation for as long as the error event answers with a retry, so the operation
  // must be able to run again after a failure. Only database errors reach the event; others pass
  // straight through.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& error) {
      if (!errorEvent) throw;
      // Failing is the default, so an event handler that leaves the action alone lets the original
      // error go on. Aborting replaces it with EAbort.
      TDataAction action = TDataAction::daFail;
      errorEvent(this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort(u"Operation aborted");
      // daRetry: once more
    }
  }
}

void TDataSet::Edit() {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  CheckBrowseMode();
  // There is no record to edit, so a new one is begun instead, and the state ends as dsInsert.
  if (recordCount_ == 0) {
    Append();
    return;
  }
  if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
  if (BeforeEdit) BeforeEdit(this);
  // InternalEdit works on the cursor's record, which a larger window may have left elsewhere.
  UpdateCursorPos();
  // The state changes only after this has succeeded, so a failed edit leaves the data set
  // browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  if (AfterEdit) AfterEdit(this);
}

// The common start of all insertions. Checks come before the events, so a read-only data set calls
// neither BeforeInsert nor the scroll event.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
  if (BeforeInsert) BeforeInsert(this);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state comes before OnNewRecord, because the handler may set field values and those need
  // the insert state.
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record is abandoned as a whole.
    Cancel();
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes. A new record that the user never touches
  // is therefore cancelled by CheckBrowseMode and not posted.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  if (AfterInsert) AfterInsert(this);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  insertDroppedLast_ = false;
  // InternalInsert finds the cursor on the record the new one goes before.
  UpdateCursorPos();
  if (recordCount_ == 0) {
    activeRecord_ = 0;
    recordCount_ = 1;
  } else {
    // The free buffer moves to the active position; the records from there on move one
    // place down. A full window pushes its last record into the spare buffer, where Cancel
    // finds it again.
    const bool full = recordCount_ == bufferCount_;
    const Int32 free = full ? bufferCount_ : recordCount_;
    // Full window A, B, C with spare S and B active: the buffers become A, S, B, C. S is the new
    // record's buffer, and C waits in the spare place.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + free, buffers_.begin() + free + 1);
    if (full) insertDroppedLast_ = true;
    else ++recordCount_;
  }
  CursorPosChanged();
  try {
    InitRecord(ActiveBuffer());
    InternalInsert();
  } catch (...) {
    // Nothing has been announced yet, so taking the buffer out and reading the window again undoes
    // the whole step.
    RemoveInsertedBuffer();
    throw;
  }
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

// Takes the record being inserted out of the window again and reads the records around it.
void TDataSet::RemoveInsertedBuffer() {
  if (insertDroppedLast_) {
    // The reverse of the rotation in Insert: A, S, B, C becomes A, B, C, S, with the pushed-out
    // record back in the window and the spare at the end. The record count never changed.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + activeRecord_ + 1,
                buffers_.begin() + bufferCount_ + 1);
  } else {
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + activeRecord_ + 1,
                buffers_.begin() + recordCount_);
    --recordCount_;
  }
  insertDroppedLast_ = false;
  // After an append the new record was the last one. With D, E, new and index 2 active, two
  // records remain and the index becomes 1, which is E.
  activeRecord_ = std::clamp(activeRecord_, 0, std::max(recordCount_ - 1, 0));
  CursorPosChanged();
  if (recordCount_ > 0) {
    UpdateCursorPos();
    Resync({});
    return;
  }
  // Nothing was left in the window (an empty data set, or an append seen through one
  // buffer): show the end of the data, where the new record was to go.
  ClearBuffers();
  InternalLast();
  FillPrior();
  activeRecord_ = std::max(recordCount_ - 1, 0);
  bof_ = recordCount_ == 0;
  eof_ = recordCount_ == 0;
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Append() {
  BeginInsertAppend();
  insertDroppedLast_ = false;
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // Replaces the bfInserted flag that InitRecord set. With bfEOF, the first FetchPrior sends the
  // cursor to the end of the data and reads the last record: for a window of 3 the result is D, E,
  // new with index 2 active.
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  activeRecord_ = 0;
  // The records before the new one fill the window, so that it shows the end of the data.
  FillPrior();
  InternalInsert();
  bof_ = false;
  eof_ = false;
  EndInsertAppend();
}

// Asks the linked controls to write their pending input into the fields. Only valid in a state
// where field values may change.
void TDataSet::UpdateRecord() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert && state_ != TDataSetState::dsSetKey)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  DataEvent(TDataEvent::deUpdateRecord);
}

// Calculated, lookup and read-only fields are left out, as the user could not fill them in. The
// first field without a value stops the check.
void TDataSet::CheckRequiredFields() {
  for (TField* field : *fields_)
    if (field->Required && !field->ReadOnly && field->FieldKind() == TFieldKind::fkData && field->IsNull())
      DatabaseErrorFmt(u"Field '%s' must have a value", {field->DisplayName()}, this);
}

// The base has no storage to write to, so the check is its whole share of a post.
void TDataSet::InternalPost() { CheckRequiredFields(); }

// Throws in browse state, because UpdateRecord refuses it; in dsSetKey it only leaves that state
// and stores nothing.
void TDataSet::Post() {
  UpdateRecord();
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      DataEvent(TDataEvent::deCheckBrowseMode);
      if (BeforePost) BeforePost(this);
      // If this throws, the state is still edit or insert and the record buffer is untouched, so
      // the user can correct the values and post again.
      CheckOperation([this] { InternalPost(); }, OnPostError);
      SetState(TDataSetState::dsBrowse);
      // Reads the record back from the cursor, since storing it may have moved it to another place
      // in the order.
      Resync({});
      if (AfterPost) AfterPost(this);
      break;
    case TDataSetState::dsSetKey:
      SetState(TDataSetState::dsBrowse);
      DataEvent(TDataEvent::deDataSetChange);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert: {
      DataEvent(TDataEvent::deCheckBrowseMode);
      if (BeforeCancel) BeforeCancel(this);
      const bool wasInsert = state_ == TDataSetState::dsInsert;
      // Only an edited record has a place to go back to. A new one has none, and
      // RemoveInsertedBuffer looks after the cursor for it.
      if (!wasInsert) UpdateCursorPos();
      InternalCancel();
      SetState(TDataSetState::dsBrowse);
      // Runs after the change to browse state, so the links that are told of the new window no
      // longer see an insertion.
      if (wasInsert) RemoveInsertedBuffer();
      else Resync({});
      if (AfterCancel) AfterCancel(this);
      break;
    }
    case TDataSetState::dsSetKey:
      SetState(TDataSetState::dsBrowse);
      DataEvent(TDataEvent::deDataSetChange);
      break;
    default:
      break;
  }
}

// A record not stored yet has nothing to delete, so in insert state, as in dsSetKey, this is the
// same as Cancel, without the delete events.
void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(u"Cannot perform this operation on an empty dataset", this);
  // A pending edit of the record ends before the record goes.
  if (state_ == TDataSetState::dsEdit) Cancel();
  DataEvent(TDataEvent::deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(this);
  DoBeforeScroll();
  // The cursor decides which record goes, so it must first be on the active one.
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  CursorPosChanged();
  SetState(TDataSetState::dsBrowse);
  // Shows what the cursor stands on now, or failing that the next record, then the previous one.
  // When none is left, the window becomes empty.
  Resync({});
  if (AfterDelete) AfterDelete(this);
  DoAfterScroll();
}

// Adds a complete record in one step, without a lasting insert state. BeforeInsert, OnNewRecord,
// BeforePost and AfterPost run, while the linked controls see just the finished result.
void TDataSet::InsertRecordWithValues(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  // Held until the function is left, also by an exception, so the links get one change event for
  // the whole operation.
  DisableControls();
  struct Enable {
    TDataSet* ds;
    ~Enable() { ds->EnableControls(); }
  } enable{this};
  // The new record is built in the spare buffer, standing in for the active one.
  const size_t active = static_cast<size_t>(activeRecord_);
  const size_t spare = static_cast<size_t>(bufferCount_);
  std::swap(buffers_[active], buffers_[spare]);
  auto restore = [&] {
    // Assigned directly, like the insert state below: SetState would send a state event for a
    // change that is over before anyone can show it.
    state_ = TDataSetState::dsBrowse;
    modified_ = false;
    std::swap(buffers_[active], buffers_[spare]);
    CursorPosChanged();
  };
  try {
    InitRecord(ActiveBuffer());
    // Field values can be set only now, and they go to the spare buffer, which stands at the
    // active place.
    state_ = TDataSetState::dsInsert;
    DoOnNewRecord();
    SetFields(values);
    if (BeforePost) BeforePost(this);
    InternalAddRecord(ActiveBuffer(), append);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // The window never contained the new record; it is read again here from where the cursor was
  // left.
  Resync({});
  if (AfterPost) AfterPost(this);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) { InsertRecordWithValues(values, true); }

void TDataSet::InsertRecord(const std::vector<Variant>& values) { InsertRecordWithValues(values, false); }

// Assigns by position. Surplus values are ignored, and fields without a value keep what they have.
void TDataSet::SetFields(const std::vector<Variant>& values) {
  const Int32 count = std::min(static_cast<Int32>(values.size()), fields_->Count());
  for (Int32 i = 0; i < count; ++i) {
    const Variant& value = values[static_cast<size_t>(i)];
    // An empty variant skips its field, while a Null is assigned like any other value.
    if (value.IsEmpty()) continue;
    fields_->Fields(i)->SetAsVariant(value);
  }
}

// Resets the whole active record to its initial values and recalculates. It counts as a change, so
// leaving the record afterwards posts it.
void TDataSet::ClearFields() {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
    DatabaseError(u"Dataset not in edit or insert mode", this);
  InternalInitRecord(ActiveBuffer());
  ClearCalcFields(ActiveBuffer());
  GetCalcFields(ActiveBuffer());
  modified_ = true;
  DataEvent(TDataEvent::deRecordChange);
}

// Used for every new record. The flag keeps GetBookmark from returning a position that does not
// exist yet.
void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::InternalHandleException(const std::exception& error) { DataSetUI().HandleException(this, error); }

// ---- bookmarks ----------------------------------------------------------------------------

bool TDataSet::BookmarkAvailable() {
  // Only a record flagged bfCurrent has a place in the data; one that is being inserted does not.
  return (state_ == TDataSetState::dsBrowse || state_ == TDataSetState::dsEdit ||
          state_ == TDataSetState::dsInsert) &&
         !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent;
}

// An empty result means that there is no bookmark, and GotoBookmark accepts it and does nothing.
TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable() || bookmarkSize_ <= 0) return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // The bookmark is passed on as a bare pointer, so its length has to be checked here; a shorter
  // one would be read past its end.
  if (bookmark.size() != static_cast<size_t>(bookmarkSize_)) DatabaseError(u"Invalid bookmark", this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // Exact, so a record that is gone raises an error instead of showing its neighbour.
  Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

// The base cannot interpret the bytes, so it only places an empty bookmark after a filled one and
// reports two filled ones as equal.
Int32 TDataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return 1;
  if (bookmark2.empty()) return -1;
  return 0;
}

// ---- searching and filters ----------------------------------------------------------------

bool TDataSet::Locate(const UnicodeString&, const std::vector<Variant>&, TLocateOptions) { return false; }

// The base finds nothing. A lookup field that points to such a data set therefore gets Null.
Variant TDataSet::Lookup(const UnicodeString&, const std::vector<Variant>&, const UnicodeString&) {
  return Variant::Null();
}

bool TDataSet::FindRecord(bool, bool) { return false; }

// In an open data set a pending edit ends before the text changes, so the record is not posted
// under a different filter. The base only stores the text; it does not read the records again.
void TDataSet::SetFilterText(const UnicodeString& value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filterText_ = value;
}

void TDataSet::SetFiltered(bool value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filtered_ = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  filterOptions_ = value;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  onFilterRecord_ = value;
}

// ---- calculated fields and states ---------------------------------------------------------

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  // Changes the state without events and without clearing modified_, for short internal phases.
  // Each call needs its RestoreState, which TTempStateGuard takes care of.
  const TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

// Fills the calculated part of the given buffer, which need not be the active one. During the
// calculation GetActiveRecordBuffer returns this buffer, so event handlers read and write the
// right record.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ <= 0 || !buffer) return;
  // Saved because calculations can nest: one started while another is running must give the outer
  // one its buffer back.
  const TRecordBuffer savedBuffer = calcBuffer_;
  TTempStateGuard guard(*this, SetTempState(TDataSetState::dsCalcFields));
  calcBuffer_ = buffer;
  struct RestoreBuffer {
    TDataSet* ds;
    TRecordBuffer buffer;
    ~RestoreBuffer() { ds->calcBuffer_ = buffer; }
  } restoreBuffer{this, savedBuffer};
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer /*buffer*/) {
  // Lookup fields come first, so the OnCalcFields handler can already use their values.
  for (TField* field : *fields_)
    if (field->FieldKind() == TFieldKind::fkLookup) CalcLookupValue(field);
  if (OnCalcFields) OnCalcFields(this);
}

// The field becomes null when the lookup data set is missing or closed, or when one key field is
// null. Otherwise the key values are passed in the order of KeyFields.
void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet();
  if (!lookup || !lookup->Active()) {
    field->Clear();
    return;
  }
  std::vector<Variant> keys;
  for (TField* key : GetFieldList(field->KeyFields)) {
    if (key->IsNull()) {
      field->Clear();
      return;
    }
    keys.push_back(key->GetAsVariant());
  }
  field->SetAsVariant(lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField));
}

// Decides which record the fields read and write. Null means that there is none, as in an empty
// data set in browse state or in a closed one.
TRecordBuffer TDataSet::GetActiveRecordBuffer() {
  switch (state_) {
    case TDataSetState::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsCurValue: return ActiveBuffer();
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc: return calcBuffer_;
    default: return nullptr;
  }
}

// ---- field data ---------------------------------------------------------------------------

bool TDataSet::GetFieldData(TField*, void*) { return false; }

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  // With no buffer there is nothing to convert, so the request goes on unchanged.
  if (nativeFormat || !buffer) return GetFieldData(field, buffer);
  // At least 16 bytes, because DataConvert copies 16 for a time stamp whatever the field's size
  // is.
  TBytes native(static_cast<size_t>(std::max(field->DataSize(), 16)), 0);
  if (!GetFieldData(field, native.data())) return false;
  DataConvert(field, native.data(), buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField*, const void*) {}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || !buffer) {
    SetFieldData(field, buffer);
    return;
  }
  TBytes native(static_cast<size_t>(std::max(field->DataSize(), 16)), 0);
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

// Converts between a field's own value and its stored form. Dates and times are doubles outside
// and 4-byte integers inside; a date-time is 8 bytes on both sides but with another meaning. Both
// buffers must be large enough for their side, as nothing is checked here.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  switch (field->DataType()) {
    case ftDate:
      if (toNative) PutInt32(dest, DateTimeToNativeDate(GetDouble(source)));
      else PutDouble(dest, NativeDateToDateTime(GetInt32(source)));
      break;
    case ftTime:
      if (toNative) PutInt32(dest, DateTimeToNativeTime(GetDouble(source)));
      else PutDouble(dest, NativeTimeToDateTime(GetInt32(source)));
      break;
    case ftDateTime:
      if (toNative) PutDouble(dest, DateTimeToNativeDateTime(GetDouble(source)));
      else PutDouble(dest, NativeDateTimeToDateTime(GetDouble(source)));
      break;
    case ftTimeStamp:
      std::memcpy(dest, source, 16);
      break;
    default:
      std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
      break;
  }
}

// Null means that the data set has no blob access: reading then returns false and writing raises
// an error.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }

// Returns false for an empty blob as well as for a missing one. With full reads, 40000 bytes
// arrive as 16384, 16384 and 7232, and the read after that ends the loop.
bool TDataSet::GetBlobFieldData(TField* field, TBytes& buffer) {
  buffer.clear();
  std::unique_ptr<TStream> stream = CreateBlobStream(field, TBlobStreamMode::bmRead);
  if (!stream) return false;
  Byte chunk[16384];
  stream->SetPosition(0);
  for (;;) {
    const Int64 n = stream->Read(chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
  return !buffer.empty();
}

void TDataSet::SetBlobFieldData(TField* field, std::span<const Byte> buffer) {
  std::unique_ptr<TStream> stream = CreateBlobStream(field, TBlobStreamMode::bmWrite);
  if (!stream) DatabaseErrorFmt(u"Field '%s' cannot be modified", {field->DisplayName()}, this);
  // An empty buffer writes nothing, but the stream has still been opened for writing and is closed
  // on return.
  if (!buffer.empty()) stream->WriteBuffer(buffer.data(), static_cast<Int64>(buffer.size()));
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

bool TDataSet::GetIsIndexField(TField*) { return false; }

// ---- data events and controls -------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, NativeInt info) {
  // The meaning of info depends on the event: a field pointer for deFieldChange, which may be
  // null, and the window's shift for deDataSetScroll.
  switch (event) {
    case TDataEvent::deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field) {
        if (field->FieldKind() == TFieldKind::fkData || field->FieldKind() == TFieldKind::fkInternalCalc)
          modified_ = true;
        // Only a stored field being edited starts a recalculation. Values set by the calculation
        // itself arrive in dsCalcFields state and so cannot start another one.
        if (state_ != TDataSetState::dsSetKey && AutoCalcFields && field->FieldKind() == TFieldKind::fkData &&
            (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)) {
          ClearCalcFields(ActiveBuffer());
          GetCalcFields(ActiveBuffer());
        }
        field->Change();
      }
      break;
    }
    case TDataEvent::dePropertyChange:
      fieldDefs_->Invalidate();
      break;
    default:
      break;
  }
  NotifyLinks(event, info);
}

void TDataSet::NotifyLinksOrNoteDisabled(TDataEvent event, NativeInt info) {
  // While controls are disabled, changes are only noted. Requests to check or hand over pending
  // input still get through, because Post and CheckBrowseMode would otherwise lose what the user
  // has typed.
  if (disableCount_ != 0) {
    if (event != TDataEvent::deUpdateState && event != TDataEvent::deCheckBrowseMode &&
        event != TDataEvent::deUpdateRecord && event != TDataEvent::deFocusControl)
      disabledChange_ = true;
    if (event != TDataEvent::deCheckBrowseMode && event != TDataEvent::deUpdateRecord) return;
  }
  // Most data sets are driven by code, with no source: every field set sends an event.
  if (dataSources_.empty()) return;
  // Walks a copy, since a source may link or unlink itself while it handles the event.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one records the state to compare with later.
  if (disableCount_++ == 0) {
    disableState_ = state_;
    disabledChange_ = false;
  }
}

void TDataSet::EnableControls() {
  // Surplus calls are ignored. Only the call that brings the count to zero tells the links what
  // they missed.
  if (disableCount_ == 0 || --disableCount_ != 0) return;
  // The state is compared with the one at the start, so a change that was undone in between sends
  // nothing. Many data changes shrink to one event.
  if (disableState_ != state_) NotifyLinks(TDataEvent::deUpdateState, 0);
  if (disabledChange_ && disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive)
    NotifyLinks(TDataEvent::deDataSetChange, 0);
  disabledChange_ = false;
}

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Each real change of state starts with an unmodified record; setting the same state again
  // leaves modified_ alone.
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

void TDataSet::AddDataSource(TDataSource* source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
    dataSources_.push_back(source);
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source), dataSources_.end());
}

// Follows the chain from the source to its data set and on to that one's own source, to detect a
// link that would close a circle. A chain not ending within kMaxLinkDepth steps counts as not
// linked.
bool TDataSet::IsLinkedTo(TDataSource* source) const {
  for (Int32 depth = 0; source && depth < kMaxLinkDepth; ++depth) {
    TDataSet* dataSet = source->DataSet();
    if (!dataSet) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

// ---- the provider interface ---------------------------------------------------------------

void TDataSet::PSEndTransaction(bool) {}

// Raises an error, where the other provider defaults quietly answer no or nothing: a caller must
// not believe that a command ran.
void TDataSet::PSExecute() { DatabaseError(u"Provider support not available", this); }

Int32 TDataSet::PSExecuteStatement(const UnicodeString&, TParams*, TDataSet**) {
  DatabaseError(u"Provider support not available", this);
}

void TDataSet::PSGetAttributes(std::vector<std::pair<UnicodeString, Variant>>&) {}

std::unique_ptr<TIndexDef> TDataSet::PSGetDefaultOrder() { return nullptr; }

TIndexDefs* TDataSet::PSGetIndexDefs(TIndexOptions) { return nullptr; }

// Joins the names of the fields flagged pfInKey with semicolons, as in ID;LineNo; empty if no
// field is flagged.
UnicodeString TDataSet::PSGetKeyFields() {
  UnicodeString keys;
  for (TField* field : *fields_) {
    if (!field->ProviderFlags.Contains(TProviderFlag::pfInKey)) continue;
    if (!keys.empty()) keys += u';';
    keys += field->FieldName();
  }
  return keys;
}

TParams* TDataSet::PSGetParams() { return nullptr; }

UnicodeString TDataSet::PSGetQuoteChar() { return u"\""; }

UnicodeString TDataSet::PSGetTableName() { return {}; }

std::unique_ptr<EUpdateError> TDataSet::PSGetUpdateException(const std::exception& error,
                                                             const EUpdateError* previous) {
  // The framework's own exceptions carry their text in UnicodeString; for others the text of
  // what() is converted from UTF-8. The previous error's code is carried along, or 0 without one.
  const auto* exception = dynamic_cast<const Exception*>(&error);
  UnicodeString message = exception ? exception->Message() : FromUtf8(error.what());
  return std::make_unique<EUpdateError>(std::move(message), UnicodeString(), 0, previous ? previous->ErrorCode : 0);
}

bool TDataSet::PSInTransaction() { return false; }
bool TDataSet::PSIsSQLBased() { return false; }
bool TDataSet::PSIsSQLSupported() { return false; }
void TDataSet::PSReset() {}
void TDataSet::PSSetCommandText(const UnicodeString&) {}
void TDataSet::PSSetParams(TParams*) {}
void TDataSet::PSStartTransaction() {}
bool TDataSet::PSUpdateRecord(TUpdateKind, TDataSet*) { return false; }

}  // namespace fw
