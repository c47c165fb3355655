// B+-trees over index pages (page type 12) of a page manager: the page layout, and the
// search, insert, split, delete, merge, walk and integrity check shared by the record
// indexes and the page-number indexes. Keys are compared through the tree's key
// reference; positions are key paths. The root keeps its page number for the life of the
// tree: a root split moves its entries into two new pages, and a tree whose root is left
// with one child copies that child back into the root.
//
// Index page data area (little-endian, after the page header):
//   0 u8 root flag, 1 u8 leaf flag, 2 i32 previous page (-1 none), 6 i32 next page (-1
//   none), 10 u8 set when made an empty root leaf, 11 u8 entry record-id flag (0 in a
//   database file; see TCrvBTree::SeparatorIDs),
//   12 u16 key size, 14 u16 entry count, 16 u16 extra header size (always 0), then the
//   entries in key order. A leaf entry is a stored key and the leaf data (a record id, or
//   a 2-byte value in page-number indexes); an inner entry is a key and a child page
//   number (i32), entry i pointing to child i, the key of entry i >= 1 being no greater
//   than the smallest key under child i and no smaller than the largest under child i - 1.
//   Leaves hold (key, leaf data) pairs, equal keys ordered by leaf data; every page of a
//   level is chained to its neighbours in key order.
//
// Pages are obtained per operation and released on every path (also when an error
// passes); no page stays loaded between calls. Every non-root page holds at least one
// entry.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvKeyPath.h"
#include "dbengine/storage/CrvKeyRef.h"
#include "dbengine/storage/CrvPageCache.h"

namespace crv {

class TCrvBTree;
class TCrvBTreePage;

// What a descent looks for: a key and, to settle ties between equal keys, the leaf data
// of the entry (null: by key alone). FromSource: the key was made from the key
// reference's source record, whose whole values settle ties of prefix columns; otherwise
// the leaf data is a record id whose record does.
struct TCrvBTreeSearch {
  const Byte* Key;
  const Byte* Data;
  bool FromSource;
};

// One inner page a descent passed and the child it took.
struct TCrvBTreeStep {
  Int32 PageNo;
  Int32 Entry;
};

// The first and last leaf entries (key + leaf data) under a page; empty for an empty page.
struct TCrvBTreeBounds {
  std::vector<Byte> First, Last;
};

// The part of every tree operation that depends on whether a page is a leaf or an inner
// page. A page owns one controller of each kind and hands an operation to the one that
// matches its leaf flag; an inner page's controller chooses the child and lets the
// child's controller go on. The tree (its key reference, page store, remembered leaf and
// the split and merge steps) is passed along.
class TCrvBTreePageController {
 public:
  explicit TCrvBTreePageController(TCrvBTreePage& page) : Page(page) {}
  virtual ~TCrvBTreePageController() = default;
  TCrvBTreePageController(const TCrvBTreePageController&) = delete;
  TCrvBTreePageController& operator=(const TCrvBTreePageController&) = delete;

  // ---- Operations (their order is the slot order) ----

  // Orders the search pair against entry position of a page whose key equals the search
  // key: a leaf by the entry's leaf data; an inner page by the first entry under the
  // child (or the record id the separator carries).
  virtual int CompareEntryRecordID(TCrvBTree& tree, Int32 sessionID, Int32 position,
                                   const TCrvBTreeSearch& s) const = 0;
  // steps holds the inner pages passed so far; a leaf that overflows splits.
  virtual void InsertEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                           std::vector<TCrvBTreeStep>& steps) = 0;
  // False when the pair is not there; a leaf left underfull merges with a neighbour.
  virtual bool DeleteEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                           std::vector<TCrvBTreeStep>& steps) = 0;
  // Schedules this page (and an inner page's subtree first) for freeing; a kept root
  // stays as an empty leaf. level: the page's depth, bounding a walk through a damaged
  // store.
  virtual void FreePages(TCrvBTree& tree, Int32 sessionID, bool keepRoot, Int32 level) = 0;
  // path holds the pages above this one; levels collects every level's pages in key
  // order and leafLevel the depth of the leaves. Returns the first and last entries.
  virtual TCrvBTreeBounds CheckIntegrity(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                         std::vector<std::vector<Int32>>& levels, Int32& leafLevel) = 0;
  // Pushes the level of each page passed; the whole path when found.
  virtual bool FindEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s, TCrvKeyPath& path) = 0;
  // With leaf, the leaf page the walk ended on is handed over by the inner page above it
  // (the caller hands over a root that is a leaf).
  virtual bool GoFirst(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) = 0;
  virtual bool GoLast(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) = 0;
  // Key and leaf data (either may be null) of the first entry under this page; false when
  // the leaf it leads to is empty. level bounds the walk.
  virtual bool GetFirstEntry(TCrvBTree& tree, Int32 sessionID, Byte* key, Byte* leafData, Int32 level) = 0;

  TCrvBTreePage& Page;
};

