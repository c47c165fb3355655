/*
 * Implements a single-line edit control that can stand alone or serve as a grid's cell editor,
 * with an optional strip at its left for a glyph and a preview box. The strip is a child control
 * that reads the editor's glyph, colour and preview settings, so a change to these has to update
 * the strip's bounds and the edit control's text margins together. Alignment and reading direction
 * are window styles, so changing them recreates the window, and CreateWnd then sends the margins
 * again. Text, key and focus events run through the base class first and are then passed to the
 * grid, if one is set.
 */
#include "grid/TabulonEdit.h"

#include "grid/TabulonStreaming.h"

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonCells.h"
#include "grid/TabulonCursors.h"
#include "grid/TabulonGrid.h"
#include "grid/TabulonThemesSupport.h"

namespace tabulon {

TTabulonCustomEdit::TTabulonCustomEdit(fw::TComponent* owner) : fw::TCustomEdit(owner) {
  SetBounds(0, 0, 121, 20);
  SetColor(clWindow);
  TabStop = true;
  // The glyph may also be edited in place (resized, loaded, drawn on).
  glyph_.OnChange = [this](fw::TObject*) { GlyphChanged(); };
  RegisterGridCursors();
  // SetBounds above already ran without a strip, which is why several methods test info_ for null.
  info_ = new TTabulonEditInfo(this);
  info_->SetSubComponent(true);  // the editor's own part, never a form's child
  info_->SetParent(this);
  info_->Place();
  TabulonRegisterStreamClasses();
}

void TTabulonCustomEdit::Loaded() {
  fw::TCustomEdit::Loaded();
  // The picture read while loading is taken as an assigned one.
  if (HasGlyph()) GlyphChanged();
}

// The margins move the text clear of the strip and Place gives the strip its new width; doing only
// one would leave text under the strip or a gap beside it.
void TTabulonCustomEdit::SetShowPreview(bool value) {
  if (value == showPreview_) return;
  showPreview_ = value;
  SendMargins();
  info_->Place();
  Invalidate();
}

void TTabulonCustomEdit::SetPreviewBorder(bool value) {
  if (value == previewBorder_) return;
  previewBorder_ = value;
  // Repainting the strip is enough: the border is drawn inside the preview box, so neither the
  // strip's width nor the margins change.
  info_->Invalidate();
}

void TTabulonCustomEdit::SetGlyph(const fw::TBitmap& glyph) {
  // The copy's change report runs GlyphChanged.
  glyph_.Assign(glyph);
}

void TTabulonCustomEdit::GlyphChanged() {
  // Setting the transparency below changes the bitmap and can fire OnChange again; the flag stops
  // that nested call from recursing.
  if (glyphMuted_) return;
  if (!glyph_.Empty()) {
    glyphMuted_ = true;
    // The bottom left pixel names the transparent colour: for a 16 by 16 glyph, the pixel at (0,
    // 15). An empty bitmap has no such pixel, hence the test above.
    glyph_.SetTransparentColor(glyph_.Canvas().Pixel(0, glyph_.Height() - 1));
    glyph_.SetTransparent(true);
    glyphMuted_ = false;
  }
  SendMargins();
  if (info_) info_->Place();
  if (HandleAllocated()) RecreateWnd();
}

TRect TTabulonCustomEdit::GetPreviewRect() {
  TRect r = ClientRect();
  if (HasGlyph()) r.Left += glyph_.Width() + 4;
  r.Right = r.Left + 20;
  return r;
}

void TTabulonCustomEdit::DrawPreview(fw::TCanvas&, const TRect& rect) {
  if (OnCustomPreviewDraw) OnCustomPreviewDraw(this, rect);
}

void TTabulonCustomEdit::WMWindowPosChanged(fw::TMessage& m) {
  fw::TCustomEdit::WMWindowPosChanged(m);
  // Position messages can arrive before the strip exists or while the editor is being destroyed;
  // the strip is not touched then.
  if (ComponentState().Contains(fw::TComponentStateFlag::csDestroying) || !info_) return;
  // The text and the strip are drawn anew at the new place and size.
  Invalidate();
  info_->Place();
  info_->Invalidate();
}

// ---- the left strip -------------------------------------------------------------------

TTabulonEditInfo::TTabulonEditInfo(TTabulonCustomEdit* editor) : fw::TCustomControl(editor), editor_(editor) {
  SetVisible(false);
  SetCursor(crReversedArrow);
}

void TTabulonEditInfo::Place() {
  // A 16 pixel wide glyph with the preview shown gives 16 + 4 + 20 = 40; with neither, the width
  // is 0 and the strip is hidden. Call this again after a change of glyph, preview or client
  // height.
  int width = (editor_->HasGlyph() ? editor_->glyph_.Width() + 4 : 0) + (editor_->ShowPreview() ? 20 : 0);
  SetBounds(0, 0, width, editor_->ClientHeight());
  SetVisible(editor_->HasGlyph() || editor_->ShowPreview());
}

void TTabulonEditInfo::Paint() {
  fw::TCanvas& canvas = Canvas();
  TRect client = ClientRect();
  canvas.Brush().SetColor(editor_->Color());
  canvas.FillRect(client);
  int glyphWidth = 0;
  if (editor_->HasGlyph()) {
    fw::TBitmap& glyph = editor_->glyph_;
    glyphWidth = glyph.Width();
    // Centres the glyph vertically: in a strip 20 high, a glyph 16 high starts at 2. A taller
    // glyph gets a negative start and loses its top and bottom edges.
    canvas.Draw(0, (client.Height() - glyph.Height()) / 2, glyph);
  }
  if (!editor_->ShowPreview()) return;
  // With a 16 pixel glyph the box runs from 18 to 38, without one from 0 to 20. The border takes
  // one pixel from each side, so DrawPreview then gets 19 to 37.
  TRect box{glyphWidth > 0 ? glyphWidth + 2 : 0, 0, 0, client.Bottom};
  box.Right = box.Left + 20;
  if (editor_->PreviewBorder()) {
    canvas.Brush().SetColor(fw::clGray);
    canvas.FrameRect(box);
    box = {box.Left + 1, box.Top + 1, box.Right - 1, box.Bottom - 1};
  }
  editor_->DrawPreview(canvas, box);
}

void TTabulonEditInfo::MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  fw::TCustomControl::MouseDown(button, shift, x, y);
  // Only the glyph's own columns count as a click on it; the gap and the preview box do not. The y
  // position and the button are not checked.
  if (editor_->HasGlyph() && x < editor_->glyph_.Width() && editor_->OnGlyphClick) editor_->OnGlyphClick(editor_);
}

