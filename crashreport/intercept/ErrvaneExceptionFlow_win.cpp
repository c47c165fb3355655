#include "framework/vcl/Win.h"

#include <algorithm>
#include <cstdio>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneScreenshot.h"

namespace errvane::flowos {

void CaptureThreads(std::vector<TThreadCapture>& threads) {
  // Nothing is allocated between the first suspension and the last resumption: a
  // suspended thread may hold the heap's lock.
  for (TThreadCapture& t : threads) t.Ok = SuspendThread(static_cast<HANDLE>(t.Handle)) != static_cast<DWORD>(-1);
  for (TThreadCapture& t : threads) {
    if (!t.Ok) continue;
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(static_cast<HANDLE>(t.Handle), &context)) {
      ResumeThread(static_cast<HANDLE>(t.Handle));
      t.Ok = false;
      continue;
    }
#ifdef _WIN64
    t.Ip = context.Rip;
    t.Sp = context.Rsp;
#else
    t.Ip = context.Eip;
    t.Sp = context.Esp;
#endif
    std::size_t want = t.Buffer.size();
    if (t.StackTop > t.Sp && t.StackTop - t.Sp < want) want = t.StackTop - t.Sp;
    t.Copied = t.Sp ? SafeReadPartial(reinterpret_cast<const void*>(t.Sp), t.Buffer.data(), want) : 0;
  }
  for (TThreadCapture& t : threads)
    if (t.Ok) ResumeThread(static_cast<HANDLE>(t.Handle));
}

bool SuspendThreadHandle(void* handle) { return SuspendThread(static_cast<HANDLE>(handle)) != static_cast<DWORD>(-1); }
void ResumeThreadHandle(void* handle) { ResumeThread(static_cast<HANDLE>(handle)); }

void RaiseCurrentThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

bool PumpWaitingMessages() {
  for (int i = 0; i < 11; ++i) {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    if (msg.message == WM_QUIT) return false;
    UINT m = msg.message;
    // Input meant for windows that wait for the report is dropped.
    if ((m >= 161 && m <= 169) || (m >= 256 && m <= 258) || (m >= 260 && m <= 262) || (m >= 513 && m <= 521)) {
      MessageBeep(0);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void SleepMs(unsigned ms) { Sleep(ms); }

void TerminateThreadById(std::uint32_t threadId, std::uint32_t exitCode) {
  HANDLE h = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, threadId);
  if (!h) return;
  // Ending a thread only starts there: it is over once its handle is signalled.
  if (TerminateThread(h, exitCode)) WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

void SetEnvironment(const char* name, const AnsiString& value) {
  // A variable holds at most 32767 characters with its terminating zero: a longer report
  // is cut there rather than left out (or mangled) whole.
  constexpr std::size_t kMaxValue = 32766;
  SetEnvironmentVariableA(name, value.size() > kMaxValue ? value.substr(0, kMaxValue).c_str() : value.c_str());
}

bool WriteStandardOutput(const AnsiString& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
}

void DebugText(const AnsiString& text) { OutputDebugStringA(text.c_str()); }

AnsiString ModuleFileName(std::uintptr_t module) {
  char buf[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(module), buf, MAX_PATH);
  return AnsiString(buf, n);
}

void RestoreMainWindow() {
  HWND main = static_cast<HWND>(FindProcessMainWindow(GetCurrentProcessId()));
  if (!main || !IsIconic(main)) return;
  PostMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  MSG msg;
  if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  ShowWindow(main, SW_SHOWNORMAL);
  SetForegroundWindow(main);
}

namespace {
// How long the report waits for another thread of the program to tell its control's text.
constexpr UINT kControlTextWaitMs = 250;

HWND FocusedWindow() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(0, &info) ? info.hwndFocus : nullptr;
}
}  // namespace

AnsiString FocusedControlClass() {
  HWND w = FocusedWindow();
  // The screenshot frames this control and draws this cursor: what the person saw when the
  // exception occurred, not what the dialogs make of it later.
  CURSORINFO cursor{};
  cursor.cbSize = sizeof cursor;
  HCURSOR shown = GetCursorInfo(&cursor) && (cursor.flags & CURSOR_SHOWING) ? cursor.hCursor : GetCursor();
  SetScreenshotFocusInputs(w, shown);
  char name[257] = {};
  return w ? AnsiString(name, static_cast<std::size_t>(GetClassNameA(w, name, 256))) : AnsiString();
}

AnsiString FocusedControlText() {
  HWND w = FocusedWindow();
  if (!w || IsWindowUnicode(w)) return {};
  char name[257] = {};
  AnsiString cls(name, static_cast<std::size_t>(GetClassNameA(w, name, 256)));
  char text[257] = {};
  int n = 0;
  DWORD process = 0;
  const DWORD owner = GetWindowThreadProcessId(w, &process);
  if (process == GetCurrentProcessId() && owner != GetCurrentThreadId()) {
    // Another thread of this program owns the control: perhaps the faulting one, waiting for
    // this report (a stack overflow is reported from a thread of its own), which cannot
    // answer a message then. It is asked with a bounded wait; no answer, no text.
    DWORD_PTR got = 0;
    if (SendMessageTimeoutA(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            kControlTextWaitMs, &got))
      n = static_cast<int>(std::min<DWORD_PTR>(got, 256));
  } else {
    n = GetWindowTextA(w, text, 256);
  }
  LONG style = GetWindowLongA(w, GWL_STYLE);
  return ShownControlText(cls, AnsiString(text, n > 0 ? static_cast<std::size_t>(n) : 0), (style & ES_MULTILINE) != 0,
                          (style & ES_PASSWORD) != 0);
}

}  // namespace errvane::flowos
