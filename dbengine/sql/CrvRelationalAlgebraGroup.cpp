// The operators that finish a SELECT above its FROM tree: computing columns, grouping
// with aggregates and HAVING, and TOP.
#include <algorithm>
#include <cstdint>
#include <map>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvExprNode.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/storage/CrvNumberSort.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvRelationalAlgebraInternal.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

namespace {

// A link of op that passes the child's link childLinkNo through.
void AddChildFieldLink(TCrvAO& op, Int32 childLinkNo, bool skipHidden) {
  TCrvAO& child = *op.LeftChild;
  if (childLinkNo < 0 || childLinkNo >= static_cast<Int32>(child.Links.size())) return;
  const TCrvFieldLink& from = child.Links[static_cast<std::size_t>(childLinkNo)];
  if (child.HasSelectList && from.Hidden && skipHidden) return;
  const UnicodeString& shown = child.HasSelectList && !from.DisplayName.empty() ? from.DisplayName : from.Name;
  const bool fits = FitsTableColumnName(shown);
  // The name is chosen among the links there are before the new one joins them, which is
  // then made in its place in the list.
  UnicodeString name = op.UniqueLinkName(shown, fits);
  TCrvFieldLink& link = op.Links.emplace_back();
  link.Name = std::move(name);
  link.SourceOperator = &child;
  link.SourceFieldNo = childLinkNo;
  link.Hidden = from.Hidden;
  // A name the table columns cannot hold stays the one the output shows and a query above
  // finds.
  if (!fits) link.DisplayName = shown;
  link.FieldType = from.FieldType;
  link.Precision = from.Precision;
  link.Size = from.Size;
  link.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
  link.BlobCompressionMode = from.BlobCompressionMode;
  link.BlobBlockSize = from.BlobBlockSize;
  op.LinkCount = static_cast<Int32>(op.Links.size());
}

void AddPassThroughLinks(TCrvAO& op) {
  TCrvAO& child = *op.LeftChild;
  // One link for each of the child's: the list grows once.
  op.Links.reserve(op.Links.size() + child.Links.size());
  if (child.HasSelectList && child.VisibleFields.Count() > 0) {
    for (Int32 i = 0; i < child.VisibleFields.Count(); ++i) AddChildFieldLink(op, child.VisibleFields[i], true);
  } else {
    for (Int32 i = 0; i < child.LinkCount; ++i) AddChildFieldLink(op, i, true);
  }
}

// The range a child copies for a parent that skips firstRow - 1 rows and keeps maxRows:
// the child must keep the skipped rows too, or they would be skipped twice.
void PassRowRange(TCrvAO& child, Int32 firstRow, Int32 maxRows) {
  if (maxRows < 0) return;
  const Int64 keep = static_cast<Int64>(maxRows) + std::max<Int64>(firstRow, 1) - 1;
  child.SetRowRange(1, static_cast<Int32>(std::min<Int64>(keep, INT32_MAX)));
}

}  // namespace

// ---- Table expression ---------------------------------------------------------------------

TCrvAOTableExpr::TCrvAOTableExpr(std::unique_ptr<TCrvAO> child) {
  InitOperator(std::move(child), nullptr, UnicodeString(), UnicodeString());
  if (!LeftChild) throw ECrvException(10308, u"Nil pointer occured");
  Materialised = false;
  AddPassThroughLinks(*this);
}

TCrvAOTableExpr::TCrvAOTableExpr(std::unique_ptr<TCrvAO> child, TLinksGiven) {
  InitOperator(std::move(child), nullptr, UnicodeString(), UnicodeString());
  if (!LeftChild) throw ECrvException(10308, u"Nil pointer occured");
  Materialised = false;
}

bool TCrvAOTableExpr::ReuseOver(std::unique_ptr<TCrvAO>& child, const std::vector<TCrvFieldLink>& links,
                                const TCrvIntegerArray& visibleFields) {
  if (!child || LeftChild || RightChild || ResultTable || LinkCount != 0) return false;
  // The room of the last run's lists serves again: InitOperator would give the shown
  // fields a new one, and the links are written over in place.
  TCrvIntegerArray shown = std::move(VisibleFields);
  InitOperator(std::move(child), nullptr, UnicodeString(), UnicodeString());
  Materialised = false;
  Links = links;
  LinkCount = static_cast<Int32>(Links.size());
  shown = visibleFields;
  VisibleFields = std::move(shown);
  return true;
}