void TTabulonCustomEdit::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  // The edit control takes its alignment from the window style, so an existing window is rebuilt.
  // Without one, CreateParams picks up the new value later.
  if (HandleAllocated()) RecreateWnd();
}

void TTabulonCustomEdit::SetRightToLeft(bool value) {
  if (value == rightToLeft_) return;
  rightToLeft_ = value;
  if (HandleAllocated()) RecreateWnd();
}

bool TTabulonCustomEdit::GetAsBoolean() { return fw::StrToBool(Text()); }
// Empty text reads as 0 without reaching the converter, here and in the float and integer getters.
// The date and float setters use the same CellFormatSettings, so what they write is read back with
// the same separators.
fw::TDateTime TTabulonCustomEdit::GetAsDateTime() {
  UnicodeString t = Text();
  return t.empty() ? 0 : fw::StrToDateTime(t, CellFormatSettings());
}
double TTabulonCustomEdit::GetAsFloat() {
  UnicodeString t = Text();
  return t.empty() ? 0 : fw::StrToFloat(t, CellFormatSettings());
}
int TTabulonCustomEdit::GetAsInteger() {
  UnicodeString t = Text();
  return t.empty() ? 0 : fw::StrToInt(t);
}
void TTabulonCustomEdit::SetAsBoolean(bool value) { SetText(fw::BoolToStr(value, true)); }
void TTabulonCustomEdit::SetAsDateTime(fw::TDateTime value) { SetText(fw::DateTimeToStr(value, CellFormatSettings())); }
void TTabulonCustomEdit::SetAsFloat(double value) { SetText(fw::FloatToStr(value, CellFormatSettings())); }
void TTabulonCustomEdit::SetAsInteger(int value) { SetText(fw::IntToStr(value)); }

// Turns the configured margins into the ones sent, working on the caller's copies. A left margin
// of 2 with the preview becomes 2 * 2 + 25 = 29, and a 16 pixel glyph adds 20 for 49. The right
// margin stays as it is.
void TTabulonCustomEdit::AdjustMargins(int& left, int& right) {
  if (showPreview_) left = 2 * left + 25;
  if (HasGlyph()) left += glyph_.Width() + 4;
}

void TTabulonCustomEdit::CreateParams(fw::TCreateParams& params) {
  fw::TCustomEdit::CreateParams(params);
  // WS_CLIPCHILDREN keeps the edit control from painting over the strip, which is its child
  // window.
  params.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_CLIPCHILDREN;
  // Both bits are cleared first so that a style set by the base class cannot mix with the chosen
  // one; left alignment is the absence of both.
  params.Style &= ~static_cast<fw::Cardinal>(ES_RIGHT | ES_CENTER);
  if (alignment_ == TAlignment::taRightJustify) params.Style |= ES_RIGHT;
  else if (alignment_ == TAlignment::taCenter) params.Style |= ES_CENTER;
  if (rightToLeft_) params.ExStyle |= WS_EX_RTLREADING;
  else params.ExStyle &= ~static_cast<fw::Cardinal>(WS_EX_RTLREADING);
}

