/*
 * Keeps the state and behaviour of a grid control: it turns rows and columns into pixels, changes
 * the row store, and runs selection, scrolling and in-place editing. Keys, scroll-bar hooks,
 * column callbacks and direct calls come in; they update the stores, then shift or invalidate
 * pixels through Host* calls and raise On* events. FirstRow, the selected cell, the edit state and
 * the first and last visible row indexes are shared row or column indexes, so code that adds,
 * removes or moves rows has to adjust them with the store. Between BeginUpdate and EndUpdate much
 * of the painting is held back and then done once.
 */
#include "grid/TabulonGridModel.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "grid/TabulonSharedCommon.h"

namespace tabulon {

using fw::UnicodeString;

// ---- colours --------------------------------------------------------------------------

TColor ShadeBy10(TColor c) {
  // Scales a channel by 245/256 in integers, about four percent darker: 200 gives 49000 >> 8 =
  // 191, and 255 gives 244. Zero stays zero, so black does not change.
  auto ch = [](int v) { return (245 * v) >> 8; };
  return RGBColor(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
}

TColor TTabulonGridModel::HostSysColor(TColor color) const { return ResolveColor(color); }

// The colour is resolved before it is shaded, because ShadeBy10 takes the red, green and blue
// channels apart and needs a real RGB value for that.
TColor TTabulonGridModel::ShadeColor(TColor c) const { return ShadeBy10(HostSysColor(c)); }

// ---- construction ---------------------------------------------------------------------

TTabulonGridModel::TTabulonGridModel() { UpdateGridLineWidths(); }

namespace {
TTabulonColumns* MakeGridColumns(TTabulonGridModel* grid) { return new TTabulonColumns(grid); }
}  // namespace

TColumnsClass TTabulonGridModel::GetColumnsClass() const { return &MakeGridColumns; }

// Builds the column list on first demand, even from const callers, hence the const_cast. Once
// GridDestroying is set nothing is built, so the result can be null during teardown.
TTabulonColumns* TTabulonGridModel::EnsureColumns() const {
  if (!columns_ && !GridDestroying) const_cast<TTabulonGridModel*>(this)->MakeColumnList();
  return columns_.get();
}

void TTabulonGridModel::MakeColumnList() {
  // Made on first use rather than in the constructor, so that the class a derived grid
  // answers is the one used.
  TColumnsClass cls = GetColumnsClass();
  // A derived grid whose GetColumnsClass answers null still gets a list, from the stock factory.
  columns_.reset(cls ? cls(this) : MakeGridColumns(this));
  columns_->StructureChanging = [this](TTabulonColumns*, int kind, int a, int b) { ColumnListChanged(kind, a, b); };
  columns_->StructureChanged = [this](TTabulonColumns*, int kind, int a, int b) { ColumnsRealigned(kind, a, b); };
  // The callback delivers kind before value, while ColumnChanged takes value before kind; the swap
  // here is needed, and as both are ints the compiler would not notice a mistake.
  columns_->ColumnChanged = [this](TTabulonColumns*, TTabulonCustomColumn* c, int kind, int value) {
    ColumnChanged(c, value, kind);
  };
  // The cell store is given a raw pointer to the column list, so it is made after the list and
  // released before it in the destructor.
  cells_ = std::make_unique<TCells>(this, columns_.get());
  cells_->DefaultRowHeight = rowSize_;
  cells_->OnCellChange = [this](fw::TObject*, int col, int row) { CellChangeHandler(col, row); };
  // Without an OnCompare handler r keeps the value it came in with, so the result prepared by the
  // caller stands.
  cells_->OnCompareCells = [this](fw::TObject*, TCell* a, TCell* b, int& r) {
    if (OnCompare) OnCompare(Sender(), a, b, r);
  };
}

TTabulonGridModel::~TTabulonGridModel() {
  // Set before anything is released, so that a request for the columns during teardown does not
  // make EnsureColumns build a fresh list.
  GridDestroying = true;
  cells_.reset();
  columns_.reset();
}

// Gives both bars their two hooks. GetScrollDelta turns a change of position into pixels, and for
// the vertical bar also moves FirstRow; ScrollContents then shifts that many pixels. The
// horizontal hook moves the in-place editor along with the cells.
void TTabulonGridModel::WireScrollBars() {
  VertBar().GetScrollDelta = [this](int o, int n) { return GetVertScrollDelta(o, n); };
  VertBar().ScrollContents = [this](int d) { if (d != 0) HostScrollArea(GetBodyRect(), 0, d); };
  HorzBar().GetScrollDelta = [this](int o, int n) { return GetHorzScrollDelta(o, n); };
  HorzBar().ScrollContents = [this](int d) {
    if (d == 0) return;
    // The indicator strip and the fixed columns stay put in a horizontal scroll, so the area
    // starts to the right of them.
    TRect area = GetScrollingArea();
    HostScrollArea(area, d, 0);
    UpdateEditorBounds();
  };
  InitScrollBars();
}

// These are starting values; UpdateHorzScrollBar and UpdateVertScrollBar replace the large steps
// once the page size is known.
void TTabulonGridModel::InitScrollBars() {
  HorzBar().LargeChange = 10;
  HorzBar().SmallChange = 5;
  VertBar().LargeChange = 10;
  VertBar().SetAutoHide(hideScrollBar_);
}

// ---- properties -----------------------------------------------------------------------

void TTabulonGridModel::UpdateGridLineWidths() {
  // Indexes 0 to 3 hold the line widths at the left, top, right and bottom of a cell, and index 4
  // the lines between two rows. With both directions drawn the result is 0,0,1,1,1, or 1,1,1,1,2
  // with 3D lines; without goGrid it is zero throughout. The geometry code reads these numbers, so
  // they must be refreshed whenever the options or the line style change.
  for (int& w : GridLineWidths) w = 0;
  if (options_.Contains(TGridOption::goGrid)) {
    bool threeD = appearanceOptions_.Contains(TAppearanceOption::ao3DGridLines);
    // lsActiveHorzOnly counts as a horizontal style here, so it gets no vertical line width.
    if (gridLinesStyle_ != TGridLinesStyle::lsHorizontalOnly && gridLinesStyle_ != TGridLinesStyle::lsActiveHorzOnly) {
      GridLineWidths[2] = 1;
      if (threeD) GridLineWidths[0] = 1;
    }
    if (gridLinesStyle_ != TGridLinesStyle::lsVerticalOnly) {
      GridLineWidths[3] = 1;
      if (threeD) GridLineWidths[1] = 1;
    }
  }
  // This is the gap added to a row's height when stepping from one row to the next.
  GridLineWidths[4] = GridLineWidths[1] + GridLineWidths[3];
}

void TTabulonGridModel::SetAppearanceOptions(TAppearanceOptions v) {
  appearanceOptions_ = v;
  // The widths depend on ao3DGridLines, so they are recomputed before the repaint is requested.
  UpdateGridLineWidths();
  HostInvalidate();
  HostRepaintBorder();
}

void TTabulonGridModel::SetCaption(const UnicodeString& v) {
  caption_ = v;
  // The invalidated band has the height of the body but the full client width, because the body
  // rectangle can end at the last column, short of the client edge.
  TRect body = GetBodyRect();
  HostInvalidateRect({0, body.Top, HostClientWidth(), body.Bottom});
}

void TTabulonGridModel::SetGridStyle(TGridStyle v) {
  if (v == gridStyle_) return;
  gridStyle_ = v;
  GridStyleChanged();
  // The slide layout works without the input line, so an editor is closed and the focus leaves
  // that line. OnEndEditing can refuse the closing; the UpdateEditorBounds below then places the
  // surviving editor by the new geometry.
  if (v == TGridStyle::gsSlides) {
    EndEditing();
    SetInputFocused(false);
  }
  HostInvalidate();
  UpdateEditorBounds();
  UpdateHorzScrollBar();
  UpdateVertScrollBar();
}

void TTabulonGridModel::SetGridLinesStyle(TGridLinesStyle v) {
  gridLinesStyle_ = v;
  UpdateGridLineWidths();
  HostInvalidate();
}

void TTabulonGridModel::SetHeaderStyle(THeaderStyle v) {
  if (v == headerStyle_) return;
  headerStyle_ = v;
  HostInvalidate();
  HostRepaintBorder();
}

void TTabulonGridModel::SetHighlightedTextColor(TColor v) {
  highlightedTextColor_ = v;
  RefreshSelection();
}

// Repaints what shows the selection: the input line when it has the focus, then the one selected
// cell, or in full-row mode the selected rows on screen.
void TTabulonGridModel::RefreshSelection() {
  if (inputFocused_) RefreshPart(gpInput);
  if (GetRowCount() == 0 || Columns().Count() == 0) return;
  if (!options_.Contains(TGridOption::goSelectFullRow)) {
    RefreshCell(SelectedColumn, SelectedRow);
    return;
  }
  // Only the rows on screen can need it.
  TRect body = GetBodyRect();
  int y = body.Top;
  for (int r = FirstRow; r < GetRowCount() && y <= body.Bottom; ++r) {
    if (!GetRowVisible(r)) continue;
    // The current row is repainted even when it is not selected, so that a highlight it has just
    // lost disappears.
    if (GetRowSelected(r) || r == SelectedRow) RefreshRow(r);
    y += GetRowHeight(r) + GridLineWidths[4];
  }
}

void TTabulonGridModel::SetOptions(TGridOptions v) {
  // The comparison has to be made before options_ is overwritten. The realignment and the event
  // follow the assignment, so they already see the new options.
  bool indicatorChanged = v.Contains(TGridOption::goIndicator) != options_.Contains(TGridOption::goIndicator);
  options_ = v;
  if (indicatorChanged) {
    Columns().Realign(false);
    if (OnIndicatorChanged) OnIndicatorChanged(Sender());
  }
  UpdateGridLineWidths();
  HostInvalidate();
  UpdateEditorBounds();
  UpdateHorzScrollBar();
}

void TTabulonGridModel::SetRowSize(int v) {
  // Sizes below 1 are ignored and the previous size stays.
  if (v < 1) return;
  rowSize_ = v;
  RefreshPart(gpBody);
  RefreshPart(gpInput);
  RefreshPart(gpIndicator);
  UpdateEditorBounds();
  Cells().DefaultRowHeight = v;
}

// Changes the row count by the difference between the old and new start count, not to the new
// count itself. With a start count of 5 and 8 rows present, setting 7 adds two rows and makes 10.
void TTabulonGridModel::SetStartRowCount(int v) {
  if (v < 0 || v == startRowCount_) return;
  if (v > startRowCount_) {
    AddRow(v - startRowCount_);
  } else {
    // Shrinking removes rows from the top. A start count of 5, 8 rows and a new value of 3 gives
    // min(5, 8) - 3 = 2 deletions; with just 2 rows present the result is negative and nothing
    // goes. The row count is tested again in the loop because DeleteRow takes the children of a
    // row with it.
    int deletions = std::min(startRowCount_, GetRowCount()) - v;
    for (int i = 0; i < deletions && GetRowCount() > 0; ++i) DeleteRow(0);
  }
  startRowCount_ = v;
  HostInvalidate();
}

void TTabulonGridModel::EndUpdate() {
  // Calls nest, and the outermost one repaints. A surplus call leaves the counter at zero, and
  // still repaints.
  if (updateCount_ > 0) --updateCount_;
  if (updateCount_ != 0) return;
  RefreshPart(gpBody);
  RefreshPart(gpHeader);
  RefreshPart(gpFooter);
  RefreshPart(gpIndicator);
  UpdateVertScrollBar();
}

// ---- geometry -------------------------------------------------------------------------

TRect TTabulonGridModel::GetBodyRect() {
  // The body is what remains between header, input line, indicator and footer. In report style it
  // also ends at the last column, so it can be narrower than the window; in slide style it reaches
  // the client's right and bottom edges.
  int cw = HostClientWidth(), ch = HostClientHeight();
  if (gridStyle_ == TGridStyle::gsSlides) {
    TRect r{0, 0, cw, ch};
    if (options_.Contains(TGridOption::goIndicator)) r.Left += IndicatorWidth;
    if (options_.Contains(TGridOption::goHeader)) r.Top += headerSize_;
    return r;
  }
  TRect r;
  r.Left = IndicatorSize();
  r.Top = options_.Contains(TGridOption::goHeader) ? headerSize_ : 0;
  // The same height as in GetInputLineRect: the input size, 6 pixels and the bottom line. The two
  // must stay equal, or the body would overlap the input line or leave a gap below it.
  if (options_.Contains(TGridOption::goInput)) r.Top += inputSize_ + 6 + GridLineWidths[3];
  // With an indicator of 12, columns of 300 in total, a scroll of 50 and a client width of 400,
  // the right edge is min(262, 400) = 262.
  r.Right = std::min(r.Left + Columns().TotalVisibleWidth() - HorzPosition(), cw);
  r.Bottom = options_.Contains(TGridOption::goFooter) ? ch - (footerSize_ + 4) - GridLineWidths[3] : ch;
  return r;
}

// Unlike the body, the right edge is not limited to the client width, so the rectangle may reach
// past the window.
TRect TTabulonGridModel::GetHeaderRect() {
  int left = IndicatorSize();
  return {left, 0, left + Columns().TotalVisibleWidth() - HorzPosition(), headerSize_};
}

TRect TTabulonGridModel::GetInputLineRect() {
  int left = IndicatorSize();
  int top = options_.Contains(TGridOption::goHeader) ? headerSize_ : 0;
  return {left, top, left + Columns().TotalVisibleWidth() - HorzPosition(), top + inputSize_ + 6 + GridLineWidths[3]};
}

TRect TTabulonGridModel::GetFooterRect() {
  // Slides have no footer, so hit tests and repaints get an empty rectangle.
  if (gridStyle_ == TGridStyle::gsSlides) return {};
  int left = IndicatorSize();
  int ch = HostClientHeight();
  return {left, ch - (footerSize_ + 4) - GridLineWidths[3], left + Columns().TotalVisibleWidth() - HorzPosition(), ch};
}

TRect TTabulonGridModel::GetScrollingArea() {
  return {IndicatorSize() + Columns().FixedWidth(), 0, HostClientWidth(), HostClientHeight()};
}

// Maps a part code to its rectangle; an unknown code gives an empty one. Whether the part is
// switched on is not tested here but in RefreshPart.
TRect TTabulonGridModel::GetPartRect(int part) {
  switch (part) {
    case gpWhole: return {0, 0, HostClientWidth(), HostClientHeight()};
    case gpBody: return GetBodyRect();
    case gpFooter: return GetFooterRect();
    case gpHeader: return GetHeaderRect();
    case gpIndicator: return GetIndicatorRect();
    case gpInput: return GetInputLineRect();
    default: return {};
  }
}

// Fixed columns ignore the horizontal scroll position. No indicator width is added, so Left has to
// include it already.
int TTabulonGridModel::GetColumnScreenLeft(const TTabulonCustomColumn* column) {
  return column->IsFixed() ? column->Left : column->Left - HorzPosition();
}

TRect TTabulonGridModel::GetInputCellRect(const TTabulonCustomColumn* column) {
  TRect line = GetInputLineRect();
  int left = GetColumnScreenLeft(column);
  return {left, line.Top, left + column->Width(), line.Top + inputSize_};
}

// Adds up the rows from FirstRow down to the row, passing hidden ones without height or line. With
// a body top of 20, 3D lines and rows of 18, the second row below FirstRow starts at 20 + 1 + 2 *
// 20 = 61. A row above FirstRow gets the top of the first row, and the cost grows with the
// distance, which is why repaint loops stop at the body bottom.
int TTabulonGridModel::GetRowTop(int row) {
  TRect body = GetBodyRect();
  int top = body.Top + GridLineWidths[1];
  int rc = GetRowCount();
  for (int i = FirstRow; i < row; ++i) {
    // Positions past the last stored row count with the standard size, so a place below the data
    // can be computed too.
    int h = i >= rc ? rowSize_ : (GetRowVisible(i) ? GetRowHeight(i) : 0);
    if (h > 0) top += h + GridLineWidths[4];
  }
  return top;
}

// Starts at x = 0 rather than at the body's left edge, so the indicator cell belongs to the row's
// rectangle.
TRect TTabulonGridModel::GetRowRect(int row) {
  int top = GetRowTop(row);
  int h = row >= GetRowCount() ? rowSize_ : GetRowHeight(row);
  return {0, top, GetBodyRect().Right, top + h + GridLineWidths[3]};
}

// Slides share one height, so a displayed row adds slideSize_ and the lines without being
// measured.
int TTabulonGridModel::GetSlideTop(int row) {
  TRect body = GetBodyRect();
  int top = body.Top + GridLineWidths[1];
  for (int i = FirstRow; i < row && i < GetRowCount(); ++i)
    if (GetRowVisible(i)) top += GridLineWidths[4] + slideSize_;
  return top;
}

// The column index must be valid, as it is used unchecked; the row may lie past the end and then
// has the standard height. In slide style the column's rectangle is relative to its slide and is
// moved down by the slide's top.
TRect TTabulonGridModel::GetCellRect(int col, int row) {
  TTabulonCustomColumn* c = Columns().GetColumn(col);
  if (gridStyle_ == TGridStyle::gsSlides) {
    TRect r = c->GetSlideRect();
    int top = GetSlideTop(row);
    r.Top += top;
    r.Bottom += top;
    return r;
  }
  TRect r;
  r.Left = GetColumnScreenLeft(c);
  r.Right = r.Left + c->Width();
  r.Top = GetRowTop(row);
  r.Bottom = r.Top + (row >= GetRowCount() ? rowSize_ : GetRowHeight(row));
  return r;
}

// The rectangles include their edges, so a point on a shared edge goes to the part tested first:
// header before input line, input line before body. In slide style a point outside the header
// strip counts as body.
int TTabulonGridModel::GetHitPart(TPoint p) {
  if (gridStyle_ == TGridStyle::gsSlides) {
    if (options_.Contains(TGridOption::goHeader) && p.Y >= 0 && p.Y <= headerSize_) return gpHeader;
    return gpBody;
  }
  if (options_.Contains(TGridOption::goHeader) && ContainsInclusive(GetHeaderRect(), p)) return gpHeader;
  if (options_.Contains(TGridOption::goInput) && ContainsInclusive(GetInputLineRect(), p)) return gpInput;
  if (ContainsInclusive(GetBodyRect(), p)) return gpBody;
  if (options_.Contains(TGridOption::goFooter) && ContainsInclusive(GetFooterRect(), p)) return gpFooter;
  if (options_.Contains(TGridOption::goIndicator) && ContainsInclusive(GetIndicatorRect(), p)) return gpIndicator;
  return gpWhole;
}

// X and Y of the result are found separately and either can stay -1. In report style a point on
// the header therefore gives a column with row -1.
TPoint TTabulonGridModel::GetCellAt(TPoint p) {
  TPoint cell{-1, -1};
  TRect body = GetBodyRect();
  if (gridStyle_ == TGridStyle::gsSlides) {
    int top = body.Top + GridLineWidths[1];
    for (int r = FirstRow; r < GetRowCount() && top <= body.Bottom; ++r) {
      if (!GetRowVisible(r)) continue;
      if (p.Y >= top && p.Y < top + slideSize_ + GridLineWidths[4]) {
        cell.Y = r;
        for (int c = 0; c < Columns().Count(); ++c) {
          TTabulonCustomColumn* col = Columns().GetColumn(c);
          if (!col->Visible()) continue;
          TRect s = col->GetSlideRect();
          s.Top += top;
          s.Bottom += top;
          // There is no break here, so where two slide rectangles overlap the column with the
          // higher index wins.
          if (ContainsInclusive(s, p)) cell.X = c;
        }
        return cell;
      }
      top += slideSize_ + GridLineWidths[4];
    }
    return cell;
  }
  for (auto* c : Columns().PositionList()) {
    if (!c->Visible()) continue;
    int left = GetColumnScreenLeft(c);
    // A scrolled column can lie underneath the fixed ones; a point in the fixed area must not be
    // credited to it.
    if (!c->IsFixed() && p.X < IndicatorSize() + Columns().FixedWidth()) continue;
    if (p.X >= left && p.X <= left + c->Width()) {
      // The walk goes by position, but the answer is the column's index, which can differ once
      // columns have been moved.
      cell.X = c->GetIndex();
      break;
    }
  }
  if (p.Y < body.Top || p.Y > body.Bottom) return cell;
  int y = body.Top;
  for (int r = FirstRow; r < GetRowCount() && y <= body.Bottom; ++r) {
    if (!GetRowVisible(r)) continue;
    // The bands start at the body top and include both lines of a row, so a point on a grid line
    // still belongs to a row.
    int h = GetRowHeight(r) + GridLineWidths[1] + GridLineWidths[3];
    if (p.Y >= y && p.Y < y + h) {
      cell.Y = r;
      break;
    }
    y += h;
  }
  return cell;
}

int TTabulonGridModel::GetHorzOverflow() {
  int v = Columns().TotalVisibleWidth() + IndicatorSize() - HostClientWidth();
  return v > 0 ? v : 0;
}

// Answers FirstRow even when no row fits completely, so callers get a usable index in a very low
// window. With a body of 100 pixels and steps of 20 the fifth displayed row still counts, since
// ending exactly at the bottom is allowed.
int TTabulonGridModel::LastFullyVisibleRow() {
  TRect body = GetBodyRect();
  int y = body.Top;
  int last = FirstRow;
  for (int r = FirstRow; r < GetRowCount(); ++r) {
    if (!GetRowVisible(r)) continue;
    int h = (gridStyle_ == TGridStyle::gsSlides ? slideSize_ : GetRowHeight(r)) + GridLineWidths[4];
    if (y + h > body.Bottom) break;
    y += h;
    last = r;
  }
  return last;
}

// Takes the same walk as LastFullyVisibleRow but returns a count, which is 0 when not even the
// first row fits.
int TTabulonGridModel::VisibleRowsFitting() {
  TRect body = GetBodyRect();
  int y = body.Top, n = 0;
  for (int r = FirstRow; r < GetRowCount(); ++r) {
    if (!GetRowVisible(r)) continue;
    int h = (gridStyle_ == TGridStyle::gsSlides ? slideSize_ : GetRowHeight(r)) + GridLineWidths[4];
    if (y + h > body.Bottom) break;
    y += h;
    ++n;
  }
  return n;
}

// ---- row store: queries ---------------------------------------------------------------

int TTabulonGridModel::CountShownRows() const {
  // Without columns the answer is 0 even if the store holds rows, since there is nothing to show
  // in them.
  return GetRowCount() > 0 && Columns().Count() > 0 ? GetVisibleRowCount() : 0;
}

void TTabulonGridModel::GetCellText(int col, int row, UnicodeString& text) {
  if (!IsValidCell(col, row)) return;  // "Cell out of bounds": ignored, nothing reaches the caller
  text = Cells().GetCell(col, row)->GetAsString();
}

void TTabulonGridModel::SetCellText(int col, int row, const UnicodeString& text) {
  if (!IsValidCell(col, row)) return;
  Cells().SetCellText(col, row, text);
}

// The column's CellKind selects the one field that is filled; the others stay as the caller left
// them. Kind 0 reports the row index instead of a stored value, and a kind without a case changes
// nothing.
void TTabulonGridModel::GetCellInfo(int col, int row, TCellInfo& info) {
  if (!IsValidCell(col, row)) return;
  TTabulonCustomColumn* c = Columns().GetColumn(col);
  TCell* cell = Cells().GetCell(col, row);
  switch (c->CellKind) {
    case 0: info.IntValue = row; break;
    case 1: info.BoolValue = cell->GetAsBoolean(); break;
    case 3: info.DateTimeValue = cell->GetAsDateTime(); break;
    case 4: info.FloatValue = cell->GetAsFloat(); break;
    case 5: info.Extra = cell->IntValue(); break;
    case 6:
    case 8:
    case 11: info.Text = cell->GetAsString(); break;
    case 7: info.IntValue = cell->GetAsInteger(); break;
    default: break;
  }
}

// Takes the typed value through GetCellInfo and lets the column format it, so the result can
// differ from the raw text of GetCellText.
void TTabulonGridModel::GetCellDrawText(int col, int row, UnicodeString& text) {
  if (!IsValidCell(col, row)) return;
  TCellInfo info;
  GetCellInfo(col, row, info);
  text = Columns().GetColumn(col)->GetDisplayText(info);
}

void TTabulonGridModel::GetCellFitHintText(int col, int row, UnicodeString& text) {
  if (!IsValidCell(col, row)) return;
  TCellInfo info;
  GetCellInfo(col, row, info);
  text = Columns().GetColumn(col)->GetHintText(info);
}

void TTabulonGridModel::GetCellHint(int col, int row, UnicodeString& text) {
  if (!IsValidCell(col, row)) return;
  text = Cells().GetCell(col, row)->Hint();
  // The event is raised after the stored hint has been read, so a handler can see and replace it.
  if (OnCellHint) OnCellHint(Sender(), col, row, text);
}

TColor TTabulonGridModel::GetCellBackgroundColor(int col, int row) {
  TTabulonCustomColumn* c = Columns().GetColumn(col);
  // The column's colour is used when cells follow their column, and also for rows without a stored
  // cell. The column index itself must be valid.
  if (c->ParentCellColor() || !IsValidCell(col, row)) return c->Color();
  return Cells().GetCell(col, row)->Color();
}

// A row outside the store has the standard height, and OnMeasuringRowHeight has the last word in
// both cases. The geometry loops call this for row after row, so a slow handler slows down
// painting and scrolling.
int TTabulonGridModel::GetRowHeight(int row) {
  int h = IsValidRow(row) ? Cells().RowHeight(row) : rowSize_;
  if (OnMeasuringRowHeight) OnMeasuringRowHeight(Sender(), row, h);
  return h;
}

// An invalid row has level -1 but indent 0 in the next function, so code comparing indents cannot
// tell it from a top-level row.
int TTabulonGridModel::GetRowLevel(int row) { return IsValidRow(row) ? Cells().RowLevel(row) : -1; }
int TTabulonGridModel::GetRowIndent(int row) { return IsValidRow(row) ? Cells().RowIndent(row) : 0; }
bool TTabulonGridModel::GetRowSelected(int row) { return IsValidRow(row) && Cells().RowSelected(row); }
bool TTabulonGridModel::GetRowVisible(int row) { return IsValidRow(row) && Cells().RowDisplayed(row); }
bool TTabulonGridModel::GetExpanded(int row) { return IsValidRow(row) && Cells().RowExpanded(row); }

// A cell hidden by its own content flag stays hidden without the event being asked; OnCellShowing
// can hide further cells but not bring that one back.
bool TTabulonGridModel::IsCellHidden(int col, int row) {
  if (IsValidCell(col, row) && Cells().GetCell(col, row)->IsContentHidden()) return true;
  bool showing = true;
  if (OnCellShowing) OnCellShowing(Sender(), col, row, showing);
  return !showing;
}

int TTabulonGridModel::GetSelectedCount() { return Cells().SelectedCount(); }

// Looks for the next row with the same indent and gives up at a smaller one, where the parent's
// block ends. With indents 0, 1, 1, 0, row 0 answers 3 and row 2 answers -1.
int TTabulonGridModel::GetNextSibling(int row) {
  int indent = GetRowIndent(row);
  for (int r = row + 1; r < GetRowCount(); ++r) {
    int i = GetRowIndent(r);
    if (i < indent) return -1;
    if (i == indent) return r;
  }
  return -1;
}

int TTabulonGridModel::GetParentIndex(int row) {
  TRow* rec = Cells().PeekRow(row);
  if (!rec || rec->Indent == 0 || !rec->ParentRow) return -1;
  // A parent stands above its children, so the search runs upwards and compares row records,
  // because a record stores a pointer to its parent and no index.
  for (int r = row - 1; r >= 0; --r)
    if (Cells().PeekRow(r) == rec->ParentRow) return r;
  return -1;
}

// ---- row store: changes ---------------------------------------------------------------

void TTabulonGridModel::CellChangeHandler(int col, int row) {
  // During an update both the repaint and OnChange are dropped. EndUpdate repaints later but does
  // not raise the missed events.
  if (updateCount_ > 0) return;
  RefreshCell(col, row);
  if (OnChange) OnChange(Sender(), col, row);
}

// Appends rows and returns the index of the last one. A count below 1 adds nothing and returns the
// previous LastAppendedRow.
int TTabulonGridModel::AddRow(int count) {
  if (count < 1) return LastAppendedRow;
  int old = GetRowCount();
  Cells().AddRows(count);
  int rc = GetRowCount();
  // Default values are written for the new rows from the old count onwards, before the repaint, so
  // the rows first appear filled.
  if (options_.Contains(TGridOption::goUseDefaultValues)) {
    for (int r = old; r < rc; ++r)
      for (int c = 0; c < Columns().Count(); ++c) {
        TTabulonCustomColumn* col = Columns().GetColumn(c);
        if (!col->DefaultValue.empty()) SetCellText(c, r, col->DefaultValue);
      }
  }
  if (updateCount_ == 0) {
    // With framed lines the row that was last until now is repainted, because it is no longer at
    // the end.
    if (gridLinesStyle_ == TGridLinesStyle::lsFramed && options_.Contains(TGridOption::goGrid) && rc > 1 && old > 0)
      RefreshRow(old - 1);
    // Only rows on screen can need painting: RefreshRow stops at the body bottom.
    int from = std::max(rc - count, FirstRow);
    TRect body = GetBodyRect();
    for (int r = from; r < rc; ++r) {
      if (GetRowTop(r) > body.Bottom) break;
      RefreshRow(r);
    }
  }
  LastAppendedRow = rc - 1;
  lastVisibleRow_ = rc - 1;
  if (updateCount_ == 0) UpdateVertScrollBar();
  // Raised during an update as well, unlike OnChange.
  if (OnDataChange) OnDataChange(Sender(), TDataChange::dcAddRow, LastAppendedRow);
  return LastAppendedRow;
}

// The short way to append: no default values, no OnDataChange and no scroll-bar update, just one
// full repaint. Code that needs those has to use AddRow or do them itself.
void TTabulonGridModel::AddRowsQuick(int count) {
  Cells().AddRows(count);
  LastAppendedRow = GetRowCount() - 1;
  lastVisibleRow_ = GetRowCount() - 1;
  HostInvalidate();
  UpdateEditorBounds();
}

void TTabulonGridModel::InsertChildRow(int row, bool afterDescendants) {
  // The child goes right below its parent or behind the parent's whole subtree. For row 3 with two
  // descendants that is position 4 or 6.
  int position = afterDescendants ? row + Cells().CountDescendants(row) + 1 : row + 1;
  Cells().InsertChildRow(row, position);
  if (options_.Contains(TGridOption::goUseDefaultValues))
    for (int c = 0; c < Columns().Count(); ++c) {
      TTabulonCustomColumn* col = Columns().GetColumn(c);
      if (!col->DefaultValue.empty()) SetCellText(c, position, col->DefaultValue);
    }
  // FirstRow is an index, so a row inserted at or above it would bring a different row to the top
  // unless it is raised by one.
  if (FirstRow >= position) ++FirstRow;
  bool shown = Cells().RowDisplayed(position);
  if (shown) ShiftRows(position, rowSize_, true);
  TRow* parent = Cells().GetRow(row);
  // A child count of 1 means the row has just become a parent, which can change how it is drawn.
  if (updateCount_ == 0 && parent->Displayed() && parent->ChildCount == 1) RefreshRow(row);
  LastAppendedRow = position;
  if (shown) {
    if (lastVisibleRow_ < position) lastVisibleRow_ = position;
  } else if (lastVisibleRow_ >= position) {
    ++lastVisibleRow_;
  }
  if (updateCount_ == 0) UpdateVertScrollBar();
  if (OnDataChange) OnDataChange(Sender(), TDataChange::dcAddChildRow, position);
}

void TTabulonGridModel::InsertRows(int index, int count) {
  if (count < 1) return;
  // EditRow is an index too, so the editor is closed before the insertion shifts the rows.
  EndEditing();
  if (index < firstVisibleRow_) firstVisibleRow_ = index;
  if (VertBar().Position() == 0) FirstRow = firstVisibleRow_;
  Cells().InsertRows(index, count);
  int h = gridStyle_ == TGridStyle::gsSlides ? slideSize_ : rowSize_;
  // ShiftRows handles one row at a time, so it runs once for each inserted row, after the store
  // has them.
  for (int i = 0; i < count; ++i) ShiftRows(index + i, h, true);
  // With ten visible rows the last index is 9. Inserting 3 at index 4 makes it 12; inserting 3 at
  // index 10 first makes it 13, and the check below brings that back to 12.
  if (index > lastVisibleRow_) lastVisibleRow_ = index + count;
  else lastVisibleRow_ += count;
  if (lastVisibleRow_ >= GetRowCount()) lastVisibleRow_ = GetRowCount() - 1;
  LastAppendedRow = index;
  if (SelectedRow >= 0) SelectRow(SelectedRow + count);
  if (OnDataChange) OnDataChange(Sender(), TDataChange::dcInsertRow, index);
}

// Removes a row together with its subtree, then repairs the indexes that refer to rows, moves the
// pixels and reports the change.
void TTabulonGridModel::DeleteRow(int row) {
  EndEditing();
  if (TRow* rec = Cells().PeekRow(row)) {
    // The children go first, so from here on a single row is removed and one row's height is
    // enough for the shift.
    if (rec->ChildCount > 0) DeleteChildren(row);
    if (rec->ParentRow) rec->ParentRow->ChildCount--;
  }
  // Height and visibility are read before the deletion; afterwards the same index means the
  // following row.
  int h = gridStyle_ == TGridStyle::gsSlides ? slideSize_ : GetRowHeight(row);
  bool shown = GetRowVisible(row);
  Cells().DeleteRow(row);
  int rc = GetRowCount();
  if (shown) {
    if (row < firstVisibleRow_) firstVisibleRow_ = std::max(firstVisibleRow_ - 1, 0);
    else if (row == firstVisibleRow_) {
      // The first visible row itself is gone, so the store is scanned from the top; if no row is
      // visible the index falls back to 0.
      firstVisibleRow_ = 0;
      while (firstVisibleRow_ < rc && !GetRowVisible(firstVisibleRow_)) ++firstVisibleRow_;
      if (firstVisibleRow_ >= rc) firstVisibleRow_ = 0;
    }
    if (row < lastVisibleRow_) {
      --lastVisibleRow_;
    } else {
      // The last visible row was hit, so the next one is sought upwards from the new end of the
      // store.
      int r = rc - 1;
      while (r > 0 && !GetRowVisible(r)) --r;
      lastVisibleRow_ = std::max(r, 0);
    }
    if (row < FirstRow && FirstRow > 0) --FirstRow;
  } else {
    if (row < lastVisibleRow_) --lastVisibleRow_;
    if (row < firstVisibleRow_) --firstVisibleRow_;
    if (row < FirstRow && FirstRow > 0) --FirstRow;
  }
  // The first row on screen must exist; with an empty store it is 0.
  if (FirstRow > std::max(rc - 1, 0)) FirstRow = std::max(rc - 1, 0);
  // Comes after the store and the indexes are settled, since ShiftRows reads both.
  ShiftRows(row, h, false);
  if (SelectedRow >= lastVisibleRow_ && SelectedRow >= 0) {
    if (OnDeselectCell && IsValidCell(SelectedColumn, SelectedRow)) OnDeselectCell(Sender(), SelectedColumn, SelectedRow);
    // A selection at or below the last visible row is pulled back to that row, or becomes -1 when
    // no rows remain.
    SelectedRow = rc > 0 ? lastVisibleRow_ : -1;
  }
  RefreshSelection();
  UpdateVertScrollBar();
  if (OnDataChange) OnDataChange(Sender(), TDataChange::dcDeleteRow, row);
  if (LastAppendedRow > rc - 1) LastAppendedRow = rc - 1;
}

void TTabulonGridModel::MoveRow(int from, int to) {
  HostInvalidate();
  EndEditing();
  if (from == to) return;
  // Both visibilities belong to the rows before the move, so they are read before the store
  // reorders them.
  bool wasShown = GetRowVisible(from);
  bool targetShown = GetRowVisible(to);
  Cells().MoveRow(from, to);
  if (wasShown) {
    if (to < from) {
      if (to < firstVisibleRow_) firstVisibleRow_ = to;
      if (from == lastVisibleRow_) {
        // The last visible row has moved up, so its successor is searched upwards from the place
        // it left; the other branch does the same downwards for the first visible row.
        int r = from;
        while (r > 0 && !GetRowVisible(r)) --r;
        lastVisibleRow_ = r;
      }
    } else {
      if (from == firstVisibleRow_) {
        int r = from;
        while (r < GetRowCount() - 1 && !GetRowVisible(r)) ++r;
        firstVisibleRow_ = r;
      }
      if (lastVisibleRow_ < to) lastVisibleRow_ = to;
    }
  }
  if (!targetShown && wasShown) ShiftRows(to, GetRowHeight(to), true);
}

void TTabulonGridModel::ExchangeRows(int a, int b) {
  Cells().ExchangeRows(a, b);
  if (updateCount_ == 0) {
    RefreshRow(a);
    RefreshRow(b);
  }
}

void TTabulonGridModel::ClearRows() {
  FirstRow = 0;
  SelectedColumn = 0;
  SelectedRow = -1;
  // The editor is closed while the rows still exist, because EndEditing passes the edited cell to
  // event handlers and repaints it.
  EndEditing();
  Cells().ClearRows();
  FirstRow = 0;
  firstVisibleRow_ = 0;
  lastVisibleRow_ = 0;
  // The anchor for Shift selections is a row index and would point at nothing once the rows are
  // gone.
  AnchorRow = -1;
  EditState.Exclude(TEditStateFlag::esMultiSelect);
  RefreshPart(gpBody);
  RefreshPart(gpFooter);
  RefreshPart(gpIndicator);
  VertBar().BeginUpdate();
  VertBar().SetPosition(0);
  VertBar().EndUpdate();
  UpdateHorzScrollBar();
  UpdateVertScrollBar();
  if (OnDataChange) OnDataChange(Sender(), TDataChange::dcClearRows, -1);
}

// Keeps the first and last visible row indexes right after a row has been shown or hidden. Showing
// can just widen the range; hiding needs a search for the next visible row inwards. When no row is
// visible, both indexes keep their old values.
void TTabulonGridModel::KeepVisibleRows(int row, bool visible) {
  int rc = GetRowCount();
  if (visible) {
    if (row < firstVisibleRow_) firstVisibleRow_ = row;
    if (row > lastVisibleRow_) lastVisibleRow_ = row;
    return;
  }
  if (row == firstVisibleRow_) {
    for (int r = row; r < rc; ++r)
      if (GetRowVisible(r)) { firstVisibleRow_ = r; break; }
  }
  for (int r = std::min(lastVisibleRow_, rc - 1); r >= 0; --r)
    if (GetRowVisible(r)) { lastVisibleRow_ = r; break; }
}

void TTabulonGridModel::SetRowVisible(int row, bool flag) {
  if (!IsValidRow(row)) return;
  TRow* rec = Cells().PeekRow(row);
  if (rec && !rec->Shown) {
    // A collapsed parent hides the row either way: nothing on screen changes, but the
    // program's wish is kept for the moment the parent is expanded again.
    Cells().SetRowVisible(row, flag);
    return;
  }
  if (GetRowVisible(row) == flag) return;
  // The store is changed first, because ShiftRows and KeepVisibleRows look at the row's new
  // visibility.
  Cells().SetRowVisible(row, flag);
  int h = gridStyle_ == TGridStyle::gsReport ? GetRowHeight(row) : slideSize_;
  if (updateCount_ == 0) ShiftRows(row, h, flag);
  KeepVisibleRows(row, flag);
  if (updateCount_ == 0) UpdateVertScrollBar();
}

void TTabulonGridModel::RecomputeVisibleRows() {
  int rc = GetRowCount();
  firstVisibleRow_ = 0;
  lastVisibleRow_ = 0;
  if (rc == 0) return;
  // Saves the two scans in the common case of no hidden rows. Otherwise both ends are searched
  // for, and with no visible row at all both indexes end at 0.
  if (GetVisibleRowCount() == rc) {
    lastVisibleRow_ = rc - 1;
    return;
  }
  int r = 0;
  while (r < rc && !GetRowVisible(r)) ++r;
  firstVisibleRow_ = r < rc ? r : 0;
  r = rc - 1;
  while (r > 0 && !GetRowVisible(r)) --r;
  lastVisibleRow_ = r;
}

// An invalid row is ignored, so callers can pass an old selected row of -1 without testing it.
void TTabulonGridModel::SetRowSelected(int row, bool flag) {
  if (!IsValidRow(row)) return;
  if (Cells().RowSelected(row) == flag) return;
  Cells().SetRowSelected(row, flag);
  RefreshRow(row);
}

void TTabulonGridModel::SelectRange(int from, int to, bool flag) { SetRangeSelected(from, to, flag, false); }

// Both ends must be valid rows, otherwise nothing is selected, and from must not be greater than
// to, since the loop runs upwards. With visibleOnly, hidden rows keep the state they had.
void TTabulonGridModel::SetRangeSelected(int from, int to, bool flag, bool visibleOnly) {
  if (!IsValidRow(from) || !IsValidRow(to)) return;
  for (int r = from; r <= to; ++r)
    if (!visibleOnly || GetRowVisible(r)) Cells().SetRowSelected(r, flag);
  TRect body = GetBodyRect();
  // The flags are set for the whole range, but repainting begins at the first row on screen and
  // stops below the body, so a long range costs little drawing.
  for (int r = std::max(from, FirstRow); r <= to; ++r) {
    if (GetRowTop(r) > body.Bottom) break;
    RefreshRow(r);
  }
}

void TTabulonGridModel::SetRowHeight(int row, int height) {
  if (!IsValidRow(row) || GetRowHeight(row) == height) return;
  int old = Cells().RowHeight(row);
  Cells().SetRowHeight(row, height);
  // The event is raised even for hidden rows and during an update, when no repaint follows.
  if (OnChangeRowHeight) OnChangeRowHeight(Sender(), row, height);
  if (GetRowVisible(row) && updateCount_ == 0) {
    RefreshRow(row);
    TRect r = GetRowRect(row);
    TRect body = GetBodyRect();
    TRect below{0, r.Bottom, HostClientWidth(), body.Bottom};
    if (!below.IsEmpty()) HostScrollArea(below, 0, height - old);
    UpdateVertScrollBar();
  }
}

// Brings the screen in line after one row of the given height has appeared or vanished. The store
// must already be changed. Depending on where the row lies relative to FirstRow it moves pixels,
// FirstRow or the scroll bar; without a window there is nothing to do.
void TTabulonGridModel::ShiftRows(int row, int height, bool added) {
  if (!HostHandleAllocated()) return;
  TRect area = GetBodyRect();
  area.Left = 0;
  int line = GridLineWidths[4];
  TGridScrollBar& bar = VertBar();
  if (GetVisibleRowCount() == 0) {
    area.Top = GetRowTop(row);
    // No row is displayed any more, so the view returns to the start of the store.
    FirstRow = 0;
    HostScrollArea(area, 0, -(height + line));
  }
  if (row == FirstRow) {
    if (added) {
      HostScrollArea(area, 0, height + GridLineWidths[1]);
    } else {
      // The top row has vanished: FirstRow moves on to the next displayed row, unless the bar
      // stands at its end.
      if (!bar.AtEnd() && GetVisibleRowCount() > 0)
        while (FirstRow < GetRowCount() && !GetRowVisible(FirstRow)) ++FirstRow;
      HostScrollArea(area, 0, -(height + line));
      // At the end of the range no rows follow from below, so the view goes up one line to fill
      // the space.
      if (bar.AtEnd()) bar.LineUp();
    }
  } else if (row > FirstRow) {
    // A change below the first row does not affect FirstRow, so during an update it can wait for
    // the repaint in EndUpdate.
    if (updateCount_ > 0) return;
    // Rows below the body need no pixels moved.
    TRect body = GetBodyRect();
    int top = body.Top + GridLineWidths[1];
    // Finds the row's top while stopping as soon as the body is left, so a change far below the
    // screen does not measure the rows in between.
    for (int i = FirstRow; i < row; ++i) {
      if (GetRowVisible(i)) top += GetRowHeight(i) + line;
      if (top > body.Bottom) break;
    }
    if (top <= body.Bottom) {
      area.Top = top;
      HostScrollArea(area, 0, added ? height + line : -(height + line));
    }
    if (bar.AtEnd()) bar.LineUp();
  } else {
    if (bar.AtStart()) {
      if (added) {
        // The bar is at its start, so the view should begin with the first displayed row; the
        // added row becomes that row and the rest moves down.
        FirstRow = row;
        HostScrollArea(area, 0, height + line);
      } else {
        HostScrollArea(area, 0, -(height + line));
      }
    } else {
      bar.BeginUpdate();
      if (added) bar.LineDown();
      else if (bar.AtEnd()) bar.LineDown();
      else bar.LineUp();
      bar.EndUpdate();
    }
  }
  UpdateVertScrollBar();
}

void TTabulonGridModel::SetExpanded(int row, bool flag) {
  TRow* rec = Cells().GetRow(row);
  if (rec->Expanded == flag) return;
  // The flag is set before the descendants are handled, and OnExpand is raised at the end even for
  // a row without children. The row index is not checked here, so it must be valid.
  rec->Expanded = flag;
  RefreshRow(row);
  if (rec->ChildCount > 0) {
    if (flag) ShowDescendants(row);
    else HideDescendants(row);
  }
  if (OnExpand) OnExpand(Sender(), row);
}

// Two flags decide about a row: Shown says that its ancestors are open, Visible is what the
// program asked for. This sets Shown, and moves pixels for those rows that are Visible as well.
void TTabulonGridModel::ShowDescendants(int row) {
  int indent = Cells().RowIndent(row);
  int r = row + 1;
  while (r < GetRowCount() && Cells().RowIndent(r) > indent) {
    TRow* rec = Cells().GetRow(r);
    if (!rec->Shown) {
      Cells().SetRowShown(r, true);
      if (r > lastVisibleRow_) lastVisibleRow_ = r;
      if (rec->Visible) ShiftRows(r, rec->Height, true);
    }
    if (!rec->Expanded) {
      // A collapsed child is shown but its own subtree stays hidden. If row 3 is collapsed over
      // rows 4 and 5, r goes to 5 here and the increment leads to row 6.
      int skip = Cells().CountDescendants(r);
      r += skip;
    }
    ++r;
  }
}

// Hides the subtree at every depth but leaves the Expanded flags alone, so opening the row again
// restores which inner rows were open.
void TTabulonGridModel::HideDescendants(int row) {
  int indent = Cells().RowIndent(row);
  for (int r = row + 1; r < GetRowCount() && Cells().RowIndent(r) > indent; ++r) {
    TRow* rec = Cells().GetRow(r);
    if (rec->Shown) {
      // Read before Shown is cleared, because a row already hidden by the program takes up no
      // pixels to remove.
      bool wasDisplayed = rec->Displayed();
      Cells().SetRowShown(r, false);
      if (lastVisibleRow_ < r) --lastVisibleRow_;
      if (wasDisplayed) ShiftRows(r, rec->Height, false);
    }
  }
  KeepVisibleRows(row + 1, false);
}

// Walks the subtree recursively, adding the descendants to count and, below an expanded row, the
// heights of its direct children to height. The sums are added to what the caller passes, so they
// must start at 0.
void TTabulonGridModel::MeasureSubtree(int row, int& count, int& height) {
  TRow* rec = Cells().GetRow(row);
  int r = row + 1;
  for (int child = 0; child < rec->ChildCount && r < GetRowCount(); ++child) {
    TRow* c = Cells().GetRow(r);
    ++count;
    if (rec->Expanded) height += c->Height + GridLineWidths[4];
    int before = count;
    MeasureSubtree(r, count, height);
    // Steps over the child and the descendants just counted for it: a child with three of them
    // moves r by 4 to the next sibling.
    r += 1 + (count - before);
  }
}

void TTabulonGridModel::DeleteChildren(int row) {
  int count = 0, height = 0;
  MeasureSubtree(row, count, height);
  // Deletes from the bottom up so that row + i stays correct for the rows still to go: for row 5
  // with three descendants the order is 8, 7, 6.
  for (int i = count; i >= 1; --i) {
    int r = row + i;
    if (r < GetRowCount()) {
      if (GetRowVisible(r)) KeepVisibleRows(r, false);
      Cells().DeleteRow(r);
    }
  }
  // The rows were removed straight from the store, not through DeleteRow, so the parent's counter
  // is reset by hand.
  Cells().GetRow(row)->ChildCount = 0;
  if (lastVisibleRow_ >= GetRowCount()) RecomputeVisibleRows();
  HostInvalidate();
}

int TTabulonGridModel::VisibleRowsBefore(int row) { return Cells().DisplayedBefore(row); }

// A scroll position counts displayed rows, which equals the row index when nothing is hidden. If
// rows 1 and 2 of six are hidden, position 2 means row 4. A position past the end gives the last
// visible row.
int TTabulonGridModel::RowFromScrollPosition(int position) {
  int rc = GetRowCount();
  if (rc == 0) return 0;
  if (GetVisibleRowCount() == rc) return std::clamp(position, 0, rc - 1);
  int r = Cells().DisplayedRowAt(std::max(position, 0));
  return r >= 0 ? r : std::max(lastVisibleRow_, 0);
}

// Sorts if the column permits it and keeps the same record selected. An editor is closed first,
// since its row index would mean another row afterwards.
void TTabulonGridModel::SortColumn(TTabulonCustomColumn* column, bool ascending) {
  if (!column || !column->Options().Contains(TColumnOption::coCanSort)) return;
  EndEditing();
  SortedColumn = column;
  if (OnSortColumn) OnSortColumn(Sender(), column->GetIndex(), ascending);
  // The selection is remembered as a record, not an index, because sorting gives the record a new
  // place. IndexOfRow finds it again below.
  TRow* remembered = IsValidRow(SelectedRow) ? Cells().GetRow(SelectedRow) : nullptr;
  Cells().Sort(column->GetIndex(), column->SortType(), column->Options().Contains(TColumnOption::coFullResort), !ascending);
  if (remembered) SelectRow(Cells().IndexOfRow(remembered));
  if (SelectedRow >= 0) ScrollToRow(SelectedRow);
  // The bar's position has not changed in meaning, but hidden rows may have moved, so the row at
  // that position is looked up again, as are the first and last visible rows.
  FirstRow = RowFromScrollPosition(VertBar().Position());
  RecomputeVisibleRows();
  RefreshPart(gpBody);
  RefreshPart(gpIndicator);
  if (OnAfterSort) OnAfterSort(Sender(), column->GetIndex());
}

// Copies the column's colour and font settings into the cells of each row, replacing whatever a
// cell had of its own.
void TTabulonGridModel::ApplyColumnStyle(int col) {
  if (!Columns().IsValidIndex(col)) return;
  TTabulonCustomColumn* c = Columns().GetColumn(col);
  for (int r = 0; r < GetRowCount(); ++r) {
    TCell* cell = Cells().GetCell(col, r);
    cell->SetColor(c->Color());
    cell->SetFontStyle(c->Font().Style());
    cell->SetFontColor(c->Font().Color());
  }
}

void TTabulonGridModel::ClearSelection() {
  // Only the selected rows are visited; the body is repainted once when any was.
  if (Cells().ClearSelection() > 0) RefreshPart(gpBody);
}

// ---- footers --------------------------------------------------------------------------

void TTabulonGridModel::RecalculateFooters(bool visibleOnly) {
  // This number is the result of fkCount and the divisor of fkAverage.
  int n = visibleOnly ? Cells().DisplayedRowCount() : GetRowCount();
  for (int c = 0; c < Columns().Count(); ++c) {
    TTabulonCustomColumn* col = Columns().GetColumn(c);
    TFormulaKind kind = col->Footer().FormulaKind();
    if (kind == TFormulaKind::fkNone) continue;
    double v = 0;
    // Without rows the footer shows a zero, and the calculation events are not raised.
    if (n == 0) {
      col->Footer().SetCaption(u"0");
    } else {
      v = ComputeFooter(col, kind, visibleOnly, n);
      col->Footer().SetCaption(fw::FloatToStr(v, CellFormatSettings()));
    }
    col->Footer().SetFormulaValue(v);
  }
}

double TTabulonGridModel::ComputeFooter(TTabulonCustomColumn* column, TFormulaKind kind, bool visibleOnly, int n) {
  int col = column->GetIndex();
  // Decides whether a row takes part in the distinct, sum, average, minimum and maximum formulas;
  // OnCalculateRow can reject rows one by one.
  auto counted = [&](int r) {
    if (visibleOnly && !GetRowVisible(r)) return false;
    bool accept = true;
    if (OnCalculateRow) OnCalculateRow(Sender(), r, accept);
    return accept;
  };
  double value = 0;
  switch (kind) {
    case TFormulaKind::fkCount: value = n; break;
    case TFormulaKind::fkCustom:
      if (OnColumnFooterValue) OnColumnFooterValue(Sender(), col, value);
      break;
    case TFormulaKind::fkDistinct: {
      std::unordered_set<UnicodeString> seen;
      for (int r = 0; r < GetRowCount(); ++r)
        if (counted(r)) seen.insert(fw::os::UpperCase(CellText(col, r)));
      value = static_cast<double>(seen.size());
      break;
    }
    default: {
      // Seeded with the first counted row; each counted row is visited once.
      bool seeded = false;
      for (int r = 0; r < GetRowCount(); ++r) {
        if (!counted(r)) continue;
        double x = Cells().GetCell(col, r)->GetAsFloat();
        // Taking the first value as the start keeps an initial 0 out of the comparison: for 5 and
        // 8 the minimum is 5, and for -5 and -8 the maximum is -5.
        if (!seeded) {
          value = x;
          seeded = true;
          continue;
        }
        if (kind == TFormulaKind::fkSum || kind == TFormulaKind::fkAverage) value += x;
        else if (kind == TFormulaKind::fkMaximum) value = std::max(value, x);
        else if (kind == TFormulaKind::fkMinimum) value = std::min(value, x);
      }
      if (kind == TFormulaKind::fkAverage) value /= n;
      break;
    }
  }
  // The last step for each kind of formula, so a handler can change the result before it is
  // formatted.
  if (OnFooterCalculate) OnFooterCalculate(Sender(), col, value);
  return value;
}

// ---- colours of a cell ----------------------------------------------------------------

bool TTabulonGridModel::IsCellSelected(int col, int row) {
  // Answers whether the cell is drawn highlighted, which is narrower than being selected: the
  // input line having the focus, coDontHighlight or aoHideSelection without focus switch it off.
  if (gridStyle_ == TGridStyle::gsSlides && !appearanceOptions_.Contains(TAppearanceOption::aoHighlightSlideCells))
    return false;
  if (inputFocused_) return false;
  if (!Columns().IsValidIndex(col)) return false;
  if (Columns().GetColumn(col)->Options().Contains(TColumnOption::coDontHighlight)) return false;
  if (!HostFocused() && appearanceOptions_.Contains(TAppearanceOption::aoHideSelection)) return false;
  bool underEdit = EditState.Contains(TEditStateFlag::esCellEditing) && col == EditColumn && row == EditRow;
  bool isSelectedCell = col == SelectedColumn && row == SelectedRow;
  // In full-row mode the current cell is left out when it should stand out from its row or holds
  // the editor. In cell mode the current cell is the one highlighted, again unless it is being
  // edited.
  if (options_.Contains(TGridOption::goSelectFullRow))
    return GetRowSelected(row) &&
           (!isSelectedCell || (!appearanceOptions_.Contains(TAppearanceOption::aoIndicateSelectedCell) && !underEdit));
  return isSelectedCell && !underEdit;
}

// Applies the layers in order: cell or column background, shading for a sorted column, then the
// selection. Blending mixes the highlight into the shaded colour, so the sort mark remains visible
// under it; otherwise the selection colour replaces it.
TColor TTabulonGridModel::GetCellColor(int col, int row) {
  TColor c = GetCellBackgroundColor(col, row);
  if (appearanceOptions_.Contains(TAppearanceOption::aoIndicateSortedColumn) && Columns().GetColumn(col)->Sorted())
    c = ShadeColor(c);
  if (IsCellSelected(col, row)) {
    if (!HostFocused()) return inactiveSelectionColor_;
    if (appearanceOptions_.Contains(TAppearanceOption::aoAlphaBlendedSelection))
      return TGraphicsProvider::MixColor(HostSysColor(c), HostSysColor(clHighlight), 0.25);
    return SelectionColor;
  }
  return c;
}

TColor TTabulonGridModel::GetCellFontColor(int col, int row) {
  // Without the focus the selection has its own inactive background, so the text keeps the
  // column's colour.
  if (IsCellSelected(col, row) && HostFocused()) return highlightedTextColor_;
  return Columns().GetColumn(col)->Font().Color();
}

// ---- repainting -----------------------------------------------------------------------

void TTabulonGridModel::RefreshPart(int part) {
  // A part that is switched off is ignored, so callers can ask for a repaint without testing the
  // options. The update counter is not looked at here.
  bool shown = part == gpBody || part == gpWhole || (part == gpFooter && options_.Contains(TGridOption::goFooter)) ||
               (part == gpHeader && options_.Contains(TGridOption::goHeader)) ||
               (part == gpIndicator && options_.Contains(TGridOption::goIndicator)) ||
               (part == gpInput && options_.Contains(TGridOption::goInput));
  if (shown) HostInvalidateRect(GetPartRect(part));
}

void TTabulonGridModel::RefreshColumn(TTabulonCustomColumn* column, int part) {
  // A column from another list is refused, since its position would mean nothing in this grid.
  if (updateCount_ > 0 || !column || column->Columns() != &Columns()) return;
  // The part supplies the top and bottom; left and right are replaced by the column's own edges.
  TRect r = part == gpWhole ? TRect{0, 0, HostClientWidth(), HostClientHeight()} : GetPartRect(part);
  int left = GetColumnScreenLeft(column);
  r.Left = left;
  r.Right = left + column->Width();
  HostInvalidateRect(r);
}

// In report style the walk to the cell stops at the body bottom, so a change to a row far below
// the screen costs no more than one screen of rows.
void TTabulonGridModel::RefreshCell(int col, int row) {
  if (!IsValidCell(col, row)) return;
  if (gridStyle_ == TGridStyle::gsReport) {
    if (row < FirstRow) return;
    TRect body = GetBodyRect();
    // Rows below the body are not painted: no need to walk down to them.
    int top = body.Top + GridLineWidths[1];
    for (int i = FirstRow; i < row; ++i) {
      if (GetRowVisible(i)) top += GetRowHeight(i) + GridLineWidths[4];
      if (top > body.Bottom) return;
    }
  }
  TRect r = GetCellRect(col, row);
  // The cell rectangle ends above the grid line, so the line's width is added to have it redrawn.
  r.Bottom += GridLineWidths[3];
  HostInvalidateRect(r);
}

// Invalidates the row from the line above to the line below, including the indicator. Invalid rows
// and rows above the screen are ignored, so -1 may be passed for an old selection.
void TTabulonGridModel::RefreshRow(int row) {
  if (!IsValidRow(row) || row < FirstRow) return;
  TRect body = GetBodyRect();
  if (gridStyle_ == TGridStyle::gsSlides) {
    int top = GetSlideTop(row);
    if (top > HostClientHeight()) return;
    HostInvalidateRect({0, top - GridLineWidths[1], HostClientWidth(), top + slideSize_ + GridLineWidths[3]});
    return;
  }
  int top = body.Top + GridLineWidths[1];
  for (int i = FirstRow; i < row; ++i) {
    if (GetRowVisible(i)) top += GetRowHeight(i) + GridLineWidths[4];
    if (top > body.Bottom) return;
  }
  HostInvalidateRect({0, top - GridLineWidths[1], body.Right, top + GetRowHeight(row) + GridLineWidths[3]});
}

// Finds the row as RefreshRow does, but repaints just the indicator strip, which is enough when
// the current-row mark moves in cell mode.
void TTabulonGridModel::RefreshIndicatorCell(int row) {
  if (!options_.Contains(TGridOption::goIndicator) || !IsValidRow(row) || row < FirstRow) return;
  TRect body = GetBodyRect();
  int top = body.Top + GridLineWidths[1];
  for (int i = FirstRow; i < row; ++i) {
    if (GetRowVisible(i)) top += GetRowHeight(i) + GridLineWidths[4];
    if (top > body.Bottom) return;
  }
  HostInvalidateRect({0, top - GridLineWidths[1], IndicatorWidth, top + GetRowHeight(row) + GridLineWidths[3]});
}

// ---- column callbacks -----------------------------------------------------------------

void TTabulonGridModel::ColumnListChanged(int kind, int a, int b) {
  // The editor belongs to a column index, which a deletion or clearing would make wrong.
  if (kind == skDelete || kind == skClear) EndEditing();
  UpdateHorzScrollBar();
  // A change without a column index raises no event. Kinds other than delete and insert are
  // reported as added columns.
  if (a != -1 && OnDataChange) {
    TDataChange dc = kind == skDelete ? TDataChange::dcDeleteColumn
                     : kind == skInsert ? TDataChange::dcInsertColumn
                                        : TDataChange::dcAddColumn;
    OnDataChange(Sender(), dc, a);
  }
  Cells().ColumnsChanged(kind, a, b);
  if (kind == skDelete && SelectedColumn >= Columns().Count()) SelectedColumn = std::max(Columns().Count() - 1, 0);
  // With no rows left there can be no first row or selected row other than the empty state.
  if (Cells().RowCount() == 0) {
    FirstRow = 0;
    if (SelectedRow >= 0) SelectedRow = -1;
  }
}

void TTabulonGridModel::ColumnsRealigned(int kind, int a, int b) {
  // After a clear there is no column left on which an editor could be placed.
  if (kind != skClear) UpdateEditorBounds();
  HostInvalidate();
}

// Turns a column's change notice into the matching repaint, sort or event. Without a window it
// does nothing, so a column marked as sorted before then is not sorted by this path.
void TTabulonGridModel::ColumnChanged(TTabulonCustomColumn* column, int value, int kind) {
  if (!HostHandleAllocated()) return;
  // These four kinds can move or resize the edited cell, so the editor has to follow.
  if (Editing() && (kind == ckPosition || kind == ckSorted || kind == ckVisible || kind == ckWidth)) UpdateEditorBounds();
  int index = column->GetIndex();
  switch (kind) {
    case ckInputValue: RefreshColumn(column, gpInput); break;
    case ckPosition:
      if (OnColumnMove) OnColumnMove(Sender(), index, value, column->Position());
      HostInvalidate();
      break;
    case ckStyle: ApplyColumnStyle(index); break;
    case ckSlide:
      HostInvalidate();
      if (OnSlideChange) OnSlideChange(Sender(), index);
      break;
    case ckSorted:
    case ckSortSettings:
      // A change of sort settings leads to a sort when the column is currently sorted; for another
      // column it has no effect.
      if (column->Sorted()) {
        RefreshColumn(column, gpHeader);
        SortColumn(column, column->SortKind() == TSortKind::skAscending);
      }
      break;
    case ckLook: RefreshColumn(column, gpWhole); break;
    case ckVisible:
      UpdateHorzScrollBar();
      HostInvalidate();
      break;
    case ckUnsorted:
      RefreshColumn(column, gpHeader);
      if (appearanceOptions_.Contains(TAppearanceOption::aoIndicateSortedColumn)) RefreshColumn(column, gpBody);
      if (SortedColumn == column) SortedColumn = nullptr;
      break;
    case ckWidth:
      if (updateCount_ == 0 && value != 0) {
        int left = GetColumnScreenLeft(column);
        // For ckWidth the value is the change in width. A column at 50 growing from 100 to 120 has
        // value 20, so its old right edge is 50 + 120 - 20 = 150, and what lies right of it moves
        // by 20. Slides have columns side by side just in the header, so there the scrolled area
        // ends with it.
        int oldRight = left + column->Width() - value;
        TRect area{oldRight, 0, HostClientWidth(), HostClientHeight()};
        if (gridStyle_ == TGridStyle::gsSlides) area.Bottom = headerSize_;
        if (!area.IsEmpty()) HostScrollArea(area, value, 0);
        // The column itself shows its content at the new width.
        HostInvalidateRect({left, 0, left + column->Width(), HostClientHeight()});
      }
      if (OnColumnResize) OnColumnResize(Sender(), index);
      UpdateHorzScrollBar();
      break;
    default: break;
  }
}

// ---- selection ------------------------------------------------------------------------

void TTabulonGridModel::SelectCell(int col, int row, bool startEditing, bool clearMultiSelection, TShiftState shift) {
  // The central step for moving the selection. After the checks it stores the new cell, raises
  // OnDeselectCell and closes a cell editor, scrolls if wanted, and then takes one of five paths:
  // input line, Ctrl, Shift, plain full row or single cell. OnBeforeSelect can veto the move or
  // permit one that CanSelectCell refused.
  bool accept = CanSelectCell(col, row);
  if (OnBeforeSelect) OnBeforeSelect(Sender(), col, row, accept);
  if (!accept) return;
  bool shiftKey = shift.Contains(TShiftFlag::ssShift), ctrlKey = shift.Contains(TShiftFlag::ssCtrl);
  // Comes before the old cell is read, because ClearMultiSelection resets the selection to column
  // 0 and row -1, and these then count as the old cell.
  if (EditState.Contains(TEditStateFlag::esMultiSelect) && clearMultiSelection && !shiftKey && !ctrlKey)
    ClearMultiSelection();
  if (!Columns().IsValidIndex(col) || !Columns().GetColumn(col)->Enabled) return;
  int oldCol = SelectedColumn, oldRow = SelectedRow;
  SelectedColumn = col;
  SelectedRow = row;
  bool changed = oldCol != col || oldRow != row;
  if (changed) {
    if (IsValidCell(oldCol, oldRow) && OnDeselectCell) OnDeselectCell(Sender(), oldCol, oldRow);
    if (EditState.Contains(TEditStateFlag::esCellEditing)) EndEditing();
  }
  if (AutoScroll && IsValidRow(row)) ScrollToRow(row);
  // In the input line just the column matters. No row is selected, OnSelectCell is not raised and
  // startEditing has no effect.
  if (inputFocused_) {
    if (oldCol != col) {
      if (OnInputSelectCell) OnInputSelectCell(Sender(), col);
      RefreshColumn(Columns().GetColumn(col), gpInput);
      if (Columns().IsValidIndex(oldCol)) RefreshColumn(Columns().GetColumn(oldCol), gpInput);
    }
    return;
  }
  if (GetRowCount() > 0) {
    bool fullRow = options_.Contains(TGridOption::goSelectFullRow);
    bool multi = options_.Contains(TGridOption::goMultiSelect);
    // Ctrl toggles the row without touching the others and makes it the new anchor for a later
    // Shift selection.
    if (fullRow && multi && ctrlKey && !shiftKey) {
      AnchorRow = row;
      EditState.Include(TEditStateFlag::esMultiSelect);
      SetRowSelected(row, !GetRowSelected(row));
      if (oldRow != row) RefreshRow(oldRow);
      if (OnSelectCell) OnSelectCell(Sender(), col, row);
      return;
    }
    // Shift selects from the anchor to the row and leaves the anchor where it is. With the anchor
    // at 4, choosing row 7 selects 4 to 7, and then row 2 gives 2 to 4. With Ctrl held as well,
    // the range is added to what was selected.
    if (fullRow && multi && shiftKey) {
      EditState.Include(TEditStateFlag::esMultiSelect);
      // Without an anchor the range starts at the row that was current before, or at row 0 if
      // there was none.
      if (AnchorRow < 0) AnchorRow = std::max(oldRow, 0);
      int lo = std::min(AnchorRow, row), hi = std::max(AnchorRow, row);
      if (!ctrlKey) ClearSelection();  // the range is selected again below
      // A hidden row inside the range stays unselected: the person cannot see it, and
      // whatever acts on the selection (copy, delete, export) must not reach it.
      SetRangeSelected(lo, hi, true, true);
      if (oldRow != row) {
        RefreshRow(row);
        RefreshRow(oldRow);
      }
      if (OnSelectCell) OnSelectCell(Sender(), col, row);
      return;
    }
    if (fullRow) {
      if (oldRow == row && appearanceOptions_.Contains(TAppearanceOption::aoIndicateSelectedCell) && oldCol != col) {
        RefreshCell(col, row);
        if (IsValidCell(oldCol, oldRow)) RefreshCell(oldCol, oldRow);
      }
      // The previous row loses its selection, except during a multi-selection that the caller
      // asked to keep.
      if (oldRow != row && !EditState.Contains(TEditStateFlag::esMultiSelect)) SetRowSelected(oldRow, false);
      SetRowSelected(row, true);
      AnchorRow = row;
      // Both rows are repainted even if their selected flags did not change, since the current
      // cell within them may be drawn differently.
      if (updateCount_ == 0) {
        RefreshRow(row);
        RefreshRow(oldRow);
        RefreshIndicatorCell(row);
        RefreshIndicatorCell(oldRow);
      }
      if (OnSelectCell) OnSelectCell(Sender(), col, row);
    } else {
      if (changed) {
        if (oldRow != row) {
          RefreshIndicatorCell(row);
          RefreshIndicatorCell(oldRow);
        }
        RefreshCell(col, row);
        RefreshCell(oldCol, oldRow);
      }
      if (OnSelectCell) OnSelectCell(Sender(), col, row);
    }
  }
  // Reached from the plain full-row and single-cell paths and with an empty grid; the Ctrl, Shift
  // and input-line paths return earlier.
  if (startEditing) EditCell(col, row, u"");
}

void TTabulonGridModel::SelectRow(int row) {
  // Row -1 is let through and stands for no selected row. Choosing a row also takes the focus away
  // from the input line.
  if (GetRowCount() == 0 || row < -1 || row >= GetRowCount()) return;
  SetInputFocused(false);
  SelectCell(SelectedColumn, row, false, true, {});
}

void TTabulonGridModel::SelectColumn(int index) {
  if (Columns().Count() == 0 || !Columns().IsValidIndex(index)) return;
  SelectCell(index, SelectedRow, false, true, {});
}

void TTabulonGridModel::SelectFirstColumn() {
  if (TTabulonCustomColumn* c = Columns().FirstShown()) {
    SelectColumn(c->GetIndex());
    ScrollToColumn(c);
  }
}

void TTabulonGridModel::SelectLastColumn() {
  if (TTabulonCustomColumn* c = Columns().LastShown()) {
    SelectColumn(c->GetIndex());
    ScrollToColumn(c);
  }
}

void TTabulonGridModel::SelectFirstRow(TShiftState shift) {
  SetInputFocused(false);
  SelectCell(SelectedColumn, GetFirstVisibleRow(), false, true, shift);
  // The bar is moved as well, because SelectCell scrolls by itself only when AutoScroll is on.
  VertBar().First();
}

void TTabulonGridModel::SelectLastRow(TShiftState shift) {
  SetInputFocused(false);
  SelectCell(SelectedColumn, GetLastVisibleRow(), false, true, shift);
  VertBar().Last();
}

void TTabulonGridModel::SelectAllRows() {
  if (!options_.Contains(TGridOption::goMultiSelect) || !options_.Contains(TGridOption::goSelectFullRow)) return;
  // The flags are set in the store without repainting row by row; EndUpdate then repaints once.
  BeginUpdate();
  for (int r = 0; r < GetRowCount(); ++r) Cells().SetRowSelected(r, true);
  EditState.Include(TEditStateFlag::esMultiSelect);
  EndUpdate();
}

void TTabulonGridModel::ClearMultiSelection() {
  BeginUpdate();
  ClearSelection();
  EndUpdate();
  EditState.Exclude(TEditStateFlag::esMultiSelect);
  // The current cell is reset too, so a caller that wants one must select it after this.
  SelectedRow = -1;
  SelectedColumn = 0;
}

void TTabulonGridModel::SetInputFocused(bool value) {
  if (value == inputFocused_) return;
  // Set before the calls below, because repainting and IsCellSelected depend on it. Gaining the
  // focus takes the highlight from the current row, and losing it closes the input editor.
  inputFocused_ = value;
  if (value) SetRowSelected(SelectedRow, false);
  else EndEditing();
  RefreshPart(gpInput);
  RefreshPart(gpIndicator);
  RefreshSelection();
}

void TTabulonGridModel::MoveSelectionDown(TShiftState shift, bool tabToNextControl, bool wrapToFirstRow) {
  if (GetRowCount() == 0) return;
  if (inputFocused_) {
    // From the input line, Down goes back to the rows and continues after SelectedRow; with -1
    // that is row 0.
    SetInputFocused(false);
  } else {
    if (SelectedRow < 0) return;
    // At the last visible row the caller decides: go to the next control, start again at the first
    // row, or stay.
    if (SelectedRow >= GetLastVisibleRow()) {
      if (tabToNextControl) HostTabToNextControl();
      if (wrapToFirstRow) SelectFirstRow({});
      return;
    }
  }
  for (int r = SelectedRow + 1; r < GetRowCount(); ++r) {
    // Hidden rows and rows that refuse the selection are skipped, so the step can be longer than
    // one row.
    if (!GetRowVisible(r) || !CanSelectCell(SelectedColumn, r)) continue;
    bool autoEdit = Columns().IsValidIndex(SelectedColumn) && Columns().GetColumn(SelectedColumn)->AutoEdit;
    SelectCell(SelectedColumn, r, autoEdit, true, shift);
    // Keeps the new row in view even when AutoScroll is off.
    if (r >= LastFullyVisibleRow()) ScrollToRow(r);
    return;
  }
}

void TTabulonGridModel::MoveSelectionUp(TShiftState shift) {
  if (SelectedRow < 0) return;
  // Above the first visible row lies the input line, if there is one, so Up moves the focus there.
  // This exists in report style alone.
  if (SelectedRow == GetFirstVisibleRow() && options_.Contains(TGridOption::goInput) &&
      gridStyle_ == TGridStyle::gsReport) {
    SetInputFocused(true);
    return;
  }
  if (inputFocused_ || GetRowCount() == 0) return;
  // The minimum covers a selected index past the end of the store; the search then begins at the
  // last row.
  for (int r = std::min(SelectedRow, GetRowCount()) - 1; r >= 0; --r) {
    if (!GetRowVisible(r) || !CanSelectCell(SelectedColumn, r)) continue;
    bool autoEdit = Columns().IsValidIndex(SelectedColumn) && Columns().GetColumn(SelectedColumn)->AutoEdit;
    SelectCell(SelectedColumn, r, autoEdit, true, shift);
    if (r < FirstRow) VertBar().LineUp();
    return;
  }
}

// Counts visible rows as steps and stops at the first or last visible row. From row 2 with row 4
// hidden, a delta of 3 passes 3, 5 and 6 and selects row 6.
void TTabulonGridModel::MoveRows(int delta) {
  if (delta == 0 || GetRowCount() == 0) return;
  int r = std::max(SelectedRow, 0);
  int steps = std::abs(delta);
  if (delta > 0) {
    while (steps > 0 && r < GetLastVisibleRow()) {
      ++r;
      if (GetRowVisible(r)) --steps;
    }
  } else {
    while (steps > 0 && r > GetFirstVisibleRow()) {
      --r;
      if (GetRowVisible(r)) --steps;
    }
  }
  SelectRow(r);
}

void TTabulonGridModel::MoveToPreviousColumn(TMoveSelectionKey key) {
  if (!Columns().IsValidIndex(SelectedColumn)) return;
  MoveToColumn(Columns().GetColumn(SelectedColumn)->PriorShown()->GetIndex(), key);
}

void TTabulonGridModel::MoveToNextColumn(TMoveSelectionKey key) {
  if (!Columns().IsValidIndex(SelectedColumn)) return;
  MoveToColumn(Columns().GetColumn(SelectedColumn)->NextShown()->GetIndex(), key);
}

void TTabulonGridModel::MoveToColumn(int target, TMoveSelectionKey key) {
  if (OnSelectionMove) OnSelectionMove(Sender(), target, SelectedRow, key);
  // Checked after the event, so OnSelectionMove is raised even for an index that then selects
  // nothing.
  if (!Columns().IsValidIndex(target)) return;
  SelectCell(target, SelectedRow, Columns().GetColumn(target)->AutoEdit, true, {});
  if (gridStyle_ == TGridStyle::gsReport) ScrollToColumn(Columns().GetColumn(target));
}

void TTabulonGridModel::MoveRight(bool isTab) {
  TMoveSelectionKey key = isTab ? TMoveSelectionKey::mkTab : TMoveSelectionKey::mkUndefined;
  TTabulonCustomColumn* last = Columns().LastShown();
  if (!last) return;
  if (last->GetIndex() != SelectedColumn) {
    MoveToNextColumn(key);
  } else if (!inputFocused_) {
    // On the last column the move goes on in the next row at the first column. With Tab, the last
    // row either wraps to the first row or, if TabLeaveControl is set, also passes the focus on.
    MoveSelectionDown({}, isTab && TabLeaveControl, isTab);
    TTabulonCustomColumn* first = Columns().FirstShown();
    int target = first ? first->GetIndex() : 0;
    if (OnSelectionMove) OnSelectionMove(Sender(), target, SelectedRow, key);
    SelectColumn(target);
  } else if (TabLeaveControl) {
    HostTabToNextControl();
  }
}

void TTabulonGridModel::MoveLeft(bool isTab) {
  TMoveSelectionKey key = isTab ? TMoveSelectionKey::mkTab : TMoveSelectionKey::mkUndefined;
  TTabulonCustomColumn* first = Columns().FirstShown();
  if (!first) return;
  if (first->GetIndex() != SelectedColumn) {
    // The mirror of MoveRight: from the first column to the last column of the row above. On the
    // first visible row, or in the input line, Tab order leads out of the grid if TabLeaveControl
    // permits it.
    MoveToPreviousColumn(key);
  } else if (!inputFocused_ && SelectedRow > GetFirstVisibleRow()) {
    MoveSelectionUp({});
    TTabulonCustomColumn* last = Columns().LastShown();
    int target = last ? last->GetIndex() : 0;
    if (OnSelectionMove) OnSelectionMove(Sender(), target, SelectedRow, key);
    SelectColumn(target);
  } else if (TabLeaveControl) {
    HostTabToPreviousControl();
  }
}

// ---- scrolling ------------------------------------------------------------------------

void TTabulonGridModel::ScrollToRow(int row) {
  // Scrolls as little as needed. A row already in view is left alone, one above becomes the top
  // row, and one below ends at the body's bottom.
  if (!IsValidRow(row)) return;
  if (row <= LastFullyVisibleRow()) {
    if (row < FirstRow) {
      int n = 0;
      for (int r = row; r < FirstRow; ++r)
        if (GetRowVisible(r)) ++n;
      // The bar counts displayed rows, so the hidden ones between the row and FirstRow are not
      // counted.
      VertBar().MoveBy(-n);
    }
    return;
  }
  TRect body = GetBodyRect();
  bool slides = gridStyle_ == TGridStyle::gsSlides;
  auto height = [&](int r) { return slides ? slideSize_ : GetRowHeight(r); };
  // The shortcut gives the same count as the walk below without measuring the rows in between; -1
  // means that the walk has to do it.
  if (int count = RowsToScrollFar(row, body); count >= 0) {
    VertBar().MoveBy(count);
    return;
  }
  // Takes rows away from the row upwards until its bottom would fit. With a bottom at 258, steps
  // of 20 and a body ending at 200, the values 238, 218 and 198 give a scroll of 3 rows.
  long long bottom = (slides ? GetSlideTop(row) : GetRowTop(row)) + height(row);
  int count = 0;
  for (int n = row; n >= FirstRow; --n) {
    if (!GetRowVisible(n)) continue;
    bottom -= height(n) + GridLineWidths[4];
    ++count;
    if (body.Bottom >= bottom) break;
  }
  VertBar().MoveBy(count);
}

// The rows to scroll so that a displayed row far below the screen ends at the body's
// bottom, without measuring the rows between the screen and it: walking up from the row,
// the rows are counted until the bottom of what is left fits the body; that point lies
// where the rows measured down from the first row stop fitting, so only the screen's rows
// are measured and the displayed rows between are counted from the row store's counts.
// Answers -1 where that does not hold or the row is near (the walk itself is then short):
// rows whose height the program measures or that have no height.
int TTabulonGridModel::RowsToScrollFar(int row, const TRect& body) {
  // A handler that measures heights can give each row a different one, so they cannot be skipped
  // unmeasured.
  if (OnMeasuringRowHeight || !GetRowVisible(row)) return -1;
  const bool slides = gridStyle_ == TGridStyle::gsSlides;
  const int line = GridLineWidths[4];
  // The sum of the steps of the rows from FirstRow up to a row may reach this much and
  // leave that row's bottom inside the body.
  const long long limit = static_cast<long long>(body.Bottom) - (body.Top + GridLineWidths[1]) + line;
  long long sum = 0;
  int last = -1;  // the last displayed row whose steps before it stay within the limit
  int rc = GetRowCount(), walked = 0;
  for (int r = FirstRow; r < rc && r <= row; ++r) {
    if (!GetRowVisible(r)) {
      if (++walked > 4096) return -1;  // a long hidden stretch: the plain walk decides
      continue;
    }
    if (sum > limit) break;
    const int h = slides ? slideSize_ : GetRowHeight(r);
    if (h <= 0) return -1;
    last = r;
    sum += h + line;
    if (++walked > 4096) return -1;
  }
  // The row itself is among the rows measured: it is near, the plain walk is short.
  if (last < 0 || last >= row || sum <= limit) return -1;
  // Counts the displayed rows from last to row, both included. With a body from 0 to 100, 3D lines
  // and rows of 18, the limit is 101 and last lies 5 rows below FirstRow. For a row 50 below, the
  // answer is 46; the row then ends at 1 + 4 * 20 + 18 = 99, inside the body.
  return Cells().DisplayedBefore(row + 1) - Cells().DisplayedBefore(last);
}

void TTabulonGridModel::ScrollToColumn(TTabulonCustomColumn* column) {
  if (!column || column->IsFixed()) return;
  TRect area = GetScrollingArea();
  int left = column->Left - HorzPosition();
  int delta;
  // Moves just far enough to show the column: to the left edge of the scrolling area if it starts
  // before it, otherwise until its right edge fits. For an area ending at 300 and a column from
  // 280 to 340 the move is 40.
  if (left < area.Left) delta = left - area.Left;
  else if (left + column->Width() > area.Right) delta = left + column->Width() - area.Right;
  else return;
  HorzBar().MoveBy(delta);
  UpdateEditorBounds();
}

void TTabulonGridModel::UpdateHorzScrollBar() {
  TGridScrollBar& bar = HorzBar();
  if (gridStyle_ == TGridStyle::gsSlides) {
    bar.SetVisible(false);
    return;
  }
  int max = Columns().TotalVisibleWidth() + IndicatorSize();
  bar.SetMax(max);
  bar.SetPageSize(HostClientWidth() + 1);
  bar.LargeChange = bar.PageSize() - 10;
  bar.SetPosition(bar.GetTrackPosition());
  // A window no taller than the bar itself gets none, as the bar would cover the whole grid.
  bar.SetVisible(HostClientHeight() > HostHorzScrollBarHeight() && bar.PageSize() < bar.Max());
}

void TTabulonGridModel::UpdateVertScrollBar() {
  TGridScrollBar& bar = VertBar();
  // A single row counts as nothing to scroll, even if it is taller than the body.
  int total = GetRowCount() == 1 ? 0 : GetVisibleRowCount();
  int fit = VisibleRowsFitting();
  // With 20 displayed rows and 5 that fit, the maximum is 20 and the page 6. When everything fits,
  // a maximum of 0 leaves nothing to scroll.
  if (fit < total) {
    bar.SetMax(total);
    bar.SetPageSize(fit + 1);
    bar.LargeChange = bar.PageSize();
  } else {
    bar.SetMax(0);
  }
  // When at most one row does not fit, the bar's position is set again from FirstRow, so the two
  // cannot drift apart after rows were removed.
  if (total <= fit + 1) {
    bar.BeginUpdate();
    bar.SetPosition(VisibleRowsBefore(FirstRow));
    bar.EndUpdate();
  }
}

// Despite its name this does more than compute: it moves FirstRow to the new position and returns
// the pixels by which the contents shift, negative for upwards. Calling it twice for the same move
// would shift FirstRow twice when rows are hidden.
int TTabulonGridModel::GetVertScrollDelta(int oldPos, int newPos) {
  int rc = GetRowCount();
  if (rc == 0 || oldPos == newPos) return 0;
  TRect body = GetBodyRect();
  int limit = std::max(body.Height(), 0);
  auto step = [&](int r) { return (gridStyle_ == TGridStyle::gsSlides ? slideSize_ : GetRowHeight(r)) + GridLineWidths[4]; };
  int delta = 0;
  if (GetVisibleRowCount() == rc) {
    // Every row is displayed: the position is the row index; only the rows that pass
    // through the body are measured.
    int target = std::clamp(newPos, 0, rc - 1);
    if (target > FirstRow) {
      // Measuring stops once the shift exceeds the body height, since by then nothing on screen
      // survives the scroll. Going from row 3 to row 5 with steps of 20 gives -40.
      for (int r = FirstRow; r < target && -delta <= limit; ++r) delta -= step(r);
    } else {
      for (int r = FirstRow - 1; r >= target && delta <= limit; --r) delta += step(r);
    }
    FirstRow = target;
    return delta;
  }
  // Some rows are hidden: the displayed-row counts find the target without walking to it;
  // only the displayed rows that pass through the body are measured.
  if (newPos > oldPos) {
    int n = newPos - oldPos;
    // FirstRow may itself be hidden, so counting starts at the next displayed row. If there is
    // none, nothing moves on screen.
    int r = FirstRow;
    while (r < rc && !GetRowVisible(r)) ++r;
    if (r >= rc) {
      FirstRow = r;
      return 0;
    }
    int first = Cells().DisplayedBefore(r);
    for (int k = 0; k < n && -delta <= limit; ++k) {
      int row = Cells().DisplayedRowAt(first + k);
      if (row < 0 || row >= rc - 1) break;
      delta -= step(row);
    }
    int target = Cells().DisplayedRowAt(first + n);
    // A target past the last displayed row stops at the last row of the store.
    FirstRow = target >= 0 ? std::min(target, rc - 1) : rc - 1;
  } else {
    int n = oldPos - newPos;
    int before = Cells().DisplayedBefore(FirstRow);
    // Rows above the screen are fetched by their displayed number: with 5 displayed before
    // FirstRow and a move of 2, numbers 4 and 3 are measured and number 3 becomes the first row.
    for (int k = 1; k <= n && k <= before && delta <= limit; ++k) delta += step(Cells().DisplayedRowAt(before - k));
    FirstRow = n <= before ? Cells().DisplayedRowAt(before - n) : 0;
  }
  return delta;
}

// ---- type-ahead and keys --------------------------------------------------------------

TTabulonCustomColumn* TTabulonGridModel::SearchColumn() const {
  // The first column by index with coSearchColumn serves type-ahead; null means that typing
  // searches nothing.
  for (int i = 0; i < Columns().Count(); ++i)
    if (Columns().GetColumn(i)->Options().Contains(TColumnOption::coSearchColumn)) return Columns().GetColumn(i);
  return nullptr;
}

// Finds the next visible row whose text starts with the given text, ignoring case. The search
// begins below the selected row, wraps around to the top and tries the selected row last; without
// a match the selection stays.
void TTabulonGridModel::SearchText(TTabulonCustomColumn* column, const UnicodeString& text) {
  int rc = GetRowCount();
  if (rc == 0 || !column) return;
  int col = column->GetIndex();
  UnicodeString key = fw::os::UpperCase(text);
  auto matches = [&](int r) {
    if (!GetRowVisible(r)) return false;
    UnicodeString t = CellText(col, r);
    // A shorter text cannot begin with the key, so it is rejected before any upper-case
    // conversion.
    if (t.size() < text.size()) return false;
    return fw::os::UpperCase(t.substr(0, text.size())) == key;
  };
  auto found = [&](int r) {
    SelectRow(r);
    if (updateCount_ == 0) ScrollToRow(r);
  };
  for (int r = SelectedRow + 1; r < rc; ++r)
    if (matches(r)) return found(r);
  for (int r = 0; r <= SelectedRow && r < rc; ++r)
    if (matches(r)) return found(r);
}

void TTabulonGridModel::HandleKeyDown(int key, TShiftState shift) {
  if (options_.Contains(TGridOption::goDisableKeys)) return;
  // While an editor is open these keys move its caret, so the grid must not act on them.
  if (Editing() && (key == vkEnd || key == vkHome || key == vkLeft || key == vkRight || key == vkUp || key == vkDown))
    return;
  bool fullRow = options_.Contains(TGridOption::goSelectFullRow);
  bool multi = fullRow && options_.Contains(TGridOption::goMultiSelect);
  switch (key) {
    case vkTab:
      if (shift.Contains(TShiftFlag::ssShift)) MoveLeft(true);
      else MoveRight(true);
      break;
    case vkLeft:
      // Left and Right go from column to column when a single cell is marked. With whole rows
      // selected and no cell marked that would not be visible, so they scroll sideways instead.
      if (inputFocused_ || !fullRow || appearanceOptions_.Contains(TAppearanceOption::aoIndicateSelectedCell))
        MoveToPreviousColumn(TMoveSelectionKey::mkArrows);
      else HorzBar().LineUp();
      break;
    case vkRight:
      if (inputFocused_ || !fullRow || appearanceOptions_.Contains(TAppearanceOption::aoIndicateSelectedCell))
        MoveToNextColumn(TMoveSelectionKey::mkArrows);
      else HorzBar().LineDown();
      break;
    case vkUp: MoveSelectionUp(shift); break;
    case vkDown: MoveSelectionDown(shift, false, false); break;
    // With multi-selection, Home and End first select the visible rows between the current
    // one and the first or last, whatever the modifiers; the selection of that row which
    // follows keeps the range with Shift, toggles the row with Ctrl, and clears the range
    // again with neither.
    case vkHome:
      if (multi) {
        SetRangeSelected(0, SelectedRow, true, true);
        EditState.Include(TEditStateFlag::esMultiSelect);
      }
      if (HomeEndBehaviour == THomeEndBehaviour::hebTopBottom) {
        if (Columns().IsValidIndex(SelectedColumn)) SelectFirstRow(shift);
      } else {
        SelectFirstColumn();
      }
      break;
    case vkEnd:
      if (multi) {
        SetRangeSelected(SelectedRow, GetRowCount() - 1, true, true);
        EditState.Include(TEditStateFlag::esMultiSelect);
      }
      if (HomeEndBehaviour == THomeEndBehaviour::hebTopBottom) {
        if (Columns().IsValidIndex(SelectedColumn)) SelectLastRow(shift);
      } else {
        SelectLastColumn();
      }
      break;
    case vkPrior: {
      if (VertBar().AtStart()) {
        SelectFirstRow({});
        break;
      }
      int n = VisibleRowsFitting();
      // The first Page Up goes to the top row on screen; the next one, starting from there, moves
      // a whole page.
      if (SelectedRow > FirstRow) SelectRow(FirstRow);
      else {
        MoveRows(-n);
        ScrollToRow(SelectedRow);
      }
      break;
    }
    case vkNext: {
      if (VertBar().AtEnd()) break;
      int n = VisibleRowsFitting();
      // Page Down works in the same two stages. With FirstRow 10 and 5 rows fitting, a selection
      // above row 14 goes to row 14 if no rows are hidden, and from there the next press moves 5
      // rows on or to the last row.
      if (SelectedRow < FirstRow + n - 1) {
        int r = FirstRow, steps = n - 1;
        while (steps > 0 && r < GetRowCount() - 1) {
          ++r;
          if (GetRowVisible(r)) --steps;
        }
        SelectRow(r);
      } else if (SelectedRow + n > GetRowCount()) {
        SelectLastRow({});
      } else {
        MoveRows(n);
        ScrollToRow(SelectedRow);
      }
      break;
    }
    case 'A':
      if (shift.Contains(TShiftFlag::ssCtrl)) SelectAllRows();
      break;
    default: break;
  }
}

void TTabulonGridModel::HandleKeyPress(char16_t key) {
  // An open editor receives its characters itself, and Escape has no meaning as text.
  if (Editing() || options_.Contains(TGridOption::goDisableKeys) || key == vkEscape) return;
  if (key == vkReturn && WantReturns) {
    if (!inputFocused_) {
      switch (SelectionMoveDirection) {
        case TSelectionMoveDirection::mdUp: MoveSelectionUp({}); break;
        case TSelectionMoveDirection::mdDown: MoveSelectionDown({}, false, false); break;
        case TSelectionMoveDirection::mdLeft: MoveToPreviousColumn(TMoveSelectionKey::mkEnter); break;
        case TSelectionMoveDirection::mdRight: MoveToNextColumn(TMoveSelectionKey::mkEnter); break;
        default: break;
      }
    } else if (InputEnterMode == TInputEnterMode::imAllways) {
      ApplyEditing();
      HostSetEditorText(u"");
      AddInputRow();
      if (Columns().IsValidIndex(InputColumn)) {
        HostSetEditorText(Columns().GetColumn(InputColumn)->InputValue());
        HostEditorSelectAll();
      }
    }
  }
  // What follows needs a column and a place to type: either the input line or an existing row.
  if (!Columns().IsValidIndex(SelectedColumn) || !(inputFocused_ || IsValidRow(SelectedRow))) return;
  TTabulonCustomColumn* column = Columns().GetColumn(SelectedColumn);
  // A cell's interaction object is loaded and given the key before an editor is considered.
  if (!inputFocused_ && PlayEnabled(column) &&
      StartPlay(SelectedColumn, SelectedRow, true, GetCellRect(SelectedColumn, SelectedRow)))
    column->Play->KeyPress(key);
  if (key != vkReturn && key != vkTab && column->IsEditKey(key)) {
    if (inputFocused_) EditInputWithKey(column, key);
    else EditCellWithKey(SelectedColumn, SelectedRow, key);
  }
  // Type-ahead is for columns that cannot be edited, where a typed character has no other use.
  // Characters from 32 up are appended to typeAhead_, so typing b and then e searches for "be".
  if (!inputFocused_ && !column->Options().Contains(TColumnOption::coEditing) && GetRowCount() > 0 && key >= 32) {
    if (TTabulonCustomColumn* search = SearchColumn()) {
      HostRestartSearchTimer();
      typeAhead_ += key;
      SearchText(search, typeAhead_);
    }
  }
}

// ---- interaction objects --------------------------------------------------------------

void TColumnPlay::Paint(TColumnDisplayBase& display) {
  // Keeps the value that is about to be painted, so the object's state agrees with what is on
  // screen.
  BoolValue = display.BoolValue;
  display.Paint();
}

// A column without coEditing can still take part if it sets cfPlayKeys, but ReadOnly switches
// interaction off for both.
bool TTabulonGridModel::PlayEnabled(TTabulonCustomColumn* column) const {
  return column && column->Play && !ReadOnly &&
         (column->Options().Contains(TColumnOption::coEditing) || (column->GetColumnFlags() & cfPlayKeys));
}

// Loads the column's interaction object with a cell's place, value and callbacks. False means that
// it was not loaded, because the cell is invalid, the column has no such object or OnBeforeEdit
// refused; the caller must not use it then.
bool TTabulonGridModel::StartPlay(int col, int row, bool askBeforeEdit, const TRect& rect) {
  if (!IsValidCell(col, row)) return false;
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  TColumnPlay* play = column->Play.get();
  if (!play) return false;
  if (askBeforeEdit) {
    bool accept = true;
    if (OnBeforeEdit) OnBeforeEdit(Sender(), col, row, accept);
    if (!accept) return false;
  }
  // Col and Row come before PreparePlay, which reads the cell they name.
  play->Col = col;
  play->Row = row;
  play->Canvas = HostPlayCanvas(column);
  PreparePlay(*play);
  play->Column = column;
  play->CellRect = rect;
  play->Apply = [this](TColumnPlay* p) { ApplyPlay(*p); };
  play->ToggleRow = [this](TColumnPlay* p) { TogglePlayRow(*p); };
  return true;
}

// Copies the cell's value into the field that belongs to the column's kind, with false or 0 for an
// absent cell. ApplyPlay writes kinds 1 and 7 back; for kind 8 the text is just read.
void TTabulonGridModel::PreparePlay(TColumnPlay& play) {
  play.Indent = GetRowIndent(play.Row);
  TCell* cell = GetCell(play.Col, play.Row);
  switch (Columns().GetColumn(play.Col)->CellKind) {
    case 1: play.BoolValue = cell && cell->GetAsBoolean(); break;
    case 7: play.IntValue = cell ? cell->GetAsInteger() : 0; break;
    case 8: GetCellDrawText(play.Col, play.Row, play.Text); break;
    default: break;
  }
}

void TTabulonGridModel::ApplyPlay(TColumnPlay& play) {
  // Rows can disappear between StartPlay and this callback, so the cell is checked again.
  if (!IsValidCell(play.Col, play.Row)) return;
  bool accept = true;
  if (OnEditAccept) OnEditAccept(Sender(), play.Col, play.Row, play.Text, accept);
  if (!accept) return;
  TCell* cell = GetCell(play.Col, play.Row);
  switch (Columns().GetColumn(play.Col)->CellKind) {
    case 1: if (cell) cell->SetAsBoolean(play.BoolValue); break;
    case 7: if (cell) cell->SetAsInteger(play.IntValue); break;
    default: break;
  }
  if (OnAfterEdit) OnAfterEdit(Sender(), play.Col, play.Row, CellText(play.Col, play.Row));
}

void TTabulonGridModel::TogglePlayRow(TColumnPlay& play) {
  // SetExpanded does not check its row, so it is checked here.
  if (IsValidRow(play.Row)) SetExpanded(play.Row, !GetExpanded(play.Row));
}

// ---- editing --------------------------------------------------------------------------

void TTabulonGridModel::EditCell(int col, int row, const UnicodeString& text) {
  // Opens the editor on a cell, or leaves it alone if it is already there. Text that is passed in
  // replaces the cell's own text in the editor; empty text means starting with what the cell
  // holds.
  if (EditState.Contains(TEditStateFlag::esCellEditing) && col == EditColumn && row == EditRow) return;
  if (!IsValidCell(col, row)) return;
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  // Bit 1 of the edit modes allows editing in a cell; EditInput tests bit 2 for the input line.
  if (!(column->GetEditModes() & 1) || ReadOnly || !CanEdit() || !column->HasEditor()) return;
  bool accept = true;
  if (OnBeforeEdit) OnBeforeEdit(Sender(), col, row, accept);
  if (!accept) return;
  // ApplyEditing stores the previous editor's text and EndEditing closes it, in that order, since
  // closing does not store. If the closing is refused, the old editor stays and this one is not
  // opened.
  ApplyEditing();
  EndEditing();
  if (Editing()) return;  // the previous editor refused to close
  EditState.Include(TEditStateFlag::esCellEditing);
  EditColumn = col;
  EditRow = row;
  UnicodeString value = text;
  if (value.empty()) GetCellText(col, row, value);
  AttachColumnEditor(column, GetCellBackgroundColor(col, row));
  if (!text.empty()) settingEditorText_ = true;
  if (OnApplyEditText) OnApplyEditText(Sender(), col, row, value);
  // Setting the text from code must not look like typing, so EditorTextChanged is muted. If text
  // was passed in, the mute lasts until the editor is shown.
  settingEditorText_ = true;
  HostSetEditorText(value);
  settingEditorText_ = !text.empty();
  EditorPrepared();
  UpdateEditorBounds();
  column->EditorShown();
  settingEditorText_ = false;
  if (column->Options().Contains(TColumnOption::coEditorAutoSelect)) HostEditorSelectAll();
  else HostEditorCaretToEnd();
  if (OnEditEnter) OnEditEnter(Sender());
}

void TTabulonGridModel::AttachColumnEditor(TTabulonCustomColumn* column, TColor color) {
  HostAttachEditor(column);
  if (column->InplaceEdit()) {
    // A column with an in-place editor of its own is hooked to the grid's events only while
    // goInplaceEditEvents is off, and it is not prepared by the grid. Another editor gets both the
    // hooks and the colour.
    if (!options_.Contains(TGridOption::goInplaceEditEvents)) HookEditorEvents();
    return;
  }
  HookEditorEvents();
  HostPrepareEditor(column, color);
}

// Opens the editor because of a typed key. Unlike EditCell, it does not load the cell's text but
// sends the key to the placed editor, and it leaves the mute flag off, so the key counts as the
// person's input.
void TTabulonGridModel::EditCellWithKey(int col, int row, char16_t key) {
  if (!IsValidCell(col, row)) return;
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  if (!(column->GetEditModes() & 1) || ReadOnly || !CanEdit() || !column->HasEditor()) return;
  bool accept = true;
  if (OnBeforeEdit) OnBeforeEdit(Sender(), col, row, accept);
  if (!accept) return;
  ApplyEditing();
  EndEditing();
  if (Editing()) return;
  EditState.Include(TEditStateFlag::esCellEditing);
  EditColumn = col;
  EditRow = row;
  AttachColumnEditor(column, GetCellBackgroundColor(col, row));
  UpdateEditorBounds();
  HostEditorSendChar(key);
  EditorPrepared();
  HostEditorCaretToEnd();
  if (OnEditEnter) OnEditEnter(Sender());
}

void TTabulonGridModel::EditInput(TTabulonCustomColumn* column, const UnicodeString& text) {
  if (!column) return;
  // The focus is set first so that SelectColumn takes SelectCell's input-line path and does not
  // select a row.
  SetInputFocused(true);
  SelectColumn(column->GetIndex());
  ApplyEditing();
  EndEditing();
  if (Editing() || !column->HasEditor() || !(column->GetEditModes() & 2) || ReadOnly) return;
  EditState.Include(TEditStateFlag::esInputEditing);
  AttachColumnEditor(column, column->Color());
  InputColumn = column->GetIndex();
  column->InputEditing = true;
  settingEditorText_ = true;
  HostSetEditorText(text.empty() ? column->InputValue() : text);
  settingEditorText_ = false;
  EditColumn = InputColumn;
  // Row -1 marks the input line, so no cell can be mistaken for the edited one.
  EditRow = -1;
  UpdateEditorBounds();
  if (column->Options().Contains(TColumnOption::coEditorAutoSelect)) HostEditorSelectAll();
  else HostEditorCaretToEnd();
  if (OnInputSelectCell) OnInputSelectCell(Sender(), InputColumn);
}

void TTabulonGridModel::EditInputWithKey(TTabulonCustomColumn* column, char16_t key) {
  if (!column) return;
  SetInputFocused(true);
  SelectColumn(column->GetIndex());
  ApplyEditing();
  EndEditing();
  if (Editing() || !column->HasEditor() || !(column->GetEditModes() & 2) || ReadOnly) return;
  EditState.Include(TEditStateFlag::esInputEditing);
  AttachColumnEditor(column, column->Color());
  InputColumn = column->GetIndex();
  column->InputEditing = true;
  EditColumn = -1;
  EditRow = -1;
  UpdateEditorBounds();
  // Here the key is sent with OnEdit muted, unlike in EditCellWithKey.
  settingEditorText_ = true;
  HostEditorSendChar(key);
  settingEditorText_ = false;
  HostEditorCaretToEnd();
  if (OnInputSelectCell) OnInputSelectCell(Sender(), InputColumn);
}

// Stores the editor's text but leaves the editor open; closing is the job of EndEditing. The
// result is false when nothing was being edited, the place is no longer valid or OnEditAccept
// refused.
bool TTabulonGridModel::ApplyEditing() {
  if (EditState.Contains(TEditStateFlag::esCellEditing)) {
    if (!Columns().IsValidIndex(EditColumn)) return false;
    UnicodeString value = HostEditorText();
    Columns().GetColumn(EditColumn)->AdjustEditText(value);
    bool accept = true;
    if (OnEditAccept) OnEditAccept(Sender(), EditColumn, EditRow, value, accept);
    // Looked at again after the handler, which may have deleted rows or ended the editing.
    if (GetRowCount() == 0 || EditColumn == -1 || EditRow == -1 || EditRow >= GetRowCount()) return false;
    if (!accept) return false;
    if (OnEditText) OnEditText(Sender(), EditColumn, EditRow, value);
    SetEditCellText(value);
    if (OnAfterEdit) OnAfterEdit(Sender(), EditColumn, EditRow, value);
    return true;
  }
  if (EditState.Contains(TEditStateFlag::esInputEditing)) {
    if (!Columns().IsValidIndex(InputColumn)) return false;
    TTabulonCustomColumn* column = Columns().GetColumn(InputColumn);
    UnicodeString value = HostEditorText();
    column->AdjustEditText(value);
    // Input text is kept in the column, not in a row, until AddInputRow turns the columns' values
    // into a new row.
    column->SetInputValue(value);
    column->InputEditing = false;
    return true;
  }
  return false;
}

// Closes the editor without storing its text, so callers that want to keep it run ApplyEditing
// first.
void TTabulonGridModel::EndEditing() {
  if (!Editing()) return;
  bool cell = EditState.Contains(TEditStateFlag::esCellEditing);
  if (cell) {
    UnicodeString value = HostEditorText();
    bool accept = true;
    if (OnEndEditing) OnEndEditing(Sender(), EditColumn, EditRow, value, accept);
    settingEditorText_ = true;
    HostSetEditorText(value);
    settingEditorText_ = false;
    // On refusal the editor stays open and Editing() remains true, so a caller about to open
    // another editor must test that.
    if (!accept) return;
  }
  HostHideEditor();
  // The repaint and OnEditExit come before the reset below, because they still need the edited
  // place.
  if (cell) RefreshCell(EditColumn, EditRow);
  else if (Columns().IsValidIndex(InputColumn)) RefreshColumn(Columns().GetColumn(InputColumn), gpInput);
  if (cell && OnEditExit) OnEditExit(Sender());
  EditState.Exclude(TEditStateFlag::esCellEditing);
  EditState.Exclude(TEditStateFlag::esInputEditing);
  EditColumn = -1;
  EditRow = -1;
  if (InputColumn != -1) {
    if (Columns().IsValidIndex(InputColumn)) Columns().GetColumn(InputColumn)->InputEditing = false;
    InputColumn = -1;
  }
  HostAttachEditor(nullptr);
}

// Appends a row from the input values, using a column's default where the input is empty, then
// clears the inputs for the next row. OnInputAccept can stop it, and then the typed values are
// kept.
void TTabulonGridModel::AddInputRow() {
  bool accept = true;
  if (OnInputAccept) OnInputAccept(Sender(), accept);
  if (!accept) return;
  AddRow(1);
  for (int c = 0; c < Columns().Count(); ++c) {
    TTabulonCustomColumn* column = Columns().GetColumn(c);
    UnicodeString value = column->InputValue().empty() ? column->DefaultValue : column->InputValue();
    if (!value.empty()) SetCellText(c, GetRowCount() - 1, value);
    column->SetInputValue(u"");
  }
  if (OnInputAdded) OnInputAdded(Sender());
}

// Computes where the editor belongs; an empty result means that it cannot be shown. It stays
// within the grid lines and one pixel inside the cell. A cell from 100 to 180 and 20 to 38 with
// plain lines gives 101 to 178 and 21 to 37.
TRect TTabulonGridModel::EditorRect() {
  TRect r;
  TRect body = GetBodyRect();
  if (EditState.Contains(TEditStateFlag::esCellEditing) && EditColumn >= 0 && EditRow >= 0 &&
      IsValidCell(EditColumn, EditRow)) {
    if (EditRow < FirstRow) return {};
    r = GetCellRect(EditColumn, EditRow);
    Columns().GetColumn(EditColumn)->AdjustEditRect(GetRowIndent(EditRow), r);
    r.Left += GridLineWidths[0];
    r.Right -= GridLineWidths[2];
    if (!options_.Contains(TGridOption::goGrid)) r.Right -= 1;
    // The editor is dropped once its row's top has left the body, and its left side is cut off
    // where the cell slides under the indicator.
    if (r.Top < body.Top || r.Top > body.Bottom) return {};
    if (r.Left < body.Left) r.Left = body.Left;
  } else if (EditState.Contains(TEditStateFlag::esInputEditing) && Columns().IsValidIndex(InputColumn)) {
    r = GetInputCellRect(Columns().GetColumn(InputColumn));
  } else {
    return {};
  }
  r.Left += 1;
  r.Top += 1;
  r.Right -= 1;
  r.Bottom -= 1;
  r.Left = std::max({r.Left, 0, body.Left});
  return r;
}

void TTabulonGridModel::UpdateEditorBounds() {
  if (!Editing()) return;
  TRect r = EditorRect();
  // The editor is hidden but editing goes on, so scrolling the cell back into view places it
  // again.
  if (r.IsEmpty()) HostHideEditor();
  else HostPlaceEditor(r);
}

void TTabulonGridModel::EditorTextChanged() {
  // Text set by the grid itself is filtered out, so OnEdit reports just changes that were typed.
  if (settingEditorText_ || !OnEdit) return;
  OnEdit(Sender(), EditColumn, EditRow, HostEditorText());
}

// Answers true when the key was used up here. Tab stores the text and closes the editor but
// answers false, so that the key can still move the selection.
bool TTabulonGridModel::EditorKeyDown(int key, TShiftState shift) {
  switch (key) {
    case vkTab:
      ApplyEditing();
      EndEditing();
      return false;
    case vkReturn:
      // Ctrl+Enter is left to the editor, as is Enter in a column with cfStayOnEnter.
      if (shift.Contains(TShiftFlag::ssCtrl)) return false;
      if (EditState.Contains(TEditStateFlag::esCellEditing)) {
        if (Columns().IsValidIndex(EditColumn) && (Columns().GetColumn(EditColumn)->GetColumnFlags() & cfStayOnEnter))
          return false;
        ApplyEditing();
        EndEditing();
        HostSetFocus();
        return true;
      }
      if (EditState.Contains(TEditStateFlag::esInputEditing)) {
        // ApplyEditing has to come first, as AddInputRow takes its values from the columns and not
        // from the editor. The editor stays open and is filled again for the next row.
        ApplyEditing();
        AddInputRow();
        if (Columns().IsValidIndex(InputColumn)) {
          settingEditorText_ = true;
          HostSetEditorText(Columns().GetColumn(InputColumn)->GetInputEditText());
          settingEditorText_ = false;
        }
        return true;
      }
      return false;
    case vkEscape:
      // With this option Escape empties the editor and editing goes on. Otherwise the editor is
      // closed without ApplyEditing, so the typed text is dropped.
      if (options_.Contains(TGridOption::goEscClearEdit)) {
        HostSetEditorText(u"");
      } else {
        EndEditing();
        HostSetFocus();
      }
      return true;
    default: return false;
  }
}

// ---- delimited text and sizing --------------------------------------------------------

void TTabulonGridModel::GetDelimitedText(char16_t separator, UnicodeString& text) {
  // One pass that grows the result: what is measured is what is written, whatever the
  // cells answer.
  text.assign(1, separator);
  // The text begins with the separator itself, so a reader can learn it from the first character.
  // Cells a, b and c, d with a semicolon give ";a;b;", a line break, then "c;d"; the last row has
  // no ending. Without columns the separator is the whole text.
  int cols = Columns().Count(), rows = GetRowCount();
  if (cols == 0) return;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      UnicodeString cell;
      GetCellText(c, r, cell);
      size_t start = 0;
      // A line break inside a cell gets a percent sign before it, which sets it apart from the end
      // of a row, where the separator stands in front.
      for (size_t pos; (pos = cell.find(u"\r\n", start)) != UnicodeString::npos; start = pos + 2) {
        text.append(cell, start, pos - start);
        text += u"%\r\n";
      }
      text.append(cell, start, UnicodeString::npos);
      if (c < cols - 1) text += separator;
      else if (r < rows - 1) {
        text += separator;
        text += u"\r\n";
      }
    }
  }
}

