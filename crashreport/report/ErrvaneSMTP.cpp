/*
 * Delivers a report by SMTP, either through a configured server or straight to each recipient's
 * mail exchanger. SendMailViaSMTP expands the texts and splits the recipient list;
 * SendMailToRecipient then opens one connection per recipient, builds the MIME message and walks
 * through the commands in their fixed order. The client checks every reply against the codes
 * allowed for that command and raises a socket error with the dialogue log on a mismatch. Those
 * errors are caught per recipient, recorded and turned into a false result.
 */
#include "crashreport/report/ErrvaneSMTP.h"
#include "crashreport/intercept/ErrvaneDebugInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneDNS.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

namespace smtp_detail {


// Accepts both kinds of separator; a path that ends in one gives an empty name.
std::string BareName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The extension includes its dot and is looked for in the bare name, so a dot in a directory name
// does not count: "a.b/file" has none. Only ASCII letters are raised.
std::string UpperExt(const std::string& path) {
  std::string name = BareName(path);
  std::size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return ext;
}

}  // namespace smtp_detail

// ---- The client ---------------------------------------------------------------------------

bool SMTPReplyComplete(const std::string& r) {
  // A reply may span lines, where a hyphen after the code announces more. "250-SIZE" alone is
  // incomplete, but once "250 OK" and its line end follow, the last line has no hyphen and the
  // reply is whole. Text that does not end in LF is still arriving.
  if (r.empty() || r.back() != '\n') return false;
  std::size_t end = r.size() - 1;
  if (end > 0 && r[end - 1] == '\r') --end;
  std::size_t start = r.rfind('\n', end == 0 ? 0 : end - 1);
  start = (start == std::string::npos || start >= end) ? 0 : start + 1;
  std::string last = r.substr(start, end - start);
  std::size_t digits = 0;
  while (digits < last.size() && last[digits] >= '0' && last[digits] <= '9') ++digits;
  return !(digits < last.size() && last[digits] == '-');
}

TErrvaneClientSMTP::TErrvaneClientSMTP(const std::string& host, int timeoutMs, std::uint16_t port)
    : TErrvaneClientSocket(host, timeoutMs, true, port) {
  ReplyComplete = SMTPReplyComplete;
}

// The server speaks first. Its 220 greeting must be consumed here, or each later command would be
// checked against the reply to the one before.
void TErrvaneClientSMTP::Connect() {
  TErrvaneClientSocket::Connect();
  if (!CheckReply({220})) RaiseSocketError(Log);
}

// Consumes one reply and judges it by the number it starts with. At most nine digits are taken,
// which keeps strtol within a 32-bit long; an empty reply or one without a number fails.
bool TErrvaneClientSMTP::CheckReply(std::initializer_list<std::uint16_t> codes) {
  std::string reply = ReadReply();
  std::size_t n = 0;
  while (n < reply.size() && n < 9 && reply[n] >= '0' && reply[n] <= '9') ++n;
  if (n == 0) return false;
  long code = std::strtol(reply.substr(0, n).c_str(), nullptr, 10);
  for (std::uint16_t c : codes)
    if (code == c) return true;
  return false;
}

// Returns true on an expected reply and false only for empty text; a short send or any other reply
// ends in RaiseSocketError, so callers rarely see a plain false.
bool TErrvaneClientSMTP::SendCommand(const std::string& text, std::initializer_list<std::uint16_t> codes, bool secret) {
  if (text.empty()) return false;
  std::string line = text;
  // The line end is added only where missing. The message from BuildSMTPMessage ends in a lone
  // period, and this CR LF completes the end-of-data mark.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  int sent = SendText(line);
  if (sent == static_cast<int>(line.size())) {
    // The log becomes part of the error raised below, so credentials enter it as asterisks.
    Log += secret ? std::string("***\r\n") : line;
    ErrorLog.clear();
    if (CheckReply(codes)) return true;
  }
  RaiseSocketError(Log);
}

// ---- The message ----------------------------------------------------------------------------

