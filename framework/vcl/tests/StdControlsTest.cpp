// Alignment of child controls, the label, the list box with owner drawing, the pool of
// object window procedures and the common-dialog base, over real windows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Dialogs.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ListBox.h"
#include "framework/vcl/ObjectInstance.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

class Host : public TCustomControl {
 public:
  explicit Host(TComponent* owner = nullptr) : TCustomControl(owner) {
    SetVisible(false);
    SetBounds(0, 0, 200, 100);
    SetColor(clWhite);
  }

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(Color());
    Canvas().FillRect(ClientRect());
  }
};

TEST(Align, EdgesStackInOrderAndClientTakesTheRest) {
  for (bool withWindow : {false, true}) {
    Host host;
    if (withWindow) host.HandleNeeded();
    TRect client = host.ClientRect();
    auto* top = new TGraphicControl(&host);
    top->SetParent(&host);
    top->SetHeight(20);
    top->SetAlign(TAlign::alTop);
    auto* left = new TGraphicControl(&host);
    left->SetParent(&host);
    left->SetWidth(30);
    left->SetAlign(TAlign::alLeft);
    auto* fill = new Host(&host);
    fill->SetVisible(true);  // hidden controls take no place
    fill->SetAlign(TAlign::alClient);
    fill->SetParent(&host);
    EXPECT_EQ(top->BoundsRect(), (TRect{0, 0, client.Right, 20}));
    EXPECT_EQ(left->BoundsRect(), (TRect{0, 20, 30, client.Bottom}));
    EXPECT_EQ(fill->BoundsRect(), (TRect{30, 20, client.Right, client.Bottom}));
    // The parent grows: the aligned children follow.
    host.SetBounds(0, 0, 300, 150);
    client = host.ClientRect();
    EXPECT_EQ(fill->BoundsRect(), (TRect{30, 20, client.Right, client.Bottom}));
    // A top child that grows pushes the others.
    top->SetHeight(40);
    EXPECT_EQ(left->Top(), 40);
    EXPECT_EQ(fill->Top(), 40);
    // Gone: the others take its place.
    delete top;
    EXPECT_EQ(fill->Top(), 0);
  }
}

