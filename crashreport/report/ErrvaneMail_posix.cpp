/*
 * Supplies the two sending functions where Simple MAPI does not exist: both return false, and only
 * the MAPI one reports an internal error.
 */
#include "crashreport/report/ErrvaneMail.h"

namespace errvane {

// No mail client library here.
bool SendMAPIMail(const std::string&, const std::string&, const std::string&, const std::vector<std::string>&,
                  const TErrvaneMailClient&) {
  ReportMAPIError("Cannot open the MAPI dll.");
  return false;
}

bool SendMailViaShell(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace errvane
