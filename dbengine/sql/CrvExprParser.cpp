/*
 * Turns the tokens of an SQL expression into a tree of expression nodes by recursive descent with
 * backtracking. Conditions go down from OR over AND, NOT and IS to the single predicates, whose
 * operands go down through sums, products and signs to literals, fields, functions and subqueries.
 * A production that does not recognise its tokens returns null and the next alternative starts
 * again from the same token, while one that has committed itself to a form throws ECrvException.
 * The productions share the lexer's position, the failures remembered by position, the nesting
 * depth and one operand kept for the next predicate form.
 */
#include "dbengine/sql/CrvExprParser.h"

#include <exception>
#include <initializer_list>
#include <cstdint>
#include <iterator>

#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

bool IsFieldNode(const TCrvExprNode* n) { return ExactNode<TCrvExprNodeField>(n) != nullptr; }

// Operator symbols are string tokens as well; names start with a letter, "_" or a
// character beyond ASCII.
bool IsNameStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}

bool IsStringOrDateType(TCrvBaseFieldType t) { return IsStringBaseFieldType(t) || IsDateTimeBaseFieldType(t); }

// Hostile nesting must end in an error, not in a stack overflow.
constexpr int kMaxDepth = 200;

// A token after which a value that is one name ends there (as the end of the statement
// does): no qualifier ("."), no argument list, no arithmetic or concatenation follows.
bool EndsLoneName(const TToken& next) {
  switch (next.Kind) {
    case tktComma:
    case tktRightParenthesis:
    case tktReservedWord:
      return true;
    case tktString:
      return next.Text == u"=" || next.Text == u"<>" || next.Text == u"<" || next.Text == u">" ||
             next.Text == u"<=" || next.Text == u">=";
    default:
      return false;
  }
}



}  // namespace

// The parser starts at whatever token the lexer stands on, so the lexer must be on the
// expression's first token. token_ points into the lexer, which therefore has to outlive the
// parser.
TCrvExprParser::TCrvExprParser(TCrvLexer& lexer, TCrvCursor* cursor, bool caseInsensitive, bool partialCompare)
    : lexer_(lexer), cursor_(cursor), caseInsensitive_(caseInsensitive), partialCompare_(partialCompare) {
  token_ = &lexer_.CurrentToken();
}

// The token is read in place: the backtracking moves back and forth many times per
// statement, and a copy each time (its text, its shared value) was a large part of a
// short statement's parse.
void TCrvExprParser::Next() {
  // The index and token_ move together here and in Restore. Code that moves the lexer by other
  // means, as the subquery factory does, has to set token_ again itself, or the parser goes on
  // reading the old token.
  lexer_.SetTokenIndex(lexer_.GetCurrentTokenIndex() + 1);
  token_ = &lexer_.CurrentToken();
}
Int32 TCrvExprParser::Mark() const { return lexer_.GetCurrentTokenIndex(); }
// Backtracking puts back the token position and nothing else: subqueriesMade_ and the remembered
// failures stay, and nodes already made go with their owning pointers.
void TCrvExprParser::Restore(Int32 index) {
  lexer_.SetTokenIndex(index);
  token_ = &lexer_.CurrentToken();
}

bool TCrvExprParser::IsWord(const char16_t* word) const {
  if (token_->Kind != tktReservedWord) return false;
  // The words are literals of this file: their numbers are looked up once per thread. The
  // table is plain data on purpose: MinGW's run-time frees a thread's storage before it runs
  // the destructors of its thread_local objects, so one with a destructor corrupts the heap
  // when a thread that parsed exits.
  struct WordIds {
    // An open-addressed table from a literal's address to its reserved word number; a null address
    // marks a free slot. Entries are not removed, so a probe may stop at the first free slot.
    const char16_t* Words[128];
    int Ids[128];
  };
  static thread_local WordIds ids{};
  constexpr std::size_t kSlots = std::size(ids.Words);
  // The key is the address, not the characters, so callers must pass string literals: a buffer
  // reused for another word would be answered with the first word's number. The lowest bit is
  // dropped because char16_t literals lie at even addresses.
  std::size_t slot = (reinterpret_cast<std::uintptr_t>(word) >> 1) % kSlots;
  for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
    if (ids.Words[slot] == word) return IsReservedWord(*token_, ids.Ids[slot]);
    if (!ids.Words[slot]) {
      ids.Words[slot] = word;
      ids.Ids[slot] = FindReservedWord(word);
      return IsReservedWord(*token_, ids.Ids[slot]);
    }
  }
  // Reached when all 128 slots hold other addresses: the number is then looked up at each call and
  // not kept.
  return IsReservedWord(*token_, FindReservedWord(word));
}

bool TCrvExprParser::IsText(const char16_t* text) const {
  return token_->Kind == tktString && token_->Text == text;
}

// Throws in every case, so callers go on as if the token were right. BooleanTest even ends with
// this call instead of a return.
void TCrvExprParser::TokenError(Int32 code, const UnicodeString& expected) const {
  throw ECrvException(code, u"Token '%s' expected, but '%s' found at line %d, column %d",
                      {expected, token_->Text, token_->Line, token_->Column});
}

void TCrvExprParser::ArgumentError(Int32 code, const UnicodeString& function) const {
  throw ECrvException(code, u"Argument expected for function '%s' at line %d, column %d",
                      {function, token_->Line, token_->Column});
}

// Tries the productions in the order given and returns the first node made, each one starting at
// the same token. That is why most productions may return null with tokens already read. An
// exception from an alternative is not caught here, so it ends the whole parse rather than moving
// on to the next one.
template <typename... Alternatives>
TCrvExprNodePtr TCrvExprParser::FirstOf(Alternatives... alternatives) {
  const Int32 start = Mark();
  TCrvExprNodePtr result;
  ((Restore(start), result = (this->*alternatives)(), result != nullptr) || ...);
  // The last alternative may have read tokens before it gave up, so the caller gets the position
  // it had before the call.
  if (!result) Restore(start);
  return result;
}

// Runs a production unless it is known to fail at this token. Without this, alternatives that
// share a beginning would parse the same nested text again at each level, and the work would
// multiply with the depth. Successes are not remembered, since a node has one owner and is moved
// into the tree.
TCrvExprNodePtr TCrvExprParser::Memoized(int production, TCrvExprNodePtr (TCrvExprParser::*body)()) {
  const Int32 at = Mark();
  // The token index stands above the low 8 bits and the production number in them: production 3 at
  // token 5 gives 5 * 256 + 3 = 1283. The numbers must stay below 256 and differ between
  // productions, or a failure of one would hide another at the same token.
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(at)) << 8) | static_cast<unsigned>(production);
  if (failed_.count(key)) return nullptr;
  // Hostile nesting must end in an error, not in a stack overflow.
  if (depth_ >= kMaxDepth)
    throw ECrvException(30507, u"Expression nested too deeply at line %d, column %d", {token_->Line, token_->Column});
  // Counts the level back down on every way out, including an exception thrown by the body.
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(++depth) {}
    ~Depth() { --d; }
  } guard(depth_);
  TCrvExprNodePtr result = (this->*body)();
  if (!result) {
    failed_.insert(key);
    Restore(at);
  }
  return result;
}

// ---- Conditions -----------------------------------------------------------------------

TCrvExprNodePtr TCrvExprParser::SearchCondition() { return Memoized(1, &TCrvExprParser::SearchConditionBody); }

// OR groups to the left: a OR b OR c becomes (a OR b) OR c. The node takes the right operand
// before the left one.
TCrvExprNodePtr TCrvExprParser::SearchConditionBody() {
  TCrvExprNodePtr left = BooleanTerm();
  if (!left) return nullptr;
  while (IsWord(u"OR")) {
    // Once OR is read there is no other reading of the text, so a missing operand is an error
    // here, while a missing first operand just returns null to the caller.
    Next();
    TCrvExprNodePtr right = BooleanTerm();
    if (!right)
      throw ECrvException(30070, u"Boolean expression expected, but '%s' found at line %d, column %d",
                          {token_->Text, token_->Line, token_->Column});
    left = std::make_unique<TCrvExprNodeBoolean>(eoOr, u"", false, true, std::move(right), std::move(left));
  }
  return left;
}

// Unlike OR, a chain of ANDs becomes one flat node: a AND b AND c gives a single node with three
// children in text order. A lone factor is returned without a node around it.
TCrvExprNodePtr TCrvExprParser::BooleanTerm() {
  TCrvExprNodePtr first = BooleanFactor();
  if (!first || !IsWord(u"AND")) return first;
  auto node = std::make_unique<TCrvExprNodeBoolean>(eoAnd, u"", false, true, std::move(first));
  while (IsWord(u"AND")) {
    Next();
    TCrvExprNodePtr next = BooleanFactor();
    if (!next)
      throw ECrvException(30069, u"Boolean expression expected, but '%s' found at line %d, column %d",
                          {token_->Text, token_->Line, token_->Column});
    node->AddChild(std::move(next));
  }
  return node;
}

