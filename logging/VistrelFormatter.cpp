#include "logging/VistrelFormatter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vistrel {

namespace {
void WriteU32(fw::TStream& s, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  s.WriteBuffer(b, 4);
}
}  // namespace

void TVistrelFormatter::Format(TVistrelPacket* packet, fw::TStream& target) {
  Prepare(packet);
  Emit(target);
}

namespace {
void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends the UTF-8 form of s; returns its byte length. Plain ASCII text (the usual case)
// is copied through a small buffer without building a string first.
std::uint32_t AppendUtf8(fw::TMemoryStream& out, std::u16string_view s) {
  bool ascii = true;
  for (char16_t c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    const std::string u = fw::ToUtf8(s);
    out.WriteBuffer(u.data(), static_cast<fw::Int64>(u.size()));
    return static_cast<std::uint32_t>(u.size());
  }
  char chunk[256];
  for (std::size_t done = 0; done < s.size();) {
    const std::size_t n = std::min(sizeof chunk, s.size() - done);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(s[done + i]);
    out.WriteBuffer(chunk, static_cast<fw::Int64>(n));
    done += n;
  }
  return static_cast<std::uint32_t>(s.size());
}
}  // namespace

std::int64_t TVistrelBinaryFormatter::Prepare(TVistrelPacket* packet) {
  if (bodySize_ > kKeepBufferLimit) body_.Clear();
  // The buffer holds the 6-byte header in front of the body, so that a packet reaches its
  // target as one write. Header and fixed fields are filled in once the lengths are known.
  constexpr std::int64_t kEntryBlock = 48;
  body_.SetPosition(0);
  kind_ = packet->PacketKind();
  if (kind_ == TVistrelPacketKind::LogEntry) {
    auto* entry = static_cast<TVistrelLogEntry*>(packet);
    std::uint8_t block[kHeaderSize + kEntryBlock] = {};
    body_.WriteBuffer(block, sizeof block);
    const std::uint32_t app = AppendUtf8(body_, entry->AppName);
    const std::uint32_t session = AppendUtf8(body_, entry->SessionName);
    const std::uint32_t title = AppendUtf8(body_, entry->Title);
    const std::uint32_t host = AppendUtf8(body_, entry->HostName);
    fw::TMemoryStream* data = entry->Data();
    const std::int64_t dataSize = data ? data->GetSize() : 0;
    if (dataSize > 0) {
      body_.WriteBuffer(data->Memory(), dataSize);
      data->SetPosition(0);
    }
    std::uint8_t* b = static_cast<std::uint8_t*>(body_.Memory()) + kHeaderSize;
    PutU32(b + 0, static_cast<std::uint32_t>(LogEntryTypeId(entry->LogEntryType)));
    PutU32(b + 4, static_cast<std::uint32_t>(ViewerIdValue(entry->ViewerId)));
    PutU32(b + 8, app);
    PutU32(b + 12, session);
    PutU32(b + 16, title);
    PutU32(b + 20, host);
    PutU32(b + 24, static_cast<std::uint32_t>(dataSize));
    PutU32(b + 28, entry->ProcessId);
    PutU32(b + 32, entry->ThreadId);
    std::uint64_t bits;
    std::memcpy(&bits, &entry->Timestamp, sizeof bits);
    PutU32(b + 36, static_cast<std::uint32_t>(bits));
    PutU32(b + 40, static_cast<std::uint32_t>(bits >> 32));
    PutU32(b + 44, entry->Color);
  } else {
    const std::uint8_t placeholder[kHeaderSize] = {};
    body_.WriteBuffer(placeholder, kHeaderSize);
    if (kind_ == TVistrelPacketKind::LogHeader) {
      const std::string text = fw::ToUtf8(static_cast<TVistrelLogHeader*>(packet)->Content());
      WriteU32(body_, static_cast<std::uint32_t>(text.size()));
      body_.WriteBuffer(text.data(), static_cast<fw::Int64>(text.size()));
    }
  }
  bodySize_ = body_.GetPosition() - kHeaderSize;
  auto* header = static_cast<std::uint8_t*>(body_.Memory());
  header[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind_));
  header[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind_) >> 8);
  PutU32(header + 2, static_cast<std::uint32_t>(bodySize_));
  return bodySize_ + kHeaderSize;
}

void TVistrelBinaryFormatter::Emit(fw::TStream& target) {
  if (bodySize_ < 1) return;
  target.WriteBuffer(body_.Memory(), bodySize_ + kHeaderSize);
}

}  // namespace vistrel
