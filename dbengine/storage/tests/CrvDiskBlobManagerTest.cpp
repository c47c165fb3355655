// BLOB values of disk tables: small values sharing pages, large values with page chains,
// changing and freeing values, the per-table cache, and damaged BLOB pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskBlobManager.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"
#include "framework/rtl/Streams.h"

namespace crv::testing {
namespace {

using Bytes = std::vector<Byte>;
constexpr Int32 kBlob = 1, kMemo = 2;

class CrvDiskBlobManagerTest : public ::testing::Test {
 protected:
  explicit CrvDiskBlobManagerTest(Word pageSize = 512) : Store(pageSize, kCrvPageHeaderSize) {
    for (auto type : {adtInteger, adtBlob, adtMemo}) {
      TCrvFieldDef* d = Fields.FieldDefs->Add();
      d->Name = type == adtInteger ? "A" : type == adtBlob ? "B" : "M";
      d->SetDataType(type, 0);
    }
    Fields.CalculateMemoryOffsets();
    Records.SetRecordLayout(Fields.FieldDefs->GetMemoryRecordSize(), Fields.FieldDefs->GetDiskRecordSize(), 3);
    Records.CreatePageIndex();
    Blobs.CreatePageIndex();
    Store.CommitSessionPages(-2);
    Baseline = Store.Allocated.size();
  }
  ~CrvDiskBlobManagerTest() override {
    for (Bytes& r : Buffers)
      for (Int32 f : {kBlob, kMemo}) Blobs.FreeCacheEntry(r.data(), f, true);
  }

  Byte* NewRecord() {
    Buffers.emplace_back(static_cast<std::size_t>(Fields.FieldDefs->GetMemoryRecordSize()), 0);
    Byte* r = Buffers.back().data();
    SetBufferBit(true, kBlob, r);
    SetBufferBit(true, kMemo, r);
    return r;
  }
  // Gives the field a new value and stores it, as a post does.
  void Store1(Byte* record, Int32 field, const Bytes& value, Int32 blocks = 3) {
    TCrvBlobInfo info;
    info.BlockCount = blocks;
    info.LogicalSize = static_cast<Int64>(value.size()) * 2;
    info.StoredSize = static_cast<Int64>(value.size());
    Blobs.WriteBlobData(record, value.data(), info, field);
    Blobs.StoreRecordBlobs(0, record);
    Store.CommitSessionPages(0);
  }
  // The stored bytes handed straight from the file's page (or the entry), as a whole-value
  // read takes them.
  Bytes ReadDirect(const Byte* record, Int32 field, Int32 session = 0) {
    struct TCopy : TCrvStoredBlobReader {
      Bytes Out;
      void Read(const Byte* stored, const TCrvBlobInfo& info) override {
        Out = stored ? Bytes(stored, stored + info.StoredSize) : Bytes{};
      }
    } copy;
    Blobs.ReadStoredBlob(session, record, field, copy);
    return copy.Out;
  }
  Bytes Read(Byte* record, Int32 field, TCrvBlobInfo* infoOut = nullptr) {
    const Byte* data = nullptr;
    TCrvBlobInfo info;
    Blobs.ReadBlobData(0, record, data, info, field);
    if (infoOut) *infoOut = info;
    Bytes out = data ? Bytes(data, data + info.StoredSize) : Bytes{};
    Blobs.FreeCacheEntry(record, field, false);
    return out;
  }
  TCrvBlobReference Ref(const Byte* record, Int32 field) {
    return ReadBlobReference(record + Fields.FieldDefs->GetItem(field)->MemoryOffset);
  }
  void SetRef(Byte* record, Int32 field, TCrvBlobReference ref) {
    WriteBlobReference(ref, record + Fields.FieldDefs->GetItem(field)->MemoryOffset);
  }
  Int32 D() const { return Store.PageDataSize; }