// NOT covers the whole test after it, so NOT a = b negates the comparison and NOT a IS TRUE
// negates the truth test. No FirstOf surrounds this call, so it restores the position itself when
// nothing follows NOT.
TCrvExprNodePtr TCrvExprParser::BooleanFactor() {
  const Int32 start = Mark();
  if (!IsWord(u"NOT")) return BooleanTest();
  Next();
  TCrvExprNodePtr test = BooleanTest();
  if (!test) {
    Restore(start);
    return nullptr;
  }
  return std::make_unique<TCrvExprNodeBoolean>(eoNot, u"", false, true, std::move(test));
}

// Reads the truth test that may follow a predicate. x IS NULL does not get this far, because
// NullPredicate has taken it as part of the predicate; after any other predicate IS must be
// followed by TRUE, FALSE or UNKNOWN.
TCrvExprNodePtr TCrvExprParser::BooleanTest() {
  TCrvExprNodePtr p = Predicate();
  if (!p || !IsWord(u"IS")) return p;
  Next();
  bool negated = false;
  if (IsWord(u"NOT")) {
    negated = true;
    Next();
  }
  auto wrap = [&](Byte op) { return std::make_unique<TCrvExprNodeBoolean>(op, u"", false, true, std::move(p)); };
  if (IsWord(u"TRUE") || IsWord(u"FALSE")) {
    const bool isTrue = IsWord(u"TRUE");
    Next();
    // IS TRUE and IS NOT FALSE leave the predicate as it is; IS FALSE and IS NOT TRUE wrap it in a
    // NOT. For IS NOT FALSE, isTrue is false and negated is true, so they differ and the predicate
    // is returned unchanged.
    return isTrue != negated ? std::move(p) : wrap(eoNot);
  }
  if (IsWord(u"UNKNOWN")) {
    Next();
    return wrap(negated ? eoIsNotNull : eoIsNull);
  }
  TokenError(30067, u"TRUE, FALSE or UNKNOWN");
}

// The order matters. Operand stands last because it would accept the a of a = b and leave the rest
// unread. ParenthesizedCondition follows the comparison forms for the same reason: in (a + 1) = b
// it would take (a + 1) as a complete condition.
TCrvExprNodePtr TCrvExprParser::Predicate() {
  return FirstOf(&TCrvExprParser::BooleanLiteral, &TCrvExprParser::QuantifiedComparison,
                 &TCrvExprParser::Comparison, &TCrvExprParser::LikePredicate, &TCrvExprParser::NullPredicate,
                 &TCrvExprParser::BetweenPredicate, &TCrvExprParser::InPredicate, &TCrvExprParser::ExistsPredicate,
                 &TCrvExprParser::ParenthesizedCondition, &TCrvExprParser::Operand);
}

TCrvExprNodePtr TCrvExprParser::BooleanLiteral() {
  if (IsWord(u"TRUE") || IsWord(u"FALSE")) {
    auto c = std::make_unique<TCrvExprNodeConst>();
    c->Value.SetAsBoolean(IsWord(u"TRUE"));
    Next();
    return c;
  }
  // A truth value an operator follows is an operand of that operator, as any parameter is.
  if (token_->Kind == tktParameter && token_->Value && token_->Value->DataType() == bdtLogical &&
      !ParameterWithOperator()) {
    auto c = std::make_unique<TCrvExprNodeConst>();
    c->Value.Assign(*token_->Value, true);
    // The index of the parameter's token is noted before Next moves on. It stands for a constant
    // holding exactly that parameter's value, so code that changes the constant sets it back to
    // -1.
    c->ParameterToken = Mark();
    c->NullWord = token_->NullParameter;
    Next();
    return c;
  }
  return nullptr;
}

// Moves past the operator only when it matches one. Whole token texts are compared, so the order
// of the table does not matter: "<" cannot match the start of "<=".
std::optional<Byte> TCrvExprParser::ComparisonOperator() {
  static const struct {
    const char16_t* text;
    Byte op;
  } ops[] = {{u"<", eoLess}, {u">", eoGreater}, {u"=", eoEqual}, {u"<>", eoNotEqual}, {u"<=", eoLessOrEqual},
             {u">=", eoGreaterOrEqual}};
  for (const auto& o : ops)
    if (IsText(o.text)) {
      Next();
      return o.op;
    }
  return std::nullopt;
}

// Reads operand, operator, then ALL, ANY or SOME and a subquery. The subquery is asked for one
// column but not for one row, since the comparison goes over all its rows. Without a quantifier
// the form gives up, and Comparison takes over the operand already parsed.
TCrvExprNodePtr TCrvExprParser::QuantifiedComparison() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& left = lead.Node;
  if (!left) return nullptr;
  const std::optional<Byte> op = ComparisonOperator();
  if (!op) return nullptr;
  Byte quantifier = 0;
  if (IsWord(u"ALL"))
    quantifier = 1;
  else if (IsWord(u"ANY") || IsWord(u"SOME"))
    quantifier = 2;
  else
    return nullptr;
  Next();
  TCrvExprNodePtr subquery = Subquery(true, false);
  if (!subquery) return nullptr;
  auto node = std::make_unique<TCrvExprNodeComparison>(*op, partialCompare_, caseInsensitive_, NullSemanticsDefault,
                                                       std::move(subquery), std::move(left));
  node->Quantifier = quantifier;
  return node;
}

// Reads EXISTS with any number of opening parentheses before SELECT, and the same number must
// close after it: EXISTS ((SELECT ...)) counts two. Neither the column nor the row check is asked
// for, because the test is about whether there are rows.
TCrvExprNodePtr TCrvExprParser::ExistsPredicate() {
  if (!IsWord(u"EXISTS")) return nullptr;
  Next();
  Int32 open = 0;
  while (token_->Kind == tktLeftParenthesis) {
    ++open;
    Next();
  }
  if (!SubqueryFactory || !IsWord(u"SELECT")) return nullptr;
  ++subqueriesMade_;
  TCrvExprNodePtr subquery = SubqueryFactory(lexer_, false, false);
  // The factory leaves the lexer after the query, so token_ is read again before the closing
  // parentheses are checked.
  token_ = &lexer_.CurrentToken();
  if (!subquery) return nullptr;
  for (; open > 0; --open) {
    if (token_->Kind != tktRightParenthesis)
      throw ECrvException(30492, u"Missing symbol ')' at line %d, column %d", {token_->Line, token_->Column});
    Next();
  }
  return std::make_unique<TCrvExprNodeBoolean>(eoExists, u"", false, true, std::move(subquery));
}

// Reads a query in any number of parentheses, or none where the caller has already read the
// opening one, as InPredicate has. It returns null with the position restored when the text is not
// a query or goes on inside the parentheses. singleColumn and singleRow are passed on as the
// checks the node is to make.
TCrvExprNodePtr TCrvExprParser::Subquery(bool singleColumn, bool singleRow) {
  if (!SubqueryFactory) return nullptr;
  const Int32 start = Mark();
  Int32 open = 0;
  while (token_->Kind == tktLeftParenthesis) {
    ++open;
    Next();
  }
  if (!IsWord(u"SELECT")) {
    Restore(start);
    return nullptr;
  }
  // Counted before the factory runs, so TLeadingOperand can tell that parsing an operand has made
  // a subquery, even one dropped again.
  ++subqueriesMade_;
  TCrvExprNodePtr subquery = SubqueryFactory(lexer_, singleColumn, singleRow);
  token_ = &lexer_.CurrentToken();
  // Each "(" read before SELECT must be closed here; anything else is no subquery of
  // this form (the tokens are not skipped unseen).
  for (; subquery && open > 0; --open) {
    // For ((SELECT a FROM t) + 1) two parentheses were counted. The first closes after the query,
    // but the next token is "+", so the node is dropped and the text is read again, with the outer
    // parenthesis as ParenthesizedValue.
    if (token_->Kind != tktRightParenthesis) subquery.reset();
    else Next();
  }
  if (!subquery) Restore(start);
  return subquery;
}

// A query standing as a whole operand is asked for both checks, one column and one row;
// ColumnSubquery, used inside a larger value, asks for the column check alone.
TCrvExprNodePtr TCrvExprParser::OperandSubquery() { return Subquery(true, true); }
TCrvExprNodePtr TCrvExprParser::ColumnSubquery() { return Subquery(true, false); }

