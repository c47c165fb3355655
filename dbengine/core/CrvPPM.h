// The engine's PPM coder (compression algorithm 3): prediction by partial matching with
// information inheritance, binary-context and secondary escape estimation, a sub-allocator
// of 12-byte units and a carry-less range coder.
//
// Stream: a 4-byte little-endian header word (bits 0-3 model order - 1, bits 4-11 model
// memory in MB - 1, bits 12-15 the variant number 6, bits 16-31 zero), then the range
// coder's bytes, ending with its 4 flush bytes. The end of data is coded as an escape past
// the order-0 context.
//
// Each call builds its model in memory of its own and keeps nothing afterwards. The
// compression dispatch still runs one call at a time in the process (PPMLock), so that no
// more than one model of up to 100 MB exists at once.
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

using fw::Int32;

inline constexpr unsigned kPPMVariant = 6;  // 'G' - 'A'

// The header word of a stream with this model order (1..16) and memory in MB (1..256).
fw::LongWord PPMHeaderWord(int modelOrder, int modelMemoryMB);

// Codes inputLength bytes of input into output (capacity outputCapacity bytes). Returns the
// number of bytes written, header included, or 0 when the model memory cannot be obtained,
// the parameters are out of range or the output would not fit.
Int32 PPMCompress(const void* input, Int32 inputLength, void* output, Int32 outputCapacity, int modelOrder,
                  int modelMemoryMB);

// Decodes a stream into output (capacity outputCapacity bytes). Returns the number of bytes
// produced, or 0 when the header does not name this variant, the model memory cannot be
// obtained, the data is damaged or more than outputCapacity bytes would come out.
Int32 PPMDecompress(const void* input, Int32 inputLength, void* output, Int32 outputCapacity);

}  // namespace crv