TEST(Label, AutoSizeFitsTheCaptionAndPaintsIt) {
  Host host;
  auto* label = new TLabel(&host);
  label->SetParent(&host);
  label->SetCaption(u"Hello world");
  TBitmap b;
  b.SetSize(10, 10);
  b.Canvas().Font().Assign(label->Font());
  EXPECT_EQ(label->Width(), b.Canvas().TextWidth(u"Hello world"));
  EXPECT_EQ(label->Height(), b.Canvas().TextHeight(u"Hello world"));
  label->SetAutoSize(false);
  label->SetCaption(u"Hello");
  EXPECT_EQ(label->Width(), b.Canvas().TextWidth(u"Hello world"));  // kept
  label->SetAutoSize(true);
  EXPECT_EQ(label->Width(), b.Canvas().TextWidth(u"Hello"));
  // Painted by the parent: opaque in its colour, text in the font's colour.
  label->SetLeft(10);
  label->SetColor(clYellow);
  label->Font().SetColor(clRed);
  label->Font().SetSize(20);
  label->SetCaption(u"WWW");
  TBitmap shot;
  shot.SetSize(200, 100);
  host.PaintTo(shot.Canvas().Handle());
  EXPECT_EQ(shot.Canvas().Pixel(5, 5), clWhite);
  int red = 0, yellow = 0;
  for (int x = 10; x < 10 + label->Width(); ++x)
    for (int y = 0; y < label->Height(); ++y) {
      TColor c = shot.Canvas().Pixel(x, y);
      red += c == clRed;
      yellow += c == clYellow;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(yellow, 20);
  label->SetTransparent(true);
  host.PaintTo(shot.Canvas().Handle());
  EXPECT_EQ(shot.Canvas().Pixel(10, 0), clWhite);  // the parent shows through
}

class DrawnList : public TListBox {
 public:
  using TListBox::TListBox;
  std::vector<int> drawn;
  std::vector<int> measured;

 protected:
  void DrawItem(int index, const TRect& rect, TOwnerDrawState state) override {
    drawn.push_back(index);
    TListBox::DrawItem(index, rect, state);
  }
  void MeasureItem(int index, int& height) override {
    measured.push_back(index);
    height = 10 + index;
  }
};

TEST(ListBox, ItemsOutliveTheWindowAndOwnerDrawingIsReflected) {
  Host host;
  auto* list = new DrawnList(&host);
  list->SetParent(&host);
  list->AddItem(u"a");
  list->AddItem(u"b");
  list->InsertItem(0, u"first");
  list->SetItemIndex(2);
  EXPECT_EQ(list->Item(0), u"first");
  HWND h = list->Handle();
  EXPECT_EQ(SendMessageW(h, LB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(list->ItemIndex(), 2);
  list->DeleteItem(0);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_THROW(list->Item(5), EListError);
  list->SetStyle(TListBoxStyle::lbOwnerDrawVariable);  // a new window with the same items
  EXPECT_NE(list->Handle(), nullptr);
  EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_EQ(list->measured, (std::vector<int>{0, 1}));
  EXPECT_EQ(list->ItemRect(1).Height(), 11);
  // Drawing an item goes through DrawItem.
  TBitmap b;
  b.SetSize(100, 20);
  DRAWITEMSTRUCT d{};
  d.CtlType = ODT_LISTBOX;
  d.itemID = 0;
  d.itemAction = ODA_DRAWENTIRE;
  d.hwndItem = list->Handle();
  d.hDC = b.Canvas().Handle();
  d.rcItem = {0, 0, 100, 10};
  SendMessageW(host.Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&d));
  EXPECT_EQ(list->drawn, std::vector<int>{0});
  EXPECT_EQ(b.Canvas().Pixel(90, 5), ColorToRGB(clWindow));
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->ItemIndex(), -1);
}

// A list box whose window refuses new strings while full is set, as a window out of
// memory does.
class FullList : public TListBox {
 public:
  using TListBox::TListBox;
  bool full = false;

 protected:
  void WndProc(TMessage& m) override {
    if (full && (m.Msg == LB_INSERTSTRING || m.Msg == LB_ADDSTRING)) {
      m.Result = LB_ERRSPACE;
      return;
    }
    TListBox::WndProc(m);
  }
};

TEST(ListBox, AStringTheWindowRefusesIsReportedAndKeptNowhere) {
  Host host;
  auto* list = new FullList(&host);
  list->SetParent(&host);
  list->AddItem(u"a");
  list->SetMultiSelect(true);
  list->SetSelected(0, true);
  ASSERT_NE(list->Handle(), nullptr);
  list->full = true;
  for (int at : {0, 1}) {
    try {
      list->InsertItem(at, u"refused");
      ADD_FAILURE() << "no error for a refused string at " << at;
    } catch (const EOutOfResources& e) {
      EXPECT_EQ(e.Message(), u"Zeile kann nicht eingefügt werden");
    }
  }
  EXPECT_THROW(list->AddItem(u"refused"), EOutOfResources);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 1);
  EXPECT_TRUE(list->Selected(0));
  list->full = false;
  list->RecreateWnd();  // what is kept is what a new window is given
  ASSERT_NE(list->Handle(), nullptr);
  EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(list->Item(0), u"a");
  EXPECT_EQ(list->AddItem(u"b"), 1);
}

