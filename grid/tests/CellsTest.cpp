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

// Rows keep only their height until something needs their record: the record then starts
// from the row's height and default flags, keeps its address, follows its row through
// sorts, and a deleted row's record leaves the selection and serves a later row afresh.
TEST(CellStore, RowRecordsAreMadeOnFirstUseAndFollowTheirRows) {
  Store s({8});
  s.cells.DefaultRowHeight = 20;
  s.cells.AddRows(3);
  s.cells.DefaultRowHeight = 30;
  s.cells.AddRows(1);
  s.cells.DefaultRowHeight = -3;  // not a height a plain row can hold
  s.cells.AddRows(1);
  const char16_t* texts[] = {u"e", u"c", u"a", u"d", u"b"};
  for (int r = 0; r < 5; ++r) s.Cell(0, r)->SetAsString(texts[r]);
  EXPECT_EQ(s.cells.RowHeight(0), 20);
  EXPECT_EQ(s.cells.RowHeight(3), 30);
  EXPECT_EQ(s.cells.RowHeight(4), -3);
  EXPECT_EQ(s.cells.PeekRow(0), nullptr);
  EXPECT_TRUE(s.cells.RowDisplayed(0) && s.cells.RowExpanded(0) && !s.cells.RowSelected(0));
  EXPECT_EQ(s.cells.RowLevel(0), -1);
  s.cells.SetRowHeight(2, 44);
  EXPECT_EQ(s.cells.RowHeight(2), 44);
  EXPECT_EQ(s.cells.PeekRow(2), nullptr);
  TRow* one = s.cells.GetRow(1);
  EXPECT_EQ(one->Height, 20);
  EXPECT_TRUE(one->Shown && one->Visible && one->Expanded && !one->Selected && !one->ParentRow);
  EXPECT_EQ(s.cells.GetRow(1), one);
  one->Height = 50;
  s.cells.SetRowSelected(1, true);
  s.cells.SetRowSelected(3, true);
  EXPECT_EQ(s.cells.SelectedCount(), 2);
  s.cells.Sort(0, TSortType::stAlphabetic, false, false);  // a b c d e
  EXPECT_EQ(s.cells.IndexOfRow(one), 2);
  EXPECT_EQ(s.cells.RowHeight(2), 50);
  EXPECT_EQ(s.cells.RowHeight(0), 44);
  EXPECT_TRUE(s.cells.RowSelected(2) && s.cells.RowSelected(3));
  s.cells.DeleteRow(2);
  EXPECT_EQ(s.cells.SelectedCount(), 1);
  EXPECT_EQ(s.cells.IndexOfRow(one), -1);
  TRow* next = s.cells.GetRow(0);  // the freed record, afresh
  EXPECT_EQ(next->Height, 44);
  EXPECT_FALSE(next->Selected);
  EXPECT_EQ(s.cells.ClearSelection(), 1);
  EXPECT_FALSE(s.cells.RowSelected(2));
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

// The block array against a vector: appends, inserts, erases and moves near and across the
// block boundaries, through growth past several blocks and shrinking back.
TEST(BlockArray, MatchesAVectorAcrossBlocks) {
  std::mt19937 gen(3);
  TBlockArray<std::uint32_t> a;
  std::vector<std::uint32_t> v;
  constexpr std::size_t block = TBlockArray<std::uint32_t>::kBlock;
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < 3 * block + 5; ++i) {
    a.push_back(next);
    v.push_back(next++);
  }
  auto near = [&](std::size_t n) {
    // Places at and around a block boundary, or anywhere.
    if (gen() % 2) return static_cast<std::size_t>(gen() % n);
    std::size_t b = (gen() % (n / block + 1)) * block;
    std::size_t p = b + static_cast<std::size_t>(gen() % 3) - 1;
    return std::min(p, n - 1);
  };
  for (int round = 0; round < 3000; ++round) {
    int op = static_cast<int>(gen() % 4);
    if (op == 0 || v.size() < 10) {
      std::size_t at = near(v.size() + 1);
      a.insert(at, next);
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), next++);
    } else if (op == 1) {
      std::size_t at = near(v.size());
      a.erase(at);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 2) {
      std::size_t from = near(v.size()), to = near(v.size());
      a.move(from, to);
      std::uint32_t x = v[from];
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(from));
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(to), x);
    } else {
      a.push_back(next);
      v.push_back(next++);
    }
    if (round % 100 == 0 || round == 2999) {
      ASSERT_EQ(a.size(), v.size());
      for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(a[i], v[i]) << "round " << round << " at " << i;
    }
  }
  while (v.size() > 1) {
    std::size_t at = near(v.size());
    a.erase(at);
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
  }
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], v[0]);
}

// ---- the compact text store -------------------------------------------------------------

