// A program that fails in a window's event handler shows the reporter's dialogs; this test,
// a second process, drives each dialog to each of its outcomes as a person would (texts
// typed into the edits, buttons pressed by control id) and checks what the program did
// afterwards: went on, ended, started again, put the report on the clipboard, asked for the
// report to be sent with its screenshot stored. A screenshot of every dialog is kept in the
// build folder; the outside decoders check the PNG files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include "app/tests/GuiDriver.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneScreenshot.h"

namespace gui = altrovo::gui;

namespace {

constexpr int kWaitMs = 30000;

std::filesystem::path CrashArtifacts() {
  std::filesystem::path dir = ERRVANE_CRASH_ARTIFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c < 256 ? c : '?');
  return out;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const errvane::TErrvaneModuleOptions& DefaultTexts() {
  static errvane::TErrvaneModuleOptions* o = [] {
    auto* options = new errvane::TErrvaneModuleOptions("texts");
    options->SetDefaults();
    return options;
  }();
  return *o;
}
std::string DefaultText(int index) { return DefaultTexts().Text(index); }

// ---- Windows of the program ----------------------------------------------------------------------

HWND CrashItem(HWND dlg, int id) { return ::GetDlgItem(dlg, id); }
std::string CrashItemText(HWND dlg, int id) { return Narrow(gui::Text(CrashItem(dlg, id))); }
bool CrashItemShown(HWND dlg, int id) { return gui::Visible(CrashItem(dlg, id)); }
void CrashClick(HWND dlg, int id) {
  ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(CrashItem(dlg, id)));
}
RECT CrashItemRect(HWND dlg, int id) {
  RECT r{};
  ::GetWindowRect(CrashItem(dlg, id), &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The program's dialog that takes input now (a box above a dialog disables it) and has the
// control `id`. Controls that only one dialog has: 0xFFFF the message box's text, 1001 the
// MS-style dialog's Don't Send, 5000 the detailed dialog's copy box, 2 the steps request's
// OK.
HWND WaitCrashDialog(unsigned long pid, int id, int timeoutMs = kWaitMs) {
  HWND found = nullptr;
  gui::WaitFor(
      [&] {
        for (HWND w : gui::TopWindows(pid, L"#32770"))
          if (::IsWindowEnabled(w) && CrashItem(w, id)) {
            found = w;
            return true;
          }
        return false;
      },
      timeoutMs);
  return found;
}

// The window as the screen shows it, as a PNG file in the build folder.
void CrashShot(HWND w, const std::string& name) {
  ::SetForegroundWindow(w);
  ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  // It has painted what the redraw asked for once it answers a message.
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  RECT r{};
  ASSERT_TRUE(::GetWindowRect(w, &r));
  const int width = r.right - r.left, height = r.bottom - r.top;
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();
  ::SelectObject(memory, old);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  std::string png = errvane::EncodePicturePNG({width, height, stride, static_cast<const std::uint8_t*>(bits)});
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  std::ofstream(CrashArtifacts() / (name + ".png"), std::ios::binary) << png;
}

// ---- One run of the program ----------------------------------------------------------------------

class CrashRun {
 public:
  // Starts the program in a fresh folder of its own with the words after the folder.
  CrashRun(const std::string& name, const std::wstring& words) {
    folder_ = CrashArtifacts() / ("run_" + name);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_);
    std::wstring exe = std::filesystem::path(ERRVANE_CRASH_PROGRAM).wstring();
    started_ = process_.Start(exe, folder_.wstring(), L"\"" + folder_.wstring() + L"\" " + words);
  }
  bool Started() const { return started_; }
  unsigned long Pid() const { return process_.Id(); }
  const std::filesystem::path& Folder() const { return folder_; }
  bool Has(const char* file) const { return std::filesystem::exists(folder_ / file); }
  std::string Read(const char* file) const { return FileText(folder_ / file); }
  // The exit code once the program has ended; -1 while it runs after the wait.
  long long ExitCode() {
    unsigned long code = 0;
    if (!process_.WaitExit(kWaitMs, &code)) return -1;
    return code;
  }
  // The report the program stored in its report log file.
  std::string StoredReport() const {
    errvane::TLogFile log((folder_ / "ErrvaneCrashProgram.qvr").string(), true);
    return log.GetReportCount() == 1 ? log.Reports[0] : std::string();
  }

 private:
  std::filesystem::path folder_;
  gui::Process process_;
  bool started_ = false;
};

std::string ClipboardText() {
  std::string text;
  if (!::OpenClipboard(nullptr)) return text;
  if (HANDLE data = ::GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(::GlobalLock(data))) text = p;
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

void EmptyTheClipboard() {
  if (::OpenClipboard(nullptr)) {
    ::EmptyClipboard();
    ::CloseClipboard();
  }
}

const char* const kCrashMessage = "List index out of bounds (5).";

// ---- Message box ----------------------------------------------------------------------------------

TEST(CrashDialogs, MessageBoxThenTheProgramGoesOn) {
  CrashRun run("box_continue", L"box");
  ASSERT_TRUE(run.Started());
  HWND box = WaitCrashDialog(run.Pid(), 0xFFFF);
  ASSERT_NE(box, nullptr) << run.Read("inactive");
  EXPECT_EQ(Narrow(gui::Text(box)), DefaultText(3));
  EXPECT_NE(CrashItemText(box, 0xFFFF).find(kCrashMessage), std::string::npos) << CrashItemText(box, 0xFFFF);
  CrashShot(box, "crash_message_box");
  ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
  EXPECT_EQ(run.Read("after-output.txt"), "send=0\n");
  EXPECT_FALSE(run.Has("Screenshot.png"));
  EXPECT_NE(run.StoredReport().find(kCrashMessage), std::string::npos);
}

// ---- MS-style dialog ------------------------------------------------------------------------------

TEST(CrashDialogs, MSDialogSendStoresTheScreenshotAndTheTypedAddress) {
  CrashRun run("ms_send", L"ms send steps");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 1001);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  EXPECT_EQ(Narrow(gui::Text(dlg)), DefaultText(3));
  EXPECT_EQ(CrashItemText(dlg, 103), kCrashMessage);
  EXPECT_EQ(CrashItemText(dlg, 1000), DefaultText(35));
  EXPECT_EQ(CrashItemText(dlg, 1001), DefaultText(36));
  EXPECT_TRUE(CrashItemShown(dlg, 111));
  EXPECT_TRUE(CrashItemShown(dlg, 109));
  EXPECT_FALSE(CrashItemShown(dlg, 104));
  gui::SetText(CrashItem(dlg, 111), L"tester@example.com");
  gui::SetText(CrashItem(dlg, 109), L"pressed Fail");
  CrashShot(dlg, "crash_ms_send");
  CrashClick(dlg, 1000);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
  // The flow asks for the report to be sent, with the screenshot stored as a PNG file.
  EXPECT_EQ(run.Read("after-output.txt"), "send=1\n");
  ASSERT_TRUE(run.Has("Screenshot.png"));
  std::string png = run.Read("Screenshot.png");
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(CrashArtifacts() / "crash_sent_screenshot.png", std::ios::binary) << png;
  std::string report = run.StoredReport();
  EXPECT_NE(report.find(": tester@example.com\r\n"), std::string::npos) << report.substr(0, 1500);
  EXPECT_NE(report.find("pressed Fail"), std::string::npos);
  // The report went to the replaced way only, in an archive that holds the screenshot (the
  // archive's member names are stored as plain text).
  EXPECT_EQ(run.Read("delivered.txt").substr(0, 4), "web\n");
  EXPECT_NE(run.Read("delivered.txt").find(".zip\n"), std::string::npos) << run.Read("delivered.txt");
  EXPECT_NE(run.Read("delivered-files.bin").find("Screenshot.png"), std::string::npos);
}

TEST(CrashDialogs, MSDialogLinkOpensTheDetailedDialog) {
  CrashRun run("ms_details", L"ms");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 1001);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  // Without delivery: one OK button, no e-mail field.
  EXPECT_FALSE(CrashItemShown(dlg, 1000));
  EXPECT_FALSE(CrashItemShown(dlg, 111));
  EXPECT_EQ(CrashItemText(dlg, 1001), DefaultText(17));
  CrashShot(dlg, "crash_ms_plain");
  // "click here." follows the label 107.
  RECT see = CrashItemRect(dlg, 107);
  LPARAM at = MAKELPARAM(see.right + 12, see.top + 4);
  ::PostMessageW(dlg, WM_MOUSEMOVE, 0, at);
  ::PostMessageW(dlg, WM_LBUTTONUP, 0, at);
  HWND detailed = WaitCrashDialog(run.Pid(), 5000);
  ASSERT_NE(detailed, nullptr);
  EXPECT_NE(detailed, dlg);
  // Expanded, with its pages and without the Details button.
  EXPECT_TRUE(gui::WaitFor([&] { return CrashItemShown(detailed, 1000); }, kWaitMs));
  EXPECT_FALSE(CrashItemShown(detailed, 104));
  EXPECT_EQ(CrashItemText(detailed, 101), DefaultText(4));
  CrashShot(detailed, "crash_detailed_from_link");
  CrashClick(detailed, 102);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
}

