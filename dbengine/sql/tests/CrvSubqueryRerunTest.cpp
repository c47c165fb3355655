// Correlated subqueries run again for every row of the query around them, on the three
// stores: each query is parsed once however often it runs, a plan kept for the next row
// binds its names once and reads each row's own values, a plan that seeks an index by the
// outer row's value seeks by each row's own value, and a run that fails leaves the
// connection and the file's session pages as a finished statement leaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::subquery_rerun {
namespace {

// T (ID, K) and S (ID, K, V), S indexed on K; NULL as nullopt.
struct TRowT {
  int Id;
  std::optional<int> K;
};
struct TRowS {
  int Id;
  std::optional<int> K;
  int V;
};
const TRowT kT[] = {{1, 1}, {2, 2}, {3, std::nullopt}, {4, 3}, {5, 2}, {6, 5}};
const TRowS kS[] = {{1, 1, 10}, {2, 2, 20}, {3, 2, 21}, {4, 3, 30}, {5, std::nullopt, 50}, {6, 4, 40}};

std::string Sql(const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; }

bool SameKey(const std::optional<int>& a, const std::optional<int>& b) { return a && b && *a == *b; }

// text with every "x." read as "t.": the row under test is the table's own.
std::string OnOwnName(std::string text) {
  for (std::size_t at = text.find("x."); at != std::string::npos; at = text.find("x.", at + 2)) text[at] = 't';
  return text;
}

class CrvSubqueryRerun : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"subquery-rerun.crv"; }
  fw::UnicodeString StorePassword() const override { return u"rerun secret"; }

  void MakeTables() {
    Exec("CREATE TABLE t (ID INTEGER, K INTEGER)");
    Exec("CREATE TABLE s (ID INTEGER, K INTEGER, V INTEGER)");
    Exec("CREATE INDEX S_K ON s (K)");
    for (const TRowT& r : kT) Exec("INSERT INTO t VALUES (" + std::to_string(r.Id) + ", " + Sql(r.K) + ")");
    for (const TRowS& r : kS)
      Exec("INSERT INTO s VALUES (" + std::to_string(r.Id) + ", " + Sql(r.K) + ", " + std::to_string(r.V) + ")");
  }
  void DropTables() {
    Exec("DROP TABLE t");
    Exec("DROP TABLE s");
  }
  // Runs sql over the rows of T up to 2 and up to 6 (the number goes in for each @ of sql,
  // or after its end, a bound on x.ID left open), each time checking the rows against row(x)
  // (empty for none), and gives counter's values after each run (set to 0 before it), as
  // noted by runs(counter) when given.
  template <class Row, class Runs>
  std::array<Int64, 2> RunOverTwoAndSixRows(const std::string& sql, const Row& row, Int64& counter,
                                            const Runs& runs) {
    std::array<Int64, 2> counted{};
    const int lastRows[2] = {2, 6};
    for (std::size_t i = 0; i < counted.size(); ++i) {
      std::string limited = sql;
      if (limited.find('@') == std::string::npos) limited += '@';
      for (std::size_t at = limited.find('@'); at != std::string::npos; at = limited.find('@'))
        limited.replace(at, 1, std::to_string(lastRows[i]));
      SCOPED_TRACE(limited);
      TCrvSQLRows expected;
      for (const TRowT& x : kT)
        if (const std::string r = row(x); x.Id <= lastRows[i] && !r.empty()) expected.push_back(r);
      std::sort(expected.begin(), expected.end());
      counter = 0;
      EXPECT_EQ(Result(limited), expected);
      counted[i] = counter;
      runs(counter);
    }
    return counted;
  }
};

// Three levels, each reading the row of the one around it, the innermost also the outermost
// row: for x, the rows y of T up to x that have a later row z of T whose key S has in a row
// other than x's id.
const char* const kThreeLevels =
    "(SELECT COUNT(*) FROM t y WHERE y.ID <= x.ID AND EXISTS (SELECT * FROM t z WHERE z.ID > y.ID AND "
    "EXISTS (SELECT * FROM s WHERE s.K = z.K AND s.ID <> x.ID)))";

