// The TCP protocol against a small viewer of our own on the loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "VistrelTestSupport.h"
#include "logging/VistrelTcpProtocol.h"
#include "logging/VistrelWinSock2.h"

namespace vistrel {
namespace {

using test::MakeEntry;
using test::ParsedPacket;
using test::WriteError;

// What the viewer does on one connection.
struct Script {
  bool sendBanner = true;
  int acks = -1;             // packets to acknowledge (-1: all)
  bool closeAfter = true;    // after the acknowledged ones: close after reading one more, or hold
};

struct Connection {
  std::string hello;
  std::vector<ParsedPacket> packets;
};

class LoopbackViewer {
 public:
  explicit LoopbackViewer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    started_ = SocketStartup();
    listener_ = SocketListenLoopback(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackViewer() {
    if (thread_.joinable()) thread_.join();
    SocketClose(listener_);
    if (started_) SocketCleanup();
  }
  std::uint16_t Port() const { return port_; }
  // Waits for the viewer to finish its scripts.
  const std::vector<Connection>& Finish() {
    if (thread_.joinable()) thread_.join();
    return connections_;
  }

 private:
  static bool ReadExact(TVistrelSocket s, char* buf, int n) {
    int done = 0;
    while (done < n) {
      int r = SocketReceive(s, buf + done, n - done);
      if (r <= 0) return false;
      done += r;
    }
    return true;
  }

  void Run() {
    for (const Script& script : scripts_) {
      TVistrelSocketSet ready;
      ready.Add(listener_);
      if (SocketSelect(&ready, nullptr, nullptr, 10000) <= 0) return;  // bounded wait
      TVistrelSocket s = SocketAccept(listener_);
      if (s == kInvalidSocket) return;
      SocketSetTimeouts(s, 10000, 10000);
      Connection c;
      Serve(s, script, c);
      connections_.push_back(std::move(c));
      SocketClose(s);
    }
  }

  void Serve(TVistrelSocket s, const Script& script, Connection& c) {
    if (!script.sendBanner) {
      char b;
      SocketReceive(s, &b, 1);  // until the client gives up and closes
      return;
    }
    const char banner[] = "Loopback viewer 1.0\r\n";
    SocketSend(s, banner, sizeof banner - 1);
    for (char ch; ReadExact(s, &ch, 1) && ch != '\n';) c.hello += ch;
    for (int n = 0;; ++n) {
      char head[6];
      if (!ReadExact(s, head, 6)) return;
      const std::uint32_t size = static_cast<std::uint8_t>(head[2]) | (static_cast<std::uint8_t>(head[3]) << 8) |
                                 (static_cast<std::uint8_t>(head[4]) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<std::uint8_t>(head[5])) << 24);
      std::string packet(head, 6);
      packet.resize(6 + size);
      if (!ReadExact(s, packet.data() + 6, static_cast<int>(size))) return;
      test::ParsePackets(packet, c.packets);
      if (script.acks >= 0 && n >= script.acks) {
        if (script.closeAfter) return;
        char b;
        SocketReceive(s, &b, 1);  // hold until the client closes
        return;
      }
      SocketSend(s, "OK", 2);
    }
  }

  std::vector<Script> scripts_;
  bool started_ = false;
  TVistrelSocket listener_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<Connection> connections_;
};

std::unique_ptr<TVistrelProtocol> Tcp(std::uint16_t port, std::u16string_view more = u"") {
  UnicodeString options = u"host=127.0.0.1, port=" + fw::U(std::to_string(port));
  if (!more.empty()) options += u", " + UnicodeString(more);
  auto p = TVistrelProtocolFactory::CreateProtocol(u"tcp", options);
  p->SetAppName(u"App");
  p->SetHostName(u"PC");
  return p;
}

TEST(VistrelTcpProtocol, BannerHeaderAndAcknowledgedPackets) {
  LoopbackViewer viewer({Script{}});
  auto p = Tcp(viewer.Port());
  p->Connect();
  EXPECT_EQ(WriteError(*p, u"one"), "");
  EXPECT_EQ(WriteError(*p, u"two"), "");
  p->Disconnect();
  const auto& connections = viewer.Finish();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].hello, "Vistrel Quillet Library v3.2.0.8546");
  const auto& packets = connections[0].packets;
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].kind, 7);
  EXPECT_EQ(packets[0].headerText, "hostname=PC\r\nappname=App\r\n");
  EXPECT_EQ(packets[1].kind, 4);
  EXPECT_EQ(packets[1].title, "one");
  EXPECT_EQ(packets[2].title, "two");
}

