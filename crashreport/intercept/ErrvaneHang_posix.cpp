// No windows and no thread suspension here: the detector finds no main window and waits.
#include "crashreport/intercept/ErrvaneHang.h"

#include <unistd.h>

namespace errvane {

bool WindowAnswersProbe(void*) { return true; }

bool ReportWatchedThreadHang(void*, std::uint32_t, std::uintptr_t, const char*) { return false; }

bool EndThreadAtOnce(std::uint32_t) { return false; }

void SleepHoldingNoLock(unsigned milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

}  // namespace errvane
