// Number fields of a data set are read from the record buffer where the table keeps them, as
// worked out once for the field and the cursor's field lists. A read must follow the lists
// as they are at that moment: the same component bound to another table whose columns of
// the same names lie elsewhere or are of other kinds, a table altered between two opens, a
// query whose columns come in another order, and null values next to values.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing {
namespace {

class CrvFieldReadTest : public TCrvOpenDatabaseLayer {
 protected:
  void SetUp() override {
    TCrvOpenDatabaseLayer::SetUp();
    RegisterDMLCommands();
    RegisterDDLCommands();
  }

  struct TColumn {
    const char16_t* Name;
    TCrvAdvancedFieldType Type;
    Int32 Size;
  };
  // A table of the columns and rows (values as text, "" for null).
  void MakeTable(const UnicodeString& name, const std::vector<TColumn>& columns,
                 const std::vector<std::vector<UnicodeString>>& rows) {
    auto t = NewTable(name);
    for (const TColumn& c : columns) t->AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    t->CreateTable();
    t->Open();
    for (const auto& row : rows) {
      t->Append();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].empty()) t->Fields()->Fields(static_cast<Int32>(i))->SetAsString(row[i]);
      t->Post();
    }
    t->Close();
  }
  void Exec(const UnicodeString& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(Db->GetDatabaseName());
    q.SetSQLText(sql);
    q.ExecSQL();
  }

  // Every row as "name=value ..." over the named fields, each value read into the field's
  // buffer (as AsString reads it; "" for null), in the data set's order.
  static std::string Rows(fw::TDataSet& d, const std::vector<const char16_t*>& names) {
    std::string out;
    for (d.First(); !d.Eof(); d.Next()) {
      for (const char16_t* n : names) {
        fw::TField* f = d.FieldByName(n);
        out += fw::ToUtf8(n) + "=" + fw::ToUtf8(f->AsString()) + (f->IsNull() ? "(null)" : "") + " ";
      }
      out += "\n";
    }
    return out;
  }
};

TEST_F(CrvFieldReadTest, NumbersAreReadAsTheListsOfEachOpenPlaceThem) {
  // The same names in both tables, at other places and of other kinds.
  MakeTable(u"ta",
            {{u"A", adtInteger, 0}, {u"B", adtLargeInt, 0}, {u"C", adtFloat, 0}, {u"D", adtByte, 0}},
            {{u"1", u"10000000000", u"1.5", u"7"}, {u"", u"2", u"", u""}, {u"-3", u"", u"2.25", u"255"}});
  MakeTable(u"tb",
            {{u"S", adtString, 5}, {u"D", adtInteger, 0}, {u"C", adtByte, 0}, {u"B", adtFloat, 0},
             {u"A", adtLargeInt, 0}},
            {{u"x", u"40", u"9", u"0.5", u"-20000000000"}, {u"", u"", u"8", u"", u"5"}});
  const std::string ta =
      "A=1 B=10000000000 C=1.5 D=7 \n"
      "A=(null) B=2 C=(null) D=(null) \n"
      "A=-3 B=(null) C=2.25 D=255 \n";
  const std::string tb =
      "A=-20000000000 B=0.5 C=9 D=40 \n"
      "A=5 B=(null) C=8 D=(null) \n";
  const std::vector<const char16_t*> all = {u"A", u"B", u"C", u"D"};

  // One table component, bound in turn to each table and to a table changed meanwhile.
  auto t = NewTable(u"ta");
  struct TStep {
    const char* Name;
    std::function<void()> Before;
    std::vector<const char16_t*> Names;
    std::string Expected;
  };
  const std::vector<TStep> steps = {
      {"first open", [] {}, all, ta},
      {"another table", [&] { t->SetTableName(u"tb"); }, all, tb},
      {"the first table again", [&] { t->SetTableName(u"ta"); }, all, ta},
      {"a column before the others dropped",
       [&] { Exec(u"ALTER TABLE ta DROP (A)"); },
       {u"B", u"C", u"D"},
       "B=10000000000 C=1.5 D=7 \nB=2 C=(null) D=(null) \nB=(null) C=2.25 D=255 \n"},
      {"a column added in front",
       [&] { Exec(u"ALTER TABLE tb ADD (Z INTEGER)"); t->SetTableName(u"tb"); },
       all, tb},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    t->Close();
    step.Before();
    t->Open();
    EXPECT_EQ(Rows(*t, step.Names), step.Expected);
  }
  t->Close();

  // A query over the columns in another order, then over the other table with the names
  // swapped between kinds, through one query component.
  TCrvQuery q(nullptr);
  q.SetDatabaseName(Db->GetDatabaseName());
  q.SetSQLText(u"SELECT D, C, B FROM ta");
  q.Open();
  EXPECT_EQ(Rows(q, {u"D", u"C", u"B"}), "D=7 C=1.5 B=10000000000 \nD=(null) C=(null) B=2 \nD=255 C=2.25 B=(null) \n");
  q.Close();
  q.SetSQLText(u"SELECT A AS D, D AS A, C FROM tb");
  q.Open();
  EXPECT_EQ(Rows(q, {u"D", u"A", u"C"}), "D=-20000000000 A=40 C=9 \nD=5 A=(null) C=8 \n");
  q.Close();
}

