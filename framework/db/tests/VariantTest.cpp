/*
 * Pins down how a Variant reports its type code, converts, copies and compares, including the
 * exact error texts callers see. Most tests walk a table of cases built on the spot; conversions
 * expected to fail are wrapped in lambdas and run through one helper that checks the exception.
 * The tests share no state, so they can run in any order, and a failing table row does not stop
 * the rows after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "framework/db/Variant.h"

using namespace fw;

namespace {

// Runs f once and passes only if it throws EVariantError with exactly this message. Another
// exception type is not caught here and ends the calling test, so the remaining table rows would
// not run.
template <typename F>
void ExpectVariantError(F&& f, const char16_t* message) {
  try {
    f();
    // Reached only when f returns normally. ADD_FAILURE records a non-fatal failure, so the
    // caller's loop goes on.
    ADD_FAILURE() << "no EVariantError, expected: " << ToUtf8(message);
  } catch (const EVariantError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace

// The expected codes are written as literals, so renumbering a constant in the library fails here.
// An array's code is its item code plus 0x2000: a single byte gives 0x0011, a byte array 0x2011.
TEST(Variant, TypesKeepThePlatformCodes) {
  struct Case {
    Variant value;
    TVarType vt;
  } cases[] = {
      {Variant(), 0x0000},
      {Variant::Null(), 0x0001},
      {Variant(std::int16_t{1}), 0x0002},
      {Variant(std::int32_t{1}), 0x0003},
      {Variant(1.5), 0x0005},
      {Variant::FromDateTime(2.25), 0x0007},
      {Variant(true), 0x000B},
      {Variant(std::int8_t{1}), 0x0010},
      {Variant(std::uint8_t{1}), 0x0011},
      {Variant(std::uint16_t{1}), 0x0012},
      {Variant(std::uint32_t{1}), 0x0013},
      {Variant(std::int64_t{1}), 0x0014},
      {Variant(u"text"), 0x0102},
      {Variant(TBytes{1, 2}), 0x2011},
      {Variant::ArrayOf({Variant(1), Variant(u"a")}), 0x200C},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.VarType(), c.vt) << c.vt;
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_TRUE(Variant().IsClear() && Variant::Null().IsClear());
  // Zero is a value: only Empty and Null count as clear.
  EXPECT_FALSE(Variant(0).IsClear());
}

TEST(Variant, ConvertsBetweenNumbersTextAndBooleans) {
  // Doubles round halves to even; Booleans are -1 and 0; text is read invariantly.
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  // Together with 2.5 giving 2, this rules out truncation (3.5 would give 3) and rounding halves
  // up (2.5 would give 3).
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(false).AsDouble(), 0);
  EXPECT_EQ(Variant(u" 42").AsInteger(), 42);
  // Text with a fraction is rounded, not cut off or refused: 1.5 becomes 2.
  EXPECT_EQ(Variant(u"1.5").AsInteger(), 2);
  // Nine billion lies beyond the 32-bit range, so the text must not pass through a 32-bit integer.
  EXPECT_EQ(Variant(u"9000000000").AsInt64(), 9000000000LL);
  EXPECT_EQ(Variant(u"0.25").AsDouble(), 0.25);
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  EXPECT_FALSE(Variant(u"0").AsBoolean());
  EXPECT_TRUE(Variant(7).AsBoolean());
  // The unsigned value must widen without a sign: read as a signed 32-bit number it would come out
  // as -294967296.
  EXPECT_EQ(Variant(std::uint32_t{4000000000u}).AsInt64(), 4000000000LL);
  EXPECT_EQ(Variant(std::int64_t{-5}).AsString(), u"-5");
  EXPECT_EQ(Variant(0.5).AsString(), u"0.5");
  EXPECT_EQ(Variant(true).AsString(), u"True");
  EXPECT_EQ(Variant(false).AsString(), u"False");
  // Day 0 is 30 December 1899; at midnight the text carries the date alone.
  EXPECT_EQ(Variant::FromDateTime(0).AsString(), u"1899/12/30");
  EXPECT_EQ(Variant::FromDateTime(1.75).AsDouble(), 1.75);
  // Dates count days from that same day 0, so 28 May 2014 is day 41787.
  EXPECT_EQ(Variant(u"2014/05/28").AsDateTime(), 41787);
  EXPECT_EQ(Variant(TBytes{1, 2, 3}).AsBytes(), (TBytes{1, 2, 3}));
}

// Empty converts to the zero or empty value of the target type, whereas Null raises, as
// RefusedConversionsRaise checks.
TEST(Variant, EmptyReadsAsNothing) {
  const Variant empty;
  EXPECT_EQ(empty.AsInteger(), 0);
  EXPECT_EQ(empty.AsInt64(), 0);
  EXPECT_EQ(empty.AsDouble(), 0);
  EXPECT_FALSE(empty.AsBoolean());
  EXPECT_EQ(empty.AsString(), u"");
  EXPECT_TRUE(empty.AsBytes().empty());
  EXPECT_TRUE(empty.AsArray().empty());
}

TEST(Variant, ArrayKeepsItsItemsInOrder) {
  const Variant a = Variant::ArrayOf({Variant(20), Variant(u"y"), Variant::Null()});
  const Variant copy = a;
  ASSERT_TRUE(copy.IsArray());
  // ASSERT rather than EXPECT: a wrong size ends the test before the indexing below could run past
  // the end.
  ASSERT_EQ(copy.AsArray().size(), 3u);
  EXPECT_EQ(copy.AsArray()[0].AsInteger(), 20);
  EXPECT_EQ(copy.AsArray()[1].AsString(), u"y");
  EXPECT_TRUE(copy.AsArray()[2].IsNull());
  EXPECT_EQ(Variant::VarTypeName(a.VarType()), u"Array Variant");
}

TEST(Variant, RefusedConversionsRaise) {
  struct Case {
    // Deferred in a function so that the exception is thrown inside the helper's try block, not
    // while the table is being built.
    std::function<void()> convert;
    const char16_t* message;
  } cases[] = {
      {[] { (void)Variant::Null().AsInteger(); }, u"Could not convert variant of type (Null) into type (Integer)"},
      {[] { (void)Variant::Null().AsString(); },
       u"Could not convert variant of type (Null) into type (UnicodeString)"},
      {[] { (void)Variant(u"abc").AsInt64(); },
       u"Could not convert variant of type (UnicodeString) into type (Int64)"},
      {[] { (void)Variant(u"abc").AsDouble(); },
       u"Could not convert variant of type (UnicodeString) into type (Double)"},
      {[] { (void)Variant(u"maybe").AsBoolean(); },
       u"Could not convert variant of type (UnicodeString) into type (Boolean)"},
      {[] { (void)Variant(u"no date").AsDateTime(); },
       u"Could not convert variant of type (UnicodeString) into type (Date)"},
      {[] { (void)Variant(u"01").AsBytes(); },
       u"Could not convert variant of type (UnicodeString) into type (Array Byte)"},
      {[] { (void)Variant(TBytes{1}).AsString(); },
       u"Could not convert variant of type (Array Byte) into type (UnicodeString)"},
      {[] { (void)Variant(TBytes{1}).AsInteger(); },
       u"Could not convert variant of type (Array Byte) into type (Integer)"},
      {[] { (void)Variant::ArrayOf({Variant(1)}).AsInteger(); },
       u"Could not convert variant of type (Array Variant) into type (Integer)"},
      {[] { (void)Variant::ArrayOf({Variant(u"a")}).AsString(); },
       u"Could not convert variant of type (Array Variant) into type (UnicodeString)"},
      {[] { (void)Variant(u"a").AsArray(); },
       u"Could not convert variant of type (UnicodeString) into type (Array Variant)"},
      {[] { (void)Variant(std::int64_t{1} << 31).AsInteger(); },
       u"Overflow while converting variant of type (Int64) into type (Integer)"},
      {[] { (void)Variant(-2147483648.5 - 1).AsInteger(); },
       u"Overflow while converting variant of type (Double) into type (Integer)"},
      {[] { (void)Variant(1e19).AsInt64(); }, u"Overflow while converting variant of type (Double) into type (Int64)"},
      {[] { (void)Variant(u"1e30").AsInteger(); },
       u"Overflow while converting variant of type (UnicodeString) into type (Integer)"},
  };
  // Unreadable text and out-of-range values get different messages: "abc" could not be converted,
  // while "1e30" is a number and reports an overflow.
  for (const Case& c : cases) ExpectVariantError(c.convert, c.message);
  // The lowest 32-bit value itself still fits; the table's -2147483649.5 lies past it and
  // overflows.
  EXPECT_EQ(Variant(-2147483648.0).AsInteger(), INT32_MIN);
}

// vrNotEqual also stands for pairs without an order, such as Null against 0, NaN against itself,
// or differing byte arrays.
TEST(Variant, ComparesByValue) {
  using enum TVariantRelationship;
  struct Case {
    Variant a, b;
    // Text against a number compares numerically: "10" is greater than 9, though as text it would
    // sort before "9". Text that is no number, like "ten", is merely unequal. The two large Int64
    // values differ by one above 2^53, where a comparison through Double would call them equal.
    TVariantRelationship expected;
  } cases[] = {
      {Variant(), Variant(), vrEqual},
      {Variant::Null(), Variant::Null(), vrEqual},
      {Variant(), Variant::Null(), vrNotEqual},
      {Variant::Null(), Variant(0), vrNotEqual},
      {Variant(u""), Variant::Null(), vrNotEqual},
      {Variant(std::int16_t{3}), Variant(std::int64_t{3}), vrEqual},
      {Variant(std::int64_t{9007199254740993LL}), Variant(std::int64_t{9007199254740992LL}), vrGreaterThan},
      {Variant(2), Variant(2.5), vrLessThan},
      {Variant::FromDateTime(1.5), Variant(1.5), vrEqual},
      {Variant(u"abc"), Variant(u"abd"), vrLessThan},
      {Variant(u"b"), Variant(u"B"), vrGreaterThan},
      {Variant(u"10"), Variant(9), vrGreaterThan},
      {Variant(u"ten"), Variant(10), vrNotEqual},
      {Variant(true), Variant(-1), vrEqual},
      {Variant(false), Variant(true), vrLessThan},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), vrEqual},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 3}), vrNotEqual},
      {Variant(TBytes{}), Variant(TBytes{}), vrEqual},
      {Variant(TBytes{}), Variant(), vrNotEqual},
      {Variant(TBytes{0x31}), Variant(u"1"), vrNotEqual},
      {Variant(std::numeric_limits<double>::quiet_NaN()), Variant(std::numeric_limits<double>::quiet_NaN()), vrNotEqual},
      {Variant::ArrayOf({Variant(1), Variant(u"a")}), Variant::ArrayOf({Variant(std::int64_t{1}), Variant(u"a")}), vrEqual},
      {Variant::ArrayOf({Variant(1), Variant(u"a")}), Variant::ArrayOf({Variant(1), Variant(u"b")}), vrNotEqual},
      {Variant::ArrayOf({Variant(1)}), Variant::ArrayOf({Variant(1), Variant(1)}), vrNotEqual},
      {Variant::ArrayOf({Variant(1)}), Variant(1), vrNotEqual},
      {Variant::ArrayOf({}), Variant::ArrayOf({}), vrEqual},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(VarCompareValue(cases[i].a, cases[i].b), cases[i].expected) << "case " << i;
    // The == operator must agree with VarCompareValue: true for vrEqual and false for every other
    // result.
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].expected == vrEqual) << "case " << i;
  }
  EXPECT_TRUE(Variant(1) != Variant(2));
}
