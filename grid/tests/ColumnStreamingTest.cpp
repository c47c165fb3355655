// Columns in form streams: a grid's columns written as its children with the properties
// that differ from their defaults, read back into a fresh grid in their places, and
// damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/Streams.h"
#include "grid/TabulonColumnClasses.h"
#include "grid/TabulonStreaming.h"
#include "grid/tests/TestGrid.h"
#include "framework/rtl/tests/DamagedStream.h"

namespace tabulon::test {
namespace colstream {

// A windowless grid that is a component, with the grid control's children.
class TStreamGrid : public fw::TComponent, public TTestGrid {
 public:
  explicit TStreamGrid(fw::TComponent* owner) : fw::TComponent(owner) {}
  void GetChildren(const TGetChildProc& proc, fw::TComponent*) override {
    for (int i = 0; i < Columns().Count(); ++i) proc(Columns().GetColumn(i));
  }
  void SetChildOrder(fw::TComponent* child, int order) override {
    const int index = Columns().IndexOf(dynamic_cast<TTabulonCustomColumn*>(child));
    if (index >= 0 && Columns().IsValidIndex(order) && index != order) Columns().MoveIndex(index, order);
  }
};
const fw::TPersistentClass kStreamGridClass{u"TTestStreamGrid", &fw::kComponentClass};

void Register() {
  TabulonRegisterColumnStreamClasses();
  fw::TPropTable<TStreamGrid> t;
  t.Integer(
       u"RowSize", [](const TStreamGrid& g) { return fw::Int64(g.RowSize()); },
       [](TStreamGrid& g, fw::Int64 v) { g.SetRowSize(int(v)); }, 16)
      .Integer(
          u"FixedCols", [](const TStreamGrid& g) { return fw::Int64(g.FixedCols()); },
          [](TStreamGrid& g, fw::Int64 v) { g.SetFixedCols(int(v)); }, 0);
  fw::RegisterStreamClassOf<TStreamGrid>(&kStreamGridClass, t);
}

std::string Write(fw::TComponent* root) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

fw::TComponent* Read(const std::string& bytes, fw::TComponent* owner, fw::TComponent* instance = nullptr) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  return fw::StreamReadComponent(ms, instance, owner);
}

bool Has(const std::string& bytes, const std::string& name) {
  return bytes.find(std::string(1, char(name.size())) + name) != std::string::npos;
}

void ExpectSameColumn(const TTabulonCustomColumn& a, const TTabulonCustomColumn& b) {
  EXPECT_EQ(a.ClassName(), b.ClassName());
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.Alignment(), b.Alignment());
  EXPECT_EQ(a.AutoEdit, b.AutoEdit);
  EXPECT_EQ(a.Color(), b.Color());
  EXPECT_EQ(a.DefaultValue, b.DefaultValue);
  EXPECT_EQ(a.DefaultWidth, b.DefaultWidth);
  EXPECT_EQ(a.Enabled, b.Enabled);
  EXPECT_EQ(a.ParentFont(), b.ParentFont());
  EXPECT_TRUE(a.Font().SameAs(b.Font()));
  EXPECT_EQ(a.Header().Caption(), b.Header().Caption());
  EXPECT_EQ(a.Header().Color(), b.Header().Color());
  EXPECT_EQ(a.Header().MultiLine(), b.Header().MultiLine());
  EXPECT_EQ(a.Footer().FormulaKind(), b.Footer().FormulaKind());
  EXPECT_EQ(a.Footer().TextBefore(), b.Footer().TextBefore());
  EXPECT_EQ(a.Footer().FormulaValue(), b.Footer().FormulaValue());
  EXPECT_EQ(a.InputCaption(), b.InputCaption());
  EXPECT_EQ(a.MinWidth, b.MinWidth);
  // The referenced component is the one of the same name on the other side.
  auto* ra = dynamic_cast<fw::TComponent*>(a.ObjectReference);
  auto* rb = dynamic_cast<fw::TComponent*>(b.ObjectReference);
  ASSERT_EQ(ra == nullptr, rb == nullptr);
  if (ra) {
    EXPECT_EQ(ra->Name(), rb->Name());
    EXPECT_NE(ra, rb);
  }
  EXPECT_EQ(a.Options(), b.Options());
  EXPECT_EQ(a.Padding(), b.Padding());
  EXPECT_EQ(a.Position(), b.Position());
  EXPECT_EQ(a.SlideAnchors, b.SlideAnchors);
  EXPECT_EQ(a.SlideBounds().Left(), b.SlideBounds().Left());
  EXPECT_EQ(a.SlideBounds().Height(), b.SlideBounds().Height());
  EXPECT_EQ(a.SlideCaption(), b.SlideCaption());
  EXPECT_EQ(a.Sorted(), b.Sorted());
  EXPECT_EQ(a.SortKind(), b.SortKind());
  EXPECT_EQ(a.SortType(), b.SortType());
  EXPECT_EQ(a.StyleClass, b.StyleClass);
  EXPECT_EQ(a.Tag, b.Tag);
  EXPECT_EQ(a.VerticalAlignment(), b.VerticalAlignment());
  EXPECT_EQ(a.Visible(), b.Visible());
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.WrapKind(), b.WrapKind());
  auto* ta = dynamic_cast<const TTabulonTextColumn*>(&a);
  auto* tb = dynamic_cast<const TTabulonTextColumn*>(&b);
  ASSERT_EQ(ta == nullptr, tb == nullptr);
  if (ta) {
    EXPECT_EQ(ta->MaxLength(), tb->MaxLength());
    EXPECT_EQ(ta->PasswordChar(), tb->PasswordChar());
    EXPECT_EQ(ta->TextAfter(), tb->TextAfter());
  }
}

