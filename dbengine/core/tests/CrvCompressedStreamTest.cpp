#include "dbengine/core/CrvCompressedStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/core/tests/TestData.h"

namespace {

using crv::TCrvBlobDescriptor;
using crv::TCrvCompressedBLOBStream;
using crv::TCrvCompressedStreamBlockHeader;
using crv::TCrvMemoryStream;
using crv::TCrvTemporaryStream;
using crv::testing::Bytes;
using crv::testing::Raise;
using crv::testing::Raised;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;
using fw::Int64;
using fw::TSeekOrigin;
using fw::UnicodeString;

constexpr int kBlock = 1000;

TCrvBlobDescriptor Descriptor(std::uint8_t alg = crv::kCompressionZlib, std::uint8_t mode = 6, int blockSize = kBlock) {
  TCrvBlobDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  return d;
}

// The chain as stored: each header with its position, read field by field.
struct Stored {
  Int64 position;
  TCrvCompressedStreamBlockHeader header;
};
std::vector<Stored> Chain(fw::TStream& underlying, Int64 start, Int64 count) {
  std::vector<Stored> out;
  Int64 at = start;
  for (Int64 i = 0; i < count; i++) {
    fw::Byte bytes[crv::kCrvBlockHeaderSize];
    underlying.SetPosition(at);
    EXPECT_EQ(underlying.Read(bytes, crv::kCrvBlockHeaderSize), crv::kCrvBlockHeaderSize);
    out.push_back({at, crv::ReadBlockHeader(bytes)});
    at += out.back().header.NextHeaderDistance;
  }
  return out;
}

TEST(CrvBlockHeader, FieldsAreLittleEndian) {
  TCrvCompressedStreamBlockHeader h{0x01020304, 0x0A0B0C0D, 0xCA6598D0u, 0x1122334455667788};
  fw::Byte bytes[crv::kCrvBlockHeaderSize];
  crv::WriteBlockHeader(h, bytes);
  const Bytes expected{0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0xD0, 0x98,
                       0x65, 0xCA, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(Bytes(bytes, bytes + 20), expected);
  const TCrvCompressedStreamBlockHeader back = crv::ReadBlockHeader(bytes);
  EXPECT_EQ(back.CompressedSize, h.CompressedSize);
  EXPECT_EQ(back.UncompressedSize, h.UncompressedSize);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.NextHeaderDistance, h.NextHeaderDistance);
}

TEST(CrvBlockHeader, DefaultBlockSizeByMode) {
  const int expected[] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
  for (int mode = 0; mode <= 9; mode++) EXPECT_EQ(crv::DefaultBlockSize(static_cast<std::uint8_t>(mode)), expected[mode]);
}

TEST(CrvBlockHeadersArray, GrowsAndShrinksInSteps) {
  crv::TCrvCompressedStreamBlockHeadersArray a;
  a.SetCount(1);
  EXPECT_EQ(a.Capacity(), 20);  // the growth step doubles first
  a.SetCount(21);
  EXPECT_EQ(a.Capacity(), 60);
  a.SetCount(55);  // within the shrink step: the capacity stays
  EXPECT_EQ(a.Capacity(), 60);
  a.SetCount(5);
  EXPECT_EQ(a.Capacity(), 5);
  a.Append({1, 2, 3, 4}, 99);
  EXPECT_EQ(a.Count(), 6);
  EXPECT_EQ(a.Header(5).Crc32, 3u);
  EXPECT_EQ(a.Position(5), 99);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
}

// A value written in one call of 2.5 blocks: three blocks, each header's distance to the
// next is 20 + its compressed size, and nothing else in the underlying stream.
TEST(CrvCompressedBLOBStream, WritesBlocksAsTheFileFormatFixes) {
  const Bytes value = crv::testing::TextLike(2500);
  TCrvTemporaryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor());
  WriteBytes(s, value);
  EXPECT_EQ(s.BlockCount(), 3);
  EXPECT_EQ(s.UncompressedSize(), 2500);
  EXPECT_EQ(s.GetSize(), 2500);
  EXPECT_EQ(s.GetPosition(), 2500);

  const auto chain = Chain(underlying, 0, 3);
  const int sizes[] = {1000, 1000, 500};
  Int64 total = 0;
  for (int i = 0; i < 3; i++) {
    const auto& h = chain[i].header;
    EXPECT_EQ(h.UncompressedSize, sizes[i]);
    EXPECT_EQ(h.NextHeaderDistance, 20 + h.CompressedSize);
    EXPECT_EQ(h.Crc32, crv::CalcCRC32(0, value.data() + i * 1000, sizes[i]));
    total += h.NextHeaderDistance;
  }
  EXPECT_EQ(underlying.GetSize(), total);
  EXPECT_EQ(s.GetCompressedSize(), total);
  EXPECT_EQ(s.CompressedSize(), total - 60);
  EXPECT_DOUBLE_EQ(s.CompressionRate(), (1.0 - static_cast<double>(total - 60) / 2500) * 100);

