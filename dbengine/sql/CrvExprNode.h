// The nodes of an expression tree: every filter, Locate condition, CHECK constraint,
// default value held as text and SQL expression is a tree of these. A node has an operator
// code, an owned list of children in operand order, an owned result value and two option
// bytes (case-insensitive and partial string comparison). The base class fixes the
// operations through which the expression object, the relational-algebra operators and
// the index planner drive a tree; most of them only pass the call on to every child, so a
// node class overrides what it does itself.
//
// Results: GetValue computes into the node's own Value and returns it; the result may
// borrow bytes (a field's value points into the record buffer), so it is valid until the
// node is evaluated again or the record buffer changes.
#pragma once

#include <functional>

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "dbengine/core/CrvDateFormat.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"

namespace crv {

class TCrvIndexDef;
class TCrvIndexDefs;
class TCrvCursor;
class TCrvExpression;
struct TCrvSelectListItem;  // a SELECT statement's select-list entry

// A relational-algebra operator of a SELECT plan (CrvRelationalAlgebra.h): field
// references find their column among its links and read the current row's value of one.
class TCrvAO;
class TCrvTable;
struct TToken;
class TCrvExprNodeSubquery;

// What copying a parsed tree takes (TCrvExprNode::CopyParsed): the tokens of the statement
// it was parsed from, whose parameter values the constants made from parameters take
// anew, and, when set, a list that gathers the numbers of those tokens.
struct TCrvParsedCopy {
  const std::vector<TToken>* Tokens = nullptr;
  std::vector<Int32>* ParameterTokens = nullptr;
};

// Operator codes carried by the nodes (0: none).
enum TCrvExprOperator : Byte {
  eoNone = 0,
  eoEqual = 1,
  eoNotEqual = 2,
  eoGreater = 3,
  eoLess = 4,
  eoGreaterOrEqual = 5,
  eoLessOrEqual = 6,
  eoNot = 7,
  eoAnd = 8,
  eoOr = 9,
  eoIn = 10,
  eoNotIn = 11,
  eoExists = 12,
  eoBetween = 13,
  eoNotBetween = 14,
  eoLike = 15,
  eoNotLike = 16,
  eoIsNull = 17,
  eoIsNotNull = 18,
  eoSum = 21,
  eoNegate = 22,
  eoMultiply = 23,
  eoDivide = 24,
  eoConcat = 25,
  eoUpper = 26,
  eoLower = 27,
  eoTrim = 28,
  eoLTrim = 29,
  eoRTrim = 30,
  eoLength = 31,
  eoPos = 32,
  eoSubstring = 33,
  eoAggSum = 34,
  eoAggAvg = 35,
  eoAggMin = 36,
  eoAggMax = 37,
  eoAggCount = 38,
  eoAggCountAll = 39,
  eoCurrentTimeStamp = 40,
  eoCurrentDate = 41,
  eoCurrentTime = 42,
  eoToDate = 43,
  eoToString = 44,
  eoExtract = 45,
  eoCast = 46,
  eoLastAutoInc = 47,
  eoMimeToBin = 48,
  eoRowNum = 49,
  eoAbs = 50,
  eoAcos = 51,
  eoAsin = 52,
  eoAtan = 53,
  eoCeil = 54,
  eoCos = 55,
  eoExp = 56,
  eoFloor = 57,
  eoLog = 58,
  eoPower = 59,
  eoRand = 60,
  eoRound = 61,
  eoSign = 62,
  eoSin = 63,
  eoSqr = 64,
  eoSqrt = 65,
};

// What the conditions need of a subquery node (IN, EXISTS and quantified comparisons);
// the subquery node implements it.
class TCrvSubqueryTest {
 public:
  virtual ~TCrvSubqueryTest() = default;
  // IN (subquery): the truth value of the membership of value (null: unknown).
  virtual void TestMembership(const TCrvVariant& value, TCrvVariant& result) = 0;
  // EXISTS: whether the query returns at least one row.
  virtual bool HasRows() = 0;
  // value op ALL (quantifier 1) or ANY (2) (subquery), each row compared as a comparison
  // with nullsNeverMatch compares.
  virtual bool TestQuantified(const TCrvVariant& value, Byte op, Byte quantifier, bool nullsNeverMatch) = 0;
};

// The display name of an operator in messages; "unknown" for codes without one.
UnicodeString OperatorName(Byte op);

class TCrvExprNode;
using TCrvExprNodePtr = std::unique_ptr<TCrvExprNode>;

class TCrvExprNode : public fw::TObject {
 public:
  TCrvExprNode(bool caseInsensitive, bool partialCompare);
  TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive);
  // Operands are given last first, as the parser pops them: the last one given becomes
  // the first child.
  TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr a);
  TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr b, TCrvExprNodePtr a);
  TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr c, TCrvExprNodePtr b,
               TCrvExprNodePtr a);
  ~TCrvExprNode() override;
  TCrvExprNode(const TCrvExprNode&) = delete;
  TCrvExprNode& operator=(const TCrvExprNode&) = delete;

  // ---- Operations (their order is the slot order) ----
  virtual void Prepare();
  virtual TCrvVariant* GetValue() = 0;
  virtual void EvaluateRow();
  virtual TCrvVariant* GetRowValue(Int32 column);
  virtual bool IsAggregated();
  virtual bool IsCountAll();
  virtual void ResetAggregate();
  virtual void AccumulateAggregate();
  virtual void SetAggregateCount(Int32 count);
  virtual void AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor);
  virtual void AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor);
  virtual void AssignRecordBuffer(Byte* recordBuffer, bool outer);
  // What the last AssignCursor of the tree pointed at the current records of its cursors
  // pointed at them again, the names bound where they are: for a condition opened again
  // over the same cursors, with the same operator and cursor around it, which would bind
  // every name as before, while those cursors may show other records now.
  virtual void ReassignCurrentRecords();
  // The first child's type combined with every further child's
  // (BinaryOperationAdvancedType, no date-over-string preference); 30283 without
  // children or for types that do not combine.
  virtual TCrvAdvancedFieldType GetDataType();
  // For a string result of a sum or concatenation the sum of the children's sizes, else 0.
  virtual Int32 GetDataSize();
  virtual Int32 GetPrecision();
  virtual bool CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor);
  // Column of the index, kind of the condition being extended, owner of a temporary
  // index (-1: no ownership test).
  virtual bool IsIndexUsable(Int32 column, TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index);
  virtual void CreateScanCondition(TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                                   TCrvExpression* expression);
  virtual void AddToScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef& index,
                                  TCrvExpression* expression);
  virtual bool IsJoinEquality(TCrvAO* ao, TCrvAO* otherAO);
  virtual void ResolveAliases(const TCrvSelectListItem* items, Int32 count);
  // fieldNames: names separated by ";".
  virtual bool UsesOnlyFields(const UnicodeString& fieldNames);
  // A copy of a tree as the parser left it (bound to nothing yet), for a statement run
  // again without parsing it again; null for a node class that is not copied (the caller
  // then parses again) or a node that was bound since.
  virtual TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const;
  // CopyParsed written over node, a tree of an earlier run (bound or not) that nothing
  // else refers to any more: node then equals what CopyParsed gives. False when node is
  // not of this class with as many children, or this class is not written over; node is
  // then half written and only fit to be freed.
  virtual bool CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const;
  // Whether every node of the tree is of a class whose nodes CopyParsedOver writes over
  // and whose freeing waits for nothing (constants, fields, plain comparisons).
  static bool IsReusableTree(const TCrvExprNode& node) noexcept;

  // ---- Index planning ----
  // A field of the scanned data (not an outer reference), or UPPER / LOWER of one.
  static bool IsIndexableFieldOperand(const TCrvExprNode* node);
  // A value fixed while the inner table is scanned: a constant, an outer reference, or an
  // expression of those alone whose value each evaluation gives alike (no column of the
  // scanned data, no query, aggregate, row number, random number or clock).
  static bool IsIndexableValueOperand(const TCrvExprNode* node);
  // Writes value as field fieldNo (all-fields number) of the condition's key buffer,
  // counts the key value and records expression and this node as covered by it. The
  // node's own value is left as it is.
  void AddScanKeyValue(const TCrvVariant& value, TCrvCursor& cursor, TCrvScanSearchCondition& condition,
                       TCrvExpression* expression, Int32 fieldNo);
  // CopyParsed's shared part: the options, operator and value of this node and copies of
  // the children into node; false when a child is not copied.
  bool CopyParsedInto(TCrvExprNode& node, const TCrvParsedCopy& copy) const;
  // CopyParsedOver's shared part: the options, operator and value of this node written
  // over node's, and the children over node's children (the counts must agree). With
  // keepResult a truth value node holds stays where a new copy has none (a node whose
  // every evaluation writes its value before it is read).
  bool CopyParsedOverShared(TCrvExprNode& node, const TCrvParsedCopy& copy, bool keepResult = false) const;
  // The operator and the compare options of this node given to a copy.
  void CopyOptionsTo(TCrvExprNode& node) const {
    node.Operator = Operator;
    node.CaseInsensitive = CaseInsensitive;
    node.PartialCompare = PartialCompare;
  }

  // This node as a subquery's; nullptr for every other kind (a test cheaper than a cast that
  // walks the class tree, asked of every node of a condition whenever its table opens).
  virtual TCrvExprNodeSubquery* AsSubquery() { return nullptr; }
  // This node as a subquery test (IN, EXISTS, ANY and ALL over a query); nullptr for every
  // other kind, for the same reason, asked at every evaluation of such a condition.
  virtual TCrvSubqueryTest* AsSubqueryTest() { return nullptr; }

  Int32 ChildCount() const { return static_cast<Int32>(Children.size()); }
  TCrvExprNode* Child(Int32 i) const { return Children[static_cast<std::size_t>(i)].get(); }
  void AddChild(TCrvExprNodePtr node) { Children.push_back(std::move(node)); }

  std::vector<TCrvExprNodePtr> Children;
  Byte Operator = eoNone;
  TCrvVariant Value;
  bool CaseInsensitive = true;
  bool PartialCompare = false;

  // Which of the final node classes this is (their kExactKind), 0 for any other; set by
  // their constructors, read by ExactNode.
  Byte ExactKind() const { return exactKind_; }

 protected:
  Byte exactKind_ = 0;
};

