#include "dbengine/storage/CrvFreeSpace.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvDiskPageManager.h"

namespace crv {

using namespace byteorder;

// A free-space page read straight from the file into a page object of its own (outside
// every session and the shared cache); Flush writes it back when the caller changed it.
// While the process is the file's sole writer each page is read once and then worked on in
// memory; a page whose write failed is forgotten, so that the file is asked again.
class TCrvDatabaseFreeSpaceManager::TFreeSpacePage {
 public:
  TFreeSpacePage(TCrvDatabaseFreeSpaceManager& owner, Int32 pageNo, Word pageType, Int32 nativeCode)
      : owner_(owner), pageManager_(owner.pageManager_), page_(owner.pageManager_) {
    page_.PageNo = pageNo;
    page_.Owner = -2;
    const std::size_t size = pageManager_->PageSize;
    auto kept = owner_.soleWriter_ ? owner_.spacePages_.find(pageNo) : owner_.spacePages_.end();
    if (kept == owner_.spacePages_.end() || kept->second.size() != size) {
      if (!pageManager_->ReadPage(&page_)) {
        throw ECrvException(20299, u"Error reading database file page. Page No: %d, type %d",
                            {pageNo, static_cast<int>(pageType)});
      }
      CheckPageType(page_.GetPageType(), pageType, nativeCode);
      if (!owner_.soleWriter_) return;
      std::vector<Byte>& image = owner_.spacePages_[pageNo];
      image.assign(page_.Buffer, page_.Buffer + size);
      kept = owner_.spacePages_.find(pageNo);
    }
    CheckPageType(GetU16(kept->second.data() + kCrvPageHeaderTypeOffset), pageType, nativeCode);
    page_.SetBuffer(kept->second.data(), false, static_cast<Int32>(size));
  }
  ~TFreeSpacePage() { page_.SetBuffer(nullptr, false, 0); }
  TFreeSpacePage(const TFreeSpacePage&) = delete;
  TFreeSpacePage& operator=(const TFreeSpacePage&) = delete;

  Byte* Data() { return page_.Data(); }
  Int32 DataSize() const { return page_.DataSize(); }
  // Notes that a byte of the data changed.
  void Changed() { changed_ = true; }
  void Flush() {
    if (!changed_) return;
    try {
      pageManager_->WritePage(&page_);
    } catch (...) {
      if (!page_.OwnsBuffer) {
        page_.SetBuffer(nullptr, false, 0);
        owner_.spacePages_.erase(page_.PageNo);
      }
      throw;
    }
    changed_ = false;
  }

 private:
  TCrvDatabaseFreeSpaceManager& owner_;
  TCrvDiskPageManager* pageManager_;
  TCrvPage page_;
  bool changed_ = false;
};

namespace {

// Releases the database lock on every path; writes the header state back first.
template <class F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  ~TScopeExit() { f_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F f_;
};

// The first byte at or after from whose mask bits are not all set (size when there is
// none). Every allocation looks for the first free page from the start of a map, which is
// all full in a growing file: eight bytes are tested at a time.
Int32 SkipFullBytes(const Byte* data, Int32 from, Int32 size, Byte mask) {
  const std::uint64_t m = 0x0101010101010101ull * mask;
  Int32 i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if ((word & m) != m) break;
  }
  while (i < size && (data[i] & mask) == mask) ++i;
  return i;
}

}  // namespace

TCrvDatabaseFreeSpaceManager::TCrvDatabaseFreeSpaceManager(TCrvDiskPageManager* pageManager)
    : pageManager_(pageManager),
      pagesPerExtent_(std::max<Int32>(1, pageManager->GetHeader().PagesPerExtent)),
      lastUsedPage_(pageManager->GetHeader().LastUsedPage),
      pageCount_(pageManager->GetHeader().PageCount),
      pfsSpan_(8 * pageManager->PageDataSize),
      eamExtents_(4 * pageManager->PageDataSize),
      eamSpan_(eamExtents_ * pagesPerExtent_),
      plainBelow_(std::min(pfsSpan_, eamSpan_)) {}

