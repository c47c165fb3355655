/*
 * Converts a stored field value from one base type to another and compares two values whose types
 * may differ. A conversion enters through ConvertValue, which refuses unsupported pairs, checks
 * the source and hands it to Convert; that branches on the source type, reads the raw bytes and
 * builds the result in a new engine block, which the caller must free. Helpers signal trouble by
 * throwing, and ConvertValue turns whatever reaches it into one cast error. A comparison settles
 * the null flags first, then brings both sides to a common type with the same conversions and
 * orders them there. The regional settings, loaded at first need, are the one piece of state kept
 * here between calls.
 */
#include "dbengine/core/CrvCast.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

// The currency range is that of a 64-bit integer of ten-thousandths, -922337203685477.5808
// to 922337203685477.5807, and a currency value is a double: the doubles nearest those
// edges, +-922337203685477.625, lie beyond them, and the largest amounts a value holds are
// +-922337203685477.5. A limit written as the edge itself would be that double beyond it.
bool CurrencyFits(double value) {
  constexpr double kBeyondCurrency = 922337203685477.625;
  // The limit itself is already out of range, hence the strict comparison. Infinities and NaN are
  // refused as well.
  return std::isfinite(value) && std::fabs(value) < kBeyondCurrency;
}

namespace {

using fw::UInt64;

// ---- Promotion matrix ---------------------------------------------------------------------

// Rows: first operand's type 1..22; columns: second operand's type 1..22 (flag off).
constexpr Byte kPromotion[22][22] = {
    {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 2, 1, 1},
    {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2},
    {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 3, 4, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4, 4, 4},
    {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 5, 22},
    {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 6, 22},
    {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 7, 22},
    {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 0, 8, 22},
    {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 9, 22},
    {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 10, 22},
    {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 11, 22},
    {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 0, 12, 22},
    {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 0, 13, 22},
    {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 0, 14, 22},
    {1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0},
    {2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0},
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 21, 0},
    {1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 22},
};

// This test and its neighbours are range checks on the enumeration, so they depend on the order of
// its members: a type inserted between two bounds silently joins the group.
bool IsIntegerType(TCrvBaseFieldType t) { return t >= bdtShortInt && t <= bdtCardinal; }
bool IsFloatType(TCrvBaseFieldType t) { return t >= bdtSingle && t <= bdtExtended; }
bool IsDateType(TCrvBaseFieldType t) { return t >= bdtDate && t <= bdtDateTime; }
bool IsAnsiTextType(TCrvBaseFieldType t) { return t == bdtChar || t == bdtString || t == bdtMemo; }
bool IsWideTextType(TCrvBaseFieldType t) { return t == bdtWideChar || t == bdtWideString || t == bdtWideMemo; }
bool IsTextType(TCrvBaseFieldType t) { return IsAnsiTextType(t) || IsWideTextType(t); }

// 24 * 60 * 60 * 1000. Stored times count milliseconds, so this converts between a time and a
// fraction of a day.
constexpr Int32 kMsPerDay = 86400000;

// The user's regional settings, read once: dates, times and currency texts follow them.
const fw::TFormatSettings& LocaleSettings() {
  // A local static is built at the first call, and C++ guarantees a single initialisation even
  // when several threads arrive together.
  static const fw::TFormatSettings settings = fw::TFormatSettings::Create();
  return settings;
}

// Code 30052 reports a pair of types that has no conversion, 30051 a value that could not be
// converted. Because it never returns, ConvertValue can end its handler with it and needs no
// result there.
[[noreturn]] void RaiseCast(Int32 code, TCrvBaseFieldType from, TCrvBaseFieldType to) {
  throw ECrvException(code, u"Cannot cast from '%s' to '%s'", {BaseFieldTypeName(from), BaseFieldTypeName(to)});
}

// A failure inside one conversion; turned into 30051 by ConvertValue.
struct ConversionFailure {};

// The order of the tests carries the rules. Memos can be read but not produced, and text is
// settled before the BLOB test, so text is the one source that converts into a BLOB. LOGICAL has
// no date or currency form and CURRENCY no date form. Convert relies on this check and does not
// repeat it.
bool Supported(TCrvBaseFieldType from, TCrvBaseFieldType to) {
  if (from == bdtUnknown || from > bdtCurrency || from == bdtBlob) return false;
  if (to == bdtUnknown || to > bdtCurrency || to == bdtMemo || to == bdtWideMemo) return false;
  if (IsTextType(from)) return true;
  if (to == bdtBlob) return false;
  if (from == bdtLogical) return !(IsDateType(to) || to == bdtCurrency);
  if (from == bdtCurrency) return !IsDateType(to);
  return true;  // integers, floats, dates, times, timestamps
}

// ---- Reading a source ---------------------------------------------------------------------

