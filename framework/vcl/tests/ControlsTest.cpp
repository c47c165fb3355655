// Controls over real windows (under Wine and Xvfb): message routing into virtual handlers
// and events, ownership of window handles, component messages, painting into bitmaps,
// the timer, hint window, edit control and screen cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vcl/Application.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Screen.h"
#include "framework/vcl/Timer.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

// Records what reached the class's own handlers, and paints its client in one colour.
class Probe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Each override appends here before it calls the inherited handler, so an entry is present even
  // when the inherited code goes on to fire a user event.
  std::vector<std::string> log;
  // Read again at each paint, so a test can change it after construction. The fixture sets it to
  // white, which lets a blue Label stand out against it.
  TColor fill = clRed;

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(fill);
    Canvas().FillRect(ClientRect());
  }
  // The inherited call has to stay: Probe itself fires no user event, so OnMouseDown and the click
  // that follows depend on the base class.
  void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
    log.push_back("down " + std::to_string(x) + "," + std::to_string(y));
    TCustomControl::MouseDown(b, s, x, y);
  }
  void CMMouseEnter(TMessage& m) override {
    log.push_back("enter");
    TCustomControl::CMMouseEnter(m);
  }
  void CMFontChanged(TMessage& m) override {
    log.push_back("font");
    TCustomControl::CMFontChanged(m);
  }
  void CMEnabledChanged(TMessage& m) override {
    log.push_back("enabled");
    TCustomControl::CMEnabledChanged(m);
  }
};

// A control without a window of its own. It can't be sent messages directly, so the tests drive it
// through messages to the form's window and read the two counters afterwards.
class Label : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  int enters = 0;
  int leaves = 0;

 protected:
  void Paint() override {
    Canvas().Brush().SetColor(clBlue);
    Canvas().FillRect(ClientRect());
  }
  void CMMouseEnter(TMessage& m) override {
    ++enters;
    TGraphicControl::CMMouseEnter(m);
  }
  void CMMouseLeave(TMessage& m) override {
    ++leaves;
    TGraphicControl::CMMouseLeave(m);
  }
};

// Gives each test a fresh hidden form. Tests pass the form as owner to the controls they create
// with new and leave freeing them to it, so those pointers must not be used after form_ is gone.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<Probe>(nullptr);
    // Hidden: a shown top-level frame waits for a window manager under Xvfb.
    form_->SetVisible(false);
    // The painting test relies on this size: its bitmap is 200 by 150 as well, so the whole form
    // fits.
    form_->SetBounds(10, 10, 200, 150);
    form_->fill = clWhite;
  }
  std::unique_ptr<Probe> form_;
};

// Packs client coordinates the way mouse messages carry them, x in the low word and y in the high
// word. Each is cut to 16 bits.
LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

TEST_F(Controls, WindowMessagesReachTheClassHandlerThenTheUserEvent) {
  auto* child = new Probe(form_.get());
  child->SetParent(form_.get());
  child->SetBounds(5, 5, 50, 40);
  std::vector<std::string> events;
  child->OnMouseDown = [&](TObject* s, TMouseButton, TShiftState, int x, int y) {
    EXPECT_EQ(s, child);
    events.push_back("OnMouseDown " + std::to_string(x));
  };
  child->OnClick = [&](TObject*) { events.push_back("OnClick"); };
  // Asking for the handle creates the window on demand; nothing before this line has needed one.
  HWND h = child->Handle();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetParent(h), form_->Handle());
  // SendMessageW returns after the handlers have run, so the log and events can be checked at
  // once, without running the message loop.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(7, 8));
  SendMessageW(h, WM_LBUTTONUP, 0, At(7, 8));
  // Asserted rather than expected, because back() on an empty vector is undefined.
  ASSERT_FALSE(child->log.empty());
  EXPECT_EQ(child->log.back(), "down 7,8");
  EXPECT_EQ(events, (std::vector<std::string>{"OnMouseDown 7", "OnClick"}));
  // Released outside the control: no click.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(7, 8));
  // The control is 50 wide, so x = 70 lies beyond its right edge although the release is still
  // sent to its window.
  SendMessageW(h, WM_LBUTTONUP, 0, At(70, 8));
  // Two events from the first click plus the second OnMouseDown. A fourth would mean that the
  // release outside had counted as a click.
  EXPECT_EQ(events.size(), 3u);
}

