// The framework's variant: one value of a type chosen at run time (nothing, null, an
// integer of one of the platform's widths, a double, a date-time, a Boolean, UTF-16 text,
// an array of bytes or an array of variants), with the conversions and the comparison that data-set fields and
// the engine's typed values exchange values through.
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

using TBytes = std::vector<Byte>;

// The platform's variant type codes (the engine maps them by number).
using TVarType = Word;
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUString = 0x0102;
inline constexpr TVarType varArray = 0x2000;

// A conversion the value does not allow: "Could not convert variant of type (<from>) into
// type (<to>)", or "Overflow while converting variant of type (<from>) into type (<to>)"
// when the value does not fit the target.
class EVariantError : public Exception { public: using Exception::Exception; };

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

class Variant {
 public:
  // Empty (varEmpty): no value assigned.
  Variant() = default;
  static Variant Null();

  Variant(bool value) : vt_(varBoolean), value_(value) {}
  // Integers keep the platform's width and signedness: int8 varShortInt, int16
  // varSmallint, int32 varInteger, int64 varInt64, uint8 varByte, uint16 varWord, uint32
  // varLongWord. (Unsigned 64-bit values have no variant type here.)
  template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char8_t> &&
             !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t> &&
             !(std::is_unsigned_v<T> && sizeof(T) == 8))
  Variant(T value) : vt_(IntegerVarType<T>()), value_(static_cast<Int64>(value)) {}
  Variant(double value) : vt_(varDouble), value_(value) {}
  Variant(UnicodeString value) : vt_(varUString), value_(std::move(value)) {}
  Variant(std::u16string_view value) : vt_(varUString), value_(UnicodeString(value)) {}
  Variant(const char16_t* value) : vt_(varUString), value_(UnicodeString(value ? value : u"")) {}
  // 8-bit text has no variant type here (and must not turn into a Boolean).
  Variant(const char* value) = delete;
  // An array of bytes (varArray | varByte).
  Variant(TBytes value) : vt_(varArray | varByte), value_(std::move(value)) {}
  // An array of variants (varArray | varVariant), such as the values of several fields.
  static Variant ArrayOf(std::vector<Variant> items);
  static Variant FromDateTime(TDateTime value);

  TVarType VarType() const { return vt_; }
  bool IsEmpty() const { return vt_ == varEmpty; }
  bool IsNull() const { return vt_ == varNull; }
  // Empty or null.
  bool IsClear() const { return vt_ == varEmpty || vt_ == varNull; }
  bool IsIntegral() const;  // any integer type
  bool IsNumeric() const;   // an integer type or varDouble
  bool IsString() const { return vt_ == varUString; }
  bool IsBytes() const { return vt_ == (varArray | varByte); }
  bool IsArray() const { return vt_ == (varArray | varVariant); }

  // Conversions. Empty gives 0, false, empty text and no bytes; null and every other
  // impossible conversion raise EVariantError. Booleans are -1 and 0 as numbers and
  // "True" and "False" as text; doubles and dates round to the nearest integer (halves
  // to even); text is read with the invariant format settings (integers, then floating
  // point numbers; "True"/"False" or a number for Booleans; dates as DateUtils reads
  // them). Byte arrays convert only to byte arrays; arrays of variants to nothing but
  // themselves (AsArray).
  Int32 AsInteger() const;
  Int64 AsInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  UnicodeString AsString() const;
  TBytes AsBytes() const;
  // The items of an array of variants; empty gives none.
  const std::vector<Variant>& AsArray() const;

  // The name of the variant type in messages ("Null", "Integer", "UnicodeString",
  // "Array Byte", "Array Variant", ...).
  static UnicodeString VarTypeName(TVarType vt);

 private:
  template <typename T>
  static constexpr TVarType IntegerVarType() {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1) return varShortInt;
      else if constexpr (sizeof(T) == 2) return varSmallint;
      else if constexpr (sizeof(T) == 4) return varInteger;
      else return varInt64;
    } else {
      if constexpr (sizeof(T) == 1) return varByte;
      else if constexpr (sizeof(T) == 2) return varWord;
      else return varLongWord;
    }
  }
  Int64 ToInt64(TVarType target) const;
  [[noreturn]] void CastError(TVarType to) const;
  [[noreturn]] void OverflowError(TVarType to) const;

  TVarType vt_ = varEmpty;
  // Integers of every width as Int64; varDouble and varDate as double. An array's items
  // never change once made, so copies share them.
  std::variant<std::monostate, Int64, double, bool, UnicodeString, TBytes, std::shared_ptr<const std::vector<Variant>>>
      value_;

  friend TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
};

// Compares two values without raising: empty equals empty and null equals null, and
// either differs from everything else; numbers (integers, doubles, dates, Booleans)
// compare by value (a Boolean against a number compares truth values), text compares by
// UTF-16 code unit, text against a number as the number the text reads as; byte arrays
// are equal with equal content, arrays of variants with equal items in the same order. Pairs that cannot be ordered, or that do not convert,
// are vrNotEqual.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);
inline bool operator==(const Variant& a, const Variant& b) {
  return VarCompareValue(a, b) == TVariantRelationship::vrEqual;
}

}  // namespace fw
