// THintWindow: the small top-level window that shows a control's hint text in the
// application's hint colour. It never takes the focus or the mouse. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

class THintWindow : public TCustomControl {
 public:
  explicit THintWindow(TComponent* owner);

  // Shows the window at rect (screen coordinates) with text, above all windows, without
  // activating it.
  virtual void ActivateHint(const TRect& rect, const UnicodeString& text);
  // The rectangle (at 0, 0) the window needs for the text, wrapped at maxWidth.
  virtual TRect CalcHintRect(int maxWidth, const UnicodeString& text, void* data);
  // Destroys the window; the object stays and shows again on the next ActivateHint.
  void ReleaseHandle() { DestroyHandle(); }

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void WMNCHitTest(TMessage& m) override;
  void WMMouseActivate(TMessage& m) override;
};

}  // namespace fw
