#include "crashreport/report/ErrvaneReportText.h"

namespace errvane {

// The portable build's threads carry no priority of the report's kind.
bool ReadThreadPriority(void*, std::int32_t&) { return false; }

}  // namespace errvane
