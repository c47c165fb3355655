#include "crashreport/report/ErrvaneSMTP.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/report/ErrvaneDelivery.h"
#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneDNS.h"
#include "crashreport/report/ErrvaneZip.h"
#include "ErrvaneNetTestKit.h"

using namespace errvane;
using namespace errvane_test;

namespace {

// Undoes quoted-printable (soft breaks removed, escapes decoded).
std::string DecodeQP(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;
    } else if (s[i] == '=' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TErrvaneSMTPEnvironment FixedEnv() {
  TErrvaneSMTPEnvironment env;
  env.DisplayName = "Tester";
  env.GreetingName = "client.test";
  env.DateText = "Sat, 12 Dec 2026 09:06:00 +0100";
  env.MessageId = "1@errvane.localhost";
  env.Charset = "windows-1252";
  env.TimeoutMs = 3000;
  return env;
}

}  // namespace

TEST(ErrvaneSMTP, ReplyCompleteness) {
  struct Case {
    const char* text;
    bool complete;
  } cases[] = {{"220 ready\r\n", true}, {"220 ready", false},         {"250-first\r\n", false},
               {"250-first\r\n250 last\r\n", true}, {"250-a\r\n250-b\r\n", false}, {"250\r\n", true},
               {"", false},                         {"354 go ahead\n", true}};
  for (const Case& c : cases) EXPECT_EQ(SMTPReplyComplete(c.text), c.complete) << c.text;
}

TEST(ErrvaneSMTP, SenderAndEnvelope) {
  struct Case {
    const char* sender;
    const char* header;
    const char* envelope;
  } cases[] = {
      {"bugs@example.org", "\"Tester\" <bugs@example.org>", "bugs@example.org"},
      {"Bug Desk <bugs@example.org>", "Bug Desk <bugs@example.org>", "Bug Desk <bugs@example.org>"},
      {"\"Bug Desk\" <bugs@example.org>", "\"Bug Desk\" <bugs@example.org>", "bugs@example.org"},
      {"bu\r\n\tgs@example.org", "\"Tester\" <bu gs@example.org>", "bu gs@example.org"},
  };
  for (const Case& c : cases) {
    std::string h = SMTPSenderHeader(c.sender, "Tester");
    EXPECT_EQ(h, c.header);
    EXPECT_EQ(SMTPEnvelopeAddress(h), c.envelope);
  }
}

TEST(ErrvaneSMTP, SevenBitOrQuotedPrintable) {
  EXPECT_TRUE(IsSevenBitText("plain\r\ntext"));
  EXPECT_TRUE(IsSevenBitText(std::string(998, 'a') + "\r\n" + std::string(998, 'b')));
  EXPECT_FALSE(IsSevenBitText(std::string(999, 'a')));
  EXPECT_FALSE(IsSevenBitText("caf\xE9"));
  EXPECT_FALSE(IsSevenBitText(std::string("a\0b", 3)));
  const std::string texts[] = {"caf\xE9 = 1 \r\nend\t\r\n", std::string(3000, 'x') + "\xFF", ".dot\r\n. \r\nx=y",
                               "a\nlone\rbreaks"};
  for (const std::string& t : texts) {
    std::string qp = EncodeQuotedPrintable(t);
    EXPECT_TRUE(IsSevenBitText(qp));
    std::size_t start = 0;
    for (std::size_t nl; (nl = qp.find("\r\n", start)) != std::string::npos; start = nl + 2) {
      EXPECT_LE(nl - start, 76u);
      EXPECT_NE(qp[start], '.');
      if (nl > start) {
        EXPECT_NE(qp[nl - 1], ' ');
      }
    }
    EXPECT_EQ(DecodeQP(qp), NormalizeCRLF(t));
  }
  EXPECT_EQ(EncodeHeaderText("Plain subject", "windows-1252"), "Plain subject");
  EXPECT_EQ(EncodeHeaderText("Caf\xE9 1", "windows-1252"), "=?windows-1252?Q?Caf=E9_1?=");
}

TEST(ErrvaneSMTP, MessageText) {
  std::string folder = ::testing::TempDir() + "errvane_smtp_msg/";
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder + name, std::ios::binary) << bytes;
    return folder + name;
  };
  std::string zip = write("BugReport.zip", std::string(120, 'Z'));  // 160 Base64 characters: two full lines
  std::string png = write("shot.png", "PNG");
  TErrvaneSMTPEnvironment env = FixedEnv();
  std::string m = BuildSMTPMessage("\"Tester\" <bugs@example.org>", "dev@example.org", "Bug\r\nreport", ".first\r\nsecond",
                                   {zip, "  ", folder + "missing.bin", png}, env);
  const std::string b = kSMTPBoundary;
  std::string expected =
      "Date: Sat, 12 Dec 2026 09:06:00 +0100\r\nFrom: \"Tester\" <bugs@example.org>\r\nSubject: Bug report\r\n"
      "To: <dev@example.org>\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\";\r\nMIME-Version: 1.0\r\n"
      "Message-ID: <1@errvane.localhost>\r\n\r\nThis is a multi-part message in MIME format\r\n\r\n--" + b +
      "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n..first\r\nsecond\r\n"
      "\r\n--" + b + "\r\nContent-Type: application/octet-stream;\r\n        name=\"BugReport.zip\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n        filename=\"BugReport.zip\"\r\n\r\n" +
      Base64EncodeString(std::string(120, 'Z')).substr(0, 80) + "\r\n" + Base64EncodeString(std::string(120, 'Z')).substr(80) +
      "\r\n\r\n"
      "\r\n--" + b + "\r\nContent-Type: image/png;\r\n        name=\"shot.png\"\r\n"
      "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n        filename=\"shot.png\"\r\n\r\n" +
      Base64EncodeString("PNG") + "\r\n--" + b + "--\r\n.";
  EXPECT_EQ(m, expected);
  // An 8-bit body, and an over-long line, go quoted-printable with the charset.
  for (const std::string& body : {std::string("Gr\xFC\xDF"), std::string(1200, 'x')}) {
    std::string q = BuildSMTPMessage("a@b", "c@d", "S\xE9", body, {}, env);
    EXPECT_NE(q.find("Content-Type: text/plain; charset=\"windows-1252\"\r\nContent-Transfer-Encoding: quoted-printable"),
              std::string::npos);
    EXPECT_NE(q.find("Subject: =?windows-1252?Q?S=E9?="), std::string::npos);
    EXPECT_TRUE(IsSevenBitText(q));
  }
  std::filesystem::remove_all(folder);
}

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TDialogue {
  std::vector<std::string> Commands;
  std::string Data;
};

