// Text measuring on a bitmap canvas and the hint-window helpers.
#include <gtest/gtest.h>

#include "framework/vcl/Controls.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/HintWindow.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonTextMeasure.h"

namespace tabulon {
namespace {

// Checks text measuring on a bitmap canvas and the helpers that measure, show and release a hint
// window or test for an active parent form. Widths are compared with each other, not with fixed
// pixels, as those depend on the font.
TEST(TextMeasure, MultiLineWidthIsTheWidestLineWhileOneLineWidthCountsEverything) {
  fw::TBitmap b;
  b.SetSize(4, 4);
  fw::TCanvas& c = b.Canvas();
  const UnicodeString text = u"ab\r\nabcdefghij";
  int longLine = GetTextWidth(c, u"abcdefghij");
  EXPECT_EQ(GetMultiLineTextWidth(c, text), longLine);
  EXPECT_GT(GetTextWidth(c, text), longLine);
  EXPECT_EQ(GetTextHeight(c, u"x"), c.TextHeight(u"x"));
  // Starts at 5 so that a 0 proves the call wrote the result even for empty text.
  fw::TSize size{5, 5};
  GetWideTextExtent(c, u"", size);
  EXPECT_EQ(size.cx, 0);
  c.Font().SetSize(20);
  EXPECT_GT(GetTextWidth(c, u"abcdefghij"), longLine);  // follows the canvas font
}

// Measuring comes first, as showing needs the rectangle. Releasing destroys the window only; the
// hint object itself stays with its owner.
TEST(HintHelpers, DoNothingWithoutAHintWindowAndDriveOneWhenGiven) {
  ShowHintWindow(nullptr, {0, 0, 10, 10}, u"x");
  ReleaseHintWindow(nullptr);
  EXPECT_EQ(CalcHintWindowRect(nullptr, 100, u"x", nullptr), TRect{});
  fw::THintWindow hint(nullptr);
  TRect r = CalcHintWindowRect(&hint, 250, u"cell hint", nullptr);
  EXPECT_GT(r.Width(), 0);
  r.Offset(50, 50);
  ShowHintWindow(&hint, r, u"cell hint");
  ASSERT_TRUE(hint.HandleAllocated());
  EXPECT_TRUE(IsWindowVisible(hint.Handle()));
  EXPECT_EQ(hint.Text(), u"cell hint");
  ReleaseHintWindow(&hint);
  EXPECT_FALSE(hint.HandleAllocated());
}

TEST(HintHelpers, ParentFormIsActiveOnlyWhenItsWindowIsTheActiveOne) {
  EXPECT_FALSE(IsParentFormActive(nullptr));
  fw::TCustomControl form(nullptr);
  form.SetVisible(false);
  auto* child = new fw::TCustomControl(&form);
  child->SetParent(&form);
  EXPECT_FALSE(IsParentFormActive(child));  // no window yet
  fw::TCustomControl other(nullptr);
  other.SetVisible(false);
  SetActiveWindow(form.Handle());
  // Windows may refuse to activate a hidden window, which says nothing about the helper, so the
  // test is skipped then.
  if (GetActiveWindow() != form.Handle()) GTEST_SKIP() << "a hidden window cannot be activated here";
  EXPECT_TRUE(IsParentFormActive(child));
  SetActiveWindow(other.Handle());
  EXPECT_FALSE(IsParentFormActive(child));
}

}  // namespace
}  // namespace tabulon
