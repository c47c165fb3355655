/*
 * Keeps the named values that go with an SQL statement and turns its named markers into "?".
 * ParseSQL fills the list in the order of the markers, so the entry at index i belongs to the i-th
 * "?". Values then arrive through setters that all end in SetValue, or are copied from a field,
 * another parameter or a whole list. The list owns its entries, so a pointer to one lasts only
 * until that entry is deleted or the list is cleared, assigned or parsed again.
 */
#include "framework/db/Params.h"

#include "framework/db/DBError.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

// ---- TParam -------------------------------------------------------------------------------

TParam::TParam(TParams* owner, const UnicodeString& name, TFieldType dataType, TParamType paramType)
    : Name(name), DataType(dataType), ParamType(paramType), owner_(owner), value_(Variant::Null()) {}

TParam::~TParam() = default;

namespace {

// Bytes and unlisted variant types share the default branch: bytes give ftBlob, and the rest stay
// ftUnknown, so a later value can still settle the type.
TFieldType TypeOfVariant(const Variant& value) {
  switch (value.VarType()) {
    case varSmallint: case varShortInt: case varByte: return ftSmallint;
    case varWord: return ftWord;
    case varInteger: case varLongWord: return ftInteger;
    case varInt64: return ftLargeint;
    case varDouble: return ftFloat;
    case varDate: return ftDateTime;
    case varBoolean: return ftBoolean;
    case varUString: return ftWideString;
    default: return value.IsBytes() ? ftBlob : ftUnknown;
  }
}

}  // namespace

void TParam::SetValue(const Variant& value) {
  // Only an unknown type is derived. The typed setters assign DataType first, which is how
  // SetAsMemo keeps ftMemo although its text alone would give ftWideString.
  if (DataType == ftUnknown) DataType = TypeOfVariant(value);
  value_ = value.IsEmpty() ? Variant::Null() : value;
  // Tested on the argument, because value_ is already null for both an empty and a null variant.
  Bound = !value.IsEmpty();  // an explicit null is a value the caller chose
}

void TParam::Clear() {
  // Bound is left as it was, unlike SetValue with an empty variant, which also unbinds.
  value_ = Variant::Null();
}

// These getters read null as zero, false or empty text; a caller that must tell null from a real 0
// has to ask IsNull first.
Int32 TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
Int64 TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0 : value_.AsDouble(); }
bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
UnicodeString TParam::AsString() const { return IsNull() ? UnicodeString() : value_.AsString(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0 : value_.AsDateTime(); }
TBytes TParam::AsBlob() const {
  if (IsNull()) return {};
  if (value_.IsBytes()) return value_.AsBytes();
  // A value that is not bytes goes through its text, so a number yields the characters of its
  // written form, not its binary layout.
  const AnsiString text = os::WideToAnsi(value_.AsString());
  return TBytes(text.begin(), text.end());
}

void TParam::SetAsInteger(Int32 value) { DataType = ftInteger; SetValue(value); }
void TParam::SetAsLargeInt(Int64 value) { DataType = ftLargeint; SetValue(value); }
void TParam::SetAsWord(Word value) { DataType = ftWord; SetValue(value); }
void TParam::SetAsSmallInt(Int32 value) { DataType = ftSmallint; SetValue(value); }
void TParam::SetAsFloat(double value) { DataType = ftFloat; SetValue(value); }
void TParam::SetAsCurrency(double value) { DataType = ftCurrency; SetValue(value); }
void TParam::SetAsBoolean(bool value) { DataType = ftBoolean; SetValue(value); }
void TParam::SetAsString(const UnicodeString& value) { DataType = ftString; SetValue(value); }
void TParam::SetAsWideString(const UnicodeString& value) { DataType = ftWideString; SetValue(value); }
void TParam::SetAsMemo(const UnicodeString& value) { DataType = ftMemo; SetValue(value); }
void TParam::SetAsDateTime(TDateTime value) { DataType = ftDateTime; SetValue(Variant::FromDateTime(value)); }
void TParam::SetAsDate(TDateTime value) { DataType = ftDate; SetValue(Variant::FromDateTime(value)); }
void TParam::SetAsTime(TDateTime value) { DataType = ftTime; SetValue(Variant::FromDateTime(value)); }
void TParam::SetAsBlob(const TBytes& value) { DataType = ftBlob; SetValue(value); }
void TParam::SetAsBytes(const TBytes& value) { DataType = ftBytes; SetValue(value); }

// Writes value_ directly instead of calling SetValue, so the field's type replaces any earlier
// one. ParamType, Precision and NumericScale keep their values.
void TParam::AssignField(const TField* field) {
  if (!field) return;
  if (Name.empty()) Name = field->FieldName();
  DataType = field->DataType();
  Size = field->Size();
  value_ = field->IsNull() ? Variant::Null() : field->GetAsVariant();
  // Bound even when the field is null: the null was taken from the field and counts as a value.
  Bound = true;
}

// Bound travels with the value, so an unbound source makes this parameter unbound too.
void TParam::AssignValue(const TParam& source) {
  DataType = source.DataType;
  value_ = source.value_;
  Bound = source.Bound;
}

// owner_ is not copied: the parameter stays in its own list whatever list the source belongs to.
void TParam::Assign(const TPersistent* source) {
  if (!source) {
    Clear();
    return;
  }
  if (const auto* param = dynamic_cast<const TParam*>(source)) {
    if (param == this) return;
    Name = param->Name;
    DataType = param->DataType;
    ParamType = param->ParamType;
    Bound = param->Bound;
    Size = param->Size;
    Precision = param->Precision;
    NumericScale = param->NumericScale;
    value_ = param->value_;
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(source)) {
    AssignField(field);
    return;
  }
  TPersistent::Assign(source);
}

// ---- TParams ------------------------------------------------------------------------------

TParams::TParams() = default;
TParams::~TParams() = default;

TParam* TParams::Items(Int32 index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return items_[static_cast<size_t>(index)].get();
}

// The vector holds pointers, so its growth moves only those; parameters returned earlier stay
// valid when more are added.
TParam* TParams::AddParam(const UnicodeString& name) {
  items_.push_back(std::make_unique<TParam>(this, name));
  return items_.back().get();
}

TParam* TParams::CreateParam(TFieldType dataType, const UnicodeString& name, TParamType paramType) {
  items_.push_back(std::make_unique<TParam>(this, name, dataType, paramType));
  return items_.back().get();
}

void TParams::Delete(Int32 index) {
  // Called only for its range check, which throws before erase could get an invalid position.
  Items(index);
  items_.erase(items_.begin() + index);
}

void TParams::Clear() { items_.clear(); }

// A name used twice in the SQL gives two entries, and a lookup reaches just the first;
// AssignValues fills both.
TParam* TParams::FindParam(std::u16string_view name) const {
  for (const auto& item : items_)
    if (SameText(item->Name, name)) return item.get();
  return nullptr;
}

TParam* TParams::ParamByName(std::u16string_view name) const {
  TParam* param = FindParam(name);
  // Throws, so callers such as ParamValue may use the result without a null test.
  if (!param) DatabaseErrorFmt(u"Parameter '%s' not found", {UnicodeString(name)});
  return param;
}

void TParams::Assign(const TPersistent* source) {
  const auto* params = dynamic_cast<const TParams*>(source);
  // A null source fails the cast as well and goes to the base class; it does not clear the list as
  // it clears a single TParam.
  if (!params) {
    TPersistent::Assign(source);
    return;
  }
  if (params == this) return;
  // The copies are built aside and moved in at the end, so an exception while copying leaves the
  // old list whole.
  std::vector<std::unique_ptr<TParam>> items;
  for (const auto& item : params->items_) {
    auto copy = std::make_unique<TParam>(this);
    copy->Assign(item.get());
    items.push_back(std::move(copy));
  }
  items_ = std::move(items);
}

void TParams::AssignValues(const TParams& source) {
  // Every pair of equal names is visited. If source holds id = 1 and then id = 2, each id here
  // ends up with 2.
  for (const auto& item : source.items_)
    for (const auto& mine : items_)
      if (SameText(mine->Name, item->Name)) mine->AssignValue(*item);
}

// Names must match in case here, unlike in FindParam. Bound, Size, Precision and NumericScale do
// not count.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (size_t i = 0; i < items_.size(); ++i) {
    const TParam& a = *items_[i];
    const TParam& b = *other.items_[i];
    if (a.Name != b.Name || a.DataType != b.DataType || a.ParamType != b.ParamType) return false;
    if (a.IsNull() != b.IsNull()) return false;
    if (!a.IsNull() && !(a.Value() == b.Value())) return false;
  }
  return true;
}

