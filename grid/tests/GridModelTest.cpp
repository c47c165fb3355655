// The grid without its window: rows, default values, update counting, sorting, footers,
// geometry, scroll state, selection, navigation, editing and the delimited text.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "grid/tests/TestGrid.h"

using namespace tabulon;
using tabulon::test::TTestGrid;

namespace {
// A grid of `cols` text columns and `rows` rows whose cells read "c,r".
struct Filled : TTestGrid {
  Filled(int cols, int rows, int w = 400, int h = 200) : TTestGrid(w, h) {
    for (int c = 0; c < cols; ++c) Columns().Add<TTabulonTextColumn>(u"col" + fw::IntToStr(c));
    BeginUpdate();
    for (int r = 0; r < rows; ++r) {
      int row = AddRow(1);
      for (int c = 0; c < cols; ++c) GetCell(c, row)->SetAsString(fw::IntToStr(c) + u"," + fw::IntToStr(r));
    }
    EndUpdate();
  }
};
}  // namespace

TEST(GridRows, AddRowAnswersTheLastRowAndFillsDefaults) {
  TTestGrid g;
  auto* a = g.Columns().Add<TTabulonTextColumn>(u"a");
  g.Columns().Add<TTabulonTextColumn>(u"b");
  std::vector<std::pair<TDataChange, int>> changes;
  g.OnDataChange = [&](fw::TObject*, TDataChange dc, int i) { changes.push_back({dc, i}); };
  EXPECT_EQ(g.AddRow(0), 0);
  EXPECT_EQ(g.GetRowCount(), 0);
  EXPECT_EQ(g.AddRow(3), 2);
  EXPECT_EQ(changes.back(), std::make_pair(TDataChange::dcAddRow, 2));
  a->DefaultValue = u"x";
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goUseDefaultValues});
  int r = g.AddRow(1);
  EXPECT_EQ(g.CellText(0, r), u"x");
  EXPECT_EQ(g.CellText(1, r), u"");
  // Out-of-range positions change nothing and raise nothing.
  EXPECT_NO_THROW(g.SetCellText(2, 0, u"y"));
  EXPECT_NO_THROW(g.SetCellText(0, 9, u"y"));
  // ClearRows reports -1 and keeps LastAppendedRow.
  g.ClearRows();
  EXPECT_EQ(changes.back(), std::make_pair(TDataChange::dcClearRows, -1));
  EXPECT_EQ(g.GetRowCount(), 0);
  EXPECT_EQ(g.LastAppendedRow, 3);
}

TEST(GridRows, UpdateBracketsSilenceCellChanges) {
  Filled g(2, 3);
  int changes = 0;
  g.OnChange = [&](fw::TObject*, int, int) { ++changes; };
  g.BeginUpdate();
  g.BeginUpdate();
  g.SetCellText(0, 0, u"a");
  g.EndUpdate();
  g.invalidated.clear();
  g.SetCellText(0, 1, u"b");
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(g.invalidated.empty());
  g.EndUpdate();
  EXPECT_FALSE(g.invalidated.empty());
  g.EndUpdate();  // unmatched: stays at 0 and still repaints
  EXPECT_EQ(g.UpdateCount(), 0);
  g.SetCellText(0, 2, u"c");
  EXPECT_EQ(changes, 1);
}

TEST(GridRows, StartRowCountDeletesLeadingRows) {
  TTestGrid g;
  g.Columns().Add<TTabulonTextColumn>(u"a");
  g.SetStartRowCount(5);
  for (int r = 0; r < 5; ++r) g.SetCellText(0, r, u"s" + fw::IntToStr(r));
  int r = g.AddRow(3);
  g.SetCellText(0, r, u"last");
  g.SetStartRowCount(2);
  EXPECT_EQ(g.GetRowCount(), 5);
  EXPECT_EQ(g.CellText(0, 0), u"s3");
}

TEST(GridRows, SortKeepsTheSelectedRecordSelected) {
  Filled g(2, 5);
  for (int r = 0; r < 5; ++r) g.SetCellText(0, r, fw::IntToStr(9 - r));
  g.SelectRow(1);  // "8"
  std::vector<int> sorted;
  g.OnAfterSort = [&](fw::TObject*, int col) { sorted.push_back(col); };
  g.Columns().GetColumn(0)->SetSorted(true);
  EXPECT_EQ(sorted, std::vector<int>{0});
  EXPECT_EQ(g.CellText(0, g.SelectedRow), u"8");
  EXPECT_EQ(g.SelectedRow, 3);
  EXPECT_EQ(g.CellText(0, 0), u"5");
  // The second click direction reverses.
  g.Columns().GetColumn(0)->SetSortKind(TSortKind::skDescending);
  EXPECT_EQ(g.CellText(0, 0), u"9");
  EXPECT_EQ(g.CellText(0, g.SelectedRow), u"8");
}

