#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvCrcHardware.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef _WIN32
// bzlib.h pulls in the Win32 headers on Windows; let them come in the project's one way.
#include "framework/vcl/Win.h"
#endif
#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "dbengine/core/CrvBZip2.h"
#include "dbengine/core/CrvHeapBuffer.h"
#include "dbengine/core/CrvPPM.h"
#include "dbengine/core/CrvZlib.h"
#include "dbengine/core/tests/TestData.h"

namespace {

using crv::testing::Bytes;

// A heap buffer handed out by the compression routines.
struct HeapBuf {
  void* p = nullptr;
  ~HeapBuf() { std::free(p); }
  Bytes Take(int size) const {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return Bytes(b, b + size);
  }
};

bool Compress(std::uint8_t alg, std::uint8_t mode, const Bytes& in, Bytes& out) {
  HeapBuf buf;
  int size = -1;
  const bool ok = crv::CompressBuffer(alg, mode, in.data(), static_cast<int>(in.size()), size, buf.p);
  out = ok ? buf.Take(size) : Bytes{};
  return ok;
}

bool Decompress(std::uint8_t alg, const Bytes& in, int expected, Bytes& out) {
  HeapBuf buf;
  int size = expected;
  const bool ok = crv::DecompressBuffer(alg, in.data(), static_cast<int>(in.size()), size, buf.p);
  out = ok ? buf.Take(size) : Bytes{};
  return ok;
}

TEST(CrvCompression, CRC32HasNoInversions) {
  EXPECT_EQ(crv::CalcCRC32(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(crv::CalcCRC32(0, "123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(crv::CalcCRC32(0x1234, "", 0), 0x1234u);
  EXPECT_EQ(crv::CalcCRC32(0x1234, nullptr, 5), 0x1234u);
  EXPECT_EQ(crv::CalcCRC32(0x1234, "abc", -1), 0x1234u);
  // The register carries over from one call to the next.
  EXPECT_EQ(crv::CalcCRC32(crv::CalcCRC32(0, "1234", 4), "56789", 5), 0x2DFD2D88u);
}

TEST(CrvCompression, AlgorithmFromName) {
  struct Case { const char16_t* name; int id; };
  const Case cases[] = {{u"NONE", 0}, {u"zlib", 1}, {u"BZip", 2}, {u"ppm", 3}, {u"PPM", 3},
                        {u"LZMA", 0}, {u"", 0},     {u"PPM ", 0}};
  for (const auto& c : cases) EXPECT_EQ(crv::CompressionAlgorithmFromName(c.name), c.id) << fw::ToUtf8(c.name);
}

TEST(CrvCompression, RefusalsGiveFalseAndNoOutput) {
  const Bytes in = crv::testing::TextLike(1000);
  struct Case { std::uint8_t alg, mode; std::size_t size; };
  const Case cases[] = {{0, 5, 1000}, {1, 5, 0},     {2, 5, 0},     {3, 5, 0},
                        {2, 0, 1000}, {3, 0, 1000}, {3, 10, 1000}, {1, 10, 1000}, {4, 1, 1000}};
  for (const auto& c : cases) {
    HeapBuf buf;
    int size = -1;
    EXPECT_FALSE(crv::CompressBuffer(c.alg, c.mode, in.data(), static_cast<int>(c.size), size, buf.p))
        << int(c.alg) << "/" << int(c.mode);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buf.p, nullptr);
  }
  // A PPM stream of another variant, one whose output would not fit the expected size, and
  // refused arguments: false, and no buffer left for the caller.
  Bytes ppm;
  ASSERT_TRUE(Compress(3, 1, in, ppm));
  Bytes otherVariant = ppm;
  otherVariant[1] = 0x70;
  const struct {
    std::uint8_t alg;
    const Bytes& in;
    int size;
    int expected;
  } decompressions[] = {{3, otherVariant, static_cast<int>(otherVariant.size()), 1000},
                        {3, ppm, static_cast<int>(ppm.size()), 999},
                        {0, in, 100, 100},
                        {1, in, 0, 100},
                        {9, in, 100, 100}};
  for (const auto& d : decompressions) {
    HeapBuf buf;
    int size = d.expected;
    EXPECT_FALSE(crv::DecompressBuffer(d.alg, d.in.data(), d.size, size, buf.p)) << int(d.alg);
    EXPECT_EQ(buf.p, nullptr);
  }
}

// Every algorithm and mode once, the inputs taking turns (text with an incompressible tail,
// one byte, incompressible data), each PPM mode with its model order and memory in the
// header; zlib and bzip2 also with missing and misleading size expectations.
TEST(CrvCompression, RoundTripsEveryAlgorithmAndMode) {
  Bytes mixed = crv::testing::TextLike(3000);
  const Bytes random = crv::testing::Random(1000);
  mixed.insert(mixed.end(), random.begin(), random.end());
  const Bytes inputs[] = {mixed, Bytes{7}, crv::testing::Random(1500, 3)};
  // PPM model order and memory (MB) by mode.
  const int orders[] = {0, 2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memories[] = {0, 2, 3, 7, 16, 22, 25, 40, 100, 100};
  for (std::uint8_t alg = 1; alg <= 3; alg++) {
    for (std::uint8_t mode = alg == 1 ? 0 : 1; mode <= 9; mode++) {
      const Bytes& in = inputs[mode % 3];
      SCOPED_TRACE(::testing::Message() << "algorithm " << int(alg) << " mode " << int(mode) << " size " << in.size());
      Bytes packed;
      ASSERT_TRUE(Compress(alg, mode, in, packed));
      if (alg == 3) {
        const fw::LongWord header = crv::PPMHeaderWord(orders[mode], memories[mode]);
        EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4),
                  (Bytes{static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8), 0, 0}));
      }
      Bytes out;
      ASSERT_TRUE(Decompress(alg, packed, static_cast<int>(in.size()), out));
      EXPECT_EQ(out, in);
      if (alg != 3) {  // zlib and bzip2 streams describe their own length
        ASSERT_TRUE(Decompress(alg, packed, 0, out));
        EXPECT_EQ(out, in);
        if (in.size() > 3) {  // more than the caller expects comes back whole, for it to judge
          ASSERT_TRUE(Decompress(alg, packed, 3, out));
          EXPECT_EQ(out, in);
        }
      }
    }
  }
}

// A large input: a whole block of the modes 4 to 6, text with an incompressible tail. zlib
// then grows its output from the input size, not from the expectation. (PPM coder tests
// run large inputs through model restarts.)
TEST(CrvCompression, LargeInputsRoundTrip) {
  Bytes large = crv::testing::TextLike(1048576 - 100000, 6);
  const Bytes random = crv::testing::Random(100000, 6);
  large.insert(large.end(), random.begin(), random.end());
  for (std::uint8_t alg : {1, 2}) {
    SCOPED_TRACE(int(alg));
    Bytes packed;
    ASSERT_TRUE(Compress(alg, 9, large, packed));
    Bytes out;
    ASSERT_TRUE(Decompress(alg, packed, static_cast<int>(large.size()), out));
    EXPECT_TRUE(out == large);
  }
}

// Output longer than the caller expects (a block header that under-states its block) comes
// back with its real length, so that the caller can tell a length mismatch from damaged
// data. A few bytes of zlib or bzip2 can describe gigabytes, though: the room past the
// expectation is bounded, and output that runs on beyond it comes back cut at the room's
// end. Without an expectation the whole output comes back.
TEST(CrvCompression, OutputBeyondTheExpectedSizeComesBackWithinBoundedRoom) {
  constexpr std::int64_t kOverrun = crv::heapbuffer::TDecompressRoom::kOverrun;
  const Bytes zeros(1 << 20, 0);
  // A megabyte beyond the room is as far beyond it as any more.
  const Bytes huge(static_cast<std::size_t>(kOverrun) + (1u << 20), 0);
  const Bytes text = crv::testing::TextLike(300000, 4);
  Bytes hugeBombs[3];
  for (std::uint8_t alg : {1, 2}) {
    SCOPED_TRACE(int(alg));
    Bytes bomb, packed, out;
    ASSERT_TRUE(Compress(alg, 9, zeros, bomb));
    ASSERT_LT(bomb.size(), 5000u);
    for (const int expected : {1000, static_cast<int>(zeros.size()) - 1, static_cast<int>(zeros.size()), 0}) {
      ASSERT_TRUE(Decompress(alg, bomb, expected, out)) << expected;
      EXPECT_TRUE(out == zeros) << expected;
    }
    ASSERT_TRUE(Compress(alg, 9, text, packed));
    for (const int expected : {1, 5000, static_cast<int>(text.size()) - 1, static_cast<int>(text.size()) + 1}) {
      ASSERT_TRUE(Decompress(alg, packed, expected, out)) << expected;
      EXPECT_TRUE(out == text) << expected;
    }
    // Far more than expected: cut at the room's end, still longer than expected.
    ASSERT_TRUE(Compress(alg, 9, huge, bomb));
    ASSERT_TRUE(Decompress(alg, bomb, 1000, out));
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), 1000 + kOverrun);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    ASSERT_TRUE(Decompress(alg, bomb, 0, out));
    EXPECT_TRUE(out == huge);
    hugeBombs[alg] = bomb;
  }
  // The wrappers themselves hand the cut output over the same way.
  for (std::uint8_t alg : {1, 2}) {
    SCOPED_TRACE(int(alg));
    const Bytes& bomb = hugeBombs[alg];
    ASSERT_FALSE(bomb.empty());
    HeapBuf out;
    int size = -1;
    if (alg == 1) {
      crv::ZlibDecompressBuf(bomb.data(), static_cast<int>(bomb.size()), 1000, out.p, size);
    } else {
      crv::BZip2DecompressBuf(bomb.data(), static_cast<int>(bomb.size()), 1000, out.p, size);
    }
    EXPECT_NE(out.p, nullptr);
    EXPECT_EQ(size, 1000 + kOverrun);
  }
}

