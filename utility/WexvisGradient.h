// TWexvisGradient: a graphic control that paints a colour ramp in one of six shapes
// from an off-screen bitmap, rendered again only after a size change or a change of
// style, colours or steps. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "utility/WexvisExControls.h"
#include "utility/WexvisGradientModel.h"

namespace wexvis {

using TWexvisGradientPaintEvent = std::function<void(fw::TObject* sender, fw::TCanvas& canvas)>;

class TWexvisGradient : public TWexvisExGraphicControl {
 public:
  explicit TWexvisGradient(fw::TComponent* owner);
  ~TWexvisGradient() override;

  TWexvisGradientStyle Style() const { return style_; }
  void SetStyle(TWexvisGradientStyle value);
  TColor StartColor() const { return startColor_; }
  void SetStartColor(TColor value);
  TColor EndColor() const { return endColor_; }
  void SetEndColor(TColor value);
  std::uint16_t Steps() const { return steps_; }
  void SetSteps(std::uint16_t value);

  // The bounds as set through these (Loaded applies them again where the alignment
  // leaves them to the control).
  void SetLeft(int v);
  void SetTop(int v);
  void SetWidth(int v);
  void SetHeight(int v);

  void Loaded() override;

  // After each rendering, with the bitmap's canvas: the owner may draw over the ramp.
  TWexvisGradientPaintEvent OnPaint;

  // The rendered picture (tests and owners that copy it).
  fw::TBitmap& Buffer() { return *buffer_; }
  // How often the ramp was rendered.
  int RenderCount() const { return renders_; }

 protected:
  void Paint() override;

 private:
  void Forget();
  void Render(int width, int height);

  TWexvisGradientStyle style_ = TWexvisGradientStyle::grHorizontal;
  TColor startColor_ = fw::clBlue;
  TColor endColor_ = fw::clBlack;
  std::uint16_t steps_ = 100;
  std::unique_ptr<fw::TBitmap> buffer_;
  int renderedWidth_ = -1;
  int renderedHeight_ = -1;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;  // as set
  int renders_ = 0;
};

}  // namespace wexvis
