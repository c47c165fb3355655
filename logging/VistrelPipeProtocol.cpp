/*
 * Opens a session with a live viewer and streams formatted packets to it. Opening and reopening
 * differ in how a pipe that cannot be opened is reported; both then run the same handshake, which
 * creates the buffered stream that packets go through. Closing drops that stream first, then the
 * raw stream beneath it, then the handle.
 */
#include "logging/VistrelPipeProtocol.h"

#include "framework/rtl/StrUtils.h"
#include "logging/VistrelTcpProtocol.h"

namespace vistrel {

TVistrelPipeProtocol::~TVistrelPipeProtocol() { ShutdownProtocol(); }

void TVistrelPipeProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  TVistrelProtocol::DescribeOptions(b);
  b.AddOption(u"pipename", std::u16string_view(pipeName_));
}

void TVistrelPipeProtocol::ApplyOptions() {
  TVistrelProtocol::ApplyOptions();
  pipeName_ = Options().ReadText(u"pipename", kDefaultPipeName);
}

bool TVistrelPipeProtocol::AcceptsOption(std::u16string_view name) const {
  return fw::SameText(name, u"pipename") || TVistrelProtocol::AcceptsOption(name);
}

void TVistrelPipeProtocol::OpenTransport() {
  OpenPipe(true);
  StartSession();
}

bool TVistrelPipeProtocol::ReopenTransport() {
  if (!OpenPipe(false)) return false;
  StartSession();
  return true;
}

// The viewer's banner line (ignored), the client's banner, then the log header.
void TVistrelPipeProtocol::StartSession() {
  for (;;) {
    char c;
    if (stream_->Read(&c, 1) != 1) throw EVistrelError(u"Pipe connection has been unexpectedly closed");
    if (c == '\n') break;
  }
  const std::string banner = std::string(kVistrelClientBanner) + "\n";
  stream_->WriteBuffer(banner.data(), static_cast<fw::Int64>(banner.size()));
  // Must exist before SendLogHeader, whose packet goes through SendPacket into buffered_.
  buffered_ = std::make_unique<TVistrelBufferedStream>(*stream_, 8192);
  SendLogHeader();
}

void TVistrelPipeProtocol::SendPacket(TVistrelPacket* packet) {
  formatter_.Format(packet, *buffered_);
  // Flushing per packet keeps an entry from waiting in the buffer until later ones fill it.
  buffered_->Flush();
}

void TVistrelPipeProtocol::CloseTransport() {
  buffered_.reset();
  stream_.reset();
  ClosePipe();
}

}  // namespace vistrel
