// The table data's record search: conditions from the cursor and the request, simplified,
// an access path chosen by estimated pages read, and one of four scans; or the answer of a
// complete record bitmap.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvPageManager.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvScopedBuffer.h"
#include "dbengine/core/CrvSearchPlan.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWorkTypes.h"

namespace crv {

namespace {

// A scan position of an index, freed by the index when the scope ends. Made on first use:
// a scan that goes on from a kept position takes that one instead, and a scan that hands
// its position over leaves none behind to free.
class TScopedScanPosition {
 public:
  explicit TScopedScanPosition(TCrvIndex& index) : index_(index) {}
  ~TScopedScanPosition() {
    if (!p_) return;
    try {
      index_.FreeScanPosition(p_);
    } catch (...) {
    }
  }
  TScopedScanPosition(const TScopedScanPosition&) = delete;
  TScopedScanPosition& operator=(const TScopedScanPosition&) = delete;
  TCrvScanPosition* Get() {
    if (!p_) p_ = index_.CreateScanPosition();
    return p_;
  }
  // Takes position instead of the one held (which is freed).
  void Adopt(std::unique_ptr<TCrvScanPosition> position) {
    if (p_) index_.FreeScanPosition(p_);
    p_ = position.release();
  }
  // Hands the position over; a later Get makes a fresh one.
  std::unique_ptr<TCrvScanPosition> Release() {
    std::unique_ptr<TCrvScanPosition> out(p_);
    p_ = nullptr;
    return out;
  }

 private:
  TCrvIndex& index_;
  TCrvScanPosition* p_ = nullptr;
};

// The zero-filled scratch record of one scan: on the stack for a record of a usual size
// (a point search reads one record and drops it), in engine memory beyond that.
class TScanRecordBuffer {
 public:
  explicit TScanRecordBuffer(Int32 size) {
    const auto bytes = static_cast<std::size_t>(std::max(size, 1));
    if (bytes <= sizeof local_) {
      std::memset(local_, 0, bytes);
      p_ = local_;
    } else {
      heap_.emplace(size);
      p_ = heap_->Get();
    }
  }
  TScanRecordBuffer(const TScanRecordBuffer&) = delete;
  TScanRecordBuffer& operator=(const TScanRecordBuffer&) = delete;
  Byte* Get() const { return p_; }

