// The expression grammar: a recursive-descent parser with backtracking over the tokens of
// one statement, building expression-node trees. Every production starts at the current
// token and returns a new node, or null (leaving nothing behind) when it does not match; it
// raises only after it has seen a leading keyword whose continuation is missing or wrong.
//
// This covers search conditions (OR, AND, NOT, IS [NOT] TRUE/FALSE/UNKNOWN, comparisons,
// LIKE, IS [NOT] NULL, BETWEEN, IN with value lists, parenthesised conditions) and value
// expressions (numbers, strings, DATE / TIME literals, parameters, field references,
// aggregates, CASE, COALESCE, CAST, arithmetic, concatenation and the functions).
// LASTAUTOINC, date arithmetic, EXISTS, IN (subquery) and the quantified comparisons
// parse here too; the subquery node itself belongs to the statements, which hand the
// parser a factory for it (without one no subquery starts anywhere).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/sql/CrvLexer.h"

namespace crv {

// Makes the subquery node at the lexer's SELECT token; it parses the query itself and
// leaves the lexer on the first token after it. singleColumn and singleRow are the checks
// its caller asks for.
using TCrvSubqueryFactory = std::function<TCrvExprNodePtr(TCrvLexer& lexer, bool singleColumn, bool singleRow)>;

class TCrvExprParser {
 public:
  // Starts at the lexer's current token. caseInsensitive and partialCompare are the
  // expression's options (filters and Locate pass them in).
  TCrvExprParser(TCrvLexer& lexer, TCrvCursor* cursor, bool caseInsensitive, bool partialCompare);

  TCrvExprNodePtr SearchCondition();
  TCrvExprNodePtr ValueExpression();

  // Any number of "(", SELECT and the query, and as many ")"; null (position kept) when
  // no SELECT follows, or there is no subquery factory.
  TCrvExprNodePtr Subquery(bool singleColumn, bool singleRow);

  // The first token not used.
  const TToken& Token() const { return *token_; }

  // The expression's options the productions read.
  bool NullSemanticsDefault = true;
  bool InMemory = false;  // LASTAUTOINC looks in the MEMORY database
  UnicodeString DatabaseName;
  UnicodeString SessionName;
  TCrvSubqueryFactory SubqueryFactory;

 private:
  TCrvExprNodePtr BooleanTerm();
  TCrvExprNodePtr BooleanFactor();
  TCrvExprNodePtr BooleanTest();
  TCrvExprNodePtr Predicate();
  TCrvExprNodePtr BooleanLiteral();
  TCrvExprNodePtr QuantifiedComparison();
  TCrvExprNodePtr ExistsPredicate();
  TCrvExprNodePtr OperandSubquery();
  TCrvExprNodePtr ColumnSubquery();
  TCrvExprNodePtr DateArithmetic();
  TCrvExprNodePtr LastAutoInc();
  TCrvExprNodePtr Comparison();
  TCrvExprNodePtr LikePredicate();
  TCrvExprNodePtr NullPredicate();
  TCrvExprNodePtr BetweenPredicate();
  TCrvExprNodePtr InPredicate();
  TCrvExprNodePtr ParenthesizedCondition();
  TCrvExprNodePtr Operand();
  TCrvExprNodePtr NumericExpression();
  TCrvExprNodePtr Term();
  TCrvExprNodePtr SignedFactor();
  TCrvExprNodePtr Factor();
  // Whether the text constant that starts at token index start is an operand of -, * or /
  // (a sign included): such a text is a wrong type for the operator, not the start of a
  // text or date expression.
  bool TextIsArithmeticOperand(Int32 start) const;
  TCrvExprNodePtr Primary();
  TCrvExprNodePtr NumericLiteral();
  TCrvExprNodePtr StringLiteral();
  TCrvExprNodePtr TypedLiteral();
  TCrvExprNodePtr FieldReference();
  TCrvExprNodePtr Aggregate();
  TCrvExprNodePtr ParenthesizedValue();
  TCrvExprNodePtr Cast();
  TCrvExprNodePtr FunctionCall();
  TCrvExprNodePtr MathFunction();
  TCrvExprNodePtr StringExpression();
  TCrvExprNodePtr StringPrimary();
  TCrvExprNodePtr StringFunction();
  TCrvExprNodePtr DateValue();
  // The word NULL or a parameter set to NULL. Outside an expression (inExpression off) a
  // parameter an arithmetic or concatenation operator follows is left to the expression.
  TCrvExprNodePtr NullLiteral();
  TCrvExprNodePtr NullLiteralOf(bool inExpression);
  // A parameter set to NULL, whatever its type, as an expression's primary: a NULL number,
  // as NullLiteral makes it (an empty text is its type's literal).
  TCrvExprNodePtr NullParameter();
  // The current token is a parameter (set to NULL) that an arithmetic or concatenation
  // operator follows.
  bool NullParameterWithOperator() const;
  bool ParameterWithOperator() const;
  TCrvExprNodePtr PosFunction();
  TCrvExprNodePtr ExtractFunction();
  TCrvExprNodePtr LengthFunction();
  TCrvExprNodePtr RowNum();
  TCrvExprNodePtr CaseExpression();
  TCrvExprNodePtr MimeToBin();
  // The current token must be a quoted date format (code: its error).
  UnicodeString DateFormat(Int32 code);
  void Expect(TTokenKind kind, Int32 code, const UnicodeString& expected);

