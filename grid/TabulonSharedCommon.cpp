/*
 * Colour mixing and small rectangle arithmetic shared by the grid's drawing code. The public
 * colour methods are thin wrappers over two helpers: Blend works in integers and Mix in floating
 * point. Their weights run opposite ways: a larger weight in Blend favours the first colour, a
 * larger t in Mix the second.
 */
#include "grid/TabulonSharedCommon.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>

#include "framework/rtl/SysUtils.h"

namespace tabulon {

namespace {

TColor Blend(TColor a, TColor b, int weight, const char16_t* unit) {
  // Outside 0..255 the products would carry from one channel into the next.
  fw::Assert(weight >= 0 && weight <= 255, unit);
  // Unsigned 32-bit values are needed because the red product reaches the top bit.
  auto ca = static_cast<std::uint32_t>(ResolveColor(a));
  auto cb = static_cast<std::uint32_t>(ResolveColor(b));
  auto w = static_cast<std::uint32_t>(weight);
  // Red and blue in one product: each is below 2^16 after multiplying, so neither
  // carries into the other.
  std::uint32_t rb = (((ca & 0xFF00FFu) * w + (cb & 0xFF00FFu) * (255 - w)) >> 8) & 0xFF00FFu;
  // The weights total 255 but the shift divides by 256, so results round down: 200 and 100 at
  // weight 128 give 38300 >> 8, which is 149.
  std::uint32_t g = (((ca & 0x00FF00u) * w + (cb & 0x00FF00u) * (255 - w)) >> 8) & 0x00FF00u;
  return static_cast<TColor>(rb | g);
}

int MixChannel(int a, int b, double t) {
  // Halfway between 10 and 11 gives 10, between 11 and 12 gives 12. A t outside 0..1 overshoots
  // and is clamped.
  double v = std::nearbyint(t * b + (1 - t) * a);  // the default rounding: halves to even
  return static_cast<int>(std::clamp(v, 0.0, 255.0));
}

TColor Mix(TColor a, TColor b, double t) {
  TColor ca = ResolveColor(a);
  TColor cb = ResolveColor(b);
  return RGBColor(MixChannel(GetRValue(ca), GetRValue(cb), t), MixChannel(GetGValue(ca), GetGValue(cb), t),
                  MixChannel(GetBValue(ca), GetBValue(cb), t));
}

}  // namespace

bool TCalcProvider::RectsTouch(const TRect& a, const TRect& b) {
  // The comparisons are strict, so rectangles sharing just an edge or corner count as touching.
  return !(a.Right < b.Left || b.Right < a.Left || a.Bottom < b.Top || b.Bottom < a.Top);
}

void TCalcProvider::PlaceBox(int width, int height, TPoint& point, int vertical, int horizontal, const TRect& rect,
                             int margin) {
  // In a rect from 0 to 100, width 20 and margin 5 give X 5, 75 or, centred without the margin,
  // 40. Other codes leave the coordinate unchanged.
  switch (horizontal) {
    case 0: point.X = rect.Left + margin; break;
    case 1: point.X = rect.Right - width - margin; break;
    case 2: point.X = (rect.Left + rect.Right) / 2 - width / 2; break;
    default: break;
  }
  switch (vertical) {
    case 0: point.Y = rect.Top + margin; break;
    case 1: point.Y = rect.Bottom - height - margin; break;
    case 2: point.Y = (rect.Top + rect.Bottom) / 2 - height / 2; break;
    default: break;
  }
}

void TCalcProvider::ResizeRect(const TRect& rect, int dLeft, TRect& result, int dBottom, int dRight, int dTop) {
  // Each offset is added to its edge, so a positive dLeft narrows the rectangle while a positive
  // dRight widens it.
  result = {rect.Left + dLeft, rect.Top + dTop, rect.Right + dRight, rect.Bottom + dBottom};
}

TColor TGraphicsProvider::BlendColor(TColor a, TColor b, int weight) { return Blend(a, b, weight, u"TabulonSharedCommon"); }
TColor TGraphicsProvider::MixColor(TColor a, TColor b, double t) { return Mix(a, b, t); }
TColor TMaskProvider::BlendColor(TColor a, TColor b, int weight) { return Blend(a, b, weight, u"TabulonSharedCommon"); }

bool IsOutsideTolerance(TPoint point, TPoint origin, int tolerance) {
  // The limit itself is inside: with origin 10 and tolerance 4, 14 is within and 15 is outside.
  return point.X < origin.X - tolerance || point.X > origin.X + tolerance || point.Y < origin.Y - tolerance ||
         point.Y > origin.Y + tolerance;
}

namespace SharedDraw {
TColor BlendColor(TColor a, TColor b, int weight) { return Blend(a, b, weight, u"TabulonSharedDraw"); }
TColor MixColor(TColor a, TColor b, double t) { return Mix(a, b, t); }
}  // namespace SharedDraw

}  // namespace tabulon
