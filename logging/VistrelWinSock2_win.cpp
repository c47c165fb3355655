/*
 * Implements the socket functions with Windows Sockets 2, converting between its unsigned handles
 * and the signed type of the interface. SocketStartup has to succeed before the other socket calls
 * work, and SocketCleanup balances it. Errors mostly stay in the library's own per-thread last
 * error, which SocketLastError reads, so it should be asked right after the failing call. A
 * non-blocking connect reports a pending error first; SocketSelect can then wait for it and
 * SocketPendingError gives its outcome.
 */
#include "framework/vcl/Win.h"
// Windows Sockets 2 after the lean Win32 headers (which leave the old sockets header out).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <string>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"
#include "logging/VistrelWinSock2.h"

namespace vistrel {

namespace {
SOCKET Native(TVistrelSocket s) { return static_cast<SOCKET>(s); }
// INVALID_SOCKET is an unsigned value, so it is mapped by name to the interface's -1 rather than
// left to a cast.
TVistrelSocket Ours(SOCKET s) { return s == INVALID_SOCKET ? kInvalidSocket : static_cast<TVistrelSocket>(s); }

// An fd_set here is an array of handles, by default with room for 64, the same number as
// kCapacity.
void ToFdSet(const TVistrelSocketSet* set, fd_set& fds) {
  FD_ZERO(&fds);
  if (!set) return;
  for (int i = 0; i < set->Count(); ++i) FD_SET(Native(set->Get(i)), &fds);
}

// fds is not const because FD_ISSET takes a plain pointer here. Sockets that select dropped from
// fds are left out of the caller's set.
void FromFdSet(TVistrelSocketSet* set, fd_set& fds) {
  if (!set) return;
  TVistrelSocketSet ready;
  for (int i = 0; i < set->Count(); ++i)
    if (FD_ISSET(Native(set->Get(i)), &fds)) ready.Add(set->Get(i));
  *set = ready;
}
}  // namespace

bool TVistrelSocketSet::Add(TVistrelSocket s) {
  // A duplicate counts as added, even when the set is full, and uses no slot.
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

bool SocketStartup() {
  WSADATA data;
  // WSAStartup returns its error directly instead of setting the last error. Windows counts the
  // successful calls, and each needs its own WSACleanup.
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketCleanup() { ::WSACleanup(); }

int SocketLastError() { return ::WSAGetLastError(); }

fw::UnicodeString SocketErrorMessage(int code) {
  fw::UnicodeString text = fw::os::SysErrorMessage(static_cast<fw::Cardinal>(code));
  // Some systems have no message text for socket errors: the number still tells what failed.
  if (text.empty()) text = u"Socket error " + fw::U(std::to_string(code));
  return text;
}

// Winsock reports a connect begun on a non-blocking socket as WSAEWOULDBLOCK, not as
// WSAEINPROGRESS.
bool SocketConnectPending(int code) { return code == WSAEWOULDBLOCK; }

TVistrelSocket SocketCreateTcp() { return Ours(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }

void SocketClose(TVistrelSocket s) {
  if (s != kInvalidSocket) ::closesocket(Native(s));
}

void SocketShutdownSend(TVistrelSocket s) { ::shutdown(Native(s), SD_SEND); }

bool SocketSetDebug(TVistrelSocket s, int value) {
  BOOL v = value ? TRUE : FALSE;
  return ::setsockopt(Native(s), SOL_SOCKET, SO_DEBUG, reinterpret_cast<const char*>(&v), sizeof v) == 0;
}

bool SocketSetTimeouts(TVistrelSocket s, int receiveMs, int sendMs) {
  // Windows takes these time-outs as a DWORD of milliseconds, not as a timeval; 0 means no
  // time-out.
  DWORD r = static_cast<DWORD>(receiveMs), w = static_cast<DWORD>(sendMs);
  return ::setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&r), sizeof r) == 0 &&
         ::setsockopt(Native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&w), sizeof w) == 0;
}

bool SocketSetBlocking(TVistrelSocket s, bool blocking) {
  // FIONBIO switches non-blocking mode on, hence the inverted value.
  u_long mode = blocking ? 0 : 1;
  return ::ioctlsocket(Native(s), FIONBIO, &mode) == 0;
}

bool SocketParseIPv4(const std::string& host, std::uint32_t& address) {
  IN_ADDR a;
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  address = a.S_un.S_addr;
  return true;
}

bool SocketResolveIPv4(const std::string& host, std::uint32_t& address) {
  if (SocketParseIPv4(host, address)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // On Windows getaddrinfo returns Windows Sockets error numbers, so rc can become the last error
  // unchanged. Success without a result is reported as "no data".
  if (rc != 0 || !result) {
    ::WSASetLastError(rc != 0 ? rc : WSANO_DATA);
    return false;
  }
  // Has to be read before freeaddrinfo releases the list; the bytes stay in network order.
  address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.S_un.S_addr;
  ::freeaddrinfo(result);
  return true;
}

int SocketConnect(TVistrelSocket s, std::uint32_t address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.S_un.S_addr = address;
  return ::connect(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int SocketSelect(TVistrelSocketSet* read, TVistrelSocketSet* write, TVistrelSocketSet* error, int timeoutMs) {
  fd_set r, w, e;
  ToFdSet(read, r);
  ToFdSet(write, w);
  ToFdSet(error, e);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  // Windows ignores the first argument. A time-out of 0 or less passes null and waits without
  // limit. A socket ready in two sets counts twice in the result.
  int rc = ::select(0, &r, &w, &e, timeoutMs > 0 ? &tv : nullptr);
  if (rc == SOCKET_ERROR) return -1;
  FromFdSet(read, r);
  FromFdSet(write, w);
  FromFdSet(error, e);
  return rc;
}

int SocketPendingError(TVistrelSocket s) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return ::WSAGetLastError();
  // 0 means that no error is pending, for example after a connect that succeeded.
  return err;
}

int SocketReceive(TVistrelSocket s, void* buffer, int count) {
  int n = ::recv(Native(s), static_cast<char*>(buffer), count, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int SocketSend(TVistrelSocket s, const void* buffer, int count) {
  // May take fewer bytes than count, so the caller has to go on from the returned number.
  int n = ::send(Native(s), static_cast<const char*>(buffer), count, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

TVistrelSocket SocketListenLoopback(std::uint16_t* port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.S_un.S_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose at bind; getsockname then writes the chosen port back into sa.
  sa.sin_port = 0;
  int len = sizeof sa;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::closesocket(s);
    return kInvalidSocket;
  }
  if (port) *port = ntohs(sa.sin_port);
  return Ours(s);
}

TVistrelSocket SocketAccept(TVistrelSocket listener) { return Ours(::accept(Native(listener), nullptr, nullptr)); }

fw::UnicodeString LocalComputerName() {
  wchar_t buf[16];
  // Going in, size is the buffer's room with the terminator; coming out, it is the length without
  // it. A 15-character name thus just fits and returns 15.
  DWORD size = 16;
  if (!::GetComputerNameW(buf, &size)) return fw::UnicodeString();
  return fw::UnicodeString(reinterpret_cast<const char16_t*>(buf), size);
}

}  // namespace vistrel
