#include "dbengine/core/CrvMemory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace crv {

constinit TCrvMemoryManager MemoryManager;

namespace {

// Largest size the header's signed 32-bit field can record together with the 13 bytes
// of header and trailer.
constexpr Int64 kMaxBlockSize = INT32_MAX - TCrvMemoryManager::kHeaderSize - TCrvMemoryManager::kTrailerSize;

// No valid block lies in the lowest 64 KB of the address space (never mapped on Windows,
// nor by default on Linux); such pointers (null included) cannot be read at all.
bool IsUnreadableAddress(const void* p) { return reinterpret_cast<std::uintptr_t>(p) < 0x10000u; }

std::uint8_t* BlockStart(const void* p) {
  return const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(p)) - TCrvMemoryManager::kHeaderSize;
}

std::uint32_t ReadU32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void WriteU32(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }

std::int32_t HeaderSize(const void* p) {
  std::int32_t v;
  std::memcpy(&v, BlockStart(p), sizeof v);
  return v;
}
bool SignatureOk(const void* p) { return ReadU32(BlockStart(p) + 5) == TCrvMemoryManager::kSignature; }

UnicodeString BadAddressText(const void* p) {
  return fw::Format(u"Access violation: invalid block address %p", {p});
}

}  // namespace

void* TCrvMemoryManager::Obtain(Int64 size, bool zeroed) const {
  if (size == 0) throw ECrvException(30286, u"Cannot allocate 0 bytes");
  // A negative size, or one the header cannot record, must never give a smaller block.
  if (size < 0) throw ECrvException(30015, u"GetMem error: %s", {fw::Format(u"Invalid block size %d", {size})});
  if (size > kMaxBlockSize) throw ECrvException(30015, u"GetMem error: %s", {u"Out of memory"});
  const auto total = static_cast<std::size_t>(size) + kHeaderSize + kTrailerSize;
  // calloc knows which memory the OS handed over already zeroed (fresh heap growth, mapped
  // blocks) and clears only the rest: a transaction's thousands of new page images are not
  // written twice.
  auto* block = static_cast<std::uint8_t*>(zeroed ? std::calloc(1, total) : std::malloc(total));
  if (!block) throw ECrvException(30015, u"GetMem error: %s", {u"Out of memory"});
  const auto size32 = static_cast<std::int32_t>(size);
  std::memcpy(block, &size32, sizeof size32);
  block[4] = kMethodHeap;
  WriteU32(block + 5, kSignature);
  WriteU32(block + kHeaderSize + size, kTrailer);
  return block + kHeaderSize;
}

void* TCrvMemoryManager::GetMem(Int64 size) const { return Obtain(size, false); }

void* TCrvMemoryManager::AllocMem(Int64 size) const { return Obtain(size, true); }

Int64 TCrvMemoryManager::GetMemSize(const void* p) const {
  if (!p) return 0;
  if (IsUnreadableAddress(p) || !SignatureOk(p)) throw ECrvException(30005, u"Invalid pointer");
  return HeaderSize(p);
}

void TCrvMemoryManager::FreeAndNillMem(void*& p) const {
  bool overrun = false;
  try {
    if (IsUnreadableAddress(p)) throw fw::Exception(BadAddressText(p));
    if (!SignatureOk(p)) throw ECrvException(30001, u"Invalid pointer");
    const std::int32_t size = HeaderSize(p);
    std::uint8_t* block = BlockStart(p);
    overrun = size < 0 || ReadU32(block + kHeaderSize + size) != kTrailer;
    // Wipe the signature so that a second free of the same block is refused while the
    // heap has not reused the memory.
    WriteU32(block + 5, 0);
    std::free(block);
    p = nullptr;
  } catch (const ECrvException&) {
    throw;
  } catch (const std::exception& e) {
    const auto* fe = dynamic_cast<const fw::Exception*>(&e);
    throw ECrvException(30138, u"FreeAndNillMem error: %s", {fe ? fe->Message() : fw::FromUtf8(e.what())});
  }
  if (overrun) throw ECrvException(30137, u"Memory overrun detected");
}