TEST(GridRows, FootersCountShownOrAllRows) {
  Filled g(1, 10);
  auto& f = g.Columns().GetColumn(0)->Footer();
  f.SetFormulaKind(TFormulaKind::fkCount);
  for (int r : {1, 3, 5, 7}) g.SetRowVisible(r, false);
  g.RecalculateFooters(true);
  EXPECT_EQ(f.Caption(), u"6");
  g.RecalculateFooters(false);
  EXPECT_EQ(f.Caption(), u"10");
  for (int r = 0; r < 10; ++r) g.SetCellText(0, r, fw::IntToStr(r));
  f.SetFormulaKind(TFormulaKind::fkSum);
  g.RecalculateFooters(true);
  EXPECT_EQ(f.FormulaValue(), 0 + 2 + 4 + 6 + 8 + 9);
  f.SetFormulaKind(TFormulaKind::fkMaximum);
  g.RecalculateFooters(false);
  EXPECT_EQ(f.FormulaValue(), 9);
  f.SetFormulaKind(TFormulaKind::fkDistinct);
  g.SetCellText(0, 0, u"1");
  g.RecalculateFooters(false);
  EXPECT_EQ(f.FormulaValue(), 9);
}

TEST(GridRows, TreesShowAndHideDescendants) {
  Filled g(1, 2);
  g.InsertChildRow(0, true);
  g.InsertChildRow(1, true);  // grandchild
  ASSERT_EQ(g.GetRowCount(), 4);
  EXPECT_EQ(g.GetRowIndent(2), 2);
  EXPECT_EQ(g.GetParentIndex(2), 1);
  EXPECT_EQ(g.GetVisibleRowCount(), 4);
  std::vector<int> expanded;
  g.OnExpand = [&](fw::TObject*, int r) { expanded.push_back(r); };
  g.SetExpanded(0, false);
  EXPECT_EQ(g.GetVisibleRowCount(), 2);
  EXPECT_FALSE(g.GetRowVisible(2));
  g.SetExpanded(0, true);
  EXPECT_EQ(g.GetVisibleRowCount(), 4);
  EXPECT_EQ(expanded, (std::vector<int>{0, 0}));
  g.DeleteRow(0);
  EXPECT_EQ(g.GetRowCount(), 1);
  EXPECT_EQ(g.GetVisibleRowCount(), 1);
}

TEST(GridRows, RowsHiddenOrShownUnderACollapsedParentKeepThatOnExpanding) {
  // Each case: the child's visibility before collapsing, the program's call while the
  // parent is collapsed, and what expanding shows.
  struct Case {
    bool before, call;
  } cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    Filled g(1, 3);
    g.InsertChildRow(0, true);  // row 1
    g.SetRowVisible(1, c.before);
    g.SetExpanded(0, false);
    EXPECT_EQ(g.GetVisibleRowCount(), 3);
    g.SetRowVisible(1, c.call);
    EXPECT_FALSE(g.GetRowVisible(1));
    EXPECT_EQ(g.GetVisibleRowCount(), 3);
    g.SetExpanded(0, true);
    EXPECT_EQ(g.GetRowVisible(1), c.call) << c.before << " " << c.call;
    EXPECT_EQ(g.GetVisibleRowCount(), c.call ? 4 : 3);
  }
}

TEST(GridGeometry, RowTopsFollowTheGridLines) {
  struct Case {
    TGridLinesStyle style;
    bool threeD;
    int step;
  };
  for (const Case& c : {Case{TGridLinesStyle::lsVerticalOnly, false, 16}, Case{TGridLinesStyle::lsNormal, false, 17},
                        Case{TGridLinesStyle::lsNormal, true, 18}}) {
    Filled g(1, 5);
    g.SetOptions({TGridOption::goHeader, TGridOption::goGrid});
    g.SetGridLinesStyle(c.style);
    if (c.threeD) g.SetAppearanceOptions(g.AppearanceOptions() + TAppearanceOptions{TAppearanceOption::ao3DGridLines});
    EXPECT_EQ(g.GetRowTop(3) - g.GetRowTop(2), c.step);
  }
}

TEST(GridGeometry, StripsAndIndicator) {
  Filled g(2, 3, 400, 200);
  g.SetOptions({TGridOption::goHeader, TGridOption::goFooter});
  EXPECT_EQ(g.GetBodyRect().Bottom, 200 - 22);
  EXPECT_EQ(g.GetBodyRect().Top, 18);
  int notices = 0;
  g.OnIndicatorChanged = [&](fw::TObject*) { ++notices; };
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goIndicator});
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(g.Columns().GetColumn(0)->Left, 12);
  EXPECT_EQ(g.Columns().GetColumn(1)->Left, 92);
  EXPECT_EQ(g.GetHitPart({5, 50}), gpIndicator);
  EXPECT_EQ(g.GetHitPart({50, 5}), gpHeader);
  EXPECT_EQ(g.GetHitPart({50, 190}), gpFooter);
  EXPECT_EQ(g.GetCellAt({100, 18 + 32 + 3}), TPoint(1, 2));
  g.SetRowSize(0);
  EXPECT_EQ(g.RowSize(), 16);
  g.SetVersion(u"1.0");
  EXPECT_EQ(g.Version(), u"5.8");
}