TEST(ListBox, LayoutAndSelectionPropertiesShapeTheWindow) {
  Host host;
  host.SetBounds(0, 0, 300, 300);
  struct Case {
    int columns, tabWidth;
    bool integralHeight, multiSelect, extendedSelect;
    LONG set, clear;
  };
  const Case cases[] = {
      {0, 0, false, false, false, LBS_NOINTEGRALHEIGHT, LBS_MULTICOLUMN | LBS_USETABSTOPS | LBS_MULTIPLESEL | LBS_EXTENDEDSEL},
      {3, 0, false, false, false, LBS_MULTICOLUMN, LBS_USETABSTOPS},
      {0, 40, true, false, false, LBS_USETABSTOPS, LBS_NOINTEGRALHEIGHT},
      {0, 0, false, true, false, LBS_MULTIPLESEL, LBS_EXTENDEDSEL},
      {0, 0, false, true, true, LBS_EXTENDEDSEL, LBS_MULTIPLESEL},
  };
  for (const Case& c : cases) {
    auto* list = new TListBox(&host);
    list->SetParent(&host);
    list->SetBounds(0, 0, 240, 100);
    ASSERT_NE(list->Handle(), nullptr);
    list->SetColumns(c.columns);
    list->SetTabWidth(c.tabWidth);
    list->SetIntegralHeight(c.integralHeight);
    list->SetMultiSelect(c.multiSelect);
    list->SetExtendedSelect(c.extendedSelect);
    const LONG style = GetWindowLongW(list->Handle(), GWL_STYLE);
    EXPECT_EQ(style & c.set, c.set) << c.columns << " " << c.tabWidth;
    EXPECT_EQ(style & c.clear, 0) << c.columns << " " << c.tabWidth;
    if (c.columns > 0) {
      // Enough items to fill the first column: the next one starts the second column,
      // a third of the client width across.
      for (int i = 0; i < 40; ++i) list->AddItem(u"item");
      const TRect first = list->ItemRect(0);
      int second = -1;
      for (int i = 1; i < 40 && second < 0; ++i)
        if (list->ItemRect(i).Left > first.Left) second = i;
      ASSERT_GT(second, 0);
      EXPECT_EQ(list->ItemRect(second).Left - first.Left, list->ClientWidth() / 3);
    }
    delete list;
  }
}

// A virtual list keeps a count only: the no-data window has that many rows, and each
// text, object and search is asked of the owner when it is needed (painting asks for the
// rows painted). Items kept before the list turned virtual are gone.
TEST(ListBox, VirtualStylesAskTheOwnerForEachItem) {
  for (TListBoxStyle style : {TListBoxStyle::lbVirtual, TListBoxStyle::lbVirtualOwnerDraw}) {
    Host host;
    auto* list = new DrawnList(&host);
    list->SetParent(&host);
    list->AddItem(u"kept");
    std::vector<int> asked;
    list->OnData = [&](TWinControl* sender, int index, UnicodeString& data) {
      EXPECT_EQ(sender, list);
      asked.push_back(index);
      data = u"row " + IntToStr(index);
    };
    TObject tag;
    list->OnDataObject = [&](TWinControl*, int index, TObject*& object) { object = index == 3 ? &tag : nullptr; };
    list->OnDataFind = [](TWinControl*, const UnicodeString& text) { return text == u"row 40" ? 40 : -1; };
    list->SetStyle(style);
    list->SetCount(50000);
    HWND h = list->Handle();
    EXPECT_EQ(SendMessageW(h, LB_GETCOUNT, 0, 0), 50000);
    EXPECT_EQ(list->Count(), 50000);
    const LONG bits = GetWindowLongW(h, GWL_STYLE);
    EXPECT_NE(bits & LBS_NODATA, 0);
    EXPECT_NE(bits & LBS_OWNERDRAWFIXED, 0);
    EXPECT_EQ(bits & LBS_HASSTRINGS, 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(list->Item(0), u"row 0");
    EXPECT_EQ(list->DoGetDataObject(3), &tag);
    wchar_t buf[16] = {};
    EXPECT_EQ(SendMessageW(h, LB_GETTEXT, 49999, reinterpret_cast<LPARAM>(buf)), 9);
    EXPECT_EQ(FromWide(buf), u"row 49999");
    EXPECT_EQ(SendMessageW(h, LB_GETTEXTLEN, 50000, 0), LB_ERR);
    EXPECT_EQ(SendMessageW(h, LB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"row 40")), 40);
    EXPECT_EQ(list->ItemIndex(), 40);
    EXPECT_EQ(SendMessageW(h, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(L"row 41")), LB_ERR);
    // A screen paints the rows on it: the top ones, not the fifty thousand.
    asked.clear();
    list->drawn.clear();
    TBitmap b;
    b.SetSize(121, 97);
    SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(b.Canvas().Handle()), PRF_CLIENT);
    EXPECT_FALSE(list->drawn.empty());
    EXPECT_LT(list->drawn.size(), 20u);
    EXPECT_EQ(list->drawn.front(), list->TopIndex());
    EXPECT_EQ(asked, list->drawn);  // the default drawing shows each row's text
    // Rows come and go by count; a new window keeps the count.
    list->DeleteItem(0);
    EXPECT_EQ(SendMessageW(h, LB_GETCOUNT, 0, 0), 49999);
    list->SetCount(10);
    list->SetMultiSelect(true);
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 10);
    list->SetStyle(TListBoxStyle::lbStandard);  // back to its own items: none are left
    EXPECT_EQ(list->Count(), 0);
  }
}

