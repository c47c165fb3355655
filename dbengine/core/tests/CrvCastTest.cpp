/*
 * Checks how stored values of one base type turn into another, which type two operands meet in,
 * and how values of equal or different types compare. Conversions go through Converted, which
 * calls ConvertValue, keeps the resulting block and its size, and frees the block when it goes out
 * of scope. Refusals are checked through Raised and ExpectCrvError by native error number, often
 * with the full message. A size of -1 marks text that ends at its terminator, while other sources
 * pass their byte count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/rtl/DateUtils.h"
#include "dbengine/core/tests/CrvTestSupport.h"

using namespace crv;
using crv::testing::ExpectCrvError;
using crv::testing::Raised;

namespace {

// Lets the promotion table below give base types as plain numbers.
TCrvBaseFieldType Bdt(int v) { return static_cast<TCrvBaseFieldType>(v); }

// A converted block, freed at the end of the test.
struct Converted {
  // ConvertValue returns the block and sets Size on the way. Size must stay declared before Block:
  // members initialize in declaration order, so with the two swapped the default of 0 would
  // overwrite the reported size. If the conversion throws, the object was never completed and the
  // destructor does not run.
  Converted(const void* data, Int32 size, TCrvBaseFieldType from, TCrvBaseFieldType to)
      : Block(ConvertValue(data, size, from, Size, to)) {}
  // Each object is the one owner of its block, so it is built in place and must not be copied.
  ~Converted() { MemoryManager.FreeAndNillMem(Block); }
  // Copies the bytes out, so the block needs no particular alignment. T must be no larger than the
  // converted value.
  template <typename T>
  T As() const {
    T v;
    std::memcpy(&v, Block, sizeof(T));
    return v;
  }
  // Reads up to the first zero byte, so it suits only results that carry a terminator.
  std::string Text() const { return std::string(static_cast<const char*>(Block)); }
  Int32 Size = 0;
  void* Block;
};

}  // namespace

// Order matters: types 5 and 10 give 10, but 10 and 5 give 7. The flag matters too: 3 and 15 give
// 3 without it and 15 with it. A new case therefore needs its mirror image checked separately.
TEST(CrvCast, PromotionMatrixIsNotSymmetricEverywhere) {
  struct Case {
    int a, b;
    bool flag;
    int expected;
  } cases[] = {
      {5, 10, false, 10}, {10, 5, false, 7},  {12, 22, false, 22}, {22, 12, false, 12}, {3, 15, false, 3},
      {3, 15, true, 15},  {15, 3, true, 15},  {19, 19, false, 1},  {20, 19, false, 2},  {18, 18, false, 0},
      {23, 1, false, 0},  {0, 7, false, 0},   {25, 7, false, 0},   {15, 16, false, 17}, {21, 15, false, 0},
      {6, 11, false, 11}, {11, 6, false, 8},  {3, 20, false, 4},   {1, 4, true, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BinaryOperationBaseType(Bdt(c.a), Bdt(c.b), c.flag), c.expected) << c.a << "," << c.b;
  }
  // AUTOINC (base INTEGER) with SMALLINT keeps the first; LARGEINT with WORD the first;
  // SMALLINT with WORD gives neither: the first advanced type of the result, INTEGER.
  EXPECT_EQ(BinaryOperationAdvancedType(adtAutoInc, adtSmallInt, false), adtAutoInc);
  // Here the second type is the one kept, so the choice does not simply favour the first operand.
  EXPECT_EQ(BinaryOperationAdvancedType(adtSmallInt, adtLargeInt, false), adtLargeInt);
  EXPECT_EQ(BinaryOperationAdvancedType(adtWord, adtSmallInt, false), adtInteger);
}

TEST(CrvCast, NumbersTruncateAndKeepToTheirWidth) {
  const Int32 i300 = 300;
  // Only the low byte survives: 300 is 0x12C, which leaves 0x2C, or 44. No error is raised for
  // this.
  EXPECT_EQ(Converted(&i300, 4, bdtInteger, bdtByte).As<std::uint8_t>(), 44);
  const double d = 2.9, nd = -2.9;
  EXPECT_EQ(Converted(&d, 8, bdtDouble, bdtInteger).As<Int32>(), 2);
  // Truncation goes toward zero, so -2.9 becomes -2; rounding down would give -3.
  EXPECT_EQ(Converted(&nd, 8, bdtDouble, bdtInteger).As<Int32>(), -2);
  const std::int8_t m5 = -5;
  // The sign has to be extended from one byte to eight; a plain widening of the bits would give
  // 251.
  EXPECT_EQ(Converted(&m5, 1, bdtShortInt, bdtLargeInt).As<Int64>(), -5);
  // Above the largest signed 32-bit number, so a signed reading on the way would turn it into
  // -294967296.
  const Cardinal big = 4000000000u;
  EXPECT_EQ(Converted(&big, 4, bdtCardinal, bdtLargeInt).As<Int64>(), 4000000000LL);
  // A CARDINAL's own text reads back.
  Converted text(&big, 4, bdtCardinal, bdtString);
  EXPECT_EQ(text.Text(), "4000000000");
  EXPECT_EQ(Converted(text.Block, text.Size, bdtString, bdtCardinal).As<Cardinal>(), big);
  const double huge = 1e300;
  // A double too large for the target is an error, unlike the integer 300 above, which is cut to
  // its low byte.
  EXPECT_EQ(Raised([&] { Converted(&huge, 8, bdtDouble, bdtInteger); }).NativeError, 30051);
  EXPECT_EQ(Raised([&] { Converted(&huge, 8, bdtDouble, bdtCurrency); }).NativeError, 30051);
}

// A currency value is a double: the amounts at the currency range's edges have none of
// their own, and the nearest doubles, +-922337203685477.625, lie beyond the range. Every
// source that would give one of those (text of the edge itself, a double beyond, a wide
// text) is refused; the largest amounts a value holds convert exactly, both ways.
TEST(CrvCast, CurrencyTakesOnlyAmountsWithinItsRange) {
  // Doubles of this size lie 0.125 apart, so this value and the next one are neighbours with no
  // amount between them.
  const double largest = 922337203685477.5;
  const double beyond = 922337203685477.625;
  EXPECT_TRUE(CurrencyFits(largest));
  EXPECT_TRUE(CurrencyFits(-largest));
  EXPECT_FALSE(CurrencyFits(beyond));
  EXPECT_FALSE(CurrencyFits(-beyond));
  EXPECT_FALSE(CurrencyFits(INFINITY));
  // A NaN fails every ordered comparison, so a check that only asked whether the amount is below
  // the minimum or above the maximum would let it pass.
  EXPECT_FALSE(CurrencyFits(NAN));
  const struct {
    const char* text;
    bool fits;
    // Looked at only when fits is true; the refused texts carry a 0 that is never compared.
    double amount;
  } texts[] = {
      {"922337203685477.5807", false, 0},
      {"-922337203685477.5808", false, 0},
      {"922337203685477.5808", false, 0},
      {"922337203685478", false, 0},
      {"1e16", false, 0},
      {"922337203685477.5", true, largest},
      {"-922337203685477.5", true, -largest},
      {"922337203685477.56", true, largest},
      {"922337203685477", true, 922337203685477.0},
      {"0.00005", true, 0.0001},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    if (t.fits) {
      // The midpoint between the two neighbouring doubles is 922337203685477.5625. Text ending in
      // .56 lies below it and becomes the largest amount, while .5807 lies above it, becomes .625
      // and is refused. At the small end 0.00005 rounds up to 0.0001, the last of the four
      // decimals.
      EXPECT_EQ(Converted(t.text, -1, bdtString, bdtCurrency).As<double>(), t.amount);
    } else {
      ExpectCrvError([&] { Converted(t.text, -1, bdtString, bdtCurrency); }, 30051,
                     u"Cannot cast from 'STRING' to 'CURRENCY' - Native error: 30051");
    }
  }
  const std::u16string wide = u"922337203685477.5807";
  EXPECT_EQ(Raised([&] { Converted(wide.c_str(), -1, bdtWideString, bdtCurrency); }).NativeError, 30051);
  // The first two are a single step outside the range, 1e15 is well outside; all give the same
  // error. The message calls bdtDouble 'FLOAT'.
  for (const double d : {beyond, -beyond, 1e15}) {
    SCOPED_TRACE(d);
    ExpectCrvError([&] { Converted(&d, 8, bdtDouble, bdtCurrency); }, 30051,
                   u"Cannot cast from 'FLOAT' to 'CURRENCY' - Native error: 30051");
  }
  // The first whole number above the upper edge, so an integer source is held to the range as
  // well.
  const Int64 big = 922337203685478;
  EXPECT_EQ(Raised([&] { Converted(&big, 8, bdtLargeInt, bdtCurrency); }).NativeError, 30051);
  // The largest amounts go through text and back unchanged.
  for (const double d : {largest, -largest}) {
    Converted text(&d, 8, bdtCurrency, bdtString);
    EXPECT_EQ(Converted(text.Block, text.Size, bdtString, bdtCurrency).As<double>(), d) << text.Text();
    EXPECT_EQ(Converted(&d, 8, bdtDouble, bdtCurrency).As<double>(), d);
  }
}

TEST(CrvCast, DatesConvertAsDayNumbers) {
  const Int32 day = 693594;
  EXPECT_EQ(Converted(&day, 4, bdtDate, bdtDouble).As<double>(), 693594.0);
  // The time part counts milliseconds: 43200000 of the 86400000 in a day is one half, hence
  // 693594.5.
  const TCrvStoredTimeStamp stamp{693594, 43200000};
  EXPECT_EQ(Converted(&stamp, 8, bdtDateTime, bdtDouble).As<double>(), 693594.5);
  Converted ext(&stamp, 8, bdtDateTime, bdtExtended);
  // An extended takes ten bytes, so it is read through ExtendedToDouble and not through
  // As<double>, which would copy just eight of them.
  EXPECT_EQ(ext.Size, 10);
  EXPECT_EQ(ExtendedToDouble(ext.Block), 693594.5);
  // The null date does not appear as a day number: as text it is only a terminator, hence size 1,
  // and as a logical it is false.
  const Int32 nullDate = kCrvNullDate;
  EXPECT_EQ(Converted(&nullDate, 4, bdtDate, bdtString).Size, 1);  // the empty text
  EXPECT_EQ(Converted(&nullDate, 4, bdtDate, bdtLogical).As<std::uint16_t>(), 0);
  // A time has no date of its own, so the stamp gets kCrvNullDate and the milliseconds pass
  // through unchanged.
  const Int32 ms = 5000;
  const auto fromTime = Converted(&ms, 4, bdtTime, bdtDateTime).As<TCrvStoredTimeStamp>();
  EXPECT_EQ(fromTime.Date, kCrvNullDate);
  EXPECT_EQ(fromTime.Time, 5000);
}

TEST(CrvCast, SqlDateFormsComeBeforeTheLocaleOnlyForEightBitText) {
  const char ansi[] = "2014-05-28";
  // Worked out through the library's own date functions, so the test does not depend on a literal
  // day number.
  const Int32 expected = DateTimeToStoredDate(fw::EncodeDate(2014, 5, 28));
  EXPECT_EQ(Converted(ansi, -1, bdtString, bdtDate).As<Int32>(), expected);
  // The UTF-16 text goes only through the locale's reader (here the invariant
  // "yyyy/mm/dd"), which does not read it.
  const char16_t wide[] = u"2014-05-28";
  const auto r = Raised([&] { Converted(wide, -1, bdtWideString, bdtDate); });
  EXPECT_EQ(r.NativeError, 30051);
  EXPECT_EQ(r.Message, u"Cannot cast from 'WIDESTRING' to 'DATE' - Native error: 30051");
  const char stamp[] = "2014-05-28 12:00:00";
  const auto s = Converted(stamp, -1, bdtString, bdtDateTime).As<TCrvStoredTimeStamp>();
  EXPECT_EQ(s.Date, expected);
  // Noon is 12 * 3600 * 1000 milliseconds.
  EXPECT_EQ(s.Time, 43200000);
}

TEST(CrvCast, TextsAndBooleans) {
  // True is stored with all 16 bits set, and text read as true must produce the same pattern.
  const std::uint16_t t = 0xFFFF;
  EXPECT_EQ(Converted(&t, 2, bdtLogical, bdtString).Text(), "True");
  EXPECT_EQ(Converted("true", -1, bdtString, bdtLogical).As<std::uint16_t>(), 0xFFFF);
  // Text that is not recognised as true gives false without an error, whereas unreadable text for
  // an INTEGER raises 30051.
  EXPECT_EQ(Converted("yes", -1, bdtString, bdtLogical).As<std::uint16_t>(), 0);
  ExpectCrvError([] { Converted("abc", -1, bdtString, bdtInteger); }, 30051,
                 u"Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  const Int32 one = 1;
  // These pairs of types give 30052. Error 30051 also occurs for pairs that do convert other
  // values, such as STRING to CURRENCY.
  ExpectCrvError([&] { Converted(&one, 4, bdtInteger, bdtBlob); }, 30052,
                 u"Cannot cast from 'INTEGER' to 'BLOB' - Native error: 30052");
  ExpectCrvError([&] { Converted(&t, 2, bdtLogical, bdtCurrency); }, 30052,
                 u"Cannot cast from 'LOGICAL' to 'CURRENCY' - Native error: 30052");
  // A currency amount's text keeps every digit of its four decimals, rounded to them.
  const struct {
    double amount;
    const char* text;
  } amounts[] = {
      {2.50004, "2.5"},
      {123456789012.3456, "123456789012.3456"},
      {-123456789012.3456, "-123456789012.3456"},
      {1234567890.1234, "1234567890.1234"},
      {922337203685477.0, "922337203685477"},
      {1234567.00006, "1234567.0001"},
      {-9.99996, "-10"},
      {0.00004, "0"},
      {-0.00004, "0"},
      {-0.5, "-0.5"},
      {0.0001, "0.0001"},
      {1e14, "100000000000000"},
  };
  // Rounding comes before trailing zeros are dropped: 2.50004 becomes 2.5000 and then "2.5", and
  // -9.99996 carries over to "-10". An amount that rounds to zero loses its sign, so -0.00004
  // gives "0".
  for (const auto& a : amounts) {
    SCOPED_TRACE(a.text);
    EXPECT_EQ(Converted(&a.amount, 8, bdtCurrency, bdtString).Text(), a.text);
  }
  EXPECT_EQ(Converted("1.25", -1, bdtString, bdtDouble).As<double>(), 1.25);
}

TEST(CrvCast, TextToBlobKeepsTheWholeText) {
  const std::string longText(5000, 'x');
  Converted blob(longText.c_str(), -1, bdtString, bdtBlob);
  // 5000 characters and the terminator, which counts as part of the BLOB.
  ASSERT_EQ(blob.Size, 5001);
  EXPECT_EQ(std::memcmp(blob.Block, longText.data(), 5000), 0);
  EXPECT_EQ(static_cast<const char*>(blob.Block)[5000], 0);
  const char16_t wide[] = u"wide text";
  Converted wblob(wide, -1, bdtWideString, bdtBlob);
  // Sizes are in bytes: nine characters and a terminator make ten UTF-16 units, or 20 bytes.
  EXPECT_EQ(wblob.Size, 20);
  // A memo (no terminator) becomes a BLOB of its text and a terminator.
  Converted mblob("memo!", 4, bdtMemo, bdtBlob);
  // The size of 4 ends the memo before the "!", so the BLOB holds "memo" and one added zero byte.
  EXPECT_EQ(mblob.Size, 5);
  EXPECT_EQ(mblob.Text(), "memo");
}

TEST(CrvCast, CompareValuesByCommonType) {
  const Int32 five = 5;
  // The first operand's type follows the two values, but the second operand's type is the last
  // argument. The INTEGER 5 and the text "5" are equal once brought to a common type.
  EXPECT_EQ(CompareValues(&five, "5", bdtInteger, LOCALE_USER_DEFAULT, false, -1, false, false, bdtString), crEqual);
  EXPECT_EQ(CompareValues(nullptr, &five, bdtInteger, LOCALE_USER_DEFAULT, false, -1, false, true, bdtInteger),
            crFirstNull);
  // The same operands as above, with the outcome given as a sign: a null first operand sorts
  // before a value.
  EXPECT_EQ(CompareTypedValues(nullptr, &five, bdtInteger, LOCALE_USER_DEFAULT, false, -1, false, true, bdtInteger),
            -1);
  EXPECT_EQ(CompareValues(nullptr, nullptr, bdtInteger, 0x400, false, -1, true, true, bdtInteger), crBothNull);
  // The argument after the locale makes the comparison ignore case.
  EXPECT_EQ(CompareValues("abc", "ABC", bdtString, 0x400, true, -1, false, false, bdtString), crEqual);
  // The 3 limits the comparison to the first three characters, so "abcdef" equals "abc"; -1 sets
  // no limit.
  EXPECT_EQ(CompareValues("abcdef", "abc", bdtString, 0x400, false, 3, false, false, bdtString), crEqual);
  EXPECT_EQ(CompareValues(u"abd", u"abc", bdtWideString, 0x400, false, -1, false, false, bdtWideString), crGreater);
  const Cardinal big = 4000000000u;
  const Cardinal small = 1;
  // Read as signed numbers, 4000000000 would be negative and the result would flip to crGreater.
  EXPECT_EQ(CompareValues(&small, &big, bdtCardinal, 0x400, false, -1, false, false, bdtCardinal), crLess);
  const TCrvStoredTimeStamp a{10, 5}, b{10, 7};
  // The dates are both 10, so the times decide: 5 is before 7.
  EXPECT_EQ(CompareValues(&a, &b, bdtDateTime, 0x400, false, -1, false, false, bdtDateTime), crLess);
  const double nan = std::nan(""), one = 1;
  // NaN is neither less nor greater than 1 and the result is crEqual, so for doubles crEqual does
  // not prove that the values are the same.
  EXPECT_EQ(CompareValues(&nan, &one, bdtDouble, 0x400, false, -1, false, false, bdtDouble), crEqual);
  const std::uint16_t t1 = 1, t2 = 0xFFFF, f = 0;
  // Any nonzero pattern counts as true, so 1 and 0xFFFF are equal though their bits differ; false
  // sorts before true.
  EXPECT_EQ(CompareValues(&t1, &t2, bdtLogical, 0x400, false, -1, false, false, bdtLogical), crEqual);
  EXPECT_EQ(CompareValues(&f, &t2, bdtLogical, 0x400, false, -1, false, false, bdtLogical), crLess);
  ExpectCrvError([&] { CompareValues(&five, "x", bdtInteger, 0x400, false, -1, false, false, bdtBlob); }, 30044,
                 u"Cannot compare Incompatible DataTypes: 'INTEGER' and 'BLOB' - Native error: 30044");
  // Both types are the same here, yet VARBYTES has no comparison, so the error names one unknown
  // type and not an incompatible pair.
  ExpectCrvError([&] { CompareValues("x", "y", bdtVarBytes, 0x400, false, -1, false, false, bdtVarBytes); }, 30047,
                 u"Unknown DataType: 'VARBYTES' - Native error: 30047");
  // With both flags before the last type false, a null operand raises an error; the earlier calls
  // that set one or both of them return a null result.
  ExpectCrvError([&] { CompareValues(nullptr, &five, bdtInteger, 0x400, false, -1, false, false, bdtInteger); },
                 30140, u"Value is Null - Native error: 30140");
  // Memos carry no terminator: their sizes bound the text.
  EXPECT_EQ(CompareValuesSized("abcXYZ", 3, "abc", -1, bdtMemo, 0x400, false, -1, false, false, bdtString), crEqual);

  // Whole numbers of different types compare by value, whatever type they would meet in.
  const std::int8_t minusFive8 = -5;
  const std::int16_t minusFive16 = -5;
  const std::int32_t minusOne32 = -1;
  const std::int64_t big64 = 4000000000LL;
  const std::uint8_t byte200 = 200;
  const std::uint16_t word60000 = 60000;
  // The values are picked so that a conversion to the other operand's type would reverse the
  // order. As a byte -5 is 251, above 200; as a word -1 is 65535, above 60000; as a 32-bit
  // unsigned number -1 is 4294967295, above 4000000000. The other way round, 60000 as a SMALLINT
  // is -5536, below -5.
  struct Case {
    const void* first;
    TCrvBaseFieldType firstType;
    const void* second;
    TCrvBaseFieldType secondType;
    TCrvCompareResult expected;
  } const cases[] = {
      {&minusFive16, bdtSmallInt, &big, bdtCardinal, crLess},
      {&big, bdtCardinal, &minusFive16, bdtSmallInt, crGreater},
      {&minusFive8, bdtShortInt, &byte200, bdtByte, crLess},
      {&minusOne32, bdtInteger, &word60000, bdtWord, crLess},
      {&minusOne32, bdtInteger, &big, bdtCardinal, crLess},
      {&big64, bdtLargeInt, &big, bdtCardinal, crEqual},
      {&word60000, bdtWord, &minusFive16, bdtSmallInt, crGreater},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareValues(c.first, c.second, c.firstType, 0x400, false, -1, false, false, c.secondType), c.expected)
        << static_cast<int>(c.firstType) << " vs " << static_cast<int>(c.secondType);
}
