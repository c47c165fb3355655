// GDI objects and the canvas, drawn into memory bitmaps: pixels are read back, and every
// handle a test made must be gone (GetObjectType 0) once its owner is.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "framework/vcl/Graphics.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

bool Alive(void* gdiObject) { return GetObjectType(static_cast<HGDIOBJ>(gdiObject)) != 0; }

TEST(ColorValues, SystemColoursResolveThroughThePlatformAndPlainOnesKeepTheirBytes) {
  EXPECT_EQ(ColorToRGB(clBtnFace), static_cast<TColor>(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(ColorToRGB(clHighlight), static_cast<TColor>(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(ColorToRGB(RGBColor(1, 2, 3)), 0x030201);
  EXPECT_EQ(GetRValue(0x030201), 1);
  EXPECT_EQ(GetBValue(0x030201), 3);
}

TEST(Bitmap, FillsAndReadsPixelsThroughCanvasAndScanLine) {
  TBitmap b;
  b.SetSize(10, 6);
  ASSERT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Canvas().Pixel(3, 3), clWhite);  // a new 24-bit image is white
  b.Canvas().Brush().SetColor(RGBColor(10, 20, 30));
  b.Canvas().FillRect({2, 1, 5, 4});
  EXPECT_EQ(b.Canvas().Pixel(2, 1), RGBColor(10, 20, 30));
  EXPECT_EQ(b.Canvas().Pixel(4, 3), RGBColor(10, 20, 30));
  EXPECT_EQ(b.Canvas().Pixel(5, 3), clWhite);  // right edge excluded
  const std::uint8_t* row = b.ScanLine(2);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[2 * 3 + 0], 30);  // blue first
  EXPECT_EQ(row[2 * 3 + 2], 10);
  EXPECT_EQ(b.ScanLine(6), nullptr);
  EXPECT_EQ(b.ScanLine(-1), nullptr);
}

TEST(Bitmap, AssignCopiesThePictureAndResizeMakesANewOne) {
  TBitmap a;
  a.SetPixelFormat(TPixelFormat::pf32bit);
  a.SetSize(4, 4);
  a.Canvas().SetPixel(1, 1, clRed);
  TBitmap b;
  b.Assign(a);
  EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(b.Canvas().Pixel(1, 1), clRed);
  EXPECT_EQ(a.Canvas().Pixel(1, 1), clRed);
  void* old = b.Handle();
  b.SetSize(8, 2);
  EXPECT_FALSE(Alive(old));
  EXPECT_EQ(b.Height(), 2);
  b.SetSize(-3, 5);
  EXPECT_TRUE(b.Empty());
}

TEST(Canvas, ChangedObjectsAreDeselectedAndEveryHandleIsFreedOnce) {
  std::vector<void*> made;
  {
    TBitmap b;
    b.SetSize(20, 20);
    TCanvas& c = b.Canvas();
    c.Font().SetSize(10);
    c.TextOut(0, 0, u"x");
    made.push_back(c.Font().Handle());
    c.Font().SetStyle({TFontStyle::fsBold});  // selected font changes
    c.TextOut(0, 0, u"y");
    made.push_back(c.Font().Handle());
    EXPECT_FALSE(Alive(made[0]));  // the old one went when the new one was made
    c.Brush().SetColor(clRed);
    c.FillRect({0, 0, 5, 5});
    made.push_back(c.Brush().Handle());
    c.Brush().SetColor(clBlue);
    c.FillRect({0, 0, 5, 5});
    made.push_back(c.Brush().Handle());
    c.Pen().SetColor(clGreen);
    c.LineTo(10, 10);
    made.push_back(c.Pen().Handle());
    made.push_back(b.Handle());
    made.push_back(c.Handle());
    for (size_t i = 1; i < made.size(); ++i)
      if (i != 2) { EXPECT_TRUE(Alive(made[i])) << i; }
    EXPECT_FALSE(Alive(made[2]));
  }
  for (void* h : made) EXPECT_FALSE(Alive(h));
}

TEST(Canvas, InvertingPenRestoresWhatItCrossesWhenDrawnTwice) {
  TBitmap b;
  b.SetSize(10, 10);
  TCanvas& c = b.Canvas();
  c.Brush().SetColor(RGBColor(0x20, 0x40, 0x60));
  c.FillRect({0, 0, 10, 10});
  c.Pen().SetMode(TPenMode::pmNot);
  c.MoveTo(5, 0);
  c.LineTo(5, 10);
  EXPECT_EQ(c.Pixel(5, 4), RGBColor(0xDF, 0xBF, 0x9F));
  c.MoveTo(5, 0);
  c.LineTo(5, 10);
  EXPECT_EQ(c.Pixel(5, 4), RGBColor(0x20, 0x40, 0x60));
}

// Whoever holds a bitmap hears of every change of its picture: a new size or format, a
// copy, drawing on its canvas, its transparency; reading it says nothing.
TEST(Bitmap, ReportsEveryChangeOfItsPictureAndNoReading) {
  TBitmap b;
  int changes = 0;
  b.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &b);
    ++changes;
  };
  TBitmap other;
  other.SetSize(3, 3);
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"SetSize", [&] { b.SetSize(6, 6); }},
      {"SetPixelFormat", [&] { b.SetPixelFormat(TPixelFormat::pf32bit); }},
      {"Assign", [&] { b.Assign(other); }},
      {"FillRect", [&] { b.Canvas().FillRect({0, 0, 2, 2}); }},
      {"SetPixel", [&] { b.Canvas().SetPixel(1, 1, clRed); }},
      {"LineTo", [&] { b.Canvas().LineTo(2, 2); }},
      {"TextOut", [&] { b.Canvas().TextOut(0, 0, u"x"); }},
      {"Draw", [&] { b.Canvas().Draw(0, 0, other); }},
      {"SetTransparent", [&] { b.SetTransparent(true); }},
      {"SetTransparentColor", [&] { b.SetTransparentColor(clBlue); }},
  };
  for (const auto& [name, step] : steps) {
    changes = 0;
    step();
    EXPECT_EQ(changes, 1) << name;
  }
  changes = 0;
  (void)b.Canvas().Pixel(1, 1);
  (void)b.Canvas().TextWidth(u"abc");
  TRect r{0, 0, 50, 50};
  b.Canvas().DrawText(u"abc", r, DT_CALCRECT);
  b.SetSize(3, 3);  // the size it has
  b.SetTransparent(true);
  EXPECT_EQ(changes, 0);
}

