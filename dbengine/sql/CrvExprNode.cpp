#include "dbengine/sql/CrvExprNode.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvLexer.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

UnicodeString OperatorName(Byte op) {
  static const char16_t* const names[] = {
      nullptr, u"=",    u"<>",  u">",   u"<",     u">=",      u"<=",      u"NOT",  u"AND",     u"OR",
      nullptr, nullptr, nullptr, nullptr, nullptr, u"LIKE",    u"NOT LIKE", u"IS NULL", u"IS NOT NULL", nullptr,
      nullptr, u"+",    u"-",   u"*",   u"/",     u"||",      u"UPPER",   u"LOWER", u"TRIM",    u"LTRIM",
      u"RTRIM", nullptr, nullptr, nullptr, u"SUM",  u"AVG",     u"MIN",     u"MAX",  u"COUNT",   u"COUNT(*)"};
  if (op < std::size(names) && names[op]) return names[op];
  return u"unknown";
}

// ---- TCrvExprNode ---------------------------------------------------------------------

TCrvExprNode::TCrvExprNode(bool caseInsensitive, bool partialCompare)
    : CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

TCrvExprNode::TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive)
    : Operator(op), CaseInsensitive(caseInsensitive), PartialCompare(partialCompare) {}

TCrvExprNode::TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive) {
  Children.push_back(std::move(a));
}

TCrvExprNode::TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr b, TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive) {
  Children.push_back(std::move(a));
  Children.push_back(std::move(b));
}

TCrvExprNode::TCrvExprNode(Byte op, bool partialCompare, bool caseInsensitive, TCrvExprNodePtr c, TCrvExprNodePtr b,
                           TCrvExprNodePtr a)
    : TCrvExprNode(op, partialCompare, caseInsensitive) {
  Children.push_back(std::move(a));
  Children.push_back(std::move(b));
  Children.push_back(std::move(c));
}

TCrvExprNode::~TCrvExprNode() = default;

void TCrvExprNode::Prepare() {
  for (auto& c : Children)
    if (c) c->Prepare();
}

void TCrvExprNode::EvaluateRow() {}

TCrvVariant* TCrvExprNode::GetRowValue(Int32) { return nullptr; }

bool TCrvExprNode::IsAggregated() {
  for (auto& c : Children)
    if (c && c->IsAggregated()) return true;
  return false;
}

bool TCrvExprNode::IsCountAll() { return false; }

void TCrvExprNode::ResetAggregate() {
  for (auto& c : Children)
    if (c) c->ResetAggregate();
}

void TCrvExprNode::AccumulateAggregate() {
  for (auto& c : Children)
    if (c) c->AccumulateAggregate();
}

void TCrvExprNode::SetAggregateCount(Int32) {}

void TCrvExprNode::AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor) {
  for (auto& c : Children)
    if (c) c->AssignAO(ao, otherAO, cursor);
}

void TCrvExprNode::AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor) {
  for (auto& c : Children)
    if (c) c->AssignCursor(cursor, ao, outerCursor);
}

void TCrvExprNode::AssignRecordBuffer(Byte* recordBuffer, bool outer) {
  for (auto& c : Children)
    if (c) c->AssignRecordBuffer(recordBuffer, outer);
}

void TCrvExprNode::ReassignCurrentRecords() {
  for (auto& c : Children)
    if (c) c->ReassignCurrentRecords();
}

TCrvAdvancedFieldType TCrvExprNode::GetDataType() {
  TCrvAdvancedFieldType result = adtUnknown;
  bool first = true;
  for (auto& c : Children) {
    if (!c) continue;
    const TCrvAdvancedFieldType t = c->GetDataType();
    result = first ? t : BinaryOperationAdvancedType(result, t, false);
    first = false;
    if (result == adtUnknown) break;
  }
  if (result == adtUnknown) throw ECrvException(30283, u"Cannot determine expression type");
  return result;
}

Int32 TCrvExprNode::GetDataSize() {
  if (Operator != eoSum && Operator != eoConcat) return 0;
  if (!IsStringBaseFieldType(AdvancedToBaseFieldType(GetDataType()))) return 0;
  Int32 size = 0;
  for (auto& c : Children)
    if (c) size += c->GetDataSize();
  return size;
}

Int32 TCrvExprNode::GetPrecision() { return 0; }

bool TCrvExprNode::CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) {
  for (auto& c : Children)
    if (c && !c->CanEvaluateOnAO(ao, otherAO, flag, cursor)) return false;
  return true;
}

