// Integer arithmetic of SQL statements on the three stores (MEMORY, TEMP and a database
// file): every integer result is the exact number in the result's type or an error, never
// the low bits of a number that the type cannot hold. That covers + - * / and unary minus
// of every integer column type, SUM, casts between integer types, and numbers that INSERT
// and UPDATE store into a narrower column; a refused store leaves the table as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvQuery.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"

// A namespace of its own: the file shares a translation unit with others in batch builds.
namespace crv::testing::sql_arithmetic {
namespace {

enum class TArithStore { Memory, Temp, File };

// Rows 1 and 2 hold the largest values of their columns, row 3 the smallest.
constexpr const char* kColumns = "ID INTEGER, G INTEGER, I INTEGER, S SMALLINT, SH SHORTINT, B BYTE, W WORD, "
                                 "C CARDINAL, L LARGEINT";
constexpr const char* kRows =
    "(1, 1, 2147483647, 200, 100, 200, 65535, 4294967295, 9223372036854775807), "
    "(2, 1, 2147483647, 1, 1, 1, 1, 1, 9223372036854775807), "
    "(3, 2, -2147483648, -32768, -128, 0, 0, 0, 0)";

class CrvSQLArithmetic : public TCrvComponentLayer, public ::testing::WithParamInterface<TArithStore> {
 protected:
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    // A failed UPDATE of a database file's table is tried again; here it fails the same way.
    TCrvSQLUpdate::RetryPauseMs = 0;
    RegisterSelectStatement();
    RegisterDMLCommands();
    RegisterDDLCommands();
    if (GetParam() == TArithStore::File) {
      databaseName_ = OpenStore(false, database_);
    } else {
      databaseName_ = GetParam() == TArithStore::Memory ? u"MEMORY" : u"TEMP";
    }
    Run(std::string("CREATE TABLE nums (") + kColumns + ")");
    Run(std::string("INSERT INTO nums VALUES ") + kRows);
  }
  void TearDown() override {
    TCrvSQLUpdate::RetryPauseMs = 100;
    if (database_) database_->Close();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  // The statement's outcome: "" when it ran, else "error " and the native error code (or
  // the message of an error without one).
  std::string Run(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    try {
      q.ExecSQL();
    } catch (const ECrvException& e) {
      return "error " + std::to_string(e.NativeError);
    } catch (const fw::Exception& e) {
      return "error: " + fw::ToUtf8(e.Message());
    }
    return "";
  }

  // The query's rows as "v1|v2", or its error as Run gives it.
  std::string Rows(const std::string& sql) {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(fw::FromUtf8(sql));
    std::string out;
    try {
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        if (!out.empty()) out += "\n";
        for (Int32 i = 0; i < q.FieldCount(); ++i) {
          TCrvVariant v;
          q.GetEngineFieldValue(v, i, false);
          out += (i ? "|" : "") + (v.IsNull() ? std::string("null") : fw::ToUtf8(v.GetAsWideString()));
        }
      }
    } catch (const ECrvException& e) {
      return "error " + std::to_string(e.NativeError);
    } catch (const fw::Exception& e) {
      return "error: " + fw::ToUtf8(e.Message());
    }
    return out;
  }

