// The operator base: links, field-name resolution, the select list, DISTINCT, ORDER BY,
// the row range, materialisation into a result table and field access.
//
// The table, join and set operators are in CrvRelationalAlgebraJoin.cpp; the computing,
// grouping and TOP operators in CrvRelationalAlgebraGroup.cpp.
#include "dbengine/sql/CrvRelationalAlgebra.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory_resource>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvRelationalAlgebraInternal.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvNumberSort.h"
#include "dbengine/storage/CrvTemporaryEngine.h"
#include "framework/os/Os.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

// Rows of a result table held in memory to be posted in output order, at most.
constexpr std::size_t kMaxHeldRowBytes = std::size_t{64} << 20;

// Held rows posted in output order are read in an order that jumps through the buffer: a
// row is asked into the cache this many posts before its own, so that a post does not
// wait on memory (a large result's rows are far apart).
constexpr std::size_t kHeldRowsReadAhead = 8;
// Rows of a result filled in input order posted at a time.
constexpr std::size_t kPostBatchRows = 256;
// The block on the stack a fill takes its small lists and buffers from.
constexpr std::size_t kFillArenaBytes = 2048;

inline void PrefetchForRead(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0, 3);
#else
  (void)p;
#endif
}

}  // namespace

// ---- Unit routines ------------------------------------------------------------------------

void ExtractFieldName(const UnicodeString& list, Int32& position, UnicodeString& name) {
  const std::size_t length = list.size();
  std::size_t from = position < 1 ? 0 : static_cast<std::size_t>(position) - 1;
  if (from > length) from = length;
  std::size_t end = list.find(u';', from);
  if (end == UnicodeString::npos) end = length;
  name = fw::Trim(std::u16string_view(list).substr(from, end - from));
  position = static_cast<Int32>(end < length ? end + 2 : length + 1);
}

std::vector<UnicodeString> SplitUpperFieldNames(const UnicodeString& fields) {
  std::vector<UnicodeString> names;
  const Int32 length = static_cast<Int32>(fields.size());
  UnicodeString name;
  for (Int32 position = 1; position <= length;) {
    ExtractFieldName(fields, position, name);
    // Only the letters a to z change case: a name in another script is kept as written.
    if (!name.empty()) names.push_back(fw::UpperCase(name));
  }
  return names;
}

namespace {

UnicodeString JoinNames(const std::vector<UnicodeString>& names) {
  UnicodeString out;
  for (const UnicodeString& name : names) {
    if (!out.empty()) out += u';';
    out += name;
  }
  return out;
}

void FillList(fw::TStringList& list, const UnicodeString& fields) {
  list.Clear();
  list.SetCaseSensitive(false);
  for (const UnicodeString& name : SplitUpperFieldNames(fields)) list.Add(name);
}

}  // namespace

void IndexSpecToOrderLists(const UnicodeString& fields, const UnicodeString& descendingFields,
                           const UnicodeString& caseInsensitiveFields, fw::TStrings& fieldList,
                           fw::TStrings& directionList, fw::TStrings& caseList) {
  fw::TStringList descending, caseInsensitive;
  FillList(descending, descendingFields);
  FillList(caseInsensitive, caseInsensitiveFields);
  for (const UnicodeString& name : SplitUpperFieldNames(fields)) {
    fieldList.Add(name);
    directionList.Add(descending.IndexOf(name) >= 0 ? u"DESC" : u"ASC");
    caseList.Add(caseInsensitive.IndexOf(name) >= 0 ? u"NO_CASE" : u"CASE");
  }
}

void OrderListsToIndexSpec(UnicodeString& fields, UnicodeString& descendingFields, UnicodeString& caseInsensitiveFields,
                           const fw::TStrings& fieldList, const fw::TStrings& directionList,
                           const fw::TStrings& caseList) {
  std::vector<UnicodeString> all, descending, caseInsensitive;
  for (int i = 0; i < fieldList.GetCount(); ++i) {
    all.push_back(fieldList[i]);
    if (i < directionList.GetCount() && directionList[i] == u"DESC") descending.push_back(fieldList[i]);
    if (i < caseList.GetCount() && caseList[i] == u"NO_CASE") caseInsensitive.push_back(fieldList[i]);
  }
  fields = JoinNames(all);
  descendingFields = JoinNames(descending);
  caseInsensitiveFields = JoinNames(caseInsensitive);
}

// ---- Construction and destruction ---------------------------------------------------------

TCrvTable* TCrvResultTableHolder::Make() const {
  auto table = std::make_unique<TCrvResultTable>();
  if (!pendingSessionName_.empty()) table->SetSessionName(pendingSessionName_);
  table_ = std::move(table);
  pending_ = false;
  pendingSessionName_.clear();
  return table_.get();
}

TCrvAO::TCrvAO() { InitOperator(nullptr, nullptr, UnicodeString(), UnicodeString()); }

TCrvAO::TCrvAO(TNoResultTable) {
  makeResultTable_ = false;
  InitOperator(nullptr, nullptr, UnicodeString(), UnicodeString());
  makeResultTable_ = true;
}

void TCrvAO::InitOperator(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, const UnicodeString& tableName,
                          const UnicodeString& tableAlias) {
  if (makeResultTable_ && !(ResultTable && freshResultTable_)) {
    ResultTable.MakeLater();
    freshResultTable_ = true;
  }
  if (ResultTable) {
    if (left && left->ResultTable)
      ResultTable.SetSessionName(left->ResultTable.SessionName());
    else if (right && right->ResultTable)
      ResultTable.SetSessionName(right->ResultTable.SessionName());
  }
  IsTop = IsTableOperator = AlwaysComputeExpressions = HasSelectList = false;
  // An operator built in two steps comes here first with no names: nothing to copy then.
  if (!SameChars(TableName, tableName)) TableName = tableName;
  if (!SameChars(TableAlias, tableAlias)) TableAlias = tableAlias;
  MemoryOnly = (left && left->MemoryOnly) || (right && right->MemoryOnly);
  LeftChild = std::move(left);
  RightChild = std::move(right);
  // Only Append grows the list, so one that holds nothing and never had a block is still
  // as new (an operator built in two steps comes here twice): nothing to rebuild.
  if (VisibleFields.Count() != 0 || VisibleFields.Capacity() != 0) VisibleFields = TCrvIntegerArray(0, 8, 100);
  Materialised = true;
  LinkCount = 0;
  LeftIsNull = RightIsNull = Distinct = false;
  DistinctFields.clear();
  Condition.reset();
  MaxRows = FirstRow = -1;
  HasComputedFields = false;
  FreeOrderLists();
  IntoTableName.clear();
  IntoDatabaseName.clear();
  IntoInMemory = IntoImmediate = false;
  TablesLocked = false;
  // Made at its first use (most operators copy their rows as bytes and need none); an
  // operator built in two steps comes here twice and keeps one made before, emptied.
  if (ScratchValue) ScratchValue->Clear(bdtUnknown);
}

bool TCrvAO::ClearForReuse() noexcept {
  if (LeftChild || RightChild || ResultTable || Condition || TablesLocked || ownsTemporaryTable_ || OrderFields ||
      OrderDirections || OrderCases || SpareResult)
    return false;
  // Every member as the constructor leaves it, in the order they are declared.
  IsTop = IsTableOperator = AlwaysComputeExpressions = false;
  MaxRows = FirstRow = -1;
  HasSelectList = false;
  IntoTableName.clear();
  IntoInMemory = IntoImmediate = false;
  IntoDatabaseName.clear();
  TableName.clear();
  TableAlias.clear();
  Materialised = true;
  // The links and the shown fields stay for the caller to write over (see the header).
  LinkCount = 0;
  LeftIsNull = RightIsNull = Distinct = false;
  DistinctFields.clear();
  DistinctCount = 0;
  DistinctFieldNumbers.clear();
  HasComputedFields = false;
  MemoryOnly = false;
  if (ScratchValue) ScratchValue->Clear(bdtUnknown);
  for (TCrvFieldLink& link : Links) {
    link.Expression.reset();
    link.SourceOperator = nullptr;
    link.SourceDataset = nullptr;
  }
  freshResultTable_ = false;
  makeResultTable_ = true;
  resultColumns_.clear();
  resultDistinctFields_.clear();
  resultRecordBufferSize_ = 0;
  resultReadOnly_ = false;
  resultReusable_ = false;
  resultReused_ = false;
  projectionNames_.clear();
  projectionDisplayNames_.clear();
  projectionKept_ = false;
  keptByteCopies_ = TCrvKeptByteCopies();
  ownNumbersScratch_.clear();
  childNumbersScratch_.clear();
  return true;
}

TCrvVariant& TCrvAO::Scratch() {
  if (!ScratchValue) ScratchValue = std::make_unique<TCrvVariant>();
  return *ScratchValue;
}

TCrvAO::~TCrvAO() {
  try {
    if (IsTableOperator && TablesLocked && ResultTable.Made() && ResultTable->Active() && ResultTable->EngineCursor())
      ResultTable->EngineCursor()->UnlockTable(1, true);
  } catch (...) {
  }
  for (TCrvFieldLink& link : Links) link.Expression.reset();
  Links.clear();
  inputLinks_.clear();
  if (ResultTable.Made()) {
    try {
      // The condition belongs to this operator, not to the table's cursor.
      if (ResultTable->EngineCursor() && ResultTable->EngineCursor()->SQLCondition == Condition.get() && Condition)
        ResultTable->EngineCursor()->SQLCondition = nullptr;
      ResultTable->Close();
      if (ownsTemporaryTable_) ResultTable->DeleteTable();
    } catch (...) {
    }
    ResultTable.reset();
  }
  RightChild.reset();
  LeftChild.reset();
}

// ---- Rows ---------------------------------------------------------------------------------

Int64 TCrvAO::InternalGetRecordCount() { return Materialised ? ResultTable->RecordCount() : 0; }

void TCrvAO::First() {
  if (Materialised)
    ResultTable->First();
  else
    InternalFirst();
}

void TCrvAO::Next() {
  if (Materialised)
    ResultTable->Next();
  else
    InternalNext();
}

bool TCrvAO::Eof() { return Materialised ? ResultTable->Eof() : InternalEof(); }

Int64 TCrvAO::GetRecordCount() { return Materialised ? ResultTable->RecordCount() : InternalGetRecordCount(); }

// ---- Links --------------------------------------------------------------------------------

