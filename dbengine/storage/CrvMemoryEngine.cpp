/*
 * Keeps database tables in process memory: index pages in a page store, records in one block of
 * equal slots, and BLOBs as heap blocks that a record refers to by a handle. Changes are made in
 * place at once, so each table keeps an undo log for a session's transaction: commit drops it and
 * frees the BLOBs it held, rollback walks it backwards. A record change goes through the record
 * store and the indexes, then into the log, and ends with ApplyChanges. A log also marks its table
 * as held by that session, which other sessions' exclusive work must respect. The database classes
 * end the logs of their tables one after another at commit, rollback and disconnect.
 */
#include "dbengine/storage/CrvMemoryEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "dbengine/core/CrvCompressedStream.h"
#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvIndexManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "framework/rtl/Finally.h"
#include "framework/os/Os.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/VectorRoom.h"

namespace crv {

// ---- Page store --------------------------------------------------------------------------------

TCrvMemoryPageManager::TCrvMemoryPageManager() {
  SetPageSizes(4096, 0);
  // Reading a page only points the page object at its buffer, so a large cache of page
  // objects buys nothing, while every commit walks the cache.
  MaxCachedPages = kCachedPages;
}

TCrvMemoryPageManager::~TCrvMemoryPageManager() { FreeBuffers(); }

// The bitmap, capacity and counters stay as they are. The destructor needs no more than this, and
// LoadFromStream sets them anew once its pages are read.
void TCrvMemoryPageManager::FreeBuffers() {
  for (Byte*& b : buffers_)
    if (b) MemoryManager.FreeAndNil(b);
  buffers_.clear();
}

// Takes a negative page number or one past the bitmap as well: the range is checked before the bit
// is read.
bool TCrvMemoryPageManager::IsAllocated(Int32 pageNo) const {
  return pageNo >= 0 && pageNo < bitmap_.BitCount() && bitmap_.GetBit(pageNo);
}

// Takes a free page number below the capacity if the bitmap has one, and otherwise the number
// after highest_, which may enlarge the bitmap by a growth step. A number freed earlier still has
// its buffer, so nothing is allocated or cleared for it here.
void TCrvMemoryPageManager::AllocatePage(TCrvPage* page) {
  Int32 n = 0;
  if (!bitmap_.FindFirst(false, n)) n = highest_ + 1;
  if (n >= capacity_) {
    capacity_ += growthStep_;
    bitmap_.SetSize(capacity_);
  }
  // The count is raised first, so PageCount - 1 below is the number of pages before this call. It
  // is taken back before the throw, which leaves the counters as they were.
  ++PageCount;
  if (n < PageCount - 1 && bitmap_.GetBit(n)) {
    --PageCount;
    throw ECrvException(20037, u"Page allocation not released");
  }
  bitmap_.SetBit(n, true);
  // A page's buffer is made when the page is first taken: a store of a page or two (a
  // query's temporary table, made at every open) would otherwise clear a whole growth
  // step of buffers it never uses.
  if (n >= static_cast<Int32>(buffers_.size())) {
    // Room in the pointer list is made before the buffers: push_back then cannot fail once
    // AllocMem has handed out a buffer, which nobody would own.
    if (buffers_.capacity() <= static_cast<std::size_t>(n))
      buffers_.reserve(std::max<std::size_t>(static_cast<std::size_t>(n) + 1, buffers_.size() + kGrowthStep));
    // buffers_ is indexed by page number, so the list is filled without gaps up to n.
    while (static_cast<Int32>(buffers_.size()) <= n)
      buffers_.push_back(static_cast<Byte*>(MemoryManager.AllocMem(PageSize)));
  }
  highest_ = std::max(highest_, n);
  page->PageNo = n;
  page->SetBuffer(buffers_[static_cast<std::size_t>(n)], false, PageSize);
}

// The buffer stays in buffers_ for the next page that takes this number, and highest_ does not go
// down. Freeing a page that is not allocated does nothing, so the count cannot fall twice for one
// page.
void TCrvMemoryPageManager::FreePage(Int32 pageNo) {
  if (!IsAllocated(pageNo)) return;
  --PageCount;
  bitmap_.SetBit(pageNo, false);
}

// The page object gets the stored buffer itself, not a copy. What is written through the page is
// in the store at once, before any commit, and the buffer must not be freed by the page.
bool TCrvMemoryPageManager::ReadPage(TCrvPage* page) {
  if (!IsAllocated(page->PageNo)) throw ECrvException(10392, u"Page allocation not released");
  page->SetBuffer(buffers_[static_cast<std::size_t>(page->PageNo)], false, PageSize);
  return true;
}

// A page that came from AllocatePage or ReadPage already works on the stored buffer, so there is
// nothing to copy. Bytes move only when the page was given a buffer of its own.
void TCrvMemoryPageManager::WritePage(TCrvPage* page) {
  if (!IsAllocated(page->PageNo)) throw ECrvException(10393, u"Page allocation not released");
  Byte* stored = buffers_[static_cast<std::size_t>(page->PageNo)];
  if (page->Buffer && page->Buffer != stored) std::memcpy(stored, page->Buffer, PageSize);
}

void TCrvMemoryPageManager::RollbackSessionPages(Int32 sessionID) {
  // Pages were changed in place: throwing away the session's page list would free pages
  // that surviving pages reference. Keep them all.
  CommitSessionPages(sessionID);
}

// Writes 20 bytes of counters with the lowest byte first, then the bitmap, then one page for each
// slot below capacity_, taken or not. A page size of 4096 goes out as the bytes 0 and 16.
// LoadFromStream reads the same order, so the two must change together. The code passed with each
// write tells which one failed.
void TCrvMemoryPageManager::SaveToStream(fw::TStream& stream) {
  auto put = [&](const void* p, Int64 n, Int32 code) { StreamWriteBuffer(p, n, stream, code); };
  Byte b4[4];
  auto i32 = [&](Int32 v, Int32 code) {
    for (int i = 0; i < 4; ++i) b4[i] = static_cast<Byte>(static_cast<fw::Cardinal>(v) >> (8 * i));
    put(b4, 4, code);
  };
  auto u16 = [&](Word v, Int32 code) {
    const Byte b[2] = {static_cast<Byte>(v), static_cast<Byte>(v >> 8)};
    put(b, 2, code);
  };
  i32(capacity_, 10362);
  i32(highest_, 10363);
  i32(growthStep_, 10364);
  u16(PageSize, 10365);
  u16(PageHeaderSize, 10366);
  i32(PageCount, 10367);
  bitmap_.SaveToStream(stream);
  for (Int32 n = 0; n < capacity_; ++n) {
    if (n < static_cast<Int32>(buffers_.size()))
      put(buffers_[static_cast<std::size_t>(n)], PageSize, 10368);
    else {
      // Slots whose buffer was not made yet are written as zeros, because the reader expects
      // capacity times page size bytes of pages.
      std::vector<Byte> zero(PageSize, 0);
      put(zero.data(), PageSize, 10368);
    }
  }
}

// Header and bitmap are read into locals and checked before the present pages are given up, so a
// stream refused by these checks leaves the store unchanged.
void TCrvMemoryPageManager::LoadFromStream(fw::TStream& stream) {
  Byte b[4];
  auto i32 = [&](Int32 code) {
    StreamReadBuffer(b, 4, stream, code);
    return static_cast<Int32>(static_cast<fw::Cardinal>(b[0]) | static_cast<fw::Cardinal>(b[1]) << 8 |
                              static_cast<fw::Cardinal>(b[2]) << 16 | static_cast<fw::Cardinal>(b[3]) << 24);
  };
  auto u16 = [&](Int32 code) {
    StreamReadBuffer(b, 2, stream, code);
    return static_cast<Word>(b[0] | b[1] << 8);
  };
  const Int32 capacity = i32(10369);
  const Int32 highest = i32(10370);
  const Int32 growth = i32(10371);
  const Word pageSize = u16(10372);
  const Word headerSize = u16(10373);
  const Int32 count = i32(10374);
  // A damaged stream must not make us allocate without bound: every page slot must be
  // present in the stream.
  const Int64 left = stream.GetSize() - stream.GetPosition();
  // A highest page of -1 stands for a store that has had no page. The bytes left still include the
  // bitmap, so this is a lower bound and not an exact match: 100 pages of 4096 bytes need at least
  // 409600 bytes left.
  if (capacity < 0 || pageSize == 0 || headerSize >= pageSize || highest < -1 || highest >= std::max(capacity, 0) + 0 ||
      count < 0 || count > capacity || growth <= 0 || static_cast<Int64>(capacity) * pageSize > left)
    throw ECrvException(10375, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {stream.GetPosition(), stream.GetSize(), static_cast<Int64>(capacity) * pageSize, Int64(0)});
  TCrvBitsArray bitmap;
  bitmap.LoadFromStream(stream);
  if (bitmap.BitCount() != capacity)
    throw ECrvException(10375, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {stream.GetPosition(), stream.GetSize(), Int64(capacity), Int64(bitmap.BitCount())});
  FreeBuffers();
  SetPageSizes(pageSize, headerSize);
  // The entries start as null so that, should a read fail midway, FreeBuffers can free the buffers
  // made so far and pass over the rest. After a load every slot below the capacity has a buffer,
  // unlike in a store that grew through AllocatePage.
  buffers_.assign(static_cast<std::size_t>(capacity), nullptr);
  for (Int32 n = 0; n < capacity; ++n) {
    buffers_[static_cast<std::size_t>(n)] = static_cast<Byte*>(MemoryManager.AllocMem(PageSize));
    StreamReadBuffer(buffers_[static_cast<std::size_t>(n)], PageSize, stream, 10375);
  }
  bitmap_.SetSize(capacity);
  for (Int32 n = 0; n < capacity; ++n) bitmap_.SetBit(n, bitmap.GetBit(n));
  capacity_ = capacity;
  highest_ = highest;
  growthStep_ = growth;
  PageCount = count;
}

// ---- Record store ------------------------------------------------------------------------------

TCrvMemoryRecordManager::TCrvMemoryRecordManager(Int32 recordSize, Int32 growthStep)
    : growthStep_(std::max(growthStep, 1)) {
  // A record size of zero passes at design time, when a table may have no fields yet. Grow then
  // still asks for at least one byte for each slot.
  if (recordSize <= 0 && !CrvDesignTime) throw ECrvException(10011, u"Invalid record size = 0");
  RecordSize = recordSize;
  // Counts the clear bits of each byte value. A clear bit in bitmap_ is a stored record, so this
  // gives the records among eight slots in one step: 11110101 has two clear bits, hence two
  // records.
  for (int b = 0; b < 256; ++b) {
    int zeros = 0;
    for (int i = 0; i < 8; ++i) zeros += ((b >> i) & 1) == 0;
    zeroBits_[b] = static_cast<Byte>(zeros);
  }
}

// An exception leaving a destructor would end the process, so it is dropped here.
TCrvMemoryRecordManager::~TCrvMemoryRecordManager() {
  try {
    EmptyTable(nullptr);
  } catch (...) {
  }
}

// slotFloor_ and neverDeleted_ are left alone. While a transaction may still put records back, the
// next insert therefore goes behind the slots kept for them, even though the store is empty.
void TCrvMemoryRecordManager::EmptyTable(TCrvCursor* /*cursor*/) {
  if (records_) MemoryManager.FreeAndNil(records_);
  if (bitmap_) MemoryManager.FreeAndNil(bitmap_);
  capacity_ = 0;
  min_ = max_ = 0;
  RecordCount = 0;
  CountChange();
}

// A set bit means empty, a clear one means the slot holds a record. Slot 10 is bit 2 of byte 1.
void TCrvMemoryRecordManager::SetSlotEmpty(Int32 slot, bool empty) {
  Byte& b = bitmap_[slot >> 3];
  if (empty)
    b = static_cast<Byte>(b | (1u << (slot & 7)));
  else
    b = static_cast<Byte>(b & ~(1u << (slot & 7)));
}

// Marks from up to but not including to, and nothing when the two are equal.
void TCrvMemoryRecordManager::SetSlotsEmpty(Int32 from, Int32 to) {
  for (Int32 slot = from; slot < to; ++slot) SetSlotEmpty(slot, true);
}

// Adds the growth step or half the capacity, whichever is more: with a step of 100, a capacity of
// 100 becomes 200 and one of 1000 becomes 1500. Pointers from RecordAt are dead afterwards. The
// new bitmap bytes are not set to anything, so whoever moves max_ up must write the bit of each
// slot passed over.
bool TCrvMemoryRecordManager::Grow() {
  // The block moves on every growth (the memory manager never grows in place): growing by
  // a fixed step alone would copy the whole table every step records, so large tables grow
  // by half their capacity.
  const Int64 capacity = static_cast<Int64>(capacity_) + std::max<Int64>(growthStep_, capacity_ / 2);
  // Slot numbers are Int32, so the store refuses to grow past what they can count. The sum is made
  // in 64 bits and cannot overflow before the test.
  if (capacity > INT32_MAX - 8) return false;
  const Int64 bytes = capacity * std::max(RecordSize, 1);
  if (records_)
    MemoryManager.Realloc(records_, bytes, false);
  else
    records_ = static_cast<Byte*>(MemoryManager.GetMem(bytes));
  const Int64 bitmapBytes = (capacity + 7) / 8;
  if (bitmap_)
    MemoryManager.Realloc(bitmap_, bitmapBytes, false);
  else
    bitmap_ = static_cast<Byte*>(MemoryManager.GetMem(bitmapBytes));
  // The capacity changes last: if an allocation above throws, the old capacity still fits both
  // blocks.
  capacity_ = static_cast<Int32>(capacity);
  return true;
}

// A new record goes behind the last one; gaps left by deletes further down are not filled, which
// keeps slot order equal to insertion order. Every failure, a lack of memory included, comes back
// as false, and the counters change only after the record has been copied.
bool TCrvMemoryRecordManager::InsertRecord(Int32 /*sessionID*/, const Byte* recordBuffer, TCrvRecordID& recordID) {
  try {
    // An empty table has min_ and max_ at 0 although slot 0 is free, so the count decides and not
    // max_.
    const Int64 next = RecordCount > 0 ? static_cast<Int64>(max_) + 1 : 0;
    // slotFloor_ keeps slots free that a rollback may need. With max_ at 4 and a floor of 8, the
    // record goes to slot 8 and slots 5 to 7 are marked as deleted.
    const Int64 slot64 = std::max<Int64>(next, slotFloor_);
    if (slot64 > INT32_MAX - 16) return false;
    const Int32 slot = static_cast<Int32>(slot64);
    // One growth may not reach the slot when the floor lies far above the capacity, for instance
    // after the table was emptied.
    while (slot >= capacity_)
      if (!Grow()) return false;
    std::memcpy(records_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize), recordBuffer,
                static_cast<std::size_t>(RecordSize));
    if (slot64 > next) {
      // The slots passed over count as deleted ones.
      SetSlotsEmpty(static_cast<Int32>(next), slot);
      // From here on a record's number is no longer its slot plus one, so the shortcut in
      // RecordNoOfSlot and SlotOfRecordNo must be off.
      neverDeleted_ = false;
    }
    SetSlotEmpty(slot, false);
    if (RecordCount == 0) min_ = slot;
    max_ = slot;
    ++RecordCount;
    CountChange();
    recordID = TCrvRecordID{slot, 0};
    return true;
  } catch (...) {
    return false;
  }
}

