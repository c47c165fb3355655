#include "dbengine/sql/CrvSQLProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvKeptSourceTables.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvSQLCursorCommand.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLTransaction.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/db/Fields.h"
#include "framework/db/Variant.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

constexpr const char16_t* kUnexpectedEnd = u"Unexpected end of SQL command found at line %d, column %d";
constexpr const char16_t* kUnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";
constexpr const char16_t* kFieldNameExpected =
    u"Field name expected, but expression '%s...' found at line %d, column %d";
constexpr const char16_t* kTableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kSQLTokenExpected = u"SQL token expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kObjectTypeExpected = u"Object type keyword expected, but '%s' found at line %d, column %d";

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

UnicodeString NameOf(const TToken& token) { return TokenNameText(token); }

[[noreturn]] void RaiseAt(Int32 code, const UnicodeString& message, const TToken& token) {
  throw ECrvException(code, message, {token.Text, token.Line, token.Column});
}

// The last token of the lexer's current statement (for errors at its end).
TToken LastTokenOf(const TCrvLexer& lexer) {
  const Int32 index = lexer.CurrentCommandIndex();
  if (index < 0 || index >= lexer.CommandCount()) return {};
  const TSQLCommand& c = lexer.Command(index);
  return c.Tokens.empty() ? TToken() : c.Tokens.back();
}

[[noreturn]] void RaiseEndOfStatement(Int32 code, const TCrvLexer& lexer) {
  const TToken last = LastTokenOf(lexer);
  throw ECrvException(code, kUnexpectedEnd, {last.Line, last.Column});
}

// The installed command classes; the transaction, data-changing and schema statements
// are there from the start.
struct TRegistry {
  std::mutex Mutex;
  // Counts the installations: a statement parsed by the classes of an earlier one is not
  // run again as it was parsed.
  std::atomic<std::uint64_t> Generation{0};
  std::array<TCrvSQLCommandFactory, sskCount> Factories;
  TRegistry() {
    Factories[sskSelect] = [](TCrvLexer& l, TCrvDataSet* q) { return TCrvSQLCommand::MakeCommand<TCrvSQLUnion>(l, q); };
    Factories[sskStartTransaction] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLStartTransaction>(l, q);
    };
    Factories[sskCommit] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLCommit>(l, q);
    };
    Factories[sskRollback] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLRollback>(l, q);
    };
    Factories[sskInsert] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLInsert>(l, q);
    };
    Factories[sskUpdate] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLUpdate>(l, q);
    };
    Factories[sskDelete] = [](TCrvLexer& l, TCrvDataSet* q) {
      return TCrvSQLCommand::MakeCommand<TCrvSQLDelete>(l, q);
    };
    for (Int32 kind = 0; kind < sskCount; ++kind)
      if (TCrvSQLCommandFactory ddl = DDLCommandFactory(static_cast<TCrvSQLStatementKind>(kind)))
        Factories[static_cast<std::size_t>(kind)] = std::move(ddl);
  }
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

TCrvSQLCommandFactory FactoryOf(TCrvSQLStatementKind kind) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  return r.Factories[static_cast<std::size_t>(kind)];
}

}  // namespace

// ---- TCrvSQLCommand ----

TCrvSQLCommand::TCrvSQLCommand(TCrvLexer& lexer, TCrvDataSet* query) : lexer_(lexer), query_(query) {
  GetCurrentToken();
}

bool TCrvSQLCommand::GetCurrentToken() { return lexer_.GetCurrentToken(Token); }

bool TCrvSQLCommand::NextToken() {
  lexer_.GetNextToken(Token);
  return GetCurrentToken();
}

void TCrvSQLCommand::NextTokenExpect(TTokenKinds allowed, Int32 errorCode, const UnicodeString& message) {
  if (!NextToken()) {
    if (errorCode == -1) return;
    RaiseEndOfStatement(30161, lexer_);
  }
  if (!allowed.Empty() && errorCode != -1 && !allowed.Contains(Token.Kind)) RaiseAtToken(errorCode, message);
}