// Reads operand, operator and operand. After the right operand nothing can fail by returning null
// any more, which is what allows the constants to be rewritten below: an operand handed on to
// another predicate form must still be as it was parsed.
TCrvExprNodePtr TCrvExprParser::Comparison() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& left = lead.Node;
  if (!left) return nullptr;
  const std::optional<Byte> op = ComparisonOperator();
  if (!op) return nullptr;
  TCrvExprNodePtr right = Operand();
  if (!right) return nullptr;

  // With partial comparison a trailing "*" of a string constant asks for a prefix match.
  bool partial = false;
  if (partialCompare_) {
    // Either side may hold the pattern. With partial comparison on, name = 'ab*' becomes a
    // comparison with 'ab' and the partial flag set; constants that are NULL, are no text or do
    // not end in "*" stay untouched.
    for (TCrvExprNode* n : {left.get(), right.get()}) {
      auto* c = ExactNode<TCrvExprNodeConst>(n);
      if (!c || c->Value.IsNull() || !c->Value.IsString()) continue;
      UnicodeString text = c->Value.GetAsWideString();
      if (text.empty() || text.back() != u'*') continue;
      text.pop_back();
      // Whether the text was wide is noted before the value is cleared, so that the shortened text
      // goes back in the same kind of string.
      const bool wide = c->Value.IsWideString();
      c->ParameterToken = -1;  // no longer the parameter's value as it is
      c->Value.Clear(c->Value.DataType());
      if (wide)
        c->Value.SetAsWideString(text);
      else
        c->Value.SetAsAnsiString(fw::os::WideToAnsi(text));
      partial = true;
    }
  }

  // field = '' is field IS NULL (an empty string is NULL); <> is IS NOT NULL.
  auto nullOfType = [](TCrvExprNode* n) {
    // The word NULL and a parameter set to NULL are left out by NullWord: only an empty text, or
    // another NULL constant of a text or date type without that mark, turns the comparison into a
    // NULL test.
    auto* c = ExactNode<TCrvExprNodeConst>(n);
    return c && !c->NullWord && c->Value.IsNull() && IsStringOrDateType(c->Value.DataType());
  };
  if (*op == eoEqual || *op == eoNotEqual) {
    TCrvExprNodePtr* field = nullptr;
    if (IsFieldNode(left.get()) && nullOfType(right.get())) field = &left;
    if (IsFieldNode(right.get()) && nullOfType(left.get())) field = &right;
    if (field)
      return std::make_unique<TCrvExprNodeBoolean>(*op == eoEqual ? eoIsNull : eoIsNotNull, u"", false, true,
                                                   std::move(*field));
  }

  // A field compared with a string or date constant (or a NULL) orders NULL first and
  // finds NULL equal to NULL; any other comparison never matches NULL.
  auto constValue = [](TCrvExprNode* n) -> const TCrvVariant* {
    auto* c = ExactNode<TCrvExprNodeConst>(n);
    return c ? &c->Value : nullptr;
  };
  // Both orders of the operands are tried. name = 'x' clears the flag through the field test.
  // UPPER(name) = 'x' clears it through the second test, where a text constant that is not NULL
  // meets something that is no constant. a = b between two fields and a = 5 leave it set.
  bool nullsNeverMatch = true;
  for (auto [a, b] : {std::pair{left.get(), right.get()}, std::pair{right.get(), left.get()}}) {
    const TCrvVariant* bv = constValue(b);
    if (IsFieldNode(a) && bv && (bv->IsNull() || IsStringOrDateType(bv->DataType()))) nullsNeverMatch = false;
    const TCrvVariant* av = constValue(a);
    const bool aIsString = av && !av->IsNull() && av->IsString();
    if (aIsString && (!bv || bv->IsNull())) nullsNeverMatch = false;
  }
  return std::make_unique<TCrvExprNodeComparison>(*op, partial, caseInsensitive_, nullsNeverMatch, std::move(right),
                                                  std::move(left));
}

// Reads [NOT] LIKE with an optional ESCAPE. A pattern that only asks for a prefix becomes a
// partial comparison, and the others become a LIKE node that keeps the escape character, empty
// when none was given.
TCrvExprNodePtr TCrvExprParser::LikePredicate() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& value = lead.Node;
  if (!value) return nullptr;
  bool negated = false;
  if (IsWord(u"NOT")) {
    negated = true;
    Next();
  }
  if (!IsWord(u"LIKE")) return nullptr;
  Next();
  TCrvExprNodePtr pattern = Operand();
  if (!pattern) return nullptr;
  UnicodeString escape;
  bool hasEscape = false;
  if (IsWord(u"ESCAPE")) {
    Next();
    hasEscape = true;
    // The escape character may also come from a parameter. Its length is checked after that
    // choice, so an empty or longer parameter is refused just as a literal is.
    escape = token_->Kind == tktParameter && token_->Value ? token_->Value->GetAsWideString() : token_->Text;
    if (escape.size() != 1)
      throw ECrvException(20294, u"Invalid escape character length (should be a single character) at line %d, column %d",
                          {token_->Line, token_->Column});
    Next();
  }
  if (!hasEscape) {
    // 'abc%' is a prefix comparison: no pattern matching needed.
    auto* c = ExactNode<TCrvExprNodeConst>(pattern.get());
    if (c && !c->Value.IsNull() && c->Value.IsString()) {
      const UnicodeString text = c->Value.GetAsWideString();
      // The first "%" must also be the last character, and there must be no "_". 'abc%' is
      // compared as the prefix 'abc'; 'a%c%' has its first "%" at index 1, not 3, and stays a
      // pattern, as do 'a_c%' and a lone '%', which is shorter than two characters. With ESCAPE
      // this is not tried, as a "%" might then be an ordinary character.
      if (text.size() >= 2 && text.find(u'%') == text.size() - 1 && text.find(u'_') == UnicodeString::npos) {
        const bool wide = c->Value.IsWideString();
        c->ParameterToken = -1;  // no longer the parameter's value as it is
        c->Value.Clear(c->Value.DataType());
        if (wide)
          c->Value.SetAsWideString(text.substr(0, text.size() - 1));
        else
          c->Value.SetAsAnsiString(fw::os::WideToAnsi(text.substr(0, text.size() - 1)));
        // NOT LIKE 'abc%' becomes a partial "not equal". The parser's case setting is handed on,
        // as it is for the LIKE node.
        return std::make_unique<TCrvExprNodeComparison>(negated ? eoNotEqual : eoEqual, true, caseInsensitive_, false,
                                                        std::move(pattern), std::move(value));
      }
    }
  }
  return std::make_unique<TCrvExprNodeBoolean>(negated ? eoNotLike : eoLike, escape, false, caseInsensitive_,
                                               std::move(pattern), std::move(value));
}

// Gives up when IS [NOT] is not followed by NULL, so that x IS TRUE can be read as operand x with
// the test added by BooleanTest.
TCrvExprNodePtr TCrvExprParser::NullPredicate() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& value = lead.Node;
  if (!value || !IsWord(u"IS")) return nullptr;
  Next();
  bool negated = false;
  if (IsWord(u"NOT")) {
    negated = true;
    Next();
  }
  if (!IsWord(u"NULL")) return nullptr;
  Next();
  return std::make_unique<TCrvExprNodeBoolean>(negated ? eoIsNotNull : eoIsNull, u"", false, true, std::move(value));
}

// The AND between the bounds is read here, before BooleanTerm could see it as a conjunction. In a
// BETWEEN 1 AND 5 AND b = 2 the first AND belongs to the range and the second joins the two
// predicates. The children go in as high, low, value.
TCrvExprNodePtr TCrvExprParser::BetweenPredicate() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& value = lead.Node;
  if (!value) return nullptr;
  bool negated = false;
  if (IsWord(u"NOT")) {
    negated = true;
    Next();
  }
  if (!IsWord(u"BETWEEN")) return nullptr;
  Next();
  TCrvExprNodePtr low = Operand();
  if (!low || !IsWord(u"AND")) return nullptr;
  Next();
  TCrvExprNodePtr high = Operand();
  if (!high) return nullptr;
  return std::make_unique<TCrvExprNodeBoolean>(negated ? eoNotBetween : eoBetween, u"", false, true, std::move(high),
                                               std::move(low), std::move(value));
}

// The set is either a subquery or a list of values. The query form passes the subquery before the
// tested value; the list form starts the node with the tested value and appends each item after
// it.
TCrvExprNodePtr TCrvExprParser::InPredicate() {
  TLeadingOperand lead(*this);
  TCrvExprNodePtr& value = lead.Node;
  if (!value) return nullptr;
  bool negated = false;
  if (IsWord(u"NOT")) {
    negated = true;
    Next();
  }
  if (!IsWord(u"IN")) return nullptr;
  Next();
  if (token_->Kind != tktLeftParenthesis) return nullptr;
  Next();
  // The opening parenthesis of IN is already read, so Subquery counts only further ones. For a
  // plain list it returns null with the position unchanged, and the items are read from there.
  if (TCrvExprNodePtr subquery = Subquery(true, false)) {
    if (token_->Kind != tktRightParenthesis) return nullptr;
    Next();
    return std::make_unique<TCrvExprNodeBoolean>(negated ? eoNotIn : eoIn, u"", false, true, std::move(subquery),
                                                 std::move(value));
  }
  auto node = std::make_unique<TCrvExprNodeBoolean>(negated ? eoNotIn : eoIn, u"", false, true, std::move(value));
  while (token_->Kind != tktRightParenthesis) {
    TCrvExprNodePtr item = ValueExpression();
    if (!item) return nullptr;  // also the end of the statement
    node->AddChild(std::move(item));
    if (token_->Kind == tktComma) Next();
  }
  Next();
  return node;
}

