/*
 * Encrypts a byte stream block by block and computes the MD5 digests that serve as initial
 * vectors. Bytes written to the encrypting stream collect in a carry until whole blocks exist,
 * pass through the block cipher in place, and go on to the target stream. The cipher keeps its
 * chaining value between calls, so key and initial vector must be set before the first write, and
 * writes must reach it in stream order. Finish ends the stream with padding. Key schedules,
 * chaining values and hash state are overwritten before their objects go away.
 */
#include "logging/VistrelEncryption.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

namespace vistrel {

// The volatile pointer keeps the compiler from dropping stores to memory that is about to die.
// Because the last pass writes 0x00, callers also use this as a zero fill, for example to pad
// short keys and initial vectors.
void WipeMemory(void* p, std::size_t n) {
  volatile std::uint8_t* b = static_cast<volatile std::uint8_t*>(p);
  for (std::uint8_t v : {0xFF, 0xAA, 0x55, 0x00})
    for (std::size_t i = 0; i < n; ++i) b[i] = v;
}

// ---- Block cipher and chaining -------------------------------------------------------

TCipher::~TCipher() {
  // Base destructors run last, so the pages stay locked until the derived classes have overwritten
  // their keys.
  if (lockedSize_) fw::os::UnlockMemory(this, lockedSize_);
}

// The size is recorded only when the lock succeeds, so the destructor unlocks exactly what was
// locked. A refused lock is not an error: the cipher still works and MemoryLocked reports false.
// Once a lock is held, further calls do nothing.
void TCipher::LockInstance(std::size_t size) {
  if (!lockedSize_ && fw::os::LockMemory(this, size)) lockedSize_ = size;
}

TBlockCipher::~TBlockCipher() { WipeMemory(feedback_, sizeof feedback_); }

void TBlockCipher::SetIV(const fw::RawByteString& iv) {
  SetIV(reinterpret_cast<const std::uint8_t*>(iv.data()), iv.size());
}

// Restarts the chain: whatever feedback earlier blocks left is discarded.
void TBlockCipher::SetIV(const std::uint8_t* iv, std::size_t n) {
  WipeMemory(feedback_, sizeof feedback_);
  std::memcpy(feedback_, iv, std::min(n, blockSize_));
}

// The feedback outlives the call, so encoding 32 bytes at once gives the same result as two calls
// of 16. With 16-byte blocks a length of 40 encodes bytes 0 to 31 and leaves the last 8 as they
// were.
void TBlockCipher::Encode(void* buffer, std::size_t length) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::size_t off = 0; off + blockSize_ <= length; off += blockSize_) {
    std::uint8_t* block = p + off;
    if (mode_ == TChainingMode::CBC)
      for (std::size_t i = 0; i < blockSize_; ++i) block[i] ^= feedback_[i];
    EncryptBlock(block);
    if (mode_ == TChainingMode::CBC) std::memcpy(feedback_, block, blockSize_);
  }
}

void TBlockCipher::Decode(void* buffer, std::size_t length) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::uint8_t cipherText[kMaxBlock];
  for (std::size_t off = 0; off + blockSize_ <= length; off += blockSize_) {
    std::uint8_t* block = p + off;
    // DecryptBlock overwrites the block in place, yet its ciphertext is the chaining value for the
    // next one, so it is saved first.
    std::memcpy(cipherText, block, blockSize_);
    DecryptBlock(block);
    if (mode_ == TChainingMode::CBC) {
      for (std::size_t i = 0; i < blockSize_; ++i) block[i] ^= feedback_[i];
      std::memcpy(feedback_, cipherText, blockSize_);
    }
  }
}

// ---- AES -----------------------------------------------------------------------------

