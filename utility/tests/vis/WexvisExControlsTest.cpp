// The extension layer over real windows: mouse enter and leave, hint colours, the
// parent-colour event, dialog codes and keys, the erase hook, bounds notifications and
// the flat frame's repaint band; the themed background on memory bitmaps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/vcl/Application.h"
#include "utility/WexvisExControls.h"
#include "utility/WexvisExStdCtrls.h"
#include "utility/WexvisThemes.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

namespace wexvis {
namespace {

using namespace fw;
using test::At;
using test::HostForm;

class Graphic : public TWexvisExGraphicControl {
 public:
  using TWexvisExGraphicControl::TWexvisExGraphicControl;
  TColor fill = clBlue;

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(fill);
    Canvas().FillRect(ClientRect());
  }
};

// Takes only the left half of its bounds as its own.
class HalfGraphic : public Graphic {
 public:
  using Graphic::Graphic;

 protected:
  bool HitTest(int x, int) override { return x < Width() / 2; }
};

class Windowed : public TWexvisExCustomControl {
 public:
  using TWexvisExCustomControl::TWexvisExCustomControl;
  std::vector<std::string> log;
  bool eraseOverride = false;
  bool dropNative = false;

 protected:
  void BoundsChanged() override { log.push_back("bounds"); }
  bool WantKey(int key, TShiftState shift) override {
    log.push_back("key " + std::to_string(key) + (shift.Contains(TShiftStateFlag::ssAlt) ? " alt" : "") +
                  (shift.Contains(TShiftStateFlag::ssCtrl) ? " ctrl" : "") +
                  (shift.Contains(TShiftStateFlag::ssShift) ? " shift" : ""));
    return key == 'A';
  }
  bool DoEraseBackground(TCanvas& canvas, NativeInt) override {
    if (!eraseOverride) return TWexvisExCustomControl::DoEraseBackground(canvas, 0);
    canvas.Brush().SetColor(clLime);
    canvas.FillRect({0, 0, 5, 5});
    return true;
  }
  void GetDlgCode(TDlgCodes& codes) override {
    if (!dropNative) return;
    codes = {TDlgCode::dcWantArrows, TDlgCode::dcWantTab};
  }
  void ControlsListChanged(TControl* c, bool inserting) override {
    log.push_back(inserting ? "inserted" : "removed");
    TWexvisExCustomControl::ControlsListChanged(c, inserting);
  }
};

class ExControls : public ::testing::Test {
 protected:
  void SetUp() override { form_ = std::make_unique<HostForm>(); }
  std::unique_ptr<HostForm> form_;
};

TEST_F(ExControls, MouseEnterAndLeaveFireOnceAndLeaveWithoutEnterStillClears) {
  auto* g = new Graphic(form_.get());
  g->SetParent(form_.get());
  g->SetBounds(10, 10, 40, 30);
  int enters = 0, leaves = 0;
  g->OnMouseEnter = [&](TObject*) { ++enters; };
  g->OnMouseLeave = [&](TObject*) {
    ++leaves;
    EXPECT_FALSE(g->MouseOver());  // cleared before the event
  };
  g->Perform(CM_MOUSELEAVE);  // never entered
  EXPECT_EQ(leaves, 1);
  EXPECT_FALSE(g->MouseOver());
  HWND h = form_->Handle();
  SendMessageW(h, WM_MOUSEMOVE, 0, At(20, 20));  // over the graphic child
  EXPECT_EQ(enters, 1);
  EXPECT_TRUE(g->MouseOver());
  SendMessageW(h, WM_MOUSEMOVE, 0, At(100, 100));  // off it
  EXPECT_EQ(leaves, 2);
  EXPECT_FALSE(g->MouseOver());
  EXPECT_EQ(enters, 1);
  // The events survive being passed around the framework's handling.
  EXPECT_TRUE(static_cast<bool>(g->OnMouseEnter));
  EXPECT_TRUE(static_cast<bool>(g->OnMouseLeave));
}

TEST_F(ExControls, HintColourComesFromTheControlTheParentOrTheApplication) {
  auto* panel = new Windowed(form_.get());
  panel->SetParent(form_.get());
  auto* g = new Graphic(form_.get());
  g->SetParent(panel);
  panel->SetHintColor(clRed);
  EXPECT_EQ(g->HintColor(), clDefault);
  THintInfo info;
  info.HintColor = clYellow;
  g->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&info));
  EXPECT_EQ(info.HintColor, clRed);  // asked the parent
  g->SetHintColor(clNone);
  g->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&info));
  EXPECT_EQ(info.HintColor, Application().HintColor);
  g->SetHintColor(clAqua);
  g->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&info));
  EXPECT_EQ(info.HintColor, clAqua);
  // A parent outside the library leaves the colour as it was.
  auto* orphan = new Graphic(form_.get());
  orphan->SetParent(form_.get());
  info.HintColor = clYellow;
  orphan->Perform(CM_HINTSHOW, 0, reinterpret_cast<NativeInt>(&info));
  EXPECT_EQ(info.HintColor, clYellow);
}

