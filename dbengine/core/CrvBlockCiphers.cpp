/*
 * Implements seven block ciphers as TCipher descendants: Rijndael, single DES, two triple-DES
 * forms, Blowfish, Twofish and Square. Init turns the key bytes into round keys or key-dependent
 * tables inside the cipher's context, and EncryptBlock and DecryptBlock then transform one block
 * in place from that context, so Init has to run first. Tables that do not depend on the key are
 * computed at compile time and shared between instances. Rijndael additionally keeps byte-ordered
 * copies of its round keys and, when the processor and a global switch permit, sends blocks and
 * whole chained runs to the aeshw routines. Sizes, known-answer bytes and a class record for each
 * cipher complete the picture.
 */
#include "dbengine/core/CrvBlockCiphers.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvAesHardware.h"

namespace crv {

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Builds the word byte by byte, so the result depends neither on the processor's byte order nor on
// the alignment of p: bytes 01 02 03 04 give 0x01020304. Rijndael, DES and Blowfish read their
// blocks this way.
u32 LoadBE(const Byte* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]; }
void StoreBE(Byte* p, u32 v) {
  p[0] = static_cast<Byte>(v >> 24);
  p[1] = static_cast<Byte>(v >> 16);
  p[2] = static_cast<Byte>(v >> 8);
  p[3] = static_cast<Byte>(v);
}
// The mirror of LoadBE for Twofish and Square: bytes 01 02 03 04 give 0x04030201. Swapping the two
// loaders would still encrypt and decrypt consistently, but to different ciphertext.
u32 LoadLE(const Byte* p) { return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24); }
void StoreLE(Byte* p, u32 v) {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
  p[2] = static_cast<Byte>(v >> 16);
  p[3] = static_cast<Byte>(v >> 24);
}
// Byte 0 is the least significant one, which for a word read by LoadLE is the first byte in
// memory. The cast drops the higher bits.
constexpr Byte ByteOf(u32 w, int i) { return static_cast<Byte>(w >> (8 * i)); }
// The operand is widened to int before the shift, so the bits pushed out on the left survive until
// the cast and come back from the right: 0x81 by 1 gives 0x03.
constexpr Byte RotateLeft8(Byte b, int n) { return static_cast<Byte>((b << n) | (b >> (8 - n))); }

// Multiplication in GF(2^8) modulo the given polynomial (with its x^8 bit).
constexpr Byte GfMul(Byte a, Byte b, unsigned poly) {
  // Shift-and-add multiplication in which addition is xor. x is reduced as soon as it reaches bit
  // 8, so it is below 0x100 at the start of each pass; 0x80 times 2 under 0x11B is 0x100 xor 0x11B
  // = 0x1B.
  unsigned x = a, r = 0;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<Byte>(r);
}

// Raises a to the power 254 by square and multiply. This is the inverse because nonzero elements
// satisfy a^255 = 1, which needs poly to be irreducible. Zero has no inverse and is mapped to
// zero, as the S-box definitions built on this expect.
constexpr Byte GfInverse(Byte a, unsigned poly) {
  if (a == 0) return 0;
  Byte result = 1, base = a;
  for (unsigned e = 254; e != 0; e >>= 1) {  // a^254 = a^-1
    if (e & 1) result = GfMul(result, base, poly);
    base = GfMul(base, base, poly);
  }
  return result;
}

}  // namespace

// ---- Rijndael ------------------------------------------------------------------------

namespace {

// x^8 + x^4 + x^3 + x + 1, the field of Rijndael. Square and Twofish use other polynomials below,
// so products from one cipher mean nothing in another.
constexpr unsigned kAesPoly = 0x11B;

// A Te or Td lookup does the substitution and the column mixing of one byte at once, so a full
// round is sixteen lookups and some xors. S and Si remain for the last round, which has no mixing,
// and for the key schedule.
struct AesTables {
  Byte S[256];
  Byte Si[256];
  u32 Te[4][256];  // S-box and MixColumns for each byte position of a column
  u32 Td[4][256];  // inverse S-box and InvMixColumns
};

// Runs in two passes because the second reads Si at positions that the first fills in S-box order,
// not in index order.
constexpr AesTables MakeAesTables() {
  AesTables t{};
  for (int x = 0; x < 256; ++x) {
    const Byte b = GfInverse(static_cast<Byte>(x), kAesPoly);
    // The affine step over the field inverse. For x = 0 the inverse is 0, so S[0] is 0x63 and
    // Si[0x63] is 0.
    const Byte s = static_cast<Byte>(b ^ RotateLeft8(b, 1) ^ RotateLeft8(b, 2) ^ RotateLeft8(b, 3) ^
                                     RotateLeft8(b, 4) ^ 0x63);
    t.S[x] = s;
    t.Si[s] = static_cast<Byte>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const Byte s = t.S[x];
    const Byte si = t.Si[x];
    // The mixing coefficients 2, 1, 1, 3 from the top byte down. For x = 0, s is 0x63, twice that
    // is 0xC6 and three times is 0xA5, giving 0xC66363A5.
    const u32 te = (u32{GfMul(s, 2, kAesPoly)} << 24) | (u32{s} << 16) | (u32{s} << 8) | GfMul(s, 3, kAesPoly);
    const u32 td = (u32{GfMul(si, 14, kAesPoly)} << 24) | (u32{GfMul(si, 9, kAesPoly)} << 16) |
                   (u32{GfMul(si, 13, kAesPoly)} << 8) | GfMul(si, 11, kAesPoly);
    for (int k = 0; k < 4; ++k) {
      // The mixing matrix is circulant, so the table for the next byte position is the same word
      // turned by one byte: 0xC66363A5 becomes 0xA5C66363 for k = 1.
      t.Te[k][x] = RotateRight32(te, 8 * k);
      t.Td[k][x] = RotateRight32(td, 8 * k);
    }
  }
  return t;
}

constexpr AesTables kAes = MakeAesTables();

// Also the fixed distance between the encryption and the decryption schedule in the context,
// whatever the key size. Shorter keys leave the end of each half unused.
constexpr int kAesMaxRoundKeyWords = 60;  // 15 round keys of 4 words

// Substitutes the four bytes separately and leaves them in their places; the rotation that some
// schedule words need is done by the caller.
u32 AesSubWord(u32 w) {
  return (u32{kAes.S[w >> 24]} << 24) | (u32{kAes.S[(w >> 16) & 0xFF]} << 16) |
         (u32{kAes.S[(w >> 8) & 0xFF]} << 8) | kAes.S[w & 0xFF];
}

// Td contains the inverse S-box, so each byte is sent through S first and the two substitutions
// cancel, leaving just the inverse mixing. That saves a separate table for the key schedule.
u32 AesInvMixColumn(u32 w) {
  return kAes.Td[0][kAes.S[w >> 24]] ^ kAes.Td[1][kAes.S[(w >> 16) & 0xFF]] ^
         kAes.Td[2][kAes.S[(w >> 8) & 0xFF]] ^ kAes.Td[3][kAes.S[w & 0xFF]];
}

// The encryption schedule from the first Nk words at ek: each word is the word Nk before
// it xor the word just before it (that one rotated and substituted with the round constant
// at the start of every Nk words; substituted at the middle of them for 8-word keys). The
// last Nk words stay in locals, so that the chain runs in registers: every page buffer
// pays this schedule.
template <int Nk>
void ExpandAesKey(u32* ek, int total) {
  // w is a sliding window over the last Nk words. The caller must have stored the first Nk words
  // in ek, and total must be 4 * (rounds + 1).
  u32 w[Nk];
  for (int j = 0; j < Nk; ++j) w[j] = ek[j];
  u32 rcon = 0x01;
  for (int i = Nk; i < total; i += Nk) {
#pragma GCC unroll 8
    for (int j = 0; j < Nk; ++j) {
      // total is a multiple of Nk for 4-word keys alone (44 = 11 * 4). With 6-word keys 52 = 8 * 6
      // + 4, and with 8-word keys 60 = 7 * 8 + 4, so the last pass stops after four words instead
      // of writing beyond the schedule.
      if (i + j >= total) break;
      // For j = 0 the preceding word is the last one of the previous group, still held in w[Nk -
      // 1] because that slot is overwritten last.
      u32 t = j == 0 ? w[Nk - 1] : w[j - 1];
      if (j == 0) {
        t = AesSubWord(RotateLeft32(t, 8)) ^ (rcon << 24);
        // Doubles the round constant in the field: 0x01, 0x02 and so on to 0x80, then 0x100 xor
        // 0x11B = 0x1B, then 0x36. A 128-bit key needs all ten of these.
        rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11B : 0);
      } else if (Nk > 6 && j == 4) {
        t = AesSubWord(t);
      }
      // Until this line w[j] still holds the word Nk places back, so a single xor forms the new
      // word and moves the window on.
      w[j] ^= t;
      ek[i + j] = w[j];
    }
  }
}

}  // namespace

// The context is two schedules of 60 words at 4 bytes: 2 * 60 * 4 = 480. Changing
// kAesMaxRoundKeyWords means changing this number too.
void TCipher_Rijndael::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 16;
  keySize = 32;
  contextSize = 480;
}

namespace {
// Shared by the whole process and atomic, so it can be switched while other threads set up keys.
// It is read in Init, which means that a cipher already keyed stays on the path it chose then.
std::atomic<bool> gAesHardwareAllowed{true};
}  // namespace

TCipher_Rijndael::TCipher_Rijndael(std::shared_ptr<TProtection> protection) : TCipher(Class(), std::move(protection)) {}

// The qualified call names the version of this class. The base destructor could not reach it,
// because by then the object no longer counts as a TCipher_Rijndael and hardwareKeys_ would keep
// its contents.
TCipher_Rijndael::~TCipher_Rijndael() { TCipher_Rijndael::WipeKey(); }

// Tells what the processor offers, regardless of SetHardwareAllowed; Init combines the two.
bool TCipher_Rijndael::HardwareAvailable() { return aeshw::Available(); }

// Takes effect at the next Init of a cipher. Both paths have to produce identical bytes, so
// switching changes speed and not data.
void TCipher_Rijndael::SetHardwareAllowed(bool allowed) { gAesHardwareAllowed.store(allowed); }

// The round keys exist twice, in the context and in hardwareKeys_, so wiping the base alone would
// leave a copy. With hardware_ cleared, later calls no longer use the zeroed hardware keys.
void TCipher_Rijndael::WipeKey() {
  TCipher::WipeKey();
  hardware_ = false;
  std::memset(hardwareKeys_, 0, sizeof hardwareKeys_);
}

