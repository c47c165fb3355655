// Packet formatters and the binary packet format that log files, pipes, sockets and memory
// dumps share. All integers little-endian, strings UTF-8 without terminator.
//
//   packet     = u16 kind (4 log entry, 7 log header), u32 body size, body
//   log entry  = i32 type id, i32 viewer id, i32 lengths of app name, session name, title,
//                host name and data, u32 process id, u32 thread id, f64 timestamp,
//                u32 colour (48 bytes), then app name, session name, title, host name, data
//   log header = u32 text length, "hostname=<host>\r\nappname=<app>\r\n"
#pragma once

#include <cstdint>

#include "framework/rtl/Streams.h"
#include "logging/VistrelPackets.h"

namespace vistrel {

class TVistrelFormatter {
 public:
  virtual ~TVistrelFormatter() = default;
  // Prepares the packet; returns the number of bytes Emit will write.
  virtual std::int64_t Prepare(TVistrelPacket* packet) = 0;
  virtual void Emit(fw::TStream& target) = 0;
  // Prepare, then Emit.
  void Format(TVistrelPacket* packet, fw::TStream& target);
};

class TVistrelBinaryFormatter : public TVistrelFormatter {
 public:
  static constexpr std::int64_t kHeaderSize = 6;
  // Bodies up to this size keep the buffer's memory for the next packet.
  static constexpr std::int64_t kKeepBufferLimit = 1048576;

  std::int64_t Prepare(TVistrelPacket* packet) override;
  void Emit(fw::TStream& target) override;
  std::int64_t BodySize() const { return bodySize_; }
  fw::Int64 BufferCapacity() const { return body_.Capacity(); }

 private:
  // The buffer with room for total bytes (header and body).
  std::uint8_t* Reserve(std::int64_t total);

  fw::TMemoryStream body_;
  std::int64_t bodySize_ = 0;
  TVistrelPacketKind kind_ = TVistrelPacketKind::LogEntry;
};

}  // namespace vistrel