class ColumnStreaming : public ::testing::Test {
 protected:
  void SetUp() override { Register(); }
};

TEST_F(ColumnStreaming, AGridsColumnsRoundTripInListAndPositionOrder) {
  fw::TComponent owner(nullptr);
  auto* grid = new TStreamGrid(&owner);
  grid->SetName(u"Grid1");
  grid->SetRowSize(21);
  auto* number = grid->Columns().Add<TTabulonIncrementColumn>(u"#");
  number->SetName(u"ColNumber");
  auto* key = grid->Columns().Add<TTabulonTextColumn>(u"Key");
  key->SetName(u"ColKey");
  key->SetWidth(150);
  key->SetAlignment(TAlignment::taRightJustify);
  key->SetSorted(true);
  key->SetSortKind(TSortKind::skDescending);
  key->SetMaxLength(40);
  key->SetPasswordChar(u'*');
  key->SetTextAfter(u" kB");
  key->Header().SetMultiLine(true);
  key->Footer().SetFormulaKind(TFormulaKind::fkSum);
  key->Footer().SetTextBefore(u"Σ ");
  key->MutableFont().SetSize(11);
  key->MutableFont().SetStyle({TFontStyle::fsBold});
  key->SlideBounds().SetLeft(30);
  key->SlideAnchors = {TAnchorKind::akRight};
  key->Tag = 5;
  key->ObjectReference = number;
  auto* value = grid->Columns().Add<TTabulonTextColumn>(u"Value");
  value->SetName(u"ColValue");
  value->SetVisible(false);
  value->SetOptions({TColumnOption::coAutoSize});
  value->DefaultValue = u"(none)";
  value->StyleClass = u"dim";
  grid->Columns().MovePosition(2, 0);  // shown first, last in the list

  const std::string bytes = Write(grid);
  EXPECT_TRUE(Has(bytes, "Font.Size"));
  EXPECT_TRUE(Has(bytes, "ObjectReference"));
  EXPECT_FALSE(Has(bytes, "Font.Size") && !Has(bytes, "ParentFont"));

  fw::TComponent fresh(nullptr);
  auto* read = dynamic_cast<TStreamGrid*>(Read(bytes, &fresh));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->RowSize(), 21);
  ASSERT_EQ(read->Columns().Count(), 3);
  for (int i = 0; i < 3; ++i) ExpectSameColumn(*grid->Columns().GetColumn(i), *read->Columns().GetColumn(i));
  ASSERT_EQ(read->Columns().PositionList().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read->Columns().PositionList()[i]->Name(), grid->Columns().PositionList()[i]->Name());
  // Every column is the read grid's, out of its loading state.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read->Columns().GetColumn(i)->Grid(), read);
    EXPECT_FALSE(read->Columns().GetColumn(i)->Reading());
  }
  EXPECT_EQ(Write(read), bytes);
}

TEST_F(ColumnStreaming, AColumnAtItsDefaultsWritesOnlyItsPositionAndSortType) {
  fw::TComponent owner(nullptr);
  auto* grid = new TStreamGrid(&owner);
  grid->SetName(u"G");
  auto* column = grid->Columns().Add<TTabulonTextColumn>(u"");
  column->SetName(u"C");
  column->SetParentFont(true);
  const std::string bytes = Write(grid);
  const std::size_t at = bytes.find("\x12TTabulonTextColumn\x01" "C");
  ASSERT_NE(at, std::string::npos);
  const std::string props = bytes.substr(at + 21);
  EXPECT_TRUE(Has(props, "Position"));
  EXPECT_TRUE(Has(props, "SortType"));
  // The header keeps its colour, which has no default.
  EXPECT_TRUE(Has(props, "Header.Color"));
  for (const char* name : {"Width", "Visible", "Options", "Alignment", "Footer.Color", "Font.Name", "ParentFont",
                           "ObjectReference",
                           "SlideBounds.Left", "SlideAnchors", "MaxLength", "Sorted"})
    EXPECT_FALSE(Has(props, name)) << name;
  // The text column's own default for Options (with coShowTextFitHint) is the one compared.
  column->SetOptions(column->Options() - TColumnOptions{TColumnOption::coShowTextFitHint});
  EXPECT_TRUE(Has(Write(grid), "Options"));
}

TEST_F(ColumnStreaming, AColumnsOwnFontNameComesBackAsItWasEvenEmpty) {
  for (const char16_t* name : {u"", u"Tahoma", u"Courier New"}) {
    fw::TComponent owner(nullptr);
    auto* grid = new TStreamGrid(&owner);
    grid->SetName(u"G");
    auto* column = grid->Columns().Add<TTabulonTextColumn>(u"");
    column->SetName(u"C");
    column->MutableFont().SetName(name);
    column->SetParentFont(false);
    fw::TComponent fresh(nullptr);
    auto* read = dynamic_cast<TStreamGrid*>(Read(Write(grid), &fresh));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->Columns().Count(), 1);
    EXPECT_EQ(read->Columns().GetColumn(0)->Font().Name(), name) << fw::ToUtf8(name);
    EXPECT_FALSE(read->Columns().GetColumn(0)->ParentFont());
  }
}

// Makes grid like the ancestor of the descendant test: one column ColA.
TTabulonTextColumn* MakeLikeAncestor(TStreamGrid& grid) {
  grid.SetName(u"G");
  auto* column = grid.Columns().Add<TTabulonTextColumn>(u"inherited caption");
  column->SetName(u"ColA");
  column->SetWidth(200);
  return column;
}

