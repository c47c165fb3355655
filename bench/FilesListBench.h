// The rows of the result database's file list as the table benchmarks write them, and SQLite
// holding the same table, so that the MEMORY table and database file benchmarks compare
// the engine with the same work on the same data.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace filesbench {

struct Row {
  int FremdID;
  std::string FileName;
  int Status;
  long long Size0, Size1;
  double Time0, Time1;
  std::string TimeStr0, TimeStr1;
  int Attrib0, Attrib1;
  std::string AttribStr0, AttribStr1;
};

inline Row MakeRow(long long i) {
  Row r;
  r.FremdID = static_cast<int>(i / 20);
  r.FileName = "C:\\Program Files\\Vendor\\Product\\file" + std::to_string(i) + ".dll";
  r.Status = static_cast<int>(i % 4);
  r.Size0 = i * 37;
  r.Size1 = i * 41;
  r.Time0 = 45000.0 + i * 1e-5;
  r.Time1 = r.Time0 + 1;
  r.TimeStr0 = "2026-12-12 09:00:00";
  r.TimeStr1 = "2026-12-12 10:00:00";
  r.Attrib0 = 32;
  r.Attrib1 = 33;
  r.AttribStr0 = "A";
  r.AttribStr1 = "RA";
  return r;
}

// SQLite with the file list's table (made when create is set) and a prepared insert.
// filePragmas gives a file the engine's page size and UTF-16 text.
struct TSqlite {
  sqlite3* Db = nullptr;
  sqlite3_stmt* InsertStmt = nullptr;

  TSqlite(const char* path, bool create, bool synchronous, bool filePragmas) {
    sqlite3_open(path, &Db);
    if (!synchronous) Exec("PRAGMA synchronous=OFF");
    if (create) {
      if (filePragmas) {
        Exec("PRAGMA page_size=8192");
        Exec("PRAGMA encoding='UTF-16le'");
      }
      Exec("CREATE TABLE table_fileslist (fileslist_idxID INTEGER PRIMARY KEY AUTOINCREMENT, fileslist_FremdID "
           "INTEGER NOT NULL, FileName TEXT, FileChangeStatus INTEGER, FileSize0 INTEGER, FileSize1 INTEGER, "
           "ModifiedTime0 REAL, ModifiedTime1 REAL, ModifiedTimeStr0 TEXT, ModifiedTimeStr1 TEXT, Attrib0 INTEGER, "
           "Attrib1 INTEGER, AttribStr0 TEXT, AttribStr1 TEXT, Version0 TEXT, Version1 TEXT, CRC0 TEXT, CRC1 TEXT)");
      Exec("CREATE INDEX idx_files_FremdID ON table_fileslist (fileslist_FremdID DESC)");
    }
    sqlite3_prepare_v2(Db,
                       "INSERT INTO table_fileslist (fileslist_FremdID, FileName, FileChangeStatus, FileSize0, "
                       "FileSize1, ModifiedTime0, ModifiedTime1, ModifiedTimeStr0, ModifiedTimeStr1, Attrib0, "
                       "Attrib1, AttribStr0, AttribStr1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &InsertStmt, nullptr);
  }
  ~TSqlite() {
    sqlite3_finalize(InsertStmt);
    sqlite3_close(Db);
  }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error);
      std::exit(1);
    }
  }
  void Insert(const Row& r) {
    sqlite3_stmt* s = InsertStmt;
    // Text as UTF-16, as the engine stores it.
    auto text16 = [&](int i, const std::string& t) {
      std::u16string w(t.begin(), t.end());
      sqlite3_bind_text16(s, i, w.data(), static_cast<int>(w.size() * 2), SQLITE_TRANSIENT);
    };
    sqlite3_bind_int(s, 1, r.FremdID);
    text16(2, r.FileName);
    sqlite3_bind_int(s, 3, r.Status);
    sqlite3_bind_int64(s, 4, r.Size0);
    sqlite3_bind_int64(s, 5, r.Size1);
    sqlite3_bind_double(s, 6, r.Time0);
    sqlite3_bind_double(s, 7, r.Time1);
    text16(8, r.TimeStr0);
    text16(9, r.TimeStr1);
    sqlite3_bind_int(s, 10, r.Attrib0);
    sqlite3_bind_int(s, 11, r.Attrib1);
    text16(12, r.AttribStr0);
    text16(13, r.AttribStr1);
    if (sqlite3_step(s) != SQLITE_DONE) std::exit(2);
    sqlite3_reset(s);
  }
};

}  // namespace filesbench
