// The program block: starts the library units, creates the main window and runs the
// message loop until it closes, then shuts the units down in the reverse order.
#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "utility/WexkitStartup.h"
#include "utility/WexvisStartup.h"

namespace {

LRESULT CALLBACK MainWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(wnd, msg, wParam, lParam);
  }
}

int RunMainWindow(HINSTANCE instance, int showCmd) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = MainWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"TFormMain_Altrovo";
  wc.hIcon = LoadIconW(instance, L"MAINICON");
  if (!RegisterClassExW(&wc)) return 1;
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"Altrovo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                             CW_USEDEFAULT, 800, 600, nullptr, nullptr, instance, nullptr);
  if (!wnd) return 1;
  ShowWindow(wnd, showCmd);
  UpdateWindow(wnd);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return static_cast<int>(m.wParam);
}

// The library units in their fixed order: the utility library's, then the visual
// components' (which build on them); shut down in the reverse order however the
// program ends.
struct LibraryUnits {
  LibraryUnits() {
    wexkit::InitializeWexkitUnits();
    wexvis::InitializeWexvisUnits();
  }
  ~LibraryUnits() {
    wexvis::FinalizeWexvisUnits();
    wexkit::FinalizeWexkitUnits();
  }
  LibraryUnits(const LibraryUnits&) = delete;
  LibraryUnits& operator=(const LibraryUnits&) = delete;
};

}  // namespace

// The exception reporter starts before every other unit, so that a crash anywhere after
// this leaves its report in the report log file (it shuts itself down at process exit).
void StartErrorReporter() { errvane::StartReporter(); }

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCmd) {
  StartErrorReporter();
  LibraryUnits units;
  return RunMainWindow(instance, showCmd);
}
