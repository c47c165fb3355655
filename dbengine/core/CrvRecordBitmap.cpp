/*
 * Keeps a set of records as bits and converts between record IDs or key paths, bit numbers and
 * record numbers. The numbering object maps an ID or key path to a bit number and back, while the
 * bits array stores membership and counts set bits. A record number is the one-based position of a
 * record among the set bits, so it shifts when an earlier bit changes. Marking grows the array on
 * demand, and searches and record-number lookups work on whatever bits are present.
 */
#include "dbengine/core/CrvRecordBitmap.h"

#include "dbengine/core/CrvException.h"

namespace crv {

namespace {

// The bits array counts in Int32; a bit number it cannot hold is refused, never wrapped.
[[noreturn]] void RaiseBitNo(Int64 bitNo, Int32 bitCount) {
  throw ECrvException(10395, u"Invalid bit no = %d, number of bits = %d", {bitNo, bitCount});
}

}  // namespace

TCrvRecordBitmap::TCrvRecordBitmap(std::unique_ptr<TNumbering> numbering) : numbering_(std::move(numbering)) {
  // Tests the member because the parameter has already been moved from. The other methods
  // dereference numbering_ unchecked, so null must stop here.
  if (!numbering_) throw ECrvException(10425, u"Nil pointer occured");
}

TCrvRecordBitmap::~TCrvRecordBitmap() = default;

void TCrvRecordBitmap::SetSize(Int64 bitCount) {
  if (bitCount < 0 || bitCount > INT32_MAX) RaiseBitNo(bitCount, Bits.BitCount());
  Bits.SetSize(static_cast<Int32>(bitCount));
}

void TCrvRecordBitmap::Reset() {
  Complete = false;
  // A cursor resets its bitmap at every open, range and condition change, mostly while
  // it is still empty.
  if (!Bits.IsEmpty()) Bits.SetSize(0);
}

// Compares the numbering's current change counter with Stamp; Reset leaves Stamp as it was.
bool TCrvRecordBitmap::IsOutdated() const { return numbering_->ChangeCounter() != Stamp; }

void TCrvRecordBitmap::Mark(Int64 bitNo, bool value) {
  // INT32_MAX itself is refused because the array must hold bitNo + 1 bits, and that count has to
  // fit in Int32.
  if (bitNo < 0 || bitNo >= INT32_MAX) RaiseBitNo(bitNo, Bits.BitCount());
  // Clearing grows the array too: excluding bit 9 from a 4-bit array leaves it with 10 bits.
  if (bitNo >= Bits.BitCount()) Bits.SetSize(static_cast<Int32>(bitNo + 1));
  Bits.SetBit(static_cast<Int32>(bitNo), value);
}

void TCrvRecordBitmap::IncludeRecord(const TCrvRecordID& recordID) {
  // With ByKeyPath set, a record ID is not turned into a bit number; the whole set is dropped and
  // Complete cleared instead.
  if (ByKeyPath) {
    Reset();
    return;
  }
  Mark(numbering_->RecordIDToBitNo(recordID), true);
}

void TCrvRecordBitmap::ExcludeRecord(const TCrvRecordID& recordID) {
  if (ByKeyPath) {
    Reset();
    return;
  }
  Mark(numbering_->RecordIDToBitNo(recordID), false);
}

void TCrvRecordBitmap::IncludeByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) {
  Mark(numbering_->GetBitNoOfKeyPath(indexID, keyPath), true);
}

void TCrvRecordBitmap::ExcludeByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) {
  Mark(numbering_->GetBitNoOfKeyPath(indexID, keyPath), false);
}

bool TCrvRecordBitmap::IsIncludedByKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) const {
  const Int64 bit = numbering_->GetBitNoOfKeyPath(indexID, keyPath);
  return bit >= 0 && bit < Bits.BitCount() && Bits.GetBit(static_cast<Int32>(bit));
}

Int64 TCrvRecordBitmap::RecNoOfBit(Int64 bitNo) const {
  if (bitNo < 0 || bitNo >= Bits.BitCount()) return -1;
  return static_cast<Int64>(Bits.GetSetBitOrdinal(static_cast<Int32>(bitNo))) + 1;
}

Int64 TCrvRecordBitmap::GetRecNoOfRecordID(const TCrvRecordID& recordID) const {
  return RecNoOfBit(numbering_->RecordIDToBitNo(recordID));
}

Int64 TCrvRecordBitmap::GetRecNoOfKeyPath(Int32 indexID, const TCrvKeyPath& keyPath) const {
  return RecNoOfBit(numbering_->GetBitNoOfKeyPath(indexID, keyPath));
}

void TCrvRecordBitmap::GetRecordIDOfRecNo(TCrvRecordID& recordID, Int64 recNo) const {
  const Int64 n = recNo - 1;
  // A plain cast would wrap: record number 4294967297 gives n = 4294967296, which would become
  // ordinal 0, the first record. Ordinal -1 is passed instead.
  const Int32 ordinal = n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<Int32>(n);
  recordID = numbering_->BitNoToRecordID(Bits.GetNthSetBit(ordinal));
}

void TCrvRecordBitmap::GetKeyPathOfRecNo(Int32 indexID, TCrvKeyPath& keyPath, Int64 recNo) const {
  const Int64 n = recNo - 1;
  const Int32 ordinal = n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<Int32>(n);
  numbering_->SetKeyPathOfBitNo(indexID, keyPath, Bits.GetNthSetBit(ordinal));
}

// Leaves found untouched when it returns false.
bool TCrvRecordBitmap::FindNextBit(bool fromStart, bool forward, Int64 currentBit, Int64& found) const {
  const Int32 count = Bits.BitCount();
  if (count == 0) return false;
  Int64 start = fromStart ? (forward ? 0 : count - 1) : currentBit + (forward ? 1 : -1);
  if (start < 0 || start >= count) return false;
  // The bits array steps from one bit beyond its start.
  Int32 at = static_cast<Int32>(start) + (forward ? -1 : 1);
  if (!Bits.FindNextSetBit(false, forward, at)) return false;
  found = at;
  return true;
}

bool TCrvRecordBitmap::FindNextRecord(bool fromStart, bool forward, TCrvRecordID& recordID,
                                      const TCrvRecordID& current) const {
  Int64 bit = 0;
  // The current position is not looked up when fromStart is set, so callers need not supply a
  // meaningful one.
  const Int64 currentBit = fromStart ? 0 : numbering_->RecordIDToBitNo(current);
  if (!FindNextBit(fromStart, forward, currentBit, bit)) return false;
  recordID = numbering_->BitNoToRecordID(bit);
  return true;
}

bool TCrvRecordBitmap::FindNextKeyPath(bool fromStart, bool forward, Int32 indexID, TCrvKeyPath& keyPath,
                                       const TCrvKeyPath& current) const {
  Int64 bit = 0;
  const Int64 currentBit = fromStart ? 0 : numbering_->GetBitNoOfKeyPath(indexID, current);
  if (!FindNextBit(fromStart, forward, currentBit, bit)) return false;
  numbering_->SetKeyPathOfBitNo(indexID, keyPath, bit);
  return true;
}

}  // namespace crv
