// Page buffers of one size carved out of large blocks of memory, for a store that keeps
// thousands of pages in memory and reads them in random order. Buffers taken from the heap
// one by one lie wherever the heap puts them, each a few bytes off any boundary and
// straddling three 4 KB memory pages: a look-up that visits four pages of a large cache
// then pays an address-translation miss on nearly every line it reads. Carved side by side
// out of blocks that the system may back with large pages, the same pages share a few
// translation entries, and each buffer starts on a cache-line boundary, so its header
// fields lie in one line.
//
// Not thread-safe: the owning page manager's callers serialise every use, as for the rest
// of the manager.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Int32;

class TCrvPageBufferPool {
 public:
  // Buffers of bufferSize bytes (above zero).
  explicit TCrvPageBufferPool(Int32 bufferSize);
  // Gives every block back to the system: no buffer may be in use any more.
  ~TCrvPageBufferPool();
  TCrvPageBufferPool(const TCrvPageBufferPool&) = delete;
  TCrvPageBufferPool& operator=(const TCrvPageBufferPool&) = delete;

  Int32 BufferSize() const { return bufferSize_; }
  // A buffer, aligned to a cache line: the one given back last, else a fresh one of the
  // newest block, else one of a new block. Its bytes are stale (zeros when fresh). Null when
  // the system has no memory for a new block.
  Byte* Take();
  // Back for the next Take. The buffer must be one this pool handed out and not yet given
  // back.
  void Give(Byte* buffer);
  // Gives the blocks back to the system when no buffer is in use (a store whose file
  // closes); false (nothing freed) while any is.
  bool Release();

  // Whether the address lies in a buffer of this pool (in use or not).
  bool Holds(const Byte* p) const;
  Int32 BuffersInUse() const { return inUse_; }
  std::size_t BlockCount() const { return blocks_.size(); }
  std::size_t ReservedBytes() const { return reserved_; }

  // The smallest and the largest block asked of the system: a pool of a small file costs
  // little, one of a large file grows in blocks of several large pages.
  static constexpr std::size_t kFirstBlockBytes = std::size_t{256} << 10;
  static constexpr std::size_t kLargestBlockBytes = std::size_t{16} << 20;

 private:
  struct TBlock {
    Byte* Start;
    std::size_t Size;
  };
  bool AddBlock();

  Int32 bufferSize_;
  // Bytes from one buffer's start to the next: the size rounded up to a cache line, one
  // line more for sizes of whole 512-byte blocks (and, under the address sanitizer, a
  // guard line after each buffer).
  std::size_t stride_;
  std::vector<TBlock> blocks_;
  // The uncarved rest of the newest block.
  Byte* next_ = nullptr;
  Byte* end_ = nullptr;
  std::vector<Byte*> free_;
  Int32 inUse_ = 0;
  std::size_t reserved_ = 0;
};

}  // namespace crv
