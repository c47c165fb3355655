// Roll-scrolling arithmetic: cursor, direction and tick interval from the pointer's
// distance to the anchor.
#include <gtest/gtest.h>

#include "grid/TabulonRollScroll.h"

namespace tabulon {
namespace {

// Feeds signed pointer distances to RollStateFor and RollInterval and compares cursor, direction
// and interval with a table. The interval is 100 minus the absolute distance and never less than
// 1: 6 gives 94, 150 gives 1. A distance of exactly 5 still rests, though its interval is already
// 95.
TEST(RollScroll, FivePixelsAroundTheAnchorRestAndBeyondScrollFasterWithDistance) {
  struct Case { int dy; int cursor; TRollDirection direction; int interval; };
  const Case cases[] = {
      {0, crRoll, TRollDirection::rdNone, 100},     {-5, crRoll, TRollDirection::rdNone, 95},
      {5, crRoll, TRollDirection::rdNone, 95},      {-6, crRollUp, TRollDirection::rdUp, 94},
      {6, crRollDown, TRollDirection::rdDown, 94},  {99, crRollDown, TRollDirection::rdDown, 1},
      {150, crRollDown, TRollDirection::rdDown, 1}, {-150, crRollUp, TRollDirection::rdUp, 1},
  };
  for (const Case& c : cases) {
    TRollState s = RollStateFor(c.dy);
    EXPECT_EQ(s.Cursor, c.cursor) << c.dy;
    EXPECT_EQ(s.Direction, c.direction) << c.dy;
    EXPECT_EQ(RollInterval(c.dy), c.interval) << c.dy;
  }
}

}  // namespace
}  // namespace tabulon
