#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/tests/CrvTestSupport.h"

using crv::ECrvException;
using crv::MemoryManager;

using crv::testing::ExpectCrvError;

TEST(CrvMemory, BlocksKnowTheirSizeAndAllocMemZeroes) {
  EXPECT_EQ(MemoryManager.GetMemSize(nullptr), 0);
  void* p = MemoryManager.GetMem(100);
  EXPECT_EQ(MemoryManager.GetMemSize(p), 100);
  std::memset(p, 0x5A, 100);  // the whole block is usable
  MemoryManager.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);

  auto* z = static_cast<unsigned char*>(MemoryManager.AllocMem(16));
  EXPECT_EQ(MemoryManager.GetMemSize(z), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0) << i;
  MemoryManager.FreeAndNil(z);
  EXPECT_EQ(z, nullptr);
}

// Zeroed blocks come from memory the heap recycles (a freed, dirtied block of the same size)
// as well as from fresh heap growth and separately mapped large blocks: each must read as
// zeros and keep a sound trailer.
TEST(CrvMemory, AllocMemZeroesRecycledAndFreshBlocks) {
  for (const crv::Int64 size : {crv::Int64{1}, crv::Int64{8192}, crv::Int64{8192 * 64}, crv::Int64{4 << 20}}) {
    std::vector<void*> dirty;
    for (int i = 0; i < 8; ++i) {
      dirty.push_back(MemoryManager.GetMem(size));
      std::memset(dirty.back(), 0xA5, static_cast<std::size_t>(size));
    }
    for (void*& p : dirty) MemoryManager.FreeAndNillMem(p);
    std::vector<unsigned char*> zeroed;
    for (int i = 0; i < 8; ++i) zeroed.push_back(static_cast<unsigned char*>(MemoryManager.AllocMem(size)));
    for (unsigned char*& z : zeroed) {
      crv::Int64 nonZero = 0;
      for (crv::Int64 i = 0; i < size; ++i) nonZero += z[i] != 0;
      EXPECT_EQ(nonZero, 0) << size;
      EXPECT_NO_THROW(MemoryManager.FreeAndNil(z)) << size;
    }
  }
}

TEST(CrvMemory, GetMemRefusals) {
  ExpectCrvError([] { MemoryManager.GetMem(0); }, 30286, u"Cannot allocate 0 bytes - Native error: 30286");
  ExpectCrvError([] { MemoryManager.AllocMem(0); }, 30286, u"Cannot allocate 0 bytes - Native error: 30286");
  // Sizes the 32-bit size field cannot hold are refused, never truncated.
  ExpectCrvError([] { MemoryManager.GetMem(-5); }, 30015,
                 u"GetMem error: Invalid block size -5 - Native error: 30015");
  ExpectCrvError([] { MemoryManager.GetMem(0x7FFFFFFF); }, 30015, u"GetMem error: Out of memory - Native error: 30015");
  ExpectCrvError([] { MemoryManager.GetMem(0x100000010LL); }, 30015,
                 u"GetMem error: Out of memory - Native error: 30015");
}

TEST(CrvMemory, OverrunIsReportedAfterTheBlockIsFreed) {
  void* p = MemoryManager.GetMem(10);
  static_cast<unsigned char*>(p)[10] = 0;  // one byte past the end: the trailer
  ExpectCrvError([&] { MemoryManager.FreeAndNillMem(p); }, 30137, u"Memory overrun detected - Native error: 30137");
  EXPECT_EQ(p, nullptr);
}

TEST(CrvMemory, ForeignPointersAreRefused) {
  // Readable memory with no block header in front of the pointer.
  std::vector<unsigned char> raw(64, 0x11);
  void* foreign = raw.data() + 16;
  void* const original = foreign;
  ExpectCrvError([&] { MemoryManager.FreeAndNillMem(foreign); }, 30001, u"Invalid pointer - Native error: 30001");
  EXPECT_EQ(foreign, original);
  ExpectCrvError([&] { MemoryManager.GetMemSize(foreign); }, 30005, u"Invalid pointer - Native error: 30005");
  ExpectCrvError([&] { MemoryManager.ReallocMem(foreign, 20, false); }, 30014,
                 u"ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(foreign, original);
}

TEST(CrvMemory, NullPointersEndInEngineErrors) {
  void* p = nullptr;
  try {
    MemoryManager.FreeAndNillMem(p);
    ADD_FAILURE();
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, 30138);
    EXPECT_EQ(e.Message().rfind(u"FreeAndNillMem error: ", 0), 0u);
  }
  try {
    MemoryManager.ReallocMem(p, 10, true);
    ADD_FAILURE();
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, 30014);
    EXPECT_EQ(e.Message().rfind(u"ReallocMem error: ", 0), 0u);
  }
  EXPECT_EQ(p, nullptr);
}