TEST_F(CrvFieldReadTest, TextIsReadAsTheListsOfEachOpenPlaceIt) {
  // 8-bit text columns of both kinds and several sizes, at other places in each table, with
  // values as long as the column, shorter, empty and null; and a field of the user's own
  // shorter and longer than the column it reads.
  MakeTable(u"sa", {{u"A", adtString, 8}, {u"N", adtInteger, 0}, {u"B", adtChar, 3}},
            {{u"abcdefgh", u"1", u"xyz"}, {u"", u"2", u"q"}, {u"ab", u"3", u""}});
  MakeTable(u"sb", {{u"N", adtInteger, 0}, {u"B", adtString, 12}, {u"A", adtChar, 1}},
            {{u"4", u"twelve chars", u"z"}, {u"5", u"", u""}});
  const std::string sa = "A=abcdefgh B=xyz \nA=(null) B=q \nA=ab B=(null) \n";
  const std::string sb = "A=z B=twelve chars \nA=(null) B=(null) \n";
  auto t = NewTable(u"sa");
  struct TStep {
    const char* Name;
    std::function<void()> Before;
    std::string Expected;
  };
  const std::vector<TStep> steps = {
      {"first open", [] {}, sa},
      {"another table", [&] { t->SetTableName(u"sb"); }, sb},
      {"the first table again", [&] { t->SetTableName(u"sa"); }, sa},
      {"a column before the others dropped", [&] { Exec(u"ALTER TABLE sa DROP (N)"); }, sa},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    t->Close();
    step.Before();
    t->Open();
    EXPECT_EQ(Rows(*t, {u"A", u"B"}), step.Expected);
  }
  t->Close();

  // Fields of the user's own: a short one takes what its buffer holds of the column, a long
  // one the whole value.
  for (const Int32 size : {2, 20}) {
    SCOPED_TRACE(size);
    auto own = NewTable(u"sa");
    auto* a = new fw::TStringField(own.get());
    a->SetFieldName(u"A");
    a->SetSize(size);
    a->SetDataSet(own.get());
    own->Open();
    const std::string expected =
        size == 2 ? "A=abc \nA=(null) \nA=ab \n" : "A=abcdefgh \nA=(null) \nA=ab \n";
    EXPECT_EQ(Rows(*own, {u"A"}), expected);
    own->Close();
  }

  TCrvQuery q(nullptr);
  q.SetDatabaseName(Db->GetDatabaseName());
  q.SetSQLText(u"SELECT B, A FROM sb");
  q.Open();
  EXPECT_EQ(Rows(q, {u"B", u"A"}), "B=twelve chars A=z \nB=(null) A=(null) \n");
  q.Close();
  q.SetSQLText(u"SELECT A AS B, B AS A FROM sa");
  q.Open();
  EXPECT_EQ(Rows(q, {u"B", u"A"}), "B=abcdefgh A=xyz \nB=(null) A=q \nB=ab A=(null) \n");
  q.Close();
}

