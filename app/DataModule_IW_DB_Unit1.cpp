#include "app/DataModule_IW_DB_Unit1.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "framework/db/DataSet.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace altrovo {

TDataModule_IW_DB* DataModule_IW_DB = nullptr;

using fw::Int32;
using fw::TField;

namespace {

// Every result file carries the same password; the file is encrypted with it so that the
// analysis is not readable by other tools, not to keep it from the user.
constexpr const char16_t* kPassword = u"r7#kq=mz2!vb_tod";
constexpr fw::Byte kEncryptionId = 1;  // Rijndael, 256-bit key from the password
constexpr Int32 kPageSize = 8192;
// The pages a reader of a result file keeps in the engine's cache (8 MB of 8 KB pages).
// A reader walks each table once, so pages it has passed are not asked for again; held,
// a large result's every page would take memory of its own, and the first load of a
// process pays for each such page the system gives it: a 100,000-row result took about
// twice as long to read as a later load of it, which finds that memory given back.
constexpr Int32 kReaderCachePages = 1024;

constexpr const char16_t* kInfoTable = u"table_info";
constexpr const char16_t* kKeyTable = u"table_keylist";
constexpr const char16_t* kValueTable = u"table_valuelist";
constexpr const char16_t* kFolderTable = u"table_folderlist";
constexpr const char16_t* kFileTable = u"table_fileslist";

// ---- Schema -------------------------------------------------------------------------------

struct TColumn {
  const char16_t* Name;
  crv::TCrvAdvancedFieldType Type;
  bool Required;
};

struct TIndex {
  const char16_t* Name;
  const char16_t* Field;
  bool Primary;  // else a non-unique descending index
};

struct TTableSchema {
  const char16_t* Name;
  std::vector<TColumn> Columns;
  std::vector<TIndex> Indexes;
};

using crv::adtAutoInc;
using crv::adtBlob;
using crv::adtByte;
using crv::adtDateTime;
using crv::adtFloat;
using crv::adtInteger;
using crv::adtLargeInt;
using crv::adtWideMemo;

// The five tables in the order they are created. The last-write times of files are kept
// as floating-point values: a date-time column keeps whole milliseconds only, and file
// times are finer than that.
const std::vector<TTableSchema>& Schema() {
  static const std::vector<TTableSchema> schema = {
      {kInfoTable,
       {{u"info_idxID", adtAutoInc, true},
        {u"dbversion", adtWideMemo, false},
        {u"protocolname", adtWideMemo, false},
        {u"protocoltime", adtDateTime, false},
        {u"protocolfoldersadded", adtInteger, false},
        {u"protocolfoldersdeleted", adtInteger, false},
        {u"protocolfilesadded", adtInteger, false},
        {u"protocolfilesdeleted", adtInteger, false},
        {u"protocolfilesmodified", adtInteger, false},
        {u"protocolregkeysadded", adtInteger, false},
        {u"protocolregkeysdeleted", adtInteger, false},
        {u"protocolregvaluesadded", adtInteger, false},
        {u"protocolregvaluesdeleted", adtInteger, false},
        {u"protocolregvaluesmodified", adtInteger, false},
        {u"protocolinifileadded", adtInteger, false},
        {u"protocolinifiledeleted", adtInteger, false},
        {u"protocolinifilemodified", adtInteger, false}},
       {{u"idx_info_Primary", u"info_idxID", true}}},
      {kKeyTable,
       {{u"keylist_idxID", adtAutoInc, false},
        {u"RootKey", adtWideMemo, false},
        {u"KeyName", adtWideMemo, false},
        {u"KeyChangeStatus", adtByte, false}},
       {{u"idx_keylist_Primary", u"keylist_idxID", true}}},
      {kValueTable,
       {{u"values_idxID", adtAutoInc, false},
        {u"values_FremdID", adtInteger, true},
        {u"ValueName", adtWideMemo, false},
        {u"ValueChangeStatus", adtByte, false},
        {u"DataType0", adtInteger, false},
        {u"DataType1", adtInteger, false},
        {u"DataSize0", adtInteger, false},
        {u"DataSize1", adtInteger, false},
        {u"ValStr0", adtWideMemo, false},
        {u"ValStr1", adtWideMemo, false},
        {u"ValDWORD0", adtInteger, false},
        {u"ValDWORD1", adtInteger, false},
        {u"ValBytes0", adtBlob, false},
        {u"ValBytes1", adtBlob, false},
        {u"ValBytesHexStr0", adtWideMemo, false},
        {u"ValBytesHexStr1", adtWideMemo, false},
        {u"ValMulti0", adtWideMemo, false},
        {u"ValMulti1", adtWideMemo, false},
        {u"ValMultiHexStr0", adtWideMemo, false},
        {u"ValMultiHexStr1", adtWideMemo, false}},
       {{u"idx_junctions_Primary", u"values_idxID", true}, {u"idx_junctions_FremdID", u"values_FremdID", false}}},
      {kFolderTable,
       {{u"folderlist_idxID", adtAutoInc, false},
        {u"FolderName", adtWideMemo, false},
        {u"FolderChangeStatus", adtByte, false}},
       {{u"idx_folderlist_Primary", u"folderlist_idxID", true}}},
      {kFileTable,
       {{u"fileslist_idxID", adtAutoInc, false},
        {u"fileslist_FremdID", adtInteger, true},
        {u"FileName", adtWideMemo, false},
        {u"FileChangeStatus", adtByte, false},
        {u"FileSize0", adtLargeInt, false},
        {u"FileSize1", adtLargeInt, false},
        {u"ModifiedTime0", adtFloat, false},
        {u"ModifiedTime1", adtFloat, false},
        {u"ModifiedTimeStr0", adtWideMemo, false},
        {u"ModifiedTimeStr1", adtWideMemo, false},
        {u"Attrib0", adtInteger, false},
        {u"Attrib1", adtInteger, false},
        {u"AttribStr0", adtWideMemo, false},
        {u"AttribStr1", adtWideMemo, false},
        {u"Version0", adtWideMemo, false},
        {u"Version1", adtWideMemo, false},
        {u"CRC0", adtWideMemo, false},
        {u"CRC1", adtWideMemo, false}},
       {{u"idx_files_Primary", u"fileslist_idxID", true}, {u"idx_files_FremdID", u"fileslist_FremdID", false}}},
  };
  return schema;
}

// ---- Helpers ------------------------------------------------------------------------------

// Closes what an operation opened, on every way out. On the normal way the operation has
// closed everything itself in its own order and this does nothing; when an engine error
// passes through, the tables and the database are closed before the error goes on, so
// that the file is not left open and locked.
class TCloseGuard {
 public:
  TCloseGuard(crv::TCrvDatabase* database, std::initializer_list<crv::TCrvTable*> tables)
      : database_(database), tables_(tables) {}
  TCloseGuard(const TCloseGuard&) = delete;
  TCloseGuard& operator=(const TCloseGuard&) = delete;
  ~TCloseGuard() {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
      try {
        (*it)->Close();
      } catch (...) {  // the error that brought us here is the one to report
      }
    }
    try {
      database_->Close();
    } catch (...) {
    }
  }

