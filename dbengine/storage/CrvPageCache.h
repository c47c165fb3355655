// The base of every page store of the engine (database file, MEMORY and TEMP stores): one
// page in memory, the sorted page list behind the shared cache and the per-session change
// lists, the base of views over one page, and the page manager that gives every engine
// session a private view of the pages it changes until it commits or rolls back.
//
// None of these operations takes a lock: every caller holds the owning database data's
// critical section, so one thread at a time works on a manager. Between sessions of one
// process a page's use count and owner keep it to one session at a time (20090).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/CrvWorkTypes.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Types.h"

namespace fw {
class TStream;
}

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::Word;

class TCrvPageManager;
class TCrvSortedPageList;

// Page header of database file pages (the first PageHeaderSize bytes of a page; stores
// without headers have none): "CRVP", change counter, page type, next page of an internal
// file, CRC, cipher id, owning table, reserved fields.
inline constexpr Int32 kCrvPageHeaderSize = 40;
inline constexpr Int32 kCrvPageHeaderCounterOffset = 4;
inline constexpr Int32 kCrvPageHeaderTypeOffset = 8;
inline constexpr Int32 kCrvPageHeaderNextOffset = 10;
// Page types the engine's own code asks for; 255 accepts any type.
inline constexpr Word kCrvPageTypeIndex = 12;
inline constexpr Word kCrvPageTypeAny = 255;

// The table version under which a session last validated a page (the disk store's table
// pages cache); indexed by session id + 2.
struct TCrvSessionPageVersion {
  Int32 Version = 0;
  bool Valid = false;
};

// One page in memory.
class TCrvPage : public fw::TObject {
 public:
  explicit TCrvPage(TCrvPageManager* pageManager);
  // Frees the buffer when the page owns it.
  ~TCrvPage() override;
  TCrvPage(const TCrvPage&) = delete;
  TCrvPage& operator=(const TCrvPage&) = delete;

  // The initial header of a database file page (nothing for stores without headers).
  void InitHeader();
  // A zero-filled buffer of page size bytes from the engine memory manager, then
  // InitHeader. A buffer the page already owns is freed first.
  void AllocateBuffer();
  void FreeBuffer();
  // Makes the buffer n bytes long so that a page can hold one entry beyond its size for
  // a moment: 20038 "Invalid page buffer. Buffer is Nil" without a buffer, 20039 "Invalid
  // page modification" for n below the page size. A borrowed buffer is not touched: the
  // page gets an owned copy instead.
  void ResizeBuffer(Int32 n);
  // Brings a cached page up to date with the store (the disk store in multi-user mode).
  void Refresh();

  Byte* Header() const { return Buffer; }
  Word HeaderSize() const;
  Word PageSize() const;
  Byte* Data() const { return Buffer ? Buffer + HeaderSize() : nullptr; }
  Word DataSize() const { return static_cast<Word>(PageSize() - HeaderSize()); }
  // Header fields (0 / nothing without a header).
  Word GetPageType() const;
  void SetPageType(Word type);
  Int32 GetChangeCounter() const;
  void SetChangeCounter(Int32 counter);
  // Bytes of the buffer: the page size unless the buffer was enlarged (a store that sets
  // Buffer itself hands over a page-size buffer).
  Int32 BufferSize() const { return Buffer ? (bufferSize_ > 0 ? bufferSize_ : PageSize()) : 0; }
  // Points the page at a buffer it does not own (a store that keeps its pages in memory)
  // or hands it one it owns; the previous owned buffer is freed.
  void SetBuffer(Byte* buffer, bool owns, Int32 size);

  // A new number for this object's current bytes: given at creation, whenever the page
  // joins a list (a change joins its session's changed pages; committed, it joins the shared
  // cache) and at every refresh from the store. While the page is not Modified, the same
  // serial means the same bytes, so a view may keep what it learnt of them (the offsets
  // of a BLOB page's values) instead of walking the page again on every read.
  void NewContentSerial();
  // Back to the state of a page object just made for its manager, without a buffer: the
  // manager hands out an object it freed instead of making one.
  void Renew();

