// The SQL processor: runs the text of a query one statement at a time. The lexer splits the
// text into statements; the first word of each statement picks its command class; the
// command's constructor parses the statement, then it is executed before the next one is
// parsed, so that a table created by one statement is there for the statements after it.
// Only the last statement's command (and with it its result cursor) survives a run.
//
// TCrvSQLCommand is the base of every statement class. It walks the statement's tokens and
// parses what the statements share: field name lists and table references.
//
// The query that runs the text is a data set of the engine: the statements use its session,
// its database name, its in-memory flag and the database component it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dbengine/sql/CrvLexer.h"

namespace fw {
class TField;
}

namespace crv {

class TCrvAO;
class TCrvCursor;
class TCrvDataSet;
class TCrvDatabase;
class TCrvTable;
class TCrvSpareResultTable;
class TCrvSQLCursorCommand;
class TCrvKeptSourceTables;

// A set over the token kinds, for the token checks of the statement parsers.
class TTokenKinds {
 public:
  constexpr TTokenKinds() = default;
  constexpr TTokenKinds(std::initializer_list<TTokenKind> kinds) {
    for (TTokenKind k : kinds) bits_ |= 1u << k;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(TTokenKind k) const { return (bits_ & (1u << k)) != 0; }

 private:
  std::uint32_t bits_ = 0;
};

// A plain field reference of a statement's field list.
struct TCrvFieldReference {
  UnicodeString TableName;  // the qualifier; empty when none was written
  UnicodeString FieldName;
};

// A table reference: [MEMORY] [database-file "."] table [[AS] alias] [PASSWORD "text"].
struct TCrvTableReference {
  UnicodeString DatabaseFileName;  // empty: the query's own database
  UnicodeString TableName;
  UnicodeString Alias;
  UnicodeString Password;
  bool InMemory = false;
};

class TCrvSQLCommand : public fw::TObject {
 public:
  // Stores both; the current token is the statement's current token. The statement is
  // parsed by Parse, which MakeCommand calls right after construction.
  TCrvSQLCommand(TCrvLexer& lexer, TCrvDataSet* query);
  ~TCrvSQLCommand() override = default;

  // Constructs T over the lexer's current statement and parses it: a command object exists
  // only for a statement that parsed.
  template <class T, class... Args>
  static std::unique_ptr<TCrvSQLCommand> MakeCommand(TCrvLexer& lexer, TCrvDataSet* query, Args&&... args) {
    auto command = std::make_unique<T>(lexer, query, std::forward<Args>(args)...);
    command->Parse();
    return command;
  }

  // ---- Virtual operations ----
  virtual void Parse() = 0;
  // Runs the statement. top is set when the processor runs it (not a subquery); the outer
  // cursor and operator are those of an enclosing statement; resultIsReadOnly is set when
  // the result cursor may not be edited; live asks for an editable result.
  virtual void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO,
                       bool& resultIsReadOnly, bool live) = 0;
  virtual TCrvCursor* GetResultCursor() { return nullptr; }
  virtual TCrvDataSet* GetResultDataSet() { return nullptr; }
  // This command as one with a result cursor; nullptr for the others (asked at every run
  // and every free, cheaper than a cast that walks the class tree).
  virtual TCrvSQLCursorCommand* AsCursorCommand() { return nullptr; }

  // ---- Token walking ----
  // The lexer's current token into Token; false past the end of the statement.
  bool GetCurrentToken();
  // Advances and reads the new current token; false past the end.
  bool NextToken();
  // Advances. Past the end: 30161 "Unexpected end of SQL command" at the last token unless
  // errorCode is -1. A token whose kind is not in allowed (when allowed is not empty and
  // errorCode is not -1) raises errorCode with message, formatted with the token's text,
  // line and column.
  void NextTokenExpect(TTokenKinds allowed, Int32 errorCode, const UnicodeString& message);
  // A plain, quoted or bracketed name at the current token: name := its text, advance.
  bool ReadName(UnicodeString& name);

