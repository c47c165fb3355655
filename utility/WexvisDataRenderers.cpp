/*
 * Draws and measures the items of a data list. A call by index checks the index, fetches the item
 * and passes it to the one-item call, which leaves the work to the item if it supports
 * IWexvisDataItemPainter and otherwise goes to the derived renderer's Core method. The text
 * renderer answers there with a render object made for that one call; its SetupRender must run
 * before DrawTarget or MeasureTarget, since it chooses the text both use.
 */
#include "utility/WexvisDataRenderers.h"

#include "framework/rtl/SysUtils.h"

namespace wexvis {

namespace {
[[noreturn]] void ListIndexError(int index) {
  throw EWexvisDataItems(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
}
}  // namespace

bool TWexvisBaseDataItemsRenderer::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItemsPainter::IID) return Hand(static_cast<IWexvisDataItemsPainter*>(this), obj);
  return false;
}

void TWexvisBaseDataItemsRenderer::DrawItemAt(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state,
                                              int index) {
  IWexvisDataItems* list = DataItems();
  // Valid indexes run from 0 to ItemTotal() - 1: with three items, 2 is drawn and 3 raises; an
  // empty list refuses every index.
  if (index < 0 || index >= list->ItemTotal()) ListIndexError(index);
  DrawOneItem(canvas, rect, state, list->ItemAt(index).Get());
}

fw::TSize TWexvisBaseDataItemsRenderer::MeasureItemAt(fw::TCanvas& canvas, int index) {
  // Answered before the list is asked for, so an empty list has a typical size too; other negative
  // indexes raise.
  if (index == -1) return TypicalItemSize(canvas);
  IWexvisDataItems* list = DataItems();
  if (index < 0 || index >= list->ItemTotal()) ListIndexError(index);
  return MeasureOneItem(canvas, list->ItemAt(index).Get());
}

void TWexvisBaseDataItemsRenderer::DrawOneItem(fw::TCanvas& canvas, const fw::TRect& rect, TWexvisDrawState state,
                                               IWexvisDataItem* item) {
  if (auto self = Supports<IWexvisDataItemPainter>(static_cast<IInterface*>(item)))
    self->DrawSelf(canvas, rect, state);
  else
    PaintItemCore(canvas, rect, state, item);
}

fw::TSize TWexvisBaseDataItemsRenderer::MeasureOneItem(fw::TCanvas& canvas, IWexvisDataItem* item) {
  if (auto self = Supports<IWexvisDataItemPainter>(static_cast<IInterface*>(item))) return self->MeasureSelf(canvas);
  return MeasureItemCore(canvas, item);
}

void TWexvisCustomDataItemsTextRenderer::PaintItemCore(fw::TCanvas& canvas, const fw::TRect& rect,
                                                       TWexvisDrawState state, IWexvisDataItem* item) {
  TWexvisDP_ProviderBaseRender::RenderDraw<TWexvisDP_ProviderTextOnlyRender>(item, canvas, state, rect);
}

fw::TSize TWexvisCustomDataItemsTextRenderer::MeasureItemCore(fw::TCanvas& canvas, IWexvisDataItem* item) {
  // The state is passed as 0 because the text's extent does not depend on it: MeasureTarget uses
  // only the canvas and RenderText.
  return TWexvisDP_ProviderBaseRender::RenderMeasure<TWexvisDP_ProviderTextOnlyRender>(item, canvas, 0);
}

fw::TSize TWexvisCustomDataItemsTextRenderer::TypicalItemSize(fw::TCanvas& canvas) {
  return canvas.TextExtent(u"WyWyWyWyWyWyWyWyWyWy");
}

// Ignores its argument, so drawing and measuring settle on the same text. An item with an empty
// text still counts as having one; only a lacking interface sets TextMissing.
void TWexvisDP_ProviderTextOnlyRender::SetupRender(bool) {
  if (auto text = Supports<IWexvisDataItemText>(TargetItem)) {
    RenderText = text->GetText();
    TextMissing = false;
  } else {
    RenderText = kNoItemTextMessage;
    TextMissing = true;
  }
}

void TWexvisDP_ProviderTextOnlyRender::DrawTarget() {
  TargetCanvas.TextRect(TargetRect, TargetRect.Left, TargetRect.Top, RenderText);
}

namespace {
const TWexvisClass kBaseRendererClass{{u"TWexvisBaseDataItemsRenderer", AggregatedPersistentExClass()}};
// The factory checks the owner first and raises a read error unless it is a TWexvisBaseDataItems,
// so no renderer is created on another kind of object.
const TWexvisClass kTextRendererClass{{u"TWexvisCustomDataItemsTextRenderer", &kBaseRendererClass},
                                      [](TExtensibleInterfacedPersistent* list) -> TAggregatedPersistentEx* {
                                        if (!dynamic_cast<TWexvisBaseDataItems*>(list))
                                          throw fw::EReadError(u"Invalid class type");
                                        return TAggregatedPersistentEx::CreateExtension<
                                            TWexvisCustomDataItemsTextRenderer>(list);
                                      }};
}  // namespace

const TWexvisClass* TWexvisCustomDataItemsTextRenderer::ClassInfo() const { return &kTextRendererClass; }
void WexvisDataRenderersInit() { fw::RegisterClass(&kTextRendererClass); }
void WexvisDataRenderersDone() { fw::UnRegisterClass(&kTextRendererClass); }

fw::TSize TWexvisDP_ProviderTextOnlyRender::MeasureTarget() { return TargetCanvas.TextExtent(RenderText); }

}  // namespace wexvis
