/*
 * Checks the metadata and SQL text helpers of the data layer: field and index definition lists,
 * parameter lists, and the functions that read a table name or a sort order out of a statement.
 * Definitions are added to a list, turned into fields attached to a data set, or copied into lists
 * that have no owner. Parameter tests run statements through ParseSQL, which rewrites the text and
 * fills the list together, then exercise values, types and copying. Database errors are compared
 * by their exact message, so rewording one breaks these tests.
 */
#include <gtest/gtest.h>

#include <random>

#include "framework/db/FieldDefs.h"
#include "framework/db/Params.h"
#include "framework/db/SqlUtils.h"
#include "framework/db/tests/MemDataSet.h"
#include "framework/db/tests/ExpectDatabaseError.h"

using namespace fw;
using fw::testing::ExpectDatabaseError;

namespace {


}  // namespace

TEST(FieldDefs, NamesAreUniqueAndNumbered) {
  fw::testing::TMemDataSet ds(nullptr);
  // This name becomes the prefix of the error messages below. The index definitions in a later
  // test have no owner, and their messages carry no prefix.
  ds.SetName(u"Tbl");
  TFieldDefs& defs = *ds.FieldDefs();
  defs.Add(u"ID", ftAutoInc, 0, true);
  defs.Add(u"Name", ftWideString, 30);
  EXPECT_EQ(defs.Count(), 2);
  // Field numbers start at 1 while the list index starts at 0, so defs[1] is field number 2.
  EXPECT_EQ(defs[1]->FieldNo(), 2);
  EXPECT_TRUE(defs.Find(u"id")->Required());
  // Names collide regardless of case, and the message quotes the spelling of the rejected name,
  // not that of the existing one.
  ExpectDatabaseError([&] { defs.Add(u"name", ftInteger); }, u"Tbl: Duplicate field name 'name'");
  ExpectDatabaseError([&] { (void)defs.Find(u"X"); }, u"Tbl: Field 'X' not found");
  ExpectDatabaseError([&] { defs.Add(u"", ftInteger); }, u"Tbl: Field name missing");
  EXPECT_EQ(defs.IndexOf(u"NAME"), 1);

  // CreateField also attaches the field to the data set it is given, which is why FindField
  // returns this same pointer without a separate add.
  TField* field = defs[1]->CreateField(&ds);
  EXPECT_EQ(field->ClassName(), u"TWideStringField");
  EXPECT_EQ(field->Size(), 30);
  EXPECT_EQ(field->DataSet(), &ds);
  EXPECT_EQ(ds.FindField(u"Name"), field);

  TFieldDefs copy(nullptr);
  copy.Assign(&defs);
  // The source is emptied before the copy is checked, so the copy must hold its own definitions.
  // Its count of 2 also shows that the rejected Adds left no entry behind.
  defs.Clear();
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[0]->Name(), u"ID");
  EXPECT_EQ(copy[0]->DataType(), ftAutoInc);
  EXPECT_TRUE(copy[0]->Required());
  EXPECT_EQ(copy[1]->Size(), 30);
}

