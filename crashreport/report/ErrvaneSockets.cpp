#include "crashreport/report/ErrvaneSockets.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "crashreport/intercept/ErrvaneUtils.h"
#include "framework/rtl/SysUtils.h"

namespace errvane {

TErrvaneClientSocket::TErrvaneClientSocket(const std::string& host, int timeoutMs, bool stream, std::uint16_t port)
    : Host(host), Port(port), Kind(stream ? 1 : 2), Timeout(timeoutMs) {}

TErrvaneClientSocket::~TErrvaneClientSocket() {
  if (Connected) {
    try {
      Disconnect();
    } catch (...) {
    }
  }
}

void TErrvaneClientSocket::Connect() {
  if (Connected) return;
  StartWinSock();
  Socket = sockos::Open(Kind);
  if (Socket == -1) RaiseSocketError("Invalid socket: \"" + sockos::ErrorText(sockos::LastError()) + "\".");
  Address = sockos::Resolve(Host);
  if (Address == 0) {
    sockos::Close(Socket);
    Socket = -1;
    throw EErrvaneSocketError(fw::FromUtf8("Unable to resolve host \"" + Host + "\"."));
  }
  // A server that never answers the connection would hold a blocking connect for minutes:
  // the connect is bounded by the time-out.
  const std::uint64_t until = Until(std::max(Timeout, 1)), now = sockos::TickMs();
  int rc = sockos::Connect(Socket, Address, Port, until > now ? static_cast<int>(until - now) : 0);
  if (rc != 0) {
    std::string text = rc == -2 ? std::string() : sockos::ErrorText(sockos::LastError());
    sockos::Close(Socket);
    Socket = -1;
    RaiseSocketError(rc == -2 ? std::string(kSocketTimeout) : "Connection error: \"" + text + "\"");
  }
  Connected = true;
  PeerClosed = false;
  const auto* b = reinterpret_cast<const std::uint8_t*>(&Address);
  char line[80];
  std::snprintf(line, sizeof line, "Connected to %d.%d.%d.%d port %d\r\n", b[0], b[1], b[2], b[3], Port);
  Log = line;
  ErrorLog.clear();
}

void TErrvaneClientSocket::Disconnect() {
  int rc = Socket != -1 ? sockos::Close(Socket) : 0;
  int code = rc != 0 ? sockos::LastError() : 0;
  Socket = -1;
  Address = 0;
  Connected = false;
  if (rc != 0) RaiseSocketError("Cannot close the socket: \"" + sockos::ErrorText(code) + "\"");
}

void TErrvaneClientSocket::FailIo(const char* what, int code) {
  // The socket is closed before the error is raised.
  if (Socket != -1) sockos::Close(Socket);
  Socket = -1;
  Address = 0;
  Connected = false;
  if (code != 0) RaiseSocketError(std::string("Error into \"") + what + "\": \"" + sockos::ErrorText(code) + "\"");
}

int TErrvaneClientSocket::SendBytes(const void* data, int count) {
  if (!Connected || count <= 0) return 0;
  // The socket does not block: what the buffer cannot take yet waits for room, and a peer
  // that takes nothing for the whole time-out ends the send.
  const auto* bytes = static_cast<const char*>(data);
  int sent = 0;
  std::uint64_t deadline = Until(std::max(Timeout, 1));
  while (sent < count) {
    int n = sockos::Send(Socket, bytes + sent, count - sent);
    if (n == -1) {
      int code = sockos::LastError();
      if (!sockos::WouldBlock(code)) {
        FailIo("send", code);
        return sent;
      }
      std::uint64_t now = sockos::TickMs();
      // Waited for in short steps while someone may give the work up.
      const std::uint64_t step = Cancelled ? std::min<std::uint64_t>(deadline - std::min(now, deadline), 10)
                                           : deadline - std::min(now, deadline);
      int ready = now < deadline ? sockos::WaitWritable(Socket, static_cast<int>(step)) : 0;
      if (ready < 0) {
        FailIo("send", sockos::LastError());
        return sent;
      }
      if (ready == 0 && (sockos::TickMs() >= deadline || IsCancelled())) {
        FailIo("send", 0);  // closed: the rest of a cut command must not follow
        RaiseSocketError(kSocketTimeout);
      }
      continue;
    }
    sent += n;
  }
  ErrorLog.clear();
  return sent;
}

int TErrvaneClientSocket::SendText(const std::string& text) {
  int total = static_cast<int>(text.size());
  int sum = 0;
  for (int pos = 0; pos < total; pos += 1024) {
    int piece = std::min(1024, total - pos);
    int n = SendBytes(text.data() + pos, piece);
    sum += n;
    if (OnSent) OnSent(*this, pos + piece + 1, total);
    if (n < piece) break;  // the rest cannot follow a short piece
  }
  return sum;
}

int TErrvaneClientSocket::ReceiveBytes(void* buffer, int count) {
  if (!Connected) return 0;
  if (count == -1) {
    int n = sockos::Waiting(Socket, Kind);
    if (n == -2) {
      PeerClosed = true;
      return 0;
    }
    return n < 0 ? 0 : n;
  }
  int n = sockos::Recv(Socket, buffer, count);
  if (n == -1) {
    int code = sockos::LastError();
    if (sockos::WouldBlock(code)) return 0;
    FailIo("recv", code);
    return 0;
  }
  return n;
}

std::uint64_t TErrvaneClientSocket::Until(int ms) const {
  const std::uint64_t now = sockos::TickMs();
  std::uint64_t until = now + static_cast<std::uint64_t>(ms);
  if (Deadline && Deadline < until) until = Deadline > now ? Deadline : now;
  return until;
}

bool TErrvaneClientSocket::IsCancelled() const {
  try {
    return Cancelled && Cancelled();
  } catch (...) {
    return true;
  }
}

std::string TErrvaneClientSocket::ReadUntil(std::uint64_t deadline) {
  std::string result;
  std::vector<char> buffer;
  for (;;) {
    int waiting = ReceiveBytes(nullptr, -1);
    if (waiting <= 0) break;
    std::size_t room = kMaxSocketReply - result.size();
    buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(waiting), room));
    int n = ReceiveBytes(buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    std::string piece(buffer.data(), static_cast<std::size_t>(n));
    result += piece;
    Log += piece;
    ErrorLog += piece;
    if (result.size() >= kMaxSocketReply) break;
    if (ReplyComplete && ReplyComplete(result)) break;
    // Wait for more while the read's time lasts and the peer is not quiet for QuietMs. A
    // reply that the completion test does not take yet is waited for to the deadline: a
    // pause inside it does not end it.
    std::uint64_t quietEnd = ReplyComplete ? deadline
                                           : sockos::TickMs() + static_cast<std::uint64_t>(std::max(QuietMs, 0));
    bool more = false;
    for (;;) {
      std::uint64_t now = sockos::TickMs();
      if (now >= quietEnd || now >= deadline || !Connected || PeerClosed || IsCancelled()) break;
      if (ReceiveBytes(nullptr, -1) > 0) {
        more = true;
        break;
      }
      sockos::SleepMs(1);
    }
    if (!more) break;
  }
  return result;
}

