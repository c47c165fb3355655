// SQL statements through the query component against SQLite running the same statements on
// the same data in the same run (SQLite in a file of its own, with the same indexes):
//   - point select through the primary index (one statement per key, parameters rebound),
//     the same with a subquery that reads the row's customer, and through a derived table;
//   - range scan through a secondary index (about 1,000 rows per statement), and the same
//     range written with BETWEEN;
//   - join of two tables on an indexed column (a tenth of the rows come out);
//   - GROUP BY with aggregates over the whole table (100 groups);
//   - ORDER BY on a column without an index (every row comes out sorted);
//   - LIKE filter over a text column (full scan).
// The engine runs them on a database file and on MEMORY tables. Then correlated subqueries
// nested four and five levels deep over a table of 7 rows, each level reading the row of the
// one around it: a subquery of the select list, and an INTERSECT of two such conditions
// (each query runs again for every row of the one around it), on a file, MEMORY and TEMP;
// and a select-list subquery for every row of a table of 1,000 and 10,000 rows that seeks an
// index by the outer row's value (a number, and a text of the key column's width), written
// as a plain outer column and as expressions of it.
// Then a prepared statement with a correlated subquery opened again 10,000 times on a file
// opened multi-user (as one that other processes may write: each open asks the file what
// they changed), beside the same on a file opened by this process alone and SQLite.
// The data is loaded through
// the table component (appends in one transaction), timed apart. For each statement the
// program prints the time per statement of both, the ratio (our time / SQLite's: below 1 we
// are faster) and our time per table row; with more than one size, how each one's time grew
// beside what its plan implies.
// A plain program: `CrvSQLBench [rows ...]` (default 100000 1000000). Environment:
// CRV_BENCH_CPU_TIME measures the process's CPU time instead of wall-clock time,
// CRV_BENCH_NO_MEMORY skips the MEMORY tables, CRV_BENCH_ONLY=name runs the statements whose
// names contain name, CRV_BENCH_SUBQUERIES_ONLY runs only the subqueries (nested, keyed),
// CRV_BENCH_KEEP keeps the files (in TMPDIR), CRV_BENCH_SECONDS sets how long each side of a
// nested subquery statement runs rounds (0.3 s; the best round counts), CRV_BENCH_MULTI_USER
// opens the engine's database file multi-user (as a file shared with other processes),
// CRV_BENCH_REOPENS_ONLY runs only the re-opens (CRV_BENCH_REOPEN_ROUNDS rounds of 10,000
// opens each, 5 by default; every round's time is printed; CRV_BENCH_REOPENS opens instead
// of 10,000, for profiles), CRV_BENCH_OUTER_KEY_ROWS runs the subqueries keyed by the outer
// row at that many rows instead of 1,000 and 10,000.
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSQLDDL.h"
#include "dbengine/sql/CrvSQLDML.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/db/Fields.h"
#include "framework/db/Params.h"
#include "framework/os/Os.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

using bench::Now;

// ---- The data --------------------------------------------------------------------------------
// orders: N rows; ID 1..N (primary index), CUST 1..N/10 scattered over the table (indexed,
// ten orders each), CAT 0..99, AMOUNT pseudo-random (no index), CODE text.
// customers: N/10 rows; ID (primary index), NAME, REGION 0..9.

struct TOrder {
  long long Id, Cust, Cat, Amount;
  std::string Code;
};

TOrder MakeOrder(long long i, long long rows) {
  const long long customers = rows / 10;
  TOrder o;
  o.Id = i + 1;
  o.Cust = (i * 7) % customers + 1;
  o.Cat = (i * 13) % 100;
  o.Amount = static_cast<long long>((static_cast<unsigned long long>(i) * 2654435761ULL) % 1000003ULL);
  char code[32];
  std::snprintf(code, sizeof code, "K%llu", (static_cast<unsigned long long>(i) * 40503ULL) % 10000019ULL);
  o.Code = code;
  return o;
}

std::string CustomerName(long long id) { return "Customer " + std::to_string(id); }

// Rows are folded into a check value so that both systems are seen to give the same result:
// a sum of row hashes where the order does not matter, a running hash where it does.
struct TCheck {
  long long Rows = 0;
  unsigned long long Value = 0;
  bool Ordered = false;
  void Add(unsigned long long rowHash) {
    ++Rows;
    Value = Ordered ? Value * 1000003ULL + rowHash : Value + rowHash;
  }
  bool operator==(const TCheck& o) const { return Rows == o.Rows && Value == o.Value; }
};

unsigned long long Mix(unsigned long long h, unsigned long long v) { return (h ^ v) * 0x100000001b3ULL + 0x9e37; }
unsigned long long HashText(const char16_t* s, std::size_t n) {
  unsigned long long h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
  return h;
}
unsigned long long HashText(const unsigned char* s, std::size_t n) {
  unsigned long long h = 1469598103934665603ULL;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ s[i]) * 1099511628211ULL;
  return h;
}

// ---- The statements --------------------------------------------------------------------------

enum TColumn { cInt, cText, cNumber };

struct TStatement {
  const char* Name;
  const char* Sql;          // parameters as :a, :b (SQLite takes the same names)
  std::vector<TColumn> Columns;
  bool Ordered;
  int ParamCount;           // 0: one run over the table
  const char* PlanText;
  double PlanGrowth(double sizeRatio) const;  // time growth the plan implies
  // SQLite's text where it lacks the form (quantified comparisons): the same rows.
  const char* SqliteSql = nullptr;
};

