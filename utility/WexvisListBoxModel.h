// What the list box computes apart from its window: the background's horizontal shift
// from the scroll position, the tiles of a tiled background, the clamped height of a
// measured row. Portable.
#pragma once

#include <vector>

#include "framework/rtl/Geometry.h"

namespace wexvis {

// The shift of the background under the items after horizontal scrolling: the nearest
// integer (halves to even) to extentWidth / scrollMax * scrollPos; 0 without a background,
// with an extent below 1, or with an empty scroll range (scrollMax 0 or less).
int ListBoxBackgroundShift(bool drawsBackground, int extentWidth, int scrollMax, int scrollPos);

// Tiles of tileSize laid from (0, 0) row after row, each row starting again at x = 0,
// while a tile's top is above area's bottom and, within a row, its left is left of
// area's right; only tiles that meet clip are answered. An empty tile size gives none.
std::vector<fw::TRect> ListBoxBackgroundTiles(fw::TSize tileSize, const fw::TRect& area, const fw::TRect& clip);

// A measured row height kept at most 255 and at least the list's item height.
int ListBoxRowHeight(int measured, int itemHeight);

}  // namespace wexvis
