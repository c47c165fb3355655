#include "crashreport/intercept/ErrvaneBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crashreport/intercept/ErrvaneLeaks.h"

using namespace errvane;

namespace {

// A pool of its own for each test, closed at the end.
struct PoolCloser {
  void operator()(TErrvaneBlockPool* p) const {
    p->Close();
    delete p;
  }
};
using PoolPtr = std::unique_ptr<TErrvaneBlockPool, PoolCloser>;

PoolPtr OpenPool(std::size_t size, bool warm) {
  PoolPtr pool(new TErrvaneBlockPool);
  EXPECT_TRUE(pool->Open(size, warm));
  return pool;
}

struct Block {
  char* P;
  std::size_t Size;
  unsigned char Fill;
};

void FillBlock(const Block& b) { std::memset(b.P, b.Fill, b.Size); }
bool Intact(const Block& b) {
  for (std::size_t i = 0; i < b.Size; ++i)
    if (static_cast<unsigned char>(b.P[i]) != b.Fill) return false;
  return true;
}

// Every block lies in the pool, 16-byte aligned, at least as large as asked, and no two
// overlap.
void ExpectSeparate(const TErrvaneBlockPool& pool, std::vector<Block> blocks) {
  for (const Block& b : blocks) {
    ASSERT_TRUE(pool.Owns(b.P));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.P) % 16, 0u);
    EXPECT_GE(pool.BlockSize(b.P), b.Size);
  }
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.P < b.P; });
  for (std::size_t i = 1; i < blocks.size(); ++i)
    ASSERT_GE(blocks[i].P, blocks[i - 1].P + pool.BlockSize(blocks[i - 1].P)) << "blocks overlap";
}

}  // namespace

TEST(ErrvaneBlockPool, SizesRoundUpToFewSteps) {
  std::size_t last = 0;
  for (std::size_t size = 1; size <= TErrvaneBlockPool::kLargestBlock; ++size) {
    const std::size_t r = TErrvaneBlockPool::RoundedSize(size);
    ASSERT_GE(r, size);
    ASSERT_EQ(r % 16, 0u) << size;
    ASSERT_GE(r, last) << size;
    // At most a sixteen bytes or an eighth over the request.
    ASSERT_LE(r, std::max(size + 15, size + size / 8 + 16)) << size;
    last = r;
  }
  struct {
    std::size_t Size, Rounded;
  } const cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {256, 256}, {257, 288}, {512, 512},
                     {513, 576}, {3000, 3072}, {11088, 11264}, {16384, 16384}};
  for (const auto& c : cases) EXPECT_EQ(TErrvaneBlockPool::RoundedSize(c.Size), c.Rounded) << c.Size;
}

TEST(ErrvaneBlockPool, ServesSeparateBlocksAndReusesReleasedOnes) {
  PoolPtr pool = OpenPool(32 << 20, false);
  std::mt19937 random(7);
  std::vector<Block> blocks;
  for (int i = 0; i < 20000; ++i) {
    // Mostly small, now and then up to the largest size.
    const std::size_t size = i % 50 == 0 ? 1 + random() % TErrvaneBlockPool::kLargestBlock : 1 + random() % 300;
    Block b{static_cast<char*>(pool->Alloc(size)), size, static_cast<unsigned char>(i)};
    ASSERT_NE(b.P, nullptr);
    FillBlock(b);
    blocks.push_back(b);
  }
  ExpectSeparate(*pool, blocks);
  // Every second one released; new ones take their places and the rest stay intact.
  std::vector<Block> kept;
  std::vector<char*> released;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i % 2) {
      released.push_back(blocks[i].P);
      pool->Free(blocks[i].P);
    } else {
      kept.push_back(blocks[i]);
    }
  }
  std::size_t reused = 0;
  for (std::size_t i = 1; i < blocks.size(); i += 2) {
    Block b{static_cast<char*>(pool->Alloc(blocks[i].Size)), blocks[i].Size, 0xA5};
    ASSERT_NE(b.P, nullptr);
    if (std::find(released.begin(), released.end(), b.P) != released.end()) ++reused;
    FillBlock(b);
    kept.push_back(b);
  }
  EXPECT_EQ(reused, released.size());
  ExpectSeparate(*pool, kept);
  for (const Block& b : kept) ASSERT_TRUE(Intact(b));
}

TEST(ErrvaneBlockPool, AnswersNullForWhatItDoesNotServe) {
  PoolPtr pool = OpenPool(4 * TErrvaneBlockPool::kChunkSize, false);
  EXPECT_EQ(pool->Alloc(TErrvaneBlockPool::kLargestBlock + 1), nullptr);
  int x = 0;
  EXPECT_FALSE(pool->Owns(&x));
  EXPECT_FALSE(pool->Owns(nullptr));
  // Four chunks of 16 KB blocks: sixteen blocks, then nothing.
  std::vector<void*> got;
  while (void* p = pool->Alloc(TErrvaneBlockPool::kLargestBlock)) got.push_back(p);
  EXPECT_EQ(got.size(), 16u);
  EXPECT_EQ(pool->Alloc(16), nullptr);  // no chunk left for another size either
  // A released block is served again.
  pool->Free(got[3]);
  EXPECT_EQ(pool->Alloc(TErrvaneBlockPool::kLargestBlock - 100), got[3]);
  // A pool that could not be opened serves nothing.
  TErrvaneBlockPool closed;
  EXPECT_FALSE(closed.Open(1000, false));
  EXPECT_EQ(closed.Alloc(16), nullptr);
  EXPECT_FALSE(closed.Owns(&x));
}

