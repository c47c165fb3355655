#include "dbengine/storage/CrvDiskRecordManager.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreamFields.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvBTree.h"
#include "framework/rtl/Finally.h"

namespace crv {

using namespace byteorder;

namespace {

[[noreturn]] void RecordNotFound(Int32 code) { throw ECrvException(code, u"Record not found"); }

}  // namespace

Int32 CrvRecordsPerPage(Int32 pageDataSize, Int32 diskRecordSize) {
  if (diskRecordSize <= 0 || pageDataSize <= 1) return 0;
  const double n = std::trunc((static_cast<double>(pageDataSize) - 1.0) / (diskRecordSize + 0.125));
  return n < 1 ? 0 : static_cast<Int32>(n);
}

// ---- TCrvSmallRecordPage ----------------------------------------------------------------------

TCrvSmallRecordPage::TCrvSmallRecordPage(TCrvPage* page, Int32 recordsPerPage, Int32 diskRecordSize)
    : TCrvPageController(page),
      DiskRecordSize(diskRecordSize),
      RecordCount(recordsPerPage),
      BitmapSize((recordsPerPage + 7) / 8) {
  // Slot numbers are 16-bit; a page can never hold more slots than that.
  if (recordsPerPage <= 0 || recordsPerPage > 0x10000 || diskRecordSize <= 0 || !page || !page->Buffer ||
      static_cast<Int64>(BitmapSize) + static_cast<Int64>(recordsPerPage) * diskRecordSize > page->DataSize())
    throw ECrvException(20140, u"Invalid number of records on page");
}

bool TCrvSmallRecordPage::IsSlotUsed(Int32 slot) const {
  return slot >= 0 && slot < RecordCount && GetBufferBit(slot, GetData());
}

bool TCrvSmallRecordPage::FindFreeSlot(Int32& slot) const {
  const Byte* bitmap = GetData();
  for (Int32 i = 0; i < RecordCount; ++i) {
    // Whole bytes of used slots are passed over at once.
    if ((i & 7) == 0 && bitmap[i >> 3] == 0xFF && i + 8 <= RecordCount) {
      i += 7;
      continue;
    }
    if (!GetBufferBit(i, bitmap)) {
      slot = i;
      return true;
    }
  }
  return false;
}

Int64 TCrvSmallRecordPage::GetRecordCount() const {
  Int64 count = 0;
  for (Int32 i = 0; i < RecordCount; ++i)
    if (GetBufferBit(i, GetData())) ++count;
  return count;
}

void TCrvSmallRecordPage::AddRecord(const Byte* data, TCrvRecordID& recordID) {
  Int32 slot = 0;
  if (!FindFreeSlot(slot)) throw ECrvException(20141, u"Cannot add record to page. Page is full");
  SetBufferBit(true, slot, GetData());
  std::memcpy(Slot(slot), data, static_cast<std::size_t>(DiskRecordSize));
  SetModified();
  recordID.PageNo = GetPageNo();
  recordID.SlotNo = static_cast<Word>(slot);
}

bool TCrvSmallRecordPage::WriteRecord(const Byte* data, const TCrvRecordID& recordID) {
  if (!ValidSlot(recordID) || !IsSlotUsed(recordID.SlotNo)) return false;
  std::memcpy(Slot(recordID.SlotNo), data, static_cast<std::size_t>(DiskRecordSize));
  SetModified();
  return true;
}

bool TCrvSmallRecordPage::DeleteRecord(const TCrvRecordID& recordID) {
  if (!ValidSlot(recordID) || !IsSlotUsed(recordID.SlotNo)) return false;
  SetBufferBit(false, recordID.SlotNo, GetData());
  SetModified();
  return true;
}

bool TCrvSmallRecordPage::ReadRecord(const TCrvRecordID& recordID, Byte* data) const {
  if (!ValidSlot(recordID) || !IsSlotUsed(recordID.SlotNo)) return false;
  std::memcpy(data, Slot(recordID.SlotNo), static_cast<std::size_t>(DiskRecordSize));
  return true;
}

void TCrvSmallRecordPage::GetFirstRecord(TCrvRecordID& recordID) const {
  for (Int32 i = 0; i < RecordCount; ++i)
    if (IsSlotUsed(i)) {
      recordID = {GetPageNo(), static_cast<Word>(i)};
      return;
    }
  throw ECrvException(20143, u"Record not found. PageNo=%d, PageRecordCount=%d", {GetPageNo(), RecordCount});
}

void TCrvSmallRecordPage::GetLastRecord(TCrvRecordID& recordID) const {
  for (Int32 i = RecordCount - 1; i >= 0; --i)
    if (IsSlotUsed(i)) {
      recordID = {GetPageNo(), static_cast<Word>(i)};
      return;
    }
  RecordNotFound(20144);
}

bool TCrvSmallRecordPage::GetNextRecord(TCrvRecordID& recordID) const {
  for (Int32 i = recordID.SlotNo + 1; i < RecordCount; ++i)
    if (IsSlotUsed(i)) {
      recordID = {GetPageNo(), static_cast<Word>(i)};
      return true;
    }
  return false;
}

bool TCrvSmallRecordPage::GetPriorRecord(TCrvRecordID& recordID) const {
  for (Int32 i = std::min<Int32>(recordID.SlotNo, RecordCount) - 1; i >= 0; --i)
    if (IsSlotUsed(i)) {
      recordID = {GetPageNo(), static_cast<Word>(i)};
      return true;
    }
  return false;
}

void TCrvSmallRecordPage::GetNthRecord(Int32 index, TCrvRecordID& recordID) const {
  Int32 seen = 0;
  for (Int32 i = 0; i < RecordCount && index >= 0; ++i)
    if (IsSlotUsed(i) && seen++ == index) {
      recordID = {GetPageNo(), static_cast<Word>(i)};
      return;
    }
  RecordNotFound(20146);
}

void TCrvSmallRecordPage::CountRecordsBefore(const TCrvRecordID& recordID, Int32& count) const {
  count = 0;
  const Int32 end = std::min<Int32>(recordID.SlotNo, RecordCount);
  for (Int32 i = 0; i < end; ++i)
    if (IsSlotUsed(i)) ++count;
}

// ---- TCrvDiskRecordManager --------------------------------------------------------------------

void TCrvDiskRecordManager::TPageHold::Release() {
  if (!Page) return;
  TCrvPage* page = Page;
  Page = nullptr;
  manager_->ReleasePage(page);
}

TCrvDiskRecordManager::TCrvDiskRecordManager(TCrvPageManager* pageManager, Int32 tableObjectID,
                                             TCrvBaseFieldManager* fieldManager)
    : pageManager_(pageManager),
      diskPages_(dynamic_cast<TCrvDiskPageManager*>(pageManager)),
      tableObjectID_(tableObjectID),
      fieldManager_(fieldManager),
      pageIndex_(std::make_unique<TCrvBTreeRecordPageIndex>(pageManager)) {}

TCrvDiskRecordManager::~TCrvDiskRecordManager() {
  if (diskRecord_) MemoryManager.FreeAndNil(diskRecord_);
}

void TCrvDiskRecordManager::SetRecordLayout(Int32 memoryRecordSize, Int32 diskRecordSize, Int32 /*fieldCount*/) {
  const Int32 n = CrvRecordsPerPage(pageManager_->PageDataSize, diskRecordSize);
  if (n == 0) {
    throw ECrvException(20174,
                        u"Cannot create table. Record is too large to fit in current database page. Please increase "
                        u"page size of database file or decrease record size");
  }
  if (diskRecord_) MemoryManager.FreeAndNil(diskRecord_);
  memoryRecordSize_ = memoryRecordSize;
  RecordSize = memoryRecordSize;
  diskRecordSize_ = diskRecordSize;
  diskRecord_ = static_cast<Byte*>(MemoryManager.AllocMem(diskRecordSize));
  recordsPerPage_ = n;
  pageIndex_->MaxRecordsPerPage = n;
  RecordCount = 0;
  ChangeCounter = 0;
}

void TCrvDiskRecordManager::CheckLayout() const {
  if (!diskRecord_) throw ECrvException(20140, u"Invalid number of records on page");
}

void TCrvDiskRecordManager::LoadState(const Byte* buffer, Int32 bufferSize, Int32& position) {
  if (!buffer || position < 0 || bufferSize < 8 || position > bufferSize - 8)
    throw ECrvException(20151, u"Invalid table header");
  ChangeCounter = GetI32(buffer + position);
  RecordCount = GetI32(buffer + position + 4);
  position += 8;
}

void TCrvDiskRecordManager::SaveState(Byte* buffer, Int32 bufferSize, Int32& position) const {
  if (!buffer || position < 0 || bufferSize < 8 || position > bufferSize - 8)
    throw ECrvException(20151, u"Invalid table header");
  PutI32(buffer + position, ChangeCounter);
  PutI32(buffer + position + 4, static_cast<Int32>(RecordCount));
  position += 8;
}

void TCrvDiskRecordManager::LoadFromStream(fw::TStream& stream) { pageIndex_->SetRootPage(ReadI32(stream, 20190)); }

void TCrvDiskRecordManager::SaveToStream(fw::TStream& stream) const {
  WriteI32(pageIndex_->GetRootPage(), stream, 20190);
}

void TCrvDiskRecordManager::CreatePageIndex() { pageIndex_->CreateIndex(-2); }

void TCrvDiskRecordManager::EmptyAndDropIndex(Int32 sessionID) {
  EmptyTable(sessionID);
  pageIndex_->DropIndex(sessionID);
}

bool TCrvDiskRecordManager::IsTablePage(const TCrvPage& page) const {
  if (OwnershipRelaxed && OwnershipRelaxed()) return true;
  if (diskPages_ && diskPages_->GetHeader().Version < kCrvOldFormatVersion) return true;
  const Byte* header = page.Header();
  if (!header || page.HeaderSize() < kCrvPageHeaderSize) return false;
  return page.GetChangeCounter() <= kCrvMaxLivePageCounter && page.GetPageType() == kCrvPageTypeTableRecord &&
         GetI32(header + kCrvPageHeaderTableOffset) == tableObjectID_;
}

TCrvSmallRecordPage TCrvDiskRecordManager::View(TCrvPage* page) const {
  return TCrvSmallRecordPage(page, recordsPerPage_, diskRecordSize_);
}

class TCrvDiskRecordManager::TKeptPage : public TCrvScanHold::TKept {
 public:
  TKeptPage(const TCrvDiskRecordManager* owner, TCrvPageManager* manager, Int32 sessionID, Int32 changeCounter,
            TCrvPage* page)
      : TKept(owner), SessionID(sessionID), ChangeCounter(changeCounter), View(owner->View(page)), manager_(manager) {}
  ~TKeptPage() override {
    try {
      manager_->ReleasePage(View.Page);
    } catch (...) {
    }
  }
  TKeptPage(const TKeptPage&) = delete;
  TKeptPage& operator=(const TKeptPage&) = delete;
  // Keeps page (of the same store, its view checked already) instead; page becomes the one
  // kept so far, for the caller to release.
  void Swap(Int32 sessionID, Int32 changeCounter, TCrvPage*& page) {
    std::swap(View.Page, page);
    SessionID = sessionID;
    ChangeCounter = changeCounter;
  }

