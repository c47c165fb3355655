// Grid behaviours under Wine: the grid font reaching its columns, multi-selection kept
// across right clicks and drags, the overridable steps of painting and editing, and the
// border repainted when the look changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonEdit.h"
#include "grid/TabulonGrid.h"
#include "grid/TabulonThemesSupport.h"

using namespace tabulon;

namespace {

class BehaviourFrame : public fw::TCustomControl {
 public:
  using fw::TCustomControl::TCustomControl;
};

LPARAM Pt(int x, int y) { return MAKELPARAM(x, y); }

template <typename Grid>
struct Fixture {
  Fixture() {
    frame = std::make_unique<BehaviourFrame>(nullptr);
    frame->SetVisible(false);
    frame->SetBounds(0, 0, 400, 300);
    grid = new Grid(frame.get());
    grid->SetParent(frame.get());
    grid->SetBounds(0, 0, 300, 200);
    grid->SetOptions({TGridOption::goHeader, TGridOption::goGrid});
    grid->SetAppearanceOptions({});
    grid->SetEnableVisualStyles(false);
    for (const char16_t* name : {u"Name", u"Value"}) grid->Columns().template Add<TTabulonTextColumn>(name);
    for (int r = 0; r < 8; ++r) {
      int row = grid->AddRow(1);
      grid->SetCellText(0, row, u"n" + fw::IntToStr(r));
      grid->SetCellText(1, row, fw::IntToStr(r));
    }
    grid->HandleNeeded();
  }
  std::unique_ptr<BehaviourFrame> frame;
  Grid* grid = nullptr;
};

// Client y of the middle of a row (header 18, rows 16 + 1 line).
int RowY(int row) { return 18 + row * 17 + 8; }

std::vector<int> SelectedRows(TTabulon* g) {
  std::vector<int> rows;
  for (int r = 0; r < g->GetRowCount(); ++r)
    if (g->GetRowSelected(r)) rows.push_back(r);
  return rows;
}

// The grid's font colour reaches the columns that use the grid's font, and the caption of
// an empty grid is painted in it.
TEST(GridFont, ColourReachesParentFontColumnsAndTheCaption) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->Columns().GetColumn(0)->SetParentFont(true);
  auto* own = g->Columns().GetColumn(1);
  TGridFont red = own->Font();
  red.SetColor(fw::clBlue);
  own->SetFont(&red);
  ASSERT_FALSE(own->ParentFont());
  g->Font().SetColor(fw::clRed);
  EXPECT_EQ(g->GridFont().Color(), fw::clRed);
  EXPECT_EQ(g->Columns().GetColumn(0)->Font().Color(), fw::clRed);
  EXPECT_EQ(own->Font().Color(), fw::clBlue);
  // A column added later copies the grid's font with its colour.
  EXPECT_EQ(g->Columns().Add<TTabulonTextColumn>(u"Late")->Font().Color(), fw::clRed);
  g->ClearRows();
  g->SetCaption(u"WWWWWWWW");
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  int red_ = 0, black = 0;
  for (int x = 0; x < g->ClientWidth(); ++x)
    for (int y = 18; y < 18 + 24; ++y) {
      TColor p = b.Canvas().Pixel(x, y);
      if (p == fw::ColorToRGB(fw::clRed)) ++red_;
      if (p == fw::ColorToRGB(clWindowText)) ++black;
    }
  EXPECT_GT(red_, 10);
  EXPECT_EQ(black, 0);
}

class MultiSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    g = f.grid;
    g->SetOptions(g->Options() + TGridOptions{TGridOption::goMultiSelect, TGridOption::goSelectFullRow});
    g->SelectCell(0, 1, false, true, {});
    g->SelectCell(0, 3, false, true, {TShiftFlag::ssShift});
    ASSERT_EQ(SelectedRows(g), (std::vector<int>{1, 2, 3}));
  }
  Fixture<TTabulon> f;
  TTabulon* g = nullptr;
};

