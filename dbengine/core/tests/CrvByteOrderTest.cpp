// Stored numbers are little-endian whatever the processor: each fixed width writes and
// reads exactly its own bytes, in that order, at any offset, as the byte-by-byte form does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"

namespace crv::testing {
namespace {

using namespace byteorder;
using Bytes = std::vector<Byte>;

// This value is none of the bytes the patterns below expect, so a byte left unwritten or written
// past the width shows up in the comparison.
constexpr Byte kFill = 0xA5;

// The buffer after putting value at offset with put, with kFill around it.
template <typename Put>
Bytes Written(std::size_t offset, Put put) {
  // Room for the widest value plus three guard bytes. At offset 5 the buffer holds 16 bytes: five
  // before the value, eight for it and three after. A two-byte write must leave all but its two
  // bytes at kFill.
  Bytes b(offset + 8 + 3, kFill);
  put(b.data() + offset);
  return b;
}

// Has to build the same length and fill as Written, since the tests compare whole vectors and so
// check the neighbouring bytes along with the value.
Bytes Expected(std::size_t offset, const Bytes& bytes) {
  Bytes b(offset + 8 + 3, kFill);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  return b;
}

TEST(CrvByteOrder, FixedWidthsAreLittleEndianAtAnyOffset) {
  // Offsets 0 to 7 give each position an eight-byte value can have relative to its natural
  // alignment.
  for (std::size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    const Bytes u16 = {0x34, 0x12};
    EXPECT_EQ(Written(offset, [](Byte* p) { PutU16(p, 0x1234); }), Expected(offset, u16));
    EXPECT_EQ(GetU16(Expected(offset, u16).data() + offset), 0x1234);
    // With every bit set, a reader that sign-extended would return -1 and not 0xFFFF.
    EXPECT_EQ(GetU16(Expected(offset, {0xFF, 0xFF}).data() + offset), 0xFFFF);

    const Bytes u32 = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(Written(offset, [](Byte* p) { PutU32(p, 0x12345678u); }), Expected(offset, u32));
    EXPECT_EQ(GetU32(Expected(offset, u32).data() + offset), 0x12345678u);
    // In two's complement -2 is 0xFFFFFFFE, so the byte that differs, 0xFE, comes first.
    const Bytes minus2 = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Written(offset, [](Byte* p) { PutI32(p, -2); }), Expected(offset, minus2));
    EXPECT_EQ(GetI32(Expected(offset, minus2).data() + offset), -2);

    const Bytes i64 = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(Written(offset, [](Byte* p) { PutI64(p, 0x0123456789ABCDEFll); }), Expected(offset, i64));
    EXPECT_EQ(GetI64(Expected(offset, i64).data() + offset), 0x0123456789ABCDEFll);
    const Bytes minus3 = {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Written(offset, [](Byte* p) { PutI64(p, -3); }), Expected(offset, minus3));
    EXPECT_EQ(GetI64(Expected(offset, minus3).data() + offset), -3);

    // 1.5: sign 0, exponent 0x3FF, fraction 0x8000000000000.
    const Bytes oneAndHalf = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    // 1.5 has an exact binary form, 0x3FF8000000000000, so both the bytes and the value read back
    // can be compared for equality.
    EXPECT_EQ(Written(offset, [](Byte* p) { PutF64(p, 1.5); }), Expected(offset, oneAndHalf));
    EXPECT_EQ(GetF64(Expected(offset, oneAndHalf).data() + offset), 1.5);
  }
}

TEST(CrvByteOrder, FixedWidthsAgreeWithTheByteByByteForm) {
  // The start must not be zero, because the shifts and xors below would then yield zero for ever.
  // Being fixed, it gives the same 1000 values on each run.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 1000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The offset is at most 2, so eight bytes end at index 9 and at least one zero byte stays
    // behind them to reveal an overrun.
    Byte a[11] = {}, b[11] = {};
    const std::size_t at = static_cast<std::size_t>(i % 3);
    PutI64(a + at, static_cast<fw::Int64>(x));
    PutLE(b + at, x, 8);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << i;
    ASSERT_EQ(static_cast<std::uint64_t>(GetI64(a + at)), GetLE(a + at, 8));
    // These reads start inside the eight bytes just written, at the second and at the sixth, so
    // the narrower readers meet varied bytes.
    ASSERT_EQ(GetU32(a + at + 1), static_cast<std::uint32_t>(GetLE(a + at + 1, 4)));
    ASSERT_EQ(GetU16(a + at + 5), static_cast<fw::Word>(GetLE(a + at + 5, 2)));
    // Only the first four bytes are replaced. The other four still hold the 64-bit value, so a
    // write that is too wide is noticed. PutLE gets the uncut x >> 7 and must store just its low
    // four bytes.
    PutU32(a + at, static_cast<std::uint32_t>(x >> 7));
    PutLE(b + at, x >> 7, 4);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << i;
    // The two bytes straddle the end of the 32-bit write: the first replaces its last byte, the
    // second a byte left from the 64-bit one.
    PutU16(a + at + 3, static_cast<fw::Word>(x >> 21));
    PutLE(b + at + 3, x >> 21, 2);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << i;
  }
}

}  // namespace
}  // namespace crv::testing
