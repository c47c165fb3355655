/*
 * Pure geometry for the label, with no drawing. A caller gets the box of the turned text from
 * RotatedTextBox and hands it to RotatedTextOrigin, which finds the point the text must start from
 * so that this box lands where it should. LabelAutoSizeBounds stands apart: it calls a measuring
 * function it is given and turns the measured rectangle into the control's new bounds.
 */
#include "utility/WexvisLabelLayout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace wexvis {

namespace {
int RoundToEven(double v) { return int(std::nearbyint(v)); }
}  // namespace

TWexvisRotatedBox RotatedTextBox(int textWidth, int textHeight, int angle) {
  angle = ((angle % 360) + 360) % 360;
  // Folds the four quadrants onto one angle of 0 to 90 degrees, so the sines and cosines below are
  // not negative. Angle 30, width 100 and height 20 give 60 degrees, A 87, B 50, C 10, D 17 and a
  // box of 97 x 67.
  int degrees = angle < 90 ? 90 - angle : angle < 180 ? angle - 90 : angle < 270 ? 270 - angle : angle - 270;
  double phi = degrees * std::numbers::pi / 180.0;
  TWexvisRotatedBox box;
  box.A = RoundToEven(textWidth * std::sin(phi));
  box.B = RoundToEven(textWidth * std::cos(phi));
  box.C = RoundToEven(textHeight * std::cos(phi));
  box.D = RoundToEven(textHeight * std::sin(phi));
  box.Width = box.A + box.C;
  box.Height = box.B + box.D;
  return box;
}

fw::TPoint RotatedTextOrigin(int angle, const TWexvisRotatedBox& box, bool autoSize, TAlignment alignment,
                             int clientWidth, int clientHeight) {
  angle = ((angle % 360) + 360) % 360;
  if (autoSize) {
    if (angle < 90) return {0, box.B};
    if (angle < 180) return {box.A, box.Height};
    if (angle < 270) return {box.Width, box.D};
    return {box.C, 0};
  }
  double hw = clientWidth / 2.0, hh = clientHeight / 2.0, w = 2 * hw;
  double bw = box.Width, bh = box.Height;
  double x, y;
  auto pick = [&](double left, double right, double centre) {
    return alignment == TAlignment::taLeftJustify ? left : alignment == TAlignment::taRightJustify ? right : centre;
  };
  if (angle < 90) {
    x = pick(0, w - bw, hw - bw / 2);
    y = hh + (bh - 2.0 * box.D) / 2;
  } else if (angle < 180) {
    x = pick(box.A, w - box.C, hw + (bw - 2.0 * box.C) / 2);
    y = hh + bh / 2;
  } else if (angle < 270) {
    x = pick(bw, w, hw + bw / 2);
    y = hh - (bh - 2.0 * box.D) / 2;
  } else {
    x = pick(box.C, w - box.A, hw - (bw - 2.0 * box.C) / 2);
    y = hh - bh / 2;
  }
  return {RoundToEven(x), RoundToEven(y)};
}

fw::TRect LabelAutoSizeBounds(int width, int height, const TWexvisMargins& m, bool rotated,
                              const std::function<void(fw::TRect&)>& measure, int imageHeight, bool rightAligned) {
  fw::TRect r(1, 1, width - 1, height - 1);
  if (!rotated) {
    r = fw::TRect(r.Left + m.Left, r.Top + m.Top, r.Right - m.Right, r.Bottom - m.Bottom);
    measure(r);
    r.Left -= m.Left;
    r.Top -= m.Top;
    r.Right += m.Right;
    r.Bottom += m.Bottom + m.Top;
  } else {
    measure(r);
  }
  r = fw::TRect(r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1);
  if (imageHeight > 0) r.Bottom = std::max(r.Bottom, r.Top + imageHeight);
  // With right alignment and no image, a label 100 wide that shrinks to 52 moves its left edge by
  // 48, so its right edge stays at 100.
  int dx = rightAligned && imageHeight <= 0 ? width - r.Right : r.Left;
  return fw::TRect(dx, 0, dx + r.Right, r.Bottom);
}

}  // namespace wexvis
