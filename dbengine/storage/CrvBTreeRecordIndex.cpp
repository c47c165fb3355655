#include "dbengine/storage/CrvBTreeRecordIndex.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvKeptBlocks.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvRecordBitmap.h"
#include "dbengine/core/CrvTableData.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "dbengine/storage/CrvNumberSort.h"
#include "dbengine/storage/CrvTemporaryEngine.h"

namespace crv {

namespace {

// A key of the index on the stack when it is small (nearly always), else on the heap:
// every insert, unique check and seek makes one. Zero-filled, as MakeKey expects nothing of it.
class TKeyBuffer {
 public:
  explicit TKeyBuffer(Int32 size) {
    const std::size_t n = static_cast<std::size_t>(std::max(size, 1));
    if (n > sizeof inline_) heap_.resize(n);
    else std::memset(inline_, 0, n);
  }
  Byte* data() { return heap_.empty() ? inline_ : heap_.data(); }

 private:
  Byte inline_[128];
  std::vector<Byte> heap_;
};

std::vector<Byte> RecordIDBytes(const TCrvRecordID& id) {
  std::vector<Byte> bytes(kCrvRecordIDSize);
  WriteRecordID(id, bytes.data());
  return bytes;
}

// Restores a key reference's column count and partial lengths on every path.
struct ColumnScope {
  TCrvRecordKeyRef& Ref;
  Int32 Saved;
  ColumnScope(TCrvRecordKeyRef& ref, Int32 count) : Ref(ref), Saved(ref.ColumnCount) {
    if (count > 0 && count < ref.ColumnCount) ref.ColumnCount = count;
  }
  ~ColumnScope() {
    Ref.ColumnCount = Saved;
    Ref.PartialLengths.assign(Ref.Columns.size(), -1);
  }
  ColumnScope(const ColumnScope&) = delete;
  ColumnScope& operator=(const ColumnScope&) = delete;
};

// Stores whose pages never reach a database file: the in-memory page store and the
// temporary store (memory, then a scratch file).
bool IsScratchStore(const TCrvPageManager* pages) {
  // Asked for every index operation: a database file's own manager is told by its exact
  // type at once, without a search through the class tree (which fails for it).
  if (pages && typeid(*pages) == typeid(TCrvDiskPageManager)) return false;
  return dynamic_cast<const TCrvMemoryPageManager*>(pages) != nullptr ||
         dynamic_cast<const TCrvTemporaryPageManager*>(pages) != nullptr;
}

// Inner entries may carry record ids where the pages never reach a database file and
// equal keys mean equal values.
bool SeparatorIDs(const TCrvBTree& tree) {
  return IsScratchStore(tree.PageManager) && !tree.KeyRef->HasPrefixColumns() &&
         tree.KeyRef->LeafDataSize == kCrvRecordIDSize;
}

// The order of count packed entries (key, record id) in the tree's order (keys, then
// record ids): order receives entry numbers, or stays empty where the entries are in that
// order already; false where the keys are not number columns.
bool TrySortByNumbers(const TCrvRecordKeyRef& keyRef, const Byte* entries, std::size_t count, std::size_t keySize,
                      std::vector<std::uint32_t>& order) {
  const Int32 columns = std::min<Int32>(keyRef.ColumnCount, static_cast<Int32>(keyRef.Columns.size()));
  if (columns != static_cast<Int32>(keyRef.Columns.size()) || columns > 2) return false;
  std::vector<numbersort::TColumn> sortColumns;
  for (const TCrvKeyColumn& c : keyRef.Columns) {
    if (c.TailSize != 0) return false;
    sortColumns.push_back({c.BaseType, c.Descending});
  }
  // The record id sorts as one more column: its page number then its slot.
  sortColumns.push_back({bdtDateTime, false});
  const std::size_t entrySize = keySize + kCrvRecordIDSize;
  Byte idWords[8];
  auto value = [&](std::size_t row, std::size_t column, bool& isNull) -> const Byte* {
    const Byte* entry = entries + row * entrySize;
    if (column < keyRef.Columns.size()) {
      const Byte* at = entry + keyRef.Columns[column].KeyOffset;
      isNull = at[0] == 1;
      return at + 1;
    }
    // Page number and slot as a stored time stamp: two signed 32-bit halves compared in turn.
    const TCrvRecordID id = ReadRecordID(entry + keySize);
    const std::int32_t page = id.PageNo, slot = id.SlotNo;
    std::memcpy(idWords, &page, 4);
    std::memcpy(idWords + 4, &slot, 4);
    isNull = false;
    return idWords;
  };
  return numbersort::SortRows(sortColumns, count, value, order);
}

}  // namespace

TCrvBTreeRecordIndex::TCrvBTreeRecordIndex(TCrvBaseIndexManager* indexManager)
    : TCrvIndex(indexManager), KeyRef(std::make_unique<TCrvRecordKeyRef>()) {}

TCrvBTreeRecordIndex::~TCrvBTreeRecordIndex() = default;

void RegisterBTreeRecordIndex() {
  RegisterIndexClass([](TCrvBaseIndexManager* m) { return std::make_unique<TCrvBTreeRecordIndex>(m); });
}

TCrvBTree TCrvBTreeRecordIndex::Tree(Int32 errorCode) {
  if (!IndexDef || IndexDef->RootPage == -1) throw ECrvException(errorCode, u"Invalid page number");
  TCrvBTree tree(IndexManager->GetIndexPageManager(*this), KeyRef.get());
  tree.RootPage = IndexDef->RootPage;
  tree.SeparatorIDs = SeparatorIDsFor(tree);
  tree.Hint = &leafHint_;
  return tree;
}

bool TCrvBTreeRecordIndex::SeparatorIDsFor(const TCrvBTree& tree) {
  if (!separatorPages_ || separatorPages_ != tree.PageManager) {
    separatorIDs_ = SeparatorIDs(tree);
    separatorPages_ = tree.PageManager;
  }
  return separatorIDs_;
}

void TCrvBTreeRecordIndex::CreateIndex(TCrvCursor* cursor, TCrvIndexDef& definition) {
  TCrvIndex::CreateIndex(cursor, definition);
  KeyRef->Prepare(*IndexDef, IndexManager->TableData);
  const Int32 session = cursor ? cursor->SessionID() : -2;
  TCrvBTree tree(IndexManager->GetIndexPageManager(*this), KeyRef.get());
  separatorPages_ = nullptr;  // a new definition may place the tree in another store
  tree.SeparatorIDs = SeparatorIDsFor(tree);
  const Int32 root = tree.CreateRoot(session);
  IndexDef->RootPage = root;
  definition.RootPage = root;
  if (cursor) Fill(cursor, session);
}

void TCrvBTreeRecordIndex::Fill(TCrvCursor* cursor, Int32 sessionID) {
  FollowsStorageOrder = false;
  TCrvBaseRecordManager* records = IndexManager->TableData ? IndexManager->TableData->RecordManager.get() : nullptr;
  if (!records) return;
  // Every stored record in storage order.
  std::vector<Byte> buffer(static_cast<std::size_t>(std::max(records->RecordSize, 1) + kCrvRecordIDSize + 1));
  std::vector<Byte> key(static_cast<std::size_t>(std::max(KeyRef->KeySize, 1)));
  TCrvBTree tree = Tree(20126);
  TCrvNavigationRecord nav;
  nav.RecordBuffer = buffer.data();
  nav.Bof = true;
  nav.Mode = grmNext;
  (void)cursor;
  if (!IsScratchStore(tree.PageManager)) {
    // Pages of the database file keep the layout that inserts give them.
    for (;;) {
      records->GetRecord(sessionID, nav);
      if (nav.Result != grrOK) break;
      KeyRef->MakeKey(buffer.data(), key.data());
      tree.Insert(sessionID, key.data(), RecordIDBytes(nav.RecordID).data(), true);
    }
    return;
  }
  // Pages that only live in memory or a scratch file: sort the entries once and build the
  // tree bottom-up, instead of one descent (and page split) per record.
  const std::size_t keySize = static_cast<std::size_t>(KeyRef->KeySize);
  const std::size_t entrySize = keySize + kCrvRecordIDSize;
  std::vector<Byte> entries;
  if (records->RecordCount > 0) entries.reserve(static_cast<std::size_t>(records->RecordCount) * entrySize);
  for (;;) {
    records->GetRecord(sessionID, nav);
    if (nav.Result != grrOK) break;
    const std::size_t at = entries.size();
    entries.resize(at + entrySize);
    KeyRef->MakeKey(buffer.data(), entries.data() + at);
    WriteRecordID(nav.RecordID, entries.data() + at + keySize);
  }
  KeyRef->SourceRecord = nullptr;
  const std::size_t count = entries.size() / entrySize;
  const bool prefixes = KeyRef->HasPrefixColumns();
  // The tree's own order: keys (whole values deciding equal prefixes), then record ids.
  auto before = [&](const Byte* a, const Byte* b) {
    int c;
    if (prefixes) {
      const TCrvRecordID idA = ReadRecordID(a + keySize), idB = ReadRecordID(b + keySize);
      c = KeyRef->CompareKeys(a, b, &idB, &idA, sessionID, true);
    } else {
      c = KeyRef->CompareKeys(a, b, nullptr, nullptr, sessionID, false);
    }
    if (c == 0) c = CompareRecordIDs(a + keySize, b + keySize, kCrvRecordIDSize);
    return c < 0;
  };
  // Entries sorted into the order the records lie in (rows written in the index's order):
  // reads in the index may then go through the store.
  auto noteStorageOrder = [&](const Byte* entry) {
    if (static_cast<Int64>(count) != records->RecordCount) return;
    for (std::size_t i = 1; i < count; ++i, entry += entrySize)
      if (records->CompareRecordIDs(ReadRecordID(entry + keySize), ReadRecordID(entry + entrySize + keySize)) >= 0)
        return;
    FollowsStorageOrder = true;
    StorageOrderChangeCounter = records->ChangeCounter;
  };
  std::vector<std::uint32_t> order;
  if (TrySortByNumbers(*KeyRef, entries.data(), count, keySize, order)) {
    // Entries already in order (rows written in the index's order) build the tree as they
    // are; otherwise a copy in order, not filled first: every byte is written before it is
    // read.
    const Byte* built = entries.data();
    std::unique_ptr<Byte[]> sorted;
    if (!order.empty()) {
      sorted.reset(new Byte[entries.size()]);
      for (std::size_t i = 0; i < count; ++i)
        std::memcpy(sorted.get() + i * entrySize, entries.data() + static_cast<std::size_t>(order[i]) * entrySize,
                    entrySize);
      built = sorted.get();
      entries.clear();
      entries.shrink_to_fit();
      order.clear();
      order.shrink_to_fit();
    }
    tree.BuildFromSorted(sessionID, built, static_cast<Int64>(count));
    noteStorageOrder(built);
    return;
  }
  std::vector<Byte> sorted(entries.size());
  // A merge sort of the packed entries themselves: every pass reads and writes them in
  // sequence, where sorting references to them would jump through memory on each
  // comparison.
  constexpr std::size_t kRun = 16;
  std::vector<Byte> held(entrySize);
  for (std::size_t from = 0; from < count; from += kRun) {
    // Runs of kRun entries by insertion.
    const std::size_t to = std::min(count, from + kRun);
    for (std::size_t i = from + 1; i < to; ++i) {
      std::size_t j = i;
      Byte* e = entries.data() + i * entrySize;
      if (!before(e, e - entrySize)) continue;
      std::memcpy(held.data(), e, entrySize);
      while (j > from && before(held.data(), entries.data() + (j - 1) * entrySize)) {
        std::memcpy(entries.data() + j * entrySize, entries.data() + (j - 1) * entrySize, entrySize);
        --j;
      }
      std::memcpy(entries.data() + j * entrySize, held.data(), entrySize);
    }
  }
  Byte* source = entries.data();
  Byte* target = sorted.data();
  for (std::size_t width = kRun; width < count; width *= 2) {
    for (std::size_t left = 0; left < count; left += 2 * width) {
      const std::size_t middle = std::min(count, left + width), right = std::min(count, left + 2 * width);
      std::size_t i = left, j = middle, k = left;
      while (i < middle && j < right) {
        const Byte* a = source + i * entrySize;
        const Byte* b = source + j * entrySize;
        // Ties take the left run first; entries are never equal (record ids differ).
        if (before(b, a)) {
          std::memcpy(target + k * entrySize, b, entrySize);
          ++j;
        } else {
          std::memcpy(target + k * entrySize, a, entrySize);
          ++i;
        }
        ++k;
      }
      if (i < middle) std::memcpy(target + k * entrySize, source + i * entrySize, (middle - i) * entrySize);
      if (j < right) std::memcpy(target + (k + middle - i) * entrySize, source + j * entrySize, (right - j) * entrySize);
    }
    std::swap(source, target);
  }
  if (source != sorted.data()) sorted.swap(entries);
  entries.clear();
  entries.shrink_to_fit();
  tree.BuildFromSorted(sessionID, sorted.data(), static_cast<Int64>(count));
  noteStorageOrder(sorted.data());
}

void TCrvBTreeRecordIndex::DropIndex(Int32 sessionID) {
  FollowsStorageOrder = false;
  TCrvBTree tree = Tree(20119);
  tree.FreePages(sessionID, false);
  IndexDef->RootPage = -1;
}

void TCrvBTreeRecordIndex::EmptyIndex(Int32 sessionID) {
  FollowsStorageOrder = false;
  Tree(20120).FreePages(sessionID, true);
}

void TCrvBTreeRecordIndex::OpenIndex(const TCrvIndexDef& definition) {
  TCrvIndex::OpenIndex(definition);
  KeyRef->Prepare(*IndexDef, IndexManager->TableData);
  separatorPages_ = nullptr;  // the key's columns decide too
}

void TCrvBTreeRecordIndex::RebuildIndex(TCrvCursor* cursor) {
  const Int32 session = cursor ? cursor->SessionID() : -2;
  if (IndexDef->RootPage != -1) DropIndex(session);
  CreateIndex(cursor, *IndexDef);
  // The manager's stored definition follows the new root.
  if (TCrvIndexDefs* defs = IndexManager->IndexDefs.get()) {
    const Int32 at = defs->IndexOfObjectID(IndexDef->ObjectID);
    if (at >= 0) defs->GetItem(at)->RootPage = IndexDef->RootPage;
  }
}

namespace {

// A step that found no further entry: the navigation stands past the end it went to.
void PassedTheEnd(TCrvNavigationRecord& nav, bool next) {
  if (next) {
    nav.Result = grrEof;
    nav.Eof = true;
  } else {
    nav.Result = grrBof;
    nav.Bof = true;
  }
}

// Entries a leaf copy takes at a time: a pass that goes on through the leaf reads them
// without fetching the page for each; one that stops soon has not copied the whole leaf.
constexpr Int32 kLeafCopyEntries = 64;
// Entries the first copy in a leaf takes where the pass's copy lives no longer than the
// pass (a full scan's): a stretch about as long as a short pass between two rows that
// pass a filter, copied with the one page fetch that reading the entry alone would take.
constexpr Int32 kFirstLeafCopyEntries = 16;

// A copy of record ids of one leaf, entries First .. First + Count - 1 of page PageNo.
struct TLeafCopy {
  Int32& PageNo;
  Int32& First;
  Int32& Count;
  Int32& ReadOnce;
  std::vector<Byte>& Data;
};

// The record id of the path's leaf entry into id: from the copy when it holds the entry.
// Otherwise the first read in a leaf copies firstStretch entries from the entry on, in
// the pass's direction, or with firstStretch 0 reads the entry from the page alone; a
// later read in the same leaf copies kLeafCopyEntries afresh.
void ReadLeafEntryID(TCrvBTree& tree, Int32 sessionID, const TCrvKeyPath& path, bool forward, TLeafCopy copy,
                     Int32 firstStretch, Byte* id) {
  const std::size_t size = kCrvRecordIDSize;
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  const TCrvKeyPathLevel& leaf = path.Levels[path.Depth - 1];
  auto held = [&] {
    return leaf.PageNo == copy.PageNo && leaf.EntryNo >= copy.First && leaf.EntryNo - copy.First < copy.Count;
  };
  if (!held()) {
    const bool again = leaf.PageNo == copy.ReadOnce || leaf.PageNo == copy.PageNo;
    if (!again && firstStretch <= 0) {
      tree.ReadEntry(sessionID, path, nullptr, id);
      copy.ReadOnce = leaf.PageNo;
      return;
    }
    const Int32 stretch = again ? kLeafCopyEntries : firstStretch;
    copy.PageNo = -1;
    const Int32 first = forward ? leaf.EntryNo : std::max(0, leaf.EntryNo - stretch + 1);
    copy.Count = tree.CopyLeafData(sessionID, path, first, stretch, copy.Data);
    copy.First = first;
    copy.PageNo = leaf.PageNo;
    if (!held()) throw ECrvException(20068, u"Index error: invalid position");
  }
  std::memcpy(id, copy.Data.data() + static_cast<std::size_t>(leaf.EntryNo - copy.First) * size, size);
}

}  // namespace

void TCrvBTreeRecordIndex::ReadAt(TCrvBTree& tree, Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                                  TCrvIndexPositionCache* cache, const TCrvKeyPath& path) {
  // A step of the cache's own path that reads no record leaves a path that no longer goes
  // with the cache's record: the cache forgets it.
  const bool ownPath = cache && &path == &cache->KeyPath;
  struct TForget {
    TCrvIndexPositionCache* cache;
    bool armed;
    ~TForget() {
      if (armed) cache->KeyPath.Depth = 0;
    }
  } forget{cache, ownPath};
  Byte id[kCrvRecordIDSize];
  if (cache && cache->KeepLeafCopy && path.Depth > 0 && KeyRef->LeafDataSize == kCrvRecordIDSize) {
    if (cache->LeafIndexID != IndexDef->ObjectID || cache->LeafChangeStamp != changeStamp) {
      cache->LeafPageNo = -1;
      cache->LeafReadOnce = -1;
      cache->LeafIndexID = IndexDef->ObjectID;
      cache->LeafChangeStamp = changeStamp;
    }
    ReadLeafEntryID(tree, sessionID, path, nav.Mode != grmPrior,
                    TLeafCopy{cache->LeafPageNo, cache->LeafFirst, cache->LeafEntries, cache->LeafReadOnce,
                              cache->LeafData},
                    kFirstLeafCopyEntries, id);
    // The next entry's record, when the copy holds it, is asked into the processor's cache
    // now: entries in key order seldom lie near each other in storage, and the wait for
    // its bytes then overlaps this row's work.
    const TCrvKeyPathLevel& leaf = path.Levels[path.Depth - 1];
    const Int32 next = leaf.EntryNo + (nav.Mode != grmPrior ? 1 : -1);
    if (leaf.PageNo == cache->LeafPageNo && next >= cache->LeafFirst && next - cache->LeafFirst < cache->LeafEntries)
      IndexManager->TableData->RecordManager->PrefetchRecord(
          sessionID, ReadRecordID(cache->LeafData.data() +
                                  static_cast<std::size_t>(next - cache->LeafFirst) * kCrvRecordIDSize));
  } else if (cache && KeyRef->LeafDataSize == kCrvRecordIDSize) {
    // A cursor's step: the neighbour's record is asked into the processor's cache as above.
    Byte neighbour[kCrvRecordIDSize];
    if (tree.ReadEntryAndNeighbour(sessionID, path, id, nav.Mode != grmPrior, neighbour))
      IndexManager->TableData->RecordManager->PrefetchRecord(sessionID, ReadRecordID(neighbour));
  } else {
    tree.ReadEntry(sessionID, path, nullptr, id);
  }
  TCrvNavigationRecord read;
  read.Mode = grmCurrent;
  read.RecordID = ReadRecordID(id);
  read.RecordBuffer = nav.RecordBuffer;
  read.Hold = nav.Hold;  // a scan's record page may serve the next row read through the index too
  IndexManager->TableData->RecordManager->GetRecord(sessionID, read);
  nav.Result = read.Result;
  if (read.Result != grrOK) return;
  nav.RecordID = read.RecordID;
  nav.Bof = false;
  nav.Eof = false;
  if (cache) {
    cache->IndexID = IndexDef->ObjectID;
    cache->RecordID = nav.RecordID;
    cache->ChangeStamp = changeStamp;
    if (!ownPath) cache->KeyPath = path;
    forget.armed = false;
  }
}

void TCrvBTreeRecordIndex::GetRecord(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                                     TCrvIndexPositionCache* cache) {
  if (nav.Mode == grmCurrent) throw ECrvException(20053, u"Invalid 'get record' mode for index: grmCurrent");
  TCrvBTree tree = Tree(20123);
  const bool next = nav.Mode == grmNext;
  if (!nav.Bof && !nav.Eof && cache && cache->IndexID == IndexDef->ObjectID && cache->RecordID == nav.RecordID &&
      cache->ChangeStamp == changeStamp && cache->KeyPath.Depth > 0) {
    // A step from the record the cache stands on: the cache's path itself steps on (the
    // read puts it back with the record read, or forgets it).
    TCrvKeyPath& path = cache->KeyPath;
    bool moved = false;
    try {
      moved = next ? tree.GoNext(sessionID, path) : tree.GoPrior(sessionID, path);
    } catch (...) {
      path.Depth = 0;
      throw;
    }
    if (moved) return ReadAt(tree, sessionID, nav, changeStamp, cache, path);
    path.Depth = 0;
    PassedTheEnd(nav, next);
    return;
  }
  TCrvKeyPath path;
  bool moved;
  if (nav.Bof || nav.Eof) {
    if (nav.Bof && next)
      moved = tree.GoFirst(sessionID, path);
    else if (nav.Eof && !next)
      moved = tree.GoLast(sessionID, path);
    else
      moved = false;
  } else {
    if (cache && cache->IndexID == IndexDef->ObjectID && cache->RecordID == nav.RecordID &&
        cache->ChangeStamp == changeStamp && cache->KeyPath.Depth > 0) {
      path = cache->KeyPath;
    } else if (cache && cache->ScanPosition && cache->ScanPosition->Started &&
               cache->ScanIndexID == IndexDef->ObjectID && cache->ScanRecordID == nav.RecordID &&
               cache->ScanChangeStamp == changeStamp && cache->ScanPosition->KeyPath.Depth > 0) {
      // A seek through this index stopped at the record (the scan's place is kept under
      // the same terms as a navigation's): stepping goes on from there.
      path = cache->ScanPosition->KeyPath;
    } else if (!FindRecordKeyPath(sessionID, nav.RecordID, &path, nav.RecordBuffer)) {
      nav.Result = grrNotFound;
      return;
    }
    moved = next ? tree.GoNext(sessionID, path) : tree.GoPrior(sessionID, path);
  }
  if (moved) return ReadAt(tree, sessionID, nav, changeStamp, cache, path);
  PassedTheEnd(nav, next);
}

void TCrvBTreeRecordIndex::GetRecordNearKey(Int32 sessionID, TCrvNavigationRecord& nav, Int32 changeStamp,
                                            TCrvIndexPositionCache* cache) {
  TCrvBTree tree = Tree(20293);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(nav.RecordBuffer, key.data());
  const bool next = nav.Mode == grmNext;
  TCrvKeyPath path;
  if (tree.Seek(sessionID, next, next ? skGreater : skLess, key.data(), path))
    return ReadAt(tree, sessionID, nav, changeStamp, cache, path);
  PassedTheEnd(nav, next);
}

TCrvKeyPath* TCrvBTreeRecordIndex::CreateKeyPath() { return new TCrvKeyPath(); }

void TCrvBTreeRecordIndex::FreeKeyPath(TCrvKeyPath*& keyPath) {
  delete keyPath;
  keyPath = nullptr;
}

bool TCrvBTreeRecordIndex::FindRecordKeyPath(Int32 sessionID, const TCrvRecordID& recordID, TCrvKeyPath* keyPath,
                                             const Byte* recordBuffer) {
  TCrvBTree tree = Tree(20124);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(recordBuffer, key.data());
  TCrvKeyPath local;
  TCrvKeyPath& path = keyPath ? *keyPath : local;
  Byte id[kCrvRecordIDSize];
  WriteRecordID(recordID, id);
  return tree.Find(sessionID, key.data(), id, true, path);
}

int TCrvBTreeRecordIndex::CompareKeyPaths(const TCrvKeyPath* a, const TCrvKeyPath* b) {
  if (!a) throw ECrvException(10384, u"Nil pointer occured");
  if (!b) throw ECrvException(10385, u"Nil pointer occured");
  return a->Compare(*b);
}

Int64 TCrvBTreeRecordIndex::GetRecNoOfRecord(Int32 sessionID, const TCrvRecordID& recordID,
                                             const Byte* recordBuffer) {
  TCrvKeyPath path;
  if (!FindRecordKeyPath(sessionID, recordID, &path, recordBuffer)) return -1;
  return Tree(20124).GetEntryNumber(sessionID, path);
}

void TCrvBTreeRecordIndex::GetRecordIDByRecNo(Int32 sessionID, TCrvRecordID& recordID, Int64 recNo) {
  TCrvBTree tree = Tree(20123);
  TCrvKeyPath path;
  if (!tree.GoFirst(sessionID, path)) throw ECrvException(20074, u"Cannot retrieve record from empty index");
  Byte id[kCrvRecordIDSize];
  if (!tree.LocateEntryNumber(sessionID, recNo, id))
    throw ECrvException(20075, u"Cannot set RecNo greater than RecordCount");
  recordID = ReadRecordID(id);
}

void TCrvBTreeRecordIndex::ExcludeDuplicateKeys(Int32 sessionID, TCrvRecordBitmap* bitmap, Int32 keyFieldCount) {
  if (!bitmap) throw ECrvException(20076, u"Pointer is nil");
  TCrvBTree tree = Tree(20123);
  ColumnScope scope(*KeyRef, keyFieldCount);
  const std::size_t keySize = static_cast<std::size_t>(std::max(KeyRef->KeySize, 1));
  std::vector<Byte> kept(keySize), current(keySize);
  Byte keptID[kCrvRecordIDSize] = {}, currentID[kCrvRecordIDSize] = {};
  bool haveKept = false;
  TCrvKeyPath path;
  for (bool more = tree.GoFirst(sessionID, path); more; more = tree.GoNext(sessionID, path)) {
    if (!bitmap->IsIncludedByKeyPath(IndexDef->ObjectID, path)) continue;
    tree.ReadEntry(sessionID, path, current.data(), currentID);
    if (haveKept) {
      const TCrvRecordID a = ReadRecordID(keptID), b = ReadRecordID(currentID);
      if (KeyRef->CompareKeys(kept.data(), current.data(), &b, &a, sessionID, true) == 0) {
        bitmap->ExcludeByKeyPath(IndexDef->ObjectID, path);
        continue;
      }
    }
    kept = current;
    std::memcpy(keptID, currentID, sizeof keptID);
    haveKept = true;
  }
}

CRV_KEPT_BLOCKS_ALLOCATION(TCrvBTreeScanPosition, 8)

TCrvScanPosition* TCrvBTreeRecordIndex::CreateScanPosition() { return new TCrvBTreeScanPosition(); }

void TCrvBTreeRecordIndex::FreeScanPosition(TCrvScanPosition*& position) {
  delete position;
  position = nullptr;
}

bool TCrvBTreeRecordIndex::SeekCondition(Int32 sessionID, const TCrvScanSearchCondition& condition, bool forward,
                                         TCrvKeyPath& path, Int32 columnCount, Byte* data, bool* dataRead) {
  if (dataRead) *dataRead = false;
  TCrvBTree tree = Tree(20125);
  return SeekCondition(tree, sessionID, condition, forward, path, columnCount, data, dataRead);
}

bool TCrvBTreeRecordIndex::SeekCondition(TCrvBTree& tree, Int32 sessionID, const TCrvScanSearchCondition& condition,
                                         bool forward, TCrvKeyPath& path, Int32 columnCount, Byte* data,
                                         bool* dataRead) {
  if (dataRead) *dataRead = false;
  if (condition.ScanKind == skNone || !condition.KeyBuffer)
    return forward ? tree.GoFirst(sessionID, path) : tree.GoLast(sessionID, path);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(condition.KeyBuffer, key.data());
  ColumnScope scope(*KeyRef, columnCount > 0 ? columnCount : condition.KeyFieldCount);
  KeyRef->SetPartialLengths(condition.KeyBuffer, condition.PartialKey);
  return tree.Seek(sessionID, forward, condition.ScanKind, key.data(), path, data, dataRead);
}

bool TCrvBTreeRecordIndex::FindLimitInLeaf(Int32 sessionID, const TCrvScanSearchCondition& condition, bool forward,
                                           const TCrvKeyPath& path, TCrvBTreeScanPosition& scan) {
  TCrvBTree tree = Tree(20125);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(condition.KeyBuffer, key.data());
  ColumnScope scope(*KeyRef, condition.KeyFieldCount);
  KeyRef->SetPartialLengths(condition.KeyBuffer, condition.PartialKey);
  switch (tree.FindRunEndInLeaf(sessionID, forward, condition.ScanKind, key.data(), path, scan.Limit())) {
    case TCrvBTree::TRunEnd::RunEnded: return true;
    case TCrvBTree::TRunEnd::InLeaf:
      scan.LimitReady = true;
      scan.HasLimit = true;
      return true;
    case TCrvBTree::TRunEnd::BeyondLeaf: break;
  }
  return false;
}

bool TCrvBTreeRecordIndex::GetNextScanRecord(Int32 sessionID, bool fromStart, TCrvScanPosition* position,
                                             TCrvRecordID& recordID, Byte* recordBuffer,
                                             const TCrvScanSearchCondition* partner,
                                             const TCrvScanSearchCondition& main, bool forward) {
  if (!position) throw ECrvException(20077, u"Pointer is nil");
  if (fromStart && position->Started) throw ECrvException(20078, u"Index error: invalid params");
  TCrvBTree tree = Tree(20125);
  // Positions come from CreateScanPosition: the exact type is checked without a search
  // through the class tree at every step.
  auto* scan = typeid(*position) == typeid(TCrvBTreeScanPosition) ? static_cast<TCrvBTreeScanPosition*>(position)
                                                                   : dynamic_cast<TCrvBTreeScanPosition*>(position);
  TCrvKeyPath& current = position->KeyPath;
  // Whether the current entry is the one main's own seek found: the first that satisfies it.
  bool sought = false;
  // The record id of the entry the seek found, when the seek read it in its own leaf.
  Byte soughtID[kCrvRecordIDSize];
  bool soughtIDRead = false;
  const bool idLeaves = KeyRef->LeafDataSize == kCrvRecordIDSize;
  if (fromStart || !position->Started) {
    if (!SeekCondition(tree, sessionID, main, forward, current, -1, idLeaves ? soughtID : nullptr, &soughtIDRead))
      return false;
    sought = true;
    if (!fromStart && recordBuffer) {
      // Go on from the current record when it lies inside the range.
      TCrvKeyPath here;
      if (FindRecordKeyPath(sessionID, recordID, &here, recordBuffer) &&
          (forward ? here.Compare(current) >= 0 : here.Compare(current) <= 0)) {
        current = here;
        sought = false;
        soughtIDRead = false;
        if (!(forward ? tree.GoNext(sessionID, current) : tree.GoPrior(sessionID, current))) return false;
      }
    }
  } else if (!(forward ? tree.GoNext(sessionID, current) : tree.GoPrior(sessionID, current))) {
    return false;
  }
  if (scan && !scan->LimitReady) {
    const TCrvScanSearchCondition* limit = partner ? partner : &main;
    // A lone bound in the scan's direction (a seek to the first key not below a value)
    // ends only where the index ends: the last entry it allows is not sought.
    const bool openEnded = !partner && (forward ? main.ScanKind == skGreater || main.ScanKind == skGreaterOrEqual
                                                : main.ScanKind == skLess || main.ScanKind == skLessOrEqual);
    const bool hasLimit = !openEnded && limit->ScanKind != skNone && limit->KeyBuffer;
    // A lone condition left with an end is an equality or a bound toward the scan's end:
    // the entries that satisfy it from the scan's first one on form one unbroken run. The
    // first entry of a seek satisfies it by the seek itself, and the run's end is mostly
    // in the leaf of a later step, which tells it without a second descent of the tree
    // (for a point search, that the next entry is past it).
    const bool lone = hasLimit && !partner;
    if (lone && sought) {
      // The end is looked for at the next step.
    } else if (lone && FindLimitInLeaf(sessionID, main, forward, current, *scan)) {
      if (!scan->LimitReady) return false;
    } else {
      scan->LimitReady = true;
      scan->HasLimit = hasLimit;
      if (scan->HasLimit && !SeekCondition(tree, sessionID, *limit, !forward, scan->Limit())) {
        scan->HasLimit = false;
        scan->LimitReady = false;
        return false;
      }
    }
  }
  if (scan && scan->HasLimit) {
    const int c = current.Compare(scan->Limit());
    if (forward ? c > 0 : c < 0) return false;
  }
  Byte id[kCrvRecordIDSize];
  const Int32 leafPageNo = current.CurrentPageNo();
  if (soughtIDRead && scan && leafPageNo != scan->LeafPageNo && leafPageNo != scan->LeafReadOnce) {
    // What reading the entry alone would do: the leaf counts as read once, for a copy of a
    // stretch at the next read there.
    std::memcpy(id, soughtID, sizeof id);
    scan->LeafReadOnce = leafPageNo;
  } else if (soughtIDRead && !scan) {
    std::memcpy(id, soughtID, sizeof id);
  } else if (scan && idLeaves) {
    ReadLeafEntryID(tree, sessionID, current, forward,
                    TLeafCopy{scan->LeafPageNo, scan->LeafFirst, scan->LeafEntries, scan->LeafReadOnce, scan->LeafData},
                    0, id);
  } else {
    tree.ReadEntry(sessionID, current, nullptr, id);
  }
  recordID = ReadRecordID(id);
  if (scan) scan->Forward = forward;
  position->Started = true;
  return true;
}

Int32 TCrvBTreeRecordIndex::CompareKeys(const Byte* a, const Byte* b, Int32 keyFieldCount) {
  // A search compares a record with its condition's key at every step from a kept place:
  // keys of a usual size are made on the stack.
  constexpr std::size_t kLocalKeySize = 256;
  const std::size_t size = static_cast<std::size_t>(std::max(KeyRef->FullKeySize, 1));
  Byte local[2 * kLocalKeySize];
  std::vector<Byte> heap;
  Byte* x = local;
  if (size > kLocalKeySize) {
    heap.resize(2 * size);
    x = heap.data();
  } else {
    std::memset(local, 0, 2 * size);
  }
  Byte* y = x + size;
  KeyRef->MakeFullKey(a, x);
  KeyRef->MakeFullKey(b, y);
  ColumnScope scope(*KeyRef, keyFieldCount);
  return KeyRef->CompareFullKeys(x, y);
}

int TCrvBTreeRecordIndex::GetConditionDirection(const TCrvScanSearchCondition& condition) {
  if (condition.ScanKind == skGreater || condition.ScanKind == skGreaterOrEqual) return -1;
  if (condition.ScanKind == skLess || condition.ScanKind == skLessOrEqual) return 1;
  return 0;
}

Int64 TCrvBTreeRecordIndex::CountKeysInRange(Int32 sessionID, const TCrvScanSearchCondition* a,
                                             const TCrvScanSearchCondition* b, Int64 total) {
  Tree(20125);
  const TCrvScanSearchCondition* lower = a;
  const TCrvScanSearchCondition* upper = b;
  if (a && GetConditionDirection(*a) == 1) std::swap(lower, upper);
  if (a && a->ScanKind == skEqual && !b) upper = a;
  if (!lower && upper && upper->ScanKind == skEqual) lower = upper;
  double p1 = 0, p2 = 1;
  TCrvKeyPath path;
  if (lower) {
    if (!SeekCondition(sessionID, *lower, true, path)) return 0;
    p1 = path.GetRelativePosition();
  }
  if (upper) {
    TCrvBTree tree = Tree(20125);
    // An equality's run mostly ends in the leaf its first entry stands in: the run's last
    // entry there is the one a seek from the root for the upper end would find.
    bool endInLeaf = false;
    if (upper == lower && upper->ScanKind == skEqual && upper->KeyBuffer) {
      TKeyBuffer key(KeyRef->KeySize);
      KeyRef->MakeKey(upper->KeyBuffer, key.data());
      ColumnScope scope(*KeyRef, upper->KeyFieldCount);
      KeyRef->SetPartialLengths(upper->KeyBuffer, upper->PartialKey);
      TCrvKeyPath end = path;
      if (tree.FindRunEndInLeaf(sessionID, true, skEqual, key.data(), path, end) == TCrvBTree::TRunEnd::InLeaf) {
        path = end;
        endInLeaf = true;
      }
    }
    if (!endInLeaf) {
      path.Clear();
      if (!SeekCondition(tree, sessionID, *upper, false, path)) return 0;
    }
    // The upper bound's entry itself belongs to the range.
    if (tree.GoNext(sessionID, path))
      p2 = path.GetRelativePosition();
    else
      p2 = 1;
  }
  Int64 estimate = static_cast<Int64>(std::llround((p2 - p1) * static_cast<double>(total)));
  if (estimate < 0) estimate = 0;
  if (estimate > total) estimate = total;
  return estimate;
}

bool TCrvBTreeRecordIndex::CheckUniqueKey(Int32 sessionID, const Byte* recordBuffer) {
  if (!IndexDef || (!IndexDef->Unique && !IndexDef->Primary)) return true;
  TCrvBTree tree = Tree(20126);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(recordBuffer, key.data());
  // A key beyond the last (or before the first) entry, as a counter's next value is,
  // needs no search.
  if (tree.NoEqualKeyAtHintedEdge(sessionID, key.data())) return true;
  TCrvKeyPath path;
  return !tree.Seek(sessionID, true, skEqual, key.data(), path);
}

bool TCrvBTreeRecordIndex::CheckUniqueKeyOnUpdate(Int32 sessionID, const Byte* oldBuffer, const Byte* newBuffer) {
  if (CompareKeys(oldBuffer, newBuffer, KeyRef->ColumnCount) == 0) return true;
  return CheckUniqueKey(sessionID, newBuffer);
}

void TCrvBTreeRecordIndex::InsertKey(TCrvCursor* cursor) {
  FollowsStorageOrder = false;
  TCrvBTree tree = Tree(20126);
  TKeyBuffer key(KeyRef->KeySize);
  KeyRef->MakeKey(cursor->CurrentRecord, key.data());
  Byte id[kCrvRecordIDSize];
  WriteRecordID(cursor->CurrentRecordID, id);
  tree.Insert(cursor->SessionID(), key.data(), id, true);
}

void TCrvBTreeRecordIndex::DeleteKey(TCrvCursor* cursor) {
  FollowsStorageOrder = false;
  TCrvBTree tree = Tree(20126);
  std::vector<Byte> key(static_cast<std::size_t>(std::max(KeyRef->KeySize, 1)));
  KeyRef->MakeKey(cursor->CurrentRecord, key.data());
  if (!tree.Delete(cursor->SessionID(), key.data(), RecordIDBytes(cursor->CurrentRecordID).data(), true))
    throw ECrvException(20027, u"Index error: cannot delete entry. Entry not found");
}

void TCrvBTreeRecordIndex::UpdateKey(TCrvCursor* cursor, bool firstPhase) {
  FollowsStorageOrder = false;
  if (cursor->EditOldBuffer && CompareKeys(cursor->EditOldBuffer, cursor->CurrentRecord, KeyRef->ColumnCount) == 0)
    return;
  TCrvBTree tree = Tree(20126);
  std::vector<Byte> key(static_cast<std::size_t>(std::max(KeyRef->KeySize, 1)));
  const std::vector<Byte> id = RecordIDBytes(cursor->CurrentRecordID);
  if (firstPhase) {
    if (!cursor->EditOldBuffer) return;
    KeyRef->MakeKey(cursor->EditOldBuffer, key.data());
    if (!tree.Delete(cursor->SessionID(), key.data(), id.data(), true))
      throw ECrvException(20250, u"Index error: cannot delete entry. Entry not found");
  } else {
    KeyRef->MakeKey(cursor->CurrentRecord, key.data());
    tree.Insert(cursor->SessionID(), key.data(), id.data(), true);
  }
}

void TCrvBTreeRecordIndex::GetEntriesPerPage(Int32& entriesPerPage, Int32& remainder) {
  const TCrvPageManager* pages = IndexManager->GetIndexPageManager(*this);
  const Int32 dataSize = pages ? pages->PageDataSize : 4096;
  const Int32 entry = KeyRef->KeySize + 4;
  entriesPerPage = dataSize / entry;
  remainder = dataSize % entry;
}

void TCrvBTreeRecordIndex::GetRecordIDAtKeyPath(Int32 sessionID, const TCrvKeyPath* keyPath,
                                                TCrvRecordID& recordID) {
  if (!keyPath || keyPath->Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  TCrvBTree tree = Tree(20123);
  TCrvKeyPath path = *keyPath;
  if (!tree.ResolvePath(sessionID, path)) throw ECrvException(20068, u"Index error: invalid position");
  Byte id[kCrvRecordIDSize];
  tree.ReadEntry(sessionID, path, nullptr, id);
  recordID = ReadRecordID(id);
}

bool TCrvBTreeRecordIndex::GetRecordIDAtResolvedKeyPath(Int32 sessionID, TCrvKeyPath& keyPath,
                                                        TCrvRecordID& recordID) {
  if (keyPath.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  TCrvBTree tree = Tree(20123);
  if (!tree.ResolvePath(sessionID, keyPath)) throw ECrvException(20068, u"Index error: invalid position");
  Byte id[kCrvRecordIDSize];
  tree.ReadEntry(sessionID, keyPath, nullptr, id);
  recordID = ReadRecordID(id);
  return true;
}

Int32 TCrvBTreeRecordIndex::GetEntrySize() { return KeyRef->KeySize + kCrvRecordIDSize; }

Int32 TCrvBTreeRecordIndex::CheckIntegrity(Int32 sessionID) { return Tree(20123).CheckIntegrity(sessionID); }

}  // namespace crv
