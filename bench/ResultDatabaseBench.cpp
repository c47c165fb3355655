// Saving and reading back one analysis through the result database module (an encrypted
// file with pages of 8192 bytes; each change list saved in transactions of bounded size
// and flushed to the disk at its end), beside SQLite doing the same in the same run: the
// same five tables with the same columns and indexes in a plain file of its own, every
// row inserted in one transaction, then every row read back into the same change lists. Each size has
// as many registry values as files (20 per key and per folder). Each size runs in rounds in
// which the two take turns at going first; prints the median seconds of both, the ratios
// (our time / SQLite's: below 1 we are faster) and our time per
// row, which stays flat when the time grows linearly with the rows.
// A plain program: `ResultDatabaseBench [--rounds=3] [--each] [--ours] [rows...]` (default 25000 50000
// 100000). --each prints every round's times in milliseconds too (for comparing programs run
// in turn); --ours leaves SQLite out (for profiles of the module alone). Environment:
// CRV_BENCH_CPU_TIME measures the process's CPU time instead of wall-clock time.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/BenchClock.h"
#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_IWGlobal.h"
#include "app/Unit_RegistryCompare.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

using namespace altrovo;
using fw::UnicodeString;

namespace {

using bench::Now;

// Children per parent in both trees: 25000 rows make 1250 keys with 20 values each and 1250
// folders with 20 files each.
constexpr int kPerParent = 20;

// Widens each char to one UTF-16 unit without decoding, which is right for ASCII text only.
UnicodeString U(const std::string& s) { return UnicodeString(s.begin(), s.end()); }

// ---- The analysis --------------------------------------------------------------------------------

TIWRegSingleValue MakeValue(long long i) {
  // The number alone decides everything, so every run saves the same data. The remainder by 3
  // gives a status of 1 to 3 and the remainder by 4 the kind of data; as 3 and 4 share no factor,
  // twelve values in a row cover every pairing. Value 5 has status 3 and holds the numbers 35 and
  // 36.
  TIWRegSingleValue v(U("Value" + std::to_string(i)), static_cast<fw::Byte>(1 + i % 3));
  switch (i % 4) {
    case 0:
      for (int side = 0; side < 2; ++side) {
        v.DataType[side] = rtSz;
        v.ValStr[side] = U("C:\\Program Files\\Vendor\\Product\\bin\\tool" + std::to_string(i + side) + ".exe");
        // Size in bytes with the terminating zero, two bytes per unit: the 45 characters ending in
        // tool0.exe give (45 + 1) * 2 = 92.
        v.DataSize[side] = static_cast<fw::Cardinal>((v.ValStr[side].size() + 1) * 2);
      }
      break;
    case 1:
      for (int side = 0; side < 2; ++side) {
        v.DataType[side] = rtDword;
        v.ValDWORD[side] = static_cast<fw::Cardinal>(i * 7 + side);
        v.DataSize[side] = 4;
      }
      break;
    case 2:
      for (int side = 0; side < 2; ++side) {
        v.DataType[side] = rtBinary;
        // Only numbers with remainder 2 by 4 get here, so i % 32 runs over 2, 6, ... 30 and the
        // lengths over 18, 22, ... 46 bytes. The cast below wraps each byte at 256.
        v.ValBytes[side].resize(16 + static_cast<std::size_t>(i % 32));
        for (std::size_t b = 0; b < v.ValBytes[side].size(); ++b)
          v.ValBytes[side][b] = static_cast<fw::Byte>(i + static_cast<long long>(b) * 13 + side);
        v.DataSize[side] = static_cast<fw::Cardinal>(v.ValBytes[side].size());
        // Derived from the bytes, so it has to follow the loop that fills them.
        v.ValBytesHexStr[side] = BytesToHexStr(v.ValBytes[side]);
      }
      break;
    default:
      for (int side = 0; side < 2; ++side) {
        v.DataType[side] = rtMultiSz;
        // Each side gets a list of its own. For the other kinds the pointer stays null, which the
        // code that saves and sums has to check.
        v.ValMulti[side] = std::make_unique<fw::TStringList>();
        for (int l = 0; l < 3; ++l) v.ValMulti[side]->Add(U("line " + std::to_string(i) + "." + std::to_string(l)));
        v.ValMultiHexStr[side] = MultiToHexStr(*v.ValMulti[side]);
        // A fixed figure, not computed from the three lines.
        v.DataSize[side] = 64;
      }
  }
  return v;
}

// Like MakeValue, depends on the number alone. File 5 has status 3 and the sizes 185 and 186; the
// second side is always one byte larger and its time 1.0 later.
TIWFileSingleData MakeFile(long long i) {
  TIWFileSingleData f;
  f.FileName = U("file" + std::to_string(i) + ".dll");
  f.FileChangeStatus = static_cast<fw::Byte>(1 + i % 3);
  for (int side = 0; side < 2; ++side) {
    f.FileSize[side] = i * 37 + side;
    f.ModifiedTime[side] = 46000.0 + static_cast<double>(i) * 1e-5 + side;
    // The text is constant and does not follow ModifiedTime, so no formatting is needed to build
    // the data.
    f.ModifiedTimeStr[side] = u"12.12.2026 10:00:00";
    f.Attrib[side] = 32u + static_cast<fw::Cardinal>(side);
    f.AttribStr[side] = side ? u"RA" : u"A";
  }
  return f;
}

// Serves both as the data to save and as the empty target of a read-back. The comparison after a
// read looks at Reg and Files; Info is carried along but enters neither Checksum nor CountRows.
struct TAnalysis {
  TIWInfoRecord Info;
  TIWRegChanges Reg;
  TIWFileChanges Files;
};

// Appends to the lists of a, which the caller passes empty. Each turn of the loop makes one key
// and one folder, so the two trees grow at the same pace.
void MakeAnalysis(long long rows, TAnalysis& a) {
  a.Info.ProtocolName = u"Benchmark";
  a.Info.AnalysisTime = 46000.5;
  // Whole division: only full parents are made, so 50 rows give two keys and two folders with 40
  // values and 40 files.
  for (long long k = 0; k < rows / kPerParent; ++k) {
    TIWRegChangeRecord r;
    r.RootKey = u"HKEY_LOCAL_MACHINE";
    r.KeyName = U("SOFTWARE\\Vendor\\Product\\Key" + std::to_string(k));
    r.KeyChangeStatus = csAdded;
    // Numbers run on across parents: key 2 holds values 40 to 59, and no number comes twice.
    for (int v = 0; v < kPerParent; ++v) r.Values.push_back(MakeValue(k * kPerParent + v));
    // Moved, so the key's twenty values with their strings and lists are not copied.
    a.Reg.push_back(std::move(r));
    TIWFileChangeRecord f;
    f.FolderName = U("C:\\Program Files\\Vendor\\Product\\Folder" + std::to_string(k) + "\\");
    f.FolderChangeStatus = csAdded;
    for (int v = 0; v < kPerParent; ++v) f.Files.push_back(MakeFile(k * kPerParent + v));
    a.Files.push_back(std::move(f));
  }
}

// Counts parents as well as children, but not the info row: 25000 values and 25000 files with 1250
// parents each make 52500. The time per row is worked out from this figure.
long long CountRows(const TAnalysis& a) {
  long long n = 0;
  for (const auto& r : a.Reg) n += 1 + static_cast<long long>(r.Values.size());
  for (const auto& f : a.Files) n += 1 + static_cast<long long>(f.Files.size());
  return n;
}

// A cheap check that a read-back saw the same data.
long long Checksum(const TAnalysis& a) {
  // Adds up lengths and numbers from a few fields of either side, so the order of the rows does
  // not matter and a change in another field, such as a status, goes unnoticed. Value 1, for
  // example, adds its second number, 1 * 7 + 1 = 8. CountRows is compared beside it to catch
  // missing rows.
  long long sum = 0;
  for (const auto& r : a.Reg) {
    sum += static_cast<long long>(r.KeyName.size());
    for (const auto& v : r.Values) {
      sum += v.ValDWORD[1] + static_cast<long long>(v.ValBytes[1].size()) + static_cast<long long>(v.ValStr[0].size());
      if (v.ValMulti[0]) sum += v.ValMulti[0]->Count();
    }
  }
  for (const auto& f : a.Files)
    for (const auto& file : f.Files) sum += file.FileSize[1] + static_cast<long long>(file.FileName.size());
  return sum;
}

// ---- SQLite --------------------------------------------------------------------------------------

struct TSqlite {
  sqlite3* Db = nullptr;

