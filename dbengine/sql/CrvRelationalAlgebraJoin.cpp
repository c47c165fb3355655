// The operators of a FROM clause and of set operations: one base table, the five join
// kinds over two inputs ordered by their keys, and UNION / INTERSECT / EXCEPT over two
// complete SELECT results ordered by their compared fields.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvKeptSourceTables.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvRelationalAlgebraInternal.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

namespace {

// Rows below the outer keys stepped over before the inner side seeks instead.
constexpr Int32 kSeekAfterBelowRows = 8;

UnicodeString JoinList(const std::vector<UnicodeString>& names) {
  UnicodeString out;
  for (const UnicodeString& name : names) {
    if (!out.empty()) out += u';';
    out += name;
  }
  return out;
}

// A bookmark of a child's current row (empty when the child has no rows or no table).
fw::TBookmark BookmarkOf(TCrvAO& child) {
  if (!child.ResultTable || child.Eof()) return {};
  return child.ResultTable->GetBookmark();
}

// The least and the most rows child can have, read without counting them where that
// takes a pass over the table: a filtered or ranged base table has at most the rows
// stored in its table.
void RowCountBounds(TCrvAO& child, Int64& least, Int64& most) {
  if (child.IsTableOperator && child.ResultTable && child.ResultTable->Active()) {
    auto* cursor = dynamic_cast<TCrvLocalCursor*>(child.ResultTable->EngineCursor());
    if (cursor && cursor->NeedsRecordBitmap() && cursor->TableData()) {
      TCrvTableData& table = *cursor->TableData();
      TCrvTableLock lock(table);
      least = 0;
      most = table.GetPhysicalRecordCount(*cursor);
      return;
    }
  }
  least = most = child.GetRecordCount();
}

}  // namespace

// ---- Base table ---------------------------------------------------------------------------

