// Names in subqueries bind where standard scoping says, on the three stores: a qualified
// name to the nearest enclosing query that has a table of that name or alias (a table read
// under an alias answers to the alias only), an unqualified one to the nearest query with
// the column, one, two and three levels out, through EXISTS, IN and scalar subqueries, in
// SELECT, UPDATE and DELETE, with and without indexes that may take an outer value as key.
// And a comparison of UPPER or LOWER of a column compares with case wherever it stands in
// the condition, whatever index the column has.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_scope {
namespace {


class CrvSQLScope : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"scope.crv"; }
  fw::UnicodeString StorePassword() const override { return u"scope secret"; }

  // T is the table the statements run on, W another one; only T has B, only W has C.
  // Indexes on the columns the subqueries search, in the order given (null: none).
  void MakeT(const char* order) {
    Make("t (ID INTEGER, A INTEGER, B INTEGER, M INTEGER)",
         "(1, 1, 10, 0), (2, 2, 20, 0), (3, NULL, 30, 0), (4, 4, NULL, 0)", {"ID", "A"}, order);
  }
  void MakeW(const char* order) {
    Make("w (ID INTEGER, A INTEGER, C INTEGER)", "(1, 2, 20), (2, 5, 40), (3, NULL, 10)", {"A", "C"}, order);
  }
  void Make(const std::string& table, const std::string& rows, std::initializer_list<const char*> indexed,
            const char* order) {
    const std::string name = table.substr(0, table.find(' '));
    Exec("CREATE TABLE " + table);
    Exec("INSERT INTO " + name + " VALUES " + rows);
    for (const char* column : indexed)
      if (order) Exec("CREATE INDEX " + name + "_" + column + " ON " + name + " (" + column + order + ")");
  }
};

// Replaces every "@" of text by name.
std::string Naming(std::string text, const std::string& name) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
    text.replace(at, 1, name);
  return text;
}

// Each condition names the row of T under test as "@": T's own name, or the alias X of a
// SELECT. The ids of T's rows for which it holds.
struct TScopeCase {
  const char* Condition;
  TCrvSQLRows Expected;
};

const TScopeCase kScopeCases[] = {
    // Two levels out, past a query that reads T under an alias.
    {"EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = 2))", {"2"}},
    {"NOT EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = 2))",
     {"1", "3", "4"}},
    // Past a query over another table, whose column the innermost one takes as well.
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.A = q.A))", {"2"}},
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.A = @.A AND r.ID = q.ID))", {"1", "2"}},
    // Three levels out.
    {"EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM w p WHERE EXISTS "
     "(SELECT * FROM t r WHERE r.ID = @.ID AND r.A = p.A)))",
     {"2"}},
    // IN and a scalar subquery two levels down.
    {"@.ID IN (SELECT q.ID FROM t q WHERE q.ID IN (SELECT r.ID FROM t r WHERE r.A = @.A AND r.ID = q.ID))",
     {"1", "2", "4"}},
    {"(SELECT COUNT(*) FROM w q WHERE q.A > (SELECT MAX(r.A) FROM t r WHERE r.ID < @.ID)) > 0", {"2", "3", "4"}},
    // Unqualified: T's B two levels out; W's C one level out, past the innermost T.
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM w r WHERE r.ID = q.ID AND r.C = B))", {"1", "2"}},
    {"EXISTS (SELECT * FROM w q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = @.ID AND r.B = C))", {"1", "2"}},
    // One level out, past nothing.
    {"EXISTS (SELECT * FROM t q WHERE q.A > @.A)", {"1", "2"}},
};

