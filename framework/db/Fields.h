// Data-set fields: one column's value of the current record, read and written through
// typed accessors, a variant, raw bytes or (for BLOB fields) a stream.
//
// Every accessor goes through one raw hook, GetData / SetData, so that where the value
// lives is decided in one place: a field that belongs to no data set keeps its value in a
// record of its own (TFieldRecord); a field of a data set reads and writes the data set's
// record buffers through its GetFieldData / SetFieldData (BLOB fields through its
// CreateBlobStream).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "framework/db/FieldType.h"
#include "framework/db/Variant.h"
#include "framework/rtl/Components.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/VectorRoom.h"

namespace fw {

enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TDataSet;
class TField;

// What a field is: a column of the data set's records, a value the data set computes per
// record (OnCalcFields), a value looked up in another data set, or a computed value the
// data set keeps in its records.
enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// How a provider uses a field when it applies updates.
enum class TProviderFlag { pfInUpdate, pfInWhere, pfInKey, pfHidden };
using TProviderFlags = TSet<TProviderFlag>;

using TFieldNotifyEvent = std::function<void(TField* sender)>;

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
//
// A field of a data set (SetDataSet) keeps no value of its own: it asks the data set.
// FieldNo is the field's 1-based column among the data set's field definitions (0 for
// calculated and lookup fields); Offset is where a calculated or lookup field's has-value
// byte sits within the data set's calculated-field area (the value follows it).
class TField : public TComponent {
 public:
  ~TField() override;

  // ---- binding to a data set ----
  TDataSet* DataSet() const { return dataSet_; }
  // Moves the field into another data set's field list (nullptr: into none). Both data
  // sets must be closed: EDatabaseError "Cannot perform this operation on an open dataset".
  void SetDataSet(TDataSet* dataSet);
  Int32 FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
  void SetCalculated(bool value) { SetFieldKind(value ? TFieldKind::fkCalculated : TFieldKind::fkData); }
  bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  Int32 Offset() const { return offset_; }
  // Position among the data set's fields (-1 without a data set).
  Int32 Index() const;
  // The field's column in the data set's current index.
  bool IsIndexField() const;
  bool CanModify() const;

  // ---- descriptive properties ----
  const UnicodeString& DisplayLabel() const { return displayLabel_; }
  void SetDisplayLabel(const UnicodeString& value) { displayLabel_ = value; }
  // DisplayLabel when set, else FieldName.
  UnicodeString DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  bool Visible = true;
  bool ReadOnly = false;
  // Post refuses a null value: "Field '<display name>' must have a value".
  bool Required = false;
  TProviderFlags ProviderFlags = {TProviderFlag::pfInUpdate, TProviderFlag::pfInWhere};
  UnicodeString DefaultExpression;
  UnicodeString Origin;

  // ---- lookup fields ----
  // KeyFields of this data set are looked up as LookupKeyFields in LookupDataSet; the
  // value is that record's LookupResultField ("a;b" lists for several fields). The field
  // asks to be told when the lookup data set is destroyed and forgets it then.
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet);
  UnicodeString KeyFields;
  UnicodeString LookupKeyFields;
  UnicodeString LookupResultField;

  // ---- events ----
  // OnValidate runs before a value is stored in the data set's record (it may raise);
  // OnChange after.
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;
  void Validate(const void* buffer);
  void Change() { if (OnChange) OnChange(this); }

  TFieldType DataType() const { return dataType_; }
  const UnicodeString& FieldName() const { return fieldName_; }
  // The data set's name lookup follows the change.
  void SetFieldName(const UnicodeString& name);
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
  // The value in the data set's old-values state (as the record was when editing began);
  // the current value for a field without a data set.
  Variant OldValue() const;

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
  // Date-time values (days since 1899-12-30); through the variant unless overridden.
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Money values are doubles here.
  virtual double GetAsCurrency() const { return GetAsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }

  Int32 AsInteger() const { return GetAsInteger(); }
  Int64 AsLargeInt() const { return GetAsLargeInt(); }
  double AsFloat() const { return GetAsFloat(); }
  bool AsBoolean() const { return GetAsBoolean(); }
  UnicodeString AsString() const { return GetAsString(); }
  UnicodeString AsWideString() const { return GetAsWideString(); }
  TBytes AsBytes() const { return GetAsBytes(); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  double AsCurrency() const { return GetAsCurrency(); }

  // From another field: its value (null clears this field; so does no source). Anything
  // else is refused as TPersistent refuses it.
  void Assign(const TPersistent* source) override;

  // ---- a default field made again ----
  // A data set that closes may keep its default fields, out of its list and its ownership,
  // to make them its default fields again at the next open (TDataSet::TakeOutDefaultFields).
  // It keeps only fields nothing else links to: no name, no owned component, no component
  // that hears of its end or of whose end it hears, no lookup data set, no state but
  // csDesigning and no style.
  bool IsUnlinked() const;
  // Every setting a caller can make back to what a new field of the class has, the field's
  // own value emptied (for a field that belongs to no data set). A class with settings of
  // its own puts those back too.
  virtual void ResetSettings();

 protected:
  TField(TComponent* owner, TFieldType dataType, Int32 size = 0);
  // Hears its owner's notices only while it has a lookup data set (SetOwnerNotices): a
  // derived field that reacts to them otherwise must ask for them in its constructor.
  void Notification(TComponent* component, TOperation operation) override;

  // Where the value lives (native format). False for null.
  bool ReadNative(TBytes& buffer) const;
  // The same for a value of at most kFixedValueSize bytes, into a buffer of that many that
  // the caller keeps on its stack: a number read per record needs no heap copy. False for
  // null and for a value of fewer than DataSize() bytes.
  static constexpr size_t kFixedValueSize = 16;
  bool ReadFixed(Byte (&buffer)[kFixedValueSize]) const;
  // ReadNative into the caller's buffer of capacity bytes, for a value a data set keeps in
  // its record (no BLOB) of at most that size: 1 read (DataSize() bytes, zeros where the data
  // set writes none), 0 null, -1 not read so (ReadNative reads it then).
  int ReadNativeInPlace(Byte* buffer, size_t capacity) const;
  void WriteNative(std::span<const Byte> buffer);
  void WriteNull();
  // The field's own record, used while it belongs to no data set.
  TFieldRecord& Record() { return record_; }
  const TFieldRecord& Record() const { return record_; }
  // Whole content of a BLOB field of a data set, as the data set gives it (GetBlobFieldData).
  bool ReadBlobContent(TBytes& buffer) const;
  // And written, as the data set takes it (SetBlobFieldData).
  void WriteBlobContent(std::span<const Byte> buffer);
  // The largest declared size: (Size + 1) * 2 bytes must stay within 32 bits.
  virtual Int32 GetMaxSize() const { return 0x3FFFFFFE; }
  // EDatabaseError for a buffer of the wrong size.
  [[noreturn]] void DataSizeError(size_t given) const;

 private:
  friend class TDataSet;
  friend class TFields;
  friend class TFieldDef;

  TFieldType dataType_;
  UnicodeString fieldName_;
  Int32 size_;
  TFieldRecord record_;
  TDataSet* dataSet_ = nullptr;
  TDataSet* lookupDataSet_ = nullptr;
  Int32 fieldNo_ = 0;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  Int32 offset_ = 0;
  UnicodeString displayLabel_;
  // The size a new field of the class has.
  Int32 initialSize_;
};

// Integers held in 2 or 4 bytes, little-endian: ftInteger and ftAutoInc signed 32-bit,
// ftSmallint signed 16-bit, ftWord unsigned 16-bit. A value outside the type's range is
// refused: EDatabaseError "<value> is not a valid value for field '<name>'. The allowed
// range is <min> to <max>".
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}
  Int32 GetDataSize() const override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  Int32 GetAsInteger() const override;
  void SetAsInteger(Int32 value) override;
  Int64 GetAsLargeInt() const override { return GetAsInteger(); }
  void SetAsLargeInt(Int64 value) override;
  double GetAsFloat() const override { return GetAsInteger(); }
  UnicodeString GetAsString() const override;
  Int64 MinValue() const;
  Int64 MaxValue() const;

 protected:
  TIntegerField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
  [[noreturn]] void RangeError(Int64 value) const;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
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
  Int32 GetAsInteger() const override;
  void SetAsInteger(Int32 value) override { SetAsLargeInt(value); }
  double GetAsFloat() const override { return static_cast<double>(GetAsLargeInt()); }
  UnicodeString GetAsString() const override;
};

// A double (native: its 8 IEEE bytes, little-endian): ftFloat, ftCurrency (TCurrencyField)
// and ftBCD (TBCDField; the decimal is held as a double too, Size gives its scale).
class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}
  Int32 GetDataSize() const override { return 8; }
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  double GetAsFloat() const override;
  void SetAsFloat(double value) override;
  Int32 GetAsInteger() const override;
  void SetAsInteger(Int32 value) override { SetAsFloat(value); }
  Int64 GetAsLargeInt() const override;
  void SetAsLargeInt(Int64 value) override { SetAsFloat(static_cast<double>(value)); }
  UnicodeString GetAsString() const override;
  void ResetSettings() override;
  static constexpr Int32 kDefaultPrecision = 15;
  Int32 Precision = kDefaultPrecision;

 protected:
  TFloatField(TComponent* owner, TFieldType dataType, Int32 size = 0) : TField(owner, dataType, size) {}
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};