TEST(GridScrolling, VerticalBarCountsVisibleRows) {
  Filled one(1, 1);
  EXPECT_EQ(one.VertBar().Max(), 0);
  // Body 182 pixels (header 18), rows 16 tall: 11 rows fit.
  Filled g(1, 100, 400, 200);
  EXPECT_EQ(g.VisibleRowsFitting(), 11);
  EXPECT_EQ(g.VertBar().Max(), 100);
  EXPECT_EQ(g.VertBar().PageSize(), 12);
  g.VertBar().Scroll(scPageDown, 0);
  EXPECT_EQ(g.FirstRow, 12);
  ASSERT_FALSE(g.scrolls.empty());
  EXPECT_EQ(g.scrolls.back().dy, -12 * 16);
  g.VertBar().Scroll(scBottom, 0);
  EXPECT_EQ(g.VertBar().Position(), 89);
  EXPECT_EQ(g.FirstRow, 89);
  // Hidden rows take no position.
  Filled h(1, 30, 400, 200);
  for (int r = 0; r < 10; ++r) h.SetRowVisible(r, false);
  h.VertBar().Scroll(scLineDown, 0);
  EXPECT_EQ(h.FirstRow, 11);
  // With every third row hidden the thumb goes to the position-th displayed row, and back.
  Filled t(1, 300, 400, 200);
  for (int r = 2; r < 300; r += 3) t.SetRowVisible(r, false);
  EXPECT_EQ(t.VertBar().Max(), 200);
  t.VertBar().Scroll(scThumbTrack, 101);
  EXPECT_EQ(t.FirstRow, 151);  // displayed rows 0, 1, 3, 4, ...: the 101st (from 0) is 151
  t.VertBar().Scroll(scLineUp, 0);
  EXPECT_EQ(t.FirstRow, 150);
  ASSERT_FALSE(t.scrolls.empty());
  EXPECT_EQ(t.scrolls.back().dy, 16);
  t.VertBar().Scroll(scTop, 0);
  EXPECT_EQ(t.FirstRow, 0);
}

// A scroll bar takes nothing from another (each belongs to its grid); other sources are
// the framework's assignment error.
TEST(GridScrolling, ScrollBarsAssignNothingFromEachOther) {
  Filled a(1, 100, 400, 200), b(1, 100, 400, 200);
  a.VertBar().Scroll(scThumbTrack, 40);
  a.VertBar().Assign(&b.VertBar());
  EXPECT_EQ(a.VertBar().Position(), 40);
  EXPECT_EQ(a.FirstRow, 40);
  struct Other : fw::TPersistent {};
  Other other;
  EXPECT_THROW(a.HorzBar().Assign(&other), fw::EConvertError);
  EXPECT_THROW(a.HorzBar().Assign(nullptr), fw::EConvertError);
}

// An unchanged position still asks the owner for the distance and hands it on; the
// window bar a bar names follows its kind.
TEST(GridScrolling, SamePositionStillReachesTheOwnerAndKindChoosesTheBar) {
  TGridScrollBar bar;
  EXPECT_EQ(bar.BarId(), -1);
  std::vector<std::pair<int, int>> asked;
  std::vector<int> scrolled;
  bar.GetScrollDelta = [&](int o, int n) { asked.push_back({o, n}); return o - n; };
  bar.ScrollContents = [&](int d) { scrolled.push_back(d); };
  bar.SetMax(50);
  bar.SetPosition(7);
  bar.SetPosition(7);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 7}, {7, 7}}));
  EXPECT_EQ(scrolled, (std::vector<int>{-7, 0}));
  bar.SetKind(1);
  EXPECT_EQ(bar.BarId(), 1);
  bar.SetKind(0);
  EXPECT_EQ(bar.BarId(), 0);
  EXPECT_EQ(bar.Kind(), 0);
}

TEST(GridSelection, BeforeSelectCanRefuseAndDisabledColumnsKeepIt) {
  Filled g(2, 3);
  int selects = 0;
  g.OnSelectCell = [&](fw::TObject*, int, int) { ++selects; };
  g.OnBeforeSelect = [&](fw::TObject*, int, int row, bool& accept) { accept = row != 2; };
  g.SelectCell(0, 1, false, true, {});
  EXPECT_EQ(g.SelectedRow, 1);
  g.SelectCell(0, 2, false, true, {});
  EXPECT_EQ(g.SelectedRow, 1);
  EXPECT_EQ(selects, 1);
  g.Columns().GetColumn(1)->Enabled = false;
  g.SelectCell(1, 0, false, true, {});
  EXPECT_EQ(g.SelectedColumn, 0);
}

