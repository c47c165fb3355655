/*
 * Supplies a null send window, since this platform has none.
 */
#include "crashreport/report/ErrvaneRequestDialogs.h"

namespace errvane {

TErrvaneSendWindow* ReporterSendWindow() { return nullptr; }

}  // namespace errvane