// Grouping leaves no node of its own: the shape of the tree carries it. The same holds for
// ParenthesizedValue.
TCrvExprNodePtr TCrvExprParser::ParenthesizedCondition() {
  if (token_->Kind != tktLeftParenthesis) return nullptr;
  Next();
  TCrvExprNodePtr inner = SearchCondition();
  if (!inner || token_->Kind != tktRightParenthesis) return nullptr;
  Next();
  return inner;
}

// Members are initialised in the order of their declaration, not of this list. start_ and
// subqueries_ must therefore be declared before Node and end_ after it, or the marks would not
// enclose the operand's parse.
TCrvExprParser::TLeadingOperand::TLeadingOperand(TCrvExprParser& parser)
    : parser_(parser), start_(parser.Mark()), subqueries_(parser.subqueriesMade_), Node(parser.Operand()),
      end_(parser.Mark()) {}

// The predicate forms all begin by parsing an operand at the same token. A form that gives up
// leaves the operand here for the next form, which saves parsing it again; a form that succeeds
// has moved Node into its own node, so there is nothing to leave.
TCrvExprParser::TLeadingOperand::~TLeadingOperand() {
  // A subquery is made anew at each parse of its text: an operand with one is not kept.
  if (!Node || parser_.subqueriesMade_ != subqueries_ || std::uncaught_exceptions() > 0) return;
  // end_ is used rather than the current position, because the form may have read on past the
  // operand before giving up. There is one spare place, and a newer operand replaces the older
  // one.
  parser_.spare_ = TSpareOperand{start_, end_, parser_.depth_, std::move(Node)};
}

TCrvExprNodePtr TCrvExprParser::Operand() {
  // The spare operand is taken only at the token and nesting depth it was parsed at, so the
  // nesting limit works as if it had been parsed again. The position then jumps to where that
  // operand ended.
  if (spare_.Node && spare_.Start == Mark() && spare_.Depth == depth_) {
    TCrvExprNodePtr node = std::move(spare_.Node);
    Restore(spare_.End);
    return node;
  }
  return FirstOf(&TCrvExprParser::OperandSubquery, &TCrvExprParser::NullLiteral, &TCrvExprParser::ValueExpression);
}

// ---- Values ---------------------------------------------------------------------------

TCrvExprNodePtr TCrvExprParser::ValueExpression() {
  // A lone field name (the usual select-list item or comparison operand) is the field
  // reference the full productions would reach through numeric expression, term, factor
  // and primary: it is made at once. Not near the nesting limit, where they would raise.
  const bool name = (token_->Kind == tktString && !token_->Text.empty() && IsNameStart(token_->Text[0])) ||
                    token_->Kind == tktBracketedString;
  // The full way enters two counted levels, the value expression and the primary. The shortcut is
  // taken up to depth 197; from 198 on the full productions run and apply the limit themselves.
  if (name && depth_ + 2 < kMaxDepth) {
    const Int32 at = Mark();
    // The following token is looked at in the command's token list without moving the lexer. a
    // followed by a comma or "=" is a lone name, while a.b, a(...) and a + 1 go on to the full
    // productions.
    const std::vector<TToken>& tokens = lexer_.Command(lexer_.CurrentCommandIndex()).Tokens;
    const std::size_t next = static_cast<std::size_t>(at) + 1;
    if (next >= tokens.size() || EndsLoneName(tokens[next])) {
      auto field = std::make_unique<TCrvExprNodeField>(cursor_, UnicodeString(), token_->Text);
      Next();
      return field;
    }
  }
  return Memoized(2, &TCrvExprParser::ValueExpressionBody);
}

// Numbers come first and decline what is text. DateArithmetic must precede DateValue, which would
// take the date of CURRENT_DATE + 1 and leave the rest. For 'a' + 'b' the numeric and date forms
// both decline, and StringExpression joins the two.
TCrvExprNodePtr TCrvExprParser::ValueExpressionBody() {
  return FirstOf(&TCrvExprParser::NumericExpression, &TCrvExprParser::DateArithmetic, &TCrvExprParser::DateValue,
                 &TCrvExprParser::StringExpression,
                 &TCrvExprParser::BooleanLiteral, &TCrvExprParser::NullLiteral, &TCrvExprParser::MimeToBin);
}

// A sum becomes one flat node whose terms carry their own signs: 1 - 2 - 3 is the sum of 1, the
// negated 2 and the negated 3. In name + 'x' the second term is no number, so the whole form gives
// up and the text productions read it as a join.
TCrvExprNodePtr TCrvExprParser::NumericExpression() {
  TCrvExprNodePtr first = Term();
  if (!first) return nullptr;
  if (IsText(u"+") || IsText(u"-")) {
    std::vector<TCrvExprNodePtr> terms;
    terms.push_back(std::move(first));
    while (IsText(u"+") || IsText(u"-")) {
      TCrvExprNodePtr next = Term();  // its SignedFactor takes the sign
      if (!next) return nullptr;
      terms.push_back(std::move(next));
    }
    first = std::make_unique<TCrvExprNodeArithmetic>(eoSum, std::move(terms));
  }
  // A "||" after a value that could be numeric means that it is joined as text, so the tokens are
  // left to StringExpression.
  if (IsText(u"||")) return nullptr;
  return first;
}

// Products and quotients group to the left, so a / b * c becomes (a / b) * c. The sign of a factor
// is bound before the multiplication, which makes - b * c the negated b times c.
TCrvExprNodePtr TCrvExprParser::Term() {
  TCrvExprNodePtr left = SignedFactor();
  while (left && (IsText(u"*") || IsText(u"/"))) {
    const Byte op = IsText(u"*") ? eoMultiply : eoDivide;
    Next();
    TCrvExprNodePtr right = SignedFactor();
    if (!right) return nullptr;
    std::vector<TCrvExprNodePtr> args;
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    left = std::make_unique<TCrvExprNodeArithmetic>(op, std::move(args));
  }
  return left;
}

// A plus leaves no node and each minus wraps its factor in a negation, so a - -1 holds a negation
// inside a negation. The sign is already read when the factor fails; putting the position back is
// left to the callers.
TCrvExprNodePtr TCrvExprParser::SignedFactor() {
  const bool negate = IsText(u"-");
  if (!negate && !IsText(u"+")) return Factor();
  Next();
  // A sign may follow another, as it follows a binary operator: a - -1, a * +-2.
  TCrvExprNodePtr f = IsText(u"-") || IsText(u"+") ? SignedFactor() : Factor();
  if (!f || !negate) return f;
  std::vector<TCrvExprNodePtr> args;
  args.push_back(std::move(f));
  return std::make_unique<TCrvExprNodeArithmetic>(eoNegate, std::move(args));
}

TCrvExprNodePtr TCrvExprParser::Factor() {
  const Int32 start = Mark();
  TCrvExprNodePtr p = Primary();
  if (p) {
    // String and date literals never start a numeric expression; a text that an operator
    // only numbers take stands beside is its operand, whose type the operator refuses as
    // it refuses a text column's.
    auto* c = ExactNode<TCrvExprNodeConst>(p.get());
    // '5' * 2 keeps the text as an operand of the product, while '5' + 2 gives the token back,
    // because "+" beside a text joins. A date constant is given back in either case.
    if (c && !c->Value.IsNumeric() && !(c->Value.IsString() && TextIsArithmeticOperand(start))) {
      Restore(start);
      return nullptr;
    }
    return p;
  }
  Restore(start);
  // Function names are tried after Primary has found nothing. Text functions such as UPPER are not
  // among them: they are reached through StringPrimary.
  return FunctionCall();
}

// Called when the text has just been read, so start - 1 is the token before it and Mark() the one
// after it. Positions outside the command count as no operator.
bool TCrvExprParser::TextIsArithmeticOperand(Int32 start) const {
  // A minus before a text may end a date (a date less a date written as text): the tree
  // is the same either way. A plus before or after it joins texts, and a minus after it
  // may take days from a date written as text: those stay with the text productions.
  const std::vector<TToken>& tokens = lexer_.Command(lexer_.CurrentCommandIndex()).Tokens;
  auto isOperator = [&tokens](Int32 at, std::initializer_list<const char16_t*> texts) {
    if (at < 0 || static_cast<std::size_t>(at) >= tokens.size() || tokens[static_cast<std::size_t>(at)].Kind != tktString)
      return false;
    for (const char16_t* text : texts)
      if (tokens[static_cast<std::size_t>(at)].Text == text) return true;
    return false;
  };
  return isOperator(start - 1, {u"-", u"*", u"/"}) || isOperator(Mark(), {u"*", u"/"});
}