bool TCrvExprNode::IsIndexUsable(Int32, TCrvScanKind, Int32, const TCrvIndexDef&) { return false; }

void TCrvExprNode::CreateScanCondition(TCrvScanSearchConditionArray&, const TCrvIndexDef&, TCrvExpression*) {}

void TCrvExprNode::AddToScanCondition(TCrvScanSearchCondition&, const TCrvIndexDef&, TCrvExpression*) {}

bool TCrvExprNode::IsJoinEquality(TCrvAO*, TCrvAO*) { return false; }

void TCrvExprNode::ResolveAliases(const TCrvSelectListItem* items, Int32 count) {
  for (auto& c : Children)
    if (c) c->ResolveAliases(items, count);
}

bool TCrvExprNode::UsesOnlyFields(const UnicodeString& fieldNames) {
  for (auto& c : Children)
    if (c && !c->UsesOnlyFields(fieldNames)) return false;
  return true;
}

TCrvExprNodePtr TCrvExprNode::CopyParsed(const TCrvParsedCopy&) const { return nullptr; }

bool TCrvExprNode::CopyParsedInto(TCrvExprNode& node, const TCrvParsedCopy& copy) const {
  CopyOptionsTo(node);
  if (!Value.IsNull() || Value.DataType() != bdtUnknown) node.Value.Assign(Value, true);
  node.Children.reserve(Children.size());
  for (const TCrvExprNodePtr& child : Children) {
    if (!child) return false;
    TCrvExprNodePtr c = child->CopyParsed(copy);
    if (!c) return false;
    node.Children.push_back(std::move(c));
  }
  return true;
}

bool TCrvExprNode::CopyParsedOver(TCrvExprNode&, const TCrvParsedCopy&) const { return false; }

namespace {

// As to.Assign(from, true), the block that to owns serving again when it has the size.
void AssignCopy(TCrvVariant& to, const TCrvVariant& from) {
  if (!from.IsNull() && from.DataSize() > 0)
    to.SetData(from.Data(), from.DataSize(), true, from.DataType());
  else
    to.Assign(from, true);
}

}  // namespace

bool TCrvExprNode::CopyParsedOverShared(TCrvExprNode& node, const TCrvParsedCopy& copy, bool keepResult) const {
  if (node.Children.size() != Children.size()) return false;
  CopyOptionsTo(node);
  // A fresh node's value is empty: the value of the run before goes.
  if (!Value.IsNull() || Value.DataType() != bdtUnknown)
    AssignCopy(node.Value, Value);
  else if (!keepResult || node.Value.DataType() != bdtLogical || node.Value.IsReference())
    node.Value.Clear(bdtUnknown);
  for (std::size_t i = 0; i < Children.size(); ++i) {
    const TCrvExprNode* from = Children[i].get();
    TCrvExprNode* to = node.Children[i].get();
    if (!from || !to || !from->CopyParsedOver(*to, copy)) return false;
  }
  return true;
}

bool TCrvExprNode::IsReusableTree(const TCrvExprNode& node) noexcept {
  // The class a node most likely has is asked first: telling two classes apart costs more
  // than finding the one a node has. Comparisons have operands, constants and fields none.
  const bool known = node.Children.empty()
                         ? ExactNode<TCrvExprNodeField>(&node) || ExactNode<TCrvExprNodeConst>(&node) ||
                               ExactNode<TCrvExprNodeComparison>(&node)
                         : ExactNode<TCrvExprNodeComparison>(&node) || ExactNode<TCrvExprNodeField>(&node) ||
                               ExactNode<TCrvExprNodeConst>(&node);
  if (!known) return false;
  for (const TCrvExprNodePtr& child : node.Children)
    if (!child || !IsReusableTree(*child)) return false;
  return true;
}

namespace {

const TCrvExprNodeField* PlainField(const TCrvExprNode* node) {
  return ExactNode<TCrvExprNodeField>(node);
}

}  // namespace

bool TCrvExprNode::IsIndexableFieldOperand(const TCrvExprNode* node) {
  if (!node) return false;
  if (const auto* f = PlainField(node)) return !f->IsOuterReference;
  if ((node->Operator == eoUpper || node->Operator == eoLower) &&
      dynamic_cast<const TCrvExprNodeStringFunction*>(node) && node->ChildCount() == 1) {
    const auto* f = PlainField(node->Child(0));
    return f && !f->IsOuterReference;
  }
  return false;
}