// Seeded mutations of compressed streams of every algorithm: decompression answers false or
// at most the expected size, and never more.
TEST(CrvCompression, MutatedStreamsStayWithinTheExpectedSize) {
  const Bytes in = crv::testing::TextLike(3000, 11);
  std::uint32_t seed = 5;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (std::uint8_t alg : {1, 2, 3}) {
    SCOPED_TRACE(int(alg));
    Bytes packed;
    ASSERT_TRUE(Compress(alg, 1, in, packed));
    for (int round = 0; round < 100; ++round) {
      Bytes damaged = packed;
      const int changes = 1 + static_cast<int>(next() % 3);
      for (int k = 0; k < changes; ++k) damaged[next() % damaged.size()] = static_cast<std::uint8_t>(next());
      if (next() % 4 == 0) damaged.resize(1 + next() % damaged.size());
      Bytes out;
      if (Decompress(alg, damaged, static_cast<int>(in.size()), out)) {
        EXPECT_LE(out.size(), in.size());
      }
    }
  }
}

TEST(CrvCompression, TextShrinks) {
  const Bytes in = crv::testing::TextLike(20000);
  for (std::uint8_t alg : {1, 2, 3}) {
    Bytes packed;
    ASSERT_TRUE(Compress(alg, 6, in, packed));
    EXPECT_LT(packed.size(), in.size() / 3) << int(alg);
  }
}

