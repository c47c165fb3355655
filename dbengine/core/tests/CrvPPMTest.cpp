#include "dbengine/core/CrvPPM.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dbengine/core/tests/TestData.h"

namespace {

using crv::PPMCompress;
using crv::PPMDecompress;
using crv::testing::Bytes;

Bytes Compress(const Bytes& in, int order, int memoryMB) {
  Bytes out(in.size() + in.size() / 20 + 50);
  const int n = PPMCompress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), order,
                            memoryMB);
  out.resize(n > 0 ? n : 0);
  return out;
}

Bytes Decompress(const Bytes& in, std::size_t capacity) {
  Bytes out(capacity);
  const int n = PPMDecompress(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? n : 0);
  return out;
}

TEST(CrvPPM, HeaderNamesOrderMemoryAndVariant) {
  const Bytes in = crv::testing::TextLike(100);
  const Bytes packed = Compress(in, 7, 22);
  ASSERT_GE(packed.size(), 8u);
  EXPECT_EQ((Bytes{packed.begin(), packed.begin() + 4}), (Bytes{0x56, 0x61, 0x00, 0x00}));
  EXPECT_EQ(crv::PPMHeaderWord(7, 22), 0x6156u);
  EXPECT_EQ(crv::PPMHeaderWord(16, 256), 0x6FFFu);
  EXPECT_EQ(crv::PPMHeaderWord(1, 1), 0x6000u);
}

TEST(CrvPPM, OneByteGivesHeaderAndAFewCoderBytes) {
  const Bytes in{0x42};
  const Bytes packed = Compress(in, 2, 2);
  ASSERT_GT(packed.size(), 4u);
  EXPECT_LE(packed.size(), 4u + 8u);
  EXPECT_EQ(Decompress(packed, 1), in);
}

// Every mode's order and memory, on text, incompressible and repetitive data in one input
// (each mode's model memory is obtained once per call: keep the calls few).
TEST(CrvPPM, RoundTripsEveryModeAndKindOfData) {
  const int orders[] = {2, 3, 4, 5, 7, 8, 10, 13, 16};
  const int memories[] = {2, 3, 7, 16, 22, 25, 40, 100, 100};
  Bytes in = crv::testing::TextLike(12000);
  for (const Bytes& more : {crv::testing::Random(3000), Bytes(20000, 0x00), Bytes{'a', 'b'}}) {
    in.insert(in.end(), more.begin(), more.end());
  }
  for (int m = 0; m < 9; m++) {
    SCOPED_TRACE(::testing::Message() << "order " << orders[m]);
    const Bytes packed = Compress(in, orders[m], memories[m]);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(Decompress(packed, in.size()), in);
  }
  const Bytes tiny{'a', 'b'};
  EXPECT_EQ(Decompress(Compress(tiny, 16, 2), 2), tiny);
}

TEST(CrvPPM, CompressesTextAndStaysNearSizeOnRandomData) {
  const Bytes text = crv::testing::TextLike(30000);
  EXPECT_LT(Compress(text, 5, 16).size(), text.size() / 4);
  const Bytes random = crv::testing::Random(30000);
  const Bytes packed = Compress(random, 5, 16);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), random.size() + random.size() / 20);
}

// With 2 MB of model memory this much random data fills the model more than once: the
// model restarts (and glues free blocks, and borrows from the text area) in step on both sides.
TEST(CrvPPM, RoundTripsAcrossModelRestarts) {
  Bytes in = crv::testing::Random(110000, 9);
  const Bytes text = crv::testing::TextLike(20000, 4);
  in.insert(in.end(), text.begin(), text.end());
  for (int order : {2, 16}) {
    const Bytes packed = Compress(in, order, 2);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(Decompress(packed, in.size()), in);
  }
}

TEST(CrvPPM, RefusesOtherVariantsAndTooSmallBuffers) {
  const Bytes in = crv::testing::TextLike(5000);
  const Bytes packed = Compress(in, 4, 7);
  ASSERT_FALSE(packed.empty());

  Bytes otherVariant = packed;
  otherVariant[1] = static_cast<std::uint8_t>((otherVariant[1] & 0x0F) | 0x70);  // 'H'
  EXPECT_TRUE(Decompress(otherVariant, in.size()).empty());
  Bytes highBits = packed;
  highBits[2] = 1;
  EXPECT_TRUE(Decompress(highBits, in.size()).empty());
  EXPECT_TRUE(Decompress(Bytes(packed.begin(), packed.begin() + 3), in.size()).empty());

  // The decoder stops at its buffer's end instead of writing past it.
  EXPECT_TRUE(Decompress(packed, in.size() - 1).empty());
  // So does the encoder.
  Bytes small(packed.size() - 1);
  EXPECT_EQ(PPMCompress(in.data(), static_cast<int>(in.size()), small.data(), static_cast<int>(small.size()), 4, 7), 0);
  // Parameters outside the header's fields.
  Bytes out(100);
  EXPECT_EQ(PPMCompress(in.data(), 10, out.data(), 100, 17, 7), 0);
  EXPECT_EQ(PPMCompress(in.data(), 10, out.data(), 100, 4, 257), 0);
}

// Damaged and truncated streams decode to something or to nothing, but always inside the
// output buffer (the sanitizers watch) and in bounded time.
TEST(CrvPPM, DamagedStreamsStayInsideTheirBuffers) {
  const Bytes in = crv::testing::TextLike(8000, 3);
  const Bytes packed = Compress(in, 5, 2);
  ASSERT_FALSE(packed.empty());
  std::mt19937 rng(11);
  for (int i = 0; i < 60; i++) {
    Bytes damaged = packed;
    switch (i % 3) {
      case 0:
        for (int k = 0; k < 3; k++) damaged[4 + rng() % (damaged.size() - 4)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        damaged.resize(4 + rng() % (damaged.size() - 4));
        break;
      default:
        for (std::size_t k = 4; k < damaged.size(); k++) damaged[k] = static_cast<std::uint8_t>(rng());
    }
    const Bytes out = Decompress(damaged, in.size());
    EXPECT_LE(out.size(), in.size());
  }
}

}  // namespace
