// Internal files of a database file: a byte sequence kept in a chain of pages of one page
// type, linked by the page header's next-page field (-1 ends the chain).
//
// The first page's data area starts with a 10-byte content header (little-endian):
//   0 u8  content offset in the first page, always 10
//   1 i32 stored size: the content bytes as stored (after compression, if any)
//   5 i32 uncompressed size (transacted files; 0 in direct-access files)
//   9 u8  compression algorithm: 0 none, 1 zlib, 2 bzip2, 3 PPM (0 in direct-access files)
// Content byte p lies in the page of chain index (p + 10) div D at data offset
// (p + 10) mod D, D being the page data size; n bytes take ceil((n + 10) / D) pages and an
// empty content still has its first page.
//
// A transacted-access file is read and written through the page manager for one session:
// its changes are seen by others at that session's commit and vanish at its rollback. A
// direct-access file is created and deleted through the system session, but then read and
// written straight in the database file, so that other processes see each change at once;
// its pages are stored plain even in an encrypted file and its bytes serve as byte-range
// lock targets (session slots, table locks).
//
// Content headers and chains come from the file: every size and link is checked before it
// is used, so a damaged file gives the engine's error, never a read past a buffer, an
// endless walk round a looping chain or an allocation larger than the chain really holds.
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/storage/CrvPageCache.h"
#include "framework/rtl/Objects.h"

namespace crv {

class TCrvDiskPageManager;

inline constexpr Int32 kCrvInternalFileHeaderSize = 10;

// The content header of an internal file's first page.
struct TCrvInternalFileHeader {
  Byte ContentOffset = kCrvInternalFileHeaderSize;
  Int32 StoredSize = 0;
  Int32 UncompressedSize = 0;
  Byte Compression = 0;
};
// Field by field at the start of a page data area (at least 10 bytes).
void WriteInternalFileHeader(const TCrvInternalFileHeader& header, Byte* dataArea);
TCrvInternalFileHeader ReadInternalFileHeader(const Byte* dataArea);
// ceil((contentSize + 10) / dataSize) without overflow; 1 for an empty (or negative) size.
Int32 InternalFilePageCount(Int32 contentSize, Int32 dataSize);

// A page chain read and written on behalf of a session. Every operation but the
// constructor, CreateFile and Open raises 30389 "Cannot perform this operation (%s) on
// closed internal file" while the file is closed.
class TCrvInternalDBTransactedAccessFile : public fw::TObject {
 public:
  TCrvInternalDBTransactedAccessFile(TCrvPageManager* pageManager, Word pageType);

  // A new chain of one page with an empty content header. 30383 when the file is open.
  void CreateFile(Int32 sessionID);
  // Opens the chain at startPage (-1 leaves the file as it is).
  void Open(Int32 startPage);
  // Schedules every page of the chain (at startPage, or the open one for -1) for freeing
  // in the session; the file is closed afterwards.
  void DeleteFile(Int32 sessionID, Int32 startPage = -1);
  // The page number n links after the start page; 20300 "Error getting %d-th table file
  // page. Probably database is corrupted and needs repair." when the chain ends (or loops)
  // before.
  Int32 GetNthPage(Int32 sessionID, Int32 n);
  // Grows or cuts the chain to hold storedSize bytes and records the three header fields.
  void SetSize(Int32 sessionID, Int32 storedSize, Byte compression, Int32 uncompressedSize);
  // The content header of the first page as it stands; loaded tells whether the first page
  // was read from the store for this request.
  void GetSizeInfo(Int32 sessionID, bool checkCurrent, Int32& storedSize, bool& loaded, Byte& compression,
                   Int32& uncompressedSize);
  Int32 GetUncompressedSize(Int32 sessionID);
  // Reads the first count bytes of the content (decompressed). 30387 when count is more
  // than the content, 30388 when the chain ends early, 20189 when the stored bytes do not
  // decompress to the recorded size, 30384 for a damaged content header.
  void ReadFile(Int32 sessionID, void* buffer, bool checkCurrent, Int32 count);
  // The whole content (decompressed), with the checks of ReadFile; the buffer grows with
  // the bytes really found in the chain.
  std::vector<Byte> ReadContent(Int32 sessionID, bool checkCurrent);
  // Replaces the content by count bytes, compressed with the algorithm at the level unless
  // the algorithm is 0. 20187 "Table file compression error" when compression fails.
  void WriteFile(Int32 sessionID, const void* buffer, Byte compressionLevel, Byte compressionAlgorithm, Int32 count);
  // Repair: makes the start page a fresh first page of this file's type with an empty
  // content header, whatever it held (20301 "Invalid page number" while closed). The page
  // is not marked modified: the caller writes the file next.
  void ResetFirstPage(Int32 sessionID);

