// The rules of record search planning that need no table: how two index conditions on one
// index combine, and what an index scan or a full scan is estimated to cost in pages read.
// The table data's search applies them to its condition arrays (CrvTableData).
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;

// Condition kinds are those of the scan conditions (CrvWorkTypes): 1 equal, 2 less,
// 3 greater, 4 less or equal, 5 greater or equal; 0 and others compare nothing.

// What merging a listed condition A with a new condition B on the same index gives.
enum class TCrvMergeOutcome {
  KeepBoth,         // no merge: both stay
  NoResult,         // no record can satisfy both
  TakeA,            // A alone implies both
  TakeB,            // B alone implies both
  TakeFewer,        // the one with fewer key fields (A when the counts are equal)
  TakeMore,         // the one with more key fields (A when the counts are equal)
  TakeMoreAsEqual,  // the one with more key fields, turned into an equality
};

// Whether A and B may be merged at all: not when one is an equality and the other a strict
// inequality whose key covers more fields than the equality's.
bool CanMergeConditionKinds(Byte kindA, Int32 countA, Byte kindB, Int32 countB);

// The merge of A (kind, key field count) and B, given how A's key compares with B's over
// the smaller of the two counts (sign < 0, 0, > 0). Kinds outside 1..5 never merge.
TCrvMergeOutcome MergeConditionKinds(Byte kindA, Int32 countA, Byte kindB, Int32 countB, int sign);

// Pages read by an index scan over keyCount entries of entrySize bytes (key plus record
// id); readsRecords adds the records themselves (recordSize bytes each), otherOrder adds
// the records and, again, one entry each for finding them in the cursor's own index.
// pageDataSize below 1 counts as 1.
double EstimateIndexScanPages(Int64 keyCount, Int32 entrySize, Int32 recordSize, Int32 pageDataSize,
                              bool readsRecords, bool otherOrder);

// Pages read by a full scan of recordCount records from position (storage position of the
// start record; 0 from the start): in storage order the records' bytes over the page size,
// in index order one page per record.
double EstimateFullScanPages(Int64 recordCount, Int64 position, Int32 recordSize, Int32 pageDataSize,
                             bool indexOrder);

}  // namespace crv