int ThreeLevelCount(const TRowT& x) {
  int count = 0;
  for (const TRowT& y : kT) {
    if (y.Id > x.Id) continue;
    bool any = false;
    for (const TRowT& z : kT)
      if (z.Id > y.Id)
        for (const TRowS& s : kS) any = any || (SameKey(s.K, z.K) && s.Id != x.Id);
    count += any ? 1 : 0;
  }
  return count;
}

TEST_P(CrvSubqueryRerun, EachLevelOfANestedCorrelatedQueryIsParsedOnce) {
  MakeTables();
  TCrvSQLRows counts, some, none;
  for (const TRowT& x : kT) {
    const int n = ThreeLevelCount(x);
    counts.push_back(std::to_string(x.Id) + "|" + std::to_string(n));
    (n > 0 ? some : none).push_back(std::to_string(x.Id));
  }
  std::sort(counts.begin(), counts.end());
  const struct {
    std::string Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {std::string("SELECT x.ID, ") + kThreeLevels + " FROM t x", counts},
      {std::string("SELECT x.ID FROM t x WHERE ") + kThreeLevels + " > 0", some},
      {std::string("SELECT x.ID FROM t x WHERE NOT EXISTS (SELECT * FROM t w WHERE w.ID = x.ID AND ") +
           kThreeLevels + " > 0)",
       none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCrvExprNodeSubquery::ParsedCommands = 0;
    EXPECT_EQ(Result(c.Sql), c.Expected);
    // As the statement is parsed, whatever the rows: at most twice for each query (the
    // parser may read a parenthesised query as a condition before it reads it as a value),
    // four queries in the last case. Parsed for each run, the six rows of T alone would
    // take more.
    EXPECT_LE(TCrvExprNodeSubquery::ParsedCommands, &c == &cases[2] ? 8 : 6);
  }
  if (TakesEdits()) {
    TCrvExprNodeSubquery::ParsedCommands = 0;
    EXPECT_NO_THROW(Exec(std::string("DELETE FROM t WHERE ") + OnOwnName(kThreeLevels) + " = 0"));
    EXPECT_LE(TCrvExprNodeSubquery::ParsedCommands, 6);
    EXPECT_EQ(Result("SELECT ID FROM t"), some);
  }
  DropTables();
}

// For x, the rows a of S up to x's id (each with its row of T by id, if any) whose V is ten
// times the key of a row of S other than x's id. The LEFT JOIN's left side carries V for the
// query inside alone.
const char* const kJoinedLevels =
    "(SELECT COUNT(*) FROM s a LEFT JOIN t b ON b.ID = a.ID WHERE a.ID <= x.ID AND "
    "EXISTS (SELECT * FROM s c WHERE c.K * 10 = a.V AND c.ID <> x.ID))";

int JoinedLevelsCount(const TRowT& x) {
  int count = 0;
  for (const TRowS& a : kS) {
    bool any = false;
    for (const TRowS& c : kS) any = any || (c.K && *c.K * 10 == a.V && c.Id != x.Id);
    count += a.Id <= x.Id && any ? 1 : 0;
  }
  return count;
}

// Two conditions on x of three levels each, the innermost reading x as well, for the two
// sides of an INTERSECT: BothSides is 1 where both hold.
const char* const kLeftSide =
    "EXISTS (SELECT * FROM t y WHERE y.K >= x.K AND EXISTS (SELECT * FROM s WHERE s.K = y.K AND s.ID <> x.ID))";
const char* const kRightSide =
    "EXISTS (SELECT * FROM s a WHERE a.K <= x.K AND EXISTS (SELECT * FROM t z WHERE z.K = a.K AND z.ID <> x.ID))";

int BothSides(const TRowT& x) {
  bool left = false, right = false;
  for (const TRowT& y : kT)
    for (const TRowS& s : kS) left = left || (x.K && y.K && *y.K >= *x.K && SameKey(s.K, y.K) && s.Id != x.Id);
  for (const TRowS& a : kS)
    for (const TRowT& z : kT) right = right || (x.K && a.K && *a.K <= *x.K && SameKey(z.K, a.K) && z.Id != x.Id);
  return left && right ? 1 : 0;
}

// Before a run of a correlated query places a condition holding a query nested in it, it
// plans that query to learn where its names bind (and that plan the next one down), marking
// the columns of its own query that the nested one reads. The names bind the same way for
// every run of one statement: the plans made to find out stay as many whether the outermost
// query has two rows or six, and the rows are right.
TEST_P(CrvSubqueryRerun, ANestedQueryIsPlannedForItsNamesNotForEveryOuterRow) {
  MakeTables();
  const std::string limited = "x.ID <= @";
  const struct {
    std::string Sql;  // limited to the rows of X up to the number put for each @
    int (*Count)(const TRowT&);
    bool Listed;  // the count is in the select list, else every x with a count above 0
  } cases[] = {
      {std::string("SELECT x.ID, ") + kThreeLevels + " FROM t x WHERE " + limited, ThreeLevelCount, true},
      {std::string("SELECT x.ID FROM t x WHERE ") + kThreeLevels + " > 0 AND " + limited, ThreeLevelCount, false},
      {std::string("SELECT x.ID, ") + kJoinedLevels + " FROM t x WHERE " + limited, JoinedLevelsCount, true},
      {std::string("SELECT x.ID FROM t x WHERE ") + kJoinedLevels + " > 0 AND " + limited, JoinedLevelsCount, false},
      {std::string("SELECT x.ID FROM t x WHERE ") + kLeftSide + " AND " + limited +
           " INTERSECT SELECT x.ID FROM t x WHERE " + kRightSide + " AND " + limited,
       BothSides, false},
  };
  for (const auto& c : cases) {
    const auto probes = RunOverTwoAndSixRows(
        c.Sql,
        [&](const TRowT& x) {
          const int n = c.Count(x);
          return c.Listed ? std::to_string(x.Id) + "|" + std::to_string(n) : n > 0 ? std::to_string(x.Id) : "";
        },
        TCrvExprNodeSubquery::ProbePlans, [](Int64) {});
    SCOPED_TRACE(c.Sql);
    EXPECT_GT(probes[0], 0);
    EXPECT_EQ(probes[1], probes[0]);
  }
  DropTables();
}

// Whether some row z of T after y has a key that a row of S other than x's id has: the
// innermost two levels of kThreeLevels for the rows x and y.
bool LaterKeyElsewhere(const TRowT& x, const TRowT& y) {
  for (const TRowT& z : kT)
    if (z.Id > y.Id)
      for (const TRowS& s : kS)
        if (SameKey(s.K, z.K) && s.Id != x.Id) return true;
  return false;
}

// The innermost two levels of kThreeLevels as a condition on the row y (of the table named y).
const char* const kTwoInnerLevels =
    "EXISTS (SELECT * FROM t z WHERE z.ID > y.ID AND EXISTS (SELECT * FROM s WHERE s.K = z.K AND s.ID <> x.ID))";

// A correlated query runs once for every row of the query around it, each level of a nested
// one for every row of the level around it. The plan of a level is built at its first run
// and runs again for the next rows: the plans built stay as many whether the outermost
// query has two rows or six, and the rows are right.
TEST_P(CrvSubqueryRerun, EachLevelOfANestedCorrelatedQueryBuildsItsPlanOnce) {
  MakeTables();
  const std::string limited = " AND x.ID <= ";
  const std::string inner = kTwoInnerLevels;
  // Each case's row for x, empty for none.
  auto onlyWhere = [](bool holds, const TRowT& x) { return holds ? std::to_string(x.Id) : std::string(); };
  const struct {
    std::string Sql;  // limited to the rows of X up to the number appended
    std::function<std::string(const TRowT&)> Row;
  } cases[] = {
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM t y WHERE y.ID <= x.ID AND " + inner + ")" + limited,
       [&](const TRowT& x) { return onlyWhere(ThreeLevelCount(x) > 0, x); }},
      {"SELECT x.ID FROM t x WHERE NOT EXISTS (SELECT * FROM t y WHERE y.ID <= x.ID AND " + inner + ")" + limited,
       [&](const TRowT& x) { return onlyWhere(ThreeLevelCount(x) == 0, x); }},
      // y is x's own row, read through a value of each row of Y.
      {"SELECT x.ID FROM t x WHERE x.ID IN (SELECT y.ID FROM t y WHERE y.ID >= x.ID AND " + inner + ")" + limited,
       [&](const TRowT& x) { return onlyWhere(LaterKeyElsewhere(x, x), x); }},
      {"SELECT x.ID FROM t x WHERE x.K = ANY (SELECT y.K FROM t y WHERE y.ID <> x.ID AND " + inner + ")" + limited,
       [&](const TRowT& x) {
         bool any = false;
         for (const TRowT& y : kT) any = any || (y.Id != x.Id && SameKey(y.K, x.K) && LaterKeyElsewhere(x, y));
         return onlyWhere(any, x);
       }},
      // Aggregates over the level's rows, in the select list and in the condition.
      {std::string("SELECT x.ID, ") + kThreeLevels + " FROM t x WHERE x.ID > 0" + limited,
       [](const TRowT& x) { return std::to_string(x.Id) + "|" + std::to_string(ThreeLevelCount(x)); }},
      {"SELECT x.ID, (SELECT MAX(y.ID) FROM t y WHERE y.ID <= x.ID AND " + inner + ") FROM t x WHERE x.ID > 0" +
           limited,
       [](const TRowT& x) {
         int best = 0;
         for (const TRowT& y : kT)
           if (y.Id <= x.Id && LaterKeyElsewhere(x, y)) best = std::max(best, y.Id);
         return std::to_string(x.Id) + "|" + (best > 0 ? std::to_string(best) : std::string("null"));
       }},
      {std::string("SELECT x.ID FROM t x WHERE ") + kThreeLevels + " = 0" + limited,
       [&](const TRowT& x) { return onlyWhere(ThreeLevelCount(x) == 0, x); }},
  };
  for (const auto& c : cases) {
    TCrvExprNodeSubquery::QueryRuns = 0;
    const auto plans = RunOverTwoAndSixRows(c.Sql, c.Row, TCrvExprNodeSubquery::RunPlans, [](Int64 built) {
      // Runs there are, more than plans.
      EXPECT_GT(TCrvExprNodeSubquery::QueryRuns, built);
      TCrvExprNodeSubquery::QueryRuns = 0;
    });
    SCOPED_TRACE(c.Sql);
    EXPECT_GT(plans[0], 0);
    EXPECT_LE(plans[0], 3);
    EXPECT_EQ(plans[1], plans[0]);
  }
  if (TakesEdits()) {
    // Two levels run for each row of a table the statement deletes from, their tables and
    // plans kept open between the deletions.
    TCrvExprNodeSubquery::RunPlans = 0;
    EXPECT_NO_THROW(Exec("DELETE FROM s WHERE NOT EXISTS (SELECT * FROM t y WHERE y.K = s.K AND EXISTS "
                         "(SELECT * FROM t z WHERE z.ID > y.ID AND z.K = y.K))"));
    EXPECT_LE(TCrvExprNodeSubquery::RunPlans, 2);
    TCrvSQLRows kept;
    for (const TRowS& s : kS) {
      bool any = false;
      for (const TRowT& y : kT)
        for (const TRowT& z : kT) any = any || (SameKey(y.K, s.K) && z.Id > y.Id && SameKey(z.K, y.K));
      if (any) kept.push_back(std::to_string(s.Id));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Result("SELECT ID FROM s"), kept);
  }
  DropTables();
}

