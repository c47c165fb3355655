// Output buffers of the compression library wrappers: plain heap blocks (malloc/realloc),
// grown in steps of 256 bytes and handed to the caller trimmed to their content.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "framework/rtl/SysUtils.h"

namespace crv::heapbuffer {

inline std::int64_t RoundUp256(std::int64_t n) { return (n + 255) & ~std::int64_t{255}; }

// Resizes a heap buffer; on failure the old one stays valid and EOutOfMemory is raised.
template <typename T>
T* Resize(T* buf, std::int64_t size) {
  auto* p = static_cast<T*>(std::realloc(buf, static_cast<std::size_t>(size)));
  if (p == nullptr) throw fw::EOutOfMemory(u"Out of memory");
  return p;
}

// Hands over exactly size bytes of buf (none when size is 0).
template <typename T>
void Deliver(T* buf, std::int64_t size, void*& outBuf, std::int32_t& outBytes) {
  if (size == 0) {
    std::free(buf);
    outBuf = nullptr;
  } else {
    outBuf = Resize(buf, size);
  }
  outBytes = static_cast<std::int32_t>(size);
}

}  // namespace crv::heapbuffer