  TCrvPageManager* PageManager;
  std::uint64_t ContentSerial = 0;
  Int32 PageNo = -1;
  Byte* Buffer = nullptr;
  bool OwnsBuffer = true;
  bool Modified = false;
  Int32 UseCount = 0;
  TCrvSortedPageList* List = nullptr;
  // The stamp of the page's last use in List (set by List alone): a use is noted without
  // searching the list for the page.
  Int64 ListStamp = 0;
  // The pages of List used just before and just after this one, while List keeps its
  // order of use (set by List alone).
  TCrvPage* UsedBefore = nullptr;
  TCrvPage* UsedAfter = nullptr;
  Int32 Owner = -1;
  bool Loaded = false;
  bool Encrypt = true;
  std::vector<TCrvSessionPageVersion> SessionVersions;

 private:
  Int32 bufferSize_ = 0;
};

// Pages in ascending page-number order, each with an access stamp for least-recently used
// eviction. Owns none of its pages: the page manager frees them.
//
// A full shared cache adds a page and takes another off for every page it reads, each at
// any place of the number order: the pages are found through a hash of their numbers and
// stored in the order they came, and put in number order only when asked for by position
// (Items, Keys, IndexOf, DeleteFirst), so that the reads move nothing. A number listed twice
// answers with the page added last, as the one placed first among its equals.
class TCrvSortedPageList : public fw::TObject {
 public:
  TCrvSortedPageList();
  TCrvSortedPageList(const TCrvSortedPageList&) = delete;
  TCrvSortedPageList& operator=(const TCrvSortedPageList&) = delete;

  // Inserts the page at its number's position with a new stamp; the page's List becomes
  // this list.
  void Add(TCrvPage* page);
  // 20165 "TSortedPageList.Delete - no elements in array!" on an empty list, 20166
  // "TSortedPageList.Delete - element not found, key = %d, itemCount = %d" for a missing
  // key. The page object stays alive; its List is cleared when it was this list.
  void Delete(Int32 key);
  // Takes the first n entries off the list at once. The pages are not looked at: the
  // caller has already given each a place elsewhere (or freed it) and set its List.
  void DeleteFirst(Int32 n);
  // Takes the pages of these numbers (in any order, repeats counted once) off the list in
  // one pass, each as Delete would: a commit or a rollback of tens of thousands of pages
  // must not move the rest of the list once per page. 20165 on an empty list, 20166 for a
  // number the list does not hold, both before anything changes.
  void DeleteKeys(std::vector<Int32> keys);
  TCrvPage* Find(Int32 key) const {
    // Asked at every page access and release (of a session's changed pages too, nearly
    // always none): an empty list, or a page found or added a moment ago, is answered here.
    if (items_.empty()) return nullptr;
    const MemoSlot& slot = Memo(key);
    if (slot.Page && slot.Key == key) return slot.Page;
    return Search(key, nullptr);
  }
  // Find, which also gives a place (not below zero) when the list holds no page of that
  // number (-1 otherwise), for Add to take.
  TCrvPage* Find(Int32 key, Int32& place) const;
  // Add; the place Find gave is no longer needed (kept for its callers).
  void Add(TCrvPage* page, Int32 place);
  Int32 IndexOf(Int32 key) const;
  // A new stamp; 20167 "Page not found" for a page not in the list.
  void Touch(TCrvPage* page);
  // The smallest stamp (the first in page-number order among equal stamps); null when
  // empty.
  TCrvPage* LeastRecentlyUsed() const;
  void Clear();

  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  // Grows whenever a page leaves the list (Delete, DeleteKeys, DeleteFirst, Clear): while it
  // stays the same, a page seen in the list is still in it, and so still alive.
  std::uint64_t Removals() const { return removals_; }
  TCrvPage* Items(Int32 i) const {
    SortIfNeeded();
    return items_[static_cast<std::size_t>(i)].Page;
  }
  Int32 Keys(Int32 i) const {
    SortIfNeeded();
    return items_[static_cast<std::size_t>(i)].Key;
  }
  // Whether any listed page passes the test, the pages taken in any order: the questions
  // that need no order do not sort the list.
  template <class TTest>
  bool AnyPage(TTest test) const {
    for (const Item& item : items_)
      if (test(static_cast<const TCrvPage*>(item.Page))) return true;
    return false;
  }
  Int32 Capacity() const { return capacity_; }

