// A kept statement's WHERE tree comes back from the plan of one run and is written over by
// the copy of the next run instead of new nodes being made. The tree written over must be
// exactly what a new copy is: nothing of the run before (binding to a cursor, a constant
// narrowed for a field, a case option an index set) may stay in it, and a tree of another
// shape must never be written over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/tests/CrvExprTestCursor.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using crv::testing::TFieldCursor;

namespace {

// Takes every condition offered, keeping each one's expression until told to free them.
class TTakingAO : public TCrvAO {
 public:
  Int32 FindFields(const UnicodeString& fieldName, const UnicodeString&, bool, std::vector<Int32>* numbers, bool,
                   bool) override {
    const bool known = fieldName == u"NUM" || fieldName == u"NAME";
    if (known && numbers) numbers->push_back(fieldName == u"NUM" ? 0 : 1);
    return known ? 1 : 0;
  }
  UnicodeString LinkName(Int32 linkNo) override { return linkNo == 0 ? u"NUM" : u"NAME"; }
  TCrvAdvancedFieldType LinkType(Int32 linkNo) override { return linkNo == 0 ? adtInteger : adtString; }
  Int32 LinkSize(Int32) override { return 0; }
  void GetFieldValue(Int32, TCrvVariant& value) override { value.SetAsInteger(1); }
  void AddCondition(std::unique_ptr<TCrvExpression> condition) override { Conditions.push_back(std::move(condition)); }

  std::vector<std::unique_ptr<TCrvExpression>> Conditions;
};

std::string Bytes(const TCrvVariant& v) {
  std::string out = std::to_string(v.DataType()) + (v.IsNull() ? "/null" : "") + (v.IsReference() ? "/ref" : "");
  if (!v.IsNull()) out += "/" + std::string(static_cast<const char*>(v.Data()), static_cast<std::size_t>(v.DataSize()));
  return out;
}

// Every member a copy sets, node by node.
std::string Describe(const TCrvExprNode* n) {
  if (!n) return "nil";
  std::string out = typeid(*n).name();
  // A comparison's value is only its last result, written by each evaluation before it is
  // read: a truth value of the run before may stay, nothing else.
  const bool lastResult = ExactNode<TCrvExprNodeComparison>(n) && n->Value.DataType() == bdtLogical &&
                          !n->Value.IsReference();
  out += " op" + std::to_string(n->Operator) + (n->CaseInsensitive ? " ci" : "") + (n->PartialCompare ? " pc" : "") +
         " " + (lastResult ? Bytes(TCrvVariant()) : Bytes(n->Value));
  if (auto* f = ExactNode<TCrvExprNodeField>(n))
    out += " " + fw::ToUtf8(f->TableName + u"." + f->FieldName + u"/" + f->LinkName) + " bound" +
           std::to_string((f->Cursor ? 1 : 0) + (f->AO ? 2 : 0) + (f->RecordBuffer ? 4 : 0)) + " no" +
           std::to_string(f->FieldNo) + " at" + std::to_string(f->ValueOffset) + " t" +
           std::to_string(f->AdvancedType) + "/" + std::to_string(f->BaseType) + " size" + std::to_string(f->DataSize) +
           (f->IsOuterReference ? " outer" : "") + (f->OuterByTableName ? " byTable" : "") +
           (f->SearchFlag ? " flag" : "");
  if (auto* c = ExactNode<TCrvExprNodeConst>(n))
    out += std::string(c->NullWord ? " nullWord" : "") + " token" + std::to_string(c->ParameterToken);
  if (auto* c = ExactNode<TCrvExprNodeComparison>(n))
    out += std::string(c->NullsNeverMatch ? " nnm" : "") + " q" + std::to_string(c->Quantifier);
  out += " [";
  for (Int32 i = 0; i < n->ChildCount(); ++i) out += (i ? ", " : "") + Describe(n->Child(i));
  return out + "]";
}

// One run of a copy: planned (moved into an operator), bound to the cursor, evaluated on
// the record and, with its operator, freed. The result of the condition.
bool PlanAndRun(TCrvExpression& copy, TFieldCursor& cursor) {
  TTakingAO ao;
  copy.PushConditionsToAO(&ao, nullptr, false, false, nullptr);
  EXPECT_EQ(ao.Conditions.size(), 1u);
  if (ao.Conditions.empty()) return false;
  TCrvExpression& planned = *ao.Conditions[0];
  planned.AssignCursor(&cursor, nullptr, nullptr);
  return planned.GetBooleanValue();
}

TEST(CrvExprReuse, TheTreeOfTheRunBeforeIsWrittenOverAsANewCopyWouldBe) {
  struct TCase {
    const char16_t* Text;
    bool Reused;  // the tree comes back and serves the next copy
    bool Holds;   // for NUM = 5, NAME = 'ab'
  };
  const std::vector<TCase> cases = {
      {u"NUM = 5", true, true},
      {u"5 <> NUM", true, false},
      {u"NUM > NUM", true, false},
      {u"NUM <= 7", true, true},
      // The constant becomes 8-bit for the string field in the run: the next copy's is the
      // statement's again.
      {u"NAME = 'ab'", true, true},
      {u"'ab' < NAME", true, false},
      {u"NAME = NULL", true, false},
      // Trees with other nodes are made anew.
      {u"NUM = 5 AND NAME = 'ab'", false, true},
      {u"NUM IS NULL", false, false},
      {u"NUM BETWEEN 1 AND 9", false, true},
      {u"NUM + 1 = 6", false, true},
      // Text functions are copied with their operands.
      {u"UPPER(NAME) = 'AB'", false, true},
      {u"LOWER(NAME) <> 'ab'", false, false},
      {u"TRIM(NAME) || 'x' = 'abx'", false, true},
      {u"LENGTH(UPPER(NAME)) > 2", false, false},
  };
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}};
  cursor.SetInt(0, 5);
  cursor.SetStr(1, "ab");
  const TCrvParsedCopy parsed{};
  for (const TCase& c : cases) {
    const std::string where = fw::ToUtf8(c.Text);
    TCrvExpression statement;
    statement.ParseFilter(nullptr, c.Text, false, false);
    std::unique_ptr<TCrvExpression> freshCopy = statement.CopyParsed(parsed);
    ASSERT_NE(freshCopy, nullptr) << where;
    const std::string fresh = Describe(freshCopy->Root.get());
    TCrvExpression copy;
    const TCrvExprNode* before = nullptr;
    for (Int32 run = 0; run < 4; ++run) {
      ASSERT_TRUE(statement.CopyParsedInto(copy, parsed)) << where;
      EXPECT_EQ(Describe(copy.Root.get()), fresh) << where << " run " << run;
      // A tree served again keeps its root; a tree made anew may land on a freed one's
      // address, so only the reuse is told by the address.
      if (run >= 1 && c.Reused) {
        EXPECT_EQ(copy.Root.get(), before) << where << " run " << run;
      }
      before = copy.Root.get();
      EXPECT_EQ(PlanAndRun(copy, cursor), c.Holds) << where << " run " << run;
    }
  }
}

