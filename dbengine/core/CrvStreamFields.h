// Little-endian fields of the engine's stream forms, read and written through the
// verifying stream routines with the caller's native codes.
#pragma once

#include <cstdint>

#include "dbengine/core/CrvStreams.h"

namespace crv {

inline void WriteU8(fw::Byte value, TStream& stream, Int32 code) { StreamWriteBuffer(&value, 1, stream, code); }

// True is stored as the byte 255, but ReadBool takes any nonzero byte as true.
inline void WriteBool(bool value, TStream& stream, Int32 code) { WriteU8(value ? 255 : 0, stream, code); }

// The shifts fix the byte order whatever the machine's own: 258 goes out as 2, 1, 0, 0. All four
// bytes go in one call, so a short write is reported once for the whole field.
inline void WriteI32(Int32 value, TStream& stream, Int32 code) {
  const auto u = static_cast<std::uint32_t>(value);
  const fw::Byte b[4] = {static_cast<fw::Byte>(u), static_cast<fw::Byte>(u >> 8), static_cast<fw::Byte>(u >> 16),
                         static_cast<fw::Byte>(u >> 24)};
  StreamWriteBuffer(b, 4, stream, code);
}

inline void WriteI64(Int64 value, TStream& stream, Int32 code) {
  const auto u = static_cast<std::uint64_t>(value);
  fw::Byte b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<fw::Byte>(u >> (8 * i));
  StreamWriteBuffer(b, 8, stream, code);
}

// A short read raises with the caller's code inside StreamReadBuffer, so the initial 0 is not
// returned for a missing byte.
inline fw::Byte ReadU8(TStream& stream, Int32 code) {
  fw::Byte b = 0;
  StreamReadBuffer(&b, 1, stream, code);
  return b;
}

inline bool ReadBool(TStream& stream, Int32 code) { return ReadU8(stream, code) != 0; }

inline Int32 ReadI32(TStream& stream, Int32 code) {
  fw::Byte b[4];
  StreamReadBuffer(b, 4, stream, code);
  // The bytes are combined as unsigned, so a top byte of 128 or more gives a negative number only
  // in the final cast: four bytes of 255 give -1.
  return static_cast<Int32>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

inline Int64 ReadI64(TStream& stream, Int32 code) {
  fw::Byte b[8];
  StreamReadBuffer(b, 8, stream, code);
  std::uint64_t u = 0;
  // Each byte is widened to 64 bits before its shift, because the last one moves by 56 bits, more
  // than an int holds.
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return static_cast<Int64>(u);
}

// Bytes left between the stream's position and its end.
inline Int64 BytesLeft(TStream& stream) { return stream.GetSize() - stream.GetPosition(); }

}  // namespace crv
