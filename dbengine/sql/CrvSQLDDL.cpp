/*
 * Turns the SQL statements that create, drop, truncate, alter and rename tables, and that create
 * and drop indexes, into changes of a table. A statement works in two steps: Parse walks the
 * lexer's tokens and fills members such as the target's names, Columns, Indexes and Action, and
 * Execute sets up a table component from those members and changes the table. The parsing helpers
 * share one current token, so each depends on where the one before it stopped, and Parse has to
 * finish before Execute. RegisterDDLCommands ties each statement kind to the factory that builds
 * its command.
 */
#include "dbengine/sql/CrvSQLDDL.h"

#include <cstdint>
#include <utility>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

constexpr const char16_t* kBlank = u"Blank SQL command";
// The arguments at a throw must follow the order of the placeholders: here the expected text, then
// the text found, the line and the column.
constexpr const char16_t* kTokenExpected = u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kUnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";
constexpr const char16_t* kUnexpectedEnd = u"Unexpected end of SQL command found at line %d, column %d";
constexpr const char16_t* kFieldNameExpected = u"Field name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kCloseOrComma = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kOpenExpected = u"'(' symbol expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kIntegerExpected = u"Integer expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kIndexKeyword = u"'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kIndexName = u"index name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kOnKeyword = u"'ON' keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kActionKeyword =
    u"ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kPasswordExpected =
    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
constexpr const char16_t* kDefaultError = u"Error parsing parameter '%s' at line %d, column %d";

// Names of columns, indexes and index columns.
constexpr TTokenKinds kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
// What may follow a column option: another option or value, or the end of the column.
constexpr TTokenKinds kOptionFollowKinds{tktString,        tktQuotedString,      tktBracketedString,
                                         tktReservedWord,  tktRightParenthesis,  tktComma};

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

UnicodeString NameOf(const TToken& token) { return TokenNameText(token); }

