// The schema statements through the SQL processor, in MEMORY and in an encrypted database
// file: the column types of the type table with their sizes, column options (nullability,
// defaults, bounds, BLOB and auto-increment settings), keys and indexes with their names,
// ALTER TABLE keeping the data, renaming, dropping and emptying tables, creating and
// dropping indexes, the statements' errors with their codes and positions, the structure
// of tables reopened afterwards, and damaged statements that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLProcessor.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/sql/tests/CrvSQLTestTexts.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::sql_ddl {
namespace {

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

// The processor starts with the schema statements installed; a test that installs other
// classes for them (the dispatch tests) removes those afterwards, so every test here
// installs them again.
struct TDDLScope {
  // Only installs: there is no destructor to undo it, so the registration stays in place when the
  // scope ends. Removal is a separate call, RegisterDDLCommands(true), which the dispatch test
  // uses.
  TDDLScope() { RegisterDDLCommands(); }
};

// The statement of text, parsed (and nothing executed).
template <class T>
std::unique_ptr<T> Parsed(const char16_t* text, const TCrvSQLParams* params = nullptr) {
  // The steps depend on each other: NextCommand moves the lexer to the first command,
  // ClassifySQLStatement works on that command, and MakeCommand reads it into a T. Parameters have
  // to be filled in before the call, because the whole parse happens here.
  auto lexer = std::make_unique<TCrvLexer>(text, false, params);
  EXPECT_TRUE(lexer->NextCommand());
  ClassifySQLStatement(*lexer);
  auto command = TCrvSQLCommand::MakeCommand<T>(*lexer, nullptr);
  // Growing the vector moves the owning pointers and not the lexers, so commands parsed earlier
  // keep a valid reference. The lexers live until the program ends, which lets a test hold several
  // parsed commands side by side.
  static std::vector<std::unique_ptr<TCrvLexer>> keep;  // the command refers to its lexer
  keep.push_back(std::move(lexer));
  // The factory hands back a pointer to the base class and the cast to T is unchecked, so T has to
  // be the class that MakeCommand<T> really makes.
  return std::unique_ptr<T>(static_cast<T*>(command.release()));
}

// A typed value as "type:text" ("null" for none).
std::string ValueText(const TCrvVariant& v) {
  // Null is tested first because it has no text to show. The type code in front tells apart values
  // that print alike: the literal 5 of a DEFAULT is "8:5" straight after parsing, but "7:5" once
  // it is stored in an INTEGER column.
  if (v.IsNull()) return "null";
  return std::to_string(static_cast<int>(v.DataType())) + ":" + Utf8(v.GetAsWideString());
}

// One column's definition in a line: name, type code, size, then what is set.
std::string Describe(const TCrvAdvFieldDef& f) {
  // Type and size are printed always, the rest only when set, so "id 7(0)" also says that the
  // column is nullable and has no default and no bounds. BLOB and auto-increment settings are not
  // part of the line; tests that care about them read the definition directly.
  std::string s = Utf8(f.Name) + " " + std::to_string(f.DataType) + "(" + std::to_string(f.Size) + ")";
  if (f.Required) s += " NN";
  if (!f.DefaultValue.IsNull()) s += " DEF=" + ValueText(f.DefaultValue);
  if (!f.MinValue.IsNull()) s += " MIN=" + ValueText(f.MinValue);
  if (!f.MaxValue.IsNull()) s += " MAX=" + ValueText(f.MaxValue);
  return s;
}

// Field lists are printed as the definition holds them, separated by semicolons. An index on name
// DESC NOCASE and qty gives "ix [name;qty] desc[name] nocase[name]": the columns with a special
// order are named again in their own lists.
std::string Describe(const fw::TIndexDef& i) {
  std::string s = Utf8(i.Name) + " [" + Utf8(i.Fields) + "]";
  if (!i.DescFields.empty()) s += " desc[" + Utf8(i.DescFields) + "]";
  if (!i.CaseInsFields.empty()) s += " nocase[" + Utf8(i.CaseInsFields) + "]";
  if (i.Options.Contains(fw::TIndexOption::ixPrimary)) s += " primary";
  if (i.Options.Contains(fw::TIndexOption::ixUnique)) s += " unique";
  return s;
}

// ---- Parsing alone ----

TEST(CrvSQLDDLParse, ColumnTypesSizesAndAutoIncrementOptions) {
  // Column c names its base type inside the parentheses and d has it in the type word itself; both
  // end up as one auto-increment type code. IF NOT EXISTS and MEMORY stand before the table name
  // and must not be taken for it.
  auto c = Parsed<TCrvDDLCreateTable>(
      u"CREATE TABLE IF NOT EXISTS MEMORY t (a VARCHAR(20), b GUID, c AUTOINC(LARGEINT, INCREMENT 5, STARTVALUE 100, "
      u"CYCLED), d autoincword (NOMINVALUE, NOMAXVALUE, MINVALUE 3, NOCYCLED), e BYTES(8), f FLOAT)");
  EXPECT_TRUE(c->IfNotExists);
  EXPECT_TRUE(c->InMemoryTarget);
  EXPECT_EQ(Utf8(c->TableName), "t");
  ASSERT_EQ(c->Columns.Count(), 6);
  const TSQLFieldDef& a = *c->Columns.Items(0);
  EXPECT_EQ(a.DataType, adtString);
  EXPECT_TRUE(a.SizeGiven);
  EXPECT_EQ(a.Size, 20);
  const TSQLFieldDef& b = *c->Columns.Items(1);
  EXPECT_EQ(b.DataType, adtGuid);
  // SizeGiven tells a size that was written from one that was not. GUID counts as a string type in
  // places, yet takes no size here.
  EXPECT_FALSE(b.SizeGiven);
  const TSQLFieldDef& autoinc = *c->Columns.Items(2);
  EXPECT_EQ(autoinc.DataType, adtAutoIncLargeInt);
  EXPECT_TRUE(autoinc.IncrementGiven && autoinc.InitialValueGiven && autoinc.CycledGiven);
  EXPECT_EQ(autoinc.Increment, 5);
  EXPECT_EQ(autoinc.InitialValue, 100);
  EXPECT_TRUE(autoinc.Cycled);
  // No bound was written for c, so both flags stay false, unlike d, where the bounds are set
  // through NOMINVALUE, NOMAXVALUE and MINVALUE.
  EXPECT_FALSE(autoinc.AutoincMinGiven || autoinc.AutoincMaxGiven);
  const TSQLFieldDef& word = *c->Columns.Items(3);
  EXPECT_EQ(word.DataType, adtAutoIncWord);
  // Options are applied in the order written, so MINVALUE 3 overrides the NOMINVALUE before it.
  // NOMAXVALUE has nothing after it to replace it and leaves the largest 64-bit value as the
  // bound.
  EXPECT_EQ(word.AutoincMin, 3);
  EXPECT_EQ(word.AutoincMax, INT64_MAX);
  // NOCYCLED is a statement of its own: the given flag is set while the value is false. That
  // differs from column c's unwritten bounds, where the flag itself is false.
  EXPECT_TRUE(word.CycledGiven);
  EXPECT_FALSE(word.Cycled);
  EXPECT_EQ(c->Columns.Items(4)->Size, 8);
  EXPECT_EQ(c->Columns.Items(5)->DataType, adtFloat);
  EXPECT_FALSE(c->Columns.Items(5)->SizeGiven);
}

TEST(CrvSQLDDLParse, DefaultsBoundsNullabilityAndBlobOptions) {
  auto c = Parsed<TCrvDDLCreateTable>(
      u"CREATE TABLE t (d DATE DEFAULT CURRENT_DATE NOT NULL, s STRING(9) DEFAULT 'abc', "
      u"q STRING(9) DEFAULT 'say \"hi\"', n INTEGER DEFAULT 5 MINVALUE -3 MAXVALUE 10, "
      u"z INTEGER NOT NULL DEFAULT NULL, f FLOAT DEFAULT 2.5, x INTEGER DEFAULT (2 * 3) NULL, "
      u"u INTEGER DEFAULT ABS(-7), w STRING(5) DEFAULT 'NOW', "
      u"b BLOB BLOBBLOCKSIZE 1024 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, "
      u"m INTEGER NOMINVALUE NOMAXVALUE)");
  ASSERT_EQ(c->Columns.Count(), 11);
  auto col = [&](int i) -> const TSQLFieldDef& { return *c->Columns.Items(i); };
  // A default that is an expression keeps its name, under type code 3, and is not evaluated while
  // parsing. A string literal has code 4 and is kept inside double quotes, which is how the two
  // differ in the stored text.
  EXPECT_EQ(ValueText(col(0).DefaultValue), "3:CURRENT_DATE");
  EXPECT_TRUE(col(0).NullabilityGiven && col(0).Required);
  EXPECT_EQ(ValueText(col(1).DefaultValue), "4:\"abc\"");
  // Double quotes inside the literal are doubled when it is wrapped in quotes, so say "hi" becomes
  // "say ""hi""" and can be read back without ambiguity.
  EXPECT_EQ(ValueText(col(2).DefaultValue), "4:\"say \"\"hi\"\"\"");
  // Parsing does not convert to the column's type: the literals of this INTEGER column carry the
  // 64-bit code 8. The conversion to code 7 shows up only in the table that is created.
  EXPECT_EQ(ValueText(col(3).DefaultValue), "8:5");
  EXPECT_EQ(ValueText(col(3).MinValue), "8:-3");
  EXPECT_EQ(ValueText(col(3).MaxValue), "8:10");
  // DEFAULT NULL stores no value and also makes the column nullable.
  EXPECT_TRUE(col(4).DefaultGiven);
  EXPECT_TRUE(col(4).DefaultValue.IsNull());
  EXPECT_TRUE(col(4).NullabilityGiven);
  EXPECT_FALSE(col(4).Required);
  EXPECT_EQ(col(5).DefaultValue.DataType(), bdtDouble);
  EXPECT_DOUBLE_EQ(col(5).DefaultValue.GetAsDouble(), 2.5);
  // A parenthesised default and a function call end in ")" and keep the column going.
  EXPECT_EQ(ValueText(col(6).DefaultValue), "4:6");
  EXPECT_TRUE(col(6).NullabilityGiven);
  // A constant call is worked out while parsing: ABS(-7) is kept as the text 7, without the quotes
  // a string literal would have. The same happened to (2 * 3), which became 6.
  EXPECT_EQ(ValueText(col(7).DefaultValue), "4:7");
  // Although written in quotes, 'NOW' comes out with code 3 and no quotes, just like CURRENT_DATE:
  // this literal is recognised as an expression and not kept as a three-letter string.
  EXPECT_EQ(ValueText(col(8).DefaultValue), "3:NOW");
  EXPECT_TRUE(col(9).BlobBlockSizeGiven && col(9).CompressionAlgorithmGiven && col(9).CompressionModeGiven);
  EXPECT_EQ(col(9).BlobBlockSize, 1024);
  EXPECT_EQ(col(9).CompressionAlgorithm, 1);
  EXPECT_EQ(col(9).CompressionMode, 6);
  // NOMINVALUE and NOMAXVALUE count as given but hold null. The pair of flag and null lets a later
  // MODIFY tell "remove the bound" from "nothing said about it".
  EXPECT_TRUE(col(10).MinValueGiven && col(10).MaxValueGiven);
  EXPECT_TRUE(col(10).MinValue.IsNull() && col(10).MaxValue.IsNull());
  // Two checks in one: no default was written for the column, and a type was.
  EXPECT_FALSE(col(10).DefaultGiven || col(10).TypeGiven == false);
}

TEST(CrvSQLDDLParse, KeysAndIndexesOfAColumnList) {
  auto c = Parsed<TCrvDDLCreateTable>(
      u"CREATE TABLE t (a INTEGER PRIMARY KEY, b STRING(5) UNIQUE, PRIMARY KEY (a, b), "
      u"PRIMARY KEY pk (b DESC), UNIQUE INDEX (a), UNIQUE INDEX ux (b NOCASE), INDEX ix (a DESC NOCASE, b ASC CASE), "
      u"INDEX (b), c INTEGER PRIMARY)");
  std::vector<std::string> indexes;
  // Each index becomes one line: its name, P for primary, U for unique, then its columns with + or
  // - for the direction and i for ignoring case. "ix: a-i b+" is the index ix on a descending
  // without case and b ascending.
  for (const auto& i : c->Indexes) {
    std::string s = Utf8(i.Name) + (i.Primary ? " P" : "") + (i.Unique ? " U" : "") + ":";
    for (const auto& f : i.Columns)
      s += " " + Utf8(f.Name) + (f.Descending ? "-" : "+") + (f.CaseInsensitive ? "i" : "");
    indexes.push_back(s);
  }
  // The list follows the order of the text, mixing keys written on a column with separate clauses.
  // Indexes without a name have an empty one at this stage; names such as C_PK$id appear when the
  // table is made. PRIMARY without KEY is accepted too, as the last entry shows.
  EXPECT_EQ(indexes, (std::vector<std::string>{" P: a+", " U: b+", " P: a+ b+", "pk P: b-", " U: a+", "ux U: b+i",
                                               "ix: a-i b+", ": b+", " P: c+"}));
  // Key and index clauses do not count as columns, and a column may still follow them: only a, b
  // and c are left.
  ASSERT_EQ(c->Columns.Count(), 3);
}

TEST(CrvSQLDDLParse, OtherStatements) {
  auto drop = Parsed<TCrvDDLDropTable>(u"DROP TABLE IF EXISTS 'other.crv'.t PASSWORD 'pw'");
  EXPECT_EQ(Utf8(drop->DatabaseFileName + u"|" + drop->TableName + u"|" + drop->Password), "other.crv|t|pw");
  auto truncate = Parsed<TCrvDDLTruncateTable>(u"TRUNCATE MEMORY t");
  EXPECT_EQ(Utf8(truncate->TableName), "t");
  EXPECT_TRUE(truncate->InMemoryTarget);

  // The word after the closing parenthesis is ignored and raises nothing. IF NOT EXISTS belongs to
  // the single column it precedes, so it must not carry over from a to b.
  auto add = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t ADD (IF NOT EXISTS a INTEGER, b DATE) junk");
  EXPECT_EQ(add->Action, TCrvDDLAlterTable::actAdd);
  ASSERT_EQ(add->Columns.Count(), 2);
  EXPECT_TRUE(add->Columns.Items(0)->IfNotExists);
  EXPECT_FALSE(add->Columns.Items(1)->IfNotExists);
  auto drop1 = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t DROP (a, [b c])");
  EXPECT_EQ(drop1->DropNames, (std::vector<UnicodeString>{u"a", u"b c"}));
  // DROP takes either a list in parentheses or the word COLUMN with a bare name. A bare name
  // without COLUMN is refused, as the error table in the next test shows.
  auto drop2 = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t DROP COLUMN a");
  EXPECT_EQ(drop2->DropNames, std::vector<UnicodeString>{u"a"});
  auto modify = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t MODIFY (a LARGEINT NOT NULL)");
  EXPECT_EQ(modify->Action, TCrvDDLAlterTable::actModify);
  auto renameColumn = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t RENAME COLUMN a TO b");
  EXPECT_EQ(renameColumn->Action, TCrvDDLAlterTable::actRenameColumn);
  EXPECT_EQ(renameColumn->OldNames, std::vector<UnicodeString>{u"a"});
  EXPECT_EQ(renameColumn->NewNames, std::vector<UnicodeString>{u"b"});
  auto renameColumn2 = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t RENAME a TO b");
  EXPECT_EQ(renameColumn2->Action, TCrvDDLAlterTable::actRenameColumn);
  // What follows RENAME decides the action: TO directly after it renames the table, while a name
  // first, with or without COLUMN, renames a column.
  auto renameTo = Parsed<TCrvDDLAlterTable>(u"ALTER TABLE t RENAME TO u");
  EXPECT_EQ(renameTo->Action, TCrvDDLAlterTable::actRenameTable);
  EXPECT_EQ(Utf8(renameTo->NewTableName), "u");
  auto rename1 = Parsed<TCrvDDLRenameTable>(u"RENAME TABLE t TO u");
  // RENAME TABLE has a class of its own but reports its action with the value that ALTER TABLE
  // uses for the same job.
  EXPECT_EQ(rename1->Action, TCrvDDLAlterTable::actRenameTable);
  EXPECT_EQ(Utf8(rename1->TableName + u">" + rename1->NewTableName), "t>u");
  auto rename2 = Parsed<TCrvDDLRenameTable>(u"RENAME [a b] TO [c d]");
  EXPECT_EQ(Utf8(rename2->TableName + u">" + rename2->NewTableName), "a b>c d");

  TCrvSQLParams params;
  // The parameter has to exist and hold its value before parsing, since :pw in the text is
  // replaced by that value while the command is read.
  params.AddParam()->Name = u"pw";
  params.GetItem(0)->SetAsWideString(u"secret");
  auto index = Parsed<TCrvDDLCreateIndex>(
      u"CREATE UNIQUE INDEX ix ON db.t (a DESC NOCASE ASC, PASSWORD :pw, b junk CASE)", &params);
  // PASSWORD may stand among the index columns without becoming one, which leaves a and b. For a
  // the later ASC wins over DESC, while NOCASE stays. The unknown word after b is skipped.
  EXPECT_TRUE(index->Unique);
  EXPECT_EQ(Utf8(index->IndexName + u"|" + index->DatabaseFileName + u"|" + index->TableName + u"|" + index->Password),
            "ix|db|t|secret");
  ASSERT_EQ(index->Columns.size(), 2u);
  EXPECT_FALSE(index->Columns[0].Descending);
  EXPECT_TRUE(index->Columns[0].CaseInsensitive);
  EXPECT_EQ(Utf8(index->Columns[1].Name), "b");

  // With two name parts the first is the table and the second the index, so the database stays
  // empty. Three parts, as in the next statement, put the database file in front.
  auto dropIndex2 = Parsed<TCrvDDLDropIndex>(u"DROP INDEX t.ix PASSWORD 'pw'");
  EXPECT_EQ(Utf8(dropIndex2->DatabaseFileName + u"|" + dropIndex2->TableName + u"|" + dropIndex2->IndexName + u"|" +
                 dropIndex2->Password),
            "|t|ix|pw");
  auto dropIndex3 = Parsed<TCrvDDLDropIndex>(u"DROP INDEX MEMORY 'x.crv'.t.ix PASSWORD 'pw'");
  EXPECT_EQ(Utf8(dropIndex3->DatabaseFileName + u"|" + dropIndex3->TableName + u"|" + dropIndex3->IndexName + u"|" +
                 dropIndex3->Password),
            "x.crv|t|ix|pw");
  EXPECT_TRUE(dropIndex3->InMemory);
}

TEST(CrvSQLDDLParse, ErrorsNameTheTokenAndItsPosition) {
  // The complete message is compared, so an extra space in a text shifts the expected column.
  // Where a command ends too early, the position is that of its last token: column 14 in "CREATE
  // TABLE t" is the t itself. Several pairs of codes share one wording and differ by the kind of
  // token met: 30268 for another keyword such as KEY, 30267 for a name, a symbol or a quoted
  // 'INDEX'.
  const struct {
    const char16_t* text;
    Int32 code;
    const char16_t* message;
  } cases[] = {
      // The column list.
      {u"CREATE TABLE", 30249, u"Blank SQL command - Native error: 30249"},
      {u"CREATE TABLE t", 30161, u"Unexpected end of SQL command found at line 1, column 14 - Native error: 30161"},
      {u"CREATE TABLE t a b", 30226, u"Token '(' expected, but 'b' found at line 1, column 18 - Native error: 30226"},
      {u"CREATE TABLE t ()", 30227, u"Field name expected, but ')' found at line 1, column 17 - Native error: 30227"},
      {u"CREATE TABLE t (a)", 30228, u"Field type expected, but ')' found at line 1, column 18 - Native error: 30228"},
      {u"CREATE TABLE t (a 'x')", 30228,
       u"Field type expected, but 'x' found at line 1, column 19 - Native error: 30228"},
      {u"CREATE TABLE t (a NUMBER)", 30232, u"Unknown field type 'NUMBER' at line 1, column 19 - Native error: 30232"},
      {u"CREATE TABLE t (a CHAR)", 30233,
       u"'(' symbol expected, but ')' found at line 1, column 23 - Native error: 30233"},
      {u"CREATE TABLE t (a CHAR(x))", 30235,
       u"Decimal constant expected, but 'x' found at line 1, column 24 - Native error: 30235"},
      {u"CREATE TABLE t (a CHAR(99999999999))", 30235,
       u"Decimal constant expected, but '99999999999' found at line 1, column 24 - Native error: 30235"},
      {u"CREATE TABLE t (a CHAR(5 6))", 30236,
       u"')' or ',' symbol expected, but '6' found at line 1, column 26 - Native error: 30236"},
      {u"CREATE TABLE t (a INTEGER(5))", 30229,
       u"')' or ',' symbol expected, but '5' found at line 1, column 27 - Native error: 30229"},
      {u"CREATE TABLE t (a INTEGER NOT 5)", 30237,
       u"Unexpected end of SQL command found at line 1, column 31 - Native error: 30237"},
      {u"CREATE TABLE t (a INTEGER NOT DEFAULT)", 2011,
       u"'NULL' expected (for NOT NULL), but 'DEFAULT' found at line 1, column 31 - Native error:  2011"},
      {u"CREATE TABLE t (a AUTOINC(INCREMENT x))", 30292,
       u"Integer expected, but 'x' found at line 1, column 37 - Native error: 30292"},
      {u"CREATE TABLE t (a AUTOINC(INCREMENT 99999999999999999999))", 30291,
       u"Integer expected, but '99999999999999999999' found at line 1, column 37 - Native error: 30291"},
      {u"CREATE TABLE t (a AUTOINC(FLOAT))", 30295,
       u"Unsupported Autoinc DataType (FLOAT) found at line 1, column 27 - Native error: 30295"},
      {u"CREATE TABLE t (a AUTOINCWORD(INTEGER))", 30294,
       u"Unexpected token 'INTEGER' found at line 1, column 31 - Native error: 30294"},
      {u"CREATE TABLE t (a AUTOINC(LARGEINT, SMALLINT))", 30294,
       u"Unexpected token 'SMALLINT' found at line 1, column 37 - Native error: 30294"},
      {u"CREATE TABLE t (a INTEGER DEFAULT *)", 30297,
       u"Error parsing parameter '*' at line 1, column 35 - Native error: 30297"},
      {u"CREATE TABLE t (a INTEGER DEFAULT b + 1)", 30297,
       u"Error parsing parameter 'b' at line 1, column 35 - Native error: 30297"},
      // The grammar refuses a number beyond 64 bits itself.
      {u"CREATE TABLE t (a INTEGER DEFAULT 99999999999999999999)", 30051,
       u"Cannot cast from 'STRING' to 'LARGEINT' - Native error: 30051"},
      {u"CREATE TABLE t (a INTEGER DEFAULT 1 DEFAULT 2)", 30299,
       u"default value for column 'a' declared twice - Native error: 30299"},
      {u"CREATE TABLE t (IF a INTEGER)", 30488,
       u"Token 'NOT' expected, but 'a' found at line 1, column 20 - Native error: 30488"},
      {u"CREATE TABLE t (IF NOT a INTEGER)", 30489,
       u"Token 'EXISTS' expected, but 'a' found at line 1, column 24 - Native error: 30489"},
      {u"CREATE TABLE t (a INTEGER, UNIQUE (a))", 30267,
       u"'INDEX' keyword expected, but '(' found at line 1, column 35 - Native error: 30267"},
      {u"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", 30268,
       u"'INDEX' keyword expected, but 'KEY' found at line 1, column 35 - Native error: 30268"},
      {u"CREATE TABLE t (a INTEGER, INDEX 5 (a))", 30269,
       u"index name expected, but '5' found at line 1, column 34 - Native error: 30269"},
      {u"CREATE TABLE t (a INTEGER, INDEX ix (5))", 30274,
       u"Field name expected, but '5' found at line 1, column 38 - Native error: 30274"},
      {u"CREATE TABLE t (a INTEGER, INDEX ix a)", 30226,
       u"Token '(' expected, but 'a' found at line 1, column 37 - Native error: 30226"},
      {u"CREATE TABLE t (a INTEGER) x", 30246,
       u"Unexpected token 'x' found at line 1, column 28 - Native error: 30246"},
      {u"CREATE TABLE IF EXISTS t (a INTEGER)", 30486,
       u"Token 'NOT' expected, but 'EXISTS' found at line 1, column 17 - Native error: 30486"},
      {u"CREATE TABLE IF NOT t (a INTEGER)", 30487,
       u"Token 'EXISTS' expected, but 't' found at line 1, column 21 - Native error: 30487"},
      {u"CREATE TABLE t (a STRING(5) MINVALUE)", 30161,
       u"Unexpected end of SQL command found at line 1, column 37 - Native error: 30161"},
      // The other statements.
      {u"DROP TABLE", 30251, u"Blank SQL command - Native error: 30251"},
      {u"DROP TABLE IF t", 30485, u"Token 'EXISTS' expected, but 't' found at line 1, column 15 - Native error: 30485"},
      {u"DROP TABLE t u v", 30246, u"Unexpected token 'v' found at line 1, column 16 - Native error: 30246"},
      {u"TRUNCATE", 30490, u"Blank SQL command - Native error: 30490"},
      {u"TRUNCATE TABLE t, u", 30246, u"Unexpected token ',' found at line 1, column 17 - Native error: 30246"},
      {u"ALTER TABLE", 30261, u"Blank SQL command - Native error: 30261"},
      {u"ALTER TABLE t 'ADD'", 30253,
       u"ADD, DROP or MODIFY keyword expected, but 'ADD' found at line 1, column 15 - Native error: 30253"},
      {u"ALTER TABLE t SELECT", 30252,
       u"ADD, DROP or MODIFY keyword expected, but 'SELECT' found at line 1, column 15 - Native error: 30252"},
      {u"ALTER TABLE t ADD a INTEGER", 30226,
       u"Token '(' expected, but 'a' found at line 1, column 19 - Native error: 30226"},
      {u"ALTER TABLE t DROP a", 10408,
       u"Field name expected, but expression '...' found at line 0, column 0 - Native error: 10408"},
      {u"ALTER TABLE t RENAME a b", 30352,
       u"Token 'TO' expected, but 'b' found at line 1, column 24 - Native error: 30352"},
      {u"ALTER TABLE t RENAME a TO", 30161,
       u"Unexpected end of SQL command found at line 1, column 24 - Native error: 30161"},
      {u"RENAME TABLE", 30354, u"Blank SQL command - Native error: 30354"},
      {u"RENAME TABLE a b c", 30355,
       u"Token 'TO' expected, but 'c' found at line 1, column 18 - Native error: 30355"},
      {u"RENAME a, b", 30355, u"Token 'TO' expected, but ',' found at line 1, column 9 - Native error: 30355"},
      {u"CREATE UNIQUE ix ON t (a)", 30267,
       u"'INDEX' keyword expected, but 'ix' found at line 1, column 15 - Native error: 30267"},
      {u"CREATE UNIQUE KEY ix ON t (a)", 30268,
       u"'INDEX' keyword expected, but 'KEY' found at line 1, column 15 - Native error: 30268"},
      {u"CREATE UNIQUE 'INDEX' ix ON t (a)", 30267,
       u"'INDEX' keyword expected, but 'INDEX' found at line 1, column 15 - Native error: 30267"},
      {u"CREATE INDEX (a)", 30269, u"index name expected, but '(' found at line 1, column 14 - Native error: 30269"},
      {u"CREATE INDEX ix 'ON' t (a)", 30270,
       u"'ON' keyword expected, but 'ON' found at line 1, column 17 - Native error: 30270"},
      {u"CREATE INDEX ix IN t (a)", 30271,
       u"'ON' keyword expected, but 'IN' found at line 1, column 17 - Native error: 30271"},
      {u"CREATE INDEX ix ON t, (a)", 30273,
       u"'(' symbol expected, but ',' found at line 1, column 21 - Native error: 30273"},
      {u"CREATE INDEX ix ON t (5)", 30274,
       u"Field name expected, but '5' found at line 1, column 23 - Native error: 30274"},
      {u"CREATE INDEX ix ON t (a, PASSWORD pw)", 30275,
       u"Quoted password expected (for PASSWORD \"passwordData\"), but 'pw' found at line 1, column 35 - "
       u"Native error: 30275"},
      {u"CREATE INDEX ix ON t (PASSWORD 'pw' a)", 30276,
       u"')' or ',' symbol expected, but 'a' found at line 1, column 37 - Native error: 30276"},
      {u"DROP INDEX", 30278, u"Unexpected end of SQL command found at line 1, column 6 - Native error: 30278"},
      {u"DROP INDEX db.t.", 30281, u"Unexpected end of SQL command found at line 1, column 16 - Native error: 30281"},
      {u"DROP INDEX ix", 30498, u"Table name expected, but 'ix' found at line 1, column 12 - Native error: 30498"},
      {u"DROP INDEX db.t.ix PASSWORD x", 30282,
       u"Quoted password expected (for PASSWORD \"passwordData\"), but 'x' found at line 1, column 29 - "
       u"Native error: 30282"},
  };
  TDDLScope ddl;
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    // A processor without a query is enough, because these texts fail while they are read. A text
    // that parses would go on to run and fail for want of a database, with a different code, so
    // new cases here have to contain a syntax error.
    TCrvSQLProcessor processor(nullptr);
    processor.SetSQLText(c.text);
    ExpectCrvError([&] { processor.ExecuteStatements(); }, c.code, c.message);
  }
}