// ---- Leaves ---------------------------------------------------------------------------

// A literal or a parameter's value, set once by the parser.
class TCrvExprNodeConst final : public TCrvExprNode {
 public:
  static constexpr Byte kExactKind = 1;
  TCrvExprNodeConst() : TCrvExprNode(true, false) { exactKind_ = kExactKind; }
  TCrvVariant* GetValue() override { return &Value; }
  // The first advanced type stored in Value's base type.
  TCrvAdvancedFieldType GetDataType() override;
  // Characters of an 8-bit string, twice the characters of a wide one; 0 otherwise.
  Int32 GetDataSize() override;
  bool CanEvaluateOnAO(TCrvAO*, TCrvAO*, bool, TCrvCursor*) override { return true; }

  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;
  bool CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const override;

  // The parser sets it for the word NULL: a comparison with it never matches, whatever
  // the expression's NULL semantics (a NULL stored in a field is not the absent value
  // the word stands for).
  bool NullWord = false;
  // The number of the statement token whose parameter value the parser took as it was,
  // or -1 (a literal, or a value the parser changed).
  Int32 ParameterToken = -1;

 private:
  // The statement token that gives a copy its parameter value of this run; null when the
  // copy cannot take one (no such parameter token, or a node with children).
  const TToken* ParameterValueToken(const TCrvParsedCopy& copy) const;
};

