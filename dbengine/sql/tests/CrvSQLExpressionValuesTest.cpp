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
