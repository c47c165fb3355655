/*
 * Turns field values between their typed forms and the bytes they are stored as, and keeps the
 * ordered list of a data set's fields. A typed getter or setter meets its bytes in ReadNative and
 * WriteNative or a variant of them, which go to the data set when the field is attached and to the
 * field's own record when it is not. Stored numbers are little-endian on every machine.
 * Conversions without an override go through a variant. TFields finds fields by name with a walk
 * or a lazily built hash index, which must be dropped whenever a name, the order or the membership
 * changes.
 */
#include "framework/db/Fields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/db/DBError.h"
#include "framework/db/DataSet.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

// Stores the value low byte first whatever the machine's own order, so 0x1234 as a Word becomes 34
// 12. The work is done on the unsigned type, where shifting a negative number's bits is well
// defined.
template <typename T>
void PutLE(Byte* dest, T value) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    dest[i] = static_cast<Byte>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
}

// Rebuilds what PutLE stored, from the highest byte down. The last cast gives the sign back: FE FF
// read as a 16-bit signed value is 0xFFFE, which is -2.
template <typename T>
T GetLE(const Byte* source) {
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | source[i]);
  return static_cast<T>(u);
}

// The characters up to the first zero character (or the end).
UnicodeString TerminatedWideString(std::span<const Byte> bytes) {
  UnicodeString text;
  // Testing i + 1 keeps the read inside the buffer: an odd last byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = GetLE<char16_t>(&bytes[i]);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The content of a BLOB, written straight into the field's record.
class TFieldBlobStream : public TStream {
 public:
  TFieldBlobStream(TFieldRecord& record, TBlobStreamMode mode)
      : record_(record), writable_(mode != TBlobStreamMode::bmRead) {
    // Only bmWrite starts from an empty, null value. Other modes keep the content, and a first
    // write without a Seek then overwrites it from position 0.
    if (mode == TBlobStreamMode::bmWrite) record_.Clear();
  }

  Int64 Read(void* buffer, Int64 count) override {
    const TBytes& data = record_.Data();
    const Int64 size = static_cast<Int64>(data.size());
    // Seek does not limit the position, so a position before the start or past the end must be
    // caught here before it is used as an offset.
    if (count <= 0 || position_ < 0 || position_ >= size) return 0;
    // A read across the end is cut short: with 10 bytes stored and the position at 8, a request
    // for 5 gives 2.
    const Int64 n = std::min(count, size - position_);
    std::memcpy(buffer, data.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }

  Int64 Write(const void* buffer, Int64 count) override {
    // A refused write reports 0 bytes and does not throw, while SetSize on the same read-only
    // stream throws.
    if (!writable_ || count <= 0 || position_ < 0) return 0;
    TBytes& data = record_.Data();
    const Int64 end = position_ + count;
    // The data grows only when the write ends past it, and the gap after a far seek is filled with
    // zeros: 4 bytes stored and 2 written at position 6 give 8 bytes, of which bytes 4 and 5 are
    // zero.
    if (end > static_cast<Int64>(data.size())) data.resize(static_cast<size_t>(end));
    std::memcpy(data.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    // Data() hands out the bytes alone, so the null mark has to be lifted separately or the
    // written value would still read as null.
    record_.SetNull(false);
    return count;
  }

  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    switch (origin) {
      case TSeekOrigin::soBeginning: position_ = offset; break;
      case TSeekOrigin::soCurrent: position_ += offset; break;
      // The offset is added to the size, so a seek to before the end takes a negative offset.
      case TSeekOrigin::soEnd: position_ = static_cast<Int64>(record_.Data().size()) + offset; break;
    }
    return position_;
  }

  Int64 GetSize() override { return static_cast<Int64>(record_.Data().size()); }

  void SetSize(Int64 newSize) override {
    // Both tests come before the resize, so a refused call leaves the value as it was.
    if (!writable_ || newSize < 0) throw EWriteError(u"Stream write error");
    record_.Data().resize(static_cast<size_t>(newSize));
    // Size zero means null here, just as an empty buffer does in TBlobField::SetData. The position
    // is not moved.
    record_.SetNull(newSize == 0);
  }

 private:
  TFieldRecord& record_;
  bool writable_;
  Int64 position_ = 0;
};

}  // namespace

// Two bytes for each character, low byte first and with no terminator: "AB" becomes 41 00 42 00.
TBytes WideStringToBytes(std::u16string_view text) {
  TBytes bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) PutLE<char16_t>(&bytes[i * 2], text[i]);
  return bytes;
}

UnicodeString BytesToWideString(std::span<const Byte> bytes) {
  // The division drops an odd last byte, so 5 bytes give 2 characters. Zero characters are kept,
  // unlike in TerminatedWideString.
  UnicodeString text(bytes.size() / 2, u'\0');
  // Every memo value read comes this way: on a little-endian machine the bytes are the
  // characters already.
  if constexpr (std::endian::native == std::endian::little) {
    // The test keeps memcpy from being called with the null pointers that empty containers may
    // return.
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  } else {
    for (size_t i = 0; i < text.size(); ++i) text[i] = GetLE<char16_t>(&bytes[i * 2]);
  }
  return text;
}

// ---- TField ------------------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType dataType, Int32 size)
    : TComponent(owner), dataType_(dataType), size_(size), initialSize_(size) {
  // A field reacts to its owner's notices only for its lookup data set; without one the data
  // set's other fields need not be called each time a field comes or goes.
  SetOwnerNotices(false);
}

TField::~TField() {
  // The list holds plain pointers, so a field must leave it before it dies. TFields clears
  // dataSet_ when it lets its fields go, which keeps this from reaching a list that no longer
  // exists.
  if (dataSet_) dataSet_->Fields()->Remove(this);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // The lookup data set is not owned by the field, so the pointer is dropped as soon as that data
  // set announces its end.
  if (operation == TOperation::opRemove && component == lookupDataSet_) lookupDataSet_ = nullptr;
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet == lookupDataSet_) return;
  // The old data set need no longer tell this field of its end; the field holds no other
  // reference that waits for that notice.
  if (lookupDataSet_) RemoveFreeNotification(lookupDataSet_);
  // From here on Notification compares against the new data set, so the pointer is set before the
  // notices that depend on it are asked for.
  lookupDataSet_ = dataSet;
  // The lookup data set may share the field's owner, which then tells of its end.
  SetOwnerNotices(lookupDataSet_ != nullptr);
  if (lookupDataSet_) FreeNotification(lookupDataSet_);
}

// True only for a field with no state flag besides csDesigning, no style flag, no name, no
// components of its own and no lookup data set. Whether it is attached to a data set is not part
// of the test. The flag is taken out of a local copy, so the component's state is not changed.
bool TField::IsUnlinked() const {
  TComponentState state = ComponentState();
  state.Exclude(TComponentStateFlag::csDesigning);
  return state.Empty() && ComponentStyle().Empty() && Name().empty() && ComponentCount() == 0 && !lookupDataSet_;
}

