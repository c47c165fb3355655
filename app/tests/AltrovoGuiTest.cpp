// Altrovo.exe as a person uses it, driven from this process by its controls' names: a
// snapshot, changes to a test key and folder, the analysis, the save dialog, the grids, the
// review tree and memo, the registry export (compared byte for byte), the settings check
// boxes by keyboard, a second start and a first start without settings anywhere, a start
// whose data or results folder cannot be made, the controls' states while a command runs,
// damaged result files in the review, every control of the settings and help pages, a
// settings file that cannot be read or written, changes over one that could not be read
// at start-up, and a run's work folder of its own. The
// program runs in the test's own Wine prefix with an Altrovo.ini beside it that limits the
// scan to HKEY_CURRENT_USER and a folder of the test. Screenshots of every page go to
// gui-screenshots beside this test.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_IWGlobal.h"
#include "app/Unit_ResultFiles.h"
#include "app/WinSystem.h"
#include "app/tests/GuiDriver.h"
#include "dbengine/sql/CrvSessions.h"
#include "utility/WexkitUnicode.h"

namespace altrovo {
namespace {

namespace gui = altrovo::gui;

std::wstring Here() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

std::wstring W(const UnicodeString& s) { return std::wstring(s.begin(), s.end()); }
UnicodeString U(const std::wstring& s) { return UnicodeString(s.begin(), s.end()); }

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out << bytes;
}

std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file matching the pattern (the debug log is kept in dated parts).
bool AnyFile(const std::wstring& pattern) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// Gives a file an old last-write time, so that any write to it shows.
constexpr std::uint64_t kLongAgo = 126227808000000000ULL;  // 2001-01-01 00:00 UTC
void Backdate(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot open " << fw::ToUtf8(UnicodeString(path.begin(), path.end()));
  FILETIME ft{static_cast<DWORD>(kLongAgo), static_cast<DWORD>(kLongAgo >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
}

std::uint64_t LastWriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// The names of the files matching the pattern, sorted.
std::vector<std::wstring> Files(const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}


void CopyProgram(const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  for (const wchar_t* name : {L"Altrovo.exe", L"ReadMe.rtf", L"License.rtf", L"Altrovo.chm"})
    CopyFileW((Here() + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
}

// The settings file beside the program: HKEY_CURRENT_USER and the folders given only.
void WriteSettings(const std::wstring& iniFile, const std::vector<std::wstring>& scanFolders,
                   bool allHardDrives = false) {
  InitIWGlobal();
  SetDefaultSettings();
  IWSettings.DoRegistryScan = true;
  IWSettings.ScanAllSections = false;
  IWSettings.RegSections = 2;
  RegSectionsToList();
  IWSettings.DoFileScan = true;
  IWSettings.ScanAllHardDrives = allHardDrives;
  IWSettings.Folders2Scan->Clear();
  for (const std::wstring& folder : scanFolders) IWSettings.Folders2Scan->Add(U(folder + L"\\"));
  ASSERT_TRUE(SaveSettings(U(iniFile)));
  DoneIWGlobal();
}

void WriteSettings(const std::wstring& iniFile, const std::wstring& scanFolder) {
  WriteSettings(iniFile, std::vector<std::wstring>{scanFolder});
}

// What the settings file holds.
struct Stored {
  bool DoRegistryScan = false, ScanAllSections = false, DoFileScan = false, ScanAllHardDrives = false;
  int RegSections = -1;
  std::vector<std::wstring> RegKeys, Folders;
};

Stored ReadStored(const std::wstring& iniFile) {
  Stored s;
  InitIWGlobal();
  LoadSettings(U(iniFile));
  s.DoRegistryScan = IWSettings.DoRegistryScan;
  s.ScanAllSections = IWSettings.ScanAllSections;
  s.DoFileScan = IWSettings.DoFileScan;
  s.ScanAllHardDrives = IWSettings.ScanAllHardDrives;
  s.RegSections = IWSettings.RegSections;
  for (int i = 0; i < IWSettings.RegKeys2Scan->Count(); ++i) s.RegKeys.push_back(W(IWSettings.RegKeys2Scan->Get(i)));
  for (int i = 0; i < IWSettings.Folders2Scan->Count(); ++i) s.Folders.push_back(W(IWSettings.Folders2Scan->Get(i)));
  DoneIWGlobal();
  return s;
}

// The fixed drives as the system lists them ("C:\\" ...), in letter order.
std::vector<std::wstring> FixedDrives() {
  std::vector<std::wstring> drives;
  for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) == DRIVE_FIXED) drives.push_back(root);
  }
  return drives;
}

// The main window once it shows; a warning for a user without administrator rights is
// answered first.
GuiWnd WaitMainWindow(unsigned long pid) {
  GuiWnd main = nullptr;
  gui::WaitFor(
      [&] {
        for (GuiWnd box : gui::TopWindows(pid, L"#32770"))
          if (gui::Text(box) == L"Start with non-admin rights ?") gui::Answer(box, IDOK);
        main = nullptr;
        for (GuiWnd w : gui::TopWindows(pid, L"", L"Altrovo"))
          if (gui::FindControl(w, L"PageControl_Main")) main = w;
        return main != nullptr;
      },
      30000);
  return main;
}

// What a run is told through its environment by the run that started it.
constexpr const wchar_t* kRunProcessIdVariable = L"ALTROVO_GUI_RUN_PROCESS_ID";
constexpr const wchar_t* kTellWorkFolderVariable = L"ALTROVO_GUI_RUN_TELL_WORK";

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

// The process id this run goes by: its own, or the one it is given to stand for a run in
// another fresh Wine prefix, whose processes are numbered as this prefix numbers its own.
unsigned long RunProcessId() {
  const std::wstring given = Environment(kRunProcessIdVariable);
  return given.empty() ? GetCurrentProcessId() : std::wcstoul(given.c_str(), nullptr, 10);
}

// A new, empty work folder of this run's own beside the test: "gui-run-<process id>-<random
// part>". The process id alone does not make it unique: runs at once, each in a fresh copy
// of the prefix, number their processes alike. Creating the folder claims the name, so a
// name another run holds is never taken over (or emptied). Empty when none can be made.
std::wstring NewWorkFolder(const std::wstring& base, unsigned long pid) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t part[16];
    std::swprintf(part, 16, L"%08x", static_cast<unsigned>(random()));
    const std::wstring folder = base + L"gui-run-" + std::to_wstring(pid) + L"-" + part;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return L"";
}

class AltrovoGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: another run of the same build beside it keeps its own.
    work = NewWorkFolder(Here(), RunProcessId());
    ASSERT_FALSE(work.empty()) << "no work folder, error " << GetLastError();
    shots = Here() + L"gui-screenshots";
    CreateDirectoryW(shots.c_str(), nullptr);
    key = L"Software\\AltrovoGuiTest" + std::to_wstring(GetCurrentProcessId());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    if (work.empty()) return;
    gui::RemoveTree(work);
    EXPECT_FALSE(Exists(work)) << "the work folder stays behind";
  }
  void Shot(GuiWnd wnd, const wchar_t* name) {
    EXPECT_TRUE(gui::Screenshot(wnd, shots + L"\\" + name + L".bmp")) << "screenshot " << name;
  }
  // The box that tells a settings file could not be read or written: titled "Error", the
  // text on a line of its own and the file's name on the next. Answered.
  void ExpectSettingsError(const gui::MessageBoxInfo& box, const std::wstring& text, const std::wstring& file,
                           const wchar_t* shot) {
    EXPECT_EQ(box.Caption, L"Error");
    EXPECT_TRUE(box.Text == text + L"\r\n" + file || box.Text == text + L"\n" + file) << fw::ToUtf8(U(box.Text));
    Shot(box.Wnd, shot);
    gui::Answer(box.Wnd, IDOK);
  }
  // The program copied to prog, started while another program holds its settings file:
  // the reading box (answered, kept as the screenshot shot), then the main window on its
  // Settings page. The file let-go in prog lets the holder go.
  void StartWhileSettingsHeld(const std::wstring& prog, gui::Process& holder, gui::Process& app, const wchar_t* shot,
                              GuiWnd& main);
  // Lets the holder go; the settings file is then as it was written.
  void LetGo(gui::Process& holder, const std::wstring& prog, const std::string& written);
  // A change made on the Settings page: no message follows, and the file then holds stored.
  void AfterTheChange(GuiWnd main, const gui::Process& app, const std::wstring& ini, const std::string& stored);
  // Closes the program: it ends well and leaves the file holding stored.
  void CloseLeaving(GuiWnd main, gui::Process& app, const std::wstring& ini, const std::string& stored);
  std::wstring Status(GuiWnd main) { return gui::StatusBarText(gui::FindControl(main, L"StatusBar_Analyse")); }
  bool WaitStatus(GuiWnd main, const std::wstring& text, int timeoutMs = 120000) {
    return gui::WaitFor([&] { return Status(main) == text; }, timeoutMs);
  }
  void SetString(const std::wstring& subKey, const wchar_t* name, const std::wstring& value) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }

  // Clicks the command and looks at the page from inside it: the program is held in its
  // answer to a query posted right behind the click, which the command's first message
  // pump takes (while the command clears the last results away, or in its scan). The
  // page is busy from before the first pump to after the last: nothing that could start
  // a second command or change what this one reads is available, and the progress bar
  // and Cancel show. Fails when the query is answered only once the command has ended,
  // which can only be a command that takes no messages.
  void ExpectBusyWhileRunning(GuiWnd main, GuiWnd button, const char* command) {
    gui::Click(button);
    bool seen = false;
    std::wstring status;
    std::vector<std::string> faults;
    const bool answered = gui::WhileProgramWaits(main, [&] {
      status = Status(main);
      seen = gui::Visible(gui::FindControl(main, L"Button_ProgressCancel"));
      if (!seen) return;
      const struct {
        const wchar_t* name;
        bool enabled, visible;
      } expected[] = {
          {L"Button_MakeSnapshot", false, true},       {L"Button_AnalyseChanges", false, true},
          {L"ListBox_ChooseRegistry", false, true},    {L"ListBox_ChooseFiles", false, true},
          {L"Button_ProgressCancel", true, true},      {L"ProgressBar_Analyse", true, true},
          {L"TreeView_Review_TreeList", false, false}, {L"Panel_Settings_Registry", false, false},
          {L"Panel_Settings_Files", false, false},
      };
      for (const auto& e : expected) {
        GuiWnd control = gui::FindControl(main, e.name);
        const std::string name = fw::ToUtf8(U(e.name));
        if (!control) {
          faults.push_back(name + " missing");
          continue;
        }
        if (gui::Enabled(control) != e.enabled) faults.push_back(name + (e.enabled ? " disabled" : " enabled"));
        // Controls of other pages are hidden with their page.
        if (e.visible && !gui::Visible(control)) faults.push_back(name + " hidden");
      }
    });
    ASSERT_TRUE(answered) << command << ": the program did not answer";
    EXPECT_TRUE(seen) << command << ": the command was not seen running; status then: " << fw::ToUtf8(U(status));
    EXPECT_TRUE(faults.empty()) << command << " running (status " << fw::ToUtf8(U(status))
                                << "): " << ::testing::PrintToString(faults);
  }

  // Keys of a thousand values each under the test key: enough that a registry scan runs
  // through many of its message pumps (the scans pump at most every few hundredths of a
  // second, and the rest of the registry of the test's prefix is read quicker than that).
  void FillTestKey(int keys) {
    for (int k = 0; k < keys; ++k) {
      HKEY sub;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (key + L"\\K" + std::to_wstring(k)).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                ERROR_SUCCESS);
      for (int i = 0; i < 1000; ++i) {
        const std::wstring text = L"value " + std::to_wstring(i);
        RegSetValueExW(sub, (L"V" + std::to_wstring(i)).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
      }
      RegCloseKey(sub);
    }
  }

  std::wstring work, shots, key;
};

