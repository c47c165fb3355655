#include <gtest/gtest.h>

#include "utility/WexvisLabelLayout.h"
#include "utility/WexvisListBoxModel.h"

using namespace wexvis;

TEST(ListBoxModel, BackgroundShiftScalesTheScrollPositionAndSurvivesAnEmptyRange) {
  struct Case {
    bool draws;
    int extent, max, pos, shift;
  } cases[] = {
      {true, 300, 200, 100, 150}, {true, 100, 40, 1, 2},  // 2.5 rounds to even
      {true, 100, 40, 3, 8},                               // 7.5 rounds to even
      {true, 300, 0, 50, 0},                               // empty range: no division by zero
      {true, 300, -1, 50, 0},     {false, 300, 200, 100, 0}, {true, 0, 200, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ListBoxBackgroundShift(c.draws, c.extent, c.max, c.pos), c.shift) << c.extent << "/" << c.max << "*" << c.pos;
}

TEST(ListBoxModel, TilesStartAtTheTopLeftAndSkipThoseOutsideTheClip) {
  auto all = ListBoxBackgroundTiles({10, 8}, {0, 0, 25, 17}, {0, 0, 25, 17});
  ASSERT_EQ(all.size(), 9u);  // 3 columns x 3 rows
  EXPECT_EQ(all[0], fw::TRect(0, 0, 10, 8));
  EXPECT_EQ(all[3], fw::TRect(0, 8, 10, 16));  // every row starts again at x = 0
  EXPECT_EQ(all[8], fw::TRect(20, 16, 30, 24));
  auto clipped = ListBoxBackgroundTiles({10, 8}, {0, 0, 25, 17}, {12, 9, 18, 12});
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0], fw::TRect(10, 8, 20, 16));
  EXPECT_TRUE(ListBoxBackgroundTiles({0, 8}, {0, 0, 25, 17}, {0, 0, 25, 17}).empty());
}

TEST(ListBoxModel, RowHeightIsClamped) {
  EXPECT_EQ(ListBoxRowHeight(300, 16), 255);
  EXPECT_EQ(ListBoxRowHeight(10, 16), 16);
  EXPECT_EQ(ListBoxRowHeight(40, 16), 40);
}

TEST(LabelLayout, RotatedBoxesByQuadrant) {
  // 100 x 20 text: upright at 0, on its side at 90 and 270, a 45-degree box in between.
  struct Case {
    int angle, width, height;
  } cases[] = {{0, 100, 20}, {90, 20, 100}, {180, 100, 20}, {270, 20, 100}, {45, 85, 85}};
  for (const Case& c : cases) {
    TWexvisRotatedBox box = RotatedTextBox(100, 20, c.angle);
    EXPECT_EQ(box.Width, c.width) << c.angle;
    EXPECT_EQ(box.Height, c.height) << c.angle;
  }
  TWexvisRotatedBox b45 = RotatedTextBox(100, 20, 45);
  EXPECT_EQ(b45.A, 71);
  EXPECT_EQ(b45.D, 14);
}

TEST(LabelLayout, RotatedOriginPutsTheBoxAtTheTopLeftOrAligned) {
  TWexvisRotatedBox box = RotatedTextBox(100, 20, 90);  // A 0, B 100, C 20, D 0
  EXPECT_EQ(RotatedTextOrigin(90, box, true, TAlignment::taLeftJustify, 0, 0), fw::TPoint(0, 100));
  EXPECT_EQ(RotatedTextOrigin(270, RotatedTextBox(100, 20, 270), true, TAlignment::taLeftJustify, 0, 0),
            fw::TPoint(20, 0));
  EXPECT_EQ(RotatedTextOrigin(180, RotatedTextBox(100, 20, 180), true, TAlignment::taLeftJustify, 0, 0),
            fw::TPoint(100, 20));
  // In a 200 x 150 client, centred: the box's centre at the client's centre.
  EXPECT_EQ(RotatedTextOrigin(90, box, false, TAlignment::taCenter, 200, 150), fw::TPoint(90, 125));
  EXPECT_EQ(RotatedTextOrigin(90, box, false, TAlignment::taRightJustify, 200, 150), fw::TPoint(180, 125));
}

TEST(LabelLayout, AutoSizeFollowsTheAlgorithmsMarginArithmetic) {
  // Text of 50 x 13 with margin 4: the top margin counts twice, one pixel of frame on
  // each side, so the height is 13 + 3*4 + 2 and the width 50 + 2*4 + 2.
  auto text = [](fw::TRect& r) {
    r.Right = r.Left + 50;
    r.Bottom = r.Top + 13;
  };
  TWexvisMargins m{4, 4, 4, 4};
  fw::TRect fit = LabelAutoSizeBounds(65, 17, m, false, text, 0, false);
  EXPECT_EQ(fit.Left, 0);
  EXPECT_EQ(fit.Width(), 60);
  EXPECT_EQ(fit.Height(), 27);
  // Right alignment keeps the right edge: the left moves by the lost width.
  fit = LabelAutoSizeBounds(65, 17, m, false, text, 0, true);
  EXPECT_EQ(fit.Left, 5);
  EXPECT_EQ(fit.Width(), 60);
  // An image taller than the text sets the height.
  fit = LabelAutoSizeBounds(65, 17, TWexvisMargins{}, false, text, 32, true);
  EXPECT_EQ(fit.Left, 0);
  EXPECT_EQ(fit.Height(), 32);
  // Rotated: the measured box already holds the margins.
  fit = LabelAutoSizeBounds(65, 17, m, true, [](fw::TRect& r) { r.Right = r.Left + 28; r.Bottom = r.Top + 58; }, 0, false);
  EXPECT_EQ(fit.Width(), 30);
  EXPECT_EQ(fit.Height(), 60);
}