template <typename T>
T Load(const void* p) {
  // Copied rather than read through a cast pointer, because a field may start at any byte of a
  // record and a misaligned typed read is undefined.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The 8-bit text of a source: up to its terminator within the known size, or the memo's
// whole size.
std::string AnsiText(const Byte* p, Int32 size, TCrvBaseFieldType type) {
  const auto* c = reinterpret_cast<const char*>(p);
  // A memo may contain zero bytes, so its size alone ends it; a negative, unknown size gives an
  // empty text.
  if (type == bdtMemo) return std::string(c, size < 0 ? 0 : static_cast<std::size_t>(size));
  if (size < 0) return std::string(c);
  // With size 10, the bytes of "abc" and a terminator give 3 characters, while ten bytes without a
  // zero give all 10.
  const void* zero = std::memchr(c, 0, static_cast<std::size_t>(size));
  return std::string(c, zero ? static_cast<const char*>(zero) - c : size);
}

UnicodeString WideText(const Byte* p, Int32 size, TCrvBaseFieldType type) {
  // A negative size sets no limit and leaves the end to the terminator. An odd size loses its last
  // byte: 7 bytes hold 3 units.
  const std::size_t units = size < 0 ? std::size_t(-1) : static_cast<std::size_t>(size) / 2;
  UnicodeString out;
  for (std::size_t i = 0; i < units; ++i) {
    // Put together from two bytes, low one first, so the text may start at an odd address. A zero
    // unit ends the text unless it is a wide memo, which ends at its size.
    const auto ch = static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8);
    if (ch == 0 && type != bdtWideMemo) break;
    out += ch;
  }
  return out;
}

UnicodeString TextOf(const Byte* p, Int32 size, TCrvBaseFieldType type) {
  return IsWideTextType(type) ? WideText(p, size, type) : fw::os::AnsiToWide(AnsiText(p, size, type));
}

// Widening respects the sign of the stored type: the byte FF is -1 as a SHORTINT and 255 as a
// BYTE. Callers check for an integer type first, so the default is not reached.
Int64 IntegerOf(const Byte* p, TCrvBaseFieldType type) {
  switch (type) {
    case bdtShortInt: return Load<std::int8_t>(p);
    case bdtSmallInt: return Load<std::int16_t>(p);
    case bdtInteger: return Load<std::int32_t>(p);
    case bdtLargeInt: return Load<std::int64_t>(p);
    case bdtByte: return Load<std::uint8_t>(p);
    case bdtWord: return Load<std::uint16_t>(p);
    case bdtCardinal: return Load<std::uint32_t>(p);
    default: return 0;
  }
}

// EXTENDED values are brought to double here, so conversions and comparisons work in double
// precision whatever the source.
double FloatOf(const Byte* p, TCrvBaseFieldType type) {
  switch (type) {
    case bdtSingle: return Load<float>(p);
    case bdtExtended: return ExtendedToDouble(p);
    default: return Load<double>(p);  // double and currency
  }
}

// ---- Building a result --------------------------------------------------------------------

void* NewBlock(const void* bytes, Int32 size, Int32& newSize) {
  // Ownership of the block passes up through the builders to whoever called the conversion.
  void* block = MemoryManager.GetMem(size);
  std::memcpy(block, bytes, static_cast<std::size_t>(size));
  newSize = size;
  return block;
}

void* AnsiBlock(const std::string& text, Int32& newSize) {
  void* block = nullptr;
  // The copy receives a bare pointer without the length, so the terminator marks the end: a memo
  // text with a zero inside is cut there.
  CopyValueToNewMemory(bdtString, text.c_str(), block, newSize);
  return block;
}

void* WideBlock(const UnicodeString& text, Int32& newSize) {
  void* block = nullptr;
  CopyValueToNewMemory(bdtWideString, text.c_str(), block, newSize);
  return block;
}

// Narrowing keeps the low bits and does not check the range: 300 written as a BYTE becomes 44.
// Callers that must not lose digits go through ConvertValueInRange, which tests the number first.
void* IntegerBlock(Int64 value, TCrvBaseFieldType to, Int32& newSize) {
  switch (to) {
    case bdtShortInt: { const auto v = static_cast<std::int8_t>(value); return NewBlock(&v, 1, newSize); }
    case bdtByte: { const auto v = static_cast<std::uint8_t>(value); return NewBlock(&v, 1, newSize); }
    case bdtSmallInt: { const auto v = static_cast<std::int16_t>(value); return NewBlock(&v, 2, newSize); }
    case bdtWord: { const auto v = static_cast<std::uint16_t>(value); return NewBlock(&v, 2, newSize); }
    case bdtInteger: { const auto v = static_cast<std::int32_t>(value); return NewBlock(&v, 4, newSize); }
    case bdtCardinal: { const auto v = static_cast<std::uint32_t>(value); return NewBlock(&v, 4, newSize); }
    default: return NewBlock(&value, 8, newSize);
  }
}

// The exception carries no text, since ConvertValue replaces it with the cast error that names
// both types.
double CurrencyOf(double value) {
  if (!CurrencyFits(value)) throw ConversionFailure{};
  return value;
}

// Halves go away from zero: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double RoundTo4(double value) { return std::round(value * 10000.0) / 10000.0; }

