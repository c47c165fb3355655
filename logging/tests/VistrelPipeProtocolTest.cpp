// The named-pipe protocol against a small viewer of our own (Windows only).
#include <gtest/gtest.h>

#include "VistrelTestSupport.h"

#ifdef _WIN32
#include <thread>

#include "framework/vcl/Win.h"
#include "logging/VistrelPipeProtocol.h"

namespace vistrel {
namespace {

// Filled by the viewer's thread; PipeViewer::Finish hands it out after that thread has ended.
struct PipeConnection {
  std::string hello;
  std::vector<test::ParsedPacket> packets;
};

// Serves one connection on \\.\pipe\<name>: sends a banner line, reads the client's line and
// then packets until the client closes.
class PipeViewer {
 public:
  // The pipe exists before the constructor returns, so a client can connect right away even if the
  // thread hasn't begun to serve. The thread starts in the body, when the members it uses have
  // been constructed.
  explicit PipeViewer(const std::u16string& name) : path_(u"\\\\.\\pipe\\" + name) {
    pipe_ = ::CreateNamedPipeW(reinterpret_cast<const wchar_t*>(path_.c_str()), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 10000, nullptr);
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeViewer() {
    if (thread_.joinable()) {
      // A test that failed before its client connected leaves the viewer waiting for one:
      // a connection that closes at once lets it end.
      HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(path_.c_str()), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
      // The join must come before the pipe handle is closed and before thread_ is destroyed,
      // because destroying a joinable thread ends the process.
      thread_.join();
    }
    ::CloseHandle(pipe_);
  }
  bool Valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // Blocks until the client has closed its end, so the protocol must disconnect first. Joining is
  // also what makes connection_ readable here without a lock.
  const PipeConnection& Finish() {
    if (thread_.joinable()) thread_.join();
    return connection_;
  }

 private:
  // A byte-mode pipe may deliver fewer bytes than asked for, so this reads on until n have
  // arrived. It returns false on an error or a closed pipe, and true at once when n is 0, as for
  // an empty payload.
  bool ReadExact(char* buf, DWORD n) {
    DWORD done = 0;
    while (done < n) {
      DWORD r = 0;
      if (!::ReadFile(pipe_, buf + done, n - done, &r, nullptr) || r == 0) return false;
      done += r;
    }
    return true;
  }
  void Run() {
    if (!Valid()) return;
    // A client that connected between the creation of the pipe and this call makes it fail with
    // ERROR_PIPE_CONNECTED, which counts as success.
    if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    const char banner[] = "Pipe viewer\r\n";
    DWORD written = 0;
    ::WriteFile(pipe_, banner, sizeof banner - 1, &written, nullptr);
    // Reading byte by byte stops exactly after the newline, so no bytes of the first packet are
    // swallowed. The newline itself isn't stored.
    for (char c; ReadExact(&c, 1) && c != '\n';) connection_.hello += c;
    for (;;) {
      char head[6];
      if (!ReadExact(head, 6)) break;
      // Bytes 2 to 5 hold the payload size, lowest byte first: 2C 01 00 00 gives 44 + 256 = 300.
      // Going through uint8_t keeps bytes above 127 from turning negative.
      const std::uint32_t size = static_cast<std::uint8_t>(head[2]) | (static_cast<std::uint8_t>(head[3]) << 8) |
                                 (static_cast<std::uint8_t>(head[4]) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<std::uint8_t>(head[5])) << 24);
      std::string packet(head, 6);
      packet.resize(6 + size);
      // A packet cut off by the closing client is dropped, not parsed.
      if (!ReadExact(packet.data() + 6, size)) break;
      test::ParsePackets(packet, connection_.packets);
    }
    ::DisconnectNamedPipe(pipe_);
  }

  std::u16string path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  PipeConnection connection_;
};

// The process id keeps concurrent test runs from sharing a pipe.
std::u16string UniquePipeName() {
  return u"vistrel-test-" + fw::U(std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount()));
}

TEST(VistrelPipeProtocol, BannerHeaderAndPackets) {
  const std::u16string name = UniquePipeName();
  PipeViewer viewer(name);
  ASSERT_TRUE(viewer.Valid());
  auto p = TVistrelProtocolFactory::CreateProtocol(u"pipe", u"pipename=" + name);
  // Both names go into the header packet, so they are set before Connect sends it.
  p->SetAppName(u"App");
  p->SetHostName(u"PC");
  p->Connect();
  for (const char16_t* title : {u"one", u"two"}) {
    TVistrelLogEntry* e = test::MakeEntry(title);
    TVistrelPacketRef ref(e);
    p->WritePacket(e);
  }
  p->Disconnect();
  const PipeConnection& c = viewer.Finish();
  EXPECT_EQ(c.hello, "Vistrel Quillet Library v3.2.0.8546");
  // The protocol sends its header by itself, ahead of the two entries written here.
  ASSERT_EQ(c.packets.size(), 3u);
  EXPECT_EQ(c.packets[0].kind, 7);
  EXPECT_EQ(c.packets[0].headerText, "hostname=PC\r\nappname=App\r\n");
  EXPECT_EQ(c.packets[1].title, "one");
  EXPECT_EQ(c.packets[2].title, "two");
}

TEST(VistrelPipeProtocol, NoViewerListening) {
  // The suffix keeps the name apart from a pipe of another test, even within the same clock tick.
  const std::u16string name = UniquePipeName() + u"-none";
  auto p = TVistrelProtocolFactory::CreateProtocol(u"pipe", u"pipename=" + name);
  try {
    p->Connect();
    FAIL();
  } catch (const EVistrelProtocolError& e) {
    EXPECT_EQ(e.Message(), fw::os::SysErrorMessage(ERROR_FILE_NOT_FOUND));
  }
  // q is never connected explicitly; with reconnect on, the write itself makes the attempt.
  auto q = TVistrelProtocolFactory::CreateProtocol(u"pipe", u"reconnect=true, pipename=" + name);
  TVistrelLogEntry* e = test::MakeEntry(u"x");
  TVistrelPacketRef ref(e);
  EXPECT_NO_THROW(q->WritePacket(e));  // the reconnect attempt fails quietly
  EXPECT_TRUE(q->Failed());
}

}  // namespace
}  // namespace vistrel

#else

namespace vistrel {
namespace {

// Creating the protocol and parsing its options work on other platforms too; only Connect throws.
TEST(VistrelPipeProtocol, UnavailableOffWindows) {
  auto p = TVistrelProtocolFactory::CreateProtocol(u"pipe", u"");
  EXPECT_THROW(p->Connect(), EVistrelProtocolError);
}

}  // namespace
}  // namespace vistrel

#endif
