// Small blocks for the global allocation operators of a program that asks for them (see
// UseBlockPool), while leak tracking is off. A snapshot keeps hundreds of thousands of
// small records and names, and every fresh page of memory they land on costs the thread
// that first writes to it a page fault, which on a virtual machine costs as much as
// several registry calls. So blocks of up to 16 KB come from one
// reserved address range, cut into 64 KB chunks of one block size each (64 sizes: steps of
// 16 bytes up to 256, then eight steps per doubling); a released block goes on its size's
// free list and is handed out again first. A helper thread, woken once the pool has handed
// out its first megabyte, commits and touches the next chunks before they are needed and
// keeps a few of them ready for the sizes that fill chunk after chunk: the page faults are
// taken there, not on the thread that builds the records. The helper is started by Open,
// which a program calls at a quiet point of its own, never from inside an allocation,
// where a thread's start could meet the process's end. Chunks are never given back; the
// pool only grows to what the program held at its largest, as a heap's committed memory
// does.
//
// Every block is 16-byte aligned, as operator new promises. The pool never serves what it
// cannot: a larger block, or any block once the range is used up, is answered with null
// and the caller takes it from the C heap. Safe for any number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace errvane {

class TErrvaneBlockPool {
 public:
  static constexpr std::size_t kChunkSize = 64 * 1024;
  static constexpr std::size_t kLargestBlock = 16 * 1024;
  static constexpr int kClassCount = 64;
  // Chunks the helper keeps committed and touched ahead.
  static constexpr int kReadyChunks = 16;
  // The helper is woken after this many chunks were taken fresh: a program that stays
  // small never has it touch a page.
  static constexpr std::size_t kWarmAfterChunks = 16;
  // The largest range a pool can manage (its chunk table is fixed).
  static constexpr std::size_t kMaxRegion = sizeof(void*) == 8 ? std::size_t{2} << 30 : std::size_t{128} << 20;

  constexpr TErrvaneBlockPool() noexcept = default;
  TErrvaneBlockPool(const TErrvaneBlockPool&) = delete;
  TErrvaneBlockPool& operator=(const TErrvaneBlockPool&) = delete;

  // Reserves a range of regionSize bytes (rounded down to whole chunks, at most
  // kMaxRegion); warm: whether chunks are made ready ahead by a helper thread, started
  // here (without it, when it cannot be started, chunks are committed as they are needed).
  // False (and the pool serving nothing) when the range cannot be reserved. Called once,
  // before any other use, and not from inside an allocation.
  bool Open(std::size_t regionSize, bool warm) noexcept;

  // A block of at least size bytes (0 counts as 1), or null when the pool does not serve it.
  void* Alloc(std::size_t size) noexcept;
  // Stops the helper and gives the range back (every block is gone with it). The pool
  // behind the global operators is never closed.
  void Close() noexcept;
  // Whether p lies in the pool's range (then it is one of its blocks).
  bool Owns(const void* p) const noexcept {
    const std::size_t size = size_.load(std::memory_order_acquire);
    return reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(base_.load(std::memory_order_relaxed)) <
           size;
  }
  // Releases a block of this pool.
  void Free(void* p) noexcept;
  // The usable size of a block of this pool.
  std::size_t BlockSize(const void* p) const noexcept;

  // The block size a request of size bytes gets (size 1..kLargestBlock).
  static std::size_t RoundedSize(std::size_t size) noexcept { return ClassSize(ClassOf(size)); }
  // Chunks the helper has made ready and not yet handed out (for tests).
  int ReadyChunks() noexcept;
  // Whether the helper thread runs.
  bool Warming() const noexcept { return warmerRunning_.load(std::memory_order_acquire); }

 private:
  static int ClassOf(std::size_t size) noexcept;
  static std::size_t ClassSize(int c) noexcept;
  void Lock() noexcept;
  void Unlock() noexcept { lock_.clear(std::memory_order_release); }
  // A chunk for class c (locked): a ready one, else a fresh one committed here; null when
  // the range is used up.
  char* TakeChunk(int c) noexcept;
  void AfterFreshChunk() noexcept;
  void StartWarmer() noexcept;
  static void WarmerMain(void* pool) noexcept;
  void WarmLoop() noexcept;

  static constexpr std::size_t kMaxChunks = kMaxRegion / kChunkSize;
  static constexpr std::size_t kPage = 4096;

  std::atomic_flag lock_;
  std::atomic<char*> base_{nullptr};
  std::atomic<std::size_t> size_{0};
  std::size_t next_ = 0;  // offset of the next chunk never taken
  void* free_[kClassCount] = {};
  char* bump_[kClassCount] = {};
  char* bumpEnd_[kClassCount] = {};
  std::uint32_t classChunks_[kClassCount] = {};  // chunks each size has taken
  std::uint8_t chunkClass_[kMaxChunks] = {};
  char* ready_[kReadyChunks] = {};
  int readyCount_ = 0;
  int warming_ = 0;  // chunks the helper has taken and is touching
  std::size_t freshChunks_ = 0;
  std::atomic<bool> warm_{false};
  void* signal_ = nullptr;
  std::atomic<bool> warmerRunning_{false};
  std::atomic<bool> stop_{false};
};

// ---- Platform parts ------------------------------------------------------------------------------
// Address space reserved without memory behind it; null on failure.
void* PoolReserveRange(std::size_t size) noexcept;
void PoolReleaseRange(void* base, std::size_t size) noexcept;
// Makes a reserved piece readable and writable (zero filled).
bool PoolCommitRange(void* at, std::size_t size) noexcept;
// An automatically resetting signal; null on failure.
void* PoolNewSignal() noexcept;
void PoolFreeSignal(void* signal) noexcept;
void PoolRaiseSignal(void* signal) noexcept;
void PoolWaitSignal(void* signal) noexcept;
// Runs run(arg) on a new thread of its own, never joined. The thread is the pool's own: an
// error reporter that lists, traces or suspends the program's threads never learns of it
// (suspended in a report, it could hold the pool's lock).
bool PoolStartThread(void (*run)(void*), void* arg) noexcept;


}  // namespace errvane
