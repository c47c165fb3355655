// The cell store: conversions of the typed cells, row and column operations, the
// displayed-row counter and sorting.
#include <gtest/gtest.h>

#include <random>

#include "framework/rtl/StrUtils.h"
#include "grid/tests/TestGrid.h"

using namespace tabulon;
using tabulon::test::TTestGrid;

namespace {

// A store over a grid with columns of the given cell kinds.
struct Store {
  TTestGrid grid;
  TCells& cells = grid.Cells();
  explicit Store(std::initializer_list<int> kinds) {
    for (int k : kinds) {
      auto* c = grid.Columns().Add<TTabulonTextColumn>(u"c");
      c->SetCellKind(static_cast<fw::Byte>(k));
    }
  }
  // Kinds must be set before cells exist: re-add rows after setting.
  TCell* Cell(int col, int row) { return cells.GetCell(col, row); }
};


}  // namespace

TEST(CellConversions, TypedCellsReadAndWriteAsDocumented) {
  Store s({1, 3, 4, 7, 8, 0});
  s.cells.AddRows(5);
  // Boolean: "1" and any-case "true" are True, "yes" is False.
  TCell* b = s.Cell(0, 0);
  b->SetAsString(u"TRUE");
  EXPECT_TRUE(b->GetAsBoolean());
  b->SetAsString(u"1");
  EXPECT_TRUE(b->GetAsBoolean());
  EXPECT_EQ(b->GetAsString(), u"True");
  b->SetAsString(u"yes");
  EXPECT_FALSE(b->GetAsBoolean());
  // Date-time: unreadable text gives 0 without an error.
  TCell* d = s.Cell(1, 0);
  d->SetAsFloat(5.75);
  EXPECT_EQ(d->GetAsInteger(), 5);
  EXPECT_NO_THROW(d->SetAsString(u"no date"));
  EXPECT_EQ(d->GetAsDateTime(), 0);
  // Float: halves to even; an empty text raises.
  TCell* f = s.Cell(2, 0);
  f->SetAsFloat(2.5);
  EXPECT_EQ(f->GetAsInteger(), 2);
  f->SetAsFloat(3.5);
  EXPECT_EQ(f->GetAsInteger(), 4);
  EXPECT_THROW(f->SetAsString(u""), fw::EConvertError);
  // Integer: an empty text is 0, an unreadable one raises; floats round half to even.
  TCell* i = s.Cell(3, 0);
  i->SetAsString(u"");
  EXPECT_EQ(i->GetAsInteger(), 0);
  EXPECT_THROW(i->SetAsString(u"x"), fw::EConvertError);
  i->SetAsFloat(6.5);
  EXPECT_EQ(i->GetAsInteger(), 6);
  EXPECT_TRUE(i->GetAsBoolean());
  // String: typed setters store the text forms.
  TCell* t = s.Cell(4, 0);
  t->SetAsInteger(-12);
  EXPECT_EQ(t->GetAsString(), u"-12");
  EXPECT_EQ(t->GetAsInteger(), -12);
  t->SetAsBoolean(false);
  EXPECT_EQ(t->GetAsString(), u"False");
  // Increment: the row number of the last GetCell.
  EXPECT_EQ(s.Cell(5, 4)->GetAsInteger(), 5);
  EXPECT_EQ(s.Cell(5, 0)->GetAsString(), u"1");
}