 private:
  crv::TCrvDatabase* database_;
  std::vector<crv::TCrvTable*> tables_;
};

Int32 AsInt32(fw::Cardinal value) { return static_cast<Int32>(value); }
fw::Cardinal AsCardinal(Int32 value) { return static_cast<fw::Cardinal>(value); }
fw::Byte AsByte(Int32 value) { return static_cast<fw::Byte>(value); }

// The column's new bytes, handed to the data set whole.
void WriteBlob(TField* field, std::span<const fw::Byte> bytes) { field->SetData(bytes); }

// The column's bytes; empty when it holds nothing. The data set reads the value whole, as
// its stream would give it.
std::vector<fw::Byte> ReadBlob(TField* field) { return field->AsBytes(); }

// The rows of one change list, saved in transactions of bounded size: the rows come as the
// list has them, one post each, with the same ids; a transaction is committed (without
// a flush) once the pages it holds reach the bound, and the last one is committed with a
// flush, so that the list is on the disk when the save returns. An error on the way
// leaves the open transaction to the database's close, which rolls it back.
class TSaveTransactions {
 public:
  TSaveTransactions(crv::TCrvDatabase& database, fw::Int64 maxBytes) : database_(database), maxBytes_(maxBytes) {
    database_.StartTransaction();
  }
  TSaveTransactions(const TSaveTransactions&) = delete;
  TSaveTransactions& operator=(const TSaveTransactions&) = delete;
  // After each posted row.
  void Posted() {
    if (database_.GetTransactionPageBytes() < maxBytes_) return;
    database_.Commit(false);
    database_.StartTransaction();
  }
  void Finish() { database_.Commit(true); }

 private:
  crv::TCrvDatabase& database_;
  fw::Int64 maxBytes_;
};

