/*
 * Runs two dialogs around sending a report: one asks for the steps that led to the error, the
 * other shows delivery status and progress. The first is modal on the caller's thread and leaves
 * its text in the options. The send window normally gets a thread with its own message loop, while
 * with ProcessInFaultingThread it is a modeless window on the opener's thread. Opener and send
 * window share gSend: Open resets it, the window procedure stores the handle and signals Ready on
 * focus, and WM_DESTROY clears the handle again. Delivery then drives the window through messages.
 */
#include "crashreport/report/ErrvaneRequestDialogs.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneSendProgress.h"

namespace errvane {

namespace requestwin {

// Sent by Close so that EndDialog runs inside the window's own procedure, on the thread that owns
// the dialog.
constexpr UINT kEndSendWindow = WM_USER + 1234;

// Converts from the system's ANSI code page in two passes, the first of which only measures. Empty
// text returns early because MultiByteToWideChar treats a length of zero as an error; a failed
// measurement also gives an empty string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Falls back to the working options when the report has none and stores that choice in the report,
// so later callers, including the one that saves the typed steps, use the same object.
TErrvaneModuleOptions& Options() {
  if (!DialogReport().Options) DialogReport().Options = &WorkingOptions();
  return *DialogReport().Options;
}

bool OwnLook() { return (Options().DialogFlags & 0x40) != 0; }
// The own look's small caption is kept unless the report is presented in the MS style,
// whose windows all wear the system's normal caption.
bool OwnLookCaption() { return OwnLook() && DialogReportState().KindInForce != 2; }

// ---- Reproduce request -----------------------------------------------------------------------

INT_PTR CALLBACK ReproduceDialogProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      TErrvaneModuleOptions& o = Options();
      PrepareDialogFrame(w, false, OwnLookCaption(), (o.DialogFlags & 0x20) != 0, true);
      CreateDialogFonts(w);
      ::SetWindowTextW(w, Wide(o.GetExpandedText(123)).c_str());
      std::string prompt = o.GetExpandedText(124);
      SetDialogItemText(w, 100, prompt);
      SetDialogItemText(w, 2, o.GetExpandedText(125));
      SetDialogItemText(w, 101, o.ReproduceSteps);
      // The prompt and the button use the normal font, the edit field the fixed one. The prompt's
      // height is measured below in the same normal font, so the two must change together.
      for (int id : {100, 2})
        ::SendMessageW(::GetDlgItem(w, id), WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfNormal)), FALSE);
      ::SendMessageW(::GetDlgItem(w, 101), WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfFixed1)), FALSE);
      RECT r;
      ::GetWindowRect(w, &r);
      int ww = r.right - r.left, wh = r.bottom - r.top;
      // The window is as tall as its prompt needs: the text is measured at the window width less
      // 27 pixels (a 400 pixel window measures at 373), and the layout derives the new height and
      // the control rectangles from that.
      int p = MeasureTextHeight(DialogMeasurer(), dfNormal, prompt, ww - 27);
      TReproduceLayout l = LayoutReproduceDialog(ww, wh, p);
      ::SetWindowPos(w, nullptr, 0, 0, ww, l.WindowHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      for (auto [id, rect] : {std::pair{100, l.Prompt}, std::pair{101, l.Steps}, std::pair{2, l.OK}})
        ::SetWindowPos(::GetDlgItem(w, id), nullptr, rect.X, rect.Y, rect.W, rect.H, SWP_NOZORDER | SWP_NOACTIVATE);
      StartAutoClose(w);
      TErrvaneWorkArea area = DialogReportState().ReportWorkArea;
      // An empty stored work area means there is nothing to centre in, so the active monitor's
      // area is used. Centring comes after the resize, since it depends on the final height.
      if (area.Width() <= 0 || area.Height() <= 0) area = GetActiveMonitorWorkArea();
      CenterInRect(w, area);
      StartTopMostKeeper(w);
      ::SetFocus(::GetDlgItem(w, 101));
      // FALSE tells the dialog manager that the focus has been set here; TRUE would move it to the
      // default control.
      return FALSE;
    }
    case WM_COMMAND:
      // Edit fields report their changes through WM_COMMAND too, so typing keeps postponing the
      // automatic close.
      RestartAutoClose();
      // The button has the id 2, which is IDCANCEL. The dialog manager sends the same id for
      // Escape and for the close box, so one branch serves all three ways out.
      if (LOWORD(wParam) == 2) {
        // OK, Escape and closing all keep what was typed.
        Options().SetReproduceSteps(TrimText(GetDialogItemText(w, 101)));
        ::EndDialog(w, 0);
      }
      return TRUE;
    case WM_TIMER:
      return HandleDialogTimer(w, static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case WM_ACTIVATE:
      // The flag turns true on activation, painting or a frame message, so it stands for a window
      // that has really appeared and not for one that was only requested.
      DialogShowing = true;
      return FALSE;
    case WM_PAINT:
      DialogShowing = true;
      return FALSE;
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      DialogShowing = true;
      if (OwnLook()) {
        ::DefWindowProcW(w, msg, wParam, lParam);
        // The standard frame is drawn first and the own caption goes over it. WM_NCACTIVATE
        // carries the active state in wParam; WM_NCPAINT has none, so the caption is then painted
        // as active.
        bool painted = PaintDialogCaption(msg, msg == WM_NCACTIVATE ? wParam != 0 : true,
                                          Options().GetExpandedText(123), w, true, false);
        ::SetWindowLongPtrW(w, DWLP_MSGRESULT, TRUE);
        // The message result set above counts only if TRUE is returned. With FALSE the dialog
        // manager handles the message itself, so an unpainted caption falls back to the system's.
        return painted ? TRUE : FALSE;
      }
      return FALSE;
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_KEYDOWN: case WM_NOTIFY:
      RestartAutoClose();
      return FALSE;
    case WM_DESTROY:
      // Undoes what WM_INITDIALOG started: both timers' work and the fonts, which the controls use
      // until the window goes.
      StopAutoClose(w);
      StopTopMostKeeper(w);
      DeleteDialogFonts();
      return FALSE;
    default:
      return FALSE;
  }
}

