// NULL values through SQL statements on the three stores (the MEMORY and TEMP stores and a
// database file): comparisons with a constant never match a NULL column, whether an index
// (ascending or descending) serves them or not, alone, inside joins and inside the parts of
// UNION, EXCEPT and INTERSECT, and a statement leaves nothing behind that changes the next
// one's rows. Then seeded random tables with NULLs and random statements over them, each
// result compared with a model of the dialect's rules worked out here:
//   - a comparison (=, <>, <, <=, >, >=) of a number column with a number or another column is
//     never NULL: a NULL operand makes it false, and so does the word NULL;
//   - IS NULL and IS NOT NULL are never NULL;
//   - BETWEEN and IN give NULL for a NULL tested value; NOT, AND and OR are three-valued;
//   - a join key never matches NULL; a LEFT JOIN keeps its unmatched left rows;
//   - UNION, INTERSECT and EXCEPT treat two NULLs as the same value; UNION ALL keeps all;
//   - numbers compare by their values, whatever the column's type can hold (a SMALLINT with
//     40000, an INTEGER with 2.5 or 3000000000);
//   - a correlated subquery sees the outer row's values, NULL (also of a LEFT JOIN's missing
//     row) or FLOAT as they are; IN over a subquery finds a value among its rows;
//   - a subquery two levels down names the outer row by its alias, or by the table's own
//     name past queries that read the same tables under aliases;
//   - a subquery of the select list whose innermost query reads the outer row's columns that
//     the select list does not show, two levels out;
//   - a subquery whose only reference to the outer row sits in a scalar subquery of its own
//     select list (IN, = ANY, a comparison with it, or a column): it answers for each row.
// The tables have random indexes, none on some: an index never changes what the model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"
#include "framework/os/tests/RoundBudget.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_nulls {
namespace {

using Rows = TCrvSQLRows;
using TStore = TCrvSQLStore;
constexpr auto* StoreName = &CrvSQLStoreName;
// The time of the random statements on each store.
constexpr auto kDataSetsTime = std::chrono::seconds(5);

class CrvSQLNulls : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"nulls.crv"; }
  fw::UnicodeString StorePassword() const override { return u"nulls secret"; }
};

// IN and NOT IN over a subquery compare as IN over a list of the same values does, text
// case included: moving the values into a table never changes the rows selected.
TEST_P(CrvSQLNulls, InOverASubqueryComparesTextsAsInOverAList) {
  Exec("CREATE TABLE cw (ID INTEGER, S VARCHAR(10))");
  Exec("INSERT INTO cw VALUES (1, 'a'), (2, NULL), (3, 'B'), (4, 'b')");
  Exec("CREATE TABLE cn (T VARCHAR(10))");
  Exec("INSERT INTO cn VALUES ('b'), (NULL)");
  for (const char* op : {"IN", "NOT IN"}) {
    SCOPED_TRACE(op);
    const TCrvSQLRows list = Query(std::string("SELECT ID FROM cw WHERE S ") + op + " ('b', NULL)");
    EXPECT_EQ(Query(std::string("SELECT ID FROM cw WHERE S ") + op + " (SELECT T FROM cn)"), list);
  }
  Exec("DROP TABLE cw");
  Exec("DROP TABLE cn");
}

// ---- Upper bounds over an index -----------------------------------------------------------

