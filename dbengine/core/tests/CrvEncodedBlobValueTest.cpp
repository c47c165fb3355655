// A whole value encoded at once against the same value written through a stream: the
// stored bytes are part of the database file, so they must be the stream's to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "dbengine/core/CrvCompressedStream.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/core/tests/TestData.h"
#include "framework/os/tests/RoundBudget.h"

namespace crv::testing::encoded_blob_value {

namespace {

using crv::TCrvBlobDescriptor;
using crv::TCrvCompressedBLOBStream;
using crv::TCrvEncodedBlobValue;
using crv::TCrvTemporaryStream;
using crv::testing::Bytes;
using crv::testing::Raise;
using crv::testing::Raised;
using crv::testing::ReadAll;
using fw::Int64;

TCrvBlobDescriptor Descriptor(std::uint8_t alg, std::uint8_t mode, int blockSize) {
  TCrvBlobDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  return d;
}

// What a stream opened for a new value keeps after one write of it.
struct StreamResult {
  Bytes Stored;
  Int64 BlockCount;
  Int64 LogicalSize;
};
StreamResult ThroughStream(const Bytes& value, const TCrvBlobDescriptor& d) {
  TCrvTemporaryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, d);
  if (!value.empty()) s.Write(value.data(), static_cast<Int64>(value.size()));
  StreamResult r{Bytes(static_cast<std::size_t>(underlying.GetSize())), s.BlockCount(), s.UncompressedSize()};
  underlying.SetPosition(0);
  if (!r.Stored.empty()) underlying.Read(r.Stored.data(), static_cast<Int64>(r.Stored.size()));
  return r;
}

Bytes Stored(const TCrvEncodedBlobValue& e) {
  return e.Data() ? Bytes(e.Data(), e.Data() + e.StoredSize()) : Bytes();
}

struct Case {
  std::uint8_t Algorithm;
  std::uint8_t Mode;
  int BlockSize;  // 0: the mode's default
};

// Every algorithm and every size around the block boundaries, at least once each, then
// the other pairs in an order of this run's seed while the time allows (all of them take
// seconds, and a loaded machine many times that): runs together cover every pair.
TEST(CrvEncodedBlobValue, StoresTheBytesAStreamWrittenInOneGoStores) {
  const Case cases[] = {{crv::kCompressionNone, 0, 1000}, {crv::kCompressionZlib, 6, 1000},
                        {crv::kCompressionZlib, 1, 0},    {crv::kCompressionBZip, 9, 1000},
                        {crv::kCompressionPPM, 2, 700},   {crv::kCompressionZlib, 9, 1}};
  const std::size_t sizes[] = {1, 2, 699, 700, 701, 999, 1000, 1001, 2500, 3000, 5003};
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // indexes into cases and sizes
  for (std::size_t c = 0; c < std::size(cases); ++c)
    for (std::size_t k = 0; k < std::size(sizes); ++k)
      // One-byte blocks compress each byte on its own: a thousand of them show every
      // block boundary, and the larger sizes would only add minutes of compressor
      // set-ups under the emulator.
      if (cases[c].BlockSize != 1 || sizes[k] <= 1001) pairs.emplace_back(c, k);
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::shuffle(pairs.begin(), pairs.end(), std::mt19937(seed));
  // The first rounds cover every algorithm and every size, each in the pair of fewest
  // blocks there is (a thousand one-byte blocks take seconds alone under the sanitizers).
  auto blocks = [&](const std::pair<std::size_t, std::size_t>& p) {
    return cases[p.first].BlockSize > 0 ? sizes[p.second] / static_cast<std::size_t>(cases[p.first].BlockSize) : 0;
  };
  auto byBlocks = pairs;
  std::stable_sort(byBlocks.begin(), byBlocks.end(), [&](const auto& a, const auto& b) { return blocks(a) < blocks(b); });
  std::vector<bool> caseSeen(std::size(cases)), sizeSeen(std::size(sizes));
  std::vector<std::pair<std::size_t, std::size_t>> first;
  for (const auto& p : byBlocks)
    if (!caseSeen[p.first] || !sizeSeen[p.second]) {
      caseSeen[p.first] = sizeSeen[p.second] = true;
      first.push_back(p);
    }
  std::erase_if(pairs, [&](const auto& p) { return std::find(first.begin(), first.end(), p) != first.end(); });
  pairs.insert(pairs.begin(), first.begin(), first.end());
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(1), static_cast<int>(first.size()),
                                            static_cast<int>(pairs.size()));
       rounds.Next();) {
    const Case& c = cases[pairs[static_cast<std::size_t>(rounds.Round())].first];
    const std::size_t size = sizes[pairs[static_cast<std::size_t>(rounds.Round())].second];
    SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.Algorithm) << " mode " << int(c.Mode)
                                      << " block " << c.BlockSize << " size " << size);
    const Bytes value = crv::testing::TextLike(size, static_cast<unsigned>(size));
    const TCrvBlobDescriptor d = Descriptor(c.Algorithm, c.Mode, c.BlockSize);
    const StreamResult expected = ThroughStream(value, d);
    TCrvEncodedBlobValue e;
    e.Encode(value.data(), static_cast<Int64>(value.size()), d);
    EXPECT_EQ(Stored(e), expected.Stored);
    EXPECT_EQ(e.StoredSize(), static_cast<Int64>(expected.Stored.size()));
    EXPECT_EQ(e.BlockCount(), expected.BlockCount);
    EXPECT_EQ(e.LogicalSize(), expected.LogicalSize);
    EXPECT_EQ(e.LogicalSize(), static_cast<Int64>(size));
    // And a stream opened over the stored bytes reads the value back.
    TCrvTemporaryStream under;
    if (e.StoredSize() > 0) under.Write(e.Data(), e.StoredSize());
    TCrvBlobDescriptor stored = d;
    stored.BlockCount = e.BlockCount();
    stored.UncompressedSize = e.LogicalSize();
    TCrvCompressedBLOBStream reader(&under, false, false, stored);
    EXPECT_EQ(ReadAll(reader), value);
  }
}