// CURRENCY is the one target whose range is checked here. Its value is stored as it comes, so a
// caller that wants four decimal places applies RoundTo4 first.
void* FloatBlock(double value, TCrvBaseFieldType to, Int32& newSize) {
  switch (to) {
    case bdtSingle: { const auto v = static_cast<float>(value); return NewBlock(&v, 4, newSize); }
    case bdtExtended: {
      Byte b[ExtendedSize];
      DoubleToExtended(value, b);
      return NewBlock(b, ExtendedSize, newSize);
    }
    case bdtCurrency: { const double v = CurrencyOf(value); return NewBlock(&v, 8, newSize); }
    default: return NewBlock(&value, 8, newSize);
  }
}

void* Int32Block(Int32 value, Int32& newSize) { return NewBlock(&value, 4, newSize); }

// Date in the first four bytes, time in the next four. Convert and CompareValuesSized read a
// timestamp back at these same offsets.
void* StampBlock(Int32 date, Int32 time, Int32& newSize) {
  Byte b[8];
  std::memcpy(b, &date, 4);
  std::memcpy(b + 4, &time, 4);
  return NewBlock(b, 8, newSize);
}

void* BoolBlock(bool value, Int32& newSize) {
  // True is written with all bits set, but readers test for non-zero, so other bit patterns count
  // as true too.
  const std::uint16_t v = value ? 0xFFFF : 0;
  return NewBlock(&v, 2, newSize);
}

// Toward zero into an Int64; values beyond it cannot convert.
Int64 Truncate(double value) {
  // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is excluded because the
  // largest Int64 is one less; the lower one is itself a valid Int64. Casting a value outside them
  // would be undefined behaviour.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
    throw ConversionFailure{};
  }
  return static_cast<Int64>(std::trunc(value));
}

Int32 TruncateInt32(double value) {
  // The fraction goes before the range test, so 2147483647.9 is accepted as 2147483647 while
  // 2147483648.0 is refused.
  const Int64 v = Truncate(value);
  if (v < INT32_MIN || v > INT32_MAX) throw ConversionFailure{};
  return static_cast<Int32>(v);
}

// A number in any of the non-text forms, converted into one of the targets that take a
// number (integers, floats, currency).
void* NumberBlock(bool isInteger, Int64 integer, double real, TCrvBaseFieldType to, Int32& newSize) {
  // Integers travel beside the double rather than inside it, because a double is exact only up to
  // 2^53: 9007199254740993 would arrive in a LARGEINT as 9007199254740992. Whichever of the two
  // arguments isInteger does not select is ignored.
  if (IsIntegerType(to)) return IntegerBlock(isInteger ? integer : Truncate(real), to, newSize);
  return FloatBlock(isInteger ? static_cast<double>(integer) : real, to, newSize);
}

// Date and time texts through the SQL literal forms (8-bit sources only), then the
// locale's readers.
TDateTime ParseDateText(const UnicodeString& text, TCrvBaseFieldType to, bool sqlForms) {
  TDateTime value = 0;
  if (sqlForms) {
    // A TIME target tries the SQL time form alone; DATE and timestamp targets try the full
    // timestamp first and then the plain date. These attempts report failure by their result, so a
    // text in another form still reaches the locale's readers below.
    if (to == bdtTime) {
      if (TryStrToSQLTime(text, value)) return value;
    } else if (TryStrToSQLTimeStamp(text, value) || TryStrToSQLDate(text, value)) {
      return value;
    }
  }
  switch (to) {
    case bdtDate: return fw::StrToDate(text, LocaleSettings());
    case bdtTime: return fw::StrToTime(text, LocaleSettings());
    default: return fw::StrToDateTime(text, LocaleSettings());
  }
}

