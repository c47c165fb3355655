#include "crashreport/report/ErrvaneDNS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "crashreport/report/ErrvaneSockets.h"
#include "ErrvaneNetTestKit.h"
#include "framework/rtl/SysUtils.h"

using namespace errvane;
using namespace errvane_test;

namespace {

// A reply to `query` with the given answer records appended (and the answer count set).
std::string Reply(const std::string& query, const std::string& answers, int count, std::uint16_t flags = 0x8180) {
  std::string r = query;
  r[2] = static_cast<char>(flags >> 8);
  r[3] = static_cast<char>(flags & 0xFF);
  r[6] = 0;
  r[7] = static_cast<char>(count);
  return r + answers;
}

std::string Be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// An answer record: name (a pointer to the question), type, class, TTL, data.
std::string Record(int type, const std::string& data, const std::string& name = std::string("\xC0\x0C", 2)) {
  return name + Be16(type) + Be16(1) + std::string("\x00\x00\x0E\x10", 4) + Be16(static_cast<int>(data.size())) + data;
}

// MX data: preference 10 and the exchange "mx" + a pointer to the question's domain.
std::string MxViaPointer() { return Be16(10) + std::string("\x02mx\xC0\x0C", 5); }

}  // namespace

TEST(ErrvaneDNS, QueryLayout) {
  std::string q = BuildMXQuery("example.org");
  EXPECT_EQ(q, std::string("\x41\x41\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x07" "example\x03org\x00\x00\x0F\x00\x01", 29));
  EXPECT_EQ(BuildMXQuery("example.org."), q);  // the root's dot
  for (const std::string& bad : {std::string(), std::string("a..b"), std::string(".a"), std::string(64, 'x')})
    EXPECT_EQ(BuildMXQuery(bad), "") << bad;
  EXPECT_EQ(BuildMXQuery(std::string(63, 'x')).size(), 12u + 1 + 63 + 5);
}

