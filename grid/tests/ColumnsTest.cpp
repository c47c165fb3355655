// Columns and the column list: options rules, sorting flags, widths and auto-size, the
// two orders, lookup by name, display text and the rectangles of the column parts.
#include <gtest/gtest.h>

#include "grid/tests/TestGrid.h"

using namespace tabulon;
using tabulon::test::TTestGrid;

TEST(Columns, SearchColumnAndSortedBelongToOneColumnAtATime) {
  TTestGrid g;
  TTabulonCustomColumn* c[3];
  for (auto*& col : c) {
    col = g.Columns().Add<TTabulonTextColumn>(u"x");
    col->SetOptions(col->Options() + TColumnOptions{TColumnOption::coSearchColumn});
  }
  EXPECT_FALSE(c[0]->Options().Contains(TColumnOption::coSearchColumn));
  EXPECT_FALSE(c[1]->Options().Contains(TColumnOption::coSearchColumn));
  EXPECT_TRUE(c[2]->Options().Contains(TColumnOption::coSearchColumn));
  c[0]->SetSorted(true);
  c[1]->SetSorted(true);
  EXPECT_FALSE(c[0]->Sorted());
  EXPECT_TRUE(c[1]->Sorted());
}

TEST(Columns, AutoSizeSharesTheFreeWidthWithCarriedPixels) {
  TTestGrid g(500, 200);
  g.SetOptions(g.Options() + TGridOptions{TGridOption::goIndicator});
  auto* a = g.Columns().Add<TTabulonTextColumn>(u"a");
  auto* b = g.Columns().Add<TTabulonTextColumn>(u"b");
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"c");
  a->SetWidthInternal(35);
  b->SetWidthInternal(100);
  c->SetWidthInternal(300);
  b->SetOptions(b->Options() + TColumnOptions{TColumnOption::coAutoSize});
  c->SetOptions(c->Options() + TColumnOptions{TColumnOption::coAutoSize});
  b->SetWidthInternal(100);
  c->SetWidthInternal(300);
  g.Columns().RecalcAutoSize(nullptr, false);
  EXPECT_EQ(b->Width(), 113);
  EXPECT_EQ(c->Width(), 340);
}

TEST(Columns, WidthStopsAtMinWidthAndReportsTheRealDifference) {
  TTestGrid g;
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"a");
  std::vector<int> resized;
  g.OnColumnResize = [&](fw::TObject*, int col) { resized.push_back(c->Width()); };
  int delta = 0;
  g.Columns().ColumnChanged = [&](TTabulonColumns*, TTabulonCustomColumn*, int kind, int value) {
    if (kind == ckWidth) delta = value;
  };
  c->SetWidth(3);
  EXPECT_EQ(c->Width(), 8);
  EXPECT_EQ(delta, 8 - 80);
}

TEST(Columns, PositionOrderAndListOrderAreApart) {
  TTestGrid g;
  auto* a = g.Columns().Add<TTabulonTextColumn>(u"a");
  auto* b = g.Columns().Add<TTabulonTextColumn>(u"b");
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"c");
  g.AddRow(1);
  g.SetCellText(0, 0, u"A");
  g.SetCellText(2, 0, u"C");
  c->SetPosition(0);
  EXPECT_EQ(c->Position(), 0);
  EXPECT_EQ(a->Position(), 1);
  EXPECT_EQ(b->Position(), 2);
  EXPECT_EQ(c->GetIndex(), 2);
  EXPECT_EQ(c->Left, 0);
  EXPECT_EQ(a->Left, 80);
  // Moving in list order moves the cells with the column.
  std::vector<std::pair<TDataChange, int>> changes;
  g.OnDataChange = [&](fw::TObject*, TDataChange dc, int i) { changes.push_back({dc, i}); };
  c->SetIndex(0);
  EXPECT_EQ(c->GetIndex(), 0);
  EXPECT_EQ(g.CellText(0, 0), u"C");
  EXPECT_EQ(g.CellText(1, 0), u"A");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, TDataChange::dcAddColumn);
  EXPECT_EQ(changes[0].second, 2);
  // Deleting reports its former index.
  changes.clear();
  delete b;
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::make_pair(TDataChange::dcDeleteColumn, 2));
  EXPECT_EQ(g.Columns().Count(), 2);
}

TEST(Columns, FindByNameIgnoresCase) {
  TTestGrid g;
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"k");
  c->SetName(u"KeyName");
  EXPECT_EQ(g.ColumnByName(u"KEYNAME"), c);
  EXPECT_EQ(g.ColumnByName(u"Other"), nullptr);
  EXPECT_THROW(g.Columns().GetColumn(1), fw::EListError);
}

TEST(Columns, DisplayTextOfTheColumnKinds) {
  TTestGrid g;
  auto* t = g.Columns().Add<TTabulonTextColumn>(u"t");
  TCellInfo info;
  info.Text = u"cd";
  t->SetTextBefore(u"ab");
  EXPECT_EQ(t->GetDisplayText(info), u"abcd");
  t->SetPasswordChar(u'*');
  EXPECT_EQ(t->GetDisplayText(info), u"****");
  auto* n = g.Columns().Add<TTabulonIncrementColumn>(u"#");
  info.IntValue = 4;
  EXPECT_EQ(n->GetDisplayText(info), u"5");
  EXPECT_EQ(n->CellKind, 0);
  EXPECT_EQ(t->GetColumnFlags(), 42);
  EXPECT_EQ(n->GetColumnFlags(), 40);
  EXPECT_EQ(t->Options().Bits(), 9230u);
}