const std::vector<TStatement>& Statements() {
  static const std::vector<TStatement> list = {
      {"point select (primary index)", "SELECT ID, CUST, AMOUNT, CODE FROM orders WHERE ID = :a",
       {cInt, cInt, cInt, cText}, false, 1, "log n"},
      // The same with a subquery of the row: each open of the prepared statement takes what
      // its last open learnt of the subquery (where its names bind) once the file is found
      // unchanged (CRV_BENCH_MULTI_USER: asked of a shared file).
      {"point select with a subquery (primary index)",
       "SELECT o.ID, (SELECT c.NAME FROM customers c WHERE c.ID = o.CUST) FROM orders o WHERE o.ID = :a",
       {cInt, cText}, false, 1, "log n"},
      // The same key through a derived table that shows the table's rows as they are: the
      // WHERE reaches the table's index.
      {"point select through a derived table (primary index)",
       "SELECT d.ID, d.AMOUNT FROM (SELECT ID, CUST, AMOUNT FROM orders) d WHERE d.ID = :a", {cInt, cInt}, false, 1,
       "log n"},
      {"range scan (index, ~1000 rows)", "SELECT ID, AMOUNT FROM orders WHERE CUST >= :a AND CUST <= :b",
       {cInt, cInt}, false, 2, "log n + k"},
      // BETWEEN is planned as the range of its bounds where an index serves: the same rows
      // as the >= AND <= form above, and within 1.1x of its time (printed after the table).
      {"range as BETWEEN (index)", "SELECT ID, AMOUNT FROM orders WHERE CUST BETWEEN :a AND :b", {cInt, cInt},
       false, 2, "log n + k"},
      {"join on indexed column (n/10 rows)",
       "SELECT c.NAME, o.ID, o.AMOUNT FROM customers c JOIN orders o ON o.CUST = c.ID WHERE c.REGION = 3",
       {cText, cInt, cInt}, false, 0, "n log n"},
      {"GROUP BY with aggregates (100 groups)",
       "SELECT CAT, COUNT(*), SUM(AMOUNT), MIN(AMOUNT), MAX(AMOUNT) FROM orders GROUP BY CAT",
       {cInt, cNumber, cNumber, cNumber, cNumber}, false, 0, "n (log n)"},
      {"ORDER BY without index (all rows)", "SELECT ID, AMOUNT FROM orders ORDER BY AMOUNT DESC, ID",
       {cInt, cInt}, true, 0, "n log n"},
      {"LIKE filter (full scan)", "SELECT ID, CODE FROM orders WHERE CODE LIKE '%123%'", {cInt, cText}, false, 0,
       "n"},
      // Each row's value searched among the rows of a query run once.
      {"NOT IN a small subquery (full scan)",
       "SELECT ID, CAT FROM orders WHERE CAT NOT IN (SELECT CAT FROM orders WHERE ID <= 20)", {cInt, cInt}, false, 0,
       "n"},
      // The same membership written in its other forms: each row's value tested against the
      // same 20 values.
      {"IN a small subquery (full scan)",
       "SELECT ID, CAT FROM orders WHERE CAT IN (SELECT CAT FROM orders WHERE ID <= 20)", {cInt, cInt}, false, 0,
       "n"},
      {"NOT (x IN a small subquery) (full scan)",
       "SELECT ID, CAT FROM orders WHERE NOT (CAT IN (SELECT CAT FROM orders WHERE ID <= 20))", {cInt, cInt}, false,
       0, "n"},
      {"= ANY a small subquery (full scan)",
       "SELECT ID, CAT FROM orders WHERE CAT = ANY (SELECT CAT FROM orders WHERE ID <= 20)", {cInt, cInt}, false, 0,
       "n", "SELECT ID, CAT FROM orders WHERE CAT IN (SELECT CAT FROM orders WHERE ID <= 20)"},
      {"<> ALL a small subquery (full scan)",
       "SELECT ID, CAT FROM orders WHERE CAT <> ALL (SELECT CAT FROM orders WHERE ID <= 20)", {cInt, cInt}, false,
       0, "n", "SELECT ID, CAT FROM orders WHERE CAT NOT IN (SELECT CAT FROM orders WHERE ID <= 20)"},
  };
  return list;
}

double TStatement::PlanGrowth(double sizeRatio) const {
  const std::string plan = PlanText;
  if (plan == "log n" || plan == "log n + k") return 1.0;  // a few index levels more at most
  if (plan == "n") return sizeRatio;
  return sizeRatio;  // n log n: the log's growth (about 1.2x over 10x) is left as slack
}

bool Selected(const TStatement& s) {
  const char* only = std::getenv("CRV_BENCH_ONLY");
  return !only || std::strstr(s.Name, only) != nullptr;
}

// The parameters of the repeated statements: keys spread over the table.
std::vector<std::vector<long long>> ParameterSets(const TStatement& s, long long rows) {
  std::vector<std::vector<long long>> sets;
  std::mt19937_64 random(42);
  if (s.ParamCount == 1) {
    for (int i = 0; i < 5000; ++i) sets.push_back({static_cast<long long>(random() % rows) + 1});
  } else if (s.ParamCount == 2) {
    const long long customers = rows / 10;
    for (int i = 0; i < 50; ++i) {
      const long long a = static_cast<long long>(random() % (customers - 100)) + 1;
      sets.push_back({a, a + 99});
    }
  } else {
    sets.push_back({});
  }
  return sets;
}