  // Appending rewrites the partial block where it was; no fourth block.
  const Bytes more(10, 'z');
  WriteBytes(s, more);
  EXPECT_EQ(s.BlockCount(), 3);
  const auto after = Chain(underlying, 0, 3);
  EXPECT_EQ(after[2].position, chain[2].position);
  EXPECT_EQ(after[2].header.UncompressedSize, 510);
  EXPECT_EQ(underlying.GetSize(), after[2].position + after[2].header.NextHeaderDistance);
  Bytes expected = value;
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(s), expected);
}

// Every algorithm: a stored value opens again and reads back at any position, in chunks of
// any size.
TEST(CrvCompressedBLOBStream, ReopensAndReadsAnywhere) {
  const Bytes value = crv::testing::TextLike(3456, 5);
  for (std::uint8_t alg : {crv::kCompressionZlib, crv::kCompressionBZip, crv::kCompressionPPM}) {
    SCOPED_TRACE(int(alg));
    TCrvMemoryStream underlying;
    underlying.Write("prefix!", 7);  // the value starts behind other data
    TCrvBlobDescriptor d = Descriptor(alg, 1);
    d.StartPosition = 7;
    {
      TCrvCompressedBLOBStream s(&underlying, false, true, d);
      WriteBytes(s, Bytes(value.begin(), value.begin() + 1500));
      WriteBytes(s, Bytes(value.begin() + 1500, value.end()));
      d = s.Descriptor();
    }
    EXPECT_EQ(d.BlockCount, 4);
    EXPECT_EQ(d.UncompressedSize, 3456);

    TCrvCompressedBLOBStream s(&underlying, false, false, d);
    EXPECT_EQ(s.GetSize(), 3456);
    EXPECT_EQ(ReadAll(s), value);
    Bytes chunk(700);
    s.Seek(-1200, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Read(chunk.data(), 700), 700);
    EXPECT_EQ(chunk, Bytes(value.begin() + 2256, value.begin() + 2956));
    EXPECT_EQ(s.Read(chunk.data(), 700), 500);
    EXPECT_EQ(s.Read(chunk.data(), 700), 0);
    s.SetPosition(0);
    Bytes byByte;
    fw::Byte b;
    while (s.Read(&b, 1) == 1) byByte.push_back(b);
    EXPECT_EQ(byByte, value);
  }
}

TEST(CrvCompressedBLOBStream, WritesOnlyAtTheEnd) {
  const Bytes value = crv::testing::TextLike(1500);
  TCrvMemoryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor());
  WriteBytes(s, value);
  const Int64 stored = underlying.GetSize();
  s.SetPosition(100);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_EQ(underlying.GetSize(), stored);
  EXPECT_EQ(ReadAll(s), value);

  // Beyond the end: the gap reads as zeros.
  s.Seek(100, TSeekOrigin::soEnd);
  EXPECT_EQ(s.Write("y", 1), 1);
  Bytes expected = value;
  expected.resize(1600, 0);
  expected.push_back('y');
  EXPECT_EQ(ReadAll(s), expected);
  EXPECT_EQ(s.BlockCount(), 2);
  // Before the start is the start.
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soBeginning), 0);
}

TEST(CrvCompressedBLOBStream, SetSizeCutsAndGrows) {
  const Bytes value = crv::testing::TextLike(3000, 8);
  TCrvMemoryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor(crv::kCompressionZlib, 9));
  WriteBytes(s, value);
  ASSERT_EQ(s.BlockCount(), 3);

  s.SetSize(1500);
  EXPECT_EQ(s.BlockCount(), 2);
  EXPECT_EQ(s.UncompressedSize(), 1500);
  EXPECT_EQ(s.GetPosition(), 1500);
  auto chain = Chain(underlying, 0, 2);
  EXPECT_EQ(chain[1].header.UncompressedSize, 500);
  EXPECT_EQ(underlying.GetSize(), chain[1].position + 20 + chain[1].header.CompressedSize);
  EXPECT_EQ(ReadAll(s), Bytes(value.begin(), value.begin() + 1500));

  const Int64 stored = underlying.GetSize();
  s.SetSize(1000);  // a whole number of blocks: only the count shrinks
  EXPECT_EQ(s.BlockCount(), 1);
  EXPECT_EQ(underlying.GetSize(), stored);
  EXPECT_EQ(ReadAll(s), Bytes(value.begin(), value.begin() + 1000));

  s.SetSize(2200);  // growing adds zeros
  Bytes expected(value.begin(), value.begin() + 1000);
  expected.resize(2200, 0);
  EXPECT_EQ(ReadAll(s), expected);
  EXPECT_EQ(s.BlockCount(), 3);

  s.SetSize(0);
  EXPECT_EQ(s.BlockCount(), 0);
  EXPECT_EQ(s.CompressedSize(), 0);
  s.SetPosition(0);
  WriteBytes(s, Bytes{1, 2, 3});
  EXPECT_EQ(Chain(underlying, 0, 1)[0].header.UncompressedSize, 3);  // again from the start position
  EXPECT_EQ(ReadAll(s), (Bytes{1, 2, 3}));
}