 private:
  struct Item {
    Int32 Key;
    TCrvPage* Page;
    // Order of addition: among entries of one number the latest comes first.
    std::uint64_t Added;
  };
  // The engine's growth policy (TCrvIntegerArray's): growing past the capacity doubles
  // the growth step up to the limit, shrinking far below it doubles the shrink step.
  void SetCount(Int32 count);
  // The policy's steps as a removal of one entry at a time from `from` down to `to`
  // entries would leave them.
  void ShrinkCount(Int32 from, Int32 to);

  // The pages found or added last, by the low bits of their numbers: the pages a session
  // works on over and over (an index's root and last leaf, the page being filled) are found
  // without a look-up. A slot holds a page only while the list does.
  struct MemoSlot {
    Int32 Key = -1;
    TCrvPage* Page = nullptr;
  };
  static constexpr Int32 kMemoSlots = 64;
  MemoSlot& Memo(Int32 key) const { return memo_[static_cast<std::size_t>(key & (kMemoSlots - 1))]; }
  void ForgetMemo(Int32 key) {
    MemoSlot& slot = Memo(key);
    if (slot.Key == key) slot = MemoSlot{};
  }

  // Find past the memo: the hash look-up, noting the page found in the memo.
  TCrvPage* Search(Int32 key, Int32* place) const;
  // Puts the entries in number order (the latest first among equal numbers) when they are
  // not, and indexes them again.
  void SortIfNeeded() const {
    if (!sorted_) Sort();
  }
  void Sort() const;

  // The hash index: for every number listed, the position of its entry that comes first
  // (position + 1; 0 an empty slot) beside the number itself, open addressing over a
  // power-of-two table that is at most half full. A probe compares the numbers in the table
  // alone: a full cache adds and drops a page at every read, and going to the entries for
  // their numbers costs a load from anywhere in them at each step of a probe.
  struct IndexSlot {
    Int32 Key;
    Int32 At;
  };
  static std::size_t Home(Int32 key, std::size_t mask) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key)) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  // The slot of the number, or the empty slot where it would go.
  std::size_t SlotOf(Int32 key) const;
  // Indexes the entry at position, unless an entry of its number added later is indexed.
  void IndexEntry(std::size_t position) const;
  // Empties a slot, moving later entries of its probe run back so that each stays
  // reachable from its home slot.
  void ClearSlot(std::size_t slot) const;
  // A table for count entries, everything indexed afresh.
  void Reindex() const;
  // Takes the entry at position off: the last entry takes its position; a number listed
  // more than once gets its next entry indexed. slot is the index slot of the entry's
  // number.
  void RemoveAt(std::size_t position, std::size_t slot);

  mutable std::vector<Item> items_;
  mutable std::vector<IndexSlot> index_;
  mutable bool sorted_ = true;
  // Entries added while their number was listed already (a count that only errs high).
  Int32 repeats_ = 0;
  std::uint64_t added_ = 0;
  mutable std::array<MemoSlot, kMemoSlots> memo_{};
  // Any page may have left.
  void Removed() { ++removals_; }

  // The shared cache asks for its least recently used page at every release once it is
  // full: the listed pages are chained in their order of use (oldest first), so that a use
  // moves one page to the end of the chain and the oldest is at its head, whatever the
  // number of pages. The chain is kept only for a list that was asked once (the session
  // lists never are), and is made afresh from the stamps when it cannot be trusted (pages
  // taken off the list without being looked at).
  void Chain(TCrvPage* page) const;
  void Unchain(TCrvPage* page) const;
  // Drops the chain; the next question makes it again.
  void ForgetChain() const;
  void BuildChain() const;
  // Takes a page that leaves the list out of the chain: a page that no longer names this
  // list as its own may be chained elsewhere, so the chain is made afresh instead.
  void Leaves(TCrvPage* page) {
    if (!chained_) return;
    if (page && page->List == this)
      Unchain(page);
    else
      ForgetChain();
  }
  mutable TCrvPage* oldest_ = nullptr;
  mutable TCrvPage* newest_ = nullptr;
  mutable bool chained_ = false;
  Int32 capacity_ = 0;
  Int32 growStep_ = 1000;
  Int32 shrinkStep_ = 1000;
  Int32 stepLimit_ = 10000;
  Int64 stamp_ = 0;
  std::uint64_t removals_ = 0;
};

