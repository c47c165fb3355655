// The SQL processor: statements split out of a text and dispatched on their first words,
// the dispatch's errors with their positions, the table references and field lists that
// the statement classes share, and the transaction statements over a table of an
// encrypted database file.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSQLProcessor.h"
#include "dbengine/sql/CrvSQLTransaction.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/sql/tests/CrvSQLTestTexts.h"

namespace crv::testing::sql_processor {
namespace {

// A statement class standing in for those still to come: it records the statement's tokens
// from its current one on, consumes them all but the ones after a "!" and reports their
// count as affected rows.
struct TRecorded {
  // Filled by Execute, not by Parse, so a statement that is refused after its parse leaves no
  // entry here.
  std::vector<std::string> Statements;
};

// Parse gathers the words and their count, Execute publishes them. Keeping the two apart lets a
// test tell a statement that was merely read from one that was run.
class TRecordingCommand : public TCrvSQLCommand {
 public:
  TRecordingCommand(TCrvLexer& lexer, TCrvDataSet* query, TRecorded* log) : TCrvSQLCommand(lexer, query), log_(log) {}
  void Parse() override {
    // The loop takes the current token before it moves on, because the dispatch has already placed
    // the lexer on the word the command starts with. Leaving at "!" keeps that token current, so
    // whoever looks at the statement next finds it unread.
    do {
      if (Token.Kind == tktString && Token.Text == u"!") break;
      if (!text_.empty()) text_ += ' ';
      // Token texts arrive without their quotes or brackets, so 'a;b' is logged as a;b, and one
      // space joins the tokens whatever stood between them.
      text_ += fw::ToUtf8(Token.Text);
      ++count_;
    } while (NextToken());
  }
  // The processor is expected to run its statements as top-level ones; the other arguments play no
  // part in recording.
  void Execute(TCrvDataSet*, bool top, TCrvCursor*, TCrvAO*, bool&, bool) override {
    EXPECT_TRUE(top);
    log_->Statements.push_back(text_);
    // The token count doubles as a row count, which gives the tests a known number for each
    // statement: "INSERT x" reports 2.
    RowsAffected = count_;
  }

 private:
  // Not owned. The log has to outlive the command, and the processor keeps its last command after
  // a run, so the tests declare the log before the processor.
  TRecorded* log_;
  std::string text_;
  Int32 count_ = 0;
};

// Installs the recording class for kinds for the scope, and puts the classes it replaced
// back, so that later tests in the process find the real statements installed.
class TRecordingScope {
 public:
  // The loop below reads the member kinds_, since the parameter has been moved from by then. Each
  // kind is to be listed once: a second registration would get the recording factory back as the
  // replaced one, and the destructor would leave that installed.
  TRecordingScope(TRecorded& log, std::vector<TCrvSQLStatementKind> kinds) : kinds_(std::move(kinds)) {
    for (TCrvSQLStatementKind k : kinds_)
      replaced_.push_back(RegisterSQLCommand(k, [&log](TCrvLexer& l, TCrvDataSet* q) {
        // The factory holds the log by reference, so the log must live as long as the scope does.
        // The extra argument after the lexer and the query is handed on to the recording class's
        // constructor.
        return TCrvSQLCommand::MakeCommand<TRecordingCommand>(l, q, &log);
      }));
  }
  ~TRecordingScope() {
    // Pairs the two lists by index, so replaced_ must have been filled in the order of kinds_. The
    // recording factory that each call returns is dropped.
    for (std::size_t i = 0; i < kinds_.size(); ++i) RegisterSQLCommand(kinds_[i], std::move(replaced_[i]));
  }

 private:
  std::vector<TCrvSQLStatementKind> kinds_;
  std::vector<TCrvSQLCommandFactory> replaced_;
};

// A command that parses nothing, for calling the shared parsing routines directly.
class TBareCommand : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  // Leaves the lexer where it stood, so a test decides itself which shared routine reads the first
  // token.
  void Parse() override {}
  void Execute(TCrvDataSet*, bool, TCrvCursor*, TCrvAO*, bool&, bool) override {}
};

std::string Utf8(const UnicodeString& s) { return fw::ToUtf8(s); }

TEST(CrvSQLProcessorTest, SplitsTheTextAtSemicolonsOutsideQuotesAndComments) {
  TRecorded log;
  TRecordingScope scope(log, {sskSelect, sskInsert, sskUpdate, sskDelete});
  TCrvSQLProcessor processor(nullptr);
  processor.SetSQLText(
      u"SELECT 'a;b', \"c;d\", [e;f] FROM t -- not; a statement\n"
      u";;  INSERT /* ; */ x;\n"
      u"\n"
      u"  update y;\r\ndelete z;  ");
  // The result is null although the text holds a SELECT, as the recording class does nothing but
  // log.
  EXPECT_EQ(processor.ExecuteStatements(), nullptr);
  // The semicolons inside the three kinds of quoting and inside both kinds of comment split
  // nothing, and the empty statements of ";;" leave no entry. The line break after "update y;" is
  // mere space.
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"SELECT a;b , c;d , e;f FROM t", "INSERT x", "update y",
                                                      "delete z"}));
  // The processor adds up the counts of its statements. The SELECT has 8 tokens: the word itself,
  // three names, two commas, FROM and t; the other three statements have 2 each, 14 in all.
  EXPECT_EQ(processor.RowsAffected, 8 + 2 + 2 + 2);
  // Only the last statement's command is kept.
  ASSERT_NE(processor.LastCommand(), nullptr);
  EXPECT_EQ(processor.LastCommand()->RowsAffected, 2);
}

