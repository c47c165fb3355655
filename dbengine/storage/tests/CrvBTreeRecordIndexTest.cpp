// The B-tree record index against an ordered model, through the table doubles of the
// foundation tests: records go in and out through a cursor, the index lives in a copying
// page store with small pages, and after every operation the tree passes its own
// integrity check, holds exactly the store's allocated pages, and (now and then) lists,
// numbers and seeks its records in the model's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/core/tests/CrvTableFixture.h"
#include "dbengine/storage/CrvBTreeRecordIndex.h"
#include "dbengine/storage/CrvMemoryEngine.h"
#include "dbengine/storage/tests/CrvTestPageStore.h"
#include "framework/os/tests/RoundBudget.h"

namespace crv::testing {
namespace {

// Fields: ID integer, NAME string(16), NUM integer. The index orders by NAME without
// regard to case (only its first 6 bytes are stored in the keys), then NUM descending,
// then record id.
struct Row {
  int ID = 0;
  std::optional<std::string> Name;
  std::optional<int> Num;
  TCrvRecordID RecordID;
};

std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// -1, 0, 1 over the first `columns` index columns; NULL before values, the descending
// column reversed (its NULLs last).
int CompareKey(const Row& a, const Row& b, int columns) {
  if (columns >= 1) {
    if (a.Name.has_value() != b.Name.has_value()) return a.Name ? 1 : -1;
    if (a.Name) {
      const int c = Lower(*a.Name).compare(Lower(*b.Name));
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  if (columns >= 2) {
    int c = 0;
    if (a.Num.has_value() != b.Num.has_value())
      c = a.Num ? 1 : -1;
    else if (a.Num && *a.Num != *b.Num)
      c = *a.Num < *b.Num ? -1 : 1;
    if (c != 0) return -c;
  }
  return 0;
}

bool Before(const Row& a, const Row& b) {
  const int c = CompareKey(a, b, 2);
  if (c != 0) return c < 0;
  if (a.RecordID.PageNo != b.RecordID.PageNo) return a.RecordID.PageNo < b.RecordID.PageNo;
  return a.RecordID.SlotNo < b.RecordID.SlotNo;
}

class CrvBTreeRecordIndexTest : public TTableFixture {
 protected:
  CrvBTreeRecordIndexTest() {
    RegisterBTreeRecordIndex();
    Database.PageManager = &Store;
  }

  void MakeTable(Int32 namePrefix = 6) {
    CreateTable({{"ID", adtInteger}, {"NAME", adtString, NameSize}, {"NUM", adtInteger}});
    AddNameNumIndex(namePrefix, 20);
    Cursor->SetIndexName(u"IX");
  }

  // The index "IX" on NAME (case-insensitive, its first namePrefix characters) and NUM
  // (descending, numSize as its indexed size), added to the table and applied.
  void AddNameNumIndex(Int32 namePrefix, Int32 numSize) {
    Table().IndexManager->TemporaryPageManager = &Store;
    TCrvIndexDef def;
    def.Name = "IX";
    def.SetColumnCount(2);
    def.GetColumn(0)->FieldName = u"NAME";
    def.GetColumn(0)->CaseInsensitive = true;
    def.GetColumn(0)->MaxIndexedSize = namePrefix;
    def.GetColumn(1)->FieldName = u"NUM";
    def.GetColumn(1)->Descending = true;
    def.GetColumn(1)->MaxIndexedSize = numSize;
    Cursor->AddIndex(def);
    Table().ApplyChanges(0, false);
  }

  TCrvBTreeRecordIndex& Index() {
    return static_cast<TCrvBTreeRecordIndex&>(*Table().IndexManager->GetIndex(IndexID(u"IX")));
  }

  void Fill(TTestCursor& c, const Row& row) {
    Set(c, 0, V(row.ID));
    Set(c, 1, row.Name ? V(row.Name->c_str()) : V());
    Set(c, 2, row.Num ? V(*row.Num) : V());
  }

  void Insert(Row row) {
    TTestCursor& c = *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Fill(c, row);
    c.PostRecord(true);
    row.RecordID = c.CurrentRecordID;
    Rows[row.ID] = row;
    Model.insert(row);
  }

  void Delete(int id) {
    const Row row = Rows.at(id);
    Cursor->CurrentRecordID = row.RecordID;
    Cursor->DeleteRecord();
    Model.erase(row);
    Rows.erase(id);
  }

  void Update(int id, const Row& changed) {
    Row row = Rows.at(id);
    TTestCursor& c = *Cursor;
    TCrvNavigationRecord nav;
    nav.RecordID = row.RecordID;
    nav.RecordBuffer = c.CurrentRecord;
    Table().RecordManager->GetRecord(0, nav);
    ASSERT_EQ(nav.Result, grrOK);
    std::vector<Byte> old(c.CurrentRecord, c.CurrentRecord + c.RecordBufferSize);
    c.EditOldBuffer = old.data();
    c.CurrentRecordID = row.RecordID;
    Row next = changed;
    next.ID = id;
    next.RecordID = row.RecordID;
    Fill(c, next);
    c.PostRecord(false);
    c.EditOldBuffer = nullptr;
    Model.erase(row);
    Model.insert(next);
    Rows[id] = next;
  }

  // The tree is sound and owns every page the store handed out.
  void CheckTree() {
    const Int32 pages = Index().CheckIntegrity(0);
    ASSERT_EQ(static_cast<std::size_t>(pages), Store.Allocated.size());
    ASSERT_EQ(Store.ChangedPageCount(0), 0);
  }

  std::vector<long long> ModelIDs(bool forward = true) {
    std::vector<long long> ids;
    for (const Row& r : Model) ids.push_back(r.ID);
    if (!forward) std::reverse(ids.begin(), ids.end());
    return ids;
  }

  void CheckOrder() {
    ASSERT_EQ(Walk(*Cursor), ModelIDs());
    ASSERT_EQ(Walk(*Cursor, grmPrior), ModelIDs(false));
  }

  // Record numbers of a few records both ways.
  void CheckRecordNumbers(std::mt19937& random) {
    if (Model.empty()) return;
    std::vector<Row> ordered(Model.begin(), Model.end());
    for (int k = 0; k < 5; ++k) {
      const std::size_t at = random() % ordered.size();
      TCrvRecordID id;
      Index().GetRecordIDByRecNo(0, id, static_cast<Int64>(at) + 1);
      ASSERT_EQ(id, ordered[at].RecordID);
      TCrvNavigationRecord nav;
      nav.RecordID = id;
      nav.RecordBuffer = Cursor->CurrentRecord;
      Table().RecordManager->GetRecord(0, nav);
      ASSERT_EQ(Index().GetRecNoOfRecord(0, id, Cursor->CurrentRecord), static_cast<Int64>(at) + 1);
    }
  }

  // Every comparison kind in both directions over one and two columns: the range scan
  // lists what the model says, in the scan's order.
  // compare: false only runs them (a damaged tree may answer anything but must stop).
  void CheckScans(const Row& probe, bool compare = true) {
    // The search values in a record buffer of their own.
    Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
    Fill(*Cursor, probe);
    std::vector<Byte> key(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
    for (int columns = 1; columns <= 2; ++columns)
      for (int kind = 1; kind <= 5; ++kind)
        for (bool forward : {true, false}) {
          TCrvScanSearchCondition condition(true);
          condition.ScanKind = static_cast<TCrvScanKind>(kind);
          condition.KeyBuffer = key.data();
          condition.KeyFieldCount = columns;
          condition.IndexID = IndexID(u"IX");
          std::vector<TCrvRecordID> expected;
          for (const Row& r : Model) {
            const int c = CompareKey(r, probe, columns);
            const bool holds = kind == 1 ? c == 0 : kind == 2 ? c < 0 : kind == 3 ? c > 0 : kind == 4 ? c <= 0 : c >= 0;
            if (holds) expected.push_back(r.RecordID);
          }
          if (!forward) std::reverse(expected.begin(), expected.end());
          std::vector<TCrvRecordID> scanned;
          std::unique_ptr<TCrvScanPosition> position(Index().CreateScanPosition());
          TCrvRecordID id;
          bool first = true;
          while (Index().GetNextScanRecord(0, first, position.get(), id, nullptr, nullptr, condition, forward)) {
            first = false;
            scanned.push_back(id);
            if (scanned.size() > Model.size()) break;
          }
          if (!compare) continue;
          ASSERT_EQ(scanned, expected) << "kind " << kind << " columns " << columns << " forward " << forward;
          const Int64 estimate = Index().CountKeysInRange(0, &condition, nullptr, static_cast<Int64>(Model.size()));
          ASSERT_GE(estimate, 0);
          ASSERT_LE(estimate, static_cast<Int64>(Model.size()));
          if (kind == 1 && !expected.empty()) {
            // An equality counts what the range from the key to the key counts, whether its
            // run ends in the leaf of its first entry or goes on beyond it.
            TCrvScanSearchCondition from(true), to(true);
            for (TCrvScanSearchCondition* bound : {&from, &to}) {
              bound->KeyBuffer = key.data();
              bound->KeyFieldCount = columns;
              bound->IndexID = condition.IndexID;
            }
            from.ScanKind = skGreaterOrEqual;
            to.ScanKind = skLessOrEqual;
            ASSERT_EQ(estimate, Index().CountKeysInRange(0, &from, &to, static_cast<Int64>(Model.size())))
                << "columns " << columns;
          }
        }
  }

  Row RandomRow(std::mt19937& random) {
    static const char kLetters[] = "abAB";
    Row row;
    const int length = static_cast<int>(random() % 10);
    if (length > 0) {
      // Long names share their first letters, so that the stored prefixes tie often.
      std::string name = LongNames ? std::string(11, 'a') : std::string();
      for (int i = 0; i < length; ++i) name += kLetters[random() % 4];
      if (name.size() > 16) name.resize(16);
      row.Name = name;
    }
    if (random() % 8 != 0) row.Num = static_cast<int>(random() % 7) - 3;
    return row;
  }

  void RunRandomOperations(unsigned seed, int steps, Int32 namePrefix = 6);

  bool LongNames = false;
  Int32 NameSize = 16;

  TTestPageStore Store{256, kCrvPageHeaderSize};
  std::set<Row, decltype(&Before)> Model{&Before};
  std::map<int, Row> Rows;
};

TEST_F(CrvBTreeRecordIndexTest, RandomOperationsMatchTheOrderedModel) { RunRandomOperations(20261212, 2000); }

// Stores that keep their pages in memory have no page header.
TEST_F(CrvBTreeRecordIndexTest, RandomOperationsOnPagesWithoutHeader) {
  Store.Resize(200, 0);
  RunRandomOperations(77, 800);
}

// A prefix of 15 of NAME's 17 bytes makes the stored column (null flag, prefix, zero tail)
// exactly as long as the whole one: the index must still know that equal stored keys may
// hold different names.
TEST_F(CrvBTreeRecordIndexTest, RandomOperationsWithAPrefixAsLongAsTheWholeKey) {
  LongNames = true;
  RunRandomOperations(4242, 1200, 15);
}

// Keys longer than the room a seek keeps on the stack for its key.
TEST_F(CrvBTreeRecordIndexTest, RandomOperationsWithKeysLongerThanUsual) {
  Store.Resize(2048, kCrvPageHeaderSize);
  NameSize = 300;
  RunRandomOperations(9001, 600, 300);
  EXPECT_GT(Index().KeyRef->KeySize, 256);
}

void CrvBTreeRecordIndexTest::RunRandomOperations(unsigned seed, int steps, Int32 namePrefix) {
  MakeTable(namePrefix);
  std::mt19937 random(seed);
  int nextID = 1;
  Int32 deepest = 0;
  // Up to steps operations, as many as fit in the time; the floor (a third of them, 400 at
  // least) grows the tree past its third level and then churns it.
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(2), std::min(steps, std::max(steps / 3, 400)), steps);
  while (rounds.Next()) {
    const int step = rounds.Round();
    const unsigned dice = random() % 10;
    // The table grows to a few hundred rows (a tree of four levels in these small pages),
    // then inserts, deletes and updates keep it there.
    const bool grow = Rows.size() < 250 ? dice < 7 : dice < 4;
    if (Rows.empty() || grow) {
      Row row = RandomRow(random);
      row.ID = nextID++;
      Insert(row);
    } else {
      auto it = Rows.begin();
      std::advance(it, static_cast<long>(random() % Rows.size()));
      if (dice < 8)
        Delete(it->first);
      else
        Update(it->first, RandomRow(random));
    }
    ASSERT_NO_FATAL_FAILURE(CheckTree()) << "step " << step;
    TCrvBTree tree(&Store, Index().KeyRef.get());
    tree.RootPage = Index().IndexDef->RootPage;
    deepest = std::max(deepest, tree.Depth(0));
    if (step % 150 == 0) {
      ASSERT_NO_FATAL_FAILURE(CheckOrder()) << "step " << step;
      ASSERT_NO_FATAL_FAILURE(CheckRecordNumbers(random));
      ASSERT_NO_FATAL_FAILURE(CheckScans(RandomRow(random)));
    }
  }
  EXPECT_GE(deepest, 3);  // splits reached the root more than once
  ASSERT_NO_FATAL_FAILURE(CheckOrder());

  // Emptying the table merges every page away and collapses the root.
  while (!Rows.empty()) {
    Delete(Rows.begin()->first);
    ASSERT_NO_FATAL_FAILURE(CheckTree());
  }
  EXPECT_EQ(Store.Allocated.size(), 1u);
  EXPECT_EQ(Walk(*Cursor), std::vector<long long>{});
}

TEST_F(CrvBTreeRecordIndexTest, IndexBuiltOverExistingRowsAndRebuilt) {
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  std::mt19937 random(7);
  for (int i = 1; i <= 300; ++i) {
    Row row = RandomRow(random);
    row.ID = i;
    TTestCursor& c = *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Fill(c, row);
    c.PostRecord(true);
    row.RecordID = c.CurrentRecordID;
    Model.insert(row);
    Rows[i] = row;
  }
  AddNameNumIndex(6, 0);
  Cursor->SetIndexName(u"IX");
  CheckTree();
  CheckOrder();

  Index().RebuildIndex(Cursor);
  Table().ApplyChanges(0, false);
  CheckTree();
  CheckOrder();

  Index().EmptyIndex(0);
  Table().ApplyChanges(0, false);
  CheckTree();
  EXPECT_EQ(Store.Allocated.size(), 1u);
}

TEST_F(CrvBTreeRecordIndexTest, NavigationEndsAndVanishedRecords) {
  MakeTable();
  for (int i = 1; i <= 40; ++i) {
    Row row;
    row.ID = i;
    row.Name = std::string(1, static_cast<char>('a' + i % 5)) + std::to_string(100 + i);
    row.Num = i;
    Insert(row);
  }
  TCrvIndex& index = Index();
  std::vector<Byte> buffer(static_cast<std::size_t>(Cursor->RecordBufferSize));
  TCrvNavigationRecord nav;
  nav.RecordBuffer = buffer.data();
  nav.Mode = grmCurrent;
  EXPECT_EQ(Raised([&] { index.GetRecord(0, nav, 0, nullptr); }).NativeError, 20053);

  // Past the last entry: result 2 and the end flag; prior from there is the last entry.
  const Row last = *Model.rbegin();
  nav.RecordID = last.RecordID;
  Table().RecordManager->GetRecord(0, nav);
  ASSERT_EQ(nav.Result, grrOK);
  nav.Mode = grmNext;
  index.GetRecord(0, nav, 0, nullptr);
  EXPECT_EQ(nav.Result, grrEof);
  EXPECT_TRUE(nav.Eof);
  nav.Mode = grmPrior;
  index.GetRecord(0, nav, 0, nullptr);
  EXPECT_EQ(nav.Result, grrOK);
  EXPECT_EQ(nav.RecordID, last.RecordID);

  // A record another cursor deleted is not found; the nearest key goes on from its key.
  auto it = Model.begin();
  std::advance(it, 10);
  const Row gone = *it;
  const Row after = *std::next(it);
  TCrvNavigationRecord read;
  read.RecordID = gone.RecordID;
  read.RecordBuffer = buffer.data();
  Table().RecordManager->GetRecord(0, read);
  Delete(gone.ID);
  nav = TCrvNavigationRecord{};
  nav.RecordBuffer = buffer.data();
  nav.RecordID = gone.RecordID;
  nav.Mode = grmNext;
  index.GetRecord(0, nav, 0, nullptr);
  EXPECT_EQ(nav.Result, grrNotFound);
  index.GetRecordNearKey(0, nav, 0, nullptr);
  EXPECT_EQ(nav.Result, grrOK);
  EXPECT_EQ(nav.RecordID, after.RecordID);

  EXPECT_EQ(Raised([&] { index.GetRecordIDByRecNo(0, nav.RecordID, 41); }).NativeError, 20075);
  TCrvRecordID first;
  index.GetRecordIDByRecNo(0, first, 1);
  EXPECT_EQ(first, Model.begin()->RecordID);
}

// Steps through a position cache read what steps without one read: walks of either
// direction, turning back at the ends and in the middle, and a step from a record the cache
// does not stand on.
TEST_F(CrvBTreeRecordIndexTest, StepsThroughAPositionCacheReadWhatUncachedStepsRead) {
  MakeTable();
  for (int i = 1; i <= 60; ++i) {
    Row row;
    row.ID = i;
    row.Name = std::string(1, static_cast<char>('a' + i % 4)) + std::to_string(100 + i % 9);
    row.Num = i % 3 == 0 ? std::optional<int>() : std::optional<int>(i % 5);
    Insert(row);
  }
  TCrvBTreeRecordIndex& index = Index();
  const std::vector<Row> order(Model.begin(), Model.end());
  const long n = static_cast<long>(order.size());
  // Moves: +1 next, -1 prior, 0 a step from another record (the cache stands elsewhere).
  std::vector<std::vector<int>> cases = {
      std::vector<int>(static_cast<std::size_t>(n + 2), 1),
      std::vector<int>(static_cast<std::size_t>(n + 2), -1),
      {1, 1, 1, -1, -1, 1, 0, 1, 1, -1},
  };
  // Forward past the end, then back from the last record.
  std::vector<int> turn(static_cast<std::size_t>(n + 1), 1);
  turn.insert(turn.end(), {-1, -1, 1});
  cases.push_back(turn);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<Byte> cachedBuffer(static_cast<std::size_t>(Cursor->RecordBufferSize)),
        plainBuffer(cachedBuffer.size());
    TCrvIndexPositionCache cache;
    TCrvNavigationRecord cached, plain;
    cached.RecordBuffer = cachedBuffer.data();
    plain.RecordBuffer = plainBuffer.data();
    // Both stand on the record at position i: its id, its values in the buffer (a step
    // from a record the cache does not know finds it by them).
    auto standOn = [&](long i) {
      for (TCrvNavigationRecord* nav : {&cached, &plain}) {
        nav->Mode = grmCurrent;
        nav->Bof = nav->Eof = false;
        nav->RecordID = order[static_cast<std::size_t>(i)].RecordID;
        Table().RecordManager->GetRecord(0, *nav);
        ASSERT_EQ(nav->Result, grrOK);
      }
    };
    // The walk forward starts before the first, the one backward after the last record;
    // the mixed one in the middle.
    const bool backward = cases[c].front() < 0;
    long at = c == 2 ? n / 2 : backward ? n : -1;
    if (c == 2) {
      standOn(at);
    } else {
      cached.Bof = plain.Bof = !backward;
      cached.Eof = plain.Eof = backward;
    }
    for (std::size_t step = 0; step < cases[c].size(); ++step) {
      int move = cases[c][step];
      if (move == 0) {
        // Elsewhere: two records on, read without the cache.
        at = std::min(at + 2, n - 1);
        standOn(at);
        move = 1;
      }
      cached.Mode = plain.Mode = move > 0 ? grmNext : grmPrior;
      index.GetRecord(0, cached, 0, &cache);
      index.GetRecord(0, plain, 0, nullptr);
      ASSERT_EQ(cached.Result, plain.Result) << c << " " << step;
      at += move;
      if (at < 0 || at >= n) {
        EXPECT_EQ(plain.Result, at < 0 ? grrBof : grrEof) << c << " " << step;
        // Steps go on from the record at that end, as a cursor's do.
        at = at < 0 ? 0 : n - 1;
        standOn(at);
        continue;
      }
      ASSERT_EQ(plain.Result, grrOK) << c << " " << step;
      EXPECT_EQ(plain.RecordID, order[static_cast<std::size_t>(at)].RecordID) << c << " " << step;
      EXPECT_EQ(cached.RecordID, plain.RecordID) << c << " " << step;
      EXPECT_EQ(cachedBuffer, plainBuffer) << c << " " << step;
    }
  }
}

TEST_F(CrvBTreeRecordIndexTest, UniqueChecksAndKeyPathsAndCursorCache) {
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  Table().IndexManager->TemporaryPageManager = &Store;
  TCrvIndexDef def;
  def.Name = "UX";
  def.Unique = true;
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = u"NAME";
  def.GetColumn(0)->MaxIndexedSize = 4;
  Cursor->AddIndex(def);
  Table().ApplyChanges(0, false);
  auto& index = static_cast<TCrvBTreeRecordIndex&>(*Table().IndexManager->GetIndex(IndexID(u"UX")));
  for (int i = 0; i < 200; ++i) {
    Row row;
    row.ID = i;
    row.Name = "name" + std::to_string(1000 + i);
    row.Num = i;
    Insert(row);
  }

  std::vector<Byte> probe(static_cast<std::size_t>(Cursor->RecordBufferSize));
  Cursor->InitRecordBuffer(probe.data(), false);
  TCrvVariant value(bdtUnknown);
  // Same 4-byte prefix as every key: only the whole values tell them apart.
  value.SetAsAnsiString("name1005");
  Cursor->SetFieldValue(value, 1, probe.data(), true);
  EXPECT_FALSE(index.CheckUniqueKey(0, probe.data()));
  value.SetAsAnsiString("name1005x");
  Cursor->SetFieldValue(value, 1, probe.data(), true);
  EXPECT_TRUE(index.CheckUniqueKey(0, probe.data()));
  value.SetAsAnsiString("name");
  Cursor->SetFieldValue(value, 1, probe.data(), true);
  EXPECT_TRUE(index.CheckUniqueKey(0, probe.data()));

  // Key paths: approximate positions come back as the same record ids.
  Int32 perPage = 0, remainder = 0;
  index.GetEntriesPerPage(perPage, remainder);
  EXPECT_EQ(perPage, (256 - 40) / (index.KeyRef->KeySize + 4));
  TCrvKeyPath previous;
  bool havePrevious = false;
  for (const auto& [id, row] : Rows) {
    TCrvNavigationRecord nav;
    nav.RecordID = row.RecordID;
    nav.RecordBuffer = Cursor->CurrentRecord;
    Table().RecordManager->GetRecord(0, nav);
    TCrvKeyPath path;
    ASSERT_TRUE(index.FindRecordKeyPath(0, row.RecordID, &path, Cursor->CurrentRecord));
    TCrvKeyPath back;
    back.SetApproximatePosition(path.GetApproximatePosition(perPage), perPage);
    TCrvRecordID found;
    index.GetRecordIDAtKeyPath(0, &back, found);
    EXPECT_EQ(found, row.RecordID);
    if (havePrevious) {
      EXPECT_EQ(index.CompareKeyPaths(&previous, &path), -1);  // names ascend with id
    }
    previous = path;
    havePrevious = true;
  }
  EXPECT_EQ(Raised([&] { index.CompareKeyPaths(nullptr, &previous); }).NativeError, 10384);
}

// Two records' keys compare as the index orders them (the model's order), over one or
// both columns, whether the whole key is short or longer than a key usually is.
TEST_F(CrvBTreeRecordIndexTest, TwoRecordsCompareInTheIndexOrderForKeysOfEverySize) {
  for (Int32 nameSize : {16, 400}) {
    SCOPED_TRACE(nameSize);
    TableName = nameSize == 16 ? u"ShortKeys" : u"LongKeys";
    CreateTable({{"ID", adtInteger}, {"NAME", adtString, nameSize}, {"NUM", adtInteger}});
    AddNameNumIndex(6, 20);
    TCrvBTreeRecordIndex& index = Index();
    // The short key is made on the stack, the long one on the heap.
    EXPECT_EQ(index.KeyRef->FullKeySize > 256, nameSize == 400);
    const std::string tail(nameSize == 16 ? 10 : 380, 'x');
    std::vector<Row> rows;
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("abc"), std::optional<std::string>("ABC"),
          std::optional<std::string>("abd"), std::optional<std::string>(tail + "a"),
          std::optional<std::string>(tail + "B")})
      for (const std::optional<int>& num : {std::optional<int>(), std::optional<int>(1), std::optional<int>(2)}) {
        Row row;
        row.ID = static_cast<int>(rows.size());
        row.Name = name;
        row.Num = num;
        rows.push_back(row);
      }
    std::vector<std::vector<Byte>> records;
    for (const Row& row : rows) {
      Cursor->InitRecordBuffer(Cursor->CurrentRecord, true);
      Fill(*Cursor, row);
      records.emplace_back(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
    }
    for (std::size_t a = 0; a < rows.size(); ++a)
      for (std::size_t b = 0; b < rows.size(); ++b)
        for (int columns : {1, 2}) {
          const int got = index.CompareKeys(records[a].data(), records[b].data(), columns);
          EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, CompareKey(rows[a], rows[b], columns))
              << a << " against " << b << " over " << columns;
        }
  }
}

// Every key present in a unique index, over a tree of several levels, is seen as taken by
// the index itself (no constraint in front): ascending, descending, case-blind prefixes
// and two columns.
TEST_F(CrvBTreeRecordIndexTest, UniqueIndexFindsEveryPresentKey) {
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  Table().IndexManager->TemporaryPageManager = &Store;
  struct Case {
    const char* Name;
    const char16_t* WideName;
    std::vector<const char16_t*> Fields;
    bool Descending;
  };
  const std::vector<Case> cases = {{"UNUM", u"UNUM", {u"NUM"}, false},
                                   {"UNUMDESC", u"UNUMDESC", {u"NUM"}, true},
                                   {"UNAME", u"UNAME", {u"NAME"}, false},
                                   {"UNAMENUM", u"UNAMENUM", {u"NAME", u"NUM"}, true}};
  for (const Case& k : cases) {
    TCrvIndexDef def;
    def.Name = k.Name;
    def.Unique = true;
    def.SetColumnCount(static_cast<Int32>(k.Fields.size()));
    for (std::size_t i = 0; i < k.Fields.size(); ++i) {
      def.GetColumn(static_cast<Int32>(i))->FieldName = k.Fields[i];
      def.GetColumn(static_cast<Int32>(i))->Descending = k.Descending;
      def.GetColumn(static_cast<Int32>(i))->CaseInsensitive = true;
      def.GetColumn(static_cast<Int32>(i))->MaxIndexedSize = 6;
    }
    Cursor->AddIndex(def);
  }
  Table().ApplyChanges(0, false);
  for (int i = 0; i < 300; ++i) {
    Row row;
    row.ID = i;
    row.Name = "Name" + std::to_string(1000 + (i * 7) % 300);
    row.Num = (i * 13) % 300 - 150;
    Insert(row);
  }

  std::vector<Byte> probe(static_cast<std::size_t>(Cursor->RecordBufferSize));
  auto fill = [&](const std::string& name, int num) {
    Cursor->InitRecordBuffer(probe.data(), false);
    TCrvVariant text(bdtUnknown), number(bdtUnknown);
    text.SetAsAnsiString(name);
    Cursor->SetFieldValue(text, 1, probe.data(), true);
    number.SetAsLargeInt(num);
    Cursor->SetFieldValue(number, 2, probe.data(), true);
  };
  for (const Case& k : cases) {
    auto& index = static_cast<TCrvBTreeRecordIndex&>(
        *Table().IndexManager->GetIndex(IndexID(k.WideName)));
    ASSERT_GT(index.CheckIntegrity(0), 2) << k.Name;  // more than a root page
    for (const auto& [id, row] : Rows) {
      fill(Lower(*row.Name), *row.Num);  // the index does not mind the case
      EXPECT_FALSE(index.CheckUniqueKey(0, probe.data())) << k.Name << " row " << id;
    }
    fill("name0999", 999);
    EXPECT_TRUE(index.CheckUniqueKey(0, probe.data())) << k.Name;
  }
}

// Damaged pages (seeded byte changes in the stored pages) give engine errors or answers,
// never an overrun or an endless walk.
TEST_F(CrvBTreeRecordIndexTest, DamagedPagesAreRefusedCleanly) {
  Store.MaxCachedPages = 0;  // every read comes from the store
  MakeTable();
  std::mt19937 random(99);
  for (int i = 1; i <= 150; ++i) {
    Row row = RandomRow(random);
    row.ID = i;
    Insert(row);
  }
  const auto pristine = Store.Stored;
  const Int32 indexID = IndexID(u"IX");
  std::vector<Byte> buffer(static_cast<std::size_t>(Cursor->RecordBufferSize));
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    Store.Stored = pristine;
    for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
      auto it = Store.Stored.begin();
      std::advance(it, static_cast<long>(random() % Store.Stored.size()));
      std::vector<Byte>& page = it->second;
      // Mostly the index page header, sometimes the entries.
      const std::size_t at = kCrvPageHeaderSize + (random() % 3 == 0 ? random() % (page.size() - kCrvPageHeaderSize)
                                                                      : random() % 18);
      page[at] = static_cast<Byte>(random());
    }
    try {
      TCrvBTreeRecordIndex& index = Index();
      index.CheckIntegrity(0);
      TCrvNavigationRecord nav;
      nav.RecordBuffer = buffer.data();
      nav.Bof = true;
      nav.Mode = grmNext;
      nav.IndexID = indexID;
      for (std::size_t steps = 0; steps <= 2 * Rows.size(); ++steps) {
        index.GetRecord(0, nav, 0, nullptr);
        if (nav.Result != grrOK) break;
      }
      for (const auto& [id, row] : Rows) {
        TCrvNavigationRecord read;
        read.RecordID = row.RecordID;
        read.RecordBuffer = buffer.data();
        Table().RecordManager->GetRecord(0, read);
        index.GetRecNoOfRecord(0, row.RecordID, buffer.data());
      }
      CheckScans(RandomRow(random), false);
    } catch (const ECrvException&) {
      ++refused;
    }
    Store.RollbackSessionPages(0);
  }
  EXPECT_GT(refused, 50);
}

