/*
 * Shows hint text in a borderless-caption popup that stays out of the way of focus and mouse. A
 * caller measures with CalcHintRect, places the result on the screen and hands it to ActivateHint,
 * which shows the window and invalidates it so that Paint draws the new text. Measuring and
 * painting share the same font and text flags, so lines break alike.
 */
#include "framework/vcl/HintWindow.h"

#include "framework/vcl/Win.h"

#include "framework/vcl/Application.h"

namespace fw {

namespace {
constexpr unsigned kTextFlags = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
}

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  SetVisible(false);
  SetColor(Application().HintColor);
  Font().SetColor(clInfoText);
}

void THintWindow::CreateParams(TCreateParams& p) {
  TCustomControl::CreateParams(p);
  p.Style = WS_POPUP | WS_BORDER;
  p.ExStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE;
  p.WndParent = nullptr;
  p.ClassStyle |= CS_SAVEBITS;
}

TRect THintWindow::CalcHintRect(int maxWidth, const UnicodeString& text, void*) {
  TRect r{0, 0, maxWidth, 0};
  Canvas().Font().Assign(Font());
  Canvas().DrawText(text, r, DT_CALCRECT | kTextFlags);
  // Room for the border and a little space around the text.
  r.Right += 6;
  r.Bottom += 2;
  return r;
}

void THintWindow::ActivateHint(const TRect& rect, const UnicodeString& text) {
  SetText(text);
  HWND h = Handle();
  if (!h) return;
  SetWindowPos(h, HWND_TOPMOST, rect.Left, rect.Top, rect.Width(), rect.Height(), SWP_NOACTIVATE | SWP_SHOWWINDOW);
  TControl::SetVisible(true);
  Invalidate();
}

void THintWindow::Paint() {
  TCanvas& c = Canvas();
  TRect r = ClientRect();
  c.Brush().SetColor(Color());
  c.FillRect(r);
  // Two pixels a side plus the thin border use up the six that CalcHintRect added to the width:
  // text 100 wide gives a 106 window, a 104 client area and 100 again here.
  r.Inflate(-2, -1);
  c.Brush().SetStyle(TBrushStyle::bsClear);
  c.Font().Assign(Font());
  c.DrawText(Text(), r, kTextFlags);
}

void THintWindow::WMNCHitTest(TMessage& m) { m.Result = HTTRANSPARENT; }

void THintWindow::WMMouseActivate(TMessage& m) { m.Result = MA_NOACTIVATE; }

}  // namespace fw
