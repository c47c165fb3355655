#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvPageCache.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

constexpr Word kType = 12;

// A committed page of session 0 holding one marker byte.
Int32 CommittedPage(TTestPageStore& store, Byte marker) {
  TCrvPage* page = store.AddNewPage(0, kType);
  page->Data()[0] = marker;
  const Int32 pageNo = page->PageNo;
  store.ReleasePage(page);
  store.CommitSessionPages(0);
  return pageNo;
}

Byte ReadMarker(TTestPageStore& store, Int32 session, Int32 pageNo) {
  TCrvPage* page = store.GetPage(session, pageNo, false, kType);
  const Byte marker = page->Data()[0];
  store.ReleasePage(page);
  return marker;
}

TEST(CrvPageCache, NewPageCarriesHeaderTypeAndIsPrivateUntilCommit) {
  TTestPageStore store;
  TCrvPage* page = store.AddNewPage(0, kType);
  EXPECT_TRUE(page->Modified);
  EXPECT_EQ(page->UseCount, 1);
  EXPECT_EQ(std::memcmp(page->Header(), "CRVP", 4), 0);
  EXPECT_EQ(page->GetPageType(), kType);
  EXPECT_EQ(page->DataSize(), 512 - 40);
  store.ReleasePage(page);
  EXPECT_EQ(store.ChangedPageCount(0), 1);
  EXPECT_TRUE(store.Stored.empty());
  store.CommitSessionPages(0);
  EXPECT_EQ(store.ChangedPageCount(0), 0);
  EXPECT_EQ(store.Stored.size(), 1u);
  EXPECT_EQ(store.CachedPageCount(), 1);
}

TEST(CrvPageCache, SessionsSeeOnlyCommittedChangesOfOthers) {
  TTestPageStore store;
  const Int32 no = CommittedPage(store, 1);

  TCrvPage* mine = store.GetPage(0, no, false, kType);
  mine->Data()[0] = 2;
  mine->Modified = true;
  store.ReleasePage(mine);
  EXPECT_EQ(store.CachedPageCount(), 0);  // the changed page left the shared cache

  EXPECT_EQ(ReadMarker(store, 0, no), 2);
  EXPECT_EQ(ReadMarker(store, 1, no), 1);  // a fresh copy from the store
  EXPECT_EQ(store.CachedPageCount(), 1);

  store.CommitSessionPages(0);
  // The committed page replaced the other session's cached copy.
  EXPECT_EQ(store.CachedPageCount(), 1);
  EXPECT_EQ(ReadMarker(store, 1, no), 2);
}

// Views may keep what they learnt of a page's bytes as long as its content serial stays:
// reading keeps it, a committed change gives a new one, and no two page objects share one.
TEST(CrvPageCache, ContentSerialChangesWithEveryCommittedChange) {
  TTestPageStore store;
  const Int32 no = CommittedPage(store, 1);
  TCrvPage* page = store.GetPage(0, no, false, kType);
  const std::uint64_t first = page->ContentSerial;
  store.ReleasePage(page);
  EXPECT_EQ(ReadMarker(store, 0, no), 1);
  page = store.GetPage(0, no, false, kType);
  EXPECT_EQ(page->ContentSerial, first);
  page->Data()[0] = 2;
  page->Modified = true;
  store.ReleasePage(page);
  store.CommitSessionPages(0);
  page = store.GetPage(0, no, false, kType);
  EXPECT_EQ(page->Data()[0], 2);
  EXPECT_NE(page->ContentSerial, first);
  const std::uint64_t second = page->ContentSerial;
  store.ReleasePage(page);
  // A copy read afresh by another session is another object with a serial of its own.
  TCrvPage* mine = store.GetPage(0, no, false, kType);
  mine->Data()[0] = 3;
  mine->Modified = true;
  store.ReleasePage(mine);
  TCrvPage* other = store.GetPage(1, no, false, kType);
  EXPECT_NE(other, mine);
  EXPECT_NE(other->ContentSerial, first);
  EXPECT_NE(other->ContentSerial, second);
  EXPECT_NE(other->ContentSerial, mine->ContentSerial);
  store.ReleasePage(other);
  store.RollbackSessionPages(0);
}

