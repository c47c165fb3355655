// Results that a SELECT fills in the order its input gives the rows (no ORDER BY): every
// row comes out once, for results of every size around the number of rows posted at a
// time, from a plain filtered scan, a join on an indexed column and TOP; an error in a
// later row's value is the statement's error, and the database answers right after it.
// On a database file and on MEMORY tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"

namespace crv::testing {
namespace {

constexpr int kCustomers = 900;
constexpr int kOrdersPerCustomer = 3;

struct CrvResultFill : TCrvComponentLayer, ::testing::WithParamInterface<bool> {
  std::unique_ptr<TCrvDatabase> Db;
  UnicodeString DatabaseName;

  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    DatabaseName = OpenStore(GetParam(), Db);
    {
      TCrvTable t(nullptr);
      t.SetDatabaseName(DatabaseName);
      t.SetTableName(u"CUST");
      t.AdvFieldDefs().Add(u"ID", adtInteger, 0);
      t.AdvFieldDefs().Add(u"REGION", adtInteger, 0);
      t.AdvFieldDefs().Add(u"NAME", adtString, 20);
      t.AdvIndexDefs().Add(u"CUST_ID", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
      t.CreateTable();
      t.Open();
      // The rows go into the file in one commit: a commit per row was most of the case.
      if (Db) Db->StartTransaction();
      for (int i = 0; i < kCustomers; ++i) {
        t.Append();
        t.Fields()->Fields(0)->SetAsInteger(i);
        t.Fields()->Fields(1)->SetAsInteger(i % 7);
        t.Fields()->Fields(2)->SetAsString(u"c" + fw::os::AnsiToWide(std::to_string(i)));
        t.Post();
      }
      if (Db) Db->Commit();
    }
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(u"ORD");
    t.AdvFieldDefs().Add(u"ID", adtInteger, 0);
    t.AdvFieldDefs().Add(u"CUST", adtInteger, 0);
    t.AdvIndexDefs().Add(u"ORD_ID", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"ORD_CUST", u"CUST", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    if (Db) Db->StartTransaction();
    for (int i = 0; i < kCustomers * kOrdersPerCustomer; ++i) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(i);
      t.Fields()->Fields(1)->SetAsInteger((i * 7) % kCustomers);  // a customer's orders lie apart
      t.Post();
    }
    if (Db) Db->Commit();
  }
  void TearDown() override {
    if (GetParam()) DeleteMemoryTables({u"CUST", u"ORD"});
    if (Db) Db->Close();
    Db.reset();
    TCrvComponentLayer::TearDown();
  }