// Both the numeric and the text productions ask for a primary at the same token, so a remembered
// failure here spares the second attempt.
TCrvExprNodePtr TCrvExprParser::Primary() { return Memoized(3, &TCrvExprParser::PrimaryBody); }

// NullParameter stands first so that a parameter set to NULL becomes a NULL constant whatever type
// it was declared with, before the literal productions look at that type. FieldReference declines
// a reserved word with no dot after it, which leaves COUNT, CASE and CAST to the productions
// below.
TCrvExprNodePtr TCrvExprParser::PrimaryBody() {
  return FirstOf(&TCrvExprParser::NullParameter, &TCrvExprParser::NumericLiteral, &TCrvExprParser::StringLiteral,
                 &TCrvExprParser::TypedLiteral,
                 &TCrvExprParser::FieldReference, &TCrvExprParser::Aggregate, &TCrvExprParser::ColumnSubquery,
                 &TCrvExprParser::CaseExpression,
                 &TCrvExprParser::ParenthesizedValue,
                 &TCrvExprParser::Cast);
}

TCrvExprNodePtr TCrvExprParser::NumericLiteral() {
  // Most tokens tried here are no number: no node is made for them.
  const bool numericParameter = token_->Kind == tktParameter && token_->Value && token_->Value->IsNumeric();
  if (token_->Kind != tktInt && token_->Kind != tktFloat && !numericParameter) return nullptr;
  auto c = std::make_unique<TCrvExprNodeConst>();
  if (token_->Kind == tktInt) {
    c->Value.Clear(bdtString);
    c->Value.SetAsAnsiString(fw::os::WideToAnsi(token_->Text));
    c->Value.CastTo(bdtLargeInt);
    // The bound is strict: 2147483646 becomes a 32-bit integer, 2147483647 stays a 64-bit one.
    const Int64 v = c->Value.GetAsLargeInt();
    // Below 2147483647 in magnitude: a 32-bit integer.
    if (v < 2147483647 && v > -2147483647) c->Value.CastTo(bdtInteger);
  } else if (token_->Kind == tktFloat) {
    c->Value.Clear(bdtString);
    c->Value.SetAsAnsiString(fw::os::WideToAnsi(token_->Text));
    c->Value.CastTo(bdtDouble);
  } else if (token_->Kind == tktParameter && token_->Value && token_->Value->IsNumeric()) {
    c->Value.Assign(*token_->Value, true);
    c->ParameterToken = Mark();
  } else {
    return nullptr;
  }
  Next();
  return c;
}

TCrvExprNodePtr TCrvExprParser::StringLiteral() {
  const bool stringParameter =
      token_->Kind == tktParameter && token_->Value && (token_->Value->IsString() || token_->Value->IsBlob());
  // Blob parameters are taken here together with the texts. Parameters that are dates go to
  // DateValue and numeric ones to NumericLiteral, so each type has its own production.
  if (token_->Kind != tktQuotedString && !stringParameter) return nullptr;
  auto c = std::make_unique<TCrvExprNodeConst>();
  if (token_->Kind == tktQuotedString) {
    c->Value.Clear(bdtWideString);
    c->Value.SetAsWideString(token_->Text);
    c->Value.NarrowWideString();
  } else if (token_->Kind == tktParameter && token_->Value && (token_->Value->IsString() || token_->Value->IsBlob())) {
    c->Value.Assign(*token_->Value, true);
    c->ParameterToken = Mark();
  } else {
    return nullptr;
  }
  Next();
  return c;
}

// The keyword commits the parse: what follows TIMESTAMP, DATE or TIME must be a quoted text of the
// expected form, and anything else is an error instead of a null result. The text is converted at
// once, so the node holds a finished value.
TCrvExprNodePtr TCrvExprParser::TypedLiteral() {
  if (IsWord(u"TIMESTAMP")) {
    Next();
    if (token_->Kind != tktQuotedString)
      throw ECrvException(20287,
                          u"Timestamp string expected \"YYYY-MM-DD HH:MM:SS\", but found \"%s\" at line %d, column %d",
                          {token_->Text, token_->Line, token_->Column});
    TDateTime stamp = 0;
    if (!TryStrToSQLTimeStamp(token_->Text, stamp)) TokenError(20288, u"YYYY-MM-DD HH:MM:SS");
    auto c = std::make_unique<TCrvExprNodeConst>();
    c->Value.Clear(bdtDateTime);
    c->Value.SetAsDateTime(stamp);
    Next();
    return c;
  }
  const bool isDate = IsWord(u"DATE");
  const bool isTime = IsWord(u"TIME");
  if (!isDate && !isTime) return nullptr;
  Next();
  if (token_->Kind != tktQuotedString) {
    throw ECrvException(isDate ? 20283 : 20285,
                        isDate ? u"Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d"
                               : u"Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                        {token_->Text, token_->Line, token_->Column});
  }
  TDateTime value = 0;
  const bool ok = isDate ? TryStrToSQLDate(token_->Text, value) : TryStrToSQLTime(token_->Text, value);
  if (!ok) TokenError(isDate ? 20284 : 20286, isDate ? u"YYYY-MM-DD" : u"HH:MM:SS");
  auto c = std::make_unique<TCrvExprNodeConst>();
  c->Value.Clear(isDate ? bdtDate : bdtTime);
  if (isDate)
    c->Value.SetAsDate(value);
  else
    c->Value.SetAsTime(value);
  Next();
  return c;
}

// Reads name or table.name. A reserved word is accepted on either side of a dot but not alone, as
// it would then swallow keywords. A name followed by "(" is refused, since it is no column.
TCrvExprNodePtr TCrvExprParser::FieldReference() {
  if (token_->Kind != tktString && token_->Kind != tktBracketedString && token_->Kind != tktReservedWord) return nullptr;
  // Operator symbols are string tokens too; they name no field.
  if (token_->Kind == tktString && !token_->Text.empty() && !IsNameStart(token_->Text[0]))
    return nullptr;
  const bool firstIsWord = token_->Kind == tktReservedWord;
  // The text is copied before Next, because token_ refers to the lexer's current token and shows
  // another one afterwards.
  UnicodeString table, field = token_->Text;
  Next();
  if (token_->Kind == tktDot) {
    Next();
    if (token_->Kind != tktString && token_->Kind != tktBracketedString && token_->Kind != tktReservedWord) return nullptr;
    table = field;
    field = token_->Text;
    Next();
  } else if (firstIsWord) {
    return nullptr;
  }
  if (token_->Kind == tktLeftParenthesis) return nullptr;
  return std::make_unique<TCrvExprNodeField>(cursor_, table, field);
}

// Reads an aggregate with its argument. COUNT(*) is recognised first and makes a node without an
// argument; all other calls, COUNT(a) among them, take the common way, which throws on a missing
// parenthesis or argument.
TCrvExprNodePtr TCrvExprParser::Aggregate() {
  static const struct {
    const char16_t* word;
    Byte op;
  } aggregates[] = {{u"COUNT", eoAggCount}, {u"AVG", eoAggAvg}, {u"MAX", eoAggMax}, {u"MIN", eoAggMin}, {u"SUM", eoAggSum}};
  Byte op = 0;
  for (const auto& a : aggregates)
    if (IsWord(a.word)) op = a.op;
  if (!op) return nullptr;
  const Int32 start = Mark();
  if (op == eoAggCount) {
    Next();
    if (token_->Kind == tktLeftParenthesis) {
      Next();
      if (IsText(u"*")) {
        Next();
        if (token_->Kind != tktRightParenthesis) TokenError(30073, u")");
        Next();
        return std::make_unique<TCrvExprNodeAggregated>();
      }
    }
    // COUNT was not followed by (*), so the position returns to the word itself, which the common
    // way expects to step over.
    Restore(start);
  }
  Next();
  bool distinct = false;
  if (IsWord(u"DISTINCT")) {
    distinct = true;
    Next();
  }
  if (token_->Kind != tktLeftParenthesis) TokenError(30074, u"(");
  Next();
  // DISTINCT is also taken inside the parentheses, where it is usually written.
  if (!distinct && IsWord(u"DISTINCT")) {
    distinct = true;
    Next();
  }
  TCrvExprNodePtr argument = ValueExpression();
  if (!argument) ArgumentError(30102, OperatorName(op));
  if (token_->Kind != tktRightParenthesis) TokenError(30075, u")");
  Next();
  return std::make_unique<TCrvExprNodeAggregated>(op, std::move(argument), distinct);
}

TCrvExprNodePtr TCrvExprParser::ParenthesizedValue() {
  if (token_->Kind != tktLeftParenthesis) return nullptr;
  Next();
  TCrvExprNodePtr inner = ValueExpression();
  if (!inner || token_->Kind != tktRightParenthesis) return nullptr;
  Next();
  return inner;
}

// Accepts CAST(value AS type) as well as CAST(value, type), with an optional length after the
// type. Up to the type name a mismatch returns null; from there on it is an error.
TCrvExprNodePtr TCrvExprParser::Cast() {
  if (!IsWord(u"CAST")) return nullptr;
  Next();
  if (token_->Kind != tktLeftParenthesis) return nullptr;
  Next();
  TCrvExprNodePtr operand;
  if (IsWord(u"NULL")) {
    operand = NullLiteral();
    Next();  // the separator
  } else {
    operand = ValueExpression();
    if (!operand) return nullptr;
    if (token_->Kind == tktComma || IsWord(u"AS")) Next();
  }
  const TCrvAdvancedFieldType type = AdvancedFieldTypeByName(token_->Text);
  if (!IsCastableAdvancedFieldType(type))
    throw ECrvException(30077, u"Cannot convert an expression to specified type: '%s'", {AdvancedFieldTypeName(type)});
  Next();
  // Stays null for a type written without a length. For a type followed by (20) it holds the
  // expression 20, and the steps after it move from the length's own closing parenthesis to the
  // one that closes CAST.
  TCrvExprNodePtr length;
  if (token_->Kind == tktLeftParenthesis) {
    Next();
    length = NumericExpression();
    Next();  // its ")"
    if (token_->Kind != tktRightParenthesis) TokenError(30465, u")");
  }
  if (token_->Kind != tktRightParenthesis) TokenError(30076, u")");
  Next();
  return std::make_unique<TCrvExprNodeCast>(std::move(operand), std::move(length), type);
}

TCrvExprNodePtr TCrvExprParser::FunctionCall() {
  return FirstOf(&TCrvExprParser::PosFunction, &TCrvExprParser::ExtractFunction, &TCrvExprParser::LengthFunction,
                 &TCrvExprParser::LastAutoInc, &TCrvExprParser::RowNum, &TCrvExprParser::MathFunction);
}

void TCrvExprParser::Expect(TTokenKind kind, Int32 code, const UnicodeString& expected) {
  if (token_->Kind != kind) TokenError(code, expected);
  Next();
}

// The format must be a quoted constant, since it is stored in the node as plain text; a parameter
// is refused. It is copied before Next for the same reason as the names in FieldReference.
UnicodeString TCrvExprParser::DateFormat(Int32 code) {
  if (token_->Kind != tktQuotedString)
    throw ECrvException(code, u"Const DateFormat string expected, but '%s' found at line %d, column %d",
                        {token_->Text, token_->Line, token_->Column});
  UnicodeString format = token_->Text;
  Next();
  return format;
}

TCrvExprNodePtr TCrvExprParser::PosFunction() {
  if (!IsWord(u"POSITION") && !IsWord(u"POS")) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30078, u"(");
  std::vector<TCrvExprNodePtr> args;
  // The result is stored and tested in one step. A null entry does not stay in use, because
  // ArgumentError throws.
  if (!args.emplace_back(StringExpression())) ArgumentError(30079, u"POS");
  // The text closes and reopens the quotes of the message around it, so the error reads: Token ','
  // or 'IN' expected.
  if (token_->Kind != tktComma && !IsWord(u"IN")) TokenError(30080, u",' or 'IN");
  Next();
  if (!args.emplace_back(StringExpression())) ArgumentError(30081, u"POS");
  Expect(tktRightParenthesis, 30082, u")");
  return std::make_unique<TCrvExprNodeStringFunction>(eoPos, std::move(args));
}