class TCrvBTreeLeafController final : public TCrvBTreePageController {
 public:
  using TCrvBTreePageController::TCrvBTreePageController;
  int CompareEntryRecordID(TCrvBTree& tree, Int32 sessionID, Int32 position,
                           const TCrvBTreeSearch& s) const override;
  void InsertEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                   std::vector<TCrvBTreeStep>& steps) override;
  bool DeleteEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                   std::vector<TCrvBTreeStep>& steps) override;
  void FreePages(TCrvBTree& tree, Int32 sessionID, bool keepRoot, Int32 level) override;
  TCrvBTreeBounds CheckIntegrity(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                 std::vector<std::vector<Int32>>& levels, Int32& leafLevel) override;
  bool FindEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s, TCrvKeyPath& path) override;
  bool GoFirst(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) override;
  bool GoLast(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) override;
  bool GetFirstEntry(TCrvBTree& tree, Int32 sessionID, Byte* key, Byte* leafData, Int32 level) override;
};

class TCrvBTreeNodeController final : public TCrvBTreePageController {
 public:
  using TCrvBTreePageController::TCrvBTreePageController;
  int CompareEntryRecordID(TCrvBTree& tree, Int32 sessionID, Int32 position,
                           const TCrvBTreeSearch& s) const override;
  void InsertEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                   std::vector<TCrvBTreeStep>& steps) override;
  bool DeleteEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                   std::vector<TCrvBTreeStep>& steps) override;
  void FreePages(TCrvBTree& tree, Int32 sessionID, bool keepRoot, Int32 level) override;
  TCrvBTreeBounds CheckIntegrity(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                 std::vector<std::vector<Int32>>& levels, Int32& leafLevel) override;
  bool FindEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s, TCrvKeyPath& path) override;
  bool GoFirst(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) override;
  bool GoLast(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) override;
  bool GetFirstEntry(TCrvBTree& tree, Int32 sessionID, Byte* key, Byte* leafData, Int32 level) override;
  // The tree shrinks while the root (this page) has a single child: the child's header and
  // entries are copied into the root, which stays the root, and the child is freed; a root
  // left without entries becomes an empty leaf.
  void CollapseRoot(TCrvBTree& tree, Int32 sessionID);

 private:
  // Loads the child of entry i and lets go of this page: a descent holds two pages at most.
  std::unique_ptr<TCrvBTreePage> Descend(TCrvBTree& tree, Int32 sessionID, Int32 i);
};

// One index page for the length of one step; releases its page when destroyed.
class TCrvBTreePage : public TCrvPageController {
 public:
  static constexpr Int32 kHeaderSize = 18;

  TCrvBTreePage(TCrvBTreeKeyRef* keyRef, TCrvPageManager* pageManager);
  ~TCrvBTreePage() override;
  TCrvBTreePage(const TCrvBTreePage&) = delete;
  TCrvBTreePage& operator=(const TCrvBTreePage&) = delete;
  // Every step through a tree makes and drops one of these: the memory of a few dropped
  // ones is kept for the next instead of going back to the heap each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  void AddPage(Int32 sessionID);
  void LoadPage(Int32 sessionID, Int32 pageNo);
  void ReleasePage();
  void SchedulePageFree(Int32 sessionID);

  bool IsRoot() const { return GetData()[0] != 0; }
  void SetRoot(bool value);
  bool IsLeaf() const { return GetData()[1] != 0; }
  void SetLeaf(bool value);
  Int32 GetPrevPage() const;
  void SetPrevPage(Int32 pageNo);
  Int32 GetNextPage() const;
  void SetNextPage(Int32 pageNo);
  Word GetKeySize() const;
  Int32 GetCount() const;
  void SetCount(Int32 count);
  Word GetExtraHeaderSize() const;

