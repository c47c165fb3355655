/*
 * Wraps the system's automatic check box and keeps its state across the life of the window. While
 * a window exists it holds the true state, and State copies it into state_. Without one, state_
 * alone counts, and CreateWnd hands it to the new window.
 */
#include "framework/vcl/CheckBox.h"

#include "framework/vcl/Win.h"

namespace fw {

namespace {
WPARAM CheckBoxCheckOf(TCheckBoxState s) {
  return s == TCheckBoxState::cbChecked ? BST_CHECKED : s == TCheckBoxState::cbGrayed ? BST_INDETERMINATE : BST_UNCHECKED;
}
}  // namespace

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
  TabStop = true;
  SetBounds(0, 0, 97, 17);
  // The system's box captures the mouse, toggles and reports its clicks (BN_CLICKED).
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
  ControlStyle.Exclude(TControlStyleFlag::csDoubleClicks);
}

void TCheckBox::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.BaseClassName = u"BUTTON";
  p.WinClassName = u"FwCheckBox";
  p.Style |= allowGrayed_ ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
}

void TCheckBox::CreateWnd() {
  TWinControl::CreateWnd();
  SendMessageW(Handle(), BM_SETCHECK, CheckBoxCheckOf(state_), 0);
}

void TCheckBox::DestroyWnd() {
  State();  // the state outlives the window
  TWinControl::DestroyWnd();
}

TCheckBoxState TCheckBox::State() {
  if (HandleAllocated()) {
    LRESULT r = SendMessageW(Handle(), BM_GETCHECK, 0, 0);
    state_ = r == BST_CHECKED ? TCheckBoxState::cbChecked
             : r == BST_INDETERMINATE ? TCheckBoxState::cbGrayed
                                      : TCheckBoxState::cbUnchecked;
  }
  return state_;
}

void TCheckBox::SetState(TCheckBoxState value) {
  // Stored even without a window, so that a state set early reaches the box through CreateWnd.
  state_ = value;
  if (HandleAllocated()) SendMessageW(Handle(), BM_SETCHECK, CheckBoxCheckOf(value), 0);
}

void TCheckBox::SetAllowGrayed(bool value) {
  if (value == allowGrayed_) return;
  State();
  allowGrayed_ = value;
  if (HandleAllocated()) SendMessageW(Handle(), BM_SETSTYLE, value ? BS_AUTO3STATE : BS_AUTOCHECKBOX, TRUE);
}

void TCheckBox::CNCommand(TMessage& m) {
  if (HIWORD(m.WParam) == BN_CLICKED) {
    // An automatic box has already toggled when BN_CLICKED arrives, so this brings state_ up to
    // date before the click handling runs.
    State();
    Click();
  }
}

}  // namespace fw