TEST(GridSelection, MultiSelectWithCtrlAndShift) {
  Filled g(1, 6);
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goSelectFullRow, TGridOption::goMultiSelect});
  g.SelectRow(1);
  g.SelectCell(0, 3, false, true, {TShiftFlag::ssCtrl});
  EXPECT_TRUE(g.GetRowSelected(1));
  EXPECT_TRUE(g.GetRowSelected(3));
  g.SelectCell(0, 3, false, true, {TShiftFlag::ssCtrl});  // toggles off, anchor 3
  EXPECT_FALSE(g.GetRowSelected(3));
  g.SelectCell(0, 5, false, true, {TShiftFlag::ssShift});
  EXPECT_EQ(g.GetSelectedCount(), 3);
  EXPECT_FALSE(g.GetRowSelected(1));
  g.SelectCell(0, 0, false, true, {});  // a plain click clears first
  EXPECT_EQ(g.GetSelectedCount(), 1);
  g.HandleKeyDown('A', {TShiftFlag::ssCtrl});
  EXPECT_EQ(g.GetSelectedCount(), 6);
  // A deleted row leaves the selection; a cleared grid has none.
  g.DeleteRow(2);
  EXPECT_EQ(g.GetSelectedCount(), 5);
  g.ClearSelection();
  EXPECT_EQ(g.GetSelectedCount(), 0);
  EXPECT_FALSE(g.GetRowSelected(4));
  g.HandleKeyDown('A', {TShiftFlag::ssCtrl});
  g.ClearRows();
  EXPECT_EQ(g.GetSelectedCount(), 0);
}

// Home and End with multi-selection first select the visible rows from the current one to
// the first or last and mark multi-selection active, whatever the modifiers; the selection
// of that row which follows clears the range without Shift or Ctrl, keeps it with Shift,
// and with Ctrl alone toggles the row it selects (out of the range just selected).
TEST(GridNavigation, HomeAndEndSelectTheRangeWithMultiSelectionWhateverTheModifier) {
  using R = std::vector<int>;
  const TShiftState none{}, shift{TShiftFlag::ssShift}, ctrl{TShiftFlag::ssCtrl},
      both{TShiftFlag::ssShift, TShiftFlag::ssCtrl};
  const TGridOptions multi{TGridOption::goSelectFullRow, TGridOption::goMultiSelect};
  const struct {
    const char* what;
    int key;
    TShiftState shift;
    TGridOptions options;
    int hidden;  // a hidden row, or -1
    R selected;
    int selectedRow;
  } cases[] = {
      {"Home", TTabulonGridModel::vkHome, none, multi, -1, {0}, 0},
      {"Shift+Home", TTabulonGridModel::vkHome, shift, multi, -1, {0, 1, 2, 3, 4, 5}, 0},
      {"Ctrl+Home", TTabulonGridModel::vkHome, ctrl, multi, -1, {1, 2, 3, 4, 5}, 0},
      {"Ctrl+Shift+Home", TTabulonGridModel::vkHome, both, multi, -1, {0, 1, 2, 3, 4, 5}, 0},
      {"Ctrl+Home over a hidden row", TTabulonGridModel::vkHome, ctrl, multi, 2, {1, 3, 4, 5}, 0},
      {"Shift+Home over a hidden row", TTabulonGridModel::vkHome, shift, multi, 2, {0, 1, 3, 4, 5}, 0},
      {"Ctrl+Shift+Home over a hidden row", TTabulonGridModel::vkHome, both, multi, 2, {0, 1, 3, 4, 5}, 0},
      {"End", TTabulonGridModel::vkEnd, none, multi, -1, {9}, 9},
      {"Shift+End", TTabulonGridModel::vkEnd, shift, multi, -1, {5, 6, 7, 8, 9}, 9},
      {"Ctrl+End", TTabulonGridModel::vkEnd, ctrl, multi, -1, {5, 6, 7, 8}, 9},
      {"Ctrl+End over a hidden row", TTabulonGridModel::vkEnd, ctrl, multi, 7, {5, 6, 8}, 9},
      {"Shift+End over a hidden row", TTabulonGridModel::vkEnd, shift, multi, 7, {5, 6, 8, 9}, 9},
      {"Ctrl+Shift+End", TTabulonGridModel::vkEnd, both, multi, -1, {5, 6, 7, 8, 9}, 9},
      // Only with both options.
      {"Ctrl+Home, full rows alone", TTabulonGridModel::vkHome, ctrl, {TGridOption::goSelectFullRow}, -1, {0}, 0},
      {"Ctrl+End, multi-select alone", TTabulonGridModel::vkEnd, ctrl, {TGridOption::goMultiSelect}, -1, {}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Filled g(1, 10, 400, 400);
    g.SetOptions(g.Options() + c.options);
    if (c.hidden >= 0) g.SetRowVisible(c.hidden, false);
    g.SelectRow(5);
    g.HandleKeyDown(c.key, c.shift);
    R selected;
    for (int r = 0; r < g.GetRowCount(); ++r)
      if (g.GetRowSelected(r)) selected.push_back(r);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(g.SelectedRow, c.selectedRow);
  }
}

// A Shift range, by arrow, click or Home/End, never takes the hidden rows inside it.
TEST(GridNavigation, ShiftRangesLeaveHiddenRowsOut) {
  const TShiftState shift{TShiftFlag::ssShift};
  Filled g(1, 8);
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goSelectFullRow, TGridOption::goMultiSelect});
  g.SetRowVisible(2, false);
  g.SetRowVisible(3, false);
  g.SelectRow(1);
  g.HandleKeyDown(TTabulonGridModel::vkDown, shift);
  EXPECT_EQ(g.SelectedRow, 4);
  EXPECT_FALSE(g.GetRowSelected(2));
  EXPECT_FALSE(g.GetRowSelected(3));
  EXPECT_EQ(g.GetSelectedCount(), 2);
  g.SelectCell(0, 6, false, true, shift);  // Shift-click further down
  EXPECT_EQ(g.GetSelectedCount(), 4);      // 1, 4, 5, 6
  EXPECT_FALSE(g.GetRowSelected(2));
  EXPECT_FALSE(g.GetRowSelected(3));
}

