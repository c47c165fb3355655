// TProgressBar: the platform's progress bar as a framework control: a position between
// Min and Max, blocks or a smooth bar, or (pbstMarquee) a marquee that runs by itself
// every MarqueeInterval milliseconds while the work's length is unknown. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

enum class TProgressBarStyle { pbstNormal, pbstMarquee };

class TProgressBar : public TWinControl {
 public:
  explicit TProgressBar(TComponent* owner);

  int Min() const { return min_; }
  void SetMin(int value) { SetRange(value, max_); }
  int Max() const { return max_; }
  void SetMax(int value) { SetRange(min_, value); }
  void SetRange(int min, int max);
  int Position();
  // Kept within Min..Max.
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int value);
  // Moves by Step (wrapping to Min past Max, as the control does); StepBy by delta.
  void StepIt();
  void StepBy(int delta);
  bool Smooth() const { return smooth_; }
  void SetSmooth(bool value);
  TProgressBarStyle Style() const { return style_; }
  // Marquee starts the animation at once; normal stops it and shows Position again.
  void SetStyle(TProgressBarStyle value);
  int MarqueeInterval() const { return marqueeInterval_; }
  void SetMarqueeInterval(int ms);

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;

 private:
  void ApplyStyle();
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  int step_ = 10;
  bool smooth_ = false;
  TProgressBarStyle style_ = TProgressBarStyle::pbstNormal;
  int marqueeInterval_ = 10;
};

}  // namespace fw