// The columns A and B joined with ',' give "A,B". An empty list gives an empty string, which is
// how the index code says that no column is descending or case-insensitive.
UnicodeString Join(const std::vector<UnicodeString>& names, char16_t separator) {
  UnicodeString out;
  for (const UnicodeString& name : names) {
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

// An unsigned decimal number of the token's text that fits max; false for anything else
// (a size or count must never wrap into a small or negative number).
bool ParseDecimal(const UnicodeString& text, std::uint64_t max, std::uint64_t& value) {
  // Empty text is refused before value is touched. On a later failure value holds the digits read
  // so far, so callers use it only after a true result.
  if (text.empty()) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - u'0');
    // Tests before multiplying, so the sum cannot overflow. With max 255 and the text "256", value
    // is 25 at the digit 6 and (255 - 6) / 10 is 24, so it is refused; "255" passes because 25 is
    // not above 25. The subtraction is unsigned, so max must be at least 9.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The message of a failure to be wrapped into a statement's own error.
UnicodeString MessageOf(const std::exception& e) { return fw::ExceptionMessage(e); }

// Frees a statement's table component, then its private database component, on every path.
struct TCrvTargetComponents {
  // Members are destroyed in reverse order of declaration, which would take Database before Table.
  // The explicit call in the destructor is what lets the table go first.
  std::unique_ptr<TCrvTable> Table;
  std::unique_ptr<TCrvDatabase> Database;
  // A destructor is noexcept by default, so an exception that left it would end the program; this
  // matters most while another exception is already unwinding Execute.
  ~TCrvTargetComponents() {
    try {
      TCrvSQLCommand::FreeTableReference(Table, Database);
    } catch (...) {
      // Closing after a failure must not replace the failure the caller hears of.
    }
  }
};

// Wraps MakeCommand for one statement class in a lambda without captures, so that all the classes
// can be handed out under the one factory type.
template <class T>
TCrvSQLCommandFactory FactoryOf() {
  return [](TCrvLexer& lexer, TCrvDataSet* query) { return TCrvSQLCommand::MakeCommand<T>(lexer, query); };
}

}  // namespace

// ---- TSQLFieldDefs ----

TSQLFieldDef* TSQLFieldDefs::Add() {
  // The list owns each definition through its own pointer, so the address returned here stays
  // valid when later additions make the vector grow.
  items_.push_back(std::make_unique<TSQLFieldDef>());
  return items_.back().get();
}

// ---- TCrvDDLTableManipulation: parsing ----

void TCrvDDLTableManipulation::RaiseTokenExpected(Int32 code, const char16_t* expected) const {
  throw ECrvException(code, kTokenExpected, {UnicodeString(expected), Token.Text, Token.Line, Token.Column});
}

// Looks ahead without moving the current token. At the end of the statement there is no next token
// and the answer is false.
bool TCrvDDLTableManipulation::PeekIsWord(const char16_t* word) const {
  TToken next;
  return Lexer().PeekNextToken(next) && IsWord(next, word);
}

void TCrvDDLTableManipulation::ParseTarget() {
  ParseTableReference(DatabaseFileName, TableName, Alias, Password, InMemoryTarget);
}

// For use after a column list, whose closing parenthesis is still the current token: what must be
// absent is the token after it, hence the peek. It returns false whenever it does not throw.
bool TCrvDDLTableManipulation::CheckStatementEnd() {
  TToken next;
  if (Lexer().PeekNextToken(next)) throw ECrvException(30246, kUnexpectedToken, {next.Text, next.Line, next.Column});
  return false;
}

bool TCrvDDLTableManipulation::CheckNothingAfterTarget() {
  // After a table reference the current token is the first one it did not use.
  if (Token.Kind != tktNone) RaiseAtToken(30246, kUnexpectedToken);
  return false;
}

// Expects the opening parenthesis as the current token and normally stops on the closing one
// without stepping past it. Each round starts on "(" or "," and steps from there to a name, a key
// clause or an index clause.
void TCrvDDLTableManipulation::ParseColumnList() {
  if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
  if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(30226, u"(");
  while (Token.Kind != tktNone && Token.Kind != tktRightParenthesis) {
    NextTokenExpect(kNameKinds, 30227, kFieldNameExpected);
    // The clauses are tried before a column is added, so PRIMARY, UNIQUE or INDEX in the place of
    // a name starts a key or an index. Both helpers step past their own ")", which brings the loop
    // back to the comma or the parenthesis that ends the outer list.
    if (ParsePrimaryKeyClause() || ParseIndexClause()) continue;

    TSQLFieldDef& column = *Columns.Add();
    // This IF NOT EXISTS belongs to a single column. ALTER TABLE ADD reads the flag when a column
    // of that name is already there, and then skips the column instead of failing.
    if (IsWord(Token, u"IF")) {
      NextTokenExpect({}, 30488, kTokenExpected);
      if (!IsWord(Token, u"NOT")) RaiseTokenExpected(30488, u"NOT");
      NextTokenExpect({}, 30489, kTokenExpected);
      if (!IsWord(Token, u"EXISTS")) RaiseTokenExpected(30489, u"EXISTS");
      column.IfNotExists = true;
      NextTokenExpect(kNameKinds, 30227, kFieldNameExpected);
    }
    column.Name = Token.Text;
    NextTokenExpect({tktString, tktBracketedString, tktReservedWord}, 30228,
                    u"Field type expected, but '%s' found at line %d, column %d");
    ParseDataType(column);

    // An option handler has two ways to finish. It either leaves its last token current, and the
    // NextTokenExpect at the end of the loop steps past it, or it has already stepped on and the
    // loop continues at once. Mixing the two up would skip a token or read one twice.
    while (Token.Kind != tktRightParenthesis && Token.Kind != tktComma) {
      if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
      if (IsWord(Token, u"NOT") || IsWord(Token, u"NULL")) {
        ParseNullability(column);
      } else if (IsWord(Token, u"BLOBBLOCKSIZE")) {
        const Int64 value = ParseInteger();
        // A block size beyond 32 bits is kept out of range rather than wrapped.
        column.BlobBlockSize = value > INT32_MAX ? INT32_MAX : static_cast<Int32>(value);
        column.BlobBlockSizeGiven = true;
      } else if (IsWord(Token, u"BLOBCOMPRESSIONMODE")) {
        const Int64 value = ParseInteger();
        // A level beyond a byte stays out of range (the table check refuses it).
        column.CompressionMode = value > 255 ? Byte(255) : static_cast<Byte>(value);
        column.CompressionModeGiven = true;
      } else if (IsWord(Token, u"BLOBCOMPRESSIONALGORITHM")) {
        NextTokenExpect({}, 30161, kUnexpectedEnd);
        column.CompressionAlgorithm = CompressionAlgorithmFromName(Token.Text);
        column.CompressionAlgorithmGiven = true;
      } else {
        bool consumed = false;
        if (ParseDefault(column, consumed)) {
          // After a computed default the last token of its expression is current and goes round
          // the loop once more. The NULL of DEFAULT NULL is then read by ParseNullability, while
          // the 5 of DEFAULT 5 matches no option and is stepped over below.
          if (consumed) continue;
        } else if (ParseBound(column) || ParseColumnKey(column)) {
          continue;
        }
      }
      NextTokenExpect(kOptionFollowKinds, 30229, kCloseOrComma);
    }
  }
}

// Starts on the type's name and leaves the token after the whole type current. String and byte
// types other than adtGuid must carry a size in parentheses: with (20) the column gets Size 20,
// and without parentheses error 30233 is raised.
void TCrvDDLTableManipulation::ParseDataType(TSQLFieldDef& column) {
  column.DataType = AdvancedFieldTypeByName(Token.Text);
  column.TypeGiven = true;
  if (column.DataType == adtUnknown) RaiseAtToken(30232, u"Unknown field type '%s' at line %d, column %d");
  const auto type = static_cast<TCrvAdvancedFieldType>(column.DataType);
  if ((IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type)) && type != adtGuid) {
    NextTokenExpect({tktLeftParenthesis}, 30233, kOpenExpected);
    NextTokenExpect({tktInt}, 30235, u"Decimal constant expected, but '%s' found at line %d, column %d");
    std::uint64_t size = 0;
    // The token kind alone does not bound the number. 2147483647 is the largest size taken;
    // 2147483648 is refused here instead of turning negative in the cast.
    if (!ParseDecimal(Token.Text, INT32_MAX, size))
      RaiseAtToken(30235, u"Decimal constant expected, but '%s' found at line %d, column %d");
    column.Size = static_cast<Int32>(size);
    column.SizeGiven = true;
    NextTokenExpect({tktRightParenthesis}, 30236, kCloseOrComma);
  } else {
    // SizeGiven stays false on this path, so ApplyColumnDef leaves the size of the definition
    // alone.
    column.Size = 0;
    TToken next;
    // The options are optional, so the parenthesis is only peeked at. If it is there it becomes
    // current, ParseAutoincOptions returns on its matching ")", and the NextToken below steps past
    // that one; without options the same step passes the type's name.
    if (IsAutoincAdvancedFieldType(type) && Lexer().PeekNextToken(next) && next.Kind == tktLeftParenthesis) {
      NextToken();
      ParseAutoincOptions(column);
    }
  }
  NextToken();
}

