// The engine's compression dispatch (zlib, bzip2 and its own PPM coder by a one-byte
// algorithm id), its CRC-32 and the algorithm names of the SQL layer.
#pragma once

#include <mutex>

#include "framework/rtl/SysUtils.h"

namespace crv {

using fw::Byte;
using fw::Cardinal;
using fw::Int32;
using fw::UnicodeString;

// Compression algorithm ids.
enum : Byte {
  kCompressionNone = 0,
  kCompressionZlib = 1,
  kCompressionBZip = 2,
  kCompressionPPM = 3,
};

// PPM model order and model memory (MB) by compression mode 1..9.
struct TPPMParameters {
  int ModelOrder;
  int ModelMemoryMB;
};
TPPMParameters PPMParametersOfMode(Byte mode);

// Compresses inSize bytes with the algorithm at the given mode (zlib: the deflate level;
// bzip2: the block size in 100 000 bytes; PPM: the row of the parameter table). On success
// outBuf is a new buffer from the platform heap holding compressedSize bytes; the caller
// frees it with std::free. False for algorithm 0, an unknown algorithm, an empty input or any
// failure inside; outBuf is null then.
bool CompressBuffer(Byte algorithm, Byte mode, const void* inBuf, Int32 inSize, Int32& compressedSize, void*& outBuf);

// The inverse: size holds the expected uncompressed size on entry (0 or less when unknown)
// and the produced size on return. zlib and bzip2 output may run past the expected size
// (by a bounded margin; output that runs on beyond it comes back cut there, longer than
// expected all the same); the PPM decoder stops with failure at the expected size. True
// when anything came out; the caller compares the size with its own expectation. Output
// as for CompressBuffer.
bool DecompressBuffer(Byte algorithm, const void* inBuf, Int32 inSize, Int32& size, void*& outBuf);

// CRC-32 over the reflected polynomial 0xEDB88320 without initial or final inversion: the
// register starts at startValue and is returned as it ends. A null buffer or a count of 0
// or less gives startValue.
Cardinal CalcCRC32(Cardinal startValue, const void* buf, Int32 count);

// The id of "NONE", "ZLIB", "BZIP" or "PPM", compared without regard to case; 0 for any
// other name.
Byte CompressionAlgorithmFromName(const UnicodeString& name);

// Serialises every PPM compression and decompression in the process (one model of up to
// 100 MB at a time). zlib and bzip2 calls run side by side.
std::mutex& PPMLock();

}  // namespace crv
