// The pool of page buffers carved out of large blocks, alone and under a page manager:
// buffers that never overlap and start on cache lines, re-use of buffers given back, blocks
// that grow in few steps and go back to the system only when no buffer is in use, and pages
// whose buffers come from it through eviction, enlargement and a change of page size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvPageBuffers.h"
#include "dbengine/storage/CrvPageCache.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

constexpr Word kPooledPageType = 12;

void FillPoolBuffer(Byte* p, Int32 size, Byte marker) { std::memset(p, marker, static_cast<std::size_t>(size)); }
bool PoolBufferHolds(const Byte* p, Int32 size, Byte marker) {
  for (Int32 i = 0; i < size; ++i)
    if (p[i] != marker) return false;
  return true;
}

// Sizes from the smallest page to the largest a 16-bit page size allows, odd ones among
// them; each taken often enough to need several blocks.
TEST(CrvPageBufferPool, BuffersOfEverySizeAreAlignedApartAndReused) {
  for (const Int32 size : {64, 100, 1000, 4096, 8192, 65535}) {
    SCOPED_TRACE(size);
    TCrvPageBufferPool pool(size);
    const std::size_t count = 3 * TCrvPageBufferPool::kFirstBlockBytes / static_cast<std::size_t>(size) + 5;
    std::vector<Byte*> taken;
    for (std::size_t i = 0; i < count; ++i) {
      Byte* p = pool.Take();
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
      EXPECT_TRUE(pool.Holds(p));
      FillPoolBuffer(p, size, static_cast<Byte>(i));
      taken.push_back(p);
    }
    EXPECT_GT(pool.BlockCount(), 1u);
    EXPECT_EQ(pool.BuffersInUse(), static_cast<Int32>(count));
    // Every buffer still holds its own bytes: none was written over by another.
    for (std::size_t i = 0; i < count; ++i) EXPECT_TRUE(PoolBufferHolds(taken[i], size, static_cast<Byte>(i))) << i;
    std::vector<Byte*> sorted = taken;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i] - sorted[i - 1], size);

    // Half given back (every other one) serve the next takes; no block is added.
    const std::size_t blocks = pool.BlockCount();
    const std::size_t reserved = pool.ReservedBytes();
    std::set<Byte*> given;
    for (std::size_t i = 0; i < count; i += 2) {
      pool.Give(taken[i]);
      given.insert(taken[i]);
    }
    std::set<Byte*> again;
    for (std::size_t i = 0; i < given.size(); ++i) again.insert(pool.Take());
    EXPECT_EQ(again, given);
    EXPECT_EQ(pool.BlockCount(), blocks);
    EXPECT_EQ(pool.ReservedBytes(), reserved);
    for (std::size_t i = 1; i < count; i += 2) EXPECT_TRUE(PoolBufferHolds(taken[i], size, static_cast<Byte>(i))) << i;
    for (Byte* p : taken) pool.Give(p);
    EXPECT_EQ(pool.BuffersInUse(), 0);
  }
}

// Buffers of the page sizes in use (powers of two) do not all start at the same offset of
// a 4 KB span: their headers would otherwise compete for the same few sets of the
// processor's caches.
TEST(CrvPageBufferPool, BuffersOfPowerOfTwoSizesSpreadOverCacheSets) {
  for (const Int32 size : {512, 1024, 4096, 8192, 16384}) {
    SCOPED_TRACE(size);
    TCrvPageBufferPool pool(size);
    // As many as the first block holds, up to 24: each starts at a line of its own.
    const std::size_t count =
        std::min<std::size_t>(24, TCrvPageBufferPool::kFirstBlockBytes / (static_cast<std::size_t>(size) + 128));
    std::vector<Byte*> taken;
    std::set<std::uintptr_t> lines;
    for (std::size_t i = 0; i < count; ++i) {
      taken.push_back(pool.Take());
      lines.insert(reinterpret_cast<std::uintptr_t>(taken.back()) % 4096 / 64);
    }
    EXPECT_EQ(lines.size(), count);
    for (Byte* p : taken) pool.Give(p);
  }
}

// A pool for a large cache asks the system for few blocks: each as large as all before it
// together, up to the largest block size.
TEST(CrvPageBufferPool, BlocksGrowInFewSteps) {
  const Int32 size = 8192;
  const std::size_t bytes = std::size_t{40} << 20;
  TCrvPageBufferPool pool(size);
  std::vector<Byte*> taken;
  for (std::size_t i = 0; i < bytes / size; ++i) taken.push_back(pool.Take());
  EXPECT_EQ(std::count(taken.begin(), taken.end(), nullptr), 0);
  // 256 KB, 256 KB, 512 KB, 1, 2, 4, 8, 16 and 16 MB hold 48 MB.
  EXPECT_LE(pool.BlockCount(), 9u);
  EXPECT_GE(pool.ReservedBytes(), bytes);
  EXPECT_LE(pool.ReservedBytes(), bytes + TCrvPageBufferPool::kLargestBlockBytes);
  for (Byte* p : taken) pool.Give(p);
}