// A scripted server: greeting, then a reply per command (by its first word).
void Serve(TConn& c, TDialogue& d, const std::map<std::string, std::string>& replies) {
  auto reply = [&](const std::string& key, const char* fallback) {
    auto it = replies.find(key);
    c.Send(it != replies.end() ? it->second : fallback);
  };
  reply("greeting", "220 test ready\r\n");
  for (;;) {
    std::string line = c.ReadLine();
    if (c.Closed() && line.empty()) return;
    d.Commands.push_back(line);
    std::string word = line.substr(0, line.find(' '));
    if (d.Commands.size() >= 2 && d.Commands[d.Commands.size() - 2] == "AUTH LOGIN") word = "user";
    if (d.Commands.size() >= 3 && d.Commands[d.Commands.size() - 3] == "AUTH LOGIN") word = "password";
    if (word == "DATA") {
      reply("DATA", "354 go\r\n");
      d.Data = c.ReadData();
      reply("END", "250 queued\r\n");
    } else if (word == "AUTH") {
      reply("AUTH", "334 VXNlcm5hbWU6\r\n");
    } else if (word == "user") {
      reply("user", "334 UGFzc3dvcmQ6\r\n");
    } else if (word == "password") {
      reply("password", "235 ok\r\n");
    } else if (word == "QUIT") {
      c.Send("221 bye\r\n");
      return;
    } else {
      reply(word, "250 ok\r\n");
    }
  }
}

}  // namespace