TEST(VistrelTcpProtocol, ViewerWithoutBannerFailsTheOpenAfterTheTimeout) {
  LoopbackViewer viewer({Script{false}});
  auto p = Tcp(viewer.Port(), u"timeout=300");
  const auto start = std::chrono::steady_clock::now();
  try {
    p->Connect();
    FAIL();
  } catch (const EVistrelProtocolError& e) {
    EXPECT_FALSE(e.Message().empty());
    EXPECT_NE(e.Message(), u"Socket connection has been unexpectedly closed");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(p->Connected());
}

TEST(VistrelTcpProtocol, ViewerClosingAfterAPacketFailsItsAcknowledgement) {
  LoopbackViewer viewer({Script{true, 1, true}});  // acknowledges the header only
  auto p = Tcp(viewer.Port());
  p->Connect();
  EXPECT_EQ(WriteError(*p, u"one"), "Socket connection has been unexpectedly closed");
  EXPECT_FALSE(p->Connected());
  EXPECT_EQ(viewer.Finish()[0].packets.size(), 2u);
}

TEST(VistrelTcpProtocol, NoViewerListening) {
  std::uint16_t port = 0;
  ASSERT_TRUE(SocketStartup());
  TVistrelSocket s = SocketListenLoopback(&port);
  SocketClose(s);  // the port is free again: nobody listens
  SocketCleanup();
  auto p = Tcp(port);
  EXPECT_THROW(p->Connect(), EVistrelProtocolError);
  auto q = Tcp(port, u"reconnect=true");
  EXPECT_EQ(WriteError(*q, u"x"), "");  // a reconnect attempt fails quietly
  EXPECT_TRUE(q->Failed());
}

TEST(VistrelTcpProtocol, ReconnectAppliesTheConfiguredTimeoutToTheNewSocket) {
  // First connection: the header is acknowledged, the first entry is not (closed). Second
  // connection: the header is acknowledged, the entry is held without an answer, so the
  // client waits for its time-out of 3 s. That time-out also bounds the acknowledgements
  // the viewer does give, so it is long enough for a viewer thread on a busy machine, and
  // well below the default of 30 s that a socket without the setting would wait.
  LoopbackViewer viewer({Script{true, 1, true}, Script{true, 1, false}});
  auto p = Tcp(viewer.Port(), u"timeout=3000, reconnect=true");
  p->Connect();
  EXPECT_EQ(static_cast<TVistrelTcpProtocol*>(p.get())->Client()->Timeout(), 3000);
  EXPECT_EQ(WriteError(*p, u"first"), "Socket connection has been unexpectedly closed");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(WriteError(*p, u"second"), "");  // reconnects, then the acknowledgement times out
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  p->Disconnect();
  const auto& connections = viewer.Finish();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[1].packets.back().title, "second");
}

// A port beyond the 16 bits of TCP would connect to that number modulo 65536.
TEST(VistrelTcpProtocol, PortOutsideTheTcpRangeIsRefused) {
  for (const char* port : {"65536", "70000", "99999999999", "0"}) {
    try {
      TVistrelProtocolFactory::CreateProtocol(u"tcp", u"port=" + fw::FromUtf8(port));
      ADD_FAILURE() << port;
    } catch (const EVistrelError& e) {
      EXPECT_EQ(fw::ToUtf8(e.Message()), std::string("Invalid TCP port ") + port + ": ports range from 1 to 65535");
    }
  }
  TVistrel client(u"App");
  try {
    client.SetConnections(u"tcp(port=70000)");
    ADD_FAILURE();
  } catch (const EVistrelInvalidConnectionsError& e) {
    EXPECT_EQ(e.Message(), u"Invalid TCP port 70000: ports range from 1 to 65535");
  }
  EXPECT_EQ(client.ProtocolCount(), 0);
  EXPECT_EQ(client.Connections(), u"");
  EXPECT_NO_THROW(TVistrelProtocolFactory::CreateProtocol(u"tcp", u"port=65535"));
  EXPECT_NO_THROW(TVistrelProtocolFactory::CreateProtocol(u"tcp", u"port=00080"));
}

// A name that no resolver knows (".invalid" is reserved for that) reads as such on every
// system: the texts Windows Sockets has for a failed look-up.
TEST(VistrelTcpProtocol, UnknownHostIsReportedAsNotFound) {
  auto p = TVistrelProtocolFactory::CreateProtocol(u"tcp", u"host=vistrel-no-such-host.invalid, timeout=2000");
  try {
    p->Connect();
    FAIL();
  } catch (const EVistrelProtocolError& e) {
    // "Nonauthoritative ..." where no name server answers at all.
    EXPECT_TRUE(e.Message() == u"Host not found." || e.Message() == u"Nonauthoritative host not found.")
        << fw::ToUtf8(e.Message());
  }
}

TEST(VistrelTcpClient, ErrorsWithoutAConnection) {
  TVistrelTcpClient client("127.0.0.1", 1);
  char b[2];
  for (auto f : std::vector<std::function<void()>>{[&] { client.Receive(b, 2); }, [&] { client.Send(b, 2); }}) {
    try {
      f();
      FAIL();
    } catch (const EVistrelError& e) {
      EXPECT_EQ(e.Message(), u"No socket connection established");
    }
  }
  try {
    client.SetTimeout(5);
    FAIL();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.Message(), u"Invalid socket handle");
  }
}

TEST(VistrelTcpClient, SecondOpenIsRefused) {
  LoopbackViewer viewer({Script{true, -1, true}});
  TVistrelTcpClient client("127.0.0.1", viewer.Port());
  client.Open(5000);
  try {
    client.Open(5000);
    FAIL();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.Message(), u"Connection already established");
  }
  client.Close();
  viewer.Finish();
}

}  // namespace
}  // namespace vistrel
