#include "dbengine/core/CrvCrcHardware.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CRV_CRC_HARDWARE 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace crv::crchw {

bool NarrowOnly = false;

namespace {

// x^e mod P for the CRC polynomial P = x^32 + 0x04C11DB7 (its bits in the usual order).
constexpr std::uint64_t PowerOfXModP(int e) {
  std::uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return r;
}

// A polynomial of degree below 32 as the register reads a reflected 64-bit value: the
// coefficient of x^d in bit 63 - d.
constexpr std::uint64_t Reflected64(std::uint64_t poly) {
  std::uint64_t out = 0;
  for (int d = 0; d < 32; ++d) {
    if (poly & (std::uint64_t{1} << d)) out |= std::uint64_t{1} << (63 - d);
  }
  return out;
}

// A 16-byte block X = L x^64 + H (L its first 8 bytes, H the last, both reflected) moved
// F bits further down the input is X x^F = L x^(F+64) + H x^F (mod P). The carry-less
// product of two reflected 64-bit values is their product times x, so the factors are
// x^(F+63) and x^(F-1).
struct FoldFactors {
  std::uint64_t Low;
  std::uint64_t High;
};
constexpr FoldFactors FactorsFor(int bits) {
  return {Reflected64(PowerOfXModP(bits + 63)), Reflected64(PowerOfXModP(bits - 1))};
}
constexpr FoldFactors kFold1024 = FactorsFor(1024);  // eight blocks at a time
constexpr FoldFactors kFold512 = FactorsFor(512);  // four blocks at a time
constexpr FoldFactors kFold128 = FactorsFor(128);  // one block

// Moves past 1, 2, 4 ... 1024 blocks of zeros.
constexpr int kZeroSteps = 11;
struct ZeroFactors {
  FoldFactors Step[kZeroSteps];
};
constexpr ZeroFactors MakeZeroFactors() {
  ZeroFactors z{};
  for (int k = 0; k < kZeroSteps; ++k) z.Step[k] = FactorsFor(128 << k);
  return z;
}
constexpr ZeroFactors kZeroFactors = MakeZeroFactors();

}  // namespace

#if CRV_CRC_HARDWARE

#define CRV_CRC_TARGET __attribute__((target("pclmul,sse2")))
#if defined(__i386__)
#define CRV_CRC_ENTRY CRV_CRC_TARGET __attribute__((force_align_arg_pointer))
#else
#define CRV_CRC_ENTRY CRV_CRC_TARGET
#endif

namespace {

bool Detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool pclmul = (ecx & (1u << 1)) != 0;
  const bool sse2 = (edx & (1u << 26)) != 0;
  return pclmul && sse2;
}

// The 256-bit carry-less multiplication, with AVX2 and the system saving the 256-bit
// registers (without that the instructions fault).
__attribute__((target("xsave"))) bool DetectWide() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !avx || !Detect()) return false;
  if ((_xgetbv(0) & 6u) != 6u) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool avx2 = (ebx & (1u << 5)) != 0;
  const bool vpclmul = (ecx & (1u << 10)) != 0;
  return avx2 && vpclmul;
}


CRV_CRC_TARGET inline __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

CRV_CRC_TARGET inline __m128i Factors(const FoldFactors& f) {
  return _mm_set_epi64x(static_cast<long long>(f.High), static_cast<long long>(f.Low));
}

// x moved on by the factors' distance, with the block there added.
CRV_CRC_TARGET inline __m128i FoldInto(__m128i x, __m128i factors, __m128i block) {
  const __m128i low = _mm_clmulepi64_si128(x, factors, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, factors, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), block);
}

}  // namespace

bool Available() {
  static const bool available = Detect();
  return available;
}

bool WideAvailable() {
  static const bool available = DetectWide();
  return available;
}

