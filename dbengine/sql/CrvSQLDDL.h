// The schema statements: CREATE, DROP, TRUNCATE, ALTER and RENAME TABLE, CREATE and DROP
// INDEX. None of them reads rows or returns a result; every change goes through a table
// component over the target table, so the engine's own checks (transactions, exclusive
// access, existence) apply to them as to a program that calls the component.
//
// The table statements share TCrvDDLTableManipulation: it parses the table reference and
// the parenthesised column list (types, sizes, auto-increment options, nullability,
// defaults, bounds, BLOB options, column and table keys and indexes) into TSQLFieldDef
// objects and index records, and turns them into the table component's advanced field and
// index definitions.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvSQLProcessor.h"

namespace crv {

class TCrvAdvFieldDef;

// One column as the statement writes it. Every attribute has a given-flag: only given
// attributes are applied, so that ALTER TABLE MODIFY changes only what it states.
class TSQLFieldDef : public fw::TObject {
 public:
  UnicodeString Name;
  bool IfNotExists = false;  // ALTER TABLE ADD skips an existing column of that name
  bool TypeGiven = false;
  Byte DataType = 0;  // advanced field type code
  bool SizeGiven = false;
  Int32 Size = 0;
  bool NullabilityGiven = false;
  bool Required = false;
  bool IncrementGiven = false;
  Int64 Increment = 0;
  bool InitialValueGiven = false;
  Int64 InitialValue = 0;
  bool AutoincMinGiven = false;
  Int64 AutoincMin = 0;
  bool AutoincMaxGiven = false;
  Int64 AutoincMax = 0;
  bool CycledGiven = false;
  bool Cycled = false;
  bool BlobBlockSizeGiven = false;
  Int32 BlobBlockSize = 0;
  bool CompressionAlgorithmGiven = false;
  Byte CompressionAlgorithm = 0;
  bool CompressionModeGiven = false;
  Byte CompressionMode = 0;
  bool DefaultGiven = false;
  TCrvVariant DefaultValue;
  bool MinValueGiven = false;
  TCrvVariant MinValue;
  bool MaxValueGiven = false;
  TCrvVariant MaxValue;
};

class TSQLFieldDefs : public fw::TObject {
 public:
  // A new column at the end of the list.
  TSQLFieldDef* Add();
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  TSQLFieldDef* Items(Int32 index) const { return items_.at(static_cast<std::size_t>(index)).get(); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

// One column of an index as written.
struct TCrvIndexField {
  UnicodeString Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TCrvDDLTableManipulation : public TCrvSQLCommand {
 public:
  // An index or key a column list declares (not the storage's index object).
  struct TCrvIndex {
    UnicodeString Name;  // empty when none was written
    bool Unique = false;
    bool Primary = false;
    std::vector<TCrvIndexField> Columns;
  };

  using TCrvSQLCommand::TCrvSQLCommand;

  // The statement classes override it.
  void Parse() override { CheckStatementEnd(); }

  // [MEMORY] [database-file "."] table [[AS] alias] [PASSWORD "text"] at the current token.
  void ParseTarget();
  // "(" column-definition | key-clause {"," ...} ")"; the ")" stays current.
  void ParseColumnList();
  // 30246 "Unexpected token" when a token follows the current one; otherwise false.
  bool CheckStatementEnd();
  // A table component for the target (through a private database component for another
  // file). withColumns: the component's advanced field definitions are the parsed columns.
  void OpenTargetTable(TCrvDataSet* query, std::unique_ptr<TCrvTable>& table, std::unique_ptr<TCrvDatabase>& database,
                       bool withColumns);
  // Copies the column's given attributes into def.
  static void ApplyColumnDef(TCrvAdvFieldDef& def, const TSQLFieldDef& column);
  // The parsed keys and indexes into the component's advanced and restructure index
  // definitions, unnamed ones named after their kind and columns.
  void BuildIndexDefs(TCrvTable& table);

  UnicodeString Password;
  UnicodeString DatabaseFileName;
  UnicodeString TableName;
  UnicodeString Alias;
  TSQLFieldDefs Columns;
  std::vector<TCrvIndex> Indexes;

 protected:
  // Raises code "Token '%s' expected, but '%s' found" at the current token.
  [[noreturn]] void RaiseTokenExpected(Int32 code, const char16_t* expected) const;
  // The token after the current one is that reserved word.
  bool PeekIsWord(const char16_t* word) const;
  // 30246 "Unexpected token" for a token left after a table reference (which stops at the
  // first token it does not use); otherwise false.
  bool CheckNothingAfterTarget();

 private:
  void ParseDataType(TSQLFieldDef& column);
  void ParseAutoincOptions(TSQLFieldDef& column);
  Int64 ParseInteger();
  void ParseNullability(TSQLFieldDef& column);
  bool ParseDefault(TSQLFieldDef& column, bool& consumed);
  bool ParseBound(TSQLFieldDef& column);
  bool ParseColumnKey(TSQLFieldDef& column);
  bool ParsePrimaryKeyClause();
  bool ParseIndexClause();
  void ParseIndexColumns(TCrvIndex& index);
};

class TCrvDDLCreateTable : public TCrvDDLTableManipulation {
 public:
  using TCrvDDLTableManipulation::TCrvDDLTableManipulation;
  // [IF NOT EXISTS] table-reference column-list, and nothing after it.
  void Parse() override;
  // 30247 for an existing table without IF NOT EXISTS; 30248 around a failed creation.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
  bool IfNotExists = false;
};

class TCrvDDLDropTable : public TCrvDDLTableManipulation {
 public:
  using TCrvDDLTableManipulation::TCrvDDLTableManipulation;
  // [IF EXISTS] table-reference, and nothing after it.
  void Parse() override;
  // A missing table is no error; 30250 around any failure.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
};

class TCrvDDLTruncateTable : public TCrvDDLTableManipulation {
 public:
  using TCrvDDLTableManipulation::TCrvDDLTableManipulation;
  // [TABLE] table-reference, and nothing after it.
  void Parse() override;
  // Every record goes, the structure stays; 30491 around any failure.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;
};

class TCrvDDLAlterTable : public TCrvDDLTableManipulation {
 public:
  enum : Byte { actAdd = 0, actDrop = 1, actModify = 2, actRenameColumn = 3, actRenameTable = 4 };

  using TCrvDDLTableManipulation::TCrvDDLTableManipulation;
  // table-reference, then ADD column-list, MODIFY column-list, DROP ( | COLUMN names,
  // RENAME [COLUMN] old TO new, or RENAME TO new-table-name.
  void Parse() override;
  // ADD, DROP and MODIFY rebuild the table from the changed definitions; every failure is
  // raised again as 30265.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  Byte Action = actAdd;
  std::vector<UnicodeString> DropNames;
  std::vector<UnicodeString> OldNames;
  std::vector<UnicodeString> NewNames;
  UnicodeString NewTableName;
};

class TCrvDDLRenameTable : public TCrvDDLAlterTable {
 public:
  using TCrvDDLAlterTable::TCrvDDLAlterTable;
  // table-reference TO new-table-name.
  void Parse() override;
};

class TCrvDDLCreateIndex : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  // [UNIQUE] INDEX name ON table-reference "(" column [options] {"," column [options]} ")".
  void Parse() override;
  // The table component's AddIndex; its errors pass through unchanged.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  bool Unique = false;
  UnicodeString IndexName;
  UnicodeString DatabaseFileName;
  UnicodeString TableName;
  UnicodeString Alias;
  UnicodeString Password;
  bool InMemory = false;
  std::vector<TCrvIndexField> Columns;
};

class TCrvDDLDropIndex : public TCrvSQLCommand {
 public:
  using TCrvSQLCommand::TCrvSQLCommand;
  // [MEMORY] [database-file "."] table "." index [PASSWORD "text"].
  void Parse() override;
  // The table component's DeleteIndex; its errors pass through unchanged.
  void Execute(TCrvDataSet* query, bool top, TCrvCursor* outerCursor, TCrvAO* outerAO, bool& resultIsReadOnly,
               bool live) override;

  UnicodeString IndexName;
  UnicodeString DatabaseFileName;
  UnicodeString TableName;
  UnicodeString Alias;
  UnicodeString Password;
  bool InMemory = false;
};

// The command class of a schema statement kind; empty for the other kinds. The processor's
// dispatch starts with these installed.
TCrvSQLCommandFactory DDLCommandFactory(TCrvSQLStatementKind kind);
// Installs the schema statements' classes with the processor's dispatch again (removes them
// when remove is set).
void RegisterDDLCommands(bool remove = false);

}  // namespace crv