TEST(GridNavigation, ArrowsSkipHiddenRowsAndTabLeaves) {
  Filled g(2, 5);
  g.SetRowVisible(2, false);
  g.SelectRow(1);
  g.HandleKeyDown(TTabulonGridModel::vkDown, {});
  EXPECT_EQ(g.SelectedRow, 3);
  g.MoveRows(-1);
  EXPECT_EQ(g.SelectedRow, 1);
  g.SelectRow(4);
  g.SelectColumn(1);
  g.MoveRight(true);
  EXPECT_EQ(g.tabsNext, 1);
  EXPECT_EQ(g.SelectedRow, 0);
  EXPECT_EQ(g.SelectedColumn, 0);
  // Up from the first row moves into the input line.
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goInput});
  g.MoveSelectionUp({});
  EXPECT_TRUE(g.InputFocused());
  EXPECT_FALSE(g.GetRowSelected(0));
}

TEST(GridNavigation, FirstColumnFollowsThePositionOrder) {
  Filled g(3, 2);
  g.Columns().GetColumn(2)->SetPosition(0);
  g.SelectRow(0);
  g.SelectColumn(1);
  g.SelectFirstColumn();
  EXPECT_EQ(g.SelectedColumn, 2);
}

TEST(GridNavigation, PageKeysWhenEverythingFits) {
  Filled g(1, 3);
  g.SelectRow(2);
  g.HandleKeyDown(TTabulonGridModel::vkNext, {});
  EXPECT_EQ(g.SelectedRow, 2);
  g.HandleKeyDown(TTabulonGridModel::vkPrior, {});
  EXPECT_EQ(g.SelectedRow, 0);
}

TEST(GridNavigation, TypeAheadSearchesTheSearchColumnAndWraps) {
  Filled g(1, 5);
  const char16_t* names[] = {u"Beta", u"alpha", u"Abacus", u"gamma", u"ABC"};
  for (int r = 0; r < 5; ++r) g.SetCellText(0, r, names[r]);
  auto* c = g.Columns().GetColumn(0);
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coSearchColumn});
  g.SelectRow(0);
  g.HandleKeyPress(u'a');
  EXPECT_EQ(g.SelectedRow, 1);
  g.HandleKeyPress(u'b');
  EXPECT_EQ(g.SelectedRow, 2);  // "Abacus", the next row starting with "ab"
  g.ClearTypeAhead();
  g.SelectRow(4);
  g.HandleKeyPress(u'b');
  EXPECT_EQ(g.SelectedRow, 0);  // wrapped to the start
}

