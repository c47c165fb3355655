#include "dbengine/sql/CrvSQLCursorCommand.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/os/Os.h"

namespace crv {

namespace {

constexpr const char16_t* kTokenExpected = u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kUnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";
constexpr const char16_t* kFieldNameExpected = u"Field name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kTableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

UnicodeString NameOf(const TToken& token) { return TokenNameText(token); }

// The decimal digits of text as a number; -1 when text is no such number or does not fit.
Int32 ColumnNumber(const UnicodeString& text) {
  if (text.empty() || text.size() > 9) return -1;
  Int32 n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n;
}

}  // namespace

// ---- TCrvSQLCursorCommand ----

TCrvSQLCursorCommand::TCrvSQLCursorCommand(TCrvLexer& lexer, TCrvDataSet* query) : TCrvSQLCommand(lexer, query) {}

TCrvSQLCursorCommand::~TCrvSQLCursorCommand() = default;

void TCrvSQLCursorCommand::ParseOrderBy() {
  // The current token is ORDER.
  NextTokenExpect({}, 0, u"");
  if (!IsWord(Token, u"BY"))
    throw ECrvException(30188, kTokenExpected, {UnicodeString(u"BY"), Token.Text, Token.Line, Token.Column});
  NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord, tktParameter}, 30187,
                  kFieldNameExpected);
  for (;;) {
    ParseSortSpecification();
    if (Token.Kind != tktComma) break;
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord}, 30189,
                    kUnexpectedToken);
  }
}

void TCrvSQLCursorCommand::ParseSortSpecification() {
  TCrvSortSpecification spec;
  spec.ColumnName = NameOf(Token);
  if (NextToken() && Token.Kind == tktDot) {
    spec.Qualifier = spec.ColumnName;
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter}, 30186,
                    kUnexpectedToken);
    spec.ColumnName = NameOf(Token);
    NextToken();
  }
  if (IsWord(Token, u"ASC")) {
    spec.Descending = false;
    NextToken();
  } else if (IsWord(Token, u"DESC")) {
    spec.Descending = true;
    NextToken();
  }
  SortSpecifications.push_back(spec);
}

void TCrvSQLCursorCommand::ApplyOrderBy(TCrvAO& root) {
  if (SortSpecifications.empty()) return;
  UnicodeString fields, descending;
  for (const TCrvSortSpecification& spec : SortSpecifications) {
    UnicodeString name = spec.ColumnName;
    const UnicodeString& qualifier = spec.Qualifier;
    const Int32 number = qualifier.empty() ? ColumnNumber(name) : -1;
    Int32 linkNo = -1;
    if (number >= 0) {
      // A column number counts output columns from 1 and names that column itself: its
      // name could also be another column's (SELECT ID AS SALARY, SALARY ...). An output
      // without a select list (a whole table, a set operation) shows its links that are
      // not hidden; a table shows all its fields.
      if (root.VisibleFields.Count() > 0) {
        if (number < 1) throw ECrvException(20243, u"Invalid field number in ORDER BY clause: %d", {number});
        name = root.GetOrderByFieldName(number - 1);
        linkNo = root.VisibleToLinkNumber(number - 1);
      } else {
        Int32 seen = 0;
        const Int32 links = std::min(root.LinkCount, static_cast<Int32>(root.Links.size()));
        for (Int32 i = 0; i < links && linkNo < 0; ++i)
          if (root.IsTableOperator || !root.Links[static_cast<std::size_t>(i)].Hidden)
            if (++seen == number) linkNo = i;
        if (linkNo < 0) throw ECrvException(20243, u"Invalid field number in ORDER BY clause: %d", {number});
        const TCrvFieldLink& l = root.Links[static_cast<std::size_t>(linkNo)];
        name = l.DisplayName.empty() ? l.Name : l.DisplayName;
      }
    } else {
      // A name is an output column's name first, then any column of the sources.
      std::vector<Int32> matches;
      root.FindOutputFields(name, qualifier, !root.IsGrouping(), &matches);
      if (matches.empty()) throw ECrvException(30195, u"Column '%s' from ORDER BY clause not found", {name});
      linkNo = matches.front();
    }
    const UnicodeString own = root.GetFieldName(linkNo, true);
    fields += (fields.empty() ? u"" : u";") + own;
    if (spec.Descending) descending += (descending.empty() ? u"" : u";") + own;
  }
  root.SetOrderBy(fields, descending, UnicodeString());
}

bool TCrvSQLCursorCommand::LockTables() {
  if (!plan_ || !plan_->OpenTables()) return false;
  for (Int32 attempt = 0; attempt < LockAttempts; ++attempt) {
    if (plan_->LockTables()) return true;
    if (!plan_->UnlockTables()) throw ECrvException(20226, u"Cannot unlock table");
    std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryDelayMs));
  }
  return false;
}

