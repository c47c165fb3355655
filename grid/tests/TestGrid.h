// A grid model without a window: a fixed client size, a focus flag, recorded
// invalidations and content scrolls, portable scroll bars, 6 pixels per character.
#pragma once

#include <vector>

#include "grid/TabulonGridModel.h"

namespace tabulon::test {

// Answers the grid model's host calls from plain fields and records what the model asks for
// instead of drawing it. A test sets size and focus, drives the model, then reads the vectors,
// counters and editor fields. The records only grow, so a test interested in later calls has to
// clear them first.
class TTestGrid : public TTabulonGridModel {
 public:
  TTestGrid(int width = 400, int height = 200) : width_(width), height_(height) {
    // Called in this body because the bars are members of this class and do not exist yet while
    // the base constructor runs.
    WireScrollBars();
  }
  int HostClientWidth() const override { return width_; }
  int HostClientHeight() const override { return height_; }
  bool HostFocused() const override { return focused; }
  void HostInvalidateRect(const TRect& r) override { invalidated.push_back(r); }
  void HostInvalidate() override { invalidated.push_back({0, 0, width_, height_}); }
  void HostScrollArea(const TRect& area, int dx, int dy) override { scrolls.push_back({area, dx, dy}); }
  TGridScrollBar& HorzBar() override { return horz_; }
  TGridScrollBar& VertBar() override { return vert_; }
  // The font is ignored, so widths are exact on every platform: three characters give 18.
  int HostTextWidth(const TGridFont&, const UnicodeString& text) override { return 6 * static_cast<int>(text.size()); }
  void HostTabToNextControl() override { ++tabsNext; }
  void HostTabToPreviousControl() override { ++tabsPrevious; }
  void HostAttachEditor(TTabulonCustomColumn* column) override { editorColumn = column; }
  void HostPlaceEditor(const TRect& r) override { editorRect = r; editorVisible = true; }
  void HostHideEditor() override { editorVisible = false; }
  // Changes only the reported numbers; the model is not told.
  void SetClientSize(int w, int h) { width_ = w; height_ = h; }
  // Simulates typing into the open editor.
  void TypeIntoEditor(const UnicodeString& text) {
    HostSetEditorText(text);
    EditorTextChanged();
  }

  struct Scroll {
    TRect area;
    int dx, dy;
  };
  bool focused = true;
  std::vector<TRect> invalidated;
  std::vector<Scroll> scrolls;
  int tabsNext = 0, tabsPrevious = 0;
  TTabulonCustomColumn* editorColumn = nullptr;
  TRect editorRect;
  bool editorVisible = false;

 private:
  int width_, height_;
  TGridScrollBar horz_{0};
  TGridScrollBar vert_{1};
};

}  // namespace tabulon::test
