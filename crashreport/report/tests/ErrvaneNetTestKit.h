// Loopback servers for the delivery tests. Every network test runs inside a private
// network namespace of its own (a fresh loopback device, a resolver file naming
// 127.0.0.1 bound over /etc/resolv.conf): nothing it sends can leave the machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/os/tests/Prerequisite.h"

namespace errvane_test {

// Enters a private network and mount namespace (once per process). False, with the
// reason, where namespaces are not allowed.
bool EnterPrivateNetwork(std::string& why);

// Ends the running test unless the private network is there (a skip, or in CI a failure).
#define ERRVANE_NEEDS_PRIVATE_NETWORK()                                            \
  do {                                                                             \
    std::string why_;                                                              \
    if (!errvane_test::EnterPrivateNetwork(why_)) ALTROVO_MISSING_PREREQUISITE(why_); \
  } while (0)

// One accepted connection of a TCP test server.
class TConn {
 public:
  explicit TConn(int fd) : fd_(fd) {}
  // A line without its line break; empty at the end of the stream or after the timeout.
  std::string ReadLine(int timeoutMs = 5000);
  // Everything up to and including a line that is exactly "." (the DATA part).
  std::string ReadData(int timeoutMs = 5000);
  // Exactly `count` bytes, or fewer at the end of the stream or after the timeout.
  std::string ReadBytes(std::size_t count, int timeoutMs = 5000);
  // False once the peer is gone (nothing more can go out).
  bool Send(const std::string& text);
  int Fd() const { return fd_; }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  std::string buffer_;
  bool closed_ = false;
};

// A TCP server on 127.0.0.1 that runs `session` for each of `count` connections in turn.
class TTcpServer {
 public:
  TTcpServer(std::function<void(TConn&)> session, int count = 1, std::uint16_t port = 0);
  ~TTcpServer();
  std::uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A UDP server on 127.0.0.1:port answering each datagram through `answer` (an empty
// answer sends nothing) until `count` datagrams came.
class TUdpServer {
 public:
  TUdpServer(std::function<std::string(const std::string& query)> answer, int count, std::uint16_t port = 53);
  ~TUdpServer();
  int Received() const { return received_.load(); }
  bool Bound() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::atomic<int> received_{0};
  std::thread thread_;
};

// A program started with arguments; killed and waited for when the object goes.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& argv);
  ~TChildProcess();
  bool Started() const { return started_; }
  // Whether the program still runs (false once it has ended, or when it never started):
  // a wait for a server of the test's own ends as soon as the server is gone.
  bool Running();
  // Waits for the program to end; its exit code (-1 when it did not end normally).
  int Wait();

 private:
  int pid_ = -1;
  bool started_ = false;
  int exitCode_ = -1;
};

// Waits until the server's TCP port of 127.0.0.1 accepts; false when it never did, at once
// once the server has ended. The limit only ends a wait on a server that neither starts
// nor ends: a loaded machine may take many seconds to start one.
bool WaitForPort(std::uint16_t port, TChildProcess& server, int timeoutMs = 150000);
// A free TCP port of 127.0.0.1.
std::uint16_t FreePort();
bool HavePython(const char* module);
// A fresh temporary folder (removed by the caller's RemoveFolder).
std::string MakeTempFolder();
void RemoveFolder(const std::string& folder);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace errvane_test