// Reads options in any order up to the closing parenthesis; commas are skipped, so they may be
// left out. For a column of type adtAutoInc, (LARGEINT, INCREMENT 2, INITIALVALUE 100) sets the
// storage type adtAutoIncLargeInt, Increment 2 and InitialValue 100. A repeated numeric option
// overwrites the earlier value.
void TCrvDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& column) {
  // The storage of a plain AUTOINC counter, by the integer type named in its options.
  static const std::pair<const char16_t*, TCrvAdvancedFieldType> kStorage[] = {
      {u"SHORTINT", adtAutoIncShortInt}, {u"SMALLINT", adtAutoIncSmallInt}, {u"INTEGER", adtAutoInc},
      {u"LARGEINT", adtAutoIncLargeInt}, {u"BYTE", adtAutoIncByte},         {u"WORD", adtAutoIncWord},
      {u"CARDINAL", adtAutoIncCardinal},
  };
  for (;;) {
    if (!NextToken()) RaiseUnexpectedEnd(30290);
    if (Token.Kind == tktRightParenthesis) return;
    if (Token.Kind == tktComma) continue;
    if (IsWord(Token, u"INCREMENT")) {
      column.Increment = ParseInteger();
      column.IncrementGiven = true;
    } else if (IsWord(Token, u"INITIALVALUE") || IsWord(Token, u"STARTVALUE")) {
      column.InitialValue = ParseInteger();
      column.InitialValueGiven = true;
    } else if (IsWord(Token, u"MINVALUE")) {
      // These limits belong to the counter and are kept apart from MinValue and MaxValue, which
      // ParseBound fills from the same words when they stand outside the parentheses.
      column.AutoincMin = ParseInteger();
      column.AutoincMinGiven = true;
    } else if (IsWord(Token, u"NOMINVALUE")) {
      // The absence of a limit is stored as a value, 0 here and INT64_MAX for NOMAXVALUE, with its
      // flag set. ApplyColumnDef therefore writes it over a limit that the column already had.
      column.AutoincMin = 0;
      column.AutoincMinGiven = true;
    } else if (IsWord(Token, u"MAXVALUE")) {
      column.AutoincMax = ParseInteger();
      column.AutoincMaxGiven = true;
    } else if (IsWord(Token, u"NOMAXVALUE")) {
      column.AutoincMax = INT64_MAX;
      column.AutoincMaxGiven = true;
    } else if (IsWord(Token, u"CYCLED")) {
      column.Cycled = true;
      column.CycledGiven = true;
    } else if (IsWord(Token, u"NOCYCLED")) {
      column.Cycled = false;
      column.CycledGiven = true;
    } else if (column.DataType == adtAutoInc) {
      const UnicodeString name = fw::UpperCase(Token.Text);
      TCrvAdvancedFieldType storage = adtUnknown;
      for (const auto& [typeName, autoinc] : kStorage)
        if (name == typeName) storage = autoinc;
      const TCrvAdvancedFieldType named = AdvancedFieldTypeByName(name);
      // The table above has priority. Only a word missing from it is tried as the name of an
      // autoincrement type in its own right.
      if (storage == adtUnknown && IsAutoincAdvancedFieldType(named)) storage = named;
      if (storage == adtUnknown) RaiseAtToken(30295, u"Unsupported Autoinc DataType (%s) found at line %d, column %d");
      column.DataType = storage;
    } else {
      RaiseAtToken(30294, kUnexpectedToken);
    }
  }
}

// Steps to the next token, which must be a whole number, and leaves it current. The result lies
// between 0 and INT64_MAX: a sign is a separate token and fails the kind test, and
// 9223372036854775808 fails the range test with 30291.
Int64 TCrvDDLTableManipulation::ParseInteger() {
  NextTokenExpect({tktInt}, 30292, kIntegerExpected);
  std::uint64_t value = 0;
  if (!ParseDecimal(Token.Text, INT64_MAX, value)) RaiseAtToken(30291, kIntegerExpected);
  return static_cast<Int64>(value);
}

