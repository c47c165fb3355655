#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvExprParser.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using crv::testing::ExpectCrvError;

namespace {

// What a statement's subquery node does, as far as conditions see it: it reads the query's
// tokens up to the ")" that closes around it and answers with fixed rows.
class TFakeSubquery : public TCrvExprNode, public TCrvSubqueryTest {
 public:
  // The two flags are what the parser asked for through the factory. They are stored so that Dump
  // can print them as /column and /row; none of the answering methods looks at them.
  TFakeSubquery(bool singleColumn, bool singleRow, std::vector<int> rows)
      : TCrvExprNode(false, false), SingleColumn(singleColumn), SingleRow(singleRow), Rows(std::move(rows)) {}
  // Answers as a scalar subquery does, with the first row only: rows {1, 2, 3} give 1. Without
  // rows the value stays as Clear left it. The pointer is to the node's own Value, so the next
  // call overwrites it and it must not outlive the node.
  TCrvVariant* GetValue() override {
    Value.Clear(bdtInteger);
    if (!Rows.empty()) Value.SetAsInteger(Rows.front());
    return &Value;
  }
  // A NULL on the left returns before any row is compared, so the result is neither TRUE nor FALSE
  // but stays as Clear left it.
  void TestMembership(const TCrvVariant& value, TCrvVariant& result) override {
    result.Clear(bdtLogical);
    if (value.IsNull()) return;
    bool found = false;
    for (int r : Rows) found = found || r == value.GetAsInteger();
    result.SetAsBoolean(found);
  }
  // Hands out the second base class to code that holds only a TCrvExprNode pointer. The object is
  // the same one, so ownership does not change.
  TCrvSubqueryTest* AsSubqueryTest() override { return this; }
  bool HasRows() override { return !Rows.empty(); }
  // Computes both answers in one pass and picks one at the end; quantifier 1 is ALL and any other
  // value is ANY. With rows {1, 2, 3}, 4 > ALL is true, 3 > ALL is false because of the row 3, and
  // 3 > ANY is true because of the row 1. Without rows ALL is true and ANY is false. Only =, > and
  // < are compared here; any other operator counts as false for each row, so <> is tested for its
  // tree only.
  bool TestQuantified(const TCrvVariant& value, Byte op, Byte quantifier, bool) override {
    bool all = true, any = false;
    for (int r : Rows) {
      const int v = value.GetAsInteger();
      const bool t = op == eoEqual ? v == r : op == eoGreater ? v > r : op == eoLess ? v < r : false;
      all = all && t;
      any = any || t;
    }
    return quantifier == 1 ? all : any;
  }
  // Read by Dump only.
  bool SingleColumn, SingleRow;
  // The order matters to GetValue, which takes the front row; the other tests look at the rows as
  // a set.
  std::vector<int> Rows;
};

// The returned factory holds its own copy of the rows and copies them again into each node, so it
// can be called many times, as the parser does when several predicate forms try the same subquery.
TCrvSubqueryFactory FakeSubqueries(std::vector<int> rows = {1, 2, 3}) {
  return [rows](TCrvLexer& lexer, bool singleColumn, bool singleRow) -> TCrvExprNodePtr {
    TToken t;
    // Counts the parentheses opened inside the query, so that those of the query are not taken for
    // the one around it. In "SELECT a FROM t WHERE (b = 1))" the "(" makes depth 1, the first ")"
    // brings it back to 0 and the second one ends the loop.
    int depth = 0;
    for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetCurrentToken(t)) {
      if (t.Kind == tktLeftParenthesis) ++depth;
      // The break comes before GetNextToken, so the closing ")" stays the current token for the
      // parser to check and consume. The decrement happens for ")" only, because && stops at the
      // first false part.
      if (t.Kind == tktRightParenthesis && depth-- == 0) break;
      lexer.GetNextToken(t);
    }
    return std::make_unique<TFakeSubquery>(singleColumn, singleRow, rows);
  };
}

// A tree as text: operators by name, constants by value (N: the word NULL), fields by name.
std::string Dump(TCrvExprNode* n) {
  // A missing node prints as text, so a test on a null root fails with a readable difference and
  // does not crash.
  if (!n) return "nil";
  if (auto* c = dynamic_cast<TCrvExprNodeConst*>(n)) {
    // Must come before the IsNull check: the word NULL and a typed null constant are parsed and
    // compared differently, and the expected trees have to tell them apart.
    if (c->NullWord) return "NULL";
    if (c->Value.IsNull()) return "null:" + fw::ToUtf8(BaseFieldTypeName(c->Value.DataType()));
    // The quotes separate a string constant from a field, which prints as its bare name: 'x'
    // against x.
    if (c->Value.IsString()) return "'" + fw::ToUtf8(c->Value.GetAsWideString()) + "'";
    if (c->Value.DataType() == bdtLogical) return c->Value.GetAsBoolean() ? "TRUE" : "FALSE";
    // Month and day are printed without leading zeros, so 9 February 2004 gives DATE:2004-2-9.
    if (c->Value.DataType() == bdtDate) {
      fw::Word y, m, d;
      fw::DecodeDate(c->Value.GetAsDate(), y, m, d);
      return "DATE:" + std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
    }
    // The type name is part of the text, which lets a test see the type a number was given, as in
    // INTEGER:2147483646 against LARGEINT:2147483647.
    return fw::ToUtf8(BaseFieldTypeName(c->Value.DataType())) + ":" + fw::ToUtf8(c->Value.GetAsWideString());
  }
  // Subqueries and fields return here as leaves; their text comes from their own members and not
  // from an operator.
  if (auto* q = dynamic_cast<TFakeSubquery*>(n))
    return std::string("SUBQUERY") + (q->SingleColumn ? "/column" : "") + (q->SingleRow ? "/row" : "");
  if (auto* f = dynamic_cast<TCrvExprNodeField*>(n))
    return f->TableName.empty() ? fw::ToUtf8(f->FieldName) : fw::ToUtf8(f->TableName + u"." + f->FieldName);
  // Several operators, among them those of BETWEEN, IN, EXISTS, CAST and ROUND, print as
  // "unknown", so only their children tell them apart. A negated form prints the same as the plain
  // one: x IN (...) and x NOT IN (...) give equal text. A change to the negation has to be checked
  // by evaluating, as the subquery truth table does.
  std::string out = fw::ToUtf8(OperatorName(n->Operator));
  if (auto* c = dynamic_cast<TCrvExprNodeComparison*>(n)) {
    // Uses the same coding as TestQuantified: 0 is no quantifier, 1 is ALL and anything else is
    // ANY.
    if (c->Quantifier) out += c->Quantifier == 1 ? "/all" : "/any";
    if (c->PartialCompare) out += "/partial";
    out += c->NullsNeverMatch ? "/never" : "/nullsfirst";
  }
  // The parentheses are written even without children, so a childless node gives "unknown()" or
  // "COUNT(*)()".
  out += "(";
  for (int i = 0; i < n->ChildCount(); ++i) out += (i ? ", " : "") + Dump(n->Child(i));
  return out + ")";
}