TEST_P(CrvSQLScope, ANameBindsToTheNearestQueryThatAnswersToIt) {
  // Descending indexes: their NULL keys come last, where an outer value taken as a key
  // from the wrong query would find rows the comparison never matches.
  for (const char* order : {static_cast<const char*>(nullptr), " DESC"}) {
    SCOPED_TRACE(order ? std::string("indexes") + order : std::string("no indexes"));
    MakeT(order);
    MakeW(order);
    for (const TScopeCase& c : kScopeCases) {
      SCOPED_TRACE(c.Condition);
      EXPECT_EQ(Result("SELECT ID FROM t WHERE " + Naming(c.Condition, "t")), c.Expected) << "own name";
      EXPECT_EQ(Result("SELECT x.ID FROM t x WHERE " + Naming(c.Condition, "x")), c.Expected) << "alias";
      if (!TakesEdits()) continue;
      EXPECT_NO_THROW(Exec("UPDATE t SET M = 1 WHERE " + Naming(c.Condition, "t")));
      EXPECT_EQ(Result("SELECT ID FROM t WHERE M = 1"), c.Expected) << "updated";
      Exec("UPDATE t SET M = 0");
      EXPECT_NO_THROW(Exec("DELETE FROM t WHERE " + Naming(c.Condition, "t")));
      TCrvSQLRows kept;
      for (const char* id : {"1", "2", "3", "4"})
        if (std::find(c.Expected.begin(), c.Expected.end(), id) == c.Expected.end()) kept.push_back(id);
      EXPECT_EQ(Result("SELECT ID FROM t"), kept) << "deleted";
      Exec("DROP TABLE t");
      MakeT(order);
    }
    if (TakesEdits()) {
      // A value of SET from a subquery two levels down that names the row being changed.
      EXPECT_NO_THROW(Exec("UPDATE t SET M = (SELECT COUNT(*) FROM w q WHERE EXISTS (SELECT * FROM t r WHERE "
                           "r.ID = t.ID AND r.A = q.A))"));
      EXPECT_EQ(Result("SELECT ID, M FROM t"), TCrvSQLRows({"1|0", "2|1", "3|0", "4|0"}));
    }
    Exec("DROP TABLE t");
    Exec("DROP TABLE w");
  }
}

// A table's own name that no enclosing query answers to names no table read under an alias
// either: the statement is refused rather than run over another table's rows.
TEST_P(CrvSQLScope, AnOwnNameThatOnlyAliasedTablesBearIsRefused) {
  MakeT(nullptr);
  MakeW(nullptr);
  for (const char* sql : {
           "SELECT ID FROM w WHERE EXISTS (SELECT * FROM t q WHERE EXISTS (SELECT * FROM t r WHERE r.ID = t.ID))",
           "SELECT ID FROM w WHERE EXISTS (SELECT * FROM t q WHERE q.ID = t.ID)",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(Query(sql), fw::Exception);
  }
}

// ---- Case of UPPER and LOWER comparisons --------------------------------------------------

// UPPER(V) and LOWER(V) are texts compared with case, as any other text: the same test as a
// condition of its own, under OR and under NOT gives the same rows, with no index on V, a
// case-insensitive one or one with case.
TEST_P(CrvSQLScope, AnUpperOrLowerComparisonKeepsItsCaseWhereverItStands) {
  struct TCase {
    const char* Condition;
    TCrvSQLRows Expected;
  };
  // Rows 'a_', 'ab', '`a', 'b': upper-cased 'A_' > 'AB' and '`A' > 'AB', though 'a_' < 'ab'
  // and '`a' < 'ab' ignoring case.
  const TCase cases[] = {
      {"UPPER(V) <= 'AB'", {"2"}},
      {"UPPER(V) <= 'AB' OR ID = 99", {"2"}},
      {"NOT (UPPER(V) > 'AB')", {"2"}},
      {"UPPER(V) < 'B'", {"1", "2"}},
      {"UPPER(V) = 'AB'", {"2"}},
      {"LOWER(V) >= 'ab'", {"2", "4"}},
      {"'ab' <= LOWER(V) AND ID > 0", {"2", "4"}},
      {"NOT ('ab' > LOWER(V))", {"2", "4"}},
      {"'ab' = LOWER(V)", {"2"}},
  };
  for (const char* index : {"", "NOCASE", "CASE"}) {
    SCOPED_TRACE(index[0] ? index : "no index");
    Exec("CREATE TABLE s (ID INTEGER, V VARCHAR(10))");
    Exec("INSERT INTO s VALUES (1, 'a_'), (2, 'ab'), (3, '`a'), (4, 'b')");
    if (index[0]) Exec(std::string("CREATE INDEX s_v ON s (V ") + index + ")");
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Condition);
      EXPECT_EQ(Result(std::string("SELECT ID FROM s WHERE ") + c.Condition), c.Expected);
    }
    Exec("DROP TABLE s");
  }
}

