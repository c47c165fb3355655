// A MEMORY table with the result database's file-list schema against SQLite's in-memory
// database doing the same work in the same run: inserts (autocommit and in one
// transaction), point look-ups by primary key, full scans in storage order and in the
// order of the descending foreign-key index, at 100,000 and 1,000,000 rows. Prints the
// time per operation of both and the ratio (our time / SQLite's: below 1 we are faster).
// A plain program: `CrvMemoryTableBench [rows...]`.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/os/Os.h"
#include "bench/FilesListBench.h"
#include "bench/FilesListEngine.h"

using namespace crv;

namespace {

// Seconds on the monotonic clock. Only the difference between two calls has a meaning, and a
// change of the system time cannot bend it.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using filesbench::MakeRow;
using filesbench::Row;

// ---- Engine ---------------------------------------------------------------------------------------

struct TEngineTable {
  // Must outlive the cursors built on it: members are destroyed after the destructor's body, so
  // the session is still there when the table is dropped.
  TCrvLocalSession Session;
  TCrvLocalCursor* Cursor = nullptr;
  // The one record buffer. Cursor->CurrentRecord points at it, so Put fills the row that
  // PostRecord stores, and GetRecord leaves here the row that ReadInt takes apart.
  Byte* Buffer = nullptr;
  std::vector<Int32> Memo;  // table field numbers of the memo columns written

  explicit TEngineTable(const char* name) {
    RegisterBTreeRecordIndex();
    Session.DatabaseName = u"MEMORY";
    Session.SetConnected(true);
    TCrvFieldDefs fieldDefs;
    TCrvIndexDefs indexDefs;
    TCrvConstraintDefs constraints;
    filesbench::MakeFilesListDefs(fieldDefs, indexDefs, constraints);
    const UnicodeString table = fw::os::AnsiToWide(name);
    {
      // This cursor only creates the table and is gone at the end of the block, before the lasting
      // cursor opens the same table.
      TCrvLocalCursor creator(&Session);
      creator.TableName = table;
      creator.CreateTable(&fieldDefs, &indexDefs, &constraints);
    }
    Cursor = new TCrvLocalCursor(&Session);
    Cursor->TableName = table;
    Cursor->OpenTable(nullptr, nullptr, nullptr);
    Buffer = Cursor->AllocRecordBuffer();
    Cursor->CurrentRecord = Buffer;
    Memo = {2, 8, 9, 12, 13};
  }
  ~TEngineTable() {
    MemoryManager.FreeAndNil(Buffer);
    // The name is copied out before the cursor that holds it is deleted. The drop comes last, when
    // that cursor is gone, and it frees the name for the next Run, which creates tables of the
    // same names.
    const UnicodeString name = Cursor->TableName;
    delete Cursor;
    TCrvLocalCursor dropper(&Session);
    dropper.TableName = name;
    dropper.DeleteTable();
  }
  // Copies the raw bytes of value to the field's place in the record, so T must have exactly the
  // field's stored size: Put<Int32> writes 4 bytes, Put<Int64> writes 8, and a wider type would
  // run into what follows. Clearing the field's bit marks it as not null.
  template <typename T>
  void Put(Int32 field, const T& value) {
    std::memcpy(Buffer + Cursor->FieldDefs->GetItem(field)->MemoryOffset, &value, sizeof value);
    SetBufferBit(false, field, Buffer);
  }
  void PutText(Int32 field, const std::string& text) {
    // Wide text: UTF-16 code units of the ASCII text.
    std::u16string wide(text.begin(), text.end());
    // The byte count is twice the number of characters: "abc" becomes three code units, 6 bytes.
    // CloseBlob ends the write before the record is posted.
    fw::TStream* s = Cursor->OpenBlob(field, 0, true, false, nullptr);
    s->Write(wide.data(), static_cast<Int64>(wide.size() * 2));
    Cursor->CloseBlob(field);
  }
  // Field 0, the primary key, is not set here, yet the look-ups in Run expect the keys 1 to rows.
  // The buffer is initialised first for each row, so nothing of the row before carries over.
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
    // A failed post shows in LastResult. The program stops there, so no time is printed for a
    // table that lacks rows.
    if (Cursor->LastResult != 0) {
      std::fprintf(stderr, "post failed: %d\n", Cursor->LastResult);
      std::exit(1);
    }
  }
  // Takes four bytes whatever the field's type, so it is for 4-byte integer fields, and only after
  // GetRecord has fetched a row.
  Int64 ReadInt(Int32 field) {
    Int64 v = 0;
    std::memcpy(&v, Buffer + Cursor->FieldDefs->GetItem(field)->MemoryOffset, 4);
    return v;
  }
};

