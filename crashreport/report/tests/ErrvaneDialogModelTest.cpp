// What the reporter's dialogs compute without windows: the PNG writer and its palette, the
// rich text of the pages, the report sections the pages show, the expandable list, the
// dialog geometry and the web error pages.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneReportText.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogPages.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneListView.h"
#include "crashreport/report/ErrvaneRichText.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneWebPages.h"
#include "crashreport/report/tests/ErrvaneDialogTestReport.h"
#include "framework/os/tests/OwnFolder.h"

using namespace errvane;

namespace {

// ---- PNG ------------------------------------------------------------------------------------

std::uint32_t Be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(s[at])) << 24) | (std::uint32_t(static_cast<unsigned char>(s[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(s[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(s[at + 3]));
}

struct TDecodedPng {
  int Width = 0, Height = 0;
  std::vector<std::string> Chunks;
  std::vector<std::size_t> IdatSizes;
  std::string Palette;
  std::vector<std::uint8_t> Indexes;  // rows without filter bytes
};

// A strict reader of what the writer makes: every length, CRC and row checked.
TDecodedPng DecodePng(const std::string& png) {
  TDecodedPng d;
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string z;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t len = Be32(png, at);
    EXPECT_LE(at + 12 + len, png.size());
    if (at + 12 + len > png.size()) return d;
    std::string type = png.substr(at + 4, 4);
    EXPECT_EQ(Be32(png, at + 8 + len), PNGCRC(png.data() + at + 4, len + 4)) << type;
    std::string data = png.substr(at + 8, len);
    d.Chunks.push_back(type);
    if (type == "IHDR") {
      d.Width = static_cast<int>(Be32(data, 0));
      d.Height = static_cast<int>(Be32(data, 4));
      EXPECT_EQ(data.substr(8), std::string("\x08\x03\x00\x00\x00", 5));
    } else if (type == "PLTE") {
      d.Palette = data;
    } else if (type == "IDAT") {
      z += data;
      d.IdatSizes.push_back(len);
    }
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(d.Height) * (static_cast<std::size_t>(d.Width) + 1));
  uLongf rawSize = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())), Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  for (int y = 0; y < d.Height; ++y) {
    const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * (static_cast<std::size_t>(d.Width) + 1);
    EXPECT_EQ(row[0], 0);
    d.Indexes.insert(d.Indexes.end(), row + 1, row + 1 + d.Width);
  }
  return d;
}

std::vector<std::uint8_t> Picture(int w, int h, std::size_t stride, int colours, unsigned seed) {
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(h), 0xEE);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int c = colours > 0 ? static_cast<int>(rng() % static_cast<unsigned>(colours)) : static_cast<int>(rng() & 0xFFFFFF);
      std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
      if (colours > 0) {
        p[0] = static_cast<std::uint8_t>(c * 7);
        p[1] = static_cast<std::uint8_t>(c * 13 + 1);
        p[2] = static_cast<std::uint8_t>(255 - c);
      } else {
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
      }
    }
  return pixels;
}

TEST(ErrvanePngTest, FewColoursKeptExactlyRowsAndUnusedEntries) {
  struct {
    int W, H, Colours;
  } cases[] = {{1, 1, 1}, {5, 3, 4}, {13, 7, 256}, {64, 40, 200}};
  for (const auto& c : cases) {
    std::size_t stride = (3 * static_cast<std::size_t>(c.W) + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> pixels = Picture(c.W, c.H, stride, c.Colours, 7);
    std::string png = EncodePicturePNG({c.W, c.H, stride, pixels.data()});
    TDecodedPng d = DecodePng(png);
    ASSERT_EQ(d.Width, c.W);
    ASSERT_EQ(d.Height, c.H);
    ASSERT_EQ(d.Palette.size(), 768u);
    EXPECT_EQ(d.Chunks.front(), "IHDR");
    EXPECT_EQ(d.Chunks.back(), "IEND");
    std::set<int> used;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        int i = d.Indexes[static_cast<std::size_t>(y) * static_cast<std::size_t>(c.W) + static_cast<std::size_t>(x)];
        used.insert(i);
        const std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
        ASSERT_EQ(static_cast<std::uint8_t>(d.Palette[3 * i]), p[2]);
        ASSERT_EQ(static_cast<std::uint8_t>(d.Palette[3 * i + 1]), p[1]);
        ASSERT_EQ(static_cast<std::uint8_t>(d.Palette[3 * i + 2]), p[0]);
      }
    // Entries beyond the colours found are black.
    for (int i = static_cast<int>(used.size()); i < 256; ++i)
      EXPECT_EQ(d.Palette.substr(3 * static_cast<std::size_t>(i), 3), std::string(3, '\0')) << i;
  }
}

TEST(ErrvanePngTest, ManyColoursReducedAndLargeDataSplitIntoFullChunks) {
  // Tens of thousands of colours, each its own, are reduced to a palette (a picture of the
  // full size would only spend seconds more in the quantiser, the same way).
  const int pw = 256, ph = 160;
  const std::size_t stride = 3 * pw;
  std::vector<std::uint8_t> pixels = Picture(pw, ph, stride, 0, 3);
  TPngPalette palette = BuildOctreePalette({pw, ph, stride, pixels.data()});
  EXPECT_EQ(MapToPalette({pw, ph, stride, pixels.data()}, palette).size(), static_cast<std::size_t>(pw * ph));
  // Random indexes compress badly: over a chunk of them make several IDAT chunks, all but
  // the last full.
  const int w = 700, h = 500;
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(w * h));
  std::mt19937 rng(1);
  for (auto& i : indexes) i = static_cast<std::uint8_t>(rng());
  std::string png = WritePNG(w, h, indexes.data(), w, palette);
  TDecodedPng d = DecodePng(png);
  ASSERT_GE(d.IdatSizes.size(), 2u);
  for (std::size_t i = 0; i + 1 < d.IdatSizes.size(); ++i) EXPECT_EQ(d.IdatSizes[i], kPngIdatChunk);
  EXPECT_EQ(d.Indexes, indexes);
  EXPECT_EQ(PNGCRC("123456789", 9), 0xCBF43926u);
}