// The content is not looked at, so AutoSizeRow brings a row back to the standard height with this
// measure.
int TTabulonGridModel::MeasureCellHeight(int col, int row) { return rowSize_; }

int TTabulonGridModel::MeasureCellWidth(int col, int row) {
  UnicodeString text;
  GetCellDrawText(col, row, text);
  // The handler receives the text before it is measured, as it was formatted for drawing. The
  // column index must be valid here.
  if (OnApplyCell) OnApplyCell(Sender(), col, row, text);
  return HostTextWidth(Columns().GetColumn(col)->Font(), text);
}

int TTabulonGridModel::MeasureHeaderWidth(TTabulonCustomColumn* column) {
  return HostTextWidth(gridFont_, column->Header().Caption());
}

void TTabulonGridModel::AutoSizeRow(int row) {
  if (!IsValidRow(row)) return;
  // The standard height is the lower limit, and hidden columns do not count.
  int height = rowSize_;
  for (int c = 0; c < Columns().Count(); ++c)
    if (Columns().GetColumn(c)->Visible()) height = std::max(height, MeasureCellHeight(c, row));
  SetRowHeight(row, height);
}

// Mode 1 measures the cells alone, mode 2 the header alone, and other values both. Every counted
// row is measured, so large grids take time.
void TTabulonGridModel::BestFitColumn(int col, int mode, bool visibleRowsOnly) {
  if (!Columns().IsValidIndex(col)) return;
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  int width = 8;
  if (mode != 1) width = MeasureHeaderWidth(column);
  if (mode != 2)
    for (int r = 0; r < GetRowCount(); ++r) {
      if (visibleRowsOnly && !GetRowVisible(r)) continue;
      width = std::max(width, MeasureCellWidth(col, r));
    }
  // Padding is added on both sides, plus 5 pixels: a widest text of 60 with a padding of 4 gives 8
  // + 60 + 5 = 73.
  column->SetWidth(2 * column->Padding() + width + 5);
}

bool TTabulonGridModel::CellTextFits(int col, int row) {
  if (!IsValidCell(col, row)) return true;
  TTabulonCustomColumn* column = Columns().GetColumn(col);
  int available = gridStyle_ == TGridStyle::gsSlides ? column->SlideBounds().Width() : column->Width();
  // Uses the same 5 spare pixels as BestFitColumn, so a cell measured there fits in report style:
  // 73 is enough for 60 + 5. A cell that does not exist counts as fitting.
  return available >= MeasureCellWidth(col, row) + 5;
}

}  // namespace tabulon
