// Rectangle arithmetic, colour blending and mixing, and the small drawing routines that
// the grid's painters share: clipping, button faces, focus frames, aligned and rotated
// text, and bitmaps drawn with their alpha channel. The arithmetic is portable; the
// drawing routines work on the framework's canvas (Windows).
#pragma once

#include "grid/TabulonClasses.h"

namespace fw {
class TCanvas;
class TBitmap;
}  // namespace fw

namespace tabulon {

// The platform colour of a colour value: a system colour (top bit set) is looked up by
// its low byte (natively: the platform's usual defaults), any other value keeps its low
// three bytes.
TColor ResolveColor(TColor color);

// Every platform the grid runs on is of the NT family: the text routines always draw
// through the wide-character API.
inline constexpr bool IsNT = true;

class TCalcProvider {
 public:
  // True unless one lies wholly beside the other; rectangles that only share an edge
  // touch.
  static bool RectsTouch(const TRect& a, const TRect& b);
  // Places a box of width x height in rect: horizontal 0 left, 1 right (both margin
  // inside), 2 centred; vertical 0 top, 1 bottom, 2 centred. Other values leave that
  // coordinate of point as it was.
  static void PlaceBox(int width, int height, TPoint& point, int vertical, int horizontal, const TRect& rect,
                       int margin);
  static void ResizeRect(const TRect& rect, int dLeft, TRect& result, int dBottom, int dRight, int dTop);
};

class TGraphicsProvider {
 public:
  // Each channel := (weight * a + (255 - weight) * b) div 256 with both colours resolved;
  // weight 0..255 (anything else fails the assertion "Assertion fehlgeschlagen").
  static TColor BlendColor(TColor a, TColor b, int weight);
  // Each channel := t * b + (1 - t) * a, rounded half to even and kept within 0..255.
  static TColor MixColor(TColor a, TColor b, double t);

  static void SetClipRect(fw::TCanvas& canvas, const TRect& rect);
  // clBtnFace inside, clBtnHighlight top and left, clWindowFrame (pressed) or clBtnShadow
  // bottom and right.
  static void DrawButtonFace(fw::TCanvas& canvas, const TRect& rect, bool pressed);
  // solid: a one-pixel clHighlight frame; otherwise the platform's dotted focus
  // rectangle, drawn with black background and white text colours.
  static void DrawFocusFrame(fw::TCanvas& canvas, const TRect& rect, bool solid);
  // One line, vertically centred, end ellipsis; alignment 1 right, 2 centre, else left.
  static void DrawTextAligned(fw::TCanvas& canvas, const TRect& rect, bool rightToLeft, const UnicodeString& text,
                              int alignment);
};

class TMaskProvider {
 public:
  static TColor BlendColor(TColor a, TColor b, int weight);
};

// The canvas clip region becomes rect (logical coordinates).
void SetClipRect(fw::TCanvas& canvas, const TRect& rect);
void DrawAlignedText(fw::TCanvas& canvas, const TRect& rect, int alignment, bool rightToLeft,
                     const UnicodeString& text);
// Text running upwards in a TrueType copy of the canvas font; with multiLine a text with
// line breaks is drawn one line after the other, each one line height further right.
void DrawVerticalText(fw::TCanvas& canvas, const TRect& rect, const UnicodeString& text, bool multiLine);
// A 32-bit bitmap is composited over the canvas with its alpha channel; any other is
// drawn plainly.
void DrawGraphic(fw::TCanvas& canvas, int x, int y, fw::TBitmap& graphic);
// True when point lies more than tolerance away from origin on either axis.
bool IsOutsideTolerance(TPoint point, TPoint origin, int tolerance);

// The second copy the style displays use for blending, gradients and glyphs; the same
// operations (its assertion names this unit).
namespace SharedDraw {
TColor BlendColor(TColor a, TColor b, int weight);
TColor MixColor(TColor a, TColor b, double t);
void SetClipRect(fw::TCanvas& canvas, const TRect& rect);
void DrawGraphic(fw::TCanvas& canvas, int x, int y, fw::TBitmap& graphic);
// One line per pixel row, from Top (exactly from) to Bottom - 1, in
// MixColor(from, to, (y - Top) / height); nothing without height.
void FillGradient(fw::TCanvas& canvas, const TRect& rect, TColor from, TColor to);
}  // namespace SharedDraw

}  // namespace tabulon
