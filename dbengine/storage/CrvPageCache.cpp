#include "dbengine/storage/CrvPageCache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "framework/rtl/Finally.h"

namespace crv {

using namespace byteorder;

// ---- TCrvPage -------------------------------------------------------------------------------

namespace {
// Page objects of every manager and thread draw from one sequence, so that a serial never
// names two objects (one freed and another made at its address).
std::atomic<std::uint64_t> contentSerials{0};
}  // namespace

TCrvPage::TCrvPage(TCrvPageManager* pageManager) : PageManager(pageManager) { NewContentSerial(); }

void TCrvPage::NewContentSerial() { ContentSerial = contentSerials.fetch_add(1, std::memory_order_relaxed) + 1; }

void TCrvPage::Renew() {
  FreeBuffer();
  OwnsBuffer = true;
  PageNo = -1;
  Modified = false;
  UseCount = 0;
  List = nullptr;
  ListStamp = 0;
  UsedBefore = nullptr;
  UsedAfter = nullptr;
  Owner = -1;
  Loaded = false;
  Encrypt = true;
  SessionVersions.clear();
  // Whatever a view learnt of the bytes of the object's previous page is not taken for
  // this one's.
  NewContentSerial();
}

TCrvPage::~TCrvPage() {
  try {
    FreeBuffer();
  } catch (...) {
  }
}


void TCrvPage::InitHeader() {
  if (!Buffer || HeaderSize() < kCrvPageHeaderSize) return;
  Byte* h = Buffer;
  std::memcpy(h, "CRVP", 4);
  PutI32(h + kCrvPageHeaderCounterOffset, 0);
  PutU16(h + kCrvPageHeaderTypeOffset, 0);
  PutI32(h + kCrvPageHeaderNextOffset, -1);
  PutI32(h + 14, 0);
  std::memset(h + 18, 0, 4);
  PutI32(h + 22, -1);
  PutI32(h + 26, -1);
  PutU16(h + 30, 0);
}

void TCrvPage::AllocateBuffer() {
  FreeBuffer();
  Buffer = static_cast<Byte*>(MemoryManager.AllocMem(PageSize()));
  bufferSize_ = PageSize();
  OwnsBuffer = true;
  InitHeader();
}

void TCrvPage::FreeBuffer() {
  if (Buffer && OwnsBuffer) MemoryManager.FreeAndNil(Buffer);
  Buffer = nullptr;
  bufferSize_ = 0;
}

void TCrvPage::SetBuffer(Byte* buffer, bool owns, Int32 size) {
  if (Buffer != buffer) FreeBuffer();
  Buffer = buffer;
  OwnsBuffer = owns;
  bufferSize_ = buffer ? size : 0;
}

void TCrvPage::ResizeBuffer(Int32 n) {
  if (!Buffer) throw ECrvException(20038, u"Invalid page buffer. Buffer is Nil");
  if (n < PageSize()) throw ECrvException(20039, u"Invalid page modification");
  if (OwnsBuffer) {
    if (n != BufferSize()) MemoryManager.Realloc(Buffer, n, true);
  } else {
    // A store's own buffer is never grown behind its back: the page takes a private copy,
    // which the store copies back when the page is written.
    auto* copy = static_cast<Byte*>(MemoryManager.AllocMem(n));
    std::memcpy(copy, Buffer, PageSize());
    Buffer = copy;
    OwnsBuffer = true;
  }
  bufferSize_ = n;
}

void TCrvPage::Refresh() {
  // Only the disk store in multi-user mode can hold an outdated copy; it re-reads through
  // IsCachedPageCurrent / ReadPage of its own.
}

Word TCrvPage::GetPageType() const {
  return Buffer && HeaderSize() >= kCrvPageHeaderSize ? GetU16(Buffer + kCrvPageHeaderTypeOffset) : 0;
}
void TCrvPage::SetPageType(Word type) {
  if (Buffer && HeaderSize() >= kCrvPageHeaderSize) PutU16(Buffer + kCrvPageHeaderTypeOffset, type);
}
Int32 TCrvPage::GetChangeCounter() const {
  return Buffer && HeaderSize() >= kCrvPageHeaderSize ? GetI32(Buffer + kCrvPageHeaderCounterOffset) : 0;
}
void TCrvPage::SetChangeCounter(Int32 counter) {
  if (Buffer && HeaderSize() >= kCrvPageHeaderSize) PutI32(Buffer + kCrvPageHeaderCounterOffset, counter);
}

// ---- TCrvSortedPageList ---------------------------------------------------------------------

TCrvSortedPageList::TCrvSortedPageList() = default;

void TCrvSortedPageList::SetCount(Int32 count) {
  // The capacity is the policy's bookkeeping; the vectors keep their own storage, so a
  // list that empties and fills again (a session's changed pages at every commit) does not
  // give back and reserve thousands of entries each time.
  if (count == 0) {
    capacity_ = 0;
    return;
  }
  if (count > capacity_) {
    growStep_ = std::min(growStep_ * 2, stepLimit_);
    capacity_ = std::max(count, capacity_ + growStep_);
  } else if (capacity_ - count > shrinkStep_) {
    shrinkStep_ = std::min(shrinkStep_ * 2, stepLimit_);
    capacity_ = count;
  }
}

void TCrvSortedPageList::ShrinkCount(Int32 from, Int32 to) {
  for (Int32 count = from - 1; count >= to; --count) SetCount(count);
}

std::size_t TCrvSortedPageList::SlotOf(Int32 key) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t slot = Home(key, mask);
  while (index_[slot].At != 0 && index_[slot].Key != key) slot = (slot + 1) & mask;
  return slot;
}

