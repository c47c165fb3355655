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
//   - UNION, INTERSECT and EXCEPT treat two NULLs as the same value; UNION ALL keeps all.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_nulls {
namespace {

using Rows = std::vector<std::string>;

enum class TStore { Memory, Temp, File };

std::string StoreName(const ::testing::TestParamInfo<TStore>& info) {
  switch (info.param) {
    case TStore::Memory: return "Memory";
    case TStore::Temp: return "Temp";
    default: return "File";
  }
}

class CrvSQLNulls : public TCrvComponentLayer, public ::testing::WithParamInterface<TStore> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
    switch (GetParam()) {
      case TStore::Memory: databaseName_ = u"MEMORY"; break;
      case TStore::Temp: databaseName_ = u"TEMP"; break;
      case TStore::File:
        database_ = NewDatabase(u"nulls.crv", u"nulls secret");
        database_->CreateDatabase();
        database_->Open();
        databaseName_ = database_->GetDatabaseName();
        break;
    }
  }
  void TearDown() override {
    kept_.reset();
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  void Exec(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    q.ExecSQL();
  }

  // The result's rows as "v1|v2|...", NULL as "null", sorted; through a new query component,
  // or through one kept from statement to statement.
  Rows Query(const std::string& sql, bool keptComponent = false) {
    std::unique_ptr<TCrvQuery> own;
    if (!keptComponent) {
      own = std::make_unique<TCrvQuery>(nullptr);
    } else if (!kept_) {
      kept_ = std::make_unique<TCrvQuery>(nullptr);
    }
    TCrvQuery& q = keptComponent ? *kept_ : *own;
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    q.Open();
    Rows rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (Int32 i = 0; i < q.FieldCount(); ++i) {
        TCrvVariant v;
        q.GetEngineFieldValue(v, i, false);
        if (i) row += '|';
        row += v.IsNull() ? "null" : fw::ToUtf8(v.GetAsWideString());
      }
      rows.push_back(row);
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<TCrvDatabase> database_;
  std::unique_ptr<TCrvQuery> kept_;
  fw::UnicodeString databaseName_;
};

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

struct TRow {
  std::optional<int> Id, A, B;
  const std::optional<int>& Column(int c) const { return c == 0 ? Id : c == 1 ? A : B; }
};

using TCondition = std::function<TTruth(const TRow&)>;

struct TGenerated {
  std::string Sql;
  TCondition Holds;
};

std::string Text(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string("null"); }

class TStatementMaker {
 public:
  explicit TStatementMaker(unsigned seed) : rng_(seed) {}

  int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  int Constant() { return Pick(12) - 4; }

  // A condition on the columns of one table reached as prefix (an alias and a dot, or none).
  TGenerated Condition(const std::string& prefix, int depth) {
    static const char* const kColumns[] = {"ID", "A", "B"};
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    const int kind = depth > 0 ? Pick(9) : Pick(6);
    const int column = Pick(5) == 0 ? 0 : 1 + Pick(2);
    const std::string name = prefix + kColumns[column];
    switch (kind) {
      case 0:
      case 1: {  // column op constant, either way round
        const int op = Pick(6);
        const int k = Constant();
        const bool flipped = Pick(4) == 0;
        static const int kFlipped[] = {0, 1, 4, 5, 2, 3};
        const int asked = flipped ? kFlipped[op] : op;
        const std::string sql = flipped ? std::to_string(k) + " " + kOps[asked] + " " + name
                                        : name + " " + kOps[op] + " " + std::to_string(k);
        return {sql, [=](const TRow& r) {
                  const auto& v = r.Column(column);
                  return v && Compare(*v, op, k) ? tvTrue : tvFalse;
                }};
      }
      case 2: {  // the word NULL never compares
        return {name + " " + kOps[Pick(6)] + " NULL", [](const TRow&) { return tvFalse; }};
      }
      case 3: {
        const bool negated = Pick(2) == 0;
        return {name + (negated ? " IS NOT NULL" : " IS NULL"), [=](const TRow& r) {
                  return r.Column(column).has_value() == negated ? tvTrue : tvFalse;
                }};
      }
      case 4: {
        int lo = Constant(), hi = Constant();
        if (lo > hi && Pick(3) != 0) std::swap(lo, hi);
        const bool negated = Pick(3) == 0;
        return {name + (negated ? " NOT BETWEEN " : " BETWEEN ") + std::to_string(lo) + " AND " + std::to_string(hi),
                [=](const TRow& r) {
                  const auto& v = r.Column(column);
                  if (!v) return tvUnknown;
                  const bool in = *v >= lo && *v <= hi;
                  return in != negated ? tvTrue : tvFalse;
                }};
      }
      case 5: {
        if (Pick(2) == 0) {  // two columns of the row
          const int other = column == 1 ? 2 : 1;
          const int op = Pick(6);
          return {name + " " + kOps[op] + " " + prefix + kColumns[other], [=](const TRow& r) {
                    const auto& v = r.Column(column);
                    const auto& w = r.Column(other);
                    return v && w && Compare(*v, op, *w) ? tvTrue : tvFalse;
                  }};
        }
        const int k1 = Constant(), k2 = Constant();
        const bool negated = Pick(3) == 0;
        return {name + (negated ? " NOT IN (" : " IN (") + std::to_string(k1) + ", " + std::to_string(k2) + ")",
                [=](const TRow& r) {
                  const auto& v = r.Column(column);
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

  std::vector<TRow> Data(int count) {
    std::vector<TRow> rows;
    for (int i = 1; i <= count; ++i) {
      TRow r;
      r.Id = i;
      if (Pick(4) != 0) r.A = Constant();
      if (Pick(3) != 0) r.B = Constant();
      rows.push_back(r);
    }
    return rows;
  }

  static bool Compare(int v, int op, int k) {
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
  static const char* const kColumns[] = {"ID", "A", "B"};
  for (int dataSet = 0; dataSet < 8; ++dataSet) {
    const std::string n1 = "n" + std::to_string(dataSet) + "a", n2 = "n" + std::to_string(dataSet) + "b";
    // Most tables small; every third one large enough for a single table's search to take
    // an index.
    const int scale = dataSet % 3 == 2 ? 8 : 1;
    const std::vector<TRow> t1 = make.Data(scale * (20 + make.Pick(40))), t2 = make.Data(scale * (10 + make.Pick(40)));
    std::string indexes;
    for (const auto* table : {&n1, &n2}) {
      const std::vector<TRow>& rows = table == &n1 ? t1 : t2;
      Exec("CREATE TABLE " + *table + " (ID INTEGER, A INTEGER, B INTEGER)");
      std::string values;
      for (const TRow& r : rows)
        values += std::string(values.empty() ? "" : ", ") + "(" + Text(r.Id) + ", " + Text(r.A) + ", " + Text(r.B) + ")";
      Exec("INSERT INTO " + *table + " VALUES " + values);
      // Indexes on A and B, ascending or descending, one over both columns, or none.
      for (const char* column : {"A", "B"}) {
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
      switch (make.Pick(4)) {
        case 0: {  // one table
          const bool first = make.Pick(2) == 0;
          const auto& rows = first ? t1 : t2;
          TGenerated c = make.Condition("", 2);
          if (make.Pick(3) == 0) {  // DISTINCT over a column with NULLs: one NULL row at most
            const int column = 1 + make.Pick(2);
            sql = std::string("SELECT DISTINCT ") + kColumns[column] + " FROM " + (first ? n1 : n2) + " WHERE " + c.Sql;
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
          const int xc = 1 + make.Pick(2), yc = 1 + make.Pick(2);
          static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
          sql = "SELECT x.ID, y.ID FROM " + n1 + " x " + (left ? "LEFT JOIN " : "JOIN ") + n2 + " y ON x." +
                kColumns[lk] + " = y." + kColumns[rk] +
                (cross >= 0 ? std::string(" AND y.") + kColumns[yc] + " " + kOps[cross] + " x." + kColumns[xc] : "") +
                " WHERE " + cx.Sql + " AND " + cy.Sql;
          for (const TRow& x : t1) {
            if (cx.Holds(x) != tvTrue) continue;
            bool any = false;
            for (const TRow& y : t2) {
              const auto& a = x.Column(lk);
              const auto& b = y.Column(rk);
              if (!a || !b || *a != *b) continue;
              if (cross >= 0) {
                const auto& v = y.Column(yc);
                const auto& w = x.Column(xc);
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
        default: {  // two parts of a set operation over a column that holds NULLs
          static const char* const kSetOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
          const int op = make.Pick(4);
          const int column = make.Pick(3);
          TGenerated c1 = make.Condition("", 1), c2 = make.Condition("", 1);
          sql = std::string("SELECT ") + kColumns[column] + " FROM " + n1 + " WHERE " + c1.Sql + " " + kSetOps[op] +
                " SELECT " + kColumns[column] + " FROM " + n2 + " WHERE " + c2.Sql;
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
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLNulls, ::testing::Values(TStore::Memory, TStore::Temp, TStore::File),
                         StoreName);

}  // namespace
}  // namespace crv::testing::sql_nulls
