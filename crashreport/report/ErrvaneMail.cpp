/*
 * Prepares report mails for both routes: a "mailto" command line, and the client settings for a
 * Simple MAPI send. The command is built from percent-encoded parts, and only the encoded body is
 * shortened to meet the length limit. For MAPI, the attachment text is split into paths and passed
 * on with settings taken from the exception being processed, or from the options in force when
 * there is none.
 */
#include "crashreport/report/ErrvaneMail.h"

#include <vector>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "framework/rtl/DateUtils.h"

namespace errvane {

// Works on single bytes: "a b" becomes "a%20b", and a line break becomes "%0D%0A". The unsigned
// cast matters because a signed char of 128 or more would be negative, fail the range test and
// give a wrong index into the digits.
std::string MailtoEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128)
      out += ch;
    else
      out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

std::string BuildMailtoCommand(const std::string& commandTemplate, const std::string& recipients,
                               const std::string& subject, const std::string& body, const std::string& reportText,
                               std::size_t maxLength) {
  // The recipients go in unencoded, so the commas between them survive.
  std::string head = "mailto:" + recipients + "?Subject=" + MailtoEncode(subject) + "&Body=";
  std::string encoded = MailtoEncode(body + "\r\n\r\n\r\n" + reportText);
  // How often the URL goes into the command, and what the command holds besides it.
  std::size_t uses = 0, rest = commandTemplate.size();
  for (std::size_t p = 0; (p = commandTemplate.find("%1", p)) != std::string::npos; p += 2) {
    ++uses;
    rest -= 2;
  }
  // A template without "%1" is returned unchanged; the test also keeps the division below from
  // dividing by zero.
  if (uses > 0) {
    // For the template `mail.exe "%1"` rest is 11, so a maxLength of 100 leaves room for a URL of
    // 88 characters and a command of 99. With a head of 40 characters, 48 remain for the body.
    std::size_t room = maxLength > rest + 1 ? (maxLength - rest - 1) / uses : 0;
    std::size_t bodyRoom = room > head.size() ? room - head.size() : 0;
    if (encoded.size() > bodyRoom) {
      std::size_t cut = bodyRoom;
      // Never inside an escape: back to its "%" when one of the last two characters is one.
      for (std::size_t k = 1; k <= 2 && k <= cut; ++k)
        if (encoded[cut - k] == '%') cut -= k;
      // Cutting "a%20b" at 3 would leave "a%2"; the step back to the "%" leaves "a".
      encoded.resize(cut);
    }
  }
  std::string url = head + encoded;
  std::string command;
  // The search goes on in the template, behind the placeholder, and not in the text already
  // inserted. An escape in the URL such as "%10" contains "%1" and would otherwise be replaced
  // too.
  for (std::size_t p = 0;;) {
    std::size_t q = commandTemplate.find("%1", p);
    if (q == std::string::npos) {
      command.append(commandTemplate, p, std::string::npos);
      break;
    }
    command.append(commandTemplate, p, q - p);
    command += url;
    p = q + 2;
  }
  return command;
}

void ReportMAPIError(const std::string& message) { ReportError(TErrvaneErrorCode::eeEmailMAPIError, message); }

TErrvaneMailClient MailClientOfCurrentOptions() {
  std::uint16_t sendOptions = 0;
  double time = 0;
  if (TErrvaneExceptionRecord* processed = CurrentExceptionPtr.load()) {
    // A record without options of its own falls back on the working options.
    sendOptions = processed->Options ? processed->Options->SendOptions : WorkingOptions().SendOptions;
    time = ProcessedExceptionTime();
  } else {
    try {
      sendOptions = CurrentErrvaneOptions().SendOptions;
    } catch (...) {
      // The reporter is not running (or this module has no entry): the options in force.
      sendOptions = WorkingOptions().SendOptions;
    }
    time = fw::Now();
  }
  TErrvaneMailClient client;
  client.ShowClientDialog = (sendOptions & 1u) != 0;
  // Everything is captured by value, since the function is called after this one has returned. The
  // time is fixed here, so all attachments of one mail are named with the same time.
  client.SentFileName = [sendOptions, time, computer = std::string(GetComputerNameText())](const std::string& path) {
    return DeliverySentFileName(path, sendOptions, computer, time);
  };
  return client;
}

bool SendMailViaMAPI(const std::string& recipients, const std::string& subject, const std::string& body,
                     const std::string& attachmentText) {
  std::vector<AnsiString> list;
  SplitString(attachmentText, ",;", false, false, list);
  return SendMAPIMail(recipients, subject, body, std::vector<std::string>(list.begin(), list.end()),
                      MailClientOfCurrentOptions());
}

}  // namespace errvane
