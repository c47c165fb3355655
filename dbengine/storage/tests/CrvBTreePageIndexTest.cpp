// Page-number indexes against a map of page numbers to values.
#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <random>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvBTreePageIndex.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

class CrvBTreePageIndexTest : public ::testing::Test {
 protected:
  CrvBTreePageIndexTest() {
    Records.MaxRecordsPerPage = 5;
    Records.CreateIndex(0);
    Store.CommitSessionPages(0);
  }

  std::map<Int32, Int32> Walk() {
    std::map<Int32, Int32> pages;
    TCrvKeyPath path;
    for (bool more = Records.FirstEntry(0, path); more; more = Records.NextEntry(0, path))
      pages[Records.ReadPageNo(0, path)] = Records.ReadValue(0, path);
    return pages;
  }

  TTestPageStore Store{128, kCrvPageHeaderSize};
  TCrvBTreeRecordPageIndex Records{&Store};
};

TEST_F(CrvBTreePageIndexTest, RandomChangesMatchAMap) {
  std::mt19937 random(4242);
  std::map<Int32, Int32> model;
  for (int step = 0; step < 2000; ++step) {
    const Int32 page = static_cast<Int32>(random() % 300) - 20;
    const auto it = model.find(page);
    const Int32 value = it == model.end() ? 0 : it->second;
    if (random() % 2 == 0) {
      if (value < Records.MaxRecordsPerPage) {
        Records.AddRecords(0, page, 1);
        ++model[page];
      } else {
        EXPECT_EQ(Raised([&] { Records.AddRecords(0, page, 1); }).NativeError, 20106);
      }
    } else if (value > 0) {
      Records.TakeRecord(0, page);
      if (--model[page] == 0) model.erase(page);
    } else {
      EXPECT_EQ(Raised([&] { Records.TakeRecord(0, page); }).NativeError, 20111);
    }
    Store.CommitSessionPages(0);
    ASSERT_NO_FATAL_FAILURE(Records.CheckIntegrity(0)) << "step " << step;
    if (step % 100 == 0) {
      ASSERT_EQ(Walk(), model);
    }
  }
  ASSERT_EQ(Walk(), model);
  Int64 total = 0;
  for (const auto& [page, count] : model) total += count;
  Records.CheckRecordCount(0, total);
  EXPECT_EQ(Raised([&] { Records.CheckRecordCount(0, total + 1); }).NativeError, 20292);

  // Record numbers walk the pages in page-number order.
  Int64 recordNo = 0;
  for (const auto& [page, count] : model) {
    Int32 found = 0, position = -1;
    Records.LocateRecordNo(0, recordNo + count - 1, found, position);
    EXPECT_EQ(found, page);
    EXPECT_EQ(position, count - 1);
    EXPECT_EQ(Records.GetRecordNoOfPage(0, page, 0), recordNo);
    recordNo += count;
  }
  Int32 pageNo = 0, position = 0;
  EXPECT_EQ(Raised([&] { Records.LocateRecordNo(0, total, pageNo, position); }).NativeError, 20113);

  Records.DropIndex(0);
  Store.CommitSessionPages(0);
  EXPECT_TRUE(Store.Allocated.empty());
  EXPECT_EQ(Raised([&] { Records.AddRecords(0, 1, 1); }).NativeError, 20118);
}

TEST_F(CrvBTreePageIndexTest, RecordCountsRoomAndNeighbours) {
  Records.AddRecords(0, 10, 3);
  Records.AddRecords(0, 20, 5);
  Int32 page = -1, position = -1;
  Records.LocateRecordNo(0, 0, page, position);
  EXPECT_EQ(page, 10);
  EXPECT_EQ(position, 0);
  Records.LocateRecordNo(0, 3, page, position);
  EXPECT_EQ(page, 20);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(Raised([&] { Records.LocateRecordNo(0, 8, page, position); }).NativeError, 20113);

  // Page 20 is full (5 of 5): only page 10 has room.
  ASSERT_TRUE(Records.FindPageWithRoomForRecord(0, page));
  EXPECT_EQ(page, 10);
  Records.SetRecordCount(0, 10, 5);
  EXPECT_FALSE(Records.FindPageWithRoomForRecord(0, page));
  Records.SetRecordCount(0, 10, 0);  // a count of 0 removes the page
  EXPECT_EQ(Walk(), (std::map<Int32, Int32>{{20, 5}}));

  page = 20;
  EXPECT_FALSE(Records.NextPage(0, page));
  page = 15;
  EXPECT_EQ(Raised([&] { Records.NextPage(0, page); }).NativeError, 20104);
  Records.AddRecords(0, 15, 1);
  page = 20;
  ASSERT_TRUE(Records.PriorPage(0, page));
  EXPECT_EQ(page, 15);
  Records.TakeRecord(0, 15);
  EXPECT_EQ(Raised([&] { Records.TakeRecord(0, 15); }).NativeError, 20111);
  Records.EmptyIndex(0);
  EXPECT_EQ(Walk(), (std::map<Int32, Int32>{}));
  Store.CommitSessionPages(0);
  EXPECT_EQ(Store.Allocated.size(), 1u);
}

