// The visual components' units start in their fixed order and stop in the reverse one:
// after start-up the streamable classes are found by name and the drag cursors are
// registered; after shut-down neither is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/vcl/Screen.h"
#include "utility/WexvisAppStorageConsts.h"
#include "utility/WexvisStartup.h"
#include "utility/WexvisWexvisUtils.h"

namespace wexvis {
namespace {

TEST(WexvisUnits, StartInOrderAndStopLeavingNothingRegistered) {
  int count = 0;
  const TWexvisUnit* units = WexvisUnits(count);
  std::vector<std::u16string> names;
  for (int i = 0; i < count; ++i) names.push_back(units[i].Name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"WexvisTypes", u"WexvisWexkitUtils", u"WexvisWexvisUtils",
                                                 u"WexvisBrowseFolder", u"WexvisDataProvider",
                                                 u"WexvisAppStorageConsts"}));

  FinalizeWexvisUnits();  // before start-up: nothing to undo
  HICON__* stock = fw::Screen().Cursors(crMultiDrag);
  EXPECT_EQ(fw::GetClass(u"TWexvisDataConsumer"), nullptr);
  InitializeWexvisUnits();
  InitializeWexvisUnits();  // once only
  // The provider framework's classes, the consumer's and the text render object's.
  for (const char16_t* name : {u"TWexvisDataItemsList", u"TWexvisFixedDataContext", u"TWexvisDataConsumer",
                               u"TWexvisDataConsumerItemSelect", u"TWexvisCustomDataItemsTextRenderer"})
    EXPECT_NE(fw::GetClass(name), nullptr);
  EXPECT_NE(fw::Screen().Cursors(crMultiDrag), stock);
  EXPECT_EQ(AppStoragePathPropName(), u"AppStoragePath");

  FinalizeWexvisUnits();
  EXPECT_TRUE(AppStoragePathPropName().empty());
  EXPECT_EQ(fw::GetClass(u"TWexvisDataConsumer"), nullptr);
  EXPECT_EQ(fw::GetClass(u"TWexvisDataItemsList"), nullptr);
  EXPECT_EQ(fw::Screen().Cursors(crMultiDrag), stock);
}

}  // namespace
}  // namespace wexvis
