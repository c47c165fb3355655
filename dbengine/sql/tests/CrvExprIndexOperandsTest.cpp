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
    bool CaseInsensitive;
  };
  const std::vector<TCase> cases = {
      {u"NUM = 5", "NUM", "5", false},
      {u"5 < NUM", "NUM", "5", false},
      {u"NAME >= 'ab'", "NAME", "ab", false},
      {u"'ab' = NAME", "NAME", "ab", false},
      {u"NUM = NUM", nullptr, nullptr, false},
      {u"NUM + 1 = 5", nullptr, nullptr, false},
      {u"UPPER(NAME) = 'AB'", "NAME", "AB", true},
      {u"'ab' = LOWER(NAME)", "NAME", "ab", true},
      {u"UPPER(NAME) = 'ab'", nullptr, nullptr, false},
      {u"NAME = NULL", "NAME", "", false},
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
    const bool found = comparison->FindIndexOperands(field, value);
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
    EXPECT_EQ(comparison->CaseInsensitive, c.CaseInsensitive) << where;
  }
}

}  // namespace