// A right click on a selected row keeps the selection (its context menu is for all of
// them); on an unselected row it selects that row alone.
TEST_F(MultiSelection, RightClickOnASelectedRowKeepsIt) {
  HWND h = g->Handle();
  SendMessageW(h, WM_RBUTTONDOWN, MK_RBUTTON, Pt(40, RowY(2)));
  SendMessageW(h, WM_RBUTTONUP, 0, Pt(40, RowY(2)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g->SelectedRow, 2);
  SendMessageW(h, WM_RBUTTONDOWN, MK_RBUTTON, Pt(40, RowY(6)));
  SendMessageW(h, WM_RBUTTONUP, 0, Pt(40, RowY(6)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{6}));
}

// Ctrl+Home and Ctrl+End pressed on the grid select the rows from the current one to the
// first or last and keep them, the end row toggled by Ctrl; Shift keeps the whole range.
TEST_F(MultiSelection, CtrlWithHomeOrEndSelectsTheRange) {
  HWND h = g->Handle();
  const auto press = [&](const std::vector<int>& modifiers, WPARAM key) {
    BYTE keys[256] = {};
    for (int m : modifiers) keys[m] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(h, WM_KEYDOWN, key, 1);
    SendMessageW(h, WM_KEYUP, key, 0xC0000001);
    BYTE none[256] = {};
    SetKeyboardState(none);
  };
  const struct {
    const char* what;
    std::vector<int> modifiers;
    WPARAM key;
    std::vector<int> selected;
  } cases[] = {
      {"Ctrl+Home", {VK_CONTROL}, VK_HOME, {1, 2, 3, 4, 5}},
      {"Ctrl+End", {VK_CONTROL}, VK_END, {5, 6}},
      {"Shift+Home", {VK_SHIFT}, VK_HOME, {0, 1, 2, 3, 4, 5}},
      {"Home", {}, VK_HOME, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g->SelectRow(5);
    ASSERT_EQ(SelectedRows(g), (std::vector<int>{5}));
    press(c.modifiers, c.key);
    EXPECT_EQ(SelectedRows(g), c.selected);
  }
}

// With automatic dragging a press on a selected row keeps the selection for the drag;
// a drag that is cancelled, and a press that never became a drag, leave the pressed row
// selected alone.
TEST_F(MultiSelection, DragOfSelectedRowsKeepsThemUntilCancelled) {
  HWND h = g->Handle();
  g->DragMode = fw::TDragMode::dmAutomatic;
  int ends = 0;
  g->OnEndDrag = [&](fw::TObject*, fw::TObject* target, int, int) {
    ++ends;
    EXPECT_EQ(target, nullptr);
  };
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, Pt(40, RowY(2)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(g->Dragging());
  g->CancelDrag();
  EXPECT_EQ(ends, 0);  // never started: no drag to end
  SendMessageW(h, WM_LBUTTONUP, 0, Pt(40, RowY(2)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{2}));

  g->SelectCell(0, 3, false, true, {TShiftFlag::ssShift});
  ASSERT_EQ(SelectedRows(g), (std::vector<int>{2, 3}));
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, Pt(40, RowY(3)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{2, 3}));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, Pt(40, RowY(3) + 40));  // the drag is under way
  SendMessageW(h, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{3}));
  SendMessageW(h, WM_LBUTTONUP, 0, Pt(40, RowY(3)));
  EXPECT_EQ(SelectedRows(g), (std::vector<int>{3}));
}

// A derived grid's overrides of the grid's steps are the ones that run: its column list
// class, the program drawing over headers and footers, the cell display set-up, the grid
// style change, and the editor's hooking and preparation.
struct InkBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