// Runs the same steps on a control with a window and on one without, since the limits must hold on
// both paths.
TEST_F(Controls, ConstraintsKeepTheSizeWithinTheirLimits) {
  auto* windowed = new Probe(form_.get());
  windowed->SetParent(form_.get());
  ASSERT_NE(windowed->Handle(), nullptr);
  auto* graphic = new TGraphicControl(form_.get());
  graphic->SetParent(form_.get());
  // The casts give the braced list a single element type; without them it could not be deduced
  // from two different pointer types.
  for (TControl* c : {static_cast<TControl*>(windowed), static_cast<TControl*>(graphic)}) {
    // The size goes from 80x60 to 50x60 with the maximum width, then to 50x70 with the minimum
    // height.
    c->SetBounds(0, 0, 80, 60);
    c->Constraints().SetMaxWidth(50);  // applies to the present size at once
    EXPECT_EQ(c->Width(), 50);
    c->Constraints().SetMinHeight(70);
    EXPECT_EQ(c->Height(), 70);
    // Both values pass through unchanged: 10 is under the maximum width of 50 and 200 is over the
    // minimum height of 70, and the opposite limits are not set yet.
    c->SetBounds(1, 2, 10, 200);
    EXPECT_EQ(c->Width(), 10);
    EXPECT_EQ(c->Height(), 200);
    c->Constraints().SetMinWidth(20);
    c->Constraints().SetMaxHeight(100);
    EXPECT_EQ(c->Width(), 20);
    EXPECT_EQ(c->Height(), 100);
    // Each dimension is clamped separately: 500 drops to the maximum of 50, and 5 rises to the
    // minimum of 70.
    c->SetBounds(1, 2, 500, 5);
    EXPECT_EQ(c->Width(), 50);
    EXPECT_EQ(c->Height(), 70);
    // A maximum below the minimum takes the minimum with it.
    c->Constraints().SetMaxWidth(15);
    EXPECT_EQ(c->Constraints().MinWidth(), 15);
    EXPECT_EQ(c->Width(), 15);
  }
  // Asks the system for the window's real size, because Width() and Height() could be right while
  // the window itself was never resized. The height is still 70 from the last SetBounds.
  RECT r;
  GetWindowRect(windowed->Handle(), &r);
  EXPECT_EQ(r.right - r.left, 15);
  EXPECT_EQ(r.bottom - r.top, 70);
}

TEST_F(Controls, DestroyingTheParentWindowForgetsTheChildHandleAndRecreatesOnUse) {
  auto* child = new Probe(form_.get());
  child->SetParent(form_.get());
  // Kept in a local so that the old window can still be tested once the control has dropped its
  // handle.
  HWND ch = child->Handle();
  form_->DestroyHandle();
  EXPECT_FALSE(IsWindow(ch));
  // The system destroys child windows along with their parent. The child object has to notice
  // that, or its next Handle() would return a dead window.
  EXPECT_FALSE(child->HandleAllocated());
  EXPECT_NE(child->Handle(), nullptr);
  EXPECT_TRUE(form_->HandleAllocated());  // made again as the child's parent
}

TEST_F(Controls, DeletingTheObjectDestroysItsWindowOnce) {
  auto* child = new Probe(form_.get());
  child->SetParent(form_.get());
  HWND ch = child->Handle();
  delete child;
  EXPECT_FALSE(IsWindow(ch));
  // The deleted child must also leave the form's list, otherwise the form would still hold a
  // dangling pointer when the fixture destroys it.
  EXPECT_EQ(form_->ControlCount(), 0);
}