// Targets are handled from the least interpreted to the most: BLOB and 8-bit targets first, then
// everything that works on the UTF-16 form of the text. An unreadable text leaves as an exception
// for ConvertValue to translate.
void* FromText(const Byte* p, Int32 size, TCrvBaseFieldType from, TCrvBaseFieldType to, Int32& newSize) {
  if (to == bdtBlob) {
    // The whole text with its terminator, however long.
    if (IsWideTextType(from)) {
      const UnicodeString text = WideText(p, size, from);
      newSize = static_cast<Int32>((text.size() + 1) * 2);
      // Only the characters are copied in, so the terminator depends on AllocMem delivering zeroed
      // memory. Three wide characters take (3 + 1) * 2 = 8 bytes.
      void* block = MemoryManager.AllocMem(newSize);
      std::memcpy(block, text.data(), text.size() * 2);
      return block;
    }
    const std::string text = AnsiText(p, size, from);
    newSize = static_cast<Int32>(text.size() + 1);
    void* block = MemoryManager.AllocMem(newSize);
    std::memcpy(block, text.data(), text.size());
    return block;
  }
  if (to == bdtChar || to == bdtString) {
    if (IsWideTextType(from)) return AnsiBlock(fw::os::WideToAnsi(WideText(p, size, from)), newSize);
    // 8-bit to 8-bit skips the detour through UTF-16, so bytes that the code page could not map
    // there and back stay as they are.
    return AnsiBlock(AnsiText(p, size, from), newSize);
  }
  const UnicodeString text = TextOf(p, size, from);
  if (to == bdtWideChar || to == bdtWideString) return WideBlock(text, newSize);
  if (IsIntegerType(to)) {
    // CARDINAL texts go through the 64-bit reader too, so that values above the largest
    // INTEGER (as the CARDINAL itself writes them) read back.
    const Int64 v = (to == bdtLargeInt || to == bdtCardinal) ? fw::StrToInt64(text) : fw::StrToInt(text);
    // The narrowing does not check the range, so the text "300" gives 44 in a BYTE.
    return IntegerBlock(v, to, newSize);
  }
  // Float texts are read with the invariant settings, so their decimal separator does not depend
  // on the user's region; currency texts below do follow the region.
  if (IsFloatType(to)) return FloatBlock(fw::StrToFloat(text, fw::TFormatSettings::Invariant()), to, newSize);
  // Rounding to the currency's four places can carry a value at the edge beyond it: the
  // rounded value is checked again (FloatBlock).
  if (to == bdtCurrency) return FloatBlock(RoundTo4(CurrencyOf(fw::StrToFloat(text, LocaleSettings()))), to, newSize);
  if (to == bdtLogical) {
    // Anything other than "1" or "true" in any letter case is false, including an empty text or
    // "2"; no text fails here.
    const UnicodeString upper = fw::UpperCase(text);
    return BoolBlock(upper == u"1" || upper == u"TRUE", newSize);
  }
  // The SQL literal forms are offered to CHAR and STRING sources. Memos, even 8-bit ones, and wide
  // texts go straight to the locale's readers.
  const TDateTime dt = ParseDateText(text, to, from == bdtChar || from == bdtString);
  if (to == bdtDate) return Int32Block(DateTimeToStoredDate(dt), newSize);
  if (to == bdtTime) return Int32Block(DateTimeToStoredTime(dt), newSize);
  const TCrvStoredTimeStamp stamp = DateTimeToStoredTimeStamp(dt);
  return StampBlock(stamp.Date, stamp.Time, newSize);
}

void* TextResult(const UnicodeString& text, TCrvBaseFieldType to, Int32& newSize) {
  if (to == bdtChar || to == bdtString) return AnsiBlock(fw::os::WideToAnsi(text), newSize);
  return WideBlock(text, newSize);
}

// Memos are left out, as Supported has already refused them as targets.
bool IsStringTarget(TCrvBaseFieldType to) { return to >= bdtChar && to <= bdtWideString; }

