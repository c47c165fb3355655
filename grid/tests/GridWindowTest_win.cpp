// The grid window under Wine and Xvfb: painting into a memory bitmap, header clicks that
// sort, scroll messages, mouse and keyboard selection and in-place editing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonCursors.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonFlyoutControl.h"
#include "grid/TabulonGrid.h"

using namespace tabulon;

namespace {

// A hidden top-level frame holding the grid (a shown frame would wait for a window
// manager under Xvfb).
class Frame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
// Shown itself (its frame stays hidden).
bool Shown(HWND w) { return (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; }

class GridWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<Frame>(nullptr);
    frame_->SetVisible(false);
    frame_->SetBounds(0, 0, 400, 300);
    grid = new TTabulon(frame_.get());
    grid->SetParent(frame_.get());
    grid->SetBounds(0, 0, 300, 200);
    grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid});
    grid->SetAppearanceOptions({});
    for (const char16_t* name : {u"Name", u"Value"}) grid->Columns().Add<TTabulonTextColumn>(name);
    grid->BeginUpdate();
    for (int r = 0; r < 40; ++r) {
      int row = grid->AddRow(1);
      grid->GetCell(0, row)->SetAsString(u"n" + fw::IntToStr(100 + (r * 37) % 40));
      grid->GetCell(1, row)->SetAsString(fw::IntToStr(r));
    }
    grid->EndUpdate();
    h = grid->Handle();
  }

  TColor PixelAfterPaint(int x, int y) {
    fw::TBitmap b;
    b.SetSize(grid->ClientWidth(), grid->ClientHeight());
    grid->PaintTo(b.Canvas().Handle());
    return b.Canvas().Pixel(x, y);
  }

  std::unique_ptr<Frame> frame_;
  TTabulon* grid = nullptr;
  HWND h = nullptr;
};

TEST_F(GridWindow, PaintsHeaderCellsGridLinesAndSelection) {
  grid->SetEnableVisualStyles(false);  // the classic header face
  grid->SelectCell(1, 2, false, true, {});
  fw::TBitmap b;
  b.SetSize(grid->ClientWidth(), grid->ClientHeight());
  grid->PaintTo(b.Canvas().Handle());
  fw::TCanvas& c = b.Canvas();
  const TColor face = fw::ColorToRGB(clBtnFace), window = fw::ColorToRGB(clWindow);
  EXPECT_EQ(c.Pixel(60, 9), face);              // header face right of the caption
  EXPECT_EQ(c.Pixel(70, 18 + 8), window);       // a cell of row 0
  EXPECT_EQ(c.Pixel(70, 18 + 16), face);        // its bottom grid line
  EXPECT_EQ(c.Pixel(79, 18 + 8), face);         // the column's right grid line
  // The selected cell of an unfocused grid shows the inactive selection colour.
  EXPECT_EQ(c.Pixel(150, 18 + 2 * 17 + 8), fw::ColorToRGB(grid->InactiveSelectionColor()));
  EXPECT_EQ(c.Pixel(70, 18 + 2 * 17 + 8), window);
  // Right of the columns the grid's colour.
  EXPECT_EQ(c.Pixel(250, 100), window);
}

// Cells of the grid's colour and of a colour of their own both show it; a background the
// program draws itself (here: nothing) is not painted over by the grid.
TEST_F(GridWindow, CellBackgroundsOfTheirOwnAndProgramDrawn) {
  grid->SetEnableVisualStyles(false);
  grid->GetCell(0, 1)->SetColor(fw::clYellow);
  grid->OnDrawCellBackground = [](fw::TObject*, int col, int row, TRect, TCellState, bool& defaultDrawing) {
    if (col == 1 && row == 3) defaultDrawing = false;
  };
  fw::TBitmap b;
  b.SetSize(grid->ClientWidth(), grid->ClientHeight());
  b.Canvas().Brush().SetColor(fw::clFuchsia);
  b.Canvas().FillRect({0, 0, grid->ClientWidth(), grid->ClientHeight()});
  grid->PaintTo(b.Canvas().Handle());
  fw::TCanvas& c = b.Canvas();
  EXPECT_EQ(c.Pixel(70, 18 + 8), fw::ColorToRGB(clWindow));
  EXPECT_EQ(c.Pixel(70, 18 + 17 + 8), fw::ColorToRGB(fw::clYellow));
  EXPECT_EQ(c.Pixel(150, 18 + 3 * 17 + 8), fw::ColorToRGB(fw::clFuchsia));
  EXPECT_EQ(c.Pixel(150, 18 + 2 * 17 + 8), fw::ColorToRGB(clWindow));
}