void TCrvAOTableExpr::InternalFirst() { LeftChild->First(); }
void TCrvAOTableExpr::InternalNext() { LeftChild->Next(); }
bool TCrvAOTableExpr::InternalEof() { return LeftChild->Eof(); }
Int64 TCrvAOTableExpr::InternalGetRecordCount() { return LeftChild->GetRecordCount(); }

void TCrvAOTableExpr::SetRowRange(Int32 firstRow, Int32 maxRows) {
  TCrvAO::SetRowRange(firstRow, maxRows);
  if (MaxRows >= 0 && LeftChild && !Condition) PassRowRange(*LeftChild, firstRow, maxRows);
}

void TCrvAOTableExpr::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  TCrvAOTable* table = LeftChild ? LeftChild->AsTable() : nullptr;
  std::unique_ptr<fw::TStringList> fields, directions, cases;
  if (table && TCrvAOTable::TakeOverTableOrderBy(*table, fields, directions, cases)) {
    OrderFields = std::move(fields);
    OrderDirections = std::move(directions);
    OrderCases = std::move(cases);
    // The table's sort keys are its own column names; each becomes the name of the link
    // that passes that column through, which may show it under an alias, while another
    // link may carry the column's name as its alias (SELECT ID AS SALARY, SALARY AS ID).
    for (int i = 0; i < OrderFields->GetCount(); ++i) {
      const UnicodeString name = (*OrderFields)[i];
      Int32 childLink = -1;
      for (Int32 l = 0; l < static_cast<Int32>(table->Links.size()) && childLink < 0; ++l)
        if (fw::SameText(table->Links[static_cast<std::size_t>(l)].Name, name)) childLink = l;
      if (childLink < 0) continue;
      Int32 own = -1;
      for (Int32 l = 0; l < static_cast<Int32>(Links.size()) && own < 0; ++l) {
        const TCrvFieldLink& link = Links[static_cast<std::size_t>(l)];
        if (link.SourceOperator == table && link.SourceFieldNo == childLink && !link.IsExpression) own = l;
      }
      if (own < 0) {
        AddChildFieldLink(*this, childLink, false);
        own = static_cast<Int32>(Links.size()) - 1;
      }
      // The sort field must reach the result table, even when the select list left it out.
      Links[static_cast<std::size_t>(own)].Hidden = false;
      OrderFields->Put(i, Links[static_cast<std::size_t>(own)].Name);
    }
  }
  TCrvAO::Open(isTop, outerOperator, outerCursor);
}

// ---- TOP ----------------------------------------------------------------------------------

TCrvAOSQLTopRowCount::TCrvAOSQLTopRowCount(std::unique_ptr<TCrvAO> child) {
  InitOperator(std::move(child), nullptr, UnicodeString(), UnicodeString());
  if (!LeftChild) throw ECrvException(10308, u"Nil pointer occured");
  Materialised = false;
  AddPassThroughLinks(*this);
}

void TCrvAOSQLTopRowCount::InternalFirst() { LeftChild->First(); }
void TCrvAOSQLTopRowCount::InternalNext() { LeftChild->Next(); }
bool TCrvAOSQLTopRowCount::InternalEof() { return LeftChild->Eof(); }
Int64 TCrvAOSQLTopRowCount::InternalGetRecordCount() { return LeftChild->GetRecordCount(); }

// TOP is the row limit itself: it keeps the range also when an ORDER BY is (or will be)
// set on it, and the child learns of it only when it is opened, since a child that stops
// its copy early may do so only when no ORDER BY has to see every row first.
void TCrvAOSQLTopRowCount::SetRowRange(Int32 firstRow, Int32 maxRows) {
  MaxRows = maxRows;
  FirstRow = firstRow < 0 ? 1 : firstRow;
}

