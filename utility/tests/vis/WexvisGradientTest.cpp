// The gradient and the gradient header panel painted into memory bitmaps, with their
// lazy rendering, and the panel's input routing and caption fitting.
#include <gtest/gtest.h>

#include <memory>

#include "utility/WexvisGradient.h"
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

namespace wexvis {
namespace {

using namespace fw;
using test::At;
using test::HostForm;

class Gradient : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<HostForm>();
    g_ = new TWexvisGradient(form_.get());
    // The gradient's default alignment is alClient, which would stretch it over the form and
    // defeat the 50 by 20 bounds set below.
    g_->SetAlign(TAlign::alNone);
    g_->SetParent(form_.get());
    g_->SetBounds(0, 0, 50, 20);
  }
  // Paints the form with its children into one bitmap that the calls share. The reference returned
  // earlier therefore shows the newest picture after the next call.
  TBitmap& Shot() {
    shot_.SetSize(300, 200);
    form_->PaintTo(shot_.Canvas().Handle());
    return shot_;
  }
  // The form owns the gradient through the constructor's owner argument, so g_ is a plain pointer
  // that dies with it.
  std::unique_ptr<HostForm> form_;
  TWexvisGradient* g_ = nullptr;
  TBitmap shot_;
};

TEST_F(Gradient, DefaultsAndAHorizontalRampOfOnePixelBands) {
  // A second, ownerless gradient, because the fixture has already changed the alignment of its
  // own.
  TWexvisGradient fresh(nullptr);
  EXPECT_EQ(fresh.Style(), TWexvisGradientStyle::grHorizontal);
  EXPECT_EQ(fresh.StartColor(), clBlue);
  EXPECT_EQ(fresh.EndColor(), clBlack);
  EXPECT_EQ(fresh.Steps(), 100);
  EXPECT_EQ(fresh.Align(), TAlign::alClient);

  g_->SetStartColor(RGBColor(0, 0, 0));
  g_->SetEndColor(RGBColor(200, 0, 0));
  TBitmap& b = Shot();
  // 50 bands for 100 steps on 50 pixels: each column its own colour, i * 200 / 50.
  EXPECT_EQ(b.Canvas().Pixel(0, 10), RGBColor(0, 0, 0));
  // Column 10 gives 10 * 200 / 50 = 40 and the last column 49 * 200 / 50 = 196. The end colour of
  // 200 is approached but not reached.
  EXPECT_EQ(b.Canvas().Pixel(10, 10), RGBColor(40, 0, 0));
  EXPECT_EQ(b.Canvas().Pixel(49, 19), RGBColor(196, 0, 0));
  EXPECT_EQ(b.Canvas().Pixel(50, 10), clWhite);  // the form beside it
}

TEST_F(Gradient, RendersOnlyAfterASizeOrPropertyChange) {
  int painted = 0;
  // The handler runs as part of rendering and not of each paint, so its count stays at 1 over two
  // shots and its green square is kept with the ramp.
  g_->OnPaint = [&](TObject* s, TCanvas& c) {
    EXPECT_EQ(s, g_);
    ++painted;
    c.Brush().SetColor(clLime);  // the owner draws over the ramp
    c.FillRect({0, 0, 3, 3});
  };
  Shot();
  Shot();
  EXPECT_EQ(g_->RenderCount(), 1);
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(shot_.Canvas().Pixel(1, 1), clLime);  // kept in the cached bitmap
  // 100 is the default, so the setter sees no change and the cached bitmap stays valid.
  g_->SetSteps(100);  // unchanged: nothing
  Shot();
  EXPECT_EQ(g_->RenderCount(), 1);
  g_->SetStyle(TWexvisGradientStyle::grVertical);
  Shot();
  EXPECT_EQ(g_->RenderCount(), 2);
  g_->SetWidth(60);
  Shot();
  EXPECT_EQ(g_->RenderCount(), 3);
  // An empty control renders nothing and keeps the old picture.
  g_->SetWidth(0);
  Shot();
  EXPECT_EQ(g_->RenderCount(), 3);
  // The width is still that of the third rendering, as the empty size did not touch the buffer.
  EXPECT_EQ(g_->Buffer().Width(), 60);
}

