/*
 * Parses a SELECT statement with its set operations into a tree and turns that tree into one plan
 * of relational operators. Leaves of the tree hold one SELECT block apiece, and inner nodes hold
 * UNION, EXCEPT or INTERSECT over two subtrees. Parsing descends from expression to term to
 * primary, with the current token as the shared state: each step leaves it on the first token it
 * did not consume. BuildPlan then walks the tree from the bottom up, and the ORDER BY of the
 * statement is applied to the root operator last. The remaining code copies a parsed statement or
 * decides whether a finished plan can run again, mostly for a tree of one leaf.
 */
#include "dbengine/sql/CrvSQLUnion.h"

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"

namespace crv {

namespace {

constexpr const char16_t* kTokenExpected = u"Token '%s' expected, but '%s' found at line %d, column %d";

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

}  // namespace

// ---- TCrvQueryExprNode ----

TCrvQueryExprNode::~TCrvQueryExprNode() = default;

// The node turns itself into the operator: its old content moves into a new left child, so whoever
// holds this node still holds the top of the tree. The content must move down before the fields
// are overwritten. For A UNION B EXCEPT C, the node is first A, then UNION(A, B), and at last
// EXCEPT(UNION(A, B), C).
void TCrvQueryExprNode::MakeOperatorNode(Byte kind, std::unique_ptr<TCrvQueryExprNode> right,
                                         std::unique_ptr<std::vector<UnicodeString>> columnList, bool corresponding,
                                         bool all) {
  auto left = std::make_unique<TCrvQueryExprNode>();
  left->Kind = Kind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->ColumnList = std::move(ColumnList);
  // The move leaves Select null here; an operator node holds no block of its own, and
  // CopyParsedNode refuses one that does.
  left->Select = std::move(Select);
  Kind = kind;
  Left = std::move(left);
  Right = std::move(right);
  ColumnList = std::move(columnList);
  Corresponding = corresponding;
  All = all;
}

// A leaf without a block, or an absent child, counts as having nothing left to apply.
bool TCrvQueryExprNode::AllConditionsApplied() {
  if (Kind == qkLeaf) return !Select || Select->AllConditionsApplied();
  return (!Left || Left->AllConditionsApplied()) && (!Right || Right->AllConditionsApplied());
}

bool TCrvQueryExprNode::AnyLeafHasInto() const {
  if (Kind == qkLeaf) return Select && !Select->IntoTableName.empty();
  return (Left && Left->AnyLeafHasInto()) || (Right && Right->AnyLeafHasInto());
}

// ---- TCrvSQLUnion ----

TCrvSQLUnion::TCrvSQLUnion(TCrvLexer& lexer, TCrvDataSet* query) : TCrvSQLCursorCommand(lexer, query) {}

TCrvSQLUnion::~TCrvSQLUnion() {
  // The plan reads tables that the blocks' references opened.
  plan_.reset();
  root_.reset();
}

void TCrvSQLUnion::Parse() {
  if (!GetCurrentToken()) throw ECrvException(30155, u"Blank SQL command");
  root_ = ParseQueryExpression();
  // An ORDER still unread at this point belongs to the statement; one that a block has already
  // consumed is lifted out of it below.
  if (IsWord(Token, u"ORDER")) {
    ParseOrderBy();
  } else if (root_->Kind != TCrvQueryExprNode::qkLeaf) {
    // An ORDER BY written after the last SELECT orders the whole result. The last SELECT is
    // the tree's rightmost leaf, however deep: after A UNION B INTERSECT C it sits below the
    // INTERSECT node.
    TCrvQueryExprNode* last = root_.get();
    while (last->Kind != TCrvQueryExprNode::qkLeaf && last->Right) last = last->Right.get();
    if (last->Kind == TCrvQueryExprNode::qkLeaf && last->Select) {
      SortSpecifications = std::move(last->Select->SortSpecifications);
      // The block must not keep the order as well, since it now belongs to the combined result.
      last->Select->SortSpecifications.clear();
    }
  }
  // INTO is refused in every block of a set operation. With a single block its target is copied up
  // to the statement, and the block keeps its own values.
  if (root_->Kind != TCrvQueryExprNode::qkLeaf) {
    if (root_->AnyLeafHasInto())
      throw ECrvException(20272,
                          u"UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
                          u"union select ...) instead");
  } else if (root_->Select) {
    IntoTableName = root_->Select->IntoTableName;
    IntoDatabaseName = root_->Select->IntoDatabaseName;
    IntoInMemory = root_->Select->IntoInMemory;
    IntoImmediate = root_->Select->IntoImmediate;
  }
}

// UNION and EXCEPT (or MINUS) have equal rank and group from the left, because each pass wraps
// everything read so far as the left operand.
std::unique_ptr<TCrvQueryExprNode> TCrvSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TCrvQueryExprNode> node = ParseTerm();
  for (;;) {
    Byte kind;
    if (IsWord(Token, u"UNION"))
      kind = TCrvQueryExprNode::qkUnion;
    else if (IsWord(Token, u"EXCEPT") || IsWord(Token, u"MINUS"))
      kind = TCrvQueryExprNode::qkExcept;
    else
      return node;
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<UnicodeString>> columns;
    ParseSetOptions(all, corresponding, columns);
    node->MakeOperatorNode(kind, ParseTerm(), std::move(columns), corresponding, all);
  }
}

