// BLOB values of a disk table in the database file. A record keeps a 6-byte reference
// (int32 page, int16 id); the value's stored bytes (its compressed block stream, never
// interpreted here) lie in BLOB pages. Values that fit one page share small BLOB pages;
// larger ones get a chain of pages of their own with a page list. The manager also keeps
// the table's BLOB cache: the values cursors are reading or have changed but not written.
//
// BLOB header, 22 bytes: int16 id, int32 block count, int64 stored size, int64 logical size.
// Small BLOB page, data area: uint16 count, then header + stored bytes, one after another.
// Large BLOB, first page: header, page-list reference (int32 first list page, uint16 offset
// in it, int32 entry count), stored bytes from offset 32; further pages hold stored bytes
// from offset 0. The page list (int32 data page numbers, the first page included) begins
// after the data in the last data page, or at 0 of a new page, and continues at offset 0
// of pages chained through the next-page field of the page header.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/core/CrvCompressedStream.h"
#include "dbengine/storage/CrvBTreePageIndex.h"
#include "dbengine/storage/CrvDiskPageManager.h"
#include "dbengine/storage/CrvPageCache.h"

namespace fw {
class TStream;
}

namespace crv {

class TCrvBaseFieldManager;
class TCrvDiskRecordManager;

inline constexpr Int32 kCrvBlobHeaderSize = 22;
// Header and page-list reference in front of a large BLOB's first bytes.
inline constexpr Int32 kCrvLargeBlobDataOffset = 32;
// The id of a large BLOB, and the id that older files may have written for either kind.
inline constexpr std::int16_t kCrvLargeBlobID = -1;
inline constexpr std::int16_t kCrvAmbiguousBlobID = 255;

struct TCrvBlobReference {
  Int32 PageNo = 0;
  std::int16_t BlobID = 0;
  // Page 0 and -1 name no stored data.
  bool HasData() const { return PageNo != 0 && PageNo != -1; }
  friend bool operator==(const TCrvBlobReference&, const TCrvBlobReference&) = default;
};
TCrvBlobReference ReadBlobReference(const Byte* p);
void WriteBlobReference(const TCrvBlobReference& reference, Byte* p);

struct TCrvBlobHeader {
  std::int16_t BlobID = 0;
  Int32 BlockCount = 0;
  Int64 StoredSize = 0;
  Int64 LogicalSize = 0;
};
TCrvBlobHeader ReadBlobHeader(const Byte* p);
void WriteBlobHeader(const TCrvBlobHeader& header, Byte* p);

// One value being worked on: the stored bytes in a block of the engine memory manager
// (null when there are none).
struct TCrvBlobCacheEntry {
  Int32 BlockCount = 0;
  Int64 LogicalSize = 0;
  bool Modified = false;
  Byte* Data = nullptr;
  Int64 StoredSize = 0;
};

// What ReadBlobData and WriteBlobData exchange besides the bytes.
struct TCrvBlobInfo {
  Int32 BlockCount = 0;
  Int64 LogicalSize = 0;
  Int64 StoredSize = 0;
};

// A view over one small BLOB page. Every walk checks the page's BLOB headers against its
// data area: a count or size that does not fit raises 20173 "Invalid BLOB page. Page No: %d".
class TCrvSmallBlobPage : public TCrvPageController {
 public:
  explicit TCrvSmallBlobPage(TCrvPage* page) : TCrvPageController(page) {}