TEST_F(Controls, AControlIsNeverPutInsideItself) {
  // Before: a control put into its own child became that child's parent and child at once,
  // and making its window recursed without end.
  auto* outer = new Probe(form_.get());
  outer->SetParent(form_.get());
  auto* inner = new Probe(form_.get());
  inner->SetParent(outer);
  auto* innermost = new Probe(form_.get());
  innermost->SetParent(inner);
  // Remembered to show that a refused SetParent does not even recreate the window.
  const HWND window = outer->Handle();
  // Tries the control itself, its child and its grandchild, so a check of the direct parent alone
  // would not be enough: the whole chain of ancestors matters.
  for (TWinControl* into : {static_cast<TWinControl*>(outer), static_cast<TWinControl*>(inner),
                            static_cast<TWinControl*>(innermost)}) {
    // The refusal has to come before anything is changed. The checks after it find all three
    // parent links and the window as they were.
    EXPECT_THROW(outer->SetParent(into), EInvalidOperation);
    EXPECT_EQ(outer->Parent(), form_.get());
    EXPECT_EQ(inner->Parent(), outer);
    EXPECT_EQ(innermost->Parent(), inner);
    EXPECT_EQ(outer->Handle(), window);
  }
}

TEST_F(Controls, FontChangesTravelToChildrenThatUseTheParentFont) {
  auto* inherits = new Probe(form_.get());
  inherits->SetParent(form_.get());
  auto* own = new Probe(form_.get());
  own->SetParent(form_.get());
  // Setting any font property directly cuts the link to the parent's font, which is why the later
  // size change passes this control by.
  own->Font().SetName(u"Courier New");
  EXPECT_FALSE(own->ParentFont());
  form_->Font().SetSize(14);
  EXPECT_EQ(inherits->Font().Size(), 14);
  EXPECT_TRUE(inherits->ParentFont());
  // Exactly one entry: putting the control into the form logged nothing, and one size change sends
  // one notification.
  EXPECT_EQ(inherits->log, (std::vector<std::string>{"font"}));
  EXPECT_NE(own->Font().Size(), 14);
}

TEST_F(Controls, ColourChangesReachChildrenThatUseTheParentColourAndTheEditBackground) {
  auto* follows = new Probe(form_.get());
  // Set before the control has a parent, so the flag must survive SetParent for the colour to
  // arrive later.
  follows->SetParentColor(true);
  follows->SetParent(form_.get());
  auto* edit = new TEdit(form_.get());
  edit->SetParent(form_.get());
  form_->SetColor(clTeal);
  EXPECT_EQ(follows->Color(), clTeal);
  EXPECT_EQ(edit->Color(), clWindow);  // an edit keeps its own colour
  edit->SetColor(clYellow);
  // The parent reflects the edit's colour request to the edit, which answers its brush.
  HDC dc = GetDC(edit->Handle());
  // Built as the system builds it: the edit's device context in wParam and its window in lParam,
  // sent to the parent rather than to the edit.
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(form_->Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                                     reinterpret_cast<LPARAM>(edit->Handle())));
  LOGBRUSH lb{};
  // GetObjectW returns the number of bytes it stored, so a full LOGBRUSH shows that the answer
  // really is a brush.
  ASSERT_EQ(GetObjectW(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, static_cast<COLORREF>(clYellow));
  // The reply has a second half: the background colour behind the text is set in the device
  // context itself, apart from the returned brush.
  EXPECT_EQ(GetBkColor(dc), static_cast<COLORREF>(clYellow));
  ReleaseDC(edit->Handle(), dc);
}