  Int32 GetEntrySize() const;
  Byte* EntryKey(Int32 i) const;
  Byte* EntryData(Int32 i) const;
  Int32 GetChild(Int32 i) const;
  void SetEntryKey(Int32 i, const Byte* key);
  // Inner entries that carry the record id of the entry they separate at (after the
  // child page number).
  bool HasSeparatorIDs() const { return GetData()[11] != 0; }
  void SetSeparatorIDs(bool value);
  Byte* EntrySeparatorID(Int32 i) const { return EntryData(i) + 4; }
  // Key (and, when both pages carry them, record id) of inner entry j of source.
  void CopySeparator(Int32 i, const TCrvBTreePage& source, Int32 j);

  // Root 0, leaf 0, links -1, key size, count and extra header size 0.
  void Clear();
  // An empty root leaf with the tree's key size.
  void InitRootLeaf();
  // Inserts an entry (key, entry data) at position i, enlarging the buffer by one entry
  // when the page is full; a null key inserts a zero key.
  void InsertEntry(Int32 i, const Byte* key, const Byte* data);
  // 20025 "Index error: page is empty" on a page without entries.
  void RemoveEntry(Int32 i);
  // The entry of a child page in an inner page; a leaf has no children: 20020 (insert) and
  // 20024 (remove) "Internal index error".
  void InsertChildEntry(Int32 i, const Byte* key, const Byte* data);
  void RemoveChildEntry(Int32 i);
  // The header of another page and its entries from .. from + count - 1.
  void CopyEntriesFrom(const TCrvBTreePage& source, Int32 from, Int32 count);
  void AppendEntriesFrom(const TCrvBTreePage& source);
  // Replaces the entries by count packed entries of this page's kind.
  void AssignEntries(const Byte* entries, Int32 count);
  void PrependEntriesFrom(const TCrvBTreePage& source);

  bool IsOverfull() const;
  bool IsUnderfull() const;
  bool CanMergeWith(const TCrvBTreePage& other) const;

  // The controller of the page's kind (the page must be loaded).
  TCrvBTreePageController& Controller() {
    if (IsLeaf()) return LeafController;
    return NodeController;
  }

  TCrvBTreeKeyRef* KeyRef;
  TCrvPageManager* PageManager;
  TCrvBTreeLeafController LeafController;
  TCrvBTreeNodeController NodeController;

 private:
  void EnsureRoom(Int32 entries);
};

// The leaf a tree's last insert went into, kept by the owner of a tree between its
// operations (a record index), so that the next insert of a key that only grows or only
// shrinks need not descend from the root again. Trusted only while the page store's
// shape epoch, the root, the session and the store are the same.
struct TCrvBTreeLeafHint {
  const TCrvPageManager* Pages = nullptr;
  std::uint64_t Epoch = 0;
  Int32 RootPage = -1;
  Int32 SessionID = -1;
  Int32 LeafPageNo = -1;
};

// Read at every step of every search: kept inline.
inline Int32 TCrvBTreePage::GetPrevPage() const { return byteorder::GetI32(GetData() + 2); }
inline Int32 TCrvBTreePage::GetNextPage() const { return byteorder::GetI32(GetData() + 6); }
inline Word TCrvBTreePage::GetKeySize() const { return byteorder::GetU16(GetData() + 12); }
inline Int32 TCrvBTreePage::GetCount() const { return byteorder::GetU16(GetData() + 14); }
inline Word TCrvBTreePage::GetExtraHeaderSize() const { return byteorder::GetU16(GetData() + 16); }
inline Int32 TCrvBTreePage::GetEntrySize() const {
  return KeyRef->KeySize + (IsLeaf() ? KeyRef->LeafDataSize : 4) + (GetData()[11] ? kCrvRecordIDSize : 0);
}
inline Byte* TCrvBTreePage::EntryKey(Int32 i) const {
  return GetData() + kHeaderSize + GetExtraHeaderSize() + static_cast<std::ptrdiff_t>(i) * GetEntrySize();
}
inline Byte* TCrvBTreePage::EntryData(Int32 i) const { return EntryKey(i) + KeyRef->KeySize; }
inline Int32 TCrvBTreePage::GetChild(Int32 i) const { return byteorder::GetI32(EntryData(i)); }

class TCrvBTree {
 public:
  TCrvBTree(TCrvPageManager* pageManager, TCrvBTreeKeyRef* keyRef) : PageManager(pageManager), KeyRef(keyRef) {}