  Word GetBlobCount() const;
  void SetBlobCount(Word count);
  // Offsets in the data area of the n-th BLOB's header and stored bytes.
  Int32 GetBlobHeader(Int32 n) const;
  Int32 GetBlobData(Int32 n) const { return GetBlobHeader(n) + kCrvBlobHeaderSize; }
  // The offset just past the last BLOB.
  Int32 GetBlobsEnd() const;
  // An id no BLOB of the page has, starting from the BLOB count; never the large-BLOB id
  // (-1) nor 255, which readers take for either kind. 20172 "Invalid blob field ID" when
  // every id is taken.
  std::int16_t NewBlobID() const;
  // Appends the entry's bytes under a new id (20290 when they do not fit).
  void AddBlob(const TCrvBlobCacheEntry& entry, TCrvBlobReference& reference);
  // The same, false when they do not fit; end is the offset past the page's BLOBs. With
  // ids, the ids of the page's BLOBs afterwards, in page order.
  bool TryAddBlob(const TCrvBlobCacheEntry& entry, TCrvBlobReference& reference, Int32& end,
                  std::vector<Word>* ids = nullptr);
  // An id outside used (the ids of the page's count BLOBs).
  static std::int16_t FreeBlobID(Int32 count, const std::vector<Word>& used);
  // Appends at end (the offset past the page's BLOBs, known to the caller) under id, when
  // they fit; false otherwise.
  bool AddBlobAt(const TCrvBlobCacheEntry& entry, Int32 end, std::int16_t id, TCrvBlobReference& reference);
  // 20171 "Cannot find blob field" when no BLOB has the id; freedSize = 22 + stored size.
  void RemoveBlob(const TCrvBlobReference& reference, Int32& freedSize);
  // Fills the entry (not modified) with a new copy of the bytes; false when the id is absent.
  bool ReadBlob(TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference) const;
  // Walks every BLOB of the page, checking each header as ReadBlob does, and gives the
  // offsets of their headers and their ids, in page order.
  void Directory(std::vector<Int32>& offsets, std::vector<Word>& ids) const;
  // ReadBlob of the BLOB whose header lies at offset (known from Directory over the same
  // bytes); the header is checked against the data area again.
  void ReadBlobAt(TCrvBlobCacheEntry& entry, Int32 offset) const;
  // That header, checked so; its stored bytes follow it.
  TCrvBlobHeader CheckedHeaderAt(Int32 offset) const;

 private:
  // The index of the BLOB with the id, -1 when none.
  Int32 Find(std::int16_t id) const;
  // Walks the first `stop` BLOBs, checking each header against the data area, and gives
  // the offset just past them; notes the index of the first BLOB with the id (found) and
  // the ids met (ids) when asked.
  Int32 Walk(Int32 stop, std::int16_t id, Int32* found, std::vector<Word>* ids) const;
  [[noreturn]] void Damaged() const;
};

// Is given the stored bytes of one value (TCrvDiskBlobManager::ReadStoredBlob), which stay
// valid for the call only.
class TCrvStoredBlobReader {
 public:
  virtual void Read(const Byte* stored, const TCrvBlobInfo& info) = 0;

 protected:
  ~TCrvStoredBlobReader() = default;
};

// The BLOBs of one disk table. Pages are fetched for the session given; the owning table
// data holds the database's critical section around every call.
//
// In a record buffer a BLOB field's 10 bytes are the reference and a 32-bit handle of its
// cache entry (0: none); a handle counts only while its entry is in this manager's list.
class TCrvDiskBlobManager : public fw::TObject {
 public:
  TCrvDiskBlobManager(TCrvPageManager* pageManager, TCrvDiskRecordManager* recordManager,
                      TCrvBaseFieldManager* fieldManager);
  // Frees what entries remain (CheckReleased reports them first).
  ~TCrvDiskBlobManager() override;
  TCrvDiskBlobManager(const TCrvDiskBlobManager&) = delete;
  TCrvDiskBlobManager& operator=(const TCrvDiskBlobManager&) = delete;

  // 20150 "Blob cache not released" while entries remain.
  void CheckReleased() const;
  // The BLOB-page index root (int32) in the table metadata.
  void LoadFromStream(fw::TStream& stream);
  void SaveToStream(fw::TStream& stream) const;
  void CreatePageIndex();

  // Writes a modified entry of the field to the file (freeing the old data) and frees it.
  void StoreBlob(Int32 sessionID, Byte* record, Int32 fieldNo);
  void StoreRecordBlobs(Int32 sessionID, Byte* record);
  // Frees the field's stored data (a null field has none); its reference becomes (-1, -1).
  void FreeStoredBlob(Int32 sessionID, Byte* record, Int32 fieldNo);
  void FreeRecordStoredBlobs(Int32 sessionID, Byte* record);
  // Every record's BLOBs, then the BLOB-page index (emptied / dropped).
  void FreeAllBlobs(Int32 sessionID);
  void DropBlobs(Int32 sessionID);

