// The painters of provider items on a memory bitmap's canvas.
#include <gtest/gtest.h>

#include "framework/vcl/Graphics.h"
#include "utility/WexvisDataRenderers.h"
#include "utility/tests/TestProvider.h"

using namespace wexvis;

namespace {

// An item that draws and measures itself.
class SelfPainted final : public TWexvisDataItemAggregatedObject, public IWexvisDataItemPainter {
 public:
  explicit SelfPainted(TWexvisBaseDataItem* item) : TWexvisDataItemAggregatedObject(item) {}
  // Forwards to the aggregated base by its qualified name, so this class adds nothing of its own
  // to the lookup or, below, to the reference counting.
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TWexvisDataItemAggregatedObject::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  // Answers for the painter interface alone and returns false for any other. The cast comes before
  // the conversion to void* because the painter part is a second base and may lie at another
  // address than the object.
  bool GetInterface(const TGUID& iid, void** obj) override {
    if (iid == IWexvisDataItemPainter::IID) return Hand(static_cast<IWexvisDataItemPainter*>(this), obj);
    return false;
  }
  // Keeps the state for the test to read and floods the rectangle red, so a single pixel shows who
  // drew.
  void DrawSelf(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state) override {
    lastState = state;
    canvas.Brush().SetColor(fw::clRed);
    canvas.FillRect(rect);
  }
  // A fixed size that no text extent is compared with, so it can only have come from this class.
  fw::TSize MeasureSelf(fw::TCanvas&) override { return {7, 9}; }
  TWexvisDrawState lastState = 0;
};

class Renderers : public ::testing::Test {
 protected:
  // The order of adding gives the indexes used below: text is 0, self is 1 and bare is 2.
  void SetUp() override {
    provider = TIntf<test::TreeProvider>(new test::TreeProvider);
    text = provider->Add(nullptr, u"T", u"Wy");
    self = provider->Add(nullptr, u"S", u"ignored");
    painter = TAggregatedPersistentEx::CreateExtension<SelfPainted>(self);
    // This item is given no text. It enters the list through StoreItem and not through the
    // provider's Add.
    bare = TExtensibleInterfacedPersistent::Create<test::TextItem>(static_cast<IWexvisDataItems*>(provider->Root()));
    provider->Root()->StoreItem(bare);
    renderer = TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsTextRenderer>(provider->Root());
    bmp.SetSize(400, 20);
    bmp.Canvas().Font().SetName(u"Arial");
    bmp.Canvas().Font().SetColor(fw::clBlack);
  }
  void TearDown() override { provider->Close(); }

  TIntf<test::TreeProvider> provider;
  TWexvisBaseDataItem *text, *self, *bare;
  SelfPainted* painter;
  TWexvisCustomDataItemsTextRenderer* renderer;
  fw::TBitmap bmp;
};

}  // namespace

TEST_F(Renderers, TextPainterMeasuresAndDrawsItemsAndLetsSelfPaintersDraw) {
  fw::TCanvas& c = bmp.Canvas();
  // Index -1 means no particular item and measures a sample of ten "Wy" pairs.
  EXPECT_EQ(renderer->MeasureItemAt(c, -1), c.TextExtent(u"WyWyWyWyWyWyWyWyWyWy"));
  EXPECT_EQ(renderer->MeasureItemAt(c, 0), c.TextExtent(u"Wy"));
  EXPECT_EQ(renderer->MeasureItemAt(c, 1), fw::TSize(7, 9));
  // An item without text is measured by the message shown in its place.
  EXPECT_EQ(renderer->MeasureItemAt(c, 2), c.TextExtent(kNoItemTextMessage));
  try {
    // Three items make 2 the last index, so 3 must throw, with the count in the message. FAIL is
    // reached only if nothing was thrown.
    renderer->MeasureItemAt(c, 3);
    FAIL();
  } catch (const EWexvisDataItems& e) {
    EXPECT_EQ(e.Message(), u"Listenindex überschreitet das Maximum (3)");
  }
  // Measuring accepts -1, but drawing needs a real item.
  EXPECT_THROW(renderer->DrawItemAt(c, {0, 0, 10, 10}, 0, -1), EWexvisDataItems);

  renderer->DrawItemAt(c, {0, 0, 50, 20}, DrawStateFlag::odFocused, 1);
  EXPECT_EQ(c.Pixel(5, 5), fw::clRed);
  EXPECT_EQ(painter->lastState, DrawStateFlag::odFocused);

  // The painter is found from the item's list.
  TIntf<IWexvisDataItemsPainter> found;
  ASSERT_TRUE(FindItemsPainter(text, found));
  c.Brush().SetColor(fw::clWhite);
  // Wipes the red left by the self-painted item, so that whatever is not white afterwards is the
  // drawn text.
  c.FillRect({0, 0, 400, 20});
  found->DrawOneItem(c, {0, 0, 400, 20}, 0, text);
  int dark = 0;
  // Each comparison adds 0 or 1. The low bound of 5 leaves room for differences in how the font is
  // rendered.
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 20; ++y) dark += c.Pixel(x, y) != fw::clWhite;
  EXPECT_GT(dark, 5);
}

TEST_F(Renderers, ImageListsChangeTheWholeList) {
  std::vector<std::uint8_t> reasons;
  struct Listener final : IWexvisDataProviderListener {
    std::vector<std::uint8_t>* out;
    // The listener lives on the stack, so the counting methods return a constant and never delete
    // it.
    std::int32_t QueryInterface(const TGUID&, void**) override { return kENoInterface; }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    void ProviderWillChange(IWexvisDataProvider*, std::uint8_t r, IInterface*) override { out->push_back(r); }
    void ProviderDidChange(IWexvisDataProvider*, std::uint8_t r, IInterface*) override { out->push_back(r); }
    TIntf<IWexvisDataConsumer> ListeningConsumer() override { return {}; }
  } listener;
  listener.out = &reasons;
  provider->AddListener(&listener);
  auto* images = TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsImages>(provider->Root());
  auto* list = reinterpret_cast<fw::TCustomImageList*>(&bmp);  // only compared, never used
  images->SetImages(list);
  // Setting the same list again announces nothing: the first call alone gives the two entries
  // expected below, one before and one after the change.
  images->SetImages(list);
  EXPECT_EQ(images->GetImages(), list);
  EXPECT_EQ(reasons, (std::vector<std::uint8_t>{crListChanged, crListChanged}));
  // Must happen before the listener and its vector go out of scope, or the provider would keep a
  // dangling pointer.
  provider->RemoveListener(&listener);
}
