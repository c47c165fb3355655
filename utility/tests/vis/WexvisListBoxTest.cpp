// The list box over a real window (Wine, Xvfb): its strings and objects in the window,
// the events of added and deleted strings, the horizontal extent, owner drawing into a
// memory bitmap, selection moves, dragging, and provider mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/Menus.h"
#include "framework/vcl/Win.h"

#include <imm.h>
#include "utility/WexvisListBox.h"
#include "utility/WexvisWexvisUtils.h"
#include "utility/tests/TestProvider.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

using namespace wexvis;
using fw::TColor;
using fw::UnicodeString;

namespace {

class Tag : public fw::TObject {
 public:
  explicit Tag(int v) : value(v) {}
  int value;
};

class ListBox : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<test::HostForm>();
    lb = new TWexvisListBox(form.get());
    lb->SetParent(form.get());
    lb->SetBounds(5, 5, 150, 120);
    lb->OnAddString = [this](fw::TObject*, const UnicodeString& s) { log.push_back("add " + Narrow(s)); };
    lb->OnDeleteString = [this](fw::TObject*, const UnicodeString& s) { log.push_back("delete " + Narrow(s)); };
    lb->OnChange = [this](fw::TObject*) { log.push_back("change"); };
    ASSERT_NE(lb->Handle(), nullptr);
  }
  static std::string Narrow(const UnicodeString& s) { return std::string(s.begin(), s.end()); }
  HWND Wnd() { return lb->Handle(); }
  int WindowCount() { return int(SendMessageW(Wnd(), LB_GETCOUNT, 0, 0)); }
  UnicodeString WindowText(int i) {
    wchar_t buf[256] = {};
    LRESULT n = SendMessageW(Wnd(), LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(buf));
    return n < 0 ? UnicodeString(u"<err>") : fw::FromWide(buf, int(n));
  }
  std::vector<UnicodeString> Strings() {
    std::vector<UnicodeString> out;
    for (int i = 0; i < lb->Items().Count(); ++i) out.push_back(lb->Items()[i]);
    return out;
  }
  // Draws item index through the control's owner drawing into a bitmap.
  void DrawInto(fw::TBitmap& bmp, int index, UINT state, int height = 20) {
    DRAWITEMSTRUCT d{};
    d.CtlType = ODT_LISTBOX;
    d.itemID = UINT(index);
    d.itemState = state;
    d.hwndItem = Wnd();
    d.hDC = bmp.Canvas().Handle();
    d.rcItem = RECT{0, 0, bmp.Width(), height};
    lb->Perform(fw::CN_DRAWITEM, 0, reinterpret_cast<NativeInt>(&d));
  }
  static bool HasColour(fw::TBitmap& bmp, TColor colour, const fw::TRect& r) {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (bmp.Canvas().Pixel(x, y) == colour) return true;
    return false;
  }

  std::unique_ptr<test::HostForm> form;
  TWexvisListBox* lb = nullptr;
  std::vector<std::string> log;
};

using Texts = std::vector<UnicodeString>;

}  // namespace

TEST_F(ListBox, StringsLiveInTheWindowWithTheirObjectsAndTellWhatChanged) {
  Tag one(1), two(2);
  lb->Items().AddObject(u"beta", &one);
  lb->Items().Add(u"alpha");
  lb->Items().Insert(1, u"gamma");
  EXPECT_EQ(WindowCount(), 3);
  EXPECT_EQ(WindowText(1), u"gamma");
  EXPECT_EQ(lb->Items().Objects(0), &one);
  EXPECT_EQ(log, (std::vector<std::string>{"add beta", "change", "add alpha", "change"}));  // insert: no event

  log.clear();
  lb->Items().PutObject(2, &two);
  lb->SetItemIndex(2);
  lb->Items().Put(2, u"ALPHA");
  EXPECT_EQ(lb->Items().Objects(2), &two);
  EXPECT_EQ(lb->ItemIndex(), 2);
  lb->Items().Move(0, 2);
  EXPECT_EQ(Strings(), (Texts{u"gamma", u"ALPHA", u"beta"}));
  EXPECT_EQ(lb->Items().Objects(2), &one);
  EXPECT_EQ(lb->Items().IndexOf(u"alpha"), 1);  // without regard to case
  EXPECT_THROW(lb->Items()[3], fw::EListError);

  // Objects survive a new window.
  lb->SetScrollBars(TScrollStyle::ssVertical);
  EXPECT_EQ(WindowCount(), 3);
  EXPECT_EQ(lb->Items().Objects(1), &two);
  EXPECT_EQ(GetWindowLongW(Wnd(), GWL_STYLE) & WS_HSCROLL, 0);

  log.clear();
  lb->Items().Delete(0);
  EXPECT_EQ(log, (std::vector<std::string>{"delete gamma", "change"}));
  lb->Items().Clear();
  EXPECT_EQ(WindowCount(), 0);
}

