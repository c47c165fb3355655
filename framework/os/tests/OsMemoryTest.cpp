// Large blocks of memory straight from the system: zeroed, writable end to end, aligned,
// freed again, and refused for nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "framework/os/Os.h"

using namespace fw;
using namespace fw::os;

TEST(OsMemory, LargeBlocksAreZeroedAlignedAndWritable) {
  constexpr std::size_t kMb = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{256} << 10, 2 * kMb, 3 * kMb + 123,
                                 16 * kMb}) {
    SCOPED_TRACE(size);
    auto* p = static_cast<unsigned char*>(AllocateLargeBlock(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
#ifndef _WIN32
    // Ranges of a large page or more start on one, so that they hold as many as they can.
    if (size >= 2 * kMb) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * kMb), 0u);
    }
#endif
    bool zero = true;
    for (std::size_t i = 0; i < size; i += 4093) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(p[size - 1], 0);
    std::memset(p, 0xA5, size);
    EXPECT_EQ(p[size - 1], 0xA5);
    FreeLargeBlock(p, size);
  }
  SetLastOsError(0);
  EXPECT_EQ(AllocateLargeBlock(0), nullptr);
  EXPECT_EQ(GetLastOsError(), kErrorNotEnoughMemory);
  FreeLargeBlock(nullptr, 4096);  // nothing to free
}
