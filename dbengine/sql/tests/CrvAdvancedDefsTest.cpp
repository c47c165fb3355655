/*
 * Checks how column and index definitions travel between three forms: the advanced ones a table is
 * described with, the engine's own, and the framework's TFieldDefs and TIndexDefs. Most tests
 * build small lists in memory, run one conversion and compare types, sizes, required flags, bounds
 * and options, or the exact error raised. Going to the engine, fields are converted first, indexes
 * are built against them, and fields are converted again with the indexes to get the implied
 * constraints. The last test sends the same definitions through a table of a database, closes and
 * reopens it, and expects the constraints to be enforced and read back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/FieldDefs.h"
#include "framework/os/Os.h"

namespace crv::testing {
namespace {

using fw::TIndexOption;

TEST(CrvAdvancedDefs, EngineTypesBecomeFrameworkTypesByTheFirstRowOfTheTypeTable) {
  // Indexed by the engine's type code, so entry 7 (ftInteger) is what code 7 must become. Entry 0
  // is there to keep index and code equal; the loops start at 1 and do not compare it.
  const fw::TFieldType expected[37] = {
      fw::ftUnknown,   fw::ftFixedChar, fw::ftString,   fw::ftWideString, fw::ftWideString, fw::ftSmallint,
      fw::ftSmallint,  fw::ftInteger,   fw::ftLargeint, fw::ftWord,       fw::ftWord,       fw::ftLargeint,
      fw::ftAutoInc,   fw::ftAutoInc,   fw::ftAutoInc,  fw::ftAutoInc,    fw::ftLargeint,   fw::ftAutoInc,
      fw::ftAutoInc,   fw::ftAutoInc,   fw::ftFloat,    fw::ftFloat,      fw::ftFloat,      fw::ftBoolean,
      fw::ftCurrency,  fw::ftDate,      fw::ftTime,     fw::ftDateTime,   fw::ftTimeStamp,  fw::ftBytes,
      fw::ftVarBytes,  fw::ftBlob,      fw::ftGraphic,  fw::ftMemo,       fw::ftFmtMemo,    fw::ftWideMemo,
      fw::ftGuid};
  TCrvAdvFieldDefs adv;
  for (Byte code = 1; code <= 36; ++code) {
    // Code 7 alone is marked required, which shows that the flag travels with its own column and
    // does not spread to the others.
    adv.Add(u"f" + fw::U(std::to_string(code)), code, 0, code == 7);
  }
  fw::TFieldDefs defs(nullptr);
  AdvToFrameworkFieldDefs(adv, defs);
  ASSERT_EQ(defs.Count(), 36);
  for (int code = 1; code <= 36; ++code) {
    SCOPED_TRACE(code);
    // Codes start at 1 and positions at 0, hence code - 1: the column made with code 36 is
    // Items(35).
    EXPECT_EQ(defs.Items(code - 1)->DataType(), expected[code]);
    EXPECT_EQ(defs.Items(code - 1)->Required(), code == 7);
  }
}

TEST(CrvAdvancedDefs, FrameworkTypesBecomeEngineTypes) {
  struct Case {
    fw::TFieldType type;
    Byte code;
  };
  // Not the inverse of the table above, since several types share a code. ftFloat and ftBCD both
  // give 21, and six types end in 31. Engine code 4 becomes ftWideString, which comes back as 3,
  // so a column can change its engine type on a round trip.
  const Case cases[] = {
      {fw::ftFixedChar, 1}, {fw::ftString, 2},     {fw::ftWideString, 3},   {fw::ftSmallint, 6},
      {fw::ftInteger, 7},   {fw::ftLargeint, 8},   {fw::ftWord, 10},        {fw::ftAutoInc, 12},
      {fw::ftFloat, 21},    {fw::ftBCD, 21},       {fw::ftBoolean, 23},     {fw::ftCurrency, 24},
      {fw::ftDate, 25},     {fw::ftTime, 26},      {fw::ftDateTime, 27},    {fw::ftTimeStamp, 28},
      {fw::ftBytes, 29},    {fw::ftVarBytes, 30},  {fw::ftBlob, 31},        {fw::ftParadoxOle, 31},
      {fw::ftTypedBinary, 31}, {fw::ftDBaseOle, 31}, {fw::ftOraBlob, 31},   {fw::ftOraClob, 31},
      {fw::ftGraphic, 32},  {fw::ftMemo, 33},      {fw::ftFmtMemo, 34},     {fw::ftWideMemo, 35},
      {fw::ftGuid, 36},
  };
  fw::TFieldDefs defs(nullptr);
  // The name uses the count before the addition, giving f0, f1 and so on, so names stay distinct
  // and position i in the list matches cases[i].
  for (const Case& c : cases) defs.Add(u"f" + fw::U(std::to_string(defs.Count())), c.type, 10, c.type == fw::ftDate);
  TCrvAdvFieldDefs adv;
  FrameworkToAdvFieldDefs(defs, adv);
  TCrvFieldDefs engine;
  FrameworkToEngineFieldDefs(defs, engine);
  // The same source list went through both converters, one to advanced and one to engine
  // definitions; they must agree on the type code at every position.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(static_cast<int>(cases[i].type));
    EXPECT_EQ(adv.Items(static_cast<Int32>(i))->DataType, cases[i].code);
    EXPECT_EQ(adv.Items(static_cast<Int32>(i))->Required, cases[i].type == fw::ftDate);
    EXPECT_EQ(engine.GetItem(static_cast<Int32>(i))->AdvancedFieldType, cases[i].code);
  }

  fw::TFieldDefs unknown(nullptr);
  unknown.Add(u"adt", fw::ftADT);
  // ftADT has no engine counterpart, so the conversion raises an error instead of choosing a
  // substitute. The message carries the type's ordinal number, 26.
  ExpectCrvError([&] { FrameworkToAdvFieldDefs(unknown, adv); }, 30289, u"Unknown DataType: '26' - Native error: 30289");
}

// A table's fields as the engine knows them: id (auto-increment), name, parent, data.
struct EngineTable {
  TCrvFieldDefs Fields;
  TCrvConstraintDefs Constraints;

  EngineTable() {
    const std::pair<const char*, TCrvAdvancedFieldType> columns[] = {
        {"id", adtAutoInc}, {"name", adtWideString}, {"parent", adtInteger}, {"guid", adtGuid}};
    // ObjectIDs run from 100 to 103 in column order. Constraints refer to a column by this number,
    // not by its position: 102 is parent, at position 2.
    Int32 id = 100;
    for (const auto& [name, type] : columns) {
      TCrvFieldDef* f = Fields.Add();
      f->Name = name;
      // name is 40 long and guid 38; the other two have no size of their own and pass 0.
      f->SetDataType(type, type == adtWideString ? 40 : type == adtGuid ? 38 : 0);
      f->ObjectID = id++;
    }
  }
  // fieldID is an ObjectID such as 101. It is not looked up here, so a test can target a column
  // that does not exist and see the conversion refuse it.
  TCrvConstraintDefNotNull& NotNull(Int32 fieldID) {
    TCrvConstraintDefNotNull* c = Constraints.AddNotNull();
    c->TargetID = fieldID;
    return *c;
  }
};

// NOT NULL on id and parent, and a lower bound on parent, must each reach their own column and
// leave name and guid alone. The primary key's target, 7, is none of the column ids, and the
// conversion must accept it: a key's target is not looked up among the columns.
TEST(CrvAdvancedDefs, ATableReadBackGivesRequiredColumnsButAutoIncrementKeysStayOptionalInFieldDefs) {
  EngineTable table;
  table.NotNull(100);
  table.NotNull(102);
  TCrvConstraintDefCheck* check = table.Constraints.AddCheck();
  check->TargetID = 102;
  check->MinValue.SetAsInteger(1);
  table.Constraints.AddPrimaryKey()->TargetID = 7;

  TCrvAdvFieldDefs adv;
  // The first list holds the columns shown, the second those of the table. They are the same here,
  // so each constraint has a shown column to land on.
  EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, adv);
  ASSERT_EQ(adv.Count(), 4);
  EXPECT_TRUE(adv.Items(0)->Required);
  EXPECT_FALSE(adv.Items(1)->Required);
  EXPECT_TRUE(adv.Items(2)->Required);
  EXPECT_EQ(adv.Items(2)->MinValue.GetAsInteger(), 1);
  // The check sets a minimum only; the bound that was not given must stay null and not turn into
  // 0.
  EXPECT_TRUE(adv.Items(2)->MaxValue.IsNull());
  EXPECT_EQ(adv.Items(1)->Size, 40);
  // The engine field was given size 38; the GUID's fixed length is not reported as a size.
  EXPECT_EQ(adv.Items(3)->Size, 0);  // GUID
  // FieldNo is the engine's ObjectID (101 for name), not the position 1.
  EXPECT_EQ(adv.Items(1)->FieldNo, 101);
  EXPECT_EQ(adv.Items(0)->DataType, adtAutoInc);

  fw::TFieldDefs defs(nullptr);
  // The same NOT NULL on id that made the advanced definition required must not show here, because
  // the framework definition of an auto-increment column stays optional. parent, a plain integer,
  // keeps its flag.
  EngineToFrameworkFieldDefs(table.Fields, table.Constraints, defs);
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_FALSE(defs.Items(0)->Required());  // ftAutoInc
  EXPECT_TRUE(defs.Items(2)->Required());
  EXPECT_EQ(defs.Items(1)->Size(), 40);
  EXPECT_EQ(defs.Items(3)->Size(), 0);
  EXPECT_EQ(defs.Items(3)->DataType(), fw::ftGuid);
}

// Shown columns may be reordered, repeated or left out, so a constraint has to be matched to the
// column it belongs to and not to a position. For Shown {2, 3, 2} the 1..9 check on parent must
// appear at positions 0 and 2, and guid between them stays unconstrained.
TEST(CrvAdvancedDefs, AProjectionTakesTheConstraintsOfTheColumnsItShowsWhereverItShowsThem) {
  EngineTable table;  // 100 id, 101 name, 102 parent, 103 guid
  table.NotNull(100);
  table.NotNull(101);
  TCrvConstraintDefCheck* check = table.Constraints.AddCheck();
  check->TargetID = 102;
  check->MinValue.SetAsInteger(1);
  check->MaxValue.SetAsInteger(9);
  table.Constraints.AddPrimaryKey()->TargetID = 7;

  // The cursor's visible fields: copies of table fields in its own order, one of them twice
  // under another name, the key left out.
  struct TCase {
    // Positions in EngineTable's Fields, counted from 0: 0 is id and 3 is guid.
    std::vector<Int32> Shown;          // table positions
    std::vector<std::string> Columns;  // name, "!" when required, its bounds
  };
  const TCase cases[] = {
      {{3}, {"guid"}},
      {{2}, {"parent 1..9"}},
      {{3, 1}, {"guid", "name!"}},
      {{2, 3, 2}, {"parent 1..9", "guid", "parent_1 1..9"}},
      {{1, 0, 2, 3}, {"name!", "id!", "parent 1..9", "guid"}},
      {{1, 3, 1}, {"name!", "guid", "name_1!"}},
  };
  for (const TCase& c : cases) {
    TCrvFieldDefs visible;
    for (Int32 p : c.Shown) {
      TCrvFieldDef* def = visible.Add();
      def->Assign(*table.Fields.GetItem(p));
      // Records which table column this copy comes from; its position in visible is no longer the
      // same. For Shown {3, 1} the first copy has TableFieldNo 3.
      def->TableFieldNo = p;
      // IndexOfName finds the first field of that name. If that is not the one just added, the
      // name is already taken and the copy gets a suffix: the second parent of {2, 3, 2} is found
      // at 0 while the last position is 2, so it becomes parent_1. One suffix is enough because no
      // case shows a column more than twice.
      if (visible.IndexOfName(fw::os::AnsiToWide(def->Name)) != visible.GetCount() - 1) def->Name += "_1";
    }
    TCrvAdvFieldDefs adv;
    EngineToAdvFieldDefs(visible, table.Fields, table.Constraints, adv);
    std::vector<std::string> columns;
    for (Int32 i = 0; i < adv.Count(); ++i) {
      const TCrvAdvFieldDef& d = *adv.Items(i);
      // Folds name, flag and bounds into one text, so a whole projection compares in one step:
      // name! is required without bounds, parent 1..9 is optional with both.
      std::string column = fw::ToUtf8(d.Name) + (d.Required ? "!" : "");
      if (!d.MinValue.IsNull() || !d.MaxValue.IsNull())
        column += " " + fw::ToUtf8(d.MinValue.GetAsWideString()) + ".." + fw::ToUtf8(d.MaxValue.GetAsWideString());
      columns.push_back(column);
    }
    EXPECT_EQ(columns, c.Columns);
    // The framework's definitions mark the same columns required, but an auto-increment one.
    fw::TFieldDefs defs(nullptr);
    EngineToFrameworkFieldDefs(visible, table.Constraints, defs);
    ASSERT_EQ(defs.Count(), adv.Count());
    for (Int32 i = 0; i < defs.Count(); ++i)
      EXPECT_EQ(defs.Items(i)->Required(), adv.Items(i)->Required && adv.Items(i)->DataType != adtAutoInc) << i;
  }
}

// Field names read from the engine come out as the code page's conversion gives them:
// plain ASCII ones (also with blanks, digits, punctuation or a control unit) as well as those
// with bytes above 0x7F anywhere in them.
TEST(CrvAdvancedDefs, EngineFieldNamesComeOutAsTheCodePageConvertsThem) {
  // A hex escape takes in as many hex digits as follow it, so a literal is split where the next
  // letter is one: the e after \xdf and the b after \x01 would otherwise become part of the
  // escape.
  const std::vector<AnsiString> names = {"ID",       "a",          "Name With Blanks", "x_1$#",
                                         "\x7f" "z",  "\xe4pfel",  "Gr\xf6\xdf" "e",       "end\xff",
                                         "\x80\x81", "A\x01" "b"};
  TCrvFieldDefs fields;
  for (const AnsiString& name : names) {
    TCrvFieldDef* def = fields.Add();
    def->Name = name;
    def->AdvancedFieldType = adtInteger;
  }
  TCrvConstraintDefs constraints;
  fw::TFieldDefs defs(nullptr);
  EngineToFrameworkFieldDefs(fields, constraints, defs);
  TCrvAdvFieldDefs adv;
  EngineToAdvFieldDefs(fields, fields, constraints, adv);
  ASSERT_EQ(defs.Count(), static_cast<Int32>(names.size()));
  ASSERT_EQ(adv.Count(), static_cast<Int32>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The expected name comes from the conversion itself and not from fixed characters, so the
    // comparison holds under whatever code page is in use.
    const UnicodeString expected = fw::os::AnsiToWide(names[i]);
    EXPECT_EQ(defs.Items(static_cast<Int32>(i))->Name(), expected) << i;
    EXPECT_EQ(adv.Items(static_cast<Int32>(i))->Name, expected) << i;
  }
}

// The data set converts each name once: the advanced definitions take the names of the
// framework definitions just made from the same columns, and only a list of exactly those
// columns; any other list leaves the names to be converted from the engine's.
TEST(CrvAdvancedDefs, AdvancedDefinitionsTakeTheFrameworkNamesOnlyFromAListOfTheSameColumns) {
  EngineTable table;  // 100 id, 101 name, 102 parent, 103 guid
  table.Fields.GetItem(1)->Name = "na\xE4me";  // not ASCII in the engine's code page
  table.NotNull(101);
  TCrvConstraintDefCheck* check = table.Constraints.AddCheck();
  check->TargetID = 102;
  check->MaxValue.SetAsInteger(5);
  table.Constraints.AddPrimaryKey()->TargetID = 7;
  TCrvAdvFieldDefs expected;
  // Made without a name list, this is the reference: each case below must give the same
  // definitions, whichever list it passes.
  EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, expected);
  fw::TFieldDefs same(nullptr);
  EngineToFrameworkFieldDefs(table.Fields, table.Constraints, same);
  fw::TFieldDefs fewer(nullptr);
  fewer.Add(u"x", fw::ftInteger);
  fw::TFieldDefs more(nullptr);
  // Five names against the table's four columns. Like the single x in fewer, these differ from the
  // real names, so taking even one of them would show in the comparison of Name.
  for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) more.Add(name, fw::ftInteger);
  fw::TFieldDefs none(nullptr);
  const struct {
    const char* Label;
    const fw::TFieldDefs* Names;
  } cases[] = {{"no list", nullptr}, {"same columns", &same}, {"fewer", &fewer}, {"more", &more}, {"empty", &none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TCrvAdvFieldDefs adv;
    // The optional last argument only offers names that are already converted. Types, sizes,
    // required flags and bounds come from the engine's fields and constraints in every case.
    EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, adv, c.Names);
    ASSERT_EQ(adv.Count(), expected.Count());
    for (Int32 i = 0; i < adv.Count(); ++i) {
      const TCrvAdvFieldDef& a = *adv.Items(i);
      const TCrvAdvFieldDef& e = *expected.Items(i);
      EXPECT_EQ(a.Name, e.Name) << i;
      EXPECT_EQ(a.DataType, e.DataType) << i;
      EXPECT_EQ(a.Size, e.Size) << i;
      EXPECT_EQ(a.FieldNo, e.FieldNo) << i;
      EXPECT_EQ(a.Required, e.Required) << i;
      EXPECT_EQ(a.MaxValue.IsNull(), e.MaxValue.IsNull()) << i;
    }
    EXPECT_TRUE(adv.Items(1)->Required);
    EXPECT_EQ(adv.Items(2)->MaxValue.GetAsInteger(), 5);
    EXPECT_EQ(adv.Items(1)->Name, same.Items(1)->Name());
  }
}

TEST(CrvAdvancedDefs, ConstraintsOnUnknownColumnsOrOfUnknownKindsAreRefused) {
  TCrvAdvFieldDefs adv;
  {
    EngineTable table;
    // No column has the id 555. A NOT NULL on an unknown column raises 30032, while the check
    // constraint in the next block raises 30031, so the code tells which kind of constraint
    // failed.
    table.NotNull(555);
    ExpectCrvError([&] { EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, adv); }, 30032,
                   u"Field #555 not found - Native error: 30032");
  }
  {
    EngineTable table;
    table.Constraints.AddCheck()->TargetID = -1;
    ExpectCrvError([&] { EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, adv); }, 30031,
                   u"Field #-1 not found - Native error: 30031");
  }
  {
    // A column the table has but the cursor does not show is no error: nothing shown is
    // constrained.
    EngineTable table, wider;
    TCrvFieldDef* extra = wider.Fields.Add();
    extra->Name = "calc";
    extra->SetDataType(adtInteger, 0);
    extra->ObjectID = 900;
    table.NotNull(900);
    table.Constraints.AddCheck()->TargetID = 900;
    // Four columns are shown out of a table that has five. Both constraints on 900 find their
    // column in the second list, match none of the shown ones and are passed over.
    EngineToAdvFieldDefs(table.Fields, wider.Fields, table.Constraints, adv);
    ASSERT_EQ(adv.Count(), 4);
    for (Int32 i = 0; i < adv.Count(); ++i) {
      EXPECT_FALSE(adv.Items(i)->Required);
      EXPECT_TRUE(adv.Items(i)->MinValue.IsNull());
    }
    // Shown columns alone do not make a constraint on another one known.
    table.Constraints.Clear();
    table.NotNull(900);
    // The two lists have changed places: 900 is now among the shown columns but not in the table's
    // list. The lookup goes by the table's list, so the conversion fails.
    ExpectCrvError([&] { EngineToAdvFieldDefs(wider.Fields, table.Fields, table.Constraints, adv); }, 30032,
                   u"Field #900 not found - Native error: 30032");
  }
  {
    EngineTable table;
    auto odd = std::make_unique<TCrvConstraintDef>();
    // A plain TCrvConstraintDef with a type the conversion does not handle. It must raise an error
    // and not skip the constraint, or a table could be read back with a rule silently missing.
    odd->ConstraintType = 1;
    table.Constraints.AddItem(std::move(odd));
    ExpectCrvError([&] { EngineToAdvFieldDefs(table.Fields, table.Fields, table.Constraints, adv); }, 30039,
                   u"Not implemented yet - Native error: 30039");
  }
}

// The result module's table_info columns and indexes.
struct InfoTable {
  TCrvAdvFieldDefs Fields;
  TCrvAdvIndexDefs Indexes;
  InfoTable() {
    Fields.Add(u"info_idxID", adtAutoInc, 0, true);
    Fields.Add(u"parentID", adtInteger, 0, true);
    Fields.Add(u"when", adtDateTime);
    // The last two arguments are the compression algorithm, 1, and the compression mode, 6.
    Fields.Add(u"data", adtBlob, 0, false, 1, 6);
    Fields.Add(u"text", adtWideMemo);
  }
  // The engine field definitions (filled on first use).
  const TCrvFieldDefs& EngineFields() {
    // Converts Fields at each call, so changes made to them before the call are taken over. The
    // result lives in a member, and the returned reference is valid as long as this object. The
    // index list is empty because indexes can only be built once the fields exist; the constraints
    // are not needed here and are dropped.
    TCrvConstraintDefs c;
    TCrvIndexDefs none;
    AdvToEngineFieldDefs(Fields, none, engineFields_, c, false);
    return engineFields_;
  }

 private:
  TCrvFieldDefs engineFields_;
};

// Constraints are not written down in the advanced definitions but follow from them: a required
// column gives NOT NULL, a bound gives a check, a primary or unique index gives a key. The plain
// descending index byParent gives none.
TEST(CrvAdvancedDefs, FieldSettingsAndIndexesImplyTheirConstraints) {
  InfoTable info;
  info.Fields.Items(2)->MaxValue.SetAsInteger(5);
  info.Fields.Items(3)->BlobBlockSize = 0;
  info.Fields.Items(1)->AutoincIncrement = 3;
  info.Indexes.Add(u"pk", u"info_idxID", {TIndexOption::ixPrimary});
  info.Indexes.Add(u"byParent", u"parentID", {TIndexOption::ixDescending});
  info.Indexes.Add(u"two", u"parentID, when", {TIndexOption::ixUnique});
  // Comes after the settings above, which it has to include, and before the indexes, whose columns
  // are looked up in these fields.
  const TCrvFieldDefs& engineFields = info.EngineFields();
  TCrvIndexDefs indexes;
  AdvToEngineIndexDefs(info.Indexes, indexes, engineFields);
  ASSERT_EQ(indexes.GetCount(), 3);

  TCrvFieldDefs fields;
  TCrvConstraintDefs constraints;
  // Needs the finished engine indexes, because the key constraints are derived from them and list
  // their columns.
  AdvToEngineFieldDefs(info.Fields, indexes, fields, constraints, false);
  ASSERT_EQ(fields.GetCount(), 5);
  // A block size of 0 means none was chosen and is replaced by the default, 102400.
  EXPECT_EQ(fields.GetItem(3)->BlobBlockSize, 102400);
  EXPECT_EQ(fields.GetItem(3)->BlobCompressionAlgorithm, 1);
  EXPECT_EQ(fields.GetItem(3)->BlobCompressionMode, 6);
  EXPECT_EQ(fields.GetItem(1)->AutoincIncrement, 3);
  // The order is fixed: NOT NULL for info_idxID and parentID, the check on when, then the primary
  // key and the unique constraint in index order. The casts below rely on it.
  ASSERT_EQ(constraints.GetCount(), 5);
  EXPECT_EQ(constraints.GetItem(0)->ConstraintType, ctNotNull);
  EXPECT_EQ(static_cast<TCrvConstraintDefNotNull*>(constraints.GetItem(0))->TargetName, "info_idxID");
  EXPECT_EQ(static_cast<TCrvConstraintDefNotNull*>(constraints.GetItem(1))->TargetName, "parentID");
  auto* check = static_cast<TCrvConstraintDefCheck*>(constraints.GetItem(2));
  EXPECT_EQ(check->ConstraintType, ctCheck);
  EXPECT_EQ(check->TargetName, "when");
  EXPECT_TRUE(check->MinValue.IsNull());
  EXPECT_EQ(check->MaxValue.GetAsInteger(), 5);
  auto* pk = static_cast<TCrvConstraintDefUnique*>(constraints.GetItem(3));
  EXPECT_EQ(pk->ConstraintType, ctPrimaryKey);
  // Constraint names are built from a prefix and the column names joined with $, while TargetName
  // holds the name of the index, pk.
  EXPECT_EQ(pk->Name, "C_PK$info_idxID");
  EXPECT_EQ(pk->TargetName, "pk");
  auto* unique = static_cast<TCrvConstraintDefUnique*>(constraints.GetItem(4));
  EXPECT_EQ(unique->ConstraintType, ctUnique);
  EXPECT_EQ(unique->Name, "C_Unique$parentID$when");
  ASSERT_EQ(unique->Columns.size(), 2u);
  EXPECT_EQ(unique->Columns[1].FieldName, "when");

  // A temporary table keeps only the index constraints.
  AdvToEngineFieldDefs(info.Fields, indexes, fields, constraints, true);
  // Just the primary key and the unique constraint are left. The output lists are refilled, not
  // extended: the five constraints of the call before are gone, otherwise there would be seven.
  EXPECT_EQ(constraints.GetCount(), 2);

  TCrvAdvFieldDefs unsupported;
  unsupported.Add(u"x", 99);
  ExpectCrvError([&] { AdvToEngineFieldDefs(unsupported, indexes, fields, constraints, false); }, 30007,
                 u"Unsupported data type 'Unknown' - Native error: 30007");
}

TEST(CrvAdvancedDefs, IndexColumnsTakeTheirOptionsFromTheListsOrFromTheIndex) {
  InfoTable info;
  const TCrvFieldDefs& fields = info.EngineFields();
  struct Case {
    const char16_t* fields;
    fw::TIndexOptions options;
    const char16_t* desc;
    const char16_t* caseIns;
    const char16_t* sizes;
    // Per column: descending, case-insensitive, indexed size.
    std::vector<std::tuple<bool, bool, Int32>> columns;
  };
  // A list that is not empty replaces the index option for all columns. With ixDescending and the
  // list WHEN, parentID is ascending and only when descends; in the last case the list names a
  // column outside the index, so text loses the case-insensitive option too. Sizes go by position,
  // and a gap takes 20: 10;;30 gives 10, 20, 30. Fields may be separated by semicolons or commas,
  // with blanks around them.
  const Case cases[] = {
      {u"parentID;when", {TIndexOption::ixDescending}, u"", u"", u"", {{true, false, 20}, {true, false, 20}}},
      {u"parentID,when", {TIndexOption::ixDescending}, u"WHEN", u"", u"", {{false, false, 20}, {true, false, 20}}},
      {u" parentID , when ", {TIndexOption::ixCaseInsensitive}, u"", u"", u"7", {{false, true, 7}, {false, true, 20}}},
      {u"parentID;when;text", {}, u"text", u"PARENTID", u"10;;30", {{false, true, 10}, {false, false, 20}, {true, false, 30}}},
      {u"text", {TIndexOption::ixCaseInsensitive}, u"", u"when", u"", {{false, false, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.fields));
    TCrvIndexDef def;
    BuildEngineIndexDef(def, u"ix", c.fields, c.options, false, c.desc, c.caseIns, c.sizes, fields);
    ASSERT_EQ(def.GetColumnCount(), static_cast<Int32>(c.columns.size()));
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      EXPECT_EQ(def.GetColumn(static_cast<Int32>(i))->Descending, std::get<0>(c.columns[i]));
      EXPECT_EQ(def.GetColumn(static_cast<Int32>(i))->CaseInsensitive, std::get<1>(c.columns[i]));
      EXPECT_EQ(def.GetColumn(static_cast<Int32>(i))->MaxIndexedSize, std::get<2>(c.columns[i]));
    }
  }
  TCrvIndexDef def;
  ExpectCrvError([&] { BuildEngineIndexDef(def, u"", u"when", {}, false, u"", u"", u"", fields); }, 20048,
                 u"Invalid index name '' - Native error: 20048");
  ExpectCrvError([&] { BuildEngineIndexDef(def, u"ix", u" ", {}, false, u"", u"", u"", fields); }, 20049,
                 u"Cannot find index field '' - Native error: 20049");
  ExpectCrvError([&] { BuildEngineIndexDef(def, u"ix", u"when;nope", {}, false, u"", u"", u"", fields); }, 20050,
                 u"Cannot find index field 'nope' - Native error: 20050");
  // The column in the message is counted from 0: sizes 4;-2 fail at column 1, the second one.
  ExpectCrvError([&] { BuildEngineIndexDef(def, u"ix", u"when;text", {}, false, u"", u"", u"4;-2", fields); }, 20059,
                 u"Invalid index definition 'ix' - column 1, maximum indexed size = -2 - Native error: 20059");
  // A size that is not a number fails in the text conversion, so the caller gets the framework's
  // EConvertError and not an engine error with a native code.
  EXPECT_THROW(BuildEngineIndexDef(def, u"ix", u"when", {}, false, u"", u"", u"wide", fields), fw::EConvertError);
}

TEST(CrvAdvancedDefs, IndexDefinitionsGoRoundThroughTheEngineAndTheFramework) {
  InfoTable info;
  const TCrvFieldDefs& fields = info.EngineFields();
  info.Indexes.Add(u"byParent", u"parentID;when", {TIndexOption::ixDescending});
  info.Indexes.Add(u"pk", u"info_idxID", {TIndexOption::ixPrimary, TIndexOption::ixUnique}, false, u"", u"", u"8");
  TCrvIndexDefs engine;
  // The engine keeps direction and size per column, not per index. That is why the way back gives
  // lists: the descending option returns as DescFields parentID;when with empty Options, and the
  // sizes left open as 20;20.
  AdvToEngineIndexDefs(info.Indexes, engine, fields);
  TCrvAdvIndexDefs back;
  EngineToAdvIndexDefs(engine, back);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->Name, u"byParent");
  EXPECT_EQ(back.Items(0)->Fields, u"parentID;when");
  EXPECT_EQ(back.Items(0)->DescFields, u"parentID;when");
  EXPECT_EQ(back.Items(0)->CaseInsFields, u"");
  EXPECT_EQ(back.Items(0)->MaxIndexedSizes, u"20;20");
  EXPECT_EQ(back.Items(0)->Options, fw::TIndexOptions{});
  EXPECT_EQ(back.Items(1)->Options, (fw::TIndexOptions{TIndexOption::ixPrimary, TIndexOption::ixUnique}));
  EXPECT_EQ(back.Items(1)->MaxIndexedSizes, u"8");

  fw::TIndexDefs framework(nullptr);
  // Here the option reappears, because the descending list names all the fields of the index. pk
  // has no such list and does not get it.
  AdvToFrameworkIndexDefs(back, framework);
  ASSERT_EQ(framework.Count(), 2);
  EXPECT_TRUE(framework.Items(0)->Options.Contains(TIndexOption::ixDescending));
  EXPECT_FALSE(framework.Items(0)->Options.Contains(TIndexOption::ixCaseInsensitive));
  EXPECT_FALSE(framework.Items(1)->Options.Contains(TIndexOption::ixDescending));
  TCrvAdvIndexDefs again;
  FrameworkToAdvIndexDefs(framework, again);
  EXPECT_EQ(again.Items(0)->DescFields, u"parentID;when");
  EXPECT_TRUE(again.Items(1)->Options.Contains(TIndexOption::ixPrimary));

  // Indexes a query made are left out on request.
  back.Add(u"Temporary_Index_{1}", u"when");
  back.Add(u"scratch", u"when", {}, true);
  TCrvAdvIndexDefs kept;
  // With true, two entries are dropped: one made with the temporary flag and one recognised by its
  // name, which begins with Temporary_Index_ although the flag is not set. With false all four are
  // copied.
  kept.AssignFiltered(back, true);
  EXPECT_EQ(kept.Count(), 2);
  kept.AssignFiltered(back, false);
  EXPECT_EQ(kept.Count(), 4);
}

// An index whose descending (case-insensitive) list names all its fields shows the
// framework's descending (case-insensitive) option; the lists compare without regard to
// case and outer blanks; a partial or empty list shows neither.
TEST(CrvAdvancedDefs, WholeIndexDirectionAndCaseListsBecomeFrameworkOptions) {
  struct TCase {
    const char16_t* Fields;
    const char16_t* Desc;
    const char16_t* CaseIns;
    bool Descending, CaseInsensitive;
  };
  // Order counts: B;A names both fields of A;B but is not the same list, so no option is set. An
  // index without fields shows neither option, although its empty lists equal its empty field
  // list.
  const TCase cases[] = {
      {u"A;B", u"A;B", u"", true, false},    {u"A", u"", u"a ", false, true},   {u"A;B", u"A", u"", false, false},
      {u"A", u"", u"", false, false},        {u"A", u"A", u"a", true, true},    {u"", u"", u"", false, false},
      {u"A;B", u"", u"B;A", false, false},   {u"Name", u" name", u"", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::os::WideToAnsi(UnicodeString(c.Fields) + u"|" + c.Desc + u"|" + c.CaseIns, 65001));
    TCrvAdvIndexDefs defs;
    defs.Add(u"ix", c.Fields, {TIndexOption::ixUnique}, false, c.Desc, c.CaseIns);
    fw::TIndexDefs framework(nullptr);
    AdvToFrameworkIndexDefs(defs, framework);
    ASSERT_EQ(framework.Count(), 1);
    const fw::TIndexDef& def = *framework.Items(0);
    EXPECT_EQ(def.Options.Contains(TIndexOption::ixDescending), c.Descending);
    EXPECT_EQ(def.Options.Contains(TIndexOption::ixCaseInsensitive), c.CaseInsensitive);
    EXPECT_TRUE(def.Options.Contains(TIndexOption::ixUnique));
    // The lists are passed on as written; blanks and case are ignored for the comparison only, so
    // the list " name" keeps its leading blank.
    EXPECT_EQ(def.DescFields, UnicodeString(c.Desc));
    EXPECT_EQ(def.CaseInsFields, UnicodeString(c.CaseIns));
  }
}

TEST(CrvAdvancedDefs, DefinitionsAreNormalisedAndCheckedBeforeATableIsCreated) {
  TCrvAdvFieldDefs defs;
  // The pointers returned by Add are read again after NormalizeAdvFieldDefs, which changes the
  // definitions in place.
  TCrvAdvFieldDef* count = defs.Add(u"count", adtInteger, 4);
  count->DefaultValue.SetAsWideString(u"42");
  // An empty text means no value: it becomes null, yet takes the column's type, so MinValue ends
  // as a null integer and not as 0.
  count->MinValue.SetAsWideString(u"");
  count->MaxValue.SetAsWideString(u"99");
  TCrvAdvFieldDef* guid = defs.Add(u"guid", adtGuid, 5);
  TCrvAdvFieldDef* name = defs.Add(u"name", adtWideString, 12);
  name->DefaultValue.SetAsWideString(u"");
  // Sizes are set to what the type allows: an integer's 4 becomes 0 and a GUID's 5 becomes 38,
  // while the string keeps its 12. Values given as text are converted to the column's type, so
  // "42" becomes the integer 42.
  NormalizeAdvFieldDefs(defs);
  EXPECT_EQ(count->Size, 0);
  EXPECT_EQ(count->DefaultValue.DataType(), bdtInteger);
  EXPECT_EQ(count->DefaultValue.GetAsInteger(), 42);
  EXPECT_TRUE(count->MinValue.IsNull());
  EXPECT_EQ(count->MinValue.DataType(), bdtInteger);
  EXPECT_EQ(count->MaxValue.GetAsInteger(), 99);
  EXPECT_EQ(guid->Size, 38);
  EXPECT_EQ(name->Size, 12);
  EXPECT_TRUE(name->DefaultValue.IsNull());
  EXPECT_NO_THROW(CheckAdvFieldDefs(defs, u"t"));

  struct Case {
    const char16_t* name;
    Byte type;
    Int32 size;
    Byte algorithm, mode;
    int code;
    const char16_t* message;
  };
  // Each entry breaks one rule: a missing name, a string or byte column whose size is zero,
  // negative or too large, or a compressed blob whose mode lies outside 1..9, tried on both sides
  // with 0 and 10.
  const Case cases[] = {
      {u"", adtInteger, 0, 0, 0, 30499, u"Missing field name. FieldNo=1, table 't' - Native error: 30499"},
      {u"w", adtWideString, 0, 0, 0, 30453, u"Cannot create table 't' with field: w WIDESTRING(0) - Native error: 30453"},
      {u"b", adtVarBytes, -3, 0, 0, 30453, u"Cannot create table 't' with field: b VARBYTES(-3) - Native error: 30453"},
      {u"s", adtString, 0x7FFFFFFF, 0, 0, 30453,
       u"Cannot create table 't' with field: s STRING(2147483647) - Native error: 30453"},
      {u"m", adtMemo, 0, 2, 0, 20257,
       u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'm'. Cannot create table 't' - Native "
       u"error: 20257"},
      {u"m", adtBlob, 0, 1, 10, 20257,
       u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'm'. Cannot create table 't' - Native "
       u"error: 20257"},
  };
  for (const Case& c : cases) {
    TCrvAdvFieldDefs bad;
    // A valid column comes first, so the faulty one is at position 1; that is the FieldNo=1 in the
    // message about the missing name.
    bad.Add(u"ok", adtInteger);
    bad.Add(c.name, c.type, c.size, false, c.algorithm, c.mode);
    ExpectCrvError([&] { CheckAdvFieldDefs(bad, u"t"); }, c.code, c.message);
  }
  // An oversized column is refused before the engine computes its record.
  TCrvAdvFieldDefs huge;
  huge.Add(u"s", adtWideString, 0x7FFFFFFF);
  TCrvFieldDefs f;
  TCrvConstraintDefs c;
  // CheckAdvFieldDefs is not called here: the conversion has to refuse the column by itself.
  // 0x7FFFFFFF is the largest Int32, so adding anything to it for the record's size would
  // overflow.
  EXPECT_EQ(Raised([&] { AdvToEngineFieldDefs(huge, TCrvIndexDefs(), f, c, false); }).NativeError, 30453);
}

TEST(CrvAdvancedDefs, FieldListsFindDeleteAndCopy) {
  TCrvAdvFieldDefs defs;
  defs.Add(u"Alpha", adtInteger);
  TCrvAdvFieldDef* beta = defs.Add(u"Beta", adtString, 10, true, 0, 0);
  beta->DefaultValue.SetAsWideString(u"x");
  // Names are found without regard to case, and Find gives null for an unknown name, whereas
  // Delete raises an error for one.
  EXPECT_EQ(defs.Find(u"BETA"), beta);
  EXPECT_EQ(defs.Find(u"gamma"), nullptr);
  TCrvAdvFieldDefs copy;
  copy.Assign(defs);
  ASSERT_EQ(copy.Count(), 2);
  // Assign makes new definitions and does not share the old ones; that is why the copy still has
  // both fields after the deletion below.
  EXPECT_NE(copy.Items(1), beta);
  EXPECT_EQ(copy.Items(1)->DefaultValue.GetAsWideString(), u"x");
  EXPECT_TRUE(copy.Items(1)->Required);
  defs.Delete(u"alpha");
  EXPECT_EQ(defs.Count(), 1);
  ExpectCrvError([&] { defs.Delete(u"alpha"); }, 30349, u"Field 'alpha' not found - Native error: 30349");
  EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
}  // namespace crv::testing

// ---- Through a table of a database file ---------------------------------------------------------

namespace crv::testing {
namespace {

using CrvAdvancedDefsInATable = TCrvComponentLayer;

TEST_F(CrvAdvancedDefsInATable, TheImpliedConstraintsAreStoredEnforcedAndReadBack) {
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  {
    // The block ends the table object's life before the database is closed. The second table
    // object further down starts with no definitions of its own.
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"table_values");
    // A reference to the table's own list, so what is added here is what CreateTable uses.
    TCrvAdvFieldDefs& f = t.AdvFieldDefs();
    f.Add(u"value_idxID", adtAutoInc, 0, true);
    f.Add(u"keyID", adtInteger, 0, true);
    TCrvAdvFieldDef* status = f.Add(u"status", adtByte);
    status->MinValue.SetAsInteger(0);
    status->MaxValue.SetAsInteger(3);
    f.Add(u"name", adtWideString, 20);
    t.AdvIndexDefs().Add(u"pk", u"value_idxID", {TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"byKey", u"keyID", {TIndexOption::ixDescending});
    t.AdvIndexDefs().Add(u"byName", u"name", {TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive});
    t.CreateTable();
  }
  // Closing and reopening makes the checks below depend on what the database stored, not on
  // definitions left from the creation.
  db->Close();
  db->Open();

  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"table_values");
  t.Open();
  // NOT NULL, CHECK and UNIQUE hold for every row posted.
  const auto post = [&](bool withKey, int statusValue, const char16_t* name) {
    t.Append();
    // Without this assignment keyID stays null, which its NOT NULL must refuse. value_idxID is not
    // set in any row: it is required as well, but the engine supplies the auto-increment value.
    if (withKey) t.FieldByName(u"keyID")->SetAsInteger(1);
    t.FieldByName(u"status")->SetAsInteger(statusValue);
    t.FieldByName(u"name")->SetAsWideString(name);
    try {
      t.Post();
      return true;
    } catch (const fw::Exception&) {
      // A refused row is still being edited; Cancel discards it so that the next Append starts
      // with a new one.
      t.Cancel();
      return false;
    }
  };
  EXPECT_TRUE(post(true, 2, u"a"));
  EXPECT_FALSE(post(false, 2, u"b"));  // keyID required
  EXPECT_FALSE(post(true, 7, u"c"));   // status above 3
  EXPECT_FALSE(post(true, 1, u"A"));   // name unique without regard to case
  // The status 0 equals the minimum and is accepted, so the bound is inclusive. The post also
  // shows that the three refused rows left the table usable.
  EXPECT_TRUE(post(true, 0, u"d"));
  // Two of the five posts were accepted; no refused row may have been stored.
  EXPECT_EQ(t.RecordCount(), 2);
  t.Close();

  // Invalidate marks the definitions as outdated so that Update reads them again. The same pair is
  // needed for the indexes below, which are kept apart from the fields.
  t.FieldDefs()->Invalidate();
  t.FieldDefs()->Update();
  const TCrvAdvFieldDefs& f = t.AdvFieldDefs();
  ASSERT_EQ(f.Count(), 4);
  // The key column is required in the advanced definitions although the framework's definition of
  // the same column, checked below, is optional.
  EXPECT_TRUE(f.Items(0)->Required);
  EXPECT_TRUE(f.Items(1)->Required);
  EXPECT_FALSE(f.Items(2)->Required);
  EXPECT_EQ(f.Items(2)->MinValue.GetAsInteger(), 0);
  EXPECT_EQ(f.Items(2)->MaxValue.GetAsInteger(), 3);
  EXPECT_FALSE(t.FieldDefs()->Items(0)->Required());  // the auto-increment key
  EXPECT_TRUE(t.FieldDefs()->Items(1)->Required());

  t.IndexDefs()->Invalidate();
  t.IndexDefs()->Update();
  const TCrvAdvIndexDefs& i = t.AdvIndexDefs();
  ASSERT_EQ(i.Count(), 3);
  EXPECT_TRUE(i.Items(0)->Options.Contains(TIndexOption::ixPrimary));
  // The index was created with the descending option alone; it is read back as a list naming its
  // one column, from which the framework definition below regains the option.
  EXPECT_EQ(i.Items(1)->DescFields, u"keyID");
  EXPECT_EQ(i.Items(2)->CaseInsFields, u"name");
  EXPECT_TRUE(i.Items(2)->Options.Contains(TIndexOption::ixUnique));
  const fw::TIndexDef* byKey = t.IndexDefs()->Find(u"byKey");
  EXPECT_TRUE(byKey->Options.Contains(TIndexOption::ixDescending));
}

}  // namespace
}  // namespace crv::testing
