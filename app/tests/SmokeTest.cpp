// Starts Altrovo.exe, finds its main window, closes it and expects a clean exit.
#include <gtest/gtest.h>

#include <string>

#include "framework/vcl/Win.h"

namespace {

// The path is cut just after its last backslash: C:\out\tests.exe gives C:\out\Altrovo.exe.
std::wstring ProgramBeside() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\') + 1) + L"Altrovo.exe";
}

// The pid goes in; wnd stays null until FindMainWindow meets a match.
struct Found {
  DWORD pid;
  HWND wnd;
};

BOOL CALLBACK FindMainWindow(HWND wnd, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  wchar_t title[64] = {};
  GetWindowTextW(wnd, title, 64);
  // The process id keeps out a window of the same title that belongs to another running copy.
  if (pid == f->pid && IsWindowVisible(wnd) && std::wstring(title) == L"Altrovo") {
    f->wnd = wnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TEST(Smoke, MainWindowOpensAndClosesCleanly) {
  std::wstring exe = ProgramBeside();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, hence a modifiable string; the quotes hold a
  // path with spaces together.
  std::wstring cmd = L"\"" + exe + L"\"";
  ASSERT_TRUE(CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  Found f{pi.dwProcessId, nullptr};
  // At most 300 looks, 100 ms apart: about 30 seconds for the window to appear.
  for (int i = 0; i < 300 && !f.wnd; ++i) {
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&f));
    if (!f.wnd) Sleep(100);
  }
  ASSERT_NE(f.wnd, nullptr) << "no visible window titled Altrovo";
  // Posted, not sent, so a program that hangs while closing fails the timed wait below instead of
  // blocking here.
  PostMessageW(f.wnd, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // Starts nonzero, so a failed query cannot pass for a clean exit.
  DWORD code = 1234;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The icon the main window loads by name is one the program carries.
TEST(Smoke, TheProgramCarriesItsIcon) {
  HMODULE program = LoadLibraryExW(ProgramBeside().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr);
  EXPECT_NE(FindResourceW(program, L"MAINICON", RT_GROUP_ICON), nullptr);
  HICON icon = static_cast<HICON>(LoadImageW(program, L"MAINICON", IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  if (icon) DestroyIcon(icon);
  FreeLibrary(program);
}