TCrvAOTable::TCrvAOTable(const UnicodeString& tableName, const UnicodeString& tableAlias, TCrvDatabase* database,
                         std::unique_ptr<TCrvTable> tableComponent)
    : TCrvAO(TNoResultTable{}) {
  TableName = tableName;
  TableAlias = tableAlias;
  Database = database;
  ResultTable = std::move(tableComponent);
  MemoryOnly = database ? database->DisableTempFiles : false;
  IsTableOperator = true;
  if (!ResultTable)
    throw ECrvException(10303, u"Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {tableName, 0, UnicodeString(u"Nil pointer occured")});
  // The table is opened without reading a row: reading waits for the table's read lock,
  // and the statement takes that lock itself, with its own waits, before it reads
  // (ReadDeferredRows).
  ResultTable->RowsDeferred = true;
  // The operators read the table's index definitions only through IndexDefs()->Update().
  ResultTable->IndexDefsOnDemand = true;
  try {
    ResultTable->Open();
  } catch (const fw::Exception& e) {
    throw ECrvException(10303, u"Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {tableName, static_cast<Int32>(ResultTable->GetInMemory()), e.Message()});
  }
  const TCrvAdvFieldDefs& defs = ResultTable->ReadAdvFieldDefs();
  Links.reserve(Links.size() + static_cast<std::size_t>(defs.Count()));
  for (Int32 i = 0; i < defs.Count(); ++i) {
    const TCrvAdvFieldDef& def = *defs[i];
    // Made in its place in the list, not moved there.
    TCrvFieldLink& link = Links.emplace_back();
    link.Name = def.Name;
    link.FieldType = def.DataType;
    link.Size = def.Size;
    link.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    link.BlobCompressionMode = def.BlobCompressionMode;
    link.BlobBlockSize = def.BlobBlockSize;
    link.SourceDataset = ResultTable.get();
    link.SourceFieldNo = i;
    link.Hidden = true;
  }
  LinkCount = static_cast<Int32>(Links.size());
}

void TCrvAOTable::ReadDeferredRows() {
  if (!ResultTable || !ResultTable->RowsDeferred) return;
  ResultTable->RowsDeferred = false;
  // A copying parent starts its copy at the first row itself.
  if (ResultTable->Active() && !CopiedByParent && !FirstRowLeftToReader) ResultTable->First();
}

void TCrvAOTable::GiveBackTable() noexcept {
  if (!KeptSources || !ResultTable) return;
  // What freeing the operator does to its table before closing it.
  try {
    if (TablesLocked && ResultTable->Active() && ResultTable->EngineCursor())
      ResultTable->EngineCursor()->UnlockTable(1, true);
  } catch (...) {
  }
  TablesLocked = false;
  if (TCrvCursor* cursor = ResultTable->EngineCursor())
    if (Condition && cursor->SQLCondition == Condition.get()) cursor->SQLCondition = nullptr;
  for (TCrvFieldLink& link : Links)
    if (link.SourceDataset == ResultTable.get()) link.SourceDataset = nullptr;
  KeptSources->Give(ResultTable.Owned());
}

void TCrvAOTable::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  // Where the rows are read from the first once all is set (under a condition, here below;
  // else by the reader or the copying parent), the table shows none until then, so that
  // setting its order re-reads nothing: every row read before would be read again (the
  // condition tested again), and an operator opens its children more than once (a set
  // operation to learn their columns, then in their order).
  const bool readFromFirstLater = ResultTable && (Condition || CopiedByParent || FirstRowLeftToReader);
  if (readFromFirstLater)
    ResultTable->RowsDeferred = true;
  else
    ReadDeferredRows();
  if (HasOrderBy()) {
    ApplyOrderIndex(false);
    if (!Distinct) FreeOrderLists();
  }
  if (Distinct) {
    SetDistinctOrder();
    FreeOrderLists();
  }
  if (Condition) {
    TCrvCursor* cursor = ResultTable->EngineCursor();
    if (outerOperator || outerCursor) {
      // References to the enclosing query bind to its operator or cursor.
      if (!cursor) throw ECrvException(10300, u"Nil pointer occured");
      // The engine calls back into the condition through the expression services; this
      // path bypasses SetSQLCondition, which installs them, so a correlated subquery that
      // is the process's first condition would find them missing.
      InstallExpressionServices();
      const TConditionBinding binding{Condition.get(), Condition->Root.get(), cursor, outerOperator, outerCursor};
      if (OpensAgain && conditionBinding_ == binding) {
        // Every name would bind where it is bound; only the records the cursors show may
        // have moved since (the row of the enclosing query under test, above all).
        if (Condition->Root) Condition->Root->ReassignCurrentRecords();
      } else {
        conditionBinding_.reset();
        Condition->AssignCursor(cursor, outerOperator, outerCursor);
        BindCursorOwner(cursor);
        conditionBinding_ = binding;
      }
      cursor->SQLCondition = Condition.get();
      cursor->ResetRecordBitmap();
    } else {
      conditionBinding_.reset();
      ResultTable->SetSQLCondition(Condition.get(), false, false);
      BindCursorOwner(cursor);
    }
  }
  if (readFromFirstLater) {
    ResultTable->RowsDeferred = false;
    if (Condition && !CopiedByParent && !FirstRowLeftToReader) ResultTable->First();
  }
  TCrvAO::Open(isTop, outerOperator, outerCursor);
}

void TCrvAOTable::BindCursorOwner(TCrvCursor* cursor) {
  // Queries inside the condition read this table's rows through its cursor; the names
  // of the queries inside them must call the table by its alias.
  TCrvExprNodeSubquery::AssignCursorOwner(Condition->Root.get(), cursor, this);
}

void TCrvAOTable::SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct) {
  highIndex = std::min<Int32>(highIndex, static_cast<Int32>(items.size()) - 1);
  if (highIndex < 0) {
    TCrvAO::SetSelectList(items, highIndex, distinct);
    return;
  }
  for (Int32 k = 0; k <= highIndex; ++k) {
    const TCrvSelectListItem& item = items[static_cast<std::size_t>(k)];
    // Compared as the upper-cased names would compare; the message shows them upper-cased.
    const UnicodeString& qualifier = item.TableQualifier;
    if (!qualifier.empty() && !fw::SameText(qualifier, TableName) && !fw::SameText(qualifier, TableAlias))
      throw ECrvException(30327, u"Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                          {fw::UpperCase(TableName), fw::UpperCase(TableAlias), fw::UpperCase(qualifier)});
    if (item.IsStar) return;  // the whole table with all its fields
  }
  // An alias stays visible to the conditions bound to the table's cursor (they find a
  // field by its shown name too), so an aliased list is applied in any case; a plain list
  // under a copying parent is not, and its name lists are not built either. Decided from
  // the items as they are now: the base class turns computed items into field items.
  bool anyField = false, aliased = false;
  for (Int32 k = 0; k <= highIndex; ++k) {
    const TCrvSelectListItem& item = items[static_cast<std::size_t>(k)];
    if (item.IsExpression) continue;
    anyField = true;
    if (!item.Alias.empty()) aliased = true;
  }
  const bool project = anyField && (aliased || !CopiedByParent);
  if (!project) {
    TCrvAO::SetSelectList(items, highIndex, distinct);
    return;
  }
  fw::TStringList fields, aliases;
  for (Int32 k = 0; k <= highIndex; ++k) {
    const TCrvSelectListItem& item = items[static_cast<std::size_t>(k)];
    if (item.IsExpression) continue;
    fields.Add(item.FieldName);
    aliases.Add(item.Alias);
  }
  TCrvAO::SetSelectList(items, highIndex, distinct);
  ResultTable->ApplyProjection(fields, aliases);
}

bool TCrvAOTable::TakeOverTableOrderBy(TCrvAOTable& tableOperator, std::unique_ptr<fw::TStringList>& fields,
                                       std::unique_ptr<fw::TStringList>& directions,
                                       std::unique_ptr<fw::TStringList>& cases) {
  TCrvTable* table = tableOperator.ResultTable.get();
  if (!table) throw ECrvException(10513, u"Nil pointer occured");
  if (!tableOperator.HasOrderBy() || !table->GetIndexName().empty() || !table->GetIndexFieldNames().empty())
    return false;
  fw::TStringList f, d, c;
  f.Assign(tableOperator.OrderFields.get());
  d.Assign(tableOperator.OrderDirections.get());
  c.Assign(tableOperator.OrderCases.get());
  if (table->IndexExistsForFields(f, d, c)) return false;
  fields = std::move(tableOperator.OrderFields);
  directions = std::move(tableOperator.OrderDirections);
  cases = std::move(tableOperator.OrderCases);
  return true;
}

// ---- Join ---------------------------------------------------------------------------------

TCrvAOJoin::TCrvAOJoin(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, Byte joinKind, bool natural,
                       const TCrvFields* leftKeyList, const TCrvFields* rightKeyList,
                       std::unique_ptr<TCrvExpression> onCondition) {
  InitOperator(std::move(left), std::move(right), UnicodeString(), UnicodeString());
  if (!LeftChild || !RightChild) throw ECrvException(10330, u"Nil pointer occured");
  if (joinKind > jkFullOuter) joinKind = jkInner;
  if (joinKind == jkInner && !onCondition && leftKeyList && rightKeyList && leftKeyList->Count() == 0 &&
      rightKeyList->Count() == 0)
    joinKind = jkCross;
  JoinKind = joinKind;
  OnCondition = std::move(onCondition);
  IsInnerJoinKind = joinKind == jkInner;
  IsCrossJoin = joinKind == jkCross;
  IsOuterJoin = joinKind >= jkLeftOuter;
  GroupStart.clear();
  const Int32 leftCount = leftKeyList ? leftKeyList->Count() : 0;
  const Int32 rightCount = rightKeyList ? rightKeyList->Count() : 0;
  if (!IsCrossJoin && !natural && leftCount != rightCount)
    throw ECrvException(10330, u"Error - different list lengths. L1 = %d, L2 = %d", {leftCount, rightCount});
  JoinEof = false;
  GroupSaved = false;
  FirstStep = true;
  LeftKeys = TCrvIntegerArray();
  RightKeys = TCrvIntegerArray();

  auto addLinks = [&](TCrvAO* child) {
    for (Int32 i = 0; i < child->LinkCount && i < static_cast<Int32>(child->Links.size()); ++i) {
      const TCrvFieldLink& from = child->Links[static_cast<std::size_t>(i)];
      TCrvFieldLink link;
      link.Name = from.Name;
      link.FieldType = from.FieldType;
      link.Size = from.Size;
      link.Precision = from.Precision;
      link.Hidden = from.Hidden;
      link.BlobCompressionAlgorithm = from.BlobCompressionAlgorithm;
      link.BlobCompressionMode = from.BlobCompressionMode;
      link.BlobBlockSize = from.BlobBlockSize;
      link.SourceOperator = child;
      link.SourceFieldNo = i;
      Links.push_back(link);
    }
  };
  addLinks(LeftChild.get());
  const Int32 leftLinks = static_cast<Int32>(Links.size());
  addLinks(RightChild.get());
  LinkCount = static_cast<Int32>(Links.size());

  if (natural) {
    for (Int32 r = leftLinks; r < LinkCount; ++r) {
      for (Int32 l = 0; l < leftLinks; ++l) {
        TCrvFieldLink& leftLink = Links[static_cast<std::size_t>(l)];
        TCrvFieldLink& rightLink = Links[static_cast<std::size_t>(r)];
        if (fw::UpperCase(leftLink.Name) != fw::UpperCase(rightLink.Name)) continue;
        LeftKeys.Append(l);
        RightKeys.Append(r);
        SharedColumns.push_back(leftLink.Name);
        leftLink.Hidden = false;
        rightLink.Hidden = false;
        LeftChild->FindFields(leftLink.Name, UnicodeString(), true, nullptr, false, false);
        RightChild->FindFields(rightLink.Name, UnicodeString(), true, nullptr, false, false);
        break;
      }
    }
  } else if (!IsCrossJoin) {
    auto resolve = [&](const TCrvFields* list, TCrvIntegerArray& keys, Int32 code) {
      if (!list) return;
      for (Int32 i = 0; i < list->Count(); ++i) {
        const TCrvSelectListItem& item = list->Items[static_cast<std::size_t>(i)];
        std::vector<Int32> numbers;
        const Int32 count = FindFields(item.FieldName, item.TableQualifier, true, &numbers, false, false);
        if (count != 1 || numbers.size() != 1)
          throw ECrvException(
              code, u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
              {item.TableQualifier, item.FieldName, i, count});
        keys.Append(numbers[0]);
      }
    };
    resolve(leftKeyList, LeftKeys, 10331);
    resolve(rightKeyList, RightKeys, 10332);
  }
  if (!IsCrossJoin) {
    if (LeftKeys.Count() != RightKeys.Count())
      throw ECrvException(10332, u"Error - different list lengths. L1 = %d, L2 = %d",
                          {LeftKeys.Count(), RightKeys.Count()});
    std::vector<UnicodeString> leftNames, rightNames;
    for (Int32 i = 0; i < LeftKeys.Count(); ++i) {
      const TCrvFieldLink& a = Links[static_cast<std::size_t>(LeftKeys[i])];
      const TCrvFieldLink& b = Links[static_cast<std::size_t>(RightKeys[i])];
      if (a.SourceOperator == b.SourceOperator)
        throw ECrvException(
            10334, u"Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.",
            {a.Name, b.Name, LeftKeys[i], RightKeys[i]});
      if (a.SourceOperator == RightChild.get()) std::swap(LeftKeys[i], RightKeys[i]);
      const TCrvFieldLink& l = Links[static_cast<std::size_t>(LeftKeys[i])];
      const TCrvFieldLink& r = Links[static_cast<std::size_t>(RightKeys[i])];
      leftNames.push_back(LeftChild->GetLinkName(l.SourceFieldNo));
      rightNames.push_back(RightChild->GetLinkName(r.SourceFieldNo));
    }
    if (!leftNames.empty()) LeftChild->SetOrderBy(JoinList(leftNames), UnicodeString(), UnicodeString());
    if (!rightNames.empty()) RightChild->SetOrderBy(JoinList(rightNames), UnicodeString(), UnicodeString());
  }
  HasKeys = LeftKeys.Count() > 0;
  MakeFieldNamesUnique();
  Materialised = false;
}

TCrvAOJoin::~TCrvAOJoin() {
  OnCondition.reset();
  GroupStart.clear();
}

TCrvAO* TCrvAOJoin::JoinInput(Int32 inputNo) {
  if (IsOuterJoin) return nullptr;
  return TCrvAO::JoinInput(inputNo);
}

TCrvAO* TCrvAOJoin::PreservedJoinInput() {
  if (!SharedColumns.empty()) return nullptr;
  if (JoinKind == jkLeftOuter) return LeftChild.get();
  if (JoinKind == jkRightOuter) return RightChild.get();
  return nullptr;
}

bool TCrvAOJoin::RightSmaller() {
  Int64 leftLeast = 0, leftMost = 0, rightLeast = 0, rightMost = 0;
  RowCountBounds(*LeftChild, leftLeast, leftMost);
  RowCountBounds(*RightChild, rightLeast, rightMost);
  if (rightMost < leftLeast) return true;
  if (rightLeast >= leftMost) return false;
  return RightChild->GetRecordCount() < LeftChild->GetRecordCount();
}

void TCrvAOJoin::SwapChildren() {
  std::swap(LeftChild, RightChild);
  std::swap(LeftKeys, RightKeys);
}

void TCrvAOJoin::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  if (OnCondition && OnCondition->Root) OnCondition->AssignAO(this, outerOperator, outerCursor);
  TCrvAO::Open(isTop, outerOperator, outerCursor);
}