TEST(CrvPageCache, PageInUseByAnotherSessionIsRefused) {
  TTestPageStore store;
  const Int32 no = CommittedPage(store, 1);
  TCrvPage* page = store.GetPage(0, no, false, kType);
  ExpectCrvError([&] { store.GetPage(1, no, false, kType); }, 20090, u"Page is used by other session - Native error: 20090");
  ExpectCrvError([&] { store.GetPage(-1, no, false, kType); }, 20186, u"Invalid Session ID - Native error: 20186");
  store.ReleasePage(page);
}

TEST(CrvPageCache, CommitWithPageInUseRaisesAndChangesNothing) {
  TTestPageStore store;
  TCrvPage* page = store.AddNewPage(0, kType);
  const Int32 no = page->PageNo;
  ExpectCrvError([&] { store.CommitSessionPages(0); }, 20152,
                 u"Some session pages not released - Native error: 20152");
  EXPECT_TRUE(store.Written.empty());
  EXPECT_EQ(store.ChangedPageCount(0), 1);
  store.ReleasePage(page);
  store.CommitSessionPages(0);
  EXPECT_EQ(store.Written.size(), 1u);

  // A shared cached page held by the session blocks its commit too; one held by another
  // session does not.
  TCrvPage* cached = store.GetPage(0, no, false, kType);
  ExpectCrvError([&] { store.CommitSessionPages(0); }, 20152,
                 u"Some session pages not released - Native error: 20152");
  store.ReleasePage(cached);
  store.CommitSessionPages(0);
  cached = store.GetPage(1, no, false, kType);
  store.CommitSessionPages(0);
  store.ReleasePage(cached);
  store.CommitSessionPages(1);
  EXPECT_EQ(store.Written.size(), 1u);
}

TEST(CrvPageCache, ScheduledFreeOfAChangedPageFreesWithoutWriting) {
  TTestPageStore store;
  const Int32 no = CommittedPage(store, 1);
  store.Written.clear();
  TCrvPage* page = store.GetPage(0, no, false, kType);
  page->Modified = true;
  store.ReleasePage(page);
  store.ScheduleFreePage(0, no);
  store.CommitSessionPages(0);
  EXPECT_TRUE(store.Written.empty());
  EXPECT_EQ(store.Freed, std::vector<Int32>{no});
  EXPECT_EQ(store.CachedPageCount(), 0);
}

TEST(CrvPageCache, RollbackReturnsNewPagesAndForgetsScheduledFrees) {
  TTestPageStore store;
  const Int32 kept = CommittedPage(store, 7);
  TCrvPage* fresh = store.AddNewPage(0, kType);
  const Int32 freshNo = fresh->PageNo;
  store.ReleasePage(fresh);
  TCrvPage* changed = store.GetPage(0, kept, false, kType);
  changed->Data()[0] = 9;
  changed->Modified = true;
  store.ReleasePage(changed);
  store.ScheduleFreePage(0, kept);

  store.RollbackSessionPages(0);
  EXPECT_EQ(store.Freed, std::vector<Int32>{freshNo});
  EXPECT_EQ(store.ChangedPageCount(0), 0);
  store.CommitSessionPages(0);  // nothing scheduled any more
  EXPECT_EQ(store.Freed.size(), 1u);
  EXPECT_EQ(ReadMarker(store, 0, kept), 7);
}

TEST(CrvPageCache, RollbackWithPageInUseRaises) {
  TTestPageStore store;
  TCrvPage* page = store.AddNewPage(0, kType);
  ExpectCrvError([&] { store.RollbackSessionPages(0); }, 20088, u"Cannot remove used page - Native error: 20088");
  store.ReleasePage(page);
  store.RollbackSessionPages(0);
}

