/*
 * Translates between the engine's column types and the framework's field types, converts single
 * values to and from their stored form, matches LIKE patterns and copies one field into another.
 * The type lookups share one table and take its first fitting row, while the type tests rely on
 * the numeric order of the enumerators. LIKE comes in two forms with the same walk: a direct
 * match, and a pattern object that must be prepared for 8-bit or wide text before it matches text
 * of that width and that remembers character comparisons between calls. Field copying picks its
 * route from the source type first and from the destination after that.
 */
#include "dbengine/core/CrvTypes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"

namespace crv {

using namespace fw;  // the framework's field types

// Row order is part of the behaviour, because each lookup stops at the first row that fits. The
// row meant as the default for a type must therefore stand before its aliases: bdtInteger gives
// adtInteger only because INTEGER precedes the AUTOINC rows, and ftWideString gives adtWideChar
// because WIDECHAR precedes WIDESTRING. The repeated FLOAT and BLOB rows add further field types,
// such as ftBCD, that map back to the same engine type; going forward, adtFloat still yields
// ftFloat.
const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount] = {
    {u"CHAR", adtChar, bdtChar, ftFixedChar},
    {u"FIXEDCHAR", adtChar, bdtChar, ftFixedChar},
    {u"STRING", adtString, bdtString, ftString},
    {u"VARCHAR", adtString, bdtString, ftString},
    {u"VARCHAR2", adtString, bdtString, ftString},
    {u"WIDECHAR", adtWideChar, bdtWideChar, ftWideString},
    {u"FIXEDWIDECHAR", adtWideChar, bdtWideChar, ftWideString},
    {u"WIDESTRING", adtWideString, bdtWideString, ftWideString},
    {u"WIDEVARCHAR", adtWideString, bdtWideString, ftWideString},
    {u"SMALLINT", adtSmallInt, bdtSmallInt, ftSmallint},
    {u"SIGNEDINT16", adtSmallInt, bdtSmallInt, ftSmallint},
    {u"SHORTINT", adtShortInt, bdtShortInt, ftSmallint},
    {u"SIGNEDINT8", adtShortInt, bdtShortInt, ftSmallint},
    {u"INTEGER", adtInteger, bdtInteger, ftInteger},
    {u"SIGNEDINT32", adtInteger, bdtInteger, ftInteger},
    {u"LARGEINT", adtLargeInt, bdtLargeInt, ftLargeint},
    {u"INT64", adtLargeInt, bdtLargeInt, ftLargeint},
    {u"SIGNEDINT64", adtLargeInt, bdtLargeInt, ftLargeint},
    {u"WORD", adtWord, bdtWord, ftWord},
    {u"UNSIGNEDINT16", adtWord, bdtWord, ftWord},
    {u"BYTE", adtByte, bdtByte, ftWord},
    {u"UNSIGNEDINT8", adtByte, bdtByte, ftWord},
    {u"CARDINAL", adtCardinal, bdtCardinal, ftLargeint},
    {u"UNSIGNEDINT32", adtCardinal, bdtCardinal, ftLargeint},
    {u"AUTOINC", adtAutoInc, bdtInteger, ftAutoInc},
    {u"AUTOINCSHORTINT", adtAutoIncShortInt, bdtShortInt, ftAutoInc},
    {u"AUTOINCSMALLINT", adtAutoIncSmallInt, bdtSmallInt, ftAutoInc},
    {u"AUTOINCINTEGER", adtAutoIncInteger, bdtInteger, ftAutoInc},
    {u"AUTOINCLARGEINT", adtAutoIncLargeInt, bdtLargeInt, ftLargeint},
    {u"AUTOINCBYTE", adtAutoIncByte, bdtByte, ftAutoInc},
    {u"AUTOINCWORD", adtAutoIncWord, bdtWord, ftAutoInc},
    {u"AUTOINCCARDINAL", adtAutoIncCardinal, bdtCardinal, ftAutoInc},
    {u"FLOAT", adtFloat, bdtDouble, ftFloat},
    {u"FLOAT", adtFloat, bdtDouble, ftBCD},
    {u"SINGLE", adtSingle, bdtSingle, ftFloat},
    {u"DOUBLE", adtFloat, bdtDouble, ftFloat},
    {u"EXTENDED", adtExtended, bdtExtended, ftFloat},
    {u"LOGICAL", adtLogical, bdtLogical, ftBoolean},
    {u"BOOLEAN", adtLogical, bdtLogical, ftBoolean},
    {u"BOOL", adtLogical, bdtLogical, ftBoolean},
    {u"BIT", adtLogical, bdtLogical, ftBoolean},
    {u"CURRENCY", adtCurrency, bdtCurrency, ftCurrency},
    {u"MONEY", adtCurrency, bdtCurrency, ftCurrency},
    {u"DATE", adtDate, bdtDate, ftDate},
    {u"TIME", adtTime, bdtTime, ftTime},
    {u"DATETIME", adtDateTime, bdtDateTime, ftDateTime},
    {u"TIMESTAMP", adtTimeStamp, bdtDateTime, ftTimeStamp},
    {u"BYTES", adtBytes, bdtBytes, ftBytes},
    {u"VARBYTES", adtVarBytes, bdtVarBytes, ftVarBytes},
    {u"BLOB", adtBlob, bdtBlob, ftBlob},
    {u"BLOB", adtBlob, bdtBlob, ftParadoxOle},
    {u"BLOB", adtBlob, bdtBlob, ftTypedBinary},
    {u"BLOB", adtBlob, bdtBlob, ftDBaseOle},
    {u"BLOB", adtBlob, bdtBlob, ftOraBlob},
    {u"BLOB", adtBlob, bdtBlob, ftOraClob},
    {u"GRAPHIC", adtGraphic, bdtBlob, ftGraphic},
    {u"MEMO", adtMemo, bdtMemo, ftMemo},
    {u"CLOB", adtMemo, bdtMemo, ftMemo},
    {u"FORMATTEDMEMO", adtFormattedMemo, bdtMemo, ftFmtMemo},
    {u"WIDEMEMO", adtWideMemo, bdtWideMemo, ftWideMemo},
    {u"WIDECLOB", adtWideMemo, bdtWideMemo, ftWideMemo},
    {u"GUID", adtGuid, bdtChar, ftGuid},
};