// Maps the id of a parent row (key or folder) to the records made from it. Ids are unique
// in a sound file; a damaged one may repeat them, and then every record of that id gets
// the child rows, as a match by comparison would give them.
class TParentIndex {
 public:
  void Add(Int32 id, std::size_t record) {
    next_.push_back(kNone);
    auto [it, inserted] = ends_.try_emplace(id, record, record);
    if (!inserted) {
      next_[it->second.second - base_] = record;
      it->second.second = record;
    }
  }
  void SetBase(std::size_t base) { base_ = base; }
  template <class F>
  void ForEach(Int32 id, F f) const {
    auto it = ends_.find(id);
    if (it == ends_.end()) return;
    for (std::size_t r = it->second.first; r != kNone; r = next_[r - base_]) f(r);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::unordered_map<Int32, std::pair<std::size_t, std::size_t>> ends_;  // first and last record of an id
  std::vector<std::size_t> next_;  // by record - base: the next record of the same id
  std::size_t base_ = 0;
};

// Child rows come grouped by parent as the writer stores them, and parents have much the
// same number of children: a parent's list gets room for as many as the list filled before
// it had (within a bound, so that rows of parents taking turns cannot make every list
// large) as its first child comes, rather than moving its records at every growth.
class TChildRoom {
 public:
  template <class Parents>
  void Prepare(Parents& parents, std::size_t record, auto member) {
    if (record == last_) return;
    if (last_ != kNone) hint_ = std::min((parents[last_].*member).size(), kMostRoom);
    last_ = record;
    auto& list = parents[record].*member;
    if (list.empty()) list.reserve(hint_);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMostRoom = 64;
  std::size_t last_ = kNone;
  std::size_t hint_ = 0;
};

}  // namespace

// ---- The module ---------------------------------------------------------------------------

TDataModule_IW_DB::TDataModule_IW_DB(fw::TComponent* owner) : fw::TComponent(owner) {
  SetName(u"DataModule_IW_DB");
  auto database = [this](const char16_t* name) {
    auto* d = new crv::TCrvDatabase(this);
    d->SetName(name);
    d->Exclusive = true;
    d->MaxConnections = 5;
    d->MultiUser = false;
    d->SetSessionName(u"Default");
    return d;
  };
  auto table = [this](const char16_t* name) {
    auto* t = new crv::TCrvTable(this);
    t->SetName(name);
    t->Exclusive = false;
    t->SetInMemory(false);
    t->SetReadOnly(false);
    return t;
  };
  CrvDatabase_Changes = database(u"CrvDatabase_Changes");
  CrvTable_Info = table(u"CrvTable_Info");
  CrvTable_RegistryKeys = table(u"CrvTable_RegistryKeys");
  CrvTable_RegistryValues = table(u"CrvTable_RegistryValues");
  CrvTable_Filesystem_Folders = table(u"CrvTable_Filesystem_Folders");
  CrvTable_Filesystem_Files = table(u"CrvTable_Filesystem_Files");
  CrvDatabase_ChangesNames = database(u"CrvDatabase_ChangesNames");
  CrvTable_ChangesNames = table(u"CrvTable_ChangesNames");
  CrvQuery_RegValues = new crv::TCrvQuery(this);
  CrvQuery_RegValues->SetName(u"CrvQuery_RegValues");
  CrvQuery_Files = new crv::TCrvQuery(this);
  CrvQuery_Files->SetName(u"CrvQuery_Files");
}

TDataModule_IW_DB::~TDataModule_IW_DB() {
  // Data sets first, so that no table outlives the database it is bound to.
  delete CrvQuery_Files;
  delete CrvQuery_RegValues;
  for (crv::TCrvTable* t : {CrvTable_ChangesNames, CrvTable_Filesystem_Files, CrvTable_Filesystem_Folders,
                            CrvTable_RegistryValues, CrvTable_RegistryKeys, CrvTable_Info})
    delete t;
  delete CrvDatabase_ChangesNames;
  delete CrvDatabase_Changes;
}

void TDataModule_IW_DB::SetConnection(const UnicodeString& fileName, bool multiUserOff, TAccess access) {
  CrvDatabase_Changes->SetDatabaseName(ResultDatabaseName);
  CrvDatabase_Changes->SetDatabaseFileName(fileName);
  CrvDatabase_Changes->Password = kPassword;
  if (multiUserOff) CrvDatabase_Changes->MultiUser = false;
  // A reader opens the file for reading only and lets others read and write it meanwhile:
  // an open for writing would write to the file (and so give it a new time stamp) even
  // when nothing in it changes, could not open a file marked read-only or one another
  // program holds open, and would hold every other reader off. The component keeps what
  // the last open found (a file marked read-only makes it read-only), so each operation
  // sets these settings afresh; so do the tables, which an open of a read-only file makes
  // read-only as well.
  SetAccess(access);
}

void TDataModule_IW_DB::SetAccess(TAccess access) {
  const bool reading = access == TAccess::Read;
  CrvDatabase_Changes->SetReadOnly(reading);
  CrvDatabase_Changes->Exclusive = !reading;
  for (crv::TCrvTable* t : ResultTables()) t->SetReadOnly(reading);
}

std::array<crv::TCrvTable*, 5> TDataModule_IW_DB::ResultTables() const {
  return {CrvTable_Info, CrvTable_RegistryKeys, CrvTable_RegistryValues, CrvTable_Filesystem_Folders,
          CrvTable_Filesystem_Files};
}

void TDataModule_IW_DB::BindTable(crv::TCrvTable* table, const char16_t* tableName) {
  table->SetDatabaseName(ResultDatabaseName);
  table->SetTableName(tableName);
}

void TDataModule_IW_DB::DefineTable(crv::TCrvTable* table, int tableNo) {
  const TTableSchema& s = Schema()[static_cast<std::size_t>(tableNo)];
  BindTable(table, s.Name);
  table->AdvFieldDefs().Clear();
  for (const TColumn& c : s.Columns) table->AdvFieldDefs().Add(c.Name, c.Type, 0, c.Required, 0, 0);
  table->AdvIndexDefs().Clear();
  for (const TIndex& i : s.Indexes) {
    const fw::TIndexOptions options =
        i.Primary ? fw::TIndexOptions{fw::TIndexOption::ixPrimary} : fw::TIndexOptions{fw::TIndexOption::ixDescending};
    table->AdvIndexDefs().Add(i.Name, i.Field, options, false, u"", u"", u"");
  }
}

bool TDataModule_IW_DB::CreateResultDatabase(const UnicodeString& fileName) {
  CrvDatabase_Changes->SetDatabaseName(ResultDatabaseName);
  CrvDatabase_Changes->SetDatabaseFileName(fileName);
  CrvDatabase_Changes->Password = kPassword;
  SetAccess(TAccess::Write);
  CrvDatabase_Changes->CipherID = kEncryptionId;
  CrvDatabase_Changes->PageSize = kPageSize;
  const std::array<crv::TCrvTable*, 5> tables = ResultTables();
  TCloseGuard guard(CrvDatabase_Changes, {tables[0], tables[1], tables[2], tables[3], tables[4]});
  if (!CrvDatabase_Changes->DatabaseFileExists()) CrvDatabase_Changes->CreateDatabase();
  for (int i = 0; i < 5; ++i) {
    DefineTable(tables[i], i);
    if (!tables[i]->GetExists()) tables[i]->CreateTable();
    tables[i]->Close();
  }
  CrvDatabase_Changes->Close();
  return true;
}

bool TDataModule_IW_DB::WriteInfo(const UnicodeString& fileName, const TIWInfoRecord& info) {
  SetConnection(fileName, true, TAccess::Write);
  crv::TCrvTable* t = CrvTable_Info;
  BindTable(t, kInfoTable);
  TCloseGuard guard(CrvDatabase_Changes, {t});
  CrvDatabase_Changes->Open();
  t->EmptyTable();
  t->Open();
  t->Insert();
  t->FieldByName(u"dbversion")->SetAsWideString(ResultDatabaseVersion);
  t->FieldByName(u"protocolname")->SetAsWideString(info.ProtocolName);
  t->FieldByName(u"protocoltime")->SetAsDateTime(info.AnalysisTime);
  t->FieldByName(u"protocolfoldersadded")->SetAsInteger(info.FoldersAdded);
  t->FieldByName(u"protocolfoldersdeleted")->SetAsInteger(info.FoldersDeleted);
  t->FieldByName(u"protocolfilesadded")->SetAsInteger(info.FilesAdded);
  t->FieldByName(u"protocolfilesdeleted")->SetAsInteger(info.FilesDeleted);
  t->FieldByName(u"protocolfilesmodified")->SetAsInteger(info.FilesModified);
  t->FieldByName(u"protocolregkeysadded")->SetAsInteger(info.RegKeysAdded);
  t->FieldByName(u"protocolregkeysdeleted")->SetAsInteger(info.RegKeysDeleted);
  t->FieldByName(u"protocolregvaluesadded")->SetAsInteger(info.RegValuesAdded);
  t->FieldByName(u"protocolregvaluesdeleted")->SetAsInteger(info.RegValuesDeleted);
  t->FieldByName(u"protocolregvaluesmodified")->SetAsInteger(info.RegValuesModified);
  t->FieldByName(u"protocolinifileadded")->SetAsInteger(info.IniFileAdded);
  t->FieldByName(u"protocolinifiledeleted")->SetAsInteger(info.IniFileDeleted);
  t->FieldByName(u"protocolinifilemodified")->SetAsInteger(info.IniFileModified);
  t->Post();
  t->Close();
  CrvDatabase_Changes->Close();
  return true;
}

namespace {

// The value table's fields, looked up once per operation.
struct TValueFields {
  TField* FremdID;
  TField* Name;
  TField* Status;
  TField* DataType[2];
  TField* DataSize[2];
  TField* ValStr[2];
  TField* ValDWORD[2];
  TField* ValBytes[2];
  TField* ValBytesHexStr[2];
  TField* ValMulti[2];
  TField* ValMultiHexStr[2];

