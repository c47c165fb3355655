// The result database's file-list table in a database file (8192-byte pages) against SQLite
// writing and reading the same rows in a file of its own, in the same run:
//   - the save path: one post per row without a transaction (encrypted with cipher 1),
//     beside SQLite's autocommit inserts (its default synchronous mode, and with
//     synchronous=OFF, which matches the engine: a commit does not flush the file);
//   - the same rows in one transaction, encrypted and plain, beside SQLite in one
//     transaction;
//   - point look-ups by primary key and a full scan of the file of N rows (1,000,000 by
//     default) with a cold page cache (file reopened, the OS cache of the file dropped)
//     and a warm one (the same work again);
//   - file size per row.
// Prints the time per operation of both and the ratio (our time / SQLite's: below 1 we are
// faster; for the size, our bytes / SQLite's).
// A plain program: `CrvDiskFileBench [rows [autocommit-rows]]`. Environment: CRV_BENCH_CPU_TIME
// measures the process's CPU time instead of wall-clock time, CRV_BENCH_WRITES_ONLY stops
// after the writes and sizes, CRV_BENCH_KEEP keeps the files (in TMPDIR), CRV_BENCH_READS_FROM
// names the folder of files kept earlier (of the same row count) and only reads them.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvDiskDatabaseData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "bench/FilesListBench.h"
#include "bench/FilesListEngine.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

using bench::Now;

using filesbench::MakeRow;
using filesbench::Row;

