/*
 * Holds one value under a type code and converts it on request. The code in vt_ decides which
 * alternative of value_ is filled, so each reader switches on vt_ before it takes anything out.
 * Integer conversions all run through ToInt64, and a conversion that cannot be done ends in one of
 * two helpers that throw EVariantError. VarCompareValue builds on the same conversions but catches
 * that exception, so a pair that does not convert compares as unequal.
 */
#include "framework/db/Variant.h"

#include <cmath>
#include <limits>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

// Integers as a double rounds them; values at or beyond 2^63 do not fit an Int64.
bool RoundToInt64(double value, Int64& result) {
  // NaN has to go here: it makes both range tests below false and would reach the cast.
  if (!std::isfinite(value)) return false;
  const double rounded = std::nearbyint(value);
  // 2^63 - 1 has no exact double, so the upper bound is 2^63 itself and excluded, while -2^63 is
  // exact and allowed. Casting a double outside this range to Int64 is undefined behaviour.
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return false;
  result = static_cast<Int64>(rounded);
  return true;
}

}  // namespace

// Only the code is set; value_ stays monostate, so a std::get on a null would throw
// std::bad_variant_access. The readers therefore test vt_ first.
Variant Variant::Null() {
  Variant v;
  v.vt_ = varNull;
  return v;
}

Variant Variant::ArrayOf(std::vector<Variant> items) {
  Variant v;
  v.vt_ = varArray | varVariant;
  // Copies of the variant share this one vector, so copying a large array costs only a reference
  // count.
  v.value_ = std::make_shared<const std::vector<Variant>>(std::move(items));
  return v;
}

Variant Variant::FromDateTime(TDateTime value) {
  // The value is stored as a double first and then retagged, which is why varDouble and varDate
  // can share one case in the conversions.
  Variant v(value);
  v.vt_ = varDate;
  return v;
}