TEST(CrvCompressedBLOBStream, EmptyValue) {
  TCrvMemoryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor(crv::kCompressionPPM, 3, 0));
  EXPECT_EQ(s.BlockSize(), 524288);
  EXPECT_EQ(s.BlockCount(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.CompressedSize(), 0);
  EXPECT_EQ(s.CompressionRate(), 0);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
}

TEST(CrvCompressedBLOBStream, DamagedBlocksFailWhenRead) {
  const Bytes value = crv::testing::TextLike(2500);
  TCrvMemoryStream underlying;
  TCrvBlobDescriptor d = Descriptor();
  {
    TCrvCompressedBLOBStream s(&underlying, false, true, d);
    WriteBytes(s, value);
    d = s.Descriptor();
  }
  const auto chain = Chain(underlying, 0, 3);
  auto rewriteHeader = [&](TCrvMemoryStream& u, int i, const TCrvCompressedStreamBlockHeader& h) {
    fw::Byte bytes[crv::kCrvBlockHeaderSize];
    crv::WriteBlockHeader(h, bytes);
    u.SetPosition(chain[i].position);
    u.Write(bytes, crv::kCrvBlockHeaderSize);
  };
  auto copyOf = [&] {
    auto u = std::make_unique<TCrvMemoryStream>();
    underlying.SaveToStream(*u);
    return u;
  };

  {  // a wrong checksum shows on the first read of that block, not on opening
    auto u = copyOf();
    auto h = chain[1].header;
    h.Crc32 ^= 1;
    rewriteHeader(*u, 1, h);
    TCrvCompressedBLOBStream s(u.get(), false, false, d);
    char buf[10];
    EXPECT_EQ(s.Read(buf, 10), 10);
    s.SetPosition(1500);
    const Raise e = Raised([&] { s.Read(buf, 10); });
    EXPECT_EQ(e.NativeError, 10089);
    EXPECT_EQ(e.Message, fw::Format(u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d - Native error: 10089",
                                    {chain[1].header.Crc32, h.Crc32}));
  }
  {  // damaged compressed bytes
    auto u = copyOf();
    u->SetPosition(chain[2].position + 22);
    u->Write("\xFF\xFF\xFF\xFF", 4);
    TCrvCompressedBLOBStream s(u.get(), false, false, d);
    s.SetPosition(2100);
    char buf[10];
    const Raise e = Raised([&] { s.Read(buf, 10); });
    EXPECT_EQ(e.NativeError, 10087);
    EXPECT_EQ(e.Message, fw::Format(u"Decompress buffer failed. CompAlg = 1, InSize = %d, OutSize = 500 - Native error: 10087",
                                    {chain[2].header.CompressedSize}));
  }
  {  // a chain that ends early
    auto u = copyOf();
    u->SetSize(chain[2].position + 10);
    const Raise e = Raised([&] { TCrvCompressedBLOBStream s(u.get(), false, false, d); });
    EXPECT_EQ(e.Message, fw::Format(u"Stream size = %d too small. Should be at least = %d - Native error: 10082",
                                    {chain[2].position + 10, chain[2].position + 20}));
    TCrvCompressedBLOBStream s(u.get(), true, false, d);
    EXPECT_EQ(s.BlockCount(), 2);
    EXPECT_EQ(ReadAll(s), Bytes(value.begin(), value.begin() + 2000));
    // The same with the header there but its compressed bytes cut off.
    auto v = copyOf();
    v->SetSize(chain[2].position + 25);
    {  // without tolerance it opens, and the short block fails when read
      TCrvCompressedBLOBStream strict(v.get(), false, false, d);
      EXPECT_EQ(strict.BlockCount(), 3);
      strict.SetPosition(2100);
      char buf[10];
      EXPECT_EQ(Raised([&] { strict.Read(buf, 10); }).NativeError, 10086);
    }
    TCrvCompressedBLOBStream t(v.get(), true, false, d);
    EXPECT_EQ(t.BlockCount(), 2);
  }
  // A distance that points back into the chain, or past any position a stream can have,
  // is not followed.
  for (const Int64 distance : {Int64{0}, Int64{19}, std::numeric_limits<Int64>::max()}) {
    SCOPED_TRACE(distance);
    auto u = copyOf();
    auto h = chain[1].header;
    h.NextHeaderDistance = distance;
    rewriteHeader(*u, 1, h);
    EXPECT_EQ(Raised([&] { TCrvCompressedBLOBStream s(u.get(), true, false, d); }).NativeError, 10083);
  }
}