TEST_F(ExControls, ParentColourChangeFiresTheEvent) {
  auto* g = new Graphic(form_.get());
  g->SetParent(form_.get());
  g->SetParentColor(true);
  int fired = 0;
  g->OnParentColorChange = [&](TObject* s) {
    EXPECT_EQ(s, g);
    ++fired;
  };
  form_->SetColor(clTeal);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(g->Color(), clTeal);
}

// The show-hint notices reach the overridable operations: a windowed member hears its
// own change, and each child that follows it hears the parent's.
class HintWindowed : public TWexvisExCustomControl {
 public:
  using TWexvisExCustomControl::TWexvisExCustomControl;
  int own = 0, fromParent = 0;

 protected:
  void ShowHintChanged() override {
    ++own;
    TWexvisExCustomControl::ShowHintChanged();
  }
  void ParentShowHintChanged() override {
    ++fromParent;
    TWexvisExCustomControl::ParentShowHintChanged();
  }
};

class HintGraphic : public Graphic {
 public:
  using Graphic::Graphic;
  int fromParent = 0;

 protected:
  void ParentShowHintChanged() override {
    ++fromParent;
    Graphic::ParentShowHintChanged();
  }
};

TEST_F(ExControls, ShowHintChangesReachTheControlAndTheChildrenThatFollowIt) {
  auto* w = new HintWindowed(form_.get());
  w->SetParent(form_.get());
  auto* g = new HintGraphic(form_.get());
  g->SetParent(w);
  int before = g->fromParent;
  w->SetShowHint(true);
  EXPECT_EQ(w->own, 1);
  EXPECT_EQ(g->fromParent, before + 1);
  EXPECT_TRUE(g->ShowHint());  // the default handling took the parent's value
  w->SetParentShowHint(true);
  EXPECT_GE(w->fromParent, 1);
  EXPECT_EQ(w->ShowHint(), form_->ShowHint());
  EXPECT_FALSE(g->ShowHint());
}

TEST_F(ExControls, DialogCharacterCarriesTheShiftStateInItsKeyData) {
  auto* w = new Windowed(form_.get());
  w->SetParent(form_.get());
  EXPECT_EQ(w->Perform(CM_DIALOGCHAR, 'A', 0x20000000 | 0x08000000), 1);
  EXPECT_EQ(w->Perform(CM_DIALOGCHAR, 'B', 0x10000000), 0);
  EXPECT_EQ(w->log, (std::vector<std::string>{"key 65 alt shift", "key 66 ctrl"}));
  EXPECT_EQ(ShiftStateToKeyData({TShiftStateFlag::ssCtrl, TShiftStateFlag::ssShift}), 0x18000000);
}

