// An expression of the engine: a dataset filter, a single-field search, a CHECK condition,
// a default value held as text or an expression of an SQL statement. It owns the root of
// a node tree, parses text into it, binds its field references to a cursor or a record
// buffer and evaluates it; the planner takes index scan conditions out of it.
#pragma once

#include <bitset>
#include <memory>
#include <vector>

#include "dbengine/sql/CrvExprParser.h"

namespace crv {

class TCrvIndexDefs;

// One side of an equi-join condition.
struct TCrvJoinField {
  UnicodeString TableName;
  UnicodeString FieldName;
};

class TCrvExpression : public fw::TObject {
 public:
  TCrvExpression() = default;
  explicit TCrvExpression(TCrvExprNodePtr root) : Root(std::move(root)) {}
  // A tree that a later copy of the kept statement can write over goes back to that copy's
  // expression (see CopyParsedInto) instead of being freed.
  ~TCrvExpression() override;

  void Clear() { Root.reset(); }

  // A filter text over the cursor's fields. 30119 "Blank SQL command" for a text without
  // tokens; trailing tokens after the condition are ignored.
  void ParseFilter(TCrvCursor* cursor, const UnicodeString& text, bool partialCompare, bool caseInsensitive);
  // The condition at the lexer's current token. 30118 at the end of the statement, 30066
  // when no condition starts there.
  void ParseCondition(TCrvLexer& lexer);
  // A value at the lexer's current token (Root stays null when none starts there). 30136
  // at the end of the statement.
  void ParseValue(TCrvLexer& lexer);
  // True when text is exactly one value expression; never raises.
  bool ParseText(const UnicodeString& text);
  // Root := field = key value for every name of fieldNames (separated by ";"), AND-ed;
  // a 32-bit integer or Double key of a date, time or timestamp field counts as a
  // date-time number. 30112 when the counts of names and key values differ.
  void PrepareLocate(TCrvCursor* cursor, const UnicodeString& fieldNames, bool partialKey, bool caseInsensitive,
                     const std::vector<TCrvVariant>& keyValues);
  // Root := field fieldName <op> a copy of value, NULLs ordered first.
  void PrepareFieldComparison(TCrvCursor* cursor, const UnicodeString& fieldName, const TCrvVariant& value, Byte op);

  // AND-combines other's tree into this one (other is left empty).
  void AddExpression(TCrvExpression& other);
  // Appends node to the root's operands, or makes it the root.
  void AddAndNode(TCrvExprNodePtr node);
  // Moves the operands of AND operands of an AND root up into the root.
  void FlattenAnd();

  // Null without a tree; a NULL result becomes False in place unless keepNull.
  TCrvVariant* GetValue(bool keepNull);
  // 30110 "Value is Null" without a tree.
  bool GetBooleanValue();
  bool IsEmptyCondition() const;
  bool IsFieldReference() const { return ExactNode<TCrvExprNodeField>(Root.get()) != nullptr; }
  // The root, or one of its direct operands, is a field reference.
  bool HasFieldOperand() const;
  // 30198 "Node is not a field" for another root.
  void GetFieldName(UnicodeString& tableName, UnicodeString& fieldName) const;

  // The tree's own operations, asked of the root; without a tree each does nothing and
  // answers 0, null or false (UsesOnlyFields: true, nothing uses another field).
  TCrvAdvancedFieldType GetDataType() { return Root ? Root->GetDataType() : adtUnknown; }
  Int32 GetDataSize() { return Root ? Root->GetDataSize() : 0; }
  Int32 GetPrecision() { return Root ? Root->GetPrecision() : 0; }
  bool IsAggregated() { return Root && Root->IsAggregated(); }
  bool IsCountAll() { return Root && Root->IsCountAll(); }
  void ResetAggregate() {
    if (Root) Root->ResetAggregate();
  }
  void AccumulateAggregate() {
    if (Root) Root->AccumulateAggregate();
  }
  void SetAggregateCount(Int32 count) {
    if (Root) Root->SetAggregateCount(count);
  }
  void EvaluateRow() {
    if (Root) Root->EvaluateRow();
  }
  TCrvVariant* GetRowValue(Int32 index) { return Root ? Root->GetRowValue(index) : nullptr; }
  void ResolveAliases(const TCrvSelectListItem* items, Int32 count) {
    if (Root) Root->ResolveAliases(items, count);
  }
  bool UsesOnlyFields(const UnicodeString& fieldNames) { return !Root || Root->UsesOnlyFields(fieldNames); }