class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* owner) : TFloatField(owner, ftBCD, 4) {}
  Int32 GetMaxSize() const override { return 32; }
};

// A Boolean (native: 2 bytes little-endian, 0 false, anything else true).
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}
  Int32 GetDataSize() const override { return 2; }
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  bool GetAsBoolean() const override;
  void SetAsBoolean(bool value) override;
  UnicodeString GetAsString() const override;
};

// Date and time values. Native formats (what a record buffer holds): ftDate a signed 32-bit
// day number counted from 1 January 0001 as day 1 (date-time value + 693594), ftTime a
// signed 32-bit count of milliseconds since midnight, ftDateTime a double of milliseconds
// since 1 January 0001 ((value + 693594) x 86400000). The other format (GetData / SetData
// with nativeFormat false) is the date-time value itself, a double. Null reads as 0.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
  Int32 GetDataSize() const override;
  bool GetData(TBytes& buffer, bool nativeFormat = true) const override;
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  UnicodeString GetAsString() const override;

 protected:
  TDateTimeField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// The native forms of dates and times (see TDateTimeField). EDatabaseError
// "Invalid date and time value" for values outside what the forms can hold (NaN too).
Int32 DateTimeToNativeDate(TDateTime value);
Int32 DateTimeToNativeTime(TDateTime value);
double DateTimeToNativeDateTime(TDateTime value);
TDateTime NativeDateToDateTime(Int32 days);
TDateTime NativeTimeToDateTime(Int32 milliseconds);
TDateTime NativeDateTimeToDateTime(double milliseconds);

// A date and time as its parts (native: 16 bytes little-endian: year int16, month, day,
// hour, minute, second uint16, fraction uint32 in milliseconds).
struct TSQLTimeStamp {
  std::int16_t Year = 0;
  Word Month = 0;
  Word Day = 0;
  Word Hour = 0;
  Word Minute = 0;
  Word Second = 0;
  LongWord Fractions = 0;
  bool operator==(const TSQLTimeStamp&) const = default;
};
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// EConvertError "Invalid argument to date encode" for parts that make no date.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value);
void WriteSQLTimeStamp(Byte* dest, const TSQLTimeStamp& value);
TSQLTimeStamp ReadSQLTimeStamp(const Byte* source);

class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* owner) : TField(owner, ftTimeStamp) {}
  Int32 GetDataSize() const override { return 16; }
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  UnicodeString GetAsString() const override;
};

// 8-bit text in the system code page of at most Size characters (default 20; longer text
// is cut). Native format: the bytes, then zeros up to DataSize = Size + 1; a buffer given to
// SetData ends at its first zero byte or its end. ftFixedChar is the same with FixedChar.
class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner) : TStringField(owner, ftString, 20) {}
  Int32 GetDataSize() const override { return Size() + 1; }
  Int32 GetMaxSize() const override { return 0x7FFFFFFE; }
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  UnicodeString GetAsString() const override;
  void SetAsString(const UnicodeString& value) override;
  // The 8-bit text itself.
  AnsiString GetAsAnsiString() const;
  void SetAsAnsiString(const AnsiString& value);
  bool FixedChar() const { return DataType() == ftFixedChar; }

 protected:
  TStringField(TComponent* owner, TFieldType dataType, Int32 size) : TField(owner, dataType, size) {}

 private:
  // The stored bytes up to their first zero: read into `small` when they fit (text read per
  // record is mostly short), else into `heap`. Empty when the field holds none.
  std::span<const Byte> StoredText(std::span<Byte> small, TBytes& heap) const;
  friend std::unique_ptr<TField> CreateFieldOfType(TComponent*, TFieldType);
};

// A GUID as its 38-character braced text ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}").
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner) : TStringField(owner, ftGuid, 38) {}
};

// UTF-16 text of at most Size characters (default 20); longer text is cut to Size, as a
// record buffer has room for no more. Native (and exchange) format: the characters,
// little-endian, then zeros up to DataSize = (Size + 1) * 2 bytes; a buffer given to
// SetData ends at its first zero character or at its end. ftFixedWideChar likewise.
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

 protected:
  TWideStringField(TComponent* owner, TFieldType dataType) : TField(owner, dataType, 20) {}
  friend std::unique_ptr<TField> CreateFieldOfType(TComponent*, TFieldType);
};