TEST(ErrvaneSMTPNet, DialoguesAndFaults) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  TErrvaneSMTPEnvironment env = FixedEnv();
  {
    // Plain HELO dialogue, with the greeting and a reply split over several packets.
    TDialogue d;
    TTcpServer server(
        [&](TConn& c) {
          c.Send("220-first ");
          c.Send("line\r\n220 se");
          c.Send("cond\r\n");
          std::map<std::string, std::string> r{{"greeting", ""}};
          Serve(c, d, r);
        },
        1);
    EXPECT_TRUE(SendMailViaSMTP(false, "bugs@example.org", "127.0.0.1", {}, "body", "subject", "dev@example.org", "", "",
                                server.Port(), env));
    ASSERT_GE(d.Commands.size(), 5u);
    EXPECT_EQ(d.Commands[0], "HELO client.test");
    EXPECT_EQ(d.Commands[1], "RSET");
    EXPECT_EQ(d.Commands[2], "MAIL FROM:<bugs@example.org>");
    EXPECT_EQ(d.Commands[3], "RCPT TO:<dev@example.org>");
    EXPECT_EQ(d.Commands[4], "DATA");
    EXPECT_NE(d.Data.find("\r\nbody\r\n"), std::string::npos);
  }
  {
    // AUTH LOGIN: the lines go Base64; a refusal later shows them only as "***".
    TDialogue d;
    TTcpServer server([&](TConn& c) { Serve(c, d, {{"MAIL", "550 sender refused\r\n"}}); }, 1);
    ResetReportedError();
    EXPECT_FALSE(SendMailViaSMTP(false, "bugs@example.org", "127.0.0.1", {}, "b", "s", "dev@example.org", "s3cret",
                                 "agent", server.Port(), env));
    ASSERT_GE(d.Commands.size(), 6u);
    EXPECT_EQ(d.Commands[0], "EHLO client.test");
    EXPECT_EQ(d.Commands[3], Base64EncodeString("agent"));
    EXPECT_EQ(d.Commands[4], Base64EncodeString("s3cret"));
    std::string error = LastErrorMessage();
    EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeEmailSMTPError);
    EXPECT_NE(error.find("[SMTP] "), std::string::npos) << error;
    EXPECT_NE(error.find("550 sender refused"), std::string::npos) << error;
    EXPECT_NE(error.find("***"), std::string::npos) << error;
    for (const std::string& secret : {Base64EncodeString("agent"), Base64EncodeString("s3cret"), std::string("s3cret")})
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
  }
  {
    // AUTH LOGIN answered 502: the lines are still sent and the dialogue goes on.
    TDialogue d;
    TTcpServer server([&](TConn& c) { Serve(c, d, {{"AUTH", "502 no\r\n"}, {"user", "502 no\r\n"}, {"password", "502 no\r\n"}}); }, 1);
    EXPECT_TRUE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "dev@example.org", "p", "u", server.Port(), env));
  }
  {
    // User without password: the empty line is not sent; the recipient fails quietly.
    TDialogue d;
    ResetReportedError();
    TTcpServer server([&](TConn& c) { Serve(c, d, {}); }, 1);
    EXPECT_FALSE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "dev@example.org", "", "u", server.Port(), env));
    EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeNone);
  }
  {
    // Two recipients, the first refused: the second has its own dialogue and succeeds.
    TDialogue d1, d2;
    int n = 0;
    TTcpServer server(
        [&](TConn& c) {
          if (n++ == 0) {
            Serve(c, d1, {{"RCPT", "550 no such user\r\n"}});
          } else {
            Serve(c, d2, {});
          }
        },
        2);
    EXPECT_TRUE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "x@example.org; y@example.org,", "", "",
                                server.Port(), env));
    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_FALSE(d2.Data.empty());
  }
  // Only separators: no recipient, no connection.
  EXPECT_FALSE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", " ;, ", "", "", FreePort(), env));
  {
    // Refused connection, silence, and a server that hangs up: each fails with its text.
    ResetReportedError();
    EXPECT_FALSE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "x@y", "", "", FreePort(), env));
    EXPECT_NE(LastErrorMessage().find("Connection error"), std::string::npos) << LastErrorMessage();
    TErrvaneSMTPEnvironment quick = env;
    quick.TimeoutMs = 200;
    // Says nothing; returns when the client gives up and closes (a server that gave up
    // first would be a hang-up, not silence).
    TTcpServer silent([&](TConn& c) { c.ReadLine(20000); }, 1);
    EXPECT_FALSE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "x@y", "", "", silent.Port(), quick));
    EXPECT_NE(LastErrorMessage().find("Socket timeout."), std::string::npos) << LastErrorMessage();
    TTcpServer hangup([&](TConn& c) { c.Send("220 hi\r\n"); c.ReadLine(); }, 1);
    EXPECT_FALSE(SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "x@y", "", "", hangup.Port(), env));
    EXPECT_NE(LastErrorMessage().find("Connection closed by the server."), std::string::npos) << LastErrorMessage();
  }
}