bool TCrvAOJoin::ChildEmpty(TCrvAO& child) const {
  return !child.ResultTable || (child.ResultTable->Eof() && child.ResultTable->Bof());
}

void TCrvAOJoin::CompareKeys(bool outerCached) {
  LeftIsNull = RightIsNull = false;
  KeyCompare = 0;
  const Int32 count = std::min(LeftKeys.Count(), RightKeys.Count());
  if (!outerCached) {
    TCrvVariant leftValue, rightValue;
    const bool leftEmpty = ChildEmpty(*LeftChild);
    const bool rightEmpty = ChildEmpty(*RightChild);
    for (Int32 i = 0; i < count; ++i) {
      leftValue.Clear(bdtUnknown);
      rightValue.Clear(bdtUnknown);
      if (!leftEmpty) GetFieldValue(leftValue, LeftKeys[i], true);
      if (!rightEmpty) GetFieldValue(rightValue, RightKeys[i], true);
      try {
        KeyCompare = leftValue.Compare(rightValue, true, false, false);
      } catch (const std::exception& e) {
        throw ECrvException(10328, u"Cannot compare values for fields: %s, %s. Error: %s",
                            {Links[static_cast<std::size_t>(LeftKeys[i])].Name,
                             Links[static_cast<std::size_t>(RightKeys[i])].Name, fw::ExceptionMessage(e)});
      }
      if (KeyCompare != 0) break;
    }
    return;
  }
  // The same comparison with the outer row's values read once: the left operand stays the
  // left child's value whichever side is outer.
  const bool outerIsLeft = Outer() == LeftChild.get();
  const TCrvIntegerArray& outerLinks = outerIsLeft ? LeftKeys : RightKeys;
  const TCrvIntegerArray& innerLinks = outerIsLeft ? RightKeys : LeftKeys;
  if (!outerKeysValid_) {
    if (static_cast<Int32>(outerKeys_.size()) < count) outerKeys_.resize(static_cast<std::size_t>(count));
    const bool outerEmpty = ChildEmpty(*Outer());
    for (Int32 i = 0; i < count; ++i) {
      std::unique_ptr<TCrvVariant>& value = outerKeys_[static_cast<std::size_t>(i)];
      if (!value) value = std::make_unique<TCrvVariant>();
      value->Clear(bdtUnknown);
      if (!outerEmpty) GetFieldValue(*value, outerLinks[i], true);
    }
    outerKeysValid_ = true;
    rawOuterReady_ = false;
  }
  if (count == 1 && CompareRawInnerKey()) return;
  if (!innerKey_) innerKey_ = std::make_unique<TCrvVariant>();
  TCrvVariant& innerValue = *innerKey_;
  const bool innerEmpty = ChildEmpty(*Inner());
  for (Int32 i = 0; i < count; ++i) {
    innerValue.Clear(bdtUnknown);
    if (!innerEmpty) GetFieldValue(innerValue, innerLinks[i], true);
    TCrvVariant& outerValue = *outerKeys_[static_cast<std::size_t>(i)];
    try {
      KeyCompare = outerIsLeft ? outerValue.Compare(innerValue, true, false, false)
                               : innerValue.Compare(outerValue, true, false, false);
    } catch (const std::exception& e) {
      throw ECrvException(10328, u"Cannot compare values for fields: %s, %s. Error: %s",
                          {Links[static_cast<std::size_t>(LeftKeys[i])].Name,
                           Links[static_cast<std::size_t>(RightKeys[i])].Name, fw::ExceptionMessage(e)});
    }
    if (KeyCompare != 0) break;
  }
}