namespace {
// Doubles a field element in GF(2^8): when the top bit is shifted out, 0x1B folds it back in. So
// 0x57 gives 0xAE, and 0xAE gives 0x5C ^ 0x1B = 0x47.
constexpr std::uint8_t XTime(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication where addition is XOR: a doubles at each step and is added for each
// set bit of b. For b = 9 the result is a ^ 8a.
constexpr std::uint8_t GfMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

struct SBoxes {
  std::array<std::uint8_t, 256> Forward{};
  std::array<std::uint8_t, 256> Inverse{};
};

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine transformation.
constexpr SBoxes MakeSBoxes() {
  SBoxes s;
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and keeps 0 here, so its entry becomes just the constant 0x63.
    std::uint8_t inv = 0;
    if (x != 0)
      for (int y = 1; y < 256; ++y)
        if (GfMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
          inv = static_cast<std::uint8_t>(y);
          break;
        }
    std::uint8_t r = inv;
    // XORs in inv rotated left by 1 to 4 bits; the cast drops the bits above the byte. For x = 1
    // the inverse is 1, r becomes 0x1F, and the constant below turns it into 0x7C.
    for (int k = 1; k <= 4; ++k) r ^= static_cast<std::uint8_t>((inv << k) | (inv >> (8 - k)));
    r ^= 0x63;
    s.Forward[x] = r;
    // The forward mapping is one-to-one, so this fills each inverse entry exactly once.
    s.Inverse[r] = static_cast<std::uint8_t>(x);
  }
  return s;
}

constexpr SBoxes kBoxes = MakeSBoxes();
constexpr const std::array<std::uint8_t, 256>& kSBox = kBoxes.Forward;
constexpr const std::array<std::uint8_t, 256>& kInvSBox = kBoxes.Inverse;
// Checks the generated table at compile time, once for the special case of zero and once for an
// ordinary value.
static_assert(kBoxes.Forward[0x00] == 0x63 && kBoxes.Forward[0x53] == 0xED);

void AddRoundKey(std::uint8_t* s, const std::uint8_t* k) {
  for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// The state is kept column by column, as the bytes of the block come: s[c * 4 + r].
void SubShift(std::uint8_t* s) {
  // Row r moves left by r columns while being substituted, so t[1] comes from s[5]. The copy is
  // needed because later columns still read the old bytes.
  std::uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[c * 4 + r] = kSBox[s[((c + r) % 4) * 4 + r]];
  std::memcpy(s, t, 16);
}

// Undoes SubShift in one pass: s[1] goes back to t[5], through the inverse table.
void InvShiftSub(std::uint8_t* s) {
  std::uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) t[((c + r) % 4) * 4 + r] = kInvSBox[s[c * 4 + r]];
  std::memcpy(s, t, 16);
}

// Multiplies each column by the matrix with 2, 3, 1, 1 using one doubling per byte. For col[0], a0
// ^ all leaves a1 ^ a2 ^ a3, and XTime(a0 ^ a1) adds 2·a0 ^ 2·a1, giving 2·a0 ^ 3·a1 ^ a2 ^ a3.
void MixColumns(std::uint8_t* s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = s + c * 4;
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
    col[0] = static_cast<std::uint8_t>(a0 ^ all ^ XTime(a0 ^ a1));
    col[1] = static_cast<std::uint8_t>(a1 ^ all ^ XTime(a1 ^ a2));
    col[2] = static_cast<std::uint8_t>(a2 ^ all ^ XTime(a2 ^ a3));
    col[3] = static_cast<std::uint8_t>(a3 ^ all ^ XTime(a3 ^ a0));
  }
}

// Applies the inverse matrix of MixColumns; its factors 14, 11, 13 and 9 need the general
// multiplication.
void InvMixColumns(std::uint8_t* s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = s + c * 4;
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = GfMul(a0, 14) ^ GfMul(a1, 11) ^ GfMul(a2, 13) ^ GfMul(a3, 9);
    col[1] = GfMul(a0, 9) ^ GfMul(a1, 14) ^ GfMul(a2, 11) ^ GfMul(a3, 13);
    col[2] = GfMul(a0, 13) ^ GfMul(a1, 9) ^ GfMul(a2, 14) ^ GfMul(a3, 11);
    col[3] = GfMul(a0, 11) ^ GfMul(a1, 13) ^ GfMul(a2, 9) ^ GfMul(a3, 14);
  }
}
}  // namespace

