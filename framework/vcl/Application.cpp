#include "framework/vcl/Application.h"

#include "framework/vcl/Win.h"

#include <exception>

#include "framework/rtl/FileStreams.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Forms.h"
#include "framework/vcl/HintWindow.h"

namespace fw {

namespace {
// An exception that escaped a window procedure: it cannot travel through the system's
// frames, so it waits here and the message loop raises it again.
std::exception_ptr& PendingException() {
  static std::exception_ptr pending;
  return pending;
}

void RethrowPending() {
  if (auto e = PendingException()) {
    PendingException() = nullptr;
    std::rethrow_exception(e);
  }
}

// Posted to the application window: bring the program to the front (a second instance
// showed or activated the window).
constexpr UINT kAppBringToFront = WM_APP + 0x3A1;
}  // namespace

void HandleWindowProcException(std::exception_ptr error) {
  if (!PendingException()) PendingException() = error;
}

void RethrowPendingWindowProcException() { RethrowPending(); }

TApplication& Application() {
  static TApplication app;
  return app;
}

// The application window: never shown. Showing or activating it (what a second instance
// does) brings the program's main form to the front instead.
struct AppWindowAccess {
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (!Application().hooks_.empty() && Application().handle_ == hwnd) {
      std::intptr_t result = 0;
      try {
        if (Application().RunHooks(msg, w, l, result)) return result;
      } catch (...) {
        HandleWindowProcException(std::current_exception());
        return 0;
      }
    }
    switch (msg) {
      case WM_WINDOWPOSCHANGING: {
        auto* wp = reinterpret_cast<WINDOWPOS*>(l);
        if (wp && (wp->flags & SWP_SHOWWINDOW)) {
          wp->flags &= ~SWP_SHOWWINDOW;
          PostMessageW(hwnd, kAppBringToFront, 0, 0);
        }
        return 0;
      }
      case WM_SHOWWINDOW:
        if (w) PostMessageW(hwnd, kAppBringToFront, 0, 0);
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(w) != WA_INACTIVE) PostMessageW(hwnd, kAppBringToFront, 0, 0);
        return 0;
      case WM_SYSCOMMAND:
        if ((w & 0xFFF0) == SC_RESTORE) {
          PostMessageW(hwnd, kAppBringToFront, 0, 0);
          return 0;
        }
        break;
      case WM_CLOSE:
        if (TCustomForm* main = Application().MainForm()) main->Close();
        return 0;
      case kAppBringToFront:
        try {
          Application().BringToFront();
        } catch (...) {
          HandleWindowProcException(std::current_exception());
        }
        return 0;
      case WM_NCDESTROY:
        if (Application().handle_ == hwnd) Application().handle_ = nullptr;
        break;
      default: break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }
};

namespace {
// The forms and data modules the application owns are the roots that another root's
// stream may name a component of ("DataModule1.Images").
TApplication* gLoadedRoots = nullptr;
TComponent* FindApplicationRoot(std::u16string_view name) {
  return gLoadedRoots ? gLoadedRoots->FindComponent(name) : nullptr;
}
}  // namespace

TApplication::TApplication() : TComponent(nullptr) {
  gLoadedRoots = this;
  RegisterFindGlobalComponent(FindApplicationRoot);
}

TApplication::~TApplication() {
  UnRegisterFindGlobalComponent(FindApplicationRoot);
  gLoadedRoots = nullptr;
  DestroyComponents();
  if (handle_) DestroyWindow(handle_);
}

void TApplication::Initialize() { Handle(); }

int TApplication::HookMainWindow(TWindowHook hook) {
  hooks_.emplace_back(++nextHookId_, std::move(hook));
  return nextHookId_;
}

void TApplication::UnhookMainWindow(int id) {
  for (auto it = hooks_.begin(); it != hooks_.end(); ++it)
    if (it->first == id) {
      hooks_.erase(it);
      return;
    }
}

bool TApplication::RunHooks(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result) {
  // A copy: a hook may unhook (itself or another) while the list is walked.
  const std::vector<std::pair<int, TWindowHook>> hooks = hooks_;
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    if (it->second && it->second(message, wParam, lParam, result)) return true;
  return false;
}

HWND__* TApplication::Handle() {
  if (handle_) return handle_;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!GetClassInfoExW(inst, reinterpret_cast<const wchar_t*>(kApplicationWindowClass), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AppWindowAccess::Proc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconW(inst, L"MAINICON");
    wc.lpszClassName = reinterpret_cast<const wchar_t*>(kApplicationWindowClass);
    SetLastError(ERROR_SUCCESS);
    if (!RegisterClassExW(&wc)) RaiseLastOSError();
  }
  // A small popup in the middle of the screen, never shown: message boxes it owns come up
  // centred there.
  int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
  handle_ = CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<const wchar_t*>(kApplicationWindowClass), WideCStr(title_),
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0, nullptr,
                            nullptr, inst, nullptr);
  if (!handle_) RaiseLastOSError();
  return handle_;
}

void TApplication::SetTitle(const UnicodeString& value) {
  title_ = value;
  if (handle_) SetWindowTextW(handle_, WideCStr(title_));
}

