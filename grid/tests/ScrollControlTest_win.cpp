// The scroll control over a real window: scroll messages, the window's bars, content
// scrolling, the wheel switch and roll scrolling with the middle button.
#include <gtest/gtest.h>

#include <vector>

#include "framework/vcl/Screen.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonFlyoutControl.h"
#include "grid/TabulonScrollControl.h"

namespace tabulon {
namespace {

// Rows of 16 pixels vertically, pixels horizontally; records what was scrolled.
class Scroller : public TTabulonScrollControl {
 public:
  using TTabulonScrollControl::TTabulonScrollControl;
  // Old minus new, so moving forward gives a negative distance and the contents move up: from 0 to
  // 1 is -16.
  int GetVertScrollDelta(int oldPos, int newPos) override { return (oldPos - newPos) * 16; }
  int GetHorzScrollDelta(int oldPos, int newPos) override { return oldPos - newPos; }
  void ScrollContents(TGridScrollBar& bar, int dx, int dy) override {
    scrolled.push_back({dx, dy});
    // The inherited scroll still runs after the recording, so the tests exercise the real path as
    // well as the log.
    TTabulonScrollControl::ScrollContents(bar, dx, dy);
  }
  // The vertical bar has kind 1, so one complete vertical scroll leaves 11 and then 12 in steps.
  void BeforeScroll(int kind) override { steps.push_back(kind * 10 + 1); }
  void AfterScroll(int kind) override { steps.push_back(kind * 10 + 2); }
  std::vector<TPoint> scrolled;
  std::vector<int> steps;  // kind * 10 + 1 before, + 2 after
};

// Every test starts with a hidden 200 by 150 control whose vertical bar has Max 100, a page of 20
// and a LargeChange of 10. The horizontal bar keeps its defaults. Vertical scroll events land in
// events_, content scrolls in c_.scrolled.
class ScrollControl : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.SetVisible(false);
    c_.SetBounds(0, 0, 200, 150);
    c_.OnVerticalScroll = [this](fw::TObject*, int pos) { events_.push_back(pos); };
    bar().SetMax(100);
    bar().SetPageSize(20);
    bar().LargeChange = 10;
  }
  TTabulonScrollBar& bar() { return c_.VertScrollBar(); }
  // SendMessageW returns only after the window has handled the message, so results can be checked
  // on the next line. An lParam of 0 means the window's own bar, not a separate scroll bar
  // control.
  void Send(int code) { SendMessageW(c_.Handle(), WM_VSCROLL, static_cast<WPARAM>(code), 0); }
  SCROLLINFO WindowBar() {
    SCROLLINFO si{};
    // GetScrollInfo needs cbSize and fMask filled in before the call; without them it fails and
    // the fields stay zero.
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(c_.Handle(), SB_VERT, &si);
    return si;
  }
  Scroller c_{nullptr};
  std::vector<int> events_;
};

// The last page begins at Max - page + 1 = 100 - 20 + 1 = 81, and no message moves the position
// past it. ScrollKind holds the bar's own number for the kind of move, not the SB_ code: 4 for the
// bottom, 2 for a page down.
TEST_F(ScrollControl, BottomAndPageDownStopWhereTheLastPageBegins) {
  Send(SB_BOTTOM);
  EXPECT_EQ(bar().Position(), 81);
  EXPECT_EQ(bar().ScrollKind, 4);
  // Near enough to the end that a LargeChange of 10 would give 85, so the page step has to be cut
  // back to 81.
  bar().SetPosition(75);
  Send(SB_PAGEDOWN);
  EXPECT_EQ(bar().Position(), 81);
  EXPECT_EQ(bar().ScrollKind, 2);
  Send(SB_TOP);
  EXPECT_EQ(bar().Position(), 0);
  EXPECT_EQ(WindowBar().nPos, 0);
}

// One position change has three effects to keep in step: the window bar's nPos, the scrolled
// contents and the scroll event.
TEST_F(ScrollControl, PositionChangesReachTheWindowBarAndScrollTheContents) {
  c_.HandleNeeded();
  c_.VertScrollArea = {0, 18, 200, 150};
  Send(SB_LINEDOWN);
  EXPECT_EQ(bar().Position(), 1);
  SCROLLINFO si = WindowBar();
  EXPECT_EQ(si.nPos, 1);
  EXPECT_EQ(si.nMax, 100);
  EXPECT_EQ(si.nPage, 20u);
  ASSERT_EQ(c_.scrolled.size(), 1u);
  EXPECT_EQ(c_.scrolled[0], TPoint(0, -16));
  bar().BeginUpdate();
  bar().SetPosition(5);  // while updating nothing moves, but the move is reported
  bar().EndUpdate();
  // Still one scroll even after EndUpdate: the content scroll held back during the update is not
  // made up later, while the event and the window bar both have the new 5.
  EXPECT_EQ(c_.scrolled.size(), 1u);
  EXPECT_EQ(events_.back(), 5);
  EXPECT_EQ(WindowBar().nPos, 5);
}

