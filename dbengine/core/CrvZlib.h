// zlib behind the engine's compression dispatch: whole memory buffers in and out, output
// buffers from the platform heap (the caller frees them with std::free).
#pragma once

#include "framework/rtl/SysUtils.h"

namespace crv {

using fw::Int32;

class EZlibError : public fw::Exception {
 public:
  using fw::Exception::Exception;
};
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// Deflates inBytes bytes at the given level (0..9) into a new buffer of exactly outBytes
// bytes. A library error raises ECompressionError "error"; no buffer is left behind then.
void ZlibCompressBuf(const void* inBuf, Int32 inBytes, void*& outBuf, Int32& outBytes, int level);

// Inflates a zlib stream into a new buffer of exactly outBytes bytes; outEstimate is the
// expected size, 0 or less when unknown. Never raises: on any failure (damaged or truncated
// data, a stream that asks for a preset dictionary, output beyond the expected size, no
// memory) outBuf is null and outBytes 0.
void ZlibDecompressBuf(const void* inBuf, Int32 inBytes, Int32 outEstimate, void*& outBuf, Int32& outBytes);

}  // namespace crv