// A column of a cursor's record buffer.
class TCrvExprNodeField final : public TCrvExprNode {
 public:
  static constexpr Byte kExactKind = 2;
  // Bound at once when a cursor is given.
  TCrvExprNodeField(TCrvCursor* cursor, const UnicodeString& tableName, const UnicodeString& fieldName);

  // Reads the bound record buffer: NULL when the field's null bit is set, else a
  // reference to the field's bytes. 30196 when bound to nothing.
  TCrvVariant* GetValue() override;
  // 30202 without a cursor; 30115 when the field is in neither cursor.
  void AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor) override;
  // Taken only when outer matches IsOuterReference.
  void AssignRecordBuffer(Byte* recordBuffer, bool outer) override;
  void ReassignCurrentRecords() override;
  // 30284 for an unbound field.
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override { return DataSize; }
  // Binds to the operator, else to the other one, else (outer references) to the cursor;
  // 30197 when none holds the field.
  void AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor) override;
  bool CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) override;
  bool UsesOnlyFields(const UnicodeString& fieldNames) override;
  // A name that is the alias of a plain column of the select list becomes that column's
  // name and qualifier, so WHERE and HAVING may name a column by its alias.
  void ResolveAliases(const TCrvSelectListItem* items, Int32 count) override;
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;
  bool CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const override;

  TCrvCursor* Cursor = nullptr;
  TCrvAO* AO = nullptr;
  Byte* RecordBuffer = nullptr;
  UnicodeString TableName;
  UnicodeString FieldName;
  UnicodeString LinkName;
  Int32 FieldNo = -1;
  Int32 ValueOffset = 0;
  TCrvAdvancedFieldType AdvancedType = adtUnknown;
  TCrvBaseFieldType BaseType = bdtUnknown;
  Int32 DataSize = 0;
  bool IsOuterReference = false;
  // The qualifier is the name of a table that the subquery reads under an alias, and the
  // enclosing query's table answers to it: bind to the enclosing one first.
  bool OuterByTableName = false;
  // Above 0 while a subquery is planned alone to find out whether it refers to the
  // enclosing query.
  static inline thread_local Int32 CorrelationProbes = 0;
  // Above 0 while a subquery is planned for an operator of the enclosing query that is to
  // test it: the outer columns it reads are marked there as read, so that a materialised
  // input of that operator keeps them.
  static inline thread_local Int32 OuterColumnMarking = 0;
  bool SearchFlag = false;

  // The queries that enclose the one being planned or run, one entry for each level, from
  // the nearest outwards: the operator or cursor whose current row the subquery of that
  // level reads (and the table operator that cursor belongs to, which tells the alias the
  // table answers to). An entry with neither stands for a query planned alone: what lies
  // beyond it is not known. A name that neither the query nor the next enclosing one
  // answers to is looked up further out through them.
  struct TEnclosingScope {
    TCrvAO* AO = nullptr;
    TCrvCursor* Cursor = nullptr;
    const TCrvAO* CursorOwner = nullptr;
    const TEnclosingScope* Outer = nullptr;
    // The whole FROM list of that level's query (none where it is not known; the two sides
    // of a join for its ON condition), and whether it joins on shared columns (NATURAL,
    // USING), whose one name stands for both tables.
    TCrvAO* QueryFrom = nullptr;
    TCrvAO* QueryFromOther = nullptr;
    bool SharedColumns = false;
  };
  static inline thread_local const TEnclosingScope* InnermostScope = nullptr;
  // Makes an entry the innermost one for its lifetime.
  class TScopeEntry {
   public:
    TScopeEntry(TCrvAO* ao, TCrvCursor* cursor, const TCrvAO* cursorOwner, TCrvAO* queryFrom = nullptr,
                TCrvAO* queryFromOther = nullptr, bool sharedColumns = false)
        : scope_{ao, cursor, cursorOwner, InnermostScope, queryFrom, queryFromOther, sharedColumns} {
      InnermostScope = &scope_;
    }
    ~TScopeEntry() { InnermostScope = scope_.Outer; }
    TScopeEntry(const TScopeEntry&) = delete;
    TScopeEntry& operator=(const TScopeEntry&) = delete;

   private:
    TEnclosingScope scope_;
  };
  // A name without qualifier that the query being planned does not have is an enclosing
  // query's: the nearest one whose FROM list has it must have it once, or the name is
  // refused as ambiguous, as it would be in that query itself.
  static void RefuseAmbiguousOuterName(const UnicodeString& fieldName);
  // Set when the field was found in a query two or more levels out: it reads that
  // query's operator or cursor, not the next enclosing one's.
  TCrvAO* ScopeAO = nullptr;
  TCrvCursor* ScopeCursor = nullptr;
  // Calls of AssignCursor on this thread's field nodes so far, each a search of the name
  // (tests: a kept plan opened again binds none of its names again).
  static inline thread_local Int64 CursorBindings = 0;

 private:
  // What the last AssignCursor did: bound the field to a cursor (its record buffer that
  // cursor's current record), to an operator, or neither (the binding left as it was).
  enum class TLastBinding : Byte { None, ToCursor, ToOperator };
  TLastBinding lastBinding_ = TLastBinding::None;
  // The field's number in the cursor's list of all fields, or -1.
  Int32 FindInCursor(TCrvCursor& cursor) const;
  void BindToCursor(TCrvCursor& cursor, Int32 fieldNo);
  // outer: ao is an enclosing query's, whose hidden links (columns it reads but does not
  // show) the field may read too, also from a HAVING.
  bool BindToAO(TCrvAO& ao, bool outer = false);
  // Binds to the scope found two or more levels out; false when there is none.
  bool BindToFarScope();
  // Whether an enclosing scope answers to the field's qualifier and holds the field
  // exactly once: 1 its operator, 2 its cursor (whose table operator is cursorOwner when
  // known), 0 neither.
  Int32 ScopeAnswers(TCrvAO* ao, TCrvCursor* cursor, const TCrvAO* cursorOwner, bool mark, bool flag);
  // The names, place and type of the field given to a copy, unbound as a new node is.
  void CopyFieldTo(TCrvExprNodeField& node) const;
  // A memo or wide memo value is text: its bytes (read whole from the record buffer's
  // table, or as an operator gave them) become an ANSI string, or UTF-16 text for a wide
  // memo. False for a field of another type, or a buffer whose table is not known here.
  bool ReadMemoFromBuffer();
  void SetMemoText(const Byte* bytes, std::size_t size);
  Int32 memoryDataSize_ = 0;  // bytes of the field in a record buffer
};

