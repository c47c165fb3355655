#include "crashreport/intercept/ErrvaneLeaks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace errvane;

namespace {

struct Item {
  std::string Type;
  std::size_t Size;
  int Count;
  std::uintptr_t First;
};

// Filled by the callbacks; reserved up front so the callbacks do not allocate.
std::vector<Item>* gItems;
std::vector<void*>* gDamaged;
int gStarts, gEnds, gFinishes;

void OnItem(const std::string& type, std::size_t size, int count, const std::uintptr_t stack[kLeakStackDepth]) {
  if (gItems->size() < gItems->capacity()) gItems->push_back({type, size, count, stack[0]});
}
void OnOverrun(void* p) { gDamaged->push_back(p); }
void OnSecondRelease(void* p) { gDamaged->push_back(p); }

__attribute__((noinline)) char* AllocateAt(std::size_t size) {
  char* p = new char[size];
  __asm__ volatile("" ::: "memory");
  return p;
}
__attribute__((noinline)) char* AllocateElsewhere(std::size_t size) {
  char* p = new char[size];
  __asm__ volatile("" ::: "memory");
  return p;
}

// The call site lies inside the function: after its start and before the start of the
// next of the two allocating functions.
bool Within(std::uintptr_t address, void* function) {
  auto f = reinterpret_cast<std::uintptr_t>(function);
  std::uintptr_t end = f + 256;
  for (void* other : {reinterpret_cast<void*>(&AllocateAt), reinterpret_cast<void*>(&AllocateElsewhere)}) {
    auto o = reinterpret_cast<std::uintptr_t>(other);
    if (o > f && o < end) end = o;
  }
  return address >= f && address < end;
}

class ErrvaneLeaksTest : public testing::Test {
 protected:
  void SetUp() override {
    items_.reserve(4096);
    damaged_.reserve(16);
    gItems = &items_;
    gDamaged = &damaged_;
    gStarts = gEnds = gFinishes = 0;
    TLeakCallbacks cb;
    cb.Item = OnItem;
    cb.Overrun = OnOverrun;
    cb.SecondRelease = OnSecondRelease;
    cb.ReportStart = [] { ++gStarts; };
    cb.ReportEnd = [] { ++gEnds; };
    cb.Finish = [] { ++gFinishes; };
    SetLeakCallbacks(cb);
  }
  void TearDown() override { SetLeakCallbacks({}); }
  // The reported leaks allocated inside `function`.
  std::vector<Item> From(void* function) {
    std::vector<Item> r;
    for (const Item& i : items_)
      if (Within(i.First, function)) r.push_back(i);
    return r;
  }
  std::vector<Item> items_;
  std::vector<void*> damaged_;
};

TEST(ErrvaneLeaksOptions, ReadsTheLeakSwitchOfACountingBlock) {
  std::uint8_t block[16] = {0x10, 0xAB, 0x0F, 0x10, 0x70, 0x17};  // 6000
  block[14] = 0x11;
  block[15] = 1;
  bool main = false;
  EXPECT_EQ(ReadLeakOptions(block, sizeof block, &main), 0x11);
  EXPECT_TRUE(main);
  block[4] = 0x5A;  // 602 counts as 6020
  block[5] = 0x02;
  EXPECT_EQ(ReadLeakOptions(block, sizeof block), 0x11);
  block[4] = 0x57;  // 599
  EXPECT_EQ(ReadLeakOptions(block, sizeof block), 0);
  block[4] = 0x70;
  block[5] = 0x17;
  block[3] = 0x00;  // the older signature 0x000FAB10
  EXPECT_EQ(ReadLeakOptions(block, sizeof block), 0x11);
  block[0] = 0;
  EXPECT_EQ(ReadLeakOptions(block, sizeof block), 0);
  EXPECT_EQ(ReadLeakOptions(block, 15), 0);
}

TEST_F(ErrvaneLeaksTest, ReportsGroupedLeaksAndStaysPassiveAfterwards) {
  LeakTrackerStart(lsEnabled | lsReportDamage);
  ASSERT_TRUE(IsLeakTrackingActive());
  std::size_t before = LiveLeakBlocks();
  char* a = AllocateAt(24);
  char* b = AllocateAt(24);
  char* c = AllocateElsewhere(100);
  char* freed = AllocateAt(24);
  std::strcpy(a, "leaked");
  EXPECT_EQ(LiveLeakBlocks(), before + 4);
  delete[] freed;
  EXPECT_EQ(LiveLeakBlocks(), before + 3);
  // Reallocation keeps the contents and the block stays tracked.
  void* r = LeakReallocMem(LeakGetMem(8, nullptr), 4000, nullptr);
  ASSERT_NE(r, nullptr);
  LeakFreeMem(r);

  LeakTrackerDone();
  auto same = From(reinterpret_cast<void*>(&AllocateAt));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].Type, "Data");
  EXPECT_EQ(same[0].Count, 2);
  EXPECT_EQ(same[0].Size, 48u);
  auto other = From(reinterpret_cast<void*>(&AllocateElsewhere));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].Size, 100u);
  EXPECT_EQ(other[0].Count, 1);
  EXPECT_EQ(gStarts, 1);
  EXPECT_EQ(gEnds, 1);
  EXPECT_EQ(gFinishes, 1);

  // Passive: new blocks get no head, late releases of tracked ones are unlinked.
  std::size_t live = LiveLeakBlocks();
  char* late = new char[16];
  EXPECT_EQ(LiveLeakBlocks(), live);
  delete[] late;
  EXPECT_STREQ(a, "leaked");
  delete[] a;
  delete[] b;
  delete[] c;
  EXPECT_EQ(LiveLeakBlocks(), live - 3);
  EXPECT_TRUE(damaged_.empty());
}