 private:
  static constexpr std::size_t kLocalSize = 1024;
  alignas(16) Byte local_[kLocalSize];
  std::optional<TCrvScopedBuffer> heap_;
  Byte* p_ = nullptr;
};

bool IsIndexCondition(const TCrvScanSearchCondition& c) { return c.Expression == nullptr && c.IndexID != -1; }

enum class TRangePlace { Before, Inside, Beyond };

// Where a record's key lies against a scan's range, in the scan's direction.
TRangePlace PlaceInRange(TCrvIndex& index, const TCrvScanSearchCondition& main, const TCrvScanSearchCondition* partner,
                         const Byte* record, bool forward);

bool KindHolds(Byte kind, Int32 comparison) {
  switch (kind) {
    case skEqual: return comparison == 0;
    case skLess: return comparison < 0;
    case skGreater: return comparison > 0;
    case skLessOrEqual: return comparison <= 0;
    case skGreaterOrEqual: return comparison >= 0;
    default: return false;
  }
}

TRangePlace PlaceInRange(TCrvIndex& index, const TCrvScanSearchCondition& main, const TCrvScanSearchCondition* partner,
                         const Byte* record, bool forward) {
  TRangePlace place = TRangePlace::Inside;
  for (const TCrvScanSearchCondition* c : {&main, partner}) {
    if (!c) continue;
    const Int32 sign = index.CompareKeys(record, c->KeyBuffer, c->KeyFieldCount);
    if (KindHolds(c->ScanKind, sign)) continue;
    // A failed condition leaves the key below it (sign <= 0 for lower bounds and
    // equalities below the key) or above it; below is before a forward scan.
    const bool below = c->ScanKind == skGreater || c->ScanKind == skGreaterOrEqual ? true
                       : c->ScanKind == skLess || c->ScanKind == skLessOrEqual ? false
                                                                                 : sign < 0;
    if (below != forward) return TRangePlace::Beyond;
    place = TRangePlace::Before;
  }
  return place;
}

// A scan position kept by the cursor's position cache at the record the last scan found,
// when it was made under the same conditions, direction and table state: the scan goes on
// from it. Anything else drops what the cache kept.
bool ResumeScan(TCrvIndexPositionCache* cache, const TCrvScanSearchCondition& main,
                const TCrvScanSearchCondition* partner, bool forward, const TCrvRecordID& from, Int32 changeStamp,
                Int64 recordCount, TScopedScanPosition& position) {
  if (!cache || !cache->ScanPosition) return false;
  bool same = cache->ScanIndexID == main.IndexID && cache->ScanRecordID == from &&
              cache->ScanChangeStamp == changeStamp && cache->ScanRecordCount == recordCount &&
              cache->ScanForward == forward && cache->ScanPosition->Started;
  if (same) same = IsScanConditionKey(cache->ScanConditions, main, partner);
  if (!same) {
    cache->ClearScan();
    return false;
  }
  position.Adopt(std::move(cache->ScanPosition));
  cache->ClearScan();
  return true;
}

void KeepScan(TCrvIndexPositionCache* cache, const TCrvScanSearchCondition& main,
              const TCrvScanSearchCondition* partner, bool forward, const TCrvRecordID& found, Int32 changeStamp,
              Int64 recordCount, TScopedScanPosition& position) {
  if (!cache) return;
  cache->ClearScan();
  ScanConditionKey(main, partner, cache->ScanConditions);
  cache->ScanPosition = position.Release();
  if (cache->ScanPosition) cache->ScanPosition->DropPageCopies();
  cache->ScanIndexID = main.IndexID;
  cache->ScanRecordID = found;
  cache->ScanChangeStamp = changeStamp;
  cache->ScanRecordCount = recordCount;
  cache->ScanForward = forward;
}

}  // namespace

// ---- The search ---------------------------------------------------------------------------

bool TCrvTableData::SearchRecord(TCrvSearchParams& params) {
  TCrvTableLock lock(*this);
  TCrvCursor& cursor = *params.Cursor;
  if (!RecordManager || RecordManager->RecordCount == 0) return false;
  TCrvRecordBitmap* bitmap = params.Bitmap;
  // A bitmap still numbered for another order (the cursor's index was set or cleared
  // since) is reset as well: its bit numbers would mean other records.
  if (bitmap && (params.Build || bitmap->IsOutdated() || bitmap->ByKeyPath != cursor.IsIndexActive()))
    ResetRecordBitmap(*bitmap, cursor.CurrentIndexID);
  if (bitmap && bitmap->Complete)
    return FindNextInBitmap(cursor, *bitmap, params.FromStart, params.Forward, params.RecordID);

  if (IsOnlyMatchLeft(params)) return false;
  if (cursor.PositionCache) cursor.PositionCache->UniqueIndexID = -1;

  TCrvScanSearchConditionArray conditions;
  Int32 main = -1, partner = -1;
  if (IsLoneKeySearch(params)) {
    // A key search in the cursor's own index with nothing else to hold: the plan is that
    // key alone, which is what merging and choosing would leave of it.
    conditions.Add(*params.KeyCondition);
    main = 0;
    return RunScan(params, conditions, main, partner);
  }
  BuildScanConditions(cursor, conditions, params.Forward, params.Expression, params.KeyCondition);
  conditions.BuildIndexConditions(*IndexManager->IndexDefs, &cursor);
  if (!NormalizeConditions(conditions)) return false;
  ChooseScanConditions(conditions, params.Forward, cursor, params.FromStart, main, partner);
  conditions.KeepOnly(main, partner);
  conditions.DetachCoveredNodes(main, partner);
  bool found = false;
  try {
    found = RunScan(params, conditions, main, partner);
  } catch (...) {
    conditions.ReattachCoveredNodes(main, partner);
    throw;
  }
  conditions.ReattachCoveredNodes(main, partner);
  NoteUniqueMatch(cursor, conditions, main, params.RecordID, found && !params.Build);
  if (bitmap && params.Build) bitmap->Complete = true;
  if (params.FromStart && bitmap && bitmap->Complete && cursor.IndexFieldCount > 0 && cursor.IsIndexActive())
    IndexManager->GetIndex(cursor.CurrentIndexID)
        ->ExcludeDuplicateKeys(cursor.SessionID(), bitmap, cursor.IndexFieldCount);
  return found && !params.Build;
}

bool TCrvTableData::BitmapAnswers(const TCrvCursor& cursor, const TCrvRecordBitmap* bitmap) const {
  return bitmap && bitmap->Complete && !bitmap->IsOutdated() && bitmap->ByKeyPath == cursor.IsIndexActive();
}

bool TCrvTableData::IsLoneKeySearch(const TCrvSearchParams& params) const {
  const TCrvScanSearchCondition* key = params.KeyCondition;
  const TCrvCursor& cursor = *params.Cursor;
  if (!key || key->Expression || key->ScanKind == skNone || key->KeyFieldCount <= 0 || !key->KeyBuffer ||
      !key->CoveredNodes.empty() || !key->CoveredExpressions.empty())
    return false;
  if (params.Expression || params.Bitmap || params.Build || cursor.FilterExpression || cursor.SQLCondition ||
      cursor.RangeStartKey || cursor.RangeEndKey)
    return false;
  if (cursor.IndexFieldCount > 0 && cursor.NavigationKeyBuffer && !cursor.Bof && !cursor.Eof) return false;
  return cursor.IsIndexActive() && key->IndexID != -1 && key->IndexID == cursor.CurrentIndexID;
}

namespace {

bool IsUniqueOneColumnIndex(const TCrvIndexDef& index) {
  return (index.Unique || index.Primary) && index.GetColumnCount() == 1;
}

}  // namespace

bool TCrvTableData::IsOnlyMatchLeft(const TCrvSearchParams& params) {
  TCrvCursor& cursor = *params.Cursor;
  TCrvIndexPositionCache* cache = cursor.PositionCache.get();
  if (!cache || cache->UniqueIndexID == -1 || params.FromStart || params.Build || params.KeyCondition ||
      cache->UniqueRecordID != params.RecordID)
    return false;
  const TCrvExpressionServices& services = ExpressionServices();
  if (!services.HoldsKeyEquality) return false;
  const TCrvIndexDef* index = IndexManager->IndexDefs->FindByObjectID(cache->UniqueIndexID);
  if (!index || !IsUniqueOneColumnIndex(*index)) return false;
  // The condition's value may be another since (a join's next outer row). With the table
  // unchanged the record still holds the key it was found by, and the key is asked; else
  // the record as the session sees it now (another session, or this one, may have changed
  // its key).
  const bool unchanged = cache->UniqueChangeStamp == ChangeCounter() &&
                         cache->UniqueRecordCount == RecordManager->RecordCount && !cache->UniqueKey.empty();
  std::optional<TCrvScopedBuffer> buffer;
  Byte* record = unchanged ? cache->UniqueKey.data() : nullptr;
  for (TCrvExpression* e : {params.Expression, cursor.FilterExpression.get(), cursor.SQLCondition}) {
    if (!e) continue;
    if (!record) {
      buffer.emplace(RecordManager->RecordSize + kCrvRecordBufferTrailerSize);
      if (!ReadRecordInto(cursor.SessionID(), params.RecordID, buffer->Get())) return false;
      record = buffer->Get();
    }
    if (services.HoldsKeyEquality(e, *index, cursor.SessionID(), record)) return true;
  }
  return false;
}

void TCrvTableData::NoteUniqueMatch(TCrvCursor& cursor, const TCrvScanSearchConditionArray& conditions, Int32 main,
                                    const TCrvRecordID& recordID, bool found) {
  TCrvIndexPositionCache* cache = cursor.PositionCache.get();
  if (!cache) return;
  cache->UniqueIndexID = -1;
  if (!found || main < 0 || main >= conditions.Count()) return;
  const TCrvScanSearchCondition& m = *conditions.Items(main);
  if (m.Expression || m.ScanKind != skEqual || m.PartialKey || m.KeyFieldCount != 1 || m.CoveredExpressions.empty())
    return;
  const TCrvIndexDef* index = IndexManager->IndexDefs->FindByObjectID(m.IndexID);
  if (!index || !IsUniqueOneColumnIndex(*index)) return;
  cache->UniqueIndexID = m.IndexID;
  cache->UniqueRecordID = recordID;
  // The key buffer is a record buffer of the table's layout (at least a record long, so the
  // comparisons read it as they read a record).
  if (m.KeyBuffer && m.KeyBufferSize >= RecordManager->RecordSize)
    cache->UniqueKey.assign(m.KeyBuffer, m.KeyBuffer + m.KeyBufferSize);
  else
    cache->UniqueKey.clear();
  cache->UniqueChangeStamp = ChangeCounter();
  cache->UniqueRecordCount = RecordManager->RecordCount;
}

void TCrvTableData::BuildScanConditions(TCrvCursor& cursor, TCrvScanSearchConditionArray& conditions, bool forward,
                                        TCrvExpression* expression, TCrvScanSearchCondition* keyCondition) {
  if (keyCondition) {
    if (keyCondition->IndexID == -1)
      throw ECrvException(20258, u"No active index is set for Key search. Set Table.IndexName to the index on "
                                 u"search fields.");
    conditions.Add(*keyCondition);
  }
  if (expression) conditions.AddExpression(expression);
  if (cursor.FilterExpression) conditions.AddExpression(cursor.FilterExpression.get());
  if (cursor.SQLCondition) conditions.AddExpression(cursor.SQLCondition);
  auto addIndexCondition = [&](Byte* key, Int32 keySize, Int32 keyFieldCount, TCrvScanKind kind) {
    TCrvScanSearchCondition c(true);
    c.IndexID = cursor.CurrentIndexID;
    c.ScanKind = kind;
    c.KeyBuffer = key;
    c.KeyBufferSize = keySize;
    c.KeyFieldCount = keyFieldCount;
    conditions.Add(c);
  };
  if (cursor.RangeStartKey)
    addIndexCondition(cursor.RangeStartKey, cursor.KeyBufferSize, cursor.RangeStartKeyFieldCount,
                      cursor.RangeStartExclusive ? skGreater : skGreaterOrEqual);
  if (cursor.RangeEndKey)
    addIndexCondition(cursor.RangeEndKey, cursor.KeyBufferSize, cursor.RangeEndKeyFieldCount,
                      cursor.RangeEndExclusive ? skLess : skLessOrEqual);
  if (cursor.IndexFieldCount > 0 && cursor.NavigationKeyBuffer && !cursor.Bof && !cursor.Eof)
    addIndexCondition(cursor.NavigationKeyBuffer, cursor.RecordBufferSize, cursor.IndexFieldCount,
                      forward ? skGreater : skLess);
}

bool TCrvTableData::CanMergeConditions(const TCrvScanSearchCondition& a, const TCrvScanSearchCondition& b) {
  return CanMergeConditionKinds(a.ScanKind, a.KeyFieldCount, b.ScanKind, b.KeyFieldCount);
}

bool TCrvTableData::MergeConditions(TCrvScanSearchCondition& a, const TCrvScanSearchCondition& b, bool& merged) {
  merged = false;
  if (a.ScanKind == skNone || b.ScanKind == skNone) return true;
  TCrvIndex* index = IndexManager->GetIndex(a.IndexID);
  const Int32 sign = index->CompareKeys(a.KeyBuffer, b.KeyBuffer, std::min(a.KeyFieldCount, b.KeyFieldCount));
  // A condition that is not optional must survive the merge: the merged condition is
  // optional only when both were (a derived condition may be dropped later, and nothing
  // else would enforce what a key range or a key search asked for).
  const bool optional = a.Optional && b.Optional;
  // Whatever is kept implies both conditions, so it covers the predicates of both.
  TCrvShortList<TCrvExpression*> expressions = a.CoveredExpressions;
  TCrvShortList<TCrvExprNode*> nodes = a.CoveredNodes;
  for (std::size_t k = 0; k < b.CoveredExpressions.size() && k < b.CoveredNodes.size(); ++k) {
    bool known = false;
    for (std::size_t j = 0; j < expressions.size() && j < nodes.size(); ++j)
      known = known || (expressions[j] == b.CoveredExpressions[k] && nodes[j] == b.CoveredNodes[k]);
    if (!known) {
      expressions.push_back(b.CoveredExpressions[k]);
      nodes.push_back(b.CoveredNodes[k]);
    }
  }
  switch (MergeConditionKinds(a.ScanKind, a.KeyFieldCount, b.ScanKind, b.KeyFieldCount, sign)) {
    case TCrvMergeOutcome::NoResult: return false;
    case TCrvMergeOutcome::KeepBoth: return true;
    case TCrvMergeOutcome::TakeA: break;
    case TCrvMergeOutcome::TakeB: a.Assign(b); break;
    case TCrvMergeOutcome::TakeFewer:
      if (b.KeyFieldCount < a.KeyFieldCount) a.Assign(b);
      break;
    case TCrvMergeOutcome::TakeMore:
      if (b.KeyFieldCount > a.KeyFieldCount) a.Assign(b);
      break;
    case TCrvMergeOutcome::TakeMoreAsEqual:
      if (b.KeyFieldCount > a.KeyFieldCount) a.Assign(b);
      a.ScanKind = skEqual;
      break;
  }
  a.Optional = optional;
  a.CoveredExpressions = std::move(expressions);
  a.CoveredNodes = std::move(nodes);
  merged = true;
  return true;
}

bool TCrvTableData::NormalizeConditions(TCrvScanSearchConditionArray& conditions) {
  TCrvShortList<Int32, 8> indexIDs;
  std::size_t indexConditions = 0;
  bool plain = true;  // every item an index condition or an expression
  for (Int32 i = 0; i < conditions.Count(); ++i) {
    const TCrvScanSearchCondition& c = *conditions.Items(i);
    if (!IsIndexCondition(c)) {
      plain = plain && c.Expression;
      continue;
    }
    ++indexConditions;
    if (std::find(indexIDs.begin(), indexIDs.end(), c.IndexID) == indexIDs.end()) indexIDs.push_back(c.IndexID);
  }
  if (plain && indexConditions == indexIDs.size()) {
    // No index has two conditions: nothing merges and no two are equal, so what remains is
    // the same conditions with the index ones first. They move there instead of being
    // copied.
    conditions.PutIndexConditionsFirst();
    return true;
  }
  std::vector<std::unique_ptr<TCrvScanSearchCondition>> list;
  for (Int32 id : indexIDs) {
    const std::size_t first = list.size();
    for (Int32 i = 0; i < conditions.Count(); ++i) {
      const TCrvScanSearchCondition& b = *conditions.Items(i);
      if (!IsIndexCondition(b) || b.IndexID != id) continue;
      bool mergedAny = false;
      for (std::size_t k = first; k < list.size(); ++k) {
        if (!CanMergeConditions(*list[k], b)) continue;
        bool merged = false;
        if (!MergeConditions(*list[k], b, merged)) return false;
        mergedAny = mergedAny || merged;
      }
      if (!mergedAny) {
        auto copy = std::make_unique<TCrvScanSearchCondition>();
        copy->Assign(b);
        list.push_back(std::move(copy));
      }
    }
  }
  // Equal conditions: the last of each group remains.
  std::size_t at = 0;
  while (at < list.size() && list.size() > 1) {
    bool deleted = false;
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (k == at) continue;
      const TCrvScanSearchCondition& a = *list[at];
      const TCrvScanSearchCondition& b = *list[k];
      if (a.IndexID != b.IndexID || a.ScanKind == skNone || a.ScanKind != b.ScanKind ||
          a.KeyFieldCount != b.KeyFieldCount)
        continue;
      if (IndexManager->GetIndex(a.IndexID)->CompareKeys(a.KeyBuffer, b.KeyBuffer, a.KeyFieldCount) != 0) continue;
      list[k]->Optional = list[k]->Optional && a.Optional;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      deleted = true;
      break;
    }
    if (!deleted) ++at;
  }
  // The merged conditions are copies already: they move into the array, the expressions
  // after them, and the array takes the new items in one exchange.
  TCrvScanSearchConditionArray result;
  for (auto& c : list) result.Adopt(std::move(c));
  for (Int32 i = 0; i < conditions.Count(); ++i)
    if (conditions.Items(i)->Expression) result.Add(*conditions.Items(i));
  conditions.Swap(result);
  return true;
}