Int32 TCrvDatabaseFreeSpaceManager::GrowStep() const {
  return pageCount_ == 0 ? 6 : std::max(pageCount_ / 10, pagesPerExtent_);
}

bool TCrvDatabaseFreeSpaceManager::IsSystemPageDivided(Int32 pageNo) const {
  if (pageNo < 0) return false;
  // Asked at every page access: the remainder by the PFS span settles most numbers.
  const Int32 pfsRest = pageNo % pfsSpan_;
  if (pfsRest == 0) return true;
  if (pageNo % eamSpan_ == 0) return true;
  return pageNo >= 1 && pfsRest == 1 && (pageNo - 1) % eamSpan_ == 0;
}

void TCrvDatabaseFreeSpaceManager::CheckNotSystemPage(Int32 pageNo) const {
  if (IsSystemPage(pageNo)) throw ECrvException(30434, u"Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
}

Int32 TCrvDatabaseFreeSpaceManager::PFSPageNo(Int32 k) const { return k * pfsSpan_; }

Int32 TCrvDatabaseFreeSpaceManager::EAMPageNo(Int32 k) const {
  const Int64 at = static_cast<Int64>(k) * eamSpan_;
  return static_cast<Int32>(at % pfsSpan_ == 0 ? at + 1 : at);
}

void TCrvDatabaseFreeSpaceManager::SetSoleWriter(bool value) {
  soleWriter_ = value;
  spacePages_.clear();
  pageManager_->ForgetWrittenImages();
}

void TCrvDatabaseFreeSpaceManager::ReadHeaderState() {
  // Only this process changes the header of a file it writes alone: its copy is current.
  if (!soleWriter_) pageManager_->ReadHeader();
  lastUsedPage_ = pageManager_->GetHeader().LastUsedPage;
  pageCount_ = pageManager_->GetHeader().PageCount;
}

void TCrvDatabaseFreeSpaceManager::WriteHeaderState() {
  TCrvDatabaseHeader& header = pageManager_->Header();
  if (header.LastUsedPage == lastUsedPage_ && header.PageCount == pageCount_ && !headerExtended_) return;
  header.LastUsedPage = lastUsedPage_;
  header.PageCount = pageCount_;
  pageManager_->WriteHeader(true);
  headerExtended_ = false;
}

// ---- Allocation ------------------------------------------------------------------------------

Int32 TCrvDatabaseFreeSpaceManager::AllocatePage() {
  if (!pageManager_->LockDatabase()) throw ECrvException(20231, u"Database is locked");
  bool stateRead = false;
  auto unlock = [&] {
    // The header goes back also after a failure: a file grown meanwhile keeps its pages.
    if (stateRead) {
      try {
        WriteHeaderState();
      } catch (...) {
      }
    }
    try {
      pageManager_->UnlockDatabase();
    } catch (...) {
    }
  };
  TScopeExit<decltype(unlock)> exit(unlock);
  headerExtended_ = false;
  ReadHeaderState();
  stateRead = true;
  Int32 result = FindFreePage();
  if (result == -1) result = GrowAndAllocate();
  lastUsedPage_ = std::max(lastUsedPage_, result);
  stateRead = false;
  WriteHeaderState();
  return result;
}

Int32 TCrvDatabaseFreeSpaceManager::FindFreePage() {
  if (lastUsedPage_ == -1) return -1;
  const Int32 lastEAM = std::max(pageCount_ - 1, 0) / eamSpan_;
  Int32 result = FindFreeInEAM(lastEAM);
  for (Int32 k = 0; result == -1 && k < lastEAM; ++k) result = FindFreeInEAM(k);
  if (result != -1) MarkPage(result, true);
  return result;
}

Int32 TCrvDatabaseFreeSpaceManager::FindFreeInEAM(Int32 eamIndex) {
  Int64 extent = -1;
  {
    TFreeSpacePage eam(*this, EAMPageNo(eamIndex), kCrvPageTypeEAM, 30423);
    const Byte* data = eam.Data();
    // A byte whose extents all have their full bit (the high bit of each pair) set offers
    // none.
    const Int32 i = SkipFullBytes(data, 0, eam.DataSize(), 0xAA);
    if (i < eam.DataSize()) {
      for (int pair = 0; pair < 4; ++pair) {
        if (((data[i] >> (2 * pair)) & 2) == 0) {
          extent = static_cast<Int64>(eamIndex) * eamExtents_ + 4 * i + pair;
          break;
        }
      }
    }
  }
  if (extent < 0) return -1;
  const Int64 p = extent * pagesPerExtent_ / pfsSpan_;
  Int64 q = ((extent + 1) * pagesPerExtent_ - 1) / pfsSpan_;
  if (p * pfsSpan_ >= pageCount_) return -1;
  while (q * pfsSpan_ >= pageCount_) --q;
  if (q < p) return -1;
  Int64 found = -1;
  for (Int64 k = p; k <= q; ++k) {
    TFreeSpacePage pfs(*this, static_cast<Int32>(k * pfsSpan_), kCrvPageTypePFS, 30423);
    const Byte* data = pfs.Data();
    const Int32 i = SkipFullBytes(data, 0, pfs.DataSize(), 0xFF);
    if (i < pfs.DataSize()) {
      int bit = 0;
      while (data[i] & (1 << bit)) ++bit;
      found = k * pfsSpan_ + 8 * i + bit;
    }
  }
  return found >= 0 && found < pageCount_ ? static_cast<Int32>(found) : -1;
}

void TCrvDatabaseFreeSpaceManager::CreateSpacePage(Int32 pageNo, Word pageType) {
  TCrvPage page(pageManager_);
  page.PageNo = pageNo;
  page.Owner = -2;
  page.AllocateBuffer();
  page.SetPageType(pageType);
  page.Data()[0] = 1;
  spacePages_.erase(pageNo);
  pageManager_->WritePage(&page);
  if (soleWriter_) spacePages_[pageNo].assign(page.Buffer, page.Buffer + pageManager_->PageSize);
}

Int32 TCrvDatabaseFreeSpaceManager::GrowAndAllocate() {
  const bool empty = lastUsedPage_ == -1;
  const Int32 oldPFS = empty ? -1 : std::max(pageCount_ - 1, 0) / pfsSpan_;
  const Int32 oldEAM = empty ? -1 : std::max(pageCount_ - 1, 0) / eamSpan_;

  // A writer killed between marking a page used and writing the header leaves the page
  // marked beyond the last used page (and page count) the header names: such a page is
  // passed over.
  Int32 candidate = lastUsedPage_ + 1;
  while (IsSystemPage(candidate) || (PFSPageNo(candidate / pfsSpan_) < pageCount_ && IsPageUsed(candidate)))
    ++candidate;
  const Int32 lastUsedBefore = lastUsedPage_;
  lastUsedPage_ = candidate;

  Int32 n = GrowStep();
  if (candidate >= pageCount_ + n) n = candidate - pageCount_ + 1;
  while (IsSystemPage(pageCount_ + n - 1)) ++n;
  const Int32 oldPageCount = pageCount_;
  try {
    pageManager_->ExtendFile(n);
  } catch (...) {
    // The file did not grow: the header must never name a last used page beyond its count.
    lastUsedPage_ = lastUsedBefore;
    throw;
  }
  pageCount_ = pageManager_->GetHeader().PageCount;
  headerExtended_ = true;

  std::vector<Int32> newPFS;
  std::vector<Int32> newEAM;
  try {
    const Int32 lastPFS = (pageCount_ - 1) / pfsSpan_;
    if (lastPFS != oldPFS || empty)
      for (Int32 k = oldPFS + 1; k <= lastPFS; ++k) {
        CreateSpacePage(PFSPageNo(k), kCrvPageTypePFS);
        newPFS.push_back(PFSPageNo(k));
      }
    const Int32 lastEAM = (pageCount_ - 1) / eamSpan_;
    if (lastEAM != oldEAM || empty)
      for (Int32 k = oldEAM + 1; k <= lastEAM; ++k) {
        CreateSpacePage(EAMPageNo(k), kCrvPageTypeEAM);
        newEAM.push_back(EAMPageNo(k));
      }
    // A growth taken back may have left the bit of its map page set (in the map of the old
    // part, which stays): it names this same page.
    for (Int32 pageNo : newEAM)
      if (!IsPageUsed(pageNo)) SetPageUsed(pageNo, true);
    for (Int32 pageNo : newPFS) UpdateExtentState(pageNo);
    MarkPage(candidate, true);
  } catch (...) {
    // A free-space page of the grown part that did not reach the file (a full disk) would
    // leave the header counting pages no map describes: the file goes back to its size,
    // and the header to its count. Bits set meanwhile in maps of the old part name pages
    // beyond the count, which a later growth passes over.
    try {
      for (const Int32 pageNo : newPFS) spacePages_.erase(pageNo);
      for (const Int32 pageNo : newEAM) spacePages_.erase(pageNo);
      pageManager_->CutGrowth(oldPageCount);
      pageCount_ = oldPageCount;
      lastUsedPage_ = pageManager_->GetHeader().LastUsedPage;
      headerExtended_ = false;
    } catch (...) {
    }
    throw;
  }
  return candidate;
}

// ---- Release ---------------------------------------------------------------------------------

void TCrvDatabaseFreeSpaceManager::FreePage(Int32 pageNo) {
  CheckNotSystemPage(pageNo);
  if (!pageManager_->LockDatabase()) throw ECrvException(20232, u"Database is locked");
  bool stateRead = false;
  auto unlock = [&] {
    if (stateRead) {
      try {
        WriteHeaderState();
      } catch (...) {
      }
    }
    try {
      pageManager_->UnlockDatabase();
    } catch (...) {
    }
  };
  TScopeExit<decltype(unlock)> exit(unlock);
  headerExtended_ = false;
  ReadHeaderState();
  stateRead = true;
  if (pageNo < 0 || pageNo >= pageCount_) {
    throw ECrvException(30430, u"Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, pageCount_});
  }
  // Other processes holding a copy of the page see that it is gone.
  pageManager_->WritePageCounter(pageNo, kCrvFreedPageCounter);
  MarkPage(pageNo, false);
  lastUsedPage_ = FindLastUsedPage();
  ShrinkFile();
  stateRead = false;
  WriteHeaderState();
}

Int32 TCrvDatabaseFreeSpaceManager::FindLastUsedPage() {
  if (lastUsedPage_ == -1) return -1;
  for (Int32 k = std::max(pageCount_ - 1, 0) / pfsSpan_; k >= 0; --k) {
    TFreeSpacePage pfs(*this, PFSPageNo(k), kCrvPageTypePFS, 30432);
    const Byte* data = pfs.Data();
    for (Int32 i = pfs.DataSize() - 1; i >= 0; --i) {
      if (data[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!(data[i] & (1 << bit))) continue;
        const Int64 pageNo = static_cast<Int64>(k) * pfsSpan_ + 8 * i + bit;
        if (!IsSystemPage(static_cast<Int32>(pageNo))) return static_cast<Int32>(pageNo);
      }
    }
  }
  return -1;
}

void TCrvDatabaseFreeSpaceManager::ShrinkFile() {
  const Int32 tail = pageCount_ - lastUsedPage_ - 1;
  const Int32 step = GrowStep();
  if (tail < step) return;
  // The header the truncation writes carries the new last used page as well.
  pageManager_->Header().LastUsedPage = lastUsedPage_;
  spacePages_.clear();
  pageManager_->TruncatePages(tail / step * step);
  pageCount_ = pageManager_->GetHeader().PageCount;
}

// ---- Bits ------------------------------------------------------------------------------------

bool TCrvDatabaseFreeSpaceManager::IsPageUsed(Int32 pageNo) {
  const Int32 pfsPage = pageNo / pfsSpan_ * pfsSpan_;
  if (pageNo < 0 || pfsPage > lastUsedPage_) return false;
  TFreeSpacePage pfs(*this, pfsPage, kCrvPageTypePFS, 30430);
  const Int32 bit = pageNo % pfsSpan_;
  return (pfs.Data()[bit / 8] & (1 << (bit % 8))) != 0;
}

void TCrvDatabaseFreeSpaceManager::SetPageUsed(Int32 pageNo, bool used) {
  if (pageNo < 0 || pageNo >= pageCount_)
    throw ECrvException(30430, u"Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, pageCount_});
  TFreeSpacePage pfs(*this, pageNo / pfsSpan_ * pfsSpan_, kCrvPageTypePFS, 30424);
  const Int32 bit = pageNo % pfsSpan_;
  Byte& b = pfs.Data()[bit / 8];
  const Byte mask = static_cast<Byte>(1 << (bit % 8));
  if (used) {
    if (b & mask) throw ECrvException(30425, u"Page: %d already used", {pageNo});
    b = static_cast<Byte>(b | mask);
  } else {
    if (!(b & mask)) throw ECrvException(30427, u"Page: %d already free", {pageNo});
    b = static_cast<Byte>(b & ~mask);
  }
  pfs.Changed();
  pfs.Flush();
}

void TCrvDatabaseFreeSpaceManager::UpdateExtentState(Int32 pageNo) {
  if (pageNo < 0 || pageNo >= pageCount_)
    throw ECrvException(30431, u"Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, pageCount_});
  const Int32 extent = pageNo / pagesPerExtent_;
  Int32 used = 0;
  Int32 free = 0;
  const Int64 first = static_cast<Int64>(extent) * pagesPerExtent_;
  // As IsPageUsed page by page, but an extent's pages (nearly always in one PFS page) are
  // read from that page once.
  std::unique_ptr<TFreeSpacePage> pfs;
  Int64 pfsPageNo = -1;
  for (Int64 p = first; p < first + pagesPerExtent_ && (used == 0 || free == 0); ++p) {
    const Int64 pfsPage = p / pfsSpan_ * pfsSpan_;
    bool pageUsed = false;
    if (pfsPage <= lastUsedPage_) {
      if (pfsPage != pfsPageNo) {
        pfs = std::make_unique<TFreeSpacePage>(*this, static_cast<Int32>(pfsPage), kCrvPageTypePFS, 30430);
        pfsPageNo = pfsPage;
      }
      const Int64 bit = p % pfsSpan_;
      pageUsed = (pfs->Data()[bit / 8] & (1 << (bit % 8))) != 0;
    }
    if (pageUsed)
      ++used;
    else
      ++free;
  }
  const Byte value = used > 0 && free == 0 ? 3 : 1;
  TFreeSpacePage eam(*this, EAMPageNo(pageNo / eamSpan_), kCrvPageTypeEAM, 30428);
  const Int32 i = extent % eamExtents_;
  Byte& b = eam.Data()[i / 4];
  const int shift = 2 * (i % 4);
  const Byte changed = static_cast<Byte>((b & ~(3 << shift)) | (value << shift));
  if (changed == b) return;
  b = changed;
  eam.Changed();
  eam.Flush();
}

void TCrvDatabaseFreeSpaceManager::MarkPage(Int32 pageNo, bool used) {
  SetPageUsed(pageNo, used);
  UpdateExtentState(pageNo);
}

}  // namespace crv
