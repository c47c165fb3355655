#include "dbengine/sql/CrvSQLDML.h"

#include <optional>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/db/Fields.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Threads.h"

namespace crv {

namespace {

constexpr const char16_t* kTokenExpected = u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kTableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kUnexpectedEnd = u"Unexpected end of SQL command found at line %d, column %d";
constexpr const char16_t* kEndExpected = u"End of SQL command expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kParenOrComma = u"')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kBadValue = u"Error parsing parameter '%s' at line %d, column %d";
constexpr const char16_t* kCountsDiffer =
    u"Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d";
constexpr const char16_t* kPasswordExpected =
    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";

// Fills and posts the row that Insert or Edit began. Any failure, of a value or of the
// post, cancels the row before it goes on, so that no half-filled row stays behind.
template <typename Fill>
void PostRow(TCrvTable& table, Fill&& fill) {
  try {
    fill();
    table.Post();
  } catch (...) {
    try {
      table.Cancel();
    } catch (...) {
    }
    throw;
  }
}

constexpr TTokenKinds kTableNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

bool IsSymbol(const TToken& token, const char16_t* text) { return token.Kind == tktString && token.Text == text; }

UnicodeString NameOf(const TToken& token) { return TokenNameText(token); }

[[noreturn]] void RaiseAt(Int32 code, const UnicodeString& message, const TToken& token) {
  throw ECrvException(code, message, {token.Text, token.Line, token.Column});
}

// The statement's table component (and, for another database file, its private database
// component), released whatever way the statement ends.
struct TTargetTable {
  std::unique_ptr<TCrvTable> Table;
  std::unique_ptr<TCrvDatabase> Database;
  TTargetTable(TCrvDataSet* query, const UnicodeString& fileName, const UnicodeString& tableName,
               const UnicodeString& password, bool inMemory) {
    TCrvSQLCommand::OpenTableReference(query, fileName, tableName, password, inMemory, Table, Database);
  }
  ~TTargetTable() {
    try {
      if (Table) Table->Close();
    } catch (...) {
    }
    TCrvSQLCommand::FreeTableReference(Table, Database);
  }
  TTargetTable(const TTargetTable&) = delete;
  TTargetTable& operator=(const TTargetTable&) = delete;
};

TCrvCursor& CursorOf(TCrvTable& table) {
  TCrvCursor* cursor = table.EngineCursor();
  if (!cursor) throw ECrvException(30509, u"Nil pointer occured");
  return *cursor;
}

// The table's write lock (kind 4) and, when another session does not hold it, its
// transaction edit lock (kind 3) for the duration of a statement outside a transaction.
class TWriteLocks {
 public:
  explicit TWriteLocks(TCrvCursor& cursor) : cursor_(cursor) {}
  ~TWriteLocks() { Release(); }
  TWriteLocks(const TWriteLocks&) = delete;
  TWriteLocks& operator=(const TWriteLocks&) = delete;

  // One request that waits by itself (INSERT with a query).
  void AcquireWaiting(Int32 failureCode) {
    if (!cursor_.LockTable(4, 1125, true, false, 80)) throw ECrvException(failureCode, u"Table is locked");
    Granted();
  }
  // Single tries, leaving the database lock while pausing between them, so that the
  // session holding the table lock can finish (UPDATE and DELETE).
  void AcquireOutsideDatabaseLock(Int32 failureCode) {
    for (Int32 attempt = 1;; ++attempt) {
      if (cursor_.LockTable(4, 1, true, false, 0)) break;
      if (attempt >= 1125) throw ECrvException(failureCode, u"Table is locked");
      cursor_.LeaveDatabaseLock();
      fw::TFinally reenter{[this] { cursor_.EnterDatabaseLock(); }};
      fw::TThread::Sleep(80);
    }
    Granted();
  }
  void Release() {
    if (editLock_) {
      editLock_ = false;
      try {
        cursor_.UnlockTable(3, true);
      } catch (...) {
      }
    }
    if (writeLock_) {
      writeLock_ = false;
      try {
        cursor_.UnlockTable(4, true);
      } catch (...) {
      }
    }
  }

 private:
  void Granted() {
    writeLock_ = true;
    editLock_ = cursor_.LockTable(3, 1, false, false, 0);
  }