// Every block but the last holds exactly the block size and the last 1 to the block size: a
// chain whose headers say otherwise is damaged and refused when opened (a last block of 0
// would cut the value short, a negative one make its size negative), truncation tolerated
// or not.
TEST(CrvCompressedBLOBStream, DamagedBlockSizesAreRefusedAtOpen) {
  TCrvMemoryStream underlying;
  TCrvBlobDescriptor d = Descriptor();
  {
    TCrvCompressedBLOBStream s(&underlying, false, true, d);
    WriteBytes(s, crv::testing::TextLike(2500));
    d = s.Descriptor();
  }
  const auto chain = Chain(underlying, 0, 3);
  struct Case {
    int block;
    fw::Int32 size;
  };
  const Case cases[] = {{2, 0},    {2, -1},  {2, std::numeric_limits<fw::Int32>::min()}, {2, 1001},
                        {1, 999},  {1, 0},   {0, 5000},                                  {0, -1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "block " << c.block << " size " << c.size);
    TCrvMemoryStream u;
    underlying.SaveToStream(u);
    TCrvCompressedStreamBlockHeader h = chain[static_cast<std::size_t>(c.block)].header;
    h.UncompressedSize = c.size;
    fw::Byte bytes[crv::kCrvBlockHeaderSize];
    crv::WriteBlockHeader(h, bytes);
    u.SetPosition(chain[static_cast<std::size_t>(c.block)].position);
    u.Write(bytes, crv::kCrvBlockHeaderSize);
    for (const bool tolerate : {false, true}) {
      u.SetPosition(0);
      const Raise e = Raised([&] { TCrvCompressedBLOBStream s(&u, tolerate, false, d); });
      EXPECT_EQ(e.Message, fw::Format(u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d - Native error: 10088",
                                      {kBlock, c.size}));
    }
  }
  // A chain cut short keeps its complete blocks, which are full blocks.
  TCrvMemoryStream cut;
  underlying.SaveToStream(cut);
  cut.SetSize(chain[2].position);
  cut.SetPosition(0);
  TCrvCompressedBLOBStream s(&cut, true, false, d);
  EXPECT_EQ(s.GetSize(), 2000);
}

// A last block whose header under-states its length opens with the shorter value, and the
// read that loads it finds the length mismatch (10088): zlib and bzip2 grow their output
// past the expectation; the PPM decoder stops at the expected size and fails (10087).
TEST(CrvCompressedBLOBStream, UnderStatedLastBlockIsALengthMismatch) {
  struct Case {
    std::uint8_t alg;
    int code;
  };
  for (const Case c : {Case{crv::kCompressionZlib, 10088}, Case{crv::kCompressionBZip, 10088},
                       Case{crv::kCompressionPPM, 10087}}) {
    SCOPED_TRACE(int(c.alg));
    TCrvMemoryStream u;
    TCrvBlobDescriptor d = Descriptor(c.alg, 1);
    {
      TCrvCompressedBLOBStream s(&u, false, true, d);
      WriteBytes(s, crv::testing::TextLike(2500, 9));
      d = s.Descriptor();
    }
    const auto chain = Chain(u, 0, 3);
    TCrvCompressedStreamBlockHeader h = chain[2].header;
    h.UncompressedSize = 400;
    fw::Byte bytes[crv::kCrvBlockHeaderSize];
    crv::WriteBlockHeader(h, bytes);
    u.SetPosition(chain[2].position);
    u.Write(bytes, crv::kCrvBlockHeaderSize);
    for (const bool tolerate : {false, true}) {
      u.SetPosition(0);
      TCrvCompressedBLOBStream s(&u, tolerate, false, d);
      EXPECT_EQ(s.GetSize(), 2400);
      s.SetPosition(2100);
      char buf[10];
      const Raise e = Raised([&] { s.Read(buf, 10); });
      EXPECT_EQ(e.NativeError, c.code);
      if (c.code == 10088) {
        EXPECT_EQ(e.Message, fw::Format(u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d - Native error: 10088",
                                        {500, 400}));
      }
    }
  }
}