  TTestPageStore Store;
  TCrvBaseFieldManager Fields{nullptr};
  TCrvDiskRecordManager Records{&Store, 5, &Fields};
  TCrvDiskBlobManager Blobs{&Store, &Records, &Fields};
  std::vector<Bytes> Buffers;
  std::size_t Baseline = 0;
};

TEST_F(CrvDiskBlobManagerTest, SmallUpToOnePageWithHeaderAndCount) {
  Byte* small = NewRecord();
  Byte* large = NewRecord();
  const Bytes a = Random(static_cast<std::size_t>(D() - 25), 1), b = Random(static_cast<std::size_t>(D() - 24), 2);
  Store1(small, kBlob, a);
  Store1(large, kBlob, b);
  EXPECT_NE(Ref(small, kBlob).BlobID, -1);
  EXPECT_EQ(Ref(large, kBlob).BlobID, -1);
  TCrvBlobInfo info;
  EXPECT_EQ(Read(small, kBlob, &info), a);
  EXPECT_EQ(info.BlockCount, 3);
  EXPECT_EQ(info.LogicalSize, 2 * (D() - 25));
  EXPECT_EQ(Read(large, kBlob), b);
  EXPECT_FALSE(GetBufferBit(kBlob, small));
  EXPECT_EQ(Blobs.CacheEntryCount(), 0);
}

TEST_F(CrvDiskBlobManagerTest, ValuesGrowShrinkAndFreeWithoutLeavingPages) {
  std::mt19937 random(77);
  std::vector<Byte*> records;
  std::vector<Bytes> model;
  for (int i = 0; i < 12; ++i) {
    records.push_back(NewRecord());
    model.emplace_back();
  }
  for (int step = 0; step < 300; ++step) {
    const std::size_t r = random() % records.size();
    const unsigned kind = random() % 4;
    const std::size_t size = kind == 0 ? 0 : kind == 1 ? random() % 60 : kind == 2 ? random() % 470 : random() % 3000;
    const Bytes value = Random(size, static_cast<unsigned>(step));
    const bool had = Ref(records[r], kBlob).HasData();
    Store1(records[r], kBlob, value);
    model[r] = value;
    if (size == 0) {
      EXPECT_TRUE(GetBufferBit(kBlob, records[r]));
      EXPECT_FALSE(Ref(records[r], kBlob).HasData());
      if (had) {
        EXPECT_EQ(Ref(records[r], kBlob), (TCrvBlobReference{-1, -1}));
      }
    }
    if (step % 20 != 0) continue;
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (!model[k].empty()) {
        ASSERT_EQ(Read(records[k], kBlob), model[k]) << "step " << step;
      }
    }
  }
  // Freeing every value gives back every page it took.
  for (Byte* record : records) {
    Blobs.FreeRecordStoredBlobs(0, record);
    EXPECT_FALSE(Ref(record, kBlob).HasData());
  }
  Store.CommitSessionPages(0);
  EXPECT_EQ(Store.Allocated.size(), Baseline);
  Int32 pageNo = 0;
  EXPECT_FALSE(Blobs.PageIndex().FindPageWithRoom(0, 1, pageNo));
}

TEST_F(CrvDiskBlobManagerTest, RemovingFromTheMiddleKeepsTheOthersAndTheirIds) {
  std::vector<Byte*> records;
  std::vector<Bytes> values;
  for (int i = 0; i < 4; ++i) {
    records.push_back(NewRecord());
    values.push_back(Random(40 + static_cast<std::size_t>(i), static_cast<unsigned>(i)));
    Store1(records.back(), kBlob, values.back());
  }
  const Int32 page = Ref(records[0], kBlob).PageNo;
  for (Byte* r : records) EXPECT_EQ(Ref(r, kBlob).PageNo, page);  // shared
  std::vector<std::int16_t> ids;
  for (Byte* r : records) ids.push_back(Ref(r, kBlob).BlobID);
  EXPECT_EQ(std::set<std::int16_t>(ids.begin(), ids.end()).size(), 4u);
  Blobs.FreeRecordStoredBlobs(0, records[1]);
  Store.CommitSessionPages(0);
  EXPECT_EQ(Blobs.PageIndex().GetUsedBytes(0, page), 3 * 22 + 40 + 42 + 43);
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(Ref(records[static_cast<std::size_t>(i)], kBlob).BlobID, ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Read(records[static_cast<std::size_t>(i)], kBlob), values[static_cast<std::size_t>(i)]);
  }
}