// A lone "<" or "<=" on an indexed column scans from the index's first key, where the NULL
// keys sort (the last ones of a descending index): the scan must not hand them out as rows
// that satisfy the bound, in a join's input or a set operation's part as anywhere else, and
// the next statements over the same table see the same rows.
TEST_P(CrvSQLNulls, ABoundOnAnIndexedColumnNeverMatchesItsNullRows) {
  for (const char* order : {"", " DESC"}) {
    SCOPED_TRACE(order[0] ? "descending index" : "ascending index");
    const std::string t = order[0] ? "td" : "ta";
    Exec("CREATE TABLE " + t + " (ID INTEGER, A INTEGER)");
    Exec("INSERT INTO " + t + " VALUES (1, 50), (12, NULL), (3, 2), (4, NULL), (5, 10)");
    Exec("CREATE INDEX " + t + "_a ON " + t + " (A" + order + ")");
    struct TCase {
      std::string Sql;
      Rows Expected;
    };
    const std::string join = "SELECT x.ID FROM " + t + " x JOIN " + t + " y ON x.ID = y.ID WHERE ";
    const TCase cases[] = {
        {"SELECT ID FROM " + t + " WHERE A < 10", {"3"}},
        {join + "x.A < 10", {"3"}},
        {join + "x.A <= 10", {"3", "5"}},
        {join + "x.A > 5", {"1", "5"}},
        {join + "x.A >= 2", {"1", "3", "5"}},
        {join + "x.A = 2", {"3"}},
        {join + "x.A BETWEEN 0 AND 10", {"3", "5"}},
        {join + "10 > x.A", {"3"}},
        {join + "10 >= x.A", {"3", "5"}},
        {join + "3 < x.A", {"1", "5"}},
        {join + "x.A < 10 AND x.A IS NULL", {}},
        {join + "x.A IS NULL AND x.A <= 50", {}},
        {join + "x.A IS NOT NULL AND x.A < 10", {"3"}},
        {join + "x.A < 10 AND x.A > 2", {}},
        {join + "x.A < 11 AND x.A >= 2", {"3", "5"}},
        {join + "x.A IS NULL", {"12", "4"}},
        {"SELECT x.ID FROM " + t + " x LEFT JOIN " + t + " y ON x.ID = y.ID WHERE x.A < 10", {"3"}},
        {"SELECT ID FROM " + t + " WHERE A < 10 UNION SELECT ID FROM " + t + " WHERE ID = 99", {"3"}},
        {"SELECT ID FROM " + t + " WHERE A <= 10 UNION ALL SELECT ID FROM " + t + " WHERE ID = 99", {"3", "5"}},
        {"SELECT ID FROM " + t + " WHERE ID > 0 EXCEPT SELECT ID FROM " + t + " WHERE A < 10",
         {"1", "12", "4", "5"}},
        {"SELECT ID FROM " + t + " WHERE A < 10 INTERSECT SELECT ID FROM " + t + " WHERE ID > 0", {"3"}},
        {"SELECT ID FROM " + t + " WHERE A < 10", {"3"}},
        {"SELECT ID FROM " + t + " WHERE A <= 50", {"1", "3", "5"}},
        {"SELECT ID FROM " + t + " WHERE NOT (A < 10)", {"1", "12", "4", "5"}},
    };
    // Three times over: the earlier rounds' statements must leave the table's later reads
    // alone, also through one query component that runs them all.
    for (int round = 0; round < 3; ++round)
      for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Query(c.Sql, round == 2), c.Expected) << "round " << round;
      }

    // A table large enough for a single table's search to take the index as well.
    const std::string m = t + "m";
    Exec("CREATE TABLE " + m + " (ID INTEGER, A INTEGER)");
    std::string values;
    std::vector<std::optional<int>> a;
    for (int id = 0; id < 400; ++id) {
      a.push_back(id % 5 == 0 ? std::nullopt : std::optional<int>(id % 97));
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " +
                (a.back() ? std::to_string(*a.back()) : std::string("NULL")) + ")";
    }
    Exec("INSERT INTO " + m + " VALUES " + values);
    Exec("CREATE INDEX " + m + "_a ON " + m + " (A" + order + ")");
    auto model = [&](const std::function<bool(const std::optional<int>&)>& keep) {
      Rows rows;
      for (int id = 0; id < 400; ++id)
        if (keep(a[static_cast<std::size_t>(id)])) rows.push_back(std::to_string(id));
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    const auto below3 = model([](const std::optional<int>& v) { return v && *v < 3; });
    const auto upTo3 = model([](const std::optional<int>& v) { return v && *v <= 3; });
    const auto above90 = model([](const std::optional<int>& v) { return v && *v > 90; });
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE A < 3"), below3);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE 3 > A"), below3);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE A <= 3"), upTo3);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE 3 >= A"), upTo3);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE 90 < A"), above90);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE A > 90"), above90);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE A IS NULL AND A < 3"), Rows{});
      EXPECT_EQ(Query("SELECT x.ID FROM " + m + " x JOIN " + m + " y ON x.ID = y.ID WHERE x.A < 3"), below3);
      EXPECT_EQ(Query("SELECT ID FROM " + m + " WHERE A < 3 UNION SELECT ID FROM " + m + " WHERE ID < 0"), below3);
    }
  }
}

// ---- Random statements against a model ----------------------------------------------------

// Three-valued truth.
enum TTruth { tvFalse, tvTrue, tvUnknown };

TTruth Not(TTruth a) { return a == tvUnknown ? tvUnknown : a == tvTrue ? tvFalse : tvTrue; }
TTruth And(TTruth a, TTruth b) {
  if (a == tvFalse || b == tvFalse) return tvFalse;
  return a == tvTrue && b == tvTrue ? tvTrue : tvUnknown;
}
TTruth Or(TTruth a, TTruth b) {
  if (a == tvTrue || b == tvTrue) return tvTrue;
  return a == tvFalse && b == tvFalse ? tvFalse : tvUnknown;
}

// ID, A and B are INTEGER columns, S a SMALLINT and F a FLOAT.
struct TRow {
  std::optional<int> Id, A, B, S;
  std::optional<double> F;
  const std::optional<int>& Column(int c) const { return c == 0 ? Id : c == 1 ? A : c == 2 ? B : S; }
  // A column's value as the model compares it; F is column 4.
  std::optional<double> Number(int c) const {
    if (c == 4) return F;
    const std::optional<int>& v = Column(c);
    return v ? std::optional<double>(*v) : std::nullopt;
  }
};

const char* const kNames[] = {"ID", "A", "B", "S", "F"};
const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
// The operator that asks the same with its operands swapped.
const int kFlipped[] = {0, 1, 4, 5, 2, 3};

using TCondition = std::function<TTruth(const TRow&)>;

struct TGenerated {
  std::string Sql;
  TCondition Holds;
};

std::string Text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); }

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Text(const std::optional<double>& v) { return v ? Number(*v) : std::string("null"); }

// A constant of a statement: its text and its value.
struct TNumber {
  std::string Sql;
  double Value;
};

