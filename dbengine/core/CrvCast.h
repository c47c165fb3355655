// How values of different base types meet: the common type of two operands, the
// conversion of one value's bytes into another base type, and the comparison of two raw
// values of possibly different types, nulls included. The typed value builds its casts,
// arithmetic and comparison on them; B-tree keys, record searches, constraint checks and
// SQL expressions call them directly. Data forms are the typed value's (CrvVariant.h).
#pragma once

#include "dbengine/core/CrvTypes.h"

namespace crv {

using fw::Byte;
using fw::Cardinal;
using fw::Int64;

// A stored date equal to the smallest Int32 stands for the absence of a date.
inline constexpr Int32 kCrvNullDate = INT32_MIN;

// The type in which an operation or comparison on operands of these types is carried
// out; 0 when they do not combine. With dateOverString a string type (1 to 4) and a date
// or time type (15 to 17) give the date or time type, in either order.
TCrvBaseFieldType BinaryOperationBaseType(TCrvBaseFieldType first, TCrvBaseFieldType second, bool dateOverString);
// The combined base type r of the two types' base types: first when its base type is r,
// else second when its base type is r, else BaseToAdvancedFieldType(r).
TCrvAdvancedFieldType BinaryOperationAdvancedType(TCrvAdvancedFieldType first, TCrvAdvancedFieldType second,
                                                  bool dateOverString);

// Converts one value of type from into a new engine memory block holding it as type to
// (the caller frees it); newSize receives its size. dataSize bounds the source: the text
// of memo and wide-memo sources is dataSize bytes; other strings run to their zero
// terminator, within dataSize when it is not -1. An unsupported pair raises 30052, a
// failure while converting (text that is no number, out of range) 30051, both "Cannot
// cast from '%s' to '%s'".
void* ConvertValue(const void* data, Int32 dataSize, TCrvBaseFieldType from, Int32& newSize, TCrvBaseFieldType to);
void* ConvertValueBuffer(const void* data, Int32 dataSize, TCrvBaseFieldType from, TCrvBaseFieldType to);
// ConvertValue for a cast that must keep the value: into an integer type narrower than
// LARGEINT a value outside the type's range raises 30051 instead of keeping its low bits.
// Keys and comparisons keep ConvertValue, which never refuses a number.
void* ConvertValueInRange(const void* data, Int32 dataSize, TCrvBaseFieldType from, Int32& newSize,
                          TCrvBaseFieldType to);
// Whether a double holds an amount within the currency range (a value beyond it converts
// into no currency value: 30051).
bool CurrencyFits(double value);
// The smallest and the largest value of an integer type (5 to 11), or of the 32-bit day
// and millisecond numbers of a date or time (15, 16); false for every other type.
bool IntegerBaseTypeRange(TCrvBaseFieldType type, Int64& lowest, Int64& highest);
// Whether value lies in that range; every other type holds it.
bool IntegerFitsBaseType(Int64 value, TCrvBaseFieldType type);

// Result codes of CompareValues.
enum TCrvCompareResult : Byte {
  crEqual = 0,
  crLess = 1,           // first before second
  crGreater = 2,        // first after second
  crFirstNull = 3,      // only the first is null
  crSecondNull = 4,     // only the second is null
  crBothNull = 5,
};

// Compares two raw values. Nulls first (crBothNull, crFirstNull, crSecondNull); then the
// sides are converted to their common type (dateOverString on; 30044 "Cannot compare
// Incompatible DataTypes: '%s' and '%s'" when there is none) unless both types are the
// same non-memo type. Strings compare by the locale's string sort (ignoring case when
// asked) over charCount characters (-1: whole strings); integers signed or unsigned by
// type; timestamps by date, then time; floats numerically (NaN equals everything);
// booleans false before true. 30140 "Value is Null" for a missing data pointer, 30047
// "Unknown DataType: '%s'" for a type without order.
TCrvCompareResult CompareValues(const void* first, const void* second, TCrvBaseFieldType firstType, Cardinal locale,
                                bool caseInsensitive, Int32 charCount, bool secondIsNull, bool firstIsNull,
                                TCrvBaseFieldType secondType);
// The same with the byte counts of both values (-1: unknown): memo and wide-memo values
// carry no terminator, so their size must be known.
TCrvCompareResult CompareValuesSized(const void* first, Int32 firstSize, const void* second, Int32 secondSize,
                                     TCrvBaseFieldType firstType, Cardinal locale, bool caseInsensitive,
                                     Int32 charCount, bool secondIsNull, bool firstIsNull,
                                     TCrvBaseFieldType secondType);
// CompareValues as -1 (less, first null), 0 (equal, both null) or 1.
int CompareTypedValues(const void* first, const void* second, TCrvBaseFieldType firstType, Cardinal locale,
                       bool caseInsensitive, Int32 charCount, bool secondIsNull, bool firstIsNull,
                       TCrvBaseFieldType secondType);

}  // namespace crv