void TCrvAOSQLTopRowCount::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  if (LeftChild && !HasOrderBy() && !Condition && MaxRows >= 0)
    PassRowRange(*LeftChild, static_cast<Int32>(FirstRow), static_cast<Int32>(MaxRows));
  TCrvAO::Open(isTop, outerOperator, outerCursor);
}

// ---- Grouping -----------------------------------------------------------------------------

TCrvAOGroupBy::TCrvAOGroupBy(std::unique_ptr<TCrvAO> child, const TCrvFields* groupByItems,
                             const std::vector<TCrvSelectListItem>& selectItems, Int32 highIndex) {
  InitOperator(std::move(child), nullptr, UnicodeString(), UnicodeString());
  if (!LeftChild) throw ECrvException(10308, u"Nil pointer occured");
  GroupFieldList.clear();
  NoGroupFields = !groupByItems || groupByItems->Count() == 0;
  LookAhead.reset();
  GroupEof = false;
  AlwaysComputeExpressions = true;
  FirstRowPending = false;
  Materialised = false;
  GroupFields = TCrvIntegerArray();
  TCrvAO& source = *LeftChild;
  for (Int32 i = 0; i < source.LinkCount && i < static_cast<Int32>(source.Links.size()); ++i) {
    const TCrvFieldLink& from = source.Links[static_cast<std::size_t>(i)];
    TCrvFieldLink link;
    link.SourceOperator = &source;
    link.SourceFieldNo = i;
    link.Hidden = true;
    link.Name = from.Name;
    link.FieldType = from.FieldType;
    link.Precision = from.Precision;
    link.Size = from.Size;
    link.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
    link.BlobCompressionMode = from.BlobCompressionMode;
    link.BlobBlockSize = from.BlobBlockSize;
    Links.push_back(link);
  }
  LinkCount = static_cast<Int32>(Links.size());
  if (NoGroupFields) return;
  const Int32 lastItem = std::min<Int32>(highIndex, static_cast<Int32>(selectItems.size()) - 1);
  std::vector<UnicodeString> names;
  for (Int32 i = 0; i < groupByItems->Count(); ++i) {
    const TCrvSelectListItem& item = groupByItems->Items[static_cast<std::size_t>(i)];
    std::vector<Int32> numbers;
    Int32 count = FindFields(item.FieldName, item.TableQualifier, true, &numbers, false, false);
    if (count == 0) {
      for (Int32 k = 0; k <= lastItem; ++k) {
        const TCrvSelectListItem& selected = selectItems[static_cast<std::size_t>(k)];
        if (selected.Alias.empty() || !fw::SameText(selected.Alias, item.FieldName)) continue;
        const bool aggregate = selected.IsExpression && selected.Expression && selected.Expression->IsAggregated();
        if (!aggregate && !selected.FieldName.empty())
          count = FindFields(selected.FieldName, selected.TableQualifier, true, &numbers, false, false);
        break;
      }
    }
    if (count == 0 || numbers.empty())
      throw ECrvException(
          20245, u"Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
          {item.TableQualifier, item.FieldName, i, count});
    for (Int32 n : numbers) GroupFields.Append(n);
    names.push_back(Links[static_cast<std::size_t>(numbers.back())].Name);
  }
  for (const UnicodeString& name : names) {
    if (!GroupFieldList.empty()) GroupFieldList += u';';
    GroupFieldList += name;
  }
  std::vector<UnicodeString> childNames;
  for (Int32 g = 0; g < GroupFields.Count(); ++g)
    childNames.push_back(source.GetLinkName(Links[static_cast<std::size_t>(GroupFields[g])].SourceFieldNo));
  UnicodeString childList;
  for (const UnicodeString& name : childNames) {
    if (!childList.empty()) childList += u';';
    childList += name;
  }
  source.SetOrderBy(childList, UnicodeString(), UnicodeString());
}

TCrvAOGroupBy::~TCrvAOGroupBy() { LookAhead.reset(); }

void TCrvAOGroupBy::FreeLookAhead() { LookAhead.reset(); }

