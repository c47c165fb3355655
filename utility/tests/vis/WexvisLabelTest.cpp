// The label over a real parent window (Wine, Xvfb): automatic sizing, rotation, the
// disabled shadow, hot tracking, clicks with a link, the accelerator, provider text, and
// the hot-track options' change protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/vcl/ActnList.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Forms.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Menus.h"
#include "framework/vcl/Win.h"
#include "utility/WexvisLabel.h"
#include "utility/WexvisThemes.h"
#include "utility/tests/TestProvider.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

using namespace wexvis;
using fw::TColor;
using fw::UnicodeString;

namespace {

class Label : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pinned off so that the pixels do not depend on the desktop's theme; TearDown hands the
    // choice back.
    OverrideThemesEnabled(false);
    form = std::make_unique<test::HostForm>();
    label = new TWexvisLabel(form.get());
    label->SetParent(form.get());
    label->SetBounds(10, 10, 65, 17);
    label->Font().SetName(u"Arial");
    // A negative height asks for the character height without internal leading, which fixes the
    // size regardless of the screen's resolution.
    label->Font().SetHeight(-13);
  }
  // The opener is static and the tests give it lambdas that refer to their own locals. Left in
  // place, it would reach dead variables from a later test.
  void TearDown() override {
    if (active_) DestroyWindow(active_);
    form.reset();
    OverrideThemesEnabled(std::nullopt);
    TWexvisCustomLabel::UrlOpener = nullptr;
  }
  // A window of this thread made the active one, which hot tracking waits for; false when
  // none can be had here. It goes with the test.
  bool MakeActiveWindow() {
    active_ = CreateWindowExW(0, L"STATIC", L"a", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
    SetActiveWindow(active_);
    // Creating the window is not enough, as the system may refuse to activate it. The answer
    // therefore comes from asking which window is active.
    return active_ && GetActiveWindow() == active_;
  }
  HWND active_ = nullptr;
  // The text's measured size in the label's font.
  fw::TSize TextSize(const UnicodeString& text) {
    fw::TBitmap b;
    b.SetSize(1, 1);
    b.Canvas().Font().Assign(label->Font());
    fw::TRect r(0, 0, 0, 0);
    // With DT_CALCRECT nothing is drawn; the call only writes the needed size into the rectangle.
    // That is why a bitmap of one pixel is enough.
    b.Canvas().DrawText(text, r, DT_CALCRECT | DT_EXPANDTABS);
    return {r.Width(), r.Height()};
  }
  // The form with its label, painted into a bitmap.
  std::unique_ptr<fw::TBitmap> Paint() {
    auto b = std::make_unique<fw::TBitmap>();
    b->SetSize(300, 200);
    form->PaintTo(b->Canvas().Handle());
    return b;
  }
  // Counts the exact matches inside the rectangle, with right and bottom excluded. System colours
  // such as clGrayText are first turned into real ones, because a pixel never holds the symbolic
  // value.
  static int Count(fw::TBitmap& b, TColor colour, const fw::TRect& r) {
    int n = 0;
    TColor rgb = fw::ColorToRGB(colour);
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) n += b.Canvas().Pixel(x, y) == rgb;
    return n;
  }

  std::unique_ptr<test::HostForm> form;
  TWexvisLabel* label = nullptr;
};

}  // namespace

TEST_F(Label, AutoSizeCountsTheTopMarginTwiceAndAFramePixelEachSide) {
  label->SetCaption(u"Hello world");
  fw::TSize text = TextSize(u"Hello world");
  EXPECT_EQ(label->Width(), text.cx + 2);
  EXPECT_EQ(label->Height(), text.cy + 2);
  label->SetMargin(4);
  // With a margin of 4 the width grows by 8, one margin on each side, but the height grows by 12,
  // as the top margin counts twice and the bottom one once.
  EXPECT_EQ(label->Width(), text.cx + 2 * 4 + 2);
  EXPECT_EQ(label->Height(), text.cy + 3 * 4 + 2);
  label->SetMargin(-3);
  EXPECT_EQ(label->Margin(), 0);

  // An empty caption measures as one blank: the label keeps a line's height.
  label->SetCaption(u"");
  EXPECT_EQ(label->Height(), TextSize(u" ").cy + 2);
  // Right alignment keeps the right edge.
  label->SetCaption(u"Hello world");
  label->SetAlignment(TAlignment::taRightJustify);
  int right = label->Left() + label->Width();
  // The shorter text shrinks the label, so its left edge has to move to hold the right one.
  label->SetCaption(u"Hi");
  EXPECT_EQ(label->Left() + label->Width(), right);
}

