#include "logging/VistrelFormatter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vistrel {


void TVistrelFormatter::Format(TVistrelPacket* packet, fw::TStream& target) {
  Prepare(packet);
  Emit(target);
}

namespace {
void PutU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ASCII text, one byte per unit. The pointers do not overlap, which lets the compiler copy
// many units at a time.
void NarrowAscii(std::uint8_t* __restrict out, const char16_t* __restrict in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(in[i]);
}

char16_t OrOfUnits(const char16_t* __restrict in, std::size_t n) {
  char16_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits |= in[i];
  return bits;
}

// One string of an entry in its UTF-8 form. Plain ASCII text (the usual case) is copied
// straight into the packet, unit by unit; other text is converted first.
struct Utf8Field {
  explicit Utf8Field(std::u16string_view s) : text(s) {
    if (OrOfUnits(s.data(), s.size()) < 0x80) {
      size = s.size();
    } else {
      converted = fw::ToUtf8(s);
      size = converted.size();
    }
  }
  std::uint8_t* Put(std::uint8_t* at) const {
    if (converted.empty())
      NarrowAscii(at, text.data(), size);
    else
      std::memcpy(at, converted.data(), size);
    return at + size;
  }
  std::u16string_view text;
  std::string converted;
  std::size_t size = 0;
};
}  // namespace

std::int64_t TVistrelBinaryFormatter::Prepare(TVistrelPacket* packet) {
  if (bodySize_ > kKeepBufferLimit) body_.Clear();
  // The buffer holds the 6-byte header in front of the body, so that a packet reaches its
  // target as one write.
  constexpr std::int64_t kEntryBlock = 48;
  kind_ = packet->PacketKind();
  std::int64_t total = kHeaderSize;
  if (kind_ == TVistrelPacketKind::LogEntry) {
    auto* entry = static_cast<TVistrelLogEntry*>(packet);
    const Utf8Field app(entry->AppName), session(entry->SessionName), title(entry->Title), host(entry->HostName);
    fw::TMemoryStream* data = entry->Data();
    const std::int64_t dataSize = data ? data->GetSize() : 0;
    total += kEntryBlock + static_cast<std::int64_t>(app.size + session.size + title.size + host.size) + dataSize;
    if (body_.GetSize() < total) body_.SetSize(total);
    std::uint8_t* b = static_cast<std::uint8_t*>(body_.Memory()) + kHeaderSize;
    PutU32(b + 0, static_cast<std::uint32_t>(LogEntryTypeId(entry->LogEntryType)));
    PutU32(b + 4, static_cast<std::uint32_t>(ViewerIdValue(entry->ViewerId)));
    PutU32(b + 8, static_cast<std::uint32_t>(app.size));
    PutU32(b + 12, static_cast<std::uint32_t>(session.size));
    PutU32(b + 16, static_cast<std::uint32_t>(title.size));
    PutU32(b + 20, static_cast<std::uint32_t>(host.size));
    PutU32(b + 24, static_cast<std::uint32_t>(dataSize));
    PutU32(b + 28, entry->ProcessId);
    PutU32(b + 32, entry->ThreadId);
    std::uint64_t bits;
    std::memcpy(&bits, &entry->Timestamp, sizeof bits);
    PutU32(b + 36, static_cast<std::uint32_t>(bits));
    PutU32(b + 40, static_cast<std::uint32_t>(bits >> 32));
    PutU32(b + 44, entry->Color);
    std::uint8_t* at = b + kEntryBlock;
    at = app.Put(at);
    at = session.Put(at);
    at = title.Put(at);
    at = host.Put(at);
    if (dataSize > 0) {
      std::memcpy(at, data->Memory(), static_cast<std::size_t>(dataSize));
      data->SetPosition(0);
    }
  } else if (kind_ == TVistrelPacketKind::LogHeader) {
    const std::string text = fw::ToUtf8(static_cast<TVistrelLogHeader*>(packet)->Content());
    total += 4 + static_cast<std::int64_t>(text.size());
    if (body_.GetSize() < total) body_.SetSize(total);
    std::uint8_t* b = static_cast<std::uint8_t*>(body_.Memory()) + kHeaderSize;
    PutU32(b, static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(b + 4, text.data(), text.size());
  } else if (body_.GetSize() < total) {
    body_.SetSize(total);
  }
  bodySize_ = total - kHeaderSize;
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
