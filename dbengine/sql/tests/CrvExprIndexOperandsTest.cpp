// The operands of a comparison that an index can serve: a column of the scanned data (or
// UPPER / LOWER of one) on one side, a constant or a reference to the enclosing query on
// the other. The usual column-and-constant shape is settled by a shortcut that must give
// what the general steps give for every shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/tests/CrvExprTestCursor.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using crv::testing::TFieldCursor;

namespace {

TEST(CrvExprIndexOperands, EveryShapeGivesItsFieldAndValue) {
  struct TCase {
    const char16_t* Text;
    const char* Field;  // null: no operands
    const char* Value;
  };
  const std::vector<TCase> cases = {
      {u"NUM = 5", "NUM", "5"},
      {u"5 < NUM", "NUM", "5"},
      {u"NAME >= 'ab'", "NAME", "ab"},
      {u"'ab' = NAME", "NAME", "ab"},
      {u"NUM = NUM", nullptr, nullptr},
      {u"NUM + 1 = 5", nullptr, nullptr},
      {u"UPPER(NAME) = 'AB'", "NAME", "AB"},
      {u"'ab' = LOWER(NAME)", "NAME", "ab"},
      {u"UPPER(NAME) <= 'AB'", "NAME", "AB"},
      {u"UPPER(NAME) = 'ab'", nullptr, nullptr},
      {u"NAME = NULL", "NAME", ""},
  };
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}};
  for (const TCase& c : cases) {
    const std::string where = fw::ToUtf8(c.Text);
    TCrvExpression e;
    e.ParseFilter(&cursor, c.Text, false, false);
    auto* comparison = ExactNode<TCrvExprNodeComparison>(e.Root.get());
    ASSERT_NE(comparison, nullptr) << where;
    TCrvExprNodeField* field = nullptr;
    TCrvExprNode* value = nullptr;
    const bool caseInsensitive = comparison->CaseInsensitive;
    const bool found = comparison->FindIndexOperands(field, value);
    // Looking for operands never changes how the comparison compares.
    EXPECT_EQ(comparison->CaseInsensitive, caseInsensitive) << where;
    EXPECT_EQ(found, c.Field != nullptr) << where;
    if (!c.Field) {
      EXPECT_EQ(field, nullptr) << where;
      EXPECT_EQ(value, nullptr) << where;
      continue;
    }
    ASSERT_NE(field, nullptr) << where;
    ASSERT_NE(value, nullptr) << where;
    EXPECT_EQ(fw::ToUtf8(field->FieldName), c.Field) << where;
    EXPECT_NE(ExactNode<TCrvExprNodeConst>(value), nullptr) << where;
    const TCrvVariant* v = value->GetValue();
    EXPECT_EQ(v->IsNull() ? std::string() : fw::ToUtf8(v->GetAsWideString()), c.Value) << where;
  }
}

}  // namespace
