// What a user waits for: the real Altrovo.exe, started with its scan roots set (through its
// settings file beside it) to HKEY_CURRENT_USER and a generated folder, is driven from this
// process by its controls' names as a person would: "Make Snapshot" is clicked and timed to
// the status text "Snapshot successfully created.", then some values, keys and files are
// added, changed and deleted, and "Analyze Changes" is clicked and timed to "Analysis
// complete.". While a command runs, this process sends the main window an empty message
// every few milliseconds and keeps the longest wait for its answer: what a click on
// Cancel or a repaint waits for. At the end of each round it reads the program's peak
// working set.
//
// Beside it, in the same round, over the same roots: the library passes without a window
// (pass 0; pass 1 with the comparisons and the change lists) and the floor, a bare
// enumeration that stores nothing (RegEnumKeyExW/RegEnumValueW with each value's data over
// every key of HKEY_CURRENT_USER, opened once each, and FindFirstFileW/FindNextFileW over the
// folder). The rounds interleave the three; the medians are printed with the ratios
// live / floor and live / passes for the snapshot and the analysis.
//
// The data: a registry key HKEY_CURRENT_USER\Software\AltrovoLiveBench<pid> of 100,000
// values in 5,051 keys and a folder of 100,000 files in 1,011 folders, removed at the end.
// --quick makes 2,000 of each in 21 keys and 21 folders, for a check that it all works.
//
// --review measures the review page instead (see "The review page, driven" below).
//
// --save times the save dialog's save instead, of one program or of several in turn (see "The
// save, driven" below).
//
//   AltrovoLiveBench [--quick] [--items N] [--review | --save] [--rounds N] [--program path\Altrovo.exe]...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_FileCompare.h"
#include "app/Unit_GridviewIW.h"
#include "app/Unit_IWGlobal.h"
#include "app/Unit_RegistryCompare.h"
#include "app/Unit_ResultFiles.h"
#include "app/tests/GuiDriver.h"
#include "bench/win/BenchClock.h"
#include "bench/win/EnumerationFloor.h"
#include "bench/win/ReviewAnalysis.h"
#include "dbengine/sql/CrvSessions.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Controls.h"
#include "framework/vcl/Win.h"
#include "grid/TabulonGrid.h"
#include "utility/WexkitUnicode.h"

#include <commctrl.h>
#include <psapi.h>

using namespace altrovo;
using fw::UnicodeString;
namespace gui = altrovo::gui;

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

std::wstring Str(int i) { return std::to_wstring(i); }
UnicodeString U(const std::wstring& s) { return UnicodeString(s.begin(), s.end()); }

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }


double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- Processor time ----------------------------------------------------------------------------

// The machine is shared: wall times swing with the other work on it. So beside each wall
// time the benchmark takes the processor time that the work cost: the process's own
// (user and kernel) and the Wine server's, which serves every registry call and message of
// the prefix. While one side runs (the program's command, or this process's passes and
// floor) the other waits, so the server's time in that span is the running side's.
// What Wine reports for another process's times falls short of what it used (the
// program's processor time comes out well under its passes' for the same work): the
// processor ratios of the program are a lower bound, and the wall ratios are the measure.
double ProcessSeconds(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

std::string ReadUnixFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string text(4096, '\0');
  DWORD read = 0;
  ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(h);
  text.resize(read);
  return text;
}

// Calls visit with each of the host's process folders (Z:\proc\<pid>, through the drive
// that maps the host's root) until it returns true.
template <class F>
void VisitHostProcesses(F visit) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(L"Z:\\proc\\*", &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
    if (visit(std::wstring(L"Z:\\proc\\") + fd.cFileName)) break;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

// The Wine server of this prefix, found among the host's processes by its name; empty when
// there is none to be seen.
std::wstring FindWineServerStat() {
  std::wstring found;
  VisitHostProcesses([&](const std::wstring& dir) {
    if (ReadUnixFile(dir + L"\\comm").rfind("wineserver", 0) != 0) return false;
    // Ours serves the prefix this process runs in: its environment names the same prefix.
    std::string env = ReadUnixFile(dir + L"\\environ");
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix && env.find(std::string("WINEPREFIX=") + prefix) == std::string::npos) return false;
    found = dir + L"\\stat";
    return false;
  });
  return found;
}

double WineServerSeconds() {
  static const std::wstring stat = FindWineServerStat();
  if (stat.empty()) return 0;
  const std::string text = ReadUnixFile(stat);
  // Fields 14 and 15 (user and system time in clock ticks) follow the name in parentheses.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long user = 0, system = 0;
  int field = 2;
  std::size_t pos = close + 1;
  while (pos < text.size() && field < 15) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t end = text.find(' ', pos);
    ++field;
    if (field == 14) user = std::strtoull(text.c_str() + pos, nullptr, 10);
    if (field == 15) system = std::strtoull(text.c_str() + pos, nullptr, 10);
    pos = end == std::string::npos ? text.size() : end;
  }
  return static_cast<double>(user + system) / 100.0;  // USER_HZ
}

