// Native builds have no system colours: the platform's usual defaults stand in, so that
// the colour arithmetic behaves as on a freshly installed system.
#include "grid/TabulonSharedCommon.h"

namespace tabulon {

TColor ResolveColor(TColor color) {
  if (color == fw::clNone || color == fw::clDefault) return clBlack;
  if (!IsSystemColor(color)) return color & 0xFFFFFF;
  static const TColor defaults[] = {
      0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,  // 0-7
      0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xFF9933, 0xFFFFFF, 0xF0F0F0,  // 8-15
      0xA0A0A0, 0x6D6D6D, 0x000000, 0x544E43, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,  // 16-23
      0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,            // 24-30
  };
  int index = color & 0xFF;
  return index < static_cast<int>(sizeof defaults / sizeof defaults[0]) ? defaults[index] : 0;
}

}  // namespace tabulon