// Each source type has its own branch that returns for every target Supported lets through.
// CURRENCY has no test of its own: it is what remains at the end, so a new source type needs its
// branch before that point.
void* Convert(const Byte* p, Int32 size, TCrvBaseFieldType from, TCrvBaseFieldType to, Int32& newSize) {
  if (IsTextType(from)) return FromText(p, size, from, to, newSize);

  if (IsIntegerType(from)) {
    const Int64 v = IntegerOf(p, from);
    if (IsStringTarget(to)) return TextResult(fw::IntToStr(v), to, newSize);
    // The number becomes the stored day or millisecond count itself, without any calendar
    // arithmetic.
    if (to == bdtDate || to == bdtTime) return Int32Block(static_cast<Int32>(v), newSize);
    // The number is the day; the time part is midnight.
    if (to == bdtDateTime) return StampBlock(static_cast<Int32>(v), 0, newSize);
    if (to == bdtLogical) return BoolBlock(v != 0, newSize);
    return NumberBlock(true, v, 0, to, newSize);
  }

  if (IsFloatType(from)) {
    const double v = FloatOf(p, from);
    if (IsStringTarget(to)) return TextResult(fw::FloatToStr(v, LocaleSettings()), to, newSize);
    if (to == bdtDate) return Int32Block(TruncateInt32(v), newSize);
    // The whole number is taken as milliseconds and reduced to one day: 86400001.0 gives 1.
    if (to == bdtTime) return Int32Block(static_cast<Int32>(Truncate(v) % kMsPerDay), newSize);
    if (to == bdtDateTime) {
      const Int32 date = TruncateInt32(v);
      // The whole part is the day and the fraction the time of day: 2.75 gives date 2 and 0.75 *
      // 86400000 = 64800000 ms, which is 18:00.
      return StampBlock(date, static_cast<Int32>(Truncate((v - std::trunc(v)) * kMsPerDay)), newSize);
    }
    if (to == bdtLogical) return BoolBlock(v != 0, newSize);
    return NumberBlock(false, 0, v, to, newSize);
  }

  if (from == bdtDate) {
    const Int32 d = Load<Int32>(p);
    if (IsStringTarget(to)) {
      // The null date means that there is no date, so it gives an empty text instead of a calendar
      // day.
      return TextResult(d == kCrvNullDate ? UnicodeString() : fw::DateToStr(StoredDateToDateTime(d), LocaleSettings()),
                        to, newSize);
    }
    if (to == bdtDate) return Int32Block(d, newSize);
    if (to == bdtTime) return Int32Block(d % kMsPerDay, newSize);
    if (to == bdtDateTime) return StampBlock(d, 0, newSize);
    if (to == bdtLogical) return BoolBlock(d != kCrvNullDate, newSize);
    return NumberBlock(true, d, 0, to, newSize);
  }

  if (from == bdtTime) {
    const Int32 t = Load<Int32>(p);
    if (IsStringTarget(to)) {
      return TextResult(t == 0 ? UnicodeString() : fw::TimeToStr(StoredTimeToDateTime(t), LocaleSettings()), to,
                        newSize);
    }
    if (to == bdtDate || to == bdtTime) return Int32Block(t, newSize);
    // The null date marks the stamp as a time alone, which the timestamp branch below recognises
    // when it writes text or counts days.
    if (to == bdtDateTime) return StampBlock(kCrvNullDate, t, newSize);
    if (to == bdtLogical) return BoolBlock(t != 0, newSize);
    return NumberBlock(true, t, 0, to, newSize);
  }

  if (from == bdtDateTime) {
    const Int32 d = Load<Int32>(p);
    const Int32 t = Load<Int32>(p + 4);
    if (IsStringTarget(to)) {
      if (d == kCrvNullDate && t == 0) return TextResult(UnicodeString(), to, newSize);
      // A time without a date is written as the time of day alone.
      const UnicodeString text =
          d == kCrvNullDate ? fw::TimeToStr(StoredTimeToDateTime(t), LocaleSettings())
                            : fw::DateTimeToStr(StoredTimeStampToDateTime(TCrvStoredTimeStamp{d, t}), LocaleSettings());
      return TextResult(text, to, newSize);
    }
    if (to == bdtDate) return Int32Block(d, newSize);
    if (to == bdtTime) return Int32Block(t, newSize);
    if (to == bdtDateTime) return StampBlock(d, t, newSize);
    if (to == bdtLogical) return BoolBlock(d != kCrvNullDate || t != 0, newSize);
    // An integer takes the day number and drops the time of day.
    if (IsIntegerType(to)) return IntegerBlock(d, to, newSize);
    // The inverse of the split made for floats: date 2 with 64800000 ms gives 2.75. A null date
    // counts as zero days whatever number stands for it, so a time alone becomes a plain fraction.
    const double days = (d == kCrvNullDate ? 0.0 : static_cast<double>(d)) + static_cast<double>(t) / kMsPerDay;
    return FloatBlock(to == bdtCurrency ? RoundTo4(days) : days, to, newSize);
  }

  if (from == bdtLogical) {
    const bool b = Load<std::uint16_t>(p) != 0;
    if (IsStringTarget(to)) return TextResult(b ? u"True" : u"False", to, newSize);
    // Copied byte for byte, so a true value keeps its own bit pattern instead of becoming FFFF.
    if (to == bdtLogical) return NewBlock(p, 2, newSize);
    return NumberBlock(true, b ? 1 : 0, 0, to, newSize);
  }

  // Currency.
  const double v = Load<double>(p);
  // Rounding first removes binary noise from arithmetic: 0.30000000000000004 is written as 0.3.
  if (IsStringTarget(to)) return TextResult(fw::CurrToStr(RoundTo4(v), LocaleSettings()), to, newSize);
  if (to == bdtLogical) return BoolBlock(v != 0, newSize);
  // Integer targets cut the fraction, so 2.9 becomes 2; a CURRENCY target has its range checked
  // again in FloatBlock.
  return NumberBlock(false, 0, v, to, newSize);
}

// An engine block held for the length of a comparison.
class OwnedBlock {
 public:
  OwnedBlock() = default;
  ~OwnedBlock() {
    // An exception that leaves a destructor ends the program, so a failing release is swallowed.
    try {
      if (block_) MemoryManager.FreeAndNillMem(block_);
    } catch (...) {
    }
  }
  // A copy would free the same block a second time.
  OwnedBlock(const OwnedBlock&) = delete;
  OwnedBlock& operator=(const OwnedBlock&) = delete;
  // Takes over the block without releasing an earlier one; each object here receives at most one.
  void Reset(void* block) { block_ = block; }
  const void* Get() const { return block_; }

 private:
  void* block_ = nullptr;
};

// ---- Comparison helpers -------------------------------------------------------------------

TCrvCompareResult FromPlatform(int answer, Int32 code) {
  // The platform answers with one of these three codes, or with 0 when the comparison failed. The
  // code argument tells which comparison asked: 30046 for wide text, 30045 for 8-bit text.
  switch (answer) {
    case CSTR_LESS_THAN: return crLess;
    case CSTR_EQUAL: return crEqual;
    case CSTR_GREATER_THAN: return crGreater;
    default:
      if (code == 30046) {
        throw ECrvException(30046, u"Unicode comparison is not supported on this platform. It needs the Unicode "
                                   u"layer library \"unicows.dll\"");
      }
      throw ECrvException(code, u"Unknown return code: %d", {answer});
  }
}

