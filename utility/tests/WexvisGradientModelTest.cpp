// The gradient's drawing plan: bands, shapes, colour steps and the edge cases of sizes
// and step counts.
#include <gtest/gtest.h>

#include "utility/WexvisGradientModel.h"

namespace wexvis {
namespace {

using fw::TRect;
using S = TWexvisGradientStyle;

TEST(GradientPlan, HorizontalBandsOnePixelWideWhenStepsExceedTheWidth) {
  auto plan = GradientPlan(S::grHorizontal, 0x000000, 0xFFFFFF, 100, 50, 10);
  ASSERT_EQ(plan.size(), 51u);  // n = 50, i = 0 .. 50
  EXPECT_EQ(plan[0].Rect, (TRect{0, 0, 1, 10}));
  EXPECT_EQ(plan[49].Rect, (TRect{49, 0, 50, 10}));
  EXPECT_EQ(plan[50].Rect, (TRect{50, 0, 51, 10}));  // outside the bitmap
  EXPECT_EQ(plan[0].Color, 0x000000);
  EXPECT_EQ(plan[50].Color, 0xFFFFFF);
}

TEST(GradientPlan, ChannelsRoundHalvesToEven) {
  // 100 / 8 = 12.5 per step, exactly.
  EXPECT_EQ(GradientColor(0, fw::RGBColor(100, 0, 0), 1, 8), fw::RGBColor(12, 0, 0));
  EXPECT_EQ(GradientColor(0, fw::RGBColor(100, 0, 0), 3, 8), fw::RGBColor(38, 0, 0));
  // Each channel on its own, also downwards.
  EXPECT_EQ(GradientColor(fw::RGBColor(200, 0, 100), fw::RGBColor(100, 100, 0), 1, 8), fw::RGBColor(188, 12, 88));
}

TEST(GradientPlan, ZeroStepsBehaveAsOne) {
  for (S style : {S::grHorizontal, S::grVertical}) {
    auto plan = GradientPlan(style, 0x0000FF, 0xFF0000, 0, 40, 30);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].Rect, (TRect{0, 0, 40, 30}));
    EXPECT_EQ(plan[0].Color, 0x0000FF);
    EXPECT_EQ(plan[1].Color, 0xFF0000);
    // The end colour's band starts where the area ends.
    EXPECT_TRUE(style == S::grHorizontal ? plan[1].Rect.Left == 40 : plan[1].Rect.Top == 30);
  }
}

TEST(GradientPlan, VerticalBandsSplitTheHeight) {
  auto plan = GradientPlan(S::grVertical, 0x000000, 0x0000FF, 4, 10, 10);
  ASSERT_EQ(plan.size(), 5u);
  // Band height 2.5: edges at 0, 2 (2.5 to even), 5, 8 (7.5 to even), 10.
  EXPECT_EQ(plan[0].Rect, (TRect{0, 0, 10, 2}));
  EXPECT_EQ(plan[1].Rect, (TRect{0, 2, 10, 5}));
  EXPECT_EQ(plan[2].Rect, (TRect{0, 5, 10, 8}));
  EXPECT_EQ(plan[3].Rect, (TRect{0, 8, 10, 10}));
  EXPECT_EQ(fw::GetRValue(plan[2].Color), 128);  // 127.5 to even
}

TEST(GradientPlan, ShapesShrinkTowardsTheCentre) {
  auto plan = GradientPlan(S::grMount, 0x000000, 0xFFFFFF, 100, 40, 20);
  // n drops to 20 (width / 2), then to 10 (height / 2); first the fill.
  ASSERT_EQ(plan.size(), 1u + 11u);
  EXPECT_EQ(plan[0].Shape, TGradientShape::gsFill);
  EXPECT_EQ(plan[1].Rect, (TRect{0, 0, 40, 20}));
  EXPECT_EQ(plan[1].CornerWidth, 20);
  EXPECT_EQ(plan[1].CornerHeight, 10);
  EXPECT_EQ(plan[2].Rect, (TRect{2, 1, 38, 19}));
  EXPECT_EQ(plan[11].Rect, (TRect{20, 10, 20, 10}));
  EXPECT_EQ(plan[11].Color, 0xFFFFFF);
  EXPECT_EQ(GradientPlan(S::grPyramid, 0, 0, 3, 40, 20)[1].Shape, TGradientShape::gsRectangle);
  EXPECT_EQ(GradientPlan(S::grEllipse, 0, 0, 3, 40, 20)[1].Shape, TGradientShape::gsEllipse);
  // A 1-pixel area still gets one step.
  EXPECT_EQ(GradientPlan(S::grEllipse, 0, 0, 3, 1, 1).size(), 3u);
}

TEST(GradientPlan, EmptyAreaAndFlatColours) {
  EXPECT_TRUE(GradientPlan(S::grHorizontal, 0, 0xFFFFFF, 10, 0, 10).empty());
  EXPECT_TRUE(GradientPlan(S::grFilled, 0, 0xFFFFFF, 10, 10, 0).empty());
  for (S style : {S::grFilled, S::grEllipse, S::grHorizontal, S::grVertical, S::grPyramid, S::grMount})
    for (const TGradientStep& step : GradientPlan(style, 0x123456, 0x123456, 7, 30, 20))
      EXPECT_EQ(step.Color, 0x123456);
}

}  // namespace
}  // namespace wexvis