// ---- SQLite --------------------------------------------------------------------------------------

// SQLite's in-memory database with the same table.
struct TSqlite : filesbench::TSqlite {
  // Each ":memory:" connection has a private database, so the two instances made in Run share no
  // rows.
  TSqlite() : filesbench::TSqlite(":memory:", true, true, false) {}
};

struct TResult {
  const char* Name;
  double Ours, Theirs;  // seconds per operation
};

// Seconds are scaled to microseconds: 3e-6 against 2e-6 prints as 3.000 us, 2.000 us and 1.50x.
void Print(long long rows, const std::vector<TResult>& results) {
  std::printf("\n%lld rows                         engine/op     SQLite/op   ratio (engine/SQLite)\n", rows);
  for (const TResult& r : results)
    std::printf("  %-28s %10.3f us  %10.3f us   %6.2fx\n", r.Name, r.Ours * 1e6, r.Theirs * 1e6, r.Ours / r.Theirs);
  std::fflush(stdout);
}

void Run(long long rows) {
  std::vector<TResult> results;
  // Caps the look-ups: 100,000 rows give 100,000 of them, 1,000,000 rows give 200,000.
  const long long lookups = std::min<long long>(rows, 200000);
  // The fixed seed gives the same keys in every run, and both systems read the same list. The
  // remainder plus one stays within 1..rows: a draw of 250,000 over 100,000 rows becomes key
  // 50,001. Keys may repeat.
  std::mt19937_64 random(42);
  std::vector<long long> keys(static_cast<std::size_t>(lookups));
  for (auto& k : keys) k = static_cast<long long>(random() % static_cast<unsigned long long>(rows)) + 1;

  // Inserts, autocommit.
  double ours, theirs;
  {
    TEngineTable t("bench_autocommit");
    const double start = Now();
    // MakeRow runs inside the timed loop on both sides, so its cost is part of both times and
    // draws the ratio towards 1.
    for (long long i = 0; i < rows; ++i) t.Insert(MakeRow(i));
    ours = (Now() - start) / static_cast<double>(rows);
  }
  {
    TSqlite s;
    const double start = Now();
    for (long long i = 0; i < rows; ++i) s.Insert(MakeRow(i));
    theirs = (Now() - start) / static_cast<double>(rows);
  }
  results.push_back({"insert (autocommit)", ours, theirs});

  // Inserts in one transaction; the tables then serve the reads.
  TEngineTable t("bench_table");
  TSqlite s;
  {
    const double start = Now();
    t.Session.StartTransaction();
    for (long long i = 0; i < rows; ++i) t.Insert(MakeRow(i));
    // The commit is inside the timed span, as is SQLite's COMMIT below, so its cost is spread over
    // the rows.
    t.Session.Commit(false);
    ours = (Now() - start) / static_cast<double>(rows);
  }
  {
    const double start = Now();
    s.Exec("BEGIN");
    for (long long i = 0; i < rows; ++i) s.Insert(MakeRow(i));
    s.Exec("COMMIT");
    theirs = (Now() - start) / static_cast<double>(rows);
  }
  results.push_back({"insert (one transaction)", ours, theirs});

  // Point look-ups by primary key, reading the record.
  long long sumOurs = 0, sumTheirs = 0;
  {
    TCrvLocalCursor& c = *t.Cursor;
    // The index is chosen before the key buffer is set up, as GotoKey searches by the cursor's
    // current index.
    c.SetIndexName(u"idx_files_Primary");
    Byte* key = c.AllocKeyBuffer();
    c.InitKeyBuffer(key);
    c.KeyBuffer = key;
    c.KeyFieldCount = 1;
    const Int32 offset = c.FieldDefs->GetItem(0)->MemoryOffset;
    // The key buffer is laid out like a record, with the same bits and offsets. The null bit is
    // cleared once; the loop then overwrites just the four value bytes.
    SetBufferBit(false, 0, key);
    const double start = Now();
    for (long long k : keys) {
      const Int32 v = static_cast<Int32>(k);
      std::memcpy(key + offset, &v, 4);
      // GotoKey only positions the cursor; GetRecord brings the row into Buffer for ReadInt. Every
      // key exists, so a miss ends the program.
      if (!c.GotoKey(1) || c.GetRecord(grmCurrent) != grrOK) std::exit(3);
      sumOurs += t.ReadInt(1);
    }
    ours = (Now() - start) / static_cast<double>(lookups);
    // Detached before it is freed, so the cursor is not left pointing at released memory.
    c.KeyBuffer = nullptr;
    MemoryManager.FreeAndNil(key);
  }
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(s.Db, "SELECT * FROM table_fileslist WHERE fileslist_idxID = ?", -1, &q, nullptr);
    const double start = Now();
    for (long long k : keys) {
      sqlite3_bind_int64(q, 1, k);
      if (sqlite3_step(q) != SQLITE_ROW) std::exit(4);
      sumTheirs += sqlite3_column_int(q, 1);
      // A statement that has returned a row must be reset before it can be bound again.
      sqlite3_reset(q);
    }
    theirs = (Now() - start) / static_cast<double>(lookups);
    sqlite3_finalize(q);
  }
  // Both sides summed the foreign key over the same keys, so the sums must match. A difference is
  // reported, but the run goes on.
  if (sumOurs != sumTheirs) std::fprintf(stderr, "look-ups disagree: %lld %lld\n", sumOurs, sumTheirs);
  results.push_back({"point look-up by key", ours, theirs});

  // Full scans: storage order, then the descending index.
  auto scanOurs = [&](const char16_t* index) {
    TCrvLocalCursor& c = *t.Cursor;
    c.SetIndexName(index);
    long long n = 0, sum = 0;
    const double start = Now();
    // Puts the cursor before the first row, so that the first grmNext returns it.
    c.SetToBegin();
    while (c.GetRecord(grmNext) == grrOK) {
      sum += t.ReadInt(1);
      ++n;
    }
    const double per = (Now() - start) / static_cast<double>(rows);
    // The time is divided by the rows expected, not by those seen, so a short scan would look too
    // fast without this message.
    if (n != rows) std::fprintf(stderr, "scan saw %lld rows\n", n);
    return std::make_pair(per, sum);
  };
  auto scanTheirs = [&](const char* sql) {
    sqlite3_stmt* q = nullptr;
    // Preparing stays outside the timed span, as choosing the index does in scanOurs.
    sqlite3_prepare_v2(s.Db, sql, -1, &q, nullptr);
    long long sum = 0;
    const double start = Now();
    while (sqlite3_step(q) == SQLITE_ROW) sum += sqlite3_column_int(q, 1);
    const double per = (Now() - start) / static_cast<double>(rows);
    sqlite3_finalize(q);
    return std::make_pair(per, sum);
  };
  auto a = scanOurs(u"");
  auto b = scanTheirs("SELECT * FROM table_fileslist");
  results.push_back({"full scan, storage order", a.first, b.first});
  a = scanOurs(u"idx_files_FremdID");
  b = scanTheirs("SELECT * FROM table_fileslist ORDER BY fileslist_FremdID DESC");
  results.push_back({"full scan, index order", a.first, b.first});
  Print(rows, results);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  for (long long n : sizes) Run(n);
  // Called after the last Run has returned, when its sessions and cursors are already destroyed.
  CrvFreeEngineDatabases();
  return 0;
}