// Most screens are painted with the body filled once and the grid lines drawn per row and
// per column; a program's colouring or background event makes every cell draw its own.
// Both ways give the same pixels, through line styles, selections, a sorted column, the
// indicator and a column scrolled partly under it.
TEST_F(GridWindow, BodyPaintedAtOnceMatchesCellByCell) {
  grid->SetEnableVisualStyles(false);
  auto shot = [&](bool cellByCell) {
    if (cellByCell) {
      grid->OnCellColoring = [](fw::TObject*, int, int, TColor&, TColor&, TCellState) {};
      grid->OnDrawCellBackground = [](fw::TObject*, int, int, TRect, TCellState, bool&) {};
    } else {
      grid->OnCellColoring = nullptr;
      grid->OnDrawCellBackground = nullptr;
    }
    auto b = std::make_unique<fw::TBitmap>();
    b->SetSize(grid->ClientWidth(), grid->ClientHeight());
    b->Canvas().Brush().SetColor(fw::clFuchsia);
    b->Canvas().FillRect({0, 0, grid->ClientWidth(), grid->ClientHeight()});
    grid->PaintTo(b->Canvas().Handle());
    return b;
  };
  struct Case {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"plain", [] {}},
      {"vertical lines only", [&] { grid->SetGridLinesStyle(TGridLinesStyle::lsVerticalOnly); }},
      {"horizontal lines only", [&] { grid->SetGridLinesStyle(TGridLinesStyle::lsHorizontalOnly); }},
      {"a selected cell, a coloured one", [&] {
         grid->SetGridLinesStyle(TGridLinesStyle::lsNormal);
         grid->SelectCell(1, 2, false, true, {});
         grid->GetCell(0, 4)->SetColor(fw::clYellow);
       }},
      {"full rows, sorted column", [&] {
         grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goSelectFullRow});
         grid->SortColumn(grid->Columns().GetColumn(0), true);
       }},
      {"indicator, scrolled", [&] {
         grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goIndicator});
         grid->Columns().GetColumn(0)->SetWidth(250);
         grid->HorzBar().Scroll(scThumbTrack, 30);
         grid->VertBar().Scroll(scThumbTrack, 7);
       }},
  };
  for (auto& c : cases) {
    c.set();
    auto fast = shot(false), slow = shot(true);
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < grid->ClientHeight(); ++y)
      for (int x = 0; x < grid->ClientWidth(); ++x)
        if (fast->Canvas().Pixel(x, y) != slow->Canvas().Pixel(x, y) && differing++ == 0) {
          firstX = x;
          firstY = y;
        }
    EXPECT_EQ(differing, 0) << c.name << ": first at " << firstX << "," << firstY;
  }
}

// With visual styles the header is the theme's when the platform has an active theme,
// the classic face otherwise; either way the header band is painted.
TEST_F(GridWindow, ThemedHeaderOrItsFallbackIsPainted) {
  grid->SetEnableVisualStyles(true);
  fw::TBitmap b;
  b.SetSize(grid->ClientWidth(), grid->ClientHeight());
  b.Canvas().Brush().SetColor(clRed);
  b.Canvas().FillRect({0, 0, b.Width(), b.Height()});
  grid->PaintTo(b.Canvas().Handle());
  for (int x : {5, 60, 120, 250}) EXPECT_NE(b.Canvas().Pixel(x, 9), clRed) << x;
}