// Members are set directly and not through SetFieldKind or SetSize, so no data set is asked
// whether it is inactive. The field name, the data type, the data set and the lookup data set stay
// as they are.
void TField::ResetSettings() {
  Tag = 0;
  displayLabel_.clear();
  Visible = true;
  ReadOnly = false;
  Required = false;
  ProviderFlags = TProviderFlags{TProviderFlag::pfInUpdate, TProviderFlag::pfInWhere};
  DefaultExpression.clear();
  Origin.clear();
  KeyFields.clear();
  LookupKeyFields.clear();
  LookupResultField.clear();
  OnValidate = nullptr;
  OnChange = nullptr;
  fieldNo_ = 0;
  fieldKind_ = TFieldKind::fkData;
  offset_ = 0;
  // Back to the size given to the constructor, which may differ between fields of one class.
  size_ = initialSize_;
  // The record may hold a value made for another size, so it is emptied together with the size
  // change.
  record_.Clear();
}

// The base part runs first, then the one setting this class adds.
void TFloatField::ResetSettings() {
  TField::ResetSettings();
  Precision = kDefaultPrecision;
}

// Moves the field between data sets. All checks come before the first change, so an active data
// set or a name already taken leaves the field attached where it was.
void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->CheckInactive();
  if (dataSet) {
    dataSet->CheckInactive();
    // A field without a name may join freely. The others are looked up with letter case ignored
    // for ASCII, as FindField does.
    if (!fieldName_.empty() && dataSet->FindField(fieldName_))
      DatabaseErrorFmt(u"Duplicate field name '%s'", {fieldName_}, dataSet);
  }
  // The old list must be left while dataSet_ still points to it, and the new one is joined only
  // after dataSet_ has changed, so the list and the pointer agree at the end.
  if (dataSet_) dataSet_->Fields()->Remove(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->Fields()->Add(this);
}

void TField::SetFieldName(const UnicodeString& name) {
  fieldName_ = name;
  // The list's index is hashed from the names, so a renamed field would be searched for in the
  // wrong slot until the index is rebuilt.
  if (dataSet_) dataSet_->Fields()->NamesChanged();
}

void TField::SetFieldKind(TFieldKind kind) {
  // Setting the kind it already has is allowed on an active data set, because this returns before
  // the check.
  if (kind == fieldKind_) return;
  if (dataSet_) dataSet_->CheckInactive();
  fieldKind_ = kind;
}

// The position is searched for on each call, not stored, so it follows moves in the list. A field
// without a data set gives -1.
Int32 TField::Index() const { return dataSet_ ? dataSet_->Fields()->IndexOf(this) : -1; }

bool TField::IsIndexField() const {
  return dataSet_ && fieldKind_ == TFieldKind::fkData && dataSet_->GetIsIndexField(const_cast<TField*>(this));
}

// An unattached field can be changed unless it is read-only. In a data set it must be active, and
// only an fkData field also depends on the data set's own CanModify: other kinds can be set even
// when the data set itself refuses changes.
bool TField::CanModify() const {
  if (ReadOnly) return false;
  if (!dataSet_) return true;
  if (!dataSet_->Active()) return false;
  return fieldKind_ != TFieldKind::fkData || dataSet_->CanModify();
}

// The buffer is not looked at. Nothing is returned either, so a handler refuses a value by
// throwing.
void TField::Validate(const void* /*buffer*/) {
  if (OnValidate) OnValidate(this);
}

// Reads the value as it was before the edit by putting the data set into dsOldValue for the time
// of one read. In any state but dsEdit, or without a data set, it gives the present value.
Variant TField::OldValue() const {
  if (!dataSet_ || dataSet_->State() != TDataSetState::dsEdit) return GetAsVariant();
  const TDataSetState saved = dataSet_->SetTempState(TDataSetState::dsOldValue);
  // The state is put back by a destructor, so it is restored even when the conversion throws. The
  // result is built before the destructor runs, thus still from the old value.
  struct Restore {
    TDataSet* ds;
    TDataSetState state;
    ~Restore() { ds->RestoreState(state); }
  } restore{dataSet_, saved};
  return GetAsVariant();
}

void TField::SetSize(Int32 size) {
  if (size < 0 || size > GetMaxSize())
    throw EDatabaseError(Format(u"Invalid size %d for field '%s'", {size, fieldName_}));
  if (dataSet_) dataSet_->CheckInactive();
  // Taken before size_ changes, since a class may work out its data size from it. A class whose
  // data size does not depend on it keeps its value.
  const Int32 oldDataSize = GetDataSize();
  size_ = size;
  if (GetDataSize() != oldDataSize && !dataSet_) WriteNull();  // the value no longer fits the record
}

// Needs an attached field, as does WriteBlobContent: dataSet_ is used without a test, which
// ReadNative and WriteNative have made before they call.
bool TField::ReadBlobContent(TBytes& buffer) const {
  return dataSet_->GetBlobFieldData(const_cast<TField*>(this), buffer);
}

void TField::WriteBlobContent(std::span<const Byte> buffer) { dataSet_->SetBlobFieldData(this, buffer); }

// Fetches the stored bytes and returns false for null. Outside the BLOB branch, which hands on the
// data set's answer, a null also leaves the buffer empty, so callers may ignore the result and use
// the buffer.
bool TField::ReadNative(TBytes& buffer) const {
  if (dataSet_) {
    if (IsBlob()) return ReadBlobContent(buffer);
    // The data set gets only a pointer, so the buffer has to be full size beforehand. Zeroing it
    // gives a defined value to bytes the data set does not fill.
    buffer.assign(static_cast<size_t>(GetDataSize()), 0);
    if (!dataSet_->GetFieldData(const_cast<TField*>(this), buffer.data())) {
      buffer.clear();
      return false;
    }
    return true;
  }
  if (record_.IsNull()) {
    buffer.clear();
    return false;
  }
  buffer = record_.Data();
  return true;
}

// Reads a small value without the heap when the data set can write straight into the caller's
// array. This method does not clear the array, so callers pass it in zeroed.
bool TField::ReadFixed(Byte (&buffer)[kFixedValueSize]) const {
  const auto dataSize = static_cast<size_t>(GetDataSize());
  if (dataSet_ && !IsBlob() && dataSize <= kFixedValueSize) return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
  TBytes data;
  // A record shorter than the data size would leave part of the number unset and a longer one than
  // the array would overrun it. Both count as no value.
  if (!ReadNative(data) || data.size() < dataSize || data.size() > kFixedValueSize) return false;
  std::copy(data.begin(), data.end(), buffer);
  return true;
}

// Has three answers: 1 for a value read, 0 for null, and -1 when this way cannot be used because
// the field is unattached, is a BLOB or needs more room than given. After -1 the buffer is
// untouched and the caller must use ReadNative.
int TField::ReadNativeInPlace(Byte* buffer, size_t capacity) const {
  const auto dataSize = static_cast<size_t>(GetDataSize());
  if (!dataSet_ || IsBlob() || dataSize > capacity) return -1;
  std::fill_n(buffer, dataSize, Byte(0));
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer) ? 1 : 0;
}

