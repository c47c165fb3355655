#include "logging/VistrelFormatter.h"

#include <cstring>
#include <string>

namespace vistrel {

void WriteU16(fw::TStream& s, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  s.WriteBuffer(b, 2);
}

void WriteU32(fw::TStream& s, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  s.WriteBuffer(b, 4);
}

void WriteF64(fw::TStream& s, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  s.WriteBuffer(b, 8);
}

void TVistrelFormatter::Format(TVistrelPacket* packet, fw::TStream& target) {
  Prepare(packet);
  Emit(target);
}

std::int64_t TVistrelBinaryFormatter::Prepare(TVistrelPacket* packet) {
  if (bodySize_ > kKeepBufferLimit) body_.Clear();
  // The buffer holds the 6-byte header in front of the body, so that a packet reaches its
  // target as one write.
  body_.SetPosition(0);
  const std::uint8_t placeholder[kHeaderSize] = {};
  body_.WriteBuffer(placeholder, kHeaderSize);
  kind_ = packet->PacketKind();
  if (kind_ == TVistrelPacketKind::LogEntry) {
    auto* entry = static_cast<TVistrelLogEntry*>(packet);
    const std::string app = fw::ToUtf8(entry->AppName);
    const std::string session = fw::ToUtf8(entry->SessionName);
    const std::string title = fw::ToUtf8(entry->Title);
    const std::string host = fw::ToUtf8(entry->HostName);
    fw::TMemoryStream* data = entry->Data();
    const std::int64_t dataSize = data ? data->GetSize() : 0;
    WriteU32(body_, static_cast<std::uint32_t>(LogEntryTypeId(entry->LogEntryType)));
    WriteU32(body_, static_cast<std::uint32_t>(ViewerIdValue(entry->ViewerId)));
    WriteU32(body_, static_cast<std::uint32_t>(app.size()));
    WriteU32(body_, static_cast<std::uint32_t>(session.size()));
    WriteU32(body_, static_cast<std::uint32_t>(title.size()));
    WriteU32(body_, static_cast<std::uint32_t>(host.size()));
    WriteU32(body_, static_cast<std::uint32_t>(dataSize));
    WriteU32(body_, entry->ProcessId);
    WriteU32(body_, entry->ThreadId);
    WriteF64(body_, entry->Timestamp);
    WriteU32(body_, entry->Color);
    body_.WriteBuffer(app.data(), static_cast<fw::Int64>(app.size()));
    body_.WriteBuffer(session.data(), static_cast<fw::Int64>(session.size()));
    body_.WriteBuffer(title.data(), static_cast<fw::Int64>(title.size()));
    body_.WriteBuffer(host.data(), static_cast<fw::Int64>(host.size()));
    if (dataSize > 0) {
      body_.WriteBuffer(data->Memory(), dataSize);
      data->SetPosition(0);
    }
  } else if (kind_ == TVistrelPacketKind::LogHeader) {
    const std::string text = fw::ToUtf8(static_cast<TVistrelLogHeader*>(packet)->Content());
    WriteU32(body_, static_cast<std::uint32_t>(text.size()));
    body_.WriteBuffer(text.data(), static_cast<fw::Int64>(text.size()));
  }
  bodySize_ = body_.GetPosition() - kHeaderSize;
  auto* header = static_cast<std::uint8_t*>(body_.Memory());
  const auto kind = static_cast<std::uint16_t>(kind_);
  const auto size = static_cast<std::uint32_t>(bodySize_);
  header[0] = static_cast<std::uint8_t>(kind);
  header[1] = static_cast<std::uint8_t>(kind >> 8);
  for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return bodySize_ + kHeaderSize;
}

void TVistrelBinaryFormatter::Emit(fw::TStream& target) {
  if (bodySize_ < 1) return;
  target.WriteBuffer(body_.Memory(), bodySize_ + kHeaderSize);
}

}  // namespace vistrel