TEST(ErrvaneBlockPool, TheHelperKeepsChunksReadyAheadAndStops) {
  PoolPtr pool = OpenPool(64 << 20, true);
  EXPECT_TRUE(pool->Warming());
  std::vector<Block> blocks;
  const std::size_t perChunk = TErrvaneBlockPool::kChunkSize / 1024;
  auto take1K = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Block b{static_cast<char*>(pool->Alloc(1024)), 1024, static_cast<unsigned char>(i)};
      ASSERT_NE(b.P, nullptr);
      FillBlock(b);
      blocks.push_back(b);
    }
  };
  // A pool that stays small has the helper asleep: nothing is touched ahead.
  take1K((TErrvaneBlockPool::kWarmAfterChunks - 1) * perChunk);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(pool->ReadyChunks(), 0);
  // One chunk more: the one after which the helper is woken (and no ready chunk is taken
  // while it fills its reserve).
  take1K(perChunk);
  // It fills its reserve on its own; waited for, not timed.
  for (int i = 0; i < 2000 && pool->ReadyChunks() < TErrvaneBlockPool::kReadyChunks; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(pool->ReadyChunks(), TErrvaneBlockPool::kReadyChunks);
  // A size met for the first time starts in a cold chunk; a size in bulk use takes the
  // ready ones.
  Block first{static_cast<char*>(pool->Alloc(5000)), 5000, 0x5A};
  ASSERT_NE(first.P, nullptr);
  FillBlock(first);
  blocks.push_back(first);
  EXPECT_EQ(pool->ReadyChunks(), TErrvaneBlockPool::kReadyChunks);
  for (std::size_t i = 0; i <= perChunk && pool->ReadyChunks() == TErrvaneBlockPool::kReadyChunks; ++i) {
    Block b{static_cast<char*>(pool->Alloc(1024)), 1024, static_cast<unsigned char>(i)};
    ASSERT_NE(b.P, nullptr);
    FillBlock(b);
    blocks.push_back(b);
  }
  EXPECT_EQ(pool->ReadyChunks(), TErrvaneBlockPool::kReadyChunks - 1);
  // Large blocks from ready chunks (four of 13 KB to a chunk) stay whole.
  for (int i = 0; i < 16; ++i) {
    Block b{static_cast<char*>(pool->Alloc(13000)), 13000, static_cast<unsigned char>(0x30 + i)};
    ASSERT_NE(b.P, nullptr);
    EXPECT_EQ(pool->BlockSize(b.P), 13312u);
    FillBlock(b);
    blocks.push_back(b);
  }
  // Ready chunks serve new blocks (of any size), which are zero-filled as fresh memory is.
  for (std::size_t i = 0; i < 40 * perChunk; ++i) {
    const std::size_t size = i % 2 ? 1024 : 48;
    Block b{static_cast<char*>(pool->Alloc(size)), size, static_cast<unsigned char>(i)};
    ASSERT_NE(b.P, nullptr);
    FillBlock(b);
    blocks.push_back(b);
  }
  ExpectSeparate(*pool, blocks);
  for (const Block& b : blocks) ASSERT_TRUE(Intact(b));
  pool->Close();
  EXPECT_FALSE(pool->Warming());
}

TEST(ErrvaneBlockPool, ThreadsAllocateAndReleaseTogether) {
  PoolPtr pool = OpenPool(256 << 20, true);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<Block> live;
      for (int i = 0; i < 30000; ++i) {
        if (!live.empty() && random() % 3 == 0) {
          const std::size_t k = random() % live.size();
          if (!Intact(live[k])) ++failures[t];
          pool->Free(live[k].P);
          live[k] = live.back();
          live.pop_back();
          continue;
        }
        const std::size_t size = 1 + random() % (i % 100 == 0 ? 12000 : 200);
        Block b{static_cast<char*>(pool->Alloc(size)), size, static_cast<unsigned char>(t * 50 + i % 50)};
        if (!b.P) {
          ++failures[t];
          continue;
        }
        FillBlock(b);
        live.push_back(b);
      }
      for (const Block& b : live) {
        if (!Intact(b)) ++failures[t];
        pool->Free(b.P);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

#if defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// The global operators take small blocks from the pool and larger ones from the C heap;
// both kinds are released and resized through the same entries.
TEST(ErrvaneBlockPool, ServesTheGlobalOperatorsForSmallBlocks) {
  // Blocks made before the pool is in use stay C heap blocks and are released there.
  auto before = std::make_unique<char[]>(100);
  const bool wasInUse = IsPoolBlock(before.get());
  ASSERT_TRUE(UseBlockPool());
  EXPECT_TRUE(UseBlockPool());  // asked again: the same pool
  EXPECT_EQ(IsPoolBlock(before.get()), wasInUse);
  before.reset();
  auto small = std::make_unique<char[]>(100);
  auto large = std::make_unique<char[]>(TErrvaneBlockPool::kLargestBlock + 1);
  EXPECT_TRUE(IsPoolBlock(small.get()));
  EXPECT_FALSE(IsPoolBlock(large.get()));
  std::string text(5000, 'x');  // grown through several pool sizes
  text += std::string(20000, 'y');
  EXPECT_EQ(text.size(), 25000u);
  // Resizing a pool block keeps what it holds, whether it stays or moves to the C heap.
  char* p = static_cast<char*>(LeakGetMem(40, nullptr));
  ASSERT_TRUE(IsPoolBlock(p));
  std::strcpy(p, "kept across resizing");
  p = static_cast<char*>(LeakReallocMem(p, 3000, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "kept across resizing");
  p = static_cast<char*>(LeakReallocMem(p, 100000, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(IsPoolBlock(p));
  EXPECT_STREQ(p, "kept across resizing");
  LeakFreeMem(p);
}
#endif
