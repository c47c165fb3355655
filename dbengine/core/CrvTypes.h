// The engine's column types: the advanced field type a column is declared as, the base
// type its values are stored in, the SQL type table binding both to the SQL type names and
// to the data-set framework's field types; value sizes, the stored forms of dates, times
// and 80-bit floats, SQL date and time literals, LIKE pattern matching, and the copy of a
// value from one data-set field into another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "framework/db/FieldType.h"
#include "framework/rtl/Types.h"

namespace crv {

using fw::AnsiChar;
using fw::Byte;
using fw::TDateTime;
using fw::TFieldType;
using fw::WideChar;

// What a column is declared as (0: none or unknown).
enum TCrvAdvancedFieldType : Byte {
  adtUnknown = 0,
  adtChar = 1,
  adtString = 2,
  adtWideChar = 3,
  adtWideString = 4,
  adtShortInt = 5,
  adtSmallInt = 6,
  adtInteger = 7,
  adtLargeInt = 8,
  adtByte = 9,
  adtWord = 10,
  adtCardinal = 11,
  adtAutoInc = 12,
  adtAutoIncShortInt = 13,
  adtAutoIncSmallInt = 14,
  adtAutoIncInteger = 15,
  adtAutoIncLargeInt = 16,
  adtAutoIncByte = 17,
  adtAutoIncWord = 18,
  adtAutoIncCardinal = 19,
  adtSingle = 20,
  adtFloat = 21,
  adtExtended = 22,
  adtLogical = 23,
  adtCurrency = 24,
  adtDate = 25,
  adtTime = 26,
  adtDateTime = 27,
  adtTimeStamp = 28,
  adtBytes = 29,
  adtVarBytes = 30,
  adtBlob = 31,
  adtGraphic = 32,
  adtMemo = 33,
  adtFormattedMemo = 34,
  adtWideMemo = 35,
  adtGuid = 36,
};

// How a value is held in record buffers and typed values (0: none or unknown).
enum TCrvBaseFieldType : Byte {
  bdtUnknown = 0,
  bdtChar = 1,         // fixed 8-bit string, zero-terminated: n + 1 bytes
  bdtWideChar = 2,     // fixed UTF-16 string, zero-terminated: (n + 1) * 2 bytes
  bdtString = 3,       // 8-bit string, zero-terminated: n + 1 bytes
  bdtWideString = 4,   // UTF-16 string, zero-terminated: (n + 1) * 2 bytes
  bdtShortInt = 5,     // int8
  bdtSmallInt = 6,     // int16
  bdtInteger = 7,      // int32
  bdtLargeInt = 8,     // int64
  bdtByte = 9,         // uint8
  bdtWord = 10,        // uint16
  bdtCardinal = 11,    // uint32
  bdtSingle = 12,      // IEEE single
  bdtDouble = 13,      // IEEE double
  bdtExtended = 14,    // x87 80-bit extended, 10 bytes
  bdtDate = 15,        // stored date, int32
  bdtTime = 16,        // stored time, int32
  bdtDateTime = 17,    // TCrvStoredTimeStamp, 8 bytes
  bdtBlob = 18,        // BLOB reference, 10 bytes
  bdtMemo = 19,        // 8-bit text BLOB reference, 10 bytes
  bdtWideMemo = 20,    // UTF-16 text BLOB reference, 10 bytes
  bdtLogical = 21,     // 16-bit boolean
  bdtCurrency = 22,    // IEEE double holding the amount
  bdtBytes = 23,       // fixed byte array: n + 1 bytes
  bdtVarBytes = 24,    // variable byte array: n + 1 bytes
};

// One row of the SQL type table.
struct TSQLFieldType {
  const char16_t* Name;  // upper case
  TCrvAdvancedFieldType AdvancedType;
  TCrvBaseFieldType BaseType;
  TFieldType FieldType;
};

// The 62 rows, in their fixed order (row 1 at index 0). Every look-up takes the first
// matching row, so the order decides the mappings.
inline constexpr int SQLFieldTypeCount = 62;
extern const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount];

// Type-table look-ups: 0, ftUnknown or "Unknown" when no row matches.
TCrvBaseFieldType AdvancedToBaseFieldType(TCrvAdvancedFieldType type);
TCrvAdvancedFieldType BaseToAdvancedFieldType(TCrvBaseFieldType type);
TFieldType AdvancedFieldTypeToFieldType(TCrvAdvancedFieldType type);
UnicodeString AdvancedFieldTypeName(TCrvAdvancedFieldType type);
UnicodeString BaseFieldTypeName(TCrvBaseFieldType type);
// Raises 30289 "Unknown DataType: '%s'" (the type's ordinal) for a type no row carries.
TCrvAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType type);
// The advanced type of the first row whose name equals the upper-cased name; 0 when none.
TCrvAdvancedFieldType AdvancedFieldTypeByName(std::u16string_view name);

bool IsStringBaseFieldType(TCrvBaseFieldType type);
bool IsWideStringBaseFieldType(TCrvBaseFieldType type);
bool IsNumericBaseFieldType(TCrvBaseFieldType type);
bool IsDateTimeBaseFieldType(TCrvBaseFieldType type);
bool IsBlobBaseFieldType(TCrvBaseFieldType type);
bool IsStringAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsWideStringAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsAutoincAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsBytesAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsBlobAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsSizedAdvancedFieldType(TCrvAdvancedFieldType type);
bool IsCastableAdvancedFieldType(TCrvAdvancedFieldType type);

// Bytes a value of the base type takes, n being the declared size (characters for
// strings, bytes for byte arrays). Raises 30050 "Unknown DataType: '%s'" for other codes.
Int32 GetBaseFieldTypeDataSize(TCrvBaseFieldType type, Int32 size);