// Root owns the tree and is null when the parser recognized no expression. It is used after the
// lexer and the parser that built it are gone.
struct Parsed {
  TCrvExprNodePtr Root;
  std::string Rest;  // the first token not used
};

// With value set the text is read as a value, else as a condition; the two entry points accept
// different texts, such as "a + 1" and "a = b". Without a factory the parser has none, and texts
// with subqueries do not parse as such. Errors pass through to the caller as exceptions.
Parsed Parse(const char16_t* text, bool partial = false, bool value = false, TCrvSubqueryFactory subqueries = {}) {
  TCrvLexer lexer(text, false, nullptr);
  // Moves the lexer to the statement before the parser is made on it. The result is ignored
  // because the texts given here contain one; the mutation test, whose texts may not, checks it.
  lexer.NextCommand();
  TCrvExprParser parser(lexer, nullptr, false, partial);
  parser.SubqueryFactory = std::move(subqueries);
  Parsed p;
  p.Root = value ? parser.ValueExpression() : parser.SearchCondition();
  // Must be read while the parser is still alive. Parsing "a AS b" as a value stops at AS, so Rest
  // is "AS"; an empty Rest means that the whole text was used.
  p.Rest = fw::ToUtf8(parser.Token().Text);
  return p;
}

// Leftover tokens are reported without stopping, so the tree is still printed and a failure shows
// both what was built and where the parser stopped.
std::string Tree(const char16_t* text, bool partial = false) {
  Parsed p = Parse(text, partial);
  EXPECT_EQ(p.Rest, "") << fw::ToUtf8(text) << ": tokens left";
  return Dump(p.Root.get());
}

// Subtraction has no node of its own: a - b - c is one + over a, -(b) and -(c), while / nests to
// the left because its order matters. AND takes all its terms in one node, whereas OR nests in
// pairs. LIKE becomes a prefix comparison when its only wildcard is a % at the end and there is no
// ESCAPE: 'Sm%' turns into a partial = with 'Sm', but 'S_m%' and '%m' stay LIKE.
TEST(CrvExprParser, TreesFollowThePrecedenceAndTheDialect) {
  struct Case {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"a - b - c", "+(a, -(b), -(c))"},
      {u"a / b / c", "/(/(a, b), c)"},
      {u"-a * b", "*(-(a), b)"},
      {u"1 + 2 * 3", "+(INTEGER:1, *(INTEGER:2, INTEGER:3))"},
      {u"2147483646 = 2147483647", "=/never(INTEGER:2147483646, LARGEINT:2147483647)"},
      {u"'ab' + 'cd'", "||('ab', 'cd')"},
      {u"1 + 'cd'", "||(INTEGER:1, 'cd')"},
      {u"a = 1 OR b = 2 OR c = 3", "OR(OR(=/never(a, INTEGER:1), =/never(b, INTEGER:2)), =/never(c, INTEGER:3))"},
      {u"a = 1 AND b = 2 AND NOT c = 3", "AND(=/never(a, INTEGER:1), =/never(b, INTEGER:2), NOT(=/never(c, INTEGER:3)))"},
      {u"x IS NOT FALSE", "x"},
      {u"x IS FALSE", "NOT(x)"},
      {u"x IS UNKNOWN", "IS NULL(x)"},
      {u"x IS NOT NULL", "IS NOT NULL(x)"},
      // Empty strings are NULL: = '' is IS NULL, <> '' is IS NOT NULL.
      {u"Name = ''", "IS NULL(Name)"},
      {u"Name <> ''", "IS NOT NULL(Name)"},
      // The word NULL stays a comparison (and never matches, see the node tests).
      {u"Num = NULL", "=/nullsfirst(Num, NULL)"},
      // A field against a string or date constant orders NULL first; against a number it never matches.
      {u"Name = 'x'", "=/nullsfirst(Name, 'x')"},
      {u"d < DATE '2004-12-31'", "</nullsfirst(d, DATE:2004-12-31)"},
      {u"a = b", "=/never(a, b)"},
      {u"Name LIKE 'Sm%'", "=/partial/nullsfirst(Name, 'Sm')"},
      {u"Name NOT LIKE 'Sm%'", "<>/partial/nullsfirst(Name, 'Sm')"},
      {u"Name LIKE 'S_m%'", "LIKE(Name, 'S_m%')"},
      {u"Name LIKE '%m'", "LIKE(Name, '%m')"},
      {u"Name LIKE 'Sm%' ESCAPE '!'", "LIKE(Name, 'Sm%')"},
      {u"x BETWEEN 1 AND 2 AND y IN (1, 2)", "AND(unknown(x, INTEGER:1, INTEGER:2), unknown(y, INTEGER:1, INTEGER:2))"},
      {u"(a = 1 OR b = 2) AND c", "AND(OR(=/never(a, INTEGER:1), =/never(b, INTEGER:2)), c)"},
      {u"t.[DATE] >= CAST('5' AS INTEGER)", ">=/never(t.DATE, unknown('5'))"},
      {u"ROUND(x, 2) > ABS(-1)", ">/never(unknown(x, INTEGER:2), unknown(-(INTEGER:1)))"},
      {u"UPPER(Name) = 'SMITH'", "=/nullsfirst(UPPER(Name), 'SMITH')"},
      {u"UPPER(Name) = 5", "=/never(UPPER(Name), INTEGER:5)"},
      {u"COUNT(*) > SUM(DISTINCT x)", ">/never(COUNT(*)(), SUM(x))"},
      {u"MAX DISTINCT (x) = 1", "=/never(MAX(x), INTEGER:1)"},
  };
  // The message repeats the source text, since a difference between two trees alone would not say
  // which row of the table failed.
  for (const Case& c : cases) EXPECT_EQ(Tree(c.text), c.tree) << fw::ToUtf8(c.text);
}

