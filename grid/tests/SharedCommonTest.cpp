// Rectangle and colour arithmetic of the shared drawing routines (portable).
#include <gtest/gtest.h>

#include "framework/rtl/SysUtils.h"
#include "grid/TabulonSharedCommon.h"

namespace tabulon {
namespace {

// Checks colour blending by a byte weight, colour mixing by a fraction, and rectangle geometry,
// all without a canvas. Blending weights the first colour by w and the second by 255 - w but
// divides by 256, which is where the lost step comes from: 255 * 255 >> 8 = 254. Mixing counts the
// other way, its fraction being the share of the second colour.
TEST(ColourArithmetic, BlendWeightsTheFirstColourAndLosesUpToOneStepAtFullWeight) {
  EXPECT_EQ(TGraphicsProvider::BlendColor(clWhite, clBlack, 0), clBlack);
  EXPECT_EQ(TGraphicsProvider::BlendColor(clWhite, clBlack, 255), RGBColor(254, 254, 254));
  // Channels stay apart: pure red over pure blue at half weight.
  EXPECT_EQ(TGraphicsProvider::BlendColor(RGBColor(255, 0, 0), RGBColor(0, 0, 255), 128), RGBColor(127, 0, 126));
  // The grid's "shade by 10": (245 * channel) >> 8.
  EXPECT_EQ(TGraphicsProvider::BlendColor(clBlack, RGBColor(200, 100, 10), 10), RGBColor(191, 95, 9));
  EXPECT_EQ(SharedDraw::BlendColor(RGBColor(1, 2, 3), RGBColor(1, 2, 3), 255), TMaskProvider::BlendColor(RGBColor(1, 2, 3), RGBColor(1, 2, 3), 255));
}

// Weights 256 and -1 lie just outside the byte. FAIL is reached only if no assertion is raised,
// and the text searched for tells which of the two units raised it.
TEST(ColourArithmetic, BlendRejectsWeightsOutsideAByteNamingItsUnit) {
  try {
    TGraphicsProvider::BlendColor(clWhite, clBlack, 256);
    FAIL();
  } catch (const fw::EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Assertion fehlgeschlagen (TabulonSharedCommon)"), std::string::npos);
  }
  try {
    SharedDraw::BlendColor(clWhite, clBlack, -1);
    FAIL();
  } catch (const fw::EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TabulonSharedDraw"), std::string::npos);
  }
}

// A system colour is an index, not channel values, so calculating with it directly would give
// nonsense. Mixing at 0 returns the resolved colour exactly.
TEST(ColourArithmetic, SystemColoursAreResolvedBeforeAnyArithmetic) {
  TColor face = ResolveColor(clBtnFace);
  EXPECT_GE(face, 0);
  EXPECT_EQ(TGraphicsProvider::BlendColor(clBtnFace, clBtnFace, 0), TGraphicsProvider::BlendColor(face, face, 0));
  EXPECT_EQ(TGraphicsProvider::MixColor(clBtnFace, clBlack, 0), face);
}

// Halves go to the even neighbour: 127.5 gives 128, 2.5 gives 2, 1.5 gives 2 and 0.5 gives 0.
TEST(ColourArithmetic, MixRoundsHalvesToEvenAndStaysWithinTheChannel) {
  EXPECT_EQ(TGraphicsProvider::MixColor(clBlack, clWhite, 0.5), RGBColor(128, 128, 128));
  EXPECT_EQ(TGraphicsProvider::MixColor(RGBColor(0, 0, 0), RGBColor(5, 3, 1), 0.5), RGBColor(2, 2, 0));
  EXPECT_EQ(TGraphicsProvider::MixColor(RGBColor(10, 20, 30), RGBColor(200, 100, 0), 0), RGBColor(10, 20, 30));
  EXPECT_EQ(TGraphicsProvider::MixColor(RGBColor(10, 20, 30), RGBColor(200, 100, 0), 1), RGBColor(200, 100, 0));
  // Towards the highlight at 0.25, as the alpha-blended selection does.
  EXPECT_EQ(SharedDraw::MixColor(RGBColor(100, 100, 100), RGBColor(0, 120, 215), 0.25), RGBColor(75, 105, 129));
  // Beyond 0..1 the channels are held at their ends instead of spilling into the next.
  EXPECT_EQ(TGraphicsProvider::MixColor(clBlack, clWhite, 2.0), clWhite);
  EXPECT_EQ(TGraphicsProvider::MixColor(clWhite, clBlack, -1.0), clWhite);
}

TEST(RectangleArithmetic, TouchingPlacingAndResizing) {
  EXPECT_TRUE(TCalcProvider::RectsTouch({0, 0, 10, 10}, {10, 0, 20, 10}));  // shared edge
  EXPECT_FALSE(TCalcProvider::RectsTouch({0, 0, 10, 10}, {11, 0, 20, 10}));
  EXPECT_FALSE(TCalcProvider::RectsTouch({0, 0, 10, 10}, {0, 11, 10, 20}));

  struct Case { int vertical, horizontal; TPoint expected; };
  // For a 15 by 11 box with margin 2: code 0 is left or top, 10 + 2 = 12; 1 is right or bottom,
  // 100 - 2 - 15 = 83; 2 is centred, 110 / 2 - 15 / 2 = 55 - 7 = 48. Other codes leave the point
  // untouched.
  const Case cases[] = {{0, 0, {12, 22}}, {1, 1, {83, 86}}, {2, 2, {48, 54}}, {7, 9, {-5, -5}}};
  for (const Case& c : cases) {
    TPoint p{-5, -5};
    TCalcProvider::PlaceBox(15, 11, p, c.vertical, c.horizontal, {10, 20, 100, 99}, 2);
    EXPECT_EQ(p, c.expected) << c.vertical << "," << c.horizontal;
  }
  TPoint p;
  TCalcProvider::PlaceBox(5, 5, p, 2, 2, {-11, -11, 0, 0}, 0);
  EXPECT_EQ(p, TPoint(-7, -7));  // halves truncate toward zero

  TRect out;
  // Four different amounts show which edge each one moves: 1 left, 2 bottom, 3 right, 4 top.
  TCalcProvider::ResizeRect({10, 20, 30, 40}, 1, out, 2, 3, 4);
  EXPECT_EQ(out, TRect(11, 24, 33, 42));
}

// A distance of exactly 3 is still inside; 4 on either axis alone is outside.
TEST(RectangleArithmetic, ToleranceAroundADragOrigin) {
  EXPECT_FALSE(IsOutsideTolerance({13, 7}, {10, 10}, 3));
  EXPECT_TRUE(IsOutsideTolerance({14, 10}, {10, 10}, 3));
  EXPECT_TRUE(IsOutsideTolerance({10, 6}, {10, 10}, 3));
}

}  // namespace
}  // namespace tabulon