// The node as one of the final node classes (a constant, a field reference, a condition or
// a comparison), else null. The kind its constructor set settles it: cheaper than a cast
// that walks the class hierarchy, or a comparison of type names, and the parser, the index
// planner and every rerun of a subquery's plan ask it many times.
template <class T, class Node>
auto ExactNode(Node* node) -> std::conditional_t<std::is_const_v<Node>, const T*, T*> {
  static_assert(std::is_final_v<T> && T::kExactKind != 0);
  return node && node->ExactKind() == T::kExactKind
             ? static_cast<std::conditional_t<std::is_const_v<Node>, const T*, T*>>(node)
             : nullptr;
}

// ---- Conditions -----------------------------------------------------------------------

// NOT, AND, OR, IN, EXISTS, BETWEEN, LIKE, IS NULL and their negations.
class TCrvExprNodeBoolean final : public TCrvExprNode {
 public:
  static constexpr Byte kExactKind = 3;
  TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare, bool caseInsensitive);
  TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare, bool caseInsensitive,
                      TCrvExprNodePtr a);
  TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare, bool caseInsensitive,
                      TCrvExprNodePtr b, TCrvExprNodePtr a);
  TCrvExprNodeBoolean(Byte op, const UnicodeString& escape, bool partialCompare, bool caseInsensitive,
                      TCrvExprNodePtr c, TCrvExprNodePtr b, TCrvExprNodePtr a);

  // Three-valued: NULL is the unknown truth value. 30116 for an operator outside 7-18.
  TCrvVariant* GetValue() override;
  // IS NULL and IS NOT NULL over an indexed field; BETWEEN over the first column of an
  // index as the range of its two bounds (two scan conditions, >= and <=, as the
  // comparisons of that form give).
  bool IsIndexUsable(Int32 column, TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index) override;
  void CreateScanCondition(TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                           TCrvExpression* expression) override;
  void AddToScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef& index,
                          TCrvExpression* expression) override;
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;

  UnicodeString Escape;

 private:
  TCrvExprNodeField* IndexField() const;
  // The field and the two bounds of a BETWEEN whose range an index may scan: a field of the
  // scanned data and two constants (or outer references); null otherwise.
  TCrvExprNodeField* BetweenField() const;
  // Whether both bounds' current values are keys of the field's index column that give
  // a range holding every row the BETWEEN holds.
  bool BetweenBoundsServe(const TCrvExprNodeField& field, const TCrvIndexDef& index);
  bool Like(const TCrvVariant& value, const TCrvVariant& pattern, bool wide);

  // LIKE: the pattern made ready for the rows, again only when it changes (a parameter, a
  // column); the escape character in the system code page, once.
  TCrvLikePattern likePattern_;
  bool ansiEscapeKnown_ = false;
  WideChar ansiEscapeOf_ = 0;
  AnsiChar ansiEscape_ = 0;
};