// Reads EXTRACT(part FROM value). The value is a single primary, so a sum has to stand in
// parentheses of its own.
TCrvExprNodePtr TCrvExprParser::ExtractFunction() {
  if (!IsWord(u"EXTRACT")) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 20277, u"(");
  // The index found here is cast straight to TDatePart, so this order must stay the same as the
  // order of that enumeration.
  static const char16_t* const parts[] = {u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
  const UnicodeString expected = u"YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  if (token_->Kind != tktReservedWord) TokenError(20278, expected);
  int part = -1;
  for (int i = 0; i < 6; ++i)
    if (IsWord(parts[i])) part = i;
  if (part < 0) TokenError(20279, expected);
  Next();
  if (!IsWord(u"FROM")) TokenError(20280, u"FROM");
  Next();
  TCrvExprNodePtr operand = Primary();
  if (!operand) ArgumentError(20281, u"EXTRACT (... FROM ...)");
  Expect(tktRightParenthesis, 20282, u")");
  return std::make_unique<TCrvExprNodeDateFunction>(std::move(operand),
                                                    static_cast<TCrvExprNodeDateFunction::TDatePart>(part));
}

TCrvExprNodePtr TCrvExprParser::LengthFunction() {
  if (!IsWord(u"LENGTH")) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30083, u"(");
  std::vector<TCrvExprNodePtr> args;
  if (!args.emplace_back(StringExpression())) ArgumentError(30085, u"LENGTH");
  Expect(tktRightParenthesis, 30084, u")");
  return std::make_unique<TCrvExprNodeStringFunction>(eoLength, std::move(args));
}

// Reads LASTAUTOINC(table, field), where the word MEMORY may follow the table. The database,
// session and in-memory setting are copied from the parser's members into the node, so they have
// to be set before parsing starts. MEMORY can switch the in-memory setting on for this call but
// not off.
TCrvExprNodePtr TCrvExprParser::LastAutoInc() {
  if (!IsWord(u"LASTAUTOINC")) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30086, u"(");
  auto node = std::make_unique<TCrvExprNodeSystem>(eoLastAutoInc);
  node->TableName = token_->Text;
  Next();
  node->InMemory = InMemory;
  if (IsWord(u"MEMORY")) {
    node->InMemory = true;
    Next();
  }
  Expect(tktComma, 30334, u",");
  node->FieldName = token_->Text;
  Next();
  Expect(tktRightParenthesis, 30089, u")");
  node->DatabaseName = DatabaseName;
  node->SessionName = SessionName;
  return node;
}

TCrvExprNodePtr TCrvExprParser::RowNum() {
  if (!IsWord(u"ROWNUM")) return nullptr;
  Next();
  return std::make_unique<TCrvExprNodeSystem>(eoRowNum);
}

TCrvExprNodePtr TCrvExprParser::MimeToBin() {
  if (!IsWord(u"MIMETOBIN")) return nullptr;
  Next();
  Expect(tktLeftParenthesis, 30479, u"(");
  // The argument has to be a quoted literal; a parameter or a column is refused with an error.
  if (token_->Kind != tktQuotedString)
    throw ECrvException(30480, u"String argument expected for function '%s', but '%s' found at line %d, column %d",
                        {u"MimeToBin()", token_->Text, token_->Line, token_->Column});
  auto text = std::make_unique<TCrvExprNodeConst>();
  text->Value.Clear(bdtString);
  text->Value.SetAsAnsiString(fw::os::WideToAnsi(token_->Text));
  Next();
  Expect(tktRightParenthesis, 30481, u")");
  return std::make_unique<TCrvExprNodeBlob>(std::move(text));
}

