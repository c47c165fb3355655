// The engine's typed value: one value of one base type, or null, held as the bytes a
// record buffer holds for that type. Field access through cursors, default values and
// CHECK bounds, constraint checks, auto-increment and key values, and every value the SQL
// expressions compute pass through it.
//
// Data forms: 8-bit strings (1, 3) the characters and one zero byte; UTF-16 strings (2, 4)
// the characters and one zero character; integers, floats, dates, times, timestamps as
// their stored forms; BLOB types (18 to 20) the 10-byte BLOB reference of a record buffer
// or, as contents, a BLOB the text it came from with that text's terminator, a memo 8-bit
// text without terminator, a wide memo UTF-16 text; booleans 16 bits (conversions write
// 0xFFFF for true); currency an IEEE double holding the amount; byte arrays their bytes.
// An empty string is not a value: setting one leaves the value null.
//
// Stream form (little-endian): u8 base type, u8 null marker (255 null, 0 a value; on
// reading any non-zero value means null and ends the value), and for a value i32 data
// size d and d data bytes.
#pragma once

#include "dbengine/core/CrvCast.h"
#include "framework/rtl/Objects.h"

namespace fw {
class Variant;
class TStream;
}  // namespace fw

namespace crv {

using fw::AnsiString;
using fw::Word;

// 30125 "Integer overflow in numeric operator '%s'": an integer result that its type cannot
// hold, for the operator named ("+", "*", "-", "SUM").
[[noreturn]] void RaiseIntegerOverflow(const char16_t* op);
// The type of an integer's negation: an unsigned integer type (9, 10, 11) gives the next
// wider signed one (SMALLINT, INTEGER, LARGEINT); every other type stays.
TCrvBaseFieldType NegatedBaseType(TCrvBaseFieldType type);

class TCrvVariant : public fw::TObject {
 public:
  // A null value of that type, owning no data.
  explicit TCrvVariant(TCrvBaseFieldType dataType = bdtUnknown);
  ~TCrvVariant() override;

  TCrvBaseFieldType DataType() const { return dataType_; }
  Int32 DataSize() const { return dataSize_; }
  // The data block: owned, or borrowed (a record buffer's field, another value's block).
  const void* Data() const { return data_; }
  // The block is borrowed and never freed by this value.
  bool IsReference() const { return isReference_; }
  Byte NullMarker() const { return nullMarker_; }

  // Frees an owned block; a null value of type dataType owning nothing.
  void Clear(TCrvBaseFieldType dataType);
  // Marks the value null; type, size and block stay.
  void SetNull();
  bool IsNull() const { return nullMarker_ != 0 || !data_; }
  // 30016 "Value is Null".
  void RaiseIfNull() const;
  // A null value takes the type (dropping its block); a value is converted with CastTo,
  // and when that fails the value becomes a null of the new type.
  void SetDataType(TCrvBaseFieldType dataType);
  // Takes source's type, size and null marker; with copy the data is copied into an owned
  // block, without it the value borrows source's block.
  void Assign(const TCrvVariant& source, bool copy);
  // Without copy the value borrows buffer; with copy the bytes go into an owned block
  // (reused when it already has exactly this size). The value is not null afterwards.
  void SetData(const void* buffer, Int32 size, bool copy, TCrvBaseFieldType dataType);
  // Copies DataSize bytes into buffer; false for a null value and for an 8-bit string of
  // at most one byte; 20056 "Buffer size exceeded" when bufferSize (-1: unlimited) is
  // smaller than DataSize.
  bool GetData(void* buffer, Int32 bufferSize) const;

  // Setters keep a type the value already has, converting into it (a value of type
  // INTEGER set from the text "42" holds 42); an untyped value takes the setter's type.
  // Getters convert into their type; the non-string getters raise 30016 on null, the
  // string getters give the empty string.
  void SetAsShortInt(std::int8_t value);
  std::int8_t GetAsShortInt() const;
  void SetAsSmallInt(std::int16_t value);
  std::int16_t GetAsSmallInt() const;
  void SetAsInteger(Int32 value);
  Int32 GetAsInteger() const;
  void SetAsLargeInt(Int64 value);
  Int64 GetAsLargeInt() const;
  void SetAsByte(Byte value);
  Byte GetAsByte() const;
  void SetAsWord(Word value);
  Word GetAsWord() const;
  void SetAsCardinal(Cardinal value);
  Cardinal GetAsCardinal() const;
  void SetAsSingle(float value);
  float GetAsSingle() const;
  void SetAsDouble(double value);
  double GetAsDouble() const;
  // x87 extended, passed as a double (the 10-byte form is exact for every double).
  void SetAsExtended(double value);
  double GetAsExtended() const;
  void SetAsAnsiString(const AnsiString& value);
  AnsiString GetAsAnsiString() const;
  void SetAsWideString(const UnicodeString& value);
  UnicodeString GetAsWideString() const;
  void SetAsStoredDate(Int32 value);
  Int32 GetAsStoredDate() const;
  void SetAsDate(TDateTime value);
  TDateTime GetAsDate() const;
  void SetAsStoredTime(Int32 value);
  Int32 GetAsStoredTime() const;
  void SetAsTime(TDateTime value);
  TDateTime GetAsTime() const;
  void SetAsStoredTimeStamp(const TCrvStoredTimeStamp& value);
  TCrvStoredTimeStamp GetAsStoredTimeStamp() const;
  void SetAsDateTime(TDateTime value);
  TDateTime GetAsDateTime() const;
  void SetAsBoolean(bool value);
  bool GetAsBoolean() const;
  // The amount as an IEEE double.
  void SetAsCurrency(double value);
  double GetAsCurrency() const;