// On the component layer: the statement reaches the engine, which must be shut down again.
using CrvSQLDDLDispatch = TCrvComponentLayer;

TEST_F(CrvSQLDDLDispatch, TheProcessorStartsWithTheSchemaStatementsAndTheyCanBeRemoved) {
  TDDLScope ddl;
  for (TCrvSQLStatementKind kind : {sskCreateTable, sskDropTable, sskTruncateTable, sskAlterTable, sskRenameTable,
                                    sskCreateIndex, sskDropIndex})
    EXPECT_TRUE(DDLCommandFactory(kind)) << kind;
  // Only schema statements go through this table of factories; other kinds must find no entry in
  // it.
  EXPECT_FALSE(DDLCommandFactory(sskSelect));
  EXPECT_FALSE(DDLCommandFactory(sskCommit));
  // With the argument true the call takes the schema statements out again. CREATE is then no known
  // start of a command, which gives the error for an unexpected token at column 1 instead of one
  // from the table statement.
  RegisterDDLCommands(true);
  TCrvSQLProcessor processor(nullptr);
  processor.SetSQLText(u"CREATE TABLE t (a INTEGER)");
  ExpectCrvError([&] { processor.ExecuteStatements(); }, 30153,
                 u"SQL token expected, but 'CREATE' found at line 1, column 1 - Native error: 30153");
  // Installed again before the same processor, still holding its text, is run a second time. The
  // lookup happens at execution, so the processor need not be made anew.
  RegisterDDLCommands();
  // Now it runs (and fails without a query to give it a database).
  EXPECT_EQ(Raised([&] { processor.ExecuteStatements(); }).NativeError, 30248);
}