// Each item's object is also the window's item data, through every edit, a sorted list,
// a new window and a provider's visit.
TEST_F(ListBox, TheWindowsItemDataIsEachItemsObject) {
  Tag one(1), two(2), three(3);
  auto data = [this] {
    std::vector<fw::TObject*> d;
    for (int i = 0; i < WindowCount(); ++i)
      d.push_back(reinterpret_cast<fw::TObject*>(SendMessageW(Wnd(), LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
    return d;
  };
  using Objects = std::vector<fw::TObject*>;
  lb->Items().AddObject(u"pear", &one);
  lb->Items().Add(u"fig");
  lb->Items().InsertObject(0, u"apple", &two);
  EXPECT_EQ(data(), (Objects{&two, &one, nullptr}));
  lb->Items().PutObject(2, &three);
  lb->Items().Put(1, u"plum");  // the text changes, the object stays
  lb->Items().Move(0, 2);
  EXPECT_EQ(Strings(), (Texts{u"plum", u"fig", u"apple"}));
  EXPECT_EQ(data(), (Objects{&one, &three, &two}));
  lb->SetSorted(true);  // a new window, sorted
  EXPECT_EQ(Strings(), (Texts{u"apple", u"fig", u"plum"}));
  EXPECT_EQ(data(), (Objects{&two, &three, &one}));
  lb->Items().Delete(0);
  EXPECT_EQ(data(), (Objects{&three, &one}));
  // Item data set on the window by anyone is the item's object, also in the next window.
  SendMessageW(Wnd(), LB_SETITEMDATA, 1, reinterpret_cast<LPARAM>(&two));
  EXPECT_EQ(lb->Items().Objects(1), &two);
  lb->SetScrollBars(TScrollStyle::ssVertical);
  EXPECT_EQ(data(), (Objects{&three, &two}));
  EXPECT_EQ(lb->Items().Objects(1), &two);
}

TEST_F(ListBox, MessagesSentToTheWindowKeepTheStringsInStep) {
  SendMessageW(Wnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"sent"));
  EXPECT_EQ(lb->Items().Count(), 1);
  EXPECT_EQ(lb->Items()[0], u"sent");
  SendMessageW(Wnd(), LB_DELETESTRING, 0, 0);
  EXPECT_EQ(lb->Items().Count(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"add sent", "change", "delete sent", "change"}));
}

TEST_F(ListBox, SortedListsInsertInOrder) {
  for (const char16_t* s : {u"pear", u"Apple", u"fig"}) lb->Items().Add(s);
  lb->SetSorted(true);
  EXPECT_EQ(Strings(), (Texts{u"Apple", u"fig", u"pear"}));
  lb->Items().Add(u"banana");
  EXPECT_EQ(Strings(), (Texts{u"Apple", u"banana", u"fig", u"pear"}));
  EXPECT_EQ(WindowText(1), u"banana");
  EXPECT_NE(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_SORT, 0);
}

TEST_F(ListBox, ExtentFollowsTheWidestItem) {
  lb->Items().Add(u"short");
  int small = lb->ExtentWidth();
  EXPECT_GT(small, 0);
  lb->Items().Add(u"a considerably longer line than the list is wide");
  int wide = lb->ExtentWidth();
  EXPECT_GT(wide, lb->ClientWidth());
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETHORIZONTALEXTENT, 0, 0), wide);
  lb->Items().Delete(1);
  EXPECT_EQ(lb->ExtentWidth(), small);
  lb->Items().Clear();
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETHORIZONTALEXTENT, 0, 0), 0);
}

TEST_F(ListBox, ReplacingAndMovingGoThroughTheListsOwnHandling) {
  Tag one(1);
  lb->Items().Add(u"short");
  lb->Items().AddObject(u"x", &one);
  const int small = lb->ExtentWidth();
  log.clear();
  const UnicodeString longText = u"a replacement far wider than the list box shows at once";
  lb->Items().Put(0, longText);
  EXPECT_EQ(log, (std::vector<std::string>{"delete short", "change"}));
  // The end of the new text can be scrolled to.
  EXPECT_GT(lb->ExtentWidth(), std::max(small, lb->ClientWidth()));
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETHORIZONTALEXTENT, 0, 0), lb->ExtentWidth());

  log.clear();
  lb->Items().Move(1, 0);
  EXPECT_EQ(Strings(), (Texts{u"x", longText}));
  EXPECT_EQ(lb->Items().Objects(0), &one);
  EXPECT_EQ(lb->Items().Objects(1), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"delete x", "change"}));
  // Replacing the widest text by a short one lets the extent shrink again.
  lb->Items().Put(1, u"y");
  EXPECT_LE(lb->ExtentWidth(), small);
}

// A list box whose window refuses new strings while full is set, as a window out of
// memory does.
class FullListBox : public TWexvisListBox {
 public:
  using TWexvisListBox::TWexvisListBox;
  bool full = false;
  void WndProc(fw::TMessage& m) override {
    if (full && m.Msg == LB_INSERTSTRING) {
      m.Result = LB_ERRSPACE;
      return;
    }
    TWexvisListBox::WndProc(m);
  }
};

TEST(ListBoxRefusal, ARefusedStringRaisesAndTheListStaysWithTheWindow) {
  test::HostForm form;
  auto* list = new FullListBox(&form);
  list->SetParent(&form);
  std::vector<std::string> events;
  list->OnAddString = [&](fw::TObject*, const UnicodeString&) { events.push_back("add"); };
  list->Items().Add(u"kept");
  ASSERT_NE(list->Handle(), nullptr);
  list->full = true;
  for (bool insert : {false, true}) {
    try {
      if (insert)
        list->Items().Insert(0, u"refused");
      else
        list->Items().Add(u"refused");
      ADD_FAILURE() << "no error for a refused " << (insert ? "insert" : "add");
    } catch (const fw::EOutOfResources& e) {
      EXPECT_EQ(e.Message(), u"Zeile kann nicht eingefügt werden");
    }
  }
  EXPECT_EQ(list->Items().Count(), 1);
  EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(events, std::vector<std::string>{"add"});
  // Sent from outside, the refusal is the answer.
  EXPECT_EQ(SendMessageW(list->Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"sent")), LB_ERRSPACE);
  list->full = false;
  list->Items().Add(u"later");
  EXPECT_EQ(list->Items()[1], u"later");
  EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 2);
}

TEST_F(ListBox, ExtentLeavesRoomForABlankAfterTheText) {
  // In a large font a blank is wider than the few pixels the wrapped measure adds.
  lb->Font().SetSize(28);
  const UnicodeString text = u"Wide words";
  lb->Items().Add(u"x");
  lb->Items().Insert(0, text);
  int padded = 0;
  {
    fw::TBitmap bmp;
    bmp.SetSize(1, 1);
    bmp.Canvas().Font().Assign(lb->Font());
    padded = bmp.Canvas().TextWidth(text + u" ");
  }
  EXPECT_GE(lb->ExtentWidth(), padded);
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETHORIZONTALEXTENT, 0, 0), lb->ExtentWidth());
  // Deleting that text gives the extent back to what is left.
  lb->Items().Delete(0);
  EXPECT_LT(lb->ExtentWidth(), padded / 2);
}

TEST_F(ListBox, MultiSelectIsExtendedUnlessSwitchedOff) {
  lb->SetMultiSelect(true);
  EXPECT_TRUE(lb->ExtendedSelect());
  EXPECT_NE(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_EXTENDEDSEL, 0);
  lb->SetExtendedSelect(false);  // each click toggles one item
  const LONG style = GetWindowLongW(Wnd(), GWL_STYLE);
  EXPECT_NE(style & LBS_MULTIPLESEL, 0);
  EXPECT_EQ(style & LBS_EXTENDEDSEL, 0);
  lb->Items().Add(u"a");
  lb->Items().Add(u"b");
  lb->SetSelected(0, true);
  lb->SetSelected(1, true);
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETSELCOUNT, 0, 0), 2);
}

