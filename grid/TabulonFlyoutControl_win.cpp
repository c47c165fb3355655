/*
 * Implements the grid's small pop-up windows, which share window creation, shaping and hiding
 * through one base class. CreateWnd applies the shape that a derived class describes as polygons
 * and an ellipse, and a new direction or new bounds apply it again in the classes that need it.
 * The drag box runs one drag at a time: StartDrag shows it and hands it the mouse, MouseMove
 * reports the pointer and follows it, and MouseUp or the loss of the activation ends it.
 */
#include "grid/TabulonFlyoutControl.h"

#include "framework/vcl/Win.h"

#include <windowsx.h>

namespace tabulon {

using fw::TPoint;
using fw::TRect;

// ---- TTabulonFlyoutControl ----------------------------------------------------------

TTabulonFlyoutControl::TTabulonFlyoutControl(fw::TComponent* owner) : TCustomControl(owner) {
  ControlStyle.Include(fw::TControlStyleFlag::csNoDesignVisible);
  SetVisible(false);
}

void TTabulonFlyoutControl::CreateParams(fw::TCreateParams& p) {
  TCustomControl::CreateParams(p);
  // Also without a frame when it has no parent control (a top-level window otherwise).
  p.Style &= ~static_cast<fw::Cardinal>(WS_CHILD | WS_GROUP | WS_TABSTOP | WS_OVERLAPPEDWINDOW);
  p.Style |= WS_POPUP;
  p.ExStyle |= WS_EX_TOOLWINDOW;
  p.ClassStyle |= CS_SAVEBITS;
}

void TTabulonFlyoutControl::CreateWnd() {
  TCustomControl::CreateWnd();
  SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RebuildRegion();
}

void TTabulonFlyoutControl::WndProc(fw::TMessage& m) {
  // Every top-level window of the program hears of the switch to another program.
  if (m.Msg == WM_ACTIVATEAPP && m.WParam == FALSE && HandleAllocated()) ApplicationDeactivated();
  TCustomControl::WndProc(m);
}

void TTabulonFlyoutControl::WMEraseBkgnd(fw::TMessage& m) { m.Result = 1; }

void TTabulonFlyoutControl::WMMouseActivate(fw::TMessage& m) { m.Result = MA_NOACTIVATE; }

// Joins the polygons and the ellipse into one region and gives it to the window. Without a window
// it does nothing, as CreateWnd calls it again; without polygons it returns before the ellipse is
// asked for.
void TTabulonFlyoutControl::RebuildRegion() {
  if (!HandleAllocated()) return;
  auto polygons = RegionPolygons();
  if (polygons.empty()) return;
  // CombineRgn needs an existing destination region, so the union starts from an empty one.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (const auto& polygon : polygons) {
    std::vector<POINT> pts;
    for (TPoint p : polygon) pts.push_back({p.X, p.Y});
    HRGN part = CreatePolygonRgn(pts.data(), static_cast<int>(pts.size()), WINDING);
    CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  }
  TRect e = RegionEllipse();
  if (!e.IsEmpty()) {
    HRGN dot = CreateEllipticRgn(e.Left, e.Top, e.Right, e.Bottom);
    CombineRgn(region, region, dot, RGN_OR);
    DeleteObject(dot);
  }
  // The window owns the region from here on.
  if (!SetWindowRgn(Handle(), region, TRUE)) DeleteObject(region);
}

// ---- TRollShadow --------------------------------------------------------------------

TRollShadow::TRollShadow(fw::TComponent* owner) : TTabulonFlyoutControl(owner) { TControl::SetBounds(0, 0, 32, 32); }

std::vector<std::vector<TPoint>> TRollShadow::Polygons() {
  return {{{-1, 7}, {7, -1}, {8, 0}, {14, 7}, {0, 6}}, {{-1, 15}, {14, 15}, {6, 22}, {6, 22}, {-1, 14}}};
}

void TRollShadow::SetBounds(int left, int top, int width, int height) {
  TTabulonFlyoutControl::SetBounds(left, top, width, height);
  RebuildRegion();
}

void TRollShadow::Paint() {
  Canvas().Brush().SetColor(fw::clGrayText);
  Canvas().FillRect(ClientRect());
}

// ---- TDragArrow ---------------------------------------------------------------------

TDragArrow::TDragArrow(fw::TComponent* owner) : TTabulonFlyoutControl(owner) { TControl::SetBounds(0, 0, 9, 9); }

std::vector<TPoint> TDragArrow::Polygon(int direction) {
  if (direction == 2) return {{5, 0}, {3, 0}, {3, 4}, {0, 4}, {4, 9}, {9, 4}, {6, 4}, {6, 0}};
  return {{-1, 5}, {4, -1}, {9, 5}, {6, 5}, {6, 9}, {3, 9}, {3, 4}, {0, 5}};
}

void TDragArrow::SetDirection(int direction) {
  direction_ = direction;
  RebuildRegion();
}

void TDragArrow::Paint() {
  Canvas().Brush().SetColor(fw::clRed);
  Canvas().FillRect(ClientRect());
}

// ---- TColumnDragBox -----------------------------------------------------------------

TColumnDragBox::TColumnDragBox(fw::TComponent* owner) : TTabulonFlyoutControl(owner) {}

void TColumnDragBox::StartDrag(int x, int y, bool hidden, TTabulonCustomColumn* column) {
  // Asking for the handle makes the window, so a hidden drag also has one to send the press to.
  HWND h = Handle();
  if (!hidden) Show();
  column_ = column;
  grab_ = ScreenToClient({x, y});
  // The box takes the mouse for the rest of the drag.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(grab_.X, grab_.Y));
}

void TColumnDragBox::MouseMove(fw::TShiftState shift, int x, int y) {
  TTabulonFlyoutControl::MouseMove(shift, x, y);
  TPoint screen = ClientToScreen({x, y});
  if (OnDragMove) OnDragMove(screen);
  // With a box of 80 by 20 and the pointer at (500, 300) this gives left 460 and top 284, so the
  // bottom edge is at 304.
  SetBounds(screen.X - Width() / 2, screen.Y + 4 - Height(), Width(), Height());
}

void TColumnDragBox::MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) {
  TTabulonFlyoutControl::MouseUp(button, shift, x, y);
  if (button != fw::TMouseButton::mbLeft) return;
  // Converted before the box is hidden. The drop is reported last, when the mouse is free again
  // for whatever the callback does.
  TPoint screen = ClientToScreen({x, y});
  Hide();
  SetMouseCapture(false);
  if (OnDragDrop) OnDragDrop(screen);
}

// OnDragDrop is not called here; the grid clears its own side of the drag in WMActivateApp.
void TColumnDragBox::ApplicationDeactivated() {
  Hide();
  if (MouseCapture()) SetMouseCapture(false);
}

void TColumnDragBox::Paint() {
  TRect r = ClientRect();
  if (PaintHeader) PaintHeader(Canvas(), r, column_);
  Canvas().Pen().SetColor(fw::clBlack);
  Canvas().MoveTo(r.Left, r.Bottom - 1);
  Canvas().LineTo(r.Right - 1, r.Bottom - 1);
  // LineTo leaves out its end point, so the line has to aim one pixel above the box to colour the
  // top right corner.
  Canvas().LineTo(r.Right - 1, r.Top - 1);
}

}  // namespace tabulon
