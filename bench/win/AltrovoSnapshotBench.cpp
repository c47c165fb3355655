// Snapshot throughput: builds a registry subtree of 100,000 values under a test key of its
// own (HKEY_CURRENT_USER\Software, named with the process id) and a folder tree of 100,000
// files in the temporary folder, takes both snapshots around a few changes, compares and
// extracts the change lists, and reports keys, values and files per second and the peak
// memory. Its test data is removed at the end.
//
// Beside each pass it runs the floor over the same data: a bare loop of RegEnumValueW
// (name, type and data) over keys opened once, and a bare FindFirstFileW/FindNextFileW
// walk; it prints each pass's rate as a ratio of its floor's (the goal is 0.8 or more).
// The change counts printed at the end are checked against the changes it made.
//
// Then the review page's two goals: an analysis of 100,000 change rows, saved as the save
// dialog saves it, is read back and shown in its grid in under 1 s (printed beside the
// read alone); and with 200 saved analyses in the folder, the window's activation, which
// rebuilds the review tree only when the folder's listing changed, stays a small fraction
// of a full rebuild, and the tree it keeps is the one a full rebuild gives.
//
//   AltrovoSnapshotBench [values] [files [repeats]]
//   AltrovoSnapshotBench review      (the review page's goals alone)
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/win/BenchClock.h"
#include "bench/win/EnumerationFloor.h"
#include "bench/win/ReviewAnalysis.h"
#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_FileCompare.h"
#include "app/Unit_GridviewIW.h"
#include "app/Unit_IWCommands.h"
#include "app/Unit_IWGlobal.h"
#include "app/Unit_RegistryCompare.h"
#include "app/Unit_ResultFiles.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/vcl/Controls.h"
#include "grid/TabulonGrid.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "utility/WexkitUnicode.h"
#include "framework/vcl/Win.h"

#include <psapi.h>

#undef CreateDirectory
#undef DeleteFile
#undef RemoveDirectory

using namespace altrovo;
using fw::UnicodeString;