template <typename T>
TCrvCompareResult Order(T a, T b) {
  // Comparing instead of subtracting cannot overflow. A NaN on either side fails both tests and
  // ends as crEqual.
  if (a < b) return crLess;
  if (b < a) return crGreater;
  return crEqual;
}

std::size_t Prefix(std::size_t length, Int32 charCount) {
  // A negative count means no limit. A limit of 3 cuts 5 characters to 3, a limit of 10 leaves all
  // 5, and 0 makes any two texts equal.
  return charCount < 0 ? length : std::min<std::size_t>(length, static_cast<std::size_t>(charCount));
}

// The length AnsiText gives an 8-bit text (no memo), without copying it.
std::size_t AnsiTextLength(const Byte* p, Int32 size) {
  // Must end the text exactly where AnsiText does, or the short path and the copying path of the
  // comparison could order the same key differently.
  const auto* c = reinterpret_cast<const char*>(p);
  if (size < 0) return std::strlen(c);
  const void* zero = std::memchr(c, 0, static_cast<std::size_t>(size));
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - c) : static_cast<std::size_t>(size);
}

// The first n bytes of p widened into out when each is below 0x80: such text is the same
// characters in every 8-bit code page as in UTF-16. False, out unused, for any other byte.
bool WidenAscii(const Byte* p, std::size_t n, char16_t* out) {
  // The output needs room for n units; the caller makes sure of that before calling.
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] >= 0x80) return false;
    out[i] = static_cast<char16_t>(p[i]);
  }
  return true;
}

}  // namespace

TCrvBaseFieldType BinaryOperationBaseType(TCrvBaseFieldType first, TCrvBaseFieldType second, bool dateOverString) {
  // Keeps the subtraction below inside the 22 by 22 table.
  if (first < 1 || first > 22 || second < 1 || second > 22) return bdtUnknown;
  // With the flag, text beside a date or time takes that type. Against a TIME of 10:00 the text
  // "9:00" is then earlier, although as text it would sort after "10:00".
  if (dateOverString) {
    if (first >= bdtChar && first <= bdtWideString && IsDateType(second)) return second;
    if (second >= bdtChar && second <= bdtWideString && IsDateType(first)) return first;
  }
  // The table is not symmetric, so the order of the operands matters: types 5 and 10 give 10,
  // while 10 and 5 give 7.
  return static_cast<TCrvBaseFieldType>(kPromotion[first - 1][second - 1]);
}

TCrvAdvancedFieldType BinaryOperationAdvancedType(TCrvAdvancedFieldType first, TCrvAdvancedFieldType second,
                                                  bool dateOverString) {
  const TCrvBaseFieldType r =
      BinaryOperationBaseType(AdvancedToBaseFieldType(first), AdvancedToBaseFieldType(second), dateOverString);
  // An operand that already has the common base type passes on its own advanced type, the first
  // one winning when both do. Otherwise the general mapping from the base type decides.
  if (AdvancedToBaseFieldType(first) == r) return first;
  if (AdvancedToBaseFieldType(second) == r) return second;
  return BaseToAdvancedFieldType(r);
}

void* ConvertValue(const void* data, Int32 dataSize, TCrvBaseFieldType from, Int32& newSize, TCrvBaseFieldType to) {
  // Stays outside the try block, as the handler below would turn 30052 into 30051. On success the
  // caller owns the returned block, and newSize holds its length.
  if (!Supported(from, to)) RaiseCast(30052, from, to);
  try {
    // Absent data counts as a failed conversion, not as an unsupported pair.
    if (!data) throw ConversionFailure{};
    // A fixed-size source shorter than its type is damaged.
    if (dataSize >= 0 && !IsTextType(from) && dataSize < GetBaseFieldTypeDataSize(from, 0)) throw ConversionFailure{};
    return Convert(static_cast<const Byte*>(data), dataSize, from, to, newSize);
  } catch (...) {
    // Every failure inside (text that is no number, a value out of range, a date text the
    // locale cannot read, memory) is the one conversion error.
    RaiseCast(30051, from, to);
  }
}

// For callers that do not need the length of the result, which is dropped. The block is still
// theirs to free.
void* ConvertValueBuffer(const void* data, Int32 dataSize, TCrvBaseFieldType from, TCrvBaseFieldType to) {
  Int32 size = 0;
  return ConvertValue(data, dataSize, from, size, to);
}