bool TCrvSQLCommand::ReadName(UnicodeString& name) {
  if (Token.Kind != tktString && Token.Kind != tktQuotedString && Token.Kind != tktBracketedString) return false;
  name = Token.Text;
  NextToken();
  return true;
}

void TCrvSQLCommand::RaiseAtToken(Int32 code, const UnicodeString& message) const { RaiseAt(code, message, Token); }

void TCrvSQLCommand::RaiseUnexpectedEnd(Int32 code) const { RaiseEndOfStatement(code, lexer_); }

void TCrvSQLCommand::ParseFieldNameList(std::vector<UnicodeString>& list) {
  UnicodeString name;
  if (!ReadName(name)) RaiseAtToken(10408, kFieldNameExpected);
  list.push_back(name);
  while (Token.Kind == tktComma) {
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString}, 10406, kUnexpectedToken);
    ReadName(name);
    list.push_back(name);
  }
}

void TCrvSQLCommand::ParseFieldExpressionList(std::vector<TCrvFieldReference>& fields) {
  for (;;) {
    const TToken start = Token;
    TCrvExpression expression;
    expression.ParseValue(lexer_);
    GetCurrentToken();
    if (!expression.Root || !expression.IsFieldReference()) RaiseAt(10409, kFieldNameExpected, start);
    TCrvFieldReference field;
    expression.GetFieldName(field.TableName, field.FieldName);
    fields.push_back(field);
    if (Token.Kind != tktComma) return;
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 10410, kUnexpectedToken);
  }
}

void TCrvSQLCommand::ParseTableReference(UnicodeString& databaseFileName, UnicodeString& tableName,
                                         UnicodeString& alias, UnicodeString& password, bool& inMemory) {
  static constexpr TTokenKinds kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                          tktParameter};
  databaseFileName.clear();
  password.clear();
  inMemory = false;
  if (!kNameKinds.Contains(Token.Kind)) RaiseAtToken(30230, kTableNameExpected);
  if (IsWord(Token, u"MEMORY")) {
    inMemory = true;
    NextTokenExpect(kNameKinds, 30231, kTableNameExpected);
  }
  tableName = NameOf(Token);
  NextToken();
  if (Token.Kind == tktDot) {
    databaseFileName = tableName;
    NextTokenExpect(kNameKinds, 30231, kTableNameExpected);
    tableName = NameOf(Token);
    NextToken();
  }
  if (!ParseAlias(alias)) alias.clear();
  if (IsWord(Token, u"PASSWORD")) {
    NextTokenExpect({tktQuotedString, tktParameter}, 30238,
                    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    password = NameOf(Token);
    NextToken();
  }
}

TCrvTableReference TCrvSQLCommand::ParseTableReference() {
  TCrvTableReference r;
  ParseTableReference(r.DatabaseFileName, r.TableName, r.Alias, r.Password, r.InMemory);
  return r;
}

bool TCrvSQLCommand::ParseAlias(UnicodeString& alias) {
  if (IsWord(Token, u"AS")) {
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30177,
                    u"Field pseudonym expected, but '%s' found at line %d, column %d");
    alias = NameOf(Token);
    NextToken();
    return true;
  }
  if (Token.Kind == tktString || Token.Kind == tktBracketedString || Token.Kind == tktParameter) {
    alias = NameOf(Token);
    NextToken();
    return true;
  }
  return false;
}

void TCrvSQLCommand::RefuseChangeOutsideTransaction(TCrvDataSet* query, TCrvTable& table) {
  TCrvDatabase* own = query ? query->Database() : nullptr;
  if (!own || !own->GetInTransaction()) return;
  // The store's session answers whether or not the table is open: a table about to be
  // made, dropped or renamed has no cursor.
  const TCrvDatabaseHold hold(table, dbfTableOperation);
  const TCrvBaseSession* session = table.EngineSession();
  if (session && session->InTransaction) return;
  ThrowChangeOutsideTransaction(table.GetTableName());
}

