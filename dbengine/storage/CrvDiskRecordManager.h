// The records of a table in a database file: record pages (a slot bitmap followed by a
// fixed number of fixed-size slots), a short-lived view over one such page, and the
// table's record store that places, reads, changes, deletes and walks its records in
// storage order (page number, then slot) and keeps the record-page index, which maps every
// record page of the table to the number of records on it.
//
// Record page, data area after the page header (n slots of R bytes):
//   0                 ceil(n / 8) bytes   slot bitmap, bit i = slot i in use (LSB first)
//   ceil(n / 8) + iR  R bytes             slot i: the record in disk layout
// The owning table's object id is in the page header at offset 22.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/CrvRecordManager.h"
#include "dbengine/storage/CrvBTreePageIndex.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvPageCache.h"

namespace fw {
class TStream;
}

namespace crv {

class TCrvFieldDefs;


class TCrvBaseFieldManager;

// Change counters above this mark a page as freed or unreadable.
inline constexpr Int32 kCrvMaxLivePageCounter = 2147483645;

// Slots per record page for a page data area and a disk record size: each slot costs its
// bytes plus one bitmap bit, and one byte stays spare. 0 when not even one fits.
Int32 CrvRecordsPerPage(Int32 pageDataSize, Int32 diskRecordSize);

// A view over one record page; it owns nothing and lives for one operation. A slot number
// at or beyond the page's slot count is never in use.
class TCrvSmallRecordPage : public TCrvPageController {
 public:
  // 20140 "Invalid number of records on page" when bitmap and slots exceed the data area.
  TCrvSmallRecordPage(TCrvPage* page, Int32 recordsPerPage, Int32 diskRecordSize);

  // The lowest free slot; false when the page is full.
  bool FindFreeSlot(Int32& slot) const;
  Int64 GetRecordCount() const;
  bool IsSlotUsed(Int32 slot) const;
  // 20141 "Cannot add record to page. Page is full".
  void AddRecord(const Byte* data, TCrvRecordID& recordID);
  // Each: whether the slot held a record (nothing happens when it did not).
  bool WriteRecord(const Byte* data, const TCrvRecordID& recordID);
  bool DeleteRecord(const TCrvRecordID& recordID);
  bool ReadRecord(const TCrvRecordID& recordID, Byte* data) const;
  // The stored bytes of a record in use on this page, read in place (nullptr if there is none);
  // valid only while the page is held.
  const Byte* RecordData(const TCrvRecordID& recordID) const {
    if (!ValidSlot(recordID) || !IsSlotUsed(recordID.SlotNo)) return nullptr;
    return Slot(recordID.SlotNo);
  }
  // 20143 "Record not found. PageNo=%d, PageRecordCount=%d" / 20144 "Record not found" on a
  // page without records.
  void GetFirstRecord(TCrvRecordID& recordID) const;
  void GetLastRecord(TCrvRecordID& recordID) const;
  // The used slot after / before recordID's slot on this page; false when none.
  bool GetNextRecord(TCrvRecordID& recordID) const;
  bool GetPriorRecord(TCrvRecordID& recordID) const;
  // The used slot with the 0-based ordinal index; 20146 "Record not found" beyond them.
  void GetNthRecord(Int32 index, TCrvRecordID& recordID) const;
  // Used slots below recordID's slot.
  void CountRecordsBefore(const TCrvRecordID& recordID, Int32& count) const;

  Int32 DiskRecordSize;
  Int32 RecordCount;  // slots on the page
  Int32 BitmapSize;

 private:
  Byte* Slot(Int32 slot) const { return GetData() + BitmapSize + static_cast<Int64>(slot) * DiskRecordSize; }
  bool ValidSlot(const TCrvRecordID& recordID) const {
    return recordID.PageNo == Page->PageNo && recordID.SlotNo < RecordCount;
  }
};

// The record store of one disk table.
class TCrvDiskRecordManager : public TCrvBaseRecordManager {
 public:
  // The field manager converts between the memory and the disk layout (null: the layouts
  // are the same bytes). Neither is owned.
  TCrvDiskRecordManager(TCrvPageManager* pageManager, Int32 tableObjectID, TCrvBaseFieldManager* fieldManager);
  ~TCrvDiskRecordManager() override;
  TCrvDiskRecordManager(const TCrvDiskRecordManager&) = delete;
  TCrvDiskRecordManager& operator=(const TCrvDiskRecordManager&) = delete;

