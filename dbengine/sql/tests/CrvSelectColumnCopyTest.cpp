// The columns a SELECT copies from a table into its result: every column type, NULL in
// every column, a text column of another size, a BLOB, and columns selected twice, renamed
// or computed, on a database file and on MEMORY tables, with and without an index range.
// The result shows each row's values as the table itself shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {
namespace {

struct TColumnCase {
  const char16_t* Name;
  TCrvAdvancedFieldType Type;
  Int32 Size;
};

const std::vector<TColumnCase> kColumns = {
    {u"ID", adtInteger, 0},     {u"SI", adtSmallInt, 0},  {u"BI", adtLargeInt, 0},   {u"BY", adtByte, 0},
    {u"FL", adtFloat, 0},       {u"CU", adtCurrency, 0},  {u"LG", adtLogical, 0},    {u"DA", adtDate, 0},
    {u"TI", adtTime, 0},        {u"TS", adtTimeStamp, 0}, {u"ST", adtString, 12},    {u"WS", adtWideString, 9},
    {u"ME", adtMemo, 0},
};

constexpr int kRows = 40;

// Row r's value of column c as text; every column is NULL in some rows.
bool IsNullCell(int r, std::size_t c) { return c > 0 && (r + static_cast<int>(c)) % 7 == 0; }

void SetCell(fw::TField& f, TCrvAdvancedFieldType type, int r) {
  switch (type) {
    case adtInteger: f.SetAsInteger(r); break;
    case adtSmallInt: f.SetAsInteger(-300 + r * 17); break;
    case adtLargeInt: f.SetAsLargeInt(9000000000LL * (r % 5) - r); break;
    case adtByte: f.SetAsInteger((r * 37) % 256); break;
    case adtFloat: f.SetAsFloat(r * 1.25 - 7.5); break;
    case adtCurrency: f.SetAsCurrency(r * 10.5); break;
    case adtLogical: f.SetAsBoolean(r % 3 == 0); break;
    case adtDate: f.SetAsDateTime(45000.0 + r); break;
    case adtTime: f.SetAsDateTime((r % 24) / 24.0); break;
    case adtTimeStamp: f.SetAsDateTime(45000.0 + r + 0.25); break;
    case adtString: f.SetAsString(fw::UnicodeString(u"s") + fw::IntToStr(r * 101)); break;
    case adtWideString: f.SetAsWideString(fw::UnicodeString(u"\u00e9w") + fw::IntToStr(r)); break;
    case adtMemo: f.SetAsString(fw::UnicodeString(u"memo ") + fw::IntToStr(r)); break;
    default: break;
  }
}

std::string CellText(fw::TField* f) { return f->IsNull() ? std::string("NULL") : fw::ToUtf8(f->AsString()); }

struct CrvSelectColumnCopy : TCrvComponentLayer, ::testing::WithParamInterface<bool> {
  std::unique_ptr<TCrvDatabase> Db;
  UnicodeString DatabaseName;

  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    DatabaseName = OpenStore(GetParam(), Db);
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(u"VALS");
    for (const TColumnCase& c : kColumns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size);
    t.AdvIndexDefs().Add(u"VALS_ID", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    for (int r = 0; r < kRows; ++r) {
      t.Append();
      for (std::size_t c = 0; c < kColumns.size(); ++c)
        if (!IsNullCell(r, c)) SetCell(*t.Fields()->Fields(static_cast<int>(c)), kColumns[c].Type, r);
      t.Post();
    }
  }
  void TearDown() override {
    if (GetParam()) DeleteMemoryTables({u"VALS"});
    if (Db) Db->Close();
    Db.reset();
    TCrvComponentLayer::TearDown();
  }

  // The rows of the table with lo <= ID <= hi, the named columns as the table shows them.
  std::vector<std::string> TableRows(const std::vector<std::string>& columns, int lo, int hi) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(u"VALS");
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      const int id = t.FieldByName(u"ID")->AsInteger();
      if (id < lo || id > hi) continue;
      std::string row;
      for (const std::string& c : columns) row += CellText(t.FieldByName(fw::os::AnsiToWide(c))) + "|";
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> QueryRows(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(DatabaseName);
    q.SetSQLText(fw::os::AnsiToWide(sql));
    q.Open();
    std::vector<std::string> rows;
    for (; !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.Fields()->Count(); ++i) row += CellText(q.Fields()->Fields(i)) + "|";
      rows.push_back(row);
    }
    q.Close();
    return rows;
  }
};