bool TCrvMemoryRecordManager::UpdateRecord(Int32 /*sessionID*/, const Byte* recordBuffer,
                                           const TCrvRecordID& recordID) {
  const Int32 slot = recordID.PageNo;
  // A deleted slot inside min..max is refused too: writing it would resurrect nothing and
  // lose the update silently.
  if (RecordCount == 0 || slot < min_ || slot > max_ || SlotEmpty(slot)) return false;
  std::memcpy(records_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize), recordBuffer,
              static_cast<std::size_t>(RecordSize));
  CountChange();
  return true;
}

// Takes the record out by setting its bit; the bytes stay. recordID comes back as the last
// remaining record, and is left as it was when none remains. With records in slots 2, 5 and 9,
// deleting 9 moves max_ to 5 and returns 5.
bool TCrvMemoryRecordManager::DeleteRecordAt(TCrvRecordID& recordID) {
  const Int32 slot = recordID.PageNo;
  if (RecordCount == 0 || slot < min_ || slot > max_ || SlotEmpty(slot)) return false;
  SetSlotEmpty(slot, true);
  --RecordCount;
  // min_ and max_ must each stand on a stored record. The walks need no bound of their own,
  // because a count above zero means they meet one.
  if (RecordCount > 0) {
    if (slot == min_)
      while (SlotEmpty(min_)) ++min_;
    if (slot == max_)
      while (SlotEmpty(max_)) --max_;
    recordID = TCrvRecordID{max_, 0};
  } else {
    min_ = max_ = 0;
  }
  neverDeleted_ = false;
  CountChange();
  return true;
}