TEST(CrvCompression, DamagedZlibDataGivesFalse) {
  const Bytes in = crv::testing::TextLike(50000);
  Bytes packed;
  ASSERT_TRUE(Compress(1, 6, in, packed));
  Bytes out;
  Bytes damaged = packed;
  for (std::size_t i = 10; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
  EXPECT_FALSE(Decompress(1, damaged, static_cast<int>(in.size()), out));
  EXPECT_FALSE(Decompress(1, Bytes(packed.begin(), packed.begin() + packed.size() / 2), 0, out));
  EXPECT_FALSE(Decompress(1, Bytes(40, 0xFF), 1000, out));
}

// A stream that asks for a preset dictionary makes inflate stop without progress: it must
// fail at once instead of growing its buffer for ever.
TEST(CrvCompression, ZlibStreamWithPresetDictionaryGivesFalse) {
  const Bytes in = crv::testing::TextLike(2000);
  const char dict[] = "registry value key folder";
  z_stream strm{};
  ASSERT_EQ(deflateInit(&strm, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&strm, reinterpret_cast<const Bytef*>(dict), sizeof(dict) - 1), Z_OK);
  Bytes packed(deflateBound(&strm, static_cast<uLong>(in.size())));
  strm.next_in = const_cast<Bytef*>(in.data());
  strm.avail_in = static_cast<uInt>(in.size());
  strm.next_out = packed.data();
  strm.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&strm, Z_FINISH), Z_STREAM_END);
  packed.resize(strm.total_out);
  deflateEnd(&strm);

  Bytes out;
  EXPECT_FALSE(Decompress(1, packed, static_cast<int>(in.size()), out));
}

TEST(CrvCompression, TruncatedOrDamagedBZip2DataGivesFalse) {
  const Bytes in = crv::testing::TextLike(200000);
  Bytes packed;
  ASSERT_TRUE(Compress(2, 1, in, packed));
  Bytes out;
  for (std::size_t cut : {packed.size() - 1, packed.size() / 2, std::size_t{20}}) {
    EXPECT_FALSE(Decompress(2, Bytes(packed.begin(), packed.begin() + cut), static_cast<int>(in.size()), out)) << cut;
  }
  Bytes damaged = packed;
  damaged[packed.size() / 2] ^= 0x10;
  EXPECT_FALSE(Decompress(2, damaged, static_cast<int>(in.size()), out));
  EXPECT_FALSE(Decompress(2, Bytes(100, 'x'), 100, out));
}

