/*
 * Embeds the grid's cursor images as byte arrays and hands each one to the screen's cursor table
 * under its identifier. All the work happens on the first call of the one public function here; a
 * flag that is never cleared makes later calls return at once.
 */
#include "grid/TabulonCursors.h"

#include <cstdint>
#include <span>

#include "framework/vcl/Screen.h"

namespace tabulon {

namespace {
// The drawings of tools/cursors/make_cursors.py, as .cur file bytes.
const std::uint8_t kHorzSplit[] = {
#include "grid/res/HorzSplit.cur.inc"
};
const std::uint8_t kColumnNoDrag[] = {
#include "grid/res/ColumnNoDrag.cur.inc"
};
const std::uint8_t kVertSplit[] = {
#include "grid/res/VertSplit.cur.inc"
};
const std::uint8_t kIndicatorSelect[] = {
#include "grid/res/IndicatorSelect.cur.inc"
};
const std::uint8_t kRoll[] = {
#include "grid/res/Roll.cur.inc"
};
const std::uint8_t kRollUp[] = {
#include "grid/res/RollUp.cur.inc"
};
const std::uint8_t kRollDown[] = {
#include "grid/res/RollDown.cur.inc"
};
const std::uint8_t kReversedArrow[] = {
#include "grid/res/ReversedArrow.cur.inc"
};
}  // namespace

void RegisterGridCursors() {
  static bool done = false;
  if (done) return;
  done = true;
  const struct {
    int id;
    // The spans refer to the static arrays above and copy nothing; those bytes live as long as the
    // program.
    std::span<const std::uint8_t> image;
  } cursors[] = {{crHorzSplit, kHorzSplit}, {crColumnNoDrag, kColumnNoDrag}, {crVertSplit, kVertSplit},
                 {crIndicatorSelect, kIndicatorSelect}, {crRoll, kRoll}, {crRollUp, kRollUp},
                 {crRollDown, kRollDown}, {crReversedArrow, kReversedArrow}};
  for (const auto& c : cursors) fw::Screen().SetCursorImage(c.id, c.image);
}

}  // namespace tabulon
