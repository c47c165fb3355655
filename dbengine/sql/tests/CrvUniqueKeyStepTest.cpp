// Stepping on from a row found through an equality on a unique key: the step finds no
// further row only when none can match. A non-unique key, a NULL key, a key that changed
// between the two steps (through another data set or another session), and a join or a
// correlated subquery that asks the same inner cursor for other keys row after row, all
// give every matching row, in both directions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::unique_key_step {
namespace {

using fw::Variant;
using Ids = std::vector<int>;

// ID, U (unique, NULL once), G (not unique), REF (the U of another row, or none).
struct TRow {
  int Id;
  Variant U;
  int G;
  Variant Ref;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = {
      {1, 5, 1, 7},   {2, Variant::Null(), 1, 7}, {3, 7, 2, 5},   {4, 11, 2, Variant::Null()},
      {5, 2, 2, 9},   {6, 9, 3, 100},             {7, 1, 3, 2},   {8, 3, 3, 2},
  };
  return rows;
}

struct CrvUniqueKeyStep : TCrvOpenDatabaseLayer {
  void SetUp() override {
    TCrvOpenDatabaseLayer::SetUp();
    Create(u"uk");
  }

  // A table of Db named name, filled with Rows().
  void Create(const UnicodeString& name) {
    auto t = NewTable(name);
    t->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    t->AdvFieldDefs().Add(u"U", adtInteger, 0, false);
    t->AdvFieldDefs().Add(u"G", adtInteger, 0, false);
    t->AdvFieldDefs().Add(u"REF", adtInteger, 0, false);
    t->AdvIndexDefs().Add(u"UK_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t->AdvIndexDefs().Add(u"BYU", u"U", fw::TIndexOptions{fw::TIndexOption::ixUnique});
    t->AdvIndexDefs().Add(u"BYUDESC", u"U",
                          fw::TIndexOptions{fw::TIndexOption::ixUnique, fw::TIndexOption::ixDescending});
    t->AdvIndexDefs().Add(u"BYG", u"G", fw::TIndexOptions{});
    t->CreateTable();
    t->Open();
    for (const TRow& r : Rows()) t->AppendRecord({r.Id, r.U, r.G, r.Ref});
    t->Close();
  }

  std::unique_ptr<TCrvTable> Filtered(const char16_t* filter, const char16_t* index,
                                      const UnicodeString& table = u"uk") {
    auto r = NewTable(table);
    if (*index) r->SetIndexName(index);
    r->SetFilterText(filter);
    r->SetFiltered(true);
    r->Open();
    return r;
  }

  static Ids Forward(TCrvTable& t) {
    Ids ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID")->AsInteger());
    return ids;
  }
  static Ids Backward(TCrvTable& t) {
    Ids ids;
    for (t.Last(); !t.Bof(); t.Prior()) ids.push_back(t.FieldByName(u"ID")->AsInteger());
    return ids;
  }

  std::string Run(const char16_t* text, const std::vector<Variant>& params = {}) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(Db->GetDatabaseName());
    q.SetSQLText(text);
    for (std::size_t i = 0; i < params.size(); ++i) {
      fw::TParam* p = q.Params()->Items(static_cast<Int32>(i));
      if (params[i].IsNull())
        p->Clear();
      else
        p->SetAsInteger(params[i].AsInteger());
    }
    return QueryRunText(q);
  }
};

TEST_F(CrvUniqueKeyStep, AFilterGivesEveryMatchingRowBothWays) {
  struct TCase {
    const char16_t* Filter;
    const char16_t* Index;  // empty: storage order
    Ids Expected;           // in the order of the index (or of storage)
  };
  const std::vector<TCase> cases = {
      {u"U = 5", u"", {1}},
      {u"U = 5", u"BYU", {1}},
      {u"U = 5", u"BYUDESC", {1}},
      {u"U = 5", u"BYG", {1}},
      {u"ID = 6", u"", {6}},
      {u"ID = 6", u"BYU", {6}},
      {u"U = 4", u"", {}},
      // Not unique: the rows of the group, however the first was found.
      {u"G = 3", u"", {6, 7, 8}},
      {u"G = 2", u"BYG", {3, 4, 5}},
      {u"G = 2", u"BYU", {5, 3, 4}},
      // More than the unique equality: the row must meet the rest too.
      {u"U = 5 AND G = 1", u"", {1}},
      {u"U = 5 AND G = 2", u"", {}},
      {u"G = 3 AND U = 1", u"BYG", {7}},
      // The unique key under OR or as a range is not one row.
      {u"U = 5 OR U = 7", u"", {1, 3}},
      {u"U = 2 OR G = 1", u"BYU", {2, 5, 1}},
      {u"U >= 5 AND U <= 9", u"BYU", {1, 3, 6}},
      {u"U IS NULL", u"", {2}},
      {u"U IS NULL", u"BYU", {2}},
      {u"U IS NULL OR U = 11", u"BYU", {2, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Filter) + " / " + fw::ToUtf8(c.Index));
    auto r = Filtered(c.Filter, c.Index);
    EXPECT_EQ(Forward(*r), c.Expected);
    EXPECT_EQ(Backward(*r), Ids(c.Expected.rbegin(), c.Expected.rend()));
    // Again on the same cursor: nothing of the first pass is taken for the second.
    EXPECT_EQ(Forward(*r), c.Expected);
  }
}

TEST_F(CrvUniqueKeyStep, ARowWhoseKeyChangedBetweenTwoStepsIsNotTakenForTheOnlyMatch) {
  struct TCase {
    const char* Name;
    const char16_t* Index;
    // What another data set does between First and Next; the IDs Next and on then give.
    int ChangeU;  // the new U of the row found first (ID 1)
    bool AddFive;  // then a new row 9 with U = 5
    Ids Then;
  };
  const std::vector<TCase> cases = {
      {"nothing changed", u"", 5, false, {}},
      {"key moved away, new row takes it", u"", 50, true, {9}},
      {"key moved away, none takes it", u"", 50, false, {}},
      {"key moved up, new row takes it, in key order", u"BYU", 6, true, {}},
      {"key moved down, new row takes it, in key order", u"BYU", 4, true, {9}},
      {"key moved up, new row takes it, descending", u"BYUDESC", 6, true, {9}},
      {"key moved down, new row takes it, descending", u"BYUDESC", 4, true, {}},
      {"nothing changed, in key order", u"BYU", 5, false, {}},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const UnicodeString table = u"uk" + fw::IntToStr(++n);
    Create(table);
    auto r = Filtered(u"U = 5", c.Index, table);
    r->First();
    ASSERT_FALSE(r->Eof());
    ASSERT_EQ(r->FieldByName(u"ID")->AsInteger(), 1);
    auto w = NewTable(table);
    w->Open();
    ASSERT_TRUE(w->Locate(u"ID", 1, {}));
    w->Edit();
    w->FieldByName(u"U")->SetAsInteger(c.ChangeU);
    w->Post();
    if (c.AddFive) w->AppendRecord({9, 5, 9, Variant::Null()});
    w->Close();
    Ids then;
    for (r->Next(); !r->Eof(); r->Next()) then.push_back(r->FieldByName(u"ID")->AsInteger());
    EXPECT_EQ(then, c.Then);
  }
}

// A row found by Locate through the unique key: the steps from it go by the filter, which
// asks no unique key.
TEST_F(CrvUniqueKeyStep, StepsFromARowLocatedByTheUniqueKeyFollowTheFilter) {
  struct TCase {
    const char16_t* Filter;
    const char16_t* Index;
    int LocateU;
    Ids After;   // the IDs Next gives from the row located
    Ids Before;  // the IDs Prior gives from it
  };
  const std::vector<TCase> cases = {
      {u"G = 3", u"", 1, {8}, {6}},
      {u"G = 3", u"BYU", 9, {}, {8, 7}},
      {u"G >= 1", u"BYG", 7, {4, 5, 6, 7, 8}, {2, 1}},
      {u"U = 7", u"", 7, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Filter) + " / " + fw::ToUtf8(c.Index));
    auto r = Filtered(c.Filter, c.Index);
    for (bool forward : {true, false}) {
      ASSERT_TRUE(r->Locate(u"U", c.LocateU, {}));
      Ids ids;
      if (forward) {
        for (r->Next(); !r->Eof(); r->Next()) ids.push_back(r->FieldByName(u"ID")->AsInteger());
      } else {
        for (r->Prior(); !r->Bof(); r->Prior()) ids.push_back(r->FieldByName(u"ID")->AsInteger());
      }
      EXPECT_EQ(ids, forward ? c.After : c.Before);
    }
  }
}