TEST_F(GridWindow, BorderStyleMakesTheWindowAgain) {
  EXPECT_TRUE(GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_STATICEDGE);
  grid->SetBorderStyle(fw::TBorderStyle::bsNone);
  HWND again = grid->Handle();
  EXPECT_FALSE(GetWindowLongW(again, GWL_EXSTYLE) & WS_EX_STATICEDGE);
  EXPECT_EQ(grid->GetRowCount(), 40);
}

// The grid's hint switch follows its frame like any control's, beside its own hint display.
TEST_F(GridWindow, ShowHintFollowsTheFrame) {
  EXPECT_FALSE(grid->ShowHint());
  frame_->SetShowHint(true);
  EXPECT_TRUE(grid->ShowHint());
  grid->SetShowHint(false);
  EXPECT_FALSE(grid->ParentShowHint());
  EXPECT_FALSE(grid->ShowHint());
}

TEST_F(GridWindow, EmptyGridShowsItsCaption) {
  grid->ClearRows();
  grid->SetCaption(u"Nothing to show");
  fw::TBitmap b;
  b.SetSize(grid->ClientWidth(), grid->ClientHeight());
  grid->PaintTo(b.Canvas().Handle());
  // Some pixel of the caption's band differs from the background.
  bool ink = false;
  for (int x = 0; x < 160 && !ink; ++x)
    for (int y = 18 + 4; y < 18 + 20 && !ink; ++y) ink = b.Canvas().Pixel(x, y) != fw::ColorToRGB(clWindow);
  EXPECT_TRUE(ink);
}

TEST_F(GridWindow, HeaderClicksSortAndReverse) {
  std::vector<int> sorted;
  grid->OnAfterSort = [&](fw::TObject* s, int col) {
    EXPECT_EQ(s, grid);
    sorted.push_back(col);
  };
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_LBUTTONUP, 0, At(30, 9));
  ASSERT_EQ(sorted, std::vector<int>{0});
  EXPECT_EQ(grid->CellText(0, 0), u"n100");
  EXPECT_EQ(grid->CellText(0, 39), u"n139");
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_LBUTTONUP, 0, At(30, 9));
  EXPECT_EQ(grid->CellText(0, 0), u"n139");
  // Down on one header and up on another: no sort.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_LBUTTONUP, 0, At(110, 9));
  EXPECT_EQ(sorted.size(), 2u);
}

TEST_F(GridWindow, ScrollMessagesMoveTheFirstRowAndTheWindowBar) {
  int fit = grid->VisibleRowsFitting();
  ASSERT_GT(fit, 3);
  SendMessageW(h, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(grid->FirstRow, fit + 1);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(h, SB_VERT, &si));
  EXPECT_EQ(si.nPos, fit + 1);
  EXPECT_EQ(si.nMax, 40);
  SendMessageW(h, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(grid->FirstRow, 40 - fit);
  SendMessageW(h, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(grid->FirstRow, 0);
  // The wheel scrolls one line.
  SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), At(50, 50));
  EXPECT_EQ(grid->FirstRow, 1);
}