namespace {

// A digit may come first, so ":1" is a parameter named "1". Everything from 0x80 up is accepted,
// which covers non-ASCII letters.
bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c >= 0x80;
}

}  // namespace

// One pass in which i is the next unread character. "select ':a', :id, x::int" becomes "select
// ':a', ?, x:int" and creates only id. Without doCreate the text is rewritten the same way, but
// the list is untouched.
UnicodeString TParams::ParseSQL(std::u16string_view sql, bool doCreate) {
  if (doCreate) Clear();
  UnicodeString result;
  result.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char16_t c = sql[i];
    if (c == u'\'' || c == u'"' || c == u'`') {
      // Quoted text: copied as it is up to the closing quote (doubled quotes stay inside).
      size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      // An unclosed quote takes the rest of the text, so no parameter is found after it.
      const size_t stop = end < sql.size() ? end + 1 : sql.size();
      result.append(sql.substr(i, stop - i));
      i = stop;
      continue;
    }
    // Both colons are consumed together; otherwise the second one in "::int" would start a
    // parameter named int.
    if (c == u':' && i + 1 < sql.size() && sql[i + 1] == u':') {
      result.push_back(u':');
      i += 2;
      continue;
    }
    // A colon at the end of the text or before a space fails this test and is copied below as an
    // ordinary character.
    if (c == u':' && i + 1 < sql.size() && (IsNameChar(sql[i + 1]) || sql[i + 1] == u'"')) {
      UnicodeString name;
      size_t j = i + 1;
      if (sql[j] == u'"') {
        const size_t close = sql.find(u'"', j + 1);
        if (close == std::u16string_view::npos) {  // an unterminated name is no parameter
          result.append(sql.substr(i));
          break;
        }
        // For :"my id" at i = 0, j is 1 and close is 7, so five characters from index 2 are the
        // name and reading resumes at 8.
        name = UnicodeString(sql.substr(j + 1, close - j - 1));
        j = close + 1;
      } else {
        while (j < sql.size() && IsNameChar(sql[j])) ++j;
        name = UnicodeString(sql.substr(i + 1, j - i - 1));
      }
      // With ftUnknown, the first SetValue decides the type.
      if (doCreate) CreateParam(ftUnknown, name, TParamType::ptInput);
      result.push_back(u'?');
      i = j;
      continue;
    }
    result.push_back(c);
    ++i;
  }
  return result;
}

}  // namespace fw
