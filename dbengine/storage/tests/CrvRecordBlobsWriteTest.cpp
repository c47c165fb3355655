// A record's BLOB values stored together (StoreRecordBlobs, as every post stores them)
// against the same values stored one field at a time (StoreBlob): the same pages with the
// same bytes, the same references, the same values read back, whatever the sizes' order,
// nulls, large values, replaced values and holes left by freed ones; and nothing left held
// when a value fails half-way through a record.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvFieldManager.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskBlobManager.h"
#include "dbengine/storage/CrvDiskRecordManager.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

using Bytes = std::vector<Byte>;
constexpr Int32 kFirstBlob = 1, kBlobCount = 6;

// Every page with its change counter zeroed: the counters count on from a store-wide
// value that each store draws afresh.
std::map<Int32, Bytes> WithoutCounters(std::map<Int32, Bytes> pages) {
  for (auto& [n, bytes] : pages)
    for (Int32 i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(kCrvPageHeaderCounterOffset + i)] = 0;
  return pages;
}

// One table's records and BLOBs over a page store of its own.
struct TWorld {
  explicit TWorld(Word pageSize) : Store(pageSize, kCrvPageHeaderSize) {
    TCrvFieldDef* id = Fields.FieldDefs->Add();
    id->Name = "ID";
    id->SetDataType(adtInteger, 0);
    for (Int32 f = 0; f < kBlobCount; ++f) {
      TCrvFieldDef* d = Fields.FieldDefs->Add();
      d->Name = "B" + std::to_string(f);
      d->SetDataType(f % 2 ? adtMemo : adtBlob, 0);
    }
    Fields.CalculateMemoryOffsets();
    Records.SetRecordLayout(Fields.FieldDefs->GetMemoryRecordSize(), Fields.FieldDefs->GetDiskRecordSize(),
                            1 + kBlobCount);
    Records.CreatePageIndex();
    Blobs.CreatePageIndex();
    Store.CommitSessionPages(-2);
  }
  ~TWorld() {
    for (auto& [n, r] : Rows)
      for (Int32 f = kFirstBlob; f < kFirstBlob + kBlobCount; ++f) Blobs.FreeCacheEntry(r.data(), f, true);
  }
  Byte* Row(int n) {
    auto [it, added] = Rows.try_emplace(n);
    if (added) {
      it->second.assign(static_cast<std::size_t>(Fields.FieldDefs->GetMemoryRecordSize()), 0);
      for (Int32 f = kFirstBlob; f < kFirstBlob + kBlobCount; ++f) SetBufferBit(true, f, it->second.data());
    }
    return it->second.data();
  }
  void Set(Byte* record, Int32 field, const Bytes& value) {
    TCrvBlobInfo info;
    info.BlockCount = 1;
    info.LogicalSize = static_cast<Int64>(value.size());
    info.StoredSize = static_cast<Int64>(value.size());
    Blobs.WriteBlobData(record, value.data(), info, field);
  }
  Bytes Get(Byte* record, Int32 field) {
    if (GetBufferBit(field, record)) return {};
    const Byte* data = nullptr;
    TCrvBlobInfo info;
    Blobs.ReadBlobData(0, record, data, info, field);
    Bytes out = data ? Bytes(data, data + info.StoredSize) : Bytes{};
    Blobs.FreeCacheEntry(record, field, false);
    return out;
  }
  TCrvBlobReference Ref(const Byte* record, Int32 field) {
    return ReadBlobReference(record + Fields.FieldDefs->GetItem(field)->MemoryOffset);
  }

  TTestPageStore Store;
  TCrvBaseFieldManager Fields{nullptr};
  TCrvDiskRecordManager Records{&Store, 5, &Fields};
  TCrvDiskBlobManager Blobs{&Store, &Records, &Fields};
  std::map<int, Bytes> Rows;
};

// One step: a record's values (size 0: null) written, or a record's values freed.
struct TStep {
  int Row;
  std::vector<std::size_t> Sizes;  // empty: the record's stored values are freed
};

