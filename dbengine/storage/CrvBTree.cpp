#include "dbengine/storage/CrvBTree.h"

#include <algorithm>

#include <cstring>
#include <utility>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvKeptBlocks.h"
#include "dbengine/core/CrvMemory.h"

namespace crv {

using namespace byteorder;

namespace {

[[noreturn]] void Integrity(Int32 code, Int32 pageNo, Int32 entryNo) {
  throw ECrvException(code, u"Index integrity error. PageNo=%d EntryNo=%d", {pageNo, entryNo});
}

}  // namespace

// ---- TCrvBTreePage --------------------------------------------------------------------------

// Page views are made and dropped for every page a search or a step visits.
CRV_KEPT_BLOCKS_ALLOCATION(TCrvBTreePage, 32)

TCrvBTreePage::TCrvBTreePage(TCrvBTreeKeyRef* keyRef, TCrvPageManager* pageManager)
    : TCrvPageController(nullptr), KeyRef(keyRef), PageManager(pageManager), LeafController(*this),
      NodeController(*this) {}

TCrvBTreePage::~TCrvBTreePage() {
  try {
    ReleasePage();
  } catch (...) {
  }
}

void TCrvBTreePage::AddPage(Int32 sessionID) { Page = PageManager->AddNewPage(sessionID, kCrvPageTypeIndex); }

void TCrvBTreePage::LoadPage(Int32 sessionID, Int32 pageNo) {
  Page = PageManager->GetPage(sessionID, pageNo, true, kCrvPageTypeIndex);
}

void TCrvBTreePage::ReleasePage() {
  if (!Page) return;
  TCrvPage* page = Page;
  Page = nullptr;
  PageManager->ReleasePage(page);
}

void TCrvBTreePage::SchedulePageFree(Int32 sessionID) { PageManager->ScheduleFreePage(sessionID, Page->PageNo); }

void TCrvBTreePage::SetRoot(bool value) {
  GetData()[0] = value ? 1 : 0;
  SetModified();
}
void TCrvBTreePage::SetLeaf(bool value) {
  GetData()[1] = value ? 1 : 0;
  SetModified();
}
void TCrvBTreePage::SetPrevPage(Int32 pageNo) {
  PutI32(GetData() + 2, pageNo);
  SetModified();
}
void TCrvBTreePage::SetNextPage(Int32 pageNo) {
  PutI32(GetData() + 6, pageNo);
  SetModified();
}
void TCrvBTreePage::SetCount(Int32 count) {
  PutU16(GetData() + 14, static_cast<Word>(count));
  SetModified();
}
void TCrvBTreePage::SetEntryKey(Int32 i, const Byte* key) {
  std::memcpy(EntryKey(i), key, static_cast<std::size_t>(KeyRef->KeySize));
  SetModified();
}

void TCrvBTreePage::SetSeparatorIDs(bool value) {
  GetData()[11] = value ? 1 : 0;
  SetModified();
}

void TCrvBTreePage::CopySeparator(Int32 i, const TCrvBTreePage& source, Int32 j) {
  std::memmove(EntryKey(i), source.EntryKey(j), static_cast<std::size_t>(KeyRef->KeySize));
  if (!IsLeaf() && HasSeparatorIDs() && !source.IsLeaf() && source.HasSeparatorIDs())
    std::memmove(EntrySeparatorID(i), source.EntrySeparatorID(j), kCrvRecordIDSize);
  SetModified();
}

void TCrvBTreePage::Clear() {
  Byte* d = GetData();
  std::memset(d, 0, kHeaderSize);
  PutI32(d + 2, -1);
  PutI32(d + 6, -1);
  SetModified();
}

void TCrvBTreePage::InitRootLeaf() {
  Clear();
  Byte* d = GetData();
  d[0] = 1;
  d[1] = 1;
  d[10] = 1;
  PutU16(d + 12, static_cast<Word>(KeyRef->KeySize));
}

void TCrvBTreePage::EnsureRoom(Int32 entries) {
  const Int32 needed = Page->HeaderSize() + kHeaderSize + GetExtraHeaderSize() + entries * GetEntrySize();
  if (needed > Page->BufferSize()) ResizeBuffer(std::max<Int32>(needed, GetPageSize()));
}

void TCrvBTreePage::InsertEntry(Int32 i, const Byte* key, const Byte* data) {
  const Int32 count = GetCount();
  const Int32 size = GetEntrySize();
  EnsureRoom(count + 1);
  Byte* at = EntryKey(i);
  if (i < count) SafeMove(at, at + size, (count - i) * size);
  std::memset(at, 0, static_cast<std::size_t>(size));
  if (key) std::memcpy(at, key, static_cast<std::size_t>(KeyRef->KeySize));
  std::memcpy(at + KeyRef->KeySize, data, static_cast<std::size_t>(size - KeyRef->KeySize));
  SetCount(count + 1);
}

void TCrvBTreePage::RemoveEntry(Int32 i) {
  const Int32 count = GetCount();
  if (count == 0) throw ECrvException(20025, u"Index error: page is empty");
  const Int32 size = GetEntrySize();
  if (i < count - 1) SafeMove(EntryKey(i + 1), EntryKey(i), (count - 1 - i) * size);
  SetCount(count - 1);
}

void TCrvBTreePage::InsertChildEntry(Int32 i, const Byte* key, const Byte* data) {
  if (IsLeaf()) throw ECrvException(20020, u"Internal index error");
  InsertEntry(i, key, data);
}

void TCrvBTreePage::RemoveChildEntry(Int32 i) {
  if (IsLeaf()) throw ECrvException(20024, u"Internal index error");
  RemoveEntry(i);
}

void TCrvBTreePage::CopyEntriesFrom(const TCrvBTreePage& source, Int32 from, Int32 count) {
  std::memcpy(GetData(), source.GetData(), kHeaderSize);
  PutU16(GetData() + 16, 0);
  EnsureRoom(count);
  if (count > 0)
    std::memcpy(EntryKey(0), source.EntryKey(from), static_cast<std::size_t>(count) * GetEntrySize());
  SetCount(count);
}

void TCrvBTreePage::AppendEntriesFrom(const TCrvBTreePage& source) {
  const Int32 count = GetCount(), add = source.GetCount();
  EnsureRoom(count + add);
  if (add > 0)
    std::memcpy(EntryKey(count), source.EntryKey(0), static_cast<std::size_t>(add) * GetEntrySize());
  SetCount(count + add);
}

void TCrvBTreePage::PrependEntriesFrom(const TCrvBTreePage& source) {
  const Int32 count = GetCount(), add = source.GetCount();
  EnsureRoom(count + add);
  if (add > 0) {
    SafeMove(EntryKey(0), EntryKey(add), count * GetEntrySize());
    std::memcpy(EntryKey(0), source.EntryKey(0), static_cast<std::size_t>(add) * GetEntrySize());
  }
  SetCount(count + add);
}

void TCrvBTreePage::AssignEntries(const Byte* entries, Int32 count) {
  EnsureRoom(count);
  if (count > 0) std::memcpy(EntryKey(0), entries, static_cast<std::size_t>(count) * GetEntrySize());
  SetCount(count);
}

bool TCrvBTreePage::IsOverfull() const {
  return GetCount() * GetEntrySize() + kHeaderSize + GetExtraHeaderSize() > GetDataSize();
}

bool TCrvBTreePage::IsUnderfull() const {
  return GetCount() * GetEntrySize() < (GetDataSize() - GetExtraHeaderSize() - kHeaderSize) / 2;
}

bool TCrvBTreePage::CanMergeWith(const TCrvBTreePage& other) const {
  return (GetCount() + other.GetCount()) * GetEntrySize() + kHeaderSize + GetExtraHeaderSize() < GetDataSize();
}

// ---- TCrvBTree: helpers ---------------------------------------------------------------------

std::unique_ptr<TCrvBTreePage> TCrvBTree::Load(Int32 sessionID, Int32 pageNo) {
  auto page = std::make_unique<TCrvBTreePage>(KeyRef, PageManager);
  LoadInto(*page, sessionID, pageNo);
  return page;
}

void TCrvBTree::LoadInto(TCrvBTreePage& page, Int32 sessionID, Int32 pageNo) {
  page.LoadPage(sessionID, pageNo);
  // A damaged page (a database file is outside input) must not lead a read past its
  // buffer: its header has to describe entries of this tree that fit the page.
  const Byte* d = page.GetData();
  const Int64 bytes = static_cast<Int64>(page.GetCount()) * page.GetEntrySize() + TCrvBTreePage::kHeaderSize +
                      page.GetExtraHeaderSize();
  if (page.GetKeySize() != KeyRef->KeySize || d[0] > 1 || d[1] > 1 || d[11] > 1 ||
      (d[11] != 0 && (d[1] != 0 || !SeparatorIDs || KeyRef->LeafDataSize != kCrvRecordIDSize)) ||
      bytes > page.Page->BufferSize() - page.Page->HeaderSize()) {
    const Int32 count = page.GetCount();
    page.ReleasePage();
    Integrity(20296, pageNo, count);
  }
}

Int64 TCrvBTree::LinkLimit() {
  const Int32 pages = PageManager->GetPageCount();
  return pages > 0 ? static_cast<Int64>(pages) + 1 : INT64_MAX;
}

int TCrvBTree::CompareToEntry(Int32 sessionID, const Search& s, const TCrvBTreePage& page, Int32 i, bool whole) {
  // Keys of fixed-size columns need neither record ids nor whole values.
  if (const TCrvBTreeKeyRef::TFixedCompare fixed = KeyRef->GetFixedCompare())
    return fixed(*KeyRef, s.Key, page.EntryKey(i));
  TCrvRecordID idA, idB;
  const TCrvRecordID* pa = nullptr;
  const TCrvRecordID* pb = nullptr;
  const bool ids = KeyRef->LeafDataSize == kCrvRecordIDSize;
  if (ids && page.IsLeaf()) {
    idB = ReadRecordID(page.EntryData(i));
    pb = &idB;
  }
  if (ids && !s.FromSource && s.Data) {
    idA = ReadRecordID(s.Data);
    pa = &idA;
  }
  return KeyRef->CompareKeys(s.Key, page.EntryKey(i), pb, pa, sessionID, whole);
}

int TCrvBTree::CompareToSubtreeFirst(Int32 sessionID, const Search& s, Int32 childPageNo) {
  std::vector<Byte> first(static_cast<std::size_t>(KeyRef->KeySize + KeyRef->LeafDataSize));
  {
    std::unique_ptr<TCrvBTreePage> child = Load(sessionID, childPageNo);
    if (!child->Controller().GetFirstEntry(*this, sessionID, first.data(), first.data() + KeyRef->KeySize, 1))
      return 1;
  }
  TCrvRecordID idA, idB;
  const TCrvRecordID* pa = nullptr;
  const TCrvRecordID* pb = nullptr;
  const bool ids = KeyRef->LeafDataSize == kCrvRecordIDSize;
  if (ids) {
    idB = ReadRecordID(first.data() + KeyRef->KeySize);
    pb = &idB;
    if (!s.FromSource && s.Data) {
      idA = ReadRecordID(s.Data);
      pa = &idA;
    }
  }
  int c = KeyRef->CompareKeys(s.Key, first.data(), pb, pa, sessionID, true);
  if (c == 0 && s.Data) c = CompareRecordIDs(s.Data, first.data() + KeyRef->KeySize, KeyRef->LeafDataSize);
  return c;
}

Int32 TCrvBTree::ChooseChild(Int32 sessionID, const Search& s, const TCrvBTreePage& page) {
  Int32 low = 1, high = page.GetCount() - 1;
  while (low <= high) {
    const Int32 mid = (low + high) / 2;
    int c = CompareToEntry(sessionID, s, page, mid, false);
    if (c == 0) c = page.NodeController.CompareEntryRecordID(*this, sessionID, mid, s);
    if (c < 0)
      high = mid - 1;
    else if (c > 0)
      low = mid + 1;
    else
      return mid;
  }
  return low - 1;
}

Int32 TCrvBTree::LeafPosition(Int32 sessionID, const Search& s, const TCrvBTreePage& page, bool& found) {
  Int32 low = 0, high = page.GetCount() - 1;
  found = false;
  while (low <= high) {
    const Int32 mid = (low + high) / 2;
    int c = CompareToEntry(sessionID, s, page, mid, true);
    if (c == 0 && s.Data) c = page.LeafController.CompareEntryRecordID(*this, sessionID, mid, s);
    if (c < 0) {
      high = mid - 1;
    } else if (c > 0) {
      low = mid + 1;
    } else {
      found = true;
      return mid;
    }
  }
  return low;
}


// ---- TCrvBTree: building and freeing ----------------------------------------------------------

Int32 TCrvBTree::CreateRoot(Int32 sessionID) {
  PageManager->NoteShapeChange();
  TCrvBTreePage root(KeyRef, PageManager);
  root.AddPage(sessionID);
  root.InitRootLeaf();
  RootPage = root.GetPageNo();
  return RootPage;
}

void TCrvBTree::FreePages(Int32 sessionID, bool keepRoot) {
  if (RootPage == -1) return;
  PageManager->NoteShapeChange();
  Load(sessionID, RootPage)->Controller().FreePages(*this, sessionID, keepRoot, 0);
  if (!keepRoot) RootPage = -1;
}

void TCrvBTree::BuildFromSorted(Int32 sessionID, const Byte* entries, Int64 count) {
  PageManager->NoteShapeChange();
  std::unique_ptr<TCrvBTreePage> root = Load(sessionID, RootPage);
  if (!root->IsLeaf() || root->GetCount() != 0) throw ECrvException(20051, u"Invalid index key path");
  if (count <= 0) return;
  const Int32 keySize = KeyRef->KeySize;
  const Int32 leafSize = keySize + KeyRef->LeafDataSize;
  const bool ids = SeparatorIDs && KeyRef->LeafDataSize == kCrvRecordIDSize;
  const Int32 innerSize = keySize + 4 + (ids ? kCrvRecordIDSize : 0);
  const Int32 room = root->GetDataSize() - TCrvBTreePage::kHeaderSize - root->GetExtraHeaderSize();
  if (room / leafSize < 2 || room / innerSize < 3) {
    // Keys too large for levels that narrow: the entries go in one by one.
    root.reset();
    for (Int64 i = 0; i < count; ++i) {
      const Byte* e = entries + i * leafSize;
      Insert(sessionID, e, e + keySize, false);
    }
    return;
  }
  // Whole entries per page; a page's count must also fit its 16-bit field.
  auto capacity = [&](Int32 entrySize) { return std::min<Int32>(room / entrySize, 0xFFFF); };
  if (count <= capacity(leafSize)) {
    root->AssignEntries(entries, static_cast<Int32>(count));
    return;
  }
  // One level of pages over a packed run of entries; leaves the inner entries (first key
  // of each page, page number and, with separator ids, its first record id) for the level
  // above.
  std::vector<Byte> above;
  auto buildLevel = [&](const Byte* run, Int64 runCount, bool leaf, Int32 entrySize) {
    const Int64 pages = (runCount + capacity(entrySize) - 1) / capacity(entrySize);
    // An even share per page keeps every page at least half full.
    const Int64 share = runCount / pages, extra = runCount % pages;
    std::vector<Byte> next(static_cast<std::size_t>(pages) * static_cast<std::size_t>(innerSize));
    std::unique_ptr<TCrvBTreePage> prev;
    Int64 at = 0;
    for (Int64 p = 0; p < pages; ++p) {
      const Int32 n = static_cast<Int32>(share + (p < extra ? 1 : 0));
      auto page = std::make_unique<TCrvBTreePage>(KeyRef, PageManager);
      page->AddPage(sessionID);
      page->Clear();
      page->SetLeaf(leaf);
      page->SetSeparatorIDs(ids && !leaf);
      PutU16(page->GetData() + 12, static_cast<Word>(keySize));
      page->AssignEntries(run + at * entrySize, n);
      if (prev) {
        page->SetPrevPage(prev->GetPageNo());
        prev->SetNextPage(page->GetPageNo());
      }
      Byte* e = next.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(innerSize);
      std::memcpy(e, run + at * entrySize, static_cast<std::size_t>(keySize));
      PutI32(e + keySize, page->GetPageNo());
      // A leaf entry's record id follows its key; an inner entry's its child page number.
      if (ids) std::memcpy(e + keySize + 4, run + at * entrySize + keySize + (leaf ? 0 : 4), kCrvRecordIDSize);
      at += n;
      prev = std::move(page);
    }
    above = std::move(next);
    return pages;
  };
  Int64 levelCount = buildLevel(entries, count, true, leafSize);
  Int32 levels = 2;
  while (levelCount > capacity(innerSize)) {
    if (++levels > TCrvKeyPath::kMaxLevels) throw ECrvException(20051, u"Invalid index key path");
    std::vector<Byte> run = std::move(above);
    levelCount = buildLevel(run.data(), levelCount, false, innerSize);
  }
  // The root keeps its page number: the top level goes into it.
  root->Clear();
  root->SetRoot(true);
  root->SetLeaf(false);
  root->SetSeparatorIDs(ids);
  PutU16(root->GetData() + 12, static_cast<Word>(keySize));
  root->AssignEntries(above.data(), static_cast<Int32>(levelCount));
}

// ---- TCrvBTree: insert ----------------------------------------------------------------------

void TCrvBTree::Insert(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource) {
  const Search s{key, leafData, keyFromSource};
  if (InsertIntoHintedLeaf(sessionID, s)) return;
  if (RootPage == -1) throw ECrvException(20127, u"Invalid page number");
  std::vector<Step> steps;
  Load(sessionID, RootPage)->Controller().InsertEntry(*this, sessionID, s, steps);
}

// ---- TCrvBTree: the remembered leaf -----------------------------------------------------------

bool TCrvBTree::HintUsable(Int32 sessionID) const {
  // Prefix columns compare equal for different values: a key between two entries of a
  // leaf need not belong there.
  return Hint && Hint->LeafPageNo != -1 && Hint->Pages == PageManager && Hint->RootPage == RootPage &&
         Hint->SessionID == sessionID && Hint->Epoch == PageManager->ShapeEpoch() && !PageManager->MultiUser &&
         !KeyRef->HasPrefixColumns();
}

void TCrvBTree::RememberLeaf(Int32 sessionID, const TCrvBTreePage& leaf) {
  if (!Hint) return;
  // Only the leaves at the ends serve keys that keep growing or shrinking; one in the
  // middle would cost a look before nearly every descent of keys in no order.
  if (PageManager->MultiUser || KeyRef->HasPrefixColumns() || (leaf.GetPrevPage() != -1 && leaf.GetNextPage() != -1)) {
    Hint->LeafPageNo = -1;
    return;
  }
  Hint->Pages = PageManager;
  Hint->Epoch = PageManager->ShapeEpoch();
  Hint->RootPage = RootPage;
  Hint->SessionID = sessionID;
  Hint->LeafPageNo = leaf.GetPageNo();
}

int TCrvBTree::ComparePair(Int32 sessionID, const Search& s, const TCrvBTreePage& page, Int32 i) {
  // As LeafPosition orders a pair against a leaf entry.
  int c = CompareToEntry(sessionID, s, page, i, true);
  if (c == 0 && s.Data) c = CompareRecordIDs(s.Data, page.EntryData(i), KeyRef->LeafDataSize);
  return c;
}

std::unique_ptr<TCrvBTreePage> TCrvBTree::LoadHintedLeaf(Int32 sessionID) {
  if (!HintUsable(sessionID)) return nullptr;
  std::unique_ptr<TCrvBTreePage> leaf;
  try {
    leaf = Load(sessionID, Hint->LeafPageNo);
  } catch (const ECrvException&) {
    // Whatever became of the page, the descent from the root decides.
    Hint->LeafPageNo = -1;
    return nullptr;
  }
  if (!leaf->IsLeaf() || leaf->GetCount() == 0) {
    Hint->LeafPageNo = -1;
    return nullptr;
  }
  return leaf;
}

bool TCrvBTree::InsertIntoHintedLeaf(Int32 sessionID, const Search& s) {
  // Keys that only grow (a counter) or only shrink go to the same edge leaf insert after
  // insert: while the tree keeps its shape and the pair lies within that leaf's entries or
  // beyond the tree's end on its side, the leaf is where a descent would end, and the
  // descent is skipped. A pair that is already there, or one that would overfill the
  // page, takes the ordinary way.
  std::unique_ptr<TCrvBTreePage> leaf = LoadHintedLeaf(sessionID);
  if (!leaf) return false;
  const Int32 count = leaf->GetCount();
  const Int64 bytes = static_cast<Int64>(count + 1) * leaf->GetEntrySize() + TCrvBTreePage::kHeaderSize +
                      leaf->GetExtraHeaderSize();
  if (bytes > leaf->GetDataSize()) return false;
  const int last = ComparePair(sessionID, s, *leaf, count - 1);
  Int32 at = -1;
  if (last > 0) {
    if (leaf->GetNextPage() != -1) return false;
    at = count;
  } else if (last == 0) {
    return false;
  } else {
    const int first = ComparePair(sessionID, s, *leaf, 0);
    if (first == 0) return false;
    if (first < 0) {
      if (leaf->GetPrevPage() != -1) return false;
      at = 0;
    } else {
      bool found = false;
      at = LeafPosition(sessionID, s, *leaf, found);
      if (found) return false;
    }
  }
  leaf->InsertEntry(at, s.Key, s.Data);
  return true;
}

bool TCrvBTree::NoEqualKeyAtHintedEdge(Int32 sessionID, const Byte* key) {
  std::unique_ptr<TCrvBTreePage> leaf = LoadHintedLeaf(sessionID);
  if (!leaf) return false;
  const Search s{key, nullptr, true};
  const Int32 count = leaf->GetCount();
  if (leaf->GetNextPage() == -1 && CompareToEntry(sessionID, s, *leaf, count - 1, true) > 0) return true;
  return leaf->GetPrevPage() == -1 && CompareToEntry(sessionID, s, *leaf, 0, true) < 0;
}

Int32 TCrvBTree::SplitPoint(const TCrvBTreePage& page, Int32 insertedAt) {
  // Keys that only ever grow (or only shrink) go into the last (first) page of a level:
  // split there beside the new entry, so that the page left behind stays full instead of
  // half empty for good. Anywhere else the page is halved.
  const Int32 count = page.GetCount();
  const Int32 edge = std::max<Int32>(1, count / 16);
  if (insertedAt >= count - edge && insertedAt < count && (page.IsRoot() || page.GetNextPage() == -1))
    return std::max<Int32>(1, insertedAt);
  if (insertedAt >= 0 && insertedAt < edge && (page.IsRoot() || page.GetPrevPage() == -1))
    return std::min<Int32>(count - 1, insertedAt + 1);
  return count / 2;
}

void TCrvBTree::SeparatorData(const TCrvBTreePage& page, Byte* data) const {
  PutI32(data, page.GetPageNo());
  std::memset(data + 4, 0, kCrvRecordIDSize);
  if (page.GetCount() == 0) return;
  if (page.IsLeaf() && KeyRef->LeafDataSize == kCrvRecordIDSize)
    std::memcpy(data + 4, page.EntryData(0), kCrvRecordIDSize);
  else if (!page.IsLeaf() && page.HasSeparatorIDs())
    std::memcpy(data + 4, page.EntrySeparatorID(0), kCrvRecordIDSize);
}

void TCrvBTree::Split(Int32 sessionID, std::vector<Step>& steps, Int32 level, TCrvBTreePage& page, Int32 insertedAt) {
  PageManager->NoteShapeChange();
  const Int32 count = page.GetCount();
  const Int32 half = SplitPoint(page, insertedAt);
  if (page.IsRoot()) {
    if (level + 1 >= TCrvKeyPath::kMaxLevels) throw ECrvException(20051, u"Invalid index key path");
    TCrvBTreePage left(KeyRef, PageManager), right(KeyRef, PageManager);
    left.AddPage(sessionID);
    right.AddPage(sessionID);
    left.CopyEntriesFrom(page, 0, half);
    right.CopyEntriesFrom(page, half, count - half);
    left.SetRoot(false);
    right.SetRoot(false);
    left.GetData()[10] = 0;
    right.GetData()[10] = 0;
    left.SetPrevPage(-1);
    left.SetNextPage(right.GetPageNo());
    right.SetPrevPage(left.GetPageNo());
    right.SetNextPage(-1);
    const bool ids = SeparatorIDs && (page.IsLeaf() || page.HasSeparatorIDs());
    page.Clear();
    page.SetRoot(true);
    page.SetLeaf(false);
    page.SetSeparatorIDs(ids);
    PutU16(page.GetData() + 12, static_cast<Word>(KeyRef->KeySize));
    Byte data[4 + kCrvRecordIDSize];
    SeparatorData(left, data);
    page.InsertEntry(0, nullptr, data);
    SeparatorData(right, data);
    page.InsertEntry(1, right.EntryKey(0), data);
    return;
  }
  TCrvBTreePage fresh(KeyRef, PageManager);
  fresh.AddPage(sessionID);
  fresh.CopyEntriesFrom(page, half, count - half);
  fresh.SetRoot(false);
  const Int32 oldNext = page.GetNextPage();
  fresh.SetNextPage(oldNext);
  fresh.SetPrevPage(page.GetPageNo());
  if (oldNext != -1) {
    std::unique_ptr<TCrvBTreePage> next = Load(sessionID, oldNext);
    next->SetPrevPage(fresh.GetPageNo());
  }
  page.SetCount(half);
  page.SetNextPage(fresh.GetPageNo());
  const Step& up = steps[static_cast<std::size_t>(level - 1)];
  std::unique_ptr<TCrvBTreePage> parent = Load(sessionID, up.PageNo);
  Byte data[4 + kCrvRecordIDSize];
  SeparatorData(fresh, data);
  parent->InsertChildEntry(up.Entry + 1, fresh.EntryKey(0), data);
  if (parent->IsOverfull()) Split(sessionID, steps, level - 1, *parent, up.Entry + 1);
}

// ---- TCrvBTree: delete ----------------------------------------------------------------------

bool TCrvBTree::Delete(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource) {
  const Search s{key, leafData, keyFromSource};
  if (RootPage == -1) throw ECrvException(20127, u"Invalid page number");
  std::vector<Step> steps;
  return Load(sessionID, RootPage)->Controller().DeleteEntry(*this, sessionID, s, steps);
}

void TCrvBTree::Rebalance(Int32 sessionID, std::vector<Step>& steps, Int32 level, TCrvBTreePage& leaf) {
  // The leaf stays the caller's; the parents loaded on the way up are held here.
  TCrvBTreePage* page = &leaf;
  std::unique_ptr<TCrvBTreePage> owned;
  // The separator above the parent that bounds the subtree the parent starts (lower: the
  // parent is the first page of it) or that follows it (upper: the parent is the last
  // page before it): the level and entry of that ancestor, -1 when there is none.
  const auto boundAbove = [&](Int32 parentLevel, bool lower, Int32& entry) -> Int32 {
    for (Int32 l = parentLevel - 1; l >= 0; --l) {
      const Step& at = steps[static_cast<std::size_t>(l)];
      if (lower) {
        if (at.Entry >= 1) {
          entry = at.Entry;
          return l;
        }
      } else if (at.Entry < Load(sessionID, at.PageNo)->GetCount() - 1) {
        entry = at.Entry + 1;
        return l;
      }
    }
    return -1;
  };
  while (page) {
    if (page->IsRoot()) {
      if (!page->IsLeaf()) page->NodeController.CollapseRoot(*this, sessionID);
      return;
    }
    if (page->GetCount() > 0 && !page->IsUnderfull()) return;
    PageManager->NoteShapeChange();
    const Step up = steps[static_cast<std::size_t>(level - 1)];
    std::unique_ptr<TCrvBTreePage> parent = Load(sessionID, up.PageNo);
    const Int32 i = up.Entry;
    const Int32 siblings = parent->GetCount();
    const bool inner = !page->IsLeaf();
    bool merged = false;
    if (page->GetCount() == 0) {
      // An empty page leaves the tree whether or not a neighbour could take it.
      const Int32 prev = page->GetPrevPage(), next = page->GetNextPage();
      if (prev != -1) Load(sessionID, prev)->SetNextPage(next);
      if (next != -1) Load(sessionID, next)->SetPrevPage(prev);
      merged = true;
    }
    // The previous page on the level takes the entries when they fit, else the next one;
    // a neighbour under another parent only while the parent keeps a child of its own.
    const Int32 prevNo = page->GetPrevPage();
    if (!merged && prevNo != -1 && (i >= 1 || siblings >= 2)) {
      std::unique_ptr<TCrvBTreePage> left = Load(sessionID, prevNo);
      if (left->CanMergeWith(*page)) {
        Int32 entry = -1;
        const Int32 at = i >= 1 ? -1 : boundAbove(level - 1, true, entry);
        if (i >= 1 || at >= 0) {
          std::unique_ptr<TCrvBTreePage> ancestor;
          if (at >= 0) ancestor = Load(sessionID, steps[static_cast<std::size_t>(at)].PageNo);
          // Entry 0 of an inner page carries no key: it takes the real lower bound of its
          // subtree before it lands behind other entries.
          if (inner) page->CopySeparator(0, ancestor ? *ancestor : *parent, ancestor ? entry : i);
          left->AppendEntriesFrom(*page);
          const Int32 next = page->GetNextPage();
          left->SetNextPage(next);
          if (next != -1) Load(sessionID, next)->SetPrevPage(left->GetPageNo());
          // The parent's part of the tree now starts with its second child.
          if (ancestor) ancestor->CopySeparator(entry, *parent, 1);
          merged = true;
        }
      }
    }
    const Int32 nextNo = page->GetNextPage();
    if (!merged && nextNo != -1 && (i + 1 < siblings || siblings >= 2)) {
      std::unique_ptr<TCrvBTreePage> right = Load(sessionID, nextNo);
      if (right->CanMergeWith(*page)) {
        Int32 entry = -1;
        const Int32 at = i + 1 < siblings ? -1 : boundAbove(level - 1, false, entry);
        if (i + 1 < siblings || at >= 0) {
          std::unique_ptr<TCrvBTreePage> ancestor;
          if (at >= 0) ancestor = Load(sessionID, steps[static_cast<std::size_t>(at)].PageNo);
          if (!right->IsLeaf()) right->CopySeparator(0, ancestor ? *ancestor : *parent, ancestor ? entry : i + 1);
          right->PrependEntriesFrom(*page);
          const Int32 prev = page->GetPrevPage();
          right->SetPrevPage(prev);
          if (prev != -1) Load(sessionID, prev)->SetNextPage(right->GetPageNo());
          // The right page now starts where this one did.
          if (ancestor)
            ancestor->CopySeparator(entry, *parent, i);
          else if (i >= 1)
            parent->CopySeparator(i + 1, *parent, i);
          merged = true;
        }
      }
    }
    if (!merged) return;
    page->SchedulePageFree(sessionID);
    page->ReleasePage();
    parent->RemoveChildEntry(i);
    owned = std::move(parent);
    page = owned.get();
    --level;
  }
}

// ---- TCrvBTree: find and walk ---------------------------------------------------------------

bool TCrvBTree::Find(Int32 sessionID, const Byte* key, const Byte* leafData, bool keyFromSource,
                     TCrvKeyPath& path) {
  const Search s{key, leafData, keyFromSource};
  if (RootPage == -1) throw ECrvException(20127, u"Invalid page number");
  // The caller's path stays as it was unless the entry is found.
  TCrvKeyPath found;
  if (!Load(sessionID, RootPage)->Controller().FindEntry(*this, sessionID, s, found)) return false;
  path = found;
  return true;
}

bool TCrvBTree::GoFirst(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) {
  if (RootPage == -1) throw ECrvException(20121, u"Invalid page number");
  path.Clear();
  std::unique_ptr<TCrvBTreePage> root = Load(sessionID, RootPage);
  const bool rootIsLeaf = root->IsLeaf();
  const bool any = root->Controller().GoFirst(*this, sessionID, path, leaf);
  if (leaf && rootIsLeaf) *leaf = std::move(root);
  return any;
}

bool TCrvBTree::GoLast(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>* leaf) {
  if (RootPage == -1) throw ECrvException(20122, u"Invalid page number");
  path.Clear();
  std::unique_ptr<TCrvBTreePage> root = Load(sessionID, RootPage);
  const bool rootIsLeaf = root->IsLeaf();
  const bool any = root->Controller().GoLast(*this, sessionID, path, leaf);
  if (leaf && rootIsLeaf) *leaf = std::move(root);
  return any;
}

bool TCrvBTree::GoLastLeaf(Int32 sessionID, TCrvKeyPath& path, std::unique_ptr<TCrvBTreePage>& leaf) {
  leaf = LoadHintedLeaf(sessionID);
  if (leaf && leaf->GetNextPage() == -1) {
    path.Clear();
    const Int32 count = leaf->GetCount();
    path.PushLevel(leaf->GetPageNo(), count - 1, count);
    return true;
  }
  leaf.reset();
  const bool any = GoLast(sessionID, path, &leaf);
  if (any && leaf) RememberLeaf(sessionID, *leaf);
  return any;
}

bool TCrvBTree::GoNext(Int32 sessionID, TCrvKeyPath& path) {
  if (path.Depth <= 0) throw ECrvException(20069, u"Index error: invalid position");
  Int32 level = path.Depth - 1;
  while (level >= 0 && path.Levels[level].EntryNo >= path.Levels[level].EntryCount - 1) --level;
  if (level < 0) return false;
  ++path.Levels[level].EntryNo;
  for (Int32 l = level + 1; l < path.Depth; ++l) {
    const Int32 here = path.Levels[l].PageNo;
    const Int32 next = Load(sessionID, here)->GetNextPage();
    if (next == -1) throw ECrvException(20070, u"Index error: invalid page number");
    std::unique_ptr<TCrvBTreePage> page = Load(sessionID, next);
    // The neighbour must link back: a damaged chain ends here instead of running in a
    // circle.
    if (page->GetPrevPage() != here || page->GetCount() == 0)
      throw ECrvException(20070, u"Index error: invalid page number");
    path.Levels[l] = TCrvKeyPathLevel{next, 0, page->GetCount()};
  }
  return true;
}

bool TCrvBTree::GoPrior(Int32 sessionID, TCrvKeyPath& path) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  Int32 level = path.Depth - 1;
  while (level >= 0 && path.Levels[level].EntryNo <= 0) --level;
  if (level < 0) return false;
  --path.Levels[level].EntryNo;
  for (Int32 l = level + 1; l < path.Depth; ++l) {
    const Int32 here = path.Levels[l].PageNo;
    const Int32 prev = Load(sessionID, here)->GetPrevPage();
    if (prev == -1) throw ECrvException(20071, u"Index error: invalid page number");
    std::unique_ptr<TCrvBTreePage> page = Load(sessionID, prev);
    if (page->GetNextPage() != here || page->GetCount() == 0)
      throw ECrvException(20071, u"Index error: invalid page number");
    const Int32 count = page->GetCount();
    path.Levels[l] = TCrvKeyPathLevel{prev, count - 1, count};
  }
  return true;
}