InkBox Ink(fw::TCanvas& c, const TRect& area, TColor background) {
  InkBox box;
  for (int x = area.Left; x < area.Right; ++x)
    for (int y = area.Top; y < area.Bottom; ++y)
      if (c.Pixel(x, y) != background) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

class DerivedColumns : public TTabulonColumns {
 public:
  using TTabulonColumns::TTabulonColumns;
};

struct StepsGrid : TTabulon {
  using TTabulon::TTabulon;
  TColumnsClass GetColumnsClass() const override {
    return [](TTabulonGridModel* g) -> TTabulonColumns* { return new DerivedColumns(g); };
  }
  void DrawHeaderCustom(int col, const TRect& r) override {
    headers.push_back(col);
    TTabulon::DrawHeaderCustom(col, r);
  }
  void DrawFooterCustom(int col, const TRect& r) override {
    footers.push_back(col);
    TTabulon::DrawFooterCustom(col, r);
  }
  void PrepareCellDisplay(int col, int row, TColumnDisplay& display) override {
    ++displays;
    EXPECT_EQ(display.Column, Columns().GetColumn(col));
    if (col == 1 && row == 0) display.ClientRect.Left += 40;  // the text moves right
  }
  bool PrepareCellFont(int col, int row, TCellState state, TColumnDisplay& display) override {
    bool paint = TTabulon::PrepareCellFont(col, row, state, display);
    return paint && !(col == 0 && row == 1);  // that cell's content is left out
  }
  void GridStyleChanged() override { ++styleChanges; }
  void HookEditorEvents() override {
    ++hooks;
    TTabulon::HookEditorEvents();
  }
  void EditorPrepared() override {
    ++prepared;
    EXPECT_EQ(EditorControl()->Text(), u"n2");
  }
  std::vector<int> headers, footers;
  int displays = 0, styleChanges = 0, hooks = 0, prepared = 0;
};

TEST(GridSteps, DerivedGridsOverridesRun) {
  Fixture<StepsGrid> f;
  StepsGrid* g = f.grid;
  EXPECT_NE(dynamic_cast<DerivedColumns*>(&g->Columns()), nullptr);
  g->SetOptions(g->Options() + TGridOptions{TGridOption::goFooter});
  int events = 0;
  g->OnCustomDrawHeader = [&](fw::TObject*, int, TRect) { ++events; };
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(g->headers, (std::vector<int>{0, 1}));
  EXPECT_EQ(g->footers, (std::vector<int>{0, 1}));
  EXPECT_EQ(events, 2);  // the base step still raises the event
  EXPECT_GE(g->displays, 2 * 8);
  // Nothing of the text of cell (1, 0) is left of x 80 + 2 + 40.
  for (int x = 82; x < 80 + 40; ++x)
    for (int y = 18 + 2; y < 18 + 14; ++y) ASSERT_EQ(b.Canvas().Pixel(x, y), fw::ColorToRGB(clWindow)) << x << "," << y;
  // Cell (0, 1) shows no content where PrepareCellFont said so; cell (0, 2) does.
  const TColor window = fw::ColorToRGB(clWindow);
  EXPECT_EQ(Ink(b.Canvas(), {1, 18 + 17 + 1, 78, 18 + 2 * 17 - 1}, window).right, -1);
  EXPECT_GE(Ink(b.Canvas(), {1, 18 + 2 * 17 + 1, 78, 18 + 3 * 17 - 1}, window).right, 0);
  g->SetGridStyle(TGridStyle::gsSlides);
  g->SetGridStyle(TGridStyle::gsSlides);
  g->SetGridStyle(TGridStyle::gsReport);
  EXPECT_EQ(g->styleChanges, 2);
  auto* c = g->Columns().GetColumn(0);
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  g->EditCell(0, 2, u"");
  EXPECT_EQ(g->hooks, 1);
  EXPECT_EQ(g->prepared, 1);
}

// A 10 x 10 lime glyph whose bottom-left pixel (fuchsia) names the transparent colour.
void MakeGlyph(fw::TBitmap& g) {
  g.SetSize(10, 10);
  g.Canvas().Brush().SetColor(fw::clLime);
  g.Canvas().FillRect({0, 0, 10, 10});
  g.Canvas().SetPixel(0, 9, fw::clFuchsia);
}


// Header and footer glyphs: beside the caption on the left, centred vertically, with the
// transparent colour left out; an image-only header measures as wide as its glyph.
TEST(HeaderFooterGlyphs, PaintedBesideTheCaptionAndMeasured) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->SetOptions(g->Options() + TGridOptions{TGridOption::goFooter});
  auto* c = g->Columns().GetColumn(0);
  fw::TBitmap glyph;
  MakeGlyph(glyph);
  c->Header().SetGlyph(glyph);
  EXPECT_EQ(c->Header().Glyph().TransparentColor(), fw::clFuchsia);
  c->Header().SetDisplayMode(TDisplayMode::dmTextAndImage);
  c->Footer().SetGlyph(glyph);
  c->Footer().SetDisplayMode(TDisplayMode::dmTextAndImage);
  c->Footer().SetCaption(u"Sum");
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  fw::TCanvas& cv = b.Canvas();
  const TColor lime = fw::ColorToRGB(fw::clLime);
  // Header 0..18: glyph at x 3..12, y 4..13; its bottom-left pixel shows the face.
  EXPECT_EQ(cv.Pixel(3, 4), lime);
  EXPECT_EQ(cv.Pixel(12, 12), lime);
  EXPECT_EQ(cv.Pixel(3, 13), fw::ColorToRGB(clBtnFace));
  EXPECT_NE(cv.Pixel(13, 8), lime);
  // The caption starts after the glyph: no text ink between the glyph and x 15.
  EXPECT_EQ(cv.Pixel(14, 9), fw::ColorToRGB(clBtnFace));
  // Footer: client height 200 - 22 is its top, + 4 the part, 18 tall: glyph top 182 + 4.
  int footerTop = g->ClientHeight() - 18;
  EXPECT_EQ(cv.Pixel(3, footerTop + 4), lime);
  EXPECT_EQ(cv.Pixel(3, footerTop + 4 + 9), fw::ColorToRGB(clWindow));
  InkBox text = Ink(cv, {13, footerTop + 1, 78, g->ClientHeight() - 2}, fw::ColorToRGB(clWindow));
  EXPECT_GE(text.left, 15);
  EXPECT_GT(text.right, 20);
  // Measuring: an image-only header is as wide as its glyph, plus the style's margin 2.
  c->Header().SetDisplayMode(TDisplayMode::dmImageOnly);
  EXPECT_EQ(g->MeasureHeaderWidth(c), 10 + 2);
  c->Header().SetDisplayMode(TDisplayMode::dmTextAndImage);
  int textWidth = g->Canvas().TextWidth(c->Header().Caption());
  EXPECT_EQ(g->MeasureHeaderWidth(c), 10 + textWidth + 2 + 2);
}

