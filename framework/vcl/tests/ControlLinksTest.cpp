// What a control reaches beyond itself, over real windows (under Wine and Xvfb): its
// context menu, the action it follows, docking into another window, and the input
// method's state while it has the focus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/vcl/ActnList.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Menus.h"
#include "framework/vcl/Win.h"
#include "framework/vcl/tests/MenuDriver.h"

#include <imm.h>

namespace fw {
namespace control_links {
namespace {

class Box : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
};

class Spot : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
};

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

class ControlLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Box>(nullptr);
    // Hidden: a shown top-level frame waits for a window manager under Xvfb.
    form_->SetVisible(false);
    form_->SetBounds(10, 10, 240, 160);
  }
  // Sends a context-menu request to a window at a point of the form's client area.
  void ContextMenuAt(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(form_->Handle(), &p);
    SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), MAKELPARAM(p.x, p.y));
  }
  std::unique_ptr<Box> form_;
};

// The item (by its place) that the next menu shown chooses with the keys, -1 for none.
int choice = -1;

// A popup menu of two items that records what happened into log.
TPopupMenu* MakeMenu(TComponent* owner, std::vector<std::string>& log, const std::string& name) {
  auto* menu = new TPopupMenu(owner);
  for (const char* caption : {"One", "Two"}) {
    auto* item = new TMenuItem(nullptr);
    item->Caption = caption[0] == 'O' ? u"One" : u"Two";
    item->OnClick = [&log, name, caption](TObject*) { log.push_back(name + " " + caption); };
    menu->Items().Add(item);
  }
  menu->OnPopup = [&log, name, menu](TObject*) {
    auto* c = dynamic_cast<TComponent*>(menu->PopupComponent);
    log.push_back(name + " shows for " + (c ? std::string(c->Name().begin(), c->Name().end()) : "?"));
    testing::ChooseInNextMenu(choice);
  };
  return menu;
}

TEST_F(ControlLinks, AContextMenuRequestAsksTheEventThenShowsTheNearestPopupMenu) {
  std::vector<std::string> log;
  auto* child = new Box(form_.get());
  child->SetName(u"Child");
  child->SetParent(form_.get());
  child->SetBounds(10, 10, 100, 100);
  auto* spot = new Spot(form_.get());
  spot->SetName(u"Spot");
  spot->SetParent(form_.get());
  spot->SetBounds(150, 20, 40, 40);
  form_->SetName(u"Form");
  form_->SetPopupMenu(MakeMenu(form_.get(), log, "form menu"));
  spot->SetPopupMenu(MakeMenu(form_.get(), log, "spot menu"));
  HWND childWindow = child->Handle();

  // The child has no menu: the request goes on to its parent's, and the chosen item runs
  // once the menu has closed.
  choice = 1;
  ContextMenuAt(childWindow, 30, 40);
  EXPECT_EQ(log, (std::vector<std::string>{"form menu shows for Form", "form menu Two"}));

  // The event comes first and sees the point in the control's own coordinates; handled
  // shows nothing.
  log.clear();
  std::vector<TPoint> asked;
  child->OnContextPopup = [&](TObject*, TPoint p, bool& handled) {
    asked.push_back(p);
    handled = true;
  };
  ContextMenuAt(childWindow, 30, 40);
  SendMessageW(childWindow, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(childWindow), MAKELPARAM(-1, -1));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].X, 20);
  EXPECT_EQ(asked[0].Y, 30);
  EXPECT_EQ(asked[1].X, -1);  // from the keyboard
  EXPECT_EQ(asked[1].Y, -1);
  EXPECT_TRUE(log.empty());

  // The child's own menu wins over its parent's; from the keyboard too.
  child->OnContextPopup = nullptr;
  child->SetPopupMenu(MakeMenu(form_.get(), log, "child menu"));
  choice = 0;
  SendMessageW(childWindow, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(childWindow), MAKELPARAM(-1, -1));
  EXPECT_EQ(log, (std::vector<std::string>{"child menu shows for Child", "child menu One"}));

  // A window-less control under the pointer shows its own menu; Esc chooses nothing.
  log.clear();
  choice = -1;
  ContextMenuAt(form_->Handle(), 160, 30);
  EXPECT_EQ(log, (std::vector<std::string>{"spot menu shows for Spot"}));

  // A menu that goes is forgotten by the controls that showed it.
  delete spot->PopupMenu();
  EXPECT_EQ(spot->PopupMenu(), nullptr);
  log.clear();
  choice = 0;
  ContextMenuAt(form_->Handle(), 160, 30);
  EXPECT_EQ(log, (std::vector<std::string>{"form menu shows for Form", "form menu One"}));
}