// The predicate forms all start with an operand and are tried in turn: the operand one
// form read before it failed serves the next form. Long operands, operands inside nested
// conditions and subquery operands (made anew by each form) must give the same trees.
TEST(CrvExprParser, PredicateFormsAfterTheSameLeadingOperand) {
  // The NOT of NOT IN and NOT BETWEEN does not show in these trees, but that of NOT LIKE does, as
  // <>. A scalar subquery used as an operand must print /column/row, while the one after ALL
  // prints /column only.
  struct Case {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"a + 1 IS NULL", "IS NULL(+(a, INTEGER:1))"},
      {u"(a + 1) * 2 BETWEEN b AND c - 1", "unknown(*(+(a, INTEGER:1), INTEGER:2), b, +(c, -(INTEGER:1)))"},
      {u"UPPER(a) NOT IN ('A', 'B')", "unknown(UPPER(a), 'A', 'B')"},
      {u"a || 'x' NOT LIKE 'y%'", "<>/partial/nullsfirst(||(a, 'x'), 'y')"},
      {u"a * 2 > ALL (SELECT b FROM t)", ">/all/never(*(a, INTEGER:2), SUBQUERY/column)"},
      {u"a * 2 > (SELECT b FROM t)", ">/never(*(a, INTEGER:2), SUBQUERY/column/row)"},
      {u"(SELECT b FROM t) IS NOT NULL", "IS NOT NULL(SUBQUERY/column/row)"},
      {u"(SELECT b FROM t) BETWEEN 1 AND 2", "unknown(SUBQUERY/column/row, INTEGER:1, INTEGER:2)"},
      {u"x = 1 OR (y + 1 IS NULL AND z NOT BETWEEN 1 AND 2)",
       "OR(=/never(x, INTEGER:1), AND(IS NULL(+(y, INTEGER:1)), unknown(z, INTEGER:1, INTEGER:2)))"},
      {u"x IN (a + 1, b) AND a + 1 IN (x)", "AND(unknown(x, +(a, INTEGER:1), b), unknown(+(a, INTEGER:1), x))"},
      {u"'' = Name AND Name <> ''", "AND(IS NULL(Name), IS NOT NULL(Name))"},
      {u"((a)) IS NULL", "IS NULL(a)"},
      {u"a", "a"},
      {u"a + 1", "+(a, INTEGER:1)"},
  };
  for (const Case& c : cases) {
    // Parse is called directly because Tree has no way to pass the subquery factory on.
    Parsed p = Parse(c.text, false, false, FakeSubqueries());
    EXPECT_EQ(p.Rest, "") << fw::ToUtf8(c.text);
    EXPECT_EQ(Dump(p.Root.get()), c.tree) << fw::ToUtf8(c.text);
  }
  // A form that fails after the operand still reports where the rest went wrong.
  ExpectCrvError([] { Parse(u"a + 1 IS MAYBE"); }, 30067,
                 u"Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 10 - Native error: 30067");
}

// A value that is one name is a field reference however the value ends; a name that goes
// on (a qualifier, arithmetic, concatenation) is read by the full grammar.
TEST(CrvExprParser, LoneNamesAndNamesThatGoOn) {
  // Here value chooses the entry point, true for a value and false for a condition, and rest is
  // the token at which parsing must stop. A name in brackets loses them: [my field] is read as the
  // field my field.
  struct Case {
    const char16_t* text;
    bool value;
    const char* tree;
    const char* rest;
  } cases[] = {
      {u"a", true, "a", ""},
      {u"[my field], b", true, "my field", ","},
      {u"a AS b", true, "a", "AS"},
      {u"_x FROM t", true, "_x", "FROM"},
      {u"(a)", true, "a", ""},
      {u"a.b, c", true, "a.b", ","},
      {u"a + 1, c", true, "+(a, INTEGER:1)", ","},
      {u"a - b * c", true, "+(a, *(-(b), c))", ""},
      {u"a || 'x' FROM t", true, "||(a, 'x')", "FROM"},
      {u"a = b", false, "=/never(a, b)", ""},
      {u"a <= 'x' AND b <> 2 OR c >= d", false,
       "OR(AND(<=/nullsfirst(a, 'x'), <>/never(b, INTEGER:2)), >=/never(c, d))", ""},
      {u"a IS NULL", false, "IS NULL(a)", ""},
      {u"(a) = 1", false, "=/never(a, INTEGER:1)", ""},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text, false, c.value);
    EXPECT_EQ(Dump(p.Root.get()), c.tree) << fw::ToUtf8(c.text);
    EXPECT_EQ(p.Rest, c.rest) << fw::ToUtf8(c.text);
  }
  // Near the nesting limit a name fares as a number does: both parse, or both raise the
  // same error at the same place.
  for (int depth = 90; depth <= 105; ++depth) {
    // Builds the inner text wrapped in depth pairs of parentheses, so depth 2 with a gives ((a)) =
    // 1, and reduces the outcome to a string: "parsed", "none" or the error message. As the
    // message holds line, column and code, comparing strings also compares the place of the error.
    auto outcome = [depth](const char16_t* inner) {
      std::u16string text(static_cast<std::size_t>(depth), u'(');
      text += inner;
      text += std::u16string(static_cast<std::size_t>(depth), u')') + u" = 1";
      try {
        Parsed p = Parse(text.c_str());
        return std::string(p.Root ? "parsed" : "none");
      } catch (const ECrvException& e) {
        return fw::ToUtf8(e.Message());
      }
    };
    // Both inner texts are one character long, so the columns agree. The last test in these
    // sources sees the limit reported at column 100, so depths 90 to 105 run from below it to
    // above it.
    EXPECT_EQ(outcome(u"a"), outcome(u"1")) << depth;
  }
}

