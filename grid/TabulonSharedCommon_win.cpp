/*
 * Draws the shared pieces of the grid on Windows, partly through the canvas and partly straight on
 * its device context. The class methods and the SharedDraw functions for clipping, aligned text
 * and bitmaps hand on to the free functions, so a change there reaches both sets of callers. The
 * canvas's brush and pen are not saved: they keep the last colour used, or a solid style, so a
 * caller that needs its own has to set it again.
 */
#include "grid/TabulonSharedCommon.h"

#include "framework/vcl/Win.h"

#include <vector>

#include "framework/vcl/Graphics.h"

namespace tabulon {

using fw::TBitmap;
using fw::TBrushStyle;
using fw::TCanvas;

TColor ResolveColor(TColor color) { return fw::ColorToRGB(color); }

void SetClipRect(TCanvas& canvas, const TRect& rect) {
  HDC dc = canvas.Handle();
  if (!dc) return;
  // Regions are in device units: the rectangle goes through the context's origin.
  POINT pts[2] = {{rect.Left, rect.Top}, {rect.Right, rect.Bottom}};
  // With the origin moved to (10, 20), a rectangle from (0, 0) to (50, 30) becomes (10, 20) to
  // (60, 50).
  LPtoDP(dc, pts, 2);
  HRGN region = CreateRectRgn(pts[0].x, pts[0].y, pts[1].x, pts[1].y);
  // The context takes a copy of the region and drops the clip it had, so the region made here is
  // still ours and has to be deleted.
  SelectClipRgn(dc, region);
  DeleteObject(region);
}

void TGraphicsProvider::SetClipRect(TCanvas& canvas, const TRect& rect) { tabulon::SetClipRect(canvas, rect); }

void TGraphicsProvider::DrawButtonFace(TCanvas& canvas, const TRect& r, bool pressed) {
  if (r.IsEmpty()) return;
  TRect inner = r;
  inner.Inflate(-1, -1);
  canvas.Brush().SetColor(fw::clBtnFace);
  canvas.FillRect(inner);
  canvas.Brush().SetColor(fw::clBtnHighlight);
  // The light edges stop one pixel short so that the dark ones own the corners. For (0, 0, 20, 10)
  // the top runs over x 0 to 18 and the left over y 0 to 8, while the right edge fills column 19
  // and the bottom fills row 9.
  canvas.FillRect({r.Left, r.Top, r.Right - 1, r.Top + 1});
  canvas.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom - 1});
  canvas.Brush().SetColor(pressed ? fw::clWindowFrame : fw::clBtnShadow);
  canvas.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom});
  canvas.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom});
}

void TGraphicsProvider::DrawFocusFrame(TCanvas& canvas, const TRect& r, bool solid) {
  if (solid) {
    canvas.Brush().SetColor(fw::clHighlight);
    canvas.FrameRect(r);
    return;
  }
  HDC dc = canvas.Handle();
  if (!dc) return;
  // The dotted rectangle is drawn by exclusive-or, so drawing it again at the same place removes
  // it; the context's colours are put back afterwards.
  COLORREF oldBk = SetBkColor(dc, RGB(0, 0, 0));
  COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
  RECT rc{r.Left, r.Top, r.Right, r.Bottom};
  ::DrawFocusRect(dc, &rc);
  SetBkColor(dc, oldBk);
  SetTextColor(dc, oldText);
}

namespace {
unsigned AlignFlags(int alignment, bool rightToLeft) {
  // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in the
  // text visible.
  unsigned flags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_EXTERNALLEADING | DT_SINGLELINE | DT_VCENTER;
  flags |= alignment == 1 ? DT_RIGHT : alignment == 2 ? DT_CENTER : DT_LEFT;
  if (rightToLeft) flags |= DT_RTLREADING;
  return flags;
}
}  // namespace

void DrawAlignedText(TCanvas& canvas, const TRect& rect, int alignment, bool rightToLeft, const UnicodeString& text) {
  // A clear brush lets the cell's background show behind the letters.
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  TRect r = rect;
  canvas.DrawText(text, r, AlignFlags(alignment, rightToLeft));
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
}

void TGraphicsProvider::DrawTextAligned(TCanvas& canvas, const TRect& rect, bool rightToLeft, const UnicodeString& text,
                                        int alignment) {
  DrawAlignedText(canvas, rect, alignment, rightToLeft, text);
}

