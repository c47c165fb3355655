// Data-set fields: one column's value of the current record, read and written through
// typed accessors, a variant, raw bytes or (for BLOB fields) a stream.
//
// Every accessor goes through one raw hook, GetData / SetData, so that where the value
// lives is decided in one place: a field that belongs to no data set keeps its value in a
// record of its own (TFieldRecord); a data set will keep it in its record buffers.
#pragma once

#include <memory>
#include <span>

#include "framework/db/FieldType.h"
#include "framework/db/Variant.h"
#include "framework/rtl/Components.h"
#include "framework/rtl/Streams.h"

namespace fw {

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The value of a field that no data set holds: its bytes in native format (for a BLOB
// field its content) and whether it is null.
class TFieldRecord {
 public:
  bool IsNull() const { return null_; }
  TBytes& Data() { return data_; }
  const TBytes& Data() const { return data_; }
  void SetNull(bool value) { null_ = value; }
  void Clear() {
    data_.clear();
    null_ = true;
  }
  void Assign(std::span<const Byte> data) {
    data_.assign(data.begin(), data.end());
    null_ = false;
  }

 private:
  TBytes data_;
  bool null_ = true;
};

// A field. A null field reads as 0, false, empty text and no bytes through the typed
// getters and as a null variant through GetAsVariant. The typed getters and setters of
// this class go through the variant (raising EVariantError for values that do not
// convert); the field classes override those they hold natively.
class TField : public TComponent {
 public:
  ~TField() override;

  TFieldType DataType() const { return dataType_; }
  const UnicodeString& FieldName() const { return fieldName_; }
  void SetFieldName(const UnicodeString& name) { fieldName_ = name; }
  // The declared size: characters of a string, bytes of a byte array; 0 for the others.
  // EDatabaseError "Invalid size <n> for field '<name>'" beyond 0..GetMaxSize(); a change
  // that changes DataSize clears the value.
  Int32 Size() const { return size_; }
  void SetSize(Int32 size);
  // Bytes the value takes in a record buffer (native format); 0 for BLOB fields, whose
  // content lives outside the record.
  virtual Int32 GetDataSize() const { return 0; }
  Int32 DataSize() const { return GetDataSize(); }
  virtual bool IsBlob() const { return false; }

  virtual bool GetIsNull() const;
  bool IsNull() const { return GetIsNull(); }
  virtual void Clear();

  // The raw value. Native format is the form a record buffer holds: exactly DataSize()
  // bytes (for BLOB fields the content). The other format is the one the accessors
  // exchange; the classes say where it differs. GetData returns false for a null value
  // (buffer emptied). SetData raises EDatabaseError when the bytes cannot be the value
  // of the field (a fixed-size value of another size).
  virtual bool GetData(TBytes& buffer, bool nativeFormat = true) const;
  virtual void SetData(std::span<const Byte> buffer, bool nativeFormat = true);

  virtual Variant GetAsVariant() const = 0;
  // Empty and null variants clear the field.
  virtual void SetAsVariant(const Variant& value) = 0;
  Variant AsVariant() const { return GetAsVariant(); }
  Variant Value() const { return GetAsVariant(); }
  void SetValue(const Variant& value) { SetAsVariant(value); }

  virtual Int32 GetAsInteger() const;
  virtual void SetAsInteger(Int32 value);
  virtual Int64 GetAsLargeInt() const;
  virtual void SetAsLargeInt(Int64 value);
  virtual double GetAsFloat() const;
  virtual void SetAsFloat(double value);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual UnicodeString GetAsString() const;
  virtual void SetAsString(const UnicodeString& value);
  // The same text as AsString where the field holds UTF-16 text; 8-bit text fields
  // convert.
  virtual UnicodeString GetAsWideString() const;
  virtual void SetAsWideString(const UnicodeString& value);
  virtual TBytes GetAsBytes() const;
  virtual void SetAsBytes(const TBytes& value);

  Int32 AsInteger() const { return GetAsInteger(); }
  Int64 AsLargeInt() const { return GetAsLargeInt(); }
  double AsFloat() const { return GetAsFloat(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  UnicodeString AsString() const { return GetAsString(); }
  UnicodeString AsWideString() const { return GetAsWideString(); }
  TBytes AsBytes() const { return GetAsBytes(); }

  // From another field: its value (null clears this field; so does no source). Anything
  // else is refused as TPersistent refuses it.
  void Assign(const TPersistent* source) override;

 protected:
  TField(TComponent* owner, TFieldType dataType, Int32 size = 0);

  // Where the value lives (native format). False for null.
  bool ReadNative(TBytes& buffer) const;
  void WriteNative(std::span<const Byte> buffer);
  void WriteNull();
  // The field's own record, used while it belongs to no data set.
  TFieldRecord& Record() { return record_; }
  const TFieldRecord& Record() const { return record_; }
  // The largest declared size: (Size + 1) * 2 bytes must stay within 32 bits.
  virtual Int32 GetMaxSize() const { return 0x3FFFFFFE; }
  // EDatabaseError for a buffer of the wrong size.
  [[noreturn]] void DataSizeError(size_t given) const;

 private:
  TFieldType dataType_;
  UnicodeString fieldName_;
  Int32 size_;
  TFieldRecord record_;
};

// A signed 32-bit integer (native: 4 bytes, little-endian).
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner) : TField(owner, ftInteger) {}
  Int32 GetDataSize() const override { return 4; }
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  Int32 GetAsInteger() const override;
  void SetAsInteger(Int32 value) override;
};

// A signed 64-bit integer (native: 8 bytes, little-endian).
class TLargeintField : public TField {
 public:
  explicit TLargeintField(TComponent* owner) : TField(owner, ftLargeint) {}
  Int32 GetDataSize() const override { return 8; }
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 value) override;
};

// UTF-16 text of at most Size characters (default 20); longer text is cut to Size, as a
// record buffer has room for no more. Native (and exchange) format: the characters,
// little-endian, then zeros up to DataSize = (Size + 1) * 2 bytes; a buffer given to
// SetData ends at its first zero character or at its end.
class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* owner) : TField(owner, ftWideString, 20) {}
  Int32 GetDataSize() const override { return (Size() + 1) * 2; }
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  UnicodeString GetAsString() const override;
  void SetAsString(const UnicodeString& value) override;
  UnicodeString GetAsWideString() const override { return GetAsString(); }
  void SetAsWideString(const UnicodeString& value) override { SetAsString(value); }
};