bool TCrvExprNode::IsIndexableValueOperand(const TCrvExprNode* node) {
  if (ExactNode<TCrvExprNodeConst>(node)) return true;
  if (const auto* f = PlainField(node)) return f->IsOuterReference;
  // An expression of the row under test (x.A + 1, 'n' || x.S): the key the inner table is
  // sought by for that row, computed when the scan is set up as a constant's value is.
  if (!node || node->Children.empty()) return false;
  const bool computes =
      (dynamic_cast<const TCrvExprNodeArithmetic*>(node) && node->Operator != eoRand) ||
      dynamic_cast<const TCrvExprNodeStringFunction*>(node) || dynamic_cast<const TCrvExprNodeCast*>(node) ||
      (dynamic_cast<const TCrvExprNodeDateFunction*>(node) &&
       (node->Operator == eoToDate || node->Operator == eoToString || node->Operator == eoExtract));
  if (!computes) return false;
  for (const TCrvExprNodePtr& child : node->Children)
    if (!child || !IsIndexableValueOperand(child.get())) return false;
  return true;
}

void TCrvExprNode::AddScanKeyValue(const TCrvVariant& value, TCrvCursor& cursor, TCrvScanSearchCondition& condition,
                                   TCrvExpression* expression, Int32 fieldNo) {
  // The cursor casts the value it writes to the field's type: hand it a copy, so that a
  // constant of the tree keeps its own type. A NULL, or a value of the field's type
  // already, it writes as it is, leaving the value alone.
  const TCrvFieldDefs* defs = cursor.FieldDefs.get();
  const TCrvFieldDef* def = defs && fieldNo >= 0 && fieldNo < defs->GetCount() ? defs->GetItem(fieldNo) : nullptr;
  const bool asItIs = value.IsNull() || (def && def->BaseFieldType == value.DataType());
  if (asItIs && !value.IsNull() && value.IsString() && value.DataSize() > def->MemoryDataSize) {
    // A text read from a wider column borrows that column's whole field: the key is its
    // text alone, which the caller found to fit the key's column.
    const Int32 unit = value.IsWideString() ? 2 : 1;
    TCrvVariant key;
    key.SetData(value.Data(), (value.GetStringLength() + 1) * unit, true, value.DataType());
    cursor.SetFieldValue(key, fieldNo, condition.KeyBuffer, true);
  } else if (asItIs) {
    cursor.SetFieldValue(const_cast<TCrvVariant&>(value), fieldNo, condition.KeyBuffer, true);
  } else {
    TCrvVariant key;
    key.Assign(value, true);
    cursor.SetFieldValue(key, fieldNo, condition.KeyBuffer, true);
  }
  ++condition.KeyFieldCount;
  condition.CoveredExpressions.push_back(expression);
  condition.CoveredNodes.push_back(this);
}

// ---- TCrvExprNodeConst ----------------------------------------------------------------

namespace {

// A parameter's value for a copy of the parsed node, typed as the parser types it: a NULL
// parameter, whatever type it was given, is a NULL number, as the word NULL is (without a
// type it has no column type a query's result could take, and with one it would join as
// an empty text or count as a day).
void TypeParameterNull(TCrvVariant& value, const TToken& token) {
  if (value.IsNull() && (token.NullParameter || value.DataType() == bdtUnknown)) value.Clear(bdtInteger);
}

}  // namespace

const TToken* TCrvExprNodeConst::ParameterValueToken(const TCrvParsedCopy& copy) const {
  if (!copy.Tokens || ParameterToken < 0 || static_cast<std::size_t>(ParameterToken) >= copy.Tokens->size())
    return nullptr;
  const TToken& token = (*copy.Tokens)[static_cast<std::size_t>(ParameterToken)];
  if (token.Kind != tktParameter || !token.Value || !Children.empty()) return nullptr;
  return &token;
}

TCrvExprNodePtr TCrvExprNodeConst::CopyParsed(const TCrvParsedCopy& copy) const {
  auto node = std::make_unique<TCrvExprNodeConst>();
  node->NullWord = NullWord;
  node->ParameterToken = ParameterToken;
  if (ParameterToken < 0) {
    if (!CopyParsedInto(*node, copy)) return nullptr;
    return node;
  }
  // The parameter's value of this run, in place of the one the statement was parsed with.
  const TToken* token = ParameterValueToken(copy);
  if (!token) return nullptr;
  CopyOptionsTo(*node);
  node->Value.Assign(*token->Value, true);
  TypeParameterNull(node->Value, *token);
  // A NULL is no value whatever the run before was given.
  node->NullWord = token->NullParameter;
  if (copy.ParameterTokens) copy.ParameterTokens->push_back(ParameterToken);
  return node;
}