class TStatementMaker {
 public:
  explicit TStatementMaker(unsigned seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  int Constant() { return Pick(12) - 4; }

  // Mostly a small whole number; now and then one that a column's type cannot hold (beyond
  // a SMALLINT, an INTEGER or both) or a fraction.
  TNumber Bound() {
    static const char* const kBeyond[] = {"40000",      "-40000",      "32768",      "-32769",    "70000",
                                          "3000000000", "-3000000000", "2147483648", "4294967298"};
    switch (Pick(8)) {
      case 0: {
        const char* text = kBeyond[Pick(9)];
        return {text, std::stod(text)};
      }
      case 1: {
        const double v = Constant() + 0.5;
        return {Number(v), v};
      }
      default: {
        const int k = Constant();
        return {std::to_string(k), static_cast<double>(k)};
      }
    }
  }

  // A condition on the columns of one table reached as prefix (an alias and a dot, or none).
  TGenerated Condition(const std::string& prefix, int depth) {
    const int kind = depth > 0 ? Pick(9) : Pick(6);
    const int column = Pick(5) == 0 ? 0 : 1 + Pick(4);
    const std::string name = prefix + kNames[column];
    switch (kind) {
      case 0:
      case 1: {  // column op constant, either way round
        const int op = Pick(6);
        const TNumber k = Bound();
        const bool flipped = Pick(4) == 0;
        const std::string sql = flipped ? k.Sql + " " + kOps[kFlipped[op]] + " " + name
                                        : name + " " + kOps[op] + " " + k.Sql;
        return {sql, [=](const TRow& r) {
                  const auto v = r.Number(column);
                  return v && Compare(*v, op, k.Value) ? tvTrue : tvFalse;
                }};
      }
      case 2: {  // the word NULL never compares
        return {name + " " + kOps[Pick(6)] + " NULL", [](const TRow&) { return tvFalse; }};
      }
      case 3: {
        const bool negated = Pick(2) == 0;
        return {name + (negated ? " IS NOT NULL" : " IS NULL"), [=](const TRow& r) {
                  return r.Number(column).has_value() == negated ? tvTrue : tvFalse;
                }};
      }
      case 4: {
        TNumber lo = Bound(), hi = Bound();
        if (lo.Value > hi.Value && Pick(3) != 0) std::swap(lo, hi);
        const bool negated = Pick(3) == 0;
        return {name + (negated ? " NOT BETWEEN " : " BETWEEN ") + lo.Sql + " AND " + hi.Sql,
                [=](const TRow& r) {
                  const auto v = r.Number(column);
                  if (!v) return tvUnknown;
                  const bool in = *v >= lo.Value && *v <= hi.Value;
                  return in != negated ? tvTrue : tvFalse;
                }};
      }
      case 5: {
        if (Pick(2) == 0) {  // two columns of the row
          const int other = column == 1 ? 2 : 1;
          const int op = Pick(6);
          return {name + " " + kOps[op] + " " + prefix + kNames[other], [=](const TRow& r) {
                    const auto v = r.Number(column);
                    const auto w = r.Number(other);
                    return v && w && Compare(*v, op, *w) ? tvTrue : tvFalse;
                  }};
        }
        const int k1 = Constant(), k2 = Constant();
        const bool negated = Pick(3) == 0;
        return {name + (negated ? " NOT IN (" : " IN (") + std::to_string(k1) + ", " + std::to_string(k2) + ")",
                [=](const TRow& r) {
                  const auto v = r.Number(column);
                  if (!v) return tvUnknown;
                  const bool in = *v == k1 || *v == k2;
                  return in != negated ? tvTrue : tvFalse;
                }};
      }
      case 6: {
        TGenerated a = Condition(prefix, depth - 1);
        return {"NOT (" + a.Sql + ")", [h = a.Holds](const TRow& r) { return Not(h(r)); }};
      }
      case 7: {
        TGenerated a = Condition(prefix, depth - 1), b = Condition(prefix, depth - 1);
        return {"(" + a.Sql + " AND " + b.Sql + ")",
                [ha = a.Holds, hb = b.Holds](const TRow& r) { return And(ha(r), hb(r)); }};
      }
      default: {
        TGenerated a = Condition(prefix, depth - 1), b = Condition(prefix, depth - 1);
        return {"(" + a.Sql + " OR " + b.Sql + ")",
                [ha = a.Holds, hb = b.Holds](const TRow& r) { return Or(ha(r), hb(r)); }};
      }
    }
  }

  // A test of a correlated subquery over the table inner (rows) whose comparison takes a
  // column of the outer row outer (an alias) as it is, NULL or FLOAT as well: EXISTS, NOT
  // EXISTS, IN or a count compared.
  TGenerated Correlated(const std::string& outer, const std::string& inner, const std::vector<TRow>& rows) {
    const int innerColumn = 1 + Pick(3), outerColumn = 1 + Pick(4), op = Pick(6);
    const std::string q = std::string("q.") + kNames[innerColumn], x = outer + "." + kNames[outerColumn];
    std::string where = " FROM " + inner + " q WHERE " +
                        (Pick(4) == 0 ? x + " " + kOps[kFlipped[op]] + " " + q : q + " " + kOps[op] + " " + x);
    TCondition also = [](const TRow&) { return tvTrue; };
    if (Pick(3) == 0) {
      TGenerated c = Condition("q.", 0);
      where += " AND " + c.Sql;
      also = c.Holds;
    }
    // The inner rows that the subquery takes for an outer row (of the same id, or any).
    auto count = [=, &rows](const TRow& r, bool sameId) {
      int n = 0;
      const auto w = r.Number(outerColumn);
      for (const TRow& inside : rows) {
        const auto v = inside.Number(innerColumn);
        if (v && w && Compare(*v, op, *w) && also(inside) == tvTrue && (!sameId || inside.Id == r.Id)) ++n;
      }
      return n;
    };
    switch (Pick(4)) {
      case 0: return {"EXISTS (SELECT *" + where + ")", [=](const TRow& r) { return count(r, false) ? tvTrue : tvFalse; }};
      case 1:
        return {"NOT EXISTS (SELECT q.ID" + where + ")",
                [=](const TRow& r) { return count(r, false) ? tvFalse : tvTrue; }};
      case 2:
        return {outer + ".ID IN (SELECT q.ID" + where + ")",
                [=](const TRow& r) { return r.Id && count(r, true) ? tvTrue : tvFalse; }};
      default: {
        const int k = Pick(3);
        return {"(SELECT COUNT(*)" + where + ") > " + std::to_string(k),
                [=](const TRow& r) { return count(r, false) > k ? tvTrue : tvFalse; }};
      }
    }
  }

  // Now and then a value at the end of its column's range.
  std::vector<TRow> Data(int count) {
    std::vector<TRow> rows;
    for (int i = 1; i <= count; ++i) {
      TRow r;
      r.Id = i;
      if (Pick(4) != 0) r.A = Pick(12) == 0 ? (Pick(2) ? INT32_MIN : INT32_MAX) : Constant();
      if (Pick(3) != 0) r.B = Constant();
      if (Pick(4) != 0) r.S = Pick(10) == 0 ? (Pick(2) ? -32768 : 32767) : Constant();
      if (Pick(4) != 0) r.F = Constant() + (Pick(2) ? 0.5 : 0.0);
      rows.push_back(r);
    }
    return rows;
  }

  // Numbers of any kind (whole numbers, the fractions and the values beyond a column type's
  // range that the statements hold) compare exactly as doubles.
  static bool Compare(double v, int op, double k) {
    switch (op) {
      case 0: return v == k;
      case 1: return v != k;
      case 2: return v < k;
      case 3: return v <= k;
      case 4: return v > k;
      default: return v >= k;
    }
  }

 private:
  std::mt19937 rng_;
};

TEST_P(CrvSQLNulls, RandomStatementsOverNullsGiveTheModelsRows) {
  TStatementMaker make(20261214 + static_cast<unsigned>(GetParam()));
  // Data sets for as long as the time allows, at least two: a small one and a large one.
  for (fw::os::testing::TRoundBudget dataSets(kDataSetsTime, 2); dataSets.Next();) {
    const int dataSet = dataSets.Round();
    const std::string n1 = "n" + std::to_string(dataSet) + "a", n2 = "n" + std::to_string(dataSet) + "b";
    // Most tables small; every third one large enough for a single table's search to take
    // an index.
    const int scale = dataSet % 3 == 1 ? 8 : 1;
    const std::vector<TRow> t1 = make.Data(scale * (20 + make.Pick(40))), t2 = make.Data(scale * (10 + make.Pick(40)));
    std::string indexes;
    for (const auto* table : {&n1, &n2}) {
      const std::vector<TRow>& rows = table == &n1 ? t1 : t2;
      Exec("CREATE TABLE " + *table + " (ID INTEGER, A INTEGER, B INTEGER, S SMALLINT, F FLOAT)");
      std::string values;
      for (const TRow& r : rows)
        values += std::string(values.empty() ? "" : ", ") + "(" + Text(r.Id) + ", " + Text(r.A) + ", " + Text(r.B) +
                  ", " + Text(r.S) + ", " + Text(r.F) + ")";
      Exec("INSERT INTO " + *table + " VALUES " + values);
      // Indexes on A, B and S, ascending or descending, one over A and B, or none.
      for (const char* column : {"A", "B", "S"}) {
        const int choice = make.Pick(3);
        if (choice == 0) continue;
        const std::string ix = *table + "_" + column;
        const std::string sql = "CREATE INDEX " + ix + " ON " + *table + " (" + column + (choice == 2 ? " DESC" : "") + ")";
        Exec(sql);
        indexes += sql + "; ";
      }
      if (make.Pick(3) == 0) {
        const std::string sql = "CREATE INDEX " + *table + "_ab ON " + *table + " (A, B)";
        Exec(sql);
        indexes += sql + "; ";
      }
    }
    SCOPED_TRACE(indexes);
    for (int statement = 0; statement < 60; ++statement) {
      Rows expected;
      std::string sql;
      // Three tables joined only over the small tables: their rows multiply.
      int kind = make.Pick(6);
      if (kind == 5 && scale > 1) kind = 4;
      switch (kind) {
        case 0: {  // one table
          const bool first = make.Pick(2) == 0;
          const auto& rows = first ? t1 : t2;
          TGenerated c = make.Condition("", 2);
          if (make.Pick(3) == 0) {  // DISTINCT over a column with NULLs: one NULL row at most
            const int column = 1 + make.Pick(2);
            sql = std::string("SELECT DISTINCT ") + kNames[column] + " FROM " + (first ? n1 : n2) + " WHERE " + c.Sql;
            std::set<std::string> values;
            for (const TRow& r : rows)
              if (c.Holds(r) == tvTrue) values.insert(Text(r.Column(column)));
            expected.assign(values.begin(), values.end());
            break;
          }
          sql = "SELECT ID, A, B FROM " + (first ? n1 : n2) + " WHERE " + c.Sql;
          for (const TRow& r : rows)
            if (c.Holds(r) == tvTrue) expected.push_back(Text(r.Id) + "|" + Text(r.A) + "|" + Text(r.B));
          break;
        }
        case 1: {  // an inner or left join on a column of each side
          const int lk = make.Pick(3), rk = make.Pick(3);
          const bool left = make.Pick(3) == 0;
          TGenerated cx = make.Condition("x.", 1), cy = make.Condition("y.", 1);
          // Now and then a comparison of a column of each side as well, whose value from the
          // outer row may be NULL when the inner table is searched with it.
          const int cross = make.Pick(3) == 0 ? make.Pick(6) : -1;
          const int xc = 1 + make.Pick(4), yc = 1 + make.Pick(3);
          sql = "SELECT x.ID, y.ID FROM " + n1 + " x " + (left ? "LEFT JOIN " : "JOIN ") + n2 + " y ON x." +
                kNames[lk] + " = y." + kNames[rk] +
                (cross >= 0 ? std::string(" AND y.") + kNames[yc] + " " + kOps[cross] + " x." + kNames[xc] : "") +
                " WHERE " + cx.Sql + " AND " + cy.Sql;
          for (const TRow& x : t1) {
            if (cx.Holds(x) != tvTrue) continue;
            bool any = false;
            for (const TRow& y : t2) {
              const auto& a = x.Column(lk);
              const auto& b = y.Column(rk);
              if (!a || !b || *a != *b) continue;
              if (cross >= 0) {
                const auto v = y.Number(yc);
                const auto w = x.Number(xc);
                if (!v || !w || !TStatementMaker::Compare(*v, cross, *w)) continue;
              }
              any = true;
              if (cy.Holds(y) == tvTrue) expected.push_back(Text(x.Id) + "|" + Text(y.Id));
            }
            // An unmatched left row meets the WHERE with NULL in every column of the right.
            if (left && !any && cy.Holds(TRow{}) == tvTrue) expected.push_back(Text(x.Id) + "|null");
          }
          break;
        }
        case 4: {  // a correlated subquery over the second table, for the first few outer rows
          TGenerated c = make.Correlated("x", n2, t2);
          sql = "SELECT x.ID FROM " + n1 + " x WHERE x.ID <= 6 AND " + c.Sql;
          for (const TRow& x : t1)
            if (*x.Id <= 6 && c.Holds(x) == tvTrue) expected.push_back(Text(x.Id));
          break;
        }
        case 5: {  // three tables, inner and left joins, now and then a correlated subquery over them
          const int xk = make.Pick(3), yk = make.Pick(3), zk = make.Pick(3), zOn = make.Pick(3);
          const bool leftY = make.Pick(3) == 0, leftZ = make.Pick(3) != 0, zByY = make.Pick(3) == 0;
          TGenerated cx = make.Condition("x.", 1);
          const bool correlated = make.Pick(3) != 0, overZ = make.Pick(2) == 0;
          TGenerated c = make.Correlated(overZ ? "z" : "x", n2, t2);
          sql = "SELECT x.ID, y.ID, z.ID FROM " + n1 + " x " + (leftY ? "LEFT JOIN " : "JOIN ") + n2 + " y ON x." +
                kNames[xk] + " = y." + kNames[yk] + (leftZ ? " LEFT JOIN " : " JOIN ") + n1 + " z ON z." +
                kNames[zk] + " = " + (zByY ? "y." : "x.") + kNames[zOn] + " WHERE x.ID <= 6 AND " + cx.Sql +
                (correlated ? " AND " + c.Sql : "");
          // The rows of the right side that meet a left row's key: a NULL row alone for an
          // unmatched left row of a LEFT JOIN.
          auto meet = [](const std::optional<int>& key, const std::vector<TRow>& rows, int column, bool left) {
            std::vector<TRow> met;
            for (const TRow& r : rows)
              if (key && r.Column(column) == key) met.push_back(r);
            if (met.empty() && left) met.push_back(TRow{});
            return met;
          };
          for (const TRow& x : t1) {
            if (*x.Id > 6 || cx.Holds(x) != tvTrue) continue;
            for (const TRow& y : meet(x.Column(xk), t2, yk, leftY))
              for (const TRow& z : meet((zByY ? y : x).Column(zOn), t1, zk, leftZ))
                if (!correlated || c.Holds(overZ ? z : x) == tvTrue)
                  expected.push_back(Text(x.Id) + "|" + Text(y.Id) + "|" + Text(z.Id));
          }
          break;
        }
        default: {  // two parts of a set operation over a column that holds NULLs
          static const char* const kSetOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
          const int op = make.Pick(4);
          const int column = make.Pick(3);
          TGenerated c1 = make.Condition("", 1), c2 = make.Condition("", 1);
          sql = std::string("SELECT ") + kNames[column] + " FROM " + n1 + " WHERE " + c1.Sql + " " + kSetOps[op] +
                " SELECT " + kNames[column] + " FROM " + n2 + " WHERE " + c2.Sql;
          std::multiset<std::string> first, second;
          for (const TRow& r : t1)
            if (c1.Holds(r) == tvTrue) first.insert(Text(r.Column(column)));
          for (const TRow& r : t2)
            if (c2.Holds(r) == tvTrue) second.insert(Text(r.Column(column)));
          const std::set<std::string> a(first.begin(), first.end()), b(second.begin(), second.end());
          switch (op) {
            case 0:
              for (const auto* s : {&a, &b}) expected.insert(expected.end(), s->begin(), s->end());
              std::sort(expected.begin(), expected.end());
              expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
              break;
            case 1:
              expected.assign(first.begin(), first.end());
              expected.insert(expected.end(), second.begin(), second.end());
              break;
            case 2:
              for (const std::string& v : a)
                if (b.count(v)) expected.push_back(v);
              break;
            default:
              for (const std::string& v : a)
                if (!b.count(v)) expected.push_back(v);
              break;
          }
          break;
        }
      }
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(sql);
      Rows got;
      try {
        got = Query(sql);
      } catch (const fw::Exception& e) {
        ADD_FAILURE() << fw::ToUtf8(e.Message());
        continue;
      }
      EXPECT_EQ(got, expected) << "data set " << dataSet << ", statement " << statement;
    }
    // Subqueries two levels down whose innermost query names the outer row by its alias, or
    // by the table's own name past queries that read the same tables under aliases.
    for (int statement = 0; statement < 4; ++statement) {
      const bool alias = make.Pick(2) == 0, middleFirst = make.Pick(2) == 0, innerFirst = make.Pick(2) == 0;
      const bool in = make.Pick(3) == 0;
      const int ci = make.Pick(5), co = 1 + make.Pick(4), op1 = make.Pick(6);
      const int cj = 1 + make.Pick(4), cm = 1 + make.Pick(4), op2 = make.Pick(6);
      const std::string o = alias ? "x" : n1;
      const std::string middle = "SELECT q.ID FROM " + (middleFirst ? n1 : n2) + " q WHERE q.ID <= 6 AND EXISTS " +
                                 "(SELECT * FROM " + (innerFirst ? n1 : n2) + " r WHERE r." + kNames[ci] + " " +
                                 kOps[op1] + " " + o + "." + kNames[co] + " AND r." + kNames[cj] + " " + kOps[op2] +
                                 " q." + kNames[cm] + ")";
      const std::string sql = "SELECT " + o + ".ID FROM " + n1 + (alias ? " x" : "") + " WHERE " + o +
                              ".ID <= 4 AND " + (in ? o + ".ID IN (" + middle + ")" : "EXISTS (" + middle + ")");
      auto holds = [](const std::optional<double>& v, int op, const std::optional<double>& w) {
        return v && w && TStatementMaker::Compare(*v, op, *w);
      };
      Rows expected;
      // Only the rows the statement can show, each up to its first match: over the large
      // tables every row of each table for every pair of the others took most of the case.
      for (const TRow& x : t1) {
        if (*x.Id > 4) continue;
        bool any = false;
        for (const TRow& q : middleFirst ? t1 : t2) {
          if (*q.Id > 6 || (in && q.Id != x.Id)) continue;
          for (const TRow& r : innerFirst ? t1 : t2)
            if ((any = holds(r.Number(ci), op1, x.Number(co)) && holds(r.Number(cj), op2, q.Number(cm)))) break;
          if (any) break;
        }
        if (any) expected.push_back(Text(x.Id));
      }
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(sql);
      Rows got;
      EXPECT_NO_THROW(got = Query(sql));
      EXPECT_EQ(got, expected) << "data set " << dataSet << ", nested " << statement;
    }
    // Subqueries in the select list whose innermost query reads columns of the outer row
    // that the select list does not show, two levels out, beside the middle query's (one
    // over the large tables: it reads them once for each row of the middle query).
    for (int statement = 0; statement < (scale > 1 ? 1 : 4); ++statement) {
      const bool innerFirst = make.Pick(2) == 0, count = make.Pick(2) == 0;
      const int cq = 1 + make.Pick(3), cx = 1 + make.Pick(4), op1 = make.Pick(6);
      const int cr = 1 + make.Pick(4), co = 1 + make.Pick(4), op2 = make.Pick(6);
      const int cs = 1 + make.Pick(3), cm = 1 + make.Pick(4), op3 = make.Pick(6);
      const bool negated = make.Pick(3) == 0;
      const std::string sql =
          std::string("SELECT x.ID, (SELECT ") + (count ? "COUNT(*)" : "MAX(q.ID)") + " FROM " + n2 +
          " q WHERE q." + kNames[cq] + " " + kOps[op1] + " x." + kNames[cx] + " AND " + (negated ? "NOT " : "") +
          "EXISTS (SELECT * FROM " + (innerFirst ? n1 : n2) + " r WHERE r." + kNames[cr] + " " + kOps[op2] + " x." +
          kNames[co] + " AND r." + kNames[cs] + " " + kOps[op3] + " q." + kNames[cm] + ")) FROM " + n1 +
          " x WHERE x.ID <= 4";
      auto holds = [](const std::optional<double>& v, int op, const std::optional<double>& w) {
        return v && w && TStatementMaker::Compare(*v, op, *w);
      };
      Rows expected;
      for (const TRow& x : t1) {
        if (*x.Id > 4) continue;
        int n = 0;
        std::optional<int> highest;
        for (const TRow& q : t2) {
          if (!holds(q.Number(cq), op1, x.Number(cx))) continue;
          bool any = false;
          for (const TRow& r : innerFirst ? t1 : t2)
            any = any || (holds(r.Number(cr), op2, x.Number(co)) && holds(r.Number(cs), op3, q.Number(cm)));
          if (any == negated) continue;
          ++n;
          if (!highest || *q.Id > *highest) highest = q.Id;
        }
        expected.push_back(Text(x.Id) + "|" + (count ? std::to_string(n) : Text(highest)));
      }
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(sql);
      Rows got;
      EXPECT_NO_THROW(got = Query(sql));
      EXPECT_EQ(got, expected) << "data set " << dataSet << ", select list " << statement;
    }
    // Subqueries whose only reference to the outer row is in the scalar subquery of their
    // select list: its count of the second table's rows that meet the outer row.
    for (int statement = 0; statement < 4; ++statement) {
      const int cr = 1 + make.Pick(4), op = make.Pick(6), cx = 1 + make.Pick(4), ca = 1 + make.Pick(3);
      const int form = make.Pick(4);
      const std::string count = std::string("(SELECT COUNT(*) FROM ") + n2 + " r WHERE r." + kNames[cr] + " " +
                                kOps[op] + " x." + kNames[cx] + ")";
      const std::string tested = std::string("x.") + kNames[ca];
      std::string sql;
      switch (form) {
        case 0: sql = tested + " IN (SELECT " + count + " FROM " + n2 + " q WHERE q.ID <= 2)"; break;
        case 1: sql = tested + " = ANY (SELECT " + count + " FROM " + n2 + " q WHERE q.ID <= 2)"; break;
        case 2: sql = tested + " = (SELECT " + count + " FROM " + n2 + " q WHERE q.ID = 1)"; break;
        default: sql = "(SELECT " + count + " FROM " + n2 + " q WHERE q.ID = 1)"; break;
      }
      sql = form == 3 ? "SELECT x.ID, " + sql + " FROM " + n1 + " x WHERE x.ID <= 6"
                      : "SELECT x.ID FROM " + n1 + " x WHERE x.ID <= 6 AND " + sql;
      Rows expected;
      for (const TRow& x : t1) {
        if (*x.Id > 6) continue;
        int n = 0;
        for (const TRow& r : t2) {
          const auto v = r.Number(cr), w = x.Number(cx);
          if (v && w && TStatementMaker::Compare(*v, op, *w)) ++n;
        }
        if (form == 3)
          expected.push_back(Text(x.Id) + "|" + std::to_string(n));
        else if (x.Column(ca) == n)
          expected.push_back(Text(x.Id));
      }
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(sql);
      Rows got;
      EXPECT_NO_THROW(got = Query(sql));
      EXPECT_EQ(got, expected) << "data set " << dataSet << ", select-list subquery " << statement;
    }
  }
}

// ---- Values an index key cannot hold --------------------------------------------------------

// A constant the indexed column's type cannot hold (beyond its range, or a fraction against
// a whole-number column) compares by its value, as it does without the index: the index
// must neither cut it into another key nor lose the rows it admits, in the rows a SELECT
// gives and in those an UPDATE or a DELETE changes.
TEST_P(CrvSQLNulls, AConstantTheIndexedTypeCannotHoldComparesByItsValue) {
  struct TCase {
    const char* Condition;
    Rows Expected;
  };
  const TCase cases[] = {
      {"S < 40000", {"2", "3", "4", "5"}},        {"S > 70000", {}},
      {"S = 32768", {}},                          {"S = -32769", {}},
      {"S >= -40000", {"2", "3", "4", "5"}},      {"S <= -32769", {}},
      {"40000 > S", {"2", "3", "4", "5"}},        {"S <> 32768", {"2", "3", "4", "5"}},
      {"S = 5.0", {"2"}},                         {"S BETWEEN -40000 AND 40000", {"2", "3", "4", "5"}},
      {"A < 3000000000", {"2", "3", "4", "5"}},   {"A > -3000000000", {"2", "3", "4", "5"}},
      {"A = 4294967298", {}},                     {"A >= 3000000000", {}},
      {"A < 2.5", {"2", "5"}},                    {"A <= 2.5", {"2", "5"}},
      {"A = 2.5", {}},                            {"A > 2.5", {"3", "4"}},
      {"A >= 2.5", {"3", "4"}},                   {"2.5 < A", {"3", "4"}},
      {"A = 2.0", {"2"}},                         {"A < -2147483648.5", {}},
      {"A BETWEEN 2.5 AND 7", {"3", "4"}},
  };
  for (const char* order : {"", " DESC"}) {
    SCOPED_TRACE(order[0] ? "descending indexes" : "ascending indexes");
    auto create = [&](const std::string& t) {
      Exec("CREATE TABLE " + t + " (ID INTEGER, S SMALLINT, A INTEGER, M INTEGER)");
      Exec("INSERT INTO " + t +
           " VALUES (1, NULL, NULL, 0), (2, 5, 2, 0), (3, -7, 3, 0), (4, 32767, 7, 0), (5, -32768, -2147483648, 0)");
      Exec("CREATE INDEX " + t + "_s ON " + t + " (S" + order + ")");
      Exec("CREATE INDEX " + t + "_a ON " + t + " (A" + order + ")");
    };
    const std::string t = order[0] ? "cd" : "ca";
    create(t);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Condition);
      const std::string where = std::string(" WHERE ") + c.Condition;
      EXPECT_EQ(Query("SELECT ID FROM " + t + where), c.Expected);
      // The other side of the join shows only its ID under another name: the condition's
      // names are the first table's alone.
      EXPECT_EQ(Query("SELECT x.ID FROM " + t + " x JOIN (SELECT ID AS YID FROM " + t + ") y ON x.ID = y.YID" + where),
                c.Expected);
      if (GetParam() == TStore::Temp) continue;  // the TEMP store's records take no edits
      Exec("UPDATE " + t + " SET M = 1" + where);
      EXPECT_EQ(Query("SELECT ID FROM " + t + " WHERE M = 1"), c.Expected) << "updated";
      Exec("UPDATE " + t + " SET M = 0");
      const std::string d = t + "del";
      create(d);
      Exec("DELETE FROM " + d + where);
      Rows kept;
      for (const char* id : {"1", "2", "3", "4", "5"})
        if (std::find(c.Expected.begin(), c.Expected.end(), id) == c.Expected.end()) kept.push_back(id);
      EXPECT_EQ(Query("SELECT ID FROM " + d), kept) << "deleted";
      Exec("DROP TABLE " + d);
    }
  }
}

