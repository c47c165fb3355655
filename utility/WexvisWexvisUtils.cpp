/*
 * Helpers for the visual components that copy font attributes, measure text, wrap methods as
 * window procedures, swap component references and set up drag cursors. Both reference swaps
 * follow one protocol: unhook the owner from the old object, store the new pointer, then hook the
 * owner to the new object. MakeMultiDragCursor turns the character art into two bit masks, and the
 * Init routine stores one such cursor under each multi-drag identifier. The Done routine empties
 * the same slots of the screen's cursor table.
 */
#include "utility/WexvisWexvisUtils.h"

#include "framework/vcl/Win.h"

#include <array>
#include <cstdint>
#include <vector>

#include "framework/vcl/Screen.h"

namespace wexvis {

using namespace fw;

void MergeTrackFont(TFont& target, const TFont& source, TWexvisTrackFontOptions options) {
  using O = TWexvisTrackFontOption;
  if (!options.Contains(O::hoFollowFont)) return;
  if (!options.Contains(O::hoPreserveCharSet)) target.SetCharset(source.Charset());
  if (!options.Contains(O::hoPreserveColor)) target.SetColor(source.Color());
  if (!options.Contains(O::hoPreserveHeight)) target.SetHeight(source.Height());
  if (!options.Contains(O::hoPreserveName)) target.SetName(source.Name());
  if (!options.Contains(O::hoPreservePitch)) target.SetPitch(source.Pitch());
  if (!options.Contains(O::hoPreserveStyle)) target.SetStyle(source.Style());
}

int CanvasTextHeight(TCanvas& canvas) {
  canvas.TextHeight(u"W");  // selects the canvas's font into its context
  TEXTMETRICW tm{};
  HDC dc = canvas.Handle();
  // Without a device context or metrics the height is 0, so callers must be ready for that result.
  if (!dc || !GetTextMetricsW(dc, &tm)) return 0;
  return tm.tmHeight;
}

void* MakeWindowThunk(TWndMethod method) { return MakeObjectInstance(std::move(method)); }

void FreeWindowThunk(void* procedure) { FreeObjectInstance(procedure); }

bool ReplaceControlReference(TComponent* owner, TControl* newControl, TControl*& reference) {
  // The same pointer returns early, so its notification is not dropped and requested again;
  // without an owner there is nobody to notify, and reference stays unchanged.
  if (newControl == reference || !owner) return false;
  if (reference) reference->RemoveFreeNotification(owner);
  reference = newControl;
  if (newControl) newControl->FreeNotification(owner);
  return true;
}

bool ReplaceImageListReference(TComponent* owner, TCustomImageList* newList, TCustomImageList*& reference,
                               TChangeLink* changeLink) {
  if (newList == reference || !owner) return false;
  if (reference) {
    reference->RemoveFreeNotification(owner);
    // The link leaves the old list here, so that changes of that list no longer reach it once
    // reference points elsewhere.
    if (changeLink) reference->UnRegisterChanges(changeLink);
  }
  reference = newList;
  if (newList) {
    newList->FreeNotification(owner);
    if (changeLink) newList->RegisterChanges(changeLink);
  }
  return true;
}

namespace {

// The multi-item drag cursor: an arrow over a small stack of pages. '#' black, '.'
// white, anything else transparent; the hot spot is the arrow's tip.
constexpr std::array<const char*, 22> kMultiDragArt = {
    "#",
    "##",
    "#.#",
    "#..#",
    "#...#",
    "#....#",
    "#.....#",
    "#......#",
    "#.......#",
    "#....#####",
    "#.##.#",
    "##  #.#",
    "#   #.#",
    "     #.#  #########",
    "     #.#  #.......#",
    "      ## ########.#",
    "         #.......#.#",
    "       ########..#.#",
    "       #.......#.#.#",
    "       #.......#.###",
    "       #.......#.#",
    "       #########",
};

HCURSOR MakeMultiDragCursor() {
  int w = GetSystemMetrics(SM_CXCURSOR);
  int h = GetSystemMetrics(SM_CYCURSOR);
  // The art is 22 rows of at most 20 columns, so a side of at least 32 keeps the writes below
  // within the masks.
  if (w < 32 || h < 32) w = h = 32;
  // A width of 32 gives 47 / 16 * 2 = 4 bytes a row, and 48 gives 6.
  int stride = ((w + 15) / 16) * 2;  // monochrome rows are word aligned
  // AND 1 with XOR 0 leaves the screen as it is, so every pixel starts transparent.
  std::vector<std::uint8_t> andMask(static_cast<size_t>(stride * h), 0xFF);
  std::vector<std::uint8_t> xorMask(static_cast<size_t>(stride * h), 0x00);
  for (size_t y = 0; y < kMultiDragArt.size(); ++y) {
    for (int x = 0; kMultiDragArt[y][x]; ++x) {
      char c = kMultiDragArt[y][x];
      if (c != '#' && c != '.') continue;
      size_t at = y * static_cast<size_t>(stride) + static_cast<size_t>(x / 8);
      // The leftmost pixel is the highest bit: column 9 is bit 0x40 of byte 1.
      auto bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
      andMask[at] &= static_cast<std::uint8_t>(~bit);
      if (c == '.') xorMask[at] |= bit;
    }
  }
  return CreateCursor(GetModuleHandleW(nullptr), 0, 0, w, h, andMask.data(), xorMask.data());
}

}  // namespace

void WexvisWexvisUtilsInit() {
  try {
    TScreen& screen = Screen();
    for (TCursor id : {crMultiDrag, crMultiDragLink, crMultiDragCopy})
      if (HCURSOR c = MakeMultiDragCursor()) screen.SetCursors(id, reinterpret_cast<HICON__*>(c));
    // A copy, so that crDrag and crSingleDrag do not hold the same handle.
    if (HICON drag = CopyIcon(reinterpret_cast<HICON>(screen.Cursors(crDrag))))
      screen.SetCursors(crSingleDrag, reinterpret_cast<HICON__*>(drag));
  } catch (...) {
    // Drag feedback is a nicety: the components work with the stock cursors.
  }
}

void WexvisWexvisUtilsDone() {
  TScreen& screen = Screen();
  for (TCursor id : {crMultiDrag, crSingleDrag, crMultiDragLink, crMultiDragCopy}) screen.SetCursors(id, nullptr);
}

}  // namespace wexvis