// Reads COALESCE and both forms of CASE. The helper found throws whenever it is called, so the
// code after each call can rely on having a node.
TCrvExprNodePtr TCrvExprParser::CaseExpression() {
  auto found = [&](Int32 code, const char16_t* what) {
    throw ECrvException(code, UnicodeString(what) + u" for CASE function expected, but '%s' found at line %d, column %d",
                        {token_->Text, token_->Line, token_->Column});
  };
  if (IsWord(u"COALESCE")) {
    Next();
    Expect(tktLeftParenthesis, 20275, u"(");
    std::vector<TCrvExprNodePtr> args;
    while (token_->Kind != tktRightParenthesis) {
      TCrvExprNodePtr item = ValueExpression();
      // An unclosed list or an item that is no value ends the parse.
      if (!item) {
        // With no argument read yet, the loop ends and the check below reports missing arguments,
        // which also covers COALESCE(). After at least one argument, the bad token is reported
        // where a closing parenthesis was expected.
        if (args.empty()) break;
        TokenError(30540, u")");
      }
      args.push_back(std::move(item));
      if (token_->Kind == tktComma) {
        Next();
        // A comma promises one more argument: none is not taken for the end of the list.
        if (token_->Kind == tktRightParenthesis) ArgumentError(30541, u"COALESCE");
      }
    }
    if (args.empty())
      throw ECrvException(20276, u"COALESCE arguments are missing at line %d, column %d", {token_->Line, token_->Column});
    Next();
    return std::make_unique<TCrvExprNodeCase>(std::move(args));
  }
  if (!IsWord(u"CASE")) return nullptr;
  Next();
  // CASE WHEN a > 1 THEN ... is the searched form, whose WHEN parts are conditions. CASE a WHEN 1
  // THEN ... has an input, and its WHEN parts are values. The searched form passes a null input to
  // the node.
  const bool searched = IsWord(u"WHEN");
  TCrvExprNodePtr input;
  if (!searched) {
    input = ValueExpression();
    if (!input) found(30467, u"Input expression");
  }
  auto node = std::make_unique<TCrvExprNodeCase>(std::move(input));
  if (!IsWord(u"WHEN")) TokenError(searched ? 30473 : 30468, u"WHEN");
  while (IsWord(u"WHEN")) {
    Next();
    TCrvExprNodePtr when = searched ? SearchCondition() : ValueExpression();
    if (!when) searched ? found(30474, u"Search Condition") : found(30469, u"When Expression");
    // AddWhen and AddThen are called in turn, and a missing THEN or result throws in between, so a
    // finished node has a result for each WHEN.
    node->AddWhen(std::move(when));
    if (!IsWord(u"THEN")) TokenError(searched ? 30475 : 30470, u"THEN");
    Next();
    TCrvExprNodePtr then = ValueExpression();
    if (!then) found(searched ? 30476 : 30469, u"When Expression");
    node->AddThen(std::move(then));
  }
  if (IsWord(u"ELSE")) {
    Next();
    TCrvExprNodePtr otherwise = ValueExpression();
    if (!otherwise)
      throw ECrvException(searched ? 30477 : 30471,
                          u"'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d",
                          {token_->Text, token_->Line, token_->Column});
    node->SetElse(std::move(otherwise));
  }
  if (!IsWord(u"END")) TokenError(searched ? 30478 : 30472, u"END");
  Next();
  return node;
}

// Reads a function with numeric arguments: two for POWER, one to three for ROUND and one for the
// others. Each branch stops at the closing parenthesis, which the shared step at the end moves
// past.
TCrvExprNodePtr TCrvExprParser::MathFunction() {
  static const struct {
    const char16_t* word;
    Byte op;
  } functions[] = {{u"ABS", eoAbs},     {u"ACOS", eoAcos}, {u"ASIN", eoAsin}, {u"ATAN", eoAtan},
                   {u"CEIL", eoCeil},   {u"COS", eoCos},   {u"EXP", eoExp},   {u"FLOOR", eoFloor},
                   {u"LOG", eoLog},     {u"POWER", eoPower}, {u"RAND", eoRand}, {u"ROUND", eoRound},
                   {u"SIGN", eoSign},   {u"SIN", eoSin},   {u"SQR", eoSqr},   {u"SQRT", eoSqrt}};
  const char16_t* name = nullptr;
  Byte op = 0;
  for (const auto& f : functions)
    if (IsWord(f.word)) {
      name = f.word;
      op = f.op;
    }
  if (!op) return nullptr;
  Next();
  std::vector<TCrvExprNodePtr> args;
  if (op == eoPower) {
    if (token_->Kind != tktLeftParenthesis) TokenError(20264, u"(");
    Next();
    if (!(args.emplace_back(NumericExpression()))) ArgumentError(20265, name);
    if (token_->Kind != tktComma)
      throw ECrvException(20267, u"comma (\",\") expected but not found at line %d, column %d",
                          {token_->Line, token_->Column});
    Next();
    if (!(args.emplace_back(NumericExpression()))) ArgumentError(20268, name);
    if (token_->Kind != tktRightParenthesis) TokenError(20266, u")");
  } else if (op == eoRound) {
    if (token_->Kind != tktLeftParenthesis) TokenError(30502, u"(");
    Next();
    if (!(args.emplace_back(NumericExpression()))) ArgumentError(30503, name);
    if (token_->Kind == tktComma) {
      Next();
      if (!(args.emplace_back(NumericExpression()))) ArgumentError(30504, name);
      if (token_->Kind == tktComma) {
        Next();
        // The third argument of ROUND is a reserved word, not a value: its word number is stored
        // as an integer constant. A mode therefore needs the second argument before it.
        if (token_->Kind != tktReservedWord) ArgumentError(30505, name);
        auto mode = std::make_unique<TCrvExprNodeConst>();
        mode->Value.SetAsInteger(token_->WordId);
        args.push_back(std::move(mode));
        Next();
      }
    }
    if (token_->Kind != tktRightParenthesis) TokenError(30506, u")");
  } else {
    if (token_->Kind != tktLeftParenthesis) TokenError(20261, u"(");
    Next();
    if (!(args.emplace_back(NumericExpression()))) ArgumentError(20262, name);
    if (token_->Kind != tktRightParenthesis) TokenError(20263, u")");
  }
  Next();
  return std::make_unique<TCrvExprNodeArithmetic>(op, std::move(args));
}

// Joins the parts of a text with "||" or "+" into one flat node, and returns a lone part
// unchanged. Functions that take text call this directly, so the "+" in UPPER(a + b) joins, while
// a + b as a plain value is read as a sum by NumericExpression first.
TCrvExprNodePtr TCrvExprParser::StringExpression() {
  TCrvExprNodePtr first = StringPrimary();
  if (!first || !(IsText(u"||") || IsText(u"+"))) return first;
  std::vector<TCrvExprNodePtr> parts;
  parts.push_back(std::move(first));
  while (IsText(u"||") || IsText(u"+")) {
    Next();
    if (TCrvExprNodePtr next = StringPrimary()) parts.push_back(std::move(next));
  }
  return std::make_unique<TCrvExprNodeStringFunction>(eoConcat, std::move(parts));
}

TCrvExprNodePtr TCrvExprParser::StringPrimary() { return Memoized(4, &TCrvExprParser::StringPrimaryBody); }

// A date value is allowed as a part, so CURRENT_DATE can stand as the argument of a text function.
TCrvExprNodePtr TCrvExprParser::StringPrimaryBody() {
  return FirstOf(&TCrvExprParser::Primary, &TCrvExprParser::StringFunction, &TCrvExprParser::DateValue);
}

// SUBSTRING and TOSTRING have argument lists of their own and return from their branches. The
// functions in the table share the form of a single text argument, and op stays 0 when the token
// is none of them.
TCrvExprNodePtr TCrvExprParser::StringFunction() {
  static const struct {
    const char16_t* word;
    Byte op;
  } functions[] = {{u"UPPER", eoUpper}, {u"LOWER", eoLower}, {u"TRIM", eoTrim}, {u"LTRIM", eoLTrim}, {u"RTRIM", eoRTrim}};
  const char16_t* name = nullptr;
  Byte op = 0;
  for (const auto& f : functions)
    if (IsWord(f.word)) {
      name = f.word;
      op = f.op;
    }
  // Commas and the words FROM and FOR are both accepted, as in SUBSTRING(a FROM 2 FOR 3) or
  // SUBSTRING(a, 2, 3). Without a length the node gets two arguments instead of three.
  if (IsWord(u"SUBSTRING")) {
    Next();
    Expect(tktLeftParenthesis, 30098, u"(");
    std::vector<TCrvExprNodePtr> args;
    if (!args.emplace_back(StringExpression())) ArgumentError(30099, OperatorName(eoSubstring));
    if (token_->Kind != tktComma && !IsWord(u"FROM")) TokenError(30100, u",' or 'from");
    Next();
    if (!args.emplace_back(NumericExpression())) ArgumentError(30101, OperatorName(eoSubstring));
    if (token_->Kind == tktComma || IsWord(u"FOR")) {
      Next();
      if (!args.emplace_back(NumericExpression())) ArgumentError(30542, OperatorName(eoSubstring));
      Expect(tktRightParenthesis, 30104, u")");
    } else if (token_->Kind == tktRightParenthesis) {
      Next();
    } else {
      TokenError(30103, u")' or ',' or 'FOR");
    }
    return std::make_unique<TCrvExprNodeStringFunction>(eoSubstring, std::move(args));
  }
  if (IsWord(u"TOSTRING")) {
    Next();
    Expect(tktLeftParenthesis, 30093, u"(");
    TCrvExprNodePtr value = ValueExpression();
    if (!value) ArgumentError(30094, OperatorName(eoToString));
    if (token_->Kind != tktComma && !IsWord(u"FROM")) TokenError(30095, u",");
    Next();
    const UnicodeString format = DateFormat(30096);
    Expect(tktRightParenthesis, 30097, u")");
    return std::make_unique<TCrvExprNodeDateFunction>(eoToString, format, std::move(value));
  }
  if (!op) return nullptr;
  Next();
  if (token_->Kind != tktLeftParenthesis) TokenError(30090, u"(");
  Next();
  TCrvExprNodePtr argument = StringExpression();
  // The parenthesis is checked before the argument: UPPER(*) is reported as a missing ")", while
  // UPPER() passes this check and is reported as a missing argument.
  if (token_->Kind != tktRightParenthesis) TokenError(30091, u")");
  if (!argument)
    throw ECrvException(30092, u"String argument expected for function '%s', but '%s' found at line %d, column %d",
                        {UnicodeString(name), token_->Text, token_->Line, token_->Column});
  Next();
  std::vector<TCrvExprNodePtr> args;
  args.push_back(std::move(argument));
  return std::make_unique<TCrvExprNodeStringFunction>(op, std::move(args));
}