// Copies one value into a new block of the engine memory manager; block is null first.
// For the string types value points at the zero-terminated characters (char or char16_t;
// null is the empty string) and the characters with their terminator are copied; for the
// others value points at the stored form and GetBaseFieldTypeDataSize(type, 0) bytes are
// copied. Raises 30054 "Cannot copy data into new memory" when the copy fails (the block
// is freed and block stays null); the memory manager's own errors pass unchanged.
void CopyValueToNewMemory(TCrvBaseFieldType type, const void* value, void*& block, Int32& size);

// The 10-byte x87 extended form (64-bit mantissa with explicit integer bit, 15-bit
// exponent, sign; little-endian), the same on every build. Double to extended is exact;
// extended to double rounds to nearest, ties to even, overflowing to infinity.
inline constexpr int ExtendedSize = 10;
void DoubleToExtended(double value, void* dest);
double ExtendedToDouble(const void* source);

// Stored date: day number, 0001-01-01 being day 1. Stored time: milliseconds since
// midnight.
struct TCrvStoredTimeStamp {
  Int32 Date = 0;
  Int32 Time = 0;
};

TDateTime StoredDateToDateTime(Int32 date);
Int32 DateTimeToStoredDate(TDateTime value);
TDateTime StoredTimeToDateTime(Int32 time);
// Rounded to the nearest millisecond (ties to even); a time within half a millisecond of
// the end of the day gives 86400000.
Int32 DateTimeToStoredTime(TDateTime value);
TDateTime StoredTimeStampToDateTime(const TCrvStoredTimeStamp& stamp);
// A time that rounds to the end of the day is stored as 00:00 of the next day, so the
// value reads back as that midnight and not as the start of its own day.
TCrvStoredTimeStamp DateTimeToStoredTimeStamp(TDateTime value);

// SQL literals "YYYY-MM-DD", "HH:MM:SS" and "YYYY-MM-DD HH:MM:SS" (any of blank, "-" and
// ":" between the groups). False for malformed text, value unchanged; an impossible date
// or time raises the framework's EConvertError.
bool TryStrToSQLDate(std::u16string_view text, TDateTime& value);
bool TryStrToSQLTime(std::u16string_view text, TDateTime& value);
bool TryStrToSQLTimeStamp(std::u16string_view text, TDateTime& value);

// SQL LIKE over zero-terminated strings: "%" any run, "_" one character, the escape
// character (when hasEscape) makes the next pattern character literal. Characters compare
// by the user locale's string sort, ignoring case when asked.
bool MatchLikePatternAnsi(const AnsiChar* text, const AnsiChar* pattern, bool hasEscape, AnsiChar escapeChar,
                          bool ignoreCase);
bool MatchLikePatternWide(const WideChar* text, const WideChar* pattern, bool hasEscape, WideChar escapeChar,
                          bool ignoreCase);

// One LIKE pattern made ready for matching many texts: the answers of MatchLikePatternAnsi /
// MatchLikePatternWide for the same pattern, escape and case rule, with the per-step work
// done once (where the rest of the pattern is a lone "%") and the answers of the character
// comparison remembered for 8-bit text characters. Texts and patterns run to their end or to
// their first zero character, whichever comes first.
class TCrvLikePattern {
 public:
  // Whether the pattern is already prepared with these settings (then Prepare need not run).
  bool IsAnsi(std::string_view pattern, bool hasEscape, AnsiChar escapeChar, bool ignoreCase) const;
  bool IsWide(std::u16string_view pattern, bool hasEscape, WideChar escapeChar, bool ignoreCase) const;
  void PrepareAnsi(std::string_view pattern, bool hasEscape, AnsiChar escapeChar, bool ignoreCase);
  void PrepareWide(std::u16string_view pattern, bool hasEscape, WideChar escapeChar, bool ignoreCase);
  // Only after the Prepare of the same width.
  bool MatchAnsi(std::string_view text);
  bool MatchWide(std::u16string_view text);

 private:
  template <typename Char>
  bool Match(const Char* text, std::size_t length, const Char* pattern);
  void PrepareCommon(std::size_t length, bool hasEscape, bool ignoreCase);
  template <typename Char>
  bool Equal(Char textChar, std::size_t position, const Char* pattern);

  int width_ = 0;  // 0 unprepared, 1 8-bit, 2 16-bit
  std::string ansi_;
  std::u16string wide_;
  bool hasEscape_ = false;
  bool ignoreCase_ = false;
  WideChar escape_ = 0;
  std::vector<bool> restIsPercent_;   // per pattern position, the end included
  std::vector<int> rowAt_;            // per pattern position: its character's row in known_, or -1
  std::vector<signed char> known_;    // 256 per row: -1 not asked yet, else the answer
};

}  // namespace crv

namespace fw {
class TField;
}

namespace crv {

// Copies the value of one data-set field into another, by the source's data type:
// variable byte arrays as raw data (only when the values differ), 64-bit integers
// natively into 64-bit integer fields, wide memos as text, BLOB into BLOB through their
// streams (leaving out the 8-byte header of a graphic whose size it announces), wide
// strings and BLOBs into each other as UTF-16 bytes (as text where the BLOB is an 8-bit
// memo), any value into a 64-bit integer field as a 64-bit integer, the rest by the
// framework's field assignment. A null source leaves the destination null (a BLOB going
// into a wide string field gives the empty text, which the engine holds as null). Every
// stream opened is freed again, also when the copy fails; copying a field onto itself
// does nothing.
void CopyFieldValue(fw::TField& source, fw::TField& dest);

}  // namespace crv
