/*
 * Keeps byte contents in linked page chains and reaches them by two routes. The transacted class
 * follows the links through the page manager at each call: WriteFile compresses first, has the
 * chain and header fitted to the result, then copies page by page, and ReadContent takes the same
 * path back. The direct class collects the chain's page numbers in pageList_ during CreateFile or
 * Open, and from then on turns a content position into page and offset by division, for reads,
 * writes and byte locks alike. Content calls therefore need a preceding CreateFile or Open, and
 * pageList_ must match the chain in the file.
 */
#include "dbengine/storage/CrvInternalFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <utility>

#include "dbengine/core/CrvByteOrder.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvDiskPageManager.h"

namespace crv {

using namespace byteorder;

namespace {

// 64-bit so that the product with a stored size in ReadContent cannot overflow: even 2^31 * 4096
// is only 2^43.
constexpr std::int64_t kMaxPPMRatio = 4096;

Int32 NextLink(const TCrvPage* page) { return GetI32(page->Header() + kCrvPageHeaderNextOffset); }
// Changes the page buffer only; the caller must also set Modified on the page, as SetSize and
// CreateFile do after linking.
void SetNextLink(TCrvPage* page, Int32 next) { PutI32(page->Header() + kCrvPageHeaderNextOffset, next); }

// A page fetched from the page manager, given back on every way out.
class TPageHold {
 public:
  // Takes over a page that is already fetched; from here on nobody else may release it. Copying is
  // deleted because two holds would give the same page back twice, and as there is no move either,
  // loops that pass a hold along keep it in a unique_ptr.
  TPageHold(TCrvPageManager* manager, TCrvPage* page) : manager_(manager), page_(page) {}
  ~TPageHold() { Release(); }
  TPageHold(const TPageHold&) = delete;
  TPageHold& operator=(const TPageHold&) = delete;
  TCrvPage* operator->() const { return page_; }
  TCrvPage* Get() const { return page_; }
  // Clears the pointer before the call, so an early Release followed by the destructor gives the
  // page back once. A hold on null does nothing.
  void Release() {
    if (page_) manager_->ReleasePage(std::exchange(page_, nullptr));
  }

 private:
  TCrvPageManager* manager_;
  TCrvPage* page_;
};

// Pages met on a walk along a chain: a number met twice is a loop that would never end.
class TChainGuard {
 public:
  // True the first time a number is seen, false on a repeat. Walks test for -1 first, so the end
  // mark never enters the set while a chain is followed.
  bool Visit(Int32 pageNo) { return seen_.insert(pageNo).second; }