// A descriptor that counts more blocks than the stream holds is a chain that ends early: the
// stored last block is a partial one, which is no damage of its own. Strict opening reports
// the short stream (10082); with truncation tolerated the stored blocks open and read back.
TEST(CrvCompressedBLOBStream, DescriptorClaimingMoreBlocksThanStored) {
  const Bytes value = crv::testing::TextLike(2500, 2);
  TCrvMemoryStream u;
  TCrvBlobDescriptor d = Descriptor();
  {
    TCrvCompressedBLOBStream s(&u, false, true, d);
    WriteBytes(s, value);
    d = s.Descriptor();
  }
  ASSERT_EQ(d.BlockCount, 3);
  for (const Int64 claimed : {Int64{4}, Int64{7}}) {
    SCOPED_TRACE(claimed);
    TCrvBlobDescriptor more = d;
    more.BlockCount = claimed;
    u.SetPosition(0);
    const Raise e = Raised([&] { TCrvCompressedBLOBStream s(&u, false, false, more); });
    EXPECT_EQ(e.Message, fw::Format(u"Stream size = %d too small. Should be at least = %d - Native error: 10082",
                                    {u.GetSize(), u.GetSize() + 20}));
    u.SetPosition(0);
    TCrvCompressedBLOBStream s(&u, true, false, more);
    EXPECT_EQ(s.BlockCount(), 3);
    EXPECT_EQ(s.Descriptor().BlockCount, 3);
    EXPECT_EQ(s.GetSize(), 2500);
    EXPECT_EQ(ReadAll(s), value);
  }
}

// Seeded mutations of stored chains (headers and compressed bytes) of every algorithm: each
// opens and reads back completely or raises the engine's error; an opened value is never
// longer than its blocks can hold.
TEST(CrvCompressedBLOBStream, MutatedChainsFailCleanly) {
  std::uint32_t seed = 77;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const std::uint8_t alg : {crv::kCompressionZlib, crv::kCompressionBZip, crv::kCompressionPPM}) {
    SCOPED_TRACE(int(alg));
    TCrvMemoryStream stored;
    TCrvBlobDescriptor d = Descriptor(alg, 1);
    {
      TCrvCompressedBLOBStream s(&stored, false, true, d);
      WriteBytes(s, crv::testing::TextLike(2500, 5));
      d = s.Descriptor();
    }
    const auto chain = Chain(stored, 0, 3);
    for (int round = 0; round < 60; ++round) {
      TCrvMemoryStream u;
      stored.SaveToStream(u);
      auto* bytes = static_cast<fw::Byte*>(u.Memory());
      const int changes = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < changes; ++k) {
        // Mostly a header's fields, sometimes the compressed bytes.
        const Int64 at = next() % 3 != 0 ? chain[next() % 3].position + next() % 20
                                         : static_cast<Int64>(next() % static_cast<std::uint32_t>(u.GetSize()));
        bytes[at] = static_cast<fw::Byte>(next());
      }
      for (const bool tolerate : {false, true}) {
        u.SetPosition(0);
        try {
          TCrvCompressedBLOBStream s(&u, tolerate, false, d);
          EXPECT_LE(s.GetSize(), s.BlockCount() * kBlock);
          EXPECT_GE(s.GetSize(), 0);
          ReadAll(s);
        } catch (const crv::ECrvException&) {
        }
      }
    }
  }
}

// The compressed size is the sum of the stored blocks' compressed sizes through every kind
// of change: appends, rewrites of the last block, growth, cuts and failed appends.
TEST(CrvCompressedBLOBStream, CompressedSizeFollowsEveryChange) {
  TCrvMemoryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor(crv::kCompressionZlib, 9));
  auto stored = [&] {
    Int64 sum = 0;
    for (const auto& b : Chain(underlying, 0, s.BlockCount())) sum += b.header.CompressedSize;
    return sum;
  };
  WriteBytes(s, crv::testing::TextLike(2500, 3));
  EXPECT_EQ(s.CompressedSize(), stored());
  WriteBytes(s, crv::testing::Random(300, 3));  // rewrites the last block
  EXPECT_EQ(s.CompressedSize(), stored());
  s.SetSize(25000);
  EXPECT_EQ(s.BlockCount(), 25);
  EXPECT_EQ(s.CompressedSize(), stored());
  s.SetSize(4200);
  EXPECT_EQ(s.CompressedSize(), stored());
  s.SetSize(3000);
  EXPECT_EQ(s.CompressedSize(), stored());
  s.SetPosition(3000);
  WriteBytes(s, crv::testing::Random(1500, 4));
  EXPECT_EQ(s.CompressedSize(), stored());
  TCrvBlobDescriptor d = s.Descriptor();
  TCrvCompressedBLOBStream reopened(&underlying, false, false, d);
  EXPECT_EQ(reopened.CompressedSize(), s.CompressedSize());
  s.SetSize(0);
  EXPECT_EQ(s.CompressedSize(), 0);
}

