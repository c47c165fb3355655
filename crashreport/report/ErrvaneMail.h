// Mailing the report through the user's own mail client: Simple MAPI with the report
// archive attached, and, when that fails, the client's "mailto" command (no attachments).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace errvane {

class TErrvaneModuleOptions;

// Command lines stay below this length (the system's limit is a little higher).
inline constexpr std::size_t kMaxMailtoCommand = 32000;

// "-", "0"-"9", "A"-"Z", "a"-"z" and bytes of 128 or more stay; every other byte becomes
// "%XX".
std::string MailtoEncode(const std::string& text);
// The command line: `commandTemplate` with every "%1" replaced by
//   "mailto:" recipients "?Subject=" subject "&Body=" (body CR LF CR LF CR LF reportText),
// the encoded body cut at a whole escape so that the command stays below `maxLength`.
std::string BuildMailtoCommand(const std::string& commandTemplate, const std::string& recipients,
                               const std::string& subject, const std::string& body, const std::string& reportText,
                               std::size_t maxLength = kMaxMailtoCommand);

// Where the mail client's library and the mailto command come from (the registry when
// empty: tests give their own).
struct TErrvaneMailClient {
  std::function<std::string(const std::string& path)> SentFileName;  // bare file name when empty
  bool ShowClientDialog = false;  // SendOptions bit 0
};

bool SendMAPIMail(const std::string& recipients, const std::string& subject, const std::string& body,
                  const std::vector<std::string>& attachments, const TErrvaneMailClient& client = {});
// The client settings of the options in force: those of the exception being processed, else
// the running module's. The client's own send dialog when SendOptions bit 0 asks for it;
// files under their sent names (computer name and the exception's date-time when asked).
TErrvaneMailClient MailClientOfCurrentOptions();
// The internal-error dump's way: the attachment text is split at "," and ";".
bool SendMailViaMAPI(const std::string& recipients, const std::string& subject, const std::string& body,
                     const std::string& attachmentText);
// Starts the mailto command and waits until the mail program ends.
bool SendMailViaShell(const std::string& recipients, const std::string& subject, const std::string& body,
                      const std::string& reportText);
void ReportMAPIError(const std::string& message);

}  // namespace errvane