TEST_F(CrvUniqueKeyStep, JoinsSubqueriesAndNullKeysFindEveryRow) {
  struct TCase {
    const char16_t* Text;
    std::vector<Variant> Params;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      // The inner side asks for one U per outer row; neighbours ask for the same one. A
      // NULL REF meets no U, the NULL one neither: a comparison of two columns never
      // matches NULL, in a subquery as in a join.
      {u"SELECT a.ID, b.ID AS B FROM uk a JOIN uk b ON b.U = a.REF ORDER BY a.ID",
       {},
       "ID|B\n1|3\n2|3\n3|1\n5|6\n7|5\n8|5"},
      {u"SELECT ID, (SELECT COUNT(*) FROM uk b WHERE b.U = a.REF) AS N FROM uk a ORDER BY ID",
       {},
       "ID|N\n1|1\n2|1\n3|1\n4|0\n5|1\n6|0\n7|1\n8|1"},
      {u"SELECT ID FROM uk a WHERE EXISTS (SELECT ID FROM uk b WHERE b.U = a.REF) ORDER BY ID",
       {},
       "ID\n1\n2\n3\n5\n7\n8"},
      {u"SELECT ID FROM uk a WHERE NOT EXISTS (SELECT ID FROM uk b WHERE b.U = a.REF AND b.G = 2) ORDER BY ID",
       {},
       "ID\n3\n4\n5\n6"},
      {u"SELECT ID FROM uk WHERE U = :a", {7}, "ID\n3"},
      // A NULL parameter is no value, as the word NULL is: it matches no key, not even the
      // NULL one. IS NULL finds the one row whose key is NULL, and no other after it.
      {u"SELECT ID FROM uk WHERE U = :a", {Variant::Null()}, "ID"},
      {u"SELECT ID FROM uk WHERE U = :a AND G = :b", {Variant::Null(), 1}, "ID"},
      {u"SELECT ID FROM uk WHERE U IS NULL", {}, "ID\n2"},
      {u"SELECT ID FROM uk WHERE U IS NULL AND G = :b", {1}, "ID\n2"},
      {u"SELECT ID FROM uk WHERE G = :a ORDER BY ID", {2}, "ID\n3\n4\n5"},
      {u"SELECT ID FROM uk WHERE U = :a OR G = :b ORDER BY ID", {9, 1}, "ID\n1\n2\n6"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Text));
    EXPECT_EQ(Run(c.Text, c.Params), c.Expected);
  }
}

