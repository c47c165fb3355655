// Inserts that go straight into the remembered edge leaf: a tree that remembers its last
// leaf must end up page for page as the same tree without it, whatever the keys do
// (growing, shrinking, in no order, repeated), with deletes, merges, commits and rollbacks
// in between, and the unique test at the edge must agree with a search.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "dbengine/storage/CrvBTree.h"
#include "dbengine/storage/CrvKeyRef.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

void KeyBytes(Int32 value, Byte* key) {
  for (int i = 0; i < 4; ++i) key[i] = static_cast<Byte>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// One tree over a store of its own; Hinted decides whether it remembers its last leaf.
struct TTreeUnderTest {
  explicit TTreeUnderTest(bool hinted) : Tree(&Store, &KeyRef) {
    Tree.RootPage = Tree.CreateRoot(0);
    Store.CommitSessionPages(0);
    if (hinted) Tree.Hint = &Hint;
  }
  void Insert(Int32 key, Word data) {
    Byte k[4], d[2] = {static_cast<Byte>(data), static_cast<Byte>(data >> 8)};
    KeyBytes(key, k);
    Tree.Insert(0, k, d, true);
  }
  bool Delete(Int32 key, Word data) {
    Byte k[4], d[2] = {static_cast<Byte>(data), static_cast<Byte>(data >> 8)};
    KeyBytes(key, k);
    return Tree.Delete(0, k, d, true);
  }
  // Every stored page's bytes as the store holds them once committed, but for the change
  // counter, which a new page gets at random.
  std::map<Int32, std::vector<Byte>> Pages() const {
    std::map<Int32, std::vector<Byte>> pages = Store.Stored;
    for (auto& [pageNo, bytes] : pages)
      for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(kCrvPageHeaderCounterOffset + i)] = 0;
    return pages;
  }
  std::vector<std::pair<Int32, Word>> Entries() {
    std::vector<std::pair<Int32, Word>> out;
    TCrvKeyPath path;
    for (bool more = Tree.GoFirst(0, path); more; more = Tree.GoNext(0, path)) {
      Byte k[4], d[2];
      Tree.ReadEntry(0, path, k, d);
      out.emplace_back(static_cast<Int32>(k[0] | k[1] << 8 | k[2] << 16 | static_cast<std::uint32_t>(k[3]) << 24),
                       static_cast<Word>(d[0] | d[1] << 8));
    }
    return out;
  }

  TTestPageStore Store{128, kCrvPageHeaderSize};
  TCrvPageKeyRef KeyRef;
  TCrvBTreeLeafHint Hint;
  TCrvBTree Tree;
};

// The tree's order: by key, then by the data's bytes as stored (low byte first).
struct TPairOrder {
  bool operator()(const std::pair<Int32, Word>& a, const std::pair<Int32, Word>& b) const {
    auto stored = [](Word w) { return static_cast<Word>((w & 0xFF) << 8 | w >> 8); };
    if (a.first != b.first) return a.first < b.first;
    return stored(a.second) < stored(b.second);
  }
};

class CrvBTreeEdgeInsertTest : public ::testing::Test {
 protected:
  void Insert(Int32 key) {
    const Word data = static_cast<Word>(next_++);
    Plain.Insert(key, data);
    Hinted.Insert(key, data);
    Model.insert({key, data});
  }
  void DeleteSome(std::mt19937& random) {
    if (Model.empty()) return;
    auto it = Model.begin();
    std::advance(it, static_cast<long>(random() % Model.size()));
    ASSERT_TRUE(Plain.Delete(it->first, it->second));
    ASSERT_TRUE(Hinted.Delete(it->first, it->second));
    Model.erase(it);
  }
  void Commit() {
    Plain.Store.CommitSessionPages(0);
    Hinted.Store.CommitSessionPages(0);
    Committed = Model;
  }
  void Rollback() {
    Plain.Store.RollbackSessionPages(0);
    Hinted.Store.RollbackSessionPages(0);
    Model = Committed;
  }
  // Both trees sound, holding the model, and (committed) equal to the byte.
  void Check(const char* what) {
    Commit();
    ASSERT_NO_THROW(Plain.Tree.CheckIntegrity(0)) << what;
    ASSERT_NO_THROW(Hinted.Tree.CheckIntegrity(0)) << what;
    const std::vector<std::pair<Int32, Word>> expected(Model.begin(), Model.end());
    ASSERT_EQ(Hinted.Entries(), expected) << what;
    ASSERT_EQ(Plain.Entries(), expected) << what;
    ASSERT_TRUE(Hinted.Pages() == Plain.Pages()) << what;
  }

  TTreeUnderTest Plain{false}, Hinted{true};
  std::set<std::pair<Int32, Word>, TPairOrder> Model, Committed;
  int next_ = 1;
};

