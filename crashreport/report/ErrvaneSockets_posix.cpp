/*
 * Implements the client's socket calls over BSD sockets. A failing call mostly returns -1 and
 * leaves its cause in errno, so LastError has to be asked before another system call overwrites
 * it. Connect switches the socket to non-blocking mode, and Recv depends on that to return instead
 * of waiting. Time limits are measured with TickMs.
 */
#include "crashreport/report/ErrvaneSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace errvane::sockos {

bool Start() { return true; }
bool Stop() { return true; }

std::intptr_t Open(int kind) {
  int s = ::socket(AF_INET, kind == 1 ? SOCK_STREAM : SOCK_DGRAM, 0);
  return s < 0 ? -1 : s;
}

std::uint32_t Resolve(const std::string& host) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return a.s_addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return 0;
  std::uint32_t result = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(list);
  return result;
}

int Connect(std::intptr_t s, std::uint32_t address, std::uint16_t port, int timeoutMs) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFL, 0);
  // The existing flags are read first so that adding O_NONBLOCK keeps them. The mode stays on
  // after the connect.
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
  if (errno != EINPROGRESS) return -1;
  // A fixed end time, so that a poll restarted after a signal does not extend the wait. With a
  // time-out of 0, a connect still in progress gives -2 at once.
  std::uint64_t deadline = TickMs() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    std::uint64_t now = TickMs();
    if (now >= deadline) return -2;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) continue;  // the deadline is checked above
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means only that the attempt has ended, not that it succeeded; SO_ERROR tells which.
    // The error is copied to errno so that LastError reports, for example, a refused connection.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
}

int WaitWritable(std::intptr_t s, int timeoutMs) {
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  int r = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : 0);
  // An interrupted wait counts as no room yet; SendBytes then checks its own deadline and tries
  // again.
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r > 0 ? 1 : 0;
}

int Send(std::intptr_t s, const void* data, int count) {
  // Without MSG_NOSIGNAL, sending to a closed stream would raise SIGPIPE, which by default ends
  // the process.
  ssize_t n = ::send(static_cast<int>(s), data, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n < 0 ? -1 : static_cast<int>(n);
}

int Recv(std::intptr_t s, void* buffer, int count) {
  ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(count), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

int Waiting(std::intptr_t s, int kind) {
  int n = 0;
  if (::ioctl(static_cast<int>(s), FIONREAD, &n) != 0) return -1;
  if (n > 0) return n;
  pollfd p{static_cast<int>(s), POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return 0;
  // A datagram socket with an error pending (the port was refused): the next receive
  // reports it. A readable stream with nothing waiting: the peer has closed it.
  if (kind != 1) return (p.revents & POLLERR) ? 1 : 0;
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
  // Data may have come between the two questions: only a peek that reads the end of the
  // stream means the peer has closed it.
  char first = 0;
  // MSG_PEEK leaves the byte queued, so the next Recv still gets it.
  ssize_t peeked = ::recv(static_cast<int>(s), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked > 0) {
    if (::ioctl(static_cast<int>(s), FIONREAD, &n) != 0) return -1;
    // The peek proved that at least one byte is there, so the answer is never 0 here.
    return n > 0 ? n : 1;
  }
  if (peeked == 0) return -2;
  // A reset or other failure ends the stream too; the next receive reports it.
  return (errno == EWOULDBLOCK || errno == EAGAIN) ? 0 : -2;
}

int Close(std::intptr_t s) { return ::close(static_cast<int>(s)) == 0 ? 0 : -1; }
int LastError() { return errno; }
bool WouldBlock(int code) { return code == EWOULDBLOCK || code == EAGAIN; }
std::string ErrorText(int code) { return std::strerror(code); }

std::string HostName() {
  char name[250] = {};
  // The last byte stays zero, so a name cut to fit is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void SleepMs(unsigned ms) {
  // Split because the nanosecond part must stay below one second: 1500 ms becomes 1 s and
  // 500,000,000 ns.
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);
}

std::uint64_t TickMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  // Whole milliseconds, rounded down: 2 s and 345,678,901 ns give 2345. The monotonic clock keeps
  // deadlines right when the system time is changed.
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

}  // namespace errvane::sockos
