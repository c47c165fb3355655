/*
 * Splits SQL text into statements and tokens in one pass and then lets parsers step through the
 * result. The nested scanner runs inside the lexer's constructor and writes straight into the
 * lexer's command list, noting in the parameter slots where each parameter token went. After that
 * the text is not read again: the walking methods only move an index within the current statement.
 * NextCommand has to be called first, since no statement is current after construction. Rewind
 * uses the noted slots to load new parameter values into the existing tokens, so the same text can
 * be parsed again without a new scan.
 */
#include "dbengine/sql/CrvLexer.h"

#include <algorithm>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvWideStrings.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

// ---- Parameters ---------------------------------------------------------------------------

TCrvSQLParam* TCrvSQLParams::GetItem(Int32 index) const {
  // The scanner counts on this check: a third "?" with two parameters in the list ends here with
  // the index error.
  if (index < 0 || index >= GetCount())
    throw fw::EListError(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  return items_[static_cast<std::size_t>(index)].get();
}

void TCrvSQLParams::Reset(Int32 count) {
  // A negative count is treated as zero.
  const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
  // Shrinking comes first, so that only the parameters that stay are emptied.
  if (items_.size() > wanted) items_.resize(wanted);
  for (const std::unique_ptr<TCrvSQLParam>& item : items_) {
    item->Clear(bdtUnknown);
    item->EmptyText = false;
  }
  items_.reserve(wanted);
  while (items_.size() < wanted) items_.push_back(std::make_unique<TCrvSQLParam>());
}

// The list owns the parameter. The pointer stays valid while the list grows, because the vector
// moves only the owning pointers, and it ends with Clear or a shrinking Reset.
TCrvSQLParam* TCrvSQLParams::AddParam() { return items_.emplace_back(std::make_unique<TCrvSQLParam>()).get(); }

TCrvSQLParam* TCrvSQLParams::FindParam(std::u16string_view name) const {
  // Upper-casing keeps a name's length: a name of another length never matches and one
  // spelled the same always does, so only names that differ in letters of the same count
  // are upper-cased (a rerun looks its parameters up by name every time).
  UnicodeString upper;
  bool upperMade = false;
  for (const auto& p : items_) {
    const std::u16string_view candidate(p->Name);
    if (candidate.size() != name.size()) continue;
    // Both comparisons are made for one candidate before the next is looked at. With "ABC" stored
    // ahead of "abc", a search for "abc" therefore returns "ABC".
    if (std::equal(candidate.begin(), candidate.end(), name.begin())) return p.get();
    if (!upperMade) {
      upper = UpperCaseWide(UnicodeString(name));
      upperMade = true;
    }
    if (UpperCaseWide(p->Name) == upper) return p.get();
  }
  return nullptr;
}

// ---- Tokenizing ---------------------------------------------------------------------------

namespace {

// Other blank characters, such as a no-break space, are not separators and become part of a token.
bool IsWhitespace(char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n' || c == u' '; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// Holds one pending token in token_ while open_ is set; FinishToken classifies it and moves it
// into the last command. It keeps references to the lexer and its text, so it must not outlive
// them.
class TCrvLexer::Tokenizer {
 public:
  Tokenizer(TCrvLexer& lexer) : lexer_(lexer), text_(lexer.text_) {}

  void Run() {
    while (pos_ < text_.size()) {
      const char16_t c = text_[pos_];
      if (c == u';') {
        // Ending the statement first closes a token that touches the semicolon, as in "a;".
        EndStatement();
        Advance(c);
        continue;
      }
      // A comment separates the tokens on either side of it.
      if (c == u'-' && At(pos_ + 1) == u'-') {
        FinishToken();
        while (pos_ < text_.size() && text_[pos_] != u'\n') Advance(text_[pos_]);
        if (pos_ < text_.size()) Advance(u'\n');
        continue;
      }
      if (c == u'/' && At(pos_ + 1) == u'*') {
        FinishToken();
        Advance(u'/');
        Advance(u'*');
        while (pos_ < text_.size() && !(text_[pos_] == u'*' && At(pos_ + 1) == u'/')) Advance(text_[pos_]);
        if (pos_ < text_.size()) {
          Advance(u'*');
          Advance(u'/');
        }
        continue;
      }
      const bool whitespace = IsWhitespace(c);
      const bool starts = open_ ? StartsNewToken(c) : !whitespace;
      // The pending token has to be stored before OpenToken overwrites token_.
      if (open_ && (whitespace || starts)) FinishToken();
      if (starts) {
        OpenToken(c);  // consumes what the token takes
        continue;
      }
      if (!whitespace) Append(c);
      Advance(c);
    }
    // The last statement needs no semicolon; its checks run here.
    EndStatement();
  }

 private:
  // U+FFFF is not a character in Unicode, so reading past the end matches none of the characters
  // tested for.
  static constexpr char16_t kNone = 0xFFFF;

  char16_t At(std::size_t i) const { return i < text_.size() ? text_[i] : kNone; }

  // Moves past one character of the text.
  void Advance(char16_t c) {
    // A CR LF pair counts as one line break: the CR leaves the column alone and the LF starts the
    // new line. A tab counts as one column.
    if (c == u'\n') {
      ++line_;
      column_ = 1;
    } else if (c != u'\r') {
      ++column_;
    }
    previous_ = c;
    ++pos_;
  }

  // Asked only while a token is open, so token_ is the token that c would extend or end.
  bool StartsNewToken(char16_t c) const {
    switch (c) {
      case u'>': case u'<': case u'=': case u'(': case u')': case u',':
      case u'/': case u'*': case u':': case u'?': case u'|':
        return true;
      default:
        break;
    }
    // In "1.5" the dot stays in the number; in "t.f" it ends the word and becomes a token itself.
    if (c == u'.') return token_.Kind != tktInt;
    // A digit after a dot joins it, so ".5" becomes one number, while the "f" of ".f" starts a
    // name.
    if (token_.Kind == tktDot) return !IsDigit(c) && c != u' ';
    if (c == u'+' || c == u'-') {
      // "1e-5" stays one token because the sign follows the exponent letter; "1-5" becomes "1",
      // "-" and "5".
      if (token_.Kind == tktInt) return previous_ != u'E' && previous_ != u'e';
      if (token_.Kind == tktString) return true;
    }
    return false;
  }

  void Append(char16_t c) {
    // "12a" fails here. The character has not been passed yet, so the position reported is that of
    // the "a" and not of the number's start.
    if (token_.Kind == tktInt && !IsDigit(c) && c != u'.' && c != u'E' && c != u'e' && c != u'+' && c != u'-')
      throw ECrvException(30062, u"Invalid numeric symbol '%s' at line %d, column %d",
                          {UnicodeString(1, c), line_, column_});
    if (token_.Kind == tktDot && IsDigit(c)) token_.Kind = tktInt;
    token_.Text += c;
  }

  void OpenToken(char16_t c) {
    // A statement is created by its first token, so ";;" or a semicolon at the end of the text
    // adds no empty one.
    if (statementEnded_) {
      lexer_.commands_.emplace_back();
      statementEnded_ = false;
    }
    token_ = TToken();
    token_.Text.assign(1, c);
    token_.Line = line_;
    token_.Column = column_;
    nameOnly_ = false;
    open_ = true;
    const char16_t next = At(pos_ + 1);
    switch (c) {
      case u'\'':
      case u'"':
        ReadDelimited(tktQuotedString, c, false, false);
        return;
      case u'[':
        ReadDelimited(tktBracketedString, u']', false, false);
        return;
      case u'`':
        ReadDelimited(tktString, u'`', true, false);
        return;
      case u':':
        // A delimited parameter name such as :"my name" is gathered as the text ":my name". The
        // kept colon is what makes FinishToken turn it into a parameter.
        if (next == u'\'' || next == u'"' || next == u'[') {
          Advance(c);
          ReadDelimited(tktString, next == u'[' ? u']' : next, false, true);
          return;
        }
        break;
      case u'(':
        ++depth_;
        lastOpenLine_ = line_;
        lastOpenColumn_ = column_;
        token_.Kind = tktLeftParenthesis;
        Advance(c);
        FinishToken();
        return;
      case u')':
        --depth_;
        lastCloseLine_ = line_;
        lastCloseColumn_ = column_;
        token_.Kind = tktRightParenthesis;
        Advance(c);
        FinishToken();
        return;
      case u',':
        token_.Kind = tktComma;
        Advance(c);
        FinishToken();
        return;
      case u'.':
        // The dot is left open, unlike the comma, because a digit may still turn it into a number.
        token_.Kind = tktDot;
        Advance(c);
        return;
      // A sign in front of a number is a token of its own: "-5" gives "-" and "5".
      case u'-': case u'+': case u'*': case u'/': case u'=':
        token_.Kind = tktString;
        Advance(c);
        FinishToken();
        return;
      case u'|': case u'<': case u'>': {
        token_.Kind = tktString;
        Advance(c);
        // Joins "||", "<=", "<>" and ">="; a sequence such as "=>" stays two tokens.
        const bool pair = (c == u'|' && next == u'|') || (c == u'<' && (next == u'=' || next == u'>')) ||
                          (c == u'>' && next == u'=');
        if (pair) {
          token_.Text += next;
          Advance(next);
        }
        FinishToken();
        return;
      }
      default:
        break;
    }
    token_.Kind = IsDigit(c) ? tktInt : tktString;
    Advance(c);
  }

  // The content of a quoted, bracketed or backquoted token, from the opening character at
  // the current position to its closing character; a doubled closing character stands
  // for one. In a backquoted name a backslash is dropped and what follows is read as
  // usual. keepOpener keeps the text read so far (a parameter's colon) before the content.
  void ReadDelimited(TTokenKind kind, char16_t closer, bool backquoted, bool keepOpener) {
    token_.Kind = kind;
    if (!keepOpener) token_.Text.clear();
    nameOnly_ = backquoted;
    Advance(text_[pos_]);
    while (pos_ < text_.size()) {
      const char16_t c = text_[pos_];
      if (c == closer) {
        if (At(pos_ + 1) == closer) {
          // 'it''s' gives the text it's.
          token_.Text += c;
          Advance(c);
          Advance(c);
          continue;
        }
        Advance(c);
        FinishToken();
        return;
      }
      if (backquoted && c == u'\\') {
        Advance(c);
        continue;
      }
      token_.Text += c;
      Advance(c);
    }
    // Runs to the end of the text: reported when the statement ends.
    stringOpen_ = true;
    // The error will name the token's first character. Clearing open_ drops the unfinished token,
    // so EndStatement does not store it.
    stringLine_ = token_.Line;
    stringColumn_ = token_.Column;
    open_ = false;
  }

  void FinishToken() {
    // Makes repeated calls harmless: comments, semicolons and the end of the text call this
    // whether or not a token is pending.
    if (!open_) return;
    open_ = false;
    TToken& t = token_;
    if (t.Kind == tktInt) {
      if (t.Text.find(u'.') != UnicodeString::npos || t.Text.find_first_of(u"Ee") != UnicodeString::npos)
        t.Kind = tktFloat;
    } else if (t.Kind == tktString && !nameOnly_) {
      if ((t.Text[0] == u':' || t.Text[0] == u'?') && !lexer_.paramsDisabled_) {
        // Read before MakeParameter, which advances the counter: the first "?" gets position 0 and
        // the name "Param1".
        const Int32 position = t.Text[0] == u'?' ? questionMarks_ : -1;
        MakeParameter(t);
        // The token's index is the count before it is added, so the slot must be recorded ahead of
        // the push below.
        lexer_.parameterSlots_.push_back({static_cast<Int32>(lexer_.commands_.size()) - 1,
                                          lexer_.commands_.back().TokenCount(), position});
      } else {
        const int word = FindReservedWord(t.Text);
        if (word >= 0) {
          t.Kind = tktReservedWord;
          t.WordId = static_cast<Word>(word);
        }
      }
    }
    lexer_.commands_.back().Tokens.push_back(std::move(t));
  }

  void MakeParameter(TToken& t) {
    const TCrvSQLParams* params = lexer_.params_;
    const TCrvSQLParam* param = nullptr;
    if (t.Text[0] == u':') {
      t.Text.erase(0, 1);
      if (params) param = params->FindParam(t.Text);
    } else if (params) {
      param = params->GetItem(questionMarks_);
      ++questionMarks_;
      t.Text = u"Param" + fw::IntToStr(questionMarks_);
    } else {
      t.Text.clear();
    }
    if (!param) throw ECrvException(30358, u"Value for parameter '%s' not found", {t.Text});
    t.Kind = tktParameter;
    // The token gets a variant of its own, so a later change in the parameter list reaches it only
    // through Rewind.
    t.Value = std::make_shared<TCrvVariant>();
    t.Value->Assign(*param, true);
    t.NullParameter = param->IsNull() && !param->EmptyText;
  }

  void EndStatement() {
    FinishToken();
    if (!statementEnded_) {
      // The parentheses are checked before the string, so "('abc" reports the missing parenthesis.
      if (depth_ > 0)
        throw ECrvException(30059, u"Missing symbol ')' at line %d, column %d", {lastOpenLine_, lastOpenColumn_});
      if (depth_ < 0)
        throw ECrvException(30060, u"Unexpected symbol ')' found at line %d, column %d",
                            {lastCloseLine_, lastCloseColumn_});
      if (stringOpen_)
        throw ECrvException(30061, u"Unterminated string at line %d, column %d", {stringLine_, stringColumn_});
    }
    statementEnded_ = true;
    depth_ = 0;
    previous_ = u' ';
  }

  TCrvLexer& lexer_;
  const UnicodeString& text_;
  std::size_t pos_ = 0;
  Int32 line_ = 1;
  Int32 column_ = 1;
  char16_t previous_ = u' ';
  bool open_ = false;
  bool nameOnly_ = false;  // a backquoted name: never a reserved word or a parameter
  TToken token_;
  // Starts true so that the first token creates the first statement.
  bool statementEnded_ = true;
  Int32 depth_ = 0;
  Int32 lastOpenLine_ = 0, lastOpenColumn_ = 0;
  Int32 lastCloseLine_ = 0, lastCloseColumn_ = 0;
  bool stringOpen_ = false;
  Int32 stringLine_ = 0, stringColumn_ = 0;
  Int32 questionMarks_ = 0;  // over the whole text
};

// ---- The lexer ----------------------------------------------------------------------------

TCrvLexer::TCrvLexer(const UnicodeString& text, bool paramsDisabled, const TCrvSQLParams* params)
    : text_(text), params_(params), paramsDisabled_(paramsDisabled) {
  Tokenizer(*this).Run();
}

TCrvLexer::~TCrvLexer() {
  // Members are destroyed in reverse order of declaration, and the commands are declared after
  // SubqueryRuns. Without this reset the tokens would go first.
  SubqueryRuns.reset();
}

const TToken& TCrvLexer::NoToken() {
  static const TToken none;
  return none;
}

bool TCrvLexer::NextCommand() {
  // The index stops one past the last statement, so further calls keep returning false and no
  // statement is current.
  if (current_ < CommandCount()) ++current_;
  return current_ < CommandCount();
}

bool TCrvLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c && c->CurrentToken >= 0 && c->CurrentToken < c->TokenCount()) {
    token = c->Tokens[static_cast<std::size_t>(c->CurrentToken)];
    return true;
  }
  token = TToken();
  return false;
}

bool TCrvLexer::PeekNextToken(TToken& token) const {
  const TSQLCommand* c = Current();
  if (c && c->CurrentToken + 1 >= 0 && c->CurrentToken + 1 < c->TokenCount()) {
    token = c->Tokens[static_cast<std::size_t>(c->CurrentToken + 1)];
    return true;
  }
  token = TToken();
  return false;
}

bool TCrvLexer::GetNextToken(TToken& token) {
  const bool found = PeekNextToken(token);
  // The index also moves past the end, so a parser that steps back after a failed read must count
  // that step.
  if (TSQLCommand* c = Current()) ++c->CurrentToken;
  return found;
}

bool TCrvLexer::GotoToken(Int32 index, TToken& token) {
  // An index outside the statement is stored all the same; the token then comes back empty and the
  // result is false.
  SetTokenIndex(index);
  return GetCurrentToken(token);
}

void TCrvLexer::Rewind() {
  for (const TParameterSlot& slot : parameterSlots_) {
    TToken& t = commands_.at(static_cast<std::size_t>(slot.Command)).Tokens.at(static_cast<std::size_t>(slot.Token));
    const TCrvSQLParam* param = nullptr;
    if (params_) param = slot.Position < 0 ? params_->FindParam(t.Text) : params_->GetItem(slot.Position);
    if (!param) throw ECrvException(30358, u"Value for parameter '%s' not found", {t.Text});
    // A count of one means that no copy of the token shares the value, so overwriting it changes
    // nothing held elsewhere.
    if (!t.Value || t.Value.use_count() != 1) {
      // Shared with what holds the last run's value: that keeps it, the token takes a new one.
      auto value = std::make_shared<TCrvVariant>();
      value->Assign(*param, true);
      t.Value = std::move(value);
    } else if (!param->IsNull() && param->DataSize() > 0 && t.Value->Data() && !t.Value->IsReference() &&
               t.Value->DataSize() == param->DataSize()) {
      // The token alone holds its value: the new one goes into its block.
      t.Value->SetData(param->Data(), param->DataSize(), true, param->DataType());
    } else {
      // Reached for a NULL or empty value, or when the block's size does not fit the new data.
      t.Value->Assign(*param, true);
    }
    t.NullParameter = param->IsNull() && !param->EmptyText;
  }
  // Runs only once every parameter has its value: if one is missing, the position stays as it was,
  // though earlier tokens already hold new values.
  for (TSQLCommand& command : commands_) command.CurrentToken = 0;
  current_ = -1;
}

void TCrvLexer::AddCommand() {
  commands_.emplace_back();
  current_ = CommandCount() - 1;
}

void TCrvLexer::AddToken(const TToken& token) {
  // Also covers a lexer standing before the first or past the last statement: the token then opens
  // a new statement at the end.
  if (!Current()) AddCommand();
  TSQLCommand* c = Current();
  c->Tokens.push_back(token);
  c->CurrentToken = c->TokenCount() - 1;
}

bool IsReservedWord(const TToken& token, int wordId) {
  return token.Kind == tktReservedWord && (token.WordId == wordId || wordId == SQLReservedWordCount);
}

bool IsReservedWord(const TToken& token, std::u16string_view word) {
  // A reserved word's token holds the word as written: the words are ASCII, so comparing
  // the texts ignoring ASCII case needs no look-up and no upper-cased copy.
  if (token.Kind != tktReservedWord) return false;
  // The word's number names its upper-case spelling: the statement parsers ask with that
  // spelling, so a plain comparison settles it without folding the letters.
  if (token.WordId < SQLReservedWordCount) {
    const std::u16string_view spelled(SQLReservedWords[token.WordId]);
    // A different length settles the answer at once. With equal lengths but different letters the
    // comparison below still runs, for a caller that passes the word in lower case.
    if (spelled.size() != word.size()) return false;
    if (spelled == word) return true;
  }
  return fw::SameText(token.Text, word);
}

UnicodeString TokenNameText(const TToken& token) {
  // A parameter used as a name yields its value, not its own name; without a value the result is
  // empty.
  if (token.Kind == tktParameter) return token.Value ? token.Value->GetAsWideString() : UnicodeString();
  return token.Text;
}

}  // namespace crv