bool TCrvExprNodeConst::CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const {
  auto* own = ExactNode<TCrvExprNodeConst>(&node);
  if (!own) return false;
  own->NullWord = NullWord;
  own->ParameterToken = ParameterToken;
  if (ParameterToken < 0) return CopyParsedOverShared(*own, copy);
  // As CopyParsed: the parameter's value of this run.
  const TToken* token = ParameterValueToken(copy);
  if (!token || !own->Children.empty()) return false;
  CopyOptionsTo(*own);
  AssignCopy(own->Value, *token->Value);
  TypeParameterNull(own->Value, *token);
  own->NullWord = token->NullParameter;
  if (copy.ParameterTokens) copy.ParameterTokens->push_back(ParameterToken);
  return true;
}

TCrvAdvancedFieldType TCrvExprNodeConst::GetDataType() { return BaseToAdvancedFieldType(Value.DataType()); }

Int32 TCrvExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsString()) return 0;
  const Int32 length = Value.GetStringLength();
  return Value.IsWideString() ? length * 2 : length;
}

// ---- TCrvExprNodeField ----------------------------------------------------------------

TCrvExprNodeField::TCrvExprNodeField(TCrvCursor* cursor, const UnicodeString& tableName,
                                     const UnicodeString& fieldName)
    : TCrvExprNode(true, false), TableName(tableName), FieldName(fieldName) {
  exactKind_ = kExactKind;
  if (cursor) AssignCursor(cursor, nullptr, nullptr);
}

Int32 TCrvExprNodeField::FindInCursor(TCrvCursor& cursor) const {
  auto search = [&](const UnicodeString& name) -> Int32 {
    if (name.empty()) return -1;
    if (cursor.FieldDefs) {
      const Int32 i = cursor.FieldDefs->IndexOfName(name);
      if (i >= 0) return i;
    }
    if (cursor.VisibleFieldDefs) {
      const Int32 i = cursor.VisibleFieldDefs->IndexOfName(name);
      if (i >= 0) {
        const Int32 tableNo = cursor.VisibleFieldDefs->GetItem(i)->TableFieldNo;
        if (cursor.FieldDefs && tableNo >= 0 && tableNo < cursor.FieldDefs->GetCount()) return tableNo;
      }
    }
    return -1;
  };
  const Int32 byName = search(FieldName);
  return byName >= 0 ? byName : search(LinkName);
}

void TCrvExprNodeField::BindToCursor(TCrvCursor& cursor, Int32 fieldNo) {
  Cursor = &cursor;
  AO = nullptr;
  const TCrvFieldDef* def = cursor.FieldDefs->GetItem(fieldNo);
  FieldNo = fieldNo;
  ValueOffset = def->MemoryOffset;
  AdvancedType = def->AdvancedFieldType;
  BaseType = def->BaseFieldType;
  DataSize = def->Size;
  memoryDataSize_ = def->MemoryDataSize;
  RecordBuffer = nullptr;
  AssignRecordBuffer(cursor.CurrentRecord, IsOuterReference);
}

bool TCrvExprNodeField::BindToAO(TCrvAO& ao, bool outer) {
  std::vector<Int32> numbers;
  if (ao.FindFields(FieldName, TableName, !SearchFlag, &numbers, true, SearchFlag && !outer) < 1 || numbers.empty())
    return false;
  AO = &ao;
  Cursor = nullptr;
  RecordBuffer = nullptr;
  FieldNo = numbers.front();
  LinkName = ao.LinkName(FieldNo);
  ValueOffset = 0;
  AdvancedType = ao.LinkType(FieldNo);
  BaseType = AdvancedToBaseFieldType(AdvancedType);
  DataSize = ao.LinkSize(FieldNo);
  memoryDataSize_ = 0;
  return true;
}

bool TCrvExprNodeField::BindToFarScope() {
  if (ScopeAO) {
    if (!BindToAO(*ScopeAO, true)) throw ECrvException(30197, u"Field '%s' not found", {TableName + u"." + FieldName});
    return true;
  }
  if (!ScopeCursor) return false;
  const Int32 no = FindInCursor(*ScopeCursor);
  if (no < 0) throw ECrvException(30115, u"Field '%s' not found", {FieldName});
  BindToCursor(*ScopeCursor, no);
  return true;
}