// Reads what is recognisably a date or time without its neighbours: the words for the current
// moment, TODATE and a parameter holding such a value. Literals written with DATE, TIME or
// TIMESTAMP are read by TypedLiteral instead.
TCrvExprNodePtr TCrvExprParser::DateValue() {
  Byte op = 0;
  if (IsWord(u"CURRENT_TIMESTAMP") || IsWord(u"SYSDATE") || IsWord(u"NOW"))
    op = eoCurrentTimeStamp;
  else if (IsWord(u"CURRENT_TIME"))
    op = eoCurrentTime;
  else if (IsWord(u"CURRENT_DATE"))
    op = eoCurrentDate;
  if (op) {
    Next();
    return std::make_unique<TCrvExprNodeDateFunction>(op);
  }
  if (IsWord(u"TODATE")) {
    Next();
    Expect(tktLeftParenthesis, 30105, u"(");
    TCrvExprNodePtr text = StringExpression();
    if (!text) ArgumentError(30107, u"ToDate");
    Expect(tktComma, 30108, u",");
    const UnicodeString format = DateFormat(30109);
    Expect(tktRightParenthesis, 30106, u")");
    return std::make_unique<TCrvExprNodeDateFunction>(eoToDate, format, std::move(text));
  }
  if (token_->Kind == tktParameter && token_->Value && token_->Value->IsDateTime()) {
    auto c = std::make_unique<TCrvExprNodeConst>();
    c->Value.Assign(*token_->Value, true);
    c->ParameterToken = Mark();
    Next();
    return c;
  }
  return nullptr;
}

// A date moved by a number of days: date ("+" | "-") value, text "-" date (the days
// between), or either in parentheses.
TCrvExprNodePtr TCrvExprParser::DateArithmetic() {
  const Int32 start = Mark();
  if (TCrvExprNodePtr date = DateValue()) {
    if (IsText(u"+") || IsText(u"-")) {
      const bool minus = IsText(u"-");
      Next();
      // The sign binds to the first term only: d - 1 - 2 is three days back, not one
      // forward. Further terms carry their own signs, as in any sum.
      const Int32 amountStart = Mark();
      std::vector<TCrvExprNodePtr> terms;
      // Runs at most once: the loop form only limits the life of t to this step. If a later term
      // is missing, all terms are thrown away, so that no half of the amount is used.
      for (TCrvExprNodePtr t = Term(); t; t = nullptr) {
        terms.push_back(std::move(t));
        while (IsText(u"+") || IsText(u"-")) {
          TCrvExprNodePtr next = Term();
          if (!next) {
            terms.clear();
            break;
          }
          terms.push_back(std::move(next));
        }
      }
      // The amount was no plain sum, so it is read again from its first token as any value. In
      // CURRENT_DATE - CURRENT_DATE no term is found, and the second date is taken this way.
      if (terms.empty() || IsText(u"||")) {
        terms.clear();
        Restore(amountStart);
        if (TCrvExprNodePtr amount = ValueExpression()) terms.push_back(std::move(amount));
      }
      if (!terms.empty()) {
        std::vector<TCrvExprNodePtr> one;
        one.push_back(std::move(terms.front()));
        std::vector<TCrvExprNodePtr> args;
        args.push_back(std::move(date));
        // The operator between the date and the amount is applied to the first term alone.
        // CURRENT_DATE - 1 - 2 becomes the sum of the date, the negated 1 and the negated 2, since
        // the second minus already belongs to its term.
        args.push_back(std::make_unique<TCrvExprNodeArithmetic>(minus ? eoNegate : eoSum, std::move(one)));
        for (std::size_t i = 1; i < terms.size(); ++i) args.push_back(std::move(terms[i]));
        return std::make_unique<TCrvExprNodeArithmetic>(eoSum, std::move(args));
      }
    }
  }
  Restore(start);
  // The second form, a text less a date, as in '2020-01-05' - CURRENT_DATE. It becomes the sum of
  // the text and the negated date.
  if (TCrvExprNodePtr text = StringExpression()) {
    if (IsText(u"-")) {
      Next();
      if (TCrvExprNodePtr date = DateValue()) {
        std::vector<TCrvExprNodePtr> one;
        one.push_back(std::move(date));
        std::vector<TCrvExprNodePtr> args;
        args.push_back(std::move(text));
        args.push_back(std::make_unique<TCrvExprNodeArithmetic>(eoNegate, std::move(one)));
        return std::make_unique<TCrvExprNodeArithmetic>(eoSum, std::move(args));
      }
    }
  }
  Restore(start);
  if (token_->Kind != tktLeftParenthesis) return nullptr;
  Next();
  // Only a closed "(" date arithmetic ")" is this form: anything else is left to the
  // other alternatives (the parenthesis may open a condition, "(d + 1 = e)").
  TCrvExprNodePtr inner = DateArithmetic();
  if (!inner || token_->Kind != tktRightParenthesis) {
    Restore(start);
    return nullptr;
  }
  Next();
  return inner;
}

// True for a NULL parameter that begins a longer expression. NullLiteralOf uses it to leave such a
// parameter to the value productions.
bool TCrvExprParser::NullParameterWithOperator() const {
  return token_->Kind == tktParameter && token_->Value && token_->Value->IsNull() && ParameterWithOperator();
}

bool TCrvExprParser::ParameterWithOperator() const {
  if (token_->Kind != tktParameter) return false;
  const std::vector<TToken>& tokens = lexer_.Command(lexer_.CurrentCommandIndex()).Tokens;
  const std::size_t next = static_cast<std::size_t>(Mark()) + 1;
  if (next >= tokens.size()) return false;
  const UnicodeString& text = tokens[next].Text;
  // A quoted text may have the same characters as an operator, such as '+'. Its token kind tells
  // them apart, so a parameter followed by that literal does not count as one with an operator.
  return tokens[next].Kind != tktQuotedString &&
         (text == u"+" || text == u"-" || text == u"*" || text == u"/" || text == u"||");
}

// A parameter set to NULL is no value of the type it was given: in every operator it is
// the word NULL (a NULL text is no empty text to join, a NULL date no day to count from).
TCrvExprNodePtr TCrvExprParser::NullParameter() {
  // Taken as a primary, the parameter is accepted even with an operator after it. For a NULL
  // parameter in p + 1, NullLiteral declines because of the "+", and the parameter arrives here as
  // the first term of the sum.
  if (token_->Kind != tktParameter || !token_->Value || !token_->NullParameter) return nullptr;
  return NullLiteralOf(true);
}

TCrvExprNodePtr TCrvExprParser::NullLiteral() { return NullLiteralOf(false); }

// Makes the constant for the word NULL or for a parameter without a value. With inExpression
// false, a parameter with an operator after it is refused, because taking it would leave the
// operator and the rest of the expression unread.
TCrvExprNodePtr TCrvExprParser::NullLiteralOf(bool inExpression) {
  const bool nullWord = IsWord(u"NULL");
  if (!nullWord && !(token_->Kind == tktParameter && token_->Value && token_->Value->IsNull())) return nullptr;
  // A parameter is a value like any other, whatever value it has this run: one that an
  // operator follows starts the expression, which the value productions parse (the word
  // NULL takes no operator).
  if (!nullWord && !inExpression && NullParameterWithOperator()) return nullptr;
  auto c = std::make_unique<TCrvExprNodeConst>();
  if (nullWord) {
    c->Value.Clear(bdtInteger);
    c->NullWord = true;
  } else if (token_->Kind == tktParameter && token_->Value && token_->Value->IsNull()) {
    // Typed as the word is; an empty text (a NULL the engine holds for '') keeps its type.
    const TCrvBaseFieldType t = token_->Value->DataType();
    // An empty text parameter keeps its text type and gets no NullWord, so Comparison turns field
    // = parameter into a NULL test on the field. A parameter set to NULL becomes an integer with
    // NullWord set and stays an ordinary comparison.
    c->Value.Clear(t == bdtUnknown || token_->NullParameter ? bdtInteger : t);
    c->ParameterToken = Mark();
    // A parameter set to NULL stands for no value, as the word does: nothing compares with
    // it, whatever its type (an empty text compares as '' does).
    c->NullWord = token_->NullParameter;
  } else {
    return nullptr;
  }
  Next();
  return c;
}

}  // namespace crv
