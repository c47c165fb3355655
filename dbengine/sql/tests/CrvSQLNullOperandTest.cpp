// NULL as an operand of comparisons on the three stores:
//   - a comparison quantified with ALL, ANY or SOME compares the value with each row of its
//     subquery as a comparison of two columns does: a NULL on either side makes that row's
//     comparison false. A NULL row so breaks ALL and adds nothing to ANY, a NULL value
//     satisfies neither, and no rows at all answer false for ALL as for ANY. Like every
//     comparison of the dialect, the answer is never NULL (NOT turns false into true);
//   - a parameter set to NULL compares as the word NULL does, in every operator, with or
//     without an index on the column, in a join, a subquery and a prepared statement run
//     again with other values; a parameter set to an empty text compares as '' does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"
#include "framework/db/Params.h"
#include "framework/os/tests/RoundBudget.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_null_operand {
namespace {

class CrvSQLNullOperand : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"null-operand.crv"; }
  fw::UnicodeString StorePassword() const override { return u"null operand secret"; }

  // The rows of q, every parameter set by set first.
  static TCrvSQLRows RowsWith(TCrvQuery& q, const std::function<void(fw::TParam&)>& set) {
    for (Int32 i = 0; i < q.Params()->Count(); ++i) set(*q.Params()->Items(i));
    return RowsOf(q);
  }
  TCrvSQLRows RowsWith(const std::string& sql, const std::function<void(fw::TParam&)>& set) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    return RowsWith(q, set);
  }
};

// ---- Quantified comparisons ---------------------------------------------------------------

// W (ID, X, S): a NULL row between two others; N (V, T): one value and a NULL; M (V): two
// values; E (V): none.
void MakeQuantifiedTables(const std::function<void(const std::string&)>& exec) {
  exec("CREATE TABLE w (ID INTEGER, X INTEGER, S VARCHAR(5))");
  exec("INSERT INTO w VALUES (1, 5, 'b'), (2, NULL, NULL), (3, 9, 'z')");
  exec("CREATE TABLE n (V INTEGER, T VARCHAR(5))");
  exec("INSERT INTO n VALUES (7, 'a'), (NULL, NULL)");
  exec("CREATE TABLE m (V INTEGER)");
  exec("INSERT INTO m VALUES (3), (7)");
  exec("CREATE TABLE e (V INTEGER)");
}

TEST_P(CrvSQLNullOperand, AQuantifiedComparisonWithANullOnEitherSideDoesNotHoldForThatRow) {
  MakeQuantifiedTables([this](const std::string& sql) { Exec(sql); });
  const struct {
    const char* Condition;
    TCrvSQLRows Expected;  // the ids of W's rows
  } cases[] = {
      // A NULL row breaks ALL; without it ALL holds where each row does.
      {"X < ALL (SELECT V FROM n)", {}},
      {"X > ALL (SELECT V FROM n)", {}},
      {"X <> ALL (SELECT V FROM n)", {}},
      {"X < ALL (SELECT V FROM n WHERE V IS NOT NULL)", {"1"}},
      {"X > ALL (SELECT V FROM m)", {"3"}},
      // ... and adds nothing to ANY.
      {"X < ANY (SELECT V FROM n)", {"1"}},
      {"X <= SOME (SELECT V FROM n)", {"1"}},
      {"X <> ANY (SELECT V FROM n)", {"1", "3"}},
      {"X = ANY (SELECT V FROM n)", {}},
      {"X >= ANY (SELECT V FROM n WHERE V IS NULL)", {}},
      {"X <> ANY (SELECT V FROM n WHERE V IS NULL)", {}},
      // A NULL value (row 2's X) satisfies neither.
      {"X < ANY (SELECT V FROM m)", {"1"}},
      {"X <> ALL (SELECT V FROM m)", {"1", "3"}},
      {"NULL <> ANY (SELECT V FROM n)", {}},
      {"NULL = ALL (SELECT V FROM n WHERE V IS NULL)", {}},
      {"(SELECT V FROM n WHERE V IS NULL) < ANY (SELECT V FROM m)", {}},
      // No rows: false for ALL as for ANY, whatever the value.
      {"X < ALL (SELECT V FROM e)", {}},
      {"X < ANY (SELECT V FROM e)", {}},
      {"NULL < ALL (SELECT V FROM e)", {}},
      // Text.
      {"S >= ALL (SELECT T FROM n)", {}},
      {"S > ANY (SELECT T FROM n)", {"1", "3"}},
      {"S > ALL (SELECT T FROM n WHERE T IS NOT NULL)", {"1", "3"}},
      // Correlated: row 1 compares with no rows, row 3 with 7 alone.
      {"X > ALL (SELECT V FROM n WHERE V < w.ID * 3)", {"3"}},
      {"X > ALL (SELECT V + 0 * w.ID FROM n)", {}},
      // The comparison is never NULL: NOT holds wherever it does not.
      {"NOT (X < ALL (SELECT V FROM n))", {"1", "2", "3"}},
      {"NOT (X <> ANY (SELECT V FROM n))", {"2"}},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Condition);
      EXPECT_EQ(Result(std::string("SELECT ID FROM w WHERE ") + c.Condition), c.Expected) << round;
    }
  // As a value of the select list.
  EXPECT_EQ(Result("SELECT ID, CASE WHEN X < ALL (SELECT V FROM n) THEN 1 ELSE 0 END FROM w"),
            TCrvSQLRows({"1|0", "2|0", "3|0"}));
  EXPECT_EQ(Result("SELECT ID, CASE WHEN X < ANY (SELECT V FROM n) THEN 1 ELSE 0 END FROM w"),
            TCrvSQLRows({"1|1", "2|0", "3|0"}));
}