// A line step that cannot move reports nothing, at the start of the range as well as on a bar
// whose range is empty. SB_ENDSCROLL is different: it reports the current position although it
// leaves it unchanged.
TEST_F(ScrollControl, LineStepsAtTheEdgesSendNothingAndEndScrollStillReports) {
  c_.HandleNeeded();
  bar().LineUp();  // at 0
  EXPECT_TRUE(events_.empty());
  TTabulonScrollBar& h = c_.HorzScrollBar();
  int before = static_cast<int>(events_.size());
  int horzEvents = 0;
  c_.OnHorizontalScroll = [&](fw::TObject*, int) { ++horzEvents; };
  h.LineDown();  // Max 0
  EXPECT_EQ(horzEvents, 0);
  bar().SetPosition(7);
  // Counted after SetPosition, which sends an event of its own; otherwise that one would be taken
  // for the one from SB_ENDSCROLL.
  before = static_cast<int>(events_.size());
  Send(SB_ENDSCROLL);
  EXPECT_EQ(bar().Position(), 7);
  ASSERT_EQ(static_cast<int>(events_.size()), before + 1);
  EXPECT_EQ(events_.back(), 7);
  bar().LineDown();  // through the window's message
  EXPECT_EQ(bar().Position(), 8);
}

// With the page still 20, a Max of 10 leaves nothing to scroll, so auto-hide takes the bar away.
// Turning auto-hide off must bring it back although neither Max nor the page changes.
TEST_F(ScrollControl, WithoutAutoHideTheBarStaysWhenThePageCoversTheRange) {
  // The same handle is read before and after the change, so WS_VSCROLL has to be switched on the
  // existing window; recreating the window would make this handle stale.
  HWND h = c_.Handle();
  bar().SetAutoHide(true);
  bar().SetMax(10);
  EXPECT_FALSE(bar().Visible());
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_VSCROLL);
  bar().SetAutoHide(false);
  EXPECT_TRUE(bar().Visible());
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_VSCROLL);
}

TEST_F(ScrollControl, WheelNotchesAreHandledWithoutTheFrameworkEventWhileEnabled) {
  int wheelEvents = 0;
  c_.OnMouseWheel = [&](fw::TObject*, fw::TShiftState, int, TPoint, bool&) { ++wheelEvents; };
  // The distance sits in the high word as a signed value; minus WHEEL_DELTA is one notch towards
  // the user.
  SendMessageW(c_.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  EXPECT_EQ(wheelEvents, 0);
  c_.MouseWheelEnabled = false;
  SendMessageW(c_.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), 0);
  EXPECT_EQ(wheelEvents, 1);
}

// The press at y 80 sets the anchor, and every later y is measured from it. The test calls
// RollTick itself with a client y instead of waiting for the timer, so the number of steps is
// exact.
TEST_F(ScrollControl, RollScrollingFromMiddleButtonDownToRelease) {
  bar().SetPosition(50);
  HWND h = c_.Handle();
  SendMessageW(h, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(100, 80));
  ASSERT_TRUE(c_.Rolling());
  EXPECT_TRUE(IsWindowVisible(c_.RollMarker().Handle()));
  EXPECT_TRUE(c_.RollTimer().Enabled());
  TPoint s = c_.ClientToScreen({100, 80});
  // The marker is 32 by 32 and placed in screen coordinates, 7 pixels left of and 11 above the
  // pressed point.
  EXPECT_EQ(c_.RollMarker().BoundsRect(), fw::Bounds(s.X - 7, s.Y - 11, 32, 32));

  SendMessageW(h, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(100, 75));  // 5 above: at rest
  EXPECT_EQ(fw::Screen().Cursor(), crRoll);
  c_.RollTick(75);
  EXPECT_EQ(bar().Position(), 50);

  SendMessageW(h, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(100, 74));  // 6 above
  EXPECT_EQ(fw::Screen().Cursor(), crRollUp);
  EXPECT_EQ(c_.RollDirection(), TRollDirection::rdUp);
  // Six above the anchor is one past the resting zone: the tick moves one line, 50 to 49, and sets
  // the interval to 100 - 6 = 94.
  c_.RollTick(74);
  EXPECT_EQ(bar().Position(), 49);
  EXPECT_EQ(c_.RollTimer().Interval(), 94u);

  SendMessageW(h, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(100, 230));  // 150 below
  // A tick moves one line however far the pointer is, here 49 back to 50. Distance only shortens
  // the interval, which stops at 1.
  c_.RollTick(230);
  EXPECT_EQ(bar().Position(), 50);
  EXPECT_EQ(c_.RollTimer().Interval(), 1u);

  // Release has to undo everything the press set up: the rolling state, the timer, the marker and
  // the screen cursor.
  SendMessageW(h, WM_MBUTTONUP, 0, MAKELPARAM(100, 230));
  EXPECT_FALSE(c_.Rolling());
  EXPECT_FALSE(c_.RollTimer().Enabled());
  EXPECT_FALSE(IsWindowVisible(c_.RollMarker().Handle()));
  EXPECT_EQ(fw::Screen().Cursor(), fw::crDefault);
}

