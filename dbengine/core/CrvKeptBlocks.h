// Heap blocks of one size kept for the next objects of that size. Objects the engine makes
// and drops many times a statement (B-tree page views, table components) are too large
// for the heap's small sizes, and taking such a block from the heap first merges every
// small block freed since; a few dropped blocks kept aside avoid that.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace crv {

// One small store for the process, taken without waiting: when another thread is in it,
// the heap serves. It is never torn down: objects dropped late at exit still find it, and
// what it holds then stays reachable until the process ends. Under the address sanitizer
// every block comes from the heap, which then still catches an object used after it was
// dropped. Only blocks of BlockSize are kept (a derived class may be larger).
template <std::size_t BlockSize, std::size_t Kept>
class TCrvKeptBlocks {
 public:
  void* Allocate(std::size_t size) {
    if (kEnabled && size == BlockSize)
      if (void* p = Take()) return p;
    return ::operator new(size);
  }
  void Free(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (kEnabled && size == BlockSize && Keep(p)) return;
    ::operator delete(p);
  }

 private:
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kEnabled = false;
#else
  static constexpr bool kEnabled = true;
#endif

  void* Take() {
    if (busy_.test_and_set(std::memory_order_acquire)) return nullptr;
    void* p = count_ > 0 ? blocks_[--count_] : nullptr;
    busy_.clear(std::memory_order_release);
    return p;
  }
  bool Keep(void* p) {
    if (busy_.test_and_set(std::memory_order_acquire)) return false;
    const bool kept = count_ < Kept;
    if (kept) blocks_[count_++] = p;
    busy_.clear(std::memory_order_release);
    return kept;
  }

  std::atomic_flag busy_;
  void* blocks_[Kept] = {};
  std::size_t count_ = 0;
};

}  // namespace crv

// Defines Class's own allocation functions (declared in the class) over one such store of
// Kept blocks of the class's size. Used inside the engine's namespace, in the class's source.
#define CRV_KEPT_BLOCKS_ALLOCATION(Class, Kept)                                                         \
  namespace {                                                                                          \
  constinit TCrvKeptBlocks<sizeof(Class), Kept> kept##Class##Blocks;                                   \
  }                                                                                                    \
  void* Class::operator new(std::size_t size) { return kept##Class##Blocks.Allocate(size); }            \
  void Class::operator delete(void* p, std::size_t size) noexcept { kept##Class##Blocks.Free(p, size); }
