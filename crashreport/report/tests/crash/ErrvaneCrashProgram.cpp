// A small windowed program that carries the reporter and fails in a window's event handler,
// for the test that drives the reporter's dialogs from a second process:
//   ErrvaneCrashProgram.exe <folder> <box|ms|detailed|silent> [send] [restart|terminate] [steps]
//                           [refused] [nowindow] [brokenlog]
// The words choose the dialog kind ("silent": none) and what it offers: "send" a web delivery (replaced by a
// recorder: nothing leaves the machine), "restart"/"terminate" the terminate control from
// the first report on, "steps" the box and request for the steps to reproduce. "refused":
// the web server answers the upload with a redirect (the reporter's own upload-error path
// reports it, as after a real answer); "nowindow": no send-progress window; "brokenlog": the
// report log cannot be written, a failure of the reporter's own that its internal error
// routine takes. Started under the development environment's name the reporter installs no
// hooks there, so the handler hands its exception to the reporter's entry itself.
//
// It leaves in the folder what the test checks: "started" when it starts, "restarted" when
// it is started again while "started" is there (the restart; it then ends at once),
// "after-output.txt" when the dialogs are over (whether the report will be sent),
// "log-saved.txt" when the report is in the log (and whether the screenshot file was already
// written then), "Screenshot.png" (a copy of the stored screenshot, taken when delivery
// runs), "delivered.txt" when delivery ran, "continued" when the program went on after the
// report, and its report log file.
//
// Its window is painted, and shows on the screen, before the program fails: the reporter's
// screenshot, taken as the exception is processed, has the window's colour in it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include <shellapi.h>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/tests/crash/ErrvaneCrashWindow.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"

namespace {

constexpr UINT kFailNow = WM_APP + 1;
std::filesystem::path gCrashFolder;
bool gCallTheEntry = false;

void CrashNote(const char* name, const std::string& text = {}) {
  std::ofstream(gCrashFolder / name, std::ios::binary | std::ios::app) << text;
}

// The event handler that fails: the framework's catch hands the exception to the reporter.
void FailInHandler() {
  try {
    throw fw::Exception(u"List index out of bounds (5).");
  } catch (...) {
    if (gCallTheEntry) {
      std::exception_ptr error = std::current_exception();
      ExceptionManager(&error, 0, 1, 0);
    } else {
      fw::Application().HandleException(nullptr);
    }
  }
  CrashNote("continued");
}

LRESULT CALLBACK CrashWindowProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kFailNow:
      FailInHandler();
      ::DestroyWindow(w);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(w, msg, wParam, lParam);
  }
}

// Paints the window and its button now, and handles messages until the screen shows them
// (a posted message is handled before the window's first paint, and the screen may follow
// the paint a little later): a point in the client area shows the window's colour, and one
// inside the button the button's face. Bounded only against a screen that never shows them
// (which leaves the test to find the picture without the window): a loaded machine may
// take many seconds to paint.
void WaitUntilShown(HWND w, COLORREF colour) {
  ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  using namespace errvane::crashtest;
  POINT client{kButtonLeft + kButtonWidth + 100, kButtonTop + kButtonHeight + 100};
  POINT button{kButtonLeft + 4, kButtonTop + kButtonHeight / 2};
  ::ClientToScreen(w, &client);
  ::ClientToScreen(w, &button);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  const DWORD end = ::GetTickCount() + 150000;
  for (;;) {
    HDC screen = ::GetDC(nullptr);
    bool shown = ::GetPixel(screen, client.x, client.y) == colour && ::GetPixel(screen, button.x, button.y) == face;
    ::ReleaseDC(nullptr, screen);
    if (shown || static_cast<int>(::GetTickCount() - end) >= 0) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
  }
}

