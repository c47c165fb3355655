/*
 * Gives network tests a private loopback network with its own resolver setting, small scripted TCP
 * and UDP servers, child processes and temporary files. A test enters the private network first,
 * because sockets belong to the namespace in which they are created. Each server then runs its
 * callback on one thread, taking clients one after another, and its destructor joins that thread.
 * TConn keeps received bytes that a read did not use, so line, data and byte reads can follow each
 * other on one connection.
 */
#ifndef _WIN32
#include "ErrvaneNetTestKit.h"
#include "ErrvanePrivateNamespaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/os/tests/RunTestChild.h"

namespace errvane_test {

namespace {

// The outcome of the single attempt to enter the private network, kept for later callers.
bool gEntered = false;
std::string gWhy;

// A new network namespace starts with its loopback device down, and until it is up nothing can
// connect to 127.0.0.1.
bool LoopbackUp() {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  // The flags were read first so that the other bits are written back unchanged.
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

}  // namespace

bool EnterPrivateNetwork(std::string& why) {
  static bool tried = false;
  // Later calls repeat the first result, success or failure, instead of creating further
  // namespaces.
  if (tried) {
    why = gWhy;
    return gEntered;
  }
  tried = true;
  // The steps depend on their order: the mounts are made private before the resolver file is
  // bound, or the bind could spread to the mount namespace outside.
  if (!EnterPrivateNamespaces(CLONE_NEWNET | CLONE_NEWNS)) {
    gWhy = std::string("network namespaces are not allowed here (unshare: ") + std::strerror(errno) +
           "); the delivery tests need one";
  } else if (!LoopbackUp()) {
    gWhy = "the loopback device of the private network cannot be brought up";
  } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    gWhy = "the private mount namespace cannot be made private";
  } else {
    // A resolver file naming 127.0.0.1, bound over the system's.
    char name[] = "/tmp/errvane-resolv-XXXXXX";
    int fd = ::mkstemp(name);
    const char text[] = "nameserver 127.0.0.1\n";
    bool ok = fd >= 0 && ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    if (fd >= 0) ::close(fd);
    // The mount refers to the file itself, not to its name, so the temporary name can be removed
    // afterwards.
    if (ok && ::mount(name, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0) {
      gEntered = true;
    } else {
      gWhy = "the resolver file cannot be bound over /etc/resolv.conf";
    }
    ::unlink(name);
  }
  why = gWhy;
  return gEntered;
}

// ---- TConn ----------------------------------------------------------------------------------

namespace {
bool WaitReadable(int fd, int timeoutMs) {
  // A closed or failed connection also counts as readable; the recv that follows then tells the
  // difference. A timeout or a poll error gives false.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}
}  // namespace

// Returns the next line without its line end: "EHLO a\r\nQU" gives "EHLO a" and leaves "QU"
// buffered. An empty result can mean a blank line, a timeout or a closed connection. The timeout
// applies to each wait, not to the whole call.
std::string TConn::ReadLine(int timeoutMs) {
  for (;;) {
    std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (closed_ || !WaitReadable(fd_, timeoutMs)) return {};
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      return {};
    }
    buffer_.append(tmp, static_cast<std::size_t>(n));
  }
}

std::string TConn::ReadData(int timeoutMs) {
  std::string data;
  for (;;) {
    std::size_t end = buffer_.find("\r\n.\r\n");
    // An empty message has its closing dot at the very start, with no line end before it.
    if (buffer_.compare(0, 3, ".\r\n") == 0) end = 0;
    if (end != std::string::npos) {
      // The terminator is part of the result. In "Hi\r\n.\r\nQUIT" it is found at 2, so 7
      // characters are taken and "QUIT" stays for the next read.
      std::size_t take = end == 0 && buffer_.compare(0, 3, ".\r\n") == 0 ? 3 : end + 5;
      data += buffer_.substr(0, take);
      buffer_.erase(0, take);
      return data;
    }
    // Without a terminator the partial text is returned, so a caller can recognise an unfinished
    // message by the missing closing dot.
    if (closed_ || !WaitReadable(fd_, timeoutMs)) return data + buffer_;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      continue;
    }
    buffer_.append(tmp, static_cast<std::size_t>(n));
  }
}

// Returns fewer than count bytes on a timeout or when the peer closes; surplus bytes stay
// buffered.
std::string TConn::ReadBytes(std::size_t count, int timeoutMs) {
  while (buffer_.size() < count && !closed_ && WaitReadable(fd_, timeoutMs)) {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    buffer_.append(tmp, static_cast<std::size_t>(n));
  }
  std::string data = buffer_.substr(0, std::min(count, buffer_.size()));
  buffer_.erase(0, data.size());
  return data;
}

bool TConn::Send(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // One send may accept only part of the text, hence the loop. MSG_NOSIGNAL turns a vanished
    // peer into a false result instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- Servers ---------------------------------------------------------------------------------

TTcpServer::TTcpServer(std::function<void(TConn&)> session, int count, std::uint16_t port) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0) {
    ::close(listen_);
    // Marks the server as not listening, so the destructor leaves the closed descriptor alone; no
    // thread has been started.
    listen_ = -1;
    return;
  }
  // With port 0 the system picks a free port, which is read back here.
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The callback is captured by copy because the thread outlives the constructor call. The thread
  // ends after count connections, or once 20 seconds pass without a new one.
  thread_ = std::thread([this, session, count] {
    for (int i = 0; i < count; ++i) {
      if (!WaitReadable(listen_, 20000)) return;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      TConn conn(fd);
      session(conn);
      ::close(fd);
    }
  });
}