TEST(GridEditing, EditApplyAndCancel) {
  Filled g(1, 3);
  auto* c = g.Columns().GetColumn(0);
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  std::vector<UnicodeString> edits;
  g.OnEdit = [&](fw::TObject*, int, int, const UnicodeString& v) { edits.push_back(v); };
  g.EditCell(0, 1, u"start");
  EXPECT_TRUE(g.Editing());
  EXPECT_TRUE(g.editorVisible);
  EXPECT_TRUE(edits.empty());  // the grid's own text raises no OnEdit
  g.TypeIntoEditor(u"typed");
  EXPECT_EQ(edits, std::vector<UnicodeString>{u"typed"});
  EXPECT_TRUE(g.EditorKeyDown(TTabulonGridModel::vkReturn, {}));
  EXPECT_FALSE(g.Editing());
  EXPECT_EQ(g.CellText(0, 1), u"typed");
  // Esc drops the edit; with goEscClearEdit it only clears the editor.
  g.EditCell(0, 2, u"");
  g.TypeIntoEditor(u"dropped");
  g.EditorKeyDown(TTabulonGridModel::vkEscape, {});
  EXPECT_EQ(g.CellText(0, 2), u"0,2");
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goEscClearEdit});
  g.EditCell(0, 2, u"");
  g.EditorKeyDown(TTabulonGridModel::vkEscape, {});
  EXPECT_TRUE(g.Editing());
  EXPECT_EQ(g.HostEditorText(), u"");
  // A refused accept keeps the old text; nothing to write after ClearRows.
  g.OnEditAccept = [](fw::TObject*, int, int, const UnicodeString&, bool& a) { a = false; };
  g.TypeIntoEditor(u"no");
  EXPECT_FALSE(g.ApplyEditing());
  EXPECT_EQ(g.CellText(0, 2), u"0,2");
  g.OnEditAccept = nullptr;
  g.EndEditing();
  g.EditCell(0, 0, u"");
  g.ClearRows();
  EXPECT_FALSE(g.ApplyEditing());
}

// An applied edit is written through SetEditCellText, which a derived grid may override
// to store the text its own way.
TEST(GridEditing, AppliedEditIsWrittenThroughSetEditCellText) {
  struct Upper : Filled {
    using Filled::Filled;
    void SetEditCellText(const UnicodeString& text) override {
      ++writes;
      UnicodeString upper = text;
      for (auto& ch : upper)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
      SetCellText(EditColumn, EditRow, upper);
    }
    int writes = 0;
  } g(1, 2);
  auto* c = g.Columns().GetColumn(0);
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  g.EditCell(0, 1, u"");
  g.TypeIntoEditor(u"abc");
  EXPECT_TRUE(g.ApplyEditing());
  EXPECT_EQ(g.writes, 1);
  EXPECT_EQ(g.CellText(0, 1), u"ABC");
}

TEST(GridEditing, TypingStartsEditingAndInputLineAddsRows) {
  Filled g(2, 2);
  for (int i = 0; i < 2; ++i) {
    auto* c = g.Columns().GetColumn(i);
    c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coEditing});
  }
  g.SelectRow(0);
  g.HandleKeyPress(u'q');
  EXPECT_TRUE(g.Editing());
  EXPECT_EQ(g.HostEditorText(), u"q");
  g.EditorKeyDown(TTabulonGridModel::vkReturn, {});
  EXPECT_EQ(g.CellText(0, 0), u"q");
  // The input line: empty inputs take the default values.
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goInput});
  g.Columns().GetColumn(1)->DefaultValue = u"def";
  g.EditInput(g.Columns().GetColumn(0), u"new");
  EXPECT_TRUE(g.InputFocused());
  g.EditorKeyDown(TTabulonGridModel::vkReturn, {});
  ASSERT_EQ(g.GetRowCount(), 3);
  EXPECT_EQ(g.CellText(0, 2), u"new");
  EXPECT_EQ(g.CellText(1, 2), u"def");
}

TEST(GridText, DelimitedTextIsBuiltInOnePass) {
  Filled g(2, 2);
  g.SetCellText(0, 0, u"a");
  g.SetCellText(1, 0, u"b");
  g.SetCellText(0, 1, u"c");
  g.SetCellText(1, 1, u"d");
  EXPECT_EQ(g.DelimitedText(u';'), u";a;b;\r\nc;d");
  g.SetCellText(0, 0, u"x\r\ny");
  EXPECT_EQ(g.DelimitedText(u';'), u";x%\r\ny;b;\r\nc;d");
  g.ClearRows();
  EXPECT_EQ(g.DelimitedText(u';'), u";");
}

TEST(GridText, BestFitAndAutoSize) {
  Filled g(1, 0);
  auto* c = g.Columns().GetColumn(0);
  c->SetPadding(3);
  g.BestFitColumn(0, 1, true);
  EXPECT_EQ(c->Width(), 2 * 3 + 13);
  g.AddRow(1);
  g.SetCellText(0, 0, u"0123456789");
  g.BestFitColumn(0, 1, true);
  EXPECT_EQ(c->Width(), 6 + 60 + 5);
  g.AutoSizeRow(0);
  EXPECT_EQ(g.GetRowHeight(0), 16);
}