 private:
  std::unordered_set<Int32> seen_;
};

// The number in the message is a zero-based count of the walk: for a chain of two pages,
// GetNthPage with n = 3 follows link 0, fails on link 1 and reports 1.
[[noreturn]] void RaiseBrokenChain(Int32 linksFollowed) {
  throw ECrvException(20300, u"Error getting %d-th table file page. Probably database is corrupted and needs repair.",
                      {linksFollowed});
}

// The caller picks the code: 30384 from the transacted class, 30390 from the direct one.
[[noreturn]] void RaiseDamagedHeader(Int32 code, Int32 startPage) {
  throw ECrvException(code, u"Internal file header is damaged. StartPageNo=%d. Probably database is corrupted and needs repair.",
                      {startPage});
}

}  // namespace

// Written field by field because the layout is packed: the sizes start at the odd offsets 1 and 5,
// whereas the struct in memory has padding. Exactly bytes 0 to 9 are touched, so content behind
// the header survives a header update.
void WriteInternalFileHeader(const TCrvInternalFileHeader& header, Byte* dataArea) {
  dataArea[0] = header.ContentOffset;
  PutI32(dataArea + 1, header.StoredSize);
  PutI32(dataArea + 5, header.UncompressedSize);
  dataArea[9] = header.Compression;
}

// Decodes without judging: negative sizes or an unknown algorithm come back as they stand, and the
// callers must check them.
TCrvInternalFileHeader ReadInternalFileHeader(const Byte* dataArea) {
  TCrvInternalFileHeader header;
  header.ContentOffset = dataArea[0];
  header.StoredSize = GetI32(dataArea + 1);
  header.UncompressedSize = GetI32(dataArea + 5);
  header.Compression = dataArea[9];
  return header;
}

Int32 InternalFilePageCount(Int32 contentSize, Int32 dataSize) {
  if (contentSize < 0) contentSize = 0;
  if (dataSize <= 0) return 1;
  // Widened before adding, since a content size near the 32-bit limit would overflow. The header
  // counts as content: with 100 data bytes per page, 90 content bytes give (100 + 99) / 100 = 1
  // page and 91 give (101 + 99) / 100 = 2.
  const std::int64_t n = static_cast<std::int64_t>(contentSize) + kCrvInternalFileHeaderSize;
  return static_cast<Int32>((n + dataSize - 1) / dataSize);
}

// ---- Transacted access ----------------------------------------------------------------------

TCrvInternalDBTransactedAccessFile::TCrvInternalDBTransactedAccessFile(TCrvPageManager* pageManager, Word pageType)
    : pageManager_(pageManager), pageType_(pageType) {}

// -1 in startPageNo_ is the only sign of a closed file; no separate flag has to be kept in step.
void TCrvInternalDBTransactedAccessFile::CheckOpen(const char16_t* operation) const {
  if (startPageNo_ == -1)
    throw ECrvException(30389, u"Cannot perform this operation (%s) on closed internal file",
                        {fw::UnicodeString(operation)});
}

// The caller owns the returned page and must release it, which the callers do by wrapping it in a
// TPageHold at once. Methods that change the chain pass true for checkCurrent; the reading methods
// hand on their caller's choice.
TCrvPage* TCrvInternalDBTransactedAccessFile::Fetch(Int32 sessionID, Int32 pageNo, bool checkCurrent) {
  TCrvPage* page = pageManager_->GetPage(sessionID, pageNo, checkCurrent, pageType_);
  // A cached page is not checked by the page manager: a chain that strays into a page of
  // another kind is damaged, and writing through it would spoil that page.
  if (!pageManager_->SuppressPageChecks && page->GetPageType() != pageType_) {
    // The type is copied out before the release, as the page must not be touched afterwards. No
    // hold guards the page yet, so it has to be given back by hand before the throw.
    const Int32 found = page->GetPageType();
    pageManager_->ReleasePage(page);
    throw ECrvException(20153, u"Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {static_cast<Int32>(pageType_), found});
  }
  return page;
}

void TCrvInternalDBTransactedAccessFile::CreateFile(Int32 sessionID) {
  if (startPageNo_ != -1)
    throw ECrvException(30383, u"Cannot create Internal file. File already exists. StartPageNo=%d", {startPageNo_});
  TPageHold page(pageManager_, pageManager_->AddNewPage(sessionID, pageType_));
  WriteInternalFileHeader(TCrvInternalFileHeader{}, page->Data());
  page->Modified = true;
  // Set last, so that a failure while adding the page leaves the file closed.
  startPageNo_ = page->PageNo;
}

// Touches no page: a wrong start page shows up only when the first operation fetches it.
void TCrvInternalDBTransactedAccessFile::Open(Int32 startPage) {
  if (startPage != -1) startPageNo_ = startPage;
}

// Works without a preceding Open when a start page is given. A looping chain ends the walk
// quietly, each page having been scheduled once, while a link into a page of another type raises
// in Fetch before that page is scheduled.
void TCrvInternalDBTransactedAccessFile::DeleteFile(Int32 sessionID, Int32 startPage) {
  if (startPage != -1) startPageNo_ = startPage;
  TChainGuard guard;
  Int32 pageNo = startPageNo_;
  while (pageNo != -1 && guard.Visit(pageNo)) {
    Int32 next;
    {
      // The link has to be read before the page is scheduled for freeing, and the inner block
      // gives the page back before ScheduleFreePage is called on it.
      TPageHold page(pageManager_, Fetch(sessionID, pageNo, true));
      next = NextLink(page.Get());
    }
    pageManager_->ScheduleFreePage(sessionID, pageNo);
    pageNo = next;
  }
  startPageNo_ = -1;
}

// For n = 0 the start page is returned without any fetch. Otherwise the n pages before the wanted
// one are read for their links; the wanted page itself is not fetched, so its type is still
// unchecked on return.
Int32 TCrvInternalDBTransactedAccessFile::GetNthPage(Int32 sessionID, Int32 n) {
  TChainGuard guard;
  Int32 pageNo = startPageNo_;
  guard.Visit(pageNo);
  for (Int32 i = 0; i < n; ++i) {
    TPageHold page(pageManager_, Fetch(sessionID, pageNo, true));
    pageNo = NextLink(page.Get());
    if (pageNo == -1 || !guard.Visit(pageNo)) RaiseBrokenChain(i);
  }
  return pageNo;
}

// Works on page counts, not bytes: with 100 data bytes per page, going from 80 to 250 stored bytes
// means going from 1 page to 3, so two pages are appended. Content bytes are neither moved nor
// cleared; WriteFile fills them in afterwards. The header is rewritten even when the page count
// stays the same.
void TCrvInternalDBTransactedAccessFile::SetSize(Int32 sessionID, Int32 storedSize, Byte compression,
                                                 Int32 uncompressedSize) {
  CheckOpen(u"SetSize");
  const Int32 dataSize = pageManager_->PageDataSize;
  const Int32 newCount = InternalFilePageCount(storedSize, dataSize);
  Int32 oldCount;
  {
    TPageHold first(pageManager_, Fetch(sessionID, startPageNo_, true));
    const Int32 oldSize = ReadInternalFileHeader(first->Data()).StoredSize;
    // A negative recorded size says nothing about the chain's length. Taking the new count as the
    // old one leaves the links alone and just replaces the header; WriteFile then finds out during
    // its own walk whether enough pages exist.
    oldCount = oldSize < 0 ? newCount : InternalFilePageCount(oldSize, dataSize);
  }
  if (newCount > oldCount) {
    // The last page stays held while its successor is added, because the new page's number must be
    // written into it.
    auto last = std::make_unique<TPageHold>(pageManager_, Fetch(sessionID, GetNthPage(sessionID, oldCount - 1), true));
    for (Int32 i = oldCount; i < newCount; ++i) {
      auto added = std::make_unique<TPageHold>(pageManager_, pageManager_->AddNewPage(sessionID, pageType_));
      SetNextLink(last->Get(), added->Get()->PageNo);
      last->Get()->Modified = true;
      // Assigning the pointer destroys the previous hold and so releases the page just linked; at
      // most two pages are held here at a time.
      last = std::move(added);
    }
  } else if (newCount < oldCount) {
    Int32 next;
    {
      // The new last page is cut off first, with its old link kept in next; the pages behind it
      // can then be scheduled without the chain still leading to them.
      TPageHold last(pageManager_, Fetch(sessionID, GetNthPage(sessionID, newCount - 1), true));
      next = NextLink(last.Get());
      SetNextLink(last.Get(), -1);
      last->Modified = true;
    }
    TChainGuard guard;
    // Frees to the real end of the chain, not just the difference of the two counts, so surplus
    // pages behind the recorded size go as well.
    while (next != -1 && guard.Visit(next)) {
      const Int32 pageNo = next;
      {
        TPageHold page(pageManager_, Fetch(sessionID, pageNo, true));
        next = NextLink(page.Get());
      }
      pageManager_->ScheduleFreePage(sessionID, pageNo);
    }
  }
  // Fetched again because the first hold was given back before the chain was changed. When the
  // chain has a single page, that same page may have been altered above as the last one.
  TPageHold first(pageManager_, Fetch(sessionID, startPageNo_, true));
  TCrvInternalFileHeader header = ReadInternalFileHeader(first->Data());
  header.ContentOffset = kCrvInternalFileHeaderSize;
  header.StoredSize = storedSize;
  header.UncompressedSize = uncompressedSize;
  header.Compression = compression;
  WriteInternalFileHeader(header, first->Data());
  first->Modified = true;
}

// Hands out the recorded values unchecked; reads of the content go through CheckedHeader instead.
void TCrvInternalDBTransactedAccessFile::GetSizeInfo(Int32 sessionID, bool checkCurrent, Int32& storedSize,
                                                     bool& loaded, Byte& compression, Int32& uncompressedSize) {
  CheckOpen(u"GetSize");
  TPageHold first(pageManager_, Fetch(sessionID, startPageNo_, checkCurrent));
  const TCrvInternalFileHeader header = ReadInternalFileHeader(first->Data());
  storedSize = header.StoredSize;
  uncompressedSize = header.UncompressedSize;
  compression = header.Compression;
  loaded = first->Loaded;
}

// The size as recorded, without the plausibility checks of CheckedHeader.
Int32 TCrvInternalDBTransactedAccessFile::GetUncompressedSize(Int32 sessionID) {
  Int32 stored = 0, uncompressed = 0;
  bool loaded = false;
  Byte compression = 0;
  GetSizeInfo(sessionID, true, stored, loaded, compression, uncompressed);
  return uncompressed;
}

// ContentOffset is not taken from the page and keeps its default of 10, since readers start at the
// fixed header size and not at the recorded offset. A stored size larger than the chain passes
// here and is noticed by ReadStored's callers as a short read.
TCrvInternalFileHeader TCrvInternalDBTransactedAccessFile::CheckedHeader(Int32 sessionID, bool checkCurrent) {
  TCrvInternalFileHeader header;
  bool loaded = false;
  GetSizeInfo(sessionID, checkCurrent, header.StoredSize, loaded, header.Compression, header.UncompressedSize);
  // Sizes that no writer records: a damaged page, refused before anything is sized by them.
  // Uncompressed content is its stored bytes, so it cannot be longer than they are.
  if (header.StoredSize < 0 || header.UncompressedSize < 0 || header.Compression > kCompressionPPM ||
      (header.Compression == kCompressionNone && header.UncompressedSize > header.StoredSize) ||
      (header.Compression != kCompressionNone && header.StoredSize == 0 && header.UncompressedSize > 0))
    RaiseDamagedHeader(30384, startPageNo_);
  return header;
}

// Exactly one target is used: grow when it is given, else out, which must have room for count
// bytes. A chain that ends or loops early is not an error here; the callers compare the result
// with what they asked for.
Int32 TCrvInternalDBTransactedAccessFile::ReadStored(Int32 sessionID, bool checkCurrent, Int32 count, Byte* out,
                                                     std::vector<Byte>* grow) {
  Int32 done = 0;
  Int32 offset = kCrvInternalFileHeaderSize;
  Int32 pageNo = startPageNo_;
  TChainGuard guard;
  while (done < count && pageNo != -1 && guard.Visit(pageNo)) {
    TPageHold page(pageManager_, Fetch(sessionID, pageNo, checkCurrent));
    // The first page yields 10 bytes less than the others. With 100 data bytes per page, 250
    // content bytes are taken as 90, 100 and 60.
    const Int32 take = std::min<Int32>(page->DataSize() - offset, count - done);
    if (take > 0) {
      if (grow) {
        // Growing by the bytes found, rather than reserving count up front, keeps a damaged size
        // from causing a huge allocation.
        grow->insert(grow->end(), page->Data() + offset, page->Data() + offset + take);
      } else {
        std::memcpy(out + done, page->Data() + offset, static_cast<std::size_t>(take));
      }
      done += take;
    }
    pageNo = NextLink(page.Get());
    offset = 0;
  }
  return done;
}

// Plain content is copied straight from the pages into the caller's buffer, and only as far as
// count reaches. Compressed content is always unpacked in full by ReadContent and then cut to
// count, so a short read of a compressed file costs as much as a whole one.
void TCrvInternalDBTransactedAccessFile::ReadFile(Int32 sessionID, void* buffer, bool checkCurrent, Int32 count) {
  CheckOpen(u"ReadFile");
  const TCrvInternalFileHeader header = CheckedHeader(sessionID, checkCurrent);
  if (count < 0 || header.UncompressedSize < count)
    throw ECrvException(30387, u"Cannot Read internal file. FileSize=%d. ReadSize=%d", {header.UncompressedSize, count});
  // Settled before any decompression, so an empty read needs no valid buffer.
  if (count == 0) return;
  if (header.Compression == kCompressionNone) {
    const Int32 read = ReadStored(sessionID, checkCurrent, count, static_cast<Byte*>(buffer), nullptr);
    if (read < count)
      throw ECrvException(30388, u"Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                          {count, read, count});
    return;
  }
  const std::vector<Byte> content = ReadContent(sessionID, checkCurrent);
  std::memcpy(buffer, content.data(), static_cast<std::size_t>(count));
}

std::vector<Byte> TCrvInternalDBTransactedAccessFile::ReadContent(Int32 sessionID, bool checkCurrent) {
  CheckOpen(u"ReadFile");
  const TCrvInternalFileHeader header = CheckedHeader(sessionID, checkCurrent);
  // For plain content the uncompressed size decides, which CheckedHeader has ensured is no more
  // than the stored size. For compressed content all the stored bytes are needed by the decoder.
  const Int32 required = header.Compression == kCompressionNone ? header.UncompressedSize : header.StoredSize;
  std::vector<Byte> stored;
  const Int32 read = ReadStored(sessionID, checkCurrent, required, nullptr, &stored);
  if (read < required)
    throw ECrvException(30388, u"Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                        {required, read, required});
  if (header.Compression == kCompressionNone) return stored;

  // The PPM decoder takes its whole output room at once: a recorded size far beyond any
  // ratio the coder reaches is damage, not content (zlib and bzip2 grow their room as they go).
  if (header.Compression == kCompressionPPM &&
      static_cast<std::int64_t>(header.UncompressedSize) > static_cast<std::int64_t>(header.StoredSize) * kMaxPPMRatio)
    throw ECrvException(20189, u"Table file decompression error. Possible table corruption");
  // Goes in as the expected size and comes back as the size really produced, so it has to be
  // compared with the header again after the call.
  Int32 produced = header.UncompressedSize;
  void* out = nullptr;
  const bool ok = DecompressBuffer(header.Compression, stored.data(), header.StoredSize, produced, out);
  // Takes ownership before the result is tested, so the buffer is freed on the error path as well.
  std::unique_ptr<void, decltype(&std::free)> owned(out, &std::free);
  // Fewer bytes than recorded would leave the caller's buffer partly unfilled.
  if (!ok || produced != header.UncompressedSize)
    throw ECrvException(20189, u"Table file decompression error. Possible table corruption");
  const auto* bytes = static_cast<const Byte*>(out);
  return std::vector<Byte>(bytes, bytes + produced);
}

// Compression comes first because the page count depends on the stored size, not on count. With
// 100 data bytes per page, 500 bytes packed into 80 need one page and may take the short path. The
// header records both: 80 as stored size, 500 as uncompressed size.
void TCrvInternalDBTransactedAccessFile::WriteFile(Int32 sessionID, const void* buffer, Byte compressionLevel,
                                                   Byte compressionAlgorithm, Int32 count) {
  CheckOpen(u"WriteFile");
  if (count < 0) throw ECrvException(30385, u"Invalid internal file size %d", {count});
  const Byte* stored = static_cast<const Byte*>(buffer);
  Int32 storedSize = count;
  // Keeps the compressor's buffer alive until the last page is copied, as stored points into it;
  // without compression it stays empty and stored points at the caller's buffer.
  std::unique_ptr<void, decltype(&std::free)> compressed(nullptr, &std::free);
  if (compressionAlgorithm != kCompressionNone) {
    void* out = nullptr;
    if (!CompressBuffer(compressionAlgorithm, compressionLevel, buffer, count, storedSize, out) || out == nullptr)
      throw ECrvException(20187, u"Table file compression error");
    compressed.reset(out);
    stored = static_cast<const Byte*>(out);
  }
  const Int32 pages = InternalFilePageCount(storedSize, pageManager_->PageDataSize);
  if (pages == 1) {
    // A content that stayed within one page (a table header, rewritten at every post):
    // the size and the bytes go into the first page in one visit, the chain as it was.
    TPageHold first(pageManager_, Fetch(sessionID, startPageNo_, true));
    TCrvInternalFileHeader header = ReadInternalFileHeader(first->Data());
    // Both the old and the new content must fit one page. If the old one was longer, its extra
    // pages have to be freed, so control falls through to SetSize; the hold on the first page ends
    // with this block, before SetSize fetches it again.
    if (header.StoredSize >= 0 && InternalFilePageCount(header.StoredSize, pageManager_->PageDataSize) == 1) {
      header.ContentOffset = kCrvInternalFileHeaderSize;
      header.StoredSize = storedSize;
      header.UncompressedSize = count;
      header.Compression = compressionAlgorithm;
      WriteInternalFileHeader(header, first->Data());
      // An empty content may come with a null buffer, which memcpy must not be given.
      if (storedSize > 0)
        std::memcpy(first->Data() + kCrvInternalFileHeaderSize, stored, static_cast<std::size_t>(storedSize));
      first->Modified = true;
      return;
    }
  }
  // From here the chain should have exactly the pages counted above; the loop below still checks
  // each link, since SetSize relied on the old recorded size.
  SetSize(sessionID, storedSize, compressionAlgorithm, count);

  Int32 done = 0;
  Int32 offset = kCrvInternalFileHeaderSize;
  Int32 pageNo = startPageNo_;
  TChainGuard guard;
  for (Int32 i = 0; i < pages; ++i) {
    if (pageNo == -1 || !guard.Visit(pageNo)) RaiseBrokenChain(i);
    TPageHold page(pageManager_, Fetch(sessionID, pageNo, true));
    const Int32 take = std::min<Int32>(page->DataSize() - offset, storedSize - done);
    if (take > 0) std::memcpy(page->Data() + offset, stored + done, static_cast<std::size_t>(take));
    // take is 0 when an empty content replaces a longer one; the page is then visited without a
    // copy.
    done += std::max<Int32>(take, 0);
    page->Modified = true;
    pageNo = NextLink(page.Get());
    offset = 0;
  }
}

// Goes round Fetch, whose type check would refuse just the page that is to be repaired.
void TCrvInternalDBTransactedAccessFile::ResetFirstPage(Int32 sessionID) {
  if (startPageNo_ == -1) throw ECrvException(20301, u"Invalid page number");
  struct TSuppress {
    TCrvPageManager* m;
    bool before;
    // Puts back the former value instead of false, so a caller that had already switched the
    // checks off keeps them off. This also runs when GetPage throws.
    ~TSuppress() { m->SuppressPageChecks = before; }
  } suppress{pageManager_, pageManager_->SuppressPageChecks};
  pageManager_->SuppressPageChecks = true;
  // Declared after suppress and so destroyed before it: the page is released while the checks are
  // still off.
  TPageHold page(pageManager_, pageManager_->GetPage(sessionID, startPageNo_, true, kCrvPageTypeAny));
  page->InitHeader();
  page->SetPageType(pageType_);
  WriteInternalFileHeader(TCrvInternalFileHeader{}, page->Data());
}

// ---- Direct access --------------------------------------------------------------------------

TCrvInternalDBDirectAccessFile::TCrvInternalDBDirectAccessFile(TCrvDiskPageManager* pageManager, Word pageType)
    : pageManager_(pageManager), pageType_(pageType), pageList_(0, 10, 100) {}

void TCrvInternalDBDirectAccessFile::CheckOpen(const char16_t* operation) const {
  if (startPageNo_ == -1)
    throw ECrvException(20156, u"Cannot perform this operation (%s) on closed internal file",
                        {fw::UnicodeString(operation)});
}

// A position equal to size_ is allowed, as the place just behind the last byte.
void TCrvInternalDBDirectAccessFile::CheckPosition(Int32 position) const {
  if (position < 0 || position > size_)
    throw ECrvException(20159, u"Seek position bigger then file size. FileSize=%d. Position=%d", {size_, position});
}

// Maps a content position to its page: with 100 data bytes per page, position 95 becomes 105 with
// the header, so list index 1 and data offset 5. The offset counts from the data area; callers add
// the page header size.
void TCrvInternalDBDirectAccessFile::Locate(Int32 position, Int32& pageNo, Int32& dataOffset) const {
  CheckPosition(position);
  const Int32 dataSize = pageManager_->PageDataSize;
  const std::int64_t p = static_cast<std::int64_t>(position) + kCrvInternalFileHeaderSize;
  const auto index = static_cast<Int32>(p / dataSize);
  // Position size_ passes CheckPosition but can fall on a page that does not exist: with 100 data
  // bytes per page and size 90, position 90 gives index 1 in a list of one page.
  if (index >= pageList_.Count())
    throw ECrvException(20159, u"Seek position bigger then file size. FileSize=%d. Position=%d", {size_, position});
  pageNo = pageList_[index];
  dataOffset = static_cast<Int32>(p % dataSize);
}

// Reads just the front of the page header, up to the end of the link field, directly from the
// file. The type is tested before the link is used, so a stray link is caught at the page it leads
// to.
Int32 TCrvInternalDBDirectAccessFile::ReadNextLink(Int32 pageNo) {
  Byte header[kCrvPageHeaderNextOffset + 4];
  pageManager_->ReadPagePart(header, pageNo, sizeof header, 0);
  const Int32 type = static_cast<Int32>(header[kCrvPageHeaderTypeOffset]) |
                     static_cast<Int32>(header[kCrvPageHeaderTypeOffset + 1]) << 8;
  if (type != pageType_)
    throw ECrvException(20155, u"Invalid PageType found: %d but expecting: %d", {type, static_cast<Int32>(pageType_)});
  return GetI32(header + kCrvPageHeaderNextOffset);
}

// The page list is built locally and taken over at the end together with the start page and size,
// so an exception halfway leaves this object closed.
void TCrvInternalDBDirectAccessFile::CreateFile(Int32 size) {
  if (startPageNo_ != -1)
    throw ECrvException(20157, u"Cannot create Internal file. File already exists. StartPageNo=%d", {startPageNo_});
  if (size < 0) throw ECrvException(30386, u"Invalid internal file size %d", {size});
  const Int32 pages = InternalFilePageCount(size, pageManager_->PageDataSize);
  TCrvIntegerArray list(0, 10, 100);
  auto last = std::make_unique<TPageHold>(pageManager_, pageManager_->AddNewPage(-2, pageType_));
  TCrvInternalFileHeader header;
  header.StoredSize = size;
  WriteInternalFileHeader(header, last->Get()->Data());
  last->Get()->Modified = true;
  // Set on every page of the chain: content is later read and written in place by ReadPagePart and
  // WritePagePart, which works on parts of a page as stored.
  last->Get()->Encrypt = false;
  list.Append(last->Get()->PageNo);
  for (Int32 i = 1; i < pages; ++i) {
    auto added = std::make_unique<TPageHold>(pageManager_, pageManager_->AddNewPage(-2, pageType_));
    added->Get()->Encrypt = false;
    SetNextLink(last->Get(), added->Get()->PageNo);
    last->Get()->Modified = true;
    list.Append(added->Get()->PageNo);
    last = std::move(added);
  }
  // Gives the last page back before the object's state is set.
  last.reset();
  startPageNo_ = list[0];
  size_ = size;
  pageList_ = std::move(list);
}

// With -1 it reloads the page list of the current start page; if the file is closed as well,
// GetSize raises 20156. On failure the object ends up closed, never with half a page list.
void TCrvInternalDBDirectAccessFile::Open(Int32 startPage) {
  if (startPage != -1) startPageNo_ = startPage;
  try {
    LoadPageList();
  } catch (...) {
    startPageNo_ = -1;
    size_ = 0;
    pageList_.SetSize(0);
    throw;
  }
}

// Walks as many pages as the stored size calls for and checks each one's type through
// ReadNextLink. The link of the last page needed is read but not followed, so a longer chain is
// accepted and its surplus pages stay out of the list.
void TCrvInternalDBDirectAccessFile::LoadPageList() {
  const Int32 size = GetSize();
  if (size < 0) RaiseDamagedHeader(30390, startPageNo_);
  const Int32 pages = InternalFilePageCount(size, pageManager_->PageDataSize);
  pageList_.SetSize(0);
  TChainGuard guard;
  Int32 pageNo = startPageNo_;
  Int32 firstNext = -1;
  for (Int32 i = 0; i < pages; ++i) {
    // The stored size is checked against the chain as it is walked, so a damaged size
    // costs no more than the pages that really exist.
    if (pageNo == -1 || !guard.Visit(pageNo)) RaiseBrokenChain(i);
    pageList_.Append(pageNo);
    const Int32 next = ReadNextLink(pageNo);
    if (i == 0) firstNext = next;
    pageNo = next;
  }
  // A first page without a successor offers all its room: with 100 data bytes per page and a
  // stored size of 20, size_ becomes 90. Reads and byte locks may then go beyond the stored size,
  // while DirectWriteBuffer still measures against the size in the file.
  size_ = firstNext == -1 ? pageManager_->PageDataSize - kCrvInternalFileHeaderSize : size;
}

// Follows the links in the file, not pageList_, so it also works on a chain that was never opened
// here. Each link is read before its page is scheduled.
void TCrvInternalDBDirectAccessFile::DeleteFile(Int32 startPage) {
  if (startPage != -1) startPageNo_ = startPage;
  TChainGuard guard;
  Int32 pageNo = startPageNo_;
  while (pageNo != -1 && guard.Visit(pageNo)) {
    const Int32 next = ReadNextLink(pageNo);
    pageManager_->ScheduleFreePage(-2, pageNo);
    pageNo = next;
  }
  startPageNo_ = -1;
  size_ = 0;
  pageList_.SetSize(0);
}

Int32 TCrvInternalDBDirectAccessFile::GetSize() {
  CheckOpen(u"GetSize");
  // Called for its type check alone; the link is not needed. It keeps a foreign page's bytes from
  // being taken for a content header.
  ReadNextLink(startPageNo_);
  Byte header[kCrvInternalFileHeaderSize];
  pageManager_->ReadPagePart(header, startPageNo_, kCrvInternalFileHeaderSize, kCrvPageHeaderSize);
  return ReadInternalFileHeader(header).StoredSize;
}

// The end is set by the page list, not by size_, so the rest of the last page can be read too. At
// a position exactly behind the last page it returns 0, where Locate would raise.
Int32 TCrvInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, Int32 count, Int32 position) {
  CheckOpen(u"DirectReadBuffer");
  CheckPosition(position);
  const Int32 dataSize = pageManager_->PageDataSize;
  auto* out = static_cast<Byte*>(buffer);
  Int32 done = 0;
  std::int64_t p = static_cast<std::int64_t>(position) + kCrvInternalFileHeaderSize;
  while (done < count) {
    const auto index = static_cast<Int32>(p / dataSize);
    if (index >= pageList_.Count()) break;
    const auto offset = static_cast<Int32>(p % dataSize);
    // Cuts each piece at the page boundary. With 100 data bytes per page, 120 bytes from position
    // 50 start at data offset 60 and are read as 40 and 80.
    const Int32 take = std::min<Int32>(dataSize - offset, count - done);
    pageManager_->ReadPagePart(out + done, pageList_[index], take, kCrvPageHeaderSize + offset);
    done += take;
    p += take;
  }
  return done;
}

void TCrvInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, Int32 count, Int32 position) {
  CheckOpen(u"DirectWriteBuffer");
  // The size is read from the file at every write, and the range is tested before the first byte
  // goes out. The sum is formed in 64 bits so that a large position plus count cannot wrap round
  // to a small value.
  const Int32 fileSize = GetSize();
  if (count < 0 || position < 0 || static_cast<std::int64_t>(position) + count > fileSize)
    throw ECrvException(20158, u"Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {fileSize, position, count});
  CheckPosition(position);
  const Int32 dataSize = pageManager_->PageDataSize;
  const auto* in = static_cast<const Byte*>(buffer);
  Int32 done = 0;
  std::int64_t p = static_cast<std::int64_t>(position) + kCrvInternalFileHeaderSize;
  while (done < count) {
    const auto index = static_cast<Int32>(p / dataSize);
    if (index >= pageList_.Count())
      throw ECrvException(20159, u"Seek position bigger then file size. FileSize=%d. Position=%d",
                          {size_, static_cast<Int32>(position + done)});
    const auto offset = static_cast<Int32>(p % dataSize);
    const Int32 take = std::min<Int32>(dataSize - offset, count - done);
    pageManager_->WritePagePart(in + done, pageList_[index], take, kCrvPageHeaderSize + offset);
    done += take;
    p += take;
  }
}

bool TCrvInternalDBDirectAccessFile::LockFile() {
  CheckOpen(u"LockFile");
  // Byte 0 belongs to the page header, whereas content locks start behind the page header and the
  // content header, so the file lock and a byte lock never fall on the same byte.
  return pageManager_->LockPageByte(startPageNo_, 0);
}

bool TCrvInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen(u"UnlockFile");
  return pageManager_->UnlockPageByte(startPageNo_, 0);
}

// The lock lies on the byte's place in the database file, so two objects opened on the same chain
// meet at the same byte. Position size_ can be locked if its page exists.
bool TCrvInternalDBDirectAccessFile::LockByte(Int32 position) {
  CheckOpen(u"LockByte");
  Int32 pageNo = -1, offset = 0;
  Locate(position, pageNo, offset);
  return pageManager_->LockPageByte(pageNo, kCrvPageHeaderSize + offset);
}

// Finds the byte through pageList_ just as LockByte does; the same chain must still be open for
// the same byte to be released.
bool TCrvInternalDBDirectAccessFile::UnlockByte(Int32 position) {
  CheckOpen(u"UnlockByte");
  Int32 pageNo = -1, offset = 0;
  Locate(position, pageNo, offset);
  return pageManager_->UnlockPageByte(pageNo, kCrvPageHeaderSize + offset);
}

bool TCrvInternalDBDirectAccessFile::IsByteLocked(Int32 position) {
  CheckOpen(u"IsByteLocked");
  Int32 pageNo = -1, offset = 0;
  Locate(position, pageNo, offset);
  return pageManager_->IsPageByteLocked(pageNo, kCrvPageHeaderSize + offset);
}

// Tests a range that may span pages, one call per page. With 100 data bytes per page, position 85
// and count 20 cover positions 85 to 104: 5 bytes from offset 95 of the first page and 15 from
// offset 0 of the next.
bool TCrvInternalDBDirectAccessFile::IsRegionLocked(Int32 position, Int32 count) {
  CheckOpen(u"IsRegionLocked");
  if (count <= 0) return false;
  // The last position is inclusive. Capping it keeps the later cast to 32 bits valid; a range
  // reaching past the file then raises 20159 in Locate.
  const std::int64_t lastPosition = std::min<std::int64_t>(static_cast<std::int64_t>(position) + count - 1, INT32_MAX);
  Int32 firstPage = -1, firstOffset = 0, lastPage = -1, lastOffset = 0;
  Locate(position, firstPage, firstOffset);
  Locate(static_cast<Int32>(lastPosition), lastPage, lastOffset);
  const Int32 dataSize = pageManager_->PageDataSize;
  // Locate returns page numbers, but stepping through the pages between needs list indexes, so the
  // same division is repeated here.
  const auto firstIndex = static_cast<Int32>((static_cast<std::int64_t>(position) + kCrvInternalFileHeaderSize) / dataSize);
  const auto lastIndex = static_cast<Int32>((lastPosition + kCrvInternalFileHeaderSize) / dataSize);
  if (firstIndex == lastIndex)
    return pageManager_->IsPageRegionLocked(firstPage, kCrvPageHeaderSize + firstOffset, lastOffset - firstOffset + 1);
  Int32 offset = firstOffset;
  for (Int32 index = firstIndex; index <= lastIndex; ++index) {
    // An exclusive end: the last page is tested up to and including lastOffset, the pages before
    // it to their full length.
    const Int32 end = index == lastIndex ? lastOffset + 1 : dataSize;
    if (pageManager_->IsPageRegionLocked(pageList_[index], kCrvPageHeaderSize + offset, end - offset)) return true;
    offset = 0;
  }
  return false;
}

}  // namespace crv
