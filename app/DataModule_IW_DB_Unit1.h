// The result database module: every saved analysis is one encrypted database file of the
// engine with five tables -- the summary, the registry keys and their values, the folders
// and their files. The save dialog creates and writes a file, the review page reads it.
//
// The module owns the engine's database and table components; each operation sets the
// connection up, binds the tables it uses, does its work and closes everything again.
// Engine errors (a file that cannot be created or opened, a wrong password, a damaged
// file) pass on to the caller; the components are closed on the way out so that the next
// operation starts from a closed module.
#pragma once

#include <array>
#include <memory>

#include "app/Unit_IWGlobal.h"
#include "framework/rtl/Components.h"

namespace crv {
class TCrvDatabase;
class TCrvQuery;
class TCrvTable;
}  // namespace crv

namespace altrovo {

class TDataModule_IW_DB : public fw::TComponent {
 public:
  explicit TDataModule_IW_DB(fw::TComponent* owner);
  ~TDataModule_IW_DB() override;

  // Creates the file when it does not exist, and every one of the five tables that does
  // not exist in it; existing tables keep their rows.
  bool CreateResultDatabase(const UnicodeString& fileName);
  // Replaces the single summary row.
  bool WriteInfo(const UnicodeString& fileName, const TIWInfoRecord& info);
  // Appends one key row per change record and one value row per value.
  bool WriteRegChanges(const TIWRegChanges& changes, const UnicodeString& fileName);
  // Appends one folder row per change record and one file row per file.
  bool WriteFileChanges(const TIWFileChanges& changes, const UnicodeString& fileName);
  // The four readers open the file for reading only, shared with other readers and
  // writers: listing and reviewing never write to a saved analysis.
  // Append one change record per key (folder) row with its values (files), in table
  // order. False, with the list untouched, when the file does not exist.
  bool ReadRegChanges(const UnicodeString& fileName, TIWRegChanges& changes);
  bool ReadFileChanges(const UnicodeString& fileName, TIWFileChanges& changes);
  // Clears the record, then fills the name, the analysis time and the counters.
  bool ReadInfo(const UnicodeString& fileName, TIWInfoRecord& info);
  // The analysis name stored in the file; empty when the summary row is missing. A name
  // that cannot be read raises the engine's error, as every other failed read does.
  bool ReadProtocolName(const UnicodeString& fileName, UnicodeString& protocolName);

  // The components, as the form places them.
  crv::TCrvDatabase* CrvDatabase_Changes = nullptr;
  crv::TCrvTable* CrvTable_Info = nullptr;
  crv::TCrvTable* CrvTable_RegistryKeys = nullptr;
  crv::TCrvTable* CrvTable_RegistryValues = nullptr;
  crv::TCrvTable* CrvTable_Filesystem_Folders = nullptr;
  crv::TCrvTable* CrvTable_Filesystem_Files = nullptr;
  // The change lists are saved in transactions that hold at most about this many bytes of
  // changed pages each (a commit follows as soon as a row takes them past it), so that a
  // large analysis neither commits every row alone nor holds the whole file in memory;
  // the last commit of each list flushes the file to the disk. Tests lower it.
  fw::Int64 MaxTransactionBytes = fw::Int64{32} << 20;
  // Placed on the module beside the others; no operation uses them.
  crv::TCrvDatabase* CrvDatabase_ChangesNames = nullptr;
  crv::TCrvTable* CrvTable_ChangesNames = nullptr;
  crv::TCrvQuery* CrvQuery_RegValues = nullptr;
  crv::TCrvQuery* CrvQuery_Files = nullptr;

 private:
  enum class TAccess { Read, Write };
  // The connection settings every operation starts with.
  void SetConnection(const UnicodeString& fileName, bool multiUserOff, TAccess access);
  void BindTable(crv::TCrvTable* table, const char16_t* tableName);
  // Read: the file and its tables read-only and shared; Write: writable and exclusive.
  void SetAccess(TAccess access);
  // The five tables of a result file, in the order they are created.
  std::array<crv::TCrvTable*, 5> ResultTables() const;
  // Field and index definitions of one of the five tables into the table component.
  void DefineTable(crv::TCrvTable* table, int tableNo);
};

// The program's one result module (made at start-up).
extern TDataModule_IW_DB* DataModule_IW_DB;

// The fixed settings of every result file.
inline constexpr const char16_t* ResultDatabaseName = u"iw_changes_db";
inline constexpr const char16_t* ResultDatabaseVersion = u"1.00";

}  // namespace altrovo