// A glyph edited in place (resized, drawn on) takes its bottom-left pixel's colour as
// transparent and reports the part's change, as an assigned one does.
TEST(HeaderFooterGlyphs, EditedInPlaceBecomesTransparentAndReportsTheChange) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  auto* c = g->Columns().GetColumn(0);
  for (TColumnPart* part : {static_cast<TColumnPart*>(&c->Header()), static_cast<TColumnPart*>(&c->Footer())}) {
    int changes = 0;
    fw::TNotifyEvent own = part->OnChange;
    part->OnChange = [&, own](fw::TObject* sender) {
      ++changes;
      if (own) own(sender);
    };
    MakeGlyph(part->Glyph());
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(part->Glyph().Transparent());
    EXPECT_EQ(part->Glyph().TransparentColor(), fw::clFuchsia);
    changes = 0;
    part->Glyph().Canvas().SetPixel(0, 9, fw::clBlue);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(part->Glyph().TransparentColor(), fw::ColorToRGB(fw::clBlue));
    part->OnChange = own;
  }
  // Painted with the new transparent colour: the header face shows at the blue pixel.
  c->Header().SetDisplayMode(TDisplayMode::dmTextAndImage);
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(b.Canvas().Pixel(3, 13), fw::ColorToRGB(clBtnFace));
  EXPECT_EQ(b.Canvas().Pixel(3, 4), fw::ColorToRGB(fw::clLime));
}

// A vertical header caption is drawn rotated: its ink is taller than wide, where the
// same caption lying flat is wider than tall.
TEST(HeaderCaption, VerticalCaptionIsRotated) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->SetHeaderSize(70);
  g->SetHeaderStyle(THeaderStyle::hsFlatBorders);
  auto* c = g->Columns().GetColumn(0);
  c->Header().SetCaption(u"WWWWWW");
  auto shot = [&] {
    fw::TBitmap b;
    b.SetSize(g->ClientWidth(), g->ClientHeight());
    g->PaintTo(b.Canvas().Handle());
    return Ink(b.Canvas(), {1, 1, 78, 68}, fw::ColorToRGB(clBtnFace));
  };
  InkBox flat = shot();
  ASSERT_GT(flat.Width(), flat.Height());
  c->Header().SetOrientation(THeaderOrientation::hoVertical);
  InkBox upright = shot();
  ASSERT_GE(upright.right, 0);
  EXPECT_GT(upright.Height(), 2 * upright.Width());
}

