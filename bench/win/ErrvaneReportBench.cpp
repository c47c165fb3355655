// The bug report's speed under Wine.
//  1. One report for a 200-frame stack with 150 modules and 200 processes: the live facts
//     of this computer and process (CollectReportInput after the module and process lists
//     are read), widened to 150 module rows and 200 process rows, then the report text.
//     Goal: under 1 s.
//  2. A report log file of 250, 500 and 1,000 reports: read, checked for a duplicate (a
//     bug identifier that is not there, so every report is looked at), a report added and
//     the file rewritten. Goal: linear, so the 1,000 run takes about 4 times the 250 run.
//
//   ErrvaneReportBench [folder [report]]   (the log files go into folder, default the temp
//                                           folder; with "report" only the first part runs)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/win/BenchClock.h"
#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneProcesses.h"
#include "crashreport/report/ErrvaneReportText.h"

using namespace errvane;

namespace {

template <class Work>
double ReportBenchMeasure(const char* phase, Work work) { return bench::Measure(phase, work, 52); }

std::string BugIdOf(int i) {
  char id[8];
  std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(i) & 0xFFFF);
  return id;
}

// A report for a 200-frame stack (four threads of 50 frames), 150 modules, 200 processes.
struct ReportBenchSetup {
  TErrvaneModuleOptions Options{"Altrovo.exe"};
  TErrvaneModuleInfo Module;
  TErrvaneStackList Stack;
  TReportExceptionFacts Facts;

  ReportBenchSetup() {
    Options.SetDefaults();
    Options.SetLogSections(0x31);
    Module.FileName = "C:\\Program Files\\Altrovo\\Altrovo.exe";
    for (int i = 0; i < 200; ++i) {
      auto e = std::make_unique<TErrvaneStackEntry>();
      e->Kind = 4;
      e->Module = &Module;
      e->ThreadId = 100 + static_cast<std::uint32_t>(i / 50);
      e->StackTag = 1;
      e->IsExplicit = i % 50 == 0;
      e->CodeAddress = 0x140001000u + static_cast<std::uintptr_t>(i) * 0x37;
      e->UnitText = "Unit" + std::to_string(i % 23) + ".cpp";
      e->ClassText = i % 3 ? "TFormMain" : "";
      e->ProcText = "Procedure" + std::to_string(i);
      e->Line = 10 + i;
      e->LineInProc = static_cast<std::uint32_t>(i % 9);
      Stack.Add(std::move(e));
    }
    Facts.StartTime = 46000.5;
    Facts.ExceptionTime = 46000.6;
    Facts.ObjectValid = true;
    Facts.ClassName = "EAccessViolation";
    Facts.Message = "Access violation";
    Facts.AccessViolation = true;
    Facts.Address = reinterpret_cast<std::uintptr_t>(&BugIdOf);
    Facts.BugId = "1234";
    Facts.Stack = &Stack;
    Facts.ReporterModule = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  }

  // Seconds of the last Build: module list, process list, the other facts.
  double ModulesSeconds = 0, ProcessesSeconds = 0, FactsSeconds = 0;

  AnsiString Build(const std::string& bugId, double* collectSeconds = nullptr) {
    double start = bench::Seconds();
    EnumerateModules();
    double modules = bench::Seconds();
    CollectProcesses();
    double processes = bench::Seconds();
    Facts.BugId = bugId;
    TErrvaneReportInput in = CollectReportInput(Options, Facts);
    double facts = bench::Seconds();
    ModulesSeconds = modules - start;
    ProcessesSeconds = processes - modules;
    FactsSeconds = facts - processes;
    if (collectSeconds) *collectSeconds = facts - start;
    // Widened to the counts of a large program on a busy computer.
    const std::size_t realModules = in.Modules.size(), realProcesses = in.Processes.size();
    for (std::size_t i = 0; in.Modules.size() < 150; ++i) {
      TReportModuleRow row = realModules ? in.Modules[i % realModules] : TReportModuleRow{};
      row.Handle += 0x10000 * (i + 1);
      row.FileName = "C:\\windows\\system32\\module" + std::to_string(i) + ".dll";
      in.Modules.push_back(std::move(row));
    }
    for (std::size_t i = 0; in.Processes.size() < 200; ++i) {
      TErrvaneProcessInfo p = realProcesses ? in.Processes[i % realProcesses] : TErrvaneProcessInfo{};
      p.ProcessId = 5000 + static_cast<std::uint32_t>(i) * 4;
      p.Path = "C:\\Program Files\\Vendor" + std::to_string(i) + "\\service" + std::to_string(i) + ".exe";
      in.Processes.push_back(std::move(p));
    }
    return BuildReportText(in).ReportText;
  }
};

