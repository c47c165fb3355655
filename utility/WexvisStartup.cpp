#include "utility/WexvisStartup.h"

#include <atomic>
#include <iterator>

#include "framework/vcl/ImgList.h"
#include "utility/WexvisAppStorageConsts.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisDataProvider.h"
#include "utility/WexvisDataRenderers.h"
#include "utility/WexvisWexvisUtils.h"

namespace wexvis {

namespace {

// The data-provider unit registers every streamable class of the framework, also those
// of the consumer and the render objects, which live in units of their own here.
void DataProviderStartUp() {
  // Item lists stream their image lists as every reference to a component is streamed:
  // by name, qualified by the loaded root that owns one of another root.
  TWexvisCustomDataItemsImages::ImageListName = [](fw::TWriter& writer, fw::TCustomImageList* list) {
    return writer.ComponentReference(list);
  };
  TWexvisCustomDataItemsImages::FindImageList = [](fw::TReader& reader, const UnicodeString& name) {
    return dynamic_cast<fw::TCustomImageList*>(reader.FindComponentReference(name));
  };
  WexvisDataProviderInit();
  WexvisDataConsumerInit();
  WexvisDataRenderersInit();
}

void DataProviderShutDown() {
  WexvisDataRenderersDone();
  WexvisDataConsumerDone();
  WexvisDataProviderDone();
  TWexvisCustomDataItemsImages::ImageListName = nullptr;
  TWexvisCustomDataItemsImages::FindImageList = nullptr;
}

// The colour tables, the support texts and the folder dialog's slots are constants or
// made on use: their units have nothing to do. The property store's names need nothing at
// start-up and are released at shut-down.
const TWexvisUnit units[] = {
    {u"WexvisTypes", nullptr, nullptr},
    {u"WexvisWexkitUtils", nullptr, nullptr},
    {u"WexvisWexvisUtils", WexvisWexvisUtilsInit, WexvisWexvisUtilsDone},
    {u"WexvisBrowseFolder", nullptr, nullptr},
    {u"WexvisDataProvider", DataProviderStartUp, DataProviderShutDown},
    {u"WexvisAppStorageConsts", nullptr, FinalizeWexvisAppStorageConsts},
};

constexpr int unitCount = static_cast<int>(std::size(units));
std::atomic<bool> started{false};
std::atomic<bool> stopped{false};

}  // namespace

const TWexvisUnit* WexvisUnits(int& count) {
  count = unitCount;
  return units;
}

void InitializeWexvisUnits() {
  if (started.exchange(true)) return;
  for (const TWexvisUnit& unit : units)
    if (unit.StartUp) unit.StartUp();
}

void FinalizeWexvisUnits() {
  if (!started || stopped.exchange(true)) return;
  for (int i = unitCount - 1; i >= 0; --i)
    if (units[i].ShutDown) units[i].ShutDown();
}

}  // namespace wexvis