  // By the variant's type: empty and null give null; integers, floats, dates, text and
  // Booleans the matching setter; 30113 "Unsupported Variant Type %s" otherwise.
  void SetAsVariant(const fw::Variant& value);
  // Null gives a null variant; 30114 "Unsupported Variant Type %s" for memo, wide memo
  // and byte arrays (a BLOB raises the cast error 30052).
  void GetAsVariant(fw::Variant& value) const;

  // Converts the value in place; a null value just takes the type; conversion errors
  // (30051, 30052) leave the value unchanged. Into an integer type narrower than LARGEINT
  // a number outside the type's range raises 30051 (ConvertValueInRange).
  void CastTo(TCrvBaseFieldType dataType);
  bool IsNumeric() const;     // 5 to 14 and 22
  bool IsString() const;      // 1 to 4
  bool IsWideString() const;  // 2 and 4
  bool IsBlob() const;        // 18 to 20
  bool IsDateTime() const;    // 15 to 17
  // Characters of a non-null string value; -1 for null or other types.
  Int32 GetStringLength() const;
  // A UTF-16 value whose text survives the trip through the system code page becomes that
  // 8-bit string.
  void NarrowWideString();

  // A TCrvCompareResult code. Without rawCodes nulls order first: 3 becomes 1, 4 becomes
  // 2, 5 becomes 0. partial compares strings over other's length only.
  Byte Compare(const TCrvVariant& other, bool rawCodes, bool caseInsensitive, bool partial) const;

  // In place; the value is never cut to the low bits of its type. Integer results (of
  // integers, dates and times) are exact or refused: a sum, product or negation outside
  // the result type's range raises 30125 (RaiseIntegerOverflow), a quotient outside it
  // (the smallest integer divided by -1) 30128 "Division error: Integer overflow"; the value
  // is unchanged after an error.
  // Negate: 30123 "Cannot invert value with not numeric type '%s'" for types without a
  // negation. An unsigned integer becomes the next wider signed type (NegatedBaseType), so
  // that BYTE 5 gives SMALLINT -5.
  void Negate();
  // Other null: a string keeps its value, any other value becomes null. This null: a
  // string takes a copy of other, any other stays null. Else both go to their common type
  // (30052 when there is none) and are added (strings concatenated).
  void Add(const TCrvVariant& other);
  // This minus other: what Add of other's negation gives, but two integers are subtracted
  // as they stand, so that only a difference outside the result type fails (30125), not
  // the negation of the smallest value of other's type on the way.
  void Subtract(const TCrvVariant& other);
  // Either side null gives null. 30126 "Not numeric argument in numeric operator '%s'" for
  // strings.
  void Multiply(const TCrvVariant& other);
  // As Multiply (30127 for strings); a division fault becomes 30128 "Division error: %s".
  void Divide(const TCrvVariant& other);

  // Short reads raise 10183 (type), 10184 (null marker), 10185 (size), 10186 (data); a
  // type or size that cannot be (an unknown type, a negative size, a size that does not
  // fit the type, more bytes than the stream holds) raises 10185. The value is unchanged
  // when loading fails.
  void LoadFromStream(fw::TStream& stream);
  // Short writes raise 10179, 10180, 10181, 10182.
  void SaveToStream(fw::TStream& stream) const;

 private:
  template <typename T>
  void SetTyped(TCrvBaseFieldType type, const T& value);
  template <typename T>
  T GetTyped(TCrvBaseFieldType type) const;
  void SetText(TCrvBaseFieldType type, const void* text, std::size_t units);
  void ReleaseBlock();
  void TakeBlock(void* block, Int32 size, TCrvBaseFieldType type);

  TCrvBaseFieldType dataType_ = bdtUnknown;
  Int32 dataSize_ = 0;
  void* data_ = nullptr;
  bool isReference_ = false;
  Byte nullMarker_ = 255;
};

}  // namespace crv