// Fills the context with the encryption and decryption schedules and then decides between hardware
// and portable code. StartKeySetup comes first and FinishKeySetup last, the order that each Init
// here follows.
void TCipher_Rijndael::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  // The length is rounded up to the next standard size and the missing bytes are zeros: a 20-byte
  // key runs as a 24-byte key with 12 rounds. The copy below needs keyLength to be at most 32.
  rounds_ = keyLength <= 16 ? 10 : keyLength <= 24 ? 12 : 14;
  Byte k[32] = {};
  if (keyLength > 0) std::memcpy(k, key, static_cast<size_t>(keyLength));
  // The key length in words follows from the rounds: 10, 12 and 14 rounds give 4, 6 and 8 words.
  // For 12 rounds total is 4 * 13 = 52.
  const int nk = rounds_ - 6;
  const int total = 4 * (rounds_ + 1);
  u32* ek = ContextWords();
  // The decryption keys start at word 60 even for short keys; PortableDecrypt relies on that same
  // offset.
  u32* dk = ek + kAesMaxRoundKeyWords;
  for (int i = 0; i < nk; ++i) ek[i] = LoadBE(k + 4 * i);
  // The word count becomes a template argument so that each size gets its own loop with a constant
  // number of steps.
  if (nk == 4) {
    ExpandAesKey<4>(ek, total);
  } else if (nk == 6) {
    ExpandAesKey<6>(ek, total);
  } else {
    ExpandAesKey<8>(ek, total);
  }
  // Equivalent inverse cipher: round keys in reverse order, the inner ones through
  // InvMixColumns.
  for (int r = 0; r <= rounds_; ++r) {
    for (int c = 0; c < 4; ++c) {
      // With 10 rounds dk[0..3] is ek[40..43] and dk[40..43] is ek[0..3], both unmixed. The inner
      // keys are mixed because the Td tables apply the inverse mixing before the round key is
      // added.
      const u32 w = ek[4 * (rounds_ - r) + c];
      dk[4 * r + c] = (r == 0 || r == rounds_) ? w : AesInvMixColumn(w);
    }
  }
  std::memset(k, 0, sizeof k);
  // Decided once per key. The hardware copies below are filled only when this is true, so setting
  // hardware_ later without a new Init would run with unprepared keys.
  hardware_ = gAesHardwareAllowed.load() && aeshw::Available();
  if (hardware_) {
    // The instructions exist only on little-endian processors: a byte swap per word.
    for (int i = 0; i < total; ++i) {
      // The schedule words carry the first key byte in their top bits, while the instructions take
      // round keys as bytes in memory order. Word 0x01020304 has to be stored as 01 02 03 04.
      const u32 e = __builtin_bswap32(ek[i]);
      const u32 d = __builtin_bswap32(dk[i]);
      std::memcpy(hardwareKeys_[0] + 4 * i, &e, 4);
      std::memcpy(hardwareKeys_[1] + 4 * i, &d, 4);
    }
  }
  FinishKeySetup(iv);
}

// Works in place on 16 bytes. The hardware and portable branches must agree byte for byte, since
// data enciphered by one may be deciphered by the other.
void TCipher_Rijndael::EncryptBlock(void* block) {
  if (hardware_) {
    aeshw::EncryptBlock(hardwareKeys_[0], rounds_, static_cast<Byte*>(block));
  } else {
    PortableEncrypt(static_cast<Byte*>(block));
  }
}

// The hardware branch takes the second key array, the mixed and reversed keys, because the
// decryption instructions also follow the equivalent inverse cipher.
void TCipher_Rijndael::DecryptBlock(void* block) {
  if (hardware_) {
    aeshw::DecryptBlock(hardwareKeys_[1], rounds_, static_cast<Byte*>(block));
  } else {
    PortableDecrypt(static_cast<Byte*>(block));
  }
}

// count is in bytes and is meant to be a multiple of 16, as the division discards a remainder.
// Doing the whole run in one call avoids a virtual EncryptBlock call per block; Feedback() is
// handed over as the chain value.
void TCipher_Rijndael::EncodeBlocks(const Byte* source, Byte* dest, Int32 count) {
  if (!hardware_) return TCipher::EncodeBlocks(source, dest, count);
  aeshw::EncodeChained(hardwareKeys_[0], rounds_, source, dest, static_cast<std::size_t>(count / 16), Feedback());
}

// Encodes n separate buffers of count bytes under one key, each chain starting from the same
// feedback value instead of continuing from the buffer before. Because the chains are independent,
// aeshw can take them together. A null sources means that the buffers are encoded in place.
void TCipher_Rijndael::EncodeBuffersApart(Byte* const* buffers, Int32 n, Int32 count, const Byte* const* sources) {
  // The base class takes over when there is no hardware path, no key set up or nothing to encode,
  // so the code below may count on valid hardware keys and positive sizes.
  if (!hardware_ || !Initialized() || count <= 0 || n <= 0)
    return TCipher::EncodeBuffersApart(buffers, n, count, sources);
  // For count = 100 this is 96: six whole blocks, with 4 bytes left for the tail loop.
  const Int32 whole = count - count % 16;
  // A commit's pages fit the local room: no allocation per commit.
  Byte local[16 * 32];
  // Stays empty, and so allocates nothing, up to 32 buffers. finals holds 16 bytes per buffer, the
  // chain value that its tail needs.
  std::vector<Byte> heap;
  Byte* finals = local;
  if (n > 32) {
    heap.resize(static_cast<std::size_t>(n) * 16);
    finals = heap.data();
  }
  if (whole > 0) {
    aeshw::EncodeChainedMany(hardwareKeys_[0], rounds_, buffers, n, static_cast<std::size_t>(whole / 16), Feedback(),
                             finals, sources);
  } else {
    // With fewer than 16 bytes there is no whole block to chain, so each tail starts directly from
    // the initial feedback.
    for (Int32 i = 0; i < n; ++i) std::memcpy(finals + 16 * i, Feedback(), 16);
  }
  if (whole == count) return;
  // The partial last block of each buffer, as EncodeBuffer does it: xored with the
  // chain's feedback enciphered.
  for (Int32 i = 0; i < n; ++i) {
    // The slot is enciphered in place and becomes the key stream for the tail. That destroys the
    // chain value, which nothing needs afterwards.
    Byte* k = finals + 16 * i;
    aeshw::EncryptBlock(hardwareKeys_[0], rounds_, k);
    const Byte* from = sources ? sources[i] : buffers[i];
    // For count = 100 and whole = 96, bytes 96 to 99 are combined with k[0] to k[3]. Each byte is
    // read before it is written, so from and buffers[i] may be the same memory.
    for (Int32 j = whole; j < count; ++j) buffers[i][j] = static_cast<Byte>(from[j] ^ k[j - whole]);
  }
}

// The counterpart of EncodeBlocks, with the decryption keys and the same rule that count is a
// multiple of 16.
void TCipher_Rijndael::DecodeBlocks(const Byte* source, Byte* dest, Int32 count) {
  if (!hardware_) return TCipher::DecodeBlocks(source, dest, count);
  aeshw::DecodeChained(hardwareKeys_[1], rounds_, source, dest, static_cast<std::size_t>(count / 16), Feedback());
}

// The state is four big-endian column words. Each pass of the loop does one full round by table,
// rounds_ - 1 times, and the last round is done apart because it has no column mixing.
void TCipher_Rijndael::PortableEncrypt(Byte* p) {
  const u32* rk = ContextWords();
  u32 s0 = LoadBE(p) ^ rk[0], s1 = LoadBE(p + 4) ^ rk[1], s2 = LoadBE(p + 8) ^ rk[2], s3 = LoadBE(p + 12) ^ rk[3];
  const auto& te = kAes.Te;
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // Taking the top byte of s0, the next of s1, then s2 and s3 is the row shift; the tables
    // contribute substitution and mixing. Turning the indices differently would yield another
    // cipher.
    const u32 t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ rk[0];
    const u32 t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ rk[1];
    const u32 t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ rk[2];
    const u32 t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ rk[3];
    // The four new words are complete before the state is replaced, because each of them reads all
    // four old ones.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const Byte* S = kAes.S;
  // The same byte selection as in the rounds, but through the plain S-box, which leaves the mixing
  // out. a to d are the columns supplying the bytes from top to bottom.
  auto last = [&](u32 a, u32 b, u32 c, u32 d, u32 k) {
    return ((u32{S[a >> 24]} << 24) | (u32{S[(b >> 16) & 0xFF]} << 16) | (u32{S[(c >> 8) & 0xFF]} << 8) |
            S[d & 0xFF]) ^ k;
  };
  StoreBE(p, last(s0, s1, s2, s3, rk[0]));
  StoreBE(p + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE(p + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE(p + 12, last(s3, s0, s1, s2, rk[3]));
}

// Has the shape of PortableEncrypt, which the equivalent inverse cipher makes possible:
// substitution and inverse mixing come from Td, and the keys are read forwards from the half that
// Init has already reversed.
void TCipher_Rijndael::PortableDecrypt(Byte* p) {
  const u32* rk = ContextWords() + kAesMaxRoundKeyWords;
  u32 s0 = LoadBE(p) ^ rk[0], s1 = LoadBE(p + 4) ^ rk[1], s2 = LoadBE(p + 8) ^ rk[2], s3 = LoadBE(p + 12) ^ rk[3];
  const auto& td = kAes.Td;
  for (int r = 1; r < rounds_; ++r) {
    rk += 4;
    // The columns are taken in the order s0, s3, s2, s1 and not s0, s1, s2, s3: the row shift runs
    // the other way to undo the one of encryption.
    const u32 t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ rk[0];
    const u32 t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ rk[1];
    const u32 t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ rk[2];
    const u32 t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const Byte* Si = kAes.Si;
  auto last = [&](u32 a, u32 b, u32 c, u32 d, u32 k) {
    return ((u32{Si[a >> 24]} << 24) | (u32{Si[(b >> 16) & 0xFF]} << 16) | (u32{Si[(c >> 8) & 0xFF]} << 8) |
            Si[d & 0xFF]) ^ k;
  };
  // The inverse S-box alone, with the reversed row shift kept: the last round has no inverse
  // mixing, just as the last encryption round has no mixing.
  StoreBE(p, last(s0, s3, s2, s1, rk[0]));
  StoreBE(p + 4, last(s1, s0, s3, s2, rk[1]));
  StoreBE(p + 8, last(s2, s1, s0, s3, rk[2]));
  StoreBE(p + 12, last(s3, s2, s1, s0, rk[3]));
}

// ---- DES -----------------------------------------------------------------------------

namespace {

// The published tables, bit positions counted from 1 at the most significant bit.
constexpr Byte kDesIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Output bit i of the permutation after the S-boxes comes from input bit kDesP[i]: the first
// output bit is input bit 16. MakeDesTables folds this into SP, so no round has to permute bits.
constexpr Byte kDesP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Selects 56 of the 64 key bits. The positions 8, 16 and so on to 64, the parity bits, do not
// occur, so keys differing only there give the same schedule.
constexpr Byte kDesPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Selects the 48 subkey bits out of the 56 bits of C and D. The first 24 entries are at most 28
// and so come from C, the others from D.
constexpr Byte kDesPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of C and of D, so after the sixteenth round both halves are
// back where they started.
constexpr Byte kDesShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 values, stored one row after the other; MakeDesTables turns a 6-bit
// input into row and column.
constexpr Byte kDesS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8, 11, 5, 6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7, 12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4, 10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Replaces bit-by-bit permuting with lookups: a 64-bit permutation is the OR of eight entries, one
// for each input byte, since each input bit lands in its own output position.
struct DesTables {
  u32 SP[8][64];    // S-box j with the permutation P, indexed by the 6 bits entering it
  u64 IP[8][256];   // initial permutation, by byte position (0 = first byte) and value
  u64 FP[8][256];   // final permutation (the inverse of IP)
};

constexpr DesTables MakeDesTables() {
  DesTables t{};
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < 64; ++v) {
      // The two outer bits choose the row and the four inner ones the column. v = 37 is 100101 in
      // binary: row 11 = 3, column 0010 = 2, and the first box has 8 there.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 0x0F;
      // Box 0 delivers the top four bits and box 7 the lowest four. The value 8 from box 0 becomes
      // 0x80000000 before the permutation.
      const u32 pre = u32{kDesS[j][row * 16 + col]} << (28 - 4 * j);
      u32 out = 0;
      for (int i = 0; i < 32; ++i) {
        if (pre & (u32{1} << (32 - kDesP[i]))) out |= u32{1} << (31 - i);
      }
      t.SP[j][v] = out;
    }
  }
  // Output bit i of IP is input bit kDesIP[i]; FP sends it back.
  for (int pos = 0; pos < 8; ++pos) {
    for (int v = 0; v < 256; ++v) {
      u64 ip = 0, fp = 0;
      for (int i = 0; i < 64; ++i) {
        const int in = kDesIP[i] - 1;  // 0-based from the most significant bit
        // For i = 0 the source is bit 58, so in = 57, which lies in byte 7 under mask 0x40:
        // IP[7][0x40] therefore has the top bit set. The next line swaps the roles of i and in,
        // which makes FP the inverse.
        if (in / 8 == pos && (v & (0x80 >> (in % 8)))) ip |= u64{1} << (63 - i);
        if (i / 8 == pos && (v & (0x80 >> (i % 8)))) fp |= u64{1} << (63 - in);
      }
      t.IP[pos][v] = ip;
      t.FP[pos][v] = fp;
    }
  }
  return t;
}

constexpr DesTables kDes = MakeDesTables();

// Byte position 0 is the top byte of x, matching LoadBE64, which puts the first block byte there.
u64 DesPermute(const u64 (&table)[8][256], u64 x) {
  u64 r = 0;
  for (int pos = 0; pos < 8; ++pos) r |= table[pos][(x >> (56 - 8 * pos)) & 0xFF];
  return r;
}

u64 LoadBE64(const Byte* p) { return (u64{LoadBE(p)} << 32) | LoadBE(p + 4); }
void StoreBE64(Byte* p, u64 v) {
  StoreBE(p, static_cast<u32>(v >> 32));
  StoreBE(p + 4, static_cast<u32>(v));
}

}  // namespace

// 256 bytes are two schedules, one encrypting and one decrypting, of 16 subkeys at 8 bytes.
void TCipher_1DES::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 8;
  keySize = 8;
  contextSize = 256;
}