  TCrvCursor& cursor_;
  bool writeLock_ = false;
  bool editLock_ = false;
};

// Holds the cursor's database lock for a scope.
class TDatabaseLockScope {
 public:
  explicit TDatabaseLockScope(TCrvCursor& cursor) : cursor_(cursor) { cursor_.EnterDatabaseLock(); }
  ~TDatabaseLockScope() {
    try {
      cursor_.LeaveDatabaseLock();
    } catch (...) {
    }
  }
  TDatabaseLockScope(const TDatabaseLockScope&) = delete;
  TDatabaseLockScope& operator=(const TDatabaseLockScope&) = delete;

 private:
  TCrvCursor& cursor_;
};

// The pages a statement changed become permanent together, or are discarded together.
template <class F>
void RunDeferred(TCrvCursor& cursor, F&& work) {
  cursor.BeginChanges();
  try {
    work();
  } catch (...) {
    try {
      cursor.CancelChanges();
    } catch (...) {
    }
    throw;
  }
  cursor.ApplyChanges();
}

// On the in-memory stores another session's open transaction holds a table it changed, and
// its rows as that transaction left them are the only ones there are: an UPDATE or DELETE
// waits for it to end as it waits for a file's table lock (20223 after as long), and only
// then chooses its rows, under the database lock that keeps a new hold out until it ends.
// True when it waited: the rows chosen before are not the table's any more.
bool AwaitTransactionHold(TCrvCursor& cursor) {
  if (!cursor.HeldByOtherTransaction()) return false;
  if (!cursor.AwaitOtherTransactions(80, 1125)) throw ECrvException(20223, u"Table is locked");
  return true;
}

// The bookmarks of the table's rows that meet condition (all rows without one), collected
// before any of them changes.
std::vector<fw::TBookmark> CollectRows(TCrvTable& table, TCrvExpression* condition) {
  std::vector<fw::TBookmark> rows;
  if (condition && condition->Root) table.SetSQLCondition(condition, false, false);
  fw::TFinally clear{[&] {
    if (condition && condition->Root && table.EngineCursor()) table.SetSQLCondition(nullptr, false, false);
  }};
  for (table.First(); !table.Eof(); table.Next()) rows.push_back(table.GetBookmark());
  return rows;
}

// Makes the statement's expressions see the query's database (LASTAUTOINC) and run their
// subqueries through the query.
void Configure(TCrvExpression& expression, TCrvDataSet* query) {
  expression.SubqueryFactory = MakeSubqueryFactory(query);
  if (!query) return;
  expression.InMemory = query->GetInMemory();
  expression.DatabaseName = query->GetDatabaseName();
  expression.SessionName = query->GetSessionName();
}

// An owned copy of the value an expression gives (which may point into a record buffer).
std::unique_ptr<TCrvVariant> CopyOf(const TCrvVariant* value) {
  if (!value) return nullptr;
  auto copy = std::make_unique<TCrvVariant>();
  copy->Assign(*value, true);
  return copy;
}

// Fills the rows that a table of the temporary store is about to take and cancels each
// one: a value that cannot go into its column fails here, before the first row goes in,
// for that store's rows are never deleted again.
template <typename Fill>
void TryRowsBeforehand(TCrvTable& table, std::size_t count, Fill&& fill) {
  for (std::size_t row = 0; row < count; ++row) {
    table.Insert();
    fw::TFinally cancel{[&] { table.Cancel(); }};
    fill(row);
  }
}

}  // namespace

// What a statement has changed so far, row by row, so that a statement that fails part-way
// puts every row back as it was. Where a post is final as it is made (tables whose pages
// change in place, and every table inside a transaction, whose end is the user's and not
// the statement's) only this log can take the changes back; a database file's table
// outside a transaction discards the statement's deferred pages itself (RunDeferred), and
// the log then stays off and costs nothing.
class TCrvStatementUndo {
 public:
  TCrvStatementUndo(TCrvTable& table, bool active) : table_(table), active_(active) {}
  TCrvStatementUndo(const TCrvStatementUndo&) = delete;
  TCrvStatementUndo& operator=(const TCrvStatementUndo&) = delete;

