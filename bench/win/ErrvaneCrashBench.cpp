// From a fault to a written report: a child run of this program starts the reporter as a
// program does and throws three frames deep where nobody catches; the reporter traces the
// stack, builds the report and hands it to a handler that writes it to a file. The time
// from the throw to the written file is measured (the performance counter is the same
// clock in both processes), with the whole child run it lies in and its share of that run.
// There is no like work to set beside it (a child without the reporter only ends). Goal:
// a median of at most 0.5 s.
//
//   ErrvaneCrashBench [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"

using namespace errvane;

namespace {

long long Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double TicksToMs(long long ticks) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(f.QuadPart);
}

std::string gReportFile;
long long gFaultTicks = 0;

// Writes the report, then the two times: the throw's and the written file's.
class TTimedFileHandler : public TErrvaneReportHandler {
 public:
  bool ShowReport(const TErrvaneReport& report, TErrvaneOutput, std::uint8_t& dialogState) override {
    dialogState = 0;
    {
      std::ofstream out(gReportFile, std::ios::binary | std::ios::trunc);
      out << report.ReportText;
    }
    std::ofstream(gReportFile + ".time") << gFaultTicks << " " << Ticks() << " " << report.ReportText.size() << "\n"
                                         << report.CallStackText;
    return true;
  }
  void StoreReport(const TErrvaneReport&) override {}
};

class ECrashBenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

__attribute__((noinline)) void Level3() {
  gFaultTicks = Ticks();
  throw ECrashBenchError("the benchmark's fault");
}
__attribute__((noinline)) void Level2() {
  Level3();
  asm volatile("");
}
__attribute__((noinline)) void Level1() {
  Level2();
  asm volatile("");
}

int Child() {
  static TTimedFileHandler handler;
  StartReporter();
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetAutoCrashAction(0);
  SetReportHandler(&handler);
  Level1();
  return 0;
}

struct TRun {
  double FaultToReportMs = 0;
  double ProcessMs = 0;
  bool Ok = false;
};

TRun RunChild(const char* self, const std::string& file) {
  TRun r;
  DeleteFileA(file.c_str());
  DeleteFileA((file + ".time").c_str());
  std::string command = std::string("\"") + self + "\" child \"" + file + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  long long start = Ticks();
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return r;
  WaitForSingleObject(pi.hProcess, INFINITE);
  r.ProcessMs = TicksToMs(Ticks() - start);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  std::ifstream in(file + ".time");
  long long fault = 0, written = 0;
  std::size_t size = 0;
  if (in >> fault >> written >> size && fault && written >= fault) {
    r.FaultToReportMs = TicksToMs(written - fault);
    r.Ok = size > 0;
  }
  return r;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "child") {
    gReportFile = argv[2];
    return Child();
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string file = std::string(temp) + "errvane-crash-bench-" + std::to_string(GetCurrentProcessId()) + ".txt";
  std::vector<double> report, process, share;
  for (int i = 0; i < runs; ++i) {
    TRun r = RunChild(self, file);
    if (!r.Ok) {
      std::printf("run %d: no report was written\n", i + 1);
      return 1;
    }
    report.push_back(r.FaultToReportMs);
    process.push_back(r.ProcessMs);
    share.push_back(r.FaultToReportMs / r.ProcessMs);
    std::printf("run %d: fault to written report %8.1f ms; child run %8.1f ms (%.2f of it)\n", i + 1,
                r.FaultToReportMs, r.ProcessMs, r.FaultToReportMs / r.ProcessMs);
  }
  std::printf("%-44s %10.1f ms (goal <= 500 ms)\n", "median fault to written report", Median(report));
  std::printf("%-44s %10.1f ms\n", "median child run", Median(process));
  std::printf("%-44s %10.2f\n", "median share of the child run (report / run)", Median(share));
  DeleteFileA(file.c_str());
  DeleteFileA((file + ".time").c_str());
  return 0;
}
