// The in-place editor of text columns: the platform's edit control with text margins and
// alignment, an optional glyph and preview box in a strip on its left, typed value access,
// and the grid's editing keys. Windows only.
#pragma once

#include <functional>
#include <memory>

#include "framework/vcl/Controls.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Graphics.h"
#include "grid/TabulonClasses.h"

namespace tabulon {

class TTabulon;
class TTabulonCustomEdit;

using TCustomPreviewDrawEvent = std::function<void(fw::TObject* sender, const TRect& previewRect)>;

// The editor's left strip: the glyph and the preview box, at the editor's left edge, as
// tall as its client area; shown only when there is a glyph or a preview.
class TTabulonEditInfo : public fw::TCustomControl {
 public:
  explicit TTabulonEditInfo(TTabulonCustomEdit* editor);
  // Width and visibility from the editor's glyph and preview settings.
  void Place();

 protected:
  void Paint() override;
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;

 private:
  TTabulonCustomEdit* editor_;
};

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
  bool ShowPreview() const { return showPreview_; }
  void SetShowPreview(bool value);
  bool PreviewBorder() const { return previewBorder_; }
  void SetPreviewBorder(bool value);
  // The glyph (a copy of what is assigned; its bottom-left pixel's colour is transparent).
  fw::TBitmap& Glyph() { return glyph_; }
  void SetGlyph(const fw::TBitmap& glyph);
  bool HasGlyph() const { return !glyph_.Empty(); }
  TTabulonEditInfo* Info() const { return info_; }
  fw::TNotifyEvent OnGlyphClick;
  TCustomPreviewDrawEvent OnCustomPreviewDraw;

  // The preview box in client coordinates: right of the glyph, 20 pixels wide.
  virtual TRect GetPreviewRect();
  virtual void DrawPreview(fw::TCanvas& canvas, const TRect& rect);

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
  void WMWindowPosChanged(fw::TMessage& m) override;
  void SendMargins();

 private:
  friend class TTabulonEditInfo;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool showPreview_ = false;
  bool previewBorder_ = true;
  fw::TBitmap glyph_;
  TTabulonEditInfo* info_ = nullptr;  // owned as a child component
};

class TTabulonEdit : public TTabulonCustomEdit {
 public:
  using TTabulonCustomEdit::TTabulonCustomEdit;
  void AfterShow() override;

 protected:
  // Over the left strip the pointer is the reversed arrow and a press selects the text.
  void MouseMove(fw::TShiftState shift, int x, int y) override;
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void WMNCPaint(fw::TMessage& m) override;
  void WMSize(fw::TMessage& m) override;
  void CMFontChanged(fw::TMessage& m) override;
};

}  // namespace tabulon