// Over a tree of several levels the search looks at the last leaf from its end, then at
// the first leaf from its start, and leaves its path on the entry found, so that the
// count is changed right where the search stopped.
TEST_F(CrvBTreePageIndexTest, RoomIsSoughtInTheLastLeafThenTheFirstOverSeveralLevels) {
  constexpr Int32 kPages = 300;
  for (Int32 p = 1; p <= kPages; ++p) Records.AddRecords(0, p, Records.MaxRecordsPerPage);
  Store.CommitSessionPages(0);
  TCrvKeyPath probe;
  ASSERT_TRUE(Records.LastEntry(0, probe));
  ASSERT_GE(probe.Depth, 3);  // a root, inner pages and leaves
  Int32 page = -1;
  EXPECT_FALSE(Records.FindPageWithRoomForRecord(0, page));

  struct Case {
    Int32 FreedPage;  // one record taken from it
    bool Found;       // pages of the leaves between the first and the last are not sought
  };
  for (const Case c : {Case{kPages, true}, Case{kPages - 2, true}, Case{1, true}, Case{3, true},
                       Case{kPages / 2, false}}) {
    SCOPED_TRACE(c.FreedPage);
    Records.TakeRecord(0, c.FreedPage);
    TCrvKeyPath where;
    page = -1;
    ASSERT_EQ(Records.FindPageWithRoomForRecord(0, page, &where), c.Found);
    if (c.Found) {
      EXPECT_EQ(page, c.FreedPage);
      EXPECT_EQ(Records.ReadPageNo(0, where), c.FreedPage);
      Records.AddToValueAt(0, where, 1);
    } else {
      Records.AddRecords(0, c.FreedPage, 1);
    }
    Store.CommitSessionPages(0);
    ASSERT_NO_FATAL_FAILURE(Records.CheckIntegrity(0));
    EXPECT_FALSE(Records.FindPageWithRoomForRecord(0, page));
  }
  std::map<Int32, Int32> full;
  for (Int32 p = 1; p <= kPages; ++p) full[p] = Records.MaxRecordsPerPage;
  EXPECT_EQ(Walk(), full);
}