  // ---- Shared parsing ----
  // name {"," name}; appends to list. 10408 when no name starts it, 10406 after a comma.
  void ParseFieldNameList(std::vector<UnicodeString>& list);
  // field {"," field}, each a plain field reference (10409 otherwise; 10410 after a comma).
  void ParseFieldExpressionList(std::vector<TCrvFieldReference>& fields);
  // The table reference at the current token; the current token ends after it.
  void ParseTableReference(UnicodeString& databaseFileName, UnicodeString& tableName, UnicodeString& alias,
                           UnicodeString& password, bool& inMemory);
  TCrvTableReference ParseTableReference();
  // [AS] alias: AS needs a name (30177); a plain or bracketed word or a parameter is taken
  // as the alias, a quoted string is not.
  bool ParseAlias(UnicodeString& alias);

  // A table component for the reference, through a private database component (named
  // "TEMP_DB" and a GUID) when databaseFileName is given; without a file name the table
  // uses the query's database and database is left empty. Neither is opened; release both
  // with FreeTableReference.
  static void OpenTableReference(TCrvDataSet* query, const UnicodeString& databaseFileName,
                                 const UnicodeString& tableName, const UnicodeString& password, bool inMemory,
                                 std::unique_ptr<TCrvTable>& table, std::unique_ptr<TCrvDatabase>& database);
  static void FreeTableReference(std::unique_ptr<TCrvTable>& table, std::unique_ptr<TCrvDatabase>& database);
  // A statement of a query whose database is within a transaction changes a table (its
  // rows, indexes or definition, or makes, drops or renames it) only inside that
  // transaction: a table of another store (MEMORY, TEMP or another file), whose session
  // the transaction does not cover, would keep the change at its rollback. Refused (20251)
  // before anything changes; the table need not be open or exist.
  static void RefuseChangeOutsideTransaction(TCrvDataSet* query, TCrvTable& table);

  TCrvLexer& Lexer() const { return lexer_; }
  TCrvDataSet* Query() const { return query_; }

  TToken Token;  // the current token (Kind tktNone past the end)
  Int32 RowsAffected = 0;
  bool InMemoryTarget = false;

 protected:
  // Raises code with message formatted with Token's text, line and column.
  [[noreturn]] void RaiseAtToken(Int32 code, const UnicodeString& message) const;
  // Raises code "Unexpected end of SQL command" at the statement's last token.
  [[noreturn]] void RaiseUnexpectedEnd(Int32 code) const;

 private:
  TCrvLexer& lexer_;
  TCrvDataSet* query_;
};

// ---- Dispatch ----

// The statements the processor tells apart by their first words.
enum TCrvSQLStatementKind : Int32 {
  sskSelect,           // SELECT or "("
  sskInsert,           // INSERT
  sskUpdate,           // UPDATE
  sskDelete,           // DELETE
  sskCreateTable,      // CREATE TABLE
  sskCreateIndex,      // CREATE UNIQUE / CREATE INDEX
  sskDropTable,        // DROP TABLE
  sskDropIndex,        // DROP INDEX
  sskAlterTable,       // ALTER TABLE
  sskRenameTable,      // RENAME [TABLE]
  sskTruncateTable,    // TRUNCATE
  sskStartTransaction, // START
  sskCommit,           // COMMIT
  sskRollback,         // ROLLBACK
  sskCount
};

// Makes and parses the command of the lexer's current statement. The current token is the
// statement's first word, or for CREATE, DROP, ALTER and RENAME TABLE the object word.
using TCrvSQLCommandFactory = std::function<std::unique_ptr<TCrvSQLCommand>(TCrvLexer&, TCrvDataSet*)>;

// Installs the command class of a statement kind (an empty factory removes it) and returns
// the class it replaces, so that a caller can put it back. Every statement kind has its
// class installed from the start; a statement of a kind without a class raises 30153 "SQL
// token expected" at its first word.
TCrvSQLCommandFactory RegisterSQLCommand(TCrvSQLStatementKind kind, TCrvSQLCommandFactory factory);
// The statement kind the lexer's current statement starts with (raising the dispatch's
// errors); the current token is left as the factory expects it.
TCrvSQLStatementKind ClassifySQLStatement(TCrvLexer& lexer);

class TCrvSQLProcessor : public fw::TObject {
 public:
  explicit TCrvSQLProcessor(TCrvDataSet* query);
  ~TCrvSQLProcessor() override;