// With partial comparison on, the trailing star is dropped and the node is marked, giving the same
// tree as LIKE 'Sm%'. With it off the star is an ordinary character and remains in the constant.
TEST(CrvExprParser, PartialCompareTakesATrailingStar) {
  EXPECT_EQ(Tree(u"Name = 'Sm*'", true), "=/partial/nullsfirst(Name, 'Sm')");
  EXPECT_EQ(Tree(u"Name = 'Sm*'", false), "=/nullsfirst(Name, 'Sm*')");
}

TEST(CrvExprParser, ErrorsGiveTheirPlace) {
  ExpectCrvError([] { Parse(u"a = 1 AND"); }, 30069,
                 u"Boolean expression expected, but '' found at line 0, column 0 - Native error: 30069");
  ExpectCrvError([] { Parse(u"a = 1 OR ,"); }, 30070,
                 u"Boolean expression expected, but ',' found at line 1, column 10 - Native error: 30070");
  ExpectCrvError([] { Parse(u"x IS MAYBE"); }, 30067,
                 u"Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 6 - Native error: 30067");
  ExpectCrvError([] { Parse(u"SQRT 4"); }, 20261,
                 u"Token '(' expected, but '4' found at line 1, column 6 - Native error: 20261");
  ExpectCrvError([] { Parse(u"SQRT()"); }, 20262,
                 u"Argument expected for function 'SQRT' at line 1, column 6 - Native error: 20262");
  ExpectCrvError([] { Parse(u"SUM()"); }, 30102,
                 u"Argument expected for function 'SUM' at line 1, column 5 - Native error: 30102");
  // This error carries no position, and it names the type as 'Unknown' and not by the word that
  // was written.
  ExpectCrvError([] { Parse(u"CAST(1 AS FOO)"); }, 30077,
                 u"Cannot convert an expression to specified type: 'Unknown' - Native error: 30077");
  ExpectCrvError([] { Parse(u"d = DATE 5"); }, 20283,
                 u"Date string expected \"YYYY-MM-DD\", but found \"5\" at line 1, column 10 - Native error: 20283");
  // A digit run far longer than its group is refused, not read into an overflowing number.
  ExpectCrvError([] { Parse(u"d = DATE '311474836999-01-01'"); }, 20284,
                 u"Token 'YYYY-MM-DD' expected, but '311474836999-01-01' found at line 1, column 10 - Native error: "
                 u"20284");
  ExpectCrvError([] { Parse(u"EXTRACT(FOO FROM d) = 1"); }, 20278,
                 u"Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'FOO' found at line 1, "
                 u"column 9 - Native error: 20278");
  ExpectCrvError([] { Parse(u"CASE x WHEN 1 THEN 2"); }, 30472,
                 u"Token 'END' expected, but '' found at line 0, column 0 - Native error: 30472");
  ExpectCrvError([] { Parse(u"CASE WHEN THEN 2 END"); }, 30474,
                 u"Search Condition for CASE function expected, but 'THEN' found at line 1, column 11 - Native error: "
                 u"30474");
  ExpectCrvError([] { Parse(u"COALESCE() = 1"); }, 20276,
                 u"COALESCE arguments are missing at line 1, column 10 - Native error: 20276");
  ExpectCrvError([] { Parse(u"TOSTRING(d, 5) = 'x'"); }, 30096,
                 u"Const DateFormat string expected, but '5' found at line 1, column 13 - Native error: 30096");
  // Column 23 is the opening quote of the escape string: Name takes columns 1 to 4, LIKE 6 to 9,
  // the pattern 11 to 14 and ESCAPE 16 to 21.
  ExpectCrvError([] { Parse(u"Name LIKE 'a%' ESCAPE '!!'"); }, 20294,
                 u"Invalid escape character length (should be a single character) at line 1, column 23 - Native error: "
                 u"20294");
}