namespace {

// ---- The timing harness --------------------------------------------------------------------

// Runs work once, prints its time and the rate of each count given, and answers the time.
template <class Work>
double Measure(const char* phase, Work work, std::vector<std::pair<const char*, double>> counts) {
  const double start = bench::Seconds();
  work();
  const double elapsed = bench::Seconds() - start;
  std::printf("%-32s %9.1f ms", phase, elapsed * 1000);
  for (const auto& [unit, n] : counts) std::printf("  %10.0f %s/s", elapsed > 0 ? n / elapsed : 0.0, unit);
  std::printf("\n");
  std::fflush(stdout);
  return elapsed;
}

// The calling thread's processor time (user and kernel) in seconds: beside the wall-clock
// time, it shows what a busy machine's waiting added.
double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

void PrintMemory(const char* when) {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
    std::printf("%-32s peak working set %.1f MB, peak private %.1f MB\n", when, pmc.PeakWorkingSetSize / 1048576.0,
                pmc.PeakPagefileUsage / 1048576.0);
}

// ---- Test data ----------------------------------------------------------------------------------

const wchar_t* W(const UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
UnicodeString N(int i) { return fw::IntToStr(i); }

void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

HKEY CreateKey(const UnicodeString& path) {
  HKEY k;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, W(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    Fail("create key");
  return k;
}

// keys sub-keys of base with valuesPerKey values each: text, numbers and bytes.
void BuildRegistry(const UnicodeString& base, int keys, int valuesPerKey) {
  for (int k = 0; k < keys; ++k) {
    HKEY key = CreateKey(base + u"\\Key" + N(k));
    for (int v = 0; v < valuesPerKey; ++v) {
      const UnicodeString name = u"Value" + N(v);
      switch (v % 3) {
        case 0: {
          const UnicodeString text = u"C:\\Program Files\\Product\\file" + N(v) + u".dll";
          RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() * 2 + 2));
          break;
        }
        case 1: {
          const DWORD number = static_cast<DWORD>(v);
          RegSetValueExW(key, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
          break;
        }
        default: {
          const BYTE bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, static_cast<BYTE>(v)};
          RegSetValueExW(key, W(name), 0, REG_BINARY, bytes, sizeof bytes);
          break;
        }
      }
    }
    RegCloseKey(key);
  }
}

// Every 49th value from the second on changed (three of a hundred), one value added per key.
void ChangeRegistry(const UnicodeString& base, int keys, int valuesPerKey) {
  for (int k = 0; k < keys; ++k) {
    HKEY key = CreateKey(base + u"\\Key" + N(k));
    for (int v = 1; v < valuesPerKey; v += 49) {
      const DWORD number = 0xFFFF;
      RegSetValueExW(key, W(u"Value" + N(v)), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    }
    const DWORD number = 1;
    RegSetValueExW(key, L"Added", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegCloseKey(key);
  }
}

void WriteEmptyFile(const UnicodeString& path, const char* bytes = "") {
  const fw::os::FileHandle h = fw::os::FileCreate(path, fw::os::kGenericWrite, 0, fw::os::Disposition::CreateAlways);
  if (h == fw::os::kInvalidFile) Fail("create file");
  fw::os::FileWrite(h, bytes, static_cast<std::int64_t>(std::char_traits<char>::length(bytes)));
  fw::os::FileClose(h);
}

void BuildFolders(const UnicodeString& root, int folders, int filesPerFolder) {
  if (!fw::os::CreateDirectory(root)) Fail("create folder");
  for (int f = 0; f < folders; ++f) {
    const UnicodeString folder = root + u"\\Folder" + N(f);
    if (!fw::os::CreateDirectory(folder)) Fail("create folder");
    for (int i = 0; i < filesPerFolder; ++i) WriteEmptyFile(folder + u"\\file" + N(i) + u".txt");
  }
}

void ChangeFolders(const UnicodeString& root, int folders, int filesPerFolder) {
  for (int f = 0; f < folders; ++f) {
    const UnicodeString folder = root + u"\\Folder" + N(f);
    for (int i = 0; i < filesPerFolder; i += 100) WriteEmptyFile(folder + u"\\file" + N(i) + u".txt", "changed");
    WriteEmptyFile(folder + u"\\added.txt");
  }
}

void RemoveTree(const UnicodeString& dir) {
  std::vector<fw::os::DirEntry> entries;
  fw::os::ListDirectory(dir, entries);
  for (const fw::os::DirEntry& e : entries) {
    const UnicodeString path = dir + u"\\" + e.Name;
    if (fw::os::IsFolderLink(e))
      fw::os::RemoveDirectory(path);
    else if (e.Attributes & fw::os::kAttrDirectory)
      RemoveTree(path);
    else
      fw::os::DeleteFile(path);
  }
  fw::os::RemoveDirectory(dir);
}

// ---- The floors ------------------------------------------------------------------------------

// Every value below the benchmark's own key (the floor of the registry pass).
std::size_t EnumerateValues(const UnicodeString& base) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W(base), 0, KEY_READ, &key) != ERROR_SUCCESS) Fail("open key");
  const std::size_t count = bench::EnumerateValues(key);
  RegCloseKey(key);
  return count;
}

void PrintRatio(const char* pass, double passSeconds, double floorSeconds) {
  std::printf("%-32s %9.2fx of its floor (takes %.2fx its floor's time)\n", pass,
              passSeconds > 0 ? floorSeconds / passSeconds : 0.0, floorSeconds > 0 ? passSeconds / floorSeconds : 0.0);
}

std::size_t CountValues(const TIWRegChanges& changes) {
  std::size_t n = 0;
  for (const auto& r : changes) n += r.Values.size();
  return n;
}

std::size_t CountFiles(const TIWFileChanges& changes) {
  std::size_t n = 0;
  for (const auto& r : changes) n += r.Files.size();
  return n;
}

// ---- The review page ------------------------------------------------------------------------

