// Little-endian numbers inside page and record bytes. Every stored layout of the engine is
// little-endian whatever the processor: GetLE / PutLE go byte by byte for any width.
#pragma once

#include <bit>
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

// The fixed widths are read and written whole where the processor itself is
// little-endian (every target of ours): the same bytes, one load or store instead of one
// per byte, on every page, record and BLOB header the engine walks.
template <typename T>
inline T GetFixedLE(const Byte* p) {
  if constexpr (std::endian::native == std::endian::little) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else {
    return static_cast<T>(GetLE(p, static_cast<int>(sizeof(T))));
  }
}
template <typename T>
inline void PutFixedLE(Byte* p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    PutLE(p, static_cast<std::uint64_t>(v), static_cast<int>(sizeof(T)));
  }
}

inline fw::Word GetU16(const Byte* p) { return GetFixedLE<std::uint16_t>(p); }
inline void PutU16(Byte* p, fw::Word v) { PutFixedLE<std::uint16_t>(p, v); }
inline std::uint32_t GetU32(const Byte* p) { return GetFixedLE<std::uint32_t>(p); }
inline void PutU32(Byte* p, std::uint32_t v) { PutFixedLE<std::uint32_t>(p, v); }
inline fw::Int32 GetI32(const Byte* p) { return static_cast<fw::Int32>(GetU32(p)); }
inline void PutI32(Byte* p, fw::Int32 v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline fw::Int64 GetI64(const Byte* p) { return static_cast<fw::Int64>(GetFixedLE<std::uint64_t>(p)); }
inline void PutI64(Byte* p, fw::Int64 v) { PutFixedLE<std::uint64_t>(p, static_cast<std::uint64_t>(v)); }
inline double GetF64(const Byte* p) {
  const std::uint64_t u = GetFixedLE<std::uint64_t>(p);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}
inline void PutF64(Byte* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  PutFixedLE<std::uint64_t>(p, u);
}

}  // namespace crv::byteorder
