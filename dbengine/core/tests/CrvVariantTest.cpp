/*
 * Exercises TCrvVariant, a nullable value tagged with a field type, from its setters through
 * arithmetic, casts and comparison to its binary stream form. The tests are independent: each
 * builds its own values, and state is shared only inside a test, where a value is often reused to
 * show what an earlier call left in it. Failures are checked by native error code, often with the
 * full message, and then by reading the target again, since a refused operation must leave type
 * and value as they were. Two large tables drive the integer arithmetic and the casts. The last
 * tests write values to a memory stream, rewind it, and load them back, first intact, then damaged
 * by hand and at random.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "framework/db/Variant.h"

namespace crv::testing::variant {

using namespace crv;
using crv::testing::Bytes;
using crv::testing::ExpectCrvError;
using crv::testing::Raised;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;

// Null and type are separate state: assigning an empty text makes the value null, yet it still
// becomes a STRING. The text getter maps null to "", while the integer getter raises 30016, so a
// caller that needs a number has to test IsNull first.
TEST(CrvVariant, EmptyStringsAreNullAndNullsReadAsEmpty) {
  TCrvVariant v;
  v.SetAsAnsiString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bdtString);
  EXPECT_EQ(v.GetAsAnsiString(), "");
  ExpectCrvError([&] { v.GetAsInteger(); }, 30016, u"Value is Null - Native error: 30016");
  // The explicit length of 4 matters. Built from the literal alone, the std::string would end at
  // the leading zero and have length 0, which would only repeat the case above.
  v.SetAsAnsiString(std::string("\0abc", 4));  // a first character of zero is empty too
  EXPECT_TRUE(v.IsNull());
}

// A type given to the constructor is binding: the text "42" is converted to a four-byte INTEGER
// rather than turning the value into a STRING. Without one, the first setter decides, so SetAsWord
// yields a WORD.
TEST(CrvVariant, ATypedValueKeepsItsTypeAndAnUntypedOneTakesTheSetters) {
  TCrvVariant i(bdtInteger);
  i.SetAsAnsiString("42");
  EXPECT_EQ(i.DataType(), bdtInteger);
  EXPECT_EQ(i.DataSize(), 4);
  EXPECT_EQ(i.GetAsInteger(), 42);
  EXPECT_EQ(i.GetAsAnsiString(), "42");

  TCrvVariant u;
  u.SetAsWord(7);
  EXPECT_EQ(u.DataType(), bdtWord);
  // Repeated numeric assignment reuses the block.
  TCrvVariant d(bdtDouble);
  d.SetAsDouble(1.5);
  const void* block = d.Data();
  d.SetAsDouble(2.5);
  EXPECT_EQ(d.Data(), block);
  // Reading a double as an integer drops the fraction, so 2.5 gives 2.
  EXPECT_EQ(d.GetAsInteger(), 2);
}

// GetStringLength counts characters without the terminator, DataSize counts bytes with it. For
// "abc" that is 3 against (3 + 1) * 2 = 8 in the wide form and 3 + 1 = 4 in the narrow one. A
// value that is not text answers -1, which keeps it distinct from a text of length 0.
TEST(CrvVariant, StringLengths) {
  TCrvVariant w, a, i;
  w.SetAsWideString(u"abc");
  a.SetAsAnsiString("abc");
  i.SetAsInteger(1);
  EXPECT_EQ(w.GetStringLength(), 3);
  EXPECT_EQ(w.DataSize(), 8);
  EXPECT_EQ(a.GetStringLength(), 3);
  EXPECT_EQ(a.DataSize(), 4);
  EXPECT_EQ(i.GetStringLength(), -1);
}

// A value that borrows a record buffer's field sees the whole field; its text ends at the
// terminator, also when the field starts at an odd address.
TEST(CrvVariant, StringLengthOfABorrowedFieldStopsAtItsTerminator) {
  Byte buffer[1 + 11] = {};
  std::memcpy(buffer + 1, "ab", 2);
  TCrvVariant a;
  a.SetData(buffer + 1, 11, false, bdtString);
  EXPECT_EQ(a.GetStringLength(), 2);
  Byte wide[1 + 2 * 6] = {};
  // The field is little-endian UTF-16 starting at index 1, so the untouched zeros at 2 and 4 are
  // the high bytes of 'W' and 'i'. The zeros from index 7 on end the text after three characters,
  // although the field has room for six.
  wide[1] = 'W';
  wide[3] = 'i';
  wide[5] = 0x14;
  wide[6] = 0x20;  // U+2014 after "Wi"
  TCrvVariant w;
  w.SetData(wide + 1, 12, false, bdtWideString);
  EXPECT_EQ(w.GetStringLength(), 3);
  // All 11 bytes are now filled, up to the end of the array. The scan has to stop at the size
  // given to SetData, because one more step would read outside the buffer.
  std::memset(buffer + 1, 'x', 11);
  a.SetData(buffer + 1, 11, false, bdtString);
  EXPECT_EQ(a.GetStringLength(), 11);  // no terminator within the field
}

TEST(CrvVariant, Negate) {
  TCrvVariant b;
  b.SetAsByte(5);
  b.Negate();
  EXPECT_EQ(b.DataType(), bdtSmallInt);  // an unsigned negation is signed and wider
  EXPECT_EQ(b.GetAsSmallInt(), -5);
  TCrvVariant f;
  // Negating a BOOLEAN is a logical not. The stored bytes are copied out directly because a
  // boolean getter could not tell 0xFFFF from 1, and the test pins the exact two-byte form of
  // true.
  f.SetAsBoolean(false);
  f.Negate();
  std::uint16_t stored = 0;
  std::memcpy(&stored, f.Data(), 2);
  EXPECT_EQ(stored, 0xFFFF);
  TCrvVariant t;
  t.SetAsStoredTime(5);
  ExpectCrvError([&] { t.Negate(); }, 30123, u"Cannot invert value with not numeric type 'TIME' - Native error: 30123");
  TCrvVariant m;
  // The negation of INT32_MIN would be 2147483648, one more than an INTEGER holds. The operation
  // must raise before it writes, hence the second look at the value.
  m.SetAsInteger(INT32_MIN);
  ExpectCrvError([&] { m.Negate(); }, 30125, u"Integer overflow in numeric operator '-' - Native error: 30125");
  EXPECT_EQ(m.GetAsInteger(), INT32_MIN);
  TCrvVariant c;
  c.SetAsCurrency(1.25);
  c.Negate();
  EXPECT_EQ(c.GetAsCurrency(), -1.25);
}

// Null means different things by type. In a concatenation it acts as an empty text on either side,
// so "abc" plus null stays "abc". In integer addition it absorbs the other operand: 1 plus null is
// null, still typed INTEGER.
TEST(CrvVariant, AddWithNulls) {
  TCrvVariant s, null(bdtString);
  s.SetAsAnsiString("abc");
  s.Add(null);
  EXPECT_EQ(s.GetAsAnsiString(), "abc");
  TCrvVariant one, nullInt(bdtInteger);
  one.SetAsInteger(1);
  one.Add(nullInt);
  EXPECT_TRUE(one.IsNull());
  EXPECT_EQ(one.DataType(), bdtInteger);
  TCrvVariant x;
  x.SetAsAnsiString("x");
  TCrvVariant empty(bdtString);
  empty.Add(x);
  EXPECT_EQ(empty.GetAsAnsiString(), "x");
  TCrvVariant abc;
  abc.SetAsAnsiString("ab");
  abc.Add(x);
  EXPECT_EQ(abc.GetAsAnsiString(), "abx");
}

TEST(CrvVariant, ArithmeticByCommonType) {
  TCrvVariant a, b;
  // Time counts milliseconds within the day and must carry into the date. 86000000 + 1000000 =
  // 87000000, which is one day of 86400000 plus 600000, so the date becomes 10 + 1 + 1 = 12.
  a.SetAsStoredTimeStamp({10, 86000000});
  b.SetAsStoredTimeStamp({1, 1000000});
  a.Add(b);
  const TCrvStoredTimeStamp sum = a.GetAsStoredTimeStamp();
  EXPECT_EQ(sum.Date, 12);
  EXPECT_EQ(sum.Time, 600000);

  TCrvVariant seven, two, zero;
  seven.SetAsInteger(7);
  two.SetAsInteger(2);
  zero.SetAsInteger(0);
  seven.Divide(two);
  EXPECT_EQ(seven.GetAsInteger(), 3);
  ExpectCrvError([&] { seven.Divide(zero); }, 30128, u"Division error: Division by zero - Native error: 30128");
  EXPECT_EQ(seven.GetAsInteger(), 3);  // unchanged after the error

  TCrvVariant s1, s2;
  s1.SetAsAnsiString("a");
  s2.SetAsAnsiString("b");
  ExpectCrvError([&] { s1.Divide(s2); }, 30127,
                 u"Not numeric argument in numeric operator '/' - Native error: 30127");
  ExpectCrvError([&] { s1.Multiply(s2); }, 30126,
                 u"Not numeric argument in numeric operator '*' - Native error: 30126");

  // WORD before SMALLINT meets in INTEGER, SMALLINT before WORD in WORD.
  TCrvVariant sm, w;
  // The receiver takes on the common type, so operand order shows in the result. sm is only read
  // by the first Add and is still -3 for the second, where -3 + 5 = 2 fits a WORD. A negative sum
  // there would be refused.
  sm.SetAsSmallInt(-3);
  w.SetAsWord(65535);
  w.Add(sm);
  EXPECT_EQ(w.DataType(), bdtInteger);
  EXPECT_EQ(w.GetAsInteger(), 65532);
  TCrvVariant w2;
  w2.SetAsWord(5);
  sm.Add(w2);
  EXPECT_EQ(sm.DataType(), bdtWord);
  EXPECT_EQ(sm.GetAsWord(), 2);
  TCrvVariant dbl, one;
  dbl.SetAsDouble(1.0);
  // The divisor is an INTEGER zero, but it meets the double in a floating type. The error is
  // therefore the floating point variant of 30128, and the result is never an infinity.
  one.SetAsInteger(0);
  ExpectCrvError([&] { dbl.Divide(one); }, 30128,
                 u"Division error: Floating point division by zero - Native error: 30128");
  TCrvVariant blob(bdtBlob), n;
  blob.SetData("0123456789", 10, true, bdtBlob);
  n.SetAsInteger(1);
  EXPECT_EQ(Raised([&] { blob.Add(n); }).NativeError, 30052);
}

// Integer results are exact or refused, whatever the widths of the operands: never the low
// bits of a result that its type cannot hold.
TEST(CrvVariant, IntegerResultsAreExactOrRefused) {
  enum Op { Add, Subtract, Multiply, Divide, Negate };
  // Each row reads as a op b. With code 0 the receiver must end with resultType and result;
  // otherwise the operation must raise that code and those two columns are not looked at. For
  // example, SMALLINT 200 * 200 = 40000 exceeds 32767 and expects 30125, while 100 * -300 = -30000
  // fits and is compared. Overflow in a division is reported as 30128 instead.
  const struct {
    TCrvBaseFieldType aType;
    Int64 a;
    Op op;
    TCrvBaseFieldType bType;
    Int64 b;
    TCrvBaseFieldType resultType;
    Int64 result;  // when code is 0
    int code;
  } cases[] = {
      {bdtInteger, INT32_MAX, Add, bdtInteger, 1, bdtInteger, 0, 30125},
      {bdtInteger, INT32_MIN, Add, bdtInteger, -1, bdtInteger, 0, 30125},
      {bdtInteger, INT32_MAX, Add, bdtInteger, -1, bdtInteger, INT32_MAX - 1, 0},
      {bdtInteger, INT32_MAX, Add, bdtLargeInt, 1, bdtLargeInt, 2147483648LL, 0},
      {bdtLargeInt, INT64_MAX, Add, bdtLargeInt, 1, bdtLargeInt, 0, 30125},
      {bdtLargeInt, INT64_MAX, Add, bdtInteger, INT32_MAX, bdtLargeInt, 0, 30125},
      {bdtLargeInt, INT64_MIN, Add, bdtLargeInt, -1, bdtLargeInt, 0, 30125},
      {bdtSmallInt, 200, Multiply, bdtSmallInt, 200, bdtSmallInt, 0, 30125},
      {bdtSmallInt, 100, Multiply, bdtSmallInt, -300, bdtSmallInt, -30000, 0},
      {bdtShortInt, 100, Add, bdtShortInt, 28, bdtShortInt, 0, 30125},
      {bdtByte, 200, Add, bdtByte, 100, bdtByte, 0, 30125},
      {bdtWord, 300, Multiply, bdtWord, 300, bdtWord, 0, 30125},
      {bdtCardinal, 4000000000LL, Add, bdtCardinal, 300000000, bdtCardinal, 0, 30125},
      {bdtCardinal, 4000000000LL, Add, bdtInteger, 1, bdtLargeInt, 4000000001LL, 0},
      {bdtInteger, 65536, Multiply, bdtInteger, 65536, bdtInteger, 0, 30125},
      {bdtLargeInt, 4294967296LL, Multiply, bdtLargeInt, 4294967296LL, bdtLargeInt, 0, 30125},
      {bdtLargeInt, -3037000499LL, Multiply, bdtLargeInt, 3037000499LL, bdtLargeInt, -9223372030926249001LL, 0},
      {bdtSmallInt, -3, Add, bdtWord, 2, bdtWord, 0, 30125},  // -1 is no WORD
      {bdtInteger, INT32_MIN, Divide, bdtInteger, -1, bdtInteger, 0, 30128},
      {bdtSmallInt, -32768, Divide, bdtSmallInt, -1, bdtSmallInt, 0, 30128},
      {bdtShortInt, -128, Divide, bdtShortInt, -1, bdtShortInt, 0, 30128},
      {bdtLargeInt, INT64_MIN, Divide, bdtLargeInt, -1, bdtLargeInt, 0, 30128},
      {bdtSmallInt, -7, Divide, bdtWord, 2, bdtWord, 0, 30128},  // -3 is no WORD
      {bdtCardinal, 4000000000LL, Divide, bdtCardinal, 3, bdtCardinal, 1333333333, 0},
      {bdtDate, INT32_MAX, Add, bdtInteger, 1, bdtDate, 0, 30125},
      {bdtDate, 700000, Add, bdtLargeInt, 4294967296LL, bdtDate, 0, 30125},  // not the low 32 bits
      {bdtDate, 700000, Add, bdtLargeInt, -1, bdtDate, 699999, 0},
      {bdtShortInt, -128, Negate, bdtUnknown, 0, bdtShortInt, 0, 30125},
      {bdtSmallInt, -32768, Negate, bdtUnknown, 0, bdtSmallInt, 0, 30125},
      {bdtLargeInt, INT64_MIN, Negate, bdtUnknown, 0, bdtLargeInt, 0, 30125},
      {bdtDate, INT32_MIN, Negate, bdtUnknown, 0, bdtDate, 0, 30125},
      {bdtByte, 255, Negate, bdtUnknown, 0, bdtSmallInt, -255, 0},
      {bdtWord, 65535, Negate, bdtUnknown, 0, bdtInteger, -65535, 0},
      {bdtCardinal, 4294967295LL, Negate, bdtUnknown, 0, bdtLargeInt, -4294967295LL, 0},
      {bdtSmallInt, -32767, Negate, bdtUnknown, 0, bdtSmallInt, 32767, 0},
      // A difference is checked as the true number: the smallest value may be subtracted.
      {bdtInteger, -1, Subtract, bdtInteger, INT32_MIN, bdtInteger, INT32_MAX, 0},
      {bdtInteger, INT32_MIN, Subtract, bdtInteger, INT32_MIN, bdtInteger, 0, 0},
      {bdtInteger, 0, Subtract, bdtInteger, INT32_MIN, bdtInteger, 0, 30125},
      {bdtInteger, INT32_MIN, Subtract, bdtInteger, 1, bdtInteger, 0, 30125},
      {bdtSmallInt, -32768, Subtract, bdtSmallInt, -32768, bdtSmallInt, 0, 0},
      {bdtShortInt, -1, Subtract, bdtShortInt, -128, bdtShortInt, 127, 0},
      {bdtShortInt, 0, Subtract, bdtShortInt, -128, bdtShortInt, 0, 30125},
      {bdtLargeInt, -1, Subtract, bdtLargeInt, INT64_MIN, bdtLargeInt, INT64_MAX, 0},
      {bdtLargeInt, 0, Subtract, bdtLargeInt, INT64_MIN, bdtLargeInt, 0, 30125},
      {bdtLargeInt, INT64_MIN, Subtract, bdtInteger, 1, bdtLargeInt, 0, 30125},
      {bdtInteger, INT32_MIN, Subtract, bdtLargeInt, INT64_MIN, bdtLargeInt, 9223372034707292160LL, 0},
      {bdtWord, 5, Subtract, bdtWord, 65535, bdtInteger, -65530, 0},  // as the sum with the negation
      {bdtByte, 0, Subtract, bdtCardinal, 4294967295LL, bdtLargeInt, -4294967295LL, 0},
      {bdtDate, 700000, Subtract, bdtLargeInt, 1, bdtDate, 699999, 0},
  };
  // Operands start as LARGEINT, which can hold each number in the table, and are then cast to the
  // wanted type. The rows thus rely on CastTo keeping an in-range value exactly; a fault there
  // would show up here as wrong arithmetic.
  auto make = [](TCrvVariant& v, TCrvBaseFieldType type, Int64 value) {
    v.SetAsLargeInt(value);
    v.CastTo(type);
  };
  for (const auto& c : cases) {
    // The index is the distance of c from the start of the array, which works only because the
    // loop binds by reference. A copy would have an unrelated address.
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    TCrvVariant a, b;
    make(a, c.aType, c.a);
    // Negation has no right operand. Its rows carry bdtUnknown in that column, which must not
    // reach CastTo, so b stays unset.
    if (c.op != Negate) make(b, c.bType, c.b);
    // The lambda works on a and b by reference, so the same code serves both the failing and the
    // succeeding rows, and the checks afterwards see what it did to a.
    auto run = [&] {
      switch (c.op) {
        case Add: a.Add(b); break;
        case Subtract: a.Subtract(b); break;
        case Multiply: a.Multiply(b); break;
        case Divide: a.Divide(b); break;
        case Negate: a.Negate(); break;
      }
    };
    if (c.code != 0) {
      EXPECT_EQ(Raised(run).NativeError, c.code);
      EXPECT_EQ(a.DataType(), c.aType);  // unchanged after the error
      // A date is compared by its stored day number. The other types are read as 64-bit integers,
      // so that a CARDINAL such as 4000000000 is not narrowed before the comparison.
      EXPECT_EQ(a.DataType() == bdtDate ? a.GetAsStoredDate() : a.GetAsLargeInt(), c.a);
      continue;
    }
    run();
    EXPECT_EQ(a.DataType(), c.resultType);
    EXPECT_EQ(a.DataType() == bdtDate ? a.GetAsStoredDate() : a.GetAsLargeInt(), c.result);
  }
  ExpectCrvError([] {
    TCrvVariant s;
    s.SetAsSmallInt(200);
    // Receiver and argument are the same object here, so the operation must not disturb one
    // operand before it has read the other.
    s.Multiply(s);
  }, 30125, u"Integer overflow in numeric operator '*' - Native error: 30125");
  ExpectCrvError([] {
    TCrvVariant i;
    i.SetAsInteger(INT32_MIN);
    TCrvVariant m;
    m.SetAsInteger(-1);
    i.Divide(m);
  }, 30128, u"Division error: Integer overflow - Native error: 30128");
  // An INTEGER added to a timestamp counts as days. The date is already at INT32_MAX, so one more
  // day has to raise instead of wrapping to a negative date.
  TCrvVariant stamp, days;
  stamp.SetAsStoredTimeStamp({INT32_MAX, 0});
  days.SetAsInteger(1);
  EXPECT_EQ(Raised([&] { stamp.Add(days); }).NativeError, 30125);
  EXPECT_EQ(stamp.GetAsStoredTimeStamp().Date, INT32_MAX);
}

// A cast into an integer type keeps the number or refuses it: never its low bits. The
// conversion routine itself (keys, comparisons) still keeps the low bits.
TEST(CrvVariant, CastsIntoIntegerTypesKeepTheNumberOrRefuseIt) {
  // Each row goes from text to the from type and then to the to type. Only the second step is
  // under test; the first has to succeed for every row.
  const struct {
    TCrvBaseFieldType from;
    const char* text;  // the value, as a text converted into from
    TCrvBaseFieldType to;
    const char16_t* message;  // null: the cast keeps the value
  } cases[] = {
      {bdtInteger, "70000", bdtSmallInt, u"Cannot cast from 'INTEGER' to 'SMALLINT' - Native error: 30051"},
      {bdtInteger, "-32768", bdtSmallInt, nullptr},
      {bdtInteger, "300", bdtByte, u"Cannot cast from 'INTEGER' to 'BYTE' - Native error: 30051"},
      {bdtInteger, "-1", bdtCardinal, u"Cannot cast from 'INTEGER' to 'CARDINAL' - Native error: 30051"},
      {bdtInteger, "-129", bdtShortInt, u"Cannot cast from 'INTEGER' to 'SHORTINT' - Native error: 30051"},
      {bdtLargeInt, "3000000000", bdtInteger, u"Cannot cast from 'LARGEINT' to 'INTEGER' - Native error: 30051"},
      {bdtLargeInt, "4294967295", bdtCardinal, nullptr},
      {bdtCardinal, "4294967295", bdtInteger, u"Cannot cast from 'CARDINAL' to 'INTEGER' - Native error: 30051"},
      {bdtDouble, "70000.5", bdtSmallInt, u"Cannot cast from 'FLOAT' to 'SMALLINT' - Native error: 30051"},
      {bdtDouble, "1e300", bdtInteger, u"Cannot cast from 'FLOAT' to 'INTEGER' - Native error: 30051"},
      {bdtDouble, "-32768.9", bdtSmallInt, nullptr},
      {bdtString, "70000", bdtSmallInt, u"Cannot cast from 'STRING' to 'SMALLINT' - Native error: 30051"},
      {bdtString, "3000000000", bdtCardinal, nullptr},
      {bdtString, "x", bdtSmallInt, u"Cannot cast from 'STRING' to 'SMALLINT' - Native error: 30051"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TCrvVariant v;
    v.SetAsAnsiString(c.text);
    v.CastTo(c.from);
    // The expected number comes by another route: text to double, then truncated. Doubles are
    // exact for integers of this size. It is computed only for accepted rows, since a text such as
    // "x" has no number to compare. Truncation precedes the range check, so -32768.9 becomes
    // -32768 and still fits a SMALLINT.
    TCrvVariant expected;
    if (!c.message) {
      expected.SetAsAnsiString(c.text);
      expected.CastTo(bdtDouble);
    }
    if (c.message) {
      ExpectCrvError([&] { v.CastTo(c.to); }, 30051, c.message);
      EXPECT_EQ(v.DataType(), c.from);
      continue;
    }
    v.CastTo(c.to);
    EXPECT_EQ(v.DataType(), c.to);
    EXPECT_EQ(v.GetAsLargeInt(), static_cast<Int64>(std::trunc(expected.GetAsDouble())));
  }
  Int32 size = 0;
  const Int32 wide = 70000;
  // ConvertValue returns a block that the caller must release through MemoryManager. Unlike CastTo
  // it does not refuse 70000: the low 16 bits are 70000 - 65536 = 4464.
  void* low = ConvertValue(&wide, 4, bdtInteger, size, bdtSmallInt);
  std::int16_t bits = 0;
  std::memcpy(&bits, low, 2);
  MemoryManager.FreeAndNillMem(low);
  EXPECT_EQ(bits, 4464);
}

// Narrowing happens only when the text survives it. "abc" becomes a STRING, but U+4E2D keeps its
// value wide, and no error is raised, so callers must check DataType afterwards.
TEST(CrvVariant, NarrowWideString) {
  TCrvVariant v;
  v.SetAsWideString(u"abc");
  v.NarrowWideString();
  EXPECT_EQ(v.DataType(), bdtString);
  EXPECT_EQ(v.GetAsAnsiString(), "abc");
  TCrvVariant w;
  w.SetAsWideString(u"a\u4E2D");
  w.NarrowWideString();
  EXPECT_EQ(w.DataType(), bdtWideString);
}

// The first flag asks for the raw code crFirstNull when the left value is null. Without it a null
// sorts below any number used here and equals another null, which gives sorting a consistent
// order.
TEST(CrvVariant, CompareOrdersNullsFirstUnlessRawCodesAreAsked) {
  TCrvVariant n(bdtInteger), five;
  five.SetAsInteger(5);
  EXPECT_EQ(n.Compare(five, true, false, false), crFirstNull);
  EXPECT_EQ(n.Compare(five, false, false, false), crLess);
  EXPECT_EQ(five.Compare(n, false, false, false), crGreater);
  EXPECT_EQ(n.Compare(n, false, false, false), crEqual);
  TCrvVariant text, prefix;
  text.SetAsAnsiString("abcdef");
  prefix.SetAsAnsiString("ABC");
  // With the last two flags set, letter case is ignored and only the three characters of the
  // prefix count. Clearing the last flag brings the remaining "def" into play and the longer text
  // is greater.
  EXPECT_EQ(text.Compare(prefix, false, true, true), crEqual);
  EXPECT_EQ(text.Compare(prefix, false, true, false), crGreater);
}

TEST(CrvVariant, AssignSetDataAndGetData) {
  Byte record[6] = {0, 42, 0, 0, 0, 9};
  TCrvVariant borrowed;
  // Passing false as the copy argument makes the value point into the record. It starts at index 1
  // and reads 42, 0, 0, 0 as little-endian 42; the 9 behind it belongs to no part of the value.
  borrowed.SetData(record + 1, 4, false, bdtInteger);
  EXPECT_TRUE(borrowed.IsReference());
  EXPECT_EQ(borrowed.GetAsInteger(), 42);
  record[1] = 43;  // the value reads the record's bytes
  EXPECT_EQ(borrowed.GetAsInteger(), 43);
  borrowed.SetAsInteger(1);  // a setter gives it a block of its own
  EXPECT_FALSE(borrowed.IsReference());
  EXPECT_EQ(record[1], 43);

  TCrvVariant copy;
  copy.Assign(borrowed, true);
  EXPECT_NE(copy.Data(), borrowed.Data());
  TCrvVariant ref;
  // Without the copy flag both variants share one block, so the source has to outlive the
  // reference. Here ref is declared after borrowed and is therefore destroyed first.
  ref.Assign(borrowed, false);
  EXPECT_EQ(ref.Data(), borrowed.Data());

  // Bytes taken from the value's own block survive the block's replacement.
  TCrvVariant text;
  text.SetAsAnsiString("abcdef");
  // The source lies inside the block that the call is about to replace, so the three bytes have to
  // be taken before that block is released.
  text.SetData(static_cast<const Byte*>(text.Data()) + 2, 3, true, bdtBytes);
  EXPECT_EQ(std::memcmp(text.Data(), "cde", 3), 0);
  text.Clear(bdtUnknown);
  text.SetAsAnsiString("abcdef");
  // Even when asked only to borrow, the value must copy here: a reference into its own old block
  // would dangle once that block is gone. IsReference therefore reports false.
  text.SetData(static_cast<const Byte*>(text.Data()) + 1, 2, false, bdtBytes);
  EXPECT_FALSE(text.IsReference());
  EXPECT_EQ(std::memcmp(text.Data(), "bc", 2), 0);

  Int32 out = 0;
  // A buffer smaller than the value is an error, not a partial copy: two bytes cannot take a
  // four-byte INTEGER.
  ExpectCrvError([&] { copy.GetData(&out, 2); }, 20056, u"Buffer size exceeded - Native error: 20056");
  EXPECT_TRUE(copy.GetData(&out, 4));
  EXPECT_EQ(out, 1);
  TCrvVariant emptyText;
  emptyText.SetData("", 1, true, bdtString);
  char c = 'x';
  EXPECT_FALSE(emptyText.GetData(&c, -1));
}

TEST(CrvVariant, CastsAndSetDataType) {
  TCrvVariant memo;
  // Only 4 bytes of the literal are taken, and a MEMO has no terminator of its own. The cast to
  // STRING has to append one, which makes the size 5.
  memo.SetData("memo text", 4, true, bdtMemo);
  memo.CastTo(bdtString);
  EXPECT_EQ(memo.DataSize(), 5);
  EXPECT_EQ(memo.GetAsAnsiString(), "memo");
  TCrvVariant text;
  text.SetAsAnsiString("abc");
  EXPECT_EQ(Raised([&] { text.CastTo(bdtInteger); }).NativeError, 30051);
  EXPECT_EQ(text.GetAsAnsiString(), "abc");  // unchanged
  // CastTo and SetDataType treat a failed conversion in opposite ways: the first raises and keeps
  // "abc", the second gives priority to the new type and silently drops the value.
  text.SetDataType(bdtInteger);               // the failure clears it
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.DataType(), bdtInteger);
  TCrvVariant longText;
  longText.SetAsAnsiString(std::string(300, 'q'));
  // The cast to BLOB carries the terminator along, so 300 characters become 301 bytes.
  longText.CastTo(bdtBlob);
  EXPECT_EQ(longText.DataSize(), 301);
  // A byte array keeps its whole length through copies and its stream form.
  TCrvVariant bytes;
  bytes.SetData("\x01\x02\x03\x04\x05", 5, true, bdtBytes);
  TCrvVariant copy;
  copy.Assign(bytes, true);
  ASSERT_EQ(copy.DataSize(), 5);
  EXPECT_EQ(std::memcmp(copy.Data(), "\x01\x02\x03\x04\x05", 5), 0);
  TCrvMemoryStream s;
  copy.SaveToStream(s);
  // Saving leaves the position at the end of the stream, so loading has to start with a rewind.
  s.SetPosition(0);
  TCrvVariant back;
  back.LoadFromStream(s);
  ASSERT_EQ(back.DataSize(), 5);
  EXPECT_EQ(std::memcmp(back.Data(), "\x01\x02\x03\x04\x05", 5), 0);
}

TEST(CrvVariant, FrameworkVariants) {
  TCrvVariant v;
  // 2^40 does not fit 32 bits, so a round trip through any narrower type would lose it.
  v.SetAsVariant(fw::Variant(Int64{1} << 40));
  EXPECT_EQ(v.DataType(), bdtLargeInt);
  fw::Variant out;
  v.GetAsVariant(out);
  EXPECT_EQ(out.VarType(), fw::varInt64);
  EXPECT_EQ(out.AsInt64(), Int64{1} << 40);
  TCrvVariant s;
  s.SetAsVariant(fw::Variant(u"text"));
  EXPECT_EQ(s.DataType(), bdtWideString);
  TCrvVariant n(bdtInteger);
  n.SetAsInteger(3);
  n.SetAsVariant(fw::Variant::Null());
  EXPECT_TRUE(n.IsNull());
  n.GetAsVariant(out);
  EXPECT_TRUE(out.IsNull());
  ExpectCrvError([&] { n.SetAsVariant(fw::Variant(fw::TBytes{1, 2})); }, 30113,
                 u"Unsupported Variant Type 8209 - Native error: 30113");
  TCrvVariant memo;
  memo.SetData("m", 1, true, bdtMemo);
  // MEMO and BLOB are both refused, but at different points: a MEMO as an unsupported type with
  // 30114, a BLOB as a failed cast to STRING with 30052.
  ExpectCrvError([&] { memo.GetAsVariant(out); }, 30114, u"Unsupported Variant Type MEMO - Native error: 30114");
  TCrvVariant blob;
  blob.SetData("0123456789", 10, true, bdtBlob);
  ExpectCrvError([&] { blob.GetAsVariant(out); }, 30052, u"Cannot cast from 'BLOB' to 'STRING' - Native error: 30052");
  TCrvVariant when;
  when.SetAsDate(45000.0);
  when.GetAsVariant(out);
  EXPECT_EQ(out.VarType(), fw::varDate);
  EXPECT_EQ(out.AsDateTime(), 45000.0);
}

// ---- Stream form --------------------------------------------------------------------------

TEST(CrvVariant, StreamFormGoldenBytes) {
  // The layout is a type byte, a null byte (255 for null, 0 otherwise), a four-byte little-endian
  // size and the data. A null stops after two bytes. The size of a text includes its terminator,
  // so "ab" is written with size 3. Stored data depends on these bytes, so a change here breaks
  // what was saved before.
  TCrvVariant null(bdtInteger);
  TCrvMemoryStream s1;
  null.SaveToStream(s1);
  EXPECT_EQ(ReadAll(s1), (Bytes{7, 255}));

  TCrvVariant five;
  five.SetAsInteger(5);
  TCrvMemoryStream s2;
  five.SaveToStream(s2);
  EXPECT_EQ(ReadAll(s2), (Bytes{7, 0, 4, 0, 0, 0, 5, 0, 0, 0}));

  TCrvVariant text;
  text.SetAsAnsiString("ab");
  TCrvMemoryStream s3;
  text.SaveToStream(s3);
  EXPECT_EQ(ReadAll(s3), (Bytes{3, 0, 3, 0, 0, 0, 'a', 'b', 0}));

  // Loading replaces type and value together, even in a variant created with a type: the DOUBLE 9
  // turns into a null INTEGER and then into a STRING.
  TCrvVariant back(bdtDouble);
  back.SetAsDouble(9);
  s1.SetPosition(0);
  back.LoadFromStream(s1);
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(back.DataType(), bdtInteger);
  s3.SetPosition(0);
  back.LoadFromStream(s3);
  EXPECT_EQ(back.GetAsAnsiString(), "ab");
}

TEST(CrvVariant, DamagedStreamsAreRefused) {
  // The code tells how far reading got: 10183 without a type byte, 10184 without a null byte,
  // 10185 for a size that is cut off or does not suit the type, 10186 when the data runs short.
  // The row claiming 0x7FFFFFFF bytes has a single one behind it.
  struct Case {
    Bytes Stream;
    Int32 Code;
  } cases[] = {
      {{}, 10183},
      {{7}, 10184},
      {{7, 0, 4, 0}, 10185},
      {{7, 0, 4, 0, 0, 0, 5}, 10186},
      {{7, 0, 2, 0, 0, 0, 5, 0}, 10185},                     // an INTEGER of two bytes
      {{3, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10185},               // negative size
      {{3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}, 10186},          // more than the stream holds
      {{3, 0, 2, 0, 0, 0, 'a', 'b'}, 10185},                 // text without its terminator
      {{4, 0, 3, 0, 0, 0, 'a', 0, 0}, 10185},                // odd UTF-16 size
      {{99, 0, 1, 0, 0, 0, 0}, 10185},                       // unknown type
  };
  for (const auto& c : cases) {
    TCrvVariant v;
    // The preset 77 shows that a failed load does not touch the target. It would be lost if the
    // type or block were replaced before the whole stream had been checked.
    v.SetAsInteger(77);
    TCrvMemoryStream s;
    if (!c.Stream.empty()) WriteBytes(s, c.Stream);
    s.SetPosition(0);
    try {
      v.LoadFromStream(s);
      ADD_FAILURE() << "accepted";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, c.Code);
    }
    EXPECT_EQ(v.GetAsInteger(), 77);
  }
}

// Damages valid stream forms at random. A load may succeed or raise ECrvException; any other
// exception fails the test. The generator has a fixed seed, so a failing round can be repeated.
TEST(CrvVariant, SeededMutationsOfTheStreamFormLoadSafely) {
  std::vector<Bytes> seeds;
  for (int kind = 0; kind < 4; ++kind) {
    TCrvVariant v;
    if (kind == 0) v.SetAsAnsiString("some text");
    if (kind == 1) v.SetAsWideString(u"wide");
    if (kind == 2) v.SetAsStoredTimeStamp({5, 6});
    if (kind == 3) v.SetAsExtended(1.5);
    TCrvMemoryStream s;
    v.SaveToStream(s);
    seeds.push_back(ReadAll(s));
  }
  std::mt19937 rng(424242);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] = static_cast<Byte>(rng());
    // About one round in five is also cut to a strictly shorter length, possibly zero. The seeds
    // are never empty, so the modulo by b.size() is always defined.
    if (rng() % 5 == 0) b.resize(rng() % b.size());
    TCrvMemoryStream s;
    if (!b.empty()) WriteBytes(s, b);
    s.SetPosition(0);
    TCrvVariant v;
    try {
      v.LoadFromStream(s);
    } catch (const ECrvException&) {
      continue;
    }
    // Whatever loaded reads back (or refuses to convert) without running past its block.
    (void)v.GetStringLength();
    try {
      (void)v.GetAsWideString();
    } catch (const ECrvException&) {
    }
  }
}

}  // namespace crv::testing::variant