// Measuring sees the cell as painting does: its state, the program's colouring event,
// bold selected text, and the column's wrap kind.
TEST(Measuring, CellsAreMeasuredAsTheyArePainted) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  auto* c = g->Columns().GetColumn(0);
  g->SetCellText(0, 0, u"WWWWWWWWWW");
  int plain = g->MeasureCellWidth(0, 0);
  ASSERT_GT(plain, 30);
  g->SetAppearanceOptions({TAppearanceOption::aoBoldTextSelection});
  g->SelectCell(0, 0, false, true, {});
  int bold = g->MeasureCellWidth(0, 0);
  EXPECT_GT(bold, plain);
  c->SetWidth(plain + 5);
  EXPECT_FALSE(g->CellTextFits(0, 0));
  std::vector<TCellState> states;
  g->OnCellColoring = [&](fw::TObject*, int, int, TColor&, TColor&, TCellState state) { states.push_back(state); };
  EXPECT_EQ(g->MeasureCellWidth(0, 0), bold);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_TRUE(states[0].Contains(TCellStateFlag::csSelected));
  EXPECT_TRUE(states[0].Contains(TCellStateFlag::csBoldTextSelection));
  g->OnCellColoring = nullptr;
  // A word-wrapped column measures the widest of its broken lines.
  g->SetCellText(0, 1, u"aa bb cc dd ee ff gg hh");
  c->SetWidth(60);
  int oneLine = g->MeasureCellWidth(0, 1);
  ASSERT_GT(oneLine, 60);
  c->SetWrapKind(TWrapKind::wkWordWrap);
  int wrapped = g->MeasureCellWidth(0, 1);
  EXPECT_LE(wrapped, 60 - 4);
  EXPECT_GT(wrapped, 0);
}

// A cell is measured with its row's tree indent in the display's level (a display that
// indents tree rows can measure the room it takes): best fit, row sizing and the fit test.
struct LevelRecordingDisplay : TTextColumnDisplay {
  using TTextColumnDisplay::TTextColumnDisplay;
  int GetContentWidth() override {
    levels.push_back(RowLevel);
    return TTextColumnDisplay::GetContentWidth();
  }
  int GetContentHeight() override {
    levels.push_back(RowLevel);
    return TTextColumnDisplay::GetContentHeight();
  }
  std::vector<int> levels;
};

TEST(Measuring, TheDisplayGetsTheRowsIndent) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->ClearRows();
  g->AddRow(1);
  g->InsertChildRow(0, true);
  g->InsertChildRow(1, true);
  ASSERT_EQ(g->GetRowCount(), 3);
  ASSERT_EQ(g->GetRowIndent(2), 2);
  auto* c = g->Columns().GetColumn(0);
  c->Display = std::make_unique<LevelRecordingDisplay>(c);
  auto& d = static_cast<LevelRecordingDisplay&>(*c->Display);
  g->BestFitColumn(0, 1, false);
  EXPECT_EQ(d.levels, (std::vector<int>{0, 1, 2}));
  d.levels.clear();
  g->AutoSizeRow(2);
  EXPECT_EQ(d.levels, (std::vector<int>{2}));
  d.levels.clear();
  g->CellTextFits(0, 1);
  EXPECT_EQ(d.levels, (std::vector<int>{1}));
}

// The border is painted again at once when the header style, the visual styles or the
// appearance options change (an Office style frames the window in its own colour).
struct BorderCountingGrid : TTabulon {
  using TTabulon::TTabulon;
  void WMNCPaint(fw::TMessage& m) override {
    ++borderPaints;
    TTabulon::WMNCPaint(m);
  }
  int borderPaints = 0;
};

