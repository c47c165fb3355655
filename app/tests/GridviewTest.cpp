// The change grids: column layouts, and which rows and cell texts a fill gives for each
// filter.
#include <gtest/gtest.h>

#include <vector>

#include "app/Unit_GridviewIW.h"
#include "app/tests/AppTestSupport.h"
#include "grid/TabulonGridModel.h"

namespace altrovo {
namespace {

using testing::AppTest;
using testing::LogCapture;

// A grid model without a window.
class GridviewTestGrid : public tabulon::TTabulonGridModel {
 public:
  // The scroll bars are members of this class, so they are wired in the constructor body: by then
  // both exist and the overridden HorzBar and VertBar are in force.
  GridviewTestGrid() { WireScrollBars(); }
  int HostClientWidth() const override { return 800; }
  int HostClientHeight() const override { return 400; }
  bool HostFocused() const override { return false; }
  void HostInvalidateRect(const fw::TRect&) override {}
  void HostInvalidate() override {}
  void HostScrollArea(const fw::TRect&, int, int) override {}
  tabulon::TGridScrollBar& HorzBar() override { return horz_; }
  tabulon::TGridScrollBar& VertBar() override { return vert_; }
  // Six pixels a character whatever the font, so that widths don't depend on the installed fonts:
  // "Key" measures 18.
  int HostTextWidth(const tabulon::TGridFont&, const UnicodeString& text) override {
    return 6 * static_cast<int>(text.size());
  }

  // An unknown column name fails the test with that name and gives an empty string, so the test
  // goes on instead of following a null pointer.
  UnicodeString Cell(const char16_t* column, int row) {
    tabulon::TTabulonCustomColumn* c = ColumnByName(column);
    EXPECT_NE(c, nullptr) << fw::ToUtf8(column);
    return c ? CellText(Columns().IndexOf(c), row) : UnicodeString();
  }