// Groups are told apart by comparing with the group's first row (kept as values) and
// stepping back one row from the first row of the next group, so that the group's row
// is read on its last input row; no second cursor is needed.
void TCrvAOGroupBy::CreateLookAhead() {}

void TCrvAOGroupBy::SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct) {
  (void)distinct;
  highIndex = std::min<Int32>(highIndex, static_cast<Int32>(items.size()) - 1);
  TCrvAO::SetSelectList(items, highIndex, false);
  if (highIndex < 0) return;
  for (const TCrvFieldLink& link : Links) {
    if (!link.IsExpression || link.Hidden || !link.Expression || !link.Expression->Root) continue;
    if (!link.Expression->UsesOnlyFields(GroupFieldList))
      throw ECrvException(20269,
                          u"Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                          u"expression is not aggregate, but it uses fields not included into group fields",
                          {link.Name, link.DisplayName});
  }
  for (Int32 k = 0; k <= highIndex; ++k) {
    const TCrvSelectListItem& item = items[static_cast<std::size_t>(k)];
    if (item.IsExpression || item.IsStar) continue;
    std::vector<Int32> numbers;
    if (FindFields(item.FieldName, item.TableQualifier, false, &numbers, false, false) == 0)
      throw ECrvException(10341, u"Cannot find field %s in table %s", {item.FieldName, item.TableQualifier});
    for (Int32 n : numbers) {
      if (!GroupFields.Contains(n))
        throw ECrvException(10342,
                            u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = "
                            u"%d, Found field name = '%s'",
                            {item.TableQualifier, item.FieldName, n, Links[static_cast<std::size_t>(n)].Name});
    }
  }
}

void TCrvAOGroupBy::ResetAggregates() {
  if (Condition) Condition->ResetAggregate();
  if (!HasComputedFields) return;
  for (TCrvFieldLink& link : Links)
    if (link.IsAggregate && link.Expression) link.Expression->ResetAggregate();
}

void TCrvAOGroupBy::AccumulateAggregates() {
  if (Condition) Condition->AccumulateAggregate();
  if (!HasComputedFields) return;
  for (TCrvFieldLink& link : Links)
    if (link.IsAggregate && link.Expression) link.Expression->AccumulateAggregate();
}

void TCrvAOGroupBy::CompareGroups() {
  GroupCompare = 0;
  TCrvVariant value;
  for (Int32 g = 0; g < GroupFields.Count(); ++g) {
    const TCrvFieldLink& link = Links[static_cast<std::size_t>(GroupFields[g])];
    LeftChild->GetFieldValue(value, link.SourceFieldNo, true);
    const TCrvVariant& first = *groupValues_[static_cast<std::size_t>(g)];
    try {
      GroupCompare = value.Compare(first, false, false, false);
    } catch (const std::exception& e) {
      throw ECrvException(10340, u"Cannot compare values for fields: %s, %s. Error: %s",
                          {link.Name, link.Name, fw::ExceptionMessage(e)});
    }
    if (GroupCompare != 0) return;
  }
}

void TCrvAOGroupBy::SaveGroupValues() {
  while (static_cast<Int32>(groupValues_.size()) < GroupFields.Count())
    groupValues_.push_back(std::make_unique<TCrvVariant>());
  for (Int32 g = 0; g < GroupFields.Count(); ++g) {
    const TCrvFieldLink& link = Links[static_cast<std::size_t>(GroupFields[g])];
    TCrvVariant& saved = *groupValues_[static_cast<std::size_t>(g)];
    saved.Clear(bdtUnknown);
    LeftChild->GetFieldValue(saved, link.SourceFieldNo, true);
  }
}

// ---- Grouping in one pass ------------------------------------------------------------------