TEST(CellConversions, GuidCellsHoldOnlyGuidText) {
  Store s({6});
  s.cells.AddRows(2);
  UnicodeString a = s.Cell(0, 0)->GetAsString(), b = s.Cell(0, 1)->GetAsString();
  EXPECT_EQ(a.size(), 38u);
  EXPECT_NE(a, b);
  s.Cell(0, 0)->SetAsString(u"{01234567-89ab-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(s.Cell(0, 0)->GetAsString(), u"{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_THROW(s.Cell(0, 0)->SetAsInteger(5), fw::EConvertError);
  EXPECT_THROW(s.Cell(0, 0)->SetAsString(u"{0123}"), fw::EConvertError);
}

TEST(CellStore, RowOperationsKeepEveryColumnInStep) {
  Store s({8, 8});
  s.cells.AddRows(3);
  for (int r = 0; r < 3; ++r) s.Cell(0, r)->SetAsString(fw::IntToStr(r));
  s.cells.InsertRows(1, 2);
  ASSERT_EQ(s.cells.RowCount(), 5);
  EXPECT_EQ(s.Cell(0, 3)->GetAsString(), u"1");
  s.cells.MoveRow(0, 4);
  EXPECT_EQ(s.Cell(0, 4)->GetAsString(), u"0");
  s.cells.ExchangeRows(3, 4);
  EXPECT_EQ(s.Cell(0, 3)->GetAsString(), u"0");
  EXPECT_THROW(s.cells.GetCell(0, 5), fw::EListError);
  EXPECT_THROW(s.cells.GetCell(2, 0), fw::EListError);
}

TEST(CellStore, DeletingTheOnlyColumnLeavesNoRows) {
  Store s({8});
  s.cells.AddRows(4);
  delete s.grid.Columns().GetColumn(0);
  EXPECT_EQ(s.cells.RowCount(), 0);
  EXPECT_EQ(s.cells.DisplayedRowCount(), 0);
}

// The counter counts rows that are shown (no collapsed parent) and visible (not hidden by
// the program) at once: hiding a row that a collapsed parent already hides changes nothing,
// and deleting such a row does not count it off twice.
TEST(CellStore, DisplayedRowCounterFollowsShownAndVisibleTogether) {
  Store s({8});
  s.cells.AddRows(2);
  ASSERT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.GetRow(0)->Expanded = false;
  s.cells.InsertChildRow(0, 1);  // under a collapsed parent: not shown
  EXPECT_EQ(s.cells.RowCount(), 3);
  EXPECT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.SetRowVisible(1, false);  // already not displayed
  EXPECT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.SetRowShown(1, true);  // still hidden by the program
  EXPECT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.SetRowVisible(1, true);
  EXPECT_EQ(s.cells.DisplayedRowCount(), 3);
  s.cells.SetRowShown(1, false);
  EXPECT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.DeleteRow(1);  // was not displayed: the counter stays
  EXPECT_EQ(s.cells.DisplayedRowCount(), 2);
  s.cells.SetRowVisible(0, false);
  s.cells.DeleteRow(0);
  EXPECT_EQ(s.cells.DisplayedRowCount(), 1);
  EXPECT_EQ(s.cells.RowCount(), 1);
}

TEST(CellStore, ChangesClearSortedAndReportThePosition) {
  Store s({8});
  s.cells.AddRows(3);
  std::vector<std::pair<int, int>> seen;
  s.cells.OnCellChange = [&](fw::TObject*, int c, int r) { seen.push_back({c, r}); };
  s.cells.Sort(0, TSortType::stAlphabetic, false, false);
  EXPECT_TRUE(s.cells.Sorted);
  s.Cell(0, 2)->SetAsString(u"x");
  EXPECT_FALSE(s.cells.Sorted);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(0, 2));
  // Cell creation is muted: adding rows reports nothing.
  s.cells.AddRows(2);
  EXPECT_EQ(seen.size(), 1u);
}

namespace {
std::vector<UnicodeString> Column(TCells& cells, int col) {
  std::vector<UnicodeString> v;
  for (int r = 0; r < cells.RowCount(); ++r) v.push_back(cells.GetCell(col, r)->GetAsString());
  return v;
}
}  // namespace

TEST(CellSort, SortsEveryTypeAndMovesWholeRows) {
  struct Case {
    TSortType type;
    std::vector<UnicodeString> in, ascending;
  };
  const std::vector<Case> cases = {
      {TSortType::stAlphabetic, {u"b", u"B", u"a", u"ab"}, {u"B", u"a", u"ab", u"b"}},
      {TSortType::stCaseInsensitive, {u"b", u"C", u"a"}, {u"a", u"b", u"C"}},
      {TSortType::stNumeric, {u"10", u"9", u"-1.5", u"100"}, {u"-1.5", u"9", u"10", u"100"}},
      {TSortType::stBoolean, {u"True", u"False", u"True"}, {u"False", u"True", u"True"}},
      // Dotted groups compare from the fourth group; ascending puts the greatest first.
      {TSortType::stIP, {u"10.0.0.1", u"9.0.0.2"}, {u"9.0.0.2", u"10.0.0.1"}},
  };
  for (const auto& c : cases) {
    Store s({8, 8});
    s.cells.AddRows(static_cast<int>(c.in.size()));
    for (size_t r = 0; r < c.in.size(); ++r) {
      s.Cell(0, static_cast<int>(r))->SetAsString(c.in[r]);
      s.Cell(1, static_cast<int>(r))->SetAsString(c.in[r] + u"!");
    }
    s.cells.Sort(0, c.type, false, false);
    EXPECT_EQ(Column(s.cells, 0), c.ascending);
    for (int r = 0; r < s.cells.RowCount(); ++r)
      EXPECT_EQ(s.Cell(1, r)->GetAsString(), s.Cell(0, r)->GetAsString() + u"!");
  }
}

TEST(CellSort, RandomTextsEndOrderedWithManyTies) {
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    Store s({8});
    int n = 1 + static_cast<int>(gen() % 300);
    s.cells.AddRows(n);
    for (int r = 0; r < n; ++r) s.Cell(0, r)->SetAsString(fw::IntToStr(static_cast<int>(gen() % 10)));
    bool desc = round % 2;
    s.cells.Sort(0, TSortType::stAlphabetic, false, desc);
    auto v = Column(s.cells, 0);
    auto sorted = v;
    std::sort(sorted.begin(), sorted.end());
    if (desc) std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(v, sorted);
  }
}