TEST(CrvCompressedBLOBStream, CompressionFailureRaises10085) {
  TCrvMemoryStream underlying;
  TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor(crv::kCompressionBZip, 0));
  const Raise e = Raised([&] { s.Write("abc", 3); });
  EXPECT_EQ(e.Message, u"Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 3, OutSize = 0 - Native error: 10085");
  EXPECT_EQ(s.BlockCount(), 0);
}

// A block that cannot be compressed again (here: a value stored with bzip2, reopened with a
// mode that bzip2 refuses) leaves the value as it was, for appending and for truncating.
TEST(CrvCompressedBLOBStream, FailedRecompressionKeepsTheValue) {
  const Bytes value = crv::testing::TextLike(1500);
  TCrvMemoryStream underlying;
  TCrvBlobDescriptor d = Descriptor(crv::kCompressionBZip, 1);
  {
    TCrvCompressedBLOBStream s(&underlying, false, true, d);
    WriteBytes(s, value);
    d = s.Descriptor();
  }
  d.CompressionMode = 0;
  TCrvCompressedBLOBStream s(&underlying, false, false, d);
  s.Seek(0, TSeekOrigin::soEnd);
  EXPECT_EQ(Raised([&] { s.Write("z", 1); }).NativeError, 10085);
  EXPECT_EQ(ReadAll(s), value);
  EXPECT_EQ(Raised([&] { s.SetSize(1200); }).NativeError, 10085);
  EXPECT_EQ(ReadAll(s), value);
}

// A write that fails part of the way (here: the underlying stream takes no more bytes)
// keeps the complete blocks only, and a later write goes on behind them.
TEST(CrvCompressedBLOBStream, FailedAppendLeavesAConsistentValue) {
  struct Limited : TCrvMemoryStream {
    Int64 Limit = std::numeric_limits<Int64>::max();
    Int64 Write(const void* buffer, Int64 count) override {
      return GetPosition() + count > Limit ? 0 : TCrvMemoryStream::Write(buffer, count);
    }
  };
  const Bytes first = crv::testing::TextLike(1000, 2);
  const Bytes more = crv::testing::Random(2500, 3);  // blocks of a little more than 1000 bytes
  // The room left fails the first new block, or the second.
  const struct {
    Int64 room, kept;
  } cases[] = {{30, 1000}, {1500, 2000}};
  for (const auto& [room, keptExpected] : cases) {
    SCOPED_TRACE(room);
    Limited underlying;
    TCrvCompressedBLOBStream s(&underlying, false, true, Descriptor());
    WriteBytes(s, first);
    underlying.Limit = underlying.GetSize() + room;
    const Raise e = Raised([&] { s.Write(more.data(), static_cast<Int64>(more.size())); });
    EXPECT_TRUE(e.NativeError == 10100 || e.NativeError == 10101) << e.NativeError;
    const Int64 kept = s.GetSize();
    EXPECT_EQ(kept, keptExpected);
    EXPECT_EQ(s.GetPosition(), kept);
    Bytes expected = first;
    expected.insert(expected.end(), more.begin(), more.begin() + (kept - 1000));
    EXPECT_EQ(ReadAll(s), expected);

    underlying.Limit = std::numeric_limits<Int64>::max();
    s.SetPosition(kept);
    WriteBytes(s, more);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(ReadAll(s), expected);
    TCrvCompressedBLOBStream reopened(&underlying, false, false, s.Descriptor());
    EXPECT_EQ(ReadAll(reopened), expected);
  }
}

TEST(CrvCompressedBLOBStream, PlainValues) {
  const Bytes value = crv::testing::TextLike(300);
  TCrvMemoryStream underlying;
  underlying.Write("ab", 2);
  TCrvBlobDescriptor d = Descriptor(crv::kCompressionNone, 0, 0);
  d.StartPosition = 2;
  {
    TCrvCompressedBLOBStream s(&underlying, false, true, d);
    WriteBytes(s, value);
    EXPECT_EQ(s.GetSize(), 300);
    EXPECT_EQ(s.CompressedSize(), 300);
    EXPECT_EQ(s.CompressionRate(), 0);
    EXPECT_EQ(s.GetPosition(), 300);
    d = s.Descriptor();
  }
  EXPECT_EQ(underlying.GetSize(), 302);
  EXPECT_EQ(d.UncompressedSize, 300);
  {
    TCrvCompressedBLOBStream s(&underlying, false, false, d);
    EXPECT_EQ(ReadAll(s), value);
    s.SetPosition(100);
    WriteBytes(s, Bytes{'!'});  // plain values are written in place
    s.SetSize(150);
    EXPECT_EQ(underlying.GetSize(), 152);
    Bytes expected(value.begin(), value.begin() + 150);
    expected[100] = '!';
    EXPECT_EQ(ReadAll(s), expected);
  }
  d.UncompressedSize = 500;
  const Raise e = Raised([&] { TCrvCompressedBLOBStream s(&underlying, false, false, d); });
  EXPECT_EQ(e.Message, u"Stream size = 152 too small. Should be at least = 502 - Native error: 10081");
  TCrvCompressedBLOBStream tolerated(&underlying, true, false, d);
  EXPECT_EQ(tolerated.GetSize(), 500);
}