TCipher_1DES::TCipher_1DES(std::shared_ptr<TProtection> protection) : TCipher_1DES(Class(), std::move(protection)) {}

// Lets a derived cipher pass its own class record up to TCipher; the constructor above supplies
// the record of TCipher_1DES itself.
TCipher_1DES::TCipher_1DES(TCipherClass cls, std::shared_ptr<TProtection> protection)
    : TCipher(cls, std::move(protection)) {}

// A schedule is 16 subkeys of eight 6-bit groups, one byte each, in the order of use.
void TCipher_1DES::MakeSchedule(const Byte* key, bool decrypt, Byte* schedule) {
  const u64 k = LoadBE64(key);
  u64 cd = 0;  // C then D, 56 bits; parity bits fall away
  for (int i = 0; i < 56; ++i) {
    // The tables count bits from 1 at the top, so position p is reached by shifting by 64 - p
    // here. Position 57, the first entry, becomes bit 55 of cd.
    if (k & (u64{1} << (64 - kDesPC1[i]))) cd |= u64{1} << (55 - i);
  }
  u32 c = static_cast<u32>(cd >> 28) & 0x0FFFFFFF;
  u32 d = static_cast<u32>(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kDesShifts[round]; ++s) {
      // A rotation within 28 bits: the bit leaving on the left returns through the shift by 27,
      // and the mask removes its copy at bit 28.
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const u64 joined = (u64{c} << 28) | d;
    // Decryption is the same cipher with the subkeys in reverse. Storing them reversed lets
    // DesBlock walk forwards in both directions.
    Byte* sub = schedule + 8 * (decrypt ? 15 - round : round);
    // The bits are only ORed in below, so old contents of the slot would otherwise end up in the
    // subkey.
    std::memset(sub, 0, 8);
    for (int i = 0; i < 48; ++i) {
      // Six bits go into each byte, the first at 0x20: i = 7 is bit 1 of group 1 and sets 0x10 in
      // sub[1]. This lines up with the 6-bit index that DesBlock xors with it.
      if (joined & (u64{1} << (56 - kDesPC2[i]))) sub[i / 6] = static_cast<Byte>(sub[i / 6] | (0x20 >> (i % 6)));
    }
  }
}

// One DES pass in place over 8 bytes. The direction lies wholly in the schedule passed in, which
// is what allows the triple-DES classes to chain passes of either kind.
void TCipher_1DES::DesBlock(Byte* block, const Byte* schedule) {
  const u64 x = DesPermute(kDes.IP, LoadBE64(block));
  u32 l = static_cast<u32>(x >> 32);
  u32 r = static_cast<u32>(x);
  for (int round = 0; round < 16; ++round) {
    // The subkey bytes are xored straight into the table index; since each holds just 6 bits, the
    // index stays below 64.
    const Byte* k = schedule + 8 * round;
    u32 f = 0;
    // Expansion: group j is input bits 4j .. 4j+5 (1-based, wrapping around).
    for (int j = 0; j < 8; ++j) f |= kDes.SP[j][(RotateRight32(r, 27 - 4 * j) & 0x3F) ^ k[j]];
    const u32 t = l ^ f;
    l = r;
    r = t;
  }
  // r goes first, which takes back the exchange of the sixteenth round. Without this, running the
  // reversed schedule would not restore the block.
  StoreBE64(block, DesPermute(kDes.FP, (u64{r} << 32) | l));
}

void TCipher_1DES::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  // A key shorter than 8 bytes is filled up with zeros. MakeSchedule reads exactly 8 bytes, so it
  // must get this padded copy and not the caller's key.
  Byte k[8] = {};
  if (keyLength > 0) std::memcpy(k, key, static_cast<size_t>(keyLength));
  MakeSchedule(k, false, Context());
  // The decryption schedule goes 128 bytes in, behind the 16 * 8 bytes of the first one;
  // DecryptBlock reads it from there.
  MakeSchedule(k, true, Context() + 128);
  std::memset(k, 0, sizeof k);
  FinishKeySetup(iv);
}

void TCipher_1DES::EncryptBlock(void* block) { DesBlock(static_cast<Byte*>(block), Context()); }

void TCipher_1DES::DecryptBlock(void* block) { DesBlock(static_cast<Byte*>(block), Context() + 128); }

// Six schedules of 128 bytes, three for each direction: 6 * 128 = 768.
void TCipher_3DES::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 8;
  keySize = 24;
  contextSize = 768;
}

TCipher_3DES::TCipher_3DES(std::shared_ptr<TProtection> protection) : TCipher_3DES(Class(), std::move(protection)) {}

TCipher_3DES::TCipher_3DES(TCipherClass cls, std::shared_ptr<TProtection> protection)
    : TCipher_1DES(cls, std::move(protection)) {}

void TCipher_3DES::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  // Missing key bytes are zeros: with 16 key bytes k3 consists of zero bytes and is not a repeat
  // of k1.
  Byte k[24] = {};
  if (keyLength > 0) std::memcpy(k, key, static_cast<size_t>(keyLength));
  // The schedules are stored in the order of use, 0 to 2 for encryption and 3 to 5 for decryption.
  // With three equal keys the first two passes cancel, and the result equals single DES.
  Byte* ctx = Context();
  MakeSchedule(k, false, ctx);             // k1 encrypting
  MakeSchedule(k + 8, true, ctx + 128);    // k2 decrypting
  MakeSchedule(k + 16, false, ctx + 256);  // k3 encrypting
  MakeSchedule(k + 16, true, ctx + 384);   // k3 decrypting
  MakeSchedule(k + 8, false, ctx + 512);   // k2 encrypting
  MakeSchedule(k, true, ctx + 640);        // k1 decrypting
  std::memset(k, 0, sizeof k);
  FinishKeySetup(iv);
}

void TCipher_3DES::EncryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  for (int i = 0; i < 3; ++i) DesBlock(p, Schedule(i));
}

// Schedules 3 to 5 undo the passes from the last to the first: k3 decrypting, k2 encrypting, k1
// decrypting.
void TCipher_3DES::DecryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  for (int i = 3; i < 6; ++i) DesBlock(p, Schedule(i));
}

// The block is three DES blocks wide, while key and context keep the sizes of TCipher_3DES, whose
// six schedules this cipher uses.
void TCipher_3TDES::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 24;
  keySize = 24;
  contextSize = 768;
}

TCipher_3TDES::TCipher_3TDES(std::shared_ptr<TProtection> protection) : TCipher_3DES(Class(), std::move(protection)) {}

namespace {

// Bytes 4-7 and 8-11 of the 24-byte block change places between the stages.
void ExchangeMiddle(Byte* p) {
  // The exchange is its own inverse, so encryption and decryption share it. It moves half of the
  // first 8-byte part into the second and back; bytes 16 to 23 stay where they are.
  Byte t[4];
  std::memcpy(t, p + 4, 4);
  std::memcpy(p + 4, p + 8, 4);
  std::memcpy(p + 8, t, 4);
}

}  // namespace

// Each stage applies one DES pass to all three 8-byte parts, and the exchange stands between
// stages, not before the first or after the last.
void TCipher_3TDES::EncryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  for (int stage = 0; stage < 3; ++stage) {
    if (stage > 0) ExchangeMiddle(p);
    for (int third = 0; third < 3; ++third) DesBlock(p + 8 * third, Schedule(stage));
  }
}

// Runs schedules 3 to 5 with the exchange again in the two gaps. This mirrors encryption exactly:
// the exchange before stage 4 undoes the one before stage 2.
void TCipher_3TDES::DecryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  for (int stage = 3; stage < 6; ++stage) {
    if (stage > 3) ExchangeMiddle(p);
    for (int third = 0; third < 3; ++third) DesBlock(p + 8 * third, Schedule(stage));
  }
}

// ---- Blowfish ------------------------------------------------------------------------

