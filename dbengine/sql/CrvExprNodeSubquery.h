// The expression node of a parenthesised query inside an expression: a scalar value, a
// row of values, the right side of IN, the argument of EXISTS and the right side of a
// comparison quantified by ALL or ANY / SOME. The node keeps no compiled query between
// uses: it remembers where the query's tokens start and builds a set-operation command
// from there whenever it needs one. A query that refers to columns of the enclosing
// query (correlated) runs again at every evaluation, taking the table components and the
// result table of its last run and what is known of the queries inside it; an independent
// one runs once and its result is kept.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvExprParser.h"

namespace crv {

class TCrvDataSet;
class TCrvSQLUnion;

class TCrvExprNodeSubquery : public TCrvExprNode, public TCrvSubqueryTest {
 public:
  // At the lexer's SELECT token: parses the query once (leaving the lexer after it) and
  // finds out whether it is correlated.
  TCrvExprNodeSubquery(bool oneColumnCheck, TCrvLexer& lexer, TCrvDataSet* query, bool oneRowCheck);
  ~TCrvExprNodeSubquery() override;

  TCrvVariant* GetValue() override;
  void EvaluateRow() override;
  // Null beyond the last column.
  TCrvVariant* GetRowValue(Int32 column) override;
  void AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor) override;
  void AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor) override;
  void AssignRecordBuffer(Byte* recordBuffer, bool outer) override;
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override;
  bool CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) override;

  // ---- TCrvSubqueryTest ----
  void TestMembership(const TCrvVariant& value, TCrvVariant& result) override;
  bool HasRows() override { return Exists(); }
  bool TestQuantified(const TCrvVariant& value, Byte op, Byte quantifier) override {
    return CompareQuantified(op, quantifier, value);
  }

  bool Exists();
  bool ContainsValue(const TCrvVariant& value);
  bool CompareQuantified(Byte op, Byte quantifier, const TCrvVariant& value);

  bool OneColumnCheck = false;
  bool OneRowCheck = false;
  // The query refers to the enclosing query and must run at every evaluation.
  bool IsCorrelated();

  // Tells every subquery node of the tree that cursor, when it is the one they are given
  // as the outer cursor, is the cursor of the table operator owner (whose alias the
  // names of the queries inside must use).
  static void AssignCursorOwner(TCrvExprNode* node, TCrvCursor* cursor, const TCrvAO* owner);
  // Tells every subquery node of the tree the whole FROM list of the query it stands in
  // (for an ON condition the join's two sides, from and other) and whether that list joins
  // on shared columns, where names the subquery does not have are looked for.
  static void AssignEnclosingFrom(TCrvExprNode* node, TCrvAO* from, TCrvAO* other, bool sharedColumns);

  // Whether the subqueries of tree (an item of the select list of a block that reads from)
  // read no row beyond from and the queries that the query being planned may read. Asked
  // only while a subquery is planned to find out where its names bind (at any depth); true
  // at once otherwise.
  static bool ReadsOnlyWithin(TCrvExprNode* tree, TCrvAO* from);

  // Runs of the query so far (tests: an independent query runs once).
  Int32 RunCount = 0;
  // Locates of IN so far (tests: a repeated value is answered from the cache).
  Int32 LocateCount = 0;

 private:
  // What the runs of a correlated query keep for the next one, by the start token of each
  // query inside it: a query nested in a correlated one is parsed again with it at every
  // run, as a new node, whose runs then take up what the last node of that query left.
  struct TRun;
  struct TRuns;
  // This query's entry in runs_, which the first one asking makes.
  TRun& Run();
  // Hands runs_ to the nodes of every query inside command.
  void ShareRuns(TCrvSQLUnion& command);

  // A new command parsed from the start position; the lexer's position is restored.
  std::unique_ptr<TCrvSQLUnion> NewCommand();
  // Runs the query when needed, then fetch on its result data set.
  template <class F>
  void Execute(F&& fetch);

  TCrvLexer& lexer_;
  TCrvDataSet* query_;
  Int32 startCommand_ = -1;
  Int32 startToken_ = 0;
  TCrvAO* outerAO_ = nullptr;
  TCrvCursor* outerCursor_ = nullptr;
  Byte* outerRecordBuffer_ = nullptr;
  TCrvCursor* ownerCursor_ = nullptr;
  const TCrvAO* cursorOwner_ = nullptr;
  TCrvAO* enclosingFrom_ = nullptr;
  TCrvAO* enclosingFromOther_ = nullptr;
  bool enclosingShared_ = false;
  std::unique_ptr<TCrvSQLUnion> command_;
  std::vector<std::unique_ptr<TCrvVariant>> rowValues_;
  TCrvVariant cachedValue_;
  bool cachedAnswer_ = false;
  bool cacheValid_ = false;
  bool correlated_ = false;
  bool correlationKnown_ = false;
  std::shared_ptr<TRuns> runs_;
  // Above 0 while CanEvaluateOnAO plans a query.
  static inline thread_local Int32 reachQuestions_ = 0;
};

// The subquery factory the statements hand the expression parser: nodes run their queries
// through query.
TCrvSubqueryFactory MakeSubqueryFactory(TCrvDataSet* query);

// Comparison operator codes (1 =, 2 <>, 3 >, 4 <, 5 >=, 6 <=): the operator with its
// operands swapped, and its negation; 0 for any other code.
Byte MirrorComparison(Byte op);
Byte NegateComparison(Byte op);

}  // namespace crv