// Column of a grid's rows by caption.
std::vector<std::wstring> Column(const std::vector<std::vector<std::wstring>>& rows, const std::wstring& caption) {
  std::vector<std::wstring> cells;
  if (rows.empty()) return cells;
  std::size_t at = 0;
  while (at < rows[0].size() && rows[0][at] != caption) ++at;
  for (std::size_t r = 1; r < rows.size(); ++r) cells.push_back(at < rows[r].size() ? rows[r][at] : L"?");
  return cells;
}

bool Has(const std::vector<std::wstring>& cells, const std::wstring& text) {
  for (const std::wstring& c : cells)
    if (c == text) return true;
  return false;
}

TEST_F(AltrovoGui, SnapshotAnalyzeSaveReviewExport) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteBytes(scan + L"\\a.txt", "one");
  WriteBytes(scan + L"\\c.txt", "gone soon");
  WriteSettings(prog + L"\\Altrovo.ini", scan);
  SetString(key, L"Kept", L"1");
  SetString(key, L"Gone", L"x");

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  Shot(main, L"1-analyze-start");
  GuiWnd snapshot = gui::FindControl(main, L"Button_MakeSnapshot");
  GuiWnd analyze = gui::FindControl(main, L"Button_AnalyseChanges");
  ASSERT_NE(snapshot, nullptr);
  ASSERT_NE(analyze, nullptr);
  EXPECT_FALSE(gui::Enabled(analyze));
  // The settings file beside the program is the one in use: the results go there.
  EXPECT_TRUE(Exists(prog + L"\\Databases"));

  gui::Click(snapshot);
  ASSERT_TRUE(WaitStatus(main, L"Snapshot successfully created.")) << "status: " << fw::ToUtf8(U(Status(main)));
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  EXPECT_TRUE(AnyFile(prog + L"\\AltrovoLog*.vtl"));  // and the debug log

  // The installation: a new key, a changed and a removed value; a new, a changed and a
  // removed file.
  SetString(key + L"\\New", L"Path", L"C:\\x \"q\"");
  SetString(key, L"Kept", L"2");
  HKEY k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegDeleteValueW(k, L"Gone");
  RegCloseKey(k);
  WriteBytes(scan + L"\\b.txt", "new");
  WriteBytes(scan + L"\\a.txt", "one and more");
  DeleteFileW((scan + L"\\c.txt").c_str());

  gui::Click(analyze);
  GuiWnd save = gui::WaitTopWindow(app.Id(), L"", L"Save as...", 120000);
  ASSERT_NE(save, nullptr) << "no save dialog; status: " << fw::ToUtf8(U(Status(main)));
  EXPECT_EQ(Status(main), L"Analysis complete.");
  GuiWnd name = gui::FindControl(save, L"Edit_SaveDB_SaveName");
  GuiWnd saveButton = gui::FindControl(save, L"Button_SaveDB_Save");
  ASSERT_NE(name, nullptr);
  EXPECT_FALSE(gui::Enabled(saveButton));
  EXPECT_TRUE(gui::Enabled(gui::FindControl(save, L"Button_SaveDB_Cancel")));
  gui::SetText(name, L"GUI Test: run/1?");
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Enabled(saveButton); }, 5000));
  Shot(save, L"2-save-dialog");
  gui::Click(saveButton);
  ASSERT_TRUE(gui::WaitFor([&] { return !gui::Visible(save); }, 60000));
  EXPECT_TRUE(WaitStatus(main, L"Analyze results saved.", 10000));
  EXPECT_TRUE(Exists(prog + L"\\Databases\\GUI Test run1.crv"));
  EXPECT_FALSE(Exists(prog + L"\\Databases\\GUI Test run1.crv.saving"));

  // The grids, by filter.
  const std::wstring newKey = L"HKEY_CURRENT_USER\\" + key + L"\\New";
  const std::wstring testKey = L"HKEY_CURRENT_USER\\" + key;
  GuiWnd chooseRegistry = gui::FindControl(main, L"ListBox_ChooseRegistry");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(chooseRegistry); }, 10000));
  gui::SelectListItem(chooseRegistry, 1);
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_TRUE(gui::WaitFor([&] { rows = gui::GridRows(main, L"Tabulon_Registry"); return rows.size() > 1; }, 10000));
  EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"Nr.", L"Key", L"ValueName", L"Data before", L"Data after"}));
  EXPECT_TRUE(Has(Column(rows, L"Key"), newKey));
  EXPECT_TRUE(Has(Column(rows, L"ValueName"), L"Path"));
  EXPECT_TRUE(Has(Column(rows, L"Data after"), L"C:\\x \"q\""));
  gui::SelectListItem(chooseRegistry, 3);
  ASSERT_TRUE(gui::WaitFor([&] {
    rows = gui::GridRows(main, L"Tabulon_Registry");
    return Has(Column(rows, L"ValueName"), L"Kept");
  }, 10000));
  for (const std::vector<std::wstring>& row : rows)
    if (row.size() > 4 && row[2] == L"Kept") {
      EXPECT_EQ(row[1], testKey);
      EXPECT_EQ(row[3], L"1");
      EXPECT_EQ(row[4], L"2");
    }
  GuiWnd chooseFiles = gui::FindControl(main, L"ListBox_ChooseFiles");
  gui::SelectListItem(chooseFiles, 0);
  ASSERT_TRUE(gui::WaitFor([&] { rows = gui::GridRows(main, L"Tabulon_Files"); return rows.size() > 1; }, 10000));
  const std::vector<std::wstring> files = Column(rows, L"FileName");
  EXPECT_TRUE(Has(files, L"a.txt"));
  EXPECT_TRUE(Has(files, L"b.txt"));
  EXPECT_TRUE(Has(files, L"c.txt"));
  EXPECT_EQ(gui::ListSelectedIndex(chooseRegistry), -1);  // one filter list at a time
  Shot(main, L"3-analyze-grids");

  // The review page.
  GuiWnd pages = gui::FindControl(main, L"PageControl_Main");
  ASSERT_TRUE(gui::SelectTab(pages, L"Review"));
  GuiWnd tree = gui::FindControl(main, L"TreeView_Review_TreeList");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::TreeFind(tree, {L"GUI Test: run/1?"}) != 0; }, 10000));
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"GUI Test: run/1?"}));
  GuiWnd memo = gui::FindControl(main, L"Memo_ReviewInfo");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Text(memo).find(L"Protocolname: GUI Test: run/1?") != std::wstring::npos; },
                           20000))
      << fw::ToUtf8(U(gui::Text(memo)));
  const std::wstring summary = gui::Text(memo);
  EXPECT_EQ(summary.rfind(L"\r\nProtocolname: ", 0), 0u);  // the first line is empty
  EXPECT_NE(summary.find(L"1 Registry keys created."), std::wstring::npos);
  EXPECT_NE(summary.find(L"1 Registry values modified."), std::wstring::npos);
  EXPECT_NE(summary.find(L"1 Files created."), std::wstring::npos);
  EXPECT_NE(summary.find(L"1 Files deleted."), std::wstring::npos);
  Shot(main, L"4-review-summary");
  GuiWnd exportButton = gui::FindControl(main, L"Button_SaveReg");
  EXPECT_FALSE(gui::Enabled(exportButton));
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"GUI Test: run/1?", L"Registry", L"Added Registry"}));
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(exportButton); }, 20000));
  rows = gui::GridRows(main, L"Tabulon_ReviewRegistry");
  EXPECT_TRUE(Has(Column(rows, L"Key"), newKey));
  Shot(main, L"5-review-grid");

  gui::Click(exportButton);
  const std::wstring exported = work + L"\\export.reg";
  ASSERT_TRUE(gui::SaveFileDialog(app.Id(), L"Save to...", exported));
  ASSERT_TRUE(gui::WaitFor([&] { return Exists(exported); }, 10000));
  std::u16string expected = u"Windows Registry Editor Version 5.00\r\n\r\n\r\n[" + U(newKey) +
                            u"]\r\n\"Path\"=\"C:\\\\x \\\"q\\\"\"";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : expected) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  EXPECT_TRUE(gui::WaitFor([&] { return ReadBytes(exported) == bytes; }, 5000));
  EXPECT_EQ(ReadBytes(exported), bytes);

  // The settings page: the check boxes answer Space as a click, and the change is stored.
  ASSERT_TRUE(gui::SelectTab(pages, L"Settings"));
  Shot(main, L"6-settings");
  GuiWnd filesScan = gui::FindControl(main, L"CheckBox_Settings_FolderScanEnabled");
  ASSERT_TRUE(gui::Checked(filesScan));
  SetFocus(nullptr);
  gui::PressKey(filesScan, VK_SPACE);
  ASSERT_TRUE(gui::WaitFor([&] { return !gui::Checked(filesScan); }, 5000));
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        InitIWGlobal();
        LoadSettings(U(prog + L"\\Altrovo.ini"));
        const bool off = !IWSettings.DoFileScan;
        DoneIWGlobal();
        return off;
      },
      5000));

  ASSERT_TRUE(gui::SelectTab(pages, L"Help"));
  GuiWnd readme = gui::FindControl(main, L"RichEdit_Readme");
  EXPECT_FALSE(gui::Text(readme).empty());
  EXPECT_EQ(gui::Text(readme).find(L"not found"), std::wstring::npos);
  Shot(main, L"7-help");

  // With the last result file gone, the review tree is emptied when the window is active
  // again.
  ASSERT_TRUE(DeleteFileW((prog + L"\\Databases\\GUI Test run1.crv").c_str()));
  PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(gui::WaitFor([&] { return IsIconic(main) != FALSE; }, 10000));
  PostMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(gui::WaitFor([&] { return gui::TreeTopCaptions(tree).empty(); }, 10000));

  // A second start brings this one to the front and ends, however often it comes, and
  // leaves the debug log's parts as they were: the running session's part is kept. This
  // one waits minimised: the second start restores it.
  const std::vector<std::wstring> parts = Files(prog + L"\\AltrovoLog*.vtl");
  ASSERT_EQ(parts.size(), 1u);
  PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(gui::WaitFor([&] { return IsIconic(main) != FALSE; }, 10000));
  for (int start = 0; start < 6; ++start) {
    gui::Process second;
    ASSERT_TRUE(second.Start(prog + L"\\Altrovo.exe", prog));
    EXPECT_TRUE(second.WaitExit(30000));
  }
  EXPECT_EQ(Files(prog + L"\\AltrovoLog*.vtl"), parts);
  EXPECT_TRUE(gui::WaitFor([&] { return IsIconic(main) == FALSE && IsWindowVisible(main) != FALSE; }, 10000));
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        DWORD pid = 0;
        GetWindowThreadProcessId(GetForegroundWindow(), &pid);
        return pid == app.Id();
      },
      10000));
  Shot(main, L"7-restored-by-second-start");

  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