// A view over one page (the B-tree pages are such views).
class TCrvPageController : public fw::TObject {
 public:
  explicit TCrvPageController(TCrvPage* page = nullptr) : Page(page) {}

  Int32 GetPageNo() const { return Page->PageNo; }
  void SetPageNo(Int32 pageNo) { Page->PageNo = pageNo; }
  Word GetPageSize() const { return Page->PageSize(); }
  void SetModified() { Page->Modified = true; }
  Byte* GetData() const { return Page->Data(); }
  Word GetDataSize() const { return Page->DataSize(); }
  void ResizeBuffer(Int32 n) { Page->ResizeBuffer(n); }

  TCrvPage* Page;
};

// The common base of the page stores. Sessions are engine session ids (-2 the system
// session, -1 invalid); every page obtained from GetPage or AddNewPage goes back with
// ReleasePage.
class TCrvPageManager : public fw::TObject {
 public:
  TCrvPageManager();
  // Frees every page, committed or not (see CheckAllCommitted).
  ~TCrvPageManager() override;
  TCrvPageManager(const TCrvPageManager&) = delete;
  TCrvPageManager& operator=(const TCrvPageManager&) = delete;

  // ---- Operations (their order is the slot order) ----

  virtual Int32 GetPageCount();
  // Whether a cached page still equals the store's copy for the session (false in the
  // base, which makes GetPage refresh it when asked to check).
  virtual bool IsCachedPageCurrent(Int32 sessionID, TCrvPage* page);
  virtual void RememberPageVersion(Int32 sessionID, TCrvPage* page);
  virtual void LoadFromStream(fw::TStream& stream);
  virtual void SaveToStream(fw::TStream& stream);
  // Gives the page a free page number and an initialised buffer.
  virtual void AllocatePage(TCrvPage* page) = 0;
  // Returns the number to the free space.
  virtual void FreePage(Int32 pageNo) = 0;
  // Fills the page from the store; false on failure.
  virtual bool ReadPage(TCrvPage* page) = 0;
  virtual void WritePage(TCrvPage* page) = 0;
  // Writes n pages in their order as WritePage does each, counting in written those that
  // reached the store (also when it raises part-way). A store that does part of the work
  // for several pages at once (the encryption of a database file's pages) overrides it
  // and WriteBatchSize.
  virtual void WritePages(TCrvPage* const* pages, Int32 n, Int32& written);
  // How many pages a commit hands to WritePages at a time.
  virtual Int32 WriteBatchSize() const { return 1; }
  // The number is freed when the session commits, forgotten when it rolls back.
  virtual void ScheduleFreePage(Int32 sessionID, Int32 pageNo);
  // The session's own changed copy, else the shared cache's, else a fresh read into the
  // cache. 20186 "Invalid Session ID" for -1; 20299 "Error reading database file page.
  // Page No: %d, type %d" when the store cannot read it (nothing stays cached); 20153
  // "Invalid page type. Possible data corruption. Expecting type %d, but found %d" unless
  // expectedType is 255 or SuppressPageChecks is set; 20090 "Page is used by other
  // session".
  virtual TCrvPage* GetPage(Int32 sessionID, Int32 pageNo, bool checkCurrent, Word expectedType);
  // Frees the session's scheduled pages, writes its changed pages and hands them to the
  // shared cache (while there is room; a committed page replaces any other cached copy
  // of its number). 20152 "Some session pages not released" while a page of the session
  // is in use, before anything changes; 20085 "Invalid page" for an unmodified page;
  // 20086 "Cannot write used page".
  // Should it fail part-way, the pages written so far leave the session and the rest stay
  // for a later attempt; a store that takes the whole commit back from its file when it
  // fails (UndoesFailedCommits) keeps the session's changes whole instead, its frees and
  // new pages included, for a rollback or a later attempt from the start.
  virtual void CommitSessionPages(Int32 sessionID);
  virtual bool UndoesFailedCommits() const { return false; }
  // Called once every page of a commit reached the store, before the session lets them
  // go: a store that ends its commits with a write of its own makes it here.
  virtual void SealCommit() {}