void TCrvBTree::ReadEntry(Int32 sessionID, const TCrvKeyPath& path, Byte* key, Byte* leafData) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, level.PageNo);
  if (!page->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= page->GetCount())
    throw ECrvException(20068, u"Index error: invalid position");
  if (key) std::memcpy(key, page->EntryKey(level.EntryNo), static_cast<std::size_t>(KeyRef->KeySize));
  if (leafData) std::memcpy(leafData, page->EntryData(level.EntryNo), KeyRef->LeafDataSize);
}

bool TCrvBTree::ReadEntryAndNeighbour(Int32 sessionID, const TCrvKeyPath& path, Byte* leafData, bool forward,
                                      Byte* neighbour) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, level.PageNo);
  const Int32 count = page->GetCount();
  if (!page->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= count)
    throw ECrvException(20068, u"Index error: invalid position");
  const std::size_t size = KeyRef->LeafDataSize;
  std::memcpy(leafData, page->EntryData(level.EntryNo), size);
  const Int32 other = level.EntryNo + (forward ? 1 : -1);
  if (other < 0 || other >= count) return false;
  std::memcpy(neighbour, page->EntryData(other), size);
  return true;
}

Int32 TCrvBTree::CopyLeafData(Int32 sessionID, const TCrvKeyPath& path, Int32 first, Int32 count,
                              std::vector<Byte>& data) {
  std::unique_ptr<TCrvBTreePage> page = LoadPathLeaf(sessionID, path);
  const Int32 entries = page->GetCount();
  if (first < 0 || first >= entries || count <= 0) return 0;
  const Int32 n = std::min(count, entries - first);
  const std::size_t size = KeyRef->LeafDataSize;
  const std::size_t stride = static_cast<std::size_t>(page->GetEntrySize());
  data.resize(static_cast<std::size_t>(n) * size);
  const Byte* from = page->EntryData(first);
  Byte* to = data.data();
  if (size == static_cast<std::size_t>(kCrvRecordIDSize)) {
    // Record ids, the usual leaf data: a copy of known size is a few moves, not a call.
    for (Int32 i = 0; i < n; ++i, from += stride, to += kCrvRecordIDSize) std::memcpy(to, from, kCrvRecordIDSize);
  } else {
    for (Int32 i = 0; i < n; ++i, from += stride, to += size) std::memcpy(to, from, size);
  }
  return n;
}

