/*
 * Turns whole memory blocks into zlib streams and back, with both directions running one z_stream
 * over a heap buffer that grows until the stream ends. The two differ in how they fail:
 * compression throws, while decompression swallows each failure and leaves a null result. Both
 * clear the out parameters first and hand over the buffer through Deliver only once the zlib state
 * has been released.
 */
#include "dbengine/core/CrvZlib.h"

#include <zlib.h>

#include <cstdlib>
#include <limits>

#include "dbengine/core/CrvHeapBuffer.h"

namespace crv {

using heapbuffer::Deliver;
using heapbuffer::Resize;
using heapbuffer::RoundUp256;

namespace {

// The library's own version check only compares the major version.
constexpr char kZlibVersion[] = "1.2.3";

voidpf ZAlloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void ZFree(voidpf, voidpf address) { std::free(address); }

// Negative zlib codes are errors. Z_OK and Z_STREAM_END are 0 and 1, so they pass through and the
// caller can still tell them apart.
int Check(int result) {
  if (result < 0) throw ECompressionError(u"error");
  return result;
}

}  // namespace

void ZlibCompressBuf(const void* inBuf, Int32 inBytes, void*& outBuf, Int32& outBytes, int level) {
  outBuf = nullptr;
  outBytes = 0;
  // The sum is done in 64 bits because a large inBytes plus a tenth would overflow Int32. For 1000
  // input bytes it is 1000 + 100 + 12 = 1112 before rounding.
  std::int64_t size = RoundUp256(std::int64_t{inBytes} + inBytes / 10 + 12);
  auto* buf = static_cast<Bytef*>(std::calloc(static_cast<std::size_t>(size), 1));
  if (buf == nullptr) throw fw::EOutOfMemory(u"Out of memory");
  try {
    z_stream strm{};
    strm.zalloc = ZAlloc;
    strm.zfree = ZFree;
    strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
    strm.avail_in = static_cast<uInt>(inBytes);
    strm.next_out = buf;
    strm.avail_out = static_cast<uInt>(size);
    Check(deflateInit_(&strm, level, kZlibVersion, static_cast<int>(sizeof(strm))));
    try {
      while (Check(deflate(&strm, Z_FINISH)) != Z_STREAM_END) {
        // The length is returned as an Int32, so the buffer must not grow past that range.
        if (size + 256 > std::numeric_limits<Int32>::max()) throw ECompressionError(u"error");
        size += 256;
        buf = Resize(buf, size);
        // Resize may move the block, so the write position is rebuilt from total_out, the count of
        // bytes already produced.
        strm.next_out = buf + strm.total_out;
        strm.avail_out = static_cast<uInt>(size - static_cast<std::int64_t>(strm.total_out));
      }
    } catch (...) {
      // Releases only zlib's own state; the rethrow reaches the outer handler, which frees buf.
      deflateEnd(&strm);
      throw;
    }
    Check(deflateEnd(&strm));
    Deliver(buf, static_cast<std::int64_t>(strm.total_out), outBuf, outBytes);
  } catch (...) {
    std::free(buf);
    throw;
  }
}

void ZlibDecompressBuf(const void* inBuf, Int32 inBytes, Int32 outEstimate, void*& outBuf, Int32& outBytes) {
  outBuf = nullptr;
  outBytes = 0;
  if (inBytes < 0) return;
  const std::int64_t step = inBytes > 0 ? RoundUp256(inBytes) : 256;
  const heapbuffer::TDecompressRoom room(outEstimate);
  std::int64_t size = room.Initial(10000, step);
  auto* buf = static_cast<Bytef*>(std::malloc(static_cast<std::size_t>(size)));
  if (buf == nullptr) return;
  z_stream strm{};
  strm.zalloc = ZAlloc;
  strm.zfree = ZFree;
  strm.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
  strm.avail_in = static_cast<uInt>(inBytes);
  strm.next_out = buf;
  strm.avail_out = static_cast<uInt>(size);
  if (inflateInit_(&strm, kZlibVersion, static_cast<int>(sizeof(strm))) < 0) {
    std::free(buf);
    return;
  }
  bool ok = false;
  for (;;) {
    const uInt inBefore = strm.avail_in;
    const uLong outBefore = strm.total_out;
    const int result = inflate(&strm, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      ok = true;
      break;
    }
    // A failure, a request for a preset dictionary (which the engine never sets), or a
    // call that moved nothing: more room would never help.
    if (result < 0 || result == Z_NEED_DICT || (strm.avail_in == inBefore && strm.total_out == outBefore)) break;
    // With room left, the loop just calls inflate again. Truncated input ends that way: the next
    // call can move nothing and the loop stops with ok still false.
    if (strm.avail_out == 0) {
      const std::int64_t grown = room.Grown(size, step);
      if (grown == 0) {  // far longer than expected: stop before it costs more
        ok = room.DeliversOverrun();
        break;
      }
      // The result goes into a separate pointer because a failed realloc leaves the old block
      // allocated, and buf must still be freed below.
      auto* moved = static_cast<Bytef*>(std::realloc(buf, static_cast<std::size_t>(grown)));
      if (moved == nullptr) break;
      buf = moved;
      size = grown;
      strm.next_out = buf + strm.total_out;
      strm.avail_out = static_cast<uInt>(size - static_cast<std::int64_t>(strm.total_out));
    }
  }
  // Every exit from the loop is a break, so the inflate state is released here once.
  if (inflateEnd(&strm) < 0) ok = false;
  if (!ok) {
    std::free(buf);
    return;
  }
  try {
    Deliver(buf, static_cast<std::int64_t>(strm.total_out), outBuf, outBytes);
  } catch (...) {
    std::free(buf);
    outBuf = nullptr;
    outBytes = 0;
  }
}

}  // namespace crv