// ---- Planning ------------------------------------------------------------------------------

bool TCrvTableData::IsUniqueKeyIndex(Int32 indexID) {
  TCrvIndexDefs& defs = *IndexManager->IndexDefs;
  const Int32 at = defs.IndexOfObjectID(indexID);
  if (at < 0) return false;
  const TCrvIndexDef& index = *defs.GetItem(at);
  if (index.GetColumnCount() != 1) return false;
  if (index.Unique || index.Primary) return true;
  const TCrvFieldDef* field = FieldManager->FieldDefs->FindByName(index.GetColumn(0)->FieldName);
  return field && IsAutoincAdvancedFieldType(field->AdvancedFieldType);
}

bool TCrvTableData::ChooseIndexDirectly(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32& main) {
  for (Int32 i = 0; i < conditions.Count(); ++i) {
    const TCrvScanSearchCondition& c = *conditions.Items(i);
    if (IsIndexCondition(c) && c.ScanKind == skEqual && IsUniqueKeyIndex(c.IndexID)) {
      main = i;
      return true;
    }
  }
  Int32 count = 0, only = -1;
  for (Int32 i = 0; i < conditions.Count(); ++i)
    if (IsIndexCondition(*conditions.Items(i))) {
      ++count;
      only = i;
    }
  if (count == 1 && cursor.IsIndexActive() && conditions.Items(only)->IndexID == cursor.CurrentIndexID) {
    main = only;
    return true;
  }
  return false;
}

