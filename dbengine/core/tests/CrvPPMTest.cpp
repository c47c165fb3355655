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

// Every model order the engine writes, on text, incompressible, repetitive and tiny data in
// one input. The model memory only decides when the model restarts (tested below), and each
// call obtains it afresh: the smallest keeps the calls cheap. The compression dispatch's
// tests run every mode with its own memory.
TEST(CrvPPM, RoundTripsEveryOrderAndKindOfData) {
  Bytes in = crv::testing::TextLike(3000);
  for (const Bytes& more : {crv::testing::Random(1500), Bytes(3000, 0x00), Bytes{'a', 'b'}}) {
    in.insert(in.end(), more.begin(), more.end());
  }
  for (int order : {2, 3, 4, 5, 7, 8, 10, 13, 16}) {
    SCOPED_TRACE(::testing::Message() << "order " << order);
    const Bytes packed = Compress(in, order, 1);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(Decompress(packed, in.size()), in);
  }
  const Bytes tiny{'a', 'b'};
  EXPECT_EQ(Decompress(Compress(tiny, 16, 2), 2), tiny);
}

// The dispatch never hands the coder an empty input, but the coder itself codes one: the
// header and the end of data, which decode to nothing.
TEST(CrvPPM, EmptyInputCodesTheEndOfDataOnly) {
  for (int order : {1, 16}) {
    SCOPED_TRACE(order);
    Bytes packed(50);
    const int n = PPMCompress(nullptr, 0, packed.data(), static_cast<int>(packed.size()), order, 1);
    ASSERT_GT(n, 4);
    EXPECT_LE(n, 4 + 8);
    packed.resize(n);
    EXPECT_EQ((Bytes{packed.begin(), packed.begin() + 4}),
              (Bytes{static_cast<std::uint8_t>(order - 1), 0x60, 0x00, 0x00}));
    Bytes out(10, 0xEE);
    EXPECT_EQ(PPMDecompress(packed.data(), n, out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(PPMDecompress(packed.data(), n, nullptr, 0), 0);
    EXPECT_EQ(out, Bytes(10, 0xEE));
  }
}

TEST(CrvPPM, CompressesTextAndStaysNearSizeOnRandomData) {
  const Bytes text = crv::testing::TextLike(30000);
  EXPECT_LT(Compress(text, 5, 16).size(), text.size() / 4);
  const Bytes random = crv::testing::Random(30000);
  const Bytes packed = Compress(random, 5, 16);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), random.size() + random.size() / 20);
}

// Incompressible data at order 2 and text at order 16 both fill a model of 1 MB with
// contexts long before its text area: the sub-allocator glues its free blocks, borrows units
// from the text area and finally restarts the model, in step on both sides.
TEST(CrvPPM, RoundTripsAcrossModelRestarts) {
  const struct {
    Bytes in;
    int order;
  } cases[] = {{crv::testing::Random(50000, 9), 2}, {crv::testing::TextLike(50000, 4), 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const Bytes packed = Compress(c.in, c.order, 1);
    ASSERT_FALSE(packed.empty());
    EXPECT_TRUE(Decompress(packed, c.in.size()) == c.in);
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