std::string FoldControlChars(const std::string& text) {
  // Each run of control characters becomes one blank: "a", CR LF, "b" gives "a b". A value with
  // line breaks would otherwise start a new header line or a new command.
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

// A bare address is wrapped as a quoted name and an address in angle brackets. A sender that
// already contains a quote or an opening bracket is taken as a finished header.
std::string SMTPSenderHeader(const std::string& sender, const std::string& displayName) {
  if (sender.find('"') == std::string::npos && sender.find('<') == std::string::npos)
    return "\"" + displayName + "\" <" + FoldControlChars(sender) + ">";
  return FoldControlChars(sender);
}

// Undoes SMTPSenderHeader: in "N" <a@b>, with its quotes, the pattern is found at 2, the address
// starts at 5, and the last character, the closing bracket, is left off. Without the pattern the
// whole header serves as the address.
std::string SMTPEnvelopeAddress(const std::string& header) {
  std::size_t p = header.find("\" <");
  if (p == std::string::npos) return header;
  std::size_t start = p + 3;
  if (header.size() <= start) return {};
  return header.substr(start, header.size() - 1 - start);
}

// Decides whether the body can go out as "7bit". NUL, bytes from 128 up and lines longer than
// kMaxSMTPLine rule it out; the count starts again at either CR or LF.
bool IsSevenBitText(const std::string& text) {
  std::size_t line = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c >= 128) return false;
    if (c == '\n' || c == '\r') {
      line = 0;
    } else if (++line > kMaxSMTPLine) {
      return false;
    }
  }
  return true;
}

