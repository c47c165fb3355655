// One SELECT block: it parses itself from the lexer's current statement and, when the
// statement runs, turns itself into a tree of relational-algebra operators whose root
// produces the rows. A SELECT statement runs through a set-operation command
// (CrvSQLUnion.h), which holds one block per SELECT.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvSQLCursorCommand.h"

namespace crv {

class TCrvSQLSelect : public TCrvSQLCursorCommand {
 public:
  TCrvSQLSelect(TCrvLexer& lexer, TCrvDataSet* query);
  ~TCrvSQLSelect() override;

  void Parse() override;
  // True when no derived table left conditions of its own, WHERE and HAVING are gone or
  // empty, and no subquery of the select list reads a query beyond the plan's reach.
  bool AllConditionsApplied() override;
  std::unique_ptr<TCrvAO> BuildPlan(TCrvDataSet* query, bool live, bool leftoversAllowed, TCrvCursor* outerCursor,
                                    TCrvAO* outerAO) override;

  // A copy of the block as Parse left it, for a statement run again without being parsed
  // again; null when the block holds what is not copied (a join, a derived table, a
  // subquery or another expression node without a copy) or was planned since.
  std::unique_ptr<TCrvSQLSelect> CopyParsed(const TCrvParsedCopy& copy) const;
  // The same copy written over block, a block of an earlier run of such a copy (whatever
  // that run left in it goes first); false when CopyParsed gives null, block then holds a
  // part of the copy and serves no run. runCleared: the caller has just freed what the
  // run left (ClearRun), and nothing ran since.
  bool CopyParsedInto(TCrvSQLSelect& block, const TCrvParsedCopy& copy, bool runCleared = false) const;
  // Frees what a run left: the plan, the expressions and the references' components.
  void ClearRun();
  // Takes the root of the statement's last plan (plan is then empty) when the next plan of
  // this block can use the operator again: the root its kept links were given to, its run
  // over (see TCrvAO::ClearForReuse). Otherwise plan is left as it is.
  void TakeBackRoot(std::unique_ptr<TCrvAO>& plan) noexcept;

  bool Distinct = false;
  Int32 TopRowCount = -1;
  Int32 TopFirstRow = -1;
  bool SelectAll = false;
  // The select list; the items' expressions are owned by this block until an operator
  // takes them over (it clears the item's pointer).
  std::vector<TCrvSelectListItem> SelectList;
  std::vector<std::unique_ptr<TCrvSQLTableReference>> FromList;
  std::unique_ptr<TCrvExpression> WhereCondition;
  std::unique_ptr<TCrvExpression> HavingCondition;
  TCrvFields GroupBy;
  bool DerivedConditionsLeft = false;
  bool SelectListReachesOut = false;

 private:
  void ParseSelectList();
  void ParseSelectItem(bool first);
  void ParseFromList();
  std::unique_ptr<TCrvSQLTableReference> ParseTableReferenceItem();
  std::unique_ptr<TCrvSQLTableReference> ParseSingleReference();
  void ParseJoins(TCrvSQLTableReference& reference);
  void ParseGroupBy();
  std::unique_ptr<TCrvExpression> NewExpression(bool inMemoryFromQuery) const;
  // The current token must exist: 30161 at the statement's end otherwise.
  void RequireToken();

  std::unique_ptr<TCrvAO> BuildSource(TCrvSQLTableReference& reference, bool live, bool leftoversAllowed,
                                      TCrvCursor* outerCursor, TCrvAO* outerAO);
  std::unique_ptr<TCrvAO> BuildFromList(bool live, bool leftoversAllowed, TCrvCursor* outerCursor, TCrvAO* outerAO);
  // Moves the WHERE parts that read only the columns of the derived table of reference (the
  // FROM list's one item) into its block, named as the block's table names them, where the
  // block is a plain projection of one table: the rows the parts keep are the same there, and
  // an index of the table may serve them.
  void PushWhereIntoDerived(TCrvSQLTableReference& reference);
  // Whether each column a derived table's operator shows is what its name finds there (and
  // not a column of the table under it that has that name).
  static bool NamesFindTheirColumns(TCrvAO& root);
  void FreeSelectExpressions();
  // Refuses a name of the statement (WHERE, the select list, GROUP BY, HAVING, ORDER BY)
  // that names no one column of the FROM list: an unqualified name that two of its tables
  // have (10404), or at the top level a table's own name where the table is read under an
  // alias (10407). The ON conditions are checked as their joins are built.
  void RefuseUnclearNames(TCrvAO& from) const;
  // Binds the names of the select list that the FROM list does not answer to where they
  // bind in the enclosing queries (an item that shows a column of the row under test
  // becomes a computed one); a name that nothing in reach answers to makes the query
  // reach out (SelectListReachesOut). Nothing without an enclosing query.
  void BindOuterNamesOfSelectList(TCrvAO& from, TCrvCursor* outerCursor, TCrvAO* outerAO);

  // A plan of a plain select over one table (field items without aliases, no grouping,
  // order, TOP, DISTINCT or INTO, not live, not a subquery's) is a copy of the table's
  // rows by the operator above it; the field links the select list gives both operators
  // depend only on the statement, the query's settings and the table's columns. They are
  // kept here after such a plan and given to the next one of this block when all of these
  // are as they were, the table's columns compared as its operator found them on opening.
  struct TKeptLinks;
  bool PlansAsTableCopy(bool live, TCrvCursor* outerCursor, TCrvAO* outerAO) const;
  bool KeptLinksServe(const TCrvAO& table, bool leftoversAllowed) const;
  void KeepLinks(const TCrvAO& root, std::vector<TCrvFieldLink>&& tableFresh, bool leftoversAllowed);
  std::unique_ptr<TCrvAO> PlanWithKeptLinks(std::unique_ptr<TCrvAO> root, bool leftoversAllowed);

  TCrvDataSet* planFor_ = nullptr;
  bool hasTop_ = false;
  // A NATURAL join or one USING columns: its common columns answer to their name alone.
  bool sharedColumnJoin_ = false;
  std::unique_ptr<TKeptLinks> keptLinks_;
  // The root operator of the last plan, cleared for the next plan with the kept links.
  std::unique_ptr<TCrvAO> spareRoot_;
};

}  // namespace crv