void ReviewBenchmark(const UnicodeString& folder, TDataModule_IW_DB& module) {
  const int rows = 100000;
  TIWInfoRecord info;
  TIWRegChanges reg;
  bench::MakeReviewAnalysis(rows, u"Review benchmark", info, reg);
  const UnicodeString file = folder + u"Review benchmark.crv";
  Measure("review: save 100,000 rows", [&] { SaveAnalysisFile(module, file, info, reg, {}); }, {{"rows", rows * 1.0}});

  bench::ReviewGridFrame frame;
  tabulon::TTabulon* grid = frame.Grid;

  // What selecting the analysis's "Registry" node does: read the result file, then fill.
  TIWInfoRecord back;
  TIWRegChanges backReg;
  TIWFileChanges backFiles;
  const double cpuStart = ThreadCpuSeconds();
  const double read = Measure("review: read the result file", [&] {
    TIWQuietEngine quiet;
    module.ReadInfo(file, back);
    module.ReadRegChanges(file, backReg);
    module.ReadFileChanges(file, backFiles);
  }, {{"rows", rows * 1.0}});
  const double fill = Measure("review: fill the grid", [&] { Fill2Grid(*grid, backReg, 0); }, {{"rows", rows * 1.0}});
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const int shown = grid->GetRowCount();
  if (CountValues(backReg) != static_cast<std::size_t>(rows)) std::printf("the review read back other rows\n");
  std::printf("review of %d rows: read %.1f ms + fill %.1f ms = %.1f ms (goal under 1000 ms); grid rows %d; "
              "fill / read %.2f; processor time of both %.1f ms\n", rows, read * 1000, fill * 1000, (read + fill) * 1000,
              shown, read > 0 ? fill / read : 0.0, cpu * 1000);
  fw::os::DeleteFile(file);
}

// The tree's captions as a rebuild makes them, in listing order.
std::vector<UnicodeString> Captions(const std::vector<TIWResultFile>& files) {
  std::vector<UnicodeString> names;
  for (const TIWResultFile& f : files) names.push_back(f.Name);
  return names;
}

void ReviewTreeBenchmark(const UnicodeString& folder, TDataModule_IW_DB& module) {
  const int analyses = 200;
  TIWRegChanges reg(1);
  reg[0].RootKey = u"HKEY_CURRENT_USER";
  reg[0].KeyName = u"Software\\Product";
  reg[0].KeyChangeStatus = csAdded;
  Measure("review tree: save 200 analyses", [&] {
    for (int i = 0; i < analyses; ++i) {
      TIWInfoRecord info;
      info.ProtocolName = u"Setup " + N(i);
      SaveAnalysisFile(module, folder + u"Setup " + N(i) + u".crv", info, reg, {});
    }
  }, {{"analyses", analyses * 1.0}});

  // A full rebuild lists the folder and reads every file's name; an activation with the
  // folder unchanged lists it and compares the fingerprint with the last rebuild's.
  TIWQuietEngine quiet;
  TIWResultNameReader reader(module);
  std::vector<UnicodeString> built;
  std::uint64_t fingerprint = 0;
  const double full = Measure("review tree: full rebuild", [&] {
    built = Captions(reader.ReadNames(ListResultFiles(folder).Files));
    fingerprint = ListResultFiles(folder).Fingerprint;
  }, {{"analyses", analyses * 1.0}});
  int rebuilds = 0;
  const int activations = 20;
  const double kept = Measure("review tree: 20 activations, unchanged", [&] {
    for (int i = 0; i < activations; ++i) {
      const TIWResultListing listing = ListResultFiles(folder);
      if (listing.Fingerprint != fingerprint) {
        built = Captions(reader.ReadNames(listing.Files));
        fingerprint = ListResultFiles(folder).Fingerprint;
        ++rebuilds;
      }
    }
  }, {{"activations", activations * 1.0}});
  bool same = rebuilds == 0 && built == Captions(reader.ReadNames(ListResultFiles(folder).Files));
  // One more analysis saved: the next activation sees the change and rebuilds.
  TIWInfoRecord info;
  info.ProtocolName = u"Setup new";
  SaveAnalysisFile(module, folder + u"Setup new.crv", info, reg, {});
  const TIWResultListing changed = ListResultFiles(folder);
  same = same && changed.Fingerprint != fingerprint && changed.Files.size() == static_cast<std::size_t>(analyses) + 1;
  std::printf("review tree of %d analyses: full rebuild %.1f ms, activation unchanged %.2f ms (%.4f of a rebuild); "
              "the kept tree %s a full rebuild's\n", analyses, full * 1000, kept * 1000 / activations,
              full > 0 ? kept / activations / full : 0.0, same ? "is" : "is NOT");
}