TEST_F(GridWindow, MouseAndKeysSelect) {
  std::vector<std::pair<int, int>> clicks;
  grid->OnCellClick = [&](fw::TObject*, int c, int r) { clicks.push_back({c, r}); };
  int y = 18 + 3 * 17 + 5;
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(100, y));
  SendMessageW(h, WM_LBUTTONUP, 0, At(100, y));
  EXPECT_EQ(grid->SelectedColumn, 1);
  EXPECT_EQ(grid->SelectedRow, 3);
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 3}}));
  SendMessageW(h, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(grid->SelectedRow, 4);
  SendMessageW(h, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(grid->SelectedColumn, 0);
  SendMessageW(h, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(grid->SelectedRow, 39);
  EXPECT_EQ(grid->VertBar().Position(), grid->VertBar().Max() - grid->VertBar().PageSize() + 1);
}

TEST_F(GridWindow, TypingEditsTheCellInPlace) {
  auto* col = grid->Columns().GetColumn(1);
  col->SetOptions(col->Options() + TColumnOptions{TColumnOption::coEditing});
  grid->SelectCell(1, 2, false, true, {});
  SendMessageW(h, WM_CHAR, u'x', 0);
  ASSERT_TRUE(grid->Editing());
  TTabulonEdit* edit = grid->Editor();
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(Shown(edit->Handle()));
  EXPECT_EQ(edit->Text(), u"x");
  SendMessageW(edit->Handle(), WM_CHAR, u'y', 0);
  SendMessageW(edit->Handle(), WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(grid->Editing());
  EXPECT_FALSE(Shown(edit->Handle()));
  EXPECT_EQ(grid->CellText(1, 2), u"xy");
  // Esc drops an edit.
  SendMessageW(h, WM_CHAR, u'z', 0);
  SendMessageW(grid->Editor()->Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(grid->Editing());
  EXPECT_EQ(grid->CellText(1, 2), u"xy");
}

TEST_F(GridWindow, DraggingAHeaderBorderResizesTheColumn) {
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(80, 9));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(120, 9));
  SendMessageW(h, WM_LBUTTONUP, 0, At(120, 9));
  EXPECT_EQ(grid->Columns().GetColumn(0)->Width(), 120);
  EXPECT_EQ(grid->Columns().GetColumn(1)->Left, 120);
}

}  // namespace

namespace {

TEST_F(GridWindow, DraggingAHeaderMovesTheColumnInDisplayOrder) {
  grid->Columns().Add<TTabulonTextColumn>(u"Third");
  std::vector<int> moves;
  grid->OnColumnMove = [&](fw::TObject*, int col, int, int to) { moves.push_back(col * 10 + to); };
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(60, 9));
  ASSERT_TRUE(grid->ColumnDragging());
  // The drag box holds the mouse now: release it over the right half of the third column.
  HWND box = grid->DragBox()->Handle();
  POINT pt{220, 9};
  ClientToScreen(h, &pt);
  ScreenToClient(box, &pt);
  SendMessageW(box, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  // The box moved with the pointer.
  pt = {220, 9};
  ClientToScreen(h, &pt);
  ScreenToClient(box, &pt);
  SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  EXPECT_FALSE(grid->ColumnDragging());
  EXPECT_EQ(grid->Columns().GetColumn(0)->Position(), 2);
  EXPECT_EQ(grid->Columns().ByPosition(0)->GetIndex(), 1);
  EXPECT_EQ(grid->Columns().GetColumn(0)->GetIndex(), 0);  // the cells stay where they are
  EXPECT_FALSE(moves.empty());
  // Dropped outside the header band it is hidden only with goCanHideColumn.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(60, 9));
  ASSERT_TRUE(grid->ColumnDragging());
  pt = {60, 120};
  ClientToScreen(h, &pt);
  ScreenToClient(box, &pt);
  SendMessageW(box, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  EXPECT_TRUE(grid->Columns().ByPosition(0)->Visible());
}

TEST_F(GridWindow, TheDraggedHeaderImageIsTheClassicHeaderInEveryStyle) {
  TTabulonCustomColumn* column = grid->Columns().GetColumn(0);
  const TRect r{0, 0, column->Width(), grid->HeaderSize()};
  auto image = [&](THeaderStyle style) {
    grid->SetHeaderStyle(style);
    auto b = std::make_unique<fw::TBitmap>();
    b->SetSize(r.Width(), r.Height());
    grid->DragBox()->PaintHeader(b->Canvas(), r, column);
    return b;
  };
  auto classic = image(THeaderStyle::hsAuto);
  // The classic face: header colour inside, a light top edge.
  EXPECT_EQ(classic->Canvas().Pixel(r.Width() - 8, r.Height() / 2), fw::ColorToRGB(column->Header().Color()));
  EXPECT_EQ(classic->Canvas().Pixel(r.Width() / 2, 0), fw::ColorToRGB(fw::clBtnHighlight));
  for (THeaderStyle style : {THeaderStyle::hsFlatBorders, THeaderStyle::hsOffice2007, THeaderStyle::hsOffice2010,
                             THeaderStyle::hsOldStyle, THeaderStyle::hsOutlook, THeaderStyle::hsVista}) {
    auto other = image(style);
    int differing = 0;
    for (int y = 0; y < r.Height(); ++y)
      for (int x = 0; x < r.Width(); ++x)
        if (other->Canvas().Pixel(x, y) != classic->Canvas().Pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0) << "header style " << static_cast<int>(style);
  }
}

TEST_F(GridWindow, SmallHeaderMovesDoNotDrag) {
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(30, 9));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(33, 12));
  EXPECT_FALSE(grid->ColumnDragging());
  SendMessageW(h, WM_LBUTTONUP, 0, At(33, 12));
}

TEST_F(GridWindow, RowsResizeAndMoveWithTheMouse) {
  grid->SetOptions(grid->Options() + TGridOptions{TGridOption::goIndicator, TGridOption::goRowResizing,
                                                   TGridOption::goRowMoving});
  // The bottom border of row 1 lies at 18 + 17 + 16 (rows 16 tall plus the line).
  int border = 18 + 17 + 16;
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(5, border));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(5, border + 10));
  SendMessageW(h, WM_LBUTTONUP, 0, At(5, border + 10));
  EXPECT_EQ(grid->GetRowHeight(1), 26);
  // Never below 8 pixels.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 18 + 16));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(5, 18));
  SendMessageW(h, WM_LBUTTONUP, 0, At(5, 18));
  EXPECT_EQ(grid->GetRowHeight(0), 8);
  // Row 0 dragged below row 2.
  UnicodeString first = grid->CellText(1, 0);
  int y0 = grid->GetRowTop(0) + 3;
  int y3 = grid->GetRowTop(3) + 2;  // upper half of row 3: lands before it
  std::vector<std::pair<int, int>> moved;
  grid->OnAfterRowMove = [&](fw::TObject*, int from, int to) { moved.push_back({from, to}); };
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(100, y0));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(100, y0 + 10));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(100, y3));
  SendMessageW(h, WM_LBUTTONUP, 0, At(100, y3));
  EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{0, 2}}));
  EXPECT_EQ(grid->CellText(1, 2), first);
  EXPECT_EQ(grid->SelectedRow, 2);
}

