#include "crashreport/intercept/ErrvaneLeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "crashreport/intercept/ErrvaneExports.h"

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
  // The four blocks the framework keeps beside a form.
  // (In an array: a vector's own buffer would be a block of one of those sizes.)
  char* formBlocks[4];
  const std::size_t formSizes[4] = {60, 32, 32, 64};
  for (int i = 0; i < 4; ++i) formBlocks[i] = AllocateElsewhere(formSizes[i]);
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
  EXPECT_TRUE(From(reinterpret_cast<void*>(&AllocateElsewhere)).empty());
  for (char* b : formBlocks) delete[] b;
  delete section1;
  delete section2;
  for (TIntConst* c : constants) delete c;
  delete form;
}

struct TLeakObject {
  virtual ~TLeakObject() = default;
  int Data[3] = {};
};
__attribute__((noinline)) TLeakObject* NewObjectAt() {
  TLeakObject* p = new TLeakObject;
  __asm__ volatile("" ::: "memory");
  return p;
}

// A leaked object is traced to the call of the instance allocator that made it.
TEST_F(ErrvaneLeaksTest, ALeakedObjectIsTracedToItsAllocation) {
  LeakTrackerStart(lsEnabled);
  TLeakObject* a = NewObjectAt();
  TLeakObject* b = NewObjectAt();
  LeakTrackerDone();
  auto at = From(reinterpret_cast<void*>(&NewObjectAt));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0].Type, "TLeakObject");
  EXPECT_EQ(at[0].Count, 2);
  EXPECT_EQ(at[0].Size, 2 * sizeof(TLeakObject));
  delete a;
  delete b;
}

// Code laid out as a compiler does: a direct call of the instance allocator, a direct call
// of a jump stub that leads to it, a direct call of something else. In the program's data,
// so that each call's 32-bit displacement reaches the allocator.
alignas(16) std::uint8_t gCode[96];
alignas(8) std::uintptr_t gStubSlot;

void PutCall(std::size_t at, std::uintptr_t target) {
  auto from = reinterpret_cast<std::uintptr_t>(&gCode[at]) + 5;
  auto rel = static_cast<std::int32_t>(static_cast<std::intptr_t>(target - from));
  gCode[at] = 0xE8;
  std::memcpy(&gCode[at + 1], &rel, 4);
}

TEST_F(ErrvaneLeaksTest, TheAllocationCallerIsTheCallOfTheInstanceAllocator) {
  LeakTrackerStart(lsEnabled);
  const std::uintptr_t allocator = LeakInstanceAllocator();
  LeakTrackerDone();
  ASSERT_NE(allocator, 0u);
  auto code = [](std::size_t at) { return reinterpret_cast<std::uintptr_t>(&gCode[at]); };
  std::memset(gCode, 0x90, sizeof gCode);
  PutCall(0, allocator);                  // call allocator
  PutCall(8, code(64));                   // call stub
  PutCall(16, code(80));                  // call elsewhere
  gStubSlot = allocator;                  // stub: jmp [slot]
  gCode[64] = 0xFF;
  gCode[65] = 0x25;
#if defined(__x86_64__)
  auto disp = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(&gStubSlot) - static_cast<std::intptr_t>(code(70)));
#else
  auto disp = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&gStubSlot));
#endif
  std::memcpy(&gCode[66], &disp, 4);
  struct Case {
    const char* what;
    bool object;
    std::vector<std::uintptr_t> stack, expected;
    bool found;
  };
  const std::uintptr_t other = code(16), direct = code(0), stub = code(8), later = 0x1234;
  const Case cases[] = {
      {"object, direct call third", true, {other, other, direct, later}, {direct, later}, true},
      {"object, through a stub", true, {other, stub, later}, {stub, later}, true},
      {"object, no call of the allocator", true, {other, later}, {other, later}, false},
      {"data, the first entry", false, {other, direct}, {other, direct}, true},
      {"data, empty", false, {}, {}, false},
  };
  for (const Case& c : cases) {
    std::uintptr_t stack[kLeakStackDepth] = {};
    std::copy(c.stack.begin(), c.stack.end(), stack);
    EXPECT_EQ(FindAllocationCaller(stack, c.object), c.found) << c.what;
    std::uintptr_t expected[kLeakStackDepth] = {};
    std::copy(c.expected.begin(), c.expected.end(), expected);
    EXPECT_EQ(std::vector<std::uintptr_t>(stack, stack + kLeakStackDepth),
              std::vector<std::uintptr_t>(expected, expected + kLeakStackDepth))
        << c.what;
  }
}

// The report's readability cache asks the platform once per page.
TEST(ErrvaneLeakPageCache, AsksThePlatformOncePerPage) {
  TErrvaneLeakPageCache cache;
  ASSERT_TRUE(cache.Open());
  alignas(64) static char data[64];
  EXPECT_TRUE(cache.Readable(data, 8));
  const std::size_t first = cache.PlatformQueries();
  EXPECT_EQ(first, 1u);
  EXPECT_TRUE(cache.Readable(data + 8, 8));  // the same page
  EXPECT_EQ(cache.PlatformQueries(), first);
  EXPECT_FALSE(cache.Readable(reinterpret_cast<const void*>(16), 4));
  EXPECT_FALSE(cache.Readable(reinterpret_cast<const void*>(32), 4));
  EXPECT_EQ(cache.PlatformQueries(), first + 1);
  EXPECT_TRUE(cache.Readable(data, 0));
#ifndef _WIN32
  // A page's answer is kept: a page made readable later stays unreadable for the report.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* p = static_cast<char*>(mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_FALSE(cache.Readable(p, 4));
  ASSERT_EQ(mprotect(p, 2 * page, PROT_READ), 0);
  EXPECT_FALSE(cache.Readable(p + 4, 4));
  // A range across two pages asks the platform itself.
  const std::size_t before = cache.PlatformQueries();
  EXPECT_TRUE(cache.Readable(p + 4090, 16));
  EXPECT_EQ(cache.PlatformQueries(), before + 1);
  munmap(p, 2 * page);
#endif
  cache.Close();
}

// The tracker needs the run-time library linked into its module; the message for a module
// that has it in a shared library.
TEST(ErrvaneLeaksOptions, TheRunTimeLibraryMustBeLinkedIn) {
  EXPECT_EQ(SharedRuntimeLeakMessage("Program.exe"),
            "The \"Memory Leaks Catches\" is disabled in the \"Program.exe\" module, because compiled with "
            "RunTime-Packages.");
#ifdef _WIN32
  EXPECT_EQ(RuntimeLibraryModule(), ThisModule());  // linked statically into every program
#else
  EXPECT_NE(RuntimeLibraryModule(), ThisModule());  // the system's shared library
#endif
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