void TCrvSQLCursorCommand::UnlockTables() {
  if (plan_ && !plan_->UnlockTables()) throw ECrvException(20227, u"Cannot unlock table");
}

void TCrvSQLCursorCommand::CopyParsedSettingsTo(TCrvSQLCursorCommand& copy) const {
  copy.Token = Token;
  copy.InMemoryTarget = InMemoryTarget;
  copy.IntoTableName = IntoTableName;
  copy.IntoDatabaseName = IntoDatabaseName;
  copy.IntoInMemory = IntoInMemory;
  copy.IntoImmediate = IntoImmediate;
  copy.SortSpecifications = SortSpecifications;
}

void TCrvSQLCursorCommand::ParseInto() {
  static constexpr TTokenKinds kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                          tktParameter};
  NextTokenExpect(kNameKinds, 30165, kTableNameExpected);
  if (IsWord(Token, u"MEMORY")) {
    IntoInMemory = true;
    NextTokenExpect(kNameKinds, 30165, kTableNameExpected);
    if (IsWord(Token, u"IMMEDIATE")) {
      IntoImmediate = true;
      NextTokenExpect(kNameKinds, 30165, kTableNameExpected);
    }
  }
  IntoTableName = NameOf(Token);
  if (NextToken() && Token.Kind == tktDot) {
    IntoDatabaseName = IntoTableName;
    NextTokenExpect(kNameKinds, 30166, kTableNameExpected);
    IntoTableName = NameOf(Token);
    NextToken();
  }
}

void TCrvSQLCursorCommand::Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO,
                                   bool& resultIsReadOnly, bool live) {
  RowsAffected = 0;
  ranAsTop_ = false;
  plan_.reset();
  planQuery_ = query;
  if (!IntoTableName.empty()) {
    // The new table is a change of its store, which the query's transaction may not cover.
    TCrvTable target(nullptr);
    NameIntoTable(query, target);
    RefuseChangeOutsideTransaction(query, target);
    // The rows go into a table made anew, which no store makes inside its own transaction
    // (CREATE TABLE is refused there alike): refused before anything runs, with the
    // refusal of the table's making itself rather than a failed import around it.
    const TCrvDatabaseHold hold(target, dbfTableOperation);
    TCrvTable::CheckNotInTransaction(*target.NewOperationCursor(), u"CreateTable", 20182);
  }
  plan_ = BuildPlan(query, live, false, outerCursor, outerAO);
  TCrvAO& root = *plan_;
  // A row range of the statement's own (TOP) stays as it is.
  if (RowLimit >= 0 && !root.IsTableOperator && IntoTableName.empty() && root.MaxRows < 0 && root.FirstRow < 0)
    root.SetRowRange(-1, RowLimit);
  // A caller that reads only the first rows moves to the first one itself.
  if (TCrvAOTable* table = RowLimit >= 0 && IntoTableName.empty() ? root.AsTable() : nullptr)
    table->FirstRowLeftToReader = true;
  if (!root.IsTableOperator && !IntoTableName.empty()) {
    UnicodeString databaseName = IntoDatabaseName;
    if (!IntoInMemory && databaseName.empty() && query) databaseName = query->GetDatabaseName();
    root.SetIntoTable(IntoTargetInMemory(query), IntoImmediate, IntoTableName, databaseName);
  }
  root.KeepsInputs = top && KeepPlanInputs && RootOpensAgain(root);
  OpenPlanLocked(top, outerCursor, outerAO);
  if (top) {
    resultIsReadOnly = !live || (!root.IsTableOperator && IntoTableName.empty());
    if (TCrvCursor* cursor = GetResultCursor()) cursor->ReadOnly = resultIsReadOnly;
  }
  if (!IntoTableName.empty() && (root.IsTableOperator || root.IntoTableName.empty())) CopyResultIntoTable(query);
  ranAsTop_ = top;
}

void TCrvSQLCursorCommand::RunPlanAgain(TCrvCursor* outerCursor, TCrvAO* outerAO) {
  if (!plan_ || !ranAsTop_ || !CanRunPlanAgain() || (!plan_->AsTable() && !plan_->PrepareToOpenAgain()))
    throw ECrvException(10402, u"Nil pointer occured");
  RowsAffected = 0;
  ranAsTop_ = false;
  // The caller keeps a plan only for runs whose names bind as in its last.
  struct TOpeningAgain {
    TCrvAO& root;
    ~TOpeningAgain() { root.SetOpensAgain(false); }
  } again{*plan_};
  plan_->SetOpensAgain(true);
  OpenPlanLocked(true, outerCursor, outerAO);
  ranAsTop_ = true;
}

