// The grid's floating windows: tool-window style, shapes, the column drag box following
// the pointer and dropping on the left button only.
#include <gtest/gtest.h>

#include <vector>

#include "framework/vcl/Graphics.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonClasses.h"
#include "grid/TabulonFlyoutControl.h"

namespace tabulon {
namespace {

// Creates real windows, drives them with SendMessageW and reads back their styles, regions, pixels
// and drag callbacks. Messages are sent rather than posted, so a handler has finished before the
// next check runs. Each test starts with a fresh, hidden owner control; flyouts made with new are
// handed to it, while those built with a null owner live on the stack. Shape checks go through
// InRegion and paint checks through PaintTo into a bitmap, so neither needs the window on screen.
class Flyouts : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.SetVisible(false);
    owner_.SetBounds(0, 0, 300, 200);
  }
  fw::TCustomControl owner_{nullptr};
};

// Points count from the window's own top-left corner, not the screen's. GetWindowRgn copies into a
// region that must already exist, hence the empty one made first; a window without a region yields
// ERROR and so reports false for any point.
bool InRegion(HWND h, int x, int y) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  bool inside = GetWindowRgn(h, r) != ERROR && PtInRegion(r, x, y);
  DeleteObject(r);
  return inside;
}

TEST_F(Flyouts, AreOwnedToolWindowsWithoutATaskBarButton) {
  auto* arrow = new TDragArrow(&owner_);
  arrow->SetParent(&owner_);
  HWND h = arrow->Handle();
  LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CHILD);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(GetWindow(h, GW_OWNER), owner_.Handle());
  EXPECT_FALSE(IsWindowVisible(h));
  // A nonzero answer tells Windows the background is dealt with, so no default erase precedes
  // painting.
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(Flyouts, ArrowsAreShapedByTheirDirectionAndPaintRed) {
  auto* arrow = new TDragArrow(&owner_);
  arrow->SetParent(&owner_);
  EXPECT_EQ(arrow->Width(), 9);
  arrow->SetDirection(2);  // down
  HWND h = arrow->Handle();
  EXPECT_TRUE(InRegion(h, 4, 2));   // shaft
  EXPECT_TRUE(InRegion(h, 4, 7));   // near the tip
  EXPECT_FALSE(InRegion(h, 0, 0));
  // The handle already exists, so the new direction has to reshape a live window.
  arrow->SetDirection(1);  // up
  EXPECT_TRUE(InRegion(h, 4, 1));
  EXPECT_TRUE(InRegion(h, 4, 7));
  EXPECT_FALSE(InRegion(h, 0, 8));
  fw::TBitmap b;
  b.SetSize(9, 9);
  arrow->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(b.Canvas().Pixel(4, 4), clRed);
}

TEST_F(Flyouts, RollMarkerHasTwoArrowsAndADotAndFollowsItsMoves) {
  TRollShadow marker(nullptr);
  marker.SetBounds(100, 100, 32, 32);
  HWND h = marker.Handle();
  EXPECT_TRUE(InRegion(h, 7, 3));    // upward arrow
  EXPECT_TRUE(InRegion(h, 6, 17));   // downward arrow
  EXPECT_TRUE(InRegion(h, 7, 11));   // dot
  EXPECT_FALSE(InRegion(h, 25, 25));
  marker.SetBounds(150, 120, 32, 32);
  EXPECT_TRUE(InRegion(h, 7, 11));  // the shape moved with it
  fw::TBitmap b;
  b.SetSize(32, 32);
  marker.PaintTo(b.Canvas().Handle());
  // A system colour is only an index, so it is resolved to RGB before being compared with a pixel.
  EXPECT_EQ(b.Canvas().Pixel(7, 11), fw::ColorToRGB(fw::clGrayText));
}

TEST_F(Flyouts, DragBoxFollowsThePointerKeepingItsSizeAndDropsOnlyOnTheLeftButton) {
  auto* box = new TColumnDragBox(&owner_);
  box->SetParent(&owner_);
  box->SetBounds(50, 60, 80, 18);  // column width by header height, at the header
  std::vector<TPoint> moves, drops;
  box->OnDragMove = [&](TPoint p) { moves.push_back(p); };
  box->OnDragDrop = [&](TPoint p) { drops.push_back(p); };
  box->StartDrag(70, 65, false, nullptr);
  // The press point relative to the box's corner: 70 - 50 and 65 - 60.
  EXPECT_EQ(box->GrabPoint(), TPoint(20, 5));
  EXPECT_TRUE(IsWindowVisible(box->Handle()));
  HWND h = box->Handle();
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(30, 10));  // screen (80, 70)
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], TPoint(80, 70));
  // The pointer, not the grab point, places the box: centred across its width and with its bottom
  // 4 pixels below the pointer, so it spans x 40 to 120 and y 56 to 74.
  EXPECT_EQ(box->BoundsRect(), fw::Bounds(80 - 40, 70 + 4 - 18, 80, 18));
  SendMessageW(h, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(drops.empty());
  EXPECT_TRUE(IsWindowVisible(h));
  // Client points now count from the moved box at (40, 56), hence 40 + 5 and 56 + 5.
  SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));  // screen (45, 61)
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0], TPoint(45, 61));
  EXPECT_FALSE(IsWindowVisible(h));
}

// Switching to another program hides every flyout; the drag box also gives the mouse back
// and reports no drop.
TEST_F(Flyouts, HideWhenTheApplicationIsDeactivated) {
  auto* arrow = new TDragArrow(&owner_);
  arrow->SetParent(&owner_);
  auto* box = new TColumnDragBox(&owner_);
  box->SetParent(&owner_);
  box->SetBounds(50, 60, 80, 18);
  int drops = 0;
  box->OnDragDrop = [&](TPoint) { ++drops; };
  arrow->Show();
  box->StartDrag(70, 65, false, nullptr);
  ASSERT_TRUE(IsWindowVisible(arrow->Handle()));
  // Without this the later check that the capture is gone could pass trivially.
  ASSERT_EQ(GetCapture(), box->Handle());
  SendMessageW(arrow->Handle(), WM_ACTIVATEAPP, TRUE, 0);  // activation: nothing changes
  EXPECT_TRUE(IsWindowVisible(arrow->Handle()));
  SendMessageW(arrow->Handle(), WM_ACTIVATEAPP, FALSE, 0);
  SendMessageW(box->Handle(), WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_FALSE(IsWindowVisible(arrow->Handle()));
  EXPECT_FALSE(IsWindowVisible(box->Handle()));
  EXPECT_NE(GetCapture(), box->Handle());
  EXPECT_EQ(drops, 0);
}

TEST_F(Flyouts, DragBoxPaintsTheHeaderAndAOnePixelShadow) {
  TColumnDragBox box(nullptr);
  box.SetBounds(0, 0, 40, 18);
  box.PaintHeader = [](fw::TCanvas& c, const fw::TRect& r, TTabulonCustomColumn*) {
    c.Brush().SetColor(fw::clYellow);
    c.FillRect(r);
  };
  box.HandleNeeded();
  fw::TBitmap b;
  b.SetSize(40, 18);
  box.PaintTo(b.Canvas().Handle());
  EXPECT_EQ(b.Canvas().Pixel(10, 5), fw::clYellow);
  // Row 17 and column 39 are the last of the 40 by 18 box, so the shadow lies inside its bounds.
  EXPECT_EQ(b.Canvas().Pixel(10, 17), clBlack);
  EXPECT_EQ(b.Canvas().Pixel(39, 5), clBlack);
  EXPECT_EQ(b.Canvas().Pixel(39, 0), clBlack);
}

}  // namespace
}  // namespace tabulon