// For a field that is not a BLOB the data set receives a pointer and no length, so the buffer must
// hold at least GetDataSize() bytes. Callers pad or check before they come here.
void TField::WriteNative(std::span<const Byte> buffer) {
  if (dataSet_) {
    if (IsBlob()) WriteBlobContent(buffer);
    else dataSet_->SetFieldData(this, buffer.data());
    return;
  }
  record_.Assign(buffer);
}

// Null is said in three ways: an empty span for a BLOB, a null pointer for other fields of a data
// set, and a cleared record for an unattached field.
void TField::WriteNull() {
  if (dataSet_) {
    if (IsBlob()) WriteBlobContent({});
    else dataSet_->SetFieldData(this, nullptr);
    return;
  }
  record_.Clear();
}

void TField::DataSizeError(size_t given) const {
  throw EDatabaseError(Format(u"Invalid data size %d for field '%s' (%d expected)",
                              {static_cast<Int64>(given), fieldName_, GetDataSize()}));
}

// Passing no buffer asks the data set only whether there is a value, without copying it. This is
// also used for BLOB fields.
bool TField::GetIsNull() const {
  if (dataSet_) return !dataSet_->GetFieldData(const_cast<TField*>(this), nullptr);
  return record_.IsNull();
}

void TField::Clear() { WriteNull(); }

// The base class has one format, so the flag makes no difference. Classes whose native form
// differs from the one callers want override this.
bool TField::GetData(TBytes& buffer, bool /*nativeFormat*/) const { return ReadNative(buffer); }

void TField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  // The length must match exactly, because WriteNative may pass on the pointer alone.
  if (buffer.size() != static_cast<size_t>(GetDataSize())) DataSizeError(buffer.size());
  WriteNative(buffer);
}

// These defaults all go through the variant, with 0, false or empty for null. A class that builds
// its variant from one of these getters must override that getter, or the two would call each
// other without end. The same holds for the setters: TIntegerField::SetAsLargeInt(5) goes to
// SetAsVariant, then to its own SetAsInteger, which writes the bytes.
Int32 TField::GetAsInteger() const { return IsNull() ? 0 : GetAsVariant().AsInteger(); }
void TField::SetAsInteger(Int32 value) { SetAsVariant(Variant(value)); }
Int64 TField::GetAsLargeInt() const { return IsNull() ? 0 : GetAsVariant().AsInt64(); }
void TField::SetAsLargeInt(Int64 value) { SetAsVariant(Variant(value)); }
double TField::GetAsFloat() const { return IsNull() ? 0 : GetAsVariant().AsDouble(); }
void TField::SetAsFloat(double value) { SetAsVariant(Variant(value)); }
bool TField::GetAsBoolean() const { return IsNull() ? false : GetAsVariant().AsBoolean(); }
void TField::SetAsBoolean(bool value) { SetAsVariant(Variant(value)); }
UnicodeString TField::GetAsString() const { return IsNull() ? UnicodeString() : GetAsVariant().AsString(); }
void TField::SetAsString(const UnicodeString& value) { SetAsVariant(Variant(value)); }
UnicodeString TField::GetAsWideString() const { return GetAsString(); }
void TField::SetAsWideString(const UnicodeString& value) { SetAsString(value); }
TBytes TField::GetAsBytes() const { return IsNull() ? TBytes() : GetAsVariant().AsBytes(); }
void TField::SetAsBytes(const TBytes& value) { SetAsVariant(Variant(value)); }
TDateTime TField::GetAsDateTime() const { return IsNull() ? 0 : GetAsVariant().AsDateTime(); }
void TField::SetAsDateTime(TDateTime value) { SetAsVariant(Variant::FromDateTime(value)); }

// Copies the value only, not the settings, and through a variant, so source and target may be of
// different types. A null source pointer clears the field, and a source that is no field is left
// to the base class.
void TField::Assign(const TPersistent* source) {
  if (!source) {
    Clear();
    return;
  }
  const auto* field = dynamic_cast<const TField*>(source);
  if (!field) {
    TComponent::Assign(source);
    return;
  }
  if (field->IsNull()) Clear();
  else SetAsVariant(field->GetAsVariant());
}

// ---- Integer fields ----------------------------------------------------------------------

Int32 TIntegerField::GetDataSize() const {
  // Every type but these two takes 4 bytes.
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

// The limits are returned in 64 bits so that one pair of functions covers both the signed types
// and Word.
Int64 TIntegerField::MinValue() const {
  switch (DataType()) {
    case ftSmallint: return std::numeric_limits<std::int16_t>::min();
    case ftWord: return 0;
    default: return std::numeric_limits<Int32>::min();
  }
}

Int64 TIntegerField::MaxValue() const {
  switch (DataType()) {
    case ftSmallint: return std::numeric_limits<std::int16_t>::max();
    case ftWord: return std::numeric_limits<Word>::max();
    default: return std::numeric_limits<Int32>::max();
  }
}

void TIntegerField::RangeError(Int64 value) const {
  DatabaseErrorFmt(u"%d is not a valid value for field '%s'. The allowed range is %d to %d",
                   {value, DisplayName(), MinValue(), MaxValue()});
}

Int32 TIntegerField::GetAsInteger() const {
  Byte data[kFixedValueSize] = {};
  if (!ReadFixed(data)) return 0;
  // The type decides how the same bytes are read: FF FF is -1 for ftSmallint and 65535 for ftWord.
  switch (DataType()) {
    case ftSmallint: return GetLE<std::int16_t>(data);
    case ftWord: return GetLE<Word>(data);
    default: return GetLE<Int32>(data);
  }
}

void TIntegerField::SetAsInteger(Int32 value) {
  // Checked before anything is written, so a refused value leaves the old one. 40000 is refused
  // for ftSmallint, whose highest value is 32767, but fits ftWord.
  if (value < MinValue() || value > MaxValue()) RangeError(value);
  Byte data[4];
  // The cast to Word keeps the low 16 bits, which serve both short types: -2 becomes FE FF, and
  // GetAsInteger reads it back as -2 for ftSmallint.
  if (GetDataSize() == 2) PutLE(data, static_cast<Word>(value));
  else PutLE(data, value);
  WriteNative(std::span<const Byte>(data, static_cast<size_t>(GetDataSize())));
}

// Beyond 32 bits the variant's overflow error, as for every other conversion.
void TIntegerField::SetAsLargeInt(Int64 value) { SetAsVariant(Variant(value)); }

UnicodeString TIntegerField::GetAsString() const { return IsNull() ? UnicodeString() : IntToStr(GetAsInteger()); }

// The null test is needed on its own, because GetAsInteger gives 0 both for null and for a stored
// zero.
Variant TIntegerField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsInteger()); }

void TIntegerField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsInteger(value.AsInteger());
}

// Null reads as 0, so callers that must tell them apart ask IsNull or take the variant.
Int64 TLargeintField::GetAsLargeInt() const {
  Byte data[kFixedValueSize] = {};
  return ReadFixed(data) ? GetLE<Int64>(data) : 0;
}

void TLargeintField::SetAsLargeInt(Int64 value) {
  Byte data[8];
  PutLE(data, value);
  WriteNative(data);
}

