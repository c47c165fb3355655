/*
 * Checks wide-character buffers and helpers for zero-terminated and double-zero-terminated text,
 * down to exact byte counts and null input. A buffer is allocated or copied by the library,
 * reports its own byte size and goes back through the library's release function, which the Buffer
 * alias sees to. The text helpers work on memory the caller owns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/rtl/StringLists.h"
#include "utility/WexkitWideStrings.h"

using namespace wexkit;

namespace {

struct BufferDeleter {
  void operator()(fw::WideChar* p) const { FreeWideBuffer(p); }
};
using Buffer = std::unique_ptr<fw::WideChar, BufferDeleter>;

}  // namespace

TEST(WideBuffers, CarryTheirByteSizeAndAreZeroFilled) {
  Buffer b(NewWideBuffer(5));
  // Two bytes per unit plus 4 that the size counts beyond the characters, so five units give 14
  // and none still gives 4.
  EXPECT_EQ(WideBufferByteSize(b.get()), 4u + 10u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.get()[i], 0);
  Buffer empty(NewWideBuffer(0));
  EXPECT_EQ(WideBufferByteSize(empty.get()), 4u);
}

TEST(WideBuffers, CopyTextWithItsTerminator) {
  EXPECT_EQ(WideBufferFromText(nullptr), nullptr);
  Buffer b(WideBufferFromText(u"abc"));
  EXPECT_EQ(WideBufferByteSize(b.get()), 4u + 8u);
  EXPECT_EQ(std::u16string(b.get()), u"abc");
  // Empty text is not the same as null: it yields a buffer holding just the terminator, 4 + 2
  // bytes.
  Buffer w(WideBufferFromWideString(u""));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(w.get()[0], 0);
  EXPECT_EQ(WideBufferByteSize(w.get()), 6u);
}

TEST(WideText, LengthEndAndPos) {
  const char16_t* text = u"aab";
  EXPECT_EQ(WideTextLength(text), 3u);
  EXPECT_EQ(WideTextLength(nullptr), 0u);
  EXPECT_EQ(WideTextEnd(text), text + 3);
  EXPECT_EQ(WideTextEnd(static_cast<const char16_t*>(nullptr)), nullptr);

  // The first a matches but the second is no b; the search has to resume one unit on and finds the
  // match at index 1.
  EXPECT_EQ(WideTextPos(text, u"ab"), text + 1);
  EXPECT_EQ(WideTextPos(text, u"aab"), text);
  EXPECT_EQ(WideTextPos(text, u"b"), text + 2);
  EXPECT_EQ(WideTextPos(text, u"abc"), nullptr);
  EXPECT_EQ(WideTextPos(text, u"aabb"), nullptr);
  EXPECT_EQ(WideTextPos(text, u""), nullptr);
  EXPECT_EQ(WideTextPos(u"", u"a"), nullptr);
  EXPECT_EQ(WideTextPos(nullptr, u"a"), nullptr);
  EXPECT_EQ(WideTextPos(text, nullptr), nullptr);
  // Units compare exactly: no case folding.
  EXPECT_EQ(WideTextPos(u"xAB", u"ab"), nullptr);
}

TEST(WideText, SwapByteOrderStopsAtTheTerminator) {
  char16_t text[] = {0x0041, 0x1234, 0x0000, 0x0102};
  SwapWideByteOrder(text);
  EXPECT_EQ(text[0], 0x4100);
  EXPECT_EQ(text[1], 0x3412);
  EXPECT_EQ(text[3], 0x0102);
  SwapWideByteOrder(text);
  EXPECT_EQ(text[0], 0x0041);
  EXPECT_EQ(text[1], 0x1234);
  SwapWideByteOrder(nullptr);
}

TEST(WideText, MultiTextToStrings) {
  struct Case {
    std::u16string units;
    std::vector<std::u16string> lines;
  };
  // Explicit lengths keep the inner zeros. An empty string ends the list, so a leading zero gives
  // no lines and "two" is not reached.
  const Case cases[] = {
      {std::u16string(u"a\0b\0\0", 5), {u"a", u"b"}},
      {std::u16string(u"\0a\0\0", 4), {}},
      {std::u16string(u"one\0\0two\0\0", 10), {u"one"}},
  };
  for (const auto& c : cases) {
    fw::TStringList list;
    list.Add(u"old");
    MultiTextToStrings(list, c.units.c_str());
    std::vector<std::u16string> got;
    for (int i = 0; i < list.Count(); ++i) got.push_back(list[i]);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(list.UpdateCount(), 0);
  }
  fw::TStringList list;
  list.Add(u"old");
  MultiTextToStrings(list, nullptr);
  EXPECT_EQ(list.Count(), 0);
}
