/*
 * Keeps a table's page counts and used bytes as two-byte values in a B-tree keyed by page number,
 * and answers walks, room searches and record-number lookups from it. Operations go through
 * Tree(), which builds a short-lived tree object over RootPage, so an index needs CreateIndex or
 * an adopted root first. Entry calls pass a key path along: a find or walk fills it, and the read,
 * write and add calls act on the entry it names. A room search can also hand over its loaded leaf,
 * so the add that follows needs no second load. The record and BLOB variants differ mainly in
 * their room rule.
 */
#include "dbengine/storage/CrvBTreePageIndex.h"

#include <algorithm>

#include "dbengine/core/CrvException.h"

namespace crv {

namespace {

// Low byte first: page 258 (0x102) becomes 02 01 00 00. Every lookup, insert and delete must build
// its key here, or it would miss existing entries.
void PageKey(Int32 pageNo, Byte* key) {
  const auto u = static_cast<std::uint32_t>(pageNo);
  for (int i = 0; i < 4; ++i) key[i] = static_cast<Byte>(u >> (8 * i));
}

// Only the low 16 bits are kept, so 300 becomes 2C 01 but 65536 would become 0. Callers check the
// range beforehand.
void ValueBytes(Int32 value, Byte* data) {
  data[0] = static_cast<Byte>(value);
  data[1] = static_cast<Byte>(value >> 8);
}

[[noreturn]] void InvalidPosition(Int32 code) { throw ECrvException(code, u"Index error: invalid position"); }

}  // namespace

TCrvBTreePageIndex::TCrvBTreePageIndex(TCrvPageManager* pageManager) : PageManager(pageManager) {}

// The caller passes the error code, so a missing tree is reported under the number of the
// operation that needed it; 20110 alone has a different text.
TCrvBTree TCrvBTreePageIndex::Tree(Int32 errorCode) {
  if (RootPage == -1) {
    if (errorCode == 20110) throw ECrvException(errorCode, u"Invalid page number");
    throw ECrvException(errorCode, u"Index error: invalid page number");
  }
  TCrvBTree tree(PageManager, &KeyRef);
  tree.RootPage = RootPage;
  // The hint belongs to the index, not to this temporary tree, so it outlives the call and can
  // serve the next search.
  tree.Hint = &leafHint_;
  return tree;
}

void TCrvBTreePageIndex::CreateIndex(Int32 sessionID) {
  TCrvBTree tree(PageManager, &KeyRef);
  RootPage = tree.CreateRoot(sessionID);
}

void TCrvBTreePageIndex::DropIndex(Int32 sessionID) {
  if (RootPage == -1) return;
  Tree(20115).FreePages(sessionID, false);
  // Reset only after the pages are freed: if FreePages throws, the index still knows its root.
  RootPage = -1;
}

void TCrvBTreePageIndex::EmptyIndex(Int32 sessionID) {
  if (RootPage == -1) return;
  // RootPage stays valid because the root itself is kept, so entries can be added again without
  // CreateIndex.
  Tree(20115).FreePages(sessionID, true);
}

bool TCrvBTreePageIndex::FirstEntry(Int32 sessionID, TCrvKeyPath& path) { return Tree(20115).GoFirst(sessionID, path); }
bool TCrvBTreePageIndex::LastEntry(Int32 sessionID, TCrvKeyPath& path) { return Tree(20116).GoLast(sessionID, path); }

bool TCrvBTreePageIndex::NextEntry(Int32 sessionID, TCrvKeyPath& path) {
  // Tested before Tree(), so an empty path is reported as an invalid position even when there is
  // no tree either.
  if (path.Depth <= 0) InvalidPosition(20099);
  return Tree(20100).GoNext(sessionID, path);
}

bool TCrvBTreePageIndex::PriorEntry(Int32 sessionID, TCrvKeyPath& path) {
  if (path.Depth <= 0) InvalidPosition(20101);
  return Tree(20102).GoPrior(sessionID, path);
}

bool TCrvBTreePageIndex::FindPage(Int32 sessionID, Int32 pageNo, TCrvKeyPath& path) {
  Byte key[4];
  PageKey(pageNo, key);
  return Tree(20117).Seek(sessionID, true, 1, key, path);
}

Int32 TCrvBTreePageIndex::ReadPageNo(Int32 sessionID, const TCrvKeyPath& path) {
  if (path.Depth <= 0) InvalidPosition(20103);
  Byte key[4];
  Tree(20103).ReadEntry(sessionID, path, key, nullptr);
  // The bytes are joined as unsigned values, so shifting the top byte by 24 cannot overflow a
  // signed integer; the final cast restores the page number given to PageKey.
  return static_cast<Int32>(static_cast<std::uint32_t>(key[0]) | static_cast<std::uint32_t>(key[1]) << 8 |
                            static_cast<std::uint32_t>(key[2]) << 16 | static_cast<std::uint32_t>(key[3]) << 24);
}

Int32 TCrvBTreePageIndex::ReadValue(Int32 sessionID, const TCrvKeyPath& path) {
  if (path.Depth <= 0) InvalidPosition(20107);
  Byte data[2];
  Tree(20107).ReadEntry(sessionID, path, nullptr, data);
  return data[0] | data[1] << 8;
}

void TCrvBTreePageIndex::WriteValue(Int32 sessionID, const TCrvKeyPath& path, Int32 value) {
  if (path.Depth <= 0) InvalidPosition(20108);
  Byte data[2];
  ValueBytes(value, data);
  Tree(20108).WriteEntryData(sessionID, path, data);
}

// By default no threshold is known, which makes the searches ask HasRoom for each value.
Int32 TCrvBTreePageIndex::RoomLimit(Int32) { return kNoRoomLimit; }

namespace {

Int32 KeyPageNo(const Byte* key) {
  return static_cast<Int32>(static_cast<std::uint32_t>(key[0]) | static_cast<std::uint32_t>(key[1]) << 8 |
                            static_cast<std::uint32_t>(key[2]) << 16 | static_cast<std::uint32_t>(key[3]) << 24);
}

}  // namespace

bool TCrvBTreePageIndex::ScanLastLeaf(TCrvBTree& tree, const TCrvBTreePage& leaf, Int32 amount, Int32& pageNo,
                                      TCrvKeyPath& path) {
  // Computed once per scan, so with a threshold the entries are tested by a plain comparison
  // instead of a virtual call each.
  const Int32 limit = RoomLimit(amount);
  return tree.ScanLoadedLeaf(leaf, path, true, [&](const Byte* key, const Byte* data) {
    const Int32 value = data[0] | data[1] << 8;
    // Stored values are 0 or more, so a limit of -1 refuses every entry, while kNoRoomLimit (-2)
    // switches to HasRoom. With a limit of 9, a value of 9 is taken and 10 is passed over.
    if (limit != kNoRoomLimit ? value > limit : !HasRoom(value, amount)) return false;
    pageNo = KeyPageNo(key);
    return true;
  });
}

bool TCrvBTreePageIndex::SearchPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TCrvKeyPath& path,
                                            std::unique_ptr<TCrvBTreePage>& leaf, bool hinted, bool* inLastLeaf) {
  // The last leaf from its end, then the first leaf from its start; each leaf is read once.
  TCrvBTree tree = Tree(20116);
  const Int32 limit = RoomLimit(amount);
  // The same test as in ScanLastLeaf, here for the forward scan of the first leaf.
  auto test = [&](const Byte* key, const Byte* data) {
    const Int32 value = data[0] | data[1] << 8;
    if (limit != kNoRoomLimit ? value > limit : !HasRoom(value, amount)) return false;
    pageNo = KeyPageNo(key);
    return true;
  };
  if (inLastLeaf) *inLastLeaf = false;
  // The leaves the walks end on are scanned as loaded: one page load fewer per search, and
  // a search runs for every record and every stored value inserted.
  if (!(hinted ? tree.GoLastLeaf(sessionID, path, leaf) : tree.GoLast(sessionID, path, &leaf))) return false;
  if (ScanLastLeaf(tree, *leaf, amount, pageNo, path)) {
    if (inLastLeaf) *inLastLeaf = true;
    return true;
  }
  // Noted now because GoFirst overwrites the path.
  const Int32 lastLeaf = path.CurrentPageNo();
  leaf.reset();
  if (!tree.GoFirst(sessionID, path, &leaf)) return false;
  // In a tree of one leaf both walks end on the same page, which has already been scanned without
  // success, so the search stops here.
  return path.CurrentPageNo() != lastLeaf && tree.ScanLoadedLeaf(*leaf, path, false, test);
}

