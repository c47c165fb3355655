#include <unistd.h>

#include "crashreport/intercept/ErrvaneLastChance.h"

namespace errvane::lastos {

// No last-chance filter here: processor faults end the process the platform's way.
void SetFilter() {}
void RestoreFilter() {}
void ReserveHandlerStack() {}
bool StartAgain(const char*) { return false; }
void TerminateNow(std::uint32_t code) { _exit(static_cast<int>(code)); }

}  // namespace errvane::lastos