TEST_F(Gradient, ZeroStepsFillWithTheStartColourAndFlatColoursStayFlat) {
  // Zero steps leave nothing to divide the ramp by. Both directions must then show the start
  // colour from corner to corner, although the end colour differs.
  g_->SetSteps(0);
  g_->SetStartColor(clRed);
  g_->SetEndColor(clBlue);
  for (auto style : {TWexvisGradientStyle::grHorizontal, TWexvisGradientStyle::grVertical}) {
    g_->SetStyle(style);
    TBitmap& b = Shot();
    EXPECT_EQ(b.Canvas().Pixel(0, 0), clRed);
    EXPECT_EQ(b.Canvas().Pixel(49, 19), clRed);
  }
  // With red at both ends any band of any shape is red, so another colour would mean a spot that
  // the shape left unpainted. The grid samples columns 0, 7 and so on to 49, and rows 0, 3 and so
  // on to 18.
  g_->SetSteps(30);
  g_->SetEndColor(clRed);
  for (auto style : {TWexvisGradientStyle::grFilled, TWexvisGradientStyle::grEllipse, TWexvisGradientStyle::grPyramid,
                     TWexvisGradientStyle::grMount}) {
    g_->SetStyle(style);
    TBitmap& b = Shot();
    for (int x = 0; x < 50; x += 7)
      for (int y = 0; y < 20; y += 3) EXPECT_EQ(b.Canvas().Pixel(x, y), clRed) << x << "," << y;
  }
}

TEST_F(Gradient, ShapesPutTheEndColourInTheCentre) {
  // An even size that puts the centre at (30, 20), where the innermost band lies.
  g_->SetBounds(0, 0, 60, 40);
  g_->SetStartColor(clBlack);
  g_->SetEndColor(clWhite);
  for (auto style : {TWexvisGradientStyle::grEllipse, TWexvisGradientStyle::grPyramid, TWexvisGradientStyle::grMount}) {
    g_->SetStyle(style);
    TBitmap& b = Shot();
    EXPECT_EQ(b.Canvas().Pixel(0, 0), clBlack);
    TColor centre = b.Canvas().Pixel(30, 20);
    // Only near white is asked for, because the innermost band may stop short of the end colour.
    EXPECT_GT(GetRValue(centre), 200);
  }
}

TEST_F(Gradient, RememberedBoundsComeBackWhenLoaded) {
  // Each setter records its value as well as moving the control.
  g_->SetLeft(7);
  g_->SetTop(9);
  g_->SetWidth(33);
  g_->SetHeight(11);
  // The qualified name calls the base directly and skips the gradient's own override, so the
  // recorded values stay as they were. Loaded then puts them back: left 7, top 9, width 33, height
  // 11.
  g_->TControl::SetBounds(0, 0, 5, 5);  // moved behind the setters' back
  g_->Loaded();
  EXPECT_EQ(g_->BoundsRect(), Bounds(7, 9, 33, 11));
}

class HeaderPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<HostForm>();
    panel_ = new TWexvisGradientHeaderPanel(form_.get());
    panel_->SetParent(form_.get());
  }
  std::unique_ptr<HostForm> form_;
  // Owned by the form; a test that deletes the panel itself must point this at the replacement.
  TWexvisGradientHeaderPanel* panel_ = nullptr;
};

TEST_F(HeaderPanel, DefaultsAndAGradientThatFillsIt) {
  EXPECT_EQ(panel_->Width(), 285);
  EXPECT_EQ(panel_->Height(), 30);
  EXPECT_EQ(panel_->GradientStartColor(), clBlack);
  EXPECT_EQ(panel_->GradientEndColor(), clWhite);
  EXPECT_EQ(panel_->GradientStyle(), TWexvisGradientStyle::grHorizontal);
  EXPECT_EQ(panel_->LabelCaption(), u"Put your text here ...");
  EXPECT_EQ(panel_->LabelColor(), clNone);
  EXPECT_TRUE(panel_->Label().Transparent());
  EXPECT_EQ(panel_->LabelFont().Color(), clWhite);
  EXPECT_EQ(panel_->LabelTop(), 8);
  EXPECT_TRUE(panel_->ControlStyle.Contains(TControlStyleFlag::csAcceptsControls));
  panel_->SetBounds(0, 0, 200, 40);
  // The gradient follows the panel's size without being told separately.
  EXPECT_EQ(panel_->Gradient().BoundsRect(), panel_->ClientRect());
  panel_->SetLabelCaption(u" ");  // the application's Help bar
  // Gray is 128 in each channel and the end colour is still the default white, which gives the
  // range of 127 used for the last row below.
  panel_->SetGradientStartColor(clGray);
  panel_->SetGradientStyle(TWexvisGradientStyle::grVertical);
  TBitmap b;
  b.SetSize(200, 40);
  panel_->PaintTo(b.Canvas().Handle());
  EXPECT_EQ(b.Canvas().Pixel(100, 0), clGray);
  // 40 one-pixel rows: the last is 128 + 39 * 127 / 40 = 251.8.
  EXPECT_EQ(b.Canvas().Pixel(5, 39), RGBColor(252, 252, 252));
  // Aligning changes the panel's width to the form's, and the gradient has to follow this way of
  // resizing too.
  panel_->SetAlign(TAlign::alTop);
  EXPECT_EQ(panel_->Width(), form_->ClientWidth());
  EXPECT_EQ(panel_->Gradient().Width(), panel_->ClientWidth());
}