// Both forms end with the word NULL as the current token, which the caller's loop steps past.
void TCrvDDLTableManipulation::ParseNullability(TSQLFieldDef& column) {
  if (IsWord(Token, u"NOT")) {
    if (!NextToken()) RaiseUnexpectedEnd(30237);
    if (Token.Kind != tktReservedWord) throw ECrvException(30237, kUnexpectedEnd, {Token.Line, Token.Column});
    if (!IsWord(Token, u"NULL"))
      RaiseAtToken(2011, u"'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
    column.Required = true;
  } else {
    column.Required = false;
  }
  // Records that the statement spoke about nullability at all. Without it MODIFY could not tell a
  // column left alone from one declared NULL, since Required is false in both.
  column.NullabilityGiven = true;
}

// Returns whether the current word was DEFAULT, and consumed tells the caller how to go on. The
// current-time words and quoted strings return with consumed false and their own token still
// current; a computed expression sets it to true.
bool TCrvDDLTableManipulation::ParseDefault(TSQLFieldDef& column, bool& consumed) {
  consumed = false;
  if (!IsWord(Token, u"DEFAULT")) return false;
  NextTokenExpect({}, 30161, kUnexpectedEnd);

  // The current date and time are stored as their word and evaluated for every new record.
  static const char16_t* const kMoments[] = {u"NOW", u"CURRENT_TIMESTAMP", u"CURRENT_TIME", u"CURRENT_DATE",
                                             u"SYSDATE"};
  // A parameter whose text happens to be one of these words is not the word itself, so it goes on
  // to the expression parser.
  if (Token.Kind != tktParameter) {
    const UnicodeString upper = fw::UpperCase(Token.Text);
    for (const char16_t* moment : kMoments) {
      if (upper != moment) continue;
      column.DefaultValue.Clear(bdtUnknown);
      column.DefaultValue.SetAsAnsiString(fw::os::WideToAnsi(moment));
      column.DefaultGiven = true;
      return true;
    }
  }
  if (Token.Kind == tktQuotedString) {
    // Kept as a string literal in double quotes, so that it is evaluated like any other
    // default text; a double quote inside is doubled to stay part of the literal.
    column.DefaultValue.Clear(bdtUnknown);
    // The text a"b is stored as "a""b", with the outer quotes included.
    const UnicodeString quoted = fw::StringReplace(Token.Text, u"\"", u"\"\"", {fw::TReplaceFlag::rfReplaceAll});
    column.DefaultValue.SetAsWideString(u"\"" + quoted + u"\"");
    column.DefaultGiven = true;
    return true;
  }

  // A copy is needed because the expression parser moves on through the tokens, while errors are
  // to name the place where the default began.
  const TToken start = Token;
  TCrvExpression expression;
  expression.ParseValue(Lexer());
  // This is the index of the first token that the expression did not use. If the 2, + and 3 of
  // DEFAULT 2 + 3 have the indexes 5, 6 and 7, it is 8, and after - 1 leads back to the 3.
  const Int32 after = Lexer().GetCurrentTokenIndex();
  if (!expression.Root) throw ECrvException(30297, kDefaultError, {start.Text, start.Line, start.Column});
  if (column.DefaultGiven)
    throw ECrvException(30299, u"default value for column '%s' declared twice", {column.Name});
  column.DefaultGiven = true;
  // The expression's last token becomes current, so that DEFAULT NULL also makes the
  // column nullable.
  Lexer().SetTokenIndex(after - 1);
  // Moving the lexer's index does not by itself refresh Token, which the lines below and the
  // caller's loop read.
  GetCurrentToken();
  const TToken last = Token;
  column.DefaultValue.Clear(bdtUnknown);
  // For NULL the value stays cleared while DefaultGiven is already true, so MODIFY with DEFAULT
  // NULL replaces an earlier default with an empty one.
  if (!IsWord(last, u"NULL")) {
    // A value that cannot be computed, or a number beyond its type, is refused where the
    // default starts.
    try {
      expression.Root->Prepare();
      TCrvVariant* value = expression.GetValue(true);
      column.DefaultValue.SetAsWideString(value ? value->GetAsWideString() : UnicodeString());
      // The result is first stored as text and then typed by the last token of the expression. For
      // 2 + 3 the text "5" becomes a large integer because the last token is the whole number 3;
      // an expression that ends in ")" stays text.
      if (last.Kind == tktInt) column.DefaultValue.SetDataType(bdtLargeInt);
      if (last.Kind == tktFloat) column.DefaultValue.SetDataType(bdtDouble);
    } catch (const fw::Exception&) {
      throw ECrvException(30297, kDefaultError, {start.Text, start.Line, start.Column});
    }
  }
  // An expression that ends in ")" (a function, a parenthesised value) must not end the
  // column: its ")" is stepped over like an option's last token.
  if (last.Kind == tktRightParenthesis) NextTokenExpect(kOptionFollowKinds, 30229, kCloseOrComma);
  consumed = true;
  return true;
}

// Handles all four bound words with one body: min picks which of the two bounds and flags is
// written. It steps past what it used, so the caller continues without another step.
bool TCrvDDLTableManipulation::ParseBound(TSQLFieldDef& column) {
  const bool min = IsWord(Token, u"MINVALUE") || IsWord(Token, u"NOMINVALUE");
  const bool max = IsWord(Token, u"MAXVALUE") || IsWord(Token, u"NOMAXVALUE");
  if (!min && !max) return false;
  TCrvVariant& bound = min ? column.MinValue : column.MaxValue;
  (min ? column.MinValueGiven : column.MaxValueGiven) = true;
  // NOMINVALUE and NOMAXVALUE stop at this cleared value. As the flag is set, ApplyColumnDef still
  // assigns it and so overwrites a bound that the column had before.
  bound.Clear(bdtUnknown);
  if (IsWord(Token, u"MINVALUE") || IsWord(Token, u"MAXVALUE")) {
    NextTokenExpect({}, 30161, kUnexpectedEnd);
    UnicodeString text = Token.Text;
    TTokenKind kind = Token.Kind;
    // A sign is a token of its own: it belongs to the number after it.
    TToken next;
    // For MINVALUE -5 the tokens "-" and "5" are joined to the text "-5", and kind becomes that of
    // the number, so the bound is typed as an integer. The kind test keeps a quoted "-" from being
    // joined to a number after it.
    if ((text == u"-" || text == u"+") && Token.Kind == tktString && Lexer().PeekNextToken(next) &&
        (next.Kind == tktInt || next.Kind == tktFloat)) {
      NextToken();
      text += Token.Text;
      kind = Token.Kind;
    }
    bound.SetAsAnsiString(fw::os::WideToAnsi(text));
    // A whole number is a 64-bit integer and a decimal one a double; any other bound stays
    // text, which the table casts to the column's type when it is created, so that a
    // bound is never dropped without a word (a date column's bound, 1.5 for a FLOAT).
    if (kind == tktInt) bound.SetDataType(bdtLargeInt);
    if (kind == tktFloat) bound.SetDataType(bdtDouble);
  }
  NextToken();
  return true;
}

// Makes an index without a name over this one column, ascending and case-sensitive. ID INTEGER
// PRIMARY KEY ends up as the index C_PK$ID once BuildIndexDefs has named it; the word KEY may be
// left out.
bool TCrvDDLTableManipulation::ParseColumnKey(TSQLFieldDef& column) {
  TCrvIndex index;
  if (IsWord(Token, u"PRIMARY")) {
    if (PeekIsWord(u"KEY")) NextToken();
    index.Primary = true;
  } else if (IsWord(Token, u"UNIQUE")) {
    index.Unique = true;
  } else {
    return false;
  }
  index.Columns.push_back({column.Name, false, false});
  Indexes.push_back(std::move(index));
  NextToken();
  return true;
}

// Reads a key declared on its own in the column list, such as PRIMARY KEY (A, B) or PRIMARY KEY
// PK1 (A). It returns false without moving when the word is not PRIMARY, so that the other
// readings can be tried.
bool TCrvDDLTableManipulation::ParsePrimaryKeyClause() {
  if (!IsWord(Token, u"PRIMARY")) return false;
  NextTokenExpect({}, 30161, kUnexpectedEnd);
  if (IsWord(Token, u"KEY")) NextTokenExpect({}, 30161, kUnexpectedEnd);
  TCrvIndex index;
  index.Primary = true;
  // Whatever stands before the parenthesis is taken as the key's name. Without one the name stays
  // empty and is derived in BuildIndexDefs.
  if (Token.Kind != tktLeftParenthesis) {
    index.Name = Token.Text;
    NextTokenExpect({}, 30161, kUnexpectedEnd);
  }
  ParseIndexColumns(index);
  Indexes.push_back(std::move(index));
  return true;
}

bool TCrvDDLTableManipulation::ParseIndexClause() {
  const bool unique = IsWord(Token, u"UNIQUE");
  if (!unique && !IsWord(Token, u"INDEX")) return false;
  TCrvIndex index;
  // In this place UNIQUE must be followed by INDEX, unlike UNIQUE after a column's type, which
  // ParseColumnKey reads on its own.
  if (unique) {
    index.Unique = true;
    NextTokenExpect({tktReservedWord}, 30267, kIndexKeyword);
    if (!IsWord(Token, u"INDEX")) RaiseAtToken(30268, kIndexKeyword);
  }
  NextTokenExpect({}, 30161, kUnexpectedEnd);
  if (Token.Kind != tktLeftParenthesis) {
    if (!kNameKinds.Contains(Token.Kind)) RaiseAtToken(30269, kIndexName);
    index.Name = Token.Text;
    NextTokenExpect({}, 30161, kUnexpectedEnd);
  }
  ParseIndexColumns(index);
  Indexes.push_back(std::move(index));
  return true;
}

// Needs "(" as the current token and leaves the one after ")" current. Because the loop asks for a
// name before it tests for the end, an empty list is refused with 30274.
void TCrvDDLTableManipulation::ParseIndexColumns(TCrvIndex& index) {
  // After a key's or an index's name the column list must open.
  if (Token.Kind != tktLeftParenthesis) RaiseTokenExpected(30226, u"(");
  do {
    NextTokenExpect(kNameKinds, 30274, kFieldNameExpected);
    TCrvIndexField field{Token.Text, false, false};
    // Reads modifiers until a token that is none of them, which ends the column. In (A DESC
    // NOCASE, B) the comma ends A, and ")" ends both B and the list. If two modifiers contradict
    // each other, the later one counts.
    for (;;) {
      NextTokenExpect({}, 30161, kUnexpectedEnd);
      if (IsWord(Token, u"ASC"))
        field.Descending = false;
      else if (IsWord(Token, u"DESC"))
        field.Descending = true;
      else if (IsWord(Token, u"CASE"))
        field.CaseInsensitive = false;
      else if (IsWord(Token, u"NOCASE"))
        field.CaseInsensitive = true;
      else
        break;
    }
    index.Columns.push_back(std::move(field));
  } while (Token.Kind != tktRightParenthesis);
  NextToken();
}

// ---- TCrvDDLTableManipulation: acting on the table ----

void TCrvDDLTableManipulation::OpenTargetTable(TCrvDataSet* query, std::unique_ptr<TCrvTable>& table,
                                               std::unique_ptr<TCrvDatabase>& database, bool withColumns) {
  // Releases whatever the two pointers still hold, then builds and configures a table component.
  // Despite the name it never calls Open, so callers that need an open table do that themselves.
  FreeTableReference(table, database);
  table = std::make_unique<TCrvTable>(nullptr);
  if (!DatabaseFileName.empty()) {
    // A private database component is made only for a table in another database file. The table is
    // linked to it by name below, so the name has to be one that no other component uses.
    database = std::make_unique<TCrvDatabase>(nullptr);
    database->SetDatabaseName(MakeUniqueName(u"ExternalDb"));
    if (query) database->SetSessionName(query->GetSessionName());
    database->SetDatabaseFileName(DatabaseFileName);
    if (query && query->Database()) database->DisableTempFiles = query->Database()->DisableTempFiles;
    database->SilentMode = true;
    database->Password = Password;
  }
  if (query) table->SetSessionName(query->GetSessionName());
  if (database)
    table->SetDatabaseName(database->GetDatabaseName());
  else if (query)
    table->SetDatabaseName(query->GetDatabaseName());
  table->SetTableName(TableName);
  // Either source is enough: the statement may name an in-memory table itself, or inherit the
  // setting from the query.
  if (InMemoryTarget || (query && query->GetInMemory())) table->SetInMemory(true);
  // CREATE TABLE needs the parsed columns as the table's definition. ALTER TABLE passes false
  // because it loads the existing definitions and edits those. DROP and TRUNCATE pass true, but
  // their Parse reads no columns, so for them this only clears the list.
  if (withColumns) {
    table->AdvFieldDefs().Clear();
    for (Int32 i = 0; i < Columns.Count(); ++i) ApplyColumnDef(*table->AdvFieldDefs().AddNew(), *Columns.Items(i));
  }
}

// Copies just what the statement stated, which lets one method fill a new definition and also
// change an existing one. A MODIFY that gives a column a new type and the size 30 leaves its
// nullability, default and bounds as they were. A new column option needs its own flag here, or
// MODIFY would reset it.
void TCrvDDLTableManipulation::ApplyColumnDef(TCrvAdvFieldDef& def, const TSQLFieldDef& column) {
  def.Name = column.Name;
  if (column.TypeGiven) def.DataType = column.DataType;
  if (column.SizeGiven) def.Size = column.Size;
  if (column.NullabilityGiven) def.Required = column.Required;
  if (column.IncrementGiven) def.AutoincIncrement = column.Increment;
  if (column.InitialValueGiven) def.AutoincInitialValue = column.InitialValue;
  if (column.AutoincMinGiven) def.AutoincMinValue = column.AutoincMin;
  if (column.AutoincMaxGiven) def.AutoincMaxValue = column.AutoincMax;
  if (column.CycledGiven) def.AutoincCycled = column.Cycled;
  if (column.BlobBlockSizeGiven) def.BlobBlockSize = column.BlobBlockSize;
  if (column.CompressionAlgorithmGiven) def.BlobCompressionAlgorithm = column.CompressionAlgorithm;
  if (column.CompressionModeGiven) def.BlobCompressionMode = column.CompressionMode;
  if (column.DefaultGiven) def.DefaultValue.Assign(column.DefaultValue, true);
  if (column.MinValueGiven) def.MinValue.Assign(column.MinValue, true);
  if (column.MaxValueGiven) def.MaxValue.Assign(column.MaxValue, true);
}

// Turns the parsed keys and indexes into definitions. Each one goes into both AdvIndexDefs and
// RestructureIndexDefs, so the same call serves CreateTable and RestructureTable.
void TCrvDDLTableManipulation::BuildIndexDefs(TCrvTable& table) {
  table.IndexDefs()->Clear();
  for (const TCrvIndex& index : Indexes) {
    UnicodeString name = index.Name;
    // A derived name is a prefix followed by each column: a primary key over A and B becomes
    // C_PK$A$B, a unique index over A becomes C_Unique$A and a plain one i$A.
    if (name.empty()) {
      name = index.Primary ? u"C_PK" : index.Unique ? u"C_Unique" : u"i";
      for (const TCrvIndexField& column : index.Columns) name += u"$" + column.Name;
    }
    // The last two lists repeat names from the first. An index over (A DESC, B NOCASE) is passed
    // on as the fields "A,B", descending "A" and case-insensitive "B".
    std::vector<UnicodeString> fields, descending, caseInsensitive;
    for (const TCrvIndexField& column : index.Columns) {
      fields.push_back(column.Name);
      if (column.Descending) descending.push_back(column.Name);
      if (column.CaseInsensitive) caseInsensitive.push_back(column.Name);
    }
    fw::TIndexOptions options;
    if (index.Unique) options.Include(fw::TIndexOption::ixUnique);
    if (index.Primary) options.Include(fw::TIndexOption::ixPrimary);
    for (TCrvAdvIndexDefs* defs : {&table.AdvIndexDefs(), &table.RestructureIndexDefs()})
      defs->Add(name, Join(fields, u','), options, false, Join(descending, u','), Join(caseInsensitive, u','));
  }
}

// ---- CREATE TABLE ----

void TCrvDDLCreateTable::Parse() {
  if (!NextToken()) throw ECrvException(30249, kBlank);
  if (IsWord(Token, u"IF")) {
    NextTokenExpect({}, 30486, kTokenExpected);
    if (!IsWord(Token, u"NOT")) RaiseTokenExpected(30486, u"NOT");
    NextTokenExpect({}, 30487, kTokenExpected);
    if (!IsWord(Token, u"EXISTS")) RaiseTokenExpected(30487, u"EXISTS");
    IfNotExists = true;
    NextTokenExpect({}, 30161, kUnexpectedEnd);
  }
  // Leaves the first token after the table reference current, which is where ParseColumnList looks
  // for its opening parenthesis.
  ParseTarget();
  ParseColumnList();
  CheckStatementEnd();
}

void TCrvDDLCreateTable::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  // Defaults held as text (CURRENT_DATE, a quoted literal) are told from plain values by
  // the expression services, when the table is created and for every new record.
  InstallExpressionServices();
  TCrvTargetComponents target;
  OpenTargetTable(query, target.Table, target.Database, true);
  // Comes before the transaction check, so IF NOT EXISTS on a table that is already there ends
  // quietly without being refused. Both this error and that of the check are raised outside the
  // try block and keep their own codes.
  if (target.Table->GetExists()) {
    if (IfNotExists) return;
    throw ECrvException(30247, u"Cannot create table. Table '%s' already exists", {TableName});
  }
  // A table made in another store would outlast the rollback of the query's transaction.
  RefuseChangeOutsideTransaction(query, *target.Table);
  try {
    BuildIndexDefs(*target.Table);
    target.Table->CreateTable();
  } catch (const std::exception& e) {
    throw ECrvException(30248, u"Error creating table: '%s'", {MessageOf(e)});
  }
}

