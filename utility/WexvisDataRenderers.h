// Painters of a provider's items: the list extension that draws and measures a list's
// items (an item that draws itself is left to do so), the text painter, and the
// short-lived render objects it draws with. Windows only (they draw on a canvas).
#pragma once

#include "framework/vcl/Graphics.h"
#include "utility/WexvisDataProvider.h"

namespace wexvis {

// The text drawn for an item that has no text of its own.
inline constexpr const char16_t* kNoItemTextMessage = u"(item does not support the IWexvisDataItemText interface)";

class TWexvisBaseDataItemsRenderer : public TWexvisDataItemsListExtension, public IWexvisDataItemsPainter {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TAggregatedPersistent::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

  virtual void PaintItemCore(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state,
                             IWexvisDataItem* item) = 0;
  virtual fw::TSize MeasureItemCore(fw::TCanvas& canvas, IWexvisDataItem* item) = 0;

  // An index outside the list raises EWexvisDataItems with the list-index message;
  // MeasureItemAt(-1) answers TypicalItemSize.
  void DrawItemAt(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state, int index) override;
  fw::TSize MeasureItemAt(fw::TCanvas& canvas, int index) override;
  // An item that paints itself does so; any other goes to PaintItemCore / MeasureItemCore.
  void DrawOneItem(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state, IWexvisDataItem* item) override;
  fw::TSize MeasureOneItem(fw::TCanvas& canvas, IWexvisDataItem* item) override;

 protected:
  using TWexvisDataItemsListExtension::TWexvisDataItemsListExtension;
};

// Paints an item's text (or the missing-text message) at the rectangle's top left.
class TWexvisCustomDataItemsTextRenderer : public TWexvisBaseDataItemsRenderer {
 public:
  explicit TWexvisCustomDataItemsTextRenderer(TExtensibleInterfacedPersistent* list)
      : TWexvisBaseDataItemsRenderer(list) {}
  void PaintItemCore(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state, IWexvisDataItem* item) override;
  fw::TSize MeasureItemCore(fw::TCanvas& canvas, IWexvisDataItem* item) override;
  // The extent of "WyWyWyWyWyWyWyWyWyWy".
  fw::TSize TypicalItemSize(fw::TCanvas& canvas) override;
  const TWexvisClass* ClassInfo() const override;
};

// Start-up and shut-down: the text painter in the class registry.
void WexvisDataRenderersInit();
void WexvisDataRenderersDone();

// A render object lives for one drawing or measuring of one item.
class TWexvisDP_ProviderBaseRender {
 public:
  virtual ~TWexvisDP_ProviderBaseRender() = default;

  // Make a T, let it draw or measure the item, free it (also on failure).
  template <class T>
  static void RenderDraw(IWexvisDataItem* item, fw::TCanvas& canvas, TWexvisDrawState state, const fw::TRect& rect) {
    T render(item, canvas, state);
    render.TargetRect = rect;
    render.SetupRender(false);
    render.DrawTarget();
  }
  template <class T>
  static fw::TSize RenderMeasure(IWexvisDataItem* item, fw::TCanvas& canvas, TWexvisDrawState state) {
    T render(item, canvas, state);
    render.SetupRender(true);
    return render.MeasureTarget();
  }

  TIntf<IWexvisDataItem> TargetItem;
  fw::TCanvas& TargetCanvas;
  TWexvisDrawState TargetState;
  fw::TRect TargetRect;

 protected:
  TWexvisDP_ProviderBaseRender(IWexvisDataItem* item, fw::TCanvas& canvas, TWexvisDrawState state)
      : TargetItem(item), TargetCanvas(canvas), TargetState(state) {}
  virtual void SetupRender(bool forMeasuring) = 0;
  virtual void DrawTarget() = 0;
  virtual fw::TSize MeasureTarget() = 0;
};

class TWexvisDP_ProviderTextOnlyRender : public TWexvisDP_ProviderBaseRender {
 public:
  TWexvisDP_ProviderTextOnlyRender(IWexvisDataItem* item, fw::TCanvas& canvas, TWexvisDrawState state)
      : TWexvisDP_ProviderBaseRender(item, canvas, state) {}
  UnicodeString RenderText;
  bool TextMissing = false;

 protected:
  friend class TWexvisDP_ProviderBaseRender;
  void SetupRender(bool forMeasuring) override;
  void DrawTarget() override;
  fw::TSize MeasureTarget() override;
};

}  // namespace wexvis
