// Mailing the report over SMTP: through a configured server (optionally logging in with
// AUTH LOGIN) or straight to each recipient's mail exchanger, as a MIME multipart message
// with the report's files attached. Each recipient gets a dialogue of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "crashreport/report/ErrvaneSockets.h"

namespace errvane {

inline constexpr const char* kSMTPBoundary = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";
// The longest line SMTP carries (without its line break).
inline constexpr std::size_t kMaxSMTPLine = 998;

class TErrvaneClientSMTP : public TErrvaneClientSocket {
 public:
  TErrvaneClientSMTP(const std::string& host, int timeoutMs, std::uint16_t port);
  // Connects and expects the greeting 220.
  void Connect() override;
  // Reads one reply; true when its leading number is one of codes.
  bool CheckReply(std::initializer_list<std::uint16_t> codes);
  // Sends text (CR LF added unless it ends with one) and checks the reply; raises the
  // socket error on a short send or a refused reply; an empty text sends nothing and
  // returns false. A secret line (a user name or password) is logged as "***".
  bool SendCommand(const std::string& text, std::initializer_list<std::uint16_t> codes, bool secret = false);
};

// True when an SMTP reply is complete: its last line ends with a line break and has no
// "-" after its number.
bool SMTPReplyComplete(const std::string& received);

// What the message and the dialogue take from their surroundings (the defaults are the
// system's: registered owner or user name, host name, current time, bare file names).
struct TErrvaneSMTPEnvironment {
  std::string DisplayName;
  std::string GreetingName;
  std::string DateText;  // the "Date:" value
  std::string MessageId;  // the "Message-ID:" value without angle brackets
  int TimeoutMs = 30000;
  std::function<std::string(const std::string& path)> SentFileName;
  // The MIME name of the charset of 8-bit texts (the ANSI code page's when empty).
  std::string Charset;
};

// Runs of characters below 32 become one blank each.
std::string FoldControlChars(const std::string& text);
// The "From:" text: a plain address gets the quoted display name before it in angle
// brackets; an address holding a double quote or "<" stays as it is.
std::string SMTPSenderHeader(const std::string& sender, const std::string& displayName);
// The envelope address of a sender header text.
std::string SMTPEnvelopeAddress(const std::string& senderHeader);
// Quoted-printable (RFC 2045) with CR LF hard line breaks and lines of at most 76.
std::string EncodeQuotedPrintable(const std::string& text);
// An 8-bit header text as one or more encoded words; plain ASCII stays as it is.
std::string EncodeHeaderText(const std::string& text, const std::string& charset);
// Whether the text can travel as "7bit": no byte of 128 or more, no NUL, no line longer
// than kMaxSMTPLine.
bool IsSevenBitText(const std::string& text);
// Lone CR and lone LF become CR LF.
std::string NormalizeCRLF(const std::string& text);
// The MIME name of a code page's charset.
std::string CharsetOfCodePageName(unsigned codePage);
// The whole message as sent after DATA, ending with CR LF "." (the command's CR LF ends it);
// lines starting with "." have it doubled.
std::string BuildSMTPMessage(const std::string& senderHeader, const std::string& recipient,
                             const std::string& subject, const std::string& body,
                             const std::vector<std::string>& attachments, const TErrvaneSMTPEnvironment& env);

bool SendMailToRecipient(const std::string& sender, const std::string& server,
                         const std::vector<std::string>& attachments, const std::string& body,
                         const std::string& subject, const std::string& recipient, const std::string& password,
                         const std::string& user, std::uint16_t port, const TErrvaneSMTPEnvironment& env = {});
// True when at least one recipient took the message.
bool SendMailViaSMTP(bool straightToExchanger, const std::string& sender, const std::string& server,
                     const std::vector<std::string>& attachments, const std::string& body,
                     const std::string& subject, const std::string& recipients, const std::string& password,
                     const std::string& user, std::uint16_t port, const TErrvaneSMTPEnvironment& env = {});

// The system's facts the message uses by default.
std::string DefaultSenderDisplayName();

}  // namespace errvane