bool TCrvTableData::NeedsRecordCheck(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                                     Int32 partner) {
  if (cursor.FilterCallback) return true;
  const TCrvExpressionServices& services = ExpressionServices();
  for (Int32 i = 0; i < conditions.Count(); ++i) {
    if (i == main || i == partner) continue;
    const TCrvScanSearchCondition& c = *conditions.Items(i);
    if (c.Expression) {
      if (!(services.IsEmptyCondition && services.IsEmptyCondition(c.Expression))) return true;
    } else if (!c.Optional) {
      // Optional index conditions repeat parts of expressions that are checked themselves.
      return true;
    }
  }
  return false;
}

double TCrvTableData::EstimateIndexScanCost(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                                            Int32 partner) {
  const TCrvScanSearchCondition& m = *conditions.Items(main);
  const TCrvScanSearchCondition* p = partner >= 0 ? conditions.Items(partner) : nullptr;
  TCrvIndex* index = nullptr;
  try {
    index = IndexManager->GetIndex(m.IndexID);
  } catch (const ECrvException&) {
    index = nullptr;
  }
  if (!index) throw ECrvException(20058, u"Pointer is nil");
  const Int64 recordCount = RecordManager->RecordCount;
  const Int64 keys = std::min(index->CountKeysInRange(cursor.SessionID(), &m, p, recordCount), recordCount);
  const bool otherOrder = cursor.IsIndexActive() && cursor.CurrentIndexID != m.IndexID;
  const bool readsRecords = NeedsRecordCheck(conditions, cursor, main, partner);
  const Int32 pageSize = PageManager ? PageManager->PageDataSize : 0;
  return EstimateIndexScanPages(keys, index->GetEntrySize(), FieldManager->FieldDefs->GetDiskRecordSize(), pageSize,
                                readsRecords, otherOrder);
}