// The part numbers are the grid's: 2 footer, 3 header, 5 input line.
TEST(Columns, PartRectanglesUseTheGridsPartNumbers) {
  TTestGrid g(400, 200);
  g.SetOptions({TGridOption::goHeader, TGridOption::goFooter, TGridOption::goInput});
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"a");
  g.Columns().Add<TTabulonTextColumn>(u"b");
  TRect header = g.Columns().GetColumn(1)->GetPartRect(gpHeader);
  EXPECT_EQ(header, TRect(80, 0, 160, 18));
  TRect footer = c->GetPartRect(gpFooter);
  EXPECT_EQ(footer.Top, 200 - 22 + 4);
  EXPECT_EQ(footer.Bottom, 200);
  TRect input = c->GetPartRect(gpInput);
  EXPECT_EQ(input, TRect(0, 18, 80, 18 + 16));
  EXPECT_TRUE(c->GetPartRect(gpBody).IsEmpty());
}

TEST(Columns, FontChangesClearParentFont) {
  TTestGrid g;
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"a");
  c->SetParentFont(true);
  EXPECT_TRUE(c->ParentFont());
  TGridFont f;
  f.SetSize(12);
  c->SetFont(&f);
  EXPECT_FALSE(c->ParentFont());
  EXPECT_EQ(c->Font().Size(), 12);
  c->SetParentFont(true);
  EXPECT_TRUE(c->ParentFont());
  EXPECT_EQ(c->Font().Size(), g.GridFont().Size());
}

TEST(Columns, AnAddedColumnTakesItsGridsFontAsItsOwn) {
  TTestGrid g;
  g.GridFont().SetSize(14);
  g.GridFont().SetName(u"Tahoma");
  auto* c = g.Columns().Add<TTabulonTextColumn>(u"a");
  // The copy is a plain font assignment, which counts as a font of the column's own.
  EXPECT_FALSE(c->ParentFont());
  EXPECT_TRUE(c->Font().SameAs(g.GridFont()));
  // Asked to follow its grid again, it does.
  c->SetParentFont(true);
  g.GridFont().SetSize(9);
  c->SetParentFont(c->ParentFont());  // what the grid does when its font changes
  EXPECT_EQ(c->Font().Size(), 9);
}

// A virtual-text column shows and takes the program's texts for each row; its cells keep
// none of their own.
TEST(VirtualTextColumn, ReadsAndWritesTheProgramsTexts) {
  tabulon::test::TTestGrid g;
  auto* c = g.Columns().Add<TTabulonVirtualTextColumn>(u"v");
  std::vector<UnicodeString> data{u"alpha", u"beta", u"gamma"};
  std::vector<int> asked;
  c->OnGetText = [&](TTabulonVirtualTextColumn*, int row, UnicodeString& text) {
    asked.push_back(row);
    text = data[row];
  };
  c->OnSetText = [&](TTabulonVirtualTextColumn*, int row, const UnicodeString& text) { data[row] = text; };
  g.AddRow(3);
  c->SetTextBefore(u"<");
  EXPECT_EQ(g.CellText(0, 1), u"beta");
  UnicodeString shown;
  g.GetCellDrawText(0, 2, shown);
  EXPECT_EQ(shown, u"<gamma");
  g.SetCellText(0, 0, u"omega");
  EXPECT_EQ(data[0], u"omega");
  EXPECT_EQ(g.CellText(0, 0), u"omega");
  EXPECT_EQ(asked.front(), 1);
  // Without handlers the texts are empty and writes go nowhere.
  c->OnGetText = nullptr;
  c->OnSetText = nullptr;
  g.SetCellText(0, 1, u"lost");
  EXPECT_EQ(g.CellText(0, 1), u"");
  EXPECT_EQ(data[1], u"beta");
}

// Columns read from a form (owned by the form) join the grid at once and take their
// display place by Position when their reading ends; a column read under the name of an
// existing one only hands its properties over and leaves the list again.
TEST(ColumnsFromAForm, TakeTheirPlaceByPositionAndMergeByName) {
  TTestGrid g;
  g.Columns().Add<TTabulonTextColumn>(u"existing")->SetName(u"Key");
  fw::TComponent form(nullptr);
  auto read = [&](const UnicodeString& name, int position, int width) {
    auto* c = new TTabulonTextColumn(&form);
    c->BeginLoading();
    g.Columns().ReadColumn(c);
    c->SetName(name);
    c->SetPosition(position);
    c->SetWidth(width);
    c->Loaded();
    return c;
  };
  read(u"Last", 9, 50);
  read(u"Mid", 1, 60);  // before the first column placed further right
  EXPECT_EQ(g.Columns().Count(), 3);
  EXPECT_EQ(g.Cells().ColumnCount(), 3);
  ASSERT_EQ(g.Columns().PositionList().size(), 3u);
  EXPECT_EQ(g.Columns().PositionList()[0]->Name(), u"Key");
  EXPECT_EQ(g.Columns().PositionList()[1]->Name(), u"Mid");
  EXPECT_EQ(g.Columns().PositionList()[2]->Name(), u"Last");
  g.AddRow(2);
  read(u"Key", 1, 77);
  EXPECT_EQ(g.Columns().Count(), 3);
  EXPECT_EQ(g.Cells().ColumnCount(), 3);
  EXPECT_EQ(g.Columns().PositionList().size(), 3u);
  EXPECT_EQ(g.ColumnByName(u"Key")->Width(), 77);
  EXPECT_EQ(g.ColumnByName(u"Key")->Owner(), &g.Columns());
  g.SetCellText(2, 1, u"still in step");
  EXPECT_EQ(g.CellText(2, 1), u"still in step");
}