  std::unique_ptr<TCrvDatabase> database_;
  fw::UnicodeString databaseName_;
};

struct TCase {
  const char* Sql;
  const char* Expected;  // the rows, or "error " and the native error code
  // An UPDATE whose failure comes when the row is written: the TEMP store refuses to
  // write any row of its tables in place, so it never gets that far there.
  bool WritesRow = false;
};

TEST_P(CrvSQLArithmetic, IntegerResultsAreExactOrAnError) {
  const TCase cases[] = {
      // + and - keep the common type of their operands; past its range they fail.
      {"SELECT I + 1 FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT I - 1 FROM nums WHERE ID = 1", "2147483646"},
      {"SELECT I - 1 FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT I + 2147483647 FROM nums WHERE ID = 1", "4294967294"},  // the literal is a LARGEINT
      {"SELECT I + I FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT SH + SH FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT B + B FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT W + W FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT C + C FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT C + 1 FROM nums WHERE ID = 1", "4294967296"},
      {"SELECT L + 1 FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT L - L FROM nums WHERE ID = 1", "0"},
      {"SELECT L + I FROM nums WHERE ID = 3", "-2147483648"},
      // Unary minus: the smallest signed value has no negation in its type; an unsigned
      // value is negated into the next wider signed type.
      {"SELECT -I FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT -S FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT -SH FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT -I FROM nums WHERE ID = 1", "-2147483647"},
      {"SELECT -B FROM nums WHERE ID = 1", "-200"},
      {"SELECT -W FROM nums WHERE ID = 1", "-65535"},
      {"SELECT -C FROM nums WHERE ID = 1", "-4294967295"},
      {"SELECT B - W FROM nums WHERE ID = 1", "-65335"},
      {"SELECT C - C FROM nums WHERE ID = 1", "0"},
      {"SELECT ABS(I) FROM nums WHERE ID = 3", "error 30125"},
      // A difference is the true number: subtracting the smallest value of a type is
      // refused only when the difference itself does not fit.
      {"SELECT I - I, S - S, SH - SH FROM nums WHERE ID = 3", "0|0|0"},
      {"SELECT -1 - I, -1 - S, -1 - SH FROM nums WHERE ID = 3", "2147483647|32767|127"},
      {"SELECT 0 - I FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT SH - SH - SH FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT I + 1 - I FROM nums WHERE ID = 3", "1"},
      {"SELECT L - I FROM nums WHERE ID = 3", "2147483648"},
      {"SELECT -1 - (-9223372036854775807 - 1) FROM nums WHERE ID = 1", "9223372036854775807"},
      {"SELECT L - (-9223372036854775807 - 1) FROM nums WHERE ID = 3", "error 30125"},
      {"SELECT W - C FROM nums WHERE ID = 1", "-4294901760"},
      // *, / and SQR.
      {"SELECT S * S FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT S * 100 FROM nums WHERE ID = 1", "20000"},
      {"SELECT SQR(S) FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT I * 2 FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT L * 2 FROM nums WHERE ID = 1", "error 30125"},
      {"SELECT L * -1 FROM nums WHERE ID = 1", "-9223372036854775807"},
      {"SELECT I / -1 FROM nums WHERE ID = 3", "error 30128"},
      {"SELECT S / -1 FROM nums WHERE ID = 3", "32768"},  // an INTEGER quotient
      {"SELECT S / CAST(-1 AS SMALLINT) FROM nums WHERE ID = 3", "error 30128"},
      {"SELECT I / 2 FROM nums WHERE ID = 3", "-1073741824"},
      // SUM accumulates integers in LARGEINT, and fails past it, grouped or not.
      {"SELECT SUM(L) FROM nums", "error 30125"},
      {"SELECT SUM(L) FROM nums WHERE ID < 3", "error 30125"},
      {"SELECT G, SUM(L) FROM nums GROUP BY G", "error 30125"},
      {"SELECT G, SUM(I) FROM nums GROUP BY G", "1|4294967294\n2|-2147483648"},
      {"SELECT SUM(I) FROM nums WHERE ID < 3", "4294967294"},
      {"SELECT SUM(C) FROM nums", "4294967296"},
      {"SELECT AVG(I) FROM nums WHERE ID < 3", "2147483647"},
      // Casts into integer types keep the number or refuse it.
      {"SELECT CAST(70000 AS SMALLINT) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(I AS SMALLINT) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(S AS SHORTINT) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(W AS BYTE) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(L AS INTEGER) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(C AS INTEGER) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(I AS CARDINAL) FROM nums WHERE ID = 3", "error 30051"},
      {"SELECT CAST('70000' AS SMALLINT) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(3000000000.5 AS INTEGER) FROM nums WHERE ID = 1", "error 30051"},
      {"SELECT CAST(S AS SMALLINT), CAST(SH AS SMALLINT), CAST(C AS LARGEINT) FROM nums WHERE ID = 1",
       "200|100|4294967295"},
      {"SELECT CAST(-32768 AS SMALLINT) FROM nums WHERE ID = 1", "-32768"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Rows(c.Sql), c.Expected);
  }
}

TEST_P(CrvSQLArithmetic, AStoreThatTheColumnCannotHoldChangesNothing) {
  const std::string all = "SELECT ID, G, I, S, SH, B, W, C, L FROM nums ORDER BY ID";
  const std::string before = Rows(all);
  ASSERT_EQ(before,
            "1|1|2147483647|200|100|200|65535|4294967295|9223372036854775807\n"
            "2|1|2147483647|1|1|1|1|1|9223372036854775807\n"
            "3|2|-2147483648|-32768|-128|0|0|0|0");
  const TCase cases[] = {
      {"UPDATE nums SET I = I + 1 WHERE ID = 1", "error 30125"},
      {"UPDATE nums SET S = S * S WHERE ID = 1", "error 30125"},
      {"UPDATE nums SET L = L + L", "error 30125"},
      {"UPDATE nums SET I = -I WHERE ID = 3", "error 30125"},
      {"UPDATE nums SET S = S * 1000 WHERE ID = 1", "error 30051", true},  // 200000, an INTEGER
      {"UPDATE nums SET S = S * 1000", "error 30051", true},
      {"UPDATE nums SET I = I + 2147483647 WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET I = L WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET I = C WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET S = I WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET SH = S WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET B = W WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET W = -B WHERE ID = 1", "error 30051", true},
      {"UPDATE nums SET C = I WHERE ID = 3", "error 30051", true},
      {"UPDATE nums SET SH = 200.5 WHERE ID = 1", "error 30051", true},
      {"INSERT INTO nums (ID, S) VALUES (10, 70000)", "error 30051"},
      {"INSERT INTO nums (ID, SH) VALUES (10, 200)", "error 30051"},
      {"INSERT INTO nums (ID, B) VALUES (10, 256)", "error 30051"},
      {"INSERT INTO nums (ID, I) VALUES (10, 3000000000)", "error 30051"},
      {"INSERT INTO nums (ID, C) VALUES (10, -1)", "error 30051"},
      {"INSERT INTO nums (ID, C) VALUES (10, 4294967296)", "error 30051"},
      {"INSERT INTO nums (ID, I) VALUES (10, 2147483647 + 1)", "error 30051"},
      {"INSERT INTO nums (ID, I) SELECT 10, L FROM nums WHERE ID = 1", "error 30051"},
      {"INSERT INTO nums (ID, SH) SELECT 10, B FROM nums WHERE ID = 1", "error 30051"},
      {"INSERT INTO nums (ID, S) SELECT 10, S * S FROM nums WHERE ID = 1", "error 30125"},
      {"CREATE TABLE wide (S SMALLINT DEFAULT 70000)", "error 30248"},
      {"CREATE TABLE wide (B BYTE MAXVALUE 256)", "error 30248"},
  };
  const bool temp = GetParam() == TArithStore::Temp;
  for (const TCase& c : cases) {
    if (temp && c.WritesRow) continue;
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Run(c.Sql), c.Expected);
    EXPECT_EQ(Rows(all), before);
  }
  // The values that the columns hold go in exactly.
  EXPECT_EQ(Run("INSERT INTO nums (ID, I, S, SH, B, W, C, L) VALUES "
                "(10, -2147483648, -32768, -128, 255, 65535, 4294967295, 9223372036854775807)"),
            "");
  EXPECT_EQ(Run("INSERT INTO nums (ID, I, C) SELECT 11, W - B, CAST(W AS LARGEINT) * 65537 FROM nums WHERE ID = 10"), "");
  if (!temp) {
    EXPECT_EQ(Run("UPDATE nums SET S = S / 2, SH = SH + 1 WHERE ID = 10"), "");
  }
  EXPECT_EQ(Rows("SELECT ID, I, S, SH, B, W, C, L FROM nums WHERE ID >= 10 ORDER BY ID"),
            std::string("10|-2147483648|") + (temp ? "-32768|-128" : "-16384|-127") +
                "|255|65535|4294967295|9223372036854775807\n"
                "11|65280|null|null|null|null|4294967295|null");
}