// A page's values are read again and again between changes: every read gives the value as
// the page holds it now, after a value left the page, after another took its id and place,
// while a change is not committed and after it was rolled back.
TEST_F(CrvDiskBlobManagerTest, ReadsFollowEveryChangeOfASharedPage) {
  std::vector<Byte*> records;
  std::vector<Bytes> values;
  for (int i = 0; i < 5; ++i) {
    records.push_back(NewRecord());
    values.push_back(Random(30, static_cast<unsigned>(10 + i)));
    Store1(records.back(), kBlob, values.back());
  }
  const TCrvBlobReference last = Ref(records[4], kBlob);
  auto expectAll = [&](const char* when) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (values[i].empty()) continue;
      EXPECT_EQ(Ref(records[i], kBlob).PageNo, last.PageNo) << when;
      EXPECT_EQ(Read(records[i], kBlob), values[i]) << when << ", value " << i;
    }
    EXPECT_EQ(Blobs.CacheEntryCount(), 0);
  };
  expectAll("stored");
  expectAll("read again");
  // The last value goes and a new one of the same size takes its id and its place.
  Blobs.FreeRecordStoredBlobs(0, records[4]);
  Store.CommitSessionPages(0);
  values[4].clear();
  expectAll("last removed");
  records.push_back(NewRecord());
  values.push_back(Random(30, 99));
  Store1(records.back(), kBlob, values.back());
  ASSERT_EQ(Ref(records.back(), kBlob), last);
  expectAll("id and place taken again");
  // One from the middle: the values after it move down.
  Blobs.FreeRecordStoredBlobs(0, records[1]);
  Store.CommitSessionPages(0);
  values[1].clear();
  expectAll("middle removed");
  // A change not yet committed is read as it stands; a rollback brings the old value back.
  const Bytes committed = values[2];
  const TCrvBlobReference before = Ref(records[2], kBlob);
  const Bytes changed = Random(30, 7);
  TCrvBlobInfo info;
  info.BlockCount = 3;
  info.LogicalSize = 60;
  info.StoredSize = 30;
  Blobs.WriteBlobData(records[2], changed.data(), info, kBlob);
  Blobs.StoreRecordBlobs(0, records[2]);
  values[2] = changed;
  expectAll("changed, not committed");
  Store.RollbackSessionPages(0);
  SetRef(records[2], kBlob, before);
  values[2] = committed;
  expectAll("rolled back");
}

// Values read one after another from the same page are read from it without fetching it
// again, for as long as the page is what a fetch would give: changes committed by another
// session, the session's own pending changes and their rollback, pages leaving the cache
// and a page held elsewhere all show in the next read.
TEST_F(CrvDiskBlobManagerTest, DirectReadsFollowEveryChangeOfTheirPage) {
  std::vector<Byte*> records;
  std::vector<Bytes> values;
  for (int i = 0; i < 4; ++i) {
    records.push_back(NewRecord());
    values.push_back(Random(24, static_cast<unsigned>(40 + i)));
    Store1(records.back(), kMemo, values.back());
  }
  const Int32 shared = Ref(records[0], kMemo).PageNo;
  for (Byte* r : records) ASSERT_EQ(Ref(r, kMemo).PageNo, shared);
  auto expectAll = [&](const char* when, Int32 session = 0) {
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(ReadDirect(records[i], kMemo, session), values[i]) << when << ", value " << i;
    EXPECT_EQ(Blobs.CacheEntryCount(), 0) << when;
  };
  expectAll("stored");

  // Another session writes a value of the same size in place and commits.
  values[1] = Random(24, 77);
  TCrvBlobInfo info{3, 48, 24};
  Blobs.WriteBlobData(records[1], values[1].data(), info, kMemo);
  Blobs.StoreRecordBlobs(1, records[1]);
  Store.CommitSessionPages(1);
  ASSERT_EQ(Ref(records[1], kMemo).PageNo, shared);
  expectAll("changed by another session");
  expectAll("as the other session reads", 1);

  // The session's own change is read before its commit; its rollback brings the old back.
  const Bytes committed = values[2];
  const TCrvBlobReference before = Ref(records[2], kMemo);
  values[2] = Random(24, 78);
  Blobs.WriteBlobData(records[2], values[2].data(), info, kMemo);
  Blobs.StoreRecordBlobs(0, records[2]);
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(ReadDirect(records[i], kMemo), values[i]) << "pending change, value " << i;
  Store.RollbackSessionPages(0);
  SetRef(records[2], kMemo, before);
  values[2] = committed;
  expectAll("rolled back");

  // Held by someone else meanwhile: still the same bytes, and the hold stays as it was.
  TCrvPage* held = Store.GetPage(0, shared, true, kCrvPageTypeTableBlob);
  expectAll("page held");
  EXPECT_EQ(held->UseCount, 1);
  Store.ReleasePage(held);

  // A cache without room: every release sends a page out, the one just read among them.
  Byte* other = NewRecord();
  const Bytes big = Random(static_cast<std::size_t>(D() - 60), 79);
  Store1(other, kMemo, big);
  ASSERT_NE(Ref(other, kMemo).PageNo, shared);
  Store.MaxCachedPages = 0;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(ReadDirect(records[0], kMemo), values[0]);
    EXPECT_EQ(ReadDirect(records[3], kMemo), values[3]);
    EXPECT_EQ(ReadDirect(other, kMemo), big);
  }
  Store.MaxCachedPages = 1;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(ReadDirect(other, kMemo), big);
    EXPECT_EQ(ReadDirect(records[1], kMemo), values[1]);
    EXPECT_EQ(ReadDirect(records[2], kMemo), values[2]);
  }
  // The page read last leaves the cache through somebody else's fetches between two reads.
  const Int32 otherPage = Ref(other, kMemo).PageNo;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(ReadDirect(records[0], kMemo), values[0]);
    for (int i = 0; i < 100; ++i) Store.ReleasePage(Store.GetPage(0, otherPage, true, kCrvPageTypeTableBlob));
    ASSERT_EQ(Store.SharedCache().Find(shared), nullptr);
    EXPECT_EQ(ReadDirect(records[3], kMemo), values[3]);
  }
  Store.MaxCachedPages = 64;
  expectAll("room again");
}