TEST_F(AltrovoGui, FirstStartWithoutSettingsAnywhere) {
  const std::wstring prog = work + L"\\fresh";
  CopyProgram(prog);
  // An installation that lost its licence document says so in that page.
  ASSERT_TRUE(DeleteFileW((prog + L"\\License.rtf").c_str()));
  const std::wstring common = W(GetSpecialFolder(CSIDL_CommonAppData)) + L"\\Altrovo";
  const std::wstring user = W(GetSpecialFolder(CSIDL_AppData)) + L"\\Altrovo";
  gui::RemoveTree(common);
  gui::RemoveTree(user);
  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(Exists(common + L"\\Altrovo.ini"));
  EXPECT_TRUE(Exists(common + L"\\Databases"));
  EXPECT_FALSE(Exists(prog + L"\\Altrovo.ini"));
  // The defaults: every section and the registry scan on.
  GuiWnd pages = gui::FindControl(main, L"PageControl_Main");
  ASSERT_TRUE(gui::SelectTab(pages, L"Settings"));
  EXPECT_TRUE(gui::Checked(gui::FindControl(main, L"CheckBox_Settings_RegScanEnabled")));
  EXPECT_EQ(gui::ListSelectedItems(gui::FindControl(main, L"ListBox_Settings_ScanWhichRegSections")),
            (std::vector<int>{0, 1, 2}));
  Shot(main, L"8-first-start-settings");
  ASSERT_TRUE(gui::SelectTab(pages, L"Help"));
  GuiWnd help = gui::FindControl(main, L"PageControl_Help");
  ASSERT_TRUE(gui::SelectTab(help, L"License"));
  const std::wstring license = gui::Text(gui::FindControl(main, L"RichEdit_License"));
  EXPECT_EQ(license.substr(0, license.find_last_not_of(L"\r\n") + 1),
            L"License.rtf not found. Reinstalling the application may fix the problem");
  const std::wstring readme = gui::Text(gui::FindControl(main, L"RichEdit_Readme"));
  EXPECT_FALSE(readme.empty());
  EXPECT_EQ(readme.find(L"not found"), std::wstring::npos);
  Shot(main, L"8-first-start-license-missing");
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.WaitExit(30000));
  gui::RemoveTree(common);
}

// Cancel and closing while a command runs. A click posted right behind the command's own
// is handed over by the command's first message pump (the scans pump after their first few
// values and then every few milliseconds), so it lands while the scan runs, without any
// waiting; so does the query that looks at the page while the command runs.
TEST_F(AltrovoGui, CancelAndCloseWhileBusy) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteBytes(scan + L"\\a.txt", "one");
  // Enough to read that the scans last a while: each pumps its messages more than once.
  for (int i = 0; i < 300; ++i) WriteBytes(scan + L"\\f" + std::to_wstring(i) + L".txt", "x");
  WriteSettings(prog + L"\\Altrovo.ini", scan);
  SetString(key, L"Kept", L"1");
  FillTestKey(5);

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  GuiWnd snapshot = gui::FindControl(main, L"Button_MakeSnapshot");
  GuiWnd analyze = gui::FindControl(main, L"Button_AnalyseChanges");
  GuiWnd cancel = gui::FindControl(main, L"Button_ProgressCancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(gui::Visible(cancel));

  // A cancelled snapshot leaves nothing to analyze.
  gui::Click(snapshot);
  gui::Click(cancel);
  ASSERT_TRUE(WaitStatus(main, L"Snapshot cancelled.")) << "status: " << fw::ToUtf8(U(Status(main)));
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Enabled(snapshot); }, 10000));
  EXPECT_FALSE(gui::Enabled(analyze));
  EXPECT_FALSE(gui::Visible(cancel));

  ExpectBusyWhileRunning(main, snapshot, "Make Snapshot");
  ASSERT_TRUE(WaitStatus(main, L"Snapshot successfully created.")) << "status: " << fw::ToUtf8(U(Status(main)));
  Shot(main, L"10-snapshot-done");
  SetString(key + L"\\New", L"Path", L"v");

  // A cancelled analysis keeps the first snapshot for the next try ...
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  gui::Click(analyze);
  gui::Click(cancel);
  ASSERT_TRUE(WaitStatus(main, L"Analysis cancelled.")) << "status: " << fw::ToUtf8(U(Status(main)));
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  EXPECT_TRUE(gui::Enabled(snapshot));

  // ... which lists the change made, not the whole registry as added.
  ExpectBusyWhileRunning(main, analyze, "Analyze Changes");
  GuiWnd save = gui::WaitTopWindow(app.Id(), L"", L"Save as...", 120000);
  ASSERT_NE(save, nullptr) << "no save dialog; status: " << fw::ToUtf8(U(Status(main)));
  gui::Click(gui::FindControl(save, L"Button_SaveDB_Cancel"));
  ASSERT_TRUE(gui::WaitFor([&] { return !gui::Visible(save); }, 30000));
  GuiWnd chooseRegistry = gui::FindControl(main, L"ListBox_ChooseRegistry");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(chooseRegistry); }, 10000));
  gui::SelectListItem(chooseRegistry, 1);
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_TRUE(gui::WaitFor([&] { rows = gui::GridRows(main, L"Tabulon_Registry"); return rows.size() > 1; }, 10000));
  EXPECT_TRUE(Has(Column(rows, L"Key"), L"HKEY_CURRENT_USER\\" + key + L"\\New"));
  EXPECT_LT(rows.size(), 20u) << "added rows: " << rows.size() - 1;
  Shot(main, L"9-analysis-after-cancel");

  // Closing while a snapshot runs stops it; the window closes once it has ended.
  gui::Click(snapshot);
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

// Cancel clicked while a scan is seen running, well after its start: the click is posted
// while the program is held inside one of the scan's message pumps, showing that it reads
// the registry, so it lands in the middle of the scan. The scan stops there, the snapshot
// or the analysis says so, and the page is idle again; a cancelled snapshot leaves nothing
// to analyze and a cancelled analysis keeps the snapshot for the next try.
TEST_F(AltrovoGui, CancelInTheMiddleOfAScan) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteBytes(scan + L"\\a.txt", "one");
  WriteSettings(prog + L"\\Altrovo.ini", scan);
  FillTestKey(20);

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  GuiWnd snapshot = gui::FindControl(main, L"Button_MakeSnapshot");
  GuiWnd analyze = gui::FindControl(main, L"Button_AnalyseChanges");
  GuiWnd cancel = gui::FindControl(main, L"Button_ProgressCancel");
  ASSERT_NE(cancel, nullptr);

  // Clicks the command, then Cancel from inside the command's first message pump (a query
  // posted behind the click), which runs in the registry scan: neither command frees a
  // tree before it here (the snapshot is the first, the analysis keeps the snapshot's).
  auto cancelWhileReading = [&](GuiWnd command, const char* what) {
    gui::Click(command);
    bool posted = false;
    gui::WhileProgramWaits(main, [&] {
      if (Status(main) == L"Please wait, reading the Registry...") {
        gui::Click(cancel);
        posted = true;
      }
    });
    EXPECT_TRUE(posted) << what << ": the registry scan was not seen running; status: " << fw::ToUtf8(U(Status(main)));
  };

  cancelWhileReading(snapshot, "Make Snapshot");
  ASSERT_TRUE(WaitStatus(main, L"Snapshot cancelled.")) << "status: " << fw::ToUtf8(U(Status(main)));
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Enabled(snapshot); }, 10000));
  EXPECT_FALSE(gui::Enabled(analyze));
  EXPECT_FALSE(gui::Visible(cancel));

  gui::Click(snapshot);
  ASSERT_TRUE(WaitStatus(main, L"Snapshot successfully created.")) << "status: " << fw::ToUtf8(U(Status(main)));
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));

  cancelWhileReading(analyze, "Analyze Changes");
  ASSERT_TRUE(WaitStatus(main, L"Analysis cancelled.")) << "status: " << fw::ToUtf8(U(Status(main)));
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  EXPECT_TRUE(gui::Enabled(snapshot));
  EXPECT_FALSE(gui::Visible(cancel));
  EXPECT_FALSE(gui::WaitTopWindow(app.Id(), L"", L"Save as...", 1));

  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