TEST(CrashDialogs, MSDialogRestartStartsTheProgramAgain) {
  CrashRun run("ms_restart", L"ms restart");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 1001);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  ASSERT_TRUE(gui::WaitFor([&] { return CrashItemShown(dlg, 104); }, kWaitMs));
  EXPECT_EQ(CrashItemText(dlg, 104), DefaultText(27));
  ::SendMessageW(CrashItem(dlg, 104), BM_SETCHECK, BST_CHECKED, 0);
  CrashShot(dlg, "crash_ms_restart");
  CrashClick(dlg, 1001);
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_FALSE(run.Has("continued"));
  EXPECT_TRUE(run.Has("ending"));
  // The second run notes itself and ends.
  EXPECT_TRUE(gui::WaitFor([&] { return run.Has("restarted"); }, kWaitMs))
      << "process ids of the runs:\n" << run.Read("runs");
}

// ---- Detailed dialog ------------------------------------------------------------------------------

TEST(CrashDialogs, DetailedTerminateEndsTheProgram) {
  CrashRun run("detailed_terminate", L"detailed terminate");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 5000);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  ASSERT_TRUE(gui::WaitFor([&] { return CrashItemShown(dlg, 103); }, kWaitMs));
  EXPECT_EQ(CrashItemText(dlg, 103), DefaultText(18));
  EXPECT_EQ(CrashItemText(dlg, 101), kCrashMessage);
  CrashShot(dlg, "crash_detailed_terminate");
  CrashClick(dlg, 103);
  EXPECT_EQ(run.ExitCode(), 1);
  EXPECT_FALSE(run.Has("continued"));
  EXPECT_FALSE(run.Has("restarted"));
  EXPECT_NE(run.StoredReport().find(kCrashMessage), std::string::npos);
}