TEST(Canvas, TransparentBitmapLeavesItsTransparentColourOut) {
  TBitmap glyph;
  glyph.SetSize(4, 4);
  glyph.Canvas().Brush().SetColor(clFuchsia);
  glyph.Canvas().FillRect({0, 0, 4, 4});
  glyph.Canvas().SetPixel(1, 1, clBlue);
  glyph.SetTransparent(true);  // transparent colour: the bottom-left pixel
  TBitmap target;
  target.SetSize(8, 8);
  target.Canvas().Brush().SetColor(clLime);
  target.Canvas().FillRect({0, 0, 8, 8});
  target.Canvas().Draw(2, 2, glyph);
  EXPECT_EQ(target.Canvas().Pixel(3, 3), clBlue);
  EXPECT_EQ(target.Canvas().Pixel(2, 2), clLime);
  glyph.SetTransparent(false);
  target.Canvas().Draw(2, 2, glyph);
  EXPECT_EQ(target.Canvas().Pixel(2, 2), clFuchsia);
}

TEST(Canvas, MeasuresTextAndWrapsOnlyWhenAsked) {
  TBitmap b;
  b.SetSize(10, 10);
  TCanvas& c = b.Canvas();
  int shortWidth = c.TextWidth(u"ab");
  int longWidth = c.TextWidth(u"abcdefgh");
  EXPECT_GT(shortWidth, 0);
  EXPECT_GT(longWidth, shortWidth);
  TRect r{0, 0, 0, 0};
  c.DrawText(u"ab\r\nabcdefgh", r, DT_CALCRECT);
  EXPECT_EQ(r.Width(), longWidth);
  EXPECT_EQ(r.Height(), 2 * c.TextHeight(u"a"));
}

TEST(Font, SizeAndHeightConvertThroughScreenResolution) {
  TFont f;
  int calls = 0;
  f.OnChange = [&](TGraphicsObject*) { ++calls; };
  f.SetSize(12);
  EXPECT_EQ(f.Height(), -MulDiv(12, ScreenPixelsPerInch(), 72));
  EXPECT_EQ(f.Size(), 12);
  f.SetSize(12);
  EXPECT_EQ(calls, 1);  // an unchanged value tells nobody
  TFont g;
  g.Assign(f);
  EXPECT_TRUE(g.SameAs(f));
}

// Windows draws parts of every window with fonts of its own: the caption's buttons, check
// marks and scroll arrows are Marlett's glyphs, and dialogs and our forms write in Tahoma.
// Where they are missing another face stands in, and the caption's buttons show the
// letters "0 1 r" instead of their symbols.
TEST(Font, TheFacesWindowsDrawsItsOwnPartsWithAreThere) {
  struct Case {
    const wchar_t* face;
    BYTE charSet;
  };
  const Case cases[] = {
      {L"Marlett", SYMBOL_CHARSET},
      {L"Tahoma", DEFAULT_CHARSET},
  };
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  for (const Case& c : cases) {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    lf.lfCharSet = c.charSet;
    wcscpy_s(lf.lfFaceName, c.face);
    HFONT font = CreateFontIndirectW(&lf);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    DeleteObject(font);
    EXPECT_STREQ(face, c.face);
  }
  DeleteDC(dc);
}

}  // namespace
}  // namespace fw