TEST(GridEvents, ColumnChangesReachTheGrid) {
  Filled g(2, 2);
  std::vector<bool> sorts;
  g.OnSortColumn = [&](fw::TObject*, int, bool asc) { sorts.push_back(asc); };
  g.Columns().GetColumn(1)->SetSorted(true);
  EXPECT_EQ(g.SortedColumn, g.Columns().GetColumn(1));
  g.Columns().GetColumn(1)->SetSorted(false);
  EXPECT_EQ(g.SortedColumn, nullptr);
  EXPECT_EQ(sorts.size(), 1u);
  int resized = 0;
  g.OnColumnResize = [&](fw::TObject*, int) { ++resized; };
  g.BeginUpdate();
  g.scrolls.clear();
  g.Columns().GetColumn(0)->SetWidth(50);
  EXPECT_EQ(resized, 1);
  EXPECT_TRUE(g.scrolls.empty());
  g.EndUpdate();
  // An input value repaints only its input cell.
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goInput});
  g.invalidated.clear();
  g.Columns().GetColumn(1)->SetInputValue(u"v");
  ASSERT_EQ(g.invalidated.size(), 1u);
  EXPECT_EQ(g.invalidated[0].Top, 18);
  EXPECT_EQ(g.invalidated[0].Left, 50);
}

namespace {
// Counts the row-count reads: every walk over rows asks for the count at each step, so
// the reads a key costs tell how many rows it walked.
struct CountingGrid : Filled {
  using Filled::Filled;
  int GetRowCount() const override {
    ++reads;
    return Filled::GetRowCount();
  }
  mutable long long reads = 0;
};

struct KeyWork {
  long long pageDown, arrow, wheel, wheelPage, pageUp;
  bool operator==(const KeyWork&) const = default;
};

// The work of Page Down, an arrow key, a wheel notch (a line), a Ctrl wheel notch (a page)
// and Page Up, each from the middle of the grid.
KeyWork WorkOfKeys(int rows, bool someHidden) {
  CountingGrid g(1, rows);
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goSelectFullRow});
  if (someHidden) {
    g.BeginUpdate();
    for (int r = 3; r < rows; r += 4) g.SetRowVisible(r, false);
    g.EndUpdate();
  }
  g.SelectRow(rows / 2);
  auto work = [&](auto step) {
    g.reads = 0;
    step();
    return g.reads;
  };
  KeyWork w{};
  w.pageDown = work([&] { g.HandleKeyDown(TTestGrid::vkNext, {}); });
  w.arrow = work([&] { g.HandleKeyDown(TTestGrid::vkDown, {}); });
  w.wheel = work([&] { g.VertBar().LineDown(); });
  w.wheelPage = work([&] { g.VertBar().PageDown(); });
  w.pageUp = work([&] { g.HandleKeyDown(TTestGrid::vkPrior, {}); });
  EXPECT_GT(g.SelectedRow, rows / 2);
  return w;
}
}  // namespace

// A key or a wheel notch costs the same at any row count: it walks the rows of a screen,
// never the rows before or after it.
TEST(GridNavigation, KeysAndWheelWalkTheSameRowsAtAnyRowCount) {
  for (bool hidden : {false, true}) {
    const KeyWork small = WorkOfKeys(2000, hidden), large = WorkOfKeys(100000, hidden);
    EXPECT_EQ(small, large) << "hidden rows: " << hidden;
    EXPECT_LT(small.pageDown, 2000) << "hidden rows: " << hidden;
  }
}

// Scrolling to a row far below the screen counts the rows between instead of measuring
// them; it lands where measuring every row lands (a program that measures rows itself
// makes the grid measure them all).
TEST(GridNavigation, ScrollingFarLandsWhereMeasuringEveryRowLands) {
  struct Case {
    const char* name;
    int tallEvery, hiddenEvery;
    bool slides;
  } cases[] = {{"uniform", 0, 0, false}, {"tall rows", 7, 0, false}, {"hidden rows", 0, 4, false},
               {"both", 5, 3, false},    {"slides", 0, 4, true}};
  for (const Case& c : cases) {
    auto make = [&](bool measured) {
      auto g = std::make_unique<Filled>(2, 3000);
      if (c.slides) g->SetGridStyle(TGridStyle::gsSlides);
      g->BeginUpdate();
      for (int r = 0; r < 3000; ++r) {
        if (c.tallEvery && r % c.tallEvery == 0) g->SetRowHeight(r, 31);
        if (c.hiddenEvery && r % c.hiddenEvery == 1) g->SetRowVisible(r, false);
      }
      g->EndUpdate();
      if (measured) g->OnMeasuringRowHeight = [](fw::TObject*, int, int&) {};
      return g;
    };
    auto counted = make(false), measured = make(true);
    for (int target : {40, 700, 2990, 1500, 2999}) {
      counted->ScrollToRow(target);
      measured->ScrollToRow(target);
      EXPECT_EQ(counted->FirstRow, measured->FirstRow) << c.name << " " << target;
      EXPECT_EQ(counted->VertBar().Position(), measured->VertBar().Position()) << c.name << " " << target;
    }
  }
}

// The horizontal bar shows only on a client taller than the platform's scroll bar height,
// whatever that height is.
TEST(GridScroll, HorizontalBarNeedsAClientTallerThanThePlatformsBar) {
  struct TallBars : Filled {
    using Filled::Filled;
    int HostHorzScrollBarHeight() const override { return 30; }
  };
  for (int height : {25, 30, 31, 60}) {
    SCOPED_TRACE(height);
    TallBars g(3, 2, 100, height);
    g.UpdateHorzScrollBar();
    EXPECT_EQ(g.HorzBar().Visible(), height > 30);
  }
}