// Up to Size bytes (default 16); more are cut to Size. Native format: a 16-bit
// little-endian length, then the bytes, zeros up to DataSize = Size + 2; exchange
// format: the bytes alone. The variant is a byte array.
class TVarBytesField : public TField {
 public:
  explicit TVarBytesField(TComponent* owner) : TField(owner, ftVarBytes, 16) {}
  Int32 GetDataSize() const override { return Size() + 2; }
  Int32 GetMaxSize() const override { return 0xFFFF; }  // the length is 16 bits
  bool GetData(TBytes& buffer, bool nativeFormat = true) const override;
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& value) override;
};

// Binary content of any length; an empty BLOB is null (the record never holds an empty
// non-null content). Raw data in either format is the
// content. Text is its bytes in the system's 8-bit code page; the variant is a byte
// array (text and other values set through it are stored as their 8-bit text).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
  bool IsBlob() const override { return true; }
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  UnicodeString GetAsString() const override;
  void SetAsString(const UnicodeString& value) override;
  UnicodeString GetAsWideString() const override { return GetAsString(); }
  void SetAsWideString(const UnicodeString& value) override { SetAsString(value); }
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& value) override;

  // A stream over the content. bmWrite empties the BLOB first; writes go straight into
  // the value; a bmRead stream refuses to write (EWriteError "Stream write error"). The
  // stream must not outlive the field.
  virtual std::unique_ptr<TStream> CreateBlobStream(TBlobStreamMode mode);

 protected:
  TBlobField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
};

// 8-bit text in the system code page; the variant is the text.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  Variant GetAsVariant() const override;
};

// UTF-16 text, stored as its little-endian bytes (an odd last byte is ignored when
// read); the variant is the text.
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner) : TBlobField(owner, ftWideMemo) {}
  Variant GetAsVariant() const override;
  UnicodeString GetAsString() const override;
  void SetAsString(const UnicodeString& value) override;
};

// UTF-16 text <-> its little-endian bytes (an odd last byte is dropped).
TBytes WideStringToBytes(std::u16string_view text);
UnicodeString BytesToWideString(std::span<const Byte> bytes);

}  // namespace fw