TEST_F(Controls, FocusEntersAndLeavesAControlOnlyAcrossItsOwnBorder) {
  auto* grid = new Probe(form_.get());
  grid->SetParent(form_.get());
  auto* editor = new TEdit(form_.get());
  editor->SetParent(grid);
  auto* other = new Probe(form_.get());
  other->SetParent(form_.get());
  std::vector<std::string> seen;
  auto track = [&](TWinControl* c, const std::string& name) {
    // The name is captured by value because track's parameter is gone by the time the event fires;
    // seen outlives the handlers' use and is captured by reference.
    c->OnEnter = [&seen, name](TObject*) { seen.push_back("enter " + name); };
    c->OnExit = [&seen, name](TObject*) { seen.push_back("exit " + name); };
  };
  track(grid, "grid");
  track(editor, "editor");
  track(other, "other");
  // Focus messages as the platform sends them: the window losing the focus names the
  // one getting it, and the other way round.
  auto move = [](TWinControl* from, TWinControl* to) {
    // The loss is sent before the gain, and each message names the other window. A control can
    // tell from that name whether the focus stays within it. A null from means that no control had
    // the focus before; to must not be null.
    if (from) SendMessageW(from->Handle(), WM_KILLFOCUS, reinterpret_cast<WPARAM>(to->Handle()), 0);
    SendMessageW(to->Handle(), WM_SETFOCUS, reinterpret_cast<WPARAM>(from ? from->Handle() : nullptr), 0);
  };
  move(nullptr, grid);
  EXPECT_EQ(GetParent(editor->Handle()), grid->Handle());  // one window each, nested
  move(grid, editor);  // into its own child: the grid is not left
  move(editor, grid);  // back from its child: not entered again
  move(grid, editor);
  move(editor, other);  // out of both
  // Move by move: the first gives "enter grid", the second "enter editor", the third "exit
  // editor", the fourth "enter editor". The last leaves from the inside out, editor before grid,
  // and only then enters other.
  EXPECT_EQ(seen, (std::vector<std::string>{"enter grid", "enter editor", "exit editor", "enter editor",
                                            "exit editor", "exit grid", "enter other"}));
}

TEST_F(Controls, EnabledChangeIsAComponentMessageAndDisablesTheWindow) {
  HWND h = form_->Handle();
  form_->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(h));
  form_->SetEnabled(false);
  // The second call sets the value it already has, so it must send no message; otherwise there
  // would be two entries.
  EXPECT_EQ(form_->log, (std::vector<std::string>{"enabled"}));
}