// An index on one integer column is searched from where the key's value lies between a
// page's first and last values: whatever the spread of the values (without gaps, with
// even and uneven gaps, in clusters, repeated, at the ends of the range, NULL), a seek of
// every kind both ways stands where the ordered model says.
constexpr Int32 kIntMin = std::numeric_limits<Int32>::min(), kIntMax = std::numeric_limits<Int32>::max();
struct TIntegerSpread {
  const char* Name;
  std::optional<Int32> (*Value)(int);
};
const TIntegerSpread kIntegerSpreads[] = {
    {"counted up", [](int i) { return std::optional<Int32>(i + 1); }},
    {"every thousandth", [](int i) { return std::optional<Int32>(i * 1000 - 250000); }},
    {"clusters far apart", [](int i) { return std::optional<Int32>((i / 50) * 10000000 + i % 50); }},
    {"cubes", [](int i) { return std::optional<Int32>((i - 300) * (i - 300) * (i - 300)); }},
    {"repeated", [](int i) { return std::optional<Int32>((i * 7919) % 23); }},
    {"ends of the range",
     [](int i) {
       return std::optional<Int32>(i % 3 == 0 ? kIntMin + i : (i % 3 == 1 ? kIntMax - i : (i % 5) - 2));
     }},
    {"with NULLs", [](int i) { return i % 9 == 0 ? std::optional<Int32>() : std::optional<Int32>(i * 3); }},
};

