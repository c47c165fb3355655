// Image lists drawn into memory bitmaps: masked pixels stay out, disabled images are an
// embossed silhouette, users hear of changes through their links (once per update
// bracket), and neither a link nor a list outliving the other is left dangling.
#include <gtest/gtest.h>

#include <memory>

#include "framework/vcl/ImgList.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kMagenta = 0xFF00FF;

// A 16x16 image: a green 8x8 square at (4, 4) on magenta (the mask colour).
void GreenSquare(TBitmap& b) {
  b.SetSize(16, 16);
  b.Canvas().Brush().SetColor(kMagenta);
  b.Canvas().FillRect({0, 0, 16, 16});
  b.Canvas().Brush().SetColor(kGreen);
  b.Canvas().FillRect({4, 4, 12, 12});
}

std::unique_ptr<TBitmap> RedCanvas() {
  auto b = std::make_unique<TBitmap>();
  b->SetSize(40, 40);
  b->Canvas().Brush().SetColor(kRed);
  b->Canvas().FillRect({0, 0, 40, 40});
  return b;
}

TEST(ImageList, MaskedPixelsStayOutAndTheSourceIsUntouched) {
  TImageList list(16, 16);
  TBitmap square;
  GreenSquare(square);
  EXPECT_EQ(list.AddMasked(square, kMagenta), 0);
  EXPECT_EQ(list.AddMasked(square, kMagenta), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(square.Canvas().Pixel(0, 0), kMagenta);  // the list worked on a copy

  auto target = RedCanvas();
  list.Draw(target->Canvas(), 10, 10, 1);
  EXPECT_EQ(target->Canvas().Pixel(10, 10), kRed);  // masked corner
  EXPECT_EQ(target->Canvas().Pixel(14, 14), kGreen);
  EXPECT_EQ(target->Canvas().Pixel(21, 21), kGreen);
  EXPECT_EQ(target->Canvas().Pixel(22, 22), kRed);

  // Out of range: nothing drawn, Delete refuses.
  auto untouched = RedCanvas();
  list.Draw(untouched->Canvas(), 10, 10, 2);
  list.Draw(untouched->Canvas(), 10, 10, -1);
  EXPECT_EQ(untouched->Canvas().Pixel(14, 14), kRed);
  EXPECT_THROW(list.Delete(2), EInvalidOperation);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(ImageList, DisabledImageIsAnEmbossedSilhouette) {
  TImageList list(16, 16);
  TBitmap square;
  GreenSquare(square);
  list.AddMasked(square, kMagenta);
  auto target = RedCanvas();
  list.Draw(target->Canvas(), 10, 10, 0, false);
  TColor shadow = ColorToRGB(clBtnShadow), light = ColorToRGB(clBtnHighlight);
  EXPECT_EQ(target->Canvas().Pixel(14, 14), shadow);  // the square in the shadow colour
  EXPECT_EQ(target->Canvas().Pixel(21, 21), shadow);
  EXPECT_EQ(target->Canvas().Pixel(22, 22), light);   // its highlight one pixel down-right
  EXPECT_EQ(target->Canvas().Pixel(13, 13), kRed);    // masked pixels stay out
  EXPECT_EQ(target->Canvas().Pixel(23, 23), kRed);
}

TEST(ImageList, LinksHearEachChangeOnceAndBracketsGatherThem) {
  TImageList list(16, 16);
  int heard = 0, heardToo = 0, own = 0;
  TChangeLink link, other;
  link.OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++heard;
  };
  other.OnChange = [&](TObject*) { ++heardToo; };
  list.OnChange = [&](TObject*) { ++own; };
  list.RegisterChanges(&link);
  list.RegisterChanges(&link);  // once only
  list.RegisterChanges(&other);
  EXPECT_EQ(link.Sender(), &list);

  TBitmap square;
  GreenSquare(square);
  list.AddMasked(square, kMagenta);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(heardToo, 1);
  EXPECT_EQ(own, 1);

  list.BeginUpdate();
  list.AddMasked(square, kMagenta);
  list.Delete(0);
  EXPECT_EQ(heard, 1);
  list.EndUpdate();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(heardToo, 2);

  list.UnRegisterChanges(&other);
  EXPECT_EQ(other.Sender(), nullptr);
  list.SetSize(8, 8);  // drops the images made for the old size
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(heard, 3);
  EXPECT_EQ(heardToo, 2);
  list.Clear();  // already empty: no news
  EXPECT_EQ(heard, 3);
}

TEST(ImageList, LinkAndListMayDieInEitherOrder) {
  TBitmap square;
  GreenSquare(square);
  auto link = std::make_unique<TChangeLink>();
  {
    TImageList list(16, 16);
    {
      TChangeLink shortLived;
      list.RegisterChanges(&shortLived);
    }  // unregisters itself
    list.RegisterChanges(link.get());
    list.AddMasked(square, kMagenta);  // would reach the dead link if it were kept
  }
  EXPECT_EQ(link->Sender(), nullptr);
  link.reset();  // does not reach back into the dead list
}

TEST(ImageList, ListIsAComponentThatAnnouncesItsDeath) {
  class Holder : public TComponent {
   public:
    using TComponent::TComponent;
    TComponent* held = nullptr;

   protected:
    void Notification(TComponent* c, TOperation op) override {
      TComponent::Notification(c, op);
      if (op == TOperation::opRemove && c == held) held = nullptr;
    }
  } holder(nullptr);
  auto* list = new TImageList(nullptr);
  holder.held = list;
  list->FreeNotification(&holder);
  delete list;
  EXPECT_EQ(holder.held, nullptr);
}

}  // namespace
}  // namespace fw