  TCrvExprNodePtr SearchConditionBody();
  TCrvExprNodePtr ValueExpressionBody();
  TCrvExprNodePtr PrimaryBody();
  TCrvExprNodePtr StringPrimaryBody();
  // Runs a production unless it already failed at this token: the failures of the
  // backtracking are remembered, so nested parentheses cost polynomial, not exponential,
  // time.
  TCrvExprNodePtr Memoized(int production, TCrvExprNodePtr (TCrvExprParser::*body)());
  std::unordered_set<std::uint64_t> failed_;
  int depth_ = 0;  // memoized productions under way

  // Tries alternatives in order, restoring the position before each.
  template <typename... Alternatives>
  TCrvExprNodePtr FirstOf(Alternatives... alternatives);

  // The operand that starts a predicate. The predicate's alternatives all start with one
  // (comparison, LIKE, IS NULL, BETWEEN, IN ...), so an alternative that parsed it and then
  // did not match leaves it as the spare, and the next alternative's Operand at the same
  // token and depth takes it instead of parsing the same tokens again: an operand's parse
  // depends on nothing but where it starts (and the depth, for the nesting limit).
  class TLeadingOperand {
   public:
    explicit TLeadingOperand(TCrvExprParser& parser);
    ~TLeadingOperand();
    TLeadingOperand(const TLeadingOperand&) = delete;
    TLeadingOperand& operator=(const TLeadingOperand&) = delete;

   private:
    TCrvExprParser& parser_;
    Int32 start_;
    int subqueries_;

   public:
    TCrvExprNodePtr Node;  // moved out when the alternative uses it

   private:
    Int32 end_;
  };
  struct TSpareOperand {
    Int32 Start = -1;
    Int32 End = -1;
    int Depth = -1;
    TCrvExprNodePtr Node;
  };
  TSpareOperand spare_;
  int subqueriesMade_ = 0;  // subquery factory calls so far

  void Next();
  Int32 Mark() const;
  void Restore(Int32 index);
  bool IsWord(const char16_t* word) const;
  bool IsText(const char16_t* text) const;
  std::optional<Byte> ComparisonOperator();

  [[noreturn]] void TokenError(Int32 code, const UnicodeString& expected) const;
  [[noreturn]] void ArgumentError(Int32 code, const UnicodeString& function) const;

  TCrvLexer& lexer_;
  TCrvCursor* cursor_;
  bool caseInsensitive_;
  bool partialCompare_;
  const TToken* token_;  // the lexer's current token, in place
};

}  // namespace crv