TEST_F(ListBox, MultiLineDropsTheHorizontalBarAndWrapsRows) {
  lb->SetMultiLine(true);
  EXPECT_EQ(lb->ScrollBars(), TScrollStyle::ssVertical);
  EXPECT_EQ(lb->Style(), fw::TListBoxStyle::lbOwnerDrawVariable);
  lb->Items().Add(u"words that wrap at the client width of this list box into several lines of text");
  EXPECT_EQ(lb->ExtentWidth(), 0);
  int height = int(SendMessageW(Wnd(), LB_GETITEMHEIGHT, 0, 0));
  EXPECT_GT(height, 2 * lb->ItemHeight() - 4);
  EXPECT_LE(height, 255);

  lb->SetMultiLine(false);
  lb->SetScrollBars(TScrollStyle::ssHorizontal);
  lb->SetMultiLine(true);
  EXPECT_EQ(lb->ScrollBars(), TScrollStyle::ssNone);
}

TEST_F(ListBox, AlignmentMakesTheListOwnerDrawnWithRoomForTheFocusFrame) {
  lb->SetAlignment(TAlignment::taRightJustify);
  EXPECT_EQ(lb->Style(), fw::TListBoxStyle::lbOwnerDrawFixed);
  fw::TBitmap probe;
  probe.SetSize(1, 1);
  probe.Canvas().Font().Assign(lb->Font());
  EXPECT_EQ(lb->ItemHeight(), CanvasTextHeight(probe.Canvas()) + 2);
}

TEST_F(ListBox, OwnerDrawingUsesTheListsColoursAndTextHook) {
  lb->SetAlignment(TAlignment::taCenter);
  lb->Items().Add(u"WWWW");
  lb->SetSelectedColor(fw::clRed);
  lb->SetSelectedTextColor(fw::clYellow);
  lb->SetDisabledTextColor(fw::clLime);
  lb->Font().SetColor(fw::clBlack);
  fw::TBitmap bmp;
  bmp.SetSize(150, 20);

  DrawInto(bmp, 0, ODS_SELECTED);
  EXPECT_EQ(bmp.Canvas().Pixel(1, 1), fw::clRed);
  EXPECT_TRUE(HasColour(bmp, fw::clYellow, {40, 0, 110, 20}));  // centred text
  EXPECT_FALSE(HasColour(bmp, fw::clYellow, {0, 0, 30, 20}));

  lb->SetEnabled(false);
  DrawInto(bmp, 0, 0);
  EXPECT_TRUE(HasColour(bmp, fw::clLime, {40, 0, 110, 20}));
  lb->SetEnabled(true);

  lb->OnGetText = [](fw::TWinControl*, int, UnicodeString& text) { text = u""; };
  DrawInto(bmp, 0, ODS_SELECTED);
  EXPECT_FALSE(HasColour(bmp, fw::clYellow, {0, 0, 150, 20}));
}

// Tabs in an owner-drawn row stop where the window puts them in its own rows.
TEST_F(ListBox, OwnerDrawnRowsExpandTabsWhereTheWindowPutsThem) {
  lb->Font().SetColor(fw::clBlack);
  lb->SetTabWidth(64);
  lb->Items().Add(u"\tX");
  lb->Items().Add(u"X");
  // The first column from the left with a pixel other than the row's background.
  auto firstInk = [](fw::TBitmap& bmp, int height) {
    TColor background = bmp.Canvas().Pixel(bmp.Width() - 1, 0);
    for (int x = 0; x < bmp.Width(); ++x)
      for (int y = 0; y < height; ++y)
        if (bmp.Canvas().Pixel(x, y) != background) return x;
    return -1;
  };
  fw::TBitmap own;
  own.SetSize(150, 120);
  SendMessageW(Wnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(own.Canvas().Handle()), PRF_CLIENT);
  int rowHeight = int(SendMessageW(Wnd(), LB_GETITEMHEIGHT, 0, 0));
  int windowTab = firstInk(own, rowHeight);
  ASSERT_GT(windowTab, 40);  // the window's own row has its tab expanded

  lb->SetStyle(fw::TListBoxStyle::lbOwnerDrawFixed);
  fw::TBitmap drawn;
  drawn.SetSize(150, 20);
  DrawInto(drawn, 1, 0);
  int plain = firstInk(drawn, 20);
  DrawInto(drawn, 0, 0);
  int tabbed = firstInk(drawn, 20);
  ASSERT_GE(plain, 0);
  // Both measure the stop in the font's average character widths, which the window and
  // the text drawing may round apart by a pixel or so per character.
  EXPECT_NEAR(tabbed - plain, windowTab - 2, 16);
}

TEST_F(ListBox, ARightClickShowsItsPopupMenuAndTheFocusSetsItsInputMethod) {
  std::vector<std::string> order;
  auto* menu = new fw::TPopupMenu(form.get());
  for (const char16_t* caption : {u"Cut", u"Paste"}) {
    auto* item = new fw::TMenuItem(nullptr);
    item->Caption = caption;
    item->OnClick = [&order, caption](fw::TObject*) { order.push_back(Narrow(caption)); };
    menu->Items().Add(item);
  }
  menu->OnPopup = [&](fw::TObject*) {
    order.push_back(menu->PopupComponent == lb ? "popup for the list" : "popup");
    test::ChooseInNextMenu(1);
  };
  lb->SetPopupMenu(menu);
  test::ContextMenuAt(Wnd(), 10, 10);
  EXPECT_EQ(order, (std::vector<std::string>{"popup for the list", "Paste"}));

  // The input method is off while the list has the focus, and back afterwards.
  lb->SetImeMode(fw::TImeMode::imDisable);
  HIMC before = ImmGetContext(Wnd());
  ASSERT_NE(before, nullptr) << "the input method has no context here";
  ImmReleaseContext(Wnd(), before);
  SendMessageW(Wnd(), WM_SETFOCUS, 0, 0);
  EXPECT_EQ(ImmGetContext(Wnd()), nullptr);
  SendMessageW(Wnd(), WM_KILLFOCUS, 0, 0);
  HIMC after = ImmGetContext(Wnd());
  EXPECT_EQ(after, before);
  if (after) ImmReleaseContext(Wnd(), after);
}