// Puts a deleted record back into its old slot, so that index keys and other undo steps that name
// this record ID hold again. A slot that is taken is refused and left unchanged.
bool TCrvMemoryRecordManager::RestoreRecord(Int32 slot, const Byte* recordBuffer) {
  if (slot < 0 || slot > INT32_MAX - 16) return false;
  if (RecordCount > 0 && slot >= min_ && slot <= max_ && !SlotEmpty(slot)) return false;
  try {
    while (slot >= capacity_)
      if (!Grow()) return false;
  } catch (...) {
    return false;
  }
  // Every slot up to max stays written (see RecordNoOfSlot): the ones a record put back
  // beyond max passes over count as deleted.
  if (RecordCount == 0) {
    SetSlotsEmpty(0, slot);
    min_ = max_ = slot;
  } else if (slot < min_) {
    // The slots between here and the old first record already have their bits set as deleted, so
    // only the bound moves.
    min_ = slot;
  } else if (slot > max_) {
    SetSlotsEmpty(max_ + 1, slot);
    max_ = slot;
  }
  std::memcpy(records_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize), recordBuffer,
              static_cast<std::size_t>(RecordSize));
  SetSlotEmpty(slot, false);
  ++RecordCount;
  neverDeleted_ = false;
  CountChange();
  return true;
}

bool TCrvMemoryRecordManager::DeleteRecord(Int32 /*sessionID*/, const TCrvRecordID& recordID) {
  // DeleteRecordAt changes the ID it is given; the copy keeps the caller's ID as it is.
  TCrvRecordID id = recordID;
  return DeleteRecordAt(id);
}

// Returns a pointer into the record block, or null for a slot without a record. It holds only
// until the block grows or is freed, so callers that go on to change the table copy the bytes
// first.
const Byte* TCrvMemoryRecordManager::RecordAt(Int32 slot) const {
  if (RecordCount == 0 || slot < min_ || slot > max_ || SlotEmpty(slot)) return nullptr;
  return records_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize);
}

// Moves by slot and skips deleted ones. With records in slots 2, 5 and 9, next from 5 gives 9,
// next from 9 gives grrEof, and prior from 2 gives grrBof. An empty table answers grrEof in every
// mode. The record ID and the buffer change only when the result is grrOK.
void TCrvMemoryRecordManager::GetRecord(Int32 /*sessionID*/, TCrvNavigationRecord& nav) {
  if (RecordCount == 0) {
    nav.Result = grrEof;
    return;
  }
  Int32 slot = nav.RecordID.PageNo;
  TCrvGetRecordResult result = grrNotFound;
  // Before the first record only a step forward finds something, and after the last one only a
  // step back. The flag is cleared by that step.
  if (nav.Bof) {
    if (nav.Mode == grmNext) {
      slot = min_;
      result = grrOK;
      nav.Bof = false;
    } else {
      result = nav.Mode == grmPrior ? grrBof : grrNotFound;
    }
  } else if (nav.Eof) {
    if (nav.Mode == grmPrior) {
      slot = max_;
      result = grrOK;
      nav.Eof = false;
    } else {
      result = nav.Mode == grmNext ? grrEof : grrNotFound;
    }
  } else if (nav.Mode == grmCurrent) {
    result = (slot < min_ || slot > max_ || SlotEmpty(slot)) ? grrNotFound : grrOK;
  } else if (nav.Mode == grmNext) {
    // The search runs in 64 bits, so that a slot at the edge of Int32 does not overflow when one
    // is added or taken away.
    result = grrEof;
    // Positions before min (a deleted first record) continue at min.
    for (Int64 s = std::max<Int64>(static_cast<Int64>(slot) + 1, min_); s <= max_; ++s)
      if (!SlotEmpty(static_cast<Int32>(s))) {
        slot = static_cast<Int32>(s);
        result = grrOK;
        break;
      }
  } else if (nav.Mode == grmPrior) {
    result = grrBof;
    for (Int64 s = std::min<Int64>(static_cast<Int64>(slot) - 1, max_); s >= min_; --s)
      if (!SlotEmpty(static_cast<Int32>(s))) {
        slot = static_cast<Int32>(s);
        result = grrOK;
        break;
      }
  }
  nav.Result = result;
  if (result != grrOK) return;
  if (!nav.RecordBuffer) throw ECrvException(10019, u"Error retrieving record");
  std::memcpy(nav.RecordBuffer, records_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(RecordSize),
              static_cast<std::size_t>(RecordSize));
  nav.RecordID = TCrvRecordID{slot, 0};
}

// Records are ordered by slot alone; the IDs made here carry 0 as their second value.
int TCrvMemoryRecordManager::CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) {
  return a.PageNo == b.PageNo ? 0 : a.PageNo > b.PageNo ? 1 : -1;
}

Int64 TCrvMemoryRecordManager::GetRecordPosition(Int32 /*sessionID*/, const TCrvRecordID& recordID) {
  const Int32 slot = recordID.PageNo;
  if (RecordCount == 0 || slot < min_ || slot > max_) return -1;
  if (RecordCount == 1) return 1;
  const double estimate = static_cast<double>(slot - min_) / static_cast<double>(RecordCount) * (max_ - min_);
  return static_cast<Int64>(std::nearbyint(estimate)) + 1;
}

// Counts the records from slot 0 up to and including this slot. With slots 1 and 3 deleted, slot
// 10 gives 6 from the first byte and 3 from slots 8 to 10, so its number is 9. For a deleted slot
// it is the number of the record before it.
Int64 TCrvMemoryRecordManager::RecordNoOfSlot(Int32 slot) const {
  if (slot < 0 || slot >= capacity_) return -1;
  // Without gaps the slots run from 0 with no holes, so no bit needs to be looked at.
  if (neverDeleted_) return static_cast<Int64>(slot) + 1;
  Int64 n = 0;
  const Int32 whole = slot >> 3;
  for (Int32 i = 0; i < whole; ++i) n += zeroBits_[bitmap_[i]];
  // Every slot up to max was written by an insert (0) or a delete (1), so whole bytes
  // below the slot's byte count as they are.
  for (Int32 s = whole << 3; s <= slot; ++s)
    if (!SlotEmpty(s)) ++n;
  return n;
}

// The reverse of RecordNoOfSlot. With slots 1 and 3 deleted, record 9 skips the first byte with
// its 6 records, has 3 left, and ends at slot 10. Numbers outside 1 to RecordCount give false and
// leave slot unset.
bool TCrvMemoryRecordManager::SlotOfRecordNo(Int64 recNo, Int32& slot) const {
  if (recNo < 1 || recNo > RecordCount) return false;
  if (neverDeleted_) {
    slot = static_cast<Int32>(recNo - 1);
    return true;
  }
  Int64 left = recNo;
  for (Int32 s = min_; s <= max_; ++s) {
    // A byte is skipped as a whole only if it ends at or below max_, as the bits beyond may hold
    // anything.
    if ((s & 7) == 0 && s + 7 <= max_) {
      const Byte zeros = zeroBits_[bitmap_[s >> 3]];
      // If the byte holds exactly as many records as are left, the wanted one is in it, so it is
      // searched slot by slot. After a skip the loop's own increment adds the eighth slot.
      if (zeros < left) {
        left -= zeros;
        s += 7;
        continue;
      }
    }
    if (!SlotEmpty(s) && --left == 0) {
      slot = s;
      return true;
    }
  }
  return false;
}

// ---- Table data --------------------------------------------------------------------------------