void TCrvAO::CheckLinkNo(Int32 linkNo, Int32 code) const {
  if (linkNo < 0 || linkNo >= LinkCount || linkNo >= static_cast<Int32>(Links.size()))
    throw ECrvException(code, u"Invalid field number - FieldNo = %d, FieldCount = %d", {linkNo, LinkCount});
}

UnicodeString TCrvAO::GetLinkName(Int32 linkNo) {
  CheckLinkNo(linkNo, 10306);
  return Links[static_cast<std::size_t>(linkNo)].Name;
}

Byte TCrvAO::GetFieldType(Int32 linkNo) {
  CheckLinkNo(linkNo, 10376);
  return Links[static_cast<std::size_t>(linkNo)].FieldType;
}

Int32 TCrvAO::GetFieldSize(Int32 linkNo) {
  CheckLinkNo(linkNo, 10377);
  return Links[static_cast<std::size_t>(linkNo)].Size;
}

Int32 TCrvAO::GetFieldPrecision(Int32 linkNo) {
  CheckLinkNo(linkNo, 10378);
  return Links[static_cast<std::size_t>(linkNo)].Precision;
}

UnicodeString TCrvAO::LinkName(Int32 linkNo) { return GetLinkName(linkNo); }
TCrvAdvancedFieldType TCrvAO::LinkType(Int32 linkNo) {
  return static_cast<TCrvAdvancedFieldType>(GetFieldType(linkNo));
}
Int32 TCrvAO::LinkSize(Int32 linkNo) { return GetFieldSize(linkNo); }
void TCrvAO::GetFieldValue(Int32 linkNo, TCrvVariant& value) { GetFieldValue(value, linkNo, true); }

TCrvAO* TCrvAO::JoinInput(Int32 inputNo) {
  if (!IsInnerJoin()) return nullptr;
  return inputNo == 0 ? LeftChild.get() : inputNo == 1 ? RightChild.get() : nullptr;
}

bool TCrvAO::SourceCountsVisibleFields() const { return false; }

UnicodeString TCrvAO::GetFieldName(Int32 linkNo, bool useOwnName) {
  CheckLinkNo(linkNo, 10306);
  const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
  if (link.SourceDataset) {
    if (ResultTable.Is(link.SourceDataset)) return link.Name;
    TCrvCursor* cursor = link.SourceDataset->EngineCursor();
    if (!cursor) return link.Name;
    const bool visible = SourceCountsVisibleFields();
    TCrvFieldDefs* defs = visible ? cursor->VisibleFieldDefs.get() : cursor->FieldDefs.get();
    if (!defs || link.SourceFieldNo < 0 || link.SourceFieldNo >= defs->GetCount()) return link.Name;
    return fw::os::AnsiToWide(defs->GetItem(link.SourceFieldNo)->Name);
  }
  if (link.SourceOperator && link.SourceOperator != this) {
    if (useOwnName) return link.Name;
    return link.SourceOperator->GetFieldName(link.SourceFieldNo, false);
  }
  return link.Name;
}

Int32 TCrvAO::VisibleToLinkNumber(Int32 n) {
  if (VisibleFields.Count() == 0) return n;
  // A number from outside (an ORDER BY position) that names no visible field names no link.
  return n >= 0 && n < VisibleFields.Count() ? VisibleFields[n] : -1;
}

UnicodeString TCrvAO::GetOrderByFieldName(Int32 n) {
  const Int32 visibleCount = VisibleFields.Count() > 0 ? VisibleFields.Count() : LinkCount;
  if (n < 0 || n >= visibleCount) throw ECrvException(20243, u"Invalid field number in ORDER BY clause: %d", {n + 1});
  const Int32 linkNo = VisibleToLinkNumber(n);
  CheckLinkNo(linkNo, 20243);
  const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
  return link.DisplayName.empty() ? link.Name : link.DisplayName;
}

Int32 TCrvAO::FindLinkByName(const UnicodeString& name) const {
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
    const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
    if (SameLinkName(link.Name, name) || (!link.DisplayName.empty() && SameLinkName(link.DisplayName, name))) return i;
  }
  return -1;
}

void TCrvAO::SetIntoTable(bool inMemory, bool intoImmediate, const UnicodeString& tableName,
                          const UnicodeString& databaseName) {
  IntoInMemory = inMemory;
  IntoImmediate = intoImmediate;
  IntoTableName = tableName;
  IntoDatabaseName = databaseName;
}

void TCrvAO::AddCondition(std::unique_ptr<TCrvExpression> condition) {
  if (!condition) return;
  if (Condition)
    Condition->AddExpression(*condition);
  else
    Condition = std::move(condition);
}

// ---- Field values -------------------------------------------------------------------------

void TCrvAO::GetFieldValue(TCrvVariant& value, Int32 linkNo, bool allowHidden) {
  CheckLinkNo(linkNo, 10307);
  value.Clear(bdtUnknown);
  TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
  if (!link.SourceDataset && !link.SourceOperator)
    throw ECrvException(10309, u"Invalid field link: table name = %s, FieldNo = %d", {TableName, linkNo});
  if (!allowHidden && link.Hidden)
    throw ECrvException(
        10310, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {TableName, link.Name, link.DisplayName, linkNo});
  if (link.IsExpression) {
    if (link.Expression && link.Expression->Root) {
      if (TCrvVariant* result = link.Expression->GetValue(true)) value.Assign(*result, true);
    }
    return;
  }
  if (link.SourceOperator && link.SourceOperator != this) {
    if ((LeftIsNull && link.SourceOperator == LeftChild.get()) ||
        (RightIsNull && link.SourceOperator == RightChild.get()))
      return;
    // The own link's visibility was checked above; a child's hidden state says nothing here.
    link.SourceOperator->GetFieldValue(value, link.SourceFieldNo, true);
    return;
  }
  TCrvTable* dataset = link.SourceDataset;
  if (!dataset) return;
  if (dataset->Eof() && dataset->Bof()) return;
  const bool visible = SourceCountsVisibleFields() && !ResultTable.Is(dataset);
  dataset->GetEngineFieldValue(value, link.SourceFieldNo, !visible);
}

// ---- Field-name resolution ----------------------------------------------------------------

Int32 TCrvAO::FindFields(const UnicodeString& name, const UnicodeString& table, bool mark, std::vector<Int32>* numbers,
                         bool noMark, bool onlyVisible) {
  if (IsTableOperator && !table.empty() && !AnswersToQualifier(table)) return 0;
  if (mark && MarkingSearches) MarkingSearches->push_back({this, name, table, noMark, onlyVisible});
  const bool doMark = mark && !noMark;
  const bool star = name.size() == 1 && name[0] == u'*';
  // The numbers found go straight to the caller's list, after what it holds already. The
  // operator's own lists serve as scratch: a search reaches only the children's searches,
  // never this operator's again, and a select list resolves item after item with them.
  ownNumbersScratch_.clear();
  std::vector<Int32>& found = numbers ? *numbers : ownNumbersScratch_;
  const std::size_t foundFrom = found.size();
  // At most every own link once: the list grows in one step, not item by item.
  if (star) found.reserve(foundFrom + Links.size());
  auto take = [&](Int32 linkNo, bool markIt) {
    if (std::find(found.begin() + static_cast<std::ptrdiff_t>(foundFrom), found.end(), linkNo) != found.end()) return;
    found.push_back(linkNo);
    if (markIt) Links[static_cast<std::size_t>(linkNo)].Hidden = false;
  };
  // Own links that take one of the child's matching fields from that child.
  std::vector<Int32>& childNumbers = childNumbersScratch_;
  auto fromChild = [&](TCrvAO* child, bool markIt) {
    if (!child) return;
    if (child->IsTableOperator && star) {
      // A table's "*" is every link of the table, each marked when asked: the numbers
      // are those of all its links, and which own links take one of them is a range test.
      if (!table.empty() && !child->AnswersToQualifier(table)) return;
      if (mark)
        for (TCrvFieldLink& link : child->Links) link.Hidden = false;
      const auto childLinks = static_cast<Int32>(child->Links.size());
      for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
        const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
        if (link.SourceOperator != child || link.IsExpression) continue;
        if (onlyVisible && link.Hidden) continue;
        if (link.SourceFieldNo >= 0 && link.SourceFieldNo < childLinks) take(i, markIt);
      }
      return;
    }
    childNumbers.clear();
    if (child->FindOutputFields(name, table, mark, &childNumbers) == 0) return;
    for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
      const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
      if (link.SourceOperator != child || link.IsExpression) continue;
      if (onlyVisible && link.Hidden) continue;
      if (std::find(childNumbers.begin(), childNumbers.end(), link.SourceFieldNo) != childNumbers.end())
        take(i, markIt);
    }
  };
  if (!star) {
    fromChild(LeftChild.get(), doMark);
    fromChild(RightChild.get(), doMark);
    const bool qualifierFits = table.empty() || SameLinkName(table, TableName) || SameLinkName(table, TableAlias);
    if (qualifierFits) {
      const Int32 match = FindOwnLink(name, onlyVisible);
      if (match >= 0) take(match, doMark);
    } else if (!IsTableOperator && !LeftChild && !RightChild) {
      // A materialised join has let its inputs go: the columns answer to the tables they
      // came from.
      for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
        const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
        if (link.OriginName.empty() || (onlyVisible && link.Hidden)) continue;
        if (SameLinkName(table, link.OriginAlias.empty() ? link.OriginTable : link.OriginAlias) &&
            SameLinkName(name, link.OriginName))
          take(i, doMark);
      }
    }
  } else if (IsTableOperator) {
    for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
      if (onlyVisible && Links[static_cast<std::size_t>(i)].Hidden) continue;
      take(i, doMark);
    }
  } else {
    const bool markOwn = doMark && !AlwaysComputeExpressions;
    fromChild(LeftChild.get(), markOwn);
    if (table.empty()) {
      for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
        const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
        if (!link.IsExpression || (onlyVisible && link.Hidden)) continue;
        take(i, markOwn);
      }
    }
    fromChild(RightChild.get(), doMark);
  }
  return static_cast<Int32>(found.size() - foundFrom);
}