// Besides the kind, the table fixes where each command begins. CREATE, DROP and ALTER are consumed
// and the object word is current; UNIQUE stays current so that the index statement can still see
// it. RENAME is consumed only when TABLE follows, while TRUNCATE and START stay current
// themselves.
TEST(CrvSQLProcessorTest, DispatchesOnTheFirstWords) {
  const struct {
    const char16_t* text;
    TCrvSQLStatementKind kind;
    const char* current;  // the current token the command starts on
  } cases[] = {
      {u"select 1", sskSelect, "select"},
      {u"(SELECT 1) UNION (SELECT 2)", sskSelect, "("},
      {u"INSERT INTO t", sskInsert, "INSERT"},
      {u"Update t", sskUpdate, "Update"},
      {u"DELETE FROM t", sskDelete, "DELETE"},
      {u"CREATE TABLE t", sskCreateTable, "TABLE"},
      {u"CREATE UNIQUE INDEX i", sskCreateIndex, "UNIQUE"},
      {u"CREATE INDEX i", sskCreateIndex, "INDEX"},
      {u"DROP TABLE t", sskDropTable, "TABLE"},
      {u"DROP INDEX t.i", sskDropIndex, "INDEX"},
      {u"ALTER TABLE t", sskAlterTable, "TABLE"},
      {u"RENAME TABLE a TO b", sskRenameTable, "TABLE"},
      {u"RENAME a TO b", sskRenameTable, "RENAME"},
      {u"TRUNCATE TABLE t", sskTruncateTable, "TRUNCATE"},
      {u"START TRANSACTION", sskStartTransaction, "START"},
      {u"commit", sskCommit, "commit"},
      {u"ROLLBACK", sskRollback, "ROLLBACK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    TCrvLexer lexer(c.text, false, nullptr);
    // The lexer has to be moved to its first statement before there is a token to classify.
    ASSERT_TRUE(lexer.NextCommand());
    // Classifying also moves the lexer past the words it consumes, which is why the current token
    // is read after this call and not before.
    EXPECT_EQ(ClassifySQLStatement(lexer), c.kind);
    TToken token;
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_EQ(Utf8(token.Text), c.current);
  }
}

// Lines and columns count from 1: in "CREATE VIEW v" the seven characters before VIEW put it at
// column 8. When the text ends too early there is no offending token, so the position is that of
// the last word read, as in "  CREATE" with column 3. Each such keyword has a code of its own,
// though the wording is the same.
TEST(CrvSQLProcessorTest, DispatchErrorsNameTheTokenAndItsPosition) {
  const struct {
    const char16_t* text;
    // The code is checked by itself and again as the "Native error" ending of the message, so the
    // two must be changed together.
    Int32 code;
    const char16_t* message;
  } cases[] = {
      {u"", 30145, u"Blank SQL command - Native error: 30145"},
      {u" ; -- nothing\n;", 30145, u"Blank SQL command - Native error: 30145"},
      {u"\n  GRANT ALL", 30153, u"SQL token expected, but 'GRANT' found at line 2, column 3 - Native error: 30153"},
      {u"foo bar", 30154, u"SQL token expected, but 'foo' found at line 1, column 1 - Native error: 30154"},
      {u"'x'", 30154, u"SQL token expected, but 'x' found at line 1, column 1 - Native error: 30154"},
      {u"CREATE VIEW v", 30147,
       u"Object type keyword expected, but 'VIEW' found at line 1, column 8 - Native error: 30147"},
      {u"DROP  t", 30149, u"Object type keyword expected, but 't' found at line 1, column 7 - Native error: 30149"},
      {u"ALTER INDEX i", 30151,
       u"Object type keyword expected, but 'INDEX' found at line 1, column 7 - Native error: 30151"},
      {u"  CREATE", 30148, u"Unexpected end of SQL command found at line 1, column 3 - Native error: 30148"},
      {u"DROP", 30150, u"Unexpected end of SQL command found at line 1, column 1 - Native error: 30150"},
      {u"ALTER", 30152, u"Unexpected end of SQL command found at line 1, column 1 - Native error: 30152"},
      {u"RENAME", 30353, u"Unexpected end of SQL command found at line 1, column 1 - Native error: 30353"},
      {u"START", 30459, u"Unexpected end of SQL command found at line 1, column 1 - Native error: 30459"},
      {u"START\n WORK", 30460,
       u"Token 'TRANSACTION' expected, but 'WORK' found at line 2, column 2 - Native error: 30460"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    TCrvSQLProcessor processor(nullptr);
    // Set outside the checked call: even a blank text is accepted here, and its error is due when
    // the statements are run.
    processor.SetSQLText(c.text);
    ExpectCrvError([&] { processor.ExecuteStatements(); }, c.code, c.message);
  }
}

TEST(CrvSQLProcessorTest, AnErrorStopsTheRunAtItsStatementAndTokensAfterASelectAreRefused) {
  TRecorded log;
  TRecordingScope scope(log, {sskSelect, sskUpdate});
  TCrvSQLProcessor processor(nullptr);
  processor.SetSQLText(u"UPDATE a; GRANT b; UPDATE c");
  // The column counts from the start of the line in the whole text, not from the start of the
  // statement: "UPDATE a; " is ten characters, so GRANT stands at column 11.
  ExpectCrvError([&] { processor.ExecuteStatements(); }, 30153,
                 u"SQL token expected, but 'GRANT' found at line 1, column 11 - Native error: 30153");
  // The first UPDATE has run by the time GRANT is refused, so statements are read and executed one
  // after the other. The third one is not reached.
  EXPECT_EQ(log.Statements, std::vector<std::string>{"UPDATE a"});

  // The log only grows, so it is emptied before each new expectation.
  log.Statements.clear();
  processor.SetSQLText(u"SELECT a FROM t ! junk");
  // The recording class stops at "!" and leaves it current, and after a SELECT the processor
  // insists on the end of the statement. "SELECT a FROM t " is 16 characters, hence column 17.
  ExpectCrvError([&] { processor.ExecuteStatements(); }, 20260,
                 u"End of SQL command expected, but '!' found at line 1, column 17 - Native error: 20260");
  // The check for left-over tokens comes before the execution, so nothing was logged.
  EXPECT_TRUE(log.Statements.empty());
  // The same word after any other statement is that statement's business.
  processor.SetSQLText(u"UPDATE t ! junk");
  processor.ExecuteStatements();
  EXPECT_EQ(log.Statements, std::vector<std::string>{"UPDATE t"});
}

TEST(CrvSQLProcessorTest, RunningTheSameTextAgainParsesEveryStatementFromItsStart) {
  TRecorded log;
  TRecordingScope scope(log, {sskSelect, sskUpdate});
  TCrvSQLProcessor processor(nullptr);
  // One parameter serves both statements: ":a" finds it by name, "?" by its place in the list.
  processor.Params().AddParam()->Name = u"a";
  processor.SetSQLText(u"UPDATE x :a; UPDATE y ?");
  for (int run = 0; run < 2; ++run) {
    processor.ExecuteStatements();
    // Each run starts its count at zero. The second run gives 6 again (three tokens in each
    // statement), not 12.
    EXPECT_EQ(processor.RowsAffected, 3 + 3) << run;
  }
  // A "?" has a generated token text, Param1, whatever the parameter's own name is; a named one
  // shows its name without the colon.
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"UPDATE x a", "UPDATE y Param1", "UPDATE x a", "UPDATE y Param1"}));
  // A parameter gone from the list stops the next run before its first statement.
  log.Statements.clear();
  // The text is not set again, so the run below still refers to "a" while the list now holds just
  // "b".
  processor.Params().Clear();
  processor.Params().AddParam()->Name = u"b";
  ExpectCrvError([&] { processor.ExecuteStatements(); }, 30358,
                 u"Value for parameter 'a' not found - Native error: 30358");
  EXPECT_TRUE(log.Statements.empty());
  // A new text is read anew.
  processor.SetSQLText(u"UPDATE z :b");
  processor.ExecuteStatements();
  EXPECT_EQ(log.Statements, std::vector<std::string>{"UPDATE z b"});
  // A failing statement fails again in the next run, after the ones before it.
  log.Statements.clear();
  processor.SetSQLText(u"UPDATE a; GRANT b");
  for (int run = 0; run < 2; ++run)
    ExpectCrvError([&] { processor.ExecuteStatements(); }, 30153,
                   u"SQL token expected, but 'GRANT' found at line 1, column 11 - Native error: 30153");
  // One entry for each of the two runs: the statement before the failing one is executed again, as
  // nothing remembers how far the last run came.
  EXPECT_EQ(log.Statements, (std::vector<std::string>{"UPDATE a", "UPDATE a"}));
}

