// The in-place editor of text columns: the platform's edit control with text margins and
// alignment, typed value access, and the grid's editing keys. Windows only.
#pragma once

#include "framework/vcl/Edit.h"
#include "grid/TabulonClasses.h"

namespace tabulon {

class TTabulon;

class TTabulonEditMargins {
 public:
  int Left = 0;
  int Right = 0;
};

class TTabulonCustomEdit : public fw::TCustomEdit {
 public:
  explicit TTabulonCustomEdit(fw::TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TTabulonEditMargins EditMargins;
  bool WantTabs = false;
  bool ShowPreview = false;

  virtual bool GetAsBoolean();
  virtual fw::TDateTime GetAsDateTime();
  virtual double GetAsFloat();
  virtual int GetAsInteger();
  virtual UnicodeString GetAsString() { return Text(); }
  virtual void SetAsBoolean(bool value);
  virtual void SetAsDateTime(fw::TDateTime value);
  virtual void SetAsFloat(double value);
  virtual void SetAsInteger(int value);
  virtual void SetAsString(const UnicodeString& value) { SetText(value); }
  virtual void AdjustMargins(int& left, int& right);
  virtual void BeforeApply() {}
  virtual void AfterShow() {}

  // The grid that borrows this editor (it gets the editing keys first).
  TTabulon* Grid = nullptr;

 protected:
  void CreateParams(fw::TCreateParams& params) override;
  void CreateWnd() override;
  void KeyDown(fw::Word& key, fw::TShiftState shift) override;
  void KeyPress(fw::WideChar& key) override;
  void WMGetDlgCode(fw::TMessage& m) override;
  void SendMargins();

 private:
  TAlignment alignment_ = TAlignment::taLeftJustify;
};

class TTabulonEdit : public TTabulonCustomEdit {
 public:
  using TTabulonCustomEdit::TTabulonCustomEdit;
  void AfterShow() override;

 protected:
  void WMNCPaint(fw::TMessage& m) override;
  void WMSize(fw::TMessage& m) override;
  void CMFontChanged(fw::TMessage& m) override;
};

}  // namespace tabulon
