/*
 * Builds small expression trees by hand, without lexer or parser, and checks the values, types,
 * sizes, errors and index scan conditions that the nodes give. The builders return owned nodes,
 * which are moved into argument lists and then into the parent node, so a tree belongs to its
 * root. Truth and Show evaluate a root and turn the result into a short string that the tables
 * compare. Field nodes read the current record of a test cursor, so a test changes the record
 * between evaluations and uses the same tree again. The two fixtures share such a cursor among
 * their helpers: one runs groups of rows through aggregates, the other turns conditions into index
 * keys.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/sql/tests/CrvExprTestCursor.h"
#include "framework/rtl/DateUtils.h"

using namespace crv;
using crv::testing::ExpectCrvError;
using crv::testing::TFieldCursor;

namespace {

// ---- Building trees -------------------------------------------------------------------

using P = TCrvExprNodePtr;

// Only the setter is called here, and the tests rely on it to fix the type as well: Int(1) summed
// with Dbl(2.5) must report a float type.
P Int(Int32 v) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.SetAsInteger(v);
  return c;
}
P Dbl(double v) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.SetAsDouble(v);
  return c;
}
P Str(const char* v) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  // The narrow string type is chosen before the text is stored. WStr does the same with the wide
  // type, and tests such as the narrowing by Prepare depend on the two staying different.
  c->Value.Clear(bdtString);
  c->Value.SetAsAnsiString(v);
  return c;
}
P WStr(const char16_t* v) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.Clear(bdtWideString);
  c->Value.SetAsWideString(v);
  return c;
}
P Bool(bool v) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.SetAsBoolean(v);
  return c;
}
// A NULL of a type (a parameter without value, a NULL field read into a constant).
P Null(TCrvBaseFieldType t = bdtInteger) {
  // Without an argument this is an integer NULL. Tests on texts, dates or conditions pass the type
  // they need, because the type of a NULL operand can matter even though it has no value.
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.Clear(t);
  return c;
}
// The word NULL, as the parser builds it: an integer-typed NULL.
P NullWord() {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.Clear(bdtInteger);
  // This flag is the only difference from Null(): both hold an integer NULL, but Null() = Null()
  // can be true while a comparison with the flagged node is False.
  c->NullWord = true;
  return c;
}
P Date(int y, int m, int d) {
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.Clear(bdtDate);
  c->Value.SetAsDate(fw::EncodeDate(y, m, d));
  return c;
}

// The nodes are moved in one at a time because the elements of a std::initializer_list are const
// and could only be copied, which would not hand over ownership. The longer overloads build on the
// shorter ones and keep the order of the arguments.
std::vector<P> Args(P a) {
  std::vector<P> v;
  v.push_back(std::move(a));
  return v;
}
std::vector<P> Args(P a, P b) {
  auto v = Args(std::move(a));
  v.push_back(std::move(b));
  return v;
}
std::vector<P> Args(P a, P b, P c) {
  auto v = Args(std::move(a), std::move(b));
  v.push_back(std::move(c));
  return v;
}

// The operator code is passed on as it is, so a test can give a node an operator of another kind,
// such as eoConcat here or eoSum in Text, and check how it is refused.
P Arith(Byte op, std::vector<P> args) { return std::make_unique<TCrvExprNodeArithmetic>(op, std::move(args)); }
P Text(Byte op, std::vector<P> args) { return std::make_unique<TCrvExprNodeStringFunction>(op, std::move(args)); }
// Takes the operands in reading order, while the node's constructor wants the right one first and
// lists the three options in another order. They are all bools or all nodes, so the compiler would
// not notice a swap; Bin(eoLess, Int(1), Int(5)) would then quietly test 5 < 1.
P Bin(Byte op, P left, P right, bool nullsNeverMatch = false, bool caseInsensitive = false, bool partial = false) {
  return std::make_unique<TCrvExprNodeComparison>(op, partial, caseInsensitive, nullsNeverMatch, std::move(right),
                                                  std::move(left));
}
// The children are assigned after construction, which lets a test build a node with no operands at
// all. Case is ignored unless the caller says otherwise, so the IN tests match 'b' with 'B', and a
// LIKE test about case has to pass the option itself.
P Logic(Byte op, std::vector<P> args, bool caseInsensitive = true, const UnicodeString& escape = u"") {
  auto n = std::make_unique<TCrvExprNodeBoolean>(op, escape, false, caseInsensitive);
  n->Children = std::move(args);
  return n;
}

// "T", "F", "N" (NULL) for a truth value.
std::string Truth(TCrvExprNode& node) {
  // NULL has to be asked for before the boolean is read, otherwise it could not be told from a
  // truth value. The result is copied into a string, so a temporary tree may be passed: it lives
  // until the end of the full expression.
  const TCrvVariant* v = node.GetValue();
  if (v->IsNull()) return "N";
  return v->GetAsBoolean() ? "T" : "F";
}
// Any letter other than N and T gives False, so a mistyped operand in a table would pass as F.
P T3(char c) { return c == 'N' ? Null(bdtLogical) : Bool(c == 'T'); }

// ---- Type and size rules --------------------------------------------------------------

TEST(CrvExprNode, ResultTypeCombinesTheOperandsInOrder) {
  // One operand can decide the type of the whole node: an integer with a double gives a float, an
  // integer with a text gives a string. In the third sum two integers come first and only the last
  // operand is a double, so the node must look at all three.
  EXPECT_EQ(Arith(eoSum, Args(Int(1), Dbl(2.5)))->GetDataType(), adtFloat);
  EXPECT_EQ(Arith(eoSum, Args(Int(1), Str("x")))->GetDataType(), adtString);
  EXPECT_EQ(Arith(eoMultiply, Args(Int(2), Int(3), Dbl(1)))->GetDataType(), adtFloat);
  // Conditions report their operands' type, not LOGICAL.
  EXPECT_EQ(Bin(eoEqual, Int(1), Int(2))->GetDataType(), adtInteger);
  // A boolean and a date have no common type, and the empty list below has no type to start from.
  // Both end in the same error instead of a default type.
  ExpectCrvError([] { Arith(eoSum, Args(Bool(true), Date(2004, 1, 1)))->GetDataType(); }, 30283,
                 u"Cannot determine expression type - Native error: 30283");
  ExpectCrvError([] { Arith(eoSum, {})->GetDataType(); }, 30283,
                 u"Cannot determine expression type - Native error: 30283");
  // Functions with a type of their own.
  EXPECT_EQ(Arith(eoCeil, Args(Dbl(1.2)))->GetDataType(), adtInteger);
  // The number of arguments decides the type: ROUND(x) is an integer, ROUND(x, digits) stays a
  // float. The values in ArithmeticResults must agree, with INTEGER:2 for 2.5 and FLOAT:2.34 for
  // 2.345 to two digits.
  EXPECT_EQ(Arith(eoRound, Args(Dbl(1.2)))->GetDataType(), adtInteger);
  EXPECT_EQ(Arith(eoRound, Args(Dbl(1.2), Int(1)))->GetDataType(), adtFloat);
  EXPECT_EQ(Arith(eoAbs, Args(Int(-1)))->GetDataType(), adtInteger);
  EXPECT_EQ(Text(eoLength, Args(Str("ab")))->GetDataType(), adtInteger);
  EXPECT_EQ(Text(eoUpper, Args(WStr(u"ab")))->GetDataType(), adtWideString);
}

TEST(CrvExprNode, AnEmptyNodeEvaluatesAnywhereAndAggregatesNothing) {
  // With no operands, the questions asked of every child hold by default, so the node can be
  // evaluated even with null arguments and uses no field outside the list. The question whether
  // some child aggregates is answered with no.
  auto n = Logic(eoAnd, {});
  EXPECT_TRUE(n->CanEvaluateOnAO(nullptr, nullptr, false, nullptr));
  EXPECT_TRUE(n->UsesOnlyFields(u"A;B"));
  EXPECT_FALSE(n->IsAggregated());
}

TEST(CrvExprNode, ConcatenationSizeWrapsOtherTypesInOneCast) {
  TFieldCursor cursor{{"NAME", adtChar, 10}};
  // Asking for the size changes the tree: the CHAR field is replaced by a cast around it. The size
  // is 10 + 3 = 13 both times, and the second call must find the cast already there, or the tree
  // would grow with each call.
  auto concat = Text(eoConcat, Args(std::make_unique<TCrvExprNodeField>(&cursor, u"", u"NAME"), Str("abc")));
  EXPECT_EQ(concat->GetDataSize(), 13);
  EXPECT_NE(dynamic_cast<TCrvExprNodeCast*>(concat->Child(0)), nullptr);
  EXPECT_EQ(concat->GetDataSize(), 13);
  EXPECT_EQ(dynamic_cast<TCrvExprNodeCast*>(concat->Child(0)->Child(0)), nullptr) << "a second cast was added";

  // An integer counts with the width of its longest text, not of its present value: -2147483648
  // has 11 characters, so the sum is 2 + 11 although 12345 has five digits. The wide text below
  // counts bytes, 3 characters of 2 bytes each.
  auto mixed = Text(eoConcat, Args(Str("ab"), Int(12345)));
  EXPECT_EQ(mixed->GetDataSize(), 2 + 11);
  EXPECT_EQ(WStr(u"abc")->GetDataSize(), 6);
}

// ---- Three-valued logic ---------------------------------------------------------------

TEST(CrvExprNode, NotAndOrFollowThreeValuedLogic) {
  // The order of the operands matters to these rows. In NF the NULL comes first, so AND may not
  // stop there: the later False makes the result F. In NT the same holds for OR and the True. The
  // empty row gives the neutral results, T for AND and F for OR.
  struct Case {
    const char* operands;  // T, F, N
    const char* andResult;
    const char* orResult;
  } cases[] = {
      {"NF", "F", "N"}, {"NT", "N", "T"}, {"TT", "T", "T"}, {"FT", "F", "T"},
      {"NN", "N", "N"}, {"TNF", "F", "T"}, {"FNF", "F", "N"}, {"", "T", "F"},
  };
  for (const Case& c : cases) {
    // Each node takes over its operands, so every row needs two separate sets, one for AND and one
    // for OR.
    std::vector<P> a, o;
    for (const char* p = c.operands; *p; ++p) {
      a.push_back(T3(*p));
      o.push_back(T3(*p));
    }
    EXPECT_EQ(Truth(*Logic(eoAnd, std::move(a))), c.andResult) << c.operands;
    EXPECT_EQ(Truth(*Logic(eoOr, std::move(o))), c.orResult) << c.operands;
  }
  EXPECT_EQ(Truth(*Logic(eoNot, Args(T3('N')))), "N");
  EXPECT_EQ(Truth(*Logic(eoNot, Args(T3('T')))), "F");
  EXPECT_EQ(Truth(*Logic(eoIsNull, Args(Null()))), "T");
  EXPECT_EQ(Truth(*Logic(eoIsNotNull, Args(Null()))), "F");
  EXPECT_EQ(Truth(*Logic(eoIsNull, Args(Str("")))), "T") << "an empty string is NULL";
}

TEST(CrvExprNode, InAndBetween) {
  // The first argument is the value looked for, the others are the list. Here 5 is compared with 1
  // and NULL and the result is F, where standard SQL would give unknown; only a NULL on the left
  // gives N, as in the next line.
  EXPECT_EQ(Truth(*Logic(eoIn, Args(Int(5), Int(1), Null()))), "F") << "a NULL item never matches";
  EXPECT_EQ(Truth(*Logic(eoIn, Args(Null(), Int(1), Int(2)))), "N");
  EXPECT_EQ(Truth(*Logic(eoIn, Args(Str("b"), Str("A"), Str("B")))), "T") << "IN ignores case";
  EXPECT_EQ(Truth(*Logic(eoNotIn, Args(Str("b"), Str("A"), Str("B")))), "F");
  EXPECT_EQ(Truth(*Logic(eoNotIn, Args(Null(), Int(1)))), "N");
  // The bounds are taken as written and not put in order: 3 between 5 and 1 fails at the lower
  // bound. Both bounds are inclusive, which the 3 between 3 and 5 below relies on.
  EXPECT_EQ(Truth(*Logic(eoBetween, Args(Int(3), Int(5), Int(1)))), "F");
  EXPECT_EQ(Truth(*Logic(eoBetween, Args(Int(3), Null(), Int(5)))), "N");
  EXPECT_EQ(Truth(*Logic(eoBetween, Args(Int(3), Int(3), Int(5)))), "T");
  EXPECT_EQ(Truth(*Logic(eoNotBetween, Args(Int(6), Int(3), Int(5)))), "T");
  ExpectCrvError([] { Logic(19, Args(Int(1)))->GetValue(); }, 30116,
                 u"Unknown operator: 'unknown' - Native error: 30116");
}

// ---- Comparisons ----------------------------------------------------------------------

TEST(CrvExprNode, ComparisonsWithNullsCaseAndPartialOptions) {
  // Each row owns its two operands, so the table cannot be const and a row can be used just once:
  // the loop moves the nodes out of it.
  struct Case {
    Byte op;
    P left, right;
    bool nullsNeverMatch, caseInsensitive, partial;
    const char* expected;
  };
  // The three flags are never-match, ignore case and partial. With never-match on, a NULL operand
  // makes even <> answer F, and the answer is F, not N. With it off, NULL is an ordinary smallest
  // value, so NULL = NULL and NULL <> 1 are both T.
  Case cases[] = {
      {eoLess, Null(bdtString), Str("a"), false, false, false, "T"},   // NULL sorts first
      {eoEqual, Null(), Null(), false, false, false, "T"},              // NULL equals NULL
      {eoLess, Null(bdtString), Str("a"), true, false, false, "F"},
      {eoEqual, Null(), Null(), true, false, false, "F"},
      {eoNotEqual, Null(), Int(1), true, false, false, "F"},
      {eoNotEqual, Null(), Int(1), false, false, false, "T"},
      {eoEqual, Str("b"), Str("B"), false, false, false, "F"},
      {eoEqual, Str("b"), Str("B"), false, true, false, "T"},
      {eoEqual, Str("abcdef"), Str("abc"), false, false, true, "T"},  // up to the right's length
      {eoEqual, Str("abcdef"), Str("abc"), false, false, false, "F"},
      {eoGreaterOrEqual, Int(2), Dbl(2.0), true, false, false, "T"},
      {eoLessOrEqual, Int(3), Int(2), true, false, false, "F"},
      {eoGreater, Str("b"), Str("a"), true, false, false, "T"},
  };
  int row = 0;
  for (Case& c : cases) {
    auto n = Bin(c.op, std::move(c.left), std::move(c.right), c.nullsNeverMatch, c.caseInsensitive, c.partial);
    EXPECT_EQ(Truth(*n), c.expected) << "row " << row++;
  }
  // Code 7 has a name, NOT, but is no comparison, so the message can print it. Codes without a
  // name are printed as 'unknown', as with 19 in the boolean node.
  ExpectCrvError([] { Bin(7, Int(1), Int(1))->GetValue(); }, 30117,
                 u"Unknown operator: 'NOT' - Native error: 30117");
}

// One comparison evaluated row after row (its operand changing in between) answers for
// each row, also after its result value held something else or borrowed another's block.
TEST(CrvExprNode, AComparisonEvaluatedAgainAnswersForTheNewOperands) {
  auto left = std::make_unique<TCrvExprNodeConst>();
  // The tree takes ownership of the operand two lines below, so this raw pointer is the only way
  // left to change its value between rows. It is valid as long as the tree lives.
  TCrvExprNodeConst* operand = left.get();
  operand->Value.Clear(bdtInteger);
  auto n = Bin(eoLess, std::move(left), Int(5));
  // The result starts as a string, so the first evaluation has to bring it back to a logical value
  // and may not assume the type left by an earlier row.
  n->Value.Clear(bdtString);
  n->Value.SetAsAnsiString("not a truth value");
  TCrvVariant external;
  external.Clear(bdtLogical);
  external.SetAsBoolean(true);
  for (int i = 0; i < 12; ++i) {
    // The values run 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4, 0, so they jump between both sides of 5. In
    // every fourth row the NULL replaces the number, for instance the 10 in row 3, which turns the
    // expected F into T.
    const int v = (i * 7) % 11;
    if (i % 4 == 3) {
      operand->Value.Clear(bdtInteger);  // NULL sorts first: less than 5
    } else {
      operand->Value.SetAsInteger(v);
    }
    // The type is checked before the value, because the string set above, or anything else left in
    // the result, must not be read as a boolean. Truth then evaluates the same row a second time
    // and must get the same answer.
    const TCrvVariant* r = n->GetValue();
    ASSERT_EQ(r->DataType(), bdtLogical) << i;
    EXPECT_EQ(Truth(*n), i % 4 == 3 || v < 5 ? "T" : "F") << i;
    // From here the result shares the block of `external`, which holds True. The next row compares
    // 9 with 5 and gives False; if the node wrote that into the shared block, the final check of
    // `external` would see it.
    if (i == 5) n->Value.Assign(external, false);  // a block the node does not own
  }
  // The borrowed block was never written.
  EXPECT_EQ(external.DataType(), bdtLogical);
  EXPECT_TRUE(external.GetAsBoolean());
}

// Integers of one type compare by value at their type's ends too; a NULL and the word
// NULL keep their rules.
TEST(CrvExprNode, IntegerComparisonsOfEveryWidth) {
  struct TValues {
    TCrvBaseFieldType Type;
    std::vector<long long> Values;
  };
  // The values sit where a wrong width or sign would show. 200 as a signed byte, 40000 as a signed
  // 16-bit number and 3000000000 as a signed 32-bit number would all be negative, and comparing
  // INT32_MIN with INT32_MAX by subtraction would overflow.
  const TValues types[] = {
      {bdtShortInt, {-128, -1, 0, 1, 127}},
      {bdtSmallInt, {-32768, -300, 0, 300, 32767}},
      {bdtInteger, {INT32_MIN, -70000, 0, 70000, INT32_MAX}},
      {bdtLargeInt, {INT64_MIN, -(1LL << 40), -1, 0, 1LL << 40, INT64_MAX}},
      {bdtByte, {0, 1, 200, 255}},
      {bdtWord, {0, 1, 40000, 65535}},
      {bdtCardinal, {0, 1, 3000000000LL, 4294967295LL}},
  };
  // A long long holds every value in the table, and each case narrows it to the type that the
  // constant was cleared to. The 64-bit type goes through the default branch, so a type added to
  // the table needs a case of its own.
  auto make = [](TCrvBaseFieldType type, long long v) {
    auto c = std::make_unique<TCrvExprNodeConst>();
    c->Value.Clear(type);
    switch (type) {
      case bdtShortInt: c->Value.SetAsShortInt(static_cast<std::int8_t>(v)); break;
      case bdtSmallInt: c->Value.SetAsSmallInt(static_cast<std::int16_t>(v)); break;
      case bdtInteger: c->Value.SetAsInteger(static_cast<Int32>(v)); break;
      case bdtByte: c->Value.SetAsByte(static_cast<Byte>(v)); break;
      case bdtWord: c->Value.SetAsWord(static_cast<Word>(v)); break;
      case bdtCardinal: c->Value.SetAsCardinal(static_cast<Cardinal>(v)); break;
      default: c->Value.SetAsLargeInt(v); break;
    }
    return c;
  };
  const Byte ops[] = {eoEqual, eoNotEqual, eoGreater, eoLess, eoGreaterOrEqual, eoLessOrEqual};
  for (const TValues& t : types)
    for (long long a : t.Values)
      for (long long b : t.Values)
        for (Byte op : ops)
          for (bool never : {false, true}) {
            // The expected answer comes from C++ on the 64-bit values, independent of the nodes.
            // The never-match flag is left out of it on purpose: neither operand is NULL, so both
            // settings must agree.
            const bool expected = op == eoEqual ? a == b : op == eoNotEqual ? a != b : op == eoGreater ? a > b
                                  : op == eoLess ? a < b : op == eoGreaterOrEqual ? a >= b : a <= b;
            EXPECT_EQ(Truth(*Bin(op, make(t.Type, a), make(t.Type, b), never)), expected ? "T" : "F")
                << "type " << int(t.Type) << ": " << a << " op " << int(op) << " " << b;
          }
  EXPECT_EQ(Truth(*Bin(eoEqual, make(bdtInteger, 7), NullWord())), "F");
  // Even the smallest integer is greater than NULL, so a NULL may not be treated as some reserved
  // number at the low end. With never-match on, the same pair gives F.
  EXPECT_EQ(Truth(*Bin(eoLess, Null(bdtInteger), make(bdtInteger, INT32_MIN))), "T");
  EXPECT_EQ(Truth(*Bin(eoLess, Null(bdtInteger), make(bdtInteger, INT32_MIN), true)), "F");
}

TEST(CrvExprNode, TheWordNullNeverMatchesWhateverTheNullSemantics) {
  TFieldCursor cursor{{"NUM", adtInteger}};
  for (bool nullsNeverMatch : {false, true}) {
    for (Byte op : {eoEqual, eoNotEqual, eoLess, eoLessOrEqual}) {
      auto n = Bin(op, std::make_unique<TCrvExprNodeField>(&cursor, u"", u"NUM"), NullWord(), nullsNeverMatch);
      // The node reads the cursor's record when it is evaluated, so changing the field after the
      // tree is built is enough. The NULL field with never-match off is the telling case: a NULL
      // value on the right would equal it, the word does not.
      cursor.SetNull(0);
      EXPECT_EQ(Truth(*n), "F") << "NULL field, op " << int(op) << ", never-match " << nullsNeverMatch;
      cursor.SetInt(0, 7);
      EXPECT_EQ(Truth(*n), "F") << "field 7, op " << int(op) << ", never-match " << nullsNeverMatch;
    }
  }
  // A NULL that is a value (a parameter, a field) still equals NULL without never-match.
  EXPECT_EQ(Truth(*Bin(eoEqual, Null(), Null())), "T");
}

// ---- LIKE -----------------------------------------------------------------------------

TEST(CrvExprNode, LikeMatching) {
  struct Case {
    P value, pattern;
    bool caseInsensitive;
    const char16_t* escape;
    const char* expected;
  };
  // With ! as the escape, the % in 50!% stands for itself: 50% matches and 505 does not. A NULL
  // value and a NULL pattern differ: the first is matched like an empty text, the second makes the
  // result NULL. The integer 1253 is matched through its digits.
  Case cases[] = {
      {Null(bdtString), Str("%"), false, u"", "T"},  // NULL matches as the empty string
      {Str("abc"), Null(bdtString), false, u"", "N"},
      {Int(1253), Str("%5%"), false, u"", "T"},  // numbers match as text
      {Str("abc"), Str("a_c"), false, u"", "T"},
      {Str("ABC"), Str("a%"), false, u"", "F"},
      {Str("ABC"), Str("a%"), true, u"", "T"},
      {Str("50%"), Str("50!%"), false, u"!", "T"},
      {Str("505"), Str("50!%"), false, u"!", "F"},
      {WStr(u"\u00e4b"), WStr(u"\u00e4%"), false, u"", "T"},
  };
  int row = 0;
  for (Case& c : cases) {
    auto n = Logic(eoLike, Args(std::move(c.value), std::move(c.pattern)), c.caseInsensitive, c.escape);
    EXPECT_EQ(Truth(*n), c.expected) << "row " << row++;
  }
  EXPECT_EQ(Truth(*Logic(eoNotLike, Args(Str("abc"), Str("x%")))), "T");
  // An integer value is accepted above when the pattern is a text; with an integer as the pattern
  // too, LIKE refuses.
  ExpectCrvError([] { Logic(eoLike, Args(Int(1), Int(1)))->GetValue(); }, 30120,
                 u"Not string argument in function 'LIKE' - Native error: 30120");
}

// ---- Arithmetic and string functions --------------------------------------------------

std::string Show(TCrvExprNode& n) {
  // The type name is part of the result, so a table row checks both: INTEGER:2 and FLOAT:2 are
  // different answers. NULL is shown without its type, and narrow and wide texts look alike, so a
  // test that cares must ask the value itself. What is neither text nor double is read as a 64-bit
  // integer.
  const TCrvVariant* v = n.GetValue();
  if (v->IsNull()) return "NULL";
  if (v->IsString()) return "'" + fw::ToUtf8(v->GetAsWideString()) + "'";
  std::string type = fw::ToUtf8(BaseFieldTypeName(v->DataType()));
  if (v->DataType() == bdtDouble) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v->GetAsDouble());
    return type + ":" + buf;
  }
  return type + ":" + std::to_string(v->GetAsLargeInt());
}

// Halves are rounded to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The type follows the
// operands or the function: 2 * 3 / 4.0 is a float 1.5, the square of an integer stays an integer,
// while POWER and SQRT give a float even for whole results.
TEST(CrvExprNode, ArithmeticResults) {
  struct Case {
    P node;
    const char* expected;
  };
  // 1 + 2 - 3 is one sum node whose third term is a unary minus.
  Case cases[] = {
      {Arith(eoSum, Args(Int(1), Int(2), Arith(eoNegate, Args(Int(3))))), "INTEGER:0"},
      {Arith(eoDivide, Args(Arith(eoMultiply, Args(Int(2), Int(3))), Dbl(4))), "FLOAT:1.5"},
      {Arith(eoSum, Args(Int(1), Null())), "NULL"},
      {Arith(eoNegate, Args(Null())), "NULL"},
      {Arith(eoRound, Args(Dbl(2.5))), "INTEGER:2"},
      {Arith(eoRound, Args(Dbl(3.5))), "INTEGER:4"},
      {Arith(eoRound, Args(Dbl(2.345), Int(2))), "FLOAT:2.34"},
      {Arith(eoCeil, Args(Dbl(1.2))), "INTEGER:2"},
      {Arith(eoFloor, Args(Dbl(-1.2))), "INTEGER:-2"},
      {Arith(eoSign, Args(Dbl(-0.5))), "INTEGER:-1"},
      {Arith(eoAbs, Args(Dbl(-1.5))), "FLOAT:1.5"},
      {Arith(eoAbs, Args(Null())), "NULL"},
      {Arith(eoSqr, Args(Int(-3))), "INTEGER:9"},
      {Arith(eoPower, Args(Int(2), Int(10))), "FLOAT:1024"},
      {Arith(eoSqrt, Args(Int(16))), "FLOAT:4"},
  };
  int row = 0;
  for (Case& c : cases) EXPECT_EQ(Show(*c.node), c.expected) << "row " << row++;

  // SQRT refuses a NULL, unlike ABS, negation and sums in the table above, which pass the NULL on.
  ExpectCrvError([] { Arith(eoSqrt, Args(Null()))->GetValue(); }, 30016, u"Value is Null - Native error: 30016");
  ExpectCrvError([] { Arith(eoDivide, Args(Int(7), Int(0)))->GetValue(); }, 30128,
                 u"Division error: Division by zero - Native error: 30128");
  ExpectCrvError([] { Arith(eoMultiply, Args(Int(7), Str("a")))->GetValue(); }, 30126,
                 u"Not numeric argument in numeric operator '*' - Native error: 30126");
  ExpectCrvError([] { Arith(eoConcat, Args(Int(7)))->GetValue(); }, 30121,
                 u"Unknown operator: '||' - Native error: 30121");
  // A ceiling beyond the 32-bit range is an error, not a wrapped number.
  ExpectCrvError([] { Arith(eoCeil, Args(Dbl(1e12)))->GetValue(); }, 30051,
                 u"Cannot cast from 'FLOAT' to 'INTEGER' - Native error: 30051");
  // The argument is an exclusive upper bound, so RAND(3) gives 0, 1 or 2. The same node is
  // evaluated again and again, since a result outside the range might show up only in some draws.
  auto rand = Arith(eoRand, Args(Int(3)));
  for (int i = 0; i < 50; ++i) {
    const Int32 r = rand->GetValue()->GetAsInteger();
    EXPECT_TRUE(r >= 0 && r < 3) << r;
  }
}

TEST(CrvExprNode, StringFunctionResults) {
  struct Case {
    P node;
    const char* expected;
  };
  // Concatenation skips NULL parts and is NULL only when nothing is left. Positions count from 1,
  // with 0 for not found; a start of 0 in SUBSTRING works like 1. LENGTH counts characters, so two
  // umlauts give 2. The literal for the lower-case umlaut is split because the b after it would
  // otherwise be read as part of the hex escape.
  Case cases[] = {
      {Text(eoConcat, Args(Str("ab"), Null(bdtString), Str("cd"))), "'abcd'"},
      {Text(eoConcat, Args(Null(bdtString), Null(bdtString))), "NULL"},
      {Text(eoConcat, Args(Null(bdtString), Str("x"))), "'x'"},
      {Text(eoLength, Args(Null(bdtString))), "INTEGER:0"},
      {Text(eoLength, Args(WStr(u"\u00e4\u00f6"))), "INTEGER:2"},
      {Text(eoLength, Args(Int(12345))), "INTEGER:5"},
      {Text(eoPos, Args(Str("b"), Str("abc"))), "INTEGER:2"},
      {Text(eoPos, Args(Null(bdtString), Str("abc"))), "INTEGER:0"},
      {Text(eoPos, Args(Str("x"), Null(bdtString))), "INTEGER:0"},
      {Text(eoSubstring, Args(Str("abcdef"), Int(3))), "'cdef'"},
      {Text(eoSubstring, Args(Str("abcdef"), Int(0), Int(2))), "'ab'"},
      {Text(eoSubstring, Args(Str("abc"), Int(5), Int(2))), "NULL"},  // the empty string
      {Text(eoSubstring, Args(Str("abc"), Int(2), Int(-1))), "NULL"},
      {Text(eoUpper, Args(Str("abc"))), "'ABC'"},
      {Text(eoLower, Args(WStr(u"\u00c4B"))), "'\xc3\xa4" "b'"},
      {Text(eoTrim, Args(Str(" \tab "))), "'ab'"},
      {Text(eoLTrim, Args(Str("  ab "))), "'ab '"},
      {Text(eoRTrim, Args(Str("  ab "))), "'  ab'"},
      {Text(eoUpper, Args(Null(bdtString))), "NULL"},
  };
  int row = 0;
  for (Case& c : cases) EXPECT_EQ(Show(*c.node), c.expected) << "row " << row++;
  // A NULL start position is an error, although a NULL text in the functions above still gives a
  // result.
  ExpectCrvError([] { Text(eoSubstring, Args(Str("abc"), Null()))->GetValue(); }, 30016,
                 u"Value is Null - Native error: 30016");
  ExpectCrvError([] { Text(eoSum, Args(Str("abc")))->GetValue(); }, 30131,
                 u"Unknown operator: '+' - Native error: 30131");
}

TEST(CrvExprNode, CastCutsStringsAndSizesByTheOperandType) {
  auto cut = std::make_unique<TCrvExprNodeCast>(Str("abcdef"), Int(3), adtString);
  EXPECT_EQ(Show(*cut), "'abc'");
  auto wide = std::make_unique<TCrvExprNodeCast>(Str("abcdef"), Int(2), adtWideString);
  EXPECT_EQ(Show(*wide), "'ab'");
  // Show prints both string types in the same way, so the wide type has to be checked on the
  // value.
  EXPECT_TRUE(wide->GetValue()->IsWideString());
  // Without a length the size comes from the operand's type: 11 characters for any 32-bit integer,
  // not 5 for this one.
  EXPECT_EQ(std::make_unique<TCrvExprNodeCast>(Int(12345), nullptr, adtString)->GetDataSize(), 11);
  EXPECT_EQ(Show(*std::make_unique<TCrvExprNodeCast>(Str("42"), nullptr, adtInteger)), "INTEGER:42");
}

// ---- Dates ----------------------------------------------------------------------------

TEST(CrvExprNode, DateFunctions) {
  auto month = std::make_unique<TCrvExprNodeDateFunction>(Date(2004, 12, 31), TCrvExprNodeDateFunction::dpMonth);
  EXPECT_EQ(Show(*month), "WORD:12");
  EXPECT_EQ(month->GetDataType(), adtWord);
  auto nullYear = std::make_unique<TCrvExprNodeDateFunction>(Null(bdtDate), TCrvExprNodeDateFunction::dpYear);
  EXPECT_EQ(Show(*nullYear), "NULL");

  // The format decides the result type: with date parts alone the value is a date, with time parts
  // alone a time. Value and declared type are both checked, since they have to agree.
  auto dateOnly = std::make_unique<TCrvExprNodeDateFunction>(eoToDate, u"YYYY-MM-DD", Str("2004-12-31"));
  EXPECT_EQ(dateOnly->GetValue()->DataType(), bdtDate);
  EXPECT_EQ(dateOnly->GetDataType(), adtDate);
  EXPECT_EQ(dateOnly->GetValue()->GetAsDate(), fw::EncodeDate(2004, 12, 31));
  auto timeOnly = std::make_unique<TCrvExprNodeDateFunction>(eoToDate, u"HH24:NN:SS", Str("13:45:10"));
  EXPECT_EQ(timeOnly->GetValue()->DataType(), bdtTime);
  EXPECT_EQ(timeOnly->GetDataType(), adtTime);

  auto text = std::make_unique<TCrvExprNodeDateFunction>(eoToString, u"YYYY-MM-DD", Date(2004, 2, 9));
  EXPECT_EQ(Show(*text), "'2004-02-09'");
  EXPECT_EQ(text->GetDataType(), adtString);

  // Month and day names as the regional settings give them; the default are the user's.
  auto names = std::make_unique<TCrvExprNodeDateFunction>(eoToString, u"DAY MONTH", Date(2014, 5, 25));
  EXPECT_EQ(names->FormatSettings, &TCrvExprNodeDateFunction::RegionalSettings());
  // The node holds a pointer to the settings and no copy, so this object has to stay alive and
  // unchanged for as long as the node is evaluated or asked for its size. The day list starts with
  // Sunday; 25 May 2014 was one, hence Sonntag.
  fw::TFormatSettings german = fw::TFormatSettings::Invariant();
  german.LongDayNames = {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"};
  german.LongMonthNames = {u"Januar", u"Februar", u"M\u00e4rz", u"April", u"Mai", u"Juni",
                           u"Juli", u"August", u"September", u"Oktober", u"November", u"Dezember"};
  german.LongMonthNames[8] = u"Septembermonat";  // longer than the token's own width
  names->FormatSettings = &german;
  EXPECT_EQ(Show(*names), "'Sonntag Mai'");
  // The size has to leave room for the longest name that could appear, not for the one in this
  // date. The value prints Mai, yet the 14 letters of Septembermonat must be counted.
  EXPECT_GE(names->GetDataSize(), 12 + 1 + 14);

  // An operator that the node does not know is refused both for its value and for its type, each
  // with its own code, so an error tells which of the two was asked for.
  ExpectCrvError([] { TCrvExprNodeDateFunction(46).GetValue(); }, 30130,
                 u"Unknown operator: 'unknown' - Native error: 30130");
  ExpectCrvError([] { TCrvExprNodeDateFunction(46).GetDataType(); }, 30287,
                 u"Unknown operator: 'unknown' - Native error: 30287");
}

// ---- Field references -----------------------------------------------------------------

TEST(CrvExprNode, FieldReferencesReadTheBoundRecord) {
  TFieldCursor cursor{{"ID", adtInteger}, {"NAME", adtString, 5}};
  TCrvExprNodeField name(&cursor, u"", u"name");
  // Field numbers count from 0 and names are matched without regard to case, so u"name" finds
  // NAME, the second field.
  EXPECT_EQ(name.FieldNo, 1);
  EXPECT_EQ(name.GetDataType(), adtString);
  EXPECT_EQ(name.GetDataSize(), 5);
  EXPECT_EQ(Show(name), "NULL");
  cursor.SetStr(1, "abc");
  EXPECT_EQ(Show(name), "'abc'");
  // The list is separated by semicolons, and blanks and case in it do not matter.
  EXPECT_TRUE(name.UsesOnlyFields(u" id ; Name"));
  EXPECT_FALSE(name.UsesOnlyFields(u"ID"));

  // Another buffer is taken only for the matching inner / outer side.
  std::vector<Byte> other(static_cast<std::size_t>(cursor.RecordBufferSize), 0xFF);
  // The other buffer is filled with 0xFF, which sets its null bits, so reading it shows as NULL.
  // This call is for the side the field does not belong to and must change nothing; the next one,
  // with false, switches the field over and the text disappears.
  name.AssignRecordBuffer(other.data(), true);
  EXPECT_EQ(Show(name), "'abc'");
  name.AssignRecordBuffer(other.data(), false);
  EXPECT_EQ(Show(name), "NULL");

  ExpectCrvError([&] { TCrvExprNodeField(&cursor, u"", u"NOPE"); }, 30115,
                 u"Field 'NOPE' not found - Native error: 30115");
  ExpectCrvError([&] { name.AssignCursor(nullptr, nullptr, nullptr); }, 30202, u"Value is Null - Native error: 30202");
  ExpectCrvError([] { TCrvExprNodeField(nullptr, u"", u"X").GetValue(); }, 30196,
                 u"Dataset and AO not assigned - Native error: 30196");
}

// A name is looked for among all the cursor's fields, then among its visible ones (which
// stand for a field of the table), then by the link name the node was last bound under.
TEST(CrvExprNode, FieldNamesFindAllThenVisibleFieldsThenTheLinkName) {
  TFieldCursor cursor{{"ID", adtInteger}, {"NAME", adtString, 5}, {"HIDDEN", adtInteger}};
  cursor.VisibleFieldDefs = std::make_unique<TCrvFieldDefs>();
  for (const auto& [name, tableNo] : {std::pair{"ID", 0}, std::pair{"SHOWN", 1}}) {
    // SHOWN exists only in the visible list and stands for table field 1, which is NAME. That is
    // why the lookup below gives number 1 and the string type, and not the position or type of an
    // entry of its own.
    TCrvFieldDef* def = cursor.VisibleFieldDefs->Add();
    def->Name = name;
    def->TableFieldNo = tableNo;
  }
  EXPECT_EQ(TCrvExprNodeField(&cursor, u"", u"hidden").FieldNo, 2) << "not visible, but the cursor's field";
  TCrvExprNodeField shown(&cursor, u"", u"Shown");
  EXPECT_EQ(shown.FieldNo, 1) << "visible only: the table's field it stands for";
  EXPECT_EQ(shown.GetDataType(), adtString);
  TCrvExprNodeField linked(nullptr, u"", u"Q");
  // Q is no field of the cursor, so only the link name can lead to field 1. The node is created
  // without a cursor, because with one the failed lookup would be raised in the constructor before
  // the link name is set.
  linked.LinkName = u"NAME";
  linked.AssignCursor(&cursor, nullptr, nullptr);
  EXPECT_EQ(linked.FieldNo, 1);
}

TEST(CrvExprNode, PrepareNarrowsAWideConstantForAnAnsiField) {
  TFieldCursor cursor{{"NAME", adtString, 10}};
  auto n = Bin(eoEqual, std::make_unique<TCrvExprNodeField>(&cursor, u"", u"NAME"), WStr(u"abc"));
  // Prepare changes the tree once, before rows are read: the constant itself becomes a narrow
  // text. The field's value is set only afterwards, so the conversion depends on the column's type
  // alone.
  n->Prepare();
  EXPECT_FALSE(n->Child(1)->GetValue()->IsWideString());
  cursor.SetStr(0, "abc");
  EXPECT_EQ(Truth(*n), "T");
}

// ---- Aggregates, CASE, system values --------------------------------------------------

// Runs one group through an aggregate over an argument whose value the lambda sets.
class CrvExprAggregate : public ::testing::Test {
 protected:
  TFieldCursor cursor{{"X", adtInteger}, {"S", adtString, 5}};
  // Each call makes a node of its own, so no sum or DISTINCT value is carried over from an earlier
  // group. The reset comes before the first row, and each accumulation reads the record as it is
  // at that moment, so the field must be set first. A null pointer in the list stands for a NULL
  // row.
  std::string Group(Byte op, Int32 fieldNo, std::initializer_list<const char*> rows, bool distinct = false) {
    TCrvExprNodeAggregated agg(op, std::make_unique<TCrvExprNodeField>(&cursor, u"", fieldNo == 0 ? u"X" : u"S"),
                               distinct);
    agg.ResetAggregate();
    for (const char* r : rows) {
      if (!r)
        cursor.SetNull(fieldNo);
      else if (fieldNo == 0)
        cursor.SetInt(0, std::atoi(r));
      else
        cursor.SetStr(1, r);
      agg.AccumulateAggregate();
    }
    return Show(agg);
  }
};

TEST_F(CrvExprAggregate, GroupsSkipNulls) {
  // NULL rows count for nothing: 1, NULL, 2 sums to 3, and the average of 1, 2, NULL is 3 / 2 =
  // 1.5. A group without values has the sum NULL but the count 0.
  EXPECT_EQ(Group(eoAggSum, 0, {"1", nullptr, "2"}), "LARGEINT:3");
  EXPECT_EQ(Group(eoAggSum, 0, {}), "NULL");
  EXPECT_EQ(Group(eoAggSum, 0, {nullptr, nullptr}), "NULL");
  EXPECT_EQ(Group(eoAggCount, 0, {nullptr, nullptr}), "INTEGER:0");
  EXPECT_EQ(Group(eoAggCount, 0, {"1", nullptr, "1"}), "INTEGER:2");
  EXPECT_EQ(Group(eoAggAvg, 0, {"1", "2", nullptr}), "FLOAT:1.5");
  EXPECT_EQ(Group(eoAggAvg, 0, {nullptr}), "NULL");
  EXPECT_EQ(Group(eoAggMin, 1, {"b", "A", "c"}), "'A'");
  EXPECT_EQ(Group(eoAggMax, 0, {nullptr, "3"}), "INTEGER:3");
  // The largest of b, C, a is C because case is ignored. By character code the capital would sort
  // before both small letters and b would win.
  EXPECT_EQ(Group(eoAggMax, 1, {"b", "C", "a"}), "'C'");
  // A sum beyond the 32-bit range stays exact.
  EXPECT_EQ(Group(eoAggSum, 0, {"2147483647", "2147483647"}), "LARGEINT:4294967294");
  // DISTINCT counts and sums every value once.
  EXPECT_EQ(Group(eoAggCount, 0, {"1", "2", "1", nullptr, "2"}, true), "INTEGER:2");
  EXPECT_EQ(Group(eoAggSum, 0, {"5", "5", "1"}, true), "LARGEINT:6");
  ExpectCrvError([&] { Group(eoAggSum, 1, {"a"}); }, 30132,
                 u"Not numeric argument in numeric operator 'SUM' - Native error: 30132");
  ExpectCrvError([&] { Group(eoAggAvg, 1, {"a"}); }, 30133,
                 u"Not numeric argument in numeric operator 'AVG' - Native error: 30133");
}

TEST_F(CrvExprAggregate, TypesAndCounting) {
  TCrvExprNodeAggregated sum(eoAggSum, std::make_unique<TCrvExprNodeField>(&cursor, u"", u"X"), false);
  EXPECT_EQ(sum.GetDataType(), adtLargeInt);
  EXPECT_EQ(TCrvExprNodeAggregated(eoAggSum, Dbl(1), false).GetDataType(), adtFloat);
  EXPECT_EQ(TCrvExprNodeAggregated(eoAggAvg, Int(1), false).GetDataType(), adtFloat);
  // The aggregate sits below a sum, so the parent has to report it for its children. An aggregate
  // built without arguments is COUNT(*), which the next lines check.
  auto plus = Arith(eoSum, Args(Int(1), std::make_unique<TCrvExprNodeAggregated>()));
  EXPECT_TRUE(plus->IsAggregated());
  TCrvExprNodeAggregated all;
  EXPECT_TRUE(all.IsCountAll());
  // COUNT(*) can be given its result directly, without accumulating a row. It reads no field, so
  // any field list satisfies it, but unlike an empty node it refuses to be evaluated on the
  // scanned data.
  all.SetAggregateCount(7);
  EXPECT_EQ(Show(all), "INTEGER:7");
  EXPECT_TRUE(all.UsesOnlyFields(u"NOTHING"));
  EXPECT_FALSE(all.CanEvaluateOnAO(nullptr, nullptr, false, nullptr));
}

TEST(CrvExprNode, CaseAndCoalesce) {
  // CASE x WHEN NULL THEN 1 END: NULL equals NULL here.
  auto simple = std::make_unique<TCrvExprNodeCase>(Null());
  simple->AddWhen(Null());
  simple->AddThen(Int(1));
  EXPECT_EQ(Show(*simple), "INTEGER:1");

  // The WHEN values are tried in the order added, each paired with the THEN after it. 'b' does not
  // match 'a' but does match 'B', so the second result is taken.
  auto simpleCase = std::make_unique<TCrvExprNodeCase>(Str("b"));
  simpleCase->AddWhen(Str("a"));
  simpleCase->AddThen(Int(1));
  simpleCase->AddWhen(Str("B"));
  simpleCase->AddThen(Int(2));
  EXPECT_EQ(Show(*simpleCase), "INTEGER:2") << "CASE ignores case";

  // CASE WHEN 2 > 1 THEN 'a' ELSE 2 END: a string type, the ELSE result cast to it.
  auto searched = std::make_unique<TCrvExprNodeCase>(nullptr);
  // 0 > 1 is False, so the value comes from ELSE.
  searched->AddWhen(Bin(eoGreater, Int(0), Int(1)));
  searched->AddThen(Str("a"));
  searched->SetElse(Int(2));
  EXPECT_EQ(searched->GetDataType(), adtString);
  // The size is that of the widest result: 'a' needs 1 character, the integer as text 11. As in a
  // concatenation, asking for it puts a cast around the integer, and the second call further down
  // must not add another.
  EXPECT_EQ(searched->GetDataSize(), 11);
  EXPECT_NE(dynamic_cast<TCrvExprNodeCast*>(searched->ElseResult), nullptr);
  EXPECT_EQ(Show(*searched), "'2'");
  searched->GetDataSize();
  EXPECT_EQ(dynamic_cast<TCrvExprNodeCast*>(searched->ElseResult->Child(0)), nullptr);

  auto none = std::make_unique<TCrvExprNodeCase>(nullptr);
  none->AddWhen(T3('N'));
  none->AddThen(Int(1));
  EXPECT_EQ(Show(*none), "NULL") << "a NULL condition is not True";

  // Built from a list, the node works as COALESCE and returns the first value that is not NULL, or
  // NULL if there is none.
  EXPECT_EQ(Show(*std::make_unique<TCrvExprNodeCase>(Args(Null(), Null()))), "NULL");
  EXPECT_EQ(Show(*std::make_unique<TCrvExprNodeCase>(Args(Null(bdtString), Str("x"), Str("y")))), "'x'");
}

TEST(CrvExprNode, RowNumAndMimeToBin) {
  // Every evaluation counts one row further, so the node has to be evaluated exactly once per row.
  // Show does that once per call.
  TCrvExprNodeSystem rownum(eoRowNum);
  EXPECT_EQ(Show(rownum), "INTEGER:1");
  EXPECT_EQ(Show(rownum), "INTEGER:2");
  EXPECT_EQ(Show(rownum), "INTEGER:3");
  ExpectCrvError([] { TCrvExprNodeSystem(eoAbs).GetValue(); }, 30338,
                 u"Unknown operator: 'unknown' - Native error: 30338");
  TCrvExprNodeBlob blob(Str("QUJD"));
  EXPECT_EQ(Show(blob), "'ABC'");
  EXPECT_EQ(blob.GetDataType(), adtString);
}

// What a node refuses, each failure with the code of its place.
TEST(CrvExprNode, NodesRefuseWhatTheyCannotDo) {
  // A field without a cursor can be created; it fails only when asked for its type or bound to
  // nothing. The name in the message includes the table, t.A, when one was given.
  TCrvExprNodeField unbound(nullptr, u"t", u"A");
  ExpectCrvError([&] { unbound.GetDataType(); }, 30284, u"Cannot determine expression type - Native error: 30284");
  ExpectCrvError([&] { unbound.AssignAO(nullptr, nullptr, nullptr); }, 30197,
                 u"Field 't.A' not found - Native error: 30197");
  ExpectCrvError([&] { unbound.AssignCursor(nullptr, nullptr, nullptr); }, 30202,
                 u"Value is Null - Native error: 30202");
  // The constructor accepts an operator that is no aggregate. The refusal comes when a row is
  // added or the value is read, with the same code for both.
  TCrvExprNodeAggregated other(eoAbs, Int(1), false);
  ExpectCrvError([&] { other.AccumulateAggregate(); }, 30134, u"Unknown operator: 'unknown' - Native error: 30134");
  ExpectCrvError([&] { other.GetValue(); }, 30134, u"Unknown operator: 'unknown' - Native error: 30134");
  // A text as wide as the operand written out: none for an operand of no known type.
  TCrvExprNodeCast cast(Null(bdtUnknown), nullptr, adtString);
  ExpectCrvError([&] { cast.GetDataSize(); }, 30466, u"Unsupported data type 'Unknown' - Native error: 30466");
  ExpectCrvError([] { Logic(eoSum, Args(Bool(true)))->GetValue(); }, 30116,
                 u"Unknown operator: '+' - Native error: 30116");
  ExpectCrvError([] { Bin(eoNot, Int(1), Int(1))->GetValue(); }, 30117,
                 u"Unknown operator: 'NOT' - Native error: 30117");

  // Scan conditions need a field bound to a cursor and an index with columns.
  TCrvIndexDef index;
  index.SetColumnCount(1);
  index.GetColumn(0)->FieldName = u"A";
  TCrvScanSearchConditionArray conditions;
  // A lambda, because each condition takes over its field and needs a new one.
  auto field = [] { return std::make_unique<TCrvExprNodeField>(nullptr, u"", u"A"); };
  // Comparisons and IS NULL build their conditions separately and use different codes for the same
  // message, so the number tells which kind of node failed.
  ExpectCrvError([&] { Bin(eoEqual, field(), Int(1))->CreateScanCondition(conditions, index, nullptr); }, 20054,
                 u"Pointer is nil - Native error: 20054");
  ExpectCrvError([&] { Logic(eoIsNull, Args(field()))->CreateScanCondition(conditions, index, nullptr); }, 20254,
                 u"Pointer is nil - Native error: 20254");
  TFieldCursor cursor{{"A", adtInteger}};
  TCrvIndexDef empty;
  ExpectCrvError(
      [&] {
        Logic(eoIsNull, Args(std::make_unique<TCrvExprNodeField>(&cursor, u"", u"A")))
            ->CreateScanCondition(conditions, empty, nullptr);
      },
      20255, u"Invalid index for search - Native error: 20255");
  // None of the failed calls may leave a half-built condition in the list, as a scan would take it
  // for a usable key.
  EXPECT_EQ(conditions.Count(), 0);
}

// ---- Index scan conditions ------------------------------------------------------------

class CrvExprIndex : public ::testing::Test {
 protected:
  CrvExprIndex() {
    // An arbitrary number that the test finds again as the IndexID of a condition, to show that
    // the condition names its index.
    index.ObjectID = 42;
    index.SetColumnCount(2);
    index.GetColumn(0)->FieldName = u"A";
    index.GetColumn(1)->FieldName = u"B";
  }
  P Field(const char16_t* name) { return std::make_unique<TCrvExprNodeField>(&cursor, u"", name); }

  TFieldCursor cursor{{"A", adtInteger}, {"B", adtInteger}, {"NAME", adtString, 5}};
  TCrvIndexDef index;
  TCrvScanSearchConditionArray conditions;
};

TEST_F(CrvExprIndex, EqualitiesExtendAKeyOverFurtherColumns) {
  auto a = Bin(eoEqual, Field(u"A"), Int(1));
  auto b = Bin(eoEqual, Field(u"B"), Int(2));
  auto bGreater = Bin(eoGreater, Field(u"B"), Int(2));
  auto aGreater = Bin(eoGreater, Field(u"A"), Int(1));

  // The arguments are the column position to fill, the scan kind of the key so far (skNone when
  // there is none), the session, with -1 for no particular one, and the index. A condition may be
  // created only after this check has passed.
  ASSERT_TRUE(a->IsIndexUsable(0, skNone, -1, index));
  a->CreateScanCondition(conditions, index, nullptr);
  ASSERT_EQ(conditions.Count(), 1);
  TCrvScanSearchCondition& c = *conditions.Items(0);
  EXPECT_EQ(c.ScanKind, skEqual);
  EXPECT_EQ(c.IndexID, 42);
  EXPECT_EQ(c.KeyFieldCount, 1);
  EXPECT_FALSE(bGreater->IsIndexUsable(1, c.ScanKind, -1, index)) << "A = 1 AND B > 2 covers A only";
  ASSERT_TRUE(b->IsIndexUsable(1, c.ScanKind, -1, index));
  // The existing condition is extended in place, so one key covers both columns and no second
  // condition appears. The covered nodes are kept as plain pointers in the order they were added,
  // so the trees must outlive the condition.
  b->AddToScanCondition(c, index, nullptr);
  EXPECT_EQ(c.KeyFieldCount, 2);
  ASSERT_EQ(c.CoveredNodes.size(), 2u);
  EXPECT_EQ(c.CoveredNodes[1], b.get());
  EXPECT_FALSE(GetBufferBit(1, c.KeyBuffer));
  Int32 key = 0;
  // The key has the layout of a record: B's value is found at the offset of its field, with a null
  // bit per field in front of the check above. memcpy reads it without assuming that the address
  // is aligned for an integer.
  std::memcpy(&key, c.KeyBuffer + cursor.FieldDefs->GetItem(1)->MemoryOffset, sizeof key);
  EXPECT_EQ(key, 2);
  EXPECT_FALSE(b->IsIndexUsable(2, skEqual, -1, index)) << "no third column";

  // A > 1 AND B = 2: the range on A stops the key.
  aGreater->CreateScanCondition(conditions, index, nullptr);
  EXPECT_EQ(conditions.Items(1)->ScanKind, skGreater);
  EXPECT_FALSE(b->IsIndexUsable(1, conditions.Items(1)->ScanKind, -1, index));
}

TEST_F(CrvExprIndex, KindsFollowTheFirstColumnsOrder) {
  // On a descending column the larger keys come first, so A > 1 means the entries before the key
  // and becomes skLess. Equality is the same in both directions.
  struct Case {
    Byte op;
    TCrvScanKind ascending, descending;
  } cases[] = {{eoEqual, skEqual, skEqual},
               {eoGreater, skGreater, skLess},
               {eoLess, skLess, skGreater},
               {eoGreaterOrEqual, skGreaterOrEqual, skLessOrEqual},
               {eoLessOrEqual, skLessOrEqual, skGreaterOrEqual}};
  for (const Case& c : cases) {
    for (bool descending : {false, true}) {
      index.GetColumn(0)->Descending = descending;
      TCrvScanSearchConditionArray out;
      Bin(c.op, Field(u"A"), Int(1))->CreateScanCondition(out, index, nullptr);
      EXPECT_EQ(out.Items(0)->ScanKind, descending ? c.descending : c.ascending) << int(c.op);
    }
  }
  index.GetColumn(0)->Descending = true;
  Logic(eoIsNotNull, Args(Field(u"A")))->CreateScanCondition(conditions, index, nullptr);
  // IS NOT NULL becomes a range beside a NULL key. NULL sorts lowest, so in a descending index the
  // other values lie before it, hence skLess.
  EXPECT_EQ(conditions.Items(0)->ScanKind, skLess);
  EXPECT_TRUE(GetBufferBit(0, conditions.Items(0)->KeyBuffer)) << "the key is NULL";
}

TEST_F(CrvExprIndex, WhatAnIndexCannotServe) {
  // The rows of <> lie on both sides of the key, so one scan from a key cannot serve them.
  EXPECT_FALSE(Bin(eoNotEqual, Field(u"A"), Int(1))->IsIndexUsable(0, skNone, -1, index));
  EXPECT_TRUE(Bin(eoGreater, Field(u"A"), Arith(eoNegate, Args(Int(5))))->IsIndexUsable(0, skNone, -1, index))
      << "-5, a unary minus of a constant, is fixed while the table is scanned";
  EXPECT_FALSE(Bin(eoGreater, Field(u"A"), Arith(eoNegate, Args(Field(u"A"))))->IsIndexUsable(0, skNone, -1, index))
      << "-A reads the scanned row";
  EXPECT_FALSE(Bin(eoEqual, Field(u"A"), NullWord())->IsIndexUsable(0, skNone, -1, index))
      << "a NULL key would find the rows the word NULL never matches";
  EXPECT_FALSE(Bin(eoEqual, Field(u"A"), Int(1), false, false, true)->IsIndexUsable(0, skNone, -1, index));
  // A temporary index belongs to one session. With owner 3, session 4 may not use it and session 3
  // may; -1 asks for no particular session and is accepted.
  index.Temporary = true;
  index.TemporarySessionID = 3;
  EXPECT_FALSE(Bin(eoEqual, Field(u"A"), Int(1))->IsIndexUsable(0, skNone, 4, index));
  EXPECT_TRUE(Bin(eoEqual, Field(u"A"), Int(1))->IsIndexUsable(0, skNone, 3, index));
  EXPECT_TRUE(Bin(eoEqual, Field(u"A"), Int(1))->IsIndexUsable(0, skNone, -1, index));

  TCrvIndexDef names;
  names.SetColumnCount(1);
  names.GetColumn(0)->FieldName = u"name";
  names.GetColumn(0)->CaseInsensitive = true;
  auto upper = [&](P value) { return Bin(eoEqual, Text(eoUpper, Args(Field(u"NAME"))), std::move(value)); };
  // UPPER(NAME) = 'SMIT' can use an index that ignores case, since such an index brings the
  // spellings together. 'Smit' is refused because an upper-cased text can never equal it, while a
  // lookup that ignores case would still find rows.
  EXPECT_TRUE(upper(Str("SMIT"))->IsIndexUsable(0, skNone, -1, names));
  EXPECT_FALSE(upper(Str("Smit"))->IsIndexUsable(0, skNone, -1, names));
  names.GetColumn(0)->CaseInsensitive = false;
  // A text as long as the column is its key whole; a longer one would be cut to another.
  EXPECT_TRUE(Bin(eoEqual, Field(u"NAME"), Str("abcd"))->IsIndexUsable(0, skNone, -1, names));
  EXPECT_TRUE(Bin(eoEqual, Field(u"NAME"), Str("abcde"))->IsIndexUsable(0, skNone, -1, names));
  EXPECT_FALSE(Bin(eoEqual, Field(u"NAME"), Str("abcdef"))->IsIndexUsable(0, skNone, -1, names));

  TCrvIndexDef empty;
  // The field is bound here but the index has no columns; in the next check the index is fine but
  // neither side is a field. The two codes keep these cases apart.
  ExpectCrvError([&] { Bin(eoEqual, Field(u"A"), Int(1))->CreateScanCondition(conditions, empty, nullptr); }, 20057,
                 u"Invalid index for search - Native error: 20057");
  ExpectCrvError([&] { Bin(eoEqual, Int(2), Int(1))->CreateScanCondition(conditions, index, nullptr); }, 20055,
                 u"Pointer is nil - Native error: 20055");
}

}  // namespace