bool TCrvBTreePageIndex::FindPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TCrvKeyPath* where) {
  TCrvKeyPath local;
  std::unique_ptr<TCrvBTreePage> leaf;
  // The search is unhinted, so the path handed back covers all levels and can be used after the
  // leaf is released on return.
  return SearchPageWithRoom(sessionID, amount, pageNo, where ? *where : local, leaf, false);
}

bool TCrvBTreePageIndex::FindPageWithRoom(Int32 sessionID, Int32 amount, Int32& pageNo, TFoundEntry& where) {
  where.Leaf.reset();
  where.InLastLeaf = false;
  const bool found = SearchPageWithRoom(sessionID, amount, pageNo, where.Path, where.Leaf, true, &where.InLastLeaf);
  // A failed search can leave the first or last leaf loaded; it is released so that a held leaf
  // always means a found entry.
  if (!found) where.Leaf.reset();
  return found;
}

bool TCrvBTreePageIndex::FindPageWithRoomInLeaf(Int32 amount, Int32& pageNo, TFoundEntry& where) {
  // An entry found in the first leaf does not qualify: a full search would begin at the last leaf,
  // so scanning the held one could give a different answer.
  if (!where.Leaf || !where.InLastLeaf) return false;
  TCrvBTree tree = Tree(20116);
  return ScanLastLeaf(tree, *where.Leaf, amount, pageNo, where.Path);
}

