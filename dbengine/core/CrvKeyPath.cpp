#include "dbengine/core/CrvKeyPath.h"

#include <cstdint>

namespace crv {

namespace {

// The base of the digits; a page that holds fewer than one entry cannot exist, so a base
// below 2 (which would never end a division) is taken as 2.
Int64 Base(Int32 entriesPerPage) { return entriesPerPage < 1 ? 2 : static_cast<Int64>(entriesPerPage) + 1; }

}  // namespace

void TCrvKeyPath::Clear() { *this = TCrvKeyPath(); }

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
  for (Int32 i = 0; i < count; ++i) {
    // digits[0] is the deepest level.
    TCrvKeyPathLevel& level = Levels[count - 1 - i];
    level.PageNo = -1;
    level.EntryNo = digits[i] - 1;
    level.EntryCount = 0;
  }
}

}  // namespace crv