TEST_F(Label, RightToLeftMirrorsTheAlignmentOfTextAndSize) {
  // Mirrored, a left-justified label keeps its right edge when its text shrinks, and a
  // right-justified one its left edge.
  struct Case {
    TAlignment alignment;
    bool keepsRight;
  };
  for (const Case& c : {Case{TAlignment::taLeftJustify, true}, Case{TAlignment::taRightJustify, false}}) {
    // Automatic sizing is off while the bounds are set, or the label would at once shrink to its
    // text. This also undoes what the previous case left behind.
    label->SetAutoSize(false);
    label->SetBounds(10, 10, 200, 17);
    label->SetAutoSize(true);
    form->SetBiDiMode(fw::TBiDiMode::bdRightToLeft);  // the label follows its parent
    label->SetAlignment(c.alignment);
    label->SetCaption(u"Hello world");
    // The edges are read after the long caption has been fitted, so only the shrinking to the
    // short one is judged.
    const int left = label->Left(), right = label->Left() + label->Width();
    label->SetCaption(u"Hi");
    if (c.keepsRight)
      EXPECT_EQ(label->Left() + label->Width(), right);
    else
      EXPECT_EQ(label->Left(), left);
  }
  // The text is drawn at the mirrored edge of a wide label.
  label->SetAlignment(TAlignment::taLeftJustify);
  // A fixed width of 200 leaves room beside the text. The label then spans x from 10 to 210, and
  // only its right end may hold black.
  label->SetAutoSize(false);
  label->SetBounds(10, 10, 200, 17);
  label->Font().SetColor(fw::clBlack);
  label->SetCaption(u"WW");
  auto b = Paint();
  EXPECT_GT(Count(*b, fw::clBlack, {150, 10, 210, 27}), 5);
  EXPECT_EQ(Count(*b, fw::clBlack, {10, 10, 100, 27}), 0);
}

TEST_F(Label, RotationSwapsTheAutoSizedBox) {
  label->SetCaption(u"Sideways");
  fw::TSize text = TextSize(u"Sideways");
  // Angles are brought into the range of a full turn: -90 becomes 270.
  label->SetAngle(-90);
  EXPECT_EQ(label->Angle(), 270);
  // Width and height change places. The tolerance allows for rounding when the box is turned.
  EXPECT_NEAR(label->Width(), text.cy + 2, 1);
  EXPECT_NEAR(label->Height(), text.cx + 2, 2);
  label->SetAngle(0);
  EXPECT_EQ(label->Width(), text.cx + 2);

  label->SetAngle(90);
  label->Font().SetColor(fw::clBlack);
  auto b = Paint();
  fw::TRect area(label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height());
  EXPECT_GT(Count(*b, fw::clBlack, area), 10);  // TrueType text turned on its side
}

TEST_F(Label, DisabledTextHasAOnePixelHighlightShadow) {
  label->SetCaption(u"WWW");
  label->SetColor(fw::clBlue);
  // An opaque background is needed to tell three colours apart: the grey text, its light shadow
  // and the blue behind both.
  label->SetTransparent(false);
  label->SetEnabled(false);
  auto b = Paint();
  fw::TRect area(label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height());
  EXPECT_GT(Count(*b, fw::clGrayText, area), 5);
  EXPECT_GT(Count(*b, fw::clBtnHighlight, area), 5);
  EXPECT_GT(Count(*b, fw::clBlue, area), 5);  // the background in the label's colour
}

