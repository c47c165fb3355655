// A program that fails in a window's event handler shows the reporter's dialogs; this test,
// a second process, drives each dialog to each of its outcomes as a person would (texts
// typed into the edits, buttons pressed by control id) and checks what the program did
// afterwards: went on, ended, started again, put the report on the clipboard, asked for the
// report to be sent with its screenshot stored (and showing the program's window). A
// screenshot of every dialog is kept in the build folder; the outside decoders check the PNG
// files afterwards.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include "app/tests/GuiDriver.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/tests/crash/ErrvaneCrashWindow.h"

namespace gui = altrovo::gui;

namespace {

constexpr int kWaitMs = 30000;

// The runner names a folder of this run's own; run by hand, the build folder's.
std::filesystem::path CrashArtifacts() {
  const char* own = std::getenv("ERRVANE_CRASH_ARTIFACTS");
  std::filesystem::path dir = own && *own ? own : ERRVANE_CRASH_ARTIFACTS;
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

// ---- The stored screenshot -----------------------------------------------------------------------

// The pixels of an 8-bit palette PNG as the reporter writes it (rows of filter 0), as red,
// green, blue triples; empty (with a failure) when the file is not such a picture.
struct TShotPixels {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Rgb;
};

std::uint32_t PngBe32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}

TShotPixels DecodeStoredScreenshot(const std::string& png) {
  TShotPixels out;
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) {
    ADD_FAILURE() << "no PNG signature";
    return out;
  }
  std::string palette, z;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (at + 12 > png.size()) {
      ADD_FAILURE() << "chunk beyond the end at " << at;
      return out;
    }
    std::size_t len = PngBe32(png, at);
    std::string type = png.substr(at + 4, 4);
    if (len > png.size() - at - 12) {
      ADD_FAILURE() << type << " chunk longer than the file";
      return out;
    }
    std::string data = png.substr(at + 8, len);
    if (type == "IHDR" && len == 13) {
      out.Width = static_cast<int>(PngBe32(data, 0));
      out.Height = static_cast<int>(PngBe32(data, 4));
      EXPECT_EQ(data.substr(8), std::string("\x08\x03\x00\x00\x00", 5)) << "not an 8-bit palette picture";
    } else if (type == "PLTE") {
      palette = data;
    } else if (type == "IDAT") {
      z += data;
    }
    ended = type == "IEND";
    at += 12 + len;
  }
  if (out.Width < 1 || out.Height < 1 || out.Width > 16384 || out.Height > 16384 || palette.size() != 768) {
    ADD_FAILURE() << "picture " << out.Width << " x " << out.Height << ", palette " << palette.size();
    return {};
  }
  const std::size_t row = static_cast<std::size_t>(out.Width) + 1;
  std::vector<std::uint8_t> raw(row * static_cast<std::size_t>(out.Height));
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())) != Z_OK ||
      size != raw.size()) {
    ADD_FAILURE() << "the picture data does not inflate to " << raw.size() << " bytes";
    return {};
  }
  out.Rgb.reserve(3 * static_cast<std::size_t>(out.Width) * static_cast<std::size_t>(out.Height));
  for (int y = 0; y < out.Height; ++y) {
    const std::uint8_t* r = raw.data() + static_cast<std::size_t>(y) * row;
    if (r[0] != 0) {
      ADD_FAILURE() << "row " << y << " has filter " << int(r[0]);
      return {};
    }
    for (int x = 1; x <= out.Width; ++x)
      for (int c = 0; c < 3; ++c) out.Rgb.push_back(static_cast<std::uint8_t>(palette[3 * std::size_t(r[x]) + c]));
  }
  return out;
}

// Where the crash program's client area shows in the picture: the pixels near the window's
// colour (the palette may have moved it a little), the box around them, and the pixels of
// other colours inside that box (the button, when it was painted).
struct TWindowInShot {
  std::size_t Coloured = 0;
  std::size_t OtherInside = 0;
};