class CrvBTreeIntegerSeekTest : public CrvBTreeRecordIndexTest, public ::testing::WithParamInterface<int> {};

TEST_P(CrvBTreeIntegerSeekTest, IntegerKeysOfEverySpreadAreSoughtExactly) {
  const TIntegerSpread& spread = kIntegerSpreads[GetParam()];
  SCOPED_TRACE(spread.Name);
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  Table().IndexManager->TemporaryPageManager = &Store;
  TCrvIndexDef def;
  def.Name = "INUM";
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = u"NUM";
  Cursor->AddIndex(def);
  Table().ApplyChanges(0, false);
  // In scattered order, so that pages split everywhere.
  std::vector<int> order(600);
  for (int i = 0; i < 600; ++i) order[static_cast<std::size_t>(i)] = (i * 271) % 600;
  std::vector<std::pair<std::optional<Int32>, TCrvRecordID>> entries;
  for (const int i : order) {
    Row row;
    row.ID = i + 1;
    row.Name = "x";
    row.Num = spread.Value(i);
    Insert(row);
    entries.emplace_back(row.Num, Rows.at(row.ID).RecordID);
  }
  // The index's order: NULL first, then by value, equal values by record id.
  auto before = [](const std::pair<std::optional<Int32>, TCrvRecordID>& a,
                   const std::pair<std::optional<Int32>, TCrvRecordID>& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second.PageNo != b.second.PageNo) return a.second.PageNo < b.second.PageNo;
    return a.second.SlotNo < b.second.SlotNo;
  };
  std::sort(entries.begin(), entries.end(), before);
  auto& index = static_cast<TCrvBTreeRecordIndex&>(*Table().IndexManager->GetIndex(IndexID(u"INUM")));
  ASSERT_TRUE(index.KeyRef->OneAscendingInteger());
  TCrvBTree tree(&Store, index.KeyRef.get());
  tree.RootPage = index.IndexDef->RootPage;
  ASSERT_GE(tree.Depth(0), 2);

  std::set<std::optional<Int32>> probes = {std::nullopt, kIntMin, kIntMin + 1, kIntMax - 1, kIntMax, -1, 0, 1};
  for (const auto& [value, id] : entries) {
    if (!value) continue;
    probes.insert(value);
    if (*value > kIntMin) probes.insert(*value - 1);
    if (*value < kIntMax) probes.insert(*value + 1);
  }
  std::vector<Byte> key(static_cast<std::size_t>(index.KeyRef->KeySize));
  for (const std::optional<Int32>& probe : probes) {
    std::fill(key.begin(), key.end(), 0);
    if (probe)
      std::memcpy(key.data() + 1, &*probe, sizeof(Int32));
    else
      key[0] = 1;
    // kind: 1 equal, 2 less, 3 greater, 4 at most, 5 at least.
    for (const Int32 kind : {1, 2, 3, 4, 5})
      for (const bool forward : {true, false}) {
        auto satisfies = [&](const std::optional<Int32>& v) {
          switch (kind) {
            case 1: return v == probe;
            case 2: return v < probe;
            case 3: return v > probe;
            case 4: return v <= probe;
            default: return v >= probe;
          }
        };
        // The model's first (forward) or last (backward) entry that satisfies the kind.
        std::optional<std::size_t> want;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const std::size_t at = forward ? i : entries.size() - 1 - i;
          if (satisfies(entries[at].first)) {
            want = at;
            break;
          }
        }
        TCrvKeyPath path;
        const bool found = tree.Seek(0, forward, kind, key.data(), path);
        ASSERT_EQ(found, want.has_value()) << (probe ? *probe : -999) << " kind " << kind << " " << forward;
        if (!found) continue;
        Byte data[kCrvRecordIDSize];
        tree.ReadEntry(0, path, nullptr, data);
        const TCrvRecordID got = ReadRecordID(data);
        EXPECT_EQ(got.PageNo, entries[*want].second.PageNo) << (probe ? *probe : -999) << " kind " << kind;
        EXPECT_EQ(got.SlotNo, entries[*want].second.SlotNo) << (probe ? *probe : -999) << " kind " << kind;
      }
  }
}
INSTANTIATE_TEST_SUITE_P(Spreads, CrvBTreeIntegerSeekTest,
                         ::testing::Range(0, static_cast<int>(std::size(kIntegerSpreads))));