// INTERSECT binds tighter, as its operands are gathered here before the caller sees a UNION or
// EXCEPT: A UNION B INTERSECT C becomes UNION(A, INTERSECT(B, C)).
std::unique_ptr<TCrvQueryExprNode> TCrvSQLUnion::ParseTerm() {
  std::unique_ptr<TCrvQueryExprNode> node = ParsePrimary();
  while (IsWord(Token, u"INTERSECT")) {
    bool all = false, corresponding = false;
    std::unique_ptr<std::vector<UnicodeString>> columns;
    ParseSetOptions(all, corresponding, columns);
    node->MakeOperatorNode(TCrvQueryExprNode::qkIntersect, ParsePrimary(), std::move(columns), corresponding, all);
  }
  return node;
}

std::unique_ptr<TCrvQueryExprNode> TCrvSQLUnion::ParsePrimary() {
  if (Token.Kind == tktLeftParenthesis) {
    // Parentheses start a whole query expression again, so they can override the ranks: (A UNION
    // B) INTERSECT C puts the INTERSECT on top.
    NextTokenExpect({}, 0, u"");
    std::unique_ptr<TCrvQueryExprNode> node = ParseQueryExpression();
    if (Token.Kind == tktRightParenthesis) NextToken();
    return node;
  }
  if (!IsWord(Token, u"SELECT")) {
    if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
    throw ECrvException(30194, kTokenExpected, {UnicodeString(u"SELECT"), Token.Text, Token.Line, Token.Column});
  }
  auto node = std::make_unique<TCrvQueryExprNode>();
  node->Select = std::make_unique<TCrvSQLSelect>(Lexer(), Query());
  node->Select->Parse();
  // The block read on with its own token, so this command's Token is loaded again from the lexer;
  // the callers test it for the next set operation.
  GetCurrentToken();
  return node;
}

// Entered on the operator word and left on the first token of the right operand. After UNION ALL
// CORRESPONDING BY (a, b) SELECT, all and corresponding are true, columns holds a and b, and Token
// is SELECT. Without BY, columns stays null.
void TCrvSQLUnion::ParseSetOptions(bool& all, bool& corresponding,
                                   std::unique_ptr<std::vector<UnicodeString>>& columns) {
  NextTokenExpect({}, 0, u"");
  if (IsWord(Token, u"ALL")) {
    all = true;
    NextTokenExpect({}, 0, u"");
  }
  if (IsWord(Token, u"CORRESPONDING")) {
    corresponding = true;
    NextTokenExpect({}, 0, u"");
    if (IsWord(Token, u"BY")) {
      NextTokenExpect({}, 0, u"");
      if (Token.Kind != tktLeftParenthesis)
        throw ECrvException(30193, kTokenExpected, {UnicodeString(u"("), Token.Text, Token.Line, Token.Column});
      NextTokenExpect({}, 0, u"");
      columns = std::make_unique<std::vector<UnicodeString>>();
      ParseFieldNameList(*columns);
      if (Token.Kind == tktRightParenthesis) NextTokenExpect({}, 0, u"");
    }
  }
}

namespace {

// A copy of a parsed query expression: its blocks copied (TCrvSQLSelect::CopyParsed), its
// set operations as they are. Null when a block cannot be copied.
std::unique_ptr<TCrvQueryExprNode> CopyParsedNode(const TCrvQueryExprNode& node, const TCrvParsedCopy& copy) {
  auto out = std::make_unique<TCrvQueryExprNode>();
  out->Kind = node.Kind;
  if (node.Kind == TCrvQueryExprNode::qkLeaf) {
    if (!node.Select || !(out->Select = node.Select->CopyParsed(copy))) return nullptr;
    return out;
  }
  if (!node.Left || !node.Right || node.Select) return nullptr;
  if (!(out->Left = CopyParsedNode(*node.Left, copy)) || !(out->Right = CopyParsedNode(*node.Right, copy)))
    return nullptr;
  out->All = node.All;
  out->Corresponding = node.Corresponding;
  // The list is duplicated, not shared, because each node owns its own.
  if (node.ColumnList) out->ColumnList = std::make_unique<std::vector<UnicodeString>>(*node.ColumnList);
  return out;
}

}  // namespace

