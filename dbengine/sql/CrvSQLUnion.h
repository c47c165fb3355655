// The set-operation command: every statement that begins with SELECT or "(" is one (a
// single SELECT is a query expression of one block). It parses the query expression into a
// tree of UNION, EXCEPT (MINUS) and INTERSECT nodes over SELECT blocks, with INTERSECT
// binding tighter, and plans it as union operators over the blocks' plans. Subqueries and
// derived tables are commands of this class too.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvSQLSelect.h"

namespace crv {

// A node of a query expression: a leaf holding one SELECT block, or a set operation over
// two nodes.
class TCrvQueryExprNode : public fw::TObject {
 public:
  enum TKind : Byte { qkLeaf = 0, qkUnion = 1, qkExcept = 2, qkIntersect = 3 };

  TCrvQueryExprNode() = default;
  ~TCrvQueryExprNode() override;

  // The node's content moves into a new left child; right becomes the right child and
  // the node a set operation of kind.
  void MakeOperatorNode(Byte kind, std::unique_ptr<TCrvQueryExprNode> right,
                        std::unique_ptr<std::vector<UnicodeString>> columnList, bool corresponding, bool all);
  bool AllConditionsApplied();
  bool AnyLeafHasInto() const;

  Byte Kind = qkLeaf;
  std::unique_ptr<TCrvQueryExprNode> Left;
  std::unique_ptr<TCrvQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::unique_ptr<std::vector<UnicodeString>> ColumnList;  // CORRESPONDING BY (...)
  std::unique_ptr<TCrvSQLSelect> Select;                   // leaves
};

class TCrvSQLUnion : public TCrvSQLCursorCommand {
 public:
  TCrvSQLUnion(TCrvLexer& lexer, TCrvDataSet* query);
  ~TCrvSQLUnion() override;

  void Parse() override;
  bool AllConditionsApplied() override;
  std::unique_ptr<TCrvAO> BuildPlan(TCrvDataSet* query, bool live, bool leftoversAllowed, TCrvCursor* outerCursor,
                                    TCrvAO* outerAO) override;

  // A copy of the statement as Parse left it: its SELECT blocks (see
  // TCrvSQLSelect::CopyParsed) and the set operations over them; null when a block cannot
  // be copied or once it was planned.
  std::unique_ptr<TCrvSQLUnion> CopyParsed(const TCrvParsedCopy& copy) const;
  // The same copy of a single block written over statement, a statement of this lexer and
  // query that ran as such a copy before (what its run left goes first): a rerun then makes
  // no new objects for the statement and its block. False when CopyParsed gives null or
  // the statement has a set operation; statement then serves no run. runCleared:
  // statement's ClearRun was the last thing done to it.
  bool CopyParsedInto(TCrvSQLUnion& statement, const TCrvParsedCopy& copy, bool runCleared = false) const;
  // Frees what a run left: the plan first, then the block's expressions and components.
  void ClearRun();
  // Whether the plan of the last run can run again (RunPlanAgain) for another row of an
  // enclosing query: a single block over one base table, without GROUP BY, HAVING,
  // DISTINCT, TOP, ORDER BY or INTO, whose plan is either that table's operator alone (its
  // rows read through its cursor under the condition, bound anew at each opening, its
  // values read as the rows are) or aggregates over it that kept their input (see
  // RootOpensAgain).
  bool CanRunPlanAgain() const override;

  TCrvQueryExprNode* Root() const { return root_.get(); }

 protected:
  // Aggregates without GROUP BY over the block's one table, computed from that table's
  // columns alone (no outer column or query inside, whose binding opening does not renew).
  bool RootOpensAgain(const TCrvAO& root) const override;

 private:
  std::unique_ptr<TCrvQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TCrvQueryExprNode> ParseTerm();
  std::unique_ptr<TCrvQueryExprNode> ParsePrimary();
  // [ALL] [CORRESPONDING [BY "(" names [")"]]] after a set-operation word.
  void ParseSetOptions(bool& all, bool& corresponding, std::unique_ptr<std::vector<UnicodeString>>& columns);
  std::unique_ptr<TCrvAO> BuildNode(TCrvQueryExprNode& node, TCrvDataSet* query, bool live, bool leftoversAllowed,
                                    TCrvCursor* outerCursor, TCrvAO* outerAO);

  std::unique_ptr<TCrvQueryExprNode> root_;
};

// Installs the SELECT statement with the SQL processor's dispatch (again, after a caller
// replaced it).
void RegisterSelectStatement();

}  // namespace crv
