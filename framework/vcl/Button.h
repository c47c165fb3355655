// TButton: the platform's push button as a framework control. A click (mouse, Space,
// Enter on the form's default button, Esc on its cancel button, BM_CLICK from another
// process) sets the form's ModalResult to the button's own when it has one, then raises
// OnClick. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  // Enter on the form presses it (unless another button has the focus); drawn as the
  // default button.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  // Esc on the form presses it.
  bool Cancel = false;
  // Set on the parent form when the button is clicked (mrNone: nothing).
  TModalResult ModalResult = mrNone;

  // Does what a click does.
  void Click() override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CNCommand(TMessage& m) override;

 private:
  bool default_ = false;
};

}  // namespace fw