// =, <>, >, <, >=, <=. Subquery quantifiers are evaluated by the subquery node.
class TCrvExprNodeComparison final : public TCrvExprNode {
 public:
  static constexpr Byte kExactKind = 4;
  TCrvExprNodeComparison(Byte op, bool partialCompare, bool caseInsensitive, bool nullsNeverMatch,
                         TCrvExprNodePtr right, TCrvExprNodePtr left);
  // Without operands yet (a copy adds its own).
  TCrvExprNodeComparison(Byte op, bool partialCompare, bool caseInsensitive, bool nullsNeverMatch);

  // A wide-string constant compared with an 8-bit string field becomes 8-bit.
  void Prepare() override;
  // Always True or False. 30117 for an operator outside 1-6.
  TCrvVariant* GetValue() override;
  bool IsIndexUsable(Int32 column, TCrvScanKind kind, Int32 owner, const TCrvIndexDef& index) override;
  void CreateScanCondition(TCrvScanSearchConditionArray& conditions, const TCrvIndexDef& index,
                           TCrvExpression* expression) override;
  void AddToScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef& index,
                          TCrvExpression* expression) override;
  bool IsJoinEquality(TCrvAO* ao, TCrvAO* otherAO) override;
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;
  bool CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const override;

  // The field and value operands an index can serve (both null when there are none). An
  // accepted UPPER or LOWER operand makes the comparison case-insensitive.
  bool FindIndexOperands(TCrvExprNodeField*& field, TCrvExprNode*& value);
  // Whether the operands FindIndexOperands gave (both set) can serve the index's column
  // (as IsIndexUsable asks).
  bool OperandsServe(TCrvExprNodeField* field, TCrvExprNode* value, Int32 column, TCrvScanKind kind, Int32 owner,
                     const TCrvIndexDef& index);
  // For every index of indexDefs whose first column the comparison can serve, a new scan
  // condition in conditions (as IsIndexUsable and CreateScanCondition per index would).
  void OfferScanConditions(TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions, Int32 owner,
                           TCrvExpression* expression);
  // CreateScanCondition with the operands FindIndexOperands gave (both set).
  void CreateScanCondition(TCrvExprNodeField* field, TCrvExprNode* value, TCrvScanSearchConditionArray& conditions,
                           const TCrvIndexDef& index, TCrvExpression* expression);
  // The operator as the field sees it, with value (one of the two operands) on the right.
  Byte IndexOperator(const TCrvExprNode* value) const;
  // Whether the index conditions of this comparison are an upper bound and a bound above
  // the NULL keys, both needed to hold it (a comparison that never matches NULL).
  bool NeedsNotNullEnd();

  bool NullsNeverMatch = false;
  Byte Quantifier = 0;  // 0 plain, 1 ALL, 2 ANY / SOME
  // Index scan conditions this thread's comparisons made so far (tests: a subquery whose
  // key is an expression of the row under test seeks the index for each such row).
  static inline thread_local Int64 ScanConditionsMade = 0;
};