// A virtual list cut below its selected row keeps a valid ItemIndex whether it has a
// window or not: the one the window gives (none selected; a multi-select list's caret on
// its last row), also after the list grows again and once the window is made.
TEST(ListBox, VirtualListCutBelowItsItemIndexMatchesTheWindowWithOrWithoutOne) {
  struct Case {
    bool multiSelect;
    bool growsBack;  // the count goes up again before the window is made
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.multiSelect ? "multi-select" : "single-select") + (c.growsBack ? ", grows back" : ""));
    auto cut = [&](bool withWindow, int& afterCut, int& afterGrowth) {
      Host host;
      auto* list = new TListBox(&host);
      list->SetParent(&host);
      list->SetStyle(TListBoxStyle::lbVirtual);
      list->SetMultiSelect(c.multiSelect);
      list->SetCount(10);
      if (withWindow) list->HandleNeeded();
      list->SetItemIndex(7);
      ASSERT_EQ(list->ItemIndex(), 7);
      list->SetCount(5);
      EXPECT_EQ(list->HandleAllocated(), withWindow);
      afterCut = list->ItemIndex();
      EXPECT_GE(afterCut, -1);
      EXPECT_LT(afterCut, 5);
      afterGrowth = afterCut;
      if (c.growsBack) {
        list->SetCount(10);
        afterGrowth = list->ItemIndex();
      }
      if (withWindow) return;
      // The window made now shows the row the list answered before.
      list->HandleNeeded();
      EXPECT_EQ(list->ItemIndex(), afterGrowth);
      const UINT ask = c.multiSelect ? LB_GETCARETINDEX : LB_GETCURSEL;
      EXPECT_EQ(static_cast<int>(SendMessageW(list->Handle(), ask, 0, 0)), afterGrowth);
    };
    int windowCut = 0, windowGrowth = 0, plainCut = 0, plainGrowth = 0;
    cut(true, windowCut, windowGrowth);
    cut(false, plainCut, plainGrowth);
    EXPECT_EQ(plainCut, windowCut);
    EXPECT_EQ(plainGrowth, windowGrowth);
    if (!c.multiSelect) {
      EXPECT_EQ(plainGrowth, -1);
    }
  }
}

TEST(ObjectInstance, ProceduresCallTheirMethodAndComeBackToThePool) {
  std::vector<void*> procs;
  for (int i = 0; i < kObjectInstanceCount; ++i)
    procs.push_back(MakeObjectInstance([i](TMessage& m) { m.Result = i; }));
  EXPECT_THROW(MakeObjectInstance([](TMessage&) {}), EOutOfResources);
  auto call = [](void* p) { return CallWindowProcW(reinterpret_cast<WNDPROC>(p), nullptr, WM_USER, 0, 0); };
  EXPECT_EQ(call(procs[0]), 0);
  EXPECT_EQ(call(procs[17]), 17);
  FreeObjectInstance(procs[17]);
  void* again = MakeObjectInstance([](TMessage& m) { m.Result = 99; });
  EXPECT_EQ(again, procs[17]);
  EXPECT_EQ(call(again), 99);
  procs[17] = again;
  for (void* p : procs) FreeObjectInstance(p);
}

class Recorder : public TCommonDialog {
 public:
  using TCommonDialog::TCommonDialog;
  using TCommonDialog::Execute;
  HWND parent = reinterpret_cast<HWND>(1);
  bool Execute(HWND__* p) override {
    parent = p;
    return true;
  }
};

TEST(CommonDialog, ParameterlessExecuteUsesTheActiveWindow) {
  Recorder r(nullptr);
  EXPECT_TRUE(r.Execute());
  EXPECT_EQ(r.parent, GetActiveWindow());
}

}  // namespace
}  // namespace fw