TEST_F(CrvBTreeEdgeInsertTest, GrowingShrinkingAndScatteredKeysBuildTheSameTree) {
  std::mt19937 random(1212);
  Int32 high = 0, low = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 400; ++i) Insert(++high);  // ever larger: the last leaf
    EXPECT_NE(Hinted.Hint.LeafPageNo, -1);          // the remembered leaf was in use
    ASSERT_NO_FATAL_FAILURE(Check("growing"));
    for (int i = 0; i < 400; ++i) Insert(--low);  // ever smaller: the first leaf
    ASSERT_NO_FATAL_FAILURE(Check("shrinking"));
    // Runs of one key: pairs ordered by their data, each after the run.
    for (int i = 0; i < 300; ++i) Insert(high + i / 30);
    high += 10;
    ASSERT_NO_FATAL_FAILURE(Check("runs"));
    for (int i = 0; i < 300; ++i) {
      Insert(static_cast<Int32>(random() % static_cast<unsigned>(high - low + 1)) + low);
      if (i % 3 == 0) { ASSERT_NO_FATAL_FAILURE(DeleteSome(random)); }
    }
    ASSERT_NO_FATAL_FAILURE(Check("scattered"));
    // Deletes empty and merge edge leaves; the next inserts find them gone.
    for (int i = 0; i < 500; ++i) ASSERT_NO_FATAL_FAILURE(DeleteSome(random));
    ASSERT_NO_FATAL_FAILURE(Check("deleted"));
  }
}

TEST_F(CrvBTreeEdgeInsertTest, RolledBackLeavesAreNotTrusted) {
  Int32 high = 0;
  for (int i = 0; i < 200; ++i) Insert(++high);
  Commit();
  // Splits of the last leaf, then all of it undone: the remembered leaf may be a page
  // that no longer exists.
  for (int round = 0; round < 5; ++round) {
    const Int32 before = high;
    for (int i = 0; i < 150; ++i) Insert(++high);
    Rollback();
    high = before;
    for (int i = 0; i < 7; ++i) Insert(++high);
    ASSERT_NO_FATAL_FAILURE(Check("after rollback"));
  }
}

TEST_F(CrvBTreeEdgeInsertTest, EdgeUniqueTestAgreesWithASearch) {
  for (Int32 k = 0; k < 500; k += 2) Insert(k);
  Commit();
  for (Int32 k = 490; k < 500; ++k) Insert(k | 1);  // odd keys near the end, some twice
  // A split forgets the leaf until the next insert that does not split.
  auto live = [&] { return Hinted.Hint.LeafPageNo != -1 && Hinted.Hint.Epoch == Hinted.Store.ShapeEpoch(); };
  Int32 last = 499;
  while (!live() && last < 520) Insert(++last);
  ASSERT_TRUE(live());
  auto equalFound = [&](Int32 key) {
    Byte k[4];
    KeyBytes(key, k);
    TCrvKeyPath path;
    return Hinted.Tree.Seek(0, true, 1, k, path);
  };
  for (Int32 key = -3; key < last + 5; ++key) {
    Byte k[4];
    KeyBytes(key, k);
    // "No equal key" is never said of a present key; beyond the last one it is said.
    const bool none = Hinted.Tree.NoEqualKeyAtHintedEdge(0, k);
    EXPECT_EQ(equalFound(key), Model.lower_bound({key, 0}) != Model.end() && Model.lower_bound({key, 0})->first == key)
        << key;
    if (none) { EXPECT_FALSE(equalFound(key)) << key; }
    EXPECT_EQ(none, key > last) << key;
  }
  // After a commit nothing is trusted until an insert finds the leaf again.
  Commit();
  Byte k[4];
  KeyBytes(1000, k);
  EXPECT_FALSE(Hinted.Tree.NoEqualKeyAtHintedEdge(0, k));
  while (!live() && last < 600) Insert(++last);
  ASSERT_TRUE(live());
  EXPECT_TRUE(Hinted.Tree.NoEqualKeyAtHintedEdge(0, k));
  KeyBytes(last, k);
  EXPECT_FALSE(Hinted.Tree.NoEqualKeyAtHintedEdge(0, k));
}

