/*
 * Ties the scroll bar state to a live window. A line step posts nothing itself: it sends a scroll
 * message, whose handler calls Scroll, and the new position then returns through the hooks to push
 * the window's bar and shift the pixels. Roll scrolling takes the same route, with a timer calling
 * RollTick between MouseDown and MouseUp. Before a window exists the bars only keep their state,
 * and CreateWnd pushes it later.
 */
#include "grid/TabulonScrollControl.h"

#include "framework/vcl/Win.h"

// The portable header spells these identifiers as plain numbers, so the build stops here if they
// ever differ from the platform's.
static_assert(tabulon::TGridScrollBar::kBarHorz == SB_HORZ && tabulon::TGridScrollBar::kBarVert == SB_VERT);

#include "framework/vcl/Screen.h"
#include "grid/TabulonCursors.h"
#include "grid/TabulonFlyoutControl.h"

namespace tabulon {

// ---- TTabulonScrollBar --------------------------------------------------------------

TTabulonScrollBar::TTabulonScrollBar(TTabulonCustomScrollControl* owner) : owner_(owner) {
  // Kind is read on each call, not captured, because the owner calls SetKind only after this
  // constructor has finished.
  GetScrollDelta = [this](int oldPos, int newPos) {
    return Kind() == 1 ? owner_->GetVertScrollDelta(oldPos, newPos) : owner_->GetHorzScrollDelta(oldPos, newPos);
  };
  ScrollContents = [this](int delta) {
    if (Kind() == 1)
      owner_->ScrollContents(*this, 0, delta);
    else
      owner_->ScrollContents(*this, delta, 0);
  };
  // Line and page steps travel as the window's own scroll messages.
  SendMessage = [this](int code) {
    // The high word stays zero, since line and page codes carry no thumb position. Without a
    // window, Perform takes the message to the control directly.
    UINT msg = Kind() == 1 ? WM_VSCROLL : WM_HSCROLL;
    if (owner_->HandleAllocated())
      SendMessageW(owner_->Handle(), msg, static_cast<WPARAM>(code), 0);
    else
      owner_->Perform(msg, static_cast<fw::NativeUInt>(code), 0);
  };
  OnScroll = [this](int position) {
    if (auto* c = dynamic_cast<TTabulonScrollControl*>(owner_)) c->DoScroll(Kind(), position);
  };
}

void TTabulonScrollBar::SetVisible(bool value) {
  TGridScrollBar::SetVisible(value);
  if (owner_->HandleAllocated() && BarId() != kBarNone) ShowScrollBar(owner_->Handle(), BarId(), value);
}

int TTabulonScrollBar::GetTrackPosition() const {
  if (!owner_->HandleAllocated() || BarId() == kBarNone) return Position();
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_TRACKPOS;
  if (!GetScrollInfo(owner_->Handle(), BarId(), &si)) return Position();
  return si.nTrackPos;
}

// The track position must be read before SetScrollInfo, as it is compared afterwards to decide
// whether the scroll event is due. Without a window it equals Position, so no event is raised
// here. updating_ stops a nested push, and is cleared before DoScroll so that a handler may move
// the bar again.
void TTabulonScrollBar::UpdateBar() {
  if (updating_) return;
  updating_ = true;
  int track = GetTrackPosition();
  if (owner_->HandleAllocated() && BarId() != kBarNone) {
    HWND h = owner_->Handle();
    int bar = BarId();
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    // With auto-hide off, a bar with nothing to scroll is shown disabled instead of being removed
    // by Windows.
    if (!AutoHide()) si.fMask |= SIF_DISABLENOSCROLL;
    si.nMin = Min();
    si.nMax = Max();
    si.nPage = static_cast<UINT>(PageSize());
    si.nPos = Position();
    if (Max() > 0) EnableScrollBar(h, bar, owner_->Enabled() && Enabled ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
    SetScrollInfo(h, bar, &si, TRUE);
  }
  updating_ = false;
  if (track != Position())
    if (auto* c = dynamic_cast<TTabulonScrollControl*>(owner_)) c->DoScroll(Kind(), Position());
}

// ---- TTabulonCustomScrollControl ----------------------------------------------------

TTabulonCustomScrollControl::TTabulonCustomScrollControl(fw::TComponent* owner) : TCustomControl(owner) {}

// BeforeScroll and AfterScroll run even without a window or with a zero distance, so descendants
// can rely on the pair. A horizontal distance of 0 falls into the vertical branch, where dy is 0
// too and nothing moves.
void TTabulonCustomScrollControl::ScrollContents(TGridScrollBar& bar, int dx, int dy) {
  BeforeScroll(bar.Kind());
  if (HandleAllocated()) {
    if (dx != 0) {
      RECT r{HorzScrollArea.Left, HorzScrollArea.Top, HorzScrollArea.Right, HorzScrollArea.Bottom};
      ScrollWindowEx(Handle(), dx, dy, &r, &r, nullptr, nullptr, SW_INVALIDATE);
    } else {
      RECT r{VertScrollArea.Left, VertScrollArea.Top, VertScrollArea.Right, VertScrollArea.Bottom};
      ScrollWindowEx(Handle(), 0, dy, &r, &r, nullptr, nullptr, SW_INVALIDATE);
    }
  }
  AfterScroll(bar.Kind());
}

// ---- TTabulonScrollControl ----------------------------------------------------------

TTabulonScrollControl::TTabulonScrollControl(fw::TComponent* owner) : TTabulonCustomScrollControl(owner) {
  RegisterGridCursors();
  horz_ = std::make_unique<TTabulonScrollBar>(this);
  horz_->SetKind(0);
  vert_ = std::make_unique<TTabulonScrollBar>(this);
  vert_->SetKind(1);
  marker_ = new TRollShadow(this);
  marker_->SetParent(this);
  timer_ = new fw::TTimer(this);
  timer_->SetEnabled(false);
  timer_->SetInterval(1);
  // The pointer is polled because a mouse held still sends no move messages, yet scrolling must go
  // on.
  timer_->OnTimer = [this](fw::TObject*) {
    POINT pt;
    GetCursorPos(&pt);
    RollTick(ScreenToClient({pt.x, pt.y}).Y);
  };
}

// This body runs before horz_ and vert_ are destroyed, so the timer, whose tick uses vert_, goes
// while the bars still exist.
TTabulonScrollControl::~TTabulonScrollControl() {
  delete marker_;
  delete timer_;
}

void TTabulonScrollControl::CreateParams(fw::TCreateParams& p) {
  TTabulonCustomScrollControl::CreateParams(p);
  p.Style |= WS_HSCROLL | WS_VSCROLL | WS_CLIPCHILDREN;
}

void TTabulonScrollControl::CreateWnd() {
  TTabulonCustomScrollControl::CreateWnd();
  horz_->Push();
  vert_->Push();
  for (TTabulonScrollBar* bar : {horz_.get(), vert_.get()})
    if (bar->BarId() != TGridScrollBar::kBarNone) ShowScrollBar(Handle(), bar->BarId(), bar->Visible() || !bar->AutoHide());
}

// UpdateBar reads the owner's Enabled, so both bars are pushed again to have their arrows enabled
// or disabled with the control.
void TTabulonScrollControl::CMEnabledChanged(fw::TMessage& m) {
  TTabulonCustomScrollControl::CMEnabledChanged(m);
  Invalidate();
  horz_->Push();
  vert_->Push();
}

// Reports the background as erased, which avoids flicker but leaves painting to cover the whole
// client area.
void TTabulonScrollControl::WMEraseBkgnd(fw::TMessage& m) { m.Result = 1; }

void TTabulonScrollControl::WMGetDlgCode(fw::TMessage& m) { m.Result = DLGC_WANTARROWS; }

void TTabulonScrollControl::DoScroll(int kind, int position) {
  auto& event = kind == 1 ? OnVerticalScroll : OnHorizontalScroll;
  if (event) event(this, position);
}

void TTabulonScrollControl::WMHScroll(fw::TMessage& m) {
  TTabulonCustomScrollControl::WMHScroll(m);
  // The message's high word holds only 16 bits of thumb position, so the full value is asked of
  // the window.
  horz_->Scroll(LOWORD(m.WParam), horz_->GetTrackPosition());
  m.Result = 0;
}

void TTabulonScrollControl::WMVScroll(fw::TMessage& m) {
  TTabulonCustomScrollControl::WMVScroll(m);
  vert_->Scroll(LOWORD(m.WParam), vert_->GetTrackPosition());
  m.Result = 0;
}

bool TTabulonScrollControl::DoMouseWheel(fw::TShiftState shift, int wheelDelta, TPoint mousePos) {
  // The descendant scrolls on the wheel itself; the framework's wheel events stay quiet.
  if (MouseWheelEnabled) return true;
  return TTabulonCustomScrollControl::DoMouseWheel(shift, wheelDelta, mousePos);
}

void TTabulonScrollControl::MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonCustomScrollControl::MouseDown(button, shift, x, y);
  if (button != fw::TMouseButton::mbMiddle || !RollScrollEnabled) return;
  rolling_ = true;
  direction_ = TRollDirection::rdNone;
  marker_->SetCursor(crRoll);
  // The anchor stays in client coordinates, to match later mouse moves, while the marker is placed
  // in screen coordinates.
  anchor_ = {x, y};
  TPoint s = ClientToScreen(anchor_);
  marker_->Anchor = s;
  marker_->SetBounds(s.X - 7, s.Y - 11, 32, 32);
  marker_->Show();
  timer_->SetInterval(1);
  timer_->SetEnabled(true);
  // Capture keeps the moves and the button release coming when the pointer leaves the control.
  SetMouseCapture(true);
}

void TTabulonScrollControl::MouseMove(fw::TShiftState shift, int x, int y) {
  TTabulonCustomScrollControl::MouseMove(shift, x, y);
  if (!rolling_) return;
  // With the anchor at y 100, pointer y 95 gives dy -5 and no direction, while 106 gives 6 and
  // rdDown.
  TRollState state = RollStateFor(y - anchor_.Y);
  direction_ = state.Direction;
  fw::Screen().SetCursor(state.Cursor);
  marker_->SetCursor(state.Cursor);
}

// The interval follows pointerY, but the direction is the one the last MouseMove stored. A dy of
// 40 gives 60 ms, and 99 or more gives 1 ms. Near the anchor the ticks go on without scrolling.
void TTabulonScrollControl::RollTick(int pointerY) {
  int dy = pointerY - anchor_.Y;
  timer_->SetInterval(static_cast<fw::Cardinal>(RollInterval(dy)));
  if (direction_ == TRollDirection::rdUp) vert_->LineUp();
  if (direction_ == TRollDirection::rdDown) vert_->LineDown();
}

// The button is not tested, so releasing any button ends the roll.
void TTabulonScrollControl::MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonCustomScrollControl::MouseUp(button, shift, x, y);
  if (!rolling_) return;
  timer_->SetEnabled(false);
  rolling_ = false;
  direction_ = TRollDirection::rdNone;
  marker_->Hide();
  fw::Screen().SetCursor(fw::crDefault);
  SetMouseCapture(false);
}

// The key is posted, not sent, so this returns before the parent handles it.
void TTabulonScrollControl::TabToNextControl() {
  if (Parent() && Parent()->HandleAllocated()) PostMessageW(Parent()->Handle(), WM_KEYDOWN, VK_TAB, 0);
}

void TTabulonScrollControl::TabToPreviousControl() {
  if (!Parent() || !Parent()->HandleAllocated()) return;
  PostMessageW(Parent()->Handle(), WM_KEYDOWN, VK_SHIFT, 0);
  PostMessageW(Parent()->Handle(), WM_KEYDOWN, VK_TAB, 0);
}

}  // namespace tabulon
