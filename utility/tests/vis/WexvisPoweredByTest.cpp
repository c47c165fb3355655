// The logo link controls: their bitmaps from the program's resources, centred painting,
// the link switches and what a click does.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "utility/WexvisPoweredBy.h"
#include "utility/tests/vis/WexvisVisTestSupport.h"

namespace wexvis {
namespace {

using namespace fw;
using test::At;
using test::HostForm;

// Records the addresses it would open instead of starting a browser.
template <class Base>
class NoBrowser : public Base {
 public:
  using Base::Base;
  std::vector<UnicodeString> opened;

 protected:
  bool OpenURL(const UnicodeString& url) override {
    opened.push_back(url);
    return true;
  }
};

TEST(PoweredBy, LogosComeFromTheResourcesAtTheirSize) {
  TWexvisPoweredByWexkit kit(nullptr);
  TWexvisPoweredByWexvis vis(nullptr);
  EXPECT_EQ(kit.Width(), 195);
  EXPECT_EQ(kit.Height(), 31);
  EXPECT_EQ(vis.Width(), 209);
  EXPECT_EQ(vis.Height(), 31);
  EXPECT_EQ(kit.Cursor(), crHandPoint);
  EXPECT_TRUE(kit.URLActive());
  EXPECT_EQ(kit.URL(), kWexkitURL);
  EXPECT_EQ(vis.URL(), kWexvisURL);
  EXPECT_FALSE(kit.AutoSize());
}

TEST(PoweredBy, PaintsTheBitmapCentredAlsoWhenSmaller) {
  HostForm form;
  auto* logo = new TWexvisPoweredByWexkit(&form);
  logo->SetParent(&form);
  logo->SetBounds(10, 10, 215, 51);  // 10 pixels around the bitmap
  TBitmap shot;
  shot.SetSize(300, 200);
  form.PaintTo(shot.Canvas().Handle());
  // The logo's first column is red and its last green (see the resource).
  EXPECT_EQ(shot.Canvas().Pixel(20, 30), clRed);
  EXPECT_EQ(shot.Canvas().Pixel(20 + 194, 30), clLime);
  EXPECT_EQ(shot.Canvas().Pixel(19, 30), clWhite);
  // Smaller than the bitmap: the centre part, starting at a negative offset.
  logo->SetBounds(10, 10, 101, 31);  // offset (101 - 195) / 2 = -47
  shot.Canvas().Brush().SetColor(clWhite);
  shot.Canvas().FillRect({0, 0, 300, 200});
  form.PaintTo(shot.Canvas().Handle());
  TBitmap& bmp = logo->Bitmap();
  EXPECT_EQ(shot.Canvas().Pixel(10, 25), bmp.Canvas().Pixel(47, 15));
  EXPECT_EQ(shot.Canvas().Pixel(110, 5 + 10), bmp.Canvas().Pixel(147, 5));
  EXPECT_EQ(shot.Canvas().Pixel(111, 15), clWhite);  // nothing outside the control
}

TEST(PoweredBy, UrlAndActiveSwitchTheCursorAndAutoSizeKeepsTheBitmapSize) {
  TWexvisPoweredByWexvis logo(nullptr);
  logo.SetURL(u"");
  EXPECT_FALSE(logo.URLActive());
  EXPECT_EQ(logo.Cursor(), crDefault);
  logo.SetURLActive(true);
  EXPECT_EQ(logo.Cursor(), crHandPoint);
  logo.SetURLActive(false);
  EXPECT_EQ(logo.Cursor(), crDefault);
  logo.SetURL(u"https://example.org/");
  EXPECT_TRUE(logo.URLActive());
  EXPECT_EQ(logo.Cursor(), crHandPoint);
  logo.SetBounds(0, 0, 50, 10);
  EXPECT_EQ(logo.Width(), 50);
  logo.SetAutoSize(true);
  EXPECT_EQ(logo.Width(), 209);
  logo.SetBounds(5, 5, 50, 10);
  EXPECT_EQ(logo.BoundsRect(), Bounds(5, 5, 209, 31));
  logo.SetAlign(TAlign::alClient);  // aligned: the parent decides
  logo.SetBounds(0, 0, 50, 10);
  EXPECT_EQ(logo.Width(), 50);
}

TEST(PoweredBy, ClickOpensTheLinkOnlyWithoutAHandlerAndWhenActive) {
  HostForm form;
  auto* logo = new NoBrowser<TWexvisPoweredByWexkit>(&form);
  logo->SetParent(&form);
  logo->SetBounds(0, 0, 195, 31);
  HWND h = form.Handle();
  auto click = [&] {
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(50, 10));
    SendMessageW(h, WM_LBUTTONUP, 0, At(50, 10));
  };
  click();
  EXPECT_EQ(logo->opened, std::vector<UnicodeString>{kWexkitURL});
  int clicks = 0;
  logo->OnClick = [&](TObject*) { ++clicks; };
  click();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(logo->opened.size(), 1u);  // the handler ran instead
  logo->OnClick = nullptr;
  logo->SetURL(u"");
  logo->SetURLActive(true);  // active again, but nothing to open
  click();
  logo->SetURL(u"https://example.org/");
  logo->SetURLActive(false);
  click();
  EXPECT_EQ(logo->opened.size(), 1u);
}

TEST(PoweredBy, AContextMenuRequestOverTheLogoAsksItsEvent) {
  HostForm form;
  auto* logo = new NoBrowser<TWexvisPoweredByWexvis>(&form);
  logo->SetParent(&form);
  logo->SetBounds(20, 10, 209, 31);
  std::vector<TPoint> asked;
  logo->OnContextPopup = [&](TObject*, TPoint p, bool& handled) {
    asked.push_back(p);
    handled = true;
  };
  test::ContextMenuAt(form.Handle(), 30, 15);
  test::ContextMenuAt(form.Handle(), 5, 5);  // beside it
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].X, 10);
  EXPECT_EQ(asked[0].Y, 5);
  EXPECT_TRUE(logo->opened.empty());
}

TEST(PoweredBy, BitmapHandleIsFreedWithTheControl) {
  void* handle = nullptr;
  {
    TWexvisPoweredByWexvis logo(nullptr);
    handle = logo.Bitmap().Handle();
    EXPECT_TRUE(test::GdiAlive(handle));
  }
  EXPECT_FALSE(test::GdiAlive(handle));
}

}  // namespace
}  // namespace wexvis