void TCrvSortedPageList::IndexEntry(std::size_t position) const {
  const Item& item = items_[position];
  IndexSlot& slot = index_[SlotOf(item.Key)];
  if (slot.At != 0 && items_[static_cast<std::size_t>(slot.At - 1)].Added > item.Added) return;
  slot = IndexSlot{item.Key, static_cast<Int32>(position + 1)};
}

void TCrvSortedPageList::ClearSlot(std::size_t slot) const {
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = slot;
  index_[hole] = IndexSlot{0, 0};
  for (std::size_t next = (hole + 1) & mask; index_[next].At != 0; next = (next + 1) & mask) {
    const std::size_t home = Home(index_[next].Key, mask);
    // An entry whose home lies cyclically after the hole, up to its own slot, is reached
    // without passing the hole: it stays. Any other moves into the hole.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    index_[hole] = index_[next];
    index_[next] = IndexSlot{0, 0};
    hole = next;
  }
}

void TCrvSortedPageList::Reindex() const {
  std::size_t size = 16;
  while (size < items_.size() * 2 + 2) size *= 2;
  index_.assign(size, IndexSlot{0, 0});
  for (std::size_t i = 0; i < items_.size(); ++i) IndexEntry(i);
}

void TCrvSortedPageList::Sort() const {
  std::sort(items_.begin(), items_.end(),
            [](const Item& a, const Item& b) { return a.Key != b.Key ? a.Key < b.Key : a.Added > b.Added; });
  sorted_ = true;
  Reindex();
}

void TCrvSortedPageList::RemoveAt(std::size_t position, std::size_t slot) {
  const Int32 key = items_[position].Key;
  const bool indexed = index_[slot].At == static_cast<Int32>(position + 1);
  if (indexed) ClearSlot(slot);
  const std::size_t last = items_.size() - 1;
  if (position != last) {
    // The last entry takes the place: its slot (if it is the one indexed) follows it.
    IndexSlot& lastSlot = index_[SlotOf(items_[last].Key)];
    if (lastSlot.At == static_cast<Int32>(last + 1)) lastSlot.At = static_cast<Int32>(position + 1);
    items_[position] = items_[last];
    sorted_ = false;
  }
  items_.pop_back();
  if (indexed && repeats_ > 0) {
    // Another entry of the number, if any, answers for it now: the latest of them.
    std::size_t best = items_.size();
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].Key == key && (best == items_.size() || items_[i].Added > items_[best].Added)) best = i;
    if (best != items_.size()) {
      IndexEntry(best);
      --repeats_;
    }
  }
}