  // The row under the table is about to have these fields changed.
  void BeforeUpdate(const fw::TBookmark& bookmark, const std::vector<fw::TField*>& fields) {
    if (!active_) return;
    changes_.push_back(Image(TKind::Updated, bookmark, fields));
  }
  // Deletes the row under the table. Its image is logged once it is gone: a delete that
  // fails leaves the row where it was, and putting it back would make it twice.
  void DeleteRow() {
    if (!active_) {
      table_.Delete();
      return;
    }
    std::vector<fw::TField*> fields;
    for (Int32 i = 0; i < table_.FieldCount(); ++i) {
      fw::TField* field = table_.Fields()->Fields(i);
      if (field->FieldKind() == fw::TFieldKind::fkData) fields.push_back(field);
    }
    TChange image = Image(TKind::Deleted, fw::TBookmark(), fields);
    table_.Delete();
    changes_.push_back(std::move(image));
  }
  // The row under the table was just inserted.
  void AfterInsert() {
    if (active_) changes_.push_back(TChange{TKind::Inserted, table_.GetBookmark(), {}, {}});
  }

  // Runs work; when it fails, the rows go back as they were and the failure passes on.
  template <class F>
  void Guard(F&& work) {
    try {
      work();
    } catch (...) {
      Undo();
      throw;
    }
  }

 private:
  enum class TKind { Inserted, Updated, Deleted };
  struct TChange {
    TKind Kind;
    fw::TBookmark Bookmark;
    std::vector<fw::TField*> Fields;
    std::vector<std::optional<fw::TBytes>> Values;  // as stored; none for a null
  };

  static TChange Image(TKind kind, const fw::TBookmark& bookmark, const std::vector<fw::TField*>& fields) {
    TChange change{kind, bookmark, fields, {}};
    change.Values.reserve(fields.size());
    for (fw::TField* field : fields) {
      fw::TBytes bytes;
      if (field->GetData(bytes, true))
        change.Values.emplace_back(std::move(bytes));
      else
        change.Values.emplace_back();
    }
    return change;
  }

  static void Restore(const TChange& change) {
    for (std::size_t i = 0; i < change.Fields.size(); ++i) {
      if (change.Values[i])
        change.Fields[i]->SetData(*change.Values[i], true);
      else
        change.Fields[i]->Clear();
    }
  }

  // The last change first: each change taken back meets the table as that change left it,
  // so no step clashes with a key that a later change made. A step that fails is passed
  // over; the statement's own error is what the caller reports.
  void Undo() noexcept {
    try {
      if (table_.State() != fw::TDataSetState::dsBrowse) table_.Cancel();
    } catch (...) {
    }
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
      try {
        switch (change->Kind) {
          case TKind::Inserted:
            table_.GotoBookmark(change->Bookmark);
            table_.Delete();
            break;
          case TKind::Updated:
            table_.GotoBookmark(change->Bookmark);
            table_.Edit();
            PostRow(table_, [&] { Restore(*change); });
            break;
          case TKind::Deleted:
            table_.Insert();
            PostRow(table_, [&] { Restore(*change); });
            break;
        }
      } catch (...) {
      }
    }
    changes_.clear();
  }

  TCrvTable& table_;
  bool active_;
  std::vector<TChange> changes_;
};

namespace {

// Inserts count rows, row r filled by fill(r), counting them in affected; a failure takes
// back the rows inserted before it.
template <typename Fill>
void InsertRows(TCrvTable& table, std::size_t count, Fill&& fill, TCrvStatementUndo& undo, Int32& affected) {
  if (count > 1 && CursorOf(table).AppendOnly()) TryRowsBeforehand(table, count, fill);
  undo.Guard([&] {
    for (std::size_t r = 0; r < count; ++r) {
      table.Insert();
      PostRow(table, [&] { fill(r); });
      undo.AfterInsert();
      ++affected;
    }
  });
}

}  // namespace

TCrvInsertQueryFactory& InsertQueryFactory() {
  static TCrvInsertQueryFactory factory = [](TCrvLexer& lexer, TCrvDataSet* query) {
    return TCrvSQLCommand::MakeCommand<TCrvSQLUnion>(lexer, query);
  };
  return factory;
}

// ---- INSERT -------------------------------------------------------------------------------

