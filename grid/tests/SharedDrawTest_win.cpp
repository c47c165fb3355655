// The shared drawing routines painted into memory bitmaps, checked pixel by pixel.
#include <gtest/gtest.h>

#include "framework/vcl/Graphics.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonSharedCommon.h"

namespace tabulon {
namespace {

using fw::TBitmap;

// Each test gets its own 40 by 30 bitmap filled with white, paints into it and reads single pixels
// back through At. White therefore means untouched, unless a test fills with another colour first.
// Rectangles exclude their right and bottom edges, so many checks look at the last pixel inside
// and the first one outside.
class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    bmp_.SetSize(40, 30);
    Fill(clWhite);
  }
  void Fill(TColor c) {
    bmp_.Canvas().Brush().SetColor(c);
    bmp_.Canvas().FillRect({0, 0, bmp_.Width(), bmp_.Height()});
  }
  TColor At(int x, int y) { return bmp_.Canvas().Pixel(x, y); }
  TBitmap bmp_;
};

TEST_F(Paint, SystemColoursBlendWithTheCurrentSystemColour) {
  TColor face = static_cast<TColor>(GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(TGraphicsProvider::BlendColor(clBtnFace, clBlack, 255), TGraphicsProvider::BlendColor(face, clBlack, 255));
}

// The left and top edges are light and the right and bottom ones dark in both states; pressing
// only changes the dark colour from button shadow to window frame.
TEST_F(Paint, ButtonFaceRaisedAndPressed) {
  const TColor face = fw::ColorToRGB(fw::clBtnFace), light = fw::ColorToRGB(fw::clBtnHighlight);
  for (bool pressed : {false, true}) {
    // Red stands apart from the usual button colours, so a pixel outside the rectangle that was
    // painted by mistake shows up.
    Fill(clRed);
    TGraphicsProvider::DrawButtonFace(bmp_.Canvas(), {5, 5, 25, 15}, pressed);
    const TColor dark = fw::ColorToRGB(pressed ? fw::clWindowFrame : fw::clBtnShadow);
    EXPECT_EQ(At(10, 10), face);
    EXPECT_EQ(At(5, 5), light);
    EXPECT_EQ(At(10, 5), light);
    EXPECT_EQ(At(5, 10), light);
    EXPECT_EQ(At(24, 10), dark);
    EXPECT_EQ(At(10, 14), dark);
    EXPECT_EQ(At(25, 10), clRed);
  }
}

TEST_F(Paint, FocusFramesSolidAndDottedAndTheDottedOneUndoesItself) {
  TGraphicsProvider::DrawFocusFrame(bmp_.Canvas(), {2, 2, 20, 12}, true);
  EXPECT_EQ(At(2, 2), fw::ColorToRGB(fw::clHighlight));
  EXPECT_EQ(At(19, 11), fw::ColorToRGB(fw::clHighlight));
  EXPECT_EQ(At(5, 5), clWhite);
  Fill(clWhite);
  TGraphicsProvider::DrawFocusFrame(bmp_.Canvas(), {2, 2, 20, 12}, false);
  int changed = 0;
  // The top edge covers 18 pixels, x 2 to 19. More than 3 but fewer than 18 changed means a broken
  // line, whatever the exact dot pattern.
  for (int x = 2; x < 20; ++x) changed += At(x, 2) != clWhite;
  EXPECT_GT(changed, 3);
  EXPECT_LT(changed, 18);  // dotted
  TGraphicsProvider::DrawFocusFrame(bmp_.Canvas(), {2, 2, 20, 12}, false);
  for (int x = 2; x < 20; ++x) EXPECT_EQ(At(x, 2), clWhite);
}

// The clip rectangle is given relative to the context's origin: with the origin at 10, x 0 to 5
// becomes the pixels 10 to 14.
TEST_F(Paint, ClipRectLimitsDrawingAndFollowsTheContextOrigin) {
  HDC dc = bmp_.Canvas().Handle();
  SetViewportOrgEx(dc, 10, 0, nullptr);
  SetClipRect(bmp_.Canvas(), {0, 0, 5, 5});
  bmp_.Canvas().Brush().SetColor(fw::clBlue);
  // Covers the whole bitmap in shifted coordinates, so that the clip alone decides what turns
  // blue.
  bmp_.Canvas().FillRect({-10, 0, 30, 30});
  // Origin and clip must be reset before reading, since GetPixel uses both: it would look 10
  // pixels further right and return no colour outside the clip.
  SetViewportOrgEx(dc, 0, 0, nullptr);
  SelectClipRgn(dc, nullptr);
  EXPECT_EQ(At(10, 0), fw::clBlue);
  EXPECT_EQ(At(14, 4), fw::clBlue);
  EXPECT_EQ(At(9, 0), clWhite);
  EXPECT_EQ(At(15, 0), clWhite);
  EXPECT_EQ(At(10, 5), clWhite);
}

// The columns (x) where any pixel differs from white.
std::pair<int, int> InkSpan(TBitmap& b) {
  // Start values for a bitmap without ink: lo stays at the width and hi at -1, so lo > hi means
  // nothing was drawn.
  int lo = b.Width(), hi = -1;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Canvas().Pixel(x, y) != clWhite) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

// The codes are 0 left, 1 right and 2 centred, so spans[1] is the right-aligned text. Only loose
// bounds are checked because the width of the letters depends on the font.
TEST_F(Paint, AlignedTextSitsLeftCentredOrRightAndLeavesTheBrushSolid) {
  bmp_.SetSize(120, 20);
  int spans[3][2];
  for (int alignment : {0, 1, 2}) {
    Fill(clWhite);
    bmp_.Canvas().Font().SetColor(clBlack);
    DrawAlignedText(bmp_.Canvas(), {0, 0, 120, 20}, alignment, false, u"Hi");
    auto [lo, hi] = InkSpan(bmp_);
    spans[alignment][0] = lo;
    spans[alignment][1] = hi;
    EXPECT_EQ(bmp_.Canvas().Brush().Style(), fw::TBrushStyle::bsSolid);
  }
  EXPECT_LT(spans[0][0], 5);
  EXPECT_GT(spans[1][1], 110);
  EXPECT_GT(spans[2][0], 40);
  EXPECT_LT(spans[2][1], 80);
}

TEST_F(Paint, VerticalTextRunsUpwardsAndMultiLineTextSteppsRight) {
  bmp_.SetSize(60, 100);
  Fill(clWhite);
  bmp_.Canvas().Font().SetColor(clBlack);
  // GDI can turn a scalable font such as Arial, while a bitmap font may stay horizontal.
  bmp_.Canvas().Font().SetName(u"Arial");
  DrawVerticalText(bmp_.Canvas(), {0, 0, 60, 100}, u"Wide text", false);
  auto [lo, hi] = InkSpan(bmp_);
  int tall = 0;
  // Measured from the bottom edge up to the highest ink row, so a gap below the text counts as
  // well.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 60; ++x)
      if (At(x, y) != clWhite) tall = std::max(tall, 100 - y);
  EXPECT_GT(tall, hi - lo);  // taller than wide
  int oneLineRight = hi;
  Fill(clWhite);
  // Turned upwards, a following line lies to the right of the one before, so the ink must reach
  // further right than with one line.
  DrawVerticalText(bmp_.Canvas(), {0, 0, 60, 100}, u"Wide\r\ntext", true);
  EXPECT_GT(InkSpan(bmp_).second, oneLineRight);
  EXPECT_EQ(bmp_.Canvas().Font().Orientation(), 0);  // the canvas font is untouched
}

// Row n of h gets n / h of the way to the second colour. With 6 rows and blue 240, row 1 has 40
// and row 5 has 200; the full 240 is never reached.
TEST_F(Paint, GradientLinesRunFromTheFirstColourToFiveSixthsOfTheWay) {
  SharedDraw::FillGradient(bmp_.Canvas(), {0, 10, 20, 16}, clBlack, RGBColor(0, 0, 240));
  EXPECT_EQ(At(0, 10), clBlack);
  EXPECT_EQ(At(19, 11), RGBColor(0, 0, 40));
  EXPECT_EQ(At(5, 15), RGBColor(0, 0, 200));
  EXPECT_EQ(At(5, 16), clWhite);
  EXPECT_EQ(At(20, 12), clWhite);
  SharedDraw::FillGradient(bmp_.Canvas(), {0, 20, 20, 20}, clBlack, clBlack);  // no height
  EXPECT_EQ(At(0, 20), clWhite);
}

// Alpha serves as the blend weight of the glyph over the background. Full alpha thus loses a step,
// 200 * 255 >> 8 = 199, while a bitmap without alpha is copied unblended and keeps its exact
// white.
TEST_F(Paint, GlyphsWithAlphaShowTheBackgroundAndOpaqueGlyphsCoverIt) {
  Fill(RGBColor(0, 200, 0));
  TBitmap glyph;
  glyph.SetPixelFormat(fw::TPixelFormat::pf32bit);
  glyph.SetSize(4, 2);
  for (int x = 0; x < 4; ++x) {
    // A 32-bit pixel is stored as blue, green, red, alpha. Green and red are not written here; the
    // expected colours count on them being zero.
    std::uint8_t* p = glyph.ScanLine(0) + 4 * x;  // row 0: blue, alpha 0, 128, 255, 255
    p[0] = 200;
    p[3] = x == 0 ? 0 : x == 1 ? 128 : 255;
  }
  SharedDraw::DrawGraphic(bmp_.Canvas(), 10, 10, glyph);
  EXPECT_EQ(At(10, 10), TMaskProvider::BlendColor(RGBColor(0, 0, 200), RGBColor(0, 200, 0), 0));  // background shows
  EXPECT_EQ(At(11, 10), TMaskProvider::BlendColor(RGBColor(0, 0, 200), RGBColor(0, 200, 0), 128));
  EXPECT_EQ(At(12, 10), RGBColor(0, 0, 199));
  TBitmap opaque;
  opaque.SetSize(2, 2);  // 24 bits: white, no alpha
  DrawGraphic(bmp_.Canvas(), 20, 20, opaque);
  EXPECT_EQ(At(20, 20), clWhite);
}

}  // namespace
}  // namespace tabulon
