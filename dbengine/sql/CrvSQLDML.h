// The data-changing statements: INSERT, UPDATE and DELETE. Each parses its statement in
// Parse and changes rows in Execute through the engine's own table component, with the
// ordinary Insert / Edit / Delete / Post of the data set, so that the cursor's constraint
// checks, defaults, auto-increment values and record locks apply as for any other writer.
//
// UPDATE and DELETE first collect the record ids of the rows their WHERE condition selects
// (the condition becomes the table cursor's SQL condition, which the storage's scan turns
// into index searches where it can), then change those rows one by one: a row that an
// update moves within an index is never met twice. Outside a transaction they take the
// table's write lock and defer the page commits of their changes until the last row is
// done, so that a failure part-way leaves a database file's table as it was. Where a post
// is final as it is made (the in-memory stores, and any store inside a transaction) the
// statement keeps the before-image of each row it changes and puts the rows back when it
// fails: a statement that fails changes nothing.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvSQLProcessor.h"
#include "framework/db/DataSet.h"

namespace crv {

class TCrvStatementUndo;

// Parses the query of INSERT ... SELECT at the lexer's SELECT token (leaving the lexer on
// the first token after it) and makes the command that runs it: the SELECT statement's
// set-operation command; an empty one refuses INSERT ... SELECT with 30508.
using TCrvInsertQueryFactory = std::function<std::unique_ptr<TCrvSQLCommand>(TCrvLexer&, TCrvDataSet*)>;
TCrvInsertQueryFactory& InsertQueryFactory();

class TCrvSQLInsert : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  void Parse() override;
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  UnicodeString DatabaseFileName;  // empty: the query's own database
  UnicodeString TableName;
  bool InMemory = false;
  UnicodeString Password;
  std::vector<UnicodeString> Columns;
  // The VALUES rows; each value's position for the errors that name it.
  struct TValue {
    std::unique_ptr<TCrvExpression> Expression;
    Int32 Line = 0;
    Int32 Column = 0;
  };
  struct TRow {
    std::vector<TValue> Values;
    Int32 Line = 0;  // of the row's "("
    Int32 Column = 0;
  };
  std::vector<TRow> Rows;
  // INSERT ... SELECT: the query's command (null for VALUES).
  std::unique_ptr<TCrvSQLCommand> SourceQuery;
  Int32 QueryLine = 0;  // of the query's SELECT
  Int32 QueryColumn = 0;

 private:
  void ParseSourceQuery();
  std::unique_ptr<TCrvExpression> NewExpression() const;
  void InsertValueRows(TCrvTable& table, TCrvStatementUndo& undo);
  void InsertQueryRows(TCrvDataSet* query, TCrvTable& table, TCrvStatementUndo& undo);
};

class TCrvSQLUpdate : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  void Parse() override;
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  TCrvTableReference Table;
  std::vector<UnicodeString> Columns;
  // One per column in the plain form.
  std::vector<std::unique_ptr<TCrvExpression>> Values;
  // The row form: "(" columns ")" "=" subquery.
  bool RowForm = false;
  std::unique_ptr<TCrvExpression> RowExpression;
  // The WHERE condition (null: every row).
  std::unique_ptr<TCrvExpression> Condition;

  // The pause between two attempts of an update that failed (milliseconds).
  static Int32 RetryPauseMs;
  static constexpr Int32 kAttempts = 15;

 private:
  UnicodeString ParseColumn();
  void UpdateRows(TCrvTable& table, const std::vector<fw::TBookmark>& rows, TCrvStatementUndo& undo);
};

class TCrvSQLDelete : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  void Parse() override;
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  TCrvTableReference Table;
  std::unique_ptr<TCrvExpression> Condition;
};

// Installs the three statements in the processor's dispatch (the processor does so when it
// starts; calling it again does no harm).
void RegisterDMLCommands();

}  // namespace crv