// A grid made like the ancestor and a descendant made like it too, each with its owner.
struct TAncestorAndDescendant {
  fw::TComponent BaseOwner{nullptr}, DerivedOwner{nullptr};
  TStreamGrid* const Base = new TStreamGrid(&BaseOwner);
  TStreamGrid* const Derived = new TStreamGrid(&DerivedOwner);
  TTabulonTextColumn* const DerivedColA = (MakeLikeAncestor(*Base), MakeLikeAncestor(*Derived));
};

TEST_F(ColumnStreaming, AGridWrittenAgainstItsAncestorReadsBackOverOneMadeLikeIt) {
  TAncestorAndDescendant made;
  TStreamGrid* const base = made.Base;
  TStreamGrid* const derived = made.Derived;
  made.DerivedColA->SetAlignment(TAlignment::taCenter);
  auto* own = derived->Columns().Add<TTabulonTextColumn>(u"own");
  own->SetName(u"ColB");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  EXPECT_FALSE(Has(bytes, "inherited caption"));

  // Before: ColB was made anew beside the grid's own ColA... and ColA itself too, which
  // the grid's owner refused or which read back with width 80 and no caption.
  fw::TComponent into(nullptr);
  auto* target = new TStreamGrid(&into);
  TTabulonTextColumn* const a = MakeLikeAncestor(*target);
  ASSERT_EQ(Read(bytes, nullptr, target), target);
  ASSERT_EQ(target->Columns().Count(), 2);
  EXPECT_EQ(target->Columns().GetColumn(0), a);
  EXPECT_EQ(a->Width(), 200);
  EXPECT_EQ(a->Header().Caption(), u"inherited caption");
  EXPECT_EQ(a->Alignment(), TAlignment::taCenter);
  for (int i = 0; i < 2; ++i) ExpectSameColumn(*derived->Columns().GetColumn(i), *target->Columns().GetColumn(i));
  EXPECT_EQ(target->Columns().PositionList().size(), 2u);
  EXPECT_FALSE(a->Reading());

  // Into an empty grid the left-out values are nowhere: EReadError, no column stays.
  fw::TComponent other(nullptr);
  auto* empty = new TStreamGrid(&other);
  EXPECT_THROW(Read(bytes, nullptr, empty), fw::EReadError);
  EXPECT_EQ(empty->Columns().Count(), 0);
}

// A descendant that put its own column before the inherited one reads back in that display
// order, into a grid made like the ancestor as into one made by the stream alone.
TEST_F(ColumnStreaming, ADescendantsDisplayOrderComesBackOverAGridMadeLikeItsAncestor) {
  TAncestorAndDescendant made;
  TStreamGrid* const base = made.Base;
  TStreamGrid* const derived = made.Derived;
  auto* own = derived->Columns().Add<TTabulonTextColumn>(u"own");
  own->SetName(u"ColB");
  own->SetPosition(0);
  ASSERT_EQ(derived->Columns().PositionList()[0], own);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));

  fw::TComponent into(nullptr);
  auto* target = new TStreamGrid(&into);
  MakeLikeAncestor(*target);
  ASSERT_EQ(Read(bytes, nullptr, target), target);
  const auto& order = target->Columns().PositionList();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0]->Name(), u"ColB");
  EXPECT_EQ(order[1]->Name(), u"ColA");
  for (int p = 0; p < 2; ++p) EXPECT_EQ(order[p]->Position(), p) << p;
}

// Three columns side by side, like the ancestor of the layout cases: ColA 200, ColB 120,
// ColC 80 pixels wide.
void MakeThreeLikeAncestor(TStreamGrid& grid) {
  grid.SetName(u"G");
  for (auto [name, width] : {std::pair{u"ColA", 200}, std::pair{u"ColB", 120}, std::pair{u"ColC", 80}}) {
    auto* column = grid.Columns().Add<TTabulonTextColumn>(name);
    column->SetName(name);
    column->SetWidth(width);
  }
}

// The shown order, one name after the other.
std::u16string ShownOrder(const TStreamGrid& grid) {
  std::u16string names;
  for (const TTabulonCustomColumn* c : grid.Columns().PositionList()) names += c->Name() + u" ";
  return names;
}

// What painting and hit-testing go by agrees with the shown order: each column answers
// its place as its Position, the visible ones stand side by side from the indicator on,
// the scroll range spans them, and a point inside one finds that one.
void ExpectLaidOutInShownOrder(TStreamGrid& grid) {
  const auto& shown = grid.Columns().PositionList();
  ASSERT_EQ(shown.size(), std::size_t(grid.Columns().Count()));
  int x = grid.IndicatorSize(), visibleIndex = 0;
  for (std::size_t p = 0; p < shown.size(); ++p) {
    const TTabulonCustomColumn* c = shown[p];
    EXPECT_EQ(c->Position(), int(p)) << fw::ToUtf8(c->Name());
    if (!c->Visible()) {
      EXPECT_EQ(c->VisibleIndex, -1) << fw::ToUtf8(c->Name());
      continue;
    }
    EXPECT_EQ(c->Left, x) << fw::ToUtf8(c->Name());
    EXPECT_EQ(c->VisibleIndex, visibleIndex++) << fw::ToUtf8(c->Name());
    EXPECT_EQ(grid.GetCellAt({x + c->Width() / 2, grid.GetBodyRect().Top + 1}).X, c->GetIndex())
        << fw::ToUtf8(c->Name());
    x += c->Width();
  }
  EXPECT_EQ(grid.HorzBar().Max(), x);
}