  // The rows of sql as text, sorted (the statements here ask for no order).
  std::vector<std::string> Rows(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(DatabaseName);
    q.SetSQLText(fw::os::AnsiToWide(sql));
    q.Open();
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.Fields()->Count(); ++i) row += fw::ToUtf8(q.Fields()->Fields(i)->AsString()) + "|";
      rows.push_back(row);
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_P(CrvResultFill, ResultsOfEverySizeAroundABatchComeOutOnceEach) {
  for (int n : {0, 1, 255, 256, 257, 511, 512, 513, 700, kCustomers}) {
    SCOPED_TRACE(n);
    std::vector<std::string> scan, join;
    for (int c = 0; c < n; ++c) {
      scan.push_back(std::to_string(c) + "|c" + std::to_string(c) + "|");
      for (int o = 0; o < kCustomers * kOrdersPerCustomer; ++o)
        if ((o * 7) % kCustomers == c) join.push_back("c" + std::to_string(c) + "|" + std::to_string(o) + "|");
    }
    const std::string below = std::to_string(n);
    EXPECT_EQ(Rows("SELECT ID, NAME FROM CUST WHERE ID < " + below), Sorted(scan));
    EXPECT_EQ(Rows("SELECT c.NAME, o.ID FROM CUST c JOIN ORD o ON o.CUST = c.ID WHERE c.ID < " + below), Sorted(join));
  }
}

// A filter that no index answers (REGION) on the outer side of a join: short passes of
// the scan between the matching rows, each row's orders found by a seek.
TEST_P(CrvResultFill, FilteredJoinGivesEveryMatchingPair) {
  for (int region : {0, 3, 6, 7}) {
    SCOPED_TRACE(region);
    std::vector<std::string> want;
    for (int o = 0; o < kCustomers * kOrdersPerCustomer; ++o) {
      const int c = (o * 7) % kCustomers;
      if (c % 7 == region) want.push_back("c" + std::to_string(c) + "|" + std::to_string(o) + "|");
    }
    EXPECT_EQ(Rows("SELECT c.NAME, o.ID FROM CUST c JOIN ORD o ON o.CUST = c.ID WHERE c.REGION = " +
                   std::to_string(region)),
              Sorted(want));
  }
}

TEST_P(CrvResultFill, TopStopsAtItsCountInAnyBatch) {
  for (int top : {1, 256, 257, 600}) {
    SCOPED_TRACE(top);
    std::vector<std::string> rows = Rows("SELECT TOP " + std::to_string(top) + " ID FROM ORD");
    EXPECT_EQ(static_cast<int>(rows.size()), top);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(static_cast<int>(rows.size()), top);  // no row twice
  }
}

TEST_P(CrvResultFill, AnErrorInALaterRowIsTheStatementsError) {
  // The row with ID = at divides by zero: the first row, the last of a batch, the first
  // of the next one, and one inside it.
  for (int at : {0, 255, 256, 300}) {
    SCOPED_TRACE(at);
    try {
      Rows("SELECT ID, 100 / (ID - " + std::to_string(at) + ") FROM CUST");
      ADD_FAILURE() << "no error";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, 30128) << fw::ToUtf8(e.Message());
    }
    // Nothing of the failed statement stays behind for the next one.
    EXPECT_EQ(Rows("SELECT ID FROM CUST WHERE ID >= 298 AND ID <= 300"),
              (std::vector<std::string>{"298|", "299|", "300|"}));
  }
}

// Columns copied from both sides of an outer join, some rows without a partner, with
// computed columns between them: each row's values come from its own sources, and the
// side without a partner is null.
TEST_P(CrvResultFill, OuterJoinRowsTakeEachColumnFromItsOwnSide) {
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(u"EXTRA");
    t.AdvFieldDefs().Add(u"ID", adtInteger, 0);
    t.AdvFieldDefs().Add(u"CUST", adtInteger, 0);
    t.AdvIndexDefs().Add(u"EXTRA_CUST", u"CUST", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    const int rows[][2] = {{100, 2}, {101, 5}, {102, 5}, {103, 11}, {104, 19}};
    for (const auto& r : rows) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(r[0]);
      t.Fields()->Fields(1)->SetAsInteger(r[1]);
      t.Post();
    }
  }
  std::vector<std::string> want;
  for (int c = 0; c < 20; ++c) {
    const std::string id = std::to_string(c), name = "c" + id, twice = std::to_string(c * 2);
    bool matched = false;
    for (const auto& [e, cust] : std::vector<std::pair<int, int>>{{100, 2}, {101, 5}, {102, 5}, {103, 11}, {104, 19}}) {
      if (cust != c) continue;
      matched = true;
      want.push_back(id + "|" + std::to_string(e) + "|" + twice + "|" + id + "|" + name + "|");
    }
    if (!matched) want.push_back(id + "||" + twice + "||" + name + "|");
  }
  EXPECT_EQ(Rows("SELECT c.ID, e.ID, c.ID * 2, e.CUST, c.NAME FROM CUST c LEFT JOIN EXTRA e ON e.CUST = c.ID "
                 "WHERE c.ID < 20"),
            Sorted(want));
  if (GetParam()) DeleteMemoryTables({u"EXTRA"});
}

INSTANTIATE_TEST_SUITE_P(Store, CrvResultFill, ::testing::Values(false, true), StoreParamName);

}  // namespace
}  // namespace crv::testing
