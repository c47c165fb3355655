// System values, aggregates, CASE / COALESCE and MIMETOBIN nodes.
#include <algorithm>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDecUtil.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvTable.h"

namespace crv {

// ---- TCrvExprNodeSystem ---------------------------------------------------------------

TCrvExprNodeSystem::TCrvExprNodeSystem(Byte op) : TCrvExprNode(op, false, true) {}

TCrvExprNodeSystem::~TCrvExprNodeSystem() = default;

// Opens the table behind LASTAUTOINC on first need and keeps it for later calls. table_ is set
// last: if the open or the field lookup raises, the local table is freed, table_ stays empty and
// the next call starts over.
void TCrvExprNodeSystem::OpenTable() {
  if (table_) return;
  auto table = std::make_unique<TCrvTable>(nullptr);
  if (!SessionName.empty()) table->SetSessionName(SessionName);
  if (InMemory)
    table->SetInMemory(true);
  else
    table->SetDatabaseName(DatabaseName);
  table->SetTableName(TableName);
  table->SetReadOnly(true);
  table->Open();
  const TCrvCursor* cursor = table->EngineCursor();
  const Int32 no = cursor && cursor->FieldDefs ? cursor->FieldDefs->IndexOfName(FieldName) : -1;
  if (no < 0) throw ECrvException(30337, u"Field '%s' not found", {FieldName});
  FieldType = cursor->FieldDefs->GetItem(no)->AdvancedFieldType;
  tableFieldNo_ = no;
  table_ = std::move(table);
}

// The eoRowNum value counts reads, not rows: with RowCounter at 4 one read returns 5, and a second
// read for the same row returns 6. The eoLastAutoInc value is asked of the open table again on
// each call.
TCrvVariant* TCrvExprNodeSystem::GetValue() {
  if (Operator == eoLastAutoInc) {
    OpenTable();
    Value.Clear(bdtLargeInt);
    Value.SetAsLargeInt(table_->GetLastAutoincValue(tableFieldNo_));
    return &Value;
  }
  if (Operator != eoRowNum) throw ECrvException(30338, u"Unknown operator: '%s'", {OperatorName(Operator)});
  Value.Clear(bdtInteger);
  Value.SetAsInteger(++RowCounter);
  return &Value;
}

TCrvAdvancedFieldType TCrvExprNodeSystem::GetDataType() {
  if (Operator == eoLastAutoInc) {
    OpenTable();
    return FieldType;
  }
  if (Operator != eoRowNum) throw ECrvException(30338, u"Unknown operator: '%s'", {OperatorName(Operator)});
  return adtInteger;
}

// ---- TCrvExprNodeAggregated -----------------------------------------------------------

TCrvExprNodeAggregated::TCrvExprNodeAggregated() : TCrvExprNode(eoAggCountAll, false, true) {}

TCrvExprNodeAggregated::TCrvExprNodeAggregated(Byte op, TCrvExprNodePtr argument, bool distinct)
    : TCrvExprNode(op, false, true, std::move(argument)), Distinct(distinct) {}

// Refuses with null once rows have been accumulated, since the running Count, Sum and seen_ belong
// to a run and not to the parsed expression.
TCrvExprNodePtr TCrvExprNodeAggregated::CopyParsed(const TCrvParsedCopy& copy) const {
  if (Count != 0 || !Sum.IsNull() || !seen_.empty()) return nullptr;
  auto node = std::make_unique<TCrvExprNodeAggregated>();
  node->Distinct = Distinct;
  if (!CopyParsedInto(*node, copy)) return nullptr;
  return node;
}

// Has to run before each group: SUM, MIN and MAX take a NULL Value for "no row yet", AVG does the
// same with Sum, and DISTINCT would drop values that only an earlier group has seen.
void TCrvExprNodeAggregated::ResetAggregate() {
  Count = 0;
  Value.Clear(bdtUnknown);
  Sum.Clear(bdtUnknown);
  seen_.clear();
}

// Keeps seen_ sorted so that a binary search finds duplicates. With 2, 5, 9 held, 5 lands on its
// equal and returns false; 7 lands on 9, is inserted before it and returns true, leaving 2, 5, 7,
// 9.
bool TCrvExprNodeAggregated::FirstOccurrence(const TCrvVariant& value) {
  auto at = std::lower_bound(seen_.begin(), seen_.end(), &value, [](const auto& item, const TCrvVariant* v) {
    return item->Compare(*v, false, false, false) == crLess;
  });
  if (at != seen_.end() && (*at)->Compare(value, false, false, false) == crEqual) return false;
  auto copy = std::make_unique<TCrvVariant>();
  copy->Assign(value, true);
  seen_.insert(at, std::move(copy));
  return true;
}

// Adds the current row to the running state. COUNT(*) counts before an argument is looked at; the
// other aggregates drop NULLs first and duplicates next, so COUNT(DISTINCT x) over 3, NULL, 3, 4
// ends at 2.
void TCrvExprNodeAggregated::AccumulateAggregate() {
  if (Operator == eoAggCountAll) {
    ++Count;
    return;
  }
  if (Operator < eoAggSum || Operator > eoAggCount)
    throw ECrvException(30134, u"Unknown operator: '%s'", {OperatorName(Operator)});
  const TCrvVariant& v = *Child(0)->GetValue();
  if (v.IsNull()) {
    // MIN and MAX start from the first value, which may be NULL; everything else skips it.
    if ((Operator == eoAggMin || Operator == eoAggMax) && Value.IsNull()) Value.Assign(v, true);
    return;
  }
  if (Distinct && !FirstOccurrence(v)) return;
  switch (Operator) {
    case eoAggSum:
      if (!v.IsNumeric()) throw ECrvException(30132, u"Not numeric argument in numeric operator '%s'", {u"SUM"});
      if (Value.IsNull()) {
        Value.Assign(v, true);
        // The sum of integers is reported as LARGEINT: it is also accumulated in 64 bits,
        // so that a sum beyond the 32-bit range does not overflow.
        if (v.DataType() >= bdtShortInt && v.DataType() <= bdtCardinal) Value.CastTo(bdtLargeInt);
      } else {
        try {
          Value.Add(v);
        } catch (const ECrvException& e) {
          // Only error 30125 is reported as an overflow of SUM; other failures of Add pass through
          // unchanged.
          if (e.NativeError != 30125) throw;
          RaiseIntegerOverflow(u"SUM");
        }
      }
      break;
    case eoAggAvg:
      if (!v.IsNumeric()) throw ECrvException(30133, u"Not numeric argument in numeric operator '%s'", {u"AVG"});
      if (Sum.IsNull()) {
        // The sum becomes a double with the first value, so integer arguments are averaged with
        // their fraction: 1 and 2 give 1.5.
        Sum.Assign(v, true);
        Sum.CastTo(bdtDouble);
      } else {
        Sum.Add(v);
      }
      ++Count;
      break;
    case eoAggMin:
      if (Value.IsNull() || v.Compare(Value, true, true, false) == crLess) Value.Assign(v, true);
      break;
    case eoAggMax:
      if (Value.IsNull() || v.Compare(Value, true, true, false) == crGreater) Value.Assign(v, true);
      break;
    default:  // COUNT
      ++Count;
      break;
  }
}

// SUM, MIN and MAX hand out the running Value itself, while COUNT and AVG write their result into
// Value from Count and Sum, which stay as they are for further rows.
TCrvVariant* TCrvExprNodeAggregated::GetValue() {
  switch (Operator) {
    case eoAggSum:
    case eoAggMin:
    case eoAggMax: return &Value;
    case eoAggCount:
    case eoAggCountAll:
      Value.Clear(bdtInteger);
      Value.SetAsInteger(Count);
      return &Value;
    case eoAggAvg: {
      Value.Clear(bdtDouble);
      // A group without a non-NULL argument averages to NULL, and the division by a zero count is
      // not reached.
      if (Sum.IsNull() || Count == 0) return &Value;
      Value.Assign(Sum, true);
      TCrvVariant count;
      count.SetAsInteger(Count);
      Value.Divide(count);
      return &Value;
    }
    default: throw ECrvException(30134, u"Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

TCrvAdvancedFieldType TCrvExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case eoAggSum: {
      const TCrvAdvancedFieldType t = Child(0)->GetDataType();
      return t == adtSingle || t == adtFloat || t == adtExtended || t == adtCurrency ? t : adtLargeInt;
    }
    case eoAggAvg: return adtFloat;
    case eoAggMin:
    case eoAggMax: return Child(0)->GetDataType();
    case eoAggCount:
    case eoAggCountAll: return adtInteger;
    default: return TCrvExprNode::GetDataType();
  }
}

Int32 TCrvExprNodeAggregated::GetDataSize() {
  if ((Operator == eoAggMin || Operator == eoAggMax) && ChildCount() > 0) return Child(0)->GetDataSize();
  return TCrvExprNode::GetDataSize();
}

bool TCrvExprNodeAggregated::CanEvaluateOnAO(TCrvAO* ao, TCrvAO* otherAO, bool, TCrvCursor* cursor) {
  // An aggregate has a value only where rows are grouped, so a condition holding one is not
  // accepted by an operator that does not group.
  return ao && ao->IsGrouping() && TCrvExprNode::CanEvaluateOnAO(ao, otherAO, false, cursor);
}

// ---- TCrvExprNodeCase -----------------------------------------------------------------

TCrvExprNodeCase::TCrvExprNodeCase(TCrvExprNodePtr input) : TCrvExprNode(true, false) {
  // Children owns the nodes; Input, Arguments, WhenList, ThenList and ElseResult are plain
  // pointers to the same nodes, so each pointer is taken before the node is moved into Children.
  if (input) {
    Input = input.get();
    Children.push_back(std::move(input));
  }
}

TCrvExprNodeCase::TCrvExprNodeCase(std::vector<TCrvExprNodePtr> arguments) : TCrvExprNode(true, false) {
  IsCoalesce = true;
  for (auto& a : arguments) {
    Arguments.push_back(a.get());
    Children.push_back(std::move(a));
  }
}

void TCrvExprNodeCase::AddWhen(TCrvExprNodePtr node) {
  WhenList.push_back(node.get());
  Children.push_back(std::move(node));
}

void TCrvExprNodeCase::AddThen(TCrvExprNodePtr node) {
  ThenList.push_back(node.get());
  Children.push_back(std::move(node));
}

void TCrvExprNodeCase::SetElse(TCrvExprNodePtr node) {
  ElseResult = node.get();
  Children.push_back(std::move(node));
}

// Value starts as NULL and stays so when nothing matches and there is no ELSE. Evaluation stops at
// the first hit: with WHEN conditions false, true, true the second THEN is chosen, and neither the
// third condition nor the other results are evaluated.
TCrvVariant* TCrvExprNodeCase::GetValue() {
  Value.Clear(bdtUnknown);
  TCrvExprNode* selected = nullptr;
  if (IsCoalesce) {
    for (TCrvExprNode* a : Arguments) {
      const TCrvVariant* v = a->GetValue();
      if (!v->IsNull()) {
        Value.Assign(*v, false);
        return &Value;
      }
    }
    return &Value;
  }
  const std::size_t pairs = std::min(WhenList.size(), ThenList.size());
  if (Input) {
    const TCrvVariant* in = Input->GetValue();
    for (std::size_t i = 0; i < pairs && !selected; ++i)
      if (in->Compare(*WhenList[i]->GetValue(), false, true, false) == crEqual) selected = ThenList[i];
  } else {
    for (std::size_t i = 0; i < pairs && !selected; ++i) {
      const TCrvVariant* c = WhenList[i]->GetValue();
      if (!c->IsNull() && c->GetAsBoolean()) selected = ThenList[i];
    }
  }
  if (!selected) selected = ElseResult;
  if (selected) Value.Assign(*selected->GetValue(), false);
  return &Value;
}

// Folds the result types from left to right: the first is taken as it is and each further one is
// combined with the type so far. An empty list, or a combination that yields adtUnknown, ends in
// error 30283.
TCrvAdvancedFieldType TCrvExprNodeCase::GetDataType() {
  std::vector<TCrvExprNode*> results = IsCoalesce ? Arguments : ThenList;
  if (!IsCoalesce && ElseResult) results.push_back(ElseResult);
  TCrvAdvancedFieldType t = adtUnknown;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const TCrvAdvancedFieldType r = results[i]->GetDataType();
    t = i == 0 ? r : BinaryOperationAdvancedType(t, r, false);
    if (t == adtUnknown) break;
  }
  if (t == adtUnknown) throw ECrvException(30283, u"Cannot determine expression type");
  return t;
}

// Wraps the owned child in a cast at the same place in Children. The caller's pointer then means
// the inner node, so it has to be replaced by the returned one.
TCrvExprNode* TCrvExprNodeCase::CastChild(TCrvExprNode* node, TCrvAdvancedFieldType type) {
  for (auto& c : Children) {
    if (c.get() != node) continue;
    c = std::make_unique<TCrvExprNodeCast>(std::move(c), nullptr, type);
    return c.get();
  }
  return node;
}

// Changes the tree as well as measuring it: a result that differs from the common type and is not
// a cast yet is wrapped in one, and its list entry is updated through the reference, so GetValue
// then reads the cast. The size is the largest of the results: 10, 25 and 4 give 25.
Int32 TCrvExprNodeCase::GetDataSize() {
  const TCrvAdvancedFieldType t = GetDataType();
  auto fit = [&](TCrvExprNode*& node) {
    if (node && node->GetDataType() != t && !dynamic_cast<TCrvExprNodeCast*>(node)) node = CastChild(node, t);
  };
  Int32 size = 0;
  if (IsCoalesce) {
    for (TCrvExprNode*& a : Arguments) {
      fit(a);
      size = std::max(size, a->GetDataSize());
    }
    return size;
  }
  for (TCrvExprNode*& r : ThenList) {
    fit(r);
    size = std::max(size, r->GetDataSize());
  }
  if (ElseResult) {
    fit(ElseResult);
    size = std::max(size, ElseResult->GetDataSize());
  }
  return size;
}

// ---- TCrvExprNodeBlob -----------------------------------------------------------------

TCrvVariant* TCrvExprNodeBlob::GetValue() {
  const AnsiString text = Child(0)->GetValue()->GetAsAnsiString();
  const auto bytes = TStringFormat_MIME64::Class()->TextToBinary(text.data(), static_cast<Int32>(text.size()));
  Value.Clear(bdtString);
  if (bytes.empty()) return &Value;
  // Bytes with a zero among them are binary data, which an 8-bit string would end at its
  // first zero (a BLOB column written from it would lose the rest): they stay the bytes.
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    // For example, "QQBC" decodes to the bytes 41, 00, 42 (hex) and is kept as a blob of three
    // bytes.
    Value.Clear(bdtBlob);
    Value.SetData(bytes.data(), static_cast<Int32>(bytes.size()), true, bdtBlob);
    return &Value;
  }
  // An 8-bit string value carries its terminator.
  std::string data(bytes.begin(), bytes.end());
  // "QUJD" decodes to the three bytes of ABC; four are stored, as the size passed on counts the
  // terminator.
  data.push_back('\0');
  Value.SetData(data.data(), static_cast<Int32>(data.size()), true, bdtString);
  return &Value;
}

}  // namespace crv