// ---- Computed values ------------------------------------------------------------------

// Current date and time, TODATE, TOSTRING, EXTRACT.
class TCrvExprNodeDateFunction : public TCrvExprNode {
 public:
  enum TDatePart : Byte { dpYear = 0, dpMonth, dpDay, dpHour, dpMinute, dpSecond };
  explicit TCrvExprNodeDateFunction(Byte op);
  TCrvExprNodeDateFunction(Byte op, const UnicodeString& format, TCrvExprNodePtr operand);
  TCrvExprNodeDateFunction(TCrvExprNodePtr operand, TDatePart datePart);

  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override;

  std::unique_ptr<TDateFormater> Formatter;
  TDatePart DatePart = dpYear;
  // TOSTRING writes month and day names as these settings give them: the user's regional
  // settings (RegionalSettings) unless set otherwise; never null.
  const fw::TFormatSettings* FormatSettings = &RegionalSettings();
  // The user's regional settings, read once.
  static const fw::TFormatSettings& RegionalSettings();
};

// +, unary -, *, / and the numeric functions.
class TCrvExprNodeArithmetic : public TCrvExprNode {
 public:
  TCrvExprNodeArithmetic(Byte op, std::vector<TCrvExprNodePtr> arguments);
  // 30121 for an operator outside the arithmetic codes.
  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override;
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;
};