// ---- DROP TABLE ----

void TCrvDDLDropTable::Parse() {
  if (!NextToken()) throw ECrvException(30251, kBlank);
  if (IsWord(Token, u"IF")) {
    NextTokenExpect({}, 30485, kTokenExpected);
    if (!IsWord(Token, u"EXISTS")) RaiseTokenExpected(30485, u"EXISTS");
    NextTokenExpect({}, 30161, kUnexpectedEnd);
  }
  ParseTarget();
  CheckNothingAfterTarget();
}

void TCrvDDLDropTable::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  TCrvTargetComponents target;
  OpenTargetTable(query, target.Table, target.Database, true);
  // The existence test and the deletion have separate try blocks so that the transaction check
  // between them reports its own error, not one wrapped as 30250.
  try {
    if (!target.Table->GetExists()) return;
  } catch (const std::exception& e) {
    throw ECrvException(30250, u"Error dropping table: '%s'", {MessageOf(e)});
  }
  RefuseChangeOutsideTransaction(query, *target.Table);
  try {
    target.Table->DeleteTable();
  } catch (const std::exception& e) {
    throw ECrvException(30250, u"Error dropping table: '%s'", {MessageOf(e)});
  }
}

// ---- TRUNCATE ----

void TCrvDDLTruncateTable::Parse() {
  if (!NextToken()) throw ECrvException(30490, kBlank);
  // The word TABLE is optional, so TRUNCATE can be followed directly by the table's name.
  if (IsWord(Token, u"TABLE")) NextTokenExpect({}, 30161, kUnexpectedEnd);
  ParseTarget();
  CheckNothingAfterTarget();
}

