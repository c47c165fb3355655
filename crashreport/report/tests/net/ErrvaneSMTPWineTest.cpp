// The SMTP client under Wine against the misbehaving servers of run-in-private-network.sh:
// the connect and every send are bounded by the delivery's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/report/ErrvaneSMTP.h"
#include "crashreport/report/tests/net/ErrvaneNetServers.h"
#include "framework/os/tests/OwnFolder.h"

using namespace errvane;
namespace fs = std::filesystem;

namespace smtp_wine_test {

using errvane_net_test::Servers;

// A file of random bytes: its message is more than the sockets of both ends buffer between
// them (the servers take 4 KB).
struct TBigFile {
  fw::os::testing::OwnTempFolder Folder{"errvane-smtp-"};
  std::string Path;
  TBigFile() {
    std::mt19937 rng(3);
    std::string bytes(6u << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    Path = (Folder / "Big.bin").string();
    std::ofstream(Path, std::ios::binary) << bytes;
  }
};

// The sender every delivery of these tests names, with the given time-out.
TErrvaneSMTPEnvironment TesterEnvironment(int timeoutMs) {
  TErrvaneSMTPEnvironment env;
  env.DisplayName = "Tester";
  env.GreetingName = "client.test";
  env.TimeoutMs = timeoutMs;
  return env;
}

}  // namespace smtp_wine_test
using namespace smtp_wine_test;

// A server that never answers the connection, one that stops reading during DATA and one
// that refuses the message with 452 and reads no more: each delivery fails with "Socket
// timeout." within a generous bound of its time-out (the bound catches a hang only: such
// servers held a delivery for minutes; they give up after 90 s, so that a client without
// a bound fails here instead of hanging).
TEST(ErrvaneSMTPWine, ConnectAndSendsEndWithinTheTimeOut) {
  if (!Servers().Present) ALTROVO_MISSING_PREREQUISITE("runs through run-in-private-network.sh, beside its servers");
  TBigFile big;
  constexpr int kTimeoutMs = 2000;
  for (const char* server : {"synblack", "smtpdeaf", "smtp452"}) {
    SCOPED_TRACE(server);
    std::uint16_t port = Servers().HostilePort(server);
    ASSERT_NE(port, 0);
    const TErrvaneSMTPEnvironment env = TesterEnvironment(kTimeoutMs);
    ResetReportedError();
    auto start = std::chrono::steady_clock::now();
    bool sent = SendMailViaSMTP(false, "bugs@example.org", "127.0.0.1", {big.Path}, "body", "subject",
                                "dev@example.org", "", "", port, env);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "[ delivery ] smtp/" << server << " took " << seconds << " s\n";
    EXPECT_FALSE(sent);
    EXPECT_EQ(LastErrorCode(), TErrvaneErrorCode::eeEmailSMTPError);
    EXPECT_NE(LastErrorMessage().find("Socket timeout."), std::string::npos) << LastErrorMessage().substr(0, 300);
    // A send that timed out: the message never went out whole (its headers are not in the
    // socket log, which holds only what was sent in full).
    EXPECT_EQ(LastErrorMessage().find("MIME-Version"), std::string::npos) << LastErrorMessage().substr(0, 1100);
    EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 60.0);
  }
}

// What the server says moves no deadline: a server that answers everything well but each
// reply only after 1.5 s (the dialogue's seven replies took 10.5 s against a time-out of
// 2 s, and the message went through) fails the delivery once the time-out has passed since
// the dialogue began.
TEST(ErrvaneSMTPWine, LateAnswersShareOneTimeOut) {
  if (!Servers().Present) ALTROVO_MISSING_PREREQUISITE("runs through run-in-private-network.sh, beside its servers");
  constexpr int kTimeoutMs = 2000;
  std::uint16_t port = Servers().HostilePort("smtplate");
  ASSERT_NE(port, 0);
  const TErrvaneSMTPEnvironment env = TesterEnvironment(kTimeoutMs);
  ResetReportedError();
  auto start = std::chrono::steady_clock::now();
  bool sent = SendMailViaSMTP(false, "bugs@example.org", "127.0.0.1", {}, "body", "subject", "dev@example.org", "",
                              "", port, env);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "[ delivery ] smtp/smtplate took " << seconds << " s\n";
  EXPECT_FALSE(sent);
  EXPECT_NE(LastErrorMessage().find("Socket timeout."), std::string::npos) << LastErrorMessage().substr(0, 300);
  // The time-out and a bounded close, with room for a busy machine (short of the 10.5 s
  // the replies took one after another).
  EXPECT_LT(seconds, kTimeoutMs / 1000.0 + 6.0);
}