void ReviewBenchmarks(const UnicodeString& root) {
  const UnicodeString folder = root + u"_Databases\\";
  // (Process ids repeat under Wine: a run cut short may have left the folder behind.)
  RemoveTree(root + u"_Databases");
  if (!fw::os::CreateDirectory(root + u"_Databases")) Fail("create folder");
  crv::CrvSessionsInitialize();
  {
    TDataModule_IW_DB module(nullptr);
    ReviewBenchmark(folder, module);
    ReviewTreeBenchmark(folder, module);
  }
  crv::CrvSessionsFinalize();
  RemoveTree(folder.substr(0, folder.size() - 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "review") == 0) {
    InitIWGlobal();
    ReviewBenchmarks(fw::os::GetTempFolder() + u"AltrovoBench_" + N(static_cast<int>(GetCurrentProcessId())));
    DoneIWGlobal();
    return 0;
  }
  const int values = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  // Long sibling lists (1,000 keys under one parent, 100 values per key, 1,000 files per
  // folder): the look-ups of the second pass.
  const int valuesPerKey = 100;
  const int keys = std::max(1, values / valuesPerKey);
  const int filesPerFolder = 1000;
  const int folders = std::max(1, files / filesPerFolder);
  const double totalValues = static_cast<double>(keys) * valuesPerKey;
  const double totalFiles = static_cast<double>(folders) * filesPerFolder;

  InitIWGlobal();
  const UnicodeString base = u"Software\\AltrovoBench_" + N(static_cast<int>(GetCurrentProcessId()));
  const UnicodeString root = fw::os::GetTempFolder() + u"AltrovoBench_" + N(static_cast<int>(GetCurrentProcessId()));
  std::printf("registry: %d keys of %d values; folders: %d of %d files\n", keys, valuesPerKey, folders, filesPerFolder);

  Measure("build registry test data", [&] { BuildRegistry(base, keys, valuesPerKey); }, {});
  Measure("build folder test data", [&] { BuildFolders(root, folders, filesPerFolder); }, {});
  PrintMemory("before the snapshots");

  ResetRegistryTree();
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(root);
  const std::wstring rootW(W(root));
  // "AltrovoSnapshotBench values files N": N first passes and N floors in a row, for a
  // profiler to look at one at a time; then the test data goes.
  if (argc > 3) {
    const int repeats = std::atoi(argv[3]);
    for (int i = 0; i < repeats; ++i) Measure("folder pass 0", [&] { ScanFolderList(*IWSettings.Folders2Scan, 0); }, {});
    for (int i = 0; i < repeats; ++i) Measure("folder floor 0", [&] { bench::EnumerateFiles(rootW); }, {});
    RegDeleteTreeW(HKEY_CURRENT_USER, W(base));
    RemoveTree(root);
    return 0;
  }
  std::size_t floorValues = 0, floorFiles = 0;
  const double regFloor0 = Measure("registry floor 0 (RegEnumValueW)", [&] { floorValues = EnumerateValues(base); },
                                   {{"values", totalValues}});
  const double regPass0 = Measure("registry pass 0", [&] { ScanRegistryKey(RegistryRoots[1], u"HKEY_CURRENT_USER", base, 0); },
                                  {{"keys", keys + 1.0}, {"values", totalValues}});
  PrintMemory("after the first registry pass");
  // The first pass and its floor take turns, three times each, and the fastest of each
  // counts: the system's own caches of the folders settle meanwhile, and neither side gets
  // them warmer than the other (pass 0 starts its tree afresh each time). The first round,
  // whose records take memory new to the process, is printed as well.
  double fileFloor0 = 1e300, filePass0 = 1e300, firstFloor0 = 0, firstPass0 = 0;
  for (int round = 0; round < 3; ++round) {
    const double floorTime = Measure("folder floor 0 (FindNextFileW)", [&] { floorFiles = bench::EnumerateFiles(rootW); },
                                     {{"files", totalFiles}});
    const double passTime = Measure("folder pass 0", [&] { ScanFolderList(*IWSettings.Folders2Scan, 0); },
                                    {{"files", totalFiles}});
    if (round == 0) firstFloor0 = floorTime, firstPass0 = passTime;
    fileFloor0 = std::min(fileFloor0, floorTime);
    filePass0 = std::min(filePass0, passTime);
  }
  if (floorValues != static_cast<std::size_t>(totalValues) || floorFiles != static_cast<std::size_t>(totalFiles))
    Fail("the floors did not see the test data");
  PrintMemory("after the first snapshot");

  ChangeRegistry(base, keys, valuesPerKey);
  ChangeFolders(root, folders, filesPerFolder);

  const double regFloor1 = Measure("registry floor 1 (RegEnumValueW)", [&] { EnumerateValues(base); },
                                   {{"values", totalValues + keys}});
  const double regPass1 = Measure("registry pass 1", [&] { ScanRegistryKey(RegistryRoots[1], u"HKEY_CURRENT_USER", base, 1); },
                                  {{"keys", keys + 1.0}, {"values", totalValues + keys}});
  PrintMemory("after the second registry pass");
  const double fileFloor1 = Measure("folder floor 1 (FindNextFileW)", [&] { bench::EnumerateFiles(rootW); },
                                    {{"files", totalFiles + folders}});
  const double filePass1 = Measure("folder pass 1", [&] { ScanFolderList(*IWSettings.Folders2Scan, 1); },
                                   {{"files", totalFiles + folders}});
  PrintMemory("after the second snapshot");
  Measure("registry compare", [&] { CompareRegistry(2); }, {{"values", totalValues + keys}});
  Measure("registry change list", [&] { BuildRegChanges(); }, {{"values", totalValues + keys}});
  Measure("file compare", [&] { CompareFiles(); }, {{"files", totalFiles + folders}});
  Measure("file change list", [&] { BuildFileChanges(); }, {{"files", totalFiles + folders}});
  const std::size_t changedValues = CountValues(RegChanges), changedFiles = CountFiles(FileChanges);
  std::printf("changes: %zu keys with %zu values, %zu folders with %zu files\n", RegChanges.size(), changedValues,
              FileChanges.size(), changedFiles);
  // Every 49th value from the second on changed and one value added per key; one file in a
  // hundred changed and one file added per folder.
  const std::size_t changedPerKey = static_cast<std::size_t>((valuesPerKey - 1 + 48) / 49) + 1;
  const std::size_t changedPerFolder = static_cast<std::size_t>((filesPerFolder + 99) / 100) + 1;
  if (RegChanges.size() != static_cast<std::size_t>(keys) || changedValues != changedPerKey * keys ||
      FileChanges.size() != static_cast<std::size_t>(folders) || changedFiles != changedPerFolder * folders)
    std::printf("the change lists are not the changes made\n");
  PrintRatio("registry pass 0", regPass0, regFloor0);
  PrintRatio("registry pass 1", regPass1, regFloor1);
  PrintRatio("folder pass 0 (first round)", firstPass0, firstFloor0);
  PrintRatio("folder pass 0 (fastest of 3)", filePass0, fileFloor0);
  PrintRatio("folder pass 1", filePass1, fileFloor1);
  PrintMemory("at the end");

  // The commands' share: the first snapshot again as the window takes it, its pending
  // messages handed over every few milliseconds, beside the library passes alone and
  // beside handing them over before every value and file. The longest time between two
  // hand-overs is how long a click on Cancel or a repaint may wait.
  auto snapshot = [&] {
    ResetRegistryTree();
    ScanRegistryKey(RegistryRoots[1], u"HKEY_CURRENT_USER", base, 0);
    ScanFolderList(*IWSettings.Folders2Scan, 0);
  };
  double longestGap = 0, lastPump = bench::Seconds();
  auto pump = [&] {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    const double now = bench::Seconds();
    longestGap = std::max(longestGap, now - lastPump);
    lastPump = now;
  };
  ProcessMessagesHook = nullptr;
  const double library = Measure("snapshot, library passes", snapshot, {{"values", totalValues}, {"files", totalFiles}});
  ProcessMessagesHook = ThrottledPump(pump);
  lastPump = bench::Seconds();
  const double command = Measure("snapshot, as the command runs it", snapshot, {{"values", totalValues}, {"files", totalFiles}});
  const double commandGap = longestGap;
  ProcessMessagesHook = pump;
  longestGap = 0;
  lastPump = bench::Seconds();
  const double everyItem = Measure("snapshot, messages before every item", snapshot, {{"values", totalValues}, {"files", totalFiles}});
  ProcessMessagesHook = nullptr;
  std::printf("command / library passes: %.3f (goal 1.10 or less); messages before every item: %.3f\n",
              command / library, everyItem / library);
  std::printf("longest wait for Cancel or a repaint during the command: %.1f ms (goal 100 or less)\n",
              commandGap * 1000);

  RegDeleteTreeW(HKEY_CURRENT_USER, W(base));
  RemoveTree(root);

  ReviewBenchmarks(root);
  DoneIWGlobal();
  return 0;
}
