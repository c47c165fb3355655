// The reporter's small blocking socket client (SMTP and the DNS look-up run over it). It
// keeps a log of everything it sent and received, so that a failure message can show the
// whole dialogue. On Windows it reaches WinSock through entry points looked up by name at
// run time; elsewhere it uses the BSD sockets of the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crashreport/intercept/ErrvaneInternalErrors.h"

namespace errvane {

class EErrvaneFuncNotFoundError : public EErrvaneSocketError { public: using EErrvaneSocketError::EErrvaneSocketError; };

// The longest failure message a client raises; a longer one is cut and ends in "...".
inline constexpr std::size_t kMaxSocketErrorLength = 1024;
// The most one read collects (a peer that never falls quiet cannot fill the memory).
inline constexpr std::size_t kMaxSocketReply = 1u << 20;
// The failure of a reply that reached kMaxSocketReply bytes without being complete.
inline constexpr const char* kReplyTooLong = "Reply too long: the server sent more than 1 MB without ending it.";
// The failure of a connect or a send that the time-out ended, and of a reply that did not
// come in time.
inline constexpr const char* kSocketTimeout = "Socket timeout.";

class TErrvaneClientSocket {
 public:
  TErrvaneClientSocket(const std::string& host, int timeoutMs, bool stream, std::uint16_t port);
  virtual ~TErrvaneClientSocket();
  TErrvaneClientSocket(const TErrvaneClientSocket&) = delete;
  TErrvaneClientSocket& operator=(const TErrvaneClientSocket&) = delete;

  virtual void Connect();
  virtual void Disconnect();

  // Bytes sent (0 when not connected). The socket never blocks: a send waits for room in
  // the socket's buffer for at most Timeout ms, then raises "Socket timeout." (a peer that
  // stops reading cannot hold the client).
  int SendBytes(const void* data, int count);
  // In pieces of at most 1,024 bytes, reporting each piece through OnSent.
  int SendText(const std::string& text);
  // count -1: the number of bytes waiting; else the bytes read (0 when not connected).
  int ReceiveBytes(void* buffer, int count);

  // What is waiting and whatever follows until the reply is complete (ReplyComplete), the
  // peer falls quiet for QuietMs (only without ReplyComplete), kMaxSocketReply bytes came
  // or Timeout ms passed since the read began. Nothing waiting: empty at once.
  std::string ReadAvailable();
  // Waits up to Timeout ms for the first data; the whole read stays within Timeout.
  std::string ReadWithTimeout();
  // ReadWithTimeout; nothing received, or a reply that ReplyComplete does not take when
  // the read ended, raises "Socket timeout." ("Connection closed by the server." when the
  // peer closed, kReplyTooLong when the read stopped at kMaxSocketReply bytes).
  std::string ReadReply();

  // Adds the logs and the destination to `message`, calls OnError and raises
  // EErrvaneSocketError (fw::EAbort with QuietErrors).
  [[noreturn]] void RaiseSocketError(const std::string& message);

  // The IPv4 address connected to, in network byte order (0 when none).
  std::uint32_t Address = 0;
  std::string Host;
  std::uint16_t Port = 0;
  int Kind = 1;  // 1 stream, 2 datagram
  int Timeout = 0;
  bool Connected = false;
  std::intptr_t Socket = -1;
  std::string Log;
  std::string ErrorLog;
  std::function<void(TErrvaneClientSocket& sender, int code, const std::string& message)> OnError;
  std::function<void(TErrvaneClientSocket& sender, int sent, int total)> OnSent;
  bool QuietErrors = false;
  // How long the peer must stay quiet before a read ends, and an optional test of the
  // collected text that ends the read at once (a protocol that knows where its replies end
  // need not wait for the quiet time).
  int QuietMs = 1000;
  std::function<bool(const std::string& received)> ReplyComplete;
  // Set when the peer closed the connection during a read.
  bool PeerClosed = false;
  // Asked while a read or a send waits: true ends the wait at once, as its time-out would
  // (the work the client serves was given up).
  std::function<bool()> Cancelled;
  // A tick of sockos::TickMs past which no wait of the client goes (0: none): a dialogue
  // whose whole time is bounded, however its peer paces its replies.
  std::uint64_t Deadline = 0;

 private:
  std::string ReadUntil(std::uint64_t deadline);
  bool IsCancelled() const;
  // The tick `ms` from now, or Deadline when that comes first.
  std::uint64_t Until(int ms) const;
  // Closes the socket; a non-zero code raises the error.
  void FailIo(const char* what, int code);
};

// Starts WinSock once for the process (version 1.1); true when it was started before or
// starts now. Elsewhere always true.
bool StartWinSock();
bool StopWinSock();
// The socket unit's start-up and shut-down: StartWinSock as the step "ESockets.Init" and
// StopWinSock as "ESockets.Done", each through the reporter's guarded step runner (a
// failure is reported as an internal error of that step and goes no further).
void SocketsInit();
void SocketsDone();
// The local host name (up to 250 bytes); empty on failure.
std::string LocalHostName();

// The platform's socket calls, as the client uses them.
namespace sockos {
bool Start();
bool Stop();
std::intptr_t Open(int kind);                    // -1 on failure
std::uint32_t Resolve(const std::string& host);  // first IPv4 address, network order; 0: none
// Makes the socket non-blocking and connects within timeoutMs: 0 on success, -1 on
// failure (LastError tells why), -2 when the time-out passed first.
int Connect(std::intptr_t s, std::uint32_t address, std::uint16_t port, int timeoutMs);
// Whether a send can take bytes within timeoutMs: 1 it can, 0 the time passed, -1 failure.
int WaitWritable(std::intptr_t s, int timeoutMs);
int Send(std::intptr_t s, const void* data, int count);  // -1 on failure (also would-block)
int Recv(std::intptr_t s, void* buffer, int count);                      // -1 on failure
// Bytes waiting; -2 when the stream peer closed the connection; -1 on failure.
int Waiting(std::intptr_t s, int kind);
int Close(std::intptr_t s);  // 0 on success
int LastError();
bool WouldBlock(int code);
std::string ErrorText(int code);
std::string HostName();
void SleepMs(unsigned ms);
std::uint64_t TickMs();
}  // namespace sockos

}  // namespace errvane