  // Moves the conditions the operator can evaluate (CanEvaluateOnAO) into it: the AND
  // operands that qualify, or the whole root; with descend first into both inputs of an
  // inner join. Nothing moves into an operator that takes no conditions.
  void PushConditionsToAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, bool descend, TCrvCursor* cursor);
  // Takes out the equalities of a field of one operator with a field of the other (an
  // AND operand or the root): the first operand's names go to fieldsB, the second's to
  // fieldsA. The count of pairs taken.
  Int32 ExtractJoinFieldPairs(TCrvAO* leftAO, TCrvAO* rightAO, std::vector<TCrvJoinField>& fieldsA,
                              std::vector<TCrvJoinField>& fieldsB);

  // Binding; each prepares the tree afterwards.
  void AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor);
  void AssignRecordBuffer(Byte* recordBuffer, bool outer);
  void AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor);

  // Index scan conditions the tree's comparisons (under AND) can serve, for every index.
  void ExtractScanConditions(TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions, Int32 owner);
  // Extends condition by the index's next column; false when nothing can.
  bool ExtendScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef& indexDef);
  // Whether one of the tree's comparisons under AND is an equality the index could serve
  // (as ExtractScanConditions would offer it), with a value that is not NULL, and holds for
  // the record in recordBuffer. With a unique index of one column no other record can then
  // meet the condition. A comparison that fails to evaluate counts as not holding.
  bool HoldsKeyEquality(const TCrvIndexDef& indexDef, Int32 owner, Byte* recordBuffer);
  // Takes out of the tree every node that the selected conditions (their positions in
  // selected, or extraIndex) recorded for this expression. The expression keeps them
  // aside until AddAndNode puts them back, so a node is never lost or freed twice.
  void RemoveScanConditionNodes(TCrvScanSearchConditionArray& conditions, const std::bitset<256>& selected,
                                Int32 extraIndex);

  // Nodes taken out by RemoveScanConditionNodes and not yet put back.
  std::vector<TCrvExprNodePtr> DetachedNodes;

  // A copy of the expression as the parser left it (see TCrvExprNode::CopyParsed); null
  // when its tree is not copied or the expression was bound or planned since.
  std::unique_ptr<TCrvExpression> CopyParsed(const TCrvParsedCopy& copy) const;
  // The same copy written over e, an expression of an earlier run (its tree and the nodes
  // taken out of it go); false when CopyParsed gives null, e then left as it was. The tree
  // that e's run before handed to its plan, when it came back whole, is written over in
  // place of new nodes; the expressions that e hands to a plan from then on give their
  // trees back to e when they go.
  bool CopyParsedInto(TCrvExpression& e, const TCrvParsedCopy& copy) const;

  // The subquery at the lexer's current token, with neither the one-column nor the
  // one-row check. 30497 at the end of the statement; Root stays null when none starts.
  void ParseSubqueryExpression(TCrvLexer& lexer);

  TCrvExprNodePtr Root;
  TCrvCursor* Cursor = nullptr;
  // Set by the SQL statements: LASTAUTOINC's database, and their subquery nodes.
  bool InMemory = false;
  UnicodeString DatabaseName;
  UnicodeString SessionName;
  TCrvSubqueryFactory SubqueryFactory;
  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool NullSemanticsDefault = true;

 private:
  struct TSpareTree {
    TCrvExprNodePtr Tree;
  };

  void ConfigureParser(TCrvExprParser& parser) const;
  bool CopyParsedTo(TCrvExpression& e, const TCrvParsedCopy& copy, bool reuse) const;

  // Of a copy's expression written over run after run: the tree its plan gave back.
  std::shared_ptr<TSpareTree> spare_;
  // Of an expression made for a plan out of such an expression's tree: where the tree
  // goes back. Weak: the statement may go before its plan's operators.
  std::weak_ptr<TSpareTree> returnTo_;
};

// True when value is a stored default to evaluate rather than to take literally: a
// non-NULL string whose text is one complete value expression, not a field reference nor
// over one, whose value's text differs from the stored text. Parse errors give False;
// errors of the evaluation pass to the caller.
bool IsDefaultValueExpression(const TCrvVariant& value);

// Installs this layer's expressions as the engine's expression services (filters, default
// values, index conditions). The table is filled once; later calls, from any thread, do nothing.
void InstallExpressionServices();

}  // namespace crv