void TCrvBTree::WriteEntryData(Int32 sessionID, const TCrvKeyPath& path, const Byte* leafData) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, level.PageNo);
  if (!page->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= page->GetCount())
    throw ECrvException(20068, u"Index error: invalid position");
  std::memcpy(page->EntryData(level.EntryNo), leafData, KeyRef->LeafDataSize);
  page->SetModified();
}

void TCrvBTree::ChangeEntryData(Int32 sessionID, const TCrvKeyPath& path,
                                const std::function<bool(Byte* leafData)>& change) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, level.PageNo);
  if (!page->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= page->GetCount())
    throw ECrvException(20068, u"Index error: invalid position");
  if (change(page->EntryData(level.EntryNo))) page->SetModified();
}

std::unique_ptr<TCrvBTreePage> TCrvBTree::LoadPathLeaf(Int32 sessionID, const TCrvKeyPath& path) {
  if (path.Depth <= 0) throw ECrvException(20068, u"Index error: invalid position");
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, path.Levels[path.Depth - 1].PageNo);
  if (!page->IsLeaf()) throw ECrvException(20068, u"Index error: invalid position");
  return page;
}

void TCrvBTree::ThrowInvalidPosition() { throw ECrvException(20068, u"Index error: invalid position"); }


bool TCrvBTree::ResolvePath(Int32 sessionID, TCrvKeyPath& path) {
  if (RootPage == -1) return false;
  Int32 pageNo = RootPage;
  for (Int32 l = 0; l < path.Depth; ++l) {
    std::unique_ptr<TCrvBTreePage> page = Load(sessionID, pageNo);
    const Int32 entry = path.Levels[l].EntryNo;
    if (entry < 0 || entry >= page->GetCount()) return false;
    path.Levels[l].PageNo = pageNo;
    path.Levels[l].EntryCount = page->GetCount();
    if (page->IsLeaf()) return l == path.Depth - 1;
    pageNo = page->GetChild(entry);
  }
  return false;
}