TEST_F(ExControls, DialogCodesAsASetReplaceThePlatformsAnswerOnlyWithoutNative) {
  EXPECT_EQ(DlgCodesToBits({TDlgCode::dcWantAllKeys, TDlgCode::dcWantArrows, TDlgCode::dcWantChars,
                            TDlgCode::dcButton, TDlgCode::dcHasSetSel, TDlgCode::dcWantTab}),
            0x4u | 0x1u | 0x80u | 0x2000u | 0x8u | 0x2u);
  EXPECT_EQ(DlgCodesFromBits(0x2001), (TDlgCodes{TDlgCode::dcWantArrows, TDlgCode::dcButton}));
  auto* w = new Windowed(form_.get());
  w->SetParent(form_.get());
  HWND h = w->Handle();
  LRESULT native = SendMessageW(h, WM_GETDLGCODE, 0, 0);
  w->dropNative = true;
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTTAB);
  w->dropNative = false;
  EXPECT_EQ(SendMessageW(h, WM_GETDLGCODE, 0, 0), native);
}

TEST_F(ExControls, EraseHookRunsOnlyWhenOverriddenAndItsAnswerIsTheResult) {
  auto* w = new Windowed(form_.get());
  w->SetParent(form_.get());
  w->SetBounds(0, 0, 20, 20);
  w->SetColor(clRed);
  HWND h = w->Handle();
  TBitmap b;
  b.SetSize(20, 20);
  HDC dc = b.Canvas().Handle();
  // Not overridden: the framework erases in the control's colour.
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(b.Canvas().Pixel(10, 10), clRed);
  b.Canvas().Brush().SetColor(clWhite);
  b.Canvas().FillRect({0, 0, 20, 20});
  w->eraseOverride = true;
  EXPECT_EQ(SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(b.Canvas().Pixel(2, 2), clLime);
  EXPECT_EQ(b.Canvas().Pixel(10, 10), clWhite);  // the hook painted only its part
}

TEST_F(ExControls, BoundsAndControlListChangesAreReported) {
  auto* w = new Windowed(form_.get());
  w->SetParent(form_.get());
  w->HandleNeeded();
  w->log.clear();
  w->SetBounds(5, 5, 50, 50);
  EXPECT_NE(std::count(w->log.begin(), w->log.end(), "bounds"), 0);
  w->log.clear();
  auto* g = new Graphic(form_.get());
  g->SetParent(w);
  delete g;
  EXPECT_EQ(w->log, (std::vector<std::string>{"inserted", "removed"}));
}

TEST(FlatFrame, HighlightedWhileTheMouseIsOverAndPlainAfterwards) {
  // A shown popup holds the control, so that its frame can be read back from the screen.
  HWND popup = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(popup, nullptr);
  {
    Windowed w(nullptr);
    w.SetBounds(10, 10, 60, 40);
    w.SetColor(clYellow);
    w.SetParentWindow(popup);
    w.SetDotNetHighlighting(true);
    HWND h = w.Handle();
    UpdateWindow(h);
    auto pixel = [&](int x, int y) {
      HDC dc = GetWindowDC(h);
      COLORREF c = GetPixel(dc, x, y);
      ReleaseDC(h, dc);
      return static_cast<TColor>(c);
    };
    w.Perform(CM_MOUSEENTER);
    EXPECT_EQ(pixel(0, 0), 0x733800);
    EXPECT_EQ(pixel(1, 1), 0x733800);
    EXPECT_EQ(pixel(59, 39), 0x733800);
    w.Perform(CM_MOUSELEAVE);
    EXPECT_EQ(pixel(0, 0), 0x808080);
    EXPECT_EQ(pixel(1, 1), clYellow);
    // The band inside the frame waits for a repaint, without erasing.
    RECT r;
    EXPECT_TRUE(GetUpdateRect(h, &r, FALSE));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 59);
    EXPECT_EQ(r.bottom, 39);
  }
  DestroyWindow(popup);
}

TEST_F(ExControls, ListBoxBaseTracksTheMouseLikeTheOthers) {
  auto* lb = new TWexvisExCustomListBox(form_.get());
  lb->SetParent(form_.get());
  lb->AddItem(u"one");
  int enters = 0;
  lb->OnMouseEnter = [&](TObject*) { ++enters; };
  SendMessageW(lb->Handle(), WM_MOUSEMOVE, 0, At(3, 3));
  EXPECT_EQ(enters, 1);
  EXPECT_TRUE(lb->MouseOver());
  EXPECT_EQ(lb->Count(), 1);
}

