// The drawing plan of a gradient: the shapes, their rectangles and colours, in the order
// they are painted, for a style, two colours, a number of steps and a size. Portable, so
// that the ramp arithmetic tests natively; TWexvisGradient paints the plan.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Geometry.h"

namespace wexvis {

enum class TWexvisGradientStyle { grFilled, grEllipse, grHorizontal, grVertical, grPyramid, grMount };

enum class TGradientShape { gsFill, gsEllipse, gsRectangle, gsRoundRect };

struct TGradientStep {
  TGradientShape Shape;
  fw::TRect Rect;
  fw::TColor Color;
  int CornerWidth = 0;  // gsRoundRect: the corner ellipse
  int CornerHeight = 0;
};

// The colour of step i of n between two RGB colours, each channel rounded to nearest
// with halves to even.
fw::TColor GradientColor(fw::TColor startRgb, fw::TColor endRgb, int i, int n);

// The plan for a width x height area; empty for an empty area. The colours are RGB.
std::vector<TGradientStep> GradientPlan(TWexvisGradientStyle style, fw::TColor startRgb, fw::TColor endRgb,
                                        std::uint16_t steps, int width, int height);

}  // namespace wexvis