// Each function and form that has seen its leading word refuses what must follow with its own
// code, and names what it expected and what it found where.
TEST(CrvExprParser, EveryCommittedFormRefusesWithItsOwnCodeAndText) {
  // The messages are given without their common ending, which the loop adds. Codes 30469 and 30540
  // each occur twice: the two cases of 30469 differ in the token found and its column, those of
  // 30540 in the token alone.
  struct Case {
    const char16_t* text;
    int code;
    const char16_t* message;
  } cases[] = {
      {u"COUNT(* 1) = 1", 30073, u"Token ')' expected, but '1' found at line 1, column 9"},
      {u"SUM 1 = 1", 30074, u"Token '(' expected, but '1' found at line 1, column 5"},
      {u"SUM(a b) = 1", 30075, u"Token ')' expected, but 'b' found at line 1, column 7"},
      {u"CAST(1 AS VARCHAR(2) 5) = 1", 30465, u"Token ')' expected, but '5' found at line 1, column 22"},
      {u"CAST(1 AS INTEGER 5) = 1", 30076, u"Token ')' expected, but '5' found at line 1, column 19"},
      {u"POS 'a' = 1", 30078, u"Token '(' expected, but 'a' found at line 1, column 5"},
      {u"POS(, 'a') = 1", 30079, u"Argument expected for function 'POS' at line 1, column 5"},
      {u"POS('a' 'b') = 1", 30080, u"Token ',' or 'IN' expected, but 'b' found at line 1, column 9"},
      {u"POS('a', ) = 1", 30081, u"Argument expected for function 'POS' at line 1, column 10"},
      {u"POS('a', 'b' 5) = 1", 30082, u"Token ')' expected, but '5' found at line 1, column 14"},
      {u"LENGTH 'a' = 1", 30083, u"Token '(' expected, but 'a' found at line 1, column 8"},
      {u"LENGTH() = 1", 30085, u"Argument expected for function 'LENGTH' at line 1, column 8"},
      {u"LENGTH('a' 5) = 1", 30084, u"Token ')' expected, but '5' found at line 1, column 12"},
      {u"ABS(1 2) = 1", 20263, u"Token ')' expected, but '2' found at line 1, column 7"},
      {u"POWER 2 = 1", 20264, u"Token '(' expected, but '2' found at line 1, column 7"},
      {u"POWER(, 2) = 1", 20265, u"Argument expected for function 'POWER' at line 1, column 7"},
      {u"POWER(2 3) = 1", 20267, u"comma (\",\") expected but not found at line 1, column 9"},
      {u"POWER(2, ) = 1", 20268, u"Argument expected for function 'POWER' at line 1, column 10"},
      {u"POWER(2, 3 4) = 1", 20266, u"Token ')' expected, but '4' found at line 1, column 12"},
      {u"ROUND 2 = 1", 30502, u"Token '(' expected, but '2' found at line 1, column 7"},
      {u"ROUND() = 1", 30503, u"Argument expected for function 'ROUND' at line 1, column 7"},
      {u"ROUND(2, ) = 1", 30504, u"Argument expected for function 'ROUND' at line 1, column 10"},
      {u"ROUND(2, 1, 5) = 1", 30505, u"Argument expected for function 'ROUND' at line 1, column 13"},
      {u"ROUND(2 5) = 1", 30506, u"Token ')' expected, but '5' found at line 1, column 9"},
      {u"EXTRACT YEAR = 1", 20277, u"Token '(' expected, but 'YEAR' found at line 1, column 9"},
      {u"EXTRACT(FROM d) = 1", 20279,
       u"Token 'YEAR or MONTH or DAY or HOUR or MINUTE or SECOND' expected, but 'FROM' found at line 1, column 9"},
      {u"EXTRACT(YEAR d) = 1", 20280, u"Token 'FROM' expected, but 'd' found at line 1, column 14"},
      {u"EXTRACT(YEAR FROM ) = 1", 20281,
       u"Argument expected for function 'EXTRACT (... FROM ...)' at line 1, column 19"},
      {u"EXTRACT(YEAR FROM d 5) = 1", 20282, u"Token ')' expected, but '5' found at line 1, column 21"},
      {u"UPPER 'a' = 'A'", 30090, u"Token '(' expected, but 'a' found at line 1, column 7"},
      {u"UPPER('a' 5) = 'A'", 30091, u"Token ')' expected, but '5' found at line 1, column 11"},
      {u"TOSTRING d = 'x'", 30093, u"Token '(' expected, but 'd' found at line 1, column 10"},
      {u"TOSTRING(, 'YYYY') = 'x'", 30094, u"Argument expected for function 'unknown' at line 1, column 10"},
      {u"TOSTRING(d 'YYYY') = 'x'", 30095, u"Token ',' expected, but 'YYYY' found at line 1, column 12"},
      {u"TOSTRING(d, 'YYYY' 5) = 'x'", 30097, u"Token ')' expected, but '5' found at line 1, column 20"},
      {u"SUBSTRING 'a' = 'b'", 30098, u"Token '(' expected, but 'a' found at line 1, column 11"},
      {u"SUBSTRING(, 1) = 'b'", 30099, u"Argument expected for function 'unknown' at line 1, column 11"},
      {u"SUBSTRING('abc' 1) = 'b'", 30100, u"Token ',' or 'from' expected, but '1' found at line 1, column 17"},
      {u"SUBSTRING('abc', ) = 'b'", 30101, u"Argument expected for function 'unknown' at line 1, column 18"},
      {u"SUBSTRING('abc', 1, ) = 'b'", 30542, u"Argument expected for function 'unknown' at line 1, column 21"},
      {u"SUBSTRING('abc', 1 5) = 'b'", 30103,
       u"Token ')' or ',' or 'FOR' expected, but '5' found at line 1, column 20"},
      {u"SUBSTRING('abc', 1, 2 5) = 'b'", 30104, u"Token ')' expected, but '5' found at line 1, column 23"},
      {u"TODATE 'x' = d", 30105, u"Token '(' expected, but 'x' found at line 1, column 8"},
      {u"TODATE(, 'YYYY') = d", 30107, u"Argument expected for function 'ToDate' at line 1, column 8"},
      {u"TODATE('2004' 'YYYY') = d", 30108, u"Token ',' expected, but 'YYYY' found at line 1, column 15"},
      {u"TODATE('2004', 5) = d", 30109,
       u"Const DateFormat string expected, but '5' found at line 1, column 16"},
      {u"TODATE('2004', 'YYYY' 5) = d", 30106, u"Token ')' expected, but '5' found at line 1, column 23"},
      {u"t = TIME 5", 20285, u"Time string expected \"HH:MM:SS\", but found \"5\" at line 1, column 10"},
      {u"t = TIMESTAMP 5", 20287,
       u"Timestamp string expected \"YYYY-MM-DD HH:MM:SS\", but found \"5\" at line 1, column 15"},
      {u"t = TIMESTAMP '2004-12-31'", 20288,
       u"Token 'YYYY-MM-DD HH:MM:SS' expected, but '2004-12-31' found at line 1, column 15"},
      {u"COALESCE 1 = 1", 20275, u"Token '(' expected, but '1' found at line 1, column 10"},
      // An argument list must end with a value before its ")", and hold values only.
      {u"COALESCE(a, ) = 1", 30541, u"Argument expected for function 'COALESCE' at line 1, column 13"},
      {u"COALESCE(a, FROM) = 1", 30540, u"Token ')' expected, but 'FROM' found at line 1, column 13"},
      {u"COALESCE(a, , b) = 1", 30540, u"Token ')' expected, but ',' found at line 1, column 13"},
      {u"CASE , 1 END = 1", 30467, u"Input expression for CASE function expected, but ',' found at line 1, column 6"},
      {u"CASE x THEN 1 END = 1", 30468, u"Token 'WHEN' expected, but 'THEN' found at line 1, column 8"},
      {u"CASE x WHEN THEN 1 END = 1", 30469,
       u"When Expression for CASE function expected, but 'THEN' found at line 1, column 13"},
      {u"CASE x WHEN 1 THEN END = 1", 30469,
       u"When Expression for CASE function expected, but 'END' found at line 1, column 20"},
      {u"CASE x WHEN 1 ELSE 2 END = 1", 30470, u"Token 'THEN' expected, but 'ELSE' found at line 1, column 15"},
      {u"CASE x WHEN 1 THEN 2 ELSE END = 1", 30471,
       u"'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 27"},
      {u"CASE WHEN a = 1 ELSE 2 END = 1", 30475, u"Token 'THEN' expected, but 'ELSE' found at line 1, column 17"},
      {u"CASE WHEN a = 1 THEN END = 1", 30476,
       u"When Expression for CASE function expected, but 'END' found at line 1, column 22"},
      {u"CASE WHEN a = 1 THEN 2 ELSE END = 1", 30477,
       u"'Else Result Expression' for CASE function expected, but 'END' found at line 1, column 29"},
      {u"MIMETOBIN 'a' = 'b'", 30479, u"Token '(' expected, but 'a' found at line 1, column 11"},
      {u"MIMETOBIN(5) = 'b'", 30480,
       u"String argument expected for function 'MimeToBin()', but '5' found at line 1, column 11"},
      {u"MIMETOBIN('YQ==' 5) = 'b'", 30481, u"Token ')' expected, but '5' found at line 1, column 18"},
  };
  for (const Case& c : cases) {
    // The checks run inside ExpectCrvError, so a failure there would not name the input; the trace
    // adds it.
    SCOPED_TRACE(fw::ToUtf8(c.text));
    // Adds the ending from the case's own code, so that the number in the text and the code of the
    // exception cannot drift apart in the table.
    const UnicodeString message = UnicodeString(c.message) + u" - Native error: " + fw::IntToStr(c.code);
    ExpectCrvError([&] { Parse(c.text); }, c.code, message.c_str());
  }
}