// Beyond 32 bits the variant's overflow error, as for every other conversion.
Int32 TLargeintField::GetAsInteger() const { return IsNull() ? 0 : Variant(GetAsLargeInt()).AsInteger(); }

UnicodeString TLargeintField::GetAsString() const { return IsNull() ? UnicodeString() : IntToStr(GetAsLargeInt()); }

Variant TLargeintField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsLargeInt()); }

void TLargeintField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsLargeInt(value.AsInt64());
}

// ---- TFloatField --------------------------------------------------------------------------

double TFloatField::GetAsFloat() const {
  Byte data[kFixedValueSize] = {};
  if (!ReadFixed(data)) return 0;
  // The bytes are gathered as an integer and then copied bit for bit into the double, which keeps
  // the stored order independent of the machine and breaks no aliasing rule.
  const std::uint64_t bits = GetLE<std::uint64_t>(data);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void TFloatField::SetAsFloat(double value) {
  // NaN and the infinities are refused before the write, so the old value stays.
  if (std::isnan(value) || std::isinf(value))
    DatabaseErrorFmt(u"'%s' is not a valid value for field '%s'", {FloatToStr(value), DisplayName()});
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Byte data[8];
  PutLE(data, bits);
  WriteNative(data);
}

Int32 TFloatField::GetAsInteger() const {
  const double value = GetAsFloat();
  // Rounds by the current rounding mode, by default to the nearest and from the middle to the even
  // number: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // The test is written as a negated "in range" so that NaN, for which every comparison is false,
  // is refused too. The range is tested after rounding, so 2147483647.4 still passes as
  // 2147483647.
  if (!(rounded >= std::numeric_limits<Int32>::min() && rounded <= std::numeric_limits<Int32>::max()))
    DatabaseErrorFmt(u"'%s' is not a valid integer value for field '%s'", {FloatToStr(value), DisplayName()});
  return static_cast<Int32>(rounded);
}

Int64 TFloatField::GetAsLargeInt() const {
  const double value = GetAsFloat();
  const double rounded = std::nearbyint(value);
  // The bound is 2 to the 63rd. The lower end itself fits an Int64 but the upper one does not,
  // hence the strict comparison there. The largest Int64 has no exact double, so its numeric limit
  // would be rounded up to the bound.
  if (!(rounded >= -9.2233720368547758e18 && rounded < 9.2233720368547758e18))
    DatabaseErrorFmt(u"'%s' is not a valid integer value for field '%s'", {FloatToStr(value), DisplayName()});
  return static_cast<Int64>(rounded);
}

UnicodeString TFloatField::GetAsString() const { return IsNull() ? UnicodeString() : FloatToStr(GetAsFloat()); }

Variant TFloatField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsFloat()); }

void TFloatField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsFloat(value.AsDouble());
}

// ---- TBooleanField ------------------------------------------------------------------------

bool TBooleanField::GetAsBoolean() const {
  Byte data[kFixedValueSize] = {};
  // Any value but zero counts as true, while SetAsBoolean stores exactly 1. Null gives false.
  return ReadFixed(data) && GetLE<Word>(data) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  Byte data[2];
  PutLE(data, static_cast<Word>(value ? 1 : 0));
  WriteNative(data);
}

UnicodeString TBooleanField::GetAsString() const {
  return IsNull() ? UnicodeString() : UnicodeString(GetAsBoolean() ? u"True" : u"False");
}

Variant TBooleanField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsBoolean()); }

void TBooleanField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsBoolean(value.AsBoolean());
}

// ---- Dates and times ----------------------------------------------------------------------

