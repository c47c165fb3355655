#include "crashreport/report/ErrvaneDelivery.h"

#include <thread>

#include "framework/vcl/Win.h"

#include "crashreport/intercept/ErrvaneThreads.h"

namespace errvane::deliveryos {

// No owner window: the box stands on its own, top-most.
void ShowMessage(const std::string& caption, const std::string& text, std::uint32_t flags) {
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), flags);
}

void RunInBackground(std::function<void()> work) {
  // The sender is the reporter's own thread, not one of the program's.
  TOwnThreadScope own;
  std::thread([work = std::move(work)] {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    work();
  }).detach();
}

}  // namespace errvane::deliveryos