TEST(ErrvaneDNS, ReplyParsing) {
  const std::string q = BuildMXQuery("example.org");
  struct Case {
    const char* what;
    std::string reply;
    std::string host;
  };
  std::string good = Reply(q, Record(15, MxViaPointer()), 1);
  std::string badId = good;
  badId[0] = 'B';
  std::string loop = Reply(q, Record(15, Be16(10) + std::string("\xC0\x2A", 2)), 1);  // points at itself
  std::string past = Reply(q, Record(15, Be16(10) + std::string("\xC1\x00", 2)), 1);  // beyond the reply
  std::string longLabel = Reply(q, Record(15, Be16(10) + std::string("\x3F", 1) + std::string(5, 'a')), 1);
  std::string overLength = good.substr(0, good.size() - 3);
  // An MX record whose exchange is written out in full: `labels`, then the root.
  auto Exchange = [&](const std::string& labels) { return Reply(q, Record(15, Be16(5) + labels + '\0'), 1); };
  const Case cases[] = {
      {"a pointer into the question", good, "mx.example.org"},
      {"a CNAME before the MX", Reply(q, Record(5, std::string("\x02mx\xC0\x0C", 5)) + Record(15, MxViaPointer()), 2),
       "mx.example.org"},
      {"a plain exchange", Reply(q, Record(15, Be16(5) + std::string("\x04mail\x03net\x00", 10)), 1), "mail.net"},
      {"another identifier", badId, ""},
      {"a query, not a response", Reply(q, Record(15, MxViaPointer()), 1, 0x0100), ""},
      {"an error code", Reply(q, Record(15, MxViaPointer()), 1, 0x8183), ""},
      {"no answer", Reply(q, "", 0), ""},
      {"an answer count beyond the records", Reply(q, Record(15, MxViaPointer()), 2), "mx.example.org"},
      {"a pointer loop", loop, ""},
      {"a pointer beyond the reply", past, ""},
      {"a label past the record", longLabel, ""},
      {"a record cut short", overLength, ""},
      {"a header only", q.substr(0, 12), ""},
      {"another question", Reply(BuildMXQuery("example.net"), Record(15, MxViaPointer()), 1), ""},
      {"a hyphen and digits", Exchange("\x06mx-2a1\x03net"), "mx-2a1.net"},
      {"a line break in the exchange", Exchange("\x05mx\r\nX\x03net"), ""},
      {"a blank in the exchange", Exchange("\x04m x1\x03net"), ""},
      {"a control byte in the exchange", Exchange(std::string("\x03m\x00x\x03net", 8)), ""},
      {"an 8-bit byte in the exchange", Exchange("\x03m\xE9x\x03net"), ""},
      {"a label starting with a hyphen", Exchange("\x03-mx\x03net"), ""},
      {"a line break at a label's end", Exchange("\x03mx\r\x03net"), ""},
      {"a label ending with a hyphen", Exchange("\x03mx-\x03net"), ""},
      {"a blank at a label's end", Exchange("\x03mx \x03net"), ""},
      {"a line break at the name's end", Exchange("\x02mx\x04net\r"), ""},
      {"the root alone (no mail accepted)", Exchange(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMXReply(q, c.reply), c.host) << c.what;
}

// The exchanger's name goes into the SMTP dialogue and the socket's look-up: every byte of
// every label is checked, the first and the last of each included, in the first, a middle
// and the last label.
TEST(ErrvaneDNS, MailExchangerHostNames) {
  const std::string label63(63, 'a');
  struct Case {
    std::string name;
    bool host;
  };
  const Case cases[] = {
      {"mx.example.org", true},
      {"MX1.Example.ORG", true},
      {"a", true},
      {"mx-2.a-b.net", true},
      {"0.1.2", true},
      {label63 + ".net", true},
      {std::string(64, 'a') + ".net", false},
      {"", false},
      {".mx.net", false},
      {"mx..net", false},
      {"mx.net.", false},
      // A bad byte at a label's end, before the next label and at the name's end.
      {"mx\r.example.org", false},
      {"mx-.example.org", false},
      {"mx .example.org", false},
      {std::string("mx\0.example.org", 15), false},
      {"mx.example\r.org", false},
      {"mx.example-.org", false},
      {"mx.example_.org", false},
      {"mx.example.org\r", false},
      {"mx.example.org\n", false},
      {"mx.example.org-", false},
      {"mx.example.org ", false},
      {"mx.example.or\xE9", false},
      // ... at a label's start, and inside one.
      {"\rmx.example.org", false},
      {"-mx.example.org", false},
      {"mx.-example.org", false},
      {"mx.example.\rorg", false},
      {"m\r\nx.example.org", false},
      {"m x.example.org", false},
      {"m\xE9x.example.org", false},
      {"mx.ex/ample.org", false},
      // One-byte labels: the first byte is the last.
      {"-.org", false},
      {"\r.org", false},
      {"x.-", false},
      // The longest name (253 bytes) and one byte more.
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true},
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostName(c.name), c.host) << '"' << c.name << '"';
}

TEST(ErrvaneDNS, NameBounds) {
  // 128 pointers in a chain: one more than a name may follow.
  std::string chain(2, '\0');
  for (int i = 0; i < 128; ++i) {
    int next = 2 + 2 * (i + 1);
    chain += std::string{static_cast<char>(0xC0 | (next >> 8)), static_cast<char>(next & 0xFF)};
  }
  chain += std::string("\x01z\x00", 3);
  std::size_t pos = 2;
  bool ok = true;
  EXPECT_EQ(ReadDNSName(chain, pos, &ok), "");
  EXPECT_FALSE(ok);
  pos = 2 + 2;  // 127 pointers: still read
  EXPECT_EQ(ReadDNSName(chain, pos, &ok), "z");
  EXPECT_TRUE(ok);
  EXPECT_EQ(pos, 6u);  // after the first pointer
  // 256 bytes of name are too many; 255 are not.
  std::string name;
  for (int i = 0; i < 4; ++i) name += std::string(1, '\x3E') + std::string(62, 'a');
  name += std::string("\x01" "b\x00", 3);  // 4 * 63 + 2 + 1 = 255
  pos = 0;
  EXPECT_EQ(ReadDNSName(name, pos, &ok).size(), 4u * 63 + 1);
  name.insert(name.size() - 1, "c");
  name[name.size() - 4] = 2;
  pos = 0;
  EXPECT_EQ(ReadDNSName(name, pos, &ok), "");
}

TEST(ErrvaneDNS, FuzzedRepliesStayInBounds) {
  const std::string q = BuildMXQuery("example.org");
  const std::string good = Reply(q, Record(5, std::string("\x02mx\xC0\x0C", 5)) + Record(15, MxViaPointer()), 2);
  std::mt19937 rng(38);
  for (int i = 0; i < 20000; ++i) {
    std::string r = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      std::size_t at = rng() % r.size();
      switch (rng() % 3) {
        case 0: r[at] = static_cast<char>(rng()); break;
        case 1: r.erase(at, 1 + rng() % 3); break;
        default: r.insert(at, 1, static_cast<char>(0xC0 | (rng() & 1))); break;
      }
      if (r.empty()) r = good;
    }
    std::string host = ParseMXReply(q, r);
    EXPECT_LE(host.size(), kMaxDNSName);
  }
}