// A currency value is a double, and the amounts at the currency range's edges have no
// double of their own: the nearest ones lie beyond the range. Whatever form a value beyond
// comes in -- a literal, text, a parameter given as text, a cast, arithmetic of currency
// values -- it is refused with the conversion error and leaves the table as it was; the
// largest amounts a value holds go in and come out exactly.
TEST_P(CrvSQLArithmetic, CurrencyValuesBeyondTheRangeAreRefused) {
  ASSERT_EQ(Run("CREATE TABLE money (ID INTEGER, M CURRENCY)"), "");
  ASSERT_EQ(Run("INSERT INTO money VALUES (1, 100000000000000)"), "");
  const std::string all = "SELECT ID, M FROM money ORDER BY ID";
  const std::string before = Rows(all);
  ASSERT_EQ(before, "1|100000000000000");
  const TCase cases[] = {
      {"INSERT INTO money VALUES (2, 922337203685477.5807)", "error 30051"},
      {"INSERT INTO money VALUES (2, -922337203685477.5808)", "error 30051"},
      {"INSERT INTO money VALUES (2, 922337203685477.625)", "error 30051"},
      {"INSERT INTO money VALUES (2, 1e16)", "error 30051"},
      {"INSERT INTO money VALUES (2, '922337203685477.5807')", "error 30051"},
      {"INSERT INTO money VALUES (2, '-922337203685477.5808')", "error 30051"},
      {"INSERT INTO money (ID, M) SELECT 2, M * 10 FROM money WHERE ID = 1", "error 30051"},
      {"INSERT INTO money (ID, M) SELECT 2, CAST('922337203685477.5807' AS CURRENCY) FROM money", "error 30051"},
      {"SELECT CAST('922337203685477.5807' AS CURRENCY) FROM money", "error 30051"},
      {"SELECT CAST(922337203685477.5807 AS CURRENCY) FROM money", "error 30051"},
      {"SELECT CAST(-922337203685477.5808 AS CURRENCY) FROM money", "error 30051"},
      {"UPDATE money SET M = M * 10", "error 30051", true},
      {"UPDATE money SET M = '922337203685477.5807'", "error 30051", true},
  };
  const bool temp = GetParam() == TArithStore::Temp;
  for (const TCase& c : cases) {
    if (temp && c.WritesRow) continue;
    SCOPED_TRACE(c.Sql);
    const bool query = std::string(c.Sql).rfind("SELECT", 0) == 0;
    EXPECT_EQ(query ? Rows(c.Sql) : Run(c.Sql), c.Expected);
    EXPECT_EQ(Rows(all), before);
  }
  // Text that is no number is refused by the field, as before.
  EXPECT_EQ(Run("INSERT INTO money VALUES (2, 'abc')").rfind("error: ", 0), 0u);
  EXPECT_EQ(Rows(all), before);
  // A parameter given as text.
  {
    TCrvQuery q(nullptr);
    q.SetDatabaseName(databaseName_);
    q.SetSQLText(u"INSERT INTO money VALUES (2, :m)");
    q.Params()->ParamByName(u"m")->SetAsString(u"922337203685477.5807");
    try {
      q.ExecSQL();
      ADD_FAILURE() << "no error";
    } catch (const ECrvException& e) {
      EXPECT_EQ(e.NativeError, 30051);
    }
    EXPECT_EQ(Rows(all), before);
    q.Params()->ParamByName(u"m")->SetAsString(u"-922337203685477.5");
    q.ExecSQL();
  }
  // The largest amounts, as literals, text and casts.
  EXPECT_EQ(Run("INSERT INTO money VALUES (3, 922337203685477.5), (4, '-922337203685477.5')"), "");
  EXPECT_EQ(Run("INSERT INTO money (ID, M) SELECT 5, CAST('922337203685477.5' AS CURRENCY) FROM money WHERE ID = 1"),
            "");
  EXPECT_EQ(Rows(all), "1|100000000000000\n2|-922337203685477.5\n3|922337203685477.5\n4|-922337203685477.5\n"
                       "5|922337203685477.5");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM money WHERE M = 922337203685477.5"), "2");
  // A data set's currency field, given text or a double.
  TCrvTable t(nullptr);
  t.SetDatabaseName(databaseName_);
  t.SetTableName(u"money");
  t.Open();
  t.Append();
  t.FieldByName(u"ID")->SetAsInteger(6);
  fw::TField* m = t.FieldByName(u"M");
  for (const char16_t* text : {u"922337203685477.5807", u"-922337203685477.5808", u"1e300"}) {
    const fw::UnicodeString message = DatabaseErrorOf([&] { m->SetAsString(text); });
    EXPECT_NE(message.find(u"is not a valid value for field 'M'. The allowed range is -922337203685477.5808 to "
                           u"922337203685477.5807"),
              fw::UnicodeString::npos)
        << fw::ToUtf8(message);
  }
  DatabaseErrorOf([&] { m->SetAsFloat(922337203685477.625); });
  m->SetAsFloat(-922337203685477.5);
  t.Post();
  t.Close();
  EXPECT_EQ(Rows("SELECT M FROM money WHERE ID = 6"), "-922337203685477.5");
}