// The quantiser as a plain walk down the tree for every pixel, to hold the real one to: a
// pixel like the one before may skip the walk, but the palette and the indexes stay the same.
TPngPalette ReferenceOctreePalette(int w, int h, std::size_t stride, const std::vector<std::uint8_t>& pixels) {
  struct TNode {
    bool Leaf = false;
    std::uint64_t Count = 0, R = 0, G = 0, B = 0;
    int Next = -1;
    int Children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  };
  std::vector<TNode> nodes;
  int lists[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int leaves = 0;
  auto make = [&](int depth) {
    nodes.emplace_back();
    int n = static_cast<int>(nodes.size()) - 1;
    if (depth == 8) {
      nodes[n].Leaf = true;
      ++leaves;
    } else {
      nodes[n].Next = lists[depth];
      lists[depth] = n;
    }
    return n;
  };
  int root = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
      if (root < 0) root = make(0);
      int n = root;
      for (int d = 0; !nodes[n].Leaf; ++d) {
        int i = (((p[2] >> (7 - d)) & 1) << 2) | (((p[1] >> (7 - d)) & 1) << 1) | ((p[0] >> (7 - d)) & 1);
        if (nodes[n].Children[i] < 0) {
          int c = make(d + 1);
          nodes[n].Children[i] = c;
        }
        n = nodes[n].Children[i];
      }
      nodes[n].Count += 1, nodes[n].R += p[2], nodes[n].G += p[1], nodes[n].B += p[0];
      while (leaves > 256) {
        int d = 7;
        while (d > 0 && lists[d] < 0) --d;
        int r = lists[d];
        lists[d] = nodes[r].Next;
        int merged = 0;
        for (int& c : nodes[r].Children) {
          if (c < 0) continue;
          nodes[r].Count += nodes[c].Count, nodes[r].R += nodes[c].R, nodes[r].G += nodes[c].G, nodes[r].B += nodes[c].B;
          c = -1;
          ++merged;
        }
        nodes[r].Leaf = true;
        leaves += 1 - merged;
      }
    }
  TPngPalette palette{};
  int next = 0;
  std::function<void(int)> collect = [&](int n) {
    if (nodes[n].Leaf) {
      if (next < 256 && nodes[n].Count) {
        palette[3 * next] = static_cast<std::uint8_t>(nodes[n].R / nodes[n].Count);
        palette[3 * next + 1] = static_cast<std::uint8_t>(nodes[n].G / nodes[n].Count);
        palette[3 * next + 2] = static_cast<std::uint8_t>(nodes[n].B / nodes[n].Count);
      }
      ++next;
      return;
    }
    for (int c : nodes[n].Children)
      if (c >= 0) collect(c);
  };
  if (root >= 0) collect(root);
  return palette;
}

TEST(ErrvanePngTest, RunsOfOneColourReduceAsPixelByPixel) {
  // Screen-like pictures: runs of random lengths, from few colours and from many (whose
  // reductions fall inside runs).
  for (int colours : {40, 0}) {
    SCOPED_TRACE(colours);
    const int w = 317, h = 120;
    const std::size_t stride = (3 * static_cast<std::size_t>(w) + 3) & ~std::size_t(3);
    std::vector<std::uint8_t> pixels = Picture(w, h, stride, colours, 11);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
      for (int x = 1; x < w; ++x)
        if (rng() % 16 != 0)  // most pixels repeat the one before
          std::memcpy(&pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)],
                      &pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x - 1)], 3);
    TPngPalette palette = BuildOctreePalette({w, h, stride, pixels.data()});
    EXPECT_EQ(palette, ReferenceOctreePalette(w, h, stride, pixels));
    // Every index is the first nearest palette entry of its pixel.
    std::vector<std::uint8_t> indexes = MapToPalette({w, h, stride, pixels.data()}, palette);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(x)];
        long best = -1;
        int at = 0;
        for (int i = 0; i < 256; ++i) {
          long dr = p[2] - palette[3 * i], dg = p[1] - palette[3 * i + 1], db = p[0] - palette[3 * i + 2];
          long d = dr * dr + dg * dg + db * db;
          if (best < 0 || d < best) best = d, at = i;
        }
        ASSERT_EQ(indexes[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)], at) << x << "," << y;
      }
  }
}

// ---- Rich text --------------------------------------------------------------------------------

TEST(ErrvaneRichTextTest, EscapingGeneralAssemblerAndCpuColours) {
  TRichTextFont font;
  font.DashWidthPixels = 100;
  EXPECT_EQ(EscapeRichText("a\\b{c}\r\nd"), "a\\\\b\\{c\\}\\par\r\nd");
  std::string general = RenderGeneralRichText("Title\r\nUser:\r\n------\r\n  3.3 Email: a@b.c\r\n", font);
  EXPECT_NE(general.find("\\cf1\\b Title\\par\\b0\r\n"), std::string::npos) << general;
  EXPECT_NE(general.find("\\cf3\\b User:\\par\\b0\r\n"), std::string::npos);
  EXPECT_NE(general.find("\\cf3 ------\\par\r\n"), std::string::npos);
  // The colon stays with the name, in black; the value after it is blue.
  EXPECT_NE(general.find("\\cf5   3.3\\cf2  Email:\\cf4  a@b.c\\par\r\n"), std::string::npos) << general;
  // A value holding ": " itself: only the field's own colon ends the name.
  std::string two = RenderGeneralRichText("T\r\n  2.6 Message: a: b\r\n", font);
  EXPECT_NE(two.find("\\cf5   2.6\\cf2  Message:\\cf4  a: b\\par\r\n"), std::string::npos) << two;
  EXPECT_EQ(general.back(), '}');
  // An empty text still gives a valid frame with a coloured empty title.
  std::string empty = RenderGeneralRichText("", font);
  EXPECT_NE(empty.find("\\cf1\\b \\b0\r\n}"), std::string::npos) << empty;
  std::string asmText = RenderAssemblerRichText("; Main.cpp\r\n00401000  push    ebp  ; x\r\n", font);
  EXPECT_NE(asmText.find("\\cf6 ; Main.cpp"), std::string::npos) << asmText;
  EXPECT_NE(asmText.find("\\cf5 00401000 \\cf4\\b  push\\b0\\cf7     ebp  \\cf6 ; x"), std::string::npos) << asmText;
}

