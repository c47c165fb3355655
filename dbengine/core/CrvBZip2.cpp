#include "dbengine/core/CrvBZip2.h"

#ifdef _WIN32
// bzlib.h pulls in the Win32 headers on Windows; let them come in the project's one way.
#include "framework/vcl/Win.h"
#endif
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

#include "dbengine/core/CrvHeapBuffer.h"

namespace crv {

using heapbuffer::Deliver;
using heapbuffer::Resize;
using heapbuffer::RoundUp256;

namespace {

// An expected size up to this is taken as the first buffer at once; beyond it the buffer
// starts from the input's size and doubles, so that a damaged expectation costs no memory.
constexpr std::int64_t kTrustedEstimate = 4 << 20;

void* BZAlloc(void*, int items, int size) {
  if (items < 0 || size < 0) return nullptr;
  const std::uint64_t bytes = static_cast<std::uint64_t>(items) * static_cast<std::uint64_t>(size);
  if (bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes));
}
void BZFree(void*, void* address) { std::free(address); }

template <class E>
[[noreturn]] void Raise(int result) {
  throw E(fw::Format(u"error %d", {result}));
}

template <class E>
int Check(int result) {
  if (result < 0) Raise<E>(result);
  return result;
}

}  // namespace

void BZip2CompressBuf(const void* inBuf, Int32 inBytes, void*& outBuf, Int32& outBytes, int blockSize100k) {
  outBuf = nullptr;
  outBytes = 0;
  std::int64_t size = RoundUp256(std::int64_t{inBytes} + inBytes / 10 + 12);
  auto* buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (buf == nullptr) throw fw::EOutOfMemory(u"Out of memory");
  try {
    bz_stream strm{};
    strm.bzalloc = BZAlloc;
    strm.bzfree = BZFree;
    strm.next_in = static_cast<char*>(const_cast<void*>(inBuf));
    strm.avail_in = static_cast<unsigned>(inBytes);
    strm.next_out = buf;
    strm.avail_out = static_cast<unsigned>(size);
    Check<EBZCompressionError>(BZ2_bzCompressInit(&strm, blockSize100k, 0, 0));
    try {
      while (Check<EBZCompressionError>(BZ2_bzCompress(&strm, BZ_FINISH)) != BZ_STREAM_END) {
        if (size + 256 > std::numeric_limits<Int32>::max()) Raise<EBZCompressionError>(BZ_OUTBUFF_FULL);
        const std::int64_t produced = strm.next_out - buf;
        size += 256;
        buf = Resize(buf, size);
        strm.next_out = buf + produced;
        strm.avail_out = static_cast<unsigned>(size - produced);
      }
    } catch (...) {
      BZ2_bzCompressEnd(&strm);
      throw;
    }
    Check<EBZCompressionError>(BZ2_bzCompressEnd(&strm));
    Deliver(buf, strm.next_out - buf, outBuf, outBytes);
  } catch (...) {
    std::free(buf);
    throw;
  }
}

void BZip2DecompressBuf(const void* inBuf, Int32 inBytes, Int32 outEstimate, void*& outBuf, Int32& outBytes) {
  outBuf = nullptr;
  outBytes = 0;
  const std::int64_t step = inBytes > 0 ? RoundUp256(inBytes) : 256;
  const heapbuffer::TDecompressRoom room(outEstimate);
  std::int64_t size = room.Initial(kTrustedEstimate, step);
  auto* buf = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (buf == nullptr) throw fw::EOutOfMemory(u"Out of memory");
  try {
    bz_stream strm{};
    strm.bzalloc = BZAlloc;
    strm.bzfree = BZFree;
    strm.next_in = static_cast<char*>(const_cast<void*>(inBuf));
    strm.avail_in = static_cast<unsigned>(inBytes > 0 ? inBytes : 0);
    strm.next_out = buf;
    strm.avail_out = static_cast<unsigned>(size);
    Check<EBZDecompressionError>(BZ2_bzDecompressInit(&strm, 0, 0));
    try {
      for (;;) {
        const unsigned inBefore = strm.avail_in;
        const unsigned outBefore = strm.avail_out;
        if (Check<EBZDecompressionError>(BZ2_bzDecompress(&strm)) == BZ_STREAM_END) break;
        // The library reports neither the end nor an error when the input ends inside the
        // stream: that is a truncated stream, and no amount of room would finish it.
        if ((strm.avail_in == 0 && strm.avail_out != 0) || (strm.avail_in == inBefore && strm.avail_out == outBefore)) {
          Raise<EBZDecompressionError>(BZ_UNEXPECTED_EOF);
        }
        if (strm.avail_out == 0) {
          const std::int64_t grown = room.Grown(size, step);
          if (grown == 0) {
            // Far longer than expected: stop before it costs more.
            if (room.DeliversOverrun()) break;
            Raise<EBZDecompressionError>(BZ_OUTBUFF_FULL);
          }
          const std::int64_t produced = strm.next_out - buf;
          buf = Resize(buf, grown);
          size = grown;
          strm.next_out = buf + produced;
          strm.avail_out = static_cast<unsigned>(size - produced);
        }
      }
    } catch (...) {
      BZ2_bzDecompressEnd(&strm);
      throw;
    }
    Check<EBZDecompressionError>(BZ2_bzDecompressEnd(&strm));
    Deliver(buf, strm.next_out - buf, outBuf, outBytes);
  } catch (...) {
    std::free(buf);
    throw;
  }
}

}  // namespace crv

// bzip2's internal-error hook. The library calls it on a broken invariant of its own when it
// is built without its stdio half (as the Windows builds build it); there the alternative
// would be ending the program, here the caller gets an exception it already handles.
extern "C" void bz_internal_error(int errcode) {
  throw crv::EBZip2Error(fw::Format(u"Compression Error %d", {errcode}));
}
