// The protocol "tcp": binary packets to a live viewer over TCP. After connecting, the
// viewer sends a banner line, the client answers with its own and a log-header packet; the
// viewer acknowledges every packet with 2 bytes.
#pragma once

#include <memory>
#include <string>

#include "logging/VistrelFormatter.h"
#include "logging/VistrelProtocol.h"
#include "logging/VistrelStreams.h"
#include "logging/VistrelWinSock2.h"

namespace vistrel {

// The line the client sends after the viewer's banner.
inline constexpr char kVistrelClientBanner[] = "Vistrel Quillet Library v3.2.0.8546";

class TVistrelTcpClient {
 public:
  static constexpr int kDefaultTimeout = 30000;

  TVistrelTcpClient(std::string host, std::uint16_t port);
  ~TVistrelTcpClient();
  TVistrelTcpClient(const TVistrelTcpClient&) = delete;
  TVistrelTcpClient& operator=(const TVistrelTcpClient&) = delete;

  // Connects within timeoutMs (no limit when <= 0).
  void Open(int timeoutMs);
  void Close();
  // Receives until count bytes have arrived or the peer closed; returns the count received.
  int Receive(void* buffer, int count);
  void Send(const void* buffer, int count);
  // One line without its "\r" and "\n".
  std::string ReadLine();
  void WriteLine(const std::string& text);
  // Sets the socket's receive and send time-outs.
  void SetTimeout(int ms);

  bool Connected() const { return connected_; }
  TVistrelSocket Socket() const { return socket_; }
  int Timeout() const { return timeout_; }

 private:
  [[noreturn]] void RaiseSocketError(int code);
  void ConnectWithTimeout(std::uint32_t address, int timeoutMs);

  std::string host_;
  std::uint16_t port_;
  TVistrelSocket socket_ = kInvalidSocket;
  bool connected_ = false;
  int timeout_ = 0;
  bool started_ = false;
};

class TVistrelTcpClientStream : public fw::TStream {
 public:
  explicit TVistrelTcpClientStream(TVistrelTcpClient& client) : client_(client) {}
  fw::Int64 Read(void* buffer, fw::Int64 count) override;
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
  fw::Int64 Seek(fw::Int64, fw::TSeekOrigin) override { return -1; }

 private:
  TVistrelTcpClient& client_;
};

class TVistrelTcpProtocol : public TVistrelProtocol {
 public:
  static constexpr std::uint16_t kDefaultPort = 4228;
  static constexpr char16_t kDefaultHost[] = u"127.0.0.1";

  ~TVistrelTcpProtocol() override;
  UnicodeString ProtocolName() const override { return u"tcp"; }
  void DescribeOptions(TVistrelConnectionsBuilder& builder) override;
  void ApplyOptions() override;
  bool AcceptsOption(std::u16string_view name) const override;
  void OpenTransport() override;
  void CloseTransport() override;
  void SendPacket(TVistrelPacket* packet) override;

  TVistrelTcpClient* Client() const { return client_.get(); }

 private:
  std::string host_;
  std::int32_t port_ = kDefaultPort;
  std::int32_t timeout_ = TVistrelTcpClient::kDefaultTimeout;
  TVistrelBinaryFormatter formatter_;
  std::unique_ptr<TVistrelTcpClient> client_;
  std::unique_ptr<TVistrelTcpClientStream> stream_;
  std::unique_ptr<TVistrelBufferedStream> buffered_;
};

}  // namespace vistrel