std::unique_ptr<TCrvExpression> TCrvSQLInsert::NewExpression() const {
  auto expression = std::make_unique<TCrvExpression>();
  Configure(*expression, Query());
  return expression;
}

void TCrvSQLInsert::Parse() {
  if (!GetCurrentToken()) throw ECrvException(30204, u"Blank SQL command");
  if (!NextToken()) RaiseUnexpectedEnd(30205);
  if (!IsWord(Token, u"INTO"))
    throw ECrvException(30206, kTokenExpected, {UnicodeString(u"INTO"), Token.Text, Token.Line, Token.Column});

  NextTokenExpect(kTableNameKinds, 30207, kTableNameExpected);
  if (IsWord(Token, u"MEMORY")) {
    InMemory = true;
    NextTokenExpect(kTableNameKinds, 30208, kTableNameExpected);
  }
  TableName = NameOf(Token);
  if (!NextToken()) RaiseUnexpectedEnd(30209);
  if (Token.Kind == tktDot) {
    DatabaseFileName = TableName;
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30493, kTableNameExpected);
    TableName = NameOf(Token);
    if (!NextToken()) RaiseUnexpectedEnd(30209);
  }
  if (IsWord(Token, u"PASSWORD")) {
    NextTokenExpect({tktQuotedString, tktParameter}, 30210, kPasswordExpected);
    Password = NameOf(Token);
    if (!NextToken()) RaiseUnexpectedEnd(30211);
  }

  if (Token.Kind == tktLeftParenthesis) {
    TToken next;
    if (Lexer().PeekNextToken(next) && IsWord(next, u"SELECT")) {
      NextToken();
      ParseSourceQuery();
      if (Token.Kind != tktRightParenthesis) {
        if (Token.Kind == tktNone) RaiseUnexpectedEnd(20256);
        throw ECrvException(20256, u"Missing symbol ')' at line %d, column %d", {Token.Line, Token.Column});
      }
      if (NextToken()) RaiseAt(30234, kEndExpected, Token);
      return;
    }
    for (;;) {
      NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 2156,
                      u"Field name expected, but '%s' found at line %d, column %d");
      Columns.push_back(Token.Text);
      NextTokenExpect({tktRightParenthesis, tktComma}, 30212, kParenOrComma);
      if (Token.Kind == tktRightParenthesis) break;
    }
    if (!NextToken()) RaiseUnexpectedEnd(30213);
  }

  if (IsWord(Token, u"VALUES")) {
    NextTokenExpect({tktLeftParenthesis}, 30214, u"'(' symbol expected, but '%s' found at line %d, column %d");
    for (;;) {
      TRow row;
      row.Line = Token.Line;
      row.Column = Token.Column;
      for (;;) {
        if (!NextToken()) RaiseUnexpectedEnd(30203);
        const TToken start = Token;
        TValue value;
        value.Line = start.Line;
        value.Column = start.Column;
        value.Expression = NewExpression();
        value.Expression->ParseValue(Lexer());
        GetCurrentToken();
        if (!value.Expression->Root) RaiseAt(30357, kBadValue, start);
        row.Values.push_back(std::move(value));
        if (Token.Kind == tktRightParenthesis) break;
        // Two values without a comma between them would otherwise lose one of them.
        if (Token.Kind != tktComma) {
          if (Token.Kind == tktNone) RaiseUnexpectedEnd(30203);
          RaiseAtToken(30215, kParenOrComma);
        }
      }
      Rows.push_back(std::move(row));
      if (!NextToken()) break;
      if (Token.Kind != tktComma) RaiseAt(30234, kEndExpected, Token);
      NextTokenExpect({tktLeftParenthesis}, 30214, u"'(' symbol expected, but '%s' found at line %d, column %d");
    }
    if (!Columns.empty() && Columns.size() != Rows.front().Values.size())
      throw ECrvException(20259, kCountsDiffer,
                          {static_cast<Int32>(Columns.size()), static_cast<Int32>(Rows.front().Values.size()),
                           Rows.front().Line, Rows.front().Column});
    return;
  }

  // A query, in parentheses or not.
  const bool parenthesized = Token.Kind == tktLeftParenthesis;
  if (parenthesized && !NextToken()) RaiseUnexpectedEnd(30213);
  if (!IsWord(Token, u"SELECT")) throw ECrvException(30213, kUnexpectedEnd, {Token.Line, Token.Column});
  ParseSourceQuery();
  if (parenthesized) {
    if (Token.Kind != tktRightParenthesis) {
      if (Token.Kind == tktNone) RaiseUnexpectedEnd(20256);
      throw ECrvException(20256, u"Missing symbol ')' at line %d, column %d", {Token.Line, Token.Column});
    }
    NextToken();
  }
  if (GetCurrentToken()) RaiseAt(30234, kEndExpected, Token);
}