namespace {

constexpr double kDaysToFirstYear = 693594;  // 1 January 0001 is day 1; 1899-12-30 is 693594 days later
constexpr double kMSecsPerDay = 86400000;

[[noreturn]] void InvalidDateTime() { throw EDatabaseError(u"Invalid date and time value"); }

// PutDouble and GetDouble use the same little-endian bit image as TFloatField, so all stored
// doubles share one layout.
void PutDouble(Byte* dest, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE(dest, bits);
}

double GetDouble(const Byte* source) {
  const std::uint64_t bits = GetLE<std::uint64_t>(source);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// Gives the day number, dropping the time of day. Truncation goes toward zero, which suits dates
// before day 0, whose fraction counts away from it: -1.25 gives -1 and so day 693593, while 0
// gives 693594.
Int32 DateTimeToNativeDate(TDateTime value) {
  const double days = std::trunc(value) + kDaysToFirstYear;
  // NaN and the infinities fail this test as well, so they need no check of their own.
  if (!(days >= std::numeric_limits<Int32>::min() && days <= std::numeric_limits<Int32>::max())) InvalidDateTime();
  return static_cast<Int32>(days);
}

Int32 DateTimeToNativeTime(TDateTime value) {
  if (!std::isfinite(value)) InvalidDateTime();
  // The fraction is taken without its sign, since the time of day counts forward on negative dates
  // too: 1.25 and -1.25 both give 21600000, six in the morning.
  const double ms = std::round(std::fabs(value - std::trunc(value)) * kMSecsPerDay);
  // Rounding can reach 86400000, which would be midnight of the next day. It is held at 86399999,
  // the last millisecond of the same day.
  return static_cast<Int32>(std::min(ms, kMSecsPerDay - 1));
}

// Date and time become one count of milliseconds: 1.5 gives 693595.5 times 86400000, which is
// 59926651200000. It stays a double because such counts do not fit 32 bits.
double DateTimeToNativeDateTime(TDateTime value) {
  if (!std::isfinite(value)) InvalidDateTime();
  return (value + kDaysToFirstYear) * kMSecsPerDay;
}

// These three undo the conversions above: day 693594 gives 0, and 21600000 milliseconds give 0.25.
// The divisor is a double, so the division keeps the fraction.
TDateTime NativeDateToDateTime(Int32 days) { return days - kDaysToFirstYear; }
TDateTime NativeTimeToDateTime(Int32 milliseconds) { return milliseconds / kMSecsPerDay; }
TDateTime NativeDateTimeToDateTime(double milliseconds) { return milliseconds / kMSecsPerDay - kDaysToFirstYear; }

// ftDateTime stores a double of milliseconds, the other two a 32-bit count of days or
// milliseconds.
Int32 TDateTimeField::GetDataSize() const { return DataType() == ftDateTime ? 8 : 4; }

// The native format is the stored bytes. The other is always an 8-byte TDateTime, whatever the
// field's type.
bool TDateTimeField::GetData(TBytes& buffer, bool nativeFormat) const {
  if (nativeFormat) return ReadNative(buffer);
  if (DataSet()) {
    buffer.assign(8, 0);
    // The last argument asks the data set for the value in the TDateTime form, so the conversion
    // below is for unattached fields only.
    if (DataSet()->GetFieldData(const_cast<TDateTimeField*>(this), buffer.data(), false)) return true;
    buffer.clear();
    return false;
  }
  TBytes native;
  // The size is tested before the bytes are read as a number, as a shorter record would be read
  // past its end.
  if (!ReadNative(native) || native.size() < static_cast<size_t>(GetDataSize())) {
    buffer.clear();
    return false;
  }
  TDateTime value;
  switch (DataType()) {
    case ftDate: value = NativeDateToDateTime(GetLE<Int32>(native.data())); break;
    case ftTime: value = NativeTimeToDateTime(GetLE<Int32>(native.data())); break;
    default: value = NativeDateTimeToDateTime(GetDouble(native.data())); break;
  }
  buffer.assign(8, 0);
  PutDouble(buffer.data(), value);
  return true;
}

void TDateTimeField::SetData(std::span<const Byte> buffer, bool nativeFormat) {
  if (nativeFormat) {
    TField::SetData(buffer, true);
    return;
  }
  // The TDateTime form has 8 bytes for dates and times as well, although their stored form has 4.
  if (buffer.size() != 8)
    throw EDatabaseError(Format(u"Invalid data size %d for field '%s' (%d expected)",
                                {static_cast<Int64>(buffer.size()), FieldName(), 8}));
  if (DataSet()) {
    DataSet()->SetFieldData(this, buffer.data(), false);
    return;
  }
  const TDateTime value = GetDouble(buffer.data());
  Byte native[8];
  switch (DataType()) {
    case ftDate: PutLE(native, DateTimeToNativeDate(value)); break;
    case ftTime: PutLE(native, DateTimeToNativeTime(value)); break;
    default: PutDouble(native, DateTimeToNativeDateTime(value)); break;
  }
  // Only the first 4 bytes have been filled for a date or a time, and GetDataSize() passes on just
  // those.
  WriteNative(std::span<const Byte>(native, static_cast<size_t>(GetDataSize())));
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TBytes data;
  return GetData(data, false) && data.size() >= 8 ? GetDouble(data.data()) : 0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  Byte data[8];
  PutDouble(data, value);
  // Going through SetData keeps the choice between data set and own record in one place.
  SetData(data, false);
}

UnicodeString TDateTimeField::GetAsString() const {
  if (IsNull()) return {};
  const TDateTime value = GetAsDateTime();
  switch (DataType()) {
    case ftDate: return DateToStr(value);
    case ftTime: return TimeToStr(value);
    default: return DateTimeToStr(value);
  }
}

Variant TDateTimeField::GetAsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromDateTime(GetAsDateTime());
}

void TDateTimeField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsDateTime(value.AsDateTime());
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  // Tested first, because an infinite or NaN value cannot be split into calendar parts.
  if (!std::isfinite(value)) InvalidDateTime();
  Word year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(year);
  ts.Month = month;
  ts.Day = day;
  ts.Hour = hour;
  ts.Minute = minute;
  ts.Second = second;
  // Fractions holds milliseconds here, which is why the way back refuses anything above 999.
  ts.Fractions = msec;
  return ts;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  // A time stamp of nothing but zeros is taken as date 0 and not as an error. That is also what
  // GetAsSQLTimeStamp returns for null.
  if (value.Year == 0 && value.Month == 0 && value.Day == 0 && value.Hour == 0 && value.Minute == 0 &&
      value.Second == 0 && value.Fractions == 0)
    return 0;
  TDateTime date = 0, time = 0;
  // The year and the fractions are tested before they are cast to Word, which would turn a
  // negative year or a large fraction into a number that looks valid.
  if (value.Year < 1 || value.Fractions > 999 ||
      !TryEncodeDate(static_cast<Word>(value.Year), value.Month, value.Day, date) ||
      !TryEncodeTime(value.Hour, value.Minute, value.Second, static_cast<Word>(value.Fractions), time))
    throw EConvertError(u"Invalid argument to date encode");
  // Before day 0 the time is subtracted, because the fraction counts away from zero: 29 December
  // 1899 at 06:00 is date -1 and time 0.25, which makes -1.25.
  return date >= 0 ? date + time : date - time;
}

// The layout is 16 bytes: six 16-bit parts at offsets 0 to 10, then 32 bits of fractions at 12.
// ReadSQLTimeStamp must use the same offsets.
void WriteSQLTimeStamp(Byte* dest, const TSQLTimeStamp& value) {
  PutLE(dest, value.Year);
  PutLE(dest + 2, value.Month);
  PutLE(dest + 4, value.Day);
  PutLE(dest + 6, value.Hour);
  PutLE(dest + 8, value.Minute);
  PutLE(dest + 10, value.Second);
  PutLE(dest + 12, value.Fractions);
}

TSQLTimeStamp ReadSQLTimeStamp(const Byte* source) {
  TSQLTimeStamp ts;
  ts.Year = GetLE<std::int16_t>(source);
  ts.Month = GetLE<Word>(source + 2);
  ts.Day = GetLE<Word>(source + 4);
  ts.Hour = GetLE<Word>(source + 6);
  ts.Minute = GetLE<Word>(source + 8);
  ts.Second = GetLE<Word>(source + 10);
  ts.Fractions = GetLE<LongWord>(source + 12);
  return ts;
}

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  TBytes data;
  if (DataSet()) {
    // The data set writes 16 bytes through a bare pointer, so the buffer is sized first.
    data.assign(16, 0);
    if (!DataSet()->GetFieldData(const_cast<TSQLTimeStampField*>(this), data.data(), false)) return {};
    return ReadSQLTimeStamp(data.data());
  }
  if (!ReadNative(data) || data.size() < 16) return {};
  return ReadSQLTimeStamp(data.data());
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  // The result is not used. The call stands before the write so that a refused value leaves the
  // old one in place.
  SQLTimeStampToDateTime(value);  // refuses parts that make no date
  Byte data[16];
  WriteSQLTimeStamp(data, value);
  if (DataSet()) DataSet()->SetFieldData(this, data, false);
  else WriteNative(data);
}

TDateTime TSQLTimeStampField::GetAsDateTime() const { return IsNull() ? 0 : SQLTimeStampToDateTime(GetAsSQLTimeStamp()); }

void TSQLTimeStampField::SetAsDateTime(TDateTime value) { SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(value)); }

UnicodeString TSQLTimeStampField::GetAsString() const { return IsNull() ? UnicodeString() : DateTimeToStr(GetAsDateTime()); }

Variant TSQLTimeStampField::GetAsVariant() const {
  return IsNull() ? Variant::Null() : Variant::FromDateTime(GetAsDateTime());
}

void TSQLTimeStampField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsDateTime(value.AsDateTime());
}

// ---- TStringField -------------------------------------------------------------------------

void TStringField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  // The text ends at the first zero byte or at the end of the buffer, so a terminator is not
  // required and padding is not taken as text.
  size_t length = 0;
  while (length < buffer.size() && buffer[length] != 0) ++length;
  SetAsAnsiString(AnsiString(reinterpret_cast<const char*>(buffer.data()), length));
}