// Blocks made before tracking was switched on carry no head: released while it is on (or
// after), they go back where they came from, the block pool's as the C heap's, and are
// never taken for tracked ones, whatever the bytes before them hold.
TEST_F(ErrvaneLeaksTest, BlocksFromBeforeTrackingAreReleasedUntracked) {
  std::vector<char*> before;
  for (std::size_t size : {32u, 32u, 8u, 100u, 4000u, 40000u}) {
    char* p = AllocateAt(size);
    std::memset(p, 0, size);
    before.push_back(p);
  }
  // A block whose last bytes look like a head's signature, right before its neighbour.
  std::memcpy(before[0] + 28, &kLeakSignature, 4);
  LeakTrackerStart(lsEnabled | lsReportDamage);
  const std::size_t live = LiveLeakBlocks();
  char* tracked = AllocateAt(24);
  EXPECT_FALSE(IsPoolBlock(tracked));
  EXPECT_EQ(LiveLeakBlocks(), live + 1);
  for (char* p : before) delete[] p;
  EXPECT_EQ(LiveLeakBlocks(), live + 1);
  delete[] tracked;
  EXPECT_EQ(LiveLeakBlocks(), live);
  LeakTrackerDone();
  EXPECT_TRUE(damaged_.empty());
}

void* gKeptOverrun;  // a damaged block is kept out of the heap; still reachable here

TEST_F(ErrvaneLeaksTest, OverrunAndSecondReleaseAreReportedNotPassedOn) {
  LeakTrackerStart(lsEnabled | lsReportDamage);
  char* p = AllocateAt(10);
  p[10] = 'X';  // one byte past the block: the foot
  gKeptOverrun = p;
  delete[] p;
  ASSERT_EQ(damaged_.size(), 1u);
  EXPECT_EQ(damaged_[0], p);
  char* q = AllocateAt(10);
  delete[] q;
  delete[] q;  // the heap never sees it twice
  ASSERT_EQ(damaged_.size(), 2u);
  EXPECT_EQ(damaged_[1], q);
  LeakTrackerDone();
}

TEST_F(ErrvaneLeaksTest, KeepsAtMost1025BlocksForTheReport) {
  LeakTrackerStart(lsEnabled);
  std::vector<char*> blocks;
  blocks.reserve(2000);
  for (int i = 0; i < 2000; ++i) blocks.push_back(AllocateAt(8));
  LeakTrackerDone();
  auto same = From(reinterpret_cast<void*>(&AllocateAt));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_GE(same[0].Count, 1000);
  EXPECT_LE(same[0].Count, 1025);
  EXPECT_EQ(same[0].Size, 8u * static_cast<std::size_t>(same[0].Count));
  int total = 0;
  for (const Item& i : items_) total += i.Count;
  EXPECT_LE(total, 1025);
  for (char* b : blocks) delete[] b;
}

// Classes named like those the known false leaks belong to.
struct TCriticalSection {
  virtual ~TCriticalSection() = default;
  int Data[4] = {};
};
struct TIntConst {
  virtual ~TIntConst() = default;
};
struct TForm {
  virtual ~TForm() = default;
  char Caption[40] = {};
};
struct TMainForm : TForm {};

int CountOf(const std::vector<Item>& items, const std::string& type) {
  int n = 0;
  for (const Item& i : items)
    if (i.Type == type) n += i.Count;
  return n;
}

TEST_F(ErrvaneLeaksTest, KnownFalseLeaksArePurgedAndObjectsNamed) {
  LeakTrackerStart(lsEnabled | lsPurgeFalseLeaks);
  auto* section1 = new TCriticalSection;
  auto* section2 = new TCriticalSection;
  std::vector<TIntConst*> constants;
  constants.reserve(3);
  for (int i = 0; i < 3; ++i) constants.push_back(new TIntConst);
  TForm* form = new TMainForm;
  LeakTrackerDone();
  // One critical section is the framework's own; every integer constant is.
  EXPECT_EQ(CountOf(items_, "TCriticalSection"), 1);
  EXPECT_EQ(CountOf(items_, "TIntConst"), 0);
  EXPECT_EQ(CountOf(items_, "TMainForm"), 1);
  delete section1;
  delete section2;
  for (TIntConst* c : constants) delete c;
  delete form;
}

TEST_F(ErrvaneLeaksTest, WithoutThePurgeEveryObjectIsReported) {
  LeakTrackerStart(lsEnabled);
  std::vector<TIntConst*> constants;
  constants.reserve(2);
  for (int i = 0; i < 2; ++i) constants.push_back(new TIntConst);
  LeakTrackerDone();
  EXPECT_EQ(CountOf(items_, "TIntConst"), 2);
  for (TIntConst* c : constants) delete c;
}

}  // namespace