// "Add" on the settings page: the folder chosen in the folder dialog joins the scan list
// and the settings file; the computer itself adds nothing.
TEST_F(AltrovoGui, AddFolderThroughTheFolderDialog) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  // On C:, whose volume the shell's folder tree can open under Wine (not the Unix root's Z:).
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring extra = NewWorkFolder(temp, RunProcessId());
  ASSERT_FALSE(extra.empty()) << "no folder to add, error " << GetLastError();
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  struct RemoveExtra {
    std::wstring dir;
    ~RemoveExtra() { RemoveDirectoryW(dir.c_str()); }
  } removeExtra{extra};
  WriteSettings(prog + L"\\Altrovo.ini", scan);

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Settings"));
  GuiWnd folders = gui::FindControl(main, L"ListBox_Settings_ScanWhichFolders");
  ASSERT_EQ(gui::ListBoxItems(folders).size(), 1u);
  // The computer itself, as the dialog opens, is no folder: nothing is added.
  gui::Click(gui::FindControl(main, L"Button_Settings_ScanWhichFolders_Add"));
  ASSERT_TRUE(gui::BrowseForFolderDialog(app.Id(), L"Select the folder which should be added:", L""));
  SendMessageW(main, WM_NULL, 0, 0);  // answered once the click has been handled
  EXPECT_EQ(gui::ListBoxItems(folders).size(), 1u);
  gui::Click(gui::FindControl(main, L"Button_Settings_ScanWhichFolders_Add"));
  ASSERT_TRUE(gui::BrowseForFolderDialog(app.Id(), L"Select the folder which should be added:", extra));
  ASSERT_TRUE(gui::WaitFor([&] { return gui::ListBoxItems(folders).size() == 2; }, 10000));
  // (The list draws its items itself: their texts are read back from the settings file.)
  UnicodeString stored;
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        InitIWGlobal();
        LoadSettings(U(prog + L"\\Altrovo.ini"));
        stored = IWSettings.Folders2Scan->Count() == 2 ? IWSettings.Folders2Scan->Get(1) : u"";
        DoneIWGlobal();
        return !stored.empty();
      },
      5000));
  EXPECT_EQ(_wcsicmp(W(stored).c_str(), extra.c_str()), 0) << fw::ToUtf8(stored);
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.WaitExit(30000));
}

// A crash of the running program leaves its report beside the settings file, here the one
// in the user's application-data folder (not beside the program): a thread started in it at
// an address where nothing is mapped faults at once.
TEST_F(AltrovoGui, CrashReportBesideTheSettings) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  const std::wstring common = W(GetSpecialFolder(CSIDL_CommonAppData)) + L"\\Altrovo";
  const std::wstring user = W(GetSpecialFolder(CSIDL_AppData)) + L"\\Altrovo";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  gui::RemoveTree(common);
  gui::RemoveTree(user);
  CreateDirectoryW(user.c_str(), nullptr);
  WriteSettings(user + L"\\Altrovo.ini", scan);
  struct RemoveUser {
    std::wstring dir;
    ~RemoveUser() { gui::RemoveTree(dir); }
  } removeUser{user};
  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  EXPECT_TRUE(Exists(user + L"\\Databases"));
  EXPECT_FALSE(Exists(common + L"\\Altrovo.ini"));
  HANDLE thread = CreateRemoteThread(static_cast<HANDLE>(app.Handle()), nullptr, 0,
                                     reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<std::uintptr_t>(0x10)),
                                     nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  CloseHandle(thread);
  // The reporter shows its dialog first; Enter on it lets the report be stored.
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        gui::PressDialogDefaults(app.Id());
        return Exists(user + L"\\Altrovo.qvr");
      },
      60000));
  if (!app.WaitExit(30000)) app.Kill();
  EXPECT_FALSE(Exists(prog + L"\\Altrovo.qvr"));
}

// A copy of the program in prog whose settings scan the folder scan, with its Databases
// folder dbs made.
void LayOutProgram(const std::wstring& prog, const std::wstring& scan, const std::wstring& dbs) {
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  CreateDirectoryW(dbs.c_str(), nullptr);
  WriteSettings(prog + L"\\Altrovo.ini", scan);
}

// Saves an analysis named name with one added key and value into file, as the save dialog
// does.
void SaveResult(const std::wstring& file, const std::wstring& name, const std::wstring& keyName) {
  InitIWGlobal();
  crv::CrvSessionsInitialize();
  {
    TDataModule_IW_DB module(nullptr);
    TIWInfoRecord info;
    InitInfoRecord(info);
    info.ProtocolName = U(name);
    info.AnalysisTime = 45000.5;  // 15 March 2023, noon
    info.RegKeysAdded = 1;
    info.RegValuesAdded = 1;
    TIWRegChanges reg(1);
    reg[0].RootKey = u"HKEY_CURRENT_USER";
    reg[0].KeyName = U(keyName);
    reg[0].KeyChangeStatus = csAdded;
    reg[0].Values.emplace_back(u"Path", csAdded);
    reg[0].Values[0].DataType[1] = REG_SZ;
    reg[0].Values[0].ValStr[1] = u"v";
    SaveAnalysisFile(module, U(file), info, reg, {});
  }
  crv::CrvSessionsFinalize();
  DoneIWGlobal();
}