std::string ArithStoreName(const ::testing::TestParamInfo<TArithStore>& info) {
  switch (info.param) {
    case TArithStore::Memory: return "Memory";
    case TArithStore::Temp: return "Temp";
    default: return "File";
  }
}

// A text constant beside an operator that only numbers take (-, *, / and a sign) is a
// value of the wrong type for it, as a text column holding the same text is: the same
// error, in the select list and in WHERE, whichever side the text stands on. A text joined
// with + stays a text.
TEST_P(CrvSQLArithmetic, ATextConstantInArithmeticIsTheTypeErrorATextColumnGives) {
  ASSERT_EQ(Run("CREATE TABLE tx (ID INTEGER, A INTEGER, F FLOAT, T VARCHAR(5))"), "");
  ASSERT_EQ(Run("INSERT INTO tx VALUES (1, 2, 1.5, '1')"), "");
  // "#" stands for the text: the column T, then the constant '1'.
  const struct {
    const char* Expression;
    const char* Expected;
  } cases[] = {
      {"A - #", "error 30123"},     {"F - #", "error 30123"},     {"-#", "error 30123"},
      {"A - -#", "error 30123"},    {"A - (#)", "error 30123"},   {"A - # - 2", "error 30123"},
      {"A + 1 - #", "error 30123"}, {"2 * A - #", "error 30123"}, {"A * #", "error 30126"},
      {"# * A", "error 30126"},     {"F * # * 2", "error 30126"}, {"A / #", "error 30127"},
      {"# / F", "error 30127"},     {"A + #", "21"},              {"# + A", "12"},
  };
  auto with = [](const std::string& expression, const std::string& text) {
    std::string out;
    for (const char ch : expression) out += ch == '#' ? text : std::string(1, ch);
    return out;
  };
  for (const auto& c : cases) {
    for (const char* text : {"T", "'1'"}) {
      const std::string e = with(c.Expression, text);
      SCOPED_TRACE(e);
      EXPECT_EQ(Rows("SELECT " + e + " FROM tx"), c.Expected);
      const std::string expected = c.Expected;
      const bool error = expected.rfind("error", 0) == 0;
      EXPECT_EQ(Rows("SELECT ID FROM tx WHERE " + e + " = '" + (error ? "1" : expected) + "'"), error ? expected : "1");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLArithmetic,
                         ::testing::Values(TArithStore::Memory, TArithStore::Temp, TArithStore::File), ArithStoreName);

}  // namespace
}  // namespace crv::testing::sql_arithmetic