std::unique_ptr<TCrvSQLUnion> TCrvSQLUnion::CopyParsed(const TCrvParsedCopy& copy) const {
  // Once a plan exists, operators may have taken expressions out of the blocks, so the tree is no
  // longer as Parse left it.
  if (plan_ || !root_) return nullptr;
  std::unique_ptr<TCrvQueryExprNode> root = CopyParsedNode(*root_, copy);
  if (!root) return nullptr;
  auto statement = std::make_unique<TCrvSQLUnion>(Lexer(), Query());
  CopyParsedSettingsTo(*statement);
  statement->root_ = std::move(root);
  return statement;
}

// Only a statement of one block is copied this way, and only between statements of the same lexer
// and query. The refusals above the clearing leave the target untouched; a failure of the block's
// copy leaves it partly written, and it must not be run.
bool TCrvSQLUnion::CopyParsedInto(TCrvSQLUnion& statement, const TCrvParsedCopy& copy, bool runCleared) const {
  if (plan_ || !root_ || root_->Kind != TCrvQueryExprNode::qkLeaf || !root_->Select || &statement == this ||
      &statement.Lexer() != &Lexer() || statement.Query() != Query())
    return false;
  // The plan of the run before first: it reads tables that the block's references opened.
  // The block is cleared with the statement.
  if (!runCleared || statement.plan_) statement.ClearRun();
  // Existing node and block objects are used again where present; the other fields are reset so
  // that the node is a plain leaf whatever it was before.
  if (!statement.root_) statement.root_ = std::make_unique<TCrvQueryExprNode>();
  TCrvQueryExprNode& node = *statement.root_;
  node.Kind = TCrvQueryExprNode::qkLeaf;
  node.Left.reset();
  node.Right.reset();
  node.All = false;
  node.Corresponding = false;
  node.ColumnList.reset();
  if (!node.Select) node.Select = std::make_unique<TCrvSQLSelect>(Lexer(), Query());
  // True is passed because the run was cleared either by the caller or just above.
  if (!root_->Select->CopyParsedInto(*node.Select, copy, true)) return false;
  CopyParsedSettingsTo(statement);
  return true;
}

void TCrvSQLUnion::ClearRun() {
  // The root of a single block's plan may serve that block's next plan.
  if (plan_ && root_ && root_->Kind == TCrvQueryExprNode::qkLeaf && root_->Select) root_->Select->TakeBackRoot(plan_);
  ClearRunState();
  if (root_ && root_->Select) root_->Select->ClearRun();
}

namespace {

// Whether the tree reads nothing but the columns of the operator it was bound to: no column
// of an enclosing query, no query inside.
bool ReadsOwnColumnsOnly(const TCrvExprNode* node) {
  // One column bound outside, or one subquery, anywhere below makes the answer false.
  if (!node) return true;
  if (const auto* field = dynamic_cast<const TCrvExprNodeField*>(node))
    if (field->IsOuterReference || field->OuterByTableName || field->ScopeAO || field->ScopeCursor) return false;
  if (dynamic_cast<const TCrvExprNodeSubquery*>(node)) return false;
  for (const TCrvExprNodePtr& child : node->Children)
    if (!ReadsOwnColumnsOnly(child.get())) return false;
  return true;
}

}  // namespace

