#include "framework/vcl/Application.h"

#include "framework/vcl/Win.h"

#include <exception>

#include "framework/rtl/SysUtils.h"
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
}  // namespace

void HandleWindowProcException(std::exception_ptr error) {
  if (!PendingException()) PendingException() = error;
}

void RethrowPendingWindowProcException() { RethrowPending(); }

TApplication& Application() {
  static TApplication app;
  return app;
}

bool TApplication::ProcessMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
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
  while (!terminated_) {
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
}

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr error = std::current_exception();
  if (!error) return;
  if (TExceptionReporterHook hook = ExceptionReporterHook(); hook && !hook(1)) return;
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

THintWindow* TApplication::CreateHintWindow(TComponent* owner) {
  THintWindow* w = HintWindowClass ? HintWindowClass(owner) : new THintWindow(owner);
  w->SetColor(HintColor);
  return w;
}

}  // namespace fw
