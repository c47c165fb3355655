#include "crashreport/report/ErrvaneSendProgress.h"

namespace errvane::sendos {
// No window messages here.
void PumpMessages() {}
}  // namespace errvane::sendos