namespace {

// The fractional part of pi in hexadecimal: the 18 P-array words, then the four S-boxes.
constexpr u32 kBlowfishPi[18 + 4 * 256] = {
    0x243F6A88u, 0x85A308D3u, 0x13198A2Eu, 0x03707344u, 0xA4093822u, 0x299F31D0u,
    0x082EFA98u, 0xEC4E6C89u, 0x452821E6u, 0x38D01377u, 0xBE5466CFu, 0x34E90C6Cu,
    0xC0AC29B7u, 0xC97C50DDu, 0x3F84D5B5u, 0xB5470917u, 0x9216D5D9u, 0x8979FB1Bu,
    0xD1310BA6u, 0x98DFB5ACu, 0x2FFD72DBu, 0xD01ADFB7u, 0xB8E1AFEDu, 0x6A267E96u,
    0xBA7C9045u, 0xF12C7F99u, 0x24A19947u, 0xB3916CF7u, 0x0801F2E2u, 0x858EFC16u,
    0x636920D8u, 0x71574E69u, 0xA458FEA3u, 0xF4933D7Eu, 0x0D95748Fu, 0x728EB658u,
    0x718BCD58u, 0x82154AEEu, 0x7B54A41Du, 0xC25A59B5u, 0x9C30D539u, 0x2AF26013u,
    0xC5D1B023u, 0x286085F0u, 0xCA417918u, 0xB8DB38EFu, 0x8E79DCB0u, 0x603A180Eu,
    0x6C9E0E8Bu, 0xB01E8A3Eu, 0xD71577C1u, 0xBD314B27u, 0x78AF2FDAu, 0x55605C60u,
    0xE65525F3u, 0xAA55AB94u, 0x57489862u, 0x63E81440u, 0x55CA396Au, 0x2AAB10B6u,
    0xB4CC5C34u, 0x1141E8CEu, 0xA15486AFu, 0x7C72E993u, 0xB3EE1411u, 0x636FBC2Au,
    0x2BA9C55Du, 0x741831F6u, 0xCE5C3E16u, 0x9B87931Eu, 0xAFD6BA33u, 0x6C24CF5Cu,
    0x7A325381u, 0x28958677u, 0x3B8F4898u, 0x6B4BB9AFu, 0xC4BFE81Bu, 0x66282193u,
    0x61D809CCu, 0xFB21A991u, 0x487CAC60u, 0x5DEC8032u, 0xEF845D5Du, 0xE98575B1u,
    0xDC262302u, 0xEB651B88u, 0x23893E81u, 0xD396ACC5u, 0x0F6D6FF3u, 0x83F44239u,
    0x2E0B4482u, 0xA4842004u, 0x69C8F04Au, 0x9E1F9B5Eu, 0x21C66842u, 0xF6E96C9Au,
    0x670C9C61u, 0xABD388F0u, 0x6A51A0D2u, 0xD8542F68u, 0x960FA728u, 0xAB5133A3u,
    0x6EEF0B6Cu, 0x137A3BE4u, 0xBA3BF050u, 0x7EFB2A98u, 0xA1F1651Du, 0x39AF0176u,
    0x66CA593Eu, 0x82430E88u, 0x8CEE8619u, 0x456F9FB4u, 0x7D84A5C3u, 0x3B8B5EBEu,
    0xE06F75D8u, 0x85C12073u, 0x401A449Fu, 0x56C16AA6u, 0x4ED3AA62u, 0x363F7706u,
    0x1BFEDF72u, 0x429B023Du, 0x37D0D724u, 0xD00A1248u, 0xDB0FEAD3u, 0x49F1C09Bu,
    0x075372C9u, 0x80991B7Bu, 0x25D479D8u, 0xF6E8DEF7u, 0xE3FE501Au, 0xB6794C3Bu,
    0x976CE0BDu, 0x04C006BAu, 0xC1A94FB6u, 0x409F60C4u, 0x5E5C9EC2u, 0x196A2463u,
    0x68FB6FAFu, 0x3E6C53B5u, 0x1339B2EBu, 0x3B52EC6Fu, 0x6DFC511Fu, 0x9B30952Cu,
    0xCC814544u, 0xAF5EBD09u, 0xBEE3D004u, 0xDE334AFDu, 0x660F2807u, 0x192E4BB3u,
    0xC0CBA857u, 0x45C8740Fu, 0xD20B5F39u, 0xB9D3FBDBu, 0x5579C0BDu, 0x1A60320Au,
    0xD6A100C6u, 0x402C7279u, 0x679F25FEu, 0xFB1FA3CCu, 0x8EA5E9F8u, 0xDB3222F8u,
    0x3C7516DFu, 0xFD616B15u, 0x2F501EC8u, 0xAD0552ABu, 0x323DB5FAu, 0xFD238760u,
    0x53317B48u, 0x3E00DF82u, 0x9E5C57BBu, 0xCA6F8CA0u, 0x1A87562Eu, 0xDF1769DBu,
    0xD542A8F6u, 0x287EFFC3u, 0xAC6732C6u, 0x8C4F5573u, 0x695B27B0u, 0xBBCA58C8u,
    0xE1FFA35Du, 0xB8F011A0u, 0x10FA3D98u, 0xFD2183B8u, 0x4AFCB56Cu, 0x2DD1D35Bu,
    0x9A53E479u, 0xB6F84565u, 0xD28E49BCu, 0x4BFB9790u, 0xE1DDF2DAu, 0xA4CB7E33u,
    0x62FB1341u, 0xCEE4C6E8u, 0xEF20CADAu, 0x36774C01u, 0xD07E9EFEu, 0x2BF11FB4u,
    0x95DBDA4Du, 0xAE909198u, 0xEAAD8E71u, 0x6B93D5A0u, 0xD08ED1D0u, 0xAFC725E0u,
    0x8E3C5B2Fu, 0x8E7594B7u, 0x8FF6E2FBu, 0xF2122B64u, 0x8888B812u, 0x900DF01Cu,
    0x4FAD5EA0u, 0x688FC31Cu, 0xD1CFF191u, 0xB3A8C1ADu, 0x2F2F2218u, 0xBE0E1777u,
    0xEA752DFEu, 0x8B021FA1u, 0xE5A0CC0Fu, 0xB56F74E8u, 0x18ACF3D6u, 0xCE89E299u,
    0xB4A84FE0u, 0xFD13E0B7u, 0x7CC43B81u, 0xD2ADA8D9u, 0x165FA266u, 0x80957705u,
    0x93CC7314u, 0x211A1477u, 0xE6AD2065u, 0x77B5FA86u, 0xC75442F5u, 0xFB9D35CFu,
    0xEBCDAF0Cu, 0x7B3E89A0u, 0xD6411BD3u, 0xAE1E7E49u, 0x00250E2Du, 0x2071B35Eu,
    0x226800BBu, 0x57B8E0AFu, 0x2464369Bu, 0xF009B91Eu, 0x5563911Du, 0x59DFA6AAu,
    0x78C14389u, 0xD95A537Fu, 0x207D5BA2u, 0x02E5B9C5u, 0x83260376u, 0x6295CFA9u,
    0x11C81968u, 0x4E734A41u, 0xB3472DCAu, 0x7B14A94Au, 0x1B510052u, 0x9A532915u,
    0xD60F573Fu, 0xBC9BC6E4u, 0x2B60A476u, 0x81E67400u, 0x08BA6FB5u, 0x571BE91Fu,
    0xF296EC6Bu, 0x2A0DD915u, 0xB6636521u, 0xE7B9F9B6u, 0xFF34052Eu, 0xC5855664u,
    0x53B02D5Du, 0xA99F8FA1u, 0x08BA4799u, 0x6E85076Au, 0x4B7A70E9u, 0xB5B32944u,
    0xDB75092Eu, 0xC4192623u, 0xAD6EA6B0u, 0x49A7DF7Du, 0x9CEE60B8u, 0x8FEDB266u,
    0xECAA8C71u, 0x699A17FFu, 0x5664526Cu, 0xC2B19EE1u, 0x193602A5u, 0x75094C29u,
    0xA0591340u, 0xE4183A3Eu, 0x3F54989Au, 0x5B429D65u, 0x6B8FE4D6u, 0x99F73FD6u,
    0xA1D29C07u, 0xEFE830F5u, 0x4D2D38E6u, 0xF0255DC1u, 0x4CDD2086u, 0x8470EB26u,
    0x6382E9C6u, 0x021ECC5Eu, 0x09686B3Fu, 0x3EBAEFC9u, 0x3C971814u, 0x6B6A70A1u,
    0x687F3584u, 0x52A0E286u, 0xB79C5305u, 0xAA500737u, 0x3E07841Cu, 0x7FDEAE5Cu,
    0x8E7D44ECu, 0x5716F2B8u, 0xB03ADA37u, 0xF0500C0Du, 0xF01C1F04u, 0x0200B3FFu,
    0xAE0CF51Au, 0x3CB574B2u, 0x25837A58u, 0xDC0921BDu, 0xD19113F9u, 0x7CA92FF6u,
    0x94324773u, 0x22F54701u, 0x3AE5E581u, 0x37C2DADCu, 0xC8B57634u, 0x9AF3DDA7u,
    0xA9446146u, 0x0FD0030Eu, 0xECC8C73Eu, 0xA4751E41u, 0xE238CD99u, 0x3BEA0E2Fu,
    0x3280BBA1u, 0x183EB331u, 0x4E548B38u, 0x4F6DB908u, 0x6F420D03u, 0xF60A04BFu,
    0x2CB81290u, 0x24977C79u, 0x5679B072u, 0xBCAF89AFu, 0xDE9A771Fu, 0xD9930810u,
    0xB38BAE12u, 0xDCCF3F2Eu, 0x5512721Fu, 0x2E6B7124u, 0x501ADDE6u, 0x9F84CD87u,
    0x7A584718u, 0x7408DA17u, 0xBC9F9ABCu, 0xE94B7D8Cu, 0xEC7AEC3Au, 0xDB851DFAu,
    0x63094366u, 0xC464C3D2u, 0xEF1C1847u, 0x3215D908u, 0xDD433B37u, 0x24C2BA16u,
    0x12A14D43u, 0x2A65C451u, 0x50940002u, 0x133AE4DDu, 0x71DFF89Eu, 0x10314E55u,
    0x81AC77D6u, 0x5F11199Bu, 0x043556F1u, 0xD7A3C76Bu, 0x3C11183Bu, 0x5924A509u,
    0xF28FE6EDu, 0x97F1FBFAu, 0x9EBABF2Cu, 0x1E153C6Eu, 0x86E34570u, 0xEAE96FB1u,
    0x860E5E0Au, 0x5A3E2AB3u, 0x771FE71Cu, 0x4E3D06FAu, 0x2965DCB9u, 0x99E71D0Fu,
    0x803E89D6u, 0x5266C825u, 0x2E4CC978u, 0x9C10B36Au, 0xC6150EBAu, 0x94E2EA78u,
    0xA5FC3C53u, 0x1E0A2DF4u, 0xF2F74EA7u, 0x361D2B3Du, 0x1939260Fu, 0x19C27960u,
    0x5223A708u, 0xF71312B6u, 0xEBADFE6Eu, 0xEAC31F66u, 0xE3BC4595u, 0xA67BC883u,
    0xB17F37D1u, 0x018CFF28u, 0xC332DDEFu, 0xBE6C5AA5u, 0x65582185u, 0x68AB9802u,
    0xEECEA50Fu, 0xDB2F953Bu, 0x2AEF7DADu, 0x5B6E2F84u, 0x1521B628u, 0x29076170u,
    0xECDD4775u, 0x619F1510u, 0x13CCA830u, 0xEB61BD96u, 0x0334FE1Eu, 0xAA0363CFu,
    0xB5735C90u, 0x4C70A239u, 0xD59E9E0Bu, 0xCBAADE14u, 0xEECC86BCu, 0x60622CA7u,
    0x9CAB5CABu, 0xB2F3846Eu, 0x648B1EAFu, 0x19BDF0CAu, 0xA02369B9u, 0x655ABB50u,
    0x40685A32u, 0x3C2AB4B3u, 0x319EE9D5u, 0xC021B8F7u, 0x9B540B19u, 0x875FA099u,
    0x95F7997Eu, 0x623D7DA8u, 0xF837889Au, 0x97E32D77u, 0x11ED935Fu, 0x16681281u,
    0x0E358829u, 0xC7E61FD6u, 0x96DEDFA1u, 0x7858BA99u, 0x57F584A5u, 0x1B227263u,
    0x9B83C3FFu, 0x1AC24696u, 0xCDB30AEBu, 0x532E3054u, 0x8FD948E4u, 0x6DBC3128u,
    0x58EBF2EFu, 0x34C6FFEAu, 0xFE28ED61u, 0xEE7C3C73u, 0x5D4A14D9u, 0xE864B7E3u,
    0x42105D14u, 0x203E13E0u, 0x45EEE2B6u, 0xA3AAABEAu, 0xDB6C4F15u, 0xFACB4FD0u,
    0xC742F442u, 0xEF6ABBB5u, 0x654F3B1Du, 0x41CD2105u, 0xD81E799Eu, 0x86854DC7u,
    0xE44B476Au, 0x3D816250u, 0xCF62A1F2u, 0x5B8D2646u, 0xFC8883A0u, 0xC1C7B6A3u,
    0x7F1524C3u, 0x69CB7492u, 0x47848A0Bu, 0x5692B285u, 0x095BBF00u, 0xAD19489Du,
    0x1462B174u, 0x23820E00u, 0x58428D2Au, 0x0C55F5EAu, 0x1DADF43Eu, 0x233F7061u,
    0x3372F092u, 0x8D937E41u, 0xD65FECF1u, 0x6C223BDBu, 0x7CDE3759u, 0xCBEE7460u,
    0x4085F2A7u, 0xCE77326Eu, 0xA6078084u, 0x19F8509Eu, 0xE8EFD855u, 0x61D99735u,
    0xA969A7AAu, 0xC50C06C2u, 0x5A04ABFCu, 0x800BCADCu, 0x9E447A2Eu, 0xC3453484u,
    0xFDD56705u, 0x0E1E9EC9u, 0xDB73DBD3u, 0x105588CDu, 0x675FDA79u, 0xE3674340u,
    0xC5C43465u, 0x713E38D8u, 0x3D28F89Eu, 0xF16DFF20u, 0x153E21E7u, 0x8FB03D4Au,
    0xE6E39F2Bu, 0xDB83ADF7u, 0xE93D5A68u, 0x948140F7u, 0xF64C261Cu, 0x94692934u,
    0x411520F7u, 0x7602D4F7u, 0xBCF46B2Eu, 0xD4A20068u, 0xD4082471u, 0x3320F46Au,
    0x43B7D4B7u, 0x500061AFu, 0x1E39F62Eu, 0x97244546u, 0x14214F74u, 0xBF8B8840u,
    0x4D95FC1Du, 0x96B591AFu, 0x70F4DDD3u, 0x66A02F45u, 0xBFBC09ECu, 0x03BD9785u,
    0x7FAC6DD0u, 0x31CB8504u, 0x96EB27B3u, 0x55FD3941u, 0xDA2547E6u, 0xABCA0A9Au,
    0x28507825u, 0x530429F4u, 0x0A2C86DAu, 0xE9B66DFBu, 0x68DC1462u, 0xD7486900u,
    0x680EC0A4u, 0x27A18DEEu, 0x4F3FFEA2u, 0xE887AD8Cu, 0xB58CE006u, 0x7AF4D6B6u,
    0xAACE1E7Cu, 0xD3375FECu, 0xCE78A399u, 0x406B2A42u, 0x20FE9E35u, 0xD9F385B9u,
    0xEE39D7ABu, 0x3B124E8Bu, 0x1DC9FAF7u, 0x4B6D1856u, 0x26A36631u, 0xEAE397B2u,
    0x3A6EFA74u, 0xDD5B4332u, 0x6841E7F7u, 0xCA7820FBu, 0xFB0AF54Eu, 0xD8FEB397u,
    0x454056ACu, 0xBA489527u, 0x55533A3Au, 0x20838D87u, 0xFE6BA9B7u, 0xD096954Bu,
    0x55A867BCu, 0xA1159A58u, 0xCCA92963u, 0x99E1DB33u, 0xA62A4A56u, 0x3F3125F9u,
    0x5EF47E1Cu, 0x9029317Cu, 0xFDF8E802u, 0x04272F70u, 0x80BB155Cu, 0x05282CE3u,
    0x95C11548u, 0xE4C66D22u, 0x48C1133Fu, 0xC70F86DCu, 0x07F9C9EEu, 0x41041F0Fu,
    0x404779A4u, 0x5D886E17u, 0x325F51EBu, 0xD59BC0D1u, 0xF2BCC18Fu, 0x41113564u,
    0x257B7834u, 0x602A9C60u, 0xDFF8E8A3u, 0x1F636C1Bu, 0x0E12B4C2u, 0x02E1329Eu,
    0xAF664FD1u, 0xCAD18115u, 0x6B2395E0u, 0x333E92E1u, 0x3B240B62u, 0xEEBEB922u,
    0x85B2A20Eu, 0xE6BA0D99u, 0xDE720C8Cu, 0x2DA2F728u, 0xD0127845u, 0x95B794FDu,
    0x647D0862u, 0xE7CCF5F0u, 0x5449A36Fu, 0x877D48FAu, 0xC39DFD27u, 0xF33E8D1Eu,
    0x0A476341u, 0x992EFF74u, 0x3A6F6EABu, 0xF4F8FD37u, 0xA812DC60u, 0xA1EBDDF8u,
    0x991BE14Cu, 0xDB6E6B0Du, 0xC67B5510u, 0x6D672C37u, 0x2765D43Bu, 0xDCD0E804u,
    0xF1290DC7u, 0xCC00FFA3u, 0xB5390F92u, 0x690FED0Bu, 0x667B9FFBu, 0xCEDB7D9Cu,
    0xA091CF0Bu, 0xD9155EA3u, 0xBB132F88u, 0x515BAD24u, 0x7B9479BFu, 0x763BD6EBu,
    0x37392EB3u, 0xCC115979u, 0x8026E297u, 0xF42E312Du, 0x6842ADA7u, 0xC66A2B3Bu,
    0x12754CCCu, 0x782EF11Cu, 0x6A124237u, 0xB79251E7u, 0x06A1BBE6u, 0x4BFB6350u,
    0x1A6B1018u, 0x11CAEDFAu, 0x3D25BDD8u, 0xE2E1C3C9u, 0x44421659u, 0x0A121386u,
    0xD90CEC6Eu, 0xD5ABEA2Au, 0x64AF674Eu, 0xDA86A85Fu, 0xBEBFE988u, 0x64E4C3FEu,
    0x9DBC8057u, 0xF0F7C086u, 0x60787BF8u, 0x6003604Du, 0xD1FD8346u, 0xF6381FB0u,
    0x7745AE04u, 0xD736FCCCu, 0x83426B33u, 0xF01EAB71u, 0xB0804187u, 0x3C005E5Fu,
    0x77A057BEu, 0xBDE8AE24u, 0x55464299u, 0xBF582E61u, 0x4E58F48Fu, 0xF2DDFDA2u,
    0xF474EF38u, 0x8789BDC2u, 0x5366F9C3u, 0xC8B38E74u, 0xB475F255u, 0x46FCD9B9u,
    0x7AEB2661u, 0x8B1DDF84u, 0x846A0E79u, 0x915F95E2u, 0x466E598Eu, 0x20B45770u,
    0x8CD55591u, 0xC902DE4Cu, 0xB90BACE1u, 0xBB8205D0u, 0x11A86248u, 0x7574A99Eu,
    0xB77F19B6u, 0xE0A9DC09u, 0x662D09A1u, 0xC4324633u, 0xE85A1F02u, 0x09F0BE8Cu,
    0x4A99A025u, 0x1D6EFE10u, 0x1AB93D1Du, 0x0BA5A4DFu, 0xA186F20Fu, 0x2868F169u,
    0xDCB7DA83u, 0x573906FEu, 0xA1E2CE9Bu, 0x4FCD7F52u, 0x50115E01u, 0xA70683FAu,
    0xA002B5C4u, 0x0DE6D027u, 0x9AF88C27u, 0x773F8641u, 0xC3604C06u, 0x61A806B5u,
    0xF0177A28u, 0xC0F586E0u, 0x006058AAu, 0x30DC7D62u, 0x11E69ED7u, 0x2338EA63u,
    0x53C2DD94u, 0xC2C21634u, 0xBBCBEE56u, 0x90BCB6DEu, 0xEBFC7DA1u, 0xCE591D76u,
    0x6F05E409u, 0x4B7C0188u, 0x39720A3Du, 0x7C927C24u, 0x86E3725Fu, 0x724D9DB9u,
    0x1AC15BB4u, 0xD39EB8FCu, 0xED545578u, 0x08FCA5B5u, 0xD83D7CD3u, 0x4DAD0FC4u,
    0x1E50EF5Eu, 0xB161E6F8u, 0xA28514D9u, 0x6C51133Cu, 0x6FD5C7E7u, 0x56E14EC4u,
    0x362ABFCEu, 0xDDC6C837u, 0xD79A3234u, 0x92638212u, 0x670EFA8Eu, 0x406000E0u,
    0x3A39CE37u, 0xD3FAF5CFu, 0xABC27737u, 0x5AC52D1Bu, 0x5CB0679Eu, 0x4FA33742u,
    0xD3822740u, 0x99BC9BBEu, 0xD5118E9Du, 0xBF0F7315u, 0xD62D1C7Eu, 0xC700C47Bu,
    0xB78C1B6Bu, 0x21A19045u, 0xB26EB1BEu, 0x6A366EB4u, 0x5748AB2Fu, 0xBC946E79u,
    0xC6A376D2u, 0x6549C2C8u, 0x530FF8EEu, 0x468DDE7Du, 0xD5730A1Du, 0x4CD04DC6u,
    0x2939BBDBu, 0xA9BA4650u, 0xAC9526E8u, 0xBE5EE304u, 0xA1FAD5F0u, 0x6A2D519Au,
    0x63EF8CE2u, 0x9A86EE22u, 0xC089C2B8u, 0x43242EF6u, 0xA51E03AAu, 0x9CF2D0A4u,
    0x83C061BAu, 0x9BE96A4Du, 0x8FE51550u, 0xBA645BD6u, 0x2826A2F9u, 0xA73A3AE1u,
    0x4BA99586u, 0xEF5562E9u, 0xC72FEFD3u, 0xF752F7DAu, 0x3F046F69u, 0x77FA0A59u,
    0x80E4A915u, 0x87B08601u, 0x9B09E6ADu, 0x3B3EE593u, 0xE990FD5Au, 0x9E34D797u,
    0x2CF0B7D9u, 0x022B8B51u, 0x96D5AC3Au, 0x017DA67Du, 0xD1CF3ED6u, 0x7C7D2D28u,
    0x1F9F25CFu, 0xADF2B89Bu, 0x5AD6B472u, 0x5A88F54Cu, 0xE029AC71u, 0xE019A5E6u,
    0x47B0ACFDu, 0xED93FA9Bu, 0xE8D3C48Du, 0x283B57CCu, 0xF8D56629u, 0x79132E28u,
    0x785F0191u, 0xED756055u, 0xF7960E44u, 0xE3D35E8Cu, 0x15056DD4u, 0x88F46DBAu,
    0x03A16125u, 0x0564F0BDu, 0xC3EB9E15u, 0x3C9057A2u, 0x97271AECu, 0xA93A072Au,
    0x1B3F6D9Bu, 0x1E6321F5u, 0xF59C66FBu, 0x26DCF319u, 0x7533D928u, 0xB155FDF5u,
    0x03563482u, 0x8ABA3CBBu, 0x28517711u, 0xC20AD9F8u, 0xABCC5167u, 0xCCAD925Fu,
    0x4DE81751u, 0x3830DC8Eu, 0x379D5862u, 0x9320F991u, 0xEA7A90C2u, 0xFB3E7BCEu,
    0x5121CE64u, 0x774FBE32u, 0xA8B6E37Eu, 0xC3293D46u, 0x48DE5369u, 0x6413E680u,
    0xA2AE0810u, 0xDD6DB224u, 0x69852DFDu, 0x09072166u, 0xB39A460Au, 0x6445C0DDu,
    0x586CDECFu, 0x1C20C8AEu, 0x5BBEF7DDu, 0x1B588D40u, 0xCCD2017Fu, 0x6BB4E3BBu,
    0xDDA26A7Eu, 0x3A59FF45u, 0x3E350A44u, 0xBCB4CDD5u, 0x72EACEA8u, 0xFA6484BBu,
    0x8D6612AEu, 0xBF3C6F47u, 0xD29BE463u, 0x542F5D9Eu, 0xAEC2771Bu, 0xF64E6370u,
    0x740E0D8Du, 0xE75B1357u, 0xF8721671u, 0xAF537D5Du, 0x4040CB08u, 0x4EB4E2CCu,
    0x34D2466Au, 0x0115AF84u, 0xE1B00428u, 0x95983A1Du, 0x06B89FB4u, 0xCE6EA048u,
    0x6F3F3B82u, 0x3520AB82u, 0x011A1D4Bu, 0x277227F8u, 0x611560B1u, 0xE7933FDCu,
    0xBB3A792Bu, 0x344525BDu, 0xA08839E1u, 0x51CE794Bu, 0x2F32C9B7u, 0xA01FBAC9u,
    0xE01CC87Eu, 0xBCC7D1F6u, 0xCF0111C3u, 0xA1E8AAC7u, 0x1A908749u, 0xD44FBD9Au,
    0xD0DADECBu, 0xD50ADA38u, 0x0339C32Au, 0xC6913667u, 0x8DF9317Cu, 0xE0B12B4Fu,
    0xF79E59B7u, 0x43F5BB3Au, 0xF2D519FFu, 0x27D9459Cu, 0xBF97222Cu, 0x15E6FC2Au,
    0x0F91FC71u, 0x9B941525u, 0xFAE59361u, 0xCEB69CEBu, 0xC2A86459u, 0x12BAA8D1u,
    0xB6C1075Eu, 0xE3056A0Cu, 0x10D25065u, 0xCB03A442u, 0xE0EC6E0Eu, 0x1698DB3Bu,
    0x4C98A0BEu, 0x3278E964u, 0x9F1F9532u, 0xE0D392DFu, 0xD3A0342Bu, 0x8971F21Eu,
    0x1B0A7441u, 0x4BA3348Cu, 0xC5BE7120u, 0xC37632D8u, 0xDF359F8Du, 0x9B992F2Eu,
    0xE60B6F47u, 0x0FE3F11Du, 0xE54CDA54u, 0x1EDAD891u, 0xCE6279CFu, 0xCD3E7E6Fu,
    0x1618B166u, 0xFD2C1D05u, 0x848FD2C5u, 0xF6FB2299u, 0xF523F357u, 0xA6327623u,
    0x93A83531u, 0x56CCCD02u, 0xACF08162u, 0x5A75EBB5u, 0x6E163697u, 0x88D273CCu,
    0xDE966292u, 0x81B949D0u, 0x4C50901Bu, 0x71C65614u, 0xE6C6C7BDu, 0x327A140Au,
    0x45E1D006u, 0xC3F27B9Au, 0xC9AA53FDu, 0x62A80F00u, 0xBB25BFE2u, 0x35BDD2F6u,
    0x71126905u, 0xB2040222u, 0xB6CBCF7Cu, 0xCD769C2Bu, 0x53113EC0u, 0x1640E3D3u,
    0x38ABBD60u, 0x2547ADF0u, 0xBA38209Cu, 0xF746CE76u, 0x77AFA1C5u, 0x20756060u,
    0x85CBFE4Eu, 0x8AE88DD8u, 0x7AAAF9B0u, 0x4CF9AA7Eu, 0x1948C25Cu, 0x02FB8A8Cu,
    0x01C36AE4u, 0xD6EBE1F9u, 0x90D4F869u, 0xA65CDEA0u, 0x3F09252Du, 0xC208E69Fu,
    0xB74E6132u, 0xCE77E25Bu, 0x578FDFE3u, 0x3AC372E6u,
};

// The S-boxes take words 0 to 1023 and the P-array words 1024 to 1041, together 1042 words or 4168
// bytes, the context size given below.
constexpr int kBlowfishP = 1024;  // context word index of the P-array, after the S-boxes

// Adds the first two lookups, xors the third and adds the fourth, with unsigned sums wrapping at
// 2^32. Mixing the two operations is part of the cipher, so the grouping must stay.
inline u32 BlowfishF(const u32* s, u32 x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}

// Each pass does two rounds with the roles of l and r alternating, which avoids swapping them.
// Init also uses this function while it is still rewriting the very tables it reads.
void BlowfishEncrypt(const u32* ctx, u32& left, u32& right) {
  const u32* p = ctx + kBlowfishP;
  u32 l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= BlowfishF(ctx, l);
    r ^= p[i + 1];
    l ^= BlowfishF(ctx, r);
  }
  // The halves leave crossed over, since after sixteen rounds without swaps r belongs on the left.
  left = r ^ p[17];
  right = l ^ p[16];
}