  // Once, before anything else: 20174 when not one record fits a page.
  void SetRecordLayout(Int32 memoryRecordSize, Int32 diskRecordSize, Int32 fieldCount);
  // The 8 bytes of table state in the table header (int32 change counter, int32 record
  // count); position moves past them. 20151 "Invalid table header" when they do not fit.
  void LoadState(const Byte* buffer, Int32 bufferSize, Int32& position);
  void SaveState(Byte* buffer, Int32 bufferSize, Int32& position) const;
  // The record-page index's root page number (int32) in the table metadata.
  void LoadFromStream(fw::TStream& stream);
  void SaveToStream(fw::TStream& stream) const;
  void CreatePageIndex();
  void EmptyAndDropIndex(Int32 sessionID);

  // Whether a fetched page holds records of this table (see OwnershipRelaxed).
  bool IsTablePage(const TCrvPage& page) const;
  // Storage-order record numbers, 1-based (20113 past the last record).
  void SetPhysicalRecNo(Int32 sessionID, TCrvRecordID& recordID, Int64 recNo);
  Int64 GetPhysicalRecNo(Int32 sessionID, const TCrvRecordID& recordID);
  // Repair: the index and the record count again from every page of the file.
  void RebuildPageIndex(Int32 sessionID);
  void CheckRecordCount(Int32 sessionID);
  // A record's bit in a record bitmap: page number x records per page + slot, and back.
  Int64 RecordIDToBitNo(const TCrvRecordID& recordID) const;
  TCrvRecordID BitNoToRecordID(Int64 bitNo) const;

  void EmptyTable(Int32 sessionID);
  // The base's form: the cursor's session (the system session without a cursor).
  void EmptyTable(TCrvCursor* cursor) override;
  // Never raises: failure is a false result.
  bool InsertRecord(Int32 sessionID, const Byte* recordBuffer, TCrvRecordID& recordID) override;
  bool UpdateRecord(Int32 sessionID, const Byte* recordBuffer, const TCrvRecordID& recordID) override;
  bool DeleteRecord(Int32 sessionID, const TCrvRecordID& recordID) override;
  // RecordBuffer may be null: the read only positions.
  void GetRecord(Int32 sessionID, TCrvNavigationRecord& nav) override;
  int CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) override;
  // The record's page, when the shared cache holds it: its header and the record's slot
  // are asked into the processor's cache. Nothing is pinned or read.
  void PrefetchRecord(Int32 sessionID, const TCrvRecordID& recordID) override;
  // Half the record count, whatever the record: an estimate for a record outside any index.
  Int64 GetRecordPosition(Int32 sessionID, const TCrvRecordID& recordID) override;

  Int32 RecordsPerPage() const { return recordsPerPage_; }
  Int32 DiskRecordSize() const { return diskRecordSize_; }
  TCrvBTreeRecordPageIndex& PageIndex() { return *pageIndex_; }

  // True while any page passes the ownership check: the database's repair mode (the owning
  // table data sets it). A file of a format before the table id was kept in page headers
  // relaxes the check as well.
  std::function<bool()> OwnershipRelaxed;
  // Whether the free-space pages list the page as in use (repair); null: the database
  // file's free-space pages decide, any page counts in other stores.
  std::function<bool(Int32 pageNo)> IsPageInUse;

 private:
  // A fetched page, released when the holder goes.
  class TPageHold {
   public:
    explicit TPageHold(TCrvPageManager* manager) : manager_(manager) {}
    ~TPageHold() { Release(); }
    TPageHold(const TPageHold&) = delete;
    TPageHold& operator=(const TPageHold&) = delete;
    void Release();
    TCrvPage* Page = nullptr;

