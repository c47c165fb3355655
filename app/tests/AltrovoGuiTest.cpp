// Altrovo.exe as a person uses it, driven from this process by its controls' names: a
// snapshot, changes to a test key and folder, the analysis, the save dialog, the grids, the
// review tree and memo, the registry export (compared byte for byte), the settings check
// boxes by keyboard, a second start and a first start without settings anywhere. The
// program runs in the test's own Wine prefix with an Altrovo.ini beside it that limits the
// scan to HKEY_CURRENT_USER and a folder of the test. Screenshots of every page go to
// gui-screenshots beside this test.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit_IWGlobal.h"
#include "app/WinSystem.h"
#include "app/tests/GuiDriver.h"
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

void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

void CopyProgram(const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  for (const wchar_t* name : {L"Altrovo.exe", L"ReadMe.rtf", L"License.rtf", L"Altrovo.chm"})
    CopyFileW((Here() + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
}

// The settings file beside the program: HKEY_CURRENT_USER and one folder only.
void WriteSettings(const std::wstring& iniFile, const std::wstring& scanFolder) {
  InitIWGlobal();
  SetDefaultSettings();
  IWSettings.DoRegistryScan = true;
  IWSettings.ScanAllSections = false;
  IWSettings.RegSections = 2;
  RegSectionsToList();
  IWSettings.DoFileScan = true;
  IWSettings.ScanAllHardDrives = false;
  IWSettings.Folders2Scan->Clear();
  IWSettings.Folders2Scan->Add(U(scanFolder + L"\\"));
  ASSERT_TRUE(SaveSettings(U(iniFile)));
  DoneIWGlobal();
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

class AltrovoGui : public ::testing::Test {
 protected:
  void SetUp() override {
    work = Here() + L"gui-run";
    RemoveTree(work);
    CreateDirectoryW(work.c_str(), nullptr);
    shots = Here() + L"gui-screenshots";
    CreateDirectoryW(shots.c_str(), nullptr);
    key = L"Software\\AltrovoGuiTest" + std::to_wstring(GetCurrentProcessId());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RemoveTree(work);
  }
  void Shot(GuiWnd wnd, const wchar_t* name) {
    EXPECT_TRUE(gui::Screenshot(wnd, shots + L"\\" + name + L".bmp")) << "screenshot " << name;
  }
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

  // A second start brings this one to the front and ends.
  gui::Process second;
  ASSERT_TRUE(second.Start(prog + L"\\Altrovo.exe", prog));
  EXPECT_TRUE(second.WaitExit(30000));
  EXPECT_TRUE(gui::WaitFor(
      [&] {
        DWORD pid = 0;
        GetWindowThreadProcessId(GetForegroundWindow(), &pid);
        return pid == app.Id();
      },
      10000));

  PostMessageW(main, WM_CLOSE, 0, 0);
  unsigned long code = 99;
  EXPECT_TRUE(app.WaitExit(30000, &code));
  EXPECT_EQ(code, 0u);
}

TEST_F(AltrovoGui, FirstStartWithoutSettingsAnywhere) {
  const std::wstring prog = work + L"\\fresh";
  CopyProgram(prog);
  const std::wstring common = W(GetSpecialFolder(CSIDL_CommonAppData)) + L"\\Altrovo";
  const std::wstring user = W(GetSpecialFolder(CSIDL_AppData)) + L"\\Altrovo";
  RemoveTree(common);
  RemoveTree(user);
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
  PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(app.WaitExit(30000));
  RemoveTree(common);
}

// Cancel and closing while a command runs. A click posted right behind the command's own
// is handed over by the command's first message pump (the scans pump at their first value
// and then every few milliseconds), so it lands while the scan runs, without any waiting.
TEST_F(AltrovoGui, CancelAndCloseWhileBusy) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  WriteBytes(scan + L"\\a.txt", "one");
  WriteSettings(prog + L"\\Altrovo.ini", scan);
  SetString(key, L"Kept", L"1");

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

  gui::Click(snapshot);
  ASSERT_TRUE(WaitStatus(main, L"Snapshot successfully created.")) << "status: " << fw::ToUtf8(U(Status(main)));
  SetString(key + L"\\New", L"Path", L"v");

  // A cancelled analysis keeps the first snapshot for the next try ...
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  gui::Click(analyze);
  gui::Click(cancel);
  ASSERT_TRUE(WaitStatus(main, L"Analysis cancelled.")) << "status: " << fw::ToUtf8(U(Status(main)));
  ASSERT_TRUE(gui::WaitFor([&] { return gui::Enabled(analyze); }, 10000));
  EXPECT_TRUE(gui::Enabled(snapshot));

  // ... which lists the change made, not the whole registry as added.
  gui::Click(analyze);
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

// "Add" on the settings page: the folder chosen in the folder dialog joins the scan list
// and the settings file; the computer itself adds nothing.
TEST_F(AltrovoGui, AddFolderThroughTheFolderDialog) {
  const std::wstring prog = work + L"\\prog", scan = work + L"\\scan";
  // On C:, whose volume the shell's folder tree can open under Wine (not the Unix root's Z:).
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring extra = std::wstring(temp) + L"AltrovoGuiExtra" + std::to_wstring(GetCurrentProcessId());
  CopyProgram(prog);
  CreateDirectoryW(scan.c_str(), nullptr);
  CreateDirectoryW(extra.c_str(), nullptr);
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
  RemoveTree(common);
  RemoveTree(user);
  CreateDirectoryW(user.c_str(), nullptr);
  WriteSettings(user + L"\\Altrovo.ini", scan);
  struct RemoveUser {
    std::wstring dir;
    ~RemoveUser() { RemoveTree(dir); }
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

}  // namespace
}  // namespace altrovo