// A session's temporary index made for an order, and a key range over it, read through the
// table data's navigation and search.
TEST_F(CrvBTreeRecordIndexTest, TemporaryIndexAndRangeThroughTheCursor) {
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  Table().IndexManager->TemporaryPageManager = &Store;
  std::vector<std::pair<int, int>> rows;  // (NUM, ID) in insertion order
  for (int i = 1; i <= 200; ++i) {
    const int num = (i * 7) % 17;
    TTableFixture::Insert({V(i), V("x"), V(num)});
    rows.emplace_back(num, i);
  }
  // Ordered by the index's name: every record shows (an order by field names would show
  // one record per distinct key).
  UnicodeString name;
  bool created = false;
  Cursor->FindOrCreateIndexForFields(Strings({u"NUM"}), Strings({u"DESC"}), name, created, Strings({u""}));
  EXPECT_TRUE(created);
  Cursor->SetIndexName(name);
  ASSERT_TRUE(Table().IndexManager->IndexDefs->GetItem(0)->Temporary);
  // NUM descending, equal keys in record id (insertion) order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<long long> expected;
  for (const auto& [num, id] : rows) expected.push_back(id);
  EXPECT_EQ(Walk(*Cursor), expected);

  std::vector<Byte> start(static_cast<std::size_t>(Cursor->KeyBufferSize)), end(start.size());
  Cursor->InitKeyBuffer(start.data());
  Cursor->InitKeyBuffer(end.data());
  TCrvVariant value(bdtUnknown);
  value.SetAsInteger(10);
  Cursor->SetFieldValue(value, 2, start.data(), true);
  value.SetAsInteger(5);
  Cursor->SetFieldValue(value, 2, end.data(), true);
  Cursor->SetRange(start.data(), end.data(), false, false, 1, 1);
  std::vector<long long> inRange;
  for (const auto& [num, id] : rows)
    if (num <= 10 && num >= 5) inRange.push_back(id);
  EXPECT_EQ(Walk(*Cursor), inRange);
  std::reverse(inRange.begin(), inRange.end());
  EXPECT_EQ(Walk(*Cursor, grmPrior), inRange);
  EXPECT_EQ(Cursor->GetRecordCount(), static_cast<Int64>(inRange.size()));
  Cursor->CancelRange();
}

