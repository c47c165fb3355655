/*
 * Wraps the Win32 progress bar, keeping range, position, step and style in fields so that they can
 * be set before the window exists. CreateWnd sends them to a new window, and later setters update
 * the field and, if there is a window, the control. In normal style Position reads the value back
 * from the control; in marquee style the field alone holds it.
 */
#include "framework/vcl/ProgressBar.h"

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <algorithm>

#include "framework/vcl/CommonControls.h"

namespace fw {

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {
  SetBounds(0, 0, 150, 16);
  ControlStyle.Exclude(TControlStyleFlag::csCaptureMouse);
}

void TProgressBar::CreateParams(TCreateParams& p) {
  InitCommonControlsOnce();
  TWinControl::CreateParams(p);
  p.BaseClassName = UnicodeString(reinterpret_cast<const char16_t*>(PROGRESS_CLASSW));
  p.WinClassName = u"FwProgressBar";
  if (smooth_) p.Style |= PBS_SMOOTH;
  if (style_ == TProgressBarStyle::pbstMarquee) p.Style |= PBS_MARQUEE;
}

void TProgressBar::CreateWnd() {
  TWinControl::CreateWnd();
  HWND h = Handle();
  // The range goes first, because the control limits a position to the range it has at that
  // moment.
  SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
  SendMessageW(h, PBM_SETSTEP, static_cast<WPARAM>(step_), 0);
  SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  if (style_ == TProgressBarStyle::pbstMarquee)
    SendMessageW(h, PBM_SETMARQUEE, TRUE, static_cast<LPARAM>(marqueeInterval_));
}

void TProgressBar::SetRange(int min, int max) {
  // A maximum below the minimum is raised to it: SetRange(10, 5) gives 10 to 10, and the position
  // becomes 10.
  if (max < min) max = min;
  min_ = min;
  max_ = max;
  position_ = std::clamp(position_, min_, max_);
  if (HandleAllocated()) {
    SendMessageW(Handle(), PBM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
    SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  }
}

int TProgressBar::Position() {
  if (HandleAllocated() && style_ == TProgressBarStyle::pbstNormal)
    position_ = static_cast<int>(SendMessageW(Handle(), PBM_GETPOS, 0, 0));
  return position_;
}

void TProgressBar::SetPosition(int value) {
  position_ = std::clamp(value, min_, max_);
  if (HandleAllocated()) SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position_), 0);
}

void TProgressBar::SetStep(int value) {
  step_ = value;
  if (HandleAllocated()) SendMessageW(Handle(), PBM_SETSTEP, static_cast<WPARAM>(step_), 0);
}

void TProgressBar::StepBy(int delta) {
  // Past the end the bar starts again from the beginning, as the control's own step does.
  int range = max_ - min_;
  int p = Position() + delta;
  // Wraps in both directions: with 0 to 100, 95 plus 10 gives 5, and 5 minus 10 gives 95. Landing
  // exactly on 100 stays there. An empty range skips this and leaves the limiting to SetPosition.
  if (range > 0 && (p > max_ || p < min_)) p = min_ + (((p - min_) % range) + range) % range;
  SetPosition(p);
}

void TProgressBar::StepIt() { StepBy(step_); }

void TProgressBar::SetSmooth(bool value) {
  if (value == smooth_) return;
  smooth_ = value;
  ApplyStyle();
}

void TProgressBar::SetStyle(TProgressBarStyle value) {
  if (value == style_) return;
  // This must come before style_ changes, since Position asks the control only in normal style.
  if (value == TProgressBarStyle::pbstMarquee) Position();  // kept for the way back
  style_ = value;
  ApplyStyle();
}

void TProgressBar::SetMarqueeInterval(int ms) {
  marqueeInterval_ = std::max(ms, 1);
  if (HandleAllocated() && style_ == TProgressBarStyle::pbstMarquee)
    SendMessageW(Handle(), PBM_SETMARQUEE, TRUE, static_cast<LPARAM>(marqueeInterval_));
}

// Switches the style bits on the living window instead of making it anew.
void TProgressBar::ApplyStyle() {
  if (!HandleAllocated()) return;
  HWND h = Handle();
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  style &= ~static_cast<LONG_PTR>(PBS_SMOOTH | PBS_MARQUEE);
  if (smooth_) style |= PBS_SMOOTH;
  bool marquee = style_ == TProgressBarStyle::pbstMarquee;
  // The animation is stopped while the window still has the marquee bit, and started further down
  // only once the bit is set, because the message belongs to that style.
  if (!marquee) SendMessageW(h, PBM_SETMARQUEE, FALSE, 0);
  if (marquee) style |= PBS_MARQUEE;
  SetWindowLongPtrW(h, GWL_STYLE, style);
  if (marquee) {
    SendMessageW(h, PBM_SETMARQUEE, TRUE, static_cast<LPARAM>(marqueeInterval_));
  } else {
    // Back in normal style, the control gets the kept range and position again, range first.
    SendMessageW(h, PBM_SETRANGE32, static_cast<WPARAM>(min_), static_cast<LPARAM>(max_));
    SendMessageW(h, PBM_SETPOS, static_cast<WPARAM>(position_), 0);
  }
  ::InvalidateRect(h, nullptr, TRUE);
}

}  // namespace fw