void TCrvSQLCursorCommand::OpenPlanLocked(bool top, TCrvCursor* outerCursor, TCrvAO* outerAO) {
  TCrvAO& root = *plan_;
  if (!LockTables()) throw ECrvException(20225, u"Table is locked");
  if (top) root.SpareResult = SpareResult;
  try {
    root.Open(top, outerAO, outerCursor);
    root.SpareResult = nullptr;
  } catch (...) {
    root.SpareResult = nullptr;
    // The locks go in any case; the failure of the run is the error to report.
    try {
      plan_->UnlockTables();
    } catch (const fw::Exception&) {
    }
    throw;
  }
  UnlockTables();
}

void TCrvSQLCursorCommand::GiveUpResultTable(TCrvSpareResultTable& spare) noexcept {
  if (plan_ && ranAsTop_ && IntoTableName.empty()) plan_->GiveUpResultTable(spare);
}

void TCrvSQLCursorCommand::CopyResultIntoTable(TCrvDataSet* query) {
  TCrvTable* result = plan_ ? plan_->ResultTable.get() : nullptr;
  if (!result) throw ECrvException(10402, u"Nil pointer occured");
  TCrvTable target(nullptr);
  NameIntoTable(query, target);
  // No index of the source goes with the rows.
  result->AdvIndexDefs().Clear();
  TCrvDatabase* database = query ? query->Database() : nullptr;
  const bool silent = database ? database->SilentMode : false;
  if (database) database->SilentMode = true;
  UnicodeString log;
  bool copied = false;
  try {
    copied = target.ImportTable(result, log, nullptr);
  } catch (...) {
    if (database) database->SilentMode = silent;
    throw;
  }
  if (database) database->SilentMode = silent;
  if (!copied) throw ECrvException(10403, u"Error importing table. Cannot copy data due to error: %s\r\n", {log});
}

void TCrvSQLCursorCommand::NameIntoTable(const TCrvDataSet* query, TCrvTable& target) const {
  if (query) target.SetSessionName(query->GetSessionName());
  // A database named with the target is where the table goes, as when the root writes
  // the target itself.
  if (IntoTargetInMemory(query))
    target.SetInMemory(true);
  else if (!IntoDatabaseName.empty())
    target.SetDatabaseName(IntoDatabaseName);
  else if (query)
    target.SetDatabaseName(query->GetDatabaseName());
  target.SetTableName(IntoTableName);
}

bool TCrvSQLCursorCommand::IntoTargetInMemory(const TCrvDataSet* query) const {
  // A database written with the target is where it goes, even for an in-memory query.
  return IntoInMemory || (IntoDatabaseName.empty() && query && query->GetInMemory());
}

TCrvCursor* TCrvSQLCursorCommand::GetResultCursor() {
  TCrvDataSet* result = GetResultDataSet();
  return result ? result->EngineCursor() : nullptr;
}

TCrvDataSet* TCrvSQLCursorCommand::GetResultDataSet() { return plan_ ? plan_->ResultTable.get() : nullptr; }

// ---- TCrvSQLTableReference ----

TCrvSQLTableReference::TCrvSQLTableReference() = default;

TCrvSQLTableReference::~TCrvSQLTableReference() {
  // A derived table's plan may still hold tables of its references: the query goes first.
  Subquery.reset();
  Left.reset();
  Right.reset();
  OnCondition.reset();
  UsingList.reset();
  Database.reset();
}

void TCrvSQLTableReference::MakeJoin(std::unique_ptr<TCrvSQLTableReference> right, Byte joinKind,
                                     std::unique_ptr<TCrvExpression> on,
                                     std::unique_ptr<std::vector<UnicodeString>> usingList, bool natural) {
  auto left = std::make_unique<TCrvSQLTableReference>();
  left->Kind = Kind;
  left->DatabaseName = DatabaseName;
  left->TableName = TableName;
  left->Alias = Alias;
  left->Password = Password;
  left->InMemory = InMemory;
  left->Natural = Natural;
  left->JoinKind = JoinKind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->UsingList = std::move(UsingList);
  left->OnCondition = std::move(OnCondition);
  left->Subquery = std::move(Subquery);
  Kind = rkJoin;
  DatabaseName.clear();
  TableName.clear();
  Alias.clear();
  Password.clear();
  InMemory = false;
  Left = std::move(left);
  Right = std::move(right);
  JoinKind = joinKind;
  Natural = natural;
  UsingList = std::move(usingList);
  OnCondition = std::move(on);
}

void TCrvSQLTableReference::ParseSubquery(TCrvLexer& lexer, TCrvDataSet* query) {
  Kind = rkDerived;
  Subquery = std::make_unique<TCrvSQLUnion>(lexer, query);
  Subquery->Parse();
}

void TCrvSQLCursorCommand::ClearRunState() {
  plan_.reset();
  planQuery_ = nullptr;
  ranAsTop_ = false;
  RowsAffected = 0;
  SpareResult = nullptr;
  KeptSources = nullptr;
  RowLimit = -1;
}

}  // namespace crv