  explicit TSqlite(const std::string& path) {
    // SQLite normally hands back a handle even when opening fails, which is what lets Fail read
    // the message from Db.
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) Fail("open");
  }
  // Closing is refused while statements are still open, so Save and Read finalize every statement
  // they prepare.
  ~TSqlite() { sqlite3_close(Db); }
  // Ends the whole program: exit does not run the destructors of local objects, so nothing after
  // the failing call, such as deleting the files, takes place.
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(Db));
    std::exit(1);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  // The caller owns the statement and has to finalize it. The length -1 means the text is read up
  // to its terminating zero.
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the string must stay alive
  // and unchanged until the statement has been stepped. Never pass a temporary. The length is in
  // bytes, two per unit.
  static void Text(sqlite3_stmt* s, int i, const UnicodeString& t) {
    sqlite3_bind_text16(s, i, t.data(), static_cast<int>(t.size() * 2), SQLITE_STATIC);
  }
  static UnicodeString ColText(sqlite3_stmt* s, int i) {
    // The text is fetched before its length: this call converts the column to UTF-16 if needed,
    // and the byte count then refers to that form. The pointer holds only until the next step,
    // hence the copy; NULL becomes an empty string.
    const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(s, i));
    return p ? UnicodeString(p, static_cast<std::size_t>(sqlite3_column_bytes16(s, i)) / 2) : UnicodeString();
  }
  // For statements that return no rows; a returned row counts as a failure too. The reset readies
  // the statement for the next row but keeps its bindings, so a caller must bind every parameter
  // again or the former row's value is stored.
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail("step");
    sqlite3_reset(s);
  }

  void Create() {
    // Has to come before the first table, since the page size is fixed once the file has content.
    Exec("PRAGMA page_size = 8192");
    Exec("CREATE TABLE table_info (info_idxID INTEGER PRIMARY KEY AUTOINCREMENT, dbversion TEXT, protocolname TEXT, "
         "protocoltime REAL, protocolfoldersadded INTEGER, protocolfoldersdeleted INTEGER, protocolfilesadded INTEGER, "
         "protocolfilesdeleted INTEGER, protocolfilesmodified INTEGER, protocolregkeysadded INTEGER, "
         "protocolregkeysdeleted INTEGER, protocolregvaluesadded INTEGER, protocolregvaluesdeleted INTEGER, "
         "protocolregvaluesmodified INTEGER, protocolinifileadded INTEGER, protocolinifiledeleted INTEGER, "
         "protocolinifilemodified INTEGER)");
    Exec("CREATE TABLE table_keylist (keylist_idxID INTEGER PRIMARY KEY AUTOINCREMENT, RootKey TEXT, KeyName TEXT, "
         "KeyChangeStatus INTEGER)");
    Exec("CREATE TABLE table_valuelist (values_idxID INTEGER PRIMARY KEY AUTOINCREMENT, values_FremdID INTEGER NOT "
         "NULL, ValueName TEXT, ValueChangeStatus INTEGER, DataType0 INTEGER, DataType1 INTEGER, DataSize0 INTEGER, "
         "DataSize1 INTEGER, ValStr0 TEXT, ValStr1 TEXT, ValDWORD0 INTEGER, ValDWORD1 INTEGER, ValBytes0 BLOB, "
         "ValBytes1 BLOB, ValBytesHexStr0 TEXT, ValBytesHexStr1 TEXT, ValMulti0 TEXT, ValMulti1 TEXT, "
         "ValMultiHexStr0 TEXT, ValMultiHexStr1 TEXT)");
    // Made before any row exists, so its upkeep is part of every insert and of the measured save
    // time.
    Exec("CREATE INDEX idx_junctions_FremdID ON table_valuelist (values_FremdID DESC)");
    Exec("CREATE TABLE table_folderlist (folderlist_idxID INTEGER PRIMARY KEY AUTOINCREMENT, FolderName TEXT, "
         "FolderChangeStatus INTEGER)");
    Exec("CREATE TABLE table_fileslist (fileslist_idxID INTEGER PRIMARY KEY AUTOINCREMENT, fileslist_FremdID "
         "INTEGER NOT NULL, FileName TEXT, FileChangeStatus INTEGER, FileSize0 INTEGER, FileSize1 INTEGER, "
         "ModifiedTime0 REAL, ModifiedTime1 REAL, ModifiedTimeStr0 TEXT, ModifiedTimeStr1 TEXT, Attrib0 INTEGER, "
         "Attrib1 INTEGER, AttribStr0 TEXT, AttribStr1 TEXT, Version0 TEXT, Version1 TEXT, CRC0 TEXT, CRC1 TEXT)");
    Exec("CREATE INDEX idx_files_FremdID ON table_fileslist (fileslist_FremdID DESC)");
  }

  void Save(const TAnalysis& a) {
    // Without an explicit transaction every insert would commit on its own, and the time would be
    // mostly that of the commits.
    Exec("BEGIN");
    sqlite3_stmt* info = Prepare(
        "INSERT INTO table_info (dbversion, protocolname, protocoltime, protocolfoldersadded, protocolfoldersdeleted, "
        "protocolfilesadded, protocolfilesdeleted, protocolfilesmodified, protocolregkeysadded, protocolregkeysdeleted, "
        "protocolregvaluesadded, protocolregvaluesdeleted, protocolregvaluesmodified, protocolinifileadded, "
        "protocolinifiledeleted, protocolinifilemodified) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // A named variable because Text does not copy: a temporary would be gone before Step reads it.
    const UnicodeString version = u"1.00";
    Text(info, 1, version);
    Text(info, 2, a.Info.ProtocolName);
    sqlite3_bind_double(info, 3, a.Info.AnalysisTime);
    // Same order as the column list from protocolfoldersadded on. Entry i goes to parameter 4 + i,
    // so the 13 counters fill parameters 4 to 16.
    const int counters[] = {a.Info.FoldersAdded,     a.Info.FoldersDeleted,   a.Info.FilesAdded,
                            a.Info.FilesDeleted,     a.Info.FilesModified,    a.Info.RegKeysAdded,
                            a.Info.RegKeysDeleted,   a.Info.RegValuesAdded,   a.Info.RegValuesDeleted,
                            a.Info.RegValuesModified, a.Info.IniFileAdded,    a.Info.IniFileDeleted,
                            a.Info.IniFileModified};
    for (int i = 0; i < 13; ++i) sqlite3_bind_int(info, 4 + i, counters[i]);
    Step(info);
    sqlite3_finalize(info);

    sqlite3_stmt* key = Prepare("INSERT INTO table_keylist (RootKey, KeyName, KeyChangeStatus) VALUES (?,?,?)");
    sqlite3_stmt* value = Prepare(
        "INSERT INTO table_valuelist (values_FremdID, ValueName, ValueChangeStatus, DataType0, DataType1, DataSize0, "
        "DataSize1, ValStr0, ValStr1, ValDWORD0, ValDWORD1, ValBytes0, ValBytes1, ValBytesHexStr0, ValBytesHexStr1, "
        "ValMulti0, ValMulti1, ValMultiHexStr0, ValMultiHexStr1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const TIWRegChangeRecord& r : a.Reg) {
      Text(key, 1, r.RootKey);
      Text(key, 2, r.KeyName);
      sqlite3_bind_int(key, 3, r.KeyChangeStatus);
      Step(key);
      // Taken right after the key's insert: the first value inserted below would replace the last
      // row id. It links the values to their key.
      const sqlite3_int64 id = sqlite3_last_insert_rowid(Db);
      for (const TIWRegSingleValue& v : r.Values) {
        sqlite3_bind_int64(value, 1, id);
        Text(value, 2, v.ValueName);
        sqlite3_bind_int(value, 3, v.ValueChangeStatus);
        // Declared outside the loop over the sides because both texts are bound without a copy and
        // must live until Step(value).
        UnicodeString multi[2];
        // From parameter 4 on, the columns come in pairs, one for each side: ValStr0 is 8 and
        // ValStr1 is 9.
        for (int side = 0; side < 2; ++side) {
          sqlite3_bind_int(value, 4 + side, static_cast<int>(v.DataType[side]));
          sqlite3_bind_int(value, 6 + side, static_cast<int>(v.DataSize[side]));
          Text(value, 8 + side, v.ValStr[side]);
          // A number above 2147483647 is stored as negative, and the cast back in Read restores
          // it: 4294967295 is stored as -1.
          sqlite3_bind_int(value, 10 + side, static_cast<int>(v.ValDWORD[side]));
          // Binding NULL is also what clears the blob of the row before, since Step keeps the
          // bindings. Read turns NULL back into an empty vector.
          if (v.ValBytes[side].empty())
            sqlite3_bind_null(value, 12 + side);
          else
            sqlite3_bind_blob(value, 12 + side, v.ValBytes[side].data(), static_cast<int>(v.ValBytes[side].size()),
                              SQLITE_STATIC);
          Text(value, 14 + side, v.ValBytesHexStr[side]);
          // Without a list the text stays empty, and Read takes an empty text as no list.
          if (v.ValMulti[side]) multi[side] = v.ValMulti[side]->Text();
          Text(value, 16 + side, multi[side]);
          Text(value, 18 + side, v.ValMultiHexStr[side]);
        }
        Step(value);
      }
    }
    sqlite3_finalize(key);
    sqlite3_finalize(value);

    sqlite3_stmt* folder = Prepare("INSERT INTO table_folderlist (FolderName, FolderChangeStatus) VALUES (?,?)");
    sqlite3_stmt* file = Prepare(
        "INSERT INTO table_fileslist (fileslist_FremdID, FileName, FileChangeStatus, FileSize0, FileSize1, "
        "ModifiedTime0, ModifiedTime1, ModifiedTimeStr0, ModifiedTimeStr1, Attrib0, Attrib1, AttribStr0, AttribStr1, "
        "Version0, Version1, CRC0, CRC1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const TIWFileChangeRecord& r : a.Files) {
      Text(folder, 1, r.FolderName);
      sqlite3_bind_int(folder, 2, r.FolderChangeStatus);
      Step(folder);
      // As with the keys, read before the first file is inserted.
      const sqlite3_int64 id = sqlite3_last_insert_rowid(Db);
      for (const TIWFileSingleData& f : r.Files) {
        sqlite3_bind_int64(file, 1, id);
        Text(file, 2, f.FileName);
        sqlite3_bind_int(file, 3, f.FileChangeStatus);
        for (int side = 0; side < 2; ++side) {
          sqlite3_bind_int64(file, 4 + side, f.FileSize[side]);
          sqlite3_bind_double(file, 6 + side, f.ModifiedTime[side]);
          Text(file, 8 + side, f.ModifiedTimeStr[side]);
          sqlite3_bind_int(file, 10 + side, static_cast<int>(f.Attrib[side]));
          Text(file, 12 + side, f.AttribStr[side]);
          // Version and CRC belong to the type, not to the single file, so every row gets the same
          // texts; they outlive the statement, as Text requires.
          Text(file, 14 + side, TIWFileSingleData::Version[side]);
          Text(file, 16 + side, TIWFileSingleData::CRC[side]);
        }
        Step(file);
      }
    }
    sqlite3_finalize(folder);
    sqlite3_finalize(file);
    // Part of the measured time, as Save returns only after the commit.
    Exec("COMMIT");
  }

  // Appends to the lists of a. From the info row only the name and the time are taken; the
  // counters stay as they were.
  void Read(TAnalysis& a) {
    sqlite3_stmt* info = Prepare("SELECT protocolname, protocoltime FROM table_info");
    if (sqlite3_step(info) == SQLITE_ROW) {
      a.Info.ProtocolName = ColText(info, 0);
      a.Info.AnalysisTime = sqlite3_column_double(info, 1);
    }
    sqlite3_finalize(info);

    // Keys, then every value once, each to its key through a hash of the key ids.
    std::unordered_map<sqlite3_int64, std::size_t> keyOf;
    sqlite3_stmt* key = Prepare("SELECT keylist_idxID, RootKey, KeyName, KeyChangeStatus FROM table_keylist");
    while (sqlite3_step(key) == SQLITE_ROW) {
      TIWRegChangeRecord& r = a.Reg.emplace_back();
      r.RootKey = ColText(key, 1);
      r.KeyName = ColText(key, 2);
      r.KeyChangeStatus = static_cast<fw::Byte>(sqlite3_column_int(key, 3));
      // Keeps a position rather than a pointer, because a.Reg may move its records as it grows.
      keyOf.emplace(sqlite3_column_int64(key, 0), a.Reg.size() - 1);
    }
    sqlite3_finalize(key);
    sqlite3_stmt* value = Prepare(
        "SELECT values_FremdID, ValueName, ValueChangeStatus, DataType0, DataType1, DataSize0, DataSize1, ValStr0, "
        "ValStr1, ValDWORD0, ValDWORD1, ValBytes0, ValBytes1, ValBytesHexStr0, ValBytesHexStr1, ValMulti0, ValMulti1, "
        "ValMultiHexStr0, ValMultiHexStr1 FROM table_valuelist");
    while (sqlite3_step(value) == SQLITE_ROW) {
      auto it = keyOf.find(sqlite3_column_int64(value, 0));
      // A value whose key is not in the table is dropped; the row count compared afterwards would
      // then differ.
      if (it == keyOf.end()) continue;
      TIWRegSingleValue& v = a.Reg[it->second].Values.emplace_back();
      v.ValueName = ColText(value, 1);
      v.ValueChangeStatus = static_cast<fw::Byte>(sqlite3_column_int(value, 2));
      // Result columns count from 0 and parameters from 1, so each offset is one below that in
      // Save: ValStr is 7 + side here and 8 + side there.
      for (int side = 0; side < 2; ++side) {
        v.DataType[side] = static_cast<fw::Cardinal>(sqlite3_column_int(value, 3 + side));
        v.DataSize[side] = static_cast<fw::Cardinal>(sqlite3_column_int(value, 5 + side));
        v.ValStr[side] = ColText(value, 7 + side);
        v.ValDWORD[side] = static_cast<fw::Cardinal>(sqlite3_column_int(value, 9 + side));
        const auto* bytes = static_cast<const fw::Byte*>(sqlite3_column_blob(value, 11 + side));
        if (bytes) v.ValBytes[side].assign(bytes, bytes + sqlite3_column_bytes(value, 11 + side));
        v.ValBytesHexStr[side] = ColText(value, 13 + side);
        const UnicodeString multi = ColText(value, 15 + side);
        // Makes a list only where there is text, so the pointer stays null for the other kinds,
        // just as in the data that was saved.
        if (!multi.empty()) {
          v.ValMulti[side] = std::make_unique<fw::TStringList>();
          v.ValMulti[side]->SetText(multi);
        }
        v.ValMultiHexStr[side] = ColText(value, 17 + side);
      }
    }
    sqlite3_finalize(value);

    // Folders and files follow the same scheme: parents first with their positions by id, then one
    // pass over all files.
    std::unordered_map<sqlite3_int64, std::size_t> folderOf;
    sqlite3_stmt* folder = Prepare("SELECT folderlist_idxID, FolderName, FolderChangeStatus FROM table_folderlist");
    while (sqlite3_step(folder) == SQLITE_ROW) {
      TIWFileChangeRecord& r = a.Files.emplace_back();
      r.FolderName = ColText(folder, 1);
      r.FolderChangeStatus = static_cast<fw::Byte>(sqlite3_column_int(folder, 2));
      folderOf.emplace(sqlite3_column_int64(folder, 0), a.Files.size() - 1);
    }
    sqlite3_finalize(folder);
    sqlite3_stmt* file = Prepare(
        "SELECT fileslist_FremdID, FileName, FileChangeStatus, FileSize0, FileSize1, ModifiedTime0, ModifiedTime1, "
        "ModifiedTimeStr0, ModifiedTimeStr1, Attrib0, Attrib1, AttribStr0, AttribStr1, Version0, Version1, CRC0, CRC1 "
        "FROM table_fileslist");
    while (sqlite3_step(file) == SQLITE_ROW) {
      auto it = folderOf.find(sqlite3_column_int64(file, 0));
      if (it == folderOf.end()) continue;
      TIWFileSingleData& f = a.Files[it->second].Files.emplace_back();
      f.FileName = ColText(file, 1);
      f.FileChangeStatus = static_cast<fw::Byte>(sqlite3_column_int(file, 2));
      for (int side = 0; side < 2; ++side) {
        f.FileSize[side] = sqlite3_column_int64(file, 3 + side);
        f.ModifiedTime[side] = sqlite3_column_double(file, 5 + side);
        f.ModifiedTimeStr[side] = ColText(file, 7 + side);
        f.Attrib[side] = static_cast<fw::Cardinal>(sqlite3_column_int(file, 9 + side));
        f.AttribStr[side] = ColText(file, 11 + side);
        (void)ColText(file, 13 + side);  // version and checksum: read as the module reads them
        (void)ColText(file, 15 + side);
      }
    }
    sqlite3_finalize(file);
  }
};