void TCrvDDLTruncateTable::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  TCrvTargetComponents target;
  OpenTargetTable(query, target.Table, target.Database, true);
  RefuseChangeOutsideTransaction(query, *target.Table);
  try {
    target.Table->EmptyTable();
  } catch (const std::exception& e) {
    throw ECrvException(30491, u"Error truncating table: '%s'", {MessageOf(e)});
  }
}

// ---- ALTER TABLE ----

void TCrvDDLAlterTable::Parse() {
  if (!NextToken()) throw ECrvException(30261, kBlank);
  ParseTarget();
  if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
  // Tests the kind before the words, so a quoted name in the place of the action gives 30253,
  // while a reserved word that is no known action gives 30252 at the end of the chain.
  if (Token.Kind != tktReservedWord) RaiseAtToken(30253, kActionKeyword);
  if (IsWord(Token, u"ADD") || IsWord(Token, u"MODIFY")) {
    Action = IsWord(Token, u"ADD") ? actAdd : actModify;
    NextTokenExpect({}, 30161, kUnexpectedEnd);
    ParseColumnList();
  } else if (IsWord(Token, u"DROP")) {
    Action = actDrop;
    NextTokenExpect({}, 30161, kUnexpectedEnd);
    // The opening parenthesis or the word COLUMN.
    NextToken();
    ParseFieldNameList(DropNames);
  } else if (IsWord(Token, u"RENAME")) {
    // Only the following word separates the two forms: RENAME TO NewName renames the table, while
    // RENAME COLUMN A TO B, with COLUMN optional, renames a column. It is peeked at because in the
    // second form that token is still to be read.
    if (PeekIsWord(u"TO")) {
      Action = actRenameTable;
      NextToken();
      NextTokenExpect({}, 30161, kUnexpectedEnd);
      NewTableName = Token.Text;
    } else {
      Action = actRenameColumn;
      NextTokenExpect({}, 30161, kUnexpectedEnd);
      if (IsWord(Token, u"COLUMN")) NextTokenExpect({}, 30161, kUnexpectedEnd);
      OldNames.push_back(Token.Text);
      NextTokenExpect({}, 30352, kTokenExpected);
      if (!IsWord(Token, u"TO")) RaiseTokenExpected(30352, u"TO");
      NextTokenExpect({}, 30161, kUnexpectedEnd);
      NewNames.push_back(Token.Text);
    }
  } else {
    RaiseAtToken(30252, kActionKeyword);
  }
}