TEST_F(Label, HotTrackingFillsTheHighlightAndSwitchesTheFont) {
  if (!MakeActiveWindow()) GTEST_SKIP() << "no active window can be had here";
  label->SetCaption(u"Link");
  label->SetTransparent(false);
  // Hot tracking by itself switches only the font. The fill belongs to the options, which have
  // their own switch and are turned on further down.
  label->SetHotTrack(true);
  label->GetHotTrackFont().SetColor(fw::clRed);
  label->Font().SetColor(fw::clBlack);
  label->Perform(fw::CM_MOUSEENTER, 0, 0);
  ASSERT_TRUE(label->MouseOver());
  fw::TRect area(label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height());
  auto b = Paint();
  EXPECT_GT(Count(*b, fw::clRed, area), 3);  // only the font changes
  // This is the fill colour, which must stay absent until the options are enabled.
  EXPECT_EQ(Count(*b, 0xD2BDB6, area), 0);

  label->GetHotTrackOptions().SetEnabled(true);
  // Enabling the options while the label is already hot takes effect at the next paint, with no
  // new mouse event.
  b = Paint();
  EXPECT_EQ(b->Canvas().Pixel(label->Left() + 1, label->Top() + 1), TColor(0xD2BDB6));

  label->Perform(fw::CM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(label->MouseOver());
  b = Paint();
  EXPECT_EQ(Count(*b, fw::clRed, area), 0);
}

// Turned text keeps the label's own font and colour while hot; the hot-track font is for
// plain text.
TEST_F(Label, TurnedTextIgnoresTheHotTrackFont) {
  if (!MakeActiveWindow()) GTEST_SKIP() << "no active window can be had here";
  label->SetCaption(u"Sideways");
  label->SetTransparent(false);
  label->SetColor(fw::clWhite);
  label->SetHotTrack(true);
  label->GetHotTrackFont().SetColor(fw::clRed);
  label->Font().SetColor(fw::clBlack);
  label->SetAngle(90);
  // Entering makes the label hot as before. What the angle changes is only the font used for
  // drawing.
  label->Perform(fw::CM_MOUSEENTER, 0, 0);
  ASSERT_TRUE(label->MouseOver());
  fw::TRect area(label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height());
  auto b = Paint();
  EXPECT_EQ(Count(*b, fw::clRed, area), 0);
  EXPECT_GT(Count(*b, fw::clBlack, area), 10);
  label->SetAngle(0);  // plain text takes the hot-track font
  b = Paint();
  // Turning the text back resizes the label, so the area has to be measured again.
  area = fw::TRect(label->Left(), label->Top(), label->Left() + label->Width(), label->Top() + label->Height());
  EXPECT_GT(Count(*b, fw::clRed, area), 3);
  label->Perform(fw::CM_MOUSELEAVE, 0, 0);
}

// Only the topmost label under the pointer becomes hot when a button is released.
TEST_F(Label, ALabelCoveredByAnotherIsNotHot) {
  const bool active = MakeActiveWindow();
  form->HandleNeeded();
  auto* cover = new TWexvisLabel(form.get());
  cover->SetParent(form.get());
  cover->SetAutoSize(false);
  // Both labels get the same bounds, and the cover, added later, lies on top.
  cover->SetBounds(10, 10, 65, 17);
  label->SetAutoSize(false);
  label->SetBounds(10, 10, 65, 17);
  // The point (20, 15) of the form lies in both labels. In their own coordinates it is (10, 5),
  // since both start at (10, 10).
  fw::TPoint at = form->ClientToScreen({20, 15});
  SetCursorPos(at.X, at.Y);
  POINT p{};
  GetCursorPos(&p);
  // The test needs the real pointer exactly on the labels and the left button up. The high bit of
  // the key state says that the button is held down right now.
  if (!active || p.x != at.X || p.y != at.Y || (GetAsyncKeyState(VK_LBUTTON) & 0x8000))
    GTEST_SKIP() << "no active window or pointer can be had here";
  // Both labels receive the same message, so the difference can come only from each one checking
  // whether it is the topmost at the pointer.
  label->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  cover->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  EXPECT_FALSE(label->MouseOver());
  EXPECT_TRUE(cover->MouseOver());
  cover->SetVisible(false);  // uncovered, the label is the one under the pointer
  // While some control is dragged nothing turns hot.
  cover->BeginDrag(true);
  ASSERT_TRUE(fw::DragInProgress());
  label->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  EXPECT_FALSE(label->MouseOver());
  cover->CancelDrag();
  ASSERT_FALSE(fw::DragInProgress());
  // The same message as during the drag now makes the label hot, so the drag was all that held it
  // back.
  label->Perform(WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
  EXPECT_TRUE(label->MouseOver());
}

TEST_F(Label, ClickFiresOnClickThenOpensTheLink) {
  std::vector<std::string> order;
  label->OnClick = [&](fw::TObject*) { order.push_back("click"); };
  // Takes the place of the real opener, so that no browser starts and the link shows up in the
  // order list.
  TWexvisCustomLabel::UrlOpener = [&](const UnicodeString& url) {
    order.push_back(std::string(url.begin(), url.end()));
    return true;
  };
  label->SetURL(u"https://example.invalid/");
  // The messages go to the form's window, which passes them on by position. The coordinates are
  // therefore the form's, three pixels inside the label.
  HWND parent = form->Handle();
  int x = label->Left() + 3, y = label->Top() + 3;
  SendMessageW(parent, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  EXPECT_TRUE(label->Pressed());
  SendMessageW(parent, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  EXPECT_FALSE(label->Pressed());
  EXPECT_EQ(order, (std::vector<std::string>{"click", "https://example.invalid/"}));
  label->SetAutoOpenURL(false);
  SendMessageW(parent, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(parent, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  // The second click adds only its own event to the two entries, as the link no longer opens by
  // itself.
  EXPECT_EQ(order.size(), 3u);
}

TEST_F(Label, AnActionGivesItsCaptionAndAClickRunsItBeforeTheLink) {
  std::vector<std::string> order;
  TWexvisCustomLabel::UrlOpener = [&](const UnicodeString&) {
    order.push_back("link");
    return true;
  };
  label->SetURL(u"https://example.invalid/");
  auto* action = new fw::TAction(form.get());
  action->SetCaption(u"Hello world");
  action->OnExecute = [&](fw::TObject*) { order.push_back("action"); };
  label->SetAction(action);
  EXPECT_EQ(label->Caption(), u"Hello world");
  EXPECT_EQ(label->Width(), TextSize(u"Hello world").cx + 2);  // sized to the action's caption
  // A later change of the action's caption reaches the label too and sizes it again.
  action->SetCaption(u"Hi");
  EXPECT_EQ(label->Width(), TextSize(u"Hi").cx + 2);
  HWND parent = form->Handle();
  int x = label->Left() + 3, y = label->Top() + 3;
  SendMessageW(parent, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  SendMessageW(parent, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  // With an action set and no click handler, the click executes the action, still ahead of the
  // link.
  EXPECT_EQ(order, (std::vector<std::string>{"action", "link"}));
  action->SetEnabled(false);
  EXPECT_FALSE(label->Enabled());
}

TEST_F(Label, ARightClickOnItShowsItsPopupMenuAfterItsEvent) {
  std::vector<std::string> order;
  auto* menu = new fw::TPopupMenu(form.get());
  auto* item = new fw::TMenuItem(nullptr);
  item->Caption = u"Copy";
  item->OnClick = [&](fw::TObject*) { order.push_back("copy"); };
  menu->Items().Add(item);
  menu->OnPopup = [&](fw::TObject*) {
    // The menu must know which control it was opened for before its own event runs.
    order.push_back(menu->PopupComponent == label ? "popup for the label" : "popup");
    // Arranged while the menu is about to open; the "copy" entry comes from this choice of the
    // first item.
    test::ChooseInNextMenu(0);
  };
  label->SetPopupMenu(menu);
  label->OnContextPopup = [&](fw::TObject*, fw::TPoint p, bool&) {
    order.push_back("asked at " + std::to_string(p.X) + "," + std::to_string(p.Y));
  };
  // Three pixels right of and four below the label's corner, which the label's event reports as
  // 3,4 in its own coordinates.
  test::ContextMenuAt(form->Handle(), label->Left() + 3, label->Top() + 4);
  EXPECT_EQ(order, (std::vector<std::string>{"asked at 3,4", "popup for the label", "copy"}));
  // Beside the label the request is not the label's.
  order.clear();
  test::ContextMenuAt(form->Handle(), label->Left() + label->Width() + 20, label->Top() + 4);
  EXPECT_TRUE(order.empty());
}

TEST_F(Label, ItsHintShowsInItsOwnHintColour) {
  fw::TApplication& app = fw::Application();
  // The application object outlives the test, so the pause is saved here and put back at the end.
  fw::Cardinal pause = app.HintPause;
  app.HintPause = 1;
  label->Hint = u"Opens the site";
  label->SetShowHint(true);
  label->SetHintColor(fw::clLime);
  int asked = 0;
  // Supplies an ordinary hint window and counts the requests, which tells the loop below when to
  // stop.
  app.HintWindowClass = [&](fw::TComponent* owner) {
    ++asked;
    return new fw::THintWindow(owner);
  };
  // The pointer is put back on the label before each wait: a real pointer over another
  // window may move the hint's attention meanwhile.
  MSG msg;
  while (asked == 0) {
    SendMessageW(form->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(label->Left() + 2, label->Top() + 2));
    // Blocks until a message comes, and the hint's delay needs these messages dispatched to run
    // out. Zero means the quit message and -1 an error, and both end the wait.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ASSERT_NE(fw::ShownHintWindow(), nullptr);
  EXPECT_EQ(fw::ShownHintWindow()->Color(), fw::clLime);
  EXPECT_EQ(fw::ShownHintWindow()->Text(), u"Opens the site");
  // The hint is taken down before the window factory is cleared, because the factory refers to a
  // local variable.
  fw::CancelHint();
  EXPECT_EQ(fw::ShownHintWindow(), nullptr);
  app.HintWindowClass = nullptr;
  app.HintPause = pause;
}

TEST_F(Label, AcceleratorWantsTheKeyOnlyWithAltAndAFocusControl) {
  label->SetCaption(u"&Name");
  // Bit 29 of the key data, which Windows sets while Alt is held.
  constexpr NativeInt alt = 0x20000000;
  EXPECT_EQ(label->Perform(fw::CM_DIALOGCHAR, 'N', alt), 0);  // no focus control
  // Any windowed control will do as the focus control, so a second host form stands in for an edit
  // field.
  auto* edit = new test::HostForm(form.get());
  edit->SetParent(form.get());
  label->SetFocusControl(edit);
  EXPECT_EQ(label->Perform(fw::CM_DIALOGCHAR, 'N', alt), 1);
  // The right letter without Alt is refused, and so is a wrong letter with Alt on the next line.
  EXPECT_EQ(label->Perform(fw::CM_DIALOGCHAR, 'N', 0), 0);
  EXPECT_EQ(label->Perform(fw::CM_DIALOGCHAR, 'X', alt), 0);
  delete edit;  // the label forgets it
  EXPECT_EQ(label->FocusControl(), nullptr);
}

// A focus target that records being focused.
class FocusTarget : public test::HostForm {
 public:
  using test::HostForm::HostForm;
  int focused = 0;
  bool CanFocus() override { return true; }  // though its form is hidden
  void SetFocus() override { ++focused; }
};

TEST(LabelOnAForm, AltWithTheAcceleratorFocusesTheFocusControl) {
  fw::TForm form(nullptr);
  form.SetVisible(false);
  auto* target = new FocusTarget(&form);
  target->SetVisible(true);
  target->SetParent(&form);
  auto* name = new TWexvisLabel(&form);
  name->SetParent(&form);
  name->SetCaption(u"&Name");
  name->SetFocusControl(target);
  auto* other = new TWexvisLabel(&form);
  other->SetParent(&form);
  other->SetCaption(u"&Other");
  // The message is addressed to the target and not to the label, since the form offers the
  // character to its controls. The lower-case letter must match the capital in the caption.
  MSG msg{target->Handle(), WM_SYSCHAR, 'n', 0x20000000, 0, {}};
  EXPECT_TRUE(form.PreProcessMessage(&msg));
  EXPECT_EQ(target->focused, 1);
  msg.wParam = 'q';  // no control's accelerator: left to the system's mnemonics
  form.PreProcessMessage(&msg);
  // An unknown letter leaves the count alone, so the label does not take every Alt key for its
  // own.
  EXPECT_EQ(target->focused, 1);
  msg.wParam = 'N';
  form.PreProcessMessage(&msg);
  EXPECT_EQ(target->focused, 2);
}

TEST_F(Label, ItsFocusFrameFollowsTheFocusOfItsFocusControl) {
  label->SetCaption(u"Name");
  label->SetShowFocus(true);
  auto* target = new test::HostForm(form.get());
  target->SetVisible(true);
  target->SetParent(form.get());
  target->SetBounds(150, 10, 40, 40);
  auto* elsewhere = new test::HostForm(form.get());
  elsewhere->SetVisible(true);
  elsewhere->SetParent(form.get());
  elsewhere->SetBounds(150, 100, 40, 40);
  label->SetFocusControl(target);
  // Compares only the left 100 by 40 pixels. The label lies there, while both focus windows start
  // at x = 150, so a difference can come only from the label.
  auto differing = [](fw::TBitmap& a, fw::TBitmap& b) {
    int n = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x) n += a.Canvas().Pixel(x, y) != b.Canvas().Pixel(x, y);
    return n;
  };
  auto plain = Paint();
  // The message is sent by hand in place of a real change of focus. The label learns of it
  // although it goes to another control.
  SendMessageW(target->Handle(), WM_SETFOCUS, 0, 0);
  auto focused = Paint();
  EXPECT_GT(differing(*plain, *focused), 0);  // the frame is drawn
  SendMessageW(elsewhere->Handle(), WM_SETFOCUS, 0, 0);
  auto after = Paint();
  // Not a single pixel may differ, so the frame is fully gone once the focus is elsewhere.
  EXPECT_EQ(differing(*plain, *after), 0);
}

TEST_F(Label, ProviderItemSuppliesTheTextUntilTheCaptionChanges) {
  TIntf<test::TreeProvider> provider(new test::TreeProvider);
  provider->Add(nullptr, u"A", u"From the provider");
  // Set before the provider is attached, as the label's consumer is asked for this extension right
  // after.
  provider->extensionClasses = {ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()};
  label->SetCaption(u"Own");
  label->Provider().SetProvider(provider.Get());
  // Selects the item by the key it was added with, not by its text.
  label->Provider().Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"A");
  UnicodeString text;
  label->LabelText(text);
  EXPECT_EQ(text, u"From the provider");
  label->SetCaption(u"Mine again");
  EXPECT_FALSE(label->Provider().Provider());
  label->LabelText(text);
  EXPECT_EQ(text, u"Mine again");
  // Changing the caption has also signed the label off at the provider and not merely hidden the
  // provider's text.
  EXPECT_TRUE(provider->consumers.empty());
  provider->Close();
}

TEST_F(Label, HotTrackOptionsAnnounceChangesByNameAndAssignInOneBracket) {
  TWexvisHotTrackOptions& options = label->GetHotTrackOptions();
  std::vector<std::string> notes;
  options.OnChange = [&](fw::TObject*) { notes.push_back("change"); };
  options.OnChangeProperty = [&](fw::TObject*, const UnicodeString& n) { notes.push_back(std::string(n.begin(), n.end())); };
  // Setting the value already held is no change and must stay silent.
  options.SetColor(options.Color());
  EXPECT_TRUE(notes.empty());
  options.SetFrameVisible(true);
  // The event with the property's name comes first and the general one after it.
  EXPECT_EQ(notes, (std::vector<std::string>{"FrameVisible", "change"}));
  notes.clear();
  TWexvisHotTrackOptions other(nullptr);
  other.SetEnabled(true);
  other.SetColor(fw::clRed);
  options.Assign(&other);
  // FrameVisible is named because it was true here and is false in the source. The equal frame
  // colour is not named, and the general event comes once, after the last name.
  EXPECT_EQ(notes, (std::vector<std::string>{"Enabled", "Color", "FrameVisible", "change"}));
  EXPECT_EQ(options.Color(), fw::clRed);
  EXPECT_EQ(options.FrameColor(), TColor(0x6A240A));

  TWexvisLabel second(nullptr);
  second.AssignHotTrackSettings(*label);
  EXPECT_EQ(second.GetHotTrackOptions().Color(), fw::clRed);
}

// A 12x12 image list holding one green square (no pixel masked).
std::unique_ptr<fw::TImageList> GreenImages() {
  auto list = std::make_unique<fw::TImageList>(12, 12);
  fw::TBitmap b;
  b.SetSize(12, 12);
  b.Canvas().Brush().SetColor(0x00FF00);
  b.Canvas().FillRect({0, 0, 12, 12});
  // The mask colour does not occur in the bitmap, so the whole square stays opaque.
  list->AddMasked(b, 0xFF00FF);
  return list;
}

TEST_F(Label, ImageSitsAtTheLeftMarginAndPushesTheText) {
  auto images = GreenImages();
  label->SetCaption(u"Text");
  fw::TSize text = TextSize(u"Text");
  label->SetImages(images.get());
  EXPECT_EQ(label->Width(), text.cx + 2);  // no index yet: no image
  label->SetImageIndex(0);
  EXPECT_EQ(label->Width(), text.cx + 12 + 4 + 2);  // image, spacing, a pixel each side
  label->SetSpacing(10);
  EXPECT_EQ(label->Width(), text.cx + 12 + 10 + 2);
  label->SetMargin(2);
  // Top layout places the image at the top margin; otherwise its row would depend on the height of
  // the text.
  label->SetLayout(TTextLayout::tlTop);
  label->Font().SetColor(fw::clBlack);
  auto b = Paint();
  int x = label->Left(), y = label->Top();
  // With a margin of 2 the image covers columns 2 to 13, so 14 is the first one that must not be
  // green.
  EXPECT_EQ(b->Canvas().Pixel(x + 2, y + 2), 0x00FF00);  // at the margins
  EXPECT_EQ(b->Canvas().Pixel(x + 13, y + 13), 0x00FF00);
  EXPECT_NE(b->Canvas().Pixel(x + 14, y + 2), 0x00FF00);
  // The text starts after margin, image and spacing: 2 + 12 + 10 = 24 pixels from the label's left
  // edge.
  fw::TRect textArea(x + 2 + 12 + 10, y, x + label->Width(), y + label->Height());
  EXPECT_GT(Count(*b, fw::clBlack, textArea), 5);  // the text right of image and spacing

  // The image list going away leaves the label without an image, and a smaller size.
  int withImage = label->Width();
  // Destroys the list while the label still uses it. The label has to drop its pointer and fit its
  // size again on its own.
  images.reset();
  EXPECT_EQ(label->Images(), nullptr);
  EXPECT_LT(label->Width(), withImage);
  auto again = Paint();  // paints without the dead list
  EXPECT_NE(again->Canvas().Pixel(x + 2, y + 2), 0x00FF00);
}

TEST_F(Label, DisabledImageIsGreyedAndAnImageDropsTheProvider) {
  auto images = GreenImages();
  label->SetCaption(u"Text");
  label->SetImages(images.get());
  label->SetImageIndex(0);
  label->SetEnabled(false);
  auto b = Paint();
  int x = label->Left(), y = label->Top();
  // The green gives way to the shadow colour, so the picture keeps only its shape.
  EXPECT_EQ(b->Canvas().Pixel(x + 4, y + 4), fw::ColorToRGB(fw::clBtnShadow));

  TIntf<test::TreeProvider> provider(new test::TreeProvider);
  label->Provider().SetProvider(provider.Get());
  ASSERT_TRUE(label->Provider().Provider());
  label->SetImageIndex(-1);  // changing a shown image drops the provider
  EXPECT_FALSE(label->Provider().Provider());
  // Attached again, so that the next step tests the change of list separately from the change of
  // index.
  label->Provider().SetProvider(provider.Get());
  auto other = GreenImages();
  label->SetImages(other.get());  // so does another image list
  EXPECT_FALSE(label->Provider().Provider());
  // Detaches the list before it goes out of scope at the end of the test, ahead of the label.
  label->SetImages(nullptr);
  provider->Close();
}

TEST_F(Label, FontHandlesAreFreedWithTheLabel) {
  label->SetHotTrack(true);
  // Asking for the handle makes the font exist in GDI, so there is something to be freed.
  void* font = label->GetHotTrackFont().Handle();
  EXPECT_TRUE(test::GdiAlive(font));
  // The label leaves its owner when deleted, so the form does not free it again in TearDown. The
  // fixture's pointer is dead from here on.
  delete label;
  EXPECT_FALSE(test::GdiAlive(font));
}