// Accepts a plan that ran as the top statement over one table named in FROM, with no INTO, order,
// DISTINCT, TOP, grouping or HAVING. TOP values count as absent only when negative, so TOP 0 also
// rules the plan out.
bool TCrvSQLUnion::CanRunPlanAgain() const {
  if (!plan_ || !ranAsTop_ || !root_ || root_->Kind != TCrvQueryExprNode::qkLeaf || !root_->Select) return false;
  const TCrvSQLSelect& block = *root_->Select;
  if (!IntoTableName.empty() || !SortSpecifications.empty() || !block.IntoTableName.empty() ||
      !block.SortSpecifications.empty() || block.Distinct || block.TopRowCount >= 0 || block.TopFirstRow >= 0 ||
      block.GroupBy.Count() != 0 || block.HavingCondition || block.FromList.size() != 1 || !block.FromList[0] ||
      block.FromList[0]->Kind != TCrvSQLTableReference::rkTable || block.FromList[0]->Database ||
      block.SelectListReachesOut)
    return false;
  const TCrvAO& root = *plan_;
  // The operator is checked for the same kinds of limits, apart from what the parsed block says.
  if (root.TablesLocked || root.Distinct || root.OrderFields || root.MaxRows >= 0 || root.FirstRow >= 0) return false;
  // A bare table operator needs its result table still open; another root must have kept its
  // inputs and hold materialised rows.
  if (TCrvAOTable* table = plan_->AsTable()) return table->ResultTable.Made() && table->ResultTable->Active();
  return root.InputsKept() && root.Materialised && !root.SpareResult;
}

// Accepts a grouping operator without group fields or condition, directly over one table operator.
// Its links may compute expressions, but only from the columns of that table, since a value bound
// to an enclosing query could differ on the next opening.
bool TCrvSQLUnion::RootOpensAgain(const TCrvAO& root) const {
  const auto* group = dynamic_cast<const TCrvAOGroupBy*>(&root);
  if (!group || !group->NoGroupFields || group->Condition || group->RightChild || !group->LeftChild ||
      !group->LeftChild->IsTableOperator || group->LeftChild->LeftChild || group->LeftChild->RightChild)
    return false;
  for (const TCrvFieldLink& link : root.Links)
    if (link.Expression && !ReadsOwnColumnsOnly(link.Expression->Root.get())) return false;
  return true;
}

bool TCrvSQLUnion::AllConditionsApplied() { return !root_ || root_->AllConditionsApplied(); }

std::unique_ptr<TCrvAO> TCrvSQLUnion::BuildNode(TCrvQueryExprNode& node, TCrvDataSet* query, bool live,
                                                bool leftoversAllowed, TCrvCursor* outerCursor, TCrvAO* outerAO) {
  if (node.Kind == TCrvQueryExprNode::qkLeaf) {
    if (!node.Select) throw ECrvException(30491, u"Nil pointer occured");
    node.Select->KeptSources = KeptSources;
    return node.Select->BuildPlan(query, live, leftoversAllowed, outerCursor, outerAO);
  }
  if (!node.Left || !node.Right) throw ECrvException(30491, u"Nil pointer occured");
  // Both operands are built live whatever the caller asked for; the caller's choice reaches a
  // block only when the tree is a single leaf.
  std::unique_ptr<TCrvAO> left = BuildNode(*node.Left, query, true, leftoversAllowed, outerCursor, outerAO);
  std::unique_ptr<TCrvAO> right = BuildNode(*node.Right, query, true, leftoversAllowed, outerCursor, outerAO);
  TCrvFields fields;
  if (node.ColumnList)
    for (const UnicodeString& name : *node.ColumnList) {
      TCrvSelectListItem item;
      item.FieldName = name;
      fields.Add(item);
    }
  const Byte operation = node.Kind == TCrvQueryExprNode::qkIntersect ? soIntersect
                         : node.Kind == TCrvQueryExprNode::qkExcept  ? soExcept
                                                                     : soUnion;
  // The operator takes a flag for removing duplicates, the reverse of All: UNION ALL passes false.
  // The field list is given only when BY named columns, otherwise null.
  return std::make_unique<TCrvAOUnion>(std::move(left), std::move(right), operation, outerAO, outerCursor,
                                       node.Corresponding, !node.All, node.ColumnList ? &fields : nullptr);
}

std::unique_ptr<TCrvAO> TCrvSQLUnion::BuildPlan(TCrvDataSet* query, bool live, bool leftoversAllowed,
                                                TCrvCursor* outerCursor, TCrvAO* outerAO) {
  if (!root_) throw ECrvException(30491, u"Nil pointer occured");
  std::unique_ptr<TCrvAO> root = BuildNode(*root_, query, live, leftoversAllowed, outerCursor, outerAO);
  // Ordering comes after the whole tree is built, so it covers the combined rows and not one
  // operand.
  ApplyOrderBy(*root);
  return root;
}

// Each SELECT statement is made as this command, even one without a set operation, which then has
// a tree of one leaf.
void RegisterSelectStatement() {
  RegisterSQLCommand(sskSelect, [](TCrvLexer& lexer, TCrvDataSet* query) {
    return TCrvSQLCommand::MakeCommand<TCrvSQLUnion>(lexer, query);
  });
}

}  // namespace crv