// A correlated comparison takes the outer row's value as the inner index's key: a NULL
// there matches no inner row (the comparison is never true, whatever the operator), and a
// FLOAT against a whole-number index compares by its value, as without the index.
TEST_P(CrvSQLNulls, ACorrelatedComparisonOverAnIndexTakesTheOuterValueAsItIs) {
  Exec("CREATE TABLE co (ID INTEGER, A INTEGER, F FLOAT)");
  Exec("INSERT INTO co VALUES (1, NULL, NULL), (2, 5, 2.5), (3, 7, 7.0), (4, 2, 5.5)");
  struct TRowValues {
    int Id;
    std::optional<int> A;
    std::optional<double> F;
  };
  const TRowValues rows[] = {{1, {}, {}}, {2, 5, 2.5}, {3, 7, 7.0}, {4, 2, 5.5}};
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  for (const char* order : {"", " DESC"}) {
    SCOPED_TRACE(order[0] ? "descending index" : "ascending index");
    Exec(std::string("CREATE INDEX co_a ON co (A") + order + ")");
    for (int op = 0; op < 6; ++op)
      for (const char* outer : {"A", "F"}) {
        const std::string test = std::string("q.A ") + kOps[op] + " x." + outer;
        SCOPED_TRACE(test);
        // The rows for which some row holds, the row itself holds (IN over the ids) and the
        // number of rows that hold.
        Rows exists, self, counts;
        for (const TRowValues& x : rows) {
          const std::optional<double> w = outer[0] == 'A' ? (x.A ? std::optional<double>(*x.A) : std::nullopt) : x.F;
          int n = 0;
          for (const TRowValues& q : rows) {
            const bool holds = q.A && w && TStatementMaker::Compare(*q.A, op, *w);
            n += holds ? 1 : 0;
            if (holds && q.Id == x.Id) self.push_back(std::to_string(x.Id));
          }
          if (n) exists.push_back(std::to_string(x.Id));
          counts.push_back(std::to_string(x.Id) + "|" + std::to_string(n));
        }
        EXPECT_EQ(Query("SELECT x.ID FROM co x WHERE EXISTS (SELECT * FROM co q WHERE " + test + ")"), exists);
        EXPECT_EQ(Query("SELECT x.ID FROM co x WHERE x.ID IN (SELECT q.ID FROM co q WHERE " + test + ")"), self);
        EXPECT_EQ(Query("SELECT x.ID, (SELECT COUNT(*) FROM co q WHERE " + test + ") FROM co x"), counts);
      }
    Exec("DROP INDEX co.co_a");
  }
}