TEST(GridBorder, LookChangesRepaintTheBorder) {
  Fixture<BorderCountingGrid> f;
  BorderCountingGrid* g = f.grid;
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"header style", [&] { g->SetHeaderStyle(THeaderStyle::hsOffice2010); }},
      {"visual styles", [&] { g->SetEnableVisualStyles(true); }},
      {"appearance options", [&] { g->SetAppearanceOptions({TAppearanceOption::ao3DGridLines}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int before = g->borderPaints;
    c.change();
    EXPECT_EQ(g->borderPaints, before + 1);
  }
}

// Slides: each slide is clipped to itself (a caption above a cell at the slide's top does
// not reach into the slide before), a raised line in the grid's colour runs above each
// slide with 3D grid lines, and the header band right of the headers is the grid's colour
// or an empty themed header.
TEST(SlidesPainting, SlidesAreClippedAndRaised) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->SetGridStyle(TGridStyle::gsSlides);
  g->SetSlideSize(40);
  g->SetColor(fw::clYellow);
  g->SetSlidesOptions({TSlidesOption::soHideSelection});
  auto* c = g->Columns().GetColumn(0);
  c->SlideBounds().SetTop(2);
  c->SlideBounds().SetLeft(60);
  c->SlideBounds().SetWidth(100);
  c->SetSlideCaption(u"WWWWWWWWWW");
  c->SetSlideCaptionLocation(TSlideCaptionLocation::clTop);
  g->Columns().GetColumn(1)->SlideBounds().SetTop(20);
  auto shot = [&] {
    auto b = std::make_unique<fw::TBitmap>();
    b->SetSize(g->ClientWidth(), g->ClientHeight());
    b->Canvas().Brush().SetColor(fw::clFuchsia);
    b->Canvas().FillRect({0, 0, g->ClientWidth(), g->ClientHeight()});
    g->PaintTo(b->Canvas().Handle());
    return b;
  };
  g->SetOptions({TGridOption::goHeader});
  g->SetEnableVisualStyles(true);
  auto b = shot();
  // Slide 0 spans y 18..58; the caption of slide 1's cell would end at 58 + 2 - 2.
  InkBox ink = Ink(b->Canvas(), {90, 40, 160, 58}, fw::ColorToRGB(fw::clYellow));
  EXPECT_LT(ink.right, 0) << "caption ink at " << ink.left << "," << ink.top;
  // Right of the two headers (160 wide): the grid's colour or a themed header, never the
  // bitmap's background.
  EXPECT_NE(b->Canvas().Pixel(250, 9), fw::ColorToRGB(fw::clFuchsia));
  if (ThemesActive()) {
    EXPECT_NE(b->Canvas().Pixel(250, 9), fw::ColorToRGB(fw::clYellow));
  }
  g->SetEnableVisualStyles(false);
  EXPECT_EQ(shot()->Canvas().Pixel(250, 9), fw::ColorToRGB(fw::clYellow));
  g->SetOptions({TGridOption::goHeader, TGridOption::goGrid});
  g->SetAppearanceOptions({TAppearanceOption::ao3DGridLines});
  b = shot();
  EXPECT_EQ(b->Canvas().Pixel(250, 18), fw::ColorToRGB(fw::clYellow));  // above the first slide
}

// The grid's right-to-left mode reaches the cell displays and the style display.
struct BiDiGrid : TTabulon {
  using TTabulon::TTabulon;
  void PrepareCellDisplay(int, int, TColumnDisplay& display) override {
    ++cells;
    if (display.RightToLeft) ++rightToLeft;
  }
  int cells = 0, rightToLeft = 0;
};

TEST(GridBiDi, RightToLeftReachesThePainters) {
  Fixture<BiDiGrid> f;
  BiDiGrid* g = f.grid;
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  ASSERT_GT(g->cells, 0);
  EXPECT_EQ(g->rightToLeft, 0);
  EXPECT_FALSE(g->StyleDisplay().RightToLeft);
  g->SetBiDiMode(TBiDiMode::bdRightToLeft);
  g->cells = 0;
  g->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(g->rightToLeft, g->cells);
  EXPECT_TRUE(g->StyleDisplay().RightToLeft);
}

// The sort arrow stands 19 pixels right of the caption's measured width, which is the
// caption's width + 2 also for an empty caption: for column 0 (left edge 0, caption at
// 2) the engraved arrow's bottom line runs from x 2 + 2 + 19 = 23 to 30 at y 5 + 6.
TEST(SortArrow, StandsRightOfAnEmptyCaptionsWidthToo) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  auto* c = g->Columns().GetColumn(0);
  c->Header().SetCaption(u"");
  c->SetSorted(true);
  c->SetSortKind(TSortKind::skAscending);
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  const TColor shadow = fw::ColorToRGB(clBtnShadow);
  for (int x = 23; x <= 30; ++x) EXPECT_EQ(b.Canvas().Pixel(x, 11), shadow) << x;
  EXPECT_NE(b.Canvas().Pixel(21, 11), shadow);
  EXPECT_NE(b.Canvas().Pixel(22, 11), shadow);
}

