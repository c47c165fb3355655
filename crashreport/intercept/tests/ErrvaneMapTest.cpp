/*
 * Checks the reading of a linker's text map at two levels, using one small map held in memory. The
 * look-up tests turn an absolute address into unit, procedure, line and source file. The parser
 * tests record each item handed to the virtual item methods as a line of text, so that content and
 * order can be compared with a plain list. The last test feeds randomly damaged copies of the same
 * map through construction and look-up, where getting through without a crash or an escaping
 * exception is the whole check.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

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
    // Offset within the first segment, not an absolute address.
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
    // The look-up takes absolute addresses: the base 0x400000, plus 0x1000 for where the code
    // segment starts, plus the offset, so 0x25 is asked for as 0x401025.
    bool ok = source.GetLocationInfo(0x400000 + 4096 + c.a, info);
    // An empty unit name in the table doubles as the expectation that the look-up fails; the
    // checks below then require the other fields to be empty or zero.
    EXPECT_EQ(ok, *c.unit != 0) << std::hex << c.a;
    EXPECT_EQ(info.InfoUnit, c.unit) << std::hex << c.a;
    EXPECT_EQ(info.InfoProc, c.proc) << std::hex << c.a;
    EXPECT_EQ(info.InfoLine, c.line) << std::hex << c.a;
    EXPECT_EQ(info.InfoLineInProc, c.lineInProc) << std::hex << c.a;
    EXPECT_EQ(info.InfoSourceFile, c.file) << std::hex << c.a;
  }
}

// Writes every item the parser hands over as one line of text, names resolved.
class TRecordingParser : public TErrvaneAbstractMapParser {
 public:
  // Parse runs in this constructor's body because virtual calls reach the overrides below only
  // once the base is constructed; by then Items is initialized too.
  explicit TRecordingParser(std::string text) : TErrvaneAbstractMapParser(std::move(text)) { Parse(); }
  std::vector<std::string> Items;

 protected:
  static std::string At(const TErrvaneMapAddress& a) {
    char b[32];
    std::snprintf(b, sizeof b, "%04X:%08X", a.Segment, a.Offset);
    return b;
  }
  // Lengths are hexadecimal in the map but recorded in decimal: 00000400H becomes 1024.
  void ClassTableItem(const TErrvaneMapAddress& a, std::uint32_t length, std::size_t cls, std::size_t sec) override {
    Items.push_back("class " + At(a) + " " + std::to_string(length) + " " + NameText(cls) + " " + NameText(sec));
  }
  void SegmentItem(const TErrvaneMapAddress& a, std::uint32_t length, std::size_t unit, std::size_t cls) override {
    Items.push_back("segment " + At(a) + " " + std::to_string(length) + " " + NameText(unit) + " " + NameText(cls));
  }
  void PublicsByNameItem(const TErrvaneMapAddress& a, std::size_t name) override {
    Items.push_back("by-name " + At(a) + " " + NameText(name));
  }
  void PublicsByValueItem(const TErrvaneMapAddress& a, std::size_t name) override {
    Items.push_back("by-value " + At(a) + " " + NameText(name));
  }
  void LineNumberUnitItem(std::size_t unit, std::size_t file) override {
    Items.push_back("unit " + NameText(unit) + " " + NameText(file));
  }
  // The item carries no unit of its own; in the recorded order it follows the unit item it belongs
  // to.
  void LineNumbersItem(std::uint32_t line, const TErrvaneMapAddress& a) override {
    Items.push_back("line " + std::to_string(line) + " " + At(a));
  }
};

TEST(ErrvaneMapTest, TheParserHandsOverEveryItemOfEverySection) {
  TRecordingParser parser{std::string(kMap)};
  const std::vector<std::string> expected = {
      "class 0001:00000000 1024 CODE .text",
      "class 0002:00000000 256 DATA .data",
      "segment 0001:00000000 512 Alpha CODE",
      "segment 0001:00000300 256 Beta CODE",
      "segment 0002:00000000 256 Alpha DATA",
      "by-name 0001:00000010 Alpha.First",
      "by-value 0001:00000010 Alpha.TThing.First",
      "by-value 0001:00000080 Alpha.Second",
      "by-value 0001:00000300 Beta.Third",
      "by-value 0002:00000004 Alpha.SomeData",
      "unit Alpha Alpha.pas",
      "line 10 0001:00000010",
      "line 11 0001:00000020",
      "line 12 0001:00000020",  // the parser passes it on; the scanner rejects it
      "line 14 0001:00000080",
      "line 15 0001:00000090",
  };
  // Comparing whole vectors also catches a missing, extra or reordered item.
  EXPECT_EQ(parser.Items, expected);
}

TEST(ErrvaneMapTest, AMissingSectionEndsTheParse) {
  // Without the detailed map no later section is looked for: the publics and the line
  // numbers that follow are never handed over.
  std::string text(kMap);
  // Both headings are 24 characters long, so the rest of the text keeps its position and only the
  // heading is lost.
  text.replace(text.find("Detailed map of segments"), 24, "Segments in detail here.");
  TRecordingParser parser{text};
  ASSERT_EQ(parser.Items.size(), 2u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(parser.Items[0].rfind("class ", 0), 0u);
  EXPECT_EQ(parser.Items[1].rfind("class ", 0), 0u);
}

TEST(ErrvaneMapTest, DamagedMapsStaySafe) {
  std::string good(kMap);
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    std::string bad = good;
    // Overwrites one to eight bytes at random positions, possibly the same one twice.
    for (int f = 1 + static_cast<int>(rng() % 8); f > 0; --f) bad[rng() % bad.size()] = static_cast<char>(rng());
    // About one round in three also cuts the text short, possibly to nothing.
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    TErrvaneDebugInfoMap source(0x10000, bad, TFromData{});
    TErrvaneLocationInfo info;
    // Offsets run from 0 to 0x4FF, covering both units, the gap between them and 0x100 bytes past
    // Beta's end. The result is ignored, since damage may or may not leave an address resolvable.
    source.GetLocationInfo(0x10000 + 4096 + rng() % 0x500, info);
  }
}

}  // namespace
