// What the grid needs of a scroll bar, and a portable scroll bar that keeps the state and
// turns position changes into content scrolling through its owner. The window side pushes
// the same state into the window's scroll bar.
#pragma once

#include <functional>

#include "framework/rtl/Objects.h"

namespace tabulon {

enum TScrollCode : int {
  scLineUp = 0, scLineDown = 1, scPageUp = 2, scPageDown = 3, scThumbPosition = 4, scThumbTrack = 5,
  scTop = 6, scBottom = 7, scEndScroll = 8,
};

class TGridScrollBar : public fw::TPersistent {
 public:
  // A bar names no window bar until it is given its kind.
  TGridScrollBar() = default;
  explicit TGridScrollBar(int kind) { SetKind(kind); }
  ~TGridScrollBar() override = default;

  // Another scroll bar assigns nothing: each bar's state belongs to its own grid. Any other
  // source is the framework's assignment error.
  void Assign(const fw::TPersistent* source) override {
    if (!dynamic_cast<const TGridScrollBar*>(source)) fw::TPersistent::Assign(source);
  }

  // Kind 0 horizontal, 1 vertical. Setting it also chooses the window's bar this object
  // mirrors: the horizontal one (0) or the vertical one (1); -1 before any kind is set.
  int Kind() const { return kind_; }
  void SetKind(int kind) {
    kind_ = kind;
    if (kind == 0) barId_ = kBarHorz;
    else if (kind == 1) barId_ = kBarVert;
  }
  int BarId() const { return barId_; }
  static constexpr int kBarNone = -1;
  static constexpr int kBarHorz = 0;  // the platform's horizontal bar identifier
  static constexpr int kBarVert = 1;  // the platform's vertical bar identifier
  int Min() const { return 0; }
  int Max() const { return max_; }
  int PageSize() const { return pageSize_; }
  int Position() const { return position_; }
  int OldPosition() const { return oldPosition_; }
  int SmallChange = 1;
  int LargeChange = 1;
  bool ManualScroll = false;
  int ScrollKind = 0;
  bool Enabled = true;
  bool AutoHide() const { return autoHide_; }
  bool Visible() const { return visible_; }

  void SetAutoHide(bool value);
  void SetMax(int value);
  void SetPageSize(int value);
  void SetPosition(int value);
  virtual void SetVisible(bool value) { visible_ = value; }
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() { if (updateCount_ > 0) --updateCount_; }
  bool Updating() const { return updateCount_ > 0; }
  void First() { SetPosition(0); }
  void Last() { SetPosition(max_ - pageSize_ + 1); }
  void MoveBy(int delta) { SetPosition(position_ + delta); }
  // Line and page steps go through the owner's scroll-message handling (Scroll).
  void LineDown() { if (max_ >= 1) Send(scLineDown); }
  void LineUp() { if (max_ >= 1 && position_ > 0) Send(scLineUp); }
  virtual void PageDown() { if (max_ >= 1) Send(scPageDown); }
  virtual void PageUp() { if (max_ >= 1) Send(scPageUp); }
  bool AtEnd() const { return max_ < position_ + pageSize_; }
  bool AtStart() const { return position_ == 0; }
  virtual int GetTrackPosition() const { return position_; }

  // The scroll-message handling: the target of the code, clamped, becomes the position.
  // trackPosition is the thumb's place for the thumb codes.
  void Scroll(int code, int trackPosition);

  // Owner hooks: pixel distance for a position change, content scrolling, the message
  // path of the line and page steps, and the scroll event.
  std::function<int(int oldPos, int newPos)> GetScrollDelta;
  std::function<void(int delta)> ScrollContents;
  std::function<void(int code)> SendMessage;
  std::function<void(int position)> OnScroll;

 protected:
  // Writes the state to the window's bar; nothing in the portable bar.
  virtual void UpdateBar() {}

 private:
  void Send(int code) {
    if (SendMessage) SendMessage(code);
    else Scroll(code, position_);
  }
  int kind_ = 0;
  int barId_ = kBarNone;
  int max_ = 0;
  int pageSize_ = 0;
  int position_ = 0;
  int oldPosition_ = 0;
  int updateCount_ = 0;
  bool autoHide_ = true;
  bool visible_ = false;
};

}  // namespace tabulon