   private:
    TCrvPageManager* manager_;
  };
  TCrvSmallRecordPage View(TCrvPage* page) const;
  // The record page a scan hold keeps for this store (see TCrvScanHold).
  class TKeptPage;
  // The page the read's hold keeps, when it is pageNo, kept for this session by this store
  // and the table has not changed since; else null.
  TKeptPage* KeptPage(const TCrvNavigationRecord& nav, Int32 sessionID, Int32 pageNo) const;
  // Hands the held page over to the read's hold (when it has one), instead of its page so far.
  void Keep(TCrvNavigationRecord& nav, Int32 sessionID, TPageHold& hold);
  // The record page the last read without a scan hold used, not held (as the BLOB store
  // keeps the page of its last value): a walk reads the rows of a page one call after
  // another, and while nothing has left the shared cache since, the page is still there
  // unused, unchanged, of this table and not hidden by a changed copy of the session's
  // own, the next row is read from it without a fetch and a release through the page
  // manager. Never kept for a file shared with other processes.
  struct TKeptReadPage : TCrvUnheldPage {
    Int32 ChangeCounter = 0;
  } keptRead_;
  // The kept page when it is pageNo and still as it was for this session; else null. The
  // kept page is forgotten either way: it is kept again once the read has gone well.
  TCrvPage* TakeKeptReadPage(Int32 sessionID, Int32 pageNo);
  // Releases the held page and keeps it for the next read when that is safe.
  void KeepReadPage(Int32 sessionID, TPageHold& hold);
  void FetchRecordPage(Int32 sessionID, Int32 pageNo, TPageHold& hold);
  // Fetches the page when it is one of this table's record pages; false otherwise (also
  // for a page number the store cannot read).
  bool FetchOwnedPage(Int32 sessionID, Int32 pageNo, TPageHold& hold);
  // The index's first page after / last page before pageNo, whether pageNo is in it or not.
  bool IndexPageAfter(Int32 sessionID, Int32 pageNo, Int32& next);
  bool IndexPageBefore(Int32 sessionID, Int32 pageNo, Int32& prior);
  // The index's neighbour of pageNo: a B-tree seek in the given direction and search kind.
  bool IndexNeighbour(Int32 sessionID, Int32 pageNo, bool forward, Int32 searchKind, Int32& neighbour);
  void ReadInto(const TCrvSmallRecordPage& view, const TCrvRecordID& id, Byte* memoryRecord, Int32 code);
  // The copies that make a memory record of a stored one under the field list as it is now:
  // the null bitmap and every field's stored bytes, those that follow on in both records
  // merged into one copy. Made again whenever the list's stamp changes.
  struct TCopyRun {
    Int32 Disk;
    Int32 Memory;
    Int32 Size;
  };
  void MakeCopyRuns(const TCrvFieldDefs& defs);
  void CheckLayout() const;
  bool PageInUse(Int32 pageNo);

  TCrvPageManager* pageManager_;
  TCrvDiskPageManager* diskPages_;  // the same store when it is a database file, else null
  Int32 tableObjectID_;
  TCrvBaseFieldManager* fieldManager_;
  std::unique_ptr<TCrvBTreeRecordPageIndex> pageIndex_;
  TCrvBTreePageIndex::TFoundEntry foundEntry_;  // the search of InsertRecord
  Int32 memoryRecordSize_ = 0;
  Int32 recordsPerPage_ = 0;
  Int32 diskRecordSize_ = 0;
  Byte* diskRecord_ = nullptr;
  std::vector<TCopyRun> copyRuns_;
  const TCrvFieldDefs* copyRunsOf_ = nullptr;  // the list the runs were made of, at copyRunsStamp_
  std::uint64_t copyRunsStamp_ = 0;
  bool copyRunsUsable_ = false;  // false: a field the runs cannot describe, the field manager copies
};

}  // namespace crv
