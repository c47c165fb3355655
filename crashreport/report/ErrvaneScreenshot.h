// The screenshot of a report: the program's windows (or the foreground window) captured
// before any dialog opens, with the focused control framed in red and the mouse cursor
// drawn in, reduced to 256 colours by an octree quantiser and written as an 8-bit palette
// PNG file. The quantiser and the PNG writer are portable; the capture is Windows code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace errvane {

// ---- Capture (Windows; elsewhere nothing is captured) ------------------------------------

// Captures the screen area the options in force ask for (the working options while an
// exception is processed). A previous capture is released first.
void CaptureScreenshot();
// Writes the capture as a PNG file; an empty name or no capture does nothing. A failure of
// writing the file is swallowed (no file or a partial one); false then.
bool SaveScreenshotPNG(const std::string& fileName);
void ReleaseScreenshot();
// The capture's size (0 x 0 without a capture).
int ScreenshotWidth();
int ScreenshotHeight();
// The screenshot file of a report in the temporary folder.
std::string GetScreenshotFileName();
// What the flow records when the exception is recorded: the focused control and the cursor.
void SetScreenshotFocusInputs(void* focusWindow, void* cursor);

// ---- Palette and PNG (portable) -------------------------------------------------------------

// 256 palette entries of red, green, blue.
using TPngPalette = std::array<std::uint8_t, 768>;

// The standard CRC-32 of PNG chunks, continued from `crc` (start with 0).
std::uint32_t PNGCRC(const void* data, std::size_t size, std::uint32_t crc = 0);

// A picture of 24-bit pixels (blue, green, red), rows top-down, `stride` bytes apart.
struct TRgbPicture {
  int Width = 0, Height = 0;
  std::size_t Stride = 0;
  const std::uint8_t* Pixels = nullptr;
};

// The octree quantiser: at most 256 colours, kept exactly when the picture has no more;
// unused entries are black.
TPngPalette BuildOctreePalette(const TRgbPicture& picture);
// Every pixel's nearest palette entry (exact colours first), rows top-down, Width bytes
// per row.
std::vector<std::uint8_t> MapToPalette(const TRgbPicture& picture, const TPngPalette& palette);

// Bytes of an IDAT chunk at most.
inline constexpr std::size_t kPngIdatChunk = 0x3FFFF;

// The PNG file of an 8-bit palette picture: `indexes` holds Height rows of Width bytes,
// `stride` bytes apart, top-down. Width and Height must be at least 1.
std::string WritePNG(int width, int height, const std::uint8_t* indexes, std::size_t stride,
                     const TPngPalette& palette);
// The whole way from 24-bit pixels: quantise, map, write.
std::string EncodePicturePNG(const TRgbPicture& picture);

}  // namespace errvane