// The same rounds with the P-array read backwards: 17 down to 2 in the loop, then 1 and 0 at the
// end. The S-boxes are used in the same way as in encryption.
void BlowfishDecrypt(const u32* ctx, u32& left, u32& right) {
  const u32* p = ctx + kBlowfishP;
  u32 l = left, r = right;
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= BlowfishF(ctx, l);
    r ^= p[i - 1];
    l ^= BlowfishF(ctx, r);
  }
  left = r ^ p[0];
  right = l ^ p[1];
}

}  // namespace

void TCipher_Blowfish::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 8;
  keySize = 56;
  contextSize = 4168;
}

TCipher_Blowfish::TCipher_Blowfish(std::shared_ptr<TProtection> protection) : TCipher(Class(), std::move(protection)) {}

void TCipher_Blowfish::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  u32* ctx = ContextWords();
  // The constants list the P-array first and the S-boxes after it, whereas the context has them
  // the other way round, hence two copies.
  std::memcpy(ctx, kBlowfishPi + 18, sizeof(u32) * 1024);
  std::memcpy(ctx + kBlowfishP, kBlowfishPi, sizeof(u32) * 18);
  // The key bytes, cycled, as big-endian words over the P-array. Without key bytes the
  // P-array keeps its constants (as under a key of zero bytes).
  if (keyLength > 0) {
    const Byte* k = static_cast<const Byte*>(key);
    Int32 j = 0;
    for (int i = 0; i < 18; ++i) {
      u32 w = 0;
      for (int b = 0; b < 4; ++b) {
        // The position in the key runs on from one word to the next: a 3-byte key A B C gives the
        // words ABCA, BCAB, CABC. Restarting at each word would make the P-array depend on fewer
        // key bytes.
        w = (w << 8) | k[j];
        j = (j + 1) % keyLength;
      }
      ctx[kBlowfishP + i] ^= w;
    }
  }
  // l and r run on from zero through both loops, and each result is stored before the next
  // encryption, which therefore already uses it. That makes 9 + 512 = 521 encryptions in a fixed
  // order; they cannot be reordered or done in parallel.
  u32 l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    BlowfishEncrypt(ctx, l, r);
    ctx[kBlowfishP + i] = l;
    ctx[kBlowfishP + i + 1] = r;
  }
  for (int i = 0; i < 1024; i += 2) {
    BlowfishEncrypt(ctx, l, r);
    ctx[i] = l;
    ctx[i + 1] = r;
  }
  FinishKeySetup(iv);
}

