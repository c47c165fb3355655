/*
 * Pins down the engine's basic type functions: the mappings between base, advanced and framework
 * field types, value sizes and copies, the 80-bit extended format, stored dates and times, SQL
 * literals and LIKE. Many tests run a table of inputs with expected results, often with codes
 * outside the valid range. The LIKE tests build on one another: kLikeCases feeds the plain
 * matchers and TCrvLikePattern, LikeByTheRules gives an independent answer for random input, and
 * the prepared matcher is then compared with the plain ones. Random inputs come from fixed seeds,
 * so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWideStrings.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "framework/os/Os.h"

using namespace crv;
using namespace fw;

using crv::testing::ExpectCrvError;

namespace {

// Casting from int lets the tests pass codes that no type has, such as 37 or 255, to see how the
// functions treat them.
TCrvAdvancedFieldType Adt(int v) { return static_cast<TCrvAdvancedFieldType>(v); }
TCrvBaseFieldType Bdt(int v) { return static_cast<TCrvBaseFieldType>(v); }

}  // namespace

// ---- Type table -------------------------------------------------------------------------

TEST(CrvTypes, BaseToAdvancedTakesTheFirstRow) {
  // The index is the base code, the value the advanced one. Several advanced types can share a
  // base: 18 belongs to both 31 (BLOB) and 32 (GRAPHIC), and the lower one, 31, is the answer.
  // Entries 2 and 3 are crossed because WIDECHAR and STRING stand in a different order in the two
  // enumerations.
  const int expected[25] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 25, 26, 27, 31, 33, 35, 23, 24, 29, 30};
  for (int base = 0; base <= 24; ++base) EXPECT_EQ(BaseToAdvancedFieldType(Bdt(base)), expected[base]) << base;
  // 25 is the first code past the end and must give adtUnknown rather than a read beyond the
  // table.
  EXPECT_EQ(BaseToAdvancedFieldType(Bdt(25)), adtUnknown);
}

// Going to the base type loses detail that BaseToAdvancedFieldType cannot restore: adtTimeStamp
// has base 17, the code of DATETIME, and 17 leads back to 27, not 28. A GUID likewise becomes base
// 1, a CHAR.
TEST(CrvTypes, AdvancedToBaseAndFieldType) {
  struct Case { TCrvAdvancedFieldType adt; int base; TFieldType ft; const char16_t* name; };
  const Case cases[] = {
      {adtChar, 1, ftFixedChar, u"CHAR"},         {adtString, 3, ftString, u"STRING"},
      {adtWideChar, 2, ftWideString, u"WIDECHAR"}, {adtWideString, 4, ftWideString, u"WIDESTRING"},
      {adtShortInt, 5, ftSmallint, u"SHORTINT"},   {adtSmallInt, 6, ftSmallint, u"SMALLINT"},
      {adtByte, 9, ftWord, u"BYTE"},               {adtWord, 10, ftWord, u"WORD"},
      {adtCardinal, 11, ftLargeint, u"CARDINAL"},  {adtAutoInc, 7, ftAutoInc, u"AUTOINC"},
      {adtAutoIncLargeInt, 8, ftLargeint, u"AUTOINCLARGEINT"},
      {adtSingle, 12, ftFloat, u"SINGLE"},         {adtFloat, 13, ftFloat, u"FLOAT"},
      {adtExtended, 14, ftFloat, u"EXTENDED"},     {adtLogical, 21, ftBoolean, u"LOGICAL"},
      {adtCurrency, 22, ftCurrency, u"CURRENCY"},  {adtTimeStamp, 17, ftTimeStamp, u"TIMESTAMP"},
      {adtBlob, 18, ftBlob, u"BLOB"},              {adtGraphic, 18, ftGraphic, u"GRAPHIC"},
      {adtFormattedMemo, 19, ftFmtMemo, u"FORMATTEDMEMO"}, {adtWideMemo, 20, ftWideMemo, u"WIDEMEMO"},
      {adtGuid, 1, ftGuid, u"GUID"},               {adtUnknown, 0, ftUnknown, u"Unknown"},
      {Adt(37), 0, ftUnknown, u"Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdvancedToBaseFieldType(c.adt), c.base) << int(c.adt);
    EXPECT_EQ(AdvancedFieldTypeToFieldType(c.adt), c.ft) << int(c.adt);
    EXPECT_EQ(AdvancedFieldTypeName(c.adt), c.name) << int(c.adt);
  }
  // Indexed by base code. Both 0 and 25, one past the last type, have the name Unknown.
  const char16_t* baseNames[26] = {u"Unknown", u"CHAR",  u"WIDECHAR", u"STRING",   u"WIDESTRING", u"SHORTINT",
                                   u"SMALLINT", u"INTEGER", u"LARGEINT", u"BYTE",   u"WORD",       u"CARDINAL",
                                   u"SINGLE",  u"FLOAT",  u"EXTENDED", u"DATE",     u"TIME",       u"DATETIME",
                                   u"BLOB",    u"MEMO",   u"WIDEMEMO", u"LOGICAL",  u"CURRENCY",   u"BYTES",
                                   u"VARBYTES", u"Unknown"};
  for (int base = 0; base <= 25; ++base) EXPECT_EQ(BaseFieldTypeName(Bdt(base)), baseNames[base]) << base;
}

TEST(CrvTypes, FieldTypeToAdvanced) {
  struct Case { TFieldType ft; int adt; };
  // Several framework types fall together, so the mapping cannot be turned round: ftFloat and
  // ftBCD both give 21, and ftBlob, ftParadoxOle and ftOraClob are among those that give 31.
  const Case mapped[] = {
      {ftFixedChar, 1}, {ftString, 2},   {ftWideString, 3}, {ftSmallint, 6},    {ftInteger, 7},
      {ftLargeint, 8},  {ftWord, 10},    {ftAutoInc, 12},   {ftFloat, 21},      {ftBCD, 21},
      {ftBoolean, 23},  {ftCurrency, 24}, {ftDate, 25},     {ftTime, 26},       {ftDateTime, 27},
      {ftTimeStamp, 28}, {ftBytes, 29},  {ftVarBytes, 30},  {ftBlob, 31},       {ftParadoxOle, 31},
      {ftTypedBinary, 31}, {ftDBaseOle, 31}, {ftOraBlob, 31}, {ftOraClob, 31},  {ftGraphic, 32},
      {ftMemo, 33},     {ftFmtMemo, 34}, {ftWideMemo, 35},  {ftGuid, 36},
  };
  for (const auto& c : mapped) EXPECT_EQ(FieldTypeToAdvancedFieldType(c.ft), c.adt) << int(c.ft);

  // A type without a counterpart raises error 30289 instead of returning adtUnknown, unlike the
  // lookups tested above.
  const TFieldType unmapped[] = {ftUnknown, ftCursor,       ftADT,         ftArray,       ftReference,
                                 ftDataSet, ftVariant,      ftInterface,   ftIDispatch,   ftFMTBcd,
                                 ftFixedWideChar, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint,
                                 ftByte,    ftExtended,     ftConnection,  ftParams,      ftStream};
  for (const auto ft : unmapped) {
    // The message carries the numeric code, not a name: ftShortint gives '43'.
    const UnicodeString msg = u"Unknown DataType: '" + U(std::to_string(int(ft))) + u"' - Native error: 30289";
    ExpectCrvError([ft] { FieldTypeToAdvancedFieldType(ft); }, 30289, msg.c_str());
  }
  // Ties the enumerator to its number, since that number appears in the message.
  EXPECT_EQ(int(ftShortint), 43);
}

// The lookup ignores case and accepts synonyms, such as varchar2 for STRING and CLOB for MEMO. A
// name it does not know gives adtUnknown and raises nothing.
TEST(CrvTypes, TypeByName) {
  EXPECT_EQ(SQLFieldTypeCount, 62);
  EXPECT_EQ(AdvancedFieldTypeByName(u"varchar2"), adtString);
  EXPECT_EQ(AdvancedFieldTypeByName(u"Double"), adtFloat);
  EXPECT_EQ(AdvancedFieldTypeByName(u"CLOB"), adtMemo);
  EXPECT_EQ(AdvancedFieldTypeByName(u"widevarchar"), adtWideString);
  EXPECT_EQ(AdvancedFieldTypeByName(u"BIT"), adtLogical);
  EXPECT_EQ(AdvancedFieldTypeByName(u"NUMBER"), adtUnknown);
  EXPECT_EQ(AdvancedFieldTypeByName(u""), adtUnknown);
}

TEST(CrvTypes, Predicates) {
  // A case sets either base or adv and leaves the other null; the loop below calls the one that is
  // set.
  struct Case { const char* name; bool (*base)(TCrvBaseFieldType); bool (*adv)(TCrvAdvancedFieldType); std::vector<int> codes; };
  const Case cases[] = {
      {"IsStringBase", IsStringBaseFieldType, nullptr, {1, 2, 3, 4}},
      {"IsWideStringBase", IsWideStringBaseFieldType, nullptr, {2, 4}},
      {"IsNumericBase", IsNumericBaseFieldType, nullptr, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
      {"IsDateTimeBase", IsDateTimeBaseFieldType, nullptr, {15, 16, 17}},
      {"IsBlobBase", IsBlobBaseFieldType, nullptr, {18, 19, 20}},
      {"IsStringAdvanced", nullptr, IsStringAdvancedFieldType, {1, 2, 3, 4, 36}},
      {"IsWideStringAdvanced", nullptr, IsWideStringAdvancedFieldType, {3, 4}},
      {"IsAutoincAdvanced", nullptr, IsAutoincAdvancedFieldType, {12, 13, 14, 15, 16, 17, 18, 19}},
      {"IsBytesAdvanced", nullptr, IsBytesAdvancedFieldType, {29, 30}},
      {"IsBlobAdvanced", nullptr, IsBlobAdvancedFieldType, {31, 32, 33, 34, 35}},
      {"IsSizedAdvanced", nullptr, IsSizedAdvancedFieldType, {1, 2, 3, 4, 29, 30}},
      {"IsCastableAdvanced", nullptr, IsCastableAdvancedFieldType,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 33, 34, 35}},
  };
  for (const auto& c : cases) {
    // Runs past the last codes, 24 for base and 36 for advanced types, so a predicate must also
    // answer false for codes that no type has.
    for (int code = 0; code <= 40; ++code) {
      const bool expected = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
      const bool actual = c.base ? c.base(Bdt(code)) : c.adv(Adt(code));
      EXPECT_EQ(actual, expected) << c.name << " " << code;
    }
  }
}

// ---- Sizes and copies ------------------------------------------------------------------

TEST(CrvTypes, DataSizes) {
  // n is the declared length. Strings add room for a terminator: CHAR with 10 takes 11 bytes, and
  // WIDECHAR with 10 takes (10 + 1) * 2 = 22. Byte arrays also take one byte more than their
  // length, 16 giving 17.
  struct Case { int base; int n; int size; };
  const Case cases[] = {{1, 10, 11}, {2, 10, 22}, {3, 0, 1}, {4, 5, 12}, {5, 0, 1},  {6, 0, 2},  {7, 0, 4},
                        {8, 0, 8},   {9, 0, 1},   {10, 0, 2}, {11, 0, 4}, {12, 0, 4}, {13, 0, 8}, {14, 0, 10},
                        {15, 0, 4},  {16, 0, 4},  {17, 0, 8}, {18, 0, 10}, {19, 0, 10}, {20, 0, 10}, {21, 0, 2},
                        {22, 0, 8},  {23, 16, 17}, {24, 3, 4}};
  for (const auto& c : cases) EXPECT_EQ(GetBaseFieldTypeDataSize(Bdt(c.base), c.n), c.size) << c.base;
  // 0 belongs to the enumeration but has no size, so it raises just as 25 and 255 do.
  for (int bad : {0, 25, 255})
    ExpectCrvError([bad] { GetBaseFieldTypeDataSize(Bdt(bad), 1); }, 30050,
                   u"Unknown DataType: 'Unknown' - Native error: 30050");
}

TEST(CrvTypes, CopyValueToNewMemory) {
  // A pointer that must not be followed: the function has to overwrite it without freeing or
  // reading what it points to.
  void* block = reinterpret_cast<void*>(1);
  Int32 size = 0;
  CopyValueToNewMemory(bdtString, "abc", block, size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(MemoryManager.GetMemSize(block), 4);
  EXPECT_EQ(std::memcmp(block, "abc", 4), 0);
  // The block belongs to the caller, who must free it before the next call overwrites the pointer.
  MemoryManager.FreeAndNillMem(block);

  CopyValueToNewMemory(bdtWideChar, u"h\u00e9", block, size);
  // Two characters and the terminator at two bytes each.
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(block, u"h\u00e9", 6), 0);
  MemoryManager.FreeAndNillMem(block);

  CopyValueToNewMemory(bdtString, nullptr, block, size);  // the empty string
  EXPECT_EQ(size, 1);
  EXPECT_EQ(*static_cast<char*>(block), 0);
  MemoryManager.FreeAndNillMem(block);

  const std::int32_t i32 = -123456;
  CopyValueToNewMemory(bdtInteger, &i32, block, size);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(std::memcmp(block, &i32, 4), 0);
  MemoryManager.FreeAndNillMem(block);

  std::uint8_t ext[10];
  // The value must come in the stored ten-byte form, so it is converted first. 1.5 is exact in
  // both formats and can be compared with ==.
  DoubleToExtended(1.5, ext);
  CopyValueToNewMemory(bdtExtended, ext, block, size);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(ExtendedToDouble(block), 1.5);
  MemoryManager.FreeAndNillMem(block);

  const std::uint8_t bytes[4] = {7, 8, 9, 10};
  CopyValueToNewMemory(bdtVarBytes, bytes, block, size);  // one byte for the byte arrays
  EXPECT_EQ(size, 1);
  EXPECT_EQ(*static_cast<std::uint8_t*>(block), 7);
  MemoryManager.FreeAndNillMem(block);

  // Null gives an empty value for bdtString, but there is no such value for a number, so it
  // raises. The block is null after a failure, which leaves the caller nothing to free.
  ExpectCrvError([&] { CopyValueToNewMemory(bdtDouble, nullptr, block, size); }, 30054,
                 u"Cannot copy data into new memory - Native error: 30054");
  EXPECT_EQ(block, nullptr);
  ExpectCrvError([&] { CopyValueToNewMemory(Bdt(30), &i32, block, size); }, 30050,
                 u"Unknown DataType: 'Unknown' - Native error: 30050");
  EXPECT_EQ(block, nullptr);
}

// ---- 80-bit extended -------------------------------------------------------------------

namespace {

// The ten stored bytes of v, as a vector so that EXPECT_EQ can compare and print them.
std::vector<std::uint8_t> Ext(double v) {
  std::vector<std::uint8_t> out(10);
  DoubleToExtended(v, out.data());
  return out;
}

// Builds expected bytes without using DoubleToExtended: the 64-bit mantissa low byte first, then
// the sign bit and the 15-bit exponent in two bytes, also low byte first.
std::vector<std::uint8_t> ExtBytes(std::uint64_t mantissa, std::uint16_t signExponent) {
  std::vector<std::uint8_t> out(10);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
  out[8] = static_cast<std::uint8_t>(signExponent);
  out[9] = static_cast<std::uint8_t>(signExponent >> 8);
  return out;
}

}  // namespace

TEST(CrvTypes, ExtendedKnownEncodings) {
  // The leading 1 of the mantissa is stored explicitly as its top bit, and the exponent has a bias
  // of 16383, or 0x3FFF. So 1.0 is that bit alone with the exponent 0x3FFF.
  EXPECT_EQ(Ext(1.0), ExtBytes(0x8000000000000000ull, 0x3FFF));
  // 2.5 is 1.25 * 2^1: 1.25 gives the mantissa 0xA000000000000000, the exponent is 0x3FFF + 1 =
  // 0x4000, and the sign bit makes it 0xC000.
  EXPECT_EQ(Ext(-2.5), ExtBytes(0xA000000000000000ull, 0xC000));
  EXPECT_EQ(Ext(0.0), ExtBytes(0, 0));
  EXPECT_EQ(Ext(-0.0), ExtBytes(0, 0x8000));
  EXPECT_EQ(Ext(INFINITY), ExtBytes(0x8000000000000000ull, 0x7FFF));
  EXPECT_EQ(Ext(-INFINITY), ExtBytes(0x8000000000000000ull, 0xFFFF));
  // The smallest subnormal double, 2^-1074, is a normal extended value.
  EXPECT_EQ(Ext(std::numeric_limits<double>::denorm_min()), ExtBytes(0x8000000000000000ull, 16383 - 1074));
  // NaN is unequal to itself and has many bit patterns, so the test asks only that it is still a
  // NaN after the round trip.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(NAN).data())));
  // -0.0 compares equal to 0.0, so the sign has to be asked for.
  EXPECT_TRUE(std::signbit(ExtendedToDouble(Ext(-0.0).data())));
}

TEST(CrvTypes, ExtendedRoundTripsEveryDouble) {
  std::mt19937_64 rng(12345);
  std::vector<double> values = {1.0, -1.0, 0.1, 1e300, -1e-300, DBL_MAX, -DBL_MAX, DBL_MIN,
                                std::numeric_limits<double>::denorm_min(), 4.9406564584124654e-320, 2.675};
  // Random bit patterns spread over the whole exponent range, so huge, tiny and subnormal values
  // turn up, which random numbers from an interval would hardly give.
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    // NaNs are left out because the check below compares bits, and a conversion need not keep
    // those of a NaN.
    if (!std::isnan(d)) values.push_back(d);
  }
  for (const double d : values) {
    const auto e = Ext(d);
    const double back = ExtendedToDouble(e.data());
    // Bits rather than ==, so that a lost sign of zero is noticed as well.
    EXPECT_EQ(std::memcmp(&back, &d, 8), 0) << d;
#if LDBL_MANT_DIG == 64
    // Where the compiler's long double is the x87 format, the bytes agree with it.
    long double ld = d;
    // Only the first 10 bytes hold the value; what follows in a long double is padding with no
    // defined content.
    EXPECT_EQ(std::memcmp(&ld, e.data(), 10), 0) << d;
#endif
  }
}

// A double keeps 53 of the 64 mantissa bits, so the low 11 are rounded away: one step of the
// result is 0x800 and half a step is 0x400. That is why 0x400 is a tie, 0x401 lies just above it,
// and 0xC00 is one and a half steps.
TEST(CrvTypes, ExtendedToDoubleRounds) {
  // 1 + 2^-53 is halfway between 1 and the next double: ties to even gives 1.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000400ull, 0x3FFF).data()), 1.0);
  // Just above halfway rounds up.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000401ull, 0x3FFF).data()), 1.0 + DBL_EPSILON);
  // 1 + 3 * 2^-53 is halfway between two doubles whose upper one is even.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000C00ull, 0x3FFF).data()), 1.0 + 2 * DBL_EPSILON);
  // All ones in the mantissa rounds up to the next power of two.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0xFFFFFFFFFFFFFFFFull, 0x3FFF).data()), 2.0);
  // Beyond the double range: infinity; far below it: zero with the sign kept.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000000ull, 0x3FFF + 1024).data()), INFINITY);
  // Just below 2^1024, but rounding the all-ones mantissa carries into the exponent and out of the
  // double range.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0xFFFFFFFFFFFFFFFFull, 0x3FFF + 1023).data()), INFINITY);
  const double tiny = ExtendedToDouble(ExtBytes(0x8000000000000000ull, 0x8000 | (0x3FFF - 1100)).data());
  EXPECT_EQ(tiny, 0.0);
  // The comparison above holds for both zeros; only signbit shows that this one is negative.
  EXPECT_TRUE(std::signbit(tiny));
  // 2^-1075 is half the smallest subnormal: ties to even gives 0; a little more gives it.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000000ull, 0x3FFF - 1075).data()), 0.0);
  // The lowest mantissa bit lies far below the kept ones and still decides the result, so the
  // dropped bits must all be looked at before the tie is judged.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0x8000000000000001ull, 0x3FFF - 1075).data()),
            std::numeric_limits<double>::denorm_min());
  // A subnormal result that rounds up into the smallest normal double.
  EXPECT_EQ(ExtendedToDouble(ExtBytes(0xFFFFFFFFFFFFFFFFull, 0x3FFF - 1023).data()), DBL_MIN);
}

// ---- Dates and times -------------------------------------------------------------------

TEST(CrvTypes, StoredDatesAndTimes) {
  // Stored dates count days with 0001-01-01 as 1, while TDateTime has 1899-12-30 as 0, so the two
  // differ by 693594.
  EXPECT_EQ(DateTimeToStoredDate(0.0), 693594);
  EXPECT_EQ(DateTimeToStoredDate(-693593.0), 1);  // 0001-01-01
  // The time of day, 0.75, has no effect on the date.
  EXPECT_EQ(DateTimeToStoredDate(41787.75), 693594 + 41787);
  EXPECT_EQ(StoredDateToDateTime(693594), 0.0);
  EXPECT_EQ(StoredDateToDateTime(1), -693593.0);
  // Stored times are milliseconds since midnight, 86400000 to a day, so half a day gives 43200000.
  EXPECT_EQ(DateTimeToStoredTime(0.5), 43200000);
  EXPECT_EQ(DateTimeToStoredTime(41787.25), 21600000);
  // 0.4 ms before midnight rounds to a full day, which is not wrapped to 0 here.
  // StoredTimeToDateTime, checked next, turns 86400000 into 0.0.
  EXPECT_EQ(DateTimeToStoredTime(1.0 - 0.4 / 86400000), 86400000);
  EXPECT_EQ(StoredTimeToDateTime(86400000), 0.0);
  EXPECT_EQ(StoredTimeToDateTime(43200000), 0.5);
  // Halves of a millisecond round to even.
  EXPECT_EQ(DateTimeToStoredTime(2.5 / 86400000), 2);
  EXPECT_EQ(DateTimeToStoredTime(3.5 / 86400000), 4);
}

TEST(CrvTypes, StoredTimeStampsRoundTrip) {
  // Times are kept to the millisecond, so a value can come back up to 0.5 ms off; 0.6 leaves a
  // little room for floating-point error. The negative values lie before 1899-12-30, the last one
  // being stored day 1.
  for (const double v : {0.0, 0.5, 41787.5729166667, 2958465.99998843, -1.25, -693593.0}) {
    const auto stamp = DateTimeToStoredTimeStamp(v);
    EXPECT_NEAR(StoredTimeStampToDateTime(stamp), v, 0.6 / 86400000) << v;
  }
  const auto noon = DateTimeToStoredTimeStamp(41787.5);
  EXPECT_EQ(noon.Date, 693594 + 41787);
  EXPECT_EQ(noon.Time, 43200000);
}

TEST(CrvTypes, TimeStampNearMidnightDoesNotLoseADay) {
  // 0.4 ms before midnight rounds to the next day's 00:00, not to the start of its own day.
  const double lateEvening = 41788.0 - 0.4 / 86400000;
  const auto stamp = DateTimeToStoredTimeStamp(lateEvening);
  // The carry must reach the date: day 41787 with 86400000 ms becomes day 41788 with time 0.
  EXPECT_EQ(stamp.Date, 693594 + 41788);
  EXPECT_EQ(stamp.Time, 0);
  EXPECT_EQ(StoredTimeStampToDateTime(stamp), 41788.0);
  // Before 1899-12-30 the fraction counts forward from the start of the day too: the end
  // of 1899-12-29 (-1.99999...) is 1899-12-30 00:00.
  const auto early = DateTimeToStoredTimeStamp(-2.0 + 0.4 / 86400000);
  EXPECT_EQ(early.Date, 693594);
  EXPECT_EQ(early.Time, 0);
}

TEST(CrvTypes, SQLLiterals) {
  struct Case { const char16_t* text; int kind; bool ok; double value; };  // kind 0 date, 1 time, 2 timestamp
  const double may28 = 41787.0;
  const double t134510 = (13 * 3600 + 45 * 60 + 10) / 86400.0;
  // Other separators pass, but the digits must fill their places: a one-digit month, day or hour
  // or a two-digit year is refused. A date may carry one more character, so 11 are accepted and 12
  // are not. In the last case day -1 and a quarter of a day give -1.25, because the fraction of a
  // negative TDateTime counts away from zero.
  const Case cases[] = {
      {u"2014-05-28", 0, true, may28},
      {u"2014 05 28", 0, true, may28},
      {u"2014:05:28", 0, true, may28},
      {u"2014-05-28x", 0, true, may28},
      {u"2014-05-28xy", 0, false, 0},
      {u"2014-5-28", 0, false, 0},
      {u"14-05-28", 0, false, 0},
      {u"2014-05-2", 0, false, 0},
      {u"", 0, false, 0},
      {u"13:45:10", 1, true, t134510},
      {u"13-45-10", 1, true, t134510},
      {u"1:45:10", 1, false, 0},
      {u"2014-05-28 13:45:10", 2, true, may28 + t134510},
      {u"2014-05-28T13:45:10", 2, true, may28 + t134510},
      {u"2014-05-28 13:45", 2, false, 0},
      {u"1899-12-29 06:00:00", 2, true, -1.25},
  };
  for (const auto& c : cases) {
    // Equal to no expected value, so it shows whether a refused literal left the output alone.
    TDateTime v = -7;
    bool ok = false;
    switch (c.kind) {
      case 0: ok = TryStrToSQLDate(c.text, v); break;
      case 1: ok = TryStrToSQLTime(c.text, v); break;
      default: ok = TryStrToSQLTimeStamp(c.text, v); break;
    }
    EXPECT_EQ(ok, c.ok) << ToUtf8(c.text);
    if (c.ok) EXPECT_NEAR(v, c.value, 1e-9) << ToUtf8(c.text);
    else EXPECT_EQ(v, -7) << ToUtf8(c.text);  // unchanged
  }
  TDateTime v = 0;
  // Here the layout is right and the numbers are not: month 13, February 29 outside a leap year,
  // hour 25. That raises, whereas a wrong layout just returns false.
  EXPECT_THROW(TryStrToSQLDate(u"2014-13-28", v), EConvertError);
  EXPECT_THROW(TryStrToSQLDate(u"2014-02-29", v), EConvertError);
  EXPECT_THROW(TryStrToSQLTime(u"25:00:00", v), EConvertError);
}

// ---- LIKE ------------------------------------------------------------------------------

namespace {

// One row serves the narrow and the wide matcher, plain and prepared, so texts and patterns stay
// in ASCII, where widening keeps the characters as they are. escape counts only when hasEscape is
// true.
struct LikeCase {
  const char* text;
  const char* pattern;
  bool hasEscape;
  char escape;
  bool ignoreCase;
  bool match;
};

// Each "_" needs a character of its own, so "%_%_" cannot match "a". The last pattern asks for
// five s, and "mississippi" has four. In "50!%%" with "!" as escape, "!%" is a literal percent
// sign and the second "%" takes the empty rest of "50%".
const LikeCase kLikeCases[] = {
    {"abc", "a%", false, 0, false, true},
    {"abc", "%c", false, 0, false, true},
    {"abc", "a_c", false, 0, false, true},
    {"abc", "%", false, 0, false, true},
    {"abc", "%%", false, 0, false, true},
    {"abc", "%b%", false, 0, false, true},
    {"abc", "abc", false, 0, false, true},
    {"abc", "ab", false, 0, false, false},
    {"ab", "abc", false, 0, false, false},
    {"abc", "a_", false, 0, false, false},
    {"abc", "%d", false, 0, false, false},
    {"", "", false, 0, false, true},
    {"", "%", false, 0, false, true},
    {"", "_", false, 0, false, false},
    {"a", "", false, 0, false, false},
    // A run of "%" matches nothing also where the text has run out; "_" still needs one.
    {"a", "a%%", false, 0, false, true},
    {"ad", "ad%%", false, 0, false, true},
    {"ad", "ad%%%", false, 0, false, true},
    {"a", "_%%", false, 0, false, true},
    {"a", "%%_", false, 0, false, true},
    {"a", "%_%", false, 0, false, true},
    {"a", "%_%_", false, 0, false, false},
    {"ab", "%_%_%", false, 0, false, true},
    {"", "%%", false, 0, false, true},
    {"", "%_", false, 0, false, false},
    {"", "%%_%", false, 0, false, false},
    {"abc", "abc%", false, 0, false, true},
    {"abc", "ab%c%", false, 0, false, true},
    {"abc", "a%%c", false, 0, false, true},
    {"abc", "%a%b%c%", false, 0, false, true},
    {"abc", "%%%%d%", false, 0, false, false},
    {"ab", "a%b%%", false, 0, false, true},
    {"50%", "50!%%", true, '!', false, true},   // an escaped "%", then a "%" that takes nothing
    {"50", "50%!%", true, '!', false, false},   // the escaped "%" is still needed
    {"50%x", "50%!%%", true, '!', false, true},
    {"a_", "a!_%", true, '!', false, true},
    {"a", "a!%", true, '!', false, false},
    {"50%", "50!%", true, '!', false, true},
    {"500", "50!%", true, '!', false, false},
    {"a_c", "a!_c", true, '!', false, true},
    {"abc", "a!_c", true, '!', false, false},
    {"50!", "50!!", true, '!', false, true},
    {"abc", "ab!", true, '!', false, false},   // escape at the end of the pattern
    {"50%", "50!%", false, '!', false, false},  // no escape: "!" is an ordinary character
    {"axc", "a%c", true, '%', false, true},     // "%" as escape still acts as the wildcard
    {"ABC", "a_c", false, 0, true, true},
    {"ABC", "a_c", false, 0, false, false},
    {"Hello World", "h%o w%D", false, 0, true, true},
    {"mississippi", "%iss%ppi", false, 0, false, true},
    {"mississippi", "m%s%s%s%i", false, 0, false, true},
    {"mississippi", "m%s%s%s%s%s%i", false, 0, false, false},
};

}  // namespace

TEST(CrvTypes, LikeAnsi) {
  for (const auto& c : kLikeCases)
    EXPECT_EQ(MatchLikePatternAnsi(c.text, c.pattern, c.hasEscape, c.escape, c.ignoreCase), c.match)
        << c.text << " LIKE " << c.pattern;
}

TEST(CrvTypes, LikeWide) {
  for (const auto& c : kLikeCases) {
    const auto text = U(c.text), pattern = U(c.pattern);
    EXPECT_EQ(MatchLikePatternWide(text.c_str(), pattern.c_str(), c.hasEscape, static_cast<char16_t>(c.escape),
                                   c.ignoreCase),
              c.match)
        << c.text << " LIKE " << c.pattern;
  }
  // Ignoring case has to reach beyond ASCII: U+00C4 and U+00E4 are the two cases of one letter.
  EXPECT_TRUE(MatchLikePatternWide(u"\u00c4RGER", u"\u00e4rg%", false, 0, true));
  EXPECT_FALSE(MatchLikePatternWide(u"\u00c4RGER", u"\u00e4rg%", false, 0, false));
  // "_" takes one UTF-16 unit, not one byte.
  EXPECT_TRUE(MatchLikePatternWide(u"\u65e5\u672c", u"_\u672c", false, 0, false));
}

// LIKE answers for pairs of ASCII letters and digits without asking the locale comparison;
// the answer must be the locale comparison's, in both cases modes, for every such pair.
TEST(CrvTypes, LikeOfAsciiLettersAndDigitsFollowsTheLocaleComparison) {
  // 62 characters give 3844 pairs for each case rule. None of them is a wildcard, so a
  // one-character LIKE comes down to asking whether the two characters are equal.
  std::vector<char> chars;
  for (char c = '0'; c <= '9'; ++c) chars.push_back(c);
  for (char c = 'A'; c <= 'Z'; ++c) chars.push_back(c);
  for (char c = 'a'; c <= 'z'; ++c) chars.push_back(c);
  for (const bool ignoreCase : {false, true}) {
    const Cardinal flags = SORT_STRINGSORT | (ignoreCase ? NORM_IGNORECASE : 0);
    for (const char a : chars)
      for (const char b : chars) {
        const WideChar wa = static_cast<WideChar>(a), wb = static_cast<WideChar>(b);
        // The lengths are given as 1 because wa and wb are single characters without a terminator.
        const bool expected = WideCompareString(LOCALE_USER_DEFAULT, flags, &wa, 1, &wb, 1) == CSTR_EQUAL;
        const char text[] = {a, 0}, pattern[] = {b, 0};
        const WideChar wideText[] = {wa, 0}, widePattern[] = {wb, 0};
        // ASSERT stops at the first difference; with EXPECT, one wrong rule could report
        // thousands.
        ASSERT_EQ(MatchLikePatternAnsi(text, pattern, false, 0, ignoreCase), expected)
            << a << " LIKE " << b << " ignoring case " << ignoreCase;
        ASSERT_EQ(MatchLikePatternWide(wideText, widePattern, false, 0, ignoreCase), expected)
            << a << " LIKE " << b << " ignoring case " << ignoreCase;
      }
  }
}

TEST(CrvTypes, LikeAnsiInTheSystemCodePage) {
  // 0xC4 and 0xE4 are A and a with diaeresis in the western code page 1252: the system's
  // natively, and under Wine in the English locale that cmake/wine-run.sh pins.
  ASSERT_EQ(fw::os::GetAnsiCodePage(), 1252u) << "this test needs the system code page 1252";
  // The two bytes differ in value, so only a comparison that knows the code page can see them as
  // one letter in two cases.
  EXPECT_TRUE(MatchLikePatternAnsi("\xC4rger", "\xE4%", false, 0, true));
  EXPECT_FALSE(MatchLikePatternAnsi("\xC4rger", "\xE4%", false, 0, false));
}

namespace {

// LIKE by its definition, recursing at every "%" (exponential, small inputs only): a "%"
// takes any number of characters from none to the whole rest, "_" exactly one, the escape
// makes the next pattern character literal ("%" and "_" are wildcards before that).
bool LikeByTheRules(const char* t, const char* p, bool hasEscape, char escape) {
  // An exhausted pattern matches only an exhausted text; leftover text means no match.
  if (*p == 0) return *t == 0;
  if (*p == '%') {
    // Runs up to and including the length, so that "%" can also take the whole rest; t + i then
    // points at the terminator.
    for (std::size_t i = 0; i <= std::strlen(t); ++i)
      if (LikeByTheRules(t + i, p + 1, hasEscape, escape)) return true;
    return false;
  }
  // Comes after the "%" branch because "%" can match an empty rest, while whatever else the
  // pattern holds needs a character.
  if (*t == 0) return false;
  if (*p == '_') return LikeByTheRules(t + 1, p + 1, hasEscape, escape);
  // The wildcards were tested above, so an escape character that is itself "%" or "_" never gets
  // here. After this step p stands on the literal character.
  if (hasEscape && *p == escape) ++p;
  // An escape at the end of the pattern leaves p on the terminator. Testing for 0 first makes that
  // a mismatch and keeps p + 1 inside the string.
  return *p != 0 && *p == *t && LikeByTheRules(t + 1, p + 1, hasEscape, escape);
}

}  // namespace

TEST(CrvTypes, LikeFollowsTheRulesOnEveryShortInput) {
  std::mt19937 rng(4711);
  // The text draws wildcards and the escape character too, since escaped pattern characters need
  // something to match.
  const char textChars[] = "ab%_!";
  // "%" stands here twice, giving it 2 chances in 6, so that runs and several wildcards in one
  // pattern come up often.
  const char patternChars[] = "ab%%_!";
  for (int round = 0; round < 20000; ++round) {
    // Lengths of 0 to 5 and 0 to 6 include the empty string and stay short enough for the
    // recursion in LikeByTheRules.
    std::string text(rng() % 6, ' '), pattern(rng() % 7, ' ');
    // The remainders, 5 here and 6 for the pattern, stop short of the terminating zero of the two
    // arrays.
    for (char& c : text) c = textChars[rng() % 5];
    for (char& c : pattern) c = patternChars[rng() % 6];
    const bool hasEscape = rng() % 2 == 0;
    // Case is respected and the alphabet is plain ASCII, so LikeByTheRules can compare characters
    // with ==.
    const bool expected = LikeByTheRules(text.c_str(), pattern.c_str(), hasEscape, '!');
    ASSERT_EQ(MatchLikePatternAnsi(text.c_str(), pattern.c_str(), hasEscape, '!', false), expected)
        << "'" << text << "' LIKE '" << pattern << "'" << (hasEscape ? " ESCAPE '!'" : "");
    const auto wideText = U(text), widePattern = U(pattern);
    ASSERT_EQ(MatchLikePatternWide(wideText.c_str(), widePattern.c_str(), hasEscape, u'!', false), expected)
        << "'" << text << "' LIKE '" << pattern << "'" << (hasEscape ? " ESCAPE '!'" : "");
  }
}

TEST(CrvTypes, LikeWithManyWildcardsOnALongText) {
  // Trying every split of the text for every "%" would take longer than anyone waits.
  const std::string text(3000, 'a');
  const std::string pattern = "%a%a%a%a%a%a%a%a%a%a%a%a%";
  // The text has no b, so this can fail only after the last "%" has run out of places. A matcher
  // that then went back to the earlier ones would try a huge number of ways to split 3000
  // characters.
  EXPECT_FALSE(MatchLikePatternAnsi(text.c_str(), (pattern + "b").c_str(), false, 0, false));
  // The same search with a match at the very end, so a matcher that gives up early is noticed too.
  EXPECT_TRUE(MatchLikePatternAnsi((text + "b").c_str(), (pattern + "b").c_str(), false, 0, false));
  const auto wideText = U(text);
  EXPECT_FALSE(MatchLikePatternWide(wideText.c_str(), U(pattern + "b").c_str(), false, 0, false));
  // The prepared matcher alike, and with runs of "%" and "_" between the letters.
  for (const std::string& p : {pattern + "b", std::string("%%a%%a%_%a%%a%_%a%%a%%_%a%%b%%")}) {
    // Both patterns need a b after their letters. The plain text has none, and appending one makes
    // the same pattern match, so the prepared object has to give both answers in turn.
    TCrvLikePattern ansi;
    ansi.PrepareAnsi(p, false, 0, false);
    EXPECT_FALSE(ansi.MatchAnsi(text)) << p;
    EXPECT_TRUE(ansi.MatchAnsi(text + "b")) << p;
    TCrvLikePattern wide;
    wide.PrepareWide(U(p), false, 0, false);
    EXPECT_FALSE(wide.MatchWide(U(text))) << p;
    EXPECT_TRUE(wide.MatchWide(U(text + "b"))) << p;
  }
}

// A prepared pattern answers as the plain matcher does, for one pattern over many texts (the
// remembered character answers are reused from text to text), in both widths, both case
// rules, with and without an escape, over letters in both cases and 8-bit characters.
TEST(CrvTypes, PreparedLikePatternAnswersAsThePlainMatcher) {
  // First the table, with a fresh pattern for each row, then random patterns that are each kept
  // for many texts.
  for (const auto& c : kLikeCases) {
    TCrvLikePattern ansi;
    ansi.PrepareAnsi(c.pattern, c.hasEscape, c.escape, c.ignoreCase);
    EXPECT_EQ(ansi.MatchAnsi(c.text), c.match) << c.text << " LIKE " << c.pattern;
    TCrvLikePattern wide;
    wide.PrepareWide(U(c.pattern), c.hasEscape, static_cast<char16_t>(c.escape), c.ignoreCase);
    EXPECT_EQ(wide.MatchWide(U(c.text)), c.match) << c.text << " LIKE " << c.pattern;
  }
  std::mt19937 rng(815);
  // Nine characters before the terminating zero, hence the remainder of 9 below.
  const char chars[] = "aAbB%_!\xC4\xE4";
  for (int round = 0; round < 400; ++round) {
    std::string pattern(rng() % 7, ' ');
    for (char& c : pattern) c = chars[rng() % 9];
    const bool hasEscape = rng() % 2 == 0, ignoreCase = rng() % 2 == 0;
    TCrvLikePattern ansi, wide;
    ansi.PrepareAnsi(pattern, hasEscape, '!', ignoreCase);
    wide.PrepareWide(U(pattern), hasEscape, u'!', ignoreCase);
    // Both patterns are prepared once, outside this loop. 60 short texts over nine characters
    // repeat the same comparisons often, so remembered answers really get used.
    for (int n = 0; n < 60; ++n) {
      std::string text(rng() % 7, ' ');
      for (char& c : text) c = chars[rng() % 9];
      const char* why = hasEscape ? " ESCAPE '!'" : "";
      // The plain matcher is the reference and gets the pattern anew each time; narrow is compared
      // with narrow and wide with wide.
      ASSERT_EQ(ansi.MatchAnsi(text), MatchLikePatternAnsi(text.c_str(), pattern.c_str(), hasEscape, '!', ignoreCase))
          << "'" << text << "' LIKE '" << pattern << "'" << why << " ignoring case " << ignoreCase;
      const auto wideText = U(text), widePattern = U(pattern);
      ASSERT_EQ(wide.MatchWide(wideText),
                MatchLikePatternWide(wideText.c_str(), widePattern.c_str(), hasEscape, u'!', ignoreCase))
          << "'" << text << "' LIKE '" << pattern << "'" << why << " ignoring case " << ignoreCase;
    }
  }
}

// IsAnsi and IsWide tell whether the object already stands prepared for exactly these arguments,
// so a caller can skip preparing a repeated pattern. The pattern text, the presence of an escape,
// the escape character, the case rule and the width all have to agree.
TEST(CrvTypes, PreparedLikePatternKnowsWhenItMustBePreparedAgain) {
  TCrvLikePattern p;
  // Nothing is prepared yet, so the answer is no.
  EXPECT_FALSE(p.IsAnsi("a%", false, 0, false));
  p.PrepareAnsi("a%", false, 0, false);
  EXPECT_TRUE(p.IsAnsi("a%", false, 0, false));
  // The length 4 is passed because a string_view made from the bare literal would already stop at
  // the zero.
  EXPECT_TRUE(p.IsAnsi(std::string_view("a%\0x", 4), false, 0, false));  // the text ends at its zero
  EXPECT_FALSE(p.IsAnsi("a%%", false, 0, false));
  EXPECT_FALSE(p.IsAnsi("a", false, 0, false));
  EXPECT_FALSE(p.IsAnsi("a%", true, '!', false));
  EXPECT_FALSE(p.IsAnsi("a%", false, 0, true));
  EXPECT_FALSE(p.IsWide(u"a%", false, 0, false));
  p.PrepareAnsi("a!%", true, '!', false);
  EXPECT_TRUE(p.IsAnsi("a!%", true, '!', false));
  EXPECT_FALSE(p.IsAnsi("a!%", true, '#', false));
  // The escaped "%" is literal, so "a%" matches and "ab" does not.
  EXPECT_TRUE(p.MatchAnsi("a%"));
  EXPECT_FALSE(p.MatchAnsi("ab"));
  // The same object changes its width here. The wide pattern replaces the narrow one, so IsAnsi
  // refuses even the same text and options.
  p.PrepareWide(u"A_", false, 0, true);
  EXPECT_TRUE(p.IsWide(u"A_", false, 0, true));
  EXPECT_FALSE(p.IsAnsi("A_", false, 0, true));
  EXPECT_TRUE(p.MatchWide(u"ab"));
  EXPECT_FALSE(p.MatchWide(u"b"));
  // A text runs to its first zero character, as the plain matcher's zero-terminated ones do.
  p.PrepareAnsi("ab", false, 0, false);
  EXPECT_TRUE(p.MatchAnsi(std::string_view("ab\0cd", 5)));
  EXPECT_FALSE(p.MatchAnsi(std::string_view("a\0b", 3)));
  // An empty string_view carries a null data pointer, and it has to be taken as the empty text.
  EXPECT_FALSE(p.MatchAnsi({}));
  p.PrepareAnsi("", false, 0, false);
  EXPECT_TRUE(p.MatchAnsi({}));
  EXPECT_FALSE(p.MatchAnsi("a"));
  // "%" matches the empty text; "a%%" does not match "a" (a "%" never takes a last
  // character it would have to leave to a pattern rest other than a lone "%").
  p.PrepareAnsi("%", false, 0, false);
  EXPECT_TRUE(p.MatchAnsi({}));
  p.PrepareAnsi("a%%", false, 0, false);
  // Compares the two matchers with each other rather than with a fixed answer; kLikeCases expects
  // "a" LIKE "a%%" to be true for both.
  EXPECT_EQ(p.MatchAnsi("a"), MatchLikePatternAnsi("a", "a%%", false, 0, false));
  EXPECT_EQ(p.MatchAnsi("ab"), MatchLikePatternAnsi("ab", "a%%", false, 0, false));
}

TEST(CrvTypes, PreparedLikePatternInTheSystemCodePage) {
  ASSERT_EQ(fw::os::GetAnsiCodePage(), 1252u) << "this test needs the system code page 1252";
  TCrvLikePattern p;
  p.PrepareAnsi("\xE4%", false, 0, true);
  EXPECT_TRUE(p.MatchAnsi("\xC4rger"));
  EXPECT_TRUE(p.MatchAnsi("\xC4rger"));  // the remembered answer
  // Preparing again must drop the remembered answers: 0xC4 matched 0xE4 a moment ago and must not
  // once case is respected.
  p.PrepareAnsi("\xE4%", false, 0, false);
  EXPECT_FALSE(p.MatchAnsi("\xC4rger"));
  EXPECT_TRUE(p.MatchAnsi("\xE4rger"));
}
