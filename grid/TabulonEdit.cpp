#include "grid/TabulonEdit.h"

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonCells.h"
#include "grid/TabulonGrid.h"
#include "grid/TabulonThemesSupport.h"

namespace tabulon {

TTabulonCustomEdit::TTabulonCustomEdit(fw::TComponent* owner) : fw::TCustomEdit(owner) {
  SetBounds(0, 0, 121, 20);
  SetColor(clWindow);
  TabStop = true;
}

void TTabulonCustomEdit::SetAlignment(TAlignment value) {
  if (value == alignment_) return;
  alignment_ = value;
  if (HandleAllocated()) RecreateWnd();
}

bool TTabulonCustomEdit::GetAsBoolean() { return fw::StrToBool(Text()); }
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

void TTabulonCustomEdit::AdjustMargins(int& left, int& right) {
  if (ShowPreview) left = 2 * left + 25;
}

void TTabulonCustomEdit::CreateParams(fw::TCreateParams& params) {
  fw::TCustomEdit::CreateParams(params);
  params.Style |= ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_CLIPCHILDREN;
  params.Style &= ~static_cast<fw::Cardinal>(ES_RIGHT | ES_CENTER);
  if (alignment_ == TAlignment::taRightJustify) params.Style |= ES_RIGHT;
  else if (alignment_ == TAlignment::taCenter) params.Style |= ES_CENTER;
}

void TTabulonCustomEdit::CreateWnd() {
  fw::TCustomEdit::CreateWnd();
  SendMargins();
}

void TTabulonCustomEdit::SendMargins() {
  if (!HandleAllocated()) return;
  int left = EditMargins.Left, right = EditMargins.Right;
  AdjustMargins(left, right);
  ::SendMessageW(Handle(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(left, right));
}

void TTabulonCustomEdit::KeyDown(fw::Word& key, fw::TShiftState shift) {
  fw::TCustomEdit::KeyDown(key, shift);
  if (!Grid || key == 0) return;
  TShiftState s = TShiftState::FromBits(shift.Bits());
  bool consumed = Grid->EditorKeyDown(key, s);
  if (key == VK_TAB) {
    // The grid moves on after the edit was applied.
    Grid->HandleKeyDown(key, s);
    consumed = true;
  }
  if (consumed) key = 0;
}

void TTabulonCustomEdit::KeyPress(fw::WideChar& key) {
  // Enter, Esc and Tab are the grid's; the edit control would only beep.
  if (Grid && (key == u'\r' || key == 27 || key == u'\t')) {
    key = 0;
    return;
  }
  fw::TCustomEdit::KeyPress(key);
}

void TTabulonCustomEdit::WMGetDlgCode(fw::TMessage& m) {
  fw::TCustomEdit::WMGetDlgCode(m);
  m.Result |= DLGC_WANTARROWS | DLGC_WANTALLKEYS;
  if (WantTabs) m.Result |= DLGC_WANTTAB;
}

void TTabulonEdit::AfterShow() {
  int n = static_cast<int>(Text().size());
  SetSelStart(n);
  SetSelLength(0);
}

}  // namespace tabulon

namespace tabulon {

void TTabulonEdit::WMNCPaint(fw::TMessage& m) {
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
  SendMargins();
}

}  // namespace tabulon
