// TTimer: raises OnTimer every Interval milliseconds on the thread that enabled it, from
// its message loop (a window-message timer of a hidden window). Windows only.
#pragma once

#include <functional>

#include "framework/rtl/Components.h"

namespace fw {

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  Cardinal Interval() const { return interval_; }
  // Restarts the count; 0 stops the timer without clearing Enabled.
  void SetInterval(Cardinal ms);

  std::function<void(TObject* sender)> OnTimer;

 protected:
  virtual void Timer();

 private:
  friend struct TimerWindow;
  void UpdateTimer();
  bool enabled_ = true;
  Cardinal interval_ = 1000;
  bool running_ = false;
};

}  // namespace fw