void TCrvBTreePageIndex::AddToValueKeepingLeaf(TFoundEntry& where, Int32 amount) {
  if (!where.Leaf) throw ECrvException(20068, u"Index error: invalid position");
  // The leaf is not moved out of where, unlike in AddToValueAt, so FindPageWithRoomInLeaf can scan
  // it again with the new value.
  Tree(20118).ChangeLoadedEntryData(*where.Leaf, where.Path, [&](Byte* data) {
    AddToValueBytes(data, amount);
    return true;
  });
}

// All checks come before the write, so a refused amount leaves the stored bytes as they were. A
// negative amount is accepted as long as the sum stays at 0 or above.
void TCrvBTreePageIndex::AddToValueBytes(Byte* data, Int32 amount) {
  const Int32 value = data[0] | data[1] << 8;
  // The value is stored in two bytes: a sum beyond them has no room either.
  if (!HasRoom(value, amount) || value + amount > 0xFFFF || value + amount < 0)
    throw ECrvException(20106, u"Cannot add data item to page. Page is full");
  ValueBytes(value + amount, data);
}

void TCrvBTreePageIndex::AddToValueAt(Int32 sessionID, const TCrvKeyPath& path, Int32 amount) {
  Tree(20118).ChangeEntryData(sessionID, path, [&](Byte* data) {
    AddToValueBytes(data, amount);
    return true;
  });
}

void TCrvBTreePageIndex::AddToValueAt(Int32 sessionID, TFoundEntry& where, Int32 amount) {
  if (!where.Leaf) {
    AddToValueAt(sessionID, where.Path, amount);
    return;
  }
  // Taking the leaf over empties where.Leaf at once and releases the page when this function ends,
  // even if the addition throws.
  std::unique_ptr<TCrvBTreePage> leaf = std::move(where.Leaf);
  Tree(20118).ChangeLoadedEntryData(*leaf, where.Path, [&](Byte* data) {
    AddToValueBytes(data, amount);
    return true;
  });
}

void TCrvBTreePageIndex::AddToValue(Int32 sessionID, Int32 pageNo, Int32 amount) {
  // Created before the lookup so that a missing tree raises 20118 and not the 20117 of FindPage.
  TCrvBTree tree = Tree(20118);
  TCrvKeyPath path;
  if (!FindPage(sessionID, pageNo, path)) {
    // The amount becomes the whole value of the new entry, so it must fit the two bytes that
    // ValueBytes stores.
    if (amount < 0 || amount > 0xFFFF) throw ECrvException(20106, u"Cannot add data item to page. Page is full");
    Byte key[4], data[2];
    PageKey(pageNo, key);
    ValueBytes(amount, data);
    tree.Insert(sessionID, key, data, true);
    return;
  }
  AddToValueAt(sessionID, path, amount);
}