namespace {

// Whole-number columns whose record bytes are the value itself, of that many bytes.
Int32 RawWholeNumberSize(TCrvBaseFieldType type) {
  switch (type) {
    case bdtSmallInt: return 2;
    case bdtInteger: return 4;
    case bdtLargeInt: return 8;
    default: return 0;
  }
}

}  // namespace

void TCrvAOJoin::PrepareRawInnerKey() {
  rawInnerState_ = 2;
  if (!HasKeys || std::min(LeftKeys.Count(), RightKeys.Count()) != 1) return;
  TCrvAO& inner = *Inner();
  const Int32 linkNo = (Outer() == LeftChild.get() ? RightKeys : LeftKeys)[0];
  if (linkNo < 0 || linkNo >= static_cast<Int32>(Links.size())) return;
  const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
  // A base table's own link: its value is the table's field by table field number (the
  // table operator does not count visible fields), read from the current record.
  if (link.IsExpression || link.SourceOperator != &inner || !inner.IsTableOperator || !inner.AsTable())
    return;
  if (link.SourceFieldNo < 0 || link.SourceFieldNo >= static_cast<Int32>(inner.Links.size())) return;
  const TCrvFieldLink& source = inner.Links[static_cast<std::size_t>(link.SourceFieldNo)];
  if (source.IsExpression || source.SourceOperator || !source.SourceDataset ||
      source.SourceDataset != inner.ResultTable.get())
    return;
  TCrvCursor* cursor = inner.ResultTable->EngineCursor();
  if (!cursor || !cursor->FieldDefs || source.SourceFieldNo < 0 || source.SourceFieldNo >= cursor->FieldDefs->GetCount())
    return;
  const TCrvFieldDef& def = *cursor->FieldDefs->GetItem(source.SourceFieldNo);
  const Int32 size = RawWholeNumberSize(def.BaseFieldType);
  if (size == 0 || def.MemoryDataSize != size || IsBlobAdvancedFieldType(def.AdvancedFieldType) ||
      def.MemoryOffset < cursor->FieldDefs->GetNullBitmapSize() ||
      def.MemoryOffset + size > cursor->RecordDataSize)
    return;
  rawInnerFieldNo_ = source.SourceFieldNo;
  rawInnerType_ = def.BaseFieldType;
  rawInnerState_ = 1;
}

bool TCrvAOJoin::CompareRawInnerKey() {
  if (rawInnerState_ == 0) PrepareRawInnerKey();
  if (rawInnerState_ != 1 || outerKeys_.empty() || !outerKeys_[0]) return false;
  if (!rawOuterReady_) {
    // Values of one type compare as their numbers; anything else (a null, another type)
    // goes the general way.
    const TCrvVariant& outerValue = *outerKeys_[0];
    rawOuterUsable_ = !outerValue.IsNull() && outerValue.DataType() == rawInnerType_;
    if (rawOuterUsable_) rawOuterNumber_ = outerValue.GetAsLargeInt();
    rawOuterReady_ = true;
  }
  if (!rawOuterUsable_) return false;
  TCrvTable& table = *Inner()->ResultTable;
  if (table.State() != fw::TDataSetState::dsBrowse || (table.Eof() && table.Bof())) return false;
  TCrvCursor* cursor = table.EngineCursor();
  const Byte* record = table.ActiveBuffer();
  if (!cursor || !record || GetBufferBit(rawInnerFieldNo_, record)) return false;
  const Byte* p = record + cursor->FieldDefs->GetItem(rawInnerFieldNo_)->MemoryOffset;
  Int64 innerNumber = 0;
  switch (rawInnerType_) {
    case bdtSmallInt: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      innerNumber = v;
      break;
    }
    case bdtInteger: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      innerNumber = v;
      break;
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      innerNumber = v;
      break;
    }
  }
  const Int64 outerNumber = rawOuterNumber_;
  const bool outerIsLeft = Outer() == LeftChild.get();
  const Int64 left = outerIsLeft ? outerNumber : innerNumber;
  const Int64 right = outerIsLeft ? innerNumber : outerNumber;
  KeyCompare = left < right ? crLess : left > right ? crGreater : crEqual;
  return true;
}

bool TCrvAOJoin::OnConditionHolds() {
  if (!OnCondition || !OnCondition->Root) return true;
  const bool leftNull = LeftIsNull, rightNull = RightIsNull;
  LeftIsNull = RightIsNull = false;
  bool holds = false;
  try {
    holds = OnCondition->GetBooleanValue();
  } catch (...) {
    LeftIsNull = leftNull;
    RightIsNull = rightNull;
    throw;
  }
  LeftIsNull = leftNull;
  RightIsNull = rightNull;
  return holds;
}

TCrvAO* TCrvAOJoin::Outer() const { return JoinKind == jkRightOuter ? RightChild.get() : LeftChild.get(); }
TCrvAO* TCrvAOJoin::Inner() const { return JoinKind == jkRightOuter ? LeftChild.get() : RightChild.get(); }

