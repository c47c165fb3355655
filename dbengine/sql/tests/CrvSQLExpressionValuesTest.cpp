// Values of expressions through SQL statements on the three stores: a sign after a binary
// operator, LASTAUTOINC, memo and wide memo columns read as their text (in conditions,
// functions, concatenation, CAST, joins and a data set's filter), and dropping a column
// that a join had given a session-temporary index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/sql/tests/CrvSQLStoreTestSupport.h"
#include "framework/db/Fields.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_values {
namespace {

class CrvSQLExpressionValues : public TCrvSQLStoreTest {
 protected:
  fw::UnicodeString StoreFileName() const override { return u"values.crv"; }
  fw::UnicodeString StorePassword() const override { return u"values secret"; }
};

struct TCase {
  const char* Sql;
  TCrvSQLRows Expected;
};

// A "+" or "-" after a binary operator (or after another sign) is the sign of what follows.
TEST_P(CrvSQLExpressionValues, ASignAfterABinaryOperatorIsUnary) {
  Exec("CREATE TABLE e (WD INTEGER, IT INTEGER)");
  Exec("INSERT INTO e VALUES (5, 3)");
  const TCase cases[] = {
      {"SELECT WD - -1 FROM e", {"6"}},
      {"SELECT WD - - 1 FROM e", {"6"}},
      {"SELECT WD + -1 FROM e", {"4"}},
      {"SELECT WD - +1 FROM e", {"4"}},
      {"SELECT WD - - -1 FROM e", {"4"}},
      {"SELECT IT * - -2 FROM e", {"6"}},
      {"SELECT - -WD FROM e", {"5"}},
      {"SELECT WD - -IT - -1 FROM e", {"9"}},
      {"SELECT WD FROM e WHERE WD - -1 = 6", {"5"}},
      {"SELECT WD FROM e WHERE IT = - -3", {"5"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;
}

// LASTAUTOINC gives the last value the table's auto-increment field gave out in the session,
// typed as the field; a field the table does not have is refused.
TEST_P(CrvSQLExpressionValues, LastAutoIncGivesTheSessionsLastValueOfTheField) {
  Exec("CREATE TABLE k (N AUTOINC(LARGEINT, INCREMENT 5, STARTVALUE 100), V INTEGER)");
  Exec("INSERT INTO k (V) VALUES (1)");
  Exec("INSERT INTO k (V) VALUES (2)");
  EXPECT_EQ(Result("SELECT N FROM k"), TCrvSQLRows({"105", "110"}));
  // The TEMP store keeps no last values: 0 there.
  const bool keeps = GetParam() != TCrvSQLStore::Temp;
  EXPECT_EQ(Result("SELECT LASTAUTOINC(k, N) FROM k"), keeps ? TCrvSQLRows({"110", "110"}) : TCrvSQLRows({"0", "0"}));
  EXPECT_EQ(Result("SELECT V FROM k WHERE N = LASTAUTOINC(k, N)"), keeps ? TCrvSQLRows({"2"}) : TCrvSQLRows());
  EXPECT_EQ(Result("SELECT LASTAUTOINC(k, N) + 1 FROM k WHERE V = 1"), TCrvSQLRows({keeps ? "111" : "1"}));
  const TCrvSQLRows missing = Result("SELECT LASTAUTOINC(k, Q) FROM k");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("Field 'Q' not found"), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("30337"), std::string::npos) << missing[0];
  // The value has the field's type: LARGEINT, beyond an INTEGER's range.
  if (TakesEdits()) {
    Exec("CREATE TABLE big (N AUTOINC(LARGEINT, INCREMENT 1, STARTVALUE 5000000000), V INTEGER)");
    Exec("INSERT INTO big (V) VALUES (1)");
    EXPECT_EQ(Result("SELECT LASTAUTOINC(big, N) FROM big"), TCrvSQLRows({"5000000001"}));
  }
}

// A memo or wide memo value in an expression is its whole text.
TEST_P(CrvSQLExpressionValues, MemoValuesAreTheirText) {
  Exec("CREATE TABLE m (ID INTEGER, M MEMO, W WIDEMEMO, K INTEGER)");
  Exec("INSERT INTO m VALUES (1, 'Key One', 'Wide One', 1), (2, 'other', 'x', 2), (3, NULL, NULL, 3)");
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "long text " + std::to_string(i) + "; ";
  Exec("INSERT INTO m VALUES (4, '" + longText + "', 'w', 4)");
  const TCase cases[] = {
      {"SELECT ID FROM m WHERE M = 'Key One'", {"1"}},
      {"SELECT ID FROM m WHERE M <> 'Key One' AND ID <> 3", {"2", "4"}},
      {"SELECT ID FROM m WHERE UPPER(M) LIKE 'KEY%'", {"1"}},
      {"SELECT ID FROM m WHERE M LIKE '%299; '", {"4"}},
      {"SELECT ID, LENGTH(M) FROM m WHERE ID <> 3", {"1|7", "2|5", "4|" + std::to_string(longText.size())}},
      {"SELECT M || 'x' FROM m WHERE ID = 1", {"Key Onex"}},
      {"SELECT CAST(M AS WIDESTRING(50)) FROM m WHERE ID = 2", {"other"}},
      {"SELECT UPPER(M), LOWER(M), TRIM(M) FROM m WHERE ID = 1", {"KEY ONE|key one|Key One"}},
      {"SELECT SUBSTRING(M FROM 5 FOR 3) FROM m WHERE ID = 1", {"One"}},
      {"SELECT ID FROM m WHERE W = 'Wide One'", {"1"}},
      {"SELECT UPPER(W) FROM m WHERE ID = 1", {"WIDE ONE"}},
      {"SELECT ID FROM m WHERE W LIKE 'W%'", {"1"}},
      {"SELECT ID FROM m WHERE M IS NULL", {"3"}},
      // Where an operator reads the rows: a join's condition over both sides.
      {"SELECT a.ID FROM m a JOIN m b ON a.K = b.K WHERE a.M = 'Key One' OR b.W = 'x'", {"1", "2"}},
      {"SELECT a.ID FROM m a JOIN m b ON a.K = b.K AND UPPER(b.M) LIKE 'KEY%'", {"1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Result(c.Sql), c.Expected) << c.Sql;

  // A data set's filter on the memo field.
  TCrvTable t(nullptr);
  t.SetDatabaseName(databaseName_);
  t.SetTableName(u"m");
  t.SetFilterText(u"M = 'other'");
  t.SetFiltered(true);
  t.Open();
  std::vector<int> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName(u"ID")->AsInteger());
  EXPECT_EQ(ids, std::vector<int>({2}));
  t.Close();
}

// Memo and wide memo text, non-ASCII and beyond 4,096 characters too, where values leave
// an expression: MIN and MAX, a subquery's column compared by IN, ANY and ALL, INSERT ...
// SELECT and UPDATE's row form writing into a memo of either kind, UPPER, LOWER and TRIM.
TEST_P(CrvSQLExpressionValues, MemoTextKeepsItsCharactersWhereverItGoes) {
  Exec("CREATE TABLE mm (ID INTEGER, M MEMO, W WIDEMEMO)");
  // Five thousand characters, ending in letters of each memo kind's own.
  std::string longAscii;
  for (int i = 0; longAscii.size() < 5000; ++i) longAscii += "Line " + std::to_string(i) + " ";
  Exec("INSERT INTO mm VALUES (1, 'Zed', 'Zed \u03a9mega \u6f22\u5b57'), (2, ' Zo\u00eb caf\u00e9 ', 'Zo\u00eb \u6f22'), "
       "(3, NULL, NULL), (4, '" + longAscii + "caf\u00e9', '" + longAscii + "\u03a9 \u6f22')");
  const std::string longM = "<long>caf\u00e9";
  const std::string longW = "<long>\u03a9 \u6f22";
  // The ASCII letters of text in the other case.
  auto cased = [](std::string text, bool upper) {
    for (char& c : text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  const TCase cases[] = {
      {"SELECT MAX(M), MIN(M) FROM mm WHERE ID < 4", {"Zed| Zo\u00eb caf\u00e9 "}},
      {"SELECT MAX(W), MIN(W) FROM mm WHERE ID < 4", {"Zo\u00eb \u6f22|Zed \u03a9mega \u6f22\u5b57"}},
      {"SELECT ID, MAX(M), MIN(W) FROM mm GROUP BY ID",
       {"1|Zed|Zed \u03a9mega \u6f22\u5b57", "2| Zo\u00eb caf\u00e9 |Zo\u00eb \u6f22", "3|null|null",
        "4|" + longM + "|" + longW}},
      {"SELECT ID FROM mm WHERE M IN (SELECT q.M FROM mm q WHERE q.ID <> 1 AND q.M IS NOT NULL)", {"2", "4"}},
      {"SELECT ID FROM mm WHERE W IN (SELECT q.W FROM mm q WHERE q.ID <> 2 AND q.W IS NOT NULL)", {"1", "4"}},
      {"SELECT ID FROM mm WHERE 'Zo\u00eb \u6f22' IN (SELECT q.W FROM mm q) AND ID = 1", {"1"}},
      {"SELECT ID FROM mm WHERE M = ANY (SELECT q.M FROM mm q WHERE q.ID >= 2)", {"2", "4"}},
      {"SELECT ID FROM mm WHERE W = ALL (SELECT q.W FROM mm q WHERE q.ID = 1)", {"1"}},
      {"SELECT ID FROM mm WHERE W < ANY (SELECT q.W FROM mm q WHERE q.ID = 2) AND ID < 4", {"1"}},
      {"SELECT ID FROM mm WHERE M = (SELECT q.M FROM mm q WHERE q.ID = 2)", {"2"}},
      {"SELECT ID, UPPER(M), LOWER(W), TRIM(M) FROM mm WHERE ID = 2",
       {"2| ZO\u00cb CAF\u00c9 |zo\u00eb \u6f22|Zo\u00eb caf\u00e9"}},
      {"SELECT UPPER(M), LOWER(M), TRIM(M), UPPER(W), TRIM(W) FROM mm WHERE ID = 4",
       {"<LONG>CAF\u00c9|<lower>caf\u00e9|" + longM + "|<LONG>\u03a9 \u6f22|" + longW}},
  };
  // Rows as the statement gives them, the long text shown as "<long>" (or in its other
  // cases): a failure then shows what differs.
  auto result = [&](const std::string& sql) {
    TCrvSQLRows rows = Result(sql);
    for (std::string& row : rows)
      for (const auto& [text, shown] : {std::pair{longAscii, "<long>"}, std::pair{cased(longAscii, true), "<LONG>"},
                                        std::pair{cased(longAscii, false), "<lower>"}})
        for (std::size_t at = row.find(text); at != std::string::npos; at = row.find(text, at))
          row.replace(at, text.size(), shown);
    return rows;
  };
  for (const TCase& c : cases) EXPECT_EQ(result(c.Sql), c.Expected) << c.Sql;
  if (!TakesEdits()) return;
  // Into memos of either kind, from memos of either kind and from text.
  Exec("CREATE TABLE mt (ID INTEGER, M MEMO, W WIDEMEMO)");
  const std::string all = "SELECT ID, M, W FROM mm";
  EXPECT_NO_THROW(Exec("INSERT INTO mt SELECT ID, M, W FROM mm"));
  EXPECT_EQ(result("SELECT ID, M, W FROM mt"), result(all));
  EXPECT_NO_THROW(Exec("DELETE FROM mt"));
  EXPECT_NO_THROW(Exec("INSERT INTO mt SELECT ID, M, M FROM mm WHERE ID = 2"));
  EXPECT_NO_THROW(Exec("INSERT INTO mt SELECT ID + 10, UPPER(M), W || '!' FROM mm WHERE ID = 1"));
  EXPECT_EQ(result("SELECT ID, M, W FROM mt"), TCrvSQLRows({"11|ZED|Zed \u03a9mega \u6f22\u5b57!",
                                                            "2| Zo\u00eb caf\u00e9 | Zo\u00eb caf\u00e9 "}));
  EXPECT_NO_THROW(Exec("UPDATE mt SET (M, W) = (SELECT q.M, q.W FROM mm q WHERE q.ID = 4) WHERE ID = 2"));
  EXPECT_NO_THROW(Exec("UPDATE mt SET (W) = (SELECT MAX(q.W) FROM mm q WHERE q.ID < 4) WHERE ID = 11"));
  EXPECT_EQ(result("SELECT ID, M, W FROM mt"), TCrvSQLRows({"11|ZED|Zo\u00eb \u6f22", "2|" + longM + "|" + longW}));
}

// A column that a join (or a set operation's key) had the engine index for the session can
// still be dropped: the session's temporary index over it goes with it.
TEST_P(CrvSQLExpressionValues, DroppingAColumnTakesTheTemporaryIndexesOverIt) {
  if (!TakesEdits()) GTEST_SKIP() << "the TEMP store's tables are not altered";
  Exec("CREATE TABLE y (ID INTEGER, A INTEGER, B INTEGER)");
  Exec("CREATE TABLE z (ID INTEGER, A INTEGER)");
  Exec("INSERT INTO y VALUES (1, 10, 100), (2, 20, 200)");
  Exec("INSERT INTO z VALUES (1, 10), (2, 30)");
  EXPECT_EQ(Result("SELECT y.ID FROM z JOIN y ON y.A = z.A"), TCrvSQLRows({"1"}));
  EXPECT_EQ(Result("SELECT A FROM y UNION CORRESPONDING BY (A) SELECT A FROM z"), TCrvSQLRows({"10", "20", "30"}));
  EXPECT_NO_THROW(Exec("ALTER TABLE y DROP COLUMN A"));
  EXPECT_EQ(Result("SELECT * FROM y"), TCrvSQLRows({"1|100", "2|200"}));
  // An index of the table's own over a column still keeps it.
  Exec("CREATE INDEX z_a ON z (A)");
  EXPECT_ANY_THROW(Exec("ALTER TABLE z DROP COLUMN A"));
  EXPECT_EQ(Result("SELECT * FROM z"), TCrvSQLRows({"1|10", "2|30"}));
}

// A constraint of a kind the stores do not implement is refused by the store's table before
// anything changes: 30040.
TEST_P(CrvSQLExpressionValues, AStoreRefusesAConstraintKindItDoesNotImplement) {
  Exec("CREATE TABLE c (ID INTEGER)");
  Exec("INSERT INTO c VALUES (1)");
  TCrvTable t(nullptr);
  t.SetDatabaseName(databaseName_);
  t.SetTableName(u"c");
  t.Open();
  auto* cursor = dynamic_cast<TCrvLocalCursor*>(t.EngineCursor());
  ASSERT_TRUE(cursor && cursor->TableData());
  TCrvConstraintDefs defs;
  defs.AddNotNull()->TargetName = "ID";
  defs.GetItem(0)->ConstraintType = 1;
  try {
    cursor->TableData()->CreateConstraintManager(defs);
    ADD_FAILURE() << "no error";
  } catch (const ECrvException& e) {
    EXPECT_EQ(e.NativeError, 30040);
    EXPECT_EQ(fw::ToUtf8(e.Message()), "Not implemented yet - Native error: 30040");
  }
  EXPECT_EQ(defs.GetItem(0)->ObjectID, -1);
  t.Close();
  EXPECT_EQ(Result("SELECT ID FROM c"), TCrvSQLRows({"1"}));
}

// MIMETOBIN stores the bytes its base-64 text stands for, zero bytes included.
TEST_P(CrvSQLExpressionValues, MimeToBinStoresTheDecodedBytes) {
  Exec("CREATE TABLE bb (ID INTEGER, B BLOB)");
  Exec("INSERT INTO bb VALUES (1, MIMETOBIN('AAECAw==')), (2, MIMETOBIN('QUJD'))");
  TCrvQuery q(nullptr);
  q.SetDatabaseName(databaseName_);
  q.SetSQLText(u"SELECT ID, B FROM bb ORDER BY ID");
  q.Open();
  std::vector<std::vector<Byte>> got;
  for (q.First(); !q.Eof(); q.Next()) {
    const fw::TBytes bytes = q.FieldByName(u"B")->GetAsBytes();
    got.emplace_back(bytes.begin(), bytes.end());
  }
  q.Close();
  EXPECT_EQ(got, (std::vector<std::vector<Byte>>{{0, 1, 2, 3}, {'A', 'B', 'C'}}));
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLExpressionValues,
                         ::testing::Values(TCrvSQLStore::Memory, TCrvSQLStore::Temp, TCrvSQLStore::File),
                         CrvSQLStoreName);

}  // namespace
}  // namespace crv::testing::sql_values