// What delivery would send is only recorded: the way, the attached files, and the bytes of
// each (the flow packs the files into one archive and deletes it after sending).
void RecordDelivery(const char* way, const std::vector<std::string>& attachments) {
  // The stored screenshot, while it is there (the after-report steps delete it).
  std::error_code ec;
  std::filesystem::path shot(errvane::GetScreenshotFileName());
  if (std::filesystem::exists(shot, ec))
    std::filesystem::copy_file(shot, gCrashFolder / "Screenshot.png", std::filesystem::copy_options::overwrite_existing,
                               ec);
  std::string text = std::string(way) + "\n";
  for (const std::string& a : attachments) {
    text += a + "\n";
    std::ifstream in(a, std::ios::binary);
    CrashNote("delivered-files.bin", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  CrashNote("delivered.txt", text);
}

void ConfigureReporter(const std::vector<std::wstring>& words) {
  using namespace errvane;
  auto has = [&](const wchar_t* word) {
    for (const std::wstring& w : words)
      if (w == word) return true;
    return false;
  };
  TErrvaneModuleOptions& o = CurrentErrvaneOptions();
  o.SetOutputFolder(gCrashFolder.string());
  o.SetAutoCrashAction(0);
  o.SetAutoCloseSeconds(0);
  o.SetDialogKind(has(L"box") ? 1 : has(L"detailed") ? 3 : has(L"silent") ? 0 : 2);
  o.SetErrorsBeforeTerminate(0);
  // No terminate button unless asked for; the stored action stays as it was then.
  const std::uint8_t stored = o.TerminateAction;
  o.SetTerminateAction(0);
  if (has(L"restart")) o.SetTerminateAction(2);
  else if (has(L"terminate")) o.SetTerminateAction(1);
  else o.SetStoredTerminateAction(stored);
  o.SetMailMode(0);
  o.SetWebMode(has(L"send") ? 1 : 0);
  o.SetLogSections(static_cast<std::uint8_t>(has(L"steps") ? o.LogSections | 0x02 : o.LogSections & ~0x02));

  TErrvaneDeliveryWays ways;
  if (has(L"refused")) {
    // As the reporter's own upload ends: the window closes, then the server's answer is
    // reported.
    ways.Web = [](const TErrvaneDeliveryReport&, int, const std::vector<std::string>&) {
      CloseSendWindow();
      CrashNote("upload-refused");
      return ReportUploadError(static_cast<int>(TErrvaneErrorCode::eeWebHTTPError), "HTTP", 302, "Found");
    };
  } else {
    ways.Web = [](const TErrvaneDeliveryReport&, int, const std::vector<std::string>& attachments) {
      RecordDelivery("web", attachments);
      return true;
    };
  }
  if (has(L"nowindow")) o.SetSendOptions(static_cast<std::uint16_t>(o.SendOptions & ~0x01u));
  ways.SMTP = [](bool, const std::string&, const std::string&, const std::vector<std::string>& attachments,
                 const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                 std::uint16_t) {
    RecordDelivery("smtp", attachments);
    return true;
  };
  ways.MAPI = [](const std::string&, const std::string&, const std::string&,
                 const std::vector<std::string>& attachments) {
    RecordDelivery("mapi", attachments);
    return true;
  };
  ways.Shell = [](const std::string&, const std::string&, const std::string&, const std::string&) {
    RecordDelivery("shell", {});
    return true;
  };
  ways.MessageBox = [](const std::string& caption, const std::string& text, std::uint32_t) {
    CrashNote("delivery-message.txt", caption + "\n" + text + "\n");
  };
  SetDeliveryWays(ways);

  // When the dialogs are over: whether the flow will send; when the report is in the log:
  // whether the screenshot file was written before it.
  static auto handlers = std::make_shared<TErrvaneEventHandlers>();
  handlers->OnExceptionActionNotify = [](TErrvaneExceptionRecord&, int action, bool& flag) {
    // The ending was asked for (terminate or restart): the flow carries it out next.
    if (action == 8) CrashNote("ending");
    if (action == 1) CrashNote("after-output.txt", std::string("send=") + (WillSendReport() ? "1" : "0") + "\n");
    if (action == kLogActionAfterSaving) {
      std::error_code ec;
      bool shot = std::filesystem::exists(GetScreenshotFileName(), ec);
      CrashNote("log-saved.txt", std::string("saved=") + (flag ? "1" : "0") + " screenshot=" + (shot ? "1" : "0") + "\n");
    }
  };
  RegisterEventHandlers(handlers);

  if (has(L"brokenlog")) {
    // Shows the report as the reporter's own handler does; storing it fails.
    class TBrokenLogHandler : public TErrvaneReportHandler {
     public:
      explicit TBrokenLogHandler(TErrvaneReportHandler& shown) : shown_(shown) {}
      void Notify(const TErrvaneReport& report, bool handled, bool& handleReport) override {
        shown_.Notify(report, handled, handleReport);
      }
      bool ShowReport(const TErrvaneReport& report, TErrvaneOutput output, std::uint8_t& dialogState) override {
        return shown_.ShowReport(report, output, dialogState);
      }
      void StoreReport(const TErrvaneReport&) override {
        CrashNote("store-failed");
        throw fw::Exception(u"The report log is damaged.");
      }

     private:
      TErrvaneReportHandler& shown_;
    };
    static TBrokenLogHandler broken(ReportHandler());
    SetReportHandler(&broken);
  }
}

// The program's own pointer over its window: a 16 x 16 square of pure green with its hot
// spot at the top left (the rest of the 32 x 32 cursor transparent), a colour nothing else
// on the test's screen has, so that the test finds it in the stored screenshot.
HCURSOR MakeGreenCursor() {
  constexpr int kSize = 32, kSquare = 16;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kSize;
  bi.bmiHeader.biHeight = -kSize;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  // The AND mask: 0 (opaque) on the square, 1 (the screen shows through) elsewhere; the
  // colour is black, which leaves the screen as it is, outside the square.
  std::vector<std::uint8_t> mask(kSize * kSize / 8, 0xFF);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      bool inside = x < kSquare && y < kSquare;
      pixels[y * kSize + x] = inside ? 0xFF00FF00u : 0;
      if (inside) mask[static_cast<std::size_t>(y * kSize + x) / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
    }
  HBITMAP andMask = ::CreateBitmap(kSize, kSize, 1, 1, mask.data());
  ICONINFO info{};
  info.fIcon = FALSE;
  info.xHotspot = 0;
  info.yHotspot = 0;
  info.hbmMask = andMask;
  info.hbmColor = colour;
  HCURSOR cursor = ::CreateIconIndirect(&info);
  ::DeleteObject(andMask);
  ::DeleteObject(colour);
  return cursor;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  gCrashFolder = argv[1];
  std::vector<std::wstring> words(argv + 2, argv + argc);
  ::LocalFree(argv);
  // Every run of the program leaves its process id, so that a restart that did not note
  // itself still shows whether the second process ran at all.
  CrashNote("runs", std::to_string(::GetCurrentProcessId()) + "\n");
  // The restart starts the same command line again: the second run only notes itself.
  if (std::filesystem::exists(gCrashFolder / "started")) {
    CrashNote("restarted");
    return 0;
  }
  CrashNote("started");
  // A screenshot an earlier run left in the temporary folder is not this run's.
  std::error_code ec;
  std::filesystem::remove(errvane::GetScreenshotFileName(), ec);

  errvane::StartReporter();
  gCallTheEntry = errvane::IsInsideIDE();
  if (!errvane::ReporterFlags().Active) {
    CrashNote("inactive");
    return 3;
  }
  ConfigureReporter(words);
  // Whatever the reporter leaves to the framework is not shown a second time.
  fw::Application().OnException = [](fw::TObject*, const std::exception_ptr&) {};

  using namespace errvane::crashtest;
  const COLORREF colour = RGB(kWindowRed, kWindowGreen, kWindowBlue);
  WNDCLASSW wc{};
  wc.lpfnWndProc = CrashWindowProc;
  wc.hInstance = instance;
  HCURSOR green = MakeGreenCursor();
  wc.hCursor = green ? green : ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = ::CreateSolidBrush(colour);
  wc.lpszClassName = L"ErrvaneCrashTestWindow";
  ::RegisterClassW(&wc);
  HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"Errvane crash test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                             kWindowWidth, kWindowHeight, nullptr, nullptr, instance, nullptr);
  if (!w) return 4;
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"Fail", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, kButtonLeft, kButtonTop,
                                  kButtonWidth, kButtonHeight, w, nullptr, instance, nullptr);
  // The button has the keyboard focus when the program fails: the screenshot frames it.
  ::SetFocus(button);
  // The pointer rests over the window's empty client area, where the test looks for it.
  POINT pointer{kCursorLeft, kCursorTop};
  ::ClientToScreen(w, &pointer);
  ::SetCursorPos(pointer.x, pointer.y);
  if (green) ::SetCursor(green);
  WaitUntilShown(w, colour);
  ::PostMessageW(w, kFailNow, 0, 0);
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  return 0;
}