void TCrvMemoryManager::ReallocMem(void*& p, Int64 newSize, bool zeroFill) const {
  // A sound block is resized by the heap, which grows a large block in place or moves its
  // pages without copying them: a result table growing to millions of rows would otherwise
  // copy its whole area at every growth. A block found damaged takes the path below, which
  // reports it.
  if (!IsUnreadableAddress(p) && SignatureOk(p) && newSize > 0 && newSize <= kMaxBlockSize) {
    const std::int32_t oldSize = HeaderSize(p);
    std::uint8_t* block = BlockStart(p);
    if (oldSize > 0 && ReadU32(block + kHeaderSize + oldSize) == kTrailer) {
      const auto total = static_cast<std::size_t>(newSize) + kHeaderSize + kTrailerSize;
      if (auto* grown = static_cast<std::uint8_t*>(std::realloc(block, total))) {
        const auto size32 = static_cast<std::int32_t>(newSize);
        std::memcpy(grown, &size32, sizeof size32);
        if (zeroFill && newSize > oldSize)
          std::memset(grown + kHeaderSize + oldSize, 0, static_cast<std::size_t>(newSize - oldSize));
        WriteU32(grown + kHeaderSize + newSize, kTrailer);
        p = grown + kHeaderSize;
        return;
      }
    }
  }
  void* fresh = nullptr;
  try {
    if (IsUnreadableAddress(p)) throw fw::Exception(BadAddressText(p));
    if (!SignatureOk(p)) throw ECrvException(30002, u"Invalid pointer");
    const Int64 oldSize = HeaderSize(p);
    fresh = GetMem(newSize);
    std::memcpy(fresh, p, static_cast<std::size_t>(oldSize < newSize ? oldSize : newSize));
    if (zeroFill && newSize > oldSize)
      std::memset(static_cast<std::uint8_t*>(fresh) + oldSize, 0, static_cast<std::size_t>(newSize - oldSize));
    FreeAndNillMem(p);
    p = fresh;
  } catch (const std::exception& e) {
    // The old block may already be gone (an overrun found while freeing it): p is null
    // then, and the new block would be lost, so it is returned to the heap as well.
    if (fresh && p != fresh) {
      void* tmp = fresh;
      try {
        FreeAndNillMem(tmp);
      } catch (...) {
      }
    }
    const auto* fe = dynamic_cast<const fw::Exception*>(&e);
    throw ECrvException(30014, u"ReallocMem error: %s", {fe ? fe->Message() : fw::FromUtf8(e.what())});
  }
}

void SafeMove(const void* source, void* dest, fw::Int32 count) {
  if (count <= 0) return;
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(dest);
  const auto distance = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(dst) -
                                                   reinterpret_cast<std::uintptr_t>(src));
  if (distance >= 1 && distance <= 3) {
    for (fw::Int32 i = count - 1; i >= 0; --i) dst[i] = src[i];
  } else if (distance >= -3 && distance <= -1) {
    for (fw::Int32 i = 0; i < count; ++i) dst[i] = src[i];
  } else {
    std::memmove(dst, src, static_cast<std::size_t>(count));
  }
}

Int64 UsableMemory(std::uint64_t physicalFree, std::uint64_t addressSpaceLeft, std::size_t pointerBytes) {
  std::uint64_t usable = physicalFree;
  if (pointerBytes <= 4) usable = std::min({usable, addressSpaceLeft, std::uint64_t{UINT32_MAX}});
  return usable > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<Int64>(usable);
}

Int64 TCrvMemoryManager::GetAvailableMemory() const {
  // Two threads may both ask the system at a refresh; either answer is a fair one.
  static std::atomic<Int64> cached{-1};
  static std::atomic<Int64> askedAt{0};
  const Int64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  const Int64 value = cached.load(std::memory_order_relaxed);
  if (value >= 0 && now - askedAt.load(std::memory_order_relaxed) < 100) return value;
  const Int64 fresh = UsableMemory(fw::os::GetAvailablePhysicalMemory(), fw::os::GetAvailableAddressSpace(), sizeof(void*));
  askedAt.store(now, std::memory_order_relaxed);
  cached.store(fresh, std::memory_order_relaxed);
  return fresh;
}

}  // namespace crv