  // ---- Shared operations ----

  // A new page of the session (in use, modified); 20064 "Invalid page number" when the
  // store gives no number.
  TCrvPage* AddNewPage(Int32 sessionID, Word pageType);
  void ReleasePage(TCrvPage* page);
  // Frees the session's changed pages, returns the pages it allocated to the store and
  // forgets its scheduled frees. 20087 "Invalid index page", 20088 "Cannot remove used
  // page".
  virtual void RollbackSessionPages(Int32 sessionID);
  // 20097 "Cannot free non-commited pages" when a session still has changed pages (the
  // destructor itself never raises).
  void CheckAllCommitted() const;

  // Grows whenever what a session sees of the pages may change other than through the
  // views it works with (a commit, a rollback, pages shared with other processes) and
  // whenever a tree of the store changes shape (a split, a merge, pages freed): a tree
  // trusts a leaf it remembers only while this stays the same. Unique across the
  // managers of the process, so that a manager made where a freed one was is not taken
  // for it.
  std::uint64_t ShapeEpoch() const { return shapeEpoch_; }
  void NoteShapeChange();

  // What a session has pending.
  Int32 ChangedPageCount(Int32 sessionID) const;
  Int32 CachedPageCount() const { return cache_.Count(); }
  const TCrvSortedPageList& SharedCache() const { return cache_; }

  fw::TCriticalSection Section;  // entered by none of this class's operations
  Int32 MaxCachedPages;
  Word PageSize = 4096;
  Word PageHeaderSize = 0;
  // PageSize - PageHeaderSize.
  Word PageDataSize = 4096;
  Int32 PageCount = 0;
  bool MultiUser = false;
  bool SuppressPageChecks = false;

 protected:
  struct TSessionPages {
    Int32 SessionID;
    TCrvSortedPageList ChangedPages;
    TCrvIntegerArray NewPages{0, 10, 100};
    TCrvIntegerArray FreedPages{0, 10, 100};
    // Pages this session holds (use count above zero), wherever they are kept: a commit
    // looks through the shared cache for them only when there are any.
    Int32 PagesInUse = 0;
  };
  TSessionPages* FindSession(Int32 sessionID) const;
  // Asked at every page access and release, nearly always for the session asked last: that
  // answer is inline.
  TSessionPages& SessionPages(Int32 sessionID) {
    if (lastSession_ && lastSession_->SessionID == sessionID) return *lastSession_;
    return FindOrAddSession(sessionID);
  }
  TSessionPages& FindOrAddSession(Int32 sessionID);
  // Sets the three sizes together.
  void SetPageSizes(Word pageSize, Word headerSize);
  // Empties the shared cache (a store whose file closes): unused pages are freed, a page
  // still in use leaves the cache and goes with its last release.
  void DropSharedCache();
  // A page-size buffer of the engine memory manager that a freed page left behind (its
  // bytes are stale), or null; the caller owns it. Kept only for a store that asks for
  // them by setting KeepSpareBuffers.
  Byte* TakeSpareBuffer();
  bool KeepSpareBuffers = false;
  // A page object of this manager, without a buffer: one a freed page left behind (kept
  // along with the spare buffers) or a new one. The caller owns it.
  TCrvPage* NewPageObject();