// Some rows pin behaviour that is easy to change by accident. 'b' IN ('A', 'B') is true although
// 'b' = 'B' is false, so IN ignores case and = does not. BETWEEN does not swap its bounds, so 3
// BETWEEN 5 AND 1 is false. ROUND(2.5) gives 2, not 3.
TEST(CrvExprParser, ConditionsEvaluate) {
  struct Case {
    const char16_t* text;
    bool expected;
  } cases[] = {
      {u"1 + 2 * 3 = 7", true},           {u"'b' IN ('A', 'B')", true}, {u"'b' = 'B'", false},
      {u"3 BETWEEN 5 AND 1", false},      {u"ROUND(2.5) = 2", true},    {u"'ab' || 'cd' = 'abcd'", true},
      {u"NOT (1 = 1 AND 2 = 3)", true},   {u"UPPER('abc') = 'ABC'", true}, {u"1 = NULL", false},
      {u"NULL = NULL", false},            {u"LOWER(TRIM('  AB ')) = 'ab'", true},
      {u"POS('b' IN 'abc') = 2", true},   {u"POSITION('x', 'abc') = 0", true},
      {u"LENGTH('abcd') = 4", true},      {u"SUBSTRING('abcdef' FROM 2 FOR 3) = 'bcd'", true},
      {u"SUBSTRING('abcdef', 3) = 'cdef'", true},
      {u"EXTRACT(MONTH FROM DATE '2004-12-31') = 12", true},
      {u"TOSTRING(DATE '2004-02-09', 'YYYY-MM-DD') = '2004-02-09'", true},
      {u"TODATE('2004-12-31', 'YYYY-MM-DD') = DATE '2004-12-31'", true},
      {u"EXTRACT(HOUR FROM TIMESTAMP '2004-12-31 13:45:10') = 13", true},
      {u"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END = 'b'", true},
      {u"CASE WHEN 1 > 2 THEN 'a' ELSE 'c' END = 'c'", true},
      {u"COALESCE(NULL, 'x', 'y') = 'x'", true},
      {u"MIMETOBIN('QUJD') = 'ABC'", true},
      {u"CAST('abcdef' AS VARCHAR(3)) = 'abc'", true},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    // Stops the test here, because the next line would call through a null root.
    ASSERT_TRUE(p.Root) << fw::ToUtf8(c.text);
    const TCrvVariant* v = p.Root->GetValue();
    // A null result counts as false, so 1 = NULL passes whether the comparison yields null or
    // FALSE. For a row that expects true, the value must be non-null and true.
    EXPECT_EQ(!v->IsNull() && v->GetAsBoolean(), c.expected) << fw::ToUtf8(c.text);
  }
}

// Each parsing thread keeps the numbers of its reserved words. Threads that parse and end,
// many in turn, must leave the heap sound for those that come after.
TEST(CrvExprParser, ThreadsThatParseAndEndLeaveTheHeapSound) {
  // Eight rounds of four threads make 32 threads that start, parse and end; later rounds run on
  // whatever heap the earlier ones left behind.
  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> threads;
    // The threads hold this by reference, so it has to outlive them; the joins below see to that.
    std::atomic<int> parsed{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&parsed] {
        Parsed p = Parse(u"NOT (1 BETWEEN 0 AND 2) OR 'a' IN ('a') AND 2 IS NOT NULL");
        // The outcome is only counted here and checked after the joins. A thread that built no
        // tree or left a token unused shows up as a total below 4.
        if (p.Root && p.Rest.empty()) ++parsed;
      });
    // Has to come before the allocations that follow, because the heap is to be examined after the
    // threads have ended and released their storage.
    for (std::thread& t : threads) t.join();
    // Freed and reused memory shows here first: a fresh allocation filled and read back.
    std::vector<std::string> fresh(64, std::string(100, 'x'));
    // Strings of 100 characters are too long to be stored inside the string object, so each of the
    // 64 has a heap block of its own. A stray write into one of them appears as a changed
    // character.
    for (const std::string& f : fresh) ASSERT_EQ(f, std::string(100, 'x'));
    EXPECT_EQ(parsed.load(), 4) << "round " << round;
  }
}

