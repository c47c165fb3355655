// Deletes that leave a page underfull merge it with its neighbour on the level, also when
// that neighbour hangs under another parent; the integrity check follows equal keys across
// children; child entries go only into inner pages; a page hands each operation to the
// controller of its kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/storage/CrvBTree.h"
#include "dbengine/storage/CrvKeyRef.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"

namespace crv::testing {
namespace {

void MergeTestKey(Int32 value, Byte* key) {
  for (int i = 0; i < 4; ++i) key[i] = static_cast<Byte>(static_cast<std::uint32_t>(value) >> (8 * i));
}

Int32 MergeTestRead32(const Byte* p) {
  return static_cast<Int32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// One page of the tree as the store holds it once committed.
struct TMergeTestPage {
  bool Leaf = false;
  Int32 Prev = -1, Next = -1;
  std::vector<Int32> Children;  // inner pages
  std::vector<Int32> Keys;      // leaves
};

// A tree of 4-byte keys with 2-byte data on small pages over a store of its own.
class CrvBTreeMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tree.RootPage = Tree.CreateRoot(0);
    Store.CommitSessionPages(0);
  }
  void Insert(Int32 key, Word data = 1) {
    Byte k[4], d[2] = {static_cast<Byte>(data >> 8), static_cast<Byte>(data)};
    MergeTestKey(key, k);
    Tree.Insert(0, k, d, true);
    Model.insert({key, data});
  }
  void Delete(Int32 key, Word data = 1) {
    Byte k[4], d[2] = {static_cast<Byte>(data >> 8), static_cast<Byte>(data)};
    MergeTestKey(key, k);
    ASSERT_TRUE(Tree.Delete(0, k, d, true)) << key;
    Model.erase({key, data});
  }
  TMergeTestPage View(Int32 pageNo) {
    Store.CommitSessionPages(0);
    const std::vector<Byte>& bytes = Store.Stored.at(pageNo);
    const Byte* d = bytes.data() + kCrvPageHeaderSize;
    TMergeTestPage v;
    v.Leaf = d[1] != 0;
    v.Prev = MergeTestRead32(d + 2);
    v.Next = MergeTestRead32(d + 6);
    const Int32 keySize = d[12] | d[13] << 8, count = d[14] | d[15] << 8;
    const Int32 entry = keySize + (v.Leaf ? 2 : 4 + (d[11] ? kCrvRecordIDSize : 0));
    for (Int32 i = 0; i < count; ++i) {
      const Byte* e = d + TCrvBTreePage::kHeaderSize + i * entry;
      if (v.Leaf)
        v.Keys.push_back(MergeTestRead32(e));
      else
        v.Children.push_back(MergeTestRead32(e + keySize));
    }
    return v;
  }
  // The tree sound and holding exactly the model; the number of its pages.
  Int32 Check() {
    Store.CommitSessionPages(0);
    Int32 pages = 0;
    EXPECT_NO_THROW(pages = Tree.CheckIntegrity(0));
    std::vector<std::pair<Int32, Word>> entries;
    TCrvKeyPath path;
    for (bool more = Tree.GoFirst(0, path); more; more = Tree.GoNext(0, path)) {
      Byte k[4], d[2];
      Tree.ReadEntry(0, path, k, d);
      entries.emplace_back(MergeTestRead32(k), static_cast<Word>(d[0] << 8 | d[1]));
    }
    EXPECT_EQ(entries, (std::vector<std::pair<Int32, Word>>(Model.begin(), Model.end())));
    return pages;
  }

