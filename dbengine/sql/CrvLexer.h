// The one tokenizer of every SQL text the engine reads: statement scripts, filter,
// CHECK and default-value expressions. The whole text is split in the constructor into
// statements (separated by ";") and each statement into tokens with their line and
// column; parameters (":name" and "?") receive a copy of their value there. The parsers
// then walk one statement at a time through a current-token index.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "dbengine/core/CrvConst.h"
#include "dbengine/core/CrvVariant.h"

namespace crv {

enum TTokenKind : Byte {
  tktNone,              // past the end of a statement
  tktString,            // an unquoted word, an operator symbol, a backquoted name
  tktQuotedString,      // text in single or double quotes
  tktBracketedString,   // a name in square brackets
  tktInt,               // a number without decimal point or exponent
  tktFloat,             // a number with a decimal point or an E
  tktReservedWord,      // a word of the reserved-word table
  tktParameter,         // ":name" or "?"
  tktLeftParenthesis,
  tktRightParenthesis,
  tktComma,
  tktDot,
};

// One token, copied by value. A parameter's value is shared by every copy of the token
// (a synthetic lexer may hold copies of another lexer's tokens) and lives as long as the
// last of them.
struct TToken {
  TTokenKind Kind = tktNone;
  Word WordId = SQLReservedWordCount;  // the word's number for reserved words
  UnicodeString Text;  // without delimiters; a parameter's name
  std::shared_ptr<TCrvVariant> Value;  // parameters only
  // A parameter whose value is NULL, no value at all: it compares as the word NULL does.
  // (An empty text, which the engine holds as NULL too, compares as the literal ''.)
  bool NullParameter = false;
  Int32 Line = 0;    // of the token's first character, from 1
  Int32 Column = 0;  // of the token's first character, from 1
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  Int32 TokenCount() const { return static_cast<Int32>(Tokens.size()); }
  Int32 CurrentToken = 0;
};

// A typed value with a name.
class TCrvSQLParam : public TCrvVariant {
 public:
  UnicodeString Name;
  // The value given was an empty text (or empty bytes), which the variant holds as NULL:
  // the parameter is the literal '' then, not the absent value NULL stands for.
  bool EmptyText = false;
};

class TCrvSQLParams : public fw::TObject {
 public:
  Int32 GetCount() const { return static_cast<Int32>(items_.size()); }
  // The list's index error for an index outside it.
  TCrvSQLParam* GetItem(Int32 index) const;
  // A new empty parameter at the end of the list.
  TCrvSQLParam* AddParam();
  void Clear() { items_.clear(); }
  // Keeps the first count parameters, each emptied to a new one's state with its name
  // kept, and adds empty ones up to count: a list filled again and again with the same
  // parameters is not made anew.
  void Reset(Int32 count);
  // The first parameter whose name equals name ignoring case; nullptr when none does.
  TCrvSQLParam* FindParam(std::u16string_view name) const;

 private:
  std::vector<std::unique_ptr<TCrvSQLParam>> items_;
};

struct TCrvSubqueryRuns;

class TCrvLexer : public fw::TObject {
 public:
  // Tokenizes text completely; raises the engine's error for a bad number (30062), a
  // parameter without a value (30358), unbalanced parentheses (30059, 30060) and an
  // unterminated string (30061), each checked at the end of its statement.
  TCrvLexer(const UnicodeString& text, bool paramsDisabled, const TCrvSQLParams* params);
  // What the subqueries' runs keep goes before the tokens: their commands walk them.
  ~TCrvLexer() override;

  // Moves to the next statement; true while there is one.
  bool NextCommand();
  bool GetCurrentToken(TToken& token) const;
  // The current token in place, without a copy (an empty token past the end of the
  // statement); it stays valid while the lexer's tokens are not added to.
  const TToken& CurrentToken() const {
    const TSQLCommand* c = Current();
    return c && c->CurrentToken >= 0 && c->CurrentToken < c->TokenCount()
               ? c->Tokens[static_cast<std::size_t>(c->CurrentToken)]
               : NoToken();
  }
  // True when the current token index names a token of the current statement.
  bool AtToken() const {
    const TSQLCommand* c = Current();
    return c && c->CurrentToken >= 0 && c->CurrentToken < c->TokenCount();
  }
  // The next token, and the index moves forward by one even when there is none.
  bool GetNextToken(TToken& token);
  bool PeekNextToken(TToken& token) const;
  Int32 GetCurrentTokenIndex() const {
    const TSQLCommand* c = Current();
    return c ? c->CurrentToken : 0;
  }
  bool GotoToken(Int32 index, TToken& token);
  // True when index names a token of the current statement.
  bool SetTokenIndex(Int32 index) {
    TSQLCommand* c = Current();
    if (!c) return false;
    c->CurrentToken = index;
    return index >= 0 && index < c->TokenCount();
  }
  // Back before the first statement, every statement at its first token, for the text to
  // be parsed again; every parameter takes its value anew from the parameter list (by name,
  // "?" by position), raising as the constructor does for one without a value. Tokens
  // copied before keep the values they had.
  void Rewind();
  // A new empty statement, made the current one.
  void AddCommand();
  // A copy of token at the end of the current statement, made the current token.
  void AddToken(const TToken& token);

  Int32 CommandCount() const { return static_cast<Int32>(commands_.size()); }
  Int32 CurrentCommandIndex() const { return current_; }
  const TSQLCommand& Command(Int32 index) const { return commands_.at(static_cast<std::size_t>(index)); }

  // What the subqueries of the text found out while it was planned (where their names
  // bind, see TCrvExprNodeSubquery) and what the runs of its correlated subqueries keep
  // (commands, table components, result tables), kept with the tokens for the next run of
  // the same text.
  std::shared_ptr<TCrvSubqueryRuns> SubqueryRuns;
  // Set by the first subquery parsed from the text: its runs may keep what they learnt of
  // the tables' definitions (the answers above, the types the subqueries give).
  bool HoldsSubqueries = false;

 private:
  class Tokenizer;

  // The parsers move through the tokens many times per statement: the walking is inline.
  TSQLCommand* Current() {
    return current_ >= 0 && current_ < CommandCount() ? &commands_[static_cast<std::size_t>(current_)] : nullptr;
  }
  const TSQLCommand* Current() const {
    return current_ >= 0 && current_ < CommandCount() ? &commands_[static_cast<std::size_t>(current_)] : nullptr;
  }
  // The empty token past the end of a statement.
  static const TToken& NoToken();

  // Where the text's parameters are, for Rewind: the statement, the token, and for "?" its
  // position among them (-1 for a named one).
  struct TParameterSlot {
    Int32 Command;
    Int32 Token;
    Int32 Position;
  };

  UnicodeString text_;
  const TCrvSQLParams* params_;
  std::vector<TParameterSlot> parameterSlots_;
  bool paramsDisabled_;
  std::vector<TSQLCommand> commands_;
  Int32 current_ = -1;
};

// True when token is a reserved word and wordId is its number, or SQLReservedWordCount
// (any reserved word).
bool IsReservedWord(const TToken& token, int wordId);
// True when token is the reserved word spelled word (upper case), as the statement parsers
// test for their key words.
bool IsReservedWord(const TToken& token, std::u16string_view word);
// The text a name token stands for: a parameter's value as text, else the token's text.
UnicodeString TokenNameText(const TToken& token);

}  // namespace crv