TEST(CrvExprReuse, ATreeOfAnotherShapeIsNeverWrittenOver) {
  // Each pair: the tree that comes back, then the statement copied over it.
  const std::vector<std::pair<const char16_t*, const char16_t*>> pairs = {
      {u"NUM = 5", u"NUM = NUM"},  {u"NUM = NUM", u"NUM = 5"}, {u"5 = NUM", u"NUM = 5"},
      {u"NUM = 5", u"NUM IS NOT NULL"}, {u"NAME = 'x'", u"NUM = 5 AND NAME = 'ab'"}, {u"NUM < 1", u"NUM > 4"},
  };
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}};
  cursor.SetInt(0, 5);
  cursor.SetStr(1, "ab");
  const TCrvParsedCopy parsed{};
  for (const auto& [first, second] : pairs) {
    const std::string where = fw::ToUtf8(UnicodeString(first) + u" then " + second);
    TCrvExpression a;
    a.ParseFilter(nullptr, first, false, false);
    TCrvExpression b;
    b.ParseFilter(nullptr, second, false, false);
    TCrvExpression copy;
    ASSERT_TRUE(a.CopyParsedInto(copy, parsed));
    ASSERT_TRUE(a.CopyParsedInto(copy, parsed));
    PlanAndRun(copy, cursor);
    ASSERT_TRUE(b.CopyParsedInto(copy, parsed)) << where;
    EXPECT_EQ(Describe(copy.Root.get()), Describe(b.CopyParsed(parsed)->Root.get())) << where;
    EXPECT_TRUE(PlanAndRun(copy, cursor)) << where;
  }
}

TEST(CrvExprReuse, ATreeStillOutOrOutlivingItsStatementIsFreedAsBefore) {
  TFieldCursor cursor{{"NUM", adtInteger}, {"NAME", adtString, 10}};
  cursor.SetInt(0, 5);
  const TCrvParsedCopy parsed{};
  TCrvExpression statement;
  statement.ParseFilter(nullptr, u"NUM = 5", false, false);
  // The plan's operator outlives the copy's expression: its tree goes with the operator.
  TTakingAO ao;
  {
    TCrvExpression copy;
    ASSERT_TRUE(statement.CopyParsedInto(copy, parsed));
    copy.PushConditionsToAO(&ao, nullptr, false, false, nullptr);
  }
  ASSERT_EQ(ao.Conditions.size(), 1u);
  ao.Conditions[0]->AssignCursor(&cursor, nullptr, nullptr);
  EXPECT_TRUE(ao.Conditions[0]->GetBooleanValue());
  ao.Conditions.clear();
  // A node taken out for a scan and not put back: the tree is not handed back in part.
  TCrvExpression copy;
  ASSERT_TRUE(statement.CopyParsedInto(copy, parsed));
  TTakingAO holder;
  copy.PushConditionsToAO(&holder, nullptr, false, false, nullptr);
  ASSERT_EQ(holder.Conditions.size(), 1u);
  holder.Conditions[0]->DetachedNodes.push_back(std::move(holder.Conditions[0]->Root));
  holder.Conditions.clear();
  ASSERT_TRUE(statement.CopyParsedInto(copy, parsed));
  EXPECT_NE(copy.Root.get(), nullptr);
  EXPECT_EQ(Describe(copy.Root.get()), Describe(statement.CopyParsed(parsed)->Root.get()));
}

}  // namespace