void* ConvertValueInRange(const void* data, Int32 dataSize, TCrvBaseFieldType from, Int32& newSize,
                          TCrvBaseFieldType to) {
  // LARGEINT has no narrower range to miss, and other targets are not narrowed to an integer here.
  // Unsupported pairs also leave this way, so that they report 30052 instead of the 30051 raised
  // below.
  if (!IsIntegerType(to) || to == bdtLargeInt || !Supported(from, to)) return ConvertValue(data, dataSize, from, newSize, to);
  // The whole value first: every source that converts into an integer type converts into
  // LARGEINT exactly (texts of 64-bit numbers, floats truncated), so the range test sees
  // the number itself, not its low bits.
  OwnedBlock wide;
  try {
    Int32 wideSize = 0;
    wide.Reset(ConvertValue(data, dataSize, from, wideSize, bdtLargeInt));
  } catch (const ECrvException&) {
    // Raised again so that the message names the type the caller asked for and not the LARGEINT
    // used in between.
    RaiseCast(30051, from, to);
  }
  const Int64 value = Load<Int64>(wide.Get());
  // For a BYTE, 300 lies outside 0 to 255 and fails, where ConvertValue would have returned 44.
  // The intermediate block is released on both ways out.
  if (!IntegerFitsBaseType(value, to)) RaiseCast(30051, from, to);
  return IntegerBlock(value, to, newSize);
}

// DATE and TIME are listed because they are stored as 32-bit counts. For a type without an integer
// range the result is false and both outputs stay untouched.
bool IntegerBaseTypeRange(TCrvBaseFieldType type, Int64& lowest, Int64& highest) {
  switch (type) {
    case bdtShortInt: lowest = INT8_MIN, highest = INT8_MAX; return true;
    case bdtSmallInt: lowest = INT16_MIN, highest = INT16_MAX; return true;
    case bdtInteger:
    case bdtDate:
    case bdtTime: lowest = INT32_MIN, highest = INT32_MAX; return true;
    case bdtLargeInt: lowest = INT64_MIN, highest = INT64_MAX; return true;
    case bdtByte: lowest = 0, highest = UINT8_MAX; return true;
    case bdtWord: lowest = 0, highest = UINT16_MAX; return true;
    case bdtCardinal: lowest = 0, highest = UINT32_MAX; return true;
    default: return false;
  }
}

bool IntegerFitsBaseType(Int64 value, TCrvBaseFieldType type) {
  Int64 lowest = 0, highest = 0;
  // A type without an integer range accepts any number, so the test restricts integer, DATE and
  // TIME targets alone: -1 fits a SMALLINT but not a WORD.
  return !IntegerBaseTypeRange(type, lowest, highest) || (value >= lowest && value <= highest);
}

