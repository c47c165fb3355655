// The engine's memory manager: every block the engine allocates (record and key buffers,
// page images, BLOB data, typed values, helper arrays) comes from here. Each block carries
// a 9-byte header (size, method, signature) before the caller's bytes and a 4-byte
// trailer after them, so that a block can tell its size, foreign pointers are refused
// and writes past the end are caught when the block is freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbengine/core/CrvException.h"
#include "framework/os/Os.h"

namespace crv {

using fw::Int64;

class TCrvMemoryManager {
 public:
  // Layout of a block: Size (int32), Method (byte), Signature (uint32), data, Trailer.
  static constexpr int kHeaderSize = 9;
  static constexpr int kTrailerSize = 4;
  static constexpr std::uint32_t kSignature = 0xACCACCACu;
  static constexpr std::uint32_t kTrailer = 0xACCEACCEu;
  static constexpr std::uint8_t kMethodHeap = 0;

  constexpr TCrvMemoryManager() = default;
  TCrvMemoryManager(const TCrvMemoryManager&) = delete;
  TCrvMemoryManager& operator=(const TCrvMemoryManager&) = delete;

  // Size bytes, not initialised. The address has no alignment beyond one byte.
  // 30286 for 0 bytes; 30015 when the block cannot be obtained (also for sizes that do not
  // fit the header's 32-bit size field).
  void* GetMem(Int64 size) const;
  // GetMem, then zero-filled.
  void* AllocMem(Int64 size) const;
  // The size the block was asked with; 0 for null; 30005 for a pointer not from GetMem.
  Int64 GetMemSize(const void* p) const;
  // Frees the block and sets p to null. 30001 for a foreign pointer (p is left as it is);
  // 30137 when the trailer was overwritten (raised after the block was freed); 30138 for
  // other failures.
  void FreeAndNillMem(void*& p) const;
  // Moves the data into a new block of newSize bytes (never in place) and frees the old
  // one; zeroFill zeroes the grown part. Every failure is raised as 30014 with the inner
  // error's full text.
  void ReallocMem(void*& p, Int64 newSize, bool zeroFill) const;
  void ReallocMemZeroed(void*& p, Int64 newSize) const { ReallocMem(p, newSize, true); }
  // Available physical memory in bytes. The answer is kept for a tenth of a second: every
  // temporary table and page cache sizes itself by it (several per SQL statement), and
  // asking the system costs more than a short statement's own work.
  // A 32-bit process cannot use more than its address space has left (and the system's
  // 32-bit count never reports more than 4 GB), whatever the machine has free.
  Int64 GetAvailableMemory() const;

  // Typed conveniences for callers that keep typed pointers.
  template <typename T>
  void FreeAndNil(T*& p) const {
    void* v = p;
    try {
      FreeAndNillMem(v);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = nullptr;
  }
  template <typename T>
  void Realloc(T*& p, Int64 newSize, bool zeroFill) const {
    void* v = p;
    try {
      ReallocMem(v, newSize, zeroFill);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }

 private:
  void* Obtain(Int64 size, bool zeroed) const;
};

// The process-wide manager. It holds no state of its own, so it is constant-initialised
// and ready before any engine code runs.
extern TCrvMemoryManager MemoryManager;

// Copies count bytes between possibly overlapping ranges. Shifts of one to three bytes
// (the B-tree's in-page moves) go byte by byte in the safe direction; everything else is
// a block move.
void SafeMove(const void* source, void* dest, fw::Int32 count);

// The memory a process with pointers of pointerBytes bytes can still use: the free physical
// memory, in a 32-bit process no more than a 32-bit count holds and its address space has
// left.
Int64 UsableMemory(std::uint64_t physicalFree, std::uint64_t addressSpaceLeft, std::size_t pointerBytes);

}  // namespace crv