void TTabulonCustomEdit::CreateWnd() {
  fw::TCustomEdit::CreateWnd();
  // Margins belong to the window and are lost when it is recreated, so each new window needs them
  // again.
  SendMargins();
}

void TTabulonEditMargins::SetLeft(int value) {
  if (value == left_) return;
  left_ = value;
  owner_->SendMargins();
  if (owner_->HandleAllocated()) owner_->Invalidate();
}

void TTabulonEditMargins::SetRight(int value) {
  if (value == right_) return;
  right_ = value;
  owner_->SendMargins();
  if (owner_->HandleAllocated()) owner_->Invalidate();
}

void TTabulonCustomEdit::SetBorderWidth(int value) {
  if (value < 0 || value == borderWidth_) return;
  borderWidth_ = value;
  if (HandleAllocated()) Invalidate();
}

void TTabulonCustomEdit::SetBorderless() {
  SetBorderStyle(fw::TBorderStyle::bsNone);
  SetBorderWidth(0);
}

void TTabulonCustomEdit::Change() {
  fw::TCustomEdit::Change();
  // Runs after the base class, so the editor's own change handling is done before the grid hears
  // of the new text.
  if (Grid) Grid->EditorTextChanged();
}

void TTabulonCustomEdit::FocusChanged() {
  if (info_ && info_->Visible()) info_->Invalidate();
  // A grid without the focus paints its selection as inactive: it follows its editor.
  if (Grid) Grid->EditorFocusChanged();
}

void TTabulonCustomEdit::DoEnter() {
  fw::TCustomEdit::DoEnter();
  FocusChanged();
}

void TTabulonCustomEdit::DoExit() {
  fw::TCustomEdit::DoExit();
  FocusChanged();
}

void TTabulonCustomEdit::CMEnabledChanged(fw::TMessage& m) {
  fw::TCustomEdit::CMEnabledChanged(m);
  // Walks the components the editor owns, the strip among them, and repaints those that are
  // controls.
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* c = dynamic_cast<fw::TControl*>(Components(i))) c->Invalidate();
  if (HandleAllocated()) Invalidate();
}

void TTabulonCustomEdit::WMEraseBkgnd(fw::TMessage& m) {
  // A result of 1 tells Windows the background is done, so nothing is erased before PaintCustom
  // draws in WMPaint.
  if (UsesDefaultPainting()) fw::TCustomEdit::WMEraseBkgnd(m);
  else m.Result = 1;
}

void TTabulonCustomEdit::PaintBorderFrames(HDC__* dc) {
  if (borderWidth_ <= 0 || !HandleAllocated() || !dc) return;
  // Frames of the editor's colour inside the window's rectangle: from one pixel outside
  // the client (no border) or one pixel inside the window's edge (single border).
  RECT wr, cr;
  ::GetWindowRect(Handle(), &wr);
  ::GetClientRect(Handle(), &cr);
  POINT origin{0, 0};
  ::ClientToScreen(Handle(), &origin);
  // A window DC counts from the window's top left corner, so the client's screen origin is turned
  // into an offset from there.
  int ox = origin.x - wr.left, oy = origin.y - wr.top;
  bool single = BorderStyle() == fw::TBorderStyle::bsSingle;
  int start = single ? 1 : -1;
  HBRUSH brush = ::CreateSolidBrush(static_cast<COLORREF>(fw::ColorToRGB(Color())));
  for (int i = 0; i < borderWidth_; ++i) {
    // A border width of 2 gives insets 1 and 2 with a single border, and -1 and 0 without one,
    // where -1 lies just outside the client area.
    int inset = start + i;
    RECT r = single ? RECT{inset, inset, wr.right - wr.left - inset, wr.bottom - wr.top - inset}
                    : RECT{ox + inset, oy + inset, ox + cr.right - inset, oy + cr.bottom - inset};
    // Large widths make the insets cross: in a window 20 high with a single border, inset 10
    // leaves top and bottom both at 10, and the frame is skipped.
    if (r.right > r.left && r.bottom > r.top) ::FrameRect(dc, &r, brush);
  }
  ::DeleteObject(brush);
}

void TTabulonCustomEdit::WMPaint(fw::TMessage& m) {
  if (borderWidth_ > 0 && HandleAllocated()) {
    // The frames can lie outside the client area, which a client DC could not reach, so the whole
    // window's DC is used.
    HDC dc = ::GetWindowDC(Handle());
    PaintBorderFrames(dc);
    if (dc) ::ReleaseDC(Handle(), dc);
  }
  fw::TCustomEdit::WMPaint(m);
  if (!UsesDefaultPainting()) PaintCustom();
}