// Returns a view of the text, not a copy. It points into one of the caller's two buffers, which
// must therefore live as long as the view is used. The heap buffer is filled only when the value
// cannot be read into the small one.
std::span<const Byte> TStringField::StoredText(std::span<Byte> small, TBytes& heap) const {
  std::span<const Byte> stored;
  switch (ReadNativeInPlace(small.data(), small.size())) {
    // Null and the empty string both end as an empty view here. GetAsVariant tells them apart by
    // asking IsNull first.
    case 0:
      return {};
    case 1:
      stored = small.first(std::min(small.size(), static_cast<size_t>(GetDataSize())));
      break;
    default:
      if (!ReadNative(heap)) return {};
      stored = heap;
  }
  // Stored text is padded with zeros to the full data size, so its length has to be found.
  size_t length = 0;
  while (length < stored.size() && stored[length] != 0) ++length;
  return stored.first(length);
}

AnsiString TStringField::GetAsAnsiString() const {
  Byte small[256];
  TBytes heap;
  const std::span<const Byte> text = StoredText(small, heap);
  return AnsiString(reinterpret_cast<const char*>(text.data()), text.size());
}

void TStringField::SetAsAnsiString(const AnsiString& value) {
  // Text longer than the field is cut without an error, counted in 8-bit units after conversion:
  // with size 5, "Hamburg" is stored as "Hambu". The rest of the buffer stays zero, which is how
  // StoredText finds the end.
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  TBytes data(static_cast<size_t>(GetDataSize()), 0);
  std::copy_n(value.begin(), length, data.begin());
  WriteNative(data);
}

UnicodeString TStringField::GetAsString() const {
  // Text of plain ASCII, the usual case, has the same units in every 8-bit code page the
  // system can have: widened as it is read, without the 8-bit copy and the conversion.
  Byte small[256];
  TBytes heap;
  const std::span<const Byte> text = StoredText(small, heap);
  // Joining all bytes with OR shows in one test whether any has its top bit set: 41 and E9 give
  // E9, which is not below 0x80, so that text takes the conversion.
  Byte high = 0;
  for (const Byte b : text) high |= b;
  if (high < 0x80) return UnicodeString(text.begin(), text.end());
  return os::AnsiToWide(AnsiString(reinterpret_cast<const char*>(text.data()), text.size()));
}

void TStringField::SetAsString(const UnicodeString& value) { SetAsAnsiString(os::WideToAnsi(value)); }

Variant TStringField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

void TStringField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsString(value.AsString());
}

// ---- TBytesField --------------------------------------------------------------------------

void TBytesField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  // A buffer of any length is accepted: a longer one is cut and a shorter one filled up with
  // zeros. With a data size of 4, the bytes 1 2 are stored as 1 2 0 0.
  TBytes data(static_cast<size_t>(GetDataSize()), 0);
  std::copy_n(buffer.begin(), std::min(buffer.size(), data.size()), data.begin());
  WriteNative(data);
}

TBytes TBytesField::GetAsBytes() const {
  TBytes data;
  // The result can be ignored, as ReadNative leaves the buffer empty for null. A value comes back
  // at its stored size, with the zeros SetData added.
  ReadNative(data);
  return data;
}

void TBytesField::SetAsBytes(const TBytes& value) { SetData(value); }

Variant TBytesField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsBytes()); }

void TBytesField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsBytes(value.AsBytes());
}

// ---- TWideStringField --------------------------------------------------------------------

void TWideStringField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  // Characters after the first zero are dropped before the text is cut to the field's size.
  SetAsString(TerminatedWideString(buffer));
}

UnicodeString TWideStringField::GetAsString() const {
  TBytes data;
  return ReadNative(data) ? TerminatedWideString(data) : UnicodeString();
}

void TWideStringField::SetAsString(const UnicodeString& value) {
  // The limit counts 16-bit characters, not bytes. Text beyond it is cut without an error and the
  // rest of the buffer stays zero.
  const size_t length = std::min(value.size(), static_cast<size_t>(Size()));
  TBytes data(static_cast<size_t>(GetDataSize()), 0);
  for (size_t i = 0; i < length; ++i) PutLE<char16_t>(&data[i * 2], value[i]);
  WriteNative(data);
}

Variant TWideStringField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

void TWideStringField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsString(value.AsString());
}

// ---- TVarBytesField ----------------------------------------------------------------------

bool TVarBytesField::GetData(TBytes& buffer, bool nativeFormat) const {
  if (!ReadNative(buffer)) return false;
  if (!nativeFormat) {
    // The stored form begins with a 2-byte length, which must be read before it is erased. The
    // buffer is then cut to that many bytes to drop the padding: 03 00 A B C 0 0 becomes A B C.
    const size_t length = GetLE<Word>(buffer.data());
    buffer.erase(buffer.begin(), buffer.begin() + 2);
    buffer.resize(length);
  }
  return true;
}

void TVarBytesField::SetData(std::span<const Byte> buffer, bool nativeFormat) {
  if (!nativeFormat) {
    // Plain bytes beyond the field's size are cut, and the length is that of the stored part: with
    // size 4, five bytes are stored as 04 00 and the first four.
    const size_t length = std::min(buffer.size(), static_cast<size_t>(Size()));
    TBytes data(static_cast<size_t>(GetDataSize()), 0);
    PutLE(data.data(), static_cast<Word>(length));
    std::copy_n(buffer.begin(), length, data.begin() + 2);
    WriteNative(data);
    return;
  }
  if (buffer.size() < 2) DataSizeError(buffer.size());
  const size_t length = GetLE<Word>(buffer.data());
  // Unlike plain bytes, a native value is not cut: a length that exceeds the field's size or the
  // bytes given is an error.
  if (length > static_cast<size_t>(Size()) || length > buffer.size() - 2) DataSizeError(buffer.size());
  // Storing the checked part through the plain form writes the length anew and fills the rest with
  // zeros, so bytes the caller had after the value are not kept.
  SetData(buffer.subspan(2, length), false);
}

TBytes TVarBytesField::GetAsBytes() const {
  TBytes data;
  GetData(data, false);
  return data;
}

void TVarBytesField::SetAsBytes(const TBytes& value) { SetData(value, false); }

Variant TVarBytesField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsBytes()); }

void TVarBytesField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsBytes(value.AsBytes());
}

// ---- BLOB fields -------------------------------------------------------------------------

void TBlobField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  // An empty buffer is stored as null, so setting an empty string or an empty byte array also
  // makes the field null.
  if (buffer.empty()) WriteNull();
  else WriteNative(buffer);
}

TBytes TBlobField::GetAsBytes() const {
  TBytes data;
  ReadNative(data);
  return data;
}

void TBlobField::SetAsBytes(const TBytes& value) { SetData(value); }

UnicodeString TBlobField::GetAsString() const {
  const TBytes data = GetAsBytes();
  // The bytes are taken as text in the system's 8-bit code page, zero bytes included.
  // TWideMemoField overrides this for 16-bit text.
  return os::AnsiToWide(AnsiString(data.begin(), data.end()));
}

void TBlobField::SetAsString(const UnicodeString& value) {
  const AnsiString text = os::WideToAnsi(value);
  SetData(std::span(reinterpret_cast<const Byte*>(text.data()), text.size()));
}

Variant TBlobField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsBytes()); }

