#include "framework/db/Fields.h"

#include <algorithm>
#include <cstring>

#include "framework/os/Os.h"

namespace fw {

namespace {

template <typename T>
void PutLE(Byte* dest, T value) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    dest[i] = static_cast<Byte>(u & 0xFF);
    u = static_cast<U>(u >> 8);
  }
}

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
    if (mode == TBlobStreamMode::bmWrite) record_.Clear();
  }

  Int64 Read(void* buffer, Int64 count) override {
    const TBytes& data = record_.Data();
    const Int64 size = static_cast<Int64>(data.size());
    if (count <= 0 || position_ < 0 || position_ >= size) return 0;
    const Int64 n = std::min(count, size - position_);
    std::memcpy(buffer, data.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }

  Int64 Write(const void* buffer, Int64 count) override {
    if (!writable_ || count <= 0 || position_ < 0) return 0;
    TBytes& data = record_.Data();
    const Int64 end = position_ + count;
    if (end > static_cast<Int64>(data.size())) data.resize(static_cast<size_t>(end));
    std::memcpy(data.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    record_.SetNull(false);
    return count;
  }

  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    switch (origin) {
      case TSeekOrigin::soBeginning: position_ = offset; break;
      case TSeekOrigin::soCurrent: position_ += offset; break;
      case TSeekOrigin::soEnd: position_ = static_cast<Int64>(record_.Data().size()) + offset; break;
    }
    return position_;
  }

  Int64 GetSize() override { return static_cast<Int64>(record_.Data().size()); }

  void SetSize(Int64 newSize) override {
    if (!writable_ || newSize < 0) throw EWriteError(u"Stream write error");
    record_.Data().resize(static_cast<size_t>(newSize));
    record_.SetNull(newSize == 0);
  }

 private:
  TFieldRecord& record_;
  bool writable_;
  Int64 position_ = 0;
};

}  // namespace

TBytes WideStringToBytes(std::u16string_view text) {
  TBytes bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) PutLE<char16_t>(&bytes[i * 2], text[i]);
  return bytes;
}

UnicodeString BytesToWideString(std::span<const Byte> bytes) {
  UnicodeString text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = GetLE<char16_t>(&bytes[i * 2]);
  return text;
}

// ---- TField ------------------------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType dataType, Int32 size)
    : TComponent(owner), dataType_(dataType), size_(size) {}

TField::~TField() = default;

void TField::SetSize(Int32 size) {
  if (size < 0 || size > GetMaxSize())
    throw EDatabaseError(Format(u"Invalid size %d for field '%s'", {size, fieldName_}));
  const Int32 oldDataSize = GetDataSize();
  size_ = size;
  if (GetDataSize() != oldDataSize) WriteNull();  // the value no longer fits the record
}

bool TField::ReadNative(TBytes& buffer) const {
  if (record_.IsNull()) {
    buffer.clear();
    return false;
  }
  buffer = record_.Data();
  return true;
}

void TField::WriteNative(std::span<const Byte> buffer) { record_.Assign(buffer); }

void TField::WriteNull() { record_.Clear(); }

void TField::DataSizeError(size_t given) const {
  throw EDatabaseError(Format(u"Invalid data size %d for field '%s' (%d expected)",
                              {static_cast<Int64>(given), fieldName_, GetDataSize()}));
}

bool TField::GetIsNull() const { return record_.IsNull(); }

void TField::Clear() { WriteNull(); }

bool TField::GetData(TBytes& buffer, bool /*nativeFormat*/) const { return ReadNative(buffer); }

void TField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  if (buffer.size() != static_cast<size_t>(GetDataSize())) DataSizeError(buffer.size());
  WriteNative(buffer);
}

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

Int32 TIntegerField::GetAsInteger() const {
  TBytes data;
  return ReadNative(data) ? GetLE<Int32>(data.data()) : 0;
}

void TIntegerField::SetAsInteger(Int32 value) {
  Byte data[4];
  PutLE(data, value);
  WriteNative(data);
}

Variant TIntegerField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsInteger()); }

void TIntegerField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsInteger(value.AsInteger());
}

Int64 TLargeintField::GetAsLargeInt() const {
  TBytes data;
  return ReadNative(data) ? GetLE<Int64>(data.data()) : 0;
}

void TLargeintField::SetAsLargeInt(Int64 value) {
  Byte data[8];
  PutLE(data, value);
  WriteNative(data);
}

Variant TLargeintField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsLargeInt()); }

void TLargeintField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else SetAsLargeInt(value.AsInt64());
}

// ---- TWideStringField --------------------------------------------------------------------

void TWideStringField::SetData(std::span<const Byte> buffer, bool /*nativeFormat*/) {
  SetAsString(TerminatedWideString(buffer));
}

UnicodeString TWideStringField::GetAsString() const {
  TBytes data;
  return ReadNative(data) ? TerminatedWideString(data) : UnicodeString();
}

void TWideStringField::SetAsString(const UnicodeString& value) {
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
    const size_t length = GetLE<Word>(buffer.data());
    buffer.erase(buffer.begin(), buffer.begin() + 2);
    buffer.resize(length);
  }
  return true;
}

void TVarBytesField::SetData(std::span<const Byte> buffer, bool nativeFormat) {
  if (!nativeFormat) {
    const size_t length = std::min(buffer.size(), static_cast<size_t>(Size()));
    TBytes data(static_cast<size_t>(GetDataSize()), 0);
    PutLE(data.data(), static_cast<Word>(length));
    std::copy_n(buffer.begin(), length, data.begin() + 2);
    WriteNative(data);
    return;
  }
  if (buffer.size() < 2) DataSizeError(buffer.size());
  const size_t length = GetLE<Word>(buffer.data());
  if (length > static_cast<size_t>(Size()) || length > buffer.size() - 2) DataSizeError(buffer.size());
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
  return os::AnsiToWide(AnsiString(data.begin(), data.end()));
}

void TBlobField::SetAsString(const UnicodeString& value) {
  const AnsiString text = os::WideToAnsi(value);
  SetData(std::span(reinterpret_cast<const Byte*>(text.data()), text.size()));
}

Variant TBlobField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsBytes()); }

void TBlobField::SetAsVariant(const Variant& value) {
  if (value.IsClear()) Clear();
  else if (value.IsBytes()) SetAsBytes(value.AsBytes());
  else SetAsString(value.AsString());
}

std::unique_ptr<TStream> TBlobField::CreateBlobStream(TBlobStreamMode mode) {
  return std::make_unique<TFieldBlobStream>(Record(), mode);
}

Variant TMemoField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

Variant TWideMemoField::GetAsVariant() const { return IsNull() ? Variant::Null() : Variant(GetAsString()); }

UnicodeString TWideMemoField::GetAsString() const { return BytesToWideString(GetAsBytes()); }

void TWideMemoField::SetAsString(const UnicodeString& value) { SetData(WideStringToBytes(value)); }

}  // namespace fw
