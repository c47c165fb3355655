// A zero-filled block of engine memory (at least one byte, so that an empty record still
// has an address), freed when the scope ends: the scratch record of a scan or an edit.
#pragma once

#include <algorithm>

#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvTypes.h"

namespace crv {

class TCrvScopedBuffer {
 public:
  explicit TCrvScopedBuffer(Int32 size) : p_(static_cast<Byte*>(MemoryManager.AllocMem(std::max(size, 1)))) {}
  ~TCrvScopedBuffer() {
    try {
      MemoryManager.FreeAndNil(p_);
    } catch (...) {
    }
  }
  TCrvScopedBuffer(const TCrvScopedBuffer&) = delete;
  TCrvScopedBuffer& operator=(const TCrvScopedBuffer&) = delete;
  Byte* Get() const { return p_; }

 private:
  Byte* p_;
};

}  // namespace crv