Int64 TCrvBTree::GetEntryNumber(Int32 sessionID, const TCrvKeyPath& path) {
  const TCrvKeyPathLevel& leaf = path.Levels[path.Depth - 1];
  Int64 number = leaf.EntryNo + 1;
  Int32 prev = Load(sessionID, leaf.PageNo)->GetPrevPage();
  for (Int64 steps = LinkLimit(); prev != -1; --steps) {
    if (steps <= 0) Integrity(20032, prev, 0);
    std::unique_ptr<TCrvBTreePage> page = Load(sessionID, prev);
    number += page->GetCount();
    prev = page->GetPrevPage();
  }
  return number;
}

Int64 TCrvBTree::CountEntries(Int32 sessionID) {
  TCrvKeyPath path;
  if (!GoLast(sessionID, path)) return 0;
  return GetEntryNumber(sessionID, path);
}

bool TCrvBTree::LocateEntryNumber(Int32 sessionID, Int64 number, Byte* leafData) {
  TCrvKeyPath path;
  if (number < 1 || !GoFirst(sessionID, path)) return false;
  Int32 pageNo = path.CurrentPageNo();
  Int64 before = 0;
  for (Int64 steps = LinkLimit(); pageNo != -1; --steps) {
    if (steps <= 0) Integrity(20032, pageNo, 0);
    std::unique_ptr<TCrvBTreePage> page = Load(sessionID, pageNo);
    const Int32 count = page->GetCount();
    if (before + count >= number) {
      std::memcpy(leafData, page->EntryData(static_cast<Int32>(number - before - 1)), KeyRef->LeafDataSize);
      return true;
    }
    before += count;
    pageNo = page->GetNextPage();
  }
  return false;
}