// ---- Through the processor on a store ----

enum class Store { Memory, File };

// Runs each test once against the memory store and once against a database file. Statements go
// through query_, while results are read back through separate table components, so the checks do
// not rely on what the statement itself believes it did.
class CrvSQLDDL : public TCrvComponentLayer, public ::testing::WithParamInterface<Store> {
 protected:
  // The database must exist and be open before OpenQuery, which takes hold of it by the name in
  // dbName_. For MEMORY no component is made and database_ stays null.
  void SetUp() override {
    TCrvComponentLayer::SetUp();
    if (GetParam() == Store::File) {
      database_ = NewDatabase();
      database_->CreateDatabase();
      database_->Open();
      dbName_ = u"iw_changes_db";
    } else {
      dbName_ = u"MEMORY";
    }
    OpenQuery();
  }
  // Taken down in the reverse order of use: the hold and the query let go of the database first,
  // then the tables, then the database itself. The engine layer beneath them goes last.
  void TearDown() override {
    CloseQuery();
    tables_.clear();
    database_.reset();
    TCrvComponentLayer::TearDown();
  }

  // A data set standing for the query component: it holds its database component while
  // the statements run, as the query does.
  void OpenQuery() {
    query_ = std::make_unique<TCrvDataSet>(nullptr);
    query_->SetDatabaseName(dbName_);
    // The hold refers to the query, so it is made after it, once the database name is set, and
    // CloseQuery gives it up before the query is destroyed.
    hold_ = std::make_unique<TCrvDatabaseHold>(*query_, 2);
  }
  void CloseQuery() {
    hold_.reset();
    query_.reset();
  }