double TCrvTableData::EstimateFullScanCost(TCrvCursor& cursor, bool fromStart) {
  const Int64 position =
      fromStart ? 0 : RecordManager->GetRecordPosition(cursor.SessionID(), cursor.CurrentRecordID);
  const Int32 pageSize = PageManager ? PageManager->PageDataSize : 0;
  return EstimateFullScanPages(RecordManager->RecordCount, position, FieldManager->FieldDefs->GetDiskRecordSize(),
                               pageSize, cursor.IsIndexActive());
}

void TCrvTableData::ChooseIndexByCost(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, bool fromStart,
                                      Int32& main, Int32& partner) {
  double best = static_cast<double>(RecordManager->RecordCount);
  Int32 i = 0;
  while (i < conditions.Count()) {
    const TCrvScanSearchCondition& c = *conditions.Items(i);
    if (!IsIndexCondition(c)) {
      ++i;
      continue;
    }
    Int32 pair = -1;
    if (i + 1 < conditions.Count()) {
      const TCrvScanSearchCondition& next = *conditions.Items(i + 1);
      if (IsIndexCondition(next) && next.IndexID == c.IndexID) pair = i + 1;
    }
    const double cost = EstimateIndexScanCost(conditions, cursor, i, pair);
    if (cost < best) {
      best = cost;
      main = i;
      partner = pair;
    }
    i = pair >= 0 ? pair + 1 : i + 1;
  }
  const Int32 pageSize = PageManager ? PageManager->PageDataSize : 0;
  if (main >= 0 && pageSize != 0 && EstimateFullScanCost(cursor, fromStart) < best) {
    main = -1;
    partner = -1;
  }
}

void TCrvTableData::ChooseScanConditions(TCrvScanSearchConditionArray& conditions, bool forward, TCrvCursor& cursor,
                                         bool fromStart, Int32& main, Int32& partner) {
  main = -1;
  partner = -1;
  if (ChooseIndexDirectly(conditions, cursor, main)) return;
  ChooseIndexByCost(conditions, cursor, fromStart, main, partner);
  if (main < 0 || partner < 0) return;
  TCrvIndex* index = nullptr;
  try {
    index = IndexManager->GetIndex(conditions.Items(main)->IndexID);
  } catch (const ECrvException&) {
    index = nullptr;
  }
  if (!index) throw ECrvException(20273, u"Pointer is nil");
  const bool mainIsLower = index->GetConditionDirection(*conditions.Items(main)) == -1;
  const Int32 lower = mainIsLower ? main : partner;
  const Int32 upper = mainIsLower ? partner : main;
  main = forward ? lower : upper;
  partner = forward ? upper : lower;
}

// ---- Record tests -----------------------------------------------------------------------------

bool TCrvTableData::ConditionHolds(TCrvScanSearchCondition& condition, const Byte* recordBuffer) {
  if (condition.Expression) {
    const TCrvExpressionServices& services = ExpressionServices();
    if (condition.EmptyAskedOf != condition.Expression) {
      condition.EmptyExpression = services.IsEmptyCondition && services.IsEmptyCondition(condition.Expression);
      condition.EmptyAskedOf = condition.Expression;
    }
    if (condition.EmptyExpression) return true;
    return services.GetBooleanValue(condition.Expression);
  }
  TCrvIndex* index = IndexManager->GetIndex(condition.IndexID);
  return KindHolds(condition.ScanKind, index->CompareKeys(recordBuffer, condition.KeyBuffer, condition.KeyFieldCount));
}

bool TCrvTableData::FilterCallbackAccepts(TCrvCursor& cursor, const TCrvRecordID& recordID, const Byte* recordBuffer) {
  if (!cursor.FilterCallback) return true;
  TCrvCursor* own = cursor.FilterCallbackCursor;
  const Int32 size = RecordManager->RecordSize;
  if (!own) {
    TCrvScopedBuffer copy(size + kCrvRecordBufferTrailerSize);
    std::memcpy(copy.Get(), recordBuffer, static_cast<std::size_t>(size));
    WriteRecordID(recordID, copy.Get() + size);
    return cursor.FilterCallback(copy.Get());
  }
  Byte* buffer = own->AllocRecordBuffer();
  struct Release {
    TCrvTableData& table;
    TCrvCursor& own;
    Byte*& buffer;
    ~Release() {
      try {
        table.ReleaseRecordBuffer(buffer);
        own.FreeRecordBuffer(buffer);
      } catch (...) {
      }
    }
  } release{*this, *own, buffer};
  const Int32 copySize = std::min(size, own->RecordDataSize > 0 ? own->RecordDataSize : size);
  std::memcpy(buffer, recordBuffer, static_cast<std::size_t>(copySize));
  if (own->RecordBufferSize >= copySize + kCrvRecordIDSize) WriteRecordID(recordID, buffer + copySize);
  return cursor.FilterCallback(buffer);
}