Int32 TCrvBTree::Depth(Int32 sessionID) {
  TCrvKeyPath path;
  GoFirst(sessionID, path);
  return path.Depth;
}

// ---- TCrvBTree: seeks -----------------------------------------------------------------------

int TCrvBTree::CompareAt(Int32 sessionID, const Byte* key, const TCrvKeyPath& path) {
  const TCrvKeyPathLevel& level = path.Levels[path.Depth - 1];
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, level.PageNo);
  return CompareToEntry(sessionID, Search{key, nullptr, true}, *page, level.EntryNo, true);
}

bool TCrvBTree::Bound(Int32 sessionID, const Byte* key, bool upper, TCrvKeyPath& path, int* compared, Byte* data,
                      bool* dataRead) {
  if (RootPage == -1) throw ECrvException(20293, u"Invalid page number");
  const Search s{key, nullptr, true};
  // Without prefix columns a separator equal to the key bounds the upper search exactly;
  // a prefix that compares equal may stand for a smaller or a larger value.
  const bool exactSeparators = upper && !KeyRef->HasPrefixColumns();
  // Keys of fixed-size columns compare directly against the page's entries, found from
  // its first entry and its entry size once per page.
  const TCrvBTreeKeyRef::TFixedCompare fixed = KeyRef->GetFixedCompare();
  // One ascending integer column (the commonest primary key) compares inline: the same
  // order as the fixed comparison, without a call at every step.
  const bool oneInteger = fixed && KeyRef->OneAscendingInteger() && KeyRef->ColumnCount >= 1;
  const Byte* entries = nullptr;
  std::ptrdiff_t entrySize = 0;
  auto compare = [&](const TCrvBTreePage& on, Int32 i, bool whole) {
    if (oneInteger) return CompareOneAscendingInteger(key, entries + i * entrySize);
    return fixed ? fixed(*KeyRef, key, entries + i * entrySize) : CompareToEntry(sessionID, s, on, i, whole);
  };
  // The next probe of a halving search is the middle of one of the two halves: both are
  // asked into the processor's cache while this comparison runs. In a large cache the
  // entries of an index page are in memory far off, and each probe would otherwise wait
  // for the one before it. Only addresses inside the page are computed.
  auto prefetchHalves = [&](Int32 low, Int32 mid, Int32 high) {
    __builtin_prefetch(entries + ((low + mid - 1) / 2) * entrySize);
    __builtin_prefetch(entries + ((mid + 1 + high) / 2) * entrySize);
  };
  // The first entry of first .. count - 1 that does not send the key to its right (c > 0,
  // or c == 0 when equalGoesRight), count when all do; atLow is the comparison with the
  // entry found. The entries are in key order, so the entries that send the key right come
  // first: any search that narrows the range finds the same place.
  auto partition = [&](const TCrvBTreePage& on, Int32 first, Int32 count, bool equalGoesRight, bool whole,
                       int& atLow) {
    Int32 low = first, high = count - 1;
    int c = 0;
    auto right = [&](Int32 i) {
      c = compare(on, i, whole);
      return c > 0 || (c == 0 && equalGoesRight);
    };
    // An integer key is looked for first where its value lies between the page's first and
    // last values (the place exactly for keys without gaps: ids counted up), then in steps
    // that double away from there, and by halving only within the steps' last span. A
    // halving search visits about ten far-apart lines of an 8 KB page one after another,
    // each a wait for memory in a large cache; keys spread unevenly cost at most about
    // twice its comparisons.
    if (oneInteger && high - low >= 8 && key[0] != 1) {
      const Byte* a = entries + low * entrySize;
      const Byte* b = entries + high * entrySize;
      if (a[0] != 1 && b[0] != 1) {
        std::int32_t k = 0, x = 0, y = 0;
        std::memcpy(&k, key + 1, sizeof k);
        std::memcpy(&x, a + 1, sizeof x);
        std::memcpy(&y, b + 1, sizeof y);
        if (x < y) {
          const Int64 span = static_cast<Int64>(y) - x;
          const Int64 offset = std::clamp<Int64>(static_cast<Int64>(k) - x, 0, span);
          const Int32 guess = low + static_cast<Int32>(offset * (high - low) / span);
          if (right(guess)) {
            low = guess + 1;
            for (Int64 step = 1; low <= high; step *= 2) {
              const auto m = static_cast<Int32>(std::min<Int64>(low + step - 1, high));
              if (right(m)) {
                low = m + 1;
              } else {
                high = m - 1;
                atLow = c;
                break;
              }
            }
          } else {
            high = guess - 1;
            atLow = c;
            for (Int64 step = 1; low <= high; step *= 2) {
              const auto m = static_cast<Int32>(std::max<Int64>(high - step + 1, low));
              if (right(m)) {
                low = m + 1;
                break;
              }
              high = m - 1;
              atLow = c;
            }
          }
        }
      }
    }
    while (low <= high) {
      const Int32 mid = (low + high) / 2;
      prefetchHalves(low, mid, high);
      if (right(mid)) {
        low = mid + 1;
      } else {
        high = mid - 1;
        atLow = c;
      }
    }
    return low;
  };
  path.Clear();
  // Two views on the stack, taking turns: a child is loaded while its parent is still held
  // (as one view per page would), then the parent goes.
  TCrvBTreePage views[2] = {TCrvBTreePage(KeyRef, PageManager), TCrvBTreePage(KeyRef, PageManager)};
  TCrvBTreePage* page = &views[0];
  TCrvBTreePage* spare = &views[1];
  LoadInto(*page, sessionID, RootPage);
  while (!page->IsLeaf()) {
    if (page->GetCount() == 0) Integrity(20032, page->GetPageNo(), 0);
    entries = page->EntryKey(0);
    entrySize = page->GetEntrySize();
    int unused = 0;
    const Int32 child = partition(*page, 1, page->GetCount(), exactSeparators, false, unused) - 1;
    path.PushLevel(page->GetPageNo(), child, page->GetCount());
    const Int32 next = page->GetChild(child);
    LoadInto(*spare, sessionID, next);
    page->ReleasePage();
    std::swap(page, spare);
  }
  const Int32 count = page->GetCount();
  if (count == 0) return false;
  // The comparison with the entry that last moved the upper end: the search ends with low
  // just above that end, so when low stays inside the leaf this is the comparison with
  // the entry at low.
  int atLow = 0;
  entries = page->EntryKey(0);
  entrySize = page->GetEntrySize();
  const Int32 low = partition(*page, 0, count, upper, true, atLow);
  const Int32 pageNo = page->GetPageNo();
  if (low < count) {
    path.PushLevel(pageNo, low, count);
    // The search above compared this very entry (the last one it moved the upper end below)
    // and found it where the check below would stop: no need to load the leaf again.
    if (compared) *compared = atLow;
    if (data) {
      std::memcpy(data, page->EntryData(low), static_cast<std::size_t>(KeyRef->LeafDataSize));
      if (dataRead) *dataRead = true;
    }
    return true;
  }
  page->ReleasePage();
  path.PushLevel(pageNo, count - 1, count);
  if (!GoNext(sessionID, path)) return false;
  // Separators that compared equal by their prefix may have sent the search too far left.
  for (;;) {
    const int c = CompareAt(sessionID, key, path);
    if (c < 0 || (c == 0 && !upper)) {
      if (compared) *compared = c;
      return true;
    }
    if (!GoNext(sessionID, path)) return false;
  }
}

