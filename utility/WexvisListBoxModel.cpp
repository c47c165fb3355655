/*
 * Stateless arithmetic behind the list box's painting and row measuring: each function works only
 * from the sizes and positions passed in.
 */
#include "utility/WexvisListBoxModel.h"

#include <algorithm>
#include <cmath>

namespace wexvis {

int ListBoxBackgroundShift(bool drawsBackground, int extentWidth, int scrollMax, int scrollPos) {
  // An empty scroll range has nothing to scale by: the background stays where it is.
  if (!drawsBackground || extentWidth < 1 || scrollMax <= 0) return 0;
  // Extent 300, scroll maximum 200 and position 51 give 76.5, which rounds to the even 76.
  return int(std::nearbyint(double(extentWidth) / double(scrollMax) * double(scrollPos)));
}

std::vector<fw::TRect> ListBoxBackgroundTiles(fw::TSize tileSize, const fw::TRect& area, const fw::TRect& clip) {
  std::vector<fw::TRect> tiles;
  if (tileSize.cx <= 0 || tileSize.cy <= 0) return tiles;
  for (int top = 0; top < area.Bottom; top += tileSize.cy) {
    for (int left = 0; left < area.Right; left += tileSize.cx) {
      fw::TRect tile(left, top, left + tileSize.cx, top + tileSize.cy);
      // Strict comparisons leave out a tile that merely touches clip's edge.
      bool meets = tile.Left < clip.Right && clip.Left < tile.Right && tile.Top < clip.Bottom && clip.Top < tile.Bottom;
      if (meets) tiles.push_back(tile);
    }
  }
  return tiles;
}

// The item height is applied last, so it wins over the 255 cap.
int ListBoxRowHeight(int measured, int itemHeight) { return std::max(std::min(measured, 255), itemHeight); }

}  // namespace wexvis