// The shared parsing routines over the one statement of text.
struct TParsed {
  // The command starts on the lexer's current token, so the lexer must be moved to its statement
  // before the command is made. The check is an EXPECT because the fatal ASSERT macros cannot be
  // used in a constructor.
  explicit TParsed(const char16_t* text, const TCrvSQLParams* params = nullptr) : Lexer(text, false, params) {
    EXPECT_TRUE(Lexer.NextCommand());
    Command = std::make_unique<TBareCommand>(Lexer, nullptr);
  }
  // Declared before Command, which works on this lexer: members are destroyed in reverse order, so
  // the command goes first.
  TCrvLexer Lexer;
  std::unique_ptr<TBareCommand> Command;
};

// Shows which words may follow a table name as its alias: a bare, double-quoted or bracketed name,
// with or without AS, but not a text in single quotes, which is left for the caller. A file name
// or password may be a quoted text or a parameter, and MEMORY can stand before a reference with a
// file too.
TEST(CrvSQLProcessorTest, TableReferencesWithDatabaseFilesAliasesAndPasswords) {
  TCrvSQLParams params;
  params.AddParam()->Name = u"db";
  params.GetItem(0)->SetAsWideString(u"other.crv");
  params.AddParam()->Name = u"pw";
  // The quote inside the value shows that a parameter's text is taken as it is and not read as
  // SQL.
  params.GetItem(1)->SetAsWideString(u"p'w");
  const struct {
    const char16_t* text;
    const char* file;
    const char* table;
    const char* alias;
    const char* password;
    bool memory;
    const char* rest;  // the current token afterwards
  } cases[] = {
      {u"changes", "", "changes", "", "", false, ""},
      {u"changes c WHERE", "", "changes", "c", "", false, "WHERE"},
      {u"changes AS \"c d\"", "", "changes", "c d", "", false, ""},
      {u"changes [c d] ,", "", "changes", "c d", "", false, ","},
      {u"changes 'not an alias'", "", "changes", "", "", false, "not an alias"},
      {u"[my table] AS x", "", "my table", "x", "", false, ""},
      {u"MEMORY work w", "", "work", "w", "", true, ""},
      {u"'C:\\data\\old.crv'.changes o PASSWORD 'secret' WHERE", "C:\\data\\old.crv", "changes", "o", "secret",
       false, "WHERE"},
      {u":db.[changes] PASSWORD :pw", "other.crv", "changes", "", "p'w", false, ""},
      {u"MEMORY \"x.crv\".t", "x.crv", "t", "", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    TParsed p(c.text, &params);
    const TCrvTableReference r = p.Command->ParseTableReference();
    EXPECT_EQ(Utf8(r.DatabaseFileName), c.file);
    EXPECT_EQ(Utf8(r.TableName), c.table);
    EXPECT_EQ(Utf8(r.Alias), c.alias);
    EXPECT_EQ(Utf8(r.Password), c.password);
    EXPECT_EQ(r.InMemory, c.memory);
    // The routine must stop on the first token that is not its own, since the statement's parser
    // goes on from there. An empty text means that the statement has ended.
    EXPECT_EQ(Utf8(p.Command->Token.Text), c.rest);
  }
}

// The same mistake has different codes depending on where it is met: a missing table name is 30230
// at the start and 30231 after MEMORY. Early ends of the text share 30161 and point at the last
// token, so "a, b," reports column 5, its second comma.
TEST(CrvSQLProcessorTest, TableReferenceAndFieldListErrors) {
  const struct {
    const char16_t* text;
    int list;  // 0: table reference, 1: field names, 2: field expressions
    Int32 code;
    const char16_t* message;
  } cases[] = {
      {u", t", 0, 30230, u"Table name expected, but ',' found at line 1, column 1 - Native error: 30230"},
      {u"MEMORY ,", 0, 30231, u"Table name expected, but ',' found at line 1, column 8 - Native error: 30231"},
      {u"MEMORY", 0, 30161, u"Unexpected end of SQL command found at line 1, column 1 - Native error: 30161"},
      {u"db .", 0, 30161, u"Unexpected end of SQL command found at line 1, column 4 - Native error: 30161"},
      {u"t AS 5", 0, 30177, u"Field pseudonym expected, but '5' found at line 1, column 6 - Native error: 30177"},
      {u"t PASSWORD secret", 0, 30238,
       u"Quoted password expected (for PASSWORD \"passwordData\"), but 'secret' found at line 1, column 12 - "
       u"Native error: 30238"},
      {u"5, a", 1, 10408,
       u"Field name expected, but expression '5...' found at line 1, column 1 - Native error: 10408"},
      {u"a,\n (b)", 1, 10406, u"Unexpected token '(' found at line 2, column 2 - Native error: 10406"},
      {u"a, b,", 1, 30161, u"Unexpected end of SQL command found at line 1, column 5 - Native error: 30161"},
      {u"a, b + 1", 2, 10409,
       u"Field name expected, but expression 'b...' found at line 1, column 4 - Native error: 10409"},
      {u"a, 5", 2, 10410, u"Unexpected token '5' found at line 1, column 4 - Native error: 10410"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    // Built outside the checked call, so an error of the lexer itself cannot pass for the
    // parser's.
    TParsed p(c.text);
    ExpectCrvError(
        [&] {
          // Results of the routines are not looked at here; the lists exist because the calls need
          // somewhere to write.
          std::vector<UnicodeString> names;
          std::vector<TCrvFieldReference> fields;
          if (c.list == 0) p.Command->ParseTableReference();
          if (c.list == 1) p.Command->ParseFieldNameList(names);
          if (c.list == 2) p.Command->ParseFieldExpressionList(fields);
        },
        c.code, c.message);
  }
}

TEST(CrvSQLProcessorTest, FieldListsReadNamesAndQualifiedFieldReferences) {
  TParsed names(u"a, [b c] , \"d\" FROM");
  // The list is not empty beforehand: the routine appends to what the caller has and must not
  // clear it.
  std::vector<UnicodeString> list{u"first"};
  names.Command->ParseFieldNameList(list);
  EXPECT_EQ(list, (std::vector<UnicodeString>{u"first", u"a", u"b c", u"d"}));
  EXPECT_EQ(Utf8(names.Command->Token.Text), "FROM");

  TParsed fields(u"a, t.b, [x y].[c] FROM");
  std::vector<TCrvFieldReference> refs;
  fields.Command->ParseFieldExpressionList(refs);
  // Fatal on a wrong count, since the lines below index the list.
  ASSERT_EQ(refs.size(), 3u);
  // Joining the two parts with "|" checks both at once and shows an unqualified field as one with
  // an empty table name.
  EXPECT_EQ(Utf8(refs[0].TableName + u"|" + refs[0].FieldName), "|a");
  EXPECT_EQ(Utf8(refs[1].TableName + u"|" + refs[1].FieldName), "t|b");
  EXPECT_EQ(Utf8(refs[2].TableName + u"|" + refs[2].FieldName), "x y|c");
  EXPECT_EQ(Utf8(fields.Command->Token.Text), "FROM");
}

// Each damaged text goes two ways: through the processor as a whole, then statement by statement
// through the shared routines. The test has no expected results; it fails when an exception of
// another kind escapes or the process dies.
TEST(CrvSQLProcessorTest, DamagedStatementsGiveEngineErrorsOnly) {
  const std::u16string seeds[] = {
      u"SELECT a, [b c] FROM 'x.crv'.t AS q PASSWORD 'pw'; COMMIT FLUSH",
      u"RENAME TABLE a TO b; DROP INDEX t.i; CREATE UNIQUE INDEX i ON t (a)",
      u"START TRANSACTION; ROLLBACK -- done\n/* ; */ ALTER TABLE t",
      u"MEMORY db.t alias, a, b.c, \"q\" PASSWORD :p",
  };
  const char16_t alphabet[] = u" ;,.()[]'\"`:?-/*\nAaSTZ0";
  TRecorded log;
  // The kinds left out are START TRANSACTION, COMMIT and ROLLBACK, which therefore run their real
  // classes, here without a query.
  TRecordingScope scope(log, {sskSelect, sskInsert, sskUpdate, sskDelete, sskCreateTable, sskCreateIndex,
                              sskDropTable, sskDropIndex, sskAlterTable, sskRenameTable, sskTruncateTable});
  TCrvSQLParams params;
  params.AddParam()->Name = u"p";
  // A fixed seed gives the same sequence on every platform, so a failing round comes back in the
  // next run; the trace shows its damaged text.
  std::mt19937 rng(20261212);
  for (int round = 0; round < 500; ++round) {
    std::u16string text = seeds[rng() % std::size(seeds)];
    MutateText(text, alphabet, rng);
    SCOPED_TRACE(Utf8(text));
    // A "?" beyond the parameters is refused by the parameter list's own index error.
    try {
      TCrvSQLProcessor processor(nullptr);
      processor.Params().AddParam()->Name = u"p";
      processor.SetSQLText(text);
      processor.ExecuteStatements();
    } catch (const fw::Exception&) {
    }
    // Declared outside the try block, as the lexer is still needed after its construction has been
    // guarded.
    std::unique_ptr<TCrvLexer> lexer;
    try {
      lexer = std::make_unique<TCrvLexer>(text, false, &params);
    } catch (const fw::Exception&) {
      // The lexer's constructor may refuse the damaged text, and then there are no statements to
      // parse.
      continue;
    }
    // Not guarded: once the lexer has been built, moving on to the next statement must not throw.
    // The parsing calls below may throw ECrvException and nothing else.
    while (lexer->NextCommand()) {
      TBareCommand command(*lexer, nullptr);
      std::vector<UnicodeString> names;
      std::vector<TCrvFieldReference> fields;
      try {
        command.ParseTableReference();
        // Reads on as a field list if the reference ended at a comma, the shape of the last seed:
        // "MEMORY db.t alias, a, b.c".
        if (command.Token.Kind == tktComma && command.NextToken()) command.ParseFieldNameList(names);
      } catch (const ECrvException&) {
      }
      // Goes back to the first token, so that the field expressions are tried on the same
      // statement from its start and not from where the reference stopped.
      lexer->SetTokenIndex(0);
      // The command keeps its own copy of the current token, which moving the lexer does not
      // change; without this call the next routine would begin with a stale one.
      command.GetCurrentToken();
      try {
        command.ParseFieldExpressionList(fields);
      } catch (const ECrvException&) {
      }
    }
  }
}

// ---- With the component layer ----

class CrvSQLProcessorComponents : public TCrvComponentLayer {
 protected:
  // A hold refers to its data set, so the holds go before the queries, and both before the base
  // class takes its layer down.
  void TearDown() override {
    holds_.clear();
    queries_.clear();
    TCrvComponentLayer::TearDown();
  }

  // A data set standing for the query component: it holds its database component while
  // statements run, as the query does.
  TCrvDataSet& Query(const UnicodeString& databaseName) {
    // Held by pointer so that the data set stays in place when the vector grows; the hold and the
    // caller both keep a reference to it.
    queries_.push_back(std::make_unique<TCrvDataSet>(nullptr));
    TCrvDataSet& q = *queries_.back();
    // The name has to be set before the hold is made, since the hold finds the database through
    // the data set.
    q.SetDatabaseName(databaseName);
    holds_.push_back(std::make_unique<TCrvDatabaseHold>(q, 2));
    return q;
  }

  static void Run(TCrvDataSet& query, const char16_t* text) {
    // A new processor for each call: a transaction begun in one call and ended in another
    // therefore lives in the database component, not in the processor.
    TCrvSQLProcessor processor(&query);
    processor.SetSQLText(text);
    EXPECT_EQ(processor.ExecuteStatements(), nullptr);
  }

  // Clears both lists first, so the table gets exactly these definitions even if the component
  // already had some.
  static void DefineTable(TCrvTable& t) {
    t.AdvFieldDefs().Clear();
    t.AdvFieldDefs().Add(u"ID", adtAutoInc, 0, true);
    t.AdvFieldDefs().Add(u"NAME", adtWideString, 40);
    t.AdvIndexDefs().Clear();
    t.AdvIndexDefs().Add(u"PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
  }

  // Leaves ID alone, as it is an auto-increment field.
  static void Append(TCrvTable& t, const char16_t* name) {
    t.Append();
    t.FieldByName(u"NAME")->SetAsWideString(name);
    t.Post();
  }

  static std::vector<UnicodeString> Names(TCrvTable& t) {
    std::vector<UnicodeString> out;
    // Closing and reopening makes the rows come from the store anew, after a rollback for
    // instance. It also lets a table that was not yet opened be passed, as the last check of the
    // transaction test does.
    t.Close();
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(u"NAME")->AsWideString());
    return out;
  }

  std::vector<std::unique_ptr<TCrvDataSet>> queries_;
  // Declared after queries_, so that without an explicit clear the holds would still be destroyed
  // first.
  std::vector<std::unique_ptr<TCrvDatabaseHold>> holds_;
};

TEST_F(CrvSQLProcessorComponents, TransactionsCommitAndRollBackRowsOfATableInAnEncryptedFile) {
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  {
    // The inner block destroys the table component before the database is closed.
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"iw_changes_db");
    t.SetTableName(u"changes");
    DefineTable(t);
    t.CreateTable();
    t.Open();
    Append(t, u"before");

    TCrvDataSet& query = Query(u"iw_changes_db");
    // The query found the very component the table uses, by its name. The test depends on this:
    // rows appended through the table belong to the transaction that the query's statements open
    // and end.
    ASSERT_EQ(query.Database(), db.get());

    Run(query, u"START TRANSACTION");
    EXPECT_TRUE(db->GetInTransaction());
    Append(t, u"undone");
    Run(query, u"ROLLBACK");
    EXPECT_FALSE(db->GetInTransaction());
    EXPECT_EQ(Names(t), std::vector<UnicodeString>{u"before"});

    // Extra words after START TRANSACTION are ignored; FLUSH anywhere after COMMIT flushes.
    Run(query, u"start transaction isolation level whatever");
    Append(t, u"kept");
    // This message has no "Native error" ending, so it is checked as a database error and not with
    // ExpectCrvError. The refused START leaves the open transaction as it was, and the row "kept"
    // is still committed below.
    EXPECT_EQ(DatabaseErrorOf([&] { Run(query, u"START TRANSACTION"); }), u"Database is already within a transaction");
    Run(query, u"COMMIT WORK AND FLUSH");
    EXPECT_FALSE(db->GetInTransaction());

    // A text of several statements runs them in order.
    Run(query, u"START TRANSACTION; COMMIT; START TRANSACTION");
    // Belongs to the second transaction of the text above: its first one was already committed
    // empty, and the last START left this one open.
    Append(t, u"also kept");
    Run(query, u"COMMIT");

    ExpectCrvError([&] { Run(query, u"COMMIT"); }, 20229,
                   u"Database is not within a transaction. Cannot perform operation - Native error: 20229");
    ExpectCrvError([&] { Run(query, u"ROLLBACK"); }, 20229,
                   u"Database is not within a transaction. Cannot perform operation - Native error: 20229");
    // The query must let go of the database component before the test closes it.
    holds_.clear();
  }
  db->Close();

  // What was committed is in the file.
  db->Open();
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"iw_changes_db");
  t.SetTableName(u"changes");
  // Read through a new table component after the reopening, so the rows can't come from the first
  // one's state. "undone" is missing, the other three stand in the order they were added.
  EXPECT_EQ(Names(t), (std::vector<UnicodeString>{u"before", u"kept", u"also kept"}));
}