namespace {

// Texts of the shapes the store treats apart: empty, one byte per unit, wide units, long
// ones (beyond what a compact cell holds), shared prefixes of various lengths.
UnicodeString RandomText(std::mt19937& gen) {
  static const std::u16string pool = u"aAbBzZ09-. \u00e4\u00ff\u0100\u4e2d\U0001F600";
  int shape = static_cast<int>(gen() % 20);
  if (shape == 0) return {};
  if (shape == 1) return UnicodeString(5000 + gen() % 100, u'x') + fw::IntToStr(static_cast<int>(gen() % 10));
  if (shape == 3) return UnicodeString(120 + gen() % 20, u'k') + fw::IntToStr(static_cast<int>(gen() % 10));
  UnicodeString s = shape < 6 ? u"HKEY_LOCAL_MACHINE\\" : u"";
  int n = static_cast<int>(gen() % 12);
  bool wide = shape == 2;
  for (int i = 0; i < n; ++i) {
    char16_t c = pool[gen() % pool.size()];
    if (!wide && c >= 256) c = u'q';
    s += c;
  }
  return s;
}

UnicodeString FoldAZ(UnicodeString s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return s;
}

}  // namespace

// Random edits of text cells against a plain model of the table: every text, hint and
// spare value reads back after inserts, deletes, moves, exchanges, rewrites (which leave
// holes that the store reclaims) and the sorts that reorder the rows wholesale.
TEST(CompactCells, RandomEditsMatchAPlainTable) {
  std::mt19937 gen(11);
  Store s({8, 8});
  struct Row {
    UnicodeString text, id, hint;
    int spare = 0;
    TColor color = fw::clWindow;
  };
  std::vector<Row> model;
  int nextId = 0;
  auto check = [&](const char* step) {
    ASSERT_EQ(s.cells.RowCount(), static_cast<int>(model.size())) << step;
    for (int r = 0; r < s.cells.RowCount(); ++r) {
      ASSERT_TRUE(s.Cell(0, r)->GetAsString() == model[r].text) << step << " row " << r;
      ASSERT_EQ(s.Cell(1, r)->GetAsString(), model[r].id) << step << " row " << r;
      ASSERT_EQ(s.Cell(0, r)->Hint(), model[r].hint) << step << " row " << r;
      ASSERT_EQ(s.Cell(1, r)->IntValue(), model[r].spare) << step << " row " << r;
      ASSERT_EQ(s.Cell(0, r)->Color(), model[r].color) << step << " row " << r;
    }
  };
  auto setRow = [&](int r) {
    model[r].text = RandomText(gen);
    s.Cell(0, r)->SetAsString(model[r].text);
  };
  for (int round = 0; round < 60; ++round) {
    int op = static_cast<int>(gen() % 8);
    if (op == 0 || model.size() < 5) {
      int at = static_cast<int>(gen() % (model.size() + 1));
      int count = 1 + static_cast<int>(gen() % 40);
      for (int i = 0; i < count; ++i) {
        s.cells.InsertRows(at, 1);
        model.insert(model.begin() + at, Row{{}, fw::IntToStr(nextId), {}, 0, fw::clWindow});
        s.Cell(1, at)->SetAsString(fw::IntToStr(nextId++));
        setRow(at);
      }
    } else if (op == 1) {
      int r = static_cast<int>(gen() % model.size());
      s.cells.DeleteRow(r);
      model.erase(model.begin() + r);
    } else if (op == 2) {
      int a = static_cast<int>(gen() % model.size()), b = static_cast<int>(gen() % model.size());
      s.cells.MoveRow(a, b);
      Row row = model[a];
      model.erase(model.begin() + a);
      model.insert(model.begin() + b, row);
      s.cells.ExchangeRows(0, b);
      std::swap(model[0], model[b]);
    } else if (op == 3) {
      for (int i = 0; i < 200; ++i) setRow(static_cast<int>(gen() % model.size()));
    } else if (op == 4) {
      int r = static_cast<int>(gen() % model.size());
      model[r].hint = gen() % 2 ? u"hint " + model[r].id : u"";
      s.Cell(0, r)->SetHint(model[r].hint);
      model[r].spare = static_cast<int>(gen() % 3);
      s.Cell(1, r)->SetIntValue(model[r].spare);
      for (int i = 0; i < 5; ++i) {
        int k = static_cast<int>(gen() % model.size());
        model[k].color = gen() % 2 ? fw::clWindow : fw::clRed;
        s.Cell(0, k)->SetColor(model[k].color);
      }
    } else {
      TSortType type = op == 5 ? TSortType::stAlphabetic : (op == 6 ? TSortType::stCaseInsensitive : TSortType::stCustom);
      bool descending = gen() % 2;
      s.cells.OnCompareCells = [](fw::TObject*, TCell* a, TCell* b, int& r) {
        r = fw::CompareStr(a->GetAsString(), b->GetAsString());
      };
      s.cells.Sort(0, type, true, descending);
      auto key = [&](const UnicodeString& t) { return type == TSortType::stCaseInsensitive ? FoldAZ(t) : t; };
      for (int r = 0; r + 1 < static_cast<int>(model.size()); ++r) {
        UnicodeString a = key(s.Cell(0, r)->GetAsString()), b = key(s.Cell(0, r + 1)->GetAsString());
        ASSERT_TRUE(descending ? a >= b : a <= b) << "sort " << op << " row " << r;
      }
      // Whole rows moved: rebuild the model's order from the ids.
      std::vector<Row> sorted;
      for (int r = 0; r < s.cells.RowCount(); ++r) {
        UnicodeString id = s.Cell(1, r)->GetAsString();
        auto it = std::find_if(model.begin(), model.end(), [&](const Row& m) { return m.id == id; });
        ASSERT_NE(it, model.end());
        sorted.push_back(*it);
      }
      model = sorted;
    }
    check("round");
  }
}

