/*
 * Measures text by asking the canvas for extents, guards the hint window calls against a null
 * pointer, and compares top-level windows to tell whether a control's form is active.
 */
#include "grid/TabulonTextMeasure.h"

#include "framework/vcl/Win.h"

#include "framework/vcl/Controls.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/HintWindow.h"

namespace tabulon {

void GetWideTextExtent(fw::TCanvas& canvas, const UnicodeString& text, fw::TSize& size) {
  size = {0, 0};
  size = canvas.TextExtent(text);
}

int GetTextWidth(fw::TCanvas& canvas, const UnicodeString& text) {
  fw::TSize size;
  GetWideTextExtent(canvas, text, size);
  return size.cx;
}

int GetTextHeight(fw::TCanvas& canvas, const UnicodeString& text) {
  fw::TSize size;
  GetWideTextExtent(canvas, text, size);
  return size.cy;
}

int GetMultiLineTextWidth(fw::TCanvas& canvas, const UnicodeString& text) {
  TRect r{0, 0, 0, 0};
  // DT_CALCRECT draws nothing: it grows r from zero to fit the text, breaking at line breaks.
  canvas.DrawText(text, r, DT_CALCRECT);
  return r.Width();
}

void ShowHintWindow(fw::THintWindow* hintWindow, const TRect& rect, const UnicodeString& text) {
  if (hintWindow) hintWindow->ActivateHint(rect, text);
}

TRect CalcHintWindowRect(fw::THintWindow* hintWindow, int maxWidth, const UnicodeString& text, void* data) {
  return hintWindow ? hintWindow->CalcHintRect(maxWidth, text, data) : TRect{};
}

void ReleaseHintWindow(fw::THintWindow* hintWindow) {
  if (hintWindow) hintWindow->ReleaseHandle();
}

bool IsParentFormActive(fw::TControl* control) {
  auto* form = fw::GetParentForm(control);
  // A form whose window does not exist yet cannot be active, so this is settled before Handle() is
  // asked.
  if (!form || !form->HandleAllocated()) return false;
  HWND active = GetActiveWindow();
  // GA_ROOT climbs to the top-level window, so a form embedded in another window counts as active
  // when its host is.
  return active && GetAncestor(form->Handle(), GA_ROOT) == active;
}

}  // namespace tabulon