TEST(CrvCompression, WrapperErrors) {
  const Bytes in = crv::testing::TextLike(1000);
  void* out = nullptr;
  int size = -1;
  try {
    crv::ZlibCompressBuf(in.data(), 1000, out, size, 10);
    FAIL() << "no exception";
  } catch (const crv::ECompressionError& e) {
    EXPECT_EQ(e.Message(), u"error");
  }
  EXPECT_EQ(out, nullptr);
  try {
    crv::BZip2CompressBuf(in.data(), 1000, out, size, 0);
    FAIL() << "no exception";
  } catch (const crv::EBZCompressionError& e) {
    EXPECT_EQ(e.Message(), u"error -2");
  }
  EXPECT_EQ(out, nullptr);

  crv::BZip2CompressBuf(in.data(), 1000, out, size, 9);
  ASSERT_NE(out, nullptr);
  const Bytes packed = HeapBuf{out}.Take(size);
  try {
    crv::BZip2DecompressBuf(packed.data(), static_cast<int>(packed.size()) - 10, 1000, out, size);
    FAIL() << "no exception";
  } catch (const crv::EBZDecompressionError& e) {
    EXPECT_EQ(e.Message(), u"error -7");
  }
  EXPECT_EQ(out, nullptr);
  try {
    crv::BZip2DecompressBuf("BZh9xxxxxxxxxxxxxxx", 19, 1000, out, size);
    FAIL() << "no exception";
  } catch (const crv::EBZip2Error& e) {
    EXPECT_EQ(e.Message(), u"error -4");
  }
  EXPECT_EQ(out, nullptr);
}

// The library's internal-error hook raises the engine's exception instead of ending the
// program. Where the library is built to call it (the Windows builds), a broken invariant
// inside the library reaches the caller that way: here a decompression state number the
// library never sets, which its state machine treats as an internal error.
TEST(CrvCompression, InternalErrorHookRaises) {
  try {
    bz_internal_error(1001);
    FAIL() << "no exception";
  } catch (const crv::EBZip2Error& e) {
    EXPECT_EQ(e.Message(), u"Compression Error 1001");
  }
#ifdef _WIN32
  bz_stream strm{};
  ASSERT_EQ(BZ2_bzDecompressInit(&strm, 0, 0), BZ_OK);
  // The library's decompression record starts with its stream pointer, then the state number.
  ASSERT_EQ(*static_cast<bz_stream**>(strm.state), &strm);
  int* stateNumber = reinterpret_cast<int*>(static_cast<char*>(strm.state) + sizeof(void*));
  *stateNumber = 1000;
  char in[4] = "BZh";
  char out[16];
  strm.next_in = in;
  strm.avail_in = 3;
  strm.next_out = out;
  strm.avail_out = sizeof out;
  try {
    BZ2_bzDecompress(&strm);
    ADD_FAILURE() << "no exception";
  } catch (const crv::EBZip2Error& e) {
    EXPECT_EQ(e.Message(), u"Compression Error 4001");
  }
  EXPECT_EQ(BZ2_bzDecompressEnd(&strm), BZ_OK);
#endif
}