TEST(CrvExprParser, SubqueriesInPredicatesAndOperands) {
  // What the parser asks of the subquery depends on the place: EXISTS asks for nothing, IN and the
  // quantifiers ask for a single column, and a comparison asks for a single column and a single
  // row. Extra parentheses around the query do not alter the tree.
  struct Case {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"x IN (SELECT a FROM t)", "unknown(x, SUBQUERY/column)"},
      {u"x NOT IN ((SELECT a FROM t WHERE (b = 1)))", "unknown(x, SUBQUERY/column)"},
      {u"EXISTS (SELECT * FROM t)", "unknown(SUBQUERY)"},
      {u"NOT EXISTS ((SELECT * FROM t))", "NOT(unknown(SUBQUERY))"},
      {u"x > ALL (SELECT a FROM t)", ">/all/never(x, SUBQUERY/column)"},
      {u"x = SOME (SELECT a FROM t)", "=/any/never(x, SUBQUERY/column)"},
      {u"x <> ANY (SELECT a FROM t)", "<>/any/never(x, SUBQUERY/column)"},
      {u"x = (SELECT MAX(a) FROM t)", "=/never(x, SUBQUERY/column/row)"},
      {u"x IN (1, (SELECT MAX(a) FROM t))", "unknown(x, INTEGER:1, SUBQUERY/column)"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text, false, false, FakeSubqueries());
    EXPECT_EQ(p.Rest, "") << fw::ToUtf8(c.text);
    EXPECT_EQ(Dump(p.Root.get()), c.tree) << fw::ToUtf8(c.text);
  }
  // Doubled parentheses have to close together. After the inner ")" at column 25 the parser needs
  // the outer one, but finds AND at column 27.
  ExpectCrvError([] { Parse(u"EXISTS ((SELECT a FROM t) AND (x = 1))", false, false, FakeSubqueries()); }, 30492,
                 u"Missing symbol ')' at line 1, column 27 - Native error: 30492");
  // Without the statements' subquery node no subquery starts: nothing or only x parses.
  EXPECT_EQ(Parse(u"EXISTS (SELECT a FROM t)").Root, nullptr);
  for (const char16_t* text : {u"x IN (SELECT a FROM t)", u"x > ALL (SELECT a FROM t)"}) {
    Parsed p = Parse(text);
    EXPECT_EQ(Dump(p.Root.get()), "x") << fw::ToUtf8(text);
    // The operand alone is returned without an error, so the unused token is the only sign that
    // the predicate was not read. A caller has to check for it.
    EXPECT_NE(p.Rest, "") << fw::ToUtf8(text);
  }

  // Evaluated against the rows {1, 2, 3}. The 5 NOT IN row matters most, since the printed trees
  // do not show the negation. In 1 = (SELECT a FROM t) the subquery yields its first row, 1.
  struct Truth {
    const char16_t* text;
    bool expected;
  } truths[] = {
      {u"2 IN (SELECT a FROM t)", true},   {u"5 IN (SELECT a FROM t)", false},
      {u"5 NOT IN (SELECT a FROM t)", true}, {u"EXISTS (SELECT a FROM t)", true},
      {u"4 > ALL (SELECT a FROM t)", true}, {u"3 > ALL (SELECT a FROM t)", false},
      {u"3 > ANY (SELECT a FROM t)", true}, {u"1 = (SELECT a FROM t)", true},
  };
  for (const Truth& t : truths) {
    Parsed p = Parse(t.text, false, false, FakeSubqueries());
    ASSERT_TRUE(p.Root) << fw::ToUtf8(t.text);
    const TCrvVariant* v = p.Root->GetValue();
    EXPECT_EQ(!v->IsNull() && v->GetAsBoolean(), t.expected) << fw::ToUtf8(t.text);
  }
  // The braces pass an empty vector, not the default rows, so EXISTS has nothing to find and must
  // be false.
  Parsed none = Parse(u"EXISTS (SELECT a FROM t)", false, false, FakeSubqueries({}));
  EXPECT_FALSE(none.Root->GetValue()->GetAsBoolean());
}

TEST(CrvExprParser, LastAutoIncAndDateArithmetic) {
  Parsed p = Parse(u"LASTAUTOINC(Orders MEMORY, Id) + 1", false, true);
  EXPECT_EQ(p.Rest, "");
  // Has to be an ASSERT: a null root would print "nil" and stop the test here, before Child is
  // called on it.
  ASSERT_EQ(Dump(p.Root.get()), "+(unknown(), INTEGER:1)");
  // The tree text shows this node only as "unknown()", so its operator, table, field and memory
  // flag are read from the node itself.
  auto* last = dynamic_cast<TCrvExprNodeSystem*>(p.Root->Child(0));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Operator, eoLastAutoInc);
  EXPECT_EQ(last->TableName, u"Orders");
  EXPECT_EQ(last->FieldName, u"Id");
  EXPECT_TRUE(last->InMemory);
  Parsed disk = Parse(u"LASTAUTOINC(Orders, Id)", false, true);
  // Casting to a reference throws std::bad_cast if the node has another type, which fails the
  // test.
  EXPECT_FALSE(dynamic_cast<TCrvExprNodeSystem&>(*disk.Root).InMemory);
  ExpectCrvError([] { Parse(u"LASTAUTOINC Orders", false, true); }, 30086,
                 u"Token '(' expected, but 'Orders' found at line 1, column 13 - Native error: 30086");
  ExpectCrvError([] { Parse(u"LASTAUTOINC(Orders Id)", false, true); }, 30334,
                 u"Token ',' expected, but 'Id' found at line 1, column 20 - Native error: 30334");
  ExpectCrvError([] { Parse(u"LASTAUTOINC(Orders, Id 5)", false, true); }, 30089,
                 u"Token ')' expected, but '5' found at line 1, column 24 - Native error: 30089");

  // When CURRENT_DATE leads, each later term gets a sign node, even a plus: + 3 becomes
  // +(INTEGER:3), while a + 1 elsewhere keeps a bare INTEGER:1. A parenthesized term is negated as
  // a whole, so CURRENT_DATE - (1 - 2) is one day ahead. With CURRENT_DATE as the second term the
  // tree has the usual form.
  struct Case {
    const char16_t* text;
    const char* tree;
  } cases[] = {
      {u"CURRENT_DATE + 3", "+(unknown(), +(INTEGER:3))"},
      // The sign takes the first term only: three days back.
      {u"CURRENT_DATE - 1 - 2", "+(unknown(), -(INTEGER:1), -(INTEGER:2))"},
      {u"CURRENT_DATE - (1 - 2)", "+(unknown(), -(+(INTEGER:1, -(INTEGER:2))))"},
      {u"d - CURRENT_DATE", "+(d, -(unknown()))"},
      {u"(CURRENT_DATE + 1)", "+(unknown(), +(INTEGER:1))"},
  };
  for (const Case& c : cases) {
    Parsed v = Parse(c.text, false, true);
    EXPECT_EQ(v.Rest, "") << fw::ToUtf8(c.text);
    EXPECT_EQ(Dump(v.Root.get()), c.tree) << fw::ToUtf8(c.text);
  }
  // Here the parenthesis encloses a whole condition, so the date sum must still be recognized
  // after the attempt to read it as a value.
  EXPECT_EQ(Tree(u"(CURRENT_DATE + 1 = d)"), "=/never(+(unknown(), +(INTEGER:1)), d)");
  // Checks the arithmetic by value, across the end of a year. Two days after 30 December 2004 is 1
  // January 2005. In the second text each 1 is taken off separately; read as - (1 - 1) it would
  // leave the date where it was.
  for (const char16_t* text : {u"TODATE('2004-12-30', 'YYYY-MM-DD') + 2 = DATE '2005-01-01'",
                               u"TODATE('2005-01-01', 'YYYY-MM-DD') - 1 - 1 = DATE '2004-12-30'"}) {
    Parsed c = Parse(text);
    ASSERT_TRUE(c.Root) << fw::ToUtf8(text);
    EXPECT_TRUE(c.Root->GetValue()->GetAsBoolean()) << fw::ToUtf8(text);
  }
}