namespace {

// Linear search in table order. The result points into the constant table, so it stays valid and
// must not be freed; it is null when no row fits.
template <typename Pred>
const TSQLFieldType* FirstRow(Pred pred) {
  for (const auto& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

const TSQLFieldType* RowOfAdvanced(TCrvAdvancedFieldType type) {
  return FirstRow([type](const TSQLFieldType& r) { return r.AdvancedType == type; });
}
// Several advanced types share one base type, so this picks the earliest of them: bdtBlob finds a
// BLOB row and not GRAPHIC, bdtChar finds CHAR and not GUID.
const TSQLFieldType* RowOfBase(TCrvBaseFieldType type) {
  return FirstRow([type](const TSQLFieldType& r) { return r.BaseType == type; });
}

// Both bounds are included. The predicates below pass plain numbers, so inserting or reordering
// enumerators shifts their meaning without a compile error.
bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

}  // namespace

TCrvBaseFieldType AdvancedToBaseFieldType(TCrvAdvancedFieldType type) {
  const auto* row = RowOfAdvanced(type);
  return row ? row->BaseType : bdtUnknown;
}

// Not an exact inverse of AdvancedToBaseFieldType: adtTimeStamp has the base type bdtDateTime,
// which comes back as adtDateTime.
TCrvAdvancedFieldType BaseToAdvancedFieldType(TCrvBaseFieldType type) {
  const auto* row = RowOfBase(type);
  return row ? row->AdvancedType : adtUnknown;
}

TFieldType AdvancedFieldTypeToFieldType(TCrvAdvancedFieldType type) {
  const auto* row = RowOfAdvanced(type);
  return row ? row->FieldType : ftUnknown;
}

// Aliases collapse to the first name of the type, so a column declared as DOUBLE is reported as
// FLOAT and VARCHAR as STRING.
UnicodeString AdvancedFieldTypeName(TCrvAdvancedFieldType type) {
  const auto* row = RowOfAdvanced(type);
  return row ? row->Name : u"Unknown";
}

UnicodeString BaseFieldTypeName(TCrvBaseFieldType type) {
  const auto* row = RowOfBase(type);
  return row ? row->Name : u"Unknown";
}

TCrvAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type) {
  const auto* row = FirstRow([type](const TSQLFieldType& r) { return r.FieldType == type; });
  // Unlike the other lookups, which answer with an unknown type, this one throws, with the number
  // of the field type in the message. Callers can rely on getting a type from the table.
  if (!row) throw ECrvException(30289, u"Unknown DataType: '%s'", {Format(u"%d", {static_cast<int>(type)})});
  return row->AdvancedType;
}

// The table holds upper case names, so the argument is raised first and the match ignores case.
// Only whole names match: "varchar" gives adtString, while "varchar(20)" gives adtUnknown.
TCrvAdvancedFieldType AdvancedFieldTypeByName(std::u16string_view name) {
  const UnicodeString upper = UpperCaseWide(UnicodeString(name));
  const auto* row = FirstRow([&upper](const TSQLFieldType& r) { return upper == r.Name; });
  return row ? row->AdvancedType : adtUnknown;
}

bool IsStringBaseFieldType(TCrvBaseFieldType type) { return InRange(type, 1, 4); }
bool IsWideStringBaseFieldType(TCrvBaseFieldType type) { return type == bdtWideChar || type == bdtWideString; }
// Currency is tested apart because its number lies outside the 5 to 14 run.
bool IsNumericBaseFieldType(TCrvBaseFieldType type) { return InRange(type, 5, 14) || type == bdtCurrency; }
bool IsDateTimeBaseFieldType(TCrvBaseFieldType type) { return InRange(type, 15, 17); }
bool IsBlobBaseFieldType(TCrvBaseFieldType type) { return InRange(type, 18, 20); }
// A GUID counts as a string here, as its base type is bdtChar, yet it is left out of
// IsSizedAdvancedFieldType.
bool IsStringAdvancedFieldType(TCrvAdvancedFieldType type) { return InRange(type, 1, 4) || type == adtGuid; }
bool IsWideStringAdvancedFieldType(TCrvAdvancedFieldType type) {
  return type == adtWideChar || type == adtWideString;
}
bool IsAutoincAdvancedFieldType(TCrvAdvancedFieldType type) { return InRange(type, 12, 19); }
bool IsBytesAdvancedFieldType(TCrvAdvancedFieldType type) { return type == adtBytes || type == adtVarBytes; }
bool IsBlobAdvancedFieldType(TCrvAdvancedFieldType type) { return InRange(type, 31, 35); }
bool IsSizedAdvancedFieldType(TCrvAdvancedFieldType type) { return InRange(type, 1, 4) || IsBytesAdvancedFieldType(type); }
bool IsCastableAdvancedFieldType(TCrvAdvancedFieldType type) { return InRange(type, 1, 28) || InRange(type, 33, 35); }

// The size parameter matters only to the string and bytes types and counts characters, not bytes,
// for the wide ones. Room for a terminator is included: a size of 10 gives 11 bytes for bdtString
// and (10 + 1) * 2 = 22 for bdtWideString. The fixed sizes must agree with the stored forms, such
// as the 10 bytes written by DoubleToExtended and the 4-byte dates and times.
Int32 GetBaseFieldTypeDataSize(TCrvBaseFieldType type, Int32 size) {
  switch (type) {
    case bdtChar:
    case bdtString:
    case bdtBytes:
    case bdtVarBytes:
      return size + 1;
    case bdtWideChar:
    case bdtWideString:
      return (size + 1) * 2;
    case bdtShortInt:
    case bdtByte:
      return 1;
    case bdtSmallInt:
    case bdtWord:
    case bdtLogical:
      return 2;
    case bdtInteger:
    case bdtCardinal:
    case bdtSingle:
    case bdtDate:
    case bdtTime:
      return 4;
    case bdtLargeInt:
    case bdtDouble:
    case bdtDateTime:
    case bdtCurrency:
      return 8;
    case bdtExtended:
    case bdtBlob:
    case bdtMemo:
    case bdtWideMemo:
      return 10;
    default:
      throw ECrvException(30050, u"Unknown DataType: '%s'", {BaseFieldTypeName(type)});
  }
}

// Allocates a block from MemoryManager that the caller then owns. The caller's pointer is set only
// in the last step, so it stays null when anything throws, although size may already have been
// changed by then.
void CopyValueToNewMemory(TCrvBaseFieldType type, const void* value, void*& block, Int32& size) {
  block = nullptr;
  Int32 copySize;
  if (type == bdtChar || type == bdtString) {
    // A null string is treated as an empty one. Its copySize becomes 0, which passes the null
    // check below and yields a block holding just the terminator.
    const auto length = value ? std::strlen(static_cast<const char*>(value)) : 0;
    size = GetBaseFieldTypeDataSize(type, static_cast<Int32>(length));
    copySize = size - 1;
  } else if (type == bdtWideChar || type == bdtWideString) {
    const auto length = value ? std::char_traits<char16_t>::length(static_cast<const char16_t*>(value)) : 0;
    size = GetBaseFieldTypeDataSize(type, static_cast<Int32>(length));
    // Leaves the two terminator bytes out of the copy. For u"ab" the size is (2 + 1) * 2 = 6 and 4
    // bytes are copied.
    copySize = size - 2;
  } else {
    size = GetBaseFieldTypeDataSize(type, 0);
    copySize = size;
  }
  void* fresh = MemoryManager.GetMem(size);
  if (copySize > 0 && !value) {
    // The fresh block has no other owner yet, so it has to be released before the throw. Types
    // other than strings have no empty form, hence a null value is an error for them.
    MemoryManager.FreeAndNillMem(fresh);
    throw ECrvException(30054, u"Cannot copy data into new memory");
  }
  if (copySize > 0) std::memcpy(fresh, value, static_cast<std::size_t>(copySize));
  // The string terminator (the whole block for an empty string).
  std::memset(static_cast<std::uint8_t*>(fresh) + copySize, 0, static_cast<std::size_t>(size - copySize));
  block = fresh;
}

// ---- 80-bit extended -------------------------------------------------------------------

void DoubleToExtended(double value, void* dest) {
  // The bits are taken apart by hand, so the result does not depend on the compiler having an
  // 80-bit type. A double has 1 sign, 11 exponent and 52 fraction bits; the extended form has 1
  // sign, 15 exponent and 64 mantissa bits.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 63) << 15);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t mantissa;
  int biased;
  if (exponent == 0x7FF) {  // infinity or NaN (payload kept)
    // The extended format stores the leading 1 of the mantissa, which a double only implies, so
    // bit 63 is set here. Shifting by 11 puts the 52 fraction bits directly below it.
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
    biased = 0x7FFF;
  } else if (exponent == 0) {
    if (fraction == 0) {
      mantissa = 0;
      biased = 0;
    } else {  // a double subnormal is a normal extended value
      // Moves the highest set bit up to bit 63, as a normal extended value requires. For the
      // smallest double, fraction 1, the shift is 63 and the exponent becomes 63 - 63 - 1074 +
      // 16383 = 15309.
      const int shift = std::countl_zero(fraction);
      mantissa = fraction << shift;
      // fraction * 2^-1074 = (mantissa / 2^63) * 2^(63 - shift - 1074)
      biased = 63 - shift - 1074 + 16383;
    }
  } else {
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
    // Replaces the double's exponent bias of 1023 by the extended one of 16383. For 1.0 the
    // exponent field is 1023, so 16383 (0x3FFF) is stored. No range check is needed, as the wider
    // exponent holds every double.
    biased = exponent - 1023 + 16383;
  }
  auto* out = static_cast<std::uint8_t*>(dest);
  // Written byte by byte, lowest first, so the stored form is the same on every platform and dest
  // needs no alignment. It must have room for 10 bytes.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  const auto se = static_cast<std::uint16_t>(sign | biased);
  out[8] = static_cast<std::uint8_t>(se);
  out[9] = static_cast<std::uint8_t>(se >> 8);
}

// Reads the 10 bytes that DoubleToExtended writes. Each double other than a NaN comes back
// unchanged; extended values with more precision are rounded, and those beyond the range become
// infinity or a signed zero.
double ExtendedToDouble(const void* source) {
  const auto* in = static_cast<const std::uint8_t*>(source);
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa |= std::uint64_t{in[i]} << (8 * i);
  const auto se = static_cast<std::uint16_t>(in[8] | (in[9] << 8));
  const std::uint64_t sign = static_cast<std::uint64_t>(se >> 15) << 63;
  const int exponent = se & 0x7FFF;
  constexpr std::uint64_t kInfinity = std::uint64_t{0x7FF} << 52;
  if (exponent == 0x7FFF) {
    // The left shift drops the explicit leading bit, so only the fraction decides between infinity
    // and NaN.
    if ((mantissa << 1) == 0) return std::bit_cast<double>(sign | kInfinity);
    // NaN: keep the top of the payload, always quiet.
    return std::bit_cast<double>(sign | kInfinity | (std::uint64_t{1} << 51) | ((mantissa << 1) >> 12));
  }
  // A zero mantissa must leave before countl_zero, which would answer 64 and make the shift below
  // undefined.
  if (mantissa == 0) return std::bit_cast<double>(sign);
  // value = mantissa * 2^(e - 16383 - 63), with e = 1 for the denormal exponent 0.
  const int shift = std::countl_zero(mantissa);
  // Brings the leading 1 to bit 63 and lowers the exponent by the same amount, so the rounding
  // below can rely on that bit being set.
  mantissa <<= shift;
  int biased = (exponent == 0 ? 1 : exponent) - 16383 - shift + 1023;
  if (biased >= 0x7FF) return std::bit_cast<double>(sign | kInfinity);
  // Keep 53 bits for a normal result, fewer for a subnormal one; round to nearest even.
  const int drop = biased >= 1 ? 11 : 11 + (1 - biased);
  // The value is then below half of the smallest subnormal and can only round to zero. Returning
  // here also keeps the shifts below within range.
  if (drop > 64) return std::bit_cast<double>(sign);
  // Shifting a 64-bit value by 64 is undefined, so that case is spelled out. Nothing is kept, but
  // the rest can still round up to the smallest subnormal.
  std::uint64_t kept = drop == 64 ? 0 : mantissa >> drop;
  const std::uint64_t rest = drop == 64 ? mantissa : mantissa & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  // If rounding carries into bit 52, that bit lands in the exponent field as 1, which is exactly
  // the smallest normal double, so no correction is needed.
  if (biased < 1) return std::bit_cast<double>(sign | kept);  // subnormal (or the smallest normal)
  // Rounding turned 53 ones into a 1 with 53 zeros. Halving it and raising the exponent keeps the
  // value, but can push the largest doubles over into infinity.
  if (kept == (std::uint64_t{1} << 53)) {
    kept >>= 1;
    ++biased;
    if (biased >= 0x7FF) return std::bit_cast<double>(sign | kInfinity);
  }
  // The mask removes the leading 1, which a double implies; left in, it would disturb the exponent
  // field.
  return std::bit_cast<double>(sign | (std::uint64_t(biased) << 52) | (kept & ((std::uint64_t{1} << 52) - 1)));
}

// ---- Dates and times -------------------------------------------------------------------

namespace {

// Day number of 1899-12-30 when 0001-01-01 is day 1.
constexpr Int32 kDateDelta = 693594;
constexpr double kMSecsPerDay = static_cast<double>(MSecsPerDay);

// Whole values far outside the calendar must not overflow the 32-bit forms.
Int32 SaturatedInt32(double v) {
  // The negated comparison is also true for NaN, which is why NaN is sorted out here and becomes
  // 0. Clamping comes before the cast because casting a double outside the target's range is
  // undefined.
  if (!(v > INT32_MIN)) return std::isnan(v) ? 0 : INT32_MIN;
  if (!(v < INT32_MAX)) return INT32_MAX;
  return static_cast<Int32>(v);
}

}  // namespace

// Widened to 64 bits first, since subtracting from a date near INT32_MIN would overflow. The
// stored day 693594 becomes 0.0, which is 1899-12-30.
TDateTime StoredDateToDateTime(Int32 date) { return static_cast<double>(std::int64_t{date} - kDateDelta); }

// Cuts toward zero and not downward, because a TDateTime before 1899-12-30 has its date in the
// whole part and the time as the size of the fraction. So -1.25 is day -1 at 06:00 and gives
// 693594 - 1 = 693593.
Int32 DateTimeToStoredDate(TDateTime value) { return SaturatedInt32(std::trunc(value) + kDateDelta); }

// The stored time counts milliseconds. Whole days are removed, so 21600000 gives 0.25 (06:00) and
// 86400000 gives 0.0.
TDateTime StoredTimeToDateTime(Int32 time) {
  const double days = time / kMSecsPerDay;
  return days - std::trunc(days);
}

Int32 DateTimeToStoredTime(TDateTime value) {
  // nearbyint rounds halves to even in the default rounding mode.
  return SaturatedInt32(std::nearbyint((value - std::trunc(value)) * kMSecsPerDay));
}

TDateTime StoredTimeStampToDateTime(const TCrvStoredTimeStamp& stamp) {
  return StoredDateToDateTime(stamp.Date) + StoredTimeToDateTime(stamp.Time);
}

TCrvStoredTimeStamp DateTimeToStoredTimeStamp(TDateTime value) {
  TCrvStoredTimeStamp stamp{DateTimeToStoredDate(value), DateTimeToStoredTime(value)};
  // The time rounded up to the end of its day (or, before 1899-12-30, where the fraction
  // is negative, to minus a whole day): that is midnight of the next calendar day.
  if (stamp.Time == MSecsPerDay || stamp.Time == -MSecsPerDay) {
    stamp.Time = 0;
    // At the largest date there is no next day, so only the time is cleared and the date does not
    // wrap around.
    if (stamp.Date < INT32_MAX) ++stamp.Date;
  }
  return stamp;
}

namespace {

// Reads digit groups of the given lengths; between and after the groups exactly one
// character is skipped, and after the last one the text must end.
bool ReadDigitGroups(std::u16string_view text, const int* digits, int count, int* values) {
  // The separators are not inspected, so "2024/05/17" reads like "2024-05-17", but "2024-5-17"
  // fails because the second group needs two digits. An empty text fails at the first group. On
  // failure some of the values may already be written, so callers use them only after true.
  std::size_t p = 0;
  for (int g = 0; g < count; ++g) {
    const std::size_t start = p;
    int value = 0;
    while (p < text.size() && text[p] >= u'0' && text[p] <= u'9') {
      // A longer run is refused before it can overflow the value.
      if (static_cast<int>(p - start) == digits[g]) return false;
      value = value * 10 + (text[p++] - u'0');
    }
    if (static_cast<int>(p - start) != digits[g]) return false;
    values[g] = value;
    // After the last group this may step one past the end, which is why the final test is >= and
    // not ==.
    ++p;
  }
  return p >= text.size();
}

}  // namespace

bool TryStrToSQLDate(std::u16string_view text, TDateTime& value) {
  static constexpr int kDigits[] = {4, 2, 2};
  int v[3];
  // False means only that the digits did not fit the layout, and value is then left as it was.
  // Whether the month and day exist is not checked here; the numbers go to EncodeDate as they are.
  if (!ReadDigitGroups(text, kDigits, 3, v)) return false;
  value = EncodeDate(static_cast<Word>(v[0]), static_cast<Word>(v[1]), static_cast<Word>(v[2]));
  return true;
}

bool TryStrToSQLTime(std::u16string_view text, TDateTime& value) {
  static constexpr int kDigits[] = {2, 2, 2};
  int v[3];
  if (!ReadDigitGroups(text, kDigits, 3, v)) return false;
  value = EncodeTime(static_cast<Word>(v[0]), static_cast<Word>(v[1]), static_cast<Word>(v[2]), 0);
  return true;
}

// Takes whole seconds only, with any single character between date and time. "2024-05-17 13:45:30"
// fits; with ".123" behind it, text remains after the last group and the answer is false.
bool TryStrToSQLTimeStamp(std::u16string_view text, TDateTime& value) {
  static constexpr int kDigits[] = {4, 2, 2, 2, 2, 2};
  int v[6];
  if (!ReadDigitGroups(text, kDigits, 6, v)) return false;
  value = EncodeDateTime(static_cast<Word>(v[0]), static_cast<Word>(v[1]), static_cast<Word>(v[2]),
                         static_cast<Word>(v[3]), static_cast<Word>(v[4]), static_cast<Word>(v[5]), 0);
  return true;
}

// ---- LIKE ------------------------------------------------------------------------------

namespace {

// SORT_STRINGSORT makes hyphens and apostrophes compare like other symbols instead of getting the
// special weight of a word sort.
Cardinal LikeFlags(bool ignoreCase) { return SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0); }

// Two ASCII letters or digits: equal when they are the same one, or the same letter in
// the other case when case is ignored; the locale comparison answers the same for them.
// The answer without it matters: LIKE compares character by character, mostly unequal ones.
bool IsAsciiAlnum(unsigned c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool AsciiAlnumsEqual(unsigned a, unsigned b, bool ignoreCase) {
  if (a == b) return true;
  // ASCII letters differ from their other case only in bit 0x20: 'A' is 0x41 and 'a' is 0x61. This
  // holds only for input that IsAsciiAlnum accepted, so callers have to test that first.
  return ignoreCase && a > '9' && b > '9' && (a | 0x20) == (b | 0x20);
}

bool WideCharsEqual(WideChar a, WideChar b, bool ignoreCase) {
  if (a == b) return true;
  if (IsAsciiAlnum(a) && IsAsciiAlnum(b)) return AsciiAlnumsEqual(a, b, ignoreCase);
  return WideCompareString(LOCALE_USER_DEFAULT, LikeFlags(ignoreCase), &a, 1, &b, 1) == CSTR_EQUAL;
}

// 8-bit characters compare as the platform does: in UTF-16 after conversion from the
// system code page.
bool AnsiCharsEqual(AnsiChar a, AnsiChar b, bool ignoreCase) {
  if (a == b) return true;
  // ASCII is the same in every system code page.
  const auto ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
  if (IsAsciiAlnum(ua) && IsAsciiAlnum(ub)) return AsciiAlnumsEqual(ua, ub, ignoreCase);
  const UnicodeString wa = os::AnsiToWide(AnsiString(1, a));
  const UnicodeString wb = os::AnsiToWide(AnsiString(1, b));
  // The converted lengths are passed on because nothing here assumes that one byte becomes exactly
  // one UTF-16 unit.
  return WideCompareString(LOCALE_USER_DEFAULT, LikeFlags(ignoreCase), wa.data(), static_cast<int>(wa.size()),
                           wb.data(), static_cast<int>(wb.size())) == CSTR_EQUAL;
}

// Supplies MatchLike with the character type and the two comparisons that differ between 8-bit and
// wide text.
struct AnsiTraits {
  using Char = AnsiChar;
  static bool RestIsPercent(const Char* p, bool /*ignoreCase*/) { return p[0] == '%' && p[1] == 0; }
  static bool Equal(Char a, Char b, bool ignoreCase) { return AnsiCharsEqual(a, b, ignoreCase); }
};

struct WideTraits {
  using Char = WideChar;
  // The rest of the pattern is compared with "%" by the locale comparison, ignoring case.
  static bool RestIsPercent(const Char* p, bool /*ignoreCase*/) {
    if (p[0] == u'%' && p[1] == 0) return true;
    // The end of the pattern must never count as a "%", or every text that merely begins with the
    // pattern would match.
    if (p[0] == 0) return false;
    static constexpr WideChar kPercent[] = u"%";
    // The length -1 makes the call read up to the terminator, so the pattern has to be
    // zero-terminated. The whole rest is compared and not only its first character.
    return WideCompareString(LOCALE_USER_DEFAULT, SORT_STRINGSORT | NORM_IGNORECASE, p, -1, kPercent, 1) ==
           CSTR_EQUAL;
  }
  static bool Equal(Char a, Char b, bool ignoreCase) { return WideCharsEqual(a, b, ignoreCase); }
};

// The text and the pattern are walked together. A "%" first takes no character; when the
// rest fails to match, the latest "%" takes one character more and the rest is tried again
// from there, up to the whole rest of the text (a "%" also matches nothing at the end of
// the text, so 'ad' LIKE 'ad%%' and 'a' LIKE '_%%' hold). Going back to the latest "%" alone
// is enough: an earlier one taking more characters could only bring the later ones to later
// positions, all of which the latest one tries. So the work grows with the product of the
// text and pattern lengths, never exponentially with the number of "%" signs.
template <typename Traits>
bool MatchLike(const typename Traits::Char* text, const typename Traits::Char* pattern, bool hasEscape,
               typename Traits::Char escapeChar, bool ignoreCase) {
  using Char = typename Traits::Char;
  const Char* t = text;
  const Char* p = pattern;
  const Char* afterPercent = nullptr;  // the pattern behind the latest "%"
  const Char* percentText = nullptr;   // where in the text the rest is being tried
  for (;;) {
    // A closing "%" accepts whatever text is left, so the walk can end at once. This stands before
    // the next test, which would otherwise try the empty rest at one text position after another.
    if (Traits::RestIsPercent(p, ignoreCase)) return true;
    if (*p == '%') {
      // Only the latest "%" is remembered; a new one overwrites the old. For 'abcbd' LIKE 'a%bd'
      // the rest "bd" is tried at "bcbd" and fails on 'c', fails at "cbd", and matches at "bd".
      afterPercent = p + 1;
      percentText = t;
      p = afterPercent;
      continue;
    }
    if (*p == 0) {
      if (*t == 0) return true;
    } else if (*t != 0) {
      const Char* q = p;
      bool equal = true;
      if (*q != '_') {
        // Steps onto the escaped character, which is then compared literally. As p continues
        // behind it, an escaped "%" or "_" never reaches the wildcard tests: with '!' as escape,
        // '5!%' matches only the text '5%'.
        if (hasEscape && *q == escapeChar) ++q;
        // The test for 0 covers an escape character at the very end of the pattern. It matches
        // nothing, and p cannot run past the terminator.
        equal = *q != 0 && Traits::Equal(*t, *q, ignoreCase);
      }
      if (equal) {
        ++t;
        p = q + 1;
        continue;
      }
    }
    // No match from here: the latest "%" takes one more character, while the text has one.
    if (afterPercent == nullptr || *percentText == 0) return false;
    t = ++percentText;
    p = afterPercent;
  }
}

}  // namespace

bool MatchLikePatternAnsi(const AnsiChar* text, const AnsiChar* pattern, bool hasEscape, AnsiChar escapeChar,
                          bool ignoreCase) {
  // Null pointers stand for empty strings, so a null text matches a null pattern and also '%'.
  return MatchLike<AnsiTraits>(text ? text : "", pattern ? pattern : "", hasEscape, escapeChar, ignoreCase);
}

bool MatchLikePatternWide(const WideChar* text, const WideChar* pattern, bool hasEscape, WideChar escapeChar,
                          bool ignoreCase) {
  return MatchLike<WideTraits>(text ? text : u"", pattern ? pattern : u"", hasEscape, escapeChar, ignoreCase);
}

// ---- Prepared LIKE patterns ---------------------------------------------------------------

namespace {

// Overloads under one name, so that the TCrvLikePattern::Equal template reaches the comparison for
// its character width.
bool CharsEqual(AnsiChar a, AnsiChar b, bool ignoreCase) { return AnsiCharsEqual(a, b, ignoreCase); }
bool CharsEqual(WideChar a, WideChar b, bool ignoreCase) { return WideCharsEqual(a, b, ignoreCase); }

// Rows of remembered answers are kept for this many different pattern characters at most.
constexpr int kMaxKnownRows = 64;

}  // namespace

// Tells whether the object is already prepared for exactly these arguments, so that a caller can
// keep it together with its remembered answers. The pattern is cut at the first zero just as
// PrepareAnsi does; otherwise a pattern with an embedded zero would never compare equal.
bool TCrvLikePattern::IsAnsi(std::string_view pattern, bool hasEscape, AnsiChar escapeChar, bool ignoreCase) const {
  const std::size_t zero = pattern.find('\0');
  if (zero != std::string_view::npos) pattern = pattern.substr(0, zero);
  // The escape character counts only when one is in use. Going through unsigned char keeps a byte
  // such as 0xE9 at 0x00E9, the form PrepareAnsi stores, instead of extending its sign.
  return width_ == 1 && hasEscape == hasEscape_ && ignoreCase == ignoreCase_ &&
         (!hasEscape || static_cast<WideChar>(static_cast<unsigned char>(escapeChar)) == escape_) && pattern == ansi_;
}

bool TCrvLikePattern::IsWide(std::u16string_view pattern, bool hasEscape, WideChar escapeChar, bool ignoreCase) const {
  const std::size_t zero = pattern.find(u'\0');
  if (zero != std::u16string_view::npos) pattern = pattern.substr(0, zero);
  return width_ == 2 && hasEscape == hasEscape_ && ignoreCase == ignoreCase_ && (!hasEscape || escapeChar == escape_) &&
         pattern == wide_;
}

void TCrvLikePattern::PrepareCommon(std::size_t length, bool hasEscape, bool ignoreCase) {
  hasEscape_ = hasEscape;
  ignoreCase_ = ignoreCase;
  // One entry more than the pattern has characters, because Match also looks up the position of
  // the terminator. That entry stays false.
  restIsPercent_.assign(length + 1, false);
  rowAt_.assign(length + 1, -1);
  // Old answers belong to other pattern characters or to another case setting and must not survive
  // a new preparation.
  known_.clear();
}

void TCrvLikePattern::PrepareAnsi(std::string_view pattern, bool hasEscape, AnsiChar escapeChar, bool ignoreCase) {
  // Marks the object as unprepared while it is being rebuilt; the width is set in the last line.
  // If an allocation throws in between, MatchAnsi refuses to run on half-built tables.
  width_ = 0;
  const std::size_t zero = pattern.find('\0');
  ansi_.assign(zero == std::string_view::npos ? pattern : pattern.substr(0, zero));
  wide_.clear();
  escape_ = hasEscape ? static_cast<WideChar>(static_cast<unsigned char>(escapeChar)) : 0;
  PrepareCommon(ansi_.size(), hasEscape, ignoreCase);
  int rowOf[256];
  std::fill(std::begin(rowOf), std::end(rowOf), -1);
  int rows = 0;
  for (std::size_t i = 0; i < ansi_.size(); ++i) {
    restIsPercent_[i] = AnsiTraits::RestIsPercent(ansi_.c_str() + i, ignoreCase);
    const auto c = static_cast<unsigned char>(ansi_[i]);
    // Equal pattern characters share a row: 'banana' needs three rows, so 3 * 256 = 768 answers.
    // Once 64 rows are taken, further characters keep -1 and are compared afresh each time.
    if (rowOf[c] < 0 && rows < kMaxKnownRows) rowOf[c] = rows++;
    rowAt_[i] = rowOf[c];
  }
  // The value -1 means not asked yet, 0 unequal and 1 equal.
  known_.assign(static_cast<std::size_t>(rows) * 256, -1);
  width_ = 1;
}

void TCrvLikePattern::PrepareWide(std::u16string_view pattern, bool hasEscape, WideChar escapeChar,
                                  bool ignoreCase) {
  width_ = 0;
  const std::size_t zero = pattern.find(u'\0');
  wide_.assign(zero == std::u16string_view::npos ? pattern : pattern.substr(0, zero));
  ansi_.clear();
  escape_ = hasEscape ? escapeChar : 0;
  PrepareCommon(wide_.size(), hasEscape, ignoreCase);
  // A list searched in order replaces the 256-entry array of PrepareAnsi, as a wide character has
  // too many values to index by. The row limit keeps it at 64 entries or fewer.
  std::vector<std::pair<WideChar, int>> rowOf;
  for (std::size_t i = 0; i < wide_.size(); ++i) {
    restIsPercent_[i] = WideTraits::RestIsPercent(wide_.c_str() + i, ignoreCase);
    const WideChar c = wide_[i];
    auto it = std::find_if(rowOf.begin(), rowOf.end(), [c](const auto& e) { return e.first == c; });
    if (it != rowOf.end())
      rowAt_[i] = it->second;
    else if (static_cast<int>(rowOf.size()) < kMaxKnownRows)
      rowAt_[i] = rowOf.emplace_back(c, static_cast<int>(rowOf.size())).second;
  }
  known_.assign(rowOf.size() * 256, -1);
  width_ = 2;
}

template <typename Char>
bool TCrvLikePattern::Equal(Char textChar, std::size_t position, const Char* pattern) {
  const Char patternChar = pattern[position];
  if (textChar == patternChar) return true;
  // As an unsigned value, an 8-bit character falls into 0 to 255, so only wide text can go beyond
  // the columns of a row.
  const auto code = static_cast<std::make_unsigned_t<Char>>(textChar);
  const int row = rowAt_[position];
  if (row < 0 || code > 255) return CharsEqual(textChar, patternChar, ignoreCase_);
  // An answer depends on the two characters and the case setting, not on the position, so it can
  // be reused for later texts. Text 'E' (69) against a pattern character in row 2 uses entry 2 *
  // 256 + 69 = 581. Matching therefore changes the object, and two threads must not match with the
  // same one at once.
  signed char& answer = known_[static_cast<std::size_t>(row) * 256 + code];
  if (answer < 0) answer = CharsEqual(textChar, patternChar, ignoreCase_) ? 1 : 0;
  return answer != 0;
}

// MatchLike's walk (see there), over a text of a given length and with the prepared answers.
template <typename Char>
bool TCrvLikePattern::Match(const Char* text, std::size_t length, const Char* pattern) {
  // The text needs no terminator here: its end is found by position, and *t is read only after t
  // has been checked against it. An empty view with a null data pointer works for the same reason.
  const Char* const end = text + length;
  const Char escapeChar = static_cast<Char>(escape_);
  const Char* t = text;
  const Char* p = pattern;
  const Char* afterPercent = nullptr;
  const Char* percentText = nullptr;
  for (;;) {
    // Prepared per position, which saves the wide form a locale comparison at each step of the
    // walk.
    if (restIsPercent_[static_cast<std::size_t>(p - pattern)]) return true;
    if (*p == '%') {
      afterPercent = p + 1;
      percentText = t;
      p = afterPercent;
      continue;
    }
    if (*p == 0) {
      if (t == end) return true;
    } else if (t != end) {
      const Char* q = p;
      bool equal = true;
      if (*q != '_') {
        if (hasEscape_ && *q == escapeChar) ++q;
        equal = *q != 0 && Equal(*t, static_cast<std::size_t>(q - pattern), pattern);
      }
      if (equal) {
        ++t;
        p = q + 1;
        continue;
      }
    }
    if (afterPercent == nullptr || percentText == end) return false;
    t = ++percentText;
    p = afterPercent;
  }
}

bool TCrvLikePattern::MatchAnsi(std::string_view text) {
  // Throws when the object is unprepared or was prepared for wide text, since ansi_ would then not
  // hold the pattern.
  if (width_ != 1) throw ECrvException(30120, u"Not string argument in function '%s'", {u"LIKE"});
  const std::size_t zero = text.find('\0');
  // Text behind an embedded zero is ignored, which gives the same answer as the zero-terminated
  // walk of MatchLikePatternAnsi.
  return Match(text.data(), zero == std::string_view::npos ? text.size() : zero, ansi_.c_str());
}

bool TCrvLikePattern::MatchWide(std::u16string_view text) {
  if (width_ != 2) throw ECrvException(30120, u"Not string argument in function '%s'", {u"LIKE"});
  const std::size_t zero = text.find(u'\0');
  return Match(text.data(), zero == std::u16string_view::npos ? text.size() : zero, wide_.c_str());
}

// ---- Field copy -------------------------------------------------------------------------

namespace {

TBlobField* BlobOf(TField& field) { return field.IsBlob() ? dynamic_cast<TBlobField*>(&field) : nullptr; }

// 8-bit text, whose bytes are no UTF-16 text.
bool IsAnsiMemo(const TField& field) { return dynamic_cast<const TMemoField*>(&field) != nullptr; }

// A graphic BLOB may begin with an 8-byte header: 16-bit count 1, 16-bit type 0x0100 and
// the 32-bit size of the data after it. Leaves the stream somewhere in the header.
bool HasGraphicHeader(TStream& stream, Int64 size) {
  // Too short for a header. This also keeps size - 8 from going negative in the last comparison.
  if (size < 8) return false;
  Byte header[8];
  stream.SetPosition(0);
  if (stream.Read(header, 8) != 8) return false;
  // Puts the words together from bytes, low byte first, whatever the byte order of the machine.
  const auto word = [&](int i) { return static_cast<Word>(header[i] | (header[i + 1] << 8)); };
  const LongWord announced = static_cast<LongWord>(word(4)) | (static_cast<LongWord>(word(6)) << 16);
  // All three parts must agree, so ordinary data that happens to start with 1 is kept whole. A
  // BLOB of 1008 bytes has a header only if it begins with 01 00 00 01 E8 03 00 00, as 0x03E8 is
  // 1000.
  return word(0) == 1 && word(2) == 0x0100 && static_cast<Int64>(announced) == size - 8;
}

void CopyBlobContent(TBlobField& source, TBlobField& dest) {
  const std::unique_ptr<TStream> from = source.CreateBlobStream(TBlobStreamMode::bmRead);
  const Int64 size = from->GetSize();
  const Int64 start = HasGraphicHeader(*from, size) ? 8 : 0;
  // Opened even when there is nothing to copy, so that an empty source empties the destination
  // too.
  const std::unique_ptr<TStream> to = dest.CreateBlobStream(TBlobStreamMode::bmWrite);
  // The header check has moved the read position, so it is set again, either behind the header or
  // back to the beginning.
  from->SetPosition(start);
  if (size > start) to->CopyFrom(*from, size - start);  // a count of 0 would copy everything
}

}  // namespace

void CopyFieldValue(TField& source, TField& dest) {
  if (&source == &dest) return;  // a write stream would empty a BLOB before it is read
  switch (source.DataType()) {
    case ftVarBytes: {
      const Variant value = source.AsVariant();
      // Equal values are left alone, so the destination is not written without need.
      if (dest.AsVariant() == value) return;
      if (value.IsClear()) dest.Clear();
      else dest.SetData(value.AsBytes(), false);
      return;
    }
    case ftLargeint:
      if (source.IsNull()) dest.Clear();
      else if (auto* large = dynamic_cast<TLargeintField*>(&dest)) large->SetAsLargeInt(source.AsLargeInt());
      else dest.Assign(&source);
      return;
    case ftWideMemo:
      // Null stays null: the empty text would not convert into a number.
      if (source.IsNull()) dest.Clear();
      else dest.SetAsVariant(Variant(source.AsWideString()));
      return;
    default:
      break;
  }
  // From here on the source is neither VarBytes, Largeint nor WideMemo, as those cases have
  // returned. BLOBs are told apart by class, not by DataType.
  TBlobField* sourceBlob = BlobOf(source);
  TBlobField* destBlob = BlobOf(dest);
  if (sourceBlob && destBlob) {
    // A wide memo holds UTF-16, so the source is read as text and not copied byte for byte. Other
    // BLOB pairs exchange raw bytes, less a graphic header.
    if (dest.DataType() == ftWideMemo) dest.SetAsWideString(source.AsWideString());
    else CopyBlobContent(*sourceBlob, *destBlob);
  } else if (source.DataType() == ftWideString && destBlob) {
    // An 8-bit memo receives the string as text. Other BLOBs store its UTF-16 bytes directly, the
    // form that the opposite branch below reads back.
    if (IsAnsiMemo(dest)) {
      dest.SetAsWideString(source.AsWideString());
    } else {
      const TBytes bytes = WideStringToBytes(source.AsWideString());
      const std::unique_ptr<TStream> to = destBlob->CreateBlobStream(TBlobStreamMode::bmWrite);
      to->WriteBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
    }
  } else if (sourceBlob && dest.DataType() == ftWideString) {
    if (IsAnsiMemo(source)) {
      dest.SetAsVariant(Variant(source.AsWideString()));
    } else {
      const std::unique_ptr<TStream> from = sourceBlob->CreateBlobStream(TBlobStreamMode::bmRead);
      // Rounds down to whole UTF-16 units: a BLOB of 7 bytes gives 3 characters from 6 bytes, and
      // the odd last byte is left out.
      TBytes bytes(static_cast<size_t>(from->GetSize() / 2 * 2));
      from->SetPosition(0);
      from->ReadBuffer(bytes.data(), static_cast<Int64>(bytes.size()));
      dest.SetAsVariant(Variant(BytesToWideString(bytes)));
    }
  } else if (auto* large = dynamic_cast<TLargeintField*>(&dest); large && !dynamic_cast<TLargeintField*>(&source)) {
    // The whole 64-bit value: a number beyond 32 bits must not be cut or refused, and a
    // null must not become 0.
    if (source.IsNull()) dest.Clear();
    else large->SetAsLargeInt(source.AsLargeInt());
  } else {
    dest.Assign(&source);
  }
}

}  // namespace crv