  void SetSQLText(const UnicodeString& text) { sqlText_ = text; }
  const UnicodeString& GetSQLText() const { return sqlText_; }
  // Filled by the query before every run.
  TCrvSQLParams& Params() { return *params_; }

  // Parses and runs the statements in order (an error stops the run at its statement; the
  // statements before it stay done). The last statement's result cursor, set to its
  // beginning, or null.
  TCrvCursor* ExecuteStatements();
  TCrvCursor* Execute() { return ExecuteStatements(); }
  // Moves to the lexer's next statement and makes its command; false when none is left.
  // 30145 "Blank SQL command" for a text without statements.
  bool ParseNextStatement(TCrvLexer& lexer);
  // Frees the commands; the last one's result table may stay aside, emptied and out of
  // sight, for the next run of the text (see TCrvSpareResultTable).
  void FreeCommands();
  // The command of the last statement run (null before a run).
  TCrvSQLCommand* LastCommand() const { return commands_.empty() ? nullptr : commands_.back().get(); }
  // The table components kept for the next run (null before the first run).
  const TCrvKeptSourceTables* KeptSourceTables() const { return keptSources_.get(); }

  bool ResultIsReadOnly = false;
  bool RequestLive = false;
  bool InMemory = false;
  Int64 RowsAffected = 0;

 private:
  TCrvDataSet* query_;
  std::unique_ptr<TCrvLexer> lexer_;
  UnicodeString sqlText_;
  UnicodeString lexedText_;  // the text lexer_ holds
  std::unique_ptr<TCrvSQLParams> params_;
  std::vector<std::unique_ptr<TCrvSQLCommand>> commands_;
  // Freed with the processor, after the commands.
  std::unique_ptr<TCrvSpareResultTable> spareResult_;
  // The closed table components of the FROM tables of the text's last run, for its next
  // run (see TCrvKeptSourceTables); freed with the processor after the commands, and when
  // the text changes.
  std::unique_ptr<TCrvKeptSourceTables> keptSources_;
  // A SELECT text run again: its statement as parsed, kept so that later runs plan a copy
  // of it instead of parsing it again (see KeepStatement).
  struct TKeptStatement;
  std::unique_ptr<TKeptStatement> kept_;
  // The command of commands_ that is a copy of the kept statement (not owned; null when
  // there is none).
  TCrvSQLCommand* keptCopy_ = nullptr;
  // The text in lexer_ has run before: the current run is a rerun.
  bool rerun_ = false;
  // Keeps the statement just parsed when it can serve later runs of the text.
  void KeepStatement(TCrvLexer& lexer);
  // A copy of the kept statement for this run, or null when it cannot serve it.
  std::unique_ptr<TCrvSQLCommand> CopyKeptStatement(TCrvLexer& lexer);
};

// Stores value into a table field, as INSERT and UPDATE do: 30359 "Value is Null" without a
// value, a null value clears the field; BLOB and memo fields take string values as text
// (UTF-16 text for wide strings) and any other value as its raw bytes.
void AssignValueToField(const TCrvVariant* value, fw::TField* field);

// The processor the query component creates; it adds nothing.
class TCrvLocalSQLProcessor : public TCrvSQLProcessor {
 public:
  using TCrvSQLProcessor::TCrvSQLProcessor;
};

}  // namespace crv