// The Office 2010 header style has its own sort arrow: black outline, blue-grey fill;
// the 2007 style keeps the common arrow.
TEST(SortArrow, Office2010DrawsItsOwn) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->Columns().GetColumn(0)->SetSorted(true);
  const TColor fill = fw::RGBColor(165, 172, 181);
  auto count = [&](THeaderStyle style, TColor color) {
    g->SetHeaderStyle(style);
    fw::TBitmap b;
    b.SetSize(g->ClientWidth(), g->ClientHeight());
    g->PaintTo(b.Canvas().Handle());
    int n = 0;
    for (int x = 30; x < 78; ++x)
      for (int y = 2; y < 16; ++y) n += b.Canvas().Pixel(x, y) == color;
    return n;
  };
  for (bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    g->Columns().GetColumn(0)->SetSortKind(ascending ? TSortKind::skAscending : TSortKind::skDescending);
    EXPECT_GT(count(THeaderStyle::hsOffice2010, fill), 3);
    EXPECT_GT(count(THeaderStyle::hsOffice2010, fw::clBlack), 8);
    EXPECT_EQ(count(THeaderStyle::hsOffice2007, fill), 0);
  }
}

// A column's interaction object follows the mouse: presses and releases on its cells
// (with coEditing), moves over them and the pointer leaving a cell, with points relative
// to the cell; it is handed the grid's canvas in its column's font.
struct MousePlay : TColumnPlay {
  using TColumnPlay::TColumnPlay;
  void MouseDown(int, TShiftState, TPoint p) override {
    log.push_back({'d', p});
    // It may measure or draw on the canvas it is handed, in its column's font.
    pressFontSize = Canvas ? Canvas->Font().Size() : -1;
    pressFontBold = Canvas && Canvas->Font().Style().Contains(fw::TFontStyle::fsBold);
  }
  void MouseMove(TShiftState, TPoint p) override { log.push_back({'m', p}); }
  void MouseUp(int, TShiftState, TPoint p) override { log.push_back({'u', p}); }
  void MouseLeave() override { log.push_back({'l', {Col, Row}}); }
  std::vector<std::pair<char, TPoint>> log;
  int pressFontSize = 0;
  bool pressFontBold = false;
};

struct MousePlayColumn : TTabulonCustomColumn {
  explicit MousePlayColumn(fw::TComponent* owner) : TTabulonCustomColumn(owner) { CreatePlay(); }
  TPlayClass GetPlayClass() const override {
    return [](TTabulonCustomColumn* c) -> TColumnPlay* { return new MousePlay(c); };
  }
};

// The cell an interaction object works on is painted through the object, which takes
// the cell's boolean as painting read it; the other cells of its column are painted by the
// display alone.
struct PaintingPlay : TColumnPlay {
  using TColumnPlay::TColumnPlay;
  void Paint(TColumnDisplayBase& display) override {
    ++paints;
    TColumnPlay::Paint(display);
    // Its own look over the display's: a black bar at the cell's left edge.
    auto& d = static_cast<TColumnDisplay&>(display);
    d.Canvas->Brush().SetColor(fw::clBlack);
    d.Canvas->FillRect({d.ClientRect.Left, d.ClientRect.Top, d.ClientRect.Left + 2, d.ClientRect.Bottom});
  }
  int paints = 0;
};

struct PaintingPlayColumn : TTabulonCustomColumn {
  explicit PaintingPlayColumn(fw::TComponent* owner) : TTabulonCustomColumn(owner) {
    SetCellKind(1);
    CreatePlay();
  }
  TPlayClass GetPlayClass() const override {
    return [](TTabulonCustomColumn* c) -> TColumnPlay* { return new PaintingPlay(c); };
  }
};