// Damaged result files among good ones: random bytes, a truncated copy and an empty file.
// Each is listed by its file name marked as unreadable; selecting it says why in a plain
// message and leaves the memo and the grids empty (nothing of the result shown before);
// no crash report is made, and the good results still load, one of them marked read-only.
// None of the files is written to: each keeps its bytes and its time stamp.
TEST_F(AltrovoGui, DamagedResultsAmongGoodOnes) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan", dbs = prog + L"\\Databases";
  LayOutProgram(prog, scan, dbs);
  SaveResult(dbs + L"\\Alpha.crv", L"Alpha", L"Software\\AlphaKey");
  SaveResult(dbs + L"\\Beta.crv", L"Beta", L"Software\\BetaKey");
  const std::string good = ReadBytes(dbs + L"\\Alpha.crv");
  ASSERT_GT(good.size(), 16384u);
  std::string noise(40000, '\0');
  unsigned state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  WriteBytes(dbs + L"\\Random.crv", noise);
  WriteBytes(dbs + L"\\Truncated.crv", good.substr(0, good.size() / 2));
  WriteBytes(dbs + L"\\Empty.crv", "");
  // Listing and reviewing write to none of them, whatever they hold; one marked read-only
  // is reviewed as any other.
  std::vector<std::pair<std::wstring, std::string>> before;
  for (const std::wstring& name : Files(dbs + L"\\*.crv")) {
    ASSERT_NO_FATAL_FAILURE(Backdate(dbs + L"\\" + name));
    before.emplace_back(name, ReadBytes(dbs + L"\\" + name));
  }
  ASSERT_EQ(before.size(), 5u);
  ASSERT_TRUE(SetFileAttributesW((dbs + L"\\Beta.crv").c_str(), FILE_ATTRIBUTE_READONLY));

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Review"));
  GuiWnd tree = gui::FindControl(main, L"TreeView_Review_TreeList");
  GuiWnd memo = gui::FindControl(main, L"Memo_ReviewInfo");
  GuiWnd exportButton = gui::FindControl(main, L"Button_SaveReg");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::TreeTopCaptions(tree).size() == 5; }, 20000));
  std::vector<std::wstring> captions = gui::TreeTopCaptions(tree);
  std::sort(captions.begin(), captions.end());
  // A truncated copy may still give its name; it is found out when it is read.
  const bool truncatedNamed = std::count(captions.begin(), captions.end(), L"Alpha") == 2;
  for (const wchar_t* c : {L"Alpha", L"Beta", L"Random.crv (unreadable)", L"Empty.crv (unreadable)"})
    EXPECT_TRUE(Has(captions, c)) << fw::ToUtf8(U(c));
  if (!truncatedNamed) {
    EXPECT_TRUE(Has(captions, L"Truncated.crv (unreadable)"));
  }
  for (const std::wstring& c : captions) EXPECT_FALSE(c.empty());
  Shot(main, L"11-review-damaged-tree");

  // A good result first, so that there is something on view to lose.
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"Beta", L"Registry", L"Added Registry"}));
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_TRUE(gui::WaitFor([&] {
    rows = gui::GridRows(main, L"Tabulon_ReviewRegistry");
    return Has(Column(rows, L"Key"), L"HKEY_CURRENT_USER\\Software\\BetaKey");
  }, 20000));

  // The top-level node of each damaged file, found by position: the tree keeps the
  // folder's order, and a truncated copy that gave a name shares it with its original.
  auto topNodes = [&] {
    std::vector<std::pair<std::wstring, std::uintptr_t>> nodes;
    for (HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)); item;
         item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item))))
      nodes.emplace_back(L"", reinterpret_cast<std::uintptr_t>(item));
    const std::vector<std::wstring> texts = gui::TreeTopCaptions(tree);
    for (std::size_t i = 0; i < nodes.size() && i < texts.size(); ++i) nodes[i].first = texts[i];
    return nodes;
  };
  const std::vector<std::wstring> listed = [&] {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dbs + L"\\*.crv").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do names.push_back(fd.cFileName);
      while (FindNextFileW(h, &fd));
      FindClose(h);
    }
    return names;
  }();
  ASSERT_EQ(listed.size(), 5u);

  int shot = 12;
  for (const wchar_t* damaged : {L"Random.crv", L"Truncated.crv", L"Empty.crv"}) {
    SCOPED_TRACE(fw::ToUtf8(U(damaged)));
    const std::size_t at = static_cast<std::size_t>(std::find(listed.begin(), listed.end(), damaged) - listed.begin());
    const auto nodes = topNodes();
    ASSERT_LT(at, nodes.size());
    // Its registry node, as the user would pick it to see the changes.
    const std::uintptr_t top = nodes[at].second;
    const std::uintptr_t registry = static_cast<std::uintptr_t>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, top));
    ASSERT_NE(registry, 0u);
    gui::TreeSelect(tree, registry);
    const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 20000);
    ASSERT_NE(box.Wnd, nullptr) << "no message";
    EXPECT_EQ(box.Caption, L"Altrovo");
    EXPECT_NE(box.Text.find(std::wstring(L"The saved analysis ") + damaged + L" cannot be read:"), std::wstring::npos)
        << fw::ToUtf8(U(box.Text));
    EXPECT_GT(box.Text.size(), std::wstring(L"The saved analysis  cannot be read:").size() + wcslen(damaged) + 2)
        << "no reason given";
    // In plain words: the engine's names and error numbers are for the debug log.
    EXPECT_NE(box.Text.find(W(kDamagedResultReason)), std::wstring::npos) << fw::ToUtf8(U(box.Text));
    for (const wchar_t* internal : {L"Native error", L"CORVASTADATABASE"})
      EXPECT_EQ(box.Text.find(internal), std::wstring::npos) << fw::ToUtf8(U(box.Text));
    for (wchar_t c : box.Text)
      EXPECT_TRUE((c >= 0x20 && c != 0xFFFD && (c < 0x7F || c >= 0xA0)) || c == L'\r' || c == L'\n')
          << "unreadable character " << static_cast<int>(c);
    Shot(box.Wnd, (L"" + std::to_wstring(shot++) + L"-review-unreadable").c_str());
    gui::Answer(box.Wnd, IDOK);
    ASSERT_TRUE(gui::WaitFor([&] { return !IsWindow(box.Wnd); }, 10000));
    SendMessageW(main, WM_NULL, 0, 0);  // the selection's handling has ended
    EXPECT_TRUE(gui::Visible(memo));
    EXPECT_EQ(gui::Text(memo), L"");
    rows = gui::GridRows(main, L"Tabulon_ReviewRegistry");
    EXPECT_LE(rows.size(), 1u) << "rows of another result are still shown";
    rows = gui::GridRows(main, L"Tabulon_ReviewFiles");
    EXPECT_LE(rows.size(), 1u);
    EXPECT_FALSE(gui::Enabled(exportButton));
    EXPECT_TRUE(gui::Enabled(tree));
    // Once read, the file is marked in the tree whatever its name said.
    EXPECT_EQ(topNodes()[at].first, std::wstring(damaged) + L" (unreadable)");
  }

  // Activated again, the window looks at the folder again, and the read-only result is
  // read again as any other.
  PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(gui::WaitFor([&] { return IsIconic(main) != FALSE; }, 10000));
  PostMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(gui::WaitFor([&] { return IsIconic(main) == FALSE; }, 10000));
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"Beta", L"Registry", L"Added Registry"}));
  EXPECT_TRUE(gui::WaitFor([&] {
    return Has(Column(gui::GridRows(main, L"Tabulon_ReviewRegistry"), L"Key"), L"HKEY_CURRENT_USER\\Software\\BetaKey");
  }, 20000));

  // No crash report, and the good results still load.
  EXPECT_TRUE(Files(prog + L"\\*.qvr").empty());
  for (GuiWnd w : gui::TopWindows(app.Id()))
    EXPECT_EQ(gui::Text(w).find(L"encountered a problem"), std::wstring::npos);
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"Alpha"}));
  EXPECT_TRUE(gui::WaitFor([&] { return gui::Text(memo).find(L"Protocolname: Alpha") != std::wstring::npos; }, 20000));
  Shot(main, L"15-review-after-damaged");
  // Closed while the result may still be loading: the window closes once it has loaded.
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(fw::ToUtf8(U(name)));
    EXPECT_EQ(LastWriteTime(dbs + L"\\" + name), kLongAgo) << "a new time stamp";
    EXPECT_TRUE(ReadBytes(dbs + L"\\" + name) == bytes) << "the bytes changed";
  }
  EXPECT_NE(GetFileAttributesW((dbs + L"\\Beta.crv").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// A folder the program needs that cannot be made, because a file of that name is in the
// way: the data folder for the settings (no settings file anywhere) or the Databases
// folder beside the settings. The start says so; the window still comes up whole and
// closes, but making, saving and reviewing analyses are off and the status bar and the
// review page say why; a click that reaches the command anyway starts nothing, and no
// analysis is written anywhere (the half-started window used to save into whatever folder
// was current).
TEST_F(AltrovoGui, AFolderThatCannotBeMadeTurnsAnalysesOff) {
  const std::wstring common = W(GetSpecialFolder(CSIDL_CommonAppData)) + L"\\Altrovo";
  const std::wstring user = W(GetSpecialFolder(CSIDL_AppData)) + L"\\Altrovo";
  const std::wstring scan = work + L"\\scan";
  CreateDirectoryW(scan.c_str(), nullptr);
  struct Case {
    const wchar_t* Message;
    bool SettingsBesideProgram;  // else none anywhere, and the data folder is blocked
    const wchar_t* Shot;
  };
  const Case cases[] = {
      {L"Could not create Data-Directory!", false, L"20-no-data-folder"},
      {L"Could not create Database-Directory!", true, L"22-no-databases-folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(U(c.Message)));
    const std::wstring prog = work + L"\\prog" + std::to_wstring(n++);
    CopyProgram(prog);
    gui::RemoveTree(common);
    DeleteFileW(common.c_str());
    gui::RemoveTree(user);
    struct Unblock {
      std::wstring path;
      ~Unblock() { DeleteFileW(path.c_str()); }
    } unblock{common};
    if (c.SettingsBesideProgram) {
      WriteSettings(prog + L"\\Altrovo.ini", scan);
      WriteBytes(prog + L"\\Databases", "in the way");
    } else {
      WriteBytes(common, "in the way");
    }
    const std::vector<std::wstring> programFiles = Files(prog + L"\\*");

    gui::Process app;
    ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
    const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 30000);
    ASSERT_NE(box.Wnd, nullptr) << "no message";
    EXPECT_EQ(box.Caption, L"Error");
    EXPECT_EQ(box.Text, c.Message);
    Shot(box.Wnd, c.Shot);
    gui::Answer(box.Wnd, IDOK);
    GuiWnd main = WaitMainWindow(app.Id());
    ASSERT_NE(main, nullptr) << "no main window";
    GuiWnd snapshot = gui::FindControl(main, L"Button_MakeSnapshot");
    GuiWnd analyze = gui::FindControl(main, L"Button_AnalyseChanges");
    ASSERT_TRUE(snapshot && analyze);
    EXPECT_FALSE(gui::Enabled(snapshot));
    EXPECT_FALSE(gui::Enabled(analyze));
    const std::wstring why = Status(main);
    EXPECT_EQ(why.rfind(L"Analyses cannot be made, saved or reviewed: ", 0), 0u) << fw::ToUtf8(U(why));
    // The window is laid out as always: the grid fills the page beside the commands.
    RECT page{}, grid{};
    GetClientRect(gui::FindControl(main, L"PageControl_Main"), &page);
    GetWindowRect(gui::FindControl(main, L"Tabulon_Registry"), &grid);
    EXPECT_GT(grid.right - grid.left, (page.right - page.left) / 2);
    EXPECT_FALSE(gui::Visible(gui::FindControl(main, L"Button_ProgressCancel")));
    Shot(main, (std::wstring(c.Shot) + L"-window").c_str());
    // A click that reaches the button anyway starts nothing.
    SendMessageW(snapshot, BM_CLICK, 0, 0);
    SendMessageW(main, WM_NULL, 0, 0);
    EXPECT_EQ(Status(main), why);
    EXPECT_FALSE(gui::Enabled(analyze));

    GuiWnd pages = gui::FindControl(main, L"PageControl_Main");
    ASSERT_TRUE(gui::SelectTab(pages, L"Review"));
    GuiWnd tree = gui::FindControl(main, L"TreeView_Review_TreeList");
    EXPECT_FALSE(gui::Enabled(tree));
    EXPECT_TRUE(gui::TreeTopCaptions(tree).empty());
    const std::wstring memo = gui::Text(gui::FindControl(main, L"Memo_ReviewInfo"));
    EXPECT_NE(memo.find(why), std::wstring::npos) << fw::ToUtf8(U(memo));
    EXPECT_NE(memo.find(c.SettingsBesideProgram ? prog + L"\\Databases" : common), std::wstring::npos)
        << fw::ToUtf8(U(memo));
    Shot(main, (std::wstring(c.Shot) + L"-review").c_str());
    // Settings are changed only where they are stored.
    ASSERT_TRUE(gui::SelectTab(pages, L"Settings"));
    GuiWnd regScan = gui::FindControl(main, L"CheckBox_Settings_RegScanEnabled");
    EXPECT_EQ(gui::Enabled(gui::FindControl(main, L"Panel_Settings_Registry")), c.SettingsBesideProgram);
    EXPECT_EQ(gui::Enabled(gui::FindControl(main, L"Panel_Settings_Files")), c.SettingsBesideProgram);
    EXPECT_EQ(gui::Enabled(regScan), c.SettingsBesideProgram);
    EXPECT_TRUE(gui::Checked(regScan));
    Shot(main, (std::wstring(c.Shot) + L"-settings").c_str());

    PostMessageW(main, WM_CLOSE, 0, 0);
    unsigned long code = 99;
    EXPECT_TRUE(app.WaitExit(30000, &code));
    EXPECT_EQ(code, 0u);
    // Nothing was written beside the program but the debug log beside its settings, and
    // what was in the way is still there.
    std::vector<std::wstring> after;
    for (const std::wstring& f : Files(prog + L"\\*"))
      if (!(c.SettingsBesideProgram && f.rfind(L"AltrovoLog", 0) == 0)) after.push_back(f);
    EXPECT_EQ(after, programFiles);
    EXPECT_EQ(ReadBytes(c.SettingsBesideProgram ? prog + L"\\Databases" : common), "in the way");
    EXPECT_FALSE(Exists(user));
  }
}

// Replaces what the shell starts to open links of a scheme with a command that writes the
// link into a file, in the test's own copy of the prefix; puts the old command back.
class ShellOpenStub {
 public:
  ShellOpenStub(const std::wstring& scheme, const std::wstring& logFile) : key_(scheme + L"\\shell\\open\\command") {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
      wchar_t value[2048] = {};
      DWORD size = sizeof(value) - sizeof(wchar_t), type = 0;
      if (RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS) {
        had_ = true;
        old_ = value;
        oldType_ = type;
      }
      RegCloseKey(k);
    }
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring command = std::wstring(system) + L"\\cmd.exe /c echo %1>>\"" + logFile + L"\"";
    Set(command, REG_SZ);
  }
  ~ShellOpenStub() {
    if (had_)
      Set(old_, oldType_);
    else
      RegDeleteKeyW(HKEY_CLASSES_ROOT, key_.c_str());
  }
  ShellOpenStub(const ShellOpenStub&) = delete;
  ShellOpenStub& operator=(const ShellOpenStub&) = delete;

 private:
  void Set(const std::wstring& value, DWORD type) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  }
  std::wstring key_, old_;
  bool had_ = false;
  DWORD oldType_ = REG_SZ;
};

// The lines of a text file, without trailing blanks.
std::vector<std::wstring> TextLines(const std::wstring& path) {
  std::vector<std::wstring> lines;
  std::istringstream in(ReadBytes(path));
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.emplace_back(line.begin(), line.end());
  }
  return lines;
}