void TBlobField::SetAsVariant(const Variant& value) {
  // Bytes are stored as they are. Anything else is stored as text through SetAsString, so the
  // field's class decides the encoding.
  if (value.IsClear()) Clear();
  else if (value.IsBytes()) SetAsBytes(value.AsBytes());
  else SetAsString(value.AsString());
}

// The caller owns the stream. For an unattached field it refers to the field's own record and
// writes into it directly, so it must not outlive the field.
std::unique_ptr<TStream> TBlobField::CreateBlobStream(TBlobStreamMode mode) {
  if (DataSet()) return DataSet()->CreateBlobStream(this, mode);
  return std::make_unique<TFieldBlobStream>(Record(), mode);
}

Int64 TBlobField::BlobSize() const {
  if (!DataSet()) return IsNull() ? 0 : static_cast<Int64>(Record().Data().size());
  // An attached field asks a read stream for its size, so this method does not copy the content. A
  // data set that gives no stream counts as size 0.
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), TBlobStreamMode::bmRead);
  return stream ? stream->GetSize() : 0;
}

// Reads from the stream's present position, not from its start, until a read brings nothing. The
// value is set once at the end, so a read that throws leaves the old content. A stream with
// nothing left makes the field null.
void TBlobField::LoadFromStream(TStream& stream) {
  TBytes data;
  Byte chunk[16384];
  for (;;) {
    const Int64 n = stream.Read(chunk, sizeof chunk);
    if (n <= 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  SetData(data);
}

void TBlobField::SaveToStream(TStream& stream) const {
  const TBytes data = GetAsBytes();
  // Nothing is written for an empty or null value. The stream is neither rewound nor shortened, so
  // the content goes to its present position.
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<Int64>(data.size()));
}

// A memo's variant holds text, where the base class gives bytes.
Variant TMemoField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

Variant TWideMemoField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

UnicodeString TWideMemoField::GetAsString() const {
  // The bytes go through a buffer the field keeps, so that reading a memo per record costs
  // the text alone; a buffer grown by a large value is let go again.
  ReadNative(readBuffer_);
  UnicodeString text = BytesToWideString(readBuffer_);
  // The limit is in bytes and stands for 32768 characters.
  constexpr size_t kKeptCapacity = 64 * 1024;
  // Swapping with a temporary frees the memory, which clear() would not do. The text has already
  // been copied out.
  if (readBuffer_.capacity() > kKeptCapacity) TBytes().swap(readBuffer_);
  return text;
}

void TWideMemoField::SetAsString(const UnicodeString& value) {
  // On a little-endian machine the characters are the stored bytes already: no copy.
  if constexpr (std::endian::native == std::endian::little) {
    // The view refers to the caller's string and lasts only for this call. An empty string has no
    // bytes and so becomes null.
    SetData(std::span(reinterpret_cast<const Byte*>(value.data()), value.size() * sizeof(char16_t)));
  } else {
    SetData(WideStringToBytes(value));
  }
}

// ---- Field classes by type ----------------------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TComponent* owner, TFieldType dataType) {
  // Gives a null pointer for a type without a field class, so callers test the result or ask
  // IsSupportedFieldType first. A type added here must be added there too, as the two lists are
  // kept separately.
  switch (dataType) {
    case ftString: return std::make_unique<TStringField>(owner);
    // The type is passed along where a class serves several types, so that DataType() tells them
    // apart later.
    case ftFixedChar: return std::unique_ptr<TField>(new TStringField(owner, ftFixedChar, 20));
    case ftGuid: return std::make_unique<TGuidField>(owner);
    case ftWideString: return std::make_unique<TWideStringField>(owner);
    case ftFixedWideChar: return std::unique_ptr<TField>(new TWideStringField(owner, ftFixedWideChar));
    case ftSmallint: return std::make_unique<TSmallintField>(owner);
    case ftInteger: return std::make_unique<TIntegerField>(owner);
    case ftWord: return std::make_unique<TWordField>(owner);
    case ftAutoInc: return std::make_unique<TAutoIncField>(owner);
    case ftLargeint: return std::make_unique<TLargeintField>(owner);
    case ftBoolean: return std::make_unique<TBooleanField>(owner);
    case ftFloat: return std::make_unique<TFloatField>(owner);
    case ftCurrency: return std::make_unique<TCurrencyField>(owner);
    case ftBCD: return std::make_unique<TBCDField>(owner);
    case ftDate: return std::make_unique<TDateField>(owner);
    case ftTime: return std::make_unique<TTimeField>(owner);
    case ftDateTime: return std::make_unique<TDateTimeField>(owner);
    case ftTimeStamp: return std::make_unique<TSQLTimeStampField>(owner);
    case ftBytes: return std::make_unique<TBytesField>(owner);
    case ftVarBytes: return std::make_unique<TVarBytesField>(owner);
    case ftBlob: return std::make_unique<TBlobField>(owner);
    case ftGraphic: return std::make_unique<TGraphicField>(owner);
    // These five have no class of their own and share TBlobField, each keeping its own type.
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return std::unique_ptr<TField>(new TBlobField(owner, dataType));
    case ftMemo: return std::make_unique<TMemoField>(owner);
    case ftFmtMemo: return std::unique_ptr<TField>(new TMemoField(owner, ftFmtMemo));
    case ftWideMemo: return std::make_unique<TWideMemoField>(owner);
    default: return nullptr;
  }
}