// A field of the user's own stays with the component from one open to the next, at the same
// field number, while the table under it changes: its value must come from where the table
// of that open keeps it.
TEST_F(CrvFieldReadTest, AFieldOfTheUsersOwnIsReadWhereEachOpenPlacesIt) {
  // V is the first column of each table; the null bitmap before it grows by a byte with
  // the columns after it, and an altered table places it anew.
  MakeTable(u"t1", {{u"V", adtInteger, 0}, {u"W", adtInteger, 0}}, {{u"11", u"1"}, {u"", u"2"}, {u"13", u"3"}});
  std::vector<TColumn> wide = {{u"V", adtInteger, 0}};
  std::vector<UnicodeString> wideRow = {u"21"};
  for (const char16_t* n : {u"C1", u"C2", u"C3", u"C4", u"C5", u"C6", u"C7", u"C8", u"C9"}) {
    wide.push_back({n, adtInteger, 0});
    wideRow.push_back(u"5");
  }
  MakeTable(u"t2", wide, {wideRow, wideRow});
  auto t = NewTable(u"t1");
  auto* v = new fw::TIntegerField(t.get());
  v->SetFieldName(u"V");
  v->SetDataSet(t.get());
  struct TStep {
    const char* Name;
    std::function<void()> Before;
    std::string Expected;
  };
  const std::vector<TStep> steps = {
      {"first open", [] {}, "V=11 \nV=(null) \nV=13 \n"},
      {"the wide table", [&] { t->SetTableName(u"t2"); }, "V=21 \nV=21 \n"},
      {"the narrow table again", [&] { t->SetTableName(u"t1"); }, "V=11 \nV=(null) \nV=13 \n"},
      {"the narrow table widened", [&] {
         Exec(u"ALTER TABLE t1 ADD (X1 INTEGER, X2 INTEGER, X3 INTEGER, X4 INTEGER, X5 INTEGER, X6 INTEGER, X7 INTEGER)");
       }, "V=11 \nV=(null) \nV=13 \n"},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    t->Close();
    step.Before();
    t->Open();
    ASSERT_EQ(t->FieldByName(u"V"), v);
    EXPECT_EQ(Rows(*t, {u"V"}), step.Expected);
  }
  t->Close();
}

// A row changed or deleted by another component of the session between two reads of one
// data set: the next read gives the table as it is then, the changed row's new values and
// never a deleted row, also when the rows lie on one record page.
TEST_F(CrvFieldReadTest, AWalkSeesRowsChangedAndDeletedBetweenItsReads) {
  std::vector<std::vector<UnicodeString>> rows;
  for (Int32 i = 1; i <= 40; ++i) rows.push_back({fw::IntToStr(i), fw::IntToStr(i * 10)});
  MakeTable(u"tw", {{u"ID", adtInteger, 0}, {u"V", adtInteger, 0}}, rows);
  struct TCase {
    const char* Name;
    const char16_t* Change;  // run after the read of ID 5
    std::vector<Int32> Ids;  // the IDs read after ID 5, in order
    std::vector<Int32> Values;
  };
  std::vector<Int32> rest, restValues;
  for (Int32 i = 6; i <= 40; ++i) {
    rest.push_back(i);
    restValues.push_back(i * 10);
  }
  auto without = [&](std::vector<Int32> v, Int32 id) {
    v.erase(std::find(v.begin(), v.end(), id));
    return v;
  };
  auto changed = [&](Int32 id, Int32 value) {
    std::vector<Int32> v = restValues;
    v[static_cast<std::size_t>(id - 6)] = value;
    return v;
  };
  const std::vector<TCase> cases = {
      {"nothing", u"UPDATE tw SET V = V WHERE ID = 0", rest, restValues},
      {"the next row changed", u"UPDATE tw SET V = 999 WHERE ID = 6", rest, changed(6, 999)},
      {"the next row deleted", u"DELETE FROM tw WHERE ID = 6", without(rest, 6), without(restValues, 60)},
      {"a later row changed", u"UPDATE tw SET V = -1 WHERE ID = 30", rest, changed(30, -1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Exec(u"DELETE FROM tw");
    for (Int32 i = 1; i <= 40; ++i)
      Exec(u"INSERT INTO tw (ID, V) VALUES (" + fw::IntToStr(i) + u", " + fw::IntToStr(i * 10) + u")");
    auto t = NewTable(u"tw");
    t->Open();
    fw::TField* id = t->FieldByName(u"ID");
    fw::TField* v = t->FieldByName(u"V");
    while (!t->Eof() && id->AsInteger() != 5) t->Next();
    ASSERT_FALSE(t->Eof());
    Exec(c.Change);
    std::vector<Int32> ids, values;
    for (t->Next(); !t->Eof(); t->Next()) {
      ids.push_back(id->AsInteger());
      values.push_back(v->AsInteger());
    }
    EXPECT_EQ(ids, c.Ids);
    EXPECT_EQ(values, c.Values);
    t->Close();
  }
}

}  // namespace
}  // namespace crv::testing