TEST(CrvCompressedBLOBStream, StartPositionOutsideTheUnderlyingStream) {
  struct NoSeek : TCrvMemoryStream {
    Int64 Seek(Int64, TSeekOrigin) override { return 0; }
  } underlying;
  TCrvBlobDescriptor d = Descriptor();
  d.StartPosition = 40;
  const Raise e = Raised([&] { TCrvCompressedBLOBStream s(&underlying, false, true, d); });
  EXPECT_EQ(e.Message, u"Cannot set stream position to 40. Position = 0, Size = 0 - Native error: 10103");
}

// ---- Whole values read without a stream -------------------------------------------------------

// What a reader gets from the stored bytes of one value: the bytes that a stream opened
// over them gives from its start (read in pieces, as a data set reads a field), or the
// engine error of the open or of a read.
struct Outcome {
  bool Failed = false;
  fw::Int32 Code = 0;
  UnicodeString Message;
  Bytes Value;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    if (o.Failed) *os << "error " << o.Code << " " << fw::ToUtf8(o.Message);
    else *os << o.Value.size() << " bytes";
  }
};

Outcome ThroughStream(const Bytes& stored, const TCrvBlobDescriptor& d) {
  Outcome o;
  try {
    TCrvMemoryStream u;
    if (!stored.empty()) u.Write(stored.data(), static_cast<Int64>(stored.size()));
    u.SetPosition(d.StartPosition);
    TCrvCompressedBLOBStream s(&u, false, false, d);
    s.SetPosition(0);
    fw::Byte piece[333];
    for (;;) {
      const Int64 n = s.Read(piece, sizeof piece);
      if (n <= 0) break;
      o.Value.insert(o.Value.end(), piece, piece + n);
    }
  } catch (const crv::ECrvException& e) {
    o = {true, e.NativeError, e.Message(), {}};
  }
  return o;
}

Outcome Whole(const Bytes& stored, const TCrvBlobDescriptor& d) {
  Outcome o;
  o.Value = {1, 2, 3};  // whatever the value held before is replaced
  try {
    crv::ReadWholeBlobValue(stored.empty() ? nullptr : stored.data(), static_cast<Int64>(stored.size()), d, o.Value);
  } catch (const crv::ECrvException& e) {
    o = {true, e.NativeError, e.Message(), {}};
  }
  return o;
}

// The stored bytes and the descriptor of a value written through a stream.
Bytes Store(const Bytes& value, TCrvBlobDescriptor& d) {
  TCrvMemoryStream u;
  if (d.StartPosition > 0) u.Write("ab", d.StartPosition);
  {
    TCrvCompressedBLOBStream s(&u, false, true, d);
    if (!value.empty()) WriteBytes(s, value);
    d = s.Descriptor();
  }
  const auto* p = static_cast<const fw::Byte*>(u.Memory());
  return Bytes(p, p + u.GetSize());
}

TEST(CrvWholeBlobValue, ReadsWhatAStreamReads) {
  struct Case {
    const char* name;
    std::uint8_t alg;
    int blockSize;
    std::size_t size;
    Int64 start;
  };
  const Case cases[] = {
      {"plain, empty", crv::kCompressionNone, 0, 0, 0},
      {"plain, one byte", crv::kCompressionNone, 0, 1, 0},
      {"plain, behind other bytes", crv::kCompressionNone, 0, 300, 2},
      {"plain, large", crv::kCompressionNone, 0, 70000, 0},
      {"zlib, part of a block", crv::kCompressionZlib, kBlock, 10, 0},
      {"zlib, exactly one block", crv::kCompressionZlib, kBlock, kBlock, 0},
      {"zlib, many blocks", crv::kCompressionZlib, kBlock, 5 * kBlock + 17, 0},
      {"zlib, blocks behind other bytes", crv::kCompressionZlib, kBlock, 2500, 2},
      {"bzip2, many blocks", crv::kCompressionBZip, kBlock, 3 * kBlock + 1, 0},
      {"ppm, many blocks", crv::kCompressionPPM, kBlock, 2 * kBlock + 999, 0},
      {"zlib, no block size given", crv::kCompressionZlib, 0, 40000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes value = crv::testing::TextLike(c.size, 9);
    TCrvBlobDescriptor d = Descriptor(c.alg, 1, c.blockSize);
    d.StartPosition = c.start;
    const Bytes stored = Store(Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(c.size)), d);
    const Outcome whole = Whole(stored, d);
    EXPECT_FALSE(whole.Failed) << fw::ToUtf8(whole.Message);
    EXPECT_EQ(whole.Value, Bytes(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(c.size)));
    EXPECT_EQ(whole, ThroughStream(stored, d));
  }
}

