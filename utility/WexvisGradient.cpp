/*
 * Paints a colour ramp from an off-screen bitmap. A setter that changes the look calls Forget,
 * which marks the bitmap as out of date and asks for a repaint; Paint renders again if the noted
 * size differs from the present one, and otherwise just copies the bitmap. Bounds given through
 * the setters are stored apart from the framework's own, so that Loaded can apply them again.
 */
#include "utility/WexvisGradient.h"
#include "utility/WexvisStreaming.h"

namespace wexvis {

using namespace fw;

TWexvisGradient::TWexvisGradient(TComponent* owner)
    : TWexvisExGraphicControl(owner), buffer_(std::make_unique<TBitmap>()) {
  WexvisRegisterStreamClasses();
  ControlStyle.Include(TControlStyleFlag::csOpaque);
  TControl::SetBounds(0, 0, 100, 100);
  left_ = 0;
  top_ = 0;
  width_ = 100;
  height_ = 100;
  TControl::SetAlign(TAlign::alClient);
}

TWexvisGradient::~TWexvisGradient() = default;

void TWexvisGradient::Forget() {
  // No real width or height equals -1, so the next Paint finds a difference.
  renderedWidth_ = renderedHeight_ = -1;
  Invalidate();
}

void TWexvisGradient::SetStyle(TWexvisGradientStyle value) {
  if (value == style_) return;
  style_ = value;
  Forget();
}

void TWexvisGradient::SetStartColor(TColor value) {
  if (value == startColor_) return;
  startColor_ = value;
  Forget();
}

void TWexvisGradient::SetEndColor(TColor value) {
  if (value == endColor_) return;
  endColor_ = value;
  Forget();
}

void TWexvisGradient::SetSteps(std::uint16_t value) {
  if (value == steps_) return;
  steps_ = value;
  Forget();
}

void TWexvisGradient::SetLeft(int v) {
  left_ = v;
  TControl::SetLeft(v);
}
void TWexvisGradient::SetTop(int v) {
  top_ = v;
  TControl::SetTop(v);
}
void TWexvisGradient::SetWidth(int v) {
  width_ = v;
  TControl::SetWidth(v);
}
void TWexvisGradient::SetHeight(int v) {
  height_ = v;
  TControl::SetHeight(v);
}

void TWexvisGradient::Loaded() {
  TWexvisExGraphicControl::Loaded();
  TAlign a = Align();
  // With alLeft, say, the position belongs to the alignment and only the stored size is applied;
  // alClient takes the stored position only, and alNone takes both.
  if (a == TAlign::alNone || a == TAlign::alCustom || a == TAlign::alClient)
    TControl::SetBounds(left_, top_, Width(), Height());
  if (a != TAlign::alClient) TControl::SetBounds(Left(), Top(), width_, height_);
}

void TWexvisGradient::Render(int w, int h) {
  buffer_->SetSize(w, h);
  TCanvas& c = buffer_->Canvas();
  for (const TGradientStep& step : GradientPlan(style_, ColorToRGB(startColor_), ColorToRGB(endColor_), steps_, w, h)) {
    c.Brush().SetColor(step.Color);
    switch (step.Shape) {
      case TGradientShape::gsFill: c.FillRect(step.Rect); break;
      case TGradientShape::gsEllipse:
        // Pen and brush take the same colour, or the outline would stand out in the pen's old one;
        // FillRect uses the brush alone.
        c.Pen().SetColor(step.Color);
        c.Ellipse(step.Rect);
        break;
      case TGradientShape::gsRectangle:
        c.Pen().SetColor(step.Color);
        c.Rectangle(step.Rect);
        break;
      case TGradientShape::gsRoundRect:
        c.Pen().SetColor(step.Color);
        c.RoundRect(step.Rect, step.CornerWidth, step.CornerHeight);
        break;
    }
  }
  ++renders_;
}

void TWexvisGradient::Paint() {
  if (ComponentState().Contains(TComponentStateFlag::csDestroying)) return;
  int w = Width(), h = Height();
  if (w != renderedWidth_ || h != renderedHeight_) {
    // Noted before rendering: if OnPaint changes a colour, Forget sets these back to -1, and
    // overwriting that afterwards would leave the new colour unrendered.
    renderedWidth_ = w;
    renderedHeight_ = h;
    if (w > 0 && h > 0) {
      Render(w, h);
      if (OnPaint) OnPaint(this, buffer_->Canvas());
    }
  }
  Canvas().Draw(0, 0, *buffer_);
}

}  // namespace wexvis