// A parent whose background is a pattern of its own, so that its painting shows.
class PatternParent : public HostForm {
 public:
  using HostForm::HostForm;
  int erased = 0;

 protected:
  void WMEraseBkgnd(TMessage& m) override {
    ++erased;
    HDC dc = reinterpret_cast<HDC>(m.WParam);
    // Left of x = 50 (in the parent's coordinates) green, right of it maroon.
    HBRUSH green = CreateSolidBrush(0x00FF00);
    HBRUSH maroon = CreateSolidBrush(0x000080);
    RECT l{0, 0, 50, 200}, r{50, 0, 300, 200};
    FillRect(dc, &l, green);
    FillRect(dc, &r, maroon);
    DeleteObject(green);
    DeleteObject(maroon);
    m.Result = 1;
  }
};

TEST(ThemedBackground, PlainFillWithoutThemesAndParentPaintsWithThem) {
  PatternParent parent;
  parent.SetColor(clWhite);
  auto* g = new Graphic(&parent);
  g->SetParent(&parent);
  g->SetBounds(40, 10, 20, 10);  // straddles the parent's pattern edge at x = 50
  TBitmap b;
  b.SetSize(20, 10);
  TCanvas& c = b.Canvas();
  c.Brush().SetColor(clYellow);
  OverrideThemesEnabled(false);
  DrawThemedBackground(g, c, {0, 0, 20, 10}, true, clWhite);
  EXPECT_EQ(c.Pixel(5, 5), clWhite);
  EXPECT_EQ(c.Brush().Color(), clYellow);  // restored
  OverrideThemesEnabled(true);
  // A colour unlike the parent's, or a fill without the parent-background style: plain.
  DrawThemedBackground(g, c, {0, 0, 20, 10}, false, clRed);
  EXPECT_EQ(c.Pixel(5, 5), clRed);
  DrawThemedBackground(g, c, {0, 0, 20, 10}, true, clWhite);
  EXPECT_EQ(c.Pixel(5, 5), clWhite);
  EXPECT_EQ(parent.erased, 0);
  // The parent's colour: the parent paints, in its own coordinates, inside the rectangle.
  c.Brush().SetColor(clYellow);
  c.FillRect({0, 0, 20, 10});
  g->ControlStyle.Include(TControlStyleFlag::csParentBackground);
  DrawThemedBackground(g, c, {0, 0, 15, 10}, true, clWhite);
  EXPECT_EQ(parent.erased, 1);
  EXPECT_EQ(c.Pixel(5, 5), 0x00FF00);   // parent x 45
  EXPECT_EQ(c.Pixel(12, 5), 0x000080);  // parent x 52
  EXPECT_EQ(c.Pixel(17, 5), clYellow);  // outside the rectangle: untouched
  OverrideThemesEnabled(std::nullopt);
}

TEST(ExHitTest, APointOutsideWhatAControlCallsItsOwnReachesWhatLiesBelow) {
  HostForm form;
  auto* half = new HalfGraphic(&form);
  half->SetParent(&form);
  half->SetBounds(10, 10, 40, 20);
  int halfClicks = 0, formClicks = 0;
  half->OnClick = [&](TObject*) { ++halfClicks; };
  form.OnClick = [&](TObject*) { ++formClicks; };
  auto click = [&](int x, int y) {
    SendMessageW(form.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
    SendMessageW(form.Handle(), WM_LBUTTONUP, 0, At(x, y));
  };
  click(15, 15);  // its left half
  EXPECT_EQ(halfClicks, 1);
  EXPECT_EQ(formClicks, 0);
  click(45, 15);  // its right half: the form's
  EXPECT_EQ(halfClicks, 1);
  EXPECT_EQ(formClicks, 1);
}

}  // namespace
}  // namespace wexvis