  // A new empty root leaf of the session; its page number becomes RootPage.
  Int32 CreateRoot(Int32 sessionID);
  // Schedules every page for freeing; with keepRoot the root stays, as an empty leaf.
  void FreePages(Int32 sessionID, bool keepRoot);

  // keyFromSource: the key was made from the key reference's source record, whose whole
  // values settle ties of prefix columns; otherwise leafData is a record id whose record
  // does.
  void Insert(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource);
  // Fills a tree that is an empty root leaf with count packed (key, leaf data) entries
  // already in the tree's order: the leaves are written left to right and each inner
  // level once over the one below, instead of descending the tree per entry. Pages are
  // filled but for an even share, so the layout differs from one grown by inserts: only
  // for trees that are never stored in a database file. 20051 "Invalid index key path"
  // when the levels would not fit a key path.
  void BuildFromSorted(Int32 sessionID, const Byte* entries, Int64 count);
  // False when the pair is not in the tree.
  bool Delete(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource);
  // The path of the (key, leaf data) entry.
  bool Find(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource, TCrvKeyPath& path);
  // True when the remembered leaf (Hint) settles that no entry has a key equal to key
  // (the key comes from the source record): it is the last leaf and key lies above its
  // last entry, or the first leaf and key lies below its first. False says nothing.
  bool NoEqualKeyAtHintedEdge(Int32 sessionID, const Byte* key);