// A reply counts by its code only once it is whole: servers that never end the first reply
// (HELO's) or garble it make the recipient fail there, with the reason, and the dialogue
// goes no further (the error's socket log shows no later command, and the server gets
// none). The endless one sends until the client gives up; the short time-out of the rows
// that must wait it out keeps the test quick, the long one only bounds a hang.
TEST(ErrvaneSMTPNet, IncompleteRepliesAreNoReplies) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  const std::string block = [] {
    std::string b;
    for (int i = 0; i < 64; ++i) b += "250-and there is more\r\n";
    return b;
  }();
  const struct {
    const char* Name;
    std::function<void(TConn&)> Reply;  // the server's answer to HELO
    int TimeoutMs;
    const char* Error;
  } cases[] = {
      {"endless continuation lines, fast",
       [&](TConn& c) {
         // Until the client is gone (at most 256 MB, a bound for a client that never stops).
         // The reply reaches the read's size bound long before the time-out: it is too
         // long, not late.
         for (int i = 0; i < 170000 && c.Send(block); ++i) {
         }
       },
       60000, kReplyTooLong},
      {"endless continuation lines, slow",
       [](TConn& c) {
         // A line every 20 ms until the client is gone (far below the size bound).
         for (int i = 0; i < 3000 && c.Send("250-and more\r\n"); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(20));
       },
       300, "Socket timeout."},
      {"a continuation line, then silence", [](TConn& c) { c.Send("250-first of two\r\n"); }, 300, "Socket timeout."},
      {"a close mid-reply", [](TConn& c) { c.Send("250-first of two\r\n250 sec"); }, 3000,
       "Connection closed by the server."},
      {"garbage", [](TConn& c) { c.Send("\x01\x7fgarbage\r\n"); }, 3000, "garbage"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> commands;
    std::string error;
    const bool closes = std::string(row.Error).rfind("Connection closed", 0) == 0;
    {
      TTcpServer server(
          [&](TConn& c) {
            c.Send("220 ready\r\n");
            commands.push_back(c.ReadLine());
            row.Reply(c);
            if (closes) return;
            // Whatever else comes until the client hangs up.
            for (std::string line; !(line = c.ReadLine(20000)).empty();) commands.push_back(line);
          },
          1);
      TErrvaneSMTPEnvironment env = FixedEnv();
      env.TimeoutMs = row.TimeoutMs;
      ResetReportedError();
      EXPECT_FALSE(
          SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "dev@example.org", "", "", server.Port(), env));
      EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeEmailSMTPError);
      error = LastErrorMessage();
    }  // the server's session has ended
    EXPECT_EQ(error.rfind("[SMTP] ", 0), 0u) << error;
    EXPECT_NE(error.find(row.Error), std::string::npos) << error.substr(0, 300);
    EXPECT_EQ(error.find("RSET"), std::string::npos) << error.substr(0, 300);
    EXPECT_EQ(commands, std::vector<std::string>{"HELO client.test"});
  }
}

