// The grid's scrolling foundation. TTabulonScrollBar mirrors one of the window's standard
// scroll bars (the portable state of TGridScrollBar pushed into the window on every
// change); TTabulonCustomScrollControl moves the window contents when a position
// changes; TTabulonScrollControl adds both bars, the scroll messages, the wheel switch
// and roll scrolling with the middle button. Windows only.
#pragma once

#include <functional>
#include <memory>

#include "framework/vcl/Controls.h"
#include "framework/vcl/Timer.h"
#include "grid/TabulonClasses.h"
#include "grid/TabulonRollScroll.h"
#include "grid/TabulonScrollState.h"

namespace tabulon {

class TTabulonCustomScrollControl;
class TTabulonScrollControl;
class TRollShadow;

class TTabulonScrollBar : public TGridScrollBar {
 public:
  // The owner gives the bar its kind (SetKind) after making it; until then the bar
  // writes to no window bar.
  explicit TTabulonScrollBar(TTabulonCustomScrollControl* owner);
  // Also shows or hides the window's bar.
  void SetVisible(bool value) override;
  // The window's current thumb track position (the position without a window).
  int GetTrackPosition() const override;
  // Writes the state into the window's bar now.
  void Push() { UpdateBar(); }

 protected:
  void UpdateBar() override;

 private:
  TTabulonCustomScrollControl* owner_;
  bool updating_ = false;
};

class TTabulonCustomScrollControl : public fw::TCustomControl {
 public:
  explicit TTabulonCustomScrollControl(fw::TComponent* owner);

  // Set by the descendant before scrolling (the grid sets them on every paint).
  TRect HorzScrollArea;
  TRect VertScrollArea;

  // Pixels for a position change; 0 here.
  virtual int GetHorzScrollDelta(int oldPos, int newPos) { return 0; }
  virtual int GetVertScrollDelta(int oldPos, int newPos) { return 0; }
  virtual void AfterScroll(int kind) {}
  virtual void BeforeScroll(int kind) {}
  // Moves the pixels of the scrolling area of the bar's direction and invalidates what
  // was uncovered.
  virtual void ScrollContents(TGridScrollBar& bar, int dx, int dy);
};

class TTabulonScrollControl : public TTabulonCustomScrollControl {
 public:
  explicit TTabulonScrollControl(fw::TComponent* owner);
  ~TTabulonScrollControl() override;

  TTabulonScrollBar& HorzScrollBar() { return *horz_; }
  TTabulonScrollBar& VertScrollBar() { return *vert_; }

  bool MouseWheelEnabled = true;
  std::function<void(fw::TObject* sender, int position)> OnHorizontalScroll;
  std::function<void(fw::TObject* sender, int position)> OnVerticalScroll;

  // Roll scrolling with the middle button.
  bool RollScrollEnabled = true;
  bool Rolling() const { return rolling_; }
  TRollDirection RollDirection() const { return direction_; }
  TPoint RollAnchor() const { return anchor_; }
  TRollShadow& RollMarker() { return *marker_; }
  fw::TTimer& RollTimer() { return *timer_; }
  // One tick of the roll timer for the pointer at client y: the next interval, and one
  // line up or down.
  void RollTick(int pointerY);

  // Tab to the next or previous control of the parent window.
  void TabToNextControl();
  void TabToPreviousControl();

  // Raises the scroll event of the bar (0 horizontal, 1 vertical).
  void DoScroll(int kind, int position);

 protected:
  void CreateParams(fw::TCreateParams& params) override;
  void CreateWnd() override;
  void CMEnabledChanged(fw::TMessage& m) override;
  void WMEraseBkgnd(fw::TMessage& m) override;
  void WMGetDlgCode(fw::TMessage& m) override;
  void WMHScroll(fw::TMessage& m) override;
  void WMVScroll(fw::TMessage& m) override;
  bool DoMouseWheel(fw::TShiftState shift, int wheelDelta, TPoint mousePos) override;
  void MouseDown(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;
  void MouseMove(fw::TShiftState shift, int x, int y) override;
  void MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;

 private:
  std::unique_ptr<TTabulonScrollBar> horz_;
  std::unique_ptr<TTabulonScrollBar> vert_;
  TRollShadow* marker_;     // owned as a component
  fw::TTimer* timer_;       // owned as a component
  bool rolling_ = false;
  TRollDirection direction_ = TRollDirection::rdNone;
  TPoint anchor_;
};

}  // namespace tabulon
