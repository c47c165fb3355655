// A position in a B-tree: the page and the entry taken at every level from the root down
// to a leaf. The B-tree index records its way down in one; the cursor's position cache
// keeps one between calls; record bitmaps ordered by an index number their bits by the
// path's approximate position.
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

using fw::Int32;
using fw::Int64;

struct TCrvKeyPathLevel {
  Int32 PageNo = -1;
  Int32 EntryNo = 0;     // entry taken in that page
  Int32 EntryCount = 0;  // entries the page held
};

class TCrvKeyPath {
 public:
  static constexpr Int32 kMaxLevels = 32;

  // An empty path: depth 0.
  TCrvKeyPath() = default;

  void Clear();
  void Assign(const TCrvKeyPath& other) { *this = other; }

  // Fills the current level and goes one level deeper (the depth follows). A tree deeper
  // than kMaxLevels raises 20051 "Invalid index key path".
  void PushLevel(Int32 pageNo, Int32 entryNo, Int32 entryCount);
  // Drops the deepest level.
  void PopLevel();
  void LevelDown() { ++CurrentLevel; }
  void LevelUp() { --CurrentLevel; }
  // Page of the deepest level; -1 for an empty path.
  Int32 CurrentPageNo() const { return Depth > 0 ? Levels[Depth - 1].PageNo : -1; }
  bool ContainsPage(Int32 pageNo) const;
  // -1, 0 or 1 by entry numbers from the root down; 20051 "Invalid index key path" for
  // paths of different depth, 20052 for different pages on one level.
  int Compare(const TCrvKeyPath& other) const;
  // Where the path lies in its tree, as a fraction in [0, 1).
  double GetRelativePosition() const;

  // The entry numbers read as the digits of a number in base entriesPerPage + 1, root
  // first, each digit being entry number + 1: unique for each position of a tree of a
  // given depth and growing with the key order. Saturates at the largest Int64.
  Int64 GetApproximatePosition(Int32 entriesPerPage) const;
  // The inverse: the path is cleared; every digit d of position, from the deepest level
  // up, gives entry number d - 1, page number -1 and entry count 0. Only positions made by
  // GetApproximatePosition come back as they were. A position of 0 or less gives depth 0.
  void SetApproximatePosition(Int64 position, Int32 entriesPerPage);

  TCrvKeyPathLevel Levels[kMaxLevels];
  Int32 Depth = 0;
  // The level that the B-tree fills next while it walks down, splits or merges pages.
  Int32 CurrentLevel = 0;

 private:
  // Levels from here on are as a new path has them: Clear resets only those below (a walk
  // clears its path every time, mostly one of two or three levels).
  Int32 touched_ = 0;
};

}  // namespace crv