// Interaction objects: a check-box-like column kind whose object flips its boolean on a
// space or a press and hands it back; the grid fills it with the cell's value, asks
// OnBeforeEdit and OnEditAccept, writes the result and reports OnAfterEdit.
namespace {
struct CheckPlay : TColumnPlay {
  using TColumnPlay::TColumnPlay;
  void KeyPress(char16_t key) override {
    keys += key;
    if (key != u' ') return;
    BoolValue = !BoolValue;
    Apply(this);
  }
  void MouseDown(int, TShiftState, TPoint point) override {
    presses.push_back(point);
    ToggleRow(this);
  }
  UnicodeString keys;
  std::vector<TPoint> presses;
};

struct CheckColumn : TTabulonCustomColumn {
  explicit CheckColumn(fw::TComponent* owner) : TTabulonCustomColumn(owner) {
    SetCellKind(1);
    CreatePlay();
  }
  TPlayClass GetPlayClass() const override {
    return [](TTabulonCustomColumn* c) -> TColumnPlay* { return new CheckPlay(c); };
  }
  int GetColumnFlags() const override { return flags; }
  int flags = cfPlayKeys;
};
}  // namespace

TEST(GridPlay, KeysReachTheObjectWhichWritesItsValueBack) {
  TTestGrid g;
  auto* col = g.Columns().Add<CheckColumn>(u"Done");
  ASSERT_NE(col->Play, nullptr);
  auto& play = static_cast<CheckPlay&>(*col->Play);
  for (int r = 0; r < 3; ++r) g.AddRow(1);
  g.SelectCell(0, 1, false, true, {});
  std::vector<UnicodeString> afterEdits;
  g.OnAfterEdit = [&](fw::TObject*, int c, int r, const UnicodeString& v) {
    EXPECT_EQ(c, 0);
    EXPECT_EQ(r, 1);
    afterEdits.push_back(v);
  };
  g.HandleKeyPress(u' ');
  EXPECT_TRUE(g.GetCell(0, 1)->GetAsBoolean());
  EXPECT_FALSE(g.GetCell(0, 0)->GetAsBoolean());
  EXPECT_EQ(afterEdits.size(), 1u);
  EXPECT_EQ(play.Row, 1);
  EXPECT_EQ(play.CellRect, g.GetCellRect(0, 1));
  g.HandleKeyPress(u' ');  // the object starts from the cell's value again
  EXPECT_FALSE(g.GetCell(0, 1)->GetAsBoolean());
  // A refused accept leaves the cell; a refused edit never reaches the object.
  g.OnEditAccept = [](fw::TObject*, int, int, const UnicodeString&, bool& accept) { accept = false; };
  g.HandleKeyPress(u' ');
  EXPECT_FALSE(g.GetCell(0, 1)->GetAsBoolean());
  g.OnEditAccept = nullptr;
  g.OnBeforeEdit = [](fw::TObject*, int, int, bool& accept) { accept = false; };
  play.keys.clear();
  g.HandleKeyPress(u'x');
  EXPECT_TRUE(play.keys.empty());
  g.OnBeforeEdit = nullptr;
  // Without key flag and coEditing, or in a ReadOnly grid, the object gets no keys.
  struct Gate {
    int flags;
    bool editing, readOnly, reaches;
  };
  for (Gate gate : {Gate{0, false, false, false}, Gate{0, true, false, true}, Gate{cfPlayKeys, false, true, false}}) {
    col->flags = gate.flags;
    TColumnOptions o = col->Options();
    if (gate.editing) o.Include(TColumnOption::coEditing);
    else o.Exclude(TColumnOption::coEditing);
    col->SetOptions(o);
    g.ReadOnly = gate.readOnly;
    play.keys.clear();
    g.HandleKeyPress(u'k');
    EXPECT_EQ(!play.keys.empty(), gate.reaches);
  }
}

TEST(GridPlay, TogglingTheRowExpandsIt) {
  TTestGrid g;
  auto* col = g.Columns().Add<CheckColumn>(u"Tree");
  int parent = g.AddRow(1);
  g.InsertChildRow(parent, true);
  ASSERT_TRUE(g.StartPlay(0, parent, false, g.GetCellRect(0, parent)));
  bool before = g.GetExpanded(parent);
  col->Play->ToggleRow(col->Play.get());
  EXPECT_NE(g.GetExpanded(parent), before);
  // A column kind without an object starts nothing.
  auto* text = g.Columns().Add<TTabulonTextColumn>(u"Text");
  EXPECT_EQ(text->Play, nullptr);
  EXPECT_FALSE(g.StartPlay(1, parent, false, {}));
}