TEST_F(ControlLinks, ALinkedControlFollowsItsActionAndAClickExecutesIt) {
  auto* action = new TAction(nullptr);
  action->SetCaption(u"Run");
  action->SetHint(u"Runs it");
  int executed = 0;
  action->OnExecute = [&](TObject* sender) {
    EXPECT_EQ(sender, action);
    ++executed;
  };
  auto* spot = new Spot(form_.get());
  spot->SetParent(form_.get());
  spot->SetBounds(20, 20, 40, 20);
  auto* box = new Box(form_.get());
  box->SetParent(form_.get());
  box->SetBounds(100, 20, 40, 40);
  spot->SetAction(action);
  box->SetAction(action);
  EXPECT_EQ(spot->Text(), u"Run");
  EXPECT_EQ(box->Text(), u"Run");
  EXPECT_EQ(spot->Hint, u"Runs it");
  EXPECT_EQ(action->ClientCount(), 2);

  action->SetCaption(u"Go");
  action->SetEnabled(false);
  action->SetVisible(false);
  EXPECT_EQ(spot->Text(), u"Go");
  EXPECT_EQ(box->Text(), u"Go");
  EXPECT_FALSE(spot->Enabled());
  EXPECT_FALSE(box->Visible());
  EXPECT_FALSE(IsWindowEnabled(box->Handle()));
  action->SetEnabled(true);
  action->SetVisible(true);
  EXPECT_TRUE(IsWindowEnabled(box->Handle()));

  // A click without OnClick executes the action; OnClick of its own takes its place.
  HWND h = form_->Handle();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(25, 25));
  SendMessageW(h, WM_LBUTTONUP, 0, At(25, 25));
  EXPECT_EQ(executed, 1);
  int clicks = 0;
  spot->OnClick = [&](TObject*) { ++clicks; };
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(25, 25));
  SendMessageW(h, WM_LBUTTONUP, 0, At(25, 25));
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(clicks, 1);

  delete box;
  EXPECT_EQ(action->ClientCount(), 1);
  delete action;
  EXPECT_EQ(spot->Action(), nullptr);
  action = new TAction(nullptr);
  spot->SetAction(action);
  delete spot;  // the action forgets it
  EXPECT_EQ(action->ClientCount(), 0);
  delete action;
}

TEST_F(ControlLinks, ADockingDragMovesTheControlIntoTheSiteUnderThePointer) {
  auto* site = new Box(form_.get());
  site->SetParent(form_.get());
  site->SetBounds(100, 20, 120, 120);
  site->DockSite = true;
  auto* plain = new Box(form_.get());  // takes no docked controls
  plain->SetParent(form_.get());
  plain->SetBounds(10, 100, 60, 50);
  auto* spot = new Spot(form_.get());
  spot->SetParent(form_.get());
  spot->SetBounds(10, 10, 30, 20);
  spot->DragKind = TDragKind::dkDock;
  spot->DragMode = TDragMode::dmAutomatic;
  std::vector<std::string> log;
  spot->OnStartDrag = [&](TObject*, TObject*&) { log.push_back("start drag"); };
  spot->OnStartDock = [&](TObject*, TObject*&) { log.push_back("start dock"); };
  spot->OnEndDock = [&](TObject*, TObject* target, int, int) {
    log.push_back(target == site ? "end in site" : target ? "end elsewhere" : "end");
  };
  site->OnDockOver = [&](TObject*, TControl* source, int x, int y, TDragState state, bool& accept) {
    EXPECT_EQ(source, spot);
    log.push_back("over " + std::to_string(int(state)) + " " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_TRUE(accept);  // a dock site takes it unless it says no
  };
  site->OnDockDrop = [&](TObject*, TControl* source, int x, int y) {
    EXPECT_EQ(source->Parent(), site);  // already in it
    log.push_back("drop " + std::to_string(x) + "," + std::to_string(y));
  };
  HWND h = form_->Handle();

  // Over a window that takes no docked controls nothing is taken.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(15, 15));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(30, 120));
  SendMessageW(h, WM_LBUTTONUP, 0, At(30, 120));
  EXPECT_EQ(log, (std::vector<std::string>{"start dock", "end"}));
  EXPECT_EQ(spot->Parent(), form_.get());

  log.clear();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(15, 15));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(110, 30));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(130, 50));
  SendMessageW(h, WM_LBUTTONUP, 0, At(130, 50));
  EXPECT_EQ(log, (std::vector<std::string>{"start dock", "over 0 10,10", "over 2 30,30", "over 2 30,30",
                                           "drop 30,30", "end in site"}));
  EXPECT_EQ(spot->Parent(), site);
  EXPECT_EQ(spot->Left(), 30);
  EXPECT_EQ(spot->HostDockSite(), site);
  ASSERT_EQ(site->DockClientCount(), 1);
  EXPECT_EQ(site->DockClients(0), spot);

  // The host may refuse to let it go; then it stays where it is.
  auto* other = new Box(form_.get());
  other->SetParent(form_.get());
  other->SetBounds(10, 40, 60, 50);
  other->DockSite = true;
  bool allow = false;
  site->OnUnDock = [&](TObject*, TControl* client, TWinControl* newTarget, bool& allowed) {
    EXPECT_EQ(client, spot);
    EXPECT_EQ(newTarget, other);
    allowed = allow;
  };
  EXPECT_FALSE(spot->ManualDock(other, 5, 5));
  EXPECT_EQ(spot->Parent(), site);
  allow = true;
  EXPECT_TRUE(spot->ManualDock(other, 5, 5));
  EXPECT_EQ(spot->Parent(), other);
  EXPECT_EQ(site->DockClientCount(), 0);
  EXPECT_EQ(other->DockClientCount(), 1);
  delete spot;
  EXPECT_EQ(other->DockClientCount(), 0);
}

