/*
 * Turns a gradient style, two colours, a step count and a size into an ordered list of coloured
 * shapes. The linear styles cut the area into bands side by side. The ellipse, pyramid and mount
 * styles fill the area first and then lay ever smaller shapes over it, so their steps have to be
 * painted in list order. GradientColor supplies the colour of each band or nested shape.
 */
#include "utility/WexvisGradientModel.h"

#include <algorithm>
#include <cmath>

namespace wexvis {

using fw::TColor;

namespace {
// Round to nearest, halves to even (the processor's default rounding).
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }
}  // namespace

// n must not be 0; GradientPlan passes at least 1. From 0 to 255 with n = 4 the channel step is
// 63.75: i = 1 gives 64, i = 2 gives 127.5, rounded to 128, and i = 4 gives 255.
TColor GradientColor(TColor s, TColor e, int i, int n) {
  auto channel = [&](int from, int to) {
    double d = static_cast<double>(to - from) / n;
    return std::clamp(RoundEven(from + i * d), 0, 255);
  };
  return fw::RGBColor(channel(fw::GetRValue(s), fw::GetRValue(e)), channel(fw::GetGValue(s), fw::GetGValue(e)),
                      channel(fw::GetBValue(s), fw::GetBValue(e)));
}

std::vector<TGradientStep> GradientPlan(TWexvisGradientStyle style, TColor s, TColor e, std::uint16_t steps, int w,
                                        int h) {
  std::vector<TGradientStep> plan;
  if (w <= 0 || h <= 0) return plan;
  const int S = steps;
  switch (style) {
    case TWexvisGradientStyle::grFilled:
      plan.push_back({TGradientShape::gsFill, {0, 0, w, h}, s});
      break;
    case TWexvisGradientStyle::grHorizontal: {
      // At most one band per pixel, and at least one, so that 0 steps cannot divide by zero. For w
      // = 10 and 4 steps b is 2.5 and the bands start at 0, 2, 5 and 8; neighbours round the same
      // edge, so no gap opens.
      int n = std::max(std::min(S, w), 1);
      double b = static_cast<double>(w) / n;
      // i runs to n inclusive: the last band lies past the right edge.
      for (int i = 0; i <= n; ++i)
        plan.push_back({TGradientShape::gsFill, {RoundEven(i * b), 0, RoundEven((i + 1) * b), h}, GradientColor(s, e, i, n)});
      break;
    }
    case TWexvisGradientStyle::grVertical: {
      int n = std::max(std::min(S, h), 1);
      double b = static_cast<double>(h) / n;
      for (int i = 0; i <= n; ++i)
        plan.push_back({TGradientShape::gsFill, {0, RoundEven(i * b), w, RoundEven((i + 1) * b)}, GradientColor(s, e, i, n)});
      break;
    }
    case TWexvisGradientStyle::grEllipse:
    case TWexvisGradientStyle::grPyramid:
    case TWexvisGradientStyle::grMount: {
      plan.push_back({TGradientShape::gsFill, {0, 0, w, h}, s});
      int n = S;
      if (w / 2 < n) n = w / 2;
      if (h / 2 < n) n = h / 2;
      n = std::max(n, 1);
      // Each step moves every side inward by an nth of half the size. For 100 x 60 and 100 steps n
      // is 30, xs 1.67 and ys 1, so step 30 shrinks to the centre point (50, 30).
      double xs = static_cast<double>(w) / n / 2;
      double ys = static_cast<double>(h) / n / 2;
      for (int i = 0; i <= n; ++i) {
        int l = RoundEven(i * xs), t = RoundEven(i * ys);
        int r = w - l, b = h - t;
        TGradientStep step{TGradientShape::gsEllipse, {l, t, r, b}, GradientColor(s, e, i, n)};
        if (style == TWexvisGradientStyle::grPyramid) step.Shape = TGradientShape::gsRectangle;
        if (style == TWexvisGradientStyle::grMount) {
          step.Shape = TGradientShape::gsRoundRect;
          step.CornerWidth = (r - l) / 2;
          step.CornerHeight = (b - t) / 2;
        }
        plan.push_back(step);
      }
      break;
    }
  }
  return plan;
}

}  // namespace wexvis