  // A closed BLOB stream's value becomes the field's modified entry (a value of size 0 makes
  // the field null); nothing when the stream was not modified.
  void SaveStreamToCache(Byte* record, Int32 fieldNo, TCrvCompressedBLOBStream& stream, bool modified);
  // Writes the value's stored bytes into stream; descriptor gets its block count and
  // logical size (0 and 0 for a null field). 20162 when there is no value to read.
  void ReadBlobToStream(Int32 sessionID, Byte* record, fw::TStream& stream, TCrvBlobDescriptor& descriptor,
                        Int32 fieldNo);
  // Hands the stored bytes of a field that is not null to reader, as a stream opened on
  // it would read them: the field's listed entry when the record has one, else the value
  // in the file -- a small one straight from its page, without a copy -- and no entry is
  // listed for it. 20162 when the field has no value to read; damaged pages raise 20173.
  void ReadStoredBlob(Int32 sessionID, const Byte* record, Int32 fieldNo, TCrvStoredBlobReader& reader);
  // data: the entry's own bytes (null for a null field). 20291 when there is no value.
  void ReadBlobData(Int32 sessionID, Byte* record, const Byte*& data, TCrvBlobInfo& info, Int32 fieldNo);
  // A new modified entry from info.StoredSize bytes of data; the null bit follows the size.
  void WriteBlobData(Byte* record, const Byte* data, const TCrvBlobInfo& info, Int32 fieldNo);
  // A whole value written at once becomes the field's modified entry, as the same value
  // written through a stream would on closing it (SaveStreamToCache); the entry takes the
  // value's block over. A value of size 0 makes the field null.
  void SaveValueToCache(Byte* record, Int32 fieldNo, TCrvEncodedBlobValue& value);
  // Frees the field's entry when it is not modified, or always with force.
  void FreeCacheEntry(Byte* record, Int32 fieldNo, bool force);

  // The stored value of a reference into a fresh entry, and freeing it. Damaged pages,
  // headers and page lists raise 20173.
  void LoadBlob(Int32 sessionID, TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference);
  void FreeBlob(Int32 sessionID, TCrvBlobReference& reference);
  // Writes the entry as a new small or large BLOB.
  TCrvBlobReference WriteBlob(Int32 sessionID, const TCrvBlobCacheEntry& entry);
  // Small when it fits one page with its header and the page's count.
  bool IsSmall(Int64 storedSize) const;

  Int32 CacheEntryCount() const { return static_cast<Int32>(entries_.size()); }
  // The field's listed entry, null when none.
  TCrvBlobCacheEntry* CacheEntry(const Byte* record, Int32 fieldNo) const;
  TCrvBTreeBlobPageIndex& PageIndex() { return *pageIndex_; }

 private:
  struct TLargeBlob {
    TCrvBlobHeader Header;
    Int32 ListPage = -1;
    Int32 ListOffset = 0;
    Int32 EntryCount = 0;
    std::vector<Int32> DataPages;
    std::vector<Int32> ListPages;
  };
  // Reads and checks the first page's header and page-list reference, then the list.
  void ReadLargeBlob(Int32 sessionID, Int32 firstPage, TLargeBlob& blob);
  bool LooksLarge(Int32 sessionID, Int32 firstPage);
  void LoadLarge(Int32 sessionID, TCrvBlobCacheEntry& entry, Int32 firstPage);
  void LoadSmall(Int32 sessionID, TCrvBlobCacheEntry& entry, const TCrvBlobReference& reference);
  void FreeLarge(Int32 sessionID, Int32 firstPage);
  void FreeSmall(Int32 sessionID, const TCrvBlobReference& reference);
  TCrvBlobReference WriteSmall(Int32 sessionID, const TCrvBlobCacheEntry& entry);
  TCrvBlobReference WriteLarge(Int32 sessionID, const TCrvBlobCacheEntry& entry);

  // The field's offset in a record buffer (BLOB fields only: 20164 otherwise).
  Int32 FieldOffset(Int32 fieldNo) const;
  bool IsBlobField(Int32 fieldNo) const;
  Int32 FieldCount() const;
  TCrvBlobReference Reference(const Byte* record, Int32 fieldNo) const;
  void SetReference(Byte* record, Int32 fieldNo, const TCrvBlobReference& reference) const;
  Int32 Handle(const Byte* record, Int32 fieldNo) const;
  void SetHandle(Byte* record, Int32 fieldNo, Int32 handle) const;
  // StoreBlob of the field whose reference lies at offset in the record.
  void StoreBlobAt(Int32 sessionID, Byte* record, Int32 offset);
  // A new listed entry whose handle goes into the record.
  TCrvBlobCacheEntry& NewEntry(Byte* record, Int32 fieldNo);
  // The same for the field whose reference lies at slot in a record.
  TCrvBlobCacheEntry& NewEntryAt(Byte* slot);
  // FreeCacheEntry, forced, of the field whose reference lies at slot.
  void DropCacheEntryAt(Byte* slot);
  // The field's entry, loaded from the file when the record has none.
  TCrvBlobCacheEntry* LoadCacheEntry(Int32 sessionID, Byte* record, Int32 fieldNo);
  [[noreturn]] void Damaged(Int32 pageNo) const;