namespace {

bool IsIntegerType(TCrvBaseFieldType type) { return type >= bdtShortInt && type <= bdtCardinal; }

// An integer of a record buffer or of a value, by its type.
Int64 IntegerAt(const void* data, TCrvBaseFieldType type) {
  const auto* p = static_cast<const Byte*>(data);
  switch (type) {
    case bdtShortInt: return numbersort::LoadValue<std::int8_t>(p);
    case bdtSmallInt: return numbersort::LoadValue<std::int16_t>(p);
    case bdtInteger: return numbersort::LoadValue<std::int32_t>(p);
    case bdtByte: return numbersort::LoadValue<std::uint8_t>(p);
    case bdtWord: return numbersort::LoadValue<std::uint16_t>(p);
    case bdtCardinal: return numbersort::LoadValue<std::uint32_t>(p);
    default: return numbersort::LoadValue<std::int64_t>(p);
  }
}


// Types whose equal values (as grouping compares them) are equal bytes.
bool IsExactGroupType(TCrvBaseFieldType type) {
  return IsIntegerType(type) || type == bdtDate || type == bdtTime || type == bdtDateTime;
}

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

// Two words per value that order as the GROUP BY columns' ascending index does: NULL
// first, then the values. False for a value of another type.
bool AppendGroupWords(const TCrvVariant& value, std::vector<std::uint64_t>& words) {
  if (value.IsNull()) {
    words.push_back(0);
    words.push_back(0);
    return true;
  }
  std::uint64_t word;
  const TCrvBaseFieldType type = value.DataType();
  if (IsIntegerType(type)) {
    word = static_cast<std::uint64_t>(IntegerAt(value.Data(), type)) ^ kSignBit;
  } else if (type == bdtDate) {
    word = static_cast<std::uint64_t>(static_cast<Int64>(value.GetAsStoredDate())) ^ kSignBit;
  } else if (type == bdtTime) {
    word = static_cast<std::uint64_t>(static_cast<Int64>(value.GetAsStoredTime())) ^ kSignBit;
  } else if (type == bdtDateTime) {
    const TCrvStoredTimeStamp stamp = value.GetAsStoredTimeStamp();
    word = (std::uint64_t{static_cast<std::uint32_t>(stamp.Date) ^ 0x80000000u} << 32) |
           (static_cast<std::uint32_t>(stamp.Time) ^ 0x80000000u);
  } else {
    return false;
  }
  words.push_back(1);
  words.push_back(word);
  return true;
}

// The nodes a grouped row evaluates: every aggregate of the tree into aggregates; false
// for a node whose value could depend on more than the group's values and aggregates.
bool CollectAggregates(TCrvExprNode* node, std::vector<TCrvExprNode*>& aggregates) {
  if (!node) return true;
  if (auto* aggregate = dynamic_cast<TCrvExprNodeAggregated*>(node)) {
    if (aggregate->Operator == eoAggCountAll) {
      aggregates.push_back(node);
      return true;
    }
    if (aggregate->Distinct || aggregate->ChildCount() != 1) return false;
    if (aggregate->Operator != eoAggCount && aggregate->Operator != eoAggSum && aggregate->Operator != eoAggMin &&
        aggregate->Operator != eoAggMax)
      return false;
    auto* field = dynamic_cast<TCrvExprNodeField*>(aggregate->Child(0));
    if (!field || field->IsOuterReference || !field->AO) return false;
    if (aggregate->Operator != eoAggCount && !IsIntegerType(AdvancedToBaseFieldType(field->AdvancedType)))
      return false;
    aggregates.push_back(node);
    return true;
  }
  const bool plain = dynamic_cast<TCrvExprNodeField*>(node) || dynamic_cast<TCrvExprNodeConst*>(node) ||
                     dynamic_cast<TCrvExprNodeArithmetic*>(node) || dynamic_cast<TCrvExprNodeComparison*>(node) ||
                     dynamic_cast<TCrvExprNodeBoolean*>(node) || dynamic_cast<TCrvExprNodeCast*>(node) ||
                     dynamic_cast<TCrvExprNodeStringFunction*>(node) || dynamic_cast<TCrvExprNodeCase*>(node);
  if (!plain) return false;
  if (auto* field = dynamic_cast<TCrvExprNodeField*>(node); field && field->IsOuterReference) return false;
  for (const TCrvExprNodePtr& child : node->Children)
    if (!CollectAggregates(child.get(), aggregates)) return false;
  return true;
}

}  // namespace