// Where a large value's page list goes, and that freeing frees each page once.
TEST_F(CrvDiskBlobManagerTest, PageListAfterTheDataOrOnANewPage) {
  struct Case {
    Int64 size;
    std::size_t pages;  // data pages + list pages
  };
  const Int32 first = D() - 32;
  for (const Case c : {Case{first + D(), 3},        // data ends on a page end: list on a new page
                       Case{first + D() - 4, 3},    // four bytes left: one entry there, one on a new page
                       Case{first + D() - 8, 2},    // the list fits after the data
                       Case{first + 200 * D() + 5, 201 + 1 + 1}}) {  // a list over two pages
    Byte* record = NewRecord();
    const std::size_t before = Store.Allocated.size();
    const Bytes value = Random(static_cast<std::size_t>(c.size), 9);
    Store1(record, kMemo, value);
    EXPECT_EQ(Store.Allocated.size() - before, c.pages) << c.size;
    EXPECT_EQ(Read(record, kMemo), value);
    Store.Freed.clear();
    Blobs.FreeRecordStoredBlobs(0, record);
    EXPECT_NO_THROW(Store.CommitSessionPages(0));  // the store refuses a page freed twice
    EXPECT_EQ(Store.Freed.size(), c.pages);
    EXPECT_EQ(Store.Allocated.size(), before);
  }
}

class CrvDiskBlobManagerBigPages : public CrvDiskBlobManagerTest {
 protected:
  CrvDiskBlobManagerBigPages() : CrvDiskBlobManagerTest(16384) {}
};

// Values stored one after another fill one page with ids in turn, past the ambiguous id;
// after one from the middle is removed, the next values still get ids of their own (the
// ids in turn are then taken), and all read back.
TEST_F(CrvDiskBlobManagerBigPages, ValuesStoredInTurnGetIdsOfTheirOwn) {
  std::vector<Byte*> records;
  std::vector<Bytes> values;
  auto add = [&](unsigned seed) {
    records.push_back(NewRecord());
    values.push_back(Random(1 + seed % 3, seed));
    Store1(records.back(), kBlob, values.back());
  };
  for (unsigned i = 0; i < 300; ++i) add(i);
  const Int32 page = Ref(records[0], kBlob).PageNo;
  auto checkIds = [&](std::size_t expected) {
    std::set<Int32> ids;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!records[i]) continue;
      const TCrvBlobReference ref = Ref(records[i], kBlob);
      EXPECT_EQ(ref.PageNo, page) << i;
      EXPECT_NE(ref.BlobID, kCrvAmbiguousBlobID) << i;
      ids.insert(ref.BlobID);
      EXPECT_EQ(Read(records[i], kBlob), values[i]) << i;
    }
    EXPECT_EQ(ids.size(), expected);
  };
  checkIds(300);
  EXPECT_EQ(Ref(records[299], kBlob).BlobID, 300);  // 255 was passed over
  Blobs.FreeRecordStoredBlobs(0, records[10]);
  Store.CommitSessionPages(0);
  records[10] = nullptr;
  for (unsigned i = 300; i < 303; ++i) add(i);
  checkIds(302);
}