void TCrvSQLCommand::OpenTableReference(TCrvDataSet* query, const UnicodeString& databaseFileName,
                                        const UnicodeString& tableName, const UnicodeString& password,
                                        bool inMemory, std::unique_ptr<TCrvTable>& table,
                                        std::unique_ptr<TCrvDatabase>& database) {
  // The table's MEMORY choice comes after its database name, which the choice overrides.
  auto makeTable = [&](const UnicodeString* databaseName) {
    table = std::make_unique<TCrvTable>(nullptr);
    if (query) table->SetSessionName(query->GetSessionName());
    if (databaseName) table->SetDatabaseName(*databaseName);
    table->SetTableName(tableName);
    if (inMemory || (query && query->GetInMemory())) table->SetInMemory(true);
  };
  if (databaseFileName.empty()) {
    // The table lives in the query's own database: a private component would never be
    // opened, and making it (a unique name registered with the session) cost more than the
    // rest of a point select's planning.
    database.reset();
    makeTable(query ? &query->GetDatabaseName() : nullptr);
    return;
  }
  database = std::make_unique<TCrvDatabase>(nullptr);
  if (query && query->Database()) {
    database->MultiUser = query->Database()->MultiUser;
    database->DisableTempFiles = query->Database()->DisableTempFiles;
  }
  database->SetDatabaseFileName(databaseFileName);
  if (query) database->SetSessionName(query->GetSessionName());
  // A GUID name only clashes by accident; a name that keeps failing is a real error, which
  // is passed on rather than retried for ever.
  for (int attempt = 1;; ++attempt) {
    try {
      database->SetDatabaseName(MakeUniqueName(u"TEMP_DB"));
      break;
    } catch (const fw::Exception&) {
      if (attempt >= 8) throw;
    }
  }
  database->Password = password;
  database->SilentMode = true;
  makeTable(&database->GetDatabaseName());
}

void TCrvSQLCommand::FreeTableReference(std::unique_ptr<TCrvTable>& table, std::unique_ptr<TCrvDatabase>& database) {
  // The table first: it holds the database component while open.
  table.reset();
  database.reset();
}

// ---- Dispatch ----

TCrvSQLCommandFactory RegisterSQLCommand(TCrvSQLStatementKind kind, TCrvSQLCommandFactory factory) {
  if (kind < 0 || kind >= sskCount)
    throw ECrvException(30463, u"Invalid statement kind %d", {static_cast<Int32>(kind)});
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.Mutex);
  std::swap(r.Factories[static_cast<std::size_t>(kind)], factory);
  ++r.Generation;
  return factory;
}