void TCrvAO::KeepLinkOrigin(TCrvFieldLink& link) {
  // A link that reads a result table already keeps what it knew.
  if (!link.SourceOperator) return;
  link.OriginTable.clear();
  link.OriginAlias.clear();
  link.OriginName.clear();
  // Down the links of the operators the column passes through, to a base table (or a
  // derived one, which answers to its alias), or to a result table that kept the origin.
  const TCrvFieldLink* from = &link;
  while (!from->IsExpression && from->SourceOperator && from->SourceOperator != this) {
    const TCrvAO& source = *from->SourceOperator;
    const Int32 no = from->SourceFieldNo;
    if (no < 0 || no >= static_cast<Int32>(source.Links.size())) return;
    const TCrvFieldLink& next = source.Links[static_cast<std::size_t>(no)];
    if (source.IsTableOperator) {
      link.OriginTable = source.TableName;
      link.OriginAlias = source.TableAlias;
      link.OriginName = next.Name;
      return;
    }
    if (!source.TableAlias.empty()) return;
    if (!next.SourceOperator) {
      link.OriginTable = next.OriginTable;
      link.OriginAlias = next.OriginAlias;
      link.OriginName = next.OriginName;
      return;
    }
    from = &next;
  }
}

Int32 TCrvAO::FindOwnLink(const UnicodeString& name, bool onlyVisible) const {
  // A link's own name before any alias: while a select list is resolved, an earlier
  // item's alias (SELECT ID AS SALARY, SALARY ...) must not hide the column it names.
  for (Int32 pass = 0; pass < 2; ++pass) {
    for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
      const TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
      if (onlyVisible && link.Hidden) continue;
      const UnicodeString& candidate = pass == 0 ? link.Name : link.DisplayName;
      if (!candidate.empty() && SameLinkName(candidate, name)) return i;
    }
  }
  return -1;
}

bool TCrvAO::KnowsQualifierOnlyAsAliasedName(const UnicodeString& table) const {
  return !AliasHidingName(table).empty();
}

UnicodeString TCrvAO::AliasHidingName(const UnicodeString& table, const TCrvAO* other) const {
  const UnicodeString* alias = nullptr;
  bool direct = false;
  auto walk = [&](const TCrvAO* op, auto&& self) -> void {
    if (!op) return;
    if (op->IsTableOperator) {
      if (op->AnswersToQualifier(table))
        direct = true;
      else if (!alias && SameLinkName(table, op->TableName))
        alias = &op->TableAlias;
      return;
    }
    if (!op->TableAlias.empty() && SameLinkName(table, op->TableAlias)) direct = true;
    self(op->LeftChild.get(), self);
    self(op->RightChild.get(), self);
  };
  walk(this, walk);
  walk(other, walk);
  return alias && !direct ? *alias : UnicodeString();
}

bool TCrvAO::AnswersToQualifier(const UnicodeString& table) const {
  return SameLinkName(table, TableAlias.empty() ? TableName : TableAlias);
}

Int32 TCrvAO::CountUnqualifiedAnswers(const UnicodeString& name) {
  TCrvAOJoin* join = AsJoin();
  // A join that a derived table's query ends in is one table, known by its alias.
  if (!join || !TableAlias.empty()) return FindFields(name, UnicodeString(), false, nullptr, true, false);
  const bool shares = std::any_of(join->SharedColumns.begin(), join->SharedColumns.end(),
                                  [&](const UnicodeString& column) { return SameLinkName(column, name); });
  if (!LeftChild || !RightChild) {
    // Materialised, its inputs gone: the two copies of a shared column are one.
    const Int32 found = FindFields(name, UnicodeString(), false, nullptr, true, false);
    return found > 1 && shares ? found - 1 : found;
  }
  const Int32 left = LeftChild->CountUnqualifiedAnswers(name);
  const Int32 right = RightChild->CountUnqualifiedAnswers(name);
  return left + right - (left > 0 && right > 0 && shares ? 1 : 0);
}

Int32 TCrvAO::FindOutputFields(const UnicodeString& name, const UnicodeString& table, bool mark,
                               std::vector<Int32>* numbers) {
  if (HasSelectList && name != u"*" &&
      (table.empty() || SameLinkName(table, TableName) || SameLinkName(table, TableAlias))) {
    for (Int32 i = 0; i < VisibleFields.Count(); ++i) {
      const Int32 linkNo = VisibleFields[i];
      if (linkNo < 0 || linkNo >= static_cast<Int32>(Links.size())) continue;
      const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
      if (link.DisplayName.empty() || !SameLinkName(link.DisplayName, name)) continue;
      if (numbers) numbers->push_back(linkNo);
      return 1;
    }
  }
  return FindFields(name, table, mark, numbers, false, false);
}

bool FitsTableColumnName(const UnicodeString& name) {
  // Every 8-bit code page carries the 7-bit characters unchanged: the usual plain name
  // needs no round trip through it, which cost more than the rest of naming a link.
  if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c > 0 && c < 0x80; })) return true;
  return fw::os::AnsiToWide(fw::os::WideToAnsi(name)) == name;
}

UnicodeString TCrvAO::UniqueLinkName(const UnicodeString& wanted) const {
  return UniqueLinkName(wanted, FitsTableColumnName(wanted));
}

UnicodeString TCrvAO::UniqueLinkName(const UnicodeString& wanted, bool fits) const {
  auto taken = [&](const UnicodeString& s) {
    return std::any_of(Links.begin(), Links.end(), [&](const TCrvFieldLink& l) { return SameLinkName(l.Name, s); });
  };
  // Table columns are named in the 8-bit code page: a name it cannot hold would lose its
  // letters to '?' and meet other names so damaged; the link then gets a name of its own
  // and the output shows the wanted one.
  if (fits && !taken(wanted)) return wanted;
  const UnicodeString base = fits ? wanted : MakeUniqueName(u"Expr");
  UnicodeString candidate = base;
  for (Int32 n = 1; taken(candidate); ++n) candidate = base + u"_" + fw::IntToStr(n);
  return candidate;
}

void TCrvAO::MakeFieldNamesUnique() {
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
    UnicodeString name = GetFieldName(i, false);
    if (name.empty()) name = MakeUniqueName(u"Expr");
    Links[static_cast<std::size_t>(i)].Name = name;
  }
  auto uniquify = [&](Int32 i) {
    const UnicodeString base = Links[static_cast<std::size_t>(i)].Name;
    UnicodeString candidate = base;
    auto taken = [&](const UnicodeString& s) {
      for (Int32 j = 0; j < i; ++j)
        if (SameLinkName(Links[static_cast<std::size_t>(j)].Name, s)) return true;
      return false;
    };
    for (Int32 attempt = 1; taken(candidate); ++attempt)
      candidate = attempt == 1 ? base + u"_1" : candidate + fw::IntToStr(attempt);
    Links[static_cast<std::size_t>(i)].Name = candidate;
  };
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i)
    if (Links[static_cast<std::size_t>(i)].Hidden) uniquify(i);
  for (Int32 i = 1; i < static_cast<Int32>(Links.size()); ++i) uniquify(i);
}

// ---- Select list, DISTINCT, ORDER BY, row range -------------------------------------------

void TCrvAO::SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct) {
  highIndex = std::min<Int32>(highIndex, static_cast<Int32>(items.size()) - 1);
  std::vector<Int32> numbers;
  if (highIndex < 0) {
    FindFields(u"*", UnicodeString(), true, &numbers, false, false);
    for (Int32 n : numbers) VisibleFields.Append(n);
  }
  for (Int32 k = 0; k <= highIndex; ++k) {
    TCrvSelectListItem& item = items[static_cast<std::size_t>(k)];
    if (item.IsExpression && item.Expression) {
      const bool aggregated = item.Expression->IsAggregated();
      if (!aggregated || AlwaysComputeExpressions) {
        std::shared_ptr<TCrvExpression> expression(item.Expression);
        item.Expression = nullptr;
        // Bound before its own column exists: a name in it is never that column (a column
        // of the row under test shown alone gives the column its name, which would
        // otherwise find the column being made instead of the row's).
        expression->AssignAO(this, SelectListOuter.AO, SelectListOuter.Cursor);
        TCrvFieldLink link;
        link.DisplayName = !item.Alias.empty()       ? item.Alias
                           : !item.MadeUpName.empty() ? item.MadeUpName
                                                      : MakeUniqueName(u"Expr");
        // The alias may repeat a column's name (SELECT DEPT AS D, COUNT(*) AS DEPT);
        // the output still shows the alias.
        link.Name = UniqueLinkName(link.DisplayName);
        link.SourceOperator = this;
        link.IsExpression = true;
        link.IsAggregate = aggregated;
        link.Expression = expression;
        Links.push_back(std::move(link));
        LinkCount = static_cast<Int32>(Links.size());
        const Int32 linkNo = LinkCount - 1;
        HasComputedFields = true;
        VisibleFields.Append(linkNo);
        TCrvFieldLink& added = Links.back();
        if (expression->Root) {
          added.FieldType = expression->GetDataType();
          added.Size = expression->GetDataSize();
          added.Precision = expression->GetPrecision();
          // An empty text constant (SELECT '' AS X) or a value whose size is known only
          // when it is read has size 0, and a text column of size 0 cannot be made: the
          // result column holds at least one character.
          const auto type = static_cast<TCrvAdvancedFieldType>(added.FieldType);
          if (added.Size <= 0 && (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type))) added.Size = 1;
        }
        if (!AlwaysComputeExpressions) {
          item.IsExpression = false;
          item.FieldName = added.Name;
          item.TableQualifier.clear();
        }
        continue;
      }
      continue;  // an aggregate: the grouping operator above computes it
    }
    if (item.IsExpression) continue;
    if (IsTableOperator && !LeftChild && !RightChild && !item.IsStar && item.FieldName != u"*") {
      // A column of this table named by a plain item: what the search below finds for
      // it, without its lists (a table has no children whose links it would take).
      const UnicodeString& qualifier = item.TableQualifier;
      const bool qualifierFits = qualifier.empty() || AnswersToQualifier(qualifier);
      const Int32 match = qualifierFits ? FindOwnLink(item.FieldName, false) : -1;
      if (match < 0) throw ECrvException(10305, u"Cannot find field %s", {item.FieldName});
      TCrvFieldLink& link = Links[static_cast<std::size_t>(match)];
      link.Hidden = false;
      link.DisplayName = item.Alias.empty() ? item.FieldName : item.Alias;
      VisibleFields.Append(match);
      continue;
    }
    static const UnicodeString star(u"*");
    const UnicodeString& name = item.IsStar ? star : item.FieldName;
    numbers.clear();
    const Int32 count = FindFields(name, item.TableQualifier, true, &numbers, false, false);
    if (count == 0) throw ECrvException(10305, u"Cannot find field %s", {name});
    if (name != u"*") {
      numbers.resize(1);
      TCrvFieldLink& link = Links[static_cast<std::size_t>(numbers[0])];
      link.DisplayName = item.Alias.empty() ? item.FieldName : item.Alias;
    }
    for (Int32 n : numbers) VisibleFields.Append(n);
  }
  // The names for DISTINCT are gathered only when it is asked for.
  std::vector<UnicodeString> distinctNames;
  for (Int32 i = 0; i < VisibleFields.Count(); ++i) {
    TCrvFieldLink& link = Links[static_cast<std::size_t>(VisibleFields[i])];
    if (link.DisplayName.empty()) link.DisplayName = link.Name;
    if (distinct) distinctNames.push_back(link.Name);
  }
  if (distinct) SetDistinct(JoinNames(distinctNames));
  HasSelectList = true;
}