// Concurrent callers: PPM calls are serialised by the coder lock, while zlib
// and bzip2 run side by side.
TEST(CrvCompression, ConcurrentCallersAllRoundTrip) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; t++) {
    threads.emplace_back([t, &failures] {
      const Bytes in = crv::testing::TextLike(8000 + 1000 * t, 100 + t);
      const std::uint8_t alg = t % 2 == 0 ? 3 : static_cast<std::uint8_t>(1 + t % 4 / 2);
      for (int i = 0; i < 3; i++) {
        Bytes packed, out;
        if (!Compress(alg, 3, in, packed) || !Decompress(alg, packed, static_cast<int>(in.size()), out) || out != in) {
          failures++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

// One process-wide lock serialises the PPM calls; zlib and bzip2 calls do not wait for it.
// Nothing is checked while the test holds the lock: a failed check would leave the futures'
// destructors waiting for it.
TEST(CrvCompression, OnlyPPMCallsTakeTheCoderLock) {
  const Bytes in = crv::testing::TextLike(2000);
  std::unique_lock<std::mutex> hold(crv::PPMLock());
  auto ppm = std::async(std::launch::async, [&in] {
    Bytes packed;
    return Compress(3, 1, in, packed);
  });
  std::vector<std::future<bool>> others;
  std::vector<std::future_status> othersWhileHeld;
  for (std::uint8_t alg : {1, 2}) {
    others.push_back(std::async(std::launch::async, [&in, alg] {
      Bytes packed, out;
      return Compress(alg, 9, in, packed) && Decompress(alg, packed, static_cast<int>(in.size()), out) && out == in;
    }));
    othersWhileHeld.push_back(others.back().wait_for(std::chrono::seconds(10)));
  }
  const std::future_status ppmWhileHeld = ppm.wait_for(std::chrono::milliseconds(50));
  hold.unlock();

  EXPECT_EQ(othersWhileHeld, (std::vector<std::future_status>{std::future_status::ready, std::future_status::ready}))
      << "zlib or bzip2 waited for the PPM lock";
  for (auto& other : others) EXPECT_TRUE(other.get());
  EXPECT_EQ(ppmWhileHeld, std::future_status::timeout) << "PPM ran while the lock was held";
  EXPECT_TRUE(ppm.get());
}

// The CRC polynomial worked bit by bit: what the fast ways must agree with.
std::uint32_t BitwiseCrc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

}  // namespace

// The CRC over every length around the sizes where long buffers take another way (four
// and more blocks of 16 bytes, sixteen and more on the wide registers, several steps of
// eight), and over pages, with several start registers, on the processor's widest way and
// on the 128-bit one: the same as the polynomial worked bit by bit.
TEST(CrvCompression, CRC32OfLongBuffersBitByBit) {
  struct RestoreNarrow {
    ~RestoreNarrow() { crv::crchw::NarrowOnly = false; }
  } restore;
  const Bytes data = crv::testing::Random(8192 + 301, 9);  // read from its second byte: unaligned
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; n++) lengths.push_back(n);
  for (std::size_t n : {4056, 4096, 8152, 8191, 8192, 8193, 8192 + 300}) lengths.push_back(n);
  for (const bool narrow : {false, true}) {
    crv::crchw::NarrowOnly = narrow;
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      for (const std::size_t n : lengths) {
        ASSERT_EQ(crv::CalcCRC32(start, data.data() + 1, static_cast<int>(n)), BitwiseCrc32(start, data.data() + 1, n))
            << "length " << n << " start " << start << (narrow ? " narrow" : "");
      }
    }
  }
}

// A page filled in part ends in zeros, which the CRC steps over at once rather than folding
// them: buffers whose last bytes are zeros -- none, less than a block, whole blocks of them
// in runs of one and of four, all but the few blocks the fold needs, all of them, and more
// than the largest single step -- give the CRC of the polynomial worked bit by bit, on both
// ways, with several start registers.
TEST(CrvCompression, CRC32OfBuffersEndingInZerosBitByBit) {
  struct RestoreNarrow {
    ~RestoreNarrow() { crv::crchw::NarrowOnly = false; }
  } restore;
  const Bytes random = crv::testing::Random(70000, 11);
  struct Case {
    std::size_t Length, Zeros;
  };
  std::vector<Case> cases;
  for (const std::size_t length : {64, 65, 79, 80, 100, 255, 4096, 8176, 8191, 8192 + 300}) {
    for (const std::size_t zeros : {0, 1, 15, 16, 17, 31, 32, 48, 63, 64, 65, 80, 127, 1000, 4000})
      if (zeros <= length) cases.push_back({length, zeros});
    cases.push_back({length, length - 64});  // the fold keeps its four blocks
    cases.push_back({length, length - 63});
    cases.push_back({length, length - 1});
    cases.push_back({length, length});
  }
  cases.push_back({16 * 2048 + 7, 16 * 2048});  // more than the largest step of zeros, twice over
  cases.push_back({16 * 4000 + 100, 16 * 3999 + 5});
  for (const bool narrow : {false, true}) {
    crv::crchw::NarrowOnly = narrow;
    for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
      for (const Case& c : cases) {
        Bytes data(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(c.Length + 1));
        std::fill(data.end() - static_cast<std::ptrdiff_t>(c.Zeros), data.end(), std::uint8_t{0});
        ASSERT_EQ(crv::CalcCRC32(start, data.data() + 1, static_cast<int>(c.Length)),
                  BitwiseCrc32(start, data.data() + 1, c.Length))
            << "length " << c.Length << " zeros " << c.Zeros << " start " << start << (narrow ? " narrow" : "");
      }
    }
  }
}