TEST_F(ListBox, ADockingDragMovesTheListWithItsItemsIntoADockSite) {
  lb->Items().Add(u"kept");
  auto* site = new test::HostForm(form.get());
  site->SetVisible(true);
  site->SetParent(form.get());
  site->SetBounds(160, 5, 130, 150);
  site->DockSite = true;
  std::vector<std::string> order;
  lb->DragKind = fw::TDragKind::dkDock;
  lb->OnStartDock = [&](fw::TObject*, fw::TObject*&) { order.push_back("start dock"); };
  lb->OnEndDock = [&](fw::TObject*, fw::TObject* target, int, int) {
    order.push_back(target == site ? "end in site" : "end");
  };
  // A docking drag is the control's own: not the item drag, which would refuse to start
  // without a selected item.
  lb->BeginDrag(true);
  EXPECT_TRUE(lb->Dragging());
  lb->CancelDrag();
  EXPECT_EQ(order, (std::vector<std::string>{"start dock", "end"}));
  EXPECT_TRUE(lb->ManualDock(site, 4, 6));
  EXPECT_EQ(lb->Parent(), site);
  EXPECT_EQ(GetParent(Wnd()), site->Handle());
  EXPECT_EQ(WindowText(0), u"kept");
  EXPECT_EQ(lb->HostDockSite(), site);
}