void TCrvAO::SetDistinct(const UnicodeString& fieldList) {
  const std::vector<UnicodeString> names = SplitUpperFieldNames(fieldList);
  Distinct = !names.empty();
  if (!Distinct) return;
  DistinctFields = fieldList;
  DistinctCount = static_cast<Int32>(names.size());
  DistinctFieldNumbers.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (Int32 l = 0; l < static_cast<Int32>(Links.size()); ++l)
      if (SameLinkName(Links[static_cast<std::size_t>(l)].Name, names[i])) {
        DistinctFieldNumbers[i] = l;
        break;
      }
  }
  if (Condition || !AsJoin()) return;
  for (TCrvAO* child : {LeftChild.get(), RightChild.get()}) {
    if (!child || child->IsTableOperator) continue;
    std::vector<UnicodeString> childNames;
    for (const TCrvFieldLink& link : Links) {
      if (link.Hidden || link.SourceOperator != child) continue;
      if (link.SourceFieldNo >= 0 && link.SourceFieldNo < static_cast<Int32>(child->Links.size()))
        childNames.push_back(child->Links[static_cast<std::size_t>(link.SourceFieldNo)].Name);
    }
    child->SetDistinct(JoinNames(childNames));
  }
}

bool TCrvAO::HasOrderBy() const { return OrderFields && OrderFields->GetCount() > 0; }

void TCrvAO::FreeOrderLists() {
  OrderFields.reset();
  OrderDirections.reset();
  OrderCases.reset();
}

void TCrvAO::SetOrderBy(const UnicodeString& fields, const UnicodeString& descendingFields,
                        const UnicodeString& caseInsensitiveFields) {
  FreeOrderLists();
  OrderFields = std::make_unique<fw::TStringList>();
  OrderDirections = std::make_unique<fw::TStringList>();
  OrderCases = std::make_unique<fw::TStringList>();
  IndexSpecToOrderLists(fields, descendingFields, caseInsensitiveFields, *OrderFields, *OrderDirections, *OrderCases);
  if (Distinct) SetDistinct(DistinctFields);
}

void TCrvAO::SetRowRange(Int32 firstRow, Int32 maxRows) {
  if (Distinct || HasOrderBy()) return;
  MaxRows = maxRows;
  FirstRow = firstRow < 0 ? 1 : firstRow;
}

// ---- Opening and materialisation ----------------------------------------------------------

void TCrvAO::Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) {
  IsTop = isTop;
  if (!IsTableOperator && Condition) Condition->AssignAO(this, outerOperator, outerCursor);
  if (LeftChild) LeftChild->Open(false, outerOperator, outerCursor);
  if (RightChild) RightChild->Open(false, outerOperator, outerCursor);
  if (TCrvAOJoin* join = AsJoin()) {
    if (LeftChild && RightChild && (join->JoinKind == jkInner || join->JoinKind == jkFullOuter) &&
        join->RightSmaller())
      join->SwapChildren();
  }
  if (NeedsLookAhead()) CreateLookAhead();
  if (MaxRows > 0 && HasOrderBy() && LeftChild && LeftChild->ResultTable && LeftChild->ResultTable->Active()) {
    // The rows come in output order, so the row limit can stop the copy early.
    fw::TStringList fields, directions, cases;
    fields.Assign(OrderFields.get());
    directions.Assign(OrderDirections.get());
    cases.Assign(OrderCases.get());
    UnicodeString indexName;
    bool created = false;
    LeftChild->ResultTable->FindOrCreateIndexForFields(fields, directions, indexName, created, cases);
    LeftChild->ResultTable->SetIndexName(indexName);
  }
  if (LeftChild || RightChild) Materialise();
  if (OrderFields) ApplyOrderIndex(true);
}

void TCrvAO::Materialise() {
  if (Materialised) return;
  TShownNames shown;
  CreateResultTable(shown);
  FillResultTable();
  FinishMaterialise(shown);
}

template <class SameColumns>
bool TCrvAO::TakeSpareResultTable(const SameColumns& sameColumns) {
  TCrvSpareResultTable* spare = SpareResult;
  if (!spare || !spare->Held() || !IsTop || !ResultTable) return false;
  static const UnicodeString noDistinct;
  if (spare->memoryOnly_ != MemoryOnly || !SameChars(spare->sessionName_, ResultTable.SessionName()) ||
      !SameChars(spare->distinctFields_, Distinct ? DistinctFields : noDistinct) || !sameColumns(spare->columns_))
    return false;
  TCrvTable& table = *spare->table_;
  TCrvCursor* engineCursor = table.EngineCursor();
  TCrvLocalCursor* cursor = engineCursor ? engineCursor->AsLocalCursor() : nullptr;
  // A table closed meanwhile (its session went) or whose name another table of the store
  // took cannot come back.
  if (!table.Active() || !cursor || cursor->TableData() != spare->data_ || !spare->data_->Restore()) {
    spare->Drop();
    return false;
  }
  ResultTable = std::move(spare->table_);
  resultColumns_ = std::move(spare->columns_);
  resultDistinctFields_ = std::move(spare->distinctFields_);
  spare->distinctFields_.clear();
  resultRecordBufferSize_ = spare->recordBufferSize_;
  resultReadOnly_ = spare->readOnly_;
  projectionNames_ = std::move(spare->projectionNames_);
  projectionDisplayNames_ = std::move(spare->projectionDisplayNames_);
  keptByteCopies_ = std::move(spare->byteCopies_);
  spare->byteCopies_ = TCrvKeptByteCopies();
  resultReused_ = true;
  spare->data_ = nullptr;
  spare->columns_.clear();
  spare->projectionNames_.clear();
  spare->projectionDisplayNames_.clear();
  cursor->SetToBegin();
  return true;
}

void TCrvAO::CreateResultTable(TShownNames& shown) {
  freshResultTable_ = false;
  projectionKept_ = false;
  resultReusable_ = false;
  // Rows whose every column is hidden still count (COUNT(*) over a join, EXISTS): the
  // first link carries them, since a table cannot be made without a field.
  if (!Links.empty() && std::all_of(Links.begin(), Links.end(), [](const TCrvFieldLink& l) { return l.Hidden; }))
    Links.front().Hidden = false;
  const bool selectList = VisibleFields.Count() > 0;
  if (selectList) {
    if (!(IsTop && IntoImmediate)) {
      IntoTableName.clear();
      IntoDatabaseName.clear();
    }
    for (Int32 i = 0; i < VisibleFields.Count(); ++i) {
      const Int32 linkNo = VisibleFields[i];
      if (linkNo < 0 || linkNo >= LinkCount || linkNo >= static_cast<Int32>(Links.size())) CheckLinkNo(linkNo, 10312);
      const TCrvFieldLink& link = Links[static_cast<std::size_t>(linkNo)];
      if (link.Hidden)
        throw ECrvException(
            10312, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
            {TableName, link.Name, link.DisplayName, linkNo});
    }
  }
  // The table's columns and the names it shows are walked in place (each visitor says
  // whether to go on): a kept table with the same ones serves without any of them copied.
  auto forEachColumn = [&](auto&& visit) {
    for (const TCrvFieldLink& link : Links) {
      if (link.Hidden) continue;
      Byte type = link.FieldType;
      if (selectList) {
        if (type == adtAutoInc) type = adtInteger;
      } else if (type >= adtAutoInc && type <= adtAutoIncCardinal) {
        type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(static_cast<TCrvAdvancedFieldType>(type)));
      }
      if (!visit(link, type)) return false;
    }
    return true;
  };
  static const UnicodeString noDisplayName;
  auto forEachShown = [&](auto&& visit) {
    if (selectList) {
      for (Int32 i = 0; i < VisibleFields.Count(); ++i) {
        const TCrvFieldLink& link = Links[static_cast<std::size_t>(VisibleFields[i])];
        if (!link.DisplayName.empty() && !visit(link.Name, link.DisplayName)) return false;
      }
      return true;
    }
    for (const TCrvFieldLink& link : Links) {
      if (link.Hidden) continue;
      // A link shows its own name, unless that had to differ from the wanted one.
      if (!visit(link.Name, FitsTableColumnName(link.DisplayName) ? noDisplayName : link.DisplayName)) return false;
    }
    return true;
  };
  auto fillShown = [&] {
    fw::TStringList& names = shown.Names();
    fw::TStringList& displayNames = shown.DisplayNames();
    names.SetCapacity(static_cast<int>(Links.size()));
    displayNames.SetCapacity(static_cast<int>(Links.size()));
    forEachShown([&](const UnicodeString& name, const UnicodeString& displayName) {
      names.Add(name);
      displayNames.Add(displayName);
      return true;
    });
  };
  const bool limitedOrder = MaxRows >= 0 && HasOrderBy();
  if (!limitedOrder && IntoTableName.empty() &&
      TakeSpareResultTable([&](const std::vector<TCrvResultColumn>& kept) {
        std::size_t at = 0;
        return forEachColumn([&](const TCrvFieldLink& link, Byte type) {
          if (at >= kept.size()) return false;
          const TCrvResultColumn& column = kept[at++];
          return column.FieldType == type && column.Size == link.Size && SameChars(column.Name, link.Name);
        }) && at == kept.size();
      })) {
    ownsTemporaryTable_ = true;
    // Shown with the very lists of its last run, the table keeps its projection: the lists
    // need not be made.
    if (!HasOrderBy()) {
      std::size_t at = 0;
      projectionKept_ = forEachShown([&](const UnicodeString& name, const UnicodeString& displayName) {
        if (at >= projectionNames_.size() || at >= projectionDisplayNames_.size()) return false;
        const bool same = SameChars(projectionNames_[at], name) && SameChars(projectionDisplayNames_[at], displayName);
        ++at;
        return same;
      }) && at == projectionNames_.size() && at == projectionDisplayNames_.size();
    }
    if (!projectionKept_) fillShown();
    return;
  }
  fillShown();
  // Made here when no kept table served.
  TCrvTable& fresh = *ResultTable;
  fresh.Close();
  fresh.FieldDefs()->Clear();
  fresh.IndexDefs()->Clear();
  fresh.AdvFieldDefs().Clear();
  fresh.AdvIndexDefs().Clear();
  std::vector<TCrvResultColumn> columns;
  std::vector<const TCrvFieldLink*> columnLinks;
  columns.reserve(Links.size());
  columnLinks.reserve(Links.size());
  forEachColumn([&](const TCrvFieldLink& link, Byte type) {
    columns.push_back(TCrvResultColumn{link.Name, type, link.Size});
    columnLinks.push_back(&link);
    return true;
  });
  TCrvTable& table = fresh;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TCrvFieldLink& link = *columnLinks[i];
    TCrvAdvFieldDef* def = table.AdvFieldDefs().Add(columns[i].Name, columns[i].FieldType, columns[i].Size, false,
                                                    link.BlobCompressionAlgorithm, link.BlobCompressionMode);
    if (link.BlobBlockSize > 0) def->BlobBlockSize = link.BlobBlockSize;
  }
  if (limitedOrder) {
    UnicodeString indexName;
    AddOrderIndex(true, indexName);
    table.SetIndexName(indexName);
  }
  if (!IntoTableName.empty()) {
    table.SetTemporaryTable(false);
    table.SetDatabaseName(IntoDatabaseName);
    table.SetTableName(IntoTableName);
    if (IntoInMemory) table.SetInMemory(true);
    ownsTemporaryTable_ = false;
  } else {
    table.SetInMemory(false);
    table.SetTemporaryTable(true);
    table.TemporaryFilesFlag = MemoryOnly;
    do {
      table.SetTableName(MakeUniqueName(u"TEMPORARY_TABLE_"));
    } while (table.GetExists());
  }
  if (Distinct) AddDistinctIndex();
  resultDistinctFields_ = Distinct ? DistinctFields : UnicodeString();
  // A temporary table is deleted with the operator also when its creation fails halfway.
  ownsTemporaryTable_ = IntoTableName.empty();
  table.CreateTable();
  table.Open();
  resultColumns_ = std::move(columns);
  if (TCrvCursor* cursor = table.EngineCursor()) {
    resultRecordBufferSize_ = cursor->RecordBufferSize;
    resultReadOnly_ = cursor->ReadOnly;
  }
}