bool TCrvTableData::RecordMatchesConditions(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                                            Int32 partner, const TCrvRecordID& recordID, Byte* recordBuffer) {
  for (Int32 i = 0; i < conditions.Count(); ++i) {
    if (i == main || i == partner) continue;
    if (!ConditionHolds(*conditions.Items(i), recordBuffer)) return false;
  }
  return FilterCallbackAccepts(cursor, recordID, recordBuffer);
}

// ---- Scans -------------------------------------------------------------------------------------

bool TCrvTableData::RunScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main,
                            Int32 partner) {
  if (main >= conditions.Count())
    throw ECrvException(10382, u"Invalid condition number = %d, count = %d", {main, conditions.Count()});
  TScanRecordBuffer buffer(RecordManager->RecordSize + kCrvRecordBufferTrailerSize);
  const TCrvExpressionServices& services = ExpressionServices();
  for (Int32 i = 0; i < conditions.Count(); ++i)
    if (TCrvExpression* e = conditions.Items(i)->Expression) services.AssignRecordBuffer(e, buffer.Get());
  if (main < 0) return FullScan(params, conditions, buffer.Get());
  TCrvCursor& cursor = *params.Cursor;
  if (!cursor.IsIndexActive()) return StorageOrderIndexScan(params, conditions, main, partner, buffer.Get());
  if (conditions.Items(main)->IndexID == cursor.CurrentIndexID)
    return InOrderIndexScan(params, conditions, main, partner, buffer.Get());
  return OtherOrderIndexScan(params, conditions, main, partner, buffer.Get());
}

bool TCrvTableData::FullScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Byte* recordBuffer) {
  TCrvCursor& cursor = *params.Cursor;
  TCrvIndexPositionCache cache;
  cache.KeepLeafCopy = true;  // the cache lives for this pass alone, under the table's lock
  // A pass that goes on from the cursor's record starts from the place in the index the
  // cursor's cache holds for it (the previous pass left it there), instead of searching
  // the index for the record again.
  TCrvIndexPositionCache* kept = cursor.PositionCache.get();
  if (kept && !params.FromStart && cursor.CurrentIndexID != -1 && kept->IndexID == cursor.CurrentIndexID &&
      kept->RecordID == params.RecordID && kept->ChangeStamp == ChangeCounter() && kept->KeyPath.Depth > 0) {
    cache.IndexID = kept->IndexID;
    cache.RecordID = kept->RecordID;
    cache.ChangeStamp = kept->ChangeStamp;
    cache.KeyPath = kept->KeyPath;
  }
  TCrvNavigationRecord nav;
  nav.IndexID = cursor.CurrentIndexID;
  nav.RecordID = params.RecordID;
  nav.RecordBuffer = recordBuffer;
  nav.Bof = params.FromStart && params.Forward;
  nav.Eof = params.FromStart && !params.Forward;
  // The whole scan runs under the table's lock, so the store may keep the record page under
  // the position from one row to the next. Not with a filter callback: its code runs between
  // the reads and may change the table.
  TCrvScanHold hold;
  if (!cursor.FilterCallback) nav.Hold = &hold;
  bool found = false;
  for (;;) {
    nav.Mode = params.Forward ? grmNext : grmPrior;
    ReadRecord(cursor.SessionID(), nav, ChangeCounter(), &cache);
    if (nav.Result != grrOK) break;
    nav.Bof = false;
    nav.Eof = false;
    if (!RecordMatchesConditions(conditions, cursor, -1, -1, nav.RecordID, recordBuffer)) continue;
    if (params.Bitmap) {
      if (params.Bitmap->ByKeyPath) {
        // The read through the index left the record's key path in the cache.
        if (cache.IndexID == cursor.CurrentIndexID && cache.RecordID == nav.RecordID) {
          params.Bitmap->IncludeByKeyPath(cursor.CurrentIndexID, cache.KeyPath);
        } else {
          TCrvKeyPath keyPath;
          if (FindRecordKeyPath(cursor.SessionID(), cursor.CurrentIndexID, keyPath, nav.RecordID))
            params.Bitmap->IncludeByKeyPath(cursor.CurrentIndexID, keyPath);
        }
      } else {
        params.Bitmap->IncludeRecord(nav.RecordID);
      }
    }
    found = true;
    params.RecordID = nav.RecordID;
    if (!params.Build) break;
  }
  // The record found becomes the cursor's: its place in the index is kept for the next
  // step or pass.
  if (found && !params.Build && kept && cursor.CurrentIndexID != -1 && cache.IndexID == cursor.CurrentIndexID &&
      cache.RecordID == params.RecordID && cache.ChangeStamp == ChangeCounter() && cache.KeyPath.Depth > 0) {
    kept->IndexID = cache.IndexID;
    kept->RecordID = cache.RecordID;
    kept->ChangeStamp = cache.ChangeStamp;
    kept->KeyPath = cache.KeyPath;
  }
  return found;
}

bool TCrvTableData::ReadRecordInto(Int32 sessionID, const TCrvRecordID& recordID, Byte* recordBuffer) {
  TCrvNavigationRecord nav;
  nav.Mode = grmCurrent;
  nav.RecordID = recordID;
  nav.RecordBuffer = recordBuffer;
  RecordManager->GetRecord(sessionID, nav);
  return nav.Result == grrOK;
}

bool TCrvTableData::ScannedRecordMatches(TCrvScanSearchConditionArray& conditions, TCrvCursor& cursor, Int32 main,
                                         Int32 partner, const TCrvRecordID& recordID, Byte* recordBuffer) {
  if (!ReadRecordInto(cursor.SessionID(), recordID, recordBuffer)) return false;
  return RecordMatchesConditions(conditions, cursor, main, partner, recordID, recordBuffer);
}