// Runs of equal keys of every length around a leaf's size (and names whose stored prefixes
// tie while the whole names differ), sought by every comparison kind both ways over one and
// two columns: a scan from its seek, and one going on from any record of its rows (as a
// scan resumed at the record it last found), lists exactly the model's rows in order.
TEST_F(CrvBTreeRecordIndexTest, ScansEndWhereTheirRunsOfEqualKeysEnd) {
  MakeTable();
  std::vector<Row> rows;
  const std::vector<std::pair<std::string, int>> runs = {
      {"c", 1},         {"d", 2},         {"e", 3},         {"f", 5},       {"g", 9},      {"h", 14},
      {"i", 23},        {"prefixA", 4},   {"PREFIXb", 6},   {"prefixc", 1}, {"prefix", 3}, {"prefixAB", 7},
      {"zzzzzzzzz", 2}, {"zzzzzzzzy", 11}};
  for (const auto& [name, length] : runs)
    for (int i = 0; i < length; ++i) {
      Row row;
      row.Name = name;
      if (i % 4 != 3) row.Num = i % 3;  // ties on both columns too, and NULLs
      rows.push_back(row);
    }
  std::mt19937 random(515);
  std::shuffle(rows.begin(), rows.end(), random);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].ID = static_cast<int>(i) + 1;
    Insert(rows[i]);
  }
  ASSERT_NO_FATAL_FAILURE(CheckTree());
  TCrvBTree tree(&Store, Index().KeyRef.get());
  tree.RootPage = Index().IndexDef->RootPage;
  ASSERT_GE(tree.Depth(0), 3);

  std::vector<Row> probes;
  for (const char* name : {"a", "c", "d", "e", "f", "g", "h", "I", "ii", "prefix", "prefixa", "prefixB", "prefixab",
                           "prefixabc", "zzzzzzzzy", "zzzzzzzzz", "zzzzzzzzzz"})
    for (std::optional<int> num : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1)}) {
      Row probe;
      probe.Name = name;
      probe.Num = num;
      probes.push_back(probe);
    }
  auto scan = [&](const TCrvScanSearchCondition& condition, bool forward, const Row* from) {
    std::vector<TCrvRecordID> ids;
    std::unique_ptr<TCrvScanPosition> position(Index().CreateScanPosition());
    bool first = true;
    if (from) {
      // Goes on after the record, from its place in the index.
      TCrvNavigationRecord nav;
      nav.RecordID = from->RecordID;
      nav.RecordBuffer = Cursor->CurrentRecord;
      Table().RecordManager->GetRecord(0, nav);
      EXPECT_EQ(nav.Result, grrOK);
      EXPECT_TRUE(Index().FindRecordKeyPath(0, from->RecordID, &position->KeyPath, Cursor->CurrentRecord));
      position->Started = true;
      first = false;
    }
    TCrvRecordID id;
    while (Index().GetNextScanRecord(0, first, position.get(), id, nullptr, nullptr, condition, forward)) {
      first = false;
      ids.push_back(id);
      if (ids.size() > Model.size()) break;
    }
    return ids;
  };
  for (const Row& probe : probes) {
    Cursor->InitRecordBuffer(Cursor->CurrentRecord, false);
    Fill(*Cursor, probe);
    std::vector<Byte> key(Cursor->CurrentRecord, Cursor->CurrentRecord + Cursor->RecordBufferSize);
    for (int columns = 1; columns <= 2; ++columns)
      for (int kind = 1; kind <= 5; ++kind)
        for (bool forward : {true, false}) {
          SCOPED_TRACE(::testing::Message() << (probe.Name ? *probe.Name : "null") << "/"
                                          << (probe.Num ? std::to_string(*probe.Num) : "null") << " kind " << kind
                                          << " columns " << columns << " forward " << forward);
          TCrvScanSearchCondition condition(true);
          condition.ScanKind = static_cast<TCrvScanKind>(kind);
          condition.KeyBuffer = key.data();
          condition.KeyFieldCount = columns;
          condition.IndexID = IndexID(u"IX");
          std::vector<Row> expected;
          for (const Row& r : Model) {
            const int c = CompareKey(r, probe, columns);
            if (kind == 1 ? c == 0 : kind == 2 ? c < 0 : kind == 3 ? c > 0 : kind == 4 ? c <= 0 : c >= 0)
              expected.push_back(r);
          }
          if (!forward) std::reverse(expected.begin(), expected.end());
          std::vector<TCrvRecordID> ids;
          for (const Row& r : expected) ids.push_back(r.RecordID);
          ASSERT_EQ(scan(condition, forward, nullptr), ids);
          // From the first few, the middle and the last few of the rows.
          for (std::size_t k = 0; k < expected.size(); ++k) {
            if (k > 3 && k != expected.size() / 2 && k + 4 < expected.size()) continue;
            const std::vector<TCrvRecordID> rest(ids.begin() + static_cast<std::ptrdiff_t>(k) + 1, ids.end());
            ASSERT_EQ(scan(condition, forward, &expected[k]), rest) << "after row " << k;
          }
        }
  }
}

}  // namespace
}  // namespace crv::testing

