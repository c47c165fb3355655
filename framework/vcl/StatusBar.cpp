/*
 * Mirrors a list of panels, or one simple text, into the platform's status bar. The panel objects
 * hold the texts and widths, and their setters call back into the bar: a new text resends one
 * part, while a new width or a change of the list goes through UpdatePanels. Without a window
 * these updates do nothing, and CreateWnd sends the whole state once there is one.
 */
#include "framework/vcl/StatusBar.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include "framework/vcl/CommonControls.h"

namespace fw {

void TStatusPanel::SetText(const UnicodeString& value) {
  if (value == text_) return;
  text_ = value;
  bar_->UpdatePanelText(Index());
}

void TStatusPanel::SetWidth(int value) {
  if (value == width_) return;
  width_ = value;
  // Parts are described by their right edges, so one new width shifts the later edges as well and
  // the whole layout is sent again.
  bar_->UpdatePanels();
}

int TStatusPanel::Index() const {
  TStatusPanels& panels = bar_->Panels();
  for (int i = 0; i < panels.Count(); ++i)
    if (panels.Items(i) == this) return i;
  // UpdatePanelText ignores this -1.
  return -1;
}

TStatusPanel* TStatusPanels::Add() {
  items_.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(bar_)));
  bar_->UpdatePanels();
  return items_.back().get();
}

void TStatusPanels::Delete(int index) {
  // index must lie in 0..Count()-1. The panel is destroyed here, so pointers to it from Add or
  // Items end with it.
  items_.erase(items_.begin() + index);
  bar_->UpdatePanels();
}

void TStatusPanels::Clear() {
  items_.clear();
  bar_->UpdatePanels();
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 200, 19);
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
  ControlStyle.Exclude(TControlStyleFlag::csClickEvents);
  SetAlign(TAlign::alBottom);
}

void TStatusBar::CreateParams(TCreateParams& p) {
  InitCommonControlsOnce();
  TWinControl::CreateParams(p);
  p.BaseClassName = UnicodeString(reinterpret_cast<const char16_t*>(STATUSCLASSNAMEW));
  p.WinClassName = u"FwStatusBar";
  // Placed by the framework's alignment, not by the bar itself.
  p.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
  if (sizeGrip_) p.Style |= SBARS_SIZEGRIP;
}

void TStatusBar::CreateWnd() {
  TWinControl::CreateWnd();
  UpdatePanels();
}

void TStatusBar::WMSize(TMessage& m) {
  TWinControl::WMSize(m);
  UpdatePanels();
}

void TStatusBar::UpdatePanels() {
  if (!HandleAllocated()) return;
  HWND h = Handle();
  if (simplePanel_) {
    SendMessageW(h, SB_SIMPLE, TRUE, 0);
    SendMessageW(h, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(WideCStr(simpleText_)));
    return;
  }
  SendMessageW(h, SB_SIMPLE, FALSE, 0);
  int count = panels_.Count();
  if (count == 0) {
    // An edge of -1 makes a single part as wide as the bar; its text is emptied so that nothing of
    // a removed panel stays visible.
    int edge = -1;
    SendMessageW(h, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&edge));
    SendMessageW(h, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L""));
    return;
  }
  std::vector<int> edges(static_cast<size_t>(count));
  int edge = 0;
  for (int i = 0; i < count; ++i) {
    // Widths 50, 80 and 60 add up to edges 50, 130 and 190, and the last is then replaced by -1.
    edge += panels_.Items(i)->Width();
    edges[static_cast<size_t>(i)] = edge;
  }
  edges.back() = -1;  // the last panel reaches to the right edge
  SendMessageW(h, SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(edges.data()));
  for (int i = 0; i < count; ++i) UpdatePanelText(i);
}

void TStatusBar::UpdatePanelText(int index) {
  // A text set in simple mode is only stored; UpdatePanels sends it when the panels come back.
  if (!HandleAllocated() || simplePanel_ || index < 0 || index >= panels_.Count()) return;
  SendMessageW(Handle(), SB_SETTEXTW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(WideCStr(panels_.Items(index)->Text())));
  // Paints now instead of at the next WM_PAINT, so progress texts show even while the thread is
  // busy.
  UpdateWindow(Handle());
}

void TStatusBar::SetSimplePanel(bool value) {
  if (value == simplePanel_) return;
  simplePanel_ = value;
  UpdatePanels();
}

void TStatusBar::SetSimpleText(const UnicodeString& value) {
  simpleText_ = value;
  if (HandleAllocated() && simplePanel_) {
    SendMessageW(Handle(), SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(WideCStr(simpleText_)));
    UpdateWindow(Handle());
  }
}

void TStatusBar::SetSizeGrip(bool value) {
  if (value == sizeGrip_) return;
  sizeGrip_ = value;
  // The grip is a window style read in CreateParams, so it takes a new window to change it.
  RecreateWnd();
}

}  // namespace fw