// Answers for exactly the types CreateFieldOfType has a case for, without creating a field.
bool IsSupportedFieldType(TFieldType dataType) {
  switch (dataType) {
    case ftString: case ftFixedChar: case ftGuid: case ftWideString: case ftFixedWideChar:
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint: case ftBoolean:
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime:
    case ftTimeStamp: case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle:
    case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob: case ftMemo: case ftFmtMemo:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

UnicodeString FieldTypeName(TFieldType dataType) {
  // Placed by ordinal, so the order must follow TFieldType: ftWideString is 24 and its name stands
  // at index 24. A name left out would shift all later ones.
  static const char16_t* const names[] = {
      u"Unknown", u"String", u"SmallInt", u"Integer", u"Word", u"Boolean", u"Float", u"Currency",
      u"BCD", u"Date", u"Time", u"DateTime", u"Bytes", u"VarBytes", u"AutoInc", u"Blob",
      u"Memo", u"Graphic", u"FmtMemo", u"ParadoxOle", u"dBaseOle", u"TypedBinary", u"Cursor", u"FixedChar",
      u"WideString", u"LargeInt", u"ADT", u"Array", u"Reference", u"DataSet", u"OraBlob", u"OraClob",
      u"Variant", u"Interface", u"IDispatch", u"Guid", u"TimeStamp", u"FMTBcd", u"FixedWideChar", u"WideMemo",
      u"OraTimeStamp", u"OraInterval", u"LongWord", u"ShortInt", u"Byte", u"Extended", u"Connection", u"Params",
      u"Stream"};
  const auto index = static_cast<size_t>(dataType);
  // The value may come from a stored number, so an ordinal past the table gives "Unknown" and is
  // not used as an index.
  return index < std::size(names) ? UnicodeString(names[index]) : u"Unknown";
}

// ---- TFields ------------------------------------------------------------------------------

TFields::~TFields() {
  // Fields outliving the list must not call back into it.
  for (TField* field : fields_) field->dataSet_ = nullptr;
}

TField* TFields::Fields(Int32 index) const {
  // A bad index throws, while the lookups by name and number below give a null pointer when they
  // find nothing.
  if (index < 0 || index >= Count()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return fields_[static_cast<size_t>(index)];
}

Int32 TFields::IndexOf(const TField* field) const {
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  return it == fields_.end() ? -1 : static_cast<Int32>(it - fields_.begin());
}

namespace {

char16_t FoldedNameChar(char16_t c) {
  // Characters below 'a' wrap to large unsigned numbers, so one comparison tests both ends of the
  // range: 'b' gives 1 and becomes 'B', '{' gives 26 and stays. Letters outside ASCII are not
  // folded.
  return static_cast<char16_t>(c - (static_cast<unsigned>(c - u'a') < 26u ? 32 : 0));
}

// A hash of the name with ASCII letters folded to upper case, as SameText compares them.
std::size_t FoldedNameHash(std::u16string_view name) {
  // The mask and the cast below cut the constants to the width of size_t, so the code also works
  // where that has 32 bits.
  std::size_t hash = 14695981039346656037ull & std::numeric_limits<std::size_t>::max();
  for (char16_t c : name) hash = (hash ^ FoldedNameChar(c)) * static_cast<std::size_t>(1099511628211ull);
  // The table uses only the lowest bits of the hash, so higher bits are mixed into them.
  return hash ^ (hash >> 17);
}

// SameText's answer, with the common case of a name spelled as the field's own at the
// cost of a plain compare.
bool SameFieldName(std::u16string_view a, std::u16string_view b) {
  // Folding never changes the number of characters, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldedNameChar(a[i]) != FoldedNameChar(b[i])) return false;
  return true;
}

// Short lists are walked: hashing the name would cost about as much as the walk.
constexpr std::size_t kIndexedFieldCount = 6;

}  // namespace

// Fills an open hash table with linear probing. It is a cache behind a const interface, built by
// the first lookup that finds it out of date.
void TFields::BuildNameIndex() const {
  // The slot count is a power of two, so a mask can replace the division, and at least twice the
  // field count: 8 fields take 16 slots, 9 take 32. There are always empty slots, which is what
  // ends the probing loops.
  std::size_t slots = 16;
  while (slots < fields_.size() * 2) slots *= 2;
  nameIndex_.assign(slots, TNameSlot{0, nullptr});
  const std::size_t mask = slots - 1;
  bool distinct = true;
  for (TField* field : fields_) {
    const std::size_t hash = FoldedNameHash(field->FieldName());
    std::size_t i = hash & mask;
    bool taken = false;
    for (; nameIndex_[i].field; i = (i + 1) & mask) {
      // The stored hash is compared first, so the names are compared only when a match is likely.
      if (nameIndex_[i].hash == hash && SameFieldName(nameIndex_[i].field->FieldName(), field->FieldName())) {
        taken = true;  // an earlier field of the same name is the one found
        break;
      }
    }
    if (!taken) nameIndex_[i] = TNameSlot{hash, field};
    else distinct = false;
  }
  namesDistinct_ = distinct;
  // Set last, when the table is complete, so an exception while building leaves the index marked
  // as out of date.
  nameIndexValid_ = true;
}

// Both ways give the first field of that name in list order, with ASCII case ignored, or a null
// pointer. A list of 5 is walked and one of 6 uses the index.
TField* TFields::FindField(std::u16string_view name) const {
  if (fields_.size() < kIndexedFieldCount) {
    for (TField* field : fields_)
      if (SameFieldName(field->FieldName(), name)) return field;
    return nullptr;
  }
  if (!nameIndexValid_) BuildNameIndex();
  const std::size_t hash = FoldedNameHash(name);
  const std::size_t mask = nameIndex_.size() - 1;
  // An empty slot proves the name is missing, because an entry is placed in the first free slot of
  // its probe path and none is taken out singly.
  for (std::size_t i = hash & mask; nameIndex_[i].field; i = (i + 1) & mask)
    if (nameIndex_[i].hash == hash && SameFieldName(nameIndex_[i].field->FieldName(), name)) return nameIndex_[i].field;
  return nullptr;
}

bool TFields::IsFoundByOwnName(const TField* field) const {
  if (!field) return false;
  if (fields_.size() >= kIndexedFieldCount) {
    if (!nameIndexValid_) BuildNameIndex();
    // A field of the list is the first of its name when no name repeats.
    if (namesDistinct_ && field->DataSet() == dataSet_) return true;
  }
  // With repeated names, a short list or a field of another data set, only a real lookup shows
  // whether this field is the one found.
  return FindField(field->FieldName()) == field;
}

TField* TFields::FieldByName(std::u16string_view name) const {
  TField* field = FindField(name);
  // The failed lookup is raised as an error here, so callers of FieldByName need not test for null
  // as those of FindField do.
  if (!field) DatabaseErrorFmt(u"Field '%s' not found", {UnicodeString(name)}, dataSet_);
  return field;
}

TField* TFields::FieldByNumber(Int32 fieldNo) const {
  // Fields of other kinds are passed over even when their number matches.
  for (TField* field : fields_)
    if (field->FieldNo() == fieldNo && field->FieldKind() == TFieldKind::fkData) return field;
  return nullptr;
}

std::vector<UnicodeString> TFields::GetFieldNames() const {
  std::vector<UnicodeString> names;
  names.reserve(fields_.size());
  // Names come in list order, and fields without a name contribute an empty one.
  for (TField* field : fields_) names.push_back(field->FieldName());
  return names;
}

void TFields::SetFieldIndex(TField* field, Int32 index) {
  const Int32 current = IndexOf(field);
  if (current < 0) return;
  // An index out of range moves the field to the nearest end. The upper bound is at least 0, since
  // the field was found in the list.
  index = std::clamp(index, 0, Count() - 1);
  fields_.erase(fields_.begin() + current);
  // The index is the final position, counted after the field was taken out: moving A to 2 in A B C
  // D gives B C A D.
  fields_.insert(fields_.begin() + index, field);
  // Among fields of the same name the first in the list is found, so a new order can change the
  // answer.
  NamesChanged();
}

void TFields::Clear() {
  // The fields are let go, not destroyed. With dataSet_ cleared, their destructors do not come
  // back to the list.
  for (TField* field : fields_) field->dataSet_ = nullptr;
  fields_.clear();
  NamesChanged();
}

// Only the list is changed. TField::SetDataSet sets the field's own pointer and does the checks.
void TFields::Add(TField* field) {
  fields_.push_back(field);
  NamesChanged();
}

void TFields::Remove(TField* field) {
  const auto it = std::find(fields_.begin(), fields_.end(), field);
  // A field that is not in the list is no error. Its dataSet_ is left to the caller, as the
  // destructor and SetDataSet expect.
  if (it != fields_.end()) fields_.erase(it);
  NamesChanged();
}

}  // namespace fw