namespace {

// Four bytes of block count and eight bytes of logical size, placed before the stored bytes.
constexpr Int32 kBlobHeaderSize = 12;

// The stored size is not in the header: readers take it from the size of the memory block less the
// header. The block must therefore be allocated at exactly this size. The caller owns the result.
void* NewBlobBlock(Int32 blockCount, Int64 logicalSize, const void* data, Int64 size) {
  auto* block = static_cast<Byte*>(MemoryManager.GetMem(kBlobHeaderSize + size));
  const auto bc = static_cast<fw::Cardinal>(blockCount);
  for (int i = 0; i < 4; ++i) block[i] = static_cast<Byte>(bc >> (8 * i));
  const auto ls = static_cast<std::uint64_t>(logicalSize);
  for (int i = 0; i < 8; ++i) block[4 + i] = static_cast<Byte>(ls >> (8 * i));
  if (size > 0) std::memcpy(block + kBlobHeaderSize, data, static_cast<std::size_t>(size));
  return block;
}

Int32 BlockCountOf(const void* block) {
  const auto* p = static_cast<const Byte*>(block);
  return static_cast<Int32>(static_cast<fw::Cardinal>(p[0]) | static_cast<fw::Cardinal>(p[1]) << 8 |
                            static_cast<fw::Cardinal>(p[2]) << 16 | static_cast<fw::Cardinal>(p[3]) << 24);
}

// The undo log's step after a change must not fail for want of memory once the change is
// made, so room for it is made first; doubling keeps a transaction of n rows at O(n) where
// room for exactly one more step would copy the whole log at every row.
template <class T>
void RoomForOneMoreStep(std::vector<T>& steps) {
  fw::ReserveGrowing(steps, steps.size() + 1);
}

// Starts at the highest byte and shifts down to the lowest: 44 followed by 1 and six zeros gives 1
// * 256 + 44 = 300.
Int64 LogicalSizeOf(const void* block) {
  const auto* p = static_cast<const Byte*>(block) + 4;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<Int64>(v);
}

}  // namespace

// ---- Tables whose pages change in place --------------------------------------------------------

void TCrvInPlaceTableData::CreateFieldManager(TCrvFieldDefs& fieldDefs) {
  FieldManager = std::make_unique<TCrvBaseFieldManager>(this);
  TCrvTableData::CreateFieldManager(fieldDefs);
}

void TCrvInPlaceTableData::CreateIndexManager(TCrvIndexDefs& indexDefs) {
  IndexManager = std::make_unique<TCrvBaseIndexManager>(this, InPlacePages());
  TCrvTableData::CreateIndexManager(indexDefs);
}

void TCrvInPlaceTableData::CreateConstraintManager(TCrvConstraintDefs& constraintDefs) {
  CheckConstraintKinds(constraintDefs, 30040);
  ConstraintManager = std::make_unique<TCrvBaseConstraintManager>(this);
  TCrvTableData::CreateConstraintManager(constraintDefs);
}

void TCrvInPlaceTableData::CancelChanges(Int32 sessionID, bool inTransaction) {
  // Inside a transaction there is nothing to do here: its changes are taken back from the undo log
  // in EndTransaction, not page by page.
  if (inTransaction) return;
  InPlacePages()->RollbackSessionPages(sessionID);
  // The session's temporary indexes may have been built against pages or records that a
  // rollback elsewhere discarded: force them stale so that the next use rebuilds them.
  if (IndexManager)
    for (Int32 i = 0; i < IndexManager->IndexDefs->GetCount(); ++i) {
      TCrvIndexDef* def = IndexManager->IndexDefs->GetItem(i);
      if (def->Temporary && def->TemporarySessionID == sessionID) def->ChangeStamp = -1;
    }
  RefreshSessionIndexes(sessionID);
}

// The object deletes itself at the end, so the caller must not touch it afterwards. It stays alive
// if cursors are still open and force is not set.
void TCrvInPlaceTableData::DeleteTable(TCrvCursor* cursor, bool force) {
  if (!force && cursor) RefuseWhileOtherSessionInTransaction(*cursor);
  TCrvTableData::DeleteTable(cursor, force);
  if (!Cursors.empty() && !force) return;
  delete this;
}

void TCrvInPlaceTableData::RenameTable(const UnicodeString& newName, TCrvCursor* cursor) {
  if (cursor) RefuseWhileOtherSessionInTransaction(*cursor);
  TCrvTableData::RenameTable(newName, cursor);
}

void TCrvInPlaceTableData::AddCursor(TCrvCursor* cursor) {
  // An exclusive cursor could change what another session's log must still restore, so it is
  // refused while such a log exists.
  if (cursor->Exclusive) RefuseWhileOtherSessionInTransaction(*cursor);
  TableName = cursor->TableName;
  TCrvTableData::AddCursor(cursor);
}

// A log is made by LogOf at a session's first logged change or insert and goes when its
// transaction ends, so its presence is what holds the table against others.
bool TCrvInPlaceTableData::OtherSessionInTransaction(const TCrvBaseSession* session) const {
  for (const auto& entry : transactionLogs_)
    if (entry.first != session) return true;
  return false;
}

void TCrvInPlaceTableData::RefuseWhileOtherSessionInTransaction(const TCrvCursor& cursor) const {
  if (OtherSessionInTransaction(cursor.Session))
    throw ECrvException(20208, u"Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {TableName});
}

// Polls until no other session has a log here, or until the time is used up, in which case it
// returns false. A delay of 100 with 15 tries gives 1500 milliseconds, or 500 if HoldWaitLimitMs
// is 500. The table may have changed meanwhile, so what the caller read before the call must be
// read again.
bool TCrvInPlaceTableData::AwaitOtherTransactions(const TCrvBaseSession* session, Int32 delay, Int32 tries) {
  if (!OtherSessionInTransaction(session)) return true;
  const Int32 pause = std::max<Int32>(delay, 1);
  std::uint64_t budget = static_cast<std::uint64_t>(pause) * static_cast<std::uint64_t>(std::max<Int32>(tries, 1));
  if (HoldWaitLimitMs >= 0) budget = std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(HoldWaitLimitMs));
  const std::uint64_t start = fw::os::GetTickCount64();
  ++holdWaiters_;
  fw::TFinally done([&] { --holdWaiters_; });
  while (OtherSessionInTransaction(session)) {
    const std::uint64_t spent = fw::os::GetTickCount64() - start;
    if (spent >= budget) return false;
    // The other session needs the database lock to end its transaction, so every level held is
    // given up for the sleep. They are taken again at the end of each round, before the logs are
    // looked at.
    const Int32 levels = DatabaseData->LeaveAllLevels();
    fw::TFinally reenter([&] { DatabaseData->EnterLevels(levels); });
    // The last pause is cut to the time left: with 450 of 500 milliseconds spent and a pause of
    // 100, it sleeps 50.
    fw::TThread::Sleep(static_cast<fw::Cardinal>(std::min<std::uint64_t>(static_cast<std::uint64_t>(pause), budget - spent)));
  }
  return true;
}

