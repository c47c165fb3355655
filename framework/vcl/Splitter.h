// TSplitter: a bar aligned to an edge of its parent, just after the control it resizes
// (the one aligned to the same edge right before it): dragging it with the left button
// makes that control wider or narrower (taller or shorter), never below MinSize nor so far
// that the client-aligned rest gets smaller than MinSize. OnMoved follows each drag.
// Windows only.
#pragma once

#include "framework/vcl/Controls.h"

namespace fw {

class TSplitter : public TGraphicControl {
 public:
  explicit TSplitter(TComponent* owner);

  int MinSize = 30;
  TNotifyEvent OnMoved;

  // The control it resizes now (nullptr when none lies against it).
  TControl* FindControl();
  // Moves the split by delta pixels (towards the right or bottom when positive) as a drag
  // would; answers how far it moved.
  int MoveBy(int delta);

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  bool Horizontal() const;  // the bar lies across (top or bottom aligned)
  bool dragging_ = false;
  TPoint downAt_;
  bool moved_ = false;
};

}  // namespace fw
