// Statements that yield rows. A cursor command builds a plan of relational-algebra
// operators, locks the plan's base tables while the plan runs, and leaves its rows in the
// result table of the plan's root, whose engine cursor the SQL processor hands to the
// query. The base here keeps what SELECT blocks and set operations share: the ORDER BY
// list, the SELECT INTO target and the copy of a result into it, and the table locks taken
// all at once with retries.
//
// TCrvSQLTableReference is one item of a FROM clause: a table, a join of two items, or a
// derived table (a parenthesised query of its own).
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvSQLProcessor.h"

namespace crv {

class TCrvAO;
class TCrvDatabase;
class TCrvExpression;
class TCrvSQLUnion;
class TCrvSpareResultTable;
class TCrvKeptSourceTables;

class TCrvSQLCursorCommand : public TCrvSQLCommand {
 public:
  TCrvSQLCursorCommand(TCrvLexer& lexer, TCrvDataSet* query);
  ~TCrvSQLCursorCommand() override;

  TCrvSQLCursorCommand* AsCursorCommand() override { return this; }

  // Builds the plan anew (the previous one is freed), takes the tables' locks, opens the
  // root (top: it is the statement's own result) and releases the locks, also when opening
  // fails; then copies the result into the INTO table when the root did not write it.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
  TCrvCursor* GetResultCursor() override;
  // Runs the plan of the last Execute (a top run for the same query) again, for the row the
  // outer cursor and operator show now: takes the tables' locks, opens the root, which
  // points the conditions at the records their cursors show now and fills its result table
  // again (taken from SpareResult, where the caller gave it up), and releases the locks, also
  // when opening fails. Only for a plan CanRunPlanAgain allows, run where its names bind as
  // in its last run (under the same enclosing operators and cursors): they stay bound.
  void RunPlanAgain(TCrvCursor* outerCursor, TCrvAO* outerAO);
  // Whether the plan of the last run can run again (RunPlanAgain) for another row of an
  // enclosing query: see TCrvSQLUnion.
  virtual bool CanRunPlanAgain() const { return false; }
  // Set before Execute by a caller that will run the plan again: a root that can fill its
  // result again from its inputs keeps them (TCrvAO::KeepsInputs).
  bool KeepPlanInputs = false;
  TCrvDataSet* GetResultDataSet() override;

  // Whether the plan took up every part of the conditions (a subquery with parts left
  // refers to an enclosing query).
  virtual bool AllConditionsApplied() = 0;
  // The root of a new plan. leftoversAllowed: parts of conditions no operator can take
  // are left in place instead of raising.
  virtual std::unique_ptr<TCrvAO> BuildPlan(TCrvDataSet* query, bool live, bool leftoversAllowed,
                                            TCrvCursor* outerCursor, TCrvAO* outerAO) = 0;

  // ORDER BY at the current token (ORDER); leaves the current token after the list.
  void ParseOrderBy();
  // One ORDER BY item at the current token.
  void ParseSortSpecification();
  // Resolves the ORDER BY items against root's output and orders it by them.
  void ApplyOrderBy(TCrvAO& root);
  // Opens the plan's tables and takes their locks, retrying every 100 ms up to 900 times.
  bool LockTables();
  // 20227 "Cannot unlock table" when releasing fails.
  void UnlockTables();

  // The plan's root (null before Execute).
  TCrvAO* Plan() const { return plan_.get(); }
  // Hands the result table of the last run over to spare for a later run of the same
  // statement (see TCrvAO::GiveUpResultTable); only a run that completed as the top
  // statement does.
  void GiveUpResultTable(TCrvSpareResultTable& spare) noexcept;

  UnicodeString IntoTableName;
  UnicodeString IntoDatabaseName;
  bool IntoInMemory = false;
  bool IntoImmediate = false;
  TCrvSortSpecifications SortSpecifications;

  // The pause between two lock attempts, in milliseconds; tests shorten it.
  static inline Int32 LockRetryDelayMs = 100;
  static inline Int32 LockAttempts = 900;
  // The table the processor kept from an earlier run, offered to the root of a top run
  // (not owned; set by the processor, may be null).
  TCrvSpareResultTable* SpareResult = nullptr;
  // Where the plan's FROM tables may take their components from and give them back to for
  // a later run (not owned; set by the processor for the statements it runs, may be null).
  TCrvKeptSourceTables* KeptSources = nullptr;
  // The most rows the caller reads of the result (-1: all): a root that copies its rows
  // stops after them (a subquery tested for a first row, or for a second one).
  Int32 RowLimit = -1;

 protected:
  // The parsed settings every cursor command has (its token, INTO target, ORDER BY), for a
  // copy of a parsed statement.
  void CopyParsedSettingsTo(TCrvSQLCursorCommand& copy) const;
  // The INTO target at the current token (INTO); the current token ends after it.
  void ParseInto();
  // Copies the result table into the INTO table (a new table of that name).
  void CopyResultIntoTable(TCrvDataSet* query);
  // Names target as the INTO table: its store, database and name.
  void NameIntoTable(const TCrvDataSet* query, TCrvTable& target) const;
  // The INTO table is one of the in-memory store: INTO MEMORY, or an in-memory query and
  // no database written with the target.
  bool IntoTargetInMemory(const TCrvDataSet* query) const;
  // Whether root, the root of a plan of this statement, can keep its inputs and fill its
  // result table from them again (KeepPlanInputs).
  virtual bool RootOpensAgain(const TCrvAO& root) const {
    (void)root;
    return false;
  }

  // Takes the plan's locks, opens its root (top: with SpareResult offered) and releases the
  // locks, also when opening fails.
  void OpenPlanLocked(bool top, TCrvCursor* outerCursor, TCrvAO* outerAO);
  // Drops what a run left behind (its plan, the query it ran for, the spare and kept
  // tables it was offered), so that a kept statement starts its next run as a new copy.
  void ClearRunState();

  std::unique_ptr<TCrvAO> plan_;
  TCrvDataSet* planQuery_ = nullptr;
  bool ranAsTop_ = false;
};

// One item of a FROM clause.
class TCrvSQLTableReference : public fw::TObject {
 public:
  enum TKind : Byte { rkTable = 0, rkJoin = 1, rkDerived = 2 };

  TCrvSQLTableReference();
  ~TCrvSQLTableReference() override;

  // This reference becomes a join whose left side is what it was until now.
  void MakeJoin(std::unique_ptr<TCrvSQLTableReference> right, Byte joinKind, std::unique_ptr<TCrvExpression> on,
                std::unique_ptr<std::vector<UnicodeString>> usingList, bool natural);
  // This reference becomes a derived table parsed from the lexer's current token.
  void ParseSubquery(TCrvLexer& lexer, TCrvDataSet* query);

  Byte Kind = rkTable;
  UnicodeString DatabaseName;
  UnicodeString TableName;
  UnicodeString Alias;
  UnicodeString Password;
  bool InMemory = false;
  bool Natural = false;
  Byte JoinKind = 0;  // 0 CROSS, 1 INNER, 2 LEFT, 3 RIGHT, 4 FULL
  std::unique_ptr<TCrvSQLTableReference> Left;
  std::unique_ptr<TCrvSQLTableReference> Right;
  std::unique_ptr<std::vector<UnicodeString>> UsingList;
  std::unique_ptr<TCrvExpression> OnCondition;
  std::unique_ptr<TCrvSQLUnion> Subquery;
  // The private database component opened for a table of another database file.
  std::unique_ptr<TCrvDatabase> Database;
};

}  // namespace crv