void TCrvDDLAlterTable::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  InstallExpressionServices();
  TCrvTargetComponents target;
  OpenTargetTable(query, target.Table, target.Database, false);
  RefuseChangeOutsideTransaction(query, *target.Table);
  try {
    TCrvTable& table = *target.Table;
    // Opening loads the current definitions into the restructure definitions.
    table.Open();
    // The loaded definitions remain usable after Close. The add, drop and modify branches edit
    // only these copies, and nothing reaches the stored table before RestructureTable, so an error
    // halfway through a column list leaves the table as it was.
    table.Close();
    TCrvAdvFieldDefs& fields = table.RestructureFieldDefs();
    switch (Action) {
      case actAdd:
        for (Int32 i = 0; i < Columns.Count(); ++i) {
          const TSQLFieldDef& column = *Columns.Items(i);
          // Columns added earlier in this loop are already in fields, so a name given twice in one
          // ADD list is found as well.
          if (!fields.Find(column.Name))
            ApplyColumnDef(*fields.AddNew(), column);
          else if (!column.IfNotExists)
            throw ECrvException(30351, u"Field by name '%s' already exists", {column.Name});
        }
        // Keys and indexes written inside the ADD list join the definitions loaded from the table;
        // this call clears IndexDefs but not the restructure list.
        BuildIndexDefs(table);
        break;
      case actDrop: {
        for (const UnicodeString& name : DropNames) fields.Delete(name);
        // An index the engine made for an earlier query of the session (a join or a set
        // operation's key) goes with a column it uses: the rebuilt table could not hold it.
        // The table's own indexes over the column still refuse the drop.
        TCrvAdvIndexDefs& indexes = table.RestructureIndexDefs();
        // The survivors are collected in a second list and copied back, which avoids removing
        // entries from the list while its positions are being counted.
        TCrvAdvIndexDefs kept;
        for (Int32 i = 0; i < indexes.Count(); ++i) {
          const TCrvAdvIndexDef& def = *indexes.Items(i);
          bool dropped = false;
          // Only indexes marked temporary, or with TEMPORARY in their name in any letter case, are
          // candidates. One over A and B goes when just A is dropped, since a single matching
          // field is enough.
          if (def.Temporary || fw::UpperCase(def.Name).find(u"TEMPORARY") != UnicodeString::npos)
            for (const UnicodeString& field : SplitFieldList(def.Fields))
              for (const UnicodeString& name : DropNames) dropped = dropped || fw::SameText(field, name);
          if (!dropped) kept.AddNew()->Assign(def);
        }
        indexes.Assign(kept);
        break;
      }
      case actModify:
        for (Int32 i = 0; i < Columns.Count(); ++i) {
          const TSQLFieldDef& column = *Columns.Items(i);
          TCrvAdvFieldDef* def = fields.Find(column.Name);
          if (!def) throw ECrvException(30259, u"Field '%s' not found", {column.Name});
          ApplyColumnDef(*def, column);
        }
        BuildIndexDefs(table);
        break;
      case actRenameColumn: {
        // Every column or none: one change of the table, whatever stops it.
        std::vector<std::pair<UnicodeString, UnicodeString>> names;
        // Old and new names belong together by position, and the loop stops at the shorter list,
        // so a name without a partner is not passed on.
        for (std::size_t i = 0; i < OldNames.size() && i < NewNames.size(); ++i)
          names.emplace_back(OldNames[i], NewNames[i]);
        table.RenameFields(names);
        break;
      }
      case actRenameTable:
        table.RenameTable(NewTableName);
        break;
      default:
        throw ECrvException(30350, u"Not implemented yet");
    }
    // The two renames have already acted on the table through their own calls. Only the branches
    // that edited definitions still have to be carried out here.
    if (Action == actAdd || Action == actDrop || Action == actModify) {
      UnicodeString log;
      if (!table.RestructureTable(log))
        throw ECrvException(30347, u"Restructure table error: '%s'", {fw::TrimRight(log)});
    }
  } catch (const std::exception& e) {
    // Any std::exception from the block comes out under this one code, with its message kept
    // inside the text.
    throw ECrvException(30265, u"Error altering table: '%s'", {MessageOf(e)});
  }
}

// ---- RENAME TABLE ----

void TCrvDDLRenameTable::Parse() {
  // Sets Action and NewTableName just as the RENAME TO form of ALTER TABLE does, but TO must
  // follow the table reference directly.
  if (!NextToken()) throw ECrvException(30354, kBlank);
  Action = actRenameTable;
  ParseTarget();
  if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
  if (!IsWord(Token, u"TO")) RaiseTokenExpected(30355, u"TO");
  NextTokenExpect({}, 30161, kUnexpectedEnd);
  NewTableName = Token.Text;
}

// ---- CREATE INDEX ----

