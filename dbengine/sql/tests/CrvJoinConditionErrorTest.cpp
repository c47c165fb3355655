// A condition that cannot be evaluated (a BLOB compared with a text or a number) fails a
// join with the error the same condition gives on its table alone: in the WHERE clause on
// either side, in the ON condition, in inner, left and right joins, with and without an
// index on the join key. A join that swallowed the error would report an empty result as
// success.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {
namespace {

// What running a statement to its end gave: its rows' count, or the error it raised.
struct TRunOutcome {
  // Selects which fields count: when true, NativeError and Message hold the error; when false,
  // they keep their defaults and Rows is the full count.
  bool Failed = false;
  int NativeError = 0;
  std::string Message;
  // Counted as the rows are stepped through, so after an error raised partway it holds only the
  // rows reached before it.
  int Rows = 0;
};

// Lets the assertions below stream an outcome into their failure text; a partial row count is left
// out when the run failed.
std::ostream& operator<<(std::ostream& os, const TRunOutcome& o) {
  if (o.Failed) return os << "error " << o.NativeError << " \"" << o.Message << "\"";
  return os << o.Rows << " rows, no error";
}

// Alone and Join must put the same condition on the same table, because the test compares both the
// code and the message text of their errors.
struct TConditionErrorCase {
  const char* Name;
  const char16_t* Alone;  // the condition's table by itself
  const char16_t* Join;
};

// Built once, on the first call, and shared by the test instances. The right join cases name inr
// first, so otr is the preserved side there just as it is in the left joins.
const std::vector<TConditionErrorCase>& ConditionErrorCases() {
  static const std::vector<TConditionErrorCase> list = {
      {"inner side in WHERE, LIKE", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.M LIKE 'long%'"},
      {"inner side in WHERE, number", u"SELECT ID FROM inr WHERE M = 5",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.M = 5"},
      {"inner side in WHERE with an outer filter", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE o.W = 1 AND i.M LIKE 'long%'"},
      {"outer side in WHERE", u"SELECT ID FROM otr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE o.M LIKE 'long%'"},
      {"outer side in WHERE, number", u"SELECT ID FROM otr WHERE M > 3",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE o.M > 3"},
      {"inner side in ON", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K AND i.M LIKE 'long%'"},
      {"inner side in ON, number", u"SELECT ID FROM inr WHERE M = 5",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K AND i.M = 5"},
      {"left join, inner side in WHERE", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o LEFT OUTER JOIN inr i ON i.K = o.K WHERE i.M LIKE 'long%'"},
      {"left join, inner side in ON", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o LEFT OUTER JOIN inr i ON i.K = o.K AND i.M LIKE 'long%'"},
      {"left join, outer side in WHERE", u"SELECT ID FROM otr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o LEFT OUTER JOIN inr i ON i.K = o.K WHERE o.M LIKE 'long%'"},
      {"right join, inner side in WHERE", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM inr i RIGHT JOIN otr o ON o.K = i.K WHERE i.M LIKE 'long%'"},
      {"right join, preserved side in WHERE", u"SELECT ID FROM otr WHERE M = 5",
       u"SELECT o.ID, i.ID FROM inr i RIGHT JOIN otr o ON o.K = i.K WHERE o.M = 5"},
      {"right join, in ON", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM inr i RIGHT JOIN otr o ON o.K = i.K AND i.M LIKE 'long%'"},
      {"both sides in WHERE", u"SELECT ID FROM inr WHERE M LIKE 'long%'",
       u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.M LIKE 'long%' OR o.W = 9"},
  };
  return list;
}

// Store (file or MEMORY) x whether the inner table has an index on the join key.
struct CrvJoinConditionError : TCrvComponentLayer, ::testing::WithParamInterface<std::tuple<bool, bool>> {
  std::unique_ptr<TCrvDatabase> Db;
  UnicodeString Name;

  // MEMORY tables are deleted by name, so that the next case can create inr and otr again. This
  // comes before the database object and the base layer are torn down. Name must still hold what
  // OpenStore returned.
  void TearDown() override {
    if (Name == u"MEMORY")
      for (const char16_t* name : {u"inr", u"otr"}) {
        TCrvTable t(nullptr);
        t.SetDatabaseName(Name);
        t.SetTableName(name);
        t.DeleteTable();
      }
    Db.reset();
    TCrvComponentLayer::TearDown();
  }

  // Fills a table with rows whose columns all follow from the ID: row 10 gets K = 3, W = 2 and M =
  // "long 10". Name has to be set first, since it says which store the table goes into.
  void Create(const char16_t* name, int rows, bool keyIndex) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(Name);
    t.SetTableName(name);
    t.AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    t.AdvFieldDefs().Add(u"K", adtInteger);
    t.AdvFieldDefs().Add(u"W", adtInteger);
    t.AdvFieldDefs().Add(u"M", adtBlob, 0, false, 1, 6);
    t.AdvIndexDefs().Add(UnicodeString(name) + u"_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    if (keyIndex) t.AdvIndexDefs().Add(UnicodeString(name) + u"_K", u"K", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    for (int id = 1; id <= rows; ++id) {
      t.Append();
      t.FieldByName(u"ID")->SetAsInteger(id);
      // Keys run from 0 to 6 and repeat. With 40 inner and 30 outer rows each key occurs on both
      // sides, so every outer row has a partner.
      t.FieldByName(u"K")->SetAsInteger(id % 7);
      // W stays within 0 to 3. Thus o.W = 1 leaves outer rows through which the inner condition is
      // reached, while o.W = 9 is true for no row and cannot decide the OR in place of the BLOB
      // comparison.
      t.FieldByName(u"W")->SetAsInteger(id % 4);
      // Every row gets a text, so M is never NULL; the row counts expected by the NULL tests rest
      // on this.
      t.FieldByName(u"M")->SetAsString(fw::FromUtf8((id % 2 ? "short " : "long ") + std::to_string(id)));
      t.Post();
    }
    t.Close();
  }

  // Opening and stepping both lie inside the try, so an error counts whether it comes at Open or
  // at a later row. Only ECrvException becomes an outcome; any other exception leaves Run and
  // fails the test.
  TRunOutcome Run(const char16_t* sql) {
    TRunOutcome outcome;
    TCrvQuery q(nullptr);
    q.SetDatabaseName(Name);
    q.SetSQLText(sql);
    try {
      q.Open();
      for (; !q.Eof(); q.Next()) ++outcome.Rows;
      q.Close();
    } catch (const ECrvException& e) {
      outcome.Failed = true;
      outcome.NativeError = e.NativeError;
      outcome.Message = fw::ToUtf8(e.Message());
    }
    return outcome;
  }
};

TEST_P(CrvJoinConditionError, AJoinRaisesTheErrorItsTableRaisesAlone) {
  const auto [inMemory, keyIndex] = GetParam();
  // OpenStore fills Db and returns the database name that Create, Run and TearDown use, so it has
  // to come before them.
  Name = OpenStore(inMemory, Db);
  Create(u"inr", 40, keyIndex);
  Create(u"otr", 30, false);
  for (const TConditionErrorCase& c : ConditionErrorCases()) {
    SCOPED_TRACE(std::string(c.Name) + ": " + fw::ToUtf8(c.Join));
    const TRunOutcome joined = Run(c.Join);
    const TRunOutcome alone = Run(c.Alone);
    // Both failures are checked on their own, because two successful runs would also agree with
    // each other, with code 0 and an empty message.
    EXPECT_TRUE(joined.Failed) << joined;
    EXPECT_TRUE(alone.Failed) << alone;
    // Pins the code itself; the comparison with the table alone would still pass if both
    // statements changed to the same wrong error.
    EXPECT_EQ(joined.NativeError, 30044) << joined;
    EXPECT_EQ(joined.NativeError, alone.NativeError) << joined << " / alone: " << alone;
    EXPECT_EQ(joined.Message, alone.Message);
    // The statement still runs once the error is gone: the failure left nothing behind.
    EXPECT_FALSE(Run(u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.W = 1").Failed);
  }
}

// What a BLOB's NULL test gives stays defined: no error, the rows as without the test.
TEST_P(CrvJoinConditionError, ABlobsNullTestStillGivesRows) {
  const auto [inMemory, keyIndex] = GetParam();
  Name = OpenStore(inMemory, Db);
  Create(u"inr", 40, keyIndex);
  Create(u"otr", 30, false);
  // The baseline is 172 pairs: keys 1 and 2 give 5 * 6 each, keys 3 to 5 give 4 * 6 each, and keys
  // 0 and 6 give 4 * 5 each.
  const TRunOutcome all = Run(u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K");
  ASSERT_FALSE(all.Failed) << all;
  // With an empty baseline the equal counts below would prove nothing.
  ASSERT_GT(all.Rows, 0);
  // The left join can be held to the inner join's count because no outer row lacks a partner, so
  // it adds no row with a NULL inner side.
  for (const char16_t* sql : {u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.M IS NOT NULL",
                              u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K AND o.M IS NOT NULL",
                              u"SELECT o.ID, i.ID FROM otr o LEFT OUTER JOIN inr i ON i.K = o.K WHERE NOT (o.M IS NULL)"}) {
    SCOPED_TRACE(fw::ToUtf8(sql));
    const TRunOutcome rows = Run(sql);
    EXPECT_FALSE(rows.Failed) << rows;
    EXPECT_EQ(rows.Rows, all.Rows);
  }
  const TRunOutcome none = Run(u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K WHERE i.M IS NULL");
  EXPECT_FALSE(none.Failed) << none;
  EXPECT_EQ(none.Rows, 0);
}

// Gives four instances; the order of the two Bool generators must match the tuple that the tests
// unpack, store first and index second.
INSTANTIATE_TEST_SUITE_P(StoresAndIndexes, CrvJoinConditionError,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           // Joins the two parts into a name such as MemoryKeyIndex or
                           // FileNoIndex; test names must be unique and made of letters, digits or
                           // underscores.
                           return std::string(std::get<0>(info.param) ? "Memory" : "File") +
                                  (std::get<1>(info.param) ? "KeyIndex" : "NoIndex");
                         });

}  // namespace
}  // namespace crv::testing