  // With leaf, the leaf page the walk ended on is handed over, so that a caller that goes
  // on to scan it (ScanLoadedLeaf) does not load it again.
  bool GoFirst(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf = nullptr);
  bool GoLast(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf = nullptr);
  // GoLast handing over the leaf, through the remembered leaf (Hint) while it is still the
  // last one: the path then holds the leaf's level alone, enough to read, scan or change
  // the leaf's entries. Otherwise a walk from the root, and its leaf is remembered.
  bool GoLastLeaf(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>& leaf);
  // 20068 / 20069 "Index error: invalid position" for an empty path; 20070 / 20071
  // "Index error: invalid page number" when a neighbour page is missing.
  bool GoNext(Int32 sessionID, TCrvKeyPath& path);
  bool GoPrior(Int32 sessionID, TCrvKeyPath& path);
  // The first (forward) or last (backward) entry satisfying the comparison kind (0 none,
  // 1 equal, 2 less, 3 greater, 4 less or equal, 5 greater or equal) against key, in the
  // tree's order. The key comes from the source record. When the entry found is the one
  // the descent's own leaf held (a forward seek found by the first search), *dataRead (if
  // given) becomes true and data the entry's leaf data: a point search reads the leaf once.
  bool Seek(Int32 sessionID, bool forward, Int32 kind, const Byte* key, TCrvKeyPath& path, Byte* data = nullptr,
            bool* dataRead = nullptr);
  // Where a run of entries that satisfy a comparison kind (as Seek's) against key ends,
  // told from the leaf the path stands in alone, for a run that goes on from the path's
  // entry in the direction and, once broken, never resumes (an equality, or a bound toward
  // the direction's end): RunEnded when the path's own entry does not satisfy it; InLeaf
  // with end set to the run's last entry when the leaf's last entry in the direction does
  // not; BeyondLeaf when it does (the leaf cannot tell). The key comes from the source
  // record.
  enum class TRunEnd { RunEnded, InLeaf, BeyondLeaf };
  TRunEnd FindRunEndInLeaf(Int32 sessionID, bool forward, Int32 kind, const Byte* key, const TCrvKeyPath& path,
                           TCrvKeyPath& end);
  // Key and leaf data of the leaf entry at the path's deepest level (either may be null).
  void ReadEntry(Int32 sessionID, const TCrvKeyPath& path, Byte* key, Byte* leafData);
  // ReadEntry's leaf data, and the leaf data of the entry after it (forward) or before it
  // into neighbour when the same leaf holds that entry: true then.
  bool ReadEntryAndNeighbour(Int32 sessionID, const TCrvKeyPath& path, Byte* leafData, bool forward,
                             Byte* neighbour);
  // The leaf data of up to count entries from entry first of the leaf page the path
  // stands in, one after the other, with the page loaded once; the number copied (0 when
  // first is not an entry of the page).
  Int32 CopyLeafData(Int32 sessionID, const TCrvKeyPath& path, Int32 first, Int32 count, std::vector<Byte>& data);
  // Overwrites the leaf data of that entry (its key stays).
  void WriteEntryData(Int32 sessionID, const TCrvKeyPath& path, const Byte* leafData);
  // Lets change rewrite the leaf data of that entry in place, with the page loaded once;
  // the page counts as modified only when change returns true (an exception leaves it as
  // it was).
  void ChangeEntryData(Int32 sessionID, const TCrvKeyPath& path, const std::function<bool(Byte* leafData)>& change);
  // The same on the path's leaf page as a caller still holds it (GoFirst, GoLast): the
  // search for a page with room and the change of that page's value go together for
  // every record and every stored value inserted.
  template <typename Change>
  void ChangeLoadedEntryData(TCrvBTreePage& leaf, const TCrvKeyPath& path, Change&& change) {
    CheckPathLeaf(leaf, path);
    const Int32 entryNo = path.Levels[path.Depth - 1].EntryNo;
    if (entryNo < 0 || entryNo >= leaf.GetCount()) ThrowInvalidPosition();
    if (change(leaf.EntryData(entryNo))) leaf.SetModified();
  }
  // Visits the entries of the leaf page the path stands in (last to first when backward)
  // with the page loaded once, until visit returns true; then the path stands at that
  // entry. False when none did.
  // A template: visit runs for every entry of a leaf of thousands while a page with room
  // is searched for.
  template <typename Visit>
  bool ScanLeaf(Int32 sessionID, TCrvKeyPath& path, bool backward, Visit&& visit) {
    std::unique_ptr<TCrvBTreePage> page = LoadPathLeaf(sessionID, path);
    return ScanLoadedLeaf(*page, path, backward, visit);
  }
  // The same over the path's leaf page as GoFirst or GoLast handed it over.
  template <typename Visit>
  bool ScanLoadedLeaf(const TCrvBTreePage& leaf, TCrvKeyPath& path, bool backward, Visit&& visit) {
    CheckPathLeaf(leaf, path);
    const TCrvBTreePage* page = &leaf;
    TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
    const Int32 count = page->GetCount();
    if (count <= 0) return false;
    // The entries lie evenly spaced from the first on: EntryKey(i) and EntryData(i)
    // without working out the layout again for each.
    const Byte* first = page->EntryKey(0);
    const std::ptrdiff_t stride = page->GetEntrySize();
    const std::ptrdiff_t keySize = KeyRef->KeySize;
    for (Int32 k = 0; k < count; ++k) {
      const Int32 i = backward ? count - 1 - k : k;
      const Byte* key = first + i * stride;
      if (visit(key, key + keySize)) {
        level.EntryNo = i;
        level.EntryCount = count;
        return true;
      }
    }
    return false;
  }
  // Fills in page numbers and entry counts of a path that holds only entry numbers,
  // walking from the root; false when the entry numbers lead nowhere.
  bool ResolvePath(Int32 sessionID, TCrvKeyPath& path);
  // Entries of the leaves before the path's leaf plus its entry number + 1.
  Int64 GetEntryNumber(Int32 sessionID, const TCrvKeyPath& path);
  Int64 CountEntries(Int32 sessionID);
  // Leaf data of the entry with that 1-based number; false past the last entry.
  bool LocateEntryNumber(Int32 sessionID, Int64 number, Byte* leafData);

  // A page whose header does not fit the tree or its buffer raises 20296 "Index integrity
  // error. PageNo=%d EntryNo=%d" when it is loaded, and walks that would run in circles
  // raise 20032, so that a damaged store gives an error instead of an overrun or a hang.
  // Raises "Index integrity error. PageNo=%d EntryNo=%d" (20028-20031), "... Circular
  // links ..." (20032) or "... Invlaid leaf link ..." (20033, 20034) on the first fault.
  // Every non-root page holds an entry and all leaves lie on one level (20029 otherwise).
  // Returns the number of pages of the tree.
  Int32 CheckIntegrity(Int32 sessionID);
  Int32 Depth(Int32 sessionID);

  TCrvPageManager* PageManager;
  TCrvBTreeKeyRef* KeyRef;
  Int32 RootPage = -1;
  // Inner pages made by this tree carry, beside each separator key, the record id of the
  // leaf entry it was taken from, so that a descent by (key, record id) decides a tie
  // with a separator on the spot instead of walking down to the first leaf under it
  // (which made runs of equal keys cost a walk per level and step). Only for trees of
  // record ids without prefix columns that are never stored in a database file: pages
  // there keep the flag 0.
  bool SeparatorIDs = false;
  // Where the owner keeps the leaf of the last insert; none: every insert descends.
  TCrvBTreeLeafHint* Hint = nullptr;