// FLUSH counts in either case and after other words, but as a quoted text it is no keyword.
TEST_F(CrvSQLProcessorComponents, CommitParsesFlushAnywhereInTheStatement) {
  const struct {
    const char16_t* text;
    bool flush;
  } cases[] = {
      {u"COMMIT", false}, {u"COMMIT FLUSH", true}, {u"COMMIT WORK flush now", true}, {u"COMMIT 'FLUSH'", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    TCrvLexer lexer(c.text, false, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    ASSERT_EQ(ClassifySQLStatement(lexer), sskCommit);
    // The flag is looked at straight after this call, so the statement must have been parsed by
    // the time MakeCommand returns. No query is needed, as nothing is executed.
    auto command = TCrvSQLCommand::MakeCommand<TCrvSQLCommit>(lexer, nullptr);
    EXPECT_EQ(static_cast<TCrvSQLCommit&>(*command).Flush, c.flush);
  }
}

TEST_F(CrvSQLProcessorComponents, ATableReferenceOfAnotherFileGetsAPrivateDatabaseComponent) {
  auto other = NewDatabase(u"other.crv", u"otherpw");
  other->SetDatabaseName(u"other");
  other->CreateDatabase();
  other->Open();
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"other");
    t.SetTableName(u"old changes");
    DefineTable(t);
    t.CreateTable();
    t.Open();
    Append(t, u"from the other file");
  }
  // Closed and destroyed before the reference is used, so the rows found later can't have come
  // through this component.
  other->Close();
  other.reset();

  auto db = NewDatabase();
  db->CreateDatabase();
  TCrvDataSet& query = Query(u"iw_changes_db");

  // The table name has a space and so needs its brackets; the password is that of the other file,
  // not of the query's database.
  const UnicodeString text = u"'" + (Dir / u"other.crv") + u"'.[old changes] o PASSWORD 'otherpw'";
  TParsed p(text.c_str());
  const TCrvTableReference r = p.Command->ParseTableReference();
  std::unique_ptr<TCrvTable> table;
  std::unique_ptr<TCrvDatabase> database;
  // Fills two owners: the table, and the database component made for it since the reference names
  // a file. The table depends on that component, so the two are kept and freed together.
  TCrvSQLCommand::OpenTableReference(&query, r.DatabaseFileName, r.TableName, r.Password, r.InMemory, table, database);
  ASSERT_TRUE(table && database);
  const UnicodeString name = database->GetDatabaseName();
  // The fixed part TEMP_DB has 7 characters and the part in braces 38, which makes 45. The table
  // must carry this generated name to find its private database.
  EXPECT_EQ(name.size(), 7u + 38u);
  EXPECT_EQ(Utf8(name.substr(0, 8)), "TEMP_DB{");
  EXPECT_TRUE(database->SilentMode);
  EXPECT_EQ(table->GetDatabaseName(), name);
  EXPECT_FALSE(table->GetInMemory());
  table->Open();
  EXPECT_EQ(Names(*table), std::vector<UnicodeString>{u"from the other file"});
  TCrvSQLCommand::FreeTableReference(table, database);
  // Both owners are reset, so they can be filled again below.
  EXPECT_FALSE(table || database);

  // A reference without a file uses the query's database; MEMORY the in-memory store.
  TCrvSQLCommand::OpenTableReference(&query, u"", u"changes", u"", false, table, database);
  EXPECT_EQ(Utf8(table->GetDatabaseName()), "iw_changes_db");
  // No component was made, as the query's own database serves the table.
  EXPECT_FALSE(database);
  // The table of the call before is still in its owner here; the call replaces it.
  TCrvSQLCommand::OpenTableReference(&query, u"", u"work", u"", true, table, database);
  EXPECT_TRUE(table->GetInMemory());
  EXPECT_EQ(Utf8(table->GetDatabaseName()), "MEMORY");
  TCrvSQLCommand::FreeTableReference(table, database);
  // db is a local of this test and is destroyed before TearDown runs, so the hold on it has to be
  // given up here.
  holds_.clear();
}