TEST(ErrvaneRichTextTest, CpuSectionOfBothWidthsAndShortTexts) {
  TErrvaneModuleOptions o("T.exe");
  o.SetDefaults();
  dialogtest::TTestReport r;
  TReportSections s = ParseReportSections(r.Build(o), o);
  TRichTextFont font;
  font.DashWidthPixels = 10;
  std::string cpu = RenderCPURichText(s.CPU, font);
  const std::string digits(sizeof(void*) * 2 - 2, '0');
  EXPECT_NE(cpu.find(": \\cf4 " + digits + "A0\\cf2    "), std::string::npos) << cpu;
  EXPECT_NE(cpu.find("\\pard\\tx150\\cf3\\b Stack:\\tab Memory Dump:"), std::string::npos) << cpu;
  EXPECT_NE(cpu.find("\\cf2 \\tab "), std::string::npos);
  // Fewer lines than the section has: left as they are.
  std::string shortText = RenderCPURichText("Registers:\r\nEAX\r\n", font);
  EXPECT_NE(shortText.find("Registers:\\par\r\nEAX\\par\r\n"), std::string::npos);
}

// ---- Report sections and pages -----------------------------------------------------------------

TEST(ErrvaneDialogPagesTest, SectionsRowsTabsAndSourceRecord) {
  TErrvaneModuleOptions o("T.exe");
  o.SetDefaults();
  o.SetLogSections(0x30);
  dialogtest::TTestReport r;
  std::string text = r.Build(o);
  TReportSections s = ParseReportSections(text, o);
  EXPECT_EQ(s.General.rfind("Errvane 6.1.04\r\n", 0), 0u);
  EXPECT_NE(s.General.find("List index out of bounds"), std::string::npos);
  EXPECT_EQ(s.General.find("Call Stack Information"), std::string::npos);
  EXPECT_EQ(s.Assembler.rfind("Assembler Information:", 0), 0u);
  EXPECT_NE(s.Assembler.find("<-- EXCEPTION"), std::string::npos);
  EXPECT_EQ(s.CPU.rfind("Registers:", 0), 0u);
  // Two thread groups: header, rows; the exception's thread first (no mark on the page).
  // Live stacks of two threads: an empty row between the groups.
  ASSERT_EQ(s.CallStack.size(), 6u);
  EXPECT_TRUE(s.CallStack[3].Empty);
  EXPECT_TRUE(s.CallStack[0].Header);
  EXPECT_EQ(s.CallStack[0].HeaderText.rfind(o.Text(99), 0), 0u) << s.CallStack[0].HeaderText;
  EXPECT_EQ(s.CallStack[0].ColourCode, 3);
  EXPECT_EQ(s.CallStack[1].Cells[4], "Run {x}");
  EXPECT_EQ(s.CallStack[1].Cells[5], "42[3]");
  EXPECT_EQ(s.CallStack[1].Image, 3);
  EXPECT_TRUE(s.CallStack[4].Header);
  EXPECT_EQ(s.CallStack[4].ColourCode, 1);
  ASSERT_EQ(s.Modules.size(), 1u);
  EXPECT_EQ(s.Modules[0].Cells[1], "Tool.exe");
  EXPECT_EQ(s.Modules[0].Image, 2);
  ASSERT_EQ(s.Processes.size(), 1u);
  EXPECT_EQ(s.Processes[0].Cells[1], "explorer.exe");
  // Damaged texts give what can be read, never more.
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::string damaged = text.substr(0, rng() % text.size());
    for (int k = 0; k < 5 && !damaged.empty(); ++k) damaged[rng() % damaged.size()] = "|-\r\n x"[rng() % 6];
    TReportSections d = ParseReportSections(damaged, o);
    for (const TPageRow& row : d.CallStack)
      if (!row.Header && !row.Empty) {
        EXPECT_EQ(row.Cells.size(), 6u);
      }
  }
  // Tabs close up when a group is missing.
  EXPECT_EQ(TabCaptionTexts(0x00), (std::vector<int>{5, 7}));
  EXPECT_EQ(TabCaptionTexts(0x20), (std::vector<int>{5, 7, 13, 15}));
  EXPECT_EQ(PageOfTab(2, 0x20), dpAssembler);
  EXPECT_EQ(PageOfTab(3, 0x20), dpCPU);
  EXPECT_EQ(PageOfTab(2, 0x30), dpModules);
  EXPECT_EQ(TabOfPage(dpAssembler, 0x00), -1);
  EXPECT_EQ(TabOfPage(dpCPU, 0x30), 5);
  EXPECT_EQ(ModuleImageIndex("x.bpl"), 1);
  EXPECT_EQ(ModuleImageIndex("X.EXE"), 2);
  EXPECT_EQ(ModuleImageIndex("x.dll"), 0);
  std::int32_t line = 0, offset = 0;
  EXPECT_TRUE(ParseStackLineCell("120[4]", line, offset));
  EXPECT_EQ(line, 120);
  EXPECT_EQ(offset, 4);
  EXPECT_TRUE(ParseStackLineCell("9", line, offset));
  EXPECT_EQ(offset, -1);
  EXPECT_FALSE(ParseStackLineCell("  ", line, offset));
  std::string record = BuildJumpToSourceRecord("Unit", std::string(120, 'c'), "Proc", 120, -1, 2.5);
  ASSERT_EQ(record.size(), 376u);
  EXPECT_EQ(record[0], '\0');
  EXPECT_EQ(record.substr(90, 5), std::string("Unit\0", 5));
  EXPECT_EQ(record.substr(180, 90), std::string(89, 'c') + '\0');
  EXPECT_EQ(static_cast<unsigned char>(record[360]), 120);
  EXPECT_EQ(record.substr(364, 4), std::string(4, '\xFF'));
  double date = 0;
  std::memcpy(&date, record.data() + 368, 8);
  EXPECT_EQ(date, 2.5);
}