void TCrvInPlaceTableData::AddIndex(TCrvIndexDef& indexDef, TCrvCursor& cursor) {
  TCrvTableLock lock(*this);
  // A session's own temporary index (a query's sort or join key) changes nothing another
  // session's rollback relies on.
  if (!indexDef.Temporary) RefuseWhileOtherSessionInTransaction(cursor);
  TCrvTableData::AddIndex(indexDef, cursor);
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

void TCrvInPlaceTableData::DeleteIndex(Int32 indexID, TCrvCursor* cursor) {
  TCrvTableLock lock(*this);
  TCrvTableData::DeleteIndex(indexID, cursor);
  if (cursor)
    ApplyChanges(cursor->SessionID(), cursor->InTransaction());
  else
    InPlacePages()->CommitSessionPages(-2);
}

// Gives the session's undo log and makes it on the first call. It is null outside a transaction
// and for temporary cursors and statement results, and a change then takes effect without a way
// back. The pointer holds only while the log stays in the list, so each change asks for it again.
TCrvInPlaceTableData::TTransactionLog* TCrvInPlaceTableData::LogOf(TCrvCursor& cursor) {
  if (!cursor.InTransaction() || cursor.Temporary || StatementResult) return nullptr;
  for (auto& [session, log] : transactionLogs_)
    if (session == cursor.Session) return &log;
  transactionLogs_.emplace_back(cursor.Session, TTransactionLog{});
  TTransactionLog& log = transactionLogs_.back().second;
  // The counters are copied when the log is made, so the log must exist before the transaction
  // takes its first value. BeforeInsert sees to that.
  if (FieldManager) log.AutoincBefore = FieldManager->AutoincValues;
  return &log;
}

bool TCrvInPlaceTableData::HasTransactionLog(const TCrvBaseSession& session) const {
  for (const auto& entry : transactionLogs_)
    if (entry.first == &session) return true;
  return false;
}

void TCrvInPlaceTableData::BeforeInsert(TCrvCursor& cursor) {
  // Without logs and without a transaction there is nothing to note, and the insert is spared a
  // lock.
  if (transactionLogs_.empty() && !cursor.InTransaction()) return;
  TCrvTableLock lock(*this);
  // The counters a transaction found go back at its rollback only while no other session
  // has taken values from them: those values stay given.
  for (auto& [session, log] : transactionLogs_)
    if (session != cursor.Session) log.AutoincShared = true;
  // Called for its effect alone: it makes the log, and with it the copy of the counters, before
  // the insert changes them.
  LogOf(cursor);
}

// Ends the session's log on this table, if it has one. Commit frees the BLOBs the log held;
// rollback undoes the steps. On the way out TransactionLogsEnded runs once the last log is gone,
// after the undo steps and still under the table lock.
void TCrvInPlaceTableData::EndTransaction(TCrvBaseSession& session, bool commit) {
  TCrvTableLock lock(*this);
  auto entry = std::find_if(transactionLogs_.begin(), transactionLogs_.end(),
                            [&](const auto& e) { return e.first == &session; });
  if (entry == transactionLogs_.end()) return;
  TTransactionLog log = std::move(entry->second);
  // The log leaves the list before anything can fail, so the table is no longer held whatever the
  // rollback below meets.
  transactionLogs_.erase(entry);
  fw::TFinally ended([&] {
    if (transactionLogs_.empty()) TransactionLogsEnded();
  });
  if (commit) {
    ReleaseHeldBlobs(log.HeldBlobs);
    return;
  }
  if (!RecordManager || !IndexManager) return;
  TCrvLocalCursor scratch(&session);
  // Other sessions cannot write the table while the log exists, so every step can be taken
  // back. Should one still fail, the others are taken back all the same (each keeps records
  // and indexes in agreement on its own), and the rollback fails: it did not undo the
  // transaction, and must not say it did.
  std::exception_ptr failure;
  bool complete = true;
  // The last change is undone first. For a record inserted, updated and then deleted, the delete
  // step puts it back, the update step restores its first version, and the insert step removes it;
  // in another order a step would not find the record it needs.
  for (auto step = log.Steps.rbegin(); step != log.Steps.rend(); ++step) {
    try {
      if (!UndoStep(*step, log, scratch)) complete = false;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // These pointed into buffers local to UndoStep, which are gone by now.
    scratch.CurrentRecord = nullptr;
    scratch.EditOldBuffer = nullptr;
  }
  // The counters go back only if no other session inserted meanwhile and the fields still match
  // the copy in number.
  if (FieldManager && !log.AutoincShared && log.AutoincBefore.size() == FieldManager->AutoincValues.size())
    FieldManager->AutoincValues = log.AutoincBefore;
  if (failure) std::rethrow_exception(failure);
  if (!complete)
    throw ECrvException(20253, u"Cannot roll back the changes of table '%s': another session changed them",
                        {TableName});
}

// A record's bit is its slot number, so a bitmap covers deleted slots too.
Int64 TCrvInPlaceTableData::RecordIDToBitNo(const TCrvRecordID& recordID) { return recordID.PageNo; }

TCrvRecordID TCrvInPlaceTableData::BitNoToRecordID(Int64 bitNo) { return TCrvRecordID{static_cast<Int32>(bitNo), 0}; }

TCrvMemoryTableData::TCrvMemoryTableData(TCrvDatabaseData* databaseData, Int32 growthStep)
    : TCrvInPlaceTableData(databaseData), Pages(std::make_unique<TCrvMemoryPageManager>()), growthStep_(growthStep) {
  InMemory = true;
  // PageManager only refers to the store that Pages owns, so it is cleared before Pages goes in
  // the destructor.
  PageManager = Pages.get();
  RegisterBTreeRecordIndex();
}

TCrvMemoryTableData::~TCrvMemoryTableData() {
  try {
    if (RecordManager) {
      FreeAllBlobs();
      RecordManager->EmptyTable(nullptr);
    }
    if (IndexManager) DeleteAllIndexes(nullptr);
    if (Pages) Pages->CommitSessionPages(-2);
  } catch (...) {
  }
  // Frees the blocks that the walk over the records did not reach, such as those held by a log
  // that has not ended.
  for (void*& block : blobs_)
    if (block) MemoryManager.FreeAndNillMem(block);
  // The managers go before the page store their indexes live in.
  IndexManager.reset();
  RecordManager.reset();
  PageManager = nullptr;
  Pages.reset();
}

void TCrvMemoryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TCrvMemoryRecordManager>(GetRecordBufferSize(), growthStep_);
}

void TCrvMemoryTableData::CreateTable(TCrvCursor& cursor) {
  if (!cursor.FieldDefs || (cursor.FieldDefs->GetCount() == 0 && !CrvDesignTime))
    throw ECrvException(10025, u"Error creating table - no fields were specified");
  TCrvTableLock lock(*this);
  TableName = cursor.TableName;
  CreateFieldManager(*cursor.FieldDefs);
  CreateIndexManager(*cursor.IndexDefs);
  CreateConstraintManager(*cursor.ConstraintDefs);
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
  IndexManager->CreateIndexes(&cursor);
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

// Walks the records and frees their blocks through a copy of each record. The stored records keep
// their old handles, so the record store must be emptied right after, as both callers do.
void TCrvMemoryTableData::FreeAllBlobs() {
  if (!FieldManager || !FieldManager->HasBlobFields() || !RecordManager || RecordManager->RecordCount == 0) return;
  std::vector<Byte> scratch(static_cast<std::size_t>(RecordManager->RecordSize));
  TCrvNavigationRecord nav;
  nav.RecordBuffer = scratch.data();
  nav.Bof = true;
  nav.Mode = grmNext;
  for (;;) {
    RecordManager->GetRecord(-2, nav);
    if (nav.Result != grrOK) break;
    FreeRecordBlobs(scratch.data());
  }
}

// In a logged transaction the records are copied into the log and their BLOBs are held; otherwise
// the BLOBs are freed at once. The record store is emptied last in both cases, because the steps
// before still read it.
void TCrvMemoryTableData::EmptyTable(TCrvCursor* cursor) {
  TCrvTableLock lock(*this);
  if (cursor) RefuseWhileOtherSessionInTransaction(*cursor);
  if (TTransactionLog* log = cursor ? LogOf(*cursor) : nullptr) {
    // Every record leaves as a delete would take it, to come back at a rollback.
    TCrvMemoryRecordManager& records = Records();
    const std::size_t size = static_cast<std::size_t>(RecordManager->RecordSize);
    if (RecordManager->RecordCount > 0) {
      for (Int32 slot = records.MinSlot(); slot <= records.MaxSlot(); ++slot) {
        const Byte* stored = records.RecordAt(slot);
        if (!stored) continue;
        TUndoStep step{TUndoStep::TKind::Deleted, TCrvRecordID{slot, 0}, std::vector<Byte>(stored, stored + size)};
        DropBlobs(log, step.Image.data(), nullptr);
        log->Steps.push_back(std::move(step));
      }
      // Must come before the store is emptied, which resets the highest slot. With 9 as the
      // highest slot, new records start at slot 10 and a rollback finds slots 0 to 9 free.
      records.KeepSlotsBelow(records.MaxSlot() + 1);
    }
    TCrvTableData::EmptyTable(cursor);
  } else {
    TCrvTableData::EmptyTable(cursor);
    FreeAllBlobs();
  }
  RecordManager->EmptyTable(cursor);
  Pages->CommitSessionPages(-2);
  if (cursor) cursor->ResetRecordBitmap();
}

Int64 TCrvMemoryTableData::GetRecordBitmapSize(Int32 /*sessionID*/) {
  // Bits are numbered by slot: the highest slot decides the size, not the count.
  return RecordManager && RecordManager->RecordCount > 0 ? static_cast<Int64>(Records().MaxSlot()) + 1 : 0;
}

// ---- BLOBs ---------------------------------------------------------------------------------------

Int32 TCrvMemoryTableData::StoreBlobBlock(void* block) {
  // Takes over the block and returns its handle, using the handle freed last before making a new
  // one. When the handles run out, the block is freed before the throw.
  if (!freeHandles_.empty()) {
    const Int32 handle = freeHandles_.back();
    freeHandles_.pop_back();
    blobs_[static_cast<std::size_t>(handle)] = block;
    return handle;
  }
  if (blobs_.size() >= static_cast<std::size_t>(INT32_MAX)) {
    void* p = block;
    MemoryManager.FreeAndNillMem(p);
    throw ECrvException(10118, u"Nil pointer occured");
  }
  blobs_.push_back(block);
  return static_cast<Int32>(blobs_.size() - 1);
}

void* TCrvMemoryTableData::BlobBlock(Int32 handle) const {
  // Handle 0 means no BLOB, so it has no block even though the list has an entry for it.
  if (handle <= 0 || static_cast<std::size_t>(handle) >= blobs_.size()) return nullptr;
  return blobs_[static_cast<std::size_t>(handle)];
}

// A second release of the same handle does nothing, as its entry is null by then. The handle can
// be given out again at the next store, so no record still in use may hold it after this.
void TCrvMemoryTableData::ReleaseBlobBlock(Int32 handle) {
  void* block = BlobBlock(handle);
  if (!block) return;
  blobs_[static_cast<std::size_t>(handle)] = nullptr;
  freeHandles_.push_back(handle);
  MemoryManager.FreeAndNillMem(block);
}

// Gives 0 for a field marked null, so the bytes of such a field are not read. The handle is copied
// out byte by byte because the field need not be aligned.
Int32 TCrvMemoryTableData::BlobHandle(const Byte* recordBuffer, Int32 fieldNo) const {
  if (GetBufferBit(fieldNo, recordBuffer)) return 0;
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  Int32 handle = 0;
  std::memcpy(&handle, recordBuffer + field.MemoryOffset, sizeof handle);
  return handle;
}

// A handle of 0 also marks the field null. The whole field is cleared first, as it may be wider
// than the handle. The old handle is overwritten without its block being released.
void TCrvMemoryTableData::SetBlobHandle(Byte* recordBuffer, Int32 fieldNo, Int32 handle) const {
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  std::memset(recordBuffer + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
  std::memcpy(recordBuffer + field.MemoryOffset, &handle, sizeof handle);
  SetBufferBit(handle == 0, fieldNo, recordBuffer);
}

void TCrvMemoryTableData::FreeBlobField(Byte* recordBuffer, Int32 fieldNo) {
  if (!FieldManager->HasBlobFields() || GetBufferBit(fieldNo, recordBuffer)) return;
  const Int32 handle = BlobHandle(recordBuffer, fieldNo);
  if (!BlobBlock(handle)) throw ECrvException(10118, u"Nil pointer occured");
  ReleaseBlobBlock(handle);
  SetBlobHandle(recordBuffer, fieldNo, 0);
}

// Frees the blocks of recordBuffer that keepBuffer does not share, field by field. Handles 3 and 7
// against 3 and 9 free only 7. Without a keepBuffer every block goes.
void TCrvMemoryTableData::FreeChangedBlobs(Byte* recordBuffer, const Byte* keepBuffer) {
  if (!FieldManager->HasBlobFields()) return;
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  for (Int32 i = 0; i < fields.GetCount(); ++i) {
    if (!IsBlobBaseFieldType(fields.GetItem(i)->BaseFieldType)) continue;
    const Int32 handle = BlobHandle(recordBuffer, i);
    if (handle != 0 && (!keepBuffer || handle != BlobHandle(keepBuffer, i))) {
      ReleaseBlobBlock(handle);
      SetBlobHandle(recordBuffer, i, 0);
    }
  }
}

// Without a log the blocks are freed at once and their fields become null. With a log they stay
// alive on its list and the record keeps its handles, because the image saved for the rollback
// still needs them.
void TCrvMemoryTableData::DropBlobs(TTransactionLog* log, Byte* record, const Byte* keep) {
  if (!FieldManager->HasBlobFields()) return;
  if (!log) {
    FreeChangedBlobs(record, keep);
    return;
  }
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  for (Int32 i = 0; i < fields.GetCount(); ++i) {
    if (!IsBlobBaseFieldType(fields.GetItem(i)->BaseFieldType)) continue;
    const Int32 handle = BlobHandle(record, i);
    if (handle != 0 && (!keep || handle != BlobHandle(keep, i))) log->HeldBlobs.push_back(handle);
  }
}

// For an undo step that could not be made: the blocks of the old version then belong to no record.
// A handle that is not on the list is left alone, as the current record may share it.
void TCrvMemoryTableData::FreeHeldBlobsOf(TTransactionLog& log, const Byte* record) {
  if (!FieldManager->HasBlobFields()) return;
  TCrvFieldDefs& fields = *FieldManager->FieldDefs;
  for (Int32 i = 0; i < fields.GetCount(); ++i) {
    if (!IsBlobBaseFieldType(fields.GetItem(i)->BaseFieldType)) continue;
    const Int32 handle = BlobHandle(record, i);
    const auto held = std::find(log.HeldBlobs.begin(), log.HeldBlobs.end(), handle);
    if (handle == 0 || held == log.HeldBlobs.end()) continue;
    log.HeldBlobs.erase(held);
    ReleaseBlobBlock(handle);
  }
}

void TCrvMemoryTableData::ReleaseHeldBlobs(const std::vector<Int32>& handles) {
  for (const Int32 handle : handles) ReleaseBlobBlock(handle);
}

// The kept slots serve the logs of all sessions together, so they are given up only when the last
// log has ended.
void TCrvMemoryTableData::TransactionLogsEnded() {
  if (RecordManager) Records().ReleaseKeptSlots();
}

// Takes back one change in the record store and the indexes. It returns false when the slot is not
// in the state the step left, and throws when an index fails. The scratch cursor is left pointing
// at local buffers, which EndTransaction clears.
bool TCrvMemoryTableData::UndoStep(const TUndoStep& step, TTransactionLog& log, TCrvCursor& scratch) {
  TCrvMemoryRecordManager& records = Records();
  const Int32 slot = step.RecordID.PageNo;
  const Int32 session = scratch.SessionID();
  const std::size_t size = static_cast<std::size_t>(RecordManager->RecordSize);
  scratch.CurrentRecordID = step.RecordID;
  switch (step.Kind) {
    case TUndoStep::TKind::Inserted: {
      const Byte* stored = records.RecordAt(slot);
      if (!stored) return false;
      // The record is copied because the indexes read its keys from the cursor, and its BLOB
      // handles are needed after it is deleted.
      std::vector<Byte> current(stored, stored + size);
      scratch.CurrentRecord = current.data();
      IndexManager->DeleteRecord(scratch);
      if (!records.DeleteRecord(session, step.RecordID)) return false;
      DropBlobs(nullptr, current.data(), nullptr);
      return true;
    }
    case TUndoStep::TKind::Updated: {
      std::vector<Byte> before(step.Image);
      const Byte* stored = records.RecordAt(slot);
      if (!stored) {
        FreeHeldBlobsOf(log, before.data());
        return false;
      }
      std::vector<Byte> current(stored, stored + size);
      // Undoing an update is an update the other way round: the record as it stands is the old
      // version, and the saved image is the new one.
      scratch.EditOldBuffer = current.data();
      scratch.CurrentRecord = before.data();
      IndexManager->UpdateRecord(scratch, true);
      records.UpdateRecord(session, before.data(), step.RecordID);
      try {
        IndexManager->UpdateRecord(scratch, false);
      } catch (...) {
        // The indexes hold the keys of the record as it stands: it stays so.
        records.UpdateRecord(session, current.data(), step.RecordID);
        FreeHeldBlobsOf(log, before.data());
        throw;
      }
      // Frees the blocks that only the undone version used. Those of the restored version are
      // still on the log's list, but a rollback drops that list without releasing it.
      DropBlobs(nullptr, current.data(), before.data());
      return true;
    }
    case TUndoStep::TKind::Deleted: {
      std::vector<Byte> before(step.Image);
      if (!records.RestoreRecord(slot, before.data())) {
        FreeHeldBlobsOf(log, before.data());
        return false;
      }
      // The saved image has kept its handles and the log has kept the blocks, so the record's
      // BLOBs are whole again without being copied.
      scratch.CurrentRecord = before.data();
      try {
        IndexManager->InsertRecord(scratch);
      } catch (...) {
        // The record must not stay without its keys, so it goes again, and with it the blocks held
        // for it.
        records.DeleteRecord(session, step.RecordID);
        FreeHeldBlobsOf(log, before.data());
        throw;
      }
      return true;
    }
  }
  return false;
}

// Stores the stream's content as a new block and puts its handle into the cursor's record, not
// into the stored one. UpdateRecord later compares the two and drops the old block. A stream that
// was not modified, or is of another class, is passed over.
void TCrvMemoryTableData::SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) {
  auto* blob = dynamic_cast<TCrvLocalBLOBStream*>(&stream);
  if (!blob || !blob->Modified) return;
  TCrvTableLock lock(*this);
  Byte* record = cursor.CurrentRecord;
  TCrvCompressedBLOBStream& compressed = blob->Compressed();
  if (compressed.GetSize() == 0) {
    // The old block stays with the stored record until the post succeeds.
    SetBlobHandle(record, fieldNo, 0);
    return;
  }
  // The underlying stream holds the bytes as they are to be stored, compressed if the field asks
  // for it, so they go into the block unchanged.
  fw::TStream& under = *compressed.UnderlyingStream();
  const Int64 size = under.GetSize();
  std::vector<Byte> bytes(static_cast<std::size_t>(size));
  under.Seek(0, fw::TSeekOrigin::soBeginning);
  const Int64 got = size > 0 ? under.Read(bytes.data(), size) : 0;
  // A short read is refused before a block is made, so the record keeps its old handle.
  if (got != size)
    throw ECrvException(10117, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {Int64(0), size, size, got});
  void* block = NewBlobBlock(static_cast<Int32>(compressed.BlockCount()), compressed.UncompressedSize(), bytes.data(), size);
  SetBlobHandle(record, fieldNo, StoreBlobBlock(block));
  blob->Modified = false;
}

// Works on a copy of the block, so edits reach the table only through SaveBlobField. The caller
// owns the stream. With mode 0, without a record, or for a null field it starts empty.
fw::TStream* TCrvMemoryTableData::OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) {
  TCrvTableLock lock(*this);
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  if (field.BlobBlockSize == 0) throw ECrvException(10420, u"Stream block size = 0 is not allowed");
  auto temp = std::make_unique<TCrvTemporaryStream>(true);
  TCrvBlobDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionMode = field.BlobCompressionMode;
  const Byte* record = cursor.CurrentRecord;
  const bool fresh = mode == 0 || !record || GetBufferBit(fieldNo, record);
  if (!fresh) {
    void* block = BlobBlock(BlobHandle(record, fieldNo));
    if (!block) throw ECrvException(10112, u"Nil pointer occured");
    // The size of the memory block tells how much is stored: a block of 112 bytes holds 100 after
    // the header.
    const Int64 stored = MemoryManager.GetMemSize(block) - kBlobHeaderSize;
    if (stored > 0) temp->Write(static_cast<Byte*>(block) + kBlobHeaderSize, stored);
    temp->Seek(0, fw::TSeekOrigin::soBeginning);
    descriptor.BlockCount = BlockCountOf(block);
    descriptor.UncompressedSize = LogicalSizeOf(block);
  }
  return new TCrvLocalBLOBStream(std::move(temp), fresh, descriptor, fieldNo, mode);
}

// Gives a copy of the whole block, header included, since a handle means nothing outside this
// table. The caller frees it with FreeBlobData; a null field gives null and 0.
void TCrvMemoryTableData::ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) {
  data = nullptr;
  size = 0;
  if (GetBufferBit(fieldNo, recordBuffer)) return;
  TCrvTableLock lock(*this);
  void* block = BlobBlock(BlobHandle(recordBuffer, fieldNo));
  if (!block) throw ECrvException(10511, u"Nil pointer occured");
  size = MemoryManager.GetMemSize(block);
  data = MemoryManager.GetMem(size);
  std::memcpy(data, block, static_cast<std::size_t>(size));
}