TCrvSQLStatementKind ClassifySQLStatement(TCrvLexer& lexer) {
  TToken first;
  lexer.SetTokenIndex(0);
  if (!lexer.GetCurrentToken(first)) throw ECrvException(30145, u"Blank SQL command");
  if (first.Kind == tktLeftParenthesis) return sskSelect;
  if (first.Kind != tktReservedWord) RaiseAt(30154, kSQLTokenExpected, first);

  // The word after CREATE, DROP, ALTER or RENAME, made the current token.
  auto objectWord = [&lexer](Int32 endCode) {
    TToken next;
    if (!lexer.GetNextToken(next)) RaiseEndOfStatement(endCode, lexer);
    return next;
  };
  if (IsWord(first, u"SELECT")) return sskSelect;
  if (IsWord(first, u"INSERT")) return sskInsert;
  if (IsWord(first, u"UPDATE")) return sskUpdate;
  if (IsWord(first, u"DELETE")) return sskDelete;
  if (IsWord(first, u"TRUNCATE")) return sskTruncateTable;
  if (IsWord(first, u"START")) return sskStartTransaction;
  if (IsWord(first, u"COMMIT")) return sskCommit;
  if (IsWord(first, u"ROLLBACK")) return sskRollback;
  if (IsWord(first, u"CREATE")) {
    const TToken next = objectWord(30148);
    if (IsWord(next, u"TABLE")) return sskCreateTable;
    if (IsWord(next, u"UNIQUE") || IsWord(next, u"INDEX")) return sskCreateIndex;
    RaiseAt(30147, kObjectTypeExpected, next);
  }
  if (IsWord(first, u"DROP")) {
    const TToken next = objectWord(30150);
    if (IsWord(next, u"TABLE")) return sskDropTable;
    if (IsWord(next, u"INDEX")) return sskDropIndex;
    RaiseAt(30149, kObjectTypeExpected, next);
  }
  if (IsWord(first, u"ALTER")) {
    const TToken next = objectWord(30152);
    if (IsWord(next, u"TABLE")) return sskAlterTable;
    RaiseAt(30151, kObjectTypeExpected, next);
  }
  if (IsWord(first, u"RENAME")) {
    const TToken next = objectWord(30353);
    // Without the optional TABLE the current token goes back to RENAME.
    if (!IsWord(next, u"TABLE")) lexer.SetTokenIndex(0);
    return sskRenameTable;
  }
  RaiseAt(30153, kSQLTokenExpected, first);
}

// ---- Storing values ----

namespace {

// The engine's type of the column that a data field of an engine data set shows; 0 for
// any other field.
TCrvBaseFieldType EngineColumnType(const fw::TField& field) {
  const auto* dataSet = dynamic_cast<const TCrvDataSet*>(field.DataSet());
  const TCrvCursor* cursor = dataSet ? dataSet->EngineCursor() : nullptr;
  if (!cursor || !cursor->VisibleFieldDefs || field.FieldKind() != fw::TFieldKind::fkData) return bdtUnknown;
  const Int32 fieldNo = field.FieldNo() - 1;
  if (fieldNo < 0 || fieldNo >= cursor->VisibleFieldDefs->GetCount()) return bdtUnknown;
  return cursor->VisibleFieldDefs->GetItem(fieldNo)->BaseFieldType;
}

}  // namespace