// A descendant of the three columns is written against its ancestor (or alone) and read
// over a grid made like the ancestor, or alone into a fresh one: the columns stand where
// the descendant shows them, each as wide and as visible, in the descendant's order.
// Before, a width or visibility read over an existing column left the others where they
// were (ColC at 320 where the descendant has it at 233), and a Position read over one
// was only stored: shown ColA ColB ColC while answering 1 2 0.
TEST_F(ColumnStreaming, ADescendantsLayoutComesBackOverAGridMadeLikeItsAncestor) {
  struct TCase {
    const char* Name;
    std::function<void(TStreamGrid&)> Change;
  };
  auto column = [](TStreamGrid& g, const char16_t* name) { return g.Columns().FindByName(name); };
  const TCase cases[] = {
      {"ColB narrower", [&](TStreamGrid& g) { column(g, u"ColB")->SetWidth(33); }},
      {"ColB hidden", [&](TStreamGrid& g) { column(g, u"ColB")->SetVisible(false); }},
      {"ColC shown first", [&](TStreamGrid& g) { column(g, u"ColC")->SetPosition(0); }},
      {"ColA shown last", [&](TStreamGrid& g) { column(g, u"ColA")->SetPosition(2); }},
      {"ColB and ColC swapped, ColA wider",
       [&](TStreamGrid& g) {
         column(g, u"ColC")->SetPosition(1);
         column(g, u"ColA")->SetWidth(260);
       }},
      {"an own column between, ColA hidden",
       [&](TStreamGrid& g) {
         auto* own = g.Columns().Add<TTabulonTextColumn>(u"own");
         own->SetName(u"ColD");
         own->SetWidth(55);
         own->SetPosition(1);
         column(g, u"ColA")->SetVisible(false);
         column(g, u"ColC")->SetPosition(0);
       }},
      {"one fixed column, ColB wider", [&](TStreamGrid& g) {
         column(g, u"ColB")->SetWidth(150);
         column(g, u"ColB")->SetPosition(0);
         g.Columns().SetFixedCols(1);
       }},
  };
  for (const TCase& test : cases) {
    for (const bool againstAncestor : {true, false}) {
      for (const bool overAncestor : {true, false}) {
        if (againstAncestor && !overAncestor) continue;  // the stream leaves out too much
        SCOPED_TRACE(std::string(test.Name) + (againstAncestor ? ", written against the ancestor" : ", written alone") +
                     (overAncestor ? ", read over a grid like it" : ", read into a fresh grid"));
        fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
        auto* base = new TStreamGrid(&baseOwner);
        auto* derived = new TStreamGrid(&derivedOwner);
        MakeThreeLikeAncestor(*base);
        MakeThreeLikeAncestor(*derived);
        test.Change(*derived);
        fw::TMemoryStream ms;
        fw::StreamWriteComponent(ms, derived, againstAncestor ? base : nullptr);
        const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
        TStreamGrid* target = nullptr;
        if (overAncestor) {
          target = new TStreamGrid(&into);
          MakeThreeLikeAncestor(*target);
          ASSERT_EQ(Read(bytes, nullptr, target), target);
        } else {
          target = dynamic_cast<TStreamGrid*>(Read(bytes, &into));
          ASSERT_NE(target, nullptr);
        }
        ASSERT_EQ(target->Columns().Count(), derived->Columns().Count());
        EXPECT_EQ(ShownOrder(*target), ShownOrder(*derived));
        EXPECT_EQ(target->Columns().FixedWidth(), derived->Columns().FixedWidth());
        for (const TTabulonCustomColumn* d : derived->Columns().PositionList()) {
          const TTabulonCustomColumn* t = target->Columns().FindByName(d->Name());
          ASSERT_NE(t, nullptr);
          // A hidden column's Left is no place on screen.
          if (d->Visible()) {
            EXPECT_EQ(t->Left, d->Left) << fw::ToUtf8(d->Name());
          }
          EXPECT_EQ(t->Width(), d->Width()) << fw::ToUtf8(d->Name());
          EXPECT_EQ(t->Visible(), d->Visible()) << fw::ToUtf8(d->Name());
          EXPECT_EQ(t->VisibleIndex, d->VisibleIndex) << fw::ToUtf8(d->Name());
          EXPECT_EQ(t->Position(), d->Position()) << fw::ToUtf8(d->Name());
        }
        ExpectLaidOutInShownOrder(*target);
      }
    }
  }
}

// A stream that counts fewer columns than the grid it is read over (the descendant's
// ancestor had no ColB, the grid has one): the column the stream does not name keeps its
// place after the ones read at its number, and no two columns answer one Position.
// Before, ColC read at 1 stood after ColB, both answering 1.
TEST_F(ColumnStreaming, AStreamCountingFewerColumnsLeavesNoTwoAtOnePosition) {
  const auto makeAC = [](TStreamGrid& grid) {
    MakeThreeLikeAncestor(grid);
    delete grid.Columns().FindByName(u"ColB");
  };
  struct TCase {
    const char* Name;
    std::function<void(TStreamGrid&)> Change;
    const char16_t* Shown;
  };
  const TCase cases[] = {
      {"ColC wider", [](TStreamGrid& g) { g.Columns().FindByName(u"ColC")->SetWidth(90); },
       u"ColA ColB ColC "},
      {"ColC first", [](TStreamGrid& g) { g.Columns().FindByName(u"ColC")->SetPosition(0); },
       u"ColC ColA ColB "},
      {"ColA hidden", [](TStreamGrid& g) { g.Columns().FindByName(u"ColA")->SetVisible(false); },
       u"ColA ColB ColC "},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
    auto* base = new TStreamGrid(&baseOwner);
    auto* derived = new TStreamGrid(&derivedOwner);
    makeAC(*base);
    makeAC(*derived);
    test.Change(*derived);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, derived, base);
    const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
    auto* target = new TStreamGrid(&into);
    MakeThreeLikeAncestor(*target);
    ASSERT_EQ(Read(bytes, nullptr, target), target);
    EXPECT_EQ(ShownOrder(*target), test.Shown);
    ExpectLaidOutInShownOrder(*target);
    EXPECT_EQ(target->Columns().FindByName(u"ColC")->Width(), derived->Columns().FindByName(u"ColC")->Width());
  }
}