TEST_F(Controls, MouseEnterAndLeaveForTheWindowAndItsGraphicChildren) {
  auto* label = new Label(form_.get());
  label->SetParent(form_.get());
  label->SetBounds(50, 50, 20, 20);
  int formLeaves = 0;
  form_->OnMouseLeave = [&](TObject*) { ++formLeaves; };
  HWND h = form_->Handle();
  // The label covers 50 to 69 in both directions, so this point lies on the form alone.
  SendMessageW(h, WM_MOUSEMOVE, 0, At(5, 5));
  EXPECT_EQ(form_->log, (std::vector<std::string>{"enter"}));
  SendMessageW(h, WM_MOUSEMOVE, 0, At(55, 55));
  // A second move inside the label must not count as another entry.
  SendMessageW(h, WM_MOUSEMOVE, 0, At(56, 56));
  EXPECT_EQ(label->enters, 1);
  SendMessageW(h, WM_MOUSEMOVE, 0, At(5, 5));
  EXPECT_EQ(label->leaves, 1);
  SendMessageW(h, WM_MOUSEMOVE, 0, At(55, 55));
  // The pointer leaves the window while it is over the label, so this one message has to reach
  // both the label and the form.
  SendMessageW(h, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(label->leaves, 2);
  // One leave in total, although the pointer crossed onto the label twice: moving onto a graphic
  // child does not count as leaving the form.
  EXPECT_EQ(formLeaves, 1);
}

TEST_F(Controls, PaintToDrawsTheControlAndItsGraphicChildrenIntoABitmap) {
  auto* label = new Label(form_.get());
  label->SetParent(form_.get());
  label->SetBounds(10, 20, 5, 5);
  TBitmap b;
  b.SetSize(200, 150);
  // Makes sure the window exists before painting; the form is hidden and nothing else in this test
  // asks for its handle.
  form_->HandleNeeded();
  form_->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(b.Canvas().Pixel(0, 0), clWhite);
  EXPECT_EQ(b.Canvas().Pixel(10, 20), clBlue);
  // The label is 5 by 5 at 10,20, so 14,24 is its last pixel and 15,24 the first one past its
  // right edge. Together they catch a size or offset that is wrong by one.
  EXPECT_EQ(b.Canvas().Pixel(14, 24), clBlue);
  EXPECT_EQ(b.Canvas().Pixel(15, 24), clWhite);
}

TEST_F(Controls, AnExceptionInAHandlerComesOutOfTheMessageLoop) {
  form_->OnMouseDown = [](TObject*, TMouseButton, TShiftState, int, int) { throw std::runtime_error("boom"); };
  // Posted, not sent, so that the message is delivered from inside ProcessMessages and the
  // exception has to travel through the loop.
  PostMessageW(form_->Handle(), WM_LBUTTONDOWN, 0, At(1, 1));
  EXPECT_THROW(Application().ProcessMessages(), std::runtime_error);
  // Would throw again if the error were kept after it had been reported once.
  Application().ProcessMessages();  // nothing left over
}

class FailingPaint : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  int paints = 0;

 protected:
  void Paint() override {
    // Counted before the throw, so the counter shows that Paint was reached even though it never
    // finishes.
    ++paints;
    throw std::runtime_error("paint failed");
  }
};

TEST(Painting, AFailingPaintLetsTheContextGoAndItsErrorComesOutOfTheLoop) {
  FailingPaint c(nullptr);
  c.SetVisible(false);
  c.SetBounds(0, 0, 20, 20);
  // Sent directly because a hidden window gets no paint messages from the system. The call returns
  // normally although Paint throws; the error is held until the loop runs.
  SendMessageW(c.Handle(), WM_PAINT, 0, 0);
  EXPECT_EQ(c.paints, 1);
  EXPECT_THROW(Application().ProcessMessages(), std::runtime_error);
  // The device context belongs to one paint pass, so the canvas must let it go on the failing path
  // too.
  EXPECT_FALSE(c.Canvas().HandleAllocated());
}