void TCrvSQLInsert::ParseSourceQuery() {
  const TCrvInsertQueryFactory& factory = InsertQueryFactory();
  if (!factory) RaiseAtToken(30508, u"Not implemented yet: '%s' at line %d, column %d");
  QueryLine = Token.Line;
  QueryColumn = Token.Column;
  SourceQuery = factory(Lexer(), Query());
  GetCurrentToken();
}

void TCrvSQLInsert::Execute(TCrvDataSet* query, bool /*top*/, TCrvCursor* /*outerCursor*/, TCrvAO* /*outerAO*/,
                            bool& resultIsReadOnly, bool /*live*/) {
  RowsAffected = 0;
  TTargetTable target(query, DatabaseFileName, TableName, Password, InMemory);
  target.Table->Open();
  TCrvSQLCommand::RefuseChangeOutsideTransaction(query, *target.Table);
  (void)resultIsReadOnly;
  TCrvCursor& cursor = CursorOf(*target.Table);
  // Each row of VALUES is posted by itself, final as it goes in on every store.
  TCrvStatementUndo undo(*target.Table,
                         !SourceQuery || cursor.InTransaction() || !cursor.CancelUndoesChanges());
  try {
    if (SourceQuery)
      InsertQueryRows(query, *target.Table, undo);
    else
      InsertValueRows(*target.Table, undo);
  } catch (...) {
    RowsAffected = 0;
    throw;
  }
  target.Table->Close();
}

void TCrvSQLInsert::InsertValueRows(TCrvTable& table, TCrvStatementUndo& undo) {
  // Every target is found before the first row is begun: a wrong name or a value beyond
  // the table's last field leaves nothing behind.
  std::vector<std::vector<fw::TField*>> targets;
  targets.reserve(Rows.size());
  for (const TRow& row : Rows) {
    const std::size_t count = row.Values.size();
    const bool byName = !Columns.empty() && Columns.size() == count;
    std::vector<fw::TField*>& fields = targets.emplace_back();
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (byName) {
        fields.push_back(table.FieldByName(Columns[i]));
      } else {
        if (static_cast<Int32>(i) >= table.FieldCount())
          throw ECrvException(30496, kCountsDiffer,
                              {table.FieldCount(), static_cast<Int32>(count), row.Values[i].Line, row.Values[i].Column});
        fields.push_back(table.Fields()->Fields(static_cast<Int32>(i)));
      }
    }
  }
  auto fill = [&](std::size_t r) {
    const TRow& row = Rows[r];
    const std::vector<fw::TField*>& fields = targets[r];
    const bool byName = !Columns.empty() && Columns.size() == fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      TCrvVariant* value = row.Values[i].Expression->GetValue(true);
      if (!value)
        throw ECrvException(30356, u"Parameter Value undefined (FieldName='%s', Type='%s')",
                            {byName ? Columns[i] : fields[i]->FieldName(), fw::FieldTypeName(fields[i]->DataType())});
      AssignValueToField(value, fields[i]);
    }
  };
  InsertRows(table, Rows.size(), fill, undo, RowsAffected);
}

