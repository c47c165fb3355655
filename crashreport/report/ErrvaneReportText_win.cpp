/*
 * Reads a thread's scheduling priority through Win32 and turns the API's error value into a false
 * result.
 */
#include "crashreport/report/ErrvaneReportText.h"

#include "framework/vcl/Win.h"

namespace errvane {

bool ReadThreadPriority(void* handle, std::int32_t& priority) {
  int p = GetThreadPriority(static_cast<HANDLE>(handle));
  if (p == THREAD_PRIORITY_ERROR_RETURN) return false;
  priority = p;
  return true;
}

}  // namespace errvane
