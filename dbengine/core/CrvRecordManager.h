// The abstract record store of one table: record ids, the navigation record that asks for
// one read and answers it, and the operations every store (memory, temporary, disk)
// implements. The table data owns one store; the index manager and the record search read
// and count through it.
#pragma once

#include <cstring>
#include <memory>

#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::Word;

class TCrvCursor;

// Address of one record: a signed 32-bit part and a 16-bit part whose meaning is the
// store's (the disk store: record page and slot; the memory stores number their records in
// the 32-bit part and leave the 16-bit part 0). Ordered by the first part, then the second.
struct TCrvRecordID {
  Int32 PageNo = 0;
  Word SlotNo = 0;
  friend bool operator==(const TCrvRecordID&, const TCrvRecordID&) = default;
};

// Bytes of a record id where it is stored: behind the record data of a record buffer, in
// B-tree leaf entries and bookmarks. Little-endian, packed: PageNo then SlotNo.
inline constexpr Int32 kCrvRecordIDSize = 6;

inline TCrvRecordID ReadRecordID(const void* source) {
  const auto* p = static_cast<const Byte*>(source);
  TCrvRecordID id;
  id.PageNo = static_cast<Int32>(static_cast<fw::Cardinal>(p[0]) | static_cast<fw::Cardinal>(p[1]) << 8 |
                                 static_cast<fw::Cardinal>(p[2]) << 16 | static_cast<fw::Cardinal>(p[3]) << 24);
  id.SlotNo = static_cast<Word>(p[4] | p[5] << 8);
  return id;
}

inline void WriteRecordID(const TCrvRecordID& id, void* dest) {
  auto* p = static_cast<Byte*>(dest);
  const auto page = static_cast<fw::Cardinal>(id.PageNo);
  p[0] = static_cast<Byte>(page);
  p[1] = static_cast<Byte>(page >> 8);
  p[2] = static_cast<Byte>(page >> 16);
  p[3] = static_cast<Byte>(page >> 24);
  p[4] = static_cast<Byte>(id.SlotNo);
  p[5] = static_cast<Byte>(id.SlotNo >> 8);
}

// What a read asks for.
enum TCrvGetRecordMode : Byte {
  grmCurrent = 0,  // the record with RecordID
  grmNext = 1,
  grmPrior = 2,
};

// How a read ended.
enum TCrvGetRecordResult : Byte {
  grrOK = 0,        // a record was read into the buffer
  grrBof = 1,       // nothing before the position
  grrEof = 2,       // nothing after the position (also: the store is empty)
  grrNotFound = 3,  // mode current: the record no longer exists
};

// How a direct read of a whole BLOB value of a record buffer went (the cursor's and the
// table's ReadBlobValue).
enum TCrvBlobValueRead : Byte {
  bvrNotHere = 0,  // not read so: the caller opens a BLOB stream on the field instead
  bvrNull = 1,     // the field is null
  bvrValue = 2,    // the value was read
};

// What a store may keep between the reads of one scan step: the disk store keeps the
// record page under the position, so that the rows after it on that page are read without
// asking the page cache again. The caller owns it and passes it only while nothing but its
// own reads can change the table (it holds the database lock for the whole step and runs no
// code of others between the reads); whatever is kept is let go with the hold.
class TCrvScanHold {
 public:
  class TKept {
   public:
    explicit TKept(const void* store) : Store(store) {}
    virtual ~TKept() = default;
    const void* const Store;  // the store that kept it: the only one that reads it
  };
  TCrvScanHold() = default;
  TCrvScanHold(const TCrvScanHold&) = delete;
  TCrvScanHold& operator=(const TCrvScanHold&) = delete;
  std::unique_ptr<TKept> Kept;
};

// The request and the answer of one read.
struct TCrvNavigationRecord {
  TCrvGetRecordMode Mode = grmCurrent;
  // -1: storage order; else the object id of the index whose key order next and prior
  // follow (the table data routes such reads to the index manager).
  Int32 IndexID = -1;
  // The position; becomes the id of the record read.
  TCrvRecordID RecordID;
  // Receives RecordSize bytes of record data (required).
  Byte* RecordBuffer = nullptr;
  bool Bof = false;  // the position lies before the first record
  bool Eof = false;  // the position lies after the last record
  TCrvGetRecordResult Result = grrOK;
  // Optional (see TCrvScanHold); stores that keep nothing ignore it.
  TCrvScanHold* Hold = nullptr;
};

// A read (GetRecord):
//   1. an empty store answers grrEof, whatever the mode and flags;
//   2. with Bof and mode next the first record is read and Bof cleared; with Eof and mode
//      prior the last record is read and Eof cleared;
//   3. otherwise the read is relative to RecordID: the record itself (current), the one
//      after it (next) or before it (prior) in storage order; nothing after: grrEof,
//      nothing before: grrBof, a vanished record for mode current: grrNotFound;
//   4. on success RecordSize bytes go into RecordBuffer, RecordID becomes the record's id
//      and Result grrOK.
// A missing record is an answer, never an exception; storage failures raise ECrvException.
// The store has no lock of its own: every caller holds the database lock.
class TCrvBaseRecordManager : public fw::TObject {
 public:
  // Removes every record; RecordCount becomes 0.
  virtual void EmptyTable(TCrvCursor* cursor) = 0;
  // Stores the record data of recordBuffer as a new record; its id goes to recordID.
  // RecordCount and ChangeCounter grow by one. True on success.
  virtual bool InsertRecord(Int32 sessionID, const Byte* recordBuffer, TCrvRecordID& recordID) = 0;
  // Overwrites the record; ChangeCounter grows by one. True on success.
  virtual bool UpdateRecord(Int32 sessionID, const Byte* recordBuffer, const TCrvRecordID& recordID) = 0;
  // Deletes the record; RecordCount falls and ChangeCounter grows by one. True on success.
  virtual bool DeleteRecord(Int32 sessionID, const TCrvRecordID& recordID) = 0;
  // Performs the read that nav asks for (above).
  virtual void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav) = 0;
  // A hint that about count records are inserted next, one after another: a store may make
  // room for them at once instead of growing step by step. Nothing else changes.
  virtual void ExpectInserts(Int64 count) { (void)count; }
  // A hint that the record is read soon: a store may start bringing what the read needs
  // into the processor's cache. Reads nothing, checks nothing and changes nothing.
  virtual void PrefetchRecord(Int32 sessionID, const TCrvRecordID& recordID) {
    (void)sessionID;
    (void)recordID;
  }
  // -1, 0 or 1 as a comes before, at or after b in storage order.
  virtual int CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) = 0;
  // The record's position in storage order; an estimate is allowed (the planner's cost
  // model reads it).
  virtual Int64 GetRecordPosition(Int32 sessionID, const TCrvRecordID& recordID) = 0;

  Int64 RecordCount = 0;
  // Grows with every insert, update and delete. Record bitmaps and temporary indexes keep
  // the value they were built at and compare it with this one to see they are outdated.
  Int32 ChangeCounter = 0;
  // Counts one change. The counter goes round to 0 rather than past its largest value (it
  // lives for the file's life): what keeps it compares it only for equality, and -1 stands
  // for "none" there, so it never turns negative.
  void CountChange() { ChangeCounter = ChangeCounter < 0 || ChangeCounter == INT32_MAX ? 0 : ChangeCounter + 1; }
  // Bytes of record data a read copies into a record buffer (the memory record size).
  Int32 RecordSize = 0;
};

}  // namespace crv
