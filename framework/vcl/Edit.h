// TCustomEdit and TEdit: the platform's single-line edit control as a framework control
// (for in-place editing, forms and password boxes). OnChange is raised on every change of the text. Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* owner);

  int SelStart();
  void SetSelStart(int value);
  int SelLength();
  void SetSelLength(int value);
  void SelectAll();
  UnicodeString SelText();

  // Selects the whole text whenever the control gets the focus.
  bool AutoSelect = true;
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);  // 0: no limit
  bool Modified();
  void SetModified(bool value);
  // Shown for every character typed (a password edit); 0 shows the text.
  WideChar PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(WideChar value);

  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  virtual void Change();
  void CNCommand(TMessage& m) override;
  void WMSetFocus(TMessage& m) override;
  void CMTextChanged(TMessage& m) override;

 private:
  TBorderStyle borderStyle_ = TBorderStyle::bsSingle;
  bool readOnly_ = false;
  int maxLength_ = 0;
  WideChar passwordChar_ = 0;
};

class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

}  // namespace fw
