/*
 * Keeps a bar's range, page and position consistent, and reports changes through UpdateBar and the
 * owner's hooks. Scroll turns a code into a target and hands it to SetPosition, which stores it
 * before moving the contents.
 */
#include "grid/TabulonScrollState.h"

#include <algorithm>

namespace tabulon {

void TGridScrollBar::SetAutoHide(bool value) {
  autoHide_ = value;
  SetVisible(max_ != 0 || !value);
  UpdateBar();
}

void TGridScrollBar::SetMax(int value) {
  if (value == max_) return;
  max_ = std::max(value, 0);
  SetVisible(!(pageSize_ >= max_ && autoHide_));
  UpdateBar();
  // The new maximum must already be stored, as SetPosition clamps to it: position 8 with a new
  // maximum of 5 becomes 5.
  if (position_ > max_) SetPosition(max_);
}

void TGridScrollBar::SetPageSize(int value) {
  if (value == pageSize_) return;
  pageSize_ = value <= 0 ? 1 : value;
  UpdateBar();
}

void TGridScrollBar::SetPosition(int value) {
  oldPosition_ = position_;
  position_ = std::max(std::min(std::max(value, 0), max_), 0);
  UpdateBar();
  // An unchanged position still goes through the owner, which sees the scroll begin and
  // end (a distance of 0 moves nothing).
  if (updateCount_ > 0 || ManualScroll) return;
  int delta = GetScrollDelta ? GetScrollDelta(oldPosition_, position_) : 0;
  if (ScrollContents) ScrollContents(delta);
}

void TGridScrollBar::Scroll(int code, int trackPosition) {
  bool hasTarget = true;
  int target = position_;
  switch (code) {
    case scLineUp: ScrollKind = 1; target = position_ - SmallChange; break;
    case scLineDown: ScrollKind = 1; target = position_ + SmallChange; break;
    case scPageUp: ScrollKind = 2; target = position_ - LargeChange; break;
    case scPageDown: ScrollKind = 2; target = position_ + LargeChange; break;
    case scThumbPosition:
    case scThumbTrack: ScrollKind = 3; target = trackPosition; break;
    case scTop: ScrollKind = 4; target = 0; break;
    case scBottom: ScrollKind = 4; target = max_; break;
    default: hasTarget = false; break;
  }
  if (hasTarget) {
    if (target < 0) target = 0;
    // With max 99 and page 10 the last position is 90. A page beyond the range gives a negative
    // target, which SetPosition raises to 0.
    if (target > max_ - pageSize_) target = max_ - pageSize_ + 1;
    SetPosition(target);
  }
  if (OnScroll) OnScroll(position_);
}

}  // namespace tabulon