TRijndael::TRijndael(const void* key, int keyLength) : TBlockCipher(16) {
  if (keyLength < 1) throw fw::Exception(fw::Format(u"Rijndael: Invalid key size - %d", {keyLength}));
  // Locks before any key byte is stored in the instance.
  LockInstance(sizeof(TRijndael));
  // Key bytes beyond 32 are ignored. A 5-byte key is used as 16 bytes, a 20-byte key as 24.
  const int n = std::min(keyLength, 32);
  const int keySize = n <= 16 ? 16 : (n <= 24 ? 24 : 32);
  const int nk = keySize / 4;
  // Gives 10, 12 or 14 rounds for 4, 6 or 8 key words. The longest schedule, 4 * 15 = 60 words,
  // exactly fills the 240-byte arrays.
  rounds_ = nk + 6;
  std::uint8_t k[32];
  WipeMemory(k, sizeof k);
  std::memcpy(k, key, static_cast<std::size_t>(n));
  WipeMemory(encKey_, sizeof encKey_);
  WipeMemory(decKey_, sizeof decKey_);
  std::memcpy(encKey_, k, static_cast<std::size_t>(keySize));
  const int words = 4 * (rounds_ + 1);
  std::uint8_t rcon = 1;
  for (int i = nk; i < words; ++i) {
    std::uint8_t t[4];
    std::memcpy(t, encKey_ + (i - 1) * 4, 4);
    if (i % nk == 0) {
      // t[0] is overwritten before t[3] needs its old value.
      const std::uint8_t first = t[0];
      t[0] = static_cast<std::uint8_t>(kSBox[t[1]] ^ rcon);
      t[1] = kSBox[t[2]];
      t[2] = kSBox[t[3]];
      t[3] = kSBox[first];
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      // Applies to 32-byte keys alone (nk = 8): the word halfway through each group of eight is
      // substituted too, without rotation or round constant.
      for (std::uint8_t& b : t) b = kSBox[b];
    }
    for (int j = 0; j < 4; ++j) encKey_[i * 4 + j] = encKey_[(i - nk) * 4 + j] ^ t[j];
  }
  // The decryption schedule holds the round keys in the order the inverse cipher uses them.
  for (int r = 0; r <= rounds_; ++r) std::memcpy(decKey_ + r * 16, encKey_ + (rounds_ - r) * 16, 16);
  WipeMemory(k, sizeof k);
}

TRijndael::~TRijndael() {
  WipeMemory(encKey_, sizeof encKey_);
  WipeMemory(decKey_, sizeof decKey_);
}

// The last round leaves out MixColumns, so it stands outside the loop.
void TRijndael::EncryptBlock(std::uint8_t* s) {
  AddRoundKey(s, encKey_);
  for (int r = 1; r < rounds_; ++r) {
    SubShift(s);
    MixColumns(s);
    AddRoundKey(s, encKey_ + r * 16);
  }
  SubShift(s);
  AddRoundKey(s, encKey_ + rounds_ * 16);
}

// Takes the encryption steps in reverse. The round key is removed before InvMixColumns, which is
// why decKey_ can hold the plain round keys merely reordered.
void TRijndael::DecryptBlock(std::uint8_t* s) {
  AddRoundKey(s, decKey_);
  for (int r = 1; r < rounds_; ++r) {
    InvShiftSub(s);
    AddRoundKey(s, decKey_ + r * 16);
    InvMixColumns(s);
  }
  InvShiftSub(s);
  AddRoundKey(s, decKey_ + rounds_ * 16);
}

// ---- MD5 -----------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Left-rotation per step. The values stay between 4 and 23, so neither shift in Rotl reaches 32.
constexpr int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t Rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }
}  // namespace

TMD5::TMD5() { Init(); }

TMD5::TMD5(const void* buffer, std::size_t length) {
  Init();
  Update(buffer, length);
}

TMD5::~TMD5() {
  WipeMemory(state_, sizeof state_);
  WipeMemory(block_, sizeof block_);
}

// Resets everything a new message depends on, so one object can hash several messages in turn.
void TMD5::Init() {
  WipeMemory(state_, sizeof state_);
  WipeMemory(block_, sizeof block_);
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  count_ = 0;
}

