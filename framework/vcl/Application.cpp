#include "framework/vcl/Application.h"

#include "framework/vcl/Win.h"

#include <exception>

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
  while (!terminated_) HandleMessage();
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