std::string TErrvaneClientSocket::ReadAvailable() {
  return ReadUntil(Until(std::max(Timeout, 0)));
}

std::string TErrvaneClientSocket::ReadWithTimeout() {
  std::uint64_t deadline = Until(std::max(Timeout, 0));
  for (;;) {
    std::string s = ReadUntil(deadline);
    if (!s.empty()) return s;
    if (!Connected || PeerClosed || sockos::TickMs() >= deadline || IsCancelled()) return {};
    sockos::SleepMs(1);
  }
}

std::string TErrvaneClientSocket::ReadReply() {
  std::string s = ReadWithTimeout();
  // A reply still incomplete when the read ended (its time or its size ran out, or the
  // peer went) is no reply: its leading code would pass for the whole answer.
  if (s.empty() || (ReplyComplete && !ReplyComplete(s))) {
    if (PeerClosed) RaiseSocketError("Connection closed by the server.");
    // The read stopped at its size bound: the reply is too long, not late.
    RaiseSocketError(s.size() >= kMaxSocketReply ? kReplyTooLong : kSocketTimeout);
  }
  return s;
}

void TErrvaneClientSocket::RaiseSocketError(const std::string& format) {
  std::string message = format;
  std::size_t at = Log.empty() ? std::string::npos : message.find(Log);
  if (Log.empty() || at == std::string::npos)
    message += "\r\n\r\nError log:\r\n" + ErrorLog + "\r\n\r\nSocket log:\r\n" + Log;
  else if (at == 0)
    message = "Error log:\r\n" + ErrorLog + "\r\n\r\nSocket log:\r\n" + message;
  else
    message += "\r\n\r\nError log:\r\n" + ErrorLog;
  message += "\r\n\r\nDestination: " + Host + ":" + std::to_string(Port);
  if (OnError) OnError(*this, -1, message);
  if (message.size() > kMaxSocketErrorLength) message = message.substr(0, kMaxSocketErrorLength) + "...";
  if (QuietErrors) throw fw::EAbort(u"");
  throw EErrvaneSocketError(fw::FromUtf8(message));
}

namespace {
bool gWinSockStarted = false;
}

bool StartWinSock() {
  if (gWinSockStarted) return true;
  gWinSockStarted = true;  // also when the start fails: it is not tried again
  return sockos::Start();
}

bool StopWinSock() {
  gWinSockStarted = false;
  return sockos::Stop();
}

std::string LocalHostName() { return sockos::HostName(); }

namespace {
void StartWinSockStep() { StartWinSock(); }
void StopWinSockStep() { StopWinSock(); }

void RunSocketStep(TGuardedStep step, std::string_view name) {
  try {
    RunGuarded(step, name);
  } catch (...) {
    // Reported by the guarded runner; the program goes on without the socket unit.
  }
}
}  // namespace

void SocketsInit() { RunSocketStep(&StartWinSockStep, "ESockets.Init"); }
void SocketsDone() { RunSocketStep(&StopWinSockStep, "ESockets.Done"); }

}  // namespace errvane
