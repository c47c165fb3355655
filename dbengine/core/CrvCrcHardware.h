// The engine's CRC-32 (reflected polynomial 0xEDB88320, no inversions) over long buffers on
// the processor's carry-less multiplication, for the processors that have it (asked at
// run time). It folds a buffer into 16 bytes with the same CRC, which the table-driven
// routine of CrvCompression then finishes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crv::crchw {

// True when the processor has the carry-less multiplication; asked once.
bool Available();

// True when the processor also has the 256-bit carry-less multiplication (and the system
// keeps the 256-bit registers), which Fold then takes for long inputs; asked once.
bool WideAvailable();
// Set by tests: Fold keeps to the 128-bit registers whatever the processor has.
extern bool NarrowOnly;

// The smallest input Fold takes: four blocks of 16 bytes.
inline constexpr std::size_t kMinBlocks = 4;

// Folds `blocks` blocks of 16 bytes (at least kMinBlocks) read with the CRC register at
// start into the 16 bytes at out, whose CRC from a register of 0 is the CRC of the input.
void Fold(std::uint32_t start, const std::uint8_t* data, std::size_t blocks, std::uint8_t* out);

// Moves the 16 bytes Fold left at out on past `blocks` blocks of zeros, as folding them one
// by one would, in a few steps whatever their number: a page filled only in part ends in
// zeros, and its CRC then costs its bytes in use.
void FoldZeros(std::uint8_t* out, std::size_t blocks);

}  // namespace crv::crchw