TWindowInShot FindWindowInShot(const TShotPixels& shot) {
  using namespace errvane::crashtest;
  auto alike = [](std::uint8_t a, unsigned char b) { return std::abs(int(a) - int(b)) <= 24; };
  auto coloured = [&](int x, int y) {
    const std::uint8_t* p = &shot.Rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.Width) + x)];
    return alike(p[0], kWindowRed) && alike(p[1], kWindowGreen) && alike(p[2], kWindowBlue);
  };
  TWindowInShot found;
  int left = shot.Width, top = shot.Height, right = -1, bottom = -1;
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x)
      if (coloured(x, y)) {
        ++found.Coloured;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x)
      if (!coloured(x, y)) ++found.OtherInside;
  return found;
}

// The pixels of the red frame the reporter draws round the focused control: pure red, which
// nothing else on the screen (the window's own colour included) comes near.
std::size_t RedFramePixels(const TShotPixels& shot) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < shot.Rgb.size(); i += 3)
    if (shot.Rgb[i] >= 0xF0 && shot.Rgb[i + 1] <= 0x10 && shot.Rgb[i + 2] <= 0x10) ++n;
  return n;
}

// The program's cursor as the reporter drew it into the picture: the pixels of pure green
// (nothing else on the screen comes near it) and the box round them.
struct TCursorInShot {
  std::size_t Pixels = 0;
  int Width = 0, Height = 0;
};

TCursorInShot FindCursorInShot(const TShotPixels& shot) {
  TCursorInShot found;
  int left = shot.Width, top = shot.Height, right = -1, bottom = -1;
  for (int y = 0; y < shot.Height; ++y)
    for (int x = 0; x < shot.Width; ++x) {
      const std::uint8_t* p = &shot.Rgb[3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.Width) + x)];
      if (p[0] <= 0x10 && p[1] >= 0xF0 && p[2] <= 0x10) {
        ++found.Pixels;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  if (found.Pixels) found.Width = right - left + 1, found.Height = bottom - top + 1;
  return found;
}

void ExpectTheCursorIsDrawn(const TShotPixels& shot) {
  using errvane::crashtest::kCursorSquare;
  const TCursorInShot cursor = FindCursorInShot(shot);
  EXPECT_EQ(cursor.Pixels, std::size_t(kCursorSquare) * kCursorSquare);
  EXPECT_EQ(cursor.Width, kCursorSquare);
  EXPECT_EQ(cursor.Height, kCursorSquare);
}

// The two frames round the focused button (120 x 30): 296 and 288 pixels.
constexpr std::size_t kFocusFramePixels =
    2 * (2 * (errvane::crashtest::kButtonWidth + errvane::crashtest::kButtonHeight) - 4) - 8;

// ---- One run of the program ----------------------------------------------------------------------