// Mixes one 64-byte block into the state. Words are assembled from bytes in little-endian order,
// which makes the result independent of the host; the cast on the top byte avoids shifting into
// the sign bit of an int.
void TMD5::Transform(const std::uint8_t* block) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = block[i * 4] | (block[i * 4 + 1] << 8) | (block[i * 4 + 2] << 16) |
           (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      // Each group of 16 steps visits all 16 words in its own order: g starts at 0 here, then at 1
      // for i = 16, 5 for i = 32 and 0 for i = 48.
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + kMd5K[i] + m[g], kMd5S[i]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void TMD5::Update(const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // The fill of block_ is derived from the byte count, so it must be read before count_ grows. On
  // a fresh hash, 70 bytes cause one Transform and leave 6 bytes in block_.
  std::size_t used = static_cast<std::size_t>(count_ % 64);
  count_ += length;
  while (length > 0) {
    const std::size_t take = std::min(length, 64 - used);
    std::memcpy(block_ + used, p, take);
    used += take;
    p += take;
    length -= take;
    if (used == 64) {
      Transform(block_);
      used = 0;
    }
  }
}

void TMD5::Done() {
  // Taken before padding, since the Update calls below also raise count_.
  const std::uint64_t bits = count_ * 8;
  const std::uint8_t pad = 0x80;
  Update(&pad, 1);
  // Zeros run up to 56 bytes modulo 64, leaving room for the 8-byte length. A 3-byte message gets
  // 52 zeros and ends in one block; a 60-byte one passes the boundary and ends at 128. The final
  // Update therefore completes a block and triggers the last Transform. The state then includes
  // the padding, so Init must come before another message.
  const std::uint8_t zero = 0;
  while (count_ % 64 != 56) Update(&zero, 1);
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Update(len, 8);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
}

fw::RawByteString TMD5::Digest() const { return fw::RawByteString(reinterpret_cast<const char*>(digest_), 16); }

fw::RawByteString InitialVectorFor(fw::TDateTime t) {
  std::uint64_t bits;
  // Copies the bit pattern of the double, not its numeric value; the shifts below then fix the
  // byte order regardless of the host.
  std::memcpy(&bits, &t, sizeof bits);
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  TMD5 md5(bytes, sizeof bytes);
  md5.Done();
  return md5.Digest();
}

// ---- Encrypting stream ---------------------------------------------------------------

TEncryptStream::TEncryptStream(fw::TStream& target, TBlockCipher& cipher)
    : target_(target), cipher_(cipher), blockSize_(cipher.BlockSize()) {}

TEncryptStream::~TEncryptStream() { WipeMemory(carry_, sizeof carry_); }

// Capped one below the block size because Write and Finish rely on the carry never being a full
// block. To continue an existing chain, the cipher's feedback must also hold the last cipher block
// written.
void TEncryptStream::SetCarry(const std::uint8_t* bytes, std::size_t n) {
  fill_ = std::min(n, blockSize_ - 1);
  std::memcpy(carry_, bytes, fill_);
}

// Reports all of count as written even when some bytes merely wait in the carry. With 16-byte
// blocks, 5 carried bytes plus 30 new ones make 35: 32 are encrypted and passed on, 3 are carried.
fw::Int64 TEncryptStream::Write(const void* buffer, fw::Int64 count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t remaining = static_cast<std::size_t>(count);
  // Encode works in place, so the data is encrypted in this copy and the caller's buffer stays
  // unchanged.
  std::uint8_t chunk[kChunk];
  while (remaining > 0) {
    std::memcpy(chunk, carry_, fill_);
    // The carry is shorter than a block, so there is room for new bytes on each pass and the loop
    // advances.
    const std::size_t take = std::min(remaining, kChunk - fill_);
    std::memcpy(chunk + fill_, p, take);
    p += take;
    remaining -= take;
    const std::size_t total = fill_ + take;
    const std::size_t whole = total - total % blockSize_;
    fill_ = total - whole;
    std::memcpy(carry_, chunk + whole, fill_);
    if (whole > 0) {
      cipher_.Encode(chunk, whole);
      target_.WriteBuffer(chunk, static_cast<fw::Int64>(whole));
    }
  }
  return count;
}

// Call once, after the last Write. The padding value is its own length: 13 carried bytes get three
// bytes of 3. An empty carry still produces a whole block of sixteen 16s, so a reader can always
// take the last byte as the number of bytes to remove.
void TEncryptStream::Finish() {
  const auto pad = static_cast<std::uint8_t>(blockSize_ - fill_);
  std::uint8_t block[TBlockCipher::kMaxBlock];
  std::memcpy(block, carry_, fill_);
  std::memset(block + fill_, pad, pad);
  fill_ = 0;
  cipher_.Encode(block, blockSize_);
  target_.WriteBuffer(block, static_cast<fw::Int64>(blockSize_));
}

}  // namespace vistrel
