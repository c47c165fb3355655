/*
 * Computes CRC-32 and MD5 over byte buffers and a CRC-16 over strings. Both CRCs take one table
 * lookup per byte; the 32-bit table is filled at first use behind an atomic flag, the 16-bit one
 * at compile time. MD5 keeps its state in a local object, feeds it 64-byte blocks and finishes
 * with padding and the bit length.
 */
#include "crashreport/report/ErrvaneHash.h"

#include <atomic>
#include <cstring>

#include "framework/os/Os.h"

namespace errvane {

namespace {

std::uint32_t gCrc32Table[256];
std::atomic<bool> gCrc32TableBuilt{false};

void BuildCrc32Table() {
  // The exponents of the CRC-32 polynomial, with x^32 implied. Exponent e sets bit 31 - e because
  // the CRC runs lowest bit first, which gives 0xEDB88320.
  static const int kExponents[] = {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 16, 22, 23, 26};
  std::uint32_t poly = 0;
  for (int e : kExponents) poly |= 1u << (31 - e);
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    gCrc32Table[n] = c;
  }
  // Set only after the table is full: a thread that reads true with acquire also sees the entries.
  gCrc32TableBuilt.store(true, std::memory_order_release);
}

// Works from the top bit down. For n = 1, seven shifts reach 0x8000 and the eighth yields 0x1021.
constexpr std::uint16_t Crc16Entry(unsigned n) {
  std::uint16_t c = static_cast<std::uint16_t>(n << 8);
  for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
  return c;
}

struct Crc16Table {
  std::uint16_t v[256];
  constexpr Crc16Table() : v() {
    for (unsigned n = 0; n < 256; ++n) v[n] = Crc16Entry(n);
  }
};
constexpr Crc16Table kCrc16;

// c must lie in 1 to 31, since a shift by 32 is undefined; the R table stays within 4 to 23.
std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

struct Md5 {
  std::uint32_t s[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  void Transform(std::uint8_t block[64]) {
    static const std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
      m[i] = block[i * 4] | block[i * 4 + 1] << 8 | block[i * 4 + 2] << 16 |
             static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
    std::uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) { f = (b & c) | (~b & d); g = i; }
      else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
      else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
      else { f = c ^ (b | ~d); g = (7 * i) % 16; }
      // The order matters: c takes the old b before b is replaced, and the sum still needs the old
      // a.
      std::uint32_t t = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + K[i] + m[g], R[i]);
      a = t;
    }
    s[0] += a; s[1] += b; s[2] += c; s[3] += d;
    std::memset(block, 0, 64);  // the block buffer is wiped after each transform
  }
};

}  // namespace

// Null or empty input gives 0, the same value the CRC of no bytes has. "123456789" gives
// 0xCBF43926.
std::uint32_t BufferCRC32(const void* data, std::size_t length) {
  if (!data || length == 0) return 0;
  if (!gCrc32TableBuilt.load(std::memory_order_acquire)) BuildCrc32Table();
  std::uint32_t r = 0xFFFFFFFFu;
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < length; ++i) r = gCrc32Table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return r ^ 0xFFFFFFFFu;
}

// Starts at 0 without a final inversion, so leading zero bytes don't change the result.
// "123456789" gives 0x31C3.
std::uint16_t StringCRC16(const std::string& text) {
  std::uint16_t r = 0;
  for (unsigned char b : text)
    r = static_cast<std::uint16_t>(kCrc16.v[((r >> 8) ^ b) & 0xFF] ^ ((r << 8) & 0xFFFF));
  return r;
}

// The checksum covers the converted bytes, so it depends on what the conversion yields.
std::uint16_t StringCRC16(const fw::UnicodeString& text) { return StringCRC16(fw::os::WideToAnsi(text)); }

// Null data is hashed as empty input, whatever the length says.
void BufferMD5(std::uint8_t digest[16], const void* data, std::size_t length) {
  Md5 md;
  std::uint8_t block[64];
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  for (; p && i + 64 <= length; i += 64) {
    // Transform wipes the block it is given, so it gets a copy and the caller's data stays intact.
    std::memcpy(block, p + i, 64);
    md.Transform(block);
  }
  std::size_t rest = p ? length - i : 0;
  std::memset(block, 0, 64);
  if (rest) std::memcpy(block, p + i, rest);
  block[rest] = 0x80;
  // The length needs bytes 56 to 63. A rest of 55 still fits in one block; from 56 on the padding
  // takes a block of its own, and the wipe in Transform leaves the zeros the last block needs.
  if (rest >= 56) {
    md.Transform(block);
  }
  // The length counts bits and is stored lowest byte first: 3 bytes put 24 into block[56].
  std::uint64_t bits = static_cast<std::uint64_t>(p ? length : 0) * 8;
  for (int k = 0; k < 8; ++k) block[56 + k] = static_cast<std::uint8_t>(bits >> (8 * k));
  md.Transform(block);
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 4; ++k) digest[w * 4 + k] = static_cast<std::uint8_t>(md.s[w] >> (8 * k));
}

}  // namespace errvane