// True for exactly the codes whose payload is an Int64. The default branches below rely on this
// before they call std::get<Int64>, so a new integer code must be added here as well.
bool Variant::IsIntegral() const {
  switch (vt_) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsNumeric() const { return IsIntegral() || vt_ == varDouble; }

UnicodeString Variant::VarTypeName(TVarType vt) {
  switch (vt) {
    case varEmpty: return u"Empty";
    case varNull: return u"Null";
    case varSmallint: return u"Smallint";
    case varInteger: return u"Integer";
    case varDouble: return u"Double";
    case varDate: return u"Date";
    case varBoolean: return u"Boolean";
    case varShortInt: return u"ShortInt";
    case varByte: return u"Byte";
    case varWord: return u"Word";
    case varLongWord: return u"LongWord";
    case varInt64: return u"Int64";
    case varUString: return u"UnicodeString";
    case varArray | varByte: return u"Array Byte";
    case varArray | varVariant: return u"Array Variant";
    default: return u"Unknown";
  }
}

// Declared noreturn, which lets the conversions end a branch with it and need no return value
// there.
void Variant::CastError(TVarType to) const {
  throw EVariantError(
      Format(u"Could not convert variant of type (%s) into type (%s)", {VarTypeName(vt_), VarTypeName(to)}));
}

void Variant::OverflowError(TVarType to) const {
  throw EVariantError(
      Format(u"Overflow while converting variant of type (%s) into type (%s)", {VarTypeName(vt_), VarTypeName(to)}));
}

// The target only names the type in error messages; the result is an Int64 whatever is passed.
Int64 Variant::ToInt64(TVarType target) const {
  switch (vt_) {
    case varEmpty:
      return 0;
    case varBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case varDouble:
    case varDate: {
      Int64 result = 0;
      if (!RoundToInt64(std::get<double>(value_), result)) OverflowError(target);
      return result;
    }
    case varUString: {
      const UnicodeString& s = std::get<UnicodeString>(value_);
      Int64 result = 0;
      // Whole numbers are tried first because a double would round large ones: "9007199254740993"
      // stays exact here but would become 9007199254740992 as a double. Text such as "2.5" falls
      // through to the floating point path and gives 2.
      if (TryStrToInt64(s, result)) return result;
      double d = 0;
      if (!TryStrToFloat(s, d)) CastError(target);
      if (!RoundToInt64(d, result)) OverflowError(target);
      return result;
    }
    default:
      if (IsIntegral()) return std::get<Int64>(value_);
      CastError(target);
  }
}

Int64 Variant::AsInt64() const { return ToInt64(varInt64); }

Int32 Variant::AsInteger() const {
  const Int64 v = ToInt64(varInteger);
  // The second range check, for values that fit 64 bits but not 32: 3000000000 passes ToInt64 and
  // overflows here.
  if (v < std::numeric_limits<Int32>::min() || v > std::numeric_limits<Int32>::max()) OverflowError(varInteger);
  return static_cast<Int32>(v);
}

double Variant::AsDouble() const {
  switch (vt_) {
    case varEmpty:
      return 0;
    case varBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case varDouble:
    case varDate:
      return std::get<double>(value_);
    case varUString: {
      double d = 0;
      if (!TryStrToFloat(std::get<UnicodeString>(value_), d)) CastError(varDouble);
      return d;
    }
    default:
      if (IsIntegral()) return static_cast<double>(std::get<Int64>(value_));
      CastError(varDouble);
  }
}

TDateTime Variant::AsDateTime() const {
  // Text is read as a date and never as a plain number, unlike in AsDouble.
  if (vt_ == varUString) {
    TDateTime d = 0;
    if (!TryStrToDateTime(std::get<UnicodeString>(value_), d)) CastError(varDate);
    return d;
  }
  // The accepted types are listed so that null and arrays fail below with Date as the target;
  // AsDouble would name Double in the message.
  if (vt_ == varEmpty || vt_ == varBoolean || vt_ == varDouble || vt_ == varDate || IsIntegral()) return AsDouble();
  CastError(varDate);
}

bool Variant::AsBoolean() const {
  switch (vt_) {
    case varEmpty:
      return false;
    case varBoolean:
      return std::get<bool>(value_);
    case varDouble:
    case varDate:
      return std::get<double>(value_) != 0;
    case varUString: {
      bool b = false;
      if (!TryStrToBool(std::get<UnicodeString>(value_), b)) CastError(varBoolean);
      return b;
    }
    default:
      if (IsIntegral()) return std::get<Int64>(value_) != 0;
      CastError(varBoolean);
  }
}

UnicodeString Variant::AsString() const {
  switch (vt_) {
    case varEmpty:
      return {};
    case varBoolean:
      return BoolToStr(std::get<bool>(value_), true);
    case varDouble:
      return FloatToStr(std::get<double>(value_));
    case varDate:
      return DateTimeToStr(std::get<double>(value_));
    case varUString:
      return std::get<UnicodeString>(value_);
    default:
      if (IsIntegral()) return IntToStr(std::get<Int64>(value_));
      CastError(varUString);
  }
}

TBytes Variant::AsBytes() const {
  if (vt_ == varEmpty) return {};
  if (IsBytes()) return std::get<TBytes>(value_);
  CastError(varArray | varByte);
}

const std::vector<Variant>& Variant::AsArray() const {
  // The method returns a reference, so the empty case needs an object that outlives the call.
  static const std::vector<Variant> none;
  if (vt_ == varEmpty) return none;
  if (IsArray()) return *std::get<std::shared_ptr<const std::vector<Variant>>>(value_);
  CastError(varArray | varVariant);
}

namespace {

template <typename T>
TVariantRelationship Order(const T& a, const T& b) {
  // For a NaN operand all three tests are false, which leads to vrNotEqual even when a NaN is
  // compared with itself.
  if (a == b) return TVariantRelationship::vrEqual;
  if (a < b) return TVariantRelationship::vrLessThan;
  if (b < a) return TVariantRelationship::vrGreaterThan;
  return TVariantRelationship::vrNotEqual;  // NaN
}

bool IsNumberLike(const Variant& v) { return v.IsNumeric() || v.VarType() == varDate; }

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  using enum TVariantRelationship;
  // Clear values are settled before any conversion, since empty would otherwise convert to 0 and
  // equal a real zero. Empty against null is unequal.
  if (a.IsClear() || b.IsClear()) return a.VarType() == b.VarType() ? vrEqual : vrNotEqual;
  if (a.IsBytes() || b.IsBytes()) {
    if (!a.IsBytes() || !b.IsBytes()) return vrNotEqual;
    return std::get<TBytes>(a.value_) == std::get<TBytes>(b.value_) ? vrEqual : vrNotEqual;
  }
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray()) return vrNotEqual;
    const std::vector<Variant>& x = a.AsArray();
    const std::vector<Variant>& y = b.AsArray();
    if (x.size() != y.size()) return vrNotEqual;
    // Items are compared by these same rules, so an Integer 1 equals a Double 1.0 inside arrays
    // too.
    for (std::size_t i = 0; i < x.size(); ++i)
      if (VarCompareValue(x[i], y[i]) != vrEqual) return vrNotEqual;
    return vrEqual;
  }
  // Two texts compare as text even when both look like numbers: "10" is less than "9", while "10"
  // against the number 9 is greater.
  if (a.IsString() && b.IsString()) {
    const int c = CompareStr(std::get<UnicodeString>(a.value_), std::get<UnicodeString>(b.value_));
    return c == 0 ? vrEqual : (c < 0 ? vrLessThan : vrGreaterThan);
  }
  try {
    // Booleans come before numbers so that True equals 5 by truth value; as numbers they would be
    // -1 and 5.
    if (a.VarType() == varBoolean || b.VarType() == varBoolean) return Order(a.AsBoolean(), b.AsBoolean());
    // Integer pairs skip the double path, where 9007199254740992 and 9007199254740993 would look
    // equal.
    if (a.IsIntegral() && b.IsIntegral()) return Order(a.AsInt64(), b.AsInt64());
    if (IsNumberLike(a) || IsNumberLike(b)) return Order(a.AsDouble(), b.AsDouble());
  } catch (const EVariantError&) {
    // Text that is no number.
  }
  return vrNotEqual;
}

}  // namespace fw