// Answers the hint question its own way, and counts it.
class HintProbe : public Box {
 public:
  using Box::Box;
  int asked = 0;
  bool refuse = false;

 protected:
  void WndProc(TMessage& m) override {
    if (m.Msg != CM_HINTSHOW) return Box::WndProc(m);
    ++asked;
    auto* info = reinterpret_cast<THintInfo*>(m.LParam);
    EXPECT_EQ(info->HintControl, this);
    info->HintColor = clLime;
    info->HintStr += u" (more)";
    m.Result = refuse ? 1 : 0;
  }
};

// Runs the message loop until the condition holds (the case watch ends a hang). The
// pointer is put back on the control before each wait: a real pointer over a window shown
// by an earlier test may have moved the hint's attention elsewhere meanwhile.
template <class Condition>
void PumpUntil(Condition done, HWND pointerOn = nullptr) {
  MSG msg;
  while (!done()) {
    if (pointerOn) SendMessageW(pointerOn, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST_F(ControlLinks, AHintShowsOnceThePointerRestsAndAsksTheControlFirst) {
  TApplication& app = Application();
  Cardinal pause = app.HintPause, hidePause = app.HintHidePause;
  app.HintPause = 1;
  app.HintHidePause = 600000;
  auto* tipped = new HintProbe(form_.get());
  tipped->SetParent(form_.get());
  tipped->SetBounds(10, 10, 60, 40);
  tipped->Hint = u"Tip";
  tipped->SetShowHint(true);
  auto* plain = new Box(form_.get());
  plain->SetParent(form_.get());
  plain->SetBounds(100, 10, 60, 40);

  SendMessageW(tipped->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  PumpUntil([&] { return tipped->asked > 0; }, tipped->Handle());
  ASSERT_NE(ShownHintWindow(), nullptr);
  EXPECT_EQ(ShownHintWindow()->Color(), clLime);
  EXPECT_EQ(ShownHintWindow()->Text(), u"Tip (more)");
  EXPECT_TRUE(IsWindowVisible(ShownHintWindow()->Handle()));
  SendMessageW(tipped->Handle(), WM_MOUSEMOVE, 0, At(6, 6));  // still the same control
  EXPECT_NE(ShownHintWindow(), nullptr);

  // To a control without a hint: gone.
  SendMessageW(plain->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  EXPECT_EQ(ShownHintWindow(), nullptr);

  // Refused by the control: never shown.
  tipped->refuse = true;
  SendMessageW(tipped->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  PumpUntil([&] { return tipped->asked > 1; }, tipped->Handle());
  EXPECT_EQ(ShownHintWindow(), nullptr);

  // A control without a hint setting of its own shows its hint when its parent shows
  // hints.
  auto* inner = new HintProbe(form_.get());
  inner->SetParent(form_.get());
  inner->SetBounds(10, 60, 60, 40);
  inner->Hint = u"Inner";
  form_->SetShowHint(true);
  SendMessageW(inner->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  PumpUntil([&] { return inner->asked > 0; }, inner->Handle());
  ASSERT_NE(ShownHintWindow(), nullptr);
  EXPECT_EQ(ShownHintWindow()->Text(), u"Inner (more)");
  form_->SetShowHint(false);

  // Shown for the hide pause only.
  tipped->refuse = false;
  app.HintHidePause = 1;
  SendMessageW(plain->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  SendMessageW(tipped->Handle(), WM_MOUSEMOVE, 0, At(5, 5));
  PumpUntil([&] { return tipped->asked > 2; }, tipped->Handle());
  EXPECT_NE(ShownHintWindow(), nullptr);
  PumpUntil([&] { return ShownHintWindow() == nullptr; });
  delete tipped;  // the control the pointer rested on may go
  app.HintPause = pause;
  app.HintHidePause = hidePause;
}

// Counts the show-hint notices a control receives.
template <class Base>
class HintNotices : public Base {
 public:
  using Base::Base;
  int own = 0, fromParent = 0;
  void CMShowHintChanged(TMessage& m) override {
    ++own;
    Base::CMShowHintChanged(m);
  }
  void CMParentShowHintChanged(TMessage& m) override {
    ++fromParent;
    Base::CMParentShowHintChanged(m);
  }
};

TEST_F(ControlLinks, ShowHintFollowsTheParentAndAnnouncesEachChange) {
  auto* panel = new HintNotices<Box>(form_.get());
  panel->SetParent(form_.get());
  auto* inner = new HintNotices<Spot>(form_.get());
  inner->SetParent(panel);
  auto* own = new HintNotices<Spot>(form_.get());
  own->SetParent(panel);
  own->SetShowHint(false);  // a value of its own: no longer follows
  EXPECT_FALSE(own->ParentShowHint());
  int ownBefore = own->own;

  form_->SetShowHint(true);  // down two levels
  EXPECT_TRUE(panel->ShowHint());
  EXPECT_TRUE(inner->ShowHint());
  EXPECT_TRUE(panel->ParentShowHint());
  EXPECT_EQ(panel->own, 1);
  EXPECT_EQ(inner->own, 1);
  EXPECT_GE(inner->fromParent, 1);
  EXPECT_FALSE(own->ShowHint());
  EXPECT_EQ(own->own, ownBefore);
  EXPECT_FALSE(own->ShowsHint());

  form_->SetShowHint(true);  // unchanged: no notice
  EXPECT_EQ(panel->own, 1);

  own->SetParentShowHint(true);  // back to the parent's value
  EXPECT_TRUE(own->ShowHint());
  EXPECT_EQ(own->own, ownBefore + 1);

  // A control put on another parent takes that parent's value.
  Box other(nullptr);
  other.SetVisible(false);
  inner->SetParent(&other);
  EXPECT_FALSE(inner->ShowHint());
  EXPECT_EQ(inner->own, 2);
  inner->SetParent(panel);
  form_->SetShowHint(false);
  EXPECT_FALSE(panel->ShowHint());
  EXPECT_FALSE(inner->ShowHint());
  EXPECT_FALSE(own->ShowHint());
}

TEST_F(ControlLinks, AnchoredControlsKeepTheirDistancesToTheParentsEdges) {
  using K = TAnchorKind;
  auto* parent = new Box(form_.get());
  parent->SetParent(form_.get());
  parent->SetBounds(0, 0, 200, 100);
  ASSERT_NE(parent->Handle(), nullptr);
  TRect client = parent->ClientRect();
  struct Case {
    TAnchors anchors;
    TRect before;
    TRect after;  // once the client area is 60 wider and 30 higher
  };
  const Case cases[] = {
      {{K::akLeft, K::akTop}, {10, 10, 40, 30}, {10, 10, 40, 30}},
      {{K::akLeft, K::akTop, K::akRight}, {10, 10, 110, 30}, {10, 10, 170, 30}},
      {{K::akRight, K::akBottom}, {150, 60, 180, 80}, {210, 90, 240, 110}},
      {{K::akTop, K::akBottom, K::akLeft}, {10, 40, 30, 90}, {10, 40, 30, 120}},
      {{}, {80, 40, 100, 50}, {110, 55, 130, 65}},  // neither edge: as far from the middle
  };
  std::vector<TControl*> children;
  for (const Case& c : cases) {
    // A window-less control and a window each.
    for (TControl* child : {static_cast<TControl*>(new Spot(form_.get())), static_cast<TControl*>(new Box(form_.get()))}) {
      child->SetParent(parent);
      child->SetAnchors(c.anchors);
      child->SetBounds(c.before.Left, c.before.Top, c.before.Width(), c.before.Height());
      children.push_back(child);
    }
  }
  parent->SetBounds(0, 0, 260, 130);
  ASSERT_EQ(parent->ClientRect().Width(), client.Width() + 60);
  for (size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i]->BoundsRect(), cases[i / 2].after);
  }
  // Back again: back where they were.
  parent->SetBounds(0, 0, 200, 100);
  for (size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i]->BoundsRect(), cases[i / 2].before);
}

TEST_F(ControlLinks, TabOrderStacksTheWindowsTheDialogKeysGoThrough) {
  std::vector<Box*> boxes;
  for (int i = 0; i < 4; ++i) {
    auto* b = new Box(form_.get());
    b->TabStop = true;
    b->SetParent(form_.get());
    b->SetBounds(10 + 40 * i, 10, 30, 30);
    boxes.push_back(b);
  }
  auto stacking = [&] {
    std::vector<int> order;
    for (HWND h = GetWindow(form_->Handle(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT))
      for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->HandleAllocated() && boxes[i]->Handle() == h) order.push_back(int(i));
    return order;
  };
  EXPECT_EQ(stacking(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(boxes[2]->TabOrder(), 2);
  boxes[3]->SetTabOrder(0);
  boxes[0]->SetTabOrder(99);  // out of range: last
  EXPECT_EQ(stacking(), (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(boxes[3]->TabOrder(), 0);
  EXPECT_EQ(boxes[0]->TabOrder(), 3);
  EXPECT_EQ(GetNextDlgTabItem(form_->Handle(), boxes[1]->Handle(), FALSE), boxes[2]->Handle());
  // A window made again keeps its place.
  boxes[1]->RecreateWnd();
  EXPECT_EQ(stacking(), (std::vector<int>{3, 1, 2, 0}));
  delete boxes[1];
  boxes.erase(boxes.begin() + 1);
  EXPECT_EQ(boxes[1]->TabOrder(), 1);  // the one after it moves up
}

TEST_F(ControlLinks, TheInputMethodFollowsTheFocusedControlsMode) {
  auto* box = new Box(form_.get());
  box->SetParent(form_.get());
  box->SetBounds(10, 10, 50, 50);
  HWND h = box->Handle();
  auto focus = [&] { SendMessageW(h, WM_SETFOCUS, 0, 0); };
  auto unfocus = [&] { SendMessageW(h, WM_KILLFOCUS, 0, 0); };
  HIMC original = ImmGetContext(h);
  ASSERT_NE(original, nullptr) << "the input method has no context here";
  ImmReleaseContext(h, original);
  auto openStatus = [&] {
    HIMC c = ImmGetContext(h);
    BOOL open = c && ImmGetOpenStatus(c);
    if (c) ImmReleaseContext(h, c);
    return open != FALSE;
  };

  box->SetImeMode(TImeMode::imOpen);
  focus();
  EXPECT_TRUE(openStatus());
  box->SetImeMode(TImeMode::imClose);  // at once while focused
  EXPECT_FALSE(openStatus());

  box->SetImeMode(TImeMode::imKata);
  HIMC c = ImmGetContext(h);
  ASSERT_NE(c, nullptr);
  DWORD conversion = 0, sentence = 0;
  ASSERT_TRUE(ImmGetConversionStatus(c, &conversion, &sentence));
  EXPECT_EQ(conversion & (IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE),
            DWORD(IME_CMODE_NATIVE | IME_CMODE_KATAKANA | IME_CMODE_FULLSHAPE));
  EXPECT_TRUE(ImmGetOpenStatus(c));
  ImmReleaseContext(h, c);

  // Disabled: no input method while it has the focus; back once the focus goes.
  box->SetImeMode(TImeMode::imDisable);
  EXPECT_EQ(ImmGetContext(h), nullptr);
  unfocus();
  c = ImmGetContext(h);
  EXPECT_EQ(c, original);
  if (c) ImmReleaseContext(h, c);
  focus();
  EXPECT_EQ(ImmGetContext(h), nullptr);
  box->SetImeMode(TImeMode::imDontCare);
  c = ImmGetContext(h);
  EXPECT_EQ(c, original);
  if (c) ImmReleaseContext(h, c);

  // A name no input method carries leaves the keyboard layout as it is.
  HKL layout = GetKeyboardLayout(0);
  box->SetImeName(u"No such input method");
  EXPECT_EQ(GetKeyboardLayout(0), layout);
  unfocus();
}

}  // namespace
}  // namespace control_links
}  // namespace fw
