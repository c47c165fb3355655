// Device-independent bitmap files (the ".bmp" form): the bytes a bitmap is saved to and
// loaded from, in streams and in form streams. Portable: the pixels are plain rows, the
// platform's bitmap object converts them. Uncompressed 24- and 32-bit pictures are
// written and read; anything else, and every size, offset or length that does not fit
// the bytes at hand, raises EInvalidGraphic.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace fw {

class EInvalidGraphic : public Exception { public: using Exception::Exception; };

struct TBitmapFileImage {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 24;  // 24 (BGR) or 32 (BGRA)
  // Top-down rows of BytesPerLine() bytes each.
  std::vector<std::uint8_t> Pixels;

  int BytesPerLine() const { return ((Width * BitsPerPixel + 31) / 32) * 4; }
};

// The largest side a picture read may have: beyond it a size is taken for damage.
constexpr int kMaxBitmapSide = 16384;

// Writes a whole file: its header, the picture's header and the rows bottom-up.
void WriteBitmapFile(TStream& stream, const TBitmapFileImage& image);
// Reads a file written as above (rows bottom-up or top-down, larger picture headers
// skipped) from the stream's position; its pixels must lie within the stream.
TBitmapFileImage ReadBitmapFile(TStream& stream);

}  // namespace fw