  // The text may contain several statements separated by semicolons. Each call has a processor of
  // its own; anything that has to last between calls, such as an open transaction, lives in the
  // database. Schema statements give no result set, hence the null. Errors pass through to the
  // caller, so the call can be wrapped in ExpectCrvError or Raised.
  void Run(const UnicodeString& text) {
    TCrvSQLProcessor processor(query_.get());
    processor.SetSQLText(text);
    EXPECT_EQ(processor.ExecuteStatements(), nullptr);
  }

  // Closes and opens the database file again, so that what is read afterwards comes from
  // the file (MEMORY stays as it is).
  void Reopen() {
    // Table objects go first because they are attached to the database about to be closed.
    // References obtained from Table before this call dangle afterwards, so tests must ask for the
    // table again.
    tables_.clear();
    CloseQuery();
    if (database_) {
      database_->Close();
      database_->Open();
    }
    OpenQuery();
  }

  // Returns a new, closed table component for each call, even for the same name. The fixture owns
  // it through a pointer, so the reference survives later calls to Table and ends with Reopen or
  // TearDown. The table need not exist, which Exists depends on.
  TCrvTable& Table(const UnicodeString& name) {
    tables_.push_back(std::make_unique<TCrvTable>(nullptr));
    TCrvTable& t = *tables_.back();
    t.SetDatabaseName(dbName_);
    t.SetTableName(name);
    return t;
  }

