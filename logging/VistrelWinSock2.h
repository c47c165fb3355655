// The small socket layer under the TCP protocol: Windows Sockets 2 on Windows, BSD sockets
// elsewhere, behind one interface of plain functions. Errors are the platform's socket error
// numbers (WSAGetLastError values on Windows, errno elsewhere).
#pragma once

#include <cstdint>
#include <string>

#include "framework/rtl/Types.h"

namespace vistrel {

using TVistrelSocket = std::intptr_t;
inline constexpr TVistrelSocket kInvalidSocket = -1;

// A socket set of at most 64 sockets, turned into the platform's set by SocketSelect.
class TVistrelSocketSet {
 public:
  static constexpr int kCapacity = 64;
  void Clear() { count_ = 0; }
  // False when the set is full.
  bool Add(TVistrelSocket s);
  bool Contains(TVistrelSocket s) const;
  int Count() const { return count_; }
  TVistrelSocket Get(int i) const { return sockets_[i]; }

 private:
  TVistrelSocket sockets_[kCapacity] = {};
  int count_ = 0;
};

// Start and release the platform's socket library (version 2.2 on Windows); counted.
bool SocketStartup();
void SocketCleanup();

int SocketLastError();
// The platform's message text for a socket error number.
fw::UnicodeString SocketErrorMessage(int code);
// True for the error of a connect that goes on in the background (WSAEWOULDBLOCK,
// EINPROGRESS).
bool SocketConnectPending(int code);

TVistrelSocket SocketCreateTcp();
void SocketClose(TVistrelSocket s);
void SocketShutdownSend(TVistrelSocket s);
bool SocketSetDebug(TVistrelSocket s, int value);
bool SocketSetTimeouts(TVistrelSocket s, int receiveMs, int sendMs);
bool SocketSetBlocking(TVistrelSocket s, bool blocking);
// A dotted IPv4 text is used as it is, a name is looked up (its first IPv4 address).
// The address is in network byte order. False with the socket error set.
bool SocketParseIPv4(const std::string& host, std::uint32_t& address);
bool SocketResolveIPv4(const std::string& host, std::uint32_t& address);
// 0, or -1 with the socket error set.
int SocketConnect(TVistrelSocket s, std::uint32_t address, std::uint16_t port);
// Waits up to timeoutMs (no limit when <= 0); the sets keep only the ready sockets.
// Returns the number of ready sockets, 0 on time-out, -1 on failure.
int SocketSelect(TVistrelSocketSet* read, TVistrelSocketSet* write, TVistrelSocketSet* error, int timeoutMs);
// The socket's pending error (SO_ERROR).
int SocketPendingError(TVistrelSocket s);
// Bytes done, 0 when the peer closed (receive), -1 with the socket error set.
int SocketReceive(TVistrelSocket s, void* buffer, int count);
int SocketSend(TVistrelSocket s, const void* buffer, int count);

// A listening socket on the IPv4 loopback address with a port the system picks (its port
// goes to *port), and accepting a connection on it: what a local viewer needs.
TVistrelSocket SocketListenLoopback(std::uint16_t* port);
TVistrelSocket SocketAccept(TVistrelSocket listener);

// The machine's name as the client reports it to viewers: at most 15 characters, empty
// when it cannot be read (or does not fit).
fw::UnicodeString LocalComputerName();

}  // namespace vistrel
