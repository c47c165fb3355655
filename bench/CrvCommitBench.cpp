// Commits of a database file through the table component: a transaction of one row and one
// of 2,000 rows (appends of a table with a primary index), on a file opened by this process
// alone and on one opened multi-user (shared with other processes: each commit asks the file
// what they changed). Each case runs rounds for a time budget on a file that keeps growing;
// the program prints the median and the best time of the commit alone and of the whole
// transaction (appends and commit) per round.
// A plain program: `CrvCommitBench [seconds per case]` (2 by default). Environment:
// CRV_BENCH_CPU_TIME measures the process's CPU time instead of wall-clock time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchClock.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/CrvUserInterface.h"
#include "framework/db/Fields.h"
#include "framework/os/Os.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

using bench::Now;

struct TTimes {
  std::vector<double> Commit, Whole;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double Best(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

TTimes RunCase(const fs::path& path, bool multiUser, long long rowsPerCommit, double seconds) {
  fs::remove(path);
  TCrvDatabase database(nullptr);
  database.SetDatabaseName(u"commits");
  database.SetDatabaseFileName(fw::os::AnsiToWide(path.string()));
  database.PageSize = 8192;
  database.CreateDatabase();
  database.MultiUser = multiUser;
  database.Open();
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"commits");
    t.SetTableName(u"items");
    t.AdvFieldDefs().Add(u"ID", adtInteger, 0);
    t.AdvFieldDefs().Add(u"AMOUNT", adtInteger, 0);
    t.AdvFieldDefs().Add(u"CODE", adtString, 24);
    t.AdvIndexDefs().Add(u"ITEMS_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    t.CreateTable();
  }
  TTimes times;
  {
    TCrvTable t(nullptr);
    t.SetDatabaseName(u"commits");
    t.SetTableName(u"items");
    t.Open();
    fw::TFields* f = t.Fields();
    long long next = 1;
    const double end = Now() + seconds;
    while (Now() < end || times.Commit.size() < 5) {
      const double start = Now();
      database.StartTransaction();
      for (long long i = 0; i < rowsPerCommit; ++i, ++next) {
        t.Append();
        f->Fields(0)->SetAsInteger(static_cast<Int32>(next));
        f->Fields(1)->SetAsInteger(static_cast<Int32>((next * 2654435761LL) % 1000003LL));
        const std::string code = "K" + std::to_string((next * 40503LL) % 10000019LL);
        f->Fields(2)->SetAsString(UnicodeString(code.begin(), code.end()));
        t.Post();
      }
      const double commitStart = Now();
      database.Commit(false);
      const double done = Now();
      times.Commit.push_back(done - commitStart);
      times.Whole.push_back(done - start);
    }
  }
  database.Close();
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  TCrvSilentUserInterface ui;
  TCrvUserInterfaceScope uiScope(ui);
  CrvSessionsInitialize();
  const fs::path dir = fs::temp_directory_path() / ("crv-commit-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("%-34s %7s %14s %14s %14s %14s\n", "case", "rounds", "commit median", "commit best", "whole median",
              "whole best");
  for (const bool multiUser : {false, true})
    for (const long long rows : {1LL, 2000LL}) {
      const TTimes t = RunCase(dir / "commits.crv", multiUser, rows, seconds);
      const std::string name =
          std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") + (multiUser ? "multi-user" : "single-user");
      std::printf("%-34s %7zu %11.3f ms %11.3f ms %11.3f ms %11.3f ms\n", name.c_str(), t.Commit.size(),
                  Median(t.Commit) * 1e3, Best(t.Commit) * 1e3, Median(t.Whole) * 1e3, Best(t.Whole) * 1e3);
    }
  CrvSessionsFinalize();
  fs::remove_all(dir);
  return 0;
}