namespace crv::testing {
namespace {

// An in-memory page store with small pages, so that a few hundred keys make a deep tree.
class TSmallMemoryPages : public TCrvMemoryPageManager {
 public:
  TSmallMemoryPages() { SetPageSizes(256, 0); }
};

struct TBulkCase {
  unsigned Seed;
  int Rows;
  Int32 NamePrefix;  // 6: a prefix column whose whole values settle ties; 20: whole
  bool GrowInMemory;  // the in-memory index exists before the rows and grows by inserts
};

class CrvBTreeBulkBuildTest : public CrvBTreeRecordIndexTest, public ::testing::WithParamInterface<TBulkCase> {
 protected:
  // The same two columns as IX: NAME without case (prefix or whole), NUM descending.
  void Define(TCrvIndexDef& def, const char* name, Int32 namePrefix) {
    def.Name = name;
    def.SetColumnCount(2);
    def.GetColumn(0)->FieldName = u"NAME";
    def.GetColumn(0)->CaseInsensitive = true;
    def.GetColumn(0)->MaxIndexedSize = namePrefix;
    def.GetColumn(1)->FieldName = u"NUM";
    def.GetColumn(1)->Descending = true;
  }

  TCrvBTreeRecordIndex& IndexNamed(const char16_t* name) {
    return static_cast<TCrvBTreeRecordIndex&>(*Table().IndexManager->GetIndex(IndexID(name)));
  }