// The plan a correlated query keeps for the next row of the query around it opens again
// with its names bound where its first run bound them, each level of a nested one too: the
// names bound stay as many whether the outermost query has two rows or six, and the rows
// are right (an index sought by the outer value among them).
TEST_P(CrvSubqueryRerun, AKeptPlanBindsItsNamesAtItsFirstRunOnly) {
  MakeTables();
  const std::string limited = " x.ID <= ";
  auto listed = [](const TRowT& x, int n) { return std::to_string(x.Id) + "|" + std::to_string(n); };
  auto equalKeys = [](const TRowT& x) {
    int n = 0;
    for (const TRowS& s : kS) n += SameKey(s.K, x.K) ? 1 : 0;
    return n;
  };
  const struct {
    std::string Sql;  // limited to the rows of X up to the number appended
    std::function<std::string(const TRowT&)> Row;
  } cases[] = {
      {"SELECT x.ID, (SELECT COUNT(*) FROM s WHERE s.K = x.K) FROM t x WHERE" + limited,
       [&](const TRowT& x) { return listed(x, equalKeys(x)); }},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM s WHERE s.K = x.K) AND" + limited,
       [&](const TRowT& x) { return equalKeys(x) > 0 ? std::to_string(x.Id) : std::string(); }},
      {std::string("SELECT x.ID, ") + kThreeLevels + " FROM t x WHERE" + limited,
       [&](const TRowT& x) { return listed(x, ThreeLevelCount(x)); }},
      {std::string("SELECT x.ID FROM t x WHERE ") + kThreeLevels + " = 0 AND" + limited,
       [&](const TRowT& x) { return ThreeLevelCount(x) == 0 ? std::to_string(x.Id) : std::string(); }},
  };
  for (const auto& c : cases) {
    const auto bound = RunOverTwoAndSixRows(c.Sql, c.Row, TCrvExprNodeField::CursorBindings, [](Int64) {});
    SCOPED_TRACE(c.Sql);
    EXPECT_GT(bound[0], 0);
    EXPECT_EQ(bound[1], bound[0]);
  }
  DropTables();
}