// One date and time goes to three fields to show that the field's type decides what is kept, and
// one ANSI text goes to a blob and a memo.
TEST_F(CrvSQLProcessorComponents, AssignValueToFieldStoresByTheFieldsType) {
  TCrvTable t(nullptr);
  t.SetDatabaseName(u"MEMORY");
  t.SetTableName(u"values");
  t.AdvFieldDefs().Add(u"I", adtInteger);
  t.AdvFieldDefs().Add(u"L", adtLargeInt);
  t.AdvFieldDefs().Add(u"D", adtDate);
  t.AdvFieldDefs().Add(u"T", adtTime);
  t.AdvFieldDefs().Add(u"DT", adtDateTime);
  t.AdvFieldDefs().Add(u"B", adtBlob);
  t.AdvFieldDefs().Add(u"M", adtMemo);
  t.AdvFieldDefs().Add(u"S", adtWideString, 20);
  t.CreateTable();
  t.Open();
  t.Append();
  const double stamp = 46368.5732;  // 2026-12-12 13:45:24.48
  TCrvVariant number;
  // A text on purpose: storing it in the integer field needs a conversion to 1234567.
  number.SetAsWideString(u"1234567");
  TCrvVariant big;
  // Above 2147483647, so a step through a 32-bit integer would change the value.
  big.SetAsLargeInt(5000000000LL);
  TCrvVariant when;
  when.SetAsDateTime(stamp);
  TCrvVariant ansi;
  ansi.SetAsAnsiString("raw bytes");
  TCrvVariant text;
  text.SetAsWideString(u"caf\u00e9");
  AssignValueToField(&number, t.FieldByName(u"I"));
  AssignValueToField(&big, t.FieldByName(u"L"));
  AssignValueToField(&when, t.FieldByName(u"D"));
  AssignValueToField(&when, t.FieldByName(u"T"));
  AssignValueToField(&when, t.FieldByName(u"DT"));
  AssignValueToField(&ansi, t.FieldByName(u"B"));
  AssignValueToField(&ansi, t.FieldByName(u"M"));
  AssignValueToField(&text, t.FieldByName(u"S"));
  t.Post();

  EXPECT_EQ(t.FieldByName(u"I")->AsInteger(), 1234567);
  EXPECT_EQ(t.FieldByName(u"L")->AsLargeInt(), 5000000000LL);
  // The date field keeps the whole days of 46368.5732, and the time field below keeps the
  // fraction: 0.5732 of 86400 seconds is 49524.48, or 13:45:24.48.
  EXPECT_DOUBLE_EQ(t.FieldByName(u"D")->AsDateTime(), 46368.0);
  // The tolerance of 1e-8 days is about 0.86 milliseconds, which leaves room for a time stored in
  // whole milliseconds.
  EXPECT_NEAR(t.FieldByName(u"T")->AsDateTime(), 0.5732, 1e-8);
  EXPECT_NEAR(t.FieldByName(u"DT")->AsDateTime(), stamp, 1e-8);
  const fw::TBytes raw = t.FieldByName(u"B")->AsBytes();
  EXPECT_EQ(std::string(raw.begin(), raw.end()), "raw bytes");
  EXPECT_EQ(Utf8(t.FieldByName(u"M")->AsString()), "raw bytes");
  EXPECT_EQ(t.FieldByName(u"S")->AsWideString(), u"caf\u00e9");

  // A null value clears the field; no value at all is an error.
  t.Edit();
  // A variant that was given no value is null.
  TCrvVariant null;
  // Tried on a plain field and on a blob, both of which held a value from the posted row.
  AssignValueToField(&null, t.FieldByName(u"I"));
  AssignValueToField(&null, t.FieldByName(u"B"));
  EXPECT_TRUE(t.FieldByName(u"I")->IsNull());
  EXPECT_TRUE(t.FieldByName(u"B")->IsNull());
  // A missing variant is not taken for a null one: the null pointer raises an error where the null
  // value clears the field.
  ExpectCrvError([&] { AssignValueToField(nullptr, t.FieldByName(u"I")); }, 30359,
                 u"Value is Null - Native error: 30359");
  // Ends the edit without storing it, so the row keeps its posted values.
  t.Cancel();
}

}  // namespace
}  // namespace crv::testing::sql_processor