TEST_F(ListBox, AFrameOfItsOwnStopsFollowingTheParentsUntilParentFlatAgain) {
  auto clientEdge = [&] { return (GetWindowLongW(Wnd(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0; };
  EXPECT_TRUE(lb->ParentFlat());
  EXPECT_TRUE(clientEdge());
  lb->SetFlat(true);
  EXPECT_FALSE(lb->ParentFlat());
  EXPECT_FALSE(clientEdge());
  lb->SetParentFlat(true);  // a parent without a frame setting counts as framed
  EXPECT_FALSE(lb->Flat());
  EXPECT_TRUE(clientEdge());
  // Inside a flat list box it takes that one's frame.
  auto* outer = new TWexvisListBox(form.get());
  outer->SetParent(form.get());
  outer->SetFlat(true);
  lb->SetParent(outer);
  EXPECT_TRUE(lb->Flat());
  lb->SetParent(form.get());
  EXPECT_FALSE(lb->Flat());
}

// A list box class of its own may bring its own strings class.
class CountingStrings : public TWexvisListBoxStrings {
 public:
  using TWexvisListBoxStrings::TWexvisListBoxStrings;
  int adds = 0;
  int Add(const UnicodeString& s) override {
    ++adds;
    return TWexvisListBoxStrings::Add(s);
  }
};

class OwnStringsListBox : public TWexvisListBox {
 public:
  using TWexvisListBox::TWexvisListBox;
  TWexvisListBoxStringsClass ItemsClass() const override {
    return [](TWexvisCustomListBox* owner) -> TWexvisListBoxStrings* { return new CountingStrings(owner); };
  }
};

TEST(ListBoxItemsClass, TheStringsObjectIsOfTheClassTheControlAsksFor) {
  test::HostForm host;
  auto* own = new OwnStringsListBox(&host);
  own->SetParent(&host);
  own->Items().Add(u"one");
  auto* strings = dynamic_cast<CountingStrings*>(&own->Items());
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(strings->adds, 1);
  EXPECT_EQ(SendMessageW(own->Handle(), LB_GETCOUNT, 0, 0), 1);
}

TEST_F(ListBox, RightToLeftMirrorsTheItemsAlignment) {
  using fw::TBiDiMode;
  lb->SetScrollBars(TScrollStyle::ssVertical);
  lb->SetStyle(fw::TListBoxStyle::lbOwnerDrawFixed);
  lb->Items().Add(u"WW");
  lb->Font().SetColor(fw::clBlack);
  struct Case {
    TBiDiMode mode;
    bool fromParent;
    TAlignment alignment;
    bool right;  // the text sits at the right edge
  };
  const Case cases[] = {
      {TBiDiMode::bdLeftToRight, false, TAlignment::taLeftJustify, false},
      {TBiDiMode::bdRightToLeft, false, TAlignment::taLeftJustify, true},
      {TBiDiMode::bdRightToLeft, false, TAlignment::taRightJustify, false},
      {TBiDiMode::bdRightToLeftNoAlign, false, TAlignment::taLeftJustify, false},
      {TBiDiMode::bdRightToLeft, true, TAlignment::taLeftJustify, true},
  };
  for (const Case& c : cases) {
    if (c.fromParent) {
      form->SetBiDiMode(c.mode);
      lb->SetParentBiDiMode(true);
    } else {
      lb->SetBiDiMode(c.mode);
    }
    lb->SetAlignment(c.alignment);
    fw::TBitmap bmp;
    bmp.SetSize(150, 20);
    DrawInto(bmp, 0, 0);
    EXPECT_EQ(HasColour(bmp, fw::clBlack, {110, 0, 150, 20}), c.right) << int(c.mode) << int(c.alignment);
    EXPECT_EQ(HasColour(bmp, fw::clBlack, {0, 0, 40, 20}), !c.right) << int(c.mode) << int(c.alignment);
    // Left-justified text keeps 2 pixels from the edge it sits at, mirrored or not.
    if (c.alignment == TAlignment::taLeftJustify) {
      EXPECT_FALSE(HasColour(bmp, fw::clBlack, c.right ? fw::TRect{148, 0, 150, 20} : fw::TRect{0, 0, 2, 20}));
    }
  }
  EXPECT_EQ(lb->BiDiMode(), TBiDiMode::bdRightToLeft);
  form->SetBiDiMode(TBiDiMode::bdLeftToRight);
  EXPECT_EQ(lb->BiDiMode(), TBiDiMode::bdLeftToRight);  // follows its parent
}

TEST_F(ListBox, EmptyListShowsOnlyTheFocusBox) {
  lb->SetAlignment(TAlignment::taRightJustify);
  int drawn = 0;
  lb->OnDrawItem = [&](fw::TWinControl*, int, const fw::TRect&, fw::TOwnerDrawState) { ++drawn; };
  fw::TBitmap bmp;
  bmp.SetSize(60, 20);
  bmp.Canvas().Brush().SetColor(fw::clBlack);
  bmp.Canvas().FillRect({0, 0, 60, 20});
  DrawInto(bmp, -1, ODS_FOCUS);
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(bmp.Canvas().Pixel(30, 10), fw::ColorToRGB(lb->Color()));
}

TEST_F(ListBox, BackgroundTilesUnderItemsAndSelectionIsInverted) {
  fw::TBitmap tile;
  tile.SetSize(8, 8);
  tile.Canvas().Brush().SetColor(fw::clBlue);
  tile.Canvas().FillRect({0, 0, 8, 8});
  tile.Canvas().Brush().SetColor(fw::clRed);
  tile.Canvas().FillRect({0, 0, 4, 8});
  lb->Background().SetImage(tile);
  lb->Background().SetVisible(true);
  EXPECT_EQ(lb->Style(), fw::TListBoxStyle::lbOwnerDrawFixed);
  lb->Items().Add(u"");

  fw::TBitmap bmp;
  bmp.SetSize(40, 16);
  DrawInto(bmp, 0, 0, 16);
  EXPECT_EQ(bmp.Canvas().Pixel(1, 1), fw::clRed);  // tiles start at the top left
  EXPECT_EQ(bmp.Canvas().Pixel(5, 1), fw::clBlue);
  EXPECT_EQ(bmp.Canvas().Pixel(9, 9), fw::clRed);
  DrawInto(bmp, 0, ODS_SELECTED, 16);
  EXPECT_EQ(bmp.Canvas().Pixel(1, 1), fw::clAqua);  // red inverted
  EXPECT_EQ(bmp.Canvas().Pixel(5, 1), fw::clYellow);

  // Scrolling without any extent keeps the background where it is.
  SendMessageW(Wnd(), WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(lb->BackgroundShift(), 0);

  HBITMAP handle = reinterpret_cast<HBITMAP>(lb->Background().Image().Handle());
  EXPECT_TRUE(test::GdiAlive(handle));
  form.reset();
  EXPECT_FALSE(test::GdiAlive(handle));
}

TEST_F(ListBox, SelectionMovesAndDeletion) {
  for (const char16_t* s : {u"a", u"b", u"c"}) lb->Items().Add(s);
  lb->SetItemIndex(2);
  lb->MoveSelectionUp();
  EXPECT_EQ(Strings(), (Texts{u"a", u"c", u"b"}));
  EXPECT_EQ(lb->ItemIndex(), 1);
  lb->MoveSelectionDown();
  lb->MoveSelectionDown();  // already last
  EXPECT_EQ(Strings(), (Texts{u"a", u"b", u"c"}));
  EXPECT_EQ(lb->ItemIndex(), 2);
  lb->SetItemIndex(0);
  lb->DeleteSelected();
  EXPECT_EQ(Strings(), (Texts{u"b", u"c"}));
  EXPECT_EQ(lb->ItemIndex(), 0);

  lb->SetMultiSelect(true);
  lb->SetSelected(0, true);
  lb->MoveSelectionUp();  // item 0 selected: nothing moves
  EXPECT_EQ(Strings(), (Texts{u"b", u"c"}));
  lb->SetSelected(0, false);
  lb->SetSelected(1, true);
  lb->MoveSelectionDown();  // the last selected: nothing moves
  EXPECT_EQ(Strings(), (Texts{u"b", u"c"}));
  lb->SelectAll();
  lb->DeleteSelected();
  EXPECT_EQ(lb->Items().Count(), 0);
}

TEST_F(ListBox, DroppedItemLandsBeforeTheItemUnderThePointer) {
  for (const char16_t* s : {u"a", u"b", u"c", u"d"}) lb->Items().Add(s);
  int h = lb->ItemRect(0).Height();
  lb->SetItemIndex(0);
  ASSERT_TRUE(lb->DefaultStartDrag());
  lb->DefaultDragDrop(lb, 5, 2 * h + 1);  // over "c"
  EXPECT_EQ(Strings(), (Texts{u"b", u"a", u"c", u"d"}));
  lb->SetItemIndex(3);
  ASSERT_TRUE(lb->DefaultStartDrag());
  lb->DefaultDragDrop(lb, 5, 1);  // over "b"
  EXPECT_EQ(Strings(), (Texts{u"d", u"b", u"a", u"c"}));
  lb->SetItemIndex(0);
  ASSERT_TRUE(lb->DefaultStartDrag());
  lb->DefaultDragDrop(lb, 5, 100);  // below the last item
  EXPECT_EQ(Strings(), (Texts{u"b", u"a", u"c", u"d"}));
  bool accept = true;
  lb->DefaultDragOver(form.get(), 5, 50, accept);
  EXPECT_FALSE(accept);
}

TEST_F(ListBox, DragImageIsTheItemTextFifteenPixelsIn) {
  lb->Items().Add(u"Dragged item");
  lb->Items().Add(u"x");
  EXPECT_EQ(lb->GetDragImages(), nullptr);
  lb->SetItemIndex(0);
  ASSERT_TRUE(lb->DefaultStartDrag());
  fw::TDragImageList* images = lb->GetDragImages();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(images->Count(), 1);
  fw::TBitmap measure;
  measure.SetSize(1, 1);
  measure.Canvas().Font().Assign(lb->Font());
  fw::TSize text = measure.Canvas().TextExtent(u"Dragged item");
  EXPECT_EQ(images->Width(), text.cx + 15);
  EXPECT_EQ(images->Height(), text.cy);
  EXPECT_TRUE(lb->ControlStyle.Contains(fw::TControlStyleFlag::csDisplayDragImage));

  // Drawn over red: the white around the text is left out, the text is black.
  fw::TBitmap target;
  target.SetSize(images->Width(), images->Height());
  target.Canvas().Brush().SetColor(0x0000FF);
  target.Canvas().FillRect({0, 0, images->Width(), images->Height()});
  images->Draw(target.Canvas(), 0, 0, 0);
  int black = 0, white = 0, left = 0;
  for (int y = 0; y < images->Height(); ++y)
    for (int x = 0; x < images->Width(); ++x) {
      TColor c = target.Canvas().Pixel(x, y);
      black += c == fw::clBlack;
      white += c == fw::clWhite;
      left += x < 15 && c != 0x0000FF;
    }
  EXPECT_GT(black, 10);
  EXPECT_EQ(white, 0);
  EXPECT_EQ(left, 0);

  // The next drag reuses the list with the new item's image.
  lb->SetItemIndex(1);
  ASSERT_TRUE(lb->DefaultStartDrag());
  EXPECT_EQ(lb->GetDragImages(), images);
  EXPECT_EQ(images->Count(), 1);
  EXPECT_EQ(images->Width(), measure.Canvas().TextExtent(u"x").cx + 15);
}

// The image of a row with a tab shows the tab expanded as the row does.
TEST_F(ListBox, TheDragImageOfARowExpandsItsTabsAsTheRowDoes) {
  lb->SetTabWidth(64);
  lb->Items().Add(u"a\tb");
  lb->SetItemIndex(0);
  ASSERT_TRUE(lb->DefaultStartDrag());
  fw::TDragImageList* images = lb->GetDragImages();
  ASSERT_NE(images, nullptr);
  fw::TBitmap measure;
  measure.SetSize(1, 1);
  measure.Canvas().Font().Assign(lb->Font());
  fw::TSize plain = measure.Canvas().TextExtent(u"ab");
  // 64 dialog units are 16 average letters: far wider than the two letters.
  EXPECT_GT(images->Width(), 15 + plain.cx + 40);
  EXPECT_EQ(images->Height(), plain.cy);
  // Drawn over red: "b" stands beyond the tab's stop.
  fw::TBitmap target;
  target.SetSize(images->Width(), images->Height());
  target.Canvas().Brush().SetColor(0x0000FF);
  target.Canvas().FillRect({0, 0, images->Width(), images->Height()});
  images->Draw(target.Canvas(), 0, 0, 0);
  int rightmostInk = -1;
  for (int y = 0; y < images->Height(); ++y)
    for (int x = 0; x < images->Width(); ++x)
      if (target.Canvas().Pixel(x, y) == fw::clBlack) rightmostInk = std::max(rightmostInk, x);
  EXPECT_GT(rightmostInk, 15 + plain.cx + 40);
}

TEST_F(ListBox, DraggingWithTheMouseMovesTheItemUnlessTheUserHandlesTheDrop) {
  for (const char16_t* s : {u"a", u"b", u"c", u"d"}) lb->Items().Add(s);
  int h = lb->ItemRect(0).Height();
  lb->DragMode = fw::TDragMode::dmAutomatic;
  HWND w = lb->Handle();
  auto drag = [&](int fromY, int toY) {
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, fromY));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, toY));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(5, toY));
  };
  drag(h / 2, 2 * h + h / 2);  // "a" over "c"
  EXPECT_EQ(Strings(), (Texts{u"b", u"a", u"c", u"d"}));
  EXPECT_FALSE(lb->Dragging());
  ASSERT_NE(lb->GetDragImages(), nullptr);
  EXPECT_FALSE(lb->GetDragImages()->Dragging());  // the image went with the drag

  int drops = 0;
  lb->OnDragOver = [](fw::TObject*, fw::TObject*, int, int, fw::TDragState, bool& accept) { accept = true; };
  lb->OnDragDrop = [&](fw::TObject*, fw::TObject*, int, int) { ++drops; };
  drag(h / 2, 2 * h + h / 2);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(Strings(), (Texts{u"b", u"a", u"c", u"d"}));  // the user's handler ran instead
}