// A cell reached through GetCell follows its row like an object: through inserts above
// it, deletes above it, moves and sorts; and GetCell answers it again at the new place.
TEST(CompactCells, AFetchedCellFollowsItsRow) {
  Store s({8});
  s.cells.AddRows(4);
  const char16_t* texts[] = {u"d", u"b", u"c", u"a"};
  for (int r = 0; r < 4; ++r) s.Cell(0, r)->SetAsString(texts[r]);
  TCell* c = s.Cell(0, 2);
  s.cells.InsertRows(0, 2);
  EXPECT_EQ(s.Cell(0, 4), c);
  s.cells.DeleteRow(0);
  s.cells.MoveRow(3, 0);
  EXPECT_EQ(c->GetAsString(), u"c");
  EXPECT_EQ(s.Cell(0, 0), c);
  s.cells.Sort(0, TSortType::stAlphabetic, false, false);
  EXPECT_EQ(s.Cell(0, 3), c);  // "", "a", "b", "c", "d"
  c->SetAsString(u"z");
  EXPECT_EQ(s.Cell(0, 3)->GetAsString(), u"z");
  EXPECT_FALSE(s.cells.Sorted);
}

// Looks are kept per cell even when a column holds more distinct ones than the compact
// form can name, and a column's style applied to all rows reaches every cell.
TEST(CompactCells, ManyDistinctLooksAndStyles) {
  Store s({8});
  s.cells.AddRows(600);
  for (int r = 0; r < 600; ++r) {
    TCell* c = s.Cell(0, r);
    c->SetColor(static_cast<TColor>(r));
    if (r % 3 == 0) c->SetFontStyle(TFontStyles{TFontStyle::fsBold});
    if (r % 7 == 0) c->SetContentHidden(true);
  }
  for (int r = 0; r < 600; ++r) {
    TCell* c = s.Cell(0, r);
    ASSERT_EQ(c->Color(), static_cast<TColor>(r));
    ASSERT_EQ(c->FontStyle().Contains(TFontStyle::fsBold), r % 3 == 0);
    ASSERT_EQ(c->IsContentHidden(), r % 7 == 0);
    ASSERT_FALSE(c->IsMuted());
  }
  s.grid.Columns().GetColumn(0)->SetColor(fw::clYellow);
  s.grid.ApplyColumnStyle(0);
  for (int r = 0; r < 600; ++r) ASSERT_EQ(s.Cell(0, r)->Color(), fw::clYellow);
}

// Rewriting texts leaves holes in the text chunks; the store reclaims them, so that a cell
// rewritten again and again does not make the store grow without bound, and the other
// cells keep their texts through the reclaiming.
TEST(CompactCells, RewritingACellDoesNotGrowTheStore) {
  Store s({8});
  s.cells.AddRows(3);
  s.Cell(0, 0)->SetAsString(u"first");
  s.Cell(0, 2)->SetAsString(u"l\u00e4st \u4e2d");
  std::size_t most = 0;
  for (int i = 0; i < 400; ++i) {
    UnicodeString text(4000, static_cast<char16_t>(i % 2 ? u'a' + i % 26 : 0x400 + i));
    s.Cell(0, 1)->SetAsString(text);
    ASSERT_TRUE(s.Cell(0, 1)->GetAsString() == text);
    ASSERT_EQ(s.Cell(0, 0)->GetAsString(), u"first");
    ASSERT_EQ(s.Cell(0, 2)->GetAsString(), u"l\u00e4st \u4e2d");
    most = std::max(most, s.cells.SlotBytes());
  }
  // 400 texts of 4000 units written would take more than 2 MB; the live ones, a few KB.
  EXPECT_LT(most, 2u * 1024 * 1024);
}