  TTestPageStore Store{128, kCrvPageHeaderSize};
  TCrvPageKeyRef KeyRef;
  TCrvBTree Tree{&Store, &KeyRef};
  std::set<std::pair<Int32, Word>> Model;
};

// Leaf L is the first child of its parent, its right sibling is full and its previous page
// on the level (the last child of the parent before) has room: L's entries go there.
TEST_F(CrvBTreeMergeTest, UnderfullFirstChildMergesIntoThePreviousPageUnderAnotherParent) {
  Int32 key = 0;
  // Ascending keys fill every page but the last; grow until the root's second child is an
  // inner page with at least two full leaves.
  for (;;) {
    Insert(key++);
    const TMergeTestPage root = View(Tree.RootPage);
    if (root.Leaf || root.Children.size() < 2) continue;
    const TMergeTestPage second = View(root.Children[1]);
    if (second.Leaf) continue;
    if (second.Children.size() >= 3) break;
  }
  const TMergeTestPage root = View(Tree.RootPage);
  const TMergeTestPage parent = View(root.Children[1]);
  const Int32 leafNo = parent.Children[0];
  const TMergeTestPage leaf = View(leafNo);
  ASSERT_NE(leaf.Prev, -1);
  const TMergeTestPage before = View(leaf.Prev);
  ASSERT_EQ(before.Keys.size(), leaf.Keys.size()) << "both full";
  ASSERT_EQ(View(leaf.Next).Keys.size(), leaf.Keys.size()) << "the right sibling is full";
  // The previous page (under the first parent) gives up most of its entries; it cannot
  // merge anywhere itself, its neighbours being full.
  for (std::size_t n = 0; n + 2 < before.Keys.size(); ++n) Delete(before.Keys[n]);
  const Int32 pagesBefore = Check();
  ASSERT_EQ(View(leaf.Prev).Keys.size(), 2u);
  // Then L goes below half: it fits into the previous page, and goes there.
  std::size_t deleted = 0;
  while (deleted < leaf.Keys.size() / 2 + 1 && View(leaf.Prev).Next == leafNo) Delete(leaf.Keys[deleted++]);
  ASSERT_EQ(View(leaf.Prev).Next, leaf.Next) << "L is gone from the level";
  EXPECT_FALSE(Store.Allocated.count(leafNo));
  EXPECT_GT(View(leaf.Prev).Keys.size(), 2u);
  EXPECT_EQ(View(leaf.Prev).Keys.size(), 2 + leaf.Keys.size() - deleted);
  EXPECT_EQ(View(leaf.Next).Prev, leaf.Prev);
  EXPECT_EQ(Check(), pagesBefore - 1);
  // Every key still found after the change of separators above.
  for (const auto& [k, d] : std::vector<std::pair<Int32, Word>>(Model.begin(), Model.end())) {
    Byte kb[4], db[2] = {static_cast<Byte>(d >> 8), static_cast<Byte>(d)};
    MergeTestKey(k, kb);
    TCrvKeyPath path;
    ASSERT_TRUE(Tree.Find(0, kb, db, true, path)) << k;
  }
  // And new keys between the two parents' ranges land in order.
  Insert(leaf.Keys.back() - 1, 2);
  Insert(leaf.Keys[0], 3);
  Check();
}

// Random inserts and deletes with merges in every direction keep the tree sound.
TEST_F(CrvBTreeMergeTest, RandomDeletesKeepTheTreeSound) {
  std::mt19937 random(20261215);
  std::vector<Int32> keys;
  for (Int32 k = 0; k < 1500; ++k) keys.push_back(k * 3);
  std::shuffle(keys.begin(), keys.end(), random);
  for (Int32 k : keys) Insert(k, static_cast<Word>(k % 7));
  Check();
  std::shuffle(keys.begin(), keys.end(), random);
  for (std::size_t n = 0; n < keys.size(); ++n) {
    Delete(keys[n], static_cast<Word>(keys[n] % 7));
    if (n % 50 == 0) {
      Check();
      if (::testing::Test::HasFailure()) return;
      Insert(keys[n], static_cast<Word>(keys[n] % 7));
      Delete(keys[n], static_cast<Word>(keys[n] % 7));
    }
  }
  EXPECT_EQ(Check(), 1);
}

// Equal keys are ordered by their data across leaves too: a first leaf that ends with data
// above the next leaf's first is refused.
TEST_F(CrvBTreeMergeTest, IntegrityCheckFollowsEqualKeysAcrossChildren) {
  for (Word d = 1; d <= 60; ++d) Insert(7, d);
  ASSERT_EQ(Check(), static_cast<Int32>(Store.Allocated.size()));
  const TMergeTestPage root = View(Tree.RootPage);
  ASSERT_FALSE(root.Leaf);
  ASSERT_GE(root.Children.size(), 2u);
  // The first leaf's last entry takes data larger than any: still in order inside the leaf.
  std::vector<Byte>& bytes = Store.Stored.at(root.Children[0]);
  Byte* d = bytes.data() + kCrvPageHeaderSize;
  const Int32 count = d[14] | d[15] << 8;
  Byte* last = d + TCrvBTreePage::kHeaderSize + (count - 1) * 6;
  last[4] = 0xFF;
  last[5] = 0xFF;
  // A fresh store over the same bytes, so that no cached page hides the change.
  TTestPageStore damaged{128, kCrvPageHeaderSize};
  damaged.Allocated = Store.Allocated;
  damaged.Stored = Store.Stored;
  TCrvBTree tree(&damaged, &KeyRef);
  tree.RootPage = Tree.RootPage;
  ExpectCrvError([&] { tree.CheckIntegrity(0); }, 20194,
                 fw::Format(u"Index integrity error. PageNo=%d EntryNo=%d - Native error: 20194", {Tree.RootPage, 1})
                     .c_str());
}

TEST_F(CrvBTreeMergeTest, ChildEntriesGoOnlyIntoInnerPages) {
  TCrvBTreePage page(&KeyRef, &Store);
  page.AddPage(0);
  page.InitRootLeaf();
  Byte key[4] = {}, data[4] = {};
  ExpectCrvError([&] { page.InsertChildEntry(0, key, data); }, 20020, u"Internal index error - Native error: 20020");
  ExpectCrvError([&] { page.RemoveChildEntry(0); }, 20024, u"Internal index error - Native error: 20024");
  page.SetLeaf(false);
  page.InsertChildEntry(0, key, data);
  EXPECT_EQ(page.GetCount(), 1);
  page.RemoveChildEntry(0);
  EXPECT_EQ(page.GetCount(), 0);
  page.SchedulePageFree(0);
}

// A page hands the tree's operations to its leaf or inner page controller by its leaf flag;
// started at the root, the inner page's controller chooses the child and the child's goes on.
TEST_F(CrvBTreeMergeTest, PagesHandOperationsToTheControllerOfTheirKind) {
  for (Int32 k = 10; k < 400; k += 2) Insert(k, static_cast<Word>(k + 1));
  Check();
  const TMergeTestPage rootView = View(Tree.RootPage);
  ASSERT_FALSE(rootView.Leaf);
  const Int32 depth = Tree.Depth(0);
  ASSERT_GE(depth, 2);

  TCrvBTreePage root(&KeyRef, &Store);
  root.LoadPage(0, Tree.RootPage);
  EXPECT_EQ(&root.Controller(), static_cast<TCrvBTreePageController*>(&root.NodeController));
  Byte key[4] = {}, data[2] = {};
  ASSERT_TRUE(root.Controller().GetFirstEntry(Tree, 0, key, data, 0));
  EXPECT_EQ(MergeTestRead32(key), 10);
  EXPECT_EQ(data[0] << 8 | data[1], 11);
  EXPECT_EQ(root.Page, nullptr) << "the descent lets go of the pages above the one it reads";

  // Find from the root: one level per page passed, with its entry count.
  root.LoadPage(0, Tree.RootPage);
  Byte wanted[4], wantedData[2] = {0, 251};
  MergeTestKey(250, wanted);
  TCrvKeyPath path;
  ASSERT_TRUE(root.Controller().FindEntry(Tree, 0, TCrvBTreeSearch{wanted, wantedData, true}, path));
  ASSERT_EQ(path.Depth, depth);
  EXPECT_EQ(path.Levels[0].PageNo, Tree.RootPage);
  EXPECT_EQ(path.Levels[0].EntryCount, static_cast<Int32>(rootView.Children.size()));
  Byte found[4];
  Tree.ReadEntry(0, path, found, nullptr);
  EXPECT_EQ(MergeTestRead32(found), 250);
  // A pair that is not there leaves no level behind.
  root.LoadPage(0, Tree.RootPage);
  wantedData[1] = 7;
  TCrvKeyPath missing;
  EXPECT_FALSE(root.Controller().FindEntry(Tree, 0, TCrvBTreeSearch{wanted, wantedData, true}, missing));
  EXPECT_EQ(missing.Depth, 0);

  // The walk to the last entry ends on a leaf, whose controller is the leaf kind, and
  // hands that leaf over.
  root.LoadPage(0, Tree.RootPage);
  std::unique_ptr<TCrvBTreePage> leaf;
  TCrvKeyPath last;
  ASSERT_TRUE(root.Controller().GoLast(Tree, 0, last, &leaf));
  ASSERT_TRUE(leaf);
  EXPECT_EQ(&leaf->Controller(), static_cast<TCrvBTreePageController*>(&leaf->LeafController));
  EXPECT_EQ(leaf->GetPageNo(), last.Levels[last.Depth - 1].PageNo);
  EXPECT_EQ(MergeTestRead32(leaf->EntryKey(leaf->GetCount() - 1)), 398);
  leaf.reset();

  // The kind follows the flag: a page made a leaf answers through the leaf controller.
  TCrvBTreePage page(&KeyRef, &Store);
  page.AddPage(0);
  page.InitRootLeaf();
  EXPECT_EQ(&page.Controller(), static_cast<TCrvBTreePageController*>(&page.LeafController));
  EXPECT_FALSE(page.Controller().GetFirstEntry(Tree, 0, key, data, 0)) << "an empty leaf has no first entry";
  page.SetLeaf(false);
  EXPECT_EQ(&page.Controller(), static_cast<TCrvBTreePageController*>(&page.NodeController));
  page.SchedulePageFree(0);
}

}  // namespace
}  // namespace crv::testing