  explicit TValueFields(crv::TCrvTable* t) {
    FremdID = t->FieldByName(u"values_FremdID");
    Name = t->FieldByName(u"ValueName");
    Status = t->FieldByName(u"ValueChangeStatus");
    const char16_t* sideNo[2] = {u"0", u"1"};
    for (int s = 0; s < 2; ++s) {
      DataType[s] = t->FieldByName(UnicodeString(u"DataType") + sideNo[s]);
      DataSize[s] = t->FieldByName(UnicodeString(u"DataSize") + sideNo[s]);
      ValStr[s] = t->FieldByName(UnicodeString(u"ValStr") + sideNo[s]);
      ValDWORD[s] = t->FieldByName(UnicodeString(u"ValDWORD") + sideNo[s]);
      ValBytes[s] = t->FieldByName(UnicodeString(u"ValBytes") + sideNo[s]);
      ValBytesHexStr[s] = t->FieldByName(UnicodeString(u"ValBytesHexStr") + sideNo[s]);
      ValMulti[s] = t->FieldByName(UnicodeString(u"ValMulti") + sideNo[s]);
      ValMultiHexStr[s] = t->FieldByName(UnicodeString(u"ValMultiHexStr") + sideNo[s]);
    }
  }
};

struct TFileFields {
  TField* FremdID;
  TField* Name;
  TField* Status;
  TField* FileSize[2];
  TField* ModifiedTime[2];
  TField* ModifiedTimeStr[2];
  TField* Attrib[2];
  TField* AttribStr[2];
  TField* Version[2];
  TField* CRC[2];