// Seeks of every kind in both directions against the model, over runs of equal keys that
// cross leaves (small pages), missing keys between them and keys beyond both ends.
TEST_F(CrvBTreeEdgeInsertTest, SeeksOfEveryKindLandWhereTheModelSays) {
  for (Int32 key = 0; key <= 60; key += 2)
    for (Int32 n = 0; n <= key % 7; ++n) Insert(key);
  Check("built");
  const std::vector<std::pair<Int32, Word>> entries(Model.begin(), Model.end());
  // The first (forward) or last (backward) entry whose key satisfies the test, index into
  // entries; -1 for none. Kinds as the tree takes them: 1 =, 2 <, 3 >, 4 <=, 5 >=.
  auto expected = [&](bool forward, Int32 kind, Int32 key) -> long {
    auto holds = [&](Int32 k) {
      switch (kind) {
        case 1: return k == key;
        case 2: return k < key;
        case 3: return k > key;
        case 4: return k <= key;
        default: return k >= key;
      }
    };
    const long n = static_cast<long>(entries.size());
    // Forward kinds 2 and 4 and backward kinds 3 and 5 hold from the start (end) of the
    // tree on when they hold at all: only the first (last) entry is looked at.
    if (forward) {
      if (kind == 2 || kind == 4) return holds(entries.front().first) ? 0 : -1;
      for (long i = 0; i < n; ++i)
        if (holds(entries[static_cast<std::size_t>(i)].first)) return i;
      return -1;
    }
    if (kind == 3 || kind == 5) return holds(entries.back().first) ? n - 1 : -1;
    // The others: the last entry below the key (kind 2) or not above it, when it holds.
    for (long i = n - 1; i >= 0; --i) {
      const Int32 k = entries[static_cast<std::size_t>(i)].first;
      if (kind == 2 ? k < key : k <= key) return holds(k) ? i : -1;
    }
    return -1;
  };
  Int32 handedOver = 0;
  for (const bool forward : {true, false})
    for (Int32 kind = 1; kind <= 5; ++kind)
      for (Int32 key = -2; key <= 63; ++key) {
        Byte k[4];
        KeyBytes(key, k);
        TCrvKeyPath path;
        const bool found = Plain.Tree.Seek(0, forward, kind, k, path);
        const long want = expected(forward, kind, key);
        ASSERT_EQ(found, want >= 0) << forward << " " << kind << " " << key;
        // Asked for the found entry's data, the seek finds the same; the data it hands
        // over is that entry's.
        TCrvKeyPath withData;
        Byte handed[2] = {0xAB, 0xCD};
        bool dataRead = true;
        ASSERT_EQ(Plain.Tree.Seek(0, forward, kind, k, withData, handed, &dataRead), found);
        if (!found) continue;
        ASSERT_EQ(withData.Compare(path), 0);
        Byte readKey[4], readData[2];
        Plain.Tree.ReadEntry(0, path, readKey, readData);
        if (dataRead) {
          ++handedOver;
          EXPECT_EQ(handed[0], readData[0]) << forward << " " << kind << " " << key;
          EXPECT_EQ(handed[1], readData[1]) << forward << " " << kind << " " << key;
        }
        const std::pair<Int32, Word> at{
            static_cast<Int32>(readKey[0] | readKey[1] << 8 | readKey[2] << 16 |
                               static_cast<std::uint32_t>(readKey[3]) << 24),
            static_cast<Word>(readData[0] | readData[1] << 8)};
        EXPECT_EQ(at, entries[static_cast<std::size_t>(want)]) << forward << " " << kind << " " << key;
      }
  EXPECT_GT(handedOver, 0);
}


// A seek through a tree one of whose pages is damaged: it either lands where it lands in
// the sound tree or refuses with the integrity error, and either way gives back every page
// it took on its way down (a page still held would keep the session from committing).
TEST_F(CrvBTreeEdgeInsertTest, SeeksOverADamagedPageHoldNoPageAfterwards) {
  for (Int32 key = 0; key < 300; ++key) Insert(key * 3);
  Check("built");
  const std::map<Int32, std::vector<Byte>> sound = Plain.Store.Stored;
  ASSERT_GT(sound.size(), 4u);
  const auto inUse = [](const TTestPageStore& store) {
    return store.SharedCache().AnyPage([](const TCrvPage* page) { return page->UseCount > 0; });
  };
  for (const auto& [damaged, bytes] : sound) {
    TTestPageStore store{128, kCrvPageHeaderSize};
    store.Stored = sound;
    // The key size in the index page's own header: a page of another tree.
    store.Stored[damaged][static_cast<std::size_t>(kCrvPageHeaderSize + 12)] ^= 0x40;
    TCrvBTree tree(&store, &Plain.KeyRef);
    tree.RootPage = Plain.Tree.RootPage;
    tree.SeparatorIDs = Plain.Tree.SeparatorIDs;
    int refused = 0;
    for (const bool forward : {true, false})
      for (const Int32 kind : {1, 3, 5})
        for (Int32 key = -1; key <= 900; key += 7) {
          Byte k[4];
          KeyBytes(key, k);
          TCrvKeyPath want;
          const bool wantFound = Plain.Tree.Seek(0, forward, kind, k, want);
          TCrvKeyPath got;
          try {
            const bool found = tree.Seek(0, forward, kind, k, got);
            ASSERT_EQ(found, wantFound) << damaged << " " << kind << " " << key;
            if (found) {
              ASSERT_EQ(got.Compare(want), 0) << damaged << " " << kind << " " << key;
            }
          } catch (const ECrvException& e) {
            ASSERT_EQ(e.NativeError, 20296) << damaged << " " << kind << " " << key;
            ++refused;
          }
          ASSERT_FALSE(inUse(store)) << damaged << " " << kind << " " << key;
        }
    EXPECT_GT(refused, 0) << damaged;
    EXPECT_NO_THROW(store.CommitSessionPages(0));
  }
}

}  // namespace
}  // namespace crv::testing