TEST_F(GridWindow, FooterAndIndicatorArePainted) {
  grid->SetOptions(grid->Options() + TGridOptions{TGridOption::goIndicator, TGridOption::goFooter});
  auto& f = grid->Columns().GetColumn(1)->Footer();
  f.SetFormulaKind(TFormulaKind::fkSum);
  grid->RecalculateFooters(false);
  EXPECT_EQ(f.Caption(), u"780");
  grid->SelectRow(0);
  fw::TBitmap b;
  b.SetSize(grid->ClientWidth(), grid->ClientHeight());
  grid->PaintTo(b.Canvas().Handle());
  fw::TCanvas& c = b.Canvas();
  EXPECT_EQ(c.Pixel(6, 100), fw::ColorToRGB(clBtnFace));  // an indicator cell
  // The selected row's indicator carries the triangle, and the highlighted cell is
  // inverted: the triangle shows in the inverse of the window-text colour.
  int top = 18 + 1;
  bool glyph = false;
  TColor inverse = ~fw::ColorToRGB(clWindowText) & 0xFFFFFF;
  for (int y = top; y < top + 16 && !glyph; ++y)
    for (int x = 1; x < 11 && !glyph; ++x) glyph = c.Pixel(x, y) == inverse;
  EXPECT_TRUE(glyph);
  // The footer strip: clWindow cells under a 4-pixel band.
  int footerTop = grid->ClientHeight() - 22 - 1;
  EXPECT_EQ(c.Pixel(60, footerTop + 10), fw::ColorToRGB(clWindow));
}