// The panel's edge: bevels and border drawn around the gradient, which fills what they
// leave; the caption is fitted to the narrower gradient.
TEST_F(HeaderPanel, BevelsAndBorderFrameTheGradient) {
  panel_->SetBounds(0, 0, 200, 40);
  EXPECT_EQ(panel_->BevelOuter(), TPanelBevel::bvNone);
  EXPECT_EQ(panel_->BevelInner(), TPanelBevel::bvNone);
  EXPECT_EQ(panel_->BevelWidth(), 1);
  EXPECT_EQ(panel_->BorderWidth(), 0);
  panel_->SetLabelCaption(u"Short");
  panel_->SetGradientStartColor(clGray);
  panel_->SetGradientEndColor(clGray);
  panel_->SetColor(clYellow);
  panel_->SetBevelOuter(TPanelBevel::bvRaised);
  panel_->SetBevelWidth(2);
  panel_->SetBorderWidth(3);
  panel_->SetBevelInner(TPanelBevel::bvLowered);
  // Outer bevel, border and inner bevel add up to 7, so the gradient lies at 7, 7, 193, 33. The
  // caption keeps its margin of 10 on both sides of what is left: 200 - 14 - 20 = 166.
  const int edge = 2 + 3 + 2;
  EXPECT_EQ(panel_->Gradient().BoundsRect(), (TRect{edge, edge, 200 - edge, 40 - edge}));
  EXPECT_EQ(panel_->Label().Width(), 200 - 2 * edge - 2 * 10);
  TBitmap b;
  b.SetSize(200, 40);
  panel_->PaintTo(b.Canvas().Handle());
  struct Probe {
    int x, y;
    TColor color;
  };
  // Read from the left edge inwards: columns 0 and 1 are the raised outer bevel, 2 to 4 the border
  // in the panel's colour, 5 and 6 the lowered inner bevel, and 7 is where the gradient starts. On
  // the right the light and dark sides change places, and 192 is the gradient's last column.
  for (Probe p : {Probe{0, 20, clBtnHighlight}, Probe{1, 20, clBtnHighlight}, Probe{199, 20, clBtnShadow},
                  Probe{198, 20, clBtnShadow}, Probe{100, 0, clBtnHighlight}, Probe{100, 39, clBtnShadow},
                  Probe{3, 20, clYellow}, Probe{4, 20, clYellow}, Probe{5, 20, clBtnShadow},
                  Probe{6, 20, clBtnShadow}, Probe{194, 20, clBtnHighlight}, Probe{7, 20, clGray},
                  Probe{192, 20, clGray}})
    EXPECT_EQ(b.Canvas().Pixel(p.x, p.y), ColorToRGB(p.color)) << p.x << "," << p.y;
  panel_->SetBevelWidth(0);  // at least 1
  EXPECT_EQ(panel_->BevelWidth(), 1);
  panel_->SetBorderWidth(-4);
  EXPECT_EQ(panel_->BorderWidth(), 0);
  panel_->SetBevelInner(TPanelBevel::bvNone);
  // With both bevels off, the bevel width of 1 no longer counts, and the gradient gets the whole
  // client area back.
  panel_->SetBevelOuter(TPanelBevel::bvNone);
  EXPECT_EQ(panel_->Gradient().BoundsRect(), panel_->ClientRect());
}

