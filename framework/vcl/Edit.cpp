/*
 * Wraps the system's EDIT window class as a framework control. Some settings are kept in fields,
 * so they can be set before a window exists: CreateParams turns them into styles and CreateWnd
 * sends those that need a message. The setters then update a live window by message, or have it
 * recreated where a style can't be changed in place. Selection and the modified flag have no field
 * here and are read from and written to the window.
 */
#include "framework/vcl/Edit.h"

#include "framework/vcl/Win.h"

namespace fw {

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  TabStop = true;
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);  // the edit control captures itself
}

void TCustomEdit::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  p.BaseClassName = u"EDIT";
  p.WinClassName = u"FwEdit";
  p.Style |= ES_AUTOHSCROLL | ES_LEFT;
  if (readOnly_) p.Style |= ES_READONLY;
  if (borderStyle_ == TBorderStyle::bsSingle) p.ExStyle |= WS_EX_CLIENTEDGE;
  if (passwordChar_) p.Style |= ES_PASSWORD;
}

void TCustomEdit::CreateWnd() {
  TWinControl::CreateWnd();
  // A new window knows nothing of the limit set earlier, so it is sent again after each creation.
  // 0 asks the edit control for its own maximum.
  SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(maxLength_), 0);
  if (passwordChar_) SendMessageW(Handle(), EM_SETPASSWORDCHAR, passwordChar_, 0);
}

void TCustomEdit::SetPasswordChar(WideChar value) {
  if (value == passwordChar_) return;
  // True only when masking is switched on or off: 0 to '*' changes the ES_PASSWORD style and needs
  // a new window, while '*' to '#' needs only the message and a repaint.
  bool styleChanges = (value == 0) != (passwordChar_ == 0);
  passwordChar_ = value;
  if (!HandleAllocated()) return;
  if (styleChanges) {
    RecreateWnd();
    return;
  }
  SendMessageW(Handle(), EM_SETPASSWORDCHAR, value, 0);
  Invalidate();
}

int TCustomEdit::SelStart() {
  DWORD start = 0, end = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(start);
}

int TCustomEdit::SelLength() {
  DWORD start = 0, end = 0;
  SendMessageW(Handle(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return static_cast<int>(end - start);
}

// Equal start and end leave an empty selection, so setting the start also drops the selected
// length.
void TCustomEdit::SetSelStart(int value) { SendMessageW(Handle(), EM_SETSEL, value, value); }

void TCustomEdit::SetSelLength(int value) {
  int start = SelStart();
  // The message takes an end position, not a length: start 3 with length 4 selects 3 to 7.
  SendMessageW(Handle(), EM_SETSEL, start, start + value);
}

void TCustomEdit::SelectAll() { SendMessageW(Handle(), EM_SETSEL, 0, -1); }

UnicodeString TCustomEdit::SelText() {
  int start = SelStart();
  UnicodeString t = Text();
  int len = SelLength();
  // A start beyond the text gives an empty string. With "Hello", start 1 and length 3 the result
  // is "ell".
  if (start < 0 || start > static_cast<int>(t.size())) return {};
  return t.substr(static_cast<size_t>(start), static_cast<size_t>(len));
}

void TCustomEdit::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  // The border is an extended style that CreateParams sets, so the window is made anew.
  RecreateWnd();
}

void TCustomEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_SETREADONLY, value, 0);
}

void TCustomEdit::SetMaxLength(int value) {
  // Negative values are stored as 0, which means no limit.
  maxLength_ = value < 0 ? 0 : value;
  if (HandleAllocated()) SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(maxLength_), 0);
}

// Without a window this is false, and SetModified has no effect.
bool TCustomEdit::Modified() { return HandleAllocated() && SendMessageW(Handle(), EM_GETMODIFY, 0, 0) != 0; }

void TCustomEdit::SetModified(bool value) {
  if (HandleAllocated()) SendMessageW(Handle(), EM_SETMODIFY, value, 0);
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomEdit::CNCommand(TMessage& m) {
  // The high word of WParam holds the notification code; other codes are ignored.
  if (HIWORD(m.WParam) == EN_CHANGE) Change();
}

void TCustomEdit::CMTextChanged(TMessage& m) {
  TWinControl::CMTextChanged(m);
  // Without a window there is no EN_CHANGE: the text change is reported here.
  if (!HandleAllocated()) Change();
}

void TCustomEdit::WMSetFocus(TMessage& m) {
  TWinControl::WMSetFocus(m);
  // Comes after the base has handled the focus change, so the selection is the last step.
  if (AutoSelect) SelectAll();
}

}  // namespace fw
