/*
 * Computes MD4, RIPEMD-128 and RIPEMD-256 digests. The MD4 class does the buffering, byte counting
 * and padding for all three; the RIPEMD classes inherit that and supply their own block transform,
 * and RIPEMD-256 also its own start values. A digest is made by StartDigest, then UpdateDigest as
 * often as needed, then FinishDigest. Between blocks digest_ holds the running state, and after
 * the last block the same bytes are the result.
 */
#include "dbengine/core/CrvHash.h"

#include <cstring>

namespace crv {

namespace {

// Reads byte by byte, so neither the alignment of p nor the machine's byte order matters: 01 02 03
// 04 gives 0x04030201.
std::uint32_t LoadLE(const Byte* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

void StoreLE(Byte* p, std::uint32_t v) {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
  p[2] = static_cast<Byte>(v >> 16);
  p[3] = static_cast<Byte>(v >> 24);
}

constexpr std::uint32_t kMD4Init[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
// The first four words are those of MD4 and start the left line; the other four start the right
// line, so the two lines differ from the first step.
constexpr std::uint32_t kRipeMD256Init[8] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                             0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u};

// The four boolean functions of the RIPEMD lines (MD4 uses the first and third as F, H).
inline std::uint32_t F1(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
// Chooses bit by bit: where x is 1 the result takes y, elsewhere z. F4 does the same with z as the
// selector between x and y.
inline std::uint32_t F2(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t F3(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x | ~y) ^ z; }
inline std::uint32_t F4(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }

inline std::uint32_t RipeF(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  switch (round) {
    case 0: return F1(x, y, z);
    case 1: return F2(x, y, z);
    case 2: return F3(x, y, z);
    default: return F4(x, y, z);
  }
}

// Message word order and rotation amounts of the left and right lines.
constexpr Byte kRL[64] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                          7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                          3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                          1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
// Both order tables are indexed by round * 16 + step. Each row is a permutation of 0 to 15, so a
// line uses every message word exactly once per round.
constexpr Byte kRR[64] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                          6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                          15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                          8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr Byte kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                          7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                          11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                          11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr Byte kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                          9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                          9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                          15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// One additive constant per round, not per step; the left line adds nothing in its first round and
// the right line nothing in its last.
constexpr std::uint32_t kKL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr std::uint32_t kKR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The two parallel lines of RIPEMD-128/256 over one block. left and right hold the
// registers a, b, c, d of each line; with exchange set (RIPEMD-256) one register is
// swapped between the lines after each round: a, then b, c and d.
void RipeMDLines(const std::uint32_t x[16], std::uint32_t left[4], std::uint32_t right[4], bool exchange) {
  std::uint32_t a = left[0], b = left[1], c = left[2], d = left[3];
  std::uint32_t aa = right[0], bb = right[1], cc = right[2], dd = right[3];
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 16; ++i) {
      const int j = round * 16 + i;
      // The new value goes into b while the others move along one place, so all four registers are
      // renewed every four steps. The sums are unsigned and wrap modulo 2^32, as the algorithm
      // requires.
      std::uint32_t t = RotateLeft32(a + RipeF(round, b, c, d) + x[kRL[j]] + kKL[round], kSL[j]);
      a = d;
      d = c;
      c = b;
      b = t;
      // The right line takes the functions in reverse: 3 - round gives F4 in the first round and
      // F1 in the last.
      t = RotateLeft32(aa + RipeF(3 - round, bb, cc, dd) + x[kRR[j]] + kKR[round], kSR[j]);
      aa = dd;
      dd = cc;
      cc = bb;
      bb = t;
    }
    // Without the exchange the lines stay independent until the caller combines them. RIPEMD-256
    // never adds them together, so these swaps are all that lets one half of its digest affect the
    // other.
    if (exchange) {
      std::uint32_t* const l[4] = {&a, &b, &c, &d};
      std::uint32_t* const r[4] = {&aa, &bb, &cc, &dd};
      std::swap(*l[round], *r[round]);
    }
  }
  left[0] = a, left[1] = b, left[2] = c, left[3] = d;
  right[0] = aa, right[1] = bb, right[2] = cc, right[3] = dd;
}

void LoadBlock(const Byte* block, std::uint32_t x[16]) {
  for (int i = 0; i < 16; ++i) x[i] = LoadLE(block + i * 4);
}

}  // namespace

// ---- MD4 -----------------------------------------------------------------------------

THash_MD4::THash_MD4(std::shared_ptr<TProtection> protection) : THash_MD4(Class(), std::move(protection)) {}

// Derived classes pass their own class reference through here. Zeroing the buffers does not begin
// a digest; StartDigest must still load the initial values.
THash_MD4::THash_MD4(THashClass cls, std::shared_ptr<TProtection> protection) : THash(cls, std::move(protection)) {
  std::memset(digest_, 0, sizeof digest_);
  std::memset(block_, 0, sizeof block_);
}

THash_MD4::~THash_MD4() {
  // Through volatile, so that the clearing of a dying object is not optimised away.
  volatile Byte* d = digest_;
  for (size_t i = 0; i < sizeof digest_; ++i) d[i] = 0;
  volatile Byte* b = block_;
  for (size_t i = 0; i < sizeof block_; ++i) b[i] = 0;
}

// The state is kept as little-endian bytes inside digest_, which is also the output format, so
// FinishDigest has nothing left to convert.
std::uint32_t THash_MD4::Word(int i) const { return LoadLE(digest_ + i * 4); }

void THash_MD4::SetWord(int i, std::uint32_t value) { StoreLE(digest_ + i * 4, value); }

// The count must return to 0 because UpdateDigest and FinishDigest derive the fill position of
// block_ from it.
void THash_MD4::StartDigest() {
  std::memset(block_, 0, sizeof block_);
  std::memset(digest_, 0, sizeof digest_);
  count_ = 0;
  for (int i = 0; i < 4; ++i) SetWord(i, kMD4Init[i]);
}

void THash_MD4::UpdateDigest(const void* buffer, Int32 size) {
  if (buffer == nullptr || size < 1) return;
  const Byte* p = static_cast<const Byte*>(buffer);
  // Taken before the count grows. With 10 bytes waiting and 70 arriving, fill is 10: 54 bytes
  // complete a block, which is transformed, and 16 stay in block_, matching the new count, 80 % 64
  // = 16.
  size_t fill = static_cast<size_t>(count_ % 64);
  count_ += static_cast<std::uint64_t>(size);
  size_t remaining = static_cast<size_t>(size);
  while (remaining > 0) {
    const size_t n = std::min(remaining, 64 - fill);
    std::memcpy(block_ + fill, p, n);
    p += n;
    remaining -= n;
    fill += n;
    if (fill == 64) {
      TransformBlock(block_);
      fill = 0;
    }
  }
}

// Pads with a 0x80 byte, zeros and the message length in bits. UpdateDigest never leaves a full
// block behind, so fill is at most 63 and the marker has room.
void THash_MD4::FinishDigest() {
  size_t fill = static_cast<size_t>(count_ % 64);
  block_[fill++] = 0x80;
  // The length needs the last 8 bytes of a block. After 55 message bytes the marker brings fill to
  // 56 and one block is enough; after 56 it is 57, so this block is closed with zeros and the
  // length goes into another.
  if (fill > 56) {
    std::memset(block_ + fill, 0, 64 - fill);
    TransformBlock(block_);
    fill = 0;
  }
  std::memset(block_ + fill, 0, 56 - fill);
  const std::uint64_t bits = count_ * 8;
  StoreLE(block_ + 56, static_cast<std::uint32_t>(bits));
  StoreLE(block_ + 60, static_cast<std::uint32_t>(bits >> 32));
  TransformBlock(block_);
  // Only the block is cleared; digest_ keeps the result. The count stays as well, so a new message
  // has to begin with StartDigest.
  std::memset(block_, 0, sizeof block_);
}

void THash_MD4::TransformBlock(const Byte* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t s[4] = {Word(0), Word(1), Word(2), Word(3)};
  const std::uint32_t start[4] = {s[0], s[1], s[2], s[3]};
  // Step i updates register (4 - i mod 4) mod 4 from the other three in order.
  auto steps = [&](auto f, std::uint32_t k, const int* order, const int* shifts) {
    for (int i = 0; i < 16; ++i) {
      // For i = 0, 1, 2, 3 this gives registers 0, 3, 2, 1; the outer % 4 turns the 4 of the first
      // case into 0. Since shifts is also indexed by i % 4, each register keeps one rotation
      // amount for the whole round.
      const int a = (4 - i % 4) % 4;
      const int b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
      s[a] = RotateLeft32(s[a] + f(s[b], s[c], s[d]) + x[order[i]] + k, shifts[i % 4]);
    }
  };
  static constexpr int kOrder1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kShift1[4] = {3, 7, 11, 19};
  static constexpr int kShift2[4] = {3, 5, 9, 13};
  static constexpr int kShift3[4] = {3, 9, 11, 15};
  steps([](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return F2(b, c, d); }, 0, kOrder1, kShift1);
  // The majority function: a result bit is 1 when at least two of the three inputs have it set. F1
  // to F4 do not include it, so it is written out here.
  steps([](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (b & d) | (c & d); }, 0x5A827999u,
        kOrder2, kShift2);
  steps([](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return F1(b, c, d); }, 0x6ED9EBA1u, kOrder3, kShift3);
  // The state from before the block is added to the outcome, so each block's result depends on the
  // whole chain so far.
  for (int i = 0; i < 4; ++i) SetWord(i, start[i] + s[i]);
}

// ---- RIPEMD-128 ----------------------------------------------------------------------

THash_RipeMD128::THash_RipeMD128(std::shared_ptr<TProtection> protection)
    : THash_MD4(Class(), std::move(protection)) {}

THash_RipeMD128::THash_RipeMD128(THashClass cls, std::shared_ptr<TProtection> protection)
    : THash_MD4(cls, std::move(protection)) {}

void THash_RipeMD128::TransformBlock(const Byte* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t h[4] = {Word(0), Word(1), Word(2), Word(3)};
  std::uint32_t left[4] = {h[0], h[1], h[2], h[3]};
  std::uint32_t right[4] = {h[0], h[1], h[2], h[3]};
  RipeMDLines(x, left, right, false);
  // Each new word adds an old word, a left register and a right register from three different
  // positions. All terms come from the local arrays, so writing digest_ word by word cannot
  // disturb a later sum.
  const std::uint32_t t = h[1] + left[2] + right[3];
  SetWord(1, h[2] + left[3] + right[0]);
  SetWord(2, h[3] + left[0] + right[1]);
  SetWord(3, h[0] + left[1] + right[2]);
  SetWord(0, t);
}

// ---- RIPEMD-256 ----------------------------------------------------------------------

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> protection)
    : THash_MD4(Class(), std::move(protection)) {}