TEST(CrashDialogs, DetailedDetailsCopyAndTheStepsRequest) {
  EmptyTheClipboard();
  CrashRun run("detailed_copy", L"detailed steps");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 5000);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  ASSERT_TRUE(gui::WaitFor([&] { return CrashItemShown(dlg, 104); }, kWaitMs));
  EXPECT_FALSE(CrashItemShown(dlg, 1000));
  EXPECT_EQ(CrashItemText(dlg, 104), DefaultText(20) + " >>");
  CrashShot(dlg, "crash_detailed_collapsed");
  // Details: the pages open, and close again.
  CrashClick(dlg, 104);
  ASSERT_TRUE(gui::WaitFor([&] { return CrashItemShown(dlg, 1000); }, kWaitMs));
  EXPECT_EQ(CrashItemText(dlg, 104), "<< " + DefaultText(20));
  EXPECT_EQ(CrashItemText(dlg, 101), DefaultText(4));
  CrashShot(dlg, "crash_detailed_expanded");
  CrashClick(dlg, 104);
  ASSERT_TRUE(gui::WaitFor([&] { return !CrashItemShown(dlg, 1000); }, kWaitMs));
  // Copy to the clipboard, then OK.
  ASSERT_TRUE(CrashItemShown(dlg, 5000));
  ::SendMessageW(CrashItem(dlg, 5000), BM_SETCHECK, BST_CHECKED, 0);
  CrashClick(dlg, 102);
  // The request for the steps follows the detailed dialog.
  HWND request = WaitCrashDialog(run.Pid(), 2);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(Narrow(gui::Text(request)), DefaultText(123));
  EXPECT_EQ(CrashItemText(request, 100), DefaultText(124));
  gui::SetText(CrashItem(request, 101), L"1. started\r\n2. pressed Fail");
  CrashShot(request, "crash_steps_request");
  CrashClick(request, 2);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
  EXPECT_EQ(run.Read("after-output.txt"), "send=0\n");
  EXPECT_FALSE(run.Has("Screenshot.png"));
  // The steps are the report's section, and the whole report is on the clipboard.
  const char* steps = "\r\nRequest:\r\n";
  std::string report = run.StoredReport();
  EXPECT_NE(report.find(steps), std::string::npos) << report.substr(0, 2000);
  std::string pasted = ClipboardText();
  EXPECT_EQ(pasted.rfind("Errvane ", 0), 0u) << pasted.substr(0, 200);
  EXPECT_NE(pasted.find(kCrashMessage), std::string::npos);
  EXPECT_NE(report.find("  8.1 : 1. started\r\n"), std::string::npos);
  EXPECT_NE(report.find("2. pressed Fail"), std::string::npos);
  EXPECT_NE(pasted.find(steps), std::string::npos);
  EXPECT_NE(pasted.find("  8.1 : 1. started\r\n"), std::string::npos);
}

TEST(CrashDialogs, DetailedEscapeDropsTheCopy) {
  EmptyTheClipboard();
  CrashRun run("detailed_escape", L"detailed");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 5000);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  ::SendMessageW(CrashItem(dlg, 5000), BM_SETCHECK, BST_CHECKED, 0);
  ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
  EXPECT_EQ(ClipboardText(), "");
}

}  // namespace
