/*
 * Holds one expression tree and carries it from text to evaluation. The tree comes from the
 * parser, from a copy of another expression, or is built directly for a locate or a field
 * comparison. A top-level AND is kept flat, so that its children are separate conditions which can
 * be handed to relational operators, turned into join fields or covered by an index scan. Nodes a
 * scan covers move to DetachedNodes and can be attached again. Fields have to be bound to a
 * cursor, operator or record buffer before values are read. The rest of the engine reaches all
 * this through a table of service functions.
 */
#include "dbengine/sql/CrvExpression.h"

#include <algorithm>
#include <mutex>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

bool IsAnd(const TCrvExprNode* n) {
  return n && n->Operator == eoAnd && ExactNode<TCrvExprNodeBoolean>(n) != nullptr;
}

// Node kinds an index scan may be able to serve. OR and NOT are not among them, so a comparison
// below one of these is not offered: it need not hold for every row of the result.
bool IsScanCandidate(const TCrvExprNode* n) {
  if (ExactNode<TCrvExprNodeComparison>(n)) return true;
  return ExactNode<TCrvExprNodeBoolean>(n) &&
         (n->Operator == eoIsNull || n->Operator == eoIsNotNull || n->Operator == eoBetween);
}

// Visits the scan candidates joined by AND and stops at the first visit that returns true, which
// is also the result; a visitor that wants to see them all returns false. In a = 1 AND (b = 2 OR c
// = 3) AND d IS NULL the visits are a = 1 and d IS NULL.
template <typename F>
bool WalkAnd(TCrvExprNode* n, F&& visit) {
  if (!n) return false;
  if (IsAnd(n)) {
    for (Int32 i = 0; i < n->ChildCount(); ++i)
      if (WalkAnd(n->Child(i), visit)) return true;
    return false;
  }
  return IsScanCandidate(n) && visit(n);
}

}  // namespace

// A condition that PushConditionsToAO split off gives its tree back to the expression it came
// from, whose next CopyParsedInto writes over the nodes instead of allocating new ones. If that
// expression is already gone, returnTo_ has expired and the tree is simply freed.
TCrvExpression::~TCrvExpression() {
  // Only a tree whose nodes are all back in it, and of classes that are written over whole:
  // nothing else can refer to it once its plan's operator goes.
  if (!Root || !DetachedNodes.empty() || returnTo_.expired()) return;
  if (std::shared_ptr<TSpareTree> spare = returnTo_.lock())
    if (TCrvExprNode::IsReusableTree(*Root)) spare->Tree = std::move(Root);
}

// The cursor and both options are stored before ParseCondition, which passes them on to the
// parser.
void TCrvExpression::ParseFilter(TCrvCursor* cursor, const UnicodeString& text, bool partialCompare,
                                 bool caseInsensitive) {
  Cursor = cursor;
  PartialCompare = partialCompare;
  CaseInsensitive = caseInsensitive;
  TCrvLexer lexer(text, false, nullptr);
  if (lexer.CommandCount() == 0 || lexer.Command(0).TokenCount() == 0)
    throw ECrvException(30119, u"Blank SQL command");
  lexer.NextCommand();
  ParseCondition(lexer);
}