void TCrvExprNodeField::AssignCursor(TCrvCursor* cursor, TCrvAO* ao, TCrvCursor* outerCursor) {
  if (!cursor) throw ECrvException(30202, u"Value is Null");
  ++CursorBindings;
  lastBinding_ = TLastBinding::None;
  if (ao) AO = nullptr;
  if (outerCursor) Cursor = nullptr;
  if (IsOuterReference && BindToFarScope()) {
    lastBinding_ = Cursor ? TLastBinding::ToCursor : TLastBinding::ToOperator;
    return;
  }
  if (IsOuterReference) {
    const Int32 no = outerCursor ? FindInCursor(*outerCursor) : -1;
    if (no >= 0)
      BindToCursor(*outerCursor, no);
    else if (!ao || !BindToAO(*ao))
      return;
  } else {
    AO = nullptr;
    Cursor = nullptr;
    Int32 no = FindInCursor(*cursor);
    if (no >= 0) {
      BindToCursor(*cursor, no);
    } else if (outerCursor && (no = FindInCursor(*outerCursor)) >= 0) {
      BindToCursor(*outerCursor, no);
    }
  }
  if (!AO && !Cursor) throw ECrvException(30115, u"Field '%s' not found", {FieldName});
  lastBinding_ = Cursor ? TLastBinding::ToCursor : TLastBinding::ToOperator;
}

void TCrvExprNodeField::ReassignCurrentRecords() {
  // As BindToCursor and BindToAO leave the buffer; a binding left as it was keeps its own.
  switch (lastBinding_) {
    case TLastBinding::ToCursor: RecordBuffer = Cursor ? Cursor->CurrentRecord : nullptr; break;
    case TLastBinding::ToOperator: RecordBuffer = nullptr; break;
    case TLastBinding::None: break;
  }
}

void TCrvExprNodeField::AssignAO(TCrvAO* ao, TCrvAO* otherAO, TCrvCursor* cursor) {
  Cursor = nullptr;
  RecordBuffer = nullptr;
  if (IsOuterReference && BindToFarScope()) return;
  if (OuterByTableName) {
    // The enclosing query answers to the qualifier (CanEvaluateOnAO made sure of it),
    // whose own table the name would otherwise find here as well.
    if (otherAO && BindToAO(*otherAO, true)) return;
    if (cursor && FindInCursor(*cursor) >= 0) {
      AssignCursor(cursor, otherAO, cursor);
      return;
    }
  }
  if (ao && BindToAO(*ao)) return;
  if (otherAO && BindToAO(*otherAO, IsOuterReference)) return;
  if (IsOuterReference && cursor) {
    AssignCursor(cursor, otherAO, cursor);
    return;
  }
  if (!AO && !Cursor) throw ECrvException(30197, u"Field '%s' not found", {TableName + u"." + FieldName});
}

void TCrvExprNodeField::AssignRecordBuffer(Byte* recordBuffer, bool outer) {
  if (outer == IsOuterReference) RecordBuffer = recordBuffer;
}

namespace {

bool IsMemoType(TCrvAdvancedFieldType t) { return IsMemoAdvancedFieldType(t); }

}  // namespace

void TCrvExprNodeField::SetMemoText(const Byte* bytes, std::size_t size) { MemoText(Value, AdvancedType, bytes, size); }

bool TCrvExprNodeField::ReadMemoFromBuffer() {
  if (!IsMemoType(AdvancedType)) return false;
  auto* local = dynamic_cast<TCrvLocalCursor*>(Cursor);
  TCrvTableData* table = local ? local->TableData() : nullptr;
  if (!table || !table->FieldManager || !table->FieldManager->FieldDefs || FieldNo < 0 ||
      FieldNo >= table->FieldManager->FieldDefs->GetCount())
    return false;
  std::vector<Byte> bytes;
  switch (table->ReadBlobValue(local->SessionID(), RecordBuffer, FieldNo, bytes)) {
    case bvrNull: Value.Clear(AdvancedType == adtWideMemo ? bdtWideString : bdtString); return true;
    case bvrValue: SetMemoText(bytes.data(), bytes.size()); return true;
    case bvrNotHere: break;
  }
  // Read through a stream the table opens over this buffer, taken for the cursor's current
  // record meanwhile; the BLOB data read for the buffer goes with the stream, also on error.
  Byte* const saved = Cursor->CurrentRecord;
  Cursor->CurrentRecord = RecordBuffer;
  fw::TFinally restore{[&] {
    Cursor->CurrentRecord = saved;
    // A disk table keeps what it read in its BLOB cache; the other stores hold the value
    // itself in the record, which stays.
    if (table->AsDiskTable()) {
      try {
        table->FreeBlobField(RecordBuffer, FieldNo);
      } catch (...) {
      }
    }
  }};
  std::unique_ptr<fw::TStream> stream(table->OpenBlobStream(*Cursor, FieldNo, 1));
  if (!stream) return false;
  const Int64 size = stream->GetSize();
  if (size < 0 || size > static_cast<Int64>(std::numeric_limits<Int32>::max()))
    throw ECrvException(20248, u"Invalid blob field size");
  bytes.resize(static_cast<std::size_t>(size));
  stream->Seek(0, fw::TSeekOrigin::soBeginning);
  bytes.resize(static_cast<std::size_t>(stream->Read(bytes.data(), size)));
  SetMemoText(bytes.data(), bytes.size());
  return true;
}