// The displayed-row counts answer like a walk over the rows, through every change that
// hides, shows, adds, inserts, deletes, moves, exchanges or sorts rows.
TEST(DisplayedRows, CountsMatchAWalkThroughEveryChange) {
  std::mt19937 gen(5);
  Store s({8});
  auto check = [&](int step) {
    int n = 0;
    for (int r = 0; r < s.cells.RowCount(); ++r) {
      ASSERT_EQ(s.cells.DisplayedBefore(r), n) << "step " << step << " row " << r;
      if (s.cells.GetRow(r)->Displayed()) {
        ASSERT_EQ(s.cells.DisplayedRowAt(n), r) << "step " << step;
        ++n;
      }
    }
    ASSERT_EQ(n, s.cells.DisplayedRowCount());
    ASSERT_EQ(s.cells.DisplayedRowAt(n), -1);
    ASSERT_EQ(s.cells.DisplayedBefore(s.cells.RowCount()), n);
  };
  s.cells.AddRows(50);
  for (int step = 0; step < 300; ++step) {
    int rc = s.cells.RowCount();
    int r = rc ? static_cast<int>(gen() % rc) : 0;
    switch (gen() % 9) {
      case 0: case 1: if (rc) s.cells.SetRowVisible(r, gen() % 3 == 0); break;
      case 2: if (rc) s.cells.SetRowShown(r, gen() % 2 == 0); break;
      case 3: s.cells.AddRows(1 + static_cast<int>(gen() % 3)); break;
      case 4: s.cells.InsertRows(r, 1); break;
      case 5: if (rc > 1) s.cells.DeleteRow(r); break;
      case 6: if (rc) s.cells.MoveRow(r, static_cast<int>(gen() % rc)); break;
      case 7: if (rc) s.cells.ExchangeRows(r, static_cast<int>(gen() % rc)); break;
      default:
        if (rc) s.Cell(0, r)->SetAsString(fw::IntToStr(static_cast<int>(gen() % 7)));
        // The custom sort exchanges rows one pair at a time; the text sort moves them at once.
        s.cells.OnCompareCells = [](fw::TObject*, TCell* a, TCell* b, int& c) {
          c = fw::CompareStr(a->GetAsString(), b->GetAsString());
        };
        s.cells.Sort(0, step % 2 ? TSortType::stAlphabetic : TSortType::stCustom, true, false);
        break;
    }
    // Queries between the changes keep the counts live, so that the changes update them.
    if (step % 2) check(step);
  }
}

// SetCellText against the cell's own SetAsString, on twin stores: the same texts, the same
// change reports and the same refusals, for compact text cells (short, long, wide, too
// long for the compact form, emptied) and for typed cells with objects.
TEST(CellStore, SetCellTextDoesWhatTheCellsSetAsStringDoes) {
  // (Not the GUID kind: its new cells hold random values, which twins cannot share.)
  const std::initializer_list<int> kinds = {2, 8, 1, 4, 7};
  Store viaCell(kinds), direct(kinds);
  viaCell.cells.AddRows(3);
  direct.cells.AddRows(3);
  std::vector<std::pair<int, int>> seenViaCell, seenDirect;
  viaCell.cells.OnCellChange = [&](fw::TObject*, int c, int r) { seenViaCell.push_back({c, r}); };
  direct.cells.OnCellChange = [&](fw::TObject*, int c, int r) { seenDirect.push_back({c, r}); };
  const UnicodeString texts[] = {u"C:\\Program Files\\Product\\file1.dll",
                                 u"",
                                 u"1",
                                 u"2.5",
                                 UnicodeString(300, u'x'),
                                 u"\u0416\u0438\u0437\u043d\u044c",
                                 UnicodeString(5000, u'y'),
                                 u"{01234567-89ab-CDEF-0123-456789ABCDEF}",
                                 u"short again"};
  for (int round = 0; round < 2; ++round) {
    for (const UnicodeString& text : texts) {
      for (int col = 0; col < static_cast<int>(kinds.size()); ++col) {
        const int row = (col + round) % 3;
        bool threwViaCell = false, threwDirect = false;
        try {
          viaCell.Cell(col, row)->SetAsString(text);
        } catch (const fw::Exception&) {
          threwViaCell = true;
        }
        try {
          direct.cells.SetCellText(col, row, text);
        } catch (const fw::Exception&) {
          threwDirect = true;
        }
        EXPECT_EQ(threwDirect, threwViaCell) << col << " " << text.size();
        for (int r = 0; r < 3; ++r)
          EXPECT_EQ(direct.Cell(col, r)->GetAsString(), viaCell.Cell(col, r)->GetAsString()) << col << " " << r;
      }
    }
  }
  EXPECT_EQ(seenDirect, seenViaCell);
  EXPECT_THROW(direct.cells.SetCellText(0, 3, u"x"), fw::Exception);
  EXPECT_THROW(direct.cells.SetCellText(5, 0, u"x"), fw::Exception);
}