// A negative newValue selects subtraction: value 5 less amount 1 stores 4. Zero or more replaces
// the value and ignores amount. Tree() runs first so that a missing tree raises 20110.
void TCrvBTreePageIndex::SubtractFromValue(Int32 sessionID, Int32 amount, Int32 newValue, Int32 pageNo) {
  TCrvBTree tree = Tree(20110);
  TCrvKeyPath path;
  if (!FindPage(sessionID, pageNo, path)) throw ECrvException(20111, u"Invalid page number");
  const Int32 value = ReadValue(sessionID, path);
  Int32 result = newValue;
  if (newValue < 0) {
    if (value == 0) throw ECrvException(20112, u"Index error: page is empty");
    result = value - amount;
    // Taking more than is there counts as emptying the page: value 3 less amount 5 gives 0, and
    // the entry is deleted below.
    if (result < 0) result = 0;
  }
  if (result > 0xFFFF) throw ECrvException(20106, u"Cannot add data item to page. Page is full");
  if (result != 0) {
    WriteValue(sessionID, path, result);
    return;
  }
  Byte key[4], data[2];
  PageKey(pageNo, key);
  // Delete gets the value currently stored, read above, not the new result.
  ValueBytes(value, data);
  tree.Delete(sessionID, key, data, true);
}

void TCrvBTreePageIndex::CheckIntegrity(Int32 sessionID) {
  if (RootPage != -1) Tree(20115).CheckIntegrity(sessionID);
}

// ---- Record pages ---------------------------------------------------------------------------

bool TCrvBTreeRecordPageIndex::HasRoom(Int32 value, Int32) { return value < MaxRecordsPerPage; }
// value < Max is the same as value <= Max - 1. The lower clamp keeps a negative maximum from
// producing -2, which would be read as kNoRoomLimit.
Int32 TCrvBTreeRecordPageIndex::RoomLimit(Int32) { return std::clamp<Int32>(MaxRecordsPerPage - 1, -1, 0xFFFF); }

// Every scan of a table starts at its first page (and a backward one at its last): the leaf
// the walk ends on is read as it was loaded, not loaded again.
bool TCrvBTreeRecordPageIndex::FirstPage(Int32 sessionID, Int32& pageNo) {
  // While the remembered root is unchanged for this session, the answer comes without walking the
  // tree.
  if (keptFirst_.Unchanged(*PageManager, sessionID, RootPage)) {
    pageNo = keptFirst_.FirstPageNo;
    return true;
  }
  // Forgotten before the walk, so any early return below leaves nothing stale to be reused.
  keptFirst_.Page = nullptr;
  TCrvKeyPath path;
  std::unique_ptr<TCrvBTreePage> leaf;
  if (!Tree(20115).GoFirst(sessionID, path, &leaf)) return false;
  pageNo = leaf ? LeafPageNo(*leaf, path) : ReadPageNo(sessionID, path);
  // Depth 1 means the root is the only leaf, so watching that one page is enough. In a deeper tree
  // the first leaf can change while the root does not.
  TCrvPage* const root = leaf && path.Depth == 1 ? leaf->Page : nullptr;
  if (!root || !TCrvUnheldPage::Rememberable(*PageManager, root) || root->PageNo != RootPage ||
      PageManager->ChangedPageCount(sessionID) != 0)
    return true;
  const TCrvSortedPageList& cache = PageManager->SharedCache();
  // Read while the leaf is still held, so a removal caused by releasing it shows up as a
  // difference.
  const std::uint64_t removals = cache.Removals();
  leaf.reset();
  // A release that sent any page out of the cache may have freed the root.
  if (cache.Removals() != removals) return true;
  keptFirst_.Remember(root, sessionID, removals);
  keptFirst_.FirstPageNo = pageNo;
  return true;
}

bool TCrvBTreeRecordPageIndex::LastPage(Int32 sessionID, Int32& pageNo) {
  TCrvKeyPath path;
  std::unique_ptr<TCrvBTreePage> leaf;
  if (!Tree(20116).GoLast(sessionID, path, &leaf)) return false;
  pageNo = leaf ? LeafPageNo(*leaf, path) : ReadPageNo(sessionID, path);
  return true;
}

Int32 TCrvBTreeRecordPageIndex::LeafPageNo(const TCrvBTreePage& leaf, const TCrvKeyPath& path) {
  if (path.Depth <= 0) InvalidPosition(20103);
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  // The path must name this very leaf and an existing entry in it, since the key is then taken
  // directly by entry number.
  if (!leaf.IsLeaf() || leaf.GetPageNo() != level.PageNo || level.EntryNo < 0 || level.EntryNo >= leaf.GetCount())
    throw ECrvException(20068, u"Index error: invalid position");
  return KeyPageNo(leaf.EntryKey(level.EntryNo));
}

