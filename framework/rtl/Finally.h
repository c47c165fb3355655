// An action run when a scope ends, however it ends: the try-finally of code that must clean
// up on every path. The action's own errors are dropped so that they never hide the error
// that is ending the scope; Dismiss() cancels the action once the work has succeeded.
#pragma once

#include <utility>

namespace fw {

template <typename F>
class TFinally {
 public:
  explicit TFinally(F f) : f_(std::move(f)) {}
  ~TFinally() {
    if (dismissed_) return;
    try {
      f_();
    } catch (...) {
    }
  }
  void Dismiss() { dismissed_ = true; }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F f_;
  bool dismissed_ = false;
};

}  // namespace fw