// A read over a grid made like the ancestor that fails after a column's Position was
// read (a later value of the column is damaged) leaves the display order and the
// numbers as they were. Before, the failed read left ColC answering Position 0 while
// shown last.
TEST_F(ColumnStreaming, AFailedReadLeavesTheDisplayOrderAsItWas) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  auto* c = dynamic_cast<TTabulonTextColumn*>(derived->Columns().FindByName(u"ColC"));
  c->SetPosition(0);
  c->SetPasswordChar(u'*');
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  const std::size_t at = bytes.find("PasswordChar\x06\x01*");
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(bytes.find("Position"), at);  // read before the damaged value
  bytes.replace(at, 15, "PasswordChar\x06\x02**");

  auto* target = new TStreamGrid(&into);
  MakeThreeLikeAncestor(*target);
  EXPECT_THROW(Read(bytes, nullptr, target), fw::EReadError);
  EXPECT_EQ(ShownOrder(*target), u"ColA ColB ColC ");
  ExpectLaidOutInShownOrder(*target);
}

// The descendant removed ColB itself. A writer that refuses a removed inherited child says
// so; one that writes it leaves ColB to the grid read over, after ColC read at ColB's
// former number, and no two columns answer one Position (before: ColB and ColC both 1).
TEST_F(ColumnStreaming, ADescendantWithoutAnInheritedColumnLeavesNoTwoAtOnePosition) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  delete derived->Columns().FindByName(u"ColB");
  ASSERT_EQ(derived->Columns().FindByName(u"ColC")->Position(), 1);
  fw::TMemoryStream ms;
  try {
    fw::StreamWriteComponent(ms, derived, base);
  } catch (const fw::EWriteError&) {
    return;  // refused: nothing is read
  }
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  auto* target = new TStreamGrid(&into);
  MakeThreeLikeAncestor(*target);
  ASSERT_EQ(Read(bytes, nullptr, target), target);
  EXPECT_EQ(ShownOrder(*target), u"ColA ColC ColB ");
  ExpectLaidOutInShownOrder(*target);
}

// Random descendants of random ancestors: columns made wider or narrower, hidden, moved,
// added among them, fixed columns; each written against its ancestor and read over a grid
// made like the ancestor lays out as the descendant does.
TEST_F(ColumnStreaming, RandomDescendantsLayOutAsWrittenOverTheirAncestors) {
  std::mt19937 random(6102);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(1), 150, 2000); rounds.Next();) {
    SCOPED_TRACE("round " + std::to_string(rounds.Round()));
    struct TPlan {
      UnicodeString Name;
      int Width;
      bool Visible;
    };
    std::vector<TPlan> ancestor;
    const int count = 1 + pick(6);
    for (int i = 0; i < count; ++i) ancestor.push_back({u"Col" + fw::IntToStr(i), 20 + pick(200), pick(4) != 0});
    std::vector<int> ancestorMoves;
    for (int i = pick(3); i > 0; --i) ancestorMoves.push_back(pick(count)), ancestorMoves.push_back(pick(count));
    const int fixed = pick(3) == 0 ? pick(count + 1) : 0;
    const auto make = [&](TStreamGrid& grid) {
      grid.SetName(u"G");
      for (const TPlan& plan : ancestor) {
        auto* c = grid.Columns().Add<TTabulonTextColumn>(plan.Name);
        c->SetName(plan.Name);
        c->SetWidth(plan.Width);
        c->SetVisible(plan.Visible);
      }
      for (std::size_t i = 0; i < ancestorMoves.size(); i += 2) grid.Columns().MovePosition(ancestorMoves[i], ancestorMoves[i + 1]);
      grid.Columns().SetFixedCols(fixed);
    };
    fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
    auto* base = new TStreamGrid(&baseOwner);
    auto* derived = new TStreamGrid(&derivedOwner);
    make(*base);
    make(*derived);
    for (int step = pick(6); step > 0; --step) {
      const int n = derived->Columns().Count();
      TTabulonCustomColumn* c = derived->Columns().GetColumn(pick(n));
      switch (pick(5)) {
        case 0: c->SetWidth(10 + pick(250)); break;
        case 1: c->SetVisible(!c->Visible()); break;
        case 2: c->SetPosition(pick(n)); break;
        case 3: {
          auto* own = derived->Columns().Add<TTabulonTextColumn>(u"own");
          own->SetName(u"Own" + fw::IntToStr(step));
          own->SetWidth(10 + pick(100));
          own->SetPosition(pick(n + 1));
          break;
        }
        default: derived->Columns().SetFixedCols(pick(n + 1)); break;
      }
    }
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, derived, base);
    const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
    auto* target = new TStreamGrid(&into);
    make(*target);
    ASSERT_EQ(Read(bytes, nullptr, target), target);
    ASSERT_EQ(ShownOrder(*target), ShownOrder(*derived));
    for (const TTabulonCustomColumn* d : derived->Columns().PositionList()) {
      const TTabulonCustomColumn* t = target->Columns().FindByName(d->Name());
      if (d->Visible()) {
        ASSERT_EQ(t->Left, d->Left) << fw::ToUtf8(d->Name());
      }
      ASSERT_EQ(t->Width(), d->Width()) << fw::ToUtf8(d->Name());
      ASSERT_EQ(t->Visible(), d->Visible()) << fw::ToUtf8(d->Name());
    }
    ExpectLaidOutInShownOrder(*target);
    if (::testing::Test::HasFailure()) return;
  }
}