 private:
  tabulon::TGridScrollBar horz_{0};
  tabulon::TGridScrollBar vert_{1};
};

class Gridview : public AppTest {
 protected:
  // Builds a value with one type and one text for each snapshot; index 0 is the side before, index
  // 1 the side after.
  static TIWRegSingleValue Value(const char16_t* name, Byte status, Cardinal type0, const char16_t* text0,
                                 Cardinal type1, const char16_t* text1) {
    TIWRegSingleValue v(name, status);
    v.DataType = {type0, type1};
    const char16_t* texts[2] = {text0, text1};
    for (int side = 0; side < 2; ++side) {
      // The type decides which field takes the text, side by side: for rtDword "1" the text goes
      // to ValStr, for rtMultiSz to ValMultiHexStr. The remaining types, rtNone and
      // rtDwordBigEndian among them, go to ValBytesHexStr.
      if (v.DataType[side] == rtMultiSz)
        v.ValMultiHexStr[side] = texts[side];
      else if (v.DataType[side] == rtSz || v.DataType[side] == rtDword)
        v.ValStr[side] = texts[side];
      else
        v.ValBytesHexStr[side] = texts[side];
    }
    return v;
  }
  // A column pair that shows one field of both snapshots, and what each side must show.
  struct TwoSides {
    const char16_t* before;
    const char16_t* beforeText;
    const char16_t* after;
    const char16_t* afterText;
  };
  // Each failure prints the name of the column, since all pairs are checked from the same two
  // lines.
  void ExpectSides(const std::vector<TwoSides>& sides, int row) {
    for (const TwoSides& s : sides) {
      EXPECT_EQ(grid.Cell(s.before, row), s.beforeText) << fw::ToUtf8(s.before);
      EXPECT_EQ(grid.Cell(s.after, row), s.afterText) << fw::ToUtf8(s.after);
    }
  }
  GridviewTestGrid grid;
};

TEST_F(Gridview, ColumnLayouts) {
  struct Expected {
    const char16_t* name;
    const char16_t* caption;
    int width;
    bool visible;
  };
  // The entries stand in the order of the column list, hidden columns included, because the loop
  // below compares them by index.
  const std::vector<Expected> registry = {
      {u"keygridnumber", u"Nr.", 35, true},          {u"KeyName", u"Key", 300, true},
      {u"KeyChangeStatus", u"KeyChangeStatus", 60, false}, {u"ValueName", u"ValueName", 70, true},
      {u"ValStr0", u"Data before", 250, true},       {u"ValStr1", u"Data after", 250, true},
      {u"ValueChangeStatus", u"ValueChangeStatus", 40, false}};
  SetupRegistryGrid(grid);
  // Stops the test on a wrong count, as the loop would otherwise index past the shorter of the two
  // lists.
  ASSERT_EQ(grid.Columns().Count(), 7);
  for (int i = 0; i < 7; ++i) {
    tabulon::TTabulonCustomColumn* c = grid.Columns()[i];
    EXPECT_EQ(c->Name(), registry[i].name) << i;
    EXPECT_EQ(c->Header().Caption(), registry[i].caption) << i;
    EXPECT_EQ(c->Width(), registry[i].width) << i;
    EXPECT_EQ(c->Visible(), registry[i].visible) << i;
  }
  using tabulon::TColumnOption;
  using tabulon::TGridOption;
  // The row number column is the exception among the options: a click on it must not sort, while
  // the key column next to it can be clicked and sorted.
  const tabulon::TColumnOptions number = grid.Columns()[0]->Options();
  EXPECT_FALSE(number.Contains(TColumnOption::coCanClick));
  EXPECT_FALSE(number.Contains(TColumnOption::coCanSort));
  const tabulon::TColumnOptions text = grid.Columns()[1]->Options();
  for (TColumnOption o : {TColumnOption::coCanClick, TColumnOption::coCanSort, TColumnOption::coShowTextFitHint})
    EXPECT_TRUE(text.Contains(o));
  // The grid keeps one search column: the last one that asked to be it.
  EXPECT_TRUE(grid.Columns()[6]->Options().Contains(TColumnOption::coSearchColumn));
  for (TColumnOption o : {TColumnOption::coEditing, TColumnOption::coCanInput, TColumnOption::coAutoSize})
    EXPECT_FALSE(text.Contains(o));
  EXPECT_EQ(grid.Columns()[1]->SortKind(), tabulon::TSortKind::skDescending);
  EXPECT_EQ(grid.Columns()[0]->Alignment(), tabulon::TAlignment::taRightJustify);
  const tabulon::TGridOptions g = grid.Options();
  EXPECT_TRUE(g.Contains(TGridOption::goSelectFullRow) && g.Contains(TGridOption::goHeader));
  EXPECT_FALSE(g.Contains(TGridOption::goGrid) || g.Contains(TGridOption::goIndicator) ||
               g.Contains(TGridOption::goInput) || g.Contains(TGridOption::goMultiSelect));

  // A second grid takes the file layout, so its 11 columns are counted apart from the seven above.
  GridviewTestGrid files;
  SetupFilesGrid(files);
  ASSERT_EQ(files.Columns().Count(), 11);
  // The attribute columns sit at list places 7 and 8, yet are shown last.
  EXPECT_EQ(files.Columns()[7]->Name(), u"AttribStr0");
  EXPECT_EQ(files.Columns()[8]->Name(), u"AttribStr1");
  EXPECT_EQ(files.Columns()[10]->Name(), u"ModifiedTimeStr1");
  // LastShown goes by position on screen: it gives list place 8, although the list itself ends at
  // place 10 with ModifiedTimeStr1.
  EXPECT_EQ(files.Columns().LastShown()->Name(), u"AttribStr1");
  // FileRows reads the same column as ModifiedTimeStr0, so this lower-case spelling also checks
  // that the lookup ignores case.
  EXPECT_EQ(files.ColumnByName(u"modifiedtimestr0")->Header().Caption(), u"Modification Time before");
}

TEST_F(Gridview, RegistryFilters) {
  LogCapture log;
  SetupRegistryGrid(grid);
  // The unchanged key holds a modified value and the added key two added ones, so the status of a
  // key row and that of its value rows are told apart by the filters.
  TIWRegChanges changes(2);
  changes[0].RootKey = u"HKEY_CURRENT_USER";
  changes[0].KeyName = u"Software\\Kept";
  changes[0].KeyChangeStatus = csUnchanged;
  changes[0].Values.push_back(Value(u"Size", csModified, rtDword, u"1", rtDword, u"2"));
  changes[1].RootKey = u"HKEY_LOCAL_MACHINE";
  changes[1].KeyName = u"Software\\New";
  changes[1].KeyChangeStatus = csAdded;
  changes[1].Values.push_back(Value(u"Lines", csAdded, rtNone, u"", rtMultiSz, u"61,00,00,00,00,00"));
  changes[1].Values.push_back(Value(u"Big", csAdded, rtNone, u"", rtDwordBigEndian, u"ignored"));

  struct Case {
    int filter;
    std::vector<const char16_t*> keys;  // KeyName cells in order
  };
  // Key rows and value rows pass the filter each by their own status. Filter 0 takes all: 2 rows
  // for the first key and 3 for the second. Filter 1 leaves the added key with its two values,
  // filter 2 nothing, and filter 3 the modified value alone, without the row of its unchanged key.
  const std::vector<Case> cases = {
      {0, {u"HKEY_CURRENT_USER\\Software\\Kept", u"HKEY_CURRENT_USER\\Software\\Kept",
           u"HKEY_LOCAL_MACHINE\\Software\\New", u"HKEY_LOCAL_MACHINE\\Software\\New",
           u"HKEY_LOCAL_MACHINE\\Software\\New"}},
      {1, {u"HKEY_LOCAL_MACHINE\\Software\\New", u"HKEY_LOCAL_MACHINE\\Software\\New",
           u"HKEY_LOCAL_MACHINE\\Software\\New"}},
      {2, {}},
      {3, {u"HKEY_CURRENT_USER\\Software\\Kept"}},
  };
  for (const Case& c : cases) {
    // Filled twice, because a fill must replace the rows of the one before: appended rows would
    // make 10 instead of 5 for filter 0.
    for (int twice = 0; twice < 2; ++twice) Fill2Grid(grid, changes, c.filter);
    // The count must match before the loop, which uses the grid's row index on c.keys.
    ASSERT_EQ(grid.GetRowCount(), static_cast<int>(c.keys.size())) << c.filter;
    for (int r = 0; r < grid.GetRowCount(); ++r) EXPECT_EQ(grid.Cell(u"KeyName", r), c.keys[r]);
  }

  Fill2Grid(grid, changes, 0);
  // Row numbers are shown counted from 1, so row 2 reads "3".
  EXPECT_EQ(grid.Cell(u"keygridnumber", 2), u"3");
  EXPECT_EQ(grid.Cell(u"KeyChangeStatus", 0), u"0");
  EXPECT_EQ(grid.Cell(u"ValueName", 0), u"");  // a key row leaves the value cells empty
  EXPECT_EQ(grid.Cell(u"ValueName", 1), u"Size");
  EXPECT_EQ(grid.Cell(u"ValueChangeStatus", 1), u"3");
  ExpectSides({{u"ValStr0", u"1", u"ValStr1", u"2"}}, 1);
  EXPECT_EQ(grid.Cell(u"ValStr1", 3), u"61,00,00,00,00,00");
  // A big-endian double word is not shown, and logged; its other side still is.
  EXPECT_EQ(grid.Cell(u"ValStr1", 4), u"");
  const std::vector<UnicodeString> unknown = {u"", u"Unknown DataType in Fill2Grid.", u""};
  // Only the last three lines are compared, so whatever the earlier fills logged doesn't matter;
  // the size check keeps end() - 3 inside the list.
  ASSERT_GE(log.Lines.size(), 3u);
  EXPECT_EQ(std::vector<UnicodeString>(log.Lines.end() - 3, log.Lines.end()), unknown);

  // A fill with no changes must also clear the rows left by the fill before it.
  Fill2Grid(grid, TIWRegChanges{}, 0);
  EXPECT_EQ(grid.GetRowCount(), 0);
}

TEST_F(Gridview, FileRows) {
  SetupFilesGrid(grid);
  TIWFileChanges changes(1);
  changes[0].FolderName = u"C:\\Data\\";
  changes[0].FolderChangeStatus = csUnchanged;
  TIWFileSingleData file;
  file.FileName = u"big.bin";
  file.FileChangeStatus = csModified;
  // The first size is beyond a signed 32-bit number, whose limit is 2147483647; cut to 32 bits it
  // would show as -1294967296.
  file.FileSize = {3000000000LL, 12};
  file.ModifiedTimeStr = {u"01.02.2020 10:00:00", u"02.02.2020 11:00:00"};
  file.AttribStr = {u"A", u"RA"};
  changes[0].Files.push_back(file);

  Fill2Grid(grid, changes, 0);
  ASSERT_EQ(grid.GetRowCount(), 2);
  EXPECT_EQ(grid.Cell(u"FolderName", 0), u"C:\\Data\\");
  EXPECT_EQ(grid.Cell(u"FileName", 0), u"");
  // A file row repeats the name of its folder, while the folder's own row leaves the file cells
  // empty.
  EXPECT_EQ(grid.Cell(u"FolderName", 1), u"C:\\Data\\");
  EXPECT_EQ(grid.Cell(u"FileName", 1), u"big.bin");
  EXPECT_EQ(grid.Cell(u"FileChangeStatus", 1), u"3");
  // Every two-sided column shows the first snapshot's side before, the second's after:
  // the two sides differ in each, so a side taken from the wrong snapshot shows.
  const std::vector<TwoSides> sides = {
      {u"FileSize0", u"3000000000", u"FileSize1", u"12"},
      {u"ModifiedTimeStr0", u"01.02.2020 10:00:00", u"ModifiedTimeStr1", u"02.02.2020 11:00:00"},
      {u"AttribStr0", u"A", u"AttribStr1", u"RA"},
  };
  ExpectSides(sides, 1);

  // The unchanged folder's row drops out, so the modified file moves up from row 1 to row 0.
  Fill2Grid(grid, changes, 3);
  ASSERT_EQ(grid.GetRowCount(), 1);
  EXPECT_EQ(grid.Cell(u"FileName", 0), u"big.bin");
  // Neither the folder nor the file has the status csAdded, so no row is left.
  Fill2Grid(grid, changes, 1);
  EXPECT_EQ(grid.GetRowCount(), 0);
}

}  // namespace
}  // namespace altrovo
