/*
 * Converts between pixel rows held top-down in memory and an uncompressed bitmap file in a stream.
 * Both directions work from the stream's current position, so a picture can sit in the middle of a
 * larger stream. The fields are put together and taken apart byte by byte, low byte first, which
 * makes the result independent of the host's byte order. Input that fails a check ends in
 * EInvalidGraphic.
 */
#include "framework/rtl/BitmapFiles.h"

#include <cstring>

namespace fw {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
// Get16 returns an unsigned 32-bit value, so shifting the upper half by 16 cannot run into a sign
// bit.
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

[[noreturn]] void Invalid() { throw EInvalidGraphic(u"Bitmap ist ungültig"); }

}  // namespace

// The checks come before the first write, so a refused image leaves the stream untouched. A 24-bit
// image of 3 by 2 has lines of 12 bytes (9 of pixels, 3 of padding) and gives a file of 54 + 24 =
// 78 bytes.
void WriteBitmapFile(TStream& stream, const TBitmapFileImage& image) {
  if (image.Width < 0 || image.Height < 0 || (image.BitsPerPixel != 24 && image.BitsPerPixel != 32) ||
      image.Pixels.size() != std::size_t(image.BytesPerLine()) * std::size_t(image.Height))
    Invalid();
  const std::uint32_t imageSize = std::uint32_t(image.Pixels.size());
  std::vector<std::uint8_t> head;
  head.reserve(kFileHeaderSize + kInfoHeaderSize);
  head.push_back('B');
  head.push_back('M');
  Put32(head, kFileHeaderSize + kInfoHeaderSize + imageSize);
  Put32(head, 0);  // reserved
  Put32(head, kFileHeaderSize + kInfoHeaderSize);
  Put32(head, kInfoHeaderSize);
  Put32(head, std::uint32_t(image.Width));
  Put32(head, std::uint32_t(image.Height));  // positive: rows bottom-up
  Put16(head, 1);                            // planes
  Put16(head, std::uint32_t(image.BitsPerPixel));
  Put32(head, 0);  // uncompressed
  Put32(head, imageSize);
  Put32(head, 3780);  // 96 dots per inch, as pixels per metre
  Put32(head, 3780);
  Put32(head, 0);  // no palette
  Put32(head, 0);
  stream.WriteBuffer(head.data(), Int64(head.size()));
  const std::size_t line = std::size_t(image.BytesPerLine());
  for (int y = image.Height - 1; y >= 0; --y) stream.WriteBuffer(image.Pixels.data() + std::size_t(y) * line, Int64(line));
}

TBitmapFileImage ReadBitmapFile(TStream& stream) {
  const Int64 start = stream.GetPosition();
  const Int64 available = stream.GetSize() - start;
  if (available < Int64(kFileHeaderSize + kInfoHeaderSize)) Invalid();
  std::uint8_t head[kFileHeaderSize + kInfoHeaderSize];
  stream.ReadBuffer(head, sizeof head);
  if (head[0] != 'B' || head[1] != 'M') Invalid();
  // Counted from the file's first byte, not from the start of the stream.
  const std::uint32_t offBits = Get32(head + 10);
  const std::uint8_t* info = head + kFileHeaderSize;
  const std::uint32_t infoSize = Get32(info);
  const std::int32_t width = std::int32_t(Get32(info + 4));
  const std::int32_t rawHeight = std::int32_t(Get32(info + 8));
  const std::uint32_t planes = Get16(info + 12);
  const std::uint32_t bits = Get16(info + 14);
  const std::uint32_t compression = Get32(info + 16);
  if (infoSize < kInfoHeaderSize || infoSize > 1024 || planes != 1 || (bits != 24 && bits != 32) || compression != 0)
    Invalid();
  // Runs before the height is negated: the lowest 32-bit value has no positive counterpart.
  if (width < 0 || width > kMaxBitmapSide || rawHeight < -kMaxBitmapSide || rawHeight > kMaxBitmapSide) Invalid();
  const bool topDown = rawHeight < 0;
  TBitmapFileImage image;
  image.Width = width;
  image.Height = topDown ? -rawHeight : rawHeight;
  image.BitsPerPixel = int(bits);
  const std::uint64_t line = std::uint64_t(image.BytesPerLine());
  const std::uint64_t total = line * std::uint64_t(image.Height);
  // infoSize is at most 1024 here, so the first sum cannot wrap. The second is done in 64 bits,
  // and passing it means the pixel buffers are never sized beyond what the stream holds.
  if (offBits < kFileHeaderSize + infoSize || std::uint64_t(offBits) + total > std::uint64_t(available)) Invalid();
  stream.SetPosition(start + Int64(offBits));
  image.Pixels.resize(std::size_t(total));
  if (total == 0) return image;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(total));
  stream.ReadBuffer(rows.data(), Int64(total));
  for (int y = 0; y < image.Height; ++y) {
    // With three rows stored bottom-up, row 0 of the image comes from row 2 of the file.
    const int from = topDown ? y : image.Height - 1 - y;
    std::memcpy(image.Pixels.data() + std::size_t(y) * line, rows.data() + std::size_t(from) * line, std::size_t(line));
  }
  return image;
}

}  // namespace fw