// The page is looked up afresh on each call, so it must still be in the tree. At the end pageNo
// keeps its old value.
bool TCrvBTreeRecordPageIndex::NextPage(Int32 sessionID, Int32& pageNo) {
  TCrvKeyPath path;
  if (!FindPage(sessionID, pageNo, path)) throw ECrvException(20104, u"Invalid page number");
  if (!NextEntry(sessionID, path)) return false;
  pageNo = ReadPageNo(sessionID, path);
  return true;
}

bool TCrvBTreeRecordPageIndex::PriorPage(Int32 sessionID, Int32& pageNo) {
  TCrvKeyPath path;
  if (!FindPage(sessionID, pageNo, path)) throw ECrvException(20105, u"Invalid page number");
  if (!PriorEntry(sessionID, path)) return false;
  pageNo = ReadPageNo(sessionID, path);
  return true;
}

// Adds up counts from the first page on, so the cost grows with the pages passed. With counts 10,
// 5 and 8, record 12 passes the first page (before = 10) and stops at the second, since 15 > 12,
// at position 2.
void TCrvBTreeRecordPageIndex::LocateRecordNo(Int32 sessionID, Int64 recordNo, Int32& pageNo, Int32& position) {
  TCrvKeyPath path;
  Int64 before = 0;
  // A negative record number skips the loop and ends in the same error as one past the last
  // record.
  for (bool more = FirstEntry(sessionID, path); more && recordNo >= 0; more = NextEntry(sessionID, path)) {
    const Int32 count = ReadValue(sessionID, path);
    if (before + count > recordNo) {
      pageNo = ReadPageNo(sessionID, path);
      position = static_cast<Int32>(recordNo - before);
      return;
    }
    before += count;
  }
  throw ECrvException(20113, u"Cannot set RecNo greater than RecordCount");
}

// The reverse of LocateRecordNo, walking backwards from the page: position 2 on the second of
// pages with counts 10, 5 and 8 gives 10 + 2 = 12. The position itself is not checked.
Int64 TCrvBTreeRecordPageIndex::GetRecordNoOfPage(Int32 sessionID, Int32 pageNo, Int32 position) {
  TCrvKeyPath path;
  if (!FindPage(sessionID, pageNo, path)) throw ECrvException(20114, u"Invalid page number");
  Int64 before = 0;
  while (PriorEntry(sessionID, path)) before += ReadValue(sessionID, path);
  return before + position;
}

void TCrvBTreeRecordPageIndex::CheckRecordCount(Int32 sessionID, Int64 expected) {
  TCrvKeyPath path;
  Int64 sum = 0;
  for (bool more = FirstEntry(sessionID, path); more; more = NextEntry(sessionID, path))
    sum += ReadValue(sessionID, path);
  if (sum != expected) {
    throw ECrvException(20292,
                        u"Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        u"MostUpdated.RecordCount=%d",
                        {sum, expected});
  }
}

// ---- BLOB pages -----------------------------------------------------------------------------

bool TCrvBTreeBlobPageIndex::HasRoom(Int32 value, Int32 amount) {
  // With PageDataSize 100 and amount 20, a value of 77 has room (97 < 98) and 78 does not;
  // RoomLimit gives the same border, 100 - 3 - 20 = 77.
  return value + amount < static_cast<Int32>(PageManager->PageDataSize) - 2;
}
Int32 TCrvBTreeBlobPageIndex::RoomLimit(Int32 amount) {
  // value + amount < D - 2 exactly when value <= D - 3 - amount (in 64 bits: any amount).
  const Int64 limit = static_cast<Int64>(PageManager->PageDataSize) - 3 - amount;
  // An amount too large for any page gives a negative limit, which is raised to -1 for "none" so
  // that it cannot be mistaken for kNoRoomLimit.
  return static_cast<Int32>(std::clamp<Int64>(limit, -1, 0xFFFF));
}

Int32 TCrvBTreeBlobPageIndex::GetUsedBytes(Int32 sessionID, Int32 pageNo) {
  TCrvKeyPath path;
  // Stored values are 0 to 65535, so -1 cannot be confused with one. Without a tree, FindPage
  // throws 20117 instead.
  if (!FindPage(sessionID, pageNo, path)) return -1;
  return ReadValue(sessionID, path);
}

}  // namespace crv