// Stores a copy, so data stays with the caller. A size of zero or less makes the field null. The
// handle that was in the buffer is replaced but its block is not released.
void TCrvMemoryTableData::WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) {
  TCrvTableLock lock(*this);
  if (size <= 0) {
    SetBlobHandle(recordBuffer, fieldNo, 0);
    return;
  }
  // data is a whole block as ReadBlobData returned it: header and stored bytes.
  if (size < kBlobHeaderSize) throw ECrvException(10511, u"Nil pointer occured");
  void* block = MemoryManager.GetMem(size);
  std::memcpy(block, data, static_cast<std::size_t>(size));
  SetBlobHandle(recordBuffer, fieldNo, StoreBlobBlock(block));
}

void TCrvMemoryTableData::FreeBlobData(void*& data) {
  if (data) MemoryManager.FreeAndNillMem(data);
}

// ---- Records -----------------------------------------------------------------------------------

bool TCrvMemoryTableData::InsertRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10010, u"Nil pointer occured");
  if (!cursor.CurrentRecord) throw ECrvException(10018, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  TCrvRecordID id;
  if (!RecordManager->InsertRecord(cursor.SessionID(), cursor.CurrentRecord, id)) return false;
  // The index insert works from the cursor, so the cursor must carry the new record's ID first.
  cursor.CurrentRecordID = id;
  try {
    IndexManager->InsertRecord(cursor);
  } catch (...) {
    // The record must not stay without its keys.
    RecordManager->DeleteRecord(cursor.SessionID(), id);
    throw;
  }
  if (TTransactionLog* log = LogOf(cursor)) {
    try {
      log->Steps.push_back(TUndoStep{TUndoStep::TKind::Inserted, id, {}});
    } catch (...) {
      // A change the transaction could not take back is not made.
      TCrvRecordID gone = id;
      IndexManager->DeleteRecord(cursor);
      Records().DeleteRecordAt(gone);
      throw;
    }
    // Another session may delete the row meanwhile: no new row of its takes the slot, which
    // the rollback empties.
    Records().KeepSlotsBelow(id.PageNo + 1);
  }
  KeepBitmap(cursor, false);
  cursor.Bof = false;
  cursor.Eof = false;
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  return true;
}

