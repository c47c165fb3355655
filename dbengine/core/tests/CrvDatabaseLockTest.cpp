// The database lock: recursive for its holder, exclusive between threads, free again only
// once every hold of the holder has been given back.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dbengine/core/tests/CrvTableDoubles.h"

using namespace crv;
using namespace crv::testing;

namespace {

// Every thread adds to a plain counter, read and written back in two steps, under holds of
// the given depth: a lost update shows a lock that let two threads in at once.
struct TLockCase {
  int threads;
  int depth;
  int rounds;
};

class CrvDatabaseLock : public ::testing::TestWithParam<TLockCase> {};

TEST_P(CrvDatabaseLock, HoldsOfAnyDepthKeepOtherThreadsOut) {
  const TLockCase c = GetParam();
  TTestDatabaseData database;
  volatile long counter = 0;
  std::atomic<int> insideAtOnce{0};
  std::atomic<int> mostInside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < c.threads; ++t)
    threads.emplace_back([&] {
      for (int r = 0; r < c.rounds; ++r) {
        for (int d = 0; d < c.depth; ++d) database.Lock();
        const int inside = insideAtOnce.fetch_add(1) + 1;
        int most = mostInside.load();
        while (inside > most && !mostInside.compare_exchange_weak(most, inside)) {
        }
        const long read = counter;
        counter = read + 1;
        insideAtOnce.fetch_sub(1);
        // Given back one hold at a time: the inner releases must not open the lock, so the
        // counter is added to between them as well.
        for (int d = c.depth; d > 1; --d) {
          database.Unlock();
          const long again = counter;
          counter = again + 1;
        }
        database.Unlock();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(c.threads) * c.rounds * c.depth);
  EXPECT_EQ(mostInside.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrvDatabaseLock,
                         ::testing::Values(TLockCase{1, 1, 1000}, TLockCase{1, 3, 1000}, TLockCase{2, 1, 20000},
                                           TLockCase{4, 1, 20000}, TLockCase{4, 2, 20000}, TLockCase{8, 3, 5000}));

TEST(CrvDatabaseLockHolder, AThreadThatHoldsTheLockTakesItAgainAndGivesItUpOnlyAtTheOutermostRelease) {
  TTestDatabaseData database;
  database.Lock();
  database.Lock();
  database.Unlock();
  // Still held by this thread: another must wait until the last release.
  std::atomic<bool> otherIn{false};
  std::thread other([&] {
    database.Lock();
    otherIn = true;
    database.Unlock();
  });
  // The other thread cannot have come in yet, whatever it has done so far.
  const bool inEarly = otherIn.load();
  database.Unlock();
  other.join();
  EXPECT_FALSE(inEarly);
  EXPECT_TRUE(otherIn.load());
  // Free again: this thread takes it afresh.
  database.Lock();
  database.Unlock();
}

}  // namespace