TEST(CrvPageCache, FullCacheFreesCommittedPagesAndEvictsLeastRecentlyUsed) {
  TTestPageStore store;
  store.MaxCachedPages = 2;
  std::vector<Int32> pages;
  for (Byte i = 0; i < 4; ++i) pages.push_back(CommittedPage(store, i));
  EXPECT_EQ(store.CachedPageCount(), 2);  // the later commits found no room

  const int reads = store.Reads;
  ReadMarker(store, 0, pages[0]);  // cached: no read
  EXPECT_EQ(store.Reads, reads);
  // Reading an uncached page makes three; the release evicts the least recently used one
  // (pages[1]), so the cache is back at its limit.
  EXPECT_EQ(ReadMarker(store, 0, pages[3]), 3);
  EXPECT_EQ(store.CachedPageCount(), 2);
  EXPECT_NE(store.SharedCache().Find(pages[0]), nullptr);
  EXPECT_EQ(store.SharedCache().Find(pages[1]), nullptr);
}

// The least recently used page among pages added, touched, deleted and cleared in any
// order is the one with the smallest stamp, however long the list has been in use.
TEST(CrvPageCache, LeastRecentlyUsedFollowsEveryChangeOfTheList) {
  std::mt19937 random(5);
  std::vector<std::unique_ptr<TCrvPage>> pages;
  for (Int32 i = 0; i < 40; ++i) {
    pages.push_back(std::make_unique<TCrvPage>(nullptr));
    pages.back()->PageNo = i * 3;
  }
  TCrvSortedPageList list;
  std::map<Int32, Int64> model;  // page number -> order of its last add or touch
  Int64 clock = 0;
  EXPECT_EQ(list.LeastRecentlyUsed(), nullptr);
  for (int step = 0; step < 5000; ++step) {
    TCrvPage* page = pages[random() % pages.size()].get();
    const unsigned what = random() % 100;
    if (what < 1) {
      list.Clear();
      model.clear();
    } else if (!model.count(page->PageNo)) {
      list.Add(page);
      model[page->PageNo] = ++clock;
    } else if (what < 40) {
      list.Delete(page->PageNo);
      model.erase(page->PageNo);
    } else {
      list.Touch(page);
      model[page->PageNo] = ++clock;
    }
    if (step % 3 != 0) continue;
    TCrvPage* expected = nullptr;
    Int64 oldest = 0;
    for (const auto& [no, at] : model)
      if (!expected || at < oldest) {
        expected = list.Find(no);
        oldest = at;
      }
    ASSERT_EQ(list.LeastRecentlyUsed(), expected) << "step " << step;
  }
  list.Clear();
}

TEST(CrvPageCache, TypeChecksAndFailedReads) {
  TTestPageStore store;
  const Int32 no = CommittedPage(store, 1);
  store.CommitSessionPages(0);
  // A fresh manager over the same stored bytes reads the page from the store.
  TTestPageStore other;
  other.Stored = store.Stored;
  other.Allocated = store.Allocated;
  ExpectCrvError([&] { other.GetPage(0, no, false, 3); }, 20153,
                 u"Invalid page type. Possible data corruption. Expecting type 3, but found 12 - Native error: 20153");
  TCrvPage* any = other.GetPage(0, no, false, kCrvPageTypeAny);
  other.ReleasePage(any);

  other.FailReads = true;
  ExpectCrvError([&] { other.GetPage(0, no + 1, false, kType); }, 20299,
                 u"Error reading database file page. Page No: 1, type 12 - Native error: 20299");
  // The failed page was not cached: the next request reads again.
  other.FailReads = false;
  other.Stored[no + 1] = other.Stored[no];
  EXPECT_EQ(ReadMarker(other, 0, no + 1), 1);
}

