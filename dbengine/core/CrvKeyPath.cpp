#include "dbengine/core/CrvKeyPath.h"

#include <algorithm>
#include <cstdint>

#include "dbengine/core/CrvException.h"

namespace crv {

namespace {

// The base of the digits; a page that holds fewer than one entry cannot exist, so a base
// below 2 (which would never end a division) is taken as 2.
Int64 Base(Int32 entriesPerPage) { return entriesPerPage < 1 ? 2 : static_cast<Int64>(entriesPerPage) + 1; }

}  // namespace

void TCrvKeyPath::Clear() {
  // Level by level in place: a B-tree walk clears its path every time, and a temporary of
  // all the levels copied over them costs twice the stores. Levels beyond those filled
  // (by PushLevel, or set directly below the depth) are still as new.
  Int32 used = std::max({touched_, Depth, CurrentLevel + 1});
  if (used > kMaxLevels || used < 0) used = kMaxLevels;
  for (Int32 i = 0; i < used; ++i) Levels[i] = TCrvKeyPathLevel{};
  touched_ = 0;
  Depth = 0;
  CurrentLevel = 0;
}

void TCrvKeyPath::PushLevel(Int32 pageNo, Int32 entryNo, Int32 entryCount) {
  if (CurrentLevel < 0 || CurrentLevel >= kMaxLevels) throw ECrvException(20051, u"Invalid index key path");
  Levels[CurrentLevel] = TCrvKeyPathLevel{pageNo, entryNo, entryCount};
  ++CurrentLevel;
  if (CurrentLevel > touched_) touched_ = CurrentLevel;
  Depth = CurrentLevel;
}

void TCrvKeyPath::PopLevel() {
  if (Depth > 0) --Depth;
  CurrentLevel = Depth;
}

bool TCrvKeyPath::ContainsPage(Int32 pageNo) const {
  for (Int32 i = 0; i < Depth && i < kMaxLevels; ++i)
    if (Levels[i].PageNo == pageNo) return true;
  return false;
}

int TCrvKeyPath::Compare(const TCrvKeyPath& other) const {
  if (Depth != other.Depth) throw ECrvException(20051, u"Invalid index key path");
  for (Int32 i = 0; i < Depth && i < kMaxLevels; ++i) {
    if (Levels[i].PageNo != other.Levels[i].PageNo) throw ECrvException(20052, u"Invalid index key path");
    if (Levels[i].EntryNo < other.Levels[i].EntryNo) return -1;
    if (Levels[i].EntryNo > other.Levels[i].EntryNo) return 1;
  }
  return 0;
}

double TCrvKeyPath::GetRelativePosition() const {
  double product = 1;
  double sum = 0;
  for (Int32 i = (Depth > kMaxLevels ? kMaxLevels : Depth) - 1; i >= 0; --i) {
    sum += Levels[i].EntryNo * product;
    product *= Levels[i].EntryCount > 0 ? Levels[i].EntryCount : 1;
  }
  return product > 0 ? sum / product : 0;
}

Int64 TCrvKeyPath::GetApproximatePosition(Int32 entriesPerPage) const {
  const Int64 base = Base(entriesPerPage);
  Int64 position = 0;
  const Int32 depth = Depth < 0 ? 0 : (Depth > kMaxLevels ? kMaxLevels : Depth);
  for (Int32 level = 0; level < depth; ++level) {
    const Int64 digit = static_cast<Int64>(Levels[level].EntryNo) + 1;
    // position * base + digit, saturating instead of overflowing.
    if (position > (INT64_MAX - digit) / base) return INT64_MAX;
    position = position * base + digit;
  }
  return position;
}

void TCrvKeyPath::SetApproximatePosition(Int64 position, Int32 entriesPerPage) {
  Clear();
  const Int64 base = Base(entriesPerPage);
  Int32 digits[kMaxLevels];
  Int32 count = 0;
  while (position > 0 && count < kMaxLevels) {
    digits[count++] = static_cast<Int32>(position % base);
    position /= base;
  }
  Depth = count;
  touched_ = count;
  for (Int32 i = 0; i < count; ++i) {
    // digits[0] is the deepest level.
    TCrvKeyPathLevel& level = Levels[count - 1 - i];
    level.PageNo = -1;
    level.EntryNo = digits[i] - 1;
    level.EntryCount = 0;
  }
}

}  // namespace crv
