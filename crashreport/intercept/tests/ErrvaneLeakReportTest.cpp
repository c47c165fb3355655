/*
 * Checks that leaks and damaged heap blocks turn into the right exceptions. The fixture installs a
 * capturing callback as the report service, so each report becomes a record in gReported for the
 * tests to read back. Two tests feed leak items by hand between LeakReportStart and LeakReportEnd;
 * the last starts the tracker and misuses real heap blocks.
 */
#include "crashreport/intercept/ErrvaneLeakReport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace errvane;

namespace {

struct Reported {
  std::string Message;
  std::string Class;
  std::uintptr_t Address;
  std::size_t Entries;
};
std::vector<Reported> gReported;

void Capture(const EMemoryLeak& e, std::uintptr_t address, const std::vector<TErrvaneLeakEntry>& entries) {
  // The two specific classes are tried first; whatever matches neither counts as a plain leak.
  std::string cls = dynamic_cast<const EMemoryOverrun*>(&e) ? "EMemoryOverrun"
                    : dynamic_cast<const EMultiFree*>(&e) ? "EMultiFree" : "EMemoryLeak";
  gReported.push_back({e.what(), cls, address, entries.size()});
}

class ErrvaneLeakReportTest : public testing::Test {
 protected:
  void SetUp() override {
    gReported.clear();
    TLeakReportServices s;
    s.ReportException = Capture;
    // Addresses below 0x1000 cannot be located (kind 0); the others are code (kind 2).
    s.LocateKind = [](std::uintptr_t a, bool) { return a < 0x1000 ? 0 : 2; };
    SetLeakReportServices(s);
  }
  void TearDown() override { SetLeakReportServices({}); }
};

TEST_F(ErrvaneLeakReportTest, OneExceptionForAllLeaks) {
  std::uintptr_t a[kLeakStackDepth] = {0x401000, 0x402000, 0x10, 0x403000};
  std::uintptr_t b[kLeakStackDepth] = {0x500, 0x402000};  // first entry not locatable: kept
  LeakReportStart();
  LeakItem("Data", 48, 2, a);
  EXPECT_EQ(LeakAddress(), 0x401000u);
  LeakItem("Data", 100, 1, a);
  EXPECT_EQ(LeakAddress(), 0x401000u);  // same place keeps its address
  LeakItem(std::string(80, 'T'), 8, 1, b);
  EXPECT_EQ(LeakAddress(), 0u);  // another place: none
  // The 0x10 frame of a is dropped, so each use of a leaves three entries, while b keeps both of
  // its own. Index 6 is therefore the first entry of the third leak.
  ASSERT_EQ(LeakEntries().size(), 3u + 3u + 2u);
  EXPECT_EQ(LeakEntries()[6].Address, 0x500u);
  EXPECT_EQ(LeakEntries()[6].Kind, 4);
  // The 80-character type name is cut to 63.
  EXPECT_EQ(LeakEntries()[6].LeakTypeName.size(), 63u);
  LeakReportEnd();
  ASSERT_EQ(gReported.size(), 1u);
  // An item's size is added once, not multiplied by its count: 48 + 100 + 8 = 156, and 2 + 1 + 1 =
  // 4.
  EXPECT_EQ(gReported[0].Message, "Memory Leak: Total size=156 - Count=4");
  EXPECT_EQ(gReported[0].Class, "EMemoryLeak");
  EXPECT_EQ(gReported[0].Address, 0u);
  EXPECT_EQ(gReported[0].Entries, 8u);
}

TEST_F(ErrvaneLeakReportTest, NothingToReportForZeroSize) {
  std::uintptr_t a[kLeakStackDepth] = {0x401000};
  LeakReportStart();
  LeakItem("Data", 0, 1, a);
  LeakReportEnd();
  EXPECT_TRUE(gReported.empty());
}

TEST_F(ErrvaneLeakReportTest, DamagedBlocksThroughTheTracker) {
  // Before any report the default messages; once a report has set them, its module's own.
  struct Case {
    const char* multiFree;
    const char* overrun;
  } cases[] = {{"Multi Free memory leak", "Memory Overrun leak"}, {"Released twice", "Written past its end"}};
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so the second pass has to drop the first one's records
    // itself.
    gReported.clear();
    SetLeakExceptionMessages(c.multiFree, c.overrun);
    RegisterLeakCallbacks("");
    LeakTrackerStart(lsEnabled | lsReportDamage);
    char* p = new char[4];
    // One byte past the four requested. This overrun comes before the double delete of q, and the
    // checks on records 0 and 1 rely on that order.
    p[4] = 1;
    delete[] p;  // kept out of the heap, reported
    char* q = new char[4];
    delete[] q;
    delete[] q;
    LeakTrackerDone();
    ASSERT_GE(gReported.size(), 2u);
    EXPECT_EQ(gReported[0].Class, "EMemoryOverrun");
    EXPECT_EQ(gReported[0].Message, c.overrun);
    EXPECT_EQ(gReported[0].Address, reinterpret_cast<std::uintptr_t>(p));
    EXPECT_EQ(gReported[1].Class, "EMultiFree");
    EXPECT_EQ(gReported[1].Message, c.multiFree);
    SetLeakCallbacks({});
    static std::vector<char*> kept;
    kept.push_back(p);  // reachable: the damaged block never went back to the heap
  }
  // The second pass left its own messages set, so the defaults are put back.
  SetLeakExceptionMessages(cases[0].multiFree, cases[0].overrun);
}

}  // namespace