// Finer than the above, which counts in the host's clock ticks of 10 ms (a small save costs a
// few ticks): the nanoseconds the host's scheduler counted for each thread of a process
// (/proc/<pid>/task/*/schedstat), read through the drive that maps the host's root. Threads
// that end within the span take their time with them: a lower bound, like the above.
double HostThreadsSeconds(const std::wstring& procDir) {
  if (procDir.empty()) return 0;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((procDir + L"\\task\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  unsigned long long ns = 0;
  do {
    if (fd.cFileName[0] < L'0' || fd.cFileName[0] > L'9') continue;
    ns += std::strtoull(ReadUnixFile(procDir + L"\\task\\" + fd.cFileName + L"\\schedstat").c_str(), nullptr, 10);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return static_cast<double>(ns) / 1e9;
}

// The host's process (its /proc folder) whose command line begins with the text: a program
// started here carries its Windows path there.
std::wstring FindHostProcess(const std::string& commandLine) {
  std::wstring found;
  VisitHostProcesses([&](const std::wstring& dir) {
    if (ReadUnixFile(dir + L"\\cmdline").rfind(commandLine, 0) == 0) found = dir;
    return !found.empty();
  });
  return found;
}

double WineServerPreciseSeconds() {
  static const std::wstring stat = FindWineServerStat();
  return stat.empty() ? 0 : HostThreadsSeconds(stat.substr(0, stat.size() - 5));
}

// Wall and processor time of one piece of work.
struct Cost {
  double Wall = 0;
  double Cpu = 0;  // the process's and the server's
};

template <class Work>
Cost Measure(HANDLE process, Work work) {
  const double wall = bench::Seconds();
  const double cpu = ProcessSeconds(process) + WineServerSeconds();
  work();
  return {bench::Seconds() - wall, ProcessSeconds(process) + WineServerSeconds() - cpu};
}

// ---- The generated tree ------------------------------------------------------------------------

// A two-level tree: the top node, `fan` children, each with `fan2` children; items are
// dealt to the nodes in turn.
struct Shape {
  int Items = 0;
  int Fan = 0;
  int Fan2 = 0;
  int Nodes() const { return 1 + Fan + Fan * Fan2; }
  // The path of node n below the top ("" for the top itself).
  std::wstring Node(int n, const wchar_t* a, const wchar_t* b) const {
    if (n == 0) return L"";
    if (n <= Fan) return std::wstring(L"\\") + a + Str(n - 1);
    const int m = n - 1 - Fan;
    return std::wstring(L"\\") + a + Str(m / Fan2) + L"\\" + b + Str(m % Fan2);
  }
};

class Data {
 public:
  Data(Shape files, Shape values, const std::wstring& folder, const std::wstring& key)
      : files_(files), values_(values), folder_(folder), key_(key) {}

  const std::wstring& Folder() const { return folder_; }
  const std::wstring& Key() const { return key_; }

  void Build() {
    if (!CreateDirectoryW(folder_.c_str(), nullptr)) Fail("create the data folder");
    for (int n = 0; n < files_.Nodes(); ++n) CreateDirectoryW(FolderOf(n).c_str(), nullptr);
    for (int i = 0; i < files_.Items; ++i) WriteFile(FilePath(i), "");
    for (int n = 0; n < values_.Nodes(); ++n) RegCloseKey(Create(KeyOf(n)));
    HKEY open = nullptr;
    int openNode = -1;
    for (int i = 0; i < values_.Items; ++i) {
      const int n = i % values_.Nodes();
      if (n != openNode) {
        if (open) RegCloseKey(open);
        open = Create(KeyOf(n));
        openNode = n;
      }
      SetValue(open, i, 0);
    }
    if (open) RegCloseKey(open);
  }

  void Remove() {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
    gui::RemoveTree(folder_);
  }

  // Between the snapshots: a value and a file in a hundred changed, one in 97 deleted, one
  // added in every tenth key and folder, and a new key and folder with ten of each. The
  // changed data stays changed after Revert, so each call changes it to what no call before
  // left there: every program of a round sees the same changes, not only the first.
  void Change() {
    const int call = ++changes_;
    for (int i = 0; i < files_.Items; ++i) {
      if (i % 100 == 1) WriteFile(FilePath(i), call % 2 ? "changed" : "changed again");
      if (i % 97 == 5) DeleteFileW(FilePath(i).c_str());
    }
    for (int n = 0; n < files_.Nodes(); n += 10) WriteFile(FolderOf(n) + L"\\added.txt", "new");
    CreateDirectoryW((folder_ + L"\\added").c_str(), nullptr);
    for (int i = 0; i < 10; ++i) WriteFile(folder_ + L"\\added\\new" + Str(i) + L".txt", "");
    for (int i = 0; i < values_.Items; ++i) {
      if (i % 100 == 1) {
        HKEY k = Create(KeyOf(i % values_.Nodes()));
        SetValue(k, i, call);
        RegCloseKey(k);
      }
      if (i % 97 == 5) {
        HKEY k = Create(KeyOf(i % values_.Nodes()));
        RegDeleteValueW(k, ValueName(i).c_str());
        RegCloseKey(k);
      }
    }
    for (int n = 0; n < values_.Nodes(); n += 10) {
      HKEY k = Create(KeyOf(n));
      const DWORD one = 1;
      RegSetValueExW(k, L"Added", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
      RegCloseKey(k);
    }
    HKEY added = Create(key_ + L"\\Added");
    for (int i = 0; i < 10; ++i) SetValue(added, i, 0);
    RegCloseKey(added);
  }

  // Back to the first state, but for the changed data, which stays changed.
  void Revert() {
    for (int i = 0; i < files_.Items; ++i)
      if (i % 97 == 5) WriteFile(FilePath(i), "");
    for (int n = 0; n < files_.Nodes(); n += 10) DeleteFileW((FolderOf(n) + L"\\added.txt").c_str());
    gui::RemoveTree(folder_ + L"\\added");
    for (int i = 0; i < values_.Items; ++i) {
      if (i % 97 != 5) continue;
      HKEY k = Create(KeyOf(i % values_.Nodes()));
      SetValue(k, i, 0);
      RegCloseKey(k);
    }
    for (int n = 0; n < values_.Nodes(); n += 10) {
      HKEY k = Create(KeyOf(n));
      RegDeleteValueW(k, L"Added");
      RegCloseKey(k);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, (key_ + L"\\Added").c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (key_ + L"\\Added").c_str());
  }

 private:
  std::wstring FolderOf(int n) const { return folder_ + files_.Node(n, L"dir", L"sub"); }
  std::wstring FilePath(int i) const { return FolderOf(i % files_.Nodes()) + L"\\file" + Str(i) + L".txt"; }
  std::wstring KeyOf(int n) const { return key_ + values_.Node(n, L"Key", L"Sub"); }
  static std::wstring ValueName(int i) { return L"Value" + Str(i); }

  static HKEY Create(const std::wstring& path) {
    HKEY k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
      Fail("create a key");
    return k;
  }

  // Texts, numbers, bytes and now and then a multi-string, as a program's settings hold.
  static void SetValue(HKEY key, int i, int version) {
    const std::wstring name = ValueName(i);
    switch (i % 4) {
      case 0: {
        const std::wstring text = L"C:\\Program Files\\Product\\component" + Str(i + version) + L".dll";
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() * 2 + 2));
        break;
      }
      case 1: {
        const DWORD number = static_cast<DWORD>(i + version);
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        break;
      }
      case 2: {
        BYTE bytes[24];
        for (int b = 0; b < 24; ++b) bytes[b] = static_cast<BYTE>(i + b + version);
        RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes, sizeof bytes);
        break;
      }
      default: {
        const std::wstring text = (version % 2 ? L"changed" : L"first") + std::wstring(1, L'\0') + L"second" + std::wstring(1, L'\0');
        RegSetValueExW(key, name.c_str(), 0, i % 8 == 3 ? REG_MULTI_SZ : REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() * 2 + 2));
        break;
      }
    }
  }

  static void WriteFile(const std::wstring& path, const char* bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) Fail("create a file");
    DWORD written = 0;
    ::WriteFile(h, bytes, static_cast<DWORD>(std::strlen(bytes)), &written, nullptr);
    CloseHandle(h);
  }

  Shape files_;
  Shape values_;
  std::wstring folder_;
  std::wstring key_;
  int changes_ = 0;
};