TEST(ErrvaneListViewTest, NestingIndentsAndFolding) {
  TListViewModel m;
  m.SetIndent("   ", 15);
  int h1 = m.AppendItem({}, "Thread 1", true, 3, -1);
  int r1 = m.AppendItem({"a", "b"}, "", false, 0, 3);
  int h2 = m.AppendItem({}, "Thread 2", true, 1, -1);  // nested: no empty row between
  int r2 = m.AppendItem({"c"}, "", false, 0, 0);
  int e = m.AppendItem({"", " "}, "", false, 0, -1);
  int h3 = m.AppendItem({}, "Thread 3", true, 1, -1);
  EXPECT_TRUE(m.Item(e).Empty);
  EXPECT_FALSE(m.Item(r1).Indented);
  EXPECT_TRUE(m.Item(r2).Indented);
  EXPECT_EQ(m.Item(r2).Texts[0], "   c");
  EXPECT_EQ(m.Item(h3).Previous, -1);
  EXPECT_EQ(m.Item(h2).Previous, r1);
  // The sign of a first header sits at the row's left, of a nested one an indent further.
  EXPECT_TRUE(m.HitsSign(h1, 2, 2));
  EXPECT_FALSE(m.HitsSign(h1, 20, 5));
  EXPECT_TRUE(m.HitsSign(h2, 17, 12));
  EXPECT_FALSE(m.HitsSign(r1, 2, 2));
  EXPECT_FALSE(m.Toggle(r1));
  ASSERT_TRUE(m.Toggle(h2));
  EXPECT_EQ(m.VisibleItems(), (std::vector<int>{h1, r1, h2, e, h3}));
  ASSERT_TRUE(m.Toggle(h1));  // folds everything up to the empty row
  EXPECT_EQ(m.VisibleItems(), (std::vector<int>{h1, e, h3}));
  ASSERT_TRUE(m.Toggle(h1));  // unfolding stops at the folded header
  EXPECT_EQ(m.VisibleItems(), (std::vector<int>{h1, r1, h2, e, h3}));
}

// ---- Geometry ------------------------------------------------------------------------------------

// Every character 6 pixels wide and 13 high; bold 7.
class TFixedMeasurer : public TDialogTextMeasurer {
 public:
  TTextExtent Extent(TDialogFont font, std::string_view text) const override {
    int w = font == dfBold || font == dfUnderlinedBold ? 7 : 6;
    return {w * static_cast<int>(text.size()), font == dfFixed1 ? 12 : 13};
  }
};

// ---- What the dialogs offer ------------------------------------------------------------------

// Sending is offered with a delivery way, for a report not yet in the log, when the dialog
// flags allow it; the screenshot box only where sending is offered, the report is to carry
// a screenshot and the flags offer the box.
TEST(ErrvaneDialogRulesTest, SendingAndScreenshotOffered) {
  struct {
    const char* name;
    std::uint8_t mail, web;
    bool duplicate;
    std::uint16_t dialogFlags, sendOptions;
    bool sending, screenshot;
  } cases[] = {
      {"defaults with a web way", 0, 1, false, 0x018F, 0x0051, true, true},
      {"defaults with a mail way", 2, 0, false, 0x018F, 0x0051, true, true},
      {"no delivery way", 0, 0, false, 0x018F, 0x0051, false, false},
      {"a duplicate report", 1, 1, true, 0x018F, 0x0051, false, false},
      {"sending not offered by the flags", 1, 0, false, 0x018F & ~0x80, 0x0051, false, false},
      {"no screenshot to attach", 1, 0, false, 0x018F, 0x0051 & ~0x10, true, false},
      {"screenshot box not offered by the flags", 0, 3, false, 0x018F & ~0x100, 0x0051, true, false},
      {"screenshot box alone without sending", 0, 0, false, 0x0100, 0x0010, false, false},
      {"only the bits that matter", 0, 4, false, 0x0180, 0x0010, true, true},
  };
  for (const auto& c : cases) {
    TErrvaneModuleOptions o("m");
    o.SetMailMode(c.mail);
    o.SetWebMode(c.web);
    o.SetDialogFlags(c.dialogFlags);
    o.SetSendOptions(c.sendOptions);
    EXPECT_EQ(SendingOffered(o, c.duplicate), c.sending) << c.name;
    EXPECT_EQ(ScreenshotOffered(o, c.duplicate), c.screenshot) << c.name;
  }
}