TEST_F(ListBox, MovingTheWindowCancelsASelection) {
  int cancels = 0;
  lb->OnSelectCancel = [&](fw::TObject*) { ++cancels; };
  lb->SetBounds(20, 20, 150, 120);
  EXPECT_GE(cancels, 1);
}

TEST_F(ListBox, ScrollEventMayKeepTheListWhereItIs) {
  for (int i = 0; i < 30; ++i) lb->Items().Add(u"line");
  bool keep = true;
  int calls = 0;
  lb->OnVerticalScroll = [&](fw::TObject*, fw::TMessage&, bool& dontScroll) {
    ++calls;
    dontScroll = keep;
  };
  SendMessageW(Wnd(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(lb->TopIndex(), 0);
  keep = false;
  SendMessageW(Wnd(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(lb->TopIndex(), 1);
  EXPECT_EQ(calls, 2);
}

namespace {

class ProviderListBox : public ListBox {
 protected:
  void SetUp() override {
    ListBox::SetUp();
    provider = TIntf<test::TreeProvider>(new test::TreeProvider);
    auto* a = provider->Add(nullptr, u"A", u"Alpha");
    provider->Add(provider->Children(a), u"X", u"ex");
    provider->Add(nullptr, u"B", u"Beta");
  }
  void TearDown() override {
    lb->Provider().SetProvider(nullptr);
    provider->Close();
  }
  TIntf<test::TreeProvider> provider;
};

}  // namespace

TEST_F(ProviderListBox, BindingShowsTheExpandedTreeAndUnbindingRestoresTheStrings) {
  Tag t1(1), t2(2);
  lb->Items().AddObject(u"own one", &t1);
  lb->Items().AddObject(u"own two", &t2);
  log.clear();
  lb->Provider().SetProvider(provider.Get());
  EXPECT_TRUE(lb->ShowsProvider());
  EXPECT_TRUE(lb->Items().Parked());
  EXPECT_EQ(WindowCount(), 3);
  EXPECT_EQ(WindowText(0), u"Alpha");
  EXPECT_EQ(WindowText(1), u"ex");
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETTEXTLEN, 2, 0), 4);
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETTEXT, 3, 0), LB_ERR);
  EXPECT_EQ(lb->DisplayedItems().Count(), 3);
  EXPECT_EQ(std::count(log.begin(), log.end(), "add "), 3);  // the placeholders
  EXPECT_EQ(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_HASSTRINGS, 0);

  // Put edits the parked strings.
  lb->Items().Put(0, u"own ONE");
  provider->Add(nullptr, u"C", u"Gamma");
  EXPECT_EQ(WindowCount(), 4);
  EXPECT_EQ(WindowText(3), u"Gamma");

  lb->Provider().SetProvider(nullptr);
  EXPECT_FALSE(lb->ShowsProvider());
  EXPECT_EQ(Strings(), (Texts{u"own ONE", u"own two"}));
  EXPECT_EQ(lb->Items().Objects(0), &t1);
  EXPECT_EQ(lb->Items().Objects(1), &t2);
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETITEMDATA, 0, 0), reinterpret_cast<LRESULT>(&t1));
  EXPECT_EQ(SendMessageW(Wnd(), LB_GETITEMDATA, 1, 0), reinterpret_cast<LRESULT>(&t2));
  EXPECT_NE(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_HASSTRINGS, 0);
  EXPECT_EQ(WindowText(1), u"own two");
}