class CrashRun {
 public:
  // Starts the program in a fresh folder of its own with the words after the folder.
  // With `copyAs` a copy of the program under that name in the folder runs instead.
  CrashRun(const std::string& name, const std::wstring& words, const std::string& copyAs = {}) {
    folder_ = CrashArtifacts() / ("run_" + name);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::create_directories(folder_);
    std::filesystem::path exe = ERRVANE_CRASH_PROGRAM;
    if (!copyAs.empty()) {
      std::filesystem::copy_file(exe, folder_ / copyAs, ec);
      if (ec) return;
      exe = folder_ / copyAs;
    }
    started_ = process_.Start(exe.wstring(), folder_.wstring(), L"\"" + folder_.wstring() + L"\" " + words);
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
  // The report was in the log before the screenshot file was written: reducing and
  // compressing the screen, the slow part of what follows the dialog, no longer stands
  // between the closed dialog and the stored report.
  EXPECT_EQ(run.Read("log-saved.txt"), "saved=1 screenshot=0\n");
  ASSERT_TRUE(run.Has("Screenshot.png"));
  std::string png = run.Read("Screenshot.png");
  std::ofstream(CrashArtifacts() / "crash_sent_screenshot.png", std::ios::binary) << png;
  // The picture shows the program's window, painted before it failed: a good part of its
  // client area in the window's colour, and more than that one colour on the screen.
  TShotPixels shot = DecodeStoredScreenshot(png);
  ASSERT_FALSE(shot.Rgb.empty());
  using namespace errvane::crashtest;
  EXPECT_GE(shot.Width, kWindowWidth);
  EXPECT_GE(shot.Height, kWindowHeight);
  const TWindowInShot window = FindWindowInShot(shot);
  const std::size_t all = shot.Rgb.size() / 3;
  EXPECT_GE(window.Coloured, std::size_t(kWindowWidth) * kWindowHeight / 2) << "of " << all << " pixels";
  EXPECT_LT(window.Coloured, all);
  // The button on it was painted too: the client area is not of one colour.
  EXPECT_GE(window.OtherInside, std::size_t(kButtonWidth) * kButtonHeight / 2);
  // The focused button is framed in red, and the pointer is drawn where it rested.
  EXPECT_GE(RedFramePixels(shot), kFocusFramePixels);
  ExpectTheCursorIsDrawn(shot);
  std::string report = run.StoredReport();
  EXPECT_NE(report.find(": tester@example.com\r\n"), std::string::npos) << report.substr(0, 1500);
  EXPECT_NE(report.find("pressed Fail"), std::string::npos);
  // The report went to the replaced way only, in an archive that holds the screenshot (the
  // archive's member names are stored as plain text).
  EXPECT_EQ(run.Read("delivered.txt").substr(0, 4), "web\n");
  EXPECT_NE(run.Read("delivered.txt").find(".zip\n"), std::string::npos) << run.Read("delivered.txt");
  EXPECT_NE(run.Read("delivered-files.bin").find("Screenshot.png"), std::string::npos);
}

// Without a dialog the report goes out as it is, with the screenshot the options ask for:
// the program's window and its focused button framed in red.
TEST(CrashDialogs, SilentDeliveryCarriesTheScreenshot) {
  CrashRun run("silent_send", L"silent send");
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued")) << run.Read("inactive");
  EXPECT_EQ(run.Read("delivered.txt").substr(0, 4), "web\n") << run.Read("delivered.txt");
  EXPECT_NE(run.Read("delivered-files.bin").find("Screenshot.png"), std::string::npos);
  ASSERT_TRUE(run.Has("Screenshot.png"));
  std::string png = run.Read("Screenshot.png");
  std::ofstream(CrashArtifacts() / "crash_silent_screenshot.png", std::ios::binary) << png;
  TShotPixels shot = DecodeStoredScreenshot(png);
  ASSERT_FALSE(shot.Rgb.empty());
  using namespace errvane::crashtest;
  EXPECT_GE(FindWindowInShot(shot).Coloured, std::size_t(kWindowWidth) * kWindowHeight / 2);
  EXPECT_GE(RedFramePixels(shot), kFocusFramePixels);
  ExpectTheCursorIsDrawn(shot);
  EXPECT_NE(run.StoredReport().find(kCrashMessage), std::string::npos);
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

// ---- The reporter's own boxes --------------------------------------------------------------------

// A message box of the program with the caption, once it takes input.
HWND WaitCrashBox(unsigned long pid, const std::wstring& caption) {
  HWND found = nullptr;
  gui::WaitFor(
      [&] {
        for (HWND w : gui::TopWindows(pid, L"#32770", caption))
          if (::IsWindowVisible(w) && ::IsWindowEnabled(w) && CrashItem(w, 0xFFFF)) {
            found = w;
            return true;
          }
        return false;
      },
      kWaitMs);
  return found;
}

bool BoxHasButton(HWND box, int id) { return CrashItem(box, id) != nullptr && CrashItemShown(box, id); }

// A web upload the server refuses, in a delivery attempt that showed the send-progress
// window: the reporter names the server's answer in its "Error." box, and the program goes on
// once it is closed. An attempt without the window shows no box.
TEST(CrashDialogs, ARefusedUploadShowsItsErrorBox) {
  {
    CrashRun run("upload_refused", L"silent send refused");
    ASSERT_TRUE(run.Started());
    HWND box = WaitCrashBox(run.Pid(), L"Error.");
    ASSERT_NE(box, nullptr) << run.Read("inactive") << run.Read("upload-refused");
    EXPECT_TRUE(run.Has("upload-refused"));
    EXPECT_EQ(CrashItemText(box, 0xFFFF), "HTTP error code: 302 (Found)");
    EXPECT_TRUE(BoxHasButton(box, IDOK));
    EXPECT_FALSE(BoxHasButton(box, IDYES));
    CrashShot(box, "crash_upload_error_box");
    // The program waits for the answer.
    EXPECT_FALSE(run.Has("continued"));
    gui::Answer(box, IDOK);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(run.Has("continued"));
    EXPECT_FALSE(run.Has("delivered.txt"));
  }
  {
    CrashRun run("upload_refused_no_window", L"silent send refused nowindow");
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(run.Has("upload-refused")) << run.Read("inactive");
    EXPECT_TRUE(run.Has("continued"));
  }
}

// The value of a line "Name      : value" of the internal-error dump; "(missing)" without it.
std::string DumpLine(const std::string& dump, const std::string& name) {
  std::size_t at = dump.find(name + ": ");
  if (at == std::string::npos || (at != 0 && dump[at - 1] != '\n')) return "(missing)";
  at += name.size() + 2;
  return dump.substr(at, dump.find("\r\n", at) - at);
}

// Inside the development environment (the program runs under its name) the dialog speaks of
// the environment, not of the program: its problem line and its restart box say so.
TEST(CrashDialogs, InsideTheDevelopmentEnvironmentTheDialogSpeaksOfIt) {
  CrashRun run("ide_texts", L"ms restart", "AltrovoStudio.exe");
  ASSERT_TRUE(run.Started());
  HWND dlg = WaitCrashDialog(run.Pid(), 1001);
  ASSERT_NE(dlg, nullptr) << run.Read("inactive");
  EXPECT_EQ(CrashItemText(dlg, 102), "The IDE has raised an exception.\r\n ");
  ASSERT_TRUE(gui::WaitFor([&] { return CrashItemShown(dlg, 104); }, kWaitMs));
  EXPECT_EQ(CrashItemText(dlg, 104), "Restart the IDE");
  CrashShot(dlg, "crash_ms_inside_ide");
  CrashClick(dlg, 1001);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
}

// Inside the development environment (the program runs under its name) a failure of the
// reporter's own, here the report log that cannot be written, writes the ".log" dump beside
// the program and asks in a Yes/No box whether to mail it to the library's author. Either
// answer lets the program go on.
TEST(CrashDialogs, AnInternalErrorAsksWhetherToSendItsDump) {
  struct TCase {
    const char* Name;
    int Answer;
  };
  for (const TCase& c : {TCase{"internal_error_no", IDNO}, TCase{"internal_error_yes", IDYES}}) {
    SCOPED_TRACE(c.Name);
    CrashRun run(c.Name, L"silent brokenlog", "AltrovoStudio.exe");
    ASSERT_TRUE(run.Started());
    HWND box = WaitCrashBox(run.Pid(), L"Probably internal bug");
    ASSERT_NE(box, nullptr) << run.Read("inactive");
    EXPECT_TRUE(run.Has("store-failed"));
    const std::string text = CrashItemText(box, 0xFFFF);
    EXPECT_EQ(text.rfind("Error: 'The report log is damaged.'", 0), 0u) << text;
    EXPECT_NE(text.find("This is an internal Errvane bug."), std::string::npos) << text;
    EXPECT_NE(text.find("Do you want to send the bug information to Errvane author?"), std::string::npos) << text;
    EXPECT_TRUE(BoxHasButton(box, IDYES));
    EXPECT_TRUE(BoxHasButton(box, IDNO));
    // The dump was written before the question.
    const std::string dump = run.Read("AltrovoStudio.log");
    EXPECT_EQ(DumpLine(dump, "Version   "), "6.1.04") << dump;
    EXPECT_EQ(DumpLine(dump, "Section   "), "15") << dump;
    EXPECT_EQ(DumpLine(dump, "Message   "), "The report log is damaged.") << dump;
    EXPECT_NE(DumpLine(dump, "OS        "), "") << dump;
    // Where the failure was raised: the handler's StoreReport.
    EXPECT_NE(DumpLine(dump, "Address   ").find(" - StoreReport - "), std::string::npos) << dump;
    EXPECT_NE(DumpLine(dump, "Call Stack"), "") << dump;
    EXPECT_NE(DumpLine(dump, "Call Stack"), "(missing)") << dump;
    if (c.Answer == IDNO) CrashShot(box, "crash_internal_error_box");
    EXPECT_FALSE(run.Has("continued"));
    gui::Answer(box, c.Answer);
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(run.Has("continued"));
  }
}


// The user's mail client for the time of one case: a library without the mail functions, so
// that every attempt to mail through it fails. The user's own choice comes back afterwards.
class TBrokenMailClient {
 public:
  TBrokenMailClient() {
    name_ = L"AltrovoNoMail" + std::to_wstring(::GetCurrentProcessId());
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kMailKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mail_, nullptr) !=
        ERROR_SUCCESS)
      return;
    wchar_t old[256] = {};
    DWORD size = sizeof old - sizeof(wchar_t), type = 0;
    hadDefault_ = ::RegQueryValueExW(mail_, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
                      ERROR_SUCCESS && type == REG_SZ;
    if (hadDefault_) oldDefault_ = old;
    HKEY client = nullptr;
    if (::RegCreateKeyExW(mail_, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &client, nullptr) !=
        ERROR_SUCCESS)
      return;
    const std::wstring library = L"kernel32.dll";
    bool set = SetText(client, L"DLLPath", library) && SetText(mail_, nullptr, name_);
    ::RegCloseKey(client);
    ready_ = set;
  }
  ~TBrokenMailClient() {
    if (!mail_) return;
    if (hadDefault_) SetText(mail_, nullptr, oldDefault_);
    else ::RegDeleteValueW(mail_, nullptr);
    ::RegDeleteKeyW(mail_, name_.c_str());
    ::RegCloseKey(mail_);
  }
  bool Ready() const { return ready_; }

 private:
  static constexpr const wchar_t* kMailKey = L"Software\\Clients\\Mail";
  static bool SetText(HKEY key, const wchar_t* value, const std::wstring& text) {
    return ::RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  HKEY mail_ = nullptr;
  std::wstring name_, oldDefault_;
  bool hadDefault_ = false, ready_ = false;
};

// When the dump cannot be mailed after the user said Yes, a warning box tells where the file
// is and to whom to send it by hand; the program goes on once it is closed.
TEST(CrashDialogs, AnInternalErrorDumpThatCannotBeMailedIsLeftToTheUser) {
  TBrokenMailClient noMail;
  ASSERT_TRUE(noMail.Ready());
  CrashRun run("internal_error_unsent", L"silent brokenlog", "AltrovoStudio.exe");
  ASSERT_TRUE(run.Started());
  HWND ask = WaitCrashBox(run.Pid(), L"Probably internal bug");
  ASSERT_NE(ask, nullptr) << run.Read("inactive");
  gui::Answer(ask, IDYES);
  HWND box = WaitCrashBox(run.Pid(), L"Information");
  ASSERT_NE(box, nullptr);
  const std::string text = CrashItemText(box, 0xFFFF);
  EXPECT_EQ(text.rfind("The bug information could not be sent. Please send the file \"", 0), 0u) << text;
  EXPECT_NE(text.find("AltrovoStudio.log\" by e-mail to " + std::string(errvane::kErrvaneSupportAddress) + "."),
            std::string::npos)
      << text;
  EXPECT_FALSE(run.Has("continued"));
  gui::Answer(box, IDOK);
  EXPECT_EQ(run.ExitCode(), 0);
  EXPECT_TRUE(run.Has("continued"));
}

}  // namespace