// IN over a subquery follows the rule of IN over a list of values: a NULL item never
// matches, so NOT IN holds where no other item matches; a NULL value is unknown (NOT IN
// holds neither); no rows at all make IN false and NOT IN true, whatever the value. The
// same values as a list and as a table's rows select the same rows, under NOT too.
TEST_P(CrvSQLNullOperand, InAndNotInOverASubqueryFollowTheRuleOfALists) {
  MakeQuantifiedTables([this](const std::string& sql) { Exec(sql); });
  Exec("CREATE TABLE n2 (V INTEGER)");
  Exec("INSERT INTO n2 VALUES (NULL)");
  const struct {
    const char* Condition;  // %s: the values, as a list or as a subquery
    const char* List;
    const char* Subquery;
    TCrvSQLRows Expected;  // the ids of W's rows (X: 5, NULL, 9)
  } cases[] = {
      {"X IN %s", "(7, NULL)", "(SELECT V FROM n)", {}},
      {"X NOT IN %s", "(7, NULL)", "(SELECT V FROM n)", {"1", "3"}},
      {"NOT (X IN %s)", "(7, NULL)", "(SELECT V FROM n)", {"1", "3"}},
      {"NOT (X NOT IN %s)", "(7, NULL)", "(SELECT V FROM n)", {}},
      {"X + 2 IN %s", "(7, NULL)", "(SELECT V FROM n)", {"1"}},
      {"X + 2 NOT IN %s", "(7, NULL)", "(SELECT V FROM n)", {"3"}},
      {"X IN %s", "(3 + 2, 7 + 2)", "(SELECT V + 2 FROM m)", {"1", "3"}},
      {"X NOT IN %s", "(3, 7)", "(SELECT V FROM m)", {"1", "3"}},
      {"X NOT IN %s", "(NULL)", "(SELECT V FROM n2)", {"1", "3"}},
      {"X IN %s", "(NULL)", "(SELECT V FROM n2)", {}},
      {"NULL IN %s", "(7, NULL)", "(SELECT V FROM n)", {}},
      {"NULL NOT IN %s", "(7, NULL)", "(SELECT V FROM n)", {}},
      {"S IN %s", "('a', NULL)", "(SELECT T FROM n)", {}},
      {"S NOT IN %s", "('a', NULL)", "(SELECT T FROM n)", {"1", "3"}},
      {"S NOT IN %s", "('b', NULL)", "(SELECT S FROM w WHERE ID <> 3)", {"3"}},
      // Correlated: the values of each row's own subquery.
      {"X NOT IN %s", "(7, NULL)", "(SELECT V + 0 * w.ID FROM n)", {"1", "3"}},
      {"X IN %s", "(7 - 2, NULL)", "(SELECT V - 2 + 0 * w.ID FROM n)", {"1"}},
  };
  const auto with = [](const char* condition, const char* values) {
    std::string text = condition;
    text.replace(text.find("%s"), 2, values);
    return "SELECT ID FROM w WHERE " + text;
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Condition) + " with " + c.Subquery);
      EXPECT_EQ(Result(with(c.Condition, c.List)), c.Expected) << round;
      EXPECT_EQ(Result(with(c.Condition, c.Subquery)), c.Expected) << round;
    }
  // No rows: nothing is a member, NULL included (a list is never empty).
  const struct {
    const char* Condition;
    TCrvSQLRows Expected;
  } empty[] = {
      {"X IN (SELECT V FROM e)", {}},
      {"X NOT IN (SELECT V FROM e)", {"1", "2", "3"}},
      {"NULL NOT IN (SELECT V FROM e)", {"1", "2", "3"}},
      {"NOT (NULL IN (SELECT V FROM e))", {"1", "2", "3"}},
      // Correlated: rows 1 and 2 compare with no rows, row 3 with 7 alone.
      {"X NOT IN (SELECT V FROM n WHERE V < w.ID * 3)", {"1", "2", "3"}},
  };
  for (const auto& c : empty) {
    SCOPED_TRACE(c.Condition);
    EXPECT_EQ(Result(std::string("SELECT ID FROM w WHERE ") + c.Condition), c.Expected);
  }
  // As a value of the select list.
  EXPECT_EQ(Result("SELECT ID, CASE WHEN X NOT IN (SELECT V FROM n) THEN 1 ELSE 0 END FROM w"),
            TCrvSQLRows({"1|1", "2|0", "3|1"}));
  EXPECT_EQ(Result("SELECT ID, CASE WHEN X IN (SELECT V FROM n) THEN 1 ELSE 0 END FROM w"),
            TCrvSQLRows({"1|0", "2|0", "3|0"}));
  // An independent subquery keeps its answer for the value it was last asked: asked again
  // for the same value, and for NULL after a value, it answers as the first time.
  EXPECT_EQ(Result("SELECT a.ID FROM w a, w b WHERE a.X NOT IN (SELECT V FROM m) AND b.ID < 3"),
            TCrvSQLRows({"1", "1", "3", "3"}));
  EXPECT_EQ(Result("SELECT a.ID FROM w a, w b WHERE a.X NOT IN (SELECT V FROM n) AND b.ID < 3"),
            TCrvSQLRows({"1", "1", "3", "3"}));
  EXPECT_EQ(Result("SELECT a.ID FROM w a, w b WHERE a.X IN (SELECT V FROM n) OR b.ID = 9"), TCrvSQLRows{});
}

