// Bitmap files: pictures written and read back pixel for pixel, both row orders, and
// damaged files (an error, never a crash or a read beyond the bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "framework/rtl/BitmapFiles.h"
#include "framework/rtl/Streams.h"

namespace fw {
namespace {

// The same seed gives the same pixels on each run, so a failure can be repeated. Every byte
// counted by BytesPerLine is filled, including any padding at the end of a row.
TBitmapFileImage Picture(int width, int height, int bits, unsigned seed) {
  TBitmapFileImage image;
  image.Width = width;
  image.Height = height;
  image.BitsPerPixel = bits;
  image.Pixels.resize(std::size_t(image.BytesPerLine()) * std::size_t(height));
  std::mt19937 random(seed);
  for (auto& b : image.Pixels) b = std::uint8_t(random());
  return image;
}

std::string Bytes(const TBitmapFileImage& image) {
  TMemoryStream ms;
  WriteBitmapFile(ms, image);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

TBitmapFileImage Read(const std::string& bytes) {
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), Int64(bytes.size()));
  // Writing leaves the position at the end, so it must go back to the start before the reader
  // runs.
  ms.SetPosition(0);
  return ReadBitmapFile(ms);
}

TEST(BitmapFiles, PicturesRoundTripPixelForPixel) {
  struct Case {
    // Widths 1 and 3 at 24 bits give rows of 3 and 9 bytes, which the format pads to 4 and 12. The
    // 0 by 0 picture leaves a file of headers only, 54 bytes.
    int width, height, bits;
  } cases[] = {{1, 1, 24}, {3, 5, 24}, {16, 16, 24}, {7, 2, 32}, {0, 0, 24}};
  for (const Case& c : cases) {
    const TBitmapFileImage a = Picture(c.width, c.height, c.bits, unsigned(c.width * 31 + c.height));
    const std::string bytes = Bytes(a);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(bytes.size(), 54 + a.Pixels.size());
    const TBitmapFileImage b = Read(bytes);
    EXPECT_EQ(b.Width, c.width);
    EXPECT_EQ(b.Height, c.height);
    EXPECT_EQ(b.BitsPerPixel, c.bits);
    EXPECT_EQ(b.Pixels, a.Pixels) << c.width << "x" << c.height;
  }
}

TEST(BitmapFiles, RowsAreWrittenBottomUpAndTopDownFilesAreRead) {
  const TBitmapFileImage a = Picture(2, 3, 24, 1);
  std::string bytes = Bytes(a);
  const std::size_t line = std::size_t(a.BytesPerLine());
  // The file's first row is the picture's last.
  EXPECT_EQ(bytes.substr(54, line), std::string(a.Pixels.begin() + 2 * line, a.Pixels.begin() + 3 * line));
  // The same rows in top-down order under a negative height.
  std::string topDown = bytes.substr(0, 54);
  // The height is a little-endian 32-bit number at offset 22, so FD FF FF FF reads as -3.
  topDown[22] = char(0xFD), topDown[23] = topDown[24] = topDown[25] = char(0xFF);  // -3
  topDown.append(a.Pixels.begin(), a.Pixels.end());
  EXPECT_EQ(Read(topDown).Pixels, a.Pixels);
}

TEST(BitmapFiles, UnsupportedAndDamagedFilesRaise) {
  const std::string good = Bytes(Picture(5, 4, 24, 7));
  // Overwrites bytes in a copy of the good file and keeps its length, so each case differs from a
  // readable file in one respect.
  auto patched = [&good](std::size_t at, std::initializer_list<unsigned char> values) {
    std::string s = good;
    for (unsigned char v : values) s[at++] = char(v);
    return s;
  };
  const std::string cases[] = {
      patched(0, {'X'}),                      // no signature
      patched(28, {8}),                       // 8 bits per pixel
      patched(30, {1}),                       // compressed
      patched(26, {2}),                       // two planes
      patched(18, {0xFF, 0xFF, 0xFF, 0x7F}),  // width out of all bounds
      patched(10, {0xFF, 0xFF, 0, 0}),        // pixels beyond the end
      patched(14, {12}),                      // a picture header too small
      good.substr(0, good.size() - 1),        // one byte short
      good.substr(0, 20),
  };
  // Exception is the base class, so any error class derived from it passes.
  for (const std::string& bytes : cases) EXPECT_THROW(Read(bytes), Exception);
}

TEST(BitmapFiles, SeededMutationsRaiseOrReadWithinTheBytes) {
  const std::string good = Bytes(Picture(9, 6, 32, 3));
  std::mt19937 random(240);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int rounds = 0, failures = 0;
  // Runs at least 300 rounds and for at least half a second. The round count varies with the
  // machine, but the sequence of mutations does not.
  for (; rounds < 300 || std::chrono::steady_clock::now() < until; ++rounds) {
    std::string bytes = good;
    // Positions 0 to 59 cover the 54 header bytes and the first 6 pixel bytes, where changes
    // matter most to the reader. The whole file has 54 + 9 * 4 * 6 = 270 bytes, so each position
    // exists.
    const std::size_t at = random() % 60;
    switch (random() % 3) {
      case 0: bytes[at] = char(random()); break;
      case 1: bytes.erase(at, 1 + random() % 6); break;
      default: bytes.resize(at); break;
    }
    try {
      const TBitmapFileImage image = Read(bytes);
      EXPECT_EQ(image.Pixels.size(), std::size_t(image.BytesPerLine()) * std::size_t(image.Height));
      // A picture larger than its file would mean that pixels came from outside the bytes given.
      EXPECT_LE(image.Pixels.size(), bytes.size());
    } catch (const Exception&) {
      ++failures;
    }
  }
  // About a third of the rounds cut the file to at most 59 bytes, too few for its 216 pixel bytes,
  // so a reader that checks lengths fails in well over a quarter of them.
  EXPECT_GT(failures, rounds / 4);
}

}  // namespace
}  // namespace fw