TEST_F(Controls, AutomaticDragFollowsThePointerToATargetThatTakesTheDrop) {
  auto* target = new Label(form_.get());
  target->SetParent(form_.get());
  target->SetBounds(100, 50, 40, 30);
  // The form now starts a drag by itself when the button goes down; this test never calls
  // BeginDrag.
  form_->DragMode = TDragMode::dmAutomatic;
  std::vector<std::string> events;
  form_->OnStartDrag = [&](TObject*, TObject*&) { events.push_back("start"); };
  form_->OnEndDrag = [&](TObject*, TObject* t, int, int) { events.push_back(t == target ? "end on target" : "end"); };
  // Coordinates arrive relative to the target. It sits at 100,50, so the form's point 105,55 is
  // reported as 5,5.
  target->OnDragOver = [&](TObject*, TObject* source, int x, int y, TDragState state, bool& accept) {
    EXPECT_EQ(source, form_.get());
    events.push_back("over " + std::to_string(int(state)) + " " + std::to_string(x) + "," + std::to_string(y));
    // Without acceptance there would be no drop, and the end event would not name the target.
    accept = true;
  };
  target->OnDragDrop = [&](TObject*, TObject*, int x, int y) {
    events.push_back("drop " + std::to_string(x) + "," + std::to_string(y));
  };
  int clicks = 0;
  form_->OnClick = [&](TObject*) { ++clicks; };
  HWND h = form_->Handle();

  // A click that does not move stays a click.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(10, 10));
  // The drag is already pending on the press, before the pointer has moved far enough for
  // OnStartDrag to fire.
  EXPECT_TRUE(form_->Dragging());
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(11, 10));  // within the drag distance
  SendMessageW(h, WM_LBUTTONUP, 0, At(11, 10));
  EXPECT_FALSE(form_->Dragging());
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(events.empty());

  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(10, 10));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(105, 55));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(110, 60));
  SendMessageW(h, WM_LBUTTONUP, 0, At(110, 60));
  // The first long move fires the start and the entry (state 0) at 5,5. The second reports state 2
  // at 10,10. The release asks the target once more at the same point, then drops, and the source
  // hears of the end last.
  EXPECT_EQ(events, (std::vector<std::string>{"start", "over 0 5,5", "over 2 10,10", "over 2 10,10", "drop 10,10",
                                              "end on target"}));
  // Still the one click from the first part of the test.
  EXPECT_EQ(clicks, 1);  // the drop was no click

  // Esc cancels: no drop, the end has no target.
  events.clear();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(10, 10));
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(105, 55));
  SendMessageW(h, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(form_->Dragging());
  // On cancelling, the target gets no further OnDragOver call; the source is just told of the end,
  // with no target.
  EXPECT_EQ(events, (std::vector<std::string>{"start", "over 0 5,5", "end"}));
  SendMessageW(h, WM_LBUTTONUP, 0, At(105, 55));
  // The button is still down when Esc ends the drag, so its later release must add neither a drop
  // nor a second end.
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(Controls, ADragCancelledAtItsStartNeverShowsAndItsSourceMayGo) {
  auto* source = new Probe(form_.get());
  source->SetParent(form_.get());
  source->SetBounds(0, 0, 50, 50);
  int ends = 0;
  // Cancels while BeginDrag is still running, so BeginDrag has to check after the event whether
  // its drag still exists.
  source->OnStartDrag = [&](TObject*, TObject*&) { source->CancelDrag(); };
  source->OnEndDrag = [&](TObject*, TObject*, int, int) { ++ends; };
  source->BeginDrag(true);
  EXPECT_FALSE(source->Dragging());
  // A drag that never got under way has no end to report.
  EXPECT_EQ(ends, 0);
  // Cleared so that the second BeginDrag is not cancelled as well.
  source->OnStartDrag = nullptr;
  source->BeginDrag(true);
  EXPECT_TRUE(source->Dragging());
  delete source;  // the drag ends with it
  // If the drag still pointed at the deleted source, this move would use freed memory.
  SendMessageW(form_->Handle(), WM_MOUSEMOVE, MK_LBUTTON, At(30, 30));
  EXPECT_EQ(ends, 0);
}

// A window of a class of its own (made on first use) whose creation is refused or fails.
class RefusesCreation : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Chooses how creation goes wrong: false answers the creation message with FALSE, true throws
  // from inside the window procedure.
  bool fail = false;

 protected:
  // The inherited call fills in the parameters first; the class name is replaced afterwards so
  // that it is not overwritten.
  void CreateParams(TCreateParams& params) override {
    TCustomControl::CreateParams(params);
    params.WinClassName = u"FwRefusesCreation";
  }
  void WndProc(TMessage& message) override {
    // Answering FALSE to this message makes the system abandon the window and return no handle.
    // The inherited procedure is skipped so that it can't change the result.
    if (message.Msg == WM_NCCREATE) {
      if (fail) throw std::runtime_error("creation failed");
      message.Result = FALSE;
      return;
    }
    TCustomControl::WndProc(message);
  }
};