  bool Exists(const UnicodeString& name) { return Table(name).GetExists(); }

  // The table's columns and indexes as read from the engine.
  std::vector<std::string> Structure(const UnicodeString& name) {
    // Columns come first in table order, then the indexes, so the size of the result is the sum of
    // both: a table of two columns with a primary key gives three lines. The index definitions
    // have to be updated after opening, before they are counted.
    TCrvTable& t = Table(name);
    t.Open();
    std::vector<std::string> out;
    for (Int32 i = 0; i < t.AdvFieldDefs().Count(); ++i) out.push_back(Describe(*t.AdvFieldDefs().Items(i)));
    t.IndexDefs()->Update();
    for (Int32 i = 0; i < t.IndexDefs()->Count(); ++i) out.push_back("index " + Describe(*t.IndexDefs()->Items(i)));
    t.Close();
    return out;
  }

  // Every row, its fields' texts separated by "|" (null as "-").
  std::vector<std::string> Rows(const UnicodeString& name) {
    // Leaves the table closed, so a following schema statement finds it free. An empty string
    // shows as nothing between the separators, which keeps it apart from null; a field whose text
    // is "-" would look like null.
    TCrvTable& t = Table(name);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (Int32 i = 0; i < t.FieldCount(); ++i) {
        if (i) row += "|";
        fw::TField* f = t.Fields()->Fields(i);
        row += f->IsNull() ? "-" : Utf8(f->AsString());
      }
      out.push_back(row);
    }
    t.Close();
    return out;
  }

  UnicodeString dbName_;
  // Null on the memory store, which is what Reopen tests to see whether there is a file to close.
  std::unique_ptr<TCrvDatabase> database_;
  std::unique_ptr<TCrvDataSet> query_;
  // Declared after query_ so that it is destroyed before it even when TearDown has not run.
  std::unique_ptr<TCrvDatabaseHold> hold_;
  std::vector<std::unique_ptr<TCrvTable>> tables_;
  // Being a member, it installs the schema statements again for each test, whatever an earlier
  // test removed.
  TDDLScope ddl_;
};

INSTANTIATE_TEST_SUITE_P(Stores, CrvSQLDDL, ::testing::Values(Store::Memory, Store::File),
                         [](const auto& info) { return info.param == Store::File ? "File" : "Memory"; });

TEST_P(CrvSQLDDL, EveryTypeOfTheTypeTableWithItsSize) {
  UnicodeString text = u"CREATE TABLE types (";
  std::vector<std::pair<UnicodeString, int>> expected;  // name, type code
  std::vector<UnicodeString> seen;
  int n = 0;
  // The type table lists some names more than once. The first row of a name is the one that counts
  // here, both for the column made and for the type code expected of it.
  for (const TSQLFieldType& row : SQLFieldTypes) {
    const UnicodeString name = row.Name;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    const UnicodeString column = u"c" + fw::IntToStr(n++);
    if (!expected.empty()) text += u", ";
    text += column + u" " + name;
    // Only string and byte types take a size in parentheses. GUID is among the string types but
    // has a fixed form, and a size would be refused.
    const bool sized = (IsStringAdvancedFieldType(row.AdvancedType) || IsBytesAdvancedFieldType(row.AdvancedType)) &&
                       row.AdvancedType != adtGuid;
    // n was already raised for this column's name, so column number i gets the size 11 + i: c0
    // would be written with 11, c1 with 12. Distinct sizes make a mix-up between neighbouring
    // columns visible; the check at the end uses the same formula.
    if (sized) text += u"(" + fw::IntToStr(10 + n) + u")";
    expected.emplace_back(column, row.AdvancedType);
  }
  text += u")";
  Run(text);
  Reopen();
  TCrvTable& t = Table(u"types");
  t.Open();
  // Has to stop the test on a mismatch, since the loop uses the column number as an index into
  // expected and seen, which were filled in step.
  ASSERT_EQ(t.AdvFieldDefs().Count(), static_cast<Int32>(expected.size()));
  for (Int32 i = 0; i < t.AdvFieldDefs().Count(); ++i) {
    const TCrvAdvFieldDef& f = *t.AdvFieldDefs().Items(i);
    SCOPED_TRACE(Utf8(seen[static_cast<std::size_t>(i)]));
    EXPECT_EQ(f.Name, expected[static_cast<std::size_t>(i)].first);
    EXPECT_EQ(f.DataType, expected[static_cast<std::size_t>(i)].second);
    const auto type = static_cast<TCrvAdvancedFieldType>(f.DataType);
    if (type != adtGuid && (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type)))
      EXPECT_EQ(f.Size, 11 + i);
    else
      EXPECT_EQ(f.Size, 0);
  }
}