void AssignValueToField(const TCrvVariant* value, fw::TField* field) {
  if (!value) throw ECrvException(30359, u"Value is Null");
  if (!field) throw ECrvException(30360, u"Nil pointer occured");
  if (value->IsNull()) {
    field->Clear();
    return;
  }
  // A number goes into an integer column only when the column's own type holds it, as
  // CAST into that type would take it (30051 otherwise): the field below may be wider
  // than the column (a SHORTINT column shows as a 16-bit field) or read the number
  // through a getter that keeps its low bits.
  if (value->IsNumeric()) {
    const TCrvBaseFieldType column = EngineColumnType(*field);
    if (column >= bdtShortInt && column <= bdtCardinal && value->DataType() != column) {
      TCrvVariant checked;
      checked.Assign(*value, true);
      checked.CastTo(column);
    }
  }
  // A currency column likewise takes only an amount within the currency range, whether it
  // comes as a number, as text or from arithmetic of currency values (30051).
  // Text that is no number is the field's to refuse, as it reads text.
  if (field->DataType() == fw::ftCurrency && EngineColumnType(*field) == bdtCurrency) {
    double amount = 0;
    bool number = true;
    if (value->DataType() == bdtCurrency) {
      amount = value->GetAsCurrency();
    } else if (value->IsNumeric()) {
      TCrvVariant checked;
      checked.Assign(*value, true);
      checked.CastTo(bdtCurrency);
      amount = checked.GetAsCurrency();
    } else {
      number = value->IsString() && fw::TryStrToFloat(value->GetAsWideString(), amount);
    }
    if (number && !CurrencyFits(amount))
      throw ECrvException(30051, u"Cannot cast from '%s' to '%s'",
                          {BaseFieldTypeName(value->DataType()), BaseFieldTypeName(bdtCurrency)});
  }
  switch (field->DataType()) {
    case fw::ftInteger:
      field->SetAsInteger(value->GetAsInteger());
      break;
    case fw::ftDate:
      field->SetAsDateTime(value->GetAsDate());
      break;
    case fw::ftTime:
      field->SetAsDateTime(value->GetAsTime());
      break;
    case fw::ftDateTime:
    case fw::ftTimeStamp:
      field->SetAsDateTime(value->GetAsDateTime());
      break;
    case fw::ftBlob:
    case fw::ftGraphic:
    case fw::ftMemo:
    case fw::ftFmtMemo:
      if (value->IsWideString()) {
        field->SetAsWideString(value->GetAsWideString());
      } else if (value->IsString()) {
        const AnsiString text = value->GetAsAnsiString();
        field->SetAsBytes(fw::TBytes(text.begin(), text.end()));
      } else {
        const auto* bytes = static_cast<const Byte*>(value->Data());
        field->SetAsBytes(fw::TBytes(bytes, bytes + value->DataSize()));
      }
      break;
    case fw::ftWideMemo:
      // Text in the memo's UTF-16; bytes (a wide memo's own) as they are.
      if (value->IsString()) {
        field->SetAsWideString(value->GetAsWideString());
      } else {
        const auto* bytes = static_cast<const Byte*>(value->Data());
        field->SetAsBytes(fw::TBytes(bytes, bytes + value->DataSize()));
      }
      break;
    case fw::ftLargeint:
      field->SetAsLargeInt(value->GetAsLargeInt());
      break;
    default: {
      fw::Variant v;
      value->GetAsVariant(v);
      field->SetAsVariant(v);
      break;
    }
  }
}

// ---- TCrvSQLProcessor ----

// The statement as it was parsed, never planned itself: each run plans a copy. The
// parse depended on the query's settings and, for the parameters, on their types only:
// every parameter of the text was taken as it was into a constant, and its type is one
// whose values the parser does not look at (numbers, dates and times, truth values).
struct TCrvSQLProcessor::TKeptStatement {
  std::unique_ptr<TCrvSQLUnion> Statement;
  std::vector<std::pair<Int32, TCrvBaseFieldType>> Parameters;  // token number, type
  UnicodeString DatabaseName;
  UnicodeString SessionName;
  bool InMemory = false;
  std::uint64_t Generation = 0;
  // The copy that ran last, its run's plan and expressions freed: the next copy is written
  // over it instead of made anew (declared last: it goes before the statement).
  std::unique_ptr<TCrvSQLUnion> Spare;
};

namespace {

bool KeptParameterType(const TCrvVariant& value) {
  return !value.IsNull() && (value.IsNumeric() || value.IsDateTime() || value.DataType() == bdtLogical);
}

}  // namespace

TCrvSQLProcessor::TCrvSQLProcessor(TCrvDataSet* query)
    : query_(query), params_(std::make_unique<TCrvSQLParams>()) {}

TCrvSQLProcessor::~TCrvSQLProcessor() {
  // The commands walk the lexer: they go first.
  commands_.clear();
  kept_.reset();
  spareResult_.reset();
  keptSources_.reset();
  lexer_.reset();
}