bool TCrvAO::PrepareToOpenAgain() noexcept {
  if (!inputsKept_ || !Materialised || TablesLocked || SpareResult) return false;
  if (ResultTable.Made()) {
    // Not handed over: gone as it would go with the operator.
    try {
      ResultTable->Close();
      if (ownsTemporaryTable_) ResultTable->DeleteTable();
    } catch (...) {
    }
  }
  ownsTemporaryTable_ = false;
  resultReusable_ = false;
  // As InitOperator leaves it: made at its first use, in the session of the input.
  ResultTable.MakeLater();
  if (LeftChild && LeftChild->ResultTable)
    ResultTable.SetSessionName(LeftChild->ResultTable.SessionName());
  else if (RightChild && RightChild->ResultTable)
    ResultTable.SetSessionName(RightChild->ResultTable.SessionName());
  Links = inputLinks_;
  inputsKept_ = false;
  Materialised = false;
  return true;
}

void TCrvAO::SetOpensAgain(bool on) noexcept {
  OpensAgain = on;
  if (LeftChild) LeftChild->SetOpensAgain(on);
  if (RightChild) RightChild->SetOpensAgain(on);
}

bool TCrvAO::GiveUpResultTable(TCrvSpareResultTable& spare) noexcept {
  try {
    if (!resultReusable_ || !ownsTemporaryTable_ || !ResultTable || !ResultTable->Active() ||
        ResultTable->State() != fw::TDataSetState::dsBrowse)
      return false;
    TCrvTable& table = *ResultTable;
    TCrvCursor* engineCursor = table.EngineCursor();
    TCrvLocalCursor* cursor = engineCursor ? engineCursor->AsLocalCursor() : nullptr;
    if (!cursor || !cursor->IsOpen) return false;
    TCrvTemporaryTableData* data = cursor->TableData() ? cursor->TableData()->AsTemporaryTable() : nullptr;
    if (!data || data->Withdrawn() || data->Cursors.size() != 1) return false;
    // Only a table as it was made: nothing a reader may have left on the cursor that the
    // next run would have to undo, and the table's own fields shown in their order.
    // DISTINCT's unique index stays with the table (emptied with it); no other may.
    const Int32 indexes = cursor->IndexDefs ? cursor->IndexDefs->GetCount() : 0;
    if (indexes != (resultDistinctFields_.empty() ? 0 : 1) || !cursor->IndexName.empty() ||
        !table.GetIndexName().empty() || !table.GetIndexFieldNames().empty() || cursor->FilterExpression ||
        cursor->FilterCallback || cursor->RangeStartKey || cursor->RangeEndKey || cursor->SQLCondition ||
        !cursor->BlobStreams.empty() || cursor->EditOldBuffer)
      return false;
    const TCrvFieldDefs* own = cursor->FieldDefs.get();
    const TCrvFieldDefs* shown = cursor->VisibleFieldDefs.get();
    if (!own || !shown || own->GetCount() != shown->GetCount() ||
        own->GetCount() != static_cast<Int32>(resultColumns_.size()))
      return false;
    for (Int32 i = 0; i < own->GetCount(); ++i)
      if (shown->GetItem(i)->TableFieldNo != i || shown->GetItem(i)->Name != own->GetItem(i)->Name) return false;
    // The reader of the result (the query) sized the cursor's records for its own
    // calculated fields and marked the fields it shows; the table's data set reads with
    // what it had.
    cursor->ProjectionSet = false;
    cursor->ReadOnly = resultReadOnly_;
    cursor->RecordBufferSize = resultRecordBufferSize_;
    cursor->CurrentRecord = nullptr;
    cursor->EmptyTable();
    data->Withdraw();
    spare.Drop();
    spare.table_ = std::move(ResultTable.Owned());
    ResultTable.reset();
    spare.data_ = data;
    spare.columns_ = std::move(resultColumns_);
    spare.distinctFields_ = std::move(resultDistinctFields_);
    resultDistinctFields_.clear();
    spare.memoryOnly_ = MemoryOnly;
    spare.sessionName_ = spare.table_->GetSessionName();
    spare.recordBufferSize_ = resultRecordBufferSize_;
    spare.readOnly_ = resultReadOnly_;
    spare.projectionNames_ = std::move(projectionNames_);
    spare.projectionDisplayNames_ = std::move(projectionDisplayNames_);
    spare.byteCopies_ = std::move(keptByteCopies_);
    keptByteCopies_ = TCrvKeptByteCopies();
    ownsTemporaryTable_ = false;
    resultReusable_ = false;
    for (TCrvFieldLink& link : Links)
      if (link.SourceDataset == spare.table_.get()) link.SourceDataset = nullptr;
    return true;
  } catch (...) {
    return false;
  }
}

void TCrvSpareResultTable::Drop() noexcept {
  if (!table_) return;
  try {
    TCrvTemporaryTableData* data = nullptr;
    if (table_->Active())
      if (auto* cursor = dynamic_cast<TCrvLocalCursor*>(table_->EngineCursor()))
        if (cursor->TableData() == data_) {
          data = data_;
          // The table goes below, by its object: closing must not free it first.
          cursor->CreateIfMissing = false;
        }
    table_->Close();
    if (data) TCrvTemporaryTableData::DeleteWithdrawn(data);
  } catch (...) {
  }
  table_.reset();
  data_ = nullptr;
  columns_.clear();
  distinctFields_.clear();
  projectionNames_.clear();
  projectionDisplayNames_.clear();
  byteCopies_ = TCrvKeptByteCopies();
}

template <class List>
void TCrvAO::KeepShownLinks(const List& shown) {
  std::size_t at = 0;
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
    const bool wasShown = at < shown.size() && shown[at] == i;
    if (wasShown) ++at;
    Links[static_cast<std::size_t>(i)].Hidden = !wasShown;
  }
}

void TCrvAO::FillResultTable() {
  TCrvResultTable& table = static_cast<TCrvResultTable&>(*ResultTable);
  if (CanFillDirectly()) {
    FillResultTableDirectly();
    return;
  }
  std::vector<std::unique_ptr<TCrvVariant>> previous;
  if (Distinct) {
    for (Int32 i = 0; i < DistinctCount; ++i) previous.push_back(std::make_unique<TCrvVariant>());
  } else {
    DistinctCount = 0;
  }
  Int64 rowsPosted = 0;
  // The result's columns are the links shown when it was made. A subquery evaluated for a
  // row may bind to a hidden link of this operator (a column of the row two queries out
  // that the select list does not show) and so mark it shown: it is no column of the
  // result, and must not move the others.
  std::vector<Int32> shown;
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i)
    if (!Links[static_cast<std::size_t>(i)].Hidden) shown.push_back(i);
  First();
  KeepShownLinks(shown);
  const TLinkSources sources = ResolveLinkSources();
  Int64 inputRows = 0;
  while (!Eof()) {
    ++inputRows;
    if (MaxRows >= 0 && table.RecordCount() >= MaxRows) break;
    if (FirstRow >= 0 && inputRows < FirstRow) {
      Next();
      continue;
    }
    if (Condition && Condition->Root && !Condition->GetBooleanValue()) {
      Next();
      continue;
    }
    if (Distinct) {
      bool repeated = true;
      for (Int32 i = 0; i < DistinctCount; ++i) {
        TCrvVariant& value = Scratch();
        GetFieldValue(value, DistinctFieldNumbers[static_cast<std::size_t>(i)], true);
        TCrvVariant& prev = *previous[static_cast<std::size_t>(i)];
        if (rowsPosted == 0 || value.Compare(prev, false, false, false) != 0) repeated = false;
        prev.Assign(value, true);
      }
      if (repeated && rowsPosted > 0) {
        Next();
        continue;
      }
    }
    table.Insert();
    Int32 k = 0;
    for (const Int32 i : shown)
      CopyFieldToResult(i, k++, sources.empty() ? nullptr : &sources[static_cast<std::size_t>(i)]);
    if (Distinct && !table.CheckInsertedRow()) {
      table.Cancel();
    } else {
      table.Post();
      ++rowsPosted;
      // The input is not read beyond the last row the range takes.
      if (MaxRows >= 0 && rowsPosted >= MaxRows) break;
    }
    Next();
  }
  if (MaxRows >= 0) MaxRows = FirstRow = -1;
}

