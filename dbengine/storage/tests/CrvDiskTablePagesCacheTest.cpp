// The table pages cache: which cached pages a session may use without checking them
// against the file, per session and table and lock period.
#include <gtest/gtest.h>

#include <functional>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvDiskTablePagesCache.h"
#include "dbengine/storage/tests/CrvTestDiskFile.h"

namespace crv::testing {
namespace {

constexpr Int32 kA = 100, kB = 200;

class CrvDiskTablePagesCacheTest : public ::testing::Test {
 protected:
  bool Current(Int32 session, const TCrvPage& page, bool multiUser = true) {
    return TCrvDiskTablePagesCacheManager::IsCachedPageCurrent(&Cache, multiUser, session, page);
  }
  void Remember(Int32 session, TCrvPage& page, bool multiUser = true) {
    TCrvDiskTablePagesCacheManager::RememberPageVersion(&Cache, multiUser, session, page);
  }
  // What the disk table data does when it reads a table under a lock it holds.
  void ReadHeader(Int32 session, Int32 table, Int32 headerVersion) {
    if (!Cache.IsVersionCached(session, table)) Cache.SetTableVersion(session, table, headerVersion);
  }

  TCrvDiskTablePagesCacheManager Cache;
  TCrvPage Page{nullptr};
  TCrvPage Other{nullptr};
};

TEST_F(CrvDiskTablePagesCacheTest, SingleUserPagesAreAlwaysCurrentAndNeverStamped) {
  EXPECT_TRUE(Current(0, Page, false));
  Cache.LockTaken(0, kA, kCrvTableLockRead);
  ReadHeader(0, kA, 7);
  Cache.BeginTableRead(0, kA);
  Remember(0, Page, false);
  EXPECT_TRUE(Page.SessionVersions.empty());
}

TEST_F(CrvDiskTablePagesCacheTest, PagesCheckedOnceUnderOneLock) {
  Cache.LockTaken(0, kA, kCrvTableLockRead);
  EXPECT_FALSE(Cache.IsVersionCached(0, kA));  // the header is read with the file check
  ReadHeader(0, kA, 7);
  EXPECT_TRUE(Cache.IsVersionCached(0, kA));  // the second time without
  ReadHeader(0, kA, 8);
  EXPECT_EQ(Cache.TableVersion(0, kA), 7);  // the first version of the period stays

  Cache.BeginTableRead(0, kA);
  EXPECT_FALSE(Current(0, Page));  // never validated
  Remember(0, Page);
  EXPECT_TRUE(Current(0, Page));
  Cache.EndTableRead(0, kA);
  // An empty read stack vouches for nothing.
  EXPECT_FALSE(Current(0, Page));
  Int32 version = 0;
  EXPECT_FALSE(Cache.GetCurrentTableVersion(0, version));
}

// A new lock period starts over even when the header shows the same version again (a
// table emptied and refilled restarts its change counter): pages validated before may
// have been changed by another process in between.
TEST_F(CrvDiskTablePagesCacheTest, ARepeatedVersionNeverVouchesForAnEarlierPeriod) {
  Cache.LockTaken(0, kA, kCrvTableLockRead);
  ReadHeader(0, kA, 7);
  Cache.BeginTableRead(0, kA);
  Remember(0, Page);
  Cache.EndTableRead(0, kA);
  Cache.LockReleased(0, kA, kCrvTableLockRead);
  EXPECT_FALSE(Cache.IsVersionCached(0, kA));
  EXPECT_EQ(Cache.TableVersion(0, kA), -1);

  Cache.LockTaken(0, kA, kCrvTableLockRead);
  EXPECT_FALSE(Cache.IsVersionCached(0, kA));
  ReadHeader(0, kA, 7);
  Cache.BeginTableRead(0, kA);
  EXPECT_FALSE(Current(0, Page));
  Remember(0, Page);
  EXPECT_TRUE(Current(0, Page));
}

TEST_F(CrvDiskTablePagesCacheTest, StampsBelongToOneSessionAndOneTable) {
  for (Int32 s : {0, 3}) {
    Cache.LockTaken(s, kA, kCrvTableLockRead);
    ReadHeader(s, kA, 7);
  }
  Cache.LockTaken(0, kB, kCrvTableLockWrite);
  ReadHeader(0, kB, 7);
  Cache.BeginTableRead(0, kA);
  Remember(0, Page);
  // Another session with the same header version has checked nothing.
  Cache.BeginTableRead(3, kA);
  EXPECT_FALSE(Current(3, Page));
  // Nor does a read of another table of the same version vouch for the page.
  Cache.BeginTableRead(0, kB);
  EXPECT_FALSE(Current(0, Page));
  Remember(0, Other);
  Cache.EndTableRead(0, kB);
  EXPECT_TRUE(Current(0, Page));
  EXPECT_FALSE(Current(0, Other));
  // A session slot used again by a new session: the old period's stamps count for nothing.
  Cache.EndTableRead(0, kA);
  Cache.LockReleased(0, kA, kCrvTableLockRead);
  Cache.LockTaken(0, kA, kCrvTableLockRead);
  ReadHeader(0, kA, 7);
  Cache.BeginTableRead(0, kA);
  EXPECT_FALSE(Current(0, Page));
}

TEST_F(CrvDiskTablePagesCacheTest, LockCountsKeepTheVersionUntilTheLastRelease) {
  Cache.LockTaken(0, kA, kCrvTableLockRead);
  Cache.LockTaken(0, kA, kCrvTableLockWrite);
  Cache.LockTaken(0, kA, 5);  // record locks and other kinds do not count
  ReadHeader(0, kA, 9);
  Cache.LockReleased(0, kA, kCrvTableLockRead);
  Cache.LockReleased(0, kA, kCrvTableLockRead);  // not below 0
  Cache.LockReleased(0, kA, 5);
  EXPECT_TRUE(Cache.IsVersionCached(0, kA));
  Cache.BeginTableRead(0, kA);
  Int32 version = 0;
  EXPECT_TRUE(Cache.GetCurrentTableVersion(0, version));
  Cache.LockReleased(0, kA, kCrvTableLockWrite);
  EXPECT_FALSE(Cache.IsVersionCached(0, kA));
  EXPECT_FALSE(Cache.GetCurrentTableVersion(0, version));
  // A version offered without any lock is not recorded.
  ReadHeader(0, kA, 9);
  EXPECT_FALSE(Cache.IsVersionCached(0, kA));
}

TEST_F(CrvDiskTablePagesCacheTest, ReadStackAndSessionSlots) {
  for (Int32 t : {kA, kB}) {
    Cache.LockTaken(-2, t, kCrvTableLockRead);
    ReadHeader(-2, t, t);
  }
  Cache.BeginTableRead(-2, kA);
  Cache.BeginTableRead(-2, kB);
  Cache.BeginTableRead(-2, kA);
  Cache.EndTableRead(-2, kA);  // the first occurrence goes: B, A remain
  Remember(-2, Page);
  Cache.EndTableRead(-2, kA);  // B on top
  EXPECT_FALSE(Current(-2, Page));
  EXPECT_EQ(Page.SessionVersions.size(), 1u);
  Cache.Session(5);
  EXPECT_EQ(Cache.SessionCount(), 8);
  EXPECT_EQ(Raised([&] { Cache.Session(-3); }).NativeError, 20186);
  EXPECT_FALSE(Current(-3, Page));
}

// Two processes on one file: b reads a table page under a read lock, a changes the page
// between b's lock periods, and the table header shows the same version again. The
// database file's page manager with this cache must give b the changed page; within one
// lock period b's checked page is used without reading the file.
TEST(CrvDiskTablePagesCacheFile, RepeatedHeaderVersionStillSeesAnotherProcesssChange) {
  TTestDiskFile file(4);
  auto a = file.Open();
  auto b = file.Open();
  auto* cache = new TCrvDiskTablePagesCacheManager;
  b->SetTablePagesVersions(std::unique_ptr<TCrvTablePagesVersions>(cache));
  Int32 pageNo = 0;
  {
    TCrvPage* page = a->AddNewPage(0, kCrvPageTypeTableRecord);
    pageNo = page->PageNo;
    page->Data()[0] = 1;
    a->ReleasePage(page);
    a->CommitSessionPages(0);
  }
  auto set = [&](Byte marker) {
    TCrvPage* page = a->GetPage(0, pageNo, true, kCrvPageTypeTableRecord);
    page->Data()[0] = marker;
    page->Modified = true;
    a->ReleasePage(page);
    a->CommitSessionPages(0);
  };
  auto readByB = [&] {
    TCrvPage* page = b->GetPage(0, pageNo, true, kCrvPageTypeTableRecord);
    const Byte marker = page->Data()[0];
    b->ReleasePage(page);
    return marker;
  };
  auto lockPeriod = [&](const std::function<void()>& body) {
    cache->LockTaken(0, kA, kCrvTableLockRead);
    if (!cache->IsVersionCached(0, kA)) cache->SetTableVersion(0, kA, 7);  // the same header version every time
    cache->BeginTableRead(0, kA);
    body();
    cache->EndTableRead(0, kA);
    cache->LockReleased(0, kA, kCrvTableLockRead);
  };
  lockPeriod([&] { EXPECT_EQ(readByB(), 1); });
  set(2);
  lockPeriod([&] {
    EXPECT_EQ(readByB(), 2);
    set(3);  // (a lock would keep a out; here it shows that b no longer asks the file)
    EXPECT_EQ(readByB(), 2);
  });
  lockPeriod([&] { EXPECT_EQ(readByB(), 3); });
}

}  // namespace
}  // namespace crv::testing
