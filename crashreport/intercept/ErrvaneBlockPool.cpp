#include "crashreport/intercept/ErrvaneBlockPool.h"

#include <bit>
#include <thread>

namespace errvane {

int TErrvaneBlockPool::ClassOf(std::size_t size) noexcept {
  if (size <= 256) return static_cast<int>((size + 15) / 16) - 1 + (size == 0);
  // size lies in (lo, 2 lo]: eight steps of lo / 8 there.
  const int bits = static_cast<int>(std::bit_width(size - 1));
  const std::size_t lo = std::size_t{1} << (bits - 1);
  const int step = static_cast<int>((size - 1 - lo) / (lo / 8));
  return 16 + (bits - 1 - 8) * 8 + step;
}

std::size_t TErrvaneBlockPool::ClassSize(int c) noexcept {
  if (c < 16) return static_cast<std::size_t>(c + 1) * 16;
  const std::size_t lo = std::size_t{256} << ((c - 16) / 8);
  return lo + static_cast<std::size_t>((c - 16) % 8 + 1) * (lo / 8);
}

void TErrvaneBlockPool::Close() noexcept {
  char* base = base_.load();
  if (!base) return;
  if (warmerRunning_.load()) {
    stop_.store(true);
    while (warmerRunning_.load(std::memory_order_acquire)) {
      PoolRaiseSignal(signal_);
      std::this_thread::yield();
    }
  }
  if (signal_) PoolFreeSignal(signal_);
  const std::size_t size = size_.load();
  size_.store(0);
  base_.store(nullptr);
  PoolReleaseRange(base, size);
}

bool TErrvaneBlockPool::Open(std::size_t regionSize, bool warm) noexcept {
  if (regionSize > kMaxRegion) regionSize = kMaxRegion;
  regionSize -= regionSize % kChunkSize;
  if (regionSize == 0) return false;
  void* base = PoolReserveRange(regionSize);
  if (!base) return false;
  base_.store(static_cast<char*>(base), std::memory_order_relaxed);
  size_.store(regionSize, std::memory_order_release);
  if (warm) StartWarmer();
  return true;
}

void TErrvaneBlockPool::StartWarmer() noexcept {
  void* signal = PoolNewSignal();
  if (!signal) return;
  signal_ = signal;
  // Running before it starts, so that Close always waits for a thread that was started.
  warmerRunning_.store(true, std::memory_order_release);
  if (!PoolStartThread(&TErrvaneBlockPool::WarmerMain, this)) {
    warmerRunning_.store(false, std::memory_order_release);
    PoolFreeSignal(signal);
    signal_ = nullptr;
    return;
  }
  warm_.store(true, std::memory_order_release);
}

void TErrvaneBlockPool::Lock() noexcept {
  while (lock_.test_and_set(std::memory_order_acquire)) {
    // Held only for a few instructions (a commit at most): spin briefly, then give way.
    for (int i = 0; i < 64; ++i)
      if (!lock_.test(std::memory_order_relaxed)) break;
    if (lock_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

char* TErrvaneBlockPool::TakeChunk(int c) noexcept {
  // A size's first chunk is a cold one, whose pages come in only as its blocks are used:
  // most sizes never fill one. Ready chunks, touched all through, go to sizes in bulk use.
  if (readyCount_ > 0 && classChunks_[c] > 0) {
    ++classChunks_[c];
    return ready_[--readyCount_];
  }
  const std::size_t size = size_.load(std::memory_order_relaxed);
  if (next_ + kChunkSize > size) return nullptr;
  char* chunk = base_.load(std::memory_order_relaxed) + next_;
  if (!PoolCommitRange(chunk, kChunkSize)) return nullptr;
  next_ += kChunkSize;
  ++freshChunks_;
  ++classChunks_[c];
  return chunk;
}

void* TErrvaneBlockPool::Alloc(std::size_t size) noexcept {
  if (size > kLargestBlock || size_.load(std::memory_order_acquire) == 0) return nullptr;
  const int c = ClassOf(size);
  Lock();
  if (void* p = free_[c]) {
    free_[c] = *static_cast<void**>(p);
    Unlock();
    return p;
  }
  const std::size_t blockSize = ClassSize(c);
  bool tookChunk = false;
  if (bump_[c] == bumpEnd_[c]) {
    char* chunk = TakeChunk(c);
    if (!chunk) {
      Unlock();
      return nullptr;
    }
    tookChunk = true;
    chunkClass_[static_cast<std::size_t>(chunk - base_.load(std::memory_order_relaxed)) / kChunkSize] =
        static_cast<std::uint8_t>(c);
    bump_[c] = chunk;
    bumpEnd_[c] = chunk + kChunkSize / blockSize * blockSize;
  }
  void* p = bump_[c];
  bump_[c] += blockSize;
  Unlock();
  if (tookChunk && warm_.load(std::memory_order_acquire)) AfterFreshChunk();
  return p;
}

void TErrvaneBlockPool::Free(void* p) noexcept {
  const auto offset = static_cast<std::size_t>(static_cast<char*>(p) - base_.load(std::memory_order_relaxed));
  const int c = chunkClass_[offset / kChunkSize];
  Lock();
  *static_cast<void**>(p) = free_[c];
  free_[c] = p;
  Unlock();
}

std::size_t TErrvaneBlockPool::BlockSize(const void* p) const noexcept {
  const auto offset = static_cast<std::size_t>(static_cast<const char*>(p) - base_.load(std::memory_order_relaxed));
  return ClassSize(chunkClass_[offset / kChunkSize]);
}

int TErrvaneBlockPool::ReadyChunks() noexcept {
  Lock();
  const int n = readyCount_;
  Unlock();
  return n;
}

// After a chunk was handed to a size: once the pool has grown past its first chunks, the
// helper is woken whenever its reserve has run down to half.
void TErrvaneBlockPool::AfterFreshChunk() noexcept {
  Lock();
  const bool grown = freshChunks_ >= kWarmAfterChunks;
  const bool low = readyCount_ + warming_ <= kReadyChunks / 2;
  Unlock();
  if (grown && low) PoolRaiseSignal(signal_);
}

void TErrvaneBlockPool::WarmerMain(void* pool) noexcept { static_cast<TErrvaneBlockPool*>(pool)->WarmLoop(); }

void TErrvaneBlockPool::WarmLoop() noexcept {
  for (;;) {
    // Asleep until the pool has grown: a program that stays small has no page touched.
    PoolWaitSignal(signal_);
    if (stop_.load(std::memory_order_acquire)) break;
    for (;;) {
      Lock();
      const std::size_t size = size_.load(std::memory_order_relaxed);
      if (stop_.load(std::memory_order_relaxed) || readyCount_ + warming_ >= kReadyChunks || next_ + kChunkSize > size) {
        Unlock();
        break;
      }
      char* chunk = base_.load(std::memory_order_relaxed) + next_;
      next_ += kChunkSize;
      ++warming_;
      Unlock();
      // The chunk is this thread's alone until it is listed as ready.
      const bool committed = PoolCommitRange(chunk, kChunkSize);
      if (committed)
        for (std::size_t at = 0; at < kChunkSize; at += kPage) static_cast<volatile char*>(chunk)[at] = 0;
      Lock();
      --warming_;
      if (committed) ready_[readyCount_++] = chunk;
      Unlock();
      if (!committed) break;  // the range is lost to the pool; the next fresh chunk tries again
    }
  }
  warmerRunning_.store(false, std::memory_order_release);
}

}  // namespace errvane
