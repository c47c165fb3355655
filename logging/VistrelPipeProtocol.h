// The protocol "pipe": binary packets to a live viewer over a local named pipe
// ("\\.\pipe\<pipename>"). After connecting, the viewer sends a banner line and the client
// answers with its own and a log-header packet; there are no acknowledgements. Named pipes
// of this kind exist on Windows only; elsewhere opening fails.
#pragma once

#include <cstdint>
#include <memory>

#include "logging/VistrelFormatter.h"
#include "logging/VistrelProtocol.h"
#include "logging/VistrelStreams.h"

namespace vistrel {

class TVistrelPipeProtocol : public TVistrelProtocol {
 public:
  static constexpr char16_t kDefaultPipeName[] = u"vistrel";

  ~TVistrelPipeProtocol() override;
  UnicodeString ProtocolName() const override { return u"pipe"; }
  void DescribeOptions(TVistrelConnectionsBuilder& builder) override;
  void ApplyOptions() override;
  bool AcceptsOption(std::u16string_view name) const override;
  void OpenTransport() override;
  bool ReopenTransport() override;
  void CloseTransport() override;
  void SendPacket(TVistrelPacket* packet) override;

  const UnicodeString& PipeName() const { return pipeName_; }

 private:
  // Opens the pipe; false (with raise false) when it cannot be opened.
  bool OpenPipe(bool raise);
  void ClosePipe();
  void StartSession();

  UnicodeString pipeName_;
  std::intptr_t pipe_ = -1;
  std::unique_ptr<fw::TStream> stream_;
  std::unique_ptr<TVistrelBufferedStream> buffered_;
  TVistrelBinaryFormatter formatter_;
};

}  // namespace vistrel