TEST(CellSort, SecondSortTheOtherWayReversesWithoutComparing) {
  Store s({8, 8});
  s.cells.AddRows(6);
  const char16_t* vals[] = {u"c", u"a", u"c", u"b", u"a", u"c"};
  for (int r = 0; r < 6; ++r) {
    s.Cell(0, r)->SetAsString(vals[r]);
    s.Cell(1, r)->SetAsString(fw::IntToStr(r));
  }
  int compares = 0;
  s.cells.OnCompareCells = [&](fw::TObject*, TCell* a, TCell* b, int& r) {
    ++compares;
    r = fw::CompareStr(a->GetAsString(), b->GetAsString());
  };
  s.cells.Sort(0, TSortType::stCustom, false, false);
  EXPECT_GT(compares, 0);
  auto ids = Column(s.cells, 1);
  compares = 0;
  s.cells.Sort(0, TSortType::stCustom, false, true);
  EXPECT_EQ(compares, 0);
  auto reversed = Column(s.cells, 1);
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(reversed, ids);
  // After a change the next sort is a full one.
  s.Cell(0, 0)->SetAsString(u"z");
  s.cells.Sort(0, TSortType::stCustom, false, false);
  EXPECT_GT(compares, 0);
}

TEST(CellSort, EmptyStoreAndBadAddresses) {
  Store s({8});
  s.cells.Sort(0, TSortType::stNumeric, false, false);
  EXPECT_TRUE(s.cells.Sorted);
  EXPECT_EQ(s.cells.SortedColumn, 0);
  s.cells.AddRows(2);
  s.Cell(0, 0)->SetAsString(u"1..2");
  s.Cell(0, 1)->SetAsString(u"1.2.3.4");
  EXPECT_THROW(s.cells.Sort(0, TSortType::stIP, false, false), fw::EConvertError);
  EXPECT_THROW(ParseIPText(u"1.2.x"), fw::EConvertError);
  auto g = ParseIPText(u"192.168.1.20.99");
  EXPECT_EQ(g[0], 192);
  EXPECT_EQ(g[3], 20);
}

// A comparison that contradicts itself must not make the sort run off the rows.
TEST(CellSort, InconsistentCustomComparisonStaysInRange) {
  Store s({8});
  s.cells.AddRows(200);
  std::mt19937 gen(3);
  s.cells.OnCompareCells = [&](fw::TObject*, TCell*, TCell*, int& r) { r = static_cast<int>(gen() % 3) - 1; };
  EXPECT_NO_THROW(s.cells.Sort(0, TSortType::stCustom, false, false));
  EXPECT_EQ(s.cells.RowCount(), 200);
}