// Concatenation and the string functions.
class TCrvExprNodeStringFunction : public TCrvExprNode {
 public:
  TCrvExprNodeStringFunction(Byte op, std::vector<TCrvExprNodePtr> arguments);
  // 30131 for an operator outside the string codes.
  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override;
  // A concatenation first wraps every argument of another type than its own in a CAST.
  Int32 GetDataSize() override;
  // The function and its copied arguments: the node holds nothing else the parser sets.
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;
};

// CAST(operand AS type [(length)]).
class TCrvExprNodeCast : public TCrvExprNode {
 public:
  TCrvExprNodeCast(TCrvExprNodePtr operand, TCrvExprNodePtr length, TCrvAdvancedFieldType targetType);
  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override { return TargetType; }
  Int32 GetDataSize() override;

  TCrvAdvancedFieldType TargetType;
  TCrvExprNode* Length = nullptr;  // the second child, when given
};

// ROWNUM and LASTAUTOINC (the last auto-increment value a table gave out).
class TCrvExprNodeSystem : public TCrvExprNode {
 public:
  explicit TCrvExprNodeSystem(Byte op);
  ~TCrvExprNodeSystem() override;
  // ROWNUM: the n-th evaluation gives n. LASTAUTOINC: the last auto-increment value the
  // table gave out for the field in the node's session, as a 64-bit integer. 30338 for
  // another operator.
  TCrvVariant* GetValue() override;
  // ROWNUM: INTEGER. LASTAUTOINC: the field's own type.
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override { return 0; }