void ReportBenchOneReport(ReportBenchSetup& setup) {
  std::printf("One report: 200 frames, 150 modules, 200 processes\n");
  setup.Build("0000");  // first use: module versions and facts read once
  double best = 1e9, bestCollect = 0;
  std::size_t size = 0;
  for (int run = 0; run < 5; ++run) {
    double collect = 0;
    double t = ReportBenchMeasure("  facts read and report built", [&] { size = setup.Build("1234", &collect).size(); });
    std::printf("    modules %.1f ms, processes %.1f ms, other facts %.1f ms\n", setup.ModulesSeconds * 1000,
                setup.ProcessesSeconds * 1000, setup.FactsSeconds * 1000);
    if (t < best) {
      best = t;
      bestCollect = collect;
    }
  }
  std::printf("  best: %.1f ms (facts %.1f ms), %zu bytes; goal < 1000 ms: %s\n\n", best * 1000,
              bestCollect * 1000, size, best < 1.0 ? "met" : "MISSED");
}

double ReportBenchLogRound(const std::string& folder, const AnsiString& sample, int count) {
  const std::string name = folder + "\\ReportBench" + std::to_string(count) + ".qvr";
  DeleteFileA(name.c_str());
  {
    // The log is made with the reporter's own writer: count reports of distinct ids.
    TLogFile log(name, false);
    const std::size_t idAt = sample.find("2.7 ID            : ");
    for (int i = 0; i < count; ++i) {
      AnsiString text = sample;
      if (idAt != AnsiString::npos) text.replace(idAt + 20, 4, BugIdOf(i + 1));
      log.AddReport(text, count + 10);
    }
    log.Save();
  }
  char label[80];
  std::snprintf(label, sizeof label, "  %4d reports: read, duplicate check, add, rewrite", count);
  int found = 0;
  double read = 0, check = 0;
  double t = ReportBenchMeasure(label, [&] {
    double start = bench::Seconds();
    TLogFile log(name, false);
    read = bench::Seconds() - start;
    found = log.FindReport({"2.7"}, {"FFFF"});
    check = bench::Seconds() - start - read;
    log.AddReport(sample, count + 10);
    log.Save();
  });
  std::printf("    read %.1f ms, duplicate check %.1f ms, add and rewrite %.1f ms\n", read * 1000, check * 1000,
              (t - read - check) * 1000);
  if (found != -1) std::printf("  unexpected duplicate at %d\n", found);
  DeleteFileA(name.c_str());
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    folder = temp;
    if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  }
  ReportBenchSetup setup;
  ReportBenchOneReport(setup);

  if (argc > 2) return 0;  // the report only
  AnsiString sample = setup.Build("ABCD");
  std::printf("Report log file (reports of %zu bytes each)\n", sample.size());
  double times[3] = {};
  const int counts[3] = {250, 500, 1000};
  for (int i = 0; i < 3; ++i) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) best = std::min(best, ReportBenchLogRound(folder, sample, counts[i]));
    times[i] = best;
  }
  std::printf("  best: 250 %.1f ms, 500 %.1f ms, 1000 %.1f ms\n", times[0] * 1000, times[1] * 1000, times[2] * 1000);
  std::printf("  ratio 1000/250 = %.2f (linear: 4), 500/250 = %.2f (linear: 2)\n", times[2] / times[0],
              times[1] / times[0]);
  return 0;
}