TCrvVariant* TCrvExprNodeField::GetValue() {
  Value.Clear(bdtUnknown);
  if (!RecordBuffer) {
    if (!AO || FieldNo == -1) throw ECrvException(30196, u"Dataset and AO not assigned");
    AO->GetFieldValue(FieldNo, Value);
    // An operator gives a memo's bytes: as a value of an expression it is its text.
    if (IsMemoType(AdvancedType) && Value.IsBlob()) {
      if (Value.IsNull()) {
        Value.Clear(AdvancedType == adtWideMemo ? bdtWideString : bdtString);
      } else {
        const std::vector<Byte> bytes(static_cast<const Byte*>(Value.Data()),
                                      static_cast<const Byte*>(Value.Data()) + Value.DataSize());
        SetMemoText(bytes.data(), bytes.size());
      }
    }
    return &Value;
  }
  if (GetBufferBit(FieldNo, RecordBuffer)) {
    Value.Clear(IsMemoType(AdvancedType) ? (AdvancedType == adtWideMemo ? bdtWideString : bdtString) : BaseType);
    return &Value;
  }
  if (ReadMemoFromBuffer()) return &Value;
  // A BLOB field (and a memo of a buffer whose table is not known here) holds only a
  // reference to its value in the record. Read through an operator, such a value is a
  // BLOB (its bytes), which compares with no text and no number; the reference must not
  // pass for the text instead, or a condition would quietly match nothing here and fail
  // where the operator evaluates it.
  Value.SetData(RecordBuffer + ValueOffset, memoryDataSize_, false, IsBlobBaseFieldType(BaseType) ? bdtBlob : BaseType);
  return &Value;
}

TCrvAdvancedFieldType TCrvExprNodeField::GetDataType() {
  if (AdvancedType == adtUnknown) throw ECrvException(30284, u"Cannot determine expression type");
  return AdvancedType;
}

Int32 TCrvExprNodeField::ScopeAnswers(TCrvAO* ao, TCrvCursor* cursor, const TCrvAO* cursorOwner, bool mark,
                                      bool flag) {
  const bool qualified = !TableName.empty();
  // An aliased table answers to its alias only: FROM t q hides the name t from the
  // queries inside, which then mean a t further out.
  if (ao && !(qualified && ao->KnowsQualifierOnlyAsAliasedName(TableName)) &&
      ao->FindFields(FieldName, TableName, mark, nullptr, flag, false) == 1)
    return 1;
  if (!cursor) return 0;
  if (qualified) {
    const bool answers =
        cursorOwner ? fw::SameText(TableName, cursorOwner->TableAlias) ||
                          (cursorOwner->TableAlias.empty() && fw::SameText(TableName, cursorOwner->TableName))
                    : fw::SameText(TableName, cursor->TableName);
    if (!answers) return 0;
  }
  return FindInCursor(*cursor) >= 0 ? 2 : 0;
}

void TCrvExprNodeField::RefuseAmbiguousOuterName(const UnicodeString& fieldName) {
  for (const TEnclosingScope* scope = InnermostScope; scope; scope = scope->Outer) {
    // Beyond a level whose tables are not known here nothing can be told.
    if (!scope->QueryFrom) return;
    // A column that a NATURAL or USING join makes of one of either side is one.
    Int32 found = scope->QueryFrom->CountUnqualifiedAnswers(fieldName);
    if (scope->QueryFromOther) found += scope->QueryFromOther->CountUnqualifiedAnswers(fieldName);
    if (found == 0) continue;
    if (found > 1) throw ECrvException(10404, u"Ambiguous field reference to '%s'", {fieldName});
    return;
  }
}