void THash_RipeMD256::StartDigest() {
  // Has to run before the loop: it clears digest_ along with the block and the count, and would
  // wipe the eight words if called afterwards.
  THash_MD4::StartDigest();
  for (int i = 0; i < 8; ++i) SetWord(i, kRipeMD256Init[i]);
}

void THash_RipeMD256::TransformBlock(const Byte* block) {
  std::uint32_t x[16];
  LoadBlock(block, x);
  std::uint32_t left[4] = {Word(0), Word(1), Word(2), Word(3)};
  std::uint32_t right[4] = {Word(4), Word(5), Word(6), Word(7)};
  RipeMDLines(x, left, right, true);
  // The halves are stored side by side, left in words 0 to 3 and right in 4 to 7. Word still
  // returns the old state here, because the lines worked on copies.
  for (int i = 0; i < 4; ++i) {
    SetWord(i, Word(i) + left[i]);
    SetWord(i + 4, Word(i + 4) + right[i]);
  }
}

// ---- Class references and known answers ----------------------------------------------

namespace {

// Digests of the 64-byte SelfTestInput().
constexpr Byte kMD4SelfTest[16] = {0x2D, 0xE6, 0x57, 0x8F, 0x0E, 0x78, 0x98, 0xFA, 0x17, 0xAC, 0xD8, 0x4B, 0x79, 0x68, 0x5D, 0x3A};
constexpr Byte kRipeMD128SelfTest[16] = {0x40, 0x6C, 0x6E, 0xC2, 0x64, 0x3C, 0xCE, 0xF3, 0x8F, 0x96, 0x48, 0x64, 0xD1, 0x2C, 0x91, 0x91};
constexpr Byte kRipeMD256SelfTest[32] = {0xF4, 0xFF, 0xF1, 0xBB, 0xD2, 0x08, 0x6B, 0xBE, 0x13, 0xA4, 0x6A, 0x8F, 0x28, 0x1C, 0xBC, 0xC7,
                                          0x25, 0xD8, 0x82, 0xBB, 0x78, 0x3A, 0x8B, 0x2F, 0xBA, 0xDE, 0x2E, 0xC9, 0x69, 0xD4, 0x34, 0x3D};

}  // namespace

// Points to static data that the caller must not free. Its length is the digest size given in the
// class entry below: 16 bytes here and for RIPEMD-128, 32 for RIPEMD-256.
const Byte* THash_MD4::GetSelfTestData() { return kMD4SelfTest; }
const Byte* THash_RipeMD128::GetSelfTestData() { return kRipeMD128SelfTest; }
const Byte* THash_RipeMD256::GetSelfTestData() { return kRipeMD256SelfTest; }

const THashClassInfo THash_MD4::ClassInfo = MakeHashClass<THash_MD4>("THash_MD4", 16);
const THashClassInfo THash_RipeMD128::ClassInfo = MakeHashClass<THash_RipeMD128>("THash_RipeMD128", 16);
// The size, 32, matches the eight state words of 4 bytes each that StartDigest sets for this
// class.
const THashClassInfo THash_RipeMD256::ClassInfo = MakeHashClass<THash_RipeMD256>("THash_RipeMD256", 32);

}  // namespace crv