// A definition's precision reaches the fields that have one (floating-point fields) and
// nothing else; without a precision a float field keeps its own. Reserving room changes
// neither the definitions nor the fields.
TEST(FieldDefs, CreatedFieldsTakeThePrecisionOnlyWhereTheyHaveOne) {
  fw::testing::TMemDataSet ds(nullptr);
  TFieldDefs& defs = *ds.FieldDefs();
  defs.Reserve(8);
  EXPECT_EQ(defs.Count(), 0);
  ds.Fields()->Reserve(8);
  EXPECT_EQ(ds.Fields()->Count(), 0);
  const struct {
    const char16_t* Name;
    TFieldType Type;
    Int32 Precision;
    Int32 Expected;  // the float field's precision; -1: no float field
  } cases[] = {
      {u"F7", ftFloat, 7, 7},     {u"F0", ftFloat, 0, 15}, {u"I3", ftInteger, 3, -1},
      {u"S4", ftString, 4, -1},   {u"C2", ftCurrency, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TFieldDef* def = defs.Add(c.Name, c.Type);
    def->SetPrecision(c.Precision);
    TField* field = def->CreateField(&ds);
    EXPECT_EQ(field->FieldName(), c.Name);
    EXPECT_EQ(field->DataType(), c.Type);
    EXPECT_EQ(ds.FindField(c.Name), field);
    // A currency field passes this cast too, so C2 expects its own 2. F0 expects 15 because a
    // precision of 0 counts as none given.
    auto* floatField = dynamic_cast<TFloatField*>(field);
    EXPECT_EQ(floatField ? floatField->Precision : -1, c.Expected);
  }
  EXPECT_EQ(ds.Fields()->Count(), 5);
}

TEST(IndexDefs, OptionsAndSearchesByFields) {
  // The options as the engine stores them: one bit each.
  EXPECT_EQ(TIndexOptions({TIndexOption::ixPrimary}).Bits(), 1u);
  EXPECT_EQ(TIndexOptions({TIndexOption::ixUnique}).Bits(), 2u);
  EXPECT_EQ(TIndexOptions({TIndexOption::ixDescending}).Bits(), 4u);
  EXPECT_EQ(TIndexOptions({TIndexOption::ixCaseInsensitive}).Bits(), 8u);
  EXPECT_EQ(TIndexOptions({TIndexOption::ixExpression}).Bits(), 16u);
  EXPECT_EQ(TIndexOptions({TIndexOption::ixNonMaintained}).Bits(), 32u);

  TIndexDefs defs(nullptr);
  defs.Add(u"pk", u"ID", {TIndexOption::ixPrimary});
  defs.Add(u"byName", u"Last; First", {});
  defs.Add(u"byNameCI", u"LAST", {TIndexOption::ixCaseInsensitive});
  // The wanted fields must lead the index's field list, compared without regard to case or to
  // blanks after the semicolon. "last" therefore matches "Last; First", while "First" alone
  // matches nothing.
  EXPECT_EQ(defs.GetIndexForFields(u"last")->Name, u"byName");
  // Asking for a case-insensitive index passes over byName, although it was added earlier and
  // starts with the same field.
  EXPECT_EQ(defs.GetIndexForFields(u"last", true)->Name, u"byNameCI");
  EXPECT_EQ(defs.GetIndexForFields(u"Last;First")->Name, u"byName");
  EXPECT_EQ(defs.GetIndexForFields(u"First"), nullptr);
  // An empty field list finds no index; it is not treated as a prefix of every one.
  EXPECT_EQ(defs.GetIndexForFields(u""), nullptr);
  // GetIndexForFields reports a miss with nullptr, FindIndexForFields with an error.
  ExpectDatabaseError([&] { (void)defs.FindIndexForFields(u"First"); }, u"No index for fields 'First'");
  ExpectDatabaseError([&] { (void)defs.Find(u"nope"); }, u"Index 'nope' not found");
  ExpectDatabaseError([&] { defs.Add(u"PK", u"X"); }, u"Duplicate index name 'PK'");
  TIndexDefs copy(nullptr);
  copy.Assign(&defs);
  EXPECT_EQ(copy.Find(u"pk")->Options, TIndexOptions({TIndexOption::ixPrimary}));
  EXPECT_EQ(copy.GetItemNames(), (std::vector<UnicodeString>{u"pk", u"byName", u"byNameCI"}));
}

TEST(Params, ParseSqlFindsParametersOutsideQuotes) {
  struct Case {
    const char16_t* sql;
    const char16_t* parsed;
    std::vector<UnicodeString> names;
  };
  // A doubled colon becomes one literal colon, a colon without a name stays as it is, and an
  // unclosed quote makes the rest of the text literal. A name in double quotes after the colon may
  // contain blanks and is stored without the quotes.
  const Case cases[] = {
      {u"select * from t where a = :a and b=:B_2", u"select * from t where a = ? and b=?", {u"a", u"B_2"}},
      {u"x = ':no' and \"c:d\" = :p", u"x = ':no' and \"c:d\" = ?", {u"p"}},
      {u"a::int", u"a:int", {}},
      {u"v = :\"my name\"", u"v = ?", {u"my name"}},
      {u"t = '12:30' and u = 'it''s :x'", u"t = '12:30' and u = 'it''s :x'", {}},
      {u"end :", u"end :", {}},
      {u"open 'quote :x", u"open 'quote :x", {}},
      {u":a,:a", u"?,?", {u"a", u"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.sql));
    TParams params;
    // The leftover entry must vanish in ParseSQL; otherwise it would show up in each list of names
    // below.
    params.AddParam(u"stale");
    EXPECT_EQ(params.ParseSQL(c.sql, true), c.parsed);
    std::vector<UnicodeString> names;
    // A repeated name is listed once per marker, so ":a,:a" gives two entries in the order of the
    // question marks.
    for (Int32 i = 0; i < params.Count(); ++i) names.push_back(params[i]->Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(Params, ParseSqlSurvivesDamagedText) {
  const UnicodeString base = u"select :a, ':b', \"c:\" from t where x = :\"q r\" and y::z = :w -- 'x";
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  // The written-out zero is the eighth character, so an index modulo 8 can also pick a zero unit,
  // which must not upset the parser.
  const char16_t alphabet[] = u":'\"ab ?\0";
  for (int round = 0; round < 2000; ++round) {
    UnicodeString sql = base;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which is valid for inserting at the end but not for
      // overwriting, hence the bounds checks below.
      const size_t at = random() % (sql.size() + 1);
      switch (random() % 3) {
        case 0: sql.insert(sql.begin() + static_cast<std::ptrdiff_t>(at), alphabet[random() % 8]); break;
        case 1: if (at < sql.size()) sql.erase(at, 1); break;
        default: if (at < sql.size()) sql[at] = alphabet[random() % 8]; break;
      }
    }
    TParams params;
    const UnicodeString parsed = params.ParseSQL(sql, true);
    // Every parameter became one "?" and the text never grows.
    EXPECT_LE(parsed.size(), sql.size());
    // Only an upper bound holds, because an edit may have put a literal question mark into the
    // text.
    EXPECT_LE(params.Count(), static_cast<Int32>(std::count(parsed.begin(), parsed.end(), u'?')));
  }
}

TEST(Params, TypedValuesNamesAndCopies) {
  TParams params;
  TParam* a = params.CreateParam(ftUnknown, u"A", TParamType::ptInput);
  TParam* b = params.AddParam(u"B");
  a->SetAsInteger(5);
  // The typed setter replaces ftUnknown with the type of the value.
  EXPECT_EQ(a->DataType, ftInteger);
  EXPECT_TRUE(a->Bound);
  b->SetAsString(u"x");
  EXPECT_EQ(b->DataType, ftString);
  // Null is a real value: the parameter stays bound and keeps its string type. An empty Variant,
  // assigned next, unbinds it.
  b->SetValue(Variant::Null());
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->Bound);
  EXPECT_EQ(b->DataType, ftString);
  b->SetValue(Variant());
  EXPECT_FALSE(b->Bound);
  b->SetAsBlob({1, 2});
  EXPECT_EQ(b->AsBlob(), (TBytes{1, 2}));
  EXPECT_EQ(params.ParamByName(u"a"), a);
  ExpectDatabaseError([&] { (void)params.ParamByName(u"zz"); }, u"Parameter 'zz' not found");

  TParams copy;
  copy.Assign(&params);
  EXPECT_TRUE(copy.IsEqual(params));
  // The source changes after the copy was made; the copy must still read 5 and no longer compare
  // equal.
  a->SetAsInteger(6);
  EXPECT_EQ(copy.ParamByName(u"A")->AsInteger(), 5);
  EXPECT_FALSE(copy.IsEqual(params));
  TParams target;
  target.AddParam(u"a");
  target.AddParam(u"other");
  // Values are matched by name without regard to case: "a" takes the 6 and the integer type from
  // "A", while "other" has no counterpart and stays null.
  target.AssignValues(params);
  EXPECT_EQ(target[0]->AsInteger(), 6);
  EXPECT_EQ(target[0]->DataType, ftInteger);
  EXPECT_TRUE(target[1]->IsNull());

  TIntegerField field(nullptr);
  field.SetFieldName(u"F");
  field.SetAsInteger(42);
  TParam fromField;
  fromField.Assign(&field);
  EXPECT_EQ(fromField.Name, u"F");
  EXPECT_EQ(fromField.DataType, ftInteger);
  EXPECT_EQ(fromField.AsInteger(), 42);
}

TEST(SqlUtils, TableNameAndOrderOfAStatement) {
  struct Case {
    const char16_t* sql;
    const char16_t* table;
  };
  // A name comes back only for a single source table, stripped of its quotes or brackets. A comma
  // or a join gives an empty result, as does a "from" that appears only inside a literal or a
  // comment.
  const Case cases[] = {
      {u"select * from Orders where x = 1", u"Orders"},
      {u"SELECT a FROM \"my table\" t ORDER BY a", u"my table"},
      {u"select a from [Data] as d", u"Data"},
      {u"select a from x, y", u""},
      {u"select a from x join y on x.a = y.a", u""},
      {u"select a from x t left join y on 1=1", u""},
      {u"select 'from z' as q -- from w", u""},
      {u"select 1", u""},
      {u"select * from", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table) << ToUtf8(c.sql);

  auto order = GetIndexForOrderBy(u"select * from t order by Name, \"Id\" desc;");
  ASSERT_NE(order, nullptr);
  // Fields lists both sort columns, DescFields only the descending ones.
  EXPECT_EQ(order->Fields, u"Name;Id");
  EXPECT_EQ(order->DescFields, u"Id");
  EXPECT_FALSE(order->Options.Contains(TIndexOption::ixDescending));
  // The index as a whole counts as descending only when each column does: one of two above leaves
  // the option unset, two of two here set it.
  order = GetIndexForOrderBy(u"select * from t order by a desc, b desc");
  ASSERT_NE(order, nullptr);
  EXPECT_TRUE(order->Options.Contains(TIndexOption::ixDescending));
  EXPECT_EQ(GetIndexForOrderBy(u"select * from t"), nullptr);
  // Column positions and expressions name no field, so no index can be derived from them.
  EXPECT_EQ(GetIndexForOrderBy(u"select * from t order by 2"), nullptr);
  EXPECT_EQ(GetIndexForOrderBy(u"select * from t order by a + b"), nullptr);
  EXPECT_EQ(GetIndexForOrderBy(u"select * from t order by"), nullptr);
}
