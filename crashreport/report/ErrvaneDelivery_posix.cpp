#include "crashreport/report/ErrvaneDelivery.h"

#include <thread>

namespace errvane::deliveryos {

// No message boxes here.
void ShowMessage(const std::string&, const std::string&, std::uint32_t) {}

void RunInBackground(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace errvane::deliveryos