void TCrvExpression::ParseCondition(TCrvLexer& lexer) {
  Clear();
  if (!lexer.AtToken()) {
    const TToken& token = lexer.CurrentToken();  // the empty token: line and column 0
    throw ECrvException(30118, u"Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
  }
  TCrvExprParser parser(lexer, Cursor, CaseInsensitive, PartialCompare);
  ConfigureParser(parser);
  Root = parser.SearchCondition();
  if (!Root)
    throw ECrvException(30066, u"Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.Token().Line, parser.Token().Column});
  // Flattened first, so that Prepare and the later extraction steps meet the top-level conditions
  // as direct children of one AND.
  FlattenAnd();
  // Without a cursor the fields are still unbound; AssignCursor, AssignRecordBuffer and AssignAO
  // each run Prepare once they have bound the tree.
  if (Cursor) Root->Prepare();
}

// Unlike ParseCondition, this does not raise when no value expression starts at the token: Root is
// then null, and the caller has to check it.
void TCrvExpression::ParseValue(TCrvLexer& lexer) {
  if (!lexer.AtToken()) {
    const TToken& token = lexer.CurrentToken();  // the empty token: line and column 0
    throw ECrvException(30136, u"Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
  }
  TCrvExprParser parser(lexer, Cursor, CaseInsensitive, PartialCompare);
  ConfigureParser(parser);
  Root = parser.ValueExpression();
}

// Asks for neither the single-column nor the single-row check. Root stays null when no SELECT
// follows or no SubqueryFactory is set.
void TCrvExpression::ParseSubqueryExpression(TCrvLexer& lexer) {
  if (!lexer.AtToken()) {
    const TToken& token = lexer.CurrentToken();  // the empty token: line and column 0
    throw ECrvException(30497, u"Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
  }
  TCrvExprParser parser(lexer, Cursor, CaseInsensitive, PartialCompare);
  ConfigureParser(parser);
  Root = parser.Subquery(false, false);
}

// Has to run before the first production is called, because the productions read these options
// while they build nodes.
void TCrvExpression::ConfigureParser(TCrvExprParser& parser) const {
  parser.NullSemanticsDefault = NullSemanticsDefault;
  parser.InMemory = InMemory;
  parser.DatabaseName = DatabaseName;
  parser.SessionName = SessionName;
  parser.SubqueryFactory = SubqueryFactory;
}

// Succeeds only if the whole text is one value expression: "1 + 2" passes, while "1 + 2 x" leaves
// a token over and fails. Parser errors are turned into false, so this can be used to probe
// arbitrary text.
bool TCrvExpression::ParseText(const UnicodeString& text) {
  try {
    TCrvLexer lexer(text, true, nullptr);
    if (!lexer.NextCommand()) return false;
    ParseValue(lexer);
    return Root && lexer.CommandCount() == 1 && !lexer.AtToken();
  } catch (const fw::Exception&) {
    return false;
  }
}

// Builds the nodes directly, so the value keeps its type and needs no quoting or parsing as text.
void TCrvExpression::PrepareFieldComparison(TCrvCursor* cursor, const UnicodeString& fieldName,
                                            const TCrvVariant& value, Byte op) {
  Clear();
  Cursor = cursor;
  NullSemanticsDefault = false;
  auto constant = std::make_unique<TCrvExprNodeConst>();
  constant->Value.Assign(value, true);
  Root = std::make_unique<TCrvExprNodeComparison>(op, false, false, false, std::move(constant),
                                                  std::make_unique<TCrvExprNodeField>(cursor, u"", fieldName));
  Root->Prepare();
}

// Turns a semicolon-separated field list and its key values into equality comparisons: one name
// gives a single comparison as the root, several give an AND over them. "Id; Name" becomes ID and
// NAME and needs two keys. A trailing semicolon adds an empty name, which counts as well.
void TCrvExpression::PrepareLocate(TCrvCursor* cursor, const UnicodeString& fieldNames, bool partialKey,
                                   bool caseInsensitive, const std::vector<TCrvVariant>& keyValues) {
  Clear();
  Cursor = cursor;
  NullSemanticsDefault = false;
  std::vector<UnicodeString> names;
  UnicodeString rest = fieldNames;
  for (;;) {
    const auto at = rest.find(u';');
    // Without a further semicolon find returns npos, and substr(0, npos) takes the whole rest as
    // the last name.
    UnicodeString name = fw::UpperCase(fw::Trim(rest.substr(0, at)));
    names.push_back(name);
    if (at == UnicodeString::npos) break;
    rest = rest.substr(at + 1);
  }
  if (names.size() != keyValues.size())
    throw ECrvException(30112, u"Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {static_cast<Int32>(names.size()), static_cast<Int32>(keyValues.size())});
  TCrvExprNodePtr root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TCrvExprNodeField>(cursor, u"", names[i]);
    auto constant = std::make_unique<TCrvExprNodeConst>();
    const TCrvVariant& key = keyValues[i];
    // A plain number given for a date or time field is read as a date-time value, so that both
    // sides of the comparison are of a date type.
    const bool dateField = field->BaseType == bdtDate || field->BaseType == bdtTime || field->BaseType == bdtDateTime;
    if (dateField && (key.DataType() == bdtInteger || key.DataType() == bdtDouble))
      constant->Value.SetAsDateTime(key.GetAsDouble());
    else
      constant->Value.Assign(key, true);
    auto comparison = std::make_unique<TCrvExprNodeComparison>(eoEqual, partialKey, caseInsensitive, false,
                                                               std::move(constant), std::move(field));
    if (names.size() == 1) {
      root = std::move(comparison);
    } else {
      // The AND is created once and the comparisons become its direct children, which is the flat
      // shape FlattenAnd would produce.
      if (!root) root = std::make_unique<TCrvExprNodeBoolean>(eoAnd, u"", false, true);
      root->AddChild(std::move(comparison));
    }
  }
  Root = std::move(root);
  Root->Prepare();
}

std::unique_ptr<TCrvExpression> TCrvExpression::CopyParsed(const TCrvParsedCopy& copy) const {
  auto e = std::make_unique<TCrvExpression>();
  if (!CopyParsedTo(*e, copy, false)) return nullptr;
  return e;
}

bool TCrvExpression::CopyParsedInto(TCrvExpression& e, const TCrvParsedCopy& copy) const {
  return CopyParsedTo(e, copy, true);
}

// Refuses a source that is bound to a cursor or has nodes detached, since its tree is no longer
// the plain parsed one, and refuses copying onto itself. The new tree is complete before e is
// changed, so on failure e keeps its old Root; only its spare tree may be used up.
bool TCrvExpression::CopyParsedTo(TCrvExpression& e, const TCrvParsedCopy& copy, bool reuse) const {
  if (Cursor || !DetachedNodes.empty() || &e == this) return false;
  TCrvExprNodePtr root;
  if (Root) {
    if (reuse && e.spare_ && e.spare_->Tree) {
      // A tree written over only in part is of no use: it goes, and new nodes serve.
      TCrvExprNodePtr spare = std::move(e.spare_->Tree);
      if (Root->CopyParsedOver(*spare, copy)) root = std::move(spare);
    }
    if (!root) {
      // A node that cannot be copied returns null, as an aggregate does once it has accumulated
      // rows, and the whole copy then fails.
      root = Root->CopyParsed(copy);
      if (!root) return false;
    }
  }
  // The holder is made on the first reusing copy. PushConditionsToAO passes it to the conditions
  // it splits off, so a tree can come back for the second and later copies.
  if (reuse && !e.spare_) e.spare_ = std::make_shared<TSpareTree>();
  // What a run left in e goes in the order of the destructor: the tree, then the nodes
  // taken out of it.
  e.Root.reset();
  e.DetachedNodes.clear();
  e.Root = std::move(root);
  e.Cursor = nullptr;
  e.InMemory = InMemory;
  e.DatabaseName = DatabaseName;
  e.SessionName = SessionName;
  e.SubqueryFactory = SubqueryFactory;
  e.CaseInsensitive = CaseInsensitive;
  e.PartialCompare = PartialCompare;
  e.NullSemanticsDefault = NullSemanticsDefault;
  return true;
}

// Joins the other condition with AND and takes over its tree, leaving other without a root. Adding
// b AND c to a first wraps a in an AND and then flattens the result to a, b, c.
void TCrvExpression::AddExpression(TCrvExpression& other) {
  if (!other.Root) return;
  if (!Root) {
    Root = std::move(other.Root);
    return;
  }
  if (!IsAnd(Root.get())) Root = std::make_unique<TCrvExprNodeBoolean>(eoAnd, u"", false, true, std::move(Root));
  Root->AddChild(std::move(other.Root));
  FlattenAnd();
}

// Takes back a node that RemoveScanConditionNodes detached. A node that was the whole condition
// finds Root null and becomes the root again; otherwise Root has to be the AND it came from, as no
// AND is wrapped around it here.
void TCrvExpression::AddAndNode(TCrvExprNodePtr node) {
  if (Root)
    Root->AddChild(std::move(node));
  else
    Root = std::move(node);
}

// Pulls the children of nested ANDs up to the root. The index stays put after an erase because the
// next sibling moves into its place, and appended children are reached later in the same loop, so
// deeper nesting dissolves too. The order may change: (a AND b) AND c becomes c, a, b.
void TCrvExpression::FlattenAnd() {
  if (!IsAnd(Root.get())) return;
  auto& children = Root->Children;
  for (std::size_t i = 0; i < children.size();) {
    if (!IsAnd(children[i].get())) {
      ++i;
      continue;
    }
    TCrvExprNodePtr inner = std::move(children[i]);
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
    for (auto& c : inner->Children) children.push_back(std::move(c));
  }
}

// With keepNull off a NULL result counts as false, as a condition needs it. The change is made in
// the root node's own variant, which is what the returned pointer refers to. Without a tree the
// result is a null pointer.
TCrvVariant* TCrvExpression::GetValue(bool keepNull) {
  if (!Root) return nullptr;
  TCrvVariant* v = Root->GetValue();
  if (v->IsNull() && !keepNull) {
    v->Clear(bdtLogical);
    v->SetAsBoolean(false);
  }
  return v;
}

// An expression without a tree raises instead of answering, so callers that may hold an empty
// condition ask IsEmptyCondition first.
bool TCrvExpression::GetBooleanValue() {
  if (!Root) throw ECrvException(30110, u"Value is Null");
  return GetValue(false)->GetAsBoolean();
}

// Also true for an AND whose children have all been detached by RemoveScanConditionNodes: that AND
// stays as the root with no children.
bool TCrvExpression::IsEmptyCondition() const {
  // The child count first: it is asked for every row a condition is tested on.
  // A field reference (a select-list item, mostly) is settled by its exact class.
  return !Root || (Root->ChildCount() == 0 && !ExactNode<TCrvExprNodeField>(Root.get()) &&
                   ExactNode<TCrvExprNodeBoolean>(Root.get()) != nullptr);
}

bool TCrvExpression::HasFieldOperand() const {
  if (!Root) return false;
  if (IsFieldReference()) return true;
  for (Int32 i = 0; i < Root->ChildCount(); ++i)
    if (ExactNode<TCrvExprNodeField>(Root->Child(i))) return true;
  return false;
}

void TCrvExpression::GetFieldName(UnicodeString& tableName, UnicodeString& fieldName) const {
  auto* f = ExactNode<TCrvExprNodeField>(Root.get());
  if (!f) throw ECrvException(30198, u"Node is not a field");
  tableName = f->TableName;
  fieldName = f->FieldName;
}

void TCrvExpression::AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor) {
  if (!Root) return;
  Root->AssignCursor(cursor, ao, outerCursor);
  Root->Prepare();
}

void TCrvExpression::AssignRecordBuffer(Byte* recordBuffer, bool outer) {
  if (!Root) return;
  Root->AssignRecordBuffer(recordBuffer, outer);
  Root->Prepare();
}

void TCrvExpression::AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor) {
  if (!Root) return;
  Root->AssignAO(ao, otherAO, cursor);
  Root->Prepare();
}

void TCrvExpression::PushConditionsToAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, bool descend, TCrvCursor* cursor) {
  if (!ao) return;
  if (descend && ao->IsInnerJoin()) {
    for (Int32 i = 0; i < 2; ++i)
      if (TCrvAO* input = ao->JoinInput(i)) PushConditionsToAO(input, otherAO, flag, descend, cursor);
  } else if (TCrvAO* preserved = descend ? ao->PreservedJoinInput() : nullptr) {
    // Every row of an outer join's preserved side comes out with its own values, matched or
    // not: a condition on that side alone keeps the same rows when it filters the side.
    PushConditionsToAO(preserved, otherAO, flag, descend, cursor);
  }
  // Tested after the descent, because the operators below may already have taken the whole tree.
  if (!Root || !ao->AcceptsConditions()) return;
  TCrvExprNodePtr taken;
  if (IsAnd(Root.get())) {
    std::vector<TCrvExprNodePtr> moving;
    auto& children = Root->Children;
    for (std::size_t i = 0; i < children.size();) {
      if (children[i]->CanEvaluateOnAO(ao, otherAO, flag, cursor)) {
        moving.push_back(std::move(children[i]));
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // A single condition is handed over bare; only two or more get an AND of their own.
    if (moving.size() == 1) {
      taken = std::move(moving.front());
    } else if (!moving.empty()) {
      taken = std::make_unique<TCrvExprNodeBoolean>(eoAnd, u"", false, true);
      for (auto& m : moving) taken->AddChild(std::move(m));
    }
    // An AND left without children is dropped, so that Root being null tells further calls there
    // is nothing more to push.
    if (children.empty()) Root.reset();
  } else if (Root->CanEvaluateOnAO(ao, otherAO, flag, cursor)) {
    taken = std::move(Root);
  }
  if (taken) {
    auto condition = std::make_unique<TCrvExpression>(std::move(taken));
    if (spare_) condition->returnTo_ = spare_;
    ao->AddCondition(std::move(condition));
  }
}

Int32 TCrvExpression::ExtractJoinFieldPairs(TCrvAO* leftAO, TCrvAO* rightAO, std::vector<TCrvJoinField>& fieldsA,
                                            std::vector<TCrvJoinField>& fieldsB) {
  auto take = [&](TCrvExprNode* node) {
    auto* a = dynamic_cast<TCrvExprNodeField*>(node->Child(0));
    auto* b = dynamic_cast<TCrvExprNodeField*>(node->Child(1));
    if (!a || !b) return false;  // UPPER or LOWER of a field: not a plain pair
    fieldsB.push_back({a->TableName, a->FieldName});
    fieldsA.push_back({b->TableName, b->FieldName});
    return true;
  };
  Int32 count = 0;
  if (!Root) return 0;
  if (IsAnd(Root.get())) {
    auto& children = Root->Children;
    for (std::size_t i = 0; i < children.size();) {
      // take comes last because it already appends to the lists; a conjunct it turns down stays in
      // the condition and is tested row by row.
      if (children[i]->IsJoinEquality(leftAO, rightAO) && take(children[i].get())) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        ++count;
      } else {
        ++i;
      }
    }
    if (children.empty()) Root.reset();
  } else if (Root->Operator == eoEqual && Root->IsJoinEquality(leftAO, rightAO) && take(Root.get())) {
    Root.reset();
    ++count;
  }
  return count;
}

// Offers each top-level candidate to the indexes as a condition on their first column (column 0).
// The visitor returns false throughout so that the walk reaches them all. The tree keeps its nodes
// here; RemoveScanConditionNodes takes them out once the scans have been selected.
void TCrvExpression::ExtractScanConditions(TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions,
                                           Int32 owner) {
  WalkAnd(Root.get(), [&](TCrvExprNode* node) {
    if (auto* comparison = ExactNode<TCrvExprNodeComparison>(node)) {
      comparison->OfferScanConditions(indexDefs, conditions, owner, this);
      return false;
    }
    for (Int32 i = 0; i < indexDefs.GetCount(); ++i) {
      const TCrvIndexDef& index = *indexDefs.GetItem(i);
      if (node->IsIndexUsable(0, skNone, owner, index)) node->CreateScanCondition(conditions, index, this);
    }
    return false;
  });
}

// Adds at most one more node to a scan's key. KeyFieldCount is the number of columns already
// covered and so also the index of the next one: with one column covered, column 1 is tried. False
// means that the index has no further column or that no condition fits it.
bool TCrvExpression::ExtendScanCondition(TCrvScanSearchCondition& condition, const TCrvIndexDef& indexDef) {
  const Int32 column = condition.KeyFieldCount;
  if (column >= indexDef.GetColumnCount()) return false;
  return WalkAnd(Root.get(), [&](TCrvExprNode* node) {
    // A node already in this key is not offered again.
    for (TCrvExprNode* covered : condition.CoveredNodes)
      if (covered == node) return false;
    if (!node->IsIndexUsable(column, condition.ScanKind, -1, indexDef)) return false;
    node->AddToScanCondition(condition, indexDef, this);
    return true;
  });
}

// Tells whether some top-level equality on the first column of the index holds for the record in
// recordBuffer. Where evaluating a conjunct raises, it counts as not holding and the walk goes on
// to the next.
bool TCrvExpression::HoldsKeyEquality(const TCrvIndexDef& indexDef, Int32 owner, Byte* recordBuffer) {
  return WalkAnd(Root.get(), [&](TCrvExprNode* node) {
    if (node->Operator != eoEqual) return false;
    auto* comparison = ExactNode<TCrvExprNodeComparison>(node);
    TCrvExprNodeField* field;
    TCrvExprNode* value;
    if (!comparison || !comparison->FindIndexOperands(field, value)) return false;
    try {
      // Asking reads the value, which may fail as the comparison would.
      if (!comparison->OperandsServe(field, value, 0, skNone, owner, indexDef)) return false;
      // A NULL value could equal a NULL field, which a unique index may hold more than once.
      if (value->GetValue()->IsNull()) return false;
      // The comparison is bound to the record only after the checks above have passed, and it
      // stays bound to that buffer afterwards.
      comparison->AssignRecordBuffer(recordBuffer, false);
      comparison->Prepare();
      return comparison->GetValue()->GetAsBoolean();
    } catch (const fw::Exception&) {
      return false;
    }
  });
}

// Takes the nodes that the selected scans already guarantee out of the condition, so they are not
// tested again for each row. The other conditions, and ranges covered on one side only, stay in
// the tree.
void TCrvExpression::RemoveScanConditionNodes(TCrvScanSearchConditionArray& conditions,
                                              const std::bitset<256>& selected, Int32 extraIndex) {
  // The bitset holds 256 positions; extraIndex names one more condition without that limit, and -1
  // matches none.
  auto isSelected = [&](Int32 i) { return i == extraIndex || (i < 256 && selected.test(static_cast<std::size_t>(i))); };
  // A BETWEEN is covered by the two ends of its range: the scan holds it only when it
  // runs between both (and a condition merged from one end still holds that end). So is an
  // upper bound that never matches NULL, whose other end lies above the NULL keys.
  auto coveringCount = [&](TCrvExprNode* node) {
    // For x BETWEEN 3 AND 7 with only the lower end selected the count is 1 and the node stays;
    // with both ends it is 2 and the node can go.
    int n = 0;
    for (Int32 i = 0; i < conditions.Count(); ++i) {
      if (!isSelected(i)) continue;
      const TCrvScanSearchCondition& c = *conditions.Items(i);
      const std::size_t pairs = std::min(c.CoveredExpressions.size(), c.CoveredNodes.size());
      for (std::size_t k = 0; k < pairs; ++k)
        if (c.CoveredExpressions[k] == this && c.CoveredNodes[k] == node) ++n;
    }
    return n;
  };
  for (Int32 i = 0; i < conditions.Count(); ++i) {
    if (!isSelected(i)) continue;
    const TCrvScanSearchCondition& c = *conditions.Items(i);
    const std::size_t pairs = std::min(c.CoveredExpressions.size(), c.CoveredNodes.size());
    for (std::size_t k = 0; k < pairs; ++k) {
      // A scan condition may cover nodes of several expressions; each expression removes only its
      // own.
      if (c.CoveredExpressions[k] != this) continue;
      TCrvExprNode* node = c.CoveredNodes[k];
      if (!node) continue;
      if (node->Operator == eoBetween && ExactNode<TCrvExprNodeBoolean>(node) && coveringCount(node) < 2) continue;
      // An upper bound that never matches NULL alike: it needs the end above the NULL keys.
      if (auto* comparison = ExactNode<TCrvExprNodeComparison>(node);
          comparison && comparison->NeedsNotNullEnd() && coveringCount(node) < 2)
        continue;
      if (Root.get() == node) {
        DetachedNodes.push_back(std::move(Root));
        continue;
      }
      if (!Root) continue;
      auto& children = Root->Children;
      for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() != node) continue;
        // Moved rather than deleted, because CoveredNodes holds plain pointers: a BETWEEN covered
        // at both ends is met twice, and the second time its operator is still read before the
        // search finds nothing. DetachedNodes also lets AttachNodeToExpression put it back.
        DetachedNodes.push_back(std::move(*it));
        children.erase(it);
        break;
      }
    }
  }
}