Int32 TCrvSortedPageList::IndexOf(Int32 key) const {
  SortIfNeeded();
  const auto at = std::lower_bound(items_.begin(), items_.end(), key,
                                   [](const Item& item, Int32 k) { return item.Key < k; });
  return at != items_.end() && at->Key == key ? static_cast<Int32>(at - items_.begin()) : -1;
}

TCrvPage* TCrvSortedPageList::Find(Int32 key, Int32& place) const {
  place = -1;
  const MemoSlot& slot = Memo(key);
  if (slot.Page && slot.Key == key) return slot.Page;
  return Search(key, &place);
}

TCrvPage* TCrvSortedPageList::Search(Int32 key, Int32* place) const {
  if (!items_.empty()) {
    const Int32 at = index_[SlotOf(key)].At;
    if (at != 0) {
      TCrvPage* page = items_[static_cast<std::size_t>(at - 1)].Page;
      Memo(key) = MemoSlot{key, page};
      return page;
    }
  }
  if (place) *place = Count();
  return nullptr;
}

void TCrvSortedPageList::Add(TCrvPage* page) { Add(page, -1); }

void TCrvSortedPageList::Add(TCrvPage* page, Int32 /*place*/) {
  const Int32 key = page->PageNo;
  SetCount(Count() + 1);
  // The slot the number has, or the empty one where it goes: the new entry is the latest of
  // its number either way.
  const std::size_t slot = index_.empty() ? 0 : SlotOf(key);
  if (!items_.empty() && index_[slot].At != 0) ++repeats_;
  items_.push_back(Item{key, page, ++added_});
  const std::size_t position = items_.size() - 1;
  // The latest of equal numbers comes first: after one of them the order is lost too.
  if (position > 0 && items_[position - 1].Key >= key) sorted_ = false;
  if (index_.size() < items_.size() * 2 + 2)
    Reindex();  // a larger table, the new entry indexed with the rest
  else
    index_[slot] = IndexSlot{key, static_cast<Int32>(position + 1)};
  if (chained_) {
    // A page that still names a list (this one again) is not chained twice.
    if (page->List == nullptr) {
      page->List = this;
      Chain(page);
    } else {
      ForgetChain();
    }
  }
  page->List = this;
  page->ListStamp = ++stamp_;
  Memo(page->PageNo) = MemoSlot{page->PageNo, page};
  // Bytes change only while a page is modified, and a modified page always moves to a
  // list: to its session's changed pages, and committed, back to the shared cache.
  page->NewContentSerial();
}

void TCrvSortedPageList::Chain(TCrvPage* page) const {
  page->UsedBefore = newest_;
  page->UsedAfter = nullptr;
  if (newest_)
    newest_->UsedAfter = page;
  else
    oldest_ = page;
  newest_ = page;
}

void TCrvSortedPageList::Unchain(TCrvPage* page) const {
  if (page->UsedBefore)
    page->UsedBefore->UsedAfter = page->UsedAfter;
  else
    oldest_ = page->UsedAfter;
  if (page->UsedAfter)
    page->UsedAfter->UsedBefore = page->UsedBefore;
  else
    newest_ = page->UsedBefore;
  page->UsedBefore = nullptr;
  page->UsedAfter = nullptr;
}

void TCrvSortedPageList::ForgetChain() const {
  chained_ = false;
  oldest_ = nullptr;
  newest_ = nullptr;
}

void TCrvSortedPageList::BuildChain() const {
  ForgetChain();
  // Stamps are unique within a list; page numbers order any equal ones all the same.
  std::vector<TCrvPage*> byUse;
  byUse.reserve(items_.size());
  for (const Item& item : items_)
    if (item.Page && item.Page->List == this) byUse.push_back(item.Page);
  std::sort(byUse.begin(), byUse.end(), [](const TCrvPage* a, const TCrvPage* b) {
    return a->ListStamp != b->ListStamp ? a->ListStamp < b->ListStamp : a->PageNo < b->PageNo;
  });
  for (TCrvPage* page : byUse) Chain(page);
  chained_ = true;
}