TEST_F(CrvDiskBlobManagerTest, NewIdsAreNeverTheLargeOrTheAmbiguousId) {
  TTestPageStore big(8192, kCrvPageHeaderSize);
  TCrvPage* raw = big.AddNewPage(0, kCrvPageTypeTableBlob);
  TCrvSmallBlobPage page(raw);
  TCrvBlobCacheEntry empty;
  std::set<Int32> ids;
  for (int i = 0; i < 300; ++i) {
    TCrvBlobReference ref;
    page.AddBlob(empty, ref);
    EXPECT_NE(ref.BlobID, kCrvAmbiguousBlobID);
    EXPECT_NE(ref.BlobID, kCrvLargeBlobID);
    ids.insert(ref.BlobID);
  }
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_EQ(ids.count(256), 1u);
  // An id near the top wraps to 0 instead of reaching 65535.
  Byte* header = raw->Data() + page.GetBlobHeader(299);
  header[0] = 0xFE;
  header[1] = 0xFF;  // 65534
  Int32 freed = 0;
  page.RemoveBlob({raw->PageNo, 0}, freed);
  EXPECT_EQ(freed, 22);
  page.SetBlobCount(page.GetBlobCount());
  EXPECT_NE(page.NewBlobID(), -1);
  big.ReleasePage(raw);
  big.RollbackSessionPages(0);
}

TEST_F(CrvDiskBlobManagerTest, AmbiguousIdIsReadAsEitherKind) {
  Byte* small = NewRecord();
  Byte* large = NewRecord();
  const Bytes a = Random(100, 1), b = Random(2000, 2);
  Store1(small, kBlob, a);
  Store1(large, kBlob, b);
  // The small value's id becomes 255, as an older file may have it.
  TCrvBlobReference ref = Ref(small, kBlob);
  {
    TCrvPage* page = Store.GetPage(0, ref.PageNo, true, kCrvPageTypeTableBlob);
    TCrvSmallBlobPage view(page);
    Byte* header = page->Data() + view.GetBlobHeader(0);
    header[0] = 255;
    header[1] = 0;
    Store.ReleasePage(page);
  }
  SetRef(small, kBlob, {ref.PageNo, kCrvAmbiguousBlobID});
  SetRef(large, kBlob, {Ref(large, kBlob).PageNo, kCrvAmbiguousBlobID});
  EXPECT_EQ(Read(small, kBlob), a);
  EXPECT_EQ(Read(large, kBlob), b);
  Blobs.FreeRecordStoredBlobs(0, large);
  Blobs.FreeRecordStoredBlobs(0, small);
  Store.CommitSessionPages(0);
  EXPECT_EQ(Store.Allocated.size(), Baseline);
}

