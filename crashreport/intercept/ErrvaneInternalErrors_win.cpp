// Debugger output, message boxes and the main-window search on Windows.
#include <string>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "framework/vcl/Win.h"

namespace errvane {

namespace {

// MB_SERVICE_NOTIFICATION requires a null owner window, so both boxes pass nullptr.
constexpr UINT kBoxFlags = MB_TASKMODAL | MB_TOPMOST | MB_SERVICE_NOTIFICATION;

struct TSearch {
  DWORD ProcessId;
  HWND Found;
};

// A window without area is passed over even when it counts as visible, and so is a tool window
// unless WS_EX_APPWINDOW marks it as an application window.
bool IsMainWindow(HWND wnd) {
  if (!IsWindowVisible(wnd)) return false;
  RECT r;
  if (!GetWindowRect(wnd, &r) || r.right - r.left <= 0 || r.bottom - r.top <= 0) return false;
  LONG_PTR ex = GetWindowLongPtrW(wnd, GWL_EXSTYLE);
  if ((ex & WS_EX_TOOLWINDOW) && !(ex & WS_EX_APPWINDOW)) return false;
  HWND desktop = GetDesktopWindow();
  auto isApplicationWindow = [](HWND w) {
    // The zeroed buffer makes a failed class lookup compare as an empty name, which does not
    // match.
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    return std::string(cls) == "TApplication";
  };
  // For a top-level window this value is its owner, not a parent.
  HWND owner = reinterpret_cast<HWND>(GetWindowLongPtrW(wnd, GWLP_HWNDPARENT));
  // An owner that is itself a tool window is stepped over once, and its own owner decides instead.
  // A window owned by the desktop or by a "TApplication" window still counts as unowned.
  if (owner && owner != desktop && !isApplicationWindow(owner) &&
      (GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
    owner = reinterpret_cast<HWND>(GetWindowLongPtrW(owner, GWLP_HWNDPARENT));
  if (owner && owner != desktop && !isApplicationWindow(owner)) return false;
  return true;
}

BOOL CALLBACK EnumProc(HWND wnd, LPARAM param) {
  auto* s = reinterpret_cast<TSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(wnd, &pid);
  if (pid == s->ProcessId && IsMainWindow(wnd)) {
    s->Found = wnd;
    // FALSE ends the enumeration at the first match, so a later window cannot replace it.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool IsDebuggerAttached() {
  using Fn = BOOL(WINAPI*)();
  HMODULE k = GetModuleHandleA("kernel32.dll");
  auto fn = k ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k, "IsDebuggerPresent"))) : nullptr;
  return fn && fn();
}

void DebugOutput(const std::string& text) { OutputDebugStringA(text.c_str()); }

bool AskInternalBugMessage(const std::string& text) {
  return MessageBoxA(nullptr, text.c_str(), "Probably internal bug", MB_YESNO | MB_ICONERROR | kBoxFlags) == IDYES;
}

void ShowInternalMessage(const std::string& caption, const std::string& text, bool warning) {
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), (warning ? MB_ICONWARNING : MB_ICONERROR) | kBoxFlags);
}

void* FindProcessMainWindow(std::uint32_t processId) {
  TSearch s{processId, nullptr};
  // EnumWindows returns only after its last callback, so the local search record outlives its use.
  EnumWindows(EnumProc, reinterpret_cast<LPARAM>(&s));
  return s.Found;
}

}  // namespace errvane