// An independent subquery's values are read once and searched; the rows are those of the
// same subquery made correlated (by a condition on the outer row that always holds), whose
// rows are compared one by one at every outer row: numbers of mixed types, text that
// differs in case, NULLs on either side, no rows.
TEST_P(CrvSQLNullOperand, AnIndependentSubquerysValuesAreSearchedAndCompareAsEachRowWould) {
  Exec("CREATE TABLE mx (ID INTEGER, I INTEGER, F FLOAT, S VARCHAR(8), L LARGEINT)");
  Exec("INSERT INTO mx VALUES (1, 2, 2.0, 'abc', 2), (2, 3, 2.5, 'ABC', 30000000000), (3, NULL, NULL, NULL, NULL), "
       "(4, 10, 10, 'b', 10), (5, -1, -1.5, 'Abd', -1), (6, 3, 3, 'abc ', 3)");
  const std::vector<std::string> tested = {"x.I", "x.F", "x.S", "NULL", "x.I + 0.5"};
  const std::vector<std::string> columns = {"y.I", "y.F", "y.S", "y.L"};
  const std::vector<std::string> filters = {"y.ID <> 3", "y.ID = 3", "y.ID > 9"};
  const std::vector<std::string> forms = {"%v IN %q", "%v NOT IN %q", "NOT (%v IN %q)", "%v = ANY %q",
                                          "%v <> ALL %q"};
  const auto fill = [](std::string text, const std::string& value, const std::string& query) {
    text.replace(text.find("%v"), 2, value);
    text.replace(text.find("%q"), 2, query);
    return "SELECT x.ID FROM mx x WHERE " + text;
  };
  // Every form, tested value, column and filter together, in an order of the seed's: as many
  // as the time allows, never fewer than the floor.
  const std::size_t all = forms.size() * tested.size() * columns.size() * filters.size();
  std::vector<std::size_t> order(all);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  int compared = 0;
  fw::os::testing::TRoundBudget rounds(std::chrono::milliseconds(1500), 30, static_cast<int>(all));
  while (rounds.Next()) {
    std::size_t pick = order[static_cast<std::size_t>(rounds.Round())];
    const std::string& form = forms[pick % forms.size()];
    pick /= forms.size();
    const std::string& value = tested[pick % tested.size()];
    pick /= tested.size();
    const std::string& column = columns[pick % columns.size()];
    const std::string& filter = filters[pick / columns.size()];
    const std::string query = "(SELECT " + column + " FROM mx y WHERE " + filter;
    const std::string independent = fill(form, value, query + ")");
    SCOPED_TRACE(independent);
    const TCrvSQLRows expected = Result(fill(form, value, query + " AND x.ID = x.ID)"));
    EXPECT_EQ(Result(independent), expected);
    compared += expected.size() == 1 && expected[0].rfind("error: ", 0) == 0 ? 0 : 1;
  }
  // Most cases compare (a text tested against numbers may be refused alike).
  EXPECT_GT(compared * 3, rounds.Rounds() * 2);
  std::printf("%d of %zu statements compared\n", rounds.Rounds(), all);
  // A few answers spelled out: text compares without regard to case, as against a list's
  // items; an integer equals the float.
  EXPECT_EQ(Result("SELECT ID FROM mx x WHERE S IN (SELECT S FROM mx WHERE ID = 2)"), TCrvSQLRows({"1", "2"}));
  EXPECT_EQ(Result("SELECT ID FROM mx x WHERE S NOT IN (SELECT S FROM mx WHERE ID IN (1, 4))"),
            TCrvSQLRows({"5", "6"}));
  EXPECT_EQ(Result("SELECT ID FROM mx x WHERE I IN (SELECT F FROM mx)"), TCrvSQLRows({"1", "2", "4", "6"}));
  EXPECT_EQ(Result("SELECT ID FROM mx x WHERE F NOT IN (SELECT I FROM mx WHERE ID <> 3)"), TCrvSQLRows({"2", "5"}));
}