// A temporary table of the operator's own, without DISTINCT's check of every row and
// without BLOB columns (written through their field objects): its rows can go straight
// to the engine cursor.
bool TCrvAO::CanFillDirectly() const {
  if (!ownsTemporaryTable_ || Distinct || !ResultTable || !ResultTable->Active() || !ResultTable->EngineCursor())
    return false;
  for (const TCrvFieldLink& link : Links)
    if (!link.Hidden && IsBlobAdvancedFieldType(static_cast<TCrvAdvancedFieldType>(link.FieldType))) return false;
  return true;
}

// FillResultTable for CanFillDirectly: every row is made in a buffer of its own and posted
// through the result table's engine cursor, without the data set's insert and post steps
// (state changes, events, buffer moves) for each row; the data set reads the rows after.
void TCrvAO::FillResultTableDirectly() {
  TCrvTable& table = *ResultTable;
  TCrvCursor& cursor = *table.EngineCursor();
  // The fill's lists and buffers (the links' sources, the copy plan, the record, the
  // batch) come from this block while they fit, and go with it: a small result, a point
  // select's one row, allocates nothing for them. The rows held for output order (up to
  // kMaxHeldRowBytes) are not among them.
  alignas(std::max_align_t) std::array<Byte, kFillArenaBytes> arena;
  std::pmr::monotonic_buffer_resource memory(arena.data(), arena.size());
  std::pmr::vector<Byte> record(
      static_cast<std::size_t>(std::max(cursor.RecordBufferSize, cursor.RecordDataSize + kCrvRecordIDSize + 1)),
      &memory);
  Byte* const tableRecord = cursor.CurrentRecord;
  fw::TFinally restore([&] { cursor.CurrentRecord = tableRecord; });
  // Rows held back to be posted in output order (see OutputOrderColumns).
  std::vector<numbersort::TColumn> orderColumns;
  std::vector<Int32> orderFields;
  bool holdRows = OutputOrderColumns(cursor, orderColumns, orderFields);
  const std::size_t rowSize = record.size();
  std::vector<Byte> held;
  auto postHeld = [&](bool sorted) {
    const std::size_t count = held.size() / rowSize;
    std::vector<std::uint32_t> order;
    // Where each order column lies in a row, looked up once rather than per row.
    std::vector<std::size_t> offsets;
    for (Int32 fieldNo : orderFields)
      offsets.push_back(static_cast<std::size_t>(cursor.FieldDefs->GetItem(fieldNo)->MemoryOffset));
    auto value = [&](std::size_t row, std::size_t column, bool& isNull) -> const Byte* {
      const Byte* r = held.data() + row * rowSize;
      isNull = GetBufferBit(orderFields[column], r);
      return r + offsets[column];
    };
    // An empty order: the rows go in as they came.
    if (!sorted || !numbersort::SortRows(orderColumns, count, value, order)) order.clear();
    cursor.ExpectInserts(static_cast<Int64>(count));
    auto row = [&](std::size_t n) {
      return held.data() + (order.empty() ? n : static_cast<std::size_t>(order[n])) * rowSize;
    };
    cursor.PostNewRecords(count, [&](std::size_t n) {
      // Rows taken out of their order are fetched ahead of their turn.
      if (!order.empty() && n + kHeldRowsReadAhead < count) {
        const Byte* ahead = row(n + kHeldRowsReadAhead);
        PrefetchForRead(ahead);
        PrefetchForRead(ahead + rowSize - 1);
      }
      return row(n);
    });
    CheckEngineResult(cursor.LastResult, cursor.LastErrorMessage);
    held.clear();
    held.shrink_to_fit();
  };
  // Rows that go in as they come are posted a batch at a time: the cursor takes a batch
  // for its own table under one hold of the table's lock instead of one per row. A batch
  // waits for nothing but its own rows, and goes in before any error of a later row is
  // passed on, so a row that cannot be posted is reported as before.
  std::pmr::vector<Byte> batch(&memory);
  std::size_t batchRows = 0;
  auto postBatch = [&] {
    if (batchRows == 0) return;
    const std::size_t count = batchRows;
    batchRows = 0;
    cursor.PostNewRecords(count, [&](std::size_t n) { return batch.data() + n * rowSize; });
    CheckEngineResult(cursor.LastResult, cursor.LastErrorMessage);
  };
  Int64 rowsPosted = 0;
  Int64 inputRows = 0;
  // The result's columns: the links shown when it was made (see FillResultTable).
  std::pmr::vector<Int32> shown(&memory);
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i)
    if (!Links[static_cast<std::size_t>(i)].Hidden) shown.push_back(i);
  try {
    First();
    KeepShownLinks(shown);
    const TLinkSources sources = ResolveLinkSources(&memory);
    const TByteCopies byteCopies = PlanByteCopies(sources, cursor, &memory);
    // The byte copies' sources, each once: a row asks a source for its current record once,
    // not once for every column it gives. The answer holds until anything else runs (the
    // copy of a column another way may run any expression), and then is asked again.
    struct TCopySource {
      TCrvTable* Table;
      TCrvCursor* Cursor;
      bool Asked = false, Empty = false;
      const Byte* Row = nullptr;
    };
    std::pmr::vector<TCopySource> copySources(&memory);
    copySources.reserve(byteCopies.size());
    std::pmr::vector<std::size_t> copySourceOf(byteCopies.size(), 0, &memory);
    for (std::size_t c = 0; c < byteCopies.size(); ++c) {
      const TByteCopy& copy = byteCopies[c];
      if (!copy.Source) continue;
      std::size_t at = 0;
      while (at < copySources.size() &&
             (copySources[at].Table != copy.Source || copySources[at].Cursor != copy.FromCursor))
        ++at;
      if (at == copySources.size()) copySources.push_back({copy.Source, copy.FromCursor});
      copySourceOf[c] = at;
    }
    auto forgetCopySources = [&] {
      for (TCopySource& s : copySources) s.Asked = false;
    };
    while (!Eof()) {
      ++inputRows;
      if (MaxRows >= 0 && rowsPosted >= MaxRows) break;
      if (FirstRow >= 0 && inputRows < FirstRow) {
        Next();
        continue;
      }
      if (Condition && Condition->Root && !Condition->GetBooleanValue()) {
        Next();
        continue;
      }
      cursor.InitRecordBuffer(record.data(), true);
      WriteRecordID(TCrvRecordID{-1, 65535}, record.data() + cursor.RecordDataSize);
      cursor.PrepareInsert();
      Int32 k = 0;
      forgetCopySources();
      for (const Int32 i : shown) {
        const TLinkSource* resolved = sources.empty() ? nullptr : &sources[static_cast<std::size_t>(i)];
        const auto c = static_cast<std::size_t>(k);
        // A null side of a join gives no bytes; otherwise the source's current record.
        if (!byteCopies.empty() && byteCopies[c].Source && resolved->Reachable()) {
          TCopySource& source = copySources[copySourceOf[c]];
          if (!source.Asked) {
            source.Row = ByteCopyRow(byteCopies[c], source.Empty);
            source.Asked = true;
          }
          if (source.Row || source.Empty) {
            if (source.Row) CopyFieldBytes(byteCopies[c], source.Row, record.data());
            ++k;
            continue;
          }
        }
        CopyFieldToRecord(i, k++, resolved, cursor, record.data());
        forgetCopySources();
      }
      if (holdRows && held.size() + rowSize > kMaxHeldRowBytes) {
        // Too many to hold: the rest goes in as it comes.
        postHeld(false);
        holdRows = false;
      }
      if (holdRows) {
        held.insert(held.end(), record.begin(), record.end());
      } else {
        // The batch grows with its rows: a result of one row clears no room for 256.
        const std::size_t at = batchRows * rowSize;
        if (batch.size() < at + rowSize) batch.resize(at + rowSize);
        std::memcpy(batch.data() + at, record.data(), rowSize);
        if (++batchRows == kPostBatchRows) postBatch();
      }
      ++rowsPosted;
      // The input is not read beyond the last row the range takes (a next row may cost a
      // subquery's run, or a scan to the table's end).
      if (MaxRows >= 0 && rowsPosted >= MaxRows) break;
      Next();
    }
    postBatch();
  } catch (...) {
    // The rows read before the error go in first: an error of theirs is the one to report.
    postBatch();
    throw;
  }
  if (!held.empty()) postHeld(true);
  if (MaxRows >= 0) MaxRows = FirstRow = -1;
  // A kept table shown as in its last run is read by the query alone, through its cursor,
  // which FinishMaterialise sets back to the start.
  if (!KeptTableShownAsBefore()) table.First();
}

// A result table that gets an ORDER BY index over number columns is read through that
// index: rows posted in its order are then read in the order they lie in, instead of
// jumping through the table. Rows with equal keys keep their order, as the index settles
// ties by record id. Only where the ORDER BY names the table's columns as they are.
bool TCrvAO::OutputOrderColumns(TCrvCursor& cursor, std::vector<numbersort::TColumn>& columns,
                                std::vector<Int32>& fields) const {
  columns.clear();
  fields.clear();
  if (!HasOrderBy() || Distinct || MaxRows >= 0 || FirstRow >= 0 || !OrderDirections || !cursor.FieldDefs) return false;
  const Int32 count = OrderFields->GetCount();
  if (count > 3 || OrderDirections->GetCount() != count) return false;
  // Output names that differ from the columns' names would be mapped onto the columns
  // before the index is made.
  for (const TCrvFieldLink& link : Links)
    if (!link.Hidden && !link.DisplayName.empty() && !SameLinkName(link.DisplayName, link.Name)) return false;
  for (Int32 i = 0; i < count; ++i) {
    const Int32 fieldNo = cursor.FieldDefs->IndexOfName((*OrderFields)[i]);
    if (fieldNo < 0) return false;
    const TCrvFieldDef* def = cursor.FieldDefs->GetItem(fieldNo);
    if (!def || !numbersort::OrdersAsNumber(def->BaseFieldType)) return false;
    columns.push_back({def->BaseFieldType, SameLinkName((*OrderDirections)[i], u"DESC")});
    fields.push_back(fieldNo);
  }
  return true;
}

