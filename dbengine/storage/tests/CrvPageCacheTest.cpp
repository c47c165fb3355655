#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvPageCache.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"
#include "framework/rtl/StrUtils.h"

namespace crv::testing::page_cache {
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

// The newest page touched again keeps its place without a search; once it has left the
// list (by any way out) it is refused as any unlisted page, and every way out is counted.
TEST(CrvPageCache, NewestPageTouchedAgainAndRemovalsCounted) {
  TCrvPage a(nullptr), b(nullptr), c(nullptr);
  a.PageNo = 1;
  b.PageNo = 2;
  c.PageNo = 3;
  TCrvSortedPageList list;
  std::uint64_t removals = list.Removals();
  list.Add(&a);
  list.Add(&b);
  list.Touch(&b);
  list.Touch(&b);
  EXPECT_EQ(list.LeastRecentlyUsed(), &a);
  list.Touch(&a);
  list.Touch(&a);
  EXPECT_EQ(list.LeastRecentlyUsed(), &b);
  EXPECT_EQ(list.Removals(), removals);
  ExpectCrvError([&] { list.Delete(7); }, 20166,
                 u"TSortedPageList.Delete - element not found, key = 7, itemCount = 2 - Native error: 20166");
  EXPECT_EQ(list.Removals(), removals);  // a refused removal removes nothing
  list.Delete(1);
  EXPECT_GT(list.Removals(), removals);
  removals = list.Removals();
  ExpectCrvError([&] { list.Touch(&a); }, 20167, u"Page not found - Native error: 20167");
  struct TWay {
    const char* Name;
    std::function<void()> Remove;
  };
  const TWay ways[] = {
      {"DeleteKeys", [&] { list.DeleteKeys({3}); }},
      {"DeleteFirst", [&] { list.DeleteFirst(2); }},
      {"Clear", [&] { list.Clear(); }},
  };
  for (const TWay& way : ways) {
    list.Clear();
    list.Add(&b);
    list.Add(&c);
    list.Touch(&c);
    removals = list.Removals();
    way.Remove();
    EXPECT_GT(list.Removals(), removals) << way.Name;
    c.List = nullptr;
    b.List = nullptr;
    ExpectCrvError([&] { list.Touch(&c); }, 20167, u"Page not found - Native error: 20167");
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

// A page is added at the place a search for its number gave, and a place the list no longer
// agrees with (the list changed after the search, or a place made up) is searched for
// again: the list stays in page-number order whatever place it is handed.
TEST(CrvPageCache, PlaceOfAMissIsCheckedBeforeUse) {
  struct TCase {
    const char* Name;
    std::vector<Int32> Before;  // numbers listed before the search for 20
    std::vector<Int32> Between;  // numbers added after the search, before 20 is
    Int32 Shift;                 // added to the place the search gave
  };
  const std::vector<TCase> cases = {
      {"place as found", {10, 30}, {}, 0},
      {"empty list", {}, {}, 0},
      {"at the end", {5, 10}, {}, 0},
      {"at the front", {25, 30}, {}, 0},
      {"one before", {10, 15, 30}, {}, -1},
      {"one after", {10, 25, 30}, {}, 1},
      {"far beyond the end", {10, 30}, {}, 100},
      {"below zero", {10, 30}, {}, -100},
      {"a smaller number came in", {10, 30}, {15}, 0},
      {"a larger number came in", {10, 30}, {25}, 0},
      {"a number came in at the front", {10, 30}, {1}, 0},
      {"the number itself came in", {10, 30}, {20}, 0},
  };
  for (const TCase& c : cases) {
    std::vector<std::unique_ptr<TCrvPage>> pages;
    auto page = [&](Int32 no) {
      pages.push_back(std::make_unique<TCrvPage>(nullptr));
      pages.back()->PageNo = no;
      return pages.back().get();
    };
    TCrvSortedPageList list;
    for (const Int32 no : c.Before) list.Add(page(no));
    Int32 place = -7;
    EXPECT_EQ(list.Find(20, place), nullptr) << c.Name;
    EXPECT_GE(place, 0) << c.Name;
    for (const Int32 no : c.Between) list.Add(page(no));
    TCrvPage* added = page(20);
    list.Add(added, place + c.Shift);
    std::vector<Int32> expected = c.Before;
    expected.insert(expected.end(), c.Between.begin(), c.Between.end());
    expected.push_back(20);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(list.Count(), static_cast<Int32>(expected.size())) << c.Name;
    for (Int32 i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Keys(i), expected[static_cast<std::size_t>(i)]) << c.Name;
    EXPECT_EQ(list.Items(list.IndexOf(20))->PageNo, 20) << c.Name;
    for (const Int32 no : c.Before) EXPECT_EQ(list.Find(no)->PageNo, no) << c.Name;
    Int32 found = -7;
    EXPECT_NE(list.Find(20, found), nullptr) << c.Name;
    EXPECT_EQ(found, -1) << c.Name;  // no place for a number the list holds
    list.Clear();
  }
}

TEST(CrvPageCache, UncommittedPagesAreReported) {
  TTestPageStore store;
  store.ReleasePage(store.AddNewPage(3, kType));
  ExpectCrvError([&] { store.CheckAllCommitted(); }, 20097,
                 u"Cannot free non-commited pages - Native error: 20097");
  store.CommitSessionPages(3);
  store.CheckAllCommitted();
}

// Pages taken off together must leave the list exactly as taking them off one at a time
// does: the same entries in the same order, the same least recently used page, the same
// answers of Find (whose memo slots must forget every page that left), the same capacity
// and the List of every page that left cleared. Seeded random adds, touches, single and
// bulk deletes run on two lists, one doing every bulk delete one page at a time, and on a
// plain map of number -> stamp order.
TEST(CrvPageCache, BulkDeletesMatchOneAtATimeDeletes) {
  TTestPageStore store;
  for (const unsigned seed : {1u, 7u, 42u, 2024u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TCrvSortedPageList bulk, single;
    std::map<Int32, std::unique_ptr<TCrvPage>> bulkPages, singlePages;
    std::map<Int32, Int64> model;  // number -> order of its last add or touch
    Int64 clock = 0;
    const Int32 range = 300;
    auto pick = [&](Int32 n) { return static_cast<Int32>(rng() % static_cast<unsigned>(n)); };
    auto listed = [&] {
      std::vector<Int32> keys;
      for (const auto& [key, order] : model) keys.push_back(key);
      return keys;
    };
    auto check = [&] {
      ASSERT_EQ(bulk.Count(), static_cast<Int32>(model.size()));
      ASSERT_EQ(single.Count(), bulk.Count());
      EXPECT_EQ(bulk.Capacity(), single.Capacity());
      Int32 i = 0;
      for (const auto& [key, order] : model) {
        ASSERT_EQ(bulk.Keys(i), key);
        ASSERT_EQ(bulk.Items(i), bulkPages[key].get());
        ASSERT_EQ(bulk.Items(i)->List, &bulk);
        ASSERT_EQ(single.Keys(i), key);
        ++i;
      }
      TCrvPage* oldest = bulk.LeastRecentlyUsed();
      if (model.empty()) {
        EXPECT_EQ(oldest, nullptr);
      } else {
        const auto least = std::min_element(model.begin(), model.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
        ASSERT_NE(oldest, nullptr);
        EXPECT_EQ(oldest->PageNo, least->first);
        EXPECT_EQ(single.LeastRecentlyUsed()->PageNo, least->first);
      }
      for (int probe = 0; probe < 8; ++probe) {
        const Int32 key = pick(range);
        TCrvPage* found = bulk.Find(key);
        EXPECT_EQ(found, model.count(key) ? bulkPages[key].get() : nullptr) << key;
      }
    };
    auto addPage = [&](Int32 key) {
      for (auto* pages : {&bulkPages, &singlePages}) {
        auto& slot = (*pages)[key];
        slot = std::make_unique<TCrvPage>(&store);
        slot->PageNo = key;
      }
      bulk.Add(bulkPages[key].get());
      single.Add(singlePages[key].get());
      model[key] = ++clock;
    };
    auto forget = [&](Int32 key) {
      EXPECT_EQ(bulkPages[key]->List, nullptr) << key;
      EXPECT_EQ(singlePages[key]->List, nullptr) << key;
      model.erase(key);
    };
    for (int step = 0; step < 1500; ++step) {
      const int op = pick(100);
      if (op < 45) {
        const Int32 key = pick(range);
        if (!model.count(key)) addPage(key);
      } else if (op < 60 && !model.empty()) {
        const std::vector<Int32> keys = listed();
        const Int32 key = keys[static_cast<std::size_t>(pick(static_cast<Int32>(keys.size())))];
        bulk.Touch(bulkPages[key].get());
        single.Touch(singlePages[key].get());
        model[key] = ++clock;
      } else if (op < 70 && !model.empty()) {
        const std::vector<Int32> keys = listed();
        const Int32 key = keys[static_cast<std::size_t>(pick(static_cast<Int32>(keys.size())))];
        bulk.Delete(key);
        single.Delete(key);
        forget(key);
      } else if (op < 95 && !model.empty()) {
        // A random share of the listed numbers, shuffled, some twice.
        std::vector<Int32> keys = listed();
        std::shuffle(keys.begin(), keys.end(), rng);
        keys.resize(static_cast<std::size_t>(pick(static_cast<Int32>(keys.size()) + 1)));
        std::vector<Int32> asked = keys;
        if (!keys.empty() && pick(2) == 0) asked.push_back(keys.front());
        std::shuffle(asked.begin(), asked.end(), rng);
        bulk.DeleteKeys(asked);
        for (const Int32 key : keys) single.Delete(key);
        for (const Int32 key : keys) forget(key);
      } else if (op < 98) {
        const Int32 n = pick(static_cast<Int32>(model.size()) + 2);
        const std::vector<Int32> keys = listed();
        bulk.DeleteFirst(n);
        single.DeleteFirst(n);
        for (std::size_t i = 0; i < keys.size() && static_cast<Int32>(i) < n; ++i) model.erase(keys[i]);
      } else {
        // Fill up past the policy's steps, then take nearly everything off at once.
        for (Int32 key = 0; key < range; ++key)
          if (!model.count(key)) addPage(key);
        std::vector<Int32> keys = listed();
        keys.pop_back();
        bulk.DeleteKeys(keys);
        for (const Int32 key : keys) single.Delete(key);
        for (const Int32 key : keys) forget(key);
      }
      check();
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(CrvPageCache, BulkDeleteErrorsChangeNothing) {
  TTestPageStore store;
  TCrvSortedPageList list;
  list.DeleteKeys({});
  ExpectCrvError([&] { list.DeleteKeys({3}); }, 20165,
                 u"TSortedPageList.Delete - no elements in array! - Native error: 20165");
  TCrvPage a(&store), b(&store), c(&store);
  a.PageNo = 2;
  b.PageNo = 5;
  c.PageNo = 9;
  for (TCrvPage* p : {&a, &b, &c}) list.Add(p);
  EXPECT_EQ(list.Find(5), &b);
  ExpectCrvError([&] { list.DeleteKeys({9, 4, 2}); }, 20166,
                 u"TSortedPageList.Delete - element not found, key = 4, itemCount = 3 - Native error: 20166");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(a.List, &list);
  EXPECT_EQ(c.List, &list);
  list.DeleteKeys({9, 2, 9});
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Keys(0), 5);
  EXPECT_EQ(a.List, nullptr);
  EXPECT_EQ(c.List, nullptr);
  EXPECT_EQ(list.Find(2), nullptr);
  EXPECT_EQ(list.Find(9), nullptr);
  EXPECT_EQ(list.LeastRecentlyUsed(), &b);
}

// A commit that frees many numbers (some twice in a row of frees, some changed by the
// session, some only cached, some cached and in use by another session) frees them in the
// order they were scheduled, writes the rest, and keeps neither copy of a freed page.
TEST(CrvPageCache, CommitOfManyFreedPagesDropsEveryCopy) {
  TTestPageStore store;
  store.MaxCachedPages = 1000;
  std::vector<Int32> committed;
  for (Byte i = 0; i < 40; ++i) committed.push_back(CommittedPage(store, i));
  // Changed by session 0: every third committed page, and a few new ones.
  for (std::size_t i = 0; i < committed.size(); i += 3) {
    TCrvPage* page = store.GetPage(0, committed[i], false, kType);
    page->Data()[0] = 100;
    page->Modified = true;
    store.ReleasePage(page);
  }
  std::vector<Int32> fresh;
  for (int i = 0; i < 6; ++i) {
    TCrvPage* page = store.AddNewPage(0, kType);
    fresh.push_back(page->PageNo);
    store.ReleasePage(page);
  }
  // Session 1 holds a cached page that session 0 frees.
  TCrvPage* held = store.GetPage(1, committed[1], false, kType);
  std::vector<Int32> freedOrder;
  for (std::size_t i = committed.size(); i-- > 0;)
    if (i % 2 == 1) freedOrder.push_back(committed[i]);  // changed or only cached
  freedOrder.push_back(committed[0]);                   // changed
  freedOrder.push_back(fresh[2]);
  freedOrder.push_back(fresh[4]);
  for (const Int32 no : freedOrder) store.ScheduleFreePage(0, no);
  store.Written.clear();
  store.Freed.clear();
  store.CommitSessionPages(0);

  EXPECT_EQ(store.Freed, freedOrder);
  const std::set<Int32> freed(freedOrder.begin(), freedOrder.end());
  std::vector<Int32> expectWritten;
  for (std::size_t i = 0; i < committed.size(); i += 3)
    if (!freed.count(committed[i])) expectWritten.push_back(committed[i]);
  for (const Int32 no : fresh)
    if (!freed.count(no)) expectWritten.push_back(no);
  std::sort(expectWritten.begin(), expectWritten.end());
  EXPECT_EQ(store.Written, expectWritten);
  EXPECT_EQ(store.ChangedPageCount(0), 0);
  for (const Int32 no : freedOrder) EXPECT_EQ(store.SharedCache().Find(no), nullptr) << no;
  EXPECT_EQ(store.CachedPageCount(), static_cast<Int32>(committed.size() + fresh.size() - freed.size()));
  for (const Int32 no : expectWritten) {
    EXPECT_EQ(ReadMarker(store, 2, no), no < static_cast<Int32>(committed.size()) ? 100 : 0) << no;
  }
  // The held page left the cache and goes with its release.
  EXPECT_EQ(held->List, nullptr);
  store.ReleasePage(held);
  store.CheckAllCommitted();
}

// A store that refuses a number part-way: the copies of the numbers freed before it are
// gone, the rest stay, and a later commit frees what is still scheduled.
TEST(CrvPageCache, RefusedFreeKeepsTheCopiesOfTheNumbersAfterIt) {
  TTestPageStore store;
  std::vector<Int32> committed;
  for (Byte i = 0; i < 6; ++i) committed.push_back(CommittedPage(store, i));
  for (const Int32 no : committed) {
    TCrvPage* page = store.GetPage(0, no, false, kType);
    page->Modified = true;
    store.ReleasePage(page);
  }
  store.ScheduleFreePage(0, committed[4]);
  store.ScheduleFreePage(0, committed[1]);
  store.ScheduleFreePage(0, 77);  // never allocated: the store refuses it
  store.ScheduleFreePage(0, committed[3]);
  store.Freed.clear();
  ExpectCrvError([&] { store.CommitSessionPages(0); }, 1, u"page freed twice - Native error: 00001");
  EXPECT_EQ(store.Freed, (std::vector<Int32>{committed[4], committed[1]}));
  EXPECT_EQ(store.ChangedPageCount(0), 4);
  EXPECT_EQ(store.SharedCache().Find(committed[4]), nullptr);
  EXPECT_EQ(store.SharedCache().Find(committed[1]), nullptr);
  store.RollbackSessionPages(0);
  EXPECT_EQ(store.ChangedPageCount(0), 0);
  store.CheckAllCommitted();
}

// A page taken off the list leaves its entry behind until the next change, and the next Add
// moves only the entries between that entry and its own place. Whatever comes next (an add
// before, after or at the number that left, another delete, a search, a look at the
// entries by position, a bulk delete or a clear), the list must hold exactly the pages a
// plain set holds, in page-number order, with Find answering for every number.
TEST(CrvPageCache, PageTakenOffLeavesNoTraceWhateverFollows) {
  enum TOp { opAdd, opAddAtFoundPlace, opDelete, opFind, opIndexOf, opKeys, opDeleteKeys, opDeleteFirst, opClear };
  struct TStep {
    TOp Op;
    std::vector<Int32> Numbers;
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const std::vector<Int32> start = {10, 20, 30, 40, 50, 60, 70};
  const std::vector<TCase> cases = {
      {"add before the gap", {{opDelete, {50}}, {opAdd, {15}}}},
      {"add after the gap", {{opDelete, {20}}, {opAdd, {65}}}},
      {"add right at the gap", {{opDelete, {40}}, {opAdd, {41}}}},
      {"add right before the gap", {{opDelete, {40}}, {opAdd, {39}}}},
      {"the same number comes back", {{opDelete, {40}}, {opAdd, {40}}}},
      {"add at the front", {{opDelete, {70}}, {opAdd, {1}}}},
      {"add at the end", {{opDelete, {10}}, {opAdd, {99}}}},
      {"gap at the front, add at the end", {{opDelete, {10}}, {opAdd, {80}}}},
      {"gap at the end, add at the front", {{opDelete, {70}}, {opAdd, {5}}}},
      {"add at a place found before the delete", {{opAddAtFoundPlace, {45, 30}}}},
      {"add at a place found after the delete", {{opDelete, {30}}, {opAddAtFoundPlace, {35}}}},
      {"two deletes in a row", {{opDelete, {30}}, {opDelete, {60}}, {opAdd, {25}}, {opAdd, {61}}}},
      {"delete the neighbour of the gap", {{opDelete, {30}}, {opDelete, {40}}, {opAdd, {35}}}},
      {"search for the number that left and its neighbours", {{opDelete, {30}}, {opFind, {20, 30, 40}}}},
      {"position of a number after a delete", {{opDelete, {30}}, {opIndexOf, {40}}, {opAdd, {31}}}},
      {"entries by position after a delete", {{opDelete, {50}}, {opKeys, {}}, {opAdd, {55}}}},
      {"bulk delete after a delete", {{opDelete, {20}}, {opDeleteKeys, {60, 10}}, {opAdd, {20}}}},
      {"first entries off after a delete", {{opDelete, {40}}, {opDeleteFirst, {2}}, {opAdd, {5}}}},
      {"every page off one by one",
       {{opDelete, {10}}, {opDelete, {20}}, {opDelete, {30}}, {opDelete, {40}}, {opDelete, {50}}, {opDelete, {60}},
        {opDelete, {70}}, {opAdd, {33}}}},
      {"clear after a delete", {{opDelete, {60}}, {opClear, {}}, {opAdd, {7}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<Int32, std::unique_ptr<TCrvPage>> pages;
    auto page = [&](Int32 no) {
      auto& p = pages[no];
      if (!p) {
        p = std::make_unique<TCrvPage>(nullptr);
        p->PageNo = no;
      }
      return p.get();
    };
    TCrvSortedPageList list;
    std::set<Int32> model;
    for (const Int32 no : start) {
      list.Add(page(no));
      model.insert(no);
    }
    auto add = [&](Int32 no, Int32 place) {
      TCrvPage* p = page(no);
      p->List = nullptr;
      list.Add(p, place);
      model.insert(no);
    };
    for (const TStep& step : c.Steps) {
      switch (step.Op) {
        case opAdd:
          for (const Int32 no : step.Numbers) add(no, -1);
          break;
        case opAddAtFoundPlace: {
          // Numbers[0] is searched for; Numbers[1..] are deleted between the search and the add.
          Int32 place = -1;
          ASSERT_EQ(list.Find(step.Numbers[0], place), nullptr);
          for (std::size_t i = 1; i < step.Numbers.size(); ++i) {
            list.Delete(step.Numbers[i]);
            model.erase(step.Numbers[i]);
          }
          add(step.Numbers[0], place);
          break;
        }
        case opDelete:
          for (const Int32 no : step.Numbers) {
            list.Delete(no);
            model.erase(no);
            EXPECT_EQ(page(no)->List, nullptr);
          }
          break;
        case opFind:
          for (const Int32 no : step.Numbers) EXPECT_EQ(list.Find(no), model.count(no) ? page(no) : nullptr) << no;
          break;
        case opIndexOf:
          for (const Int32 no : step.Numbers)
            EXPECT_EQ(list.IndexOf(no), static_cast<Int32>(std::distance(model.begin(), model.find(no))));
          break;
        case opKeys: {
          Int32 i = 0;
          for (const Int32 no : model) EXPECT_EQ(list.Keys(i++), no);
          break;
        }
        case opDeleteKeys:
          list.DeleteKeys(step.Numbers);
          for (const Int32 no : step.Numbers) model.erase(no);
          break;
        case opDeleteFirst:
          list.DeleteFirst(step.Numbers[0]);
          for (Int32 i = 0; i < step.Numbers[0]; ++i) model.erase(model.begin());
          break;
        case opClear:
          list.Clear();
          model.clear();
          break;
      }
      ASSERT_EQ(list.Count(), static_cast<Int32>(model.size()));
    }
    // Find first (it must not need the entries settled), then the entries by position.
    for (Int32 no = 0; no <= 100; ++no) EXPECT_EQ(list.Find(no), model.count(no) ? page(no) : nullptr) << no;
    Int32 i = 0;
    for (const Int32 no : model) {
      EXPECT_EQ(list.Keys(i), no);
      EXPECT_EQ(list.Items(i), page(no));
      EXPECT_EQ(list.Items(i)->List, &list);
      EXPECT_EQ(list.IndexOf(no), i);
      ++i;
    }
    if (model.empty()) {
      ExpectCrvError([&] { list.Delete(10); }, 20165,
                     u"TSortedPageList.Delete - no elements in array! - Native error: 20165");
    } else {
      const Int32 missing = *model.rbegin() + 1;
      const std::string text = "TSortedPageList.Delete - element not found, key = " + std::to_string(missing) +
                               ", itemCount = " + std::to_string(model.size()) + " - Native error: 20166";
      const std::u16string message(text.begin(), text.end());
      ExpectCrvError([&] { list.Delete(missing); }, 20166, message.c_str());
    }
  }
}

// A full cache reads one page and evicts one for every miss. Over a long run of reads in
// random order across many more pages than it holds (the pages of many tables), every read
// must give the page's own bytes, the cache must stay at its limit, hold exactly the most
// recently used pages, and read from the store only what it does not hold.
TEST(CrvPageCache, FullCacheServesTheRightPagesOverManyMisses) {
  struct TCase {
    Int32 Limit;
    Int32 Pages;
    unsigned Seed;
  };
  for (const TCase& c : std::vector<TCase>{{1, 5, 3}, {8, 40, 11}, {64, 300, 29}, {100, 101, 7}}) {
    SCOPED_TRACE(c.Limit);
    TTestPageStore store;
    store.MaxCachedPages = c.Limit;
    std::vector<Int32> numbers;
    for (Int32 i = 0; i < c.Pages; ++i) numbers.push_back(CommittedPage(store, static_cast<Byte>(i * 7 + 1)));
    std::mt19937 rng(c.Seed);
    // Numbers in order of use, the latest last: the commits cached the first pages while
    // there was room.
    std::vector<Int32> recent(numbers.begin(), numbers.begin() + c.Limit);
    for (int n = 0; n < 2000; ++n) {
      const Int32 pick = static_cast<Int32>(rng() % static_cast<unsigned>(c.Pages));
      const Int32 no = numbers[static_cast<std::size_t>(pick)];
      const bool cached = store.SharedCache().Find(no) != nullptr;
      const int reads = store.Reads;
      ASSERT_EQ(ReadMarker(store, 0, no), static_cast<Byte>(pick * 7 + 1));
      ASSERT_EQ(store.Reads, reads + (cached ? 0 : 1));
      const auto used = std::find(recent.begin(), recent.end(), no);
      if (used != recent.end()) recent.erase(used);
      recent.push_back(no);
      ASSERT_EQ(store.CachedPageCount(), c.Limit);
      // Exactly the most recently used pages are cached, in page-number order.
      std::vector<Int32> expected(recent.end() - c.Limit, recent.end());
      std::sort(expected.begin(), expected.end());
      for (Int32 i = 0; i < c.Limit; ++i) ASSERT_EQ(store.SharedCache().Keys(i), expected[static_cast<std::size_t>(i)]);
    }
  }
}


// The list finds its pages through a hash of their numbers and keeps them in number order
// only when asked by position. Against a plain sorted list (a new entry placed first among
// its equals), any mix of adds (numbers listed twice included), deletes one at a time, in
// bulk and from the front, with look-ups by number and by position in between, must answer
// alike: numbers that share hash slots, tables that grow, entries that move when others
// leave.
TEST(CrvPageCache, PageListAnswersAsASortedListWhateverTheOrderOfChanges) {
  struct TCase {
    const char* Name;
    Int32 Numbers;   // numbers drawn from 0 .. Numbers - 1
    int Steps;
    unsigned Seed;
    bool Repeats;  // numbers may be listed twice
  };
  const std::vector<TCase> cases = {
      {"few numbers, many repeats", 6, 3000, 1, true},
      {"slots shared often", 40, 5000, 2, true},
      {"unique numbers, grows and shrinks", 3000, 20000, 3, false},
      {"unique numbers, wide range", 1000000, 20000, 4, false},
      {"repeats over a wide range", 200, 20000, 5, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::mt19937 rng(c.Seed);
    std::vector<std::unique_ptr<TCrvPage>> pages;
    std::vector<std::pair<Int32, TCrvPage*>> model;  // sorted, the latest first among equals
    TCrvSortedPageList list;
    auto lowerBound = [&](Int32 key) {
      return std::lower_bound(model.begin(), model.end(), key,
                              [](const std::pair<Int32, TCrvPage*>& e, Int32 k) { return e.first < k; });
    };
    auto modelFind = [&](Int32 key) -> TCrvPage* {
      const auto at = lowerBound(key);
      return at != model.end() && at->first == key ? at->second : nullptr;
    };
    auto draw = [&] { return static_cast<Int32>(rng() % static_cast<unsigned>(c.Numbers)); };
    for (int step = 0; step < c.Steps; ++step) {
      const unsigned what = rng() % 100;
      // Lists of a few thousand entries at most: adds win while small, deletes while large.
      const bool grow = model.size() < 50 || (model.size() < 2500 && what < 55);
      if (what < 2) {
        const Int32 n = static_cast<Int32>(rng() % 8);
        list.DeleteFirst(n);
        model.erase(model.begin(), model.begin() + std::min<std::size_t>(model.size(), static_cast<std::size_t>(n)));
      } else if (what < 5 && !model.empty()) {
        std::vector<Int32> keys;
        for (int k = static_cast<int>(rng() % 5); k >= 0; --k) keys.push_back(model[rng() % model.size()].first);
        list.DeleteKeys(keys);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const Int32 key : keys) model.erase(lowerBound(key));
      } else if (grow) {
        const Int32 key = draw();
        if (!c.Repeats && modelFind(key)) continue;
        pages.push_back(std::make_unique<TCrvPage>(nullptr));
        TCrvPage* page = pages.back().get();
        page->PageNo = key;
        Int32 place = -7;
        list.Find(key, place);
        list.Add(page, place);
        model.insert(lowerBound(key), {key, page});
      } else if (!model.empty()) {
        const Int32 key = what % 3 == 0 ? draw() : model[rng() % model.size()].first;
        if (modelFind(key)) {
          list.Delete(key);
          model.erase(lowerBound(key));
        } else {
          const fw::UnicodeString message = u"TSortedPageList.Delete - element not found, key = " +
                                            fw::IntToStr(key) + u", itemCount = " +
                                            fw::IntToStr(static_cast<Int32>(model.size())) + u" - Native error: 20166";
          ExpectCrvError([&] { list.Delete(key); }, 20166, message.c_str());
        }
      }
      ASSERT_EQ(list.Count(), static_cast<Int32>(model.size())) << "step " << step;
      for (int probe = 0; probe < 3; ++probe) {
        const Int32 key = probe == 0 || model.empty() ? draw() : model[rng() % model.size()].first;
        ASSERT_EQ(list.Find(key), modelFind(key)) << "step " << step << " key " << key;
      }
      // By position only now and then: asking sorts the list, which would hide the orders
      // the other questions meet.
      if (step % 97 == 0 || model.size() < 8) {
        for (std::size_t i = 0; i < model.size(); ++i) {
          ASSERT_EQ(list.Keys(static_cast<Int32>(i)), model[i].first) << "step " << step;
          ASSERT_EQ(list.Items(static_cast<Int32>(i)), model[i].second) << "step " << step;
        }
        if (!model.empty()) {
          const Int32 key = model[rng() % model.size()].first;
          ASSERT_EQ(list.IndexOf(key), static_cast<Int32>(lowerBound(key) - model.begin()));
        }
      }
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find(c.Numbers / 2), nullptr);
  }
}

}  // namespace
}  // namespace crv::testing::page_cache