// ---- The floor ------------------------------------------------------------------------------------

// Every value of key (name, type and data) and of its sub-keys, each key opened once.


Cost Floor(const Data& data, std::size_t* valuesRead = nullptr, std::size_t* filesRead = nullptr) {
  std::size_t values = 0, files = 0;
  const Cost cost = Measure(GetCurrentProcess(), [&] {
    values = bench::EnumerateValues(HKEY_CURRENT_USER);
    files = bench::EnumerateFiles(data.Folder());
  });
  if (valuesRead) *valuesRead = values;
  if (filesRead) *filesRead = files;
  return cost;
}

// ---- The library passes, without a window ----------------------------------------------------------

constexpr Byte kCurrentUser = 1u << 1;

class Passes {
 public:
  explicit Passes(const Data& data) : folders_(std::make_unique<wexkit::TWideStringList>()) {
    folders_->NormalForm = wexkit::nfNone;
    folders_->Add(U(data.Folder() + L"\\"));
  }
  Cost Snapshot() {
    return Measure(GetCurrentProcess(), [&] {
      ResetRegistryTree();
      IWSettings.Cancel = false;
      ScanRegistry(kCurrentUser, 0);
      ScanFolderList(*folders_, 0);
    });
  }
  // The cost of the whole analysis; compare: the wall time of the comparisons and the
  // change lists.
  Cost Analysis(double& compare) {
    const Cost cost = Measure(GetCurrentProcess(), [&] {
      ScanRegistry(kCurrentUser, 1);
      double c0 = bench::Seconds();
      CompareRegistry(kCurrentUser);
      BuildRegChanges();
      compare = bench::Seconds() - c0;
      ScanFolderList(*folders_, 1);
      c0 = bench::Seconds();
      CompareFiles();
      BuildFileChanges();
      compare += bench::Seconds() - c0;
    });
    changes_ = 0;
    for (const auto& r : RegChanges) changes_ += r.Values.size();
    for (const auto& r : FileChanges) changes_ += r.Files.size();
    RegChanges.clear();
    FileChanges.clear();
    return cost;
  }
  std::size_t Changes() const { return changes_; }

 private:
  std::unique_ptr<wexkit::TWideStringList> folders_;
  std::size_t changes_ = 0;
};

// ---- The program, driven -------------------------------------------------------------------------

// The settings file beside the program: HKEY_CURRENT_USER and the data folder only.
void WriteSettings(const std::wstring& iniFile, const std::wstring& scanFolder) {
  SetDefaultSettings();
  IWSettings.DoRegistryScan = true;
  IWSettings.ScanAllSections = false;
  IWSettings.RegSections = kCurrentUser;
  RegSectionsToList();
  IWSettings.DoFileScan = true;
  IWSettings.ScanAllHardDrives = false;
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(U(scanFolder + L"\\"));
  if (!SaveSettings(U(iniFile))) Fail("write the settings file");
}

struct CommandTime {
  double Seconds = 0;
  double Cpu = 0;  // the program's and the server's processor time
  double HostCpu = 0;     // the same from the host's scheduler, in nanoseconds (0: not found)
  double HostServer = 0;  // of which the server's
  double LongestWait = 0;  // seconds the window took to answer, at most
  double LongestAt = 0;    // seconds from the click to that wait
};

class Program {
 public:
  Program(const std::wstring& exe, const std::wstring& folder) {
    if (!app_.Start(exe, folder)) Fail("start Altrovo.exe");
    host_ = FindHostProcess(std::string(exe.begin(), exe.end()));
    main_ = nullptr;
    gui::WaitFor(
        [&] {
          for (GuiWnd box : gui::TopWindows(app_.Id(), L"#32770"))
            if (gui::Text(box) == L"Start with non-admin rights ?") gui::Answer(box, IDOK);
          for (GuiWnd w : gui::TopWindows(app_.Id(), L"", L"Altrovo"))
            if (gui::FindControl(w, L"PageControl_Main")) main_ = w;
          return main_ != nullptr;
        },
        60000);
    if (!main_) Fail("find the main window");
    status_ = gui::FindControl(main_, L"StatusBar_Analyse");
    if (!status_) Fail("find the status bar");
  }
  ~Program() {
    if (GuiWnd save = gui::WaitTopWindow(app_.Id(), L"", L"Save as...", 1))
      gui::Click(gui::FindControl(save, L"Button_SaveDB_Cancel"));
    PostMessageW(main_, WM_CLOSE, 0, 0);
    if (!app_.WaitExit(20000)) app_.Kill();
  }