struct TCase {
  const char* Name;
  Word PageSize;
  int CommitEvery;  // records between commits
  std::vector<TStep> Steps;
};
void PrintTo(const TCase& c, std::ostream* os) { *os << c.Name; }

std::vector<TStep> Inserts(int rows, const std::vector<std::vector<std::size_t>>& patterns) {
  std::vector<TStep> steps;
  for (int r = 0; r < rows; ++r) steps.push_back({r, patterns[static_cast<std::size_t>(r) % patterns.size()]});
  return steps;
}

std::vector<TStep> Mixed(unsigned seed, int steps, int rows, std::size_t largest) {
  std::mt19937 random(seed);
  std::vector<TStep> out;
  for (int i = 0; i < steps; ++i) {
    TStep s{static_cast<int>(random() % static_cast<unsigned>(rows)), {}};
    if (random() % 7 != 0) {
      for (Int32 f = 0; f < kBlobCount; ++f) {
        const unsigned kind = random() % 6;
        s.Sizes.push_back(kind == 0 ? 0 : kind == 5 ? random() % largest : random() % 90 + 1);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<TCase> Cases() {
  return {
      // Each value asks less room than the one before, then more: the scan of the kept
      // leaf must find what a whole search finds either way.
      {"GrowingValues", 512, 1, Inserts(120, {{1, 5, 20, 40, 80, 160}})},
      {"ShrinkingValues", 512, 1, Inserts(120, {{160, 80, 40, 20, 5, 1}})},
      {"AlternatingValues", 512, 3, Inserts(150, {{200, 3, 150, 7, 90, 11}, {12, 300, 1, 250, 2, 40}})},
      // Values that just fit the room left in a page, nulls between values, one page each.
      {"NullsAndFullPages", 512, 2, Inserts(90, {{0, 466, 0, 1, 0, 440}, {463, 0, 0, 0, 2, 0}, {0, 0, 0, 0, 0, 0}})},
      // A large value in the middle of small ones, and a record of large values.
      {"LargeAmongSmall", 512, 1, Inserts(40, {{30, 2000, 30, 30, 700, 30}, {600, 600, 1, 1, 1, 1}})},
      // Enough pages for the BLOB-page index to grow leaves and levels.
      {"ManyPages", 256, 5, Inserts(400, {{100, 120, 60, 1, 150, 30}})},
      // Replaced and freed values leave room in earlier pages, which the searches fill
      // from the first leaf.
      {"UpdatesAndFrees", 512, 1, Mixed(5, 500, 40, 1500)},
      {"UpdatesAndFreesBigPages", 2048, 4, Mixed(11, 800, 60, 5000)},
  };
}

class CrvRecordBlobsWrite : public ::testing::TestWithParam<TCase> {};

TEST_P(CrvRecordBlobsWrite, TogetherLeavesThePagesThatOneByOneLeaves) {
  const TCase& c = GetParam();
  TWorld together(c.PageSize), apart(c.PageSize);
  std::map<int, std::vector<Bytes>> model;
  unsigned seed = 1;
  int sinceCommit = 0;
  for (const TStep& step : c.Steps) {
    Byte* a = together.Row(step.Row);
    Byte* b = apart.Row(step.Row);
    if (step.Sizes.empty()) {
      together.Blobs.FreeRecordStoredBlobs(0, a);
      apart.Blobs.FreeRecordStoredBlobs(0, b);
      for (Int32 f = kFirstBlob; f < kFirstBlob + kBlobCount; ++f) {
        SetBufferBit(true, f, a);
        SetBufferBit(true, f, b);
      }
      model.erase(step.Row);
    } else {
      std::vector<Bytes> values;
      for (Int32 f = 0; f < kBlobCount; ++f) {
        values.push_back(Random(step.Sizes[static_cast<std::size_t>(f)], ++seed));
        together.Set(a, kFirstBlob + f, values.back());
        apart.Set(b, kFirstBlob + f, values.back());
      }
      together.Blobs.StoreRecordBlobs(0, a);
      for (Int32 f = kFirstBlob; f < kFirstBlob + kBlobCount; ++f) apart.Blobs.StoreBlob(0, b, f);
      model[step.Row] = values;
    }
    for (Int32 f = kFirstBlob; f < kFirstBlob + kBlobCount; ++f)
      ASSERT_EQ(together.Ref(a, f), apart.Ref(b, f)) << "row " << step.Row << " field " << f;
    EXPECT_EQ(together.Blobs.CacheEntryCount(), 0);
    if (++sinceCommit >= c.CommitEvery) {
      sinceCommit = 0;
      together.Store.CommitSessionPages(0);
      apart.Store.CommitSessionPages(0);
    }
  }
  together.Store.CommitSessionPages(0);
  apart.Store.CommitSessionPages(0);

  EXPECT_EQ(together.Store.Allocated, apart.Store.Allocated);
  EXPECT_EQ(together.Store.Freed, apart.Store.Freed);
  ASSERT_EQ(together.Store.Stored.size(), apart.Store.Stored.size());
  EXPECT_TRUE(WithoutCounters(together.Store.Stored) == WithoutCounters(apart.Store.Stored))
      << "the pages' bytes differ";
  together.Blobs.PageIndex().CheckIntegrity(0);
  for (auto& [row, values] : model)
    for (Int32 f = 0; f < kBlobCount; ++f)
      ASSERT_EQ(together.Get(together.Row(row), kFirstBlob + f), values[static_cast<std::size_t>(f)])
          << "row " << row << " field " << f;
}

INSTANTIATE_TEST_SUITE_P(Orders, CrvRecordBlobsWrite, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// A value that cannot be stored half-way through a record, after values that went into
// pages: those stay stored, the record's later ones untouched, the error is the one storing
// it alone raises, and no page stays held (a commit would refuse to run).
TEST(CrvRecordBlobsWriteFailure, AValueFailingHalfWayHoldsNoPage) {
  TWorld world(512);
  Byte* record = world.Row(1);
  world.Set(record, kFirstBlob, Random(40, 1));
  world.Set(record, kFirstBlob + 1, Random(50, 2));
  world.Set(record, kFirstBlob + 2, Random(60, 3));
  world.Set(record, kFirstBlob + 3, Random(70, 4));
  // The third value's bytes are gone while its size says there are some.
  TCrvBlobCacheEntry* broken = world.Blobs.CacheEntry(record, kFirstBlob + 2);
  ASSERT_NE(broken, nullptr);
  MemoryManager.FreeAndNil(broken->Data);
  const Raise error = Raised([&] { world.Blobs.StoreRecordBlobs(0, record); });
  EXPECT_EQ(error.NativeError, 20161);
  EXPECT_TRUE(world.Ref(record, kFirstBlob).HasData());
  EXPECT_TRUE(world.Ref(record, kFirstBlob + 1).HasData());
  EXPECT_FALSE(world.Ref(record, kFirstBlob + 3).HasData());
  EXPECT_NO_THROW(world.Store.CommitSessionPages(0));
  EXPECT_EQ(world.Get(record, kFirstBlob), Random(40, 1));
  EXPECT_EQ(world.Get(record, kFirstBlob + 1), Random(50, 2));

  // The manager goes on as before: the record's remaining values are stored.
  world.Set(record, kFirstBlob + 2, Random(60, 3));
  world.Blobs.StoreRecordBlobs(0, record);
  EXPECT_NO_THROW(world.Store.CommitSessionPages(0));
  EXPECT_EQ(world.Get(record, kFirstBlob + 2), Random(60, 3));
  EXPECT_EQ(world.Get(record, kFirstBlob + 3), Random(70, 4));
  EXPECT_EQ(world.Ref(record, kFirstBlob).PageNo, world.Ref(record, kFirstBlob + 3).PageNo);
  world.Blobs.PageIndex().CheckIntegrity(0);
}

}  // namespace
}  // namespace crv::testing
