/*
 * Turns a drag of the bar into a new size for the control lying against it. MouseDown notes the
 * starting point, each MouseMove passes the distance to MoveBy, and MouseUp raises OnMoved if
 * something moved on the way. MoveBy looks the neighbour up afresh through FindControl and limits
 * the change before resizing it.
 */
#include "framework/vcl/Splitter.h"

#include "framework/vcl/Win.h"

#include <algorithm>
#include <climits>

namespace fw {

TSplitter::TSplitter(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 3, 100);
  SetAlign(TAlign::alLeft);
  SetCursor(crHSplit);
}

bool TSplitter::Horizontal() const { return Align() == TAlign::alTop || Align() == TAlign::alBottom; }

TControl* TSplitter::FindControl() {
  TWinControl* parent = Parent();
  if (!parent) return nullptr;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* c = parent->Controls(i);
    if (c == this || !c->Visible() || c->Align() != Align()) continue;
    bool touches = false;
    switch (Align()) {
      // The edges must meet exactly: a control with Left 0 and Width 100 matches a bar whose Left
      // is 100.
      case TAlign::alLeft: touches = c->Left() + c->Width() == Left(); break;
      case TAlign::alRight: touches = c->Left() == Left() + Width(); break;
      case TAlign::alTop: touches = c->Top() + c->Height() == Top(); break;
      case TAlign::alBottom: touches = c->Top() == Top() + Height(); break;
      default: break;
    }
    if (touches) return c;
  }
  return nullptr;
}

int TSplitter::MoveBy(int delta) {
  TControl* c = FindControl();
  if (!c || delta == 0) return 0;
  bool horizontal = Horizontal();
  // Positive delta moves the bar right or down: a left or top neighbour grows, a right or
  // bottom one shrinks.
  int sign = (Align() == TAlign::alLeft || Align() == TAlign::alTop) ? 1 : -1;
  int size = horizontal ? c->Height() : c->Width();
  // The client-aligned rest keeps at least MinSize.
  int room = INT_MAX / 2;
  TWinControl* parent = Parent();
  for (int i = 0; i < parent->ControlCount(); ++i) {
    TControl* other = parent->Controls(i);
    if (other->Visible() && other->Align() == TAlign::alClient)
      room = std::min(room, (horizontal ? other->Height() : other->Width()) - MinSize);
  }
  int grow = sign * delta;
  // With MinSize 30 and a left neighbour 100 wide, a delta of -90 becomes -70. The limit by room
  // is held at 0 or more, so a cramped client area stops growth but still allows shrinking.
  grow = std::max(grow, MinSize - size);
  grow = std::min(grow, std::max(room, 0));
  if (grow == 0) return 0;
  if (horizontal)
    c->SetHeight(size + grow);
  else
    c->SetWidth(size + grow);
  return sign * grow;
}

void TSplitter::Paint() {
  SetCursor(Horizontal() ? crVSplit : crHSplit);
  Canvas().Brush().SetColor(Color());
  Canvas().FillRect(ClientRect());
}

void TSplitter::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  dragging_ = true;
  moved_ = false;
  downAt_ = ClientToScreen({x, y});
}

void TSplitter::MouseMove(TShiftState shift, int x, int y) {
  TGraphicControl::MouseMove(shift, x, y);
  SetCursor(Horizontal() ? crVSplit : crHSplit);
  if (!dragging_) return;
  // Screen coordinates are compared because x and y are relative to the bar, which may itself
  // shift during the drag.
  TPoint p = ClientToScreen({x, y});
  int delta = Horizontal() ? p.Y - downAt_.Y : p.X - downAt_.X;
  int moved = MoveBy(delta);
  if (moved == 0) return;
  moved_ = true;
  // The start advances only by what was really moved. If the pointer went 50 and the split 20, the
  // other 30 stay outstanding, so the bar waits until the pointer comes back to it.
  if (Horizontal())
    downAt_.Y += moved;
  else
    downAt_.X += moved;
}

void TSplitter::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TGraphicControl::MouseUp(button, shift, x, y);
  if (button != TMouseButton::mbLeft || !dragging_) return;
  dragging_ = false;
  if (moved_ && OnMoved) OnMoved(this);
}

}  // namespace fw