  // Every entry of an index's tree in its order: key bytes and record id.
  std::vector<std::pair<std::vector<Byte>, TCrvRecordID>> Entries(TCrvBTreeRecordIndex& index) {
    TCrvBTree tree(Table().IndexManager->GetIndexPageManager(index), index.KeyRef.get());
    tree.RootPage = index.IndexDef->RootPage;
    tree.SeparatorIDs = tree.PageManager == &MemoryPages;
    std::vector<std::pair<std::vector<Byte>, TCrvRecordID>> out;
    TCrvKeyPath path;
    std::vector<Byte> key(static_cast<std::size_t>(index.KeyRef->KeySize));
    Byte id[kCrvRecordIDSize];
    for (bool more = tree.GoFirst(0, path); more; more = tree.GoNext(0, path)) {
      tree.ReadEntry(0, path, key.data(), id);
      out.emplace_back(key, ReadRecordID(id));
    }
    return out;
  }

  std::vector<TCrvRecordID> ModelRecordIDs() const {
    std::vector<TCrvRecordID> ids;
    for (const Row& r : Model) ids.push_back(r.RecordID);
    return ids;
  }

  // The bulk-built index holds exactly the entries of the one grown by inserts, in the
  // model's order, and passes its own check.
  void Compare() {
    Table().ApplyChanges(0, false);
    TCrvBTreeRecordIndex& grown = IndexNamed(u"IX");
    TCrvBTreeRecordIndex& built = IndexNamed(u"BX");
    ASSERT_GT(built.CheckIntegrity(0), 0);
    ASSERT_GT(grown.CheckIntegrity(0), 0);
    const auto a = Entries(grown), b = Entries(built);
    ASSERT_EQ(a, b);
    std::vector<TCrvRecordID> ids;
    for (const auto& e : b) ids.push_back(e.second);
    ASSERT_EQ(ids, ModelRecordIDs());
  }