// The terminate (or restart) button comes once more reports were made in this process than
// ErrorsBeforeTerminate allows, and only when a terminate action is set: with the default
// of 3 from the fourth report on.
TEST(ErrvaneDialogRulesTest, TerminateOffered) {
  struct {
    std::uint8_t action;
    std::int32_t errorsBefore;
    int reportCount;
    bool offered;
  } cases[] = {
      {1, 3, 1, false}, {1, 3, 3, false}, {1, 3, 4, true}, {2, 3, 4, true},  {2, 3, 9, true},
      {0, 3, 4, false}, {0, 0, 9, false}, {1, 0, 1, true}, {1, 0, 0, false}, {1, -1, 0, true},
  };
  for (const auto& c : cases) {
    TErrvaneModuleOptions o("m");
    o.SetTerminateAction(c.action);
    o.SetErrorsBeforeTerminate(c.errorsBefore);
    EXPECT_EQ(TerminateOffered(o, c.reportCount), c.offered)
        << "action " << int(c.action) << ", errors before " << c.errorsBefore << ", report " << c.reportCount;
  }
}

TEST(ErrvaneDialogGeometryTest, WrappedHeightsAndDetailedLayout) {
  TFixedMeasurer m;
  EXPECT_EQ(MeasureTextHeight(m, dfNormal, "one line", 200), 13);
  EXPECT_EQ(MeasureTextHeight(m, dfNormal, "a\r\n\r\nb", 200), 39);
  // 30 words of 6 characters: 1080 pixels at 194 usable: 5 wraps.
  std::string longLine;
  for (int i = 0; i < 30; ++i) longLine += "abcde ";
  EXPECT_EQ(MeasureTextHeight(m, dfNormal, longLine, 200), 13 * 6);
  EXPECT_EQ(CheckBoxBand(true, true, false, false), 34);
  EXPECT_EQ(CheckBoxBand(false, false, true, true), 34);
  EXPECT_EQ(CheckBoxBand(true, false, false, false), 20);
  EXPECT_EQ(CheckBoxBand(false, false, false, false), 0);
  // Taller rows (a font of more pixels per inch): the band grows with them.
  EXPECT_EQ(CheckBoxRowHeight(m), 16);
  EXPECT_EQ(CheckBoxBand(true, true, false, false, 22), 46);
  EXPECT_EQ(CheckBoxBand(false, true, false, false, 22), 26);
  TDetailedSizeInput in;
  in.Width = 600;
  in.Height = 400;
  in.Band = 34;
  in.Expanded = true;
  in.TerminateOffered = true;
  in.HelpOffered = true;
  in.DetailsOffered = true;
  in.CopyOffered = true;
  in.OK = "&OK";
  in.Terminate = "&Terminate the program now";  // 26 characters: 162 pixels with the "O"
  in.Restart = "&Restart";
  in.Help = "&Help";
  in.Link = "Support";
  TDetailedControls c = LayoutDetailedControls(m, in);
  EXPECT_EQ(c.ButtonWidth, 162);
  int y = 400 - 34 - 32;
  EXPECT_EQ(c.Tab.X, 4);
  EXPECT_EQ(c.Tab.H, 400 - 90 - 34);
  EXPECT_EQ(c.Terminate.X, 5);
  EXPECT_EQ(c.Terminate.Y, y);
  EXPECT_EQ(c.Help.X, 162 + 13);
  // The help button reaches the centred place: OK moves right of it.
  EXPECT_EQ(c.OK.X, 162 + 13 + 162 + 8);
  EXPECT_EQ(c.Details.X, 600 - 162 - 5);
  EXPECT_EQ(c.Send.Y, y + 34);
  EXPECT_EQ(c.Copy.X, 600 - (600 - 8) / 2 - 4);
  EXPECT_EQ(c.Screenshot.Y, y + 50);
  EXPECT_EQ(c.Link.X, 600 - 7 * 7 - 4);
  EXPECT_EQ(c.Link.Y, y + 34 + 16);
  in.BoxHeight = 22;
  in.Band = CheckBoxBand(true, true, true, true, 22);
  c = LayoutDetailedControls(m, in);
  y = 400 - 46 - 32;
  EXPECT_EQ(c.Send.Y, y + 34);
  EXPECT_EQ(c.Send.H, 22);
  EXPECT_EQ(c.Screenshot.Y, y + 34 + 22);
  EXPECT_EQ(c.Screenshot.Bottom(), 400);
  EXPECT_EQ(c.Link.Y, y + 34 + 22);
  in.BoxHeight = 16;
  in.Band = 34;
  in.HelpOffered = false;
  in.TerminateOffered = false;
  c = LayoutDetailedControls(m, in);
  EXPECT_EQ(c.OK.X, (600 - 162) / 2);
  EXPECT_FALSE(c.Terminate.Visible);
}