// Per result column, where a column read from a base table lies in that table's record
// and in the result's record, when the two hold the value in the same bytes (the same type
// and size, not a BLOB): such a value is copied as bytes with its null flag, without the
// look-ups of a copy through the cursors. Empty where no link has a resolved source.
TCrvAO::TByteCopies TCrvAO::PlanByteCopies(const TLinkSources& sources, const TCrvCursor& target,
                                           std::pmr::memory_resource* memory) {
  TByteCopies plan(memory);
  if (sources.empty() || !target.FieldDefs || !target.VisibleFieldDefs) return plan;
  // One entry per shown link, written in place; cut to their number at the end.
  plan.resize(Links.size());
  // The root's plan of its last fill serves column by column where the lists it was worked
  // out from are still the same (a rerun of a prepared query); any other column is worked
  // out again and kept so. Only for a table that may be handed to the next run.
  TCrvKeptByteCopies* const kept =
      IsTop && SpareResult && IntoTableName.empty() && !HasOrderBy() ? &keptByteCopies_ : nullptr;
  if (kept && (kept->ToFields != target.FieldDefs->Stamp() || kept->ToVisible != target.VisibleFieldDefs->Stamp() ||
               kept->ToRecordSize != target.RecordDataSize)) {
    kept->Columns.clear();
    kept->ToFields = target.FieldDefs->Stamp();
    kept->ToVisible = target.VisibleFieldDefs->Stamp();
    kept->ToRecordSize = target.RecordDataSize;
  }
  const Int32 targetCount = target.VisibleFieldDefs->GetCount();
  Int32 k = 0;
  for (std::size_t i = 0; i < Links.size(); ++i) {
    if (Links[i].Hidden) continue;
    TByteCopy& copy = plan[static_cast<std::size_t>(k)];
    const TLinkSource& from = sources[i];
    TCrvCursor* const fromCursor = from.Source ? from.Source->EngineCursor() : nullptr;
    if (k < targetCount && fromCursor && fromCursor->FieldDefs && fromCursor->VisibleFieldDefs) {
      const auto column = static_cast<std::size_t>(k);
      const std::uint64_t fromFields = fromCursor->FieldDefs->Stamp();
      const std::uint64_t fromVisible = fromCursor->VisibleFieldDefs->Stamp();
      const TCrvKeptByteCopies::TColumn* known =
          kept && column < kept->Columns.size() ? &kept->Columns[column] : nullptr;
      if (known && known->Known && known->FromFields == fromFields && known->FromVisible == fromVisible &&
          known->FromRecordSize == fromCursor->RecordDataSize && known->SourceFieldNo == from.FieldNo &&
          known->ByTableNumber == from.ByTableNumber) {
        if (known->Size > 0) {
          copy.Source = from.Source;
          copy.FromCursor = fromCursor;
          copy.FromFieldNo = known->FromFieldNo;
          copy.FromOffset = known->FromOffset;
          copy.ToFieldNo = known->ToFieldNo;
          copy.ToOffset = known->ToOffset;
          copy.Size = known->Size;
        }
        ++k;
        continue;
      }
      const Int32 sourceCount =
          from.ByTableNumber ? fromCursor->FieldDefs->GetCount() : fromCursor->VisibleFieldDefs->GetCount();
      if (from.FieldNo >= 0 && from.FieldNo < sourceCount) {
        const Int32 fromNo =
            from.ByTableNumber ? from.FieldNo : fromCursor->VisibleFieldDefs->GetItem(from.FieldNo)->TableFieldNo;
        const Int32 toNo = target.VisibleFieldDefs->GetItem(k)->TableFieldNo;
        const bool inRange = fromNo >= 0 && fromNo < fromCursor->FieldDefs->GetCount() && toNo >= 0 &&
                             toNo < target.FieldDefs->GetCount();
        const TCrvFieldDef* f = inRange ? fromCursor->FieldDefs->GetItem(fromNo) : nullptr;
        const TCrvFieldDef* t = inRange ? target.FieldDefs->GetItem(toNo) : nullptr;
        if (f && t && f->BaseFieldType == t->BaseFieldType && f->MemoryDataSize == t->MemoryDataSize &&
            !IsBlobBaseFieldType(f->BaseFieldType) && f->MemoryDataSize > 0 && f->MemoryOffset >= 0 &&
            t->MemoryOffset >= 0 && f->MemoryOffset + f->MemoryDataSize <= fromCursor->RecordDataSize &&
            t->MemoryOffset + t->MemoryDataSize <= target.RecordDataSize) {
          copy.Source = from.Source;
          copy.FromCursor = fromCursor;
          copy.FromFieldNo = fromNo;
          copy.FromOffset = static_cast<std::size_t>(f->MemoryOffset);
          copy.ToFieldNo = toNo;
          copy.ToOffset = static_cast<std::size_t>(t->MemoryOffset);
          copy.Size = static_cast<std::size_t>(f->MemoryDataSize);
        }
      }
      if (kept) {
        if (kept->Columns.size() <= column) {
          kept->Columns.reserve(Links.size());
          kept->Columns.resize(column + 1);
        }
        TCrvKeptByteCopies::TColumn& entry = kept->Columns[column];
        entry.Known = true;
        entry.FromFields = fromFields;
        entry.FromVisible = fromVisible;
        entry.FromRecordSize = fromCursor->RecordDataSize;
        entry.SourceFieldNo = from.FieldNo;
        entry.ByTableNumber = from.ByTableNumber;
        entry.FromFieldNo = copy.FromFieldNo;
        entry.ToFieldNo = copy.ToFieldNo;
        entry.FromOffset = copy.FromOffset;
        entry.ToOffset = copy.ToOffset;
        entry.Size = copy.Size;
      }
    }
    ++k;
  }
  plan.resize(static_cast<std::size_t>(k));
  return plan;
}

// Null where the value is not at hand as bytes (a source not on a browsed row, another
// cursor): CopyFieldToRecord then copies it.
const Byte* TCrvAO::ByteCopyRow(const TByteCopy& copy, bool& empty) {
  TCrvTable* const source = copy.Source;
  empty = source->Eof() && source->Bof();
  if (empty) return nullptr;
  if (source->EngineCursor() != copy.FromCursor || source->State() != fw::TDataSetState::dsBrowse) return nullptr;
  return source->ActiveBuffer();
}

void TCrvAO::CopyFieldBytes(const TByteCopy& copy, const Byte* row, Byte* record) {
  if (GetBufferBit(copy.FromFieldNo, row)) {
    SetBufferBit(true, copy.ToFieldNo, record);
    return;
  }
  Byte* const to = record + copy.ToOffset;
  const Byte* const from = row + copy.FromOffset;
  // Four or eight bytes, most columns: copied in place rather than through a call.
  if (copy.Size == 4)
    std::memcpy(to, from, 4);
  else if (copy.Size == 8)
    std::memcpy(to, from, 8);
  else
    std::memcpy(to, from, copy.Size);
  SetBufferBit(false, copy.ToFieldNo, record);
}

void TCrvAO::CopyFieldToRecord(Int32 linkNo, Int32 targetFieldNo, const TLinkSource* resolved, TCrvCursor& target,
                               Byte* record) {
  TLinkSource found;
  if (!resolved) ResolveLinkSource(this, linkNo, found);
  const TLinkSource& from = resolved ? *resolved : found;
  if (from.Reachable()) {
    TCrvTable* const source = from.Source;
    if (source->Eof() && source->Bof()) return;  // an empty source: the field stays null
    TCrvCursor* const fromCursor = source->EngineCursor();
    // A browsed source's active buffer is its current row.
    if (fromCursor && source->State() == fw::TDataSetState::dsBrowse && source->ActiveBuffer()) {
      Byte* const fromRecord = fromCursor->CurrentRecord;
      Byte* const targetRecord = target.CurrentRecord;
      fw::TFinally restore([&] {
        fromCursor->CurrentRecord = fromRecord;
        target.CurrentRecord = targetRecord;
      });
      fromCursor->CurrentRecord = source->ActiveBuffer();
      target.CurrentRecord = record;
      fromCursor->CopyFieldValue(from.FieldNo, from.ByTableNumber, target, targetFieldNo);
      return;
    }
  }
  TCrvVariant& value = Scratch();
  GetFieldValue(value, linkNo, true);
  if (!value.IsNull()) target.SetFieldValue(value, targetFieldNo, record, false);
  value.Clear(bdtUnknown);
}

// FindSourceDataset's walk without the null sides' check, which is left to each row.
void TCrvAO::ResolveLinkSource(TCrvAO* op, Int32 linkNo, TLinkSource& out) {
  // out is set back to an empty source field by field, without a new one made and moved in.
  auto clear = [&out] {
    out.Source = nullptr;
    out.FieldNo = -1;
    out.ByTableNumber = false;
    out.NullSideCount = 0;
    out.MoreNullSides.clear();
  };
  clear();
  // The null sides go to out as they are met; a link that ends without a source clears
  // out again.
  while (op) {
    if (linkNo < 0 || linkNo >= static_cast<Int32>(op->Links.size())) break;
    const TCrvFieldLink& link = op->Links[static_cast<std::size_t>(linkNo)];
    if (link.IsExpression) break;
    if (link.SourceDataset) {
      out.Source = link.SourceDataset;
      out.FieldNo = link.SourceFieldNo;
      out.ByTableNumber = !(op->SourceCountsVisibleFields() && !op->ResultTable.Is(link.SourceDataset));
      return;
    }
    if (!link.SourceOperator || link.SourceOperator == op) break;
    if (link.SourceOperator == op->LeftChild.get()) out.AddNullSide(&op->LeftIsNull);
    if (link.SourceOperator == op->RightChild.get()) out.AddNullSide(&op->RightIsNull);
    linkNo = link.SourceFieldNo;
    op = link.SourceOperator;
  }
  clear();
}

TCrvAO::TLinkSources TCrvAO::ResolveLinkSources(std::pmr::memory_resource* memory) {
  if (!LinksStayWhileFilling()) return TLinkSources(memory);
  TLinkSources sources(Links.size(), memory);
  for (std::size_t i = 0; i < Links.size(); ++i)
    if (!Links[i].Hidden) ResolveLinkSource(this, static_cast<Int32>(i), sources[i]);
  return sources;
}

