// Roll scrolling: while the middle button is held the view scrolls up or down, one line
// per timer tick, faster the further the pointer is from where the button went down.
// Portable arithmetic of it.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "grid/TabulonCursors.h"

namespace tabulon {

enum class TRollDirection { rdNone, rdUp, rdDown };

struct TRollState {
  int Cursor;  // crRoll, crRollUp or crRollDown
  TRollDirection Direction;
};

// dy: pointer y minus anchor y. Within 5 pixels of the anchor nothing scrolls.
inline TRollState RollStateFor(int dy) {
  if (dy < -5) return {crRollUp, TRollDirection::rdUp};
  if (dy > 5) return {crRollDown, TRollDirection::rdDown};
  return {crRoll, TRollDirection::rdNone};
}

// Milliseconds to the next tick: 100 - |dy|, at least 1.
inline int RollInterval(int dy) { return std::max(1, 100 - std::abs(dy)); }

}  // namespace tabulon