// The message of the error f raises ("" and a failure when none).
template <class F>
std::string ErrorOf(F&& f) {
  // Returns the message for an exact or partial comparison. Exceptions of other types are not
  // caught and fail the test by themselves.
  try {
    f();
  } catch (const fw::Exception& e) {
    return Utf8(e.Message());
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST_P(CrvSQLDDL, ColumnOptionsKeysAndIndexesReachTheTable) {
  // Covers in a single table what the parser tests check piece by piece. The indexes are written
  // in three ways: as an option of a column, as a named clause and as a clause without a name.
  Run(u"CREATE TABLE opts (id AUTOINC(LARGEINT, INCREMENT 5, STARTVALUE 100) PRIMARY KEY, "
      u"name WIDESTRING(20) NOT NULL DEFAULT 'none', qty INTEGER DEFAULT 5 MINVALUE 1 MAXVALUE 10, "
      u"born DATE DEFAULT CURRENT_DATE, note MEMO BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB "
      u"BLOBCOMPRESSIONMODE 6, code STRING(8) UNIQUE, f FLOAT MINVALUE -1.5 MAXVALUE 2.5, "
      u"INDEX ix (name DESC NOCASE, qty), UNIQUE INDEX (qty, code))");
  Reopen();
  // Defaults and bounds now carry the column's own type code: 7 for the INTEGER and 13 for the
  // FLOAT. Unnamed keys have received names built from a prefix and their columns joined by $, so
  // the one on qty and code is C_Unique$qty$code.
  EXPECT_EQ(Structure(u"opts"), (std::vector<std::string>{
                                    "id 16(0)",
                                    "name 4(20) NN DEF=4:\"none\"",
                                    "qty 7(0) DEF=7:5 MIN=7:1 MAX=7:10",
                                    "born 25(0) DEF=3:CURRENT_DATE",
                                    "note 33(0)",
                                    "code 2(8)",
                                    "f 21(0) MIN=13:-1.5 MAX=13:2.5",
                                    "index C_PK$id [id] primary",
                                    "index C_Unique$code [code] unique",
                                    "index ix [name;qty] desc[name] nocase[name]",
                                    "index C_Unique$qty$code [qty;code] unique",
                                }));
  TCrvTable& t = Table(u"opts");
  t.Open();
  // Auto-increment and BLOB settings are missing from the lines of Structure and are therefore
  // read from the open table.
  const TCrvAdvFieldDef& id = *t.AdvFieldDefs().Find(u"id");
  EXPECT_EQ(id.AutoincIncrement, 5);
  EXPECT_EQ(id.AutoincInitialValue, 100);
  EXPECT_FALSE(id.AutoincCycled);
  const TCrvAdvFieldDef& note = *t.AdvFieldDefs().Find(u"note");
  EXPECT_EQ(note.BlobBlockSize, 512);
  EXPECT_EQ(note.BlobCompressionAlgorithm, 1);
  EXPECT_EQ(note.BlobCompressionMode, 6);

  // The defaults fill new records, the constraints refuse what they forbid.
  auto append = [&t](const char16_t* code, const std::function<void()>& more = {}) {
    // Every record needs its own code because of the unique index. The optional step runs after
    // Append has filled the defaults, so it can override them. When Post raises, the table is left
    // in the middle of the new record, and the caller has to Cancel before appending again.
    t.Append();
    t.FieldByName(u"code")->SetAsString(code);
    if (more) more();
    t.Post();
  };
  append(u"A");
  append(u"B", [&] { t.FieldByName(u"name")->SetAsString(u"x"); });
  EXPECT_EQ(ErrorOf([&] { append(u"C", [&] { t.FieldByName(u"qty")->SetAsInteger(11); }); }),
            "Corvasta Engine Error # -8 Constraint '$C_Check$opts$qty' violated. Value in field 'qty' cannot be "
            "greater than '10' - Native error: 30030");
  t.Cancel();
  // Only the first 60 characters are compared. They end within the word "violated", which
  // identifies the constraint and leaves out how the float value and bound are written.
  EXPECT_EQ(ErrorOf([&] { append(u"D", [&] { t.FieldByName(u"f")->SetAsFloat(-2); }); }).substr(0, 60),
            "Corvasta Engine Error # -8 Constraint '$C_Check$opts$f' viol");
  t.Cancel();
  EXPECT_EQ(ErrorOf([&] { append(u"A"); }),
            "Corvasta Engine Error # -8 Constraint unique 'C_Unique$code' violated. Duplicate found. - Native error: "
            "30320");
  t.Cancel();
  // Append has already put 'none' into name, so the field must be cleared explicitly to reach the
  // NOT NULL check. It also shows that Post does not fill in the default a second time.
  EXPECT_EQ(ErrorOf([&] { append(u"E", [&] { t.FieldByName(u"name")->Clear(); }); }),
            "Field 'name' must have a value");
  t.Cancel();
  t.Close();
  const std::string today = Utf8(fw::FormatDateTime(u"yyyy/mm/dd", fw::Date()));
  const std::vector<std::string> rows = Rows(u"opts");
  if (today == Utf8(fw::FormatDateTime(u"yyyy/mm/dd", fw::Date()))) {  // not across midnight
    // The first id is 105, the start value 100 plus one increment of 5, and the second is 110. The
    // four refused records left no row. The dashes are note and f, which have neither a value nor
    // a default.
    EXPECT_EQ(rows, (std::vector<std::string>{"105|none|5|" + today + "|-|A|-", "110|x|5|" + today + "|-|B|-"}));
  }
}

TEST_P(CrvSQLDDL, AlterTableAddsModifiesAndDropsColumnsKeepingTheData) {
  // The qty column gets a default and a lower bound and memo a block size, so that the later
  // MODIFY, which mentions none of them, has something to preserve.
  Run(u"CREATE TABLE items (id INTEGER PRIMARY KEY, name STRING(10), qty INTEGER DEFAULT 1 MINVALUE 0, "
      u"memo MEMO BLOBBLOCKSIZE 256)");
  {
    TCrvTable& t = Table(u"items");
    t.Open();
    for (int i = 1; i <= 3; ++i) {
      t.Append();
      t.FieldByName(u"id")->SetAsInteger(i);
      t.FieldByName(u"name")->SetAsString(u"n" + fw::IntToStr(i));
      t.FieldByName(u"qty")->SetAsInteger(i * 10);
      t.FieldByName(u"memo")->SetAsString(u"memo " + fw::IntToStr(i));
      t.Post();
    }
    t.Close();
  }
  // A column written IF NOT EXISTS that exists is left as it is; the others are added.
  Run(u"ALTER TABLE items ADD (note WIDESTRING(30) DEFAULT 'n/a', IF NOT EXISTS name INTEGER, "
      u"flag LOGICAL, INDEX bynote (note))");
  // MODIFY sets what it states and keeps the column's default, bounds and BLOB settings.
  Run(u"ALTER TABLE items MODIFY (name STRING(20) NOT NULL, qty LARGEINT, memo MEMO NOT NULL)");
  // Also shows that a column added by one ALTER can be removed by the next one without touching
  // its neighbours.
  Run(u"ALTER TABLE items DROP COLUMN flag");
  Reopen();
  // The column qty changed from code 7 to 8, and its default and bound were converted along with
  // it: "8:1" and "8:0". The existing name stayed a string, although the ADD had asked for an
  // INTEGER of that name, and its size went from 10 to 20.
  EXPECT_EQ(Structure(u"items"), (std::vector<std::string>{
                                     "id 7(0)",
                                     "name 2(20) NN",
                                     "qty 8(0) DEF=8:1 MIN=8:0",
                                     "memo 33(0) NN",
                                     "note 4(30) DEF=4:\"n/a\"",
                                     "index C_PK$id [id] primary",
                                     "index bynote [note]",
                                 }));
  // The rebuilt table takes the rows with the new column's default.
  EXPECT_EQ(Rows(u"items"),
            (std::vector<std::string>{"1|n1|10|memo 1|n/a", "2|n2|20|memo 2|n/a", "3|n3|30|memo 3|n/a"}));
  TCrvTable& t = Table(u"items");
  t.Open();
  EXPECT_EQ(t.AdvFieldDefs().Find(u"memo")->BlobBlockSize, 256);
  t.Close();

  // An indexed column goes only with its index: the table stays as it was.
  ExpectCrvError([&] { Run(u"ALTER TABLE items DROP (note, memo)"); }, 30265,
                 u"Error altering table: 'Restructure table error: 'Error restructuring table. Cannot create table due "
                 u"to error: Cannot find index field 'note' - Native error: 20050' - Native error: 30347' - Native "
                 u"error: 30265");
  // Seven is the five columns plus the two indexes from before. The refused statement named memo
  // as well, so dropping part of the list would show here.
  EXPECT_EQ(Structure(u"items").size(), 7u);
  // The order matters: with the index gone first, the same DROP that was refused above succeeds.
  Run(u"DROP INDEX items.bynote; ALTER TABLE items DROP (note, memo)");
  Reopen();
  EXPECT_EQ(Structure(u"items"), (std::vector<std::string>{"id 7(0)", "name 2(20) NN", "qty 8(0) DEF=8:1 MIN=8:0",
                                                            "index C_PK$id [id] primary"}));
  EXPECT_EQ(Rows(u"items"), (std::vector<std::string>{"1|n1|10", "2|n2|20", "3|n3|30"}));
}


// A table of two columns with a primary key and an index, and its rows.
void FillPeople(TCrvTable& t) {
  // Expects a closed table with an integer id and a string name, and leaves it closed again. The
  // ids are 1 to 3 each time, so on a table with a primary key it can be used again only after the
  // rows have been removed.
  t.Open();
  const char16_t* names[] = {u"Ann", u"bob", u"Cid"};
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName(u"id")->SetAsInteger(i + 1);
    t.FieldByName(u"name")->SetAsString(names[i]);
    t.Post();
  }
  t.Close();
}

TEST_P(CrvSQLDDL, RenamingColumnsAndTables) {
  Run(u"CREATE TABLE people (id INTEGER PRIMARY KEY, name STRING(10), INDEX byname (name))");
  FillPeople(Table(u"people"));
  // The index byname refers to the column being renamed and has to follow it; the final structure
  // lists it on title.
  Run(u"ALTER TABLE people RENAME COLUMN name TO title");
  Run(u"ALTER TABLE people RENAME TO persons");
  EXPECT_FALSE(Exists(u"people"));
  // Three spellings of a table rename in a chain: people becomes persons, then staff, then "all
  // staff". Each step works on the name the previous one produced, so a rename that did nothing
  // would make the next one fail.
  Run(u"RENAME TABLE persons TO staff");
  Run(u"RENAME staff TO [all staff]");
  Reopen();
  EXPECT_FALSE(Exists(u"persons"));
  EXPECT_FALSE(Exists(u"staff"));
  EXPECT_EQ(Structure(u"all staff"), (std::vector<std::string>{"id 7(0)", "title 2(10)", "index C_PK$id [id] primary",
                                                                "index byname [title]"}));
  EXPECT_EQ(Rows(u"all staff"), (std::vector<std::string>{"1|Ann", "2|bob", "3|Cid"}));
  // Renaming what is not there fails inside the statement's own error.
  EXPECT_EQ(Raised([&] { Run(u"ALTER TABLE [all staff] RENAME nosuch TO other"); }).NativeError, 30265);
  EXPECT_EQ(Raised([&] { Run(u"RENAME TABLE nosuch TO other"); }).NativeError, 30265);
}

TEST_P(CrvSQLDDL, DropTruncateAndCreateIfNotExists) {
  // Dropping a table that is not there is no error, with or without IF EXISTS.
  Run(u"DROP TABLE nosuch; DROP TABLE IF EXISTS nosuch");
  Run(u"CREATE TABLE people (id INTEGER PRIMARY KEY, name STRING(10) NOT NULL, INDEX byname (name DESC))");
  FillPeople(Table(u"people"));
  // Kept for comparison after the statements that must not alter the table. The four lines are two
  // columns, the primary key and byname.
  const std::vector<std::string> structure = Structure(u"people");
  ASSERT_EQ(structure.size(), 4u);

  // CREATE TABLE IF NOT EXISTS leaves an existing table alone; without it, it is an error.
  Run(u"CREATE TABLE IF NOT EXISTS people (other INTEGER)");
  ExpectCrvError([&] { Run(u"CREATE TABLE people (other INTEGER)"); }, 30247,
                 u"Cannot create table. Table 'people' already exists - Native error: 30247");
  EXPECT_EQ(Structure(u"people"), structure);
  EXPECT_EQ(Rows(u"people").size(), 3u);

  // TRUNCATE removes the rows and keeps definitions and indexes.
  Run(u"TRUNCATE TABLE people");
  Reopen();
  EXPECT_TRUE(Rows(u"people").empty());
  EXPECT_EQ(Structure(u"people"), structure);
  // Adds the same ids as before. With a primary key on id this works only if TRUNCATE emptied the
  // index together with the rows.
  FillPeople(Table(u"people"));
  Run(u"TRUNCATE people");
  EXPECT_TRUE(Rows(u"people").empty());
  // Unlike DROP TABLE, emptying a table that is not there is an error.
  EXPECT_EQ(Raised([&] { Run(u"TRUNCATE nosuch"); }).NativeError, 30491);

  Run(u"DROP TABLE people");
  Reopen();
  EXPECT_FALSE(Exists(u"people"));
}

TEST_P(CrvSQLDDL, CreateAndDropIndexes) {
  // Made without a primary key on purpose of the check below, which adds a second record with id 1
  // and must be stopped by the index byname alone.
  Run(u"CREATE TABLE people (id INTEGER, name STRING(10))");
  FillPeople(Table(u"people"));
  Run(u"CREATE UNIQUE INDEX byname ON people (name DESC NOCASE, id); CREATE INDEX byid ON people (id ASC)");
  Reopen();
  EXPECT_EQ(Structure(u"people"), (std::vector<std::string>{"id 7(0)", "name 2(10)",
                                                             "index byname [name;id] desc[name] nocase[name] unique",
                                                             "index byid [id]"}));
  // The unique index ignores case: "ann" is a duplicate of "Ann".
  TCrvTable& t = Table(u"people");
  t.Open();
  t.Append();
  // The unique index covers name and id together, so the id has to repeat as well: ("ann", 1)
  // collides with ("Ann", 1), while any unused id would be accepted.
  t.FieldByName(u"id")->SetAsInteger(1);
  t.FieldByName(u"name")->SetAsString(u"ann");
  EXPECT_NE(ErrorOf([&] { t.Post(); }).find("Duplicate"), std::string::npos);
  t.Cancel();
  t.Close();

  Run(u"DROP INDEX people.byname");
  // The second DROP of the same index is an error, in contrast to dropping a missing table. It
  // also confirms that the first one took effect.
  ExpectCrvError([&] { Run(u"DROP INDEX people.byname"); }, 20021,
                 u"Cannot delete index 'byname'. Index not found - Native error: 20021");
  ExpectCrvError([&] { Run(u"CREATE INDEX '' ON people (id)"); }, 20046,
                 u"Invalid index name '' - Native error: 20046");
  Reopen();
  EXPECT_EQ(Structure(u"people"), (std::vector<std::string>{"id 7(0)", "name 2(10)", "index byid [id]"}));
}

TEST_P(CrvSQLDDL, ExecutionErrorsWrapTheFailure) {
  Run(u"CREATE TABLE people (id INTEGER PRIMARY KEY, name STRING(10))");
  // The rows are needed by the last case: adding a required column without a default fails because
  // existing records would have no value for it.
  FillPeople(Table(u"people"));
  // The code is that of the outer statement, 30248 for creating and 30265 for altering. The actual
  // cause is quoted within the message with its own code, if it has one, so the text is what tells
  // these cases apart.
  const struct {
    const char16_t* text;
    Int32 code;
    const char16_t* message;
  } cases[] = {
      {u"ALTER TABLE people ADD (name INTEGER)", 30265,
       u"Error altering table: 'Field by name 'name' already exists - Native error: 30351' - Native error: 30265"},
      {u"ALTER TABLE people MODIFY (nosuch INTEGER)", 30265,
       u"Error altering table: 'Field 'nosuch' not found - Native error: 30259' - Native error: 30265"},
      {u"ALTER TABLE people DROP (nosuch)", 30265,
       u"Error altering table: 'Field 'nosuch' not found - Native error: 30349' - Native error: 30265"},
      {u"CREATE TABLE blobs (b BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 300)", 30248,
       u"Error creating table: 'Invalid BlobCompressionMode (must be in 1..9 range) for blob field 'b'. Cannot create "
       u"table 'blobs' - Native error: 20257' - Native error: 30248"},
      {u"CREATE TABLE twice (a INTEGER, a STRING(4))", 30248,
       u"Error creating table: 'Duplicate field name 'a'' - Native error: 30248"},
      {u"CREATE TABLE keyless (a INTEGER, INDEX ix (b))", 30248,
       u"Error creating table: 'Cannot find index field 'b' - Native error: 20050' - Native error: 30248"},
      {u"CREATE TABLE bounds (a INTEGER MINVALUE abc)", 30248,
       u"Error creating table: 'Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051' - Native error: 30248"},
      {u"ALTER TABLE nosuch ADD (a INTEGER)", 30265,
       u"Error altering table: 'Table not found, table name = nosuch - Native error: 10028' - Native error: 30265"},
      // A required column cannot take the rows already there: the table stays as it was.
      {u"ALTER TABLE people ADD (must INTEGER NOT NULL)", 30265,
       u"Error altering table: 'Field 'must' must have a value' - Native error: 30265"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    ExpectCrvError([&] { Run(c.text); }, c.code, c.message);
  }
  // A CREATE that fails must not leave a partly made table behind under its name.
  for (const char16_t* name : {u"blobs", u"twice", u"keyless", u"bounds"}) EXPECT_FALSE(Exists(name)) << Utf8(name);
  Reopen();
  // Read after reopening, so that on the file store the failed ALTER statements are shown to have
  // changed neither the structure nor the rows on disk.
  EXPECT_EQ(Structure(u"people"), (std::vector<std::string>{"id 7(0)", "name 2(10)", "index C_PK$id [id] primary"}));
  EXPECT_EQ(Rows(u"people"), (std::vector<std::string>{"1|Ann", "2|bob", "3|Cid"}));
}

// On every store: a transaction takes back rows, never a table made or dropped.
TEST_P(CrvSQLDDL, StructuralStatementsAreRefusedInATransaction) {
  Run(u"CREATE TABLE people (id INTEGER PRIMARY KEY, name STRING(10))");
  // The transaction outlasts this call, although each Run uses a new processor: it belongs to the
  // database that the query holds.
  Run(u"START TRANSACTION");
  const Raise create = Raised([&] { Run(u"CREATE TABLE other (a INTEGER)"); });
  // The refusal arrives wrapped like any other failure of the statement, so the outer code is the
  // usual one and the reason has to be looked for in the message.
  EXPECT_EQ(create.NativeError, 30248);
  EXPECT_NE(create.Message.find(u"on a database in transaction"), UnicodeString::npos) << Utf8(create.Message);
  const Raise alter = Raised([&] { Run(u"ALTER TABLE people ADD (a INTEGER)"); });
  EXPECT_EQ(alter.NativeError, 30265);
  EXPECT_NE(alter.Message.find(u"on a database in transaction"), UnicodeString::npos) << Utf8(alter.Message);
  Run(u"ROLLBACK");
  EXPECT_FALSE(Exists(u"other"));
  // Two columns and the primary key: the refused ADD left nothing behind.
  EXPECT_EQ(Structure(u"people").size(), 3u);
}

TEST_P(CrvSQLDDL, TablesOfAnotherDatabaseFile) {
  if (GetParam() != Store::File) GTEST_SKIP() << "a second database file";
  auto other = std::make_unique<TCrvDatabase>(nullptr);
  other->SetDatabaseName(u"other");
  // The component makes the file and later inspects it. The statements themselves reach the file
  // by its path and password, not through this component.
  other->SetDatabaseFileName(Dir / u"other.crv");
  other->Password = u"other pw";
  other->CipherID = 1;
  other->CreateDatabase();
  // The path is put in single quotes so that its dots and separators are not read as parts of the
  // table name. The table name follows after a dot and PASSWORD after that.
  const UnicodeString file = u"'" + (Dir / u"other.crv") + u"'";
  Run(u"CREATE TABLE " + file + u".people PASSWORD 'other pw' (id INTEGER PRIMARY KEY, name STRING(10))");
  // The table must have gone into the other file and not into the database of the query.
  EXPECT_FALSE(Exists(u"people"));
  Run(u"CREATE INDEX byname ON " + file + u".people PASSWORD 'other pw' (name NOCASE)");
  Run(u"ALTER TABLE " + file + u".people PASSWORD 'other pw' ADD (note MEMO)");
  // A wrong password is refused by the file.
  ExpectCrvError([&] { Run(u"DROP INDEX " + file + u".people.byname PASSWORD 'wrong'"); }, 30445,
                 u"Cannot open database - incorrect password - Native error: 30445");

  // Opened just for the checks and closed again before the following statements go to the file by
  // its path.
  other->Open();
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"other");
  t.SetTableName(u"people");
  t.Open();
  // The two original columns and the note that ALTER TABLE added.
  EXPECT_EQ(t.FieldCount(), 3);
  t.IndexDefs()->Update();
  EXPECT_NE(t.IndexDefs()->FindByName(u"byname"), nullptr);
  t.Close();
  other->Close();

  Run(u"DROP INDEX " + file + u".people.byname PASSWORD 'other pw'");
  Run(u"TRUNCATE " + file + u".people PASSWORD 'other pw'");
  Run(u"DROP TABLE " + file + u".people PASSWORD 'other pw'");
  other->Open();
  EXPECT_FALSE(other->TableExists(u"people"));
  other->Close();
}

TEST_P(CrvSQLDDL, AMemoryReferenceWorksOnTheMemoryStoreWhateverTheQuerysDatabase) {
  Run(u"CREATE TABLE MEMORY scratch (a INTEGER, b STRING(4) DEFAULT 'b'); CREATE INDEX bya ON MEMORY scratch (a)");
  // Made by hand because Table would use the database of the query, which on the file store is not
  // MEMORY.
  TCrvTable memory(nullptr);
  memory.SetDatabaseName(u"MEMORY");
  memory.SetTableName(u"scratch");
  EXPECT_TRUE(memory.GetExists());
  // The same name looked up in the query's own database is found only when that database is the
  // memory store itself.
  EXPECT_EQ(Exists(u"scratch"), GetParam() == Store::Memory);
  Run(u"ALTER TABLE MEMORY scratch ADD (c DATE); TRUNCATE MEMORY scratch; DROP INDEX MEMORY scratch.bya");
  memory.Open();
  // Columns a, b and c: TRUNCATE kept the definitions, including the column added just before it
  // in the same text.
  EXPECT_EQ(memory.FieldCount(), 3);
  memory.IndexDefs()->Update();
  EXPECT_EQ(memory.IndexDefs()->Count(), 0);
  memory.Close();
  Run(u"DROP TABLE MEMORY scratch");
  EXPECT_FALSE(memory.GetExists());
}

// ---- Damaged statements ----

using CrvSQLDDLMutations = TCrvComponentLayer;

// The schema statements of the shared fuzz corpus (files ddl*.txt), as texts.
std::vector<std::u16string> CorpusStatements() {
  std::vector<std::u16string> texts;
  // Each byte becomes one UTF-16 unit without decoding, so bytes outside ASCII arrive as odd
  // single characters. For input that is to be damaged anyway this is good enough.
  for (const std::string& bytes : LoadFuzzCorpus("ddl")) texts.emplace_back(bytes.begin(), bytes.end());
  return texts;
}

TEST_F(CrvSQLDDLMutations, DamagedSchemaStatementsGiveErrorsOnly) {
  // Chosen to pass through the branches of the schema grammar: column options, keys, each ALTER
  // action, passwords and renames. They work on the tables t, u and v, which the rounds below make
  // and drop.
  std::vector<std::u16string> seeds = {
      u"CREATE TABLE IF NOT EXISTS t (id AUTOINC(LARGEINT, INCREMENT 5, STARTVALUE 100, CYCLED) PRIMARY KEY, "
      u"name WIDESTRING(20) NOT NULL DEFAULT 'x', q INTEGER DEFAULT (1 + 2) MINVALUE -1 MAXVALUE 9, "
      u"b BLOB BLOBBLOCKSIZE 512 BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, d DATE DEFAULT CURRENT_DATE, "
      u"PRIMARY KEY pk (id DESC, name NOCASE), UNIQUE INDEX ux (q), INDEX (name))",
      u"ALTER TABLE t ADD (IF NOT EXISTS c CHAR(3) UNIQUE, g GUID); ALTER TABLE t MODIFY (q LARGEINT NOT NULL); "
      u"ALTER TABLE t DROP COLUMN c, g; ALTER TABLE t RENAME COLUMN q TO r; ALTER TABLE t RENAME TO u",
      u"CREATE UNIQUE INDEX ix ON MEMORY t (name DESC NOCASE, PASSWORD 'pw', q); DROP INDEX t.ix PASSWORD 'pw'; "
      u"DROP INDEX 'f.crv'.t.ix",
      u"RENAME TABLE u TO t; TRUNCATE TABLE t; DROP TABLE IF EXISTS t; RENAME t TO v; TRUNCATE v",
  };
  const std::vector<std::u16string> corpus = CorpusStatements();
  // Stops the test if the corpus directory is missing; otherwise it would quietly run with the
  // built-in seeds alone.
  ASSERT_GE(corpus.size(), 3u) << "corpus not found at " << CRV_EXPR_CORPUS;
  seeds.insert(seeds.end(), corpus.begin(), corpus.end());
  const char16_t alphabet[] = u" ;,.()[]'\"-:?\nAaINTEGERDEFAULTNULLKEY0159";
  TDDLScope ddl;
  TCrvDataSet query(nullptr);
  query.SetDatabaseName(u"MEMORY");
  // Declared after the query, so it is released first. It keeps the MEMORY database in use across
  // all rounds, with each round's processors sharing it.
  TCrvDatabaseHold hold(query, 2);
  // The seeds themselves first: they run (or fail on a missing table) as written.
  for (const std::u16string& text : seeds) {
    // Only the framework's own exceptions are an acceptable outcome. Anything else that is thrown
    // leaves the handler and fails the test.
    try {
      TCrvSQLProcessor processor(&query);
      processor.SetSQLText(text);
      processor.ExecuteStatements();
    } catch (const fw::Exception&) {
    }
  }
  // Damaged statements while the time lasts, at least sixty, from a seed that changes from
  // run to run (the trace names it) so that runs on a slow machine still meet new damage.
  const unsigned seed = 20261212 + std::random_device()() % 1000;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), 60, 300); rounds.Next();) {
    std::u16string text = seeds[rng() % seeds.size()];
    // Makes one to four changes to a copy, so the text usually stays close enough to a valid
    // statement to get well into the parser.
    for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
      // Deletions may empty the text, and a remainder by zero must be avoided, hence position 0 in
      // that case. Otherwise the position lies inside the text, as the overwriting branch
      // requires.
      const std::size_t at = text.empty() ? 0 : rng() % text.size();
      // The subtraction leaves out the terminating zero of the literal, which would otherwise be
      // inserted as a character.
      const char16_t c = alphabet[rng() % (std::size(alphabet) - 1)];
      switch (rng() % 4) {
        // Removes up to three characters; near the end of the text erase simply stops at the last
        // one.
        case 0: if (!text.empty()) text.erase(at, 1 + rng() % 3); break;
        case 1: text.insert(at, 1, c); break;
        case 2: if (!text.empty()) text[at] = c; break;
        default: {  // a piece of another seed
          const std::u16string& other = seeds[rng() % seeds.size()];
          // Takes up to 16 characters starting inside the other seed, fewer near its end. The
          // seeds must not be empty, because the start is a remainder of their length. The piece
          // may come from the seed being damaged as well.
          text.insert(at, other.substr(rng() % other.size(), 1 + rng() % 16));
          break;
        }
      }
    }
    SCOPED_TRACE(Utf8(text));
    try {
      // A table t of a known shape for the statements to work on, whatever the round before did.
      TCrvSQLProcessor processor(&query);
      // The table u goes too, since a seed renames t to that name. A missing table is no error for
      // DROP, so the text runs through to CREATE.
      processor.SetSQLText(u"DROP TABLE t; DROP TABLE u; CREATE TABLE t (id INTEGER PRIMARY KEY, name WIDESTRING(20), "
                           u"q INTEGER, c CHAR(3))");
      processor.ExecuteStatements();
    } catch (const fw::Exception&) {
    }
    try {
      TCrvSQLProcessor processor(&query);
      // Gives a text in which damage leaves :p a parameter of that name to find. No value is set
      // for it.
      processor.Params().AddParam()->Name = u"p";
      processor.SetSQLText(text);
      processor.ExecuteStatements();
    } catch (const fw::Exception&) {
    }
  }
}


}  // namespace
}  // namespace crv::testing::sql_ddl
