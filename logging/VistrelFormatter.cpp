/*
 * Serialises a packet into one contiguous block, header first and body after it, and writes that
 * block to a stream. Prepare builds the block in body_ and returns its size with the header, so a
 * caller can decide about limits or rotation before anything is written. Emit then writes the
 * block held in body_, so it depends on the Prepare before it; the next Prepare overwrites that
 * block.
 */
#include "logging/VistrelFormatter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace vistrel {

void TVistrelFormatter::Format(TVistrelPacket* packet, fw::TStream& target) {
  Prepare(packet);
  Emit(target);
}

namespace {
// Stores the low byte first on either kind of machine: 0x01020304 becomes 04 03 02 01. The memcpy
// matters because the target need not be aligned, as with the size at offset 2 of the header.
void PutU32(std::uint8_t* at, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Copies text one byte per unit and returns the units or-ed together: below 0x80 the copy
// is the text's UTF-8 form. The pointers do not overlap, which lets the compiler copy many
// units at a time.
char16_t NarrowAscii(std::uint8_t* __restrict out, const char16_t* __restrict in, std::size_t n) {
  char16_t bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bits |= in[i];
    out[i] = static_cast<std::uint8_t>(in[i]);
  }
  return bits;
}
}  // namespace

// Only grows the buffer, so it may be longer than the current packet. Growing can move the memory:
// pointers from an earlier call must be taken again.
std::uint8_t* TVistrelBinaryFormatter::Reserve(std::int64_t total) {
  if (body_.GetSize() < total) body_.SetSize(total);
  return static_cast<std::uint8_t*>(body_.Memory());
}

std::int64_t TVistrelBinaryFormatter::Prepare(TVistrelPacket* packet) {
  // bodySize_ still describes the previous packet here, so an oversized buffer is released one
  // packet later, once its content is no longer needed.
  if (bodySize_ > kKeepBufferLimit) body_.Clear();
  // The buffer holds the 6-byte header in front of the body, so that a packet reaches its
  // target as one write.
  constexpr std::int64_t kEntryBlock = 48;
  kind_ = packet->PacketKind();
  std::int64_t total = kHeaderSize;
  std::uint8_t* header = nullptr;
  if (kind_ == TVistrelPacketKind::LogEntry) {
    auto* entry = static_cast<TVistrelLogEntry*>(packet);
    const std::u16string_view strings[4] = {entry->AppName, entry->SessionName, entry->Title, entry->HostName};
    fw::TMemoryStream* data = entry->Data();
    const std::int64_t dataSize = data ? data->GetSize() : 0;
    std::size_t sizes[4];
    // Plain ASCII text (the usual case) is narrowed straight into the packet; text with
    // other characters sends the entry through the converting path.
    std::size_t units = 0;
    for (std::u16string_view s : strings) units += s.size();
    total += kEntryBlock + static_cast<std::int64_t>(units) + dataSize;
    header = Reserve(total);
    std::uint8_t* at = header + kHeaderSize + kEntryBlock;
    char16_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      bits |= NarrowAscii(at, strings[i].data(), strings[i].size());
      sizes[i] = strings[i].size();
      at += sizes[i];
    }
    // A single unit of 0x80 or more shows up in the or-ed bits. Sizes and total are then computed
    // anew, since U+00E9 is one unit but two bytes in UTF-8, and the narrowed text is overwritten.
    if (bits >= 0x80) {
      std::string utf8[4];
      std::size_t bytes = 0;
      for (int i = 0; i < 4; ++i) {
        utf8[i] = fw::ToUtf8(strings[i]);
        sizes[i] = utf8[i].size();
        bytes += sizes[i];
      }
      total = kHeaderSize + kEntryBlock + static_cast<std::int64_t>(bytes) + dataSize;
      header = Reserve(total);
      at = header + kHeaderSize + kEntryBlock;
      for (int i = 0; i < 4; ++i) {
        if (sizes[i] > 0) std::memcpy(at, utf8[i].data(), sizes[i]);
        at += sizes[i];
      }
    }
    if (dataSize > 0) {
      std::memcpy(at, data->Memory(), static_cast<std::size_t>(dataSize));
      data->SetPosition(0);
    }
    // The strings have no terminators, so their lengths are stored here in bytes, after any
    // conversion.
    std::uint8_t* b = header + kHeaderSize;
    PutU32(b + 0, static_cast<std::uint32_t>(LogEntryTypeId(entry->LogEntryType)));
    PutU32(b + 4, static_cast<std::uint32_t>(ViewerIdValue(entry->ViewerId)));
    PutU32(b + 8, static_cast<std::uint32_t>(sizes[0]));
    PutU32(b + 12, static_cast<std::uint32_t>(sizes[1]));
    PutU32(b + 16, static_cast<std::uint32_t>(sizes[2]));
    PutU32(b + 20, static_cast<std::uint32_t>(sizes[3]));
    PutU32(b + 24, static_cast<std::uint32_t>(dataSize));
    PutU32(b + 28, entry->ProcessId);
    PutU32(b + 32, entry->ThreadId);
    std::uint64_t timeBits;
    // Copies the timestamp's bit pattern, without converting its value.
    std::memcpy(&timeBits, &entry->Timestamp, sizeof timeBits);
    PutU32(b + 36, static_cast<std::uint32_t>(timeBits));
    PutU32(b + 40, static_cast<std::uint32_t>(timeBits >> 32));
    PutU32(b + 44, entry->Color);
  } else if (kind_ == TVistrelPacketKind::LogHeader) {
    const std::string text = fw::ToUtf8(static_cast<TVistrelLogHeader*>(packet)->Content());
    // The length prefix makes even an empty text a body of 4 bytes, so Emit still writes it.
    total += 4 + static_cast<std::int64_t>(text.size());
    header = Reserve(total);
    PutU32(header + kHeaderSize, static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(header + kHeaderSize + 4, text.data(), text.size());
  } else {
    header = Reserve(total);
  }
  bodySize_ = total - kHeaderSize;
  // The stored size leaves out the header: a 10-byte header text gives a body of 14 and a return
  // value of 20.
  header[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind_));
  header[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(kind_) >> 8);
  PutU32(header + 2, static_cast<std::uint32_t>(bodySize_));
  return bodySize_ + kHeaderSize;
}

void TVistrelBinaryFormatter::Emit(fw::TStream& target) {
  if (bodySize_ < 1) return;
  // The length comes from bodySize_, because body_ may still hold the tail of a longer packet.
  target.WriteBuffer(body_.Memory(), bodySize_ + kHeaderSize);
}

}  // namespace vistrel