namespace {

// Whether an entry that compares c against a search key (entry against key) satisfies the
// comparison kind.
bool KindSatisfied(Int32 kind, int c) {
  switch (kind) {
    case 1: return c == 0;
    case 2: return c < 0;
    case 3: return c > 0;
    case 4: return c <= 0;
    case 5: return c >= 0;
    default: return true;
  }
}

}  // namespace

bool TCrvBTree::Seek(Int32 sessionID, bool forward, Int32 kind, const Byte* key, TCrvKeyPath& path, Byte* data,
                     bool* dataRead) {
  if (dataRead) *dataRead = false;
  if (RootPage == -1) throw ECrvException(20293, u"Invalid page number");
  auto satisfies = [&](const TCrvKeyPath& p) { return KindSatisfied(kind, -CompareAt(sessionID, key, p)); };
  if (kind == 0 || !key) return forward ? GoFirst(sessionID, path) : GoLast(sessionID, path);
  if (forward) {
    switch (kind) {
      case 1:
      case 5: {
        // Bound tells how the key compares with the entry it found: an equality seek (a
        // point search) does not load the leaf again to ask.
        int c = 0;
        if (!Bound(sessionID, key, false, path, &c, data, dataRead)) return false;
        return kind == 5 || KindSatisfied(kind, -c);
      }
      case 3: return Bound(sessionID, key, true, path, nullptr, data, dataRead);
      default:  // 2, 4: the first entry, when it qualifies
        return GoFirst(sessionID, path) && satisfies(path);
    }
  }
  switch (kind) {
    case 1:
    case 4:
    case 2: {
      // The entry before the first one above (kinds 1, 4) or not below (kind 2) the key.
      const bool found = Bound(sessionID, key, kind != 2, path);
      if (found) {
        if (!GoPrior(sessionID, path)) return false;
      } else if (!GoLast(sessionID, path)) {
        return false;
      }
      return satisfies(path);
    }
    default:  // 3, 5: the last entry, when it qualifies
      return GoLast(sessionID, path) && satisfies(path);
  }
}