// A footer's caption goes through its format mask: the number pattern for mkFloat, on the
// caption read as a number with the grid's settings (0 when it is none), the edit mask for
// mkText. The footer strip then looks as it does with the plain expected text, and not as
// with the caption unformatted.
TEST_F(GridWindow, FooterCaptionGoesThroughItsFormatMask) {
  grid->SetOptions(grid->Options() + TGridOptions{TGridOption::goFooter});
  grid->Columns().GetColumn(1)->SetWidth(180);
  auto& f = grid->Columns().GetColumn(1)->Footer();
  auto strip = [&](const UnicodeString& mask, TFormatMaskKind kind, const UnicodeString& caption) {
    f.SetFormatMask(mask);
    f.SetFormatMaskKind(kind);
    f.SetCaption(caption);
    fw::TBitmap b;
    b.SetSize(grid->ClientWidth(), grid->ClientHeight());
    grid->PaintTo(b.Canvas().Handle());
    std::vector<TColor> pixels;
    for (int y = grid->ClientHeight() - 22 - 1; y < grid->ClientHeight(); ++y)
      for (int x = 0; x < grid->ClientWidth(); ++x) pixels.push_back(b.Canvas().Pixel(x, y));
    return pixels;
  };
  const UnicodeString dec(1, CellFormatSettings().DecimalSeparator), th(1, CellFormatSettings().ThousandSeparator);
  struct Case {
    const char16_t* mask;
    TFormatMaskKind kind;
    UnicodeString caption, shown;
  };
  const Case cases[] = {
      {u"0.00", TFormatMaskKind::mkFloat, u"3" + dec + u"5", u"3" + dec + u"50"},
      {u"0.00", TFormatMaskKind::mkFloat, u"n/a", u"0" + dec + u"00"},
      {u"#,##0;(#,##0)", TFormatMaskKind::mkFloat, u"-1234567", u"(1" + th + u"234" + th + u"567)"},
      {u"(000) 000-0000;0;_", TFormatMaskKind::mkText, u"5551234", u"(555) 123-4___"},
      {u">LL-0;0;*", TFormatMaskKind::mkText, u"ab", u"AB-*"},
  };
  for (const Case& c : cases) {
    const std::vector<TColor> shown = strip(c.mask, c.kind, c.caption);
    EXPECT_TRUE(shown == strip(u"", TFormatMaskKind::mkText, c.shown)) << fw::ToUtf8(c.shown);
    EXPECT_FALSE(shown == strip(u"", TFormatMaskKind::mkText, c.caption)) << fw::ToUtf8(c.caption);
  }
}

}  // namespace

namespace {

// Painting in every header style, editing and destroying a grid free the GDI objects its
// canvas and editor made (asked of the handles themselves: Wine counts no GDI objects).
TEST(GridResources, TheGridsGdiObjectsGoWithIt) {
  auto frame = std::make_unique<Frame>(nullptr);
  frame->SetVisible(false);
  frame->SetBounds(0, 0, 300, 200);
  fw::TBitmap b;
  b.SetSize(300, 200);
  std::vector<HGDIOBJ> made;
  auto* grid = new TTabulon(frame.get());
  grid->SetParent(frame.get());
  grid->SetBounds(0, 0, 300, 200);
  grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid, TGridOption::goIndicator, TGridOption::goFooter});
  auto* c = grid->Columns().Add<TTabulonTextColumn>(u"A");
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  c->SetSorted(true);
  for (int r = 0; r < 30; ++r) grid->SetCellText(0, grid->AddRow(1), fw::IntToStr(r));
  for (THeaderStyle s : {THeaderStyle::hsAuto, THeaderStyle::hsFlatBorders, THeaderStyle::hsOffice2007,
                         THeaderStyle::hsOffice2010, THeaderStyle::hsOldStyle, THeaderStyle::hsOutlook,
                         THeaderStyle::hsVista}) {
    grid->SetHeaderStyle(s);
    grid->PaintTo(b.Canvas().Handle());
  }
  made.push_back(reinterpret_cast<HGDIOBJ>(grid->Canvas().Font().Handle()));
  made.push_back(reinterpret_cast<HGDIOBJ>(grid->Canvas().Brush().Handle()));
  made.push_back(reinterpret_cast<HGDIOBJ>(grid->Canvas().Pen().Handle()));
  grid->EditCell(0, 1, u"x");
  ASSERT_NE(grid->Editor(), nullptr);
  made.push_back(reinterpret_cast<HGDIOBJ>(grid->Editor()->Font().Handle()));
  grid->EndEditing();
  for (HGDIOBJ o : made) ASSERT_NE(GetObjectType(o), 0u);
  delete grid;
  for (HGDIOBJ o : made) EXPECT_EQ(GetObjectType(o), 0u);
}

}  // namespace