// A listener whose queue of connections is full: the system drops every further
// connection request unanswered (the client's connect waits, it is not refused).
class TFullListener {
 public:
  TFullListener() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 0) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
  }
  ~TFullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// The connect and every send of a delivery are bounded by its time-out: a server that
// never answers the connection, one that stops reading during DATA, and one that refuses
// the message with 452 and reads no more each end the delivery with "Socket timeout."
// within a generous bound of the time-out (the bound only catches a hang: such a server
// held a delivery for minutes, until it gave up itself). The servers hold on for 90 s at
// most, so that a client without the bound fails here instead of hanging.
TEST(ErrvaneSMTPNet, ConnectAndSendsEndWithinTheTimeOut) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  std::string folder = MakeTempFolder();
  // More than the sockets of both ends buffer between them (the servers take 4 KB), so
  // that the client stays in its sends.
  std::string attachment = folder + "big.bin";
  {
    std::mt19937 rng(5);
    std::string bytes(6u << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteWholeFile(attachment, bytes);
  }
  // A second: each row waits its whole time-out, and a shorter wait shows the bound as well.
  // Should the servers' answers before DATA come later than that on a loaded machine, the
  // delivery ends there the same way, by its time-out.
  constexpr int kTimeoutMs = 1000;
  std::atomic<bool> clientDone{false};
  // Holds the connection without reading until the client is done (at most 90 s).
  auto hold = [&](TConn& c) {
    int small = 4096;
    ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    for (int i = 0; i < 9000 && !clientDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // Greets and takes the envelope; at DATA, `atData` runs.
  auto smtp = [&](std::function<void(TConn&)> atData) {
    return [&, atData](TConn& c) {
      int small = 4096;
      ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      c.Send("220 ready\r\n");
      // The client builds its message after the greeting: a slow machine takes a while.
      for (std::string line; !(line = c.ReadLine(60000)).empty();) {
        if (line == "DATA") {
          c.Send("354 go\r\n");
          atData(c);
          return;
        }
        c.Send("250 ok\r\n");
      }
    };
  };
  const struct {
    const char* Name;
    std::function<void(TConn&)> AtData;  // null: the server never answers the connection
  } cases[] = {
      {"never answers the connection", nullptr},
      {"stops reading during DATA", hold},
      {"452, then reads no more",
       [&](TConn& c) {
         c.ReadBytes(64 * 1024);
         c.Send("452 4.3.1 insufficient system storage\r\n");
         hold(c);
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    clientDone = false;
    std::unique_ptr<TFullListener> full;
    std::unique_ptr<TTcpServer> server;
    std::uint16_t port;
    if (row.AtData) {
      server = std::make_unique<TTcpServer>(smtp(row.AtData), 1);
      port = server->Port();
    } else {
      full = std::make_unique<TFullListener>();
      port = full->Port();
    }
    ASSERT_NE(port, 0);
    TErrvaneSMTPEnvironment env = FixedEnv();
    env.TimeoutMs = kTimeoutMs;
    ResetReportedError();
    auto start = std::chrono::steady_clock::now();
    bool sent = SendMailViaSMTP(false, "a@b", "127.0.0.1", {attachment}, "b", "s", "dev@example.org", "", "", port, env);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clientDone = true;
    server.reset();
    EXPECT_FALSE(sent);
    EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeEmailSMTPError);
    EXPECT_NE(LastErrorMessage().find("Socket timeout."), std::string::npos) << LastErrorMessage().substr(0, 300);
    // A send that timed out: the message never went out whole (its headers are not in the
    // socket log, which holds only what was sent in full).
    EXPECT_EQ(LastErrorMessage().find("MIME-Version"), std::string::npos) << LastErrorMessage().substr(0, 1100);
    EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 60.0);
  }
  RemoveFolder(folder);
}

// What the server says moves no deadline: a server that answers every command (and greets)
// only after most of the time-out is over fails the delivery once the time-out has passed
// since the dialogue began (each reply gave the next one the whole time-out again, and the
// delivery took the time-out once per command).
TEST(ErrvaneSMTPNet, SlowAnswersShareOneTimeOut) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  constexpr int kTimeoutMs = 1000;
  std::atomic<bool> clientDone{false};
  auto late = [&](TConn& c, const char* reply) {
    for (int i = 0; i < 80 && !clientDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return c.Send(reply);
  };
  TTcpServer server(
      [&](TConn& c) {
        if (!late(c, "220 ready\r\n")) return;
        for (std::string line; !(line = c.ReadLine(60000)).empty();)
          if (!late(c, line == "DATA" ? "354 go\r\n" : "250 ok\r\n")) return;
      },
      1);
  TErrvaneSMTPEnvironment env = FixedEnv();
  env.TimeoutMs = kTimeoutMs;
  ResetReportedError();
  auto start = std::chrono::steady_clock::now();
  bool sent = SendMailViaSMTP(false, "a@b", "127.0.0.1", {}, "b", "s", "dev@example.org", "", "", server.Port(), env);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  clientDone = true;
  EXPECT_FALSE(sent);
  EXPECT_NE(LastErrorMessage().find("Socket timeout."), std::string::npos) << LastErrorMessage().substr(0, 300);
  // The time-out and a bounded close, with room for a busy machine (seven replies of 0.8 s
  // each took 5.6 s, and the message went through).
  EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 2.0);
}

TEST(ErrvaneSMTPNet, StraightToExchanger) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  SetFallbackDNSServer("127.0.0.1");
  TUdpServer dns(
      [](const std::string& q) {
        std::string r = q;
        r[2] = '\x81';
        r[3] = '\x80';
        r[7] = 1;
        return r + std::string("\xC0\x0C\x00\x0F\x00\x01\x00\x00\x00\x3C\x00\x0D\x00\x0A\x09localhost\x00", 25);
      },
      2);
  TDialogue d;
  TTcpServer server([&](TConn& c) { Serve(c, d, {}); }, 1, 25);
  ASSERT_EQ(server.Port(), 25);
  // The server's credentials are not used for a mail exchanger.
  EXPECT_TRUE(SendMailViaSMTP(true, "a@b", "ignored", {}, "b", "s", "dev@mx.test", "pw", "user", 2525, FixedEnv()))
      << LastErrorMessage();
  ASSERT_FALSE(d.Commands.empty());
  EXPECT_EQ(d.Commands[0], "HELO client.test");
  SetFallbackDNSServer(kDefaultFallbackDNSServer);
}