// A lone CR and a lone LF each become CR LF, while an existing pair stays one line end and is not
// doubled.
std::string NormalizeCRLF(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeQuotedPrintable(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string src = NormalizeCRLF(text);
  std::string out;
  std::size_t col = 0;
  auto put = [&](const std::string& piece) {
    // Pieces are never split, so an escape such as "=3D" stays on one line: at column 73 its three
    // characters would reach 76, and a soft break goes in first.
    if (col + piece.size() > 75) {  // room for the soft break's "="
      out += "=\r\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  };
  for (std::size_t i = 0; i < src.size(); ++i) {
    auto c = static_cast<unsigned char>(src[i]);
    if (c == '\r' && i + 1 < src.size() && src[i + 1] == '\n') {
      out += "\r\n";
      col = 0;
      ++i;
      continue;
    }
    // Blanks and tabs at a line's end are encoded because mail systems may strip them. After
    // NormalizeCRLF a CR appears only as part of a line end, so testing for it is enough.
    bool lineEnd = i + 1 == src.size() || src[i + 1] == '\r';
    bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
    // A period at a line's start is encoded too, so that no line reads as the end of data.
    if (c == '.' && col == 0) plain = false;
    if (plain) {
      put(std::string(1, static_cast<char>(c)));
    } else {
      // High and low half of the byte in hexadecimal: an equals sign, 61 or 0x3D, becomes "=3D".
      put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
    }
  }
  return out;
}

// Pure ASCII text is returned unchanged. Otherwise the text becomes one or more encoded words,
// joined by a folded line end and blank that readers drop between neighbouring words.
std::string EncodeHeaderText(const std::string& text, const std::string& charset) {
  bool plain = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 128) plain = false;
  if (plain) return text;
  static const char kHex[] = "0123456789ABCDEF";
  std::string head = "=?" + charset + "?Q?";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += head + word + "?=";
    word.clear();
  };
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    std::string piece;
    // A real blank may not stand inside an encoded word; the underscore represents it.
    if (c == ' ')
      piece = "_";
    else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '*' ||
             c == '+' || c == '-' || c == '/')
      piece = std::string(1, ch);
    else
      piece = std::string{'=', kHex[c >> 4], kHex[c & 15]};
    // An encoded word may have 75 characters at most, closing "?=" included. With utf-8 the head
    // takes 10, which leaves 63 for the text.
    if (head.size() + word.size() + piece.size() + 2 > 75) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string CharsetOfCodePageName(unsigned cp) {
  switch (cp) {
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gb2312";
    case 949: return "ks_c_5601-1987";
    case 950: return "big5";
    case 65001: return "utf-8";
    case 28591: return "iso-8859-1";
    case 20127: return "us-ascii";
    default:
      // The Windows code pages 1250 to 1258 are named after their number, 1251 as "windows-1251";
      // an unknown page falls back to windows-1252.
      if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
      return "windows-1252";
  }
}

// Tries the registered owner of the Windows installation, then the user name from the environment.
// The result may be empty.
std::string DefaultSenderDisplayName() {
  std::string owner = ReadRegistryString(0x80000002u, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwner");
  if (!owner.empty()) return owner;
  for (const char* name : {"USERNAME", "USER"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

std::string BuildSMTPMessage(const std::string& senderHeader, const std::string& recipient,
                             const std::string& subject, const std::string& body,
                             const std::vector<std::string>& attachments, const TErrvaneSMTPEnvironment& env) {
  // Charset, date and message id each come from env if set there, and are otherwise made from the
  // running system.
  std::string charset = env.Charset.empty() ? CharsetOfCodePageName(fw::os::GetAnsiCodePage()) : env.Charset;
  std::string date = env.DateText.empty() ? FormatRFC822Date(fw::Now(), -fw::os::GetTimeZoneBias()) : env.DateText;
  std::string id = env.MessageId.empty() ? std::to_string(fw::os::GetTickCount()) + "@errvane.localhost" : env.MessageId;
  const std::string b = kSMTPBoundary;
  std::string m;
  m += "Date: " + date + "\r\n";
  // An 8-bit display name travels as encoded words, outside the quotes.
  std::string from = senderHeader;
  std::size_t quoteEnd = from.find("\" <");
  if (!from.empty() && from[0] == '"' && quoteEnd != std::string::npos) {
    std::string display = from.substr(1, quoteEnd - 1);
    std::string encoded = EncodeHeaderText(display, charset);
    // Mail readers do not decode encoded words inside quotes, so both quotes go: the text kept
    // from the original starts at the blank before the opening bracket.
    if (encoded != display) from = encoded + from.substr(quoteEnd + 1);
  } else {
    from = EncodeHeaderText(from, charset);
  }
  m += "From: " + from + "\r\n";
  m += "Subject: " + EncodeHeaderText(FoldControlChars(subject), charset) + "\r\n";
  m += "To: <" + FoldControlChars(recipient) + ">\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"" + b + "\";\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Message-ID: <" + id + ">\r\n";
  m += "\r\nThis is a multi-part message in MIME format\r\n\r\n";
  m += "--" + b + "\r\n";
  // Servers refuse 8-bit bytes and over-long lines in a "7bit" part.
  if (IsSevenBitText(body)) {
    m += "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + NormalizeCRLF(body) + "\r\n";
  } else {
    m += "Content-Type: text/plain; charset=\"" + charset + "\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         EncodeQuotedPrintable(body) + "\r\n";
  }
  for (const std::string& path : attachments) {
    // Blank and unreadable paths are skipped without failing the message, so a missing attachment
    // does not stop the report itself.
    if (TrimText(path).empty()) continue;
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) continue;
    // The name shown to the recipient may be replaced through env, while the content type is
    // judged by the real path's extension.
    std::string name = env.SentFileName ? env.SentFileName(path) : smtp_detail::BareName(path);
    std::string type = smtp_detail::UpperExt(path) == ".PNG" ? "image/png" : "application/octet-stream";
    m += "\r\n--" + b + "\r\n";
    m += "Content-Type: " + type + ";\r\n        name=\"" + name + "\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n        filename=\"" + name +
         "\"\r\n\r\n";
    std::string b64 = Base64EncodeString(bytes);
    // Breaks the base64 text into lines of 80 characters. A text of 100 gives a line of 80, a
    // break and a line of 20, which the line end after the loop closes.
    for (std::size_t p = 0; p < b64.size(); p += 80) {
      m.append(b64, p, 80);
      if (p + 80 <= b64.size()) m += "\r\n";
    }
    m += "\r\n";
  }
  // The two trailing hyphens mark the last boundary; without them a reader would expect another
  // part.
  m += "--" + b + "--\r\n";
  // SMTP transparency: a line that begins with "." gets another one.
  std::string out;
  out.reserve(m.size() + 64);
  // Starts as true so that the very first character is covered too.
  bool lineStart = true;
  for (char c : m) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  // The end-of-data period, added after the doubling so that it stays single. It stands on its own
  // line because the closing boundary ends in CR LF.
  out += ".";
  return out;
}

// ---- The dialogue -------------------------------------------------------------------------

bool SendMailToRecipient(const std::string& sender, const std::string& server,
                         const std::vector<std::string>& attachments, const std::string& body,
                         const std::string& subject, const std::string& recipient, const std::string& password,
                         const std::string& user, std::uint16_t port, const TErrvaneSMTPEnvironment& env) {
  bool result = false;
  try {
    ShowRecipientStatus(SendText(114));
    TErrvaneClientSMTP client(server, env.TimeoutMs, port);
    // The whole dialogue shares the time-out: what the server says moves no deadline (a
    // server that answered each command just before the time-out held the delivery for the
    // time-out once per command); only pieces of the message that go out start it anew.
    const auto timeout = static_cast<std::uint64_t>(std::max(env.TimeoutMs, 1));
    // TimeoutMs is raised to at least 1 before it becomes unsigned; a negative value would
    // otherwise turn into an enormous deadline.
    client.Deadline = sockos::TickMs() + timeout;
    PumpFaultingThreadMessages();
    client.Connect();
    PumpFaultingThreadMessages();
    std::string display = env.DisplayName.empty() ? DefaultSenderDisplayName() : env.DisplayName;
    std::string header = SMTPSenderHeader(sender, display);
    std::string envelope = SMTPEnvelopeAddress(header);
    std::string message = BuildSMTPMessage(header, recipient, subject, body, attachments, env);
    std::string greeting = env.GreetingName.empty() ? LocalHostName() : env.GreetingName;
    // HELO and EHLO require an argument, so an unknown host name is replaced.
    if (greeting.empty()) greeting = "localhost";
    // The pumping surrounds each exchange because SendCommand blocks until the reply has been
    // read.
    auto command = [&](const std::string& text, std::initializer_list<std::uint16_t> codes, bool secret = false) {
      PumpFaultingThreadMessages();
      bool ok = client.SendCommand(text, codes, secret);
      PumpFaultingThreadMessages();
      return ok;
    };
    bool ok;
    ShowRecipientStatus(SendText(115));
    // Without credentials the plain HELO is enough. AUTH belongs to the extended protocol, which a
    // client asks for with EHLO.
    if (user.empty() && password.empty()) {
      ok = command("HELO " + greeting, {250}) && command("RSET", {250}) &&
           command("MAIL FROM:<" + envelope + ">", {250});
    } else {
      // The server asks for user and password with 334 and confirms with 235. The codes 500 and
      // 502 mean an unknown or unimplemented command; accepting them lets the dialogue reach MAIL
      // FROM on a server without AUTH. A refused login, such as 535, still raises.
      ok = command("EHLO " + greeting, {250}) && command("RSET", {250}) && command("AUTH LOGIN", {334, 500, 502}) &&
           command(Base64EncodeString(user), {334, 500, 502}, true) &&
           command(Base64EncodeString(password), {235, 500, 502}, true) &&
           command("MAIL FROM:<" + envelope + ">", {250});
    }
    ShowRecipientStatus(SendText(116));
    // 251 also means acceptance: the recipient is not local and the server will forward. The
    // message may follow only after DATA has been answered with 354.
    if (ok) ok = command("RCPT TO:<" + FoldControlChars(recipient) + ">", {250, 251}) && command("DATA", {354});
    const bool shown = SendWindowShown();
    // Set only after DATA, so just the message itself moves the deadline and the bar. The product
    // is formed in 64 bits because 30,000,000 bytes times 100 would not fit in 32.
    client.OnSent = [shown, timeout](TErrvaneClientSocket& sender, int sent, int total) {
      sender.Deadline = sockos::TickMs() + timeout;
      if (shown && total > 0) SetSendProgress(static_cast<int>(static_cast<std::int64_t>(sent) * 100 / total));
    };
    if (ok) ok = command(message, {250});
    // The message is out, so further traffic on this client no longer extends the deadline or
    // moves the bar.
    client.OnSent = nullptr;
    DestroySendWindow();
    result = ok;
  } catch (...) {
    result = false;
    // Nothing leaves this function as an exception, which lets the caller go on with the next
    // recipient.
    ReportExceptionError(TErrvaneErrorCode::eeEmailSMTPError, "SMTP", std::current_exception());
  }
  return result;
}

bool SendMailViaSMTP(bool straight, const std::string& sender, const std::string& serverText,
                     const std::vector<std::string>& attachments, const std::string& bodyText,
                     const std::string& subjectText, const std::string& recipients, const std::string& passwordText,
                     const std::string& userText, std::uint16_t port, const TErrvaneSMTPEnvironment& env) {
  // Straight delivery talks to mail exchangers, which listen on port 25, whatever port was
  // configured.
  if (straight) port = 25;
  // Expanded once before the loop, so all recipients get the same subject and body.
  std::string subject = ExpandVariables(subjectText);
  std::string body = ExpandVariables(bodyText);
  std::string server = serverText, user = userText, password = passwordText;
  bool result = false;
  try {
    std::vector<AnsiString> list;
    SplitString(recipients, ",;", false, false, list);
    SendWindowState().RecipientCount = static_cast<int>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      SetSendProgress(0);
      SendWindowState().Recipient = static_cast<int>(i + 1);
      if (straight) {
        ShowRecipientStatus(SendText(112));
        // Each recipient may have a different mail exchanger, so the server is looked up anew each
        // time. The configured login belongs to another server and is dropped.
        server = FindMailExchanger(list[i], env.TimeoutMs);
        user.clear();
        password.clear();
      }
      // The call stands left of the "or" on purpose: the other way round, the first success would
      // keep the remaining recipients from being tried. The result is true if at least one
      // delivery succeeded.
      result = SendMailToRecipient(sender, server, attachments, body, subject, list[i], password, user, port, env) ||
               result;
    }
  } catch (...) {
    // SendMailToRecipient handles its own exceptions, so this catches those of the steps around
    // it. Such an exception ends the loop and makes the whole delivery count as failed.
    result = false;
    ReportExceptionError(TErrvaneErrorCode::eeEmailSMTPError, "SMTP", std::current_exception());
  }
  // Placed after the handler so that the window closes on success and on failure alike.
  CloseSendWindow();
  return result;
}

}  // namespace errvane