  // Clicks the button and waits for the status text, sending the window an empty message
  // every few milliseconds meanwhile.
  CommandTime Run(const wchar_t* button, const std::wstring& done) {
    GuiWnd b = gui::FindControl(main_, button);
    if (!b || !gui::Enabled(b)) Fail("the command button is not there or not enabled");
    return Time(b, done);
  }

  // Types the name into the save dialog and times the click on Save to the status text
  // that tells the analysis saved.
  CommandTime Save(const std::wstring& name) {
    const GuiWnd dialog = gui::WaitTopWindow(app_.Id(), L"", L"Save as...", 60000);
    if (!dialog) Fail("the save dialog did not open");
    const GuiWnd edit = gui::FindControl(dialog, L"Edit_SaveDB_SaveName");
    const GuiWnd button = gui::FindControl(dialog, L"Button_SaveDB_Save");
    if (!edit || !button) Fail("find the save dialog's controls");
    gui::SetText(edit, name);
    if (!gui::WaitFor([&] { return gui::Enabled(button); }, 10000)) Fail("the save button stays disabled");
    return Time(button, L"Analyze results saved.");
  }

 private:
  CommandTime Time(GuiWnd b, const std::wstring& done) {
    CommandTime t;
    const double start = bench::Seconds();
    const double cpu = ProcessSeconds(app_.Handle()) + WineServerSeconds();
    const double server0 = WineServerPreciseSeconds();
    const double host0 = HostThreadsSeconds(host_);
    gui::Click(b);
    const LRESULT doneLength = static_cast<LRESULT>(done.size());
    for (;;) {
      const double sent = bench::Seconds();
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result)) Fail("the window does not answer");
      if (bench::Seconds() - sent > t.LongestWait) {
        t.LongestWait = bench::Seconds() - sent;
        t.LongestAt = sent - start;
      }
      if (SendMessageTimeoutW(status_, SB_GETTEXTLENGTHW, 0, 0, SMTO_NORMAL, 60000, &result) &&
          LOWORD(result) == doneLength && gui::StatusBarText(status_) == done) {
        t.Seconds = bench::Seconds() - start;
        t.Cpu = ProcessSeconds(app_.Handle()) + WineServerSeconds() - cpu;
        const double host = HostThreadsSeconds(host_);
        t.HostServer = WineServerPreciseSeconds() - server0;
        t.HostCpu = host > 0 ? host - host0 + t.HostServer : 0;
        return t;
      }
      if (bench::Seconds() - start > 1800) Fail("the command did not end");
      Sleep(10);
    }
  }

 public:
  GuiWnd Main() const { return main_; }

  void WaitSaveDialog() {
    if (!gui::WaitTopWindow(app_.Id(), L"", L"Save as...", 60000)) Fail("the save dialog did not open");
  }

  // The program's peak working set in bytes (or its working set now).
  double PeakWorkingSet(bool now = false) const {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (!GetProcessMemoryInfo(static_cast<HANDLE>(app_.Handle()), &pmc, sizeof pmc)) return 0;
    return static_cast<double>(now ? pmc.WorkingSetSize : pmc.PeakWorkingSetSize);
  }

 private:
  gui::Process app_;
  std::wstring host_;  // the program's /proc folder on the host, when found
  GuiWnd main_ = nullptr;
  GuiWnd status_ = nullptr;
};

struct Round {
  Cost FloorSnap, FloorAnalysis;
  Cost PassSnap, PassAnalysis;
  double Compare = 0;
  Cost LiveSnap, LiveAnalysis;
  double LongestWait = 0;
  const char* LongestIn = "";
  double LongestAt = 0;
  double PeakMB = 0;
  double StartMB = 0;
  double SnapshotMB = 0;  // the peak when the snapshot had been taken
};

// ---- The review page, driven ---------------------------------------------------------------------
//
// --review: what a person waits for on the review page. Two analyses are saved into the
// program's result folder (the "Databases" folder beside its settings file) by the save
// function the save dialog uses: one of 100,000 change rows (1,000 keys of 100 values,
// added, deleted and modified in turn) and a small one. The program is started, its
// "Review" page shown, and in each round the small analysis's "Registry" node is selected
// (so that the large one is read again), then the large one's "Registry" node, by the
// tree's ordinary messages, timed from the select to the filled grid: the selection
// taken, the tree enabled again (the load is over), the registry grid shown, its
// vertical scroll range set for all its rows and nothing of it left to paint. Beside
// it, in the same rounds and in turn before or after, this process reads the same file
// and fills a grid of its own as the program does (the in-process measure). The medians
// are printed with the program's peak working set.

// The in-process measure: read the result file and fill a grid as selecting the
// analysis's "Registry" node does, in this process, without the program.
struct InProcessReview {
  double Read = 0;
  double Fill = 0;
  int Rows = 0;
};

InProcessReview ReadAndFill(TDataModule_IW_DB& module, const UnicodeString& file) {
  bench::ReviewGridFrame frame;
  tabulon::TTabulon* grid = frame.Grid;
  InProcessReview r;
  TIWInfoRecord info;
  TIWRegChanges reg;
  TIWFileChanges files;
  double t = bench::Seconds();
  {
    TIWQuietEngine quiet;
    module.ReadInfo(file, info);
    module.ReadRegChanges(file, reg);
    module.ReadFileChanges(file, files);
  }
  r.Read = bench::Seconds() - t;
  t = bench::Seconds();
  Fill2Grid(*grid, reg, 0);
  r.Fill = bench::Seconds() - t;
  r.Rows = grid->GetRowCount();
  return r;
}

