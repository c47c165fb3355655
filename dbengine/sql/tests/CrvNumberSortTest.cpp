// Sorting rows by number columns through ordered words: the result must be the order of a
// stable comparison sort, ties in row order, NULL first, descending columns reversed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "dbengine/storage/CrvNumberSort.h"

namespace {

using namespace crv;

struct TRow {
  bool Null[2];
  std::int32_t Value[2];
};

// The expected order: a stable sort on the values as the engine compares them.
std::vector<std::uint32_t> ReferenceOrder(const std::vector<TRow>& rows, const std::vector<bool>& descending) {
  std::vector<std::uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t k = 0; k < descending.size(); ++k) {
      const TRow& x = rows[a];
      const TRow& y = rows[b];
      int c = 0;
      if (x.Null[k] != y.Null[k])
        c = x.Null[k] ? -1 : 1;
      else if (!x.Null[k] && x.Value[k] != y.Value[k])
        c = x.Value[k] < y.Value[k] ? -1 : 1;
      if (descending[k]) c = -c;
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

std::vector<std::uint32_t> NumberOrder(const std::vector<TRow>& rows, const std::vector<bool>& descending) {
  std::vector<numbersort::TColumn> columns;
  for (bool d : descending) columns.push_back({bdtInteger, d});
  std::vector<std::uint32_t> order;
  auto value = [&](std::size_t row, std::size_t column, bool& isNull) -> const Byte* {
    isNull = rows[row].Null[column];
    return reinterpret_cast<const Byte*>(&rows[row].Value[column]);
  };
  EXPECT_TRUE(numbersort::SortRows(columns, rows.size(), value, order));
  // No order given: the rows are in order as they stand.
  if (order.empty()) {
    order.resize(rows.size());
    std::iota(order.begin(), order.end(), 0u);
  }
  return order;
}

struct TCase {
  std::size_t Rows;
  std::int64_t Spread;  // values drawn from [-Spread, Spread]: small spreads make many ties
  std::vector<bool> Descending;
  unsigned NullEvery = 7;  // about one value in so many is NULL; 0: none
};

TEST(CrvNumberSortTest, OrdersAsAStableComparisonSort) {
  const TCase cases[] = {
      {10, 3, {false}},            // few rows: the comparison sort
      {5000, 2, {false}},          // long runs of ties across more rows than one byte counts
      {5000, 1000000, {true}},     // values over several bytes, descending
      {3000, 5, {false, true}},    // two columns, ties on the first
      {70000, 3, {true, false}},   // ties over more rows than two bytes count
      {5000, 300, {true, false}, 0},  // no NULLs: the null words the same in every row
      {5000, 0, {false, false}, 0},   // one value in every row: nothing to sort by
      // Values over the whole 32-bit range in both columns: their bits and the row number
      // do not fit one 64-bit key.
      {5000, INT32_MAX, {false, true}},
      {5000, INT32_MAX, {true, false}, 0},
  };
  std::mt19937 random(7);
  for (const TCase& c : cases) {
    std::vector<TRow> rows(c.Rows);
    for (TRow& r : rows)
      for (int k = 0; k < 2; ++k) {
        r.Null[k] = c.NullEvery != 0 && random() % c.NullEvery == 0;
        r.Value[k] = static_cast<std::int32_t>(static_cast<std::int64_t>(random() % (2 * c.Spread + 1)) - c.Spread);
      }
    EXPECT_EQ(NumberOrder(rows, c.Descending), ReferenceOrder(rows, c.Descending)) << c.Rows << " rows";
  }
}

// Only some words differ between rows: a first column the same in every row, or a second
// column without NULLs, is left out of the sort's entries, which must give the same order.
TEST(CrvNumberSortTest, WordsTheSameInEveryRowLeaveTheOrderAsItIs) {
  struct TShape {
    bool FirstConstant, SecondNulls;
    std::vector<bool> Descending;
  };
  const TShape shapes[] = {
      {true, true, {false, false}}, {true, false, {true, false}}, {false, false, {false, true}},
      {true, true, {true, true}},
  };
  std::mt19937 random(11);
  for (const TShape& shape : shapes) {
    std::vector<TRow> rows(3000);
    for (TRow& r : rows) {
      r.Null[0] = !shape.FirstConstant && random() % 9 == 0;
      r.Value[0] = shape.FirstConstant ? 5 : static_cast<std::int32_t>(random() % 40) - 20;
      r.Null[1] = shape.SecondNulls && random() % 6 == 0;
      r.Value[1] = static_cast<std::int32_t>(random() % 200001) - 100000;
    }
    EXPECT_EQ(NumberOrder(rows, shape.Descending), ReferenceOrder(rows, shape.Descending))
        << shape.FirstConstant << shape.SecondNulls;
  }
}

TEST(CrvNumberSortTest, RowsInOrderStayInOrder) {
  std::vector<TRow> rows(1000);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = {{false, false}, {static_cast<std::int32_t>(i / 3), 0}};
  std::vector<std::uint32_t> expected(rows.size());
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(NumberOrder(rows, {false}), expected);
  // Descending: groups of equal values reversed, rows within a group still in row order.
  std::vector<std::uint32_t> descending;
  for (std::size_t g = rows.size() / 3 + 1; g-- > 0;)
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (static_cast<std::size_t>(rows[i].Value[0]) == g) descending.push_back(static_cast<std::uint32_t>(i));
  EXPECT_EQ(NumberOrder(rows, {true}), descending);
}

}  // namespace