  explicit TFileFields(crv::TCrvTable* t) {
    FremdID = t->FieldByName(u"fileslist_FremdID");
    Name = t->FieldByName(u"FileName");
    Status = t->FieldByName(u"FileChangeStatus");
    const char16_t* sideNo[2] = {u"0", u"1"};
    for (int s = 0; s < 2; ++s) {
      FileSize[s] = t->FieldByName(UnicodeString(u"FileSize") + sideNo[s]);
      ModifiedTime[s] = t->FieldByName(UnicodeString(u"ModifiedTime") + sideNo[s]);
      ModifiedTimeStr[s] = t->FieldByName(UnicodeString(u"ModifiedTimeStr") + sideNo[s]);
      Attrib[s] = t->FieldByName(UnicodeString(u"Attrib") + sideNo[s]);
      AttribStr[s] = t->FieldByName(UnicodeString(u"AttribStr") + sideNo[s]);
      Version[s] = t->FieldByName(UnicodeString(u"Version") + sideNo[s]);
      CRC[s] = t->FieldByName(UnicodeString(u"CRC") + sideNo[s]);
    }
  }
};

}  // namespace

bool TDataModule_IW_DB::WriteRegChanges(const TIWRegChanges& changes, const UnicodeString& fileName) {
  SetConnection(fileName, true, TAccess::Write);
  crv::TCrvTable* keys = CrvTable_RegistryKeys;
  crv::TCrvTable* values = CrvTable_RegistryValues;
  BindTable(keys, kKeyTable);
  BindTable(values, kValueTable);
  TCloseGuard guard(CrvDatabase_Changes, {keys, values});
  CrvDatabase_Changes->Open();
  keys->Open();
  values->Open();
  TField* keyId = keys->FieldByName(u"keylist_idxID");
  TField* rootKey = keys->FieldByName(u"RootKey");
  TField* keyName = keys->FieldByName(u"KeyName");
  TField* keyStatus = keys->FieldByName(u"KeyChangeStatus");
  const TValueFields f(values);
  TSaveTransactions transactions(*CrvDatabase_Changes, MaxTransactionBytes);
  for (const TIWRegChangeRecord& record : changes) {
    keys->Insert();
    rootKey->SetAsWideString(record.RootKey);
    keyName->SetAsWideString(record.KeyName);
    keyStatus->SetAsInteger(record.KeyChangeStatus);
    keys->Post();
    const Int32 id = keyId->AsInteger();
    transactions.Posted();
    for (const TIWRegSingleValue& v : record.Values) {
      ProcessPendingMessages();
      values->Insert();
      f.FremdID->SetAsInteger(id);
      f.Name->SetAsWideString(v.ValueName);
      f.Status->SetAsInteger(v.ValueChangeStatus);
      f.DataType[0]->SetAsInteger(AsInt32(v.DataType[0]));
      f.DataType[1]->SetAsInteger(AsInt32(v.DataType[1]));
      f.DataSize[0]->SetAsInteger(AsInt32(v.DataSize[0]));
      f.DataSize[1]->SetAsInteger(AsInt32(v.DataSize[1]));
      f.ValStr[0]->SetAsWideString(v.ValStr[0]);
      f.ValStr[1]->SetAsWideString(v.ValStr[1]);
      f.ValDWORD[0]->SetAsInteger(AsInt32(v.ValDWORD[0]));
      f.ValDWORD[1]->SetAsInteger(AsInt32(v.ValDWORD[1]));
      for (int s = 0; s < 2; ++s)
        if (!v.ValBytes[s].empty()) WriteBlob(f.ValBytes[s], v.ValBytes[s]);
      f.ValBytesHexStr[0]->SetAsWideString(v.ValBytesHexStr[0]);
      f.ValBytesHexStr[1]->SetAsWideString(v.ValBytesHexStr[1]);
      for (int s = 0; s < 2; ++s)
        if (v.ValMulti[s]) f.ValMulti[s]->SetAsWideString(v.ValMulti[s]->Text());
      f.ValMultiHexStr[0]->SetAsWideString(v.ValMultiHexStr[0]);
      f.ValMultiHexStr[1]->SetAsWideString(v.ValMultiHexStr[1]);
      values->Post();
      transactions.Posted();
    }
  }
  transactions.Finish();
  values->Close();
  keys->Close();
  CrvDatabase_Changes->Close();
  return true;
}

bool TDataModule_IW_DB::WriteFileChanges(const TIWFileChanges& changes, const UnicodeString& fileName) {
  SetConnection(fileName, true, TAccess::Write);
  crv::TCrvTable* folders = CrvTable_Filesystem_Folders;
  crv::TCrvTable* files = CrvTable_Filesystem_Files;
  BindTable(folders, kFolderTable);
  BindTable(files, kFileTable);
  TCloseGuard guard(CrvDatabase_Changes, {folders, files});
  CrvDatabase_Changes->Open();
  folders->Open();
  files->Open();
  TField* folderId = folders->FieldByName(u"folderlist_idxID");
  TField* folderName = folders->FieldByName(u"FolderName");
  TField* folderStatus = folders->FieldByName(u"FolderChangeStatus");
  const TFileFields f(files);
  TSaveTransactions transactions(*CrvDatabase_Changes, MaxTransactionBytes);
  for (const TIWFileChangeRecord& record : changes) {
    folders->Insert();
    folderName->SetAsWideString(record.FolderName);
    folderStatus->SetAsInteger(record.FolderChangeStatus);
    folders->Post();
    const Int32 id = folderId->AsInteger();
    transactions.Posted();
    for (const TIWFileSingleData& file : record.Files) {
      ProcessPendingMessages();
      files->Insert();
      f.FremdID->SetAsInteger(id);
      f.Name->SetAsWideString(file.FileName);
      f.Status->SetAsInteger(file.FileChangeStatus);
      f.FileSize[0]->SetAsLargeInt(file.FileSize[0]);
      f.FileSize[1]->SetAsLargeInt(file.FileSize[1]);
      f.ModifiedTime[0]->SetAsFloat(file.ModifiedTime[0]);
      f.ModifiedTime[1]->SetAsFloat(file.ModifiedTime[1]);
      f.ModifiedTimeStr[0]->SetAsWideString(file.ModifiedTimeStr[0]);
      f.ModifiedTimeStr[1]->SetAsWideString(file.ModifiedTimeStr[1]);
      f.Attrib[0]->SetAsInteger(AsInt32(file.Attrib[0]));
      f.Attrib[1]->SetAsInteger(AsInt32(file.Attrib[1]));
      f.AttribStr[0]->SetAsWideString(file.AttribStr[0]);
      f.AttribStr[1]->SetAsWideString(file.AttribStr[1]);
      f.Version[0]->SetAsWideString(TIWFileSingleData::Version[0]);
      f.Version[1]->SetAsWideString(TIWFileSingleData::Version[1]);
      f.CRC[0]->SetAsWideString(TIWFileSingleData::CRC[0]);
      f.CRC[1]->SetAsWideString(TIWFileSingleData::CRC[1]);
      files->Post();
      transactions.Posted();
    }
  }
  transactions.Finish();
  files->Close();
  folders->Close();
  CrvDatabase_Changes->Close();
  return true;
}

// The readers give every parent row its child rows in the table's order, as a walk of
// the whole child table per parent row would, but in one walk of each table: the parent
// rows first, remembered by id, then each child row to the records of its parent id.
bool TDataModule_IW_DB::ReadRegChanges(const UnicodeString& fileName, TIWRegChanges& changes) {
  if (!fw::os::FileExists(fileName)) return false;
  const crv::TCrvCacheBoundScope cacheBound(kReaderCachePages);
  SetConnection(fileName, true, TAccess::Read);
  crv::TCrvTable* keys = CrvTable_RegistryKeys;
  crv::TCrvTable* values = CrvTable_RegistryValues;
  BindTable(keys, kKeyTable);
  BindTable(values, kValueTable);
  TCloseGuard guard(CrvDatabase_Changes, {keys, values});
  CrvDatabase_Changes->Open();
  keys->Open();
  values->Open();

  TParentIndex parents;
  parents.SetBase(changes.size());
  {
    TField* keyId = keys->FieldByName(u"keylist_idxID");
    TField* rootKey = keys->FieldByName(u"RootKey");
    TField* keyName = keys->FieldByName(u"KeyName");
    TField* keyStatus = keys->FieldByName(u"KeyChangeStatus");
    keys->First();
    while (!keys->Eof()) {
      TIWRegChangeRecord& record = changes.emplace_back();
      record.RootKey = rootKey->AsWideString();
      record.KeyName = keyName->AsWideString();
      record.KeyChangeStatus = AsByte(keyStatus->AsInteger());
      parents.Add(keyId->AsInteger(), changes.size() - 1);
      keys->Next();
    }
  }

  const TValueFields f(values);
  TChildRoom room;
  values->First();
  while (!values->Eof()) {
    ProcessPendingMessages();
    parents.ForEach(f.FremdID->AsInteger(), [&](std::size_t r) {
      room.Prepare(changes, r, &TIWRegChangeRecord::Values);
      TIWRegSingleValue& v = changes[r].Values.emplace_back();
      v.ValueName = f.Name->AsWideString();
      v.ValueChangeStatus = AsByte(f.Status->AsInteger());
      for (int s = 0; s < 2; ++s) {
        v.DataType[s] = AsCardinal(f.DataType[s]->AsInteger());
        v.DataSize[s] = AsCardinal(f.DataSize[s]->AsInteger());
        v.ValStr[s] = f.ValStr[s]->AsWideString();
        v.ValDWORD[s] = AsCardinal(f.ValDWORD[s]->AsInteger());
        v.ValBytesHexStr[s] = f.ValBytesHexStr[s]->AsWideString();
        v.ValMultiHexStr[s] = f.ValMultiHexStr[s]->AsWideString();
        v.ValBytes[s] = ReadBlob(f.ValBytes[s]);
        const UnicodeString multi = f.ValMulti[s]->AsWideString();
        if (!multi.empty()) {
          v.ValMulti[s] = std::make_unique<fw::TStringList>();
          v.ValMulti[s]->SetText(multi);
        }
      }
    });
    values->Next();
  }
  values->Close();
  keys->Close();
  CrvDatabase_Changes->Close();
  return true;
}

bool TDataModule_IW_DB::ReadFileChanges(const UnicodeString& fileName, TIWFileChanges& changes) {
  if (!fw::os::FileExists(fileName)) return false;
  const crv::TCrvCacheBoundScope cacheBound(kReaderCachePages);
  SetConnection(fileName, true, TAccess::Read);
  crv::TCrvTable* folders = CrvTable_Filesystem_Folders;
  crv::TCrvTable* files = CrvTable_Filesystem_Files;
  BindTable(folders, kFolderTable);
  BindTable(files, kFileTable);
  TCloseGuard guard(CrvDatabase_Changes, {folders, files});
  CrvDatabase_Changes->Open();
  folders->Open();
  files->Open();

  TParentIndex parents;
  parents.SetBase(changes.size());
  {
    TField* folderId = folders->FieldByName(u"folderlist_idxID");
    TField* folderName = folders->FieldByName(u"FolderName");
    TField* folderStatus = folders->FieldByName(u"FolderChangeStatus");
    folders->First();
    while (!folders->Eof()) {
      TIWFileChangeRecord& record = changes.emplace_back();
      record.FolderName = folderName->AsWideString();
      record.FolderChangeStatus = AsByte(folderStatus->AsInteger());
      parents.Add(folderId->AsInteger(), changes.size() - 1);
      folders->Next();
    }
  }

  const TFileFields f(files);
  TChildRoom room;
  files->First();
  while (!files->Eof()) {
    ProcessPendingMessages();
    parents.ForEach(f.FremdID->AsInteger(), [&](std::size_t r) {
      room.Prepare(changes, r, &TIWFileChangeRecord::Files);
      TIWFileSingleData& file = changes[r].Files.emplace_back();
      file.FileName = f.Name->AsWideString();
      file.FileChangeStatus = AsByte(f.Status->AsInteger());
      for (int s = 0; s < 2; ++s) {
        file.FileSize[s] = f.FileSize[s]->AsLargeInt();
        file.ModifiedTime[s] = f.ModifiedTime[s]->AsFloat();
        file.ModifiedTimeStr[s] = f.ModifiedTimeStr[s]->AsWideString();
        file.Attrib[s] = AsCardinal(f.Attrib[s]->AsInteger());
        file.AttribStr[s] = f.AttribStr[s]->AsWideString();
        // Version and checksum texts are never filled by a scan: the record keeps no
        // place for them.
      }
    });
    files->Next();
  }
  files->Close();
  folders->Close();
  CrvDatabase_Changes->Close();
  return true;
}

bool TDataModule_IW_DB::ReadInfo(const UnicodeString& fileName, TIWInfoRecord& info) {
  InitInfoRecord(info);
  SetConnection(fileName, true, TAccess::Read);
  crv::TCrvTable* t = CrvTable_Info;
  BindTable(t, kInfoTable);
  TCloseGuard guard(CrvDatabase_Changes, {t});
  CrvDatabase_Changes->Open();
  t->Open();
  t->First();
  // Without a summary row (a save that ended before it) the record stays cleared, as a
  // read of the fields of no row gives nothing: the engine would refuse the memo fields.
  if (t->Eof()) {
    t->Close();
    CrvDatabase_Changes->Close();
    return true;
  }
  info.ProtocolName = t->FieldByName(u"protocolname")->AsWideString();
  info.AnalysisTime = t->FieldByName(u"protocoltime")->AsDateTime();
  info.FoldersAdded = t->FieldByName(u"protocolfoldersadded")->AsInteger();
  info.FoldersDeleted = t->FieldByName(u"protocolfoldersdeleted")->AsInteger();
  info.FilesAdded = t->FieldByName(u"protocolfilesadded")->AsInteger();
  info.FilesDeleted = t->FieldByName(u"protocolfilesdeleted")->AsInteger();
  info.FilesModified = t->FieldByName(u"protocolfilesmodified")->AsInteger();
  info.RegKeysAdded = t->FieldByName(u"protocolregkeysadded")->AsInteger();
  info.RegKeysDeleted = t->FieldByName(u"protocolregkeysdeleted")->AsInteger();
  info.RegValuesAdded = t->FieldByName(u"protocolregvaluesadded")->AsInteger();
  info.RegValuesDeleted = t->FieldByName(u"protocolregvaluesdeleted")->AsInteger();
  info.RegValuesModified = t->FieldByName(u"protocolregvaluesmodified")->AsInteger();
  info.IniFileAdded = t->FieldByName(u"protocolinifileadded")->AsInteger();
  info.IniFileDeleted = t->FieldByName(u"protocolinifiledeleted")->AsInteger();
  info.IniFileModified = t->FieldByName(u"protocolinifilemodified")->AsInteger();
  t->Close();
  CrvDatabase_Changes->Close();
  return true;
}

bool TDataModule_IW_DB::ReadProtocolName(const UnicodeString& fileName, UnicodeString& protocolName) {
  protocolName.clear();
  SetConnection(fileName, true, TAccess::Read);
  crv::TCrvTable* t = CrvTable_Info;
  BindTable(t, kInfoTable);
  TCloseGuard guard(CrvDatabase_Changes, {t});
  CrvDatabase_Changes->Open();
  t->Open();
  t->First();
  // Without a summary row there is no name. A name that cannot be read is the file's
  // failure like any other: the caller lists the file as unreadable rather than under an
  // empty name.
  if (!t->Eof()) protocolName = t->FieldByName(u"protocolname")->AsWideString();
  t->Close();
  CrvDatabase_Changes->Close();
  return true;
}

}  // namespace altrovo