// Damaged descendants read over a grid made like the ancestor: a read error or a whole
// read, and either way every column answers the place it is shown at; a whole read lays
// the columns out in that order.
TEST_F(ColumnStreaming, DamagedDescendantsOverAGridMadeLikeTheAncestorKeepItsOrderSound) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  derived->Columns().FindByName(u"ColC")->SetPosition(0);
  derived->Columns().FindByName(u"ColB")->SetWidth(33);
  auto* own = derived->Columns().Add<TTabulonTextColumn>(u"own");
  own->SetName(u"ColD");
  own->SetPosition(1);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  const std::string good(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  std::mt19937 random(61020);
  int failures = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(1), 200, 20000);
  while (rounds.Next()) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    fw::TComponent into(nullptr);
    auto* target = new TStreamGrid(&into);
    MakeThreeLikeAncestor(*target);
    bool whole = true;
    try {
      Read(bytes, nullptr, target);
    } catch (const fw::EReadError&) {
      ++failures;
      whole = false;
    }
    const auto& shown = target->Columns().PositionList();
    ASSERT_EQ(shown.size(), std::size_t(target->Columns().Count()));
    for (std::size_t p = 0; p < shown.size(); ++p) ASSERT_EQ(shown[p]->Position(), int(p)) << rounds.Round();
    if (!whole) {
      ASSERT_EQ(ShownOrder(*target), u"ColA ColB ColC ") << rounds.Round();
      continue;
    }
    ExpectLaidOutInShownOrder(*target);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failures, rounds.Rounds() / 4);
}

TEST_F(ColumnStreaming, DamagedStreamsRaiseReadErrorAndLeaveNoGrid) {
  fw::TComponent owner(nullptr);
  auto* grid = new TStreamGrid(&owner);
  grid->SetName(u"G");
  for (const char16_t* name : {u"A", u"B", u"C"}) {
    auto* c = grid->Columns().Add<TTabulonTextColumn>(name);
    c->SetName(name);
    c->SetWidth(60);
  }
  const std::string good = Write(grid);
  std::mt19937 random(6102);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0, failures = 0;
  for (; rounds < 200 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    fw::TComponent fresh(nullptr);
    try {
      auto* read = dynamic_cast<TStreamGrid*>(Read(bytes, &fresh));
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->Columns().PositionList().size(), std::size_t(read->Columns().Count()));
    } catch (const fw::EReadError&) {
      ++failures;
      ASSERT_EQ(fresh.ComponentCount(), 0);
    }
  }
  EXPECT_GT(failures, rounds / 4);
}

// Columns added in code without a name are matched with the ancestor's by their place, a
// read that the grid does not fit changes none of its columns, and a descendant that
// dropped or renamed an inherited column is refused when written.
TEST_F(ColumnStreaming, UnnamedDroppedAndMissingInheritedColumns) {
  auto unnamedPair = [](TStreamGrid& grid) {
    grid.SetName(u"G");
    grid.Columns().Add<TTabulonTextColumn>(u"first")->SetWidth(50);
    grid.Columns().Add<TTabulonTextColumn>(u"second")->SetWidth(60);
  };
  auto bytesOf = [](fw::TComponent* derived, fw::TComponent* base) {
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, derived, base);
    return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  };
  {
    // Before: 4 columns, the two of the grid and the two of the stream.
    fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
    auto* base = new TStreamGrid(&baseOwner);
    auto* derived = new TStreamGrid(&derivedOwner);
    auto* target = new TStreamGrid(&into);
    for (TStreamGrid* g : {base, derived, target}) unnamedPair(*g);
    derived->Columns().GetColumn(1)->SetWidth(33);
    derived->Columns().Add<TTabulonTextColumn>(u"own");
    ASSERT_EQ(Read(bytesOf(derived, base), nullptr, target), target);
    EXPECT_EQ(target->Columns().Count(), 3);
    for (int i = 0; i < 3 && target->Columns().Count() == 3; ++i) {
      EXPECT_EQ(target->Columns().GetColumn(i)->Header().Caption(), derived->Columns().GetColumn(i)->Header().Caption());
      EXPECT_EQ(target->Columns().GetColumn(i)->Width(), derived->Columns().GetColumn(i)->Width()) << i;
    }
  }
  {
    // Before: ColA took 80 and an empty caption before the read found no ColB.
    TAncestorAndDescendant made;
    for (TStreamGrid* g : {made.Base, made.Derived}) g->Columns().Add<TTabulonTextColumn>(u"b")->SetName(u"ColB");
    made.DerivedColA->SetWidth(80);
    made.DerivedColA->Header().SetCaption(u"");
    const std::string bytes = bytesOf(made.Derived, made.Base);
    fw::TComponent into(nullptr);
    auto* target = new TStreamGrid(&into);
    TTabulonTextColumn* const a = MakeLikeAncestor(*target);
    try {
      Read(bytes, nullptr, target);
      ADD_FAILURE() << "read into a grid without ColB";
    } catch (const fw::EReadError& e) {
      EXPECT_NE(e.Message().find(u"ColB"), std::u16string::npos) << fw::ToUtf8(e.Message());
    }
    EXPECT_EQ(a->Width(), 200);
    EXPECT_EQ(a->Header().Caption(), u"inherited caption");
    EXPECT_EQ(target->Columns().Count(), 1);
    EXPECT_FALSE(a->Reading());
  }
  // Before: written without a word, and read back with the column there again.
  const struct {
    const char* Case;
    std::function<void(TStreamGrid&)> Change;
    std::u16string Named;
  } refused[] = {
      {"a named column removed", [](TStreamGrid& g) { delete g.Columns().GetColumn(1); }, u"ColB"},
      {"a named column renamed", [](TStreamGrid& g) { g.Columns().GetColumn(1)->SetName(u"ColZ"); }, u"ColB"},
      {"an unnamed column removed", [](TStreamGrid& g) { delete g.Columns().GetColumn(2); }, u"ohne Namen"},
  };
  for (const auto& c : refused) {
    TAncestorAndDescendant made;
    for (TStreamGrid* g : {made.Base, made.Derived}) {
      g->Columns().Add<TTabulonTextColumn>(u"b")->SetName(u"ColB");
      g->Columns().Add<TTabulonTextColumn>(u"unnamed");
    }
    c.Change(*made.Derived);
    try {
      bytesOf(made.Derived, made.Base);
      ADD_FAILURE() << c.Case;
    } catch (const fw::EWriteError& e) {
      EXPECT_NE(e.Message().find(c.Named), std::u16string::npos) << c.Case << ": " << fw::ToUtf8(e.Message());
    }
  }
}


