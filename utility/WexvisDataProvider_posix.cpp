#include "utility/WexvisDataProvider.h"

#include <random>

namespace wexvis {

// Every GUID is drawn afresh from the system's entropy source (no generator state of the
// process's own, which a second process, or a forked one, could repeat).
void CreateSystemGuid(std::uint8_t (&bytes)[16]) {
  std::random_device entropy;
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t r = entropy();
    for (int k = 0; k < 4; ++k) bytes[i + k] = std::uint8_t(r >> (8 * k));
  }
  bytes[7] = std::uint8_t((bytes[7] & 0x0F) | 0x40);  // Data3's high byte: version 4
  bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // variant
}

}  // namespace wexvis
