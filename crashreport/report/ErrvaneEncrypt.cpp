/*
 * Deciphers buffers in 8-byte chained blocks under a key that MD5 derives from a string.
 * SetCipherKey has to run first, since both block functions read its four words from gKey.
 * DecipherBuffer carries the previous cipher block in gChain and resets it on entry, so nothing
 * chains from one call to the next.
 */
#include "crashreport/report/ErrvaneEncrypt.h"

#include <cstring>

#include "crashreport/report/ErrvaneHash.h"

namespace errvane {

namespace {

std::uint32_t gKey[4] = {0, 0, 0, 0};
std::uint8_t gChain[8];

std::uint32_t LoadBE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

void StoreBE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

constexpr std::uint32_t kDelta = 0x9E3779B9u;

}  // namespace

void SetCipherKey(const std::string& key) {
  std::uint8_t d[16];
  BufferMD5(d, key.data(), key.size());
  for (int i = 0; i < 4; ++i) gKey[i] = LoadBE(d + 4 * i);
}

// The terms are added where standard TEA XORs them, so a stock TEA routine cannot replace this.
// Both words are loaded before any store, which lets source and dest coincide.
void EncipherBlock(const void* source, void* dest) {
  const auto* s = static_cast<const std::uint8_t*>(source);
  std::uint32_t v0 = LoadBE(s), v1 = LoadBE(s + 4), sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += kDelta;
    v0 += (v1 << 4) + (v1 ^ gKey[0]) + ((v1 >> 5) ^ sum) + gKey[1];
    v1 += (v0 << 4) + (v0 ^ gKey[2]) + ((v0 >> 5) ^ sum) + gKey[3];
  }
  auto* d = static_cast<std::uint8_t*>(dest);
  StoreBE(d, v0);
  StoreBE(d + 4, v1);
}

void DecipherBlock(const void* source, void* dest) {
  const auto* s = static_cast<const std::uint8_t*>(source);
  // This is 32 * kDelta modulo 2^32, the sum enciphering ends with; rounds are undone backwards,
  // v1 before v0.
  std::uint32_t v0 = LoadBE(s), v1 = LoadBE(s + 4), sum = 0xC6EF3720u;
  for (int i = 0; i < 32; ++i) {
    v1 -= (v0 << 4) + (v0 ^ gKey[2]) + ((v0 >> 5) ^ sum) + gKey[3];
    v0 -= (v1 << 4) + (v1 ^ gKey[0]) + ((v1 >> 5) ^ sum) + gKey[1];
    sum -= kDelta;
  }
  auto* d = static_cast<std::uint8_t*>(dest);
  StoreBE(d, v0);
  StoreBE(d + 4, v1);
}

void XorBytes(void* target, const void* mask, std::size_t count) {
  auto* t = static_cast<std::uint8_t*>(target);
  const auto* m = static_cast<const std::uint8_t*>(mask);
  for (std::size_t i = 0; i < count; ++i) t[i] ^= m[i];
}

void DecipherBuffer(const void* source, void* dest, std::size_t size) {
  std::memset(gChain, 0xFF, sizeof gChain);
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    // Deciphering in place overwrites this cipher block, yet it is the mask for the next one.
    std::uint8_t c[8];
    std::memcpy(c, s + i, 8);
    DecipherBlock(c, d + i);
    XorBytes(d + i, gChain, 8);
    std::memcpy(gChain, c, 8);
  }
  std::size_t t = size - i;
  // For size 20, i stops at 16 and 4 bytes remain.
  if (t) {
    EncipherBlock(gChain, gChain);
    if (d + i != s + i) std::memmove(d + i, s + i, t);
    XorBytes(d + i, gChain, t);
  }
}

}  // namespace errvane