void TCrvDDLCreateIndex::Parse() {
  // On entry the current token is still UNIQUE or INDEX, so this method tests it in place; the
  // other Parse methods here step forward first. Adding a NextToken would lose the word UNIQUE.
  if (Token.Kind == tktNone) throw ECrvException(30266, kBlank);
  if (IsWord(Token, u"UNIQUE")) {
    Unique = true;
    NextTokenExpect({tktReservedWord}, 30267, kIndexKeyword);
    if (!IsWord(Token, u"INDEX")) RaiseAtToken(30268, kIndexKeyword);
  }
  NextTokenExpect(kNameKinds, 30269, kIndexName);
  IndexName = Token.Text;
  NextTokenExpect({tktReservedWord}, 30270, kOnKeyword);
  if (!IsWord(Token, u"ON")) RaiseAtToken(30271, kOnKeyword);
  NextTokenExpect({}, 30161, kUnexpectedEnd);
  ParseTableReference(DatabaseFileName, TableName, Alias, Password, InMemory);
  if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
  if (Token.Kind != tktLeftParenthesis) RaiseAtToken(30273, kOpenExpected);
  do {
    NextTokenExpect(kNameKinds, 30274, kFieldNameExpected);
    // The column list may also carry the password, as in (A, PASSWORD "x"), and it replaces one
    // read with the table reference. The continue jumps to the loop's condition, so a ")" after
    // the password ends the list and a comma goes on to the next entry.
    if (IsWord(Token, u"PASSWORD")) {
      NextTokenExpect({tktQuotedString, tktParameter}, 30275, kPasswordExpected);
      Password = NameOf(Token);
      NextTokenExpect({tktRightParenthesis, tktComma}, 30276, kCloseOrComma);
      continue;
    }
    TCrvIndexField column{Token.Text, false, false};
    // Runs up to the comma or parenthesis that ends the column. As in a table's own index clause,
    // modifiers may come in any order and the last one of a pair counts.
    for (;;) {
      NextTokenExpect({}, 30161, kUnexpectedEnd);
      if (Token.Kind == tktRightParenthesis || Token.Kind == tktComma) break;
      if (IsWord(Token, u"ASC")) column.Descending = false;
      if (IsWord(Token, u"DESC")) column.Descending = true;
      if (IsWord(Token, u"CASE")) column.CaseInsensitive = false;
      if (IsWord(Token, u"NOCASE")) column.CaseInsensitive = true;
    }
    Columns.push_back(std::move(column));
  } while (Token.Kind != tktRightParenthesis);
}

void TCrvDDLCreateIndex::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  std::vector<UnicodeString> fields, descending, caseInsensitive;
  for (const TCrvIndexField& column : Columns) {
    fields.push_back(column.Name);
    if (column.Descending) descending.push_back(column.Name);
    if (column.CaseInsensitive) caseInsensitive.push_back(column.Name);
  }
  fw::TIndexOptions options;
  if (Unique) options.Include(fw::TIndexOption::ixUnique);
  // Declared before the table is opened, so that an exception from any step below still frees the
  // components. There is no try block here, and errors from AddIndex reach the caller unwrapped.
  TCrvTargetComponents target;
  OpenTableReference(query, DatabaseFileName, TableName, Password, InMemory, target.Table, target.Database);
  target.Table->Open();
  RefuseChangeOutsideTransaction(query, *target.Table);
  // The lists are joined with ';' here, while BuildIndexDefs joins its lists with ','.
  target.Table->AddIndex(IndexName, Join(fields, u';'), options, Join(descending, u';'), Join(caseInsensitive, u';'));
  target.Table->Close();
}

// ---- DROP INDEX ----

void TCrvDDLDropIndex::Parse() {
  if (!NextToken()) RaiseUnexpectedEnd(30278);
  // The reader of table references takes at most two name parts, so a third shows up as a dot. In
  // Db.Orders.ByDate the first two are already in place and ByDate is read as the index.
  ParseTableReference(DatabaseFileName, TableName, Alias, Password, InMemory);
  if (Token.Kind == tktDot) {
    if (!NextToken()) RaiseUnexpectedEnd(30281);
    IndexName = Token.Text;
    NextToken();
  } else {
    // With two parts everything sits one place too far along: Orders.ByDate was read as database
    // Orders and table ByDate. The names are moved in this order, index first, so that none is
    // overwritten before it has been copied.
    IndexName = TableName;
    TableName = DatabaseFileName;
    DatabaseFileName.clear();
  }
  // With a single part there was no database name to move, which leaves the table's name empty: an
  // index cannot be dropped without its table.
  if (TableName.empty()) {
    // At the end of the statement the current token has no useful position, so the last token of
    // the statement supplies the line and column.
    TToken at = Token;
    if (at.Kind == tktNone) {
      const TSQLCommand& statement = Lexer().Command(Lexer().CurrentCommandIndex());
      if (!statement.Tokens.empty()) at = statement.Tokens.back();
    }
    throw ECrvException(30498, u"Table name expected, but '%s' found at line %d, column %d",
                        {IndexName, at.Line, at.Column});
  }
  if (IsWord(Token, u"PASSWORD")) {
    NextTokenExpect({tktQuotedString, tktParameter}, 30282, kPasswordExpected);
    Password = NameOf(Token);
    NextToken();
  }
}

void TCrvDDLDropIndex::Execute(TCrvDataSet* query, bool, TCrvCursor*, TCrvAO*, bool&, bool) {
  TCrvTargetComponents target;
  OpenTableReference(query, DatabaseFileName, TableName, Password, InMemory, target.Table, target.Database);
  // The table is opened before its index is deleted and closed afterwards. If a step in between
  // throws, target frees the table instead.
  target.Table->Open();
  RefuseChangeOutsideTransaction(query, *target.Table);
  target.Table->DeleteIndex(IndexName);
  target.Table->Close();
}

// ---- Dispatch ----

TCrvSQLCommandFactory DDLCommandFactory(TCrvSQLStatementKind kind) {
  // A kind outside this list gets an empty factory, so a caller should test the result before
  // calling it.
  switch (kind) {
    case sskCreateTable: return FactoryOf<TCrvDDLCreateTable>();
    case sskDropTable: return FactoryOf<TCrvDDLDropTable>();
    case sskTruncateTable: return FactoryOf<TCrvDDLTruncateTable>();
    case sskAlterTable: return FactoryOf<TCrvDDLAlterTable>();
    case sskRenameTable: return FactoryOf<TCrvDDLRenameTable>();
    case sskCreateIndex: return FactoryOf<TCrvDDLCreateIndex>();
    case sskDropIndex: return FactoryOf<TCrvDDLDropIndex>();
    default: return {};
  }
}

// Removal registers an empty factory in place of the real one. A new statement kind has to be
// added both here and in the switch above: missing here it is not registered by this call, and
// missing there an empty factory is registered for it.
void RegisterDDLCommands(bool remove) {
  for (TCrvSQLStatementKind kind : {sskCreateTable, sskDropTable, sskTruncateTable, sskAlterTable, sskRenameTable,
                                    sskCreateIndex, sskDropIndex})
    RegisterSQLCommand(kind, remove ? TCrvSQLCommandFactory() : DDLCommandFactory(kind));
}

}  // namespace crv