// The help file's window of the process (the system's HTML Help viewer).
GuiWnd HelpWindow(unsigned long pid) {
  for (GuiWnd w : gui::TopWindows(pid, L"HH Parent")) return w;
  return nullptr;
}

// Every control of the settings and help pages, used as a person would: each settings
// change is in the settings file at once; the help file opens from its button and from F1;
// the web site and the feedback mail go to the shell's "open".
TEST_F(AltrovoGui, SettingsAndHelpPages) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan", other = work + L"\\other";
  const std::wstring ini = prog + L"\\Altrovo.ini", opened = work + L"\\opened.txt";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  CreateDirectoryW(other.c_str(), nullptr);
  WriteSettings(ini, {scan, other}, /*allHardDrives=*/true);
  ShellOpenStub web(L"https", opened), mail(L"mailto", opened);

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  GuiWnd pages = gui::FindControl(main, L"PageControl_Main");
  ASSERT_TRUE(gui::SelectTab(pages, L"Settings"));
  GuiWnd all = gui::FindControl(main, L"CheckBox_Settings_ScanWhichRegSections_SetAll");
  GuiWnd regions = gui::FindControl(main, L"ListBox_Settings_ScanWhichRegSections");
  GuiWnd drives = gui::FindControl(main, L"CheckBox_Settings_ScanWhichFiles_SetAllDrives");
  GuiWnd folders = gui::FindControl(main, L"ListBox_Settings_ScanWhichFolders");
  GuiWnd remove = gui::FindControl(main, L"Button_Settings_ScanWhichFolders_Delete");
  ASSERT_TRUE(all && regions && drives && folders && remove);
  EXPECT_FALSE(gui::Checked(all));
  EXPECT_EQ(gui::ListSelectedItems(regions), (std::vector<int>{0}));
  EXPECT_TRUE(gui::Checked(drives));
  Stored stored;
  // The program saves its settings as it handles a click: once it answers a query posted
  // behind the click, the file holds what it saved.
  auto storedWhen = [&](const std::function<bool(const Stored&)>& what) {
    return gui::WhileProgramWaits(main, [&] { stored = ReadStored(ini); }) && what(stored);
  };
  const std::vector<std::wstring> allRoots{L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE", L"HKEY_USERS"};

  // "All Sections" ticked: every region, stored.
  gui::Click(all);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return s.ScanAllSections && s.RegSections == 14; }));
  EXPECT_EQ(stored.RegKeys, allRoots);
  EXPECT_TRUE(gui::Checked(all));
  EXPECT_EQ(gui::ListSelectedItems(regions), (std::vector<int>{0, 1, 2}));
  // A region unselected by hand: "All Sections" is unticked, the other two stay.
  gui::ToggleListItem(regions, 2);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return !s.ScanAllSections && s.RegSections == 6; }));
  EXPECT_EQ(stored.RegKeys, (std::vector<std::wstring>{L"HKEY_CURRENT_USER", L"HKEY_LOCAL_MACHINE"}));
  EXPECT_FALSE(gui::Checked(all));
  // Selected again by hand: all three, without ticking "All Sections".
  gui::ToggleListItem(regions, 2);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return s.RegSections == 14; }));
  EXPECT_FALSE(stored.ScanAllSections);
  EXPECT_EQ(stored.RegKeys, allRoots);
  EXPECT_FALSE(gui::Checked(all));
  // Ticked and unticked: no region at all.
  gui::Click(all);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return s.ScanAllSections; }));
  gui::Click(all);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return !s.ScanAllSections && s.RegSections == 0; }));
  EXPECT_TRUE(stored.RegKeys.empty());
  EXPECT_TRUE(gui::ListSelectedItems(regions).empty());
  Shot(main, L"16-settings-regions");

  // "Delete" takes the selected folder out and unticks "Add all hard drives", though the
  // folder is no drive.
  ASSERT_EQ(gui::ListBoxItems(folders).size(), 2u);
  gui::SelectListItem(folders, 1);
  gui::Click(remove);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return s.Folders.size() == 1; }));
  EXPECT_EQ(stored.Folders, (std::vector<std::wstring>{scan + L"\\"}));
  EXPECT_FALSE(stored.ScanAllHardDrives);
  EXPECT_FALSE(gui::Checked(drives));
  EXPECT_EQ(gui::ListBoxItems(folders).size(), 1u);
  // "Add all hard drives" replaces the list with the fixed drives; unticked, the list is
  // empty.
  const std::vector<std::wstring> fixed = FixedDrives();
  ASSERT_FALSE(fixed.empty());
  gui::Click(drives);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return s.ScanAllHardDrives; }));
  EXPECT_EQ(stored.Folders, fixed);
  EXPECT_EQ(gui::ListBoxItems(folders).size(), fixed.size());
  Shot(main, L"17-settings-drives");
  gui::Click(drives);
  EXPECT_TRUE(storedWhen([&](const Stored& s) { return !s.ScanAllHardDrives; }));
  EXPECT_TRUE(stored.Folders.empty());
  EXPECT_TRUE(gui::ListBoxItems(folders).empty());

  // The help page: the help file from its button and from F1 anywhere in the window.
  ASSERT_TRUE(gui::SelectTab(pages, L"Help"));
  Shot(main, L"18-help");
  ASSERT_TRUE(Exists(prog + L"\\Altrovo.chm")) << "the build made no help file";
  GuiWnd help = nullptr;
  gui::Click(gui::FindControl(main, L"Button_Help_StartHelpLocal"));
  EXPECT_TRUE(gui::WaitFor([&] { return (help = HelpWindow(app.Id())) != nullptr; }, 20000)) << "Help opened nothing";
  if (help) {
    EXPECT_EQ(gui::Text(help), L"Altrovo Help");  // the program's own help file
    Shot(help, L"19-help-file");
    PostMessageW(help, WM_CLOSE, 0, 0);
    EXPECT_TRUE(gui::WaitFor([&] { return HelpWindow(app.Id()) == nullptr; }, 10000));
  }
  gui::PressKey(gui::FindControl(main, L"RichEdit_Readme"), VK_F1);
  EXPECT_TRUE(gui::WaitFor([&] { return (help = HelpWindow(app.Id())) != nullptr; }, 20000)) << "F1 opened nothing";
  if (help) PostMessageW(help, WM_CLOSE, 0, 0);

  // The web site, then the feedback mail, through the shell.
  gui::Click(gui::FindControl(main, L"Button_Help_VisitWebsite"));
  EXPECT_TRUE(gui::WaitFor([&] { return TextLines(opened).size() == 1; }, 20000));
  gui::Click(gui::FindControl(main, L"Button_Help_SendFeedback"));
  EXPECT_TRUE(gui::WaitFor([&] { return TextLines(opened).size() == 2; }, 20000));
  EXPECT_EQ(TextLines(opened), (std::vector<std::wstring>{L"https://altrovo.example.org/",
                                                          L"mailto:support@altrovo.example.org?subject=Altrovo"}));

  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

// A settings file that cannot be written after a change on the settings page is told in a
// message box titled "Error" that names the file: the change is not lost without a word.
// The file cannot be written while another program holds it open for itself alone (a
// read-only file would stop no one running as root, as the tests may).
TEST_F(AltrovoGui, SettingsThatCannotBeSavedAreTold) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  const std::wstring ini = prog + L"\\Altrovo.ini";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteSettings(ini, scan);
  const std::string written = ReadBytes(ini);

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Settings"));
  GuiWnd files = gui::FindControl(main, L"CheckBox_Settings_FolderScanEnabled");
  ASSERT_NE(files, nullptr);
  EXPECT_TRUE(gui::Checked(files));
  HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  gui::Click(files);
  const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 60000);
  CloseHandle(held);
  ASSERT_NE(box.Wnd, nullptr) << "no message";
  ExpectSettingsError(box, L"Error when saving settings to file:", ini, L"23-settings-save-error");
  EXPECT_TRUE(gui::WaitFor([&] { return !IsWindow(box.Wnd); }, 60000));
  EXPECT_EQ(ReadBytes(ini), written);
  // Once the file can be written again, the next changes are stored (the box ticked
  // again, then unticked).
  gui::Click(files);
  gui::Click(files);
  EXPECT_TRUE(gui::WhileProgramWaits(main, [] {}));
  EXPECT_TRUE(gui::TopWindows(app.Id(), L"#32770").empty());
  EXPECT_FALSE(gui::Checked(files));
  EXPECT_FALSE(ReadStored(ini).DoFileScan);
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(60000, &code));
  EXPECT_EQ(code, 0u);
}

// A settings file that is there but cannot be read at start-up (another program holds it
// open for itself alone) is told in a message box titled "Error" that names the file; the
// program then starts with the default settings and leaves the file as it is.
TEST_F(AltrovoGui, SettingsThatCannotBeReadAreTold) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  const std::wstring ini = prog + L"\\Altrovo.ini";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteSettings(ini, scan);  // HKEY_CURRENT_USER only
  const std::string written = ReadBytes(ini);
  HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Release {
    HANDLE& h;
    ~Release() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  } release{held};

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 60000);
  ASSERT_NE(box.Wnd, nullptr) << "no message";
  ExpectSettingsError(box, L"Error when reading settings from file:", ini, L"24-settings-read-error");
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  // The defaults: every section, where the file names one.
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Settings"));
  EXPECT_EQ(gui::ListSelectedItems(gui::FindControl(main, L"ListBox_Settings_ScanWhichRegSections")),
            (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(gui::TopWindows(app.Id(), L"#32770").empty());
  EXPECT_EQ(ReadBytes(ini), written);
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(60000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadBytes(ini), written);
}

// Another program that holds a file open for itself alone, when a run asks for one: the
// file that kHoldFileVariable names, until the file that kHoldUntilVariable names exists.
// Once it holds the file it says so with a file named like that one and ".held" (asking
// the held file itself would open it, and an open at the holder's moment refuses the
// holder).
constexpr const wchar_t* kHoldFileVariable = L"ALTROVO_GUI_HOLD_FILE";
constexpr const wchar_t* kHoldUntilVariable = L"ALTROVO_GUI_HOLD_UNTIL";

TEST(AltrovoGuiHelper, HoldsAFileWhenAsked) {
  const std::wstring file = Environment(kHoldFileVariable), until = Environment(kHoldUntilVariable);
  if (file.empty()) return;
  ASSERT_FALSE(until.empty());
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << "cannot hold the file, error " << GetLastError();
  WriteBytes(until + L".held", "");
  EXPECT_TRUE(gui::WaitFor([&] { return Exists(until); }, 300000));
  CloseHandle(held);
}

// Starts that other program over file; true once it holds it. It lets go when the file
// until exists, or ends with the process object.
bool StartHolder(gui::Process& holder, const std::wstring& file, const std::wstring& until) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(kHoldFileVariable, file.c_str());
  SetEnvironmentVariableW(kHoldUntilVariable, until.c_str());
  const bool started = holder.Start(self, Here(), L"--gtest_filter=AltrovoGuiHelper.HoldsAFileWhenAsked");
  SetEnvironmentVariableW(kHoldFileVariable, nullptr);
  SetEnvironmentVariableW(kHoldUntilVariable, nullptr);
  const std::wstring held = until + L".held";
  const auto ended = [&] { return WaitForSingleObject(holder.Handle(), 0) != WAIT_TIMEOUT; };
  return started && gui::WaitFor([&] { return Exists(held) || ended(); }, 60000) && Exists(held);
}

