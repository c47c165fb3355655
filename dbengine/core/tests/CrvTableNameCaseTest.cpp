// A table data's upper-cased name, kept between look-ups, follows every change of the
// name, also to another name of the same length.
#include <gtest/gtest.h>

#include <vector>

#include "dbengine/core/tests/CrvTableFixture.h"
#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

using namespace crv;
using namespace crv::testing;

namespace {

class CrvTableNameCase : public TTableFixture {};

TEST_F(CrvTableNameCase, TheUpperCasedNameFollowsEveryRename) {
  CreateTable({{"A", adtInteger}});
  TTestTableData& table = Table();
  const std::vector<UnicodeString> names = {
      u"Orders", u"Orders", u"Orderz", u"orders", u"ORDERS", u"Ord", u"Orders_1", u"Orders_2", u"", u"x",
      u"TEMPORARY_TABLE_{0A1B2C3D-0000-0000-0000-000000000001}",
      u"TEMPORARY_TABLE_{0A1B2C3D-0000-0000-0000-000000000002}",
      u"temporary_table_{0a1b2c3d-0000-0000-0000-000000000002}",
  };
  for (const UnicodeString& name : names) {
    table.TableName = name;
    EXPECT_EQ(table.UpperCaseTableName(), fw::os::UpperCase(name)) << fw::ToUtf8(name);
    // Asked again without a change: the same.
    EXPECT_EQ(table.UpperCaseTableName(), fw::os::UpperCase(name)) << fw::ToUtf8(name);
  }
}

}  // namespace