// Whether the outer row just reached has a first key plainly above the one of the row
// before (still in outerKeys_), both integers, dates or times of one type: every inner row
// whose keys equal the earlier row's lies below the new row's keys then.
bool TCrvAOJoin::OuterKeyGrew() {
  if (outerKeys_.empty() || !outerKeys_[0] || ChildEmpty(*Outer())) return false;
  const TCrvVariant& before = *outerKeys_[0];
  const TCrvBaseFieldType type = before.DataType();
  if (before.IsNull() || !((type >= bdtShortInt && type <= bdtCardinal) || type == bdtDate || type == bdtTime))
    return false;
  const bool outerIsLeft = Outer() == LeftChild.get();
  if (!innerKey_) innerKey_ = std::make_unique<TCrvVariant>();
  TCrvVariant& now = *innerKey_;
  now.Clear(bdtUnknown);
  GetFieldValue(now, (outerIsLeft ? LeftKeys : RightKeys)[0], true);
  const bool grew = !now.IsNull() && now.DataType() == type && before.Compare(now, true, false, false) == crLess;
  // With a single key the value just read is all of the new outer row's keys: the next
  // comparison takes it instead of reading it again.
  if (!outerKeysValid_ && std::min(LeftKeys.Count(), RightKeys.Count()) == 1) {
    std::swap(outerKeys_[0], innerKey_);
    outerKeysValid_ = true;
    rawOuterReady_ = false;
  }
  return grew;
}

bool TCrvAOJoin::InnerPassed() const {
  // The comparison seen from the outer side: 0 equal, 1 or 3 or 5 the inner row lies
  // beyond the outer one (or a null key that never matches), 2 or 4 it lies below.
  if (JoinKind == jkRightOuter) return KeyCompare == 2 || KeyCompare == 4 || KeyCompare == 5;
  return KeyCompare == 1 || KeyCompare == 3 || KeyCompare == 5;
}