// ---- Runs ----------------------------------------------------------------------------------------

struct TTimes {
  // Both in seconds.
  double Save = 0, Read = 0;
};

// The module object is made before the clock starts, and one object does both the saving and the
// reading. Creating the database is timed as part of the save and has to come before the writes.
TTimes RunModule(const UnicodeString& path, const TAnalysis& a, long long expected) {
  TTimes t;
  TDataModule_IW_DB module(nullptr);
  double start = Now();
  module.CreateResultDatabase(path);
  module.WriteInfo(path, a.Info);
  module.WriteRegChanges(a.Reg, path);
  module.WriteFileChanges(a.Files, path);
  t.Save = Now() - start;
  TAnalysis back;
  start = Now();
  module.ReadInfo(path, back.Info);
  module.ReadRegChanges(path, back.Reg);
  module.ReadFileChanges(path, back.Files);
  t.Read = Now() - start;
  // A difference is only reported on stderr; the times are returned and counted all the same.
  if (Checksum(back) != expected || CountRows(back) != CountRows(a))
    std::fprintf(stderr, "module read-back differs from what was saved\n");
  return t;
}

TTimes RunSqlite(const std::string& path, const TAnalysis& a, long long expected) {
  TTimes t;
  {
    double start = Now();
    // This connection lives in a block of its own, so it is closed before the read starts and the
    // read begins with an empty SQLite page cache. The save time is taken before that closing.
    TSqlite db(path);
    db.Create();
    db.Save(a);
    t.Save = Now() - start;
  }
  TAnalysis back;
  double start = Now();
  {
    TSqlite db(path);
    db.Read(back);
  }
  // Taken after the block, so the read time includes opening and closing the database.
  t.Read = Now() - start;
  if (Checksum(back) != expected || CountRows(back) != CountRows(a))
    std::fprintf(stderr, "SQLite read-back differs from what was saved\n");
  return t;
}