TEST_F(ScrollControl, SettingTheSamePositionStillRunsTheScrollThroughTheOwner) {
  c_.HandleNeeded();
  bar().SetPosition(5);
  // Emptied here so that only the second, unchanged SetPosition is counted below.
  c_.scrolled.clear();
  c_.steps.clear();
  bar().SetPosition(5);
  ASSERT_EQ(c_.scrolled.size(), 1u);
  EXPECT_EQ(c_.scrolled[0], TPoint(0, 0));
  EXPECT_EQ(c_.steps, (std::vector<int>{11, 12}));
  EXPECT_EQ(bar().OldPosition(), 5);
  // Held back while updating or scrolled by hand, as any other change.
  bar().ManualScroll = true;
  bar().SetPosition(5);
  bar().ManualScroll = false;
  bar().BeginUpdate();
  bar().SetPosition(5);
  bar().EndUpdate();
  // Still the two steps from the first call: neither of the held-back calls reached BeforeScroll
  // or AfterScroll.
  EXPECT_EQ(c_.steps.size(), 2u);
}

TEST_F(ScrollControl, ABarMirrorsTheWindowBarItsKindNames) {
  HWND h = c_.Handle();
  auto windowMax = [&](int which) {
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(h, which, &si);
    return si.nMax;
  };
  // The starting values are remembered because only a difference matters: a bar without a kind
  // must leave both window bars as they were.
  int horzBefore = windowMax(SB_HORZ), vertBefore = windowMax(SB_VERT);
  TTabulonScrollBar loose(&c_);
  EXPECT_EQ(loose.BarId(), -1);
  loose.SetPageSize(5);
  loose.SetMax(40);  // no kind yet: no window bar changes
  EXPECT_EQ(windowMax(SB_HORZ), horzBefore);
  EXPECT_EQ(windowMax(SB_VERT), vertBefore);

  loose.SetKind(0);
  EXPECT_EQ(loose.BarId(), SB_HORZ);
  // A fresh Max after SetKind, so the check covers a change made with the kind in place; whether
  // SetKind alone carries the earlier 40 over is not checked.
  loose.SetMax(60);
  EXPECT_EQ(windowMax(SB_HORZ), 60);
  EXPECT_EQ(windowMax(SB_VERT), vertBefore);
  c_.scrolled.clear();
  loose.SetPosition(3);  // a horizontal bar scrolls sideways
  ASSERT_EQ(c_.scrolled.size(), 1u);
  EXPECT_EQ(c_.scrolled[0], TPoint(-3, 0));

  loose.SetKind(1);
  EXPECT_EQ(loose.BarId(), SB_VERT);
  loose.SetMax(70);
  EXPECT_EQ(windowMax(SB_VERT), 70);
  c_.scrolled.clear();
  // The position 3 survived the change of kind, so this is a move from 3 to 4; starting from 0 it
  // would have been -64.
  loose.SetPosition(4);  // one row of 16 pixels
  ASSERT_EQ(c_.scrolled.size(), 1u);
  EXPECT_EQ(c_.scrolled[0], TPoint(0, -16));
  EXPECT_EQ(c_.HorzScrollBar().BarId(), SB_HORZ);
  EXPECT_EQ(c_.VertScrollBar().BarId(), SB_VERT);
}

TEST_F(ScrollControl, TheWindowAsksForArrowsAndScrollBars) {
  HWND h = c_.Handle();
  // Compared for equality, so asking for further keys such as Tab would fail here. The 1 for
  // WM_ERASEBKGND tells Windows that the background needs no more erasing.
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_CLIPCHILDREN);
}

// Registration comes first, as the ids are looked up in the screen's cursor table. The check is
// that each id has a cursor other than the default, not what it looks like.
TEST(GridCursors, TheGridsCursorsAreCompiledInAndRegistered) {
  RegisterGridCursors();
  for (int id : {crHorzSplit, crColumnNoDrag, crVertSplit, crIndicatorSelect, crRoll, crRollUp, crRollDown,
                 crReversedArrow})
    EXPECT_NE(fw::Screen().Cursors(id), fw::Screen().Cursors(fw::crDefault)) << id;
}

}  // namespace
}  // namespace tabulon