namespace {

// Key types whose order in an index is the order the join's comparison gives them, value
// for value: whole numbers, dates and times. Text may be ordered by another collation or
// without regard to case, and floating values have more than one zero.
bool SeekableKeyType(TCrvBaseFieldType type) {
  switch (type) {
    case bdtShortInt:
    case bdtSmallInt:
    case bdtInteger:
    case bdtLargeInt:
    case bdtByte:
    case bdtWord:
    case bdtCardinal:
    case bdtDate:
    case bdtTime:
    case bdtDateTime:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TCrvAOJoin::PrepareInnerSeek() {
  seekState_ = 2;
  seekFieldNos_.clear();
  seekTypes_.clear();
  if (!HasKeys) return;
  TCrvAO& inner = *Inner();
  if (!inner.Materialised || !inner.ResultTable) return;
  TCrvCursor* cursor = inner.ResultTable->EngineCursor();
  // An index with field names of its own steps by its key values (distinct rows): only a
  // plain index's order is the one a key seek follows.
  if (!cursor || !cursor->IsIndexActive() || cursor->HasIndexFieldNames() || !cursor->IndexDefs || !cursor->FieldDefs)
    return;
  const TCrvIndexDef* index = cursor->IndexDefs->FindByObjectID(cursor->CurrentIndexID);
  const Int32 count = std::min(LeftKeys.Count(), RightKeys.Count());
  if (!index || count <= 0 || index->GetColumnCount() < count) return;
  const TCrvIntegerArray& innerLinks = Outer() == LeftChild.get() ? RightKeys : LeftKeys;
  for (Int32 i = 0; i < count; ++i) {
    const Int32 linkNo = innerLinks[i];
    if (linkNo < 0 || linkNo >= static_cast<Int32>(Links.size())) return;
    const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
    if (link.SourceOperator != &inner) return;
    const UnicodeString name = inner.GetLinkName(link.SourceFieldNo);
    const TCrvIndexColumn* column = index->GetColumn(i);
    if (!column || column->Descending || !fw::SameText(column->FieldName, name)) return;
    Int32 fieldNo = -1;
    const TCrvFieldDefs& defs = *cursor->FieldDefs;
    for (Int32 j = 0; j < defs.GetCount() && fieldNo < 0; ++j)
      if (fw::SameText(fw::os::AnsiToWide(defs.GetItem(j)->Name), name)) fieldNo = j;
    if (fieldNo < 0) return;
    const TCrvBaseFieldType type = defs.GetItem(fieldNo)->BaseFieldType;
    if (!SeekableKeyType(type)) return;
    seekFieldNos_.push_back(fieldNo);
    seekTypes_.push_back(type);
  }
  seekIndexID_ = cursor->CurrentIndexID;
  const std::size_t keySize =
      static_cast<std::size_t>(std::max(cursor->KeyBufferSize, cursor->RecordBufferSize)) + kCrvKeyInfoSize;
  seekKey_.assign(keySize, 0);
  seekState_ = 1;
}

bool TCrvAOJoin::SeekInnerToOuterKeys() {
  if (seekState_ == 0) PrepareInnerSeek();
  if (seekState_ != 1 || !outerKeysValid_) return false;
  const bool outerIsLeft = Outer() == LeftChild.get();
  TCrvAO& inner = *Inner();
  TCrvTable& table = *inner.ResultTable;
  TCrvCursor* cursor = table.EngineCursor();
  if (!cursor || cursor->CurrentIndexID != seekIndexID_ || cursor->HasIndexFieldNames()) return false;
  if (seekFieldNos_.empty() || outerKeys_.empty() || !outerKeys_[0]) return false;
  // The outer value goes into the key as it is: a value of another type would be cast to
  // the inner field's type, and a rounded or cut value could land the seek elsewhere.
  const TCrvVariant& outerValue = *outerKeys_[0];
  if (outerValue.IsNull() || outerValue.DataType() != seekTypes_[0]) return false;
  // The seek goes by the first key alone, and only from a row whose first key lies plainly
  // below the outer one: every row passed over then has a first key between the two, and
  // stepping would have passed over each of them as well. (Null keys order first, before
  // this row; a later key of a row with an equal first key may be null and end a scan.)
  Byte below = KeyCompare;
  if (std::min(LeftKeys.Count(), RightKeys.Count()) != 1) {
    // The last comparison may have been decided by a later key: the first one is compared.
    TCrvVariant innerValue;
    GetFieldValue(innerValue, (outerIsLeft ? RightKeys : LeftKeys)[0], true);
    if (innerValue.IsNull()) return false;
    below = outerIsLeft ? outerValue.Compare(innerValue, true, false, false)
                        : innerValue.Compare(outerValue, true, false, false);
  }
  // (A null on either side gives a code of its own, never this one.)
  if (below != (outerIsLeft ? 2 : 1)) return false;
  std::fill(seekKey_.begin(), seekKey_.end(), Byte(0));
  cursor->InitKeyBuffer(seekKey_.data());
  {
    TCrvVariant key;
    key.Assign(outerValue, true);
    cursor->SetFieldValue(key, seekFieldNos_[0], seekKey_.data(), true);
  }
  const Int32 count = 1;
  table.CheckBrowseMode();
  table.CursorPosChanged();
  Byte* const savedKey = cursor->KeyBuffer;
  const Int32 savedCount = cursor->KeyFieldCount;
  cursor->KeyBuffer = seekKey_.data();
  cursor->KeyFieldCount = count;
  bool found = false;
  try {
    // The cursor's filter and range take part in the search, as they do in every step.
    found = cursor->GotoKey(skGreaterOrEqual);
  } catch (...) {
    cursor->KeyBuffer = savedKey;
    cursor->KeyFieldCount = savedCount;
    throw;
  }
  cursor->KeyBuffer = savedKey;
  cursor->KeyFieldCount = savedCount;
  // Nothing at or above the keys: the cursor stayed where it was, and stepping runs the
  // rest out as before.
  if (!found) return false;
  table.Resync(fw::TResyncMode{fw::TResyncModeFlag::rmExact, fw::TResyncModeFlag::rmCenter});
  return true;
}

void TCrvAOJoin::InternalFirst() {
  outerKeysValid_ = false;
  seekState_ = 0;
  rawInnerState_ = 0;
  LeftChild->First();
  RightChild->First();
  switch (JoinKind) {
    case jkCross:
      JoinEof = LeftChild->Eof() || RightChild->Eof();
      break;
    case jkLeftOuter:
      JoinEof = LeftChild->Eof();
      break;
    case jkRightOuter:
      JoinEof = RightChild->Eof();
      break;
    case jkFullOuter:
      JoinEof = LeftChild->Eof() && RightChild->Eof();
      break;
    default:
      JoinEof = false;
      break;
  }
  if (!JoinEof) {
    GroupSaved = false;
    GroupStart.clear();
    FirstStep = true;
    BothNullToggle = false;
    MatchCount = 0;
    resume_ = rsNone;
    phase_ = 0;
    InternalNext();
  }
  FirstStep = false;
}

bool TCrvAOJoin::InternalEof() { return JoinEof || (LeftChild->Eof() && RightChild->Eof()); }

Int64 TCrvAOJoin::InternalGetRecordCount() {
  if (Materialised) return ResultTable->RecordCount();
  if (IsCrossJoin) return LeftChild->GetRecordCount() * RightChild->GetRecordCount();
  return 0;
}

void TCrvAOJoin::InternalNext() {
  LeftIsNull = RightIsNull = false;
  if (JoinEof) return;
  if (IsCrossJoin)
    NextCross();
  else if (JoinKind == jkFullOuter)
    NextFull();
  else
    NextNested();
}

void TCrvAOJoin::NextCross() {
  if (FirstStep) return;  // the first row pairs both first rows
  RightChild->Next();
  if (RightChild->Eof()) {
    LeftChild->Next();
    if (LeftChild->Eof())
      JoinEof = true;
    else
      RightChild->First();
  }
}

// Inner, left and right joins: for each outer row in order, its matching inner rows in
// inner order; both inputs are ordered by their keys, so the scan of the inner side
// starts for each outer row where the previous one's keys began (GroupStart) and stops
// at the first inner row beyond the outer row's keys.
void TCrvAOJoin::NextNested() {
  TCrvAO& outer = *Outer();
  TCrvAO& inner = *Inner();
  bool scan = true;
  if (FirstStep) {
    innerExhausted_ = false;
    outerKeysValid_ = false;
    belowSteps_ = 0;
    soughtBefore_ = soughtNow_ = false;
  } else if (resume_ == rsAfterMatch) {
    inner.Next();
  } else {
    scan = false;  // the outer row was output without a match: go to the next one
  }
  resume_ = rsNone;
  for (;;) {
    if (scan) {
      if (outer.Eof()) {
        JoinEof = true;
        return;
      }
      while (!innerExhausted_ && !inner.Eof()) {
        if (HasKeys) {
          CompareKeys(true);
          if (KeyCompare != 0 && !InnerPassed()) {  // the inner row lies below the outer keys
            // A long run below the keys is passed over by one index seek; a short one is
            // cheaper to step through.
            // After an outer row whose run needed the seek, the next one seeks at once.
            if (++belowSteps_ == (soughtBefore_ ? 1 : kSeekAfterBelowRows) && SeekInnerToOuterKeys()) {
              soughtNow_ = true;
              continue;
            }
            inner.Next();
            continue;
          }
          if (!GroupSaved) {
            // Later outer rows have keys at least as large: their scans start here.
            GroupStart = BookmarkOf(inner);
            GroupSaved = true;
          }
          if (KeyCompare != 0) break;
        }
        if (OnConditionHolds()) {
          ++MatchCount;
          resume_ = rsAfterMatch;
          return;
        }
        inner.Next();
      }
      if (HasKeys && !GroupSaved && inner.Eof()) innerExhausted_ = true;
      if (MatchCount == 0 && IsOuterJoin) {
        if (JoinKind == jkLeftOuter)
          RightIsNull = true;
        else
          LeftIsNull = true;
        resume_ = rsAfterUnmatched;
        return;
      }
    }
    scan = true;
    LeftIsNull = RightIsNull = false;
    outerKeysValid_ = false;
    belowSteps_ = 0;
    soughtBefore_ = soughtNow_;
    soughtNow_ = false;
    outer.Next();
    MatchCount = 0;
    if (outer.Eof()) {
      JoinEof = true;
      return;
    }
    if (!IsOuterJoin && innerExhausted_) {
      JoinEof = true;
      return;
    }
    if (HasKeys && GroupSaved && OuterKeyGrew()) {
      // Every row from GroupStart to here has the previous outer keys, below the new ones:
      // going back would only step over them again.
      GroupSaved = false;
      GroupStart.clear();
    } else if (HasKeys && GroupSaved) {
      inner.ResultTable->GotoBookmark(GroupStart);
      // The saved row may lie below the new outer row's keys; the scan skips on.
      GroupSaved = false;
      GroupStart.clear();
    } else if (!innerExhausted_) {
      inner.First();
    }
  }
}

// Full join: a merge of the two inputs ordered by their keys. Rows of either side without
// a partner come out with the other side null (a null key never has one); a run of equal
// keys on both sides gives every pair the ON condition accepts, and the run's rows that
// found no partner come out once with the other side null.
void TCrvAOJoin::NextFull() {
  TCrvAO& left = *LeftChild;
  TCrvAO& right = *RightChild;
  if (FirstStep) {
    phase_ = 0;
    resume_ = rsNone;
  }
  const Byte resume = resume_;
  resume_ = rsNone;
  switch (resume) {
    case rsAdvanceLeft:
      left.Next();
      break;
    case rsAdvanceRight:
      right.Next();
      break;
    case rsAfterMatch:
    case rsRestNext:
      right.Next();
      ++groupPos_;
      break;
    default:
      break;
  }
  bool leftDone = resume == rsAfterUnmatched;
  for (;;) {
    if (phase_ == 0) {  // merging
      if (left.Eof() && right.Eof()) {
        JoinEof = true;
        return;
      }
      if (left.Eof()) {
        LeftIsNull = true;
        resume_ = rsAdvanceRight;
        return;
      }
      if (right.Eof()) {
        RightIsNull = true;
        resume_ = rsAdvanceLeft;
        return;
      }
      CompareKeys();
      if (KeyCompare == 1 || KeyCompare == 3 || KeyCompare == 5) {
        BothNullToggle = KeyCompare == 5;
        RightIsNull = true;
        resume_ = rsAdvanceLeft;
        return;
      }
      if (KeyCompare == 2 || KeyCompare == 4) {
        BothNullToggle = false;
        LeftIsNull = true;
        resume_ = rsAdvanceRight;
        return;
      }
      // Equal keys: a run starts at the right child's current row.
      GroupStart = BookmarkOf(right);
      GroupSaved = true;
      groupMatched_.clear();
      groupSize_ = 0;
      groupPos_ = 0;
      MatchCount = 0;
      leftDone = false;
      phase_ = 1;
      continue;
    }
    if (phase_ == 1) {  // the current left row with the right rows of the run
      if (!leftDone) {
        while (!right.Eof()) {
          CompareKeys();
          if (KeyCompare != 0) break;
          if (static_cast<Int32>(groupMatched_.size()) <= groupPos_)
            groupMatched_.resize(static_cast<std::size_t>(groupPos_) + 1, false);
          if (OnConditionHolds()) {
            groupMatched_[static_cast<std::size_t>(groupPos_)] = true;
            ++MatchCount;
            resume_ = rsAfterMatch;
            return;
          }
          right.Next();
          ++groupPos_;
        }
        groupSize_ = std::max(groupSize_, groupPos_);
        if (MatchCount == 0) {
          RightIsNull = true;
          resume_ = rsAfterUnmatched;
          return;
        }
      }
      leftDone = false;
      left.Next();
      MatchCount = 0;
      right.ResultTable->GotoBookmark(GroupStart);
      groupPos_ = 0;
      if (!left.Eof()) {
        CompareKeys();
        if (KeyCompare == 0) continue;  // the next left row belongs to the same run
      }
      phase_ = 2;
    }
    // phase 2: the run's right rows that found no partner
    while (groupPos_ < groupSize_ && !right.Eof()) {
      if (groupPos_ >= static_cast<Int32>(groupMatched_.size()) ||
          !groupMatched_[static_cast<std::size_t>(groupPos_)]) {
        LeftIsNull = true;
        resume_ = rsRestNext;
        return;
      }
      right.Next();
      ++groupPos_;
    }
    GroupSaved = false;
    phase_ = 0;
  }
}

// ---- Set operations -----------------------------------------------------------------------

TCrvAOUnion::TCrvAOUnion(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, Byte setOperation,
                         TCrvAO* outerOperator, TCrvCursor* outerCursor, bool corresponding, bool distinct,
                         const TCrvFields* fieldList) {
  InitOperator(std::move(left), std::move(right), UnicodeString(), UnicodeString());
  if (!LeftChild || !RightChild) throw ECrvException(10339, u"Empty field list, item count = %d", {0});
  Materialised = false;
  NoMoreRows = FirstStep = LeftIsNull = RightIsNull = false;
  CurrentIsLeft = true;
  SetOperation = setOperation > soExcept ? Byte(soUnion) : setOperation;
  // Every read of a set operation starts at its children's first rows (InternalFirst): a
  // filtered table would otherwise test its rows up to the first match at each opening.
  for (TCrvAO* child : {LeftChild.get(), RightChild.get()})
    if (TCrvAOTable* table = child->AsTable()) table->FirstRowLeftToReader = true;
  LeftChild->Open(false, outerOperator, outerCursor);
  RightChild->Open(false, outerOperator, outerCursor);
  LeftFields = TCrvIntegerArray();
  RightFields = TCrvIntegerArray();

  TCrvCursor* leftCursor = LeftChild->ResultTable->EngineCursor();
  TCrvCursor* rightCursor = RightChild->ResultTable->EngineCursor();
  if (!leftCursor || !rightCursor || !leftCursor->VisibleFieldDefs || !rightCursor->VisibleFieldDefs)
    throw ECrvException(10339, u"Empty field list, item count = %d", {0});
  const TCrvFieldDefs& leftDefs = *leftCursor->VisibleFieldDefs;
  const TCrvFieldDefs& rightDefs = *rightCursor->VisibleFieldDefs;
  auto nameOf = [](const TCrvFieldDefs& defs, Int32 i) { return fw::os::AnsiToWide(defs.GetItem(i)->Name); };
  // The output is named after the left side's columns as its select list wrote them: the
  // result table holds them in the 8-bit code page, which may have lost letters.
  TCrvAO& leftSide = *LeftChild;
  auto outputNameOf = [&](Int32 i) {
    const UnicodeString stored = nameOf(leftDefs, i);
    if (!leftSide.HasSelectList || i >= leftSide.VisibleFields.Count()) return stored;
    const Int32 linkNo = leftSide.VisibleFields[i];
    if (linkNo < 0 || linkNo >= static_cast<Int32>(leftSide.Links.size())) return stored;
    const UnicodeString& written = leftSide.Links[static_cast<std::size_t>(linkNo)].DisplayName;
    return !written.empty() && fw::os::AnsiToWide(fw::os::WideToAnsi(written)) == stored ? written : stored;
  };
  auto findByName = [&](const TCrvFieldDefs& defs, const UnicodeString& name) {
    for (Int32 j = 0; j < defs.GetCount(); ++j)
      if (fw::SameText(nameOf(defs, j), name)) return j;
    return -1;
  };
  const bool compares = distinct || SetOperation != soUnion;
  std::vector<UnicodeString> leftNames, rightNames, ownNames;
  auto addPair = [&](Int32 i, Int32 j) {
    const TCrvFieldDef& a = *leftDefs.GetItem(i);
    const TCrvFieldDef& b = *rightDefs.GetItem(j);
    if (compares &&
        (!IsCastableAdvancedFieldType(a.AdvancedFieldType) || !IsCastableAdvancedFieldType(b.AdvancedFieldType)))
      return;
    TCrvFieldLink link;
    link.DisplayName = outputNameOf(i);
    link.Name = UniqueLinkName(link.DisplayName);
    link.FieldType = a.AdvancedFieldType;
    link.Size = std::max(a.Size, b.Size);
    link.BlobCompressionAlgorithm = a.BlobCompressionAlgorithm;
    link.BlobCompressionMode = a.BlobCompressionMode;
    link.BlobBlockSize = a.BlobBlockSize;
    link.SourceDataset = LeftChild->ResultTable.get();
    link.SourceFieldNo = i;
    Links.push_back(link);
    LeftFields.Append(i);
    RightFields.Append(j);
    leftNames.push_back(nameOf(leftDefs, i));
    rightNames.push_back(nameOf(rightDefs, j));
    ownNames.push_back(link.Name);
  };
  if (!fieldList) {
    for (Int32 i = 0; i < leftDefs.GetCount(); ++i) {
      Int32 j = -1;
      if (corresponding)
        j = findByName(rightDefs, nameOf(leftDefs, i));
      else if (i < rightDefs.GetCount())
        j = i;
      if (j >= 0) addPair(i, j);
    }
  } else {
    if (fieldList->Count() == 0) throw ECrvException(10337, u"Empty field list, item count = %d", {fieldList->Count()});
    for (const TCrvSelectListItem& item : fieldList->Items) {
      const Int32 i = findByName(leftDefs, item.FieldName);
      const Int32 j = findByName(rightDefs, item.FieldName);
      if (i >= 0 && j >= 0) addPair(i, j);
    }
  }
  LinkCount = static_cast<Int32>(Links.size());
  if (LeftFields.Count() != RightFields.Count())
    throw ECrvException(10338, u"Error - different list lengths. L1 = %d, L2 = %d",
                        {LeftFields.Count(), RightFields.Count()});
  if (LeftFields.Count() == 0) throw ECrvException(10339, u"Empty field list, item count = %d", {0});
  if (compares) {
    // The children must come in this order even when an order of their own was set.
    LeftChild->ResultTable->SetIndexName(UnicodeString());
    RightChild->ResultTable->SetIndexName(UnicodeString());
    LeftChild->SetOrderBy(JoinList(leftNames), UnicodeString(), UnicodeString());
    RightChild->SetOrderBy(JoinList(rightNames), UnicodeString(), UnicodeString());
  }
  if (distinct) SetDistinct(JoinList(ownNames));
}

TCrvAOUnion::~TCrvAOUnion() = default;

bool TCrvAOUnion::SourceCountsVisibleFields() const { return true; }

bool TCrvAOUnion::ChildAtEnd(TCrvAO* child) const { return !child || child->Eof(); }

void TCrvAOUnion::CompareRows() {
  TCrvVariant leftValue, rightValue;
  RowCompare = 0;
  for (Int32 k = 0; k < LeftFields.Count(); ++k) {
    LeftChild->ResultTable->GetEngineFieldValue(leftValue, LeftFields[k], false);
    RightChild->ResultTable->GetEngineFieldValue(rightValue, RightFields[k], false);
    try {
      RowCompare = leftValue.Compare(rightValue, false, false, false);
    } catch (const std::exception& e) {
      throw ECrvException(
          10335, u"Cannot compare values for fields: %s, %s. Error: %s",
          {Links[static_cast<std::size_t>(k)].Name, Links[static_cast<std::size_t>(k)].Name, fw::ExceptionMessage(e)});
    }
    if (RowCompare != 0) return;
  }
}

void TCrvAOUnion::LinkToLeft() {
  for (Int32 k = 0; k < LinkCount && k < LeftFields.Count(); ++k) {
    Links[static_cast<std::size_t>(k)].SourceDataset = LeftChild->ResultTable.get();
    Links[static_cast<std::size_t>(k)].SourceFieldNo = LeftFields[k];
  }
  CurrentIsLeft = true;
}

void TCrvAOUnion::LinkToRight() {
  for (Int32 k = 0; k < LinkCount && k < RightFields.Count(); ++k) {
    Links[static_cast<std::size_t>(k)].SourceDataset = RightChild->ResultTable.get();
    Links[static_cast<std::size_t>(k)].SourceFieldNo = RightFields[k];
  }
  CurrentIsLeft = false;
}

void TCrvAOUnion::InternalFirst() {
  LeftChild->First();
  RightChild->First();
  NoMoreRows = false;
  LinkToLeft();
  if (SetOperation == soUnion && !LeftChild->Eof() && !Distinct) return;
  FirstStep = true;
  InternalNext();
  FirstStep = false;
}

bool TCrvAOUnion::InternalEof() {
  if (NoMoreRows) return true;
  switch (SetOperation) {
    case soIntersect:
      return LeftChild->Eof() || (RightChild->Eof() && RightChild->ResultTable->Bof());
    case soExcept:
      return LeftChild->Eof();
    default:
      return LeftChild->Eof() && RightChild->Eof();
  }
}

Int64 TCrvAOUnion::InternalGetRecordCount() { return Materialised ? ResultTable->RecordCount() : 0; }

void TCrvAOUnion::InternalNext() {
  TCrvAO& left = *LeftChild;
  TCrvAO& right = *RightChild;
  switch (SetOperation) {
    case soIntersect:
      // The right row stays for the left row's repeats: with ALL every left row that has
      // a match comes out, without it the DISTINCT index keeps one of them.
      if (!FirstStep) left.Next();
      for (;;) {
        if (left.Eof() || right.Eof()) {
          NoMoreRows = true;
          return;
        }
        CompareRows();
        if (RowCompare == 0) {
          LinkToLeft();
          return;
        }
        if (RowCompare == 1)
          left.Next();
        else
          right.Next();
      }
    case soExcept:
      if (!FirstStep) left.Next();
      for (;;) {
        if (left.Eof()) {
          NoMoreRows = true;
          return;
        }
        // With the right side used up, this and every later left row remain.
        if (right.Eof()) {
          LinkToLeft();
          return;
        }
        CompareRows();
        if (RowCompare == 0) {
          // Every left row equal to a right row is removed, with ALL as without.
          left.Next();
          continue;
        }
        if (RowCompare == 1) {
          LinkToLeft();
          return;
        }
        right.Next();
      }
    default:
      break;
  }
  if (!Distinct) {  // UNION ALL: every left row, then every right row
    if (!FirstStep) {
      if (CurrentIsLeft)
        left.Next();
      else
        right.Next();
    }
    if (CurrentIsLeft && left.Eof() && !right.Eof()) LinkToRight();
    return;
  }
  if (!FirstStep) {
    if (CurrentIsLeft) {
      if (!left.Eof()) left.Next();
    } else if (!right.Eof()) {
      right.Next();
    }
  }
  if (left.Eof() || right.Eof()) {
    if (!left.Eof())
      LinkToLeft();
    else
      LinkToRight();
    return;
  }
  CompareRows();
  while (RowCompare == 0) {
    right.Next();
    if (right.Eof()) break;
    CompareRows();
  }
  if (right.Eof() || RowCompare == 1)
    LinkToLeft();
  else
    LinkToRight();
}

}  // namespace crv