namespace {

#define CRV_CRC_WIDE_TARGET __attribute__((target("avx2,pclmul,vpclmulqdq")))
#if defined(__i386__)
#define CRV_CRC_WIDE_ENTRY CRV_CRC_WIDE_TARGET __attribute__((force_align_arg_pointer, noinline))
#else
#define CRV_CRC_WIDE_ENTRY CRV_CRC_WIDE_TARGET __attribute__((noinline))
#endif

CRV_CRC_WIDE_TARGET inline __m256i LoadWide(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

CRV_CRC_WIDE_TARGET inline __m128i FoldLane(__m128i x, __m128i factors, __m128i block) {
  const __m128i low = _mm_clmulepi64_si128(x, factors, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, factors, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), block);
}

CRV_CRC_WIDE_TARGET inline __m256i FoldWideInto(__m256i x, __m256i factors, const std::uint8_t* p) {
  const __m256i low = _mm256_clmulepi64_epi128(x, factors, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(x, factors, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), LoadWide(p));
}

// Eight blocks at a time, two in each of four 256-bit registers; then the eight lanes, in
// the order of their blocks, into one as the narrow fold ends. At least kWideMinBlocks.
constexpr std::size_t kWideMinBlocks = 16;
CRV_CRC_WIDE_ENTRY void FoldWide(std::uint32_t start, const std::uint8_t* data, std::size_t blocks,
                                 std::uint8_t* out) {
  __m256i y0 = _mm256_xor_si256(LoadWide(data), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(start)));
  __m256i y1 = LoadWide(data + 32);
  __m256i y2 = LoadWide(data + 64);
  __m256i y3 = LoadWide(data + 96);
  const __m256i k1024 = _mm256_set_epi64x(static_cast<long long>(kFold1024.High), static_cast<long long>(kFold1024.Low),
                                          static_cast<long long>(kFold1024.High), static_cast<long long>(kFold1024.Low));
  std::size_t i = 8;
  for (; i + 8 <= blocks; i += 8) {
    const std::uint8_t* p = data + 16 * i;
    y0 = FoldWideInto(y0, k1024, p);
    y1 = FoldWideInto(y1, k1024, p + 32);
    y2 = FoldWideInto(y2, k1024, p + 64);
    y3 = FoldWideInto(y3, k1024, p + 96);
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.High), static_cast<long long>(kFold128.Low));
  __m128i x = _mm256_castsi256_si128(y0);
  x = FoldLane(x, k128, _mm256_extracti128_si256(y0, 1));
  x = FoldLane(x, k128, _mm256_castsi256_si128(y1));
  x = FoldLane(x, k128, _mm256_extracti128_si256(y1, 1));
  x = FoldLane(x, k128, _mm256_castsi256_si128(y2));
  x = FoldLane(x, k128, _mm256_extracti128_si256(y2, 1));
  x = FoldLane(x, k128, _mm256_castsi256_si128(y3));
  x = FoldLane(x, k128, _mm256_extracti128_si256(y3, 1));
  for (; i < blocks; ++i) x = FoldLane(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
  // Leaving the 256-bit registers clean spares the narrow code that follows a slow switch.
  _mm256_zeroupper();
}

CRV_CRC_ENTRY void FoldNarrow(std::uint32_t start, const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
  // A register that starts at r reads the input as if r were added to its first 4 bytes.
  __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(start)));
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  const __m128i k512 = Factors(kFold512);
  std::size_t i = 4;
  for (; i + 4 <= blocks; i += 4) {
    const std::uint8_t* p = data + 16 * i;
    x0 = FoldInto(x0, k512, Load(p));
    x1 = FoldInto(x1, k512, Load(p + 16));
    x2 = FoldInto(x2, k512, Load(p + 32));
    x3 = FoldInto(x3, k512, Load(p + 48));
  }
  const __m128i k128 = Factors(kFold128);
  __m128i x = FoldInto(x0, k128, x1);
  x = FoldInto(x, k128, x2);
  x = FoldInto(x, k128, x3);
  for (; i < blocks; ++i) x = FoldInto(x, k128, Load(data + 16 * i));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// Zeros add nothing to the register: the register is only moved on, which for m blocks is
// its product with x^(128 m), taken one set bit of m at a time.
CRV_CRC_ENTRY void FoldZerosNarrow(std::uint8_t* out, std::size_t blocks) {
  __m128i x = Load(out);
  const __m128i zero = _mm_setzero_si128();
  constexpr std::size_t kLargest = std::size_t{1} << (kZeroSteps - 1);
  const __m128i largest = Factors(kZeroFactors.Step[kZeroSteps - 1]);
  for (; blocks >= kLargest; blocks -= kLargest) x = FoldInto(x, largest, zero);
  for (int k = 0; blocks != 0; ++k, blocks >>= 1)
    if (blocks & 1) x = FoldInto(x, Factors(kZeroFactors.Step[k]), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

}  // namespace

void FoldZeros(std::uint8_t* out, std::size_t blocks) {
  if (blocks > 0) FoldZerosNarrow(out, blocks);
}

void Fold(std::uint32_t start, const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
  // A page is hundreds of blocks: the wide registers take twice the bytes per step.
  if (blocks >= kWideMinBlocks && WideAvailable() && !NarrowOnly) return FoldWide(start, data, blocks, out);
  FoldNarrow(start, data, blocks, out);
}

#else

bool Available() { return false; }
bool WideAvailable() { return false; }
void Fold(std::uint32_t, const std::uint8_t*, std::size_t, std::uint8_t*) {}
void FoldZeros(std::uint8_t*, std::size_t) {}

#endif

}  // namespace crv::crchw