void TCrvSQLInsert::InsertQueryRows(TCrvDataSet* query, TCrvTable& table, TCrvStatementUndo& undo) {
  // The query's result is this statement's business only: it is never handed out.
  bool queryReadOnly = true;
  SourceQuery->Execute(query, true, nullptr, nullptr, queryReadOnly, false);
  TCrvDataSet* source = SourceQuery->GetResultDataSet();
  if (!source) throw ECrvException(30500, u"Nil pointer occured");
  if (!source->Active()) source->Open();

  // The query's rows are read completely before the first one is inserted: a query over
  // the target table itself must not see the rows this statement adds.
  const Int32 columnCount = source->FieldCount();
  if (!Columns.empty() && static_cast<Int32>(Columns.size()) != columnCount)
    throw ECrvException(30500, kCountsDiffer,
                        {static_cast<Int32>(Columns.size()), columnCount, QueryLine, QueryColumn});
  std::vector<fw::TField*> targets;
  for (Int32 i = 0; i < columnCount; ++i) {
    if (!Columns.empty()) {
      targets.push_back(table.FieldByName(Columns[static_cast<std::size_t>(i)]));
    } else {
      if (i >= table.FieldCount())
        throw ECrvException(30496, kCountsDiffer, {table.FieldCount(), columnCount, QueryLine, QueryColumn});
      targets.push_back(table.Fields()->Fields(i));
    }
  }
  std::vector<std::vector<std::unique_ptr<TCrvVariant>>> rows;
  for (source->First(); !source->Eof(); source->Next()) {
    std::vector<std::unique_ptr<TCrvVariant>> values;
    for (Int32 i = 0; i < columnCount; ++i) {
      auto value = std::make_unique<TCrvVariant>();
      source->GetEngineFieldText(*value, i);
      auto owned = CopyOf(value.get());
      values.push_back(std::move(owned));
    }
    rows.push_back(std::move(values));
  }

  TCrvCursor& cursor = CursorOf(table);
  auto fill = [&](std::size_t r) {
    for (Int32 i = 0; i < columnCount; ++i)
      AssignValueToField(rows[r][static_cast<std::size_t>(i)].get(), targets[static_cast<std::size_t>(i)]);
  };
  auto insertRows = [&] { InsertRows(table, rows.size(), fill, undo, RowsAffected); };
  if (cursor.InTransaction()) {
    insertRows();
    return;
  }
  TWriteLocks locks(cursor);
  locks.AcquireWaiting(20224);
  RunDeferred(cursor, insertRows);
}

// ---- UPDATE -------------------------------------------------------------------------------

Int32 TCrvSQLUpdate::RetryPauseMs = 100;

UnicodeString TCrvSQLUpdate::ParseColumn() {
  // table.column: the qualifier goes when it names the target table; another one stays
  // and the check for "=" meets the dot.
  UnicodeString name = NameOf(Token);
  TToken next;
  if (Lexer().PeekNextToken(next) && next.Kind == tktDot && fw::SameText(name, Table.TableName)) {
    NextToken();
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter}, 30217,
                    kTableNameExpected);
    name = NameOf(Token);
  }
  NextToken();
  return name;
}

void TCrvSQLUpdate::Parse() {
  if (!GetCurrentToken()) throw ECrvException(30216, u"Blank SQL command");
  NextTokenExpect(kTableNameKinds, 30217, kTableNameExpected);
  Table = ParseTableReference();
  if (!IsWord(Token, u"SET")) {
    if (Token.Kind == tktNone) RaiseUnexpectedEnd(30220);
    throw ECrvException(30220, kTokenExpected, {UnicodeString(u"SET"), Token.Text, Token.Line, Token.Column});
  }
  if (!NextToken()) RaiseUnexpectedEnd(30223);

  auto expectSymbol = [this](TTokenKind kind, const char16_t* text, Int32 code) {
    const bool ok = kind == tktString ? IsSymbol(Token, text) : Token.Kind == kind;
    if (ok) return;
    if (Token.Kind == tktNone) RaiseUnexpectedEnd(code);
    throw ECrvException(code, kTokenExpected, {UnicodeString(text), Token.Text, Token.Line, Token.Column});
  };

  if (Token.Kind == tktLeftParenthesis) {
    RowForm = true;
    if (!NextToken()) RaiseUnexpectedEnd(30223);
    for (;;) {
      Columns.push_back(ParseColumn());
      if (Token.Kind != tktComma) break;
      if (!NextToken()) RaiseUnexpectedEnd(30223);
    }
    expectSymbol(tktRightParenthesis, u")", 30494);
    NextToken();
    expectSymbol(tktString, u"=", 30495);
    if (!NextToken()) RaiseUnexpectedEnd(30223);
    RowExpression = std::make_unique<TCrvExpression>();
    Configure(*RowExpression, Query());
    const TToken start = Token;
    RowExpression->ParseSubqueryExpression(Lexer());
    GetCurrentToken();
    if (!RowExpression->Root) RaiseAt(30218, kBadValue, start);
  } else {
    for (;;) {
      Columns.push_back(ParseColumn());
      expectSymbol(tktString, u"=", 30221);
      if (!NextToken()) RaiseUnexpectedEnd(30223);
      const TToken start = Token;
      auto value = std::make_unique<TCrvExpression>();
      Configure(*value, Query());
      value->ParseValue(Lexer());
      GetCurrentToken();
      if (!value->Root) RaiseAt(30218, kBadValue, start);
      Values.push_back(std::move(value));
      if (Token.Kind == tktNone || IsWord(Token, u"WHERE")) break;
      expectSymbol(tktComma, u",", 30222);
      if (!NextToken()) RaiseUnexpectedEnd(30223);
    }
  }

  if (IsWord(Token, u"WHERE")) {
    NextToken();
    Condition = std::make_unique<TCrvExpression>();
    Configure(*Condition, Query());
    Condition->ParseCondition(Lexer());
    GetCurrentToken();
  }
  if (Token.Kind != tktNone) RaiseAt(30219, kEndExpected, Token);
}