// Drops the OS's cached pages of a file so that the next reads come from the disk.
void DropOsCache(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// ---- Engine ---------------------------------------------------------------------------------------

const char16_t* const kTable = u"table_fileslist";

struct TEngineFile {
  fs::path Path;
  bool Encrypted;
  TCrvLocalSession Session;
  TCrvLocalCursor* Cursor = nullptr;
  Byte* Buffer = nullptr;

  TEngineFile(fs::path path, bool encrypted, bool create) : Path(std::move(path)), Encrypted(encrypted) {
    Session.DatabaseName = u"Bench";
    Session.DatabaseFileName = fw::os::AnsiToWide(Path.string());
    Session.Password.Password = encrypted ? "bench password" : "";
    Session.Password.CipherID = encrypted ? 1 : 0;
    Session.PageSize = 8192;
    Session.PagesPerExtent = 8;
    if (create) {
      fs::remove(Path);
      TCrvLocalSession creator;
      creator.DatabaseName = Session.DatabaseName;
      creator.DatabaseFileName = Session.DatabaseFileName;
      creator.Password = Session.Password;
      creator.PageSize = 8192;
      creator.PagesPerExtent = 8;
      creator.CreateDatabase();
    }
    Session.SetConnected(true);
    if (create) CreateTable();
    Cursor = new TCrvLocalCursor(&Session);
    Cursor->TableName = kTable;
    Cursor->OpenTable(nullptr, nullptr, nullptr);
    Buffer = Cursor->AllocRecordBuffer();
    Cursor->CurrentRecord = Buffer;
  }
  ~TEngineFile() {
    MemoryManager.FreeAndNil(Buffer);
    Cursor->CloseTable();
    delete Cursor;
    Session.SetConnected(false);
  }
  void CreateTable() {
    TCrvFieldDefs fieldDefs;
    TCrvIndexDefs indexDefs;
    TCrvConstraintDefs constraints;
    filesbench::MakeFilesListDefs(fieldDefs, indexDefs, constraints);
    TCrvLocalCursor creator(&Session);
    creator.TableName = kTable;
    creator.CreateTable(&fieldDefs, &indexDefs, &constraints);
  }
  template <typename T>
  void Put(Int32 field, const T& value) {
    std::memcpy(Buffer + Cursor->FieldDefs->GetItem(field)->MemoryOffset, &value, sizeof value);
    SetBufferBit(false, field, Buffer);
  }
  void PutText(Int32 field, const std::string& text) {
    std::u16string wide(text.begin(), text.end());
    // The whole value at once where the cursor takes it so, else through a stream.
    if (Cursor->WriteBlobValue(field, reinterpret_cast<const fw::Byte*>(wide.data()),
                               static_cast<Int64>(wide.size() * 2)))
      return;
    fw::TStream* s = Cursor->OpenBlob(field, 0, true, false, nullptr);
    s->Write(wide.data(), static_cast<Int64>(wide.size() * 2));
    Cursor->CloseBlob(field);
  }
  void Insert(const Row& r) {
    Cursor->InitRecordBuffer(Buffer, true);
    Put<Int32>(1, r.FremdID);
    PutText(2, r.FileName);
    Put<fw::Byte>(3, static_cast<fw::Byte>(r.Status));
    Put<Int64>(4, r.Size0);
    Put<Int64>(5, r.Size1);
    Put<double>(6, r.Time0);
    Put<double>(7, r.Time1);
    PutText(8, r.TimeStr0);
    PutText(9, r.TimeStr1);
    Put<Int32>(10, r.Attrib0);
    Put<Int32>(11, r.Attrib1);
    PutText(12, r.AttribStr0);
    PutText(13, r.AttribStr1);
    Cursor->PostRecord(true);
    Cursor->FreeBlobs(false);
    if (Cursor->LastResult != 0) {
      std::fprintf(stderr, "post failed: %d %s\n", Cursor->LastResult,
                   fw::os::WideToAnsi(Cursor->LastErrorMessage).c_str());
      std::exit(1);
    }
  }
  Int64 ReadInt(Int32 field) {
    Int32 v = 0;
    std::memcpy(&v, Buffer + Cursor->FieldDefs->GetItem(field)->MemoryOffset, 4);
    return v;
  }
  // The file name's length in UTF-16 units: the memo is read as a reader of the grid would.
  Int64 ReadTextLength(Int32 field) {
    fw::TStream* s = Cursor->OpenBlob(field, 1, false, false, nullptr);
    const Int64 n = s->GetSize() / 2;
    Cursor->CloseBlob(field);
    return n;
  }
};

// ---- SQLite --------------------------------------------------------------------------------------

// SQLite in a file of its own; create starts it afresh.
struct TSqlite : filesbench::TSqlite {
  TSqlite(const fs::path& path, bool create, bool synchronous)
      : filesbench::TSqlite(Fresh(path, create).c_str(), create, synchronous, true) {}
  static const fs::path& Fresh(const fs::path& path, bool create) {
    if (create) {
      fs::remove(path);
      fs::remove(path.string() + "-journal");
    }
    return path;
  }
};

struct TResult {
  std::string Name;
  double Ours, Theirs;  // seconds per operation
};

void Print(const char* title, const std::vector<TResult>& results) {
  std::printf("\n%-44s engine/op     SQLite/op   ratio (engine/SQLite)\n", title);
  for (const TResult& r : results)
    std::printf("  %-42s %10.3f us  %10.3f us   %6.2fx\n", r.Name.c_str(), r.Ours * 1e6, r.Theirs * 1e6,
                r.Ours / r.Theirs);
  std::fflush(stdout);
}

double InsertEngine(const fs::path& path, bool encrypted, long long rows, bool transaction) {
  TEngineFile t(path, encrypted, true);
  const double start = Now();
  if (transaction) t.Session.StartTransaction();
  for (long long i = 0; i < rows; ++i) t.Insert(MakeRow(i));
  if (transaction) t.Session.Commit(false);
  return (Now() - start) / static_cast<double>(rows);
}

double InsertSqlite(const fs::path& path, long long rows, bool transaction, bool synchronous) {
  TSqlite s(path, true, synchronous);
  const double start = Now();
  if (transaction) s.Exec("BEGIN");
  for (long long i = 0; i < rows; ++i) s.Insert(MakeRow(i));
  if (transaction) s.Exec("COMMIT");
  return (Now() - start) / static_cast<double>(rows);
}

void Write(const fs::path& ours, const fs::path& plain, const fs::path& theirs, long long rows,
           long long autocommitRows);
void Read(const fs::path& ours, const fs::path& theirs, long long rows);

void Run(const fs::path& dir, long long rows, long long autocommitRows) {
  const fs::path ours = dir / "bench.crv", plain = dir / "bench-plain.crv", theirs = dir / "bench.sqlite";
  if (std::getenv("CRV_BENCH_READS_FROM") == nullptr) Write(ours, plain, theirs, rows, autocommitRows);
  if (std::getenv("CRV_BENCH_WRITES_ONLY")) return;
  Read(ours, theirs, rows);
}

void Write(const fs::path& ours, const fs::path& plain, const fs::path& theirs, long long rows,
           long long autocommitRows) {
  std::vector<TResult> writes;
  char name[96];

  std::snprintf(name, sizeof name, "post per row, encrypted (%lld rows)", autocommitRows);
  const double autoOurs = InsertEngine(ours, true, autocommitRows, false);
  writes.push_back({std::string(name) + ", SQLite sync", autoOurs, InsertSqlite(theirs, autocommitRows, false, true)});
  writes.push_back({std::string(name) + ", SQLite nosync", autoOurs, InsertSqlite(theirs, autocommitRows, false, false)});

  std::snprintf(name, sizeof name, "one transaction, encrypted (%lld rows)", rows);
  const double sqliteOne = InsertSqlite(theirs, rows, true, true);
  writes.push_back({name, InsertEngine(ours, true, rows, true), sqliteOne});
  std::snprintf(name, sizeof name, "one transaction, plain (%lld rows)", rows);
  writes.push_back({name, InsertEngine(plain, false, rows, true), sqliteOne});
  Print("writes", writes);

  const double sizeOurs = static_cast<double>(fs::file_size(ours)) / static_cast<double>(rows);
  const double sizePlain = static_cast<double>(fs::file_size(plain)) / static_cast<double>(rows);
  const double sizeTheirs = static_cast<double>(fs::file_size(theirs)) / static_cast<double>(rows);
  std::printf("\nfile size per row: engine encrypted %.1f B, plain %.1f B, SQLite %.1f B; ratio (engine/SQLite) "
              "%.2fx, %.2fx\n",
              sizeOurs, sizePlain, sizeTheirs, sizeOurs / sizeTheirs, sizePlain / sizeTheirs);
}

void Read(const fs::path& ours, const fs::path& theirs, long long rows) {

  // Reads of the encrypted file of `rows` rows.
  const long long lookups = std::min<long long>(rows, 100000);
  std::mt19937_64 random(42);
  std::vector<long long> keys(static_cast<std::size_t>(lookups));
  for (auto& k : keys) k = static_cast<long long>(random() % static_cast<unsigned long long>(rows)) + 1;

  std::vector<TResult> reads;
  DropOsCache(ours);
  DropOsCache(theirs);
  TEngineFile t(ours, true, false);
  TSqlite s(theirs, false, true);
  sqlite3_stmt* lookup = nullptr;
  sqlite3_prepare_v2(s.Db, "SELECT * FROM table_fileslist WHERE fileslist_idxID = ?", -1, &lookup, nullptr);

  auto lookupOurs = [&] {
    TCrvLocalCursor& c = *t.Cursor;
    c.SetIndexName(u"idx_files_Primary");
    Byte* key = c.AllocKeyBuffer();
    c.InitKeyBuffer(key);
    c.KeyBuffer = key;
    c.KeyFieldCount = 1;
    const Int32 offset = c.FieldDefs->GetItem(0)->MemoryOffset;
    SetBufferBit(false, 0, key);
    long long sum = 0;
    const double start = Now();
    for (long long k : keys) {
      const Int32 v = static_cast<Int32>(k);
      std::memcpy(key + offset, &v, 4);
      if (!c.GotoKey(1) || c.GetRecord(grmCurrent) != grrOK) std::exit(3);
      sum += t.ReadInt(1) + t.ReadTextLength(2);
      c.FreeBlobs(false);
    }
    const double per = (Now() - start) / static_cast<double>(lookups);
    c.KeyBuffer = nullptr;
    MemoryManager.FreeAndNil(key);
    return std::make_pair(per, sum);
  };
  auto lookupTheirs = [&] {
    long long sum = 0;
    const double start = Now();
    for (long long k : keys) {
      sqlite3_bind_int64(lookup, 1, k);
      if (sqlite3_step(lookup) != SQLITE_ROW) std::exit(4);
      sum += sqlite3_column_int(lookup, 1) + sqlite3_column_bytes16(lookup, 2) / 2;
      sqlite3_reset(lookup);
    }
    return std::make_pair((Now() - start) / static_cast<double>(lookups), sum);
  };
  auto scanOurs = [&] {
    TCrvLocalCursor& c = *t.Cursor;
    c.SetIndexName(u"");
    long long n = 0, sum = 0;
    const double start = Now();
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) {
      sum += t.ReadInt(1) + t.ReadTextLength(2);
      c.FreeBlobs(false);
      ++n;
    }
    const double per = (Now() - start) / static_cast<double>(rows);
    if (n != rows) std::fprintf(stderr, "scan saw %lld rows\n", n);
    return std::make_pair(per, sum);
  };
  auto scanTheirs = [&] {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(s.Db, "SELECT * FROM table_fileslist", -1, &q, nullptr);
    long long sum = 0;
    const double start = Now();
    while (sqlite3_step(q) == SQLITE_ROW) sum += sqlite3_column_int(q, 1) + sqlite3_column_bytes16(q, 2) / 2;
    const double per = (Now() - start) / static_cast<double>(rows);
    sqlite3_finalize(q);
    return std::make_pair(per, sum);
  };
  auto add = [&](const char* what, std::pair<double, long long> a, std::pair<double, long long> b) {
    if (a.second != b.second) std::fprintf(stderr, "%s: results disagree: %lld %lld\n", what, a.second, b.second);
    reads.push_back({what, a.first, b.first});
  };
  // Cold: both files just opened with the OS's cache of them dropped.
  {
    auto a = lookupOurs();
    auto b = lookupTheirs();
    add("point look-up, cold cache", a, b);
    a = lookupOurs();
    b = lookupTheirs();
    add("point look-up, warm cache", a, b);
  }
  sqlite3_finalize(lookup);
  Print("reads (encrypted file)", reads);
  reads.clear();
  {
    // A fresh open for the cold scan.
    delete t.Cursor;
    MemoryManager.FreeAndNil(t.Buffer);
    t.Session.SetConnected(false);
    DropOsCache(ours);
    DropOsCache(theirs);
    // A connection with a statement still prepared does not close.
    sqlite3_finalize(s.InsertStmt);
    s.InsertStmt = nullptr;
    sqlite3_close(s.Db);
    sqlite3_open(theirs.c_str(), &s.Db);
    t.Session.SetConnected(true);
    t.Cursor = new TCrvLocalCursor(&t.Session);
    t.Cursor->TableName = kTable;
    t.Cursor->OpenTable(nullptr, nullptr, nullptr);
    t.Buffer = t.Cursor->AllocRecordBuffer();
    t.Cursor->CurrentRecord = t.Buffer;
    auto a = scanOurs();
    auto b = scanTheirs();
    add("full scan, cold cache", a, b);
    a = scanOurs();
    b = scanTheirs();
    add("full scan, warm cache", a, b);
  }
  Print("", reads);
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const long long autocommitRows = argc > 2 ? std::atoll(argv[2]) : 2000;
  CrvRegisterDiskEngine();
  CrvInitEngineDatabases();
  const char* readsFrom = std::getenv("CRV_BENCH_READS_FROM");
  const fs::path dir =
      readsFrom ? fs::path(readsFrom) : fs::temp_directory_path() / ("crv-disk-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Run(dir, rows, autocommitRows);
  CrvFreeEngineDatabases();
  if (!readsFrom && !std::getenv("CRV_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