TEST(ErrvaneDialogGeometryTest, CollapsedSizeSavedPlacesAndOtherDialogs) {
  TFixedMeasurer m;
  TCollapsedInput in;
  in.Message = "Short.";
  in.SendText = "S";
  in.CopyText = "C";
  in.FrameWidth = 3;
  in.FrameHeight = 3;
  in.CaptionHeight = 18;
  in.Area = {0, 0, 1280, 1000};
  TCollapsedGeometry g = CollapsedDialogGeometry(m, in);
  EXPECT_EQ(g.Width, 340);  // the minimum width
  EXPECT_EQ(g.Height, 2 * 3 + 18 + 86);
  EXPECT_EQ(g.Left, (1280 - 340) / 2);
  in.Message = std::string(300, 'x');  // 1800 pixels: wraps at 640 - M
  g = CollapsedDialogGeometry(m, in);
  int M = 2 * 3 + 58;
  EXPECT_EQ(g.Width, 640);
  EXPECT_EQ(g.Header.W, 640 - M);
  EXPECT_EQ(g.Header.H, ((1800 - (640 - M) + 16) / (640 - M) + 1) * 13 + 13 + 13);
  // A saved place outside the work area (a monitor removed) opens centred.
  int left = -2000, top = 10;
  TDialogGeometry d = FitDialogGeometry(745, 468, &left, &top, 1, {0, 0, 1280, 1000}, 34);
  EXPECT_EQ(d.Left, (1280 - 745) / 2);
  EXPECT_EQ(d.Top, (1000 - 468) / 2);
  d = FitDialogGeometry(745, 468, nullptr, nullptr, 3, {0, 0, 1280, 1000}, 34);
  EXPECT_EQ(d.Top, (1000 - 468 - 34) / 2);
  EXPECT_EQ(d.ShowState, 3);
  left = 100;
  top = 100;
  d = FitDialogGeometry(745, 468, &left, &top, 1, {0, 0, 1280, 1000}, 34);
  EXPECT_EQ(d.Left, 100);
  // The reproduce dialog: a taller prompt makes the window taller and the box shorter; OK stays.
  TReproduceLayout a = LayoutReproduceDialog(500, 300, 13), b = LayoutReproduceDialog(500, 300, 40);
  EXPECT_EQ(b.WindowHeight - a.WindowHeight, 27);
  EXPECT_EQ(a.Steps.H - b.Steps.H, 27);
  EXPECT_EQ(a.OK.Y, b.OK.Y);
  // The MS-style dialog: hidden parts take no room; buttons right-aligned at 405.
  TMSDialogInput ms;
  ms.Heading = "Sorry.";
  ms.Message = "Bad.";
  ms.DontSendText = "&Don't Send";
  ms.SendText = "&Send Error Report";
  ms.SendingOffered = true;
  ms.EmailShown = true;
  ms.EmailCaption = "Email: ";
  TMSDialogLayout l1 = LayoutMSDialog(m, ms);
  EXPECT_EQ(l1.DontSend.Right(), 405);
  EXPECT_EQ(l1.Send.Right(), l1.DontSend.X - 8);
  EXPECT_EQ(l1.Send.W, 6 * 17 + 4 + 16);
  EXPECT_EQ(l1.Email.X, 6 * 7 + 8);
  ms.StepsShown = true;
  TMSDialogLayout l2 = LayoutMSDialog(m, ms);
  EXPECT_GT(l2.WindowHeight, l1.WindowHeight);
  EXPECT_EQ(l2.Steps.H, 8 + 4 * 12);
  // The heading keeps the 51-pixel band while it fits; a taller one widens the band and
  // moves everything below down by as much, never above the band's top.
  EXPECT_EQ(l1.HeadingBand, 51);
  EXPECT_EQ(l1.Message.Y, 59);
  ms.Heading = std::string(200, 'x');  // 1400 bold pixels at 350 usable
  int t = MeasureTextHeight(m, dfBold, ms.Heading, 356);
  ASSERT_GT(t, 51);
  TMSDialogLayout l3 = LayoutMSDialog(m, ms);
  EXPECT_EQ(l3.HeadingBand, t + 8);
  EXPECT_EQ(l3.Heading.Y, 4);
  EXPECT_EQ(l3.Message.Y, l3.HeadingBand + 8);
  EXPECT_EQ(l3.WindowHeight - l2.WindowHeight, l3.HeadingBand - 51);
  // The link follows its label on the same line while it fits the 397-pixel column, else it
  // starts the next line.
  ms.LinkOffered = true;
  ms.SeeData = "To see: ";
  ms.Link = "here";
  TMSDialogLayout l4 = LayoutMSDialog(m, ms);
  EXPECT_EQ(l4.LinkRect.X, 8 + 6 * 8);
  EXPECT_EQ(l4.LinkRect.Y, l4.SeeData.Y);
  ms.SeeData = std::string(64, 'x') + " ";  // 390 pixels
  TMSDialogLayout l5 = LayoutMSDialog(m, ms);
  EXPECT_EQ(l5.LinkRect.X, 8);
  EXPECT_EQ(l5.LinkRect.Y, l5.SeeData.Bottom());  // below the label, not on its last pixel row
  EXPECT_EQ(l5.WindowHeight - l4.WindowHeight, 14);
}