// The editor's left strip: a glyph and a preview box push the text right, a press on the
// glyph reports a glyph click, the preview box is framed and handed to the custom drawing,
// and next to the strip the pointer is the reversed arrow and a press selects the text.
TEST(EditorStrip, GlyphAndPreviewBoxSitLeftOfTheText) {
  Frame frame(nullptr);
  frame.SetVisible(false);
  frame.SetBounds(0, 0, 300, 100);
  auto* edit = new TTabulonEdit(&frame);
  edit->SetParent(&frame);
  edit->SetBounds(0, 0, 200, 24);
  edit->SetText(u"some text");
  edit->EditMargins.SetLeft(3);
  edit->SetShowPreview(true);
  auto leftMargin = [&] { return LOWORD(SendMessageW(edit->Handle(), EM_GETMARGINS, 0, 0)); };
  EXPECT_EQ(leftMargin(), 31);  // 2 x 3 + 25
  fw::TBitmap glyph;
  glyph.SetSize(16, 16);
  glyph.Canvas().Brush().SetColor(fw::clLime);
  glyph.Canvas().FillRect({0, 0, 16, 16});
  edit->SetGlyph(glyph);
  EXPECT_EQ(leftMargin(), 31 + 16 + 4);
  EXPECT_TRUE(edit->Glyph().Transparent());
  EXPECT_EQ(edit->Glyph().TransparentColor(), fw::clLime);  // the bottom-left pixel's
  TTabulonEditInfo* info = edit->Info();
  ASSERT_TRUE(info->Visible());
  EXPECT_EQ(info->Width(), 16 + 4 + 20);
  // Edited in place: a wider glyph moves the margin and the strip at once, and its new
  // bottom-left pixel is the transparent colour.
  edit->Glyph().SetSize(24, 16);
  edit->Glyph().Canvas().SetPixel(0, 15, fw::clRed);
  EXPECT_EQ(leftMargin(), 31 + 24 + 4);
  EXPECT_EQ(edit->Info()->Width(), 24 + 4 + 20);
  EXPECT_EQ(edit->Glyph().TransparentColor(), fw::ColorToRGB(fw::clRed));
  edit->SetGlyph(glyph);
  info = edit->Info();
  EXPECT_EQ(edit->GetPreviewRect().Left, 20);
  EXPECT_EQ(edit->GetPreviewRect().Right, 40);

  int glyphClicks = 0;
  edit->OnGlyphClick = [&](fw::TObject*) { ++glyphClicks; };
  SendMessageW(info->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  SendMessageW(info->Handle(), WM_LBUTTONUP, 0, At(5, 5));
  SendMessageW(info->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(25, 5));
  SendMessageW(info->Handle(), WM_LBUTTONUP, 0, At(25, 5));
  EXPECT_EQ(glyphClicks, 1);

  std::vector<TRect> previews;
  edit->OnCustomPreviewDraw = [&](fw::TObject*, const TRect& r) { previews.push_back(r); };
  fw::TBitmap shot;
  shot.SetSize(info->Width(), info->Height());
  info->PaintTo(shot.Canvas().Handle());
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0], TRect(19, 1, 37, info->Height() - 1));  // box from 16 + 2, framed
  EXPECT_EQ(shot.Canvas().Pixel(18, info->Height() / 2), fw::clGray);

  SendMessageW(edit->Handle(), WM_MOUSEMOVE, 0, At(41, 5));
  EXPECT_EQ(edit->Cursor(), crReversedArrow);
  SendMessageW(edit->Handle(), WM_MOUSEMOVE, 0, At(90, 5));
  EXPECT_EQ(edit->Cursor(), fw::crDefault);
  edit->SetSelStart(2);
  edit->SetSelLength(0);
  SendMessageW(edit->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(41, 5));
  SendMessageW(edit->Handle(), WM_LBUTTONUP, 0, At(41, 5));
  EXPECT_EQ(edit->SelLength(), 9);
}