// Tells an expression from a plain constant by evaluating the text and comparing the printed
// result with it: "1+2" prints as 3 and is an expression, "5" prints as itself and is not. NULL
// prints as an empty text, which differs from the non-empty input.
bool IsDefaultValueExpression(const TCrvVariant& value) {
  if (value.IsNull() || !value.IsString()) return false;
  const UnicodeString text = value.GetAsWideString();
  if (text.empty()) return false;
  TCrvExpression expression;
  if (!expression.ParseText(text) || expression.HasFieldOperand()) return false;
  TCrvVariant* result = expression.GetValue(true);
  if (!result) return false;
  const UnicodeString printed = result->IsNull() ? UnicodeString() : result->GetAsWideString();
  return printed != text;
}

void InstallExpressionServices() {
  // Filters install the services on first use, from any thread: the table is filled once,
  // never rewritten while a cursor may be calling through it.
  static std::once_flag installed;
  std::call_once(installed, [] {
  TCrvExpressionServices& s = ExpressionServices();
  s.IsDefaultValueExpression = [](const TCrvVariant& value) { return IsDefaultValueExpression(value); };
  // Filters and default values both come here: a condition parses every value expression
  // too, so one grammar serves both. Field references bind later (AssignCursor).
  s.CreateExpression = [](const UnicodeString& text) -> TCrvExpression* {
    // The unique_ptr frees the half-built expression when parsing raises; after release the caller
    // owns the pointer and gives it back through FreeExpression.
    auto expression = std::make_unique<TCrvExpression>();
    try {
      expression->ParseFilter(nullptr, text, false, false);
    } catch (const fw::Exception&) {
      return nullptr;
    }
    return expression.release();
  };
  s.FreeExpression = [](TCrvExpression* expression) { delete expression; };
  // A filter that does not parse is refused with the parser's own message, which says what
  // was found where: the user typed the text and has to mend it.
  s.CreateFilter = [](const UnicodeString& text, bool caseInsensitive, bool partialCompare) -> TCrvExpression* {
    auto expression = std::make_unique<TCrvExpression>();
    expression->ParseFilter(nullptr, text, partialCompare, caseInsensitive);
    return expression.release();
  };
  s.CreateLocate = [](TCrvCursor* cursor, const UnicodeString& fieldNames, bool partialKey, bool caseInsensitive,
                      const std::vector<TCrvVariant*>& keyValues) -> TCrvExpression* {
    std::vector<TCrvVariant> keys(keyValues.size());
    // A null pointer among the keys is skipped, which leaves that key as a default-constructed
    // variant and keeps the positions in step with the field names.
    for (std::size_t i = 0; i < keyValues.size(); ++i)
      if (keyValues[i]) keys[i].Assign(*keyValues[i], true);
    auto expression = std::make_unique<TCrvExpression>();
    expression->PrepareLocate(cursor, fieldNames, partialKey, caseInsensitive, keys);
    return expression.release();
  };
  s.CreateFieldComparison = [](TCrvCursor* cursor, const UnicodeString& fieldName, const TCrvVariant& value,
                               fw::Byte comparisonOperator) -> TCrvExpression* {
    auto expression = std::make_unique<TCrvExpression>();
    expression->PrepareFieldComparison(cursor, fieldName, value, comparisonOperator);
    return expression.release();
  };
  s.BuildExpressionIndexConditions = [](TCrvExpression* expression, TCrvIndexDefs& indexDefs,
                                        TCrvScanSearchConditionArray& conditions, TCrvCursor* cursor) {
    // Without a cursor there is no session to name as the owner, and -1 is passed instead.
    expression->ExtractScanConditions(indexDefs, conditions, cursor ? cursor->SessionID() : -1);
  };
  s.ExtendIndexCondition = [](TCrvExpression* expression, TCrvScanSearchCondition& condition,
                              const TCrvIndexDef& indexDef) {
    return expression->ExtendScanCondition(condition, indexDef);
  };
  s.HoldsKeyEquality = [](TCrvExpression* expression, const TCrvIndexDef& indexDef, Int32 owner,
                         fw::Byte* recordBuffer) {
    return expression && expression->HoldsKeyEquality(indexDef, owner, recordBuffer);
  };
  s.DetachNodeFromExpression = [](TCrvExpression* expression, TCrvScanSearchConditionArray& conditions, Int32 first,
                                  Int32 second) {
    // The first position goes into the bitset and the second is passed as the extra index; a
    // negative value in either selects nothing.
    std::bitset<256> selected;
    if (first >= 0 && first < 256) selected.set(static_cast<std::size_t>(first));
    expression->RemoveScanConditionNodes(conditions, selected, second);
  };
  s.AttachNodeToExpression = [](TCrvExpression* expression, TCrvExprNode* node) {
    auto& held = expression->DetachedNodes;
    for (auto it = held.begin(); it != held.end(); ++it) {
      if (it->get() != node) continue;
      // Ownership is taken out of the list before the erase, which would otherwise destroy the
      // node. A node that is not in the list is ignored.
      TCrvExprNodePtr owned = std::move(*it);
      held.erase(it);
      expression->AddAndNode(std::move(owned));
      return;
    }
  };
  s.AssignCursor = [](TCrvExpression* expression, TCrvCursor* cursor, bool, bool) {
    if (expression) expression->AssignCursor(cursor, nullptr, nullptr);
  };
  s.AssignRecordBuffer = [](TCrvExpression* expression, const fw::Byte* recordBuffer) {
    // The nodes only read through the buffer.
    if (expression) expression->AssignRecordBuffer(const_cast<Byte*>(recordBuffer), false);
  };
  s.GetValue = [](TCrvExpression* expression, bool keepNull) {
    return expression ? expression->GetValue(keepNull) : nullptr;
  };
  // A missing expression answers false here but counts as an empty condition below, so a caller
  // has to ask IsEmptyCondition to tell "no filter" from "row rejected".
  s.GetBooleanValue = [](TCrvExpression* expression) { return expression && expression->GetBooleanValue(); };
  s.IsEmptyCondition = [](TCrvExpression* expression) { return !expression || expression->IsEmptyCondition(); };
  });
}

}  // namespace crv