bool TCrvAOGroupBy::OnePassApplies() {
  aggregates_.clear();
  if (NoGroupFields || !LeftChild || !LeftChild->IsTableOperator || !LeftChild->ResultTable ||
      LeftChild->Distinct || !LeftChild->OrderFields || MaxRows >= 0 || FirstRow >= 0)
    return false;
  for (Int32 g = 0; g < GroupFields.Count(); ++g) {
    const TCrvFieldLink& link = Links[static_cast<std::size_t>(GroupFields[g])];
    if (link.IsExpression || link.SourceOperator != LeftChild.get()) return false;
    if (!IsExactGroupType(AdvancedToBaseFieldType(static_cast<TCrvAdvancedFieldType>(link.FieldType)))) return false;
  }
  // HAVING may read the group's values, not other columns of its rows.
  if (Condition && Condition->Root) {
    if (!Condition->UsesOnlyFields(GroupFieldList)) return false;
    if (!CollectAggregates(Condition->Root.get(), aggregates_)) return false;
  }
  for (const TCrvFieldLink& link : Links) {
    if (!link.IsAggregate || !link.Expression || !link.Expression->Root) continue;
    if (!CollectAggregates(link.Expression->Root.get(), aggregates_)) return false;
  }
  return true;
}

bool TCrvAOGroupBy::CountsRowsOnly() const {
  if (!NoGroupFields || Condition || !LeftChild) return false;
  bool counted = false;
  for (const TCrvFieldLink& link : Links) {
    if (link.IsAggregate) {
      if (!link.Expression || !link.Expression->IsCountAll()) return false;
      counted = true;
    } else if (!link.Hidden) {
      return false;
    }
  }
  return counted;
}

void TCrvAOGroupBy::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  // A filtered table would otherwise test its rows up to the first match on opening, and
  // again when the group starts, before the count tests them all.
  if (CountsRowsOnly())
    if (TCrvAOTable* table = LeftChild->AsTable()) table->FirstRowLeftToReader = true;
  onePass_ = OnePassApplies();
  if (onePass_) {
    // The child stays in its own order; OrderChildByGroups applies these if need be.
    childOrderFields_ = std::move(LeftChild->OrderFields);
    childOrderDirections_ = std::move(LeftChild->OrderDirections);
    childOrderCases_ = std::move(LeftChild->OrderCases);
  }
  TCrvAO::Open(isTop, outerOperator, outerCursor);
}

void TCrvAOGroupBy::OrderChildByGroups() {
  onePass_ = false;
  TCrvTable& table = *LeftChild->ResultTable;
  if (childOrderFields_ && childOrderFields_->GetCount() > 0 && table.GetIndexName().empty() &&
      table.GetIndexFieldNames().empty()) {
    fw::TStringList fields, directions, cases;
    fields.Assign(childOrderFields_.get());
    directions.Assign(childOrderDirections_.get());
    cases.Assign(childOrderCases_.get());
    UnicodeString indexName;
    bool created = false;
    table.FindOrCreateIndexForFields(fields, directions, indexName, created, cases);
    table.SetIndexName(indexName);
  }
  childOrderFields_.reset();
  childOrderDirections_.reset();
  childOrderCases_.reset();
}

bool TCrvAOGroupBy::DirectColumn(Int32 linkNo, TDirectColumn& column) {
  Int32 fieldNo = -1;
  TCrvAO* owner = nullptr;
  TCrvTable* table = LeftChild->ResultTable.get();
  // A base table's links count the table's fields.
  if (FindSourceDataset(this, linkNo, fieldNo, owner) != table || owner != LeftChild.get() || !owner->IsTableOperator)
    return false;
  TCrvCursor* cursor = table->EngineCursor();
  if (!cursor || !cursor->FieldDefs || fieldNo < 0 || fieldNo >= cursor->FieldDefs->GetCount()) return false;
  const TCrvFieldDef& def = *cursor->FieldDefs->GetItem(fieldNo);
  if (!IsExactGroupType(def.BaseFieldType)) return false;
  column.NullBit = fieldNo;
  column.Offset = def.MemoryOffset;
  column.Type = def.BaseFieldType;
  return true;
}