// ---- SQLite ----------------------------------------------------------------------------------

struct TSqlite {
  sqlite3* Db = nullptr;
  explicit TSqlite(const fs::path& path) {
    fs::remove(path);
    fs::remove(path.string() + "-journal");
    sqlite3_open(path.c_str(), &Db);
    Exec("PRAGMA page_size=8192");
    // The engine's commit does not flush the file either.
    Exec("PRAGMA synchronous=OFF");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(Db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", error);
      std::exit(1);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(Db, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
      std::exit(1);
    }
    return s;
  }
  void Load(long long rows) {
    Exec("CREATE TABLE orders (ID INTEGER PRIMARY KEY, CUST INTEGER, CAT INTEGER, AMOUNT INTEGER, CODE TEXT)");
    Exec("CREATE INDEX ORD_CUST ON orders (CUST)");
    Exec("CREATE TABLE customers (ID INTEGER PRIMARY KEY, NAME TEXT, REGION INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* o = Prepare("INSERT INTO orders VALUES (?,?,?,?,?)");
    for (long long i = 0; i < rows; ++i) {
      const TOrder r = MakeOrder(i, rows);
      sqlite3_bind_int64(o, 1, r.Id);
      sqlite3_bind_int64(o, 2, r.Cust);
      sqlite3_bind_int64(o, 3, r.Cat);
      sqlite3_bind_int64(o, 4, r.Amount);
      sqlite3_bind_text(o, 5, r.Code.data(), static_cast<int>(r.Code.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(o) != SQLITE_DONE) std::exit(2);
      sqlite3_reset(o);
    }
    sqlite3_finalize(o);
    sqlite3_stmt* c = Prepare("INSERT INTO customers VALUES (?,?,?)");
    for (long long id = 1; id <= rows / 10; ++id) {
      const std::string name = CustomerName(id);
      sqlite3_bind_int64(c, 1, id);
      sqlite3_bind_text(c, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(c, 3, id % 10);
      if (sqlite3_step(c) != SQLITE_DONE) std::exit(2);
      sqlite3_reset(c);
    }
    sqlite3_finalize(c);
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  TCheck Run(const TStatement& s, const std::vector<long long>& params, sqlite3_stmt* stmt, TCheck check) {
    for (std::size_t i = 0; i < params.size(); ++i) sqlite3_bind_int64(stmt, static_cast<int>(i) + 1, params[i]);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      unsigned long long h = 0;
      for (std::size_t c = 0; c < s.Columns.size(); ++c) {
        const int col = static_cast<int>(c);
        if (s.Columns[c] == cText)
          h = Mix(h, HashText(sqlite3_column_text(stmt, col), static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
        else if (s.Columns[c] == cNumber)
          h = Mix(h, static_cast<unsigned long long>(std::llround(sqlite3_column_double(stmt, col))));
        else
          h = Mix(h, static_cast<unsigned long long>(sqlite3_column_int64(stmt, col)));
      }
      check.Add(h);
    }
    sqlite3_reset(stmt);
    return check;
  }
};

// ---- The engine ------------------------------------------------------------------------------

// The engine's tables, in a database file or in MEMORY.
struct TEngine {
  bool InMemory;
  UnicodeString DatabaseName;
  std::unique_ptr<TCrvDatabase> Database;

  TEngine(const fs::path& path, bool inMemory) : InMemory(inMemory), DatabaseName(inMemory ? u"MEMORY" : u"bench") {
    if (inMemory) return;
    fs::remove(path);
    Database = std::make_unique<TCrvDatabase>(nullptr);
    Database->SetDatabaseName(DatabaseName);
    Database->SetDatabaseFileName(fw::os::AnsiToWide(path.string()));
    Database->PageSize = 8192;
    Database->CreateDatabase();
    // Shared with other processes: every statement asks the file what they changed.
    Database->MultiUser = std::getenv("CRV_BENCH_MULTI_USER") != nullptr;
    Database->Open();
  }
  ~TEngine() {
    if (InMemory) {
      for (const char16_t* name : {u"orders", u"customers"}) {
        TCrvTable t(nullptr);
        t.SetDatabaseName(DatabaseName);
        t.SetTableName(name);
        t.DeleteTable();
      }
    }
    if (Database) Database->Close();
  }

  void Create(const char16_t* name, const std::vector<std::pair<const char16_t*, Byte>>& fields,
              const std::vector<std::pair<const char16_t*, const char16_t*>>& indexes) {
    TCrvTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(name);
    for (const auto& f : fields) t.AdvFieldDefs().Add(f.first, f.second, f.second == adtString ? 24 : 0);
    bool primary = true;
    for (const auto& i : indexes) {
      t.AdvIndexDefs().Add(i.first, i.second,
                           primary ? fw::TIndexOptions{fw::TIndexOption::ixPrimary} : fw::TIndexOptions{});
      primary = false;
    }
    t.CreateTable();
  }

  void Load(long long rows) {
    Create(u"orders",
           {{u"ID", adtInteger}, {u"CUST", adtInteger}, {u"CAT", adtInteger}, {u"AMOUNT", adtInteger},
            {u"CODE", adtString}},
           {{u"ORD_PK", u"ID"}, {u"ORD_CUST", u"CUST"}});
    Create(u"customers", {{u"ID", adtInteger}, {u"NAME", adtString}, {u"REGION", adtInteger}}, {{u"CUST_PK", u"ID"}});
    if (Database) Database->StartTransaction();
    {
      TCrvTable t(nullptr);
      t.SetDatabaseName(DatabaseName);
      t.SetTableName(u"orders");
      t.Open();
      fw::TFields* f = t.Fields();
      for (long long i = 0; i < rows; ++i) {
        const TOrder r = MakeOrder(i, rows);
        t.Append();
        f->Fields(0)->SetAsInteger(static_cast<Int32>(r.Id));
        f->Fields(1)->SetAsInteger(static_cast<Int32>(r.Cust));
        f->Fields(2)->SetAsInteger(static_cast<Int32>(r.Cat));
        f->Fields(3)->SetAsInteger(static_cast<Int32>(r.Amount));
        f->Fields(4)->SetAsString(UnicodeString(r.Code.begin(), r.Code.end()));
        t.Post();
      }
    }
    {
      TCrvTable t(nullptr);
      t.SetDatabaseName(DatabaseName);
      t.SetTableName(u"customers");
      t.Open();
      fw::TFields* f = t.Fields();
      for (long long id = 1; id <= rows / 10; ++id) {
        const std::string name = CustomerName(id);
        t.Append();
        f->Fields(0)->SetAsInteger(static_cast<Int32>(id));
        f->Fields(1)->SetAsString(UnicodeString(name.begin(), name.end()));
        f->Fields(2)->SetAsInteger(static_cast<Int32>(id % 10));
        t.Post();
      }
    }
    if (Database) Database->Commit(false);
  }

  std::unique_ptr<TCrvQuery> Prepare(const TStatement& s) {
    auto q = std::make_unique<TCrvQuery>(nullptr);
    q->SetDatabaseName(DatabaseName);
    q->SetSQLText(UnicodeString(s.Sql, s.Sql + std::strlen(s.Sql)));
    q->Prepare();
    return q;
  }

  static TCheck Run(const TStatement& s, const std::vector<long long>& params, TCrvQuery& q, TCheck check) {
    for (std::size_t i = 0; i < params.size(); ++i)
      q.Params()->Items(static_cast<Int32>(i))->SetAsInteger(static_cast<Int32>(params[i]));
    q.Open();
    std::vector<fw::TField*> fields;
    for (std::size_t c = 0; c < s.Columns.size(); ++c) fields.push_back(q.Fields()->Fields(static_cast<Int32>(c)));
    for (; !q.Eof(); q.Next()) {
      unsigned long long h = 0;
      for (std::size_t c = 0; c < s.Columns.size(); ++c) {
        if (s.Columns[c] == cText) {
          const UnicodeString text = fields[c]->AsString();
          h = Mix(h, HashText(text.data(), text.size()));
        } else if (s.Columns[c] == cNumber) {
          h = Mix(h, static_cast<unsigned long long>(std::llround(fields[c]->AsFloat())));
        } else {
          h = Mix(h, static_cast<unsigned long long>(fields[c]->AsLargeInt()));
        }
      }
      check.Add(h);
    }
    q.Close();
    return check;
  }
};

// ---- Running ---------------------------------------------------------------------------------

struct TTiming {
  double File = 0, Memory = 0, Sqlite = 0;  // seconds per statement
};

// Runs all parameter sets once; again (up to 3 times) while a round took under a second. The
// best round's time per statement.
template <class F>
double Measure(std::size_t statements, F&& round) {
  double best = 1e300;
  for (int r = 0; r < 3; ++r) {
    const double start = Now();
    round();
    const double t = Now() - start;
    best = std::min(best, t);
    if (t > 1.0) break;
  }
  return best / static_cast<double>(statements);
}

// Statements that take well under a millisecond: the best of as many rounds as fit in the
// budget (at least 3), so that one preempted round or a cold cache does not decide.
template <class F>
double MeasureShort(F&& round) {
  const char* env = std::getenv("CRV_BENCH_SECONDS");
  const double budget = env ? std::atof(env) : 0.3;
  double best = 1e300;
  const double start = Now();
  for (int r = 0; r < 3 || Now() - start < budget; ++r) {
    const double begin = Now();
    round();
    best = std::min(best, Now() - begin);
  }
  return best;
}

std::map<std::string, TTiming> RunSize(const fs::path& dir, long long rows, bool memory) {
  std::printf("\n==== %lld rows (orders), %lld rows (customers) ====\n", rows, rows / 10);
  std::fflush(stdout);
  TSqlite sqlite(dir / "bench.sqlite");
  double start = Now();
  sqlite.Load(rows);
  const double loadSqlite = Now() - start;
  TEngine file(dir / "bench.crv", false);
  start = Now();
  file.Load(rows);
  const double loadFile = Now() - start;
  std::unique_ptr<TEngine> mem;
  double loadMemory = 0;
  if (memory) {
    mem = std::make_unique<TEngine>(fs::path(), true);
    start = Now();
    mem->Load(rows);
    loadMemory = Now() - start;
  }
  std::printf("load (table appends, one transaction): engine file %.2f s%s, SQLite %.2f s; ratio %.2fx\n", loadFile,
              memory ? (", MEMORY " + std::to_string(loadMemory).substr(0, 5) + " s").c_str() : "", loadSqlite,
              loadFile / loadSqlite);
  std::printf("\n%-40s %12s %12s %12s %8s %8s %12s\n", "statement", "engine file", "MEMORY", "SQLite", "ratio",
              "ratio M", "file/row");
  std::map<std::string, TTiming> out;
  for (const TStatement& s : Statements()) {
    if (!Selected(s)) continue;
    const auto sets = ParameterSets(s, rows);
    TTiming t;
    TCheck ours{.Ordered = s.Ordered}, theirs{.Ordered = s.Ordered}, inMemory{.Ordered = s.Ordered};
    {
      sqlite3_stmt* stmt = sqlite.Prepare(s.SqliteSql ? s.SqliteSql : s.Sql);
      t.Sqlite = Measure(sets.size(), [&] {
        theirs = TCheck{.Ordered = s.Ordered};
        for (const auto& p : sets) theirs = sqlite.Run(s, p, stmt, theirs);
      });
      sqlite3_finalize(stmt);
    }
    {
      auto q = file.Prepare(s);
      t.File = Measure(sets.size(), [&] {
        ours = TCheck{.Ordered = s.Ordered};
        for (const auto& p : sets) ours = TEngine::Run(s, p, *q, ours);
      });
    }
    if (mem) {
      auto q = mem->Prepare(s);
      t.Memory = Measure(sets.size(), [&] {
        inMemory = TCheck{.Ordered = s.Ordered};
        for (const auto& p : sets) inMemory = TEngine::Run(s, p, *q, inMemory);
      });
    }
    if (!(ours == theirs) || (mem && !(inMemory == theirs)))
      std::fprintf(stderr, "%s: results disagree: engine %lld rows %llx, MEMORY %lld rows %llx, SQLite %lld rows %llx\n",
                   s.Name, ours.Rows, ours.Value, inMemory.Rows, inMemory.Value, theirs.Rows, theirs.Value);
    char memText[32] = "-", memRatio[32] = "-";
    if (mem) {
      std::snprintf(memText, sizeof memText, "%9.3f ms", t.Memory * 1e3);
      std::snprintf(memRatio, sizeof memRatio, "%7.2fx", t.Memory / t.Sqlite);
    }
    std::printf("%-40s %9.3f ms %12s %9.3f ms %7.2fx %8s %9.3f ns\n", s.Name, t.File * 1e3, memText, t.Sqlite * 1e3,
                t.File / t.Sqlite, memRatio, t.File / static_cast<double>(rows) * 1e9);
    std::fflush(stdout);
    out[s.Name] = t;
  }
  // BETWEEN beside the same range written with >= and <=.
  const auto between = out.find("range as BETWEEN (index)");
  const auto range = out.find("range scan (index, ~1000 rows)");
  if (between != out.end() && range != out.end()) {
    std::printf("BETWEEN / (>= AND <=): engine file %.2fx", between->second.File / range->second.File);
    if (mem) std::printf(", MEMORY %.2fx", between->second.Memory / range->second.Memory);
    std::printf(", SQLite %.2fx\n", between->second.Sqlite / range->second.Sqlite);
  }
  return out;
}

// ---- Nested correlated subqueries --------------------------------------------------------------

// small (ID, A, B): 7 rows. Every level reads the row of the level around it, the innermost
// also the outermost row's, so that no level can run once for all rows.
constexpr const char* kSmallRows = "(1, 3, 2), (2, 1, 5), (3, 4, 4), (4, 1, 1), (5, 5, 3), (6, 2, 2), (7, 6, 4)";

// A condition on the row of alias outer: EXISTS over depth levels, level k reading level k-1.
std::string NestedExists(const std::string& outer, int depth, int variant) {
  static const char* const kAliases[] = {"p", "q", "r", "s", "u", "v"};
  std::string sql, parent = outer;
  for (int level = 0; level < depth; ++level) {
    const std::string a = kAliases[level];
    sql += "EXISTS (SELECT * FROM small " + a + " WHERE " + a + (level % 2 == variant ? ".A >= " : ".B <= ") +
           parent + (level % 2 == variant ? ".B" : ".A");
    if (level + 1 < depth)
      sql += " AND ";
    else
      sql += " AND " + a + ".ID <> " + outer + ".ID";
    parent = a;
  }
  for (int level = 0; level < depth; ++level) sql += ")";
  return sql;
}

struct TSubqueryStatement {
  const char* Name;
  std::string Sql;
  int Columns;
};

std::vector<TSubqueryStatement> SubqueryStatements() {
  return {
      {"select-list subquery, 4 levels",
       "SELECT x.ID, (SELECT COUNT(*) FROM small o WHERE o.A <= x.A AND " + NestedExists("o", 3, 0) +
           ") FROM small x",
       2},
      {"INTERSECT of two 5-level conditions",
       "SELECT x.ID FROM small x WHERE " + NestedExists("x", 5, 0) + " INTERSECT SELECT x.ID FROM small x WHERE " +
           NestedExists("x", 5, 1),
       1},
  };
}

TCheck RunSqliteRows(sqlite3_stmt* stmt, int columns) {
  TCheck check;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    unsigned long long h = 0;
    for (int c = 0; c < columns; ++c) h = Mix(h, static_cast<unsigned long long>(sqlite3_column_int64(stmt, c)));
    check.Add(h);
  }
  sqlite3_reset(stmt);
  return check;
}

TCheck RunEngineRows(TCrvQuery& q, int columns) {
  TCheck check;
  q.Open();
  for (; !q.Eof(); q.Next()) {
    unsigned long long h = 0;
    for (int c = 0; c < columns; ++c) h = Mix(h, static_cast<unsigned long long>(q.Fields()->Fields(c)->AsLargeInt()));
    check.Add(h);
  }
  q.Close();
  return check;
}

void ExecEngine(const UnicodeString& database, const std::string& sql) {
  TCrvQuery q(nullptr);
  q.SetDatabaseName(database);
  q.SetSQLText(UnicodeString(sql.begin(), sql.end()));
  q.ExecSQL();
}

void RunSubqueries(const fs::path& dir) {
  std::vector<TSubqueryStatement> statements;
  for (TSubqueryStatement& s : SubqueryStatements()) {
    const char* only = std::getenv("CRV_BENCH_ONLY");
    if (!only || std::strstr(s.Name, only)) statements.push_back(std::move(s));
  }
  if (statements.empty()) return;
  // The C library hands the top of its heap back to the system as soon as it is free and
  // asks for it again at the next allocation; how often that happens in a round depends on
  // where the other side's blocks happen to lie, and it can take most of a sub-millisecond
  // round. Both sides run with the hand-back off: what is timed is the statements' work.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  std::printf("\n==== nested correlated subqueries over 7 rows ====\n");
  std::printf("%-40s %12s %12s %12s %12s %8s %8s %8s\n", "statement", "engine file", "MEMORY", "TEMP", "SQLite",
              "ratio", "ratio M", "ratio T");
  std::fflush(stdout);
  TSqlite sqlite(dir / "subquery.sqlite");
  sqlite.Exec("CREATE TABLE small (ID INTEGER, A INTEGER, B INTEGER)");
  sqlite.Exec((std::string("INSERT INTO small VALUES ") + kSmallRows).c_str());
  TCrvDatabase file(nullptr);
  file.SetDatabaseName(u"subquery");
  file.SetDatabaseFileName(fw::os::AnsiToWide((dir / "subquery.crv").string()));
  file.CreateDatabase();
  file.Open();
  const UnicodeString stores[] = {u"subquery", u"MEMORY", u"TEMP"};
  for (const UnicodeString& store : stores) {
    ExecEngine(store, "CREATE TABLE small (ID INTEGER, A INTEGER, B INTEGER)");
    ExecEngine(store, std::string("INSERT INTO small VALUES ") + kSmallRows);
  }
  for (const TSubqueryStatement& s : statements) {
    TCheck theirs;
    sqlite3_stmt* stmt = sqlite.Prepare(s.Sql.c_str());
    const double timeSqlite = MeasureShort([&] { theirs = RunSqliteRows(stmt, s.Columns); });
    sqlite3_finalize(stmt);
    double times[3] = {0, 0, 0};
    bool agree = true;
    for (int k = 0; k < 3; ++k) {
      TCrvQuery q(nullptr);
      q.SetDatabaseName(stores[k]);
      q.SetSQLText(UnicodeString(s.Sql.begin(), s.Sql.end()));
      q.Prepare();
      TCheck ours;
      times[k] = MeasureShort([&] { ours = RunEngineRows(q, s.Columns); });
      agree = agree && ours == theirs;
    }
    if (!agree) std::fprintf(stderr, "%s: results disagree with SQLite's (%lld rows)\n", s.Name, theirs.Rows);
    std::printf("%-40s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %7.1fx %7.1fx %7.1fx\n", s.Name, times[0] * 1e3,
                times[1] * 1e3, times[2] * 1e3, timeSqlite * 1e3, times[0] / timeSqlite, times[1] / timeSqlite,
                times[2] / timeSqlite);
    std::fflush(stdout);
  }
  for (const UnicodeString& store : {UnicodeString(u"MEMORY"), UnicodeString(u"TEMP")})
    ExecEngine(store, "DROP TABLE small");
  file.Close();
}

// ---- Correlated subqueries keyed by the outer row ------------------------------------------------

// big (ID, A, S, T): n rows, ID 1..n indexed, A a permutation of 1..n, S (indexed) and T
// the texts of ID and A in VARCHAR(16) columns. A select-list subquery for each row of big
// that reads the rows whose ID is the outer row's A, or whose S is the outer row's T, named
// as a plain outer column and as expressions of it: each outer row seeks the index once,
// so the time grows with the outer rows alone.
struct TOuterKeyStatement {
  const char* Name;
  const char* Sql;
};
const TOuterKeyStatement kOuterKeyStatements[] = {
    {"select-list COUNT keyed by x.A", "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.ID = x.A) FROM big x"},
    {"select-list COUNT keyed by x.A + 0", "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.ID = x.A + 0) FROM big x"},
    {"select-list MAX keyed by x.A * 2 - x.A",
     "SELECT x.ID, (SELECT MAX(y.A) FROM big y WHERE y.ID = x.A * 2 - x.A) FROM big x"},
    {"select-list column keyed by x.A", "SELECT x.ID, (SELECT y.A FROM big y WHERE y.ID = x.A) FROM big x"},
    // A text key of the column's own width, and expressions of it.
    {"select-list COUNT keyed by text x.T", "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.S = x.T) FROM big x"},
    {"select-list COUNT keyed by UPPER(x.T)",
     "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.S = UPPER(x.T)) FROM big x"},
    {"select-list COUNT keyed by x.T || ''",
     "SELECT x.ID, (SELECT COUNT(*) FROM big y WHERE y.S = x.T || '') FROM big x"},
    {"select-list column keyed by text x.T", "SELECT x.ID, (SELECT y.ID FROM big y WHERE y.S = x.T) FROM big x"},
};

void RunOuterKeyed(const fs::path& dir) {
  std::vector<const TOuterKeyStatement*> statements;
  for (const TOuterKeyStatement& s : kOuterKeyStatements) {
    const char* only = std::getenv("CRV_BENCH_ONLY");
    if (!only || std::strstr(s.Name, only)) statements.push_back(&s);
  }
  if (statements.empty()) return;
  std::vector<long long> sizes = {1000, 10000};
  if (const char* only = std::getenv("CRV_BENCH_OUTER_KEY_ROWS")) sizes = {std::max(10LL, std::atoll(only))};
  for (const long long rows : sizes) {
    std::printf("\n==== correlated select-list subqueries keyed by the outer row, %lld outer rows ====\n", rows);
    std::printf("%-40s %12s %12s %12s %12s %8s %8s %8s\n", "statement", "engine file", "MEMORY", "TEMP", "SQLite",
                "ratio", "ratio M", "ratio T");
    std::fflush(stdout);
    std::string values;
    for (long long id = 1; id <= rows; ++id) {
      const long long a = (id * 7919) % rows + 1;
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " + std::to_string(a) +
                ", 'K" + std::to_string(id) + "', 'K" + std::to_string(a) + "')";
    }
    const char* create = "CREATE TABLE big (ID INTEGER, A INTEGER, S VARCHAR(16), T VARCHAR(16))";
    TSqlite sqlite(dir / "outer-key.sqlite");
    sqlite.Exec(create);
    sqlite.Exec(("INSERT INTO big VALUES " + values).c_str());
    sqlite.Exec("CREATE INDEX big_id ON big (ID)");
    sqlite.Exec("CREATE INDEX big_s ON big (S)");
    sqlite.Exec("ANALYZE");
    const fs::path crvFile = dir / ("outer-key-" + std::to_string(rows) + ".crv");
    TCrvDatabase file(nullptr);
    file.SetDatabaseName(u"outerkey");
    file.SetDatabaseFileName(fw::os::AnsiToWide(crvFile.string()));
    file.CreateDatabase();
    file.Open();
    const UnicodeString stores[] = {u"outerkey", u"MEMORY", u"TEMP"};
    for (const UnicodeString& store : stores) {
      ExecEngine(store, create);
      ExecEngine(store, "INSERT INTO big VALUES " + values);
      ExecEngine(store, "CREATE INDEX big_id ON big (ID)");
      ExecEngine(store, "CREATE INDEX big_s ON big (S)");
    }
    for (const TOuterKeyStatement* s : statements) {
      TCheck theirs;
      sqlite3_stmt* stmt = sqlite.Prepare(s->Sql);
      const double timeSqlite = MeasureShort([&] { theirs = RunSqliteRows(stmt, 2); });
      sqlite3_finalize(stmt);
      double times[3] = {0, 0, 0};
      bool agree = true;
      for (int k = 0; k < 3; ++k) {
        TCrvQuery q(nullptr);
        q.SetDatabaseName(stores[k]);
        q.SetSQLText(fw::os::AnsiToWide(s->Sql));
        q.Prepare();
        TCheck ours;
        times[k] = MeasureShort([&] { ours = RunEngineRows(q, 2); });
        agree = agree && ours == theirs;
      }
      if (!agree) std::fprintf(stderr, "%s: results disagree with SQLite's (%lld rows)\n", s->Name, theirs.Rows);
      std::printf("%-40s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %7.1fx %7.1fx %7.1fx\n", s->Name, times[0] * 1e3,
                  times[1] * 1e3, times[2] * 1e3, timeSqlite * 1e3, times[0] / timeSqlite, times[1] / timeSqlite,
                  times[2] / timeSqlite);
      std::fflush(stdout);
    }
    for (const UnicodeString& store : {UnicodeString(u"MEMORY"), UnicodeString(u"TEMP")})
      ExecEngine(store, "DROP TABLE big");
    file.Close();
  }
}

// ---- A prepared subquery statement opened again and again ------------------------------------------

// small (ID, A, B) of 7 rows as above; each open reads one row and counts the rows of the
// same A for it. What is timed is the work of an open of a kept statement: the statement's
// own rows are few.
void AddRun(TCheck& into, const TCheck& run) {
  into.Rows += run.Rows;
  into.Value += run.Value;
}

void RunReopens(const fs::path& dir) {
  const char* opensText = std::getenv("CRV_BENCH_REOPENS");
  const int kOpens = std::max(1, opensText ? std::atoi(opensText) : 10000);
  const char* roundsText = std::getenv("CRV_BENCH_REOPEN_ROUNDS");
  const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 5);
  const char* sql = "SELECT x.ID, (SELECT COUNT(*) FROM small y WHERE y.A = x.A) FROM small x WHERE x.ID = :a";
  std::printf("\n==== a prepared statement with a correlated subquery opened %d times ====\n", kOpens);
  std::printf("%s\n", sql);
  std::fflush(stdout);
  TSqlite sqlite(dir / "reopen.sqlite");
  sqlite.Exec("CREATE TABLE small (ID INTEGER, A INTEGER, B INTEGER)");
  sqlite.Exec((std::string("INSERT INTO small VALUES ") + kSmallRows).c_str());
  std::vector<double> timesSqlite;
  TCheck theirs;
  {
    sqlite3_stmt* stmt = sqlite.Prepare(sql);
    for (int r = 0; r < rounds; ++r) {
      theirs = TCheck{};
      const double start = Now();
      for (int i = 0; i < kOpens; ++i) {
        sqlite3_bind_int64(stmt, 1, i % 7 + 1);
        AddRun(theirs, RunSqliteRows(stmt, 2));
      }
      timesSqlite.push_back(Now() - start);
    }
    sqlite3_finalize(stmt);
  }
  const fs::path crvFile = dir / "reopen.crv";
  {
    TCrvDatabase maker(nullptr);
    maker.SetDatabaseName(u"reopen_make");
    maker.SetDatabaseFileName(fw::os::AnsiToWide(crvFile.string()));
    maker.CreateDatabase();
  }
  std::vector<double> times[2];
  for (const bool shared : {true, false}) {
    TCrvDatabase file(nullptr);
    file.SetDatabaseName(u"reopen");
    file.SetDatabaseFileName(fw::os::AnsiToWide(crvFile.string()));
    file.MultiUser = shared;
    file.Open();
    if (shared) {
      ExecEngine(u"reopen", "CREATE TABLE small (ID INTEGER, A INTEGER, B INTEGER)");
      ExecEngine(u"reopen", std::string("INSERT INTO small VALUES ") + kSmallRows);
    }
    TCrvQuery q(nullptr);
    q.SetDatabaseName(u"reopen");
    q.SetSQLText(fw::os::AnsiToWide(sql));
    q.Prepare();
    TCheck ours;
    for (int r = 0; r < rounds; ++r) {
      ours = TCheck{};
      const double start = Now();
      for (int i = 0; i < kOpens; ++i) {
        q.Params()->Items(0)->SetAsInteger(i % 7 + 1);
        AddRun(ours, RunEngineRows(q, 2));
      }
      times[shared ? 0 : 1].push_back(Now() - start);
    }
    if (!(ours == theirs)) std::fprintf(stderr, "re-opens (%s): results disagree with SQLite's\n", shared ? "shared" : "alone");
    q.Close();
    file.Close();
  }
  auto row = [&](const char* what, const std::vector<double>& t) {
    std::printf("%-34s", what);
    for (double x : t) std::printf(" %8.1f", x * 1e3);
    std::vector<double> sorted = t;
    std::sort(sorted.begin(), sorted.end());
    std::printf("   best %8.1f ms  median %8.1f ms  (%.2f us an open)\n", sorted.front() * 1e3,
                sorted[sorted.size() / 2] * 1e3, sorted.front() / kOpens * 1e6);
  };
  std::printf("ms for %d opens, each round:\n", kOpens);
  row("engine file, multi-user", times[0]);
  row("engine file, this process alone", times[1]);
  row("SQLite", timesSqlite);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  for (long long n : sizes)
    if (n < 1000) {
      std::fprintf(stderr, "sizes start at 1000 rows\n");
      return 1;
    }
  const bool memory = std::getenv("CRV_BENCH_NO_MEMORY") == nullptr;
  TCrvSilentUserInterface ui;
  TCrvUserInterfaceScope uiScope(ui);
  CrvSessionsInitialize();
  RegisterSelectStatement();
  RegisterDMLCommands();
  RegisterDDLCommands();
  const fs::path dir = fs::temp_directory_path() / ("crv-sql-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::map<std::string, TTiming>> results;
  if (std::getenv("CRV_BENCH_REOPENS_ONLY")) {
    RunReopens(dir);
    CrvSessionsFinalize();
    if (!std::getenv("CRV_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
  }
  const bool subqueriesOnly = std::getenv("CRV_BENCH_SUBQUERIES_ONLY") != nullptr;
  if (!subqueriesOnly)
    for (long long n : sizes) results.push_back(RunSize(dir, n, memory));
  if (sizes.size() > 1 && !subqueriesOnly) {
    std::printf("\ngrowth of the time per statement from %lld to %lld rows (x%.0f)\n", sizes.front(), sizes.back(),
                static_cast<double>(sizes.back()) / static_cast<double>(sizes.front()));
    std::printf("%-40s %10s %10s %10s %10s  %s\n", "statement", "engine", "MEMORY", "SQLite", "plan", "");
    const double sizeRatio = static_cast<double>(sizes.back()) / static_cast<double>(sizes.front());
    for (const TStatement& s : Statements()) {
      if (!Selected(s)) continue;
      const TTiming& a = results.front()[s.Name];
      const TTiming& b = results.back()[s.Name];
      const double plan = s.PlanGrowth(sizeRatio);
      const double ours = b.File / a.File;
      std::printf("%-40s %9.2fx %9.2fx %9.2fx %9.1fx  (%s)%s\n", s.Name, ours, memory ? b.Memory / a.Memory : 0.0,
                  b.Sqlite / a.Sqlite, plan, s.PlanText, ours > plan * 1.5 + 0.5 ? "  <- grows faster" : "");
    }
  }
  RunSubqueries(dir);
  RunOuterKeyed(dir);
  RunReopens(dir);
  CrvSessionsFinalize();
  if (!std::getenv("CRV_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