TEST_F(HeaderPanel, CaptionFillsTheSpaceBesideItsMarginOrIsCentred) {
  panel_->SetBounds(0, 0, 300, 30);
  panel_->SetLabelCaption(u"Short");
  EXPECT_EQ(panel_->Label().Left(), 10);
  // A caption that fits is not shrunk to its text; it takes the full space between the margins,
  // here 280.
  EXPECT_EQ(panel_->Label().Width(), 300 - 2 * 10);
  panel_->SetLabelLeft(-5);  // negative counts as 0
  EXPECT_EQ(panel_->LabelLeft(), 0);
  EXPECT_EQ(panel_->Label().Width(), 300);
  panel_->SetLabelLeft(10);
  UnicodeString wide(80, u'W');
  // Eighty wide letters exceed the panel in the default font. The exact width depends on the font,
  // so the test reads it and checks only the centring: a width of 901 would give -601 / 2 = -300.
  panel_->SetLabelCaption(wide);
  int w = panel_->Label().Width();
  ASSERT_GT(w, 300);
  EXPECT_EQ(panel_->Label().Left(), (300 - w) / 2);  // negative, truncated toward zero
  // A bigger font fits again through the font's own change.
  panel_->SetLabelCaption(u"Short");
  int before = panel_->Label().Height();
  panel_->LabelFont().SetSize(24);
  EXPECT_GT(panel_->Label().Height(), before);
  // The larger caption still fits, so the width stays at 280 and only the height grows.
  EXPECT_EQ(panel_->Label().Width(), 280);
  // The colour doubles as the switch for transparency: any real colour makes the label opaque, and
  // clNone makes it transparent again.
  panel_->SetLabelColor(clNavy);
  EXPECT_FALSE(panel_->Label().Transparent());
  panel_->SetLabelColor(clNone);
  EXPECT_TRUE(panel_->Label().Transparent());
}

// Records the focus it takes (the hidden test form cannot hold the real focus).
class FocusPanel : public TWexvisGradientHeaderPanel {
 public:
  using TWexvisGradientHeaderPanel::TWexvisGradientHeaderPanel;
  int focused = 0;
  bool CanFocus() override { return true; }
  void SetFocus() override { ++focused; }
};

TEST_F(HeaderPanel, ClicksOnCaptionOrGradientReachThePanelWhichTakesFocus) {
  // The fixture's panel gives way to one that counts focus calls. Deleting it first takes it out
  // of the form, which therefore will not free it a second time.
  delete panel_;
  auto* panel = new FocusPanel(form_.get());
  panel_ = panel;
  panel_->SetParent(form_.get());
  form_->HandleNeeded();
  panel_->SetBounds(0, 0, 300, 30);
  int downs = 0, clicks = 0;
  TPoint where;
  panel_->OnMouseDown = [&](TObject* s, TMouseButton, TShiftState, int x, int y) {
    EXPECT_EQ(s, panel_);
    ++downs;
    where = {x, y};
  };
  panel_->OnClick = [&](TObject*) { ++clicks; };
  // The clicks are sent to the panel's window, and the position decides which child is hit.
  HWND h = panel_->Handle();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 12));  // on the caption
  SendMessageW(h, WM_LBUTTONUP, 0, At(20, 12));
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(where, (TPoint{20, 12}));  // in the panel's coordinates
  EXPECT_EQ(panel->focused, 1);
  // The caption covers x from 10 to 289, so 290 is the first column beside it and belongs to the
  // gradient.
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(290, 28));  // on the gradient only
  SendMessageW(h, WM_LBUTTONUP, 0, At(290, 28));
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(clicks, 2);
  // Keys sent to the children reach the panel too.
  int keys = 0;
  panel_->OnKeyDown = [&](TObject*, Word&, TShiftState) { ++keys; };
  // Perform hands the message straight to the child, so the count shows that each child passes its
  // keys on.
  panel_->Label().Perform(WM_KEYDOWN, 'A', 0);
  panel_->Gradient().Perform(WM_KEYDOWN, 'B', 0);
  EXPECT_EQ(keys, 2);
}

TEST_F(HeaderPanel, ShowHintReachesBothChildrenAndNothingLeaks) {
  panel_->SetShowHint(true);
  EXPECT_TRUE(panel_->ShowHint());
  EXPECT_TRUE(panel_->Gradient().ShowHint());
  EXPECT_TRUE(panel_->Label().ShowHint());
  TBitmap b;
  b.SetSize(285, 30);
  // Painting first makes sure that the gradient has rendered its buffer before the handle is
  // taken.
  panel_->PaintTo(b.Canvas().Handle());
  void* buffer = panel_->Gradient().Buffer().Handle();
  EXPECT_TRUE(test::GdiAlive(buffer));
  // Destroying the form takes the panel, its gradient and the buffer along, which the dead handle
  // proves.
  form_.reset();
  EXPECT_FALSE(test::GdiAlive(buffer));
}

}  // namespace
}  // namespace wexvis
