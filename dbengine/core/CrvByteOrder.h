// Little-endian numbers inside page and record bytes. Every stored layout of the engine is
// little-endian whatever the processor, so fields are read and written byte by byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "framework/rtl/Types.h"

namespace crv::byteorder {

using fw::Byte;

inline std::uint64_t GetLE(const Byte* p, int width) {
  std::uint64_t u = 0;
  for (int i = 0; i < width; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return u;
}
inline void PutLE(Byte* p, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<Byte>(v >> (8 * i));
}

inline fw::Word GetU16(const Byte* p) { return static_cast<fw::Word>(GetLE(p, 2)); }
inline void PutU16(Byte* p, fw::Word v) { PutLE(p, v, 2); }
inline std::uint32_t GetU32(const Byte* p) { return static_cast<std::uint32_t>(GetLE(p, 4)); }
inline void PutU32(Byte* p, std::uint32_t v) { PutLE(p, v, 4); }
inline fw::Int32 GetI32(const Byte* p) { return static_cast<fw::Int32>(GetU32(p)); }
inline void PutI32(Byte* p, fw::Int32 v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline fw::Int64 GetI64(const Byte* p) { return static_cast<fw::Int64>(GetLE(p, 8)); }
inline void PutI64(Byte* p, fw::Int64 v) { PutLE(p, static_cast<std::uint64_t>(v), 8); }
inline double GetF64(const Byte* p) {
  const std::uint64_t u = GetLE(p, 8);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}
inline void PutF64(Byte* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  PutLE(p, u, 8);
}

}  // namespace crv::byteorder