// Seeded mutations of valid conditions: the parser fails cleanly (a node, no node, or
// the engine's error), never crashes or hangs.
TEST(CrvExprParser, MutatedTextNeverBreaksTheParser) {
  const std::u16string seeds[] = {u"a = 1 AND (b LIKE 'x%' OR c BETWEEN 1 AND 2)",
                                  u"CAST(x AS VARCHAR(3)) || UPPER(y) <> ROUND(z, 2, HALFUP)",
                                  u"COUNT(*) > SUM(DISTINCT q) AND d >= DATE '2004-01-01' AND n IN (1, 2, NULL)",
                                  u"(a + 1) * 2 NOT BETWEEN b AND c OR UPPER(d) NOT IN ('A', 'B') OR e || 'x' IS NULL"};
  const char16_t pieces[] = u"()',.=<>+-*/|%_ANDORT 0123456789";
  // The fixed seed makes each run produce the same texts, so a failing round can be repeated. The
  // numbers are reduced with % because the output of std::mt19937 is fixed by the standard, while
  // that of the library's distributions is not.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text = seeds[round % (sizeof seeds / sizeof seeds[0])];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can use up the whole text before all edits are done, and the remainder by a size of
    // zero on the next line would be undefined.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      // Erases one to three characters, inserts one or replaces one. As at is below the size, the
      // position is valid, and erase stops at the end by itself when fewer characters are left.
      switch (rng() % 3) {
        case 0: text.erase(at, 1 + rng() % 3); break;
        // The - 1 leaves out the terminating zero of the array, which would otherwise be inserted
        // as a character.
        case 1: text.insert(at, 1, pieces[rng() % (sizeof pieces / sizeof pieces[0] - 1)]); break;
        default: text[at] = pieces[rng() % (sizeof pieces / sizeof pieces[0] - 1)]; break;
      }
    }
    // Both engine errors and framework errors count as a clean refusal. An exception of another
    // type leaves the test body and fails it.
    try {
      TCrvLexer lexer(text, false, nullptr);
      // An edited text may hold no command at all, in which case there is nothing to parse.
      if (!lexer.NextCommand()) continue;
      TCrvExprParser parser(lexer, nullptr, true, false);
      // The result is dropped on purpose: a tree, a null and leftover tokens are equally
      // acceptable for a damaged text.
      parser.SearchCondition();
    } catch (const ECrvException&) {
    } catch (const fw::Exception&) {
    }
  }
}

}  // namespace

namespace {

TEST(CrvExprParser, DeepParenthesesParseInBoundedTime) {
  // These depths lie below the nesting limit, so each text must parse and be true. They guard the
  // running time: if each level read its contents twice, the work would double per level and 60
  // levels would need 2^60 reads.
  for (int depth : {5, 30, 60}) {
    std::u16string text(static_cast<std::size_t>(depth), u'(');
    text += u"1";
    text += std::u16string(static_cast<std::size_t>(depth), u')');
    text += u" = 1";
    Parsed p = Parse(text.c_str());
    ASSERT_TRUE(p.Root) << depth;
    EXPECT_TRUE(p.Root->GetValue()->GetAsBoolean()) << depth;
    // Conditions nested in parentheses: every level first tries (and fails) to read the
    // parenthesis as a value.
    std::u16string condition(static_cast<std::size_t>(depth), u'(');
    // Unlike the text above, the comparison stands inside the parentheses, so they enclose a
    // condition and not a value: depth 2 gives ((1 = 1)).
    condition += u"1 = 1";
    condition += std::u16string(static_cast<std::size_t>(depth), u')');
    Parsed c = Parse(condition.c_str());
    ASSERT_TRUE(c.Root) << depth;
    EXPECT_TRUE(c.Root->GetValue()->GetAsBoolean()) << depth;
  }
  // The error must come at the hundredth parenthesis, long before the other 4900 are read.
  // Recursing through all of them could exhaust the stack, which no exception handler would catch.
  std::u16string hostile(5000, u'(');
  hostile += u"1" + std::u16string(5000, u')');
  ExpectCrvError([&] { Parse(hostile.c_str()); }, 30507,
                 u"Expression nested too deeply at line 1, column 100 - Native error: 30507");
}

}  // namespace