void AltrovoGui::StartWhileSettingsHeld(const std::wstring& prog, gui::Process& holder, gui::Process& app,
                                        const wchar_t* shot, GuiWnd& main) {
  const std::wstring ini = prog + L"\\Altrovo.ini";
  ASSERT_TRUE(StartHolder(holder, ini, prog + L"\\let-go")) << "the file is not held";
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 60000);
  ASSERT_NE(box.Wnd, nullptr) << "no message";
  ExpectSettingsError(box, L"Error when reading settings from file:", ini, shot);
  main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Settings"));
}

void AltrovoGui::LetGo(gui::Process& holder, const std::wstring& prog, const std::string& written) {
  WriteBytes(prog + L"\\let-go", "");
  unsigned long code = 99;
  ASSERT_TRUE(holder.WaitExit(60000, &code)) << "the holder did not let go";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadBytes(prog + L"\\Altrovo.ini"), written);
}

void AltrovoGui::AfterTheChange(GuiWnd main, const gui::Process& app, const std::wstring& ini,
                                const std::string& stored) {
  EXPECT_TRUE(gui::WhileProgramWaits(main, [] {}));
  EXPECT_TRUE(gui::TopWindows(app.Id(), L"#32770").empty()) << "a message after the change";
  EXPECT_EQ(ReadBytes(ini), stored);
}

void AltrovoGui::CloseLeaving(GuiWnd main, gui::Process& app, const std::wstring& ini, const std::string& stored) {
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(60000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadBytes(ini), stored);
}

// Settings that could not be read at start-up are not written over with the defaults the
// program started with. The file (the file scan as given, the folder D:\x, a scan of
// HKEY_CURRENT_USER alone) is held by another program while this one starts: the reading
// box, the defaults on the page. Once it is let go, one click on "Files Scan enabled?"
// unticks it and stores that one setting over what the file holds; the page then shows
// what is stored. With the file scan off in the file, the file stays as it was.
TEST_F(AltrovoGui, SettingsThatCouldNotBeReadAreNotWrittenOver) {
  for (const bool fileScan : {false, true}) {
    SCOPED_TRACE(fileScan ? "file scan on in the file" : "file scan off in the file");
    const std::wstring prog = work + (fileScan ? L"\\prog-on" : L"\\prog-off");
    const std::wstring ini = prog + L"\\Altrovo.ini";
    CopyProgram(prog);
    InitIWGlobal();
    SetDefaultSettings();
    IWSettings.ScanAllSections = false;
    IWSettings.RegSections = 2;
    IWSettings.DoFileScan = fileScan;
    IWSettings.Folders2Scan->Clear();
    IWSettings.Folders2Scan->Add(u"D:\\x");
    const bool saved = SaveSettings(U(ini));
    DoneIWGlobal();
    ASSERT_TRUE(saved);
    const std::string written = ReadBytes(ini);
    std::string expected = written;
    if (fileScan) {
      const std::size_t at = expected.find("\nDoFileScan=1\r");
      ASSERT_NE(at, std::string::npos) << written;
      expected[at + 12] = '0';
    }

    gui::Process holder, app;
    GuiWnd main = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartWhileSettingsHeld(
        prog, holder, app, fileScan ? L"25-settings-unread-box-on" : L"25-settings-unread-box-off", main));
    GuiWnd files = gui::FindControl(main, L"CheckBox_Settings_FolderScanEnabled");
    GuiWnd all = gui::FindControl(main, L"CheckBox_Settings_ScanWhichRegSections_SetAll");
    GuiWnd regions = gui::FindControl(main, L"ListBox_Settings_ScanWhichRegSections");
    GuiWnd folders = gui::FindControl(main, L"ListBox_Settings_ScanWhichFolders");
    ASSERT_TRUE(files && all && regions && folders);
    // The defaults.
    EXPECT_TRUE(gui::Checked(files));
    EXPECT_TRUE(gui::Checked(all));
    EXPECT_EQ(gui::ListSelectedItems(regions), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(gui::ListBoxItems(folders).size(), 1u);  // "C:\" (its lines are drawn, not asked: the screenshots)
    Shot(main, fileScan ? L"26-settings-unread-defaults-on" : L"26-settings-unread-defaults-off");

    ASSERT_NO_FATAL_FAILURE(LetGo(holder, prog, written));

    gui::Click(files);
    AfterTheChange(main, app, ini, expected);
    // What is stored.
    EXPECT_FALSE(gui::Checked(files));
    EXPECT_FALSE(gui::Checked(all));
    EXPECT_EQ(gui::ListSelectedItems(regions), (std::vector<int>{0}));
    EXPECT_EQ(gui::ListBoxItems(folders).size(), 1u);  // "D:\x"
    Shot(main, fileScan ? L"27-settings-stored-over-unread-on" : L"27-settings-stored-over-unread-off");

    CloseLeaving(main, app, ini, expected);
  }
}

// The page showed the default folder, not the file's list: "Delete" on it, once the file
// held at start-up is let go, leaves the file's list and its "Add all hard drives" as they
// are (the file is kept byte for byte), and the page then shows them.
TEST_F(AltrovoGui, DeletingAFolderTheUnreadFileDoesNotListKeepsItsList) {
  const std::wstring prog = work + L"\\prog-drives";
  const std::wstring ini = prog + L"\\Altrovo.ini";
  CopyProgram(prog);
  InitIWGlobal();
  SetDefaultSettings();
  IWSettings.ScanAllHardDrives = true;
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(u"D:\\");
  IWSettings.Folders2Scan->Add(u"E:\\");
  const bool saved = SaveSettings(U(ini));
  DoneIWGlobal();
  ASSERT_TRUE(saved);
  const std::string written = ReadBytes(ini);

  gui::Process holder, app;
  GuiWnd main = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartWhileSettingsHeld(prog, holder, app, L"28-settings-unread-box-drives", main));
  GuiWnd drives = gui::FindControl(main, L"CheckBox_Settings_ScanWhichFiles_SetAllDrives");
  GuiWnd folders = gui::FindControl(main, L"ListBox_Settings_ScanWhichFolders");
  GuiWnd remove = gui::FindControl(main, L"Button_Settings_ScanWhichFolders_Delete");
  ASSERT_TRUE(drives && folders && remove);
  EXPECT_FALSE(gui::Checked(drives));
  ASSERT_EQ(gui::ListBoxItems(folders).size(), 1u);  // "C:\"

  ASSERT_NO_FATAL_FAILURE(LetGo(holder, prog, written));

  gui::SelectListItem(folders, 0);
  gui::Click(remove);
  AfterTheChange(main, app, ini, written);
  EXPECT_TRUE(gui::Checked(drives));
  EXPECT_EQ(gui::ListBoxItems(folders).size(), 2u);  // "D:\", "E:\"
  Shot(main, L"29-settings-unread-drives-kept");

  CloseLeaving(main, app, ini, written);
}

// Each run works in a folder of its own, and removes it at its end: another run of this
// program beside this one (here one started with a test that only looks at its own
// folder, and tells which it was) leaves this run's files alone, even when it goes by the
// same process id, as a run in another fresh copy of the prefix does.
TEST_F(AltrovoGui, WorkFolderOfItsOwn) {
  EXPECT_TRUE(Exists(work));
  EXPECT_TRUE(Files(work + L"\\*").empty());
  const std::wstring tell = Environment(kTellWorkFolderVariable);
  if (!tell.empty()) WriteBytes(tell, fw::ToUtf8(U(work)));
}