HTREEITEM Caret(GuiWnd tree) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_NORMAL, 60000, &result))
    Fail("the review tree does not answer");
  return reinterpret_cast<HTREEITEM>(result);
}

// The grid's vertical scroll range (its last position), or -1 when it cannot be read.
int VerticalRange(GuiWnd grid) {
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  if (!GetScrollInfo(grid, SB_VERT, &si)) return -1;
  return si.nMax;
}

struct ReviewSelect {
  double Seconds = 0;
  int Range = -1;
};

// Selects the item and waits until the review registry grid shows its result and is
// painted. wantRange: the scroll range the filled grid has (unknown: -1, then any).
ReviewSelect SelectAndWait(GuiWnd tree, GuiWnd grid, std::uintptr_t item, int wantRange) {
  const HTREEITEM want = reinterpret_cast<HTREEITEM>(item);
  ReviewSelect r;
  const double start = bench::Seconds();
  gui::TreeSelect(tree, item);
  for (;;) {
    // The select is posted: until the program has taken it, the caret is the old one.
    // While it loads, the tree is disabled and the grid hidden: the window's state is
    // read from the system alone then, so that hardly a message of this process lands in
    // the program's message pump during the load (a person's click sends none either).
    // The caret may be answered from that pump, mid-load: the state is read again after.
    auto shown = [&] { return IsWindowEnabled(tree) && IsWindowVisible(grid); };
    if (shown() && Caret(tree) == want && shown()) {
      r.Range = VerticalRange(grid);
      RECT dirty;
      if ((wantRange < 0 || r.Range == wantRange) && !GetUpdateRect(grid, &dirty, FALSE)) {
        r.Seconds = bench::Seconds() - start;
        return r;
      }
    }
    if (bench::Seconds() - start > 120) Fail("the review grid was not filled");
    Sleep(1);
  }
}

int RunReview(const std::wstring& program, int rounds, bool quick);

