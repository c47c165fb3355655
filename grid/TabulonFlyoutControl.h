// Small floating windows of the grid: the roll-scroll marker, the image of a column
// header being dragged and the two arrows that mark where it will land. Each is a
// top-level tool window (no task-bar button) owned by the grid's window, positioned in
// screen coordinates, that never erases its background or takes the activation. All of
// them hide when the application is deactivated (another program became active).
#pragma once

#include <functional>
#include <vector>

#include "framework/vcl/Controls.h"

namespace tabulon {

class TTabulonCustomColumn;

class TTabulonFlyoutControl : public fw::TCustomControl {
 public:
  explicit TTabulonFlyoutControl(fw::TComponent* owner);

 protected:
  void CreateParams(fw::TCreateParams& params) override;
  void CreateWnd() override;
  void WndProc(fw::TMessage& m) override;
  // The application lost the activation: hides the window.
  virtual void ApplicationDeactivated() { Hide(); }
  void WMEraseBkgnd(fw::TMessage& m) override;
  void WMMouseActivate(fw::TMessage& m) override;
  // The window's shape, in its own coordinates; an empty list keeps the rectangle.
  virtual std::vector<std::vector<fw::TPoint>> RegionPolygons() const { return {}; }
  virtual fw::TRect RegionEllipse() const { return {}; }
  // Gives the window its shape again (after it was made or moved).
  void RebuildRegion();
};

// The roll-scroll marker: an arrow up, an arrow down and a dot between, in clGrayText.
class TRollShadow : public TTabulonFlyoutControl {
 public:
  explicit TRollShadow(fw::TComponent* owner);
  void SetBounds(int left, int top, int width, int height) override;
  fw::TPoint Anchor;  // screen point where the middle button went down

  static std::vector<std::vector<fw::TPoint>> Polygons();
  static fw::TRect Dot() { return {5, 9, 10, 14}; }

 protected:
  void Paint() override;
  std::vector<std::vector<fw::TPoint>> RegionPolygons() const override { return Polygons(); }
  fw::TRect RegionEllipse() const override { return Dot(); }
};

// A red arrow of 9 by 9 pixels: direction 1 points up, 2 points down.
class TDragArrow : public TTabulonFlyoutControl {
 public:
  explicit TDragArrow(fw::TComponent* owner);
  int Direction() const { return direction_; }
  void SetDirection(int direction);
  static std::vector<fw::TPoint> Polygon(int direction);

 protected:
  void Paint() override;
  std::vector<std::vector<fw::TPoint>> RegionPolygons() const override { return {Polygon(direction_)}; }

 private:
  int direction_ = 2;
};

// The picture of a dragged column header. It holds the mouse from StartDrag to the left
// button's release, follows the pointer (centred on it, bottom edge 4 pixels below it)
// and reports moves and the drop in screen coordinates.
class TColumnDragBox : public TTabulonFlyoutControl {
 public:
  explicit TColumnDragBox(fw::TComponent* owner);

  // (x, y) is a screen point; unless hidden the box shows. It then takes the mouse.
  void StartDrag(int x, int y, bool hidden, TTabulonCustomColumn* column);
  TTabulonCustomColumn* Column() const { return column_; }
  fw::TPoint GrabPoint() const { return grab_; }

  std::function<void(fw::TPoint screenPoint)> OnDragMove;
  std::function<void(fw::TPoint screenPoint)> OnDragDrop;
  // Paints the column's header into the box (a classic, unthemed header in the grid's
  // font, whatever the grid's header style); the box adds its one-pixel shadow.
  std::function<void(fw::TCanvas& canvas, const fw::TRect& rect, TTabulonCustomColumn* column)> PaintHeader;

 protected:
  // Hides the box and gives the mouse back: the drag ends without a drop.
  void ApplicationDeactivated() override;
  void Paint() override;
  void MouseMove(fw::TShiftState shift, int x, int y) override;
  void MouseUp(fw::TMouseButton button, fw::TShiftState shift, int x, int y) override;

 private:
  TTabulonCustomColumn* column_ = nullptr;
  fw::TPoint grab_;
};

}  // namespace tabulon