TEST_F(AltrovoGui, AnotherRunLeavesThisRunsFilesAlone) {
  WriteBytes(work + L"\\mine.txt", "this run's");
  const std::wstring told = work + L"\\other-run.txt";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  gui::Process other;
  SetEnvironmentVariableW(kRunProcessIdVariable, std::to_wstring(RunProcessId()).c_str());
  SetEnvironmentVariableW(kTellWorkFolderVariable, told.c_str());
  const bool started = other.Start(self, Here(), L"--gtest_filter=AltrovoGui.WorkFolderOfItsOwn");
  SetEnvironmentVariableW(kRunProcessIdVariable, nullptr);
  SetEnvironmentVariableW(kTellWorkFolderVariable, nullptr);
  ASSERT_TRUE(started);
  unsigned long code = 99;
  ASSERT_TRUE(other.WaitExit(60000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadBytes(work + L"\\mine.txt"), "this run's");
  const std::wstring otherWork = W(fw::FromUtf8(ReadBytes(told)));
  ASSERT_FALSE(otherWork.empty()) << "the other run told no work folder";
  EXPECT_NE(otherWork, work);
  EXPECT_FALSE(Exists(otherWork)) << "the other run left its folder behind";
}


// ---- Saves that fail for a cause outside the program, and results held while listed ----------

// The Unix path of a Windows path (Wine's own conversion; the last part need not exist).
std::string UnixPath(const std::wstring& path) {
  using Convert = char*(__stdcall*)(const wchar_t*);
  const auto convert =
      reinterpret_cast<Convert>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return "";
  char* unix = convert(path.c_str());
  if (!unix) return "";
  std::string result(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return result;
}

// Runs a shell command on the machine beneath Wine, in this run's mount namespace. Wine
// starts a Unix program without a process to wait on: the command's end shows as the file
// its exit status goes to. The exit status, or -1 when it could not run or did not end.
int HostShell(const std::wstring& folder, const std::string& command) {
  static int count = 0;
  const std::wstring base = folder + L"\\host-" + std::to_wstring(++count);
  const std::string unixBase = UnixPath(base);
  if (unixBase.empty()) return -1;
  WriteBytes(base + L".sh", "(" + command + ") >'" + unixBase + ".out' 2>&1\necho $? >'" + unixBase +
                                ".tmp'\nmv '" + unixBase + ".tmp' '" + unixBase + ".rc'\n");
  std::wstring line = L"sh \"" + W(fw::FromUtf8(unixBase)) + L".sh\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  if (!gui::WaitFor([&] { return Exists(base + L".rc"); }, 60000)) return -1;
  const int status = std::atoi(ReadBytes(base + L".rc").c_str());
  if (status != 0) std::printf("%s: %s\n", command.c_str(), ReadBytes(base + L".out").c_str());
  return status;
}

// A save that fails for a cause outside the program (a name too long for the system, a
// folder removed meanwhile, a full disk, a folder that cannot be written) is told in a
// plain message that names the cause and the file; no crash report is made, nothing of
// the failed save stays in the folder, the dialog stays open with the name, and the
// analysis is then saved under another name or once the cause is gone. The full disk is a
// small file system mounted over the Databases folder in the run's own mount namespace
// (where the system allows one: run-gui-test.sh makes it), the read-only folder a
// read-only mount of it; the Wine server of the run sees both.
TEST_F(AltrovoGui, SaveFailuresAreToldPlainly) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan", dbs = prog + L"\\Databases";
  const bool mounts = Environment(L"ALTROVO_GUI_PRIVATE_MOUNTS") == L"1";
  if (!mounts && Environment(L"CI") == L"true") {
    ADD_FAILURE() << "no mount namespace of its own: the full disk is not tried";
  }
  LayOutProgram(prog, scan, dbs);
  SetString(key, L"Kept", L"1");
  const std::string unixDbs = UnixPath(dbs);
  ASSERT_FALSE(unixDbs.empty());
  // Whatever is mounted over the folder goes, however the test ends.
  struct Unmount {
    std::wstring work;
    std::string dir;
    bool mounted = false;
    void Now() {
      if (!mounted) return;
      mounted = false;
      EXPECT_EQ(HostShell(work, "umount '" + dir + "'"), 0) << "the folder is still in use";
    }
    ~Unmount() {
      if (mounted) HostShell(work, "umount -l '" + dir + "'");
    }
  } unmount{work, unixDbs};

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  gui::Click(gui::FindControl(main, L"Button_MakeSnapshot"));
  ASSERT_TRUE(WaitStatus(main, L"Snapshot successfully created.")) << "status: " << fw::ToUtf8(U(Status(main)));
  SetString(key, L"Kept", L"2");
  GuiWnd analyze = gui::FindControl(main, L"Button_AnalyseChanges");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  gui::Click(analyze);
  GuiWnd save = gui::WaitTopWindow(app.Id(), L"", L"Save as...", 120000);
  ASSERT_NE(save, nullptr) << "no save dialog; status: " << fw::ToUtf8(U(Status(main)));
  GuiWnd name = gui::FindControl(save, L"Edit_SaveDB_SaveName");
  GuiWnd saveButton = gui::FindControl(save, L"Button_SaveDB_Save");

  struct Case {
    const wchar_t* what;
    std::wstring name;
    bool needsMounts;
    std::function<void()> prepare;
    std::wstring cause;
  };
  const std::wstring filler = dbs + L"\\filler.bin";
  const std::vector<Case> cases = {
      {L"name-too-long", std::wstring(300, L'N'), false, nullptr, L"The name is too long for a file name."},
      {L"folder-missing", L"Missing", false, [&] { ASSERT_TRUE(RemoveDirectoryW(dbs.c_str())); },
       L"The folder " + dbs + L"\\ does not exist."},
      {L"disk-full", L"Full", true,
       [&] {
         ASSERT_EQ(HostShell(work, "mount -t tmpfs -o size=512k altrovo-full '" + unixDbs + "'"), 0);
         unmount.mounted = true;
         // Filled up until Wine says the disk is full, then room for a few pages only: the
         // save creates its file and fails while it writes.
         HANDLE h = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         const std::string block(4096, 'x');
         DWORD error = 0, written = 0;
         for (int i = 0; i < 1024 && !error; ++i)
           if (!WriteFile(h, block.data(), 4096, &written, nullptr)) error = GetLastError();
         LARGE_INTEGER size{};
         GetFileSizeEx(h, &size);
         size.QuadPart -= 24576;
         SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
         SetEndOfFile(h);
         CloseHandle(h);
         ASSERT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL)) << "Wine does not report the full disk";
       },
       L"The disk is full."},
      {L"folder-read-only", L"ReadOnly", true,
       [&] {
         ASSERT_EQ(HostShell(work, "mount --bind '" + unixDbs + "' '" + unixDbs + "' && mount -o remount,bind,ro '" +
                                       unixDbs + "'"),
                   0);
         unmount.mounted = true;
       },
       L"The folder " + dbs + L"\\ cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(U(c.what)));
    if (c.needsMounts && !mounts) continue;
    if (c.prepare) {
      ASSERT_NO_FATAL_FAILURE(c.prepare());
    }
    gui::SetText(name, c.name);
    ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(saveButton); }, 5000));
    gui::Click(saveButton);
    const gui::MessageBoxInfo box = gui::WaitMessageBox(app.Id(), 60000);
    ASSERT_NE(box.Wnd, nullptr) << "no message";
    Shot(box.Wnd, (std::wstring(L"21-save-failed-") + c.what).c_str());
    EXPECT_EQ(box.Caption, L"Altrovo");
    RECT r{};
    GetWindowRect(box.Wnd, &r);
    EXPECT_LE(r.right - r.left, GetSystemMetrics(SM_CXSCREEN)) << "the message is wider than the screen";
    EXPECT_EQ(box.Text.find(L"The analysis could not be saved as " + dbs + L"\\"), 0u) << fw::ToUtf8(U(box.Text));
    EXPECT_NE(box.Text.find(c.cause), std::wstring::npos) << fw::ToUtf8(U(box.Text));
    EXPECT_NE(box.Text.find(L"press Save to try again"), std::wstring::npos) << fw::ToUtf8(U(box.Text));
    for (const wchar_t* internal : {L"encountered a problem", L"Native error", L"ErrorCode", L"Error code"})
      EXPECT_EQ(box.Text.find(internal), std::wstring::npos) << fw::ToUtf8(U(box.Text));
    gui::Answer(box.Wnd, IDOK);
    ASSERT_TRUE(gui::WaitFor([&] { return !IsWindow(box.Wnd); }, 10000));
    // The dialog waits with the name for another try; nothing of the save stays behind.
    SendMessageW(save, WM_NULL, 0, 0);
    EXPECT_TRUE(gui::Visible(save));
    EXPECT_EQ(gui::Text(name), c.name);
    EXPECT_TRUE(gui::Enabled(saveButton));
    EXPECT_TRUE(gui::Enabled(gui::FindControl(save, L"Button_SaveDB_Cancel")));
    std::vector<std::wstring> left = Files(dbs + L"\\*");
    left.erase(std::remove(left.begin(), left.end(), L"filler.bin"), left.end());
    EXPECT_TRUE(left.empty()) << fw::ToUtf8(U(left.front()));
    EXPECT_TRUE(Files(prog + L"\\*.qvr").empty()) << "a crash report";
    for (GuiWnd w : gui::TopWindows(app.Id())) EXPECT_EQ(gui::Text(w).find(L"encountered a problem"), std::wstring::npos);
    unmount.Now();
    CreateDirectoryW(dbs.c_str(), nullptr);
  }

  // The cause gone, the analysis is saved.
  gui::SetText(name, L"Kept");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(saveButton); }, 5000));
  gui::Click(saveButton);
  ASSERT_TRUE(gui::WaitFor([&] { return !gui::Visible(save); }, 60000));
  EXPECT_TRUE(WaitStatus(main, L"Analyze results saved.", 10000));
  EXPECT_EQ(Files(dbs + L"\\*"), std::vector<std::wstring>{L"Kept.crv"});
  EXPECT_TRUE(Files(prog + L"\\*.qvr").empty());
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

// A result held by another program (no sharing) while the review list is made is listed as
// unreadable; once let go, choosing it reads it again: it loads and takes its name.
TEST_F(AltrovoGui, AResultHeldWhileListedLoadsOnceLetGo) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan", dbs = prog + L"\\Databases";
  LayOutProgram(prog, scan, dbs);
  SaveResult(dbs + L"\\Held.crv", L"Held", L"Software\\HeldKey");
  HANDLE held = CreateFileW((dbs + L"\\Held.crv").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  struct Release {
    HANDLE h;
    void Now() {
      if (h) CloseHandle(h);
      h = nullptr;
    }
    ~Release() { Now(); }
  } release{held};

  gui::Process app;
  ASSERT_TRUE(app.Start(prog + L"\\Altrovo.exe", prog));
  GuiWnd main = WaitMainWindow(app.Id());
  ASSERT_NE(main, nullptr) << "no main window";
  ASSERT_TRUE(gui::SelectTab(gui::FindControl(main, L"PageControl_Main"), L"Review"));
  GuiWnd tree = gui::FindControl(main, L"TreeView_Review_TreeList");
  ASSERT_TRUE(gui::WaitFor([&] { return gui::TreeTopCaptions(tree) == std::vector<std::wstring>{L"Held.crv (unreadable)"}; },
                           20000))
      << ::testing::PrintToString(gui::TreeTopCaptions(tree));
  release.Now();
  gui::TreeSelect(tree, gui::TreeFind(tree, {L"Held.crv (unreadable)", L"Registry", L"Added Registry"}));
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        return Has(Column(gui::GridRows(main, L"Tabulon_ReviewRegistry"), L"Key"), L"HKEY_CURRENT_USER\\Software\\HeldKey") ||
               !gui::TopWindows(app.Id(), L"#32770").empty();
      },
      20000));
  const std::vector<GuiWnd> boxes = gui::TopWindows(app.Id(), L"#32770");
  EXPECT_TRUE(boxes.empty()) << fw::ToUtf8(U(gui::WaitMessageBox(app.Id(), 1000).Text));
  for (GuiWnd box : boxes) gui::Answer(box, IDOK);
  EXPECT_TRUE(Has(Column(gui::GridRows(main, L"Tabulon_ReviewRegistry"), L"Key"), L"HKEY_CURRENT_USER\\Software\\HeldKey"));
  EXPECT_EQ(gui::TreeTopCaptions(tree), std::vector<std::wstring>{L"Held"});
  Shot(main, L"22-review-held-then-let-go");
  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace altrovo