TEST(ErrvaneSMTPNet, RealServerOracle) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  if (!HavePython("aiosmtpd")) ALTROVO_MISSING_PREREQUISITE("python3-aiosmtpd is not installed");
  std::string folder = MakeTempFolder();
  // The server stores each message; a checker reads it with the standard parser.
  WriteWholeFile(folder + "server.py",
                 "import sys, asyncio\n"
                 "from aiosmtpd.controller import Controller\n"
                 "class H:\n"
                 "    async def handle_DATA(self, server, session, envelope):\n"
                 "        open(sys.argv[2] + 'mail.eml', 'wb').write(envelope.original_content)\n"
                 "        open(sys.argv[2] + 'rcpt.txt', 'w').write(','.join(envelope.rcpt_tos) + '|' + envelope.mail_from)\n"
                 "        return '250 stored'\n"
                 "c = Controller(H(), hostname='127.0.0.1', port=int(sys.argv[1]), decode_data=False)\n"
                 "c.start()\n"
                 "import time\n"
                 "while True: time.sleep(3600)\n");
  WriteWholeFile(folder + "check.py",
                 "import sys, email, email.policy, zipfile, io\n"
                 "m = email.message_from_bytes(open(sys.argv[1] + 'mail.eml', 'rb').read(), policy=email.policy.default)\n"
                 "assert m['Subject'] == 'Caf\\u00e9 report', m['Subject']\n"
                 "assert m['To'].addresses[0].addr_spec == 'dev@example.org', m['To']\n"
                 "parts = list(m.iter_parts())\n"
                 "body = parts[0].get_content().replace('\\r\\n', '\\n')\n"
                 "assert body.startswith('Gr\\u00fc\\u00dfe\\n' + 'x' * 1200), repr(body[:40])\n"
                 "att = parts[1]\n"
                 "assert att.get_filename() == 'report.zip', att.get_filename()\n"
                 "z = zipfile.ZipFile(io.BytesIO(att.get_content()))\n"
                 "assert z.read('log.txt') == b'line\\r\\n.\\r\\n', z.read('log.txt')\n"
                 "print(open(sys.argv[1] + 'rcpt.txt').read())\n");
  std::uint16_t port = FreePort();
  TChildProcess server({"/usr/bin/python3", folder + "server.py", std::to_string(port), folder});
  ASSERT_TRUE(WaitForPort(port, server)) << "the SMTP server ended with " << server.Wait();
  // A small archive made by the reporter's own zip writer.
  WriteWholeFile(folder + "log.txt", "line\r\n.\r\n");
  ZipFiles(folder + "report.zip", "", {folder + "log.txt"});
  TErrvaneSMTPEnvironment env = FixedEnv();
  EXPECT_TRUE(SendMailViaSMTP(false, "bugs@example.org", "127.0.0.1", {folder + "report.zip"},
                              "Gr\xFC\xDF" "e\r\n" + std::string(1200, 'x'), "Caf\xE9 report", "dev@example.org", "", "",
                              port, env))
      << LastErrorMessage();
  TChildProcess check({"/usr/bin/python3", folder + "check.py", folder});
  EXPECT_EQ(check.Wait(), 0);
  RemoveFolder(folder);
}