#ifndef _WIN32
namespace {
std::string Answer(const std::string& query, const std::string& exchange) {
  std::string data = Be16(10);
  std::size_t s = 0;
  for (;;) {
    std::size_t dot = exchange.find('.', s);
    std::string label = exchange.substr(s, dot == std::string::npos ? std::string::npos : dot - s);
    data += static_cast<char>(label.size()) + label;
    if (dot == std::string::npos) break;
    s = dot + 1;
  }
  data += '\0';
  return Reply(query, Record(15, data), 1);
}

struct FallbackGuard {
  FallbackGuard() { SetFallbackDNSServer("127.0.0.1"); }
  ~FallbackGuard() { SetFallbackDNSServer(kDefaultFallbackDNSServer); }
};
}  // namespace

TEST(ErrvaneDNSNet, ServersAndFaults) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  FallbackGuard fallback;
  ASSERT_EQ(SystemDNSServers(), std::vector<std::string>{"127.0.0.1"});
  ASSERT_EQ(GetDNSServers(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  {
    // An unusable reply, then silence, then the answer: the third try of the first server.
    int n = 0;
    TUdpServer dns(
        [&](const std::string& q) -> std::string {
          ++n;
          if (n == 1) return Reply(q, std::string("\xC0\xFF", 2), 1);  // a record that leaves the reply
          if (n == 2) return {};
          return Answer(q, "mx1.example.org");
        },
        3);
    ASSERT_TRUE(dns.Bound());
    EXPECT_EQ(FindMailExchanger("someone@Example.org", 150), "mx1.example.org");
    EXPECT_EQ(dns.Received(), 3);
  }
  // Nobody listens: every server refuses at once and the look-up fails.
  try {
    FindMailExchanger("nobody@example.org", 150);
    FAIL() << "no exception";
  } catch (const EErrvaneSocketError& e) {
    EXPECT_EQ(fw::ToUtf8(e.Message()), "Cannot resolve the \"example.org\" MX record.");
  }
  // An address without "@" is the domain itself.
  TUdpServer dns([&](const std::string& q) { return Answer(q, "mx.bare.test"); }, 1);
  EXPECT_EQ(FindMailExchanger("bare.test", 300), "mx.bare.test");
}

TEST(ErrvaneDNSNet, RealServerOracle) {
  ERRVANE_NEEDS_PRIVATE_NETWORK();
  if (!HavePython("dnslib")) ALTROVO_MISSING_PREREQUISITE("python3-dnslib is not installed");
  FallbackGuard fallback;
  std::string folder = MakeTempFolder();
  WriteWholeFile(folder + "zone.txt", "oracle.test. 300 IN MX 5 mail.oracle.test.\n"
                                      "oracle.test. 300 IN MX 9 backup.oracle.test.\n");
  TChildProcess server({"/usr/bin/python3", "-m", "dnslib.zoneresolver", "--address", "127.0.0.1", "--port", "53", "--log=-request,-reply", "--zone",
                        folder + "zone.txt"});
  ASSERT_TRUE(server.Started());
  std::string host;
  // The server needs a moment to start (many on a loaded machine): the look-up retries until
  // it answers, and ends at once when the server has ended (it could not listen, say); the
  // limit only ends a wait on a server that neither answers nor ends.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (host.empty() && server.Running() && std::chrono::steady_clock::now() < end) {
    try {
      host = FindMailExchanger("x@oracle.test", 300);
    } catch (const EErrvaneSocketError&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a server that starts
    }
  }
  const bool ended = !server.Running();
  EXPECT_EQ(host, "mail.oracle.test") << (ended ? "the DNS server ended with " + std::to_string(server.Wait()) : "");
  RemoveFolder(folder);
}
#endif