  TSmallMemoryPages MemoryPages;
};

TEST_P(CrvBTreeBulkBuildTest, BuiltInMemoryEqualsGrownByInserts) {
  const TBulkCase& p = GetParam();
  CreateTable({{"ID", adtInteger}, {"NAME", adtString, 16}, {"NUM", adtInteger}});
  Table().IndexManager->TemporaryPageManager = &MemoryPages;
  // IX lives in the copying test store and grows one insert at a time while rows arrive.
  TCrvIndexDef grown;
  Define(grown, "IX", p.NamePrefix);
  Cursor->AddIndex(grown);
  // BX lives in the in-memory store: made over the rows already there, or before them.
  TCrvIndexDef built;
  Define(built, "BX", p.NamePrefix);
  built.Temporary = true;
  if (p.GrowInMemory) Cursor->AddIndex(built);
  Table().ApplyChanges(0, false);
  std::mt19937 random(p.Seed);
  for (int i = 1; i <= p.Rows; ++i) {
    Row row = RandomRow(random);
    row.ID = i;
    Insert(row);
  }
  if (!p.GrowInMemory) Cursor->AddIndex(built);
  Compare();
  if (p.Rows == 0) return;
  if (p.Rows >= 1000) {
    TCrvBTreeRecordIndex& index = IndexNamed(u"BX");
    TCrvBTree tree(&MemoryPages, index.KeyRef.get());
    tree.RootPage = index.IndexDef->RootPage;
    tree.SeparatorIDs = true;
    EXPECT_GE(tree.Depth(0), 3);
    // Without prefix columns the inner pages settle ties of equal keys by record id.
    TCrvBTreePage root(index.KeyRef.get(), &MemoryPages);
    root.LoadPage(0, tree.RootPage);
    EXPECT_EQ(root.HasSeparatorIDs(), p.NamePrefix > 16);
  }

  // The built tree takes later changes like any other.
  for (int i = 0; i < p.Rows / 2; ++i) {
    Row row = RandomRow(random);
    row.ID = p.Rows + 1 + i;
    Insert(row);
    if (i % 3 == 0) Delete(std::next(Rows.begin(), static_cast<std::ptrdiff_t>(random() % Rows.size()))->first);
  }
  Compare();
  while (Rows.size() > 1) Delete(Rows.begin()->first);
  Compare();
}

// Keys so large that an inner page could not narrow the levels: the build falls back to
// inserting the sorted entries.
TEST_F(CrvBTreeBulkBuildTest, KeysTooLargeForNarrowingLevelsGoInOneByOne) {
  CreateTable({{"ID", adtInteger}, {"TEXT", adtString, 76}});
  Table().IndexManager->TemporaryPageManager = &MemoryPages;
  std::mt19937 random(11);
  for (int i = 1; i <= 60; ++i) {
    TTestCursor& c = *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, V(i));
    const std::string text(1 + random() % 5, static_cast<char>('a' + random() % 3));
    Set(c, 1, random() % 6 == 0 ? V() : V(text.c_str()));
    c.PostRecord(true);
  }
  for (const char* name : {"IX", "BX"}) {
    TCrvIndexDef def;
    def.Name = name;
    def.SetColumnCount(1);
    def.GetColumn(0)->FieldName = u"TEXT";
    def.GetColumn(0)->MaxIndexedSize = 80;
    def.Temporary = std::string(name) == "BX";
    Cursor->AddIndex(def);
  }
  Table().ApplyChanges(0, false);
  TCrvBTreeRecordIndex& built = IndexNamed(u"BX");
  ASSERT_GT(built.CheckIntegrity(0), 1);
  const auto a = Entries(IndexNamed(u"IX")), b = Entries(built);
  ASSERT_EQ(a.size(), 60u);
  EXPECT_EQ(a, b);
}

// Number, date, time and logical keys of every width, with NULLs, negative values, both
// zeros and infinities, ascending and descending, over one to four columns: the tree built
// over existing rows holds the entries of the one grown by inserts, in the same order.
TEST_F(CrvBTreeBulkBuildTest, NumberKeysBuiltEqualGrownByInserts) {
  CreateTable({{"ID", adtInteger},
               {"TINY", adtShortInt},
               {"SMALL", adtSmallInt},
               {"BIG", adtLargeInt},
               {"WORDS", adtWord},
               {"CARD", adtCardinal},
               {"REAL", adtFloat},
               {"SINGLE", adtSingle},
               {"DAY", adtDate},
               {"CLOCK", adtTime},
               {"STAMP", adtDateTime},
               {"FLAG", adtLogical},
               {"MONEY", adtCurrency}});
  Table().IndexManager->TemporaryPageManager = &MemoryPages;
  std::mt19937 random(77);
  const double reals[] = {0.0, -0.0, 1.5, -1.5, 1e300, -1e300, 2.5e-300, std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  const long long bigs[] = {0, 1, -1, INT64_MAX, INT64_MIN, 1LL << 40, -(1LL << 40)};
  for (int i = 1; i <= 700; ++i) {
    TTestCursor& c = *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, V(i));
    for (Int32 field = 1; field <= 12; ++field) {
      if (random() % 9 == 0) continue;  // NULL
      TCrvVariant value(bdtUnknown);
      const int small = static_cast<int>(random() % 7) - 3;
      switch (field) {
        case 1: value.SetAsShortInt(static_cast<std::int8_t>(small * 40)); break;
        case 2: value.SetAsSmallInt(static_cast<std::int16_t>(small * 10000)); break;
        case 3: value.SetAsLargeInt(bigs[random() % std::size(bigs)]); break;
        case 4: value.SetAsWord(static_cast<Word>(random() % 4 * 20000)); break;
        case 5: value.SetAsCardinal(static_cast<Cardinal>(random() % 3) * 2000000000u); break;
        case 6: value.SetAsDouble(reals[random() % std::size(reals)]); break;
        case 7: value.SetAsSingle(static_cast<float>(reals[random() % 5])); break;
        case 8: value.SetAsStoredDate(small * 1000000); break;
        case 9: value.SetAsStoredTime(static_cast<Int32>(random() % 4) * 20000000); break;
        case 10: value.SetAsStoredTimeStamp(TCrvStoredTimeStamp{small * 400, small * -7}); break;
        case 11: value.SetAsBoolean(random() % 2 == 0); break;
        case 12: value.SetAsCurrency(reals[random() % 4] * 100); break;
      }
      c.SetFieldValue(value, field, nullptr, true);
    }
    c.PostRecord(true);
  }
  struct TKeyCase {
    std::vector<const char16_t*> Fields;
    std::vector<bool> Descending;
  };
  const std::vector<TKeyCase> cases = {
      {{u"TINY"}, {false}},   {{u"SMALL"}, {true}},         {{u"BIG"}, {false}},
      {{u"BIG"}, {true}},     {{u"WORDS"}, {false}},        {{u"CARD"}, {true}},
      {{u"REAL"}, {false}},   {{u"REAL"}, {true}},          {{u"SINGLE"}, {false}},
      {{u"DAY"}, {true}},     {{u"CLOCK"}, {false}},        {{u"STAMP"}, {false}},
      {{u"STAMP"}, {true}},   {{u"FLAG"}, {false}},         {{u"MONEY"}, {true}},
      {{u"FLAG", u"REAL"}, {true, false}},                  {{u"TINY", u"STAMP", u"BIG"}, {false, true, false}},
      {{u"FLAG", u"TINY", u"WORDS", u"SMALL"}, {false, true, false, true}}};
  int n = 0;
  for (const TKeyCase& k : cases) {
    const std::string grownName = "G" + std::to_string(n), builtName = "B" + std::to_string(n);
    ++n;
    for (const std::string& name : {grownName, builtName}) {
      TCrvIndexDef def;
      def.Name = name;
      def.SetColumnCount(static_cast<Int32>(k.Fields.size()));
      for (std::size_t i = 0; i < k.Fields.size(); ++i) {
        def.GetColumn(static_cast<Int32>(i))->FieldName = k.Fields[i];
        def.GetColumn(static_cast<Int32>(i))->Descending = k.Descending[i];
      }
      def.Temporary = name == builtName;
      Cursor->AddIndex(def);
    }
    Table().ApplyChanges(0, false);
    const std::u16string grown(grownName.begin(), grownName.end()), built(builtName.begin(), builtName.end());
    TCrvBTreeRecordIndex& bulk = IndexNamed(built.c_str());
    ASSERT_GT(bulk.CheckIntegrity(0), 1) << builtName;
    const auto a = Entries(IndexNamed(grown.c_str())), b = Entries(bulk);
    ASSERT_EQ(a.size(), 700u);
    EXPECT_EQ(a, b) << builtName;
  }
}

// A NaN compares equal to every number, so no word order can stand for it: the build
// takes the typed comparison and still holds every row (the order around the NaN is
// whatever that comparison makes of it).
TEST_F(CrvBTreeBulkBuildTest, NotANumberKeysStillBuild) {
  CreateTable({{"ID", adtInteger}, {"REAL", adtFloat}});
  Table().IndexManager->TemporaryPageManager = &MemoryPages;
  for (int i = 1; i <= 300; ++i) {
    TTestCursor& c = *Cursor;
    c.InitRecordBuffer(c.CurrentRecord, true);
    Set(c, 0, V(i));
    TCrvVariant value(bdtUnknown);
    value.SetAsDouble(i == 150 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i % 17));
    c.SetFieldValue(value, 1, nullptr, true);
    c.PostRecord(true);
  }
  TCrvIndexDef def;
  def.Name = "BX";
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = u"REAL";
  def.Temporary = true;
  Cursor->AddIndex(def);
  Table().ApplyChanges(0, false);
  EXPECT_EQ(Entries(IndexNamed(u"BX")).size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CrvBTreeBulkBuildTest,
                         ::testing::Values(TBulkCase{1, 0, 20, false}, TBulkCase{2, 1, 20, false},
                                           TBulkCase{3, 5, 6, false}, TBulkCase{4, 300, 20, false},
                                           TBulkCase{5, 300, 6, false}, TBulkCase{6, 1500, 6, false},
                                           TBulkCase{7, 2500, 20, false}, TBulkCase{8, 2500, 20, true},
                                           TBulkCase{9, 1500, 6, true}));

}  // namespace
}  // namespace crv::testing
