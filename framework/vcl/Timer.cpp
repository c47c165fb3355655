#include "framework/vcl/Timer.h"

#include "framework/vcl/Win.h"

#include <exception>
#include <set>

namespace fw {

void HandleWindowProcException(std::exception_ptr error);  // Application.cpp

// One hidden message-only window per thread carries the timers; a timer's identifier is
// its address, looked up among the live timers before it is called.
struct TimerWindow {
  // Kept to the end of the process: a timer may be freed after the thread's own objects
  // are gone (forms owned by the application object go last).
  static std::set<TTimer*>& Live() {
    thread_local auto* live = new std::set<TTimer*>;
    return *live;
  }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_TIMER) {
      auto* t = reinterpret_cast<TTimer*>(w);
      // An exception must not cross the system's frames: the message loop raises it.
      try {
        if (Live().contains(t)) t->Timer();
      } catch (...) {
        HandleWindowProcException(std::current_exception());
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  static HWND Get() {
    thread_local HWND window = nullptr;
    if (!window) {
      static const wchar_t* kClass = L"FwTimerWindow";
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      if (!GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
      }
      window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    return window;
  }
};

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  TimerWindow::Live().insert(this);
  UpdateTimer();
}

TTimer::~TTimer() {
  TimerWindow::Live().erase(this);
  if (running_) KillTimer(TimerWindow::Get(), reinterpret_cast<UINT_PTR>(this));
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  UpdateTimer();
}

void TTimer::SetInterval(Cardinal ms) {
  if (ms == interval_) return;
  interval_ = ms;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  HWND w = TimerWindow::Get();
  if (running_) KillTimer(w, reinterpret_cast<UINT_PTR>(this));
  running_ = false;
  if (enabled_ && interval_ > 0) running_ = SetTimer(w, reinterpret_cast<UINT_PTR>(this), interval_, nullptr) != 0;
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

}  // namespace fw