// At more pixels per inch every fixed distance of the detailed dialog grows in proportion; the
// check boxes stop short of the support link on their row, and the collapsed dialog is wide
// enough for its boxes, the link and the buttons to hold their texts without overlapping.
TEST(ErrvaneDialogGeometryTest, DetailedDialogAtMorePixelsPerInch) {
  TFixedMeasurer m;
  EXPECT_EQ(ScaleForDpi(34, 96), 34);
  EXPECT_EQ(ScaleForDpi(34, 144), 51);
  EXPECT_EQ(ScaleForDpi(75, 120), 94);  // 93.75 rounded
  EXPECT_EQ(CheckBoxRowHeight(m, 144), 24);
  EXPECT_EQ(CheckBoxMarkWidth(13, 96), 17);
  EXPECT_EQ(CheckBoxMarkWidth(13, 144), 20 + 6);
  TDetailedSizeInput in;
  in.Dpi = 144;
  in.Width = 600;
  in.Height = 400;
  in.BoxHeight = 24;
  in.Band = CheckBoxBand(true, true, true, true, 24, 144);
  EXPECT_EQ(in.Band, 2 * 24 + 3);
  in.SendOffered = in.ScreenshotOffered = in.CopyOffered = in.LinkOffered = true;
  in.DetailsOffered = true;
  in.OK = "&OK";
  in.Link = std::string(45, 'L');  // 315 bold pixels
  in.Send = "&Send";
  in.Screenshot = "&Attach a Screenshot image";
  in.Copy = "&Copy";
  in.BoxMark = 26;
  TDetailedControls c = LayoutDetailedControls(m, in);
  int y = 400 - in.Band - 48;
  EXPECT_EQ(c.OK.Y, y);
  EXPECT_EQ(c.OK.H, 38);
  EXPECT_EQ(c.ButtonWidth, 113);
  EXPECT_EQ(c.Tab.Y, 78);
  EXPECT_EQ(c.Send.Y, y + 51);
  EXPECT_EQ(c.Screenshot.Bottom(), 400);  // the last row ends at the client's bottom
  EXPECT_EQ(c.Link.X, 600 - 315 - 6);
  // The screenshot box (half the width from 35) would reach into the link: it stops 12 before.
  EXPECT_EQ(c.Screenshot.X, 35);
  EXPECT_EQ(c.Screenshot.Right(), c.Link.X - 12);
  // Without the copy box the link shares the send box's row.
  in.CopyOffered = false;
  c = LayoutDetailedControls(m, in);
  EXPECT_EQ(c.Link.Y, c.Send.Y);
  EXPECT_EQ(c.Send.Right(), c.Link.X - 12);
  EXPECT_EQ(c.Screenshot.W, 300);
  // The narrowest width: the screenshot row (35 + 26 + 25 x 6, 12, the link, 6).
  in.CopyOffered = true;
  int W = DetailedMinClientWidth(m, in);
  EXPECT_EQ(W, 35 + 26 + 150 + 12 + 315 + 6);
  in.Width = W;
  c = LayoutDetailedControls(m, in);
  EXPECT_GE(c.Screenshot.W, 26 + 150);
  EXPECT_GE(c.Send.W, 26 + 24);
  EXPECT_LE(c.OK.Right(), c.Details.X);
  // Long box texts: each of the two boxes of the first row takes half the width less 12.
  in.LinkOffered = false;
  in.Send = std::string(50, 's');
  EXPECT_EQ(DetailedMinClientWidth(m, in), 2 * (26 + 300) + 12);
  // The buttons: terminate, help, OK and details side by side without overlapping.
  in.Send = "&Send";
  in.TerminateOffered = in.HelpOffered = true;
  in.Terminate = in.Restart = in.Help = "&Terminate the program now";  // 162 pixels with the "O"
  W = DetailedMinClientWidth(m, in);
  in.Width = W;
  c = LayoutDetailedControls(m, in);
  EXPECT_LE(c.Terminate.Right(), c.Help.X);
  EXPECT_LE(c.Help.Right(), c.OK.X);
  EXPECT_LE(c.OK.Right(), c.Details.X);
  in.Width = W - 1;
  c = LayoutDetailedControls(m, in);
  EXPECT_GT(c.OK.Right(), c.Details.X);
  // The collapsed window takes that width (with its frame) where its texts alone give less.
  TCollapsedInput ci;
  ci.Message = "Short.";
  ci.SendText = "S";
  ci.CopyText = "C";
  ci.FrameWidth = 3;
  ci.Dpi = 144;
  ci.Area = {0, 0, 1280, 1000};
  EXPECT_EQ(CollapsedDialogGeometry(m, ci).Width, 510);  // 340 scaled
  ci.MinClientWidth = 700;
  ci.NonClientWidth = 8;
  TCollapsedGeometry g = CollapsedDialogGeometry(m, ci);
  EXPECT_EQ(g.Width, 708);
  EXPECT_EQ(g.Header.W, 708 - (2 * 3 + 87));
  EXPECT_EQ(g.Left, (1280 - 708) / 2);
}

// ---- Web error pages --------------------------------------------------------------------------------

TEST(ErrvaneWebPagesTest, EscapingLayoutTitleIdentifierAndHeaders) {
  EXPECT_EQ(HtmlEscape("a<b & \"c\" 'd'  e\r\nf>"),
            "a&lt;b &amp; &quot;c&quot; &#039;d&#039;&nbsp;&nbsp;e<br>\r\nf&gt;");
  TErrvaneModuleOptions o("T.exe");
  o.SetDefaults();
  o.SetWebPageLayout("<html><body><%html_tag%></body></html>");
  std::string page = BuildWebPage(o, "BODY");
  EXPECT_EQ(page.rfind("<title>" + o.Text(3) + "</title><html><body>BODY</body></html><!-- Errvane ID: ", 0), 0u)
      << page;
  std::string id1 = WebPageIdComment();
  ASSERT_EQ(id1.size(), std::string("<!-- Errvane ID: 01234567 -->").size());
  EXPECT_EQ(page.substr(page.size() - id1.size()), id1);
  BuildWebPage(o, "x");
  EXPECT_NE(WebPageIdComment(), id1);
  o.SetWebPageLayout(" \t");
  EXPECT_NE(BuildWebPage(o, "QQ").find("QQ"), std::string::npos);  // the default layout
  EXPECT_EQ(WebResponseHeader(true, 12), "Status: 200 Error\r\nContent-Type: text/html\r\nContent-Length: 12\r\nContent:\r\n\r\n");
  EXPECT_EQ(WebResponseHeader(false, 3).rfind("Content-Type:", 0), 0u);
  // A layout without the placeholder still gets the button; a WinCGI answer goes to its file.
  o.SetWebPageLayout("<title>t</title>no tag");
  TWebHost host;
  host.WinCGI = true;
  fw::os::testing::OwnTempFolder folder("errvane-wincgi-");
  ASSERT_FALSE(folder.Path().empty());
  host.WinCGIOutputFile = (folder / "answer.out").string();
  std::string written;
  ASSERT_TRUE(ShowWebErrorPageTo(host, o, "Line <1>", "", &written));
  EXPECT_NE(written.find(kWebPageOkButton), std::string::npos);
  std::ifstream in(host.WinCGIOutputFile, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, WebResponseHeader(true, written.size()) + written);
  in.close();
  // No web host: nothing written; an ISAPI host without its control block fails.
  EXPECT_FALSE(ShowWebErrorPageTo(TWebHost{}, o, "x", ""));
  TWebHost isapi;
  isapi.ISAPI = true;
  EXPECT_FALSE(ShowWebErrorPageTo(isapi, o, "x", ""));
  EXPECT_FALSE(WritingWebAnswer());
  EXPECT_TRUE(LooksLikeEmailAddress("a@b.c"));
  EXPECT_FALSE(LooksLikeEmailAddress("a@bc"));
  EXPECT_FALSE(LooksLikeEmailAddress(""));
}