TEST_F(CrvDiskBlobManagerTest, CacheEntriesBelongToTheManager) {
  Byte* record = NewRecord();
  Store1(record, kBlob, Random(30, 3));
  // A read entry goes with a non-forced free; a modified one only when forced.
  TCrvBlobInfo info;
  const Byte* data = nullptr;
  Blobs.ReadBlobData(0, record, data, info, kBlob);
  EXPECT_EQ(Blobs.CacheEntryCount(), 1);
  EXPECT_EQ(Raised([&] { Blobs.CheckReleased(); }).NativeError, 20150);
  Blobs.FreeCacheEntry(record, kBlob, false);
  EXPECT_EQ(Blobs.CacheEntryCount(), 0);
  const Bytes changed = Random(10, 4);
  info.StoredSize = 10;
  Blobs.WriteBlobData(record, changed.data(), info, kBlob);
  Blobs.FreeCacheEntry(record, kBlob, false);
  EXPECT_EQ(Blobs.CacheEntryCount(), 1);
  Blobs.FreeCacheEntry(record, kBlob, true);
  EXPECT_EQ(Blobs.CacheEntryCount(), 0);
  // A handle that is not the manager's (a copied or stale buffer) is no entry: the value
  // comes from the file.
  record[Fields.FieldDefs->GetItem(kBlob)->MemoryOffset + 6] = 0x7F;
  EXPECT_EQ(Read(record, kBlob), Random(30, 3));
  // A null field reads as nothing; a non-BLOB field is refused.
  Byte* none = NewRecord();
  EXPECT_TRUE(Read(none, kBlob).empty());
  fw::TMemoryStream stream;
  TCrvBlobDescriptor descriptor;
  descriptor.BlockCount = 9;
  Blobs.ReadBlobToStream(0, none, stream, descriptor, kBlob);
  EXPECT_EQ(descriptor.BlockCount, 0);
  for (const Int32 notBlob : {0, -1, 3, 1000})
    EXPECT_EQ(Raised([&] { Blobs.ReadBlobToStream(0, record, stream, descriptor, notBlob); }).NativeError, 20178)
        << notBlob;
  Blobs.ReadBlobToStream(0, record, stream, descriptor, kBlob);
  EXPECT_EQ(ReadAll(stream), Random(30, 3));
  EXPECT_EQ(descriptor.BlockCount, 3);
  Blobs.FreeCacheEntry(record, kBlob, false);
  // Not null, but no stored data: nothing to read.
  SetBufferBit(false, kMemo, none);
  SetRef(none, kMemo, {-1, -1});
  EXPECT_EQ(Raised([&] { Blobs.ReadBlobToStream(0, none, stream, descriptor, kMemo); }).NativeError, 20162);
}

TEST_F(CrvDiskBlobManagerTest, FreeAllBlobsWalksEveryRecord) {
  for (int i = 0; i < 20; ++i) {
    Byte* record = NewRecord();
    Store1(record, kBlob, Random(static_cast<std::size_t>(i * 97), static_cast<unsigned>(i)));
    Store1(record, kMemo, Random(static_cast<std::size_t>(600 + i), static_cast<unsigned>(i)));
    TCrvRecordID id;
    ASSERT_TRUE(Records.InsertRecord(0, record, id));
  }
  Store.CommitSessionPages(0);
  Blobs.FreeAllBlobs(0);
  Records.EmptyTable(0);
  Store.CommitSessionPages(0);
  EXPECT_EQ(Store.Allocated.size(), Baseline);
}

