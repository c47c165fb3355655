#include "dbengine/storage/CrvDiskBlobManager.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvStreamFields.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "framework/rtl/Finally.h"

namespace crv {

using namespace byteorder;

namespace {

// A fetched page, released when the holder goes.
class TPageHold {
 public:
  explicit TPageHold(TCrvPageManager* manager, TCrvPage* page = nullptr) : manager_(manager), Page(page) {}
  ~TPageHold() { Release(); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  void Release() {
    if (!Page) return;
    TCrvPage* page = Page;
    Page = nullptr;
    manager_->ReleasePage(page);
  }

 private:
  TCrvPageManager* manager_;

 public:
  TCrvPage* Page;
};

// A copy of size bytes in a new engine memory block; null for none.
Byte* CopyBytes(const Byte* data, Int64 size) {
  if (size <= 0) return nullptr;
  auto* copy = static_cast<Byte*>(MemoryManager.GetMem(size));
  std::memcpy(copy, data, static_cast<std::size_t>(size));
  return copy;
}

}  // namespace

TCrvBlobReference ReadBlobReference(const Byte* p) {
  return {GetI32(p), static_cast<std::int16_t>(GetU16(p + 4))};
}
void WriteBlobReference(const TCrvBlobReference& reference, Byte* p) {
  PutI32(p, reference.PageNo);
  PutU16(p + 4, static_cast<Word>(reference.BlobID));
}

TCrvBlobHeader ReadBlobHeader(const Byte* p) {
  TCrvBlobHeader h;
  h.BlobID = static_cast<std::int16_t>(GetU16(p));
  h.BlockCount = GetI32(p + 2);
  h.StoredSize = GetI64(p + 6);
  h.LogicalSize = GetI64(p + 14);
  return h;
}
void WriteBlobHeader(const TCrvBlobHeader& header, Byte* p) {
  PutU16(p, static_cast<Word>(header.BlobID));
  PutI32(p + 2, header.BlockCount);
  PutI64(p + 6, header.StoredSize);
  PutI64(p + 14, header.LogicalSize);
}

void FreeBlobCacheEntryData(TCrvBlobCacheEntry& entry) {
  if (entry.Data) MemoryManager.FreeAndNil(entry.Data);
  entry.StoredSize = 0;
}

// ---- TCrvSmallBlobPage -------------------------------------------------------------------------

void TCrvSmallBlobPage::Damaged() const {
  throw ECrvException(20173, u"Invalid BLOB page. Page No: %d", {GetPageNo()});
}

Word TCrvSmallBlobPage::GetBlobCount() const { return GetU16(GetData()); }
void TCrvSmallBlobPage::SetBlobCount(Word count) {
  PutU16(GetData(), count);
  SetModified();
}

Int32 TCrvSmallBlobPage::Walk(Int32 stop, std::int16_t id, Int32* found, std::vector<Word>* ids) const {
  const Byte* data = GetData();
  const Int32 size = GetDataSize();
  const Int32 count = GetU16(data);
  if (stop < 0 || stop > count) Damaged();
  Int32 offset = 2;
  for (Int32 i = 0; i < stop; ++i) {
    if (offset + kCrvBlobHeaderSize > size) Damaged();
    const Int64 stored = GetI64(data + offset + 6);
    if (stored < 0 || stored > size - offset - kCrvBlobHeaderSize) Damaged();
    const Word blobID = GetU16(data + offset);
    if (found && *found < 0 && static_cast<std::int16_t>(blobID) == id) *found = i;
    if (ids) ids->push_back(blobID);
    offset += kCrvBlobHeaderSize + static_cast<Int32>(stored);
  }
  if (offset > size) Damaged();
  return offset;
}

Int32 TCrvSmallBlobPage::GetBlobHeader(Int32 n) const { return Walk(n, 0, nullptr, nullptr); }

Int32 TCrvSmallBlobPage::GetBlobsEnd() const { return Walk(GetBlobCount(), 0, nullptr, nullptr); }

Int32 TCrvSmallBlobPage::Find(std::int16_t id) const {
  // Every header is checked, also those after the match.
  Int32 found = -1;
  Walk(GetBlobCount(), id, &found, nullptr);
  return found;
}

std::int16_t TCrvSmallBlobPage::NewBlobID() const {
  const Int32 count = GetBlobCount();
  std::vector<Word> used;
  used.reserve(static_cast<std::size_t>(count));
  Walk(count, 0, nullptr, &used);
  return FreeBlobID(count, used);
}

std::int16_t TCrvSmallBlobPage::FreeBlobID(Int32 count, const std::vector<Word>& ids) {
  // Ids run 0 .. 65534 and wrap; 65535 is the large-BLOB id and 255 is read as either kind.
  // The first candidate is nearly always free (ids are handed out in order): it is looked
  // for before the ids are sorted.
  const auto isCandidate = [](Int32 candidate) { return candidate != static_cast<Word>(kCrvAmbiguousBlobID); };
  Int32 first = count % 65535;
  if (!isCandidate(first)) first = (first + 1) % 65535;
  if (std::find(ids.begin(), ids.end(), static_cast<Word>(first)) == ids.end())
    return static_cast<std::int16_t>(first);
  std::vector<Word> used = ids;
  std::sort(used.begin(), used.end());
  for (Int32 k = 0, candidate = first; k < 65535; ++k, candidate = (candidate + 1) % 65535) {
    if (!isCandidate(candidate)) continue;
    if (!std::binary_search(used.begin(), used.end(), static_cast<Word>(candidate)))
      return static_cast<std::int16_t>(candidate);
  }
  throw ECrvException(20172, u"Invalid blob field ID");
}

void TCrvSmallBlobPage::AddBlob(const TCrvBlobCacheEntry& entry, TCrvBlobReference& reference) {
  Int32 end = 0;
  if (!TryAddBlob(entry, reference, end)) {
    throw ECrvException(20290,
                        u"Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        u"SizeInBlobPageIndex=%d",
                        {static_cast<Int32>(GetBlobCount()), end, entry.StoredSize + kCrvBlobHeaderSize,
                         static_cast<Int32>(GetDataSize()), -1});
  }
}

bool TCrvSmallBlobPage::TryAddBlob(const TCrvBlobCacheEntry& entry, TCrvBlobReference& reference, Int32& end,
                                   std::vector<Word>* ids) {
  const Int32 count = GetBlobCount();
  // One walk gives the end of the BLOBs and the ids in use.
  std::vector<Word> used;
  used.reserve(static_cast<std::size_t>(count) + 1);
  end = Walk(count, 0, nullptr, &used);
  if (ids) *ids = used;
  if (entry.StoredSize < 0 || count >= 0xFFFF ||
      static_cast<Int64>(end) + kCrvBlobHeaderSize + entry.StoredSize > GetDataSize())
    return false;
  const std::int16_t newID = FreeBlobID(count, used);
  if (!AddBlobAt(entry, end, newID, reference)) return false;
  if (ids) ids->push_back(static_cast<Word>(newID));
  return true;
}

bool TCrvSmallBlobPage::AddBlobAt(const TCrvBlobCacheEntry& entry, Int32 end, std::int16_t id,
                                  TCrvBlobReference& reference) {
  const Int32 count = GetBlobCount();
  if (entry.StoredSize < 0 || count >= 0xFFFF || end < 2 ||
      static_cast<Int64>(end) + kCrvBlobHeaderSize + entry.StoredSize > GetDataSize())
    return false;
  TCrvBlobHeader header;
  header.BlobID = id;
  header.BlockCount = entry.BlockCount;
  header.StoredSize = entry.StoredSize;
  header.LogicalSize = entry.LogicalSize;
  WriteBlobHeader(header, GetData() + end);
  if (entry.StoredSize > 0)
    std::memcpy(GetData() + end + kCrvBlobHeaderSize, entry.Data, static_cast<std::size_t>(entry.StoredSize));
  SetBlobCount(static_cast<Word>(count + 1));
  reference = {GetPageNo(), header.BlobID};
  return true;
}

void TCrvSmallBlobPage::RemoveBlob(const TCrvBlobReference& reference, Int32& freedSize) {
  Int32 n = -1;
  const Int32 end = Walk(GetBlobCount(), reference.BlobID, &n, nullptr);
  if (n < 0) throw ECrvException(20171, u"Cannot find blob field");
  const Int32 at = GetBlobHeader(n);
  freedSize = kCrvBlobHeaderSize + static_cast<Int32>(GetI64(GetData() + at + 6));
  Byte* data = GetData();
  std::memmove(data + at, data + at + freedSize, static_cast<std::size_t>(end - at - freedSize));
  std::memset(data + end - freedSize, 0, static_cast<std::size_t>(freedSize));
  SetBlobCount(static_cast<Word>(GetBlobCount() - 1));
}

bool TCrvSmallBlobPage::ReadBlob(TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference) const {
  const Int32 n = Find(reference.BlobID);
  if (n < 0) return false;
  const Int32 at = GetBlobHeader(n);
  const TCrvBlobHeader header = ReadBlobHeader(GetData() + at);
  FreeBlobCacheEntryData(entry);
  entry.BlockCount = header.BlockCount;
  entry.LogicalSize = header.LogicalSize;
  entry.Modified = false;
  entry.Data = CopyBytes(GetData() + at + kCrvBlobHeaderSize, header.StoredSize);
  entry.StoredSize = header.StoredSize;
  return true;
}

void TCrvSmallBlobPage::Directory(std::vector<Int32>& offsets, std::vector<Word>& ids) const {
  const Byte* data = GetData();
  const Int32 size = GetDataSize();
  const Int32 count = GetU16(data);
  offsets.clear();
  ids.clear();
  offsets.reserve(static_cast<std::size_t>(count));
  ids.reserve(static_cast<std::size_t>(count));
  // The same checks as Walk's, header by header.
  Int32 offset = 2;
  for (Int32 i = 0; i < count; ++i) {
    if (offset + kCrvBlobHeaderSize > size) Damaged();
    const Int64 stored = GetI64(data + offset + 6);
    if (stored < 0 || stored > size - offset - kCrvBlobHeaderSize) Damaged();
    offsets.push_back(offset);
    ids.push_back(GetU16(data + offset));
    offset += kCrvBlobHeaderSize + static_cast<Int32>(stored);
  }
  if (offset > size) Damaged();
}

TCrvBlobHeader TCrvSmallBlobPage::CheckedHeaderAt(Int32 offset) const {
  const Int32 size = GetDataSize();
  if (offset < 2 || offset + kCrvBlobHeaderSize > size) Damaged();
  const TCrvBlobHeader header = ReadBlobHeader(GetData() + offset);
  if (header.StoredSize < 0 || header.StoredSize > size - offset - kCrvBlobHeaderSize) Damaged();
  return header;
}

void TCrvSmallBlobPage::ReadBlobAt(TCrvBlobCacheEntry& entry, Int32 offset) const {
  const TCrvBlobHeader header = CheckedHeaderAt(offset);
  FreeBlobCacheEntryData(entry);
  entry.BlockCount = header.BlockCount;
  entry.LogicalSize = header.LogicalSize;
  entry.Modified = false;
  entry.Data = CopyBytes(GetData() + offset + kCrvBlobHeaderSize, header.StoredSize);
  entry.StoredSize = header.StoredSize;
}

// ---- TCrvDiskBlobManager: construction and metadata -------------------------------------------

TCrvDiskBlobManager::TCrvDiskBlobManager(TCrvPageManager* pageManager, TCrvDiskRecordManager* recordManager,
                                         TCrvBaseFieldManager* fieldManager)
    : pageManager_(pageManager),
      recordManager_(recordManager),
      fieldManager_(fieldManager),
      pageIndex_(std::make_unique<TCrvBTreeBlobPageIndex>(pageManager)) {
  spareEntryNodes_.reserve(kSpareEntryNodes);
}

TCrvDiskBlobManager::~TCrvDiskBlobManager() {
  for (auto& [handle, entry] : entries_) FreeBlobCacheEntryData(entry);
}

void TCrvDiskBlobManager::CheckReleased() const {
  if (!entries_.empty()) throw ECrvException(20150, u"Blob cache not released");
}

void TCrvDiskBlobManager::LoadFromStream(fw::TStream& stream) { pageIndex_->SetRootPage(ReadI32(stream, 20184)); }
void TCrvDiskBlobManager::SaveToStream(fw::TStream& stream) const { WriteI32(pageIndex_->GetRootPage(), stream, 20184); }
void TCrvDiskBlobManager::CreatePageIndex() { pageIndex_->CreateIndex(-2); }

bool TCrvDiskBlobManager::IsSmall(Int64 storedSize) const {
  return storedSize + kCrvBlobHeaderSize + 2 < static_cast<Int64>(pageManager_->PageDataSize);
}

void TCrvDiskBlobManager::Damaged(Int32 pageNo) const {
  throw ECrvException(20173, u"Invalid BLOB page. Page No: %d", {pageNo});
}

// ---- Fields of a record buffer ----------------------------------------------------------------

Int32 TCrvDiskBlobManager::FieldCount() const { return fieldManager_ ? fieldManager_->FieldDefs->GetCount() : 0; }

bool TCrvDiskBlobManager::IsBlobField(Int32 fieldNo) const {
  return fieldNo >= 0 && fieldNo < FieldCount() &&
         IsBlobBaseFieldType(fieldManager_->FieldDefs->GetItem(fieldNo)->BaseFieldType);
}

Int32 TCrvDiskBlobManager::FieldOffset(Int32 fieldNo) const {
  // Several times for every value read or written: the definition is looked up once.
  if (fieldManager_ && fieldNo >= 0 && fieldNo < fieldManager_->FieldDefs->GetCount()) {
    const TCrvFieldDef* def = fieldManager_->FieldDefs->GetItem(fieldNo);
    if (IsBlobBaseFieldType(def->BaseFieldType)) return def->MemoryOffset;
  }
  throw ECrvException(20178, u"Invalid BLOB field number %d", {fieldNo});
}

TCrvBlobReference TCrvDiskBlobManager::Reference(const Byte* record, Int32 fieldNo) const {
  return ReadBlobReference(record + FieldOffset(fieldNo));
}
void TCrvDiskBlobManager::SetReference(Byte* record, Int32 fieldNo, const TCrvBlobReference& reference) const {
  WriteBlobReference(reference, record + FieldOffset(fieldNo));
}
Int32 TCrvDiskBlobManager::Handle(const Byte* record, Int32 fieldNo) const {
  return GetI32(record + FieldOffset(fieldNo) + 6);
}
void TCrvDiskBlobManager::SetHandle(Byte* record, Int32 fieldNo, Int32 handle) const {
  PutI32(record + FieldOffset(fieldNo) + 6, handle);
}

TCrvBlobCacheEntry* TCrvDiskBlobManager::CacheEntry(const Byte* record, Int32 fieldNo) const {
  const auto it = entries_.find(Handle(record, fieldNo));
  return it == entries_.end() ? nullptr : const_cast<TCrvBlobCacheEntry*>(&it->second);
}

TCrvBlobCacheEntry& TCrvDiskBlobManager::NewEntry(Byte* record, Int32 fieldNo) {
  return NewEntryAt(record + FieldOffset(fieldNo));
}

TCrvBlobCacheEntry& TCrvDiskBlobManager::NewEntryAt(Byte* slot) {
  // Handles are not reused soon, so that one left behind in a copied buffer does not name
  // another field's value.
  // Handles grow: a new one above every listed handle is free without a search and goes
  // in at the end of the list.
  do {
    lastHandle_ = lastHandle_ == INT32_MAX ? 1 : lastHandle_ + 1;
  } while (!entries_.empty() && entries_.rbegin()->first >= lastHandle_ && entries_.count(lastHandle_));
  const auto at = entries_.empty() || entries_.rbegin()->first < lastHandle_ ? entries_.end()
                                                                             : entries_.lower_bound(lastHandle_);
  TCrvBlobCacheEntry* entry = nullptr;
  if (!spareEntryNodes_.empty()) {
    TEntries::node_type node = std::move(spareEntryNodes_.back());
    spareEntryNodes_.pop_back();
    node.key() = lastHandle_;
    node.mapped() = TCrvBlobCacheEntry{};
    entry = &entries_.insert(at, std::move(node))->second;
  } else {
    entry = &entries_.try_emplace(at, lastHandle_)->second;
  }
  PutI32(slot + 6, lastHandle_);
  return *entry;
}

void TCrvDiskBlobManager::DropCacheEntryAt(Byte* slot) {
  const auto it = entries_.find(GetI32(slot + 6));
  if (it == entries_.end()) return;
  FreeBlobCacheEntryData(it->second);
  DropEntry(it);
  PutI32(slot + 6, 0);
}

void TCrvDiskBlobManager::DropEntry(TEntries::iterator it) {
  if (spareEntryNodes_.size() < kSpareEntryNodes)
    spareEntryNodes_.push_back(entries_.extract(it));
  else
    entries_.erase(it);
}

void TCrvDiskBlobManager::FreeCacheEntry(Byte* record, Int32 fieldNo, bool force) {
  const Int32 handle = Handle(record, fieldNo);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  if (it->second.Modified && !force) return;
  FreeBlobCacheEntryData(it->second);
  DropEntry(it);
  SetHandle(record, fieldNo, 0);
}

TCrvBlobCacheEntry* TCrvDiskBlobManager::LoadCacheEntry(Int32 sessionID, Byte* record, Int32 fieldNo) {
  if (TCrvBlobCacheEntry* entry = CacheEntry(record, fieldNo)) return entry;
  const TCrvBlobReference reference = Reference(record, fieldNo);
  if (!reference.HasData()) return nullptr;
  TCrvBlobCacheEntry& entry = NewEntry(record, fieldNo);
  try {
    LoadBlob(sessionID, entry, reference);
  } catch (...) {
    FreeCacheEntry(record, fieldNo, true);
    throw;
  }
  return &entry;
}

// ---- Cursor-side operations -------------------------------------------------------------------

void TCrvDiskBlobManager::SaveStreamToCache(Byte* record, Int32 fieldNo, TCrvCompressedBLOBStream& stream,
                                            bool modified) {
  if (!modified) return;
  fw::TStream& under = *stream.UnderlyingStream();
  const Int64 size = under.GetSize();
  // Read straight into the block the cache entry keeps (every value of every post comes
  // this way); it is freed again should anything fail before the entry holds it.
  Byte* data = size > 0 ? static_cast<Byte*>(MemoryManager.GetMem(size)) : nullptr;
  fw::TFinally freeData([&] {
    if (data) MemoryManager.FreeAndNil(data);
  });
  under.Seek(0, fw::TSeekOrigin::soBeginning);
  if (size > 0) StreamReadBuffer(data, size, under, 20185);
  FreeCacheEntry(record, fieldNo, true);
  TCrvBlobCacheEntry& entry = NewEntry(record, fieldNo);
  entry.BlockCount = static_cast<Int32>(stream.BlockCount());
  entry.LogicalSize = stream.UncompressedSize();
  entry.Data = data;
  data = nullptr;
  entry.StoredSize = std::max<Int64>(size, 0);
  entry.Modified = true;
  SetBufferBit(stream.GetSize() == 0, fieldNo, record);
}

void TCrvDiskBlobManager::ReadBlobToStream(Int32 sessionID, Byte* record, fw::TStream& stream,
                                           TCrvBlobDescriptor& descriptor, Int32 fieldNo) {
  FieldOffset(fieldNo);
  if (GetBufferBit(fieldNo, record)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  TCrvBlobCacheEntry* entry = LoadCacheEntry(sessionID, record, fieldNo);
  if (!entry) throw ECrvException(20162, u"Cannot read BLOB field value");
  if (entry->StoredSize > 0) {
    if (!entry->Data) throw ECrvException(20161, u"Pointer is nil");
    StreamWriteBuffer(entry->Data, entry->StoredSize, stream, 20188);
  }
  descriptor.BlockCount = entry->BlockCount;
  descriptor.UncompressedSize = entry->LogicalSize;
}

void TCrvDiskBlobManager::ReadStoredBlob(Int32 sessionID, const Byte* record, Int32 fieldNo,
                                         TCrvStoredBlobReader& reader) {
  auto give = [&reader](const TCrvBlobCacheEntry& entry) {
    if (entry.StoredSize > 0 && !entry.Data) throw ECrvException(20161, u"Pointer is nil");
    reader.Read(entry.Data, TCrvBlobInfo{entry.BlockCount, entry.LogicalSize, entry.StoredSize});
  };
  // The field's place in the record, looked up once for its handle and its reference.
  const Byte* const slot = record + FieldOffset(fieldNo);
  if (const auto it = entries_.find(GetI32(slot + 6)); it != entries_.end()) {
    give(it->second);
    return;
  }
  const TCrvBlobReference reference = ReadBlobReference(slot);
  if (!reference.HasData()) throw ECrvException(20162, u"Cannot read BLOB field value");
  // A small value of a page as it is in the file is read where it lies, found as
  // LoadSmall finds it (a value whose id the page lacks reads as nothing, as there).
  if (reference.BlobID != kCrvLargeBlobID && reference.BlobID != kCrvAmbiguousBlobID) {
    TPageHold hold(pageManager_);
    TCrvPage* page = KeptReadPage(sessionID, reference.PageNo);
    keptRead_.Page = nullptr;  // kept again only once this read has gone well
    if (!page) {
      hold.Page = pageManager_->GetPage(sessionID, reference.PageNo, true, kCrvPageTypeTableBlob);
      page = hold.Page;
      if (page->GetPageType() != kCrvPageTypeTableBlob) Damaged(reference.PageNo);
    }
    if (!page->Modified) {
      const Int32 offset = DirectoryOffset(page, reference.BlobID);
      if (offset < 0) {
        reader.Read(nullptr, TCrvBlobInfo{});
      } else {
        const TCrvSmallBlobPage view(page);
        const TCrvBlobHeader header = view.CheckedHeaderAt(offset);
        reader.Read(view.GetData() + offset + kCrvBlobHeaderSize,
                    TCrvBlobInfo{header.BlockCount, header.LogicalSize, header.StoredSize});
      }
      // A release that sent any page out of the cache may have freed this one.
      const std::uint64_t removals = pageManager_->SharedCache().Removals();
      hold.Release();
      if (pageManager_->SharedCache().Removals() == removals) KeepReadPage(sessionID, page);
      return;
    }
  }
  TCrvBlobCacheEntry scratch;
  fw::TFinally freeScratch([&] { FreeBlobCacheEntryData(scratch); });
  LoadBlob(sessionID, scratch, reference);
  give(scratch);
}

void TCrvDiskBlobManager::ReadBlobData(Int32 sessionID, Byte* record, const Byte*& data, TCrvBlobInfo& info,
                                       Int32 fieldNo) {
  FieldOffset(fieldNo);
  data = nullptr;
  info = {};
  if (GetBufferBit(fieldNo, record)) return;
  TCrvBlobCacheEntry* entry = LoadCacheEntry(sessionID, record, fieldNo);
  if (!entry) throw ECrvException(20291, u"Cannot read BLOB field value");
  info.BlockCount = entry->BlockCount;
  info.LogicalSize = entry->LogicalSize;
  info.StoredSize = entry->StoredSize;
  data = entry->Data;
}

void TCrvDiskBlobManager::WriteBlobData(Byte* record, const Byte* data, const TCrvBlobInfo& info, Int32 fieldNo) {
  FieldOffset(fieldNo);
  if (info.StoredSize < 0 || (info.StoredSize > 0 && !data)) throw ECrvException(20161, u"Pointer is nil");
  FreeCacheEntry(record, fieldNo, true);
  TCrvBlobCacheEntry& entry = NewEntry(record, fieldNo);
  entry.BlockCount = info.BlockCount;
  entry.LogicalSize = info.LogicalSize;
  entry.Data = CopyBytes(data, info.StoredSize);
  entry.StoredSize = info.StoredSize;
  entry.Modified = true;
  SetBufferBit(info.StoredSize == 0, fieldNo, record);
}

void TCrvDiskBlobManager::SaveValueToCache(Byte* record, Int32 fieldNo, TCrvEncodedBlobValue& value) {
  // Every value of every post: the field's place is looked up once.
  Byte* const slot = record + FieldOffset(fieldNo);
  DropCacheEntryAt(slot);
  TCrvBlobCacheEntry& entry = NewEntryAt(slot);
  entry.BlockCount = static_cast<Int32>(value.BlockCount());
  entry.LogicalSize = value.LogicalSize();
  entry.StoredSize = value.StoredSize();
  entry.Data = value.Release();
  entry.Modified = true;
  SetBufferBit(entry.LogicalSize == 0, fieldNo, record);
}

// ---- Storing and freeing a record's values ----------------------------------------------------

void TCrvDiskBlobManager::StoreBlob(Int32 sessionID, Byte* record, Int32 fieldNo) {
  StoreBlobAt(sessionID, record, FieldOffset(fieldNo));
}

void TCrvDiskBlobManager::StoreBlobAt(Int32 sessionID, Byte* record, Int32 offset) {
  // Every value of every post comes this way: the field's place in the record is looked up
  // once, not for each of its reference and handle reads and writes.
  Byte* const slot = record + offset;
  const auto it = entries_.find(GetI32(slot + 6));
  if (it == entries_.end() || !it->second.Modified) return;
  TCrvBlobCacheEntry& entry = it->second;
  TCrvBlobReference reference = ReadBlobReference(slot);
  if (reference.HasData()) {
    DropRecordWriteHolds();
    FreeBlob(sessionID, reference);
  }
  WriteBlobReference(reference, slot);
  if (entry.LogicalSize > 0) {
    if (!IsSmall(entry.StoredSize)) DropRecordWriteHolds();
    reference = WriteBlob(sessionID, entry);
  }
  WriteBlobReference(reference, slot);
  entry.Modified = false;
  // The entry is done with: as FreeCacheEntry drops an unmodified one.
  FreeBlobCacheEntryData(entry);
  DropEntry(it);
  PutI32(slot + 6, 0);
}

void TCrvDiskBlobManager::StoreRecordBlobs(Int32 sessionID, Byte* record) {
  if (!fieldManager_) return;
  // Every post: each definition is looked at once, its offset taken with its type.
  const TCrvFieldDefs& defs = *fieldManager_->FieldDefs;
  const Int32 count = defs.GetCount();
  // The values go one after the other into the same pages: what one value's write held
  // serves the next (WriteSmall), and goes back once the record's values are written.
  // Not for a file shared with other processes, whose pages each fetch checks afresh.
  recordWrite_.Active = !pageManager_->MultiUser;
  const fw::TFinally endRecordWrite([this] {
    recordWrite_.Active = false;
    DropRecordWriteHolds();
  });
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef* def = defs.GetItem(i);
    if (IsBlobBaseFieldType(def->BaseFieldType)) StoreBlobAt(sessionID, record, def->MemoryOffset);
  }
}

void TCrvDiskBlobManager::FreeStoredBlob(Int32 sessionID, Byte* record, Int32 fieldNo) {
  FieldOffset(fieldNo);
  if (GetBufferBit(fieldNo, record)) return;
  TCrvBlobReference reference = Reference(record, fieldNo);
  if (reference.HasData()) {
    FreeBlob(sessionID, reference);
    SetReference(record, fieldNo, reference);
  }
  if (TCrvBlobCacheEntry* entry = CacheEntry(record, fieldNo)) entry->Modified = false;
}

void TCrvDiskBlobManager::FreeRecordStoredBlobs(Int32 sessionID, Byte* record) {
  for (Int32 i = 0; i < FieldCount(); ++i)
    if (IsBlobField(i)) FreeStoredBlob(sessionID, record, i);
}

void TCrvDiskBlobManager::FreeAllBlobs(Int32 sessionID) {
  if (!fieldManager_ || !fieldManager_->HasBlobFields()) return;
  if (recordManager_ && recordManager_->RecordCount > 0) {
    std::vector<Byte> record(static_cast<std::size_t>(std::max(recordManager_->RecordSize, 1)));
    TCrvNavigationRecord nav;
    nav.Mode = grmNext;
    nav.Bof = true;
    nav.RecordBuffer = record.data();
    // Each record is read once; the walk cannot outlast the table's records.
    for (Int64 n = 0; n <= recordManager_->RecordCount; ++n) {
      recordManager_->GetRecord(sessionID, nav);
      if (nav.Result != grrOK) break;
      FreeRecordStoredBlobs(sessionID, record.data());
      // The buffer of a walk holds no cache entry of its own.
      for (Int32 i = 0; i < FieldCount(); ++i)
        if (IsBlobField(i)) SetHandle(record.data(), i, 0);
    }
  }
  pageIndex_->EmptyIndex(sessionID);
}

void TCrvDiskBlobManager::DropBlobs(Int32 sessionID) {
  if (!fieldManager_ || !fieldManager_->HasBlobFields()) return;
  FreeAllBlobs(sessionID);
  pageIndex_->DropIndex(sessionID);
}

// ---- Reading and freeing stored values --------------------------------------------------------

void TCrvDiskBlobManager::ReadLargeBlob(Int32 sessionID, Int32 firstPage, TLargeBlob& blob) {
  const Int64 d = pageManager_->PageDataSize;
  {
    TPageHold first(pageManager_, pageManager_->GetPage(sessionID, firstPage, true, kCrvPageTypeTableBlob));
    if (first.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(firstPage);
    const Byte* data = first.Page->Data();
    blob.Header = ReadBlobHeader(data);
    blob.ListPage = GetI32(data + 22);
    blob.ListOffset = GetU16(data + 26);
    blob.EntryCount = GetI32(data + 28);
  }
  // The entry count must be exactly the pages the stored size needs: that bounds every
  // allocation and walk below by what the file itself holds.
  const Int64 stored = blob.Header.StoredSize;
  // The chain cannot have more pages than the file; the file's count is asked for only
  // when the known one (another process may have grown the file) is exceeded.
  if (stored < 0 || blob.EntryCount < 1 ||
      (blob.EntryCount > pageManager_->PageCount && blob.EntryCount > pageManager_->GetPageCount()))
    Damaged(firstPage);
  const Int64 firstCapacity = d - kCrvLargeBlobDataOffset;
  const Int64 needed = stored <= firstCapacity ? 1 : 1 + (stored - firstCapacity + d - 1) / d;
  if (needed != blob.EntryCount || blob.ListOffset > d || blob.ListPage < 0) Damaged(firstPage);

  std::set<Int32> seen;
  Int32 listPage = blob.ListPage;
  Int32 offset = blob.ListOffset;
  blob.DataPages.reserve(static_cast<std::size_t>(blob.EntryCount));
  while (static_cast<Int32>(blob.DataPages.size()) < blob.EntryCount) {
    if (listPage < 0 || !seen.insert(listPage).second) Damaged(firstPage);  // out of range or a loop
    blob.ListPages.push_back(listPage);
    TPageHold hold(pageManager_, pageManager_->GetPage(sessionID, listPage, true, kCrvPageTypeTableBlob));
    if (hold.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(firstPage);
    const Byte* data = hold.Page->Data();
    for (; offset + 4 <= d && static_cast<Int32>(blob.DataPages.size()) < blob.EntryCount; offset += 4)
      blob.DataPages.push_back(GetI32(data + offset));
    listPage = GetI32(hold.Page->Header() + kCrvPageHeaderNextOffset);
    offset = 0;
  }
  if (blob.DataPages.front() != firstPage) Damaged(firstPage);
  std::set<Int32> distinct(blob.DataPages.begin(), blob.DataPages.end());
  if (distinct.size() != blob.DataPages.size() || *distinct.begin() < 0) Damaged(firstPage);
}

bool TCrvDiskBlobManager::LooksLarge(Int32 sessionID, Int32 firstPage) {
  try {
    TPageHold first(pageManager_, pageManager_->GetPage(sessionID, firstPage, true, kCrvPageTypeTableBlob));
    const Byte* data = first.Page->Data();
    const Int64 stored = GetI64(data + 6);
    const Int64 k = GetI32(data + 28);
    const Int64 d = pageManager_->PageDataSize;
    return (k - 2) * d < stored && stored < k * d;
  } catch (...) {
    return false;
  }
}

void TCrvDiskBlobManager::LoadLarge(Int32 sessionID, TCrvBlobCacheEntry& entry, Int32 firstPage) {
  TLargeBlob blob;
  ReadLargeBlob(sessionID, firstPage, blob);
  const Int64 d = pageManager_->PageDataSize;
  Byte* bytes = blob.Header.StoredSize > 0 ? static_cast<Byte*>(MemoryManager.GetMem(blob.Header.StoredSize)) : nullptr;
  try {
    Int64 done = 0;
    for (std::size_t i = 0; i < blob.DataPages.size() && done < blob.Header.StoredSize; ++i) {
      TPageHold hold(pageManager_, pageManager_->GetPage(sessionID, blob.DataPages[i], true, kCrvPageTypeTableBlob));
      if (hold.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(firstPage);
      const Int64 from = i == 0 ? kCrvLargeBlobDataOffset : 0;
      const Int64 take = std::min(d - from, blob.Header.StoredSize - done);
      std::memcpy(bytes + done, hold.Page->Data() + from, static_cast<std::size_t>(take));
      done += take;
    }
    if (done != blob.Header.StoredSize) Damaged(firstPage);
  } catch (...) {
    if (bytes) MemoryManager.FreeAndNil(bytes);
    throw;
  }
  FreeBlobCacheEntryData(entry);
  entry.BlockCount = blob.Header.BlockCount;
  entry.LogicalSize = blob.Header.LogicalSize;
  entry.Modified = false;
  entry.Data = bytes;
  entry.StoredSize = blob.Header.StoredSize;
}

void TCrvDiskBlobManager::LoadSmall(Int32 sessionID, TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference) {
  TPageHold hold(pageManager_, pageManager_->GetPage(sessionID, reference.PageNo, true, kCrvPageTypeTableBlob));
  if (hold.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(reference.PageNo);
  // A page being changed is walked every time: its bytes are not what a directory saw.
  if (hold.Page->Modified)
    TCrvSmallBlobPage(hold.Page).ReadBlob(entry, reference);
  else
    ReadSmallThroughDirectory(hold.Page, entry, reference.BlobID);
}

bool TCrvDiskBlobManager::ReadSmallThroughDirectory(TCrvPage* page, TCrvBlobCacheEntry& entry, std::int16_t id) {
  const Int32 offset = DirectoryOffset(page, id);
  if (offset < 0) return false;
  TCrvSmallBlobPage(page).ReadBlobAt(entry, offset);
  return true;
}

TCrvPage* TCrvDiskBlobManager::KeptReadPage(Int32 sessionID, Int32 pageNo) const {
  // Still as it was, and unused.
  return keptRead_.Unchanged(*pageManager_, sessionID, pageNo) && keptRead_.Page->UseCount == 0 ? keptRead_.Page
                                                                                                 : nullptr;
}

void TCrvDiskBlobManager::KeepReadPage(Int32 sessionID, TCrvPage* page) {
  // Only a page of the shared cache that nobody holds any more: its place there tells
  // whether it is still alive.
  if (!TCrvUnheldPage::Rememberable(*pageManager_, page) || page->UseCount != 0) {
    keptRead_.Page = nullptr;
    return;
  }
  keptRead_.Remember(page, sessionID, pageManager_->SharedCache().Removals());
}

Int32 TCrvDiskBlobManager::DirectoryOffset(TCrvPage* page, std::int16_t id) {
  TReadDirectory* directory = nullptr;
  for (TReadDirectory& kept : readDirectories_)
    if (kept.ContentSerial == page->ContentSerial && kept.Buffer == page->Buffer && kept.PageNo == page->PageNo) {
      directory = &kept;
      break;
    }
  if (!directory) {
    TCrvSmallBlobPage view(page);
    directory = &readDirectories_[nextReadDirectory_];
    nextReadDirectory_ = (nextReadDirectory_ + 1) % kReadDirectories;
    // Forgotten first: a damaged page raises from the walk and leaves no directory behind.
    directory->ContentSerial = 0;
    directory->Buffer = nullptr;
    directory->PageNo = -1;
    view.Directory(directory->Offsets, directory->IDs);
    directory->IdsAreIndexes = true;
    for (std::size_t i = 0; i < directory->IDs.size() && directory->IdsAreIndexes; ++i)
      directory->IdsAreIndexes = directory->IDs[i] == i;
    directory->ContentSerial = page->ContentSerial;
    directory->Buffer = page->Buffer;
    directory->PageNo = page->PageNo;
  }
  // The first BLOB with the id, as a walk would find it.
  const Word wanted = static_cast<Word>(id);
  std::size_t at = directory->IDs.size();
  if (directory->IdsAreIndexes) {
    if (wanted < directory->IDs.size()) at = wanted;
  } else {
    at = static_cast<std::size_t>(std::find(directory->IDs.begin(), directory->IDs.end(), wanted) -
                                  directory->IDs.begin());
  }
  if (at >= directory->IDs.size()) return -1;
  return directory->Offsets[at];
}

void TCrvDiskBlobManager::LoadBlob(Int32 sessionID, TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference) {
  if (reference.BlobID == kCrvLargeBlobID) {
    LoadLarge(sessionID, entry, reference.PageNo);
  } else if (reference.BlobID != kCrvAmbiguousBlobID) {
    LoadSmall(sessionID, entry, reference);
  } else if (LooksLarge(sessionID, reference.PageNo)) {
    try {
      LoadLarge(sessionID, entry, reference.PageNo);
    } catch (const ECrvException&) {
      LoadSmall(sessionID, entry, reference);
    }
  } else {
    try {
      LoadSmall(sessionID, entry, reference);
    } catch (const ECrvException&) {
      LoadLarge(sessionID, entry, reference.PageNo);
    }
  }
}

void TCrvDiskBlobManager::FreeSmall(Int32 sessionID, const TCrvBlobReference& reference) {
  TPageHold hold(pageManager_, pageManager_->GetPage(sessionID, reference.PageNo, true, kCrvPageTypeTableBlob));
  if (hold.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(reference.PageNo);
  TCrvSmallBlobPage page(hold.Page);
  Int32 freed = 0;
  page.RemoveBlob(reference, freed);
  const bool empty = page.GetBlobCount() == 0;
  hold.Release();
  if (empty) pageManager_->ScheduleFreePage(sessionID, reference.PageNo);
  // An emptied page leaves the index whatever its count said.
  pageIndex_->SubtractFromValue(sessionID, freed, empty ? 0 : -1, reference.PageNo);
}

void TCrvDiskBlobManager::FreeLarge(Int32 sessionID, Int32 firstPage) {
  TLargeBlob blob;
  ReadLargeBlob(sessionID, firstPage, blob);
  for (Int32 pageNo : blob.DataPages) pageManager_->ScheduleFreePage(sessionID, pageNo);
  for (std::size_t i = 0; i < blob.ListPages.size(); ++i) {
    // The list may begin inside the last data page, which is freed once.
    if (i == 0 && blob.ListPages[0] == blob.DataPages.back()) continue;
    pageManager_->ScheduleFreePage(sessionID, blob.ListPages[i]);
  }
}

void TCrvDiskBlobManager::FreeBlob(Int32 sessionID, TCrvBlobReference& reference) {
  if (reference.BlobID == kCrvLargeBlobID) {
    FreeLarge(sessionID, reference.PageNo);
  } else if (reference.BlobID != kCrvAmbiguousBlobID) {
    FreeSmall(sessionID, reference);
  } else if (LooksLarge(sessionID, reference.PageNo)) {
    try {
      FreeLarge(sessionID, reference.PageNo);
    } catch (const ECrvException&) {
      FreeSmall(sessionID, reference);
    }
  } else {
    try {
      FreeSmall(sessionID, reference);
    } catch (const ECrvException&) {
      FreeLarge(sessionID, reference.PageNo);
    }
  }
  reference = {-1, -1};
}

// ---- Writing values ----------------------------------------------------------------------------

TCrvBlobReference TCrvDiskBlobManager::WriteBlob(Int32 sessionID, const TCrvBlobCacheEntry& entry) {
  if (entry.StoredSize < 0 || (entry.StoredSize > 0 && !entry.Data)) throw ECrvException(20161, u"Pointer is nil");
  return IsSmall(entry.StoredSize) ? WriteSmall(sessionID, entry) : WriteLarge(sessionID, entry);
}

void TCrvDiskBlobManager::DropRecordWriteHolds() {
  recordWrite_.LeafHeld = false;
  foundEntry_.Leaf.reset();
  if (TCrvPage* page = recordWrite_.BlobPage) {
    recordWrite_.BlobPage = nullptr;
    pageManager_->ReleasePage(page);
  }
}

bool TCrvDiskBlobManager::RecordWriteLeafUsable() const {
  // A split or merge anywhere, another process's changes (every fetch of a file shared
  // with others counts as one) or a new root: the leaf is no longer known to be the last.
  return recordWrite_.Active && recordWrite_.LeafHeld && foundEntry_.Leaf && foundEntry_.InLastLeaf &&
         !pageManager_->MultiUser && recordWrite_.ShapeEpoch == pageManager_->ShapeEpoch() &&
         recordWrite_.RootPage == pageIndex_->GetRootPage();
}

TCrvBlobReference TCrvDiskBlobManager::WriteSmall(Int32 sessionID, const TCrvBlobCacheEntry& entry) {
  const Int32 amount = static_cast<Int32>(entry.StoredSize) + kCrvBlobHeaderSize;
  Int32 pageNo = -1;
  TPageHold hold(pageManager_);
  // One search result kept for every value (a key path is a few hundred bytes to set up);
  // the leaf it may hold goes back on every way out but one: a record's values written
  // together keep it, and the page the value went into, for the next value.
  TCrvBTreePageIndex::TFoundEntry& where = foundEntry_;
  bool keep = false;
  const fw::TFinally dropHolds([this, &keep] {
    if (!keep) DropRecordWriteHolds();
  });
  // The search of the value before ended in the last leaf, which is held and has changed
  // since only by that value's bytes: the search begins with a scan of that leaf, here
  // without loading it again. When the scan finds no room, the whole search runs.
  bool found = RecordWriteLeafUsable() && pageIndex_->FindPageWithRoomInLeaf(amount, pageNo, where);
  if (!found) {
    recordWrite_.LeafHeld = false;
    where.Leaf.reset();
    found = pageIndex_->FindPageWithRoom(sessionID, amount, pageNo, where);
  }
  const std::uint64_t searchedShape = pageManager_->ShapeEpoch();
  if (found && recordWrite_.BlobPage && recordWrite_.BlobPage->PageNo == pageNo) {
    // The page the value before went into, checked then and held since.
    hold.Page = recordWrite_.BlobPage;
    recordWrite_.BlobPage = nullptr;
  } else {
    if (TCrvPage* page = recordWrite_.BlobPage) {
      recordWrite_.BlobPage = nullptr;
      pageManager_->ReleasePage(page);
    }
    if (found) {
      hold.Page = pageManager_->GetPage(sessionID, pageNo, true, kCrvPageTypeTableBlob);
      // A damaged index must not make a value overwrite a page of another kind.
      if (hold.Page->GetPageType() != kCrvPageTypeTableBlob) Damaged(pageNo);
    } else {
      hold.Page = pageManager_->AddNewPage(sessionID, kCrvPageTypeTableBlob);
      pageNo = hold.Page->PageNo;
    }
  }
  TCrvSmallBlobPage page(hold.Page);
  TCrvBlobReference reference;
  Int32 end = 0;
  TLastSmallPage& last = lastSmall_;
  const Byte* data = page.GetData();
  const bool known = last.Buffer == hold.Page->Buffer && last.PageNo == pageNo && last.Count == page.GetBlobCount() &&
                     last.Count > 0 && static_cast<Int32>(last.IDs.size()) == last.Count &&
                     last.LastOffset >= 2 && last.LastOffset + kCrvBlobHeaderSize <= last.End &&
                     last.End <= page.GetDataSize() && GetU16(data + last.LastOffset) == last.IDs.back() &&
                     GetI64(data + last.LastOffset + 6) == last.End - last.LastOffset - kCrvBlobHeaderSize;
  bool added = false;
  if (known) {
    // The id FreeBlobID tries first is free for certain when every id on the page is
    // smaller (ids are handed out in order on a page that only grew): the page's ids need
    // not be searched for it.
    Int32 first = last.Count % 65535;
    if (first == static_cast<Word>(kCrvAmbiguousBlobID)) first = (first + 1) % 65535;
    const std::int16_t id = last.MaxID < first ? static_cast<std::int16_t>(first)
                                               : TCrvSmallBlobPage::FreeBlobID(last.Count, last.IDs);
    end = last.End;
    added = page.AddBlobAt(entry, end, id, reference);
    if (added) {
      last.IDs.push_back(static_cast<Word>(id));
      last.MaxID = std::max(last.MaxID, static_cast<Word>(id));
    }
  } else {
    last.Buffer = nullptr;
    added = page.TryAddBlob(entry, reference, end, &last.IDs);
    last.MaxID = last.IDs.empty() ? 0 : *std::max_element(last.IDs.begin(), last.IDs.end());
  }
  if (added) {
    last.Buffer = hold.Page->Buffer;
    last.PageNo = pageNo;
    last.Count = page.GetBlobCount();
    last.LastOffset = end;
    last.End = end + kCrvBlobHeaderSize + static_cast<Int32>(entry.StoredSize);
  } else {
    last.Buffer = nullptr;
  }
  if (!added) {
    const Int32 count = page.GetBlobCount();
    hold.Release();
    throw ECrvException(20290,
                        u"Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                        u"SizeInBlobPageIndex=%d",
                        {count, end, amount, static_cast<Int32>(pageManager_->PageDataSize),
                         pageIndex_->GetUsedBytes(sessionID, pageNo)});
  }
  // Only the BLOB page changed since the search: its index entry is where it was found.
  if (!recordWrite_.Active) {
    hold.Release();
    if (found)
      pageIndex_->AddToValueAt(sessionID, where, amount);
    else
      pageIndex_->AddToValue(sessionID, pageNo, amount);
    return reference;
  }
  if (found && where.InLastLeaf) {
    pageIndex_->AddToValueKeepingLeaf(where, amount);
    recordWrite_.LeafHeld = true;
  } else if (found) {
    pageIndex_->AddToValueAt(sessionID, where, amount);
  } else {
    where.Leaf.reset();
    pageIndex_->AddToValue(sessionID, pageNo, amount);
  }
  // The leaf is known to be the last one only while no tree changed shape since it was
  // found; a new page's entry above may have split a leaf, and then no leaf is held.
  if (searchedShape != pageManager_->ShapeEpoch()) {
    recordWrite_.LeafHeld = false;
    where.Leaf.reset();
  }
  recordWrite_.ShapeEpoch = pageManager_->ShapeEpoch();
  recordWrite_.RootPage = pageIndex_->GetRootPage();
  recordWrite_.BlobPage = hold.Page;
  hold.Page = nullptr;
  keep = true;
  return reference;
}

TCrvBlobReference TCrvDiskBlobManager::WriteLarge(Int32 sessionID, const TCrvBlobCacheEntry& entry) {
  const Int32 d = pageManager_->PageDataSize;
  TPageHold first(pageManager_, pageManager_->AddNewPage(sessionID, kCrvPageTypeTableBlob));
  TCrvBlobHeader header;
  header.BlockCount = entry.BlockCount;
  header.StoredSize = entry.StoredSize;
  header.LogicalSize = entry.LogicalSize;
  WriteBlobHeader(header, first.Page->Data());
  const TCrvBlobReference reference{first.Page->PageNo, kCrvLargeBlobID};

  // The stored bytes, page after page.
  TCrvIntegerArray pages(0, 10, 100);
  pages.Append(first.Page->PageNo);
  Int64 done = 0;
  Int32 used = kCrvLargeBlobDataOffset;  // in the last data page
  TPageHold last(pageManager_);
  TCrvPage* current = first.Page;
  for (;;) {
    const Int64 take = std::min<Int64>(d - used, entry.StoredSize - done);
    if (take > 0) std::memcpy(current->Data() + used, entry.Data + done, static_cast<std::size_t>(take));
    done += take;
    used += static_cast<Int32>(take);
    if (done >= entry.StoredSize) break;
    last.Release();
    last.Page = pageManager_->AddNewPage(sessionID, kCrvPageTypeTableBlob);
    current = last.Page;
    pages.Append(current->PageNo);
    used = 0;
  }

  // The page list: after the data, or from the start of a new page when the last one is full.
  TPageHold listHold(pageManager_);
  TCrvPage* list = current;
  Int32 offset = used;
  if (used == d) {
    listHold.Page = pageManager_->AddNewPage(sessionID, kCrvPageTypeTableBlob);
    list = listHold.Page;
    offset = 0;
  }
  const Int32 listPage = list->PageNo;
  const Int32 listOffset = offset;
  for (Int32 i = 0; i < pages.Count();) {
    for (; offset + 4 <= d && i < pages.Count(); offset += 4, ++i) PutI32(list->Data() + offset, pages[i]);
    if (i >= pages.Count()) break;
    TCrvPage* next = pageManager_->AddNewPage(sessionID, kCrvPageTypeTableBlob);
    PutI32(list->Header() + kCrvPageHeaderNextOffset, next->PageNo);
    list->Modified = true;
    listHold.Release();
    listHold.Page = next;
    list = next;
    offset = 0;
  }
  Byte* data = first.Page->Data();
  PutI32(data + 22, listPage);
  PutU16(data + 26, static_cast<Word>(listOffset));
  PutI32(data + 28, pages.Count());
  first.Page->Modified = true;
  return reference;
}

}  // namespace crv