void TCrvSortedPageList::Delete(Int32 key) {
  if (Count() == 0) throw ECrvException(20165, u"TSortedPageList.Delete - no elements in array!");
  const std::size_t slot = SlotOf(key);
  const Int32 at = index_[slot].At;
  if (at == 0) {
    throw ECrvException(20166, u"TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {key, Count()});
  }
  TCrvPage* page = items_[static_cast<std::size_t>(at - 1)].Page;
  Leaves(page);
  if (page && page->List == this) page->List = nullptr;
  ForgetMemo(key);
  Removed();
  RemoveAt(static_cast<std::size_t>(at - 1), slot);
  SetCount(Count());
}

void TCrvSortedPageList::DeleteKeys(std::vector<Int32> keys) {
  if (keys.empty()) return;
  if (items_.empty()) throw ECrvException(20165, u"TSortedPageList.Delete - no elements in array!");
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Every number is looked up before the list changes, so a refused call leaves it whole.
  for (const Int32 key : keys) {
    if (index_[SlotOf(key)].At == 0) {
      throw ECrvException(20166, u"TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                          {key, Count()});
    }
  }
  const Int32 before = Count();
  Removed();
  for (const Int32 key : keys) {
    const std::size_t slot = SlotOf(key);
    const Int32 at = index_[slot].At;
    TCrvPage* page = items_[static_cast<std::size_t>(at - 1)].Page;
    Leaves(page);
    if (page && page->List == this) page->List = nullptr;
    ForgetMemo(key);
    RemoveAt(static_cast<std::size_t>(at - 1), slot);
  }
  ShrinkCount(before, Count());
}

void TCrvSortedPageList::DeleteFirst(Int32 n) {
  n = std::clamp<Int32>(n, 0, Count());
  if (n == 0) return;
  SortIfNeeded();
  Removed();
  // The pages may be gone already: the chain is made afresh when next asked for.
  ForgetChain();
  for (Int32 i = 0; i < n; ++i) ForgetMemo(items_[static_cast<std::size_t>(i)].Key);
  items_.erase(items_.begin(), items_.begin() + n);
  // Numbers listed more than once may now be listed once: counted afresh.
  repeats_ = 0;
  for (std::size_t i = 1; i < items_.size(); ++i)
    if (items_[i].Key == items_[i - 1].Key) ++repeats_;
  Reindex();
  SetCount(Count());
}

void TCrvSortedPageList::Touch(TCrvPage* page) {
  // Every read of a cached page ends here: the page found through the memo (its number
  // was looked up a moment ago) is not searched for again.
  if (!page || page->List != this || Find(page->PageNo) != page) throw ECrvException(20167, u"Page not found");
  // Already the most recently used page (a scan's rows one after another on it): the order
  // of use stays as it is, without a new stamp to note.
  if (page->ListStamp == stamp_) return;
  page->ListStamp = ++stamp_;
  if (chained_) {
    Unchain(page);
    Chain(page);
  }
}

TCrvPage* TCrvSortedPageList::LeastRecentlyUsed() const {
  if (!chained_) BuildChain();
  return oldest_;
}

void TCrvSortedPageList::Clear() {
  Removed();
  for (const Item& item : items_)
    if (item.Page && item.Page->List == this) item.Page->List = nullptr;
  items_.clear();
  index_.clear();
  sorted_ = true;
  repeats_ = 0;
  memo_.fill(MemoSlot{});
  ForgetChain();
}

// ---- TCrvPageManager ------------------------------------------------------------------------

// The shared cache holds at most one page per 64 KB of free memory (an eighth of it with
// pages of 8 KB) and at most 32,768 pages. A bound of 1,000 pages (8 MB of 8 KB pages) held
// the tables of a hundred thousand rows whole but not those of a million: every look-up
// in those then read its index and record pages from the file again, and took two to
// three times as long, though its plan reads no more pages.
namespace {
constexpr Int64 kMostCachedPages = 32768;
}  // namespace

TCrvPageManager::TCrvPageManager()
    : MaxCachedPages(
          static_cast<Int32>(std::min<Int64>(MemoryManager.GetAvailableMemory() / 65536, kMostCachedPages))),
      random_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              reinterpret_cast<std::uintptr_t>(this)) {
  if (random_ == 0) random_ = 0x9E3779B97F4A7C15ull;
  NoteShapeChange();
}

namespace {
std::atomic<std::uint64_t> gShapeEpochs{0};
}  // namespace

void TCrvPageManager::NoteShapeChange() { shapeEpoch_ = gShapeEpochs.fetch_add(1, std::memory_order_relaxed) + 1; }

TCrvPageManager::~TCrvPageManager() {
  std::vector<TCrvPage*> pages;
  for (auto& session : sessions_) {
    for (Int32 i = 0; i < session->ChangedPages.Count(); ++i) pages.push_back(session->ChangedPages.Items(i));
    session->ChangedPages.Clear();
  }
  for (Int32 i = 0; i < cache_.Count(); ++i) pages.push_back(cache_.Items(i));
  cache_.Clear();
  for (TCrvPage* page : pages) delete page;
  FreeSpareBuffers();
  for (TCrvPage* page : sparePages_) delete page;
}

void TCrvPageManager::FreeSpareBuffers() {
  for (Byte*& buffer : spareBuffers_) {
    try {
      MemoryManager.FreeAndNil(buffer);
    } catch (...) {
    }
  }
  spareBuffers_.clear();
}

Byte* TCrvPageManager::TakeSpareBuffer() {
  if (spareBuffers_.empty()) return nullptr;
  Byte* buffer = spareBuffers_.back();
  spareBuffers_.pop_back();
  return buffer;
}

void TCrvPageManager::SetPageSizes(Word pageSize, Word headerSize) {
  if (pageSize != PageSize) FreeSpareBuffers();
  PageSize = pageSize;
  PageHeaderSize = headerSize;
  PageDataSize = static_cast<Word>(pageSize - headerSize);
}

Int32 TCrvPageManager::GetPageCount() { return PageCount; }
bool TCrvPageManager::IsCachedPageCurrent(Int32, TCrvPage*) { return false; }
void TCrvPageManager::RememberPageVersion(Int32, TCrvPage*) {}
void TCrvPageManager::LoadFromStream(fw::TStream&) {}
void TCrvPageManager::SaveToStream(fw::TStream&) {}

TCrvPageManager::TSessionPages* TCrvPageManager::FindSession(Int32 sessionID) const {
  // Asked at every page access and release, nearly always for the session asked last.
  if (lastSession_ && lastSession_->SessionID == sessionID) return lastSession_;
  for (const auto& session : sessions_)
    if (session->SessionID == sessionID) {
      lastSession_ = session.get();
      return lastSession_;
    }
  return nullptr;
}

TCrvPageManager::TSessionPages& TCrvPageManager::FindOrAddSession(Int32 sessionID) {
  if (TSessionPages* found = FindSession(sessionID)) return *found;
  sessions_.push_back(std::make_unique<TSessionPages>());
  sessions_.back()->SessionID = sessionID;
  return *sessions_.back();
}

Int32 TCrvPageManager::ChangedPageCount(Int32 sessionID) const {
  const TSessionPages* session = FindSession(sessionID);
  return session ? session->ChangedPages.Count() : 0;
}

Int32 TCrvPageManager::NextChangeCounter() {
  // xorshift64*: any spread of values will do; the counter only tells copies apart.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return static_cast<Int32>(((random_ * 0x2545F4914F6CDD1Dull) >> 33) % 0x3FFFFFFF);
}

void TCrvPageManager::DeletePage(TCrvPage* page) {
  if (!page) return;
  if (KeepSpareBuffers && page->PageManager == this) {
    // Only a buffer of exactly the page size of this manager's own kind is kept.
    if (page->Buffer && page->OwnsBuffer && page->BufferSize() == PageSize && spareBuffers_.size() < kSpareBuffers) {
      spareBuffers_.push_back(page->Buffer);
      page->Buffer = nullptr;
    }
    if (sparePages_.size() < kSparePages) {
      page->Renew();
      sparePages_.push_back(page);
      return;
    }
  }
  delete page;
}

TCrvPage* TCrvPageManager::NewPageObject() {
  if (sparePages_.empty()) return new TCrvPage(this);
  TCrvPage* page = sparePages_.back();
  sparePages_.pop_back();
  return page;
}

void TCrvPageManager::DropCachedPage(Int32 pageNo) {
  TCrvPage* cached = cache_.Find(pageNo);
  if (!cached) return;
  cache_.Delete(pageNo);
  // A page still in use stays with its user, outside every list; ReleasePage frees it.
  if (cached->UseCount == 0) DeletePage(cached);
}

std::vector<TCrvPage*> TCrvPageManager::TakeListed(TCrvSortedPageList& list, const std::vector<Int32>& keys) {
  std::vector<Int32> listed;
  std::vector<TCrvPage*> pages;
  for (const Int32 key : keys) {
    TCrvPage* page = list.Find(key);
    if (!page) continue;
    listed.push_back(key);
    pages.push_back(page);
  }
  list.DeleteKeys(std::move(listed));
  return pages;
}

void TCrvPageManager::DropCachedPages(const std::vector<Int32>& keys) {
  // A page still in use stays with its user, outside every list; ReleasePage frees it.
  for (TCrvPage* cached : TakeListed(cache_, keys))
    if (cached->UseCount == 0) DeletePage(cached);
}

void TCrvPageManager::DropSharedCache() {
  NoteShapeChange();
  std::vector<Int32> keys;
  keys.reserve(static_cast<std::size_t>(cache_.Count()));
  for (Int32 i = 0; i < cache_.Count(); ++i) keys.push_back(cache_.Keys(i));
  DropCachedPages(keys);
  FreeSpareBuffers();
}

void TCrvPageManager::ScheduleFreePage(Int32 sessionID, Int32 pageNo) {
  SessionPages(sessionID).FreedPages.Append(pageNo);
}

TCrvPage* TCrvPageManager::AddNewPage(Int32 sessionID, Word pageType) {
  TSessionPages& session = SessionPages(sessionID);
  std::unique_ptr<TCrvPage> page(NewPageObject());
  AllocatePage(page.get());
  if (page->PageNo == -1) throw ECrvException(20064, u"Invalid page number");
  page->UseCount = 1;
  page->Modified = true;
  page->Loaded = false;
  if (PageHeaderSize > 0) {
    page->SetPageType(pageType);
    page->SetChangeCounter(NextChangeCounter());
  }
  page->Owner = sessionID;
  // A copy of a page freed earlier and now handed out again is stale.
  DropCachedPage(page->PageNo);
  if (TCrvPage* stale = session.ChangedPages.Find(page->PageNo)) {
    session.ChangedPages.Delete(page->PageNo);
    if (stale->UseCount == 0) DeletePage(stale);
  }
  session.ChangedPages.Add(page.get());
  session.NewPages.Append(page->PageNo);
  ++session.PagesInUse;
  return page.release();
}

TCrvPage* TCrvPageManager::GetPage(Int32 sessionID, Int32 pageNo, bool checkCurrent, Word expectedType) {
  if (sessionID == -1) throw ECrvException(20186, u"Invalid Session ID");
  // Another process may have changed any page meanwhile.
  if (MultiUser) NoteShapeChange();
  TSessionPages& session = SessionPages(sessionID);
  TCrvPage* page = session.ChangedPages.Find(pageNo);
  if (!page) {
    Int32 place = -1;
    page = cache_.Find(pageNo, place);
    if (page) {
      if (checkCurrent && !IsCachedPageCurrent(sessionID, page)) {
        page->Refresh();
        RememberPageVersion(sessionID, page);
      }
    } else {
      std::unique_ptr<TCrvPage> fresh(NewPageObject());
      fresh->PageNo = pageNo;
      fresh->Owner = sessionID;
      bool read = false;
      try {
        read = ReadPage(fresh.get());
      } catch (...) {
        read = false;
      }
      // A page that could not be read never enters the cache: a later request reads
      // again instead of serving its buffer.
      if (!read) {
        throw ECrvException(20299, u"Error reading database file page. Page No: %d, type %d",
                            {pageNo, static_cast<Int32>(expectedType)});
      }
      page = fresh.release();
      cache_.Add(page, place);
      if (!SuppressPageChecks && PageHeaderSize > 0 && expectedType != kCrvPageTypeAny &&
          page->GetPageType() != expectedType) {
        throw ECrvException(20153, u"Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                            {static_cast<Int32>(expectedType), static_cast<Int32>(page->GetPageType())});
      }
      RememberPageVersion(sessionID, page);
    }
  }
  if (page->UseCount > 0 && page->Owner != sessionID) throw ECrvException(20090, u"Page is used by other session");
  page->Owner = sessionID;
  if (page->UseCount == 0) ++session.PagesInUse;
  ++page->UseCount;
  return page;
}

void TCrvPageManager::ReleasePage(TCrvPage* page) {
  if (!page) return;
  if (page->UseCount > 0 && --page->UseCount == 0) {
    TSessionPages& holder = SessionPages(page->Owner);
    if (holder.PagesInUse > 0) --holder.PagesInUse;
  }
  if (page->UseCount == 0) page->Loaded = false;
  if (page->UseCount == 0 && page->List == nullptr) {
    // Its cached place was taken while it was in use (a commit or a new page of the
    // same number); a change made meanwhile still belongs to its session.
    TSessionPages& session = SessionPages(page->Owner);
    if (page->Modified && !session.ChangedPages.Find(page->PageNo))
      session.ChangedPages.Add(page);
    else
      DeletePage(page);
    return;
  }
  if (page->UseCount == 0 && page->List == &cache_) {
    if (page->Modified) {
      cache_.Delete(page->PageNo);
      SessionPages(page->Owner).ChangedPages.Add(page);
    } else {
      cache_.Touch(page);
    }
  }
  if (page->List != &cache_ || cache_.Count() <= MaxCachedPages) return;
  TCrvPage* oldest = cache_.LeastRecentlyUsed();
  if (oldest && oldest->UseCount == 0) {
    cache_.Delete(oldest->PageNo);
    DeletePage(oldest);
  }
}

void TCrvPageManager::CommitSessionPages(Int32 sessionID) {
  NoteShapeChange();
  // Every post commits: the shared cache is searched for pages the session still holds
  // only when it holds any, so a commit costs the session's own changed pages alone.
  TSessionPages* session = FindSession(sessionID);
  if (!session) return;  // a session that never took a page holds none
  if (session->PagesInUse > 0 &&
      cache_.AnyPage([&](const TCrvPage* page) { return page->Owner == sessionID && page->UseCount > 0; }))
    throw ECrvException(20152, u"Some session pages not released");
  // Nothing is written when a changed page is still in use.
  for (Int32 i = 0; i < session->ChangedPages.Count(); ++i)
    if (session->ChangedPages.Items(i)->UseCount > 0) throw ECrvException(20152, u"Some session pages not released");

  // The freed pages' copies leave the changed list and the shared cache together once the
  // numbers are freed: taken off one by one, a dropped index of tens of thousands of pages
  // would move the rest of both lists once per page. Should the store refuse a number, the
  // copies of the numbers freed before it go as they would have gone one by one.
  Int32 freed = 0;
  auto dropFreedCopies = [&] {
    std::vector<Int32> keys;
    keys.reserve(static_cast<std::size_t>(freed));
    for (Int32 i = 0; i < freed; ++i) keys.push_back(session->FreedPages[i]);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (TCrvPage* changed : TakeListed(session->ChangedPages, keys)) DeletePage(changed);
    DropCachedPages(keys);
  };
  // A store that takes a failed commit back keeps the frees and the new pages until the
  // commit is whole: the frees are made again by the next attempt, the new pages are
  // returned by a rollback.
  const bool whole = UndoesFailedCommits();
  try {
    for (; freed < session->FreedPages.Count(); ++freed) FreePage(session->FreedPages[freed]);
  } catch (...) {
    dropFreedCopies();
    throw;
  }
  dropFreedCopies();
  if (!whole) {
    session->FreedPages.SetSize(0);
    session->NewPages.SetSize(0);
  }

  // The pages are written in page-number order and leave the changed list together at the
  // end: taking each off the front would move the rest of the list once per page, which
  // grows with the square of a large transaction's page count. Should a write fail, the
  // pages written so far leave the list and the rest stay for a later attempt (all stay,
  // as they were, with a store that takes the commit back).
  TCrvSortedPageList& changed = session->ChangedPages;
  Int32 written = 0;
  fw::TFinally dropWritten([&] { changed.DeleteFirst(written); });
  // Pages that were written go to the shared cache (while there is room).
  Int32 settled = 0;
  bool sealed = false;
  auto settle = [&] {
    if (whole && !sealed) return;
    for (; settled < written; ++settled) {
      TCrvPage* page = changed.Items(settled);
      page->Modified = false;
      page->List = nullptr;
      // The committed page is the current one: any other cached copy of its number goes.
      DropCachedPage(page->PageNo);
      if (cache_.Count() < MaxCachedPages)
        cache_.Add(page);
      else
        DeletePage(page);
    }
  };
  const Int32 batchSize = std::max<Int32>(WriteBatchSize(), 1);
  std::vector<TCrvPage*> batch;
  while (written < changed.Count()) {
    // A batch ends before the first page that must not be written; that page raises once
    // the pages before it are written, as it would written one by one.
    batch.clear();
    for (Int32 i = written; i < changed.Count() && static_cast<Int32>(batch.size()) < batchSize; ++i) {
      TCrvPage* page = changed.Items(i);
      if (!page->Modified || page->UseCount > 0) break;
      batch.push_back(page);
    }
    if (batch.empty()) {
      const TCrvPage* page = changed.Items(written);
      if (!page->Modified) throw ECrvException(20085, u"Invalid page");
      throw ECrvException(20086, u"Cannot write used page");
    }
    try {
      WritePages(batch.data(), static_cast<Int32>(batch.size()), written);
    } catch (...) {
      if (whole) {
        // Written or not, every page is still the session's change: the file has them
        // back as they were.
        written = 0;
        throw;
      }
      settle();
      throw;
    }
    settle();
  }
  try {
    SealCommit();
  } catch (...) {
    if (whole) written = 0;
    throw;
  }
  sealed = true;
  if (whole) {
    settle();
    session->FreedPages.SetSize(0);
    session->NewPages.SetSize(0);
  }
}

void TCrvPageManager::WritePages(TCrvPage* const* pages, Int32 n, Int32& written) {
  for (Int32 i = 0; i < n; ++i) {
    WritePage(pages[i]);
    ++written;
  }
}

void TCrvPageManager::RollbackSessionPages(Int32 sessionID) {
  NoteShapeChange();
  TSessionPages* session = FindSession(sessionID);
  if (!session) return;
  for (Int32 i = 0; i < session->ChangedPages.Count(); ++i) {
    const TCrvPage* page = session->ChangedPages.Items(i);
    if (!page->Modified) throw ECrvException(20087, u"Invalid index page");
    if (page->UseCount > 0) throw ECrvException(20088, u"Cannot remove used page");
  }
  // All leave the list in one pass rather than one at a time from its front.
  std::vector<Int32> keys;
  std::vector<TCrvPage*> pages;
  for (Int32 i = 0; i < session->ChangedPages.Count(); ++i) {
    keys.push_back(session->ChangedPages.Keys(i));
    pages.push_back(session->ChangedPages.Items(i));
  }
  session->ChangedPages.DeleteKeys(std::move(keys));
  for (TCrvPage* page : pages) DeletePage(page);
  // The pages the transaction took go back to the free space. One that cannot (a full disk
  // refuses the write that marks it freed, after a commit given up for that very reason)
  // stays marked used: space only, which a compaction takes back. The rollback itself has
  // put every page back as it was and does not fail on it.
  for (Int32 i = 0; i < session->NewPages.Count(); ++i) {
    try {
      FreePage(session->NewPages[i]);
    } catch (const ECrvException&) {
    }
  }
  session->FreedPages.SetSize(0);
  session->NewPages.SetSize(0);
}

void TCrvPageManager::CheckAllCommitted() const {
  for (const auto& session : sessions_)
    if (session->ChangedPages.Count() > 0) throw ECrvException(20097, u"Cannot free non-commited pages");
}

}  // namespace crv