// The call-stack page is made from the stack list itself: rows of the shown kinds without
// the executable's unit-only entries, one header per thread group in the page's plain form,
// the colour of a group from its stack tag and explicit flag, images by module kind.
TEST(ErrvaneDialogPagesTest, CallStackRowsComeFromTheStackList) {
  errvane::TErrvaneModuleOptions o("m");
  errvane::TErrvaneModuleInfo exe, package, library;
  exe.FileName = "C:\\App\\Tool.exe";
  exe.ModuleKind = 1;
  package.FileName = "C:\\App\\rtl120.bpl";
  package.ModuleKind = 2;
  library.FileName = "C:\\Windows\\kernel32.dll";
  library.ModuleKind = 3;
  errvane::TErrvaneStackList stack;
  auto add = [&](std::uint8_t kind, errvane::TErrvaneModuleInfo* module, std::uint32_t thread, std::uint8_t tag,
                 std::uint8_t isExplicit, std::uintptr_t address, int line, const char* proc) {
    auto e = std::make_unique<errvane::TErrvaneStackEntry>();
    e->Kind = kind;
    e->Module = module;
    e->ThreadId = thread;
    e->StackTag = tag;
    e->IsExplicit = isExplicit;
    e->CodeAddress = address;
    e->Line = line;
    e->LineInProc = line ? 2u : 0u;
    e->UnitText = "Unit1";
    e->ProcText = proc;
    stack.Add(std::move(e));
  };
  add(4, &exe, 7, 1, 1, 0x401000, 120, "Fail");         // the exception thread, explicit
  add(3, &exe, 7, 1, 0, 0x401100, 0, "Hidden");         // the executable's unit-only entry: left out
  add(2, &package, 7, 1, 0, 0x501000, 0, "InPackage");  // procedure known
  add(2, &library, 7, 1, 0, 0x701000, 0, "InLibrary");
  add(1, &library, 7, 1, 0, 0x701100, 0, "NotShown");    // kind 1 is never shown
  add(4, &exe, 7, 0, 1, 0x402000, 30, "Starter");       // the starter's stack copy, explicit
  add(4, &exe, 9, 1, 0, 0x403000, 40, "Other");         // a running thread
  std::uint32_t kinds = errvane::GetCallStackFlags(o.StackOptions);
  auto facts = [](std::uint32_t) {
    errvane::TReportThreadFacts f;
    f.Registered = true;
    f.Priority = 0;
    return f;
  };
  std::vector<errvane::TPageRow> rows = errvane::CallStackRows(stack, kinds, o, facts, 7);
  struct Expected {
    bool Header, Empty;
    int Colour, Image;
    std::string Text;  // header text, or the procedure cell
  };
  const Expected expected[] = {
      {true, false, 3, -1, "Exception Thread: ID=7; Priority=0; [Main]"},
      {false, false, 0, 3, "Fail"},
      {false, false, 0, 1, "InPackage"},
      {false, false, 0, 0, "InLibrary"},
      {true, false, 2, -1, "Calling Thread: ID=7; Priority=0; [Main]"},
      {false, false, 0, 3, "Starter"},
      {false, true, 0, -1, ""},
      {true, false, 1, -1, "Running Thread: ID=9; Priority=0"},
      {false, false, 0, 3, "Other"},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const errvane::TPageRow& r = rows[i];
    EXPECT_EQ(r.Header, expected[i].Header) << i;
    EXPECT_EQ(r.Empty, expected[i].Empty) << i;
    if (r.Header) {
      EXPECT_EQ(r.HeaderText, expected[i].Text) << i;
      EXPECT_EQ(r.ColourCode, expected[i].Colour) << i;
    } else if (!r.Empty) {
      ASSERT_EQ(r.Cells.size(), 6u) << i;
      EXPECT_EQ(r.Cells[4], expected[i].Text) << i;
      EXPECT_EQ(r.Image, expected[i].Image) << i;
    }
  }
  EXPECT_EQ(rows[1].Cells[1], "Tool.exe");
  EXPECT_EQ(rows[1].Cells[5], "120[2]");
  EXPECT_EQ(rows[2].Cells[5], "");
  EXPECT_EQ(rows[1].Cells[0], std::string(sizeof(void*) * 2 - 6, '0') + "401000");

  // Activating a row with a line asks for the source with the build date of the module that
  // holds its address; a row without a line asks for nothing.
  std::uintptr_t asked = 0;
  std::string record = errvane::JumpToSourceRecordOfRow(rows[1], [&](std::uintptr_t address) {
    asked = address;
    return 45000.5;
  });
  EXPECT_EQ(asked, 0x401000u);
  ASSERT_EQ(record.size(), 376u);
  EXPECT_EQ(record, errvane::BuildJumpToSourceRecord("Unit1", "", "Fail", 120, 2, 45000.5));
  EXPECT_EQ(errvane::JumpToSourceRecordOfRow(rows[2], [](std::uintptr_t) { return 1.0; }), "");
  EXPECT_EQ(errvane::JumpToSourceRecordOfRow(rows[0], [](std::uintptr_t) { return 1.0; }), "");
}

}  // namespace