// What another session commits between two steps of a cursor: a row that took over the
// key the first row gave up is found by the next step.
class CrvUniqueKeyStepSessions : public TCrvComponentLayer {};

TEST_F(CrvUniqueKeyStepSessions, AnotherSessionsKeyChangeIsSeenByTheNextStep) {
  auto [a, b] = OpenSharedFile();
  {
    TCrvTable t(nullptr);
    t.SetSessionName(u"Alpha");
    t.SetDatabaseName(a->GetDatabaseName());
    t.SetTableName(u"uk");
    t.AdvFieldDefs().Add(u"ID", adtInteger);
    t.AdvFieldDefs().Add(u"U", adtInteger);
    t.AdvIndexDefs().Add(u"UK_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"BYU", u"U", fw::TIndexOptions{fw::TIndexOption::ixUnique});
    t.CreateTable();
    t.Open();
    for (int id = 1; id <= 4; ++id) t.AppendRecord({id, id * 10});
    t.Close();
  }
  TCrvTable reader(nullptr);
  reader.SetSessionName(u"Alpha");
  reader.SetDatabaseName(a->GetDatabaseName());
  reader.SetTableName(u"uk");
  reader.SetFilterText(u"U = 20");
  reader.SetFiltered(true);
  reader.Open();
  reader.First();
  ASSERT_FALSE(reader.Eof());
  EXPECT_EQ(reader.FieldByName(u"ID")->AsInteger(), 2);

  TCrvTable writer(nullptr);
  writer.SetSessionName(u"Beta");
  writer.SetDatabaseName(b->GetDatabaseName());
  writer.SetTableName(u"uk");
  writer.Open();
  b->StartTransaction();
  ASSERT_TRUE(writer.Locate(u"ID", 2, {}));
  writer.Edit();
  writer.FieldByName(u"U")->SetAsInteger(21);
  writer.Post();
  writer.AppendRecord({5, 20});
  b->Commit(false);
  writer.Close();

  Ids then;
  for (reader.Next(); !reader.Eof(); reader.Next()) then.push_back(reader.FieldByName(u"ID")->AsInteger());
  EXPECT_EQ(then, Ids{5});
  reader.Close();
  a->Close();
  b->Close();
}

}  // namespace
}  // namespace crv::testing::unique_key_step