void TCrvSQLUpdate::UpdateRows(TCrvTable& table, const std::vector<fw::TBookmark>& rows, TCrvStatementUndo& undo) {
  TCrvCursor& cursor = CursorOf(table);
  // The values are computed from the row as it was before the update (SET a = b, b = a
  // swaps), then stored together.
  std::vector<Byte> record(static_cast<std::size_t>(cursor.RecordBufferSize));
  std::vector<fw::TField*> fields;
  for (const UnicodeString& column : Columns) fields.push_back(table.FieldByName(column));
  std::vector<std::unique_ptr<TCrvVariant>> values(fields.size());

  for (const fw::TBookmark& bookmark : rows) {
    table.GotoBookmark(bookmark);
    const Byte* active = table.ActiveBuffer();
    if (!active) throw ECrvException(30510, u"Nil pointer occured");
    std::copy(active, active + record.size(), record.begin());
    if (RowForm) {
      RowExpression->AssignRecordBuffer(record.data(), false);
      RowExpression->EvaluateRow();
      for (std::size_t i = 0; i < fields.size(); ++i)
        values[i] = CopyOf(RowExpression->GetRowValue(static_cast<Int32>(i)));
    } else {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        Values[i]->AssignRecordBuffer(record.data(), false);
        values[i] = CopyOf(Values[i]->GetValue(true));
      }
    }
    undo.BeforeUpdate(bookmark, fields);
    table.Edit();
    PostRow(table, [&] {
      for (std::size_t i = 0; i < fields.size(); ++i) AssignValueToField(values[i].get(), fields[i]);
    });
    ++RowsAffected;
  }
}

void TCrvSQLUpdate::Execute(TCrvDataSet* query, bool /*top*/, TCrvCursor* /*outerCursor*/, TCrvAO* /*outerAO*/,
                            bool& /*resultIsReadOnly*/, bool /*live*/) {
  RowsAffected = 0;
  TTargetTable target(query, Table.DatabaseFileName, Table.TableName, Table.Password, Table.InMemory);
  TCrvTable& table = *target.Table;
  table.Open();
  TCrvSQLCommand::RefuseChangeOutsideTransaction(query, table);
  TCrvCursor& cursor = CursorOf(table);
  if (Columns.size() != Values.size() && !RowForm) throw ECrvException(30511, u"Nil pointer occured");
  for (auto& value : Values) value->AssignCursor(&cursor, nullptr, nullptr);
  if (RowExpression) RowExpression->AssignCursor(&cursor, nullptr, nullptr);
  std::vector<fw::TBookmark> rows = CollectRows(table, Condition.get());

  TDatabaseLockScope databaseLock(cursor);
  if (AwaitTransactionHold(cursor)) rows = CollectRows(table, Condition.get());
  if (cursor.InTransaction()) {
    TCrvStatementUndo undo(table, true);
    try {
      undo.Guard([&] { UpdateRows(table, rows, undo); });
    } catch (...) {
      RowsAffected = 0;
      throw;
    }
    return;
  }
  // Only a store whose cancelled changes are really undone runs the rows again: where every
  // post is final the rows were put back, and the same statement would fail the same way.
  const bool canRetry = cursor.CancelUndoesChanges();
  for (Int32 attempt = 1;; ++attempt) {
    RowsAffected = 0;
    TWriteLocks locks(cursor);
    locks.AcquireOutsideDatabaseLock(20223);
    try {
      TCrvStatementUndo undo(table, !canRetry);
      undo.Guard([&] { RunDeferred(cursor, [&] { UpdateRows(table, rows, undo); }); });
      return;
    } catch (...) {
      locks.Release();
      RowsAffected = 0;
      if (!canRetry || attempt >= kAttempts) throw;
    }
    cursor.LeaveDatabaseLock();
    fw::TFinally reenter{[&] { cursor.EnterDatabaseLock(); }};
    if (RetryPauseMs > 0) fw::TThread::Sleep(static_cast<fw::Cardinal>(RetryPauseMs));
  }
}