  bool IsOpen() const { return startPageNo_ != -1; }
  Int32 GetStartPageNo() const { return startPageNo_; }
  Word GetPageType() const { return pageType_; }
  TCrvPageManager* GetPageManager() const { return pageManager_; }

 private:
  void CheckOpen(const char16_t* operation) const;
  TCrvPage* Fetch(Int32 sessionID, Int32 pageNo, bool checkCurrent);
  // Copies count content bytes (stored form) into out, following the chain; returns the
  // bytes found before the chain ended.
  Int32 ReadStored(Int32 sessionID, bool checkCurrent, Int32 count, Byte* out, std::vector<Byte>* grow);
  TCrvInternalFileHeader CheckedHeader(Int32 sessionID, bool checkCurrent);

  TCrvPageManager* pageManager_;
  Int32 startPageNo_ = -1;
  Word pageType_;
};

// A page chain read and written straight in the database file. Operations on a closed
// file raise 20156 "Cannot perform this operation (%s) on closed internal file"; positions
// beyond the loaded size raise 20159 "Seek position bigger then file size. FileSize=%d.
// Position=%d"; a chain page of another type raises 20155 "Invalid PageType found: %d but
// expecting: %d".
class TCrvInternalDBDirectAccessFile : public fw::TObject {
 public:
  TCrvInternalDBDirectAccessFile(TCrvDiskPageManager* pageManager, Word pageType);

  // A chain for size bytes, created in the system session -2 with plain pages: it reaches
  // the file when that session commits. 20157 when the file is open.
  void CreateFile(Int32 size);
  // Opens the chain at startPage (-1 keeps the current start) and loads its page list.
  void Open(Int32 startPage);
  // Schedules every page of the chain for freeing in the system session; closes the file.
  void DeleteFile(Int32 startPage = -1);
  // The stored size, read from the file.
  Int32 GetSize();
  // Reads up to count bytes from position on; returns the bytes read (fewer at the end of
  // the chain).
  Int32 DirectReadBuffer(void* buffer, Int32 count, Int32 position);
  // 20158 "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d" beyond the
  // stored size.
  void DirectWriteBuffer(const void* buffer, Int32 count, Int32 position);
  // The whole-file lock: the first byte of the start page. One attempt each.
  bool LockFile();
  bool UnlockFile();
  // The lock of content byte position.
  bool LockByte(Int32 position);
  bool UnlockByte(Int32 position);
  bool IsByteLocked(Int32 position);
  // Whether any byte of the range is locked (false for count <= 0).
  bool IsRegionLocked(Int32 position, Int32 count);

  bool IsOpen() const { return startPageNo_ != -1; }
  Int32 GetStartPageNo() const { return startPageNo_; }
  Word GetPageType() const { return pageType_; }
  // The size as loaded: a one-page file offers its whole page.
  Int32 GetLoadedSize() const { return size_; }
  const TCrvIntegerArray& GetPageList() const { return pageList_; }

 private:
  void CheckOpen(const char16_t* operation) const;
  void CheckPosition(Int32 position) const;
  // The next link of a chain page, read from the file, with its type checked.
  Int32 ReadNextLink(Int32 pageNo);
  void LoadPageList();
  // Page number and data offset of a content position inside the page list.
  void Locate(Int32 position, Int32& pageNo, Int32& dataOffset) const;

  TCrvDiskPageManager* pageManager_;
  Int32 startPageNo_ = -1;
  Word pageType_;
  Int32 size_ = 0;
  TCrvIntegerArray pageList_;
};

}  // namespace crv
