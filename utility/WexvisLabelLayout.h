// What the label computes apart from drawing: the box and origin of rotated text and
// the bounds that automatic sizing gives. Portable.
#pragma once

#include <functional>

#include "framework/rtl/Geometry.h"
#include "utility/WexvisDataProviderIntf.h"

namespace wexvis {

struct TWexvisMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Text of width w and height h turned by angle degrees (0..359): with phi the angle the
// text makes with the nearest axis, A = w sin phi, B = w cos phi, C = h cos phi,
// D = h sin phi (each rounded to nearest, halves to even); the box is (A + C) x (B + D).
struct TWexvisRotatedBox {
  int A = 0, B = 0, C = 0, D = 0, Width = 0, Height = 0;
};
TWexvisRotatedBox RotatedTextBox(int textWidth, int textHeight, int angle);

// Where rotated text starts (the text's own top-left corner) so that the box lies at the
// control's top left (autoSize) or aligned horizontally and centred vertically in a
// client area of clientWidth x clientHeight.
fw::TPoint RotatedTextOrigin(int angle, const TWexvisRotatedBox& box, bool autoSize, TAlignment alignment,
                             int clientWidth, int clientHeight);

// The bounds automatic sizing gives a label of width x height. measure receives a
// rectangle whose left and top are set and makes its right and bottom those of the
// measured content (unrotated text: the text alone; rotated: the box with image and
// margins). Unrotated, the margins are taken off before measuring and put back after,
// the top margin counting twice at the bottom. The result's Left is how far the left
// edge moves (right alignment without an image keeps the right edge), its Width and
// Height the new size; Top is 0.
fw::TRect LabelAutoSizeBounds(int width, int height, const TWexvisMargins& margins, bool rotated,
                              const std::function<void(fw::TRect&)>& measure, int imageHeight, bool rightAligned);

}  // namespace wexvis