bool TCrvExprNodeField::CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool flag, TCrvCursor* cursor) {
  IsOuterReference = OuterByTableName = false;
  ScopeAO = nullptr;
  ScopeCursor = nullptr;
  const bool markOuter = OuterColumnMarking > 0;
  // The name binds where the nearest query that answers to it is: this query, the next
  // enclosing one, then those further out. A table's own name, where this query reads that
  // table under an alias, is not this query's (DELETE FROM t WHERE EXISTS (SELECT * FROM t
  // q WHERE q.A > t.A) compares with the row being deleted, not with q).
  const bool aliasedName = ao && !TableName.empty() && ao->KnowsQualifierOnlyAsAliasedName(TableName);
  if (!aliasedName && ao && ao->FindFields(FieldName, TableName, false, nullptr, flag, false) == 1) {
    SearchFlag = flag;
    return true;
  }
  // Whether a query further out that is not known here may be the one meant.
  bool unknownBeyond = !otherAO && !cursor;
  if (!unknownBeyond) {
    const TEnclosingScope* next = InnermostScope;
    while (next && !(next->AO == otherAO && next->Cursor == cursor)) next = next->Outer;
    if (ScopeAnswers(otherAO, cursor, next ? next->CursorOwner : nullptr, markOuter, flag)) {
      IsOuterReference = true;
      OuterByTableName = aliasedName;
      SearchFlag = flag;
      return true;
    }
    for (const TEnclosingScope* far = next ? next->Outer : nullptr; far; far = far->Outer) {
      if (!far->AO && !far->Cursor) {
        unknownBeyond = true;
        break;
      }
      const Int32 found = ScopeAnswers(far->AO, far->Cursor, far->CursorOwner, markOuter, flag);
      if (found) {
        IsOuterReference = true;
        if (found == 1)
          ScopeAO = far->AO;
        else
          ScopeCursor = far->Cursor;
        SearchFlag = flag;
        return true;
      }
    }
  }
  // Asked whether its query stands alone, a name that nothing here answers to may well be
  // an enclosing query's: the query is then run anew for every outer row, which is right
  // either way.
  if (unknownBeyond && CorrelationProbes > 0) return false;
  // No query in reach answers to the name as written: a field with no qualifier, or one
  // that names no aliased table, is looked for by its name alone. A table read under an
  // alias answers to its alias only, here as in every query around: its own name is not in
  // scope, and taking it for that table (or a nearer one) would read another table's rows.
  const bool qualified = !TableName.empty();
  bool qualifies = false;
  if (ao && !aliasedName && ao->FindFields(FieldName, TableName, false, nullptr, flag, false) == 1) {
    qualifies = true;
  } else if (otherAO && !(qualified && otherAO->KnowsQualifierOnlyAsAliasedName(TableName)) &&
             otherAO->FindFields(FieldName, TableName, markOuter, nullptr, flag, false) == 1) {
    qualifies = IsOuterReference = true;
  } else if (cursor && !aliasedName && FindInCursor(*cursor) >= 0) {
    qualifies = IsOuterReference = true;
  }
  if (qualifies) SearchFlag = flag;
  return qualifies;
}

bool TCrvExprNodeField::UsesOnlyFields(const UnicodeString& fieldNames) {
  // A column of the row under test is one value for every group.
  if (IsOuterReference || ScopeAO || ScopeCursor) return true;
  const UnicodeString name = fw::UpperCase(FieldName);
  std::size_t start = 0;
  while (start <= fieldNames.size()) {
    std::size_t end = fieldNames.find(u';', start);
    if (end == UnicodeString::npos) end = fieldNames.size();
    if (fw::UpperCase(fw::Trim(fieldNames.substr(start, end - start))) == name) return true;
    start = end + 1;
  }
  return false;
}

void TCrvExprNodeField::CopyFieldTo(TCrvExprNodeField& node) const {
  node.Cursor = nullptr;
  node.AO = nullptr;
  node.RecordBuffer = nullptr;
  node.LinkName = LinkName;
  node.FieldNo = FieldNo;
  node.ValueOffset = ValueOffset;
  node.AdvancedType = AdvancedType;
  node.BaseType = BaseType;
  node.DataSize = DataSize;
  node.IsOuterReference = IsOuterReference;
  node.OuterByTableName = OuterByTableName;
  // A scope further out belongs to the run that found it.
  node.ScopeAO = nullptr;
  node.ScopeCursor = nullptr;
  node.SearchFlag = SearchFlag;
  node.memoryDataSize_ = memoryDataSize_;
}