  TCrvPageManager* pageManager_;
  TCrvDiskRecordManager* recordManager_;
  TCrvBaseFieldManager* fieldManager_;
  using TEntries = std::map<Int32, TCrvBlobCacheEntry>;
  TEntries entries_;
  // Every value of every post has an entry for a moment: the nodes of the last ones done
  // with serve the next ones instead of being freed and allocated again.
  static constexpr std::size_t kSpareEntryNodes = 16;
  std::vector<TEntries::node_type> spareEntryNodes_;
  // Drops the entry (its bytes already freed) from the list.
  void DropEntry(TEntries::iterator it);
  Int32 lastHandle_ = 0;
  std::unique_ptr<TCrvBTreeBlobPageIndex> pageIndex_;
  TCrvBTreePageIndex::TFoundEntry foundEntry_;  // the search of WriteSmall
  // While StoreRecordBlobs writes one record's values, one small value after the other, the
  // BLOB-page index's last leaf and the BLOB page the last value went into stay held from
  // one value to the next: the next value's search begins with a scan of that same leaf,
  // and usually ends on that same page (see WriteSmall). Anything else done to the index or
  // the pages in between (freeing a value, a large value) lets both go first.
  struct TRecordWrite {
    bool Active = false;
    // foundEntry_'s leaf is held from the last value's search, whose entry was in the
    // tree's last leaf, under this shape of the trees and this index root.
    bool LeafHeld = false;
    std::uint64_t ShapeEpoch = 0;
    Int32 RootPage = -1;
    TCrvPage* BlobPage = nullptr;  // held, the page the last value went into
  } recordWrite_;
  // Lets go of what the record's values held (the batch goes on).
  void DropRecordWriteHolds();
  // The held leaf may begin the next search.
  bool RecordWriteLeafUsable() const;
  // The small-BLOB page written last, as it was after that write: a page that still holds
  // that buffer, that count and that last BLOB takes the next value without a walk over
  // its BLOBs (values of one record go one after the other into the same page).
  struct TLastSmallPage {
    const Byte* Buffer = nullptr;
    Int32 PageNo = -1;
    Int32 Count = -1;
    Int32 LastOffset = 0;
    Int32 End = 0;
    std::vector<Word> IDs;  // in page order
    Word MaxID = 0;         // the largest of IDs (0 while there are none)
  } lastSmall_;
  // What the last small-BLOB pages read looked like: where each value's header lies. A
  // page's BLOBs are read one after another (the values of one record, then those of the
  // next records, share pages), and finding one by its id walks every header before it
  // and checks all the others. An entry counts only for the same page object with the
  // same content serial while it is not modified, which is to say the same bytes.
  struct TReadDirectory {
    std::uint64_t ContentSerial = 0;
    const Byte* Buffer = nullptr;
    Int32 PageNo = -1;
    // Every id equals its index: the id is the index.
    bool IdsAreIndexes = false;
    std::vector<Int32> Offsets;
    std::vector<Word> IDs;
  };
  // Finds the BLOB with the id through the page's directory (made when none is kept);
  // false when the page has no BLOB with that id.
  bool ReadSmallThroughDirectory(TCrvPage* page, TCrvBlobCacheEntry& entry, std::int16_t id);
  // The offset of that BLOB's header in the page's data area, -1 when there is none.
  Int32 DirectoryOffset(TCrvPage* page, std::int16_t id);
  // The small-BLOB page the last value was read from, not held: while nothing has left the
  // shared cache since, and the page is still there unused and with the same bytes, the
  // next value read from it (the values of a record, then those of the next records, lie
  // together) takes it without a fetch and a release through the page manager. Never kept
  // for a file shared with other processes, nor for a session with changes of its own.
  TCrvUnheldPage keptRead_;
  TCrvPage* KeptReadPage(Int32 sessionID, Int32 pageNo) const;
  void KeepReadPage(Int32 sessionID, TCrvPage* page);
  static constexpr std::size_t kReadDirectories = 4;
  TReadDirectory readDirectories_[kReadDirectories];
  std::size_t nextReadDirectory_ = 0;
};

// Frees an entry's bytes.
void FreeBlobCacheEntryData(TCrvBlobCacheEntry& entry);

}  // namespace crv