// ---- DELETE -------------------------------------------------------------------------------

void TCrvSQLDelete::Parse() {
  if (!GetCurrentToken()) throw ECrvException(30224, u"Blank SQL command");
  if (!NextToken()) RaiseUnexpectedEnd(30224);
  if (!IsWord(Token, u"FROM"))
    throw ECrvException(30225, kTokenExpected, {UnicodeString(u"FROM"), Token.Text, Token.Line, Token.Column});
  NextTokenExpect(kTableNameKinds, 30230, kTableNameExpected);
  Table = ParseTableReference();
  if (IsWord(Token, u"WHERE")) {
    NextToken();
    Condition = std::make_unique<TCrvExpression>();
    Configure(*Condition, Query());
    Condition->ParseCondition(Lexer());
    GetCurrentToken();
  }
  if (Token.Kind != tktNone) RaiseAt(30219, kEndExpected, Token);
}

void TCrvSQLDelete::Execute(TCrvDataSet* query, bool /*top*/, TCrvCursor* /*outerCursor*/, TCrvAO* /*outerAO*/,
                            bool& /*resultIsReadOnly*/, bool /*live*/) {
  RowsAffected = 0;
  TTargetTable target(query, Table.DatabaseFileName, Table.TableName, Table.Password, Table.InMemory);
  TCrvTable& table = *target.Table;
  table.Open();
  TCrvSQLCommand::RefuseChangeOutsideTransaction(query, table);
  TCrvCursor& cursor = CursorOf(table);
  std::vector<fw::TBookmark> rows = CollectRows(table, Condition.get());

  TDatabaseLockScope databaseLock(cursor);
  if (AwaitTransactionHold(cursor)) rows = CollectRows(table, Condition.get());
  TCrvStatementUndo undo(table, cursor.InTransaction() || !cursor.CancelUndoesChanges());
  auto deleteRows = [&] {
    undo.Guard([&] {
      for (const fw::TBookmark& bookmark : rows) {
        table.GotoBookmark(bookmark);
        undo.DeleteRow();
        ++RowsAffected;
      }
    });
  };
  try {
    if (cursor.InTransaction()) {
      deleteRows();
      return;
    }
    TWriteLocks locks(cursor);
    locks.AcquireOutsideDatabaseLock(20223);
    RunDeferred(cursor, deleteRows);
  } catch (...) {
    // Nothing was deleted: the deferred pages were discarded, or the rows put back.
    RowsAffected = 0;
    throw;
  }
}

// ---- Dispatch -----------------------------------------------------------------------------

void RegisterDMLCommands() {
  RegisterSQLCommand(sskInsert, [](TCrvLexer& l, TCrvDataSet* q) {
    return TCrvSQLCommand::MakeCommand<TCrvSQLInsert>(l, q);
  });
  RegisterSQLCommand(sskUpdate, [](TCrvLexer& l, TCrvDataSet* q) {
    return TCrvSQLCommand::MakeCommand<TCrvSQLUpdate>(l, q);
  });
  RegisterSQLCommand(sskDelete, [](TCrvLexer& l, TCrvDataSet* q) {
    return TCrvSQLCommand::MakeCommand<TCrvSQLDelete>(l, q);
  });
}

}  // namespace crv