// A virtual list bound to a provider shows the provider's rows in a window with strings
// of its own; unbound, it is a no-data window of its old count again. Neither way reads
// the owner's rows.
TEST_F(ProviderListBox, AVirtualListShowsTheProviderAndComesBackWithItsCount) {
  long long reads = 0;
  lb->OnData = [&](fw::TWinControl*, int, UnicodeString& data) {
    ++reads;
    data = u"row";
  };
  lb->SetStyle(fw::TListBoxStyle::lbVirtual);
  lb->SetCount(500000);
  EXPECT_EQ(WindowCount(), 500000);
  lb->Provider().SetProvider(provider.Get());
  EXPECT_TRUE(lb->ShowsProvider());
  EXPECT_EQ(WindowCount(), 3);
  EXPECT_EQ(WindowText(1), u"ex");
  EXPECT_EQ(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_NODATA, 0);
  lb->Provider().SetProvider(nullptr);
  EXPECT_FALSE(lb->ShowsProvider());
  EXPECT_EQ(WindowCount(), 500000);
  EXPECT_EQ(lb->Items().Count(), 500000);
  EXPECT_NE(GetWindowLongW(Wnd(), GWL_STYLE) & LBS_NODATA, 0);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(lb->Items()[499999], u"row");
  // Clearing the strings empties the virtual list.
  lb->Items().Clear();
  EXPECT_EQ(WindowCount(), 0);
}

TEST_F(ProviderListBox, SearchMessagesAreAnsweredFromTheProvidersRows) {
  lb->Provider().SetProvider(provider.Get());
  EXPECT_EQ(SendMessageW(Wnd(), LB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"e")), 1);
  EXPECT_EQ(SendMessageW(Wnd(), LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(L"BETA")), 2);
  EXPECT_EQ(SendMessageW(Wnd(), LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(L"none")), LB_ERR);
  lb->SetItemIndex(2);
  EXPECT_EQ(SendMessageW(Wnd(), LB_SELECTSTRING, 1, reinterpret_cast<LPARAM>(L"alpha")), 0);
  EXPECT_EQ(lb->ItemIndex(), 0);
  EXPECT_EQ(SendMessageW(Wnd(), LB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"none")), LB_ERR);
  EXPECT_EQ(lb->ItemIndex(), 0);
}

TEST_F(ProviderListBox, AddingOwnStringsUnbindsTheProviderFirst) {
  lb->Items().Add(u"mine");
  lb->Provider().SetProvider(provider.Get());
  lb->Items().Add(u"more");
  EXPECT_FALSE(lb->Provider().Provider());
  EXPECT_EQ(Strings(), (Texts{u"mine", u"more"}));
  EXPECT_TRUE(provider->listeners.empty());
}

TEST_F(ProviderListBox, ProviderRowsAreDrawnIndentedByLevel) {
  lb->Provider().SetProvider(provider.Get());
  lb->Font().SetColor(fw::clBlack);
  fw::TBitmap bmp;
  bmp.SetSize(150, 20);
  DrawInto(bmp, 0, 0);
  EXPECT_TRUE(HasColour(bmp, fw::clBlack, {0, 0, 14, 20}));
  DrawInto(bmp, 1, 0);  // level 1: 16 pixels further right
  EXPECT_FALSE(HasColour(bmp, fw::clBlack, {0, 0, 17, 20}));
  EXPECT_TRUE(HasColour(bmp, fw::clBlack, {18, 0, 40, 20}));
  EXPECT_TRUE(provider->consumers.empty());  // every access bracket closed
}

// A screen of provider rows costs the reads of the rows on it, however many rows the list
// holds: painting and keys read the same amount with a hundred rows and with thousands.
TEST_F(ListBox, ProviderScreensAndKeysReadTheSameAtAnyRowCount) {
  auto readsOfScreens = [this](int items) {
    TIntf<test::TreeProvider> provider(new test::TreeProvider);
    TWexvisDataItemsList* list = provider->Children(provider->Add(nullptr, u"T", u"top"));
    for (int i = 0; i < items; ++i) provider->Add(list, u"I" + fw::IntToStr(i), u"item " + fw::IntToStr(i));
    lb->Provider().SetProvider(provider.Get());
    EXPECT_EQ(WindowCount(), items + 1);
    fw::TBitmap bmp;
    bmp.SetSize(150, 120);
    auto paint = [&] { SendMessageW(Wnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(bmp.Canvas().Handle()), PRF_CLIENT); };
    lb->SetItemIndex(items / 2);
    lb->SetTopIndex(items / 2);
    paint();  // the first screen may prepare what the later ones use
    test::itemReads = 0;
    for (WPARAM key : {VK_DOWN, VK_NEXT, VK_NEXT, VK_UP, VK_PRIOR}) {
      SendMessageW(Wnd(), WM_KEYDOWN, key, 0);
      SendMessageW(Wnd(), WM_KEYUP, key, 0);
      paint();
    }
    const long long reads = test::itemReads;
    EXPECT_GT(lb->ItemIndex(), items / 2);
    EXPECT_EQ(WindowText(items / 2 + 1), u"item " + fw::IntToStr(items / 2));
    lb->Provider().SetProvider(nullptr);
    provider->Close();
    return reads;
  };
  const long long small = readsOfScreens(100), large = readsOfScreens(5000);
  EXPECT_GT(small, 0);  // the screens were painted
  EXPECT_EQ(small, large);
}