TEST(CrvPageCache, ResizedStoreBufferBecomesAPrivateCopy) {
  TTestPageStore store;
  TCrvPage* page = store.AddNewPage(0, kType);
  page->Data()[0] = 5;
  page->ResizeBuffer(600);
  EXPECT_EQ(page->BufferSize(), 600);
  EXPECT_EQ(page->Data()[0], 5);
  ExpectCrvError([&] { page->ResizeBuffer(100); }, 20039, u"Invalid page modification - Native error: 20039");

  Byte borrowed[512] = {};
  borrowed[40] = 8;
  TCrvPage view(&store);
  view.SetBuffer(borrowed, false, 512);
  view.ResizeBuffer(700);
  EXPECT_TRUE(view.OwnsBuffer);
  EXPECT_EQ(view.Data()[0], 8);
  view.Data()[0] = 9;
  EXPECT_EQ(borrowed[40], 8);  // the store's buffer is untouched until written
  TCrvPage empty(&store);
  ExpectCrvError([&] { empty.ResizeBuffer(600); }, 20038,
                 u"Invalid page buffer. Buffer is Nil - Native error: 20038");
  store.ReleasePage(page);
  store.CommitSessionPages(0);
}

TEST(CrvPageCache, SortedPageListErrors) {
  TTestPageStore store;
  TCrvSortedPageList list;
  ExpectCrvError([&] { list.Delete(3); }, 20165,
                 u"TSortedPageList.Delete - no elements in array! - Native error: 20165");
  TCrvPage a(&store), b(&store);
  a.PageNo = 5;
  b.PageNo = 2;
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(list.Keys(0), 2);
  EXPECT_EQ(list.LeastRecentlyUsed(), &a);
  list.Touch(&a);
  EXPECT_EQ(list.LeastRecentlyUsed(), &b);
  ExpectCrvError([&] { list.Delete(4); }, 20166,
                 u"TSortedPageList.Delete - element not found, key = 4, itemCount = 2 - Native error: 20166");
  list.Delete(5);
  ExpectCrvError([&] { list.Touch(&a); }, 20167, u"Page not found - Native error: 20167");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Find remembers recent pages by the low bits of their numbers: numbers that share those
// bits, a number taken off and added again with another page, the first pages taken off
// together and an emptied list must all answer as a search of the list would.
TEST(CrvPageCache, SortedPageListFindsWhatItHolds) {
  TTestPageStore store;
  TCrvSortedPageList list;
  std::vector<std::unique_ptr<TCrvPage>> pages;
  auto page = [&](Int32 no) {
    pages.push_back(std::make_unique<TCrvPage>(&store));
    pages.back()->PageNo = no;
    return pages.back().get();
  };
  TCrvPage* p3 = page(3);
  TCrvPage* p67 = page(67);  // the same low bits as 3
  TCrvPage* p131 = page(131);
  list.Add(p3);
  list.Add(p67);
  EXPECT_EQ(list.Find(3), p3);
  EXPECT_EQ(list.Find(67), p67);
  EXPECT_EQ(list.Find(131), nullptr);
  EXPECT_EQ(list.Find(3), p3);
  list.Delete(67);
  EXPECT_EQ(list.Find(67), nullptr);
  EXPECT_EQ(list.Find(3), p3);
  TCrvPage* again = page(67);
  list.Add(again);
  EXPECT_EQ(list.Find(67), again);
  list.Add(p131);
  EXPECT_EQ(list.Find(131), p131);
  EXPECT_EQ(list.Find(3), p3);
  EXPECT_EQ(list.Find(67), again);
  list.DeleteFirst(2);  // 3 and 67
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Find(3), nullptr);
  EXPECT_EQ(list.Find(67), nullptr);
  EXPECT_EQ(list.Find(131), p131);
  list.DeleteFirst(5);  // more than it holds: all
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(131), nullptr);
  list.Add(p3);
  list.Add(p131);
  EXPECT_EQ(list.Find(131), p131);
  list.Clear();
  EXPECT_EQ(list.Find(3), nullptr);
  EXPECT_EQ(list.Find(131), nullptr);
  EXPECT_EQ(list.Find(-1), nullptr);
}

TEST(CrvPageCache, UncommittedPagesAreReported) {
  TTestPageStore store;
  store.ReleasePage(store.AddNewPage(3, kType));
  ExpectCrvError([&] { store.CheckAllCommitted(); }, 20097,
                 u"Cannot free non-commited pages - Native error: 20097");
  store.CommitSessionPages(3);
  store.CheckAllCommitted();
}

}  // namespace
}  // namespace crv::testing
