// Output buffers of the compression library wrappers: plain heap blocks (malloc/realloc),
// grown in steps of 256 bytes while compressing, bounded and grown geometrically while
// decompressing, and handed to the caller trimmed to their content.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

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

// The room a decompression may fill. A caller that expects a size (every engine caller
// does) gets failure as soon as the output passes it: the room ends one byte behind the
// expectation, and a stream that fills that byte is longer than expected. Without an
// expectation the room is only bounded by what a block length can hold. A few bytes of
// input can describe gigabytes of output, so room is never taken on the stream's word.
struct TDecompressRoom {
  std::int64_t Expected;  // 0 when unknown
  std::int64_t Limit;     // the room never grows beyond this

  explicit TDecompressRoom(std::int32_t expected)
      : Expected(expected > 0 ? expected : 0),
        Limit(expected > 0 ? std::int64_t{expected} + 1 : std::numeric_limits<std::int32_t>::max()) {}

  // The first buffer: the expectation when it is small enough to trust, else the step
  // (the input's size rounded up), at most the limit.
  std::int64_t Initial(std::int64_t trusted, std::int64_t step) const {
    const std::int64_t first = (Expected > 0 && Expected <= trusted) ? Expected + 1 : step;
    return std::max<std::int64_t>(1, std::min(first, Limit));
  }
  // The next size, doubling (so that long outputs cost few copies), or 0 when the room is
  // already at its limit: the output is longer than the caller expects or than a block can be.
  std::int64_t Grown(std::int64_t size, std::int64_t step) const {
    if (size >= Limit) return 0;
    return std::min(Limit, std::max(size + step, size * 2));
  }
  // Whether a finished output is acceptable.
  bool Fits(std::int64_t produced) const { return Expected == 0 || produced <= Expected; }
};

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