TTcpServer::~TTcpServer() {
  // The shutdown wakes a thread waiting for a client, so the join need not sit out the 20 seconds.
  // Closing comes last, since the number could otherwise be reused while the thread still holds
  // it.
  if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_ >= 0) ::close(listen_);
}

TUdpServer::TUdpServer(std::function<std::string(const std::string&)> answer, int count, std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  thread_ = std::thread([this, answer, count] {
    for (int i = 0; i < count; ++i) {
      if (!WaitReadable(fd_, 20000)) return;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      ++received_;
      std::string reply = answer(std::string(buf, static_cast<std::size_t>(n)));
      // An empty answer sends nothing, which lets a test play a server that stays silent.
      if (!reply.empty()) ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

TUdpServer::~TUdpServer() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

// ---- Processes and files -------------------------------------------------------------------

TChildProcess::TChildProcess(const std::vector<std::string>& argv) {
  // The pointers refer to the strings in argv, and execvp needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Tells only that the fork worked; a program that could not be run shows up later as exit code
  // 127.
  started_ = pid_ > 0;
}

TChildProcess::~TChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // A server that does not stop when asked is killed.
    int status = 0;
    fw::testing::WaitForChild(pid_, status, 10000);
  }
}

// Seeing the end of the child also collects it, so pid_ is cleared to keep later calls from
// waiting for or signalling a number that may be reused. A child ended by a signal gets exit code
// -1.
bool TChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

int TChildProcess::Wait() {
  // Running may already have collected the child; its stored code is returned then.
  if (pid_ <= 0) return exitCode_;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

bool WaitForPort(std::uint16_t port, TChildProcess& server, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Gives up early when the server has exited. A successful probe reaches the server as a
  // connection that closes without sending anything.
  while (std::chrono::steady_clock::now() < end && server.Running()) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    // Polling a server that is starting up; no fixed sleep stands in for a result.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);
  }
  return false;
}

// Binding to port 0 makes the system choose. The socket is closed before returning so that the
// server under test can bind the port itself.
std::uint16_t FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A missing interpreter and a missing module both give false.
bool HavePython(const char* module) {
  std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string MakeTempFolder() {
  char name[] = "/tmp/errvane-net-XXXXXX";
  const char* made = ::mkdtemp(name);
  // The trailing slash lets callers append a file name directly; failure gives an empty string,
  // which RemoveFolder ignores.
  return made ? std::string(made) + "/" : std::string();
}

void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
}

// A file that cannot be opened reads as an empty string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace errvane_test
#endif
