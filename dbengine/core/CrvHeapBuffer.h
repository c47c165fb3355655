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

// The room a decompression may fill. Output may run past what the caller expects (a
// header that under-states its block is damage the caller reports as a length mismatch,
// and it needs the real length for that), but only so far: a few bytes of input can
// describe gigabytes of output, so room is never taken on the stream's word. Past the
// expectation the room grows by at most kOverrun, more than the largest block any engine
// writes, so that an over-long block still comes out whole; output that runs on beyond
// that is handed back cut at the room's end, which is already longer than expected.
// Without an expectation the room is only bounded by what a block length can hold.
struct TDecompressRoom {
  static constexpr std::int64_t kOverrun = std::int64_t{4} << 20;

  std::int64_t Expected;  // 0 when unknown
  std::int64_t Limit;     // the room never grows beyond this

  explicit TDecompressRoom(std::int32_t expected)
      : Expected(expected > 0 ? expected : 0),
        Limit(expected > 0 ? std::min<std::int64_t>(std::int64_t{expected} + kOverrun,
                                                    std::numeric_limits<std::int32_t>::max())
                           : std::numeric_limits<std::int32_t>::max()) {}

  // The first buffer: the expectation when it is small enough to trust, else the step
  // (the input's size rounded up), at most the limit. One byte more than the expectation,
  // so that output of exactly the expected length ends without a second buffer.
  std::int64_t Initial(std::int64_t trusted, std::int64_t step) const {
    const std::int64_t first = (Expected > 0 && Expected <= trusted) ? Expected + 1 : step;
    return std::max<std::int64_t>(1, std::min(first, Limit));
  }
  // The next size, doubling (so that long outputs cost few copies), or 0 when the room is
  // already at its limit.
  std::int64_t Grown(std::int64_t size, std::int64_t step) const {
    if (size >= Limit) return 0;
    return std::min(Limit, std::max(size + step, size * 2));
  }
  // Whether output that filled the whole room may be handed back as it stands: it is
  // longer than the caller expects, which the caller reports itself. Without an
  // expectation it is longer than any block can be: a failure.
  bool DeliversOverrun() const { return Expected > 0; }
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