TCrvBTree::TRunEnd TCrvBTree::FindRunEndInLeaf(Int32 sessionID, bool forward, Int32 kind, const Byte* key,
                                                const TCrvKeyPath& path, TCrvKeyPath& end) {
  std::unique_ptr<TCrvBTreePage> page = LoadPathLeaf(sessionID, path);
  const Int32 count = page->GetCount();
  const Int32 at = path.Levels[path.Depth - 1].EntryNo;
  if (at < 0 || at >= count) ThrowInvalidPosition();
  const Search s{key, nullptr, true};
  auto satisfies = [&](Int32 i) { return KindSatisfied(kind, -CompareToEntry(sessionID, s, *page, i, true)); };
  if (!satisfies(at)) return TRunEnd::RunEnded;
  const Int32 last = forward ? count - 1 : 0;
  if (last == at || satisfies(last)) return TRunEnd::BeyondLeaf;
  // The run holds at `in` and is broken at `out`: halve the entries between.
  Int32 in = at, out = last;
  while (in - out > 1 || out - in > 1) {
    const Int32 mid = in + (out - in) / 2;
    if (satisfies(mid))
      in = mid;
    else
      out = mid;
  }
  end.Depth = path.Depth;
  for (Int32 l = 0; l < path.Depth; ++l) end.Levels[l] = path.Levels[l];
  end.Levels[end.Depth - 1].EntryNo = in;
  return TRunEnd::InLeaf;
}

// ---- TCrvBTree: integrity -------------------------------------------------------------------

TCrvBTree::Bounds TCrvBTree::CheckPage(Int32 sessionID, Int32 pageNo, TCrvKeyPath& path,
                                       std::vector<std::vector<Int32>>& levels, Int32& leafLevel) {
  if (path.ContainsPage(pageNo))
    throw ECrvException(20032, u"Index integrity error. Circular links. PageNo=%d EntryNo=%d", {pageNo, 0});
  const Int32 level = path.Depth;
  if (level >= TCrvKeyPath::kMaxLevels) Integrity(20032, pageNo, 0);
  if (static_cast<Int32>(levels.size()) <= level) levels.resize(static_cast<std::size_t>(level) + 1);
  levels[static_cast<std::size_t>(level)].push_back(pageNo);
  std::unique_ptr<TCrvBTreePage> page = Load(sessionID, pageNo);
  if (page->IsRoot() != (level == 0)) Integrity(20029, pageNo, 0);
  if (level > 0 && page->GetCount() == 0) Integrity(20029, pageNo, 0);
  return page->Controller().CheckIntegrity(*this, sessionID, path, levels, leafLevel);
}

Int32 TCrvBTree::CheckIntegrity(Int32 sessionID) {
  if (RootPage == -1) return 0;
  TCrvKeyPath path;
  std::vector<std::vector<Int32>> levels;
  Int32 leafLevel = -1;
  CheckPage(sessionID, RootPage, path, levels, leafLevel);
  // Every level is one chain in key order, also across parents.
  for (const std::vector<Int32>& pages : levels) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      std::unique_ptr<TCrvBTreePage> page = Load(sessionID, pages[i]);
      const Int32 prev = i == 0 ? -1 : pages[i - 1];
      const Int32 next = i + 1 == pages.size() ? -1 : pages[i + 1];
      if (page->GetPrevPage() != prev) {
        throw ECrvException(20033, u"Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                            {pages[i], static_cast<Int32>(i)});
      }
      if (page->GetNextPage() != next) {
        throw ECrvException(20034, u"Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                            {pages[i], static_cast<Int32>(i)});
      }
    }
  }
  Int32 count = 0;
  for (const std::vector<Int32>& pages : levels) count += static_cast<Int32>(pages.size());
  return count;
}

// ---- The leaf controller ----------------------------------------------------------------------

int TCrvBTreeLeafController::CompareEntryRecordID(TCrvBTree& tree, Int32 /*sessionID*/, Int32 position,
                                                  const TCrvBTreeSearch& s) const {
  return CompareRecordIDs(s.Data, Page.EntryData(position), tree.KeyRef->LeafDataSize);
}

void TCrvBTreeLeafController::InsertEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                          std::vector<TCrvBTreeStep>& steps) {
  bool found = false;
  const Int32 at = tree.LeafPosition(sessionID, s, Page, found);
  Page.InsertEntry(at, s.Key, s.Data);
  if (Page.IsOverfull()) {
    tree.Split(sessionID, steps, static_cast<Int32>(steps.size()), Page, at);
    return;
  }
  tree.RememberLeaf(sessionID, Page);
}

bool TCrvBTreeLeafController::DeleteEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                          std::vector<TCrvBTreeStep>& steps) {
  bool found = false;
  const Int32 at = tree.LeafPosition(sessionID, s, Page, found);
  if (!found) return false;
  Page.RemoveEntry(at);
  tree.Rebalance(sessionID, steps, static_cast<Int32>(steps.size()), Page);
  return true;
}

void TCrvBTreeLeafController::FreePages(TCrvBTree& /*tree*/, Int32 sessionID, bool keepRoot, Int32 /*level*/) {
  if (keepRoot)
    Page.InitRootLeaf();
  else
    Page.SchedulePageFree(sessionID);
}

TCrvBTreeBounds TCrvBTreeLeafController::CheckIntegrity(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                                        std::vector<std::vector<Int32>>& /*levels*/,
                                                        Int32& leafLevel) {
  const Int32 pageNo = Page.GetPageNo();
  const Int32 count = Page.GetCount();
  const Int32 keySize = tree.KeyRef->KeySize;
  const Int32 dataSize = tree.KeyRef->LeafDataSize;
  if (leafLevel == -1) leafLevel = path.Depth;
  if (leafLevel != path.Depth) Integrity(20029, pageNo, 0);
  for (Int32 i = 0; i + 1 < count; ++i) {
    const TCrvRecordID a = ReadRecordID(Page.EntryData(i)), b = ReadRecordID(Page.EntryData(i + 1));
    const bool ids = dataSize == kCrvRecordIDSize;
    int c = tree.KeyRef->CompareKeys(Page.EntryKey(i), Page.EntryKey(i + 1), ids ? &b : nullptr, ids ? &a : nullptr,
                                     sessionID, true);
    if (c == 0) c = CompareRecordIDs(Page.EntryData(i), Page.EntryData(i + 1), dataSize);
    if (c >= 0) Integrity(20028, pageNo, i);
  }
  TCrvBTreeBounds bounds;
  if (count > 0) {
    bounds.First.assign(Page.EntryKey(0), Page.EntryKey(0) + keySize + dataSize);
    bounds.Last.assign(Page.EntryKey(count - 1), Page.EntryKey(count - 1) + keySize + dataSize);
  }
  return bounds;
}

bool TCrvBTreeLeafController::FindEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                        TCrvKeyPath& path) {
  bool found = false;
  const Int32 at = tree.LeafPosition(sessionID, s, Page, found);
  if (found) path.PushLevel(Page.GetPageNo(), at, Page.GetCount());
  return found;
}

bool TCrvBTreeLeafController::GoFirst(TCrvBTree& /*tree*/, Int32 /*sessionID*/, TCrvKeyPath& path,
                                      std::unique_ptr<TCrvBTreePage>* /*leaf*/) {
  path.PushLevel(Page.GetPageNo(), 0, Page.GetCount());
  return Page.GetCount() > 0;
}

bool TCrvBTreeLeafController::GoLast(TCrvBTree& /*tree*/, Int32 /*sessionID*/, TCrvKeyPath& path,
                                     std::unique_ptr<TCrvBTreePage>* /*leaf*/) {
  const Int32 count = Page.GetCount();
  path.PushLevel(Page.GetPageNo(), count > 0 ? count - 1 : 0, count);
  return count > 0;
}

bool TCrvBTreeLeafController::GetFirstEntry(TCrvBTree& tree, Int32 /*sessionID*/, Byte* key, Byte* leafData,
                                            Int32 /*level*/) {
  if (Page.GetCount() == 0) return false;
  if (key) std::memcpy(key, Page.EntryKey(0), static_cast<std::size_t>(tree.KeyRef->KeySize));
  if (leafData) std::memcpy(leafData, Page.EntryData(0), tree.KeyRef->LeafDataSize);
  return true;
}

// ---- The inner page controller ----------------------------------------------------------------

std::unique_ptr<TCrvBTreePage> TCrvBTreeNodeController::Descend(TCrvBTree& tree, Int32 sessionID, Int32 i) {
  std::unique_ptr<TCrvBTreePage> child = tree.Load(sessionID, Page.GetChild(i));
  Page.ReleasePage();
  return child;
}

int TCrvBTreeNodeController::CompareEntryRecordID(TCrvBTree& tree, Int32 sessionID, Int32 position,
                                                  const TCrvBTreeSearch& s) const {
  // Equal keys mean equal values only without prefix columns.
  if (Page.HasSeparatorIDs() && s.Data && !tree.KeyRef->HasPrefixColumns())
    return CompareRecordIDs(s.Data, Page.EntrySeparatorID(position), kCrvRecordIDSize);
  return tree.CompareToSubtreeFirst(sessionID, s, Page.GetChild(position));
}