// A plan opened again with its names kept bound reads the rows under test as they are now:
// at every level the rows of the levels around it, the nearest and the outermost, each
// with values of its own (NULL among them), whether the outermost query reads a table, a
// join or sorted rows.
TEST_P(CrvSubqueryRerun, AKeptPlanReadsTheRowsUnderTestOfEveryLevelAroundIt) {
  MakeTables();
  // For x (and w, x's row of S by id, if any): the rows a of S with a key not below x's
  // that a row b of T other than x has, where a row c of S has b's key plus one and a
  // value above a's less x's id (less w's value, in the join).
  const std::string levels =
      "(SELECT COUNT(*) FROM s a WHERE a.K >= x.K AND EXISTS (SELECT * FROM t b WHERE b.K = a.K AND b.ID <> x.ID "
      "AND EXISTS (SELECT * FROM s c WHERE c.K = b.K + 1 AND c.V > a.V - x.ID - %W)))";
  auto count = [](const TRowT& x, int less) {
    int n = 0;
    for (const TRowS& a : kS) {
      bool any = false;
      for (const TRowT& b : kT)
        for (const TRowS& c : kS)
          any = any || (SameKey(b.K, a.K) && b.Id != x.Id && b.K && c.K && *c.K == *b.K + 1 &&
                        c.V > a.V - x.Id - less);
      n += a.K && x.K && *a.K >= *x.K && any ? 1 : 0;
    }
    return n;
  };
  auto with = [&](const std::string& w) {
    std::string text = levels;
    text.replace(text.find("%W"), 2, w);
    return text;
  };
  auto rows = [](auto row) {
    TCrvSQLRows all;
    for (const TRowT& x : kT)
      if (const std::string r = row(x); !r.empty()) all.push_back(r);
    std::sort(all.begin(), all.end());
    return all;
  };
  auto sOf = [](const TRowT& x) -> const TRowS* {
    for (const TRowS& s : kS)
      if (s.Id == x.Id) return &s;
    return nullptr;
  };
  const struct {
    std::string Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT x.ID, " + with("0") + " FROM t x",
       rows([&](const TRowT& x) { return std::to_string(x.Id) + "|" + std::to_string(count(x, 0)); })},
      {"SELECT x.ID, " + with("0") + " FROM t x ORDER BY x.K DESC",
       rows([&](const TRowT& x) { return std::to_string(x.Id) + "|" + std::to_string(count(x, 0)); })},
      {"SELECT x.ID FROM t x WHERE " + with("0") + " > 0",
       rows([&](const TRowT& x) { return count(x, 0) > 0 ? std::to_string(x.Id) : std::string(); })},
      {"SELECT x.ID, w.V, " + with("w.V") + " FROM t x JOIN s w ON w.ID = x.ID",
       rows([&](const TRowT& x) {
         const TRowS* w = sOf(x);
         return w ? std::to_string(x.Id) + "|" + std::to_string(w->V) + "|" + std::to_string(count(x, w->V))
                  : std::string();
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(c.Sql), c.Expected);
  }
  DropTables();
}

// A prepared statement is planned again at each open, over the same tables: where the names
// of the queries inside bind was found out at the first open and serves the next ones.
TEST_P(CrvSubqueryRerun, APreparedStatementFindsWhereNestedNamesBindAtItsFirstOpenOnly) {
  MakeTables();
  auto perRow = [](int (*count)(const TRowT&), bool listed) {
    TCrvSQLRows rows;
    for (const TRowT& x : kT) {
      const int n = count(x);
      if (listed)
        rows.push_back(std::to_string(x.Id) + "|" + std::to_string(n));
      else if (n > 0)
        rows.push_back(std::to_string(x.Id));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const struct {
    std::string Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {std::string("SELECT x.ID, ") + kThreeLevels + " FROM t x", perRow(ThreeLevelCount, true)},
      {std::string("SELECT x.ID FROM t x WHERE ") + kThreeLevels + " > 0", perRow(ThreeLevelCount, false)},
      {std::string("SELECT x.ID, ") + kJoinedLevels + " FROM t x", perRow(JoinedLevelsCount, true)},
      {std::string("SELECT x.ID FROM t x WHERE ") + kLeftSide + " INTERSECT SELECT x.ID FROM t x WHERE " + kRightSide,
       perRow(BothSides, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(c.Sql));
    q.Prepare();
    for (int open = 0; open < 3; ++open) {
      SCOPED_TRACE(open);
      TCrvExprNodeSubquery::ProbePlans = 0;
      EXPECT_EQ(RowsOf(q), c.Expected);
      if (open == 0)
        EXPECT_GT(TCrvExprNodeSubquery::ProbePlans, 0);
      else
        EXPECT_EQ(TCrvExprNodeSubquery::ProbePlans, 0);
    }
  }
  DropTables();
}

// W (ID, K[, V]): with V the name V of the innermost query below is W's; without it, the
// column of S around it, which the LEFT JOIN's left side then carries for that query.
struct TRowW {
  int Id;
  int K;
  std::optional<int> V;
};
const TRowW kW[] = {{1, 2, 20}, {2, 3, 10}, {3, 4, 40}, {4, 1, 99}};

const char* const kBindsByTable =
    "SELECT x.ID, (SELECT COUNT(*) FROM s a LEFT JOIN t b ON b.ID = a.ID WHERE a.ID <= x.ID AND "
    "EXISTS (SELECT * FROM w c WHERE c.K * 10 = V AND c.ID <> x.ID)) FROM t x";

// kBindsByTable's rows: V is W's (NULL when W's values are gone) or S's.
TCrvSQLRows BindsByTableRows(bool wHasV, bool wValues) {
  TCrvSQLRows rows;
  for (const TRowT& x : kT) {
    int count = 0;
    for (const TRowS& a : kS) {
      bool any = false;
      for (const TRowW& c : kW) {
        const std::optional<int> v = wHasV ? (wValues ? c.V : std::nullopt) : std::optional<int>(a.V);
        any = any || (v && c.K * 10 == *v && c.Id != x.Id);
      }
      count += a.Id <= x.Id && any ? 1 : 0;
    }
    rows.push_back(std::to_string(x.Id) + "|" + std::to_string(count));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// What the first open found out serves a prepared statement only while the tables are as
// they were: a column added or dropped, an index made, a table dropped and made again with
// other columns, and the next open finds out anew, with the rows the tables now give.
TEST_P(CrvSubqueryRerun, APreparedStatementFindsWhereNamesBindAnewAfterATableChanged) {
  MakeTables();
  auto makeW = [this](bool withV) {
    Exec(withV ? "CREATE TABLE w (ID INTEGER, K INTEGER, V INTEGER)" : "CREATE TABLE w (ID INTEGER, K INTEGER)");
    for (const TRowW& r : kW)
      Exec("INSERT INTO w VALUES (" + std::to_string(r.Id) + ", " + std::to_string(r.K) +
           (withV ? ", " + Sql(r.V) : std::string()) + ")");
  };
  makeW(true);
  TCrvQuery q(nullptr);
  q.SetDatabaseName(databaseName_);
  q.SetSQLText(fw::FromUtf8(kBindsByTable));
  q.Prepare();
  EXPECT_EQ(RowsOf(q), BindsByTableRows(true, true));
  const struct {
    const char* Change;
    bool WHasV;
    bool WValues;
  } steps[] = {
      {"ALTER TABLE w DROP (V)", false, false},
      {"ALTER TABLE w ADD (V INTEGER)", true, false},
      {"CREATE INDEX W_K ON w (K)", true, false},
      {"DROP TABLE w", false, false},  // made again below, without V
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Change);
    Exec(step.Change);
    if (&step == &steps[3]) makeW(false);
    TCrvExprNodeSubquery::ProbePlans = 0;
    EXPECT_EQ(RowsOf(q), BindsByTableRows(step.WHasV, step.WValues));
    EXPECT_GT(TCrvExprNodeSubquery::ProbePlans, 0);
  }
  q.Close();
  q.SetPrepared(false);
  Exec("DROP TABLE w");
  DropTables();
}

TEST_P(CrvSubqueryRerun, AQueryAskedForItsFirstRowsRunsTheQueriesInsideForNoFurtherRow) {
  MakeTables();
  const std::string always = "EXISTS (SELECT * FROM s WHERE s.ID > y.ID - 100 AND s.ID <> x.ID)";
  const std::string someOther = "EXISTS (SELECT * FROM s WHERE s.ID <> x.ID)";
  const std::string sameKey = "EXISTS (SELECT * FROM s WHERE s.K = x.K)";
  const struct {
    std::string Sql;
    TCrvSQLRows Expected;
    int Runs;
  } cases[] = {
      // For each of the six rows of T the first row of Y holds: one run inside each.
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM t y WHERE " + always + ")",
       {"1", "2", "3", "4", "5", "6"},
       6 + 6},
      {"SELECT x.ID FROM t x WHERE NOT EXISTS (SELECT * FROM t y WHERE " + always + ")", {}, 6 + 6},
      // A count reads every row of Y once: six runs inside for each row of T.
      {"SELECT x.ID, (SELECT COUNT(*) FROM t y WHERE " + always + ") FROM t x",
       {"1|6", "2|6", "3|6", "4|6", "5|6", "6|6"},
       6 + 36},
      // A set operation opens its sides, then puts them in order and reads them from their
      // first rows: the condition of each side runs once for each row of T.
      {"SELECT x.ID FROM t x WHERE " + someOther + " INTERSECT SELECT x.ID FROM t x WHERE " + sameKey,
       {"1", "2", "4", "5"},
       6 + 6},
      {"SELECT x.ID FROM t x WHERE " + someOther + " EXCEPT SELECT x.ID FROM t x WHERE " + sameKey,
       {"3", "6"},
       6 + 6},
      {"SELECT x.ID FROM t x WHERE " + sameKey + " UNION SELECT x.ID FROM t x WHERE " + someOther,
       {"1", "2", "3", "4", "5", "6"},
       6 + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TCrvExprNodeSubquery::QueryRuns = 0;
    EXPECT_EQ(Result(c.Sql), c.Expected);
    EXPECT_EQ(TCrvExprNodeSubquery::QueryRuns, c.Runs);
  }
  DropTables();
}

TEST_P(CrvSubqueryRerun, AnIndexSoughtByTheOuterValueAnswersForEachRow) {
  MakeTables();
  // Each case's answer for each row of T, worked out here from the rows.
  auto perRow = [](auto answer) {
    TCrvSQLRows rows;
    for (const TRowT& x : kT) rows.push_back(std::to_string(x.Id) + "|" + answer(x));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto where = [](auto holds) {
    TCrvSQLRows rows;
    for (const TRowT& x : kT)
      if (holds(x)) rows.push_back(std::to_string(x.Id));
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto countOf = [](const TRowT& x, auto match) {
    int n = 0;
    for (const TRowS& s : kS) n += match(s, x) ? 1 : 0;
    return n;
  };
  auto equal = [](const TRowS& s, const TRowT& x) { return SameKey(s.K, x.K); };
  auto greater = [](const TRowS& s, const TRowT& x) { return s.K && x.K && *s.K > *x.K; };
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT x.ID, (SELECT COUNT(*) FROM s WHERE s.K = x.K) FROM t x",
       perRow([&](const TRowT& x) { return std::to_string(countOf(x, equal)); })},
      {"SELECT x.ID, (SELECT COUNT(*) FROM s WHERE s.K > x.K) FROM t x",
       perRow([&](const TRowT& x) { return std::to_string(countOf(x, greater)); })},
      {"SELECT x.ID, (SELECT MAX(s.V) FROM s WHERE s.K = x.K) FROM t x", perRow([&](const TRowT& x) {
         int best = -1;
         for (const TRowS& s : kS)
           if (equal(s, x)) best = std::max(best, s.V);
         return best < 0 ? std::string("null") : std::to_string(best);
       })},
      {"SELECT x.ID FROM t x WHERE EXISTS (SELECT * FROM s WHERE s.K = x.K)",
       where([&](const TRowT& x) { return countOf(x, equal) > 0; })},
      {"SELECT x.ID FROM t x WHERE NOT EXISTS (SELECT * FROM s WHERE s.K = x.K)",
       where([&](const TRowT& x) { return countOf(x, equal) == 0; })},
      {"SELECT x.ID FROM t x WHERE x.ID IN (SELECT s.ID FROM s WHERE s.K = x.K)",
       where([&](const TRowT& x) {
         return countOf(x, [&](const TRowS& s, const TRowT& r) { return equal(s, r) && s.Id == r.Id; }) > 0;
       })},
      {"SELECT x.ID FROM t x WHERE x.ID + 19 < ANY (SELECT s.V FROM s WHERE s.K = x.K)",
       where([&](const TRowT& x) {
         return countOf(x, [&](const TRowS& s, const TRowT& r) { return equal(s, r) && r.Id + 19 < s.V; }) > 0;
       })},
      // ALL over no rows does not hold here.
      {"SELECT x.ID FROM t x WHERE x.ID * 10 >= ALL (SELECT s.V FROM s WHERE s.K = x.K)",
       where([&](const TRowT& x) {
         return countOf(x, equal) > 0 &&
                countOf(x, [&](const TRowS& s, const TRowT& r) { return equal(s, r) && r.Id * 10 < s.V; }) == 0;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(c.Sql), c.Expected);
  }
  DropTables();
}

TEST_P(CrvSubqueryRerun, ARunThatFailsLeavesTheConnectionUsable) {
  MakeTables();
  // The second row of T has two rows of S: the run for it fails, after one that did not.
  const std::string failing = "SELECT x.ID FROM t x WHERE x.ID = (SELECT s.ID FROM s WHERE s.K = x.K)";
  const std::string counting = "SELECT x.ID, (SELECT COUNT(*) FROM s WHERE s.K = x.K) FROM t x";
  const TCrvSQLRows counts = Query(counting);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    try {
      Query(failing, true);
      ADD_FAILURE() << "no error";
    } catch (const fw::Exception& e) {
      EXPECT_EQ(fw::ToUtf8(e.Message()), "Subquery must have only one row - Native error: 20247");
    }
    // The same component runs the next statement, and a statement that changes rows
    // commits its pages (a page the failed run kept would refuse that).
    EXPECT_EQ(Query(counting, true), counts);
    if (TakesEdits()) {
      EXPECT_NO_THROW(Exec("UPDATE t SET K = K WHERE EXISTS (SELECT * FROM s WHERE s.K = t.K)"));
      EXPECT_NO_THROW(Exec("INSERT INTO s VALUES (7, 9, 90)"));
      EXPECT_NO_THROW(Exec("DELETE FROM s WHERE ID = 7"));
    }
  }
  DropTables();
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSubqueryRerun,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::subquery_rerun