bool TCrvTableData::InOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions, Int32 main,
                                     Int32 partner, Byte* recordBuffer) {
  TCrvCursor& cursor = *params.Cursor;
  const Int32 session = cursor.SessionID();
  const TCrvScanSearchCondition& m = *conditions.Items(main);
  const TCrvScanSearchCondition* p = partner >= 0 ? conditions.Items(partner) : nullptr;
  TCrvIndex* index = IndexManager->GetIndex(m.IndexID);
  TScopedScanPosition position(*index);
  bool fromStart = params.FromStart;
  if (!fromStart) {
    if (!ReadRecordInto(session, params.RecordID, recordBuffer)) return false;
    // A scan continues inside its range only: from a record before the range it starts at
    // the range's beginning, from one beyond it there is nothing left.
    switch (PlaceInRange(*index, m, p, recordBuffer, params.Forward)) {
      case TRangePlace::Before: fromStart = true; break;
      case TRangePlace::Beyond: return false;
      case TRangePlace::Inside:
        if (ResumeScan(cursor.PositionCache.get(), m, p, params.Forward, params.RecordID, ChangeCounter(),
                       RecordManager->RecordCount, position))
          break;
        if (!index->FindRecordKeyPath(session, params.RecordID, &position.Get()->KeyPath, recordBuffer)) return false;
        position.Get()->Started = true;
        break;
    }
  }
  const bool check = NeedsRecordCheck(conditions, cursor, main, partner);
  bool found = false;
  TCrvRecordID id;
  while (index->GetNextScanRecord(session, fromStart, position.Get(), id, recordBuffer, p, m, params.Forward)) {
    fromStart = false;
    if (check && !ScannedRecordMatches(conditions, cursor, main, partner, id, recordBuffer)) continue;
    if (params.Bitmap) params.Bitmap->IncludeByKeyPath(m.IndexID, position.Get()->KeyPath);
    found = true;
    params.RecordID = id;
    if (!params.Build) break;
  }
  if (found && !params.Build)
    KeepScan(cursor.PositionCache.get(), m, p, params.Forward, id, ChangeCounter(), RecordManager->RecordCount,
             position);
  return found;
}

bool TCrvTableData::StorageOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions,
                                          Int32 main, Int32 partner, Byte* recordBuffer) {
  TCrvCursor& cursor = *params.Cursor;
  const Int32 session = cursor.SessionID();
  const TCrvScanSearchCondition& m = *conditions.Items(main);
  const TCrvScanSearchCondition* p = partner >= 0 ? conditions.Items(partner) : nullptr;
  TCrvIndex* index = IndexManager->GetIndex(m.IndexID);
  const bool oneColumnEquality =
      m.ScanKind == skEqual && index->IndexDef && index->IndexDef->GetColumnCount() == 1;
  const TCrvRecordID start = params.RecordID;
  TScopedScanPosition position(*index);
  bool fromStart = params.FromStart || !oneColumnEquality;
  if (!fromStart) {
    const bool read = ReadRecordInto(session, start, recordBuffer);
    // Outside the range (or gone) the current record gives no place to continue from:
    // the whole range decides.
    if (!read || PlaceInRange(*index, m, p, recordBuffer, params.Forward) != TRangePlace::Inside)
      fromStart = true;
    else if (ResumeScan(cursor.PositionCache.get(), m, p, params.Forward, start, ChangeCounter(),
                        RecordManager->RecordCount, position))
      fromStart = false;
    else if (!index->FindRecordKeyPath(session, start, &position.Get()->KeyPath, recordBuffer))
      fromStart = true;
    else
      position.Get()->Started = true;
  }
  if (params.FromStart && params.Bitmap) ResetRecordBitmap(*params.Bitmap, -1);
  // The index gives the records in key order, their bits all over the table. The first
  // records of a new bitmap wait until the range has shown itself to be a long one: the
  // bitmap then gets room for the whole table before its first bit, instead of growing (and
  // moving) as the bits come; a short range (a join's seek) never pays for a bitmap of the
  // whole table.
  constexpr std::size_t kManyRecords = 64;
  // Taken uninitialised: a point search waits with one record at most, and filling 64
  // record ids first would cost more than the search's own bookkeeping.
  struct TWaiting {
    Int32 PageNo;
    Word SlotNo;
  };
  TWaiting waiting[kManyRecords];
  std::size_t waitingCount = 0;
  bool roomGiven = false;
  auto includeWaiting = [&] {
    for (std::size_t i = 0; i < waitingCount; ++i)
      params.Bitmap->IncludeRecord(TCrvRecordID{waiting[i].PageNo, waiting[i].SlotNo});
    waitingCount = 0;
  };
  auto include = [&](const TCrvRecordID& record) {
    if (!params.Bitmap) return;
    if (!params.FromStart || roomGiven) {
      params.Bitmap->IncludeRecord(record);
      return;
    }
    waiting[waitingCount++] = TWaiting{record.PageNo, record.SlotNo};
    if (waitingCount < kManyRecords) return;
    params.Bitmap->Reserve(GetRecordBitmapSize(session));
    roomGiven = true;
    includeWaiting();
  };
  const bool check = NeedsRecordCheck(conditions, cursor, main, partner);
  const bool takeFirst = oneColumnEquality && !m.PartialKey && !params.Build;
  std::optional<TCrvRecordID> best;
  bool tookFirst = false;
  TCrvRecordID id;
  while (index->GetNextScanRecord(session, fromStart, position.Get(), id, recordBuffer, p, m, params.Forward)) {
    fromStart = false;
    if (check && !ScannedRecordMatches(conditions, cursor, main, partner, id, recordBuffer)) continue;
    include(id);
    if (!params.FromStart) {
      const int c = RecordManager->CompareRecordIDs(id, start);
      if (params.Forward ? c <= 0 : c >= 0) continue;
    }
    if (takeFirst) {
      best = id;
      tookFirst = true;
      break;
    }
    if (!best) {
      best = id;
    } else {
      const int c = RecordManager->CompareRecordIDs(id, *best);
      if (params.Forward ? c < 0 : c > 0) best = id;
    }
  }
  includeWaiting();
  if (params.FromStart && params.Bitmap && !params.Build && !tookFirst) params.Bitmap->Complete = true;
  // Taken at once, the record is where the scan stands.
  if (tookFirst)
    KeepScan(cursor.PositionCache.get(), m, p, params.Forward, *best, ChangeCounter(), RecordManager->RecordCount,
             position);
  if (!best) return false;
  params.RecordID = *best;
  return true;
}

