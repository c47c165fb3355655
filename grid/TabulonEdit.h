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
#include "grid/TabulonColumns.h"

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

// The editor's text margins; a change reaches the edit control at once.
class TTabulonEditMargins {
 public:
  explicit TTabulonEditMargins(TTabulonCustomEdit* owner) : owner_(owner) {}
  int Left() const { return left_; }
  int Right() const { return right_; }
  void SetLeft(int value);
  void SetRight(int value);

 private:
  TTabulonCustomEdit* owner_;
  int left_ = 0;
  int right_ = 0;
};

class TTabulonCustomEdit : public fw::TCustomEdit, public TInplaceEditorSetup {
 public:
  explicit TTabulonCustomEdit(fw::TComponent* owner);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // Right-to-left reading (the window is made again when it changes).
  bool RightToLeft() const { return rightToLeft_; }
  void SetRightToLeft(bool value);
  TTabulonEditMargins EditMargins{this};
  bool WantTabs = false;
  // Frames of the editor's colour painted inside the window's edge.
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int value);
  // Draws those frames on a device context of the window's rectangle (WM_PAINT passes
  // the window's own).
  void PaintBorderFrames(HDC__* dc);
  bool ShowPreview() const { return showPreview_; }
  void SetShowPreview(bool value);
  bool PreviewBorder() const { return previewBorder_; }
  void SetPreviewBorder(bool value);
  // The glyph (a copy of what is assigned; its bottom-left pixel's colour is transparent).
  // Any change of it, also one made in place, runs GlyphChanged; a glyph read from a form is
  // taken as an assigned one once the editor is loaded.
  fw::TBitmap& Glyph() { return glyph_; }
  void SetGlyph(const fw::TBitmap& glyph);
  // Transparency from the bottom-left pixel, margins re-sent, the strip re-placed, the
  // window made again.
  void GlyphChanged();
  bool HasGlyph() const { return !glyph_.Empty(); }
  TTabulonEditInfo* Info() const { return info_; }
  void Loaded() override;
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
  // False: the background is not erased and PaintCustom paints after every paint.
  virtual bool UsesDefaultPainting() { return true; }
  virtual void PaintCustom() {}

  // What a column sets on its own editor.
  void SetGridEditor() override { gridEditor_ = true; }
  void SetTextCellEditor() override { textCellEditor_ = true; }
  bool GridEditor() const { return gridEditor_; }
  bool TextCellEditor() const { return textCellEditor_; }
  void SetEditorAlignment(TAlignment value) override { SetAlignment(value); }
  void SetBorderless() override;
  void SetLeftEditMargin(int value) override { EditMargins.SetLeft(value); }
  void SetEditorMaxLength(int value) override { SetMaxLength(value); }
  void SetEditorPasswordChar(char16_t value) override { SetPasswordChar(value); }

  // The grid whose editing this editor's changes, keys and focus changes report to (set
  // while the grid has hooked the editor's events; nullptr otherwise).
  TTabulon* Grid = nullptr;
  void SendMargins();

 protected:
  void CreateParams(fw::TCreateParams& params) override;
  void CreateWnd() override;
  void KeyDown(fw::Word& key, fw::TShiftState shift) override;
  void KeyPress(fw::WideChar& key) override;
  void KeyUp(fw::Word& key, fw::TShiftState shift) override;
  void WMGetDlgCode(fw::TMessage& m) override;
  void WMWindowPosChanged(fw::TMessage& m) override;
  void WMEraseBkgnd(fw::TMessage& m) override;
  void WMPaint(fw::TMessage& m) override;
  void Change() override;
  void DoEnter() override;
  void DoExit() override;
  void CMEnabledChanged(fw::TMessage& m) override;

 private:
  friend class TTabulonEditInfo;
  void FocusChanged();
  int borderWidth_ = 0;
  bool rightToLeft_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool showPreview_ = false;
  bool previewBorder_ = true;
  bool glyphMuted_ = false;
  bool gridEditor_ = false;
  bool textCellEditor_ = false;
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
