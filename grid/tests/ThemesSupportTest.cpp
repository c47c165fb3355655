// The colour-scheme table (portable).
#include <gtest/gtest.h>

#include "grid/TabulonThemesSupport.h"

namespace tabulon {
namespace {

// Looks up colours by slot and scheme in a fixed table. Scheme 0 is read as the default scheme,
// which gives the same slot 2 as scheme 2, and a gap in the table yields 0.
TEST(ColorSchemes, SchemeZeroMeansTheDefaultSchemeAndSlotThirteenRepeatsSlotTwo) {
  EXPECT_EQ(SchemeColor(2, 0), 0xCF9365);
  EXPECT_EQ(SchemeColor(2, 2), 0xCF9365);
  EXPECT_EQ(SchemeColor(13, 2), SchemeColor(2, 2));
  EXPECT_EQ(SchemeColor(13, 3), SchemeColor(2, 3));
  EXPECT_EQ(SchemeColor(5, 1), 0x3C8CFB);
  EXPECT_EQ(SchemeColor(23, 6), 0x977778);
  EXPECT_EQ(SchemeColor(15, 4), 0);  // slots not listed are empty
  EXPECT_EQ(SchemeColor(0, 1), 0);
}

// 130 comes round to 2 for slot and scheme alike. Slot 24 and scheme 7 already lie past the table.
TEST(ColorSchemes, IndexesWrapAtOneHundredTwentyEightAndAnythingOutsideTheTableIsZero) {
  EXPECT_EQ(SchemeColor(2 + 128, 2), 0xCF9365);
  EXPECT_EQ(SchemeColor(2, 2 + 128), 0xCF9365);
  const int outside[][2] = {{24, 1}, {127, 2}, {1, 7}, {1, 100}, {-1, 2}, {3, -5}};
  for (const auto& c : outside) EXPECT_EQ(SchemeColor(c[0], c[1]), 0) << c[0] << "," << c[1];
}

}  // namespace
}  // namespace tabulon