// A virtual list holds only its number of rows: what it shows and finds comes from the
// data events, asked for the rows on the screen and for the searches made, never for the
// whole list. A list of a million rows asks the same questions as a list of a thousand
// and shows the same screens where their rows read the same.
TEST_F(ListBox, VirtualListOfAMillionRowsCostsWhatAThousandDo) {
  struct Run {
    long long data = 0, objects = 0, finds = 0;
    std::vector<std::vector<std::uint8_t>> screens;
  };
  Tag tag(7);
  auto run = [&](int count) {
    Run r;
    // Row i reads as the three digits of i modulo 1000 and " item": the last thousand
    // rows of any list read like the rows of a list of a thousand.
    const int base = count - 1000;
    auto text = [](int n) {
      UnicodeString digits = fw::IntToStr(n % 1000);
      return UnicodeString(3 - digits.size(), u'0') + digits + u" item";
    };
    auto* v = new TWexvisListBox(form.get());
    v->SetBounds(5, 5, 150, 120);
    v->Font().SetColor(fw::clBlack);
    v->SetStyle(fw::TListBoxStyle::lbVirtual);
    v->OnData = [&](fw::TWinControl*, int index, UnicodeString& data) {
      ++r.data;
      data = text(index);
    };
    v->OnDataObject = [&](fw::TWinControl*, int, fw::TObject*& object) {
      ++r.objects;
      object = &tag;
    };
    // The owner's search: the first of the last thousand rows that begins with the text.
    v->OnDataFind = [&](fw::TWinControl*, const UnicodeString& find) {
      ++r.finds;
      for (int n = 0; n < 1000; ++n)
        if (text(n).rfind(find, 0) == 0) return base + n;
      return -1;
    };
    v->SetCount(count);
    v->SetParent(form.get());
    HWND wnd = v->Handle();
    EXPECT_EQ(SendMessageW(wnd, LB_GETCOUNT, 0, 0), count);
    EXPECT_EQ(v->Items().Count(), count);
    EXPECT_NE(GetWindowLongW(wnd, GWL_STYLE) & LBS_NODATA, 0);

    fw::TBitmap bmp;
    bmp.SetSize(150, 120);
    auto paint = [&] {
      bmp.Canvas().Brush().SetColor(fw::clWhite);
      bmp.Canvas().FillRect(fw::TRect(0, 0, 150, 120));
      SendMessageW(wnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(bmp.Canvas().Handle()), PRF_CLIENT);
      GdiFlush();
      std::vector<std::uint8_t> pixels;
      for (int y = 0; y < bmp.Height(); ++y) {
        const std::uint8_t* line = bmp.ScanLine(y);
        pixels.insert(pixels.end(), line, line + bmp.BytesPerLine());
      }
      r.screens.push_back(std::move(pixels));
    };
    // Shown: the rows from base + 500 on, the selected one among them.
    v->SetTopIndex(base + 500);
    v->SetItemIndex(base + 502);
    paint();
    EXPECT_TRUE(HasColour(bmp, fw::clBlack, {0, 0, 150, 120}));  // the rows' text
    EXPECT_EQ(v->TopIndex(), base + 500);
    wchar_t buf[32] = {};
    EXPECT_EQ(SendMessageW(wnd, LB_GETTEXT, WPARAM(base + 500), reinterpret_cast<LPARAM>(buf)), 8);
    EXPECT_EQ(fw::FromWide(buf), u"500 item");
    EXPECT_EQ(SendMessageW(wnd, LB_GETTEXTLEN, WPARAM(count), 0), LB_ERR);
    // Scrolled by keys and by the scroll bar, down to the last row.
    for (WPARAM key : {VK_DOWN, VK_NEXT, VK_NEXT, VK_UP, VK_PRIOR, VK_END}) {
      SendMessageW(wnd, WM_KEYDOWN, key, 0);
      SendMessageW(wnd, WM_KEYUP, key, 0);
      paint();
    }
    EXPECT_EQ(v->ItemIndex(), count - 1);
    for (WPARAM code : {SB_PAGEUP, SB_LINEUP, SB_LINEUP}) {
      SendMessageW(wnd, WM_VSCROLL, code, 0);
      paint();
    }
    // Searched: by the strings, by the window's search messages and by typing.
    EXPECT_EQ(v->Items().IndexOf(u"777 item"), base + 777);
    EXPECT_EQ(SendMessageW(wnd, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(L"123 item")), base + 123);
    EXPECT_EQ(SendMessageW(wnd, LB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"042")), base + 42);
    EXPECT_EQ(v->ItemIndex(), base + 42);
    EXPECT_EQ(SendMessageW(wnd, LB_FINDSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"x")), LB_ERR);
    for (wchar_t c : {L'6', L'6', L'1'}) SendMessageW(wnd, WM_CHAR, c, 0);
    EXPECT_EQ(v->ItemIndex(), base + 661);
    paint();
    // One item read through the strings: its text and its object, asked once each.
    EXPECT_EQ(v->Items()[base + 9], u"009 item");
    EXPECT_EQ(v->Items().Objects(base + 9), &tag);
    // The owner's rows are not the list's to add to or move.
    EXPECT_EQ(v->Items().Add(u"more"), -1);
    v->Items().Insert(0, u"more");
    v->Items().Move(0, 1);
    EXPECT_EQ(v->Items().Count(), count);
    delete v;
    return r;
  };
  const Run small = run(1000), large = run(1000000);
  EXPECT_GT(small.data, 0);
  // Bounded by the rows shown on the eleven screens (a few rows each), not by the count.
  EXPECT_LT(small.data, 11 * 20);
  EXPECT_EQ(large.data, small.data);
  EXPECT_EQ(large.objects, small.objects);
  EXPECT_EQ(small.objects, 1);
  EXPECT_EQ(large.finds, small.finds);
  EXPECT_EQ(small.finds, 7);  // IndexOf, two search messages and one more, three letters typed
  ASSERT_EQ(large.screens.size(), small.screens.size());
  for (std::size_t i = 0; i < small.screens.size(); ++i) EXPECT_TRUE(large.screens[i] == small.screens[i]) << i;
}

// A virtual list cut below its selected row keeps a valid ItemIndex whether it has a
// window or not: the one the window gives, also once the window is made; single or
// extended selection.
TEST(VirtualListBox, CutBelowItsItemIndexMatchesTheWindowWithOrWithoutOne) {
  for (const bool multiSelect : {false, true}) {
    SCOPED_TRACE(multiSelect ? "extended selection" : "single selection");
    auto cut = [&](bool withWindow) {
      test::HostForm form;
      auto* list = new TWexvisListBox(&form);
      list->SetStyle(fw::TListBoxStyle::lbVirtual);
      list->SetMultiSelect(multiSelect);
      list->SetParent(&form);
      list->SetCount(10);
      if (withWindow) list->HandleNeeded();
      list->SetItemIndex(7);
      EXPECT_EQ(list->ItemIndex(), 7);
      list->SetCount(5);
      EXPECT_EQ(list->HandleAllocated(), withWindow);
      const int afterCut = list->ItemIndex();
      EXPECT_GE(afterCut, -1);
      EXPECT_LT(afterCut, 5);
      if (!withWindow) {
        list->HandleNeeded();
        EXPECT_EQ(list->ItemIndex(), afterCut);
      }
      return afterCut;
    };
    const int windowed = cut(true);
    EXPECT_EQ(cut(false), windowed);
  }
}