// Exactly Size bytes (default 16); shorter values are padded with zeros, longer ones cut.
// Native and exchange format: the bytes. The variant is a byte array.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner) : TField(owner, ftBytes, 16) {}
  Int32 GetDataSize() const override { return Size(); }
  void SetData(std::span<const Byte> buffer, bool nativeFormat = true) override;
  Variant GetAsVariant() const override;
  void SetAsVariant(const Variant& value) override;
  TBytes GetAsBytes() const override;
  void SetAsBytes(const TBytes& value) override;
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
// The other binary BLOB types (ftGraphic, ftParadoxOle, ftDBaseOle, ftTypedBinary,
// ftOraBlob, ftOraClob) are this class with their own DataType.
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
  // Content size in bytes.
  Int64 BlobSize() const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // A stream over the content. bmWrite empties the BLOB first; writes go straight into
  // the value; a bmRead stream refuses to write (EWriteError "Stream write error"). The
  // stream must not outlive the field. A field of a data set gets the data set's stream
  // (nullptr when the data set has none to give).
  virtual std::unique_ptr<TStream> CreateBlobStream(TBlobStreamMode mode);

 protected:
  TBlobField(TComponent* owner, TFieldType dataType) : TField(owner, dataType) {}
  friend std::unique_ptr<TField> CreateFieldOfType(TComponent*, TFieldType);
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// 8-bit text in the system code page; the variant is the text. ftFmtMemo is the same.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
  Variant GetAsVariant() const override;

 protected:
  TMemoField(TComponent* owner, TFieldType dataType) : TBlobField(owner, dataType) {}
  friend std::unique_ptr<TField> CreateFieldOfType(TComponent*, TFieldType);
};

// UTF-16 text, stored as its little-endian bytes (an odd last byte is ignored when
// read); the variant is the text.
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner) : TBlobField(owner, ftWideMemo) {}
  Variant GetAsVariant() const override;
  UnicodeString GetAsString() const override;
  void SetAsString(const UnicodeString& value) override;

 private:
  mutable TBytes readBuffer_;
};

// The field class for a data type: a new field of it (owned by owner) or nullptr for types
// no field class holds (ftUnknown, ftADT, ftArray, ftReference, ftDataSet, ftCursor,
// ftVariant, ftInterface, ftIDispatch and the types after ftWideMemo).
std::unique_ptr<TField> CreateFieldOfType(TComponent* owner, TFieldType dataType);
// Whether CreateFieldOfType makes a field for the type.
bool IsSupportedFieldType(TFieldType dataType);
// "String", "Integer", ... for messages.
UnicodeString FieldTypeName(TFieldType dataType);

// The fields of a data set, in order. The list does not own them: a field belongs to its
// owner component (the data set for the fields it creates itself).
class TFields : public TObject {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  ~TFields() override;
  TDataSet* DataSet() const { return dataSet_; }
  Int32 Count() const { return static_cast<Int32>(fields_.size()); }
  // EListError "List index out of bounds (<index>)" outside 0..Count-1.
  TField* Fields(Int32 index) const;
  TField* operator[](Int32 index) const { return Fields(index); }
  Int32 IndexOf(const TField* field) const;
  // Field names compare without regard to case; nullptr for none.
  TField* FindField(std::u16string_view name) const;
  // Whether FindField(field->FieldName()) is the field itself. Asked at every whole BLOB
  // write: while no two names of the list are equal it is, for every field of the list,
  // without hashing the name again.
  bool IsFoundByOwnName(const TField* field) const;
  // EDatabaseError "<data set name>: Field '<name>' not found".
  TField* FieldByName(std::u16string_view name) const;
  // The data field with that 1-based column number; nullptr for none.
  TField* FieldByNumber(Int32 fieldNo) const;
  std::vector<UnicodeString> GetFieldNames() const;
  // Moves a field to another position.
  void SetFieldIndex(TField* field, Int32 index);
  // Takes the fields out of the list (they are not freed).
  void Clear();
  // Room for count fields in all without growing the list again (no change of the list);
  // room that must grow at least doubles.
  void Reserve(Int32 count) { ReserveGrowing(fields_, static_cast<size_t>(count > 0 ? count : 0)); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  friend class TField;
  friend class TDataSet;
  void Add(TField* field);
  void Remove(TField* field);
  // Lookup by name goes through a hash of the names folded as SameText folds them, built at
  // the first lookup after the list or a name in it changed; the first field in list order
  // wins among equal names, as a walk of the list would find it.
  void NamesChanged() { nameIndexValid_ = false; }
  void BuildNameIndex() const;

  TDataSet* dataSet_;
  std::vector<TField*> fields_;
  struct TNameSlot {
    std::size_t hash;
    TField* field;  // nullptr: an empty slot
  };
  mutable std::vector<TNameSlot> nameIndex_;
  mutable bool nameIndexValid_ = false;
  // Set with the index: no two names of the list are equal.
  mutable bool namesDistinct_ = false;
};

// UTF-16 text <-> its little-endian bytes (an odd last byte is dropped).
TBytes WideStringToBytes(std::u16string_view text);
UnicodeString BytesToWideString(std::span<const Byte> bytes);

}  // namespace fw