bool TCrvTableData::OtherOrderIndexScan(TCrvSearchParams& params, TCrvScanSearchConditionArray& conditions,
                                        Int32 main, Int32 partner, Byte* recordBuffer) {
  TCrvCursor& cursor = *params.Cursor;
  const Int32 session = cursor.SessionID();
  const Int32 orderID = cursor.CurrentIndexID;
  const TCrvScanSearchCondition& m = *conditions.Items(main);
  const TCrvScanSearchCondition* p = partner >= 0 ? conditions.Items(partner) : nullptr;
  TCrvIndex* index = IndexManager->GetIndex(m.IndexID);
  TCrvIndex* order = IndexManager->GetIndex(orderID);
  TCrvKeyPath current;
  if (!params.FromStart) {
    // The record to go on from: it must be readable and have its entry in the cursor's
    // index (codes by the direction of the step that asked).
    const auto lost = [&](Int32 forwardCode, Int32 backwardCode) {
      throw ECrvException(params.Forward ? forwardCode : backwardCode,
                          u"Cannot find record position in index %d, RecordID = %d %d",
                          {orderID, params.RecordID.PageNo, static_cast<int>(params.RecordID.SlotNo)});
    };
    if (!ReadRecordInto(session, params.RecordID, recordBuffer)) lost(10387, 10415);
    if (!order->FindRecordKeyPath(session, params.RecordID, &current, recordBuffer)) lost(10386, 10414);
  }
  if (params.FromStart && params.Bitmap) ResetRecordBitmap(*params.Bitmap, orderID);
  const bool check = NeedsRecordCheck(conditions, cursor, main, partner);
  TScopedScanPosition position(*index);
  std::optional<TCrvKeyPath> best;
  TCrvRecordID bestID;
  bool fromStart = true;
  TCrvRecordID id;
  while (index->GetNextScanRecord(session, fromStart, position.Get(), id, recordBuffer, p, m, params.Forward)) {
    fromStart = false;
    // The record is needed to find its place in the cursor's index.
    if (!ReadRecordInto(session, id, recordBuffer)) continue;
    if (check && !RecordMatchesConditions(conditions, cursor, main, partner, id, recordBuffer)) continue;
    TCrvKeyPath keyPath;
    if (!order->FindRecordKeyPath(session, id, &keyPath, recordBuffer))
      throw ECrvException(10432, u"Cannot find record position in index %d, RecordID = %d %d",
                          {orderID, id.PageNo, static_cast<int>(id.SlotNo)});
    if (params.Bitmap) params.Bitmap->IncludeByKeyPath(orderID, keyPath);
    if (!params.FromStart) {
      const int c = order->CompareKeyPaths(&keyPath, &current);
      if (params.Forward ? c <= 0 : c >= 0) continue;
    }
    if (!best || (params.Forward ? order->CompareKeyPaths(&keyPath, &*best) < 0
                                 : order->CompareKeyPaths(&keyPath, &*best) > 0)) {
      best = keyPath;
      bestID = id;
    }
  }
  if (params.FromStart && params.Bitmap && !params.Build) params.Bitmap->Complete = true;
  if (!best) return false;
  params.RecordID = bestID;
  return true;
}

bool TCrvTableData::FindNextInBitmap(TCrvCursor& cursor, TCrvRecordBitmap& bitmap, bool fromStart, bool forward,
                                     TCrvRecordID& recordID) {
  if (bitmap.ByKeyPath) {
    // The place of the record reached last is kept in the cursor's position cache: the
    // next step starts from it instead of searching the index for the record again.
    TCrvIndexPositionCache* cache = cursor.PositionCache.get();
    const Int32 stamp = ChangeCounter();
    TCrvKeyPath current;
    if (!fromStart) {
      if (cache && cache->IndexID == cursor.CurrentIndexID && cache->RecordID == recordID &&
          cache->ChangeStamp == stamp && cache->KeyPath.Depth > 0)
        current = cache->KeyPath;
      else if (!FindRecordKeyPath(cursor.SessionID(), cursor.CurrentIndexID, current, recordID))
        return false;
    }
    TCrvKeyPath next;
    if (!bitmap.FindNextKeyPath(fromStart, forward, cursor.CurrentIndexID, next, current)) return false;
    const bool resolved =
        IndexManager->GetIndex(cursor.CurrentIndexID)->GetRecordIDAtResolvedKeyPath(cursor.SessionID(), next, recordID);
    if (cache && resolved) {
      cache->IndexID = cursor.CurrentIndexID;
      cache->RecordID = recordID;
      cache->ChangeStamp = stamp;
      cache->KeyPath = next;
    }
    return true;
  }
  TCrvRecordID next;
  if (!bitmap.FindNextRecord(fromStart, forward, next, recordID)) return false;
  recordID = next;
  return true;
}

}  // namespace crv