// Takes a copy, so sorting leaves the caller's round order alone. With an even count it gives the
// upper of the two middle values, not their mean: of four times, the third smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes;
  int rounds = 3;
  bool each = false, oursOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Nine is the length of the prefix. Text that is no number reads as 0 and is raised to 1, so
    // there is always a round to take a median of. An argument that matches no option is taken as
    // a row count.
    if (arg.rfind("--rounds=", 0) == 0)
      rounds = std::max(1, std::atoi(arg.c_str() + 9));
    else if (arg == "--each")
      each = true;
    else if (arg == "--ours")
      oursOnly = true;
    else
      sizes.push_back(std::atoll(argv[i]));
  }
  if (sizes.empty()) sizes = {25000, 50000, 100000};

  // The sessions come up before the module's globals, and both are taken down in the opposite
  // order at the end.
  crv::CrvSessionsInitialize();
  InitIWGlobal();
  // The process id in the name keeps two runs at the same time out of each other's files.
  const UnicodeString dir =
      fw::os::GetTempFolder() + U("altrovo-resultdb-bench-" + std::to_string(fw::os::GetCurrentProcessId())) + u"/";
  fw::os::ForceDirectories(dir);
  const std::string dir8(dir.begin(), dir.end());

  std::printf("values = files = rows below (20 per key, 20 per folder); seconds, median of %d rounds that take\n"
              "turns at going first; ratio = ours / SQLite (below 1: we are faster)\n",
              rounds);
  std::printf("%8s  %9s %9s %7s  %9s %9s %7s  %11s %11s\n", "rows", "save", "SQLite", "ratio", "read", "SQLite",
              "ratio", "save us/row", "read us/row");
  for (long long n : sizes) {
    TAnalysis a;
    MakeAnalysis(n, a);
    // Worked out once from the source data; every read-back of this size, from either side, is
    // held against it.
    const long long sum = Checksum(a);
    const UnicodeString ours = dir + U("ours" + std::to_string(n) + ".crv");
    const std::string theirs = dir8 + "sqlite" + std::to_string(n) + ".db";
    std::vector<double> mSave, mRead, sSave, sRead;
    for (int round = 0; round < rounds; ++round) {
      auto runOurs = [&] {
        const TTimes t = RunModule(ours, a, sum);
        mSave.push_back(t.Save);
        mRead.push_back(t.Read);
        // Every round starts without a file, so it measures creating the database anew.
        fw::os::DeleteFile(ours);
      };
      auto runSqlite = [&] {
        if (oursOnly) return;
        const TTimes t = RunSqlite(theirs, a, sum);
        sSave.push_back(t.Save);
        sRead.push_back(t.Read);
        // Needed for the next round: Create has no IF NOT EXISTS and would fail on tables left in
        // the file.
        fw::os::DeleteFile(U(theirs));
      };
      // Each round the other one goes first: neither always meets a cold or a warm machine.
      if (round % 2 == 0) {
        // Counting from 0, three rounds let ours start in rounds 0 and 2 and SQLite in round 1.
        runOurs();
        runSqlite();
      } else {
        runSqlite();
        runOurs();
      }
      // Both sides have run by now, so back() is this round's time. The joined SQLite text is a
      // temporary that lives until printf returns, which keeps its c_str valid.
      if (each)
        std::printf("round %d: %lld rows save %.3f ms read %.3f ms%s\n", round + 1, n, mSave.back() * 1e3,
                    mRead.back() * 1e3,
                    oursOnly ? ""
                             : (" SQLite save " + std::to_string(sSave.back() * 1e3) + " ms read " +
                                std::to_string(sRead.back() * 1e3) + " ms")
                                   .c_str());
    }
    // All stored rows, not the requested n: for 25000 this is 52500.
    const double rows = static_cast<double>(CountRows(a));
    // With --ours there are no SQLite times. The 1 avoids a division by zero; the SQLite columns
    // then print 1.000 and each ratio is simply our own seconds.
    const double ms = Median(mSave), mr = Median(mRead), ss = oursOnly ? 1 : Median(sSave),
                 sr = oursOnly ? 1 : Median(sRead);
    // Times 1e6 turns seconds into microseconds: 1.05 s over 52500 rows prints as 20.00.
    std::printf("%8lld  %9.3f %9.3f %6.2fx  %9.3f %9.3f %6.2fx  %11.2f %11.2f\n", n, ms, ss, ms / ss, mr, sr, mr / sr,
                ms / rows * 1e6, mr / rows * 1e6);
    // Shows each size as soon as it is done, even when the output goes to a pipe or file and is
    // buffered.
    std::fflush(stdout);
  }
  // Comes after all the rounds, each of which has deleted its own database files.
  fw::os::RemoveDirectory(dir);
  DoneIWGlobal();
  crv::CrvSessionsFinalize();
  return 0;
}