int RunReviewChecked(const std::wstring& program, int rounds, bool quick) {
  try {
    return RunReview(program, rounds, quick);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}

int RunReview(const std::wstring& program, int rounds, bool quick) {
  const int rows = quick ? 2000 : 100000;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring work = std::wstring(temp) + L"AltrovoLiveReview" + Str(static_cast<int>(GetCurrentProcessId()));
  gui::RemoveTree(work);
  if (!CreateDirectoryW(work.c_str(), nullptr)) Fail("create the work folder");
  const std::wstring bin = work + L"\\program";
  CreateDirectoryW(bin.c_str(), nullptr);
  CreateDirectoryW((work + L"\\data").c_str(), nullptr);
  const std::wstring from = program.substr(0, program.find_last_of(L'\\') + 1);
  for (const wchar_t* name : {L"Altrovo.exe", L"ReadMe.rtf", L"License.rtf"})
    CopyFileW((from + name).c_str(), (bin + L"\\" + name).c_str(), FALSE);
  InitIWGlobal();
  WriteSettings(bin + L"\\Altrovo.ini", work + L"\\data");
  // The program keeps its results in "Databases" beside its settings file.
  const std::wstring databases = bin + L"\\Databases";
  CreateDirectoryW(databases.c_str(), nullptr);

  crv::CrvSessionsInitialize();
  std::vector<double> live, read, fill, inProcess, ratio;
  double peakMB = 0, startMB = 0;
  int gridRows = -1, range = -1;
  {
    TDataModule_IW_DB module(nullptr);
    const UnicodeString bigName = u"Review " + fw::IntToStr(rows);
    const UnicodeString bigFile = U(databases) + u"\\" + bigName + u".crv";
    {
      TIWInfoRecord info;
      TIWRegChanges reg;
      bench::MakeReviewAnalysis(rows, bigName, info, reg);
      SaveAnalysisFile(module, bigFile, info, reg, {});
      bench::MakeReviewAnalysis(10, u"Review small", info, reg);
      SaveAnalysisFile(module, U(databases) + u"\\Review small.crv", info, reg, {});
    }
    std::printf("saved an analysis of %d change rows and a small one\n", rows);
    std::fflush(stdout);

    Program app(bin + L"\\Altrovo.exe", bin);
    startMB = app.PeakWorkingSet(true) / 1048576.0;
    const GuiWnd main = app.Main();
    if (!gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Review")) Fail("show the review page");
    const GuiWnd tree = gui::FindControl(main, L"TreeView_Review_TreeList");
    const GuiWnd grid = gui::FindControl(main, L"Tabulon_ReviewRegistry");
    if (!tree || !grid) Fail("find the review tree and grid");
    const std::wstring big(bigName.begin(), bigName.end());
    std::uintptr_t bigItem = 0, smallItem = 0;
    gui::WaitFor([&] {
      bigItem = gui::TreeFind(tree, {big, L"Registry"});
      smallItem = gui::TreeFind(tree, {L"Review small", L"Registry"});
      return bigItem && smallItem;
    }, 30000);
    if (!bigItem || !smallItem) Fail("find the analyses in the review tree");

    for (int r = 0; r < rounds; ++r) {
      SelectAndWait(tree, grid, smallItem, -1);
      const bool liveFirst = r % 2 == 0;
      InProcessReview own;
      ReviewSelect sel;
      if (!liveFirst) own = ReadAndFill(module, bigFile);
      sel = SelectAndWait(tree, grid, bigItem, range);
      if (liveFirst) own = ReadAndFill(module, bigFile);
      if (r == 0) {
        range = sel.Range;
        // The grid's rows, all its cells as text: for a small analysis only (the text of
        // 100,000 rows takes the program longer than the query waits).
        if (quick) {
          gridRows = static_cast<int>(gui::GridRows(main, L"Tabulon_ReviewRegistry").size()) - 1;
          if (gridRows != own.Rows) Fail("the program's grid shows other rows than the result file holds");
        }
      }
      live.push_back(sel.Seconds);
      read.push_back(own.Read);
      fill.push_back(own.Fill);
      inProcess.push_back(own.Read + own.Fill);
      ratio.push_back(sel.Seconds / (own.Read + own.Fill));
      std::printf("round %d: click to filled grid %.0f ms; in process read %.0f ms + fill %.0f ms = %.0f ms\n", r + 1,
                  sel.Seconds * 1000, own.Read * 1000, own.Fill * 1000, (own.Read + own.Fill) * 1000);
      std::fflush(stdout);
    }
    peakMB = app.PeakWorkingSet() / 1048576.0;
  }
  crv::CrvSessionsFinalize();
  std::printf("\nreview of %d change rows, medians of %d rounds:\n", rows, rounds);
  std::printf("  click to filled grid (the program)   %8.0f ms   (goal <= 1000 ms)\n", Median(live) * 1000);
  // The first load of a process grows its heap for the records and the grid's texts; the
  // later ones reuse what the one before gave back.
  if (!live.empty())
    std::printf("  the first click alone                %8.0f ms   (in process %.0f ms)\n", live[0] * 1000,
                inProcess[0] * 1000);
  std::printf("  in process read + fill               %8.0f ms   (read %.0f ms, fill %.0f ms)\n",
              Median(inProcess) * 1000, Median(read) * 1000, Median(fill) * 1000);
  // Both sides of a round run within a second of each other: the ratio moves less with the
  // machine's other work than either time.
  std::printf("  program / in process, per round      %8.2f\n", Median(ratio));
  std::printf("  grid rows %d (-1: not read), scroll range %d (-1: not readable from here); peak working set %.1f MB "
              "(%.1f MB at start)\n", gridRows, range, peakMB, startMB);
  gui::RemoveTree(work);
  DoneIWGlobal();
  return 0;
}

// The generated data: 100,000 files and values, or (quick) 2,000 of each; --items N makes
// N of each in the quick shape's 21 keys and 21 folders (the changes grow with N: about
// 2 * (N / 49 + 13); N = 44,500 gives about 1,840).
int gItems = 0;
Shape FileShape(bool quick) { return gItems > 0 ? Shape{gItems, 4, 4} : quick ? Shape{2000, 4, 4} : Shape{100000, 10, 100}; }
Shape ValueShape(bool quick) { return gItems > 0 ? Shape{gItems, 4, 4} : quick ? Shape{2000, 4, 4} : Shape{100000, 50, 100}; }

// The change rows (values and files) an analysis saved by the program holds; -1 when the
// file cannot be read.
long long SavedChanges(const std::wstring& file) {
  TDataModule_IW_DB module(nullptr);
  TIWRegChanges reg;
  TIWFileChanges files;
  if (!module.ReadRegChanges(U(file), reg) || !module.ReadFileChanges(U(file), files)) return -1;
  long long n = 0;
  for (const auto& r : reg) n += static_cast<long long>(r.Values.size());
  for (const auto& f : files) n += static_cast<long long>(f.Files.size());
  return n;
}

// An empty folder of the name in the temporary folder.
std::wstring NewWorkFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring work = std::wstring(temp) + name;
  gui::RemoveTree(work);
  if (!CreateDirectoryW(work.c_str(), nullptr)) Fail("create the work folder");
  return work;
}

// ---- The save, driven --------------------------------------------------------------------------------
//
// --save: what a person waits for after pressing Save in the save dialog. Each round starts
// each program given (--program, once for each; the order turns from round to round so
// that none is always first), takes the snapshot, makes the round's changes, analyses
// them, types a name into the save dialog and times the click on Save to the status text
// "Analyze results saved.", then closes the program, removes the saved file and reverts
// the changes. Printed: each round's times (wall-clock, and the processor time of the
// program and of the Wine server in parentheses), each program's medians and, per program,
// the medians of its per-round ratios to the first program's times.
int RunSave(const std::vector<std::wstring>& programs, int rounds, bool quick) {
  const Shape files = FileShape(quick), values = ValueShape(quick);
  const std::wstring pid = Str(static_cast<int>(GetCurrentProcessId()));
  const std::wstring work = NewWorkFolder(L"AltrovoSaveBench" + pid);
  Data data(files, values, work + L"\\data", L"Software\\AltrovoSaveBench" + pid);
  InitIWGlobal();
  data.Build();
  std::vector<std::wstring> bins;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::wstring bin = work + L"\\program" + Str(static_cast<int>(i));
    CreateDirectoryW(bin.c_str(), nullptr);
    const std::wstring from = programs[i].substr(0, programs[i].find_last_of(L'\\') + 1);
    for (const wchar_t* name : {L"Altrovo.exe", L"ReadMe.rtf", L"License.rtf"})
      CopyFileW((from + name).c_str(), (bin + L"\\" + name).c_str(), FALSE);
    WriteSettings(bin + L"\\Altrovo.ini", data.Folder());
    bins.push_back(bin);
    std::printf("program %zu: %ls\n", i, programs[i].c_str());
  }
  std::vector<std::vector<double>> times(programs.size()), ratios(programs.size());
  std::vector<std::vector<double>> cpus(programs.size()), cpuRatios(programs.size());
  std::vector<std::vector<double>> hostCpus(programs.size()), hostRatios(programs.size()), servers(programs.size());
  crv::CrvSessionsInitialize();
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> round(programs.size()), roundCpu(programs.size()), roundHost(programs.size()),
        roundServer(programs.size());
    std::vector<long long> changes(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r)) % programs.size();
      {
        Program live(bins[i] + L"\\Altrovo.exe", bins[i]);
        live.Run(L"Button_MakeSnapshot", L"Snapshot successfully created.");
        data.Change();
        live.Run(L"Button_AnalyseChanges", L"Analysis complete.");
        const CommandTime t = live.Save(L"Saved analysis");
        round[i] = t.Seconds;
        roundCpu[i] = t.Cpu;
        roundHost[i] = t.HostCpu;
        roundServer[i] = t.HostServer;
      }
      data.Revert();
      const std::wstring saved = bins[i] + L"\\Databases\\Saved analysis.crv";
      if (!Exists(saved)) Fail("the saved analysis is not there");
      changes[i] = SavedChanges(saved);
      DeleteFileW(saved.c_str());
    }
    std::printf("round %d:", r + 1);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      times[i].push_back(round[i]);
      ratios[i].push_back(round[i] / round[0]);
      cpus[i].push_back(roundCpu[i]);
      cpuRatios[i].push_back(roundCpu[0] > 0 ? roundCpu[i] / roundCpu[0] : 1);
      hostCpus[i].push_back(roundHost[i]);
      servers[i].push_back(roundServer[i]);
      hostRatios[i].push_back(roundHost[0] > 0 ? roundHost[i] / roundHost[0] : 1);
      std::printf(" program %zu %.1f ms (cpu %.1f ms; host cpu %.1f ms, server %.1f ms; %lld changes)%s", i,
                  round[i] * 1000, roundCpu[i] * 1000, roundHost[i] * 1000, roundServer[i] * 1000, changes[i],
                  i + 1 < programs.size() ? ";" : "\n");
    }
    std::fflush(stdout);
  }
  std::printf("\nmedians of %d rounds (%d values, %d files):\n", rounds, values.Items, files.Items);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    int slower = 0;
    for (std::size_t r = 0; r < times[i].size(); ++r) slower += times[i][r] > times[0][r];
    std::printf("  program %zu save %.1f ms (min %.1f), cpu %.1f ms; per-round ratio to program 0 %.2f (slower in %d of "
                "%d), of the cpu %.2f\n",
                i, Median(times[i]) * 1000, *std::min_element(times[i].begin(), times[i].end()) * 1000,
                Median(cpus[i]) * 1000, Median(ratios[i]), slower, rounds, Median(cpuRatios[i]));
    int hostSlower = 0;
    for (std::size_t r = 0; r < hostCpus[i].size(); ++r) hostSlower += hostCpus[i][r] > hostCpus[0][r];
    std::printf("    host cpu %.1f ms (min %.1f; server %.1f ms); per-round ratio to program 0 %.2f (more in %d of %d)\n",
                Median(hostCpus[i]) * 1000, *std::min_element(hostCpus[i].begin(), hostCpus[i].end()) * 1000,
                Median(servers[i]) * 1000, Median(hostRatios[i]), hostSlower, rounds);
  }
  crv::CrvSessionsFinalize();
  data.Remove();
  gui::RemoveTree(work);
  DoneIWGlobal();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool review = false;
  bool save = false;
  int rounds = 0;
  std::wstring program;
  std::vector<std::wstring> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--review") == 0) {
      review = true;
    } else if (std::strcmp(argv[i], "--save") == 0) {
      save = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) {
      gItems = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
      const std::string p = argv[++i];
      program.assign(p.begin(), p.end());
      programs.push_back(program);
    } else {
      std::fprintf(stderr,
                   "usage: AltrovoLiveBench [--quick] [--items N] [--review | --save] [--rounds N] [--program Altrovo.exe]...\n");
      return 2;
    }
  }
  if (rounds <= 0) rounds = quick ? 1 : 5;
  if (program.empty()) program = ExeFolder() + L"..\\app\\Altrovo.exe";
  if (!Exists(program)) Fail("Altrovo.exe not found (build it, or give --program)");
  if (review) return RunReviewChecked(program, rounds, quick);
  if (save) {
    if (programs.empty()) programs.push_back(program);
    for (const std::wstring& p : programs)
      if (!Exists(p)) Fail("a program given is not there");
    return RunSave(programs, rounds, quick);
  }

  const Shape files = FileShape(quick), values = ValueShape(quick);
  const std::wstring pid = Str(static_cast<int>(GetCurrentProcessId()));
  const std::wstring work = NewWorkFolder(L"AltrovoLiveBench" + pid);
  const std::wstring bin = work + L"\\program";
  CreateDirectoryW(bin.c_str(), nullptr);
  const std::wstring from = program.substr(0, program.find_last_of(L'\\') + 1);
  for (const wchar_t* name : {L"Altrovo.exe", L"ReadMe.rtf", L"License.rtf"})
    CopyFileW((from + name).c_str(), (bin + L"\\" + name).c_str(), FALSE);

  Data data(files, values, work + L"\\data", L"Software\\AltrovoLiveBench" + pid);
  InitIWGlobal();
  std::printf("building %d values in %d keys and %d files in %d folders...\n", values.Items, values.Nodes(),
              files.Items, files.Nodes());
  std::fflush(stdout);
  data.Build();
  WriteSettings(bin + L"\\Altrovo.ini", data.Folder());
  std::size_t valuesSeen = 0, filesSeen = 0;
  Floor(data, &valuesSeen, &filesSeen);
  std::printf("HKEY_CURRENT_USER holds %zu values; the folder %zu files; the Wine server %s\n", valuesSeen, filesSeen,
              WineServerSeconds() > 0 ? "found (processor times include its share)" : "not found (processor times are the processes' alone)");

  Passes passes(data);
  std::vector<Round> all;
  for (int r = 0; r < rounds; ++r) {
    Round t;
    const bool liveFirst = r % 2 == 1;
    {
      Program live(bin + L"\\Altrovo.exe", bin);
      t.StartMB = live.PeakWorkingSet(true) / 1048576.0;
      CommandTime snap, analysis;
      auto liveSnap = [&] { snap = live.Run(L"Button_MakeSnapshot", L"Snapshot successfully created."); };
      auto libSnap = [&] { t.PassSnap = passes.Snapshot(); };
      t.FloorSnap = Floor(data);
      if (liveFirst) {
        liveSnap();
        libSnap();
      } else {
        libSnap();
        liveSnap();
      }
      t.SnapshotMB = live.PeakWorkingSet() / 1048576.0;
      data.Change();
      auto liveAnalysis = [&] { analysis = live.Run(L"Button_AnalyseChanges", L"Analysis complete."); };
      auto libAnalysis = [&] { t.PassAnalysis = passes.Analysis(t.Compare); };
      t.FloorAnalysis = Floor(data);
      if (liveFirst) {
        liveAnalysis();
        libAnalysis();
      } else {
        libAnalysis();
        liveAnalysis();
      }
      // Once the save dialog is open the program's largest moment is behind it.
      live.WaitSaveDialog();
      t.LiveSnap = {snap.Seconds, snap.Cpu};
      t.LiveAnalysis = {analysis.Seconds, analysis.Cpu};
      const bool inSnapshot = snap.LongestWait >= analysis.LongestWait;
      t.LongestWait = inSnapshot ? snap.LongestWait : analysis.LongestWait;
      t.LongestIn = inSnapshot ? "snapshot" : "analysis";
      t.LongestAt = inSnapshot ? snap.LongestAt : analysis.LongestAt;
      t.PeakMB = live.PeakWorkingSet() / 1048576.0;
    }
    data.Revert();
    std::printf("round %d: snapshot live %.0f ms (cpu %.0f), passes %.0f ms (cpu %.0f), floor %.0f ms (cpu %.0f); "
                "analysis live %.0f ms (cpu %.0f), passes %.0f ms (cpu %.0f; compare and lists %.0f ms), floor %.0f "
                "ms (cpu %.0f); longest wait %.0f ms (%s, %.1f s after the click); peak %.1f MB (%.1f MB at start, %.1f MB "
                "after the snapshot); %zu changes\n",
                r + 1, t.LiveSnap.Wall * 1000, t.LiveSnap.Cpu * 1000, t.PassSnap.Wall * 1000, t.PassSnap.Cpu * 1000,
                t.FloorSnap.Wall * 1000, t.FloorSnap.Cpu * 1000, t.LiveAnalysis.Wall * 1000, t.LiveAnalysis.Cpu * 1000,
                t.PassAnalysis.Wall * 1000, t.PassAnalysis.Cpu * 1000, t.Compare * 1000, t.FloorAnalysis.Wall * 1000,
                t.FloorAnalysis.Cpu * 1000, t.LongestWait * 1000, t.LongestIn, t.LongestAt, t.PeakMB, t.StartMB,
                t.SnapshotMB, passes.Changes());
    std::fflush(stdout);
    all.push_back(t);
  }

  // Each ratio per round, then its median; by wall time and by processor time.
  auto ratio = [&](auto of) {
    std::vector<double> wall, cpu;
    for (const Round& t : all) {
      const auto [w, c] = of(t);
      wall.push_back(w);
      cpu.push_back(c);
    }
    return std::pair<double, double>(Median(wall), Median(cpu));
  };
  auto div = [](const Cost& a, const Cost& b, double extra = 0) {
    return std::pair<double, double>(a.Wall / (b.Wall + extra), a.Cpu / (b.Cpu + extra));
  };
  auto ms = [&](Cost Round::*field) {
    return ratio([&](const Round& t) { return std::pair<double, double>((t.*field).Wall * 1000, (t.*field).Cpu * 1000); });
  };
  std::printf("\nmedians of %d rounds (%d values in %d keys, %d files in %d folders); wall ms, processor ms:\n", rounds,
              values.Items, values.Nodes(), files.Items, files.Nodes());
  for (const auto& [name, field] : {std::pair{"snapshot live", &Round::LiveSnap}, {"snapshot passes", &Round::PassSnap},
                                    {"snapshot floor", &Round::FloorSnap}, {"analysis live", &Round::LiveAnalysis},
                                    {"analysis passes", &Round::PassAnalysis}, {"analysis floor", &Round::FloorAnalysis}}) {
    const auto [w, c] = ms(field);
    std::printf("  %-18s %8.0f %8.0f\n", name, w, c);
  }
  const auto compare = ratio([](const Round& t) { return std::pair<double, double>(t.Compare * 1000, t.Compare * 1000); });
  std::printf("  %-18s %8.0f\n", "compare and lists", compare.first);
  std::printf("ratios (wall, processor; the program's processor time as Wine reports it is a lower bound):\n");
  const auto snapFloor = ratio([&](const Round& t) { return div(t.LiveSnap, t.FloorSnap); });
  const auto snapPasses = ratio([&](const Round& t) { return div(t.LiveSnap, t.PassSnap); });
  const auto anaFloor = ratio([&](const Round& t) { return div(t.LiveAnalysis, t.FloorAnalysis); });
  const auto anaFloorCompare = ratio([&](const Round& t) { return div(t.LiveAnalysis, t.FloorAnalysis, t.Compare); });
  const auto anaPasses = ratio([&](const Round& t) { return div(t.LiveAnalysis, t.PassAnalysis); });
  std::printf("  snapshot live / floor            %5.2f %5.2f   (goal <= 1.10)\n", snapFloor.first, snapFloor.second);
  std::printf("  snapshot live / passes           %5.2f %5.2f\n", snapPasses.first, snapPasses.second);
  std::printf("  analysis live / floor            %5.2f %5.2f\n", anaFloor.first, anaFloor.second);
  std::printf("  analysis live / (floor+compare)  %5.2f %5.2f   (goal <= 1.10)\n", anaFloorCompare.first,
              anaFloorCompare.second);
  std::printf("  analysis live / passes           %5.2f %5.2f\n", anaPasses.first, anaPasses.second);
  double longest = 0, peak = 0;
  for (const Round& t : all) {
    longest = std::max(longest, t.LongestWait);
    peak = std::max(peak, t.PeakMB);
  }
  std::printf("  longest wait for the window %.0f ms (goal <= 100 ms)\n", longest * 1000);
  std::printf("  peak working set %.1f MB (goal <= 95 MB)\n", peak);

  data.Remove();
  gui::RemoveTree(work);
  DoneIWGlobal();
  return 0;
}
