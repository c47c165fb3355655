/*
 * Keeps a data set's lists of column and index definitions, finds entries by name or by fields,
 * and turns column definitions into field objects. Update has the data set fill a list that is not
 * marked up to date. Changes made through the lists, and through the column setters that report
 * them, end in Changed, which sets that mark and tells the data set, except while its readingDefs_
 * counter shows that it is reading definitions itself. Definitions belong to their list and point
 * back to it without owning it.
 */
#include "framework/db/FieldDefs.h"

#include <algorithm>

#include "framework/db/DBError.h"
#include "framework/db/DataSet.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

[[noreturn]] void IndexError(Int32 index) { throw EListError(Format(u"List index out of bounds (%d)", {index})); }

}  // namespace

std::vector<UnicodeString> SplitFieldNames(std::u16string_view fields) {
  std::vector<UnicodeString> names;
  size_t start = 0;
  // The <= allows a last pass at the very end of the text, where substr is still valid and gives
  // an empty name. For "a;" the passes start at 0 and 2, the second is skipped as empty, and start
  // becomes 3, which ends the loop.
  while (start <= fields.size()) {
    size_t end = fields.find(u';', start);
    if (end == std::u16string_view::npos) end = fields.size();
    UnicodeString name = Trim(fields.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// ---- TFieldDef ----------------------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* owner, const UnicodeString& name, TFieldType dataType, Int32 size, bool required,
                     Int32 fieldNo)
    : owner_(owner), name_(name), dataType_(dataType), size_(size), fieldNo_(fieldNo) {
  // Required has no field of its own: it lives in the attribute set, so SetAttributes replaces it
  // too.
  if (required) attributes_.Include(TFieldAttribute::faRequired);
}

TFieldDef::~TFieldDef() = default;

void TFieldDef::SetName(const UnicodeString& value) {
  if (value == name_) return;
  // Passing this definition lets it change only the case of its own name, such as "id" to "ID".
  if (owner_) owner_->CheckName(value, this);
  name_ = value;
  Changed();
}

void TFieldDef::SetDataType(TFieldType value) {
  // Unlike SetName, this gives the notice even when the value stays the same.
  dataType_ = value;
  Changed();
}

void TFieldDef::SetSize(Int32 value) {
  size_ = value;
  Changed();
}

void TFieldDef::SetPrecision(Int32 value) {
  precision_ = value;
  Changed();
}

void TFieldDef::SetRequired(bool value) {
  if (value) attributes_.Include(TFieldAttribute::faRequired);
  else attributes_.Exclude(TFieldAttribute::faRequired);
  Changed();
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  attributes_ = value;
  Changed();
}

Int32 TFieldDef::Index() const {
  if (!owner_) return -1;
  for (Int32 i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i;
  return -1;
}

void TFieldDef::Changed() {
  if (owner_) owner_->Changed();
}

TField* TFieldDef::CreateField(TComponent* owner) {
  TDataSet* dataSet = owner_ ? owner_->DataSet() : nullptr;
  // The unique_ptr frees the field if a later step throws. The data set comes last, so it receives
  // a field whose name and size are already set.
  std::unique_ptr<TField> field = CreateFieldOfType(owner, dataType_);
  if (!field) DatabaseErrorFmt(u"Field '%s' is of an unknown type", {name_}, dataSet);
  ApplyTo(*field);
  if (dataSet) field->SetDataSet(dataSet);
  return field.release();  // owner (or nobody, for a field without owner: the caller) frees it
}

void TFieldDef::ReuseField(TField& field) const {
  // The reset is needed because ApplyTo leaves some settings alone: a size or precision of 0 and a
  // definition that is not internally calculated would keep what the field had before.
  field.ResetSettings();
  ApplyTo(field);
}

void TFieldDef::ApplyTo(TField& field) const {
  if (!SameChars(field.FieldName(), name_)) field.SetFieldName(name_);
  // A definition without a size leaves the field's own (a GUID's 38 characters, a string's 20).
  if (size_ != 0) field.SetSize(size_);
  field.Required = Required();
  field.ReadOnly = attributes_.Contains(TFieldAttribute::faReadonly);
  field.Visible = !attributes_.Contains(TFieldAttribute::faHiddenCol);
  if (precision_ > 0)
    if (auto* floatField = dynamic_cast<TFloatField*>(&field)) floatField->Precision = precision_;
  if (InternalCalcField) field.SetFieldKind(TFieldKind::fkInternalCalc);
  field.fieldNo_ = fieldNo_;
}

void TFieldDef::Assign(const TPersistent* source) {
  const auto* def = dynamic_cast<const TFieldDef*>(source);
  if (!def) {
    TPersistent::Assign(source);
    return;
  }
  // Skipped when the names differ at most in case, which also lets one unnamed definition be
  // copied to another. The column number is not copied: this definition keeps its own place in the
  // records.
  if (owner_ && !SameText(def->name_, name_)) owner_->CheckName(def->name_, this);
  name_ = def->name_;
  dataType_ = def->dataType_;
  size_ = def->size_;
  precision_ = def->precision_;
  attributes_ = def->attributes_;
  InternalCalcField = def->InternalCalcField;
  Changed();
}

// ---- TFieldDefs ---------------------------------------------------------------------------

TFieldDefs::TFieldDefs(TDataSet* dataSet) : dataSet_(dataSet) {}

TFieldDefs::~TFieldDefs() = default;

void TFieldDefs::ItemIndexError(Int32 index) { IndexError(index); }

void TFieldDefs::CheckName(const UnicodeString& name, const TFieldDef* self) const {
  if (name.empty()) DatabaseError(u"Field name missing", dataSet_);
  for (const auto& item : items_)
    if (item.get() != self && SameText(item->Name(), name))
      DatabaseErrorFmt(u"Duplicate field name '%s'", {name}, dataSet_);
}

TFieldDef* TFieldDefs::Add(const UnicodeString& name, TFieldType dataType, Int32 size, bool required) {
  CheckName(name, nullptr);
  // The list holds pointers, so a returned definition stays valid when the list grows, until it is
  // deleted or the list is cleared or assigned.
  items_.push_back(std::make_unique<TFieldDef>(this, name, dataType, size, required, Count() + 1));
  Changed();
  return items_.back().get();
}

TFieldDef* TFieldDefs::AddFieldDef() {
  // Bypasses CheckName because the name is still empty; SetName checks it later. The data set gets
  // its notice while the definition is blank, and further ones from the setters.
  items_.push_back(std::make_unique<TFieldDef>(this, UnicodeString(), ftUnknown, 0, false, Count() + 1));
  Changed();
  return items_.back().get();
}

void TFieldDefs::Delete(Int32 index) {
  if (index < 0 || index >= Count()) IndexError(index);
  // The others keep their FieldNo, so it need not equal Index() + 1 afterwards.
  items_.erase(items_.begin() + index);
  Changed();
}

void TFieldDefs::Clear() {
  items_.clear();
  Changed();
}

Int32 TFieldDefs::IndexOf(std::u16string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name(), name)) return static_cast<Int32>(i);
  return -1;
}

TFieldDef* TFieldDefs::FindByName(std::u16string_view name) const {
  const Int32 index = IndexOf(name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

TFieldDef* TFieldDefs::Find(std::u16string_view name) const {
  TFieldDef* def = FindByName(name);
  if (!def) DatabaseErrorFmt(u"Field '%s' not found", {UnicodeString(name)}, dataSet_);
  return def;
}

std::vector<UnicodeString> TFieldDefs::GetItemNames() const {
  std::vector<UnicodeString> names;
  for (const auto& item : items_) names.push_back(item->Name());
  return names;
}

void TFieldDefs::Update() {
  if (!updated_ && dataSet_) {
    dataSet_->InitFieldDefs();
    // Set here as well as in Changed, because a data set without columns may change nothing in the
    // list.
    updated_ = true;
  }
}

void TFieldDefs::Changed() {
  // Counted even while the data set is reading and gets no notice, and before DefChanged, which
  // can thus compare the new count.
  ++changeCount_;
  updated_ = true;
  if (dataSet_ && dataSet_->readingDefs_ == 0) dataSet_->DefChanged(this);
}

void TFieldDefs::Assign(const TPersistent* source) {
  const auto* defs = dynamic_cast<const TFieldDefs*>(source);
  if (!defs) {
    TPersistent::Assign(source);
    return;
  }
  if (defs == this) return;
  // The copies are built aside, so an exception on the way leaves the present list whole. Swapping
  // them in destroys the old definitions, and pointers to them with it. Column numbers are kept
  // here, unlike in TFieldDef::Assign.
  std::vector<std::unique_ptr<TFieldDef>> items;
  for (const auto& item : defs->items_) {
    auto copy = std::make_unique<TFieldDef>(this, item->Name(), item->DataType(), item->Size(), false, item->FieldNo());
    copy->precision_ = item->precision_;
    copy->attributes_ = item->attributes_;
    copy->InternalCalcField = item->InternalCalcField;
    items.push_back(std::move(copy));
  }
  items_ = std::move(items);
  Changed();
}

// ---- TIndexDef ----------------------------------------------------------------------------

TIndexDef::TIndexDef(TIndexDefs* owner, const UnicodeString& name, const UnicodeString& fields, TIndexOptions options)
    : Name(name), Fields(fields), Options(options), owner_(owner) {}

TIndexDef::~TIndexDef() = default;

void TIndexDef::Assign(const TPersistent* source) {
  const auto* def = dynamic_cast<const TIndexDef*>(source);
  if (!def) {
    TPersistent::Assign(source);
    return;
  }
  Name = def->Name;
  Fields = def->Fields;
  DescFields = def->DescFields;
  CaseInsFields = def->CaseInsFields;
  Expression = def->Expression;
  Source = def->Source;
  Options = def->Options;
  GroupingLevel = def->GroupingLevel;
  // The members are public and can be set without notice; only this method reports a change of the
  // definition to the list.
  if (owner_) owner_->Changed();
}

// ---- TIndexDefs ---------------------------------------------------------------------------

TIndexDefs::TIndexDefs(TDataSet* dataSet) : dataSet_(dataSet) {}

TIndexDefs::~TIndexDefs() = default;

TIndexDef* TIndexDefs::Items(Int32 index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return items_[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::Add(const UnicodeString& name, const UnicodeString& fields, TIndexOptions options) {
  // Unnamed indexes are let through, so there may be several of them; columns added by Add need a
  // name.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt(u"Duplicate index name '%s'", {name}, dataSet_);
  items_.push_back(std::make_unique<TIndexDef>(this, name, fields, options));
  Changed();
  return items_.back().get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
  items_.push_back(std::make_unique<TIndexDef>(this, UnicodeString(), UnicodeString(), TIndexOptions{}));
  Changed();
  return items_.back().get();
}

void TIndexDefs::Delete(Int32 index) {
  if (index < 0 || index >= Count()) IndexError(index);
  items_.erase(items_.begin() + index);
  Changed();
}

void TIndexDefs::Clear() {
  items_.clear();
  Changed();
}

Int32 TIndexDefs::IndexOf(std::u16string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name, name)) return static_cast<Int32>(i);
  return -1;
}

TIndexDef* TIndexDefs::FindByName(std::u16string_view name) const {
  const Int32 index = IndexOf(name);
  return index < 0 ? nullptr : items_[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::Find(std::u16string_view name) const {
  TIndexDef* def = FindByName(name);
  if (!def) DatabaseErrorFmt(u"Index '%s' not found", {UnicodeString(name)}, dataSet_);
  return def;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) const {
  const std::vector<UnicodeString> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  for (const auto& item : items_) {
    if (item->Options.Contains(TIndexOption::ixExpression)) continue;
    // The option must match both ways: asking for a case-sensitive index passes over the
    // case-insensitive ones.
    if (caseInsensitive != item->Options.Contains(TIndexOption::ixCaseInsensitive)) continue;
    const std::vector<UnicodeString> have = SplitFieldNames(item->Fields);
    // Makes have[i] below valid for each wanted name. For "a;b" an index on "a;b;c" matches, one
    // on "b;a" fails at the first name, and one on "a" is dropped here.
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (match) return item.get();
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(std::u16string_view fields) const {
  // An index that respects case is preferred; one that ignores it is the second choice, which
  // GetIndexForFields alone would not return by default.
  TIndexDef* def = GetIndexForFields(fields, false);
  if (!def) def = GetIndexForFields(fields, true);
  if (!def) DatabaseErrorFmt(u"No index for fields '%s'", {UnicodeString(fields)}, dataSet_);
  return def;
}

std::vector<UnicodeString> TIndexDefs::GetItemNames() const {
  std::vector<UnicodeString> names;
  for (const auto& item : items_) names.push_back(item->Name);
  return names;
}

void TIndexDefs::Update() {
  if (!updated_ && dataSet_) {
    // Keeps Changed from sending DefChanged for definitions the data set is adding itself. The
    // counter must come down on the exception path too, or later changes would go unreported.
    ++dataSet_->readingDefs_;
    try {
      dataSet_->UpdateIndexDefs();
    } catch (...) {
      --dataSet_->readingDefs_;
      throw;
    }
    --dataSet_->readingDefs_;
    updated_ = true;
  }
}

void TIndexDefs::Changed() {
  updated_ = true;
  if (dataSet_ && dataSet_->readingDefs_ == 0) dataSet_->DefChanged(this);
}

void TIndexDefs::Assign(const TPersistent* source) {
  const auto* defs = dynamic_cast<const TIndexDefs*>(source);
  if (!defs) {
    TPersistent::Assign(source);
    return;
  }
  if (defs == this) return;
  std::vector<std::unique_ptr<TIndexDef>> items;
  for (const auto& item : defs->items_) {
    // Filled member by member, because TIndexDef::Assign would notify the list for every copy.
    // This way a single notice follows, once the new list is in place.
    auto copy = std::make_unique<TIndexDef>(this, UnicodeString(), UnicodeString(), TIndexOptions{});
    copy->Name = item->Name;
    copy->Fields = item->Fields;
    copy->DescFields = item->DescFields;
    copy->CaseInsFields = item->CaseInsFields;
    copy->Expression = item->Expression;
    copy->Source = item->Source;
    copy->Options = item->Options;
    copy->GroupingLevel = item->GroupingLevel;
    items.push_back(std::move(copy));
  }
  items_ = std::move(items);
  Changed();
}

}  // namespace fw