void DrawVerticalText(TCanvas& canvas, const TRect& rect, const UnicodeString& text, bool multiLine) {
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  int lineHeight = canvas.TextHeight(u"Wg");
  fw::TFont rotated;
  rotated.Assign(canvas.Font());
  // Orientation counts in tenths of a degree, so 900 turns the text by 90 degrees; raster fonts
  // cannot be turned, hence the TrueType copy.
  rotated.SetOrientation(900);
  rotated.SetTrueTypeOnly(true);
  HDC dc = canvas.Handle();
  if (dc) {
    canvas.Refresh();  // the canvas font is put back before the rotated one goes in
    HGDIOBJ old = SelectObject(dc, rotated.Handle());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, static_cast<COLORREF>(fw::ColorToRGB(canvas.Font().Color())));
    const UINT flags = DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX | DT_EXTERNALLEADING;
    RECT rc{rect.Left, rect.Top, rect.Right, rect.Bottom};
    if (multiLine && text.find(u'\r') != UnicodeString::npos) {
      size_t start = 0;
      // For "A\r\nB" the first pass draws "A" and steps over both break characters, the second
      // draws "B" one line height further right. A text that ends in a break gives one last empty
      // line, as start may equal the size.
      while (start <= text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        UnicodeString line = text.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start);
        DrawTextW(dc, fw::WideCStr(line), static_cast<int>(line.size()), &rc, flags);
        rc.left += lineHeight;
        if (end == UnicodeString::npos) break;
        start = end + 1;
        if (text[end] == u'\r' && start < text.size() && text[start] == u'\n') ++start;
      }
    } else {
      DrawTextW(dc, fw::WideCStr(text), static_cast<int>(text.size()), &rc, flags);
    }
    // The rotated font must be out of the context before its object is destroyed at the end of the
    // function.
    SelectObject(dc, old);
  }
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
}

void DrawGraphic(TCanvas& canvas, int x, int y, TBitmap& graphic) {
  if (graphic.Empty()) return;
  if (graphic.PixelFormat() != fw::TPixelFormat::pf32bit) {
    canvas.Draw(x, y, graphic);
    return;
  }
  const int w = graphic.Width();
  const int h = graphic.Height();
  TBitmap copy;
  // The blending writes into a copy, so the caller's bitmap keeps its own pixels.
  copy.Assign(graphic);
  copy.SetTransparent(false);
  TBitmap under;
  under.SetPixelFormat(fw::TPixelFormat::pf32bit);
  under.SetSize(w, h);
  under.Canvas().CopyRect({0, 0, w, h}, canvas, {x, y, x + w, y + h});
  for (int row = 0; row < h; ++row) {
    std::uint8_t* src = copy.ScanLine(row);
    const std::uint8_t* bg = under.ScanLine(row);
    for (int col = 0; col < w; ++col) {
      std::uint8_t* p = src + col * 4;
      const std::uint8_t* q = bg + col * 4;
      // The bytes of a pixel lie as blue, green, red, alpha; the alpha byte is the weight and so
      // stays within 0..255.
      TColor blended = TMaskProvider::BlendColor(RGBColor(p[2], p[1], p[0]), RGBColor(q[2], q[1], q[0]), p[3]);
      p[0] = static_cast<std::uint8_t>(GetBValue(blended));
      p[1] = static_cast<std::uint8_t>(GetGValue(blended));
      p[2] = static_cast<std::uint8_t>(GetRValue(blended));
    }
  }
  canvas.Draw(x, y, copy);
}

namespace SharedDraw {

void SetClipRect(TCanvas& canvas, const TRect& rect) { tabulon::SetClipRect(canvas, rect); }

void DrawGraphic(TCanvas& canvas, int x, int y, TBitmap& graphic) { tabulon::DrawGraphic(canvas, x, y, graphic); }

void FillGradient(TCanvas& canvas, const TRect& rect, TColor from, TColor to) {
  int height = rect.Bottom - rect.Top;
  if (height <= 0) return;
  for (int y = rect.Top; y < rect.Bottom; ++y) {
    // With a height of 4 the shares are 0, 0.25, 0.5 and 0.75, so the last row stops short of the
    // end colour.
    canvas.Pen().SetColor(MixColor(from, to, static_cast<double>(y - rect.Top) / height));
    canvas.MoveTo(rect.Left, y);
    canvas.LineTo(rect.Right, y);
  }
}

}  // namespace SharedDraw

}  // namespace tabulon