 private:
  // Takes the cached page of that number out of the cache: freed when unused, else left
  // to its user, who frees it on release.
  void DropCachedPage(Int32 pageNo);
  // Takes the pages of these numbers (sorted, unique) off the list at once and hands
  // them back; numbers the list does not hold are passed over.
  static std::vector<TCrvPage*> TakeListed(TCrvSortedPageList& list, const std::vector<Int32>& keys);
  // Drops the cached pages of these numbers (sorted, unique) as DropCachedPage does each.
  void DropCachedPages(const std::vector<Int32>& keys);
  void DeletePage(TCrvPage* page);
  Int32 NextChangeCounter();

  TCrvSortedPageList cache_;
  std::uint64_t shapeEpoch_ = 0;
  // Sessions' page lists are made on first use and kept until the manager goes.
  std::vector<std::unique_ptr<TSessionPages>> sessions_;
  mutable TSessionPages* lastSession_ = nullptr;
  std::uint64_t random_;
  // Buffers of freed pages kept for the next reads: a full cache frees a page for every
  // page it reads, and a buffer taken afresh each time costs an allocation, a free and,
  // in a growing heap, the first touch of new memory.
  static constexpr std::size_t kSpareBuffers = 8;
  std::vector<Byte*> spareBuffers_;
  void FreeSpareBuffers();
  // Page objects of freed pages, likewise: a read into a full cache needs one while the
  // release after it frees another.
  static constexpr std::size_t kSparePages = 8;
  std::vector<TCrvPage*> sparePages_;
};

// A page of a manager's shared cache remembered for a session without being held, so that
// a later read may take it without a fetch and a release. The cache may free it at any
// time: it is looked at only while no page has left the cache since. It is then still the
// page it was while it is there under its number, unmodified with the same bytes (its
// content serial), and the session reads the shared pages (it changed none). Never for a
// file shared with other processes, whose pages another process may change.
struct TCrvUnheldPage {
  TCrvPage* Page = nullptr;
  Int32 PageNo = -1;
  Int32 SessionID = -1;
  std::uint64_t ContentSerial = 0;
  std::uint64_t Removals = 0;

  // Whether page, alive, is one that may be remembered: the shared cache's, as in the file.
  static bool Rememberable(const TCrvPageManager& manager, const TCrvPage* page) {
    return !manager.MultiUser && page->List == &manager.SharedCache() && !page->Modified;
  }
  // Remembers page (Rememberable, alive), the cache having had removals removals then.
  void Remember(TCrvPage* page, Int32 sessionID, std::uint64_t removals) {
    Page = page;
    PageNo = page->PageNo;
    SessionID = sessionID;
    ContentSerial = page->ContentSerial;
    Removals = removals;
  }
  // Whether the remembered page is still page pageNo as it was, for sessionID.
  bool Unchanged(const TCrvPageManager& manager, Int32 sessionID, Int32 pageNo) const {
    if (!Page || PageNo != pageNo || SessionID != sessionID || manager.MultiUser) return false;
    const TCrvSortedPageList& cache = manager.SharedCache();
    if (cache.Removals() != Removals) return false;
    return Page->List == &cache && Page->PageNo == pageNo && !Page->Modified && Page->ContentSerial == ContentSerial &&
           manager.ChangedPageCount(sessionID) == 0;
  }
};

// Asked for on every access to a page's data: kept inline.
inline Word TCrvPage::HeaderSize() const { return PageManager ? PageManager->PageHeaderSize : 0; }
inline Word TCrvPage::PageSize() const { return PageManager ? PageManager->PageSize : 0; }

}  // namespace crv