TCrvExprNodePtr TCrvExprNodeField::CopyParsed(const TCrvParsedCopy& copy) const {
  // Only a field not bound yet: a binding belongs to the plan that made it.
  if (Cursor || AO || RecordBuffer) return nullptr;
  auto node = std::make_unique<TCrvExprNodeField>(nullptr, TableName, FieldName);
  if (!CopyParsedInto(*node, copy)) return nullptr;
  CopyFieldTo(*node);
  return node;
}

bool TCrvExprNodeField::CopyParsedOver(TCrvExprNode& node, const TCrvParsedCopy& copy) const {
  if (Cursor || AO || RecordBuffer) return false;
  auto* own = ExactNode<TCrvExprNodeField>(&node);
  if (!own || !CopyParsedOverShared(*own, copy)) return false;
  // Every member as CopyParsed leaves a new node: the binding of the run before goes.
  own->TableName = TableName;
  own->FieldName = FieldName;
  CopyFieldTo(*own);
  return true;
}

void TCrvExprNodeField::ResolveAliases(const TCrvSelectListItem* items, Int32 count) {
  // Later items may rename again: the last matching plain column wins. Matches are
  // against the name as written, not the one an earlier item resolved it to: with
  // SELECT ID AS SALARY, SALARY AS ID, SALARY stands for ID and ID for SALARY.
  const UnicodeString writtenName = FieldName;
  const UnicodeString writtenTable = TableName;
  for (Int32 i = 0; items && i < count; ++i) {
    const TCrvSelectListItem& item = items[i];
    if (item.IsExpression || item.IsStar || item.Alias.empty()) continue;
    if (!fw::SameText(item.Alias, writtenName)) continue;
    if (!writtenTable.empty() && !fw::SameText(writtenTable, item.TableQualifier)) continue;
    FieldName = item.FieldName;
    TableName = item.TableQualifier;
  }
}

// ---- TCrvExprNodeCast -----------------------------------------------------------------

TCrvExprNodeCast::TCrvExprNodeCast(TCrvExprNodePtr operand, TCrvExprNodePtr length, TCrvAdvancedFieldType targetType)
    : TCrvExprNode(eoCast, false, true), TargetType(targetType) {
  Children.push_back(std::move(operand));
  if (length) {
    Length = length.get();
    Children.push_back(std::move(length));
  }
}

TCrvVariant* TCrvExprNodeCast::GetValue() {
  Value.Assign(*Child(0)->GetValue(), true);
  Value.CastTo(AdvancedToBaseFieldType(TargetType));
  if (IsStringAdvancedFieldType(TargetType) && !Value.IsNull()) {
    const Int32 maxLength = Length ? Length->GetValue()->GetAsInteger() : 4096;
    if (maxLength >= 0 && Value.GetStringLength() > maxLength) {
      if (Value.IsWideString())
        Value.SetAsWideString(Value.GetAsWideString().substr(0, static_cast<std::size_t>(maxLength)));
      else
        Value.SetAsAnsiString(Value.GetAsAnsiString().substr(0, static_cast<std::size_t>(maxLength)));
    }
  }
  return &Value;
}

Int32 TCrvExprNodeCast::GetDataSize() {
  if (Length) return Length->GetValue()->GetAsInteger();
  if (!IsStringAdvancedFieldType(TargetType)) return 0;
  TCrvExprNode* operand = Child(0);
  const TCrvAdvancedFieldType t = operand->GetDataType();
  switch (t) {
    case adtChar: case adtString: case adtWideChar: case adtWideString:
    case adtBytes: case adtVarBytes: case adtBlob: case adtGraphic:
      return operand->GetDataSize();
    case adtShortInt: case adtAutoIncShortInt: return 4;
    case adtSmallInt: case adtAutoIncSmallInt: return 6;
    case adtInteger: case adtAutoInc: case adtAutoIncInteger: return 11;
    case adtLargeInt: case adtAutoIncLargeInt: return 20;
    case adtByte: case adtAutoIncByte: return 3;
    case adtWord: case adtAutoIncWord: case adtLogical: return 5;
    case adtCardinal: case adtAutoIncCardinal: return 10;
    case adtSingle: case adtFloat: case adtExtended: return 26;
    case adtCurrency: return 21;
    case adtDate: case adtTime: case adtDateTime: case adtTimeStamp: return 26;
    case adtMemo: case adtFormattedMemo: case adtWideMemo: return 4096;
    case adtGuid: return 38;
    default: throw ECrvException(30466, u"Unsupported data type '%s'", {AdvancedFieldTypeName(t)});
  }
}

}  // namespace crv