// A text of ASCII characters upper- or lower-cased.
std::string Mapped(std::string s, bool upper) {
  for (char& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// Random texts of letters of either case and the characters that sort between the upper and
// the lower case letters, compared through UPPER or LOWER under AND, OR and NOT, against a
// model that compares the mapped texts with case, character by character.
TEST_P(CrvSQLScope, RandomUpperAndLowerComparisonsGiveTheModelsRows) {
  std::mt19937 rng(20261214 + static_cast<unsigned>(GetParam()));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string alphabet = "aAbB_`[z";
  auto text = [&] {
    std::string s;
    for (int n = 1 + pick(3); n > 0; --n) s += alphabet[static_cast<std::size_t>(pick(8))];
    return s;
  };
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> values;
    std::string rows;
    for (int id = 1; id <= 40; ++id) {
      values.push_back(text());
      rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", '" + values.back() + "')";
    }
    Exec("CREATE TABLE u (ID INTEGER, V VARCHAR(10))");
    Exec("INSERT INTO u VALUES " + rows);
    const char* index = round == 0 ? "" : round == 1 ? "NOCASE" : "CASE";
    if (index[0]) Exec(std::string("CREATE INDEX u_v ON u (V ") + index + ")");
    SCOPED_TRACE(index[0] ? index : "no index");
    for (int statement = 0; statement < 40; ++statement) {
      // A comparison of the mapped column with a constant of its own case.
      struct TTest {
        std::string Sql;
        bool Upper;
        int Op;
        std::string Constant;
        bool Holds(const std::string& v) const {
          const int c = Mapped(v, Upper).compare(Constant);
          switch (Op) {
            case 0: return c == 0;
            case 1: return c != 0;
            case 2: return c < 0;
            case 3: return c <= 0;
            case 4: return c > 0;
            default: return c >= 0;
          }
        }
      };
      auto test = [&] {
        TTest t;
        t.Upper = pick(2) == 0;
        t.Op = pick(6);
        t.Constant = Mapped(text(), t.Upper);
        t.Sql = std::string(t.Upper ? "UPPER(V) " : "LOWER(V) ") + kOps[t.Op] + " '" + t.Constant + "'";
        return t;
      };
      const TTest a = test(), b = test();
      const int shape = pick(4);
      const int id = 1 + pick(40);
      std::string sql;
      switch (shape) {
        case 0: sql = a.Sql; break;
        case 1: sql = a.Sql + " OR ID = " + std::to_string(id); break;
        case 2: sql = "NOT (" + a.Sql + ")"; break;
        default: sql = "(" + a.Sql + " AND ID > 0) OR NOT (" + b.Sql + ")"; break;
      }
      TCrvSQLRows expected;
      for (int i = 1; i <= 40; ++i) {
        const std::string& v = values[static_cast<std::size_t>(i - 1)];
        bool holds = false;
        switch (shape) {
          case 0: holds = a.Holds(v); break;
          case 1: holds = a.Holds(v) || i == id; break;
          case 2: holds = !a.Holds(v); break;
          default: holds = a.Holds(v) || !b.Holds(v); break;
        }
        if (holds) expected.push_back(std::to_string(i));
      }
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(sql);
      EXPECT_EQ(Result("SELECT ID FROM u WHERE " + sql), expected);
    }
    Exec("DROP TABLE u");
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLScope,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_scope