std::string WriteAgainst(fw::TComponent* descendant, fw::TComponent* ancestor) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, descendant, ancestor);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

// A descendant of the three columns whose ColC (changed as given, and given a password
// character) is written against the ancestor, the password character's value then
// damaged: a read of it fails after ColC's other values were read.
std::string FailingAfterColC(const std::function<void(TStreamGrid&)>& change) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  change(*derived);
  dynamic_cast<TTabulonTextColumn*>(derived->Columns().FindByName(u"ColC"))->SetPasswordChar(u'*');
  std::string bytes = WriteAgainst(derived, base);
  const std::size_t at = bytes.find("PasswordChar\x06\x01*");
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, 15, "PasswordChar\x06\x02**");
  return bytes;
}

// A read over a grid made like the ancestor that fails part-way leaves the columns side
// by side with the widths and visibility they now have, and nothing it noted counts at
// a later read. Before, a width read before the failure left ColC at 320 with ColB 33
// wide, and a later read that named ColC only by its width put ColC first, at the
// Position the failed read had noted.
TEST_F(ColumnStreaming, AFailedReadLeavesNothingForALaterReadAndTheColumnsSideBySide) {
  struct TCase {
    const char* Name;
    std::function<void(TStreamGrid&)> Failing;
  };
  auto column = [](TStreamGrid& g, const char16_t* name) { return g.Columns().FindByName(name); };
  const TCase cases[] = {
      {"ColC first", [&](TStreamGrid& g) { column(g, u"ColC")->SetPosition(0); }},
      {"ColB narrower", [&](TStreamGrid& g) { column(g, u"ColB")->SetWidth(33); }},
      {"ColA hidden, ColC first",
       [&](TStreamGrid& g) {
         column(g, u"ColA")->SetVisible(false);
         column(g, u"ColC")->SetPosition(0);
       }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string failing = FailingAfterColC(test.Failing);
    fw::TComponent baseOwner(nullptr), laterOwner(nullptr), into(nullptr);
    auto* base = new TStreamGrid(&baseOwner);
    auto* later = new TStreamGrid(&laterOwner);
    MakeThreeLikeAncestor(*base);
    MakeThreeLikeAncestor(*later);
    column(*later, u"ColC")->SetWidth(99);
    const std::string laterBytes = WriteAgainst(later, base);

    auto* target = new TStreamGrid(&into);
    MakeThreeLikeAncestor(*target);
    EXPECT_THROW(Read(failing, nullptr, target), fw::EReadError);
    EXPECT_EQ(ShownOrder(*target), u"ColA ColB ColC ");
    ExpectLaidOutInShownOrder(*target);
    ASSERT_EQ(Read(laterBytes, nullptr, target), target);
    EXPECT_EQ(ShownOrder(*target), u"ColA ColB ColC ");
    EXPECT_EQ(column(*target, u"ColC")->Width(), 99);
    ExpectLaidOutInShownOrder(*target);
  }
}

// The same stream read twice over a grid made like the ancestor, and over one scrolled
// to the right, with every column hidden: the second read changes nothing, the scroll
// bar follows the width left.
TEST_F(ColumnStreaming, TheSameDescendantReadTwiceOverAScrolledGrid) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  derived->Columns().FindByName(u"ColC")->SetPosition(0);
  for (const char16_t* name : {u"ColA", u"ColB", u"ColC"}) derived->Columns().FindByName(name)->SetVisible(false);
  const std::string bytes = WriteAgainst(derived, base);
  auto* target = new TStreamGrid(&into);
  MakeThreeLikeAncestor(*target);
  target->HorzBar().SetPosition(150);
  for (int read = 0; read < 2; ++read) {
    ASSERT_EQ(Read(bytes, nullptr, target), target);
    EXPECT_EQ(ShownOrder(*target), u"ColC ColA ColB ");
    ExpectLaidOutInShownOrder(*target);
    EXPECT_EQ(target->HorzBar().Position(), 0);
  }
}

