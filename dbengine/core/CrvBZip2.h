// bzip2 behind the engine's compression dispatch: whole memory buffers in and out, output
// buffers from the platform heap (the caller frees them with std::free).
#pragma once

#include "framework/rtl/SysUtils.h"

namespace crv {

using fw::Int32;

class EBZip2Error : public fw::Exception {
 public:
  using fw::Exception::Exception;
};
class EBZCompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};
class EBZDecompressionError : public EBZip2Error {
 public:
  using EBZip2Error::EBZip2Error;
};

// Compresses inBytes bytes with the block size blockSize100k (1..9) into a new buffer of
// exactly outBytes bytes. A library error raises EBZCompressionError "error %d".
void BZip2CompressBuf(const void* inBuf, Int32 inBytes, void*& outBuf, Int32& outBytes, int blockSize100k);

// Decompresses a bzip2 stream into a new buffer of exactly outBytes bytes (null and 0 when
// nothing came out); outEstimate is the expected size, 0 or less when unknown. A library
// error, a stream that ends before its end-of-stream marker, and one whose output passes the
// expected size, raise EBZDecompressionError "error %d"; no buffer is left behind then.
void BZip2DecompressBuf(const void* inBuf, Int32 inBytes, Int32 outEstimate, void*& outBuf, Int32& outBytes);

}  // namespace crv

// The library's internal-error hook: raises crv::EBZip2Error "Compression Error %d" with the
// library's error code.
extern "C" void bz_internal_error(int errcode);
