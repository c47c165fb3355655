#include "crashreport/intercept/ErrvaneEntry.h"

#include <atomic>

namespace errvane {

namespace {
std::atomic<TExceptionEntryHandler> gEntry{nullptr};
}

void SetExceptionEntryHandler(TExceptionEntryHandler handler) { gEntry.store(handler); }

TExceptionEntryHandler GetExceptionEntryHandler() { return gEntry.load(); }

bool CallExceptionEntry(const TErrvaneEntryCall& call) noexcept {
  TExceptionEntryHandler entry = gEntry.load();
  if (!entry) return true;
  try {
    return entry(call);
  } catch (...) {
    return true;
  }
}

}  // namespace errvane
