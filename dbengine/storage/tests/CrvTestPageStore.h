// A page store for tests of the page manager base and the B-trees: pages kept as byte
// vectors by number, copied in on write and out on read (as a file store does), the lowest
// free number handed out first, and every allocation, free, read and write counted.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "dbengine/core/CrvException.h"
#include "dbengine/storage/CrvPageCache.h"

namespace crv::testing {

class TTestPageStore : public TCrvPageManager {
 public:
  explicit TTestPageStore(Word pageSize = 512, Word headerSize = kCrvPageHeaderSize) {
    SetPageSizes(pageSize, headerSize);
    MaxCachedPages = 64;
  }

  // Before the first page only.
  void Resize(Word pageSize, Word headerSize) { SetPageSizes(pageSize, headerSize); }

  void AllocatePage(TCrvPage* page) override {
    Int32 n = 0;
    while (Allocated.count(n)) ++n;
    Allocated.insert(n);
    page->PageNo = n;
    page->AllocateBuffer();
    PageCount = static_cast<Int32>(Allocated.size());
  }
  void FreePage(Int32 pageNo) override {
    if (!Allocated.erase(pageNo)) throw ECrvException(1, u"page freed twice");
    Freed.push_back(pageNo);
    PageCount = static_cast<Int32>(Allocated.size());
  }
  bool ReadPage(TCrvPage* page) override {
    ++Reads;
    const auto it = Stored.find(page->PageNo);
    if (FailReads || it == Stored.end()) return false;
    page->AllocateBuffer();
    std::memcpy(page->Buffer, it->second.data(), PageSize);
    return true;
  }
  void WritePage(TCrvPage* page) override {
    if (!Allocated.count(page->PageNo)) throw ECrvException(2, u"write of a free page");
    Stored[page->PageNo].assign(page->Buffer, page->Buffer + PageSize);
    Written.push_back(page->PageNo);
  }

  std::set<Int32> Allocated;
  std::map<Int32, std::vector<Byte>> Stored;
  std::vector<Int32> Freed, Written;
  int Reads = 0;
  bool FailReads = false;
};

}  // namespace crv::testing