TEST(WindowCreation, ARefusalIsReportedAsSuchAndAFailureAsItself) {
  RefusesCreation c(nullptr);
  c.SetVisible(false);
  try {
    // Must leave by exception. An exception of another type is not caught here and fails the test.
    c.Handle();
    ADD_FAILURE() << "a refused creation made a window";
  } catch (const EOSError& e) {
    // Not the class look-up's leftover "class does not exist" (1411).
    EXPECT_NE(e.ErrorCode, 1411u);
    EXPECT_NE(std::string(e.what()).find("FwRefusesCreation"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(c.HandleAllocated());
  // The same object is used again, so the refused attempt must have left it able to try once more.
  c.fail = true;
  EXPECT_THROW(c.Handle(), std::runtime_error);
  EXPECT_FALSE(c.HandleAllocated());
  // The exception has already reached the caller of Handle(), so the loop must not report it a
  // second time.
  Application().ProcessMessages();  // nothing left over
}

TEST(Timer, TicksFromTheMessageLoopUntilDisabled) {
  TTimer t(nullptr);
  t.SetInterval(1);
  int ticks = 0;
  t.OnTimer = [&](TObject* s) {
    EXPECT_EQ(s, &t);
    // Disables the timer from within its own event. That also ends the loop below, whose condition
    // is checked after each message.
    if (++ticks == 3) t.SetEnabled(false);
  };
  while (t.Enabled()) Application().HandleMessage();
  EXPECT_EQ(ticks, 3);
}

TEST(HintWindow, SizesForItsTextAndShowsAsAToolWindowUntilReleased) {
  THintWindow hint(nullptr);
  TRect one = hint.CalcHintRect(300, u"one line", nullptr);
  TRect two = hint.CalcHintRect(300, u"one line\ntwo lines", nullptr);
  // The line break in the text has to add height; 300 is the width limit in both calls.
  EXPECT_GT(two.Height(), one.Height());
  EXPECT_EQ(one.Left, 0);
  // CalcHintRect gives a rectangle starting at the left edge, so its width and height are reused
  // here at a screen position.
  hint.ActivateHint(Bounds(100, 100, one.Width(), one.Height()), u"one line");
  HWND h = hint.Handle();
  EXPECT_TRUE(IsWindowVisible(h));
  // A tool window stays off the taskbar, which a hint needs.
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(hint.Color(), Application().HintColor);
  hint.ReleaseHandle();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(hint.HandleAllocated());
}

TEST(Edit, TextSelectionAndChangeEvents) {
  Probe form(nullptr);
  form.SetVisible(false);
  auto* e = new TEdit(&form);
  e->SetParent(&form);
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  e->SetText(u"hello");
  EXPECT_EQ(e->Text(), u"hello");
  EXPECT_EQ(changes, 1);
  e->SelectAll();
  EXPECT_EQ(e->SelLength(), 5);
  // Moves the caret behind the text and drops the selection; otherwise the typed character would
  // replace "hello" instead of being added to it.
  e->SetSelStart(5);
  SendMessageW(e->Handle(), WM_CHAR, L'!', 0);
  EXPECT_EQ(e->Text(), u"hello!");
  EXPECT_EQ(changes, 2);
  WideChar seen = 0;
  // The key comes by reference and the handler runs before the edit control sees it. Setting it to
  // 0 stops the character, so the text stays "hello!".
  e->OnKeyPress = [&](TObject*, WideChar& k) {
    seen = k;
    k = 0;  // swallowed
  };
  SendMessageW(e->Handle(), WM_CHAR, L'?', 0);
  EXPECT_EQ(seen, u'?');
  EXPECT_EQ(e->Text(), u"hello!");
}

TEST(ScreenCursors, RegisteredStockAndMissingCursors) {
  TScreen& s = Screen();
  EXPECT_EQ(s.Cursors(crDefault), reinterpret_cast<HICON__*>(LoadCursorW(nullptr, IDC_ARROW)));
  EXPECT_EQ(s.Cursors(crIBeam), reinterpret_cast<HICON__*>(LoadCursorW(nullptr, IDC_IBEAM)));
  // An index that was never registered falls back to the default cursor rather than to null.
  EXPECT_EQ(s.Cursors(777), s.Cursors(crDefault));
  // A failed load reports false and registers nothing, so the index still gives the default
  // cursor.
  EXPECT_FALSE(s.LoadCursorResource(778, L"NO_SUCH_CURSOR"));
  EXPECT_EQ(s.Cursors(778), s.Cursors(crDefault));
  // A copy, because stock cursors are shared and must not be destroyed by whoever holds them.
  HCURSOR copy = CopyCursor(LoadCursorW(nullptr, IDC_CROSS));
  s.SetCursors(779, reinterpret_cast<HICON__*>(copy));
  EXPECT_EQ(s.Cursors(779), reinterpret_cast<HICON__*>(copy));
  // Null removes the entry. Screen() is shared between tests, so this also keeps the cursor from
  // showing up elsewhere.
  s.SetCursors(779, nullptr);
  EXPECT_EQ(s.Cursors(779), s.Cursors(crDefault));
}

}  // namespace
}  // namespace fw

namespace fw {
namespace {

TEST(ScreenCursors, TheFrameworksDragCursorIsItsOwnAndDamagedCursorBytesAreRefused) {
  EXPECT_NE(Screen().Cursors(crDrag), Screen().Cursors(crDefault));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(Screen().Cursors(crDrag)), &info));
  // fIcon is false for a cursor and true for an icon.
  EXPECT_FALSE(info.fIcon);
  // GetIconInfo makes new bitmaps that the caller has to delete. The colour one is null for a
  // monochrome cursor, hence the checks.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);

  // A well-formed file, then damaged copies of it (seeded mutations of the directory).
  std::vector<std::uint8_t> good(22 + 40 + 8 + 256, 0);
  const std::uint8_t dir[] = {0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 1, 0, 1, 0, 48, 1, 0, 0, 22, 0, 0, 0};
  std::copy(std::begin(dir), std::end(dir), good.begin());
  const std::uint8_t bih[] = {40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 1, 0};
  // Goes directly behind the 22 bytes of the directory. Only the first 16 of the 40 header bytes
  // are given; the rest stay zero.
  std::copy(std::begin(bih), std::end(bih), good.begin() + 22);
  // Fills the second half of the 256 image bytes, from offset 198 to the end at 326, and leaves
  // the first half zero.
  std::fill(good.begin() + 22 + 40 + 8 + 128, good.end(), 0xFF);  // transparent mask
  EXPECT_TRUE(Screen().SetCursorImage(790, good));
  EXPECT_NE(Screen().Cursors(790), Screen().Cursors(crDefault));
  // One byte short of the 22-byte directory, so it must be refused before any entry is read.
  EXPECT_FALSE(Screen().SetCursorImage(791, std::span(good).first(21)));
  // The directory is intact here but the image lacks its last byte, so the length has to be
  // checked against the data too.
  EXPECT_FALSE(Screen().SetCursorImage(791, std::span(good).first(good.size() - 1)));
  // A fixed seed gives the same 200 damaged copies on each run, so a failure can be repeated.
  std::uint32_t seed = 7;
  for (int i = 0; i < 200; ++i) {
    auto bad = good;
    seed = seed * 1103515245u + 12345u;
    // Hits a directory byte, never the image. In the first round the seed wraps to 3429651764, so
    // the index is 13397077 % 22 = 1 and the new value is 3270 cut to 8 bits, 198.
    bad[(seed >> 8) % 22] = static_cast<std::uint8_t>(seed >> 20);
    // The result is ignored because a changed byte may still leave a usable cursor; what counts is
    // that the call copes with the input.
    Screen().SetCursorImage(792, bad);  // must not read outside the bytes
  }
  // Index 791 needs no clearing, since both attempts to set it were refused; 792 may hold the last
  // damaged copy that was accepted.
  Screen().SetCursors(790, nullptr);
  Screen().SetCursors(792, nullptr);
}

}  // namespace
}  // namespace fw
