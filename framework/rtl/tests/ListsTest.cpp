/*
 * Tests the pointer list TList, its locking wrapper TThreadList and the vector helper
 * ReserveGrowing. Most items are pointers into one static array whose elements equal their index,
 * so a test can state the contents of a list as plain numbers while the list itself compares
 * addresses. Notifications are recorded by a subclass and compared as one sequence, which pins
 * their order too. Each LockList is paired with an UnlockList.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/Lists.h"
#include "framework/rtl/VectorRoom.h"

using namespace fw;

namespace {

int Values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
void* P(int i) { return &Values[i]; }

// Turns the items into numbers, with -1 for a null item, so the items must point to int.
std::vector<int> Contents(const TList& l) {
  std::vector<int> r;
  for (int i = 0; i < l.Count(); ++i) r.push_back(l[i] ? *static_cast<int*>(l[i]) : -1);
  return r;
}

// Records what the list reports.
class WatchedList : public TList {
 public:
  std::vector<std::pair<void*, TListNotification>> log;

 protected:
  void Notify(void* item, TListNotification action) override { log.emplace_back(item, action); }
};

}  // namespace

TEST(List, EditingOperations) {
  TList l;
  for (int i : {0, 1, 2, 3}) l.Add(P(i));
  // Inserting at Count is allowed and appends; one position further is an error, as the next test
  // shows.
  l.Insert(4, P(4));
  l.Insert(0, P(5));
  EXPECT_EQ(Contents(l), (std::vector<int>{5, 0, 1, 2, 3, 4}));
  l.Delete(0);
  // Remove returns the index the item had. The list is 0 1 2 3 4 at this point, so item 2 was at
  // index 2.
  EXPECT_EQ(l.Remove(P(2)), 2);
  EXPECT_EQ(l.Remove(P(7)), -1);
  EXPECT_EQ(Contents(l), (std::vector<int>{0, 1, 3, 4}));
  l.Exchange(0, 3);
  l.Move(0, 2);  // 4 1 3 0 -> 1 3 4 0
  EXPECT_EQ(Contents(l), (std::vector<int>{1, 3, 4, 0}));
  EXPECT_EQ(l.Extract(P(3)), P(3));
  EXPECT_EQ(l.Extract(P(3)), nullptr);
  EXPECT_EQ(l.IndexOf(P(0)), 2);
  EXPECT_EQ(l.First(), P(1));
  EXPECT_EQ(l.Last(), P(0));
  // Raising the count from 3 to 5 fills the new places with null. Pack later drops only the place
  // that is still null.
  l.SetCount(5);
  EXPECT_EQ(Contents(l), (std::vector<int>{1, 4, 0, -1, -1}));
  l.Put(3, P(6));
  l.Pack();
  EXPECT_EQ(Contents(l), (std::vector<int>{1, 4, 0, 6}));
  l.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  EXPECT_EQ(Contents(l), (std::vector<int>{0, 1, 4, 6}));
  l.SetCapacity(100);
  EXPECT_GE(l.Capacity(), 100);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(List, IndexErrorsUseTheGermanText) {
  TList l;
  l.Add(P(1));
  struct Case { std::function<void()> op; const char16_t* message; };
  // The number in each message is the offending argument: for Exchange(0, 1) it is 1, since index
  // 0 is valid. Insert(2) fails because with one item the last position allowed is 1, and
  // SetCapacity(0) because it would be less than the count.
  const Case cases[] = {
      {[&] { l.Get(1); }, u"Listenindex überschreitet das Maximum (1)"},
      {[&] { l.Get(-1); }, u"Listenindex überschreitet das Maximum (-1)"},
      {[&] { l.Delete(5); }, u"Listenindex überschreitet das Maximum (5)"},
      {[&] { l.Insert(2, nullptr); }, u"Listenindex überschreitet das Maximum (2)"},
      {[&] { l.Exchange(0, 1); }, u"Listenindex überschreitet das Maximum (1)"},
      {[&] { l.Move(0, 3); }, u"Listenindex überschreitet das Maximum (3)"},
      {[&] { l.SetCapacity(0); }, u"Listenkapazität überschreitet das Maximum (0)"},
  };
  for (const auto& c : cases) {
    try {
      c.op();
      ADD_FAILURE() << ToUtf8(c.message);
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(l.Count(), 1);
}

TEST(List, NotifiesAddedDeletedExtracted) {
  WatchedList l;
  l.Add(P(1));
  l.Add(nullptr);  // not reported
  l.Insert(0, P(2));
  // Replacing an item reports the old one as deleted first, then the new one as added.
  l.Put(0, P(3));
  l.Extract(P(1));
  l.Delete(0);
  // Only the null item is left by now, and its removal is not reported either.
  l.Clear();
  using N = TListNotification;
  const std::vector<std::pair<void*, N>> expected = {
      {P(1), N::lnAdded}, {P(2), N::lnAdded},     {P(2), N::lnDeleted},
      {P(3), N::lnAdded}, {P(1), N::lnExtracted}, {P(3), N::lnDeleted},
  };
  EXPECT_EQ(l.log, expected);
}

TEST(List, SortIsStableAndSurvivesABadCompare) {
  TList l;
  int keys[6] = {3, 1, 3, 2, 1, 3};
  for (int& k : keys) l.Add(&k);
  l.Sort([](void* a, void* b) { return *static_cast<int*>(a) - *static_cast<int*>(b); });
  // Equal keys are told apart by address: the 1 at index 1 comes before the 1 at index 4, and the
  // 3s keep the order 0, 2, 5.
  EXPECT_EQ(l[0], &keys[1]);
  EXPECT_EQ(l[1], &keys[4]);
  EXPECT_EQ(l[3], &keys[0]);
  EXPECT_EQ(l[5], &keys[5]);
  l.Sort([](void*, void*) { return -1; });  // no order at all: must not crash
  EXPECT_EQ(l.Count(), 6);
}

TEST(ThreadList, DuplicatesAndLocking) {
  TThreadList t;
  t.Add(P(1));
  t.Add(P(1));  // ignored
  {
    TList* l = t.LockList();
    EXPECT_EQ(l->Count(), 1);
    // The same thread adds while it holds the lock, so a lock that is not recursive would hang
    // here. The pointer from LockList shows the new item at once.
    t.Add(P(2));  // re-entrant
    EXPECT_EQ(l->Count(), 2);
    t.UnlockList();
  }
  t.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(t.Add(P(2)), EListError);
  t.Duplicates = TDuplicates::dupAccept;
  t.Add(P(2));
  // The list holds P(1) and P(2) twice; Remove takes out a single P(2) and leaves two items.
  t.Remove(P(2));
  TList* l = t.LockList();
  EXPECT_EQ(l->Count(), 2);
  t.UnlockList();
  t.Clear();
  EXPECT_EQ(t.LockList()->Count(), 0);
  t.UnlockList();
}

// Asked for one more item at a time, the room grows by doubling: a few dozen moves of the
// items for a hundred thousand, not one at every item. Room already there is kept, and the
// first call makes exactly the room asked for.
TEST(VectorRoom, AskingForALittleMoreAtATimeGrowsTheRoomByDoubling) {
  std::vector<int> items;
  ReserveGrowing(items, 5);
  EXPECT_EQ(items.capacity(), 5u);
  int moves = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::size_t before = items.capacity();
    ReserveGrowing(items, items.size() + 1);
    items.push_back(i);
    if (items.capacity() != before) ++moves;
  }
  // Doubling from 5 reaches 163840 after 15 moves, so 20 leaves some slack, while growing by one
  // would need almost 100000.
  EXPECT_LE(moves, 20);
  // A larger count than twice the room is made exactly.
  std::vector<int> few(3);
  ReserveGrowing(few, 100);
  EXPECT_EQ(few.capacity(), 100u);
  ReserveGrowing(few, 50);
  EXPECT_EQ(few.capacity(), 100u);
}
