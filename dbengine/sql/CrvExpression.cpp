#include "dbengine/sql/CrvExpression.h"

#include "dbengine/core/CrvDefinitionLists.h"

namespace crv {

namespace {

bool IsAnd(const TCrvExprNode* n) {
  return n && n->Operator == eoAnd && dynamic_cast<const TCrvExprNodeBoolean*>(n) != nullptr;
}

bool IsScanCandidate(const TCrvExprNode* n) {
  if (dynamic_cast<const TCrvExprNodeComparison*>(n)) return true;
  return dynamic_cast<const TCrvExprNodeBoolean*>(n) && (n->Operator == eoIsNull || n->Operator == eoIsNotNull);
}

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
  TToken token;
  if (!lexer.GetCurrentToken(token))
    throw ECrvException(30118, u"Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
  TCrvExprParser parser(lexer, Cursor, CaseInsensitive, PartialCompare);
  Root = parser.SearchCondition();
  if (!Root)
    throw ECrvException(30066, u"Boolean expression expected, but '%s' found at line %d, column %d",
                        {parser.Token().Text, parser.Token().Line, parser.Token().Column});
  FlattenAnd();
  if (Cursor) Root->Prepare();
}

void TCrvExpression::ParseValue(TCrvLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token))
    throw ECrvException(30136, u"Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
  TCrvExprParser parser(lexer, Cursor, CaseInsensitive, PartialCompare);
  Root = parser.ValueExpression();
}

bool TCrvExpression::ParseText(const UnicodeString& text) {
  try {
    TCrvLexer lexer(text, true, nullptr);
    if (!lexer.NextCommand()) return false;
    ParseValue(lexer);
    TToken rest;
    return Root && lexer.CommandCount() == 1 && !lexer.GetCurrentToken(rest);
  } catch (const fw::Exception&) {
    return false;
  }
}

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

void TCrvExpression::AddAndNode(TCrvExprNodePtr node) {
  if (Root)
    Root->AddChild(std::move(node));
  else
    Root = std::move(node);
}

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

TCrvVariant* TCrvExpression::GetValue(bool keepNull) {
  if (!Root) return nullptr;
  TCrvVariant* v = Root->GetValue();
  if (v->IsNull() && !keepNull) {
    v->Clear(bdtLogical);
    v->SetAsBoolean(false);
  }
  return v;
}

bool TCrvExpression::GetBooleanValue() {
  if (!Root) throw ECrvException(30110, u"Value is Null");
  return GetValue(false)->GetAsBoolean();
}

bool TCrvExpression::IsEmptyCondition() const {
  return !Root || (dynamic_cast<const TCrvExprNodeBoolean*>(Root.get()) && Root->ChildCount() == 0);
}

void TCrvExpression::GetFieldName(UnicodeString& tableName, UnicodeString& fieldName) const {
  auto* f = dynamic_cast<const TCrvExprNodeField*>(Root.get());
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

void TCrvExpression::ExtractScanConditions(TCrvIndexDefs& indexDefs, TCrvScanSearchConditionArray& conditions,
                                           Int32 owner) {
  WalkAnd(Root.get(), [&](TCrvExprNode* node) {
    for (Int32 i = 0; i < indexDefs.GetCount(); ++i) {
      const TCrvIndexDef& index = *indexDefs.GetItem(i);
      if (node->IsIndexUsable(0, skNone, owner, index)) node->CreateScanCondition(conditions, index, this);
    }
    return false;
  });
}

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

}  // namespace crv
