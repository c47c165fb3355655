#include "crashreport/report/ErrvaneSendProgress.h"

#include "framework/vcl/Win.h"

namespace errvane::sendos {

// Takes, translates and dispatches the waiting messages; a WM_QUIT ends the loop without
// being dispatched.
void PumpMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) break;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace errvane::sendos