void TTabulonCustomEdit::SendMargins() {
  // Without a window there is nothing to send to; CreateWnd calls this once the window exists.
  if (!HandleAllocated()) return;
  int left = EditMargins.Left(), right = EditMargins.Right();
  AdjustMargins(left, right);
  ::SendMessageW(Handle(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(left, right));
}

void TTabulonCustomEdit::KeyDown(fw::Word& key, fw::TShiftState shift) {
  fw::TCustomEdit::KeyDown(key, shift);
  // The grid's editing keys may close this editor (and unhook it): the grid is kept.
  TTabulon* grid = Grid;
  // A key of 0 was used up by the base class's handling, so the grid must not act on it too.
  if (!grid || key == 0) return;
  grid->EditorKeyDown(key, shift);
}

void TTabulonCustomEdit::KeyPress(fw::WideChar& key) {
  // Decided before the base class runs, because its handlers may change the key.
  bool gridKey = key == u'\r' || key == 27 || key == u'\t';
  // Enter, Esc and Tab are the grid's while it edits with this editor.
  if (Grid && gridKey) {
    key = 0;
    return;
  }
  fw::TCustomEdit::KeyPress(key);
  if (Grid && key != 0) Grid->EditorKeyPress(key);
  // A text cell's editor never passes them to the edit control, which would only beep:
  // also not the character of the Enter that has just closed it.
  if (textCellEditor_ && gridKey) key = 0;
}

void TTabulonCustomEdit::KeyUp(fw::Word& key, fw::TShiftState shift) {
  fw::TCustomEdit::KeyUp(key, shift);
  // The grid hears the release too, as it hears the press.
  if (Grid && key != 0) Grid->EditorKeyUp(key, shift);
}

void TTabulonCustomEdit::WMGetDlgCode(fw::TMessage& m) {
  fw::TCustomEdit::WMGetDlgCode(m);
  // The arrow keys must move the caret or reach the grid rather than move the dialog's focus. Tab
  // is set or cleared explicitly, overriding what the base class answered.
  m.Result |= DLGC_WANTARROWS;
  if (WantTabs) m.Result |= DLGC_WANTTAB;
  else m.Result &= ~static_cast<fw::NativeInt>(DLGC_WANTTAB);
  // A grid's editor keeps Enter and Esc from the dialog around it: the grid applies or
  // drops the edit with them. Elsewhere they press the form's default or cancel button.
  if (gridEditor_ && m.LParam) {
    const MSG* msg = reinterpret_cast<const MSG*>(m.LParam);
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
      m.Result |= DLGC_WANTMESSAGE;
  }
}

void TTabulonEdit::MouseMove(fw::TShiftState shift, int x, int y) {
  TTabulonCustomEdit::MouseMove(shift, x, y);
  // The strip is a window of its own and gets the mouse over itself; this catches the few pixels
  // beside it. For a strip 20 wide, x from 20 to 22 still counts, and MouseDown uses the same
  // limit.
  bool overStrip = Info()->Visible() && x <= Info()->Left() + Info()->Width() + 2;
  SetCursor(overStrip ? crReversedArrow : fw::crDefault);
}

void TTabulonEdit::MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonCustomEdit::MouseDown(button, shift, x, y);
  if (Info()->Visible() && x <= Info()->Left() + Info()->Width() + 2) SelectAll();
}

// Puts the caret behind the last character with nothing selected, so typing appends to the text:
// "abc" gives start 3, length 0.
void TTabulonEdit::AfterShow() {
  int n = static_cast<int>(Text().size());
  SetSelStart(n);
  SetSelLength(0);
}

}  // namespace tabulon

namespace tabulon {

void TTabulonEdit::WMNCPaint(fw::TMessage& m) {
  // The base class paints first, so the themed frame ends up on top of the standard one.
  TTabulonCustomEdit::WMNCPaint(m);
  if (BorderStyle() != fw::TBorderStyle::bsSingle || !ThemesActive()) return;
  HDC dc = ::GetWindowDC(Handle());
  if (!dc) return;
  PaintThemedFrame(Handle(), dc, u"edit", 2);
  ::ReleaseDC(Handle(), dc);
}

void TTabulonEdit::WMSize(fw::TMessage& m) {
  TTabulonCustomEdit::WMSize(m);
  SendMargins();
}

void TTabulonEdit::CMFontChanged(fw::TMessage& m) {
  TTabulonCustomEdit::CMFontChanged(m);
  // An edit control can alter its margins when it gets a new font, so they are sent again after
  // the base class has applied it.
  SendMargins();
}

}  // namespace tabulon