// A block resized (larger or smaller) keeps its guard behind the new end: a write past
// it is still found when the block is freed.
TEST(CrvMemory, ResizedBlocksKeepTheirOverrunGuard) {
  for (Int64 size : {Int64{1} << 20, Int64{5}}) {
    void* v = MemoryManager.GetMem(100);
    MemoryManager.ReallocMem(v, size, false);
    ASSERT_EQ(MemoryManager.GetMemSize(v), size);
    static_cast<unsigned char*>(v)[size] = 0xEE;
    try {
      MemoryManager.FreeAndNillMem(v);
      ADD_FAILURE() << size;
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, 30137) << size;
    }
  }
}

TEST(CrvMemory, ReallocMemMovesAndZeroFills) {
  auto* p = static_cast<unsigned char*>(MemoryManager.GetMem(10));
  for (int i = 0; i < 10; ++i) p[i] = static_cast<unsigned char>(i + 1);
  MemoryManager.Realloc(p, 20, true);
  EXPECT_EQ(MemoryManager.GetMemSize(p), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);

  void* v = p;
  MemoryManager.ReallocMem(v, 10, false);
  EXPECT_EQ(MemoryManager.GetMemSize(v), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<unsigned char*>(v)[i], i + 1);

  MemoryManager.ReallocMemZeroed(v, 12);
  EXPECT_EQ(static_cast<unsigned char*>(v)[10], 0);
  EXPECT_EQ(static_cast<unsigned char*>(v)[11], 0);
  MemoryManager.FreeAndNillMem(v);
}

TEST(CrvMemory, ReallocMemWrapsInnerErrors) {
  void* p = MemoryManager.GetMem(8);
  ExpectCrvError([&] { MemoryManager.ReallocMem(p, 0, false); }, 30014,
                 u"ReallocMem error: Cannot allocate 0 bytes - Native error: 30286 - Native error: 30014");
  EXPECT_NE(p, nullptr);  // the old block is still there
  EXPECT_EQ(MemoryManager.GetMemSize(p), 8);

  // An overrun of the old block is found when it is freed: the old block is gone, p is
  // null, and the new block is not leaked (the leak checker of the native build sees it).
  static_cast<unsigned char*>(p)[8] = 0;
  ExpectCrvError([&] { MemoryManager.ReallocMem(p, 16, true); }, 30014,
                 u"ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: 30014");
  EXPECT_EQ(p, nullptr);
}

TEST(CrvMemory, SafeMoveMatchesMemmove) {
  // Distances -5..5 (the byte loops at 1..3 in both directions and the block move around
  // them) over overlapping ranges.
  for (int distance = -5; distance <= 5; ++distance) {
    unsigned char a[32], b[32];
    for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 7 + 1);
    crv::SafeMove(a + 10, a + 10 + distance, 8);
    std::memmove(b + 10 + distance, b + 10, 8);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "distance " << distance;
  }
  unsigned char c[4] = {1, 2, 3, 4};
  crv::SafeMove(c, c + 1, 0);
  EXPECT_EQ(c[1], 2);
}

TEST(CrvMemory, UsableMemoryOfA32BitProcessIsBoundByItsAddressSpace) {
  constexpr std::uint64_t kGB = std::uint64_t{1} << 30;
  struct Case { std::uint64_t physical, addressLeft; std::size_t pointer; std::int64_t usable; };
  const Case cases[] = {
      {16 * kGB, 3 * kGB / 2, 4, static_cast<std::int64_t>(3 * kGB / 2)},  // 2 GB process, half used
      {16 * kGB, UINT64_MAX, 4, static_cast<std::int64_t>(UINT32_MAX)},     // the 32-bit count's limit
      {kGB, 3 * kGB / 2, 4, static_cast<std::int64_t>(kGB)},               // memory is the tighter bound
      {16 * kGB, 3 * kGB / 2, 8, static_cast<std::int64_t>(16 * kGB)},     // 64-bit: memory only
      {UINT64_MAX, UINT64_MAX, 8, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(crv::UsableMemory(c.physical, c.addressLeft, c.pointer), c.usable) << c.physical << " " << c.pointer;
  EXPECT_GT(MemoryManager.GetAvailableMemory(), 0);
}