TEST(CrvPageBufferPool, BlocksGoBackOnlyWhenNoBufferIsInUse) {
  TCrvPageBufferPool pool(4096);
  EXPECT_THROW(TCrvPageBufferPool(0), ECrvException);
  std::vector<Byte*> taken;
  for (int i = 0; i < 200; ++i) taken.push_back(pool.Take());
  pool.Give(taken.back());
  taken.pop_back();
  EXPECT_FALSE(pool.Release());
  EXPECT_GT(pool.BlockCount(), 0u);
  for (const Byte* p : taken) EXPECT_TRUE(pool.Holds(p));
  for (Byte* p : taken) pool.Give(p);
  EXPECT_TRUE(pool.Release());
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.ReservedBytes(), 0u);
  EXPECT_FALSE(pool.Holds(taken.front()));
  // A released pool serves again from new blocks.
  Byte* p = pool.Take();
  ASSERT_NE(p, nullptr);
  FillPoolBuffer(p, 4096, 7);
  EXPECT_TRUE(PoolBufferHolds(p, 4096, 7));
  pool.Give(p);
}

// ---- Under a page manager ----------------------------------------------------------------

Int32 CommittedPooledPage(TTestPageStore& store, Byte marker) {
  TCrvPage* page = store.AddNewPage(0, kPooledPageType);
  std::memset(page->Data(), marker, page->DataSize());
  const Int32 pageNo = page->PageNo;
  store.ReleasePage(page);
  store.CommitSessionPages(0);
  return pageNo;
}

bool PooledPageHolds(TTestPageStore& store, Int32 pageNo, Byte marker) {
  TCrvPage* page = store.GetPage(0, pageNo, false, kPooledPageType);
  const bool holds = PoolBufferHolds(page->Data(), page->DataSize(), marker);
  store.ReleasePage(page);
  return holds;
}

// Read in random order through caches of several bounds, every page holds its own bytes,
// and the buffers of evicted pages serve the next reads: the pool holds no more buffers
// than the cache, and stops growing once the cache is full.
TEST(CrvPageBufferPool, PagesEvictedUnderABoundLendTheirBuffers) {
  for (const Int32 bound : {1, 8, 64, 1000}) {
    SCOPED_TRACE(bound);
    TTestPageStore store(4096);
    store.PoolPageBuffers();
    store.MaxCachedPages = bound;
    constexpr int kPages = 300;
    std::vector<Int32> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(CommittedPooledPage(store, static_cast<Byte>(i)));
    ASSERT_NE(store.PageBuffers(), nullptr);
    std::mt19937 random(static_cast<unsigned>(bound));
    std::size_t reserved = 0;
    for (int round = 0; round < 3; ++round) {
      for (int n = 0; n < kPages; ++n) {
        const std::size_t k = random() % kPages;
        ASSERT_TRUE(PooledPageHolds(store, pages[k], static_cast<Byte>(k))) << round << " " << k;
        ASSERT_LE(store.PageBuffers()->BuffersInUse(), std::min(bound, kPages) + 1);
      }
      if (round == 0) reserved = store.PageBuffers()->ReservedBytes();
    }
    EXPECT_EQ(store.PageBuffers()->ReservedBytes(), reserved);
    EXPECT_EQ(store.PageBuffers()->BuffersInUse(), store.CachedPageCount());
  }
}

// A page enlarged past the page size (an entry beyond a full page) moves to a buffer of
// the heap with its bytes, and the pool's goes back; a page made while buffers of another
// page size were in use gets one of the new size, and the old ones still go back safely.
TEST(CrvPageBufferPool, EnlargedPagesAndAChangeOfPageSize) {
  TTestPageStore store(512);
  store.PoolPageBuffers();
  TCrvPage* page = store.AddNewPage(0, kPooledPageType);
  ASSERT_NE(store.PageBuffers(), nullptr);
  EXPECT_EQ(page->BufferPool, store.PageBuffers());
  EXPECT_TRUE(store.PageBuffers()->Holds(page->Buffer));
  EXPECT_EQ(store.PageBuffers()->BuffersInUse(), 1);
  std::memset(page->Data(), 0x5A, page->DataSize());
  page->ResizeBuffer(700);
  EXPECT_EQ(page->BufferPool, nullptr);
  EXPECT_FALSE(store.PageBuffers()->Holds(page->Buffer));
  EXPECT_EQ(store.PageBuffers()->BuffersInUse(), 0);
  EXPECT_TRUE(PoolBufferHolds(page->Data(), page->DataSize(), 0x5A));
  std::memset(page->Buffer + 512, 1, 188);  // the whole enlarged buffer is the page's
  store.ReleasePage(page);
  store.CommitSessionPages(0);

  TCrvPage* held = store.AddNewPage(0, kPooledPageType);
  std::memset(held->Data(), 3, held->DataSize());
  const TCrvPageBufferPool* before = store.PageBuffers();
  store.Resize(1024, kCrvPageHeaderSize);
  TCrvPage* larger = store.AddNewPage(0, kPooledPageType);
  ASSERT_NE(store.PageBuffers(), nullptr);
  EXPECT_EQ(store.PageBuffers()->BufferSize(), 1024);
  EXPECT_EQ(larger->BufferSize(), 1024);
  EXPECT_EQ(larger->BufferPool, store.PageBuffers());
  std::memset(larger->Buffer, 4, 1024);
  EXPECT_EQ(held->BufferPool, before);
  EXPECT_EQ(held->BufferSize(), 512);
  store.ReleasePage(held);
  store.ReleasePage(larger);
  store.RollbackSessionPages(0);
  EXPECT_EQ(store.PageBuffers()->BuffersInUse(), 0);
}

}  // namespace
}  // namespace crv::testing
