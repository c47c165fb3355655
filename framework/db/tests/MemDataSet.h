// A small in-memory data set for the tests of the data-set layer: rows in insertion order,
// a cursor between or on rows, an optional OnFilterRecord filter, Locate and Lookup.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/rtl/StrUtils.h"

namespace fw::testing {

// The table is rows_, whose ids are never reused, and the window buffers handed to the base class
// are Record objects holding copies of rows. A bookmark is such an id, so it stays good when other
// rows come and go. The cursor is pos_ together with crack_. Filtering and searching load a row
// into probe_ and switch the state to dsFilter, which makes the fields read from there without
// touching the window.
class TMemDataSet : public TDataSet {
 public:
  struct Column {
    UnicodeString name;
    TFieldType type;
    Int32 size = 0;
    bool required = false;
  };

  explicit TMemDataSet(TComponent* owner, std::vector<Column> columns = {})
      : TDataSet(owner), columns_(std::move(columns)) {}
  // Closing has to happen here, while this class's overrides can still be called; the base
  // destructor no longer reaches them. An exception leaving a destructor would end the program, so
  // it is swallowed.
  ~TMemDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

  bool ReadOnlyData = false;
  // Calls of the record-buffer slots, by name, for tests of the order of calls.
  std::vector<const char*> Calls;

  // The row ids in table order.
  std::vector<Int32> Ids() const {
    std::vector<Int32> ids;
    for (const Row& row : rows_) ids.push_back(row.id);
    return ids;
  }
  // The id of the record a window buffer holds (-1 for a new record).
  Int32 IdOf(TRecordBuffer buffer) const { return Rec(buffer)->id; }
  // Ids of the records in the window, in window order.
  std::vector<Int32> WindowIds() const {
    std::vector<Int32> ids;
    for (Int32 i = 0; i < WindowRecordCount(); ++i) ids.push_back(IdOf(Buffer(i)));
    return ids;
  }
  // Gives -1 both for an empty data set and for a new record not yet posted.
  Int32 ActiveId() const { return IsEmpty() ? -1 : IdOf(ActiveBuffer()); }
  Int32 LiveBuffers() const { return liveBuffers_; }
  // Applies a changed OnFilterRecord answer.
  void Refilter() { First(); }

  // ---- searching ----
  bool Locate(const UnicodeString& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options) override {
    CheckBrowseMode();
    // The search comes before the scroll events, so a miss leaves the cursor alone and fires
    // nothing.
    const Int32 index = FindRow(keyFields, keyValues, options);
    if (index < 0) return false;
    DoBeforeScroll();
    pos_ = index;
    crack_ = false;
    // The window still shows the old place; this rebuilds it around the row at pos_.
    Resync({TResyncModeFlag::rmExact, TResyncModeFlag::rmCenter});
    DoAfterScroll();
    return true;
  }

  Variant Lookup(const UnicodeString& keyFields, const std::vector<Variant>& keyValues,
                 const UnicodeString& resultFields) override {
    const Int32 index = FindRow(keyFields, keyValues, {});
    if (index < 0) return Variant::Null();
    LoadRow(probe_, rows_[static_cast<size_t>(index)]);
    // In dsFilter the fields read from probe_, so the cursor and the window stay as they are. The
    // old state must come back on the error path too, or later reads would still go to probe_.
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    Variant value;
    try {
      // Only the first result field counts. With an empty list at() throws, and the handler below
      // restores the state.
      value = GetFieldList(resultFields).at(0)->GetAsVariant();
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
    return value;
  }

  bool BookmarkValid(const TBookmark& bookmark) override {
    // The length is tested first because ReadId reads four bytes unconditionally.
    return bookmark.size() == 4 && IndexOfId(ReadId(bookmark.data())) >= 0;
  }

  Int32 CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.empty() || b.empty()) return TDataSet::CompareBookmarks(a, b);
    // Order follows the place in the table, not the id: a row with id 3 inserted before id 1
    // compares as smaller.
    const Int32 ia = IndexOfId(ReadId(a.data())), ib = IndexOfId(ReadId(b.data()));
    return ia < ib ? -1 : ia > ib ? 1 : 0;
  }

