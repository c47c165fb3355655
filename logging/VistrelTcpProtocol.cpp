/*
 * Delivers log packets to a viewer over one TCP connection and waits for the answer to each. A
 * packet runs from the formatter through the write buffer and the client stream into the client's
 * Send loop, and SendPacket then reads the reply directly from the client. ApplyOptions creates
 * the client, so it must run before OpenTransport. Failures are raised as EVistrelError, and a
 * socket error while sending or receiving also closes the connection.
 */
#include "logging/VistrelTcpProtocol.h"

#include <algorithm>

#include "framework/rtl/StrUtils.h"

namespace vistrel {

// ---- Client --------------------------------------------------------------------------

TVistrelTcpClient::TVistrelTcpClient(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {
  started_ = SocketStartup();
}

TVistrelTcpClient::~TVistrelTcpClient() {
  if (connected_ || socket_ != kInvalidSocket) Close();
  // Only a successful startup is balanced by a cleanup.
  if (started_) SocketCleanup();
}

void TVistrelTcpClient::RaiseSocketError(int code) { throw EVistrelError(SocketErrorMessage(code)); }

void TVistrelTcpClient::Open(int timeoutMs) {
  if (connected_) throw EVistrelError(u"Connection already established");
  std::uint32_t address = 0;
  if (!SocketResolveIPv4(host_, address)) RaiseSocketError(SocketLastError());
  socket_ = SocketCreateTcp();
  if (socket_ == kInvalidSocket) RaiseSocketError(SocketLastError());
  try {
    SocketSetDebug(socket_, 1);
    if (!SocketSetTimeouts(socket_, kDefaultTimeout, kDefaultTimeout)) RaiseSocketError(SocketLastError());
    // The new socket holds these time-outs; a later SetTimeout must compare against them,
    // not against what an earlier socket had.
    timeout_ = kDefaultTimeout;
    ConnectWithTimeout(address, timeoutMs);
  } catch (...) {
    // Leaves no half-open socket behind, so Open can be called again and the destructor has
    // nothing to close.
    SocketClose(socket_);
    socket_ = kInvalidSocket;
    throw;
  }
  connected_ = true;
}

void TVistrelTcpClient::ConnectWithTimeout(std::uint32_t address, int timeoutMs) {
  // In non-blocking mode the connect returns at once and the select below can limit the wait.
  SocketSetBlocking(socket_, false);
  // Restores blocking mode on every way out. After an error this happens before Open closes the
  // socket.
  struct Restore {
    TVistrelSocket s;
    ~Restore() { SocketSetBlocking(s, true); }
  } restore{socket_};
  if (SocketConnect(socket_, address, port_) != 0) {
    const int code = SocketLastError();
    if (!SocketConnectPending(code)) RaiseSocketError(code);
  }
  TVistrelSocketSet readSet, writeSet, errorSet;
  readSet.Add(socket_);
  writeSet.Add(socket_);
  errorSet.Add(socket_);
  const int rc = SocketSelect(&readSet, &writeSet, &errorSet, timeoutMs);
  if (rc == 0) throw EVistrelError(u"Timed out while trying to connect");
  if (rc < 0) RaiseSocketError(SocketLastError());
  if (!readSet.Contains(socket_) && !writeSet.Contains(socket_) && !errorSet.Contains(socket_))
    RaiseSocketError(SocketLastError());
  // Readiness alone does not prove success, since a refused connection also ends the select. The
  // socket's pending error decides.
  const int pending = SocketPendingError(socket_);
  if (pending != 0) RaiseSocketError(pending);
}

void TVistrelTcpClient::Close() {
  // May be called repeatedly: the invalid handle makes a second call do nothing more.
  connected_ = false;
  if (socket_ != kInvalidSocket) {
    SocketShutdownSend(socket_);
    SocketClose(socket_);
    socket_ = kInvalidSocket;
  }
}

int TVistrelTcpClient::Receive(void* buffer, int count) {
  if (!connected_) throw EVistrelError(u"No socket connection established");
  auto* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    const int n = SocketReceive(socket_, p + done, count - done);
    // The peer has closed. The short count is returned without an exception, so callers must
    // compare it with what they asked for.
    if (n == 0) break;
    if (n < 0) {
      // Read before Close, whose own socket calls could replace the error code.
      const int code = SocketLastError();
      Close();
      RaiseSocketError(code);
    }
    done += n;
  }
  return done;
}

void TVistrelTcpClient::Send(const void* buffer, int count) {
  if (!connected_) throw EVistrelError(u"No socket connection established");
  const auto* p = static_cast<const char*>(buffer);
  int done = 0;
  // A send may take only part of the data, so the loop continues with the rest.
  while (done < count) {
    const int n = SocketSend(socket_, p + done, count - done);
    if (n < 0) {
      const int code = SocketLastError();
      Close();
      RaiseSocketError(code);
    }
    done += n;
  }
}

std::string TVistrelTcpClient::ReadLine() {
  std::string line;
  for (;;) {
    char c;
    // Reads single bytes so that nothing after the line end is consumed. The client keeps no
    // buffer that could hand such bytes to the next Receive.
    if (Receive(&c, 1) != 1) throw EVistrelError(u"Socket connection has been unexpectedly closed");
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

void TVistrelTcpClient::WriteLine(const std::string& text) {
  const std::string line = text + "\n";
  Send(line.data(), static_cast<int>(line.size()));
}

void TVistrelTcpClient::SetTimeout(int ms) {
  if (socket_ == kInvalidSocket) throw EVistrelError(u"Invalid socket handle");
  // Open leaves timeout_ at 30000, so asking for the default costs no system call.
  if (ms == timeout_) return;
  timeout_ = ms;
  if (!SocketSetTimeouts(socket_, ms, ms)) RaiseSocketError(SocketLastError());
}

fw::Int64 TVistrelTcpClientStream::Read(void* buffer, fw::Int64 count) {
  return client_.Receive(buffer, static_cast<int>(count));
}

fw::Int64 TVistrelTcpClientStream::Write(const void* buffer, fw::Int64 count) {
  client_.Send(buffer, static_cast<int>(count));
  return count;
}

// ---- Protocol ------------------------------------------------------------------------

TVistrelTcpProtocol::~TVistrelTcpProtocol() { ShutdownProtocol(); }

void TVistrelTcpProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  TVistrelProtocol::DescribeOptions(b);
  b.AddOption(u"host", std::u16string_view(fw::FromUtf8(host_)));
  b.AddOption(u"port", port_);
  b.AddOption(u"timeout", timeout_);
}

void TVistrelTcpProtocol::ApplyOptions() {
  TVistrelProtocol::ApplyOptions();
  host_ = fw::ToUtf8(Options().ReadText(u"host", kDefaultHost));
  port_ = Options().ReadInt(u"port", kDefaultPort);
  // A number that is no TCP port is refused: connecting to it modulo 65536 would reach
  // some other service. (Text that is no number at all gives the default port.)
  const UnicodeString portText = fw::Trim(Options().ReadText(u"port", u""));
  // Counts leading zeros, so that only significant digits are measured. "00080" has two and
  // passes, "0" has none and is refused, "70000" fails the range check, and "123456" is refused
  // for its six digits, whatever ReadInt made of it.
  const std::size_t firstDigit = std::min(portText.find_first_not_of(u'0'), portText.size());
  const bool number = !portText.empty() && portText.find_first_not_of(u"0123456789") == UnicodeString::npos;
  if (number && (firstDigit == portText.size() || portText.size() - firstDigit > 5 || port_ > 65535))
    throw EVistrelError(u"Invalid TCP port " + portText + u": ports range from 1 to 65535");
  timeout_ = Options().ReadInt(u"timeout", TVistrelTcpClient::kDefaultTimeout);
  // The open streams refer to the old client, so they must go before it is replaced.
  if (buffered_ || stream_) CloseTransport();
  client_ = std::make_unique<TVistrelTcpClient>(host_, static_cast<std::uint16_t>(port_));
}

bool TVistrelTcpProtocol::AcceptsOption(std::u16string_view name) const {
  for (std::u16string_view n : {u"host", u"port", u"timeout"})
    if (fw::SameText(n, name)) return true;
  return TVistrelProtocol::AcceptsOption(name);
}

void TVistrelTcpProtocol::OpenTransport() {
  client_->Open(timeout_);
  // Open has just set the default time-outs, and this puts the configured value in their place.
  client_->SetTimeout(timeout_);
  stream_ = std::make_unique<TVistrelTcpClientStream>(*client_);
  client_->ReadLine();
  client_->WriteLine(kVistrelClientBanner);
  // Created only after the banners, which go through the client directly, but before the log
  // header, because SendPacket writes through this buffer.
  buffered_ = std::make_unique<TVistrelBufferedStream>(*stream_, 8192);
  SendLogHeader();
}

void TVistrelTcpProtocol::CloseTransport() {
  // Closed first on purpose for the order below: if formatting broke off part-way, the buffer's
  // destructor tries to flush the remains, Send refuses them, and the exception is swallowed
  // there.
  client_->Close();
  // Must go before stream_, which that last flush still uses.
  buffered_.reset();
  stream_.reset();
}

void TVistrelTcpProtocol::SendPacket(TVistrelPacket* packet) {
  formatter_.Format(packet, *buffered_);
  // Without this, a packet under 8192 bytes would stay in the buffer while the client waits for an
  // answer to it.
  buffered_->Flush();
  char ack[2];
  if (client_->Receive(ack, 2) < 2) throw EVistrelError(u"Socket connection has been unexpectedly closed");
}

}  // namespace vistrel