// Changes the record first in one index pass, then in the store, then in a second index pass. The
// old version is copied beforehand: it puts the record back if the second pass fails, shows which
// BLOBs are no longer used, and becomes the undo step.
bool TCrvMemoryTableData::UpdateRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10014, u"Nil pointer occured");
  if (!cursor.CurrentRecord) throw ECrvException(10017, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  const Byte* stored = Records().RecordAt(cursor.CurrentRecordID.PageNo);
  if (!stored) return false;
  // The stored record's BLOB handles: their blocks go only once the update succeeded.
  std::vector<Byte> old(stored, stored + RecordManager->RecordSize);
  TTransactionLog* log = LogOf(cursor);
  // Done before the first change, so that a lack of memory for the log leaves the record and its
  // keys as they were.
  if (log) RoomForOneMoreStep(log->Steps);
  IndexManager->UpdateRecord(cursor, true);
  if (!RecordManager->UpdateRecord(cursor.SessionID(), cursor.CurrentRecord, cursor.CurrentRecordID)) return false;
  try {
    IndexManager->UpdateRecord(cursor, false);
  } catch (...) {
    // The indexes hold the old keys again: the stored record goes back to match them.
    RecordManager->UpdateRecord(cursor.SessionID(), old.data(), cursor.CurrentRecordID);
    throw;
  }
  // Must come before the old version is moved into the log, and after the last step that can still
  // put the old record back with its BLOBs.
  DropBlobs(log, old.data(), cursor.CurrentRecord);
  if (log) {
    log->Steps.push_back(TUndoStep{TUndoStep::TKind::Updated, cursor.CurrentRecordID, std::move(old)});
    // As for an insert: the rollback writes the row as it was into this slot.
    Records().KeepSlotsBelow(cursor.CurrentRecordID.PageNo + 1);
  }
  KeepBitmap(cursor, false);
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  return true;
}