bool TCrvAOGroupBy::GroupInOnePass() {
  TCrvAO& child = *LeftChild;
  TCrvTable& table = *child.ResultTable;
  groups_.clear();
  groupAt_ = 0;
  // The values straight from the table's record buffer where every column allows it;
  // otherwise (for the whole pass, so that the words of one column are made alike) as
  // values read through the links.
  std::vector<TDirectColumn> groupColumns(static_cast<std::size_t>(GroupFields.Count()));
  std::vector<TDirectColumn> argumentColumns(aggregates_.size());
  bool direct = true;
  for (Int32 g = 0; g < GroupFields.Count() && direct; ++g)
    direct = DirectColumn(GroupFields[g], groupColumns[static_cast<std::size_t>(g)]);
  for (std::size_t a = 0; a < aggregates_.size() && direct; ++a) {
    TCrvExprNode& node = *aggregates_[a];
    if (node.Operator == eoAggCountAll) continue;
    auto* field = dynamic_cast<TCrvExprNodeField*>(node.Child(0));
    direct = field && field->AO == this && DirectColumn(field->FieldNo, argumentColumns[a]) &&
             (node.Operator == eoAggCount || IsIntegerType(argumentColumns[a].Type));
  }
  std::map<std::vector<std::uint64_t>, std::size_t> index;
  std::vector<std::uint64_t> key;
  std::vector<TGroup> groups;
  TCrvVariant value;
  for (child.First(); !child.Eof(); child.Next()) {
    const Byte* record = nullptr;
    if (direct) {
      if (table.State() != fw::TDataSetState::dsBrowse || !(record = table.ActiveBuffer())) return false;
    }
    key.clear();
    for (Int32 g = 0; g < GroupFields.Count(); ++g) {
      if (direct) {
        const TDirectColumn& c = groupColumns[static_cast<std::size_t>(g)];
        std::uint64_t word = 0;
        const bool isNull = GetBufferBit(c.NullBit, record);
        if (!isNull && !numbersort::NumberWord(record + c.Offset, c.Type, word)) return false;
        key.push_back(isNull ? 0 : 1);
        key.push_back(word);
        continue;
      }
      const TCrvFieldLink& link = Links[static_cast<std::size_t>(GroupFields[g])];
      child.GetFieldValue(value, link.SourceFieldNo, true);
      if (!AppendGroupWords(value, key)) return false;
    }
    auto at = index.find(key);
    if (at == index.end()) {
      if (groups.size() >= MaxOnePassGroups) return false;
      at = index.emplace(key, groups.size()).first;
      TGroup group;
      group.Row = table.GetBookmark();
      group.States.resize(aggregates_.size());
      groups.push_back(std::move(group));
    }
    TGroup& group = groups[at->second];
    for (std::size_t a = 0; a < aggregates_.size(); ++a) {
      TCrvExprNode& node = *aggregates_[a];
      TAggregateState& state = group.States[a];
      if (node.Operator == eoAggCountAll) {
        ++state.Count;
        continue;
      }
      const TCrvVariant* v = nullptr;
      bool isNull;
      TCrvBaseFieldType type;
      const void* data;
      if (direct) {
        const TDirectColumn& c = argumentColumns[a];
        isNull = GetBufferBit(c.NullBit, record);
        type = c.Type;
        data = record + c.Offset;
      } else {
        v = node.Child(0)->GetValue();
        isNull = v->IsNull();
        type = v->DataType();
        data = v->Data();
      }
      if (isNull) {
        if (!state.HasValue && !state.HasNull && node.Operator != eoAggCount && node.Operator != eoAggSum) {
          if (!v) v = node.Child(0)->GetValue();
          if (!state.Value) state.Value = std::make_unique<TCrvVariant>();
          state.Value->Assign(*v, true);
          state.HasNull = true;
        }
        continue;
      }
      if (node.Operator == eoAggCount) {
        ++state.Count;
        continue;
      }
      if (!IsIntegerType(type) || !data) return false;
      const Int64 number = IntegerAt(data, type);
      if (node.Operator == eoAggSum) {
        // In LARGEINT, as the aggregate itself sums: a sum beyond it is refused.
        if (state.HasValue && __builtin_add_overflow(state.Number, number, &state.Number)) RaiseIntegerOverflow(u"SUM");
        if (!state.HasValue) state.Number = number;
        state.HasValue = true;
        continue;
      }
      const bool better = !state.HasValue || (node.Operator == eoAggMin ? number < state.Number : number > state.Number);
      if (better) {
        // The value as the aggregate itself would have read it.
        if (!v) v = node.Child(0)->GetValue();
        state.Number = number;
        if (!state.Value) state.Value = std::make_unique<TCrvVariant>();
        state.Value->Assign(*v, true);
        state.HasValue = true;
      }
    }
  }
  groups_.reserve(groups.size());
  for (const auto& entry : index) groups_.push_back(std::move(groups[entry.second]));
  return true;
}