// A correlated subquery in the WHERE of a join of three tables, one of them LEFT JOINed,
// refers to the outer tables' columns: it is tested on the joined rows, as with two tables.
TEST_P(CrvSQLNulls, ACorrelatedSubqueryOverAThreeTableJoinWithALeftJoinIsTestedOnItsRows) {
  Exec("CREATE TABLE tj (ID INTEGER, A INTEGER)");
  Exec("INSERT INTO tj VALUES (1, 1), (2, 2), (3, NULL)");
  struct TCase {
    std::string Sql;
    Rows Expected;
  };
  const std::string from = "SELECT x.ID, z.ID FROM tj x JOIN tj y ON y.A = x.A LEFT JOIN tj z ON z.A = x.A + 1 WHERE ";
  const TCase cases[] = {
      {from + "EXISTS (SELECT * FROM tj q WHERE q.ID = x.ID)", {"1|2", "2|null"}},
      {from + "EXISTS (SELECT * FROM tj q WHERE q.A = z.A)", {"1|2"}},
      {from + "NOT EXISTS (SELECT * FROM tj q WHERE q.A = z.A)", {"2|null"}},
      {from + "x.ID IN (SELECT q.ID FROM tj q WHERE q.A >= y.A)", {"1|2", "2|null"}},
      {from + "(SELECT COUNT(*) FROM tj q WHERE q.A < x.A) = 1", {"2|null"}},
      {"SELECT x.ID, z.ID FROM tj x LEFT JOIN tj y ON y.A = x.A LEFT JOIN tj z ON z.ID = y.ID WHERE "
       "EXISTS (SELECT * FROM tj q WHERE q.ID = z.ID)",
       {"1|1", "2|2"}},
      // The outer column shown nowhere else.
      {"SELECT z.ID FROM tj x JOIN tj y ON y.A = x.A LEFT JOIN tj z ON z.A = x.A + 1 WHERE "
       "EXISTS (SELECT * FROM tj q WHERE q.ID = x.ID AND q.ID > 1)",
       {"null"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Query(c.Sql), c.Expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLNulls, ::testing::Values(TStore::Memory, TStore::Temp, TStore::File),
                         StoreName);

}  // namespace
}  // namespace crv::testing::sql_nulls