TEST(CrvEncodedBlobValue, EmptyValueHasNoBytes) {
  TCrvEncodedBlobValue e;
  const Bytes value = crv::testing::TextLike(10);
  e.Encode(value.data(), 10, Descriptor(crv::kCompressionZlib, 6, 4));
  EXPECT_EQ(e.BlockCount(), 3);
  // Encoding again replaces the earlier value, here by none.
  e.Encode(nullptr, 0, Descriptor(crv::kCompressionZlib, 6, 4));
  EXPECT_EQ(e.Data(), nullptr);
  EXPECT_EQ(e.StoredSize(), 0);
  EXPECT_EQ(e.BlockCount(), 0);
  EXPECT_EQ(e.LogicalSize(), 0);
}

TEST(CrvEncodedBlobValue, ReleaseHandsTheBlockOver) {
  TCrvEncodedBlobValue e;
  const Bytes value = crv::testing::TextLike(300);
  e.Encode(value.data(), 300, Descriptor(crv::kCompressionNone, 0, 100));
  fw::Byte* block = e.Release();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(crv::MemoryManager.GetMemSize(block), 300);
  EXPECT_EQ(std::memcmp(block, value.data(), 300), 0);
  EXPECT_EQ(e.Data(), nullptr);
  EXPECT_EQ(e.StoredSize(), 0);
  crv::MemoryManager.FreeAndNil(block);
}

// The stream's error for a block the algorithm refuses to compress, and nothing kept.
TEST(CrvEncodedBlobValue, CompressionFailureRaises10085) {
  TCrvEncodedBlobValue e;
  const Raise r = Raised([&] { e.Encode(reinterpret_cast<const fw::Byte*>("abc"), 3, Descriptor(crv::kCompressionBZip, 0, 1000)); });
  EXPECT_EQ(r.Message, u"Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 3, OutSize = 0 - Native error: 10085");
  EXPECT_EQ(e.Data(), nullptr);
  EXPECT_EQ(e.StoredSize(), 0);
  // The failure of a later block frees what the earlier ones came to.
  const Bytes value = crv::testing::TextLike(2500);
  EXPECT_EQ(Raised([&] { e.Encode(value.data(), 2500, Descriptor(crv::kCompressionBZip, 0, 1000)); }).NativeError,
            10085);
  EXPECT_EQ(e.Data(), nullptr);
}

}  // namespace

}  // namespace crv::testing::encoded_blob_value
