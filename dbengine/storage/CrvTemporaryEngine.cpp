/*
 * Keeps the rows, index pages and BLOB values of temporary tables, first in memory and past a
 * threshold in temporary files. A table insert appends the row through the record manager, which
 * answers with a running number; that number then serves as record id, as bit number in record
 * bitmaps and, plus one, as physical position. BLOB values lie apart in a stream that grows at its
 * end, and the row holds the byte position of its entry. Numbers must stay without gaps, so undo
 * takes back the newest row alone. The database object lists the tables and hides withdrawn ones,
 * under a lock its tables also take.
 */
#include "dbengine/storage/CrvTemporaryEngine.h"

#include <algorithm>
#include <cstring>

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
#include "dbengine/core/CrvTypes.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "framework/os/Os.h"
#include "framework/rtl/StringLists.h"

namespace crv {

namespace {

constexpr Int32 kTempPageSize = 4096;
constexpr Int32 kEntryHeaderSize = 20;

// In bytes; the callers divide it by their record or page size. With 8,000,000,000 bytes available
// and 200-byte records, 4,000,000 records stay in memory.
Int64 TenthOfMemory() { return MemoryManager.GetAvailableMemory() / 10; }

// Writes the low n bytes of v, lowest first, whatever the byte order of the machine or the
// alignment of p. The value 0x0102 with n = 4 becomes 02 01 00 00.
void PutLE(Byte* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<Byte>(v >> (8 * i));
}
// Counterpart of PutLE. It starts at the highest byte and shifts left, so the n bytes come back as
// an unsigned value; callers cast it to the signed type they stored.
std::uint64_t GetLE(const Byte* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// ---- Records -----------------------------------------------------------------------------------

TCrvTemporaryRecordManager::TCrvTemporaryRecordManager(Int32 recordSize, bool memoryOnly, Int32 growthStep,
                                                       Int32 writeBufferSize, Int64 thresholdRecords)
    : memoryOnly_(memoryOnly), growthStep_(std::max(growthStep, 1)), writeBufferSize_(std::max(writeBufferSize, 1)) {
  // Refused before anything else, since the size is the divisor of the threshold below and the
  // factor in every offset.
  if (recordSize <= 0) throw ECrvException(10124, u"Invalid record size = 0");
  RecordSize = recordSize;
  // Fixed for the life of the object: a file offset is counted from this number, so changing it
  // later would make records already in the file unreadable.
  threshold_ = thresholdRecords >= 0 ? thresholdRecords : TenthOfMemory() / recordSize;
}

TCrvTemporaryRecordManager::~TCrvTemporaryRecordManager() {
  try {
    // The area emptying keeps goes too.
    if (area_) MemoryManager.FreeAndNil(area_);
    // Runs after the area is freed, so it has just the counters and the file left to clear. The
    // catch around it keeps exceptions inside the destructor.
    EmptyTable(nullptr);
  } catch (...) {
  }
}

// Returns the store to zero records while threshold and record size stay, so numbering starts
// again at 0.
void TCrvTemporaryRecordManager::EmptyTable(TCrvCursor* /*cursor*/) {
  // The first small area stays for the rows to come: a table emptied and filled again with
  // a few rows (a prepared query's result, run after run) would otherwise give it back and
  // take it again each time. Nothing beyond RecordCount is ever read, so what it still
  // holds is never seen. A grown area goes.
  if (area_ && capacity_ > kFirstCapacity) {
    MemoryManager.FreeAndNil(area_);
    capacity_ = 0;
  }
  // Capacity must be 0 whenever there is no area, or the next insert would take the copy-only
  // branch and write through a null pointer.
  if (!area_) capacity_ = 0;
  waiting_ = 0;
  file_.reset();
  RecordCount = 0;
  CountChange();
}

// Writes the waiting records to the file in one piece. They are the newest ones and already
// counted in RecordCount, so the first of them has the number RecordCount - waiting_.
void TCrvTemporaryRecordManager::Flush() {
  if (waiting_ == 0) return;
  if (waiting_ > writeBufferSize_)
    throw ECrvException(10126, u"Invalid record count = %d. Limit is %d", {waiting_, writeBufferSize_});
  // File offsets count from the threshold. With threshold 1000, RecordCount 1003, one record
  // waiting and 200-byte records, the position is (1003 - 1000 - 1) * 200 = 400, the place of
  // record 1002.
  const Int64 position = (RecordCount - threshold_ - waiting_) * RecordSize;
  StreamSetPosition(*file_, 10128, position);
  const Int64 bytes = static_cast<Int64>(waiting_) * RecordSize;
  if (file_->Write(writeBuffer_.data(), bytes) != bytes) throw ECrvException(10125, u"Error writing to stream");
  // Reset after a complete write; when the write throws, the records still count as waiting.
  waiting_ = 0;
}

// Grows the area in one step to the expected size, which spares the repeated copies of gradual
// growth. Once a file exists the area is at its limit and there is nothing to prepare.
void TCrvTemporaryRecordManager::ExpectInserts(Int64 count) {
  if (count <= 0 || file_) return;
  Int64 wanted = std::min<Int64>(RecordCount + count, kMostRecords);
  // Capacity must not pass the threshold, because reads decide by the threshold where a record
  // lies. With threshold 5000, 100 records present and 10000 expected, 5000 places are made.
  if (!memoryOnly_) wanted = std::min(wanted, threshold_);
  if (wanted <= capacity_) return;
  try {
    if (area_)
      MemoryManager.Realloc(area_, wanted * RecordSize, false);
    else
      area_ = static_cast<Byte*>(MemoryManager.GetMem(wanted * RecordSize));
    capacity_ = wanted;
  } catch (...) {
    // Only a hint: the inserts grow the area as they go.
  }
}

// Appends one record and gives out its number as id. There are three ways: copy into free room,
// grow the area and copy, or go to the file. Failures, exceptions included, are reported as false,
// and RecordCount goes up after the bytes are stored.
bool TCrvTemporaryRecordManager::InsertRecord(Int32 /*sessionID*/, const Byte* recordBuffer, TCrvRecordID& recordID) {
  try {
    // An id has 48 bits, so a further number would wrap round to the id of an existing record.
    if (RecordCount >= kMostRecords) return false;
    const std::size_t size = static_cast<std::size_t>(RecordSize);
    if (RecordCount < capacity_) {
      // The cast to size_t comes before the multiplication, so that the offset is not computed in
      // 32 bits.
      std::memcpy(area_ + static_cast<std::size_t>(RecordCount) * size, recordBuffer, size);
    } else if (memoryOnly_ || capacity_ < threshold_) {
      // Half as much again at least: every growth copies the area, so growing by a fixed
      // step would copy a large table over and over. Below the step the area starts small
      // and doubles: most results are a few rows, and an area of a whole step costs more to
      // obtain and give back than those rows cost to write.
      const Int64 step = capacity_ < growthStep_ ? std::max<Int64>(kFirstCapacity, capacity_)
                                                 : std::max<Int64>(growthStep_, capacity_ / 2);
      Int64 capacity = capacity_ + step;
      // The cap makes the area end exactly at the threshold, so the first record that goes to the
      // file is record number threshold_, at file offset 0.
      if (!memoryOnly_) capacity = std::min(capacity, threshold_);
      if (area_)
        MemoryManager.Realloc(area_, capacity * RecordSize, false);
      else
        area_ = static_cast<Byte*>(MemoryManager.GetMem(capacity * RecordSize));
      // Set after the allocation has returned, so a failed one does not promise room that is not
      // there.
      capacity_ = capacity;
      std::memcpy(area_ + static_cast<std::size_t>(RecordCount) * size, recordBuffer, size);
    } else {
      if (!file_) file_ = std::make_unique<TCrvFileStream>(GetTemporaryFileName(), true, kCrvFileCreateMode);
      // The write buffer serves the file only: it is made with the file's first record.
      if (writeBuffer_.empty())
        writeBuffer_.resize(static_cast<std::size_t>(writeBufferSize_) * static_cast<std::size_t>(RecordSize));
      // Has to come before the new record is copied: Flush works out its position from
      // RecordCount, which at this point covers just the records already waiting.
      Flush();
      std::memcpy(writeBuffer_.data() + static_cast<std::size_t>(waiting_) * size, recordBuffer, size);
      ++waiting_;
    }
    // The id is the count before the increment: the first record gets number 0.
    recordID = RecordIDOf(RecordCount);
    ++RecordCount;
    CountChange();
    return true;
  } catch (...) {
    return false;
  }
}

bool TCrvTemporaryRecordManager::UpdateRecord(Int32, const Byte*, const TCrvRecordID&) { return false; }

bool TCrvTemporaryRecordManager::DeleteRecord(Int32, const TCrvRecordID&) { return false; }

// Undoes the newest insert by lowering the count; no bytes are erased. The number becomes free and
// the next insert uses it again.
bool TCrvTemporaryRecordManager::RemoveLast() {
  if (RecordCount == 0) return false;
  // A record still waiting for the file leaves the write buffer; one in the file or in
  // memory is written over by the next insert.
  if (waiting_ > 0) --waiting_;
  --RecordCount;
  CountChange();
  return true;
}

// Copies record n into dest, which must have room for RecordSize bytes. It does not check n
// against RecordCount; GetRecord does so before calling.
void TCrvTemporaryRecordManager::ReadRecord(Int64 n, Byte* dest) {
  if (!memoryOnly_ && n >= threshold_) {
    // The wanted record may still be in the write buffer, and the read below looks in the file
    // alone.
    Flush();
    const Int64 position = (n - threshold_) * RecordSize;
    StreamSetPosition(*file_, 10129, position);
    const Int64 got = file_->Read(dest, RecordSize);
    if (got != RecordSize)
      throw ECrvException(10130, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                          {position, file_->GetSize(), Int64(RecordSize), got});
    return;
  }
  std::memcpy(dest, area_ + static_cast<std::size_t>(n) * static_cast<std::size_t>(RecordSize),
              static_cast<std::size_t>(RecordSize));
}

// Moves from the position in nav by its mode and reads the record found there. RecordID,
// RecordBuffer and the Bof and Eof flags change when a record is reached; otherwise Result tells
// why not and the position stays.
void TCrvTemporaryRecordManager::GetRecord(Int32 /*sessionID*/, TCrvNavigationRecord& nav) {
  if (RecordCount == 0) {
    // An empty store answers end of file for every mode, even for a step backwards.
    nav.Result = grrEof;
    return;
  }
  Int64 n = NumberOf(nav.RecordID);
  TCrvGetRecordResult result = grrNotFound;
  // At Bof the stored id does not count: a step forward lands on record 0 whatever the id says.
  // The current record asked for here stays grrNotFound, as it does at Eof.
  if (nav.Bof) {
    if (nav.Mode == grmNext) {
      n = 0;
      result = grrOK;
      nav.Bof = false;
    } else if (nav.Mode == grmPrior) {
      result = grrBof;
    }
  } else if (nav.Eof) {
    if (nav.Mode == grmPrior) {
      n = RecordCount - 1;
      result = grrOK;
      nav.Eof = false;
    } else if (nav.Mode == grmNext) {
      result = grrEof;
    }
  } else if (nav.Mode == grmCurrent) {
    // An id can lie past the end, after a rollback took records away or after a jump to a high
    // record number.
    result = n < 0 || n >= RecordCount ? grrNotFound : grrOK;
  } else if (nav.Mode == grmNext) {
    if (n + 1 >= RecordCount) {
      result = grrEof;
    } else {
      n = std::max<Int64>(n + 1, 0);
      result = grrOK;
    }
  } else if (nav.Mode == grmPrior) {
    if (n <= 0) {
      result = grrBof;
    } else {
      // An id past the end steps back to the last record: with 5 records, prior from number 9
      // gives number 4, not 8.
      n = std::min(n - 1, RecordCount - 1);
      result = grrOK;
    }
  }
  if (result == grrOK) {
    try {
      ReadRecord(n, nav.RecordBuffer);
    } catch (const ECrvException&) {
      // Engine exceptions keep their own code; others are turned into a general read error.
      throw;
    } catch (...) {
      throw ECrvException(10127, u"Error retrieving record");
    }
    nav.RecordID = RecordIDOf(n);
  }
  nav.Result = result;
}

// Ids compare by insertion number, so their order is the order in which the rows came in.
int TCrvTemporaryRecordManager::CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) {
  const Int64 x = NumberOf(a), y = NumberOf(b);
  return x == y ? 0 : x > y ? 1 : -1;
}

// Positions start at 1, so record 0 is at position 1; a number past the end gives -1.
Int64 TCrvTemporaryRecordManager::GetRecordPosition(Int32, const TCrvRecordID& recordID) {
  const Int64 n = NumberOf(recordID);
  return n < RecordCount ? n + 1 : -1;
}

// ---- Pages ---------------------------------------------------------------------------------------

TCrvTemporaryPageManager::TCrvTemporaryPageManager(bool memoryOnly, Int32 thresholdPages) : memoryOnly_(memoryOnly) {
  SetPageSizes(kTempPageSize, 0);
  MaxCachedPages = 1000;
  const Int64 t = thresholdPages >= 0 ? thresholdPages : TenthOfMemory() / kTempPageSize;
  // Capped because page numbers are 32-bit while a tenth of memory divided by the page size may be
  // larger.
  threshold_ = static_cast<Int32>(std::min<Int64>(t, INT32_MAX / 2));
}

TCrvTemporaryPageManager::~TCrvTemporaryPageManager() = default;

void TCrvTemporaryPageManager::EnsureFile() {
  if (!file_) file_ = std::make_unique<TCrvFileStream>(GetTemporaryFileName(), true, kCrvFileCreateMode);
}

// Hands out a page from the inner memory store or from the file. Both share one number range and
// one bitmap of pages in use, and the number alone later tells which of the two holds the page.
void TCrvTemporaryPageManager::AllocatePage(TCrvPage* page) {
  // A freed memory page is taken again before the file grows.
  const bool innerHasFreePage = inner_.PageCount <= inner_.HighestPageNo();
  if (memoryOnly_ || next_ < threshold_ || innerHasFreePage) {
    inner_.AllocatePage(page);
    const Int32 n = page->PageNo;
    // A reused number is below next_ and its bit exists already; a new one makes the bitmap
    // longer.
    if (n >= next_) {
      next_ = n + 1;
      bitmap_.SetSize(next_);
    }
    bitmap_.SetBit(n, true);
    ++PageCount;
    return;
  }
  // Here next_ is at least the threshold, so file numbers cannot meet those of the inner store.
  const Int32 n = next_++;
  EnsureFile();
  bitmap_.SetSize(next_);
  ++PageCount;
  bitmap_.SetBit(n, true);
  const Int64 needed = static_cast<Int64>(kTempPageSize) * next_;
  // The file grows by half more than needed, to resize it less often. It also makes a page
  // readable in full before its first write. If next_ is 101, 413696 bytes are needed and the size
  // becomes 620544.
  if (file_->GetSize() < needed) file_->SetSize(needed * 3 / 2);
  page->PageNo = n;
  if (!page->Buffer || !page->OwnsBuffer) page->AllocateBuffer();
}

void TCrvTemporaryPageManager::FreePage(Int32 pageNo) {
  // Unknown numbers and pages already free are passed over, so freeing a page twice does not lower
  // PageCount twice.
  if (pageNo < 0 || pageNo >= bitmap_.BitCount() || !bitmap_.GetBit(pageNo)) return;
  --PageCount;
  bitmap_.SetBit(pageNo, false);
  if (InMemory(pageNo)) inner_.FreePage(pageNo);
}

// Fills the page from the place its number belongs to. A number not in use throws, while a short
// read from the file returns false.
bool TCrvTemporaryPageManager::ReadPage(TCrvPage* page) {
  const Int32 n = page->PageNo;
  if (n < 0 || n >= bitmap_.BitCount() || !bitmap_.GetBit(n))
    throw ECrvException(10396, u"Page allocation not released");
  if (InMemory(n)) return inner_.ReadPage(page);
  if (!file_) throw ECrvException(30482, u"Invalid pointer");
  if (!page->Buffer || !page->OwnsBuffer) page->AllocateBuffer();
  StreamSetPosition(*file_, 10129, static_cast<Int64>(n) * kTempPageSize);
  return file_->Read(page->Buffer, kTempPageSize) == kTempPageSize;
}

void TCrvTemporaryPageManager::WritePage(TCrvPage* page) {
  const Int32 n = page->PageNo;
  if (n < 0 || n >= bitmap_.BitCount() || !bitmap_.GetBit(n))
    throw ECrvException(10397, u"Page allocation not released");
  if (InMemory(n)) return inner_.WritePage(page);
  EnsureFile();
  // The offset is the plain page number times the page size, not reduced by the threshold as
  // record offsets are.
  StreamSetPosition(*file_, 10128, static_cast<Int64>(n) * kTempPageSize);
  StreamWriteBuffer(page->Buffer, kTempPageSize, *file_, 10125);
}

void TCrvTemporaryPageManager::RollbackSessionPages(Int32 sessionID) { CommitSessionPages(sessionID); }

// ---- Table data ----------------------------------------------------------------------------------

TCrvTemporaryTableData::TCrvTemporaryTableData(TCrvDatabaseData* databaseData, Int32 growthStep,
                                               Int32 writeBufferSize)
    : TCrvInPlaceTableData(databaseData),
      Pages(std::make_unique<TCrvTemporaryPageManager>(false)),
      growthStep_(growthStep),
      writeBufferSize_(writeBufferSize) {
  // PageManager is a plain pointer to what Pages owns, so the two have to change together.
  PageManager = Pages.get();
  RegisterBTreeRecordIndex();
}

TCrvTemporaryTableData::~TCrvTemporaryTableData() {
  try {
    if (RecordManager) RecordManager->EmptyTable(nullptr);
    // Deleting indexes may need their pages, so it comes before the pages are dropped; the
    // managers below go in the same order, pages last.
    if (IndexManager) DeleteAllIndexes(nullptr);
    if (Pages) Pages->CommitSessionPages(-2);
  } catch (...) {
  }
  IndexManager.reset();
  RecordManager.reset();
  PageManager = nullptr;
  Pages.reset();
}

void TCrvTemporaryTableData::CreateRecordManager() {
  // The old manager goes first, so its memory is given back before the new one measures what is
  // available for its threshold.
  RecordManager.reset();
  RecordManager =
      std::make_unique<TCrvTemporaryRecordManager>(GetRecordBufferSize(), InMemory, growthStep_, writeBufferSize_);
}

// Builds the table from the cursor's definitions. The order matters: the record size comes from
// the fields, so the field manager precedes the record manager, and indexes are created when pages
// and records are ready for them.
void TCrvTemporaryTableData::CreateTable(TCrvCursor& cursor) {
  if (!cursor.FieldDefs || cursor.FieldDefs->GetCount() == 0)
    throw ECrvException(10132, u"Error creating table - no fields were specified");
  TableName = cursor.TableName;
  InMemory = cursor.InMemory;
  StatementResult = cursor.Temporary;
  // Dropped before the page manager it works on may be replaced.
  IndexManager.reset();
  // The page manager a new table object starts with serves when it is made for the same
  // store and no page went through it yet.
  if (!Pages || Pages->MemoryOnly() != InMemory || !Pages->Untouched()) {
    PageManager = nullptr;
    Pages = std::make_unique<TCrvTemporaryPageManager>(InMemory);
    PageManager = Pages.get();
  }
  CreateFieldManager(*cursor.FieldDefs);
  CreateIndexManager(*cursor.IndexDefs);
  CreateConstraintManager(*cursor.ConstraintDefs);
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
  blobStream_.reset();
  // Tables without BLOB fields get no stream, and the BLOB methods that need one throw when it is
  // missing.
  if (FieldManager->HasBlobFields()) blobStream_ = std::make_unique<TCrvTemporaryStream>(InMemory);
  IndexManager->CreateIndexes(&cursor);
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
}

void TCrvTemporaryTableData::EmptyTable(TCrvCursor* cursor) {
  // The records of a table of this store go in and out only at its end: a rollback could
  // not bring back what emptying drops.
  if (cursor && cursor->InTransaction() && !cursor->Temporary && !StatementResult)
    throw ECrvException(20252, u"Cannot empty temporary table '%s' inside a transaction: its rollback could not "
                               u"put the rows back",
                        {TableName});
  // Runs before anything is dropped, so a refusal leaves the table whole.
  if (cursor) RefuseWhileOtherSessionInTransaction(*cursor);
  // Emptying starts a fresh BLOB stream, so that the emptied table takes BLOBs again.
  if (blobStream_) blobStream_ = std::make_unique<TCrvTemporaryStream>(InMemory);
  TCrvTableData::EmptyTable(cursor);
  RecordManager->EmptyTable(cursor);
  Pages->CommitSessionPages(-2);
  if (cursor) cursor->ResetRecordBitmap();
}

Int64 TCrvTemporaryTableData::GetRecordBitmapSize(Int32) { return RecordManager ? RecordManager->RecordCount : 0; }

// The record number is the bit number, so a bitmap needs exactly RecordCount bits.
Int64 TCrvTemporaryTableData::RecordIDToBitNo(const TCrvRecordID& recordID) {
  return TCrvTemporaryRecordManager::NumberOf(recordID);
}

TCrvRecordID TCrvTemporaryTableData::BitNoToRecordID(Int64 bitNo) { return TCrvTemporaryRecordManager::RecordIDOf(bitNo); }

// The field of a BLOB holds the byte position of its entry, 8 bytes low byte first. It means
// something only while the NULL bit is clear; 0 is a valid position, that of the first entry.
Int64 TCrvTemporaryTableData::EntryPosition(const Byte* recordBuffer, Int32 fieldNo) const {
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  return static_cast<Int64>(GetLE(recordBuffer + field.MemoryOffset, 8));
}

void TCrvTemporaryTableData::SetEntryPosition(Byte* recordBuffer, Int32 fieldNo, Int64 position) const {
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  // The whole field is cleared first, so bytes beyond the 8 of the position have a defined value.
  std::memset(recordBuffer + field.MemoryOffset, 0, static_cast<std::size_t>(field.MemoryDataSize));
  PutLE(recordBuffer + field.MemoryOffset, static_cast<std::uint64_t>(position), 8);
  SetBufferBit(false, fieldNo, recordBuffer);
}

// Leaves the stream at the first stored byte, where the callers go on reading.
void TCrvTemporaryTableData::ReadEntryHeader(Int64 position, Int32& blockCount, Int64& logicalSize, Int64& bytes,
                                             Int32 seekCode, Int32 readCode) {
  StreamSetPosition(*blobStream_, seekCode, position);
  Byte header[kEntryHeaderSize];
  StreamReadBuffer(header, kEntryHeaderSize, *blobStream_, readCode);
  blockCount = static_cast<Int32>(GetLE(header, 4));
  logicalSize = static_cast<Int64>(GetLE(header + 4, 8));
  bytes = static_cast<Int64>(GetLE(header + 12, 8));
  // The entry must lie inside the stream: a damaged position gives the engine's error.
  const Int64 left = blobStream_->GetSize() - position - kEntryHeaderSize;
  // With an entry at 100 in a stream of 170 bytes, 50 are left after the header, so a byte count
  // of 51 throws. The check also bounds the memory callers then allocate by this count.
  if (bytes < 0 || bytes > left || logicalSize < 0)
    throw ECrvException(readCode, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {position, blobStream_->GetSize(), bytes, left});
}

// Adds header and bytes at the end and returns where the entry starts. A first value of 30 bytes
// takes 0 to 49, the next one starts at 50. Entries are not overwritten: a changed value gets a
// new one.
Int64 TCrvTemporaryTableData::AppendEntry(Int32 blockCount, Int64 logicalSize, const void* data, Int64 bytes,
                                          Int32 seekCode, Int32 writeCode) {
  const Int64 end = blobStream_->GetSize();
  StreamSetPosition(*blobStream_, seekCode, end);
  Byte header[kEntryHeaderSize];
  PutLE(header, static_cast<fw::Cardinal>(blockCount), 4);
  PutLE(header + 4, static_cast<std::uint64_t>(logicalSize), 8);
  PutLE(header + 12, static_cast<std::uint64_t>(bytes), 8);
  StreamWriteBuffer(header, kEntryHeaderSize, *blobStream_, writeCode);
  if (bytes > 0) StreamWriteBuffer(data, bytes, *blobStream_, writeCode);
  return end;
}

// Stores an edited BLOB and points the cursor's record at it. Streams of another class and
// unmodified ones are left alone; an empty value becomes NULL without an entry.
void TCrvTemporaryTableData::SaveBlobField(TCrvCursor& cursor, Int32 fieldNo, fw::TStream& stream) {
  if (!blobStream_) throw ECrvException(10144, u"Nil pointer occured");
  auto* blob = dynamic_cast<TCrvLocalBLOBStream*>(&stream);
  if (!blob || !blob->Modified) return;
  Byte* record = cursor.CurrentRecord;
  TCrvCompressedBLOBStream& compressed = blob->Compressed();
  if (compressed.GetSize() == 0) {
    SetBufferBit(true, fieldNo, record);
    return;
  }
  // The bytes are taken from the stream beneath the compression, so they are stored as they are,
  // with block count and uncompressed size in the header to read them later.
  fw::TStream& under = *compressed.UnderlyingStream();
  const Int64 size = under.GetSize();
  std::vector<Byte> bytes(static_cast<std::size_t>(size));
  under.Seek(0, fw::TSeekOrigin::soBeginning);
  StreamReadBuffer(bytes.data(), size, under, 10142);
  const Int64 at = AppendEntry(static_cast<Int32>(compressed.BlockCount()), compressed.UncompressedSize(), bytes.data(),
                               size, 10422, 10145);
  // Done after the append has succeeded, so a failed write leaves the record with its former
  // value.
  SetEntryPosition(record, fieldNo, at);
  blob->Modified = false;
}

// Gives the value as a stream of its own. It works on a copy, so edits reach the table through
// SaveBlobField and not before. The caller owns the returned object.
fw::TStream* TCrvTemporaryTableData::OpenBlobStream(TCrvCursor& cursor, Int32 fieldNo, Int32 mode) {
  if (!blobStream_) throw ECrvException(10140, u"Nil pointer occured");
  const TCrvFieldDef& field = *FieldManager->FieldDefs->GetItem(fieldNo);
  auto temp = std::make_unique<TCrvTemporaryStream>(InMemory);
  TCrvBlobDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  descriptor.CompressionMode = field.BlobCompressionMode;
  const Byte* record = cursor.CurrentRecord;
  // Mode 0, no current record or a NULL value starts with an empty stream; otherwise the stored
  // entry is loaded.
  const bool fresh = mode == 0 || !record || GetBufferBit(fieldNo, record);
  if (!fresh) {
    Int32 blockCount = 0;
    Int64 logical = 0, bytes = 0;
    ReadEntryHeader(EntryPosition(record, fieldNo), blockCount, logical, bytes, 10141, 10142);
    std::vector<Byte> data(static_cast<std::size_t>(bytes));
    StreamReadBuffer(data.data(), bytes, *blobStream_, 10142);
    if (bytes > 0) temp->Write(data.data(), bytes);
    temp->Seek(0, fw::TSeekOrigin::soBeginning);
    descriptor.BlockCount = blockCount;
    descriptor.UncompressedSize = logical;
  }
  return new TCrvLocalBLOBStream(std::move(temp), fresh, descriptor, fieldNo, mode);
}

// Returns the value as one allocated block, to be freed with FreeBlobData. NULL gives a null
// pointer and size 0. An entry with 100 stored bytes gives a block of 112.
void TCrvTemporaryTableData::ReadBlobData(const Byte* recordBuffer, Int32 fieldNo, void*& data, Int64& size) {
  data = nullptr;
  size = 0;
  if (GetBufferBit(fieldNo, recordBuffer)) return;
  if (!blobStream_) throw ECrvException(10509, u"Nil pointer occured");
  // The stream is shared by the whole table, so its position is put back after the read.
  const Int64 saved = blobStream_->GetPosition();
  Int32 blockCount = 0;
  Int64 logical = 0, bytes = 0;
  ReadEntryHeader(EntryPosition(recordBuffer, fieldNo), blockCount, logical, bytes, 10509, 10510);
  // The same block form as the MEMORY store's: 12-byte header, then the stored bytes.
  auto* block = static_cast<Byte*>(MemoryManager.GetMem(12 + bytes));
  PutLE(block, static_cast<fw::Cardinal>(blockCount), 4);
  PutLE(block + 4, static_cast<std::uint64_t>(logical), 8);
  try {
    if (bytes > 0) StreamReadBuffer(block + 12, bytes, *blobStream_, 10510);
  } catch (...) {
    // The caller has not received the block yet, so it must be freed here.
    MemoryManager.FreeAndNil(block);
    throw;
  }
  blobStream_->Seek(saved, fw::TSeekOrigin::soBeginning);
  data = block;
  size = 12 + bytes;
}

void TCrvTemporaryTableData::WriteBlobData(Byte* recordBuffer, Int32 fieldNo, const void* data, Int64 size) {
  if (!blobStream_) throw ECrvException(10506, u"Nil pointer occured");
  // The block: block count (4 bytes), logical size (8), then the stored bytes. A value whose
  // logical size is 0 is empty, and an empty value is NULL, whatever bytes its stream kept;
  // a block too short for its header carries no value at all.
  const auto* p = static_cast<const Byte*>(data);
  // The size is tested before the logical size is read from bytes 4 to 11, so a short block is not
  // read past its end.
  const Int64 logical = p != nullptr && size >= 12 ? static_cast<Int64>(GetLE(p + 4, 8)) : 0;
  if (logical == 0) {
    SetBufferBit(true, fieldNo, recordBuffer);
    return;
  }
  const Int64 at = AppendEntry(static_cast<Int32>(GetLE(p, 4)), logical, p + 12, size - 12, 10507, 10508);
  SetEntryPosition(recordBuffer, fieldNo, at);
}

void TCrvTemporaryTableData::FreeBlobData(void*& data) {
  if (data) MemoryManager.FreeAndNillMem(data);
}

// Stores the cursor's record, then brings bitmap, indexes and transaction log in line with it. The
// record goes first because the later steps need its id; if it cannot be stored, the cursor is
// left as it was.
bool TCrvTemporaryTableData::InsertRecord(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10134, u"Nil pointer occured");
  if (!cursor.CurrentRecord) throw ECrvException(10135, u"Nil pointer occured");
  TCrvRecordID id;
  if (!RecordManager->InsertRecord(cursor.SessionID(), cursor.CurrentRecord, id)) return false;
  cursor.CurrentRecordID = id;
  TCrvRecordBitmap* bitmap = cursor.RecordBitmap.get();
  // A complete bitmap must cover the new record too, or it would no longer match the table.
  if (bitmap && bitmap->Complete) {
    if (IsRecordAccepted(cursor))
      bitmap->IncludeRecord(id);
    else
      bitmap->ExcludeRecord(id);
  }
  IndexManager->InsertRecord(cursor);
  // Notes the id so that a rollback can hand it to UndoStep.
  if (TTransactionLog* log = LogOf(cursor)) log->Steps.push_back(TUndoStep{TUndoStep::TKind::Inserted, id, {}});
  cursor.Bof = false;
  cursor.Eof = false;
  ApplyChanges(cursor.SessionID(), cursor.InTransaction());
  return true;
}

// Takes back one insert. With 10 records just number 9 can go, so the steps of a transaction have
// to be undone newest first.
bool TCrvTemporaryTableData::UndoStep(const TUndoStep& step, TTransactionLog& /*log*/, TCrvCursor& scratch) {
  auto& records = static_cast<TCrvTemporaryRecordManager&>(*RecordManager);
  // Only the newest record can go: one another session added after it stays, and so then
  // does this one.
  if (step.Kind != TUndoStep::TKind::Inserted ||
      TCrvTemporaryRecordManager::NumberOf(step.RecordID) != records.RecordCount - 1)
    return false;
  std::vector<Byte> current(static_cast<std::size_t>(records.RecordSize));
  scratch.CurrentRecord = current.data();
  scratch.CurrentRecordID = step.RecordID;
  // Reads the record into current, then takes its keys out.
  IndexManager->DeleteRecord(scratch);
  return records.RemoveLast();
}

void TCrvTemporaryTableData::DeleteRecord(TCrvCursor&) {}

bool TCrvTemporaryTableData::UpdateRecord(TCrvCursor&) { return false; }

void TCrvTemporaryTableData::SetPhysicalRecNo(TCrvCursor& cursor, Int64 recNo) {
  if (!RecordManager) throw ECrvException(10136, u"Nil pointer occured");
  // Record numbers for callers start at 1: 7 means record 6, and 0 or less means the first.
  // Whether the record exists is not checked here; a later read reports it.
  const Int64 n = std::max<Int64>(recNo - 1, 0);
  cursor.CurrentRecordID =
      TCrvTemporaryRecordManager::RecordIDOf(std::min(n, TCrvTemporaryRecordManager::kMostRecords - 1));
  cursor.Bof = false;
  cursor.Eof = false;
}

Int64 TCrvTemporaryTableData::GetPhysicalRecNo(TCrvCursor& cursor) {
  if (!RecordManager) throw ECrvException(10137, u"Nil pointer occured");
  return TCrvTemporaryRecordManager::NumberOf(cursor.CurrentRecordID) + 1;
}

Int64 TCrvTemporaryTableData::GetPhysicalRecordCount(TCrvCursor&) {
  if (!RecordManager) throw ECrvException(10133, u"Nil pointer occured");
  return RecordManager->RecordCount;
}

void TCrvTemporaryTableData::Withdraw() {
  TCrvDatabaseLock lock(*DatabaseData);
  // A second call changes nothing, so WithdrawnCount goes up once for each withdrawn table.
  if (withdrawn_) return;
  withdrawn_ = true;
  if (auto* store = DatabaseData->AsTemporaryDatabase()) ++store->WithdrawnCount;
}

bool TCrvTemporaryTableData::Restore() {
  TCrvDatabaseLock lock(*DatabaseData);
  if (!withdrawn_) return true;
  const UnicodeString& name = UpperCaseTableName();
  for (TCrvTableData* table : DatabaseData->TableDataList) {
    if (table == this || table->TableName.size() != TableName.size()) continue;
    auto* temporary = table->AsTemporaryTable();
    // Other withdrawn tables may share the name, since look-ups do not see them either.
    if (temporary && temporary->withdrawn_) continue;
    if (table->UpperCaseTableName() == name) return false;
  }
  withdrawn_ = false;
  if (auto* store = DatabaseData->AsTemporaryDatabase()) --store->WithdrawnCount;
  return true;
}

bool TCrvTemporaryTableData::DeleteWithdrawn(TCrvTemporaryTableData* table) {
  // Locks the database, not the table, so the lock can still be released after the table is gone.
  TCrvDatabaseLock lock(*table->DatabaseData);
  if (!table->withdrawn_ || !table->Cursors.empty()) return false;
  // Flag and count are put right before the deletion; later there is no table to tell that it was
  // counted.
  table->withdrawn_ = false;
  if (auto* store = table->DatabaseData->AsTemporaryDatabase()) --store->WithdrawnCount;
  table->DeleteTable(nullptr, true);
  return true;
}

// ---- Database data -------------------------------------------------------------------------------

TCrvTemporaryDatabaseData::TCrvTemporaryDatabaseData() { DatabaseFileName = u"TEMP"; }

// Done here and not left to a base destructor: during this body virtual calls still reach this
// class.
TCrvTemporaryDatabaseData::~TCrvTemporaryDatabaseData() { DeleteAllTables(); }

TCrvTableData* TCrvTemporaryDatabaseData::CreateTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  auto* table = new TCrvTemporaryTableData(this, kGrowthStep, kWriteBufferSize);
  // Named before it enters the list, so a search by name does not meet a table without one.
  table->TableName = cursor.TableName;
  TableDataList.push_back(table);
  return table;
}

TCrvTableData* TCrvTemporaryDatabaseData::FindTableData(TCrvCursor& cursor) {
  TCrvDatabaseLock lock(*this);
  // With nothing withdrawn the ordinary search is enough. The count is read under the lock, so it
  // cannot change between this test and the search.
  if (WithdrawnCount == 0) return TCrvInPlaceDatabaseData::FindTableData(cursor);
  return FindTableDataNamed(cursor.TableName, [](const TCrvTableData& table) {
    auto* temporary = table.AsTemporaryTable();
    return temporary && temporary->Withdrawn();
  });
}

void TCrvTemporaryDatabaseData::GetTableNames(fw::TStrings& list) {
  TCrvDatabaseLock lock(*this);
  if (WithdrawnCount == 0) {
    TCrvInPlaceDatabaseData::GetTableNames(list);
    return;
  }
  // Builds the list itself, as some table in it is withdrawn and has to be left out.
  for (TCrvTableData* table : TableDataList) {
    if (auto* temporary = table->AsTemporaryTable(); temporary && temporary->Withdrawn()) continue;
    list.Add(table->TableName);
  }
}

}  // namespace crv