// Delivery by SMTP attaches the archive under its sent name: with the computer name and the
// report's date-time asked for, both are in the attachment's name, as in the web uploads.
TEST(ErrvaneSMTPNet, DeliveryAttachesTheArchiveUnderItsSentName) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  std::string folder = MakeTempFolder();
  const struct {
    std::uint16_t SendOptions;
    const char* Name;
  } cases[] = {
      {0x0000, "BugReport.zip"},
      {0x0300, "BugReport__PC1__20251209120000.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialogue d;
    TTcpServer server([&](TConn& conn) { Serve(conn, d, {}); }, 1);
    TErrvaneModuleOptions options{"test.exe"};
    options.SetSendOptions(c.SendOptions);
    options.SetMailMode(2);
    options.SetMailServer("127.0.0.1");
    options.SetMailServerPort(server.Port());
    options.SetMailRecipients("dev@example.org");
    options.SetSenderAddress("bugs@example.org");
    TErrvaneDeliveryReport report;
    report.Options = &options;
    report.ReportText = report.SendText = "report";
    report.LogCopyFileName = folder + "test_log.txt";
    report.ArchiveFileName = folder + "BugReport.zip";
    report.KeptArchiveFolder = folder;
    report.ComputerName = "PC1";
    report.ExceptionTime = 46000.5;  // 2025-12-09 12:00:00
    SetDeliveryWays({});
    EXPECT_TRUE(DeliverReport(report)) << LastErrorMessage();
    EXPECT_NE(d.Data.find(std::string("filename=\"") + c.Name + "\""), std::string::npos) << d.Data.substr(0, 1500);
  }
  RemoveFolder(folder);
}

#endif