TEST(CrvWholeBlobValue, DamagedValuesRaiseTheStreamsErrors) {
  // A plain value longer than its bytes.
  TCrvBlobDescriptor plain = Descriptor(crv::kCompressionNone, 0, 0);
  const Bytes plainStored = Store(crv::testing::TextLike(100), plain);
  plain.UncompressedSize = 101;
  const Outcome tooShort = Whole(plainStored, plain);
  EXPECT_EQ(tooShort.Code, 10081);
  EXPECT_EQ(tooShort.Message, u"Stream size = 100 too small. Should be at least = 101 - Native error: 10081");
  EXPECT_EQ(tooShort, ThroughStream(plainStored, plain));
  // More stored bytes than the value's length: a stream reads them all, and so does the
  // whole read.
  plain.UncompressedSize = 60;
  EXPECT_EQ(Whole(plainStored, plain), ThroughStream(plainStored, plain));
  EXPECT_EQ(Whole(plainStored, plain).Value.size(), 100u);

  // A chain of blocks cut short, and a block whose bytes do not check.
  TCrvBlobDescriptor d = Descriptor(crv::kCompressionZlib, 6);
  const Bytes stored = Store(crv::testing::TextLike(2 * kBlock + 5, 3), d);
  const Bytes cut(stored.begin(), stored.end() - 30);
  EXPECT_TRUE(Whole(cut, d).Failed);
  EXPECT_EQ(Whole(cut, d), ThroughStream(cut, d));
  Bytes flipped = stored;
  flipped[crv::kCrvBlockHeaderSize + 3] ^= 0x40;
  EXPECT_TRUE(Whole(flipped, d).Failed);
  EXPECT_EQ(Whole(flipped, d), ThroughStream(flipped, d));

  // Nothing stored where the value claims bytes.
  const Outcome none = Whole({}, d);
  EXPECT_TRUE(none.Failed);
  EXPECT_EQ(none, ThroughStream({}, d));
}

// Seeded mutations of stored chains: the whole read and a stream agree on every one, bytes
// or error.
TEST(CrvWholeBlobValue, MutatedChainsGiveWhatAStreamGives) {
  std::uint32_t seed = 4242;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (const std::uint8_t alg : {crv::kCompressionNone, crv::kCompressionZlib, crv::kCompressionBZip,
                                 crv::kCompressionPPM}) {
    SCOPED_TRACE(int(alg));
    TCrvBlobDescriptor d = Descriptor(alg, 1, alg == crv::kCompressionNone ? 0 : kBlock);
    const Bytes stored = Store(crv::testing::TextLike(2600, 11), d);
    int failures = 0;
    for (int round = 0; round < 80; ++round) {
      Bytes mutated = stored;
      TCrvBlobDescriptor md = d;
      const int changes = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < changes; ++k) {
        switch (next() % 5) {
          case 0:  // a byte of a block header (or of the plain bytes)
            mutated[next() % crv::kCrvBlockHeaderSize] = static_cast<fw::Byte>(next());
            break;
          case 1:  // a byte anywhere
            mutated[next() % mutated.size()] = static_cast<fw::Byte>(next());
            break;
          case 2:  // cut short
            mutated.resize(next() % (mutated.size() + 1));
            if (mutated.empty()) mutated.push_back(0);
            break;
          case 3:  // the length the record claims
            md.UncompressedSize = static_cast<Int64>(next() % 5000) - 10;
            break;
          default:  // the block count the record claims
            md.BlockCount = static_cast<Int64>(next() % 8);
            break;
        }
      }
      const Outcome whole = Whole(mutated, md);
      EXPECT_EQ(whole, ThroughStream(mutated, md)) << "round " << round;
      failures += whole.Failed ? 1 : 0;
    }
    if (alg != crv::kCompressionNone) { EXPECT_GT(failures, 0); }
  }
}

}  // namespace
