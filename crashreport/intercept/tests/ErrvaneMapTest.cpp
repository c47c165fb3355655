#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crashreport/intercept/ErrvaneDebugInfo.h"

using namespace errvane;

namespace {

// A map of our own in the linker's text layout: two code units with a gap between them,
// publics by value and line numbers of the first unit (one item repeated at the same
// offset), no line numbers for the second.
const char* const kMap =
    "\r\n Start         Length     Name                   Class\r\n"
    " 0001:00000000 00000400H .text                   CODE\r\n"
    " 0002:00000000 00000100H .data                   DATA\r\n"
    "\r\n\r\nDetailed map of segments\r\n\r\n"
    " 0001:00000000 00000200 C=CODE     S=.text    G=(none)   M=Alpha    ACBP=A9\r\n"
    " 0001:00000300 00000100 C=CODE     S=.text    G=(none)   M=Beta     ACBP=A9\r\n"
    " 0002:00000000 00000100 C=DATA     S=.data    G=DGROUP   M=Alpha    ACBP=A9\r\n"
    "\r\n\r\n  Address             Publics by Name\r\n\r\n"
    " 0001:00000010       Alpha.First\r\n"
    "\r\n\r\n  Address             Publics by Value\r\n\r\n"
    " 0001:00000010       Alpha.TThing.First\r\n"
    " 0001:00000080       Alpha.Second\r\n"
    " 0001:00000300       Beta.Third\r\n"
    " 0002:00000004       Alpha.SomeData\r\n"
    "\r\n\r\nLine numbers for Alpha(Alpha.pas) segment .text\r\n\r\n"
    "    10 0001:00000010    11 0001:00000020    12 0001:00000020    14 0001:00000080\r\n"
    "    15 0001:00000090\r\n\r\n";

TEST(ErrvaneMapTest, LookupsOnAMapOfOurOwn) {
  TErrvaneMapScanner scanner{std::string(kMap)};
  EXPECT_EQ(scanner.RejectedLines(), 1u);  // the second item at 0x20
  TErrvaneDebugInfoMap source(0x400000, std::string(kMap), TFromData{});
  ASSERT_TRUE(source.IsValid());
  struct Case {
    std::uint32_t a;
    const char* unit;
    const char* proc;
    int line;
    int lineInProc;
    const char* file;
  };
  const Case cases[] = {
      {0x10, "Alpha", "Alpha.TThing.First", 10, 0, "Alpha.pas"},
      {0x25, "Alpha", "Alpha.TThing.First", 11, 1, "Alpha.pas"},
      {0x85, "Alpha", "Alpha.Second", 14, 0, "Alpha.pas"},
      {0x95, "Alpha", "Alpha.Second", 15, 1, "Alpha.pas"},
      {0x250, "", "", 0, 0, ""},  // the gap between the units: no location
      {0x310, "Beta", "Beta.Third", 0, 0, ""},  // no line numbers; Alpha's lines lie below Beta
  };
  for (const Case& c : cases) {
    TErrvaneLocationInfo info;
    bool ok = source.GetLocationInfo(0x400000 + 4096 + c.a, info);
    EXPECT_EQ(ok, *c.unit != 0) << std::hex << c.a;
    EXPECT_EQ(info.InfoUnit, c.unit) << std::hex << c.a;
    EXPECT_EQ(info.InfoProc, c.proc) << std::hex << c.a;
    EXPECT_EQ(info.InfoLine, c.line) << std::hex << c.a;
    EXPECT_EQ(info.InfoLineInProc, c.lineInProc) << std::hex << c.a;
    EXPECT_EQ(info.InfoSourceFile, c.file) << std::hex << c.a;
  }
}

TEST(ErrvaneMapTest, DamagedMapsStaySafe) {
  std::string good(kMap);
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::string bad = good;
    for (int f = 1 + static_cast<int>(rng() % 8); f > 0; --f) bad[rng() % bad.size()] = static_cast<char>(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    TErrvaneDebugInfoMap source(0x10000, bad, TFromData{});
    TErrvaneLocationInfo info;
    source.GetLocationInfo(0x10000 + 4096 + rng() % 0x500, info);
  }
}

}  // namespace
