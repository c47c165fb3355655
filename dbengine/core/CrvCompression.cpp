#include "dbengine/core/CrvCompression.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dbengine/core/CrvBZip2.h"
#include "dbengine/core/CrvCrcHardware.h"
#include "dbengine/core/CrvPPM.h"
#include "dbengine/core/CrvZlib.h"

namespace crv {

namespace {

// std::mutex is constant-initialised: the lock exists before any code of the process runs
// and needs no start-up step of its own.
std::mutex gPPMLock;

constexpr TPPMParameters kPPMParameters[10] = {
    {0, 0}, {2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100},
};

constexpr std::array<Cardinal, 256> MakeCRC32Table() {
  std::array<Cardinal, 256> table{};
  for (Cardinal i = 0; i < 256; i++) {
    Cardinal c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<Cardinal, 256> kCRC32Table = MakeCRC32Table();

constexpr const char16_t* kAlgorithmNames[] = {u"NONE", u"ZLIB", u"BZIP", u"PPM"};

Int32 PPMCompressInto(const void* inBuf, Int32 inSize, std::int64_t capacity, const TPPMParameters& p,
                      void*& outBuf) {
  outBuf = std::calloc(static_cast<std::size_t>(capacity), 1);
  if (outBuf == nullptr) return 0;
  return PPMCompress(inBuf, inSize, outBuf, static_cast<Int32>(capacity), p.ModelOrder, p.ModelMemoryMB);
}

}  // namespace

std::mutex& PPMLock() { return gPPMLock; }

TPPMParameters PPMParametersOfMode(Byte mode) { return mode <= 9 ? kPPMParameters[mode] : kPPMParameters[0]; }

bool CompressBuffer(Byte algorithm, Byte mode, const void* inBuf, Int32 inSize, Int32& compressedSize,
                    void*& outBuf) {
  compressedSize = 0;
  outBuf = nullptr;
  if (algorithm == kCompressionNone || inSize <= 0 || inBuf == nullptr) return false;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        ZlibCompressBuf(inBuf, inSize, outBuf, compressedSize, mode);
        break;
      case kCompressionBZip:
        BZip2CompressBuf(inBuf, inSize, outBuf, compressedSize, mode);
        break;
      case kCompressionPPM: {
        const TPPMParameters p = PPMParametersOfMode(mode);
        if (p.ModelOrder == 0) return false;
        std::lock_guard<std::mutex> lock(gPPMLock);
        compressedSize = PPMCompressInto(inBuf, inSize, std::int64_t{inSize} + inSize / 20 + 50, p, outBuf);
        if (compressedSize == 0 && outBuf != nullptr) {
          // Data that the model predicts badly can outgrow the usual room: try once more with
          // ample room rather than refuse to store it.
          std::free(outBuf);
          compressedSize = PPMCompressInto(inBuf, inSize, 2 * std::int64_t{inSize} + 1024, p, outBuf);
        }
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    compressedSize = 0;
  }
  if (compressedSize > 0) return true;
  // Whatever a failed coder left behind is not the caller's to free.
  std::free(outBuf);
  outBuf = nullptr;
  return false;
}

bool DecompressBuffer(Byte algorithm, const void* inBuf, Int32 inSize, Int32& size, void*& outBuf) {
  const Int32 expected = size;
  size = 0;
  outBuf = nullptr;
  if (algorithm == kCompressionNone || inSize <= 0 || inBuf == nullptr) return false;
  Int32 produced = 0;
  try {
    switch (algorithm) {
      case kCompressionZlib:
        ZlibDecompressBuf(inBuf, inSize, expected, outBuf, produced);
        break;
      case kCompressionBZip:
        BZip2DecompressBuf(inBuf, inSize, expected, outBuf, produced);
        break;
      case kCompressionPPM: {
        const Int32 capacity = expected > 0 ? expected : 0;
        std::lock_guard<std::mutex> lock(gPPMLock);
        outBuf = std::calloc(capacity > 0 ? static_cast<std::size_t>(capacity) : 1, 1);
        if (outBuf != nullptr) produced = PPMDecompress(inBuf, inSize, outBuf, capacity);
        break;
      }
      default:
        return false;
    }
  } catch (...) {
    produced = 0;
  }
  if (produced > 0) {
    size = produced;
    return true;
  }
  std::free(outBuf);
  outBuf = nullptr;
  return false;
}

namespace {

Cardinal TableCRC32(Cardinal crc, const fw::Byte* p, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) crc = (crc >> 8) ^ kCRC32Table[(crc ^ p[i]) & 0xFF];
  return crc;
}

// Whole blocks of 16 zero bytes at the end of the first `blocks` blocks at p, leaving at
// least `keep` blocks before them.
std::size_t TrailingZeroBlocks(const fw::Byte* p, std::size_t blocks, std::size_t keep) {
  auto zero = [](const fw::Byte* b, std::size_t words) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t w;
      std::memcpy(&w, b + 8 * i, 8);
      any |= w;
    }
    return any == 0;
  };
  std::size_t zeros = 0;
  // Four blocks a step while they are all zeros, then one at a time.
  while (zeros + 4 + keep <= blocks && zero(p + 16 * (blocks - zeros - 4), 8)) zeros += 4;
  while (zeros + 1 + keep <= blocks && zero(p + 16 * (blocks - zeros - 1), 2)) ++zeros;
  return zeros;
}

}  // namespace

Cardinal CalcCRC32(Cardinal startValue, const void* buf, Int32 count) {
  if (buf == nullptr || count <= 0) return startValue;
  const auto* p = static_cast<const fw::Byte*>(buf);
  const auto n = static_cast<std::size_t>(count);
  // Every page the disk engine reads or writes is checked by its CRC: long buffers fold on
  // the processor's carry-less multiplication where it has it, into 16 bytes of the same CRC.
  if (n / 16 >= crchw::kMinBlocks && crchw::Available()) {
    const std::size_t blocks = n / 16;
    const std::size_t folded = blocks * 16;
    // A page filled in part ends in zeros: they are stepped over at once, not folded.
    const std::size_t zeros = TrailingZeroBlocks(p, blocks, crchw::kMinBlocks);
    fw::Byte block[16];
    crchw::Fold(startValue, p, blocks - zeros, block);
    crchw::FoldZeros(block, zeros);
    return TableCRC32(TableCRC32(0, block, 16), p + folded, n - folded);
  }
  return TableCRC32(startValue, p, n);
}

Byte CompressionAlgorithmFromName(const UnicodeString& name) {
  UnicodeString upper = name;
  for (auto& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  for (Byte id = 0; id < 4; id++) {
    if (upper == kAlgorithmNames[id]) return id;
  }
  return kCompressionNone;
}

}  // namespace crv