// Puts the group's aggregates into their nodes and the child on the group's row, as
// grouping by runs leaves them for the group's output row.
void TCrvAOGroupBy::ShowGroup(std::size_t index) {
  TGroup& group = groups_[index];
  for (std::size_t a = 0; a < aggregates_.size(); ++a) {
    TCrvExprNode& node = *aggregates_[a];
    const TAggregateState& state = group.States[a];
    node.ResetAggregate();
    switch (node.Operator) {
      case eoAggCountAll:
      case eoAggCount: node.SetAggregateCount(static_cast<Int32>(state.Count)); break;
      case eoAggSum:
        if (state.HasValue) node.Value.SetAsLargeInt(state.Number);
        break;
      default:
        if (state.Value) node.Value.Assign(*state.Value, true);
        break;
    }
  }
  LeftChild->ResultTable->GotoBookmark(group.Row);
}

void TCrvAOGroupBy::InternalFirst() {
  if (onePass_) {
    if (GroupInOnePass()) {
      GroupEof = groups_.empty();
      if (!GroupEof) ShowGroup(0);
      return;
    }
    groups_.clear();
    OrderChildByGroups();
  }
  GroupEof = false;
  if (!CountsRowsOnly()) LeftChild->First();
  if (!NoGroupFields) GroupEof = LeftChild->Eof();
  FirstRowPending = true;
  InternalNext();
}

void TCrvAOGroupBy::InternalNext() {
  TCrvAO& child = *LeftChild;
  if (NoGroupFields) {
    if (!FirstRowPending) {
      GroupEof = true;
      return;
    }
    FirstRowPending = false;
    bool countOnly = !Condition;  // a HAVING condition's aggregates need the rows
    bool anyAggregate = false;
    for (const TCrvFieldLink& link : Links) {
      if (!link.IsAggregate) continue;
      anyAggregate = true;
      if (!link.Expression || !link.Expression->IsCountAll()) countOnly = false;
    }
    if (anyAggregate && countOnly) {
      const Int64 count = GetRecordCount();
      for (TCrvFieldLink& link : Links)
        if (link.IsAggregate) link.Expression->SetAggregateCount(static_cast<Int32>(count));
      return;
    }
    ResetAggregates();
    while (!child.Eof()) {
      AccumulateAggregates();
      child.Next();
    }
    child.First();
    return;
  }
  if (GroupEof) return;
  if (onePass_) {
    if (++groupAt_ >= groups_.size()) {
      GroupEof = true;
      return;
    }
    ShowGroup(groupAt_);
    return;
  }
  if (FirstRowPending) {
    FirstRowPending = false;
  } else {
    child.Next();
    if (child.Eof()) {
      GroupEof = true;
      return;
    }
  }
  ResetAggregates();
  SaveGroupValues();
  for (;;) {
    AccumulateAggregates();
    child.Next();
    if (child.Eof()) break;  // the child stays on its last row
    CompareGroups();
    if (GroupCompare != 0) {
      // Back to the group's last row, which the output row shows.
      child.ResultTable->Prior();
      break;
    }
  }
}

bool TCrvAOGroupBy::InternalEof() { return GroupEof; }

Int64 TCrvAOGroupBy::InternalGetRecordCount() { return LeftChild ? LeftChild->GetRecordCount() : 0; }

}  // namespace crv