// Finds the neighbour where the cursor will stand, then takes the keys and the record away, and
// moves the cursor last. With records 2, 5 and 9 in this order, deleting 5 leaves it on 9,
// deleting 9 leaves it on 5, and deleting the only record leaves it before the first. A record
// already gone is no error.
void TCrvMemoryTableData::DeleteRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10013, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  const Byte* stored = Records().RecordAt(cursor.CurrentRecordID.PageNo);
  if (!stored) return;
  std::vector<Byte> old(stored, stored + RecordManager->RecordSize);
  // Where the cursor goes afterwards: the next record in its order, else the prior one.
  const TCrvRecordID deleted = cursor.CurrentRecordID;
  Byte* saved = cursor.CurrentRecord;
  // GetRecord writes into the cursor's record, so it gets this buffer for the search and the
  // caller's own record stays untouched.
  std::vector<Byte> scratch(static_cast<std::size_t>(std::max(cursor.RecordBufferSize, RecordManager->RecordSize)));
  std::memcpy(scratch.data(), old.data(), old.size());
  cursor.CurrentRecord = scratch.data();
  TCrvRecordID after = deleted;
  bool afterEof = false, afterBof = false;
  try {
    // The search must come before the delete, while the record still has its place in the cursor's
    // order to step from.
    if (GetRecord(cursor, grmNext) == grrOK) {
      after = cursor.CurrentRecordID;
    } else {
      cursor.Bof = false;
      cursor.Eof = false;
      // The failed step may have moved the cursor or changed the buffer, so both go back to the
      // deleted record before looking the other way.
      cursor.CurrentRecordID = deleted;
      std::memcpy(scratch.data(), old.data(), old.size());
      if (GetRecord(cursor, grmPrior) == grrOK) {
        after = cursor.CurrentRecordID;
        afterEof = true;
      } else {
        afterBof = true;
      }
    }
  } catch (...) {
    cursor.CurrentRecord = saved;
    throw;
  }
  cursor.CurrentRecord = saved;
  cursor.CurrentRecordID = deleted;
  cursor.Bof = false;
  cursor.Eof = false;
  // The index manager reads the keys from the cursor's record: give it the stored one.
  std::memcpy(scratch.data(), old.data(), old.size());
  cursor.CurrentRecord = scratch.data();
  try {
    IndexManager->DeleteRecord(cursor);
  } catch (...) {
    cursor.CurrentRecord = saved;
    throw;
  }
  cursor.CurrentRecord = saved;
  TTransactionLog* log = LogOf(cursor);
  if (log) RoomForOneMoreStep(log->Steps);
  if (!RecordManager->DeleteRecord(cursor.SessionID(), deleted)) return;
  if (log) {
    // The old version's BLOBs are put on the log's list before its bytes are moved into the undo
    // step.
    DropBlobs(log, old.data(), nullptr);
    Records().KeepSlotsBelow(deleted.PageNo + 1);
    log->Steps.push_back(TUndoStep{TUndoStep::TKind::Deleted, deleted, std::move(old)});
  } else {
    FreeRecordBlobs(old.data());
  }
  KeepBitmap(cursor, true);
  if (afterBof) {
    cursor.Bof = true;
  } else {
    cursor.CurrentRecordID = after;
    // After deleting the last record the cursor stands on the new last one; a next step
    // then reports the end.
    cursor.Eof = false;
    (void)afterEof;
  }
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

void TCrvMemoryTableData::SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) {
  if (!RecordManager) throw ECrvException(10074, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  Int32 slot = 0;
  // A record number out of range leaves the cursor where it was.
  if (!Records().SlotOfRecordNo(recNo, slot)) return;
  cursor.CurrentRecordID = TCrvRecordID{slot, 0};
  cursor.Bof = false;
  cursor.Eof = false;
}

Int64 TCrvMemoryTableData::GetPhysicalRecNo(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10033, u"Nil pointer occured");
  TCrvTableLock lock(*this);
  return Records().RecordNoOfSlot(cursor.CurrentRecordID.PageNo);
}

Int64 TCrvMemoryTableData::GetPhysicalRecordCount(TCrvCursor& /*cursor*/) {
  if (!RecordManager) throw ECrvException(10009, u"Nil pointer occured");
  return RecordManager->RecordCount;
}

Int64 TCrvMemoryTableData::GetLastAutoincValue(TCrvBaseSession* session, Int32 fieldNo) {
  return FieldManager->GetLastAutoincValue(session, fieldNo);
}

// Each round takes the first entry and reads the list again, because deleting a table takes it off
// the list. The loop ends only if the first entry goes in every round. Returns whether a null
// entry was found.
bool TCrvInPlaceDatabaseData::DeleteAllTables() {
  bool emptyEntry = false;
  while (!TableDataList.empty()) {
    TCrvTableData* table = TableDataList.front();
    if (!table) {
      TableDataList.erase(TableDataList.begin());
      emptyEntry = true;
      continue;
    }
    try {
      table->DeleteTable(nullptr, true);
    } catch (...) {
      // If the forced delete failed and the table is still first in the list, it is deleted
      // directly. The comparison guards against deleting one that has already gone.
      if (!TableDataList.empty() && TableDataList.front() == table) delete table;
    }
  }
  return emptyEntry;
}

void TCrvInPlaceDatabaseData::FreeTables() {
  // The error is raised only after all tables are gone, so an empty entry does not keep the others
  // alive.
  if (DeleteAllTables()) throw ECrvException(EmptyTableEntryCode(), u"Nil pointer occured");
}

Int32 TCrvInPlaceDatabaseData::GetNextObjectID() {
  TCrvDatabaseLock lock(*this);
  return ++lastObjectID_;
}

void TCrvInPlaceDatabaseData::ApplyChanges(Int32 sessionID, bool /*flush*/) {
  TCrvDatabaseLock lock(*this);
  for (TCrvTableData* table : TableDataList)
    if (table && table->PageManager) table->PageManager->CommitSessionPages(sessionID);
}

void TCrvInPlaceDatabaseData::CommitSession(TCrvBaseSession& session, bool flush) {
  TCrvDatabaseLock lock(*this);
  // Works on a copy, so the walk does not depend on the list staying the same while logs end.
  const std::vector<TCrvTableData*> tables = TableDataList;
  for (TCrvTableData* table : tables)
    if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table)) inPlace->EndTransaction(session, true);
  ApplyChanges(session.SessionID, flush);
}

void TCrvInPlaceDatabaseData::RollbackSession(TCrvBaseSession& session) {
  TCrvDatabaseLock lock(*this);
  const std::vector<TCrvTableData*> tables = TableDataList;
  // Every table's log ends, whatever another table's rollback raised: none stays to hold its
  // table after the transaction.
  std::exception_ptr failure;
  for (TCrvTableData* table : tables)
    if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table)) {
      try {
        inPlace->EndTransaction(session, false);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  // The transaction is over whatever its rollback met: with its logs gone, a change made
  // after a failed rollback would start a log of a transaction nobody ends, hold its table
  // against the other sessions and go at the next rollback or disconnect.
  session.InTransaction = false;
  // Comes after the logs have ended: the record and index steps of the rollback changed pages too,
  // and the session's temporary indexes must be made stale after that.
  CancelChanges(session.SessionID);
  if (failure) std::rethrow_exception(failure);
}

void TCrvInPlaceDatabaseData::DisconnectSession(TCrvBaseSession* session) {
  TCrvDatabaseLock lock(*this);
  if (session && session->InTransaction) {
    const std::vector<TCrvTableData*> tables = TableDataList;
    for (TCrvTableData* table : tables)
      if (auto* inPlace = dynamic_cast<TCrvInPlaceTableData*>(table)) {
        // The session goes whatever its rollback meets: its logs must not outlive it.
        try {
          inPlace->EndTransaction(*session, false);
        } catch (...) {
        }
      }
  }
  // Runs after the logs have ended, because undoing their steps still needs the session.
  TCrvDatabaseData::DisconnectSession(session);
}

void TCrvInPlaceDatabaseData::CancelChanges(Int32 sessionID) {
  TCrvDatabaseLock lock(*this);
  const std::vector<TCrvTableData*> tables = TableDataList;
  // The copy may name a table that an earlier round deleted, so each one is looked up in the live
  // list before it is used.
  for (TCrvTableData* table : tables)
    if (std::find(TableDataList.begin(), TableDataList.end(), table) != TableDataList.end())
      table->CancelChanges(sessionID, false);
}

// ---- Database data -----------------------------------------------------------------------------

TCrvMemoryDatabaseData::TCrvMemoryDatabaseData() { DatabaseFileName = u"MEMORY"; }

// The tables use this object while they are deleted, so they go first. The result is ignored,
// since a destructor must not throw.
TCrvMemoryDatabaseData::~TCrvMemoryDatabaseData() { DeleteAllTables(); }

// The list owns the new table, and DeleteAllTables ends it. It has no fields, indexes or record
// store until CreateTable is called on it.
TCrvTableData* TCrvMemoryDatabaseData::CreateTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  auto* table = new TCrvMemoryTableData(this, kGrowthStep);
  table->TableName = cursor.TableName;
  TableDataList.push_back(table);
  return table;
}

}  // namespace crv