TEST_P(CrvSelectColumnCopy, EveryColumnTypeComesOutAsTheTableHoldsIt) {
  const std::vector<std::string> all = {"ID", "SI", "BI", "BY", "FL", "CU", "LG", "DA", "TI", "TS", "ST", "WS", "ME"};
  struct TCase {
    const char* Where;
    int Lo, Hi;
  };
  for (const TCase& c : {TCase{"", 0, kRows}, TCase{" WHERE ID >= 5 AND ID <= 30", 5, 30},
                         TCase{" WHERE ID > 35", 36, kRows}, TCase{" WHERE ID < 0", 1, 0}}) {
    SCOPED_TRACE(c.Where);
    EXPECT_EQ(QueryRows(std::string("SELECT * FROM VALS") + c.Where), TableRows(all, c.Lo, c.Hi));
    EXPECT_EQ(QueryRows(std::string("SELECT TS, ST, ID, ME, LG FROM VALS") + c.Where),
              TableRows({"TS", "ST", "ID", "ME", "LG"}, c.Lo, c.Hi));
    // The same column twice, under other names.
    EXPECT_EQ(QueryRows(std::string("SELECT WS AS A, FL, WS AS B, CU AS C FROM VALS") + c.Where),
              TableRows({"WS", "FL", "WS", "CU"}, c.Lo, c.Hi));
  }
}

TEST_P(CrvSelectColumnCopy, ComputedColumnsBesideCopiedOnes) {
  const std::vector<std::string> rows = QueryRows("SELECT ID, SI + 1, ST, BI FROM VALS WHERE ID >= 10 AND ID <= 14");
  std::vector<std::string> want;
  for (int r = 10; r <= 14; ++r) {
    auto cell = [&](std::size_t c, const std::string& text) { return IsNullCell(r, c) ? std::string("NULL") : text; };
    want.push_back(std::to_string(r) + "|" + cell(1, std::to_string(-300 + r * 17 + 1)) + "|" +
                   cell(10, "s" + std::to_string(r * 101)) + "|" +
                   cell(2, std::to_string(9000000000LL * (r % 5) - r)) + "|");
  }
  EXPECT_EQ(rows, want);
}

// Ranges through a secondary index whose rows lie all over the table, of every length
// around the point where the range's bitmap is given room for the whole table at once:
// the rows are those of a walk over the table.
TEST_P(CrvSelectColumnCopy, IndexRangesOfEveryLengthGiveTheirRows) {
  constexpr int kOrders = 3000;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(u"ORD");
    t.AdvFieldDefs().Add(u"ID", adtInteger, 0);
    t.AdvFieldDefs().Add(u"CUST", adtInteger, 0);
    t.AdvFieldDefs().Add(u"PAD", adtString, 40);
    t.AdvIndexDefs().Add(u"ORD_ID", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.AdvIndexDefs().Add(u"ORD_CUST", u"CUST", fw::TIndexOptions{});
    t.CreateTable();
    t.Open();
    // The rows go into a file in one commit: a commit per row was most of the case's time.
    if (Db) Db->StartTransaction();
    for (int i = 0; i < kOrders; ++i) {
      t.Append();
      t.Fields()->Fields(0)->SetAsInteger(i);
      t.Fields()->Fields(1)->SetAsInteger((i * 7) % 1000);  // three rows per value, far apart
      t.Fields()->Fields(2)->SetAsString(u"p");
      t.Post();
    }
    if (Db) Db->Commit();
  }
  auto expected = [&](int lo, int hi) {
    std::vector<std::string> rows;
    for (int i = 0; i < kOrders; ++i)
      if ((i * 7) % 1000 >= lo && (i * 7) % 1000 <= hi) rows.push_back(std::to_string(i) + "|");
    return rows;
  };
  // 3 rows per value: lengths 0, 3, 60, 63, 66, 192, 195, 1500 and the whole table.
  for (const auto& [lo, hi] : std::vector<std::pair<int, int>>{
           {1000, 2000}, {5, 5}, {10, 29}, {10, 30}, {10, 31}, {100, 163}, {100, 164}, {0, 499}, {0, 999}}) {
    SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
    const std::string sql =
        "SELECT ID FROM ORD WHERE CUST >= " + std::to_string(lo) + " AND CUST <= " + std::to_string(hi);
    std::vector<std::string> rows = QueryRows(sql);
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    EXPECT_EQ(rows, expected(lo, hi));
  }
  if (GetParam()) DeleteMemoryTables({u"ORD"});
}

INSTANTIATE_TEST_SUITE_P(Store, CrvSelectColumnCopy, ::testing::Values(false, true), StoreParamName);

}  // namespace
}  // namespace crv::testing