 private:
  friend class TCrvBTreeLeafController;
  friend class TCrvBTreeNodeController;
  using Search = TCrvBTreeSearch;
  using Step = TCrvBTreeStep;
  using Bounds = TCrvBTreeBounds;
  std::unique_ptr<TCrvBTreePage> Load(Int32 sessionID, Int32 pageNo);
  // Load into a view that holds no page (one the caller keeps, on its stack): a page that
  // fails the check is released before the error is raised.
  void LoadInto(TCrvBTreePage& page, Int32 sessionID, Int32 pageNo);
  bool HintUsable(Int32 sessionID) const;
  void RememberLeaf(Int32 sessionID, const TCrvBTreePage& leaf);
  // The remembered leaf when it can be trusted and holds entries, else null.
  std::unique_ptr<TCrvBTreePage> LoadHintedLeaf(Int32 sessionID);
  bool InsertIntoHintedLeaf(Int32 sessionID, const Search& s);
  // The search pair against leaf entry i, key then leaf data.
  int ComparePair(Int32 sessionID, const Search& s, const TCrvBTreePage& page, Int32 i);
  // The leaf page the path's deepest level stands in; 20068 for an empty path or a page
  // that is no leaf.
  std::unique_ptr<TCrvBTreePage> LoadPathLeaf(Int32 sessionID, const TCrvKeyPath& path);
  // 20068 "Index error: invalid position" unless leaf is the leaf page the path ends on.
  static void CheckPathLeaf(const TCrvBTreePage& leaf, const TCrvKeyPath& path) {
    if (path.Depth <= 0 || !leaf.IsLeaf() || leaf.GetPageNo() != path.Levels[path.Depth - 1].PageNo)
      ThrowInvalidPosition();
  }
  [[noreturn]] static void ThrowInvalidPosition();
  // Search key against entry i of a page.
  int CompareToEntry(Int32 sessionID, const Search& s, const TCrvBTreePage& page, Int32 i, bool whole);
  int CompareToSubtreeFirst(Int32 sessionID, const Search& s, Int32 childPageNo);
  Int32 ChooseChild(Int32 sessionID, const Search& s, const TCrvBTreePage& page);
  // First leaf position whose pair is not below the search pair.
  Int32 LeafPosition(Int32 sessionID, const Search& s, const TCrvBTreePage& page, bool& found);
  // insertedAt: the position of the entry whose insertion overfilled the page.
  void Split(Int32 sessionID, std::vector<Step>& steps, Int32 level, TCrvBTreePage& page, Int32 insertedAt);
  static Int32 SplitPoint(const TCrvBTreePage& page, Int32 insertedAt);
  // The data of the inner entry that points at page: its page number and the record id
  // of its first entry.
  void SeparatorData(const TCrvBTreePage& page, Byte* data) const;
  // page: the leaf an entry left; the caller keeps the object (its page may be let go).
  void Rebalance(Int32 sessionID, std::vector<Step>& steps, Int32 level, TCrvBTreePage& leaf);
  // Positions at the first entry not below (upper: above) the key. When found, compared
  // (if given) receives the comparison of the key with that entry as CompareAt gives it: the
  // search compared it already, and the leaf need not be loaded again to ask. Then also
  // data (if given) receives that entry's leaf data and *dataRead (if given) becomes true;
  // a position found through the page links leaves both alone.
  bool Bound(Int32 sessionID, const Byte* key, bool upper, TCrvKeyPath& path, int* compared = nullptr,
             Byte* data = nullptr, bool* dataRead = nullptr);
  int CompareAt(Int32 sessionID, const Byte* key, const TCrvKeyPath& path);
  // Bound of a walk along page links: more steps than the store has pages is a cycle.
  Int64 LinkLimit();
  // The checks every page gets (not on the path above it, root flag only at the top, an
  // entry on every page but the root), then those of its kind.
  Bounds CheckPage(Int32 sessionID, Int32 pageNo, TCrvKeyPath& path, std::vector<std::vector<Int32>>& levels,
                   Int32& leafLevel);
};

}  // namespace crv