void TCipher_Blowfish::EncryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  u32 l = LoadBE(p), r = LoadBE(p + 4);
  BlowfishEncrypt(ContextWords(), l, r);
  StoreBE(p, l);
  StoreBE(p + 4, r);
}

void TCipher_Blowfish::DecryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  u32 l = LoadBE(p), r = LoadBE(p + 4);
  BlowfishDecrypt(ContextWords(), l, r);
  StoreBE(p, l);
  StoreBE(p + 4, r);
}

// ---- Twofish -------------------------------------------------------------------------

namespace {

// The fixed permutations q0 and q1, built from their 4-bit tables.
constexpr Byte kQt[2][4][16] = {
    {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
     {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
     {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
     {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
    {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
     {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
     {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
     {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}},
};

// A rotation within 4 bits, for x from 0 to 15: 1 becomes 8.
constexpr Byte Ror4(Byte x) { return static_cast<Byte>(((x >> 1) | (x << 3)) & 0x0F); }

struct TwofishQ {
  Byte q[2][256];
};

// Expands both permutations to full byte tables at compile time, so that the key setup needs no
// nibble work.
constexpr TwofishQ MakeTwofishQ() {
  TwofishQ t{};
  for (int n = 0; n < 2; ++n) {
    for (int x = 0; x < 256; ++x) {
      Byte a = static_cast<Byte>(x >> 4), b = static_cast<Byte>(x & 0x0F);
      for (int stage = 0; stage < 2; ++stage) {
        const Byte a1 = static_cast<Byte>(a ^ b);
        // The mask keeps just the lowest bit of a from 8 * a, moved up to bit 3.
        const Byte b1 = static_cast<Byte>((a ^ Ror4(b) ^ (8 * a)) & 0x0F);
        a = kQt[n][2 * stage][a1];
        b = kQt[n][2 * stage + 1][b1];
      }
      // The halves change places here: b becomes the high nibble. For n = 0 and x = 0 the stages
      // give (8, E) and then (9, A), so the entry is 0xA9.
      t.q[n][x] = static_cast<Byte>((b << 4) | a);
    }
  }
  return t;
}

constexpr TwofishQ kTwofishQ = MakeTwofishQ();
constexpr const Byte* kQ0 = kTwofishQ.q[0];
constexpr const Byte* kQ1 = kTwofishQ.q[1];

// The MDS matrix and the Reed-Solomon code below work in two different fields, so each needs its
// own polynomial.
constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;
constexpr Byte kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr Byte kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                            {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                            {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                            {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times y.
u32 MdsColumn(int j, Byte y) {
  // The product for matrix row r goes into byte r, so xoring the four columns gives the whole
  // matrix product. Column 0 times 1 is 0xEFEF5B01.
  u32 r = 0;
  for (int row = 0; row < 4; ++row) r |= u32{GfMul(kMds[row][j], y, kMdsPoly)} << (8 * row);
  return r;
}

// The byte of column j after the q-box chain of h over the key words l[0..k-1].
Byte TwofishChain(int j, Byte y, const u32* l, int k) {
  // q-boxes per column at each level: level 3 (k = 4), level 2 (k >= 3), then 1 and 0.
  static constexpr int kLevel3[4] = {1, 0, 0, 1};
  static constexpr int kLevel2[4] = {1, 1, 0, 0};
  static constexpr int kLevel1[4] = {0, 1, 0, 1};
  static constexpr int kLevel0[4] = {0, 0, 1, 1};
  static constexpr int kFinal[4] = {1, 0, 1, 0};
  const Byte* q[2] = {kQ0, kQ1};
  // The key size decides where the chain is entered: k = 4 takes all levels, k = 3 skips the
  // first, and k = 2 starts at level 1. Key words are used from the highest index down to l[0].
  if (k == 4) y = static_cast<Byte>(q[kLevel3[j]][y] ^ ByteOf(l[3], j));
  if (k >= 3) y = static_cast<Byte>(q[kLevel2[j]][y] ^ ByteOf(l[2], j));
  y = static_cast<Byte>(q[kLevel1[j]][y] ^ ByteOf(l[1], j));
  y = static_cast<Byte>(q[kLevel0[j]][y] ^ ByteOf(l[0], j));
  return q[kFinal[j]][y];
}

// Serves the round keys. The S-box tables in Init are built from the same chain and matrix, but
// stored column by column so that the data path can look them up.
u32 TwofishH(u32 x, const u32* l, int k) {
  u32 r = 0;
  for (int j = 0; j < 4; ++j) r ^= MdsColumn(j, TwofishChain(j, ByteOf(x, j), l, k));
  return r;
}

// Words 0 to 3 whiten the input, 4 to 7 the output and 8 to 39 serve the sixteen rounds. With 4 *
// 256 table words the context is 1064 words, or 4256 bytes.
constexpr int kTwofishTables = 40;  // context word index of the four S-box tables

}  // namespace

void TCipher_Twofish::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 16;
  keySize = 32;
  contextSize = 4256;
}

TCipher_Twofish::TCipher_Twofish(std::shared_ptr<TProtection> protection) : TCipher(Class(), std::move(protection)) {}

void TCipher_Twofish::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  // The key length in 8-byte units, rounded up to 16, 24 or 32 bytes; the zero-filled m supplies
  // what is missing.
  const int k = keyLength <= 16 ? 2 : keyLength <= 24 ? 3 : 4;
  Byte m[32] = {};
  if (keyLength > 0) std::memcpy(m, key, static_cast<size_t>(keyLength));
  u32 me[4] = {}, mo[4] = {}, s[4] = {};
  for (int i = 0; i < k; ++i) {
    // Even key words go to me and odd ones to mo; the round keys draw their two halves from these
    // separate lists.
    me[i] = LoadLE(m + 8 * i);
    mo[i] = LoadLE(m + 8 * i + 4);
    // The S-box key words: Reed-Solomon code of each 8 key bytes, in reverse order.
    u32 w = 0;
    for (int row = 0; row < 4; ++row) {
      Byte v = 0;
      for (int c = 0; c < 8; ++c) v ^= GfMul(kRs[row][c], m[8 * i + c], kRsPoly);
      w |= u32{v} << (8 * row);
    }
    // With a 16-byte key, bytes 0 to 7 give s[1] and bytes 8 to 15 give s[0]. TwofishChain begins
    // at the highest index, so this order belongs to the cipher.
    s[k - 1 - i] = w;
  }
  u32* ctx = ContextWords();
  // Multiplying by this repeats a small number in all four bytes: 39, the largest used, becomes
  // 0x27272727 without a carry between bytes.
  constexpr u32 kRho = 0x01010101u;
  for (u32 i = 0; i < 20; ++i) {
    const u32 a = TwofishH(2 * i * kRho, me, k);
    const u32 b = RotateLeft32(TwofishH((2 * i + 1) * kRho, mo, k), 8);
    // The pair a + b and a + 2b, modulo 2^32, spreads both halves over both round keys. The
    // rotation by 9 applies to the second alone.
    ctx[2 * i] = a + b;
    ctx[2 * i + 1] = RotateLeft32(a + 2 * b, 9);
  }
  u32* tables = ctx + kTwofishTables;
  for (int j = 0; j < 4; ++j) {
    // Runs the key-dependent chain and the matrix once for each byte value. This costs time at key
    // setup, but leaves four lookups for each use in TwofishG.
    for (int x = 0; x < 256; ++x) tables[256 * j + x] = MdsColumn(j, TwofishChain(j, static_cast<Byte>(x), s, k));
  }
  std::memset(m, 0, sizeof m);
  FinishKeySetup(iv);
}

namespace {

// One lookup per byte, with byte 0 in the first table, matching the index 256 * j + x used in
// Init.
inline u32 TwofishG(const u32* t, u32 x) {
  return t[x & 0xFF] ^ t[256 + ((x >> 8) & 0xFF)] ^ t[512 + ((x >> 16) & 0xFF)] ^ t[768 + (x >> 24)];
}

}  // namespace

void TCipher_Twofish::EncryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  const u32* key = ContextWords();
  const u32* t = key + kTwofishTables;
  u32 r0 = LoadLE(p) ^ key[0], r1 = LoadLE(p + 4) ^ key[1], r2 = LoadLE(p + 8) ^ key[2], r3 = LoadLE(p + 12) ^ key[3];
  for (int round = 0; round < 16; ++round) {
    const u32 t0 = TwofishG(t, r0);
    // Turning r1 by one byte first gives both inputs the same function without a second set of
    // tables.
    const u32 t1 = TwofishG(t, RotateLeft32(r1, 8));
    // r2 is xored and then rotated right, whereas r3 is rotated left and then xored. The different
    // order matters: decryption has to reverse each of them separately.
    r2 = RotateRight32(r2 ^ (t0 + t1 + key[2 * round + 8]), 1);
    r3 = RotateLeft32(r3, 1) ^ (t0 + 2 * t1 + key[2 * round + 9]);
    std::swap(r0, r2);
    std::swap(r1, r3);
  }
  // The last exchange is undone by the output order.
  StoreLE(p, r2 ^ key[4]);
  StoreLE(p + 4, r3 ^ key[5]);
  StoreLE(p + 8, r0 ^ key[6]);
  StoreLE(p + 12, r1 ^ key[7]);
}

void TCipher_Twofish::DecryptBlock(void* block) {
  Byte* p = static_cast<Byte*>(block);
  const u32* key = ContextWords();
  const u32* t = key + kTwofishTables;
  // The halves are loaded crosswise, the first 8 bytes into r2 and r3, because encryption wrote
  // them in that order.
  u32 r2 = LoadLE(p) ^ key[4], r3 = LoadLE(p + 4) ^ key[5], r0 = LoadLE(p + 8) ^ key[6], r1 = LoadLE(p + 12) ^ key[7];
  for (int round = 15; round >= 0; --round) {
    // Each round first takes back the exchange that ended the matching encryption round; r0 and r1
    // are then the very inputs from which t0 and t1 were made.
    std::swap(r0, r2);
    std::swap(r1, r3);
    const u32 t0 = TwofishG(t, r0);
    const u32 t1 = TwofishG(t, RotateLeft32(r1, 8));
    // The inverse steps: r2 is rotated left before the xor, and r3 is xored before it is rotated
    // right.
    r2 = RotateLeft32(r2, 1) ^ (t0 + t1 + key[2 * round + 8]);
    r3 = RotateRight32(r3 ^ (t0 + 2 * t1 + key[2 * round + 9]), 1);
  }
  StoreLE(p, r0 ^ key[0]);
  StoreLE(p + 4, r1 ^ key[1]);
  StoreLE(p + 8, r2 ^ key[2]);
  StoreLE(p + 12, r3 ^ key[3]);
}

// ---- Square --------------------------------------------------------------------------
//
// The state is four rows of four bytes (block bytes 4i .. 4i+3 are row i), each row held
// as a little-endian word. A round is the row mixing theta (multiplication by
// c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1), the S-box gamma, the transposition pi and the
// round key; the cipher starts with the inverse of theta and the first key. Since theta
// is linear, the tables below take theta after pi and gamma, and the round keys in
// between are theta of the evolved keys.

namespace {

constexpr unsigned kSquarePoly = 0x1F5;
// The S-box is the field inverse followed by this linear map (images of bits 0 to 7) and 0xB1.
constexpr Byte kSquareAffine[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
constexpr Byte kSquareTheta[4] = {0x02, 0x01, 0x01, 0x03};
// The inverse of theta modulo x^4 + 1. The constant term shows it: 2*0E xor 1*0B xor 1*0D xor 3*09
// is 1C xor 0B xor 0D xor 1B = 1.
constexpr Byte kSquareInvTheta[4] = {0x0E, 0x09, 0x0D, 0x0B};

struct SquareTables {
  Byte Se[256];
  Byte Sd[256];
  u32 Te[4][256];  // row contribution of the byte at position j: theta of gamma
  u32 Td[4][256];  // the same for the inverse cipher
};

constexpr u32 MixRowContribution(const Byte (&coef)[4], int j, Byte v) {
  u32 r = 0;
  // Byte j of a row affects byte m with coefficient (m - j), wrapped by the mask: for j = 1 and m
  // = 0 that is -1 & 3 = 3. Under theta a byte of 1 at j = 1 yields 0x01010203.
  for (int m = 0; m < 4; ++m) r |= u32{GfMul(coef[(m - j) & 3], v, kSquarePoly)} << (8 * m);
  return r;
}

constexpr SquareTables MakeSquareTables() {
  SquareTables t{};
  for (int x = 0; x < 256; ++x) {
    const Byte inv = GfInverse(static_cast<Byte>(x), kSquarePoly);
    // Starting from the constant, each set bit of the inverse adds its image. x = 0 gives 0xB1,
    // and x = 1 gives 0xB1 xor 0x7F = 0xCE.
    Byte s = 0xB1;
    for (int bit = 0; bit < 8; ++bit) {
      if (inv & (1 << bit)) s ^= kSquareAffine[bit];
    }
    t.Se[x] = s;
    t.Sd[s] = static_cast<Byte>(x);
  }
  for (int j = 0; j < 4; ++j) {
    for (int x = 0; x < 256; ++x) {
      // Needs Se and Sd complete, which is why the tables are built in a second pass.
      t.Te[j][x] = MixRowContribution(kSquareTheta, j, t.Se[x]);
      t.Td[j][x] = MixRowContribution(kSquareInvTheta, j, t.Sd[x]);
    }
  }
  return t;
}

constexpr SquareTables kSquare = MakeSquareTables();

// Theta without the S-box, for round keys: a key xored in before theta has the same effect as its
// theta image xored in afterwards.
u32 SquareThetaRow(u32 row) {
  u32 r = 0;
  for (int j = 0; j < 4; ++j) r ^= MixRowContribution(kSquareTheta, j, ByteOf(row, j));
  return r;
}

// One table round: row i of the result mixes column i of the state.
void SquareRound(const u32 (&t)[4][256], u32 (&s)[4], const u32* key) {
  u32 n[4];
  for (int i = 0; i < 4; ++i) {
    // Byte i of each row is picked, which is the transposition. The results go to n because all
    // four old rows are still needed until the last one is computed.
    n[i] = t[0][ByteOf(s[0], i)] ^ t[1][ByteOf(s[1], i)] ^ t[2][ByteOf(s[2], i)] ^ t[3][ByteOf(s[3], i)] ^ key[i];
  }
  for (int i = 0; i < 4; ++i) s[i] = n[i];
}

// The last round: S-box and transposition, then the key.
void SquareFinal(const Byte* box, const u32 (&s)[4], const u32* key, Byte* out) {
  // Here the transposition is written out: the byte from row j lands at position j of output row
  // i. Theta is absent, as the last round has none.
  for (int i = 0; i < 4; ++i) {
    const u32 row = u32{box[ByteOf(s[0], i)]} | (u32{box[ByteOf(s[1], i)]} << 8) |
                    (u32{box[ByteOf(s[2], i)]} << 16) | (u32{box[ByteOf(s[3], i)]} << 24);
    StoreLE(out + 4 * i, row ^ key[i]);
  }
}

constexpr int kSquareRounds = 8;
// Nine keys of 4 words put the decryption keys at word 36, and both halves together take 72 words,
// the 288 bytes of the context.
constexpr int kSquareDecryptKeys = 4 * (kSquareRounds + 1);  // context word index

// Serves both directions; table set, S-box and keys must belong to the same one. One key is added
// at the start, seven rounds go by table, and SquareFinal is the eighth.
void SquareCrypt(const u32 (&t)[4][256], const Byte* box, const u32* keys, Byte* p) {
  u32 s[4];
  for (int i = 0; i < 4; ++i) s[i] = LoadLE(p + 4 * i) ^ keys[i];
  for (int round = 1; round < kSquareRounds; ++round) SquareRound(t, s, keys + 4 * round);
  SquareFinal(box, s, keys + 4 * kSquareRounds, p);
}

}  // namespace

void TCipher_Square::GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize) {
  blockSize = 16;
  keySize = 16;
  contextSize = 288;
}

TCipher_Square::TCipher_Square(std::shared_ptr<TProtection> protection) : TCipher(Class(), std::move(protection)) {}

void TCipher_Square::Init(const void* key, Int32 keyLength, const void* iv) {
  StartKeySetup(keyLength);
  Byte k[16] = {};
  if (keyLength > 0) std::memcpy(k, key, static_cast<size_t>(keyLength));
  // Key evolution: row 0 takes row 3 rotated by one byte and the round constant
  // (1, 2, 4 ... 128); each further row adds the row before it.
  u32 evolved[kSquareRounds + 1][4];
  for (int i = 0; i < 4; ++i) evolved[0][i] = LoadLE(k + 4 * i);
  u32 constant = 1;
  for (int t = 1; t <= kSquareRounds; ++t) {
    const u32* prev = evolved[t - 1];
    u32* cur = evolved[t];
    // The rows are little-endian words, so rotating right by 8 moves bytes b0 b1 b2 b3 to b1 b2 b3
    // b0. The constant touches the first byte.
    cur[0] = prev[0] ^ RotateRight32(prev[3], 8) ^ constant;
    // Uses the new row 0, and the next lines likewise the row just computed, so a change in one
    // row runs on through the rows after it.
    cur[1] = prev[1] ^ cur[0];
    cur[2] = prev[2] ^ cur[1];
    cur[3] = prev[3] ^ cur[2];
    constant <<= 1;
  }
  u32* ek = ContextWords();
  u32* dk = ek + kSquareDecryptKeys;
  for (int i = 0; i < 4; ++i) {
    // The inverse theta at the start and the theta of the first round cancel: theta(invtheta(p) ^
    // k0) = p ^ theta(k0). That is why SquareCrypt begins with a plain xor, and why key 0 is
    // transformed too.
    for (int t = 0; t < kSquareRounds; ++t) ek[4 * t + i] = SquareThetaRow(evolved[t][i]);
    // No theta follows the last key, so it is stored as evolved.
    ek[4 * kSquareRounds + i] = evolved[kSquareRounds][i];
    // Decryption takes the evolved keys backwards and untransformed, since the inverse tables meet
    // them as they are; the transformed key 0 comes last, cancelling the first xor of encryption.
    for (int t = 0; t < kSquareRounds; ++t) dk[4 * t + i] = evolved[kSquareRounds - t][i];
    dk[4 * kSquareRounds + i] = SquareThetaRow(evolved[0][i]);
  }
  std::memset(k, 0, sizeof k);
  // The evolved keys start with the key itself, so they are cleared together with the padded copy.
  std::memset(evolved, 0, sizeof evolved);
  FinishKeySetup(iv);
}

void TCipher_Square::EncryptBlock(void* block) {
  SquareCrypt(kSquare.Te, kSquare.Se, ContextWords(), static_cast<Byte*>(block));
}

// The same routine as for encryption, with the inverse tables and the second half of the context.
void TCipher_Square::DecryptBlock(void* block) {
  SquareCrypt(kSquare.Td, kSquare.Sd, ContextWords() + kSquareDecryptKeys, static_cast<Byte*>(block));
}

// ---- Class references and known answers ----------------------------------------------

namespace {

// EncryptBlock of the first block of SelfTestInput() keyed with its first KeySize bytes.
constexpr Byte kRijndaelSelfTest[16] = {0x5A, 0x6E, 0x04, 0x57, 0x08, 0xFB, 0x71, 0x96, 0xF0, 0x2E, 0x55, 0x3D, 0x02, 0xC3, 0xA6, 0x92};
// These arrays are one block long, 8, 16 or 24 bytes according to the cipher. They pin down the
// exact output, so a change in a table, a byte order or a key schedule shows up as a mismatch.
constexpr Byte kBlowfishSelfTest[8] = {0x37, 0x3C, 0x66, 0xBB, 0xA5, 0x0E, 0xB9, 0xCC};
constexpr Byte k1DESSelfTest[8] = {0xE1, 0xB2, 0x46, 0xE5, 0xA7, 0xC7, 0x4C, 0xBC};
constexpr Byte k3DESSelfTest[8] = {0x58, 0xED, 0x24, 0x8F, 0x77, 0xF6, 0xB1, 0x9E};
constexpr Byte k3TDESSelfTest[24] = {0x13, 0x97, 0xC3, 0x3E, 0x24, 0x56, 0x21, 0x4E, 0x0F, 0x94, 0x23, 0x4B, 0x09, 0x9A, 0x5D, 0x62, 0x65, 0xAB, 0xD6, 0xAE, 0x1A, 0xD5, 0x85, 0x20};
constexpr Byte kTwofishSelfTest[16] = {0x8E, 0xF0, 0x27, 0x2C, 0x42, 0xDB, 0x83, 0x8B, 0xCF, 0x7B, 0x07, 0xAF, 0x0E, 0xC3, 0x0F, 0x38};
constexpr Byte kSquareSelfTest[16] = {0x7C, 0x34, 0x91, 0xD9, 0x49, 0x94, 0xE7, 0x0F, 0x0E, 0xC2, 0xE7, 0xA5, 0xCC, 0xB5, 0xA1, 0x4F};

}  // namespace

// Returns static data without a length; the reader has to take the block size from GetCipherSizes.
const Byte* TCipher_Rijndael::GetSelfTestData() { return kRijndaelSelfTest; }
const Byte* TCipher_Blowfish::GetSelfTestData() { return kBlowfishSelfTest; }
const Byte* TCipher_1DES::GetSelfTestData() { return k1DESSelfTest; }
const Byte* TCipher_3DES::GetSelfTestData() { return k3DESSelfTest; }
const Byte* TCipher_3TDES::GetSelfTestData() { return k3TDESSelfTest; }
const Byte* TCipher_Twofish::GetSelfTestData() { return kTwofishSelfTest; }
const Byte* TCipher_Square::GetSelfTestData() { return kSquareSelfTest; }

// Each cipher has one such record, made from its type and name. A further cipher here needs the
// same set: sizes, known answer and record.
const TCipherClassInfo TCipher_Rijndael::ClassInfo = MakeCipherClass<TCipher_Rijndael>("TCipher_Rijndael");
const TCipherClassInfo TCipher_Blowfish::ClassInfo = MakeCipherClass<TCipher_Blowfish>("TCipher_Blowfish");
const TCipherClassInfo TCipher_1DES::ClassInfo = MakeCipherClass<TCipher_1DES>("TCipher_1DES");
const TCipherClassInfo TCipher_3DES::ClassInfo = MakeCipherClass<TCipher_3DES>("TCipher_3DES");
const TCipherClassInfo TCipher_3TDES::ClassInfo = MakeCipherClass<TCipher_3TDES>("TCipher_3TDES");
const TCipherClassInfo TCipher_Twofish::ClassInfo = MakeCipherClass<TCipher_Twofish>("TCipher_Twofish");
const TCipherClassInfo TCipher_Square::ClassInfo = MakeCipherClass<TCipher_Square>("TCipher_Square");

}  // namespace crv