// The search that keeps its leaf loaded (and finds the last leaf through the one it
// remembers) answers as the one that hands back a path, over a growing tree of several
// levels with pages filled, emptied and taken out in between, committed or rolled back.
TEST(CrvBTreePageIndexKeptLeaf, AnswersAsTheSearchByPath) {
  TTestPageStore storeA{128, kCrvPageHeaderSize}, storeB{128, kCrvPageHeaderSize};
  TCrvBTreeBlobPageIndex byPath(&storeA), kept(&storeB);
  byPath.CreateIndex(0);
  kept.CreateIndex(0);
  storeA.CommitSessionPages(0);
  storeB.CommitSessionPages(0);
  std::map<Int32, Int32> model, committed;
  std::mt19937 random(99);
  Int32 nextPage = 1;
  Int32 depth = 0;
  for (int step = 0; step < 3000; ++step) {
    const Int32 amount = 1 + static_cast<Int32>(random() % 60);
    Int32 pageA = -1, pageB = -1;
    TCrvKeyPath path;
    TCrvBTreePageIndex::TFoundEntry where;
    const bool foundA = byPath.FindPageWithRoom(0, amount, pageA, &path);
    const bool foundB = kept.FindPageWithRoom(0, amount, pageB, where);
    ASSERT_EQ(foundA, foundB) << "step " << step;
    if (foundA) {
      ASSERT_EQ(pageA, pageB) << "step " << step;
      byPath.AddToValueAt(0, path, amount);
      kept.AddToValueAt(0, where, amount);
      model[pageA] += amount;
    } else {
      // A new page, now and then one of a number given back before (low numbers go into
      // the first leaves).
      Int32 pageNo = nextPage;
      if (random() % 3 == 0)
        for (Int32 p = 1; p < nextPage; ++p)
          if (!model.count(p)) {
            pageNo = p;
            break;
          }
      if (pageNo == nextPage) ++nextPage;
      byPath.AddBytes(0, pageNo, amount);
      kept.AddBytes(0, pageNo, amount);
      model[pageNo] = amount;
    }
    if (step % 7 == 0 && !model.empty()) {
      // Some bytes of a page freed, now and then all of them (the page leaves the tree).
      auto it = model.begin();
      // Often the lowest page, whose number the next new page takes again: an insert into
      // the first leaf, which the next search must not take for the last.
      if (random() % 2 == 0) std::advance(it, static_cast<long>(random() % model.size()));
      const Int32 bytes = random() % 3 == 0 ? it->second : 1 + static_cast<Int32>(random() % it->second);
      byPath.TakeBytes(0, it->first, bytes);
      kept.TakeBytes(0, it->first, bytes);
      if ((it->second -= bytes) == 0) model.erase(it);
    }
    if (step % 50 == 49) {
      if (random() % 4 == 0) {
        storeA.RollbackSessionPages(0);
        storeB.RollbackSessionPages(0);
        model = committed;
      } else {
        storeA.CommitSessionPages(0);
        storeB.CommitSessionPages(0);
        committed = model;
      }
      ASSERT_NO_FATAL_FAILURE(kept.CheckIntegrity(0));
      TCrvKeyPath last;
      if (kept.LastEntry(0, last)) depth = std::max(depth, last.Depth);
    }
  }
  storeA.CommitSessionPages(0);
  storeB.CommitSessionPages(0);
  std::map<Int32, Int32> seen;
  TCrvKeyPath path;
  for (bool more = kept.FirstEntry(0, path); more; more = kept.NextEntry(0, path))
    seen[kept.ReadPageNo(0, path)] = kept.ReadValue(0, path);
  EXPECT_EQ(seen, model);
  EXPECT_GE(depth, 2);
}

TEST(CrvBTreeBlobPageIndex, RoomIsBelowThePageDataSizeLessTwo) {
  TTestPageStore store{128, kCrvPageHeaderSize};  // 88 data bytes
  TCrvBTreeBlobPageIndex blobs(&store);
  blobs.CreateIndex(0);
  EXPECT_TRUE(blobs.HasRoom(80, 5));
  EXPECT_FALSE(blobs.HasRoom(80, 6));
  blobs.AddBytes(0, 7, 80);
  EXPECT_EQ(Raised([&] { blobs.AddBytes(0, 7, 6); }).NativeError, 20106);
  blobs.AddBytes(0, 7, 5);
  EXPECT_EQ(blobs.GetUsedBytes(0, 7), 85);
  EXPECT_EQ(blobs.GetUsedBytes(0, 8), -1);
  blobs.TakeBytes(0, 7, 85);
  EXPECT_EQ(blobs.GetUsedBytes(0, 7), -1);
  blobs.DropIndex(0);
  store.CommitSessionPages(0);
}

// The search for room compares each page's value with one limit: a value is at or below
// it exactly when HasRoom answers yes, for both kinds of index, every value and amounts
// from none to beyond any page, and record limits beyond what a value can hold.
TEST(CrvBTreePageIndex, RoomLimitIsWhereHasRoomEnds) {
  TTestPageStore store{128, kCrvPageHeaderSize};
  TCrvBTreeBlobPageIndex blobs(&store);
  TCrvBTreeRecordPageIndex records(&store);
  auto agree = [](TCrvBTreePageIndex& index, Int32 amount) {
    const Int32 limit = index.RoomLimit(amount);
    ASSERT_NE(limit, TCrvBTreePageIndex::kNoRoomLimit);
    for (Int32 value = 0; value <= 0xFFFF; ++value)
      ASSERT_EQ(value <= limit, index.HasRoom(value, amount)) << "value " << value << " amount " << amount;
  };
  for (const Int32 amount : {-5, 0, 1, 5, 6, 85, 86, 87, 88, 89, 100000})
    agree(blobs, amount);
  for (const Int32 max : {0, 1, 5, 200, 0xFFFF, 0x10000, 0x10001}) {
    records.MaxRecordsPerPage = max;
    agree(records, 1);
  }
}