TCrvTable* TCrvAO::FindSourceDataset(TCrvAO* op, Int32 linkNo, Int32& fieldNo, TCrvAO*& owner) {
  while (op) {
    if (linkNo < 0 || linkNo >= static_cast<Int32>(op->Links.size())) return nullptr;
    const TCrvFieldLink& link = op->Links[static_cast<std::size_t>(linkNo)];
    if (link.IsExpression) return nullptr;
    if (link.SourceDataset) {
      fieldNo = link.SourceFieldNo;
      owner = op;
      return link.SourceDataset;
    }
    if (!link.SourceOperator || link.SourceOperator == op) return nullptr;
    if ((op->LeftIsNull && link.SourceOperator == op->LeftChild.get()) ||
        (op->RightIsNull && link.SourceOperator == op->RightChild.get()))
      return nullptr;
    linkNo = link.SourceFieldNo;
    op = link.SourceOperator;
  }
  return nullptr;
}

void TCrvAO::CopyFieldToResult(Int32 linkNo, Int32 targetFieldNo, const TLinkSource* resolved) {
  TLinkSource found;
  if (!resolved) ResolveLinkSource(this, linkNo, found);
  const TLinkSource& from = resolved ? *resolved : found;
  if (from.Reachable()) {
    if (from.Source->Eof() && from.Source->Bof()) return;  // an empty source: the field stays null
    from.Source->CopyFieldValueTo(from.FieldNo, from.ByTableNumber, ResultTable.get(), targetFieldNo);
    return;
  }
  TCrvVariant& value = Scratch();
  GetFieldValue(value, linkNo, true);
  if (!value.IsNull()) ResultTable->SetEngineFieldValue(value, targetFieldNo, false);
  value.Clear(bdtUnknown);
}

void TCrvAO::MapOrderFieldNames(const fw::TStringList& names, const fw::TStringList& displayNames) {
  if (!OrderFields) return;
  for (int i = 0; i < displayNames.GetCount() && i < names.GetCount(); ++i) {
    const UnicodeString display = displayNames[i];
    if (display.empty() || names.IndexOf(display) >= 0) continue;
    for (int f = 0; f < OrderFields->GetCount(); ++f)
      if (SameLinkName((*OrderFields)[f], display)) OrderFields->Put(f, names[i]);
  }
}

bool TCrvAO::KeptTableShownAsBefore() const { return resultReused_ && !HasOrderBy() && projectionKept_; }

void TCrvAO::FinishMaterialise(TShownNames& shown) {
  // A kept table shown as in its last run needs no lists (CreateResultTable made none).
  const bool keptAsShown = KeptTableShownAsBefore();
  fw::TStringList* names = keptAsShown ? nullptr : &shown.Names();
  fw::TStringList* displayNames = keptAsShown ? nullptr : &shown.DisplayNames();
  if (names) names->SetCaseSensitive(false);
  if (HasOrderBy() && !Distinct) {
    MapOrderFieldNames(*names, *displayNames);
    UnicodeString indexName;
    AddOrderIndex(false, indexName);
    ResultTable->SetIndexName(indexName);
  }
  auto sameList = [](const std::vector<UnicodeString>& kept, const fw::TStringList& list) {
    if (static_cast<std::size_t>(list.GetCount()) != kept.size()) return false;
    for (int i = 0; i < list.GetCount(); ++i)
      if (list[i] != kept[static_cast<std::size_t>(i)]) return false;
    return true;
  };
  if (keptAsShown || (resultReused_ && !HasOrderBy() && sameList(projectionNames_, *names) &&
                      sameList(projectionDisplayNames_, *displayNames))) {
    // The kept table was shown with these very lists in its last run and was handed over
    // showing its own fields so: applying them again would only go back to the first row.
    // Only a top run takes a kept table, and its rows are read through the cursor by the
    // query, which starts at the first row itself: the table's own buffers are not read.
    TCrvCursor* cursor = ResultTable->EngineCursor();
    if (!cursor) throw ECrvException(10320, u"Nil pointer occured");
    cursor->ResetRecordBitmap();
    if (TCrvLocalCursor* local = cursor->AsLocalCursor()) local->DefinitionsFresh = false;
    cursor->SetToBegin();
  } else {
    ResultTable->ApplyProjection(*names, *displayNames);
    if (IsTop && ownsTemporaryTable_) {
      projectionNames_.clear();
      projectionDisplayNames_.clear();
      for (int i = 0; i < names->GetCount(); ++i) projectionNames_.push_back((*names)[i]);
      for (int i = 0; i < displayNames->GetCount(); ++i) projectionDisplayNames_.push_back((*displayNames)[i]);
    }
  }
  resultReused_ = false;
  projectionKept_ = false;
  // The children stay for the next opening: so do the links that read them.
  inputsKept_ = KeepsInputs && (LeftChild || RightChild);
  if (inputsKept_) inputLinks_ = Links;
  // Every link that reaches the result table reads it from now on; the others would
  // name the children about to be freed and lose their source.
  Int32 position = 0;
  for (Int32 i = 0; i < static_cast<Int32>(Links.size()); ++i) {
    TCrvFieldLink& link = Links[static_cast<std::size_t>(i)];
    if (link.Hidden) {
      if (IsTop && VisibleFields.Contains(i))
        throw ECrvException(
            10314, u"Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
            {TableName, link.Name, link.DisplayName, i});
      link.SourceOperator = nullptr;
      link.SourceDataset = nullptr;
      continue;
    }
    KeepLinkOrigin(link);
    link.SourceOperator = nullptr;
    link.Expression.reset();
    link.IsExpression = false;
    link.IsAggregate = false;
    link.SourceDataset = ResultTable.get();
    link.SourceFieldNo = position++;
  }
  Materialised = true;
  FreeLookAhead();
  if (!inputsKept_) {
    // A base table read here may serve the statement's next run.
    for (TCrvAO* child : {LeftChild.get(), RightChild.get()})
      if (TCrvAOTable* table = child ? child->AsTable() : nullptr) table->GiveBackTable();
    LeftChild.reset();
    RightChild.reset();
  }
  resultReusable_ = IsTop && ownsTemporaryTable_ && IntoTableName.empty() && !HasOrderBy() &&
                    std::none_of(resultColumns_.begin(), resultColumns_.end(), [](const TCrvResultColumn& c) {
                      return IsBlobAdvancedFieldType(static_cast<TCrvAdvancedFieldType>(c.FieldType));
                    });
}

void TCrvAO::AddDistinctIndex() {
  ResultTable->AdvIndexDefs().Add(MakeUniqueName(u"TEMPORARY_INDEX_"), DistinctFields,
                                  fw::TIndexOptions{fw::TIndexOption::ixUnique});
}

void TCrvAO::AddOrderIndex(bool asDefinition, UnicodeString& name) {
  UnicodeString fields, descending, caseInsensitive;
  OrderListsToIndexSpec(fields, descending, caseInsensitive, *OrderFields, *OrderDirections, *OrderCases);
  name = MakeUniqueName(u"TEMPORARY_INDEX_");
  if (asDefinition)
    ResultTable->AdvIndexDefs().Add(name, fields, {}, false, descending, caseInsensitive);
  else
    ResultTable->AddIndex(name, fields, {}, descending, caseInsensitive);
}

void TCrvAO::ApplyOrderIndex(bool freeLists) {
  if (!ResultTable) throw ECrvException(10308, u"Nil pointer occured");
  fw::TFinally release([&] {
    if (freeLists) FreeOrderLists();
  });
  if (HasOrderBy() && ResultTable->GetIndexName().empty() && ResultTable->GetIndexFieldNames().empty()) {
    fw::TStringList fields, directions, cases;
    fields.Assign(OrderFields.get());
    directions.Assign(OrderDirections.get());
    cases.Assign(OrderCases.get());
    UnicodeString indexName;
    bool created = false;
    ResultTable->FindOrCreateIndexForFields(fields, directions, indexName, created, cases);
    ResultTable->SetIndexName(indexName);
  }
}

void TCrvAO::SetDistinctOrder() {
  fw::TStringList fields, directions, cases;
  fields.SetCaseSensitive(false);
  if (OrderFields) {
    fields.Assign(OrderFields.get());
    directions.Assign(OrderDirections.get());
    cases.Assign(OrderCases.get());
    fields.SetCaseSensitive(false);
  }
  for (const UnicodeString& name : SplitUpperFieldNames(DistinctFields)) {
    if (fields.IndexOf(name) >= 0) continue;
    fields.Add(name);
    directions.Add(u"ASC");
    cases.Add(u"CASE");
  }
  ResultTable->SetIndexByFields(fields, directions, cases);
}

// ---- Base tables of a tree ----------------------------------------------------------------

bool TCrvAO::OpenTables() {
  if (IsTableOperator) {
    if (!ResultTable) return false;
    try {
      ResultTable->Open();
      return true;
    } catch (const std::exception&) {
      try {
        ResultTable->Close();
      } catch (...) {
      }
      return false;
    }
  }
  bool ok = true;
  if (LeftChild) ok = LeftChild->OpenTables() && ok;
  if (RightChild) ok = RightChild->OpenTables() && ok;
  return ok;
}

bool TCrvAO::LockTables() {
  if (IsTableOperator) {
    if (!ResultTable || !ResultTable->Active() || !ResultTable->EngineCursor()) return false;
    if (TablesLocked) return true;
    TablesLocked = ResultTable->EngineCursor()->LockTable(1, 2, true, false, 20);
    if (TablesLocked)
      if (TCrvAOTable* table = AsTable()) table->ReadDeferredRows();
    return TablesLocked;
  }
  bool ok = true;
  if (LeftChild) ok = LeftChild->LockTables() && ok;
  if (RightChild) ok = RightChild->LockTables() && ok;
  return ok;
}

bool TCrvAO::UnlockTables() {
  if (IsTableOperator) {
    if (!TablesLocked) return true;
    if (!ResultTable || !ResultTable->Active() || !ResultTable->EngineCursor()) return false;
    const bool released = ResultTable->EngineCursor()->UnlockTable(1, true);
    TablesLocked = !released;
    return released;
  }
  bool ok = true;
  if (LeftChild) ok = LeftChild->UnlockTables() && ok;
  if (RightChild) ok = RightChild->UnlockTables() && ok;
  return ok;
}

}  // namespace crv