// Damaged BLOB pages: a reader gets 20173 (or another engine error), never an overrun, a
// hang or an allocation the file does not back.
TEST_F(CrvDiskBlobManagerTest, DamagedPagesAreRefused) {
  Byte* small = NewRecord();
  Byte* large = NewRecord();
  Store1(small, kBlob, Random(50, 1));
  Store1(large, kMemo, Random(static_cast<std::size_t>(5 * D()), 2));
  const TCrvBlobReference smallRef = Ref(small, kBlob), largeRef = Ref(large, kMemo);
  auto patch = [&](Int32 pageNo, Int32 offset, std::initializer_list<Byte> bytes) {
    TCrvPage* page = Store.GetPage(0, pageNo, false, kCrvPageTypeAny);
    Int32 at = offset;
    for (Byte b : bytes) page->Buffer[at++] = b;
    page->NewContentSerial();  // as if read afresh from a damaged file
    Store.ReleasePage(page);
  };
  auto restore = [&](Int32 pageNo) {
    TCrvPage* page = Store.GetPage(0, pageNo, false, kCrvPageTypeAny);
    std::copy(Store.Stored.at(pageNo).begin(), Store.Stored.at(pageNo).end(), page->Buffer);
    page->NewContentSerial();
    Store.ReleasePage(page);
  };
  const Int32 h = kCrvPageHeaderSize;
  auto expectDamaged = [&](Byte* record, Int32 field) {
    EXPECT_EQ(Raised([&] { Read(record, field); }).NativeError, 20173);
    EXPECT_EQ(Blobs.CacheEntryCount(), 0);
    Store.RollbackSessionPages(0);
  };
  // Small page: a stored size beyond the page, a count beyond the BLOBs.
  patch(smallRef.PageNo, h + 2 + 6, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  expectDamaged(small, kBlob);
  restore(smallRef.PageNo);
  patch(smallRef.PageNo, h, {0xFF, 0xFF});
  expectDamaged(small, kBlob);
  restore(smallRef.PageNo);
  EXPECT_EQ(Read(small, kBlob), Random(50, 1));
  // Large: a huge stored size, an entry count that does not match it, a list that loops.
  patch(largeRef.PageNo, h + 6, {0, 0, 0, 0, 0, 0, 0, 0x40});
  expectDamaged(large, kMemo);
  restore(largeRef.PageNo);
  EXPECT_EQ(Read(large, kMemo), Random(static_cast<std::size_t>(5 * D()), 2));
  patch(largeRef.PageNo, h + 28, {0xFF, 0xFF, 0xFF, 0x7F});
  expectDamaged(large, kMemo);
  // Size and entry count that agree, but name more pages than the file has: refused before
  // anything the size asks for is allocated.
  {
    const Int64 stored = (D() - 32) + Int64{99999} * D();
    std::initializer_list<Byte> size = {static_cast<Byte>(stored), static_cast<Byte>(stored >> 8),
                                        static_cast<Byte>(stored >> 16), static_cast<Byte>(stored >> 24), 0, 0, 0, 0};
    patch(largeRef.PageNo, h + 6, size);
    patch(largeRef.PageNo, h + 28, {0xA0, 0x86, 0x01, 0x00});  // 100000
    expectDamaged(large, kMemo);
  }
  restore(largeRef.PageNo);
  TCrvPage* first = Store.GetPage(0, largeRef.PageNo, false, kCrvPageTypeAny);
  const Int32 listPage = static_cast<Int32>(first->Data()[22] | first->Data()[23] << 8);
  Store.ReleasePage(first);
  // The list ends inside its first page: make it too short so that the chain is followed,
  // and point the chain back at itself.
  patch(largeRef.PageNo, h + 26, {static_cast<Byte>(D() - 8), static_cast<Byte>((D() - 8) >> 8)});
  patch(listPage, kCrvPageHeaderNextOffset, {static_cast<Byte>(listPage), static_cast<Byte>(listPage >> 8), 0, 0});
  expectDamaged(large, kMemo);
  // Freeing a damaged value frees nothing.
  Store.Freed.clear();
  TCrvBlobReference ref = largeRef;
  EXPECT_EQ(Raised([&] { Blobs.FreeBlob(0, ref); }).NativeError, 20173);
  Store.CommitSessionPages(0);
  EXPECT_TRUE(Store.Freed.empty());
}

TEST_F(CrvDiskBlobManagerTest, SeededMutationsOfBlobPages) {
  std::vector<Byte*> records;
  for (int i = 0; i < 6; ++i) {
    records.push_back(NewRecord());
    Store1(records.back(), i % 2 ? kMemo : kBlob, Random(static_cast<std::size_t>(i % 2 ? 1500 + i : 30 + i), 5));
  }
  std::set<Int32> pages;
  for (auto& [pageNo, bytes] : Store.Stored)
    if (bytes[kCrvPageHeaderTypeOffset] == kCrvPageTypeTableBlob) pages.insert(pageNo);
  const auto saved = Store.Stored;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    for (Int32 p : pages) {
      TCrvPage* page = Store.GetPage(0, p, false, kCrvPageTypeAny);
      std::copy(saved.at(p).begin(), saved.at(p).end(), page->Buffer);
      for (int m = 0; m < 3; ++m) {
        // Mostly the counts, sizes, ids and list fields at the start of the data area.
        const std::size_t at = random() % 2 ? kCrvPageHeaderSize + random() % 40 : random() % Store.PageSize;
        page->Buffer[at] = static_cast<Byte>(random());
      }
      page->NewContentSerial();  // as if read afresh from a damaged file
      Store.ReleasePage(page);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Int32 field = i % 2 ? kMemo : kBlob;
      try {
        Read(records[i], field);
      } catch (const ECrvException&) {
      }
      EXPECT_EQ(Blobs.CacheEntryCount(), 0);
      TCrvBlobReference ref = Ref(records[i], field);
      try {
        Blobs.FreeBlob(0, ref);
      } catch (const ECrvException&) {
      }
      Store.RollbackSessionPages(0);
    }
  }
}

}  // namespace
}  // namespace crv::testing