// Positions a damaged stream may carry (negative, beyond the count, two at one number,
// far beyond any int a column count reaches) read into a fresh grid and over one made
// like the ancestor: the columns all stand once in the shown order, numbered from 0.
TEST_F(ColumnStreaming, StrayPositionsLeaveEveryColumnShownOnce) {
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*base);
  MakeThreeLikeAncestor(*derived);
  derived->Columns().FindByName(u"ColC")->SetPosition(0);  // ColC 0, ColA 1, ColB 2
  for (const bool against : {true, false}) {
    const std::string good = WriteAgainst(derived, against ? base : nullptr);
    for (const int first : {-1, 0, 5})
      for (const int others : {-7, 0, 2, 1000, 0x7fffffff}) {
        // Every Position value made a 32-bit one: the first read as first, the others as others.
        std::string bytes = good;
        int k = 0;
        for (std::size_t at = bytes.find("Position"); at != std::string::npos; at = bytes.find("Position", at)) {
          at += 8;
          const unsigned char type = static_cast<unsigned char>(bytes[at]);
          ASSERT_TRUE(type == 2 || type == 3 || type == 4) << int(type);
          const unsigned v = unsigned(k++ == 0 ? first : others);
          std::string value(1, '\x04');
          for (int b = 0; b < 4; ++b) value.push_back(char((v >> (8 * b)) & 0xFF));
          bytes.replace(at, type == 2 ? 2 : type == 3 ? 3 : 5, value);
        }
        ASSERT_EQ(k, 3);
        for (const bool over : {true, false}) {
          if (against && !over) continue;
          SCOPED_TRACE(std::to_string(first) + " " + std::to_string(others) + (against ? " against" : "") +
                       (over ? " over" : " fresh"));
          fw::TComponent into(nullptr);
          TStreamGrid* target = nullptr;
          if (over) {
            target = new TStreamGrid(&into);
            MakeThreeLikeAncestor(*target);
            ASSERT_EQ(Read(bytes, nullptr, target), target);
          } else {
            target = dynamic_cast<TStreamGrid*>(Read(bytes, &into));
            ASSERT_NE(target, nullptr);
          }
          EXPECT_EQ(target->Columns().Count(), 3);
          ExpectLaidOutInShownOrder(*target);
        }
      }
  }
}

// Widths a damaged stream may carry up to the largest int read over a grid: each column
// is at most kMaxWidth wide, so the columns' places and the scroll range stay within an
// int. Before, two columns of the largest width overflowed the sum of the widths.
TEST_F(ColumnStreaming, AHugeWidthReadStaysWithinTheLargestColumn) {
  fw::TComponent derivedOwner(nullptr), into(nullptr);
  auto* derived = new TStreamGrid(&derivedOwner);
  MakeThreeLikeAncestor(*derived);
  derived->Columns().FindByName(u"ColC")->SetWidth(90);
  std::string bytes = Write(derived);
  int patched = 0;
  for (std::size_t at = bytes.find("\x05Width"); at != std::string::npos; at = bytes.find("\x05Width", at)) {
    at += 6;
    const unsigned char type = static_cast<unsigned char>(bytes[at]);
    ASSERT_TRUE(type == 2 || type == 3 || type == 4) << int(type);
    bytes.replace(at, type == 2 ? 2 : type == 3 ? 3 : 5, std::string("\x04\xff\xff\xff\x7f", 5));
    ++patched;
  }
  ASSERT_EQ(patched, 3);
  auto* target = new TStreamGrid(&into);
  MakeThreeLikeAncestor(*target);
  ASSERT_EQ(Read(bytes, nullptr, target), target);
  for (const TTabulonCustomColumn* c : target->Columns().PositionList())
    EXPECT_EQ(c->Width(), TTabulonCustomColumn::kMaxWidth) << fw::ToUtf8(c->Name());
  ExpectLaidOutInShownOrder(*target);
  EXPECT_EQ(target->Columns().TotalVisibleWidth(), 3 * TTabulonCustomColumn::kMaxWidth);
}

// A column whose Loaded refuses while Refuse is set: the read fails after the columns
// before it ran theirs (placed and laid out).
class TRefusingColumn : public TTabulonTextColumn {
 public:
  using TTabulonTextColumn::TTabulonTextColumn;
  static inline bool Refuse = false;
  void Loaded() override {
    TTabulonTextColumn::Loaded();
    if (Refuse) throw fw::EReadError(u"refused");
  }
};
const fw::TPersistentClass kRefusingColumnClass{u"TTestRefusingColumn", &kTabulonTextColumnClass};

// A descendant that moved, widened and hid inherited columns, read over a grid made like
// its ancestor and failing in the Loaded of a column after them, leaves the columns where
// and as they were; read whole, it lays them out as written.
TEST_F(ColumnStreaming, AReadFailingInALaterLoadedLeavesTheColumnsAsTheyWere) {
  fw::RegisterStreamClassOf<TRefusingColumn>(&kRefusingColumnClass, {});
  auto make = [](TStreamGrid& grid) {
    MakeThreeLikeAncestor(grid);
    grid.Columns().Add<TRefusingColumn>(u"Later")->SetName(u"Later");
  };
  fw::TComponent baseOwner(nullptr), derivedOwner(nullptr), into(nullptr);
  auto* base = new TStreamGrid(&baseOwner);
  auto* derived = new TStreamGrid(&derivedOwner);
  make(*base);
  make(*derived);
  derived->Columns().FindByName(u"ColC")->SetPosition(0);
  derived->Columns().FindByName(u"ColB")->SetWidth(33);
  derived->Columns().FindByName(u"ColA")->SetVisible(false);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, derived, base);
  const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  auto* target = new TStreamGrid(&into);
  make(*target);
  const std::u16string before = ShownOrder(*target);
  TRefusingColumn::Refuse = true;
  EXPECT_THROW(Read(bytes, nullptr, target), fw::EReadError);
  TRefusingColumn::Refuse = false;
  EXPECT_EQ(ShownOrder(*target), before);
  EXPECT_EQ(target->Columns().FindByName(u"ColB")->Width(), 120);
  EXPECT_TRUE(target->Columns().FindByName(u"ColA")->Visible());
  ExpectLaidOutInShownOrder(*target);
  ASSERT_EQ(Read(bytes, nullptr, target), target);
  EXPECT_EQ(ShownOrder(*target), ShownOrder(*derived));
  EXPECT_EQ(target->Columns().FindByName(u"ColB")->Width(), 33);
  ExpectLaidOutInShownOrder(*target);
}

}  // namespace colstream
}  // namespace tabulon::test
