#include "dbengine/core/CrvAesHardware.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CRV_AES_HARDWARE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace crv::aeshw {

#if CRV_AES_HARDWARE

// Only these functions use the AES instructions: the rest of the program is built for
// processors without them, and Available() decides before any of them runs. On 32-bit
// x86 the stack is only 4-byte aligned on entry; the entry points realign it for the
// 16-byte values they keep there.
#define CRV_AES_TARGET __attribute__((target("aes,sse2")))
#if defined(__i386__)
#define CRV_AES_ENTRY CRV_AES_TARGET __attribute__((force_align_arg_pointer))
#else
#define CRV_AES_ENTRY CRV_AES_TARGET
#endif

namespace {

constexpr int kMaxRounds = 14;
constexpr int kParallel = 8;  // blocks deciphered side by side

bool Detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool aes = (ecx & (1u << 25)) != 0;
  const bool sse2 = (edx & (1u << 26)) != 0;
  return aes && sse2;
}

struct Keys {
  __m128i k[kMaxRounds + 1];
};

// Every entry point loads the schedule here before a round runs. Rijndael with 128-bit
// blocks has 10, 12 or 14 rounds; any other count is a caller's fault that would run the
// rounds on keys never loaded (below 1) or past the schedule (above 14), so it stops the
// program here rather than encipher with garbage.
CRV_AES_TARGET inline void LoadKeys(const std::uint8_t* roundKeys, int rounds, Keys& keys) {
  if (rounds != 10 && rounds != 12 && rounds != 14) __builtin_trap();
  for (int r = 0; r <= rounds; ++r) keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * r));
}

CRV_AES_TARGET inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
CRV_AES_TARGET inline void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

CRV_AES_TARGET inline __m128i Encrypt(const Keys& keys, int rounds, __m128i x) {
  x = _mm_xor_si128(x, keys.k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, keys.k[r]);
  return _mm_aesenclast_si128(x, keys.k[rounds]);
}

CRV_AES_TARGET inline __m128i Decrypt(const Keys& keys, int rounds, __m128i x) {
  x = _mm_xor_si128(x, keys.k[0]);
  for (int r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, keys.k[r]);
  return _mm_aesdeclast_si128(x, keys.k[rounds]);
}

}  // namespace

bool Available() {
  static const bool available = Detect();
  return available;
}

CRV_AES_ENTRY void EncryptBlock(const std::uint8_t* roundKeys, int rounds, std::uint8_t* block) {
  Keys keys;
  LoadKeys(roundKeys, rounds, keys);
  Store(block, Encrypt(keys, rounds, Load(block)));
}

CRV_AES_ENTRY void DecryptBlock(const std::uint8_t* roundKeys, int rounds, std::uint8_t* block) {
  Keys keys;
  LoadKeys(roundKeys, rounds, keys);
  Store(block, Decrypt(keys, rounds, Load(block)));
}

CRV_AES_ENTRY void EncodeChained(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* source,
                                 std::uint8_t* dest, std::size_t blocks, std::uint8_t* feedback) {
  Keys keys;
  LoadKeys(roundKeys, rounds, keys);
  __m128i f = Load(feedback);
  for (std::size_t i = 0; i < blocks; ++i) {
    const __m128i c = Encrypt(keys, rounds, _mm_xor_si128(Load(source + 16 * i), f));
    Store(dest + 16 * i, c);
    f = _mm_xor_si128(f, c);
  }
  Store(feedback, f);
}

CRV_AES_ENTRY void DecodeChained(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* source,
                                 std::uint8_t* dest, std::size_t blocks, std::uint8_t* feedback) {
  Keys keys;
  LoadKeys(roundKeys, rounds, keys);
  __m128i f = Load(feedback);
  std::size_t i = 0;
  for (; i + kParallel <= blocks; i += kParallel) {
    // The whole group is read before anything is written: dest may be source.
    __m128i c[kParallel], x[kParallel], fb[kParallel];
#pragma GCC unroll 8
    for (int j = 0; j < kParallel; ++j) c[j] = Load(source + 16 * (i + j));
#pragma GCC unroll 8
    for (int j = 0; j < kParallel; ++j) {
      fb[j] = f;
      f = _mm_xor_si128(f, c[j]);
      x[j] = _mm_xor_si128(c[j], keys.k[0]);
    }
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < kParallel; ++j) x[j] = _mm_aesdec_si128(x[j], keys.k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < kParallel; ++j) {
      Store(dest + 16 * (i + j), _mm_xor_si128(_mm_aesdeclast_si128(x[j], keys.k[rounds]), fb[j]));
    }
  }
  for (; i < blocks; ++i) {
    const __m128i c = Load(source + 16 * i);
    Store(dest + 16 * i, _mm_xor_si128(Decrypt(keys, rounds, c), f));
    f = _mm_xor_si128(f, c);
  }
  Store(feedback, f);
}

namespace {

// N chains at once; N is a constant so that the state stays in registers.
template <int N>
CRV_AES_TARGET inline void EncodeChains(const Keys& keys, int rounds, std::uint8_t* const* buffers,
                                        const std::uint8_t* const* sources, std::size_t blocks, __m128i start,
                                        std::uint8_t* finals) {
  __m128i f[N], x[N];
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) f[j] = start;
  for (std::size_t i = 0; i < blocks; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) x[j] = _mm_xor_si128(_mm_xor_si128(Load(sources[j] + 16 * i), f[j]), keys.k[0]);
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) x[j] = _mm_aesenc_si128(x[j], keys.k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) {
      x[j] = _mm_aesenclast_si128(x[j], keys.k[rounds]);
      Store(buffers[j] + 16 * i, x[j]);
      f[j] = _mm_xor_si128(f[j], x[j]);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) Store(finals + 16 * j, f[j]);
}

}  // namespace

CRV_AES_ENTRY void EncodeChainedMany(const std::uint8_t* roundKeys, int rounds, std::uint8_t* const* buffers, int n,
                                     std::size_t blocks, const std::uint8_t* feedback, std::uint8_t* finals,
                                     const std::uint8_t* const* sources) {
  Keys keys;
  LoadKeys(roundKeys, rounds, keys);
  const __m128i start = Load(feedback);
  // In place, each chain reads the buffer it writes.
  const std::uint8_t* const* from = sources ? sources : buffers;
  while (n >= kMaxParallelChains) {
    EncodeChains<kMaxParallelChains>(keys, rounds, buffers, from, blocks, start, finals);
    buffers += kMaxParallelChains;
    from += kMaxParallelChains;
    finals += 16 * kMaxParallelChains;
    n -= kMaxParallelChains;
  }
  switch (n) {
    case 7: EncodeChains<7>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 6: EncodeChains<6>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 5: EncodeChains<5>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 4: EncodeChains<4>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 3: EncodeChains<3>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 2: EncodeChains<2>(keys, rounds, buffers, from, blocks, start, finals); break;
    case 1: EncodeChains<1>(keys, rounds, buffers, from, blocks, start, finals); break;
    default: break;
  }
}

#else

// Without the instructions (another processor family or compiler) the portable code runs.
bool Available() { return false; }
void EncryptBlock(const std::uint8_t*, int, std::uint8_t*) {}
void DecryptBlock(const std::uint8_t*, int, std::uint8_t*) {}
void EncodeChained(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t, std::uint8_t*) {}
void DecodeChained(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t, std::uint8_t*) {}
void EncodeChainedMany(const std::uint8_t*, int, std::uint8_t* const*, int, std::size_t, const std::uint8_t*,
                       std::uint8_t*, const std::uint8_t* const*) {}

#endif

}  // namespace crv::aeshw
