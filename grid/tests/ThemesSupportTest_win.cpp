// The run-time theme binding and the grid border. Wine usually has no active theme, so
// the plain paths are the ones checked; a missing library or entry point means no themes.
#include <gtest/gtest.h>

#include "framework/vcl/Controls.h"
#include "framework/vcl/Graphics.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonThemesSupport.h"

namespace tabulon {
namespace {

TEST(ThemeBinding, AMissingLibraryOrEntryPointMeansNoThemes) {
  TThemeBinding none;
  EXPECT_FALSE(none.Bind(L"no-such-theme-library.dll"));
  EXPECT_FALSE(none.Active());
  TThemeBinding wrong;  // a library without the theme entry points
  ASSERT_TRUE(wrong.Bind(L"kernel32.dll"));
  EXPECT_EQ(wrong.IsThemeActive, nullptr);
  EXPECT_FALSE(wrong.Active());
  EXPECT_EQ(wrong.Open(nullptr, u"header"), nullptr);
  EXPECT_FALSE(wrong.DrawBackground(nullptr, nullptr, 1, 0, {0, 0, 1, 1}));
  TThemeBinding halfBound;
  ASSERT_TRUE(halfBound.Bind(L"uxtheme.dll"));
  halfBound.IsAppThemed = nullptr;
  EXPECT_FALSE(halfBound.Active());
}

class Border : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.SetVisible(false);
    window_.SetBounds(0, 0, 50, 40);
    bmp_.SetSize(50, 40);
    bmp_.Canvas().Brush().SetColor(clWhite);
    bmp_.Canvas().FillRect({0, 0, 50, 40});
  }
  fw::TCustomControl window_{nullptr};
  fw::TBitmap bmp_;
};

TEST_F(Border, OfficeStylesFrameTheWindowInTheDefaultSchemeWhateverTheTheme) {
  EXPECT_EQ(PaintThemedBorder(window_.Handle(), bmp_.Canvas().Handle(), true, true, true, 0), TBorderPaint::bpScheme);
  EXPECT_EQ(bmp_.Canvas().Pixel(0, 0), 0xCF9365);
  EXPECT_EQ(bmp_.Canvas().Pixel(49, 39), 0xCF9365);
  EXPECT_EQ(bmp_.Canvas().Pixel(25, 0), 0xCF9365);
  EXPECT_EQ(bmp_.Canvas().Pixel(1, 1), clWhite);
}

TEST_F(Border, WithoutThemesTheFrameworkBorderStays) {
  TThemeBinding noThemes;  // as where uxtheme.dll is missing
  noThemes.Bind(L"no-such-theme-library.dll");
  HWND h = window_.Handle();
  HDC dc = bmp_.Canvas().Handle();
  for (bool visualStyles : {true, false})
    EXPECT_EQ(PaintThemedBorder(h, dc, false, true, visualStyles, 0, noThemes), TBorderPaint::bpFramework);
  // An Office style without a single border, and no visual styles wanted.
  EXPECT_EQ(PaintThemedBorder(h, dc, true, false, true, 0, noThemes), TBorderPaint::bpFramework);
  EXPECT_EQ(PaintThemedBorder(h, dc, false, true, false, 0), TBorderPaint::bpFramework);
  EXPECT_FALSE(PaintThemedFrame(h, dc, u"edit", 2, noThemes));
  EXPECT_EQ(bmp_.Canvas().Pixel(0, 0), clWhite);
}

TEST_F(Border, ThemedFrameWhenThePlatformHasAnActiveTheme) {
  if (!ThemesActive()) GTEST_SKIP() << "no active theme";
  EXPECT_EQ(PaintThemedBorder(window_.Handle(), bmp_.Canvas().Handle(), false, true, true, 0), TBorderPaint::bpThemed);
  EXPECT_EQ(bmp_.Canvas().Pixel(25, 20), clWhite);  // the inside is left alone
}

TEST_F(Border, ThemedElementsDrawNothingForAClassThatDoesNotOpen) {
  EXPECT_FALSE(DrawThemedElement(window_.Handle(), bmp_.Canvas().Handle(), {0, 0, 50, 40}, 0, 1, u"NoSuchThemeClass"));
  EXPECT_EQ(bmp_.Canvas().Pixel(10, 10), clWhite);
}

}  // namespace
}  // namespace tabulon