void TApplication::Created(TComponent* object) {
  auto* form = dynamic_cast<TCustomForm*>(object);
  if (!form) return;
  if (!mainForm_) mainForm_ = form;
  form->DoCreate();
}

void TApplication::FormDestroyed(TCustomForm* form) {
  if (form == mainForm_) mainForm_ = nullptr;
}

bool TApplication::ProcessMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  bool handled = false;
  if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && msg.hwnd) {
    if (TCustomForm* form = FormOfWindow(msg.hwnd)) handled = form->PreProcessMessage(&msg);
  }
  if (!handled) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  RethrowPending();
  return true;
}

void TApplication::ProcessMessages() {
  RethrowPending();
  while (ProcessMessage()) {
  }
}

void TApplication::HandleMessage() {
  if (!ProcessMessage()) {
    WaitMessage();
  }
}

void TApplication::Run() {
  Handle();
  if (mainForm_ && ShowMainForm && !terminated_) mainForm_->Show();
  while (!terminated_) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

namespace {

// Set while HandleException runs in this thread: the reporter has seen its exception already,
// so a ShowException inside it (ours, or one the program's OnException calls) does not ask
// again.
thread_local int gInsideHandleException = 0;

struct TInsideHandleException {
  TInsideHandleException() { ++gInsideHandleException; }
  ~TInsideHandleException() { --gInsideHandleException; }
  TInsideHandleException(const TInsideHandleException&) = delete;
  TInsideHandleException& operator=(const TInsideHandleException&) = delete;
};

}  // namespace

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr error = std::current_exception();
  if (!error) return;
  if (TExceptionReporterHook hook = ExceptionReporterHook(); hook && !hook(1)) return;
  TInsideHandleException inside;
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return;
  } catch (...) {
  }
  if (OnException)
    OnException(sender, error);
  else
    ShowException(error);
}

void TApplication::ShowException(const std::exception_ptr& error) {
  if (!error) throw EInvalidOperation(u"No exception to show");
  // A program that shows an exception itself lets the reporter have it first, as the message
  // loop does. The reporter reads the current exception, so this one is made current for it.
  if (TExceptionReporterHook hook = ExceptionReporterHook(); hook && error && gInsideHandleException == 0) {
    bool leftToUs = true;
    try {
      std::rethrow_exception(error);
    } catch (...) {
      leftToUs = hook(1);
    }
    if (!leftToUs) return;
  }
  std::string message = "Unknown exception.";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  std::u16string text = FromUtf8(message);
  MessageBoxW(GetActiveWindow(), WideCStr(text), L"Error", MB_OK | MB_ICONSTOP);
}

void TApplication::Terminate() {
  terminated_ = true;
  PostQuitMessage(0);
}

bool TApplication::Active() const {
  HWND active = GetActiveWindow();
  return active != nullptr;
}

void TApplication::Minimize() {
  if (mainForm_ && mainForm_->HandleAllocated() && !IsIconic(mainForm_->Handle()))
    ShowWindow(mainForm_->Handle(), SW_MINIMIZE);  // the form reports it (MainFormMinimized)
}

void TApplication::Restore() {
  if (mainForm_ && mainForm_->HandleAllocated() && IsIconic(mainForm_->Handle()))
    ShowWindow(mainForm_->Handle(), SW_RESTORE);  // the form reports it (MainFormRestored)
}

bool TApplication::Minimized() const {
  return mainForm_ && mainForm_->HandleAllocated() && IsIconic(mainForm_->Handle());
}

void TApplication::MainFormMinimized() {
  if (OnMinimize) OnMinimize(this);
}

void TApplication::MainFormRestored() {
  if (OnRestore) OnRestore(this);
}

void TApplication::BringToFront() {
  if (!mainForm_) return;
  Restore();
  if (!mainForm_->Visible()) mainForm_->Show();
  // A disabled main form has a modal window in front of it: that one comes forward.
  HWND target = mainForm_->Handle();
  if (!IsWindowEnabled(target)) {
    HWND popup = GetLastActivePopup(target);
    if (popup && IsWindowVisible(popup) && IsWindowEnabled(popup)) target = popup;
  }
  if (GetForegroundWindow() != target) SetForegroundWindow(target);
  SetActiveWindow(target);
  BringWindowToTop(target);
}

int TApplication::MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags) {
  HWND owner = Handle();
  HWND active = GetActiveWindow();
  TTaskWindowList disabled = DisableTaskWindows(nullptr);
  const UnicodeString& title = caption.empty() ? title_ : caption;
  int answer = MessageBoxW(owner, WideCStr(text), WideCStr(title), flags);
  EnableTaskWindows(disabled);
  if (active && IsWindow(active)) SetActiveWindow(active);
  return answer;
}

THintWindow* TApplication::CreateHintWindow(TComponent* owner) {
  THintWindow* w = HintWindowClass ? HintWindowClass(owner) : new THintWindow(owner);
  w->SetColor(HintColor);
  return w;
}

}  // namespace fw