  Int32 RowCounter = 0;
  // LASTAUTOINC: the table and field, where to look.
  UnicodeString TableName;
  UnicodeString FieldName;
  bool InMemory = false;
  UnicodeString DatabaseName;
  UnicodeString SessionName;
  // LASTAUTOINC: the advanced type of the field (known once the table is open).
  TCrvAdvancedFieldType FieldType = adtUnknown;

 private:
  // LASTAUTOINC reads through a table component of its own, opened read-only at the first
  // use and kept for the life of the node: "Field '%s' not found" (30337) when the table
  // has no such field; errors opening the table come from the table component.
  void OpenTable();
  std::unique_ptr<TCrvTable> table_;
  Int32 tableFieldNo_ = -1;
};

// SUM, AVG, MIN, MAX, COUNT, COUNT(*) over the rows of a group; NULL values are skipped.
class TCrvExprNodeAggregated : public TCrvExprNode {
 public:
  // COUNT(*).
  TCrvExprNodeAggregated();
  TCrvExprNodeAggregated(Byte op, TCrvExprNodePtr argument, bool distinct);

  TCrvVariant* GetValue() override;
  bool IsAggregated() override { return true; }
  bool IsCountAll() override { return Operator == eoAggCountAll; }
  void ResetAggregate() override;
  // 30132 / 30133 for a non-numeric SUM / AVG value; 30134 for another operator.
  void AccumulateAggregate() override;
  void SetAggregateCount(Int32 count) override { Count = count; }
  TCrvAdvancedFieldType GetDataType() override;
  Int32 GetDataSize() override;
  // Only a grouping operator evaluates aggregates.
  bool CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) override;
  bool UsesOnlyFields(const UnicodeString&) override { return true; }
  // Only a node that has accumulated nothing yet.
  TCrvExprNodePtr CopyParsed(const TCrvParsedCopy& copy) const override;

  Int32 Count = 0;
  // With DISTINCT, a value equal to one already accumulated in the group is skipped.
  bool Distinct = false;
  TCrvVariant Sum;

 private:
  // False when the value was seen before in this group (DISTINCT only).
  bool FirstOccurrence(const TCrvVariant& value);
  std::vector<std::unique_ptr<TCrvVariant>> seen_;  // ordered
};

// CASE (simple and searched) and COALESCE.
class TCrvExprNodeCase : public TCrvExprNode {
 public:
  // The simple form over input; the searched form with a null input.
  explicit TCrvExprNodeCase(TCrvExprNodePtr input);
  // COALESCE.
  explicit TCrvExprNodeCase(std::vector<TCrvExprNodePtr> arguments);
  void AddWhen(TCrvExprNodePtr node);
  void AddThen(TCrvExprNodePtr node);
  void SetElse(TCrvExprNodePtr node);

  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override;
  // Wraps every result of another type than the node's in a CAST first.
  Int32 GetDataSize() override;

  TCrvExprNode* Input = nullptr;
  std::vector<TCrvExprNode*> WhenList;
  std::vector<TCrvExprNode*> ThenList;
  TCrvExprNode* ElseResult = nullptr;
  bool IsCoalesce = false;
  std::vector<TCrvExprNode*> Arguments;

 private:
  // Replaces node (a child) by a CAST of it to type; the new node.
  TCrvExprNode* CastChild(TCrvExprNode* node, TCrvAdvancedFieldType type);
};

// MIMETOBIN('base-64 text'): the decoded bytes as an 8-bit string value.
class TCrvExprNodeBlob : public TCrvExprNode {
 public:
  explicit TCrvExprNodeBlob(TCrvExprNodePtr text) : TCrvExprNode(eoMimeToBin, false, true, std::move(text)) {}
  TCrvVariant* GetValue() override;
  TCrvAdvancedFieldType GetDataType() override { return adtString; }
  Int32 GetDataSize() override { return 0; }
};

}  // namespace crv
