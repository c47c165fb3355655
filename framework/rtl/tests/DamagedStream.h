#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace fw::testing {

// One seeded damage to a form stream past its 4-byte signature: a byte changed, a few bytes
// cut out, or the rest cut off.
inline std::string DamagedFormStream(const std::string& good, std::mt19937& random) {
  std::string bytes = good;
  const std::size_t at = 4 + random() % (bytes.size() - 4);
  switch (random() % 3) {
    case 0: bytes[at] = char(random()); break;
    case 1: bytes.erase(at, 1 + random() % 6); break;
    default: bytes.resize(at); break;
  }
  return bytes;
}

}  // namespace fw::testing