TEST(GridPlayPaint, TheObjectsCellIsPaintedThroughIt) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  auto* col = g->Columns().Add<PaintingPlayColumn>(u"Play");  // list index 2, x 160..240
  auto& play = static_cast<PaintingPlay&>(*col->Play);
  g->GetCell(2, 3)->SetAsBoolean(true);
  auto shot = [&](fw::TBitmap& b) {
    b.SetSize(g->ClientWidth(), g->ClientHeight());
    g->PaintTo(b.Canvas().Handle());
  };
  fw::TBitmap before;
  shot(before);
  EXPECT_EQ(play.paints, 0);  // it works on no cell yet
  SendMessageW(g->Handle(), WM_MOUSEMOVE, 0, Pt(170, RowY(3)));
  ASSERT_EQ(play.Row, 3);
  play.BoolValue = false;
  fw::TBitmap after;
  shot(after);
  EXPECT_EQ(play.paints, 1);
  EXPECT_TRUE(play.BoolValue);
  TRect cell = g->GetCellRect(2, 3);
  EXPECT_EQ(after.Canvas().Pixel(cell.Left + 1, cell.Top + 4), fw::ColorToRGB(fw::clBlack));
  EXPECT_NE(before.Canvas().Pixel(cell.Left + 1, cell.Top + 4), fw::ColorToRGB(fw::clBlack));
  TRect other = g->GetCellRect(2, 2);
  EXPECT_NE(after.Canvas().Pixel(other.Left + 1, other.Top + 4), fw::ColorToRGB(fw::clBlack));
}

TEST(GridPlayMouse, PressesMovesAndReleasesReachTheObject) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  auto* col = g->Columns().Add<MousePlayColumn>(u"Play");  // list index 2, x 160..240
  col->SetOptions(col->Options() + TColumnOptions{TColumnOption::coEditing});
  auto& play = static_cast<MousePlay&>(*col->Play);
  TGridFont font = col->Font();
  font.SetSize(15);
  font.SetStyle({TFontStyle::fsBold});
  col->SetFont(&font);
  HWND h = g->Handle();
  int y = RowY(1);
  SendMessageW(h, WM_MOUSEMOVE, 0, Pt(165, y));
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, Pt(170, y));
  SendMessageW(h, WM_LBUTTONUP, 0, Pt(170, y));
  SendMessageW(h, WM_MOUSEMOVE, 0, Pt(40, y));  // onto a cell of another column
  int top = g->GetCellRect(2, 1).Top;
  // Moves come with every mouse message the framework turns into a move; compare the
  // order of the kinds and the points of the press and release.
  std::vector<std::pair<char, TPoint>> got;
  for (auto& e : play.log)
    if (got.empty() || got.back().first != e.first || e.first != 'm') got.push_back(e);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.front().first, 'm');
  EXPECT_EQ(got.front().second, (TPoint{5, y - top}));
  auto find = [&](char k) {
    for (auto& e : got)
      if (e.first == k) return e.second;
    return TPoint{-1, -1};
  };
  EXPECT_EQ(find('d'), (TPoint{10, y - top}));
  EXPECT_EQ(play.pressFontSize, 15);
  EXPECT_TRUE(play.pressFontBold);
  EXPECT_EQ(find('u'), (TPoint{10, y - top}));
  EXPECT_EQ(got.back().first, 'l');
  EXPECT_EQ(got.back().second, (TPoint{2, 1}));
  // ReadOnly: no press reaches it.
  g->ReadOnly = true;
  play.log.clear();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, Pt(170, y));
  SendMessageW(h, WM_LBUTTONUP, 0, Pt(170, y));
  for (auto& e : play.log) EXPECT_TRUE(e.first != 'd' && e.first != 'u');
}

// A footer paints nothing outside itself: a glyph taller than the footer is cut.
TEST(HeaderFooterGlyphs, FooterContentIsClippedToTheFooter) {
  Fixture<TTabulon> f;
  TTabulon* g = f.grid;
  g->SetOptions(g->Options() + TGridOptions{TGridOption::goFooter});
  auto* c = g->Columns().GetColumn(0);
  fw::TBitmap tall;
  tall.SetSize(10, 40);
  tall.Canvas().Brush().SetColor(fw::clLime);
  tall.Canvas().FillRect({0, 0, 10, 40});
  tall.Canvas().SetPixel(0, 39, fw::clFuchsia);
  c->Footer().SetGlyph(tall);
  c->Footer().SetDisplayMode(TDisplayMode::dmImageOnly);
  fw::TBitmap b;
  b.SetSize(g->ClientWidth(), g->ClientHeight());
  g->PaintTo(b.Canvas().Handle());
  int footerTop = g->GetFooterRect().Top + 4;
  EXPECT_EQ(b.Canvas().Pixel(5, footerTop), fw::ColorToRGB(fw::clLime));
  for (int y = footerTop - 20; y < footerTop; ++y) EXPECT_NE(b.Canvas().Pixel(5, y), fw::ColorToRGB(fw::clLime)) << y;

}

}  // namespace