void TCrvSQLProcessor::KeepStatement(TCrvLexer& lexer) {
  kept_.reset();
  if (commands_.empty() || lexer.CommandCount() != 1) return;
  TCrvSQLCommand* command = commands_.back().get();
  if (typeid(*command) != typeid(TCrvSQLUnion)) return;
  const std::vector<TToken>& tokens = lexer.Command(lexer.CurrentCommandIndex()).Tokens;
  auto kept = std::make_unique<TKeptStatement>();
  for (Int32 i = 0; i < static_cast<Int32>(tokens.size()); ++i) {
    const TToken& token = tokens[static_cast<std::size_t>(i)];
    if (token.Kind != tktParameter) continue;
    if (!token.Value || !KeptParameterType(*token.Value)) return;
    kept->Parameters.emplace_back(i, token.Value->DataType());
  }
  std::vector<Int32> used;
  const TCrvParsedCopy copy{&tokens, &used};
  kept->Statement = static_cast<const TCrvSQLUnion&>(*command).CopyParsed(copy);
  if (!kept->Statement) return;
  // Every parameter went into exactly one constant: none named a table, a column or an
  // alias, set TOP or LIKE's escape, or had its value changed by the parser.
  std::sort(used.begin(), used.end());
  if (used.size() != kept->Parameters.size()) return;
  for (std::size_t i = 0; i < used.size(); ++i)
    if (used[i] != kept->Parameters[i].first) return;
  if (query_) {
    kept->DatabaseName = query_->GetDatabaseName();
    kept->SessionName = query_->GetSessionName();
    kept->InMemory = query_->GetInMemory();
  }
  kept->Generation = Registry().Generation.load();
  kept_ = std::move(kept);
}

std::unique_ptr<TCrvSQLCommand> TCrvSQLProcessor::CopyKeptStatement(TCrvLexer& lexer) {
  TKeptStatement& kept = *kept_;
  if (lexer.CommandCount() != 1 || kept.Generation != Registry().Generation.load()) return nullptr;
  if (query_ && (query_->GetInMemory() != kept.InMemory || query_->GetDatabaseName() != kept.DatabaseName ||
                 query_->GetSessionName() != kept.SessionName))
    return nullptr;
  const std::vector<TToken>& tokens = lexer.Command(lexer.CurrentCommandIndex()).Tokens;
  for (const auto& [at, type] : kept.Parameters) {
    if (at < 0 || static_cast<std::size_t>(at) >= tokens.size()) return nullptr;
    const TToken& token = tokens[static_cast<std::size_t>(at)];
    if (!token.Value || !KeptParameterType(*token.Value) || token.Value->DataType() != type) return nullptr;
  }
  const TCrvParsedCopy copy{&tokens, nullptr};
  // The spare was cleared when it was put aside (FreeCommands), and nothing ran since.
  if (std::unique_ptr<TCrvSQLUnion> spare = std::move(kept.Spare))
    if (kept.Statement->CopyParsedInto(*spare, copy, true)) return spare;
  return kept.Statement->CopyParsed(copy);
}

void TCrvSQLProcessor::FreeCommands() {
  if (!commands_.empty())
    if (TCrvSQLCursorCommand* command = commands_.back()->AsCursorCommand()) {
      if (!spareResult_) spareResult_ = std::make_unique<TCrvSpareResultTable>();
      command->GiveUpResultTable(*spareResult_);
    }
  if (kept_ && keptCopy_ && commands_.size() == 1 && commands_.back().get() == keptCopy_) {
    // The copy of the kept statement serves the next copy; what its run left goes now, as
    // it went when the copy was freed.
    auto* statement = static_cast<TCrvSQLUnion*>(commands_.back().release());
    commands_.clear();
    keptCopy_ = nullptr;
    kept_->Spare.reset(statement);
    statement->ClearRun();
    return;
  }
  keptCopy_ = nullptr;
  commands_.clear();
}