// ---- Send window --------------------------------------------------------------------------------

struct TSendWindowShared {
  // Written on the window's thread and read by the opener, hence atomic.
  std::atomic<HWND> Window{nullptr};
  std::atomic<bool> FocusReceived{false};
  HANDLE Ready = nullptr;  // set when the window has the focus or could not be made
  HBITMAP Bitmap = nullptr;
};
// One instance serves the whole process, so it describes a single send window at a time.
TSendWindowShared gSend;

INT_PTR CALLBACK SendDialogProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Both ways of creating the window pass Open's inFront here as 1 or 0.
      bool inFront = lParam != 0;
      TErrvaneModuleOptions& o = Options();
      PrepareDialogFrame(w, !inFront, OwnLookCaption(), inFront && (o.DialogFlags & 0x20), true);
      CreateDialogFonts(w);
      // The handle has to be stored before the focus is taken below: WM_SETFOCUS releases the
      // opener, which reads this field straight away.
      gSend.Window = w;
      ::SetWindowTextW(w, Wide(o.GetExpandedText(110)).c_str());
      ::SendMessageW(::GetDlgItem(w, 100), WM_SETFONT, reinterpret_cast<WPARAM>(DialogFontHandle(dfNormal)), FALSE);
      ::SendMessageW(::GetDlgItem(w, 101), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
      gSend.Bitmap = static_cast<HBITMAP>(LoadReporterBitmap("Errvane_Send"));
      TErrvaneWorkArea area = DialogReportState().ReportWorkArea;
      if (area.Width() <= 0 || area.Height() <= 0) area = GetActiveMonitorWorkArea();
      if (inFront) {
        CenterInRect(w, area);
        StartTopMostKeeper(w);
      } else {
        // A window that is not in front goes to the lower right corner of the work area. With a
        // right edge of 1920, a bottom edge of 1040 and a window of 300 by 100, its origin is
        // 1620, 940.
        RECT r;
        ::GetWindowRect(w, &r);
        ::SetWindowPos(w, nullptr, area.Right - (r.right - r.left), area.Bottom - (r.bottom - r.top), 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // The opener waits for the focus: the window takes it at once.
      ::SetForegroundWindow(w);
      ::SetFocus(w);
      return FALSE;
    }
    case WM_SETFOCUS:
      gSend.FocusReceived = true;
      // Lets Open return. The event exists only once Open has got past its checks, hence the test.
      if (gSend.Ready) ::SetEvent(gSend.Ready);
      return FALSE;
    case WM_ACTIVATE:
      DialogShowing = true;
      return FALSE;
    case WM_PAINT: {
      DialogShowing = true;
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even without a bitmap, because they validate the update
      // region; otherwise WM_PAINT would keep coming.
      HDC dc = ::BeginPaint(w, &ps);
      if (gSend.Bitmap) DrawTransparentBitmap(dc, gSend.Bitmap, 8, 8, 32, 32);
      ::EndPaint(w, &ps);
      return TRUE;
    }
    case WM_NCPAINT:
    case WM_NCACTIVATE:
      DialogShowing = true;
      if (OwnLook()) {
        ::DefWindowProcW(w, msg, wParam, lParam);
        PaintDialogCaption(msg, msg == WM_NCACTIVATE ? wParam != 0 : true, Options().GetExpandedText(110), w, true,
                           false);
        ::SetWindowLongPtrW(w, DWLP_MSGRESULT, TRUE);
        return TRUE;
      }
      return FALSE;
    case WM_TIMER:
      return HandleDialogTimer(w, static_cast<unsigned>(wParam)) ? TRUE : FALSE;
    case kEndSendWindow:
      ::EndDialog(w, 0);
      return TRUE;
    case WM_DESTROY:
      StopTopMostKeeper(w);
      DeleteDialogFonts();
      // The bitmap belongs to the window from WM_INITDIALOG until here. Clearing both fields keeps
      // a later paint or Open from meeting stale handles.
      if (gSend.Bitmap) ::DeleteObject(gSend.Bitmap);
      gSend.Bitmap = nullptr;
      gSend.Window = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

HINSTANCE ResourceModule() { return static_cast<HINSTANCE>(ReporterResourceModule()); }

// DialogBoxParamW runs its own message loop and returns only when the dialog ends, so the window
// stays responsive while delivery blocks on the network. The thread's parameter is passed on as
// the dialog's lParam.
DWORD WINAPI SendDialogThread(LPVOID param) {
  DialogShowing = false;
  INT_PTR rc = ::DialogBoxParamW(ResourceModule(), L"Errvane_SERVER", nullptr, SendDialogProc,
                                 reinterpret_cast<LPARAM>(param));
  (void)rc;
  DialogShowing = false;
  // A window that could not be made never takes the focus: the opener stops waiting.
  if (gSend.Ready) ::SetEvent(gSend.Ready);
  return 0;
}

class TReporterSendWindow : public TErrvaneSendWindow {
 public:
  // Returns the window handle, or null when no window is wanted or none could be made; callers
  // must be ready for null. Resetting the shared state comes first, so nothing of an earlier
  // window is mistaken for this one.
  void* Open(bool inFront) override {
    TErrvaneModuleOptions& o = Options();
    gSend.Window = nullptr;
    gSend.FocusReceived = false;
    // Needs bit 0x01 of SendOptions, a mail or web mode to deliver with, a GUI application and no
    // earlier dialog failure.
    bool shown = (o.SendOptions & 0x01) && (o.MailMode != 0 || o.WebMode != 0) && DialogReport().GUIApplication &&
                 !DialogReportState().DialogFailed;
    if (!shown) {
      // DialogShowing becomes true here although no window exists, so it must not be read as proof
      // of one.
      DialogShowing = true;
      return nullptr;
    }
    // The progress bar's window class must be registered before the dialog is created, or creating
    // its control fails.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&icc);
    // A manual-reset event, created once and reused. It stays signalled after a window has taken
    // the focus, so without the reset the next Open would not wait at all.
    if (!gSend.Ready) gSend.Ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(gSend.Ready);
    // The window is created synchronously on this thread, so there is nothing to wait for; its
    // messages are handled only when this thread pumps them.
    if (ProcessInFaultingThread) {
      DialogShowing = false;
      HWND w = ::CreateDialogParamW(ResourceModule(), L"Errvane_SERVER", nullptr, SendDialogProc, inFront ? 1 : 0);
      if (!w) return nullptr;
      ::ShowWindow(w, SW_SHOW);
      return w;
    }
    // Started suspended so that the raised priority is in force before the thread runs its first
    // instruction.
    HANDLE thread = ::CreateThread(nullptr, 0, SendDialogThread, reinterpret_cast<LPVOID>(inFront ? 1 : 0),
                                   CREATE_SUSPENDED, nullptr);
    if (!thread) return nullptr;
    ::SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    ::ResumeThread(thread);
    // At most a bounded wait: a window that never gets the focus does not hold delivery.
    HANDLE waits[2] = {gSend.Ready, thread};
    ::WaitForMultipleObjects(2, waits, FALSE, kSendWindowFocusWaitMs);
    ::CloseHandle(thread);
    // Null if the dialog failed or has already closed. After a time-out it is the handle of a
    // window still without focus, provided WM_INITDIALOG has stored it.
    return gSend.Window.load();
  }
  // SendMessageW returns only after the window has handled the text, so the temporary wide string
  // lives long enough even across threads.
  void SetStatusText(void* window, const std::string& text) override {
    ::SendMessageW(::GetDlgItem(static_cast<HWND>(window), 100), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }
  // Clamped to the range of 0 to 100 that WM_INITDIALOG gives the bar.
  void SetBarPosition(void* window, int percent) override {
    ::SendMessageW(::GetDlgItem(static_cast<HWND>(window), 101), PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
  }
  // The IsWindow test makes a null or already closed handle harmless to pass. EndDialog only ends
  // the modal loop, so the window may outlast this call for a moment.
  void Close(void* window) override {
    if (::IsWindow(static_cast<HWND>(window))) ::SendMessageW(static_cast<HWND>(window), kEndSendWindow, 0, 0);
  }
  // DestroyWindow works only on the thread that created the window, so this suits a window that
  // Open made on the calling thread; one run by SendDialogThread ends through Close.
  void Destroy(void* window) override {
    if (::IsWindow(static_cast<HWND>(window))) ::DestroyWindow(static_cast<HWND>(window));
  }
};

}  // namespace requestwin

using namespace requestwin;

TErrvaneSendWindow* ReporterSendWindow() {
  // A function-local static, so callers share one object and never own it.
  static TReporterSendWindow window;
  return &window;
}

void RegisterSendProgressWindow() { SetSendWindow(ReporterSendWindow()); }

// Asks only when the report includes the section of bit 0x02, the application has a GUI, the
// report is no duplicate and it will be sent or kept in the log file. Blocks until the dialog
// ends.
void ShowReproduceDialog() {
  TErrvaneModuleOptions& o = Options();
  TErrvaneDialogState& s = DialogReportState();
  if (!(o.LogSections & 0x02) || !DialogReport().GUIApplication || DialogReport().IsDuplicate ||
      !(s.SendChecked || o.KeepLogFile) || s.DialogFailed)
    return;
  DialogShowing = false;
  ::DialogBoxParamW(ResourceModule(), L"Errvane_REQUEST", nullptr, ReproduceDialogProc, 0);
  DialogShowing = false;
}

}  // namespace errvane
