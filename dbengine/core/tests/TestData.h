// Deterministic inputs for the compression tests: text-like, random and repetitive bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace crv::testing {

using Bytes = std::vector<std::uint8_t>;

// Words and line breaks drawn from a small vocabulary: compresses well, like text.
inline Bytes TextLike(std::size_t size, unsigned seed = 1) {
  static const char* const words[] = {"the ",    "registry ", "value ",   "key ",    "folder ", "file ",
                                      "changed ", "added ",    "deleted ", "record ", "table ",  "index ",
                                      "0x1F ",   "snapshot ", "\r\n",     "C:\\",    "Windows", "System32\\"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    const std::string w = words[rng() % (sizeof(words) / sizeof(words[0]))];
    out.insert(out.end(), w.begin(), w.end());
  }
  out.resize(size);
  return out;
}

// Uniformly random bytes: incompressible.
inline Bytes Random(std::size_t size, unsigned seed = 2) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

}  // namespace crv::testing