  // ---- field data ----
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer rb = GetActiveRecordBuffer();
    if (!rb) return false;
    Record* rec = Rec(rb);
    // Fields that are not stored data live in calc: at the field's offset one flag byte, then the
    // value. An integer at offset 0 has its flag in byte 0 and its value in bytes 1 to 4.
    if (field->FieldKind() != TFieldKind::fkData) {
      const size_t at = static_cast<size_t>(field->Offset());
      if (rec->calc.at(at) == 0) return false;
      if (buffer) std::memcpy(buffer, &rec->calc[at + 1], static_cast<size_t>(field->DataSize()));
      return true;
    }
    // FieldNo counts from 1, the values from 0. A missing value means null, and a null buffer asks
    // only whether there is a value.
    const auto& value = rec->values.at(static_cast<size_t>(field->FieldNo() - 1));
    if (!value) return false;
    if (buffer) std::memcpy(buffer, value->data(), value->size());
    return true;
  }
  using TDataSet::GetFieldData;

  void SetFieldData(TField* field, const void* buffer) override {
    // Edit and insert are the user's changes. The other three states let calculation, filtering
    // and new values write as well, but those writes send no field-change event at the end.
    const TDataSetState state = State();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert && state != TDataSetState::dsCalcFields &&
        state != TDataSetState::dsFilter && state != TDataSetState::dsNewValue)
      DatabaseError(u"Dataset not in edit or insert mode", this);
    TRecordBuffer rb = GetActiveRecordBuffer();
    Record* rec = Rec(rb);
    if (field->FieldKind() != TFieldKind::fkData) {
      const size_t at = static_cast<size_t>(field->Offset());
      // A null buffer only clears the flag; the old bytes behind it are then no longer read.
      rec->calc.at(at) = buffer ? 1 : 0;
      if (buffer) std::memcpy(&rec->calc[at + 1], buffer, static_cast<size_t>(field->DataSize()));
    } else {
      // Validation comes before the assignment, so a value it rejects by throwing leaves the
      // record unchanged.
      field->Validate(buffer);
      auto& value = rec->values.at(static_cast<size_t>(field->FieldNo() - 1));
      if (buffer) {
        const auto* bytes = static_cast<const Byte*>(buffer);
        // Copies the full DataSize, so the buffer must be that long even for a short text.
        value = TBytes(bytes, bytes + field->DataSize());
      } else {
        value.reset();
      }
    }
    if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter && state != TDataSetState::dsNewValue)
      DataEvent(TDataEvent::deFieldChange, reinterpret_cast<NativeInt>(field));
  }
  using TDataSet::SetFieldData;

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    if (mode != TBlobStreamMode::bmRead && State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
      DatabaseError(u"Dataset not in edit or insert mode", this);
    TRecordBuffer rb = GetActiveRecordBuffer();
    if (!rb) return nullptr;
    // The stream works directly on the value inside the record buffer and must not outlive it.
    return std::make_unique<BlobStream>(*this, field, Rec(rb)->values.at(static_cast<size_t>(field->FieldNo() - 1)),
                                        mode);
  }

 protected:
  // One record buffer. The id stays -1 until a row is loaded or a bookmark set, and an empty
  // optional in values is a null field.
  struct Record {
    Int32 id = -1;
    TBookmarkFlag flag = TBookmarkFlag::bfCurrent;
    std::vector<std::optional<TBytes>> values;
    std::vector<Byte> calc;
  };
  struct Row {
    Int32 id;
    std::vector<std::optional<TBytes>> values;
  };

  // Reads and writes a record's value in place. However many writes there are, the data set hears
  // of them once, when the stream is destroyed.
  class BlobStream : public TStream {
   public:
    BlobStream(TMemDataSet& ds, TField* field, std::optional<TBytes>& value, TBlobStreamMode mode)
        : ds_(ds), field_(field), value_(value), writable_(mode != TBlobStreamMode::bmRead) {
      // Opening for writing empties the value at once and counts as a change, even if nothing is
      // written afterwards.
      if (mode == TBlobStreamMode::bmWrite) {
        value_.reset();
        modified_ = true;
      }
    }
    ~BlobStream() override {
      if (modified_) ds_.DataEvent(TDataEvent::deFieldChange, reinterpret_cast<NativeInt>(field_));
    }
    Int64 Read(void* buffer, Int64 count) override {
      if (!value_ || count <= 0 || position_ >= static_cast<Int64>(value_->size())) return 0;
      const Int64 n = std::min(count, static_cast<Int64>(value_->size()) - position_);
      std::memcpy(buffer, value_->data() + position_, static_cast<size_t>(n));
      position_ += n;
      return n;
    }
    Int64 Write(const void* buffer, Int64 count) override {
      if (!writable_) throw EWriteError(u"Stream write error");
      if (count <= 0) return 0;
      if (!value_) value_ = TBytes();
      // Growing fills any gap with zeros: with 3 bytes present, one byte written at position 5
      // makes the size 6.
      if (position_ + count > static_cast<Int64>(value_->size())) value_->resize(static_cast<size_t>(position_ + count));
      std::memcpy(value_->data() + position_, buffer, static_cast<size_t>(count));
      position_ += count;
      modified_ = true;
      return count;
    }
    Int64 Seek(Int64 offset, TSeekOrigin origin) override {
      const Int64 size = value_ ? static_cast<Int64>(value_->size()) : 0;
      // A position past the end is kept: Read returns 0 there, and Write closes the gap.
      position_ = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? position_ + offset
                                                                                                 : size + offset;
      return position_;
    }

   private:
    TMemDataSet& ds_;
    TField* field_;
    std::optional<TBytes>& value_;
    bool writable_;
    bool modified_ = false;
    Int64 position_ = 0;
  };

  static Record* Rec(TRecordBuffer buffer) { return reinterpret_cast<Record*>(buffer); }
  static Int32 ReadId(const Byte* data) {
    Int32 id;
    // Copied bytewise because bookmark data need not be aligned for an Int32.
    std::memcpy(&id, data, 4);
    return id;
  }

  TRecordBuffer AllocRecordBuffer() override {
    ++liveBuffers_;
    auto* rec = new Record;
    // Both sizes are taken at this moment, so the field definitions and the size of the calculated
    // fields must be settled before buffers are allocated.
    rec->values.resize(static_cast<size_t>(FieldDefs()->Count()));
    rec->calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
    return reinterpret_cast<TRecordBuffer>(rec);
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    --liveBuffers_;
    delete Rec(buffer);
    buffer = nullptr;
  }
  TRecordBuffer GetActiveRecordBuffer() override {
    if (State() == TDataSetState::dsFilter) return reinterpret_cast<TRecordBuffer>(&probe_);
    // Old values exist only during an edit. Otherwise the null pointer makes GetFieldData report
    // null.
    if (State() == TDataSetState::dsOldValue) return oldValues_ ? reinterpret_cast<TRecordBuffer>(&*oldValues_) : nullptr;
    return TDataSet::GetActiveRecordBuffer();
  }

  void LoadRow(Record& rec, const Row& row) {
    rec.id = row.id;
    // The row is copied, so changes in a buffer reach the table only when the record is posted.
    rec.values = row.values;
    rec.flag = TBookmarkFlag::bfCurrent;
    rec.calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
  }

  bool Accepted(const Row& row) {
    if (!Filtered() || !OnFilterRecord()) return true;
    LoadRow(probe_, row);
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    // A handler that does not touch the answer keeps the row. If it throws, the answer set up to
    // then counts.
    bool accept = true;
    try {
      OnFilterRecord()(this, accept);
    } catch (const std::exception& e) {
      InternalHandleException(e);
    }
    RestoreState(saved);
    return accept;
  }

  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool /*doCheck*/) override {
    Calls.push_back(mode == TGetMode::gmNext ? "GetRecord(next)" : mode == TGetMode::gmPrior ? "GetRecord(prior)" : "GetRecord(current)");
    const Int32 size = static_cast<Int32>(rows_.size());
    switch (mode) {
      case TGetMode::gmCurrent:
        // The current row is not replaced by a neighbour: between rows, outside the table or
        // filtered out is an error.
        if (crack_ || pos_ < 0 || pos_ >= size || !Accepted(rows_[static_cast<size_t>(pos_)]))
          return TGetResult::grError;
        break;
      case TGetMode::gmNext: {
        // With crack_ set, the row at pos_ has not been delivered yet, so the search starts there
        // and not one further. After InternalFirst that is row 0; after a delete it is the row
        // that moved up.
        Int32 t = crack_ ? pos_ : pos_ + 1;
        while (t < size && !Accepted(rows_[static_cast<size_t>(t)])) ++t;
        if (t >= size) {
          // Parking behind the last row lets a following gmPrior return the last accepted row.
          pos_ = size;
          crack_ = true;
          return TGetResult::grEOF;
        }
        pos_ = t;
        break;
      }
      case TGetMode::gmPrior: {
        // Going back starts at pos_ - 1 with or without crack_. With five rows and the cursor at
        // the end, pos_ is 5 and the first candidate is row 4.
        Int32 t = std::min(pos_, size) - 1;
        while (t >= 0 && !Accepted(rows_[static_cast<size_t>(t)])) --t;
        if (t < 0) {
          // The mirror case: a following gmNext starts at row 0 again.
          pos_ = 0;
          crack_ = true;
          return TGetResult::grBOF;
        }
        pos_ = t;
        break;
      }
    }
    crack_ = false;
    Record* rec = Rec(buffer);
    LoadRow(*rec, rows_[static_cast<size_t>(pos_)]);
    // The calculated values depend on the row just loaded, so they are cleared and worked out
    // last.
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }

  void InternalOpen() override {
    Calls.push_back("InternalOpen");
    // The order matters: definitions first, then the default fields made from them, then binding,
    // and only then the sizes for probe_.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // A bookmark is the four bytes of an Int32 id, as ReadId and GetBookmarkData assume.
    SetBookmarkSize(4);
    probe_.values.resize(static_cast<size_t>(FieldDefs()->Count()));
    probe_.calc.assign(static_cast<size_t>(CalcFieldsSize()), 0);
    pos_ = 0;
    crack_ = true;
    open_ = true;
  }
  void InternalClose() override {
    Calls.push_back("InternalClose");
    // Fields are unbound before the default ones are destroyed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    oldValues_.reset();
    open_ = false;
  }
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {
    if (columns_.empty()) return;  // the caller filled FieldDefs
    // This runs at every opening, so without clearing the columns would be added a second time.
    FieldDefs()->Clear();
    for (const Column& c : columns_) FieldDefs()->Add(c.name, c.type, c.size, c.required);
  }
  void InternalFirst() override {
    pos_ = 0;
    crack_ = true;
  }
  void InternalLast() override {
    pos_ = static_cast<Int32>(rows_.size());
    crack_ = true;
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    Record* rec = Rec(buffer);
    rec->id = -1;
    rec->values.assign(static_cast<size_t>(FieldDefs()->Count()), std::nullopt);
  }
  void ClearCalcFields(TRecordBuffer buffer) override { Rec(buffer)->calc.assign(static_cast<size_t>(CalcFieldsSize()), 0); }

  void InternalEdit() override {
    Calls.push_back("InternalEdit");
    // A copy of the whole record, taken before any change, serves reads in dsOldValue.
    oldValues_ = *Rec(ActiveBuffer());
  }
  void InternalInsert() override {
    Calls.push_back("InternalInsert");
    // The neighbour is remembered by id because its index may shift before the post; -1 means
    // append.
    insertBefore_ = (!crack_ && pos_ >= 0 && pos_ < static_cast<Int32>(rows_.size())) ? rows_[static_cast<size_t>(pos_)].id : -1;
  }
  void InternalCancel() override {
    Calls.push_back("InternalCancel");
    oldValues_.reset();
  }
  void InternalPost() override {
    Calls.push_back("InternalPost");
    // The base class goes first, so if it throws the table is still untouched.
    TDataSet::InternalPost();
    Record* rec = Rec(ActiveBuffer());
    if (State() == TDataSetState::dsEdit) {
      const Int32 index = IndexOfId(rec->id);
      if (index < 0) DatabaseError(u"Record was deleted", this);
      // Only the values are replaced. The id stays, and with it the bookmarks on this row.
      rows_[static_cast<size_t>(index)].values = rec->values;
      pos_ = index;
      crack_ = false;
      oldValues_.reset();
      return;
    }
    // The bfEOF flag marks an appended record, which goes to the end whatever insertBefore_ says.
    Add(*rec, rec->flag == TBookmarkFlag::bfEOF ? -1 : insertBefore_);
  }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Calls.push_back("InternalAddRecord");
    const Int32 before =
        append || crack_ || pos_ < 0 || pos_ >= static_cast<Int32>(rows_.size()) ? -1 : rows_[static_cast<size_t>(pos_)].id;
    Add(*Rec(buffer), before);
  }
  void InternalDelete() override {
    Calls.push_back("InternalDelete");
    const Int32 index = IndexOfId(Rec(ActiveBuffer())->id);
    if (index < 0) DatabaseError(u"Record was deleted", this);
    rows_.erase(rows_.begin() + index);
    // After the erase this index belongs to the next row. With crack_ set, gmNext returns that row
    // instead of skipping it: deleting index 1 of three rows leads to the former third.
    pos_ = index;
    crack_ = true;
  }
  void InternalGotoBookmark(const Byte* bookmark) override { GoToId(ReadId(bookmark)); }
  void InternalSetToRecord(TRecordBuffer buffer) override { GoToId(Rec(buffer)->id); }
  void GetBookmarkData(TRecordBuffer buffer, Byte* data) override { std::memcpy(data, &Rec(buffer)->id, 4); }
  void SetBookmarkData(TRecordBuffer buffer, const Byte* data) override {
    if (data) Rec(buffer)->id = ReadId(data);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override { return Rec(buffer)->flag; }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { Rec(buffer)->flag = value; }
  // Counts the whole table, including rows a filter hides.
  Int32 GetRecordCount() override { return Active() ? static_cast<Int32>(rows_.size()) : 0; }
  Int32 GetRecNo() override {
    if (State() == TDataSetState::dsInsert || IsEmpty()) return -1;
    return IndexOfId(Rec(ActiveBuffer())->id) + 1;
  }
  void SetRecNo(Int32 value) override {
    CheckBrowseMode();
    // Numbers outside 1 to the row count are ignored before any scroll event fires.
    if (value < 1 || value > static_cast<Int32>(rows_.size())) return;
    DoBeforeScroll();
    pos_ = value - 1;
    crack_ = false;
    Resync({TResyncModeFlag::rmCenter});
    DoAfterScroll();
  }
  bool GetCanModify() override { return !ReadOnlyData; }

 private:
  Int32 IndexOfId(Int32 id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].id == id) return static_cast<Int32>(i);
    return -1;
  }
  void GoToId(Int32 id) {
    const Int32 index = IndexOfId(id);
    // An id not in the table, such as the -1 of a new record, puts the cursor behind the last row.
    pos_ = index < 0 ? static_cast<Int32>(rows_.size()) : index;
    crack_ = index < 0;
  }
  void Add(const Record& rec, Int32 beforeId) {
    Row row{nextId_++, rec.values};
    // If the neighbour has been deleted in the meantime, the new row is appended too.
    const Int32 at = beforeId < 0 ? -1 : IndexOfId(beforeId);
    if (at < 0) {
      rows_.push_back(row);
      pos_ = static_cast<Int32>(rows_.size()) - 1;
    } else {
      rows_.insert(rows_.begin() + at, row);
      pos_ = at;
    }
    // The cursor is on the new row, so gmNext goes on to the one after it.
    crack_ = false;
  }
  // Returns the index of the first matching row in table order, or -1. It overwrites probe_ but
  // leaves the cursor alone.
  Int32 FindRow(const UnicodeString& keyFields, const std::vector<Variant>& keyValues, TLocateOptions options) {
    const std::vector<TField*> keys = GetFieldList(keyFields);
    for (size_t r = 0; r < rows_.size(); ++r) {
      LoadRow(probe_, rows_[r]);
      const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
      // A different number of keys and values matches no row.
      bool match = keys.size() == keyValues.size();
      for (size_t k = 0; match && k < keys.size(); ++k) {
        const Variant value = keys[k]->GetAsVariant();
        // Ignoring case makes sense only between two strings; other pairs are compared by value.
        if (options.Contains(TLocateOption::loCaseInsensitive) && value.IsString() && keyValues[k].IsString())
          match = SameText(value.AsString(), keyValues[k].AsString());
        else
          match = VarCompareValue(value, keyValues[k]) == TVariantRelationship::vrEqual;
      }
      RestoreState(saved);
      if (match) return static_cast<Int32>(r);
    }
    return -1;
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  // Ids start at 1, so -1 is free to mean no row.
  Int32 nextId_ = 1;
  Int32 pos_ = 0;
  // True while the cursor stands between rows: pos_ is then the next row to deliver, not the
  // current one.
  bool crack_ = true;
  bool open_ = false;
  Int32 insertBefore_ = -1;
  Int32 liveBuffers_ = 0;
  Record probe_;
  std::optional<Record> oldValues_;
};

}  // namespace fw::testing