// Each outer row's value is searched among the subquery's values, not compared with each
// of them; and a statement opened again reads the subquery's rows again.
TEST_P(CrvSQLNullOperand, AnIndependentSubqueryIsSearchedAndReadAgainAtEachOpen) {
  Exec("CREATE TABLE big (ID INTEGER, V INTEGER)");
  std::string values;
  const int rows = 300;
  for (int id = 1; id <= rows; ++id) values += (id > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(id * 7 % 101) + ")";
  Exec("INSERT INTO big VALUES " + values);
  for (const char* form : {"V IN", "V NOT IN", "V = ANY", "V <> ALL"}) {
    SCOPED_TRACE(form);
    const Int64 before = TCrvExprNodeSubquery::MembershipComparisons;
    const TCrvSQLRows found = Result(std::string("SELECT ID FROM big WHERE ") + form + " (SELECT V FROM big WHERE ID <= 64)");
    EXPECT_FALSE(found.empty());
    // 64 values: a search compares about 7 of them, a walk half of them or all.
    EXPECT_LE(TCrvExprNodeSubquery::MembershipComparisons - before, rows * 8);
  }
  // A prepared statement opened again with another parameter, and after the subquery's table
  // changed, answers from the rows as they are now.
  TCrvQuery q(nullptr);
  q.SetDatabaseName(databaseName_);
  q.SetSQLText(u"SELECT ID FROM big WHERE ID < 5 AND V IN (SELECT V FROM big WHERE ID <= :p)");
  q.Prepare();
  EXPECT_EQ(RowsWith(q, [](fw::TParam& p) { p.SetAsInteger(2); }), TCrvSQLRows({"1", "2"}));
  EXPECT_EQ(RowsWith(q, [](fw::TParam& p) { p.SetAsInteger(3); }), TCrvSQLRows({"1", "2", "3"}));
  const auto withThree = [](fw::TParam& p) { p.SetAsInteger(3); };
  if (TakesEdits()) {
    Exec("UPDATE big SET V = 28 WHERE ID = 1");
    EXPECT_EQ(RowsWith(q, withThree), TCrvSQLRows({"1", "2", "3", "4"}));
    Exec("DELETE FROM big WHERE ID = 2");
    EXPECT_EQ(RowsWith(q, withThree), TCrvSQLRows({"1", "3", "4"}));
  }
  Exec("INSERT INTO big VALUES (0, 35)");
  EXPECT_EQ(RowsWith(q, withThree), TakesEdits() ? TCrvSQLRows({"0", "1", "3", "4"}) : TCrvSQLRows({"0", "1", "2", "3"}));
  Exec("INSERT INTO big VALUES (-1, 28)");
  EXPECT_EQ(RowsWith(q, withThree), TakesEdits() ? TCrvSQLRows({"-1", "0", "1", "3", "4"})
                                                 : TCrvSQLRows({"-1", "0", "1", "2", "3", "4"}));
}

// ---- NULL parameters --------------------------------------------------------------------------

// P (ID, A, S, F): rows 1-3, then 120 more so that a single table's search takes an
// index; A and S NULL in every third row.
void MakeParameterTable(const std::function<void(const std::string&)>& exec) {
  exec("CREATE TABLE p (ID INTEGER, A INTEGER, S VARCHAR(10), F FLOAT)");
  std::string values = "(1, 1, 'a', 1.5), (2, NULL, NULL, NULL), (3, 5, 'c', 5)";
  for (int id = 4; id < 124; ++id) {
    const bool null = id % 3 == 2;
    values += ", (" + std::to_string(id) + ", " + (null ? std::string("NULL") : std::to_string(id % 50)) + ", " +
              (null ? std::string("NULL") : "'s" + std::to_string(id % 40) + "'") + ", " +
              (null ? std::string("NULL") : std::to_string(id % 7) + ".5") + ")";
  }
  exec("INSERT INTO p VALUES " + values);
}

// Statements with the parameter :p, each run with :p NULL and with the word NULL in its place.
const char* const kParameterStatements[] = {
    "SELECT ID FROM p WHERE A = :p",
    "SELECT ID FROM p WHERE A <> :p",
    "SELECT ID FROM p WHERE A < :p",
    "SELECT ID FROM p WHERE A <= :p",
    "SELECT ID FROM p WHERE A > :p",
    "SELECT ID FROM p WHERE A >= :p",
    "SELECT ID FROM p WHERE :p >= A",
    "SELECT ID FROM p WHERE :p < A",
    "SELECT ID FROM p WHERE S = :p",
    "SELECT ID FROM p WHERE S <> :p",
    "SELECT ID FROM p WHERE S >= :p",
    "SELECT ID FROM p WHERE S < :p",
    "SELECT ID FROM p WHERE F > :p",
    "SELECT ID FROM p WHERE F <= :p",
    "SELECT ID FROM p WHERE S LIKE :p",
    "SELECT ID FROM p WHERE S NOT LIKE :p",
    "SELECT ID FROM p WHERE A BETWEEN :p AND 40",
    "SELECT ID FROM p WHERE A BETWEEN 0 AND :p",
    "SELECT ID FROM p WHERE A NOT BETWEEN :p AND 40",
    "SELECT ID FROM p WHERE A IN (:p, 5)",
    "SELECT ID FROM p WHERE A NOT IN (:p, 5)",
    "SELECT ID FROM p WHERE :p IS NULL AND ID < 3",
    "SELECT ID FROM p WHERE A >= :p OR ID = 1",
    "SELECT ID FROM p WHERE A >= :p AND A <= 40",
    "SELECT ID FROM p WHERE NOT (A >= :p)",
    "SELECT x.ID FROM p x JOIN p y ON x.ID = y.ID WHERE x.A >= :p",
    "SELECT x.ID FROM p x WHERE EXISTS (SELECT * FROM p y WHERE y.A = :p AND y.ID = x.ID)",
    "SELECT x.ID, (SELECT COUNT(*) FROM p y WHERE y.A > :p) FROM p x WHERE x.ID < 4",
    "SELECT ID FROM p WHERE A < ALL (SELECT y.A FROM p y WHERE y.A > :p)",
};

// text with every ":p" replaced by word.
std::string WithWord(std::string text, const std::string& word) {
  for (std::size_t at = text.find(":p"); at != std::string::npos; at = text.find(":p", at + word.size()))
    text.replace(at, 2, word);
  return text;
}

TEST_P(CrvSQLNullOperand, ANullParameterComparesAsTheWordNullDoes) {
  MakeParameterTable([this](const std::string& sql) { Exec(sql); });
  // The parameter's type as the caller left it: none, a number's or a text's.
  const fw::TFieldType types[] = {fw::ftUnknown, fw::ftInteger, fw::ftString};
  for (const bool indexed : {false, true}) {
    if (indexed)
      for (const char* index : {"CREATE INDEX p_a ON p (A)", "CREATE INDEX p_s ON p (S DESC)",
                                "CREATE INDEX p_f ON p (F)"})
        Exec(index);
    SCOPED_TRACE(indexed ? "indexed" : "no index");
    for (const char* sql : kParameterStatements) {
      SCOPED_TRACE(sql);
      const TCrvSQLRows expected = Result(WithWord(sql, "NULL"));
      for (const fw::TFieldType type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(RowsWith(sql,
                           [type](fw::TParam& p) {
                             p.Clear();
                             p.DataType = type;
                           }),
                  expected);
      }
    }
  }
  // The word itself: no row has a value that compares with it.
  EXPECT_EQ(Result("SELECT ID FROM p WHERE A >= NULL"), TCrvSQLRows{});
  EXPECT_EQ(Result("SELECT ID FROM p WHERE S = NULL"), TCrvSQLRows{});
}

TEST_P(CrvSQLNullOperand, AnEmptyTextParameterComparesAsTheEmptyLiteralDoes) {
  MakeParameterTable([this](const std::string& sql) { Exec(sql); });
  for (const char* sql : {"SELECT ID FROM p WHERE S = :p", "SELECT ID FROM p WHERE S <> :p",
                          "SELECT ID FROM p WHERE S >= :p AND ID < 4", "SELECT ID FROM p WHERE S < :p"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(RowsWith(sql, [](fw::TParam& p) { p.SetAsString(u""); }), Result(WithWord(sql, "''")));
  }
}

TEST_P(CrvSQLNullOperand, APreparedStatementRunWithANullParameterFindsNoRow) {
  MakeParameterTable([this](const std::string& sql) { Exec(sql); });
  Exec("CREATE INDEX p_a ON p (A)");
  auto value = [](Int32 v) { return [v](fw::TParam& p) { p.SetAsInteger(v); }; };
  auto null = [](fw::TParam& p) {
    p.Clear();
    p.DataType = fw::ftInteger;
  };
  // Also where the parameter stands in a subquery, which each run copies from its parse.
  for (const char* sql : {"SELECT ID FROM p WHERE A >= :p AND ID < 5",
                          "SELECT x.ID FROM p x WHERE x.ID < 5 AND EXISTS (SELECT * FROM p y WHERE y.ID = x.ID AND "
                          "y.A >= :p)"}) {
    SCOPED_TRACE(sql);
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    q.Prepare();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(RowsWith(q, value(2)), TCrvSQLRows({"3", "4"}));
      EXPECT_EQ(RowsWith(q, null), TCrvSQLRows{});
      EXPECT_EQ(RowsWith(q, value(0)), TCrvSQLRows({"1", "3", "4"}));
    }
  }
}

// A NULL parameter without a type stands in a subquery's select list as in the select list
// of the query itself, where it is a NULL value: no error, whether the query copies the
// subquery from its parse for the first run or for a run again after another value.
TEST_P(CrvSQLNullOperand, AnUntypedNullParameterInASubquerysSelectListIsNull) {
  MakeParameterTable([this](const std::string& sql) { Exec(sql); });
  auto untyped = [](fw::TParam& p) {
    p.Clear();
    p.DataType = fw::ftUnknown;
  };
  EXPECT_EQ(RowsWith("SELECT ID, :p FROM p WHERE ID < 3", untyped), TCrvSQLRows({"1|null", "2|null"}));
  const struct {
    const char* Sql;
    TCrvSQLRows Expected;
  } cases[] = {
      {"SELECT x.ID, (SELECT :p FROM p y WHERE y.ID = 1) FROM p x WHERE x.ID < 3", {"1|null", "2|null"}},
      {"SELECT x.ID, (SELECT (SELECT :p FROM p z WHERE z.ID = y.ID) FROM p y WHERE y.ID = 1) FROM p x WHERE x.ID < 3",
       {"1|null", "2|null"}},
      {"SELECT d.ID, d.V FROM (SELECT x.ID, (SELECT :p FROM p y WHERE y.ID = 1) AS V FROM p x) d WHERE d.ID < 3",
       {"1|null", "2|null"}},
      {"SELECT ID FROM p WHERE ID < 4 AND EXISTS (SELECT :p FROM p y)", {"1", "2", "3"}},
      {"SELECT ID FROM p WHERE A = (SELECT :p FROM p y WHERE y.ID = 1)", {}},
      {"SELECT ID FROM p WHERE A = ANY (SELECT :p FROM p y)", {}},
      {"SELECT ID FROM p WHERE A IN (SELECT :p FROM p y)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Result(WithWord(c.Sql, "NULL")), c.Expected);
    EXPECT_EQ(RowsWith(c.Sql, untyped), c.Expected);
  }
  // A NULL row is no member: NOT IN holds wherever the value is not NULL.
  const char* notIn = "SELECT ID FROM p WHERE A NOT IN (SELECT :p FROM p y)";
  EXPECT_EQ(Result(WithWord(notIn, "NULL")), Result("SELECT ID FROM p WHERE A IS NOT NULL"));
  EXPECT_EQ(RowsWith(notIn, untyped), Result("SELECT ID FROM p WHERE A IS NOT NULL"));
  // A prepared statement run with a value, then with the NULL, then with a value again.
  TCrvQuery q(nullptr);
  q.SetDatabaseName(databaseName_);
  q.SetSQLText(u"SELECT x.ID, (SELECT :p FROM p y WHERE y.ID = 1) FROM p x WHERE x.ID < 3");
  q.Prepare();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(RowsWith(q, [](fw::TParam& p) { p.SetAsInteger(5); }), TCrvSQLRows({"1|5", "2|5"}));
    EXPECT_EQ(RowsWith(q, untyped), TCrvSQLRows({"1|null", "2|null"}));
  }
}

// A parameter an arithmetic or concatenation operator follows (or precedes) is an operand
// of that operator whatever its value, in the select list, in WHERE and in HAVING: set to
// NULL with or without a type it makes the expression NULL, set to a value it computes.
TEST_P(CrvSQLNullOperand, AParameterIsAnOperandOfArithmeticAndConcatenationWhateverItsValue) {
  MakeParameterTable([this](const std::string& sql) { Exec(sql); });
  const struct {
    const char* Sql;
    TCrvSQLRows Null;  // with the parameter set to NULL
    TCrvSQLRows Four;  // with the parameter set to 4
  } cases[] = {
      {"SELECT ID, :p + 1 FROM p WHERE ID < 3", {"1|null", "2|null"}, {"1|5", "2|5"}},
      {"SELECT ID, :p * 2 FROM p WHERE ID < 3", {"1|null", "2|null"}, {"1|8", "2|8"}},
      {"SELECT ID, :p / 2, :p - 1 FROM p WHERE ID < 2", {"1|null|null"}, {"1|2|3"}},
      {"SELECT ID, (:p) + 1 FROM p WHERE ID < 2", {"1|null"}, {"1|5"}},
      {"SELECT ID, 1 + :p FROM p WHERE ID < 2", {"1|null"}, {"1|5"}},
      {"SELECT ID, -:p FROM p WHERE ID < 2", {"1|null"}, {"1|-4"}},
      {"SELECT ID, :p * :p + ID FROM p WHERE ID < 2", {"1|null"}, {"1|17"}},
      {"SELECT ID FROM p WHERE :p + 1 = 5 AND ID < 4", {}, {"1", "2", "3"}},
      {"SELECT ID FROM p WHERE 1 + :p = 5 AND ID < 3", {}, {"1", "2"}},
      {"SELECT ID FROM p WHERE :p + 1 IS NULL AND ID < 3", {"1", "2"}, {}},
      {"SELECT ID FROM p WHERE A = :p * 2 - 3 AND ID < 10", {}, {"3"}},
      {"SELECT ID FROM p WHERE A BETWEEN :p - 4 AND :p * 5 AND ID < 6", {}, {"1", "3", "4"}},
      {"SELECT x.ID FROM p x WHERE x.ID < 10 AND EXISTS (SELECT * FROM p y WHERE y.ID = x.ID AND y.A = :p + 1)", {},
       {"3"}},
      {"SELECT COUNT(*) FROM p HAVING COUNT(*) + :p > 0", {}, {"123"}},
  };
  auto null = [](fw::TFieldType type) {
    return [type](fw::TParam& p) {
      p.Clear();
      p.DataType = type;
    };
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(RowsWith(c.Sql, null(fw::ftUnknown)), c.Null);
    // A NULL of any type is no value: not an empty text, not a zero.
    for (const fw::TFieldType type : {fw::ftInteger, fw::ftString, fw::ftWideString, fw::ftFloat, fw::ftCurrency,
                                      fw::ftDateTime, fw::ftBoolean})
      EXPECT_EQ(RowsWith(c.Sql, null(type)), c.Null) << static_cast<int>(type);
    EXPECT_EQ(RowsWith(c.Sql, [](fw::TParam& p) { p.SetAsInteger(4); }), c.Four);
    EXPECT_EQ(Result(WithWord(c.Sql, "4")), c.Four);
  }
  // Summed with a column of every kind, a NULL text parameter is no value, as a NULL of
  // the column's own type is.
  Exec("CREATE TABLE k (ID INTEGER, A INTEGER, C CURRENCY, F FLOAT, L LARGEINT)");
  Exec("INSERT INTO k VALUES (1, 2, 3.5, 4.25, 5)");
  for (const char* column : {"A", "C", "F", "L"}) {
    SCOPED_TRACE(column);
    const std::string c = column;
    for (const fw::TFieldType type : {fw::ftString, fw::ftWideString, fw::ftMemo}) {
      EXPECT_EQ(RowsWith("SELECT ID, " + c + " + :p, :p + " + c + " FROM k", null(type)),
                TCrvSQLRows({"1|null|null"}));
      EXPECT_EQ(RowsWith("SELECT ID FROM k WHERE " + c + " = " + c + " + :p", null(type)), TCrvSQLRows{});
      EXPECT_EQ(RowsWith("SELECT ID FROM k WHERE " + c + " + :p IS NULL", null(type)), TCrvSQLRows({"1"}));
    }
  }
  // Text joined to a parameter.
  EXPECT_EQ(RowsWith("SELECT ID, :p || 'x' FROM p WHERE ID < 2", [](fw::TParam& p) { p.SetAsString(u"ab"); }),
            TCrvSQLRows({"1|abx"}));
  EXPECT_EQ(RowsWith("SELECT ID, 'x' || :p FROM p WHERE ID < 2", [](fw::TParam& p) { p.SetAsString(u"ab"); }),
            TCrvSQLRows({"1|xab"}));
  // A NULL joins as a NULL column does (row 2's S).
  EXPECT_EQ(RowsWith("SELECT ID + 1, :p || 'x' FROM p WHERE ID = 1", null(fw::ftUnknown)),
            Result("SELECT ID, S || 'x' FROM p WHERE ID = 2"));
  // A statement prepared with the NULL runs again with values, and the other way round.
  for (const char* first : {"null", "value"}) {
    SCOPED_TRACE(first);
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(u"SELECT ID, :p + 1 FROM p WHERE ID < 2");
    if (std::string(first) == "null")
      null(fw::ftUnknown)(*q.Params()->Items(0));
    else
      q.Params()->Items(0)->SetAsInteger(9);
    q.Prepare();
    EXPECT_EQ(RowsWith(q, [](fw::TParam& p) { p.SetAsInteger(4); }), TCrvSQLRows({"1|5"}));
    EXPECT_EQ(RowsWith(q, null(fw::ftUnknown)), TCrvSQLRows({"1|null"}));
    EXPECT_EQ(RowsWith(q, [](fw::TParam& p) { p.SetAsInteger(6); }), TCrvSQLRows({"1|7"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLNullOperand,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_null_operand
