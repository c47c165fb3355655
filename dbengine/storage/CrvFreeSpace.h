// Free space of a database file. PFS pages (page free space) hold one bit per page, EAM
// pages (extent allocation map) two bits per extent of consecutive pages, so that a free
// page is found without reading every PFS page. Both kinds lie among the ordinary pages at
// fixed positions, are read and written straight through the disk page manager (outside
// every session and the shared cache) and are never enciphered.
//
// With D the page data size, E the pages per extent: a PFS page describes S = 8 * D pages
// and lies at k * S; an EAM page describes T = 4 * D * E pages and lies at k * T, or one
// page further when a PFS page takes that place.
#pragma once

#include <map>
#include <vector>

#include "dbengine/storage/CrvPageCache.h"
#include "framework/rtl/Objects.h"

namespace crv {

class TCrvDiskPageManager;

// The free-space page types.
inline constexpr Word kCrvPageTypeEAM = 2;
inline constexpr Word kCrvPageTypePFS = 3;

class TCrvDatabaseFreeSpaceManager : public fw::TObject {
 public:
  // Takes the pages per extent, the last used page and the page count from the page
  // manager's in-memory header, the page data size from the page manager.
  explicit TCrvDatabaseFreeSpaceManager(TCrvDiskPageManager* pageManager);

  // Under the database lock (20231 when it is not obtained): a free page, or a new one at
  // the end of the file; marked used; the header's page count and last used page are
  // written back.
  Int32 AllocatePage();
  // Under the database lock (20232): marks the page free, lowers the last used page and
  // shrinks the file when at least one grow step of free pages lies at its end.
  void FreePage(Int32 pageNo);

  bool IsSystemPage(Int32 pageNo) const {
    // Asked at every page access: the pages before the first span's end but the first two
    // are settled without dividing.
    if (pageNo > 1 && pageNo < plainBelow_) return false;
    return IsSystemPageDivided(pageNo);
  }
  // 30434 "Cannot delete PFS or EAM page. PageNo=%d" for a free-space page.
  void CheckNotSystemPage(Int32 pageNo) const;
  // The PFS bit; false without reading when the page's PFS page lies above the last used
  // page.
  bool IsPageUsed(Int32 pageNo);
  // 30430 for a page outside the file, 30425 "Page: %d already used", 30427 "Page: %d
  // already free".
  void SetPageUsed(Int32 pageNo, bool used);
  // Recomputes the EAM value of the page's extent (30431 outside the file).
  void UpdateExtentState(Int32 pageNo);
  void MarkPage(Int32 pageNo, bool used);
  // 6 for an empty file, else max(page count div 10, pages per extent).
  Int32 GrowStep() const;

  // The copies of the header taken at the start of the last allocation or release.
  Int32 GetLastUsedPage() const { return lastUsedPage_; }
  Int32 GetPageCount() const { return pageCount_; }
  Int32 PagesPerExtent() const { return pagesPerExtent_; }
  Int32 PFSSpan() const { return pfsSpan_; }            // S
  Int32 ExtentsPerEAMPage() const { return eamExtents_; }  // X
  Int32 EAMSpan() const { return eamSpan_; }            // T
  // The page number of PFS page k / EAM page k.
  Int32 PFSPageNo(Int32 k) const;
  Int32 EAMPageNo(Int32 k) const;

  // Not used here: the disk database data sets it, the record pages consult it.
  bool RepairMode = false;
  // Set while no other process can change the file (opened exclusively, or a single-user
  // connection that holds every session slot): the header and the free-space pages are
  // then kept in memory after their first read. Every change is still written to the file
  // at once, as without it.
  void SetSoleWriter(bool value);
  bool SoleWriter() const { return soleWriter_; }

 private:
  class TFreeSpacePage;

  void ReadHeaderState();
  void WriteHeaderState();
  Int32 FindFreePage();
  Int32 FindFreeInEAM(Int32 eamIndex);
  Int32 GrowAndAllocate();
  Int32 FindLastUsedPage();
  void ShrinkFile();
  void CreateSpacePage(Int32 pageNo, Word pageType);

  TCrvDiskPageManager* pageManager_;
  Int32 pagesPerExtent_;
  Int32 lastUsedPage_;
  Int32 pageCount_;
  Int32 pfsSpan_;
  Int32 eamExtents_;
  Int32 eamSpan_;
  // Below both the first PFS span's end and the first EAM span's end only pages 0 and 1
  // are free-space pages.
  Int32 plainBelow_;
  bool IsSystemPageDivided(Int32 pageNo) const;
  // The file grew during this allocation: the header must be written back.
  bool headerExtended_ = false;
  bool soleWriter_ = false;
  // Free-space pages as last read or written, by page number (only while soleWriter_).
  std::map<Int32, std::vector<Byte>> spacePages_;
};

}  // namespace crv