bool TCrvSQLProcessor::ParseNextStatement(TCrvLexer& lexer) {
  if (lexer.CommandCount() == 0) throw ECrvException(30145, u"Blank SQL command");
  if (!lexer.NextCommand()) return false;
  FreeCommands();
  if (kept_ && &lexer == lexer_.get()) {
    if (std::unique_ptr<TCrvSQLCommand> copy = CopyKeptStatement(lexer)) {
      keptCopy_ = copy.get();
      commands_.push_back(std::move(copy));
      return true;
    }
    kept_.reset();
  }

  const TCrvSQLStatementKind kind = ClassifySQLStatement(lexer);
  TCrvSQLCommandFactory factory = FactoryOf(kind);
  if (!factory) {
    TToken first;
    lexer.GotoToken(0, first);
    RaiseAt(30153, kSQLTokenExpected, first);
  }
  commands_.push_back(factory(lexer, query_));
  if (kind == sskSelect) {
    TToken rest;
    if (lexer.GetCurrentToken(rest))
      RaiseAt(20260, u"End of SQL command expected, but '%s' found at line %d, column %d", rest);
    // Kept from the second run on: a text run once would pay for the copy in vain.
    if (rerun_ && &lexer == lexer_.get()) KeepStatement(lexer);
  }
  return true;
}

namespace {

// What the runs of a statement's subqueries keep (where names bind, what types they give)
// was learnt from the tables' definitions and holds while the table structure stamp stays.
// A change made by another process to the query's database file moves it only once this
// process looks at the file: before each statement that may use such answers runs (one
// without subqueries plans from the tables as they are, and has nothing to check).
// Tables of another file that the statement names ('file'.table) are read through the
// process's object of that file for the query's session: those are asked too.
void NoteStructureChangesOfOthers(const TCrvLexer& lexer, TCrvDataSet* query) {
  if (!lexer.HoldsSubqueries) return;
  TCrvBaseSession* session = query ? query->EngineSession() : nullptr;
  TCrvLocalSession* local = session ? session->AsLocalSession() : nullptr;
  TCrvDatabaseData* data = local ? local->DatabaseData() : nullptr;
  TCrvDiskDatabaseData* disk = data ? data->AsDiskDatabase() : nullptr;
  if (disk) disk->NoteStructureChangesOfOthers();
  if (query) TCrvDiskDatabaseData::NoteStructureChangesOfOtherFiles(query->GetSessionName(), disk);
}

}  // namespace

TCrvCursor* TCrvSQLProcessor::ExecuteStatements() {
  RowsAffected = 0;
  FreeCommands();
  // Compared as bytes: a character-by-character comparison of the whole text cost more
  // than the rest of this function on every run of a prepared query.
  if (lexer_ && lexedText_.size() == sqlText_.size() &&
      std::memcmp(lexedText_.data(), sqlText_.data(), sqlText_.size() * sizeof(char16_t)) == 0) {
    // The same text again (a prepared query run once more): its tokens serve again with
    // the parameters' new values.
    try {
      lexer_->Rewind();
    } catch (...) {
      kept_.reset();
      rerun_ = false;
      lexer_.reset();
      throw;
    }
    rerun_ = true;
  } else {
    kept_.reset();
    rerun_ = false;
    if (keptSources_) keptSources_->Drop();
    lexer_.reset();
    lexer_ = std::make_unique<TCrvLexer>(sqlText_, false, params_.get());
    lexedText_ = sqlText_;
  }
  if (query_) {
    InMemory = query_->GetInMemory();
    if (!keptSources_) keptSources_ = std::make_unique<TCrvKeptSourceTables>();
    // Components kept for another database or session serve no run of this query now.
    keptSources_->KeepOnlyFor(query_->GetSessionName(), query_->GetDatabaseName());
  }
  while (ParseNextStatement(*lexer_)) {
    TCrvSQLCommand& command = *commands_.back();
    if (TCrvSQLCursorCommand* cursorCommand = command.AsCursorCommand()) {
      cursorCommand->SpareResult = spareResult_.get();
      cursorCommand->KeptSources = keptSources_.get();
    }
    NoteStructureChangesOfOthers(*lexer_, query_);
    command.Execute(query_, true, nullptr, nullptr, ResultIsReadOnly, RequestLive);
    RowsAffected += command.RowsAffected;
  }
  if (commands_.empty()) return nullptr;
  TCrvCursor* result = commands_.back()->GetResultCursor();
  if (result) result->SetToBegin();
  return result;
}

}  // namespace crv