  Int32 SessionID;
  Int32 ChangeCounter;
  TCrvSmallRecordPage View;  // its sizes are the store's: only the page changes

 private:
  TCrvPageManager* const manager_;
};

TCrvDiskRecordManager::TKeptPage* TCrvDiskRecordManager::KeptPage(const TCrvNavigationRecord& nav, Int32 sessionID,
                                                                   Int32 pageNo) const {
  if (!nav.Hold || !nav.Hold->Kept) return nullptr;
  if (nav.Hold->Kept->Store != this) return nullptr;
  auto* kept = static_cast<TKeptPage*>(nav.Hold->Kept.get());
  // A change of the table (one of the caller's own, say) may have moved the page's rows or
  // given the session a changed copy of the page: it is fetched again then.
  if (kept->SessionID != sessionID || kept->ChangeCounter != ChangeCounter ||
      kept->View.Page->PageNo != pageNo)
    return nullptr;
  return kept;
}

void TCrvDiskRecordManager::Keep(TCrvNavigationRecord& nav, Int32 sessionID, TPageHold& hold) {
  if (!nav.Hold || !hold.Page) return;
  if (nav.Hold->Kept && nav.Hold->Kept->Store == this) {
    // The hold's object goes on with the new page; the hold releases the old one.
    static_cast<TKeptPage*>(nav.Hold->Kept.get())->Swap(sessionID, ChangeCounter, hold.Page);
    return;
  }
  auto kept = std::make_unique<TKeptPage>(this, pageManager_, sessionID, ChangeCounter, hold.Page);
  hold.Page = nullptr;  // the kept page releases it now
  nav.Hold->Kept = std::move(kept);
}

TCrvPage* TCrvDiskRecordManager::TakeKeptReadPage(Int32 sessionID, Int32 pageNo) {
  // Not hidden by a change of the table's own since, and unused.
  const bool unchanged = keptRead_.ChangeCounter == ChangeCounter &&
                         keptRead_.Unchanged(*pageManager_, sessionID, pageNo) && keptRead_.Page->UseCount == 0;
  TCrvPage* const page = keptRead_.Page;
  keptRead_.Page = nullptr;
  return unchanged ? page : nullptr;
}

void TCrvDiskRecordManager::KeepReadPage(Int32 sessionID, TPageHold& hold) {
  keptRead_.Page = nullptr;
  TCrvPage* const page = hold.Page;
  if (!page) return;
  const TCrvSortedPageList& cache = pageManager_->SharedCache();
  // Only a page of the shared cache held by this read alone, unchanged, and plainly one of
  // this table's record pages (kept, it is not checked again; a relaxed check may have let
  // it through here).
  const Byte* header = page->Header();
  const bool keepable = TCrvUnheldPage::Rememberable(*pageManager_, page) && page->UseCount == 1 && header &&
                        page->HeaderSize() >= kCrvPageHeaderSize &&
                        page->GetPageType() == kCrvPageTypeTableRecord &&
                        page->GetChangeCounter() <= kCrvMaxLivePageCounter &&
                        GetI32(header + kCrvPageHeaderTableOffset) == tableObjectID_;
  const std::uint64_t removals = cache.Removals();
  hold.Release();
  // A release that sent any page out of the cache may have freed this one.
  if (!keepable || cache.Removals() != removals) return;
  keptRead_.Remember(page, sessionID, removals);
  keptRead_.ChangeCounter = ChangeCounter;
}

void TCrvDiskRecordManager::FetchRecordPage(Int32 sessionID, Int32 pageNo, TPageHold& hold) {
  hold.Page = pageManager_->GetPage(sessionID, pageNo, true, kCrvPageTypeTableRecord);
}

bool TCrvDiskRecordManager::FetchOwnedPage(Int32 sessionID, Int32 pageNo, TPageHold& hold) {
  // A record id can come from outside (a bookmark): a page that is no page of the file
  // holds none of the table's records.
  if (pageNo < 0) return false;
  // The file's own free-space pages are no table's.
  TCrvDatabaseFreeSpaceManager* freeSpace = diskPages_ ? diskPages_->GetFreeSpaceManager() : nullptr;
  if (freeSpace && freeSpace->IsSystemPage(pageNo)) return false;
  try {
    hold.Page = pageManager_->GetPage(sessionID, pageNo, true, kCrvPageTypeAny);
  } catch (const ECrvException& e) {
    if (e.NativeError == 20299) return false;
    throw;
  }
  if (IsTablePage(*hold.Page)) return true;
  hold.Release();
  return false;
}

bool TCrvDiskRecordManager::IndexPageAfter(Int32 sessionID, Int32 pageNo, Int32& next) {
  return IndexNeighbour(sessionID, pageNo, true, 3, next);
}

bool TCrvDiskRecordManager::IndexPageBefore(Int32 sessionID, Int32 pageNo, Int32& prior) {
  return IndexNeighbour(sessionID, pageNo, false, 2, prior);
}

bool TCrvDiskRecordManager::IndexNeighbour(Int32 sessionID, Int32 pageNo, bool forward, Int32 searchKind,
                                           Int32& neighbour) {
  TCrvPageKeyRef keyRef;
  TCrvBTree tree(pageManager_, &keyRef);
  tree.RootPage = pageIndex_->GetRootPage();
  Byte key[4];
  PutI32(key, pageNo);
  TCrvKeyPath path;
  if (!tree.Seek(sessionID, forward, searchKind, key, path)) return false;
  neighbour = pageIndex_->ReadPageNo(sessionID, path);
  return true;
}

void TCrvDiskRecordManager::SetPhysicalRecNo(Int32 sessionID, TCrvRecordID& recordID, Int64 recNo) {
  CheckLayout();
  Int32 pageNo = -1, position = 0;
  pageIndex_->LocateRecordNo(sessionID, recNo - 1, pageNo, position);
  TPageHold hold(pageManager_);
  FetchRecordPage(sessionID, pageNo, hold);
  View(hold.Page).GetNthRecord(position, recordID);
}

Int64 TCrvDiskRecordManager::GetPhysicalRecNo(Int32 sessionID, const TCrvRecordID& recordID) {
  CheckLayout();
  Int32 before = 0;
  {
    TPageHold hold(pageManager_);
    FetchRecordPage(sessionID, recordID.PageNo, hold);
    View(hold.Page).CountRecordsBefore(recordID, before);
  }
  return pageIndex_->GetRecordNoOfPage(sessionID, recordID.PageNo, before) + 1;
}

void TCrvDiskRecordManager::RebuildPageIndex(Int32 sessionID) {
  CheckLayout();
  pageIndex_->EmptyIndex(sessionID);
  RecordCount = 0;
  const Int32 pageCount = pageManager_->GetPageCount();
  for (Int32 pageNo = 1; pageNo < pageCount; ++pageNo) {
    TPageHold hold(pageManager_);
    try {
      FetchRecordPage(sessionID, pageNo, hold);
    } catch (const ECrvException&) {
      continue;  // not a record page, or unreadable
    }
    const TCrvPage& page = *hold.Page;
    if (!page.Header() || page.HeaderSize() < kCrvPageHeaderSize ||
        GetI32(page.Header() + kCrvPageHeaderTableOffset) != tableObjectID_ || !IsTablePage(page) ||
        !PageInUse(pageNo))
      continue;
    const Int64 count = View(hold.Page).GetRecordCount();
    try {
      hold.Release();
    } catch (...) {
    }
    // A page of the table without records does not belong in the index.
    if (count == 0) continue;
    pageIndex_->AddToValue(sessionID, pageNo, static_cast<Int32>(count));
    RecordCount += count;
  }
}

bool TCrvDiskRecordManager::PageInUse(Int32 pageNo) {
  if (IsPageInUse) return IsPageInUse(pageNo);
  TCrvDatabaseFreeSpaceManager* freeSpace = diskPages_ ? diskPages_->GetFreeSpaceManager() : nullptr;
  return !freeSpace || freeSpace->IsPageUsed(pageNo);
}

void TCrvDiskRecordManager::CheckRecordCount(Int32 sessionID) { pageIndex_->CheckRecordCount(sessionID, RecordCount); }

Int64 TCrvDiskRecordManager::RecordIDToBitNo(const TCrvRecordID& recordID) const {
  return static_cast<Int64>(recordID.PageNo) * recordsPerPage_ + recordID.SlotNo;
}

TCrvRecordID TCrvDiskRecordManager::BitNoToRecordID(Int64 bitNo) const {
  if (recordsPerPage_ <= 0) return {};
  return {static_cast<Int32>(bitNo / recordsPerPage_), static_cast<Word>(bitNo % recordsPerPage_)};
}

void TCrvDiskRecordManager::EmptyTable(Int32 sessionID) {
  keptRead_.Page = nullptr;
  Int32 pageNo = 0;
  for (bool more = pageIndex_->FirstPage(sessionID, pageNo); more; more = IndexPageAfter(sessionID, pageNo, pageNo))
    pageManager_->ScheduleFreePage(sessionID, pageNo);
  ChangeCounter = 0;
  pageIndex_->EmptyIndex(sessionID);
  RecordCount = 0;
}

void TCrvDiskRecordManager::EmptyTable(TCrvCursor* cursor) { EmptyTable(cursor ? cursor->SessionID() : -2); }

bool TCrvDiskRecordManager::InsertRecord(Int32 sessionID, const Byte* recordBuffer, TCrvRecordID& recordID) {
  try {
    CheckLayout();
    TPageHold hold(pageManager_);
    Int32 pageNo = -1;
    // One search result kept for every insert; the leaf it may hold goes back on every way
    // out.
    TCrvBTreePageIndex::TFoundEntry& where = foundEntry_;
    const fw::TFinally dropLeaf([&where] { where.Leaf.reset(); });
    const bool found = pageIndex_->FindPageWithRoomForRecord(sessionID, pageNo, where);
    if (found) {
      FetchRecordPage(sessionID, pageNo, hold);
      // A damaged index must not place the record on a page of another table.
      if (!IsTablePage(*hold.Page)) return false;
    } else {
      hold.Page = pageManager_->AddNewPage(sessionID, kCrvPageTypeTableRecord);
      PutI32(hold.Page->Header() + kCrvPageHeaderTableOffset, tableObjectID_);
    }
    if (fieldManager_)
      fieldManager_->MemoryRecordToDiskRecord(recordBuffer, diskRecord_, diskRecordSize_);
    else
      std::memcpy(diskRecord_, recordBuffer, static_cast<std::size_t>(diskRecordSize_));
    View(hold.Page).AddRecord(diskRecord_, recordID);
    // The index first: a failure there leaves the counts as they were. Only the record
    // page changed since the search: its index entry is where it was found.
    if (found)
      pageIndex_->AddToValueAt(sessionID, where, 1);
    else
      pageIndex_->AddRecords(sessionID, hold.Page->PageNo, 1);
    ++RecordCount;
    CountChange();
    return true;
  } catch (const std::exception& e) {
    // A file that took no page (a full disk, a device error) is no refusal of the record:
    // it reaches the writer as the system's error, so that a copy that passes over refused
    // records does not pass over one the file could not hold.
    if (IsFileWriteFailure(e)) throw;
    return false;
  } catch (...) {
    return false;
  }
}

bool TCrvDiskRecordManager::UpdateRecord(Int32 sessionID, const Byte* recordBuffer, const TCrvRecordID& recordID) {
  CheckLayout();
  TPageHold hold(pageManager_);
  // A record id can come from outside (a bookmark): another table's page is never written.
  if (!FetchOwnedPage(sessionID, recordID.PageNo, hold)) return false;
  if (fieldManager_)
    fieldManager_->MemoryRecordToDiskRecord(recordBuffer, diskRecord_, diskRecordSize_);
  else
    std::memcpy(diskRecord_, recordBuffer, static_cast<std::size_t>(diskRecordSize_));
  if (!View(hold.Page).WriteRecord(diskRecord_, recordID)) return false;
  CountChange();
  return true;
}

bool TCrvDiskRecordManager::DeleteRecord(Int32 sessionID, const TCrvRecordID& recordID) {
  CheckLayout();
  TPageHold hold(pageManager_);
  if (!FetchOwnedPage(sessionID, recordID.PageNo, hold)) return false;
  TCrvSmallRecordPage view = View(hold.Page);
  if (!view.DeleteRecord(recordID)) return false;
  --RecordCount;
  CountChange();
  const Int64 left = view.GetRecordCount();
  const Int32 pageNo = hold.Page->PageNo;
  hold.Release();
  if (left == 0) pageManager_->ScheduleFreePage(sessionID, pageNo);
  pageIndex_->SetRecordCount(sessionID, pageNo, static_cast<Int32>(left));
  return true;
}

void TCrvDiskRecordManager::ReadInto(const TCrvSmallRecordPage& view, const TCrvRecordID& id, Byte* memoryRecord,
                                     Int32 code) {
  if (!memoryRecord) return;
  // Straight from the held page into the caller's buffer: no stop in a scratch disk record, and
  // the memory record's size comes from the layout instead of being added up per row.
  const Byte* stored = view.RecordData(id);
  if (!stored) RecordNotFound(code);
  if (!fieldManager_) {
    std::memcpy(memoryRecord, stored, static_cast<std::size_t>(diskRecordSize_));
    return;
  }
  // Every row read: a few copies of the layout's runs instead of a look-up and a copy for
  // each field. The bytes are those the field manager's conversion gives.
  const TCrvFieldDefs* defs = fieldManager_->FieldDefs.get();
  if (defs && (defs != copyRunsOf_ || defs->Stamp() != copyRunsStamp_)) MakeCopyRuns(*defs);
  if (!defs || !copyRunsUsable_) {
    fieldManager_->DiskRecordToMemoryRecord(stored, memoryRecord, memoryRecordSize_);
    return;
  }
  std::memset(memoryRecord, 0, static_cast<std::size_t>(memoryRecordSize_));
  for (const TCopyRun& run : copyRuns_)
    std::memcpy(memoryRecord + run.Memory, stored + run.Disk, static_cast<std::size_t>(run.Size));
}

void TCrvDiskRecordManager::MakeCopyRuns(const TCrvFieldDefs& defs) {
  // Forgotten first: a failed look-up leaves no runs of another layout behind.
  copyRunsOf_ = nullptr;
  copyRunsUsable_ = false;
  copyRuns_.clear();
  const Int32 count = defs.GetCount();
  copyRuns_.push_back(TCopyRun{0, 0, defs.GetNullBitmapSize()});
  bool usable = copyRuns_.back().Size >= 0;
  for (Int32 i = 0; i < count && usable; ++i) {
    const TCrvFieldDef& field = *defs.GetItem(i);
    if (field.DiskOffset < 0 || field.MemoryOffset < 0 || field.DiskDataSize < 0) {
      usable = false;
      break;
    }
    TCopyRun& last = copyRuns_.back();
    if (last.Disk + last.Size == field.DiskOffset && last.Memory + last.Size == field.MemoryOffset)
      last.Size += field.DiskDataSize;
    else
      copyRuns_.push_back(TCopyRun{field.DiskOffset, field.MemoryOffset, field.DiskDataSize});
  }
  copyRunsUsable_ = usable;
  copyRunsOf_ = &defs;
  copyRunsStamp_ = defs.Stamp();
}

void TCrvDiskRecordManager::GetRecord(Int32 sessionID, TCrvNavigationRecord& nav) {
  CheckLayout();
  auto found = [&](const TCrvRecordID& id) {
    nav.RecordID = id;
    nav.Result = grrOK;
    nav.Bof = false;
    nav.Eof = false;
  };
  // After a read: a page taken from the last read is kept again as it was; otherwise the
  // navigation holds the page, or it is kept for the next read.
  auto keepAfterRead = [&](TPageHold& hold, TCrvPage* reused) {
    if (reused)
      keptRead_.Page = reused;
    else if (nav.Hold)
      Keep(nav, sessionID, hold);
    else
      KeepReadPage(sessionID, hold);
  };
  auto firstOfPage = [&](Int32 pageNo, Int32 readCode) {
    TPageHold hold(pageManager_);
    FetchRecordPage(sessionID, pageNo, hold);
    TCrvSmallRecordPage view = View(hold.Page);
    TCrvRecordID id;
    view.GetFirstRecord(id);
    ReadInto(view, id, nav.RecordBuffer, readCode);
    found(id);
    keepAfterRead(hold, nullptr);
  };
  auto lastOfPage = [&](Int32 pageNo, Int32 readCode) {
    TPageHold hold(pageManager_);
    FetchRecordPage(sessionID, pageNo, hold);
    TCrvSmallRecordPage view = View(hold.Page);
    TCrvRecordID id;
    view.GetLastRecord(id);
    ReadInto(view, id, nav.RecordBuffer, readCode);
    found(id);
  };
  auto fromLast = [&]() {
    Int32 pageNo = -1;
    if (pageIndex_->LastPage(sessionID, pageNo))
      lastOfPage(pageNo, 20147);
    else
      nav.Result = grrBof;
  };

  if (RecordCount == 0) {
    nav.Result = grrEof;
    return;
  }
  if (nav.Bof) {
    if (nav.Mode == grmCurrent) {
      nav.Result = grrNotFound;
    } else if (nav.Mode == grmPrior) {
      nav.Result = grrBof;
    } else {
      Int32 pageNo = -1;
      if (pageIndex_->FirstPage(sessionID, pageNo))
        firstOfPage(pageNo, 20145);
      else
        nav.Result = grrEof;
    }
    return;
  }
  if (nav.Eof) {
    if (nav.Mode == grmCurrent)
      nav.Result = grrNotFound;
    else if (nav.Mode == grmNext)
      nav.Result = grrEof;
    else
      fromLast();
    return;
  }

  const TCrvRecordID current = nav.RecordID;
  // The current record's page for a read: the one the navigation holds, the one the last read
  // kept (handed out as reused), or fetched now. Null when the table no longer owns it.
  auto pageOfCurrent = [&](TPageHold& hold, TCrvPage*& reused,
                           std::optional<TCrvSmallRecordPage>& fetched) -> const TCrvSmallRecordPage* {
    TKeptPage* kept = KeptPage(nav, sessionID, current.PageNo);
    reused = kept || nav.Hold ? nullptr : TakeKeptReadPage(sessionID, current.PageNo);
    if (kept) return &kept->View;
    if (!reused && !FetchOwnedPage(sessionID, current.PageNo, hold)) return nullptr;
    fetched.emplace(reused ? reused : hold.Page, recordsPerPage_, diskRecordSize_);
    return &*fetched;
  };
  switch (nav.Mode) {
    case grmNext: {
      nav.Result = grrEof;
      TPageHold hold(pageManager_);
      TCrvPage* reused = nullptr;
      std::optional<TCrvSmallRecordPage> fetched;
      const TCrvSmallRecordPage* view = pageOfCurrent(hold, reused, fetched);
      if (!view) return;
      TCrvRecordID id = current;
      if (view->GetNextRecord(id)) {
        ReadInto(*view, id, nav.RecordBuffer, 20145);
        found(id);
        keepAfterRead(hold, reused);
        return;
      }
      hold.Release();
      Int32 next = -1;
      if (IndexPageAfter(sessionID, current.PageNo, next)) firstOfPage(next, 20146);
      return;
    }
    case grmPrior: {
      nav.Result = grrNotFound;
      {
        TPageHold hold(pageManager_);
        if (FetchOwnedPage(sessionID, current.PageNo, hold)) {
          nav.Result = grrBof;
          TCrvSmallRecordPage view = View(hold.Page);
          TCrvRecordID id = current;
          if (view.GetPriorRecord(id)) {
            ReadInto(view, id, nav.RecordBuffer, 20147);
            found(id);
            return;
          }
          hold.Release();
          Int32 prior = -1;
          if (IndexPageBefore(sessionID, current.PageNo, prior)) lastOfPage(prior, 20148);
        }
      }
      // A position on a page the table no longer owns continues from the end.
      if (nav.Result == grrNotFound) fromLast();
      return;
    }
    default: {
      nav.Result = grrNotFound;
      // A read by id within a scan (through an index, say) finds the next record on the page
      // the read before kept as often as not: rows stored near each other in key order.
      TPageHold hold(pageManager_);
      TCrvPage* reused = nullptr;
      std::optional<TCrvSmallRecordPage> fetched;
      const TCrvSmallRecordPage* view = pageOfCurrent(hold, reused, fetched);
      if (!view) return;
      if (!view->IsSlotUsed(current.SlotNo)) {
        if (reused) keptRead_.Page = reused;
        return;
      }
      ReadInto(*view, current, nav.RecordBuffer, 20145);
      found(current);
      keepAfterRead(hold, reused);
      return;
    }
  }
}

void TCrvDiskRecordManager::PrefetchRecord(Int32, const TCrvRecordID& recordID) {
  if (pageManager_->MultiUser || recordsPerPage_ <= 0 || recordID.PageNo < 0 || recordID.SlotNo >= recordsPerPage_)
    return;
  const TCrvPage* page = pageManager_->SharedCache().Find(recordID.PageNo);
  if (!page || !page->Buffer) return;
  // Only addresses are computed: a hint for a page that is gone meanwhile costs nothing.
  const Byte* buffer = page->Buffer;
  const std::size_t data = pageManager_->PageHeaderSize;
  const std::size_t bitmap = static_cast<std::size_t>((recordsPerPage_ + 7) / 8);
  const Byte* slot = buffer + data + bitmap + static_cast<std::size_t>(recordID.SlotNo) * diskRecordSize_;
  __builtin_prefetch(buffer);
  __builtin_prefetch(buffer + data + recordID.SlotNo / 8);
  __builtin_prefetch(slot);
  __builtin_prefetch(slot + diskRecordSize_ - 1);
}

int TCrvDiskRecordManager::CompareRecordIDs(const TCrvRecordID& a, const TCrvRecordID& b) {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.SlotNo != b.SlotNo) return a.SlotNo < b.SlotNo ? -1 : 1;
  return 0;
}

Int64 TCrvDiskRecordManager::GetRecordPosition(Int32, const TCrvRecordID&) { return RecordCount / 2; }

}  // namespace crv