TCrvCompareResult CompareValuesSized(const void* first, Int32 firstSize, const void* second, Int32 secondSize,
                                     TCrvBaseFieldType firstType, Cardinal locale, bool caseInsensitive,
                                     Int32 charCount, bool secondIsNull, bool firstIsNull,
                                     TCrvBaseFieldType secondType) {
  // The flags are settled before any data is touched, so a value flagged as null may come with a
  // null pointer. The test for both must come first, or two nulls would be reported as
  // crFirstNull.
  if (firstIsNull && secondIsNull) return crBothNull;
  if (firstIsNull) return crFirstNull;
  if (secondIsNull) return crSecondNull;

  // Two whole numbers of different types compare by their values: the promotion table
  // would convert both to a type that holds only one of them (a SMALLINT and a CARDINAL
  // meet as INTEGER, where 4,000,000,000 does not fit).
  if (firstType != secondType && IsIntegerType(firstType) && IsIntegerType(secondType) && first && second &&
      (firstSize < 0 || firstSize >= GetBaseFieldTypeDataSize(firstType, 0)) &&
      (secondSize < 0 || secondSize >= GetBaseFieldTypeDataSize(secondType, 0)))
    return Order(IntegerOf(static_cast<const Byte*>(first), firstType),
                 IntegerOf(static_cast<const Byte*>(second), secondType));

  TCrvBaseFieldType common = firstType;
  OwnedBlock firstBlock, secondBlock;
  // Memos go through the promotion table even when both types are equal, because the switch below
  // has no case for them.
  const bool memo = firstType == bdtMemo || firstType == bdtWideMemo;
  if (firstType != secondType || memo) {
    common = BinaryOperationBaseType(firstType, secondType, true);
    if (common == bdtUnknown) {
      throw ECrvException(30044, u"Cannot compare Incompatible DataTypes: '%s' and '%s'",
                          {BaseFieldTypeName(firstType), BaseFieldTypeName(secondType)});
    }
    if (firstType != common && first) {
      // The old size is passed by value and the new one written to the same variable, so
      // afterwards pointer and size both describe the converted block. The block lives until the
      // function is left, also when it is left by an exception.
      firstBlock.Reset(ConvertValue(first, firstSize, firstType, firstSize, common));
      first = firstBlock.Get();
    }
    if (secondType != common && second) {
      secondBlock.Reset(ConvertValue(second, secondSize, secondType, secondSize, common));
      second = secondBlock.Get();
    }
  }
  // Catches a null pointer that came without its null flag. Types that cannot be compared have
  // already been reported by then.
  if (!first || !second) throw ECrvException(30140, u"Value is Null");

  const auto* a = static_cast<const Byte*>(first);
  const auto* b = static_cast<const Byte*>(second);
  // SORT_STRINGSORT gives hyphen and apostrophe the weight of other symbols; the default word sort
  // would nearly ignore them and place "co-op" next to "coop".
  const Cardinal flags = SORT_STRINGSORT | (caseInsensitive ? NORM_IGNORECASE : 0);
  switch (common) {
    case bdtChar:
    case bdtString:
    case bdtBytes: {
      // An index compares a key with an entry at every step down: short text of the basic
      // Latin range goes to the comparison as the conversion below would give it, widened
      // in place, without copying both texts twice first.
      constexpr std::size_t kInPlace = 64;
      const std::size_t xn = Prefix(AnsiTextLength(a, firstSize), charCount);
      const std::size_t yn = Prefix(AnsiTextLength(b, secondSize), charCount);
      if (xn <= kInPlace && yn <= kInPlace) {
        char16_t wx[kInPlace], wy[kInPlace];
        // Both texts must pass: a single byte of 0x80 or above in either sends the pair to the
        // code page conversion below.
        if (WidenAscii(a, xn, wx) && WidenAscii(b, yn, wy))
          return FromPlatform(fw::os::CompareStringLocale(locale, flags, std::u16string_view(wx, xn),
                                                          std::u16string_view(wy, yn)),
                              30045);
      }
      std::string x = AnsiText(a, firstSize, bdtString);
      std::string y = AnsiText(b, secondSize, bdtString);
      // The cut is made before widening, so for 8-bit text charCount counts bytes. Prefix does not
      // exceed the current length, so resize does not pad.
      x.resize(Prefix(x.size(), charCount));
      y.resize(Prefix(y.size(), charCount));
      return FromPlatform(
          fw::os::CompareStringLocale(locale, flags, fw::os::AnsiToWide(x), fw::os::AnsiToWide(y)), 30045);
    }
    case bdtWideChar:
    case bdtWideString: {
      const UnicodeString x = WideText(a, firstSize, bdtWideString);
      const UnicodeString y = WideText(b, secondSize, bdtWideString);
      // Wide text is compared under the user's default locale; the locale argument applies to the
      // 8-bit case. Here charCount counts UTF-16 units.
      return FromPlatform(WideCompareString(LOCALE_USER_DEFAULT, flags, x.data(),
                                            static_cast<int>(Prefix(x.size(), charCount)), y.data(),
                                            static_cast<int>(Prefix(y.size(), charCount))),
                          30046);
    }
    case bdtShortInt:
    case bdtSmallInt:
    case bdtInteger:
    case bdtLargeInt:
    case bdtByte:
    case bdtWord:
    case bdtCardinal:
      return Order(IntegerOf(a, common), IntegerOf(b, common));
    case bdtDate:
    case bdtTime:
      return Order(Load<Int32>(a), Load<Int32>(b));
    case bdtDateTime: {
      // The time decides only between equal dates.
      const TCrvCompareResult r = Order(Load<Int32>(a), Load<Int32>(b));
      return r != crEqual ? r : Order(Load<Int32>(a + 4), Load<Int32>(b + 4));
    }
    case bdtSingle:
    case bdtDouble:
    case bdtExtended:
    case bdtCurrency:
      // Compared as doubles without any tolerance, so the sum of 0.1 and 0.2 does not equal 0.3.
      return Order(FloatOf(a, common), FloatOf(b, common));  // NaN: neither less nor greater
    case bdtLogical:
      // Reduced to false or true first, so two true values with different bits are equal; false
      // sorts before true.
      return Order(Load<std::uint16_t>(a) != 0, Load<std::uint16_t>(b) != 0);
    default:
      // Two BLOBs arrive here, for example: equal types skip the promotion table, and there is no
      // case for them.
      throw ECrvException(30047, u"Unknown DataType: '%s'", {BaseFieldTypeName(common)});
  }
}

TCrvCompareResult CompareValues(const void* first, const void* second, TCrvBaseFieldType firstType, Cardinal locale,
                                bool caseInsensitive, Int32 charCount, bool secondIsNull, bool firstIsNull,
                                TCrvBaseFieldType secondType) {
  // Passes both sizes as unknown, so the size checks are skipped: texts must carry their
  // terminator and fixed-size values must be complete.
  return CompareValuesSized(first, -1, second, -1, firstType, locale, caseInsensitive, charCount, secondIsNull,
                            firstIsNull, secondType);
}

int CompareTypedValues(const void* first, const void* second, TCrvBaseFieldType firstType, Cardinal locale,
                       bool caseInsensitive, Int32 charCount, bool secondIsNull, bool firstIsNull,
                       TCrvBaseFieldType secondType) {
  // Reduces the result to the usual sign for sorting. A null sorts before any value, and two nulls
  // count as equal.
  switch (CompareValues(first, second, firstType, locale, caseInsensitive, charCount, secondIsNull, firstIsNull,
                        secondType)) {
    case crLess:
    case crFirstNull: return -1;
    case crGreater:
    case crSecondNull: return 1;
    default: return 0;
  }
}

}  // namespace crv