// The tree itself over page-number keys: the first root split keeps the root's page
// number and leaves it an inner page of two entries, the first with a zero key.
// Keys that only grow or only shrink leave full pages behind them, not half empty ones;
// keys in no order halve the pages they split.
TEST(CrvBTree, OrderedKeysFillThePagesTheyLeave) {
  struct TCase {
    const char* Name;
    std::function<Int32(Int32)> Key;
    Int32 MaxPages;
  };
  // 110 entries, 11 per leaf: 10 leaves when full; halved leaves would take 19 or more.
  const TCase cases[] = {
      {"ascending", [](Int32 i) { return i; }, 13},
      {"descending", [](Int32 i) { return 1000 - i; }, 13},
      {"scattered", [](Int32 i) { return (i * 37) % 110; }, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestPageStore store{128, kCrvPageHeaderSize};
    TCrvPageKeyRef ref;
    TCrvBTree tree(&store, &ref);
    tree.CreateRoot(0);
    for (Int32 i = 0; i < 110; ++i) {
      Byte key[4], value[2] = {1, 0};
      const Int32 k = c.Key(i);
      for (int b = 0; b < 4; ++b) key[b] = static_cast<Byte>(k >> (8 * b));
      tree.Insert(0, key, value, true);
    }
    store.CommitSessionPages(0);
    const Int32 pages = tree.CheckIntegrity(0);
    EXPECT_LE(pages, c.MaxPages);
    EXPECT_EQ(tree.CountEntries(0), 110);
  }
}

TEST(CrvBTree, RootSplitKeepsTheRootPage) {
  TTestPageStore store{128, kCrvPageHeaderSize};  // leaves of 11 entries of 6 bytes
  TCrvPageKeyRef ref;
  TCrvBTree tree(&store, &ref);
  const Int32 root = tree.CreateRoot(0);
  auto insert = [&](Int32 n) {
    Byte key[4] = {static_cast<Byte>(n), 0, 0, 0}, value[2] = {1, 0};
    tree.Insert(0, key, value, true);
  };
  for (Int32 n = 0; n < 11; ++n) insert(2 * n);
  EXPECT_EQ(tree.Depth(0), 1);
  insert(11);  // twelve entries do not fit: 6 + 6 (the new one in the middle)
  store.CommitSessionPages(0);
  EXPECT_EQ(tree.RootPage, root);
  EXPECT_EQ(tree.Depth(0), 2);
  EXPECT_EQ(tree.CheckIntegrity(0), 3);
  TCrvBTreePage page(&ref, &store);
  page.LoadPage(0, root);
  EXPECT_TRUE(page.IsRoot());
  EXPECT_FALSE(page.IsLeaf());
  ASSERT_EQ(page.GetCount(), 2);
  EXPECT_EQ(std::vector<Byte>(page.EntryKey(0), page.EntryKey(0) + 4), std::vector<Byte>(4, 0));
  EXPECT_EQ(page.EntryKey(1)[0], 11);
  TCrvBTreePage left(&ref, &store), right(&ref, &store);
  left.LoadPage(0, page.GetChild(0));
  right.LoadPage(0, page.GetChild(1));
  EXPECT_EQ(left.GetCount(), 6);
  EXPECT_EQ(right.GetCount(), 6);
  EXPECT_EQ(left.GetNextPage(), right.GetPageNo());
  EXPECT_EQ(right.GetPrevPage(), left.GetPageNo());
  page.ReleasePage();
  left.ReleasePage();
  right.ReleasePage();

  // Seeks by comparison kind at the ends of the keys.
  TCrvKeyPath path;
  const Byte above[4] = {50, 0, 0, 0};
  EXPECT_FALSE(tree.Seek(0, true, 3, above, path));  // nothing greater
  ASSERT_TRUE(tree.Seek(0, false, 4, above, path));  // the last one at most
  Byte key[4];
  tree.ReadEntry(0, path, key, nullptr);
  EXPECT_EQ(key[0], 20);
  ASSERT_TRUE(tree.Seek(0, true, 4, above, path));  // forward: the first entry
  tree.ReadEntry(0, path, key, nullptr);
  EXPECT_EQ(key[0], 0);

  // Deleting down to one leaf copies it back into the root.
  for (Int32 n : {0, 2, 4, 6, 8, 10, 11, 12, 14, 16}) {
    Byte k[4] = {static_cast<Byte>(n), 0, 0, 0}, value[2] = {1, 0};
    EXPECT_TRUE(tree.Delete(0, k, value, true));
  }
  store.CommitSessionPages(0);
  EXPECT_EQ(tree.Depth(0), 1);
  EXPECT_EQ(tree.CheckIntegrity(0), 1);
  EXPECT_EQ(store.Allocated, std::set<Int32>{root});
}

}  // namespace
}  // namespace crv::testing
