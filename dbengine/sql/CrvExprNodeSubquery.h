// The expression node of a parenthesised query inside an expression: a scalar value, a
// row of values, the right side of IN, the argument of EXISTS and the right side of a
// comparison quantified by ALL or ANY / SOME. The node remembers where the query's tokens
// start and keeps the query as it parsed it, never planned: each command it needs (to plan
// or run the query) is a copy of that, written over the command of the last run where
// there is one, and is parsed from the tokens again only where the query holds what is
// not copied. A query that refers to columns of the enclosing query (correlated) runs
// again at every evaluation, taking the parsed query, the command, the table components
// and the result table of its last run and what is known of the queries inside it; an
// independent one runs once and its result is kept.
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
  // The record under test is again the current one of the cursor AssignCursor gave.
  void ReassignCurrentRecords() override;
  TCrvExprNodeSubquery* AsSubquery() override { return this; }
  TCrvSubqueryTest* AsSubqueryTest() override { return this; }
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override;
  bool CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) override;
  // A node of the same query, which takes the parsed query from this one's (or from the
  // runs it is given) instead of parsing it. None for a copy that must account for the
  // parameters it takes (a statement kept by the processor): the query's own are not
  // looked at here.
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;

  // ---- TCrvSubqueryTest ----
  void TestMembership(const TCrvVariant& value, TCrvVariant& result) override;
  bool HasRows() override { return Exists(); }
  bool TestQuantified(const TCrvVariant& value, Byte op, Byte quantifier, bool nullsNeverMatch) override {
    return CompareQuantified(op, quantifier, value, nullsNeverMatch);
  }

  bool Exists();
  // IN over the query's rows: Yes at a row equal to value; otherwise Unknown when value or
  // a row is NULL, No when there is no row or none is NULL.
  enum class TMembership : Byte { No, Yes, Unknown };
  TMembership Membership(const TCrvVariant& value);
  // Membership is Yes.
  bool ContainsValue(const TCrvVariant& value);
  // value op ALL (quantifier 1) or ANY (2) the rows; false over no rows, for ALL as for
  // ANY. With nullsNeverMatch a NULL on either side makes that row's comparison false, as
  // a comparison of two columns is: a NULL value satisfies neither, a NULL row breaks ALL
  // and adds nothing to ANY. Without it NULL sorts below every value and equals NULL.
  bool CompareQuantified(Byte op, Byte quantifier, const TCrvVariant& value, bool nullsNeverMatch);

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
  // Values of the query's result that memberships of this thread compared a tested value
  // with so far (tests: an independent query's values are searched, not walked).
  static inline thread_local Int64 MembershipComparisons = 0;
  // Commands the subquery nodes of this thread parsed from the tokens so far (tests: a
  // query is parsed once however often it runs).
  static inline thread_local Int64 ParsedCommands = 0;
  // Runs of the queries of this thread's subquery nodes so far (tests: a query tested for
  // a first row reads no row of the query around it beyond that).
  static inline thread_local Int64 QueryRuns = 0;
  // Plans this thread's subquery nodes made to find out where the names of their queries
  // bind (tests: a query nested in a correlated one is not planned for that at each run,
  // nor at each open of a prepared statement while its tables stay as they were).
  static inline thread_local Int64 ProbePlans = 0;
  // Plans this thread's subquery nodes built to run their correlated queries (tests: a
  // node that runs again for another row of the query around it runs the plan it built).
  static inline thread_local Int64 RunPlans = 0;

 private:
  // What the runs of a correlated query keep for the next one, by the query's place in the
  // text: a query nested in a correlated one is parsed again with it at every run, and a
  // statement run again is copied anew, as new nodes, whose runs then take up what the
  // last node of that query left. Kept with the text's lexer (TCrvLexer::SubqueryRuns).
  struct TRun;
  friend struct TCrvSubqueryRuns;
  // runs_, the lexer's, taken at the first need, with the answers of the probes of this
  // node's text.
  TCrvSubqueryRuns& Runs();
  // This query's entry in runs_, which the first one asking makes.
  TRun& Run();
  // Whether command, a command of this node's query whose run is over, may be kept as its
  // runs' spare, for the next copy of the query to be written over.
  bool ServesAsSpare(const TCrvSQLUnion& command) const;

  struct TCopyOf {};
  TCrvExprNodeSubquery(const TCrvExprNodeSubquery& from, TCopyOf);
  // A new command: a copy of the parsed query (over spare when given, which is then used
  // up either way), or parsed from the start position, the lexer's position restored.
  std::unique_ptr<TCrvSQLUnion> NewCommand(std::unique_ptr<TCrvSQLUnion> spare = nullptr);
  // Runs the query when needed, then fetch on its result data set. firstRowOnly: fetch
  // reads no row beyond the first, and a run for this evaluation alone (correlated) stops
  // copying rows after the first (after the second with the one-row check).
  template <class F>
  void Execute(F&& fetch, bool firstRowOnly = false);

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
  // The query as the first node of it parsed it, shared by the nodes copied from that one.
  struct TParsed;
  std::shared_ptr<TParsed> parsed_;
  std::vector<std::unique_ptr<TCrvVariant>> rowValues_;
  TCrvVariant cachedValue_;
  TMembership cachedAnswer_ = TMembership::No;
  bool cacheValid_ = false;
  // The first column of an independent query's result, gathered once per run for the
  // memberships asked of it (the result stays as it is until the query runs again): its values
  // that are not NULL, in the order of their comparison when they share one type, and
  // whether there were rows and NULL rows; of the run RunCount counted.
  struct TGathered {
    Int32 Run = -1;
    std::vector<std::unique_ptr<TCrvVariant>> Values;
    bool Rows = false;
    bool NullRow = false;
    // Every value is of Type and Values is sorted by Compare: a value of Type is found by
    // a binary search, one of another type by comparing each.
    bool Sorted = false;
    TCrvBaseFieldType Type{};
  };
  TGathered gathered_;
  void Gather(TCrvDataSet& result);
  TMembership GatheredMembership(const TCrvVariant& value);
  bool GatheredEqual(const TCrvVariant& value, bool asList);
  bool correlated_ = false;
  bool correlationKnown_ = false;
  // The type and size of the first result column, found by one plan of the query alone for
  // both questions; asked anew once the node is bound for another plan (its tables may have
  // changed meanwhile).
  void LearnResultColumn();
  bool resultColumnKnown_ = false;
  TCrvAdvancedFieldType resultType_{};
  Int32 resultSize_ = 0;
  std::shared_ptr<TCrvSubqueryRuns> runs_;
  // The command of this node's last correlated run with its plan still built, kept where
  // the plan can run again for the next row (see TCrvSQLUnion::CanRunPlanAgain): it serves
  // only a run under the same enclosing queries, operators and cursors and the same row
  // limit, and goes with the node, with a run that fails, or for a run it does not serve.
  // Declared after runs_, so that it goes first: its plan points at what the runs keep.
  struct TKeptPlan;
  std::unique_ptr<TKeptPlan> kept_;
  // The key a kept plan is checked against: what the plan's names were bound to.
  std::vector<const void*> KeptPlanKey(Int32 rowLimit) const;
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
