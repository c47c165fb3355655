#include "dbengine/core/CrvSearchPlan.h"

#include <algorithm>

namespace crv {

namespace {

using M = TCrvMergeOutcome;

constexpr Byte kEqual = 1, kLess = 2, kGreater = 3, kGreaterOrEqual = 5;

bool IsStrict(Byte kind) { return kind == kLess || kind == kGreater; }

// One cell of the merge table: the outcome for a < b, a = b and a > b.
struct Cell {
  M less, equal, greater;
};

// Cells whose a = b outcome depends on the counts are marked with these placeholders and
// resolved in MergeConditionKinds.
constexpr M kAIfAMax = static_cast<M>(100);     // A when A's count is the larger (or equal), else both
constexpr M kBIfBMax = static_cast<M>(101);     // B when B's count is the larger (or equal), else both
constexpr M kNoneIfAMin = static_cast<M>(102);  // none when A's count is the smaller (or equal), else both
constexpr M kNoneIfBMin = static_cast<M>(103);  // none when B's count is the smaller (or equal), else both
constexpr M kEqualIfSame = static_cast<M>(104);  // equal counts: more, as an equality; else both

// Rows: A's kind 1..5; columns: B's kind 1..5.
constexpr Cell kTable[5][5] = {
    // A = 1 equal
    {{M::NoResult, M::TakeMore, M::NoResult},
     {M::TakeA, M::NoResult, M::NoResult},
     {M::NoResult, M::NoResult, M::TakeA},
     {M::TakeA, kAIfAMax, M::NoResult},
     {M::NoResult, kAIfAMax, M::TakeA}},
    // A = 2 less
    {{M::NoResult, M::NoResult, M::TakeB},
     {M::TakeA, M::TakeFewer, M::TakeB},
     {M::NoResult, M::NoResult, M::KeepBoth},
     {M::TakeA, M::TakeA, M::TakeB},
     {M::NoResult, kNoneIfAMin, M::KeepBoth}},
    // A = 3 greater
    {{M::TakeB, M::NoResult, M::NoResult},
     {M::KeepBoth, M::NoResult, M::NoResult},
     {M::TakeB, M::TakeFewer, M::TakeA},
     {M::KeepBoth, kNoneIfAMin, M::NoResult},
     {M::TakeB, M::TakeA, M::TakeA}},
    // A = 4 less or equal
    {{M::NoResult, kBIfBMax, M::TakeB},
     {M::TakeA, M::KeepBoth, M::TakeB},
     {M::NoResult, kNoneIfBMin, M::KeepBoth},
     {M::TakeA, M::TakeMore, M::TakeB},
     {M::NoResult, kEqualIfSame, M::KeepBoth}},
    // A = 5 greater or equal
    {{M::TakeB, kBIfBMax, M::NoResult},
     {M::KeepBoth, kNoneIfBMin, M::NoResult},
     {M::TakeB, M::TakeB, M::TakeA},
     {M::KeepBoth, kEqualIfSame, M::NoResult},
     {M::TakeB, M::TakeMore, M::TakeA}},
};

bool ValidKind(Byte kind) { return kind >= kEqual && kind <= kGreaterOrEqual; }

}  // namespace

bool CanMergeConditionKinds(Byte kindA, Int32 countA, Byte kindB, Int32 countB) {
  if (kindA == kEqual && IsStrict(kindB) && countA < countB) return false;
  if (kindB == kEqual && IsStrict(kindA) && countB < countA) return false;
  return true;
}

TCrvMergeOutcome MergeConditionKinds(Byte kindA, Int32 countA, Byte kindB, Int32 countB, int sign) {
  if (!ValidKind(kindA) || !ValidKind(kindB)) return M::KeepBoth;
  const Cell& cell = kTable[kindA - 1][kindB - 1];
  const M raw = sign < 0 ? cell.less : sign > 0 ? cell.greater : cell.equal;
  if (raw == kAIfAMax) return countA >= countB ? M::TakeA : M::KeepBoth;
  if (raw == kBIfBMax) return countB >= countA ? M::TakeB : M::KeepBoth;
  if (raw == kNoneIfAMin) return countA <= countB ? M::NoResult : M::KeepBoth;
  if (raw == kNoneIfBMin) return countB <= countA ? M::NoResult : M::KeepBoth;
  if (raw == kEqualIfSame) return countA == countB ? M::TakeMoreAsEqual : M::KeepBoth;
  return raw;
}

double EstimateIndexScanPages(Int64 keyCount, Int32 entrySize, Int32 recordSize, Int32 pageDataSize,
                              bool readsRecords, bool otherOrder) {
  const double n = static_cast<double>(std::max<Int64>(keyCount, 0));
  const double p = static_cast<double>(std::max(pageDataSize, 1));
  const double entries = n * entrySize / p;
  double cost = entries;
  if (readsRecords || otherOrder) cost += n * recordSize / p;
  if (otherOrder) cost += entries;
  return cost;
}

double EstimateFullScanPages(Int64 recordCount, Int64 position, Int32 recordSize, Int32 pageDataSize,
                             bool indexOrder) {
  const double left = static_cast<double>(std::max<Int64>(recordCount - std::max<Int64>(position, 0), 0));
  if (indexOrder) return left;
  return left * recordSize / static_cast<double>(std::max(pageDataSize, 1));
}

}  // namespace crv