void TCrvBTreeNodeController::InsertEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                          std::vector<TCrvBTreeStep>& steps) {
  if (static_cast<Int32>(steps.size()) >= TCrvKeyPath::kMaxLevels || Page.GetCount() == 0)
    Integrity(20032, Page.GetPageNo(), 0);
  const Int32 i = tree.ChooseChild(sessionID, s, Page);
  steps.push_back(TCrvBTreeStep{Page.GetPageNo(), i});
  Descend(tree, sessionID, i)->Controller().InsertEntry(tree, sessionID, s, steps);
}

bool TCrvBTreeNodeController::DeleteEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                          std::vector<TCrvBTreeStep>& steps) {
  if (static_cast<Int32>(steps.size()) >= TCrvKeyPath::kMaxLevels || Page.GetCount() == 0)
    Integrity(20032, Page.GetPageNo(), 0);
  const Int32 i = tree.ChooseChild(sessionID, s, Page);
  steps.push_back(TCrvBTreeStep{Page.GetPageNo(), i});
  return Descend(tree, sessionID, i)->Controller().DeleteEntry(tree, sessionID, s, steps);
}

void TCrvBTreeNodeController::FreePages(TCrvBTree& tree, Int32 sessionID, bool keepRoot, Int32 level) {
  for (Int32 i = 0; i < Page.GetCount(); ++i) {
    const Int32 child = Page.GetChild(i);
    if (level + 1 >= TCrvKeyPath::kMaxLevels) Integrity(20032, child, 0);
    tree.Load(sessionID, child)->Controller().FreePages(tree, sessionID, false, level + 1);
  }
  if (keepRoot)
    Page.InitRootLeaf();
  else
    Page.SchedulePageFree(sessionID);
}

TCrvBTreeBounds TCrvBTreeNodeController::CheckIntegrity(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                                        std::vector<std::vector<Int32>>& levels,
                                                        Int32& leafLevel) {
  TCrvBTreeKeyRef& keyRef = *tree.KeyRef;
  const Int32 pageNo = Page.GetPageNo();
  const Int32 count = Page.GetCount();
  const Int32 keySize = keyRef.KeySize;
  const Int32 dataSize = keyRef.LeafDataSize;
  std::vector<Int32> children(static_cast<std::size_t>(count));
  std::vector<std::vector<Byte>> separators(static_cast<std::size_t>(count));
  for (Int32 i = 0; i < count; ++i) {
    children[static_cast<std::size_t>(i)] = Page.GetChild(i);
    separators[static_cast<std::size_t>(i)].assign(Page.EntryKey(i), Page.EntryKey(i) + keySize);
  }
  // The subtrees are checked with this page let go: only the path down is held.
  Page.ReleasePage();
  path.PushLevel(pageNo, 0, count);
  std::vector<TCrvBTreeBounds> childBounds;
  for (Int32 i = 0; i < count; ++i) {
    path.Levels[path.Depth - 1].EntryNo = i;
    const Int32 child = children[static_cast<std::size_t>(i)];
    {
      std::unique_ptr<TCrvBTreePage> c = tree.Load(sessionID, child);
      if (i > 0 && c->GetPrevPage() != children[static_cast<std::size_t>(i - 1)]) {
        throw ECrvException(20033, u"Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, i});
      }
      if (i < count - 1 && c->GetNextPage() != children[static_cast<std::size_t>(i + 1)]) {
        throw ECrvException(20034, u"Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, i});
      }
    }
    childBounds.push_back(tree.CheckPage(sessionID, child, path, levels, leafLevel));
  }
  path.PopLevel();
  for (Int32 i = 1; i < count; ++i) {
    const Byte* separator = separators[static_cast<std::size_t>(i)].data();
    if (i + 1 < count &&
        keyRef.CompareKeys(separator, separators[static_cast<std::size_t>(i + 1)].data(), nullptr, nullptr, sessionID,
                           false) > 0)
      Integrity(20029, pageNo, i);
    const TCrvBTreeBounds& before = childBounds[static_cast<std::size_t>(i - 1)];
    const TCrvBTreeBounds& after = childBounds[static_cast<std::size_t>(i)];
    if (!before.Last.empty() &&
        keyRef.CompareKeys(before.Last.data(), separator, nullptr, nullptr, sessionID, false) > 0)
      Integrity(20030, pageNo, i);
    if (!after.First.empty() &&
        keyRef.CompareKeys(after.First.data(), separator, nullptr, nullptr, sessionID, false) < 0)
      Integrity(20031, pageNo, i);
  }
  // Equal keys are ordered by record id across children as well: where one child ends on
  // the key the next one starts with, its record id must be the smaller.
  if (!keyRef.HasPrefixColumns()) {
    const TCrvBTreeBounds* before = nullptr;
    for (Int32 i = 0; i < count; ++i) {
      const TCrvBTreeBounds& here = childBounds[static_cast<std::size_t>(i)];
      if (here.First.empty()) continue;
      if (before &&
          keyRef.CompareKeys(before->Last.data(), here.First.data(), nullptr, nullptr, sessionID, false) == 0 &&
          CompareRecordIDs(before->Last.data() + keySize, here.First.data() + keySize, dataSize) >= 0)
        Integrity(20194, pageNo, i);
      before = &here;
    }
  }
  TCrvBTreeBounds bounds;
  for (const TCrvBTreeBounds& b : childBounds)
    if (!b.First.empty()) {
      bounds.First = b.First;
      break;
    }
  for (auto it = childBounds.rbegin(); it != childBounds.rend(); ++it)
    if (!it->Last.empty()) {
      bounds.Last = it->Last;
      break;
    }
  return bounds;
}

bool TCrvBTreeNodeController::FindEntry(TCrvBTree& tree, Int32 sessionID, const TCrvBTreeSearch& s,
                                        TCrvKeyPath& path) {
  const Int32 count = Page.GetCount();
  if (path.Depth >= TCrvKeyPath::kMaxLevels || count == 0) Integrity(20032, Page.GetPageNo(), 0);
  const Int32 i = tree.ChooseChild(sessionID, s, Page);
  path.PushLevel(Page.GetPageNo(), i, count);
  if (Descend(tree, sessionID, i)->Controller().FindEntry(tree, sessionID, s, path)) return true;
  path.PopLevel();
  return false;
}

bool TCrvBTreeNodeController::GoFirst(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                      std::unique_ptr<TCrvBTreePage>* leaf) {
  const Int32 count = Page.GetCount();
  path.PushLevel(Page.GetPageNo(), 0, count);
  if (count == 0) return false;
  std::unique_ptr<TCrvBTreePage> child = Descend(tree, sessionID, 0);
  const bool childIsLeaf = child->IsLeaf();
  const bool any = child->Controller().GoFirst(tree, sessionID, path, leaf);
  if (leaf && childIsLeaf) *leaf = std::move(child);
  return any;
}

bool TCrvBTreeNodeController::GoLast(TCrvBTree& tree, Int32 sessionID, TCrvKeyPath& path,
                                     std::unique_ptr<TCrvBTreePage>* leaf) {
  const Int32 count = Page.GetCount();
  path.PushLevel(Page.GetPageNo(), count > 0 ? count - 1 : 0, count);
  if (count == 0) return false;
  std::unique_ptr<TCrvBTreePage> child = Descend(tree, sessionID, count - 1);
  const bool childIsLeaf = child->IsLeaf();
  const bool any = child->Controller().GoLast(tree, sessionID, path, leaf);
  if (leaf && childIsLeaf) *leaf = std::move(child);
  return any;
}

bool TCrvBTreeNodeController::GetFirstEntry(TCrvBTree& tree, Int32 sessionID, Byte* key, Byte* leafData,
                                            Int32 level) {
  if (level >= TCrvKeyPath::kMaxLevels || Page.GetCount() == 0) Integrity(20032, Page.GetPageNo(), 0);
  return Descend(tree, sessionID, 0)->Controller().GetFirstEntry(tree, sessionID, key, leafData, level + 1);
}

void TCrvBTreeNodeController::CollapseRoot(TCrvBTree& tree, Int32 sessionID) {
  TCrvBTreePage& root = Page;
  if (!root.IsLeaf() && root.GetCount() <= 1) tree.PageManager->NoteShapeChange();
  while (!root.IsLeaf() && root.GetCount() == 1) {
    std::unique_ptr<TCrvBTreePage> child = tree.Load(sessionID, root.GetChild(0));
    root.CopyEntriesFrom(*child, 0, child->GetCount());
    root.SetRoot(true);
    root.SetPrevPage(-1);
    root.SetNextPage(-1);
    child->SchedulePageFree(sessionID);
  }
  if (!root.IsLeaf() && root.GetCount() == 0) root.InitRootLeaf();
}

}  // namespace crv
