#include <gtest/gtest.h>

#include "grid/tests/TestGrid.h"

using namespace tabulon;
using tabulon::test::TTestGrid;

TEST(Cells, Smoke) {
  TTestGrid g;
  g.Columns().Add<TTabulonTextColumn>(u"A");
  EXPECT_EQ(g.AddRow(3), 2);
}
