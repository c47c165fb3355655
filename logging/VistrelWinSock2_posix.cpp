/*
 * Implements the socket functions with BSD sockets on plain file descriptors. A failing call
 * copies errno into a per-thread variable, where SocketLastError finds it; failed name look-ups
 * store Windows Sockets numbers there instead. A host text becomes an address, a created socket
 * connects to it, and bytes are then sent and received. On a non-blocking socket a pending connect
 * can be waited for with SocketSelect and its outcome read with SocketPendingError.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/rtl/SysUtils.h"
#include "logging/VistrelWinSock2.h"

namespace vistrel {

namespace {
// Kept apart from errno, which later library calls may overwrite. A success does not reset it, so
// it has a meaning only right after a failure.
thread_local int lastSocketError = 0;

// The fixed -1 is both the int failure result and kInvalidSocket; in the bool functions "Fail() ==
// 0" records the error and yields false.
int Fail() {
  lastSocketError = errno;
  return -1;
}

// Splits the time because tv_usec must stay below one million: 2500 ms gives 2 s and 500000
// microseconds.
timeval MsToTimeval(int ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// maxFd only rises, so one variable passed through several calls ends as the highest descriptor of
// all the sets. A null set becomes an empty one.
void ToFdSet(const TVistrelSocketSet* set, fd_set& fds, int& maxFd) {
  FD_ZERO(&fds);
  if (!set) return;
  for (int i = 0; i < set->Count(); ++i) {
    const int fd = static_cast<int>(set->Get(i));
    FD_SET(fd, &fds);
    if (fd > maxFd) maxFd = fd;
  }
}

// Narrows the set to its ready members in their old order: {5, 7} with only 7 ready becomes {7}.
void FromFdSet(TVistrelSocketSet* set, const fd_set& fds) {
  if (!set) return;
  TVistrelSocketSet ready;
  for (int i = 0; i < set->Count(); ++i)
    if (FD_ISSET(static_cast<int>(set->Get(i)), &fds)) ready.Add(set->Get(i));
  *set = ready;
}
}  // namespace

bool TVistrelSocketSet::Add(TVistrelSocket s) {
  // Tested before the capacity, so a socket already present succeeds even in a full set and takes
  // no second slot.
  if (Contains(s)) return true;
  if (count_ >= kCapacity) return false;
  sockets_[count_++] = s;
  return true;
}

bool TVistrelSocketSet::Contains(TVistrelSocket s) const {
  for (int i = 0; i < count_; ++i)
    if (sockets_[i] == s) return true;
  return false;
}

bool SocketStartup() { return true; }
void SocketCleanup() {}

int SocketLastError() { return lastSocketError; }

namespace {
// Failed name look-ups carry the numbers and texts that Windows Sockets gives them, so that
// "the host was not found" reads the same everywhere; errno has no number for them.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoData = 11004;

// Must run before anything else can change errno, since EAI_SYSTEM leaves the real cause there.
// The two guarded codes are not defined on every platform.
int LookupError(int rc) {
  switch (rc) {
    case EAI_SYSTEM: return errno;
    case EAI_AGAIN: return kTryAgain;
#ifdef EAI_NODATA
    case EAI_NODATA: return kNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kNoData;
#endif
    case EAI_MEMORY: return ENOMEM;
    default: return kHostNotFound;
  }
}
}  // namespace

fw::UnicodeString SocketErrorMessage(int code) {
  switch (code) {
    case kHostNotFound: return u"Host not found.";
    case kTryAgain: return u"Nonauthoritative host not found.";
    case kNoData: return u"Name valid, no data record.";
    default: break;
  }
  char buf[256];
  // This is the GNU form of strerror_r, which may return a constant text and leave buf untouched:
  // read the returned pointer, not buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fw::FromUtf8(text ? text : "Unknown socket error");
}

// After such a connect the socket turns writable once the attempt has ended, whether it succeeded
// or failed.
bool SocketConnectPending(int code) { return code == EINPROGRESS || code == EWOULDBLOCK; }

TVistrelSocket SocketCreateTcp() {
  // SOCK_CLOEXEC keeps programs started by this process from inheriting the connection.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail();
  return fd;
}

void SocketClose(TVistrelSocket s) {
  if (s != kInvalidSocket) ::close(static_cast<int>(s));
}

void SocketShutdownSend(TVistrelSocket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

bool SocketSetDebug(TVistrelSocket s, int value) {
  // Unprivileged processes may not set SO_DEBUG here; nothing depends on it.
  return ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_DEBUG, &value, sizeof value) == 0;
}

bool SocketSetTimeouts(TVistrelSocket s, int receiveMs, int sendMs) {
  timeval r = MsToTimeval(receiveMs), w = MsToTimeval(sendMs);
  if (::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return Fail() == 0;
  if (::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return Fail() == 0;
  return true;
}

bool SocketSetBlocking(TVistrelSocket s, bool blocking) {
  const int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return Fail() == 0;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Fail() == 0;
  return true;
}

bool SocketParseIPv4(const std::string& host, std::uint32_t& address) {
  in_addr a;
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  address = a.s_addr;
  return true;
}

bool SocketResolveIPv4(const std::string& host, std::uint32_t& address) {
  if (SocketParseIPv4(host, address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || !result) {
    lastSocketError = rc != 0 ? LookupError(rc) : kNoData;
    return false;
  }
  // Copied out before the list is freed. It is already in network byte order, as SocketConnect
  // expects.
  address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return true;
}

int SocketConnect(TVistrelSocket s, std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address;
  if (::connect(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fail();
  return 0;
}

int SocketSelect(TVistrelSocketSet* read, TVistrelSocketSet* write, TVistrelSocketSet* error, int timeoutMs) {
  fd_set r, w, e;
  int maxFd = -1;
  ToFdSet(read, r, maxFd);
  ToFdSet(write, w, maxFd);
  ToFdSet(error, e, maxFd);
  timeval tv = MsToTimeval(timeoutMs);
  // select wants the highest descriptor plus one, so 0 when all sets are empty. A null time-out
  // waits without limit. On failure the caller's sets stay as they were.
  int rc = ::select(maxFd + 1, &r, &w, &e, timeoutMs > 0 ? &tv : nullptr);
  if (rc < 0) return Fail();
  FromFdSet(read, r);
  FromFdSet(write, w);
  FromFdSet(error, e);
  return rc;
}

int SocketPendingError(TVistrelSocket s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call no longer reports the same error.
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

int SocketReceive(TVistrelSocket s, void* buffer, int count) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<std::size_t>(count), 0);
    if (n >= 0) return static_cast<int>(n);
    // A signal that interrupts the wait is no failure: the call is repeated.
    if (errno != EINTR) return Fail();
  }
}

int SocketSend(TVistrelSocket s, const void* buffer, int count) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would by default end the process. Fewer than count bytes may be taken; the caller
    // sends the rest.
    ssize_t n = ::send(static_cast<int>(s), buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return Fail();
  }
}

TVistrelSocket SocketListenLoopback(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    // Records errno before close can change it.
    Fail();
    ::close(fd);
    return kInvalidSocket;
  }
  if (port) *port = ntohs(sa.sin_port);
  return fd;
}

TVistrelSocket SocketAccept(TVistrelSocket listener) {
  int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
  if (fd < 0) return Fail();
  return fd;
}

fw::UnicodeString LocalComputerName() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return fw::UnicodeString();
  // A truncated name need not be terminated, and strlen below relies on the terminator.
  buf[sizeof buf - 1] = '\0';
  if (std::strlen(buf) > 15) return fw::UnicodeString();  // does not fit a 16-character buffer
  return fw::FromUtf8(buf);
}

}  // namespace vistrel
