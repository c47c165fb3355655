#include "dbengine/storage/CrvPageBuffers.h"

#include <algorithm>

#include "dbengine/core/CrvException.h"
#include "framework/os/Os.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CRV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define CRV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define CRV_POISON(p, n) ((void)(p), (void)(n))
#define CRV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace crv {

namespace {
constexpr std::size_t kLine = 64;
// A large page of the systems that offer them: bigger blocks are whole multiples of it.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer every buffer is followed by a poisoned line, so that a write
// past a page's end is caught as it would be on the heap.
constexpr std::size_t kGuard = kLine;
#else
constexpr std::size_t kGuard = 0;
#endif

// From one buffer to the next: the size in whole cache lines, and one line more where that
// is a multiple of 512 bytes (every page size in use). Buffers a power of two apart would
// put the same offset of every page (its header, its slot bitmap) into the same few sets
// of the processor's caches, and a walk over many pages would evict its own headers; one
// line more moves each buffer's lines to the next sets.
std::size_t PoolStride(Int32 bufferSize) {
  std::size_t stride = (static_cast<std::size_t>(std::max<Int32>(bufferSize, 1)) + kLine - 1) / kLine * kLine;
  if (stride % 512 == 0) stride += kLine;
  return stride + kGuard;
}
}  // namespace

TCrvPageBufferPool::TCrvPageBufferPool(Int32 bufferSize) : bufferSize_(bufferSize), stride_(PoolStride(bufferSize)) {
  if (bufferSize <= 0) throw ECrvException(30286, u"Invalid page buffer size");
}

TCrvPageBufferPool::~TCrvPageBufferPool() {
  for (const TBlock& block : blocks_) {
    CRV_UNPOISON(block.Start, block.Size);
    fw::os::FreeLargeBlock(block.Start, block.Size);
  }
}

bool TCrvPageBufferPool::AddBlock() {
  // Each block as large as all before it together (the pool doubles), within the bounds;
  // from a large page up, a whole number of them.
  std::size_t size = std::clamp(reserved_, kFirstBlockBytes, kLargestBlockBytes);
  if (size >= kLargePage) size = (size + kLargePage - 1) / kLargePage * kLargePage;
  if (size < stride_) size = stride_;
  auto* start = static_cast<Byte*>(fw::os::AllocateLargeBlock(size));
  if (!start) return false;
  blocks_.push_back(TBlock{start, size});
  reserved_ += size;
  next_ = start;
  end_ = start + size / stride_ * stride_;
  CRV_POISON(start, size);
  return true;
}

Byte* TCrvPageBufferPool::Take() {
  Byte* buffer = nullptr;
  if (!free_.empty()) {
    buffer = free_.back();
    free_.pop_back();
  } else {
    if (next_ == end_ && !AddBlock()) return nullptr;
    buffer = next_;
    next_ += stride_;
  }
  CRV_UNPOISON(buffer, static_cast<std::size_t>(bufferSize_));
  ++inUse_;
  return buffer;
}

void TCrvPageBufferPool::Give(Byte* buffer) {
  if (!buffer) return;
  CRV_POISON(buffer, static_cast<std::size_t>(bufferSize_));
  free_.push_back(buffer);
  --inUse_;
}

bool TCrvPageBufferPool::Release() {
  if (inUse_ != 0) return false;
  for (const TBlock& block : blocks_) {
    CRV_UNPOISON(block.Start, block.Size);
    fw::os::FreeLargeBlock(block.Start, block.Size);
  }
  blocks_.clear();
  free_.clear();
  free_.shrink_to_fit();
  next_ = end_ = nullptr;
  reserved_ = 0;
  return true;
}

bool TCrvPageBufferPool::Holds(const Byte* p) const {
  for (const TBlock& block : blocks_) {
    if (p < block.Start || p >= block.Start + block.Size) continue;
    const auto offset = static_cast<std::size_t>(p - block.Start);
    return offset / stride_ < block.Size / stride_ && offset % stride_ < static_cast<std::size_t>(bufferSize_);
  }
  return false;
}

}  // namespace crv
