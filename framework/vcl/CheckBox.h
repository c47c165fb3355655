// TCheckBox: the platform's automatic check box as a framework control. The box itself
// toggles on a click and on Space (when focused) and then raises OnClick; SetChecked
// changes the state without OnClick. OnMouseUp comes after the box has toggled, so a
// handler there reads the new state. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
 public:
  explicit TCheckBox(TComponent* owner);

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }
  bool Checked() { return State() == TCheckBoxState::cbChecked; }
  void SetChecked(bool value) { SetState(value ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked); }
  TCheckBoxState State();
  void SetState(TCheckBoxState value);
  // A click then goes unchecked, checked, grayed.
  bool AllowGrayed() const { return allowGrayed_; }
  void SetAllowGrayed(bool value);

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void CNCommand(TMessage& m) override;

 private:
  TCheckBoxState state_ = TCheckBoxState::cbUnchecked;
  bool allowGrayed_ = false;
};

}  // namespace fw
