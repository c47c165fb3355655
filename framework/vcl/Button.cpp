/*
 * Wraps the system's BUTTON window: the system does the pressing, its BN_CLICKED arrives in
 * CNCommand, and Click turns it into a modal result and the inherited click.
 */
#include "framework/vcl/Button.h"

#include "framework/vcl/Win.h"

#include "framework/vcl/Forms.h"

namespace fw {

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  TabStop = true;
  SetBounds(0, 0, 75, 25);
  // The system's button captures the mouse itself and reports its clicks (BN_CLICKED).
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
  ControlStyle.Exclude(TControlStyleFlag::csDoubleClicks);
}

void TButton::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.BaseClassName = u"BUTTON";
  p.WinClassName = u"FwButton";
  p.Style |= default_ ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

void TButton::SetDefault(bool value) {
  if (value == default_) return;
  default_ = value;
  // Without a window the flag is enough, since CreateParams reads default_ when the window is
  // made.
  if (HandleAllocated()) SendMessageW(Handle(), BM_SETSTYLE, value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  // Set before the inherited Click, so code that runs there finds the result in place and can
  // still replace it.
  if (ModalResult != mrNone)
    if (auto* form = dynamic_cast<TCustomForm*>(GetParentForm(this))) form->SetModalResult(ModalResult);
  TWinControl::Click();
}

void TButton::CNCommand(TMessage& m) {
  if (HIWORD(m.WParam) == BN_CLICKED) Click();
}

}  // namespace fw
